// The video test-file modules read directly, as the video side of the AV source would: the MP4
// video module's samples and time-stamp steps against ffprobe for ffmpeg's MPEG-4 Visual and H.263
// files, its jump to the next sync sample in hand-built files; and the H.263 reader on container
// files built here, by hand and from ffmpeg's raw H.263 frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/media/btui_av_263.h"
#include "app/media/btui_av_mp4v.h"
#include "tests/app/media/media_tools.h"
#include "tests/app/media/mp4_files.h"
#include "tests/support/files.h"

namespace {

using mp4files::Bytes;
using mp4files::Hex;

// The read functions return a UINT16 length, at most 65535, so a buffer of 65536 bytes covers
// whatever length comes back.
constexpr UINT32 kBufLen = 64 * 1024;

// ----- MP4 video ------------------------------------------------------------------------------------------

// An s263 entry of 176 x 144 with its d263.
Bytes S263Entry() {
  // The fixed part of a visual sample entry, 78 bytes in this order: 6 reserved, data reference
  // index, 16 zero bytes, width and height, 72 dpi twice as 16.16 fixed point, a zero field, frame
  // count, 32 bytes of compressor name, depth and the closing 0xFFFF. A field of the wrong width
  // would shift the d263 atom that has to follow directly.
  Bytes e(6, 0);
  mp4files::Put(e, 1, 2);
  e.resize(e.size() + 16, 0);
  mp4files::Put(e, 176, 2);
  mp4files::Put(e, 144, 2);
  mp4files::Put(e, 0x00480000, 4);
  mp4files::Put(e, 0x00480000, 4);
  mp4files::Put(e, 0, 4);
  mp4files::Put(e, 1, 2);
  e.resize(e.size() + 32, 0);
  mp4files::Put(e, 24, 2);
  mp4files::Put(e, 0xFFFF, 2);
  const Bytes d263 = {'t', 'e', 's', 't', 0, 10, 0};
  return mp4files::Atom("s263", mp4files::Cat({e, mp4files::Atom("d263", d263)}));
}

// `count` samples of 40 ms (period 40 in a movie of count x 40 ms), `spc` a chunk.
mp4files::Track Video(size_t count, std::vector<uint32_t> sync, uint32_t spc = 10) {
  mp4files::Track t;
  t.entry = S263Entry();
  // Sizes run from 30 to 36 bytes and the fill is the sample's index, so a read from a wrong
  // offset or of a wrong sample shows up in a plain compare.
  for (size_t i = 0; i < count; ++i) t.samples.push_back(Bytes(30 + i % 7, static_cast<uint8_t>(i)));
  t.runs = {{1, spc}};
  t.gap = 50;
  t.sync = std::move(sync);
  return t;
}

// The module keeps its position in the global btui_av_mp4v_cb, so a test starts with init and ends
// with close to leave nothing to the next one.
class MediaMp4VideoTest : public ::testing::Test {
 protected:
  void SetUp() override { btui_av_mp4v_init(); }
  void TearDown() override { btui_av_mp4v_close(); }

  std::string Build(const mp4files::Track& t, const char* name = "v.mp4") {
    mp4files::Movie m;
    m.duration = static_cast<uint32_t>(t.samples.size() * 40);
    const std::string path = dir_.File(name);
    media_tools::WriteBytes(path, mp4files::Build(m, t));
    return path;
  }
  Bytes Read(UINT32* ts, UINT32 cap = kBufLen) {
    // The buffer keeps its full size whatever `cap` says; a small `cap` only tells the module that
    // less room is there. A result of 0 comes back as empty Bytes.
    std::vector<UINT8> buf(kBufLen);
    const UINT16 n = btui_av_mp4v_read(buf.data(), cap, ts);
    return Bytes(buf.begin(), buf.begin() + n);
  }
  // Reads up to sample `idx` (0-based, not included).
  void ReadTo(UINT32 idx) {
    // The loop ends only when the module's own index reaches `idx`, so `idx` must not lie above
    // the sample count. One read may move the index by more than one, when it passes over a sample
    // that is too large.
    UINT32 ts = 0;
    while (btui_av_mp4v_cb.walk.idx < idx) Read(&ts);
  }

