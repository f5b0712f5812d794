/* The compiled core of the Python binding (module zorveka._core): the
 * library loaded by path, its fifteen functions as methods, a File whose
 * transfers run in C, and the lock of the process-wide value slots.
 *
 * Written against the stable ABI of CPython 3.8 (one build serves every
 * CPython from 3.8 on): heap types, multi-phase initialisation, no
 * METH_FASTCALL and no buffer protocol. */
#ifndef ZORVEKA_PYTHON_CORE_H
#define ZORVEKA_PYTHON_CORE_H

#ifndef Py_LIMITED_API
#define Py_LIMITED_API 0x03080000
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>

/* Reference helpers that the limited API of 3.8 does not declare. */
#ifndef Py_SETREF
#define Py_SETREF(target, value) \
  do {                           \
    PyObject* old_ = (PyObject*)(target); \
    (target) = (value);          \
    Py_DECREF(old_);             \
  } while (0)
#endif
#ifndef Py_XSETREF
#define Py_XSETREF(target, value) \
  do {                            \
    PyObject* old_ = (PyObject*)(target); \
    (target) = (value);           \
    Py_XDECREF(old_);             \
  } while (0)
#endif

/* The library's C types, declared here because the core loads the library at
 * run time (dlopen/LoadLibrary) and never links against it. */
typedef void* ZkHandle;
typedef ZkHandle (*ZkOpenFn)(const char*);
typedef int32_t (*ZkCloseFn)(ZkHandle);
typedef int32_t (*ZkReadFn)(ZkHandle);
typedef int32_t (*ZkGetIntFn)(void);
typedef float (*ZkGetFloatFn)(void);
typedef int32_t (*ZkWriteByteFn)(ZkHandle, int8_t);
typedef int32_t (*ZkWriteInt16Fn)(ZkHandle, int16_t);
typedef int32_t (*ZkWriteInt32Fn)(ZkHandle, int32_t);
typedef int32_t (*ZkWriteFloatFn)(ZkHandle, float);

typedef struct {
  ZkOpenFn OpenRead, OpenWrite;
  ZkCloseFn Close;
  ZkReadFn ReadByte, ReadInt16, ReadInt32, ReadFloat, ReadDoubleAsFloat;
  ZkGetIntFn GetIntVal;
  ZkGetFloatFn GetFloatVal;
  ZkWriteByteFn WriteByte;
  ZkWriteInt16Fn WriteInt16;
  ZkWriteInt32Fn WriteInt32;
  ZkWriteFloatFn WriteFloat, WriteFloatAsDouble;
} ZkFunctions;

enum { ZK_OK = 0, ZK_NO_STREAM = -1, ZK_END_OF_FILE = -2 };

typedef struct {
  PyObject_HEAD
  ZkFunctions fn;
  void* module;          /* the dlopen/LoadLibrary handle, never closed (as ctypes) */
  PyObject* path;
  PyObject* array_type;  /* array.array of the interpreter that loaded it */
} ZkLibrary;

typedef struct {
  PyObject_HEAD
  ZkLibrary* library;
  ZkHandle handle;  /* NULL once closed or before _attach */
  int blocking;     /* not a regular file: every library call may wait, so runs without the GIL */
  int busy;         /* calls on this file now using its handle without the GIL; close waits
                       for none to be left */
} ZkFile;

/* The value types of the bulk and single transfers. Reads: the first five;
 * writes: byte, int16, int32, float and float_as_double. */
typedef enum {
  ZK_BYTE,
  ZK_INT16,
  ZK_INT32,
  ZK_FLOAT,
  ZK_DOUBLE_AS_FLOAT,
  ZK_FLOAT_AS_DOUBLE
} ZkKind;

/* One value on its way to a write: the integer (only its low bits count)
 * or the single. */
typedef union {
  uint64_t bits;
  float single;
} ZkValue;

/* The module's types, one set per interpreter (module state). */
typedef struct {
  PyObject* library_type;
  PyObject* file_type;
  PyObject* slot_lock_type;
} ZkState;

/* core_library.c / core_file.c / core_slot_lock.c: the type specs, and the
 * methods of Library and File for their Python subclasses to adopt. */
extern PyType_Spec zk_library_spec;
extern PyType_Spec zk_file_spec;
extern PyType_Spec zk_slot_lock_spec;
extern PyMethodDef zk_library_methods[];
extern PyMethodDef zk_file_methods[];
/* 1 when object is a Library of this core (of any interpreter). */
int zk_is_library(PyObject* object);

