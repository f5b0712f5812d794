// What the Windows file layer adds to the exported functions' behaviour:
// sharing with other openers, read-only files, pipes and handle inheritance.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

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

// A native handle opened by another opener, closed with the object.
class OtherOpener {
 public:
  // Opens only an existing file (OPEN_EXISTING), so it never creates or truncates one; a refused
  // open leaves handle_ at INVALID_HANDLE_VALUE, which opened() reports and the destructor skips.
  OtherOpener(const std::string& name, DWORD access, DWORD share)
      : handle_(CreateFileA(name.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr)) {}
  // Each temporary OtherOpener in an EXPECT closes here, at the end of its full expression, so the
  // next check runs without it.
  ~OtherOpener() {
    if (opened()) CloseHandle(handle_);
  }
  bool opened() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

class Win32FileTest : public testing::FileTest {};

// The other opener shares everything, so only the stream's own share mode decides; a refusal then
// shows what the stream's handle denies.
TEST_F(Win32FileTest, OthersMayReadAndWriteButNotDeleteWhileAHandleIsOpen) {
  const std::string file = name("shared.bin");
  write_bytes(file, {0x01});
  // The second pass truncates the file through CREATE_ALWAYS, which these checks do not depend on.
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "open for writing" : "open for reading");
    Handle handle = writing ? OpenWrite(file.c_str()) : OpenRead(file.c_str());
    ASSERT_NE(handle, nullptr);
    const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    EXPECT_TRUE(OtherOpener(file, GENERIC_READ, share_all).opened());
    EXPECT_TRUE(OtherOpener(file, GENERIC_WRITE, share_all).opened());
    // open_file leaves FILE_SHARE_DELETE out, so any request for DELETE access conflicts with the
    // stream's handle.
    EXPECT_FALSE(OtherOpener(file, DELETE, share_all).opened()) << "deleting is not shared";
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(Close(handle), 0);
  }
  EXPECT_TRUE(DeleteFileA(file.c_str())) << "closed handles hold nothing";
}

// Each row expects one result for OpenRead and one for OpenWrite beside the same other opener.
struct SharingCase {
  const char* what;
  DWORD access;  // the other opener's access and sharing
  DWORD share;
  bool read_opens;  // whether OpenRead, then OpenWrite, succeed beside it
  bool write_opens;
};

// From Windows' sharing rule: an open succeeds only if every opener's share
// mode allows the others' access rights.
const SharingCase kSharingCases[] = {
    {"reader sharing nothing", GENERIC_READ, 0, false, false},
    {"writer sharing nothing", GENERIC_WRITE, 0, false, false},
    {"reader sharing reading", GENERIC_READ, FILE_SHARE_READ, true, false},
    {"writer sharing writing", GENERIC_WRITE, FILE_SHARE_WRITE, false, true},
    {"writer sharing reading", GENERIC_WRITE, FILE_SHARE_READ, true, false},
    {"reader and writer sharing both", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
     true, true},
    {"deleter sharing everything", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false,
     false},
};

// Example "writer sharing reading": OpenRead wants GENERIC_READ, which the other's FILE_SHARE_READ
// allows, and its own read and write sharing allows the other's writing, so it opens; OpenWrite
// wants GENERIC_WRITE, which that share mode denies.
TEST_F(Win32FileTest, OpenFailsBesideAnOpenerThatDeniesItsAccess) {
  const std::string file = name("guarded.bin");
  for (const SharingCase& c : kSharingCases) {
    // Rewritten for every case, so an earlier case's truncation does not carry over.
    write_bytes(file, {0x01, 0x02});
    bool wrote = false;
    {
      // Scoped so that this opener, which may deny reading, is closed before the read-back below.
      OtherOpener other(file, c.access, c.share);
      ASSERT_TRUE(other.opened()) << c.what;
      Handle reader = OpenRead(file.c_str());
      EXPECT_EQ(reader != nullptr, c.read_opens) << c.what;
      if (reader != nullptr) Close(reader);
      Handle writer = OpenWrite(file.c_str());
      EXPECT_EQ(writer != nullptr, c.write_opens) << c.what;
      // A successful OpenWrite opens with CREATE_ALWAYS, which empties the file; the expected
      // contents depend on it.
      wrote = writer != nullptr;
      if (wrote) Close(writer);
    }
    // Read once the other opener is gone, since it may deny reading.
    EXPECT_EQ(read_bytes(file), wrote ? Bytes{} : (Bytes{0x01, 0x02}))
        << c.what << ": only an open that succeeds truncates";
  }
}

