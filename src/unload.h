// The library's unload step, called by each platform's unload hook.
#pragma once

#include "stream.h"

namespace zorveka {

// Writes the pending bytes of every stream the host left open and closes
// them, waiting for streams that other threads are using within a bound
// (stream_table.cpp). Safe to call more than once, and at any point of static
// destruction (it touches only constant-initialised, trivially destructible
// state). It never allocates; with Buffer::kept (at the process's exit) it
// frees nothing either, so that it can run in an exit() called from a
// signal handler that interrupted malloc: the buffers of the streams it
// closes stay allocated, and attached to their records.
void unload_streams(Buffer buffers) noexcept;

// At process end, when the OS has already stopped every other thread at an
// unknown point: writes the pending bytes of every write stream, taking no
// lock, and releases nothing (the OS reclaims it all).
void flush_streams_at_process_end() noexcept;

}  // namespace zorveka
