/*
 * Lays out dump lines: the constructor sizes the record and offset columns from the last record
 * number and works out line_bytes_, the most one line can take, so that record reserves that once
 * and writes cells straight into the output buffer. header instead builds its line in a string and
 * appends it.
 */
#include "record_text.h"

#include <cstring>
#include <string>

#include "value_text.h"

namespace zorveka::dump {
namespace {

std::size_t digits(std::uint64_t value) { return std::to_string(value).size(); }

}  // namespace

RecordText::RecordText(const Layout& layout, bool csv, std::uint64_t end)
    : layout_(layout), csv_(csv) {
  // For end 1000 and a 12-byte layout: last is 999, taking 3 digits, and its offset 11988 takes 5,
  // so both columns keep the minimum of 6 that the header words need.
  const std::uint64_t last = end > 0 ? end - 1 : 0;
  widths_.push_back(std::max<std::size_t>(6, digits(last)));  // "record"
  widths_.push_back(std::max<std::size_t>(6, digits(last * layout.size)));  // "offset"
  line_bytes_ = widths_[0] + widths_[1] + 48;
  for (const Field& field : layout.fields) {
    widths_.push_back(field.width);
    // A field may take its width in padding or up to kMaxValueText of text, plus two separator
    // bytes.
    line_bytes_ += field.width + kMaxValueText + 2;
  }
}

char* RecordText::cell(char* out, std::size_t column, const char* text,
                       const char* text_end) const {
  const std::size_t size = static_cast<std::size_t>(text_end - text);
  if (csv_) {
    if (column > 0) *out++ = ',';
  } else {
    if (column > 0) *out++ = ' ', *out++ = ' ';
    // Text longer than its width is written whole, pushing the later cells right.
    if (size < widths_[column]) {
      std::memset(out, ' ', widths_[column] - size);
      out += widths_[column] - size;
    }
  }
  std::memmove(out, text, size);
  return out + size;
}

void RecordText::header(OutputBuffer& out) const {
  std::string line;
  auto add = [&](std::size_t column, const std::string& name) {
    char buffer[128];
    // Names are cut to 64 bytes, half the buffer, before padding and separator are added.
    const std::size_t size = std::min(name.size(), sizeof buffer / 2);
    line.append(buffer, cell(buffer, column, name.data(), name.data() + size));
  };
  add(0, "record");
  add(1, "offset");
  for (std::size_t i = 0; i < layout_.fields.size(); ++i) add(i + 2, layout_.fields[i].name);
  line += '\n';
  out.append(line.data(), line.size());
}

void RecordText::record(OutputBuffer& out, std::uint64_t number, const Value* values) const {
  char* line = out.reserve(line_bytes_);
  char text[kMaxValueText];
  char* p = cell(line, 0, text, integer_text(text, static_cast<std::int64_t>(number)));
  p = cell(p, 1, text, integer_text(text, static_cast<std::int64_t>(number * layout_.size)));
  for (std::size_t i = 0; i < layout_.fields.size(); ++i) {
    const Value value = values[i];
    // The field's kind decides which union member is read: bits for floats, integer otherwise.
    const char* end = is_float(layout_.fields[i].kind) ? single_text(text, value.bits)
                                                        : integer_text(text, value.integer);
    p = cell(p, i + 2, text, end);
  }
  *p++ = '\n';
  // The line fits because reserve flushed first whenever fewer than line_bytes_ were free.
  out.commit(p);
}

}  // namespace zorveka::dump
