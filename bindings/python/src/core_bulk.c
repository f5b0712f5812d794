/* File.read_many and File.write_many: many values in one Python call, still
 * one library call per value (plus its getter for reads).
 *
 * read_many holds the GIL and zorveka.slot_lock while it fills the array; it
 * lets go of the lock only to grow the array. The GIL alone would not keep
 * other readers out: ctypes calls run without it, so a thread reading
 * through raw ctypes calls may be between its read and its getter. Such a
 * thread holds the slot lock, as the rule asks, so the loop waits for it;
 * taking it once per chunk instead of per value keeps the loop at the
 * library's own cost. Holding the GIL as well means no Python code runs
 * meanwhile: nothing can close the file under the loop, and no finalizer can
 * run on this thread and wait for the lock it holds. The price is that other
 * Python threads pause until the call returns, so very long reads are better
 * cut into chunks.
 *
 * write_many takes no slot lock (writes leave the slots alone) and rereads
 * the handle after every step that may run Python code (a generator, an
 * __index__), so a file closed meanwhile raises instead of writing through a
 * handle the library may have handed out again. */
#include <string.h>

#include "core.h"

/* The array type code of the values a read kind returns. */
static char read_typecode(ZkKind kind) {
  switch (kind) {
    case ZK_BYTE: return 'B';
    case ZK_INT16: return 'h';
    case ZK_INT32: return 'i';
    default: return 'f';
  }
}

/* Reads into buffer[*n .. end) until end or a status other than OK, which
 * it returns. A C loop per kind, so the store is one typed move. */
#define FILL_LOOP(read, get, type)                       \
  for (; i < end; i++) {                                 \
    int32_t status = fn->read(handle);                   \
    if (status != ZK_OK) {                               \
      *n = i;                                            \
      return status;                                     \
    }                                                    \
    type value = (type)fn->get();                        \
    memcpy(buffer + (size_t)i * sizeof value, &value, sizeof value); \
  }                                                      \
  break;

static int32_t fill(const ZkFunctions* fn, ZkKind kind, ZkHandle handle, char* buffer,
                    Py_ssize_t* n, Py_ssize_t end) {
  Py_ssize_t i = *n;
  switch (kind) {
    case ZK_BYTE: FILL_LOOP(ReadByte, GetIntVal, uint8_t)
    case ZK_INT16: FILL_LOOP(ReadInt16, GetIntVal, int16_t)
    case ZK_INT32: FILL_LOOP(ReadInt32, GetIntVal, int32_t)
    case ZK_FLOAT: FILL_LOOP(ReadFloat, GetFloatVal, float)
    default: FILL_LOOP(ReadDoubleAsFloat, GetFloatVal, float)
  }
  *n = i;
  return ZK_OK;
}

/* The values go straight into the array.array that read_many returns: it
 * is made at its first size in one allocation (a few MB at most, so a count
 * that the file cannot fill costs little), filled through its buffer, grown
 * while the file has more, and cut to the values read. */
enum { FIRST_CAPACITY = 1 << 20 };

/* count zero items: a new array.array, or appended to *array when it exists.
 * One allocation of the final size: growing an empty array into a large one
 * costs a page fault per page on every call. */
static int grow(PyObject** array, char typecode, Py_ssize_t count) {
  PyObject* zero = PyObject_CallFunction(zk_array_type, "C(i)", typecode, 0);
  PyObject* zeros = zero ? PySequence_Repeat(zero, count) : NULL;
  Py_XDECREF(zero);
  if (zeros == NULL) return -1;
  if (*array == NULL) {
    *array = zeros;
    return 0;
  }
  PyObject* grown = PySequence_InPlaceConcat(*array, zeros);
  Py_DECREF(zeros);
  Py_XDECREF(grown);
  return grown ? 0 : -1;
}

/* Fills array[*n .. capacity) under the slot lock, taken once for all those
 * values and released before anything else may run Python code (a grown
 * array, a garbage collection), so no finalizer can wait for the lock this
 * thread holds. Waiting for the lock lets other threads run, so the handle
 * is read again after it is taken. */
static int32_t fill_array(ZkFile* self, ZkKind kind, PyObject* array, Py_ssize_t* n,
                          Py_ssize_t capacity, int* failed) {
  Py_buffer view;
  if (PyObject_GetBuffer(array, &view, PyBUF_WRITABLE) < 0) {
    *failed = 1;
    return ZK_OK;
  }
  int32_t status = ZK_OK;
  if (zk_slot_lock_acquire() < 0) {
    *failed = 1;
  } else {
    ZkHandle handle = zk_file_handle(self);
    if (handle == NULL) *failed = 1;
    else status = fill(&self->library->fn, kind, handle, view.buf, n, capacity);
    zk_slot_lock_release();
  }
  PyBuffer_Release(&view);
  return status;
}

