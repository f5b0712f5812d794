// POSIX (Linux) implementation of the stream OS layer.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cxxabi.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "os_file.h"
#include "keep_loaded.h"
#include "unload.h"

static_assert(sizeof(off_t) == 8, "large-file support is required (_FILE_OFFSET_BITS=64)");

namespace zorveka::os {
namespace {

// Applies an injected fault to a call that would move size bytes. Returns
// false with errno set when the call is to fail outright.
bool admit(Call call, std::size_t& size) noexcept {
  switch (injected_fault(call)) {
    case Fault::none:
      return true;
    case Fault::fail:
      errno = call == Call::write ? ENOSPC : EIO;
      return false;
    case Fault::interrupt:
      errno = EINTR;
      return false;
    case Fault::partial:
      if (size > 1) size /= 2;
      return true;
  }
  return true;
}

// Holds off thread cancellation for one scope. Every OS call below runs
// under a stream's lock or while an entry is being opened; a cancellation
// acted on inside one would leave that lock held or that entry reserved for
// ever (the library has no unwinding to release them). A cancellation
// request that arrives meanwhile is acted on at the host's next
// cancellation point, after the call has returned, unless the call waits
// through cancellable(), the one place where a caller's undo is registered.
class NoCancellation {
 public:
  NoCancellation() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
  ~NoCancellation() {
    const int error = errno;  // a failed call's reason is the caller's to read
    pthread_setcancelstate(previous_, nullptr);
    errno = error;
  }
  NoCancellation(const NoCancellation&) = delete;
  NoCancellation& operator=(const NoCancellation&) = delete;

  // Whether cancellable() lets a cancellation act: the caller gave an undo
  // and the host had cancellation enabled.
  bool can_cancel(const OnCancel& on_cancel) const noexcept {
    return on_cancel.undo != nullptr && previous_ == PTHREAD_CANCEL_ENABLE;
  }

  // Runs wait() as a cancellation point when can_cancel: a cancellation
  // acted on there closes `opened` (if not -1), runs the undo (with done,
  // the bytes the call had moved before) and ends the thread. Otherwise runs
  // wait() with cancellation still held off.
  template <typename Wait>
  auto cancellable(const OnCancel& on_cancel, std::size_t done, Wait wait, int opened = -1) const noexcept {
    if (!can_cancel(on_cancel)) return wait();
    Undo undo{&on_cancel, done, opened};
    decltype(wait()) result{};
    // Without exceptions glibc's macros register a jump buffer: the forced
    // unwinding of a cancellation jumps back here, runs the undo, and goes on
    // unwinding through the library's frames (which have unwind tables but no
    // landing pads) to the host's own cleanup handlers.
    pthread_cleanup_push(run_undo, &undo);
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    result = wait();
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    pthread_cleanup_pop(0);
    return result;
  }

 private:
  struct Undo {
    const OnCancel* on_cancel;
    std::size_t done;
    int opened;
  };
  static void run_undo(void* undo) {
    const auto* what = static_cast<const Undo*>(undo);
    if (what->opened >= 0) ::close(what->opened);
    what->on_cancel->undo(what->on_cancel->context, what->done);
  }

