#include "host_state.h"

#include <sched.h>
#include <sys/single_threaded.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace zorveka::bench {
namespace {

// Negative until main sets it, and a negative core makes every PinnedToCore do nothing.
int g_core = -1;

struct IdleThread {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;
};

IdleThread& idle() {
  static IdleThread state;
  return state;
}

static_assert(sizeof(cpu_set_t) <= 128, "former_ must hold a cpu_set_t");

}  // namespace

bool process_single_threaded() { return __libc_single_threaded != 0; }

void start_idle_thread() {
  IdleThread& s = idle();
  if (s.thread.joinable()) return;
  s.thread = std::thread([&s] {
    std::unique_lock lock(s.mutex);
    s.wake.wait(lock, [&s] { return s.stop; });
  });
}

void stop_idle_thread() {
  IdleThread& s = idle();
  if (!s.thread.joinable()) return;
  {
    std::lock_guard lock(s.mutex);
    s.stop = true;
  }
  s.wake.notify_one();
  s.thread.join();
}

PinnedToCore::PinnedToCore() {
  if (g_core < 0) return;
  cpu_set_t former;
  // When the current mask cannot be read, nothing is pinned, pinned_ stays false and the
  // destructor restores nothing.
  if (sched_getaffinity(0, sizeof former, &former) != 0) return;
  std::memcpy(former_, &former, sizeof former);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(g_core, &one);
  pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
}

PinnedToCore::~PinnedToCore() {
  if (!pinned_) return;
  cpu_set_t former;
  std::memcpy(&former, former_, sizeof former);
  sched_setaffinity(0, sizeof former, &former);
}

void set_pinned_core(int core) { g_core = core; }
int pinned_core() { return g_core; }

}  // namespace zorveka::bench
