/* Ends the process while threads write in loops, one file each: Windows
 * stops them wherever they are (in an OS write, between a write and the
 * copy of a value's tail, in a copy) before it detaches the DLL, whose
 * process-end step must leave every file holding each value accepted
 * before, perhaps the one under way, and no part of a value at its end.
 *
 * usage: exit_while_writing_host FOLDER
 * Runs kRuns children (itself, with a third argument), each of which writes
 * until every writer is past a few flushes and then returns from main. The
 * counts of attempted and accepted values live in memory the children
 * share with this process. Exits 0 when every file checks out. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "zorveka.h"

enum { kRuns = 6, kWriters = 16, kPastFlushes = 3000 };

struct Counts {
  volatile LONG attempted; /* values handed to WriteInt32 */
  volatile LONG accepted;  /* values for which it returned 0 */
};

struct Writer {
  ZorvekaHandle out;
  struct Counts* counts;
};

static volatile LONG writers_go;

static DWORD WINAPI write_and_count(LPVOID argument) {
  const struct Writer* self = argument;
  while (!writers_go) SwitchToThread(); /* all at once, so that the files stay small */
  for (int32_t i = 0;; ++i) {
    self->counts->attempted = i + 1;
    if (WriteInt32(self->out, i) != ZORVEKA_OK) return 1;
    self->counts->accepted = i + 1;
  }
}

static void file_name(char* name, size_t size, const char* folder, int writer) {
  snprintf(name, size, "%s\\loop%d.bin", folder, writer);
}

static int child(const char* folder, struct Counts* counts) {
  static struct Writer writers[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    char name[512];
    file_name(name, sizeof name, folder, w);
    writers[w].out = OpenWrite(name);
    writers[w].counts = &counts[w];
    if (writers[w].out == NULL) return 20;
    if (CreateThread(NULL, 0, write_and_count, &writers[w], 0, NULL) == NULL) return 21;
  }
  writers_go = 1;
  for (int w = 0; w < kWriters; ++w) {
    while (counts[w].accepted < kPastFlushes) SwitchToThread();
  }
  return 0; /* ExitProcess, with every writer still writing */
}

/* How many int32 values 0, 1, ... the file holds, with nothing else in it;
 * -1 if it holds anything else, a part of a value at its end included. */
static long values_held(const char* name) {
  FILE* in = fopen(name, "rb");
  if (in == NULL) return -1;
  long seen = 0;
  int ok = 1;
  unsigned char image[4];
  size_t got;
  while ((got = fread(image, 1, 4, in)) == 4) {
    const uint32_t value = (uint32_t)image[0] | (uint32_t)image[1] << 8 | (uint32_t)image[2] << 16 |
                           (uint32_t)image[3] << 24;
    if (value != (uint32_t)seen) ok = 0;
    ++seen;
  }
  if (got != 0) ok = 0;
  fclose(in);
  return ok ? seen : -1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* folder = argv[1];
  char mapping_name[64];
  snprintf(mapping_name, sizeof mapping_name, "Local\\zorveka-exit-while-writing-%lu",
           argc == 3 ? strtoul(argv[2], NULL, 10) : (unsigned long)GetCurrentProcessId());
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                      kWriters * sizeof(struct Counts), mapping_name);
  if (mapping == NULL) return 3;
  struct Counts* counts = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  if (counts == NULL) return 4;
  if (argc == 3) return child(folder, counts);

  for (int run = 0; run < kRuns; ++run) {
    ZeroMemory(counts, kWriters * sizeof(struct Counts));
    char command[1024];
    snprintf(command, sizeof command, "\"%s\" \"%s\" %lu", argv[0], folder, (unsigned long)GetCurrentProcessId());
    STARTUPINFOA startup = {sizeof startup};
    PROCESS_INFORMATION process;
    /* Under wine on a loaded machine, a start now and then fails before the
       child has run: such a start is tried once more. */
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process) &&
        !CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
      fprintf(stderr, "run %d: the child could not be started (error %lu)\n", run, (unsigned long)GetLastError());
      return 5;
    }
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 1);
      fprintf(stderr, "run %d: the child did not end\n", run);
      return 6;
    }
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (code != 0) {
      fprintf(stderr, "run %d: the child failed with %lu\n", run, (unsigned long)code);
      return 7;
    }
    for (int w = 0; w < kWriters; ++w) {
      char name[512];
      file_name(name, sizeof name, folder, w);
      const long held = values_held(name);
      if (held < counts[w].accepted || held > counts[w].attempted) {
        fprintf(stderr,
                "run %d, writer %d: the file holds %ld values (-1: not whole values), %ld were accepted, "
                "%ld attempted\n",
                run, w, held, (long)counts[w].accepted, (long)counts[w].attempted);
        return 8;
      }
    }
  }
  return 0;
}
