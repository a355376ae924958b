// The MPEG audio test-file module on a fake out queue, driven tick by tick as the media clock would:
// the header table, packets of at most two whole frames or one fragment, the time-stamp steps in the
// event field, ID3v2 tags, the tick cadence against the file's frame rate, bad and truncated files,
// and files made by ffmpeg checked against ffprobe's packets and decoded by mpg123.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_m12.h"
#include "app/media/btui_av_play.h"
#include "app/media/btui_av_sync.h"
#include "app/profiles/btapp_rc.h"
#include "codec/mpa/mpa_frame.h"
#include "gki/gki.h"
#include "tests/app/media/codec_fixture.h"
#include "tests/app/media/media_tools.h"
#include "tests/support/files.h"

namespace {

using media_tools::Bytes;

constexpr UINT8 kPool = 3;
constexpr UINT16 kOffset = 24;
int& g_next_items = codec_fixture::next_items;  // the control's moves to the next item

struct Packet {
  UINT16 frag;  // fragment offset of the payload header
  UINT16 event;
  UINT16 frames;
  Bytes payload;
};

// One frame of the given header with its payload bytes all `fill` (the size from our parser).
Bytes Frame(UINT8 b1, UINT8 b2, UINT8 b3, UINT8 fill) {
  const UINT8 hdr[4] = {0xFF, b1, b2, b3};
  tMPA_HDR h;
  const UINT16 size = mpa_parse_header(hdr, &h);
  Bytes f(size, fill);
  std::memcpy(f.data(), hdr, 4);
  return f;
}

// `count` MPEG-1 layer III 128 kbit/s 44.1 kHz frames (417 bytes), numbered by their payload.
Bytes Mp3File(int count, UINT8 b2 = 0x90) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    const Bytes f = Frame(0xFB, b2, 0x44, static_cast<UINT8>(i));
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

Bytes Id3Tag(UINT32 total) {
  const UINT32 size = total - 10;
  Bytes t = {'I', 'D', '3', 4, 0, 0, static_cast<UINT8>((size >> 21) & 0x7F), static_cast<UINT8>((size >> 14) & 0x7F),
             static_cast<UINT8>((size >> 7) & 0x7F), static_cast<UINT8>(size & 0x7F)};
  t.resize(total, 0);
  return t;
}

class MediaM12Test : public ::testing::Test {
 protected:
  void SetUp() override {
    codec_fixture::SetUpControl();
    btui_av_m12_init(nullptr);
    codec_fixture::InitOpen(&open_, kOffset, 672, kPool);
  }
  void TearDown() override {
    btui_av_m12_close();
    Drain();
    btui_av_calls_reset();
    GKI_shutdown();
  }

  std::string Write(const Bytes& data) {
    const std::string path = dir_.File("t.mp3");
    media_tools::WriteBytes(path, data);
    return path;
  }

  void Open(const std::string& path) {
    g_next_items = 0;
    ASSERT_EQ(btui_av_m12_read_cfg(path.c_str(), info_), 0);
    std::memcpy(open_.cur_codec_info, info_, sizeof info_);
    std::memcpy(open_.peer_codec_info, info_, sizeof info_);
    btui_av_m12_open(&open_, info_);
    EXPECT_EQ(open_.recfg_state, 0);
    btui_av_m12_time(&period_ms_);
  }

  std::vector<Packet> Drain() {
    std::vector<Packet> out;
    while (auto* p = static_cast<BT_HDR*>(GKI_dequeue(&open_.out_q))) {
      const UINT8* d = reinterpret_cast<const UINT8*>(p + 1) + p->offset;
      EXPECT_EQ(p->offset, kOffset);
      EXPECT_GE(p->len, 4);
      EXPECT_EQ(d[0] | d[1], 0) << "MBZ";
      out.push_back({static_cast<UINT16>(d[2] << 8 | d[3]), p->event, p->layer_specific, Bytes(d + 4, d + p->len)});
      GKI_freebuf(p);
    }
    return out;
  }

  std::vector<Packet> StreamToEnd(int max_ticks = 100000) {
    std::vector<Packet> all;
    for (int i = 0; i < max_ticks && g_next_items == 0; ++i) {
      btui_av_m12_tmr_cback();
      for (Packet& p : Drain()) all.push_back(std::move(p));
    }
    return all;
  }

