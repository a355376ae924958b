// The WAV module's encoder: the encoder's frequency and resampling per file rate and element, the
// frames per packet from the MTU (never more than fit), the ring buffers a tick fills encoded into
// packets on a fake out queue, the bit-rate change, the 44-byte header writer, and files made by
// ffmpeg streamed tick by tick and decoded with sbcdec.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/media/btui_av_tag37.h"
#include "app/media/btui_av_wav.h"
#include "codec/pcm/av_media.h"
#include "gki/gki.h"
#include "tests/app/media/codec_fixture.h"
#include "tests/app/media/media_tools.h"
#include "tests/support/files.h"

namespace {

using media_tools::Bytes;

constexpr UINT8 kPool = 4;  // 8192-byte buffers
constexpr UINT16 kOffset = 13;

void Put32(Bytes& b, UINT32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<UINT8>(v >> (8 * i)));
}
void Put16(Bytes& b, UINT16 v) {
  b.push_back(static_cast<UINT8>(v));
  b.push_back(static_cast<UINT8>(v >> 8));
}

// The 24-byte fmt chunk of a PCM file.
Bytes FmtChunk(UINT32 rate, UINT16 channels, UINT16 bits) {
  Bytes f = {'f', 'm', 't', ' '};
  Put32(f, 16);
  Put16(f, 1);
  Put16(f, channels);
  Put32(f, rate);
  Put32(f, rate * channels * bits / 8);
  Put16(f, static_cast<UINT16>(channels * bits / 8));
  Put16(f, bits);
  return f;
}

Bytes PcmWav(UINT32 rate, UINT16 channels, UINT16 bits, const Bytes& data) {
  Bytes w = {'R', 'I', 'F', 'F'};
  Put32(w, static_cast<UINT32>(4 + 24 + 8 + data.size()));
  w.insert(w.end(), {'W', 'A', 'V', 'E'});
  const Bytes fmt = FmtChunk(rate, channels, bits);
  w.insert(w.end(), fmt.begin(), fmt.end());
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  Put32(w, static_cast<UINT32>(data.size()));
  w.insert(w.end(), data.begin(), data.end());
  return w;
}

class MediaWavEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    codec_fixture::SetUpControl();
    btui_av_wav_init1(nullptr);
  }
  void TearDown() override {
    btui_av_wav_close();
    FreeQueue();
    btui_av_calls_reset();
  }

  // Opens `file` for streaming on a stream of `mtu` at `kbps`, without the encoder thread: the
  // test runs the thread's pass itself.
  void Bind(const Bytes& file, UINT16 mtu, UINT16 kbps, UINT8 q_limit = 100) {
    const std::string path = dir_.File("t.wav");
    media_tools::WriteBytes(path, file);
    std::memset(info_, 0, sizeof info_);
    ASSERT_EQ(btui_av_wav_read_cfg(path.c_str(), info_), 0);
    codec_fixture::InitOpen(&open_, kOffset, mtu, kPool, q_limit);
    open_.line_speed_normal = kbps;
    btui_av_wav_cb.p_open = &open_;
    btui_av_wav_cb.is_open = 1;
    btui_av_wav_cb.payload_offset = kOffset + 1;
    btui_av_wav_init1_sbc(&btui_av_wav_cb.sbc);
    btui_av_wav_time(&tick_ms_);
  }
  // One tick and the encoder's pass; the packets it queued.
  std::vector<BT_HDR*> Tick() {
    btui_av_wav_timer_cback();
    btui_av_wav_encode_ready();
    std::vector<BT_HDR*> out;
    while (auto* p = static_cast<BT_HDR*>(GKI_dequeue(&open_.out_q))) out.push_back(p);
    return out;
  }
  void FreeQueue() {
    while (void* p = GKI_dequeue(&open_.out_q)) GKI_freebuf(p);
  }
  static const UINT8* Payload(const BT_HDR* p) { return reinterpret_cast<const UINT8*>(p + 1) + p->offset; }

  tBTUI_AV_OPEN open_{};
  UINT8 info_[10];
  UINT32 tick_ms_ = 0;
  testsupport::TempFolder dir_{"media-wav-enc"};
};

