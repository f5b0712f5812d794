/* ZORVEKA: read and write headerless binary files one scalar value per call.
 *
 * A file is exactly the concatenation of the little-endian images of the
 * values written to it. Reads leave their value in one of two process-wide
 * slots (GetIntVal, GetFloatVal); writes take the value as an argument.
 * Every call passes and returns single scalars, so any host that can load a
 * library and call a function by name can use it.
 *
 * This header compiles as strict C99 and C++11 (-pedantic-errors) and
 * later. Its C names carry a Zorveka prefix so that they cannot collide with
 * common system headers (Xlib's Status macro, old macOS's Handle type); C++
 * code also gets zorveka::Handle and zorveka::Status.
 *
 * Calling convention: every function is cdecl on 32-bit Windows (the caller
 * removes the arguments), whatever default the host's compiler is set to
 * (MSVC /Gz, GCC and clang -mrtd make stdcall the default); ZORVEKA_CALL says
 * so on each declaration and on the pointer types below, for hosts that load
 * the DLL by name. Elsewhere there is one C convention and ZORVEKA_CALL is
 * empty.
 *
 * Thread cancellation (POSIX), deferred: a read, write (or the flush of
 * Close) or open that waits in the OS for a pipe, socket or terminal is a
 * cancellation point; a thread cancelled there leaves its handle unlocked
 * and whole (no byte lost or doubled, a value written whole or not at all),
 * usable and closable by other threads, and a cancelled open frees its
 * entry and leaves no file descriptor open. Every other part of every call
 * holds deferred cancellation off. A thread must not be cancelled
 * asynchronously (PTHREAD_CANCEL_ASYNCHRONOUS) while inside a ZORVEKA call,
 * as with the C library's own functions: that could leave a handle locked
 * for good.
 *
 * Floats on 32-bit x86 with the x87 calling convention: GetFloatVal returns
 * its value in the x87 register, and loading a signalling NaN there turns it
 * into a quiet NaN in the host's hands. The slot itself, and every file
 * written through WriteFloat, keep all 32 bits; no library can keep the
 * signalling bit through that return path on that ABI.
 *
 * Why an open failed: when OpenRead or OpenWrite returns 0, errno (POSIX) or
 * GetLastError() (Windows) holds the failing OS call's reason, untouched by
 * anything the library does afterwards. Failures the library decides itself
 * get the platform's usual code: EMFILE / ERROR_TOO_MANY_OPEN_FILES when 509
 * handles are open, EINVAL / ERROR_INVALID_PARAMETER for a null name, ENOENT
 * / ERROR_PATH_NOT_FOUND for an empty one, EISDIR for a directory opened for
 * reading on POSIX. An open allocates nothing, so never fails for memory.
 */
#ifndef ZORVEKA_H
#define ZORVEKA_H

#include <stdint.h>

/* The library's version; the build reads it from here. */
#define ZORVEKA_VERSION_MAJOR 1
#define ZORVEKA_VERSION_MINOR 0
#define ZORVEKA_VERSION_PATCH 0

#if defined(ZORVEKA_BUILDING) && !defined(_WIN32)
#define ZORVEKA_API __attribute__((visibility("default")))
#else
#define ZORVEKA_API
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define ZORVEKA_CALL __cdecl
#else
#define ZORVEKA_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open stream; 0 (NULL) means no stream. Pass only values returned by
 * OpenRead or OpenWrite and not yet closed: a closed handle is refused (-1)
 * only until an open hands out the same value again, after which it reaches
 * that newer file. */
typedef struct ZorvekaStream* ZorvekaHandle;

/* Result of every read and write: one of the ZORVEKA_* values below. */
typedef int32_t ZorvekaStatus;

