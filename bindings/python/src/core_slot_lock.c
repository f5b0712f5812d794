/* zorveka.slot_lock when the compiled core is in use: a lock with the
 * interface of threading.Lock that the core's C code takes without a
 * Python call.
 *
 * Its state is a flag read and written only by threads holding the GIL, so
 * taking a free lock is a test and a store: no atomic operation, no clock.
 * A thread that finds it taken counts itself a waiter and sleeps on a
 * semaphore without the GIL; release wakes one. A holder keeps the lock
 * while it runs without the GIL (a ctypes call, say), as any lock. There is
 * one per process, like the value slots. */
#include "core.h"

#ifdef Py_GIL_DISABLED
#error "the slot lock relies on the GIL; a free-threaded Python needs an atomic flag here"
#endif

typedef struct {
  PyObject_HEAD
  char locked;           /* with the GIL held only */
  Py_ssize_t waiters;    /* with the GIL held only */
  PyThread_type_lock wake; /* a semaphore: taken while nobody is to be woken */
} ZkSlotLock;

static ZkSlotLock* the_lock;

/* microseconds < 0: no limit. Returns 1 taken, 0 timed out, -1 error (a
 * signal handler raised while waiting). A wait restarts after a signal, so
 * a timeout may run long. */
static int acquire(ZkSlotLock* self, PY_TIMEOUT_T microseconds) {
  if (!self->locked) {
    self->locked = 1;
    return 1;
  }
  if (microseconds == 0) return 0;
  self->waiters++;
  int result = 0;
  for (;;) {
    PyLockStatus woken;
    Py_BEGIN_ALLOW_THREADS
    woken = PyThread_acquire_lock_timed(self->wake, microseconds, 1);
    Py_END_ALLOW_THREADS
    if (!self->locked) {
      self->locked = 1;
      result = 1;
      break;
    }
    if (woken == PY_LOCK_INTR && Py_MakePendingCalls() < 0) {
      result = -1;
      break;
    }
    if (woken == PY_LOCK_FAILURE) break;  // timed out
  }
  self->waiters--;
  return result;
}

static void release(ZkSlotLock* self) {
  self->locked = 0;
  if (self->waiters > 0) PyThread_release_lock(self->wake);
}

int zk_slot_lock_acquire(void) {
  return acquire(the_lock, -1) == 1 ? 0 : -1;
}

void zk_slot_lock_release(void) {
  release(the_lock);
}

PyObject* zk_slot_lock_new(void) {
  if (the_lock != NULL) {
    Py_INCREF(the_lock);
    return (PyObject*)the_lock;
  }
  ZkSlotLock* self = PyObject_New(ZkSlotLock, &ZkSlotLockType);
  if (self == NULL) return NULL;
  self->locked = 0;
  self->waiters = 0;
  self->wake = PyThread_allocate_lock();
  if (self->wake == NULL) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  PyThread_acquire_lock(self->wake, WAIT_LOCK);  // nobody to wake yet
  Py_INCREF(self);  // the core keeps it for the life of the process
  the_lock = self;
  return (PyObject*)self;
}

static PyObject* slot_lock_acquire(ZkSlotLock* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"blocking", "timeout", NULL};
  int blocking = 1;
  double timeout = -1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|pd:acquire", keywords, &blocking, &timeout))
    return NULL;
  if (!blocking && timeout != -1) {
    PyErr_SetString(PyExc_ValueError, "can't specify a timeout for a non-blocking call");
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
  }
  int taken = acquire(self, microseconds);
  if (taken < 0) return NULL;
  return PyBool_FromLong(taken);
}

static PyObject* slot_lock_release(ZkSlotLock* self, PyObject* Py_UNUSED(ignored)) {
  if (!self->locked) {
    PyErr_SetString(PyExc_RuntimeError, "release unlocked lock");
    return NULL;
  }
  release(self);
  Py_RETURN_NONE;
}

static PyObject* slot_lock_exit(ZkSlotLock* self, PyObject* Py_UNUSED(args)) {
  return slot_lock_release(self, NULL);
}

static PyObject* slot_lock_locked(ZkSlotLock* self, PyObject* Py_UNUSED(ignored)) {
  return PyBool_FromLong(self->locked);
}

static PyObject* slot_lock_repr(ZkSlotLock* self) {
  return PyUnicode_FromFormat("<zorveka slot lock, %s>", self->locked ? "locked" : "unlocked");
}

static PyMethodDef slot_lock_methods[] = {
    {"acquire", (PyCFunction)(void (*)(void))slot_lock_acquire, METH_VARARGS | METH_KEYWORDS,
     "acquire(blocking=True, timeout=-1) -> bool, as threading.Lock.acquire."},
    {"__enter__", (PyCFunction)(void (*)(void))slot_lock_acquire, METH_VARARGS | METH_KEYWORDS,
     "Takes the lock."},
    {"release", (PyCFunction)slot_lock_release, METH_NOARGS, "Releases the lock."},
    {"__exit__", (PyCFunction)slot_lock_exit, METH_VARARGS, "Releases the lock."},
    {"locked", (PyCFunction)slot_lock_locked, METH_NOARGS, "True while some thread holds it."},
    {NULL, NULL, 0, NULL},
};

PyTypeObject ZkSlotLockType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "zorveka._core.SlotLock",
    .tp_basicsize = sizeof(ZkSlotLock),
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "The lock of the process-wide value slots (zorveka.slot_lock).",
    .tp_methods = slot_lock_methods,
    .tp_repr = (reprfunc)slot_lock_repr,
};
