#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace zorveka::dump {

void set_binary(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// The C runtime reports a pipe closed at the other end as EPIPE, or as
// EINVAL when the write to it failed with ERROR_NO_DATA.
bool reader_went_away(int error) { return error == EPIPE || error == EINVAL; }

// Windows has no SIGPIPE: the status a POSIX shell shows for it.
void end_for_closed_pipe() { std::_Exit(141); }

bool regular_file_size(const char* path, std::uint64_t& size, std::string& error) {
  struct _stat64 status;
  if (_stat64(path, &status) != 0) {
    error = std::string(path) + ": " + std::strerror(errno);
    return false;
  }
  if ((status.st_mode & _S_IFMT) != _S_IFREG) {
    error = std::string(path) + " is not a regular file: its records cannot be counted";
    return false;
  }
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

}  // namespace zorveka::dump
