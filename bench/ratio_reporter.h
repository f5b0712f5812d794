// The console report plus a closing summary: each contender's median per
// value, and the library's ratios to the floor, to its own single-threaded
// figure and (when given) the Windows DLL's figures, each against the target
// it must reach.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zorveka::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override;
  void Finalize() override;

  // False if any benchmark reported an error (a wrong value, a failed call).
  bool all_ran() const { return errors_.empty(); }

  // Reads the Windows timing program's figures ("<name> <ns per value>"
  // lines, '#' lines skipped); false if the file cannot be read.
  bool read_windows_figures(const std::string& path);

 private:
  struct Samples {
    std::vector<double> ns_per_value;
    std::vector<double> values_per_second;
    double median_ns = -1;  // from the median aggregate, when repetitions give one
    double median_rate = -1;
  };
  // By "<host>/<contender>/<operation>" and thread count.
  std::map<std::pair<std::string, int>, Samples> samples_;
  std::map<std::string, double> counters_;
  std::map<std::string, double> windows_;  // by "win64/<host>/<operation>"
  std::vector<std::string> errors_;

  double ns(const std::string& name, int threads = 1) const;
  double rate(const std::string& name, int threads) const;
  void print_figures(std::ostream& out) const;
  void print_targets(std::ostream& out) const;
  void print_windows(std::ostream& out) const;
  void print_threads_and_heap(std::ostream& out) const;
};

}  // namespace zorveka::bench
