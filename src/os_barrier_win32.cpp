// Windows: the asymmetric barrier behind biased stream locks (os_file.h).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "os_file.h"
#include "test_seams.h"

namespace zorveka::os {
namespace {

// The barrier is FlushProcessWriteBuffers, and in case that does nothing (as
// in compatibility layers that leave it a stub: wine up to 8.0, on which the
// tests run) the way Windows itself makes one: changing the protection of a
// dirty, locked page makes the system flush its translation on every
// processor that runs a thread of the process, an interrupt that serialises
// each of them. The page is made once, when the first stream is biased.
INIT_ONCE g_barrier_once = INIT_ONCE_STATIC_INIT;
SRWLOCK g_barrier_lock = SRWLOCK_INIT;
void* g_barrier_page = nullptr;
constexpr SIZE_T kBarrierPageSize = 4096;

BOOL CALLBACK make_barrier_page(INIT_ONCE*, void*, void**) {
  g_barrier_page = VirtualAlloc(nullptr, kBarrierPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (g_barrier_page != nullptr) VirtualLock(g_barrier_page, kBarrierPageSize);
  return TRUE;
}

}  // namespace

bool process_barrier_ready() noexcept {
  if (!kBiasedLocking) return false;
  InitOnceExecuteOnce(&g_barrier_once, make_barrier_page, nullptr, nullptr);
  return g_barrier_page != nullptr;
}

bool process_barrier() noexcept {
  FlushProcessWriteBuffers();
  AcquireSRWLockExclusive(&g_barrier_lock);
  DWORD previous = 0;
  VirtualProtect(g_barrier_page, kBarrierPageSize, PAGE_READWRITE, &previous);
  // Dirty, so that no processor may skip the flush.
  InterlockedIncrement(static_cast<volatile LONG*>(g_barrier_page));
  VirtualProtect(g_barrier_page, kBarrierPageSize, PAGE_NOACCESS, &previous);
  ReleaseSRWLockExclusive(&g_barrier_lock);
  seam::count(seam::g_process_barriers);
  return true;
}

ThreadId current_thread_id() noexcept { return static_cast<ThreadId>(GetCurrentThreadId()); }

// Never needed: process_barrier always makes one here.
bool thread_barrier(ThreadId, std::uint64_t) noexcept { return process_barrier(); }

}  // namespace zorveka::os

#if ZORVEKA_TEST_SEAMS
// Nothing here consults the denials: Windows has no system call filter.
void zorveka::seam::restart_process_barrier() noexcept {}
#endif
