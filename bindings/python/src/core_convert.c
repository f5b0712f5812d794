/* Arguments converted as the ctypes layer converts them, so both layers
 * write the same bytes for the same Python values and refuse the same ones:
 * a write takes what struct.pack takes for its code and nothing else (no
 * buffer, no ctypes object): an integer (int, bool, anything with
 * __index__) keeps its low bits as a C cast would; a number (also anything
 * with __float__ or __index__) is rounded to single. The File methods also
 * refuse a finite number beyond the single range, as struct.pack('<f')
 * does; a NaN keeps its bits either way. */
#include <string.h>

#include "core.h"

int zk_handle_arg(PyObject* value, ZkHandle* handle) {
  if (value == Py_None) {
    *handle = NULL;
    return 0;
  }
  if (!PyLong_Check(value)) {
    PyErr_Format(PyExc_TypeError, "a handle is an int (or None for no handle), not %R",
                 (PyObject*)Py_TYPE(value));
    return -1;
  }
  unsigned long long bits = PyLong_AsUnsignedLongLongMask(value);
  if (bits == (unsigned long long)-1 && PyErr_Occurred()) return -1;
  *handle = (ZkHandle)(uintptr_t)bits;
  return 0;
}

int zk_narrow_checked(double number, float* out) {
  if (number != number) {  // sign, the payload's top 23 bits, the signalling bit as it was
    uint64_t bits;
    memcpy(&bits, &number, sizeof bits);
    uint32_t single = (uint32_t)(bits >> 32 & 0x80000000u) | 0x7F800000u |
                      (uint32_t)(bits >> 29 & 0x7FFFFFu);
    if ((single & 0x7FFFFFu) == 0) single |= 0x400000u;  // a payload only in the lost bits
    memcpy(out, &single, sizeof single);
    return 0;
  }
  float single = (float)number;
  if ((single > 3.4028235e38f || single < -3.4028235e38f) &&
      number <= 1.7976931348623157e308 && number >= -1.7976931348623157e308)
    return -1;  // finite, rounded to an infinity
  *out = single;
  return 0;
}

int zk_narrow(double number, int strict, float* out) {
  if (!strict && number == number) {  // as a C cast converts; a NaN keeps its bits below
    *out = (float)number;
    return 0;
  }
  if (zk_narrow_checked(number, out) == 0) return 0;
  PyErr_SetString(PyExc_OverflowError, "float too large to pack with f format");
  return -1;
}

double zk_widen(float single) {
  if (single != single) {
    uint32_t bits;
    memcpy(&bits, &single, sizeof bits);
    uint64_t wide = (uint64_t)(bits & 0x80000000u) << 32 | 0x7FF0000000000000ull |
                    (uint64_t)(bits & 0x7FFFFFu) << 29;
    double number;
    memcpy(&number, &wide, sizeof number);
    return number;
  }
  return single;
}

/* The low bits of an integer: an int, or anything with __index__. */
static int integer_bits(PyObject* value, ZkValue* out) {
  PyObject* integer = PyNumber_Index(value);
  if (integer == NULL) return -1;
  out->bits = PyLong_AsUnsignedLongLongMask(integer);
  Py_DECREF(integer);
  return (out->bits == (uint64_t)-1 && PyErr_Occurred()) ? -1 : 0;
}

int zk_value_arg(PyObject* value, ZkKind kind, int strict, ZkValue* out) {
  int is_float = kind == ZK_FLOAT || kind == ZK_FLOAT_AS_DOUBLE;
  if (is_float && PyFloat_CheckExact(value))
    return zk_narrow(PyFloat_AsDouble(value), strict, &out->single);
  if (!is_float && PyLong_CheckExact(value)) {
    out->bits = PyLong_AsUnsignedLongLongMask(value);
    return (out->bits == (uint64_t)-1 && PyErr_Occurred()) ? -1 : 0;
  }
  if (is_float) {
    double number = PyFloat_AsDouble(value);
    if (number == -1.0 && PyErr_Occurred()) return -1;
    return zk_narrow(number, strict, &out->single);
  }
  if (PyFloat_Check(value)) {  // as ctypes: a float is no integer, even 2.0
    PyErr_SetString(PyExc_TypeError, "an integer is needed, not a float");
    return -1;
  }
  return integer_bits(value, out);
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
  if ((Py_ssize_t)strlen(PyBytes_AsString(encoded)) != PyBytes_Size(encoded)) {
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
