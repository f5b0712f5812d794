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

// True when a transfer may run without taking its stream's lock at all:
// while the process has a single thread.
//
// Why that is safe: while os::single_threaded() is true the calling thread is
// the only one, so no other thread can hold the lock or touch the stream.
// The answer can only change by a thread being created, and only an existing
// thread can create one: the one thread there is, which is inside this
// transfer and starts no thread in it. So the answer read at the start of a
// transfer holds until it ends. The C library turns the flag off inside the
// call that creates the second thread, before that thread runs, and thread
// creation orders everything this thread did before it (unlocked transfers
// included) before anything the new thread does; so the first locked
// transfer finds the stream as the unlocked ones left it. (Threads made
// behind the C library's back, with a raw clone, are not threads it or this
// library supports; a signal handler that re-enters a transfer on the same
// handle was never supported: with the lock it would deadlock.)
inline bool transfer_needs_no_lock() noexcept { return os::single_threaded(); }

}  // namespace zorveka