TEST_F(Win32FileTest, OpenWriteOfAReadOnlyFileFails) {
  const std::string file = name("ro.bin");
  write_bytes(file, {0x01});
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  // wine keeps the attribute as Unix permissions, which root passes by;
  // Windows itself refuses everyone.
  if (OtherOpener(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE).opened()) {
    // The attribute is cleared before the skip, leaving the file writable as the test's end does.
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "this system lets the process write read-only files (wine run as root)";
  }
  // The check after the refused open then shows that the error code came from that open and was
  // not left over.
  SetLastError(ERROR_INVALID_FUNCTION);  // no open sets it
  EXPECT_EQ(OpenWrite(file.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED}) << "the OS's reason stays for the host";
  // open_file asks only GENERIC_READ with OPEN_EXISTING, which the read-only attribute permits.
  Handle reader = OpenRead(file.c_str());
  EXPECT_NE(reader, nullptr) << "reading it is fine";
  Close(reader);
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(read_bytes(file), Bytes{0x01}) << "and the refused open left it as it was";
}

TEST_F(Win32FileTest, OpenWriteCreatesAnOrdinaryWritableFile) {
  const std::string file = name("new.bin");
  Handle out = OpenWrite(file.c_str());
  ASSERT_NE(out, nullptr);
  // open_file creates with FILE_ATTRIBUTE_NORMAL, so none of the masked attributes may be set.
  const DWORD attributes = GetFileAttributesA(file.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                          FILE_ATTRIBUTE_SYSTEM),
            0u);
  EXPECT_EQ(Close(out), 0);
}

// open_file passes no security attributes to CreateFileA, which makes the handle non-inheritable.
TEST_F(Win32FileTest, HandlesAreNotInheritedByChildProcesses) {
  write_bytes(name("in.bin"), {0x01});
  Handle in = OpenRead(name("in.bin").c_str());
  Handle out = OpenWrite(name("out.bin").c_str());
  for (Handle handle : {in, out}) {
    ASSERT_NE(handle, nullptr);
    DWORD flags = 0;
    // The record's file is the HANDLE that open_file cast to os::File.
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(stream_at(handle)->file), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  }
  Close(in);
  Close(out);
}

TEST_F(Win32FileTest, PipeWhoseWriterClosesReadsAsEndOfFile) {
  static std::atomic<int> serial{0};
  // The process id and a per-call serial give each pipe a fresh name, since a second server of one
  // name would fail to be created.
  const std::string pipe = "\\\\.\\pipe\\zorveka-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(serial++);
  const HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                         1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // Opening the pipe's name with OPEN_EXISTING connects as its client.
  Handle in = OpenRead(pipe.c_str());
  ASSERT_NE(in, nullptr);
  // The first four bytes are 42 in little-endian order for ReadInt32; the fifth is one lone byte,
  // too short for an int16.
  const unsigned char bytes[] = {0x2A, 0x00, 0x00, 0x00, 0x07};
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(server, bytes, sizeof bytes, &written, nullptr));
  ASSERT_EQ(written, sizeof bytes);
  // With the server closed, the read after the buffered bytes fails with ERROR_BROKEN_PIPE, which
  // read_some turns into 0.
  CloseHandle(server);
  EXPECT_EQ(ReadInt32(in), kOk);
  EXPECT_EQ(GetIntVal(), 42);
  // ReadInt16 takes the lone byte, then the refill gets 0, so the end-of-file flag is raised and
  // returned.
  EXPECT_EQ(ReadInt16(in), kEndOfFile) << "a broken pipe ends the stream; it is no error";
  EXPECT_EQ(Close(in), 0);
}

}  // namespace
}  // namespace zorveka
