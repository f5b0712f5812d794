/* zorveka._core.Library: one loaded ZORVEKA, its fifteen functions as
 * methods with the names, argument conversions and results of the ctypes
 * declarations. The library is loaded by the path the binding chose and is
 * never unloaded, as with ctypes. */
#include <stddef.h>
#include <string.h>

#include "core.h"
#include "structmember.h"

#include <errno.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

/* Loads the library; NULL with OSError naming the reason when it cannot. */
static void* load_module(PyObject* path) {
#ifdef _WIN32
  PyObject* text = PyOS_FSPath(path);
  if (text == NULL) return NULL;
  if (!PyUnicode_Check(text)) {
    Py_SETREF(text, PyUnicode_DecodeFSDefault(PyBytes_AsString(text)));
    if (text == NULL) return NULL;
  }
  wchar_t* wide = PyUnicode_AsWideCharString(text, NULL);
  Py_DECREF(text);
  if (wide == NULL) return NULL;
  /* As ctypes loads: a bare name from the default folders; a path, made
   * absolute, also lets the DLL's own folder serve its imports. */
  DWORD flags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  if (wcschr(wide, L'/') != NULL || wcschr(wide, L'\\') != NULL) {
    DWORD length = GetFullPathNameW(wide, 0, NULL, NULL);
    wchar_t* full = length > 0 ? PyMem_New(wchar_t, length) : NULL;
    if (full != NULL && GetFullPathNameW(wide, length, full, NULL) < length) {
      PyMem_Free(wide);
      wide = full;
      flags |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
    } else {
      PyMem_Free(full);
    }
  }
  void* module = NULL;
  Py_BEGIN_ALLOW_THREADS
  module = (void*)LoadLibraryExW(wide, NULL, flags);
  Py_END_ALLOW_THREADS
  PyMem_Free(wide);
  if (module == NULL) PyErr_SetFromWindowsErrWithFilenameObject(0, path);
  return module;
#else
  PyObject* encoded = NULL;
  if (!PyUnicode_FSConverter(path, &encoded)) return NULL;
  void* module = NULL;
  Py_BEGIN_ALLOW_THREADS
  module = dlopen(PyBytes_AsString(encoded), RTLD_NOW | RTLD_LOCAL);
  Py_END_ALLOW_THREADS
  Py_DECREF(encoded);
  if (module == NULL) {
    const char* reason = dlerror();
    PyErr_SetString(PyExc_OSError, reason ? reason : "cannot load the library");
  }
  return module;
#endif
}

static void* find_symbol(void* module, const char* name) {
#ifdef _WIN32
  return (void*)GetProcAddress((HMODULE)module, name);
#else
  return dlsym(module, name);
#endif
}

#define FUNCTION(name) {#name, offsetof(ZkFunctions, name)}
static const struct {
  const char* name;
  size_t offset;
} functions[] = {
    FUNCTION(OpenRead),  FUNCTION(OpenWrite),  FUNCTION(Close),      FUNCTION(ReadByte),
    FUNCTION(ReadInt16), FUNCTION(ReadInt32),  FUNCTION(ReadFloat),  FUNCTION(ReadDoubleAsFloat),
    FUNCTION(GetIntVal), FUNCTION(GetFloatVal), FUNCTION(WriteByte), FUNCTION(WriteInt16),
    FUNCTION(WriteInt32), FUNCTION(WriteFloat), FUNCTION(WriteFloatAsDouble),
};

static int library_init(ZkLibrary* self, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"path", NULL};
  PyObject* path;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Library", keywords, &path)) return -1;
  if (self->module != NULL) {
    PyErr_SetString(PyExc_RuntimeError, "Library is already loaded");
    return -1;
  }
  PyObject* text = PyOS_FSPath(path);
  if (text == NULL) return -1;
  Py_SETREF(text, PyObject_Str(text));  // str(path), as the ctypes layer keeps it
  if (text == NULL) return -1;
  /* read_many's arrays are of this interpreter's array type, which the
   * module's init put on the type (nothing is imported here: a first open
   * may come during shutdown). */
  PyObject* array_type = PyObject_GetAttrString((PyObject*)Py_TYPE(self), "_array_type");
  void* module = array_type ? load_module(path) : NULL;
  if (module == NULL) {
    Py_XDECREF(array_type);
    Py_DECREF(text);
    return -1;
  }
  for (size_t i = 0; i < sizeof functions / sizeof functions[0]; i++) {
    void* symbol = find_symbol(module, functions[i].name);
    if (symbol == NULL) {
      PyErr_Format(PyExc_OSError, "%U does not export %s", text, functions[i].name);
      Py_DECREF(array_type);
      Py_DECREF(text);
      return -1;
    }
    /* Object and function pointers have the same size on every platform
     * with dlsym/GetProcAddress; the table is filled by byte copies. */
    memcpy((char*)&self->fn + functions[i].offset, &symbol, sizeof symbol);
  }
  self->module = module;
  Py_XSETREF(self->path, text);
  Py_XSETREF(self->array_type, array_type);
  return 0;
}

