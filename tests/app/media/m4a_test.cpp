// The M4A module on a fake out queue driven tick by tick: hand-built files for the sample positions
// through several sample-to-chunk runs and 64-bit chunk offsets, the period and event field, the
// samples owed, a sample too large for the MTU and the end of the track; and ffmpeg's files, whose
// access units must be ffprobe's packets in size and order and ffmpeg's own packet bytes, with
// 32-bit and 64-bit chunk offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/media/btui_av_m4a.h"
#include "app/media/btui_av_sync.h"
#include "gki/gki.h"
#include "tests/app/media/codec_fixture.h"
#include "tests/app/media/media_tools.h"
#include "tests/app/media/mp4_files.h"
#include "tests/support/files.h"

namespace {

using mp4files::Bytes;

constexpr UINT8 kPool = 3;
constexpr UINT16 kOffset = 24;
int& g_next_items = codec_fixture::next_items;

struct Sent {
  Bytes data;
  UINT16 event;
};

class MediaM4aTest : public ::testing::Test {
 protected:
  void SetUp() override {
    codec_fixture::SetUpControl();
    btui_av_m4a_init(nullptr);
    codec_fixture::InitOpen(&open_, kOffset, 895, kPool);
  }
  void TearDown() override {
    btui_av_m4a_close();
    Drain();
    btui_av_calls_reset();
    GKI_shutdown();
  }

  std::string Write(const Bytes& data, const char* name = "t.m4a") {
    const std::string path = dir_.File(name);
    media_tools::WriteBytes(path, data);
    return path;
  }

  void Open(const std::string& path, UINT16 mtu = 895) {
    g_next_items = 0;
    open_.mtu = mtu;
    ASSERT_EQ(btui_av_m4a_read_cfg(path.c_str(), info_), 0);
    std::memcpy(open_.cur_codec_info, info_, sizeof info_);
    btui_av_m4a_open(&open_, info_);
    btui_av_m4a_time(&period_ms_);
  }

  std::vector<Sent> Drain() {
    std::vector<Sent> out;
    while (auto* p = static_cast<BT_HDR*>(GKI_dequeue(&open_.out_q))) {
      const UINT8* d = reinterpret_cast<const UINT8*>(p + 1) + p->offset;
      EXPECT_EQ(p->offset, kOffset);
      out.push_back({Bytes(d, d + p->len), p->event});
      GKI_freebuf(p);
    }
    return out;
  }

  std::vector<Bytes> StreamToEnd(int max_ticks = 100000) {
    std::vector<Bytes> all;
    for (int i = 0; i < max_ticks && g_next_items == 0; ++i) {
      btui_av_m4a_tmr_cback();
      for (Sent& s : Drain()) all.push_back(std::move(s.data));
    }
    return all;
  }

  testsupport::TempFolder dir_{"media-m4a"};
  tBTUI_AV_OPEN open_{};
  UINT8 info_[10] = {};
  UINT32 period_ms_ = 0;
};

mp4files::Track Track(size_t count, size_t size = 20) {
  mp4files::Track t;
  t.samples = mp4files::Samples(count, size);
  return t;
}

// Every sample's bytes tell its number, and the media data between chunks is 0xEE, so a sample
// read from the wrong place shows.
TEST_F(MediaM4aTest, SamplesComeFromTheirChunksThroughEveryRun) {
  struct Row {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    bool co64;
    bool moov_first;
    size_t count;
  };
  const Row rows[] = {
      {"3 a chunk, chunks apart", {{1, 3}}, false, false, 4},
      {"runs of 3, 1 and 2", {{1, 3}, {3, 1}, {4, 2}}, false, false, 12},
      {"runs of 3, 1 and 2, co64, movie first", {{1, 3}, {3, 1}, {4, 2}}, true, true, 12},
      {"10 a chunk, one run", {{1, 10}}, false, false, 35},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    mp4files::Track t = Track(r.count);
    t.runs = r.runs;
    t.co64 = r.co64;
    t.gap = 4000;
    mp4files::Movie m;
    m.moov_first = r.moov_first;
    Open(Write(mp4files::Build(m, t)));
    EXPECT_EQ(StreamToEnd(), t.samples);
    EXPECT_EQ(g_next_items, 1) << "the end of the track moves to the next item";
    EXPECT_EQ(btui_av_m4a_cb.p_file, nullptr);
  }
}

TEST_F(MediaM4aTest, TickSendsOwedSamplesSkipsOversizedOnesWithPeriodTimesNinety) {
  // 46 samples in 1.07 s: 23 ms a sample, 2070 in 90 kHz
  mp4files::Movie m;
  m.duration = 1070;
  mp4files::Track t = Track(46);
  t.samples[1] = Bytes(700, 0x02);  // above an MTU of 672
  Open(Write(mp4files::Build(m, t)), 672);
  EXPECT_EQ(period_ms_, 23u);

  btui_av_m4a_tmr_cback();
  std::vector<Sent> sent = Drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, t.samples[0]);
  EXPECT_EQ(sent[0].event, 2070);

