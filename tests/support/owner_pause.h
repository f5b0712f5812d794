// Stops a stream's owner at one of the seams of its plain path
// (src/test_seams.h) until the test lets it go, so that a test can revoke
// the stream exactly there. One pause at a time, for one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "os_thread.h"
#include "support/bounded_wait.h"
#include "test_seams.h"

namespace zorveka::testing {

class OwnerPause {
 public:
  // How the paused owner waits: sleeping, or spinning, so that it stays
  // runnable (and a thread of higher priority on its processor keeps it from running).
  enum class Wait { sleep, spin };

  // Pauses the thread that calls arm() when it next reaches point.
  static void arm(seam::Point point, Wait wait = Wait::sleep) {
    point_ = point;
    wait_ = wait;
    released_.store(false);
    reached_.store(false);
    owner_.store(os::current_thread_tag());
    seam::g_pause_hook.store(&hook, std::memory_order_release);
  }
  // Returns once the owner waits at its point; ends the process after kHangBound.
  static void wait_until_reached() {
    const auto bound = std::chrono::steady_clock::now() + kHangBound;
    while (!reached_.load()) {
      if (std::chrono::steady_clock::now() > bound) fail_as_hung("the owner's way to its seam");
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  static void release() { released_.store(true); }
  // Lets a paused owner go and forgets the pause (after each test).
  static void disarm() {
    seam::g_pause_hook.store(nullptr, std::memory_order_release);
    release();
    reached_.store(false);
  }

 private:
  static void hook(seam::Point point) noexcept {
    if (point != point_ || owner_.load() != os::current_thread_tag() || reached_.load()) return;
    reached_.store(true);
    const auto bound = std::chrono::steady_clock::now() + kHangBound;
    while (!released_.load()) {
      if (std::chrono::steady_clock::now() > bound) fail_as_hung("the paused owner's release");
      if (wait_ == Wait::sleep) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  static inline seam::Point point_ = seam::Point::owner_inside;
  static inline Wait wait_ = Wait::sleep;
  static inline std::atomic<std::uintptr_t> owner_{0};
  static inline std::atomic<bool> reached_{false};
  static inline std::atomic<bool> released_{false};
};

// Whether flag becomes true within ms milliseconds.
inline bool becomes_true_within(const std::atomic<bool>& flag, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace zorveka::testing
