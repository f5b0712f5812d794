/* zorveka._core.Library: one loaded ZORVEKA, its fifteen functions as
 * methods with the names, argument conversions and results of the ctypes
 * declarations. The library is loaded by the path the binding chose and is
 * never unloaded, as with ctypes. */
#include <stddef.h>
#include <string.h>

#include "core.h"
#include "structmember.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* Loads the library; NULL with OSError naming the reason when it cannot. */
static void* load_module(PyObject* path) {
#ifdef _WIN32
  PyObject* text = PyOS_FSPath(path);
  if (text == NULL) return NULL;
  if (!PyUnicode_Check(text)) {
    Py_SETREF(text, PyUnicode_DecodeFSDefault(PyBytes_AS_STRING(text)));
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
  module = dlopen(PyBytes_AS_STRING(encoded), RTLD_NOW | RTLD_LOCAL);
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
  void* module = load_module(path);
  if (module == NULL) {
    Py_DECREF(text);
    return -1;
  }
  for (size_t i = 0; i < sizeof functions / sizeof functions[0]; i++) {
    void* symbol = find_symbol(module, functions[i].name);
    if (symbol == NULL) {
      PyErr_Format(PyExc_OSError, "%U does not export %s", text, functions[i].name);
      Py_DECREF(text);
      return -1;
    }
    /* Object and function pointers have the same size on every platform
     * with dlsym/GetProcAddress; the table is filled by byte copies. */
    memcpy((char*)&self->fn + functions[i].offset, &symbol, sizeof symbol);
  }
  self->module = module;
  Py_XSETREF(self->path, text);
  return 0;
}

static void library_dealloc(ZkLibrary* self) {
  Py_XDECREF(self->path);
  Py_TYPE(self)->tp_free((PyObject*)self);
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

static PyObject* open_with(ZkLibrary* self, ZkOpenFn open, PyObject* name) {
  if (!loaded(self)) return NULL;
  PyObject* encoded = zk_file_name_bytes(name);
  if (encoded == NULL) return NULL;
  ZkHandle handle = open(PyBytes_AS_STRING(encoded));
  Py_DECREF(encoded);
  return handle_result(handle);
}

static PyObject* lib_OpenRead(ZkLibrary* self, PyObject* name) {
  return open_with(self, self->fn.OpenRead, name);
}

static PyObject* lib_OpenWrite(ZkLibrary* self, PyObject* name) {
  return open_with(self, self->fn.OpenWrite, name);
}

static PyObject* call_on_handle(ZkLibrary* self, size_t offset, PyObject* argument) {
  ZkHandle handle;
  if (!loaded(self) || zk_handle_arg(argument, &handle) < 0) return NULL;
  ZkReadFn function;  // Close has the same C type as the reads
  memcpy(&function, (char*)&self->fn + offset, sizeof function);
  return PyLong_FromLong(function(handle));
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

static PyObject* write_call(ZkLibrary* self, ZkKind kind, const char* name, PyObject* const* args,
                       Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_Format(PyExc_TypeError, "%s() takes 2 arguments (%zd given)", name, nargs);
    return NULL;
  }
  ZkHandle handle;
  ZkValue value;
  if (!loaded(self) || zk_handle_arg(args[0], &handle) < 0 ||
      zk_value_arg(args[1], kind, &value) < 0)
    return NULL;
  return PyLong_FromLong(zk_write_value(&self->fn, kind, handle, value));
}

#define WRITE(name, kind)                                                                \
  static PyObject* lib_##name(ZkLibrary* self, PyObject* const* args, Py_ssize_t nargs) { \
    return write_call(self, kind, #name, args, nargs);                                         \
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
    METHOD(WriteByte, METH_FASTCALL, "WriteByte(handle, int) -> status; the low 8 bits."),
    METHOD(WriteInt16, METH_FASTCALL, "WriteInt16(handle, int) -> status; the low 16 bits."),
    METHOD(WriteInt32, METH_FASTCALL, "WriteInt32(handle, int) -> status; the low 32 bits."),
    METHOD(WriteFloat, METH_FASTCALL, "WriteFloat(handle, number) -> status; rounded to single."),
    METHOD(WriteFloatAsDouble, METH_FASTCALL,
           "WriteFloatAsDouble(handle, number) -> status; rounded to single, then widened."),
    {NULL, NULL, 0, NULL},
};

static PyMemberDef library_members[] = {
    {"path", T_OBJECT, offsetof(ZkLibrary, path), READONLY, "The path or name it was loaded by."},
    {NULL, 0, 0, 0, NULL},
};

PyTypeObject ZkLibraryType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "zorveka._core.Library",
    .tp_basicsize = sizeof(ZkLibrary),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "Library(path): ZORVEKA loaded from path, its fifteen functions as methods.",
    .tp_methods = zk_library_methods,
    .tp_members = library_members,
    .tp_init = (initproc)library_init,
    .tp_new = PyType_GenericNew,
    .tp_dealloc = (destructor)library_dealloc,
};
