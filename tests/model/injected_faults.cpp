/*
 * Counts the OS calls of each kind and picks the fault each one gets. The constructor publishes
 * the object in g_active and installs the static answer as the OS hook. answer forwards to next,
 * which bumps that kind's count, returns the armed fault when the count reaches armed_at and
 * otherwise follows the kind's pattern, tallying every answer. reset restarts counts, armed points
 * and patterns but keeps the tallies that summary reports.
 */
#include "injected_faults.h"

#include <sstream>

namespace zorveka::testing {
namespace {

// The hook is a plain function pointer, so answer finds the object through this; it is null while
// none exists.
std::atomic<InjectedFaults*> g_active{nullptr};

std::size_t index_of(os::Call call) { return static_cast<std::size_t>(call); }

const char* name_of(os::Call call) {
  switch (call) {
    case os::Call::open: return "open";
    case os::Call::read: return "read";
    case os::Call::write: return "write";
    case os::Call::close: return "close";
    case os::Call::allocate: return "allocate";
  }
  return "?";
}

const char* name_of(os::Fault fault) {
  switch (fault) {
    case os::Fault::none: return "none";
    case os::Fault::fail: return "fail";
    case os::Fault::interrupt: return "interrupt";
    case os::Fault::partial: return "partial";
  }
  return "?";
}

}  // namespace

InjectedFaults::InjectedFaults() noexcept {
  // Published before the hook is installed, so a call reaching answer already finds the object;
  // the destructor undoes both in reverse order.
  g_active.store(this);
  os::g_fault_hook.store(&InjectedFaults::answer);
}

InjectedFaults::~InjectedFaults() {
  os::g_fault_hook.store(nullptr);
  g_active.store(nullptr);
}

void InjectedFaults::arm(os::Call call, std::uint64_t nth, os::Fault fault) noexcept {
  PerCall& c = per_call_[index_of(call)];
  c.armed_fault.store(fault);
  // Stores an absolute ordinal: with count 5 and nth 1, armed_at is 6, the very next call. Arming
  // again replaces the earlier point.
  c.armed_at.store(c.count.load() + nth);
}

void InjectedFaults::set_pattern(os::Call call, Pattern pattern) noexcept {
  per_call_[index_of(call)].pattern.store(pattern);
}

void InjectedFaults::reset() noexcept {
  for (PerCall& c : per_call_) {
    c.count.store(0);
    // Zero disarms because ordinals start at 1; armed_fault and the injected tallies are left as
    // they are.
    c.armed_at.store(0);
    c.pattern.store(Pattern::none);
  }
}

std::uint64_t InjectedFaults::calls(os::Call call) const noexcept {
  return per_call_[index_of(call)].count.load();
}

std::uint64_t InjectedFaults::injected(os::Call call, os::Fault fault) const noexcept {
  return per_call_[index_of(call)].injected[static_cast<std::size_t>(fault)].load();
}

std::string InjectedFaults::summary() const {
  std::ostringstream out;
  const char* separator = "";
  for (std::size_t call = 0; call < kCallKinds; ++call) {
    // Index 0, the first kind kFaultKinds lists (none), is left out, so only real faults appear.
    for (std::size_t fault = 1; fault < kFaultKinds; ++fault) {
      const std::uint64_t n = per_call_[call].injected[fault].load();
      if (n == 0) continue;
      out << separator << name_of(static_cast<os::Call>(call)) << '/'
          << name_of(static_cast<os::Fault>(fault)) << '=' << n;
      separator = " ";
    }
  }
  return out.str().empty() ? "none" : out.str();
}

os::Fault InjectedFaults::answer(os::Call call) noexcept {
  InjectedFaults* active = g_active.load();
  return active == nullptr ? os::Fault::none : active->next(call);
}

os::Fault InjectedFaults::next(os::Call call) noexcept {
  PerCall& c = per_call_[index_of(call)];
  // fetch_add returns the old count, so the first call after reset is ordinal 1, which is what nth
  // 1 in arm points at.
  const std::uint64_t ordinal = c.count.fetch_add(1) + 1;
  os::Fault fault = os::Fault::none;
  if (ordinal == c.armed_at.load()) {
    fault = c.armed_fault.load();
  } else {
    switch (c.pattern.load()) {
      case Pattern::none: break;
      case Pattern::fail_all: fault = os::Fault::fail; break;
      // Odd calls are interrupted; the library's retry is the even one.
      case Pattern::interrupt_each: fault = ordinal % 2 == 1 ? os::Fault::interrupt : os::Fault::none; break;
      case Pattern::partial_each: fault = os::Fault::partial; break;
    }
  }
  c.injected[static_cast<std::size_t>(fault)].fetch_add(1, std::memory_order_relaxed);
  return fault;
}

}  // namespace zorveka::testing
