// Per-value cost of every read (with its getter) and every write, for the
// library, the C library's stream and the floor, in a single-threaded host
// and again in a host that has started a thread.
#include "bench_registry.h"
#include "bench_streams.h"
#include "host_state.h"

namespace zorveka::bench {
namespace {

// Puts the process in the host state the benchmark is named for; false (and
// the run skipped) if that state can no longer be had.
bool enter_host_state(benchmark::State& state, bool threaded) {
  if (threaded) start_idle_thread();
  if (process_single_threaded() == threaded) {
    state.SkipWithError(threaded ? "no thread could be started"
                                 : "the process already has threads; run single/ first");
    return false;
  }
  return true;
}

template <typename Reader, bool threaded>
void read_benchmark(benchmark::State& state) {
  if (!enter_host_state(state, threaded)) return;
  PinnedToCore pinned;
  Reader reader;
  read_values(state, reader);
}

template <typename Writer, bool threaded>
void write_benchmark(benchmark::State& state) {
  if (!enter_host_state(state, threaded)) return;
  PinnedToCore pinned;
  Writer writer(output_file("out"));
  write_values(state, writer);
}

template <Kind K, bool threaded>
void add_kind(const std::string& mode, const char* read_name, const char* write_name) {
  add_benchmark(mode + "/zorveka/" + read_name, read_benchmark<ZorvekaReader<K>, threaded>);
  add_benchmark(mode + "/glibc/" + read_name, read_benchmark<StdioReader<K>, threaded>);
  if constexpr (K == Kind::int32) {
    add_benchmark(mode + "/floor/" + read_name, read_benchmark<FloorReader, threaded>);
  }
  add_benchmark(mode + "/zorveka/" + write_name, write_benchmark<ZorvekaWriter<K>, threaded>);
  add_benchmark(mode + "/glibc/" + write_name, write_benchmark<StdioWriter<K>, threaded>);
  if constexpr (K == Kind::int32) {
    add_benchmark(mode + "/floor/" + write_name, write_benchmark<FloorWriter, threaded>);
  }
}

template <bool threaded>
void add_mode(const std::string& mode) {
  add_kind<Kind::byte, threaded>(mode, "ReadByte", "WriteByte");
  add_kind<Kind::int16, threaded>(mode, "ReadInt16", "WriteInt16");
  add_kind<Kind::int32, threaded>(mode, "ReadInt32", "WriteInt32");
  add_kind<Kind::float32, threaded>(mode, "ReadFloat", "WriteFloat");
  add_kind<Kind::float64, threaded>(mode, "ReadDoubleAsFloat", "WriteFloatAsDouble");
}

}  // namespace

void register_per_value_benchmarks() {
  // Single-threaded first: once a thread has started, the process never
  // counts as single-threaded again.
  add_mode<false>("single");
  add_mode<true>("threaded");
}

}  // namespace zorveka::bench
