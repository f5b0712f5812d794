// What the process holds, for tests that look for leaks: open descriptors and
// heap bytes in use.
#pragma once

#include <cstddef>

namespace zorveka::testing {

// The number of descriptors open in this process.
std::size_t open_descriptors();

// Heap bytes in use, as the C library's allocator counts them; 0 where that
// count is not available (under AddressSanitizer's allocator, for one).
std::size_t heap_in_use();

}  // namespace zorveka::testing
