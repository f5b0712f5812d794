// The three contenders behind one shape, so that every benchmark runs the
// same loop over each: the library (through its exported functions), the C
// library's stream with a 4096-byte buffer, and the lock-free floor.
//
// Readers check every value they get; writers' files are checked after the
// loop. Everything here is inline so the loop around it is the same for all.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "loaded_api.h"
#include "value_files.h"

namespace zorveka::bench {

// The host-side type a C program reads or writes for a kind.
template <Kind K>
struct HostType;
template <> struct HostType<Kind::byte> { using type = std::uint8_t; };
template <> struct HostType<Kind::int16> { using type = std::int16_t; };
template <> struct HostType<Kind::int32> { using type = std::int32_t; };
template <> struct HostType<Kind::float32> { using type = float; };
template <> struct HostType<Kind::float64> { using type = double; };

template <Kind K>
inline constexpr bool kIsFloat = K == Kind::float32 || K == Kind::float64;

// Value i as the host holds it before writing or after reading.
template <Kind K>
inline typename HostType<K>::type host_value(std::uint32_t i) {
  if constexpr (kIsFloat<K>) return static_cast<typename HostType<K>::type>(expected_float(i));
  else return static_cast<typename HostType<K>::type>(expected_int<K>(i));
}

// --- the library ---------------------------------------------------------

template <Kind K>
inline ZorvekaStatus zorveka_read(const ZorvekaApi& a, ZorvekaHandle h) {
  if constexpr (K == Kind::byte) return a.ReadByte(h);
  if constexpr (K == Kind::int16) return a.ReadInt16(h);
  if constexpr (K == Kind::int32) return a.ReadInt32(h);
  if constexpr (K == Kind::float32) return a.ReadFloat(h);
  if constexpr (K == Kind::float64) return a.ReadDoubleAsFloat(h);
}

template <Kind K>
inline ZorvekaStatus zorveka_write(const ZorvekaApi& a, ZorvekaHandle h, std::uint32_t i) {
  if constexpr (K == Kind::byte) return a.WriteByte(h, static_cast<std::int8_t>(i));
  if constexpr (K == Kind::int16) return a.WriteInt16(h, host_value<K>(i));
  if constexpr (K == Kind::int32) return a.WriteInt32(h, host_value<K>(i));
  if constexpr (K == Kind::float32) return a.WriteFloat(h, expected_float(i));
  if constexpr (K == Kind::float64) return a.WriteFloatAsDouble(h, expected_float(i));
}

// Reads with the library. With shared_slot, other threads read at the same
// time and the slot may hold their value: only its range is checked then.
template <Kind K, bool shared_slot = false>
struct ZorvekaReader {
  const ZorvekaApi& a = zorveka_api();
  std::string path = value_file(K);
  ZorvekaHandle h = a.OpenRead(path.c_str());

  ~ZorvekaReader() { a.Close(h); }
  bool ok() const { return h != nullptr; }
  bool read(std::uint32_t i) {
    if (zorveka_read<K>(a, h) != ZORVEKA_OK) return false;
    if constexpr (shared_slot) return static_cast<std::uint32_t>(a.GetIntVal()) < kValuesPerFile;
    else if constexpr (kIsFloat<K>) return a.GetFloatVal() == expected_float(i);
    else return a.GetIntVal() == expected_int<K>(i);
  }
  bool at_end() { return zorveka_read<K>(a, h) == ZORVEKA_END_OF_FILE; }
  void reopen() {
    a.Close(h);
    h = a.OpenRead(path.c_str());
  }
};

template <Kind K>
struct ZorvekaWriter {
  const ZorvekaApi& a = zorveka_api();
  std::string path;
  ZorvekaHandle h;

  explicit ZorvekaWriter(std::string file) : path(std::move(file)), h(a.OpenWrite(path.c_str())) {}
  bool ok() const { return h != nullptr; }
  bool write(std::uint32_t i) { return zorveka_write<K>(a, h, i) == ZORVEKA_OK; }
  void reopen() {
    a.Close(h);
    h = a.OpenWrite(path.c_str());
  }
  bool finish(std::uint32_t count) { return a.Close(h) == 0 && holds_values(path, K, count); }
};

// --- the C library's stream ----------------------------------------------

inline std::FILE* open_stream(const std::string& path, const char* mode, char* buffer) {
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (f != nullptr) std::setvbuf(f, buffer, _IOFBF, 4096);
  return f;
}

template <Kind K>
struct StdioReader {
  std::string path = value_file(K);
  char buffer[4096];
  std::FILE* f = open_stream(path, "rb", buffer);

