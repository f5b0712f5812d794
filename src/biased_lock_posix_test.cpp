// Revocations under a hostile host: a real-time revoker whose owner runs at
// ordinary priority on the same processor, and a barrier that the host
// denies after streams were biased (a seccomp filter installed late).
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/membarrier.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os_file.h"
#include "support/bounded_wait.h"
#include "support/owner_pause.h"
#include "support/rendezvous.h"
#include "support/temp_dir.h"
#include "test_seams.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using namespace std::chrono_literals;
using testing::OwnerPause;

int first_allowed_cpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  }
  return 0;
}

void pin_to(pthread_t thread, int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(pthread_setaffinity_np(thread, sizeof one, &one), 0);
}

struct Revocation {
  Handle out;
  std::chrono::steady_clock::duration took{};
  testing::Completions done;
};

void* revoke_as_real_time_thread(void* argument) {
  auto& revocation = *static_cast<Revocation*>(argument);
  OwnerPause::release();  // the owner may go on, as soon as it gets the processor
  const auto start = std::chrono::steady_clock::now();
  WriteByte(revocation.out, 3);
  revocation.took = std::chrono::steady_clock::now() - start;
  revocation.done.add();
  return nullptr;
}

// The owner, at ordinary priority, was preempted inside its copy by a
// real-time thread on its processor that now revokes the stream. A revoker
// that only yields never lets the owner run (the kernel's real-time
// throttling alone would, after most of a second); one that sleeps lets it
// finish its copy at once. 100 ms bounds a hang, not a speed.
TEST(BiasedLockPriorities, ARealTimeRevokerLetsALowerPriorityOwnerLeave) {
  if (!os::process_barrier_ready()) GTEST_SKIP() << "streams are never biased in this build";
  testing::TempDir dir;
  const std::string name = dir.file("values.bin");
  Revocation revocation;
  revocation.out = OpenWrite(name.c_str());
  ASSERT_NE(revocation.out, nullptr);
  const int cpu = first_allowed_cpu();
  std::thread owner([&] {
    pin_to(pthread_self(), cpu);
    ASSERT_EQ(WriteByte(revocation.out, 1), kOk);  // claims
    // Spinning, not sleeping: runnable, and preempted by the revoker.
    OwnerPause::arm(seam::Point::owner_copied, OwnerPause::Wait::spin);
    ASSERT_EQ(WriteByte(revocation.out, 2), kOk);
  });
  OwnerPause::wait_until_reached();

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
  sched_param priority{};
  priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_attr_setschedparam(&attributes, &priority);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  pthread_attr_setaffinity_np(&attributes, sizeof one, &one);
  pthread_t revoker;
  const int created = pthread_create(&revoker, &attributes, revoke_as_real_time_thread, &revocation);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    OwnerPause::disarm();
    owner.join();
    Close(revocation.out);
    if (created == EPERM) GTEST_SKIP() << "this process may not make real-time threads";
    FAIL() << "pthread_create: " << created;
  }
  revocation.done.wait_for(1, "the real-time revocation");
  pthread_join(revoker, nullptr);
  owner.join();
  OwnerPause::disarm();
  std::cout << "the revocation took "
            << std::chrono::duration_cast<std::chrono::microseconds>(revocation.took).count() << " us"
            << std::endl;
  EXPECT_LT(revocation.took, 100ms) << "the revoker kept the owner from leaving its copy";
  ASSERT_EQ(Close(revocation.out), 0);
  EXPECT_EQ(testing::read_bytes(name), (testing::Bytes{1, 2, 3}));
}

// --- A barrier denied after start-up ---------------------------------------

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

// How the child's process comes to be denied the barrier's system calls.
enum class Denier { seccomp, seam };

// Installs, for every thread of the process, a filter under which
// membarrier, and mprotect too if asked, fail with EPERM. False where this
// system cannot (an emulator that runs no filter, an unknown processor).
bool deny_by_filter(bool mprotect_too) {
  if (kAuditArch == 0) return false;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_membarrier, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(mprotect_too ? SYS_mprotect : SYS_membarrier), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0) {
    return false;
  }
  return syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0) == -1 && errno == EPERM;
}

bool deny(Denier denier, bool mprotect_too) {
  if (denier == Denier::seccomp) return deny_by_filter(mprotect_too);
  seam::deny(seam::Denial::membarrier);
  if (mprotect_too) seam::deny(seam::Denial::mprotect);
  return true;
}

