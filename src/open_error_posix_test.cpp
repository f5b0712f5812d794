// Why an open failed, as a POSIX host reads it: errno right after OpenRead
// or OpenWrite returns 0 is the failing OS call's, or the library's own code
// for a refusal it decides itself.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/file_test.h"
#include "support/full_table.h"
#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using testing::FullTable;
using testing::TempDir;
using testing::write_bytes;

// No open sets EDOM, so an errno still holding it was never set.
constexpr int kSentinel = EDOM;

// errno right after opening name (nullopt: a null pointer), which must fail.
int errno_of_failed_open(const std::optional<std::string>& name, bool writing) {
  const char* c_name = name ? name->c_str() : nullptr;
  errno = kSentinel;
  const Handle handle = writing ? OpenWrite(c_name) : OpenRead(c_name);
  const int error = errno;
  if (handle != nullptr) {
    Close(handle);
    return -1;
  }
  return error;
}

// The same, in a child process running as nobody: root passes every
// permission check. The child's exit code carries errno.
int errno_of_failed_open_as_nobody(const std::string& name, bool writing) {
  const pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(254);
    _exit(errno_of_failed_open(name, writing) & 0xFF);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

struct OpenFailure {
  const char* what;
  bool writing;
  // The name to open, made in the scratch folder (nullopt: a null pointer).
  std::optional<std::string> (*name)(const TempDir& dir);
  bool as_nobody;
  int expected;  // from open(2)'s ERRORS, or the library's code (include/zorveka.h)
};

const OpenFailure kOpenFailures[] = {
    {"missing file, reading", false, [](const TempDir& d) { return std::optional(d.file("none.bin")); },
     false, ENOENT},
    {"missing folder, writing", true,
     [](const TempDir& d) { return std::optional(d.file("none/out.bin")); }, false, ENOENT},
    {"a file as a folder", true,
     [](const TempDir& d) {
       write_bytes(d.file("plain.bin"), {});
       return std::optional(d.file("plain.bin/out.bin"));
     },
     false, ENOTDIR},
    {"directory, writing", true, [](const TempDir& d) { return std::optional(d.path().string()); },
     false, EISDIR},
    // Linux opens a directory for reading; the library refuses it and says
    // EISDIR, as for writing.
    {"directory, reading", false, [](const TempDir& d) { return std::optional(d.path().string()); },
     false, EISDIR},
    {"component longer than NAME_MAX, reading", false,
     [](const TempDir& d) { return std::optional(d.file(std::string(300, 'n'))); }, false,
     ENAMETOOLONG},
    {"component longer than NAME_MAX, writing", true,
     [](const TempDir& d) { return std::optional(d.file(std::string(300, 'n'))); }, false,
     ENAMETOOLONG},
    {"symbolic link loop", false,
     [](const TempDir& d) {
       symlink(d.file("loop").c_str(), d.file("loop").c_str());
       return std::optional(d.file("loop"));
     },
     false, ELOOP},
    {"unreadable file, reading", false,
     [](const TempDir& d) {
       write_bytes(d.file("secret.bin"), {1});
       chmod(d.file("secret.bin").c_str(), 0);
       return std::optional(d.file("secret.bin"));
     },
     true, EACCES},
    {"read-only folder, writing", true,
     [](const TempDir& d) {
       mkdir(d.file("locked").c_str(), 0555);
       return std::optional(d.file("locked/out.bin"));
     },
     true, EACCES},
    {"null name, reading", false, [](const TempDir&) { return std::optional<std::string>(); }, false,
     EINVAL},
    {"null name, writing", true, [](const TempDir&) { return std::optional<std::string>(); }, false,
     EINVAL},
    {"empty name, writing", true, [](const TempDir&) { return std::optional<std::string>(""); }, false,
     ENOENT},
};

class OpenErrorPosixTest : public testing::FileTest {};

TEST_F(OpenErrorPosixTest, AFailedOpenLeavesErrnoAsTheOsOrTheLibrarySetIt) {
  // The child running as nobody must be able to reach the scratch folder.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  for (const OpenFailure& failure : kOpenFailures) {
    SCOPED_TRACE(failure.what);
    const std::optional<std::string> name = failure.name(dir_);
    const int got = failure.as_nobody ? errno_of_failed_open_as_nobody(*name, failure.writing)
                                      : errno_of_failed_open(name, failure.writing);
    ASSERT_NE(got, -1) << "the open succeeded";
    ASSERT_NE(got, -2) << "the child process failed";
    ASSERT_NE(got, 254) << "the child could not become nobody";
    EXPECT_EQ(got, failure.expected) << "got " << std::strerror(got) << ", expected "
                                     << std::strerror(failure.expected);
  }
}

TEST_F(OpenErrorPosixTest, AnOpenWithNoFreeEntrySetsEmfile) {
  write_bytes(name("in.bin"), {});
  const FullTable full(name("in.bin"));
  ASSERT_EQ(full.size(), 509u);
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "writing" : "reading");
    EXPECT_EQ(errno_of_failed_open(name("in.bin"), writing), EMFILE);
  }
}

// A failed open frees its entry under the record's lock, which other
// threads calling through a closed handle on the same record keep busy, so
// that the lock's own waits in the OS set errno: the OS's reason for the
// failed open is still what the host reads.
TEST_F(OpenErrorPosixTest, AFailedOpenKeepsItsErrnoWhileOtherThreadsUseItsRecord) {
  Handle closed = OpenWrite(name("record.bin").c_str());
  ASSERT_NE(closed, nullptr);
  ASSERT_EQ(Close(closed), 0);  // the lowest free entry: every failed open below reserves it
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      while (!stop) ReadInt32(closed);
    });
  }
  const std::string missing = name("missing.bin");
  int wrong = 0, last_wrong = 0;
  for (int i = 0; i < 20000; ++i) {
    errno = kSentinel;
    if (OpenRead(missing.c_str()) != nullptr) break;
    if (errno != ENOENT) {
      ++wrong;
      last_wrong = errno;
    }
  }
  stop = true;
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0) << "failed opens left errno " << std::strerror(last_wrong);
}

}  // namespace
}  // namespace zorveka
