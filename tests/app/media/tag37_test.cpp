// The tag-37 test-file module on a fake out queue, driven tick by tick: the RIFF chunk walk (fact,
// odd-sized and trailing chunks, a short fmt chunk, other format tags), the codec information,
// the 40 ms cadence of 668-byte packets with its byte carry, and exactly the data chunk's bytes
// streamed, the last packet zero-filled; one file from ffmpeg's encoder for the codec.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_play.h"
#include "app/media/btui_av_tag37.h"
#include "app/profiles/btapp_rc.h"
#include "gki/gki.h"
#include "tests/app/media/codec_fixture.h"
#include "tests/app/media/media_tools.h"
#include "tests/support/files.h"

namespace {

using media_tools::Bytes;

constexpr UINT8 kPool = 3;
constexpr UINT16 kOffset = 13;
int g_eof = 0;

void Put32(Bytes& b, UINT32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<UINT8>(v >> (8 * i)));
}
void Put16(Bytes& b, UINT16 v) {
  b.push_back(static_cast<UINT8>(v));
  b.push_back(static_cast<UINT8>(v >> 8));
}
void Chunk(Bytes& b, const char* id, const Bytes& body) {
  b.insert(b.end(), id, id + 4);
  Put32(b, static_cast<UINT32>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
}

struct Riff {
  UINT16 tag = 37;
  UINT16 channels = 2;
  UINT32 rate = 44100;
  UINT32 fmt_len = 16;
  bool fact = true;
  bool odd_chunk = false;  // an odd-sized chunk before fmt
  bool list = true;        // a LIST chunk after the data
};

// The fixture writer: coded bytes wrapped into a RIFF/WAVE file of format tag 37.
Bytes Wrap(const Bytes& data, const Riff& r = {}) {
  Bytes body = {'W', 'A', 'V', 'E'};
  if (r.odd_chunk) Chunk(body, "junk", Bytes(5, 0xEE));
  Bytes fmt;
  Put16(fmt, r.tag);
  Put16(fmt, r.channels);
  Put32(fmt, r.rate);
  Put32(fmt, r.rate * r.channels / 2);
  Put16(fmt, static_cast<UINT16>(4 * r.channels));
  Put16(fmt, 4);
  fmt.resize(r.fmt_len, 0);
  Chunk(body, "fmt ", fmt);
  if (r.fact) {
    Bytes fact;
    Put32(fact, static_cast<UINT32>(data.size() * 4 / r.channels));
    Chunk(body, "fact", fact);
  }
  Chunk(body, "data", data);
  if (r.list) Chunk(body, "LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 'c', 0});
  Bytes file = {'R', 'I', 'F', 'F'};
  Put32(file, static_cast<UINT32>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

Bytes Counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<UINT8>(i * 7 + 1);
  return b;
}

class MediaTag37Test : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    GKI_unlock();
    g_eof = 0;
    btui_av_tag37_init([](UINT8) { ++g_eof; });
    codec_fixture::InitOpen(&open_, kOffset, 895, kPool);
    // Buffers come back from the pool with what an earlier user left in them.
    std::vector<void*> dirty;
    for (UINT16 i = GKI_poolfreecount(kPool); i > 0; --i) {
      dirty.push_back(GKI_getpoolbuf(kPool));
      std::memset(dirty.back(), 0xAA, GKI_get_pool_bufsize(kPool));
    }
    for (void* p : dirty) GKI_freebuf(p);
  }
  void TearDown() override {
    btui_av_tag37_close();
    Drain();
    GKI_shutdown();
  }

  std::string Write(const Bytes& data) {
    const std::string path = dir_.File("t.apt");
    media_tools::WriteBytes(path, data);
    return path;
  }

  void Open(const Bytes& file) {
    ASSERT_EQ(btui_av_tag37_read_cfg(Write(file).c_str(), info_), 0);
    std::memcpy(open_.cur_codec_info, info_, sizeof info_);
    btui_av_tag37_open(&open_, info_);
    EXPECT_EQ(open_.recfg_state, 0);
    btui_av_tag37_time(&period_ms_);
  }

  std::vector<Bytes> Drain() {
    std::vector<Bytes> out;
    while (auto* p = static_cast<BT_HDR*>(GKI_dequeue(&open_.out_q))) {
      const UINT8* d = reinterpret_cast<const UINT8*>(p + 1) + p->offset;
      EXPECT_EQ(p->offset, kOffset);
      out.emplace_back(d, d + p->len);
      GKI_freebuf(p);
    }
    return out;
  }

  Bytes StreamToEnd() {
    Bytes all;
    for (int i = 0; i < 100000 && g_eof == 0; ++i) {
      btui_av_tag37_timer_cback();
      for (const Bytes& p : Drain()) {
        EXPECT_EQ(p.size(), BTUI_AV_TAG37_PKT_LEN);
        all.insert(all.end(), p.begin(), p.end());
      }
    }
    EXPECT_EQ(g_eof, 1);
    return all;
  }

  testsupport::TempFolder dir_{"media-tag37"};
  tBTUI_AV_OPEN open_{};
  UINT8 info_[10] = {};
  UINT32 period_ms_ = 0;
};

// 44.1 kHz stereo: 1764 bytes a 40 ms tick, 2 packets and 428 bytes carried on, so the ticks send
// 2, 3, 2, 3, 3, 2, 3, 3 packets; 48 kHz stereo: 1920 bytes a tick.
TEST_F(MediaTag37Test, CadenceCarriesTheBytesBetweenTicks) {
  Open(Wrap(Counting(20000)));
  EXPECT_EQ(period_ms_, 40u);
  EXPECT_EQ(btui_av_tag37_cb.bytes_per_tick, 1764u);
  const UINT32 packets[8] = {2, 3, 2, 3, 3, 2, 3, 3};
  const UINT32 carries[8] = {428, 188, 616, 376, 136, 564, 324, 84};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    btui_av_tag37_timer_cback();
    EXPECT_EQ(Drain().size(), packets[i]);
    EXPECT_EQ(btui_av_tag37_cb.carry, carries[i]);
  }
  btui_av_tag37_close();
  Riff r;
  r.rate = 48000;
  Open(Wrap(Counting(1000), r));
  EXPECT_EQ(btui_av_tag37_cb.bytes_per_tick, 1920u);
  EXPECT_EQ(Bytes(info_, info_ + 10), (Bytes{9, 0, 0xFF, 0x4F, 0, 0, 0, 0x01, 0x00, 0x12}));

  // 16 kHz: 320 bytes a tick mono, 640 stereo; after every tick the packets sent are the whole
  // packets of the bytes due (the carry reaches exactly 668 on the way).
  btui_av_tag37_close();
  r.rate = 16000;
  r.channels = 1;
  Open(Wrap(Counting(10), r));
  EXPECT_EQ(btui_av_tag37_cb.bytes_per_tick, 320u);
  btui_av_tag37_close();
  r.channels = 2;
  Open(Wrap(Counting(700000), r));
  size_t sent = 0;
  for (UINT32 t = 1; t <= 1000; ++t) {
    btui_av_tag37_timer_cback();
    sent += Drain().size();
    ASSERT_EQ(sent, t * 640 / 668) << "tick " << t;
  }
}

