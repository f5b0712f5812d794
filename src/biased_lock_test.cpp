#include "biased_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "support/rendezvous.h"

namespace zorveka {
namespace {

using namespace std::chrono_literals;

// A mode byte other than 0, which offers no plain path: only a lock in such
// a mode is claimed.
constexpr std::uint8_t kMode = 2;

void set_mode(BiasedLock& lock, std::uint8_t mode) {
  lock.lock();
  lock.set_mode(mode);
  lock.unlock();
}

// Tests of the bias itself; a build without it (ThreadSanitizer) has
// nothing to show here but the plain lock, which the stress test covers.
class BiasedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!os::process_barrier_ready()) GTEST_SKIP() << "streams are never biased in this build";
    set_mode(lock_, kMode);
  }
  // Makes the calling thread the owner, as its first transfer would.
  void claim() {
    lock_.lock_to_transfer();
    lock_.unlock();
  }
  bool enters_owned() {
    if (!lock_.enter_owned(kMode)) return false;
    lock_.leave_owned();
    return true;
  }

  BiasedLock lock_;
};

TEST_F(BiasedLockTest, TheFirstThreadToTransferOwnsItAndNoOtherThreadDoes) {
  EXPECT_FALSE(enters_owned()) << "nobody owns a fresh lock";
  claim();
  EXPECT_TRUE(enters_owned());
  bool other_entered = true;
  std::thread([&] { other_entered = lock_.enter_owned(kMode); }).join();
  EXPECT_FALSE(other_entered);
  EXPECT_TRUE(enters_owned()) << "another thread that only looked revoked nothing";

  // The owner enters only in the mode the lock's holder last set.
  lock_.lock();
  lock_.set_mode(3);
  lock_.unlock();
  EXPECT_FALSE(enters_owned());
  ASSERT_TRUE(lock_.enter_owned(3));
  lock_.leave_owned();
}

TEST_F(BiasedLockTest, AnotherThreadRevokesOnceAndWaitsForTheOwnerToLeave) {
  claim();
  ASSERT_TRUE(lock_.enter_owned(kMode));
  std::atomic<bool> taken{false};
  std::thread other([&] {
    lock_.lock_to_transfer();
    taken = true;
    lock_.unlock();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(taken) << "the revoker went on while the owner was inside";
  lock_.leave_owned();
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(enters_owned()) << "after a revocation the owner takes the lock too";
  claim();
  EXPECT_FALSE(enters_owned()) << "a revoked lock is never biased again before it is reset";

  lock_.lock();
  lock_.forget_owner();
  lock_.unlock();
  claim();
  EXPECT_TRUE(enters_owned()) << "the next open of the stream starts unbiased";
}

TEST_F(BiasedLockTest, AThreadThatEndsWhileOwningLeavesTheLockUsable) {
  std::thread([&] {
    claim();
    ASSERT_TRUE(enters_owned());
  }).join();
  lock_.lock_to_transfer();  // revokes the ended thread's bias, or inherits its tag
  lock_.unlock();
  std::atomic<bool> taken{false};
  std::thread([&] {
    lock_.lock();
    taken = true;
    lock_.unlock();
  }).join();
  EXPECT_TRUE(taken);
}

TEST_F(BiasedLockTest, TryLockGivesUpWhileTheOwnerStaysInside) {
  claim();
  ASSERT_TRUE(lock_.enter_owned(kMode));
  bool got = true;
  std::thread([&] { got = lock_.try_lock_until(deadline_after(20)); }).join();
  EXPECT_FALSE(got);
  lock_.leave_owned();
  EXPECT_FALSE(enters_owned()) << "the owner keeps off its plain path once asked";
  std::thread([&] {
    got = lock_.try_lock_until(deadline_after(1000));
    if (got) lock_.unlock();
  }).join();
  EXPECT_TRUE(got);
}

// Threads take a counter guarded by one lock from each other at random
// moments, each through whichever path it may use, while the bias is now
// and then reset, as a close and reopen of the stream would. A revocation
// that let an owner stay inside shows up as a lost increment. The reset
// happens only while every thread waits at a meeting point: a reset racing
// a transfer would be a Close racing a transfer, which hosts must not do.
TEST(BiasedLockStress, EveryIncrementSurvivesHandOversAndRevocations) {
  const std::uint64_t seed = std::random_device{}();
  std::cout << "seed " << seed << std::endl;
  BiasedLock lock;
  set_mode(lock, kMode);
  std::uint64_t counter = 0;  // deliberately not atomic: only the lock guards it
  constexpr int kThreads = 6;
  constexpr int kRounds = 100000;
  constexpr int kRoundsBetweenMeetings = 8;
  int resets = 0;
  std::mt19937_64 reset_random(seed ^ 0x5eed);
  testing::Rendezvous meeting(kThreads, [&] {
    if (reset_random() % 4 == 0) return;
    lock.lock();
    lock.forget_owner();
    lock.unlock();
    ++resets;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 random(seed + static_cast<std::uint64_t>(t));
      for (int round = 0; round < kRounds; ++round) {
        // A burst of transfers: the owner's come through its plain path.
        const int burst = static_cast<int>(random() % 16) + 1;
        for (int i = 0; i < burst; ++i) {
          if (lock.enter_owned(kMode)) {
            const std::uint64_t seen = counter;
            counter = seen + 1;
            lock.leave_owned();
          } else {
            TransferGuard guard(lock);
            const std::uint64_t seen = counter;
            counter = seen + 1;
          }
        }
        if (round % kRoundsBetweenMeetings == 0) meeting.arrive_and_wait();
        if (random() % 4 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::uint64_t expected = 0;
  for (int t = 0; t < kThreads; ++t) {
    std::mt19937_64 random(seed + static_cast<std::uint64_t>(t));
    for (int round = 0; round < kRounds; ++round) {
      expected += random() % 16 + 1;
      random();
    }
  }
  EXPECT_EQ(counter, expected) << "seed " << seed;
  std::cout << "resets of the bias: " << resets << std::endl;
}

}  // namespace
}  // namespace zorveka
