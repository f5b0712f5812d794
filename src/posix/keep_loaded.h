// POSIX: pinning the library in the process, shared by the file and barrier
// code of this platform.
#pragma once

namespace zorveka::os {

// Keeps the library mapped until the process ends (dlclose then does
// nothing), for code that a thread or a signal may still run after the host
// unloads it. Once per process; leaves errno as it was.
void keep_loaded() noexcept;

}  // namespace zorveka::os
