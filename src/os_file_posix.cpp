// POSIX (Linux) implementation of the stream OS layer.
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "os_file.h"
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
  // acted on there runs the undo (with done, the bytes the call had moved
  // before) and ends the thread. Otherwise runs wait() with cancellation
  // still held off.
  template <typename Wait>
  auto cancellable(const OnCancel& on_cancel, std::size_t done, Wait wait) const noexcept {
    if (!can_cancel(on_cancel)) return wait();
    Undo undo{&on_cancel, done};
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
  };
  static void run_undo(void* undo) {
    const auto* what = static_cast<const Undo*>(undo);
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
  if ((file & kMayWait) == 0 || !held.can_cancel(on_cancel)) return;
  held.cancellable(on_cancel, done, [&] {
    pollfd watched{descriptor(file), events, 0};
    int ready;
    while ((ready = ::poll(&watched, 1, -1)) < 0 && errno == EINTR) {
    }
    return ready;
  });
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

bool open_file(const char* name, Access access, File& out, const OnCancel& on_cancel) noexcept {
  const int flags = O_CLOEXEC | O_NOCTTY |
                    (access == Access::read ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC);
  const NoCancellation no_cancellation;
  // Opening a FIFO waits for its other end, so the open is a cancellation
  // point. (glibc acts on a cancellation that arrives in the few
  // instructions after the OS has opened the file too, and that file is
  // then left open: the C library's own fopen has the same window.)
  const int fd = no_cancellation.cancellable(on_cancel, 0, [&] { return open_retrying(name, flags); });
  if (fd < 0) return false;
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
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

// Runs when the library is unloaded with dlclose and when the process ends
// through exit or a return from main.
__attribute__((destructor)) static void zorveka_unload() { zorveka::unload_streams(); }
