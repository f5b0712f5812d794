/*
 * Adds bytes to a running count and, at most every 200 ms, rewrites one line with the percent of
 * total done; clear blanks that line using the widest text written.
 */
#include "progress.h"

namespace zorveka::dump {

void Progress::advance(std::uint64_t bytes) {
  done_ += bytes;
  if (stream_ == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < due_) return;
  due_ = now + std::chrono::milliseconds(200);
  char line[96];
  const int size = std::snprintf(line, sizeof line, "dump: %llu%% of %.0f MiB",
                                 static_cast<unsigned long long>(100 * done_ / total_),
                                 static_cast<double>(total_) / (1 << 20));
  // Kept as the widest line so far, so a shorter line still covers an older one's leftovers.
  if (size > width_) width_ = size;
  std::fprintf(stream_, "\r%-*s", width_, line);
  std::fflush(stream_);
}

void Progress::clear() {
  if (stream_ == nullptr || width_ == 0) return;
  std::fprintf(stream_, "\r%*s\r", width_, "");
  std::fflush(stream_);
}

}  // namespace zorveka::dump