// The chunk walk: what is streamed is exactly the data chunk, whatever chunks come before or after
// it, and the last packet is filled up with zeros.
TEST_F(MediaTag37Test, StreamsExactlyTheDataChunk) {
  struct Row {
    const char* what;
    Riff riff;
    size_t len;
    UINT8 bits;
  };
  Riff plain, odd, fmt18, mono;
  plain.fact = plain.list = false;
  odd.odd_chunk = true;
  fmt18.fmt_len = 18;
  mono.channels = 1;
  mono.rate = 16000;
  const Row rows[] = {
      {"fact and LIST", {}, 5000, 0x22},   {"plain", plain, 668 * 3, 0x22}, {"odd chunk before fmt", odd, 1335, 0x22},
      {"fmt of 18 bytes", fmt18, 3, 0x22}, {"mono 16 kHz", mono, 700, 0x88},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    btui_av_tag37_close();
    g_eof = 0;
    const Bytes data = Counting(r.len);
    Open(Wrap(data, r.riff));
    EXPECT_EQ(info_[9], r.bits);
    const Bytes got = StreamToEnd();
    ASSERT_EQ(got.size(), (r.len + 667) / 668 * 668);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + r.len), data);
    EXPECT_EQ(Bytes(got.begin() + r.len, got.end()), Bytes(got.size() - r.len, 0));
  }
}