#define ZORVEKA_OK 0            /* the transfer succeeded */
#define ZORVEKA_NO_STREAM (-1)  /* the handle is 0 or not open; nothing was done */
#define ZORVEKA_END_OF_FILE (-2) /* the stream reached end of file (reads only) */
#define ZORVEKA_STREAM_ERROR (-9) /* the stream's error indicator is set */
/* What a ZORVEKA_STREAM_ERROR costs depends on its cause; the status itself
 * does not say which, and sticks until Close:
 * - The OS failed (or cut short) the write of a full 4096-byte buffer, at
 *   the write that overflowed it: the bytes of that buffer the OS did not
 *   take are lost, the first bytes of the overflowing value among them if it
 *   did not fit whole. Later writes report -9 yet still go to the OS, which
 *   may take them (a disk with room again): the file then holds later values
 *   shifted over the hole. Treat it as damaged; Close may still return 0.
 * - A transfer against the handle's direction (a read on a write handle, a
 *   write on a read handle): nothing is lost. On a write handle later writes
 *   report -9 but still reach the file, and Close returns 0; on a read
 *   handle the file is untouched and every later read reports -9.
 * - The OS failed a read: the file is untouched; the value is not read and
 *   the slots keep their values; every later read reports -9. */

/* Opens an existing file for reading; returns 0 on any failure. */
ZORVEKA_API ZorvekaHandle ZORVEKA_CALL OpenRead(const char* fileName);
/* Creates or truncates a file and opens it for writing; returns 0 on any failure. */
ZORVEKA_API ZorvekaHandle ZORVEKA_CALL OpenWrite(const char* fileName);
/* Writes pending bytes, closes the file and frees the handle; 0 on success,
 * -1 if the handle is not open or this flush or the OS close failed (earlier
 * failed writes are not reported again). */
ZORVEKA_API int32_t ZORVEKA_CALL Close(ZorvekaHandle handle);

/* Reads 1 byte into IntVal, zero-extended (0..255). */
ZORVEKA_API ZorvekaStatus ZORVEKA_CALL ReadByte(ZorvekaHandle handle);
/* Reads a little-endian 16-bit integer into IntVal, sign-extended. */
ZORVEKA_API ZorvekaStatus ZORVEKA_CALL ReadInt16(ZorvekaHandle handle);
/* Reads a little-endian 32-bit integer into IntVal. */
ZORVEKA_API ZorvekaStatus ZORVEKA_CALL ReadInt32(ZorvekaHandle handle);
/* Reads a binary32 image into FloatVal, every bit kept (NaNs included). */
ZORVEKA_API ZorvekaStatus ZORVEKA_CALL ReadFloat(ZorvekaHandle handle);
/* Reads a binary64 image into FloatVal, rounded to nearest single, ties to even. */
ZORVEKA_API ZorvekaStatus ZORVEKA_CALL ReadDoubleAsFloat(ZorvekaHandle handle);
/* Returns the integer slot: the value of the last successful integer read, or 0. */
ZORVEKA_API int32_t ZORVEKA_CALL GetIntVal(void);
/* Returns the float slot: the value of the last successful float read, or 0.0. */
ZORVEKA_API float ZORVEKA_CALL GetFloatVal(void);

/* Writes the low 8 bits of value. */
ZORVEKA_API ZorvekaStatus ZORVEKA_CALL WriteByte(ZorvekaHandle handle, int8_t value);
/* Writes value as a little-endian 16-bit integer. */
ZORVEKA_API ZorvekaStatus ZORVEKA_CALL WriteInt16(ZorvekaHandle handle, int16_t value);
/* Writes value as a little-endian 32-bit integer. */
ZORVEKA_API ZorvekaStatus ZORVEKA_CALL WriteInt32(ZorvekaHandle handle, int32_t value);
/* Writes the binary32 image of value, every bit kept (NaNs included). */
ZORVEKA_API ZorvekaStatus ZORVEKA_CALL WriteFloat(ZorvekaHandle handle, float value);
/* Writes value widened exactly to a binary64 image. */
ZORVEKA_API ZorvekaStatus ZORVEKA_CALL WriteFloatAsDouble(ZorvekaHandle handle, float value);

