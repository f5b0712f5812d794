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

// Runs one OS call with the stream marked as waiting in the OS.
template <typename Call>
auto in_os(Stream& stream, Call call) noexcept {
  stream.in_os.store(true, std::memory_order_relaxed);
  const auto result = call();
  stream.in_os.store(false, std::memory_order_relaxed);
  return result;
}

os::OnCancel on_cancel(Cancellation cancellation, void (*undo)(void*, std::size_t) noexcept,
                       void* context) noexcept {
  if (cancellation == Cancellation::held_off) return {};
  return {undo, context};
}

// The last step of every undo: the cancelled thread never returns to the
// guard that would unlock the record.
void let_go_after_cancel(Stream& stream) noexcept {
  stream.in_os.store(false, std::memory_order_relaxed);
  stream.lock.unlock();
}

// A read cancelled while it waited for the OS: the bytes of the value it had
// already taken (copied to the caller's image from a buffer that is all
// consumed by now) go back into the buffer, so the next read takes them
// again and nothing is lost. An unbuffered stream has nowhere to keep them:
// they are lost, and its error indicator says so.
struct ReadInFlight {
  Stream& stream;
  const unsigned char* value;  // the value's first byte in the caller's image
  std::size_t taken;
};

void undo_read(void* context, std::size_t) noexcept {
  const auto& read = *static_cast<const ReadInFlight*>(context);
  Stream& stream = read.stream;
  if (stream.unbuffered) {
    if (read.taken > 0) raise_locked(stream, kErrorFlag);
  } else {
    std::memcpy(stream.buffer, read.value, read.taken);
    stream.cursor = stream.buffer;
    stream.end = stream.buffer + read.taken;
  }
  let_go_after_cancel(stream);
}

std::ptrdiff_t read_os_locked(Stream& stream, unsigned char* dst, std::size_t size,
                              ReadInFlight in_flight) noexcept {
  const os::OnCancel undo = on_cancel(Cancellation::unlocks, undo_read, &in_flight);
  return in_os(stream, [&] { return os::read_some(stream.file, dst, size, undo); });
}

// Reads from the OS until size bytes have come or the file says otherwise.
void read_unbuffered_locked(Stream& stream, unsigned char* dst, std::size_t size) noexcept {
  const unsigned char* const value = dst;
  while (size > 0) {
    const std::ptrdiff_t got =
        read_os_locked(stream, dst, size, {stream, value, static_cast<std::size_t>(dst - value)});
    if (got <= 0) {
      raise_locked(stream, got == 0 ? kEndOfFileFlag : kErrorFlag);
      return;
    }
    dst += got;
    size -= static_cast<std::size_t>(got);
  }
}

// Fills the empty buffer with one OS read of up to kBufferSize bytes; the
// value being read has its first bytes at value, up to dst.
bool refill_locked(Stream& stream, const unsigned char* value, const unsigned char* dst) noexcept {
  const std::ptrdiff_t got = read_os_locked(stream, stream.buffer, kBufferSize,
                                            {stream, value, static_cast<std::size_t>(dst - value)});
  if (got <= 0) {
    raise_locked(stream, got == 0 ? kEndOfFileFlag : kErrorFlag);
    return false;
  }
  stream.cursor = stream.buffer;
  stream.end = stream.buffer + got;
  return true;
}

// A write cancelled while pending bytes waited to go to the OS: the done
// bytes that went are gone from the buffer, the rest stay pending at its
// start. The value whose write was interrupted (head bytes at the end of the
// pending ones, tail bytes still in the caller's image) is kept whole if any
// of it went, and dropped otherwise, so that it reaches the file whole or
// not at all, and once. An unbuffered stream wrote the value itself: if part
// of it went, the file is damaged, and its error indicator says so.
struct WriteInFlight {
  Stream& stream;
  std::size_t pending;
  std::size_t head;
  const unsigned char* tail;
  std::size_t tail_size;
};

