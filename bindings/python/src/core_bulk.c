/* File.read_many and File.write_many: many values in one Python call, still
 * one library call per value (plus its getter for reads).
 *
 * read_many holds zorveka.slot_lock for a chunk of values at a time. The
 * GIL alone would not keep other readers out: ctypes calls run without it,
 * so a thread reading through raw ctypes calls may be between its read and
 * its getter. Such a thread holds the slot lock, as the rule asks, so the
 * loop waits for it; taking it once per chunk instead of per value keeps
 * the loop at the library's own cost. A long chunk runs without the GIL,
 * counted as a call in flight (close waits for it); no Python code runs on
 * this thread while it holds the lock, so no finaliser here can wait for
 * it. On a file that may wait (a FIFO, a device) each chunk runs through
 * zk_run_blocking, so Ctrl-C cancels it in its wait; the values read before
 * stay in the result.
 *
 * The stable ABI of 3.8 has no buffer protocol: the array is reached through
 * array.buffer_info() (it is this call's own until returned), and a buffer
 * to write through memoryview.tobytes() (one copy), except bytes, and an
 * array.array written while the GIL is held (it could be resized once the
 * GIL is let go, so a long one goes a chunk at a time through a copy).
 *
 * write_many takes no slot lock (writes leave the slots alone) and rereads
 * the handle after every step that may run Python code (a generator, an
 * __index__), so a file closed meanwhile raises instead of writing through a
 * handle the library may have handed out again. */
#include <string.h>

#include "core.h"

#ifndef PyBUF_READ  /* a memoryview flag the limited API declares only from 3.11 */
#define PyBUF_READ 0x100
#endif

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
 * it returns. A C loop per kind, so the store is one typed move. *n counts
 * each value as it lands: a cancelled chunk starts again after the last. */
