// Option values from a configuration file: one "name=value" a line, with the names of a program's
// command-line options. The command line wins over the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/options.h"
#include "base/result.h"

namespace norv {

// Applies the text of a configuration file (read from `path`, named in errors) to flags:
//   - a line is trimmed of white space; an empty line and one that begins with "#" are skipped;
//   - every other line is NAME=VALUE (white space around both trimmed; a leading "-" or "--" on
//     the name is allowed), where NAME is an option of flags other than those in `refused`
//     (a comma-separated list), and VALUE is what the command line would take after "-NAME=";
//   - a name given on the command line (FlagSet::IsSet) keeps its command-line value (the file's
//     value for it is not looked at); a name given twice in the file keeps the last value.
// Errors, each "PATH:LINE: " and then: "expected name=value, got %q", "unknown option %q",
// "option %q cannot be set in a configuration file", or the option parser's error for a bad
// value ("invalid value \"x\" for flag -amount: parse error"). Lines are applied in order, so
// after an error the lines above it have been applied: the caller stops.
// *applied (when given) gets the names whose value the file set.
Status ApplyConfigText(FlagSet& flags, std::string_view path, std::string_view text,
                       std::string_view refused = "", std::vector<std::string>* applied = nullptr);

// Reads the file (at most kMaxConfigFileBytes, a regular file) and applies it as ApplyConfigText.
// Errors: the file's read error ("open PATH: ..."), or ApplyConfigText's.
inline constexpr size_t kMaxConfigFileBytes = 1 << 20;
Status ApplyConfigFile(FlagSet& flags, const std::string& path, std::string_view refused = "",
                       std::vector<std::string>* applied = nullptr);

}  // namespace norv
