// The library's unload step, called by each platform's unload hook: writes
// the pending bytes of every stream the host left open and closes them.
#pragma once

namespace zorveka {

// Flushes and closes every open stream under the usual locks; safe to call
// more than once, and at any point of static destruction (it touches only
// constant-initialised, trivially destructible state).
void unload_streams() noexcept;

}  // namespace zorveka
