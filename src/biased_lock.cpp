#include "biased_lock.h"

namespace zorveka {
void BiasedLock::lock_to_transfer() noexcept {
  lock_.lock();
  const ThreadTag me = os::current_thread_tag();
  const ThreadTag owner = owner_.load(std::memory_order_relaxed);
  if (owner == me || owner == kShared) return;
  if (owner == kNobody) {
    // Nobody else can be inside an unowned stream, so claiming it needs no
    // barrier; the plain path starts with this thread's next transfer.
    if (os::process_barrier_ready()) owner_.store(me, std::memory_order_relaxed);
    return;
  }
  revoke_until(kNoDeadline);
}

void BiasedLock::lock() noexcept {
  lock_.lock();
  revoke_until(kNoDeadline);
}

bool BiasedLock::try_lock_until(Deadline deadline) noexcept {
  if (!lock_.try_lock_until(deadline)) return false;
  if (revoke_until(deadline)) return true;
  lock_.unlock();
  return false;
}

bool BiasedLock::revoke_until(Deadline deadline) noexcept {
  // Nothing to revoke unless another thread owns the stream.
  if (!pause()) return true;
  os::process_barrier();
  // The owner is inside only for a small copy: no system call happens there.
  // Giving up leaves "asked" set, so the owner keeps to the StreamLock:
  // slower, never unsafe. The next revoker tries again.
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

bool BiasedLock::wait_paused(Deadline deadline) noexcept {
  while (inside_.load(std::memory_order_acquire) != 0) {
    if (has_passed(deadline)) return false;
    os::yield_processor();
  }
  return true;
}

void BiasedLock::resume() noexcept {
  const ThreadTag owner = owner_.load(std::memory_order_relaxed);
  if (owner != kNobody && owner != kShared) set_gate(mode(), false);
}

}  // namespace zorveka