// Where taking a permission from a page makes a barrier (os_barrier_posix.cpp).
#if defined(__x86_64__) || defined(__i386__)
constexpr bool kPageFlushIsBarrier = true;
#else
constexpr bool kPageFlushIsBarrier = false;
#endif

constexpr int kSkipped = 77;
constexpr std::uint32_t kOwnerTag = 0x01000000;
constexpr std::uint32_t kOtherTag = 0x02000000;
constexpr std::uint32_t kOtherValues = 16;

// Whether a file holds whole values only: each thread's, in its order, each
// once, the owner's count of them and the other thread's kOtherValues.
bool holds_every_value_once(const std::string& name, std::uint32_t owner_values) {
  const testing::Bytes bytes = testing::read_bytes(name);
  if (bytes.size() != std::size_t{owner_values + kOtherValues} * 4) return false;
  std::uint32_t next_owner = 0;
  std::uint32_t next_other = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t value = bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                static_cast<std::uint32_t>(bytes[i + 3]) << 24;
    if (value == (kOwnerTag | next_owner)) {
      ++next_owner;
    } else if (value == (kOtherTag | next_other)) {
      ++next_other;
    } else {
      return false;
    }
  }
  return true;
}

// The child's work: streams biased before the filter, then revoked under
// it while their owner writes on; then rounds of streams opened under it.
// Exits 0, kSkipped, or 1 with what went wrong on stderr.
[[noreturn]] void revoke_under_denied_barrier(const std::string& folder, std::uint64_t seed,
                                              Denier denier, bool mprotect_too) {
  alarm(60);  // the child's own hang bound; the parent sees the signal
  constexpr int kBiasedStreams = 400;
  constexpr int kLaterRounds = 1000;
  enum class Task { claim, race, stop };
  // Set by the child's main thread before each round starts.
  Task task = Task::claim;
  std::vector<Handle> handles;
  Handle stream = nullptr;
  std::uint32_t first_owner_value = 0;
  // Set by the round's threads before it ends.
  std::atomic<bool> other_done{false};
  std::uint32_t owner_values = 0;
  testing::Rendezvous start(3);
  testing::Rendezvous end(3);
  std::thread owner([&] {
    for (;;) {
      start.arrive_and_wait();
      if (task == Task::stop) return;
      if (task == Task::claim) {
        for (Handle h : handles) WriteInt32(h, static_cast<std::int32_t>(kOwnerTag));
      } else {
        // Writes on for as long as the other thread does, so that its
        // revocation meets an owner in the middle of its transfers.
        std::uint32_t n = first_owner_value;
        while (!other_done.load(std::memory_order_relaxed)) {
          WriteInt32(stream, static_cast<std::int32_t>(kOwnerTag | n++));
        }
        owner_values = n;
      }
      end.arrive_and_wait();
    }
  });
  std::thread other([&] {
    std::mt19937_64 random(seed);
    for (;;) {
      start.arrive_and_wait();
      if (task == Task::stop) return;
      if (task == Task::race) {
        for (std::uint64_t spin = random() % 4096; spin > 0; --spin) {
          std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        for (std::uint32_t j = 0; j < kOtherValues; ++j) {
          WriteInt32(stream, static_cast<std::int32_t>(kOtherTag | j));
        }
        other_done = true;
      }
      end.arrive_and_wait();
    }
  });
  auto run = [&](Task next) {
    task = next;
    other_done = false;
    start.arrive_and_wait();
    if (next != Task::stop) end.arrive_and_wait();
  };
  int bad_rounds = 0;
  auto race_on = [&](Handle h, const std::string& name, std::uint32_t first) {
    if (h == nullptr) std::_Exit(1);
    stream = h;
    first_owner_value = first;
    run(Task::race);
    if (Close(h) != 0 || !holds_every_value_once(name, owner_values)) ++bad_rounds;
  };

  std::vector<std::string> names;
  for (int i = 0; i < kBiasedStreams; ++i) {
    names.push_back(folder + "/biased" + std::to_string(i));
    handles.push_back(OpenWrite(names.back().c_str()));
  }
  run(Task::claim);  // each stream now biased to the owner
  if (!deny(denier, mprotect_too)) {
    run(Task::stop);
    owner.join();
    other.join();
    std::_Exit(kSkipped);
  }
  const std::uint64_t barriers_at_filter = seam::g_barriers.load();
  const std::uint64_t answered_at_filter = seam::g_answered_signals.load();
  const std::uint64_t made_at_filter = seam::g_process_barriers.load() + answered_at_filter +
                                       seam::g_ended_owners.load();
  for (int i = 0; i < kBiasedStreams; ++i) {
    race_on(handles[static_cast<std::size_t>(i)], names[static_cast<std::size_t>(i)], 1);
  }
  const int bad_biased = bad_rounds;
  const std::uint64_t barriers_before = seam::g_barriers.load();
  // Each was biased, so each revocation needed the barrier: the fallback.
  const std::uint64_t biased_barriers = barriers_before - barriers_at_filter;
  const std::string later = folder + "/later";
  for (int r = 0; r < kLaterRounds; ++r) race_on(OpenWrite(later.c_str()), later, 0);
  const std::uint64_t later_barriers = seam::g_barriers.load() - barriers_before;
  const std::uint64_t answered = seam::g_answered_signals.load() - answered_at_filter;
  const std::uint64_t made = seam::g_process_barriers.load() + seam::g_answered_signals.load() +
                             seam::g_ended_owners.load() - made_at_filter;
  run(Task::stop);
  owner.join();
  other.join();
  std::fprintf(stderr,
               "rounds with values lost, doubled or torn: %d of %d biased before the filter, "
               "%d of %d opened after\n",
               bad_biased, kBiasedStreams, bad_rounds - bad_biased, kLaterRounds);
  std::fprintf(stderr, "barriers paid by the %d streams biased before the filter: %llu, by those opened after: %llu\n",
               kBiasedStreams, static_cast<unsigned long long>(biased_barriers),
               static_cast<unsigned long long>(later_barriers));
  std::fprintf(stderr, "barriers made for them: %llu, of which answered signals: %llu\n",
               static_cast<unsigned long long>(made), static_cast<unsigned long long>(answered));
  // With mprotect denied too, only the signal is left.
  const bool signals_expected = mprotect_too || !kPageFlushIsBarrier;
  const bool right_kind = signals_expected ? answered == made : answered == 0;
  std::_Exit(bad_rounds == 0 && biased_barriers == kBiasedStreams && later_barriers == 0 &&
                     made == biased_barriers && right_kind
                 ? 0
                 : 1);
}

// A host that denies membarrier after its streams were biased (sandboxing
// after start-up), and mprotect too: the streams already biased are still
// revoked safely, with one barrier each, of the kind that is left (the page
// flush where it is a barrier, else a signal to the owner), and no stream is
// biased any more. Values checked whole, each once. Runs in a child process,
// since a filter cannot be taken back; through a real filter where the
// system can install one, and through the OS layer's seam on every build,
// emulated ones included.
struct DeniedBarrier {
  const char* name;
  Denier denier;
  bool mprotect_too;
};

void PrintTo(const DeniedBarrier& denials, std::ostream* out) { *out << denials.name; }

class BiasedLockBarrier : public ::testing::TestWithParam<DeniedBarrier> {};

TEST_P(BiasedLockBarrier, ABarrierDeniedAfterStartUpLeavesNoRevokerUnprotected) {
  if (!os::process_barrier_ready()) GTEST_SKIP() << "streams are never biased in this build";
  const std::uint64_t seed = std::random_device{}();
  std::cout << "seed " << seed << std::endl;
  testing::TempDir dir;
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    revoke_under_denied_barrier(dir.path().string(), seed, GetParam().denier, GetParam().mprotect_too);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status) << " (seed " << seed << ")";
  if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "this system cannot install the filter";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(
    , BiasedLockBarrier,
    ::testing::Values(DeniedBarrier{"MembarrierByFilter", Denier::seccomp, false},
                      DeniedBarrier{"MembarrierAndMprotectByFilter", Denier::seccomp, true},
                      DeniedBarrier{"MembarrierBySeam", Denier::seam, false},
                      DeniedBarrier{"MembarrierAndMprotectBySeam", Denier::seam, true}),
    [](const ::testing::TestParamInfo<DeniedBarrier>& info) { return info.param.name; });

}  // namespace
}  // namespace zorveka
