/*
 * Produces operations and one-line descriptions of them. RandomOperations draws every field from a
 * seeded mt19937_64, weighting the op code by how many handles are open; DecodedOperations cuts
 * fuzzer input into 8-byte records. Both only fill an Operation; the harness resolves its file and
 * target against its own state.
 */
#include "model_operations.h"

#include <sstream>

namespace zorveka::model {
namespace {

// The tables are indexed by enum value, so their order must follow OpCode, Kind and Trouble; the
// trouble none adds nothing.
const char* const kOpNames[] = {"OpenRead", "OpenWrite", "Close", "Read", "Write", "check files",
                                "flood", "drain"};
const char* const kKindNames[] = {"Byte", "Int16", "Int32", "Float", "Double"};
const char* const kTroubleNames[] = {"",           " [interrupt]",  " [partial]",
                                     " [open fails]", " [read fails]", " [write fails]",
                                     " [close fails]", " [no buffer]"};

// Single-precision patterns of every class, for floats written as such and widened.
std::uint32_t float_of_class(std::uint64_t r) {
  // The top bit of r gives the sign and bits 8 to 30 the fraction; cases 1 and 3 force a nonzero
  // fraction so a denormal is not zero and a NaN is not infinity. With the top bit set, r % 6 == 2
  // gives 0xFF800000, negative infinity.
  const auto sign = static_cast<std::uint32_t>(r >> 63) << 31;
  const auto fraction = static_cast<std::uint32_t>(r >> 8) & 0x007FFFFFu;
  switch (r % 6) {
    case 0: return sign;                                    // zero
    case 1: return sign | (fraction | 1);                   // denormal
    case 2: return sign | 0x7F800000u;                      // infinity
    case 3: return sign | 0x7F800000u | (fraction | 1);     // NaN, quiet or signalling
    default: return static_cast<std::uint32_t>(r >> 16);    // anything, mostly normals
  }
}

}  // namespace

std::string describe(const Operation& op) {
  std::ostringstream out;
  out << kOpNames[static_cast<int>(op.code)];
  switch (op.code) {
    case OpCode::open_read:
    case OpCode::open_write:
    // int{} makes the byte print as a number, not a character.
    case OpCode::flood: out << " file " << int{op.file}; break;
    case OpCode::close: out << " target " << op.target; break;
    case OpCode::read:
    case OpCode::write:
      out << kKindNames[static_cast<int>(op.kind)] << " x" << op.repeat << " target " << op.target;
      if (op.code == OpCode::write) out << " value 0x" << std::hex << op.value << std::dec;
      break;
    case OpCode::drain: out << " keeping " << op.target % 8; break;
    case OpCode::check_files: break;
  }
  out << kTroubleNames[static_cast<int>(op.trouble)];
  return out.str();
}

// Integer kinds get all 64 random bits, cut to width only when written.
std::uint64_t RandomOperations::value_bits(Kind kind) {
  const std::uint64_t r = rng_();
  return kind == Kind::float32 || kind == Kind::float64 ? float_of_class(r) : r;
}

Operation RandomOperations::next(int open_count, int file_count) {
  Operation op;
  op.target = static_cast<std::uint16_t>(rng_());
  op.file = static_cast<std::uint8_t>(rng_() % static_cast<std::uint64_t>(file_count));
  op.kind = static_cast<Kind>(rng_() % kKinds);
  const int r = static_cast<int>(rng_() % 1000);
  // Out of 1000: flood takes 1, each open `opens`, close 8 per open handle up to 12, check_files
  // 5, the rest read or write. With 5 open: opens up to 160, close 161 to 200, check_files 201 to
  // 205.
  const int opens = open_count < 12 ? 80 : 10;
  const int closes = 8 * (open_count < 12 ? open_count : 12);
  if (open_count > 24) {
    op.code = OpCode::drain;  // after a flood, back to a handful
  } else if (r < 1) {
    op.code = OpCode::flood;
  } else if (r < 1 + opens) {
    op.code = OpCode::open_read;
  } else if (r < 1 + 2 * opens) {
    op.code = OpCode::open_write;
  } else if (r < 1 + 2 * opens + closes) {
    op.code = OpCode::close;
  } else if (r < 6 + 2 * opens + closes) {
    op.code = OpCode::check_files;
  } else {
    op.code = rng_() % 2 == 0 ? OpCode::read : OpCode::write;
    // Mostly single calls and short runs; now and then a run long enough to
    // cross several buffer boundaries.
    const std::uint64_t length = rng_() % 100;
    // Half the runs are one call, 45 in 100 are 1 to 64 calls, 5 in 100 are 1 to 3000.
    op.repeat = static_cast<std::uint16_t>(length < 50 ? 1 : length < 95 ? 1 + rng_() % 64 : 1 + rng_() % 3000);
    op.value = value_bits(op.kind);
  }
  if (with_troubles_ && rng_() % 100 < 10) {
    // One operation in ten gets a trouble, drawn evenly from every kind but none.
    op.trouble = static_cast<Trouble>(1 + rng_() % (kTroubles - 1));
  }
  return op;
}

bool DecodedOperations::next(int file_count, Operation& op) {
  // A tail of fewer than 8 bytes is ignored.
  if (size_ < 8) return false;
  const std::uint8_t* b = data_;
  data_ += 8;
  size_ -= 8;
  // Transfers are the common case; filling the table costs a thousand calls, so it is rare.
  static constexpr OpCode kCodes[16] = {
      OpCode::open_read, OpCode::open_write, OpCode::close, OpCode::read,  OpCode::read,
      OpCode::read,      OpCode::write,      OpCode::write, OpCode::write, OpCode::write,
      OpCode::check_files, OpCode::open_read, OpCode::open_write, OpCode::close, OpCode::drain,
      OpCode::flood};
  op = Operation{};
  op.code = kCodes[b[0] & 0x0F];
  // High nibble 9 to 15 picks one of the seven troubles; anything lower, none.
  op.trouble = (b[0] >> 4) > 8 ? static_cast<Trouble>((b[0] >> 4) - 8) : Trouble::none;
  // Byte 1 gives both the file, modulo file_count, and the kind from its high nibble.
  op.file = static_cast<std::uint8_t>(b[1] % file_count);
  op.kind = static_cast<Kind>(b[1] / 16 % kKinds);
  op.target = static_cast<std::uint16_t>(b[2] | b[3] << 8);
  // Below 0xF0 byte 3 gives 1 to 16 calls; from 0xF0 up its low nibble and byte 2 form a 12-bit
  // count times 3, up to 1 + 4095 * 3 = 12286.
  op.repeat = static_cast<std::uint16_t>(1 + (b[3] < 0xF0 ? b[3] % 16 : (b[2] | (b[3] & 0x0F) << 8) * 3));
  op.value = std::uint64_t{b[4]} | std::uint64_t{b[5]} << 8 | std::uint64_t{b[6]} << 16 |
             std::uint64_t{b[7]} << 24;
  return true;
}

}  // namespace zorveka::model
