// Turns each input into a sequence of operations on a few files (8 bytes per
// operation, OS troubles included) and runs it against the library and the
// reference model; any difference aborts with its description.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "model_harness.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorveka::model;
  const std::string& folder = zorveka::fuzzing::scratch_folder();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  bool ok = true;
  std::string failure;
  {
    ModelHarness harness(folder);
    DecodedOperations ops(data, size);
    for (Operation op; ok && ops.next(harness.file_count(), op);) ok = harness.step(op);
    ok = ok && harness.check_files();
    failure = harness.failure();
  }
  if (!ok) {
    std::fprintf(stderr, "library and model differ: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
