// A layout's score adds up its columns' scores, and a column's score
// depends only on its letter and its offset in the record: so every column
// that can occur is scored once, and the best layouts are the best paths
// from offset 0 to the record's end (k best, by dynamic programming).
//
// A column is plausible when its values look like values of its type and
// its bytes vary as a little-endian number's do:
//  - values: an int16 small or changing little from record to record; an
//    int32 the same, and not a float's bits; a float or double zero or of a
//    magnitude that measurements have (not NaN, infinite, denormal, nor
//    vanishingly small or huge);
//  - bytes: no byte of an integer takes twice as many values as the byte
//    below it (the low bytes of a number change most), unless the byte below
//    is always zero; no byte takes far fewer values than those on either
//    side of it; and a
//    float's mantissa has zero bytes only at its bottom.
// A column of wider type explains more of the record, so its bytes weigh
// more: a layout of bytes alone is the fallback when nothing wider fits.
#include "layout_guess.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "column_check.h"
#include "layout.h"

namespace zorveka::dump {
namespace {

double letter_weight(char letter) {
  switch (letter) {
    case 'b': return 0.5;
    case 'h': return 0.75;
    case 'i': return 0.9;
    case 'f': return 0.92;
    default: return 1.0;
  }
}

std::uint64_t raw(const std::uint8_t* p, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t b = 0; b < bytes; ++b) value |= std::uint64_t{p[b]} << (8 * b);
  return value;
}

bool plausible_value(char letter, std::uint64_t bits, std::uint64_t previous, bool first) {
  switch (letter) {
    case 'b': return true;
    case 'h': {
      const int v = static_cast<std::int16_t>(bits);
      const int step = v - static_cast<std::int16_t>(previous);
      return std::abs(v) < (1 << 8) || (!first && std::abs(step) < (1 << 8));
    }
    case 'i': {
      const auto v = static_cast<std::int32_t>(bits);
      if (float_like_integer(v)) return false;
      const std::int64_t step = std::int64_t{v} - static_cast<std::int32_t>(previous);
      return (v > -(1 << 24) && v < (1 << 24)) || (!first && std::llabs(step) < (1 << 16));
    }
    case 'f': {
      const auto single_bits = static_cast<std::uint32_t>(bits);
      if ((single_bits & 0x7FFFFFFFu) == 0) return true;
      float value;
      std::memcpy(&value, &single_bits, sizeof value);
      const float magnitude = std::fabs(value);
      return magnitude >= 1e-7f && magnitude <= 1e9f;
    }
    default: {
      if ((bits & 0x7FFFFFFFFFFFFFFFull) == 0) return true;
      double value;
      std::memcpy(&value, &bits, sizeof value);
      const double magnitude = std::fabs(value);
      return magnitude >= 1e-12 && magnitude <= 1e15;
    }
  }
}

}  // namespace

double column_plausibility(const std::vector<std::uint8_t>& sample, std::size_t record_size,
                           std::size_t offset, char letter) {
  const std::size_t bytes = letter_bytes(letter);
  const std::size_t records = sample.size() / record_size;
  if (records == 0 || offset + bytes > record_size) return 0;
  std::size_t good = 0;
  std::uint64_t previous = 0;
  // Per byte of the value: which of the 256 values it took, and whether it
  // was ever other than zero.
  std::vector<std::uint8_t> taken(bytes * 256);
  for (std::size_t r = 0; r < records; ++r) {
    const std::uint8_t* p = sample.data() + r * record_size + offset;
    const std::uint64_t bits = raw(p, bytes);
    good += plausible_value(letter, bits, previous, r == 0);
    previous = bits;
    for (std::size_t b = 0; b < bytes; ++b) taken[b * 256 + p[b]] = 1;
  }
  double plausibility = static_cast<double>(good) / static_cast<double>(records);
  const auto distinct = [&](std::size_t byte) {
    return static_cast<std::size_t>(
        std::count(taken.begin() + static_cast<std::ptrdiff_t>(byte * 256),
                   taken.begin() + static_cast<std::ptrdiff_t>(byte * 256 + 256), 1));
  };
  const bool integer = letter == 'h' || letter == 'i';
  for (std::size_t b = 0; integer && b + 1 < bytes; ++b) {
    const bool always_zero = distinct(b) == 1 && taken[b * 256] == 1;
    if (!always_zero && distinct(b + 1) > 2 * distinct(b)) plausibility *= 0.5;
  }
  // A byte that takes far fewer values than the bytes on either side of it
  // (a float's exponent, the high byte of an int16): two values side by
  // side, not one number.
  for (std::size_t b = 1; b + 1 < bytes; ++b) {
    std::size_t above = 0;
    for (std::size_t k = b + 1; k < bytes; ++k) above = std::max(above, distinct(k));
    if (8 * distinct(b) < distinct(b - 1) && 8 * distinct(b) < above) {
      plausibility *= 0.5;
      break;
    }
  }
  // A float's mantissa ends in zero bytes only at the bottom (a value with
  // few digits): a byte always zero above one that varies is an integer's
  // high byte, not a float's.
  if (letter == 'f' || letter == 'd') {
    const std::size_t mantissa_bytes = letter == 'f' ? 3 : 6;
    bool varies_below = false;
    for (std::size_t b = 0; b < mantissa_bytes; ++b) {
      const bool always_zero = distinct(b) == 1 && taken[b * 256] == 1;
      if (always_zero && varies_below) {
        plausibility *= 0.5;
        break;
      }
      varies_below = varies_below || !always_zero;
    }
  }
  return plausibility;
}

std::vector<Candidate> rank_layouts(const std::vector<std::uint8_t>& sample,
                                    std::size_t record_size, std::size_t count) {
  static constexpr char kLetters[] = {'b', 'h', 'i', 'f', 'd'};
  // best[offset]: the best suffixes from offset to the record's end, as
  // (sum of byte-weighted column scores, letters), best first.
  std::vector<std::vector<std::pair<double, std::string>>> best(record_size + 1);
  best[record_size].push_back({0.0, ""});
  for (std::size_t offset = record_size; offset-- > 0;) {
    auto& here = best[offset];
    for (char letter : kLetters) {
      const std::size_t bytes = letter_bytes(letter);
      if (offset + bytes > record_size || best[offset + bytes].empty()) continue;
      const double column = column_plausibility(sample, record_size, offset, letter) *
                            letter_weight(letter) * static_cast<double>(bytes);
      for (const auto& [score, letters] : best[offset + bytes]) {
        here.push_back({column + score, letter + letters});
      }
    }
    std::stable_sort(here.begin(), here.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (here.size() > count) here.resize(count);
  }
  std::vector<Candidate> ranked;
  for (const auto& [score, letters] : best[0]) {
    ranked.push_back({letters, score / static_cast<double>(record_size)});
  }
  return ranked;
}

}  // namespace zorveka::dump
