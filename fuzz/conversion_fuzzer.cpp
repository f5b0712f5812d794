// Value conversions through the exported functions, under whatever
// floating-point environment the host may have set. Each 8 bytes of input
// are one binary64 image and, in their low half, one binary32 image; the
// first byte picks the rounding mode and the flush-to-zero and
// denormals-are-zero bits.
//
// Reference results come from the processor's own conversions in the default
// environment (round to nearest, ties to even, no flushing), which IEEE 754
// requires to be correctly rounded and exact when widening.
#include <bit>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "support/temp_dir.h"
#include "zorveka.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using zorveka::Handle;
using zorveka::Status;
using zorveka::testing::Bytes;

[[noreturn]] void fail(const char* what, std::uint64_t input, std::uint64_t got, std::uint64_t expected) {
  std::fprintf(stderr, "%s: input %016llx gave %016llx, expected %016llx\n", what,
               static_cast<unsigned long long>(input), static_cast<unsigned long long>(got),
               static_cast<unsigned long long>(expected));
  std::abort();
}

// Sets a floating-point environment for one scope: choice 0 is the default.
class FloatEnvironment {
 public:
  explicit FloatEnvironment(std::uint8_t choice) : round_(std::fegetround()) {
#if defined(__SSE__)
    // Saved before the rounding changes: the SSE control word holds it too.
    csr_ = _mm_getcsr();
#endif
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    std::fesetround(modes[choice % 4]);
#if defined(__SSE__)
    const unsigned flush = ((choice & 4) != 0 ? 0x8000u : 0) | ((choice & 8) != 0 ? 0x0040u : 0);
    _mm_setcsr((_mm_getcsr() & ~0x8040u) | flush);
#endif
  }
  ~FloatEnvironment() {
    std::fesetround(round_);
#if defined(__SSE__)
    _mm_setcsr(csr_);
#endif
  }
  FloatEnvironment(const FloatEnvironment&) = delete;
  FloatEnvironment& operator=(const FloatEnvironment&) = delete;

 private:
  int round_;
  unsigned csr_ = 0;
};

struct Values {
  std::vector<std::uint64_t> doubles;
  std::vector<std::uint32_t> singles;
};

std::uint64_t load_le(const std::uint8_t* bytes, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes[i];
  return v;
}

void append_le(Bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool is_nan(std::uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; }

// The host's side: writes through the library in a hostile environment.
void write_values(const std::string& widened, const std::string& plain, const Values& v) {
  Handle as_double = OpenWrite(widened.c_str());
  Handle as_single = OpenWrite(plain.c_str());
  for (std::uint32_t s : v.singles) {
    if (WriteFloatAsDouble(as_double, std::bit_cast<float>(s)) != 0) std::abort();
    if (WriteFloat(as_single, std::bit_cast<float>(s)) != 0) std::abort();
  }
  if (Close(as_double) != 0 || Close(as_single) != 0) std::abort();
}

// Reads n values of one kind through the library, returning the slot bits.
std::vector<std::uint32_t> read_values(const std::string& name, std::size_t n, Status (*read)(Handle)) {
  std::vector<std::uint32_t> got;
  Handle in = OpenRead(name.c_str());
  for (std::size_t i = 0; i < n; ++i) {
    if (read(in) != 0) std::abort();
    got.push_back(std::bit_cast<std::uint32_t>(GetFloatVal()));
  }
  if (read(in) != -2 || Close(in) != 0) std::abort();
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const std::string& folder = zorveka::fuzzing::scratch_folder();
  const std::string doubles = folder + "/doubles.bin", widened = folder + "/widened.bin",
                    plain = folder + "/plain.bin";
  Values v;
  Bytes double_file;
  for (std::size_t at = 1; at + 8 <= size; at += 8) {
    v.doubles.push_back(load_le(data + at, 8));
    v.singles.push_back(static_cast<std::uint32_t>(load_le(data + at, 4)));
    append_le(double_file, v.doubles.back(), 8);
  }
  zorveka::testing::write_bytes(doubles, double_file);

  std::vector<std::uint32_t> narrowed, round_trip, copied;
  Bytes widened_file;
  {
    FloatEnvironment hostile(data[0]);
    write_values(widened, plain, v);
    narrowed = read_values(doubles, v.doubles.size(), ReadDoubleAsFloat);
    round_trip = read_values(widened, v.singles.size(), ReadDoubleAsFloat);
    copied = read_values(plain, v.singles.size(), ReadFloat);
  }
  widened_file = zorveka::testing::read_bytes(widened);

  for (std::size_t i = 0; i < v.doubles.size(); ++i) {
    const std::uint64_t d = v.doubles[i];
    const auto expected = std::bit_cast<std::uint32_t>(static_cast<float>(std::bit_cast<double>(d)));
    if (narrowed[i] != expected) fail("ReadDoubleAsFloat", d, narrowed[i], expected);

    const std::uint32_t s = v.singles[i];
    const auto exact = std::bit_cast<std::uint64_t>(static_cast<double>(std::bit_cast<float>(s)));
    const std::uint64_t written = load_le(widened_file.data() + 8 * i, 8);
    if (written != exact) fail("WriteFloatAsDouble", s, written, exact);
    // Every non-NaN single comes back bit for bit; a NaN comes back a NaN
    // with its sign and payload, quieted.
    const std::uint32_t back = is_nan(s) ? s | 0x00400000u : s;
    if (round_trip[i] != back) fail("WriteFloatAsDouble then ReadDoubleAsFloat", s, round_trip[i], back);
    if (copied[i] != s) fail("WriteFloat then ReadFloat", s, copied[i], s);
  }
  return 0;
}
