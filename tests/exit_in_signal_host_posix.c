/* A host whose signal handler calls exit() while the main thread is inside
 * the allocator, with the allocator's lock held, on the library's first
 * transfer on a stream: the handler interrupted the library's own
 * allocation of that stream's buffer. Calling exit there is the host's
 * error, but the library's unload step must still end within its bound:
 * it may not wait for the allocator (it frees nothing), and it gives up on
 * the stream the interrupted thread holds.
 *
 * The host brings its own allocator: glibc's, behind a lock of its own that
 * is not recursive, so that an unload step that frees would hang for ever.
 *
 * usage: exit_in_signal_host FOLDER
 * Exits 0 when a child doing the above ended within the bound, having
 * written the other stream's values. */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "zorveka.h"

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* memory, size_t size);
extern void __libc_free(void* memory);

static pthread_mutex_t allocator = PTHREAD_MUTEX_INITIALIZER;
static volatile sig_atomic_t interrupt_next_buffer;

enum { kBufferSize = 4096 };

void* malloc(size_t size) {
  pthread_mutex_lock(&allocator);
  if (interrupt_next_buffer && size == kBufferSize) {
    interrupt_next_buffer = 0;
    raise(SIGUSR1); /* its handler does not return */
  }
  void* memory = __libc_malloc(size);
  pthread_mutex_unlock(&allocator);
  return memory;
}

void* calloc(size_t count, size_t size) {
  pthread_mutex_lock(&allocator);
  void* memory = __libc_calloc(count, size);
  pthread_mutex_unlock(&allocator);
  return memory;
}

void* realloc(void* memory, size_t size) {
  pthread_mutex_lock(&allocator);
  void* moved = __libc_realloc(memory, size);
  pthread_mutex_unlock(&allocator);
  return moved;
}

void free(void* memory) {
  pthread_mutex_lock(&allocator);
  __libc_free(memory);
  pthread_mutex_unlock(&allocator);
}

static void exit_now(int signal_number) {
  (void)signal_number;
  exit(0);
}

static long now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* The unload step's overall bound (2 s), and room for a loaded machine. */
enum { kBoundMs = 3500 };

static int child(const char* folder) {
  char other_name[512], interrupted_name[512];
  snprintf(other_name, sizeof other_name, "%s/other.bin", folder);
  snprintf(interrupted_name, sizeof interrupted_name, "%s/interrupted.bin", folder);
  ZorvekaHandle other = OpenWrite(other_name);
  if (other == NULL) return 10;
  for (int32_t i = 0; i < 3; ++i) {
    if (WriteInt32(other, i) != ZORVEKA_OK) return 11;
  }
  ZorvekaHandle interrupted = OpenWrite(interrupted_name);
  if (interrupted == NULL) return 12;
  signal(SIGUSR1, exit_now);
  interrupt_next_buffer = 1;
  WriteInt32(interrupted, 7); /* allocates its buffer: exit happens in there */
  return 13;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const long start = now_ms();
  const pid_t pid = fork();
  if (pid < 0) return 3;
  if (pid == 0) _exit(child(argv[1]));
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return 4;
    if (now_ms() - start > kBoundMs) {
      fprintf(stderr, "exit_in_signal_host: the exit did not end within %d ms\n", kBoundMs);
      kill(pid, SIGKILL);
      waitpid(pid, NULL, 0);
      return 5;
    }
    struct timespec pause = {0, 5000000L};
    nanosleep(&pause, NULL);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 6;
  char other_name[512];
  snprintf(other_name, sizeof other_name, "%s/other.bin", argv[1]);
  FILE* in = fopen(other_name, "rb");
  if (in == NULL) return 7;
  unsigned char bytes[16];
  const size_t got = fread(bytes, 1, sizeof bytes, in);
  fclose(in);
  static const unsigned char expected[12] = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  return got == sizeof expected && memcmp(bytes, expected, got) == 0 ? 0 : 8;
}