  // sample 1 is skipped and sample 2 goes in the same tick
  btui_av_m4a_tmr_cback();
  sent = Drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, t.samples[2]);
  EXPECT_EQ(btui_av_m4a_cb.walk.idx, 3u);

  // two owed: three samples in a tick
  btui_av_m4a_cb.pending = 2;
  btui_av_m4a_tmr_cback();
  sent = Drain();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].data, t.samples[5]);
  EXPECT_EQ(btui_av_m4a_cb.pending, 0);

  // the rest, then the next item; nothing more once the file is closed
  const std::vector<Bytes> rest = StreamToEnd();
  EXPECT_EQ(rest, std::vector<Bytes>(t.samples.begin() + 6, t.samples.end()));
  EXPECT_EQ(g_next_items, 1);
  btui_av_m4a_tmr_cback();
  EXPECT_TRUE(Drain().empty());
}

TEST_F(MediaM4aTest, NoBufferRetriesTheSameSampleAndBrokenTablesEndTheTrack) {
  mp4files::Track t = Track(5);
  Open(Write(mp4files::Build({}, t)));
  std::vector<void*> taken;  // every buffer of the pool
  while (void* b = GKI_getpoolbuf(kPool)) taken.push_back(b);
  btui_av_m4a_tmr_cback();
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(btui_av_m4a_cb.walk.idx, 0u);
  EXPECT_EQ(btui_av_m4a_cb.pending, 1);
  for (void* b : taken) GKI_freebuf(b);
  btui_av_m4a_tmr_cback();
  const std::vector<Sent> sent = Drain();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].data, t.samples[0]);

  // a chunk-offset table one entry short: the track ends at the chunk it lacks, nothing is read
  // from behind the table
  mp4files::Track cut = Track(6);
  cut.runs = {{1, 2}};
  mp4files::Movie first;
  first.moov_first = true;  // the media data's header lies right behind the table
  Bytes file = mp4files::Build(first, cut);
  const std::string stco = "stco";
  auto at = std::search(file.begin(), file.end(), stco.begin(), stco.end()) - file.begin();
  file[at + 4 + 4 + 3] = 2;  // count 3 -> 2
  Open(Write(file, "cut.m4a"));
  EXPECT_EQ(StreamToEnd(), std::vector<Bytes>(cut.samples.begin(), cut.samples.begin() + 4));
  EXPECT_EQ(g_next_items, 1);
}

TEST_F(MediaM4aTest, SyncBlockCarriesThePositionAcross) {
  mp4files::Track t = Track(9);
  t.runs = {{1, 2}, {3, 3}};
  t.gap = 100;
  const std::string path = Write(mp4files::Build({}, t));
  Open(path);
  for (int i = 0; i < 5; ++i) btui_av_m4a_tmr_cback();
  Drain();
  tBTUI_AV_SYNC_INFO block{};
  btui_av_m4a_get_sync_info(&block);
  UINT32 idx;
  std::memcpy(&idx, &block, 4);
  EXPECT_EQ(idx, 5u);
  // a fresh module on the same file takes over from the block
  btui_av_m4a_close();
  btui_av_m4a_init(nullptr);
  Open(path);
  btui_av_m4a_set_sync_info(&block);
  EXPECT_EQ(StreamToEnd(), std::vector<Bytes>(t.samples.begin() + 5, t.samples.end()));
}

