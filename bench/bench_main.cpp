// The benchmark program: loads the library and the floor by name, makes the
// value files, then runs every benchmark in a fixed order (single-threaded
// host first) and closes with the summary of ratios and targets.
//
// Own options: --pin_cpu=N pins the per-value loops to core N (default: the
// last core; -1 leaves them to the scheduler); --windows_figures=FILE adds
// the Windows timing program's figures (bench/win_per_value.c) to the
// summary. Every other option is Google Benchmark's.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_registry.h"
#include "host_state.h"
#include "loaded_api.h"
#include "ratio_reporter.h"
#include "value_files.h"

namespace zorveka::bench {

std::vector<std::string> g_failures;

benchmark::internal::Benchmark* add_benchmark(const std::string& name,
                                              void (*fn)(benchmark::State&)) {
  return benchmark::RegisterBenchmark(name.c_str(), fn)->UseRealTime()->Unit(benchmark::kNanosecond);
}

void record_failure(const std::string& what) { g_failures.push_back(what); }

}  // namespace zorveka::bench

int main(int argc, char** argv) {
  using namespace zorveka::bench;
  int core = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
  std::string windows_figures;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--pin_cpu=", 10) == 0) {
      core = std::atoi(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--windows_figures=", 18) == 0) {
      windows_figures = argv[i] + 18;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  set_pinned_core(core);

  std::string error;
  if (!load_apis(error)) {
    std::fprintf(stderr, "cannot load the libraries: %s\n", error.c_str());
    return 1;
  }
  for (Kind kind : {Kind::byte, Kind::int16, Kind::int32, Kind::float32, Kind::float64}) value_file(kind);

  register_per_value_benchmarks();
  register_thread_benchmarks();
  register_heap_benchmark();
  std::printf("per-value loops pinned to core %d; process single-threaded at start: %s\n", core,
              process_single_threaded() ? "yes" : "no");

  RatioReporter reporter;
  if (!windows_figures.empty() && !reporter.read_windows_figures(windows_figures)) {
    std::fprintf(stderr, "cannot read %s\n", windows_figures.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  stop_idle_thread();
  remove_scratch();
  for (const std::string& failure : g_failures) std::fprintf(stderr, "FAILED %s\n", failure.c_str());
  return reporter.all_ran() && g_failures.empty() ? 0 : 1;
}