  static Bytes Joined(const std::vector<Packet>& packets) {
    Bytes out;
    for (const Packet& p : packets) out.insert(out.end(), p.payload.begin(), p.payload.end());
    return out;
  }

  testsupport::TempFolder dir_{"media-m12"};
  tBTUI_AV_OPEN open_{};
  UINT8 info_[10] = {};
  UINT32 period_ms_ = 0;
};

// Frame sizes by the standard formula of each layer and version, with the exact sample rate.
TEST(MpaFrame, HeaderTable) {
  struct Row {
    const char* what;
    UINT8 hdr[4];
    UINT16 size, samples;
    UINT32 rate;
  };
  const Row rows[] = {
      {"MPEG-1 III 128k 44.1k", {0xFF, 0xFB, 0x90, 0x44}, 417, 1152, 44100},
      {"MPEG-1 III 128k 44.1k padded", {0xFF, 0xFB, 0x92, 0x44}, 418, 1152, 44100},
      {"MPEG-1 II 192k 48k", {0xFF, 0xFD, 0xA4, 0x04}, 576, 1152, 48000},
      {"MPEG-1 II 384k 32k padded", {0xFF, 0xFD, 0xEA, 0x04}, 1729, 1152, 32000},
      {"MPEG-2 III 64k 22.05k", {0xFF, 0xF3, 0x80, 0xC4}, 208, 576, 22050},
      {"MPEG-2 II 64k 22.05k", {0xFF, 0xF5, 0x80, 0xC4}, 417, 1152, 22050},
      {"MPEG-1 I 128k 44.1k", {0xFF, 0xFF, 0x40, 0x04}, 136, 384, 44100},
      {"MPEG 2.5 III 8k 8k", {0xFF, 0xE3, 0x18, 0xC4}, 72, 576, 8000},
      {"reserved sampling index 3", {0xFF, 0xFB, 0x9C, 0x44}, 0, 0, 0},
      {"free format", {0xFF, 0xFB, 0x00, 0x44}, 0, 0, 0},
      {"bit-rate index 15", {0xFF, 0xFB, 0xF0, 0x44}, 0, 0, 0},
      {"reserved layer", {0xFF, 0xF9, 0x90, 0x44}, 0, 0, 0},
      {"reserved version", {0xFF, 0xEB, 0x90, 0x44}, 0, 0, 0},
      {"no sync", {0xFF, 0x7B, 0x90, 0x44}, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    tMPA_HDR h;
    EXPECT_EQ(mpa_parse_header(r.hdr, &h), r.size);
    if (r.size != 0) {
      EXPECT_EQ(h.samples, r.samples);
      EXPECT_EQ(h.rate, r.rate);
    }
  }
}

// read_cfg takes MPEG-1 and MPEG-2 layers II and III, after an ID3v2 tag; the codec information is
// the header's; layer I, MPEG 2.5, free format and reserved fields are refused.
TEST_F(MediaM12Test, ReadCfgTable) {
  struct Row {
    const char* what;
    Bytes file;
    UINT8 result;
    UINT8 info[4];  // codec information bytes 3..6
    UINT32 ms, extra;
  };
  auto with_tag = [](UINT32 tag, const Bytes& f) {
    Bytes t = Id3Tag(tag);
    t.insert(t.end(), f.begin(), f.end());
    return t;
  };
  const Row rows[] = {
      {"MPEG-1 III 44.1k joint", Mp3File(3), 0, {0x21, 0x02, 0x02, 0x00}, 25, 1122},
      {"267-byte tag", with_tag(267, Mp3File(3)), 0, {0x21, 0x02, 0x02, 0x00}, 25, 1122},
      {"10000-byte tag", with_tag(10000, Mp3File(3)), 0, {0x21, 0x02, 0x02, 0x00}, 25, 1122},
      {"MPEG-1 II 48k mono CRC", Frame(0xFC, 0xA4, 0xC4, 0), 0, {0x58, 0x01, 0x04, 0x00}, 23, 1000},
      {"MPEG-2 III 22.05k stereo", Frame(0xF3, 0x80, 0x04, 0), 0, {0x22, 0x10, 0x01, 0x00}, 25, 1122},
      {"MPEG-2 II 22.05k", Frame(0xF5, 0x80, 0x04, 0), 0, {0x42, 0x10, 0x01, 0x00}, 51, 1244},
      {"layer I", Frame(0xFF, 0x40, 0x04, 0), 1, {}, 0, 0},
      {"MPEG 2.5", Frame(0xE3, 0x18, 0xC4, 0), 1, {}, 0, 0},
      {"free format", {0xFF, 0xFB, 0x00, 0x44, 0, 0, 0, 0}, 1, {}, 0, 0},
      {"tag larger than the file", Id3Tag(30) , 1, {}, 0, 0},
      {"empty", {}, 1, {}, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    UINT8 info[10] = {};
    Bytes file = r.file;
    if (std::string(r.what) == "tag larger than the file") file[9] = 0x7F;
    ASSERT_EQ(btui_av_m12_read_cfg(Write(file).c_str(), info), r.result);
    if (r.result != 0) continue;
    EXPECT_EQ(Bytes(info + 3, info + 7), Bytes(r.info, r.info + 4));
    UINT32 ms = 0;
    btui_av_m12_time(&ms);
    EXPECT_EQ(ms, r.ms);
    EXPECT_EQ(btui_av_m12_cb.extra, r.extra);
  }
  EXPECT_EQ(btui_av_m12_read_cfg(dir_.File("missing.mp3").c_str(), info_), 1);
}

// MTU 672 (656 for frames): two 417-byte frames do not fit, so one a packet with the 44.1 kHz step
// of 2351 (90 kHz units) in its event field, three tried on the first tick; with room, two a packet
// and 4702. A frame larger than the packet goes out in pieces, one a tick, each with the offset of
// its first byte in the frame, the step on the first piece only.
TEST_F(MediaM12Test, PacketsOfWholeFramesOrOneFragment) {
  Open(Write(Mp3File(10)));
  btui_av_m12_tmr_cback();
  std::vector<Packet> p = Drain();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].payload, Frame(0xFB, 0x90, 0x44, 0));
  EXPECT_EQ(p[0].event, 2351);
  EXPECT_EQ(p[0].frag, 0);
  EXPECT_EQ(btui_av_m12_cb.fr_missed, 2) << "three tried, one sent";

  btui_av_m12_close();
  open_.mtu = 2000;
  Open(Write(Mp3File(10)));
  btui_av_m12_tmr_cback();
  p = Drain();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].payload.size(), 2 * 417u);
  EXPECT_EQ(p[0].event, 2 * 2351);
  EXPECT_EQ(btui_av_m12_cb.fr_missed, 1);

  // 320 kbit/s: 1044-byte frames over 656-byte packets.
  btui_av_m12_close();
  open_.mtu = 672;
  Bytes big;
  for (int i = 0; i < 3; ++i) {
    const Bytes f = Frame(0xFB, 0xE0, 0x44, static_cast<UINT8>(i));
    big.insert(big.end(), f.begin(), f.end());
  }
  Open(Write(big));
  const std::vector<Packet> all = StreamToEnd();
  ASSERT_EQ(all.size(), 6u);
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(all[i].payload.size(), i % 2 == 0 ? 656u : 1044u - 656u);
    EXPECT_EQ(all[i].frag, i % 2 == 0 ? 0 : 656);
    EXPECT_EQ(all[i].event, i % 2 == 0 ? 2351 : 0);
    EXPECT_EQ(all[i].frames, i % 2 == 0 ? 0 : 1);
  }
  EXPECT_EQ(Joined(all), big);
  EXPECT_EQ(g_next_items, 1);
}