  ~StdioReader() { if (f != nullptr) std::fclose(f); }
  bool ok() const { return f != nullptr; }
  bool read(std::uint32_t i) {
    typename HostType<K>::type v;
    if (std::fread(&v, sizeof v, 1, f) != 1) return false;
    if constexpr (kIsFloat<K>) return static_cast<float>(v) == expected_float(i);
    else return v == expected_int<K>(i);
  }
  bool at_end() {
    typename HostType<K>::type v;
    return std::fread(&v, sizeof v, 1, f) == 0 && std::feof(f);
  }
  void reopen() {
    std::fclose(f);
    f = open_stream(path, "rb", buffer);
  }
};

template <Kind K>
struct StdioWriter {
  std::string path;
  char buffer[4096];
  std::FILE* f;

  explicit StdioWriter(std::string file) : path(std::move(file)), f(open_stream(path, "wb", buffer)) {}
  bool ok() const { return f != nullptr; }
  bool write(std::uint32_t i) {
    const typename HostType<K>::type v = host_value<K>(i);
    return std::fwrite(&v, sizeof v, 1, f) == 1;
  }
  void reopen() {
    std::fclose(f);
    f = open_stream(path, "wb", buffer);
  }
  bool finish(std::uint32_t count) { return std::fclose(f) == 0 && holds_values(path, K, count); }
};

// --- the floor (int32 only) ------------------------------------------------

struct FloorReader {
  const FloorApi& a = floor_api();
  std::string path = value_file(Kind::int32);
  void* h = a.OpenRead(path.c_str());

  ~FloorReader() { if (h != nullptr) a.Close(h); }
  bool ok() const { return h != nullptr; }
  bool read(std::uint32_t i) {
    return a.ReadInt32(h) == 0 && a.GetIntVal() == static_cast<std::int32_t>(i);
  }
  bool at_end() { return a.ReadInt32(h) == -2; }
  void reopen() {
    a.Close(h);
    h = a.OpenRead(path.c_str());
  }
};

struct FloorWriter {
  const FloorApi& a = floor_api();
  std::string path;
  void* h;

  explicit FloorWriter(std::string file) : path(std::move(file)), h(a.OpenWrite(path.c_str())) {}
  bool ok() const { return h != nullptr; }
  bool write(std::uint32_t i) { return a.WriteInt32(h, static_cast<std::int32_t>(i)) == 0; }
  void reopen() {
    a.Close(h);
    h = a.OpenWrite(path.c_str());
  }
  bool finish(std::uint32_t count) {
    const bool closed = a.Close(h) == 0;
    h = nullptr;
    return closed && holds_values(path, Kind::int32, count);
  }
};

// --- the loops ---------------------------------------------------------------

// One value per iteration; at the end of the file, checks that the file ends
// exactly there and starts over.
template <typename Reader>
void read_values(benchmark::State& state, Reader& reader) {
  if (!reader.ok()) state.SkipWithError("open failed");
  std::uint32_t i = 0;
  for (auto _ : state) {
    if (i == kValuesPerFile) {
      if (!reader.at_end()) {
        state.SkipWithError("the file did not end after its last value");
        break;
      }
      reader.reopen();
      i = 0;
    }
    if (!reader.read(i)) {
      state.SkipWithError("a read failed or gave a wrong value");
      break;
    }
    ++i;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// One value per iteration, starting the file over after kValuesPerFile; the
// file is checked byte for byte at the end.
template <typename Writer>
void write_values(benchmark::State& state, Writer& writer) {
  if (!writer.ok()) state.SkipWithError("open failed");
  std::uint32_t i = 0;
  for (auto _ : state) {
    if (i == kValuesPerFile) {
      writer.reopen();
      i = 0;
    }
    if (!writer.write(i)) {
      state.SkipWithError("a write failed");
      break;
    }
    ++i;
  }
  if (!state.error_occurred() && !writer.finish(i)) {
    state.SkipWithError("the written file does not hold the values written");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

}  // namespace zorveka::bench
