/* zorveka._core.File: the handle of one open file and its typed transfers,
 * run in C. zorveka.File derives from it and adds the parts that are not on
 * the per-value path (open, close, with, the exceptions' messages). */
#include <stddef.h>
#include <string.h>

#include "core.h"
#include "structmember.h"

ZkHandle zk_file_handle(ZkFile* self) {
  if (self->handle == NULL)
    PyErr_SetString(PyExc_ValueError, "I/O operation on closed file");
  return self->handle;
}

PyObject* zk_file_raise(ZkFile* self, int32_t status, PyObject* values, Py_ssize_t written) {
  PyObject* count = Py_None;
  if (written >= 0) {
    count = PyLong_FromSsize_t(written);
    if (count == NULL) return NULL;
  } else {
    Py_INCREF(count);
  }
  PyObject* result = PyObject_CallMethod((PyObject*)self, "_raise_for", "iOO", (int)status,
                                         values ? values : Py_None, count);
  Py_DECREF(count);
  if (result != NULL) {
    Py_DECREF(result);
    PyErr_Format(PyExc_SystemError, "_raise_for returned for status %d", (int)status);
  }
  return NULL;
}

/* One read and its getter, under the slot lock (see zorveka.slot_lock);
 * the Python value is made after the lock is released. Waiting for the lock
 * lets other threads run, so the handle is read once it is taken. On a file
 * that is not a regular one the pair runs without the GIL, still under the
 * lock, so a quiet FIFO stops only the readers of the slots, and gives way
 * to signals (zk_run_blocking). */
typedef struct {
  const ZkFunctions* fn;
  ZkReadFn read;
  ZkHandle handle;
  int is_float;
  int32_t status;
  int32_t integer;
  float single;
} ReadJob;

static void run_read(void* context) {
  ReadJob* job = context;
  job->status = job->read(job->handle);
  if (job->status != ZK_OK) return;
  if (job->is_float) job->single = job->fn->GetFloatVal();
  else job->integer = job->fn->GetIntVal();
}

static PyObject* read_value(ZkFile* self, size_t offset, int is_float) {
  /* A closed file raises at once, not after a wait for the lock (which a
   * read blocked on a FIFO may hold). */
  if (zk_file_handle(self) == NULL || zk_slot_lock_acquire() < 0) return NULL;
  ReadJob job = {&self->library->fn, NULL, zk_file_handle(self), is_float, 0, 0, 0};
  if (job.handle == NULL) {
    zk_slot_lock_release();
    return NULL;
  }
  memcpy(&job.read, (const char*)job.fn + offset, sizeof job.read);
  if (self->blocking) {
    self->busy++;
    int failed = zk_run_blocking(self, 1, run_read, &job);
    self->busy--;
    if (failed) return NULL;
  } else {
    run_read(&job);
  }
  zk_slot_lock_release();
  if (job.status != ZK_OK) return zk_file_raise(self, job.status, NULL, -1);
  return is_float ? PyFloat_FromDouble(zk_widen(job.single)) : PyLong_FromLong(job.integer);
}

typedef struct {
  const ZkFunctions* fn;
  ZkKind kind;
  ZkHandle handle;
  ZkValue value;
  int32_t status;
} WriteJob;

static void run_write(void* context) {
  WriteJob* job = context;
  job->status = zk_write_value(job->fn, job->kind, job->handle, job->value);
}

int32_t zk_file_write(ZkFile* self, ZkKind kind, ZkHandle handle, ZkValue value) {
  if (!self->blocking) return zk_write_value(&self->library->fn, kind, handle, value);
  WriteJob job = {&self->library->fn, kind, handle, value, 0};
  self->busy++;
  int failed = zk_run_blocking(self, 0, run_write, &job);
  self->busy--;
  return failed ? ZK_FAILED : job.status;
}

/* The value is converted first: its __index__ or __float__ may run any
 * Python code, closing this file among others, so the handle is read after. */
