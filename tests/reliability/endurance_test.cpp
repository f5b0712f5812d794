// Long runs of opens and closes: nothing may grow, neither descriptors nor
// heap, however often handles come and go or the table fills up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_resources.h"
#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

// Budgets: cycles of one handle, and rounds of filling the whole table.
#if defined(ZORVEKA_SANITIZED)
constexpr int kCycles = 100'000;  // LeakSanitizer watches the heap in these builds
constexpr int kTableRounds = 100;
#elif defined(ZORVEKA_EMULATED)
constexpr int kCycles = 20'000;  // wine64 or qemu-i386: every open and close is emulated
constexpr int kTableRounds = 10;
#else
constexpr int kCycles = 1'000'000;
constexpr int kTableRounds = 100;
#endif

class EnduranceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_bytes(input_, {0x2A, 0x00, 0x00, 0x00});
    cycle(0);  // the first use of every code path may allocate once
    descriptors_ = testing::open_descriptors();
    heap_ = testing::heap_in_use();
  }
  void expect_nothing_grew() {
    EXPECT_EQ(testing::open_descriptors(), descriptors_);
    // Less than one transfer buffer: a leak of one per cycle would be gigabytes.
    EXPECT_LT(testing::heap_in_use(), heap_ + 4096);
  }
  // One handle's life: open, one transfer (which allocates its buffer),
  // close. Mostly reads: truncating a file at every cycle would make the
  // file system flush it at every close.
  void cycle(int i) {
    if (i % 1000 != 999) {
      Handle in = OpenRead(input_.c_str());
      ASSERT_EQ(ReadInt32(in), kOk);
      ASSERT_EQ(Close(in), 0);
    } else {
      Handle out = OpenWrite(output_.c_str());
      ASSERT_EQ(WriteInt32(out, i), kOk);
      ASSERT_EQ(Close(out), 0);
    }
  }

  testing::TempDir dir_;
  const std::string input_ = dir_.file("in.bin");
  const std::string output_ = dir_.file("out.bin");
  std::size_t descriptors_ = 0;
  std::size_t heap_ = 0;
};

TEST_F(EnduranceTest, MillionOpenCloseCyclesLeakNothing) {
  for (int i = 0; i < kCycles; ++i) {
    cycle(i);
    if (HasFatalFailure()) FAIL() << "cycle " << i;
  }
  expect_nothing_grew();
}

TEST_F(EnduranceTest, FillingAndEmptyingTheTableLeaksNothing) {
  std::vector<Handle> handles;
  handles.reserve(509);
  heap_ = testing::heap_in_use();
  for (int round = 0; round < kTableRounds; ++round) {
    for (Handle h; (h = OpenRead(input_.c_str())) != nullptr;) handles.push_back(h);
    ASSERT_EQ(handles.size(), 509u) << "round " << round;
    // Every second handle gets its buffer, so both kinds of record are freed.
    for (std::size_t i = 0; i < handles.size(); i += 2) ASSERT_EQ(ReadByte(handles[i]), kOk);
    for (Handle h : handles) ASSERT_EQ(Close(h), 0);
    handles.clear();
  }
  expect_nothing_grew();
}

}  // namespace
}  // namespace zorveka
