// POSIX: the calling thread's tag, picked by the build for this platform.
#pragma once

#include <cstdint>

namespace zorveka::os {

// The thread pointer, which the C library points at each thread's own
// control block: one load through a segment register (x86) or one register
// read, no call and no thread-local variable of ours. Non-zero, and
// different for every thread alive at the same time. A thread that ends can
// pass its value on to a thread created later.
inline std::uintptr_t current_thread_tag() noexcept {
  return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
}

}  // namespace zorveka::os
