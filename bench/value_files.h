// The files the benchmarks read and write: value i of every file is i, cut
// to the width of its kind (integers) or converted to a float (float kinds),
// so a reader can check each value it gets without a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorveka::bench {

enum class Kind : std::uint8_t { byte, int16, int32, float32, float64 };

// Values per benchmark file; a loop that reaches the end reopens the file.
inline constexpr std::uint32_t kValuesPerFile = 1u << 20;

inline constexpr std::size_t image_size(Kind kind) {
  switch (kind) {
    case Kind::byte: return 1;
    case Kind::int16: return 2;
    case Kind::int32: return 4;
    case Kind::float32: return 4;
    case Kind::float64: return 8;
  }
  return 0;
}

// What the integer slot must hold after reading value i of an integer file.
template <Kind K>
inline std::int32_t expected_int(std::uint32_t i) {
  if constexpr (K == Kind::byte) return static_cast<std::uint8_t>(i);
  if constexpr (K == Kind::int16) return static_cast<std::int16_t>(i);
  return static_cast<std::int32_t>(i);
}

// What the float slot must hold after reading value i of a float file.
inline float expected_float(std::uint32_t i) { return static_cast<float>(i); }

// A scratch folder for the run, removed by remove_scratch().
const std::string& scratch_dir();
void remove_scratch();

// The file of kValuesPerFile values of kind, created on first use.
const std::string& value_file(Kind kind);

// A fresh name in the scratch folder for a file the benchmark writes.
std::string output_file(const std::string& stem);

// True if the file holds exactly values 0 .. count-1 of kind, as written by
// the writes of value i (integers cut to width, floats as float(i)).
bool holds_values(const std::string& path, Kind kind, std::uint32_t count);

}  // namespace zorveka::bench
