// Several threads asleep in the kernel on one stream's lock at once, each
// woken in turn: the lock must keep its "waiters may sleep" mark while any
// sleeper is left, or the last ones sleep for ever. Made with a FIFO that
// stays quiet, so the first reader holds the lock in a blocking read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/bounded_wait.h"
#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

TEST(StreamLockSleepers, ThreeReadersOnAQuietFifoAreReleasedOneByOne) {
  testing::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening the reading end blocks until a writer exists; O_RDWR is one.
  const int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  Handle in = OpenRead(fifo.c_str());
  ASSERT_NE(in, nullptr);

  constexpr int kReaders = 3;
  testing::Completions done;
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      EXPECT_EQ(ReadInt32(in), kOk);
      done.add();
    });
  }
  // One reader holds the lock, blocked in the OS read; the others spin a
  // little and go to sleep on the lock. Not a timed check: the test holds
  // whichever way they are found, it is only sharper with all of them asleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(done.count(), 0) << "a read finished with nothing in the FIFO";

  for (int released = 1; released <= kReaders; ++released) {
    const unsigned char value[4] = {static_cast<unsigned char>(released), 0, 0, 0};
    ASSERT_EQ(write(writer, value, sizeof value), 4);
    done.wait_for(released, "a reader asleep on the stream's lock");
    // The next reader takes the lock and blocks in the read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (auto& t : readers) t.join();
  close(writer);
  EXPECT_EQ(Close(in), 0);
}

}  // namespace
}  // namespace zorveka