/* A short English text for a status of a read or write, for messages; a
 * value that is no status gets "not a ZORVEKA status". Close's -1 means
 * more than ZORVEKA_NO_STREAM: see Close. Defined here, not exported, so a
 * host that loads the library by name has it too. */
static inline const char* ZorvekaStatusText(ZorvekaStatus status) {
  switch (status) {
    case ZORVEKA_OK: return "no error";
    case ZORVEKA_NO_STREAM: return "no open stream behind the handle";
    case ZORVEKA_END_OF_FILE: return "end of file";
    case ZORVEKA_STREAM_ERROR:
      return "stream error: the OS failed a read or write, or a transfer went against the "
             "handle's direction";
    default: return "not a ZORVEKA status";
  }
}

/* Pointer types for hosts that load the library by name (LoadLibrary and
 * GetProcAddress, dlopen and dlsym): cast each function's address to its own
 * type, which carries the calling convention. */
typedef ZorvekaHandle (ZORVEKA_CALL* ZorvekaOpenReadFn)(const char* fileName);
typedef ZorvekaHandle (ZORVEKA_CALL* ZorvekaOpenWriteFn)(const char* fileName);
typedef int32_t (ZORVEKA_CALL* ZorvekaCloseFn)(ZorvekaHandle handle);
typedef ZorvekaStatus (ZORVEKA_CALL* ZorvekaReadByteFn)(ZorvekaHandle handle);
typedef ZorvekaStatus (ZORVEKA_CALL* ZorvekaReadInt16Fn)(ZorvekaHandle handle);
typedef ZorvekaStatus (ZORVEKA_CALL* ZorvekaReadInt32Fn)(ZorvekaHandle handle);
typedef ZorvekaStatus (ZORVEKA_CALL* ZorvekaReadFloatFn)(ZorvekaHandle handle);
typedef ZorvekaStatus (ZORVEKA_CALL* ZorvekaReadDoubleAsFloatFn)(ZorvekaHandle handle);
typedef int32_t (ZORVEKA_CALL* ZorvekaGetIntValFn)(void);
typedef float (ZORVEKA_CALL* ZorvekaGetFloatValFn)(void);
typedef ZorvekaStatus (ZORVEKA_CALL* ZorvekaWriteByteFn)(ZorvekaHandle handle, int8_t value);
typedef ZorvekaStatus (ZORVEKA_CALL* ZorvekaWriteInt16Fn)(ZorvekaHandle handle, int16_t value);
typedef ZorvekaStatus (ZORVEKA_CALL* ZorvekaWriteInt32Fn)(ZorvekaHandle handle, int32_t value);
typedef ZorvekaStatus (ZORVEKA_CALL* ZorvekaWriteFloatFn)(ZorvekaHandle handle, float value);
typedef ZorvekaStatus (ZORVEKA_CALL* ZorvekaWriteFloatAsDoubleFn)(ZorvekaHandle handle,
                                                               float value);

#ifdef __cplusplus
} /* extern "C" */

/* C++17 makes the constants one object each (inline); before it, each
 * translation unit has its own copy, which is the same value. */
#if __cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#define ZORVEKA_CONSTANT_ inline constexpr
#else
#define ZORVEKA_CONSTANT_ constexpr
#endif
namespace zorveka {
using Handle = ::ZorvekaHandle;
using Status = ::ZorvekaStatus;
ZORVEKA_CONSTANT_ Status kOk = ZORVEKA_OK;
ZORVEKA_CONSTANT_ Status kNoStream = ZORVEKA_NO_STREAM;
ZORVEKA_CONSTANT_ Status kEndOfFile = ZORVEKA_END_OF_FILE;
ZORVEKA_CONSTANT_ Status kStreamError = ZORVEKA_STREAM_ERROR;
}  // namespace zorveka
#undef ZORVEKA_CONSTANT_
#endif

#endif /* ZORVEKA_H */
