/*
 * Writes records as a NumPy 1.0 .npy stream. npy_header goes first, with the record count already
 * known, and then npy_record runs once per record, with values in field order. Each field's dtype
 * follows its kind, and every value arrives as 32 bits, so a double column is stored as float32.
 */
#include "npy_writer.h"

#include <string>

namespace zorveka::dump {
namespace {

// Float and double_as_single both fall to the default, little-endian float32. The byte code uses
// "|" because one byte has no byte order.
const char* type_code(Kind kind) {
  switch (kind) {
    case Kind::byte: return "|u1";
    case Kind::int16: return "<i2";
    case Kind::int32: return "<i4";
    default: return "<f4";
  }
}

// This must agree with type_code: 4 bytes for int32 and both float kinds.
std::size_t stored_bytes(Kind kind) {
  switch (kind) {
    case Kind::byte: return 1;
    case Kind::int16: return 2;
    default: return 4;
  }
}

}  // namespace

void npy_header(OutputBuffer& out, const Layout& layout, std::uint64_t records) {
  std::string header = "{'descr': [";
  for (const Field& field : layout.fields) {
    std::string name = "'" + field.name + "'";
    if (field.kind == Kind::double_as_single) {
      // NumPy wants every title distinct: each names its column.
      name = "('" + field.name + ": a double in the file, narrowed to float32 by "
             "ReadDoubleAsFloat', " + name + ")";
    }
    header += "(" + name + ", '" + type_code(field.kind) + "'), ";
  }
  header += "], 'fortran_order': False, 'shape': (" + std::to_string(records) + ",), }";
  // Magic, version 1.0, a 16-bit length; the whole header padded with
  // spaces to a multiple of 64 bytes and ended by a newline.
  const std::size_t unpadded = 10 + header.size() + 1;
  header.append((64 - unpadded % 64) % 64, ' ');
  header += '\n';
  const std::size_t length = header.size();
  const char start[10] = {'\x93', 'N', 'U', 'M', 'P', 'Y', 1, 0,
                          static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
  out.append(start, sizeof start);
  out.append(header.data(), header.size());
}

void npy_record(OutputBuffer& out, const Layout& layout, const Value* values) {
  // This reserves the widest case, 4 bytes per field. commit(p) then keeps only the bytes actually
  // written.
  char* p = out.reserve(4 * layout.fields.size());
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    const std::uint32_t bits = values[i].bits;
    const std::size_t bytes = stored_bytes(layout.fields[i].kind);
    // Writing the low byte first makes the output little-endian on any host.
    for (std::size_t b = 0; b < bytes; ++b) *p++ = static_cast<char>(bits >> (8 * b));
  }
  out.commit(p);
}

}  // namespace zorveka::dump