// A frame that does not fit the packet waits with its header read: the file is not moved back for
// it, the next packet starts with it whole, and the position the hand-over to the lite stack and
// the played seconds see is that frame's start; a seek back goes on from a frame start.
TEST_F(MediaM12Test, AWaitingFrameKeepsItsHeaderWithoutMovingTheFileBack) {
  Open(Write(Mp3File(10)));
  btui_av_m12_tmr_cback();
  ASSERT_EQ(Drain().size(), 1u);
  EXPECT_TRUE(btui_av_m12_cb.hdr_pending);
  EXPECT_EQ(std::ftell(btui_av_m12_cb.p_file), 417 + 4);
  tBTUI_AV_SYNC_INFO sync{};
  btui_av_m12_get_sync_info(&sync);
  EXPECT_EQ(sync.file_pos, 417);
  btui_av_m12_tmr_cback();
  std::vector<Packet> p = Drain();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].payload, Frame(0xFB, 0x90, 0x44, 1));
  ASSERT_EQ(btui_av_m12_fseek(0, 0), TRUE);
  EXPECT_FALSE(btui_av_m12_cb.hdr_pending);
  btui_av_m12_tmr_cback();
  p = Drain();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[0].payload, Frame(0xFB, 0x90, 0x44, 0));
}

// A minute of 25 ms ticks (44.1 kHz) keeps to 44100 / 1152 frames a second within one frame,
// after the two sent ahead.
TEST_F(MediaM12Test, TicksKeepTheFileRateOverAMinute) {
  open_.mtu = 2000;
  Open(Write(Mp3File(2400)));
  ASSERT_EQ(period_ms_, 25u);
  const int ticks = 60000 / 25;
  long frames = 0;
  for (int i = 0; i < ticks; ++i) {
    btui_av_m12_tmr_cback();
    for (const Packet& p : Drain()) frames += p.frames;
  }
  EXPECT_NEAR(static_cast<double>(frames), 60.0 * 44100 / 1152 + 2, 1.0);
}

