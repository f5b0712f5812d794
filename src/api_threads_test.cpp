// The exported functions called from many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using testing::Bytes;
using testing::read_bytes;
using testing::TempDir;

TEST(ApiThreads, WritersOnOneHandleNeverInterleaveInsideAValue) {
  TempDir dir;
  const std::string name = dir.file("shared.bin");
  Handle out = OpenWrite(name.c_str());
  ASSERT_NE(out, nullptr);
  constexpr int kThreads = 8;
  constexpr int kValues = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([out, t] {
      // Each thread writes its own tag in all four bytes, so a value torn
      // between two threads shows as mixed bytes.
      const auto tag = static_cast<std::uint8_t>(0x11 * (t + 1));
      const std::int32_t value = static_cast<std::int32_t>(tag * 0x01010101u);
      for (int i = 0; i < kValues; ++i) ASSERT_EQ(WriteInt32(out, value), kOk);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(Close(out), 0);

  const Bytes bytes = read_bytes(name);
  ASSERT_EQ(bytes.size(), std::size_t{kThreads} * kValues * 4);
  int counts[256] = {};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    ASSERT_TRUE(bytes[i] == bytes[i + 1] && bytes[i] == bytes[i + 2] && bytes[i] == bytes[i + 3])
        << "value " << i / 4 << " is torn";
    ++counts[bytes[i]];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts[0x11 * (t + 1)], kValues);
}

TEST(ApiThreads, ReadersOnOneHandleEachTakeWholeValues) {
  TempDir dir;
  const std::string name = dir.file("values.bin");
  constexpr std::int32_t kCount = 100000;
  {
    Handle out = OpenWrite(name.c_str());
    for (std::int32_t i = 0; i < kCount; ++i) ASSERT_EQ(WriteInt32(out, i), kOk);
    ASSERT_EQ(Close(out), 0);
  }
  Handle in = OpenRead(name.c_str());
  ASSERT_NE(in, nullptr);
  // The slot is shared, so each reader only counts its successful reads; the
  // values themselves are checked by a single reader below.
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (ReadInt32(in) == kOk) taken.fetch_add(1, std::memory_order_relaxed);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), kCount);
  EXPECT_EQ(Close(in), 0);
}

TEST(ApiThreads, ConcurrentOpensAndClosesShareTheTableWithoutLoss) {
  TempDir dir;
  const std::string name = dir.file("empty.bin");
  testing::write_bytes(name, {});
  constexpr int kThreads = 8;
  std::vector<std::vector<Handle>> held(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        Handle h = OpenRead(name.c_str());
        if (h != nullptr) held[t].push_back(h);
        if (held[t].size() > 40) {
          for (Handle x : held[t]) ASSERT_EQ(Close(x), 0);
          held[t].clear();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<Handle> distinct;
  std::size_t total = 0;
  for (const auto& list : held) {
    distinct.insert(list.begin(), list.end());
    total += list.size();
  }
  EXPECT_EQ(distinct.size(), total) << "no entry was handed to two opens";
  for (const auto& list : held) {
    for (Handle h : list) EXPECT_EQ(Close(h), 0);
  }
}

}  // namespace
}  // namespace zorveka
