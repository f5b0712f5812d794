// A write cancelled after the OS took only part of a buffer: the bytes that
// went stay gone from the buffer, the rest stay pending, and the value whose
// write was cut off reaches the file whole or not at all. Made with a
// one-page FIFO, which any byte fills, so that the write waits after each
// short write (injected) until the test drains it, and a real
// pthread_cancel. (The lifecycle host cancels whole-buffer writes, reads and
// opens; only an injected fault makes a FIFO write short.)
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "os_file.h"
#include "support/bounded_wait.h"
#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

std::atomic<bool> g_short_writes{false};

// Halves every OS write while g_short_writes is set.
os::Fault halve_writes(os::Call call) noexcept {
  return call == os::Call::write && g_short_writes ? os::Fault::partial : os::Fault::none;
}

constexpr std::int32_t kValueUnderWay = 0x44332211;

// A thread function of C's kind: cancellation unwinds through it, so it has
// nothing to destroy.
void* write_value_under_way(void* handle) {
  WriteInt32(static_cast<Handle>(handle), kValueUnderWay);
  return nullptr;
}

int pipe_bytes(int fd) {
  int bytes = 0;
  return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// Appends what the FIFO holds now to bytes.
void take_bytes(int fd, std::vector<unsigned char>& bytes) {
  unsigned char chunk[8192];
  const ssize_t got = read(fd, chunk, sizeof chunk);
  if (got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
}

void append_le(std::vector<unsigned char>& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The buffer holds `pending` bytes of 16-bit values when the 4-byte value
// under way arrives: its head (4096 - pending bytes) fills the buffer, which
// goes to the OS in halves (2048, 1024, ... bytes); the reader takes what
// comes until `went` bytes have, and the write then waits on the full
// one-page FIFO and is cancelled. The value under way reaches the file
// whole if some of it went (went > pending), and not at all otherwise.
struct ShortWriteCase {
  const char* what;
  std::size_t pending;
  std::size_t went;
};

constexpr ShortWriteCase kShortWriteCases[] = {
    {"buffer full, half of it went", 4096, 2048},
    {"buffer full, all but one byte went", 4096, 4095},
    {"value cut by the buffer's end, half went", 4094, 2048},
    {"value cut by the buffer's end, part of its head went", 4094, 4095},
};

TEST(StreamCancel, WriteCancelledAfterShortWritesKeepsTheRestAndTheValueWholeOrNotAtAll) {
  for (const ShortWriteCase& c : kShortWriteCases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);  // one page: any byte in it fills it
    Handle out = OpenWrite(fifo.c_str());
    ASSERT_NE(out, nullptr);
    std::vector<unsigned char> expected;
    for (std::size_t i = 0; i < c.pending / 2; ++i) {
      ASSERT_EQ(WriteInt16(out, static_cast<std::int16_t>(i)), kOk);
      append_le(expected, static_cast<std::uint32_t>(i), 2);
    }
    if (c.went > c.pending) append_le(expected, kValueUnderWay, 4);

    g_short_writes = true;
    os::g_fault_hook.store(halve_writes);
    pthread_t writer;
    ASSERT_EQ(pthread_create(&writer, nullptr, write_value_under_way, out), 0);
    std::vector<unsigned char> got;
    const auto give_up = std::chrono::steady_clock::now() + testing::kHangBound;
    for (;;) {
      const int in_pipe = pipe_bytes(reader);
      if (got.size() + static_cast<std::size_t>(in_pipe) >= c.went) break;
      if (in_pipe > 0) take_bytes(reader, got);  // room for the next half
      if (std::chrono::steady_clock::now() > give_up) testing::fail_as_hung("the short writes");
    }
    ASSERT_EQ(got.size() + static_cast<std::size_t>(pipe_bytes(reader)), c.went);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // waiting in the OS by now
    ASSERT_EQ(pthread_cancel(writer), 0);
    timespec bound{};
    clock_gettime(CLOCK_REALTIME, &bound);
    bound.tv_sec += testing::kHangBound.count();
    void* result = nullptr;
    if (pthread_timedjoin_np(writer, &result, &bound) != 0) testing::fail_as_hung("the cancelled writer");
    os::g_fault_hook.store(nullptr);
    g_short_writes = false;
    EXPECT_EQ(result, PTHREAD_CANCELED);

    // The handle goes on: one more value, then Close writes what is pending.
    EXPECT_EQ(WriteInt16(out, -1), kOk);
    append_le(expected, 0xFFFF, 2);
    take_bytes(reader, got);
    EXPECT_EQ(Close(out), 0);
    take_bytes(reader, got);
    EXPECT_EQ(got, expected);
    close(reader);
  }
}

}  // namespace
}  // namespace zorveka
