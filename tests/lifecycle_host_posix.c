/* A host that puts the library through the hard moments of a process's life:
 * exit and dlclose while other threads are blocked inside the library,
 * cancellation of such threads, and fork, alone and with threads at work
 * (closing streams, among them).
 *
 * usage: lifecycle_host SCENARIO FOLDER LIBRARY
 * The library is loaded by name at run time, as script hosts do, so that
 * one scenario can unload it.
 * Exits 0 when everything the scenario checks holds, with a distinct code
 * for each failed check. An alarm, armed anew in every forked child, ends
 * a run that hangs, with a message, so that a test fails instead of waiting
 * for ever. */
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
#include <sys/mman.h>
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
static ZorvekaStatus (*ReadInt16_)(ZorvekaHandle);
static ZorvekaStatus (*ReadInt32_)(ZorvekaHandle);
static ZorvekaStatus (*WriteInt32_)(ZorvekaHandle, int32_t);
static int32_t (*GetIntVal_)(void);

static const char* library_name;

static int load(const char* name) {
  library_name = name;
  library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) return 0;
  *(void**)&OpenRead_ = dlsym(library, "OpenRead");
  *(void**)&OpenWrite_ = dlsym(library, "OpenWrite");
  *(void**)&Close_ = dlsym(library, "Close");
  *(void**)&ReadInt16_ = dlsym(library, "ReadInt16");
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

static long now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Every process of a run, forked ones included, ends by its own alarm when
 * it hangs, and says so: alarm() does not pass to a forked child, and a hung
 * child would otherwise keep the test's output pipe open until the test
 * runner's own timeout. */
#ifdef ZORVEKA_EMULATED
/* Under an emulator (qemu-i386, qemu-aarch64) every scenario runs several
 * times slower, and on a loaded machine a sound run of a scenario with many
 * threads can pass 10 s; the alarm is there to end a hang, not to time. */
enum { kAlarmSeconds = 30, kChildAlarmSeconds = 15 };
#else
enum { kAlarmSeconds = 10, kChildAlarmSeconds = 5 };
#endif
static const char* scenario;

static void say(const char* text) {
  if (write(2, text, strlen(text)) < 0) {
  }
}

static void ended_by_alarm(int signal_number) {
  (void)signal_number;
  say("lifecycle_host: scenario ");
  say(scenario);
  say(" hung and was ended by its alarm\n");
  _exit(124);
}

static pid_t fork_bounded(void) {
  const pid_t child = fork();
  if (child == 0) alarm(kChildAlarmSeconds);
  return child;
}

/* Memory that a forked child and its parent share. */
static void* shared_memory(size_t size) {
  void* memory = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? NULL : memory;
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

static int32_t int32_at(const unsigned char* image) {
  return (int32_t)((uint32_t)image[0] | (uint32_t)image[1] << 8 | (uint32_t)image[2] << 16 |
                   (uint32_t)image[3] << 24);
}

/* How many int32 values first, first + 1, ... the file holds, with nothing
 * else in it; -1 if it holds anything else, a part of a value at its end
 * included. */
static long values_held(const char* file, int32_t first) {
  FILE* in = fopen(file, "rb");
  if (in == NULL) return -1;
  long seen = 0;
  unsigned char image[4];
  int ok = 1;
  size_t got;
  while ((got = fread(image, 1, 4, in)) == 4) {
    if (int32_at(image) != first + seen) ok = 0;
    ++seen;
  }
  if (got != 0) ok = 0;
  fclose(in);
  return ok ? seen : -1;
}

/* How many descriptors this process has open. */
static int open_descriptors(void) {
  int count = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) ++count;
  }
  return count;
}

