// A fork while another thread is in the middle of a write to the OS: the
// child's copy of that stream is abandoned (marked failed, its buffer
// emptied), so that nothing the child does with it writes the parent's
// bytes a second time.
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "os_file.h"
#include "support/file_test.h"
#include "support/paused_write.h"
#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using testing::Bytes;
using testing::read_bytes;

class AbandonTest : public testing::FileTest {};

// The parent's writer is inside the write of a full buffer when the process
// forks; the child closes the handle it inherited. The file (whose offset
// parent and child share) holds every value once.
TEST_F(AbandonTest, AChildClosingAStreamThatWasBeingWrittenAtTheForkWritesNothing) {
  const std::string file = name("shared.bin");
  Handle out = OpenWrite(file.c_str());
  ASSERT_NE(out, nullptr);
  for (std::int32_t i = 0; i < 1024; ++i) ASSERT_EQ(WriteInt32(out, i), kOk);  // the buffer is full
  testing::PausedWrite paused;
  paused.arm();
  std::thread writer([&] { WriteInt32(out, 1024); });
  paused.wait_until_held();

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    os::g_fault_hook.store(nullptr);
    Close(out);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  paused.release();
  writer.join();
  ASSERT_EQ(Close(out), 0);

  Bytes expected;
  for (std::uint32_t i = 0; i <= 1024; ++i) {
    for (int b = 0; b < 4; ++b) expected.push_back(static_cast<std::uint8_t>(i >> (8 * b)));
  }
  EXPECT_EQ(read_bytes(file), expected) << "the child wrote the parent's pending bytes";
}

}  // namespace
}  // namespace zorveka
