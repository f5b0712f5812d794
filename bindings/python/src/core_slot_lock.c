/* zorveka.slot_lock when the compiled core is built: a lock with the
 * interface of threading.Lock that the core's C code takes without a
 * Python call.
 *
 * Its state is read and written only by threads holding the GIL (the
 * interpreters that import the core share one), so taking a free lock is a
 * test and a store. Waiters queue in arrival order and sleep on a semaphore
 * of their own without the GIL; release hands the lock to the first waiter
 * instead of freeing it, so a thread that releases and takes it again in a
 * loop (raw reads under the lock) queues behind the waiter rather than
 * overtaking it for ever. A waiter interrupted by a signal leaves the queue
 * while the handlers run (a handler may read a File itself: it must not wait
 * behind its own thread) and rejoins at its place at the head. There is one
 * per process, like the value slots; every interpreter's object shares it
 * (the module loads only in interpreters that share the main GIL).
 *
 * A thread that holds the lock and asks for it again with no timeout would
 * wait for itself for ever: a finaliser that reads a File, run by the garbage
 * collector inside a ctypes-layer read that holds the lock, does just that.
 * It gets RuntimeError instead (threading.Lock would hang). */
#include "core.h"

#include <time.h>
#ifdef _WIN32
#include <windows.h>
#endif

#ifdef Py_GIL_DISABLED
#error "the slot lock relies on the GIL; a free-threaded Python needs atomic state here"
#endif

typedef struct Waiter {
  struct Waiter* next;
  PyThread_type_lock wake;  /* released once, by the release that hands over */
  unsigned long thread;
  int granted;
} Waiter;

static struct {
  int locked;
  unsigned long owner; /* the holder's thread, for the child after fork */
  Waiter* head;
  Waiter* tail;
} lock;

static void push_back(Waiter* waiter) {
  waiter->next = NULL;
  if (lock.tail) lock.tail->next = waiter;
  else lock.head = waiter;
  lock.tail = waiter;
}

static void push_front(Waiter* waiter) {
  waiter->next = lock.head;
  lock.head = waiter;
  if (lock.tail == NULL) lock.tail = waiter;
}

static void unlink_waiter(Waiter* waiter) {
  Waiter** link = &lock.head;
  Waiter* previous = NULL;
  while (*link != NULL && *link != waiter) {
    previous = *link;
    link = &(*link)->next;
  }
  if (*link == NULL) return;
  *link = waiter->next;
  if (lock.tail == waiter) lock.tail = previous;
}

static int64_t now_microseconds(void) {
#ifdef _WIN32
  return (int64_t)GetTickCount64() * 1000;
#else
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000 + now.tv_nsec / 1000;
#endif
}

static int take_if_free(void) {
  if (lock.locked || lock.head != NULL) return 0;
  lock.locked = 1;
  lock.owner = PyThread_get_thread_ident();
  return 1;
}

/* microseconds < 0: no limit. Returns 1 taken, 0 timed out, -1 error (a
 * signal handler raised while waiting). */
