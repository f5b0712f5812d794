// Guessing the layout of a headerless file from how plausible its columns
// look under each candidate layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorveka::dump {

struct Candidate {
  std::string letters;  // "bhifd"
  double score;         // 0 to 1: the plausibility of its bytes, the wider types weighing more
};

// How plausible the column of letter at offset of each record of
// record_size bytes in sample looks, 0 to 1 (see layout_guess.cpp).
double column_plausibility(const std::vector<std::uint8_t>& sample, std::size_t record_size,
                           std::size_t offset, char letter);

// The best at most count layouts of record_size bytes for the records in
// sample (bytes from the start of the file), best first.
std::vector<Candidate> rank_layouts(const std::vector<std::uint8_t>& sample,
                                    std::size_t record_size, std::size_t count);

}  // namespace zorveka::dump
