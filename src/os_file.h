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

// Whether streams may be biased to one thread (biased_lock.h). The build
// turns it off where a tool cannot follow the asymmetric barrier
// (ThreadSanitizer): every transfer then takes the stream's lock.
inline constexpr bool kBiasedLocking = ZORVEKA_BIASED_LOCKING != 0;

// Opens an existing regular file for reading, or creates/truncates one for
// writing (sharing read and write with other openers); false, with the OS's
// error set, if the OS refuses.
bool open_file(const char* name, Access access, File& out) noexcept;

// The calling thread's OS error: errno on POSIX, the last-error code on
// Windows. When an open fails, the host reads there why: so whatever runs
// after the failed OS call (closing, freeing the entry, unlocking) saves it
// first and puts it back last.
using Error = std::uint32_t;
Error last_error() noexcept;
void set_last_error(Error error) noexcept;

// The opens the library refuses by itself, before asking the OS; refuse sets
// the platform's code for each (the comments name POSIX's, then Windows').
enum class Refusal : std::uint8_t {
  no_name,     // the name is a null pointer: EINVAL, ERROR_INVALID_PARAMETER
  empty_name,  // as the OS reports "": ENOENT, ERROR_PATH_NOT_FOUND
  table_full,  // every entry is open: EMFILE, ERROR_TOO_MANY_OPEN_FILES
};
void refuse(Refusal refusal) noexcept;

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

// Blocks while word holds value (spurious returns allowed), for at most
// timeout_ms milliseconds unless that is kForever.
inline constexpr std::uint32_t kForever = 0xFFFFFFFF;
void wait_while_equal(std::atomic<std::uint32_t>& word, std::uint32_t value,
                      std::uint32_t timeout_ms = kForever) noexcept;
// Wakes one thread blocked in wait_while_equal on word.
void wake_one(std::atomic<std::uint32_t>& word) noexcept;
// Gives the processor to another thread, for polls that must not spin hot.
void yield_processor() noexcept;
// Milliseconds on a clock that only moves forwards, for deadlines.
std::uint64_t monotonic_ms() noexcept;

// The asymmetric barrier behind biased stream locks: when process_barrier
// returns, every other thread of the process has run a full memory barrier
// since it was called, so a plain store that thread made before is visible
// here, and a plain load it makes after sees what this thread stored before
// the call. process_barrier_ready sets the barrier up once and says whether
// it works; while it says false, no stream may be biased. A barrier that
// stops working after set-up (a system call denied later) makes
// process_barrier_ready say false from then on, and process_barrier falls
// back to a way that needs no such permission, for the streams still biased.
bool process_barrier_ready() noexcept;
void process_barrier() noexcept;

// Runs prepare before the process forks, and parent or child after it, in the
// parent and in the child. Only the first call registers them, so later calls
// cost a load; it must not be called under a lock that prepare takes. A
// platform without fork ignores it.
void on_fork(void (*prepare)(), void (*parent)(), void (*child)()) noexcept;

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