static int acquire(PY_TIMEOUT_T microseconds) {
  if (take_if_free()) return 1;
  if (microseconds == 0) return 0;
  if (microseconds < 0 && lock.locked && lock.owner == PyThread_get_thread_ident()) {
    PyErr_SetString(PyExc_RuntimeError,
                    "zorveka.slot_lock: this thread already holds the lock and would wait for "
                    "itself (a finaliser or handler reading a File inside a read that holds it?); "
                    "nothing was read");
    return -1;
  }
  Waiter waiter = {NULL, PyThread_allocate_lock(), PyThread_get_thread_ident(), 0};
  if (waiter.wake == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  PyThread_acquire_lock(waiter.wake, WAIT_LOCK);  // taken until a release hands over
  int64_t deadline = microseconds > 0 ? now_microseconds() + microseconds : 0;
  push_back(&waiter);
  int result;
  for (;;) {
    PY_TIMEOUT_T wait = -1;
    if (microseconds > 0) {
      int64_t left = deadline - now_microseconds();
      wait = left > 0 ? (PY_TIMEOUT_T)left : 0;
    }
    PyLockStatus woken;
    Py_BEGIN_ALLOW_THREADS
    woken = PyThread_acquire_lock_timed(waiter.wake, wait, 1);
    Py_END_ALLOW_THREADS
    if (waiter.granted) {
      result = 1;
      break;
    }
    if (woken == PY_LOCK_INTR) {
      unlink_waiter(&waiter);
      if (Py_MakePendingCalls() < 0) {
        result = -1;
        break;
      }
      if (take_if_free()) {
        result = 1;
        break;
      }
      push_front(&waiter);
      continue;
    }
    if (woken == PY_LOCK_FAILURE || (microseconds > 0 && now_microseconds() >= deadline)) {
      unlink_waiter(&waiter);
      result = 0;
      break;
    }
  }
  PyThread_free_lock(waiter.wake);
  return result;
}

static void release(void) {
  Waiter* first = lock.head;
  if (first == NULL) {
    lock.locked = 0;
    return;
  }
  lock.head = first->next;
  if (lock.head == NULL) lock.tail = NULL;
  lock.owner = first->thread;
  first->granted = 1;  // the lock stays taken: it is the first waiter's now
  PyThread_release_lock(first->wake);
}

int zk_slot_lock_acquire(void) {
  return acquire(-1) == 1 ? 0 : -1;
}

void zk_slot_lock_release(void) {
  release();
}

void zk_slot_lock_after_fork(void) {
  /* The waiters' threads are gone; so is the holder unless it forked. */
  lock.head = lock.tail = NULL;
  if (lock.locked && lock.owner != PyThread_get_thread_ident()) lock.locked = 0;
}

static PyObject* slot_lock_acquire(PyObject* Py_UNUSED(self), PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"blocking", "timeout", NULL};
  int blocking = 1;
  double timeout = -1;
  if (PyTuple_Size(args) == 0 && kwargs == NULL) {  // the plain acquire of every ctypes-layer read
    int taken = acquire(-1);
    return taken < 0 ? NULL : PyBool_FromLong(taken);
  }
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|pd:acquire", keywords, &blocking, &timeout))
    return NULL;
  if (!blocking && timeout != -1) {
    PyErr_SetString(PyExc_ValueError, "can't specify a timeout for a non-blocking call");
    return NULL;
  }
  if (timeout != timeout) {
    PyErr_SetString(PyExc_ValueError, "Invalid value NaN (not a number)");
    return NULL;
  }
  if (timeout < 0 && timeout != -1) {
    PyErr_SetString(PyExc_ValueError, "timeout value must be a non-negative number");
    return NULL;
  }
  PY_TIMEOUT_T microseconds = -1;
  if (!blocking) {
    microseconds = 0;
  } else if (timeout >= 0) {
    if (timeout * 1e6 >= (double)PY_TIMEOUT_MAX) {
      PyErr_SetString(PyExc_OverflowError, "timeout value is too large");
      return NULL;
    }
    microseconds = (PY_TIMEOUT_T)(timeout * 1e6);
    if (microseconds == 0 && timeout > 0) microseconds = 1;
  }
  int taken = acquire(microseconds);
  if (taken < 0) return NULL;
  return PyBool_FromLong(taken);
}

static PyObject* slot_lock_release(PyObject* Py_UNUSED(self), PyObject* Py_UNUSED(ignored)) {
  if (!lock.locked) {
    PyErr_SetString(PyExc_RuntimeError, "release unlocked lock");
    return NULL;
  }
  release();
  Py_RETURN_NONE;
}

static PyObject* slot_lock_exit(PyObject* self, PyObject* Py_UNUSED(args)) {
  return slot_lock_release(self, NULL);
}

static PyObject* slot_lock_locked(PyObject* Py_UNUSED(self), PyObject* Py_UNUSED(ignored)) {
  return PyBool_FromLong(lock.locked);
}

static PyObject* slot_lock_waiters(PyObject* Py_UNUSED(self), PyObject* Py_UNUSED(ignored)) {
  long count = 0;
  for (Waiter* waiter = lock.head; waiter != NULL; waiter = waiter->next) count++;
  return PyLong_FromLong(count);
}

static PyObject* slot_lock_repr(PyObject* Py_UNUSED(self)) {
  return PyUnicode_FromFormat("<zorveka slot lock, %s>", lock.locked ? "locked" : "unlocked");
}

static void slot_lock_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_Free(self);
  Py_DECREF(type);
}

static PyMethodDef slot_lock_methods[] = {
    {"acquire", (PyCFunction)(void (*)(void))slot_lock_acquire, METH_VARARGS | METH_KEYWORDS,
     "acquire(blocking=True, timeout=-1) -> bool, as threading.Lock.acquire; waiters are "
     "served in arrival order."},
    {"__enter__", (PyCFunction)(void (*)(void))slot_lock_acquire, METH_VARARGS | METH_KEYWORDS,
     "Takes the lock."},
    {"release", (PyCFunction)slot_lock_release, METH_NOARGS,
     "Releases the lock, handing it to the first waiter if there is one."},
    {"__exit__", (PyCFunction)slot_lock_exit, METH_VARARGS, "Releases the lock."},
    {"locked", (PyCFunction)slot_lock_locked, METH_NOARGS, "True while some thread holds it."},
    {"_waiters", (PyCFunction)slot_lock_waiters, METH_NOARGS,
     "How many threads wait for the lock now, for the tests of its order."},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot slot_lock_slots[] = {
    {Py_tp_doc, "The lock of the process-wide value slots (zorveka.slot_lock)."},
    {Py_tp_methods, slot_lock_methods},
    {Py_tp_repr, (void*)slot_lock_repr},
    {Py_tp_dealloc, (void*)slot_lock_dealloc},
    {0, NULL},
};

PyType_Spec zk_slot_lock_spec = {
    "zorveka._core.SlotLock", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT, slot_lock_slots,
};