  int previous_ = PTHREAD_CANCEL_ENABLE;
};

// Keeps SIGPIPE, which would end the host, away from this thread while it
// writes: a pipe whose reader has gone then fails the write with EPIPE, like
// any other failed write. A SIGPIPE the host had pending stays pending.
class SigpipeGuard {
 public:
  SigpipeGuard() noexcept {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    // Only a thread that already blocked SIGPIPE can have one pending.
    if (sigismember(&previous_, SIGPIPE) == 1) {
      sigset_t pending;
      was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
  }
  ~SigpipeGuard() {
    if (broke_pipe_ && !was_pending_) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  void note_error(int error) noexcept { broke_pipe_ = broke_pipe_ || error == EPIPE; }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool was_pending_ = false;
  bool broke_pipe_ = false;
};

int open_retrying(const char* name, int flags) noexcept {
  for (;;) {
    std::size_t unused = 0;
    int fd = admit(Call::open, unused) ? ::open(name, flags, 0666) : -1;
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Opens name without waiting for anything, so that the open is no
// cancellation point and a cancellation can never land between the OS
// giving a descriptor and the caller keeping it: O_NONBLOCK makes a FIFO's
// open return at once for reading and fail with ENXIO for writing when it
// has no reader (open_file waits for the other end itself, cancellably).
// An open that O_NONBLOCK would fail rather than wait for (a file under a
// lease that must be broken first, a device that is busy for a moment) is
// made again as the OS would make it, waiting with cancellation held off.
int open_without_waiting(const char* name, int flags) noexcept {
  const int fd = open_retrying(name, flags | O_NONBLOCK);
  if (fd >= 0 || (errno != EAGAIN && errno != EBUSY)) return fd;
  return open_retrying(name, flags);
}

bool names_a_fifo(const char* name) noexcept {
  const int error = errno;
  struct stat info {};
  const bool fifo = ::stat(name, &info) == 0 && S_ISFIFO(info.st_mode);
  errno = error;
  return fifo;
}

// Whether a FIFO opened for reading without waiting has a writer now, or
// bytes that one left: what its blocking open would have waited for. tee
// tells it without taking any byte: it copies one into a scratch pipe if
// there is one, fails with EAGAIN when writers are there but no byte yet,
// and returns 0 when there is no writer. When the scratch pipe cannot be
// had, the open goes on as if a writer were there.
bool fifo_has_writer(int fd) noexcept {
  int scratch[2];
  if (::pipe2(scratch, O_CLOEXEC | O_NONBLOCK) != 0) return true;
  const ssize_t copied = ::tee(fd, scratch[1], 1, SPLICE_F_NONBLOCK);
  ::close(scratch[0]);
  ::close(scratch[1]);
  return copied != 0;
}

// The pause between two looks at a FIFO's other end, which the OS signals
// no event for: from 1 ms, doubling, up to kMostPauseMs.
constexpr int kMostPauseMs = 50;
int next_pause(int ms) noexcept { return ms * 2 < kMostPauseMs ? ms * 2 : kMostPauseMs; }

// Waits, as a cancellation point, until the FIFO opened as fd for reading
// has had a writer; a cancellation closes fd before the caller's undo runs.
void wait_for_writer(const NoCancellation& held, int fd, const OnCancel& on_cancel) noexcept {
  for (int ms = 1;; ms = next_pause(ms)) {
    if (fifo_has_writer(fd)) return;
    // Bytes, or the hang-up of a writer that came and went, end the wait at
    // once; a writer that came and writes nothing yet is seen at the next look.
    pollfd watched{fd, POLLIN, 0};
    if (held.cancellable(on_cancel, 0, [&] { return ::poll(&watched, 1, ms); }, fd) > 0) return;
  }
}

// Opens a FIFO for writing once it has a reader, looking again after each
// pause, which is a cancellation point (nothing is open then); -1 with
// errno set if the open fails for another reason meanwhile.
int open_fifo_for_writing(const NoCancellation& held, const char* name, int flags,
                          const OnCancel& on_cancel) noexcept {
  for (int ms = 1;; ms = next_pause(ms)) {
    held.cancellable(on_cancel, 0, [&] { return ::poll(nullptr, 0, ms); });
    const int fd = open_without_waiting(name, flags);
    if (fd >= 0 || errno != ENXIO) return fd;
  }
}

// A File is the descriptor, with two bits above every descriptor a process
// can have (Linux's limit on open files stays far below 2^29): one set when
// writing to it can raise SIGPIPE, one when a transfer can wait for ever
// (a pipe, a socket, a terminal), which then waits for the file to be ready,
// cancellably, before it moves any byte.
constexpr File kMayBreakPipe = File{1} << 30;
constexpr File kMayWait = File{1} << 29;

int descriptor(File file) noexcept { return static_cast<int>(file & (kMayWait - 1)); }

// Waits until fd is ready for events (or has hung up or failed, which the
// transfer that follows then meets), as a cancellation point: nothing has
// moved yet, so a cancellation acted on here loses and doubles nothing. Only
// files that can wait for ever are polled, and only when a cancellation may
// act; the transfer itself then does not wait (a pipe that polls writable
// takes a 4096-byte write whole), unless another process takes the data or
// the room in between.
void wait_ready(const NoCancellation& held, File file, short events, const OnCancel& on_cancel,
                std::size_t done) noexcept {
  if ((file & kMayWait) == 0) return;
  pollfd watched{descriptor(file), events, 0};
  // Ready at once (a busy pipe, a device that always answers): no wait.
  if (::poll(&watched, 1, 0) != 0) return;
  if (on_cancel.waiting != nullptr) on_cancel.waiting->store(true, std::memory_order_relaxed);
  held.cancellable(on_cancel, done, [&] {
    int ready;
    while ((ready = ::poll(&watched, 1, -1)) < 0 && errno == EINTR) {
    }
    return ready;
  });
  if (on_cancel.waiting != nullptr) on_cancel.waiting->store(false, std::memory_order_relaxed);
}

// Writes until size bytes have gone or the OS refuses; tells a guard, if
// there is one, why it refused.
std::size_t write_loop(const NoCancellation& held, File file, const unsigned char* bytes,
                       std::size_t size, const OnCancel& on_cancel, SigpipeGuard* guard) noexcept {
  std::size_t done = 0;
  while (done < size) {
    wait_ready(held, file, POLLOUT, on_cancel, done);
    std::size_t n = size - done;
    const ssize_t put = admit(Call::write, n) ? ::write(descriptor(file), bytes + done, n) : -1;
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put == 0 || errno != EINTR) {
      if (put < 0 && guard != nullptr) guard->note_error(errno);
      break;  // a write that moves nothing would loop forever
    }
  }
  return done;
}

}  // namespace

namespace {
std::atomic<bool> g_kept_loaded{false};
}  // namespace

// Called from the first time one of the library's calls may wait in the OS
// for a file that may never be ready: a thread blocked there when the host
// calls dlclose returns into the library's code later, which must still be
// mapped then. The unload step cannot do it when it finds such a thread: by
// the time it runs, the dynamic loader has already decided to unmap the
// library. The barrier's signal handler needs the same (os_barrier_posix.cpp).
void keep_loaded() noexcept {
  if (g_kept_loaded.load(std::memory_order_relaxed) || g_kept_loaded.exchange(true)) return;
  const int error = errno;
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&keep_loaded), &self) != 0 && self.dli_fname != nullptr) {
    ::dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  }
  errno = error;
}

bool open_file(const char* name, Access access, File& out, const OnCancel& on_cancel) noexcept {
  const int flags = O_CLOEXEC | O_NOCTTY |
                    (access == Access::read ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC);
  const NoCancellation no_cancellation;
  // The OS open never waits here, so it is no cancellation point; only the
  // wait for a FIFO's other end is, and a cancellation there leaves nothing
  // open.
  int fd = open_without_waiting(name, flags);
  if (fd < 0 && errno == ENXIO && access == Access::write && names_a_fifo(name)) {
    keep_loaded();
    fd = open_fifo_for_writing(no_cancellation, name, flags, on_cancel);
  }
  if (fd < 0) return false;
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  if (known && access == Access::read && S_ISFIFO(info.st_mode)) {
    keep_loaded();
    wait_for_writer(no_cancellation, fd, on_cancel);
  }
  ::fcntl(fd, F_SETFL, 0);  // transfers wait as usual: O_NONBLOCK was for the open only
  // A directory opens for reading on Linux; on Windows it cannot be opened as
  // a file at all, and reading it would fail anyway, so refuse it here.
  if (access == Access::read && (!known || S_ISDIR(info.st_mode))) {
    // The reason left for the host: fstat's, or the one a directory opened
    // for writing gets.
    const int error = known ? EISDIR : errno;
    ::close(fd);
    errno = error;
    return false;
  }
  const bool may_wait =
      !known || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode);
  if (may_wait) keep_loaded();
  // Only pipes and sockets raise SIGPIPE: writes to anything else need no
  // guard, which costs two system calls per flush.
  const bool may_break_pipe =
      access == Access::write && (!known || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
  out = File{fd} | (may_wait ? kMayWait : 0) | (may_break_pipe ? kMayBreakPipe : 0);
  return true;
}

std::ptrdiff_t read_some(File file, void* dst, std::size_t size, const OnCancel& on_cancel) noexcept {
  const NoCancellation no_cancellation;
  wait_ready(no_cancellation, file, POLLIN, on_cancel, 0);
  for (;;) {
    std::size_t n = size;
    const ssize_t got = admit(Call::read, n) ? ::read(descriptor(file), dst, n) : -1;
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::size_t write_all(File file, const void* src, std::size_t size, const OnCancel& on_cancel) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(src);
  const NoCancellation no_cancellation;  // sigtimedwait, in the guard, is a cancellation point too
  if ((file & kMayBreakPipe) == 0) return write_loop(no_cancellation, file, bytes, size, on_cancel, nullptr);
  // A cancellation in a wait leaves SIGPIPE blocked in a thread that is
  // ending; the guard has nothing to discard then, since a broken pipe ends
  // the loop before any further wait.
  SigpipeGuard no_sigpipe;
  return write_loop(no_cancellation, file, bytes, size, on_cancel, &no_sigpipe);
}

bool cut_at(File file, std::uint64_t offset) noexcept {
  const int fd = descriptor(file);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto at = static_cast<off_t>(offset);
  return ::lseek(fd, at, SEEK_SET) == at && ::ftruncate(fd, at) == 0;
}

bool close_file(File file) noexcept {
  const NoCancellation no_cancellation;
  const Fault fault = injected_fault(Call::close);
  // Never retried: Linux releases the descriptor even when close reports
  // EINTR, and a retry could close one another thread has just been given.
  const int rc = ::close(descriptor(file));
  if (fault == Fault::fail) return false;
  return rc == 0 || errno == EINTR || errno == EINPROGRESS;
}

Error last_error() noexcept { return static_cast<Error>(errno); }

void set_last_error(Error error) noexcept { errno = static_cast<int>(error); }

void refuse(Refusal refusal) noexcept {
  switch (refusal) {
    case Refusal::no_name:
      errno = EINVAL;
      return;
    case Refusal::empty_name:
      errno = ENOENT;
      return;
    case Refusal::table_full:
      errno = EMFILE;
      return;
  }
}

void* allocate_buffer(std::size_t size) noexcept {
  std::size_t unused = 0;
  return admit(Call::allocate, unused) ? std::malloc(size) : nullptr;
}

void release_buffer(void* buffer) noexcept { std::free(buffer); }

void wait_while_equal(std::atomic<std::uint32_t>& word, std::uint32_t value,
                      std::uint32_t timeout_ms) noexcept {
  timespec timeout{};
  timeout.tv_sec = static_cast<time_t>(timeout_ms / 1000);
  timeout.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
  // A futex wait through syscall() is no cancellation point.
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value,
            timeout_ms == kForever ? nullptr : &timeout, nullptr, 0);
}

void wake_one(std::atomic<std::uint32_t>& word) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

void yield_processor() noexcept { ::sched_yield(); }

std::uint64_t monotonic_ms() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

namespace {

using Handler = void (*)();
// Every caller passes the same handlers; atomics, since several may store them at once.
std::atomic<Handler> g_fork_prepare{nullptr};
std::atomic<Handler> g_fork_parent{nullptr};
std::atomic<Handler> g_fork_child{nullptr};
pthread_once_t g_fork_once = PTHREAD_ONCE_INIT;

void in_forked_child() { g_fork_child.load(std::memory_order_relaxed)(); }

void register_fork_handlers() {
  ::pthread_atfork(g_fork_prepare.load(std::memory_order_relaxed),
                   g_fork_parent.load(std::memory_order_relaxed), in_forked_child);
}

}  // namespace

void on_fork(Handler prepare, Handler parent, Handler child) noexcept {
  g_fork_prepare.store(prepare, std::memory_order_relaxed);
  g_fork_parent.store(parent, std::memory_order_relaxed);
  g_fork_child.store(child, std::memory_order_relaxed);
  ::pthread_once(&g_fork_once, register_fork_handlers);
}

}  // namespace zorveka::os

