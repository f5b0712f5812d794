#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

#include "host.h"

namespace zorveka::testing {

LoadedLibrary::LoadedLibrary(const char* name) : module_(LoadLibraryA(name)) {}

void* LoadedLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module_), name));
}

void LoadedLibrary::unload() {
  if (module_ != nullptr) FreeLibrary(static_cast<HMODULE>(module_));
  module_ = nullptr;
}

// Reads the names straight from the export directory of the mapped image.
std::set<std::string> exported_names(const LoadedLibrary& library, const char*) {
  std::set<std::string> exported;
  auto* base = static_cast<const unsigned char*>(library.module_address());
  if (base == nullptr) return exported;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (entry.Size == 0) return exported;
  const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const auto* names = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
  for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
    exported.insert(reinterpret_cast<const char*>(base + names[i]));
  }
  // An export by ordinal only would have no name: count those as well.
  for (DWORD i = directory->NumberOfNames; i < directory->NumberOfFunctions; ++i) {
    exported.insert("#" + std::to_string(directory->Base + i));
  }
  return exported;
}

int run_program(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& word : command) line += (line.empty() ? "\"" : " \"") + word + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // A bare program name is found first in this program's own folder. Under
  // wine on a loaded machine, a start now and then fails before the program
  // has run: such a start is tried once more.
  bool started = false;
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process) != 0;
    if (!started) std::fprintf(stderr, "starting %s failed (error %lu)\n", line.c_str(), GetLastError());
  }
  if (!started) return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  const bool got = GetExitCodeProcess(process.hProcess, &code) != 0;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return got ? static_cast<int>(code) : -1;
}

}  // namespace zorveka::testing
