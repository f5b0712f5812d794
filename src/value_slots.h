// The two process-wide value slots that reads fill and the getters return.
//
// They are shared by every handle and thread on purpose: a host pairs each
// read with its getter. Relaxed atomics make concurrent use race-free (on x86
// they are plain loads and stores); the float slot holds bits, so no value
// passes through a floating-point register on its way in.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorveka {

inline constinit std::atomic<std::int32_t> g_int_val{0};
inline constinit std::atomic<std::uint32_t> g_float_val_bits{0};

}  // namespace zorveka