TEST_F(MediaWavEncoderTest, EncoderFrequencyTargetAndResamplingByRateAndElement) {
  struct Row {
    UINT32 rate;
    UINT16 channels, bits;
    UINT8 allowed;  // the element's frequency mask
    INT16 sf;
    UINT8 mask;
    UINT32 target;
    UINT8 resample;
  };
  const UINT8 k44 = A2D_SBC_IE_SAMP_FREQ_44, k48 = A2D_SBC_IE_SAMP_FREQ_48;
  const UINT8 k32 = A2D_SBC_IE_SAMP_FREQ_32, k16 = A2D_SBC_IE_SAMP_FREQ_16;
  const Row rows[] = {
      {22050, 2, 16, k44, SBC_sf44100, k44, 44100, BTUI_AV_WAV_RS_RATE},
      {44100, 2, 16, k44, SBC_sf44100, k44, 44100, 0},
      {44100, 2, 8, k44, SBC_sf44100, k44, 44100, BTUI_AV_WAV_RS_BITS},
      {32000, 2, 16, k48 | k32, SBC_sf32000, k32, 32000, 0},
      {32000, 2, 16, k48, SBC_sf48000, k48, 48000, BTUI_AV_WAV_RS_RATE},
      {16000, 2, 16, k48 | k16, SBC_sf16000, k16, 16000, 0},
      {16000, 2, 16, k48, SBC_sf48000, k48, 48000, BTUI_AV_WAV_RS_RATE},
      {8000, 1, 16, k48 | k16, SBC_sf16000, k16, 16000, BTUI_AV_WAV_RS_RATE | BTUI_AV_WAV_RS_CHANNELS},
      {24000, 2, 16, k48 | k32, SBC_sf48000, k48, 48000, BTUI_AV_WAV_RS_RATE},
      {11025, 1, 8, k44, SBC_sf44100, k44, 44100,
       BTUI_AV_WAV_RS_RATE | BTUI_AV_WAV_RS_BITS | BTUI_AV_WAV_RS_CHANNELS},
      {96000, 2, 16, k48, SBC_sf48000, k48, 48000, 0},  // held to 48 kHz
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rate << " Hz, element 0x" << std::hex << int{r.allowed});
    btui_av_wav_cb.fmt = {1, r.channels, r.rate, 0, 0, r.bits};
    A2D_SBC_CIE el = btui_av_sbc_pref;
    el.samp_freq = r.allowed;
    SBC_ENC_PARAMS enc{};
    btui_av_wav_setup_sbc_encoder(&enc, &el);
    EXPECT_EQ(enc.s16SamplingFreq, r.sf);
    EXPECT_EQ(el.samp_freq, r.mask);
    EXPECT_EQ(btui_av_wav_cb.dst_rate, r.target);
    EXPECT_EQ(btui_av_wav_cb.resample, r.resample);
    EXPECT_EQ(enc.s16ChannelMode, SBC_JOINT_STEREO);
    EXPECT_EQ(enc.s16NumOfBlocks, 16);
    EXPECT_EQ(enc.s16NumOfSubBands, 8);
    EXPECT_EQ(enc.s16AllocationMethod, SBC_LOUDNESS);
  }
}

TEST_F(MediaWavEncoderTest, FramesPerPacketFromTheMtu) {
  SBC_ENC_PARAMS enc{};
  enc.s16SamplingFreq = SBC_sf44100;
  enc.s16ChannelMode = SBC_JOINT_STEREO;
  enc.s16NumOfBlocks = 16;
  enc.s16NumOfSubBands = 8;
  enc.s16BitPool = 53;  // 119-byte frames
  const struct {
    UINT16 mtu, want;
  } rows[] = {{672, 5}, {1786, 15}, {1785, 14}, {200, 1}, {119, 0}, {0, 0}};
  for (const auto& r : rows) EXPECT_EQ(btui_av_wav_frames_per_pkt(&enc, r.mtu), r.want) << "MTU " << r.mtu;
}

