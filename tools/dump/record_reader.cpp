/*
 * Turns a layout into the library's typed reads on one handle, one read per field in order,
 * storing each result in the next Value; singles are kept as raw bits through float_bits.
 */
#include "record_reader.h"

#include <cstring>

namespace zorveka::dump {
namespace {

// GetFloatVal's result is copied bit for bit, so a NaN's payload reaches Value::bits unchanged.
std::uint32_t float_bits() {
  const float value = GetFloatVal();
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

ZorvekaStatus RecordReader::read(const Layout& layout, Value* values) {
  for (const Field& field : layout.fields) {
    ZorvekaStatus status;
    switch (field.kind) {
      case Kind::byte:
        status = ReadByte(handle_);
        if (status == ZORVEKA_OK) values->integer = GetIntVal();
        break;
      case Kind::int16:
        status = ReadInt16(handle_);
        if (status == ZORVEKA_OK) values->integer = GetIntVal();
        break;
      case Kind::int32:
        status = ReadInt32(handle_);
        if (status == ZORVEKA_OK) values->integer = GetIntVal();
        break;
      case Kind::single:
        status = ReadFloat(handle_);
        if (status == ZORVEKA_OK) values->bits = float_bits();
        break;
      // Every other kind is read with ReadDoubleAsFloat and kept as a single's bits.
      default:
        status = ReadDoubleAsFloat(handle_);
        if (status == ZORVEKA_OK) values->bits = float_bits();
        break;
    }
    // Stops at the first failure: values already filled stay, and later ones are left untouched.
    if (status != ZORVEKA_OK) return status;
    ++values;
  }
  return ZORVEKA_OK;
}

ZorvekaStatus RecordReader::skip(std::uint64_t bytes) {
  ZorvekaStatus status = ZORVEKA_OK;
  // For 13 bytes: one 8-byte call, then the 4-byte and 1-byte calls, three reads in all; a failure
  // ends the remaining steps.
  for (; bytes >= 8 && status == ZORVEKA_OK; bytes -= 8) status = ReadDoubleAsFloat(handle_);
  if (bytes >= 4 && status == ZORVEKA_OK) status = ReadInt32(handle_), bytes -= 4;
  if (bytes >= 2 && status == ZORVEKA_OK) status = ReadInt16(handle_), bytes -= 2;
  if (bytes >= 1 && status == ZORVEKA_OK) status = ReadByte(handle_);
  return status;
}

}  // namespace zorveka::dump
