// Reading records through the library's typed reads, as any host does.
#pragma once

#include <cstdint>

#include "layout.h"
#include "zorveka.h"

namespace zorveka::dump {

// One value of a record: an integer, or a single's 32 bits (kept as bits,
// so that a NaN's payload and a signalling NaN survive).
union Value {
  std::int32_t integer;
  std::uint32_t bits;
};

class RecordReader {
 public:
  explicit RecordReader(ZorvekaHandle handle) : handle_(handle) {}

  // Reads the next record of layout into values (one per field); returns
  // the status of the first read that failed, else ZORVEKA_OK.
  ZorvekaStatus read(const Layout& layout, Value* values);

  // Reads and drops bytes (the library cannot seek): one call per 8 bytes,
  // ReadDoubleAsFloat taking the most bytes a call can. Returns the status
  // of the first read that failed, else ZORVEKA_OK.
  ZorvekaStatus skip(std::uint64_t bytes);

 private:
  ZorvekaHandle handle_;
};

}  // namespace zorveka::dump
