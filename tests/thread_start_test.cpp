// Transfers in a process that starts single-threaded and then starts a
// thread: while alone, transfers skip the stream lock; from the moment a
// thread exists, they take it. This test runs in a program of its own, so
// the process really starts with a single thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os_file.h"
#include "stream_table.h"
#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using testing::read_bytes;
using testing::TempDir;

TEST(ThreadStart, TransfersSkipTheLockWhileAloneAndTakeItOnceAThreadExists) {
  if (!os::single_threaded()) GTEST_SKIP() << "the process started with more than one thread";
  TempDir dir;
  const std::string name = dir.file("values.bin");
  Handle out = OpenWrite(name.c_str());
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(WriteInt32(out, 1), kOk);  // allocates the buffer

  // Alone: a transfer completes even while the lock is held, so it took none.
  StreamLock& lock = stream_at(out)->lock;
  lock.lock();
  EXPECT_EQ(WriteInt32(out, 2), kOk);
  lock.unlock();

  // A thread now exists: the same transfer waits for the lock.
  std::atomic<bool> done{false};
  lock.lock();
  std::thread writer([&] {
    EXPECT_EQ(WriteInt32(out, 3), kOk);
    done = true;
  });
  EXPECT_FALSE(os::single_threaded());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "a transfer ran while another thread held the stream's lock";
  lock.unlock();
  writer.join();
  EXPECT_TRUE(done);

  // Both threads write at once; every value stays whole and in the file.
  constexpr int kValues = 50000;
  std::thread second([&] {
    for (int i = 0; i < kValues; ++i) ASSERT_EQ(WriteInt32(out, 0x22222222), kOk);
  });
  for (int i = 0; i < kValues; ++i) ASSERT_EQ(WriteInt32(out, 0x11111111), kOk);
  second.join();
  ASSERT_EQ(Close(out), 0);

  const auto bytes = read_bytes(name);
  ASSERT_EQ(bytes.size(), (3 + 2 * std::size_t{kValues}) * 4);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[4], 2);
  EXPECT_EQ(bytes[8], 3);
  int counts[256] = {};
  for (std::size_t i = 12; i < bytes.size(); i += 4) {
    ASSERT_TRUE(bytes[i] == bytes[i + 1] && bytes[i] == bytes[i + 2] && bytes[i] == bytes[i + 3])
        << "value " << i / 4 << " is torn";
    ++counts[bytes[i]];
  }
  EXPECT_EQ(counts[0x11], kValues);
  EXPECT_EQ(counts[0x22], kValues);
}

}  // namespace
}  // namespace zorveka
