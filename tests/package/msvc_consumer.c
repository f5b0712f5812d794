/* A Windows program for Microsoft's ABI (clang -target *-windows-msvc,
 * linked with lld-link against ZORVEKA.lib) that uses no C runtime: it
 * starts at consumer_start, writes two values, reads them back, prints the
 * same line as tests/install/consumer/consumer.c when they are right, and
 * ends through ExitProcess with the number of the first step that failed,
 * which it prints on stderr (so a run that prints nothing never reached it). */
#include <zorveka.h>

#define WINAPI __stdcall
__declspec(dllimport) void WINAPI ExitProcess(unsigned int code);
__declspec(dllimport) void* WINAPI GetStdHandle(unsigned long which);
__declspec(dllimport) int WINAPI WriteFile(void* file, const void* bytes, unsigned long count,
                                           unsigned long* written, void* overlapped);
#define STD_OUTPUT_HANDLE ((unsigned long)-11)
#define STD_ERROR_HANDLE ((unsigned long)-12)

/* The compiler references this symbol from code that uses floating point;
 * the C runtime would define it. */
int _fltused;

static unsigned int round_trip(void) {
  ZorvekaHandle out = OpenWrite("msvc_consumer.bin");
  if (out == 0) return 1;
  if (WriteInt32(out, 42) != ZORVEKA_OK || WriteFloatAsDouble(out, 2.5f) != ZORVEKA_OK) return 2;
  if (Close(out) != 0) return 3;
  ZorvekaHandle in = OpenRead("msvc_consumer.bin");
  if (in == 0) return 4;
  if (ReadInt32(in) != ZORVEKA_OK || GetIntVal() != 42) return 5;
  if (ReadDoubleAsFloat(in) != ZORVEKA_OK || GetFloatVal() != 2.5f) return 6;
  if (ReadByte(in) != ZORVEKA_END_OF_FILE) return 7;
  if (Close(in) != 0) return 8;
  return 0;
}

void consumer_start(void) {
  static const char line[] = "consumer read 42 and 2.5\n";
  /* Static: a local array would be filled by a call to memcpy, which no C
     runtime here supplies. */
  static char failed[] = "consumer: step 0 failed\n";
  unsigned int failed_step = round_trip();
  unsigned long written = 0;
  if (failed_step == 0) {
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &written, 0);
  } else {
    failed[15] = (char)('0' + failed_step);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), failed, sizeof failed - 1, &written, 0);
  }
  ExitProcess(failed_step);
}
