// Waiting with a bound, for tests of code that would otherwise hang when it
// is wrong: the test fails within the bound instead of at CTest's timeout.
// A thread stuck in a lock can be neither stopped nor joined, so a missed
// bound ends the whole process with a message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace zorveka::testing {

// How long any single step may take before it counts as a hang: far beyond
// what a step needs even under an emulator.
inline constexpr std::chrono::seconds kHangBound{10};

[[noreturn]] inline void fail_as_hung(const char* what) {
  std::fprintf(stderr, "FAILED: %s did not finish within %lld s: it hangs\n", what,
               static_cast<long long>(kHangBound.count()));
  std::fflush(stderr);
  std::_Exit(1);
}

// A count that threads raise and a test waits on.
class Completions {
 public:
  void add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Returns once the count reaches n; ends the process after kHangBound.
  void wait_for(int n, const char* what) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kHangBound, [&] { return count_ >= n; })) fail_as_hung(what);
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Runs work on a thread of its own and returns when it is done; ends the
// process if it is not done within kHangBound.
template <typename Work>
void finish_or_fail(const char* what, Work&& work) {
  Completions done;
  std::thread worker([&] {
    std::forward<Work>(work)();
    done.add();
  });
  done.wait_for(1, what);
  worker.join();
}

}  // namespace zorveka::testing
