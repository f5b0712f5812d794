// The text of one value as a dump prints it.
#pragma once

#include <cstdint>

namespace zorveka::dump {

// Longest text value_text can write: a 32-bit integer, a NaN's bits, or a
// single in full ("-1234567800000000.0").
constexpr int kMaxValueText = 24;

// Writes the decimal of value at out; returns the end.
char* integer_text(char* out, std::int64_t value);

// Writes the text of the single whose binary32 pattern is bits at out and
// returns the end: a NaN as nan(0x...) with all 32 bits, else the shortest
// decimal that reads back as the same single, written as Python's repr()
// writes a float (inf, -0.0, 1.5, 1e-45, 3.4028235e+38, 16777218.0).
char* single_text(char* out, std::uint32_t bits);

}  // namespace zorveka::dump