static PyObject* write_value(ZkFile* self, ZkKind kind, PyObject* value) {
  ZkValue converted;
  if (zk_value_arg(value, kind, 1, &converted) < 0) return NULL;
  ZkHandle handle = zk_file_handle(self);
  if (handle == NULL) return NULL;
  int32_t status = zk_file_write(self, kind, handle, converted);
  if (status == ZK_FAILED) return NULL;
  if (status != ZK_OK) return zk_file_raise(self, status, NULL, -1);
  Py_RETURN_NONE;
}

#define READ(method, function, is_float)                                       \
  static PyObject* file_##method(ZkFile* self, PyObject* Py_UNUSED(ignored)) { \
    return read_value(self, offsetof(ZkFunctions, function), is_float);             \
  }
READ(read_byte, ReadByte, 0)
READ(read_int16, ReadInt16, 0)
READ(read_int32, ReadInt32, 0)
READ(read_float, ReadFloat, 1)
READ(read_double_as_float, ReadDoubleAsFloat, 1)

#define WRITE(method, kind)                                          \
  static PyObject* file_##method(ZkFile* self, PyObject* value) {   \
    return write_value(self, kind, value);                          \
  }
WRITE(write_byte, ZK_BYTE)
WRITE(write_int16, ZK_INT16)
WRITE(write_int32, ZK_INT32)
WRITE(write_float, ZK_FLOAT)
WRITE(write_float_as_double, ZK_FLOAT_AS_DOUBLE)

static PyObject* file_attach(ZkFile* self, PyObject* args) {
  PyObject *library, *handle_object;
  int blocking = 0;
  if (!PyArg_ParseTuple(args, "OO|p:_attach", &library, &handle_object, &blocking)) return NULL;
  if (!zk_is_library(library)) {
    PyErr_SetString(PyExc_TypeError, "_attach(library, handle) needs a zorveka._core.Library");
    return NULL;
  }
  ZkHandle handle;
  if (zk_handle_arg(handle_object, &handle) < 0) return NULL;
  if (((ZkLibrary*)library)->module == NULL) {
    PyErr_SetString(PyExc_ValueError, "the library is not loaded");
    return NULL;
  }
  Py_INCREF(library);
  Py_XSETREF(self->library, (ZkLibrary*)library);
  self->handle = handle;
  self->blocking = blocking;
  Py_RETURN_NONE;
}

static PyObject* file_detach(ZkFile* self, PyObject* Py_UNUSED(ignored)) {
  ZkHandle handle = self->handle;
  self->handle = NULL;
  if (handle == NULL) Py_RETURN_NONE;
  return PyLong_FromVoidPtr(handle);
}

typedef struct {
  ZkCloseFn close;
  ZkHandle handle;
  int32_t status;
} CloseJob;

static void run_close(void* context) {
  CloseJob* job = context;
  job->status = job->close(job->handle);
}

/* Close of a handle this file has given up (see _detach): its last flush
 * may wait on a file that is not a regular one, so it gives way to signals
 * there; a cancelled Close leaves the handle open and whole. */
static PyObject* file_close_handle(ZkFile* self, PyObject* handle_object) {
  CloseJob job = {NULL, NULL, 0};
  if (self->library == NULL || zk_handle_arg(handle_object, &job.handle) < 0) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "the file has no library");
    return NULL;
  }
  job.close = self->library->fn.Close;
  if (self->blocking) {
    if (zk_run_blocking(NULL, 0, run_close, &job) < 0) return NULL;
  } else {
    Py_BEGIN_ALLOW_THREADS
    run_close(&job);
    Py_END_ALLOW_THREADS
  }
  return PyLong_FromLong(job.status);
}

static PyObject* file_get_handle(ZkFile* self, void* Py_UNUSED(closure)) {
  if (self->handle == NULL) Py_RETURN_NONE;
  return PyLong_FromVoidPtr(self->handle);
}

static PyObject* file_get_busy(ZkFile* self, void* Py_UNUSED(closure)) {
  return PyLong_FromLong(self->busy);
}

/* In the child of a fork only the forking thread is left, and it was in no
 * call without the GIL: every call counted in busy ran on a thread the child
 * lacks, and close would wait for it for ever. */
