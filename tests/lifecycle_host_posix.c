/* A host that puts the library through the hard moments of a process's life:
 * exit and dlclose while other threads are blocked inside the library,
 * cancellation of such threads, and fork, alone and with threads at work.
 *
 * usage: lifecycle_host SCENARIO FOLDER LIBRARY
 * The library is loaded by name at run time, as script hosts do, so that
 * one scenario can unload it.
 * Exits 0 when everything the scenario checks holds, with a distinct code
 * for each failed check. An alarm ends a run that hangs, so that a test
 * fails instead of waiting for ever. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "zorveka.h"

static const char* folder;
static void* library;

static ZorvekaHandle (*OpenRead_)(const char*);
static ZorvekaHandle (*OpenWrite_)(const char*);
static int32_t (*Close_)(ZorvekaHandle);
static ZorvekaStatus (*ReadInt32_)(ZorvekaHandle);
static ZorvekaStatus (*WriteInt32_)(ZorvekaHandle, int32_t);
static int32_t (*GetIntVal_)(void);

static int load(const char* name) {
  library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return 0;
  *(void**)&OpenRead_ = dlsym(library, "OpenRead");
  *(void**)&OpenWrite_ = dlsym(library, "OpenWrite");
  *(void**)&Close_ = dlsym(library, "Close");
  *(void**)&ReadInt32_ = dlsym(library, "ReadInt32");
  *(void**)&WriteInt32_ = dlsym(library, "WriteInt32");
  *(void**)&GetIntVal_ = dlsym(library, "GetIntVal");
  return OpenRead_ && OpenWrite_ && Close_ && ReadInt32_ && WriteInt32_ && GetIntVal_;
}

static const char* path(const char* name) {
  static char buffers[8][512];
  static int next;
  char* buffer = buffers[next++ % 8];
  snprintf(buffer, sizeof buffers[0], "%s/%s", folder, name);
  return buffer;
}

static void pause_ms(long ms) {
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

/* A FIFO that stays quiet: this process holds both of its ends, so an open
 * does not block and a read waits until this process writes. */
static int quiet_fifo(const char* name) {
  if (mkfifo(path(name), 0600) != 0) return -1;
  return open(path(name), O_RDWR);
}

static int write_values(ZorvekaHandle out, int32_t first, int count) {
  for (int32_t i = 0; i < count; ++i) {
    if (WriteInt32_(out, first + i) != ZORVEKA_OK) return 0;
  }
  return 1;
}

/* 1 if file holds exactly the int32 values first, first + 1, ... (count of them). */
static int holds_values(const char* file, int32_t first, long count) {
  FILE* in = fopen(file, "rb");
  if (in == NULL) return 0;
  long seen = 0;
  unsigned char image[4];
  int ok = 1;
  while (fread(image, 1, 4, in) == 4) {
    const int32_t value = (int32_t)((uint32_t)image[0] | (uint32_t)image[1] << 8 |
                                    (uint32_t)image[2] << 16 | (uint32_t)image[3] << 24);
    if (value != first + seen) ok = 0;
    ++seen;
  }
  if (fgetc(in) != EOF) ok = 0;
  fclose(in);
  return ok && seen == count;
}

static void* read_one(void* handle) {
  return (void*)(intptr_t)ReadInt32_((ZorvekaHandle)handle);
}

static void* write_until_blocked(void* handle) {
  for (int32_t i = 0; i < 1000000; ++i) {
    if (WriteInt32_((ZorvekaHandle)handle, i) != ZORVEKA_OK) break;
  }
  return NULL;
}

/* Streams on both sides of two that threads hold blocked in the OS: one
 * reading a quiet FIFO, one writing into a FIFO nobody drains. */
static int open_blocked_streams(void) {
  ZorvekaHandle before = OpenWrite_(path("before.bin"));
  if (before == NULL || !write_values(before, 1, 3)) return 10;
  if (quiet_fifo("quiet") < 0 || quiet_fifo("full") < 0) return 11;
  ZorvekaHandle quiet = OpenRead_(path("quiet"));
  ZorvekaHandle full = OpenWrite_(path("full"));
  if (quiet == NULL || full == NULL) return 12;
  pthread_t reader, writer;
  if (pthread_create(&reader, NULL, read_one, quiet) != 0 ||
      pthread_create(&writer, NULL, write_until_blocked, full) != 0) {
    return 13;
  }
  ZorvekaHandle after = OpenWrite_(path("after.bin"));
  if (after == NULL || !write_values(after, 4, 3)) return 14;
  pause_ms(100); /* both threads are blocked in the OS by now */
  return 0;
}

