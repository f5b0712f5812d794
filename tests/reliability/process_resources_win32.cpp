#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "process_resources.h"

namespace zorveka::testing {

// Every kernel object the process holds, files among them: a leaked file
// handle shows as one more.
std::size_t open_descriptors() {
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) ? count : 0;
}

// The busy blocks of the process heap, which is where the library takes its
// buffers from (the C runtime's heap is a different one).
std::size_t heap_in_use() {
  const HANDLE heap = GetProcessHeap();
  if (!HeapLock(heap)) return 0;
  std::size_t busy = 0;
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) busy += entry.cbData;
  }
  HeapUnlock(heap);
  return busy;
}

}  // namespace zorveka::testing
