/* File.read_many and File.write_many: many values in one Python call, still
 * one library call per value (plus its getter for reads).
 *
 * On a regular file, read_many holds the GIL and zorveka.slot_lock while it
 * fills the array; it lets go of the lock only to grow the array. The GIL
 * alone would not keep other readers out: ctypes calls run without it, so a
 * thread reading through raw ctypes calls may be between its read and its
 * getter. Such a thread holds the slot lock, as the rule asks, so the loop
 * waits for it; taking it once per chunk instead of per value keeps the
 * loop at the library's own cost. Holding the GIL as well means no Python
 * code runs meanwhile: nothing can close the file under the loop, and no
 * finalizer can run on this thread and wait for the lock it holds. Other
 * Python threads pause until the call returns, so very long reads are
 * better cut into chunks.
 *
 * On any other file (a FIFO, a device) every value is a call of its own
 * without the GIL, the handle read before each under the lock, so a quiet
 * FIFO stops nobody but the readers of the slots.
 *
 * The stable ABI of 3.8 has no buffer protocol: the array is reached through
 * array.buffer_info() (it is this call's own until returned), and a buffer
 * to write through memoryview.tobytes() (one copy), except an array.array
 * or bytes written to a regular file, read in place while the GIL is held.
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
 * that the file cannot fill costs little), filled in place, grown while the
 * file has more, and cut to the values read. */
enum { FIRST_CAPACITY = 1 << 20 };

/* count zero items: a new array.array, or appended to *array when it exists.
 * One allocation of the final size: growing an empty array into a large one
 * costs a page fault per page on every call. */
