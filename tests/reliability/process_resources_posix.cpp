/*
 * Counts open descriptors as the entries of /proc/self/fd and heap bytes as mallinfo2's in-use
 * total, reporting 0 without glibc 2.33 or later.
 */
#include "process_resources.h"

#include <malloc.h>

#include <filesystem>

namespace zorveka::testing {

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::size_t heap_in_use() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  return mallinfo2().uordblks;
#else
  return 0;
#endif
}

}  // namespace zorveka::testing
