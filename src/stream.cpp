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

// What an OS call of a transfer is told: the undo, when the caller lets a
// cancellation end the thread there, and the flag to raise while it waits
// for a file that may never be ready.
os::OnCancel on_cancel(Stream& stream, Cancellation cancellation,
                       void (*undo)(void*, std::size_t) noexcept, void* context) noexcept {
  if (cancellation == Cancellation::held_off) return {nullptr, nullptr, &stream.in_os};
  return {undo, context, &stream.in_os};
}

// Records a step of a write in the flight word. The compiler keeps the
// stream's plain stores (cursor, buffer bytes) on their side of it: at
// Windows' process end a thread stops between any two instructions.
void set_flight(Stream& stream, std::uint32_t flight) noexcept {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stream.flight.store(flight, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

std::uint32_t flight_of(std::size_t size, std::size_t head) noexcept {
  return static_cast<std::uint32_t>(size | head << kFlightHeadShift);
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
  return os::read_some(stream.file, dst, size,
                       on_cancel(stream, Cancellation::unlocks, undo_read, &in_flight));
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
  set_flight(stream, 0);
  stream.written += done;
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

// One OS write, recorded in the flight word from before it starts (with
// `head`, the bytes at its end of a value not yet whole); the caller ends
// the flight and only then counts the bytes in `written`, which until then
// says where the write began.
std::size_t write_os_locked(Stream& stream, const unsigned char* src, std::size_t size,
                            Cancellation cancellation, WriteInFlight in_flight) noexcept {
  set_flight(stream, flight_of(size, in_flight.head));
  return os::write_all(stream.file, src, size, on_cancel(stream, cancellation, undo_write, &in_flight));
}

// Sends pending bytes to the OS and empties the buffer, even when the write
// fails: the stream goes on accepting bytes, with the error flag set. The
// buffer is emptied only once the OS call has returned, so that until then
// the bytes are still pending for whoever must write them (Windows' process
// end). A value cut by the buffer's end has its head among the pending bytes
// and its tail still to come: once they all went, the flight stays on, marked
// done, until the caller has copied the tail (end_cut_flight).
bool write_out_locked(Stream& stream, Cancellation cancellation, std::size_t head = 0,
                      const unsigned char* tail = nullptr, std::size_t tail_size = 0) noexcept {
  const auto pending = static_cast<std::size_t>(stream.cursor - stream.buffer);
  if (pending == 0) return true;
  const std::size_t done = write_os_locked(stream, stream.buffer, pending, cancellation,
                                           {stream, pending, head, tail, tail_size});
  if (done == pending && head != 0) {
    // The tail is about to be copied over the bytes that went.
    set_flight(stream, flight_of(pending, head) | kFlightDone);
    stream.cursor = stream.buffer;
    return true;
  }
  // Until the flight ends, the buffer still holds what the process end
  // would write again.
  stream.cursor = stream.buffer;
  set_flight(stream, 0);
  stream.written += done;
  if (done == pending) return true;
  raise_locked(stream, kErrorFlag);
  return false;
}

// Ends the flight of a value cut by the buffer's end, once its tail is in.
void end_cut_flight(Stream& stream) noexcept {
  const std::uint32_t flight = stream.flight.load(std::memory_order_relaxed);
  set_flight(stream, 0);
  if ((flight & kFlightDone) != 0) stream.written += flight & kFlightSize;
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
    const std::size_t done =
        write_os_locked(stream, src, size, Cancellation::unlocks, {stream, size, 0, nullptr, 0});
    set_flight(stream, 0);
    stream.written += done;
    if (done != size) raise_locked(stream, kErrorFlag);
    return stream.flags;
  }
  const unsigned char* const value = src;
  bool cut = false;  // the value's head went in before its tail
  for (;;) {
    const auto room = static_cast<std::size_t>(stream.end - stream.cursor);
    const std::size_t put = room < size ? room : size;
    std::memcpy(stream.cursor, src, put);
    // A head that fills the buffer is marked before it counts as pending.
    if (put < size && put > 0) {
      set_flight(stream, flight_of(0, put));
      cut = true;
    }
    stream.cursor += put;
    src += put;
    size -= put;
    if (size == 0) {
      // The value is whole in the buffer: the flight it was cut by is over.
      if (cut) end_cut_flight(stream);
      return stream.flags;
    }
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
  stream.written = 0;
  stream.flight.store(0, std::memory_order_relaxed);
  stream.file = file;
  stream.direction.store(direction, std::memory_order_release);
}

bool flush_locked(Stream& stream, Cancellation cancellation) noexcept {
  if (stream.direction.load(std::memory_order_relaxed) != Direction::write || stream.buffer == nullptr) {
    return true;
  }
  return write_out_locked(stream, cancellation);
}

bool close_locked(Stream& stream, Cancellation cancellation, Buffer fate) noexcept {
  bool ok = flush_locked(stream, cancellation);
  void* const buffer = stream.buffer;
  const os::File file = stream.file;
  stream.buffer = stream.cursor = stream.end = nullptr;
  stream.file = 0;
  if (fate == Buffer::released) os::release_buffer(buffer);
  if (!os::close_file(file)) ok = false;
  reset_locked(stream, 0, Direction::none);
  // A buffer kept at the process's exit stays where a leak checker finds it.
  if (fate == Buffer::kept) stream.buffer = static_cast<unsigned char*>(buffer);
  return ok;
}

void flush_at_process_end(Stream& stream) noexcept {
  if (stream.direction.load(std::memory_order_relaxed) != Direction::write) return;
  const std::uint32_t flight = stream.flight.load(std::memory_order_relaxed);
  const std::size_t size = flight & kFlightSize;
  const std::size_t head = flight >> kFlightHeadShift & 0xFF;
  if (size == 0) {
    // No OS write under way: the pending bytes, less the head of a value
    // whose tail was still to be copied.
    const auto pending = static_cast<std::size_t>(stream.cursor - stream.buffer);
    if (stream.buffer != nullptr && pending > head) os::write_all(stream.file, stream.buffer, pending - head);
    return;
  }
  // The flight began where `written` says: the bytes of it that belong to
  // whole values end the file.
  if ((flight & kFlightDone) != 0) {
    // They all went: a value's head among them is cut off again (a tail
    // copied meanwhile is dropped with it: that value was never accepted).
    os::cut_at(stream.file, stream.written + (size - head));
    return;
  }
  // Stopped in the OS write, which may have taken all, some or none of the
  // bytes: the file goes back to where the write began and they are written
  // again from the buffer, which still holds them. (Unbuffered, the value
  // was written from the stopped thread's own memory, and is cut off whole.)
  // A file without a position (a pipe) cannot go back: the bytes are then
  // written after whatever of them went.
  os::cut_at(stream.file, stream.written);
  if (stream.buffer != nullptr) os::write_all(stream.file, stream.buffer, size - head);
}

void drop_pending_locked(Stream& stream) noexcept {
  if (stream.direction.load(std::memory_order_relaxed) == Direction::write) stream.cursor = stream.buffer;
}

void abandon_locked(Stream& stream) noexcept {
  raise_locked(stream, kErrorFlag);
  empty_buffer_locked(stream);  // rebuilt from the buffer pointer alone
}

}  // namespace zorveka
