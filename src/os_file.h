// The operating-system services a stream needs, one implementation file per
// platform (os_file_posix.cpp, os_file_win32.cpp), picked by the build.
//
// Error translation, EINTR retries and partial-write loops live behind this
// interface and nowhere else: the stream logic above sees only counts and
// success flags.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zorveka::os {

// A native file: a descriptor on POSIX, a HANDLE on Windows.
using File = std::intptr_t;

enum class Access : std::uint8_t { read, write };

// Opens an existing regular file for reading, or creates/truncates one for
// writing (sharing read and write with other openers); false if the OS refuses.
bool open_file(const char* name, Access access, File& out) noexcept;

// Reads up to size bytes; returns how many (0 at end of file, or when the
// writer of a pipe has gone), or -1 if the OS read failed.
std::ptrdiff_t read_some(File file, void* dst, std::size_t size) noexcept;

// Writes all size bytes, continuing after partial writes; returns how many
// reached the OS (less than size only after a real error).
std::size_t write_all(File file, const void* src, std::size_t size) noexcept;

// Closes file exactly once, never retried; false if the OS reported a failure.
bool close_file(File file) noexcept;

// Memory for a transfer buffer; nullptr when none can be had.
void* allocate_buffer(std::size_t size) noexcept;
void release_buffer(void* buffer) noexcept;

// Blocks while word holds value (spurious returns allowed).
void wait_while_equal(std::atomic<std::uint32_t>& word, std::uint32_t value) noexcept;
// Wakes one thread blocked in wait_while_equal on word.
void wake_one(std::atomic<std::uint32_t>& word) noexcept;

// A byte that is non-zero while the process is known to have a single
// thread. The platform file defines the pointer: on POSIX it is the C
// library's own record, which turns zero inside the call that creates the
// second thread, before that thread runs; a platform that cannot tell points
// it at a byte that is always zero. Read inline on every transfer, so no call
// is spent on it.
extern const char* const g_single_threaded;

// True while the process is known to have a single thread: the calling one.
inline bool single_threaded() noexcept { return *g_single_threaded != 0; }

// Test seam: a hook consulted before every OS call above, which can make the
// call fail, fail first with EINTR, or move only part of its bytes. Only
// tests install one; the exported interface never reaches it.
enum class Call : std::uint8_t { open, read, write, close, allocate };
enum class Fault : std::uint8_t { none, fail, interrupt, partial };
using FaultHook = Fault (*)(Call call) noexcept;

inline std::atomic<FaultHook> g_fault_hook{nullptr};

inline Fault injected_fault(Call call) noexcept {
  FaultHook hook = g_fault_hook.load(std::memory_order_acquire);
  return hook == nullptr ? Fault::none : hook(call);
}

}  // namespace zorveka::os
