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

}  // namespace zorveka::testing
