// The two libraries the benchmarks call as a host does: loaded by name at run
// time, every function resolved with dlsym and called through a pointer.
#pragma once

#include <cstdint>
#include <string>

#include "zorveka.h"

namespace zorveka::bench {

// The fifteen exported functions of the library under test.
struct ZorvekaApi {
  ZorvekaHandle (*OpenRead)(const char*);
  ZorvekaHandle (*OpenWrite)(const char*);
  std::int32_t (*Close)(ZorvekaHandle);
  ZorvekaStatus (*ReadByte)(ZorvekaHandle);
  ZorvekaStatus (*ReadInt16)(ZorvekaHandle);
  ZorvekaStatus (*ReadInt32)(ZorvekaHandle);
  ZorvekaStatus (*ReadFloat)(ZorvekaHandle);
  ZorvekaStatus (*ReadDoubleAsFloat)(ZorvekaHandle);
  std::int32_t (*GetIntVal)();
  float (*GetFloatVal)();
  ZorvekaStatus (*WriteByte)(ZorvekaHandle, std::int8_t);
  ZorvekaStatus (*WriteInt16)(ZorvekaHandle, std::int16_t);
  ZorvekaStatus (*WriteInt32)(ZorvekaHandle, std::int32_t);
  ZorvekaStatus (*WriteFloat)(ZorvekaHandle, float);
  ZorvekaStatus (*WriteFloatAsDouble)(ZorvekaHandle, float);
};

// The lock-free floor: the same buffered int32 transfers with no lock and no
// checks, in a shared library of its own (floor_library.cpp).
struct FloorApi {
  void* (*OpenRead)(const char*);
  void* (*OpenWrite)(const char*);
  std::int32_t (*Close)(void*);
  std::int32_t (*ReadInt32)(void*);
  std::int32_t (*GetIntVal)();
  std::int32_t (*WriteInt32)(void*, std::int32_t);
};

// Loads both libraries (paths fixed at build time) and resolves every
// function; on failure returns false with a message in error.
bool load_apis(std::string& error);

const ZorvekaApi& zorveka_api();
const FloorApi& floor_api();

}  // namespace zorveka::bench
