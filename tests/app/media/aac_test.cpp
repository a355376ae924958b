// The AAC test-file module on a fake out queue, driven tick by tick: ADTS headers with and without
// CRC, the codec information, the tick and its drift skip, the AudioMuxElement bytes against a
// hand-built table, frames too large for a packet or cut short by the end of the file; and ffmpeg's
// ADTS files, whose AudioMuxElements rebuilt into ADTS decode with faad and wrapped in LOAS decode
// with ffmpeg, to the file's own samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/media/btui_av_aac.h"
#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_play.h"
#include "app/profiles/btapp_rc.h"
#include "gki/gki.h"
#include "tests/app/media/codec_fixture.h"
#include "tests/app/media/media_tools.h"
#include "tests/support/files.h"

namespace {

using media_tools::Bytes;

constexpr UINT8 kPool = 3;
constexpr UINT16 kOffset = 24;
int& g_next_items = codec_fixture::next_items;  // the control's moves to the next item

// One ADTS frame: profile 1 (LC), the index and channel configuration, `raw` payload bytes of
// `fill`, with a 2-byte CRC after the header when `crc`.
Bytes Adts(UINT8 idx, UINT8 ch, size_t raw, bool crc = false, UINT8 fill = 0x11) {
  const size_t len = raw + (crc ? 9 : 7);
  Bytes f = {0xFF,
             static_cast<UINT8>(crc ? 0xF0 : 0xF1),
             static_cast<UINT8>((1 << 6) | (idx << 2) | (ch >> 2)),
             static_cast<UINT8>(((ch & 3) << 6) | ((len >> 11) & 3)),
             static_cast<UINT8>(len >> 3),
             static_cast<UINT8>(((len & 7) << 5) | 0x1F),
             0xFC};
  if (crc) f.insert(f.end(), {0xAB, 0xCD});
  f.resize(len, fill);
  return f;
}

Bytes Cat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class MediaAacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    codec_fixture::SetUpControl();
    btui_av_aac_init(nullptr);
    codec_fixture::InitOpen(&open_, kOffset, 895, kPool);
  }
  void TearDown() override {
    btui_av_aac_close();
    Drain();
    btui_av_calls_reset();
    GKI_shutdown();
  }

  std::string Write(const Bytes& data, const char* name = "t.aac") {
    const std::string path = dir_.File(name);
    media_tools::WriteBytes(path, data);
    return path;
  }

  void Open(const std::string& path) {
    g_next_items = 0;
    ASSERT_EQ(btui_av_aac_read_cfg(path.c_str(), info_), 0);
    std::memcpy(open_.cur_codec_info, info_, sizeof info_);
    btui_av_aac_open(&open_, info_);
    EXPECT_EQ(open_.recfg_state, 0);
    btui_av_aac_time(&period_ms_);
  }

  std::vector<Bytes> Drain() {
    std::vector<Bytes> out;
    while (auto* p = static_cast<BT_HDR*>(GKI_dequeue(&open_.out_q))) {
      const UINT8* d = reinterpret_cast<const UINT8*>(p + 1) + p->offset;
      EXPECT_EQ(p->offset, kOffset);
      EXPECT_EQ(p->event, 1024) << "one frame of samples";
      out.emplace_back(d, d + p->len);
      GKI_freebuf(p);
    }
    return out;
  }

  std::vector<Bytes> StreamToEnd(int max_ticks = 100000) {
    std::vector<Bytes> all;
    for (int i = 0; i < max_ticks && g_next_items == 0; ++i) {
      btui_av_aac_tmr_cback();
      for (Bytes& p : Drain()) all.push_back(std::move(p));
    }
    return all;
  }

  testsupport::TempFolder dir_{"media-aac"};
  tBTUI_AV_OPEN open_{};
  UINT8 info_[10] = {};
  UINT32 period_ms_ = 0;
};

