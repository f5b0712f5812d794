/* A host whose loops instruction_cost.sh counts under callgrind: one int32
 * read (with its getter) and one int32 write per iteration, through the
 * library loaded by name, first in a single-threaded process and again after
 * a thread has been started; then the same through the C library's streams
 * with a 4096-byte buffer, for comparison. In the single-threaded process
 * also the float transfers with and without conversion, over normal values
 * of varied magnitude, so that the script can count what a conversion adds.
 * Each loop is a function of its own so the counter can attribute
 * instructions to it.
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
static ZorvekaStatus (*read_float)(ZorvekaHandle);
static ZorvekaStatus (*read_double_as_float)(ZorvekaHandle);
static float (*get_float_val)(void);
static ZorvekaStatus (*write_float)(ZorvekaHandle, float);
static ZorvekaStatus (*write_float_as_double)(ZorvekaHandle, float);

/* Singles written and read back; doubles read with narrowing and the
 * singles nearest them (the processor's conversion in the default
 * environment). Every one is normal, with a full fraction, and their
 * magnitudes span 2^-100 to 2^100, so no loop runs on one exponent only. */
static float g_singles[kValues];
static double g_doubles[kValues];
static float g_narrowed[kValues];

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

__attribute__((noinline)) long counted_write_float(ZorvekaHandle h) {
  long wrong = 0;
  for (int i = 0; i < kValues; ++i) wrong += write_float(h, g_singles[i]) != ZORVEKA_OK;
  return wrong;
}

__attribute__((noinline)) long counted_write_float_as_double(ZorvekaHandle h) {
  long wrong = 0;
  for (int i = 0; i < kValues; ++i) wrong += write_float_as_double(h, g_singles[i]) != ZORVEKA_OK;
  return wrong;
}

__attribute__((noinline)) long counted_read_float(ZorvekaHandle h) {
  long wrong = 0;
  for (int i = 0; i < kValues; ++i) wrong += read_float(h) != ZORVEKA_OK || get_float_val() != g_singles[i];
  return wrong;
}

__attribute__((noinline)) long counted_read_double_as_float(ZorvekaHandle h) {
  long wrong = 0;
  for (int i = 0; i < kValues; ++i) {
    wrong += read_double_as_float(h) != ZORVEKA_OK || get_float_val() != g_narrowed[i];
  }
  return wrong;
}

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

/* A fixed xorshift sequence: the same values in every run, so counts compare. */
static uint64_t next_bits(void) {
  static uint64_t state = 0x9E3779B97F4A7C15u;
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

static double varied_double(void) {
  const uint64_t bits = next_bits();
  const uint64_t exponent = 1023 - 100 + (bits >> 53) % 201;
  const uint64_t image = (bits & 0x800FFFFFFFFFFFFFu) | exponent << 52;
  double d;
  memcpy(&d, &image, sizeof d);
  return d;
}

static void make_float_values(void) {
  for (int i = 0; i < kValues; ++i) {
    g_singles[i] = (float)varied_double();
    g_doubles[i] = varied_double();
    g_narrowed[i] = (float)g_doubles[i];
  }
}

static uint64_t bits_of(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return bits;
}

/* The number of values of the file whose little-endian binary64 image is
 * not that of the double given. */
static long file_differs(const char* name, double (*value)(int)) {
  FILE* f = fopen(name, "rb");
  if (f == NULL) return kValues;
  long wrong = 0;
  for (int i = 0; i < kValues; ++i) {
    unsigned char image[8];
    uint64_t bits = 0;
    if (fread(image, 8, 1, f) != 1) {
      wrong += kValues - i;
      break;
    }
    for (int b = 7; b >= 0; --b) bits = bits << 8 | image[b];
    wrong += bits != bits_of(value(i));
  }
  fclose(f);
  return wrong;
}

static int write_doubles(const char* name) {
  FILE* f = fopen(name, "wb");
  if (f == NULL) return 0;
  int ok = 1;
  for (int i = 0; i < kValues && ok; ++i) {
    const uint64_t bits = bits_of(g_doubles[i]);
    unsigned char image[8];
    for (int b = 0; b < 8; ++b) image[b] = (unsigned char)(bits >> (8 * b));
    ok = fwrite(image, 8, 1, f) == 1;
  }
  return fclose(f) == 0 && ok;
}

static double widened(int i) { return g_singles[i]; }

/* Float round trip, then the widening writes (checked against the
 * processor's widening) and the narrowing reads of a file of doubles. */
static long float_loops(const char* name) {
  long wrong = round_trip(name, counted_write_float, counted_read_float);
  ZorvekaHandle out = open_write(name);
  if (out == NULL) return wrong + kValues;
  wrong += counted_write_float_as_double(out) + (close_handle(out) != 0);
  wrong += file_differs(name, widened);

  if (!write_doubles(name)) return wrong + kValues;
  ZorvekaHandle in = open_read(name);
  if (in == NULL) return wrong + kValues;
  return wrong + counted_read_double_as_float(in) + (close_handle(in) != 0);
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
  *(void**)&read_float = dlsym(library, "ReadFloat");
  *(void**)&read_double_as_float = dlsym(library, "ReadDoubleAsFloat");
  *(void**)&get_float_val = dlsym(library, "GetFloatVal");
  *(void**)&write_float = dlsym(library, "WriteFloat");
  *(void**)&write_float_as_double = dlsym(library, "WriteFloatAsDouble");
  char name[4096];
  snprintf(name, sizeof name, "%s/probe.bin", argv[2]);

  make_float_values();
  long wrong = round_trip(name, counted_write_single, counted_read_single);
  wrong += float_loops(name);
  pthread_t thread;
  if (pthread_create(&thread, NULL, idle, NULL) != 0) return 1;
  pthread_join(thread, NULL);
  wrong += round_trip(name, counted_write_threaded, counted_read_threaded);
  wrong += stdio_round_trip(name);
  remove(name);
  if (wrong != 0) fprintf(stderr, "%ld values went wrong\n", wrong);
  return wrong == 0 ? 0 : 1;
}
