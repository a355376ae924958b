/*
 * Checks the little-endian and big-endian byte readers against one shared ten-byte array. Each
 * test builds its own readers, moves them by reads, skips and seeks, then looks at the value, ok()
 * and remaining(). Failure is sticky: after a read that doesn't fit, later reads return zero, so
 * callers can test ok() once at the end.
 */
#include "base/byte_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each byte is its offset plus one, so a value shows where it was read; 1 + 2 + 3 + 4 bytes use up
// all ten.
const std::vector<UINT8> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

TEST(ByteReader, ReadsEachWidthInItsByteOrder) {
  LeReader le(kBytes.data(), kBytes.size());
  EXPECT_EQ(le.U8(), 0x01);
  EXPECT_EQ(le.U16(), 0x0302);
  EXPECT_EQ(le.U24(), 0x060504u);
  EXPECT_EQ(le.U32(), 0x0A090807u);
  EXPECT_TRUE(le.ok());
  EXPECT_EQ(le.remaining(), 0u);

  BeReader be(kBytes.data(), kBytes.size());
  EXPECT_EQ(be.U8(), 0x01);
  EXPECT_EQ(be.U16(), 0x0203);
  EXPECT_EQ(be.U24(), 0x040506u);
  EXPECT_EQ(be.U32(), 0x0708090Au);
  EXPECT_TRUE(be.ok());
}

// A read that does not fit takes nothing, and the reader stays failed even for reads that would fit.
TEST(ByteReader, ShortReadFailsForGoodAndTakesNothing) {
  struct Case {
    const char* name;
    void (*read)(BeReader&);
  };
  const Case cases[] = {
      {"U16", [](BeReader& r) { EXPECT_EQ(r.U16(), 0); }},
      {"U24", [](BeReader& r) { EXPECT_EQ(r.U24(), 0u); }},
      {"U32", [](BeReader& r) { EXPECT_EQ(r.U32(), 0u); }},
      {"Bytes", [](BeReader& r) { EXPECT_EQ(r.Bytes(2), nullptr); }},
      {"Skip", [](BeReader& r) { EXPECT_FALSE(r.Skip(2)); }},
      {"Copy", [](BeReader& r) {
         // 0xEE is not in kBytes, so even a partial copy would show.
         UINT8 dest[2] = {0xEE, 0xEE};
         EXPECT_FALSE(r.Copy(dest, 2));
         EXPECT_EQ(dest[0], 0xEE);
         EXPECT_EQ(dest[1], 0xEE);
       }},
      {"Sub", [](BeReader& r) {
         BeReader sub = r.Sub(2);
         EXPECT_FALSE(sub.ok());
         EXPECT_EQ(sub.remaining(), 0u);
       }},
      {"Seek past the end", [](BeReader& r) { r.Seek(11); }},
      {"Fail", [](BeReader& r) { r.Fail(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BeReader r(kBytes.data(), kBytes.size());
    // Leaves one byte: two-byte requests miss by one, while U8 would still fit.
    r.Skip(9);
    c.read(r);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(r.pos(), 9u);
    // Without the sticky failure, this would make U8 return 0x01.
    r.Seek(0);
    EXPECT_EQ(r.U8(), 0);
    EXPECT_FALSE(r.ok());
  }
}

TEST(ByteReader, SubReaderCoversOnlyItsBytesAndIsSteppedOver) {
  LeReader r(kBytes.data(), kBytes.size());
  r.Skip(1);
  // Takes offsets 1 to 3, leaving r at offset 4, which holds 0x05.
  LeReader sub = r.Sub(3);
  EXPECT_EQ(r.U8(), 0x05);
  EXPECT_EQ(sub.U16(), 0x0302);
  // Only 0x04 is left, so this fails sub but not its parent r.
  EXPECT_EQ(sub.U16(), 0);
  EXPECT_FALSE(sub.ok());
  EXPECT_TRUE(r.ok());
}

TEST(ByteReader, SeekMovesBackAndUpToTheEnd) {
  LeReader r(kBytes.data(), kBytes.size());
  r.Skip(4);
  r.Seek(1);
  EXPECT_EQ(r.U8(), 0x02);
  // The end itself is a valid position; offset 11 above is not.
  r.Seek(kBytes.size());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(r.here(), kBytes.data() + kBytes.size());
}

TEST(ByteReader, NullDataHasNothingToRead) {
  BeReader r(nullptr, 5);
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(r.U8(), 0);
  EXPECT_FALSE(r.ok());
}

}  // namespace