PyObject* zk_file_read_many(ZkFile* self, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_Format(PyExc_TypeError, "read_many(kind, count) takes 2 arguments (%zd given)", nargs);
    return NULL;
  }
  ZkKind kind;
  if (zk_kind_arg(args[0], 1, &kind) < 0) return NULL;
  Py_ssize_t count = PyNumber_AsSsize_t(args[1], PyExc_OverflowError);
  if (count == -1 && PyErr_Occurred()) return NULL;
  if (count < 0) {
    PyErr_SetString(PyExc_ValueError, "read_many: count must not be negative");
    return NULL;
  }
  if (zk_file_handle(self) == NULL) return NULL;

  char typecode = read_typecode(kind);
  PyObject* values = NULL;
  Py_ssize_t n = 0, capacity = 0;
  int32_t status = ZK_OK;
  int failed = 0;
  do {
    Py_ssize_t more = capacity == 0 ? FIRST_CAPACITY : capacity;
    if (more > count - capacity) more = count - capacity;
    if (grow(&values, typecode, more) < 0) {
      failed = 1;
      break;
    }
    capacity += more;
    if (n < capacity) status = fill_array(self, kind, values, &n, capacity, &failed);
  } while (n < count && status == ZK_OK && !failed);
  if (!failed && n < capacity && PySequence_DelSlice(values, n, capacity) < 0) failed = 1;
  if (failed) {
    Py_XDECREF(values);
    return NULL;
  }
  if (status == ZK_OK || status == ZK_END_OF_FILE) return values;
  zk_file_raise(self, status, values, -1);
  Py_DECREF(values);
  return NULL;
}

/* How a buffer's items are read: signed or unsigned integers, or floats. */
typedef enum { ITEM_SIGNED, ITEM_UNSIGNED, ITEM_FLOAT } ItemClass;

/* 1 when the buffer's items are plain native or little-endian numbers this
 * code decodes itself; 0 to leave the object to iteration. */
static int item_class(const Py_buffer* view, ItemClass* item) {
  const char* format = view->format ? view->format : "B";
  if (*format == '@' || *format == '=' || (PY_LITTLE_ENDIAN && *format == '<')) format++;
  if (format[0] == '\0' || format[1] != '\0') return 0;
  Py_ssize_t size = view->itemsize;
  if (strchr("bhilqn", format[0])) *item = ITEM_SIGNED;
  else if (strchr("BHILQN?", format[0])) *item = ITEM_UNSIGNED;
  else if (format[0] == 'f' || format[0] == 'd') *item = ITEM_FLOAT;
  else return 0;
  if (*item == ITEM_FLOAT) return size == (format[0] == 'f' ? 4 : 8);
  return size == 1 || size == 2 || size == 4 || size == 8;
}

/* The value of item i for a write of kind; floats into an integer kind are
 * refused, as a float argument is. */
static int item_value(const char* data, Py_ssize_t size, ItemClass item, ZkKind kind,
                      ZkValue* out) {
  int to_float = kind == ZK_FLOAT || kind == ZK_FLOAT_AS_DOUBLE;
  if (item == ITEM_FLOAT) {
    if (!to_float) {
      PyErr_SetString(PyExc_TypeError, "write_many: an integer kind needs integers, not floats");
      return -1;
    }
    if (size == 4) {
      memcpy(&out->single, data, 4);  // every bit kept, as WriteFloat keeps them
    } else {
      double number;
      memcpy(&number, data, 8);
      out->single = (float)number;
    }
    return 0;
  }
  uint64_t bits = 0;
  int64_t sign_extended = 0;
  switch (size) {
    case 1: { uint8_t v; memcpy(&v, data, 1); bits = v; sign_extended = (int8_t)v; break; }
    case 2: { uint16_t v; memcpy(&v, data, 2); bits = v; sign_extended = (int16_t)v; break; }
    case 4: { uint32_t v; memcpy(&v, data, 4); bits = v; sign_extended = (int32_t)v; break; }
    default: { uint64_t v; memcpy(&v, data, 8); bits = v; sign_extended = (int64_t)v; break; }
  }
  if (item == ITEM_SIGNED) bits = (uint64_t)sign_extended;
  if (!to_float) {
    out->bits = bits;
  } else {  // through a double, as a Python int argument goes
    double number = item == ITEM_SIGNED ? (double)(int64_t)bits : (double)bits;
    out->single = (float)number;
  }
  return 0;
}

