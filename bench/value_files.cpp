/*
 * Builds the files the benchmarks read and checks the files they write, all inside one scratch
 * folder made once per run. value_file writes a kind's file on first request and keeps its path;
 * output_file hands out numbered names; holds_values compares a file with the same byte images, so
 * writer checks and reader inputs agree.
 */
#include "value_files.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

namespace zorveka::bench {
namespace {

// The little-endian image of value i of kind.
void image_of(Kind kind, std::uint32_t i, unsigned char* dst) {
  // Integer kinds keep the low bytes of i (int16, i = 0x12345 gives bytes 45 23); float kinds take
  // the bit pattern of float(i), widened to double for float64.
  std::uint64_t bits = i;
  if (kind == Kind::float32) bits = std::bit_cast<std::uint32_t>(expected_float(i));
  if (kind == Kind::float64) bits = std::bit_cast<std::uint64_t>(double{expected_float(i)});
  for (std::size_t b = 0; b < image_size(kind); ++b) dst[b] = static_cast<unsigned char>(bits >> (8 * b));
}

std::vector<unsigned char> images(Kind kind, std::uint32_t count) {
  const std::size_t size = image_size(kind);
  std::vector<unsigned char> bytes(size * count);
  for (std::uint32_t i = 0; i < count; ++i) image_of(kind, i, &bytes[i * size]);
  return bytes;
}

}  // namespace

const std::string& scratch_dir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zorveka-bench-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; without a folder the run cannot go on.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_dir(), ignored);
}

const std::string& value_file(Kind kind) {
  static std::map<Kind, std::string> made;
  auto found = made.find(kind);
  if (found != made.end()) return found->second;
  // The name carries the width plus "f" for float32, so int32 and float32 files differ.
  const std::string path = scratch_dir() + "/values" + std::to_string(image_size(kind)) +
                           (kind == Kind::float32 ? "f" : "") + ".bin";
  const auto bytes = images(kind, kValuesPerFile);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  return made.emplace(kind, path).first->second;
}

std::string output_file(const std::string& stem) {
  static std::atomic<int> serial{0};
  // Pre-increment of an atomic: concurrent threads get distinct names, starting at 1.
  return scratch_dir() + "/" + stem + "-" + std::to_string(++serial) + ".bin";
}

bool holds_values(const std::string& path, Kind kind, std::uint32_t count) {
  const auto expected = images(kind, count);
  // One byte spare, so a longer file reads more than expected and fails the size check.
  std::vector<unsigned char> actual(expected.size() + 1);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const std::size_t got = std::fread(actual.data(), 1, actual.size(), f);
  std::fclose(f);
  return got == expected.size() && std::memcmp(actual.data(), expected.data(), got) == 0;
}

}  // namespace zorveka::bench
