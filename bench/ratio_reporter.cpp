#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace zorveka::bench {
namespace {

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Reads, as the table names them, include the getter call that fetches the value.
const char* const kOperations[][2] = {
    {"ReadByte", "ReadByte+GetIntVal"},   {"ReadInt16", "ReadInt16+GetIntVal"},
    {"ReadInt32", "ReadInt32+GetIntVal"}, {"ReadFloat", "ReadFloat+GetFloatVal"},
    {"ReadDoubleAsFloat", "ReadDoubleAsFloat+GetFloatVal"},
    {"WriteByte", "WriteByte"},           {"WriteInt16", "WriteInt16"},
    {"WriteInt32", "WriteInt32"},         {"WriteFloat", "WriteFloat"},
    {"WriteFloatAsDouble", "WriteFloatAsDouble"},
};

std::string cell(double value, const char* format) {
  if (value < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

const char* verdict(bool met) { return met ? "ok" : "MISSED"; }

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& reports) {
  ConsoleReporter::ReportRuns(reports);
  for (const Run& run : reports) {
    const std::string name = run.run_name.function_name;
    if (run.error_occurred) {
      errors_.push_back(name + ": " + run.error_message);
      continue;
    }
    Samples& s = samples_[{name, static_cast<int>(run.threads)}];
    const auto rate = run.counters.find("items_per_second");
    const double per_second = rate == run.counters.end() ? -1 : rate->second.value;
    if (run.run_type == Run::RT_Iteration) {
      s.ns_per_value.push_back(run.GetAdjustedRealTime());
      s.values_per_second.push_back(per_second);
      for (const auto& [counter, value] : run.counters) counters_[name + ":" + counter] = value.value;
    } else if (run.aggregate_name == "median") {
      s.median_ns = run.GetAdjustedRealTime();
      s.median_rate = per_second;
      for (const auto& [counter, value] : run.counters) counters_[name + ":" + counter] = value.value;
    }
  }
}

double RatioReporter::ns(const std::string& name, int threads) const {
  const auto found = samples_.find({name, threads});
  if (found == samples_.end()) return -1;
  const Samples& s = found->second;
  return s.median_ns >= 0 ? s.median_ns : median(s.ns_per_value);
}

double RatioReporter::rate(const std::string& name, int threads) const {
  const auto found = samples_.find({name, threads});
  if (found == samples_.end()) return -1;
  const Samples& s = found->second;
  return s.median_rate >= 0 ? s.median_rate : median(s.values_per_second);
}

void RatioReporter::print_per_value(std::ostream& out, const std::string& host, double target) const {
  char line[160];
  for (const auto& [op, label] : kOperations) {
    const double z = ns(host + "/zorveka/" + op);
    const double g = ns(host + "/glibc/" + op);
    const double f = ns(host + "/floor/" + op);
    if (z < 0 || g < 0) continue;
    const double ratio = z / g;
    std::snprintf(line, sizeof line, "%-9s %-30s %8s %8s %8s %7.2f  <= %.2f %s\n", host.c_str(), label,
                  cell(z, "%.2f").c_str(), cell(g, "%.2f").c_str(), cell(f, "%.2f").c_str(), ratio,
                  target, verdict(ratio <= target));
    out << line;
  }
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::ostream& out = GetOutputStream();
  char line[200];
  out << "\nSummary (medians of the repetitions; ns per value, wall clock)\n";
  std::snprintf(line, sizeof line, "%-9s %-30s %8s %8s %8s %7s  %s\n", "host", "operation", "zorveka",
                "glibc", "floor", "ratio", "target");
  out << line;
  print_per_value(out, "single", 0.35);
  print_per_value(out, "threaded", 0.55);

  for (const char* op : {"ReadInt32", "WriteInt32"}) {
    for (const char* who : {"zorveka", "glibc"}) {
      const std::string name = std::string("scaling/") + who + "/" + op;
      const double one = rate(name, 1);
      const double eight = rate(name, 8);
      if (one <= 0 || eight <= 0) continue;
      const bool ours = std::string(who) == "zorveka";
      std::snprintf(line, sizeof line,
                    "scaling   %-7s %-10s 1 thread %7.1f M/s, 8 threads on 8 handles %7.1f M/s: "
                    "%5.2f x%s%s\n",
                    who, op, one / 1e6, eight / 1e6, eight / one, ours ? "  >= 5 " : "",
                    ours ? verdict(eight / one >= 5) : "");
      out << line;
    }
  }
  const double zc = rate("contention/zorveka/WriteInt32", 8);
  const double gc = rate("contention/glibc/WriteInt32", 8);
  if (zc > 0 && gc > 0) {
    std::snprintf(line, sizeof line,
                  "contention WriteInt32, 8 threads on one handle %.1f M/s, on one shared FILE %.1f "
                  "M/s: %.2f x  >= 1 %s (values checked whole)\n",
                  zc / 1e6, gc / 1e6, zc / gc, verdict(zc >= gc));
    out << line;
  }
  const auto heap = counters_.find("heap/zorveka/Open509Unused:heap_opened");
  const auto used = counters_.find("heap/zorveka/Open509Unused:heap_after_first_read");
  if (heap != counters_.end() && used != counters_.end()) {
    std::snprintf(line, sizeof line,
                  "heap      509 handles opened, unused: %.0f bytes (after a first read on each: %.0f "
                  "bytes)  no buffers %s\n",
                  heap->second, used->second, verdict(heap->second < 4096));
    out << line;
  }
  for (const std::string& error : errors_) out << "ERROR " << error << "\n";
}

}  // namespace zorveka::bench
