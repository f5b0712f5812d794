// The open-stream table: one fixed array of stream records, so that a handle
// (a record's address) can be checked in constant time and a record is reused,
// at the same address, by the next open that takes its entry.
#pragma once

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

// Returns the record a handle value stands for, or nullptr when the value is
// not the address of a record in the table. Says nothing about whether the
// record is open: that is checked under its lock.
inline Stream* stream_at(const void* handle) noexcept {
  const auto offset = reinterpret_cast<std::uintptr_t>(handle) -
                      reinterpret_cast<std::uintptr_t>(&g_stream_table.entries[0]);
  if (offset >= sizeof g_stream_table.entries || offset % sizeof(Stream) != 0) return nullptr;
  return &g_stream_table.entries[offset / sizeof(Stream)];
}

// Takes the lowest free entry and opens name in it; nullptr if no entry is
// free or the OS refuses the file.
Stream* open_stream(const char* name, os::Access access) noexcept;

// Closes every open stream, writing its pending bytes first. Safe to run more
// than once. With take_locks false it touches no lock, for a process whose
// other threads were stopped at unknown points.
void close_all_streams(bool take_locks) noexcept;

}  // namespace zorveka
