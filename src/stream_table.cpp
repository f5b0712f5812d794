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
  // Outside the table lock: the C library holds its own lock around the
  // registration and around the prepare handler, which takes the table lock.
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

// Fork. The child gets a copy of every record; the table lock and the lock
// of every busy stream are held across the fork so that each copy is whole.
// A stream whose lock cannot be had in time belongs to a thread blocked in
// the OS: its copy in the child is marked failed instead. The child is left
// with only the forking thread, so there it frees every lock, forgets every
// owner, drops the pending bytes (they belong to the parent, which writes
// them) and frees the entries whose open was under way in another thread.
// The parent's biased streams are only paused, never revoked: the fork
// costs them one barrier, not their bias.

void prepare_fork() {
  g_stream_table.lock.lock();
  const Deadline deadline = deadline_after(kForkPatienceMs);
  bool barrier_needed = false;
  for_each_busy_entry([&](std::size_t, Stream& stream, Direction) {
    stream.held_for_fork = stream.lock.try_hold_until(deadline);
    if (stream.held_for_fork && stream.lock.pause()) barrier_needed = true;
  });
  if (barrier_needed) os::process_barrier();
  for_each_busy_entry([&](std::size_t, Stream& stream, Direction) {
    if (stream.held_for_fork && !stream.lock.wait_paused(deadline)) {
      stream.lock.unlock();
      stream.held_for_fork = false;
    }
  });
}

void after_fork_in_parent() {
  for_each_busy_entry([](std::size_t, Stream& stream, Direction) {
    if (!stream.held_for_fork) return;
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
    stream.held_for_fork = false;
  });
  // Free records too: a Close that had freed one may not have unlocked it yet.
  for (Stream& stream : g_stream_table.entries) stream.lock.reset_in_child();
  g_stream_table.lock.reset_in_child();
}

}  // namespace

Stream* open_stream(const char* name, os::Access access) noexcept {
  if (name == nullptr || name[0] == '\0') {
    os::refuse(name == nullptr ? os::Refusal::no_name : os::Refusal::empty_name);
    return nullptr;
  }
  Stream* stream = reserve_entry();
  if (stream == nullptr) {
    os::refuse(os::Refusal::table_full);
    return nullptr;
  }

  // The OS open runs outside the table lock: opening a FIFO, for one, can
  // block until its other end appears, and other opens must go on meanwhile.
  os::File file = 0;
  if (!os::open_file(name, access, file)) {
    // Freeing the entry must not change the OS's reason, which the host reads.
    const os::Error error = os::last_error();
    {
      LockGuard<BiasedLock> guard(stream->lock);
      stream->direction.store(Direction::none, std::memory_order_release);
    }
    os::set_last_error(error);
    return nullptr;
  }
  LockGuard<BiasedLock> guard(stream->lock);
  reset_locked(*stream, file, access == os::Access::read ? Direction::read : Direction::write);
  return stream;
}

// The unload step. Every pending write goes out before any file is closed.
// It holds no table lock: it only ever waits for one stream at a time, and
// all its waits together last at most kUnloadPatienceMs; after that it takes
// only the streams that are free at once. A stream it cannot have keeps its
// pending bytes unwritten, as if the process had been killed, and the rest
// are still written and closed.
void unload_streams() noexcept {
  const Deadline deadline = deadline_after(kUnloadPatienceMs);
  std::bitset<kTableEntries> unreachable;
  for_each_busy_entry([&](std::size_t i, Stream& stream, Direction direction) {
    if (direction != Direction::write) return;
    if (!stream.lock.try_lock_until(deadline)) {
      unreachable.set(i);
      return;
    }
    flush_locked(stream);
    stream.lock.unlock();
  });
  for_each_busy_entry([&](std::size_t i, Stream& stream, Direction) {
    if (unreachable.test(i) || !stream.lock.try_lock_until(deadline)) return;
    if (is_open(stream.direction.load(std::memory_order_relaxed))) close_locked(stream);
    stream.lock.unlock();
  });
}

void flush_streams_at_process_end() noexcept {
  for_each_busy_entry([](std::size_t, Stream& stream, Direction direction) {
    if (direction == Direction::write) flush_locked(stream);
  });
}

}  // namespace zorveka
