// Many threads on the table, the slots and the streams at once. These run in
// every build; under ThreadSanitizer they also prove the absence of races.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/float_bits.h"
#include "support/rendezvous.h"
#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using testing::Bytes;
using testing::TempDir;

constexpr int kThreads = 8;
constexpr std::size_t kUsableEntries = 509;

// Values that carry their own check: the high half is the complement of the
// low half, so a torn or invented value shows.
std::uint32_t checked_value(std::uint32_t i) { return (~i & 0xFFFFu) << 16 | (i & 0xFFFFu); }
bool is_checked_value(std::uint32_t v) { return (v >> 16) == (~v & 0xFFFFu); }
// A checked value as GetFloatVal may return it (quieted, if a signalling NaN).
bool is_returned_checked_float(std::uint32_t v) {
  const std::uint32_t unquieted = v & ~0x00400000u;
  return is_checked_value(v) ||
         (is_checked_value(unquieted) && testing::as_returned_float_bits(unquieted) == v);
}

Bytes checked_file(std::uint32_t count) {
  Bytes bytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t v = checked_value(i);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  return bytes;
}

void join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads) t.join();
}

TEST(ConcurrencyStress, ThreadsFillTheWholeTableAndFreeItAgain) {
  TempDir dir;
  const std::string name = dir.file("empty.bin");
  testing::write_bytes(name, {});
  std::vector<std::vector<Handle>> held(kThreads);
  std::atomic<std::size_t> refused_while_full{0};
  testing::Rendezvous sync(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Nobody closes before the barrier, so once an open is refused the
        // table stays full: together the threads hold every entry.
        for (Handle h; (h = OpenRead(name.c_str())) != nullptr;) held[t].push_back(h);
        refused_while_full.fetch_add(1);
        sync.arrive_and_wait();
        if (t == 0) {
          std::set<Handle> distinct;
          for (const auto& list : held) distinct.insert(list.begin(), list.end());
          EXPECT_EQ(distinct.size(), kUsableEntries) << "round " << round;
        }
        sync.arrive_and_wait();
        for (Handle h : held[t]) EXPECT_EQ(Close(h), 0);
        held[t].clear();
        sync.arrive_and_wait();
      }
    });
  }
  join_all(threads);
  EXPECT_EQ(refused_while_full.load(), std::size_t{kThreads} * 20);
}

TEST(ConcurrencyStress, GettersSeeOnlyValuesThatWereRead) {
  TempDir dir;
  const std::string ints = dir.file("ints.bin");
  const std::string floats = dir.file("floats.bin");
  testing::write_bytes(ints, checked_file(20000));
  testing::write_bytes(floats, checked_file(20000));
  // Give both slots a checked value before the getters start looking.
  Handle prime_int = OpenRead(ints.c_str());
  Handle prime_float = OpenRead(floats.c_str());
  ASSERT_EQ(ReadInt32(prime_int), kOk);
  ASSERT_EQ(ReadFloat(prime_float), kOk);
  Close(prime_int);
  Close(prime_float);

  std::atomic<bool> reading{true};
  std::atomic<int> bad_ints{0}, bad_floats{0};
  std::vector<std::thread> getters;
  for (int t = 0; t < 2; ++t) {
    getters.emplace_back([&] {
      while (reading.load()) {
        if (!is_checked_value(static_cast<std::uint32_t>(GetIntVal()))) bad_ints.fetch_add(1);
        if (!is_returned_checked_float(std::bit_cast<std::uint32_t>(GetFloatVal()))) bad_floats.fetch_add(1);
      }
    });
  }
  // Readers with their own handles, and readers sharing one.
  Handle shared = OpenRead(ints.c_str());
  std::atomic<int> shared_taken{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&, t] {
      if (t < 2) {
        while (ReadInt32(shared) == kOk) shared_taken.fetch_add(1);
        return;
      }
      Handle own = OpenRead((t % 2 == 0 ? ints : floats).c_str());
      int taken = 0;
      while ((t % 2 == 0 ? ReadInt32(own) : ReadFloat(own)) == kOk) ++taken;
      EXPECT_EQ(taken, 20000);
      EXPECT_EQ(Close(own), 0);
    });
  }
  join_all(readers);
  reading.store(false);
  join_all(getters);
  EXPECT_EQ(shared_taken.load(), 20000) << "the shared handle gave each value to one reader";
  EXPECT_EQ(Close(shared), 0);
  EXPECT_EQ(bad_ints.load(), 0);
  EXPECT_EQ(bad_floats.load(), 0);
}

TEST(ConcurrencyStress, CloseOnOneHandleLeavesTransfersOnOthersIntact) {
  TempDir dir;
  const std::string source = dir.file("source.bin");
  testing::write_bytes(source, checked_file(50000));
  Handle reader = OpenRead(source.c_str());
  Handle writer = OpenWrite(dir.file("written.bin").c_str());
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);

  std::atomic<bool> running{true};
  std::thread churn([&] {
    // Opens, uses and closes other handles for as long as the transfers run.
    int round = 0;
    while (running.load()) {
      const std::string name = dir.file("churn" + std::to_string(round++ % 4) + ".bin");
      Handle h = OpenWrite(name.c_str());
      ASSERT_NE(h, nullptr);
      for (int i = 0; i < 100; ++i) ASSERT_EQ(WriteInt32(h, i), kOk);
      ASSERT_EQ(Close(h), 0);
    }
  });
  std::thread copier([&] {
    std::uint32_t i = 0;
    for (; ReadInt32(reader) == kOk; ++i) {
      // The slot is shared with no other reader here, so it holds this read's value.
      ASSERT_EQ(static_cast<std::uint32_t>(GetIntVal()), checked_value(i));
      ASSERT_EQ(WriteInt32(writer, GetIntVal()), kOk);
    }
    EXPECT_EQ(i, 50000u);
  });
  copier.join();
  running.store(false);
  churn.join();
  EXPECT_EQ(Close(reader), 0);
  EXPECT_EQ(Close(writer), 0);
  EXPECT_EQ(testing::read_bytes(dir.file("written.bin")), checked_file(50000));
}

TEST(ConcurrencyStress, WritesRacingCloseOnTheirHandleAreOnDiskOrRefused) {
  TempDir dir;
  for (int round = 0; round < 20; ++round) {
    const std::string name = dir.file("raced.bin");
    Handle out = OpenWrite(name.c_str());
    ASSERT_NE(out, nullptr);
    std::atomic<std::uint32_t> accepted{0};
    std::atomic<bool> started{false};
    std::thread writer([&] {
      // Every write accepted with 0 must reach the file; once Close has run,
      // the handle has no stream and writes get -1, never -9.
      for (std::uint32_t i = 0;; ++i) {
        const Status status = WriteInt32(out, static_cast<std::int32_t>(checked_value(i)));
        started.store(true);
        if (status != kOk) {
          EXPECT_EQ(status, kNoStream);
          return;
        }
        accepted.store(i + 1);
      }
    });
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(100 * round));
    EXPECT_EQ(Close(out), 0);
    writer.join();
    EXPECT_EQ(testing::read_bytes(name), checked_file(accepted.load())) << "round " << round;
  }
}

}  // namespace
}  // namespace zorveka
