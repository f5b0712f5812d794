/* A host whose loops instruction_cost.sh counts under callgrind: one int32
 * read (with its getter) and one int32 write per iteration, through the
 * library loaded by name, first in a single-threaded process and again after
 * a thread has been started; then the same through the C library's streams
 * with a 4096-byte buffer, for comparison. Each loop is a function of its own
 * so the counter can attribute instructions to it.
 *
 * usage: instruction_cost_probe LIBRARY SCRATCH_FOLDER
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "zorveka.h"

enum { kValues = 100000 };

static ZorvekaHandle (*open_read)(const char*);
static ZorvekaHandle (*open_write)(const char*);
static int32_t (*close_handle)(ZorvekaHandle);
static ZorvekaStatus (*read_int32)(ZorvekaHandle);
static int32_t (*get_int_val)(void);
static ZorvekaStatus (*write_int32)(ZorvekaHandle, int32_t);

/* Both loops return the number of values that went wrong. */
static __attribute__((noinline)) long write_values(ZorvekaHandle h) {
  long wrong = 0;
  for (int32_t i = 0; i < kValues; ++i) wrong += write_int32(h, i) != ZORVEKA_OK;
  return wrong;
}

static __attribute__((noinline)) long read_values(ZorvekaHandle h) {
  long wrong = 0;
  for (int32_t i = 0; i < kValues; ++i) wrong += read_int32(h) != ZORVEKA_OK || get_int_val() != i;
  return wrong;
}

/* The counted loops; callgrind names them in its report. */
__attribute__((noinline)) long counted_write_single(ZorvekaHandle h) { return write_values(h); }
__attribute__((noinline)) long counted_read_single(ZorvekaHandle h) { return read_values(h); }
__attribute__((noinline)) long counted_write_threaded(ZorvekaHandle h) { return write_values(h); }
__attribute__((noinline)) long counted_read_threaded(ZorvekaHandle h) { return read_values(h); }

__attribute__((noinline)) long counted_write_stdio(FILE* f) {
  long wrong = 0;
  for (int32_t i = 0; i < kValues; ++i) wrong += fwrite(&i, 4, 1, f) != 1;
  return wrong;
}

__attribute__((noinline)) long counted_read_stdio(FILE* f) {
  long wrong = 0;
  for (int32_t i = 0; i < kValues; ++i) {
    int32_t v = 0;
    wrong += fread(&v, 4, 1, f) != 1 || v != i;
  }
  return wrong;
}

/* Writes then reads the file through the library with the given loops. */
static long round_trip(const char* name, long (*write_loop)(ZorvekaHandle),
                       long (*read_loop)(ZorvekaHandle)) {
  ZorvekaHandle out = open_write(name);
  if (out == NULL) return kValues;
  long wrong = write_loop(out) + (close_handle(out) != 0);
  ZorvekaHandle in = open_read(name);
  if (in == NULL) return wrong + kValues;
  return wrong + read_loop(in) + (close_handle(in) != 0);
}

static long stdio_round_trip(const char* name) {
  static char buffer[4096];
  FILE* f = fopen(name, "wb");
  if (f == NULL) return kValues;
  setvbuf(f, buffer, _IOFBF, sizeof buffer);
  long wrong = counted_write_stdio(f) + (fclose(f) != 0);
  f = fopen(name, "rb");
  if (f == NULL) return wrong + kValues;
  setvbuf(f, buffer, _IOFBF, sizeof buffer);
  return wrong + counted_read_stdio(f) + (fclose(f) != 0);
}

static void* idle(void* unused) { return unused; }

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  *(void**)&open_read = dlsym(library, "OpenRead");
  *(void**)&open_write = dlsym(library, "OpenWrite");
  *(void**)&close_handle = dlsym(library, "Close");
  *(void**)&read_int32 = dlsym(library, "ReadInt32");
  *(void**)&get_int_val = dlsym(library, "GetIntVal");
  *(void**)&write_int32 = dlsym(library, "WriteInt32");
  char name[4096];
  snprintf(name, sizeof name, "%s/probe.bin", argv[2]);

  long wrong = round_trip(name, counted_write_single, counted_read_single);
  pthread_t thread;
  if (pthread_create(&thread, NULL, idle, NULL) != 0) return 1;
  pthread_join(thread, NULL);
  wrong += round_trip(name, counted_write_threaded, counted_read_threaded);
  wrong += stdio_round_trip(name);
  remove(name);
  if (wrong != 0) fprintf(stderr, "%ld values went wrong\n", wrong);
  return wrong == 0 ? 0 : 1;
}
