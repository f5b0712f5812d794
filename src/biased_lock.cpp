#include "biased_lock.h"

#include "test_seams.h"

namespace zorveka {
void BiasedLock::lock_to_transfer() noexcept {
  lock_.lock();
  const ThreadTag me = os::current_thread_tag();
  const ThreadTag owner = owner_.load(std::memory_order_relaxed);
  if (owner == me || owner == kShared) return;
  if (owner == kNobody) {
    // Nobody else can be inside an unowned stream, so claiming it needs no
    // barrier; the plain path starts with this thread's next transfer. A
    // stream whose mode byte is 0 offers no plain path (closed, being opened,
    // or failed): claiming it would gain nothing, and a stray call through a
    // closed handle would bias the free record to the stray thread, so that
    // its next open would start by revoking.
    if (mode() != 0 && os::process_barrier_ready()) {
      owner_id_ = os::current_thread_id();
      owner_.store(me, std::memory_order_relaxed);
    }
    return;
  }
  revoke_until(kNoDeadline);
}

void BiasedLock::lock() noexcept {
  lock_.lock();
  revoke_until(kNoDeadline);
}

bool BiasedLock::try_lock_until(Deadline lock_deadline, Deadline copy_deadline) noexcept {
  if (!lock_.try_lock_until(lock_deadline)) return false;
  if (revoke_until(copy_deadline)) return true;
  lock_.unlock();
  return false;
}

bool BiasedLock::revoke_until(Deadline deadline) noexcept {
  // Nothing to revoke unless another thread owns the stream.
  if (!pause()) return true;
  seam::count_barrier();
  // The owner is inside only for a small copy: no system call happens there.
  // Giving up leaves "asked" set, so the owner keeps to the StreamLock:
  // slower, never unsafe. The next revoker tries again.
  if (!os::process_barrier() && !barrier_for_owner_until(deadline)) return false;
  if (!wait_paused(deadline)) return false;
  owner_.store(kShared, std::memory_order_relaxed);
  return true;
}

bool BiasedLock::pause() noexcept {
  const ThreadTag owner = owner_.load(std::memory_order_relaxed);
  if (owner == kNobody || owner == kShared || owner == os::current_thread_tag()) return false;
  set_gate(mode(), true);
  return true;
}

bool BiasedLock::barrier_for_owner_until(Deadline deadline) noexcept {
  const ThreadTag owner = owner_.load(std::memory_order_relaxed);
  if (owner == kNobody || owner == kShared || owner == os::current_thread_tag()) return true;
  return os::thread_barrier(owner_id_, deadline);
}

bool BiasedLock::wait_paused(Deadline deadline) noexcept {
  // The owner is usually in the middle of a copy on another processor and
  // out within nanoseconds: a short spin sees it leave.
  for (int spin = 0; spin < kSpinsBeforeSleeping; ++spin) {
    if (inside_.load(std::memory_order_acquire) == 0) return true;
  }
  // Otherwise it was preempted inside, perhaps by this very thread. Sleep,
  // never just yield: a yield hands the processor only to threads of this
  // thread's priority or higher, so a real-time revoker would keep a
  // lower-priority owner from finishing its copy. The owner's leave wakes
  // nobody (it is a plain store), so each sleep is short and bounded.
  while (inside_.load(std::memory_order_acquire) != 0) {
    if (has_passed(deadline)) return false;
    os::wait_while_equal(inside_, 1, kSleepMs);
  }
  return true;
}

void BiasedLock::resume() noexcept {
  const ThreadTag owner = owner_.load(std::memory_order_relaxed);
  if (owner != kNobody && owner != kShared) set_gate(mode(), false);
}

}  // namespace zorveka
