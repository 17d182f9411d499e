// Parsing a program's command line or exiting with its usage, as the programs' entry points do.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/options.h"

namespace norv {

void ParseOrExit(FlagSet& flags, const std::vector<std::string>& args) {
  Status status = flags.Parse(args);
  if (status.ok()) return;
  std::string text = flags.Usage();
  int code = 0;
  if (!status.error().Is(kHelpRequested)) {
    text = status.error().message() + "\n" + text;
    code = 2;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::exit(code);
}

}  // namespace norv
