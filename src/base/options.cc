// The flag set: defining options, parsing a command line by the single-dash rules, and the
// option listing. Option values are read by option_values.cc; ParseOrExit is in options_exit.cc.
#include "base/options.h"

#include <fmt/format.h>

#include <cassert>
#include <utility>

#include "base/option_values.h"
#include "base/strings.h"

namespace norv {
namespace {

// Makes the errors of kind kBadOption; the message is the line shown to the user.
Error BadOption(std::string message) { return Error(std::move(message), &kBadOption); }

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

// Adds the entry that String, Uint and Bool then fill with a default. The name rules match how
// ParseOne splits an argument: it cuts the name at "=" and takes leading minuses off, so a name
// breaking them could not be given on the command line.
FlagSet::Option& FlagSet::Define(std::string_view name, Kind kind, std::string_view help) {
  assert(!name.empty() && name[0] != '-' && name.find('=') == std::string_view::npos);
  auto [it, inserted] = options_.try_emplace(std::string(name));
  assert(inserted && "option defined twice");
  (void)inserted;
  it->second.kind = kind;
  it->second.help = std::string(help);
  return it->second;
}

std::string* FlagSet::String(std::string_view name, std::string default_value,
                             std::string_view help) {
  Option& o = Define(name, Kind::kString, help);
  // The default is copied before it is moved into the value. Usage needs its own copy, since
  // parsing may replace the value.
  o.string_default = default_value;
  o.string_value = std::move(default_value);
  return &o.string_value;
}

uint64_t* FlagSet::Uint(std::string_view name, uint64_t default_value, std::string_view help) {
  Option& o = Define(name, Kind::kUint, help);
  o.uint_default = o.uint_value = default_value;
  return &o.uint_value;
}

bool* FlagSet::Bool(std::string_view name, bool default_value, std::string_view help) {
  Option& o = Define(name, Kind::kBool, help);
  o.bool_default = o.bool_value = default_value;
  return &o.bool_value;
}

// Handles one argument, with its value if it has one. *done starts as true and turns false only
// after an option was stored, so each early return ends the parsing.
Status FlagSet::ParseOne(const std::vector<std::string>& args, size_t& i, bool* done) {
  *done = true;
  if (i >= args.size()) return Ok();
  const std::string& s = args[i];
  if (s.size() < 2 || s[0] != '-') return Ok();
  size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the options and is consumed
      ++i;
      return Ok();
    }
  }
  std::string_view name = std::string_view(s).substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return BadOption(fmt::format("bad flag syntax: {}", s));
  }
  // From here the option counts as consumed, even if it fails below. After an undefined "-y",
  // Args() starts behind it; after the bad syntax "---x", it starts with "---x" itself.
  ++i;
  bool has_value = false;
  std::string_view value;
  // Only the first "=" splits, so "-name=a=b" gives the value "a=b". has_value tells "-name=", an
  // empty value, from "-name" without one.
  if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    has_value = true;
  }

  auto it = options_.find(name);
  if (it == options_.end()) {
    // The value has been split off by now, so "-help=x" asks for help too.
    if (name == "help" || name == "h") return Error(kHelpRequested.name, &kHelpRequested);
    return BadOption(fmt::format("flag provided but not defined: -{}", name));
  }
  Option& o = it->second;
  if (o.kind == Kind::kBool && !has_value) {
    o.bool_value = true;
  } else {
    if (!has_value && o.kind != Kind::kBool) {
      if (i >= args.size()) return BadOption(fmt::format("flag needs an argument: -{}", name));
      value = args[i++];
    }
    NORV_RETURN_IF_ERROR(SetValue(o, name, value));
  }
  // Reached only once the value is stored; a refused value leaves the mark as it was.
  o.set = true;
  *done = false;
  return Ok();
}

const std::string* FlagSet::StringValue(std::string_view name) const {
  auto it = options_.find(name);
  if (it == options_.end() || it->second.kind != Kind::kString) return nullptr;
  return &it->second.string_value;
}

// Has no special case for help: "help" or "h" is an undefined option here unless the program
// defines it.
Status FlagSet::Set(std::string_view name, std::string_view value) {
  auto it = options_.find(name);
  if (it == options_.end())
    return BadOption(fmt::format("flag provided but not defined: -{}", name));
  return SetValue(it->second, name, value);
}

Status FlagSet::SetValue(Option& o, std::string_view name, std::string_view value) {
  if (o.kind == Kind::kBool) {
    bool v = false;
    if (!ParseBool(value, &v)) {
      return BadOption(
          fmt::format("invalid boolean value {} for -{}: parse error", Quote(value), name));
    }
    o.bool_value = v;
    return Ok();
  }
  if (o.kind == Kind::kString) {
    o.string_value = std::string(value);
  } else {
    // Parses straight into the option, relying on ParseUint to leave the target alone on an error,
    // so the previous number survives.
    switch (ParseUint(value, &o.uint_value)) {
      case NumError::kNone:
        break;
      case NumError::kSyntax:
        return BadOption(
            fmt::format("invalid value {} for flag -{}: parse error", Quote(value), name));
      case NumError::kRange:
        return BadOption(
            fmt::format("invalid value {} for flag -{}: value out of range", Quote(value), name));
    }
  }
  return Ok();
}

bool FlagSet::IsSet(std::string_view name) const {
  auto it = options_.find(name);
  return it != options_.end() && it->second.set;
}

// Runs ParseOne until it stops or fails, then keeps the rest. For "-n 5 x" with a number option n,
// the first round moves i to 2, the second stops at "x", and Args() holds "x". Values and set
// marks from an earlier Parse are not reset.
Status FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  Status status = Ok();
  for (bool done = false; status.ok() && !done;) status = ParseOne(args, i, &done);
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return status;
}

std::string FlagSet::Usage() const {
  std::string out = fmt::format("Usage of {}:\n", name_);
  for (const auto& [name, o] : options_) {
    // Marks where this entry begins, so that the length test below measures "  -v" as 4
    // characters, while "  -n uint" is longer and moves its help to the next line.
    size_t start = out.size();
    out += "  -";
    out += name;
    if (o.kind == Kind::kString) out += " string";
    if (o.kind == Kind::kUint) out += " uint";
    // A single-letter switch keeps its help on the same line.
    out += out.size() - start <= 4 ? "\t" : "\n    \t";
    for (char c : o.help) {
      out += c;
      if (c == '\n') out += "    \t";
    }
    // Prints the stored defaults, not the current values, so the listing is the same before and
    // after parsing.
    if (o.kind == Kind::kString && !o.string_default.empty()) {
      out += fmt::format(" (default {})", Quote(o.string_default));
    } else if (o.kind == Kind::kUint && o.uint_default != 0) {
      out += fmt::format(" (default {})", o.uint_default);
    } else if (o.kind == Kind::kBool && o.bool_default) {
      out += " (default true)";
    }
    out += '\n';
  }
  return out;
}

}  // namespace norv