namespace zorveka::os {
namespace {

// Non-zero once the process has begun to exit: the C library's exit stores
// the time there, through a handler registered as the main program's, which
// exit runs and dlclose never does. The stamp and the handler (the C
// library's time()) both outlive the library, should dlclose unmap it: the
// stamp has a page of its own, which no leak checker counts (one per load
// of the library that opened a file).
std::time_t* g_exit_stamp = nullptr;
pthread_once_t g_exit_stamp_once = PTHREAD_ONCE_INIT;

void make_exit_stamp() {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's own time() cannot run from an exit handler: unknown,
  // which counts as exiting (it checks no leaks).
  return;
#endif
  void* page = ::mmap(nullptr, sizeof(std::time_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  // time(page) stores into page and its result is dropped: called as a
  // handler of one pointer argument, as every ABI the library builds for
  // allows (through void (*)(), which says the cast is meant).
  const auto stamp = reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&::time));
  if (abi::__cxa_atexit(stamp, page, nullptr) == 0) {
    g_exit_stamp = static_cast<std::time_t*>(page);
  } else {
    ::munmap(page, sizeof(std::time_t));
  }
}

}  // namespace

void watch_process_exit() noexcept {
  const int error = errno;
  ::pthread_once(&g_exit_stamp_once, make_exit_stamp);
  errno = error;
}

}  // namespace zorveka::os

// Runs when the library is unloaded with dlclose and when the process ends
// through exit or a return from main. At exit the buffers stay allocated:
// exit may have been called from a signal handler that interrupted malloc
// (the host's error), where free would wait for ever. Unknown (no stream
// was ever opened, or the stamp could not be made) counts as exiting.
__attribute__((destructor)) static void zorveka_unload() {
  const std::time_t* const stamp = zorveka::os::g_exit_stamp;
  const bool exiting = stamp == nullptr || *stamp != 0;
  zorveka::unload_streams(exiting ? zorveka::Buffer::kept : zorveka::Buffer::released);
}