/* 1 if file holds exactly the int32 values first, first + 1, ... (count of them). */
static int holds_values(const char* file, int32_t first, long count) {
  return values_held(file, first) == count;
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
static int quiet_end = -1;
static pthread_t reader;

static int open_blocked_streams(void) {
  ZorvekaHandle before = OpenWrite_(path("before.bin"));
  if (before == NULL || !write_values(before, 1, 3)) return 10;
  quiet_end = quiet_fifo("quiet");
  if (quiet_end < 0 || quiet_fifo("full") < 0) return 11;
  ZorvekaHandle quiet = OpenRead_(path("quiet"));
  ZorvekaHandle full = OpenWrite_(path("full"));
  if (quiet == NULL || full == NULL) return 12;
  pthread_t writer;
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

/* The same with dlclose first. A library that has opened a pipe keeps
 * itself loaded, since a thread blocked in it returns into its code later:
 * the reader returns with its value when it arrives, the process lives on,
 * dlopen gets the same library back, which works, and the process's end
 * writes the other streams. */
static int blocked_dlclose(void) {
  const int opened = open_blocked_streams();
  if (opened != 0) return opened;
  const char* name = library_name;
  ZorvekaHandle (*open_write_before)(const char*) = OpenWrite_;
  dlclose(library);
  if (dlopen(name, RTLD_NOW | RTLD_NOLOAD) == NULL) return 20;
  if (write(quiet_end, "\7\0\0\0", 4) != 4) return 21;
  struct timespec bound;
  clock_gettime(CLOCK_REALTIME, &bound);
  bound.tv_sec += 2;
  void* status = NULL;
  if (pthread_timedjoin_np(reader, &status, &bound) != 0) return 22;
  if ((intptr_t)status != ZORVEKA_OK || GetIntVal_() != 7) return 23;
  /* The same functions at the same addresses (looked up afresh, not into
   * the pointers the blocked writer is still using). */
  void* reloaded = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (reloaded == NULL || dlsym(reloaded, "OpenWrite") != *(void**)&open_write_before) return 24;
  ZorvekaHandle again = OpenWrite_(path("again.bin"));
  if (again == NULL || !write_values(again, 8, 2) || Close_(again) != 0) return 25;
  return holds_values(path("again.bin"), 8, 2) ? 0 : 26;
}

/* Cancellation. A thread cancelled while it waits in the OS inside the
 * library is cancelled there, within the bound below of its pthread_cancel,
 * and leaves the stream whole: unlocked, usable by other threads, closable,
 * with no byte lost or doubled. */
enum { kCancelBoundMs = 1000 };

/* Cancels thread and waits for it; 1 if it was cancelled within the bound. */
static int cancelled_in_time(pthread_t thread) {
  const long start = now_ms();
  void* result = NULL;
  if (pthread_cancel(thread) != 0 || pthread_join(thread, &result) != 0) return 0;
  return result == PTHREAD_CANCELED && now_ms() - start < kCancelBoundMs;
}

static atomic_int first_value_read;

static void* read_two_values(void* handle) {
  if (ReadInt32_((ZorvekaHandle)handle) != ZORVEKA_OK || GetIntVal_() != 1) return NULL;
  first_value_read = 1;
  ReadInt32_((ZorvekaHandle)handle); /* waits for the second value's last two bytes */
  return NULL;
}

/* A reader waits in the middle of a value on a quiet FIFO: it is cancelled
 * there, and the two bytes of the value it had taken are read again. */
static int cancel_read(void) {
  const int fifo = quiet_fifo("quiet");
  if (fifo < 0) return 30;
  ZorvekaHandle in = OpenRead_(path("quiet"));
  if (in == NULL || write(fifo, "\1\0\0\0\2\0", 6) != 6) return 31;
  pthread_t reader;
  if (pthread_create(&reader, NULL, read_two_values, in) != 0) return 32;
  while (!first_value_read) pause_ms(1);
  pause_ms(50); /* it waits in the OS for the second value by now */
  if (!cancelled_in_time(reader)) return 33;
  if (write(fifo, "\0\0", 2) != 2) return 34;
  if (ReadInt32_(in) != ZORVEKA_OK || GetIntVal_() != 2) return 35;
  return Close_(in) == 0 ? 0 : 36;
}

static atomic_long accepted;

static void* write_counting(void* handle) {
  for (int32_t i = 0;; ++i) {
    if (WriteInt32_((ZorvekaHandle)handle, i) != ZORVEKA_OK) return NULL;
    accepted = i + 1;
  }
}

struct Drained {
  int fd;
  unsigned char* bytes;
  size_t size;
};

static void* drain(void* into) {
  struct Drained* drained = into;
  size_t capacity = 1 << 16;
  drained->bytes = malloc(capacity);
  for (;;) {
    if (drained->size == capacity) drained->bytes = realloc(drained->bytes, capacity *= 2);
    if (drained->bytes == NULL) return NULL;
    const ssize_t got = read(drained->fd, drained->bytes + drained->size, capacity - drained->size);
    if (got <= 0) return NULL;
    drained->size += (size_t)got;
  }
}

/* A writer waits on a FIFO that nobody drains: it is cancelled there; once
 * the FIFO is drained, Close writes the rest, and the reader gets exactly
 * the values whose writes returned 0, each once. */
static int cancel_write(void) {
  if (mkfifo(path("full"), 0600) != 0) return 40;
  struct Drained drained = {open(path("full"), O_RDONLY | O_NONBLOCK), NULL, 0};
  ZorvekaHandle out = OpenWrite_(path("full"));
  if (drained.fd < 0 || out == NULL || fcntl(drained.fd, F_SETFL, 0) != 0) return 41;
  pthread_t writer, drainer;
  if (pthread_create(&writer, NULL, write_counting, out) != 0) return 42;
  long seen = -1;
  while (seen != accepted) { /* until it has stopped, waiting in the OS */
    seen = accepted;
    pause_ms(50);
  }
  if (!cancelled_in_time(writer)) return 43;
  if (pthread_create(&drainer, NULL, drain, &drained) != 0) return 44;
  if (Close_(out) != 0) return 45;
  if (pthread_join(drainer, NULL) != 0 || drained.bytes == NULL) return 46;
  if (drained.size != (size_t)accepted * 4) return 47;
  for (long i = 0; i < accepted; ++i) {
    if (int32_at(drained.bytes + 4 * i) != i) return 48;
  }
  free(drained.bytes);
  return 0;
}

static ZorvekaHandle opened_by_cancelled_thread;

static void* open_lonely_to_read(void* name) {
  opened_by_cancelled_thread = OpenRead_((const char*)name);
  return NULL;
}

static void* open_lonely_to_write(void* name) {
  opened_by_cancelled_thread = OpenWrite_((const char*)name);
  return NULL;
}

/* An open waits for the other end of a FIFO, for reading and for writing:
 * it is cancelled there, leaves no descriptor open, and its entry, the
 * lowest free one, is handed out again. */
static int cancel_open(void) {
  ZorvekaHandle lowest = OpenWrite_(path("lowest.bin"));
  if (lowest == NULL || Close_(lowest) != 0) return 50;
  if (mkfifo(path("lonely"), 0600) != 0) return 51;
  void* (*const openers[])(void*) = {open_lonely_to_read, open_lonely_to_write};
  for (int i = 0; i < 2; ++i) {
    const int descriptors = open_descriptors();
    pthread_t opener;
    if (pthread_create(&opener, NULL, openers[i], (void*)path("lonely")) != 0) return 52;
    pause_ms(50);
    if (!cancelled_in_time(opener)) return 53;
    if (opened_by_cancelled_thread != NULL) return 54;
    if (open_descriptors() != descriptors) return 56;
    ZorvekaHandle again = OpenWrite_(path("again.bin"));
    if (again != lowest || Close_(again) != 0) return 55;
  }
  return 0;
}

/* Cancellations that land anywhere in opens and closes, of every kind of
 * file the library opens without waiting: none leaves a descriptor or an
 * entry behind. Each thread opens and closes in a loop whose only
 * cancellation point of its own comes after the Close. */
enum { kOpenCancellations = 60, kUsableEntries = 509 };

struct OpenLoop {
  const char* name;
  int write;
};

static void* open_and_close(void* what) {
  const struct OpenLoop* loop = what;
  for (;;) {
    ZorvekaHandle handle = loop->write ? OpenWrite_(loop->name) : OpenRead_(loop->name);
    if (handle == NULL || Close_(handle) != 0) return (void*)1;
    pthread_testcancel();
  }
}

/* Opens every free entry and closes them again; how many opened, or -1 if
 * a Close failed. */
static int entries_that_open(void) {
  static ZorvekaHandle opened[kUsableEntries + 1];
  int count = 0;
  while (count <= kUsableEntries && (opened[count] = OpenWrite_("/dev/null")) != NULL) ++count;
  for (int i = 0; i < count; ++i) {
    if (Close_(opened[i]) != 0) return -1;
  }
  return count;
}

static int cancel_opens(void) {
  ZorvekaHandle file = OpenWrite_(path("file.bin"));
  if (file == NULL || Close_(file) != 0) return 110;
  const int held_fifo = quiet_fifo("fifo"); /* both ends held: its opens do not wait */
  if (held_fifo < 0) return 111;
  const struct OpenLoop loops[] = {
      {path("file.bin"), 0}, {path("file.bin"), 1}, {"/dev/null", 0},
      {"/dev/null", 1},      {path("fifo"), 0},     {path("fifo"), 1},
  };
  const int descriptors = open_descriptors();
  for (size_t kind = 0; kind < sizeof loops / sizeof loops[0]; ++kind) {
    for (int i = 0; i < kOpenCancellations; ++i) {
      pthread_t thread;
      if (pthread_create(&thread, NULL, open_and_close, (void*)&loops[kind]) != 0) return 112;
      struct timespec wait = {0, (long)(i % 20) * 25000L};
      nanosleep(&wait, NULL);
      void* result = NULL;
      if (pthread_cancel(thread) != 0 || pthread_join(thread, &result) != 0) return 113;
      if (result != PTHREAD_CANCELED) return 114;
    }
    const int now_open = open_descriptors();
    if (now_open != descriptors) {
      fprintf(stderr, "%s, %s: %d descriptors left open by cancelled opens\n", loops[kind].name,
              loops[kind].write ? "OpenWrite" : "OpenRead", now_open - descriptors);
      return 115;
    }
    if (entries_that_open() != kUsableEntries) return 116;
  }
  close(held_fifo);
  return 0;
}

static atomic_int fifo_opened;

static void* open_fifo_to_read(void* name) {
  ZorvekaHandle in = OpenRead_((const char*)name);
  fifo_opened = 1;
  return in;
}

static void* open_fifo_to_write(void* name) {
  ZorvekaHandle out = OpenWrite_((const char*)name);
  fifo_opened = 1;
  return out;
}

/* An open of a FIFO waits for its other end, as the OS's own open does,
 * and returns once it has come, even before any byte. */
static int fifo_opens_wait(void) {
  if (mkfifo(path("fifo"), 0600) != 0) return 120;
  void* (*const openers[])(void*) = {open_fifo_to_read, open_fifo_to_write};
  const int other_end[] = {O_WRONLY, O_RDONLY};
  for (int i = 0; i < 2; ++i) {
    fifo_opened = 0;
    pthread_t opener;
    if (pthread_create(&opener, NULL, openers[i], (void*)path("fifo")) != 0) return 121;
    pause_ms(100);
    if (fifo_opened) return 122; /* it did not wait */
    const int end = open(path("fifo"), other_end[i]);
    if (end < 0) return 123;
    struct timespec bound;
    clock_gettime(CLOCK_REALTIME, &bound);
    bound.tv_sec += 2;
    void* handle = NULL;
    if (pthread_timedjoin_np(opener, &handle, &bound) != 0) return 124;
    if (handle == NULL) return 125;
    if (i == 0) {
      /* The reader's transfers wait as usual: the open's O_NONBLOCK is gone. */
      if (write(end, "\5\0", 2) != 2) return 126;
      close(end);
      if (ReadInt16_ == NULL || ReadInt16_((ZorvekaHandle)handle) != ZORVEKA_OK || GetIntVal_() != 5) {
        return 127;
      }
    } else {
      close(end);
    }
    Close_((ZorvekaHandle)handle);
  }
  return 0;
}

/* Everywhere else cancellation is held off: threads cancelled while they
 * write or read a regular file in a loop, with no cancellation point of
 * their own in it, go on to the loop's end and are cancelled after it, at
 * pthread_testcancel; every value goes through, and the handles close. */
enum { kHeldOffValues = 1000000 };

static atomic_long values_done;

static void* write_then_stop(void* handle) {
  for (int32_t i = 0; i < kHeldOffValues; ++i) {
    if (WriteInt32_((ZorvekaHandle)handle, i) != ZORVEKA_OK) return NULL;
    ++values_done;
  }
  pthread_testcancel();
  return NULL;
}

static void* read_then_stop(void* handle) {
  for (int32_t i = 0; i < kHeldOffValues; ++i) {
    if (ReadInt32_((ZorvekaHandle)handle) != ZORVEKA_OK || GetIntVal_() != i) return NULL;
    ++values_done;
  }
  pthread_testcancel();
  return NULL;
}

/* Starts work on handle, cancels it as soon as it has begun; 1 if it was
 * cancelled only after all its values. */
static int cancelled_after_the_loop(void* (*work)(void*), ZorvekaHandle handle) {
  values_done = 0;
  pthread_t thread;
  if (pthread_create(&thread, NULL, work, handle) != 0) return 0;
  while (values_done == 0) {
  }
  void* result = NULL;
  if (pthread_cancel(thread) != 0 || pthread_join(thread, &result) != 0) return 0;
  return result == PTHREAD_CANCELED && values_done == kHeldOffValues;
}

static int cancel_held_off(void) {
  ZorvekaHandle out = OpenWrite_(path("values.bin"));
  if (out == NULL || !cancelled_after_the_loop(write_then_stop, out)) return 60;
  if (Close_(out) != 0 || !holds_values(path("values.bin"), 0, kHeldOffValues)) return 61;
  ZorvekaHandle in = OpenRead_(path("values.bin"));
  if (in == NULL || !cancelled_after_the_loop(read_then_stop, in)) return 62;
  return ReadInt32_(in) == ZORVEKA_END_OF_FILE && Close_(in) == 0 ? 0 : 63;
}

/* Unload with many streams whose threads wait in the OS: its patience for
 * them is shared, so it ends within the bound, and it still writes every
 * other stream. */
enum { kBlockedPairs = 10, kUnloadBoundMs = 1000 };

static int open_many_blocked_streams(void) {
  for (int i = 0; i <= kBlockedPairs; ++i) {
    char name[32];
    snprintf(name, sizeof name, "free%d.bin", i);
    ZorvekaHandle free_stream = OpenWrite_(path(name));
    if (free_stream == NULL || !write_values(free_stream, 100 * i, 3)) return 80;
    if (i == kBlockedPairs) break;
    char quiet[32], full[32];
    snprintf(quiet, sizeof quiet, "quiet%d", i);
    snprintf(full, sizeof full, "full%d", i);
    if (quiet_fifo(quiet) < 0 || quiet_fifo(full) < 0) return 81;
    ZorvekaHandle reading = OpenRead_(path(quiet));
    ZorvekaHandle writing = OpenWrite_(path(full));
    pthread_t reader, writer;
    if (reading == NULL || writing == NULL || pthread_create(&reader, NULL, read_one, reading) != 0 ||
        pthread_create(&writer, NULL, write_until_blocked, writing) != 0) {
      return 82;
    }
  }
  pause_ms(100); /* every thread waits in the OS by now */
  return 0;
}

static int every_free_stream_written(void) {
  for (int i = 0; i <= kBlockedPairs; ++i) {
    char name[32];
    snprintf(name, sizeof name, "free%d.bin", i);
    if (!holds_values(path(name), 100 * i, 3)) return 0;
  }
  return 1;
}

/* The process ends with many threads blocked inside the library, after
 * dlclose (which leaves the library loaded then) or without. */
static int many_blocked_end(int dlclose_first) {
  long* exit_started = shared_memory(sizeof *exit_started);
  if (exit_started == NULL) return 83;
  const pid_t child = fork_bounded();
  if (child < 0) return 84;
  if (child == 0) {
    const int opened = open_many_blocked_streams();
    if (opened != 0) _exit(opened);
    *exit_started = now_ms();
    if (dlclose_first) dlclose(library);
    exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 85;
  if (now_ms() - *exit_started >= kUnloadBoundMs) return 86;
  return every_free_stream_written() ? 0 : 87;
}

static int many_blocked_exit(void) { return many_blocked_end(0); }

static int many_blocked_dlclose(void) { return many_blocked_end(1); }

/* The process exits while threads write in loops, one file each: the
 * unload step waits for every transfer under way, writes to a regular file
 * included, and writes the streams out, so that each file holds every value
 * whose write returned 0 and perhaps the one under way, as a whole prefix,
 * and never ends in the middle of a value. Half the runs with each writer
 * as its stream's biased owner, half with the streams shared (another
 * thread wrote first), since the unload step meets a different holder in
 * each. */
enum { kExitRuns = 10, kExitWriters = 16 };

struct WriteCounts {
  atomic_long attempted; /* values handed to WriteInt32 */
  atomic_long accepted;  /* values for which it returned 0 */
};

struct Writer {
  ZorvekaHandle out;
  struct WriteCounts* counts;
};

static pthread_barrier_t writers_ready;

static void* write_and_count(void* writer) {
  const struct Writer* self = writer;
  pthread_barrier_wait(&writers_ready); /* all at once, so that the files stay small */
  for (int32_t i = (int32_t)self->counts->accepted;; ++i) {
    self->counts->attempted = i + 1;
    if (WriteInt32_(self->out, i) != ZORVEKA_OK) return NULL;
    self->counts->accepted = i + 1;
  }
}

static const char* loop_file(int writer) {
  char name[32];
  snprintf(name, sizeof name, "loop%d.bin", writer);
  return path(name);
}

static int exit_while_writing(void) {
  struct WriteCounts* counts = shared_memory(kExitWriters * sizeof *counts);
  if (counts == NULL) return 90;
  for (int run = 0; run < kExitRuns; ++run) {
    for (int w = 0; w < kExitWriters; ++w) counts[w].attempted = counts[w].accepted = 0;
    const pid_t child = fork_bounded();
    if (child < 0) return 91;
    if (child == 0) {
      static struct Writer writers[kExitWriters];
      for (int w = 0; w < kExitWriters; ++w) {
        writers[w].out = OpenWrite_(loop_file(w));
        writers[w].counts = &counts[w];
        if (writers[w].out == NULL) _exit(92);
        if (run % 2 == 1) {
          if (WriteInt32_(writers[w].out, 0) != ZORVEKA_OK) _exit(93);
          counts[w].attempted = counts[w].accepted = 1;
        }
      }
      if (pthread_barrier_init(&writers_ready, NULL, kExitWriters + 1) != 0) _exit(94);
      for (int w = 0; w < kExitWriters; ++w) {
        pthread_t writer;
        if (pthread_create(&writer, NULL, write_and_count, &writers[w]) != 0 ||
            pthread_detach(writer) != 0) {
          _exit(94);
        }
      }
      pthread_barrier_wait(&writers_ready);
      /* Until the writers are past a flush on average: on a loaded machine
       * some may not have run yet, which the check allows. */
      for (long total = 0; total < kExitWriters * 2000L; pause_ms(1)) {
        total = 0;
        for (int w = 0; w < kExitWriters; ++w) total += counts[w].accepted;
      }
      pause_ms(run % 4);
      exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return 95;
    }
    for (int w = 0; w < kExitWriters; ++w) {
      const long held = values_held(loop_file(w), 0);
      if (held < counts[w].accepted || held > counts[w].attempted) {
        fprintf(stderr, "run %d, writer %d: the file holds %ld values (-1: not whole values), %ld were "
                "accepted, %ld attempted\n", run, w, held, (long)counts[w].accepted,
                (long)counts[w].attempted);
        return 96;
      }
    }
  }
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
    if (done < 0) return 0;
    if (done == child) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 1;
      fprintf(stderr, "a forked child ended with status %d, signal %d\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      return 0;
    }
    pause_ms(5);
  }
  fprintf(stderr, "a forked child still ran after 2 s: killed\n");
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  return 0;
}

/* Pending bytes at the fork are the parent's: the child's exit writes none of them. */
static int fork_then_child_exits(void) {
  ZorvekaHandle out = OpenWrite_(path("values.bin"));
  if (out == NULL || !write_values(out, 1, 3)) return 50;
  const pid_t child = fork_bounded();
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
  const pid_t parent = fork_bounded();
  if (parent < 0) return 61;
  if (parent == 0) {
    close(report[0]);
    ZorvekaHandle out = OpenWrite_(path("values.bin"));
    if (out == NULL || !write_values(out, 1, 3)) _exit(62);
    const pid_t me = getpid();
    const pid_t child = fork_bounded();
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
    const pid_t child = fork_bounded();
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

/* Forks while another thread opens, writes and closes a stream in a loop,
 * so that some forks find it inside Close: every lock, that of a record
 * Close has just freed included, is free in the child, which can open all
 * 509 entries (508 when the looping thread's stream was open at the fork),
 * and in the parent, where the loop goes on. */
enum { kForksDuringClose = 30 };

static atomic_int keep_closing = 1;
static atomic_long rounds_closed;

static void* open_write_close(void* unused) {
  (void)unused;
  while (keep_closing) {
    ZorvekaHandle out = OpenWrite_(path("closing.bin"));
    if (out == NULL || !write_values(out, 0, 2000) || Close_(out) != 0) return (void*)1;
    ++rounds_closed;
  }
  return NULL;
}

static int child_opens_every_entry(void) {
  const int count = entries_that_open();
  return count == kUsableEntries || count == kUsableEntries - 1;
}

static int fork_during_close(void) {
  pthread_t closer;
  if (pthread_create(&closer, NULL, open_write_close, NULL) != 0) return 100;
  /* Not before its first open has registered the library's fork handlers:
   * ThreadSanitizer's pthread_once, unlike glibc's, stays "running" for ever
   * in a child forked in the middle of it. */
  while (rounds_closed == 0) pause_ms(1);
  for (int i = 0; i < kForksDuringClose; ++i) {
    const pid_t child = fork_bounded();
    if (child < 0) return 101;
    if (child == 0) _exit(child_opens_every_entry() ? 0 : 1); /* no leak check, no unload */
    if (!child_ended_well(child)) return 102;
  }
  keep_closing = 0;
  void* failed = NULL;
  if (pthread_join(closer, &failed) != 0 || failed != NULL) return 103;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  scenario = argv[1];
  folder = argv[2];
  if (!load(argv[3])) return 3;
  signal(SIGALRM, ended_by_alarm);
  /* Sixteen writers per run are slow to start in sanitized builds. */
  alarm(strcmp(scenario, "exit-while-writing") == 0 ? 6 * kAlarmSeconds : kAlarmSeconds);
  static const struct {
    const char* name;
    int (*run)(void);
  } scenarios[] = {
      {"blocked-exit", blocked_exit},
      {"blocked-dlclose", blocked_dlclose},
      {"many-blocked-exit", many_blocked_exit},
      {"many-blocked-dlclose", many_blocked_dlclose},
      {"exit-while-writing", exit_while_writing},
      {"cancel-read", cancel_read},
      {"cancel-write", cancel_write},
      {"cancel-open", cancel_open},
      {"cancel-opens", cancel_opens},
      {"fifo-opens-wait", fifo_opens_wait},
      {"cancel-held-off", cancel_held_off},
      {"fork-child-exits", fork_then_child_exits},
      {"fork-parent-exits", fork_then_parent_exits},
      {"fork-from-threads", fork_from_threads},
      {"fork-during-close", fork_during_close},
  };
  for (size_t i = 0; i < sizeof scenarios / sizeof scenarios[0]; ++i) {
    if (strcmp(scenario, scenarios[i].name) == 0) return scenarios[i].run();
  }
  return 2;
}
