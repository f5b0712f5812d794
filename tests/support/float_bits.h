// Passing a float given as bits to the library without the test's own code
// changing them. On 32-bit x86 a compiler may move a float argument through
// the x87 register, whose load quiets a signalling NaN; there a float
// argument is four bytes on the stack, exactly as an integer's, so the bits
// are passed as an integer instead. Elsewhere floats move in SSE registers,
// which keep every bit.
#pragma once

#include <bit>
#include <cstdint>

#include "zorveka.h"

namespace zorveka::testing {

using FloatWriter = Status (*)(Handle, float);

// Calls write (WriteFloat or WriteFloatAsDouble) with the float whose bits are given.
inline Status call_with_float_bits(FloatWriter write, Handle handle, std::uint32_t bits) {
#if defined(__i386__) || defined(_M_IX86)
  return reinterpret_cast<Status (*)(Handle, std::uint32_t)>(write)(handle, bits);
#else
  return write(handle, std::bit_cast<float>(bits));
#endif
}

// The bits GetFloatVal returns for a slot holding bits: the same, except on
// 32-bit x86, whose float return goes through the x87 register and quiets a
// signalling NaN (sets its top fraction bit).
constexpr std::uint32_t as_returned_float_bits(std::uint32_t bits) {
#if defined(__i386__) || defined(_M_IX86)
  const bool signalling_nan = (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0 &&
                              (bits & 0x00400000u) == 0;
  if (signalling_nan) return bits | 0x00400000u;
#endif
  return bits;
}

}  // namespace zorveka::testing
