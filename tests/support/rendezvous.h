// A reusable barrier for a fixed number of threads. Not std::barrier: with
// the mingw-w64 C++ library under wine its waiters may never wake.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

namespace zorveka::testing {

class Rendezvous {
 public:
  // on_completion runs once per round, in the last thread to arrive, before
  // any thread goes on.
  explicit Rendezvous(int threads, std::function<void()> on_completion = {})
      : threads_(threads), on_completion_(std::move(on_completion)) {}

  // Returns once every thread has arrived in this round.
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned round = round_;
    if (++arrived_ == threads_) {
      if (on_completion_) on_completion_();
      arrived_ = 0;
      ++round_;
      all_arrived_.notify_all();
      return;
    }
    all_arrived_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_arrived_;
  const int threads_;
  const std::function<void()> on_completion_;
  int arrived_ = 0;
  unsigned round_ = 0;
};

}  // namespace zorveka::testing