void undo_write(void* context, std::size_t done) noexcept {
  const auto& write = *static_cast<const WriteInFlight*>(context);
  Stream& stream = write.stream;
  if (stream.unbuffered) {
    if (done > 0) raise_locked(stream, kErrorFlag);
  } else {
    const bool value_went = done > write.pending - write.head;
    const std::size_t kept = (value_went ? write.pending : write.pending - write.head) - done;
    std::memmove(stream.buffer, stream.buffer + done, kept);
    stream.cursor = stream.buffer + kept;
    if (value_went) {
      std::memcpy(stream.cursor, write.tail, write.tail_size);
      stream.cursor += write.tail_size;
    }
  }
  let_go_after_cancel(stream);
}

std::size_t write_os_locked(Stream& stream, const unsigned char* src, std::size_t size,
                            Cancellation cancellation, WriteInFlight in_flight) noexcept {
  const os::OnCancel undo = on_cancel(cancellation, undo_write, &in_flight);
  return in_os(stream, [&] { return os::write_all(stream.file, src, size, undo); });
}

// Sends pending bytes to the OS and empties the buffer, even when the write
// fails: the stream goes on accepting bytes, with the error flag set. A
// value cut by the buffer's end has its head among the pending bytes and
// its tail still to come.
bool write_out_locked(Stream& stream, Cancellation cancellation, std::size_t head = 0,
                      const unsigned char* tail = nullptr, std::size_t tail_size = 0) noexcept {
  const auto pending = static_cast<std::size_t>(stream.cursor - stream.buffer);
  stream.cursor = stream.buffer;
  if (pending == 0) return true;
  if (write_os_locked(stream, stream.buffer, pending, cancellation,
                      {stream, pending, head, tail, tail_size}) == pending) {
    return true;
  }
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
  const unsigned char* const value = dst;
  for (;;) {
    const auto available = static_cast<std::size_t>(stream.end - stream.cursor);
    const std::size_t take = available < size ? available : size;
    std::memcpy(dst, stream.cursor, take);
    stream.cursor += take;
    dst += take;
    size -= take;
    // Bytes taken before the end of the file are consumed all the same.
    if (size == 0 || !refill_locked(stream, value, dst)) return stream.flags;
  }
}

int write_slow_locked(Stream& stream, const unsigned char* src, std::size_t size) noexcept {
  const Direction direction = stream.direction.load(std::memory_order_relaxed);
  if (!is_open(direction)) return kNotOpen;
  if (direction != Direction::write) return refuse_locked(stream);

  if (stream.buffer == nullptr && !stream.unbuffered) allocate_buffer_locked(stream);
  if (stream.unbuffered) {
    if (write_os_locked(stream, src, size, Cancellation::unlocks, {stream, size, 0, nullptr, 0}) != size) {
      raise_locked(stream, kErrorFlag);
    }
    return stream.flags;
  }
  const unsigned char* const value = src;
  for (;;) {
    const auto room = static_cast<std::size_t>(stream.end - stream.cursor);
    const std::size_t put = room < size ? room : size;
    std::memcpy(stream.cursor, src, put);
    stream.cursor += put;
    src += put;
    size -= put;
    if (size == 0) return stream.flags;
    // The buffer is full and more bytes have come: it goes to the OS whole.
    write_out_locked(stream, Cancellation::unlocks, static_cast<std::size_t>(src - value), src, size);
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

bool flush_locked(Stream& stream, Cancellation cancellation) noexcept {
  if (stream.direction.load(std::memory_order_relaxed) != Direction::write || stream.buffer == nullptr) {
    return true;
  }
  return write_out_locked(stream, cancellation);
}

bool close_locked(Stream& stream, Cancellation cancellation) noexcept {
  bool ok = flush_locked(stream, cancellation);
  void* const buffer = stream.buffer;
  const os::File file = stream.file;
  stream.buffer = stream.cursor = stream.end = nullptr;
  stream.file = 0;
  os::release_buffer(buffer);
  if (!in_os(stream, [&] { return os::close_file(file); })) ok = false;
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
