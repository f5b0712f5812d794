/* Checks that the machine that runs the 32-bit x86 tests keeps a thread's x87
 * registers across a signal handler that uses them. Debian's qemu-i386 7.2
 * does not: with it, a test that signals threads while they convert floats
 * fails now and then for a reason that is not the library's. The main
 * thread keeps three values on the x87 stack through a long computation,
 * while another thread signals it; the handler fills all eight x87
 * registers, which a kernel (or an emulator) that saves and restores the
 * interrupted state makes harmless. Every block must give the result it
 * gave before the signals began. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>

enum { kSignals = 5000 };

static volatile sig_atomic_t handled;
static volatile sig_atomic_t done;
static pthread_t main_thread;

static void on_signal(int signo) {
  (void)signo;
  __asm__ volatile(
      "fldpi\n\tfldpi\n\tfldpi\n\tfldpi\n\tfldpi\n\tfldpi\n\tfldpi\n\tfldpi\n\t"
      "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
      "fstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)\n\tfstp %%st(0)" ::: "memory");
  handled = handled + 1;
}

static void *signal_main_thread(void *unused) {
  (void)unused;
  const struct timespec pause = {0, 20000};
  while (!done) {
    pthread_kill(main_thread, SIGUSR1);
    nanosleep(&pause, NULL);
  }
  return NULL;
}

/* A thousand steps with three values live on the x87 stack throughout. */
static double block(void) {
  volatile double seed = 1.0;
  double a = seed, b = seed * 2, c = seed * 3;
  for (int i = 0; i < 1000; i++) {
    a = a * 0.5 + b;
    b = b * 0.25 + c;
    c = c * 0.125 + a;
  }
  return a + b + c;
}

int main(void) {
  const double expected = block();
  struct sigaction action = {0};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGUSR1, &action, NULL) != 0) {
    perror("sigaction");
    return 2;
  }
  main_thread = pthread_self();
  pthread_t signaller;
  if (pthread_create(&signaller, NULL, signal_main_thread, NULL) != 0) {
    fprintf(stderr, "pthread_create failed\n");
    return 2;
  }
  long wrong = 0, blocks = 0;
  while (handled < kSignals) {
    volatile double result = block();
    wrong += result != expected;
    blocks++;
  }
  done = 1;
  pthread_join(signaller, NULL);
  printf("%ld of %ld blocks wrong across %d signal handlers\n", wrong, blocks, (int)handled);
  return wrong == 0 ? 0 : 1;
}
