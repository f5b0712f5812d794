#include "stream_table.h"

#include "unload.h"

namespace zorveka {

constinit StreamTable g_stream_table{};

namespace {

// Reserves the lowest free entry; nullptr when all are open.
Stream* reserve_entry() noexcept {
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

}  // namespace

Stream* open_stream(const char* name, os::Access access) noexcept {
  if (name == nullptr || name[0] == '\0') return nullptr;
  Stream* stream = reserve_entry();
  if (stream == nullptr) return nullptr;

  // The OS open runs outside the table lock: opening a FIFO, for one, can
  // block until its other end appears, and other opens must go on meanwhile.
  os::File file = 0;
  const bool opened = os::open_file(name, access, file);

  StreamLockGuard guard(stream->lock);
  if (!opened) {
    stream->direction.store(Direction::none, std::memory_order_release);
    return nullptr;
  }
  reset_locked(*stream, file, access == os::Access::read ? Direction::read : Direction::write);
  return stream;
}

void close_all_streams(bool take_locks) noexcept {
  if (take_locks) g_stream_table.lock.lock();
  // Every pending write goes out before any file is closed.
  for (std::size_t pass = 0; pass < 2; ++pass) {
    for (std::size_t i = kReservedEntries; i < kTableEntries; ++i) {
      Stream& stream = g_stream_table.entries[i];
      const Direction direction = stream.direction.load(std::memory_order_acquire);
      if (!is_open(direction)) continue;
      if (take_locks) stream.lock.lock();
      if (pass == 0) {
        flush_locked(stream);
      } else if (stream.direction.load(std::memory_order_relaxed) == direction) {
        close_locked(stream);
      }
      if (take_locks) stream.lock.unlock();
    }
  }
  if (take_locks) g_stream_table.lock.unlock();
}

void unload_streams() noexcept { close_all_streams(true); }

}  // namespace zorveka
