/* Arguments converted as the binding's ctypes declarations convert them, so
 * both layers write the same bytes for the same Python values: an integer
 * (int, bool, anything with __index__) keeps its low bits as a C cast would;
 * a number (also anything with __float__) is rounded to single; an instance
 * of the matching ctypes scalar type passes its bits unchanged. */
#include <string.h>

#include "core.h"

int zk_handle_arg(PyObject* value, ZkHandle* handle) {
  if (value == Py_None) {
    *handle = NULL;
    return 0;
  }
  if (PyFloat_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "a handle is an int or None");
    return -1;
  }
  unsigned long long bits = PyLong_AsUnsignedLongLongMask(value);
  if (bits == (unsigned long long)-1 && PyErr_Occurred()) return -1;
  *handle = (ZkHandle)(uintptr_t)bits;
  return 0;
}

/* The ctypes scalar whose value a write of kind takes as is ("<f" is
 * c_float's format, "<i" c_int32's...). */
static const char* ctypes_format(ZkKind kind) {
  switch (kind) {
    case ZK_BYTE: return "<b";
    case ZK_INT16: return "<h";
    case ZK_INT32: return "<i";
    default: return "<f";
  }
}

/* 1 and the bits when value is a ctypes scalar of the kind's exact type
 * (read through the buffer protocol, so a signalling NaN stays signalling),
 * 0 when it is something else. */
static int ctypes_scalar(PyObject* value, ZkKind kind, ZkValue* out) {
  if (!PyObject_CheckBuffer(value) || PyBytes_Check(value) || PyByteArray_Check(value)) return 0;
  Py_buffer view;
  if (PyObject_GetBuffer(value, &view, PyBUF_FORMAT | PyBUF_ND) < 0) {
    PyErr_Clear();
    return 0;
  }
  int matches = view.ndim == 0 && view.format != NULL &&
                strcmp(view.format, ctypes_format(kind)) == 0;
  if (matches) {
    out->bits = 0;
    if (kind == ZK_FLOAT || kind == ZK_FLOAT_AS_DOUBLE) {
      memcpy(&out->single, view.buf, sizeof out->single);
    } else {
      int64_t integer = 0;
      if (view.itemsize == 1) integer = *(const int8_t*)view.buf;
      if (view.itemsize == 2) { int16_t v; memcpy(&v, view.buf, 2); integer = v; }
      if (view.itemsize == 4) { int32_t v; memcpy(&v, view.buf, 4); integer = v; }
      out->bits = (uint64_t)integer;
    }
  }
  PyBuffer_Release(&view);
  return matches;
}

int zk_value_arg(PyObject* value, ZkKind kind, ZkValue* out) {
  int is_float = kind == ZK_FLOAT || kind == ZK_FLOAT_AS_DOUBLE;
  if (is_float && PyFloat_CheckExact(value)) {
    out->single = (float)PyFloat_AS_DOUBLE(value);
    return 0;
  }
  if (!is_float && PyLong_CheckExact(value)) {
    out->bits = PyLong_AsUnsignedLongLongMask(value);
    return (out->bits == (uint64_t)-1 && PyErr_Occurred()) ? -1 : 0;
  }
  if (!PyLong_Check(value) && !PyFloat_Check(value) && ctypes_scalar(value, kind, out)) return 0;
  if (is_float) {
    double number = PyFloat_AsDouble(value);
    if (number == -1.0 && PyErr_Occurred()) return -1;
    out->single = (float)number;
    return 0;
  }
  if (PyFloat_Check(value)) {  // as ctypes: a float is no integer, even 2.0
    PyErr_Format(PyExc_TypeError, "an integer is needed, not %.100s", Py_TYPE(value)->tp_name);
    return -1;
  }
  out->bits = PyLong_AsUnsignedLongLongMask(value);
  return (out->bits == (uint64_t)-1 && PyErr_Occurred()) ? -1 : 0;
}

int32_t zk_write_value(const ZkFunctions* fn, ZkKind kind, ZkHandle handle, ZkValue value) {
  switch (kind) {
    case ZK_BYTE: return fn->WriteByte(handle, (int8_t)(uint8_t)value.bits);
    case ZK_INT16: return fn->WriteInt16(handle, (int16_t)(uint16_t)value.bits);
    case ZK_INT32: return fn->WriteInt32(handle, (int32_t)(uint32_t)value.bits);
    case ZK_FLOAT: return fn->WriteFloat(handle, value.single);
    default: return fn->WriteFloatAsDouble(handle, value.single);
  }
}

PyObject* zk_file_name_bytes(PyObject* name) {
  PyObject* path = PyOS_FSPath(name);
  if (path == NULL) return NULL;
  PyObject* encoded;
  if (PyUnicode_Check(path)) {
#ifdef _WIN32
    encoded = PyUnicode_AsMBCSString(path);  // the ANSI code page the library opens with
#else
    encoded = PyUnicode_EncodeFSDefault(path);
#endif
    Py_DECREF(path);
    if (encoded == NULL) return NULL;
  } else {
    encoded = path;  // PyOS_FSPath gives str or bytes
  }
  if ((Py_ssize_t)strlen(PyBytes_AS_STRING(encoded)) != PyBytes_GET_SIZE(encoded)) {
    Py_DECREF(encoded);
    PyErr_SetString(PyExc_ValueError, "embedded null byte in file name");
    return NULL;
  }
  return encoded;
}

int zk_kind_arg(PyObject* name, int reading, ZkKind* kind) {
  static const char* const names[] = {"byte", "int16", "int32", "float", "double_as_float",
                                      "float_as_double"};
  if (PyUnicode_Check(name)) {
    for (int k = 0; k <= ZK_FLOAT_AS_DOUBLE; k++) {
      if (k == (reading ? ZK_FLOAT_AS_DOUBLE : ZK_DOUBLE_AS_FLOAT)) continue;
      if (PyUnicode_CompareWithASCIIString(name, names[k]) == 0) {
        *kind = (ZkKind)k;
        return 0;
      }
    }
  }
  PyErr_Format(PyExc_ValueError, "unknown %s kind %R", reading ? "read" : "write", name);
  return -1;
}