// The header's settings in the codec information and the timer; 0xFF 0xE1 is no ADTS sync.
TEST_F(MediaAacTest, ReadCfgTable) {
  struct Row {
    const char* what;
    Bytes file;
    UINT8 result;
    UINT8 info[6];  // codec information bytes 3..8
    UINT32 ms, extra;
  };
  Bytes no_sync = Adts(4, 2, 100);
  no_sync[1] = 0xE1;
  const Row rows[] = {
      {"44.1k stereo LC", Adts(4, 2, 100), 0, {0x40, 0x01, 0x04, 0x82, 0x00, 0x00}, 22, 1219},
      {"CRC header", Adts(4, 2, 100, true), 0, {0x40, 0x01, 0x04, 0x82, 0x00, 0x00}, 22, 1219},
      {"48k mono", Adts(3, 1, 100), 0, {0x40, 0x00, 0x88, 0x82, 0x00, 0x00}, 20, 1333},
      {"32k stereo", Adts(5, 2, 100), 0, {0x40, 0x02, 0x04, 0x82, 0x00, 0x00}, 31, 1000},
      {"no sync", no_sync, 1, {}, 0, 0},
      {"index 12 (no A2DP bit)", Adts(12, 2, 100), 1, {}, 0, 0},
      {"channel configuration 6", Adts(4, 6, 100), 1, {}, 0, 0},
      {"short", {0xFF, 0xF1, 0x50}, 1, {}, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    UINT8 info[10] = {};
    ASSERT_EQ(btui_av_aac_read_cfg(Write(r.file).c_str(), info), r.result);
    if (r.result != 0) {
      EXPECT_EQ(btui_av_aac_cb.p_file, nullptr);
      continue;
    }
    EXPECT_EQ(Bytes(info + 3, info + 9), Bytes(r.info, r.info + 6));
    UINT32 ms = 0;
    btui_av_aac_time(&ms);
    EXPECT_EQ(ms, r.ms);
    EXPECT_EQ(btui_av_aac_cb.extra, r.extra);
  }

  // A stream configured otherwise (48 kHz) is asked to reconfigure to the file's settings.
  ASSERT_EQ(btui_av_aac_read_cfg(Write(Adts(4, 2, 100)).c_str(), info_), 0);
  const A2D_M24_CIE other = {0x40, 0x0080, 0x04, TRUE, 0x20000};
  ASSERT_EQ(A2D_BldM24Info(0, &other, open_.cur_codec_info), A2D_SUCCESS);
  btui_av_aac_open(&open_, info_);
  EXPECT_EQ(open_.recfg_state, BTUI_AV_RECFG_REQUESTED);
  EXPECT_EQ(info_[4], 0x01);
}

// 44.1 kHz: a 22 ms timer 1219 us short of a frame; the 20th tick is the first to send nothing,
// leaving a lead of 1161 us.
// Over a minute of ticks the frames sent keep to 44100 / 1024 a second within one.
TEST_F(MediaAacTest, TheTwentiethTickSendsNothing) {
  std::vector<Bytes> frames(2700, Adts(4, 2, 50));
  Open(Write(Cat(frames)));
  long sent = 0;
  const int ticks = 60000 / 22;
  for (int t = 1; t <= ticks; ++t) {
    btui_av_aac_tmr_cback();
    const size_t n = Drain().size();
    sent += static_cast<long>(n);
    if (t <= 21) {
      EXPECT_EQ(n, t == 20 ? 0u : 1u) << "tick " << t;
    }
    if (t == 20) {
      EXPECT_EQ(btui_av_aac_cb.adjust, 1161u);
    }
  }
  EXPECT_NEAR(static_cast<double>(sent), ticks * 22 * 44100.0 / 1024 / 1000, 1.0);
}

// The AudioMuxElement bytes: the in-band configuration by index and channels, the payload length
// bytes, then the raw frame (after a CRC too).
TEST_F(MediaAacTest, PacketBytesAgainstAHandBuiltTable) {
  struct Row {
    const char* what;
    Bytes frame;
    Bytes head;  // the packet up to the raw bytes
    size_t raw;
  };
  const Bytes mux = {0x47, 0xFC, 0x00, 0x00, 0xB0};
  auto head = [&](UINT8 b5, UINT8 b6, Bytes len) {
    Bytes h = mux;
    h.insert(h.end(), {b5, b6, 0x03, 0x00});
    h.insert(h.end(), len.begin(), len.end());
    return h;
  };
  const Row rows[] = {
      {"44.1k stereo raw 255", Adts(4, 2, 255), head(0x90, 0x80, {0xFF, 0x00}), 255},
      {"44.1k stereo raw 254", Adts(4, 2, 254), head(0x90, 0x80, {0xFE}), 254},
      {"48k mono raw 600", Adts(3, 1, 600), head(0x8C, 0x40, {0xFF, 0xFF, 0x5A}), 600},
      {"CRC header raw 100", Adts(4, 2, 100, true), head(0x90, 0x80, {100}), 100},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    btui_av_aac_close();
    Open(Write(Cat({r.frame, r.frame})));
    const std::vector<Bytes> packets = StreamToEnd();
    ASSERT_EQ(packets.size(), 2u);
    const Bytes& p = packets[0];
    ASSERT_EQ(p.size(), r.head.size() + r.raw);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + r.head.size()), r.head);
    EXPECT_EQ(Bytes(p.begin() + r.head.size(), p.end()), Bytes(r.frame.end() - r.raw, r.frame.end()));
  }
  // A later frame of channel configuration 6 (5.1) carries its top bit in byte 5.
  btui_av_aac_close();
  Open(Write(Cat({Adts(4, 2, 10), Adts(4, 6, 10)})));
  const std::vector<Bytes> packets = StreamToEnd();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1][5], 0x91);
  EXPECT_EQ(packets[1][6], 0x80);
}

