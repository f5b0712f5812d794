#include "value_image.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

namespace zorveka {
namespace {

TEST(ByteOrder, LittleEndianLoadAndStore) {
  const unsigned char bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(load_le<1>(bytes), 0x01u);
  EXPECT_EQ(load_le<2>(bytes), 0x0201u);
  EXPECT_EQ(load_le<4>(bytes), 0x04030201u);
  EXPECT_EQ(load_le<8>(bytes), 0x8807060504030201ull);

  unsigned char out[8] = {};
  store_le<4>(out, 0xFFFFFFFEu);  // -2 in two's complement
  EXPECT_EQ(out[0], 0xFE);
  EXPECT_EQ(out[3], 0xFF);
  EXPECT_EQ(out[4], 0x00) << "store_le<4> must not touch a fifth byte";
}

// The byte-by-byte form, used at compile time and on big-endian hosts, gives
// the same values as the single load that little-endian hosts run.
constexpr unsigned char kOrderBytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
static_assert(load_le<2>(kOrderBytes) == 0x0201u);
static_assert(load_le<4>(kOrderBytes) == 0x04030201u);
static_assert(load_le<8>(kOrderBytes) == 0x8807060504030201ull);
static_assert([] {
  unsigned char out[3] = {};
  store_le<2>(out, 0x8000u);  // -32768 as an int16
  return out[0] == 0x00 && out[1] == 0x80 && out[2] == 0x00;
}());

struct NarrowCase {
  const char* what;
  std::uint64_t double_bits;
  std::uint32_t float_bits;
};

// Expected patterns worked out by hand from the IEEE 754 encodings: a
// binary64 fraction keeps its top 23 bits, rounded to nearest with ties to
// even on the 29 bits that go.
const NarrowCase kNarrowCases[] = {
    {"+0", 0x0000000000000000ull, 0x00000000u},
    {"-0", 0x8000000000000000ull, 0x80000000u},
    {"1.0", 0x3FF0000000000000ull, 0x3F800000u},
    {"0.1 rounds up to 0x3DCCCCCD", 0x3FB999999999999Aull, 0x3DCCCCCDu},
    {"1 + 2^-24 is a tie, to even 1.0", 0x3FF0000010000000ull, 0x3F800000u},
    {"1 + 3*2^-24 is a tie, to even 1+2^-22", 0x3FF0000030000000ull, 0x3F800002u},
    {"just over a tie rounds up", 0x3FF0000010000001ull, 0x3F800001u},
    {"largest single stays", 0x47EFFFFFE0000000ull, 0x7F7FFFFFu},
    {"rounding past the largest single overflows", 0x47EFFFFFF0000000ull, 0x7F800000u},
    {"1e300 overflows to +inf", 0x7E37E43C8800759Cull, 0x7F800000u},
    {"-1e300 overflows to -inf", 0xFE37E43C8800759Cull, 0xFF800000u},
    {"smallest normal single", 0x3810000000000000ull, 0x00800000u},
    {"largest denormal rounds up to smallest normal", 0x380FFFFFF0000000ull, 0x00800000u},
    {"smallest denormal 2^-149", 0x36A0000000000000ull, 0x00000001u},
    {"2^-150 is a tie, to even zero", 0x3690000000000000ull, 0x00000000u},
    {"just over 2^-150 rounds up to 2^-149", 0x3690000000000001ull, 0x00000001u},
    {"1.5 * 2^-149 is a tie, to even 2^-148", 0x36A8000000000000ull, 0x00000002u},
    {"-2^-149", 0xB6A0000000000000ull, 0x80000001u},
    {"1e-300 underflows to +0", 0x01A56E1FC2F8F359ull, 0x00000000u},
    {"double denormal underflows to -0", 0x8000000000000001ull, 0x80000000u},
    {"+inf", 0x7FF0000000000000ull, 0x7F800000u},
    {"-inf", 0xFFF0000000000000ull, 0xFF800000u},
    {"quiet NaN keeps its top payload", 0x7FF8000020000000ull, 0x7FC00001u},
    {"signalling NaN comes out quiet", 0x7FF0000020000000ull, 0x7FC00001u},
    {"NaN with low payload only stays NaN", 0xFFF0000000000001ull, 0xFFC00000u},
    {"-0.1 rounds up in magnitude", 0xBFB999999999999Aull, 0xBDCCCCCDu},
    {"-(1 + 2^-24), a tie, to even -1.0", 0xBFF0000010000000ull, 0xBF800000u},
    {"-(1 + 3*2^-24), a tie, to even", 0xBFF0000030000000ull, 0xBF800002u},
    {"just under a tie rounds down", 0x3FF000000FFFFFFFull, 0x3F800000u},
    {"2^127 (largest exponent)", 0x47E0000000000000ull, 0x7F000000u},
    {"2^128 overflows", 0x47F0000000000000ull, 0x7F800000u},
    {"-largest single rounding past it overflows to -inf", 0xC7EFFFFFF0000000ull, 0xFF800000u},
    {"-smallest normal single", 0xB810000000000000ull, 0x80800000u},
    {"fraction carry raises the exponent: 2 - 2^-25 rounds to 2", 0x3FFFFFFFF0000000ull, 0x40000000u},
};

// Evaluated at compile time too: the conversions are constant expressions.
static_assert(narrow_to_float_bits(0x3FB999999999999Aull) == 0x3DCCCCCDu);
static_assert(narrow_to_float_bits(0x36A0000000000000ull) == 0x00000001u);

TEST(Narrowing, CaseTable) {
  for (const NarrowCase& c : kNarrowCases) {
    EXPECT_EQ(narrow_to_float_bits(c.double_bits), c.float_bits) << c.what;
  }
}

struct WidenCase {
  const char* what;
  std::uint32_t float_bits;
  std::uint64_t double_bits;
};

// Expected patterns worked out by hand: the fraction moves up 29 bits and the
// exponent is rebiased; denormal singles become normal doubles.
const WidenCase kWidenCases[] = {
    {"+0", 0x00000000u, 0x0000000000000000ull},
    {"-0", 0x80000000u, 0x8000000000000000ull},
    {"1.0", 0x3F800000u, 0x3FF0000000000000ull},
    {"0.1f widens exactly, not to the double nearest 0.1", 0x3DCCCCCDu, 0x3FB99999A0000000ull},
    {"largest single", 0x7F7FFFFFu, 0x47EFFFFFE0000000ull},
    {"smallest denormal", 0x00000001u, 0x36A0000000000000ull},
    {"largest denormal", 0x007FFFFFu, 0x380FFFFFC0000000ull},
    {"-denormal", 0x80400000u, 0xB800000000000000ull},
    {"+inf", 0x7F800000u, 0x7FF0000000000000ull},
    {"-inf", 0xFF800000u, 0xFFF0000000000000ull},
    {"quiet NaN", 0x7FC00001u, 0x7FF8000020000000ull},
    {"signalling NaN comes out quiet with its payload", 0x7F800001u, 0x7FF8000020000000ull},
    {"-1.5", 0xBFC00000u, 0xBFF8000000000000ull},
    {"smallest normal single", 0x00800000u, 0x3810000000000000ull},
    {"2^127", 0x7F000000u, 0x47E0000000000000ull},
    {"-largest single", 0xFF7FFFFFu, 0xC7EFFFFFE0000000ull},
};

static_assert(widen_to_double_bits(0x3DCCCCCDu) == 0x3FB99999A0000000ull);
static_assert(widen_to_double_bits(0x00000001u) == 0x36A0000000000000ull);

TEST(Widening, CaseTable) {
  for (const WidenCase& c : kWidenCases) {
    EXPECT_EQ(widen_to_double_bits(c.float_bits), c.double_bits) << c.what;
  }
}

bool is_nan_bits(std::uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x7FFFFFu); }

// Every exponent of the single format, with fractions from each end and the
// middle: widening then narrowing gives back the same value.
TEST(Widening, RoundTripsEverySingleClass) {
  const std::uint32_t fractions[] = {0, 1, 2, 0x3FFFFF, 0x400000, 0x400001, 0x555555, 0x7FFFFE, 0x7FFFFF};
  for (std::uint32_t sign : {0u, 0x80000000u}) {
    for (std::uint32_t exponent = 0; exponent <= 0xFF; ++exponent) {
      for (std::uint32_t fraction : fractions) {
        const std::uint32_t bits = sign | exponent << 23 | fraction;
        const std::uint32_t back = narrow_to_float_bits(widen_to_double_bits(bits));
        if (is_nan_bits(bits)) {
          EXPECT_TRUE(is_nan_bits(back)) << std::hex << bits;
          EXPECT_EQ(back, bits | 0x00400000u) << std::hex << bits;
        } else {
          EXPECT_EQ(back, bits) << std::hex << bits;
        }
      }
    }
  }
}

// The short path for normal results against the full algorithm the rare
// classes take, at every exponent from below the single range to above it,
// both signs, and the fractions where rounding turns: dropped bits just
// under, at and just over half, with the lowest kept bit even and odd, and a
// kept fraction of all ones (a carry into the exponent).
TEST(Narrowing, ShortPathAgreesWithFullAlgorithm) {
  const std::uint64_t kept_fractions[] = {0, 1, 2, 3, 0x400000, 0x7FFFFE, 0x7FFFFF};
  const std::uint64_t dropped[] = {0, 1, 0x0FFFFFFF, 0x10000000, 0x10000001, 0x1FFFFFFF};
  for (std::uint64_t sign : {std::uint64_t{0}, std::uint64_t{1} << 63}) {
    for (std::uint64_t exponent = 860; exponent <= 1190; ++exponent) {
      for (std::uint64_t kept : kept_fractions) {
        for (std::uint64_t rest : dropped) {
          const std::uint64_t bits = sign | exponent << 52 | kept << 29 | rest;
          ASSERT_EQ(narrow_to_float_bits(bits), detail::narrow_rare(bits)) << std::hex << bits;
        }
      }
    }
  }
}

TEST(Widening, ShortPathAgreesWithFullAlgorithm) {
  const std::uint32_t fractions[] = {0, 1, 0x2AAAAA, 0x400000, 0x7FFFFF};
  for (std::uint32_t sign : {0u, 0x80000000u}) {
    for (std::uint32_t exponent = 0; exponent <= 0xFF; ++exponent) {
      for (std::uint32_t fraction : fractions) {
        const std::uint32_t bits = sign | exponent << 23 | fraction;
        ASSERT_EQ(widen_to_double_bits(bits), detail::widen_rare(bits)) << std::hex << bits;
      }
    }
  }
}

// The hardware conversions, in the default environment (round to nearest, no
// flush to zero), are the reference for random inputs.
TEST(Conversions, AgreeWithHardwareOnRandomValues) {
  const auto seed = std::random_device{}();
  std::printf("conversion seed: %u\n", seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 random(seed);
  for (int i = 0; i < 200000; ++i) {
    // Mix raw bit patterns with values near the single range's edges.
    std::uint64_t bits = random();
    if (i % 2 == 1) {
      const std::uint64_t exponent = 1023 - 160 + random() % 300;
      bits = (bits & 0x800FFFFFFFFFFFFFull) | exponent << 52;
    }
    const double d = std::bit_cast<double>(bits);
    const auto expected = std::bit_cast<std::uint32_t>(static_cast<float>(d));
    ASSERT_EQ(narrow_to_float_bits(bits), expected) << std::hex << bits;

    const auto f_bits = static_cast<std::uint32_t>(random());
    const auto wide = std::bit_cast<std::uint64_t>(static_cast<double>(std::bit_cast<float>(f_bits)));
    ASSERT_EQ(widen_to_double_bits(f_bits), wide) << std::hex << f_bits;
  }
}

}  // namespace
}  // namespace zorveka