// A tick's buffer of more frames than a packet takes becomes several packets, none over the MTU
// (one packet of the tick's frames would not fit).
TEST_F(MediaWavEncoderTest, PacketsNeverHoldMoreFramesThanTheMtuTakes) {
  struct Row {
    UINT32 rate;
    UINT16 mtu, kbps;
    A2D_SBC_CIE el;
    UINT16 fr_len;
    UINT32 per_pkt, per_tick;
    std::vector<UINT32> frames;  // per packet of the first tick
  };
  const A2D_SBC_CIE small = {A2D_SBC_IE_SAMP_FREQ_48, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_4,
                             A2D_SBC_IE_SUBBAND_4,    A2D_SBC_IE_ALLOC_MD_L,  89, 2};
  const Row rows[] = {
      {44100, 672, 328, btui_av_sbc_pref, 119, 5, 6, {5, 1}},
      {48000, 200, 512, small, 21, 9, 16, {9, 7}},
      {48000, 1000, 512, small, 21, 15, 16, {15, 1}},  // at most 15: the payload header's 4 bits
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "MTU " << r.mtu);
    btui_av_sbc_pref = r.el;
    Bytes pcm(48000 * 4 / 10);
    Bind(PcmWav(r.rate, 2, 16, pcm), r.mtu, r.kbps);
    btui_av_sbc_pref = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16, A2D_SBC_IE_SUBBAND_8,
                        A2D_SBC_IE_ALLOC_MD_L,   89, 2};
    const UINT32 fr_len = btui_av_wav_cb.fr_len;
    EXPECT_EQ(fr_len, r.fr_len);
    EXPECT_EQ(btui_av_wav_cb.frames_per_pkt, r.per_pkt);
    EXPECT_EQ(btui_av_wav_cb.fr_per_tick, r.per_tick);
    const std::vector<BT_HDR*> pkts = Tick();
    std::vector<UINT32> frames;
    UINT32 total = 0;
    const UINT32 blocks = btui_av_wav_cb.enc.s16NumOfBlocks, subbands = btui_av_wav_cb.enc.s16NumOfSubBands;
    for (BT_HDR* p : pkts) {
      const UINT32 n = Payload(p)[0] & 0x0F;
      frames.push_back(n);
      total += n;
      EXPECT_EQ(p->len, 1 + n * fr_len);
      EXPECT_LE(p->len, r.mtu);
      EXPECT_EQ(p->event, blocks * subbands * n);
      EXPECT_EQ(p->layer_specific, n);
      EXPECT_EQ(Payload(p)[1], 0x9C);  // the frames leave descrambled, starting at their sync byte
      GKI_freebuf(p);
    }
    EXPECT_EQ(frames, r.frames);
    // The tick's frames less the one the drift takes back now and then.
    EXPECT_GE(total + 1, r.per_tick);
    EXPECT_LE(total, r.per_tick);
    btui_av_wav_close();
  }
}

// A tick that reads less than one frame sends nothing and leaves its buffer free; the next finds
// the file's end, and the item ends once the queue is empty.
TEST_F(MediaWavEncoderTest, TickOfLessThanOneFrameSendsNothing) {
  Bind(PcmWav(44100, 2, 16, Bytes(300, 0x11)), 672, 328);
  ASSERT_EQ(btui_av_wav_cb.bytes_per_frame, 512u);
  EXPECT_TRUE(Tick().empty());
  EXPECT_EQ(btui_av_wav_cb.buf[0].free, 1);
  EXPECT_EQ(btui_av_wav_cb.buf[0].ready, 0);
  EXPECT_EQ(btui_av_wav_cb.p_cur_buf, &btui_av_wav_cb.buf[0]);
  EXPECT_NE(btui_av_wav_cb.p_file, nullptr);
  EXPECT_TRUE(Tick().empty());
  EXPECT_EQ(btui_av_wav_cb.p_file, nullptr);
}

