// The built shared library as a host meets it: loaded by name at run time,
// exactly fifteen exports, and an unload step that saves unclosed handles.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "support/temp_dir.h"
#include "zorveka.h"

extern char** environ;

namespace zorveka {
namespace {

using testing::Bytes;
using testing::read_bytes;
using testing::TempDir;

std::set<std::string> expected_exports() {
  std::ifstream list(ZORVEKA_EXPORT_LIST);
  std::set<std::string> names;
  for (std::string name; std::getline(list, name);) {
    if (!name.empty()) names.insert(name);
  }
  return names;
}

// A library loaded with dlopen, unloaded with dlclose.
class LoadedLibrary {
 public:
  LoadedLibrary() : handle_(dlopen(ZORVEKA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedLibrary() { unload(); }
  bool loaded() const { return handle_ != nullptr; }
  template <typename Fn>
  Fn get(const char* name) const {
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }
  void unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }

 private:
  void* handle_;
};

TEST(SharedLibrary, LoadsByNameAndResolvesAllFifteenFunctions) {
  LoadedLibrary library;
  ASSERT_TRUE(library.loaded()) << dlerror();
  const auto names = expected_exports();
  ASSERT_EQ(names.size(), 15u);
  for (const std::string& name : names) {
    EXPECT_NE(library.get<void*>(name.c_str()), nullptr) << name;
  }
}

TEST(SharedLibrary, ExportsNothingButTheFifteenFunctions) {
  const std::string command = std::string("nm -D --defined-only ") + ZORVEKA_LIBRARY_PATH;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    char type = 0;
    char name[256] = {};
    // "address type name"; every defined dynamic symbol counts, whatever its type.
    if (std::sscanf(line, "%*s %c %255s", &type, name) == 2) exported.insert(name);
  }
  EXPECT_EQ(exported, expected_exports());
}

TEST(SharedLibrary, HostPassingWideIntegersGetsTheLowBits) {
  // Script hosts often pass every integer as a full int; only the low 8 or
  // 16 bits may reach the file.
  TempDir dir;
  LoadedLibrary library;
  ASSERT_TRUE(library.loaded());
  const std::string name = dir.file("wide.bin");
  auto open_write = library.get<Handle (*)(const char*)>("OpenWrite");
  auto write_byte = library.get<Status (*)(Handle, int)>("WriteByte");
  auto write_int16 = library.get<Status (*)(Handle, int)>("WriteInt16");
  auto close = library.get<std::int32_t (*)(Handle)>("Close");
  Handle out = open_write(name.c_str());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(write_byte(out, 300), kOk);
  EXPECT_EQ(write_int16(out, 0x12345678), kOk);
  EXPECT_EQ(close(out), 0);
  EXPECT_EQ(read_bytes(name), (Bytes{0x2C, 0x78, 0x56}));
}

TEST(SharedLibrary, UnloadWritesAndClosesHandlesTheHostLeftOpen) {
  TempDir dir;
  const std::string name = dir.file("left-open.bin");
  LoadedLibrary library;
  ASSERT_TRUE(library.loaded());
  auto open_write = library.get<Handle (*)(const char*)>("OpenWrite");
  auto write_int32 = library.get<Status (*)(Handle, std::int32_t)>("WriteInt32");
  Handle out = open_write(name.c_str());
  ASSERT_NE(out, nullptr);
  for (std::int32_t i = 0; i < 1500; ++i) ASSERT_EQ(write_int32(out, i), kOk);
  EXPECT_EQ(read_bytes(name).size(), 4096u) << "one full buffer has gone, the rest is pending";
  library.unload();
  const Bytes bytes = read_bytes(name);
  ASSERT_EQ(bytes.size(), 6000u);
  EXPECT_EQ(bytes[5996], 1499 & 0xFF);
  EXPECT_EQ(bytes[5997], 1499 >> 8);
}

int run_exit_host(const char* how, const std::string& file) {
  const char* argv[] = {ZORVEKA_EXIT_HOST, how, file.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, ZORVEKA_EXIT_HOST, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SharedLibrary, ProcessEndWritesHandlesTheHostLeftOpen) {
  TempDir dir;
  for (const char* how : {"exit", "return"}) {
    const std::string name = dir.file(std::string(how) + ".bin");
    ASSERT_EQ(run_exit_host(how, name), 0) << how;
    const Bytes bytes = read_bytes(name);
    ASSERT_EQ(bytes.size(), 4000u) << how;
    EXPECT_EQ(bytes[3996], 999 & 0xFF) << how;
    EXPECT_EQ(bytes[3997], 999 >> 8) << how;
  }
}

}  // namespace
}  // namespace zorveka