#define FILL_LOOP(read, get, type)                       \
  for (; i < end; i++) {                                 \
    int32_t status = fn->read(handle);                   \
    if (status != ZK_OK) return status;                  \
    type value = (type)fn->get();                        \
    memcpy(buffer + (size_t)i * sizeof value, &value, sizeof value); \
    *n = i + 1;                                          \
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

/* Values per turn of the slot lock and per release of the GIL: well under
 * a millisecond of library calls, so other threads and signal handlers
 * wait no longer than that behind a long read_many or write_many, and a
 * chunk's buffer (256 KiB of int32) stays small beside a long result. */
enum { CHUNK = 1 << 16 };
/* Fewer values than this run without letting go of the GIL: releasing and
 * taking it again costs more than the calls. */
enum { GIL_FREE_FROM = 4096 };

static Py_ssize_t read_item_size(ZkKind kind) {
  return kind == ZK_BYTE ? 1 : kind == ZK_INT16 ? 2 : 4;
}

/* count zero items: a new array.array in one allocation of that size. */
static PyObject* zeros(PyObject* array_type, char typecode, Py_ssize_t count) {
  PyObject* zero = PyObject_CallFunction(array_type, "C(i)", typecode, 0);
  PyObject* array = zero ? PySequence_Repeat(zero, count) : NULL;
  Py_XDECREF(zero);
  return array;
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

/* One chunk of read_many: values into buffer[got .. want), resumable. */
typedef struct {
  const ZkFunctions* fn;
  ZkKind kind;
  ZkHandle handle;
  char* buffer;
  Py_ssize_t got, want;
  int32_t status;
} FillJob;

static void run_fill(void* context) {
  FillJob* job = context;
  job->status = fill(job->fn, job->kind, job->handle, job->buffer, &job->got, job->want);
}

/* Reads one chunk into buffer under the slot lock: without the GIL on a
 * file that may wait (giving way to signals) or for a long chunk, counted
 * as a call in flight meanwhile. 0, or -1 with an exception set. */
static int read_chunk(ZkFile* self, FillJob* job) {
  if (zk_slot_lock_acquire() < 0) return -1;
  job->handle = zk_file_handle(self);
  if (job->handle == NULL) {
    zk_slot_lock_release();
    return -1;
  }
  self->busy++;
  int failed = 0;
  if (self->blocking) {
    failed = zk_run_blocking(self, 1, run_fill, job);
  } else if (job->want - job->got >= GIL_FREE_FROM) {
    Py_BEGIN_ALLOW_THREADS
    run_fill(job);
    Py_END_ALLOW_THREADS
  } else {
    run_fill(job);
  }
  self->busy--;
  if (!failed) zk_slot_lock_release();
  return failed ? -1 : 0;
}

/* read_many: a count that fits one chunk is read straight into an array
 * made at that size and then cut to the values read (a few MB at most, so
 * a count the file cannot fill costs little). A longer one is read chunk by
 * chunk into a buffer of one chunk and appended to the array, which grows
 * in place: the peak stays the result plus a chunk and the array's
 * over-allocation (1/16), whatever the count. Between chunks the signal
 * handlers run; when one raises, or anything else fails, the values read so
 * far go with the exception as its values attribute. */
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

  Py_ssize_t size = read_item_size(kind);
  int in_place = count <= CHUNK;
  PyObject* values = zeros(self->library->array_type, read_typecode(kind), in_place ? count : 0);
  if (values == NULL) return NULL;
  char* buffer = NULL;
  if (in_place ? array_address(values, &buffer) < 0
               : (buffer = PyMem_Malloc((size_t)(CHUNK * size))) == NULL) {
    if (!PyErr_Occurred()) PyErr_NoMemory();
    Py_DECREF(values);
    return NULL;
  }
  Py_ssize_t n = 0;
  int32_t status = ZK_OK;
  int failed = 0;
  while (n < count) {
    Py_ssize_t want = count - n < CHUNK ? count - n : CHUNK;
    /* In place: indexes into the whole array; else into the chunk buffer. */
    FillJob job = {&self->library->fn, kind, NULL, buffer, in_place ? n : 0,
                   in_place ? count : want, ZK_OK};
    failed = read_chunk(self, &job) < 0;
    Py_ssize_t got = in_place ? job.got - n : job.got;
    if (!in_place && got > 0) {
      PyObject* view = PyMemoryView_FromMemory(buffer, got * size, PyBUF_READ);
      PyObject* done = view ? PyObject_CallMethod(values, "frombytes", "O", view) : NULL;
      Py_XDECREF(view);
      Py_XDECREF(done);
      if (done == NULL) failed = 1;
    }
    n += got;
    status = job.status;
    if (failed || status != ZK_OK || job.got < job.want) break;
    if (PyErr_CheckSignals() < 0) {
      failed = 1;
      break;
    }
  }
  if (!in_place) PyMem_Free(buffer);
  if (in_place && n < count) {
    PyObject *type, *exception, *traceback;
    PyErr_Fetch(&type, &exception, &traceback);
    int cut = PySequence_DelSlice(values, n, count);
    PyErr_Restore(type, exception, traceback);
    if (cut < 0 && !failed) failed = 1;
  }
  if (failed) {
    zk_attach_to_exception("values", values);
    Py_DECREF(values);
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

/* One chunk of a buffer's items for write_items, resumable: done counts
 * the items of data written so far. */
typedef struct {
  const ZkFunctions* fn;
  ZkKind kind;
  ZkHandle handle;
  const char* data;
  Py_ssize_t size;
  ItemClass item;
  Py_ssize_t done, end;
  int bad;
  int32_t status;
} ItemsJob;

static void run_items(void* context) {
  ItemsJob* job = context;
  job->status = write_items(job->fn, job->kind, job->handle, job->data, job->size, job->item,
                            &job->done, job->end, &job->bad);
}

/* Runs a write job on the file's handle: through zk_run_blocking on a file
 * that may wait, without the GIL when long, counted as a call in flight;
 * 0, or -1 with an exception set. */
static int run_write_job(ZkFile* self, ZkHandle* handle, void (*run)(void*), void* job,
                         Py_ssize_t values) {
  *handle = zk_file_handle(self);
  if (*handle == NULL) return -1;
  self->busy++;
  int failed = 0;
  if (self->blocking) {
    failed = zk_run_blocking(self, 0, run, job);
  } else if (values >= GIL_FREE_FROM) {
    Py_BEGIN_ALLOW_THREADS
    run(job);
    Py_END_ALLOW_THREADS
  } else {
    run(job);
  }
  self->busy--;
  return failed ? -1 : 0;
}

/* Writes count items of size bytes, a chunk at a time, checking for
 * signals between chunks. data is the items when they cannot move (bytes,
 * or a copy); movable, an array.array, is read in place while the GIL is
 * held, and a chunk long enough to let the GIL go is copied first (the
 * array may be resized meanwhile; its length is taken again per chunk). */
static int32_t write_buffer(ZkFile* self, ZkKind kind, const char* data, PyObject* movable,
                            Py_ssize_t count, Py_ssize_t size, ItemClass item,
                            Py_ssize_t* written, int* failed) {
  int32_t status = ZK_OK;
  char* scratch = NULL;
  ItemsJob job = {&self->library->fn, kind, NULL, NULL, size, item, 0, 0, ITEM_OK, ZK_OK};
  while (*written < count && status == ZK_OK && job.bad == ITEM_OK) {
    Py_ssize_t chunk = count - *written < CHUNK ? count - *written : CHUNK;
    job.data = data + *written * size;
    if (movable != NULL) {
      char* address = NULL;
      Py_ssize_t length = PySequence_Size(movable);
      if (length < 0 || array_address(movable, &address) < 0) {
        *failed = 1;
        break;
      }
      if (length - *written < chunk) chunk = length - *written;  // shrunk meanwhile
      if (chunk <= 0) break;
      job.data = address + *written * size;
      if (self->blocking || chunk >= GIL_FREE_FROM) {
        if (scratch == NULL && (scratch = PyMem_Malloc((size_t)(CHUNK * size))) == NULL) {
          PyErr_NoMemory();
          *failed = 1;
          break;
        }
        memcpy(scratch, job.data, (size_t)(chunk * size));
        job.data = scratch;
      }
    }
    job.done = 0;
    job.end = chunk;
    int job_failed = run_write_job(self, &job.handle, run_items, &job, chunk);
    *written += job.done;
    status = job.status;
    if (job_failed || (job.bad == ITEM_OK && status == ZK_OK && *written < count &&
                       PyErr_CheckSignals() < 0)) {
      *failed = 1;
      break;
    }
  }
  PyMem_Free(scratch);
  if (!*failed && job.bad != ITEM_OK) {
    *failed = 1;
    if (job.bad == ITEM_NOT_INTEGER)
      PyErr_SetString(PyExc_TypeError, "write_many: an integer kind needs integers, not floats");
    else
      PyErr_SetString(PyExc_OverflowError, "float too large to pack with f format");
  }
  return status;
}

/* Values of an iterable already converted, written on a file that may wait:
 * a batch per thread rather than a thread per value. */
enum { BATCH = 4096 };
typedef struct {
  const ZkFunctions* fn;
  ZkKind kind;
  ZkHandle handle;
  const ZkValue* values;
  Py_ssize_t done, end;
  int32_t status;
} BatchJob;

static void run_batch(void* context) {
  BatchJob* job = context;
  job->status = ZK_OK;
  for (; job->done < job->end; job->done++) {
    job->status = zk_write_value(job->fn, job->kind, job->handle, job->values[job->done]);
    if (job->status != ZK_OK) return;
  }
}

static int32_t write_batch(ZkFile* self, ZkKind kind, const ZkValue* values, Py_ssize_t n,
                           Py_ssize_t* written, int* failed) {
  BatchJob job = {&self->library->fn, kind, NULL, values, 0, n, ZK_OK};
  if (run_write_job(self, &job.handle, run_batch, &job, n) < 0) *failed = 1;
  *written += job.done;
  return job.status;
}

/* Writes the items of any iterable, converted one by one: each written at
 * once on a regular file (the handle read again after the conversion, which
 * may run Python code), in batches on a file that may wait. */
static int32_t write_iterable(ZkFile* self, ZkKind kind, PyObject* values, Py_ssize_t* written,
                              int* failed) {
  PyObject* iterator = PyObject_GetIter(values);
  if (iterator == NULL) {
    *failed = 1;
    return ZK_OK;
  }
  ZkValue* batch = self->blocking ? PyMem_New(ZkValue, BATCH) : NULL;
  if (self->blocking && batch == NULL) {
    Py_DECREF(iterator);
    PyErr_NoMemory();
    *failed = 1;
    return ZK_OK;
  }
  int32_t status = ZK_OK;
  Py_ssize_t pending = 0;
  PyObject* item;
  while ((item = PyIter_Next(iterator)) != NULL) {
    ZkValue value;
    int converted = zk_value_arg(item, kind, 1, &value);
    Py_DECREF(item);
    if (converted < 0) break;
    if (batch != NULL) {
      batch[pending++] = value;
      if (pending == BATCH) {
        status = write_batch(self, kind, batch, pending, written, failed);
        pending = 0;
        if (*failed || status != ZK_OK) break;
      }
      continue;
    }
    ZkHandle handle = zk_file_handle(self);
    if (handle == NULL) break;
    status = zk_file_write(self, kind, handle, value);
    if (status != ZK_OK) break;
    ++*written;
    if (*written % CHUNK == 0 && PyErr_CheckSignals() < 0) break;
  }
  if (pending > 0 && !PyErr_Occurred() && !*failed && status == ZK_OK)
    status = write_batch(self, kind, batch, pending, written, failed);
  PyMem_Free(batch);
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
 * itself for bytes, and an array.array, then also *movable; else a bytes
 * copy in C order, whatever the view's strides or dimensions). Returns 1
 * with the data, 0 for an object that is no buffer of numbers (left to
 * iteration), -1 on an error. An object that refuses a buffer with
 * TypeError is no buffer; any other exception (a KeyboardInterrupt, a
 * MemoryError, a failing __buffer__) is the caller's. */
static int buffer_items(ZkFile* self, PyObject* values, PyObject** owner, PyObject** movable,
                        const char** data, Py_ssize_t* count, Py_ssize_t* size, ItemClass* item) {
  PyObject* view = PyMemoryView_FromObject(values);
  if (view == NULL) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return -1;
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
  if (PyBytes_CheckExact(values)) {
    *data = PyBytes_AsString(values);
    Py_INCREF(values);
    *owner = values;
  } else if (Py_TYPE(values) == (PyTypeObject*)self->library->array_type) {
    *data = NULL;
    Py_INCREF(values);
    *owner = *movable = values;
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
  PyObject *owner = NULL, *movable = NULL;
  const char* data = NULL;
  Py_ssize_t count = 0, size = 0;
  ItemClass item = ITEM_SIGNED;
  int as_buffer = buffer_items(self, values, &owner, &movable, &data, &count, &size, &item);
  if (as_buffer < 0) return NULL;
  if (as_buffer) {
    status = write_buffer(self, kind, data, movable, count, size, item, &written, &failed);
    Py_DECREF(owner);
  } else {
    status = write_iterable(self, kind, values, &written, &failed);
  }
  if (failed) {
    PyObject* count_written = PyLong_FromSsize_t(written);
    if (count_written != NULL) {
      zk_attach_to_exception("written", count_written);
      Py_DECREF(count_written);
    }
    return NULL;
  }
  if (status != ZK_OK) return zk_file_raise(self, status, NULL, written);
  return PyLong_FromSsize_t(written);
}
