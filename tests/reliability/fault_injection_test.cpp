// OS failures injected through the OS layer's hook, one at a time: what each
// call reports, what reaches the disk, and that handles are freed whatever
// Close says.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "injected_faults.h"
#include "process_resources.h"
#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using os::Call;
using os::Fault;
using testing::Bytes;
using testing::InjectedFaults;
using Pattern = InjectedFaults::Pattern;

// The file image of the int32 values [from, to), value i being i.
Bytes int32_images(int from, int to) {
  Bytes bytes;
  for (int i = from; i < to; ++i) {
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(i >> (8 * b)));
  }
  return bytes;
}

class FaultInjectionTest : public ::testing::Test {
 protected:
  std::string name(const char* file = "data.bin") const { return dir_.file(file); }
  Bytes on_disk() const { return testing::read_bytes(name()); }

  // Writes the values 0 .. count-1 as int32; returns each call's status.
  std::vector<Status> write_values(Handle h, int count) {
    std::vector<Status> statuses;
    for (int i = 0; i < count; ++i) statuses.push_back(WriteInt32(h, i));
    return statuses;
  }

  testing::TempDir dir_;
  InjectedFaults faults_;
};

TEST_F(FaultInjectionTest, FailedOpenLeavesNoTrace) {
  for (const bool for_write : {false, true}) {
    testing::write_bytes(name(), {0x01, 0x02});
    Handle first = OpenRead(name().c_str());
    Handle second = OpenRead(name().c_str());
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(Close(second), 0);
    // The next open fails; the one after it takes the entry that open would have had.
    faults_.reset();
    faults_.arm(Call::open, 1, Fault::fail);
    EXPECT_EQ(for_write ? OpenWrite(name().c_str()) : OpenRead(name().c_str()), nullptr);
    EXPECT_EQ(on_disk(), (Bytes{0x01, 0x02})) << "a refused OpenWrite truncates nothing";
    Handle again = OpenRead(name().c_str());
    EXPECT_EQ(again, second) << "the failed open kept no entry";
    EXPECT_EQ(Close(again), 0);
    EXPECT_EQ(Close(first), 0);
  }
}

struct ReadFailureCase {
  const char* what;
  bool unbuffered;
  std::uint64_t failing_read;  // which OS read fails, 1 = the first
  int leading_bytes;           // bytes read one by one before the int32 values
  int good_values;             // int32 reads that succeed before the failure
};

// Buffered, each OS read fetches 4096 bytes (1024 values, fewer after leading
// bytes, and a value split across two refills needs the second); unbuffered,
// each value is one OS read.
const ReadFailureCase kReadFailures[] = {
    {"first refill", false, 1, 0, 0},
    {"third refill", false, 3, 0, 2048},
    {"refill in the middle of a value", false, 2, 1, 1023},
    {"unbuffered, fifth read", true, 5, 0, 4},
};

TEST_F(FaultInjectionTest, FailedReadReportsErrorAndKeepsTheSlot) {
  testing::write_bytes(name(), int32_images(0, 4000));
  for (const ReadFailureCase& c : kReadFailures) {
    Handle in = OpenRead(name().c_str());
    ASSERT_NE(in, nullptr);
    faults_.reset();
    if (c.unbuffered) faults_.arm(Call::allocate, 1, Fault::fail);
    for (int i = 0; i < c.leading_bytes; ++i) ASSERT_EQ(ReadByte(in), kOk) << c.what;
    faults_.arm(Call::read, c.failing_read - faults_.calls(Call::read), Fault::fail);
    int good = 0;
    while (ReadInt32(in) == kOk) ++good;
    EXPECT_EQ(good, c.good_values) << c.what;
    const std::int32_t slot = GetIntVal();
    EXPECT_EQ(ReadInt32(in), kStreamError) << c.what << ": the error sticks";
    EXPECT_EQ(ReadByte(in), kStreamError) << c.what;
    EXPECT_EQ(GetIntVal(), slot) << c.what << ": failed reads leave the slot alone";
    EXPECT_EQ(Close(in), 0) << c.what << ": a read handle closes cleanly";
  }
}

struct WriteFailureCase {
  const char* what;
  bool unbuffered;
  std::uint64_t failing_write;  // which OS write fails, 1 = the first
  int values;                   // int32 values written, 0 .. values-1
  int first_error;              // the first write that reports -9 (values: none)
  int close_result;
  std::vector<std::pair<int, int>> on_disk;  // ranges of values, in file order
};

