// Why an open failed, as a Windows host reads it: GetLastError() right after
// OpenRead or OpenWrite returns 0 is the failing OS call's, or the library's
// own code for a refusal it decides itself.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/file_test.h"
#include "support/full_table.h"
#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using testing::FullTable;
using testing::TempDir;
using testing::write_bytes;

// No open sets ERROR_INVALID_FUNCTION, so a last error still holding it was never set.
constexpr DWORD kSentinel = ERROR_INVALID_FUNCTION;

// The last error right after opening name (nullopt: a null pointer), which must fail.
DWORD error_of_failed_open(const std::optional<std::string>& name, bool writing) {
  const char* c_name = name ? name->c_str() : nullptr;
  SetLastError(kSentinel);
  const Handle handle = writing ? OpenWrite(c_name) : OpenRead(c_name);
  const DWORD error = GetLastError();
  if (handle != nullptr) {
    Close(handle);
    return ERROR_SUCCESS;
  }
  return error;
}

// A native handle that shares nothing, closed with the object.
class ExclusiveOpener {
 public:
  explicit ExclusiveOpener(const std::string& name)
      : handle_(CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr)) {}
  ~ExclusiveOpener() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  ExclusiveOpener(const ExclusiveOpener&) = delete;
  ExclusiveOpener& operator=(const ExclusiveOpener&) = delete;
  bool opened() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

struct OpenFailure {
  const char* what;
  bool writing;
  // The name to open, made in the scratch folder (nullopt: a null pointer).
  std::optional<std::string> (*name)(const TempDir& dir);
  // What CreateFileA reports (as wine gives it: Windows itself may name a
  // too-long component ERROR_INVALID_NAME), or the library's code (include/zorveka.h).
  DWORD expected;
};

const OpenFailure kOpenFailures[] = {
    {"missing file, reading", false, [](const TempDir& d) { return std::optional(d.file("none.bin")); },
     ERROR_FILE_NOT_FOUND},
    {"missing folder, writing", true,
     [](const TempDir& d) { return std::optional(d.file("none\\out.bin")); }, ERROR_PATH_NOT_FOUND},
    // A directory opens only with backup semantics, which the library does not ask for.
    {"directory, reading", false, [](const TempDir& d) { return std::optional(d.path().string()); },
     ERROR_ACCESS_DENIED},
    {"directory, writing", true, [](const TempDir& d) { return std::optional(d.path().string()); },
     ERROR_ACCESS_DENIED},
    {"component longer than 255 characters, reading", false,
     [](const TempDir& d) { return std::optional(d.file(std::string(300, 'n'))); }, ERROR_FILENAME_EXCED_RANGE},
    {"component longer than 255 characters, writing", true,
     [](const TempDir& d) { return std::optional(d.file(std::string(300, 'n'))); }, ERROR_FILENAME_EXCED_RANGE},
    {"invalid character in the name", true, [](const TempDir& d) { return std::optional(d.file("a<b")); },
     ERROR_INVALID_NAME},
    {"null name, reading", false, [](const TempDir&) { return std::optional<std::string>(); },
     ERROR_INVALID_PARAMETER},
    {"null name, writing", true, [](const TempDir&) { return std::optional<std::string>(); },
     ERROR_INVALID_PARAMETER},
    {"empty name, reading", false, [](const TempDir&) { return std::optional<std::string>(""); },
     ERROR_PATH_NOT_FOUND},
};

class OpenErrorWin32Test : public testing::FileTest {};

TEST_F(OpenErrorWin32Test, AFailedOpenLeavesTheLastErrorAsTheOsOrTheLibrarySetIt) {
  for (const OpenFailure& failure : kOpenFailures) {
    SCOPED_TRACE(failure.what);
    const DWORD got = error_of_failed_open(failure.name(dir_), failure.writing);
    ASSERT_NE(got, ERROR_SUCCESS) << "the open succeeded";
    EXPECT_EQ(got, failure.expected);
  }
}

TEST_F(OpenErrorWin32Test, AnOpenBesideAnOpenerThatSharesNothingSetsSharingViolation) {
  write_bytes(name("held.bin"), {1});
  const ExclusiveOpener other(name("held.bin"));
  ASSERT_TRUE(other.opened());
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "writing" : "reading");
    EXPECT_EQ(error_of_failed_open(name("held.bin"), writing), DWORD{ERROR_SHARING_VIOLATION});
  }
}

TEST_F(OpenErrorWin32Test, AnOpenWithNoFreeEntrySetsTooManyOpenFiles) {
  write_bytes(name("in.bin"), {});
  const FullTable full(name("in.bin"));
  ASSERT_EQ(full.size(), 509u);
  for (const bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "writing" : "reading");
    EXPECT_EQ(error_of_failed_open(name("in.bin"), writing), DWORD{ERROR_TOO_MANY_OPEN_FILES});
  }
}

}  // namespace
}  // namespace zorveka
