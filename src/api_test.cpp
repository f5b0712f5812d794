// The exported functions as a host sees them: statuses, slots and the bytes
// that reach the disk.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "os_file.h"
#include "support/float_bits.h"
#include "support/temp_dir.h"
#include "value_slots.h"
#include "zorveka.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace zorveka {
namespace {

using testing::Bytes;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// The float slot's bits as the library holds them. GetFloatVal may not show
// them all: on 32-bit x86 its x87 return quiets a signalling NaN.
std::uint32_t float_slot_bits() { return g_float_val_bits.load(std::memory_order_relaxed); }

// Puts known values into both slots, so a test can see whether a read changed them.
void prime_slots(const TempDir& dir, std::int32_t int_value, float float_value) {
  // Writes an int32 and a float through the library and reads them back, so both slots hold known
  // values. An ASSERT failure here returns from this helper only, and the calling test goes on.
  const std::string name = dir.file("prime.bin");
  Handle out = OpenWrite(name.c_str());
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(WriteInt32(out, int_value), kOk);
  ASSERT_EQ(WriteFloat(out, float_value), kOk);
  ASSERT_EQ(Close(out), 0);
  Handle in = OpenRead(name.c_str());
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(ReadInt32(in), kOk);
  ASSERT_EQ(ReadFloat(in), kOk);
  ASSERT_EQ(Close(in), 0);
}

// Each test gets its own TempDir in dir_, and the helpers below name files inside it, so tests
// never share files.
class ApiTest : public ::testing::Test {
 protected:
  // A file holding bytes, opened for reading.
  Handle open_bytes(const Bytes& bytes, const std::string& name = "in.bin") {
    write_bytes(dir_.file(name), bytes);
    Handle handle = OpenRead(dir_.file(name).c_str());
    EXPECT_NE(handle, nullptr);
    return handle;
  }
  // OpenWrite truncates, so each call with the default name empties out.bin.
  // WritesEncodeLittleEndianImages relies on this to see one image per case.
  Handle create(const std::string& name = "out.bin") {
    Handle handle = OpenWrite(dir_.file(name).c_str());
    EXPECT_NE(handle, nullptr);
    return handle;
  }
  // Reads the file from disk, so it shows only bytes that have reached the OS, not bytes still in
  // the stream's buffer.
  Bytes on_disk(const std::string& name = "out.bin") { return read_bytes(dir_.file(name)); }

