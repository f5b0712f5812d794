// What the process holds, for tests that look for leaks: open descriptors and
// heap bytes in use. process_resources_posix.cpp and process_resources_win32.cpp
// implement it.
#pragma once

#include <cstddef>

namespace zorveka::testing {

// The number of descriptors open in this process (on Windows, of handles of
// any kind).
std::size_t open_descriptors();

// Heap bytes in use where the library takes its buffers from: the C
// library's allocator on POSIX, the process heap on Windows; 0 where that
// count is not available (under AddressSanitizer's allocator, for one).
std::size_t heap_in_use();

}  // namespace zorveka::testing
