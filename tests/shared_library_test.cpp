// The built shared library as a host meets it: loaded by name at run time,
// exactly fifteen exports, and an unload step that saves unclosed handles.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/host.h"
#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using testing::Bytes;
using testing::LoadedLibrary;
using testing::read_bytes;
using testing::TempDir;

// Reads ZORVEKA_EXPORT_LIST one name per line and skips blank lines; a list that cannot be read
// gives an empty set, which fails the count check below, and a repeated name counts once.
std::set<std::string> expected_exports() {
  std::ifstream list(ZORVEKA_EXPORT_LIST);
  std::set<std::string> names;
  for (std::string name; std::getline(list, name);) {
    if (!name.empty()) names.insert(name);
  }
  return names;
}

// Stops at once unless the list holds exactly fifteen names, then reports by name each one that
// does not resolve.
TEST(SharedLibrary, LoadsByNameAndResolvesAllFifteenFunctions) {
  LoadedLibrary library(ZORVEKA_LIBRARY_PATH);
  ASSERT_TRUE(library.loaded());
  const auto names = expected_exports();
  ASSERT_EQ(names.size(), 15u);
  for (const std::string& name : names) {
    EXPECT_NE(library.symbol(name.c_str()), nullptr) << name;
  }
}

// Set equality, so both an export the list lacks and a listed name that is not exported fail the
// test.
TEST(SharedLibrary, ExportsNothingButTheFifteenFunctions) {
  LoadedLibrary library(ZORVEKA_LIBRARY_PATH);
  ASSERT_TRUE(library.loaded());
  EXPECT_EQ(testing::exported_names(library, ZORVEKA_LIBRARY_PATH), expected_exports());
}

TEST(SharedLibrary, HostPassingWideIntegersGetsTheLowBits) {
  // Script hosts often pass every integer as a full int; only the low 8 or
  // 16 bits may reach the file.
  TempDir dir;
  LoadedLibrary library(ZORVEKA_LIBRARY_PATH);
  ASSERT_TRUE(library.loaded());
  const std::string name = dir.file("wide.bin");
  auto open_write = library.get<Handle (*)(const char*)>("OpenWrite");
  auto write_byte = library.get<Status (*)(Handle, int)>("WriteByte");
  auto write_int16 = library.get<Status (*)(Handle, int)>("WriteInt16");
  auto close = library.get<std::int32_t (*)(Handle)>("Close");
  Handle out = open_write(name.c_str());
  ASSERT_NE(out, nullptr);
  // 300 is 0x12C, so the file gets 0x2C; 0x12345678 keeps 0x5678, stored low byte first as 0x78
  // 0x56.
  EXPECT_EQ(write_byte(out, 300), kOk);
  EXPECT_EQ(write_int16(out, 0x12345678), kOk);
  EXPECT_EQ(close(out), 0);
  EXPECT_EQ(read_bytes(name), (Bytes{0x2C, 0x78, 0x56}));
}

TEST(SharedLibrary, UnloadWritesAndClosesHandlesTheHostLeftOpen) {
  TempDir dir;
  const std::string name = dir.file("left-open.bin");
  LoadedLibrary library(ZORVEKA_LIBRARY_PATH);
  ASSERT_TRUE(library.loaded());
  auto open_write = library.get<Handle (*)(const char*)>("OpenWrite");
  auto write_int32 = library.get<Status (*)(Handle, std::int32_t)>("WriteInt32");
  Handle out = open_write(name.c_str());
  ASSERT_NE(out, nullptr);
  // 1500 four-byte values make 6000 bytes: 4096 are expected on disk before the unload and the
  // remaining 1904 only after it.
  for (std::int32_t i = 0; i < 1500; ++i) ASSERT_EQ(write_int32(out, i), kOk);
  EXPECT_EQ(read_bytes(name).size(), 4096u) << "one full buffer has gone, the rest is pending";
  library.unload();
  const Bytes bytes = read_bytes(name);
  ASSERT_EQ(bytes.size(), 6000u);
  // The last value, 1499 (0x05DB), starts at offset 5996, low byte first.
  EXPECT_EQ(bytes[5996], 1499 & 0xFF);
  EXPECT_EQ(bytes[5997], 1499 >> 8);
}

// Runs the exit host, through the build's emulator when there is one.
int run_exit_host(const char* how, const std::string& file) {
  std::vector<std::string> command;
  // The launcher macro is split on whitespace, and its words go before the host, its mode and the
  // file; an empty launcher runs the host directly.
  std::istringstream launcher(ZORVEKA_EXIT_HOST_LAUNCHER);
  for (std::string word; launcher >> word;) command.push_back(word);
  command.insert(command.end(), {ZORVEKA_EXIT_HOST, how, file});
  return testing::run_program(command);
}

TEST(SharedLibrary, ProcessEndWritesHandlesTheHostLeftOpen) {
  TempDir dir;
  // Each mode writes a file of its own, so one run's output cannot satisfy the other run's checks.
  for (const char* how : {"exit", "return"}) {
    const std::string name = dir.file(std::string(how) + ".bin");
    ASSERT_EQ(run_exit_host(how, name), 0) << how;
    const Bytes bytes = read_bytes(name);
    // 4000 bytes are 1000 four-byte values; the last, 999 (0x03E7), starts at offset 3996, low
    // byte first.
    ASSERT_EQ(bytes.size(), 4000u) << how;
    EXPECT_EQ(bytes[3996], 999 & 0xFF) << how;
    EXPECT_EQ(bytes[3997], 999 >> 8) << how;
  }
}

}  // namespace
}  // namespace zorveka
