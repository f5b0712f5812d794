#include "scratch_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace zorveka::fuzzing {

const std::string& scratch_folder() {
  // Never destroyed, so that the exit handler that removes it can still read it.
  static const std::string* const folder = [] {
    // A memory file system where there is one: on a disk, truncating a file
    // makes the file system flush it at close, which would slow every input.
    std::error_code no_shm;
    const bool in_memory = std::filesystem::is_directory("/dev/shm", no_shm) && access("/dev/shm", W_OK) == 0;
    const std::filesystem::path base = in_memory ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "zorveka-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_folder(), ignored);
    });
    return new std::string(pattern);
  }();
  return *folder;
}

}  // namespace zorveka::fuzzing