// The ring: ready buffers go out lowest index first; a full ring waits for the encoder; a buffer
// waits while the stream has not started; the queue keeps at most its limit (the oldest go).
TEST_F(MediaWavEncoderTest, RingOrderBackPressureAndQueueLimit) {
  Bind(PcmWav(44100, 2, 16, Bytes(512 * 6 * 10, 0)), 672, 328, 3);
  btui_av_wav_cb.started = 0;
  for (int i = 0; i < 5; ++i) btui_av_wav_timer_cback();
  for (const auto& b : btui_av_wav_cb.buf) EXPECT_EQ(b.ready, 1);
  EXPECT_EQ(btui_av_wav_get_ready_buf(), &btui_av_wav_cb.buf[0]);
  EXPECT_FALSE(btui_av_wav_encode_ready());
  EXPECT_EQ(open_.out_q.count, 0);
  btui_av_wav_cb.started = 1;
  EXPECT_TRUE(btui_av_wav_encode_ready());
  // 4 buffers of 6 frames, 5 per packet: 8 packets. The limit, scaled to 2, is checked before each
  // packet goes in: the last 3 stay.
  EXPECT_EQ(open_.out_q.count, 3);
  EXPECT_EQ(btui_av_wav_get_ready_buf(), nullptr);
  std::vector<UINT32> idx;
  for (const auto& b : btui_av_wav_cb.buf) idx.push_back(b.index);
  EXPECT_EQ(idx, (std::vector<UINT32>{4, 5, 6, 7}));
}

// A new bit rate re-initialises the encoder: the next frames carry the new bitpool, and fewer of
// the longer frames fit a packet; never above the stream's max bitpool. Before the encoder exists
// it is only stored.
TEST_F(MediaWavEncoderTest, BitRateChangeReachesTheNextFrames) {
  Bind(PcmWav(44100, 2, 16, Bytes(512 * 60, 0)), 1000, 229);
  const INT16 low = btui_av_wav_cb.enc.s16BitPool;
  const UINT32 per_pkt_low = btui_av_wav_cb.frames_per_pkt;
  std::vector<BT_HDR*> pkts = Tick();
  ASSERT_FALSE(pkts.empty());
  EXPECT_EQ(Payload(pkts[0])[3], low);
  for (BT_HDR* p : pkts) GKI_freebuf(p);
  btui_av_wav_update_bit_rate1(328);
  EXPECT_EQ(btui_av_wav_cb.enc.u16BitRate, 328);
  EXPECT_EQ(btui_av_wav_cb.enc.s16BitPool, 53);
  EXPECT_LT(btui_av_wav_cb.frames_per_pkt, per_pkt_low);
  pkts = Tick();
  ASSERT_FALSE(pkts.empty());
  EXPECT_EQ(Payload(pkts[0])[3], 53);
  for (BT_HDR* p : pkts) {
    EXPECT_LE(p->len, 1000);
    GKI_freebuf(p);
  }
  // The stream's max bitpool holds: the rate is lowered until the frames fit it.
  open_.cur_cie.sbc.max_bitpool = 40;
  btui_av_wav_update_bit_rate1(328);
  EXPECT_EQ(btui_av_wav_cb.enc.s16BitPool, 40);
  EXPECT_LT(btui_av_wav_cb.enc.u16BitRate, 328);
  pkts = Tick();
  ASSERT_FALSE(pkts.empty());
  EXPECT_EQ(Payload(pkts[0])[3], 40);
  for (BT_HDR* p : pkts) GKI_freebuf(p);
  open_.cur_cie.sbc.max_bitpool = 0;
  btui_av_wav_update_bit_rate1(328);
  btui_av_wav_close();
  btui_av_wav_update_bit_rate1(197);
  EXPECT_EQ(btui_av_wav_cb.bit_rate, 197);
  EXPECT_EQ(btui_av_wav_cb.enc.s16BitPool, 53);
}

