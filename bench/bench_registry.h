// How the benchmark files register their benchmarks, in the order they run.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace zorveka::bench {

// Registers fn under name, timed in nanoseconds of wall-clock time per value.
benchmark::internal::Benchmark* add_benchmark(const std::string& name,
                                              void (*fn)(benchmark::State&));

void register_per_value_benchmarks();
void register_thread_benchmarks();
void register_heap_benchmark();

// A check that failed outside a benchmark's loop (after its threads ended);
// main reports them and fails.
void record_failure(const std::string& what);

}  // namespace zorveka::bench