/* The process ends (return from main) while two threads are blocked inside
 * the library; the other streams are still written out. */
static int blocked_exit(void) { return open_blocked_streams(); }

/* The same with dlclose: the unload step runs there instead. */
static int blocked_dlclose(void) {
  const int opened = open_blocked_streams();
  if (opened != 0) return opened;
  dlclose(library);
  /* Two threads are still blocked in the library's code, now unmapped: end
   * the process before anything could return into it. */
  _exit(holds_values(path("before.bin"), 1, 3) && holds_values(path("after.bin"), 4, 3) ? 0 : 20);
}

static ZorvekaHandle opened_by_cancelled_thread;

static void* open_then_stop(void* name) {
  opened_by_cancelled_thread = OpenRead_((const char*)name);
  pthread_testcancel();
  return NULL;
}

static void* read_then_stop(void* handle) {
  ReadInt32_((ZorvekaHandle)handle);
  pthread_testcancel();
  return NULL;
}

/* Threads cancelled while blocked in a read and in an open leave every lock
 * free and every entry usable. */
static int cancel(void) {
  int fifo = quiet_fifo("quiet");
  if (fifo < 0) return 30;
  ZorvekaHandle quiet = OpenRead_(path("quiet"));
  if (quiet == NULL) return 31;
  pthread_t reader;
  void* result = NULL;
  if (pthread_create(&reader, NULL, read_then_stop, quiet) != 0) return 32;
  pause_ms(50);
  if (pthread_cancel(reader) != 0) return 33;
  pause_ms(20);
  /* The read goes on until the FIFO gives it something; the thread is
   * cancelled after it has left the library. */
  if (write(fifo, "\1\0\0\0", 4) != 4) return 34;
  if (pthread_join(reader, &result) != 0 || result != PTHREAD_CANCELED) return 35;
  if (Close_(quiet) != 0) return 36;

  /* An open blocked on a FIFO that has no writer yet. */
  if (mkfifo(path("lonely"), 0600) != 0) return 37;
  pthread_t opener;
  if (pthread_create(&opener, NULL, open_then_stop, (void*)path("lonely")) != 0) return 38;
  pause_ms(50);
  if (pthread_cancel(opener) != 0) return 39;
  pause_ms(20);
  const int writer = open(path("lonely"), O_WRONLY);
  if (writer < 0) return 40;
  if (pthread_join(opener, &result) != 0 || result != PTHREAD_CANCELED) return 41;
  if (opened_by_cancelled_thread == NULL || Close_(opened_by_cancelled_thread) != 0) return 42;
  /* Its entry, the lowest free one, is handed out again. */
  ZorvekaHandle again = OpenWrite_(path("again.bin"));
  if (again != opened_by_cancelled_thread || Close_(again) != 0) return 43;
  return 0;
}

/* A forked child can use the library on its own files. */
static int child_uses_the_library(const char* name) {
  ZorvekaHandle out = OpenWrite_(path(name));
  if (out == NULL || !write_values(out, 100, 2000) || Close_(out) != 0) return 0;
  ZorvekaHandle in = OpenRead_(path(name));
  if (in == NULL) return 0;
  for (int32_t i = 0; i < 2000; ++i) {
    if (ReadInt32_(in) != ZORVEKA_OK || GetIntVal_() != 100 + i) return 0;
  }
  return ReadInt32_(in) == ZORVEKA_END_OF_FILE && Close_(in) == 0;
}

/* Waits up to two seconds for a child; kills it if it is still there. */
static int child_ended_well(pid_t child) {
  for (int waited = 0; waited < 2000; waited += 5) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0) return 0;
    pause_ms(5);
  }
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  return 0;
}

