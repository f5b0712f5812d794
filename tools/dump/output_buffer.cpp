/*
 * Gathers output in one vector and writes it with a single fwrite per flush; append feeds reserve
 * and commit in pieces no larger than the free room, and a failed write is kept in error_ for
 * ok().
 */
#include "output_buffer.h"

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace zorveka::dump {

OutputBuffer::OutputBuffer(std::FILE* stream, std::string name, std::size_t capacity)
    : stream_(stream), name_(std::move(name)), data_(capacity), capacity_(capacity) {}

void OutputBuffer::append(const char* data, std::size_t size) {
  while (size > 0) {
    char* out = reserve(1);
    std::size_t room = capacity_ - used_;
    std::size_t part = size < room ? size : room;
    std::memcpy(out, data, part);
    commit(out + part);
    data += part;
    size -= part;
  }
}

void OutputBuffer::flush() {
  if (used_ > 0 && ok()) {
    // Cleared first so that errno after fwrite reflects only this write.
    errno = 0;
    const std::size_t written = std::fwrite(data_.data(), 1, used_, stream_);
    if (written == used_) std::fflush(stream_);
    if (std::ferror(stream_)) {
      const int error = errno;
      if (reader_went_away(error)) end_for_closed_pipe();
      error_ = "cannot write to " + name_ + ": " + std::strerror(error);
    }
  }
  // Reset even after a failure, so bytes buffered then are dropped unwritten.
  used_ = 0;
}

}  // namespace zorveka::dump
