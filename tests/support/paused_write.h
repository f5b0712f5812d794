// A holder that does not go on: an OS write held, through the fault hook,
// until the test releases it (5 s at most), with the stream's lock taken.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "os_file.h"

namespace zorveka::testing {

class PausedWrite {
 public:
  // Holds the next OS write of any thread, once it has begun.
  void arm() {
    state_ = kArmed;
    g_current = this;
    os::g_fault_hook.store(hook);
  }
  // Returns once the held write has begun.
  void wait_until_held() const {
    while (state_ != kHeld) std::this_thread::yield();
  }
  void release() {
    state_ = kOff;
    os::g_fault_hook.store(nullptr);
  }

 private:
  enum : int { kOff, kArmed, kHeld };

  static os::Fault hook(os::Call call) noexcept {
    PausedWrite& self = *g_current;
    int armed = kArmed;
    if (call != os::Call::write || !self.state_.compare_exchange_strong(armed, kHeld)) {
      return os::Fault::none;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (self.state_ == kHeld && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return os::Fault::none;
  }

  static inline PausedWrite* g_current = nullptr;
  std::atomic<int> state_{kOff};
};

}  // namespace zorveka::testing
