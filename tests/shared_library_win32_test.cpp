// What only a Windows host sees of the DLL: its ordinals, and its unload at
// process end, after Windows has ended every other thread.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/host.h"
#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

TEST(SharedLibraryWindows, OrdinalsOneToFifteenFollowTheNamesAlphabetically) {
  // The export list is kept in alphabetical order; ordinal n is its n-th name.
  std::ifstream list(ZORVEKA_EXPORT_LIST);
  std::vector<std::string> names;
  for (std::string name; std::getline(list, name);) {
    if (!name.empty()) names.push_back(name);
  }
  ASSERT_EQ(names.size(), 15u);
  testing::LoadedLibrary library(ZORVEKA_LIBRARY_PATH);
  ASSERT_TRUE(library.loaded());
  const auto module = static_cast<HMODULE>(const_cast<void*>(library.module_address()));
  for (WORD ordinal = 1; ordinal <= 15; ++ordinal) {
    const std::string& name = names[ordinal - 1];
    EXPECT_NE(library.symbol(name.c_str()), nullptr) << name;
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))),
              library.symbol(name.c_str()))
        << "ordinal " << ordinal << " is not " << name;
  }
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(16)), nullptr) << "no sixteenth export";
}

TEST(SharedLibraryWindows, ProcessEndWaitsForNoLockOfAnEndedThread) {
  testing::TempDir dir;
  const std::string name = dir.file("left-open.bin");
  ASSERT_EQ(testing::run_program({ZORVEKA_BLOCKED_EXIT_HOST, name}), 0);
  const testing::Bytes bytes = testing::read_bytes(name);
  ASSERT_EQ(bytes.size(), 4000u);
  EXPECT_EQ(bytes[3996], 999 & 0xFF);
  EXPECT_EQ(bytes[3997], 999 >> 8);
}

// The process ends while sixteen threads write in loops, one file each, in
// six runs: each file holds every value accepted before the end, perhaps
// the one under way, and ends with a whole value, wherever the process's
// end stopped its writer (the host checks the files itself).
TEST(SharedLibraryWindows, ProcessEndKeepsEveryAcceptedValueAndEndsFilesWithWholeValues) {
  testing::TempDir dir;
  EXPECT_EQ(testing::run_program({ZORVEKA_EXIT_WHILE_WRITING_HOST, dir.path().string()}), 0);
}

ZorvekaStatus (*g_read_int32)(ZorvekaHandle) = nullptr;

DWORD WINAPI read_once(void* handle) {
  return static_cast<DWORD>(g_read_int32(static_cast<ZorvekaHandle>(handle)));
}

// FreeLibrary while a thread is blocked in ReadInt32, holding its stream's
// lock, on a pipe that never delivers: the unload step gives up on that
// stream after a short wait instead of hanging under the loader lock, and
// still writes the other stream out.
TEST(SharedLibraryWindows, FreeLibraryEndsWhileAThreadIsBlockedInside) {
  testing::TempDir dir;
  const std::string name = dir.file("left-open.bin");
  testing::LoadedLibrary library(ZORVEKA_LIBRARY_PATH);
  ASSERT_TRUE(library.loaded());
  auto open_read = library.get<ZorvekaHandle (*)(const char*)>("OpenRead");
  auto open_write = library.get<ZorvekaHandle (*)(const char*)>("OpenWrite");
  auto write_int32 = library.get<ZorvekaStatus (*)(ZorvekaHandle, int32_t)>("WriteInt32");
  g_read_int32 = library.get<ZorvekaStatus (*)(ZorvekaHandle)>("ReadInt32");
  const std::string pipe = "\\\\.\\pipe\\zorveka-free-" + std::to_string(GetCurrentProcessId());
  // Never closed: a broken pipe would let the reader return into the
  // unloaded library.
  HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   16, 16, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  ZorvekaHandle silent = open_read(pipe.c_str());
  ASSERT_NE(silent, nullptr);
  ASSERT_NE(CreateThread(nullptr, 0, read_once, silent, 0, nullptr), nullptr);
  Sleep(200);  // the reader is blocked in ReadFile by now

  ZorvekaHandle out = open_write(name.c_str());
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(write_int32(out, 0x04030201), 0);
  library.unload();
  EXPECT_EQ(testing::read_bytes(name), (testing::Bytes{1, 2, 3, 4}));
}

}  // namespace
}  // namespace zorveka
