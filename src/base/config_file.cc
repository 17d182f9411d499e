// Configuration files of option values (see config_file.h).
#include "base/config_file.h"

#include <fmt/format.h>

#include <vector>

#include "base/file.h"
#include "base/strings.h"

namespace norv {

Status ApplyConfigText(FlagSet& flags, std::string_view path, std::string_view text,
                       std::string_view refused, std::vector<std::string>* applied) {
  const std::vector<std::string> refused_names = Split(refused, ',');
  const std::vector<std::string> lines = Split(text, '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    // Trimming also removes the "\r" of a file with CRLF line ends.
    std::string_view line = TrimSpace(lines[i]);
    if (line.empty() || line.front() == '#') continue;
    auto fail = [&](std::string_view what) {
      return Error(fmt::format("{}:{}: {}", path, i + 1, what), &kBadOption);
    };
    // Only the first "=" splits the line, so "datadir=a=b#c" sets the value "a=b#c".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return fail(fmt::format("expected name=value, got {}", Quote(line)));
    }
    std::string_view name = TrimSpace(line.substr(0, eq));
    const std::string_view value = TrimSpace(line.substr(eq + 1));
    // "--" must be tried first: the single-dash branch would leave "-amount" of "--amount", which
    // is no option name.
    if (name.starts_with("--")) {
      name.remove_prefix(2);
    } else if (name.starts_with("-")) {
      name.remove_prefix(1);
    }
    if (name.empty() || !flags.Has(name))
      return fail(fmt::format("unknown option {}", Quote(name)));
    // This comes before the IsSet test, so a refused name is an error even when the command line
    // has set that option.
    for (const auto& r : refused_names) {
      if (r == name) {
        return fail(fmt::format("option {} cannot be set in a configuration file", Quote(name)));
      }
    }
    // Set does not make IsSet true, so a name repeated in the file gets here again and its last
    // value wins. Marking file values as set would keep the first one instead.
    if (flags.IsSet(name)) continue;
    if (Status s = flags.Set(name, value); !s.ok()) return fail(s.error().message());
    if (applied != nullptr) applied->emplace_back(name);
  }
  return Ok();
}

Status ApplyConfigFile(FlagSet& flags, const std::string& path, std::string_view refused,
                       std::vector<std::string>* applied) {
  NORV_ASSIGN_OR_RETURN(std::string text, ReadRegularFile(path, kMaxConfigFileBytes));
  return ApplyConfigText(flags, path, text, refused, applied);
}

}  // namespace norv
