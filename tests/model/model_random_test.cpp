// The library against the reference model over long seeded random runs,
// with and without injected OS faults. ZORVEKA_MODEL_SEED replays a seed,
// ZORVEKA_MODEL_CALLS sets how many library calls a run compares and
// ZORVEKA_MODEL_OPERATIONS stops a replay after a prefix of operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>
#include <string>

#include "model_harness.h"
#include "support/temp_dir.h"

namespace zorveka::model {
namespace {

#if defined(ZORVEKA_SANITIZED)
constexpr std::uint64_t kDefaultCalls = 2'000'000;  // sanitizers cost 3 to 20 times the speed
#elif defined(ZORVEKA_EMULATED)
constexpr std::uint64_t kDefaultCalls = 3'000'000;  // wine64 or qemu-i386
#else
constexpr std::uint64_t kDefaultCalls = 10'000'000;
#endif

std::uint64_t setting(const char* name, std::uint64_t otherwise) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : otherwise;
}

void run_against_model(bool with_troubles) {
  const std::uint64_t seed = setting("ZORVEKA_MODEL_SEED", std::random_device{}());
  const std::uint64_t calls = setting("ZORVEKA_MODEL_CALLS", kDefaultCalls);
  const std::uint64_t operations =
      setting("ZORVEKA_MODEL_OPERATIONS", std::numeric_limits<std::uint64_t>::max());
  std::cout << "seed " << seed << " (ZORVEKA_MODEL_SEED=" << seed << " replays it)" << std::endl;

  RunResult run;
  {
    testing::TempDir dir;
    run = run_random(seed, operations, calls, with_troubles, false, dir.path().string());
  }
  if (run.ok) {
    std::cout << run.calls << " library calls in " << run.operations
              << " operations matched the model; faults injected: " << run.faults << std::endl;
    return;
  }

  // Files are compared only now and then during the run; replaying with a
  // comparison after every operation finds the first one that goes wrong.
  RunResult replay;
  {
    testing::TempDir dir;
    replay = run_random(seed, run.operations + 1, std::numeric_limits<std::uint64_t>::max(),
                        with_troubles, true, dir.path().string());
  }
  const RunResult& shortest = replay.ok ? run : replay;
  std::string recent;
  for (const std::string& op : shortest.recent) recent += "\n  " + op;
  FAIL() << "seed " << seed << ": " << shortest.failure << "\nshortest reproducing prefix: "
         << shortest.operations + 1 << " operations (ZORVEKA_MODEL_SEED=" << seed
         << " ZORVEKA_MODEL_OPERATIONS=" << shortest.operations + 1 << "), ending with:" << recent;
}

TEST(ReferenceModel, LibraryMatchesTheModel) { run_against_model(false); }

TEST(ReferenceModel, LibraryMatchesTheModelUnderInjectedFaults) { run_against_model(true); }

// The comparison is not vacuous: a byte changed behind the library's back is seen.
TEST(ReferenceModel, HarnessSeesFilesThatDifferFromTheModel) {
  testing::TempDir dir;
  ModelHarness harness(dir.path().string());
  Operation open{OpCode::open_write};
  open.file = 0;
  Operation write{OpCode::write};
  write.kind = Kind::int32;
  write.repeat = 1100;  // more than one buffer, so part of it is on disk
  write.target = 0x0100;
  ASSERT_TRUE(harness.step(open)) << harness.failure();
  ASSERT_TRUE(harness.step(write)) << harness.failure();
  ASSERT_TRUE(harness.check_files()) << harness.failure();
  testing::write_bytes(dir.file("file0"), {0x01});
  EXPECT_FALSE(harness.check_files());
  EXPECT_NE(harness.failure().find("file 0"), std::string::npos) << harness.failure();
}

}  // namespace
}  // namespace zorveka::model