// A tag-37 coded WAV file goes through the tag-37 module: its codec information, 40 ms ticks of
// 668-byte packets of the data chunk's bytes, no encoder; the close closes that module's file.
TEST_F(MediaWavEncoderTest, Tag37FileIsSentByTheTag37Module) {
  Bytes file = PcmWav(44100, 2, 4, Bytes(20000, 0x5A));
  file[20] = 37;  // format tag
  const std::string path = dir_.File("a.wav");
  media_tools::WriteBytes(path, file);
  ASSERT_EQ(btui_av_wav_read_cfg(path.c_str(), info_), 0);
  EXPECT_EQ(info_[2], 0xFF);  // vendor codec
  EXPECT_NE(btui_av_tag37_cb.p_file, nullptr);
  EXPECT_EQ(btui_av_wav_cb.p_file, nullptr);
  codec_fixture::InitOpen(&open_, kOffset, 895, kPool);
  std::memcpy(open_.cur_codec_info, info_, sizeof info_);
  EXPECT_EQ(btui_av_wav_open(&open_, info_), FALSE);
  EXPECT_EQ(open_.recfg_state, 0);
  UINT32 ms = 0;
  btui_av_wav_time(&ms);
  EXPECT_EQ(ms, 40u);
  btui_av_wav_timer_cback();
  std::vector<BT_HDR*> pkts;
  while (auto* p = static_cast<BT_HDR*>(GKI_dequeue(&open_.out_q))) pkts.push_back(p);
  ASSERT_EQ(pkts.size(), 2u);  // 1,764 bytes a tick at 44.1 kHz stereo
  for (BT_HDR* p : pkts) {
    EXPECT_EQ(p->len, 668);
    EXPECT_EQ(Payload(p)[0], 0x5A);
    GKI_freebuf(p);
  }
  btui_av_wav_close();
  EXPECT_EQ(btui_av_tag37_cb.p_file, nullptr);
  EXPECT_EQ(btui_av_wav_cb.tag37, 0);
}

