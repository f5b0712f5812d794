// The model fuzzer's seed corpus replayed as a regular test, so that every
// build (sanitized ones included) runs the operation sequences it holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "model_harness.h"
#include "support/temp_dir.h"

namespace zorveka::model {
namespace {

TEST(ReferenceModel, FuzzCorpusMatchesTheModel) {
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZORVEKA_MODEL_CORPUS)) {
    const testing::Bytes input = testing::read_bytes(entry.path().string());
    testing::TempDir dir;
    ModelHarness harness(dir.path().string());
    DecodedOperations ops(input.data(), input.size());
    for (Operation op; ops.next(harness.file_count(), op);) {
      ASSERT_TRUE(harness.step(op)) << entry.path() << ": " << harness.failure();
    }
    ASSERT_TRUE(harness.check_files()) << entry.path() << ": " << harness.failure();
    ++inputs;
  }
  EXPECT_GT(inputs, 0) << "no corpus in " << ZORVEKA_MODEL_CORPUS;
}

}  // namespace
}  // namespace zorveka::model
