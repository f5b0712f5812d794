// The lock of one stream: a StreamLock that the stream's usual thread can
// skip. The first thread that takes it for a transfer becomes the stream's
// owner, and from then on enters and leaves with plain loads and stores;
// any other thread that needs the stream first revokes that bias, once for
// the handle's life, and from then on every thread takes the StreamLock.
//
// Why the owner's plain path is safe (an asymmetric Dekker handshake; the
// steps below are model-checked under x86-TSO and under a weaker store
// order, with the faults each rules out, in biased_lock.pml):
// - The owner stores inside_ = 1, then loads the gate word, whose low bit
//   says "asked"; the revoker, holding the StreamLock, sets that bit, runs
//   os::process_barrier(), then loads inside_. Only the compiler is kept
//   from reordering the owner's store and load; the processor may still let
//   the load pass the store. The barrier makes the owner's thread run a full
//   fence at some point P during the revoker's call. If P comes after the
//   owner's load of the gate, the owner's earlier store of inside_ = 1 is
//   visible to the revoker's load, which then waits; if P comes before that
//   load, the load sees the bit (set before the barrier) and the owner backs
//   off. So the owner is never inside while a revoker proceeds.
// - The owner's transfer ends with a release store of inside_ = 0, after
//   its copy, and the revoker reads it with an acquire load, so whatever the
//   owner did to the stream is visible to the revoker and to every later
//   holder. (On x86 a plain store would do; on a processor whose stores may
//   pass earlier stores, only the release keeps the copy inside.)
// - A backed-off owner takes the StreamLock like anyone else. Revoking needs
//   the StreamLock, so two revokers never meet, and the gate word (its
//   "asked" bit and the stream's mode byte) is only ever written by a holder
//   of the StreamLock; "asked" is cleared at open and close, after the fork,
//   and never while a revocation is under way.
// - inside_ spans no system call: the owner's plain path only serves a
//   transfer from the buffer; a refill, a flush or an allocation runs under
//   the StreamLock. So a revoker waits for inside_ only as long as a small
//   copy takes, unless the owner was descheduled in it; it spins briefly,
//   then sleeps a millisecond at a time (wait_paused), so that an owner of
//   lower priority on its processor can run and leave. Yielding would not
//   do: a real-time revoker would keep the owner off its processor.
// - Owners are told apart by os::current_thread_tag(), unique among live
//   threads. A thread that ends while owning a stream is outside it (nothing
//   in the plain path can end a thread), so the next thread that wants the
//   stream revokes the bias at once; a new thread that inherits the dead
//   one's tag simply becomes the owner, which is as safe, since the dead
//   one can no longer use it.
// - When the barrier cannot be set up (os::process_barrier_ready() false,
//   and in ThreadSanitizer builds, which cannot see it), no stream is ever
//   biased and every transfer takes the StreamLock. When it stops working
//   later (a seccomp filter that denies membarrier, installed after the
//   first streams were biased), os::process_barrier_ready() says false from
//   then on, so no stream is biased any more, and the streams that still
//   are get a barrier another way: the page-protection flush where that is
//   one (x86, and only while mprotect is allowed), else
//   os::thread_barrier(), a signal that the owner's thread answers
//   (os_barrier_posix.cpp). No revoker goes on without one: a revoker whose
//   owner cannot answer (it blocks the signal) waits, and one with a
//   deadline gives up at it, as it does for an owner that stays inside.
// - Only a stream whose mode byte offers a plain path (open, no indicator
//   set) is claimed. A call through a handle after its Close (legal, and
//   refused) takes the StreamLock of the free record and leaves it unowned,
//   so the record's next open needs no revocation.
// The other moments of a stream's life:
// - Close from a thread other than the owner revokes first, like any other
//   thread's transfer; Close from the owner needs nothing more than the
//   StreamLock. Either way reset_locked() (stream.cpp), under the
//   StreamLock, sets the mode byte to none and only then forgets the owner
//   and clears "asked": in the other order the gate would show an open mode
//   and no "asked" to an owner still named in owner_ (seen by the model
//   even under x86-TSO). The next open of the record starts unbiased, and
//   its first transfer claims it anew.
// - Open reuses a record only after Close or the unload step has freed it,
//   and resets it, owner included, under the StreamLock.
// - dlclose and exit while an owner is inside a transfer on another thread:
//   the unload step revokes like any other thread, waits for the owner to
//   leave its small copy, and from then on holds the StreamLock; the owner's
//   next call finds the stream closed. Its waits are bounded
//   (stream_table.cpp): a thread blocked in the OS holds the StreamLock, not
//   inside_, and the unload step gives up on that stream after a short while.
//   try_lock_until() takes a deadline for each of the two waits, the
//   StreamLock's (perhaps a holder blocked in the OS) and inside_'s (an
//   owner in a small copy).
// - Windows process end: the OS has already stopped every other thread,
//   perhaps inside; the unload step then takes no lock and only writes the
//   pending bytes, as it did before streams were biased.
// - fork: the prepare handler takes the StreamLock of every busy stream and
//   pauses its owner ("asked" set, one barrier for all, wait for inside_ to
//   drop) without revoking; the parent clears "asked" again, so the fork
//   costs the parent's streams one barrier and not their bias. In the child only
//   the forking thread exists: every lock is reset to free and every owner
//   forgotten (stream_table.cpp).
// - A thread blocked in the OS under the StreamLock (a read of a quiet pipe)
//   makes Close from another thread wait like any lock would, until the OS
//   call returns; it never holds inside_, so no revoker waits on it there.
#pragma once

