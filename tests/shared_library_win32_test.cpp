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

}  // namespace
}  // namespace zorveka
