// The file stream under the MP4 atom code: own position, sticky status, byte-order swaps,
// write pieces and 64-bit positions, on files in a scratch folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/mp4/mp4_stream.h"
#include "support/files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fatal assertion needs a void function and leaves only this helper: if the file can't be
// opened, the failure is recorded but the calling test runs on.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

Bytes FileBytes(const std::string& path) {
  const std::string s = testsupport::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

// The initialiser of s runs before the constructor body, so the pointer the open call stores there
// is kept. The destructor frees without calling close, so a test that cares about the close status
// calls it itself. A copy would free the same stream twice.
struct Stream {
  Stream(const std::string& path, int mode) { status = MP4OpenFileStream(path, mode, &s); }
  ~Stream() { MP4FreeFileStream(s); }
  MP4AtomStream* s = nullptr;
  MP4Status status;
};

TEST(Mp4StreamTest, ShortReadKeepsThePositionAndTheStatusSticksUntilAnAbsoluteSeek) {
  testsupport::TempFolder dir("mp4-stream");
  const std::string path = dir.File("six.bin");
  WriteBytes(path, {1, 2, 3, 4, 5, 6});
  Stream st(path, MP4_OPEN_READ);
  ASSERT_EQ(st.status, MP4_OK);
  MP4AtomStream* s = st.s;
  uint8_t b[8] = {};
  ASSERT_EQ(s->read(s, 4, b, 0), MP4_OK);
  EXPECT_EQ(s->read(s, 4, b, 0), MP4_END_OF_STREAM);  // 2 left
  EXPECT_EQ(s->tell(s), 4u);
  // The next read starts where the stream says, and still reports the end met before.
  EXPECT_EQ(s->read(s, 2, b, 0), MP4_END_OF_STREAM);
  // The sticky status doesn't stop the transfer: both bytes arrive although the call reports the
  // end.
  EXPECT_EQ(Bytes(b, b + 2), (Bytes{5, 6}));
  // A relative seek moves from 6 to 2 but keeps the old status; the next read then gives the byte
  // at 2, which is 3.
  EXPECT_EQ(s->seek(s, -4, MP4_SEEK_CURRENT), MP4_END_OF_STREAM);
  EXPECT_EQ(s->tell(s), 2u);
  EXPECT_EQ(s->read(s, 1, b, 0), MP4_END_OF_STREAM);
  EXPECT_EQ(b[0], 3);

  struct Case { int64_t offset; int whence; uint64_t position; };
  // Each pass first sets the status again by asking for 8 bytes of a 6-byte file, so the OK that
  // follows comes from the seek. From the end, -2 lands on 6 - 2 = 4. The file holds 1 to 6, so
  // the byte at a position is that position plus 1.
  for (const Case& c : {Case{1, MP4_SEEK_START, 1}, Case{-2, MP4_SEEK_END, 4}}) {
    ASSERT_EQ(s->read(s, 8, b, 0), MP4_END_OF_STREAM);
    EXPECT_EQ(s->seek(s, c.offset, c.whence), MP4_OK) << c.whence;
    EXPECT_EQ(s->tell(s), c.position) << c.whence;
    EXPECT_EQ(s->read(s, 1, b, 0), MP4_OK) << c.whence;
    EXPECT_EQ(b[0], c.position + 1) << c.whence;
  }
  // A seek to before the start fails and leaves the position.
  EXPECT_EQ(s->seek(s, -10, MP4_SEEK_CURRENT), MP4_ERR_IO);
  // The last pass read one byte at 4, which leaves 5; going back 10 would give -5.
  EXPECT_EQ(s->tell(s), 5u);
  EXPECT_EQ(s->close(s), MP4_OK);
  EXPECT_EQ(s->read(s, 1, b, 0), MP4_ERR_IO);  // closed
}

TEST(Mp4StreamTest, SwappedItemsAreReversedBothWays) {
  testsupport::TempFolder dir("mp4-stream");
  const std::string path = dir.File("swap.bin");
  {
    Stream st(path, MP4_OPEN_WRITE);
    ASSERT_EQ(st.status, MP4_OK);
    MP4AtomStream* s = st.s;
    const uint32_t v = 32;
    const uint16_t w = 0x0102;
    // The last argument asks for the swap. On a little-endian host 32 lies in memory as 20 00 00
    // 00 and goes out as 00 00 00 20, while the unswapped 0x0102 goes out as 02 01.
    EXPECT_EQ(s->write(s, 4, &v, 1), MP4_OK);
    EXPECT_EQ(s->write(s, 2, &w, 0), MP4_OK);
    const uint8_t big[17] = {};
    // A swapped item of 17 bytes is refused before anything is written, so the position stays at 4
    // + 2 = 6.
    EXPECT_EQ(s->write(s, 17, big, 1), MP4_ERR_BAD_PARAMETER);
    EXPECT_EQ(s->tell(s), 6u);
    // Read back through the same stream right after writing.
    ASSERT_EQ(s->seek(s, 0, MP4_SEEK_START), MP4_OK);
    uint32_t got = 0;
    EXPECT_EQ(s->read(s, 4, &got, 1), MP4_OK);
    EXPECT_EQ(got, 32u);
    ASSERT_EQ(s->seek(s, 0, MP4_SEEK_START), MP4_OK);
    EXPECT_EQ(s->read(s, 4, &got, 0), MP4_OK);
    EXPECT_EQ(got, 0x20000000u);
    EXPECT_EQ(s->close(s), MP4_OK);
  }
  EXPECT_EQ(FileBytes(path), (Bytes{0, 0, 0, 0x20, 0x02, 0x01}));
}

// Shared by RecordPut and the test below, so each case must clear the list and set its own limit
// before writing.
std::vector<size_t> pieces;
size_t short_after = SIZE_MAX;
size_t RecordPut(const void* data, size_t size, std::FILE* file) {
  pieces.push_back(size);
  // The current piece is already counted here. With a limit of 1 the first piece goes out whole
  // and the second, 2 > 1, only as 2048 of its 4096 bytes; SIZE_MAX is never exceeded.
  const size_t n = pieces.size() > short_after ? size / 2 : size;
  return std::fwrite(data, 1, n, file);
}

TEST(Mp4StreamTest, RawWritesGoOutInPiecesOf4096) {
  testsupport::TempFolder dir("mp4-stream");
  const std::string path = dir.File("raw.bin");
  const Bytes data(10000, 0x5A);
  struct Case { size_t short_after; MP4Status status; std::vector<size_t> pieces; uint64_t position; };
  // 4096 + 4096 + 1808 = 10000. In the second case the short piece ends the write: no third piece
  // is tried, and the position stays 0 although some bytes went out.
  for (const Case& c : {Case{SIZE_MAX, MP4_OK, {4096, 4096, 1808}, 10000},
                        Case{1, MP4_ERR_IO, {4096, 4096}, 0}}) {
    Stream st(path, MP4_OPEN_WRITE);
    ASSERT_EQ(st.status, MP4_OK);
    MP4FileStreamContextOf(st.s)->put = RecordPut;
    pieces.clear();
    short_after = c.short_after;
    EXPECT_EQ(st.s->write(st.s, 10000, data.data(), 0), c.status);
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(st.s->tell(st.s), c.position);
  }
}

TEST(Mp4StreamTest, OpenModes) {
  testsupport::TempFolder dir("mp4-stream");
  const std::string path = dir.File("old.bin");
  WriteBytes(path, {1, 2, 3});
  {
    Stream st(path, MP4_OPEN_WRITE);
    ASSERT_EQ(st.status, MP4_OK);
    EXPECT_EQ(st.s->close(st.s), MP4_OK);
  }
  EXPECT_TRUE(FileBytes(path).empty());  // emptied
  struct Case { std::string path; int mode; };
  // The bad modes are tried on a file that exists, so only the mode can make them fail.
  for (const Case& c : {Case{path, 3}, Case{path, -1}, Case{dir.File("missing.bin"), MP4_OPEN_READ},
                        Case{dir.File("no/such/folder.bin"), MP4_OPEN_WRITE_UNBUFFERED}}) {
    // A non-null start value, never dereferenced, shows that a failed open itself sets the pointer
    // to null.
    MP4AtomStream* s = reinterpret_cast<MP4AtomStream*>(1);
    EXPECT_EQ(MP4OpenFileStream(c.path, c.mode, &s), MP4_ERR_IO) << c.path << " " << c.mode;
    EXPECT_EQ(s, nullptr);
  }
}

TEST(Mp4StreamTest, PositionsBeyond4GiB) {
  testsupport::TempFolder dir("mp4-stream");
  const std::string path = dir.File("big.bin");
  Stream st(path, MP4_OPEN_WRITE_UNBUFFERED);
  ASSERT_EQ(st.status, MP4_OK);
  MP4AtomStream* s = st.s;
  // The 64-bit operand keeps the shift from overflowing an int. Cut to 32 bits, this position
  // would become 1 GiB + 3, so a truncated offset would show up in the checks below.
  const uint64_t far = (uint64_t{5} << 30) + 3;  // the file stays sparse
  ASSERT_EQ(s->seek(s, static_cast<int64_t>(far), MP4_SEEK_START), MP4_OK);
  const uint32_t v = 0x11223344;
  ASSERT_EQ(s->write(s, 4, &v, 1), MP4_OK);
  EXPECT_EQ(s->tell(s), far + 4);
  ASSERT_EQ(s->seek(s, 0, MP4_SEEK_START), MP4_OK);
  // Starting from 0 makes the seek find the end by itself: far + 4 - 4 = far.
  ASSERT_EQ(s->seek(s, -4, MP4_SEEK_END), MP4_OK);
  EXPECT_EQ(s->tell(s), far);
  uint32_t got = 0;
  EXPECT_EQ(s->read(s, 4, &got, 1), MP4_OK);
  EXPECT_EQ(got, v);
  EXPECT_EQ(MP4FileStreamContextOf(s)->high_water, far + 4);
}

}  // namespace
