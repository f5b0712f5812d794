// The stream record behind a handle, and its transfers: a 4096-byte buffer
// over one OS file, with sticky end-of-file and error indicators.
//
// Every *_locked function expects the caller to hold the record's lock. The
// indicators are set here, at the lowest layer that knows why, and only read
// above it.
//
// Thread cancellation (POSIX): the OS calls of a transfer, and the flush of
// a Close, are cancellation points while they wait (os::OnCancel). A thread
// cancelled there never comes back to its caller: the undo here puts the
// stream back as the interrupted call found it, whole values only, and
// unlocks the record's lock for the caller. Functions that take a
// Cancellation say whether the caller wants that; the unload step does not.
// No undo touches the biased owner's "inside" flag: the owner's plain path
// makes no OS call, so a thread waiting in the OS holds only the StreamLock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "os_file.h"
#include "biased_lock.h"

namespace zorveka {

inline constexpr std::size_t kBufferSize = 4096;

// A record without a direction is free; `opening` reserves it for an open in
// progress, during which it is not yet a usable stream.
enum class Direction : std::uint8_t { none, opening, read, write };

// True for a record that is a usable stream (not free, not being opened).
inline bool is_open(Direction direction) noexcept {
  return direction == Direction::read || direction == Direction::write;
}

// Indicator bits; once set they stay set until the stream is closed.
inline constexpr std::uint8_t kEndOfFileFlag = 1;
inline constexpr std::uint8_t kErrorFlag = 2;

// Result of a transfer, before it is turned into a status: the stream was not
// open, or the indicator bits after the transfer.
inline constexpr int kNotOpen = -1;

struct alignas(64) Stream {
  BiasedLock lock;
  // Read without the lock by the table's search for a free record.
  std::atomic<Direction> direction{Direction::none};
  std::uint8_t flags = 0;
  bool unbuffered = false;     // the buffer could not be allocated
  bool held_for_fork = false;  // under the table lock, while the process forks
  // Set while the lock's holder waits in the OS for a file that may never
  // be ready (a pipe, a socket, a terminal: os::OnCancel::waiting); read
  // without the lock by the unload step, whose short patience is only for
  // such holders.
  std::atomic<bool> in_os{false};
  // Reading: [cursor, end) holds the bytes not yet taken. Writing: [buffer,
  // cursor) holds the pending bytes and [cursor, end) the free room. Both are
  // null until the first transfer allocates the buffer.
  unsigned char* buffer = nullptr;
  unsigned char* cursor = nullptr;
  unsigned char* end = nullptr;
  os::File file = 0;
  // What a thread stopped anywhere in a write would leave: on Windows the
  // process's end stops every other thread before the unload step, which
  // then puts the file back to whole values (flush_at_process_end). Written
  // on the slow path only, under the lock, in an order the compiler keeps.
  // Bytes the OS has taken since the open, counted once each write's
  // flight has ended: during a flight, where that write began.
  std::uint64_t written = 0;
  // The OS write under way (kFlightSize bits, 0 when none), the head bytes
  // at its end or at the end of the pending bytes of a value whose tail is
  // not in the buffer yet (kFlightHead), and whether the OS has returned
  // (kFlightDone): one word, so that every step is one store.
  std::atomic<std::uint32_t> flight{0};
};

inline constexpr std::uint32_t kFlightSize = 0xFFFF;
inline constexpr unsigned kFlightHeadShift = 16;
inline constexpr std::uint32_t kFlightDone = 1u << 24;

// Transfers that the buffer cannot serve as it stands.
int read_slow_locked(Stream& stream, unsigned char* dst, std::size_t size) noexcept;
int write_slow_locked(Stream& stream, const unsigned char* src, std::size_t size) noexcept;

// What the fast paths may serve, kept as the mode byte of the stream's lock
// (so that the owner's way in tests it too): the stream's direction while no
// indicator is set, none otherwise.
inline std::uint8_t fast_mode(Direction direction) noexcept {
  return static_cast<std::uint8_t>(direction);
}

// The fast paths' copies, for a caller that has seen fast_mode(read) or
// fast_mode(write): serve a transfer from the buffer as it stands; false
// (and nothing touched) when the buffer cannot.
// (The bound is tested on addresses as integers, since the cursor is null
// until the buffer exists; the cursor is read once, since a copy through
// unsigned char could otherwise make the compiler read it again.)
inline bool take_buffered_locked(Stream& stream, unsigned char* dst, std::size_t size) noexcept {
  unsigned char* const at = stream.cursor;
  if (reinterpret_cast<std::uintptr_t>(at) + size > reinterpret_cast<std::uintptr_t>(stream.end))
      [[unlikely]] {
    return false;
  }
  std::memcpy(dst, at, size);
  stream.cursor = at + size;
  return true;
}

inline bool put_buffered_locked(Stream& stream, const unsigned char* src, std::size_t size) noexcept {
  unsigned char* const at = stream.cursor;
  if (reinterpret_cast<std::uintptr_t>(at) + size > reinterpret_cast<std::uintptr_t>(stream.end))
      [[unlikely]] {
    return false;
  }
  std::memcpy(at, src, size);
  stream.cursor = at + size;
  return true;
}

// The same under the lock, checking the mode first.
inline bool read_buffered_locked(Stream& stream, unsigned char* dst, std::size_t size) noexcept {
  return stream.lock.mode() == fast_mode(Direction::read) && take_buffered_locked(stream, dst, size);
}

inline bool write_buffered_locked(Stream& stream, const unsigned char* src,
                                  std::size_t size) noexcept {
  return stream.lock.mode() == fast_mode(Direction::write) && put_buffered_locked(stream, src, size);
}

// Takes size bytes from the stream into dst; returns kNotOpen or the flags.
inline int read_locked(Stream& stream, unsigned char* dst, std::size_t size) noexcept {
  if (read_buffered_locked(stream, dst, size)) [[likely]] return 0;
  return read_slow_locked(stream, dst, size);
}

// Hands size bytes from src to the stream; returns kNotOpen or the flags.
inline int write_locked(Stream& stream, const unsigned char* src, std::size_t size) noexcept {
  if (write_buffered_locked(stream, src, size)) [[likely]] return 0;
  return write_slow_locked(stream, src, size);
}

// Clears the record (no buffer, indicators clear, no owner) and gives it
// file and direction. With no bias in force (the caller's lock() revoked it).
void reset_locked(Stream& stream, os::File file, Direction direction) noexcept;

// Whether a blocked OS call under the lock may end the calling thread there,
// the undo then unlocking the record's lock (which the caller must hold).
enum class Cancellation : bool { held_off, unlocks };

// Writes the pending bytes, if any; false (with the error flag set) if they
// did not all reach the OS.
bool flush_locked(Stream& stream, Cancellation cancellation) noexcept;

// What becomes of the buffer at a close: released, or kept allocated by the
// unload step, which may run where the allocator cannot be entered (exit
// called from a signal handler that interrupted malloc).
enum class Buffer : bool { released, kept };

// Flushes, releases the buffer (unless kept), closes the file and frees the
// record, whatever goes wrong on the way; false if the flush or the OS close
// failed. The record lets go of its buffer and file before either is
// released, so a thread ended anywhere in here never leaves them to be
// released twice.
bool close_locked(Stream& stream, Cancellation cancellation, Buffer buffer = Buffer::released) noexcept;

// At the process's end, with every other thread stopped at an unknown point
// and no lock taken: writes the pending bytes of a write stream, and puts
// back a write that a stopped thread left half done, so that the file holds
// every value accepted before and ends with a whole one. Takes no lock and
// releases nothing.
void flush_at_process_end(Stream& stream) noexcept;

// Forgets the pending bytes of a write stream without writing them: in a
// forked child, where they belong to the parent.
void drop_pending_locked(Stream& stream) noexcept;

// Marks failed, with an empty buffer, a forked child's copy of a stream that
// another thread was using at the fork and that may be half updated.
void abandon_locked(Stream& stream) noexcept;

}  // namespace zorveka
