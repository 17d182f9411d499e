// The single-dash option parser: rules for text, number and switch options.
#include "base/options.h"

#include <fmt/format.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/strings.h"

namespace norv {
namespace {

// ---- boolean and unsigned number parsing -------------------------------------------

enum class NumError { kNone, kSyntax, kRange };

bool ParseBool(std::string_view s, bool* value) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    *value = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    *value = false;
    return true;
  }
  return false;
}

char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores only between digits or between a base prefix and a digit.
bool UnderscoreOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or base prefix, _ underscore, ! anything else
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Checks in this order, so an overflow found before a bad character is a range error.
NumError ParseUint(std::string_view s0, uint64_t* value) {
  if (s0.empty()) return NumError::kSyntax;
  std::string_view s = s0;
  uint64_t base = 10;
  if (s[0] == '0') {
    char p = s.size() >= 3 ? Lower(s[1]) : '\0';
    base = p == 'b' ? 2 : p == 'o' ? 8 : p == 'x' ? 16 : 8;
    s.remove_prefix(p == 'b' || p == 'o' || p == 'x' ? 2 : 1);
  }
  const uint64_t cutoff = UINT64_MAX / base + 1;  // smallest n with n * base > UINT64_MAX
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    uint64_t d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<uint64_t>(Lower(c) - 'a' + 10);
    } else {
      return NumError::kSyntax;
    }
    if (d >= base) return NumError::kSyntax;
    if (n >= cutoff) return NumError::kRange;
    n *= base;
    uint64_t n1 = n + d;
    if (n1 < n) return NumError::kRange;
    n = n1;
  }
  if (underscores && !UnderscoreOk(s0)) return NumError::kSyntax;
  *value = n;
  return NumError::kNone;
}

Error BadOption(std::string message) { return Error(std::move(message), &kBadOption); }

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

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
  ++i;
  bool has_value = false;
  std::string_view value;
  if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    has_value = true;
  }

  auto it = options_.find(name);
  if (it == options_.end()) {
    if (name == "help" || name == "h") return Error(kHelpRequested.name, &kHelpRequested);
    return BadOption(fmt::format("flag provided but not defined: -{}", name));
  }
  Option& o = it->second;
  if (o.kind == Kind::kBool) {
    if (!has_value) {
      o.bool_value = true;
    } else if (!ParseBool(value, &o.bool_value)) {
      return BadOption(
          fmt::format("invalid boolean value {} for -{}: parse error", Quote(value), name));
    }
    o.set = true;
    *done = false;
    return Ok();
  }
  if (!has_value) {
    if (i >= args.size()) return BadOption(fmt::format("flag needs an argument: -{}", name));
    value = args[i++];
  }
  if (o.kind == Kind::kString) {
    o.string_value = std::string(value);
  } else {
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
  o.set = true;
  *done = false;
  return Ok();
}

bool FlagSet::IsSet(std::string_view name) const {
  auto it = options_.find(name);
  return it != options_.end() && it->second.set;
}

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
