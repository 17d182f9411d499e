// The wallet program's entry: the command table, the usage text and the dispatch on the first
// argument.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace norv::norvctl {

// Runs one whole command on the arguments after its word.
using commandFunc = void (*)(const std::vector<std::string>& args);

// The command table: command word (exact, case-sensitive) to its function.
extern const std::map<std::string, commandFunc, std::less<>> commands;

// The usage text, as usage() writes it to standard output.
std::string UsageText();
void usage();

// Dispatches on argv[1] and returns the exit status (commands that fail end the process
// themselves).
int Main(int argc, char** argv);

}  // namespace norv::norvctl
