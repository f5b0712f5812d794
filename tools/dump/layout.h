// Record layouts: a string of field letters, one per value of a record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorveka::dump {

// How a field is read: the library's typed read that takes it from the file.
enum class Kind { byte, int16, int32, single, double_as_single };

struct Field {
  char letter;
  Kind kind;
  std::size_t bytes;  // bytes in the file
  std::string name;   // column name, numbered when the letter repeats (float_1)
  std::size_t width;  // table column width: the widest of the name and any value
};

struct Layout {
  std::vector<Field> fields;
  std::size_t size = 0;  // bytes of one record
  std::string text;      // the letters separated by spaces ("b h i f d")
};

// Parses letters separated by spaces, commas or nothing ("b h i f d",
// "bhifd"); returns false with a message for an unknown letter or no letter.
bool parse_layout(std::string_view text, Layout& layout, std::string& error);

// The layout of the letters, which must all be known (the guess builds them).
Layout layout_of(std::string_view letters);

// Bytes in the file of a field letter, 0 for an unknown one.
std::size_t letter_bytes(char letter);

bool is_float(Kind kind);

}  // namespace zorveka::dump
