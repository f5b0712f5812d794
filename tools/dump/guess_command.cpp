#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "layout.h"
#include "layout_guess.h"
#include "platform.h"
#include "zorveka.h"

namespace zorveka::dump {
namespace {

constexpr std::size_t kSampleBytes = 1 << 18;  // from the start of the file
constexpr std::size_t kMaxGuessSize = 32;      // sizes tried by --guess alone
constexpr std::size_t kShown = 5;              // layouts printed

// Up to bytes bytes from the start of the file, read one by one through the library.
bool read_sample(const std::string& path, std::size_t bytes, std::vector<std::uint8_t>& sample) {
  ZorvekaHandle handle = OpenRead(path.c_str());
  if (handle == nullptr) return false;
  sample.reserve(bytes);
  while (sample.size() < bytes && ReadByte(handle) == ZORVEKA_OK) {
    sample.push_back(static_cast<std::uint8_t>(GetIntVal()));
  }
  Close(handle);
  return true;
}

// True when letters is shorter ones repeated (the same layout, a larger size).
bool repeats(const std::string& letters, const std::vector<std::string>& shorter) {
  for (const std::string& unit : shorter) {
    if (letters.size() <= unit.size() || letters.size() % unit.size() != 0) continue;
    bool same = true;
    for (std::size_t i = 0; i < letters.size() && same; ++i) same = letters[i] == unit[i % unit.size()];
    if (same) return true;
  }
  return false;
}

}  // namespace

ExitStatus run_guess(const Options& options) {
  std::uint64_t size = 0;
  std::string error;
  if (!regular_file_size(options.file.c_str(), size, error)) return fail(options, error);
  std::vector<std::uint8_t> sample;
  if (!read_sample(options.file, kSampleBytes, sample)) {
    return fail(options, options.file + ": the library cannot open it");
  }
  // The sizes to try: the one asked for; else those that divide the file
  // (a file of records is a whole number of them), or all when none does.
  std::vector<std::size_t> sizes;
  if (options.guess_size) {
    sizes.push_back(static_cast<std::size_t>(options.guess_size));
  } else {
    for (std::size_t s = 1; s <= kMaxGuessSize && s <= size; ++s) {
      if (size % s == 0) sizes.push_back(s);
    }
    if (sizes.size() <= 1) {
      sizes.clear();
      for (std::size_t s = 1; s <= kMaxGuessSize && s <= size; ++s) sizes.push_back(s);
    }
  }
  std::vector<Candidate> all;
  std::vector<std::string> best_per_size;
  std::vector<std::pair<std::size_t, double>> best_scores;  // (size, best score) so far
  for (std::size_t s : sizes) {
    if (sample.size() < s) continue;
    std::vector<Candidate> ranked = rank_layouts(sample, s, kShown);
    if (ranked.empty()) continue;
    // A size that a smaller one divides, scoring no better: the smaller
    // record repeated, whose mixtures would only crowd the list.
    bool repeated = false;
    for (const auto& [smaller, score] : best_scores) {
      repeated = repeated || (s % smaller == 0 && ranked.front().score <= score + 0.01);
    }
    best_scores.push_back({s, ranked.front().score});
    if (repeated) continue;
    for (Candidate& candidate : ranked) {
      if (!repeats(candidate.letters, best_per_size)) all.push_back(candidate);
    }
    best_per_size.push_back(ranked.front().letters);
  }
  // Best first; of equal scores, the smaller record.
  std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    return a.score > b.score + 1e-9 ||
           (a.score > b.score - 1e-9 && a.letters.size() < b.letters.size());
  });
  if (all.size() > kShown) all.resize(kShown);
  std::printf("rank  score  record  layout\n");
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Layout layout = layout_of(all[i].letters);
    std::printf("%4zu  %5.3f  %6zu  %s\n", i + 1, all[i].score, layout.size, layout.text.c_str());
  }
  std::fprintf(stderr, "%s: %llu bytes, the first %zu read; layouts ranked by how plausible "
               "their columns look (score 0 to 1)\n", options.file.c_str(),
               static_cast<unsigned long long>(size), sample.size());
  return all.empty() ? kError : kOk;
}

}  // namespace zorveka::dump
