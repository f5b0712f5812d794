// Value images: how each value type is laid out in a file (little-endian
// two's complement, IEEE 754 binary32/binary64), and the conversions between
// single and double precision.
//
// The conversions work on bit patterns, in integer arithmetic wherever
// rounding or a special class is involved, so their result does not depend
// on the host's floating-point environment (rounding mode, flush-to-zero,
// denormals-are-zero), and a NaN is moved as bits, never through a
// floating-point register that could quiet a signalling one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zorveka {

// Reads an N-byte little-endian unsigned integer. On a little-endian host
// this is one load: the hot path of every read runs through it.
template <std::size_t N>
constexpr std::uint64_t load_le(const unsigned char* bytes) noexcept {
  if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
    if constexpr (N == 1 || N == 2 || N == 4 || N == 8) {
      using Word = std::conditional_t<N == 1, std::uint8_t,
                   std::conditional_t<N == 2, std::uint16_t,
                   std::conditional_t<N == 4, std::uint32_t, std::uint64_t>>>;
      Word word;
      std::memcpy(&word, bytes, N);
      return word;
    }
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < N; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

// Writes the low N bytes of value, least significant first (one store on a
// little-endian host).
template <std::size_t N>
constexpr void store_le(unsigned char* bytes, std::uint64_t value) noexcept {
  if (!std::is_constant_evaluated() && std::endian::native == std::endian::little) {
    std::memcpy(bytes, &value, N);
    return;
  }
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

namespace detail {

// The conversions below run a short path for the common case, a result that
// is a normal number, and leave every other class (zeros, denormals,
// infinities, NaNs, results beyond the normal range) to these functions. The
// branch to them is marked unlikely, so compilers lay them out after the
// common path's return; they are not calls, because a call would make every
// transfer that inlines a conversion set up a stack frame.

constexpr std::uint32_t narrow_rare(std::uint64_t bits) noexcept {
  const auto sign = static_cast<std::uint32_t>(bits >> 63) << 31;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & 0x000FFFFFFFFFFFFFull;

  if (exponent == 0x7FF) {
    if (fraction == 0) return sign | 0x7F800000u;
    return sign | 0x7FC00000u | static_cast<std::uint32_t>(fraction >> 29);
  }
  if (exponent == 0) return sign;  // zeros and binary64 denormals, all far below half the smallest single

  // Significand with its implicit bit (53 bits); the single's biased exponent.
  const std::uint64_t significand = fraction | (std::uint64_t{1} << 52);
  const int single_exponent = exponent - 1023 + 127;
  if (single_exponent >= 0xFF) return sign | 0x7F800000u;

  // A normal single keeps 24 significant bits; a denormal fewer, one less for
  // each step its exponent falls below 1.
  const int shift = single_exponent >= 1 ? 29 : 29 + 1 - single_exponent;
  if (shift > 54) return sign;  // below half the smallest denormal

  const std::uint64_t kept = significand >> shift;
  const std::uint64_t rest = significand & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  const std::uint64_t rounded = kept + ((rest > half || (rest == half && (kept & 1))) ? 1 : 0);

  // Adding the rounded significand (implicit bit included) to the exponent
  // field lets a carry out of the fraction raise the exponent, up to infinity.
  const std::uint32_t exponent_field =
      single_exponent >= 1 ? static_cast<std::uint32_t>(single_exponent - 1) << 23 : 0;
  return sign | (exponent_field + static_cast<std::uint32_t>(rounded));
}

constexpr std::uint64_t widen_rare(std::uint32_t bits) noexcept {
  const std::uint64_t sign = std::uint64_t{bits & 0x80000000u} << 32;
  const int exponent = static_cast<int>((bits >> 23) & 0xFF);
  std::uint64_t fraction = bits & 0x007FFFFFu;

  if (exponent == 0xFF) {
    if (fraction == 0) return sign | 0x7FF0000000000000ull;
    return sign | 0x7FF8000000000000ull | (fraction << 29);
  }
  if (exponent == 0) {
    if (fraction == 0) return sign;
    // A denormal single is a normal double: shift its leading one into the
    // implicit-bit position and lower the exponent to match.
    const int steps = std::countl_zero(static_cast<std::uint32_t>(fraction)) - 8;
    fraction = (fraction << steps) & 0x007FFFFFu;
    const auto double_exponent = static_cast<std::uint64_t>(1 - 127 - steps + 1023);
    return sign | (double_exponent << 52) | (fraction << 29);
  }
  const auto double_exponent = static_cast<std::uint64_t>(exponent - 127 + 1023);
  return sign | (double_exponent << 52) | (fraction << 29);
}

}  // namespace detail

// Rounds a binary64 bit pattern to the nearest binary32 one, ties to even.
// Overflow gives an infinity and underflow a denormal or zero, both of the
// same sign; a NaN stays a NaN (quieted, keeping its top payload bits, as the
// hardware conversion does).
constexpr std::uint32_t narrow_to_float_bits(std::uint64_t bits) noexcept {
  // The high word holds the sign, the 11-bit exponent and the top of the
  // fraction. Biased exponents 897..1150 are those of normal singles
  // (1..254); one unsigned comparison tells them from every other class.
  const auto high = static_cast<std::uint32_t>(bits >> 32);
  if ((high << 1) - (897u << 21) < (254u << 21)) [[likely]] {
    // Rounding is one add before the shift by 29: 2^28 - 1 plus the lowest
    // kept bit (bit 29) carries into the kept bits exactly when the dropped
    // bits are above half, or half with the kept value odd (ties to even).
    // A carry out of the fraction raises the exponent, up to infinity for
    // values that round past the largest single. Bit 29 is read as the
    // carry out of doubling the low word shifted left by 2: compilers then
    // add it with the carry flag instead of shifting and masking.
    const std::uint32_t low_by_4 = static_cast<std::uint32_t>(bits) << 2;
    std::uint32_t doubled = 0;
    const bool lowest_kept = __builtin_add_overflow(low_by_4, low_by_4, &doubled);
    const auto kept = static_cast<std::uint32_t>((bits + ((std::uint64_t{1} << 28) - 1) + lowest_kept) >> 29);
    // kept holds 23 fraction bits under the low 9 bits of the exponent.
    // Adding -896 * 2^23 (0x40000000 modulo 2^32) rebiases the exponent to
    // 1..255 (255 only for a carry into infinity), which leaves bit 31 clear
    // for the sign.
    return kept + 0x40000000u + (high & 0x80000000u);
  }
  return detail::narrow_rare(bits);
}

// Widens a binary32 bit pattern to the binary64 pattern of the same value;
// exact for every finite value. A NaN stays a NaN (quieted, keeping its
// payload, as the hardware conversion does).
constexpr std::uint64_t widen_to_double_bits(std::uint32_t bits) noexcept {
  if ((bits << 1) - 0x01000000u < 0xFE000000u) [[likely]] {  // exponent 1..254: a normal single
    // A normal single widens exactly, so the processor's conversion gives
    // the same double in every floating-point environment (rounding mode,
    // flush-to-zero and denormals-are-zero touch only inexact results and
    // denormals) and raises no exception flag. Only NaNs could be changed by
    // a trip through a floating-point register, and they never come here.
    return std::bit_cast<std::uint64_t>(static_cast<double>(std::bit_cast<float>(bits)));
  }
  return detail::widen_rare(bits);
}

}  // namespace zorveka
