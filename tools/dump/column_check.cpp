#include "column_check.h"

#include <cmath>
#include <cstring>

namespace zorveka::dump {
namespace {

constexpr std::uint64_t kMinRecords = 8;

}  // namespace

bool odd_single(std::uint32_t bits) {
  const std::uint32_t exponent = bits & 0x7F800000u;
  if (exponent == 0x7F800000u) return true;                // NaN or infinity
  if (exponent == 0) return (bits & 0x007FFFFFu) != 0;     // a denormal; zero is fine
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return std::fabs(value) > 1e30f;
}

bool float_like_integer(std::int32_t value) {
  if (value > -(1 << 24) && value < (1 << 24)) return false;
  float single;
  std::memcpy(&single, &value, sizeof single);
  const float magnitude = std::fabs(single);
  return magnitude >= 1e-6f && magnitude <= 1e9f;
}

ColumnCheck::ColumnCheck(const Layout& layout) : layout_(layout), odd_(layout.fields.size()) {}

std::vector<std::string> ColumnCheck::warnings() const {
  std::vector<std::string> lines;
  if (records_ < kMinRecords) return lines;  // too few to say "most"
  for (std::size_t i = 0; i < layout_.fields.size(); ++i) {
    if (2 * odd_[i] <= records_) continue;
    const Field& field = layout_.fields[i];
    const std::string share = std::to_string(100 * odd_[i] / records_) + "% of its " +
                              std::to_string(records_) + " values";
    const std::string what = is_float(field.kind)
        ? " are NaN, infinite, denormal or beyond 1e30"
        : " look like the bits of floats, not like integers";
    lines.push_back("column " + std::to_string(i + 1) + " (" + field.name + "): " + share + what +
                    "; the layout may not fit the data");
  }
  return lines;
}

}  // namespace zorveka::dump
