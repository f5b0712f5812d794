/*
 * Extends Google Benchmark's console reporter. Each batch of runs is printed as usual and then
 * sorted into samples keyed by benchmark name and thread count, with counters kept by name and
 * errors set aside. Finalize, after the console output, prints medians for the three contenders,
 * the target ratios marked ok or MISSED, the Windows figures read in beforehand, scaling and
 * contention rates, and the heap counters. A missing figure is -1 throughout, and ratio_of, cell
 * and judged carry it through so that it prints as a dash.
 */
#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>

namespace zorveka::bench {
namespace {

// Works on its own sorted copy; an even count averages the two middle values, so {3, 1, 4, 2}
// sorts to 1, 2, 3, 4 and gives 2.5, and no values give -1.
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each operation, its label (reads include the getter that fetches the
// value) and the floor it is held to. The floor is an int32 transfer of the
// same direction; it is a fair bound for every image of at most 4 bytes (the
// same one copy, one check; narrower images refill less often). The 8-byte
// conversions move twice the bytes per value, so their ratio to that floor
// is shown but not held to a target: their conversion cost is bounded in
// instructions by the test suite instead.
struct Operation {
  // Suffix of the benchmark name, as in single/zorveka/ReadByte.
  const char* name;
  const char* label;
  // The floor benchmark in the same direction that this operation is divided by.
  const char* floor;
  // False prints the ratio with no verdict.
  bool held_to_floor;
};
const Operation kOperations[] = {
    {"ReadByte", "ReadByte+GetIntVal", "ReadInt32", true},
    {"ReadInt16", "ReadInt16+GetIntVal", "ReadInt32", true},
    {"ReadInt32", "ReadInt32+GetIntVal", "ReadInt32", true},
    {"ReadFloat", "ReadFloat+GetFloatVal", "ReadInt32", true},
    {"ReadDoubleAsFloat", "ReadDoubleAsFloat+GetFloatVal", "ReadInt32", false},
    {"WriteByte", "WriteByte", "WriteInt32", true},
    {"WriteInt16", "WriteInt16", "WriteInt32", true},
    {"WriteInt32", "WriteInt32", "WriteInt32", true},
    {"WriteFloat", "WriteFloat", "WriteInt32", true},
    {"WriteFloatAsDouble", "WriteFloatAsDouble", "WriteInt32", false},
};

// Targets (ratios of medians from one run).
constexpr double kSingleToFloor = 1.15;
// Each target is an upper bound, and judged compares with <=, so a ratio equal to its target
// passes.
constexpr double kThreadedToSingle = 1.25;
constexpr double kThreadedToFloor = 1.35;
constexpr double kWindowsToLinux = 1.5;

std::string cell(double value, const char* format) {
  if (value < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "1.07 <= 1.15 ok", or "1.32 <= 1.15 MISSED"; "-" without figures.
std::string judged(double ratio, double target) {
  if (ratio < 0) return "-";
  char text[48];
  std::snprintf(text, sizeof text, "%.2f <= %.2f %s", ratio, target, ratio <= target ? "ok" : "MISSED");
  return text;
}

// -1 when either figure is missing or the divisor is zero, which also avoids dividing by zero;
// 10.7 over 10.0 gives 1.07.
double ratio_of(double a, double b) { return a < 0 || b <= 0 ? -1 : a / b; }

}  // namespace

// The base class prints first. With repetitions, Google Benchmark reports both the per-repetition
// runs and the aggregate runs, and both kinds land in the same sample.
void RatioReporter::ReportRuns(const std::vector<Run>& reports) {
  ConsoleReporter::ReportRuns(reports);
  for (const Run& run : reports) {
    const std::string name = run.run_name.function_name;
    // A failed run adds no sample, so its figures print as missing in the summary.
    if (run.error_occurred) {
      errors_.push_back(name + ": " + run.error_message);
      continue;
    }
    // Thread count is part of the key, which keeps the 1-thread and 8-thread runs of the same
    // benchmark apart.
    Samples& s = samples_[{name, static_cast<int>(run.threads)}];
    const auto rate = run.counters.find("items_per_second");
    // items_per_second is present only when the benchmark called SetItemsProcessed; otherwise it
    // is -1.
    const double per_second = rate == run.counters.end() ? -1 : rate->second.value;
    if (run.run_type == Run::RT_Iteration) {
      // add_benchmark sets nanoseconds and every benchmark counts one value per iteration, so this
      // is nanoseconds per value.
      s.ns_per_value.push_back(run.GetAdjustedRealTime());
      s.values_per_second.push_back(per_second);
      // When a name repeats, the last value reported for a counter wins.
      for (const auto& [counter, value] : run.counters) counters_[name + ":" + counter] = value.value;
    } else if (run.aggregate_name == "median") {
      s.median_ns = run.GetAdjustedRealTime();
      s.median_rate = per_second;
      for (const auto& [counter, value] : run.counters) counters_[name + ":" + counter] = value.value;
    }
  }
}

// Each line holds a name and a number; blank lines, lines starting with # and lines that do not
// parse are skipped, and a repeated name keeps its last value. Returns false only when the file
// cannot be opened.
bool RatioReporter::read_windows_figures(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    double value = -1;
    if (fields >> name >> value) windows_[name] = value;
  }
  return true;
}

double RatioReporter::ns(const std::string& name, int threads) const {
  const auto found = samples_.find({name, threads});
  if (found == samples_.end()) return -1;
  const Samples& s = found->second;
  // The library's median aggregate is preferred; without one, the median of the collected
  // repetitions is used.
  return s.median_ns >= 0 ? s.median_ns : median(s.ns_per_value);
}

double RatioReporter::rate(const std::string& name, int threads) const {
  const auto found = samples_.find({name, threads});
  if (found == samples_.end()) return -1;
  const Samples& s = found->second;
  return s.median_rate >= 0 ? s.median_rate : median(s.values_per_second);
}

// Floor benchmarks exist only for int32, so every other row shows a dash in the floor column; a
// row is left out only when the library has no figure.
void RatioReporter::print_figures(std::ostream& out) const {
  char line[200];
  out << "\nSummary (medians of the repetitions; ns per value, wall clock)\n";
  std::snprintf(line, sizeof line, "%-9s %-30s %8s %8s %8s\n", "host", "operation", "zorveka", "glibc",
                "floor");
  out << line;
  for (const char* host : {"single", "threaded"}) {
    for (const Operation& op : kOperations) {
      const std::string prefix = std::string(host) + "/";
      const double z = ns(prefix + "zorveka/" + op.name);
      if (z < 0) continue;
      std::snprintf(line, sizeof line, "%-9s %-30s %8s %8s %8s\n", host, op.label, cell(z, "%.2f").c_str(),
                    cell(ns(prefix + "glibc/" + op.name), "%.2f").c_str(),
                    cell(ns(prefix + "floor/" + op.name), "%.2f").c_str());
      out << line;
    }
  }
}

// Each operation is divided by the int32 floor of its direction in the same host; for example,
// single ReadByte at 11.5 ns over a floor of 10.0 ns gives 1.15, which passes.
void RatioReporter::print_targets(std::ostream& out) const {
  char line[240];
  out << "\nTargets (\"single\": no other thread exists; \"threaded\": one idle thread exists)\n";
  std::snprintf(line, sizeof line, "%-30s %-24s %-24s %-24s\n", "operation",
                "single / int32 floor", "threaded / single", "threaded / int32 floor");
  out << line;
  for (const Operation& op : kOperations) {
    const double single = ns(std::string("single/zorveka/") + op.name);
    const double threaded = ns(std::string("threaded/zorveka/") + op.name);
    // A row is printed when either host has a figure; the missing side shows a dash.
    if (single < 0 && threaded < 0) continue;
    const double single_floor = ratio_of(single, ns(std::string("single/floor/") + op.floor));
    const double threaded_floor = ratio_of(threaded, ns(std::string("threaded/floor/") + op.floor));
    const std::string by_floor_single =
        op.held_to_floor ? judged(single_floor, kSingleToFloor) : cell(single_floor, "%.2f (8-byte image)");
    const std::string by_floor_threaded = op.held_to_floor ? judged(threaded_floor, kThreadedToFloor)
                                                           : cell(threaded_floor, "%.2f (8-byte image)");
    std::snprintf(line, sizeof line, "%-30s %-24s %-24s %-24s\n", op.label, by_floor_single.c_str(),
                  judged(ratio_of(threaded, single), kThreadedToSingle).c_str(), by_floor_threaded.c_str());
    out << line;
  }
}

// Only the two int32 operations are looked up, under keys such as win64/threaded/ReadInt32, and
// both Windows hosts are divided by the Linux single-threaded figure.
void RatioReporter::print_windows(std::ostream& out) const {
  if (windows_.empty()) return;
  char line[200];
  out << "\nWin64 DLL under wine64 against the Linux library's single-threaded figure\n";
  for (const char* host : {"single", "threaded"}) {
    for (const char* op : {"ReadInt32", "WriteInt32"}) {
      const auto found = windows_.find(std::string("win64/") + host + "/" + op);
      if (found == windows_.end()) continue;
      const double linux_single = ns(std::string("single/zorveka/") + op);
      std::snprintf(line, sizeof line, "win64     %-9s %-20s %8.2f ns, Linux %s ns: %s\n", host,
                    std::string(op) == "ReadInt32" ? "ReadInt32+GetIntVal" : op, found->second,
                    cell(linux_single, "%.2f").c_str(),
                    judged(ratio_of(found->second, linux_single), kWindowsToLinux).c_str());
      out << line;
    }
  }
}

void RatioReporter::print_threads_and_heap(std::ostream& out) const {
  char line[240];
  out << "\n";
  // Scaling over handles is shown for the record: reads cannot scale, since
  // every read stores into the same two process-wide value slots.
  for (const char* op : {"ReadInt32", "WriteInt32"}) {
    for (const char* who : {"zorveka", "glibc"}) {
      const std::string name = std::string("scaling/") + who + "/" + op;
      // Rates come from the 1-thread and 8-thread runs of the same benchmark; for example, 100 M/s
      // and 400 M/s print as 4.00 x.
      const double one = rate(name, 1);
      const double eight = rate(name, 8);
      if (one <= 0 || eight <= 0) continue;
      std::snprintf(line, sizeof line,
                    "scaling   %-7s %-10s 1 thread %7.1f M/s, 8 threads on 8 handles %7.1f M/s: %5.2f x "
                    "(for the record)\n",
                    who, op, one / 1e6, eight / 1e6, eight / one);
      out << line;
    }
  }
  // Only the 8-thread runs are compared; the library passes when its rate is at least the C
  // stream's.
  const double zc = rate("contention/zorveka/WriteInt32", 8);
  const double gc = rate("contention/glibc/WriteInt32", 8);
  if (zc > 0 && gc > 0) {
    std::snprintf(line, sizeof line,
                  "contention WriteInt32, 8 threads on one handle %.1f M/s, on one shared FILE %.1f "
                  "M/s: %.2f x  >= 1.00 %s (values checked whole)\n",
                  zc / 1e6, gc / 1e6, zc / gc, zc >= gc ? "ok" : "MISSED");
    out << line;
  }
  // Keys are built in ReportRuns as the benchmark name, a colon and the counter name.
  const auto heap = counters_.find("heap/zorveka/Open509Unused:heap_opened");
  const auto used = counters_.find("heap/zorveka/Open509Unused:heap_after_first_read");
  if (heap != counters_.end() && used != counters_.end()) {
    // Passes when opening all 509 handles kept less than 4096 bytes in total.
    std::snprintf(line, sizeof line,
                  "heap      509 handles opened, unused: %.0f bytes (after a first read on each: %.0f "
                  "bytes)  no buffers %s\n",
                  heap->second, used->second, heap->second < 4096 ? "ok" : "MISSED");
    out << line;
  }
}

void RatioReporter::Finalize() {
  // The base class finishes the console output first, so the summary comes after it, and the
  // collected errors come last.
  ConsoleReporter::Finalize();
  std::ostream& out = GetOutputStream();
  print_figures(out);
  print_targets(out);
  print_windows(out);
  print_threads_and_heap(out);
  for (const std::string& error : errors_) out << "ERROR " << error << "\n";
}

}  // namespace zorveka::bench