TEST_F(MediaWavEncoderTest, WavHeaderWriterGoldenBytes) {
  const std::string path = dir_.File("h.wav");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const Bytes fmt = FmtChunk(8000, 1, 16);
  EXPECT_FALSE(btui_av_wav_write_wav_hdr(f, fmt.data()));
  std::fclose(f);
  const Bytes want = {'R', 'I', 'F', 'F', 0,    0,    0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                      16,  0,   0,   0,   1,    0,    1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0,
                      2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(media_tools::ReadBytes(path), want);
  EXPECT_TRUE(btui_av_wav_write_wav_hdr(nullptr, fmt.data()));
  std::FILE* ro = std::fopen(path.c_str(), "rb");  // every write fails
  ASSERT_NE(ro, nullptr);
  EXPECT_TRUE(btui_av_wav_write_wav_hdr(ro, fmt.data()));
  std::fclose(ro);
}

#if !defined(_WIN32)
// Big-endian fields of an AU file.
UINT32 Be32(const Bytes& b, size_t at) {
  return (UINT32{b[at]} << 24) | (UINT32{b[at + 1]} << 16) | (UINT32{b[at + 2]} << 8) | b[at + 3];
}

// ffmpeg's tone files streamed tick by tick: the configuration per rate, and the packets' frames,
// decoded with sbcdec, give the target rate, the file's duration within one frame and the tone.
TEST_F(MediaWavEncoderTest, FfmpegFilesStreamAndDecodeToTheirTone) {
  REQUIRE_MEDIA_TOOL("ffmpeg");
  REQUIRE_MEDIA_TOOL("sbcdec");
  struct Row {
    UINT32 rate;
    UINT16 channels, bits;
    const char* extra;  // "odd": an odd-sized chunk before fmt; "list": a LIST chunk after the data
    UINT8 mask;
    UINT32 target;
  };
  const Row rows[] = {
      {8000, 1, 16, "", 0x10, 48000},      {11025, 1, 8, "", 0x20, 44100},  {12000, 2, 16, "", 0x10, 48000},
      {16000, 2, 8, "", 0x10, 48000},      {22050, 1, 16, "", 0x20, 44100}, {24000, 1, 8, "", 0x10, 48000},
      {32000, 2, 16, "odd", 0x10, 48000},  {44100, 2, 16, "list", 0x20, 44100}, {44100, 1, 8, "", 0x20, 44100},
      {48000, 2, 8, "", 0x10, 48000},      {48000, 1, 16, "", 0x10, 48000},
  };
  constexpr double kSeconds = 0.5;
  constexpr double kTone = 1000;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rate << " Hz " << r.channels << " ch " << r.bits << " bit " << r.extra);
    const std::string name = std::to_string(r.rate) + "_" + std::to_string(r.channels) + "_" + std::to_string(r.bits);
    const std::string src = dir_.File(name + ".wav");
    media_tools::Shell("ffmpeg -v error -y -f lavfi -i sine=f=1000:d=0.5:r=" + std::to_string(r.rate) + " -ac " +
                       std::to_string(r.channels) + " -c:a " + (r.bits == 8 ? "pcm_u8" : "pcm_s16le") + " " + src);
    Bytes file = media_tools::ReadBytes(src);
    ASSERT_GT(file.size(), 44u);
    if (std::string(r.extra) == "odd") {
      const Bytes odd = {'j', 'u', 'n', 'k', 3, 0, 0, 0, 1, 2, 3, 0};
      file.insert(file.begin() + 12, odd.begin(), odd.end());
    } else if (std::string(r.extra) == "list") {
      if (file.size() & 1) file.push_back(0);
      const Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
      file.insert(file.end(), list.begin(), list.end());
    }
    const UINT32 riff = static_cast<UINT32>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<UINT8>(riff >> (8 * i));

    Bind(file, 895, 328);
    EXPECT_EQ(info_[3] & A2D_SBC_IE_SAMP_FREQ_MSK, r.mask);
    EXPECT_EQ(btui_av_wav_cb.dst_rate, r.target);
    Bytes sbc;
    for (int guard = 0; guard < 1000; ++guard) {
      for (BT_HDR* p : Tick()) {
        EXPECT_LE(p->len, 895);
        sbc.insert(sbc.end(), Payload(p) + 1, Payload(p) + p->len);
        GKI_freebuf(p);
      }
      if (btui_av_wav_cb.p_file == nullptr && btui_av_wav_get_ready_buf() == nullptr) break;
    }
    btui_av_wav_close();
    const std::string sbc_path = dir_.File(name + ".sbc"), au = dir_.File(name + ".au");
    media_tools::WriteBytes(sbc_path, sbc);
    media_tools::Shell("sbcdec -f " + au + " " + sbc_path + " 2>&1");
    const Bytes pcm = media_tools::ReadBytes(au);
    ASSERT_GT(pcm.size(), 24u);
    const UINT32 data_at = Be32(pcm, 4), rate = Be32(pcm, 16), channels = Be32(pcm, 20);
    EXPECT_EQ(rate, r.target);
    ASSERT_EQ(channels, 2u);
    const size_t samples = (pcm.size() - data_at) / 4;
    const double frame_s = 128.0 / r.target;
    EXPECT_NEAR(static_cast<double>(samples) / rate, kSeconds, frame_s);
    // The tone's frequency from the left channel's rising crossings (from below -kHyst to above
    // +kHyst: a held zero sample codes as a little noise around 0), past the filter's delay.
    constexpr INT16 kHyst = 200;
    int crossings = 0;
    size_t first = 0, last = 0;
    bool below = false;
    for (size_t i = rate / 20; i < samples; ++i) {
      const INT16 s = static_cast<INT16>((pcm[data_at + 4 * i] << 8) | pcm[data_at + 4 * i + 1]);
      if (s < -kHyst) below = true;
      if (below && s > kHyst) {
        if (crossings == 0) first = i;
        last = i;
        ++crossings;
        below = false;
      }
    }
    ASSERT_GT(crossings, 100);
    const double freq = (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
    EXPECT_NEAR(freq, kTone, kTone / 100);
  }
}
#endif

}  // namespace
