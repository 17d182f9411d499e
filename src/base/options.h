// The single-dash command-line option parser of norvd and the norvctl commands, its option
// listing, and ParseOrExit for the programs' entry points. It follows the common single-dash
// option conventions for the three option kinds the programs use: text, unsigned 64-bit number
// and switch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace norv {

// Kind of the Status that Parse returns for -h or -help when no option of that name is defined.
// Its message is "flag: help requested".
inline constexpr ErrorKind kHelpRequested{"flag: help requested"};
// Kind of every other Status error of Parse (an undefined option, a missing or bad value, bad
// syntax). The message is the one line the user is shown.
inline constexpr ErrorKind kBadOption{"bad option"};

// A named set of options: define them, parse a command line, read the values through the
// pointers the definitions returned, and list them with Usage().
//
// Command-line rules:
//   - An option is -name or --name. A text or number option takes its value as -name=value or
//     as the next argument (-name value), whatever that argument looks like ("-x -y" gives x the
//     value "-y"). A switch given alone is set; -name=V sets it to V, one of 1 t T TRUE true True
//     (on) or 0 f F FALSE false False (off). A switch never takes the next argument.
//   - Parsing stops before the first argument that does not begin with "-" or is "-" alone, and
//     after "--", which is consumed. The arguments not parsed are returned by Args().
//   - An option given twice keeps its last value.
//   - Numbers: decimal, 0x or 0X hexadecimal, 0o or 0O or a plain leading 0 octal, 0b or 0B
//     binary. Underscores are accepted as in numeric literals with base prefixes (only
//     between digits, or between the base prefix and a digit: "1_000", "0x_ff").
//
// Thread-safety: none; a FlagSet is used by one thread at a time.
class FlagSet {
 public:
  // name is the command word or program name shown in Usage().
  explicit FlagSet(std::string name);

  // Copying would leave the returned pointers pointing into the original; moving keeps them valid.
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  FlagSet(FlagSet&&) = default;
  FlagSet& operator=(FlagSet&&) = default;

  // Define an option and return a pointer to its value, which holds the default until Parse sets
  // it. The pointer stays valid for the life of this FlagSet.
  // REQUIRES: name is not empty, does not begin with "-", contains no "=", and is not yet defined.
  std::string* String(std::string_view name, std::string default_value, std::string_view help);
  uint64_t* Uint(std::string_view name, uint64_t default_value, std::string_view help);
  bool* Bool(std::string_view name, bool default_value, std::string_view help);

  // Parses args (the command line after the program name or command word). Returns Ok(), an Error
  // of kind kHelpRequested, or an Error of kind kBadOption with one of these messages:
  //   bad flag syntax: ARG                              ("---x", "-=x", "--=x")
  //   flag provided but not defined: -NAME
  //   flag needs an argument: -NAME                     (text or number option at the end)
  //   invalid value "V" for flag -NAME: parse error      (number that is not a number)
  //   invalid value "V" for flag -NAME: value out of range
  //   invalid boolean value "V" for -NAME: parse error
  // V is quoted with backslash escapes (%q). On an error, the options before the failing one keep
  // the values they were given; the failing option keeps its previous value.
  Status Parse(const std::vector<std::string>& args);

  // True when a Parse set the option from the command line, even to its default value.
  bool IsSet(std::string_view name) const;
  // True when an option of this name is defined.
  bool Has(std::string_view name) const { return options_.count(name) != 0; }
  // The current value of the text option `name`; null when no text option has that name.
  const std::string* StringValue(std::string_view name) const;

  // Sets the option `name` from the text `value` as the command line would (for a switch, the
  // text after "="), without counting it as given on the command line: IsSet is unchanged. For
  // values from elsewhere (a configuration file, the environment). Errors, of kind kBadOption:
  //   flag provided but not defined: -NAME
  //   invalid value "V" for flag -NAME: parse error   (and the other value errors of Parse)
  Status Set(std::string_view name, std::string_view value);

  // The arguments left over by the last Parse: those after the point where parsing stopped (when
  // Parse failed: those it had not consumed yet). Empty before any Parse.
  const std::vector<std::string>& Args() const { return args_; }

  // The option listing: "Usage of NAME:\n", then one entry per option in byte order of names:
  // "  -NAME", then " string" (text) or " uint" (number) or nothing (switch); then a tab if that
  // part is at most 4 characters long, else "\n    \t"; then the help text (each line feed in it
  // followed by "    \t"); then " (default D)" unless the default is "", 0 or false, where D is
  // %q-quoted text, a decimal number or true; then "\n". A back-quoted word in the help
  // text is not taken as the value name; code points unassigned in Unicode are not escaped.
  std::string Usage() const;

  const std::string& name() const { return name_; }

 private:
  enum class Kind { kString, kUint, kBool };
  struct Option {
    Kind kind = Kind::kString;
    std::string help;
    std::string string_value;
    uint64_t uint_value = 0;
    bool bool_value = false;
    std::string string_default;
    uint64_t uint_default = 0;
    bool bool_default = false;
    bool set = false;  // given on the command line
  };

  Option& Define(std::string_view name, Kind kind, std::string_view help);
  // Parses the option at args[i] and advances i past it and its value. Sets *done when parsing
  // stops without an error.
  Status ParseOne(const std::vector<std::string>& args, size_t& i, bool* done);
  // Stores the value text in o (a switch's "=V" text, or a text or number option's value).
  static Status SetValue(Option& o, std::string_view name, std::string_view value);

  std::string name_;
  std::map<std::string, Option, std::less<>> options_;  // map nodes never move: stable pointers
  std::vector<std::string> args_;
};

// Parses args into flags and returns on success. On help, writes Usage() to standard error and
// exits with status 0; on any other error, writes the message and a line feed, then Usage(), to
// standard error and exits with status 2.
// (Defined in options_exit.cc, apart from the flag set, which never ends the process.)
void ParseOrExit(FlagSet& flags, const std::vector<std::string>& args);

}  // namespace norv
