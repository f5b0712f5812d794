#include "stream_lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zorveka {
namespace {

TEST(StreamLock, KeepsThreadsOutOfEachOthersCriticalSections) {
  StreamLock lock;
  long counter = 0;  // deliberately not atomic: only the lock protects it
  constexpr int kThreads = 8;
  constexpr int kRounds = 50000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        StreamLockGuard guard(lock);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(StreamLock, WakesAWaiterParkedInTheKernel) {
  StreamLock lock;
  lock.lock();
  bool entered = false;
  std::thread waiter([&] {
    StreamLockGuard guard(lock);
    entered = true;
  });
  // Long enough for the waiter to stop spinning and sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace zorveka
