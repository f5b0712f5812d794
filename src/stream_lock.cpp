#include "stream_lock.h"

namespace zorveka {

bool StreamLock::spin_for_lock() noexcept {
  // A transfer holds the lock for a few nanoseconds, so a short spin usually
  // wins without a system call.
  for (int spin = 0; spin < 100; ++spin) {
    std::uint32_t expected = kFree;
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_weak(expected, kLocked, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void StreamLock::lock_contended() noexcept {
  if (spin_for_lock()) return;
  // From here on the word says "waiters may sleep", so the owner's unlock
  // wakes one; whoever takes the lock this way keeps that mark, since other
  // sleepers may remain.
  while (state_.exchange(kLockedWithWaiters, std::memory_order_acquire) != kFree) {
    os::wait_while_equal(state_, kLockedWithWaiters);
  }
}

bool StreamLock::try_lock_until(Deadline deadline) noexcept {
  if (try_lock() || spin_for_lock()) return true;
  for (;;) {
    if (state_.exchange(kLockedWithWaiters, std::memory_order_acquire) == kFree) return true;
    const std::uint64_t now = os::monotonic_ms();
    if (now >= deadline) return false;
    // Giving up leaves the mark behind: the holder's unlock then wakes a
    // thread that may not be there, which costs one system call and is harmless.
    const std::uint64_t left = deadline - now;
    os::wait_while_equal(state_, kLockedWithWaiters,
                         left < os::kForever ? static_cast<std::uint32_t>(left) : os::kForever - 1);
  }
}

}  // namespace zorveka
