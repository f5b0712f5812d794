// Windows implementation of the stream OS layer, and the DLL's unload hook.
//
// Everything here comes from KERNEL32, so the DLL needs no runtime DLL
// beyond the system's own.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "os_file.h"
#include "unload.h"

namespace zorveka::os {
namespace {

HANDLE native(File file) noexcept { return reinterpret_cast<HANDLE>(file); }

// Applies an injected fault to a call that would move size bytes. Returns
// false with the last error set when the call is to fail. Windows has no
// interrupted calls; an injected interruption stands for a transient failure
// that the caller retries, as EINTR is retried on POSIX.
enum class Admit : std::uint8_t { proceed, fail, retry };

Admit admit(Call call, DWORD& size) noexcept {
  switch (injected_fault(call)) {
    case Fault::none:
      return Admit::proceed;
    case Fault::fail:
      SetLastError(call == Call::write ? ERROR_DISK_FULL : ERROR_READ_FAULT);
      return Admit::fail;
    case Fault::interrupt:
      return Admit::retry;
    case Fault::partial:
      if (size > 1) size /= 2;
      return Admit::proceed;
  }
  return Admit::proceed;
}

// The largest count one ReadFile or WriteFile call takes.
DWORD chunk(std::size_t size) noexcept {
  constexpr std::size_t kMaxChunk = 0x40000000;
  return static_cast<DWORD>(size < kMaxChunk ? size : kMaxChunk);
}

// Buckets of sleepers for wait_while_equal: a waiter sleeps on the bucket of
// its word's address, and a wake wakes that whole bucket, since other words
// may share it. All of it is zero-initialised, so no set-up runs at load.
struct WaitBucket {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE sleepers = CONDITION_VARIABLE_INIT;
};
constinit WaitBucket g_wait_buckets[64];

WaitBucket& bucket_of(const void* word) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(word);
  return g_wait_buckets[(address >> 6) % (sizeof g_wait_buckets / sizeof g_wait_buckets[0])];
}

}  // namespace

// No thread cancellation on Windows: on_cancel is never used.
bool open_file(const char* name, Access access, File& out, const OnCancel&) noexcept {
  for (;;) {
    DWORD unused = 0;
    const Admit admitted = admit(Call::open, unused);
    if (admitted == Admit::retry) continue;
    if (admitted == Admit::fail) return false;
    // Other openers may read and write the file meanwhile, but not delete it.
    // The handle is not inherited by child processes.
    const HANDLE handle = CreateFileA(
        name, access == Access::read ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, access == Access::read ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    out = reinterpret_cast<File>(handle);
    return true;
  }
}

std::ptrdiff_t read_some(File file, void* dst, std::size_t size, const OnCancel&) noexcept {
  for (;;) {
    DWORD wanted = chunk(size);
    const Admit admitted = admit(Call::read, wanted);
    if (admitted == Admit::retry) continue;
    DWORD got = 0;
    if (admitted == Admit::proceed && ReadFile(native(file), dst, wanted, &got, nullptr)) return got;
    // A pipe whose writer has gone ends like a file.
    const DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
  }
}

std::size_t write_all(File file, const void* src, std::size_t size, const OnCancel&) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(src);
  std::size_t done = 0;
  while (done < size) {
    DWORD wanted = chunk(size - done);
    const Admit admitted = admit(Call::write, wanted);
    if (admitted == Admit::retry) continue;
    DWORD put = 0;
    if (admitted == Admit::fail || !WriteFile(native(file), bytes + done, wanted, &put, nullptr)) break;
    if (put == 0) break;  // a write that moves nothing would loop forever
    done += put;
  }
  return done;
}

bool close_file(File file) noexcept {
  const Fault fault = injected_fault(Call::close);
  // Never retried: the handle is gone whatever CloseHandle reports.
  const bool closed = CloseHandle(native(file)) != 0;
  return closed && fault != Fault::fail;
}

bool cut_at(File file, std::uint64_t offset) noexcept {
  if (GetFileType(native(file)) != FILE_TYPE_DISK) return false;
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(native(file), to, nullptr, FILE_BEGIN) && SetEndOfFile(native(file));
}

// DllMain's reserved argument tells the process's end from FreeLibrary.
void watch_process_exit() noexcept {}

Error last_error() noexcept { return GetLastError(); }

void set_last_error(Error error) noexcept { SetLastError(error); }

void refuse(Refusal refusal) noexcept {
  switch (refusal) {
    case Refusal::no_name:
      SetLastError(ERROR_INVALID_PARAMETER);
      return;
    case Refusal::empty_name:
      SetLastError(ERROR_PATH_NOT_FOUND);
      return;
    case Refusal::table_full:
      SetLastError(ERROR_TOO_MANY_OPEN_FILES);
      return;
  }
}

void* allocate_buffer(std::size_t size) noexcept {
  DWORD unused = 0;
  // The process heap, not the C runtime's: it stays usable while the DLL is
  // detached at process end.
  return admit(Call::allocate, unused) == Admit::proceed ? HeapAlloc(GetProcessHeap(), 0, size) : nullptr;
}

void release_buffer(void* buffer) noexcept {
  if (buffer != nullptr) HeapFree(GetProcessHeap(), 0, buffer);
}

void wait_while_equal(std::atomic<std::uint32_t>& word, std::uint32_t value,
                      std::uint32_t timeout_ms) noexcept {
  WaitBucket& bucket = bucket_of(&word);
  AcquireSRWLockExclusive(&bucket.lock);
  // The waker changes the word before it takes the bucket's lock, so a change
  // is either seen here or followed by a wake after this thread sleeps.
  if (word.load(std::memory_order_acquire) == value) {
    SleepConditionVariableSRW(&bucket.sleepers, &bucket.lock,
                              timeout_ms == kForever ? INFINITE : timeout_ms, 0);
  }
  ReleaseSRWLockExclusive(&bucket.lock);
}

void wake_one(std::atomic<std::uint32_t>& word) noexcept {
  WaitBucket& bucket = bucket_of(&word);
  AcquireSRWLockExclusive(&bucket.lock);
  ReleaseSRWLockExclusive(&bucket.lock);
  WakeAllConditionVariable(&bucket.sleepers);
}

void yield_processor() noexcept { SwitchToThread(); }

std::uint64_t monotonic_ms() noexcept { return GetTickCount64(); }

// Windows has no fork.
void on_fork(void (*)(), void (*)(), void (*)()) noexcept {}

}  // namespace zorveka::os

namespace {

// Set when the objects run inside the DLL, whose unload DllMain handles.
bool g_loaded_as_dll = false;

}  // namespace

// The DLL's unload hook. At process end (reserved non-null) the OS has
// already ended every other thread, possibly while it held the table's or a
// stream's lock, or in the middle of a write, so pending bytes are written
// without locking, a write left half done is put back to whole values, and
// nothing else is done. On FreeLibrary the other threads live on, and the
// unload step takes their locks, waiting only briefly, and releases the
// buffers (the process heap can be entered there).
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_loaded_as_dll = true;
    DisableThreadLibraryCalls(instance);
  } else if (reason == DLL_PROCESS_DETACH) {
    if (reserved == nullptr) {
      zorveka::unload_streams(zorveka::Buffer::released);
    } else {
      zorveka::flush_streams_at_process_end();
    }
  }
  return TRUE;
}

// Linked straight into a program, the objects have no DllMain; the unload
// step then runs at exit or on return from main, like the POSIX build's.
__attribute__((destructor)) static void zorveka_unload() {
  if (!g_loaded_as_dll) zorveka::unload_streams(zorveka::Buffer::kept);
}
