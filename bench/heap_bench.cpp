// Memory of open handles: all 509 entries opened and left unused must not
// allocate a transfer buffer; the first transfer on each then does.
#include <malloc.h>

#include <algorithm>
#include <vector>

#include "bench_registry.h"
#include "bench_streams.h"

namespace zorveka::bench {
namespace {

// How many handles the library is expected to hold open at once: the loop requires this many opens
// to succeed and one more to return null.
constexpr int kOpenable = 509;

long heap_in_use() { return static_cast<long>(mallinfo2().uordblks); }

void open_all_unused(benchmark::State& state) {
  const ZorvekaApi& a = zorveka_api();
  const std::string& path = value_file(Kind::int32);
  std::vector<ZorvekaHandle> handles;
  // Reserved before the first heap reading, so the vector's own growth never falls inside a
  // measured difference.
  handles.reserve(kOpenable + 1);
  long opened_bytes = 0;
  long transfer_bytes = 0;
  for (auto _ : state) {
    const long before = heap_in_use();
    for (int i = 0; i < kOpenable; ++i) handles.push_back(a.OpenRead(path.c_str()));
    const bool all_opened = std::find(handles.begin(), handles.end(), nullptr) == handles.end();
    const bool table_full = a.OpenRead(path.c_str()) == nullptr;
    // Read after the extra open, so it covers the 509 opens and whatever the failed 510th one
    // kept.
    opened_bytes = heap_in_use() - before;
    for (ZorvekaHandle h : handles) {
      if (a.ReadByte(h) != ZORVEKA_OK) state.SkipWithError("a first read failed");
    }
    // Measured from the same starting reading, so it holds the opened bytes plus what the first
    // reads added; only the last iteration's pair reaches the counters.
    transfer_bytes = heap_in_use() - before;
    for (ZorvekaHandle h : handles) a.Close(h);
    handles.clear();
    if (!all_opened || !table_full) {
      state.SkipWithError("509 opens must succeed and the 510th fail");
      break;
    }
  }
  state.counters["heap_opened"] = static_cast<double>(opened_bytes);
  state.counters["heap_after_first_read"] = static_cast<double>(transfer_bytes);
}

}  // namespace

void register_heap_benchmark() {
  add_benchmark("heap/zorveka/Open509Unused", open_all_unused)->Iterations(20);
}

}  // namespace zorveka::bench
