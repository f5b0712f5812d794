/*
 * Opens the library under test and the floor with dlopen, then fills two process-wide tables of
 * function pointers by looking up each export by name with dlsym. zorveka_api and floor_api hand
 * out those tables, whose pointers stay null until load_apis succeeds. The lookups run in a fixed
 * order, and the first missing symbol stops the chain, leaving its name in error and the later
 * pointers null.
 */
#include "loaded_api.h"

#include <dlfcn.h>

namespace zorveka::bench {
namespace {

ZorvekaApi g_zorveka{};
FloorApi g_floor{};

// Resolves one function of library into slot.
template <typename Fn>
bool resolve(void* library, const char* name, Fn& slot, std::string& error) {
  // The pointer type comes from the slot's declaration alone, so an export with the right name but
  // another signature is not detected.
  slot = reinterpret_cast<Fn>(dlsym(library, name));
  if (slot == nullptr) error = std::string("missing symbol ") + name;
  return slot != nullptr;
}

void* open_library(const char* path, std::string& error) {
  // RTLD_NOW resolves every undefined symbol at load time, so a library with an unmet dependency
  // fails here rather than at its first call.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) error = dlerror();
  return library;
}

}  // namespace

bool load_apis(std::string& error) {
  void* z = open_library(ZORVEKA_LIBRARY_PATH, error);
  // Both libraries are opened before either is checked; when both fail, error keeps the floor's
  // message because it is written last.
  void* f = open_library(ZORVEKA_FLOOR_PATH, error);
  if (z == nullptr || f == nullptr) return false;
  ZorvekaApi& a = g_zorveka;
  FloorApi& b = g_floor;
  return resolve(z, "OpenRead", a.OpenRead, error) && resolve(z, "OpenWrite", a.OpenWrite, error) &&
         resolve(z, "Close", a.Close, error) && resolve(z, "ReadByte", a.ReadByte, error) &&
         resolve(z, "ReadInt16", a.ReadInt16, error) && resolve(z, "ReadInt32", a.ReadInt32, error) &&
         resolve(z, "ReadFloat", a.ReadFloat, error) &&
         resolve(z, "ReadDoubleAsFloat", a.ReadDoubleAsFloat, error) &&
         resolve(z, "GetIntVal", a.GetIntVal, error) &&
         resolve(z, "GetFloatVal", a.GetFloatVal, error) &&
         resolve(z, "WriteByte", a.WriteByte, error) &&
         resolve(z, "WriteInt16", a.WriteInt16, error) &&
         resolve(z, "WriteInt32", a.WriteInt32, error) &&
         resolve(z, "WriteFloat", a.WriteFloat, error) &&
         resolve(z, "WriteFloatAsDouble", a.WriteFloatAsDouble, error) &&
         resolve(f, "FloorOpenRead", b.OpenRead, error) &&
         resolve(f, "FloorOpenWrite", b.OpenWrite, error) &&
         resolve(f, "FloorClose", b.Close, error) &&
         resolve(f, "FloorReadInt32", b.ReadInt32, error) &&
         resolve(f, "FloorGetIntVal", b.GetIntVal, error) &&
         resolve(f, "FloorWriteInt32", b.WriteInt32, error);
}

const ZorvekaApi& zorveka_api() { return g_zorveka; }
const FloorApi& floor_api() { return g_floor; }

}  // namespace zorveka::bench
