// Thread cancellation around the library's waits in the OS.
//
// A write cancelled after the OS took only part of a buffer: the bytes that
// went stay gone from the buffer, the rest stay pending, and the value whose
// write was cut off reaches the file whole or not at all. Made with a
// one-page FIFO, which any byte fills, so that the write waits after each
// short write (injected) until the test drains it, and a real
// pthread_cancel. (The lifecycle host cancels whole-buffer writes, reads and
// opens; only an injected fault makes a FIFO write short.)
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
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
#include "stream_table.h"
#include "support/bounded_wait.h"
#include "unload.h"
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
    {"value cut by the buffer's end, all before it went", 4094, 4094},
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

    // The handle goes on: one more value, then Close writes what is pending,
    // while another thread drains the one-page FIFO (so that a stream left
    // with more to write than is pending fails the test instead of hanging
    // it).
    ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
    std::thread drainer([&] {
      unsigned char chunk[8192];
      ssize_t n;
      while ((n = read(reader, chunk, sizeof chunk)) > 0) got.insert(got.end(), chunk, chunk + n);
    });
    EXPECT_EQ(WriteInt16(out, -1), kOk);
    append_le(expected, 0xFFFF, 2);
    EXPECT_EQ(Close(out), 0);
    drainer.join();
    EXPECT_EQ(got, expected);
    close(reader);
  }
}


// Joins thread within ms milliseconds; false (thread still running) if not.
bool joined_within(pthread_t thread, int ms, void** result) {
  timespec bound{};
  clock_gettime(CLOCK_REALTIME, &bound);
  bound.tv_sec += ms / 1000;
  bound.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (bound.tv_nsec >= 1000000000L) {
    bound.tv_sec += 1;
    bound.tv_nsec -= 1000000000L;
  }
  return pthread_timedjoin_np(thread, result, &bound) == 0;
}

// How long a thread may take to be cancelled where it waits.
constexpr int kCancelBoundMs = 1000;

// A FIFO that stays quiet: the test holds both ends, so an open does not
// wait and a read waits until the test writes.
class QuietFifo {
 public:
  explicit QuietFifo(const testing::TempDir& dir) : name_(dir.file("quiet")) {
    if (mkfifo(name_.c_str(), 0600) == 0) held_ = open(name_.c_str(), O_RDWR);
  }
  ~QuietFifo() {
    if (held_ >= 0) close(held_);
  }
  QuietFifo(const QuietFifo&) = delete;
  QuietFifo& operator=(const QuietFifo&) = delete;
  const char* name() const { return name_.c_str(); }
  int end() const { return held_; }
  bool deliver(std::int32_t value) const {
    unsigned char image[4];
    for (int i = 0; i < 4; ++i) image[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> (8 * i));
    return write(held_, image, 4) == 4;
  }

 private:
  std::string name_;
  int held_ = -1;
};

// A read on its own thread, recording what it got once ReadInt32 returns,
// then acting on any cancellation request at pthread_testcancel.
struct Reading {
  Handle in;
  bool disable_cancellation;
  std::atomic<int> status{-100};  // -100: ReadInt32 never returned
  std::atomic<std::int32_t> value{0};
};

void* read_then_test_cancel(void* argument);

// Opens a quiet FIFO and starts a read of it on a thread of its own, which
// waits in the OS by the time this returns.
struct WaitingRead {
  explicit WaitingRead(const testing::TempDir& dir, bool disable_cancellation)
      : fifo(dir), reading{OpenRead(fifo.name()), disable_cancellation} {
    started = reading.in != nullptr && pthread_create(&reader, nullptr, read_then_test_cancel, &reading) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  QuietFifo fifo;
  Reading reading;
  pthread_t reader{};
  bool started = false;
};

void* read_then_test_cancel(void* argument) {
  auto* reading = static_cast<Reading*>(argument);
  int previous = 0;
  if (reading->disable_cancellation) pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
  reading->status = ReadInt32(reading->in);
  reading->value = GetIntVal();
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous);
  pthread_testcancel();
  return nullptr;
}

