// norvd's configuration file and environment (see node_config.h).
#include "norvd/node_config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/config_file.h"
#include "base/file.h"
#include "base/strings.h"

namespace norv::norvd {
namespace {

// True when an argument before "--" is -conf (or --conf, with or without a value after "=").
bool NamesConf(const std::vector<std::string>& args) {
  for (std::string_view a : args) {
    if (a == "--") break;
    if (!a.starts_with("-")) continue;  // a value, or an argument after the options
    // The view is a copy, so trimming it leaves args intact for the parser: "--conf=x" becomes
    // "conf=x" and matches, while "-config" becomes "config" and does not.
    a.remove_prefix(a.starts_with("--") ? 2 : 1);
    if (a == "conf" || a.starts_with("conf=")) return true;
  }
  return false;
}

}  // namespace

void ParseNodeOptionsOrExit(FlagSet& flags, const std::vector<std::string>& args) {
  // This must precede ParseOrExit, which has to know the option by the time it meets it in args.
  if (NamesConf(args)) flags.String("conf", "", "configuration file of name=value lines");
  ParseOrExit(flags, args);
  if (Status s = ApplyNodeConfig(flags); !s.ok()) {
    std::string text = s.error().message() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    std::exit(2);
  }
}

Status ApplyNodeConfig(FlagSet& flags) {
  // Collects the names the file set, so that the rpc check below can tell a file's value from a
  // default.
  std::vector<std::string> applied;
  if (const std::string* conf = flags.StringValue("conf")) {
    // A blank name is an error rather than a fall back to the default file.
    if (TrimSpace(*conf).empty()) return Error("-conf needs a file name", &kBadOption);
    NORV_RETURN_IF_ERROR(ApplyConfigFile(flags, *conf, "conf", &applied));
  } else {
    const std::string* datadir = flags.StringValue("datadir");
    const std::string path = JoinPath(datadir != nullptr ? *datadir : "", kDefaultConfName);
    // Only the default file may be absent; a missing -conf file reaches ApplyConfigFile and fails
    // there.
    if (PathExists(path)) NORV_RETURN_IF_ERROR(ApplyConfigFile(flags, path, "conf", &applied));
  }
  const bool rpc_given =
      flags.IsSet("rpc") || std::find(applied.begin(), applied.end(), "rpc") != applied.end();
  const char* env = std::getenv(kRpcEnv);
  const std::string* sendto = flags.StringValue("sendto");
  // NORV_RPC ranks last, and an empty value counts as unset.
  if (!rpc_given && env != nullptr && *env != '\0' && sendto != nullptr &&
      !TrimSpace(*sendto).empty()) {
    NORV_RETURN_IF_ERROR(flags.Set("rpc", env));
  }
  return Ok();
}

}  // namespace norv::norvd