/* core_blocking.c: calls that may wait for the other end of a FIFO, socket or
 * terminal. Runs run(context) without the GIL and returns 0 once it has
 * returned. On POSIX it runs on a thread of its own while the caller waits:
 * when a signal arrives the call is cancelled in its wait (the library then
 * undoes the transfer under way: no byte lost or doubled), the signal
 * handlers run, and run starts again unless one raised, which returns -1
 * with that exception set. So run must pick up where it left off, from what
 * it keeps in context. While the handlers run, file (when not NULL) counts
 * one call fewer in flight and the slot lock, if holds_slot_lock, is
 * released; both are taken back after, and a file closed meanwhile returns
 * -1 with ValueError. On -1 the slot lock is no longer held. */
int zk_run_blocking(ZkFile* file, int holds_slot_lock, void (*run)(void*), void* context);
/* 1 when the running CPython visits a heap type from its instances'
 * tp_traverse itself (3.9 on); set by the module's init. */
extern int zk_traverse_visits_type;
/* Sets attribute name of the exception being raised to value (the values
 * read or the count written before it), when the exception takes
 * attributes; the exception stays set. */
void zk_attach_to_exception(const char* name, PyObject* value);

/* core_slot_lock.c: the lock every File read holds around a read and its
 * getter; one per process, like the slots, whatever the interpreter. */
/* Takes the slot lock, waiting without the GIL if another thread holds it;
 * returns -1 with an exception set when a signal handler raised meanwhile. */
int zk_slot_lock_acquire(void);
/* Releases the slot lock taken by zk_slot_lock_acquire. */
void zk_slot_lock_release(void);
/* In a child after fork: frees the lock held by a thread the child lacks. */
void zk_slot_lock_after_fork(void);

/* core_convert.c: arguments converted as the binding converts them. */
/* A handle argument: None is 0, an int keeps its low pointer bits; anything
 * else raises TypeError. */
int zk_handle_arg(PyObject* value, ZkHandle* handle);
/* A value for a write of kind, as struct.pack takes it (no buffer, no
 * ctypes object). Integers are cut to their low bits; numbers become
 * singles: as a C cast (inf for too large) when strict is 0, with
 * OverflowError for a finite value beyond the single range when strict is 1;
 * a NaN keeps its payload and its signalling bit either way. 0, or -1 with
 * an exception set. */
int zk_value_arg(PyObject* value, ZkKind kind, int strict, ZkValue* out);
/* A double narrowed to single keeping a NaN's bits (as a C cast otherwise);
 * -1 with OverflowError when strict and a finite value rounds to infinity. */
int zk_narrow(double number, int strict, float* out);
/* The strict narrowing without an exception (it needs no GIL): -1 when a
 * finite value rounds to infinity. */
int zk_narrow_checked(double number, float* out);
/* A single widened to double keeping a NaN's bits (a signalling NaN stays
 * signalling, which a C conversion does not promise). */
double zk_widen(float single);
/* The narrow bytes of a str, bytes or path file name (new reference). */
PyObject* zk_file_name_bytes(PyObject* name);
/* Calls the write function of kind. */
int32_t zk_write_value(const ZkFunctions* fn, ZkKind kind, ZkHandle handle, ZkValue value);
/* The kind named by a str (a read kind when reading, else a write kind);
 * -1 with ValueError for any other. */
int zk_kind_arg(PyObject* name, int reading, ZkKind* kind);

/* core_bulk.c: File.read_many and File.write_many. */
PyObject* zk_file_read_many(ZkFile* self, PyObject* args);
PyObject* zk_file_write_many(ZkFile* self, PyObject* args);
/* Raises the exception of a failed status through File._raise_for, with
 * the values read (or NULL) and the count written (or -1); returns NULL. */
PyObject* zk_file_raise(ZkFile* self, int32_t status, PyObject* values, Py_ssize_t written);
/* One write on the file's handle: on a file that is not a regular one
 * without the GIL and giving way to signals (see zk_run_blocking); returns
 * the status, or ZK_FAILED with an exception set. */
enum { ZK_FAILED = -1000 };
int32_t zk_file_write(ZkFile* self, ZkKind kind, ZkHandle handle, ZkValue value);
/* The open handle, or NULL with ValueError when the file is closed. */
ZkHandle zk_file_handle(ZkFile* self);

#endif
