/*
 * Runs each operation against both the library and the ReferenceModel and checks that they agree.
 * The constructor names one path per kind of file, starts the model from the current slot values
 * and learns the handle value of each table entry, so that handles can be turned into model
 * entries. step dispatches by op code; each library call is preceded by inject, which clears the
 * fault counters and scripts that call's trouble, and followed by compare against the model's
 * Expected. Only the first difference is kept, and later steps refuse to run.
 */
#include "model_harness.h"

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/float_bits.h"
#include "value_slots.h"

namespace zorveka::model {
namespace {

using os::Call;
using Pattern = testing::InjectedFaults::Pattern;

// Four ordinary names, so that several handles meet on one file, and one of
// each kind of name that no open accepts.
constexpr FileKind kFileKinds[] = {FileKind::regular,   FileKind::regular,     FileKind::regular,
                                   FileKind::regular,   FileKind::directory,   FileKind::unreachable,
                                   FileKind::invalid_name, FileKind::invalid_name};

// A name that cannot be opened gives exists false and no bytes.
Bytes bytes_on_disk(const std::string& name, bool& exists) {
  std::ifstream in(name, std::ios::binary);
  exists = static_cast<bool>(in);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string hex(const Bytes& bytes, std::size_t from, std::size_t count) {
  std::ostringstream out;
  char digits[4];
  // Prints up to count bytes from `from`, stopping at the end; each entry is two hex digits and a
  // space, which with the terminator fills digits.
  for (std::size_t i = from; i < bytes.size() && i < from + count; ++i) {
    std::snprintf(digits, sizeof digits, "%02X ", bytes[i]);
    out << digits;
  }
  return out.str();
}

Status call_read(Kind kind, Handle h) {
  switch (kind) {
    case Kind::byte: return ReadByte(h);
    case Kind::int16: return ReadInt16(h);
    case Kind::int32: return ReadInt32(h);
    case Kind::float32: return ReadFloat(h);
    case Kind::float64: return ReadDoubleAsFloat(h);
  }
  return 0;
}

Status call_write(Kind kind, Handle h, std::uint64_t v) {
  switch (kind) {
    // The value is cut to the argument's width, so 0x1FF as a byte passes -1; the float kinds pass
    // the low 32 bits as an exact bit pattern.
    case Kind::byte: return WriteByte(h, static_cast<std::int8_t>(v));
    case Kind::int16: return WriteInt16(h, static_cast<std::int16_t>(v));
    case Kind::int32: return WriteInt32(h, static_cast<std::int32_t>(v));
    case Kind::float32: return testing::call_with_float_bits(WriteFloat, h, static_cast<std::uint32_t>(v));
    case Kind::float64:
      return testing::call_with_float_bits(WriteFloatAsDouble, h, static_cast<std::uint32_t>(v));
  }
  return 0;
}

// Every entry's handle value, lowest entry first, learnt by filling the
// table once: the table is fixed, so the values hold for the whole process.
const std::vector<Handle>& entry_handles(const std::string& probe) {
  // A function-local static, so the table is probed once per process and later harnesses reuse the
  // result. The first kFirstUsable slots are null placeholders so that a vector index equals the
  // entry number; the probe is opened until OpenRead returns null, and every handle is then closed
  // again.
  static const std::vector<Handle> handles = [&] {
    std::vector<Handle> learnt(ReferenceModel::kFirstUsable, nullptr);
    for (Handle h; (h = OpenRead(probe.c_str())) != nullptr;) learnt.push_back(h);
    for (std::size_t i = ReferenceModel::kFirstUsable; i < learnt.size(); ++i) Close(learnt[i]);
    return learnt;
  }();
  return handles;
}

}  // namespace

ModelHarness::ModelHarness(const std::string& folder) {
  for (std::size_t i = 0; i < std::size(kFileKinds); ++i) {
    kinds_.push_back(kFileKinds[i]);
    switch (kFileKinds[i]) {
      case FileKind::regular: names_.push_back(folder + "/file" + std::to_string(i)); break;
      case FileKind::directory:
        names_.push_back(folder + "/folder");
        std::filesystem::create_directory(names_.back());
        break;
      // The parent folder is never created, so this path cannot be opened.
      case FileKind::unreachable: names_.push_back(folder + "/missing/file"); break;
      // Both invalid names store the empty string; open passes null instead for the odd index.
      case FileKind::invalid_name: names_.push_back(""); break;
    }
  }
  // The slots live outside the harness, so the model starts from whatever they hold now.
  model_ = std::make_unique<ReferenceModel>(kinds_, GetIntVal(),
                                            std::bit_cast<std::uint32_t>(GetFloatVal()));

  // The model names entries; the library returns handles. Which handle
  // stands for which entry is learnt once, with the table empty.
  const std::string probe = folder + "/probe";
  std::ofstream{probe};
  handle_of_entry_ = entry_handles(probe);
  // A fresh open should take the lowest usable entry; a different handle means that entry is
  // already in use, which reusing the static table alone would not reveal.
  Handle lowest = OpenRead(probe.c_str());
  Close(lowest);
  std::filesystem::remove(probe);
  // The learnt vector includes the placeholders, so a full learn gives exactly kEntries; each
  // entry in use at the first learn shortens it by one.
  if (handle_of_entry_.size() != ReferenceModel::kEntries) {
    fail("the table had " + std::to_string(ReferenceModel::kEntries - handle_of_entry_.size()) +
         " entries in use when its handles were learnt");
  } else if (lowest != handle_of_entry_[ReferenceModel::kFirstUsable]) {
    fail("the table's lowest entry is in use before the run");
  }
}

ModelHarness::~ModelHarness() {
  // Scripted troubles are cleared first, so the closing calls run without injected faults; only
  // entries the model thinks open are closed.
  faults_.reset();
  for (int entry = ReferenceModel::kFirstUsable; entry < ReferenceModel::kEntries; ++entry) {
    if (model_->is_open(entry)) Close(handle_of_entry_[static_cast<std::size_t>(entry)]);
  }
}

bool ModelHarness::fail(const std::string& message) {
  if (failure_.empty()) failure_ = message;
  return false;
}

void ModelHarness::inject(Trouble trouble) {
  // Resetting before each call makes the counts compare reads cover this call alone and drops any
  // trouble left over. Interrupts reach open, read, write and close but not allocate; each fail_
  // trouble arms only the next call of its kind.
  faults_.reset();
  switch (trouble) {
    case Trouble::none: break;
    case Trouble::interrupt:
      for (Call c : {Call::open, Call::read, Call::write, Call::close}) {
        faults_.set_pattern(c, Pattern::interrupt_each);
      }
      break;
    case Trouble::partial:
      faults_.set_pattern(Call::read, Pattern::partial_each);
      faults_.set_pattern(Call::write, Pattern::partial_each);
      break;
    case Trouble::fail_open: faults_.arm(Call::open, 1, os::Fault::fail); break;
    case Trouble::fail_read: faults_.arm(Call::read, 1, os::Fault::fail); break;
    case Trouble::fail_write: faults_.arm(Call::write, 1, os::Fault::fail); break;
    case Trouble::fail_close: faults_.arm(Call::close, 1, os::Fault::fail); break;
    case Trouble::fail_allocate: faults_.arm(Call::allocate, 1, os::Fault::fail); break;
  }
}

bool ModelHarness::compare(const Operation& op, const char* what, std::int64_t got, const Expected& x) {
  // Every compared call is counted, matching or not; run_random stops on this number.
  ++calls_;
  const struct {
    Call call;
    bool expected;
    const char* name;
  } os_calls[] = {{Call::open, x.os_open, "open"},
                  {Call::read, x.os_read, "read"},
                  {Call::write, x.os_write, "write"},
                  {Call::close, x.os_close, "close"},
                  {Call::allocate, x.allocate, "buffer allocation"}};
  bool calls_match = true;
  // Only whether a kind was called at least once counts: a write reaching the OS once or three
  // times both match os_write true.
  for (const auto& c : os_calls) calls_match = calls_match && (faults_.calls(c.call) > 0) == c.expected;
  const std::int32_t int_slot = GetIntVal();
  // The slot itself keeps every bit; what GetFloatVal returns may differ by
  // the platform's float return (see as_returned_float_bits).
  const auto float_bits = std::bit_cast<std::uint32_t>(GetFloatVal());
  // The stored bits must equal the model's exactly, and GetFloatVal must return them in the form
  // the platform's float return gives.
  const std::uint32_t slot_bits = g_float_val_bits.load(std::memory_order_relaxed);
  const bool float_matches = slot_bits == model_->float_slot_bits() &&
                             float_bits == testing::as_returned_float_bits(slot_bits);
  if (got == x.status && calls_match && int_slot == model_->int_slot() && float_matches) return true;

  std::ostringstream diff;
  if (got != x.status) diff << " result " << got << ", model " << x.status << ';';
  for (const auto& c : os_calls) {
    if ((faults_.calls(c.call) > 0) != c.expected) {
      diff << " OS " << c.name << (c.expected ? " expected but not made;" : " made but not expected;");
    }
  }
  if (int_slot != model_->int_slot()) diff << " GetIntVal " << int_slot << ", model " << model_->int_slot() << ';';
  if (!float_matches) {
    diff << " float slot bits " << std::hex << slot_bits << ", GetFloatVal bits " << float_bits
         << ", model " << model_->float_slot_bits() << std::dec << ';';
  }
  return fail(describe(op) + ": " + what + ":" + diff.str());
}

ModelHarness::Target ModelHarness::resolve(const Operation& op, bool want_writer) const {
  std::vector<int> open, matching, closed;
  for (int entry = ReferenceModel::kFirstUsable; entry < ReferenceModel::kEntries; ++entry) {
    if (!model_->is_open(entry)) {
      if (closed.size() < 16) closed.push_back(entry);
      continue;
    }
    open.push_back(entry);
    if (model_->is_writer(entry) == want_writer) matching.push_back(entry);
  }
  // The low byte of target chooses how the handle is picked and the high byte picks among
  // candidates. Values 0 to 3 give a null handle, a closed entry's handle, a value 1 to 7 past
  // entry 3's handle, or any open handle; the three bad ones carry entry -1. Other low bytes
  // prefer an open entry of the wanted direction: target 0x0305 with matching entries 4 and 9
  // picks 3 % 2 = 1, entry 9.
  const unsigned pick = op.target >> 8;
  switch (op.target & 0xFF) {
    case 0: return {};  // handle 0
    case 1:  // a handle whose entry is not open now
      if (closed.empty()) return {};
      return {handle_of_entry_[static_cast<std::size_t>(closed[pick % closed.size()])], -1};
    case 2:  // not the address of any entry
      return {reinterpret_cast<Handle>(reinterpret_cast<std::uintptr_t>(handle_of_entry_[3]) + 1 + pick % 7), -1};
    case 3:  // any open handle, whatever its direction
      if (!open.empty()) matching = open;
      break;
  }
  // Without an entry of the wanted direction, one opened the other way is used; with nothing open
  // the handle is null.
  if (matching.empty()) matching = open;
  if (matching.empty()) return {};
  const int entry = matching[pick % matching.size()];
  return {handle_of_entry_[static_cast<std::size_t>(entry)], entry};
}

bool ModelHarness::open(const Operation& op, bool for_write) {
  const std::string& name = names_[op.file];
  // The second invalid name is the null pointer, the first the empty string.
  const char* c_name = kinds_[op.file] == FileKind::invalid_name && op.file % 2 == 1 ? nullptr : name.c_str();
  inject(op.trouble);
  const Handle h = for_write ? OpenWrite(c_name) : OpenRead(c_name);
  // The model's status for an open is the entry it opens, or -1 for none, so the library's handle
  // is turned into the same terms below.
  const Expected x = for_write ? model_->open_write(op.file, op.trouble) : model_->open_read(op.file, op.trouble);
  const auto got_entry = [&]() -> std::int64_t {
    if (h == nullptr) return -1;
    for (std::size_t e = 0; e < handle_of_entry_.size(); ++e) {
      if (handle_of_entry_[e] == h) return static_cast<std::int64_t>(e);
    }
    return -1000;  // a value that belongs to no entry
  }();
  return compare(op, for_write ? "OpenWrite entry" : "OpenRead entry", got_entry, x);
}

bool ModelHarness::close(const Operation& op) {
  // Resolution prefers readers; entry -1 means no open stream, so the model is not asked and
  // no_stream is expected.
  const Target t = resolve(op, false);
  inject(op.trouble);
  const std::int32_t got = Close(t.handle);
  const Expected x = t.entry < 0 ? ReferenceModel::no_stream() : model_->close(t.entry, op.trouble);
  return compare(op, "Close", got, x);
}

bool ModelHarness::transfer(const Operation& op, bool is_write) {
  const Target t = resolve(op, is_write);
  for (unsigned i = 0; i < op.repeat; ++i) {
    // The trouble is injected before every call of the run and each call is compared alone; value
    // + i makes writes differ, so 0x10 with repeat 3 writes 0x10, 0x11 and 0x12.
    inject(op.trouble);
    const Status got = is_write ? call_write(op.kind, t.handle, op.value + i) : call_read(op.kind, t.handle);
    const Expected x = t.entry < 0 ? ReferenceModel::no_stream()
                       : is_write  ? model_->write(t.entry, op.kind, op.value + i, op.trouble)
                                   : model_->read(t.entry, op.kind, op.trouble);
    if (!compare(op, is_write ? "write" : "read", got, x)) {
      failure_ += " (call " + std::to_string(i + 1) + " of the run)";
      return false;
    }
  }
  return true;
}

bool ModelHarness::flood(const Operation& op) {
  Operation one = op;
  one.code = OpCode::open_read;
  one.trouble = Trouble::none;
  // Opens op.file for reading, without trouble, until the model counts every usable entry in use.
  while (model_->open_count() < ReferenceModel::kEntries - ReferenceModel::kFirstUsable) {
    const int before = model_->open_count();
    if (!open(one, false)) return false;
    if (model_->open_count() == before) return true;  // the name does not open
  }
  return open(one, false);  // one more than the table holds
}

bool ModelHarness::drain(const Operation& op) {
  // The lowest target % 8 open entries stay open: target 11 keeps the first three and closes the
  // rest without trouble.
  int keep = op.target % 8;
  Operation one = op;
  // Relabelled as a close, so failure messages describe the call actually made.
  one.code = OpCode::close;
  one.trouble = Trouble::none;
  for (int entry = ReferenceModel::kFirstUsable; entry < ReferenceModel::kEntries; ++entry) {
    if (!model_->is_open(entry) || keep-- > 0) continue;
    inject(Trouble::none);
    const std::int32_t got = Close(handle_of_entry_[static_cast<std::size_t>(entry)]);
    if (!compare(one, "Close", got, model_->close(entry, Trouble::none))) return false;
  }
  return true;
}

bool ModelHarness::check_files() {
  for (int file = 0; file < model_->file_count(); ++file) {
    if (kinds_[static_cast<std::size_t>(file)] != FileKind::regular) continue;
    bool exists = false;
    const Bytes disk = bytes_on_disk(names_[static_cast<std::size_t>(file)], exists);
    const Bytes& expected = model_->file_bytes(file);
    if (exists != model_->file_exists(file)) {
      return fail("file " + std::to_string(file) + (exists ? " exists" : " is missing") + " on disk");
    }
    if (disk == expected) continue;
    // at stops at the first differing byte or the shorter length: disk 10 bytes and model 12 with
    // the same prefix give at 10, and the disk's hex is empty.
    std::size_t at = 0;
    while (at < disk.size() && at < expected.size() && disk[at] == expected[at]) ++at;
    return fail("file " + std::to_string(file) + " holds " + std::to_string(disk.size()) +
                " bytes, model " + std::to_string(expected.size()) + "; first difference at byte " +
                std::to_string(at) + ": disk " + hex(disk, at, 8) + "/ model " + hex(expected, at, 8));
  }
  return true;
}

bool ModelHarness::step(const Operation& op) {
  // After a failure every later step returns false at once, so failure_ stays the first
  // difference.
  if (!failure_.empty()) return false;
  switch (op.code) {
    case OpCode::open_read: return open(op, false);
    case OpCode::open_write: return open(op, true);
    case OpCode::close: return close(op);
    case OpCode::read: return transfer(op, false);
    case OpCode::write: return transfer(op, true);
    case OpCode::check_files: return check_files();
    case OpCode::flood: return flood(op);
    case OpCode::drain: return drain(op);
  }
  return true;
}

RunResult run_random(std::uint64_t seed, std::uint64_t operations, std::uint64_t min_calls,
                     bool with_troubles, bool check_every_step, const std::string& folder) {
  RunResult result;
  ModelHarness harness(folder);
  RandomOperations source(seed, with_troubles);
  bool ok = harness.failure().empty();
  // The run ends at the first failure, after `operations` operations, or once the compared calls
  // reach min_calls.
  while (ok && result.operations < operations && harness.calls() < min_calls) {
    const Operation op = source.next(harness.open_count(), harness.file_count());
    // Described before it runs, so a failing operation is the last of recent; only the last
    // kRecent are kept.
    result.recent.push_back(describe(op));
    if (result.recent.size() > RunResult::kRecent) result.recent.erase(result.recent.begin());
    ok = harness.step(op) && (!check_every_step || harness.check_files());
    if (ok) ++result.operations;
  }
  // Files are compared once more at the end, since otherwise only check_files operations or
  // check_every_step compare them.
  if (ok) ok = harness.check_files();
  result.ok = ok;
  result.calls = harness.calls();
  result.failure = harness.failure();
  result.faults = harness.faults().summary();
  return result;
}

}  // namespace zorveka::model
