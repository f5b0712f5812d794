#include "stream.h"

namespace zorveka {
namespace {

// Sets an indicator; from now on every transfer takes the slow path.
void raise_locked(Stream& stream, std::uint8_t flag) noexcept {
  stream.flags |= flag;
  stream.lock.set_mode(fast_mode(Direction::none));
}

// Points cursor and end at an empty read buffer, or a write buffer with all
// its room free.
void empty_buffer_locked(Stream& stream) noexcept {
  stream.cursor = stream.buffer;
  stream.end = stream.direction.load(std::memory_order_relaxed) == Direction::write && stream.buffer
                   ? stream.buffer + kBufferSize
                   : stream.buffer;
}

// Gives the stream its buffer at its first transfer. Without one the stream
// stays unbuffered: every transfer then goes straight to the OS.
void allocate_buffer_locked(Stream& stream) noexcept {
  stream.buffer = static_cast<unsigned char*>(os::allocate_buffer(kBufferSize));
  stream.unbuffered = stream.buffer == nullptr;
  empty_buffer_locked(stream);
}

// Reads from the OS until size bytes have come or the file says otherwise.
void read_unbuffered_locked(Stream& stream, unsigned char* dst, std::size_t size) noexcept {
  while (size > 0) {
    const std::ptrdiff_t got = os::read_some(stream.file, dst, size);
    if (got <= 0) {
      raise_locked(stream, got == 0 ? kEndOfFileFlag : kErrorFlag);
      return;
    }
    dst += got;
    size -= static_cast<std::size_t>(got);
  }
}

// Fills the empty buffer with one OS read of up to kBufferSize bytes.
bool refill_locked(Stream& stream) noexcept {
  const std::ptrdiff_t got = os::read_some(stream.file, stream.buffer, kBufferSize);
  if (got <= 0) {
    raise_locked(stream, got == 0 ? kEndOfFileFlag : kErrorFlag);
    return false;
  }
  stream.cursor = stream.buffer;
  stream.end = stream.buffer + got;
  return true;
}

// Sends pending bytes to the OS and empties the buffer, even when the write
// fails: the stream goes on accepting bytes, with the error flag set.
bool write_out_locked(Stream& stream) noexcept {
  const auto pending = static_cast<std::size_t>(stream.cursor - stream.buffer);
  stream.cursor = stream.buffer;
  if (pending == 0) return true;
  if (os::write_all(stream.file, stream.buffer, pending) == pending) return true;
  raise_locked(stream, kErrorFlag);
  return false;
}

// A transfer against the stream's direction marks the stream failed.
int refuse_locked(Stream& stream) noexcept {
  raise_locked(stream, kErrorFlag);
  return stream.flags;
}

}  // namespace

int read_slow_locked(Stream& stream, unsigned char* dst, std::size_t size) noexcept {
  const Direction direction = stream.direction.load(std::memory_order_relaxed);
  if (!is_open(direction)) return kNotOpen;
  if (direction != Direction::read) return refuse_locked(stream);
  // Once an indicator is set every later read reports it; there is nothing to fetch.
  if (stream.flags != 0) return stream.flags;

  if (stream.buffer == nullptr && !stream.unbuffered) allocate_buffer_locked(stream);
  if (stream.unbuffered) {
    read_unbuffered_locked(stream, dst, size);
    return stream.flags;
  }
  for (;;) {
    const auto available = static_cast<std::size_t>(stream.end - stream.cursor);
    const std::size_t take = available < size ? available : size;
    std::memcpy(dst, stream.cursor, take);
    stream.cursor += take;
    dst += take;
    size -= take;
    // Bytes taken before the end of the file are consumed all the same.
    if (size == 0 || !refill_locked(stream)) return stream.flags;
  }
}

int write_slow_locked(Stream& stream, const unsigned char* src, std::size_t size) noexcept {
  const Direction direction = stream.direction.load(std::memory_order_relaxed);
  if (!is_open(direction)) return kNotOpen;
  if (direction != Direction::write) return refuse_locked(stream);

  if (stream.buffer == nullptr && !stream.unbuffered) allocate_buffer_locked(stream);
  if (stream.unbuffered) {
    if (os::write_all(stream.file, src, size) != size) raise_locked(stream, kErrorFlag);
    return stream.flags;
  }
  for (;;) {
    const auto room = static_cast<std::size_t>(stream.end - stream.cursor);
    const std::size_t put = room < size ? room : size;
    std::memcpy(stream.cursor, src, put);
    stream.cursor += put;
    src += put;
    size -= put;
    if (size == 0) return stream.flags;
    // The buffer is full and more bytes have come: it goes to the OS whole.
    write_out_locked(stream);
  }
}

void reset_locked(Stream& stream, os::File file, Direction direction) noexcept {
  stream.flags = 0;
  stream.lock.set_mode(fast_mode(is_open(direction) ? direction : Direction::none));
  // Every life of the record starts unowned, whatever happened to it while
  // free. After the mode: closing, the gate never shows an open mode without
  // "asked" while owner_ may still name the owner (biased_lock.pml).
  stream.lock.forget_owner();
  stream.unbuffered = false;
  stream.buffer = stream.cursor = stream.end = nullptr;
  stream.file = file;
  stream.direction.store(direction, std::memory_order_release);
}

bool flush_locked(Stream& stream) noexcept {
  if (stream.direction.load(std::memory_order_relaxed) != Direction::write || stream.buffer == nullptr) {
    return true;
  }
  return write_out_locked(stream);
}

bool close_locked(Stream& stream) noexcept {
  bool ok = flush_locked(stream);
  void* const buffer = stream.buffer;
  const os::File file = stream.file;
  stream.buffer = stream.cursor = stream.end = nullptr;
  stream.file = 0;
  os::release_buffer(buffer);
  if (!os::close_file(file)) ok = false;
  reset_locked(stream, 0, Direction::none);
  return ok;
}

void drop_pending_locked(Stream& stream) noexcept {
  if (stream.direction.load(std::memory_order_relaxed) == Direction::write) stream.cursor = stream.buffer;
}

void abandon_locked(Stream& stream) noexcept {
  raise_locked(stream, kErrorFlag);
  empty_buffer_locked(stream);  // rebuilt from the buffer pointer alone
}

}  // namespace zorveka
