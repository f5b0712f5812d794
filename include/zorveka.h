/* ZORVEKA: read and write headerless binary files one scalar value per call.
 *
 * A file is exactly the concatenation of the little-endian images of the
 * values written to it. Reads leave their value in one of two process-wide
 * slots (GetIntVal, GetFloatVal); writes take the value as an argument.
 * Every call passes and returns single scalars, so any host that can load a
 * library and call a function by name can use it.
 *
 * This header compiles as C99 and as C++. Its C names carry a Zorveka prefix
 * so that they cannot collide with common system headers (Xlib's Status
 * macro, old macOS's Handle type); C++ code also gets zorveka::Handle and
 * zorveka::Status.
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

#if defined(ZORVEKA_BUILDING) && !defined(_WIN32)
#define ZORVEKA_API __attribute__((visibility("default")))
#else
#define ZORVEKA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open stream; 0 (NULL) means no stream. Pass only values returned by
 * OpenRead or OpenWrite and not yet closed. */
typedef struct ZorvekaStream* ZorvekaHandle;

/* Result of every read and write: one of the ZORVEKA_* values below. */
typedef int32_t ZorvekaStatus;

#define ZORVEKA_OK 0            /* the transfer succeeded */
#define ZORVEKA_NO_STREAM (-1)  /* the handle is 0 or not open; nothing was done */
#define ZORVEKA_END_OF_FILE (-2) /* the stream reached end of file (reads only) */
#define ZORVEKA_STREAM_ERROR (-9) /* the stream's error indicator is set */

/* Opens an existing file for reading; returns 0 on any failure. */
ZORVEKA_API ZorvekaHandle OpenRead(const char* fileName);
/* Creates or truncates a file and opens it for writing; returns 0 on any failure. */
ZORVEKA_API ZorvekaHandle OpenWrite(const char* fileName);
/* Writes pending bytes, closes the file and frees the handle; 0 on success, -1 on failure. */
ZORVEKA_API int32_t Close(ZorvekaHandle handle);

/* Reads 1 byte into IntVal, zero-extended (0..255). */
ZORVEKA_API ZorvekaStatus ReadByte(ZorvekaHandle handle);
/* Reads a little-endian 16-bit integer into IntVal, sign-extended. */
ZORVEKA_API ZorvekaStatus ReadInt16(ZorvekaHandle handle);
/* Reads a little-endian 32-bit integer into IntVal. */
ZORVEKA_API ZorvekaStatus ReadInt32(ZorvekaHandle handle);
/* Reads a binary32 image into FloatVal, every bit kept (NaNs included). */
ZORVEKA_API ZorvekaStatus ReadFloat(ZorvekaHandle handle);
/* Reads a binary64 image into FloatVal, rounded to nearest single, ties to even. */
ZORVEKA_API ZorvekaStatus ReadDoubleAsFloat(ZorvekaHandle handle);
/* Returns the integer slot: the value of the last successful integer read, or 0. */
ZORVEKA_API int32_t GetIntVal(void);
/* Returns the float slot: the value of the last successful float read, or 0.0. */
ZORVEKA_API float GetFloatVal(void);

/* Writes the low 8 bits of value. */
ZORVEKA_API ZorvekaStatus WriteByte(ZorvekaHandle handle, int8_t value);
/* Writes value as a little-endian 16-bit integer. */
ZORVEKA_API ZorvekaStatus WriteInt16(ZorvekaHandle handle, int16_t value);
/* Writes value as a little-endian 32-bit integer. */
ZORVEKA_API ZorvekaStatus WriteInt32(ZorvekaHandle handle, int32_t value);
/* Writes the binary32 image of value, every bit kept (NaNs included). */
ZORVEKA_API ZorvekaStatus WriteFloat(ZorvekaHandle handle, float value);
/* Writes value widened exactly to a binary64 image. */
ZORVEKA_API ZorvekaStatus WriteFloatAsDouble(ZorvekaHandle handle, float value);

#ifdef __cplusplus
} /* extern "C" */

namespace zorveka {
using Handle = ::ZorvekaHandle;
using Status = ::ZorvekaStatus;
inline constexpr Status kOk = ZORVEKA_OK;
inline constexpr Status kNoStream = ZORVEKA_NO_STREAM;
inline constexpr Status kEndOfFile = ZORVEKA_END_OF_FILE;
inline constexpr Status kStreamError = ZORVEKA_STREAM_ERROR;
}  // namespace zorveka
#endif

#endif /* ZORVEKA_H */
