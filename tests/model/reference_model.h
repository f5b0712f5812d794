// A deliberately plain description of what the fifteen functions are meant to
// do, kept apart from the library's code so that the two can be compared:
// files as byte vectors with a position per open descriptor, and per table
// entry its direction, its pending or fetched bytes and its two indicators.
//
// The model is told which OS troubles an operation meets (the same ones the
// test injects through the OS layer's hook) and predicts, besides statuses,
// slots and file contents, whether the operation has to read or write the OS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorveka::model {

using Bytes = std::vector<std::uint8_t>;

// The value types, in the order of the read and write functions.
enum class Kind : std::uint8_t { byte, int16, int32, float32, float64 };
inline constexpr int kKinds = 5;
std::size_t image_size(Kind kind);

// What the OS does to one operation's calls.
enum class Trouble : std::uint8_t {
  none,
  interrupt,      // each call is interrupted once first
  partial,        // each read and write moves half of what it is asked
  fail_open,      // the OS open fails
  fail_read,      // the first OS read fails
  fail_write,     // the first OS write fails
  fail_close,     // the OS close reports a failure (the file is closed all the same)
  fail_allocate,  // a buffer asked for is refused
};
inline constexpr int kTroubles = 8;

enum class FileKind : std::uint8_t {
  regular,       // may or may not exist yet
  directory,     // a folder: opens fail
  unreachable,   // inside a missing folder: opens fail
  invalid_name,  // null or empty: opens fail before looking for an entry
};

// What an operation is expected to do: its result, and which kinds of OS
// call it makes at least once.
struct Expected {
  std::int32_t status = 0;  // status, Close result, or entry index for opens (-1: 0 returned)
  bool os_open = false;
  bool os_read = false;
  bool os_write = false;
  bool os_close = false;
  bool allocate = false;  // asks for a transfer buffer
};

class ReferenceModel {
 public:
  static constexpr int kEntries = 512;
  static constexpr int kFirstUsable = 3;
  static constexpr std::size_t kBufferSize = 4096;

  // files: the kind of each file name; slots: the values the slots hold now.
  ReferenceModel(const std::vector<FileKind>& files, std::int32_t int_slot, std::uint32_t float_bits);

  Expected open_read(int file, Trouble trouble);
  Expected open_write(int file, Trouble trouble);
  Expected close(int entry, Trouble trouble);
  Expected read(int entry, Kind kind, Trouble trouble);
  // value: the argument's bits (low 8, 16 or 32 bits used).
  Expected write(int entry, Kind kind, std::uint64_t value, Trouble trouble);
  // An operation with no open stream behind its handle: -1, nothing touched.
  static Expected no_stream() { return Expected{-1}; }

  bool is_open(int entry) const { return entries_[entry].direction != Direction::free; }
  bool is_writer(int entry) const { return entries_[entry].direction == Direction::write; }
  int file_of(int entry) const { return entries_[entry].file; }
  int open_count() const { return open_count_; }
  std::int32_t int_slot() const { return int_slot_; }
  std::uint32_t float_slot_bits() const { return float_bits_; }
  bool file_exists(int file) const { return files_[file].exists; }
  const Bytes& file_bytes(int file) const { return files_[file].bytes; }
  int file_count() const { return static_cast<int>(files_.size()); }

 private:
  enum class Direction : std::uint8_t { free, read, write };
  struct File {
    FileKind kind;
    bool exists = false;
    Bytes bytes;
  };
  struct Entry {
    Direction direction = Direction::free;
    int file = -1;
    std::uint64_t position = 0;  // the descriptor's offset in its file
    bool buffer_decided = false;
    bool unbuffered = false;
    Bytes held;  // reading: fetched, not yet taken; writing: pending
    std::size_t taken = 0;  // reading: bytes of held already taken
    bool end_of_file = false;
    bool error = false;
  };

  Expected open(int file, Direction direction, Trouble trouble);
  // Settles at a transfer's first use whether the entry gets a buffer.
  void decide_buffer(Entry& e, Trouble trouble, Expected& x);
  // Takes n bytes for a read, through the buffer or straight from the file.
  Bytes fetch(Entry& e, std::size_t n, Trouble trouble, Expected& x);
  // Writes all of bytes at the entry's position; false if the OS write fails.
  bool os_write(Entry& e, const Bytes& bytes, Trouble trouble, Expected& x);
  // Reads up to size bytes at the entry's position onto the end of out; how many.
  std::size_t os_read(Entry& e, std::size_t size, Bytes& out);
  void store_slot(Kind kind, const Bytes& image);

  std::vector<File> files_;
  Entry entries_[kEntries];
  int open_count_ = 0;
  std::int32_t int_slot_;
  std::uint32_t float_bits_;
};

}  // namespace zorveka::model
