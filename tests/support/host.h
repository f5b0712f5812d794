// What a host does with the built library, in each platform's own way: load
// it by name at run time, list what it exports, and start a program that
// uses it. host_posix.cpp and host_win32.cpp implement it.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace zorveka::testing {

// The library loaded at run time (dlopen or LoadLibraryA), unloaded (dlclose
// or FreeLibrary) when the object goes or by unload().
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* name);
  ~LoadedLibrary() { unload(); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool loaded() const { return module_ != nullptr; }
  // The address of an exported function, or null.
  void* symbol(const char* name) const;
  template <typename Fn>
  Fn get(const char* name) const {
    return reinterpret_cast<Fn>(symbol(name));
  }
  void unload();
  // Where the library is mapped; null when it is not loaded.
  const void* module_address() const { return module_; }

 private:
  void* module_;
};

// The names of the functions and objects the loaded library exports.
std::set<std::string> exported_names(const LoadedLibrary& library, const char* name);

// Runs a program with arguments, waits for it and returns its exit code, or
// -1 if it could not be run or did not exit normally.
int run_program(const std::vector<std::string>& command);

}  // namespace zorveka::testing
