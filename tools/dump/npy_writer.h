// Records as a NumPy .npy file (format 1.0): one structured array with a
// field per column, little-endian, that numpy.load reads without NumPy
// being needed here.
#pragma once

#include <cstdint>

#include "layout.h"
#include "output_buffer.h"
#include "record_reader.h"

namespace zorveka::dump {

// Writes the header of an array of records records of layout. A double
// column is a float32 field (the single ReadDoubleAsFloat gives) whose
// title, in the header, says so.
void npy_header(OutputBuffer& out, const Layout& layout, std::uint64_t records);

// Writes one record's values as the header described them.
void npy_record(OutputBuffer& out, const Layout& layout, const Value* values);

}  // namespace zorveka::dump
