/* Compiles the public header as strict C99 (-pedantic-errors) next to definitions that common system
 * headers make (Xlib's Status macro, old macOS's Handle type), and runs a
 * round trip through the library from C. */
#define Status int
typedef char** Handle;

#include "zorveka.h"
#include "support/function_table.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

/* Every function through the header's pointer types (which must take them
 * without a cast, see support/function_table.h). */
static const struct ZorvekaFunctions pointers = ZORVEKA_LINKED_FUNCTIONS;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "header_c_test.bin";
  ZorvekaHandle out = OpenWrite(name);
  expect(out != NULL, "OpenWrite");
  expect(WriteByte(out, (int8_t)-1) == ZORVEKA_OK, "WriteByte");
  expect(WriteInt16(out, (int16_t)-2) == ZORVEKA_OK, "WriteInt16");
  expect(WriteInt32(out, 123456789) == ZORVEKA_OK, "WriteInt32");
  expect(WriteFloat(out, 2.5f) == ZORVEKA_OK, "WriteFloat");
  expect(WriteFloatAsDouble(out, 0.1f) == ZORVEKA_OK, "WriteFloatAsDouble");
  expect(Close(out) == 0, "Close after writing");

  /* Compared through float objects: where floats are evaluated in long
   * double precision (x87, FLT_EVAL_METHOD 2), the constant 0.1f itself is
   * not rounded to float. */
  const float two_and_a_half = 2.5f, tenth = 0.1f;
  ZorvekaHandle in = OpenRead(name);
  expect(in != NULL, "OpenRead");
  expect(ReadByte(in) == ZORVEKA_OK && GetIntVal() == 255, "ReadByte");
  expect(ReadInt16(in) == ZORVEKA_OK && GetIntVal() == -2, "ReadInt16");
  expect(ReadInt32(in) == ZORVEKA_OK && GetIntVal() == 123456789, "ReadInt32");
  expect(ReadFloat(in) == ZORVEKA_OK && GetFloatVal() == two_and_a_half, "ReadFloat");
  expect(ReadDoubleAsFloat(in) == ZORVEKA_OK && GetFloatVal() == tenth, "ReadDoubleAsFloat");
  expect(ReadByte(in) == ZORVEKA_END_OF_FILE, "end of file");
  expect(Close(in) == 0, "Close after reading");
  expect(ReadByte(NULL) == ZORVEKA_NO_STREAM && Close(NULL) == -1, "null handle");
  expect(pointers.read_int32(NULL) == ZORVEKA_NO_STREAM && pointers.get_int_val() == GetIntVal(),
         "calls through the pointer types");

  expect(strcmp(ZorvekaStatusText(ZORVEKA_OK), "no error") == 0 &&
             strcmp(ZorvekaStatusText(ZORVEKA_NO_STREAM), "no open stream behind the handle") == 0 &&
             strcmp(ZorvekaStatusText(ZORVEKA_END_OF_FILE), "end of file") == 0 &&
             strncmp(ZorvekaStatusText(ZORVEKA_STREAM_ERROR), "stream error", 12) == 0 &&
             strcmp(ZorvekaStatusText(-3), "not a ZORVEKA status") == 0,
         "ZorvekaStatusText");

  {
    Status unrelated = 0; /* the host's own Status still works */
    Handle also_unrelated = NULL;
    (void)unrelated;
    (void)also_unrelated;
  }
  return failures == 0 ? 0 : 1;
}
