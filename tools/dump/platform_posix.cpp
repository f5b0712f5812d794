#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace zorveka::dump {

void set_binary(std::FILE*) {}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

bool reader_went_away(int error) { return error == EPIPE; }

void end_for_closed_pipe() {
  // Reached only where SIGPIPE was ignored by whoever started the command:
  // die of it all the same, so that the parent sees what it sees of cat.
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

bool regular_file_size(const char* path, std::uint64_t& size, std::string& error) {
  struct stat status;
  if (stat(path, &status) != 0) {
    error = std::string(path) + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = std::string(path) + " is not a regular file: its records cannot be counted";
    return false;
  }
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

}  // namespace zorveka::dump
