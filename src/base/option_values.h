// The values of command-line options as text: switches (1 t T TRUE true True, 0 f F FALSE false
// False) and unsigned 64-bit numbers in the literal forms of options.h.
#pragma once

#include <cstdint>
#include <string_view>

namespace norv {

// Reads a switch's value into *value; false (and *value unchanged) for any other text.
bool ParseBool(std::string_view s, bool* value);

enum class NumError { kNone, kSyntax, kRange };

// Reads an unsigned 64-bit number: decimal, 0x or 0X hexadecimal, 0o or 0O or a plain leading 0
// octal, 0b or 0B binary, with underscores only between digits or between a base prefix and a
// digit. No sign, space or empty digit string. On kSyntax or kRange *value is unchanged. The
// digits are read from the left, so an overflow met before a bad character is a kRange.
NumError ParseUint(std::string_view s, uint64_t* value);

}  // namespace norv
