// Windows: the calling thread's tag, picked by the build for this platform.
#pragma once

#include <cstdint>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace zorveka::os {

// The thread's environment block: one load through the segment register
// that points at it (compiler-emulated thread_local would cost a call).
// Non-zero, and different for every thread alive at the same time. A thread
// that ends can pass its value on to a thread created later.
inline std::uintptr_t current_thread_tag() noexcept {
  // GCC sees the segment-relative load in NtCurrentTeb as an access to an
  // empty array and warns.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  return reinterpret_cast<std::uintptr_t>(NtCurrentTeb());
#pragma GCC diagnostic pop
}

}  // namespace zorveka::os
