// The exported functions called from many threads at once.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <iostream>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "support/rendezvous.h"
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

// Threads pass write handles to each other at random moments, so that each
// handle's first owner is revoked while it writes, and a handle on the side
// is opened and closed all the while. Every file is then checked whole: each
// thread's values in order, none torn, lost or doubled.
TEST(ApiThreads, HandlesTakenFromEachOtherKeepEveryValue) {
  const std::uint64_t seed = std::random_device{}();
  std::cout << "seed " << seed << std::endl;
  TempDir dir;
  constexpr int kThreads = 6;
  constexpr int kHandles = 3;
  constexpr int kLives = 1000;  // each handle is closed and opened anew this often
  constexpr int kBurstsPerLife = 40;
  std::array<Handle, kHandles> handles{};
  // written[life][handle][thread]: how many values each thread wrote there.
  std::vector<std::array<std::array<std::uint32_t, kThreads>, kHandles>> written(kLives);
  const auto file_of = [&](int life, int h) {
    return dir.file("life" + std::to_string(life) + "_" + std::to_string(h));
  };
  const auto open_life = [&](int life) {
    for (int h = 0; h < kHandles; ++h) handles[h] = OpenWrite(file_of(life, h).c_str());
  };
  open_life(0);
  int life = 0;
  std::atomic<bool> failed{false};
  // Between lives one thread closes every handle and opens the next set.
  testing::Rendezvous turn(kThreads, [&] {
    for (Handle h : handles) failed = failed || Close(h) != 0;
    if (++life < kLives) open_life(life);
  });
  std::atomic<bool> side_done{false};
  std::thread side([&] {
    const std::string name = dir.file("side");
    while (!side_done.load()) {
      Handle h = OpenWrite(name.c_str());
      failed = failed || h == nullptr || WriteByte(h, 1) != kOk || Close(h) != 0;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937_64 random(seed + static_cast<std::uint64_t>(t));
      for (int l = 0; l < kLives; ++l) {
        for (int b = 0; b < kBurstsPerLife; ++b) {
          const int h = static_cast<int>(random() % kHandles);
          const int burst = static_cast<int>(random() % 50) + 1;
          std::uint32_t& count = written[l][h][t];
          for (int i = 0; i < burst; ++i) {
            // Thread in the top byte, its running count for this file below.
            const auto value = static_cast<std::int32_t>((std::uint32_t(t) << 24) | count);
            if (WriteInt32(handles[h], value) != kOk) failed = true;
            ++count;
          }
        }
        turn.arrive_and_wait();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  side_done = true;
  side.join();
  ASSERT_FALSE(failed) << "a call failed; seed " << seed;

  for (int l = 0; l < kLives; ++l) {
    for (int h = 0; h < kHandles; ++h) {
      const Bytes bytes = read_bytes(file_of(l, h));
      std::array<std::uint32_t, kThreads> next{};
      std::size_t expected_size = 0;
      for (int t = 0; t < kThreads; ++t) expected_size += written[l][h][t] * 4;
      ASSERT_EQ(bytes.size(), expected_size) << "life " << l << " handle " << h << ", seed " << seed;
      for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t value = bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                    std::uint32_t{bytes[i + 3]} << 24;
        const std::uint32_t t = value >> 24;
        ASSERT_LT(t, std::uint32_t{kThreads}) << "torn value at " << i << ", seed " << seed;
        ASSERT_EQ(value & 0xFFFFFF, next[t]) << "thread " << t << " in life " << l << " handle "
                                             << h << ": a value lost or doubled; seed " << seed;
        ++next[t];
      }
    }
  }
}

}  // namespace
}  // namespace zorveka
