#include "value_text.h"

#include <charconv>
#include <cstring>

namespace zorveka::dump {
namespace {

char* copy(char* out, const char* text, std::size_t size) {
  std::memcpy(out, text, size);
  return out + size;
}

char* zeros(char* out, int count) {
  for (; count > 0; --count) *out++ = '0';
  return out;
}

}  // namespace

char* integer_text(char* out, std::int64_t value) {
  return std::to_chars(out, out + kMaxValueText, value).ptr;
}

char* single_text(char* out, std::uint32_t bits) {
  constexpr std::uint32_t kExponent = 0x7F800000u;
  constexpr std::uint32_t kFraction = 0x007FFFFFu;
  const bool negative = (bits >> 31) != 0;
  if ((bits & kExponent) == kExponent) {
    if ((bits & kFraction) != 0) {
      static constexpr char kHex[] = "0123456789abcdef";
      out = copy(out, "nan(0x", 6);
      for (int shift = 28; shift >= 0; shift -= 4) *out++ = kHex[(bits >> shift) & 0xF];
      *out++ = ')';
      return out;
    }
    return negative ? copy(out, "-inf", 4) : copy(out, "inf", 3);
  }
  if ((bits & ~0x80000000u) == 0) return negative ? copy(out, "-0.0", 4) : copy(out, "0.0", 3);

  // std::to_chars without a precision gives the shortest decimal that reads
  // back as the same single; in scientific form its digits and exponent are
  // easy to take apart: [-]d[.ddd]e(+|-)dd.
  float value;
  std::memcpy(&value, &bits, sizeof value);
  char scientific[32];
  const char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                                  std::chars_format::scientific).ptr;
  const char* p = scientific + (negative ? 1 : 0);
  char digits[16];
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);

  // repr(): exponent form when the decimal point would sit more than 4
  // places before the first digit or more than 16 after it.
  const int point = exponent + 1;  // value = 0.digits x 10^point
  if (negative) *out++ = '-';
  if (point <= -4 || point > 16) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      out = copy(out, digits + 1, static_cast<std::size_t>(count - 1));
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) *out++ = '0';
    return std::to_chars(out, out + 3, magnitude).ptr;
  }
  if (point <= 0) {
    out = copy(out, "0.", 2);
    out = zeros(out, -point);
    return copy(out, digits, static_cast<std::size_t>(count));
  }
  if (point >= count) {
    out = copy(out, digits, static_cast<std::size_t>(count));
    out = zeros(out, point - count);
    return copy(out, ".0", 2);
  }
  out = copy(out, digits, static_cast<std::size_t>(point));
  *out++ = '.';
  return copy(out, digits + point, static_cast<std::size_t>(count - point));
}

}  // namespace zorveka::dump
