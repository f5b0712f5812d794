/*
 * A plain model of the library's file streams, used to predict what each call should do: statuses,
 * slot values, file contents, and which OS calls it must make. Files are byte vectors, and each
 * table entry records its direction, the file's position, its pending or fetched bytes, and its
 * end-of-file and error flags. An open takes the lowest free entry from kFirstUsable upward. The
 * first transfer on an entry settles whether it is buffered. Reads go through fetch and
 * store_slot; writes collect bytes in held until a buffer's worth has to go out, and close writes
 * whatever is left.
 */
#include "reference_model.h"

#include <algorithm>
#include <bit>

namespace zorveka::model {
namespace {

// Little-endian image of a value as the file holds it, built from the value
// type's definition: two's complement integers, IEEE binary32, and binary64
// for a single widened by the processor's own (exact) conversion.
Bytes encode(Kind kind, std::uint64_t value) {
  std::uint64_t bits = value;
  if (kind == Kind::float64) {
    const float single = std::bit_cast<float>(static_cast<std::uint32_t>(value));
    // The widening is exact, so 2.5f (bits 0x40200000) becomes 0x4004000000000000.
    bits = std::bit_cast<std::uint64_t>(static_cast<double>(single));
  }
  Bytes image(image_size(kind));
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return image;
}

std::uint64_t little_endian(const Bytes& image) {
  std::uint64_t bits = 0;
  // Builds the value starting from the last byte, so {0x2A, 0, 0, 0} gives 42.
  for (std::size_t i = image.size(); i-- > 0;) bits = (bits << 8) | image[i];
  return bits;
}

}  // namespace

std::size_t image_size(Kind kind) {
  switch (kind) {
    case Kind::byte: return 1;
    case Kind::int16: return 2;
    case Kind::int32: return 4;
    case Kind::float32: return 4;
    case Kind::float64: return 8;
  }
  return 0;
}

ReferenceModel::ReferenceModel(const std::vector<FileKind>& files, std::int32_t int_slot,
                               std::uint32_t float_bits)
    : int_slot_(int_slot), float_bits_(float_bits) {
  for (FileKind kind : files) files_.push_back(File{kind, false, {}});
}

Expected ReferenceModel::open_read(int file, Trouble trouble) {
  return open(file, Direction::read, trouble);
}

Expected ReferenceModel::open_write(int file, Trouble trouble) {
  return open(file, Direction::write, trouble);
}

Expected ReferenceModel::open(int file, Direction direction, Trouble trouble) {
  Expected x{-1};
  File& f = files_[static_cast<std::size_t>(file)];
  // An invalid name is refused before the table is searched, so os_open stays false.
  if (f.kind == FileKind::invalid_name) return x;
  int entry = kFirstUsable;
  while (entry < kEntries && entries_[entry].direction != Direction::free) ++entry;
  if (entry == kEntries) return x;  // the table is full: the OS is not asked

  x.os_open = true;
  // From here on the OS has been asked, so os_open stays true even when the open fails.
  if (trouble == Trouble::fail_open || f.kind != FileKind::regular) return x;
  if (direction == Direction::read && !f.exists) return x;
  // A write open creates or truncates the file before the entry is filled, which is what other
  // entries on the same file then see.
  if (direction == Direction::write) {
    f.exists = true;
    f.bytes.clear();
  }
  entries_[entry] = Entry{};
  entries_[entry].direction = direction;
  entries_[entry].file = file;
  ++open_count_;
  x.status = entry;
  return x;
}

Expected ReferenceModel::close(int entry, Trouble trouble) {
  Entry& e = entries_[entry];
  if (e.direction == Direction::free) return no_stream();
  Expected x;
  bool ok = true;
  // Pending bytes go out before the close, and a failed write still lets the close and the freeing
  // of the entry happen.
  if (e.direction == Direction::write && !e.held.empty()) ok = os_write(e, e.held, trouble, x);
  x.os_close = true;
  // The entry is freed whatever the result, so a second close on it returns no_stream.
  if (trouble == Trouble::fail_close) ok = false;
  e = Entry{};
  --open_count_;
  x.status = ok ? 0 : -1;
  return x;
}

void ReferenceModel::decide_buffer(Entry& e, Trouble trouble, Expected& x) {
  if (e.buffer_decided) return;
  e.buffer_decided = true;
  // The choice is made once per entry: a refusal at the first transfer leaves the entry unbuffered
  // for the rest of its life.
  e.unbuffered = trouble == Trouble::fail_allocate;
  x.allocate = true;
}

std::size_t ReferenceModel::os_read(Entry& e, std::size_t size, Bytes& out) {
  const Bytes& bytes = files_[static_cast<std::size_t>(e.file)].bytes;
  // A position at or past the end reads nothing, which the callers treat as end of file.
  if (e.position >= bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(size, bytes.size() - e.position);
  const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(e.position);
  out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(n));
  e.position += n;
  return n;
}

bool ReferenceModel::os_write(Entry& e, const Bytes& bytes, Trouble trouble, Expected& x) {
  x.os_write = true;
  if (trouble == Trouble::fail_write) return false;
  Bytes& file = files_[static_cast<std::size_t>(e.file)].bytes;
  // Writing past the end (the file was truncated by another opener) leaves a hole of zeros.
  if (file.size() < e.position + bytes.size()) file.resize(e.position + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(e.position));
  e.position += bytes.size();
  return true;
}

Bytes ReferenceModel::fetch(Entry& e, std::size_t n, Trouble trouble, Expected& x) {
  Bytes got;
  bool first_read = true;
  // A read the OS serves: the first one fails under fail_read.
  auto read_fails = [&] {
    x.os_read = true;
    const bool fails = first_read && trouble == Trouble::fail_read;
    first_read = false;
    if (fails) e.error = true;
    return fails;
  };
  if (e.unbuffered) {
    // An unbuffered read asks for exactly n bytes, and any short count sets end of file.
    if (!read_fails() && os_read(e, n, got) < n) e.end_of_file = true;
    return got;
  }
  while (got.size() < n) {
    if (e.taken < e.held.size()) {
      const std::size_t take = std::min(n - got.size(), e.held.size() - e.taken);
      got.insert(got.end(), e.held.begin() + static_cast<std::ptrdiff_t>(e.taken),
                 e.held.begin() + static_cast<std::ptrdiff_t>(e.taken + take));
      e.taken += take;
      continue;
    }
    // The buffer is dry: one refill of up to a buffer's worth.
    if (read_fails()) break;
    e.held.clear();
    e.taken = 0;
    // With partial, each refill gets 2048 bytes, so reading 4096 bytes takes two refills.
    const std::size_t asked = trouble == Trouble::partial ? kBufferSize / 2 : kBufferSize;
    // A refill that returns nothing ends the loop, and the bytes already taken in this call are
    // dropped.
    if (os_read(e, asked, e.held) == 0) {
      e.end_of_file = true;
      break;
    }
  }
  return got;
}

void ReferenceModel::store_slot(Kind kind, const Bytes& image) {
  const std::uint64_t bits = little_endian(image);
  switch (kind) {
    // A byte is zero-extended (0xFF gives 255), while int16 is sign-extended (0xFFFF gives -1).
    case Kind::byte: int_slot_ = static_cast<std::int32_t>(bits); break;
    case Kind::int16: int_slot_ = static_cast<std::int16_t>(bits); break;
    case Kind::int32: int_slot_ = static_cast<std::int32_t>(bits); break;
    case Kind::float32: float_bits_ = static_cast<std::uint32_t>(bits); break;
    case Kind::float64:
      // The processor's conversion rounds to nearest, ties to even, in the default mode.
      float_bits_ = std::bit_cast<std::uint32_t>(static_cast<float>(std::bit_cast<double>(bits)));
      break;
  }
}

Expected ReferenceModel::read(int entry, Kind kind, Trouble trouble) {
  Entry& e = entries_[entry];
  if (e.direction == Direction::free) return no_stream();
  Expected x;
  if (e.direction == Direction::write) {
    e.error = true;
  } else if (!e.error && !e.end_of_file) {
    decide_buffer(e, trouble, x);
    const Bytes image = fetch(e, image_size(kind), trouble, x);
    if (!e.error && !e.end_of_file) store_slot(kind, image);
  }
  // Error outranks end of file: -9 comes before -2.
  x.status = e.error ? -9 : e.end_of_file ? -2 : 0;
  return x;
}

Expected ReferenceModel::write(int entry, Kind kind, std::uint64_t value, Trouble trouble) {
  Entry& e = entries_[entry];
  if (e.direction == Direction::free) return no_stream();
  Expected x;
  if (e.direction == Direction::read) {
    e.error = true;
  } else {
    // The bytes are taken even when the error indicator is already set.
    decide_buffer(e, trouble, x);
    const Bytes image = encode(kind, value);
    if (e.unbuffered) {
      if (!os_write(e, image, trouble, x)) e.error = true;
    } else {
      e.held.insert(e.held.end(), image.begin(), image.end());
      // A full buffer goes out whole when more bytes arrive, lost if the write fails.
      if (e.held.size() > kBufferSize) {
        const Bytes out(e.held.begin(), e.held.begin() + kBufferSize);
        e.held.erase(e.held.begin(), e.held.begin() + kBufferSize);
        if (!os_write(e, out, trouble, x)) e.error = true;
      }
    }
  }
  // Because the error flag sticks, writes after a failed flush report -9 even though their bytes
  // are still queued and later written.
  x.status = e.error ? -9 : 0;
  return x;
}

}  // namespace zorveka::model
