/* A Windows program built with stdcall as the compiler's default (GCC and
 * clang -mrtd, MSVC /Gz) that calls ZORVEKA twice: through the import
 * library, as declared by zorveka.h, and through LoadLibraryA and
 * GetProcAddress with the header's pointer types. Each way writes the records
 * of examples/roundtrip_host.c (linked.bin, loaded.bin), reads them back and
 * checks every value. It uses no C runtime, so that it builds for Microsoft's
 * ABI without its libraries: it starts at consumer_start and ends through
 * ExitProcess with 0, or the number of the first step that failed, which it
 * also prints (so a run that prints nothing never reached the program).
 *
 * Without the header's cdecl, the linked calls would name _OpenWrite@4 and
 * the loaded ones would leave their arguments on the stack. */
#include <zorveka.h>

#include "support/function_table.h"

#define WINAPI __stdcall
__declspec(dllimport) void WINAPI ExitProcess(unsigned int code);
__declspec(dllimport) void* WINAPI LoadLibraryA(const char* name);
__declspec(dllimport) void* WINAPI GetProcAddress(void* module, const char* name);
__declspec(dllimport) void* WINAPI GetStdHandle(unsigned long which);
__declspec(dllimport) int WINAPI WriteFile(void* file, const void* bytes, unsigned long count,
                                           unsigned long* written, void* overlapped);
#define STD_ERROR_HANDLE ((unsigned long)-12)

/* The compiler references this symbol from code that uses floating point;
 * the C runtime would define it. */
int _fltused;


/* Writes and checks the three records of examples/roundtrip_host.c: a tag
 * byte, a 16-bit count, a 32-bit id, a single and a single stored as a
 * double. Returns 0, or the step that failed (1 to 9). */
static unsigned int round_trip(const struct ZorvekaFunctions* api, const char* name) {
  ZorvekaHandle out = api->open_write(name);
  if (out == 0) return 1;
  for (int i = 0; i < 3; ++i) {
    if (api->write_byte(out, (int8_t)(0xA0 + i)) != ZORVEKA_OK ||
        api->write_int16(out, (int16_t)(-1000 * (i + 1))) != ZORVEKA_OK ||
        api->write_int32(out, 100000 * (i + 1) + i) != ZORVEKA_OK ||
        api->write_float(out, 1.5f * (float)(i + 1)) != ZORVEKA_OK ||
        api->write_float_as_double(out, 0.1f * (float)(i + 1)) != ZORVEKA_OK)
      return 2;
  }
  if (api->close(out) != 0) return 3;

  ZorvekaHandle in = api->open_read(name);
  if (in == 0) return 4;
  for (int i = 0; i < 3; ++i) {
    /* Compared through float objects: x87 code may keep a product wider. */
    const float single = 1.5f * (float)(i + 1), widened = 0.1f * (float)(i + 1);
    if (api->read_byte(in) != ZORVEKA_OK || api->get_int_val() != 0xA0 + i) return 5;
    if (api->read_int16(in) != ZORVEKA_OK || api->get_int_val() != -1000 * (i + 1)) return 5;
    if (api->read_int32(in) != ZORVEKA_OK || api->get_int_val() != 100000 * (i + 1) + i) return 5;
    if (api->read_float(in) != ZORVEKA_OK || api->get_float_val() != single) return 6;
    if (api->read_double_as_float(in) != ZORVEKA_OK || api->get_float_val() != widened) return 6;
  }
  if (api->read_byte(in) != ZORVEKA_END_OF_FILE) return 7;
  if (api->close(in) != 0) return 8;
  if (api->close(0) != -1 || api->read_byte(0) != ZORVEKA_NO_STREAM) return 9;
  return 0;
}

/* Ends the program with status step, saying which step failed. */
static void fail(unsigned int step) {
  /* Static: a local array would be filled by a call to memcpy, which no C
     runtime here supplies. */
  static char line[] = "stdcall consumer: step 00 failed\n";
  line[23] = (char)('0' + step / 10 % 10);
  line[24] = (char)('0' + step % 10);
  unsigned long written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, 0);
  ExitProcess(step);
}

void consumer_start(void) {
  const struct ZorvekaFunctions linked = ZORVEKA_LINKED_FUNCTIONS;
  unsigned int failed_step = round_trip(&linked, "linked.bin");
  if (failed_step != 0) fail(failed_step);

  void* library = LoadLibraryA("ZORVEKA.dll");
  if (library == 0) fail(20);
  /* Each address found by name is converted to its function's pointer type. */
#define ZORVEKA_FIND(field, type, name) \
  if ((loaded.field = (type)GetProcAddress(library, name)) == 0) fail(21)
  struct ZorvekaFunctions loaded;
  ZORVEKA_FIND(open_read, ZorvekaOpenReadFn, "OpenRead");
  ZORVEKA_FIND(open_write, ZorvekaOpenWriteFn, "OpenWrite");
  ZORVEKA_FIND(close, ZorvekaCloseFn, "Close");
  ZORVEKA_FIND(read_byte, ZorvekaReadByteFn, "ReadByte");
  ZORVEKA_FIND(read_int16, ZorvekaReadInt16Fn, "ReadInt16");
  ZORVEKA_FIND(read_int32, ZorvekaReadInt32Fn, "ReadInt32");
  ZORVEKA_FIND(read_float, ZorvekaReadFloatFn, "ReadFloat");
  ZORVEKA_FIND(read_double_as_float, ZorvekaReadDoubleAsFloatFn, "ReadDoubleAsFloat");
  ZORVEKA_FIND(get_int_val, ZorvekaGetIntValFn, "GetIntVal");
  ZORVEKA_FIND(get_float_val, ZorvekaGetFloatValFn, "GetFloatVal");
  ZORVEKA_FIND(write_byte, ZorvekaWriteByteFn, "WriteByte");
  ZORVEKA_FIND(write_int16, ZorvekaWriteInt16Fn, "WriteInt16");
  ZORVEKA_FIND(write_int32, ZorvekaWriteInt32Fn, "WriteInt32");
  ZORVEKA_FIND(write_float, ZorvekaWriteFloatFn, "WriteFloat");
  ZORVEKA_FIND(write_float_as_double, ZorvekaWriteFloatAsDoubleFn, "WriteFloatAsDouble");
#undef ZORVEKA_FIND
  failed_step = round_trip(&loaded, "loaded.bin");
  if (failed_step != 0) fail(10 + failed_step);
  ExitProcess(0);
}