/* A buffer whose items are already the kind's C type (int32 items for an
 * int32 write, singles for a float write...) goes through a loop of typed
 * loads; anything else is converted item by item. */
#define WRITE_LOOP(function, type)                                  \
  for (Py_ssize_t i = 0; i < count; i++) {                          \
    type value;                                                      \
    memcpy(&value, data + i * (Py_ssize_t)sizeof value, sizeof value); \
    int32_t status = fn->function(handle, value);                   \
    if (status != ZK_OK) return status;                             \
    ++*written;                                                      \
  }                                                                  \
  return ZK_OK;

/* Writes the items of a contiguous buffer; *written counts the values written. */
static int32_t write_buffer(ZkFile* self, ZkKind kind, ZkHandle handle, const Py_buffer* view,
                            ItemClass item, Py_ssize_t* written, int* failed) {
  const ZkFunctions* fn = &self->library->fn;
  Py_ssize_t size = view->itemsize;
  Py_ssize_t count = view->len / size;
  const char* data = view->buf;
  int integer = item != ITEM_FLOAT;
  if (kind == ZK_BYTE && integer && size == 1) { WRITE_LOOP(WriteByte, int8_t) }
  if (kind == ZK_INT16 && integer && size == 2) { WRITE_LOOP(WriteInt16, int16_t) }
  if (kind == ZK_INT32 && integer && size == 4) { WRITE_LOOP(WriteInt32, int32_t) }
  if (kind == ZK_FLOAT && !integer && size == 4) { WRITE_LOOP(WriteFloat, float) }
  if (kind == ZK_FLOAT_AS_DOUBLE && !integer && size == 4) { WRITE_LOOP(WriteFloatAsDouble, float) }
  for (Py_ssize_t i = 0; i < count; i++) {
    ZkValue value;
    if (item_value(data + i * size, size, item, kind, &value) < 0) {
      *failed = 1;
      return ZK_OK;
    }
    int32_t status = zk_write_value(fn, kind, handle, value);
    if (status != ZK_OK) return status;
    ++*written;
  }
  return ZK_OK;
}

/* Writes the items of any iterable, converted one by one. */
static int32_t write_iterable(ZkFile* self, ZkKind kind, PyObject* values, Py_ssize_t* written,
                              int* failed) {
  PyObject* iterator = PyObject_GetIter(values);
  if (iterator == NULL) {
    *failed = 1;
    return ZK_OK;
  }
  int32_t status = ZK_OK;
  PyObject* item;
  while ((item = PyIter_Next(iterator)) != NULL) {
    ZkValue value;
    int converted = zk_value_arg(item, kind, &value);
    Py_DECREF(item);
    ZkHandle handle = converted < 0 ? NULL : zk_file_handle(self);
    if (handle == NULL) break;
    status = zk_write_value(&self->library->fn, kind, handle, value);
    if (status != ZK_OK) break;
    ++*written;
  }
  Py_DECREF(iterator);
  if (PyErr_Occurred()) *failed = 1;
  return status;
}

PyObject* zk_file_write_many(ZkFile* self, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_Format(PyExc_TypeError, "write_many(kind, values) takes 2 arguments (%zd given)",
                 nargs);
    return NULL;
  }
  ZkKind kind;
  if (zk_kind_arg(args[0], 0, &kind) < 0) return NULL;
  ZkHandle handle = zk_file_handle(self);
  if (handle == NULL) return NULL;

  Py_ssize_t written = 0;
  int failed = 0;
  int32_t status = ZK_OK;
  Py_buffer view;
  ItemClass item;
  int as_buffer = 0;
  if (PyObject_CheckBuffer(args[1])) {
    if (PyObject_GetBuffer(args[1], &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) == 0) {
      as_buffer = item_class(&view, &item);
      if (!as_buffer) PyBuffer_Release(&view);
    } else {
      PyErr_Clear();  // a strided buffer: its items come by iteration
    }
  }
  if (as_buffer) {
    status = write_buffer(self, kind, handle, &view, item, &written, &failed);
    PyBuffer_Release(&view);
  } else {
    status = write_iterable(self, kind, args[1], &written, &failed);
  }
  if (failed) return NULL;
  if (status != ZK_OK) return zk_file_raise(self, status, NULL, written);
  return PyLong_FromSsize_t(written);
}
