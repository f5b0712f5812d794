// A Windows thread can be ended anywhere (TerminateThread, ExitThread from a
// callback): one ended inside Close must leave nothing that the unload step
// releases a second time.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include "stream_table.h"
#include "support/temp_dir.h"
#include "unload.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using testing::Bytes;
using testing::read_bytes;
using testing::TempDir;

DWORD WINAPI close_handle(void* handle) {
  Close(static_cast<Handle>(handle));
  return 1;
}

TEST(StreamTableWindows, AThreadEndedInsideCloseLeavesNothingToReleaseTwice) {
  TempDir dir;
  const std::string name = dir.file("out.bin");
  Handle out = OpenWrite(name.c_str());
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(WriteInt32(out, 7), kOk);
  Stream& stream = *stream_at(out);
  const os::File file = stream.file;

  // The thread ends as it reaches the OS close, after its buffer has gone back.
  os::g_fault_hook = [](os::Call call) noexcept {
    if (call == os::Call::close) ExitThread(0);
    return os::Fault::none;
  };
  HANDLE thread = CreateThread(nullptr, 0, close_handle, out, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  os::g_fault_hook = nullptr;
  DWORD code = 1;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  ASSERT_EQ(code, 0u) << "the thread was to end inside Close";

  EXPECT_EQ(read_bytes(name), (Bytes{7, 0, 0, 0})) << "the pending bytes went out first";
  EXPECT_EQ(stream.buffer, nullptr) << "the record still points at a released buffer";
  EXPECT_EQ(stream.file, 0) << "the record still holds the file";
  // Detach at process end, then at FreeLibrary: the first finds nothing to
  // write, the second cannot have the ended thread's lock and goes on.
  flush_streams_at_process_end();
  unload_streams(Buffer::released);

  // Clean up what the ended thread left, for the tests after this one.
  CloseHandle(reinterpret_cast<HANDLE>(file));
  stream.lock.reset_in_child();
  reset_locked(stream, 0, Direction::none);
}

}  // namespace
}  // namespace zorveka
