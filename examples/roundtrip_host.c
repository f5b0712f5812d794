/* Loads ZORVEKA by name, writes a file of mixed records, reads it back value
 * by value until end of file, and prints the values and a hex dump.
 *
 * usage: roundtrip_host [library-path [data-file]]
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "zorveka.h"

typedef ZorvekaHandle (*OpenFn)(const char*);
typedef int32_t (*CloseFn)(ZorvekaHandle);
typedef ZorvekaStatus (*ReadFn)(ZorvekaHandle);
typedef int32_t (*GetIntFn)(void);
typedef float (*GetFloatFn)(void);
typedef ZorvekaStatus (*WriteByteFn)(ZorvekaHandle, int8_t);
typedef ZorvekaStatus (*WriteInt16Fn)(ZorvekaHandle, int16_t);
typedef ZorvekaStatus (*WriteInt32Fn)(ZorvekaHandle, int32_t);
typedef ZorvekaStatus (*WriteFloatFn)(ZorvekaHandle, float);

static void* library;

static void* symbol(const char* name) {
  void* address = dlsym(library, name);
  if (address == NULL) {
    fprintf(stderr, "missing export %s\n", name);
    exit(1);
  }
  return address;
}

static void check(const char* what, ZorvekaStatus status) {
  if (status != ZORVEKA_OK) {
    fprintf(stderr, "%s failed with status %d\n", what, (int)status);
    exit(1);
  }
}

int main(int argc, char** argv) {
  const char* library_path = argc > 1 ? argv[1] : "libZORVEKA.so.1";
  const char* data_path = argc > 2 ? argv[2] : "roundtrip.bin";

  library = dlopen(library_path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", library_path, dlerror());
    return 1;
  }
  OpenFn open_write = (OpenFn)symbol("OpenWrite");
  OpenFn open_read = (OpenFn)symbol("OpenRead");
  CloseFn close_handle = (CloseFn)symbol("Close");
  WriteByteFn write_byte = (WriteByteFn)symbol("WriteByte");
  WriteInt16Fn write_int16 = (WriteInt16Fn)symbol("WriteInt16");
  WriteInt32Fn write_int32 = (WriteInt32Fn)symbol("WriteInt32");
  WriteFloatFn write_float = (WriteFloatFn)symbol("WriteFloat");
  WriteFloatFn write_float_as_double = (WriteFloatFn)symbol("WriteFloatAsDouble");
  ReadFn read_byte = (ReadFn)symbol("ReadByte");
  ReadFn read_int16 = (ReadFn)symbol("ReadInt16");
  ReadFn read_int32 = (ReadFn)symbol("ReadInt32");
  ReadFn read_float = (ReadFn)symbol("ReadFloat");
  ReadFn read_double_as_float = (ReadFn)symbol("ReadDoubleAsFloat");
  GetIntFn get_int = (GetIntFn)symbol("GetIntVal");
  GetFloatFn get_float = (GetFloatFn)symbol("GetFloatVal");

  /* Three records: a tag byte, a 16-bit count, a 32-bit id, a single and a
   * single stored as a double. */
  ZorvekaHandle out = open_write(data_path);
  if (out == NULL) {
    fprintf(stderr, "cannot create %s\n", data_path);
    return 1;
  }
  for (int i = 0; i < 3; ++i) {
    check("WriteByte", write_byte(out, (int8_t)(0xA0 + i)));
    check("WriteInt16", write_int16(out, (int16_t)(-1000 * (i + 1))));
    check("WriteInt32", write_int32(out, 100000 * (i + 1) + i));
    check("WriteFloat", write_float(out, 1.5f * (float)(i + 1)));
    check("WriteFloatAsDouble", write_float_as_double(out, 0.1f * (float)(i + 1)));
  }
  if (close_handle(out) != 0) {
    fprintf(stderr, "Close failed\n");
    return 1;
  }

  ZorvekaHandle in = open_read(data_path);
  if (in == NULL) {
    fprintf(stderr, "cannot open %s\n", data_path);
    return 1;
  }
  int records = 0;
  for (;;) {
    ZorvekaStatus status = read_byte(in);
    if (status == ZORVEKA_END_OF_FILE) break;
    check("ReadByte", status);
    int tag = get_int();
    check("ReadInt16", read_int16(in));
    int count = get_int();
    check("ReadInt32", read_int32(in));
    int id = get_int();
    check("ReadFloat", read_float(in));
    float single = get_float();
    check("ReadDoubleAsFloat", read_double_as_float(in));
    float widened = get_float();
    printf("record %d: byte=%d int16=%d int32=%d float=%g double-as-float=%.9g\n", records, tag, count,
           id, (double)single, (double)widened);
    ++records;
  }
  close_handle(in);

  FILE* raw = fopen(data_path, "rb");
  if (raw == NULL) return 1;
  printf("%s:", data_path);
  long offset = 0;
  int c;
  while ((c = fgetc(raw)) != EOF) {
    if (offset % 19 == 0) printf("\n  %04lx ", offset);
    printf(" %02x", c);
    ++offset;
  }
  printf("\n  (%ld bytes, %d records of 19 bytes)\n", offset, records);
  fclose(raw);
  dlclose(library);
  return records == 3 ? 0 : 1;
}
