// A small mutex for one stream or for the stream table: an atomic word whose
// uncontended path is one atomic compare-exchange to lock and one exchange
// to unlock, and whose waiters sleep in the OS instead of spinning.
#pragma once

#include <atomic>
#include <cstdint>

#include "os_file.h"

namespace zorveka {

// A point on os::monotonic_ms()'s clock.
using Deadline = std::uint64_t;
inline constexpr Deadline kNoDeadline = ~Deadline{0};

inline Deadline deadline_after(std::uint32_t ms) noexcept { return os::monotonic_ms() + ms; }
inline bool has_passed(Deadline deadline) noexcept { return os::monotonic_ms() >= deadline; }

class StreamLock {
 public:
  constexpr StreamLock() noexcept = default;
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

  void lock() noexcept {
    if (!try_lock()) lock_contended();
  }

  bool try_lock() noexcept {
    std::uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }

  // Takes the lock if it can be had before deadline; false otherwise.
  bool try_lock_until(Deadline deadline) noexcept;

  void unlock() noexcept {
    if (state_.exchange(kFree, std::memory_order_release) == kLockedWithWaiters) {
      os::wake_one(state_);
    }
  }

  // Makes the lock free without waking anyone: only for a forked child, in
  // which the thread that held it does not exist.
  void reset_in_child() noexcept { state_.store(kFree, std::memory_order_relaxed); }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kLocked = 1;
  static constexpr std::uint32_t kLockedWithWaiters = 2;

  bool spin_for_lock() noexcept;
  void lock_contended() noexcept;

  std::atomic<std::uint32_t> state_{kFree};
};

// Holds a lock for one scope, taken the way Take says.
template <typename Lock, void (Lock::*Take)() noexcept = &Lock::lock>
class LockGuard {
 public:
  explicit LockGuard(Lock& lock) noexcept : lock_(lock) { (lock_.*Take)(); }
  ~LockGuard() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};
using StreamLockGuard = LockGuard<StreamLock>;

}  // namespace zorveka
