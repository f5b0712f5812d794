// A large buffer in front of a stdio stream: the text of many records goes
// out in one write.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace zorveka::dump {

class OutputBuffer {
 public:
  // Writes to stream, named name in messages ("standard output").
  OutputBuffer(std::FILE* stream, std::string name, std::size_t capacity = 1 << 20);

  // A place for at least bytes more bytes; commit(end) keeps what was
  // written up to end.
  char* reserve(std::size_t bytes) {
    if (capacity_ - used_ < bytes) flush();
    return data_.data() + used_;
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - data_.data()); }
  void append(const char* data, std::size_t size);

  // Writes what is buffered. A reader that went away ends the process as
  // end_for_closed_pipe() does; any other failure is kept for ok().
  void flush();

  // False after a write failed; error() says why.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::FILE* stream_;
  std::string name_;
  std::vector<char> data_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::string error_;
};

}  // namespace zorveka::dump
