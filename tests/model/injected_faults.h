// Drives the OS layer's fault hook from a test: counts the OS calls of each
// kind and answers each one with the fault scripted for it.
//
// The hook is process-wide, so at most one InjectedFaults may exist at a
// time; the counters are atomic so that threads may run under it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "os_file.h"

namespace zorveka::testing {

inline constexpr std::size_t kCallKinds = 5;    // open, read, write, close, allocate
inline constexpr std::size_t kFaultKinds = 4;   // none, fail, interrupt, partial

class InjectedFaults {
 public:
  // What every call of one kind gets when no single call is scripted.
  enum class Pattern : std::uint8_t {
    none,
    fail_all,        // every call fails
    interrupt_each,  // every call is interrupted once and succeeds when retried
    partial_each,    // every call moves half its bytes
  };

  InjectedFaults() noexcept;   // installs the hook
  ~InjectedFaults();           // removes it
  InjectedFaults(const InjectedFaults&) = delete;
  InjectedFaults& operator=(const InjectedFaults&) = delete;

  // The nth call of kind call counted from the last reset (1 = the next one)
  // gets fault; one such call per kind can be armed at a time.
  void arm(os::Call call, std::uint64_t nth, os::Fault fault) noexcept;
  // Every call of kind call gets pattern from now on, except an armed one.
  void set_pattern(os::Call call, Pattern pattern) noexcept;
  // Forgets every armed call and pattern and restarts the per-kind counts.
  void reset() noexcept;

  // Calls of kind call since the last reset.
  std::uint64_t calls(os::Call call) const noexcept;
  // Faults of each kind handed out since construction.
  std::uint64_t injected(os::Call call, os::Fault fault) const noexcept;
  // One line: the faults injected since construction, by call and kind.
  std::string summary() const;

 private:
  static os::Fault answer(os::Call call) noexcept;
  os::Fault next(os::Call call) noexcept;

  struct PerCall {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> armed_at{0};  // 0: nothing armed
    std::atomic<os::Fault> armed_fault{os::Fault::none};
    std::atomic<Pattern> pattern{Pattern::none};
    std::array<std::atomic<std::uint64_t>, kFaultKinds> injected{};
  };
  std::array<PerCall, kCallKinds> per_call_;
};

}  // namespace zorveka::testing
