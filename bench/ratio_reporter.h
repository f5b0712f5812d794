// The console report plus a closing summary: each contender's median per
// value, the library's ratio to the C library's stream and the target it
// must reach.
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
  std::vector<std::string> errors_;

  double ns(const std::string& name, int threads = 1) const;
  double rate(const std::string& name, int threads) const;
  void print_per_value(std::ostream& out, const std::string& host, double target) const;
};

}  // namespace zorveka::bench