int zk_is_library(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  return (PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) &&
         PyType_GetSlot(type, Py_tp_init) == (void*)library_init;
}

static void library_dealloc(ZkLibrary* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(self->path);
  Py_XDECREF(self->array_type);
  freefunc free_object = (freefunc)PyType_GetSlot(type, Py_tp_free);
  free_object(self);
  Py_DECREF(type);
}

/* Every method needs the loaded functions: a Library made with __new__ only
 * has none. */
static int loaded(ZkLibrary* self) {
  if (self->module != NULL) return 1;
  PyErr_SetString(PyExc_ValueError, "the library is not loaded");
  return 0;
}

static PyObject* handle_result(ZkHandle handle) {
  if (handle == NULL) Py_RETURN_NONE;
  return PyLong_FromVoidPtr(handle);
}

/* Opens without the GIL. The open of a FIFO waits for the other end, so a
 * name that is not a regular file opens on a thread of its own that gives
 * way to signals (zk_run_blocking; a cancelled open frees its entry). The
 * OS's reason for a failure is kept from right after the call: the library
 * leaves it as the failing OS call set it. */
typedef struct {
  ZkOpenFn open;
  const char* name;
  ZkHandle handle;
  int reason;
} OpenJob;

static void run_open(void* context) {
  OpenJob* job = context;
#ifdef _WIN32
  SetLastError(0);
  job->handle = job->open(job->name);
  job->reason = job->handle ? 0 : (int)GetLastError();
#else
  errno = 0;
  job->handle = job->open(job->name);
  job->reason = job->handle ? 0 : errno;
#endif
}

/* 1 when an open of name will not wait: it is a regular file now, or
 * nothing (the open fails, or creates a regular file). */
