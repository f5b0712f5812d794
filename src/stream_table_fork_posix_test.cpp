// Fork and the streams of the parent: a fork pauses biased owners without
// revoking them, and forks from several threads at once, while a stream is
// blocked in the OS, leave every lock as they found it. Each scenario runs in
// a child process of its own, bounded by an alarm that says what hung.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "biased_lock.h"
#include "stream_table.h"
#include "support/rendezvous.h"
#include "support/temp_dir.h"
#include "test_seams.h"
#include "zorveka.h"

namespace zorveka {
namespace {

// What the scenario's process was doing when its alarm rang.
std::atomic<const char*> g_step{"starting"};

extern "C" void report_hang(int) {
  const char* step = g_step.load();
  const char prefix[] = "hung while ";
  (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
  (void)!write(STDERR_FILENO, step, std::strlen(step));
  (void)!write(STDERR_FILENO, "\n", 1);
  _exit(3);
}

// Runs scenario in a child process bounded by seconds (the alarm does not
// pass to the child's own forks), and returns how it ended: its exit status,
// or a failure naming the signal or the step it hung in.
template <typename Scenario>
::testing::AssertionResult runs_in_child(unsigned seconds, Scenario scenario) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) {
    signal(SIGALRM, report_hang);
    alarm(seconds);
    _exit(scenario());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "waitpid failed";
  if (WIFSIGNALED(status)) return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 3) return ::testing::AssertionFailure() << "hung (see its message above)";
  if (WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "exited " << WEXITSTATUS(status);
  return ::testing::AssertionSuccess();
}

// Forks a child that ends at once, and waits for it.
bool fork_and_reap() {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(0);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A fork costs the parent's biased streams one barrier and not their bias:
// the owner goes on through its plain path afterwards, with no revocation.
// A parent handler that forgot to let the owner back in would leave it on
// the StreamLock for the stream's life.
TEST(StreamTableFork, TheOwnerKeepsItsPlainPathAfterAFork) {
  if (!os::process_barrier_ready()) GTEST_SKIP() << "streams are never biased in this build";
  testing::TempDir dir;
  const std::string name = dir.file("values.bin");
  Handle out = OpenWrite(name.c_str());
  ASSERT_NE(out, nullptr);
  BiasedLock& lock = stream_at(out)->lock;
  std::atomic<int> step{0};
  bool owned_before = false;
  bool owned_after = false;
  std::thread owner([&] {
    ASSERT_EQ(WriteByte(out, 1), kOk);  // claims
    owned_before = lock.enter_owned(fast_mode(Direction::write));
    if (owned_before) lock.leave_owned();
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    owned_after = lock.enter_owned(fast_mode(Direction::write));
    if (owned_after) lock.leave_owned();
    ASSERT_EQ(WriteByte(out, 2), kOk);
  });
  while (step.load() != 1) std::this_thread::yield();
  const std::uint64_t before = seam::g_barriers.load();
  EXPECT_TRUE(fork_and_reap());
  step = 2;
  owner.join();
  EXPECT_TRUE(owned_before);
  EXPECT_TRUE(owned_after) << "the fork left the owner paused: it takes the lock from now on";
  EXPECT_EQ(seam::g_barriers.load(), before) << "the fork revoked the owner's bias";
  ASSERT_EQ(Close(out), 0);
  EXPECT_EQ(testing::read_bytes(name), (testing::Bytes{1, 2}));
}

// Four threads fork at once, round after round, while a reader is blocked in
// the OS on a FIFO: each fork's prepare then waits for that stream until its
// patience runs out, so the forks' handlers overlap. (The C library runs
// concurrent forks' handlers at the same time.) Afterwards every stream must
// be free again: a fork that unlocked what another fork held, or kept what
// it took, shows as a hang of the next transfer or Close.
int fork_from_four_threads_while_a_reader_waits(const std::string& folder) {
  constexpr int kForkers = 4;
  constexpr int kRounds = 10;
  const std::string fifo = folder + "/fifo";
  if (mkfifo(fifo.c_str(), 0600) != 0) return 10;
  // The FIFO's other end, open for both, so that the open does not wait for
  // a writer and the read waits for data.
  const int other_end = open(fifo.c_str(), O_RDWR);
  if (other_end < 0) return 11;
  Handle quiet = OpenRead(fifo.c_str());
  if (quiet == nullptr) return 12;
  std::vector<Handle> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(OpenWrite((folder + "/busy" + std::to_string(i)).c_str()));
    if (busy.back() == nullptr) return 13;
    if (WriteInt32(busy.back(), i) != kOk) return 14;
  }
  std::thread reader([&] { ReadByte(quiet); });
  // Until the reader waits in the OS, holding its stream.
  while (!stream_at(quiet)->in_os.load()) std::this_thread::yield();

  std::atomic<int> failed_forks{0};
  testing::Rendezvous start(kForkers);
  std::vector<std::thread> forkers;
  for (int t = 0; t < kForkers; ++t) {
    forkers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        if (!fork_and_reap()) ++failed_forks;
      }
    });
  }
  g_step = "forking from four threads at once";
  for (auto& forker : forkers) forker.join();
  g_step = "writing to the streams after the forks";
  for (std::size_t i = 0; i < busy.size(); ++i) {
    if (WriteInt32(busy[i], static_cast<std::int32_t>(i)) != kOk) return 15;
  }
  g_step = "closing the streams after the forks";
  for (Handle h : busy) {
    if (Close(h) != 0) return 16;
  }
  g_step = "waking the reader";
  if (write(other_end, "x", 1) != 1) return 17;
  reader.join();
  g_step = "closing the reader's stream";
  if (Close(quiet) != 0) return 18;
  close(other_end);
  return failed_forks.load() == 0 ? 0 : 19;
}

TEST(StreamTableFork, ForksFromSeveralThreadsAtOnceLeaveEveryStreamFree) {
  testing::TempDir dir;
  const std::string folder = dir.path().string();
  EXPECT_TRUE(runs_in_child(20, [&] { return fork_from_four_threads_while_a_reader_waits(folder); }));
}

}  // namespace
}  // namespace zorveka