  TempDir dir_;
};

using ReadFn = Status (*)(Handle);

// One single-value read. slot_bits is compared with GetIntVal cast to unsigned, or with the raw
// float slot. For example, int16 FF FF sign-extends to -1, which is 0xFFFFFFFF.
struct ReadCase {
  const char* what;
  ReadFn read;
  Bytes file;
  bool int_slot;
  std::uint32_t slot_bits;  // IntVal as unsigned, or FloatVal's bits
};

// Images from the little-endian two's complement and IEEE 754 encodings.
const ReadCase kReadCases[] = {
    {"byte FF is 255, not -1", ReadByte, {0xFF}, true, 255},
    {"int16 FF FF is -1", ReadInt16, {0xFF, 0xFF}, true, 0xFFFFFFFFu},
    {"int16 00 80 is -32768", ReadInt16, {0x00, 0x80}, true, 0xFFFF8000u},
    {"int16 01 02 is 513", ReadInt16, {0x01, 0x02}, true, 513},
    {"int32 00 01 00 00 is 256", ReadInt32, {0x00, 0x01, 0x00, 0x00}, true, 256},
    {"int32 FE FF FF FF is -2", ReadInt32, {0xFE, 0xFF, 0xFF, 0xFF}, true, 0xFFFFFFFEu},
    {"float 00 00 80 3F is 1.0", ReadFloat, {0x00, 0x00, 0x80, 0x3F}, false, 0x3F800000u},
    {"float keeps a signalling NaN's bits", ReadFloat, {0x01, 0x00, 0x80, 0x7F}, false, 0x7F800001u},
    {"double 0.1 narrows to 3DCCCCCD", ReadDoubleAsFloat,
     {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}, false, 0x3DCCCCCDu},
    {"double 1e300 narrows to +inf", ReadDoubleAsFloat,
     {0x9C, 0x75, 0x00, 0x88, 0x3C, 0xE4, 0x37, 0x7E}, false, 0x7F800000u},
};

// Every case reuses in.bin and opens it afresh. The second read must hit end of file, which proves
// the read took exactly the image's size.
TEST_F(ApiTest, ReadsDecodeLittleEndianImages) {
  for (const ReadCase& c : kReadCases) {
    Handle in = open_bytes(c.file);
    ASSERT_EQ(c.read(in), kOk) << c.what;
    if (c.int_slot) {
      EXPECT_EQ(static_cast<std::uint32_t>(GetIntVal()), c.slot_bits) << c.what;
    } else {
      EXPECT_EQ(float_slot_bits(), c.slot_bits) << c.what;
    }
    EXPECT_EQ(c.read(in), kEndOfFile) << c.what << ": the file holds exactly one value";
    EXPECT_EQ(Close(in), 0);
  }
}

// write is a captureless lambda converted to a plain function pointer, so one table can hold calls
// with different argument types.
struct WriteCase {
  const char* what;
  Status (*write)(Handle);
  Bytes expected;
};

// Images from the little-endian two's complement and IEEE 754 encodings.
const WriteCase kWriteCases[] = {
    {"int32 -2", [](Handle h) { return WriteInt32(h, -2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
    {"int16 -1", [](Handle h) { return WriteInt16(h, -1); }, {0xFF, 0xFF}},
    {"int16 -32768", [](Handle h) { return WriteInt16(h, -32768); }, {0x00, 0x80}},
    {"byte -1 is FF", [](Handle h) { return WriteByte(h, -1); }, {0xFF}},
    {"float 1.0", [](Handle h) { return WriteFloat(h, 1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
    {"float signalling NaN keeps its bits",
     [](Handle h) { return testing::call_with_float_bits(WriteFloat, h, 0x7F800001u); }, {0x01, 0x00, 0x80, 0x7F}},
    {"float as double 1.0", [](Handle h) { return WriteFloatAsDouble(h, 1.0f); },
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
    {"float as double 0.1f widens exactly", [](Handle h) { return WriteFloatAsDouble(h, 0.1f); },
     {0x00, 0x00, 0x00, 0xA0, 0x99, 0x99, 0xB9, 0x3F}},
};

// create() empties out.bin each time, so on_disk holds only this case's image.
TEST_F(ApiTest, WritesEncodeLittleEndianImages) {
  for (const WriteCase& c : kWriteCases) {
    Handle out = create();
    ASSERT_EQ(c.write(out), kOk) << c.what;
    ASSERT_EQ(Close(out), 0) << c.what;
    EXPECT_EQ(on_disk(), c.expected) << c.what;
  }
}

// The expected 7 bytes are 1 + 2 + 4: the byte 01, then the int16 02 00, then the int32 03 00 00
// 00, with no padding or alignment.
TEST_F(ApiTest, ValuesFollowEachOtherWithNothingBetween) {
  Handle out = create();
  EXPECT_EQ(WriteByte(out, 1), kOk);
  EXPECT_EQ(WriteInt16(out, 2), kOk);
  EXPECT_EQ(WriteInt32(out, 3), kOk);
  EXPECT_EQ(Close(out), 0);
  EXPECT_EQ(on_disk(), (Bytes{0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00}));
}

// Covers both zeros, the smallest and largest denormals, a normal value, the largest finite value,
// both infinities, and a quiet and a signalling NaN. Each pattern is written as 4 bytes and then
// as 8, for 120 bytes in all, and read back in the same order.
TEST_F(ApiTest, RoundTripKeepsEveryFloatBitAndValue) {
  const std::uint32_t patterns[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x3DCCCCCDu,
                                    0x7F7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F800001u};
  Handle out = create();
  for (std::uint32_t bits : patterns) {
    ASSERT_EQ(testing::call_with_float_bits(WriteFloat, out, bits), kOk);
    ASSERT_EQ(testing::call_with_float_bits(WriteFloatAsDouble, out, bits), kOk);
  }
  ASSERT_EQ(Close(out), 0);
  Handle in = OpenRead(dir_.file("out.bin").c_str());
  for (std::uint32_t bits : patterns) {
    ASSERT_EQ(ReadFloat(in), kOk);
    EXPECT_EQ(float_slot_bits(), bits) << std::hex << bits;
    ASSERT_EQ(ReadDoubleAsFloat(in), kOk);
    // A NaN has all exponent bits set and a nonzero fraction, so its magnitude bits exceed
    // infinity's 0x7F800000. Its quieted form sets bit 22: 0x7F800001 comes back as 0x7FC00001.
    const bool nan = (bits & 0x7FFFFFFFu) > 0x7F800000u;
    // A NaN comes back a NaN, quieted; every other value comes back exactly.
    EXPECT_EQ(float_slot_bits(), nan ? bits | 0x00400000u : bits) << std::hex << bits;
  }
  EXPECT_EQ(ReadByte(in), kEndOfFile);
  EXPECT_EQ(Close(in), 0);
}

// The slots are process-wide, so the test primes them first rather than assuming any starting
// value.
TEST_F(ApiTest, SlotsAreSeparateAndSurviveFailedReads) {
  prime_slots(dir_, 7, 2.5f);
  EXPECT_EQ(GetIntVal(), 7);
  EXPECT_EQ(GetFloatVal(), 2.5f);

  // An empty file ends both reads at once. Neither read stores anything, so both slots keep their
  // primed values.
  Handle empty = open_bytes({});
  EXPECT_EQ(ReadByte(empty), kEndOfFile);
  EXPECT_EQ(ReadFloat(empty), kEndOfFile);
  EXPECT_EQ(GetIntVal(), 7) << "a failed read leaves the slot alone";
  EXPECT_EQ(GetFloatVal(), 2.5f);
  EXPECT_EQ(Close(empty), 0);

  // A successful integer read stores only into the integer slot.
  Handle in = open_bytes({0x05, 0x00, 0x00, 0x00});
  ASSERT_EQ(ReadInt32(in), kOk);
  EXPECT_EQ(GetIntVal(), 5);
  EXPECT_EQ(GetFloatVal(), 2.5f) << "an integer read leaves the float slot alone";
  EXPECT_EQ(Close(in), 0);
  EXPECT_EQ(GetIntVal(), 5) << "closing leaves the slots alone";
}

// Both handles share one integer slot. After the interleaved reads it holds the value of the last
// successful read, whichever handle made it. b's failed read leaves the 3 read from a.
TEST_F(ApiTest, InterleavedHandlesShareTheSlots) {
  Handle a = open_bytes({0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}, "a.bin");
  Handle b = open_bytes({0x02, 0x00, 0x00, 0x00}, "b.bin");
  ASSERT_EQ(ReadInt32(a), kOk);
  ASSERT_EQ(ReadInt32(b), kOk);
  EXPECT_EQ(GetIntVal(), 2);
  ASSERT_EQ(ReadInt32(a), kOk);
  EXPECT_EQ(GetIntVal(), 3);
  EXPECT_EQ(ReadInt32(b), kEndOfFile);
  EXPECT_EQ(GetIntVal(), 3);
  Close(a);
  Close(b);
}

// A 4-byte read finds only 3 bytes and reports end of file. Those bytes are still consumed, so
// even a 1-byte read that follows gets end of file.
TEST_F(ApiTest, ValueCutShortByEndOfFileIsConsumedAndEndOfFileSticks) {
  prime_slots(dir_, 99, 0.0f);
  Handle three = open_bytes({0x01, 0x02, 0x03});
  EXPECT_EQ(ReadInt32(three), kEndOfFile);
  EXPECT_EQ(GetIntVal(), 99);
  EXPECT_EQ(ReadByte(three), kEndOfFile) << "the three bytes were consumed";
  EXPECT_EQ(Close(three), 0);

  // The first int32 reads 0A 00 00 00, which is 10. The second finds only 0B 0C, fails, and leaves
  // 10 in the slot.
  Handle six = open_bytes({0x0A, 0x00, 0x00, 0x00, 0x0B, 0x0C});
  EXPECT_EQ(ReadInt32(six), kOk);
  EXPECT_EQ(ReadInt32(six), kEndOfFile);
  EXPECT_EQ(GetIntVal(), 10);
  EXPECT_EQ(ReadByte(six), kEndOfFile);
  EXPECT_EQ(Close(six), 0);
}

// The file grows to 2 bytes after end of file was reached. The indicator still holds, so the
// handle never sees the new bytes.
TEST_F(ApiTest, EndOfFileSticksEvenWhenTheFileGrows) {
  Handle in = open_bytes({});
  EXPECT_EQ(ReadByte(in), kEndOfFile);
  write_bytes(dir_.file("in.bin"), {0x01, 0x02});
  EXPECT_EQ(ReadByte(in), kEndOfFile);
  EXPECT_EQ(Close(in), 0);
}

// 0x0102 goes out as 02 01. The wrong-direction read sets the error indicator. WriteByte then
// reports -9, yet its 03 still reaches the file, as the on-disk check shows.
TEST_F(ApiTest, TransferAgainstTheDirectionFailsAndSticks) {
  Handle out = create();
  EXPECT_EQ(WriteInt16(out, 0x0102), kOk);
  EXPECT_EQ(ReadByte(out), kStreamError);
  EXPECT_EQ(WriteByte(out, 3), kStreamError) << "the error indicator sticks for writes too";
  EXPECT_EQ(ReadInt32(out), kStreamError);
  // The stream still takes the bytes of writes that report -9.
  EXPECT_EQ(Close(out), 0);
  EXPECT_EQ(on_disk(), (Bytes{0x02, 0x01, 0x03}));

  // A write on a read handle sets the same indicator. The file keeps its four bytes.
  Handle in = open_bytes({0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(WriteByte(in, 1), kStreamError);
  EXPECT_EQ(ReadByte(in), kStreamError) << "the error indicator sticks for reads too";
  EXPECT_EQ(Close(in), 0);
  EXPECT_EQ(read_bytes(dir_.file("in.bin")), (Bytes{0x01, 0x02, 0x03, 0x04}));
}

// The bad handles are null, a closed handle, an address 8 bytes past a real handle, an aligned
// static array never handed out, a small integer and an all-ones value. No open happens inside the
// loop, so the closed value cannot be handed out again and must keep being refused.
TEST_F(ApiTest, EveryCallRejectsHandlesWithNoOpenStream) {
  Handle closed = create("closed.bin");
  ASSERT_EQ(Close(closed), 0);
  alignas(64) static unsigned char not_a_record[128];
  const Handle table_neighbour = reinterpret_cast<Handle>(reinterpret_cast<std::uintptr_t>(closed) + 8);
  const Handle bad_handles[] = {nullptr, closed, table_neighbour,
                                reinterpret_cast<Handle>(not_a_record),
                                reinterpret_cast<Handle>(std::uintptr_t{0x10}),
                                reinterpret_cast<Handle>(~std::uintptr_t{0})};
  for (Handle h : bad_handles) {
    SCOPED_TRACE(::testing::Message() << "handle " << h);
    for (ReadFn read : {ReadByte, ReadInt16, ReadInt32, ReadFloat, ReadDoubleAsFloat}) {
      EXPECT_EQ(read(h), kNoStream);
    }
    EXPECT_EQ(WriteByte(h, 1), kNoStream);
    EXPECT_EQ(WriteInt16(h, 1), kNoStream);
    EXPECT_EQ(WriteInt32(h, 1), kNoStream);
    EXPECT_EQ(WriteFloat(h, 1.0f), kNoStream);
    EXPECT_EQ(WriteFloatAsDouble(h, 1.0f), kNoStream);
    EXPECT_EQ(Close(h), -1);
  }
  EXPECT_EQ(on_disk("closed.bin"), Bytes{}) << "nothing reached the closed handle's file";
}

// The failures cover a missing file, a null name, an empty name, a directory in each direction,
// and a path through a folder that does not exist.
TEST_F(ApiTest, OpenFailsWithoutATrace) {
  const std::string missing = dir_.file("missing.bin");
  EXPECT_EQ(OpenRead(missing.c_str()), nullptr);
  EXPECT_EQ(OpenRead(nullptr), nullptr);
  EXPECT_EQ(OpenWrite(nullptr), nullptr);
  EXPECT_EQ(OpenRead(""), nullptr);
  EXPECT_EQ(OpenWrite(""), nullptr);
  EXPECT_EQ(OpenRead(dir_.path().string().c_str()), nullptr) << "a directory is not a file";
  EXPECT_EQ(OpenWrite(dir_.path().string().c_str()), nullptr);
  EXPECT_EQ(OpenWrite(dir_.file("no/such/folder.bin").c_str()), nullptr);
  // None of the failures kept a table entry: the next open gets the lowest one.
  Handle first = create("a.bin");
  Close(first);
  Handle again = create("b.bin");
  EXPECT_EQ(again, first);
  Close(again);
}

// The file exists, and an old file is emptied, as soon as OpenWrite returns, before any write or
// Close.
TEST_F(ApiTest, OpenWriteCreatesOrEmptiesTheFileAtOnce) {
  const std::string name = dir_.file("out.bin");
  Handle fresh = create();
  EXPECT_TRUE(std::filesystem::is_regular_file(name)) << "created before any write";
  EXPECT_EQ(Close(fresh), 0);
  EXPECT_EQ(on_disk(), Bytes{});

  write_bytes(name, {0x01, 0x02, 0x03});
  Handle truncating = create();
  EXPECT_EQ(on_disk(), Bytes{}) << "emptied at open";
  EXPECT_EQ(Close(truncating), 0);
  EXPECT_EQ(on_disk(), Bytes{});
}

// A read handle on the same file shows what the OS has been given while the writer still buffers.
TEST_F(ApiTest, WrittenBytesReachTheFileInWholeBuffers) {
  Handle out = create();
  Handle watcher = OpenRead(dir_.file("out.bin").c_str());
  ASSERT_NE(watcher, nullptr) << "a file can be open for writing and for reading at once";
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(WriteByte(out, static_cast<std::int8_t>(i)), kOk);
  EXPECT_EQ(on_disk().size(), 0u) << "4096 pending bytes stay in the buffer";
  EXPECT_EQ(ReadByte(watcher), kEndOfFile) << "the reader sees only what reached the OS";
  ASSERT_EQ(WriteByte(out, 1), kOk);
  EXPECT_EQ(on_disk().size(), 4096u) << "the next byte sends the full buffer";
  // An image may straddle the buffer's end: three bytes of it go with the
  // next full buffer, one stays behind.
  for (int i = 1; i < 4093; ++i) ASSERT_EQ(WriteByte(out, 2), kOk);
  // After the flush, 1 byte waited; the loop adds 4092, making 4093. Of the int32's bytes 01 02 03
  // 04, three fill the buffer to 4096 and go out, giving 8192 bytes ending in 03. The 04 stays
  // buffered until Close writes it, making 8193.
  ASSERT_EQ(WriteInt32(out, 0x04030201), kOk);
  EXPECT_EQ(on_disk().size(), 8192u);
  EXPECT_EQ(on_disk().back(), 0x03);
  EXPECT_EQ(Close(out), 0);
  EXPECT_EQ(on_disk().size(), 8193u);
  EXPECT_EQ(on_disk().back(), 0x04);
  EXPECT_EQ(Close(watcher), 0);
}

// The file holds 12291 bytes, each the low 8 bits of i * 7. The loop runs 4097 groups of int16
// then byte and consumes the file exactly. The group starting at 4095 splits its int16 across the
// refill.
TEST_F(ApiTest, ReadsRefillAcrossBufferBoundaries) {
  Bytes bytes(3 * 4096 + 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  Handle in = open_bytes(bytes);
  // 4096 is not a multiple of 3, so values straddle refills.
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    ASSERT_EQ(ReadInt16(in), kOk);
    ASSERT_EQ(ReadByte(in), kOk);
    ASSERT_EQ(GetIntVal(), bytes[i + 2]) << i;
  }
  EXPECT_EQ(ReadByte(in), kEndOfFile);
  Close(in);
}

// Opens until OpenRead returns null. All 509 handles read the same empty file.
TEST_F(ApiTest, TableHolds509HandlesAndReusesTheLowestFreeEntry) {
  write_bytes(dir_.file("in.bin"), {});
  std::vector<Handle> handles;
  for (;;) {
    Handle h = OpenRead(dir_.file("in.bin").c_str());
    if (h == nullptr) break;
    handles.push_back(h);
  }
  ASSERT_EQ(handles.size(), 509u);
  EXPECT_EQ(OpenWrite(dir_.file("more.bin").c_str()), nullptr);
  EXPECT_EQ(on_disk("more.bin"), Bytes{}) << "no file is created when no entry is free";

  // Entry 200 becomes the only free one, so the next open must take it and return the same handle
  // value.
  const Handle freed = handles[200];
  ASSERT_EQ(Close(freed), 0);
  Handle reused = OpenRead(dir_.file("in.bin").c_str());
  EXPECT_EQ(reused, freed) << "the handle value that was just closed comes back";
  handles[200] = reused;
  for (Handle h : handles) EXPECT_EQ(Close(h), 0);
}

// The second Close gets -1 because no open came in between that could hand out the same value
// again.
TEST_F(ApiTest, CloseReportsZeroForGoodHandles) {
  Handle in = open_bytes({0x01});
  EXPECT_EQ(Close(in), 0);
  EXPECT_EQ(Close(in), -1) << "a handle closes once";
  Handle out = create();
  EXPECT_EQ(WriteInt32(out, 1), kOk);
  EXPECT_EQ(Close(out), 0);
}

// Fails every buffer allocation while installed.
os::Fault refuse_allocation(os::Call call) noexcept {
  return call == os::Call::allocate ? os::Fault::fail : os::Fault::none;
}

// The hook is process-wide, so TearDown clears it, otherwise buffering would stay off for every
// later test.
class UnbufferedTest : public ApiTest {
 protected:
  void SetUp() override { os::g_fault_hook.store(refuse_allocation); }
  void TearDown() override { os::g_fault_hook.store(nullptr); }
};

// With no buffer, the 1 + 4 bytes are on disk before Close. The 8-byte double brings the total to
// 13.
TEST_F(UnbufferedTest, WithoutABufferWritesGoOutAtOnceAndReadsStillWork) {
  Handle out = create();
  EXPECT_EQ(WriteByte(out, 1), kOk);
  EXPECT_EQ(WriteInt32(out, 0x05040302), kOk);
  EXPECT_EQ(on_disk(), (Bytes{0x01, 0x02, 0x03, 0x04, 0x05})) << "nothing waits in a buffer";
  EXPECT_EQ(WriteFloatAsDouble(out, 1.0f), kOk);
  EXPECT_EQ(Close(out), 0);
  EXPECT_EQ(on_disk().size(), 13u);

  Handle in = OpenRead(dir_.file("out.bin").c_str());
  ASSERT_EQ(ReadByte(in), kOk);
  EXPECT_EQ(GetIntVal(), 1);
  ASSERT_EQ(ReadInt32(in), kOk);
  EXPECT_EQ(GetIntVal(), 0x05040302);
  ASSERT_EQ(ReadDoubleAsFloat(in), kOk);
  EXPECT_EQ(GetFloatVal(), 1.0f);
  EXPECT_EQ(ReadInt16(in), kEndOfFile);
  EXPECT_EQ(ReadByte(in), kEndOfFile);
  EXPECT_EQ(Close(in), 0);
}

// Unbuffered streams give the buffered answers: a cut-short read consumes its bytes, end of file
// sticks, and a write on a read handle reports -9.
TEST_F(UnbufferedTest, WithoutABufferFailuresReportTheSame) {
  Handle three = open_bytes({0x01, 0x02, 0x03});
  EXPECT_EQ(ReadInt32(three), kEndOfFile);
  EXPECT_EQ(ReadByte(three), kEndOfFile);
  EXPECT_EQ(WriteByte(three, 1), kStreamError);
  EXPECT_EQ(Close(three), 0);
}

// Sets a floating-point environment unlike the default for one scope:
// rounding toward +infinity, and on SSE flush-to-zero and denormals-are-zero.
class HostileFloatEnvironment {
 public:
  // The saved rounding mode and control word are put back in the destructor, so the hostile
  // settings last for exactly one scope.
  HostileFloatEnvironment() : round_(std::fegetround()) {
#if defined(__SSE__)
    // Saved before the rounding changes: the SSE control word holds it too.
    csr_ = _mm_getcsr();
#endif
    std::fesetround(FE_UPWARD);
#if defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040);  // FTZ | DAZ
#endif
  }
  ~HostileFloatEnvironment() {
    std::fesetround(round_);
#if defined(__SSE__)
    _mm_setcsr(csr_);
#endif
  }

 private:
  int round_;
  unsigned csr_ = 0;
};

// 1 + 2^-26 has only fraction bit 26 set, at 3FF0000004000000. Round to nearest gives 0x3F800000,
// while rounding up would give 0x3F800001. The single 0x00000200 is 2^9 × 2^-149, which is 2^-140.
TEST_F(ApiTest, ConversionsIgnoreTheHostsFloatEnvironment) {
  // 1 + 2^-26 rounds to 1.0 to nearest but up to 1 + 2^-23 toward +inf;
  // 2^-140 is a single denormal that flush-to-zero would lose.
  const Bytes doubles = {
      0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0xF0, 0x3F,  // 1 + 2^-26
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x37,  // 2^-140
  };
  const float denormal = std::bit_cast<float>(0x00000200u);  // 2^-140
  // The environment stays in force for the rest of the test, so both the reads and the writes run
  // under it.
  HostileFloatEnvironment hostile;
  Handle in = open_bytes(doubles);
  ASSERT_EQ(ReadDoubleAsFloat(in), kOk);
  EXPECT_EQ(float_slot_bits(), 0x3F800000u);
  ASSERT_EQ(ReadDoubleAsFloat(in), kOk);
  EXPECT_EQ(float_slot_bits(), 0x00000200u);
  Close(in);

  Handle out = create();
  ASSERT_EQ(WriteFloatAsDouble(out, denormal), kOk);
  ASSERT_EQ(WriteFloat(out, denormal), kOk);
  ASSERT_EQ(Close(out), 0);
  // The expected 12 bytes are 2^-140 widened exactly to its double image, then its unchanged
  // single image 00 02 00 00.
  EXPECT_EQ(on_disk(), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x37, 0x00, 0x02, 0x00, 0x00}));
}

}  // namespace
}  // namespace zorveka
