// The barrier of last resort: with membarrier and mprotect both denied
// (through the OS layer's seam), a revoker signals the owner's thread and
// waits for its answer. What the host may do to that signal: block it in
// the owner's thread, handle it itself, or end the owner's thread first.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "biased_lock.h"
#include "test_seams.h"

namespace zorveka {
namespace {

constexpr std::uint8_t kMode = 2;

class BiasedLockSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!os::process_barrier_ready()) GTEST_SKIP() << "streams are never biased in this build";
    lock_.lock();
    lock_.set_mode(kMode);
    lock_.unlock();
    answered_ = seam::g_answered_signals.load();
    ended_ = seam::g_ended_owners.load();
  }
  void TearDown() override { seam::restart_process_barrier(); }

  // Makes the calling thread the owner, as its first transfer would.
  void claim() {
    lock_.lock_to_transfer();
    lock_.unlock();
  }
  static void deny_every_process_barrier() {
    seam::deny(seam::Denial::membarrier);
    seam::deny(seam::Denial::mprotect);
  }
  std::uint64_t answered() const { return seam::g_answered_signals.load() - answered_; }
  std::uint64_t ended() const { return seam::g_ended_owners.load() - ended_; }

  BiasedLock lock_;

 private:
  std::uint64_t answered_ = 0;
  std::uint64_t ended_ = 0;
};

// An owner that blocks every signal (a host that takes its signals on one
// thread) cannot answer: a revoker with a deadline gives up at it, holding
// nothing, and the owner keeps off its plain path from then on; once the
// owner lets the signal in, it answers and the stream is revoked.
TEST_F(BiasedLockSignal, AnOwnerThatBlocksTheSignalIsWaitedForAndAnswersOnceItLetsItIn) {
  std::atomic<int> step{0};
  bool entered_while_asked = true;
  std::thread owner([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    claim();
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    entered_while_asked = lock_.enter_owned(kMode);
    if (entered_while_asked) lock_.leave_owned();
    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);  // the pending signal runs here
    step = 3;
    while (step.load() != 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (step.load() != 1) std::this_thread::yield();
  deny_every_process_barrier();
  EXPECT_FALSE(lock_.try_lock_until(deadline_after(50))) << "revoked with no answer from the owner";
  EXPECT_EQ(answered(), 0u);
  step = 2;
  while (step.load() != 3) std::this_thread::yield();
  EXPECT_FALSE(entered_while_asked) << "the owner entered its plain path after another thread had asked";
  const bool revoked = lock_.try_lock_until(deadline_after(5000));
  if (revoked) lock_.unlock();
  step = 4;
  owner.join();
  EXPECT_TRUE(revoked) << "the owner, signals let in, never answered";
  EXPECT_EQ(answered(), 1u);
}

// The host handles the highest real-time signal itself: the revocation
// picks another one and leaves the host's handler as it was, never run.
std::atomic<int> g_host_handler_runs{0};
void host_handler(int) { g_host_handler_runs.fetch_add(1); }

TEST_F(BiasedLockSignal, TheHostsOwnHandlerIsNeitherReplacedNorRun) {
  struct sigaction host {};
  host.sa_handler = host_handler;
  sigemptyset(&host.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGRTMAX, &host, &before), 0);
  std::atomic<int> step{0};
  std::thread owner([&] {
    claim();
    step = 1;
    while (step.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (step.load() != 1) std::this_thread::yield();
  deny_every_process_barrier();
  lock_.lock();  // revokes
  lock_.unlock();
  step = 2;
  owner.join();
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGRTMAX, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, host_handler) << "the host's handler was replaced";
  EXPECT_EQ(g_host_handler_runs.load(), 0) << "the revocation ran the host's handler";
  EXPECT_EQ(answered(), 1u);
}

// The owner's thread has ended: the signal finds nobody, which is as good as
// an answer (an ended thread runs nothing of ours), and the revoker goes on
// at once.
TEST_F(BiasedLockSignal, AnOwnerWhoseThreadEndedNeedsNoAnswer) {
  std::thread([&] { claim(); }).join();
  deny_every_process_barrier();
  ASSERT_TRUE(lock_.try_lock_until(deadline_after(5000)));
  lock_.unlock();
  EXPECT_EQ(answered() + ended(), 1u);
}

}  // namespace
}  // namespace zorveka
