/* Per-value cost of ZORVEKA.dll as a Windows host sees it: ReadInt32 with
 * GetIntVal, and WriteInt32, first in a process that has started no thread
 * and again after it has started one that only waits. The DLL is loaded by
 * name and its functions found with GetProcAddress, as a host does. Every
 * value read is checked, which also checks the file the writes made.
 *
 * usage: win_per_value FOLDER [REPETITIONS]
 * Prints, after comment lines starting with '#', one line per figure:
 * "<name> <ns per value>", the median of the repetitions (scripts/bench.sh
 * hands them to the benchmark's summary).
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kValues = 1 << 20, kMaxRepetitions = 31 };

typedef void* Handle;
static Handle (*open_read)(const char*);
static Handle (*open_write)(const char*);
static int32_t (*close_handle)(Handle);
static int32_t (*read_int32)(Handle);
static int32_t (*get_int_val)(void);
static int32_t (*write_int32)(Handle, int32_t);

static double g_ticks_per_ns;

static double now_ns(void) {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return (double)t.QuadPart / g_ticks_per_ns;
}

static void fail(const char* what) {
  fprintf(stderr, "win_per_value: %s\n", what);
  exit(1);
}

/* Writes values 0 .. kValues-1 to a new file; returns ns per value. */
static double timed_writes(const char* name) {
  Handle h = open_write(name);
  if (h == NULL) fail("OpenWrite failed");
  const double start = now_ns();
  int32_t wrong = 0;
  for (int32_t i = 0; i < kValues; ++i) wrong |= write_int32(h, i);
  const double elapsed = now_ns() - start;
  if (close_handle(h) != 0 || wrong != 0) fail("a write or the Close after the writes failed");
  return elapsed / kValues;
}

/* Reads the file back, checking each value and the end; returns ns per value. */
static double timed_reads(const char* name) {
  Handle h = open_read(name);
  if (h == NULL) fail("OpenRead failed");
  const double start = now_ns();
  int32_t wrong = 0;
  for (int32_t i = 0; i < kValues; ++i) wrong |= read_int32(h) | (get_int_val() ^ i);
  const double elapsed = now_ns() - start;
  if (wrong != 0) fail("a read failed or gave a wrong value");
  if (read_int32(h) != -2) fail("the file did not end after its last value");
  if (close_handle(h) != 0) fail("Close after the reads failed");
  return elapsed / kValues;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, by_value);
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/* One untimed round first, so the file and the buffers are warm. */
static void measure(const char* host, const char* name, int repetitions) {
  double reads[kMaxRepetitions], writes[kMaxRepetitions];
  timed_writes(name);
  timed_reads(name);
  for (int r = 0; r < repetitions; ++r) {
    writes[r] = timed_writes(name);
    reads[r] = timed_reads(name);
  }
  printf("win64/%s/ReadInt32 %.3f\n", host, median(reads, repetitions));
  printf("win64/%s/WriteInt32 %.3f\n", host, median(writes, repetitions));
  fflush(stdout);
}

static FARPROC resolve(HMODULE library, const char* symbol) {
  FARPROC fn = GetProcAddress(library, symbol);
  if (fn == NULL) fail(symbol);
  return fn;
}

static DWORD WINAPI wait_for_event(LPVOID event) {
  WaitForSingleObject((HANDLE)event, INFINITE);
  return 0;
}

/* Assigns a function found by name to a typed pointer without a cast between
 * function and object pointers. */
#define RESOLVE(slot, symbol)                        \
  do {                                               \
    FARPROC fn = resolve(library, symbol);           \
    memcpy(&(slot), &fn, sizeof(slot));              \
  } while (0)

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: win_per_value FOLDER [REPETITIONS]\n");
    return 2;
  }
  const int repetitions = argc == 3 ? atoi(argv[2]) : 5;
  if (repetitions < 1 || repetitions > kMaxRepetitions) fail("repetitions out of range");
  HMODULE library = LoadLibraryA("ZORVEKA.dll");
  if (library == NULL) fail("cannot load ZORVEKA.dll");
  RESOLVE(open_read, "OpenRead");
  RESOLVE(open_write, "OpenWrite");
  RESOLVE(close_handle, "Close");
  RESOLVE(read_int32, "ReadInt32");
  RESOLVE(get_int_val, "GetIntVal");
  RESOLVE(write_int32, "WriteInt32");
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  g_ticks_per_ns = (double)frequency.QuadPart / 1e9;

  /* The loops run on the last processor, as the Linux benchmark's do. */
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const DWORD last = system.dwNumberOfProcessors - 1;
  SetThreadAffinityMask(GetCurrentThread(), (DWORD_PTR)1 << (last < 63 ? last : 63));

  char name[MAX_PATH];
  snprintf(name, sizeof name, "%s/win_per_value.bin", argv[1]);
  printf("# ZORVEKA.dll: ns per value, median of %d repetitions of %d values\n", repetitions, kValues);
  measure("single", name, repetitions);

  HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
  HANDLE thread = event == NULL ? NULL : CreateThread(NULL, 0, wait_for_event, event, 0, NULL);
  if (thread == NULL) fail("cannot start the idle thread");
  measure("threaded", name, repetitions);
  SetEvent(event);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(event);
  DeleteFileA(name);
  return 0;
}
