// Many threads: 8 threads on 8 handles against 1 (does per-handle work scale
// across cores?), and 8 threads on one handle against 8 threads on one shared
// C library stream (what does contention cost, and are values kept whole?).
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "bench_registry.h"
#include "bench_streams.h"

namespace zorveka::bench {
namespace {

constexpr int kMaxThreads = 8;

template <typename Reader>
void scaling_read(benchmark::State& state) {
  Reader reader;
  read_values(state, reader);
}

template <typename Writer>
void scaling_write(benchmark::State& state) {
  Writer writer(output_file("scaling"));
  write_values(state, writer);
}

// --- one handle shared by all threads ---------------------------------------

// Thread t writes the int32 whose four bytes all hold tag(t), so a value torn
// between threads shows as mixed bytes in the file.
std::uint8_t tag(int thread) { return static_cast<std::uint8_t>(0x11 * (thread + 1)); }
std::int32_t tagged_value(int thread) { return static_cast<std::int32_t>(tag(thread) * 0x01010101u); }

struct SharedTarget {
  std::string path;
  ZorvekaHandle handle = nullptr;
  std::FILE* stream = nullptr;
  char buffer[4096];
  std::array<std::atomic<std::uint64_t>, kMaxThreads> written{};
};
SharedTarget g_shared;

void open_shared_zorveka(const benchmark::State&) {
  g_shared.path = output_file("contention");
  g_shared.handle = zorveka_api().OpenWrite(g_shared.path.c_str());
  for (auto& count : g_shared.written) count = 0;
}

void open_shared_stdio(const benchmark::State&) {
  g_shared.path = output_file("contention");
  g_shared.stream = open_stream(g_shared.path, "wb", g_shared.buffer);
  for (auto& count : g_shared.written) count = 0;
}

// Every value in the file is whole and each thread's values are all there.
void check_shared_file() {
  std::FILE* f = std::fopen(g_shared.path.c_str(), "rb");
  std::array<std::uint64_t, 256> seen{};
  unsigned char v[4];
  bool whole = f != nullptr;
  while (whole && std::fread(v, 4, 1, f) == 1) {
    whole = v[0] == v[1] && v[0] == v[2] && v[0] == v[3];
    ++seen[v[0]];
  }
  if (f != nullptr) std::fclose(f);
  if (!whole) record_failure("contention: a value in " + g_shared.path + " is torn");
  for (int t = 0; t < kMaxThreads; ++t) {
    if (seen[tag(t)] != g_shared.written[t]) {
      record_failure("contention: values of thread " + std::to_string(t) + " missing in " + g_shared.path);
    }
  }
  std::remove(g_shared.path.c_str());
}

void close_shared_zorveka(const benchmark::State&) {
  if (zorveka_api().Close(g_shared.handle) != 0) record_failure("contention: Close failed");
  check_shared_file();
}

void close_shared_stdio(const benchmark::State&) {
  std::fclose(g_shared.stream);
  check_shared_file();
}

template <typename WriteOne>
void contended_writes(benchmark::State& state, WriteOne write_one) {
  const int thread = state.thread_index();
  const std::int32_t value = tagged_value(thread);
  std::uint64_t written = 0;
  for (auto _ : state) {
    if (!write_one(value)) {
      state.SkipWithError("a write failed");
      break;
    }
    ++written;
  }
  g_shared.written[thread] = written;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void contention_zorveka(benchmark::State& state) {
  const ZorvekaApi& a = zorveka_api();
  contended_writes(state, [&a](std::int32_t v) { return a.WriteInt32(g_shared.handle, v) == 0; });
}

void contention_stdio(benchmark::State& state) {
  contended_writes(state, [](std::int32_t v) { return std::fwrite(&v, 4, 1, g_shared.stream) == 1; });
}

}  // namespace

void register_thread_benchmarks() {
  for (int threads : {1, kMaxThreads}) {
    add_benchmark("scaling/zorveka/ReadInt32", scaling_read<ZorvekaReader<Kind::int32, true>>)
        ->Threads(threads);
    add_benchmark("scaling/zorveka/WriteInt32", scaling_write<ZorvekaWriter<Kind::int32>>)
        ->Threads(threads);
    add_benchmark("scaling/glibc/ReadInt32", scaling_read<StdioReader<Kind::int32>>)->Threads(threads);
    add_benchmark("scaling/glibc/WriteInt32", scaling_write<StdioWriter<Kind::int32>>)->Threads(threads);
  }
  add_benchmark("contention/zorveka/WriteInt32", contention_zorveka)
      ->Threads(kMaxThreads)
      ->Setup(open_shared_zorveka)
      ->Teardown(close_shared_zorveka);
  add_benchmark("contention/glibc/WriteInt32", contention_stdio)
      ->Threads(kMaxThreads)
      ->Setup(open_shared_stdio)
      ->Teardown(close_shared_stdio);
}

}  // namespace zorveka::bench
