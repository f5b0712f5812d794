// The biased lock revoked exactly where its owner is most exposed, with the
// owner held at the seams of its plain path (test_seams.h), and the
// barriers a sequence of transfers pays, counted. Each case runs with the
// barrier's system calls allowed, and denied after the streams were biased
// (as a seccomp filter installed late would): membarrier, so that the page
// flush stands in where it is a barrier; and mprotect too, so that only a
// signal to the owner is left.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "biased_lock.h"
#include "stream_table.h"
#include "support/owner_pause.h"
#include "support/temp_dir.h"
#include "test_seams.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using testing::becomes_true_within;
using testing::OwnerPause;

// How long a revoker is given to go on while the owner is held inside: far
// more than a revocation takes when it may proceed.
constexpr int kRevokerChanceMs = 100;

std::uint64_t barriers() { return seam::g_barriers.load(); }

// Where taking a permission from a page makes a barrier (os_barrier_posix.cpp).
#if defined(__x86_64__) || defined(__i386__)
constexpr bool kPageFlushIsBarrier = true;
#else
constexpr bool kPageFlushIsBarrier = false;
#endif

struct Denials {
  const char* name;
  std::uint32_t calls;  // seam::Denial bits
};

constexpr std::uint32_t kMembarrier = static_cast<std::uint32_t>(seam::Denial::membarrier);
constexpr std::uint32_t kMprotect = static_cast<std::uint32_t>(seam::Denial::mprotect);

void PrintTo(const Denials& denials, std::ostream* out) { *out << denials.name; }

class BiasedLockSeams : public ::testing::TestWithParam<Denials> {
 protected:
  struct Counts {
    std::uint64_t revocations, process, answered, ended;
  };
  static Counts counts() {
    return {barriers(), seam::g_process_barriers.load(), seam::g_answered_signals.load(),
            seam::g_ended_owners.load()};
  }

  void SetUp() override {
    if (!os::process_barrier_ready()) GTEST_SKIP() << "streams are never biased in this build";
#ifdef _WIN32
    if (GetParam().calls != 0) GTEST_SKIP() << "nothing denies the barrier on Windows";
#endif
    before_ = counts();
    // Denied from now on; the barrier finds out at its first use, after the
    // test's streams were claimed.
    seam::g_denied.store(GetParam().calls);
  }

  // Every revocation got one barrier, of the kind that the denials leave.
  void TearDown() override {
    OwnerPause::disarm();
    const Counts after = counts();
    const std::uint64_t revocations = after.revocations - before_.revocations;
    const std::uint64_t process = after.process - before_.process;
    const std::uint64_t by_signal = after.answered - before_.answered + after.ended - before_.ended;
    EXPECT_EQ(process + by_signal, revocations) << "a revocation went on without a barrier";
    const bool page_flush_left = (GetParam().calls & kMprotect) == 0 && kPageFlushIsBarrier;
    if ((GetParam().calls & kMembarrier) != 0 && !page_flush_left) {
      EXPECT_EQ(process, 0u) << "a barrier counted as made though its system calls were denied";
    } else {
      EXPECT_EQ(by_signal, 0u) << "a signal went out though a process barrier could be had";
    }
    seam::restart_process_barrier();
  }

 private:
  Counts before_{};
};

// The owner stored "inside" and has not yet loaded the gate: a revoker must
// wait, and the owner, once it loads the gate, must back off. An owner that
// loaded the gate before it stored "inside" would let the revoker through
// and then enter all the same.
TEST_P(BiasedLockSeams, ARevokerWaitsForAnOwnerBetweenInsideAndTheGate) {
  constexpr std::uint8_t kMode = 2;
  BiasedLock lock;
  lock.lock();
  lock.set_mode(kMode);
  lock.unlock();
  std::atomic<bool> revoked{false};
  std::atomic<bool> may_unlock{false};
  bool entered = false;
  std::thread owner([&] {
    lock.lock_to_transfer();  // claims
    lock.unlock();
    OwnerPause::arm(seam::Point::owner_inside);
    entered = lock.enter_owned(kMode);
    if (entered) lock.leave_owned();
  });
  OwnerPause::wait_until_reached();
  std::thread revoker([&] {
    lock.lock_to_transfer();
    revoked = true;
    while (!may_unlock) std::this_thread::yield();
    lock.unlock();
  });
  EXPECT_FALSE(becomes_true_within(revoked, kRevokerChanceMs))
      << "the revoker went on while the owner was inside";
  OwnerPause::release();
  owner.join();
  EXPECT_FALSE(entered) << "the owner entered its plain path after another thread had asked";
  may_unlock = true;
  revoker.join();
  EXPECT_TRUE(revoked);
}