static int grow(PyObject* array_type, PyObject** array, char typecode, Py_ssize_t count) {
  PyObject* zero = PyObject_CallFunction(array_type, "C(i)", typecode, 0);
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

/* The address of an array.array's items (array.buffer_info()[0]; NULL
 * for an empty one); -1 with an exception set on an error. */
static int array_address(PyObject* array, char** address) {
  PyObject* info = PyObject_CallMethod(array, "buffer_info", NULL);
  if (info == NULL) return -1;
  *address = PyTuple_Check(info) && PyTuple_Size(info) == 2
                 ? PyLong_AsVoidPtr(PyTuple_GetItem(info, 0))
                 : NULL;
  Py_DECREF(info);
  return PyErr_Occurred() ? -1 : 0;
}

/* Fills array[*n .. capacity). A regular file: under the slot lock, taken
 * once for all those values and released before anything else may run
 * Python code (a grown array, a garbage collection), so no finalizer can
 * wait for the lock this thread holds. Any other file: value by value
 * without the GIL. Waiting for the lock lets other threads run, so the
 * handle is read again after it is taken. */
static int32_t fill_array(ZkFile* self, ZkKind kind, PyObject* array, Py_ssize_t* n,
                          Py_ssize_t capacity, int* failed) {
  char* buffer;
  if (array_address(array, &buffer) < 0) {
    *failed = 1;
    return ZK_OK;
  }
  const ZkFunctions* fn = &self->library->fn;
  int32_t status = ZK_OK;
  while (*n < capacity && status == ZK_OK) {
    if (zk_slot_lock_acquire() < 0) {
      *failed = 1;
      break;
    }
    ZkHandle handle = zk_file_handle(self);
    if (handle == NULL) {
      zk_slot_lock_release();
      *failed = 1;
      break;
    }
    if (!self->blocking) {
      status = fill(fn, kind, handle, buffer, n, capacity);
      zk_slot_lock_release();
      break;
    }
    self->busy++;
    Py_BEGIN_ALLOW_THREADS
    status = fill(fn, kind, handle, buffer, n, *n + 1);
    Py_END_ALLOW_THREADS
    self->busy--;
    zk_slot_lock_release();
    if (PyErr_CheckSignals() < 0) {
      *failed = 1;
      break;
    }
  }
  return status;
}

PyObject* zk_file_read_many(ZkFile* self, PyObject* args) {
  PyObject *kind_object, *count_object;
  if (!PyArg_UnpackTuple(args, "read_many", 2, 2, &kind_object, &count_object)) return NULL;
  ZkKind kind;
  if (zk_kind_arg(kind_object, 1, &kind) < 0) return NULL;
  Py_ssize_t count = PyNumber_AsSsize_t(count_object, PyExc_OverflowError);
  if (count == -1 && PyErr_Occurred()) return NULL;
  if (count < 0) {
    PyErr_SetString(PyExc_ValueError, "read_many: count must not be negative");
    return NULL;
  }
  if (zk_file_handle(self) == NULL) return NULL;

  PyObject* array_type = self->library->array_type;
  char typecode = read_typecode(kind);
  PyObject* values = NULL;
  Py_ssize_t n = 0, capacity = 0;
  int32_t status = ZK_OK;
  int failed = 0;
  do {
    Py_ssize_t more = capacity == 0 ? FIRST_CAPACITY : capacity;
    if (more > count - capacity) more = count - capacity;
    if (grow(array_type, &values, typecode, more) < 0) {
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

/* 1 when a buffer's items (struct format, item size) are plain native or
 * little-endian numbers this code decodes itself; 0 to leave the object to
 * iteration. */
static int item_class(const char* format, Py_ssize_t size, ItemClass* item) {
  if (*format == '@' || *format == '=' || (PY_LITTLE_ENDIAN && *format == '<')) format++;
  if (format[0] == '\0' || format[1] != '\0') return 0;
  if (strchr("bhilqn", format[0])) *item = ITEM_SIGNED;
  else if (strchr("BHILQN?", format[0])) *item = ITEM_UNSIGNED;
  else if (format[0] == 'f' || format[0] == 'd') *item = ITEM_FLOAT;
  else return 0;
  if (*item == ITEM_FLOAT) return size == (format[0] == 'f' ? 4 : 8);
  return size == 1 || size == 2 || size == 4 || size == 8;
}

enum { ITEM_OK = 0, ITEM_NOT_INTEGER = -1, ITEM_TOO_LARGE = -2 };

/* The value of one item for a write of kind, without the GIL: floats into
 * an integer kind are refused, as a float argument is, and doubles beyond
 * the single range, as write_float refuses them. */
static int item_value(const char* data, Py_ssize_t size, ItemClass item, ZkKind kind,
                      ZkValue* out) {
  int to_float = kind == ZK_FLOAT || kind == ZK_FLOAT_AS_DOUBLE;
  if (item == ITEM_FLOAT) {
    if (!to_float) return ITEM_NOT_INTEGER;
    if (size == 4) {
      memcpy(&out->single, data, 4);  // every bit kept, as WriteFloat keeps them
      return ITEM_OK;
    }
    double number;
    memcpy(&number, data, 8);
    return zk_narrow_checked(number, &out->single) == 0 ? ITEM_OK : ITEM_TOO_LARGE;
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
  return ITEM_OK;
}

/* Items already of the kind's C type (int32 items for an int32 write,
 * singles for a float or float_as_double write...) go through a loop of
 * typed loads; anything else is converted item by item. */
#define WRITE_LOOP(function, type)                                  \
  for (; *written < end; ++*written) {                              \
    type value;                                                      \
    memcpy(&value, data + *written * (Py_ssize_t)sizeof value, sizeof value); \
    int32_t status = fn->function(handle, value);                   \
    if (status != ZK_OK) return status;                             \
  }                                                                  \
  return ZK_OK;

/* Writes items [*written .. end) of data; *written counts the values
 * written. Needs no GIL; a bad item stops it with *bad set. */
static int32_t write_items(const ZkFunctions* fn, ZkKind kind, ZkHandle handle, const char* data,
                           Py_ssize_t size, ItemClass item, Py_ssize_t* written, Py_ssize_t end,
                           int* bad) {
  int integer = item != ITEM_FLOAT;
  if (kind == ZK_BYTE && integer && size == 1) { WRITE_LOOP(WriteByte, int8_t) }
  if (kind == ZK_INT16 && integer && size == 2) { WRITE_LOOP(WriteInt16, int16_t) }
  if (kind == ZK_INT32 && integer && size == 4) { WRITE_LOOP(WriteInt32, int32_t) }
  if (kind == ZK_FLOAT && !integer && size == 4) { WRITE_LOOP(WriteFloat, float) }
  if (kind == ZK_FLOAT_AS_DOUBLE && !integer && size == 4) { WRITE_LOOP(WriteFloatAsDouble, float) }
  for (; *written < end; ++*written) {
    ZkValue value;
    *bad = item_value(data + *written * size, size, item, kind, &value);
    if (*bad != ITEM_OK) return ZK_OK;
    int32_t status = zk_write_value(fn, kind, handle, value);
    if (status != ZK_OK) return status;
  }
  return ZK_OK;
}

/* Writes count items of size bytes at data: at once on a regular file, or
 * value by value without the GIL on any other. */
static int32_t write_buffer(ZkFile* self, ZkKind kind, const char* data, Py_ssize_t count,
                            Py_ssize_t size, ItemClass item, Py_ssize_t* written, int* failed) {
  const ZkFunctions* fn = &self->library->fn;
  int32_t status = ZK_OK;
  int bad = ITEM_OK;
  while (*written < count && status == ZK_OK && bad == ITEM_OK) {
    ZkHandle handle = zk_file_handle(self);
    if (handle == NULL) {
      *failed = 1;
      return ZK_OK;
    }
    if (!self->blocking) {
      status = write_items(fn, kind, handle, data, size, item, written, count, &bad);
      break;
    }
    self->busy++;
    Py_BEGIN_ALLOW_THREADS
    status = write_items(fn, kind, handle, data, size, item, written, *written + 1, &bad);
    Py_END_ALLOW_THREADS
    self->busy--;
    if (bad == ITEM_OK && PyErr_CheckSignals() < 0) {
      *failed = 1;
      return ZK_OK;
    }
  }
  if (bad != ITEM_OK) {
    *failed = 1;
    if (bad == ITEM_NOT_INTEGER)
      PyErr_SetString(PyExc_TypeError, "write_many: an integer kind needs integers, not floats");
    else
      PyErr_SetString(PyExc_OverflowError, "float too large to pack with f format");
  }
  return status;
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
    int converted = zk_value_arg(item, kind, 1, &value);
    Py_DECREF(item);
    ZkHandle handle = converted < 0 ? NULL : zk_file_handle(self);
    if (handle == NULL) break;
    status = zk_file_write(self, kind, handle, value);
    if (status != ZK_OK) break;
    ++*written;
  }
  Py_DECREF(iterator);
  if (PyErr_Occurred()) *failed = 1;
  return status;
}

/* A memoryview's int or str attribute; -1 / NULL with an exception set. */
static Py_ssize_t view_size(PyObject* view, const char* name) {
  PyObject* value = PyObject_GetAttrString(view, name);
  if (value == NULL) return -1;
  Py_ssize_t size = PyLong_AsSsize_t(value);
  Py_DECREF(value);
  return size;
}

/* The items of a buffer as C data: *owner keeps them alive (the object
 * itself for bytes, and for an array.array on a regular file while the GIL
 * is held; else a bytes copy in C order, whatever the view's strides or
 * dimensions). Returns 1 with the data, 0 for an object that is no buffer
 * of numbers (left to iteration), -1 on an error. */
static int buffer_items(ZkFile* self, PyObject* values, PyObject** owner, const char** data,
                        Py_ssize_t* count, Py_ssize_t* size, ItemClass* item) {
  PyObject* view = PyMemoryView_FromObject(values);
  if (view == NULL) {
    PyErr_Clear();
    return 0;
  }
  int result = -1;
  PyObject* format = PyObject_GetAttrString(view, "format");
  PyObject* ascii = format ? PyUnicode_AsASCIIString(format) : NULL;
  Py_ssize_t ndim = ascii ? view_size(view, "ndim") : -1;
  *size = ndim >= 0 ? view_size(view, "itemsize") : -1;
  Py_ssize_t bytes = *size >= 0 ? view_size(view, "nbytes") : -1;
  if (bytes < 0) goto done;
  if (ndim == 0) {
    PyErr_SetString(PyExc_TypeError, "write_many needs an iterable or a buffer of values, "
                                     "not a 0-dimensional buffer");
    goto done;
  }
  if (!item_class(PyBytes_AsString(ascii), *size, item)) {
    result = 0;
    goto done;
  }
  *count = bytes / *size;
  if (PyBytes_CheckExact(values) ||
      (!self->blocking && Py_TYPE(values) == (PyTypeObject*)self->library->array_type)) {
    char* address = NULL;
    if (PyBytes_CheckExact(values)) address = PyBytes_AsString(values);
    else if (array_address(values, &address) < 0) goto done;
    *data = address;
    Py_INCREF(values);
    *owner = values;
  } else {
    *owner = PyObject_CallMethod(view, "tobytes", NULL);
    if (*owner == NULL) goto done;
    *data = PyBytes_AsString(*owner);
  }
  result = 1;
done:
  Py_XDECREF(ascii);
  Py_XDECREF(format);
  Py_DECREF(view);
  return result;
}

PyObject* zk_file_write_many(ZkFile* self, PyObject* args) {
  PyObject *kind_object, *values;
  if (!PyArg_UnpackTuple(args, "write_many", 2, 2, &kind_object, &values)) return NULL;
  ZkKind kind;
  if (zk_kind_arg(kind_object, 0, &kind) < 0) return NULL;
  if (zk_file_handle(self) == NULL) return NULL;

  Py_ssize_t written = 0;
  int failed = 0;
  int32_t status = ZK_OK;
  PyObject* owner = NULL;
  const char* data = NULL;
  Py_ssize_t count = 0, size = 0;
  ItemClass item = ITEM_SIGNED;
  int as_buffer = buffer_items(self, values, &owner, &data, &count, &size, &item);
  if (as_buffer < 0) return NULL;
  if (as_buffer) {
    status = write_buffer(self, kind, data, count, size, item, &written, &failed);
    Py_DECREF(owner);
  } else {
    status = write_iterable(self, kind, values, &written, &failed);
  }
  if (failed) return NULL;
  if (status != ZK_OK) return zk_file_raise(self, status, NULL, written);
  return PyLong_FromSsize_t(written);
}
