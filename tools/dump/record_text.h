// The lines of a dump: a header, then per record its number, its offset and
// its values, as aligned columns or as comma-separated values.
#pragma once

#include <cstdint>
#include <vector>

#include "layout.h"
#include "output_buffer.h"
#include "record_reader.h"

namespace zorveka::dump {

class RecordText {
 public:
  // Lines of layout, as CSV or a table whose record and offset columns are
  // wide enough for records numbered up to end - 1.
  RecordText(const Layout& layout, bool csv, std::uint64_t end);

  void header(OutputBuffer& out) const;
  void record(OutputBuffer& out, std::uint64_t number, const Value* values) const;

 private:
  // Writes a cell: the separator before it, then text right-aligned in width.
  char* cell(char* out, std::size_t column, const char* text, const char* text_end) const;

  const Layout& layout_;
  bool csv_;
  std::vector<std::size_t> widths_;  // record, offset, then one per field
  std::size_t line_bytes_;           // the most one line can take
};

}  // namespace zorveka::dump
