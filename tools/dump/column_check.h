// The layout check: columns whose values do not look like their type, the
// commonest sign of a layout that does not fit a headerless file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layout.h"
#include "record_reader.h"

namespace zorveka::dump {

// True for a single that data seldom holds: a NaN, an infinity, a denormal,
// a negative zero, or a magnitude beyond 1e30.
bool odd_single(std::uint32_t bits);

// True for a 32-bit integer that looks like the bits of a float: too large
// for a count (2^24 or more either way), yet a plain single between 1e-6
// and 1e9 when read as one.
bool float_like_integer(std::int32_t value);

class ColumnCheck {
 public:
  explicit ColumnCheck(const Layout& layout);

  // Counts the values of one record.
  void add(const Value* values) {
    ++records_;
    for (std::size_t i = 0; i < layout_.fields.size(); ++i) {
      const Kind kind = layout_.fields[i].kind;
      if (is_float(kind)) {
        const std::uint32_t bits = values[i].bits;
        if (odd_single(bits)) {
          ++odd_[i];
        } else if ((bits & 0x7FFFFFFFu) != 0) {
          ++exponents_[i * 256 + ((bits >> 23) & 0xFF)];
        }
      } else if (kind == Kind::int32) {
        odd_[i] += float_like_integer(values[i].integer);
      }
    }
  }

  // One line per column where more than half the values look wrong.
  std::vector<std::string> warnings() const;

 private:
  const Layout& layout_;
  std::uint64_t records_ = 0;
  std::vector<std::uint64_t> odd_;
  std::vector<std::uint64_t> exponents_;  // per float column, the plain values by exponent
};

}  // namespace zorveka::dump
