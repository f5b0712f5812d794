/* Calls that may wait for ever (a FIFO with no writer, a quiet socket, a
 * full pipe) and still give way to Ctrl-C.
 *
 * The library retries an OS call that a signal interrupts, so a thread
 * blocked inside it never comes back to run Python's signal handlers. But
 * the library's waits are thread cancellation points that undo the transfer
 * under way (no byte lost or doubled, a value written whole or not at all)
 * and leave the handle usable. So the call runs on a thread of its own that
 * never touches Python, and the caller waits for it on a semaphore, which a
 * signal does interrupt. Then the call is cancelled first (a call that
 * finished meanwhile keeps its result, and the signal stays pending for the
 * interpreter to handle right after), the handlers run, and the call starts
 * again where it left off unless a handler raised.
 *
 * A thread per call costs some tens of microseconds; only files that may
 * wait pay it, and the bulk calls run many values per thread.
 * Windows has no cancellation point in a wait: there the call runs on the
 * caller's thread without the GIL, and Ctrl-C waits for it to return. */
#include "core.h"

#ifndef _WIN32
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#endif

int zk_traverse_visits_type = 0;

void zk_attach_to_exception(const char* name, PyObject* value) {
  PyObject *type, *exception, *traceback;
  PyErr_Fetch(&type, &exception, &traceback);
  PyErr_NormalizeException(&type, &exception, &traceback);
  if (exception != NULL && PyObject_SetAttrString(exception, name, value) < 0)
    PyErr_Clear();  // an exception that takes no attributes keeps its own story
  PyErr_Restore(type, exception, traceback);
}

#ifdef _WIN32

int zk_run_blocking(ZkFile* file, int holds_slot_lock, void (*run)(void*), void* context) {
  (void)file;
  (void)holds_slot_lock;
  Py_BEGIN_ALLOW_THREADS
  run(context);
  Py_END_ALLOW_THREADS
  return 0;
}

#else

typedef struct {
  void (*run)(void*);
  void* context;
  sem_t finished;
  int done;
} Job;

static void* job_main(void* argument) {
  Job* job = argument;
  job->run(job->context);  // cancellable only in the library's waits
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, NULL);
  __atomic_store_n(&job->done, 1, __ATOMIC_RELEASE);
  sem_post(&job->finished);
  return NULL;
}

/* Runs the job once on a thread of its own; 1 when it finished, 0 when a
 * signal interrupted the wait and the job was cancelled before it ended. */
static int run_once(Job* job) {
  job->done = 0;
  if (sem_init(&job->finished, 0, 0) != 0) {
    job->run(job->context);
    return 1;
  }
  /* The thread takes no signal: each must reach a thread that can run
   * Python's handlers, the caller above all. */
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  pthread_t thread;
  int created = pthread_create(&thread, NULL, job_main, job);
  pthread_sigmask(SIG_SETMASK, &previous, NULL);
  if (created != 0) {  // no thread to be had: the call waits on this one
    sem_destroy(&job->finished);
    job->run(job->context);
    return 1;
  }
  int interrupted = 0;
  while (sem_wait(&job->finished) != 0) {
    if (errno == EINTR) {
      interrupted = 1;
      break;
    }
  }
  if (interrupted) pthread_cancel(thread);
  pthread_join(thread, NULL);
  sem_destroy(&job->finished);
  return __atomic_load_n(&job->done, __ATOMIC_ACQUIRE);
}

int zk_run_blocking(ZkFile* file, int holds_slot_lock, void (*run)(void*), void* context) {
  Job job = {run, context};
  for (;;) {
    int finished;
    Py_BEGIN_ALLOW_THREADS
    finished = run_once(&job);
    Py_END_ALLOW_THREADS
    if (finished) return 0;
    /* Cancelled in a wait, nothing moved: let the handlers run as if the
     * call had not begun (one may read a File, or close this one). */
    if (holds_slot_lock) zk_slot_lock_release();
    if (file != NULL) file->busy--;
    int raised = PyErr_CheckSignals();
    if (file != NULL) file->busy++;
    if (raised < 0) return -1;
    if (holds_slot_lock && zk_slot_lock_acquire() < 0) return -1;
    if (file != NULL && file->handle == NULL) {
      if (holds_slot_lock) zk_slot_lock_release();
      PyErr_SetString(PyExc_ValueError, "I/O operation on closed file");
      return -1;
    }
  }
}

#endif
