#include "stream_table.h"

#include <bitset>

#include "unload.h"

namespace zorveka {

constinit StreamTable g_stream_table{};

namespace {

void prepare_fork();
void after_fork_in_parent();
void after_fork_in_child();

// Reserves the lowest free entry; nullptr when all are open.
Stream* reserve_entry() noexcept {
  // Outside the table lock: the registration takes the C library's own
  // lock, which some C libraries (musl) hold around the prepare handler,
  // and that takes the table lock.
  os::on_fork(prepare_fork, after_fork_in_parent, after_fork_in_child);
  StreamLockGuard table(g_stream_table.lock);
  for (std::size_t i = kReservedEntries; i < kTableEntries; ++i) {
    Stream& stream = g_stream_table.entries[i];
    // Only an open under the table lock makes a free record busy, so what is
    // seen free here stays free until it is reserved.
    if (stream.direction.load(std::memory_order_acquire) == Direction::none) {
      stream.direction.store(Direction::opening, std::memory_order_relaxed);
      return &stream;
    }
  }
  return nullptr;
}

// The records the unload step or a fork must see: open, or being opened.
template <typename Visit>
void for_each_busy_entry(Visit visit) noexcept {
  for (std::size_t i = kReservedEntries; i < kTableEntries; ++i) {
    Stream& stream = g_stream_table.entries[i];
    const Direction direction = stream.direction.load(std::memory_order_acquire);
    if (direction != Direction::none) visit(i, stream, direction);
  }
}

// The records a fork holds. prepare_fork may take the lock of a record that
// a Close frees meanwhile (it waits for that Close's lock), so they are
// found by their mark, not by their direction.
template <typename Visit>
void for_each_held_entry(Visit visit) noexcept {
  for (Stream& stream : g_stream_table.entries) {
    if (stream.held_for_fork) visit(stream);
  }
}

// Fork. The child gets a copy of every record; the table lock and the lock
// of every busy stream are held across the fork so that each copy is whole.
// A stream whose lock cannot be had in time belongs to a thread blocked in
// the OS: its copy in the child is marked failed instead. The child is left
// with only the forking thread, so there it frees every lock, forgets every
// owner, drops the pending bytes (they belong to the parent, which writes
// them) and frees the entries whose open was under way in another thread.
// The parent's biased streams are only paused, never revoked: the fork
// costs them one barrier, not their bias.
//
// The table lock: forks from several threads at once run their handlers at
// the same time (glibc 2.36 drops its own lock while each handler runs),
// and each marks the records it holds in held_for_fork. Without the table
// lock a second fork would overwrite the first one's marks while it waits
// for a stream that the first one holds: one fork's parent handler would
// then unlock what the other still holds, or leave a record locked for
// ever. Held from prepare to parent, it makes concurrent forks take turns.

void prepare_fork() {
  g_stream_table.lock.lock();
  const Deadline deadline = deadline_after(kForkPatienceMs);
  bool barrier_needed = false;
  for_each_busy_entry([&](std::size_t, Stream& stream, Direction) {
    stream.held_for_fork = stream.lock.try_hold_until(deadline);
    if (stream.held_for_fork && stream.lock.pause()) barrier_needed = true;
  });
  const bool barrier_made = !barrier_needed || os::process_barrier();
  for_each_held_entry([&](Stream& stream) {
    if ((!barrier_made && !stream.lock.barrier_for_owner_until(deadline)) ||
        !stream.lock.wait_paused(deadline)) {
      stream.lock.unlock();
      stream.held_for_fork = false;
    }
  });
}

void after_fork_in_parent() {
  for_each_held_entry([](Stream& stream) {
    stream.held_for_fork = false;
    stream.lock.resume();
    stream.lock.unlock();
  });
  g_stream_table.lock.unlock();
}

void after_fork_in_child() {
  for_each_busy_entry([](std::size_t, Stream& stream, Direction direction) {
    if (direction == Direction::opening) {
      stream.direction.store(Direction::none, std::memory_order_relaxed);
    } else if (stream.held_for_fork) {
      drop_pending_locked(stream);
    } else {
      abandon_locked(stream);
    }
  });
  // Free records too: a Close that had freed one may not have unlocked it
  // yet, or the prepare handler may hold it.
  for (Stream& stream : g_stream_table.entries) {
    stream.held_for_fork = false;
    stream.lock.reset_in_child();
  }
  g_stream_table.lock.reset_in_child();
}

// Gives back an entry whose open failed, or whose opening thread was
// cancelled while the OS open waited (a FIFO with no other end yet).
void release_entry(Stream& stream) noexcept {
  LockGuard<BiasedLock> guard(stream.lock);
  stream.direction.store(Direction::none, std::memory_order_release);
}

void release_cancelled_entry(void* stream, std::size_t) noexcept {
  release_entry(*static_cast<Stream*>(stream));
}

// Takes a stream for the unload step. A holder waiting in the OS for a file
// that may never be ready (a read of a quiet pipe, a write into a full one,
// a terminal waiting for its other end: Stream::in_os) is waited for only
// until `patience`; any other holder (a copy, a read or write of a regular
// file or of a device that answers) until `stuck`: both deadlines are shared
// by all the streams. Checked again every slice, since a holder can start
// or stop waiting meanwhile. (`stuck` is far beyond any transfer that goes
// on: it is there for a holder that never does, such as a write to a disk
// that has stopped answering, or the unloading thread itself when a signal
// handler calls exit in the middle of one of that thread's transfers.)
bool take_for_unload(Stream& stream, Deadline patience, Deadline stuck) noexcept {
  for (;;) {
    const bool waiting = stream.in_os.load(std::memory_order_relaxed);
    const Deadline until = waiting ? patience : stuck;
    const Deadline slice = deadline_after(kUnloadSliceMs);
    // An owner inside its copy holds no lock and never waits in the OS: the
    // wait for it (which sleeps, so that it runs) has only `stuck` as bound.
    if (stream.lock.try_lock_until(until < slice ? until : slice, stuck)) return true;
    if (waiting == stream.in_os.load(std::memory_order_relaxed) && has_passed(until)) return false;
  }
}

}  // namespace

Stream* open_stream(const char* name, os::Access access) noexcept {
  if (name == nullptr || name[0] == '\0') {
    os::refuse(name == nullptr ? os::Refusal::no_name : os::Refusal::empty_name);
    return nullptr;
  }
  os::watch_process_exit();
  Stream* stream = reserve_entry();
  if (stream == nullptr) {
    os::refuse(os::Refusal::table_full);
    return nullptr;
  }

  // The OS open runs outside the table lock: opening a FIFO, for one, can
  // block until its other end appears, and other opens must go on meanwhile.
  os::File file = 0;
  if (!os::open_file(name, access, file, {release_cancelled_entry, stream})) {
    // Freeing the entry must not change the OS's reason, which the host reads.
    const os::Error error = os::last_error();
    release_entry(*stream);
    os::set_last_error(error);
    return nullptr;
  }
  LockGuard<BiasedLock> guard(stream->lock);
  reset_locked(*stream, file, access == os::Access::read ? Direction::read : Direction::write);
  return stream;
}

// The unload step. Every pending write goes out before any file is closed.
// It holds no table lock: it only ever waits for one stream at a time. Its
// waits for streams whose holders wait in the OS for a file that may never
// be ready last at most kUnloadPatienceMs in all; every other holder is
// waited for, up to kUnloadStuckMs in all. A stream it cannot have keeps its
// pending bytes unwritten, as if the process had been killed, and the rest
// are still written and closed. What is not bounded: its own OS writes and
// closes, which take as long as the file system does. It allocates nothing,
// and with Buffer::kept it frees nothing either.
void unload_streams(Buffer buffers) noexcept {
  const Deadline patience = deadline_after(kUnloadPatienceMs);
  const Deadline stuck = deadline_after(kUnloadStuckMs);
  std::bitset<kTableEntries> unreachable;
  for_each_busy_entry([&](std::size_t i, Stream& stream, Direction direction) {
    if (direction != Direction::write) return;
    if (!take_for_unload(stream, patience, stuck)) {
      unreachable.set(i);
      return;
    }
    flush_locked(stream, Cancellation::held_off);
    stream.lock.unlock();
  });
  for_each_busy_entry([&](std::size_t i, Stream& stream, Direction) {
    if (unreachable.test(i) || !take_for_unload(stream, patience, stuck)) return;
    if (is_open(stream.direction.load(std::memory_order_relaxed))) {
      close_locked(stream, Cancellation::held_off, buffers);
    }
    stream.lock.unlock();
  });
}

void flush_streams_at_process_end() noexcept {
  for_each_busy_entry([](std::size_t, Stream& stream, Direction) { flush_at_process_end(stream); });
}

}  // namespace zorveka
