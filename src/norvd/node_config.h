// Where norvd's options come from besides its command line: a configuration file (-conf FILE, or
// DATADIR/norvd.conf when that file exists) and, for the one-shot send mode, NORV_RPC.
#pragma once

#include <string>
#include <vector>

#include "base/options.h"
#include "base/result.h"

namespace norv::norvd {

// The file read when -conf is not given, inside the data directory.
inline constexpr char kDefaultConfName[] = "norvd.conf";
// The node to send to in the send mode when neither the command line nor the file sets -rpc.
inline constexpr char kRpcEnv[] = "NORV_RPC";

// Defines -conf on flags when args name it (so the option listing stays that of the other
// options), then parses args as ParseOrExit does (help and command-line errors end the process),
// then ApplyNodeConfig; its error ends the process with status 2 after the message alone.
// REQUIRES: flags defines the text options "datadir", "rpc" and "sendto".
void ParseNodeOptionsOrExit(FlagSet& flags, const std::vector<std::string>& args);

// After the command line was parsed into flags: the configuration file applied under it (the
// command line wins): -conf's file, or DATADIR/norvd.conf when it exists; then, in the send mode
// (-sendto set) with -rpc set by neither, NORV_RPC as -rpc. Errors: "-conf needs a file name",
// ApplyConfigFile's ("PATH:LINE: ...", or the read error of the file).
Status ApplyNodeConfig(FlagSet& flags);

}  // namespace norv::norvd
