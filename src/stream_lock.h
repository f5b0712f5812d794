// A small mutex for one stream or for the stream table: an atomic word whose
// uncontended path is one atomic compare-exchange to lock and one exchange
// to unlock, and whose
// waiters sleep in the OS instead of spinning.
#pragma once

#include <atomic>
#include <cstdint>

#include "os_file.h"

namespace zorveka {

class StreamLock {
 public:
  constexpr StreamLock() noexcept = default;
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

  void lock() noexcept {
    std::uint32_t expected = kFree;
    if (!state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      lock_contended();
    }
  }

  void unlock() noexcept {
    if (state_.exchange(kFree, std::memory_order_release) == kLockedWithWaiters) {
      os::wake_one(state_);
    }
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kLocked = 1;
  static constexpr std::uint32_t kLockedWithWaiters = 2;

  void lock_contended() noexcept;

  std::atomic<std::uint32_t> state_{kFree};
};

// Holds a StreamLock for one scope.
class StreamLockGuard {
 public:
  explicit StreamLockGuard(StreamLock& lock) noexcept : lock_(lock) { lock_.lock(); }
  ~StreamLockGuard() { lock_.unlock(); }
  StreamLockGuard(const StreamLockGuard&) = delete;
  StreamLockGuard& operator=(const StreamLockGuard&) = delete;

 private:
  StreamLock& lock_;
};

}  // namespace zorveka