  testsupport::TempFolder dir_{"media-mp4v"};
  UINT8 info_[10] = {};
};

TEST_F(MediaMp4VideoTest, SkipJumpsToTheNextSyncSampleWhenFewerThanDueLieBefore) {
  struct Row {
    const char* what;
    std::vector<uint32_t> sync;
    UINT32 at;
    UINT8 due;
    UINT8 skipped;
    UINT32 next;  // the sample the next read returns
  };
  // Sync tables count samples from 1 while `at` and `next` count from 0: entry 31 is index 30, so
  // from index 25 the distance is 5. In the chunk row, 10 samples a chunk put index 34 in the
  // chunk starting at 30; samples 30 to 33 take 32 + 33 + 34 + 35 bytes, so the read must land 134
  // bytes into it.
  const Row rows[] = {
      {"sync 1, 31, 61: idx 25, 10 due", {1, 31, 61}, 25, 10, 5, 30},
      {"idx 25, 5 due: 5 is not below 5", {1, 31, 61}, 25, 5, 0, 25},
      {"at the sync sample: nothing", {1, 31, 61}, 30, 10, 0, 30},
      {"past 31: on to 61", {1, 31, 61}, 55, 10, 5, 60},
      {"past the last sync sample", {1, 31, 61}, 62, 200, 0, 62},
      {"into a chunk: sizes of 30 to 33 added", {1, 35}, 28, 10, 6, 34},
      {"no sync table", {}, 25, 10, 0, 25},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const mp4files::Track t = Video(90, r.sync);
    // There is no close between rows, so read_cfg itself has to put the walk back to sample 0; the
    // row before left it further on.
    ASSERT_EQ(btui_av_mp4v_read_cfg(Build(t).c_str(), info_), 0);
    EXPECT_EQ(Hex(info_, 4), "03 10 01 80");
    // Sample 1 is where the walk starts, so the next sync sample is the table's second entry. A
    // row with a table therefore needs at least two entries.
    EXPECT_EQ(btui_av_mp4v_cb.tbl.next_sync, r.sync.empty() ? 0u : r.sync[1]);
    ReadTo(r.at);
    EXPECT_EQ(btui_av_mp4v_skip(r.due), r.skipped);
    UINT32 ts = 0;
    EXPECT_EQ(Read(&ts), t.samples[r.next]);
    // The first read after a skip also accounts for the skipped samples: 5 skipped gives 6 x 40 ms
    // x 90 = 21600 ticks of the 90 kHz clock.
    EXPECT_EQ(ts, (r.skipped + 1u) * 40u * 90u);
  }
}

TEST_F(MediaMp4VideoTest, ASampleAboveTheBufferIsSkippedAndCountsInTheStep) {
  mp4files::Track t = Video(25, {1});  // one second: 40 ms a sample
  // Only this sample exceeds the cap of 100 used below. The second read passes over it and returns
  // sample 2 with two steps, 2 x 3600 = 7200.
  t.samples[1] = Bytes(500, 0x77);
  ASSERT_EQ(btui_av_mp4v_read_cfg(Build(t, "UPPER.MP4").c_str(), info_), 0);  // any case
  UINT32 ts = 0;
  EXPECT_EQ(Read(&ts, 100), t.samples[0]);
  EXPECT_EQ(ts, 3600u);
  EXPECT_EQ(Read(&ts, 100), t.samples[2]);
  EXPECT_EQ(ts, 7200u);
  EXPECT_EQ(Read(&ts, 100), t.samples[3]);
  ReadTo(25);
  // A value no real step has, to show that the read at the end leaves the time stamp untouched.
  ts = 1;
  EXPECT_TRUE(Read(&ts).empty());
  EXPECT_EQ(ts, 1u) << "no step past the last sample";
}

// Both vectors run in parallel, one entry per packet in the order ffprobe prints them.
struct Probe {
  std::vector<size_t> sizes;
  std::vector<long> pts;  // in 90 kHz
};
Probe ProbeVideo(const std::string& path) {
  Probe p;
  const std::string csv = media_tools::Shell(
      "ffprobe -v error -select_streams v:0 -show_entries packet=size,pts_time -of csv=p=0 '" + path + "'");
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // ffprobe prints the time before the size, in decimal seconds. Rounding, not truncating, keeps
    // a binary fraction just under the exact value from losing a tick: 0.040000 becomes 3600.
    p.pts.push_back(std::lround(std::stod(line.substr(0, comma)) * 90000));
    p.sizes.push_back(std::stoul(line.substr(comma + 1)));
  }
  return p;
}

