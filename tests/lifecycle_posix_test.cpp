// The library through the hard moments of a host process's life, each run
// in a host of its own (lifecycle_host_posix.c), which an alarm ends if it
// hangs: exit and dlclose with threads blocked inside the library,
// cancelled threads, and forks with and without threads at work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/host.h"
#include "support/temp_dir.h"

namespace zorveka {
namespace {

using testing::Bytes;
using testing::read_bytes;
using testing::TempDir;

int run_lifecycle_host(const char* scenario, const TempDir& dir) {
  // A ThreadSanitizer runtime sleeps a second at every process exit unless
  // told otherwise, and these hosts' children exit often.
  setenv("TSAN_OPTIONS", "atexit_sleep_ms=0", 0);
  std::vector<std::string> command;
  std::istringstream launcher(ZORVEKA_EXIT_HOST_LAUNCHER);
  for (std::string word; launcher >> word;) command.push_back(word);
  command.insert(command.end(),
                 {ZORVEKA_LIFECYCLE_HOST, scenario, dir.path().string(), ZORVEKA_LIBRARY_PATH});
  return testing::run_program(command);
}

Bytes int32_images(std::initializer_list<std::uint8_t> values) {
  Bytes bytes;
  for (std::uint8_t value : values) bytes.insert(bytes.end(), {value, 0, 0, 0});
  return bytes;
}

// Streams that threads hold blocked in the OS (a read of a quiet FIFO, a
// write into a full one) are left alone; every other stream is written out.
TEST(Lifecycle, UnloadEndsWhileThreadsAreBlockedInsideAndWritesTheOtherStreams) {
  for (const char* scenario : {"blocked-exit", "blocked-dlclose"}) {
    TempDir dir;
    ASSERT_EQ(run_lifecycle_host(scenario, dir), 0) << scenario;
    EXPECT_EQ(read_bytes(dir.file("before.bin")), int32_images({1, 2, 3})) << scenario;
    EXPECT_EQ(read_bytes(dir.file("after.bin")), int32_images({4, 5, 6})) << scenario;
  }
}

TEST(Lifecycle, CancelledThreadsLeaveEveryLockAndEntryUsable) {
  TempDir dir;
  EXPECT_EQ(run_lifecycle_host("cancel", dir), 0);
}

// The scenarios check their files themselves: a value written twice, or
// lost, fails them.
TEST(Lifecycle, ForkedChildrenNeverWriteTheParentsBytesAndCanUseTheLibrary) {
  for (const char* scenario : {"fork-child-exits", "fork-parent-exits", "fork-from-threads"}) {
    TempDir dir;
    EXPECT_EQ(run_lifecycle_host(scenario, dir), 0) << scenario;
  }
}

}  // namespace
}  // namespace zorveka
