// The operations the model test and the fuzzer run against the library and
// the model: what to call, on which file or handle, with which value and
// under which injected OS trouble; drawn from a seeded generator or decoded
// from fuzzer input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "reference_model.h"

namespace zorveka::model {

enum class OpCode : std::uint8_t {
  open_read,
  open_write,
  close,
  read,         // `repeat` reads in a row
  write,        // `repeat` writes in a row
  check_files,  // compares every file on disk with the model
  flood,        // opens until the table is full
  drain,        // closes every open handle but the lowest few
};

struct Operation {
  OpCode code = OpCode::check_files;
  std::uint8_t file = 0;     // open: index of the file name
  std::uint16_t target = 0;  // which handle, resolved against the open ones
  Kind kind = Kind::byte;
  std::uint16_t repeat = 1;
  std::uint64_t value = 0;   // write: the argument's bits
  Trouble trouble = Trouble::none;
};

// One line for a failure report.
std::string describe(const Operation& op);

// Draws operations from a seed, keeping a handful of handles open and now
// and then filling and draining the whole table.
class RandomOperations {
 public:
  RandomOperations(std::uint64_t seed, bool with_troubles) : rng_(seed), with_troubles_(with_troubles) {}
  Operation next(int open_count, int file_count);

 private:
  std::uint64_t value_bits(Kind kind);
  std::mt19937_64 rng_;
  bool with_troubles_;
};

// Turns fuzzer input into operations, 8 bytes each; false when it runs out.
class DecodedOperations {
 public:
  DecodedOperations(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool next(int file_count, Operation& op);

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace zorveka::model
