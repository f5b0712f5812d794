// POSIX (Linux): the asymmetric barriers behind biased stream locks
// (os_file.h): membarrier, the page-protection flush it falls back to, and,
// where neither makes a barrier, a signal that the owning thread answers.
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>

#include "os_file.h"
#include "keep_loaded.h"
#include "test_seams.h"

namespace zorveka::os {
namespace {

// kFallback: membarrier worked when it was set up and has failed since (a
// seccomp filter installed later denies it). No stream is biased from then
// on, and the streams that still are get the page flush below, or where
// that makes no barrier, a signal to their owner.
enum BarrierState : std::uint32_t { kUnknown, kReady, kFallback, kUnavailable };
std::atomic<std::uint32_t> g_barrier_state{kUnknown};

long membarrier(int command) noexcept {
  if (seam::denied(seam::Denial::membarrier)) {
    errno = EPERM;
    return -1;
  }
  return ::syscall(SYS_membarrier, command, 0, 0);
}

int protect(void* page, std::size_t size, int protection) noexcept {
  if (seam::denied(seam::Denial::mprotect)) {
    errno = EPERM;
    return -1;
  }
  return ::mprotect(page, size, protection);
}

// --- The page flush ---------------------------------------------------------
// Taking a permission away from a present page makes the kernel flush its
// translation on every processor that runs a thread of the process, and on
// x86 that flush is an interrupt in which each of them runs a locked
// instruction before the caller's mprotect returns: a barrier, as on
// Windows (os_barrier_win32.cpp). Elsewhere (arm64 invalidates with a
// broadcast instruction, no interrupt) it is none, and the signal below
// stands in. The page is made with the barrier, before any stream is
// biased, so that nothing a later filter denies is needed but mprotect.
#if defined(__x86_64__) || defined(__i386__)
constexpr bool kPageFlushIsBarrier = true;
#else
constexpr bool kPageFlushIsBarrier = false;
#endif
constexpr std::size_t kFlushPageSize = 4096;
std::atomic<void*> g_flush_page{nullptr};
pthread_mutex_t g_flush_lock = PTHREAD_MUTEX_INITIALIZER;

void make_flush_page() noexcept {
  if (!kPageFlushIsBarrier || g_flush_page.load(std::memory_order_acquire) != nullptr) return;
  void* page = ::mmap(nullptr, kFlushPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return;
  // Best effort: each flush writes to the page first anyway.
  ::mlock(page, kFlushPageSize);
  void* expected = nullptr;
  if (!g_flush_page.compare_exchange_strong(expected, page, std::memory_order_acq_rel)) {
    ::munmap(page, kFlushPageSize);  // another thread made one first
  }
}

// True if the flush ran, and so was a barrier; false if mprotect was
// refused (a filter may deny it too), and nothing happened.
bool flush_by_page() noexcept {
  void* const page = g_flush_page.load(std::memory_order_acquire);
  if (page == nullptr) return false;
  ::pthread_mutex_lock(&g_flush_lock);
  bool flushed = false;
  if (protect(page, kFlushPageSize, PROT_READ | PROT_WRITE) == 0) {
    // Present and dirty, so that every processor may hold its translation.
    auto* const word = static_cast<volatile std::uint32_t*>(page);
    *word = *word + 1;
    flushed = protect(page, kFlushPageSize, PROT_NONE) == 0;
  }
  ::pthread_mutex_unlock(&g_flush_lock);
  return flushed;
}

// --- The signal -------------------------------------------------------------
// The barrier of last resort, for one thread: a signal sent to it
// (tgkill), whose handler, in that thread, runs a full fence and then
// acknowledges with a release store, for which the sender waits.
// - Why it is a barrier: the handler runs in the owner's thread between two
//   of its instructions, at a point P. It first reads the request with an
//   acquire load, and the sender stored the request (release) after "asked":
//   so every load the owner makes after P sees "asked". Its fence and
//   release store put every store the owner made before P (inside_ = 1)
//   before the acknowledgement, which the sender reads with an acquire load
//   before it loads inside_. That is the whole of what membarrier promises
//   for that thread, on any processor.
// - A thread id, not a pthread_t: a thread that has ended makes tgkill fail
//   with ESRCH (a pthread_t of an ended, joined thread may not be used at
//   all), and an ended owner runs nothing of ours, so that is as good as an
//   acknowledgement. An id that the kernel has given to a new thread of the
//   process since gets the signal and acknowledges: a barrier for nobody,
//   and harmless. The handler acknowledges only a request for its own id,
//   so a late signal to some other thread cannot stand in for the owner's.
// - The signal: the highest real-time signal that has neither a handler
//   nor SIG_IGN when the first one is needed; another library's or the
//   host's handler is never replaced, and is checked for again before each
//   sending, in case the host took the signal since. SA_RESTART, so that
//   the owner's interrupted system calls go on where they can.
// - Async-signal-safety: the handler makes two atomic loads, a fence, a
//   compare-exchange and one system call (the futex wake), and keeps errno.
// - A host that blocks the signal in the owner's thread (a process that
//   takes its signals on one thread with sigwait) gets the signal only when
//   it unblocks it: until then the sender waits, sleeping, and checks now
//   and then whether the thread has ended; a caller with a deadline (the
//   unload step, a fork) gives up at it, and its stream keeps "asked" set.
// - Once the handler is installed, the library pins itself in memory, so
//   that a signal still pending at dlclose never runs unmapped code.
// - One request at a time (g_sending); a thread that waits for its turn
//   keeps to its deadline too.
std::atomic<int> g_signal{0};
std::atomic<bool> g_sending{false};
// The request in flight: the target's thread id, stored before its round.
std::atomic<std::uint32_t> g_target{0};
std::atomic<std::uint32_t> g_round{0};
// The last round its target answered; a futex word.
std::atomic<std::uint32_t> g_answered{0};

constexpr std::uint32_t kPollMs = 1;
// A sender with no answer yet checks now and then whether the target has
// ended, and sends again (the first signal may have gone to a thread that
// ended since, whose id a new thread may have), at growing intervals, so
// that a thread that blocks the signal for long does not collect a queue.
constexpr std::uint32_t kFirstResendMs = 100;
constexpr std::uint32_t kLongestResendMs = 10000;

void answer_barrier_request(int) {
  const int saved_errno = errno;
  // The round first: its acquire makes its own target, and "asked",
  // visible. A target of a later round read with an older round answers
  // only that older round, which nobody waits for any more.
  const std::uint32_t round = g_round.load(std::memory_order_acquire);
  const std::uint32_t target = g_target.load(std::memory_order_relaxed);
  if (target == static_cast<std::uint32_t>(::syscall(SYS_gettid))) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::uint32_t seen = g_answered.load(std::memory_order_relaxed);
    // A late answer to an older round never takes back a newer one.
    while (static_cast<std::int32_t>(round - seen) > 0 &&
           !g_answered.compare_exchange_weak(seen, round, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&g_answered), FUTEX_WAKE_PRIVATE, INT_MAX,
              nullptr, nullptr, 0);
  }
  errno = saved_errno;
}

bool is_ours(const struct sigaction& action) noexcept {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == answer_barrier_request;
}

// The highest signal still worth trying: an emulator may accept a handler
// for a signal that it cannot send (qemu-user keeps the last two for
// itself, and tgkill then fails with EINVAL).
std::atomic<int> g_highest_usable{0};

// The signal to send: ours if it still is, else a free one, installed now;
// 0 if every real-time signal is taken.
int barrier_signal() noexcept {
  struct sigaction current{};
  int signal = g_signal.load(std::memory_order_relaxed);
  if (signal != 0 && ::sigaction(signal, nullptr, &current) == 0 && is_ours(current)) return signal;
  const int highest = g_highest_usable.load(std::memory_order_relaxed);
  for (signal = highest != 0 ? highest : SIGRTMAX; signal >= SIGRTMIN; --signal) {
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if (is_ours(current)) break;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction mine{};
    mine.sa_handler = answer_barrier_request;
    sigemptyset(&mine.sa_mask);
    mine.sa_flags = SA_RESTART;
    if (::sigaction(signal, &mine, nullptr) == 0) break;
  }
  if (signal < SIGRTMIN) return 0;
  if (g_signal.exchange(signal, std::memory_order_relaxed) == 0) keep_loaded();
  return signal;
}

// Gives back a signal that cannot be sent, and tries the ones below it.
void give_up_signal(int signal) noexcept {
  struct sigaction original{};
  original.sa_handler = SIG_DFL;
  sigemptyset(&original.sa_mask);
  ::sigaction(signal, &original, nullptr);
  g_highest_usable.store(signal - 1, std::memory_order_relaxed);
  g_signal.store(0, std::memory_order_relaxed);
}

enum class Sent { delivered, thread_ended, not_now };

Sent send_request(pid_t thread) noexcept {
  for (;;) {
    const int signal = barrier_signal();
    if (signal == 0) return Sent::not_now;
    if (::syscall(SYS_tgkill, ::getpid(), thread, signal) == 0) return Sent::delivered;
    if (errno == ESRCH) return Sent::thread_ended;
    if (errno != EINVAL) break;
    give_up_signal(signal);
  }
  // EAGAIN: the queue of pending real-time signals is full; anything else
  // (a filter denying tgkill) is no answer either: the sender tries again.
  return Sent::not_now;
}

bool thread_has_ended(pid_t thread) noexcept {
  return ::syscall(SYS_tgkill, ::getpid(), thread, 0) != 0 && errno == ESRCH;
}

void sleep_ms(std::uint32_t ms) noexcept {
  timespec pause{0, static_cast<long>(ms) * 1000000L};
  ::nanosleep(&pause, nullptr);
}

bool take_turn(std::uint64_t deadline_ms) noexcept {
  while (g_sending.exchange(true, std::memory_order_acquire)) {
    if (monotonic_ms() >= deadline_ms) return false;
    sleep_ms(kPollMs);
  }
  return true;
}

void reset_in_child() noexcept {
  // The child is a process of its own: it registers its barrier anew before
  // it biases a stream, and no request of the parent's is in flight here.
  g_barrier_state.store(kUnknown, std::memory_order_relaxed);
  g_sending.store(false, std::memory_order_relaxed);
}

pthread_once_t g_child_handler_once = PTHREAD_ONCE_INIT;
void register_child_handler() { ::pthread_atfork(nullptr, nullptr, reset_in_child); }

}  // namespace

bool process_barrier_ready() noexcept {
  std::uint32_t state = g_barrier_state.load(std::memory_order_acquire);
  if (state == kUnknown) {
    ::pthread_once(&g_child_handler_once, register_child_handler);
    // Registering twice, by two threads at once, is harmless.
    const bool ready = kBiasedLocking &&
                       membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
                       membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
    if (ready) make_flush_page();
    state = ready ? kReady : kUnavailable;
    g_barrier_state.store(state, std::memory_order_release);
  }
  return state == kReady;
}

bool process_barrier() noexcept {
  if (g_barrier_state.load(std::memory_order_acquire) == kReady) {
    // An interruption is retried; any other failure means the call is
    // denied now (membarrier(2) lists no other once registration worked).
    for (;;) {
      if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) {
        seam::count(seam::g_process_barriers);
        return true;
      }
      if (errno != EINTR) break;
    }
    g_barrier_state.store(kFallback, std::memory_order_release);
  }
  if (!kPageFlushIsBarrier || !flush_by_page()) return false;
  seam::count(seam::g_process_barriers);
  return true;
}

