// What the POSIX file layer adds to the exported functions' behaviour: file
// modes, close-on-exec, real write failures, pipes and files past 4 GiB.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "os_file.h"
#include "stream_table.h"
#include "support/file_test.h"
#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using testing::Bytes;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

class PosixFileTest : public testing::FileTest {};

TEST_F(PosixFileTest, OpenWriteOfAReadOnlyFileFails) {
  const std::string file = name("ro.bin");
  write_bytes(file, {0x01});
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // Root may write to any file, so the open runs as an ordinary user then.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    _exit(OpenWrite(file.c_str()) == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "OpenWrite of a read-only file must return 0";
  EXPECT_EQ(read_bytes(file), Bytes{0x01}) << "and leave it as it was";
}

// A new file gets 0666 less the umask. Under umask 022 that is 0644, which a
// fixed 0644 would give too; 0 and 002 tell them apart.
TEST_F(PosixFileTest, OpenWriteCreatesAnOrdinaryFileWithTheUsualModeUnderEveryUmask) {
  for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{002}, mode_t{077}}) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
    const std::string file = name(("out" + std::to_string(mask) + ".bin").c_str());
    const mode_t previous = umask(mask);
    Handle fresh = OpenWrite(file.c_str());
    umask(previous);
    ASSERT_NE(fresh, nullptr);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(Close(fresh), 0);
  }
}

// The descriptor behind a handle: the one whose link names the file.
int descriptor_of(const std::string& file_name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == file_name) {
      return std::stoi(entry.path().filename().string());
    }
  }
  return -1;
}

TEST_F(PosixFileTest, OpenedFilesAreClosedOnExec) {
  write_bytes(name("in.bin"), {0x01});
  Handle in = OpenRead(name("in.bin").c_str());
  Handle out = OpenWrite(name("out.bin").c_str());
  for (const char* file : {"in.bin", "out.bin"}) {
    const int fd = descriptor_of(name(file));
    ASSERT_GE(fd, 0) << file;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << file;
  }
  Close(in);
  Close(out);
}

TEST_F(PosixFileTest, FullDeviceFailsTheFlushingWriteAndClose) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Handle full = OpenWrite("/dev/full");
  ASSERT_NE(full, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(WriteByte(full, 1), kOk) << i;
  EXPECT_EQ(WriteByte(full, 1), kStreamError) << "the write that sends the buffer fails";
  EXPECT_EQ(WriteByte(full, 1), kStreamError) << "and the error sticks";
  EXPECT_EQ(Close(full), -1) << "the byte still pending cannot be written";
  EXPECT_EQ(Close(full), -1) << "the failed Close freed the handle";

  Handle small = OpenWrite("/dev/full");
  ASSERT_EQ(WriteInt32(small, 1), kOk);
  EXPECT_EQ(Close(small), -1);
}

// Fails every buffer allocation while installed.
os::Fault refuse_allocation(os::Call call) noexcept {
  return call == os::Call::allocate ? os::Fault::fail : os::Fault::none;
}

TEST_F(PosixFileTest, UnbufferedWriteToAFullDeviceFailsAtOnce) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  os::g_fault_hook.store(refuse_allocation);
  Handle full = OpenWrite("/dev/full");
  EXPECT_EQ(WriteByte(full, 1), kStreamError) << "the failure shows at the first write";
  EXPECT_EQ(Close(full), 0) << "nothing was left pending";
  os::g_fault_hook.store(nullptr);
}

