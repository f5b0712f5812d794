// The library through the hard moments of a host process's life, each run
// in a host of its own (lifecycle_host_posix.c), which an alarm ends if it
// hangs: exit and dlclose with threads blocked inside the library or
// writing, threads cancelled in the OS, and forks with and without threads
// at work.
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
// dlclose leaves a library that has opened a pipe loaded, so the blocked
// reader returns safely when its value arrives, and dlopen gets the same
// library back, which works.
TEST(Lifecycle, UnloadEndsWhileThreadsAreBlockedInsideAndWritesTheOtherStreams) {
  for (const char* scenario : {"blocked-exit", "blocked-dlclose"}) {
    TempDir dir;
    ASSERT_EQ(run_lifecycle_host(scenario, dir), 0) << scenario;
    EXPECT_EQ(read_bytes(dir.file("before.bin")), int32_images({1, 2, 3})) << scenario;
    EXPECT_EQ(read_bytes(dir.file("after.bin")), int32_images({4, 5, 6})) << scenario;
  }
}

// The scenarios time and check themselves: with 20 streams blocked in the
// OS the unload step ends within a second (its patience is shared, not per
// stream) and writes the eleven free streams; sixteen threads writing to
// regular files in loops at exit are waited for, and each file holds every
// accepted value, none twice, and ends with a whole value.
TEST(Lifecycle, UnloadSpendsPatienceOnlyOnStreamsBlockedInTheOs) {
  for (const char* scenario : {"many-blocked-exit", "many-blocked-dlclose", "exit-while-writing"}) {
    TempDir dir;
    EXPECT_EQ(run_lifecycle_host(scenario, dir), 0) << scenario;
  }
}

// A thread cancelled while it waits in a read, a write or an open is
// cancelled there within a second, and the stream (or entry) it leaves is
// whole: the read's taken bytes are read again, the writer's accepted values
// reach the reader exactly once, the opening entry is free and no
// descriptor is left open. Threads cancelled while they read and write a
// regular file are cancelled only after their calls have returned, and
// cancellations that land in opens and closes of every kind of file leave
// nothing behind. A FIFO's open still waits for the other end.
TEST(Lifecycle, CancelledThreadsAreCancelledInTheOsAndLeaveStreamsWhole) {
  for (const char* scenario : {"cancel-read", "cancel-write", "cancel-open", "cancel-held-off",
                               "cancel-opens", "fifo-opens-wait"}) {
    TempDir dir;
    EXPECT_EQ(run_lifecycle_host(scenario, dir), 0) << scenario;
  }
}

// exit() from a signal handler that interrupted the allocator, inside the
// library's allocation of a buffer (the host's error): the unload step
// frees nothing, so it never waits for the allocator's lock, and it gives
// up on the stream the interrupted thread holds at its bound; the process
// ends within it, the other stream written.
TEST(Lifecycle, ExitFromASignalHandlerInTheAllocatorEndsWithinTheBound) {
#ifdef ZORVEKA_EXIT_IN_SIGNAL_HOST
  TempDir dir;
  std::vector<std::string> command;
  std::istringstream launcher(ZORVEKA_EXIT_HOST_LAUNCHER);
  for (std::string word; launcher >> word;) command.push_back(word);
  command.insert(command.end(), {ZORVEKA_EXIT_IN_SIGNAL_HOST, dir.path().string()});
  EXPECT_EQ(testing::run_program(command), 0);
#else
  GTEST_SKIP() << "a sanitizer's allocator cannot be replaced by the host's";
#endif
}

// The scenarios check their files themselves: a value written twice, or
// lost, fails them.
TEST(Lifecycle, ForkedChildrenNeverWriteTheParentsBytesAndCanUseTheLibrary) {
  for (const char* scenario :
       {"fork-child-exits", "fork-parent-exits", "fork-from-threads", "fork-during-close"}) {
    TempDir dir;
    EXPECT_EQ(run_lifecycle_host(scenario, dir), 0) << scenario;
  }
}

}  // namespace
}  // namespace zorveka