static PyObject* file_forget_calls(ZkFile* self, PyObject* Py_UNUSED(ignored)) {
  self->busy = 0;
  Py_RETURN_NONE;
}

static void file_dealloc(ZkFile* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Py_CLEAR(self->library);
  freefunc free_object = (freefunc)PyType_GetSlot(type, Py_tp_free);
  free_object(self);
  Py_DECREF(type);
}

/* A heap type's instances hold a reference to it. CPython 3.8 visits the
 * type of a Python subclass's instance itself (and would count a second
 * visit as a second reference), later versions leave it to this function. */
static int file_traverse(ZkFile* self, visitproc visit, void* arg) {
  if (zk_traverse_visits_type) Py_VISIT(Py_TYPE(self));
  Py_VISIT(self->library);
  return 0;
}

static int file_clear(ZkFile* self) {
  Py_CLEAR(self->library);
  self->handle = NULL;
  return 0;
}

#define NOARGS(name, doc) {#name, (PyCFunction)file_##name, METH_NOARGS, doc}
#define ONEARG(name, doc) {#name, (PyCFunction)file_##name, METH_O, doc}
PyMethodDef zk_file_methods[] = {
    NOARGS(read_byte, "Reads one unsigned byte (0..255)."),
    NOARGS(read_int16, "Reads a little-endian signed 16-bit integer."),
    NOARGS(read_int32, "Reads a little-endian signed 32-bit integer."),
    NOARGS(read_float, "Reads a single-precision float (returned as a Python float, exactly)."),
    NOARGS(read_double_as_float, "Reads a double and returns it rounded to single precision."),
    ONEARG(write_byte, "Writes the low 8 bits of an integer."),
    ONEARG(write_int16, "Writes the low 16 bits of an integer, little-endian."),
    ONEARG(write_int32, "Writes the low 32 bits of an integer, little-endian."),
    ONEARG(write_float, "Writes a number rounded to single precision (4 bytes); "
                        "OverflowError beyond the single range."),
    ONEARG(write_float_as_double,
           "Writes a number rounded to single precision, then widened to a double (8 bytes)."),
    {"read_many", (PyCFunction)zk_file_read_many, METH_VARARGS,
     "read_many(kind, count) -> array.array of up to count values (fewer at end of file)."},
    {"write_many", (PyCFunction)zk_file_write_many, METH_VARARGS,
     "write_many(kind, values) -> number of values written; values: an iterable or buffer."},
    {"_attach", (PyCFunction)file_attach, METH_VARARGS,
     "_attach(library, handle, blocking=False): binds the object to a library and an open "
     "handle; blocking: the file is not a regular one."},
    {"_detach", (PyCFunction)file_detach, METH_NOARGS,
     "Returns the handle (None if there is none) and forgets it."},
    {"_forget_calls", (PyCFunction)file_forget_calls, METH_NOARGS,
     "In the child of a fork: forgets the calls under way in the parent's other threads."},
    {"_close_handle", (PyCFunction)file_close_handle, METH_O,
     "_close_handle(handle) -> Close's status, giving way to signals on a file that may wait."},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef file_getset[] = {
    {"handle", (getter)file_get_handle, NULL,
     "The raw handle, for the library's own functions; None once closed.", NULL},
    {"_busy", (getter)file_get_busy, NULL,
     "How many calls on this file run without the GIL right now.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyMemberDef file_members[] = {
    {"_library", T_OBJECT, offsetof(ZkFile, library), READONLY, "The Library of the handle."},
    {NULL, 0, 0, 0, NULL},
};

static PyType_Slot file_slots[] = {
    {Py_tp_doc, "The transfers of zorveka.File, in C."},
    {Py_tp_methods, zk_file_methods},
    {Py_tp_getset, file_getset},
    {Py_tp_members, file_members},
    {Py_tp_new, (void*)PyType_GenericNew},
    {Py_tp_dealloc, (void*)file_dealloc},
    {Py_tp_traverse, (void*)file_traverse},
    {Py_tp_clear, (void*)file_clear},
    {0, NULL},
};

PyType_Spec zk_file_spec = {
    "zorveka._core.File", sizeof(ZkFile), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, file_slots,
};
