// Compiles the public header as strict C++11 (-pedantic-errors), the oldest
// C++ it promises, and runs a round trip through the library with its C++
// names. Plain C++11: no test framework, which needs a newer standard.
#include "zorveka.h"
#include "support/function_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

// Takes the constants by reference, as templates do, so that each must be
// an object the program can link (a constexpr of namespace scope is one).
const zorveka::Status& same(const zorveka::Status& status) { return status; }

}  // namespace

int main(int argc, char** argv) {
  const std::string name = argc > 1 ? argv[1] : "header_cxx_test.bin";
  const ZorvekaFunctions pointers = ZORVEKA_LINKED_FUNCTIONS;

  zorveka::Handle out = OpenWrite(name.c_str());
  expect(out != nullptr, "OpenWrite");
  expect(WriteInt16(out, -32768) == zorveka::kOk, "WriteInt16");
  expect(pointers.write_float(out, 0.5f) == same(zorveka::kOk), "WriteFloat through its pointer type");
  expect(Close(out) == 0, "Close after writing");

  zorveka::Handle in = OpenRead(name.c_str());
  expect(in != nullptr, "OpenRead");
  expect(ReadInt16(in) == zorveka::kOk && GetIntVal() == -32768, "ReadInt16");
  expect(ReadFloat(in) == zorveka::kOk && GetFloatVal() == 0.5f, "ReadFloat");
  const zorveka::Status end = ReadByte(in);
  expect(end == std::max(zorveka::kEndOfFile, zorveka::kStreamError), "end of file");
  expect(std::strcmp(ZorvekaStatusText(end), "end of file") == 0, "ZorvekaStatusText");
  expect(Close(in) == 0, "Close after reading");
  expect(ReadByte(nullptr) == same(zorveka::kNoStream), "a null handle");
  return failures == 0 ? 0 : 1;
}