// A host thread that disabled cancellation itself is not cancelled in the
// library's wait: its read returns the value that comes later, and the
// cancellation acts at its own next cancellation point.
TEST(StreamCancel, AThreadThatDisabledCancellationIsNotCancelledInTheWait) {
  testing::TempDir dir;
  WaitingRead read(dir, true);
  ASSERT_TRUE(read.started);
  ASSERT_EQ(pthread_cancel(read.reader), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(read.fifo.deliver(42));
  void* result = nullptr;
  if (!joined_within(read.reader, testing::kHangBound.count() * 1000, &result)) testing::fail_as_hung("the reader");
  EXPECT_EQ(result, PTHREAD_CANCELED);
  ASSERT_EQ(read.reading.status, kOk) << "the read was cancelled although the host had disabled cancellation";
  EXPECT_EQ(read.reading.value, 42);
  EXPECT_EQ(Close(read.reading.in), 0);
}

std::atomic<bool> g_cancel_at_read{false};

// Asks for the calling thread's cancellation as the OS read is about to run.
os::Fault cancel_self_at_read(os::Call call) noexcept {
  if (call == os::Call::read && g_cancel_at_read.exchange(false)) pthread_cancel(pthread_self());
  return os::Fault::none;
}

// Once the wait is over, cancellation is held off again: a cancellation
// asked for after the file became ready acts only after the read has
// returned its value, never in the middle of the OS read.
TEST(StreamCancel, ACancellationAfterTheWaitActsOnlyAfterTheCall) {
  testing::TempDir dir;
  WaitingRead read(dir, false);
  ASSERT_TRUE(read.started);
  g_cancel_at_read = true;
  os::g_fault_hook.store(cancel_self_at_read);
  ASSERT_TRUE(read.fifo.deliver(7));
  void* result = nullptr;
  if (!joined_within(read.reader, testing::kHangBound.count() * 1000, &result)) testing::fail_as_hung("the reader");
  os::g_fault_hook.store(nullptr);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  // A thread cancelled inside the OS read never unlocked the stream: Close
  // would wait for ever, so it is not tried then.
  ASSERT_EQ(read.reading.status, kOk) << "the cancellation acted inside the read";
  EXPECT_EQ(read.reading.value, 7);
  EXPECT_EQ(Close(read.reading.in), 0);
}

void* close_handle(void* handle) {
  Close(static_cast<Handle>(handle));
  return nullptr;
}

// Close's flush waits cancellably on a FIFO nobody drains; cancelled there,
// it leaves the handle open with its bytes pending, and a later Close
// writes them.
TEST(StreamCancel, CloseWaitingToFlushIsCancellableAndLeavesTheHandleWhole) {
  testing::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
  Handle out = OpenWrite(fifo.c_str());
  ASSERT_NE(out, nullptr);
  for (std::int32_t i = 0; i < 1025; ++i) ASSERT_EQ(WriteInt32(out, i), kOk);  // the FIFO is full
  pthread_t closer;
  ASSERT_EQ(pthread_create(&closer, nullptr, close_handle, out), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // waiting in the OS by now
  ASSERT_EQ(pthread_cancel(closer), 0);
  void* result = nullptr;
  const bool cancelled_in_time = joined_within(closer, kCancelBoundMs, &result);
  ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
  std::vector<unsigned char> got;
  std::thread drainer([&] {
    unsigned char chunk[8192];
    ssize_t n;
    while ((n = read(reader, chunk, sizeof chunk)) > 0) got.insert(got.end(), chunk, chunk + n);
  });
  if (!cancelled_in_time) {
    ASSERT_TRUE(joined_within(closer, testing::kHangBound.count() * 1000, &result));
    drainer.join();
    close(reader);
    FAIL() << "Close waiting to flush was not cancelled within " << kCancelBoundMs << " ms";
  }
  EXPECT_EQ(result, PTHREAD_CANCELED);
  EXPECT_EQ(Close(out), 0) << "the handle stayed open, its last value pending";
  drainer.join();
  close(reader);
  std::vector<unsigned char> expected;
  for (std::uint32_t i = 0; i < 1025; ++i) append_le(expected, i, 4);
  EXPECT_EQ(got, expected);
}

// A terminal is a character device that may wait for ever: a read waiting
// on one is cancellable like one on a pipe, and leaves the stream whole.
TEST(StreamCancel, AReadWaitingOnATerminalIsCancellable) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  const std::string name = ptsname(master);
  const int slave = open(name.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  Handle in = OpenRead(name.c_str());
  ASSERT_NE(in, nullptr);
  Reading reading{in, false};
  pthread_t reader;
  ASSERT_EQ(pthread_create(&reader, nullptr, read_then_test_cancel, &reading), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // waiting in the OS by now
  ASSERT_EQ(pthread_cancel(reader), 0);
  void* result = nullptr;
  const bool cancelled_in_time = joined_within(reader, kCancelBoundMs, &result);
  ASSERT_EQ(write(master, "\x2A\0\0\0", 4), 4);
  if (!cancelled_in_time) {
    ASSERT_TRUE(joined_within(reader, testing::kHangBound.count() * 1000, &result));
    FAIL() << "a read waiting on a terminal was not cancelled within " << kCancelBoundMs << " ms";
  }
  EXPECT_EQ(result, PTHREAD_CANCELED);
  EXPECT_EQ(reading.status, -100);
  EXPECT_EQ(ReadInt32(in), kOk);
  EXPECT_EQ(GetIntVal(), 42);
  EXPECT_EQ(Close(in), 0);
  close(slave);
  close(master);
}

}  // namespace
}  // namespace zorveka
