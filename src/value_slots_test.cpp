// The float slot keeps every bit between file and slot; GetFloatVal hands it
// out through the platform's float return, which on 32-bit x86 is the x87
// register.
#include "value_slots.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ios>
#include <string>

#include "support/float_bits.h"
#include "support/temp_dir.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using testing::Bytes;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// Returning a float through the x87 register loads it there, and that load
// quiets a signalling NaN (sets its top fraction bit).
#if defined(__i386__) || defined(_M_IX86)
constexpr bool kFloatReturnQuietsSignallingNaN = true;
#else
constexpr bool kFloatReturnQuietsSignallingNaN = false;
#endif

// binary32 classes, from IEEE 754's encoding: zeros, the smallest and
// largest denormals, a normal, the largest finite, infinity, quiet and
// signalling NaNs of both signs with payloads.
const std::uint32_t kPatterns[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu,
                                   0x3DCCCCCDu, 0x7F7FFFFFu, 0xFF800000u, 0x7FC00000u,
                                   0xFFC12345u, 0x7F800001u, 0xFFBFFFFFu, 0x7FA00000u};

bool signalling_nan(std::uint32_t bits) {
  return (bits & 0x7FFFFFFFu) > 0x7F800000u && (bits & 0x00400000u) == 0;
}

Bytes image_of(std::uint32_t bits) {
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// Puts bits into the float slot the way a host does: ReadFloat of a file
// holding their image.
void read_into_slot(const TempDir& dir, std::uint32_t bits) {
  write_bytes(dir.file("in.bin"), image_of(bits));
  Handle in = OpenRead(dir.file("in.bin").c_str());
  ASSERT_EQ(ReadFloat(in), kOk);
  Close(in);
}

TEST(FloatSlot, KeepsEveryBitFromFileToSlotAndOnToAnotherFile) {
  TempDir dir;
  for (std::uint32_t bits : kPatterns) {
    SCOPED_TRACE(::testing::Message() << std::hex << bits);
    read_into_slot(dir, bits);
    EXPECT_EQ(g_float_val_bits.load(), bits) << "the slot holds the file's bits";

    Handle out = OpenWrite(dir.file("out.bin").c_str());
    ASSERT_EQ(testing::call_with_float_bits(WriteFloat, out, g_float_val_bits.load()), kOk);
    ASSERT_EQ(Close(out), 0);
    EXPECT_EQ(read_bytes(dir.file("out.bin")), image_of(bits)) << "WriteFloat keeps its argument's bits";
  }
}

TEST(FloatSlot, GetFloatValReturnsTheSlotThroughThePlatformsFloatReturn) {
  TempDir dir;
  for (std::uint32_t bits : kPatterns) {
    SCOPED_TRACE(::testing::Message() << std::hex << bits);
    read_into_slot(dir, bits);
    const std::uint32_t returned = std::bit_cast<std::uint32_t>(GetFloatVal());
    if (kFloatReturnQuietsSignallingNaN && signalling_nan(bits)) {
      EXPECT_EQ(returned, bits | 0x00400000u) << "quieted on its way out, as documented";
    } else {
      EXPECT_EQ(returned, bits);
    }
  }
}

}  // namespace
}  // namespace zorveka