// The owner has copied its value into the buffer and not yet left: another
// thread's write must wait for it, and land after it.
TEST_P(BiasedLockSeams, AWriterWaitsForAnOwnerBetweenItsCopyAndItsLeave) {
  testing::TempDir dir;
  const std::string name = dir.file("values.bin");
  Handle out = OpenWrite(name.c_str());
  ASSERT_NE(out, nullptr);
  std::thread owner([&] {
    ASSERT_EQ(WriteByte(out, 1), kOk);  // claims
    OwnerPause::arm(seam::Point::owner_copied);
    ASSERT_EQ(WriteByte(out, 2), kOk);  // the plain path, held after its copy
  });
  OwnerPause::wait_until_reached();
  std::atomic<bool> written{false};
  std::thread other([&] {
    EXPECT_EQ(WriteByte(out, 3), kOk);
    written = true;
  });
  EXPECT_FALSE(becomes_true_within(written, kRevokerChanceMs))
      << "another thread wrote while the owner was inside";
  OwnerPause::release();
  owner.join();
  other.join();
  ASSERT_EQ(Close(out), 0);
  EXPECT_EQ(testing::read_bytes(name), (testing::Bytes{1, 2, 3}));
}

// A revocation is paid for once: later hand-overs between the former owner
// and other threads all take the lock and cost no barrier.
TEST_P(BiasedLockSeams, ARevokedStreamCostsNoFurtherBarrier) {
  testing::TempDir dir;
  Handle out = OpenWrite(dir.file("values.bin").c_str());
  ASSERT_NE(out, nullptr);
  const std::uint64_t before = barriers();
  std::thread([&] {
    for (int i = 0; i < 10; ++i) ASSERT_EQ(WriteByte(out, static_cast<std::int8_t>(i)), kOk);  // claims, then owns
  }).join();
  EXPECT_EQ(barriers(), before) << "claiming a stream costs no barrier";
  for (int round = 0; round < 10; ++round) {
    ASSERT_EQ(WriteByte(out, static_cast<std::int8_t>(round)), kOk);  // the first revokes the ended owner's bias
    std::thread([&] { ASSERT_EQ(WriteByte(out, static_cast<std::int8_t>(round)), kOk); }).join();
  }
  EXPECT_EQ(barriers(), before + 1) << "only the first hand-over revokes";
  ASSERT_EQ(Close(out), 0);
}

// A call through a handle after its Close (legal, refused) must not leave
// its mark on the free record: the next open of the record starts unbiased,
// and its first user owns it without any barrier.
TEST_P(BiasedLockSeams, AStrayCallAfterCloseLeavesTheNextOpenUnbiased) {
  testing::TempDir dir;
  const std::string name = dir.file("values.bin");
  Handle first = OpenWrite(name.c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(WriteByte(first, 1), kOk);
  ASSERT_EQ(WriteByte(first, 2), kOk);
  ASSERT_EQ(Close(first), 0);
  std::thread([&] {
    EXPECT_EQ(WriteByte(first, 3), kNoStream);
    EXPECT_EQ(ReadByte(first), kNoStream);
    EXPECT_EQ(Close(first), -1);
  }).join();

  const std::uint64_t before = barriers();
  Handle second = OpenWrite(name.c_str());
  ASSERT_EQ(second, first) << "the lowest free record is reused";
  bool owned = false;
  std::thread([&] {
    ASSERT_EQ(WriteByte(second, 4), kOk);  // claims
    BiasedLock& lock = stream_at(second)->lock;
    owned = lock.enter_owned(fast_mode(Direction::write));
    if (owned) lock.leave_owned();
  }).join();
  EXPECT_TRUE(owned) << "the new stream's first user does not own it";
  EXPECT_EQ(barriers(), before) << "the new life paid a barrier before anyone shared it";
  ASSERT_EQ(Close(second), 0);
  EXPECT_EQ(testing::read_bytes(name), (testing::Bytes{4}));
}

INSTANTIATE_TEST_SUITE_P(, BiasedLockSeams,
                         ::testing::Values(Denials{"BarrierAllowed", 0},
                                           Denials{"MembarrierDenied", kMembarrier},
                                           Denials{"MembarrierAndMprotectDenied", kMembarrier | kMprotect}),
                         [](const ::testing::TestParamInfo<Denials>& info) { return info.param.name; });

}  // namespace
}  // namespace zorveka
