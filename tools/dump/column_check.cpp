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
  if (exponent == 0) return bits != 0;                     // a denormal or -0.0; 0.0 is fine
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

ColumnCheck::ColumnCheck(const Layout& layout)
    : layout_(layout), odd_(layout.fields.size()), exponents_(256 * layout.fields.size()) {}

namespace {

// The values of a float column more than 20 binary orders (a million
// times) away from its middle magnitude: the exponents of numbers that are
// no numbers spread over the whole range, those of data do not.
std::uint64_t far_from_middle(const std::uint64_t* exponents) {
  std::uint64_t total = 0;
  for (int e = 0; e < 256; ++e) total += exponents[e];
  std::uint64_t seen = 0;
  int middle = 0;
  while (middle < 255 && 2 * (seen + exponents[middle]) < total) seen += exponents[middle++];
  std::uint64_t far = 0;
  for (int e = 0; e < 256; ++e) {
    if (e < middle - 20 || e > middle + 20) far += exponents[e];
  }
  return far;
}

}  // namespace

std::vector<std::string> ColumnCheck::warnings() const {
  std::vector<std::string> lines;
  if (records_ < kMinRecords) return lines;  // too few to say "most"
  for (std::size_t i = 0; i < layout_.fields.size(); ++i) {
    const Field& field = layout_.fields[i];
    const std::uint64_t odd =
        odd_[i] + (is_float(field.kind) ? far_from_middle(&exponents_[i * 256]) : 0);
    if (2 * odd <= records_) continue;
    const std::string share = std::to_string(100 * odd / records_) + "% of its " +
                              std::to_string(records_) + " values";
    const std::string what = is_float(field.kind)
        ? " are NaN, infinite, denormal, -0.0, beyond 1e30 or a million times off the "
          "column's middle magnitude"
        : " look like the bits of floats, not like integers";
    lines.push_back("column " + std::to_string(i + 1) + " (" + field.name + "): " + share + what +
                    "; the layout may not fit the data");
  }
  return lines;
}

}  // namespace zorveka::dump