// After the tag the bytes sent are the file's frames; a cut-short last frame or a bad header ends
// the item after the whole frames before it.
TEST_F(MediaM12Test, TagsAndBadFiles) {
  struct Row {
    const char* what;
    Bytes file;
    size_t skip;   // bytes before the first frame
    size_t sent;   // bytes of whole frames sent
  };
  Bytes tagged = Id3Tag(267);
  const Bytes frames = Mp3File(6);
  tagged.insert(tagged.end(), frames.begin(), frames.end());
  Bytes cut = Mp3File(6);
  cut.resize(cut.size() - 100);
  Bytes bad = Mp3File(6);
  bad[4 * 417 + 1] = 0x00;
  Bytes tail = Mp3File(4);
  tail.insert(tail.end(), {0xFF, 0xFB});
  Bytes layer1 = Mp3File(6);
  layer1[4 * 417 + 1] = 0xFF;  // a layer I header
  Bytes big;  // 1044-byte frames go out in pieces; the cut-short last one not even in part
  for (int i = 0; i < 3; ++i) {
    const Bytes f = Frame(0xFB, 0xE0, 0x44, static_cast<UINT8>(i));
    big.insert(big.end(), f.begin(), f.end());
  }
  big.resize(big.size() - 100);
  const Row rows[] = {
      {"267-byte tag", tagged, 267, 6 * 417},
      {"layer I header after 4 frames", layer1, 0, 4 * 417},
      {"large last frame cut short", big, 0, 2 * 1044},
      {"last frame cut short", cut, 0, 5 * 417},
      {"bad header after 4 frames", bad, 0, 4 * 417},
      {"two bytes after the last frame", tail, 0, 4 * 417},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    btui_av_m12_close();
    Open(Write(r.file));
    const Bytes joined = Joined(StreamToEnd(100));
    EXPECT_EQ(g_next_items, 1);
    EXPECT_EQ(joined, Bytes(r.file.begin() + r.skip, r.file.begin() + r.skip + r.sent));
  }
}

