#include "stream_lock.h"

namespace zorveka {

void StreamLock::lock_contended() noexcept {
  // A transfer holds the lock for a few nanoseconds, so a short spin usually
  // wins without a system call.
  for (int spin = 0; spin < 100; ++spin) {
    std::uint32_t expected = kFree;
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_weak(expected, kLocked, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
  // From here on the word says "waiters may sleep", so the owner's unlock
  // wakes one; whoever takes the lock this way keeps that mark, since other
  // sleepers may remain.
  while (state_.exchange(kLockedWithWaiters, std::memory_order_acquire) != kFree) {
    os::wait_while_equal(state_, kLockedWithWaiters);
  }
}

}  // namespace zorveka