// Files that are refused, with the reason in the row.
TEST_F(MediaTag37Test, RefusedFiles) {
  Riff pcm, short_fmt, rate, channels;
  pcm.tag = 1;
  short_fmt.fmt_len = 14;
  rate.rate = 22050;
  channels.channels = 3;
  Bytes not_riff = Wrap(Counting(10));
  not_riff[0] = 'X';
  Bytes no_data = Wrap(Counting(10));
  no_data.resize(12 + 8 + 16);  // RIFF and fmt only
  Bytes many = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (int i = 0; i < 21; ++i) Chunk(many, "junk", Bytes(2, 0));
  const Bytes tail = Wrap(Counting(10));
  many.insert(many.end(), tail.begin() + 12, tail.end());
  const struct {
    const char* what;
    Bytes file;
  } rows[] = {
      {"PCM format tag", Wrap(Counting(10), pcm)},
      {"fmt under 16 bytes", Wrap(Counting(10), short_fmt)},
      {"22.05 kHz", Wrap(Counting(10), rate)},
      {"three channels", Wrap(Counting(10), channels)},
      {"not RIFF", not_riff},
      {"no data chunk", no_data},
      {"data after 21 chunks", many},
      {"empty", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_NE(btui_av_tag37_read_cfg(Write(r.file).c_str(), info_), 0);
    EXPECT_EQ(btui_av_tag37_cb.p_file, nullptr);
  }
}

// A file whose data chunk claims more than the file holds streams what is there; the codec
// information of another rate asks for a reconfiguration.
TEST_F(MediaTag37Test, ShortDataChunkAndReconfiguration) {
  Bytes file = Wrap(Counting(2000), Riff{37, 2, 44100, 16, false, false, false});
  file.resize(file.size() - 700);
  Open(file);
  const Bytes got = StreamToEnd();
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 1300), Counting(1300));
  EXPECT_EQ(got.size(), 2 * 668u);

  // The end of the file waits for the queue to empty.
  btui_av_tag37_close();
  g_eof = 0;
  Open(Wrap(Counting(1000)));
  for (int i = 0; i < 3; ++i) btui_av_tag37_timer_cback();
  EXPECT_EQ(g_eof, 0) << "2 packets still queued";
  EXPECT_EQ(Drain().size(), 2u);
  btui_av_tag37_timer_cback();
  EXPECT_EQ(g_eof, 1);

  ASSERT_EQ(btui_av_tag37_read_cfg(Write(Wrap(Counting(10))).c_str(), info_), 0);
  open_.cur_codec_info[9] = 0x12;
  btui_av_tag37_open(&open_, info_);
  EXPECT_EQ(open_.recfg_state, BTUI_AV_RECFG_REQUESTED);
}

#if !defined(_WIN32)
// ffmpeg's encoder for the codec, wrapped by the fixture writer: the packets carry its bytes.
TEST_F(MediaTag37Test, ToolFileStreamsTheEncodersBytes) {
  REQUIRE_MEDIA_TOOL("ffmpeg");
  const std::string raw = dir_.File("in.raw");
  media_tools::Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:d=1:r=44100 -ac 2 -c:a aptx -f aptx " + raw);
  const Bytes data = media_tools::ReadBytes(raw);
  ASSERT_EQ(data.size(), 44100u) << "4:1 of 16-bit stereo at 44.1 kHz";
  Open(Wrap(data));
  const Bytes got = StreamToEnd();
  EXPECT_EQ(Bytes(got.begin(), got.begin() + data.size()), data);
}
#endif

}  // namespace