TEST_F(MediaMp4VideoTest, FfmpegFilesGiveFfprobesPacketsAndPtsSteps) {
  REQUIRE_MEDIA_TOOL("ffmpeg");
  REQUIRE_MEDIA_TOOL("ffprobe");
  struct Row {
    const char* name;
    const char* args;
    const char* info;
  };
  const Row rows[] = {
      {"mpeg4_pli2.mp4", "-c:v mpeg4 -g 10 -skip_iods 0 -iods_video_profile 2", "03 10 02 a0"},
      {"h263_3gp.mp4", "-c:v h263 -g 10 -f 3gp", "03 10 01 80"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir_.File(r.name);
    media_tools::Shell(std::string("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=176x144:rate=25:duration=2 ") +
                       r.args + " -fflags +bitexact '" + path + "'");
    const std::string raw = dir_.File("frames.raw");
    // A stream copy into the data format writes the packets back to back with no container, so the
    // file equals the samples joined in order.
    media_tools::Shell("ffmpeg -v error -nostdin -y -i '" + path + "' -map 0:v -c copy -f data '" + raw + "'");
    const Probe probe = ProbeVideo(path);
    // The time-stamp list below starts from the first probed packet, so an empty probe has to stop
    // the test here.
    ASSERT_FALSE(probe.sizes.empty());
    ASSERT_EQ(btui_av_mp4v_read_cfg(path.c_str(), info_), 0);
    EXPECT_EQ(Hex(info_, 4), r.info);
    std::vector<size_t> sizes;
    Bytes all;
    // The module reports only steps, so ffprobe's first time stamp is the base and the steps are
    // added up from it.
    std::vector<long> pts = {probe.pts[0]};
    for (;;) {
      UINT32 ts = 0;
      const Bytes s = Read(&ts);
      if (s.empty()) break;
      sizes.push_back(s.size());
      all.insert(all.end(), s.begin(), s.end());
      pts.push_back(pts.back() + static_cast<long>(ts));
    }
    pts.pop_back();  // the step after the last sample leads nowhere
    EXPECT_EQ(sizes, probe.sizes);
    EXPECT_EQ(all, media_tools::ReadBytes(raw));
    EXPECT_EQ(pts, probe.pts);
  }
}

// ----- H.263 container ------------------------------------------------------------------------------------

void Le(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A container file: `id`, a header of `hdr_len` bytes, `ms` a frame, the frames padded to 4.
Bytes Container(const char* id, uint32_t hdr_len, uint32_t ms, const std::vector<Bytes>& frames) {
  Bytes f(id, id + 4);
  Le(f, hdr_len);
  Le(f, ms);
  // A 12-byte header is already complete here, 16 adds four filler bytes, and 11 cuts off the last
  // byte of `ms`.
  f.resize(hdr_len, 0xAB);
  for (const Bytes& fr : frames) {
    // A record is 16 bytes of header (the mark, 8 zero bytes, the frame's length without padding)
    // and then the frame.
    f.insert(f.end(), {'B', 'F', 'R', 'M'});
    f.resize(f.size() + 8, 0);
    Le(f, static_cast<uint32_t>(fr.size()));
    f.insert(f.end(), fr.begin(), fr.end());
    // The outer remainder keeps a frame that is already a multiple of 4 from getting 4 extra
    // bytes: 5 bytes get 3, 8 bytes get none.
    f.resize(f.size() + (4 - fr.size() % 4) % 4, 0xCC);
  }
  return f;
}

class MediaH263Test : public ::testing::Test {
 protected:
  void SetUp() override { btui_av_263_init(); }
  void TearDown() override { btui_av_263_close(); }

  std::string Write(const Bytes& data, const char* name = "v.263") {
    const std::string path = dir_.File(name);
    media_tools::WriteBytes(path, data);
    return path;
  }
  // Every read up to the end of the file: frames without their payload header, and the results.
  std::vector<Bytes> ReadAll(std::vector<UINT16>* results = nullptr, UINT32 cap = kBufLen) {
    std::vector<Bytes> frames;
    std::vector<UINT8> buf(kBufLen);
    // The bound ends the loop for a reader that never reports the end; with no file open, for
    // instance, the result is the no-frame value and not 0.
    for (int i = 0; i < 10000; ++i) {
      UINT32 ts = 0;
      // Filled with a non-zero value first, so the zero checks below prove that the read wrote the
      // two payload header bytes itself.
      std::memset(buf.data(), 0x55, 2);
      const UINT16 n = btui_av_263_read(buf.data(), cap, &ts);
      // Recorded before the tests on `n`, so the list also holds the no-frame results and the
      // closing 0.
      if (results != nullptr) results->push_back(n);
      if (n == 0) break;
      if (n == BTUI_AV_263_NO_FRAME) continue;
      EXPECT_EQ(buf[0], 0);  // P, V, PLEN and PEBIT 0
      EXPECT_EQ(buf[1], 0);
      EXPECT_EQ(ts, btui_av_263_cb.ms_per_sample * 90);
      frames.emplace_back(buf.begin() + 2, buf.begin() + n);
    }
    return frames;
  }

  testsupport::TempFolder dir_{"media-h263"};
  UINT8 info_[10] = {};
};

TEST_F(MediaH263Test, ContainerVectors) {
  const std::vector<Bytes> frames = {Bytes(5, 1), Bytes(8, 2), Bytes(1, 3), Bytes(6, 4)};
  struct Row {
    const char* what;
    Bytes file;
    UINT8 result;
    std::vector<UINT16> reads;  // the results of every read
  };
  Bytes foreign_record = Container("VEZ1", 12, 40, {Bytes(4, 9)});
  // The expected reads fit a reader that takes 16 bytes for a foreign record and does not skip its
  // frame. The first no-frame result covers the XFRM header; the second covers the 4 frame bytes
  // plus the 12-byte header of the appended file, again 16, which lands exactly on the BFRM
  // record. Another frame size here would break that alignment.
  std::memcpy(foreign_record.data() + 12, "XFRM", 4);
  foreign_record = mp4files::Cat({foreign_record, Container("VEZ1", 12, 40, {Bytes(5, 1)})});
  // the second file's header sits where a record would: it is read as a foreign record too
  Bytes truncated = Container("VEZ2", 12, 40, frames);
  // The last record ends in 6 frame bytes and 2 of padding, so cutting 6 leaves its header and
  // only 2 bytes of the frame.
  truncated.resize(truncated.size() - 6);
  // A result counts the 2 payload header bytes: frames of 5, 8, 1 and 6 bytes read as 7, 10, 3 and
  // 8, and 0 marks the end. Result 3 stands for a file that opens but is refused, unlike the 1 for
  // a missing file below.
  const Row rows[] = {
      {"VEZ1, header 12", Container("VEZ1", 12, 40, frames), 0, {7, 10, 3, 8, 0}},
      {"VEZ2, header 16: its last 4 bytes skipped", Container("VEZ2", 16, 40, frames), 0, {7, 10, 3, 8, 0}},
      {"a truncated last record ends the file", truncated, 0, {7, 10, 3, 0}},
      {"a record not BFRM", foreign_record, 0, {0xFFF4, 0xFFF4, 7, 0}},
      {"empty file", {}, 3, {}},
      {"header length 11", Container("VEZ1", 11, 40, frames), 3, {}},
      {"foreign identifier", Container("VEZ3", 12, 40, frames), 3, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Cleared so that the codec information of an earlier row cannot satisfy the check.
    std::memset(info_, 0, sizeof info_);
    ASSERT_EQ(btui_av_263_read_cfg(Write(r.file).c_str(), info_), r.result);
    if (r.result != 0) {
      EXPECT_EQ(btui_av_263_cb.p_file, nullptr);
      continue;
    }
    EXPECT_EQ(Hex(info_, 4), "03 10 01 80");
    UINT32 ms = 0;
    btui_av_263_time(&ms);
    EXPECT_EQ(ms * 90, 3600u);
    std::vector<UINT16> results;
    ReadAll(&results);
    EXPECT_EQ(results, r.reads);
  }
  EXPECT_EQ(btui_av_263_read_cfg(dir_.File("missing.263").c_str(), info_), 1);
  UINT32 ts = 0;
  UINT8 buf[8];
  EXPECT_EQ(btui_av_263_read(buf, sizeof buf, &ts), BTUI_AV_263_NO_FRAME) << "no file";
}

TEST_F(MediaH263Test, AFrameAboveTheBufferIsSkippedWithItsPadding) {
  // The 30-byte frame is above the cap of 20 and carries 2 bytes of padding. If the skip left
  // those out, the third record would be read 2 bytes early and its mark would not match.
  const std::vector<Bytes> frames = {Bytes(5, 1), Bytes(30, 2), Bytes(6, 3)};
  ASSERT_EQ(btui_av_263_read_cfg(Write(Container("VEZ1", 12, 40, frames)).c_str(), info_), 0);
  std::vector<UINT16> results;
  EXPECT_EQ(ReadAll(&results, 20), (std::vector<Bytes>{frames[0], frames[2]}));
  EXPECT_EQ(results, (std::vector<UINT16>{7, 0xFFF4, 8, 0}));
}

// ffmpeg's raw H.263 frames, cut at each picture start code (22 bits, byte aligned as ffmpeg
// writes them: 00 00 8x).
std::vector<Bytes> SplitPictures(const Bytes& s) {
  std::vector<size_t> starts;
  // The mask keeps the upper 6 bits of the third byte, which with the 16 zero bits make up the 22.
  // Writing the bound as i + 2 avoids an unsigned wrap on input shorter than 2 bytes.
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80) starts.push_back(i);
  std::vector<Bytes> out;
  for (size_t k = 0; k < starts.size(); ++k)
    out.emplace_back(s.begin() + starts[k], s.begin() + (k + 1 < starts.size() ? starts[k + 1] : s.size()));
  return out;
}

TEST_F(MediaH263Test, FfmpegFramesComeBackInBothHeaderVersions) {
  REQUIRE_MEDIA_TOOL("ffmpeg");
  const std::string raw = dir_.File("frames.h263");
  media_tools::Shell("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=176x144:rate=25:duration=1 -c:v h263 "
                     "-fflags +bitexact -f h263 '" + raw + "'");
  const std::vector<Bytes> frames = SplitPictures(media_tools::ReadBytes(raw));
  // One second at 25 frames; another count would mean that the split missed a start code or found
  // a false one.
  ASSERT_EQ(frames.size(), 25u);
  for (const auto& [id, hdr] : {std::pair{"VEZ1", 12u}, std::pair{"VEZ2", 16u}}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(btui_av_263_read_cfg(Write(Container(id, hdr, 40, frames)).c_str(), info_), 0);
    // Equal frames also show that the padding is dropped and, for the 16-byte header, that its 4
    // filler bytes are not taken for a record.
    EXPECT_EQ(ReadAll(), frames);
  }
}

}  // namespace
