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

// What a caller undoes when its thread is cancelled while an open, read or
// write waits in the OS (POSIX threads; Windows has no such cancellation).
// The wait is then the cancellation point, as in the C library's own
// streams: undo(context, done) runs, with the bytes the call had moved so
// far (always 0 for an open and a read), and the thread ends there without
// returning to the caller, whose destructors do not run (no exceptions, so
// no landing pads): undo must put back whatever the caller would have, locks
// included. With no undo the call holds cancellation off, as every other OS
// call does. A cancellation acts only while nothing is moving: a read or
// write waits for its file to be ready first, and moves bytes with
// cancellation held off; an open waits only for a FIFO's other end, after
// an OS open that does not wait, and a cancellation there closes what was
// opened before undo runs. `waiting`, if given, is raised while the call
// waits for a file that may never be ready (a pipe, a socket, a terminal),
// whether or not a cancellation may act there; never while a regular file
// or a device that answers is read or written.
struct OnCancel {
  void (*undo)(void* context, std::size_t done) noexcept = nullptr;
  void* context = nullptr;
  std::atomic<bool>* waiting = nullptr;
};

// Opens an existing file for reading, or creates/truncates one for writing
// (sharing read and write with other openers); false, with the OS's error
// set, if the OS refuses. Opening a FIFO waits for its other end, as the OS
// open does, but cancellably; no other open is a cancellation point.
bool open_file(const char* name, Access access, File& out, const OnCancel& on_cancel = {}) noexcept;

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
std::ptrdiff_t read_some(File file, void* dst, std::size_t size,
                         const OnCancel& on_cancel = {}) noexcept;

// Writes all size bytes, continuing after partial writes; returns how many
// reached the OS (less than size only after a real error).
std::size_t write_all(File file, const void* src, std::size_t size,
                      const OnCancel& on_cancel = {}) noexcept;

// Called at every open, before the first stream exists: lets the unload
// step tell the process's exit, where it must not enter the allocator, from
// a dlclose, where it releases the buffers (POSIX; Windows tells them
// apart by itself).
void watch_process_exit() noexcept;

// Closes file exactly once, never retried; false if the OS reported a failure.
bool close_file(File file) noexcept;

// Moves file's position to offset and ends the file there; false, with
// nothing changed, for a file without a position (a pipe, a terminal). For
// the process end on Windows, which puts back a write a stopped thread left
// half done.
bool cut_at(File file, std::uint64_t offset) noexcept;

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

// The asymmetric barrier behind biased stream locks (os_barrier_posix.cpp,
// os_barrier_win32.cpp). process_barrier_ready sets it up once and says
// whether it works; while it says false, no stream may be biased.
// process_barrier returns true when every other thread of the process has
// run a full memory barrier since it was called, so that a plain store such
// a thread made before is visible here, and a plain load it makes after
// sees what this thread stored before the call. A barrier that stops
// working after set-up (a system call denied later) makes
// process_barrier_ready say false from then on, and process_barrier false
// whenever no way to make one is left: the caller then needs thread_barrier
// for each thread that may hold a stream's bias.
bool process_barrier_ready() noexcept;
bool process_barrier() noexcept;

// A thread, as thread_barrier names it: the kernel's thread id on Linux.
// current_thread_id costs a system call there: it is called once when a
// thread becomes a stream's owner, never on a transfer.
using ThreadId = std::int32_t;
ThreadId current_thread_id() noexcept;

// The same barrier as process_barrier, for the one thread given, made in a
// way that needs neither membarrier nor mprotect: true once that thread has
// run it, or has ended (it then runs nothing of ours any more); false when
// deadline_ms (on monotonic_ms()'s clock) passes first, with nothing held.
bool thread_barrier(ThreadId thread, std::uint64_t deadline_ms) noexcept;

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
