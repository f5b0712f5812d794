/* The fifteen functions of zorveka.h as a table of the header's pointer
 * types, for C test programs that call them one way or another (linked, or
 * found by name). Initialising it with ZORVEKA_LINKED_FUNCTIONS takes each
 * declared function without a cast, so a pointer type whose signature or
 * calling convention differs from its declaration fails the build. */
#pragma once

#include <zorveka.h>

struct ZorvekaFunctions {
  ZorvekaOpenReadFn open_read;
  ZorvekaOpenWriteFn open_write;
  ZorvekaCloseFn close;
  ZorvekaReadByteFn read_byte;
  ZorvekaReadInt16Fn read_int16;
  ZorvekaReadInt32Fn read_int32;
  ZorvekaReadFloatFn read_float;
  ZorvekaReadDoubleAsFloatFn read_double_as_float;
  ZorvekaGetIntValFn get_int_val;
  ZorvekaGetFloatValFn get_float_val;
  ZorvekaWriteByteFn write_byte;
  ZorvekaWriteInt16Fn write_int16;
  ZorvekaWriteInt32Fn write_int32;
  ZorvekaWriteFloatFn write_float;
  ZorvekaWriteFloatAsDoubleFn write_float_as_double;
};

/* The functions as linked against the library, in the order of the table. */
#define ZORVEKA_LINKED_FUNCTIONS                                                               \
  {OpenRead,    OpenWrite, Close,      ReadByte,   ReadInt16,  ReadInt32, ReadFloat,          \
   ReadDoubleAsFloat, GetIntVal, GetFloatVal, WriteByte, WriteInt16, WriteInt32, WriteFloat, \
   WriteFloatAsDouble}
