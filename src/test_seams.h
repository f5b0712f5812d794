// Seams in the owner's plain path, for tests only: the copy of the objects
// that the tests link (zorveka_testable) is built with ZORVEKA_TEST_SEAMS=1,
// the shared library without, where every seam compiles to nothing.
//
// - A pause hook, called where a test must be able to stop the owner: after
//   it stored "inside" and before it loads the gate, and after its copy and
//   before it leaves. A test revokes the stream while the owner waits there.
// - A count of process barriers, so a test can tell how many a sequence of
//   transfers paid, and counts of the barriers the OS layer made, by kind.
// - Denials of the system calls behind the barrier (os_barrier_posix.cpp),
//   as a seccomp filter would deny them, so that every build, emulated ones
//   included, runs the fallbacks; and a fresh start of the barrier's set-up,
//   so that a test that denied them leaves the next test a working barrier.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorveka::seam {

enum class Point : std::uint8_t { owner_inside, owner_copied };
using PauseHook = void (*)(Point point) noexcept;

enum class Denial : std::uint32_t { membarrier = 1, mprotect = 2 };

#if ZORVEKA_TEST_SEAMS
inline std::atomic<PauseHook> g_pause_hook{nullptr};
inline std::atomic<std::uint64_t> g_barriers{0};
// Made by the OS layer: membarrier or the page flush; signals a biased
// owner answered; signals that found their owner ended.
inline std::atomic<std::uint64_t> g_process_barriers{0};
inline std::atomic<std::uint64_t> g_answered_signals{0};
inline std::atomic<std::uint64_t> g_ended_owners{0};
inline std::atomic<std::uint32_t> g_denied{0};

inline void pause_at(Point point) noexcept {
  const PauseHook hook = g_pause_hook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(point);
}
inline void count_barrier() noexcept { g_barriers.fetch_add(1, std::memory_order_relaxed); }
inline void count(std::atomic<std::uint64_t>& counter) noexcept {
  counter.fetch_add(1, std::memory_order_relaxed);
}
inline bool denied(Denial call) noexcept {
  return (g_denied.load(std::memory_order_relaxed) & static_cast<std::uint32_t>(call)) != 0;
}
inline void deny(Denial call) noexcept {
  g_denied.fetch_or(static_cast<std::uint32_t>(call), std::memory_order_relaxed);
}
// Allows every call again and sets the barrier up afresh at its next use.
// Only while no stream is biased or being revoked.
void restart_process_barrier() noexcept;
#else
[[gnu::always_inline]] inline void pause_at(Point) noexcept {}
[[gnu::always_inline]] inline void count_barrier() noexcept {}
struct NoCounter {};
inline constinit NoCounter g_process_barriers, g_answered_signals, g_ended_owners;
[[gnu::always_inline]] inline void count(NoCounter&) noexcept {}
[[gnu::always_inline]] inline bool denied(Denial) noexcept { return false; }
#endif

}  // namespace zorveka::seam
