// The open-stream table: one fixed array of stream records, so that a handle
// (a record's address) can be checked in constant time and a record is reused,
// at the same address, by the next open that takes its entry.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "os_file.h"
#include "stream.h"
#include "stream_lock.h"

namespace zorveka {

inline constexpr std::size_t kTableEntries = 512;
// The first entries stand for the standard input, output and error streams
// and are never handed out.
inline constexpr std::size_t kReservedEntries = 3;

struct StreamTable {
  StreamLock lock;  // taken before any record's lock, never after
  Stream entries[kTableEntries];
};

extern constinit StreamTable g_stream_table;

// True if a handle value is the address of a record of the table. Says
// nothing about whether the record is open: that is checked under its lock.
inline bool is_record_address(const void* handle) noexcept {
  static_assert(std::has_single_bit(sizeof(Stream)), "records must be a power of two apart");
  const auto offset = reinterpret_cast<std::uintptr_t>(handle) -
                      reinterpret_cast<std::uintptr_t>(&g_stream_table.entries[0]);
  // Rotating the low bits of a misaligned offset to the top makes it huge, so
  // one comparison checks both the range and the alignment (every transfer
  // pays for this check).
  return std::rotr(offset, std::countr_zero(sizeof(Stream))) < kTableEntries;
}

// The record at a handle value for which is_record_address holds. (The
// handle is the record's address, so nothing needs computing.)
inline Stream& record_at(const void* handle) noexcept {
  return *static_cast<Stream*>(const_cast<void*>(handle));
}

// Returns the record a handle value stands for, or nullptr when the value is
// not the address of a record in the table.
inline Stream* stream_at(const void* handle) noexcept {
  return is_record_address(handle) ? &record_at(handle) : nullptr;
}

// Takes the lowest free entry and opens name in it; nullptr if no entry is
// free or the OS refuses the file, with the OS's error (os::last_error) set
// to why.
Stream* open_stream(const char* name, os::Access access) noexcept;

// How long the unload step waits, in all, for streams whose holders wait in
// the OS for a file that may never be ready (a read from a quiet pipe): such
// a stream is then left open, its pending bytes unwritten, rather than
// hanging the host's exit. Every other holder (a copy, a transfer of a
// regular file or of a device that answers) is waited for, in slices of
// kUnloadSliceMs, after each of which it is checked again, up to
// kUnloadStuckMs in all: only a holder that never goes on takes that long.
inline constexpr std::uint32_t kUnloadPatienceMs = 200;
inline constexpr std::uint32_t kUnloadSliceMs = 5;
inline constexpr std::uint32_t kUnloadStuckMs = 2000;
// How long a fork waits, in all, for streams that other threads are using.
inline constexpr std::uint32_t kForkPatienceMs = 10;

}  // namespace zorveka
