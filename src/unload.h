// The library's unload step, called by each platform's unload hook.
#pragma once

namespace zorveka {

// Writes the pending bytes of every stream the host left open and closes
// them, waiting only briefly for streams that other threads are using
// (stream_table.cpp). Safe to call more than once, and at any point of static
// destruction (it touches only constant-initialised, trivially destructible
// state).
void unload_streams() noexcept;

// At process end, when the OS has already stopped every other thread at an
// unknown point: writes the pending bytes of every write stream, taking no
// lock, and releases nothing (the OS reclaims it all).
void flush_streams_at_process_end() noexcept;

}  // namespace zorveka