static int names_regular_file(const char* name) {
#ifdef _WIN32
  (void)name;
  return 1;
#else
  struct stat info;
  if (stat(name, &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
#endif
}

/* 0 with job's handle and reason, -1 with an exception set (a signal
 * handler raised while the open waited). */
static int open_name(OpenJob* job) {
  if (!names_regular_file(job->name)) return zk_run_blocking(NULL, 0, run_open, job);
  Py_BEGIN_ALLOW_THREADS
  run_open(job);
  Py_END_ALLOW_THREADS
  return 0;
}

static PyObject* open_with(ZkLibrary* self, ZkOpenFn open, PyObject* name) {
  if (!loaded(self)) return NULL;
  PyObject* encoded = zk_file_name_bytes(name);
  if (encoded == NULL) return NULL;
  OpenJob job = {open, PyBytes_AsString(encoded), NULL, 0};
  int failed = open_name(&job);
  Py_DECREF(encoded);
  return failed ? NULL : handle_result(job.handle);
}

static PyObject* lib_OpenRead(ZkLibrary* self, PyObject* name) {
  return open_with(self, self->fn.OpenRead, name);
}

static PyObject* lib_OpenWrite(ZkLibrary* self, PyObject* name) {
  return open_with(self, self->fn.OpenWrite, name);
}

/* _open(name, writing) -> handle: OpenRead or OpenWrite, raising the OSError
 * subclass of the OS's reason (FileNotFoundError...) with the name, or a
 * plain OSError when the library failed without an OS error. */
static PyObject* lib_open(ZkLibrary* self, PyObject* args) {
  PyObject* name;
  int writing;
  if (!PyArg_ParseTuple(args, "Op:_open", &name, &writing) || !loaded(self)) return NULL;
  PyObject* encoded = zk_file_name_bytes(name);
  if (encoded == NULL) return NULL;
  OpenJob job = {writing ? self->fn.OpenWrite : self->fn.OpenRead, PyBytes_AsString(encoded), NULL, 0};
  int failed = open_name(&job);
  Py_DECREF(encoded);
  if (failed) return NULL;
  int reason = job.reason;
  if (job.handle != NULL) return PyLong_FromVoidPtr(job.handle);
  if (reason == 0) {
    PyErr_Format(PyExc_OSError, "cannot open %R for %s", name, writing ? "writing" : "reading");
    return NULL;
  }
#ifdef _WIN32
  return PyErr_SetExcFromWindowsErrWithFilenameObject(PyExc_OSError, reason, name);
#else
  errno = reason;
  return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
#endif
}

/* A call on a handle, without the GIL: the raw functions behave as their
 * ctypes declarations do, and a read of a quiet FIFO must not stop the
 * other threads. */
static PyObject* call_on_handle(ZkLibrary* self, size_t offset, PyObject* argument) {
  ZkHandle handle;
  if (!loaded(self) || zk_handle_arg(argument, &handle) < 0) return NULL;
  ZkReadFn function;  // Close has the same C type as the reads
  memcpy(&function, (char*)&self->fn + offset, sizeof function);
  int32_t status;
  Py_BEGIN_ALLOW_THREADS
  status = function(handle);
  Py_END_ALLOW_THREADS
  return PyLong_FromLong(status);
}

#define ON_HANDLE(name)                                               \
  static PyObject* lib_##name(ZkLibrary* self, PyObject* argument) {  \
    return call_on_handle(self, offsetof(ZkFunctions, name), argument); \
  }
ON_HANDLE(Close)
ON_HANDLE(ReadByte)
ON_HANDLE(ReadInt16)
ON_HANDLE(ReadInt32)
ON_HANDLE(ReadFloat)
ON_HANDLE(ReadDoubleAsFloat)

static PyObject* lib_GetIntVal(ZkLibrary* self, PyObject* Py_UNUSED(ignored)) {
  return loaded(self) ? PyLong_FromLong(self->fn.GetIntVal()) : NULL;
}

static PyObject* lib_GetFloatVal(ZkLibrary* self, PyObject* Py_UNUSED(ignored)) {
  return loaded(self) ? PyFloat_FromDouble(self->fn.GetFloatVal()) : NULL;
}

static PyObject* write_call(ZkLibrary* self, ZkKind kind, const char* name, PyObject* args) {
  PyObject *handle_object, *value_object;
  if (!PyArg_UnpackTuple(args, name, 2, 2, &handle_object, &value_object)) return NULL;
  ZkHandle handle;
  ZkValue value;
  if (!loaded(self) || zk_handle_arg(handle_object, &handle) < 0 ||
      zk_value_arg(value_object, kind, 0, &value) < 0)
    return NULL;
  int32_t status;
  Py_BEGIN_ALLOW_THREADS
  status = zk_write_value(&self->fn, kind, handle, value);
  Py_END_ALLOW_THREADS
  return PyLong_FromLong(status);
}

#define WRITE(name, kind)                                            \
  static PyObject* lib_##name(ZkLibrary* self, PyObject* args) {     \
    return write_call(self, kind, #name, args);                      \
  }
WRITE(WriteByte, ZK_BYTE)
WRITE(WriteInt16, ZK_INT16)
WRITE(WriteInt32, ZK_INT32)
WRITE(WriteFloat, ZK_FLOAT)
WRITE(WriteFloatAsDouble, ZK_FLOAT_AS_DOUBLE)

#define METHOD(name, flags, doc) {#name, (PyCFunction)(void (*)(void))lib_##name, flags, doc}
PyMethodDef zk_library_methods[] = {
    METHOD(OpenRead, METH_O, "OpenRead(name) -> handle or None; name is str, bytes or a path."),
    METHOD(OpenWrite, METH_O, "OpenWrite(name) -> handle or None; creates or truncates."),
    METHOD(Close, METH_O, "Close(handle) -> 0, or -1."),
    METHOD(ReadByte, METH_O, "ReadByte(handle) -> status; IntVal = 0..255."),
    METHOD(ReadInt16, METH_O, "ReadInt16(handle) -> status; IntVal."),
    METHOD(ReadInt32, METH_O, "ReadInt32(handle) -> status; IntVal."),
    METHOD(ReadFloat, METH_O, "ReadFloat(handle) -> status; FloatVal."),
    METHOD(ReadDoubleAsFloat, METH_O, "ReadDoubleAsFloat(handle) -> status; FloatVal."),
    METHOD(GetIntVal, METH_NOARGS, "GetIntVal() -> the integer slot."),
    METHOD(GetFloatVal, METH_NOARGS, "GetFloatVal() -> the float slot."),
    METHOD(WriteByte, METH_VARARGS, "WriteByte(handle, int) -> status; the low 8 bits."),
    METHOD(WriteInt16, METH_VARARGS, "WriteInt16(handle, int) -> status; the low 16 bits."),
    METHOD(WriteInt32, METH_VARARGS, "WriteInt32(handle, int) -> status; the low 32 bits."),
    METHOD(WriteFloat, METH_VARARGS, "WriteFloat(handle, number) -> status; rounded to single."),
    METHOD(WriteFloatAsDouble, METH_VARARGS,
           "WriteFloatAsDouble(handle, number) -> status; rounded to single, then widened."),
    {"_open", (PyCFunction)lib_open, METH_VARARGS,
     "_open(name, writing) -> handle; raises the OSError of the OS's reason."},
    {NULL, NULL, 0, NULL},
};

static PyMemberDef library_members[] = {
    {"path", T_OBJECT, offsetof(ZkLibrary, path), READONLY, "The path or name it was loaded by."},
    {NULL, 0, 0, 0, NULL},
};

static PyType_Slot library_slots[] = {
    {Py_tp_doc, "Library(path): ZORVEKA loaded from path, its fifteen functions as methods."},
    {Py_tp_methods, zk_library_methods},
    {Py_tp_members, library_members},
    {Py_tp_init, (void*)library_init},
    {Py_tp_new, (void*)PyType_GenericNew},
    {Py_tp_dealloc, (void*)library_dealloc},
    {0, NULL},
};

PyType_Spec zk_library_spec = {
    "zorveka._core.Library", sizeof(ZkLibrary), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    library_slots,
};
