// Windows: the calling thread's tag, picked by the build for this platform.
#pragma once

#include <cstdint>

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace zorveka::os {

// The thread's environment block: one load through the segment register
// that points at it (compiler-emulated thread_local would cost a call).
// Non-zero, and different for every thread alive at the same time. A thread
// that ends can pass its value on to a thread created later.
inline std::uintptr_t current_thread_tag() noexcept {
  return reinterpret_cast<std::uintptr_t>(NtCurrentTeb());
}

}  // namespace zorveka::os
