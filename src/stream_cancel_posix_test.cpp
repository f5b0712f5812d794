// A write cancelled after the OS took only part of a buffer: the bytes that
// went stay gone from the buffer, the rest stay pending, and the value whose
// write was cut off never reaches the file. Made with a one-page FIFO, which
// a short write (injected) fills, so that the write's next wait blocks, and
// a real pthread_cancel. (The lifecycle host cancels whole-buffer writes,
// reads and opens; only an injected fault can make a FIFO write short.)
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

constexpr int kBufferValues = 4096 / 4;

std::atomic<int> g_writes_seen{0};

// Halves the first OS write; leaves every later one whole.
os::Fault first_write_short(os::Call call) noexcept {
  if (call != os::Call::write) return os::Fault::none;
  return g_writes_seen.fetch_add(1) == 0 ? os::Fault::partial : os::Fault::none;
}

// A thread function of C's kind: cancellation unwinds through it, so it has
// nothing to destroy.
void* write_one_value(void* handle) {
  WriteInt32(static_cast<Handle>(handle), kBufferValues);
  return nullptr;
}

int pipe_bytes(int fd) {
  int bytes = 0;
  return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

// Reads what the FIFO holds now, as int32 values.
std::vector<std::int32_t> take_values(int fd) {
  std::vector<std::int32_t> values(static_cast<std::size_t>(pipe_bytes(fd)) / 4);
  const auto size = static_cast<ssize_t>(values.size() * 4);
  return read(fd, values.data(), values.size() * 4) == size ? values : std::vector<std::int32_t>{};
}

std::vector<std::int32_t> counting(std::int32_t first, std::int32_t count) {
  std::vector<std::int32_t> values;
  for (std::int32_t i = 0; i < count; ++i) values.push_back(first + i);
  return values;
}

TEST(StreamCancel, WriteCancelledAfterAShortWriteKeepsTheRestAndDropsTheValueUnderWay) {
  testing::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);  // one page: a short write fills it
  Handle out = OpenWrite(fifo.c_str());
  ASSERT_NE(out, nullptr);
  for (std::int32_t i = 0; i < kBufferValues; ++i) ASSERT_EQ(WriteInt32(out, i), kOk);

  // The next value finds the buffer full: half of it goes, and the write
  // waits for room for the other half.
  g_writes_seen = 0;
  os::g_fault_hook.store(first_write_short);
  pthread_t writer;
  ASSERT_EQ(pthread_create(&writer, nullptr, write_one_value, out), 0);
  const auto give_up = std::chrono::steady_clock::now() + testing::kHangBound;
  while (pipe_bytes(reader) < 2048) {
    if (std::chrono::steady_clock::now() > give_up) testing::fail_as_hung("the short write");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // waiting in the OS by now
  ASSERT_EQ(pthread_cancel(writer), 0);
  timespec bound{};
  clock_gettime(CLOCK_REALTIME, &bound);
  bound.tv_sec += testing::kHangBound.count();
  void* result = nullptr;
  if (pthread_timedjoin_np(writer, &result, &bound) != 0) testing::fail_as_hung("the cancelled writer");
  os::g_fault_hook.store(nullptr);
  EXPECT_EQ(result, PTHREAD_CANCELED);

  EXPECT_EQ(take_values(reader), counting(0, kBufferValues / 2));
  // The other half stayed pending; the value under way was never accepted.
  EXPECT_EQ(WriteInt32(out, -1), kOk);
  EXPECT_EQ(Close(out), 0);
  std::vector<std::int32_t> rest = counting(kBufferValues / 2, kBufferValues / 2);
  rest.push_back(-1);
  EXPECT_EQ(take_values(reader), rest);
  close(reader);
}

}  // namespace
}  // namespace zorveka
