// The floor the library is measured against: int32 transfers through a
// 4096-byte buffer in a shared library, called by pointer, with no lock, no
// handle check and no sticky indicators. Nothing real can be cheaper through
// the same calling path.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#define FLOOR_API extern "C" __attribute__((visibility("default")))

namespace {

struct FloorStream {
  int fd;
  bool writing;
  unsigned char* cursor;
  unsigned char* end;
  unsigned char buffer[4096];
};

std::int32_t g_int_val = 0;

FloorStream* open_as(const char* name, int flags, bool writing) {
  const int fd = ::open(name, flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  auto* s = static_cast<FloorStream*>(std::malloc(sizeof(FloorStream)));
  s->fd = fd;
  s->writing = writing;
  s->cursor = s->buffer;
  s->end = writing ? s->buffer + sizeof s->buffer : s->buffer;
  return s;
}

__attribute__((noinline)) bool refill(FloorStream* s) {
  const ssize_t got = ::read(s->fd, s->buffer, sizeof s->buffer);
  if (got <= 0) return false;
  s->cursor = s->buffer;
  s->end = s->buffer + got;
  return true;
}

__attribute__((noinline)) bool drain(FloorStream* s) {
  const auto pending = static_cast<std::size_t>(s->cursor - s->buffer);
  s->cursor = s->buffer;
  return ::write(s->fd, s->buffer, pending) == static_cast<ssize_t>(pending);
}

}  // namespace

FLOOR_API void* FloorOpenRead(const char* name) { return open_as(name, O_RDONLY, false); }

FLOOR_API void* FloorOpenWrite(const char* name) {
  return open_as(name, O_WRONLY | O_CREAT | O_TRUNC, true);
}

FLOOR_API std::int32_t FloorClose(void* handle) {
  auto* s = static_cast<FloorStream*>(handle);
  const bool ok = !s->writing || drain(s);
  ::close(s->fd);
  std::free(s);
  return ok ? 0 : -1;
}

// Whole values only: the benchmark files hold a whole number of them.
FLOOR_API std::int32_t FloorReadInt32(void* handle) {
  auto* s = static_cast<FloorStream*>(handle);
  if (s->cursor == s->end && !refill(s)) return -2;
  std::memcpy(&g_int_val, s->cursor, 4);
  s->cursor += 4;
  return 0;
}

FLOOR_API std::int32_t FloorGetIntVal() { return g_int_val; }

FLOOR_API std::int32_t FloorWriteInt32(void* handle, std::int32_t value) {
  auto* s = static_cast<FloorStream*>(handle);
  if (s->cursor == s->end && !drain(s)) return -9;
  std::memcpy(s->cursor, &value, 4);
  s->cursor += 4;
  return 0;
}
