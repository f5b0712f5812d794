// A progress line on a terminal, rewritten in place at most five times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace zorveka::dump {

// Files smaller than this are read before a progress line would help.
constexpr std::uint64_t kProgressMinBytes = std::uint64_t{64} << 20;

class Progress {
 public:
  // A line about total bytes on stream; a null stream shows nothing.
  Progress(std::FILE* stream, std::uint64_t total) : stream_(stream), total_(total ? total : 1) {}

  void advance(std::uint64_t bytes);
  // Blanks the line, so that what follows starts on a clean one.
  void clear();

 private:
  std::FILE* stream_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  std::chrono::steady_clock::time_point due_{};
  int width_ = 0;
};

}  // namespace zorveka::dump
