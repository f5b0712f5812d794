#include "value_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace zorveka::dump {
namespace {

std::string text_of(std::uint32_t bits) {
  char out[kMaxValueText];
  return std::string(out, single_text(out, bits));
}

// bits: text. The shortest decimals of these singles, in repr()'s form;
// 0x6c50326f and 0x3764e943 need all 9 significant digits; at a power of
// two the gap below is half the gap above, and the shortest decimal can lie
// above the value where its nearest 8-digit rounding lies outside below.
TEST(SingleText, TableOfSingles) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x00000000, "0.0"}, {0x80000000, "-0.0"}, {0x3F800000, "1.0"},
      {0x3DCCCCCD, "0.1"}, {0x3E99999A, "0.3"}, {0x3F800001, "1.0000001"},
      {0x3F7FFFFF, "0.99999994"}, {0x4B800001, "16777218.0"},
      {0x6C50326F, "1.00677895e+27"}, {0x3764E943, "1.36441695e-05"},
      {0x7F7FFFFF, "3.4028235e+38"}, {0x00800000, "1.1754944e-38"},
      {0x007FFFFF, "1.1754942e-38"}, {0x00000001, "1e-45"}, {0x80000001, "-1e-45"},
      {0x7F800000, "inf"}, {0xFF800000, "-inf"}, {0x7FC00000, "nan(0x7fc00000)"},
      {0xFFC00000, "nan(0xffc00000)"}, {0x7FC00001, "nan(0x7fc00001)"},
      {0xFFC12345, "nan(0xffc12345)"}, {0x7FFFFFFF, "nan(0x7fffffff)"},
      {0x7F800001, "nan(0x7f800001)"},  // signalling
      {0x0F800000, "1.2621775e-29"},    // 2^-96: the shortest lies above
      {0x38D1B716, "9.999999e-05"},          // below 1e-4: exponent form
      {0x38D1B717, "0.0001"},                // the single nearest 1e-4: fixed, as repr() writes it
      {0x5A0E1BCA, "1e+16"},                 // the point 17 places in: exponent form
      {0x5A0E1BCB, "1.0000001e+16"},
      {0x59E35FAA, "8000000400000000.0"},    // 16 places in: fixed
      {0xC2F6E979, "-123.456"},
  };
  for (const auto& [bits, text] : cases) EXPECT_EQ(text_of(bits), text) << std::hex << bits;
}

TEST(SingleText, RandomSinglesReadBackAndNoShorterDecimalDoes) {
  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t bits = static_cast<std::uint32_t>(random());
    if ((bits & 0x7F800000u) == 0x7F800000u) continue;
    const std::string text = text_of(bits);
    float back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    std::uint32_t back_bits;
    std::memcpy(&back_bits, &back, sizeof back);
    ASSERT_EQ(back_bits, bits) << text << " seed " << seed;
    // The decimals of one digit fewer nearest the value, below and above
    // it, name other singles.
    std::string significant;
    for (char c : text.substr(0, text.find('e'))) {
      if (c >= '0' && c <= '9') significant += c;
    }
    significant.erase(0, significant.find_first_not_of('0'));
    significant.erase(significant.find_last_not_of('0') + 1);
    const std::size_t digits = significant.size();
    if (digits <= 1) continue;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    const int precision = static_cast<int>(digits) - 2;  // digits after the point
    char nearest[64];
    std::snprintf(nearest, sizeof nearest, "%.*e", precision, static_cast<double>(value));
    std::string mantissa;
    for (const char* p = nearest; *p != 'e'; ++p) {
      if (*p >= '0' && *p <= '9') mantissa += *p;
    }
    const long long whole = std::stoll(mantissa);
    const int exponent = std::atoi(std::strchr(nearest, 'e') + 1) - precision;
    for (long long candidate : {whole - 1, whole, whole + 1}) {
      const std::string shorter = (value < 0 ? "-" : "") + std::to_string(candidate) + "e" +
                                  std::to_string(exponent);
      float read = 0;
      std::from_chars(shorter.data(), shorter.data() + shorter.size(), read);
      std::uint32_t read_bits;
      std::memcpy(&read_bits, &read, sizeof read);
      ASSERT_NE(read_bits, bits) << shorter << " is shorter than " << text << ", seed " << seed;
    }
  }
}

TEST(IntegerText, Extremes) {
  char out[kMaxValueText];
  for (std::int64_t value : {0LL, -1LL, 255LL, -32768LL, 2147483647LL, -2147483648LL}) {
    EXPECT_EQ(std::string(out, integer_text(out, value)), std::to_string(value));
  }
}

}  // namespace
}  // namespace zorveka::dump