// Buffered, the OS write of a full buffer (1024 values) happens at the write
// that brings the 1025th value, and the failed buffer's bytes are dropped;
// the rest goes out at Close. Unbuffered, each value is one OS write.
const WriteFailureCase kWriteFailures[] = {
    {"first buffer", false, 1, 1025, 1024, 0, {{1024, 1025}}},
    {"second buffer", false, 2, 3000, 2048, 0, {{0, 1024}, {2048, 3000}}},
    {"pending bytes at Close", false, 1, 100, 100, -1, {}},
    {"pending bytes after a full buffer, at Close", false, 2, 1500, 1500, -1, {{0, 1024}}},
    {"unbuffered, fifth value", true, 5, 10, 4, 0, {{0, 4}, {5, 10}}},
};

TEST_F(FaultInjectionTest, FailedWriteReportsErrorAtTheFlushingCallOrAtClose) {
  for (const WriteFailureCase& c : kWriteFailures) {
    Handle out = OpenWrite(name().c_str());
    ASSERT_NE(out, nullptr);
    faults_.reset();
    if (c.unbuffered) faults_.arm(Call::allocate, 1, Fault::fail);
    faults_.arm(Call::write, c.failing_write, Fault::fail);
    const std::vector<Status> statuses = write_values(out, c.values);
    for (int i = 0; i < c.values; ++i) {
      ASSERT_EQ(statuses[static_cast<std::size_t>(i)], i < c.first_error ? kOk : kStreamError)
          << c.what << ": write " << i;
    }
    EXPECT_EQ(Close(out), c.close_result) << c.what;
    EXPECT_EQ(Close(out), -1) << c.what << ": the handle was freed";
    Bytes expected;
    for (const auto& [from, to] : c.on_disk) {
      const Bytes part = int32_images(from, to);
      expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(on_disk(), expected) << c.what;
  }
}

TEST_F(FaultInjectionTest, ShortWriteOnAFillingDiskKeepsExactlyTheBytesWritten) {
  Handle out = OpenWrite(name().c_str());
  // The disk takes half of the first buffer, then refuses everything.
  faults_.set_pattern(Call::write, Pattern::fail_all);
  faults_.arm(Call::write, 1, Fault::partial);
  const std::vector<Status> statuses = write_values(out, 1025);
  EXPECT_EQ(statuses[1023], kOk);
  EXPECT_EQ(statuses[1024], kStreamError) << "the write that flushed the buffer";
  EXPECT_EQ(Close(out), -1) << "the pending value could not be written";
  EXPECT_EQ(on_disk(), int32_images(0, 512)) << "the 2048 bytes the OS took, nothing else";
}

// What the header and docs promise for a failed buffer: the value that
// overflows it keeps only the bytes that did not fit, the writes after it
// report -9 and still reach the file, and Close reports only its own flush.
TEST_F(FaultInjectionTest, ValueCutByAFailedBufferLosesItsHeadAndLaterValuesStillArrive) {
  Handle out = OpenWrite(name().c_str());
  ASSERT_NE(out, nullptr);
  faults_.arm(Call::write, 1, Fault::fail);
  // One byte, then int32 values: value 1023 ends 1 byte past the buffer.
  ASSERT_EQ(WriteByte(out, 0x55), kOk);
  const std::vector<Status> statuses = write_values(out, 1100);
  EXPECT_EQ(statuses[1022], kOk);
  for (int i = 1023; i < 1100; ++i) {
    ASSERT_EQ(statuses[static_cast<std::size_t>(i)], kStreamError) << "write " << i;
  }
  EXPECT_EQ(Close(out), 0) << "the last buffer reached the file";
  Bytes expected = {int32_images(1023, 1024)[3]};  // the cut value's last byte
  const Bytes after = int32_images(1024, 1100);
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(on_disk(), expected);
}

TEST_F(FaultInjectionTest, FailedCloseStillFreesTheHandleAndItsDescriptor) {
  const std::size_t descriptors = testing::open_descriptors();
  Handle out = OpenWrite(name().c_str());
  ASSERT_NE(out, nullptr);
  write_values(out, 10);
  faults_.arm(Call::close, 1, Fault::fail);
  EXPECT_EQ(Close(out), -1);
  EXPECT_EQ(on_disk(), int32_images(0, 10)) << "the pending bytes went out before the close";
  EXPECT_EQ(testing::open_descriptors(), descriptors);
  EXPECT_EQ(Close(out), -1) << "the handle is no longer open";
  Handle next = OpenRead(name().c_str());
  EXPECT_EQ(next, out) << "its entry is free again";
  EXPECT_EQ(Close(next), 0);
}

// A fixed mix of every value kind, written, closed, reopened and read back
// until end of file; the trace holds each status and the slot after it.
struct Trace {
  std::vector<std::int64_t> steps;
  Bytes file;
};

Trace write_and_read_back(const std::string& name) {
  Trace trace;
  Handle out = OpenWrite(name.c_str());
  trace.steps.push_back(out != nullptr);
  for (int i = 0; i < 3000; ++i) {
    const auto bits = static_cast<std::uint32_t>(i) * 2654435761u;
    switch (i % 5) {
      case 0: trace.steps.push_back(WriteByte(out, static_cast<std::int8_t>(bits))); break;
      case 1: trace.steps.push_back(WriteInt16(out, static_cast<std::int16_t>(bits))); break;
      case 2: trace.steps.push_back(WriteInt32(out, static_cast<std::int32_t>(bits))); break;
      case 3: trace.steps.push_back(WriteFloat(out, std::bit_cast<float>(bits))); break;
      case 4: trace.steps.push_back(WriteFloatAsDouble(out, std::bit_cast<float>(bits))); break;
    }
  }
  trace.steps.push_back(Close(out));
  trace.file = testing::read_bytes(name);
  Handle in = OpenRead(name.c_str());
  trace.steps.push_back(in != nullptr);
  Status (*const reads[])(Handle) = {ReadByte, ReadInt16, ReadInt32, ReadFloat, ReadDoubleAsFloat};
  for (int i = 0;; ++i) {
    const Status status = reads[i % 5](in);
    trace.steps.push_back(status);
    if (status != kOk) break;
    trace.steps.push_back(i % 5 < 3 ? GetIntVal() : std::bit_cast<std::uint32_t>(GetFloatVal()));
  }
  trace.steps.push_back(Close(in));
  return trace;
}

struct TransparentFault {
  const char* what;
  Call call;
  Pattern pattern;  // none: the one armed call below
  Fault armed;
};

// Faults the library must absorb: interrupted calls are retried, partial
// transfers continued, and without a buffer every transfer goes to the OS.
const TransparentFault kTransparentFaults[] = {
    {"every open interrupted first", Call::open, Pattern::interrupt_each, Fault::none},
    {"every read interrupted first", Call::read, Pattern::interrupt_each, Fault::none},
    {"every write interrupted first", Call::write, Pattern::interrupt_each, Fault::none},
    {"every close interrupted", Call::close, Pattern::interrupt_each, Fault::none},
    {"every read partial", Call::read, Pattern::partial_each, Fault::none},
    {"every write partial", Call::write, Pattern::partial_each, Fault::none},
    {"no buffer for the writer", Call::allocate, Pattern::none, Fault::fail},
    {"no buffer for anyone", Call::allocate, Pattern::fail_all, Fault::none},
};

TEST_F(FaultInjectionTest, AbsorbedFaultsChangeNoStatusNoSlotAndNoByte) {
  const Trace clean = write_and_read_back(name("clean.bin"));
  ASSERT_EQ(clean.file.size(), 600u * (1 + 2 + 4 + 4 + 8));
  for (const TransparentFault& f : kTransparentFaults) {
    faults_.reset();
    faults_.set_pattern(f.call, f.pattern);
    if (f.armed != Fault::none) faults_.arm(f.call, 1, f.armed);
    const std::uint64_t injected_before = faults_.injected(f.call, Fault::interrupt) +
                                          faults_.injected(f.call, Fault::partial) +
                                          faults_.injected(f.call, Fault::fail);
    const Trace faulty = write_and_read_back(name("faulty.bin"));
    const std::uint64_t injected = faults_.injected(f.call, Fault::interrupt) +
                                   faults_.injected(f.call, Fault::partial) +
                                   faults_.injected(f.call, Fault::fail) - injected_before;
    EXPECT_GT(injected, 0u) << f.what << ": nothing was injected";
    EXPECT_EQ(faulty.steps, clean.steps) << f.what;
    EXPECT_EQ(faulty.file, clean.file) << f.what;
  }
}

}  // namespace
}  // namespace zorveka