#include <atomic>
#include <cstdint>

#include "os_thread.h"
#include "stream_lock.h"
#include "test_seams.h"

namespace zorveka {

using ThreadTag = std::uintptr_t;

class BiasedLock {
 public:
  constexpr BiasedLock() noexcept = default;
  BiasedLock(const BiasedLock&) = delete;
  BiasedLock& operator=(const BiasedLock&) = delete;

  // The owner's way in: true if the calling thread owns the stream, no other
  // thread has asked for it and the mode byte is mode; the caller then uses
  // the stream and calls leave_owned().
  [[gnu::always_inline]] bool enter_owned(std::uint8_t mode) noexcept {
    if (owner_.load(std::memory_order_relaxed) != os::current_thread_tag()) return false;
    inside_.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    seam::pause_at(seam::Point::owner_inside);
    if (gate_.load(std::memory_order_acquire) == gate_of(mode, false)) [[likely]] return true;
    inside_.store(0, std::memory_order_release);
    return false;
  }

  [[gnu::always_inline]] void leave_owned() noexcept {
    inside_.store(0, std::memory_order_release);
  }

  // Takes the stream for a transfer: the StreamLock, with any other thread's
  // bias revoked; a stream that nobody owns yet becomes the caller's.
  void lock_to_transfer() noexcept;

  // Takes the stream for anything else (close, open); never claims it.
  void lock() noexcept;

  // As lock(), but gives up (false, nothing held) when the StreamLock is not
  // had by lock_deadline, or the owner has not left its copy by
  // copy_deadline. The StreamLock is what a thread blocked in the OS holds;
  // an owner inside holds no lock and is only ever in a small copy, which
  // this wait sleeps through so that the owner can run, whatever the
  // priorities.
  bool try_lock_until(Deadline lock_deadline, Deadline copy_deadline) noexcept;
  bool try_lock_until(Deadline deadline) noexcept { return try_lock_until(deadline, deadline); }

  void unlock() noexcept { lock_.unlock(); }

  // One byte of the stream's own state, kept in the word the owner tests on
  // its way in, so that one load answers both "may I enter?" and "may the
  // plain path serve this?". Set only under the StreamLock.
  std::uint8_t mode() const noexcept {
    return static_cast<std::uint8_t>(gate_.load(std::memory_order_relaxed) >> 8);
  }
  void set_mode(std::uint8_t mode) noexcept { set_gate(mode, asked()); }

  // Makes the stream unowned again, for its next open. Under the StreamLock,
  // with no bias in force (revoked, or held by the caller).
  void forget_owner() noexcept {
    owner_.store(kNobody, std::memory_order_relaxed);
    set_gate(mode(), false);
  }

  // Fork: try_hold_until() takes the StreamLock alone, leaving the bias in
  // force; pause() then asks the owner to stay out without revoking the bias,
  // and returns true if a barrier is needed; after the barrier
  // (os::process_barrier(), or where that made none,
  // barrier_for_owner_until(), false at deadline), wait_paused() waits for
  // the owner to leave (false at deadline); resume() lets it back in.
  bool try_hold_until(Deadline deadline) noexcept { return lock_.try_lock_until(deadline); }
  bool pause() noexcept;
  bool barrier_for_owner_until(Deadline deadline) noexcept;
  bool wait_paused(Deadline deadline) noexcept;
  void resume() noexcept;

  // In a forked child, where only the forking thread exists: free, unowned.
  void reset_in_child() noexcept {
    lock_.reset_in_child();
    forget_owner();
    inside_.store(0, std::memory_order_relaxed);
  }

 private:
  static constexpr ThreadTag kNobody = 0;
  // Revoked: every thread takes the StreamLock until the stream is closed.
  static constexpr ThreadTag kShared = 1;
  // The wait for an owner to leave: loads of "inside" before the first
  // sleep, and the length of each sleep.
  static constexpr int kSpinsBeforeSleeping = 1000;
  static constexpr std::uint32_t kSleepMs = 1;

  // Under the StreamLock: makes sure no other thread holds the bias.
  bool revoke_until(Deadline deadline) noexcept;

  // The gate word: the mode byte above the "asked" bit.
  static constexpr std::uint16_t gate_of(std::uint8_t mode, bool asked) noexcept {
    return static_cast<std::uint16_t>(mode << 8 | (asked ? 1 : 0));
  }
  bool asked() const noexcept { return (gate_.load(std::memory_order_relaxed) & 1) != 0; }
  void set_gate(std::uint8_t mode, bool asked) noexcept {
    gate_.store(gate_of(mode, asked), std::memory_order_relaxed);
  }

  StreamLock lock_;
  // A word of its own: the owner stores it and at once loads the gate and the
  // stream's fields, and a load from the word that a store in flight has
  // just written to (other bytes of it included) waits for that store on
  // some processors.
  std::atomic<std::uint32_t> inside_{0};
  std::atomic<ThreadTag> owner_{kNobody};
  std::atomic<std::uint16_t> gate_{0};
  // The owner's thread id, for os::thread_barrier(); set with owner_, and
  // read, under the StreamLock.
  os::ThreadId owner_id_ = 0;
};

// Holds a stream's lock for one transfer.
using TransferGuard = LockGuard<BiasedLock, &BiasedLock::lock_to_transfer>;

}  // namespace zorveka
