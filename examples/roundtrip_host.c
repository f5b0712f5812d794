/* Loads ZORVEKA by name, writes a file of mixed records, reads it back value
 * by value until end of file, and prints the values and a hex dump.
 *
 * usage: roundtrip_host [library-path [data-file [--why-open-failed]]]
 * With --why-open-failed, opens data-file (which must not exist) for reading
 * and prints the reason the open failed, from errno.
 */
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zorveka.h"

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
  /* Each address goes to the header's pointer type of its function. */
  ZorvekaOpenWriteFn open_write = (ZorvekaOpenWriteFn)symbol("OpenWrite");
  ZorvekaOpenReadFn open_read = (ZorvekaOpenReadFn)symbol("OpenRead");
  ZorvekaCloseFn close_handle = (ZorvekaCloseFn)symbol("Close");
  ZorvekaWriteByteFn write_byte = (ZorvekaWriteByteFn)symbol("WriteByte");
  ZorvekaWriteInt16Fn write_int16 = (ZorvekaWriteInt16Fn)symbol("WriteInt16");
  ZorvekaWriteInt32Fn write_int32 = (ZorvekaWriteInt32Fn)symbol("WriteInt32");
  ZorvekaWriteFloatFn write_float = (ZorvekaWriteFloatFn)symbol("WriteFloat");
  ZorvekaWriteFloatAsDoubleFn write_float_as_double =
      (ZorvekaWriteFloatAsDoubleFn)symbol("WriteFloatAsDouble");
  ZorvekaReadByteFn read_byte = (ZorvekaReadByteFn)symbol("ReadByte");
  ZorvekaReadInt16Fn read_int16 = (ZorvekaReadInt16Fn)symbol("ReadInt16");
  ZorvekaReadInt32Fn read_int32 = (ZorvekaReadInt32Fn)symbol("ReadInt32");
  ZorvekaReadFloatFn read_float = (ZorvekaReadFloatFn)symbol("ReadFloat");
  ZorvekaReadDoubleAsFloatFn read_double_as_float =
      (ZorvekaReadDoubleAsFloatFn)symbol("ReadDoubleAsFloat");
  ZorvekaGetIntValFn get_int = (ZorvekaGetIntValFn)symbol("GetIntVal");
  ZorvekaGetFloatValFn get_float = (ZorvekaGetFloatValFn)symbol("GetFloatVal");

  if (argc > 3 && strcmp(argv[3], "--why-open-failed") == 0) {
    ZorvekaHandle missing = open_read(data_path);
    /* errno first: anything called after the failed open may change it. */
    int error = errno;
    if (missing != NULL) {
      fprintf(stderr, "%s exists\n", data_path);
      return 1;
    }
    printf("OpenRead(%s) failed: error %d (%s)\n", data_path, error, strerror(error));
    return 0;
  }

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
