#include "stream_table.h"

#include <gtest/gtest.h>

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

  unload_streams();
  EXPECT_EQ(read_bytes(dir.file("out")), (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ(WriteInt32(out, 5), kNoStream) << "unload closed the handles";
  EXPECT_EQ(ReadByte(in), kNoStream);
  unload_streams();
  flush_streams_at_process_end();

  // The library stays usable after its unload step has run.
  Handle again = OpenWrite(dir.file("again").c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WriteByte(again, 7), kOk);
  EXPECT_EQ(Close(again), 0);
  EXPECT_EQ(read_bytes(dir.file("again")), Bytes{0x07});
}

}  // namespace
}  // namespace zorveka