ThreadId current_thread_id() noexcept { return static_cast<ThreadId>(::syscall(SYS_gettid)); }

bool thread_barrier(ThreadId thread, std::uint64_t deadline_ms) noexcept {
  if (!take_turn(deadline_ms)) return false;
  const std::uint32_t round = g_round.load(std::memory_order_relaxed) + 1;
  g_target.store(static_cast<std::uint32_t>(thread), std::memory_order_relaxed);
  g_round.store(round, std::memory_order_release);
  bool answered = false;
  std::uint64_t next_send = 0;
  std::uint32_t resend_ms = kFirstResendMs;
  for (;;) {
    const std::uint32_t seen = g_answered.load(std::memory_order_acquire);
    if (seen == round) {
      answered = true;
      seam::count(seam::g_answered_signals);
      break;
    }
    const std::uint64_t now = monotonic_ms();
    if (now >= next_send) {
      const Sent sent = next_send != 0 && thread_has_ended(thread) ? Sent::thread_ended
                                                                   : send_request(thread);
      if (sent == Sent::thread_ended) {
        answered = true;
        seam::count(seam::g_ended_owners);
        break;
      }
      next_send = now + resend_ms;
      resend_ms = resend_ms * 2 < kLongestResendMs ? resend_ms * 2 : kLongestResendMs;
    }
    if (now >= deadline_ms) break;
    wait_while_equal(g_answered, seen, kPollMs);
  }
  g_sending.store(false, std::memory_order_release);
  return answered;
}

}  // namespace zorveka::os

#if ZORVEKA_TEST_SEAMS
void zorveka::seam::restart_process_barrier() noexcept {
  g_denied.store(0, std::memory_order_relaxed);
  zorveka::os::reset_in_child();
}
#endif
