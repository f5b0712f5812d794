/*
 * Tests parse_layout on both outcomes. Accepted texts are checked for their spaced letter text,
 * their summed record size and their column names, and refused texts for a fragment of the error
 * message.
 */
#include "layout.h"

#include <gtest/gtest.h>

namespace zorveka::dump {
namespace {

TEST(Layout, LettersSizesAndColumnNames) {
  struct Case {
    const char* text;
    const char* letters;
    std::size_t size;
    std::vector<std::string> names;
  };
  // The sizes are sums of letter bytes: 1+2+4+4+8 = 19, and "f f d f" is 4+4+8+4 = 20.
  const Case cases[] = {
      {"b h i f d", "b h i f d", 19, {"byte", "int16", "int32", "float", "double_as_float"}},
      {"bhifd", "b h i f d", 19, {"byte", "int16", "int32", "float", "double_as_float"}},
      {" i,i ", "i i", 8, {"int32_1", "int32_2"}},
      {"f f d f", "f f d f", 20, {"float_1", "float_2", "double_as_float", "float_3"}},
  };
  for (const Case& c : cases) {
    Layout layout;
    std::string error;
    ASSERT_TRUE(parse_layout(c.text, layout, error)) << c.text;
    EXPECT_EQ(layout.text, c.letters);
    EXPECT_EQ(layout.size, c.size);
    std::vector<std::string> names;
    for (const Field& field : layout.fields) names.push_back(field.name);
    EXPECT_EQ(names, c.names) << c.text;
  }
}

TEST(Layout, UnknownOrNoLetterIsRefused) {
  // Letters match case-sensitively and a digit is no separator, so "I" and "i4" are refused. Empty
  // or separator-only text reaches the no-field error instead.
  const std::pair<const char*, const char*> cases[] = {
      {"", "has no field"}, {" , ", "has no field"}, {"b q", "unknown field 'q'"},
      {"I", "unknown field 'I'"}, {"i4", "unknown field '4'"}};
  for (const auto& [text, message] : cases) {
    Layout layout;
    std::string error;
    EXPECT_FALSE(parse_layout(text, layout, error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace zorveka::dump