// ----- ffmpeg's files -----------------------------------------------------------------------------------

// ffprobe's packet sizes of the audio stream.
std::vector<size_t> PacketSizes(const std::string& path) {
  const std::string csv =
      media_tools::Shell("ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 '" + path + "'");
  std::vector<size_t> out;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(std::stoul(line));
  return out;
}

uint32_t Be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The file with every stco turned into a co64: the movie grows, so with the movie in front of the
// media data every offset moves by the growth.
Bytes ToCo64(const Bytes& in) {
  const auto is_container = [](const std::string& t) {
    return t == "moov" || t == "trak" || t == "mdia" || t == "minf" || t == "stbl";
  };
  uint64_t growth = 0;
  std::function<void(size_t, size_t)> count = [&](size_t from, size_t to) {
    for (size_t at = from; at + 8 <= to;) {
      const uint32_t size = Be32(in, at);
      const std::string type(in.begin() + at + 4, in.begin() + at + 8);
      if (type == "stco") growth += 4ull * Be32(in, at + 12);
      if (is_container(type)) count(at + 8, at + size);
      at += size;
    }
  };
  count(0, in.size());
  std::function<Bytes(size_t, size_t)> copy = [&](size_t from, size_t to) {
    Bytes out;
    for (size_t at = from; at + 8 <= to;) {
      const uint32_t size = Be32(in, at);
      const std::string type(in.begin() + at + 4, in.begin() + at + 8);
      if (is_container(type)) {
        out = mp4files::Cat({out, mp4files::Atom(type.c_str(), copy(at + 8, at + size))});
      } else if (type == "stco") {
        const uint32_t n = Be32(in, at + 12);
        Bytes p(in.begin() + at + 8, in.begin() + at + 16);
        for (uint32_t i = 0; i < n; ++i) mp4files::Put(p, Be32(in, at + 16 + 4 * i) + growth, 8);
        out = mp4files::Cat({out, mp4files::Atom("co64", p)});
      } else {
        out.insert(out.end(), in.begin() + at, in.begin() + at + size);
      }
      at += size;
    }
    return out;
  };
  return copy(0, in.size());
}

TEST_F(MediaM4aTest, FfmpegFilesStreamFfprobesPacketsWithBothChunkOffsetSizes) {
  REQUIRE_MEDIA_TOOL("ffmpeg");
  REQUIRE_MEDIA_TOOL("ffprobe");
  // audio beside video: the muxer's interleaving gives the audio chunks of varying sample counts
  const std::string made = dir_.File("av.mp4");
  media_tools::Shell(
      "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 "
      "-f lavfi -i testsrc=size=176x144:rate=25:duration=4 -c:a aac -ac 2 -c:v mpeg4 -movflags +faststart "
      "-fflags +bitexact '" + made + "'");
  const Bytes original = media_tools::ReadBytes(made);
  ASSERT_FALSE(original.empty());
  const std::string co64 = Write(ToCo64(original), "av_co64.mp4");
  const std::string raw = dir_.File("packets.raw");
  media_tools::Shell("ffmpeg -v error -nostdin -y -i '" + made + "' -map 0:a -c copy -f data '" + raw + "'");
  const Bytes packets = media_tools::ReadBytes(raw);
  const std::vector<size_t> sizes = PacketSizes(made);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(PacketSizes(co64), sizes) << "ffprobe reads the co64 file alike";
  for (const std::string& path : {made, co64}) {
    SCOPED_TRACE(path);
    Open(path);
    EXPECT_GT(btui_av_m4a_cb.tbl.stsc_count, 1u) << "several sample-to-chunk runs";
    EXPECT_EQ(btui_av_m4a_cb.tbl.chunk_entry_size, path == co64 ? 8 : 4);
    const std::vector<Bytes> units = StreamToEnd();
    std::vector<size_t> got;
    Bytes all;
    for (const Bytes& u : units) {
      got.push_back(u.size());
      all.insert(all.end(), u.begin(), u.end());
    }
    EXPECT_EQ(got, sizes);
    EXPECT_EQ(all, packets);
    EXPECT_EQ(g_next_items, 1);
  }
}

}  // namespace
