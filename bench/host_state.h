// The state of the host process the benchmarks run in: whether it has ever
// started a thread, and which core the per-value loops run on.
#pragma once

namespace zorveka::bench {

// True while the process has never started a second thread (the C library's
// own record of it).
bool process_single_threaded();

// Starts, once, a thread that only sleeps until the process ends: from then
// on the process is a threaded host whose other thread never touches a handle.
void start_idle_thread();
void stop_idle_thread();

// Pins the calling thread to the chosen core for a per-value loop; the
// returned guard gives back the thread's former cores, so threads started
// later are not all tied to that one core.
class PinnedToCore {
 public:
  PinnedToCore();
  ~PinnedToCore();
  PinnedToCore(const PinnedToCore&) = delete;
  PinnedToCore& operator=(const PinnedToCore&) = delete;

 private:
  bool pinned_ = false;
  unsigned char former_[128];
};

// The core per-value loops are pinned to; -1 leaves them to the scheduler.
void set_pinned_core(int core);
int pinned_core();

}  // namespace zorveka::bench
