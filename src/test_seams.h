// Seams in the owner's plain path, for tests only: the copy of the objects
// that the tests link (zorveka_testable) is built with ZORVEKA_TEST_SEAMS=1,
// the shared library without, where every seam compiles to nothing.
//
// - A pause hook, called where a test must be able to stop the owner: after
//   it stored "inside" and before it loads the gate, and after its copy and
//   before it leaves. A test revokes the stream while the owner waits there.
// - A count of process barriers, so a test can tell how many a sequence of
//   transfers paid.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorveka::seam {

enum class Point : std::uint8_t { owner_inside, owner_copied };
using PauseHook = void (*)(Point point) noexcept;

#if ZORVEKA_TEST_SEAMS
inline std::atomic<PauseHook> g_pause_hook{nullptr};
inline std::atomic<std::uint64_t> g_barriers{0};

inline void pause_at(Point point) noexcept {
  const PauseHook hook = g_pause_hook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(point);
}
inline void count_barrier() noexcept { g_barriers.fetch_add(1, std::memory_order_relaxed); }
#else
[[gnu::always_inline]] inline void pause_at(Point) noexcept {}
[[gnu::always_inline]] inline void count_barrier() noexcept {}
#endif

}  // namespace zorveka::seam
