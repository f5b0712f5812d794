#include "stream_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "os_file.h"
#include "support/bounded_wait.h"
#include "support/paused_write.h"
#include "support/temp_dir.h"
#include "unload.h"
#include "zorveka.h"

namespace zorveka {
namespace {

using testing::Bytes;
using testing::read_bytes;
using testing::TempDir;

TEST(StreamTable, HandsOutTheLowestFreeEntryFirst) {
  TempDir dir;
  Handle a = OpenWrite(dir.file("a").c_str());
  Handle b = OpenWrite(dir.file("b").c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<Stream*>(a), &g_stream_table.entries[kReservedEntries])
      << "the entries of the standard streams are never handed out";
  ASSERT_EQ(Close(a), 0);
  Handle c = OpenRead(dir.file("b").c_str());
  EXPECT_EQ(c, a);
  Close(b);
  Close(c);
}

TEST(StreamTable, UnloadWritesPendingBytesClosesEverythingAndCanRunAgain) {
  TempDir dir;
  Handle out = OpenWrite(dir.file("out").c_str());
  Handle in = OpenRead(dir.file("out").c_str());
  ASSERT_EQ(WriteInt32(out, 0x04030201), kOk);
  EXPECT_EQ(read_bytes(dir.file("out")), Bytes{});

  unload_streams(Buffer::released);
  EXPECT_EQ(read_bytes(dir.file("out")), (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(WriteInt32(out, 5), kNoStream) << "unload closed the handles";
  EXPECT_EQ(ReadByte(in), kNoStream);
  unload_streams(Buffer::released);
  flush_streams_at_process_end();

  // The library stays usable after its unload step has run.
  Handle again = OpenWrite(dir.file("again").c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WriteByte(again, 7), kOk);
  EXPECT_EQ(Close(again), 0);
  EXPECT_EQ(read_bytes(dir.file("again")), Bytes{0x07});
}

// Every exported call with one handle; true if all of them refused it.
bool every_call_refuses(Handle h) {
  bool refused = true;
  for (Status (*read)(Handle) : {ReadByte, ReadInt16, ReadInt32, ReadFloat, ReadDoubleAsFloat}) {
    refused = refused && read(h) == kNoStream;
  }
  refused = refused && WriteByte(h, 1) == kNoStream && WriteInt16(h, 1) == kNoStream &&
            WriteInt32(h, 1) == kNoStream && WriteFloat(h, 1.0f) == kNoStream &&
            WriteFloatAsDouble(h, 1.0f) == kNoStream;
  return refused && Close(h) == -1;
}

// A handle inside the table that is not a record's address: every byte of
// a writer's, a reader's and a free record but the first, around the table's
// edges, and the end of the table. Such an address can land on a non-zero
// lock word, where a check that lets it through would wait forever: so the
// probes run under a bound.
TEST(StreamTable, AddressesInsideTheTableThatAreNoRecordAreRefusedAtOnce) {
  TempDir dir;
  Handle writer = OpenWrite(dir.file("w").c_str());
  ASSERT_EQ(WriteInt32(writer, 0x04030201), kOk);
  Handle reader = OpenRead(dir.file("w").c_str());
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(ReadByte(reader), kEndOfFile);
  Handle free_record = OpenRead(dir.file("w").c_str());
  ASSERT_EQ(Close(free_record), 0);

  std::vector<std::uintptr_t> probes;
  for (Handle record : {writer, reader, free_record}) {
    for (std::uintptr_t offset = 1; offset < sizeof(Stream); ++offset) {
      probes.push_back(reinterpret_cast<std::uintptr_t>(record) + offset);
    }
  }
  const auto first = reinterpret_cast<std::uintptr_t>(&g_stream_table.entries[0]);
  const auto end = reinterpret_cast<std::uintptr_t>(&g_stream_table.entries[kTableEntries]);
  for (std::uintptr_t at : {first - 1, first - 4, first - sizeof(Stream), end, end + 1, end - 1, end - 4}) {
    probes.push_back(at);
  }
  // The check itself first: a probe it lets through would make the calls
  // below wait on whatever word lies there.
  bool all_refused = true;
  for (std::uintptr_t at : probes) {
    const bool refused = stream_at(reinterpret_cast<const void*>(at)) == nullptr;
    EXPECT_TRUE(refused) << "offset " << static_cast<std::int64_t>(at - first) << " passes the check";
    all_refused = all_refused && refused;
  }
  if (!all_refused) return;
  testing::finish_or_fail("calls with misaligned handles", [&] {
    for (std::uintptr_t at : probes) {
      EXPECT_TRUE(every_call_refuses(reinterpret_cast<Handle>(at)))
          << "offset " << static_cast<std::int64_t>(at - first) << " from the first record";
    }
  });
  EXPECT_EQ(Close(reader), 0);
  EXPECT_EQ(Close(writer), 0) << "the probes left the writer alone";
  EXPECT_EQ(read_bytes(dir.file("w")), (Bytes{0x01, 0x02, 0x03, 0x04}));
}

// Records the kind of every OS call while installed.
struct CallLog {
  static constexpr std::size_t kCapacity = 4096;
  std::atomic<std::size_t> size{0};
  os::Call calls[kCapacity] = {};
};
CallLog* g_call_log = nullptr;

os::Fault record_call(os::Call call) noexcept {
  const std::size_t at = g_call_log->size.fetch_add(1);
  if (at < CallLog::kCapacity) g_call_log->calls[at] = call;
  return os::Fault::none;
}

// Files are closed only once every pending write has gone out, so that a
// close that blocks or fails cannot keep another file's bytes from the disk.
TEST(StreamTable, UnloadWritesEveryPendingByteBeforeClosingAnyFile) {
  TempDir dir;
  // Readers and writers alternate in the table, a reader in the lowest entry.
  std::vector<Handle> writers;
  std::vector<Handle> readers;
  for (int i = 0; i < 4; ++i) {
    testing::write_bytes(dir.file("in" + std::to_string(i)), {0x01});
    readers.push_back(OpenRead(dir.file("in" + std::to_string(i)).c_str()));
    ASSERT_EQ(ReadByte(readers.back()), kOk);
    writers.push_back(OpenWrite(dir.file("out" + std::to_string(i)).c_str()));
    ASSERT_EQ(WriteInt16(writers.back(), static_cast<std::int16_t>(i)), kOk);
  }
  CallLog log;
  g_call_log = &log;
  os::g_fault_hook.store(record_call);
  unload_streams(Buffer::released);
  os::g_fault_hook.store(nullptr);
  g_call_log = nullptr;

  const std::size_t n = log.size.load() < CallLog::kCapacity ? log.size.load() : CallLog::kCapacity;
  std::size_t writes = 0, closes = 0, first_close = n, last_write = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (log.calls[i] == os::Call::write) {
      ++writes;
      last_write = i;
    } else if (log.calls[i] == os::Call::close) {
      ++closes;
      if (first_close == n) first_close = i;
    }
  }
  EXPECT_GE(writes, writers.size()) << "every writer's pending bytes went out";
  ASSERT_GT(closes, 0u) << "the unload step closed files";
  EXPECT_LT(last_write, first_close) << "OS call " << first_close << " closed a file before write "
                                     << last_write;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(read_bytes(dir.file("out" + std::to_string(i))), (Bytes{static_cast<std::uint8_t>(i), 0}));
  }
}

// A holder writing to a regular file is not one that may wait for ever: the
// unload step waits for it longer than its short patience for pipes, but
// gives up on it at its overall bound, and still writes and closes every
// other stream.
TEST(StreamTable, UnloadWaitsForAWriterOfARegularFileUpToItsBoundOnly) {
  TempDir dir;
  Handle stuck = OpenWrite(dir.file("stuck").c_str());
  Handle other = OpenWrite(dir.file("other").c_str());
  ASSERT_NE(stuck, nullptr);
  ASSERT_NE(other, nullptr);
  for (std::int32_t i = 0; i < 1024; ++i) ASSERT_EQ(WriteInt32(stuck, i), kOk);  // the buffer is full
  ASSERT_EQ(WriteInt32(other, 0x04030201), kOk);
  testing::PausedWrite paused;
  paused.arm();
  std::thread writer([&] { WriteInt32(stuck, 1024); });
  paused.wait_until_held();

  const auto start = std::chrono::steady_clock::now();
  unload_streams(Buffer::released);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  paused.release();
  writer.join();

  EXPECT_GE(took.count(), kUnloadStuckMs - 50) << "gave up on a writer of a regular file too soon";
  EXPECT_LT(took.count(), kUnloadStuckMs + 1500) << "waited beyond its bound";
  EXPECT_EQ(read_bytes(dir.file("other")), (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(WriteInt32(other, 5), kNoStream) << "the other stream was closed";
  EXPECT_EQ(Close(stuck), 0) << "the stream it gave up on is left open, whole";
  EXPECT_EQ(read_bytes(dir.file("stuck")).size(), 1025u * 4);
}

}  // namespace
}  // namespace zorveka
