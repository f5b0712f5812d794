/*
 * Turns a string of field letters into a Layout. A fixed table maps each letter to its read kind,
 * its bytes in the file, its column name and the width of its widest value text. parse_layout
 * checks and filters user text and then hands the letters to layout_of, which builds the fields,
 * the record size and the spaced letter text.
 */
#include "layout.h"

#include <map>

namespace zorveka::dump {
namespace {

struct Letter {
  char letter;
  Kind kind;
  std::size_t bytes;
  const char* name;
  std::size_t value_width;  // the widest text of a value: "-2147483648", "nan(0x7fc00000)"
};

// The double column says in its name that it shows the double narrowed to
// a single, as ReadDoubleAsFloat hands it over.
constexpr Letter kLetters[] = {
    {'b', Kind::byte, 1, "byte", 3},
    {'h', Kind::int16, 2, "int16", 6},
    {'i', Kind::int32, 4, "int32", 11},
    {'f', Kind::single, 4, "float", 15},
    {'d', Kind::double_as_single, 8, "double_as_float", 15},
};

// A linear search of the five-row table. It returns null for an unknown letter, which letter_bytes
// turns into 0 and parse_layout turns into an error.
const Letter* find_letter(char c) {
  for (const Letter& letter : kLetters) {
    if (letter.letter == c) return &letter;
  }
  return nullptr;
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  out += text;
  out += '\'';
  return out;
}

}  // namespace

std::size_t letter_bytes(char letter) {
  const Letter* found = find_letter(letter);
  return found != nullptr ? found->bytes : 0;
}

bool is_float(Kind kind) { return kind == Kind::single || kind == Kind::double_as_single; }

bool parse_layout(std::string_view text, Layout& layout, std::string& error) {
  std::string letters;
  for (char c : text) {
    // Whitespace and commas only separate letters, so "bhifd", "b h i f d" and " i,i " reduce to
    // bare letters before the check.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') continue;
    if (find_letter(c) == nullptr) {
      error = "layout " + quoted(text) + ": unknown field " + quoted(std::string_view(&c, 1)) +
              " (use b byte, h int16, i int32, f float, d double read as a float)";
      return false;
    }
    letters += c;
  }
  if (letters.empty()) {
    error = "layout " + quoted(text) + " has no field";
    return false;
  }
  layout = layout_of(letters);
  return true;
}

Layout layout_of(std::string_view letters) {
  Layout layout;
  // Each letter is counted before names are given. A letter used once keeps its bare name, and a
  // repeated one is numbered in order: "f f d f" gives float_1, float_2, double_as_float, float_3.
  std::map<char, int> total;
  for (char c : letters) ++total[c];
  std::map<char, int> seen;
  for (char c : letters) {
    // This dereference has no null check, so every letter must be in kLetters.
    const Letter& letter = *find_letter(c);
    std::string name = letter.name;
    if (total[c] > 1) {
      name += '_';
      name += std::to_string(++seen[c]);
    }
    // The column is as wide as the longer of its name and its widest value. For example, "int32_1"
    // is 7 characters against a value width of 11, so the width is 11.
    std::size_t width = name.size() > letter.value_width ? name.size() : letter.value_width;
    layout.fields.push_back({c, letter.kind, letter.bytes, name, width});
    layout.size += letter.bytes;
    if (!layout.text.empty()) layout.text += ' ';
    layout.text += c;
  }
  return layout;
}

}  // namespace zorveka::dump
