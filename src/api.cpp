// The exported C interface: checks each handle, takes the stream's lock once,
// runs one transfer and turns the stream's indicators into a status. Nothing
// C++ crosses it: every function is noexcept and the library is built
// without exceptions.
#include <bit>
#include <cstdint>

#include "stream.h"
#include "stream_table.h"
#include "test_seams.h"
#include "value_image.h"
#include "value_slots.h"
#include "zorveka.h"

namespace zorveka {
namespace {

Status status_of(int outcome) noexcept {
  if (outcome == kNotOpen) return kNoStream;
  if ((outcome & kErrorFlag) != 0) return kStreamError;
  if ((outcome & kEndOfFileFlag) != 0) return kEndOfFile;
  return kOk;
}

// A transfer takes one of two paths. The stream's owner (biased_lock.h),
// when the buffer can serve the transfer as it stands, runs it inline with
// plain loads and stores and no call. Everything else runs the full path:
// the stream's lock, the transfer, unlock, status. The full path is a
// function of its own so that the inline one needs no stack frame.

// Reads an N-byte image; on success hands it, as an integer, to store.
template <std::size_t N, typename Store>
[[gnu::noinline]] Status read_image_locking(Handle handle, Store store) noexcept {
  Stream* stream = stream_at(handle);
  if (stream == nullptr) return kNoStream;
  unsigned char image[N];
  int outcome;
  {
    TransferGuard lock(stream->lock);
    outcome = read_locked(*stream, image, N);
  }
  const Status status = status_of(outcome);
  if (status == kOk) store(load_le<N>(image));
  return status;
}

template <std::size_t N, typename Store>
[[gnu::always_inline]] inline Status read_image(Handle handle, Store store) noexcept {
  if (is_record_address(handle)) {
    Stream& stream = record_at(handle);
    if (stream.lock.enter_owned(fast_mode(Direction::read))) {
      unsigned char image[N];
      const bool served = take_buffered_locked(stream, image, N);
      seam::pause_at(seam::Point::owner_copied);
      stream.lock.leave_owned();
      if (served) [[likely]] {
        store(load_le<N>(image));
        return kOk;
      }
    }
  }
  return read_image_locking<N>(handle, store);
}

template <std::size_t N>
[[gnu::noinline]] Status write_image_locking(Handle handle, std::uint64_t bits) noexcept {
  Stream* stream = stream_at(handle);
  if (stream == nullptr) return kNoStream;
  unsigned char image[N];
  store_le<N>(image, bits);
  TransferGuard lock(stream->lock);
  return status_of(write_locked(*stream, image, N));
}

template <std::size_t N>
[[gnu::always_inline]] inline Status write_image(Handle handle, std::uint64_t bits) noexcept {
  if (is_record_address(handle)) {
    Stream& stream = record_at(handle);
    if (stream.lock.enter_owned(fast_mode(Direction::write))) {
      unsigned char image[N];
      store_le<N>(image, bits);
      const bool served = put_buffered_locked(stream, image, N);
      seam::pause_at(seam::Point::owner_copied);
      stream.lock.leave_owned();
      if (served) [[likely]] return kOk;
    }
  }
  return write_image_locking<N>(handle, bits);
}

void store_int(std::int32_t value) noexcept { g_int_val.store(value, std::memory_order_relaxed); }

void store_float_bits(std::uint32_t bits) noexcept {
  g_float_val_bits.store(bits, std::memory_order_relaxed);
}

Handle open_as(const char* file_name, os::Access access) noexcept {
  return reinterpret_cast<Handle>(open_stream(file_name, access));
}

}  // namespace
}  // namespace zorveka

using namespace zorveka;

extern "C" {

ZORVEKA_API ZorvekaHandle OpenRead(const char* fileName) { return open_as(fileName, os::Access::read); }

ZORVEKA_API ZorvekaHandle OpenWrite(const char* fileName) {
  return open_as(fileName, os::Access::write);
}

ZORVEKA_API int32_t Close(ZorvekaHandle handle) {
  Stream* stream = stream_at(handle);
  if (stream == nullptr) return -1;
  LockGuard<BiasedLock> guard(stream->lock);
  if (!is_open(stream->direction.load(std::memory_order_relaxed))) return -1;
  return close_locked(*stream) ? 0 : -1;
}

ZORVEKA_API ZorvekaStatus ReadByte(ZorvekaHandle handle) {
  return read_image<1>(handle, [](std::uint64_t v) { store_int(static_cast<std::uint8_t>(v)); });
}

ZORVEKA_API ZorvekaStatus ReadInt16(ZorvekaHandle handle) {
  return read_image<2>(handle, [](std::uint64_t v) { store_int(static_cast<std::int16_t>(v)); });
}

ZORVEKA_API ZorvekaStatus ReadInt32(ZorvekaHandle handle) {
  return read_image<4>(handle, [](std::uint64_t v) { store_int(static_cast<std::int32_t>(v)); });
}

ZORVEKA_API ZorvekaStatus ReadFloat(ZorvekaHandle handle) {
  return read_image<4>(handle,
                       [](std::uint64_t v) { store_float_bits(static_cast<std::uint32_t>(v)); });
}

ZORVEKA_API ZorvekaStatus ReadDoubleAsFloat(ZorvekaHandle handle) {
  return read_image<8>(handle, [](std::uint64_t v) { store_float_bits(narrow_to_float_bits(v)); });
}

ZORVEKA_API int32_t GetIntVal(void) { return g_int_val.load(std::memory_order_relaxed); }

ZORVEKA_API float GetFloatVal(void) {
  return std::bit_cast<float>(g_float_val_bits.load(std::memory_order_relaxed));
}

ZORVEKA_API ZorvekaStatus WriteByte(ZorvekaHandle handle, int8_t value) {
  return write_image<1>(handle, static_cast<std::uint8_t>(value));
}

ZORVEKA_API ZorvekaStatus WriteInt16(ZorvekaHandle handle, int16_t value) {
  return write_image<2>(handle, static_cast<std::uint16_t>(value));
}

ZORVEKA_API ZorvekaStatus WriteInt32(ZorvekaHandle handle, int32_t value) {
  return write_image<4>(handle, static_cast<std::uint32_t>(value));
}

ZORVEKA_API ZorvekaStatus WriteFloat(ZorvekaHandle handle, float value) {
  return write_image<4>(handle, std::bit_cast<std::uint32_t>(value));
}

ZORVEKA_API ZorvekaStatus WriteFloatAsDouble(ZorvekaHandle handle, float value) {
  return write_image<8>(handle, widen_to_double_bits(std::bit_cast<std::uint32_t>(value)));
}

}  // extern "C"