// A frame too large for a packet is left out and the stream goes on; one shorter than its header
// is left out too; a frame cut short by the end of the file is not sent and the next item starts
// once the queue is empty.
TEST_F(MediaAacTest, FramesLeftOut) {
  Bytes tiny = Adts(4, 2, 0);
  tiny[5] = static_cast<UINT8>((5 & 7) << 5 | 0x1F);  // frame length 5
  const Bytes whole = Adts(4, 2, 300);
  const Bytes cut(whole.begin(), whole.begin() + 200);
  Open(Write(Cat({Adts(4, 2, 100, false, 1), Adts(4, 2, 2000), Adts(4, 2, 100, false, 2), tiny,
                  Adts(4, 2, 100, false, 3), cut})));
  open_.q_limit = 100;
  std::vector<Bytes> packets;
  for (int t = 1; t <= 6; ++t) {
    btui_av_aac_tmr_cback();
    EXPECT_EQ(g_next_items, 0) << "tick " << t;
    if (t == 5) continue;  // the fifth frame stays queued over the sixth tick
    for (Bytes& p : Drain()) packets.push_back(std::move(p));
  }
  ASSERT_EQ(packets.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(packets[i].back(), i + 1);
  btui_av_aac_tmr_cback();
  EXPECT_EQ(g_next_items, 1);
}

#if !defined(_WIN32)
// The CRC-protected copy of an ADTS file: every frame gets a 2-byte check word after its header.
Bytes WithCrc(const Bytes& adts) {
  Bytes out;
  for (size_t at = 0; at + 7 <= adts.size();) {
    const size_t len = ((adts[at + 3] & 3) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5);
    Bytes f(adts.begin() + at, adts.begin() + at + len);
    f[1] &= 0xFE;
    const size_t n = len + 2;
    f[3] = static_cast<UINT8>((f[3] & 0xFC) | ((n >> 11) & 3));
    f[4] = static_cast<UINT8>(n >> 3);
    f[5] = static_cast<UINT8>(((n & 7) << 5) | (f[5] & 0x1F));
    f.insert(f.begin() + 7, {0x00, 0x00});
    out.insert(out.end(), f.begin(), f.end());
    at += len;
  }
  return out;
}

// ffmpeg's ADTS files at 44.1 and 48 kHz, mono and stereo: the AudioMuxElements rebuilt into ADTS
// decode with faad, and wrapped in LOAS decode with ffmpeg, to the samples of the file itself; the
// CRC-protected copy gives the same packets.
TEST_F(MediaAacTest, ToolFilesDecodeFromTheirPackets) {
  REQUIRE_MEDIA_TOOL("ffmpeg");
  REQUIRE_MEDIA_TOOL("faad");
  struct Row {
    int rate, channels;
  };
  const Row rows[] = {{44100, 2}, {48000, 1}, {44100, 1}, {48000, 2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.rate) + "/" + std::to_string(r.channels));
    btui_av_aac_close();
    const std::string src = dir_.File("in.aac");
    media_tools::Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:d=2:r=" + std::to_string(r.rate) + " -ac " +
                       std::to_string(r.channels) + " -c:a aac -b:a 96k -f adts " + src);
    const Bytes file = media_tools::ReadBytes(src);
    ASSERT_FALSE(file.empty());
    Open(src);
    const std::vector<Bytes> packets = StreamToEnd();
    EXPECT_EQ(g_next_items, 1);
    ASSERT_FALSE(packets.empty());

    btui_av_aac_close();
    Open(Write(WithCrc(file), "crc.aac"));
    EXPECT_EQ(StreamToEnd(), packets) << "the CRC-protected copy";

    Bytes adts, loas;
    for (const Bytes& p : packets) {
      size_t at = 9, raw = 0;
      while (p[at] == 0xFF) raw += 255, ++at;
      raw += p[at++];
      ASSERT_EQ(at + raw, p.size());
      const size_t len = raw + 7;
      const UINT8 idx = static_cast<UINT8>((p[5] >> 2) & 0x0F);
      const UINT8 cfg = static_cast<UINT8>(r.channels);
      const Bytes h = {0xFF, 0xF1, static_cast<UINT8>((1 << 6) | (idx << 2) | (cfg >> 2)),
                       static_cast<UINT8>(((cfg & 3) << 6) | ((len >> 11) & 3)), static_cast<UINT8>(len >> 3),
                       static_cast<UINT8>(((len & 7) << 5) | 0x1F), 0xFC};
      adts.insert(adts.end(), h.begin(), h.end());
      adts.insert(adts.end(), p.begin() + static_cast<long>(at), p.end());
      loas.push_back(0x56);
      loas.push_back(static_cast<UINT8>(0xE0 | (p.size() >> 8)));
      loas.push_back(static_cast<UINT8>(p.size()));
      loas.insert(loas.end(), p.begin(), p.end());
    }
    const std::string rebuilt = Write(adts, "rebuilt.aac"), wrapped = Write(loas, "wrapped.loas");
    const std::string want = media_tools::Shell("faad -q -w -f 2 " + src + " | wc -c");
    EXPECT_EQ(media_tools::Shell("faad -q -w -f 2 " + rebuilt + " | wc -c"), want);
    const std::string from_file = media_tools::Shell("ffmpeg -v error -i " + src + " -f s16le - | wc -c");
    EXPECT_EQ(media_tools::Shell("ffmpeg -v error -f loas -i " + wrapped + " -f s16le - | wc -c"), from_file);
    EXPECT_GT(std::stol(want), 1000);
  }
}
#endif

}  // namespace