// Seconds from the frame rate; a seek lands on a frame start, also when a frame header sits in the
// payload before it.
TEST_F(MediaM12Test, SeekAndInfo) {
  Bytes file = Mp3File(200);
  file.erase(file.begin() + 417, file.begin() + 417 + 100);  // frames after the first off by 100
  const size_t per_sec = 38 * 417;
  const size_t fake = per_sec + 10;  // a header in the payload with no frame after it
  file[fake] = 0xFF;
  file[fake + 1] = 0xFB;
  file[fake + 2] = 0x90;
  file[fake + 3] = 0x44;
  Open(Write(file));
  UINT16 info[2] = {9, 9};
  btui_av_m12_info(info);
  EXPECT_EQ(info[0], file.size() / per_sec);
  EXPECT_EQ(info[1], 0);
  ASSERT_EQ(btui_av_m12_fseek(1, 0), TRUE);
  btui_av_m12_tmr_cback();
  const std::vector<Packet> p = Drain();
  ASSERT_EQ(p.size(), 1u);
  // The first whole frame after one second: frames start at 417 + 317 + k x 417.
  const size_t at = 417 + 317 + ((per_sec - 417 - 317) / 417 + 1) * 417;
  EXPECT_EQ(p[0].payload, Bytes(file.begin() + at, file.begin() + at + 417));
  EXPECT_EQ(btui_av_m12_fseek(10, 0), FALSE);
  EXPECT_EQ(btui_av_m12_fseek(10, 1), FALSE);
  EXPECT_EQ(btui_av_m12_fseek(-1, 2), TRUE);
}

#if !defined(_WIN32)
// ffmpeg's files: our frames are ffprobe's packets, and the frames re-joined from the packets decode
// with mpg123 without errors to the same samples as the file.
TEST_F(MediaM12Test, ToolFilesStreamAsFfprobeReadsThem) {
  REQUIRE_MEDIA_TOOL("ffmpeg");
  REQUIRE_MEDIA_TOOL("ffprobe");
  REQUIRE_MEDIA_TOOL("mpg123");
  struct Row {
    const char* what;
    const char* args;
    int rate;
    UINT16 first_size;  // 0: not checked
  };
#define MP3 " -id3v2_version 0 -write_xing 0 -f mp3"
  const Row rows[] = {
      {"MP3 128k 44.1k", "-ac 2 -c:a libmp3lame -b:a 128k" MP3, 44100, 417},
      {"MP2 layer II 48k", "-ac 2 -c:a mp2 -b:a 192k -f mp2", 48000, 576},
      {"LSF layer III 22.05k", "-ac 1 -c:a libmp3lame -b:a 32k" MP3, 22050, 0},
      {"VBR", "-ac 2 -c:a libmp3lame -q:a 4" MP3, 44100, 0},
      {"with a tag", "-ac 2 -c:a libmp3lame -b:a 128k -metadata title=Corvane -id3v2_version 3 -write_xing 0 -f mp3",
       44100, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    btui_av_m12_close();
    const std::string src = dir_.File("in.mp3"), out = dir_.File("out.mp3");
    media_tools::Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:d=3:r=" + std::to_string(r.rate) + " " + r.args + " " + src);
    const std::string probe =
        media_tools::Shell("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 " + src);
    std::vector<size_t> sizes;
    for (size_t at = 0; at < probe.size();) {
      const size_t nl = probe.find('\n', at);
      sizes.push_back(std::stoul(probe.substr(at, nl - at)));
      at = nl == std::string::npos ? probe.size() : nl + 1;
    }
    ASSERT_FALSE(sizes.empty());
    if (r.first_size != 0) {
      EXPECT_EQ(sizes[0], r.first_size);
    }
    Open(src);
    const std::vector<Packet> packets = StreamToEnd();
    EXPECT_EQ(g_next_items, 1);
    const Bytes joined = Joined(packets);
    // Walk the re-joined bytes frame by frame with ffprobe's sizes.
    size_t at = 0, frames = 0;
    for (size_t s : sizes) {
      ASSERT_LE(at + 4, joined.size());
      tMPA_HDR h;
      EXPECT_EQ(mpa_parse_header(&joined[at], &h), s) << "frame " << frames;
      at += s;
      ++frames;
    }
    EXPECT_EQ(at, joined.size());
    media_tools::WriteBytes(out, joined);
    const std::string test = media_tools::Shell("mpg123 -t " + out + " 2>&1");
    EXPECT_EQ(test.find("error"), std::string::npos) << test;
    const std::string a = media_tools::Shell("mpg123 -q -s " + src + " | wc -c");
    const std::string b = media_tools::Shell("mpg123 -q -s " + out + " | wc -c");
    EXPECT_EQ(a, b);
    EXPECT_GT(std::stol(b), 0);
  }
}
#undef MP3
#endif

}  // namespace
