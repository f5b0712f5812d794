/* The compiled core of the Python binding (module zorveka._core): the
 * library loaded by path, its fifteen functions as methods, a File whose
 * transfers run in C, and the lock of the process-wide value slots. */
#ifndef ZORVEKA_PYTHON_CORE_H
#define ZORVEKA_PYTHON_CORE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>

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

enum { ZK_OK = 0, ZK_END_OF_FILE = -2 };

typedef struct {
  PyObject_HEAD
  ZkFunctions fn;
  void* module; /* the dlopen/LoadLibrary handle, never closed (as ctypes) */
  PyObject* path;
} ZkLibrary;

typedef struct {
  PyObject_HEAD
  ZkLibrary* library;
  ZkHandle handle; /* NULL once closed or before _attach */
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

extern PyTypeObject ZkLibraryType;
extern PyTypeObject ZkFileType;
extern PyTypeObject ZkSlotLockType;
/* The methods of Library and File, for their subclasses to adopt. */
extern PyMethodDef zk_library_methods[];
extern PyMethodDef zk_file_methods[];

/* core_slot_lock.c: the lock every File read holds around a read and its
 * getter; the Python-visible object is zorveka.slot_lock. */
PyObject* zk_slot_lock_new(void);
/* Takes the slot lock, waiting without the GIL if another thread holds it;
 * returns -1 with an exception set when a signal handler raised meanwhile. */
int zk_slot_lock_acquire(void);
/* Releases the slot lock taken by zk_slot_lock_acquire. */
void zk_slot_lock_release(void);

/* core_convert.c: arguments converted as the ctypes declarations convert them. */
/* A handle argument: None is 0, an int keeps its low pointer bits. */
int zk_handle_arg(PyObject* value, ZkHandle* handle);
/* A value for a write of kind: an integer cut to its low bits, or a number
 * rounded to single; 0 or -1 with an exception set. */
int zk_value_arg(PyObject* value, ZkKind kind, ZkValue* out);
/* The narrow bytes of a str, bytes or path file name (new reference). */
PyObject* zk_file_name_bytes(PyObject* name);
/* Calls the write function of kind. */
int32_t zk_write_value(const ZkFunctions* fn, ZkKind kind, ZkHandle handle, ZkValue value);
/* The kind named by a str (a read kind when reading, else a write kind);
 * -1 with ValueError for any other. */
int zk_kind_arg(PyObject* name, int reading, ZkKind* kind);

/* core_bulk.c: File.read_many and File.write_many. */
PyObject* zk_file_read_many(ZkFile* self, PyObject* const* args, Py_ssize_t nargs);
PyObject* zk_file_write_many(ZkFile* self, PyObject* const* args, Py_ssize_t nargs);
/* Raises the exception of a failed status through File._raise_for, with
 * the values read (or NULL) and the count written (or -1); returns NULL. */
PyObject* zk_file_raise(ZkFile* self, int32_t status, PyObject* values, Py_ssize_t written);
/* The open handle, or NULL with ValueError when the file is closed. */
ZkHandle zk_file_handle(ZkFile* self);

/* core_module.c: array.array, imported once. */
extern PyObject* zk_array_type;

#endif
