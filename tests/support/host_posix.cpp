/*
 * Wraps POSIX dynamic loading and process start for the tests. LoadedLibrary keeps a dlopen
 * handle: symbol() looks names up in it and unload() closes it. exported_names lists a library's
 * defined dynamic symbols by running nm on the named file, not by reading the loaded image.
 * run_program starts a command found through PATH and returns its exit status.
 */
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>

#include "host.h"

extern char** environ;

namespace zorveka::testing {

// RTLD_NOW resolves every symbol at load, so an unresolved dependency leaves module_ null here
// rather than failing at a later call.
LoadedLibrary::LoadedLibrary(const char* name) : module_(dlopen(name, RTLD_NOW | RTLD_LOCAL)) {}

void* LoadedLibrary::symbol(const char* name) const { return dlsym(module_, name); }

void LoadedLibrary::unload() {
  // Nulling the handle makes a second unload() do nothing.
  if (module_ != nullptr) dlclose(module_);
  module_ = nullptr;
}

std::set<std::string> exported_names(const LoadedLibrary&, const char* name) {
  const std::string command = std::string("nm -D --defined-only ") + name;
  // pclose as deleter waits for nm and closes the pipe on every return.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::set<std::string> exported;
  if (pipe == nullptr) return exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    char type = 0;
    char symbol[256] = {};
    // "address type name"; every defined dynamic symbol counts, whatever its type.
    if (std::sscanf(line, "%*s %c %255s", &type, symbol) == 2) exported.insert(symbol);
  }
  return exported;
}

int run_program(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Both a failed spawn and a child killed by a signal give -1.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zorveka::testing