TEST_F(PosixFileTest, PipeWhoseWriterClosesReadsAsEndOfFile) {
  const std::string fifo = name("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening either end of a FIFO blocks until the other end opens.
  const int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  Handle in = OpenRead(fifo.c_str());
  ASSERT_NE(in, nullptr);
  const unsigned char bytes[] = {0x2A, 0x00, 0x00, 0x00, 0x07};
  ASSERT_EQ(write(writer, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  close(writer);
  EXPECT_EQ(ReadInt32(in), kOk);
  EXPECT_EQ(GetIntVal(), 42);
  EXPECT_EQ(ReadInt16(in), kEndOfFile);
  EXPECT_EQ(Close(in), 0);
}

TEST_F(PosixFileTest, PipeWhoseReaderHasGoneFailsWritesWithoutEndingTheHost) {
  const std::string fifo = name("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Handle out = OpenWrite(fifo.c_str());
  ASSERT_NE(out, nullptr);
  close(reader);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(WriteByte(out, 1), kOk);
  // Without care the broken pipe would deliver SIGPIPE and end this process.
  EXPECT_EQ(WriteByte(out, 1), kStreamError);
  EXPECT_EQ(Close(out), -1);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no stray SIGPIPE is left behind";
}

// Fills a FIFO's buffer and one byte more through a handle whose reader has
// gone: the flushing write meets a broken pipe.
Status write_to_a_broken_pipe(const std::string& fifo) {
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (reader < 0) return kOk;
  Handle out = OpenWrite(fifo.c_str());
  close(reader);
  for (int i = 0; i < 4096; ++i) WriteByte(out, 1);
  const Status status = WriteByte(out, 1);
  Close(out);
  return status;
}

bool sigpipe_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// A host that blocks SIGPIPE and has one pending keeps it: the library takes
// away only the one its own write raised.
TEST_F(PosixFileTest, SigpipeTheHostHadPendingIsStillPendingAfterABrokenPipe) {
  const std::string fifo = name("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_only, &previous), 0);
  ASSERT_EQ(raise(SIGPIPE), 0);
  ASSERT_TRUE(sigpipe_pending());
  EXPECT_EQ(write_to_a_broken_pipe(fifo), kStreamError);
  EXPECT_TRUE(sigpipe_pending()) << "the host's pending SIGPIPE was taken away";
  // Take it, so that it ends nothing when the mask is restored.
  const timespec no_wait{};
  while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
  }
  EXPECT_FALSE(sigpipe_pending());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Moves the OS file behind an open handle, so a test need not pass 4 GiB
// through the library one value at a time to get past the mark.
void seek_behind(Handle handle, off_t offset) {
  Stream* stream = stream_at(handle);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(lseek(static_cast<int>(stream->file), offset, SEEK_SET), offset);
}

TEST_F(PosixFileTest, FilesPastFourGibibytesOpenReadAndWrite) {
  // Without large-file support a 32-bit build fails to open such a file at
  // all (EOVERFLOW), and offsets past the mark wrap.
  constexpr off_t kMark = off_t{1} << 32;
  const std::string big = name("big.bin");
  const int fd = open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kMark + 4), 0) << "a sparse file: no disk space is used";
  const unsigned char straddling[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  ASSERT_EQ(pwrite(fd, straddling, sizeof straddling, kMark - 4), 8);
  close(fd);

  Handle in = OpenRead(big.c_str());
  ASSERT_NE(in, nullptr);
  seek_behind(in, kMark - 4);
  ASSERT_EQ(ReadInt32(in), kOk);
  EXPECT_EQ(GetIntVal(), 0x04030201);
  ASSERT_EQ(ReadInt32(in), kOk) << "the value past the mark";
  EXPECT_EQ(GetIntVal(), 0x08070605);
  EXPECT_EQ(ReadByte(in), kEndOfFile);
  EXPECT_EQ(Close(in), 0);

  Handle out = OpenWrite(big.c_str());
  ASSERT_NE(out, nullptr);
  seek_behind(out, kMark);
  ASSERT_EQ(WriteInt32(out, 0x0D0C0B0A), kOk);
  ASSERT_EQ(Close(out), 0);
  struct stat info {};
  ASSERT_EQ(stat(big.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, kMark + 4);
  const int check = open(big.c_str(), O_RDONLY);
  unsigned char tail[4] = {};
  EXPECT_EQ(pread(check, tail, sizeof tail, kMark), 4);
  close(check);
  EXPECT_EQ(Bytes(tail, tail + 4), (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
}

}  // namespace
}  // namespace zorveka