/* Pending bytes at the fork are the parent's: the child's exit writes none of them. */
static int fork_then_child_exits(void) {
  ZorvekaHandle out = OpenWrite_(path("values.bin"));
  if (out == NULL || !write_values(out, 1, 3)) return 50;
  const pid_t child = fork();
  if (child < 0) return 51;
  if (child == 0) exit(child_uses_the_library("child.bin") ? 0 : 1);
  if (!child_ended_well(child)) return 52;
  if (!write_values(out, 4, 2) || Close_(out) != 0) return 53;
  return holds_values(path("values.bin"), 1, 5) ? 0 : 54;
}

/* The daemon pattern: the parent exits after forking and the child goes on
 * with the same handle. The orphaned child reports through a pipe, whose end
 * of file tells that it has ended too. */
static int fork_then_parent_exits(void) {
  int report[2];
  if (pipe(report) != 0) return 60;
  const pid_t parent = fork();
  if (parent < 0) return 61;
  if (parent == 0) {
    close(report[0]);
    ZorvekaHandle out = OpenWrite_(path("values.bin"));
    if (out == NULL || !write_values(out, 1, 3)) _exit(62);
    const pid_t me = getpid();
    const pid_t child = fork();
    if (child < 0) _exit(63);
    if (child > 0) exit(0); /* the unload step writes 1, 2, 3 */
    while (getppid() == me) pause_ms(5); /* until the parent has ended */
    const char ok = write_values(out, 4, 2) && Close_(out) == 0 ? 'y' : 'n';
    exit(write(report[1], &ok, 1) == 1 ? 0 : 64);
  }
  close(report[1]);
  int status = 0;
  if (waitpid(parent, &status, 0) != parent || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 65;
  char ok = 'n';
  if (read(report[0], &ok, 1) != 1 || ok != 'y') return 66;
  while (read(report[0], &ok, 1) > 0) {
  }
  return holds_values(path("values.bin"), 1, 5) ? 0 : 67;
}

static atomic_int keep_writing = 1;
static long values_written;

static void* write_in_a_loop(void* handle) {
  int32_t next = 0;
  while (keep_writing) {
    if (WriteInt32_((ZorvekaHandle)handle, next) != ZORVEKA_OK) return (void*)1;
    /* Paced, so that the file stays small in slow (sanitized) builds too. */
    if (++next % 1000 == 0) pause_ms(1);
  }
  values_written = next;
  return NULL;
}

/* Forks from a host whose other threads write in a loop and wait blocked in
 * a read: every child ends, can use the library, sees the blocked stream as
 * failed, and nothing the parent wrote reaches the file twice. */
static int fork_from_threads(void) {
  ZorvekaHandle out = OpenWrite_(path("loop.bin"));
  if (out == NULL || quiet_fifo("quiet") < 0) return 70;
  ZorvekaHandle quiet = OpenRead_(path("quiet"));
  if (quiet == NULL) return 71;
  pthread_t writer, reader;
  if (pthread_create(&writer, NULL, write_in_a_loop, out) != 0 ||
      pthread_create(&reader, NULL, read_one, quiet) != 0) {
    return 72;
  }
  pause_ms(20);
  for (int i = 0; i < 12; ++i) {
    const pid_t child = fork();
    if (child < 0) return 73;
    if (child == 0) {
      char name[32];
      snprintf(name, sizeof name, "child%d.bin", i);
      const int ok = child_uses_the_library(name) && ReadInt32_(quiet) == ZORVEKA_STREAM_ERROR &&
                     Close_(quiet) == 0;
      exit(ok ? 0 : 1);
    }
    if (!child_ended_well(child)) return 74;
  }
  keep_writing = 0;
  void* failed = NULL;
  if (pthread_join(writer, &failed) != 0 || failed != NULL) return 75;
  if (Close_(out) != 0) return 76;
  return holds_values(path("loop.bin"), 0, values_written) ? 0 : 77;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  folder = argv[2];
  if (!load(argv[3])) return 3;
  alarm(10);
  const char* scenario = argv[1];
  if (strcmp(scenario, "blocked-exit") == 0) return blocked_exit();
  if (strcmp(scenario, "blocked-dlclose") == 0) return blocked_dlclose();
  if (strcmp(scenario, "cancel") == 0) return cancel();
  if (strcmp(scenario, "fork-child-exits") == 0) return fork_then_child_exits();
  if (strcmp(scenario, "fork-parent-exits") == 0) return fork_then_parent_exits();
  if (strcmp(scenario, "fork-from-threads") == 0) return fork_from_threads();
  return 2;
}
