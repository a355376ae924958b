// The WAV module's source side on files built here: the header walk (odd-sized and trailing chunks,
// a long fmt chunk, malformed and cut-off headers, formats the encoder cannot take), the SBC
// configuration chosen per rate, channels and bits, the data chunk read to its last byte, the
// up-sampled read across read-ahead blocks against one pass of the up-sampler, and the tick cadence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/media/btui_av_play.h"
#include "app/media/btui_av_wav.h"
#include "codec/pcm/av_media.h"
#include "tests/app/media/media_tools.h"
#include "tests/support/files.h"

namespace {

using media_tools::Bytes;

void Put32(Bytes& b, UINT32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<UINT8>(v >> (8 * i)));
}
void Put16(Bytes& b, UINT16 v) {
  b.push_back(static_cast<UINT8>(v));
  b.push_back(static_cast<UINT8>(v >> 8));
}
void Chunk(Bytes& b, const char* id, const Bytes& body, UINT32 size_field) {
  b.insert(b.end(), id, id + 4);
  Put32(b, size_field);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
}
void Chunk(Bytes& b, const char* id, const Bytes& body) { Chunk(b, id, body, static_cast<UINT32>(body.size())); }

struct Wav {
  UINT32 rate = 44100;
  UINT16 channels = 2;
  UINT16 bits = 16;
  UINT16 tag = 1;
  UINT32 fmt_len = 16;
  bool odd_chunk = false;  // an odd-sized chunk before fmt
  bool list = false;       // a LIST chunk after the data
};

Bytes Build(const Bytes& data, const Wav& w) {
  Bytes body = {'W', 'A', 'V', 'E'};
  if (w.odd_chunk) Chunk(body, "junk", Bytes(5, 0xEE));
  Bytes fmt;
  Put16(fmt, w.tag);
  Put16(fmt, w.channels);
  Put32(fmt, w.rate);
  Put32(fmt, w.rate * w.channels * w.bits / 8);
  Put16(fmt, static_cast<UINT16>(w.channels * w.bits / 8));
  Put16(fmt, w.bits);
  fmt.resize(w.fmt_len, 0);
  Chunk(body, "fmt ", fmt);
  Chunk(body, "data", data);
  if (w.list) Chunk(body, "LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 3, 0, 0, 0, 'a', 'b', 'c', 0});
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

class MediaWavTest : public ::testing::Test {
 protected:
  void SetUp() override { btui_av_wav_init1(nullptr); }
  void TearDown() override { btui_av_wav_close(); }

  UINT8 ReadCfg(const Bytes& file) {
    const std::string path = dir_.File("t.wav");
    media_tools::WriteBytes(path, file);
    std::memset(info_, 0, sizeof info_);
    return btui_av_wav_read_cfg(path.c_str(), info_);
  }
  Bytes ReadAll(UINT32 step) {
    Bytes out;
    Bytes buf(step);
    for (int guard = 0; guard < 100000; ++guard) {
      const UINT32 n = btui_av_wav_read_data(buf.data(), step);
      if (n == 0) break;
      EXPECT_LE(n, step);
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
  }

  UINT8 info_[10];
  testsupport::TempFolder dir_{"media-wav"};
};

TEST_F(MediaWavTest, HeaderTableChoosesFrequencyTargetAndResampling) {
  struct Row {
    Wav wav;
    UINT8 freq_mask;
    UINT32 target;
    UINT8 resample;
  };
  const Row rows[] = {
      {{8000, 1, 16}, 0x10, 48000, BTUI_AV_WAV_RS_RATE | BTUI_AV_WAV_RS_CHANNELS},
      {{11025, 1, 8}, 0x20, 44100, BTUI_AV_WAV_RS_RATE | BTUI_AV_WAV_RS_BITS | BTUI_AV_WAV_RS_CHANNELS},
      {{12000, 2, 16}, 0x10, 48000, BTUI_AV_WAV_RS_RATE},
      {{16000, 1, 16, 1, 18}, 0x10, 48000, BTUI_AV_WAV_RS_RATE | BTUI_AV_WAV_RS_CHANNELS},  // an 18-byte fmt chunk
      {{22050, 2, 16, 1, 16, true}, 0x20, 44100, BTUI_AV_WAV_RS_RATE},
      {{24000, 2, 8, 1, 16, false, true}, 0x10, 48000, BTUI_AV_WAV_RS_RATE | BTUI_AV_WAV_RS_BITS},
      {{32000, 2, 16}, 0x10, 48000, BTUI_AV_WAV_RS_RATE},
      {{44100, 2, 16, 1, 16, true, true}, 0x20, 44100, 0},
      // 8-bit input is converted at the target rate too
      {{44100, 2, 8}, 0x20, 44100, BTUI_AV_WAV_RS_BITS},
      // the encoder takes stereo: mono is converted at the target rate
      {{48000, 1, 16}, 0x10, 48000, BTUI_AV_WAV_RS_CHANNELS},
      {{48000, 2, 16}, 0x10, 48000, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.wav.rate << " Hz " << r.wav.channels << " ch " << r.wav.bits << " bit");
    const Bytes data = Counting(1001);  // odd: the pad byte after it is not data
    ASSERT_EQ(ReadCfg(Build(data, r.wav)), 0);
    EXPECT_EQ(info_[0], 6);
    EXPECT_EQ(info_[2], A2D_MEDIA_CT_SBC);
    EXPECT_EQ(info_[3] & A2D_SBC_IE_SAMP_FREQ_MSK, r.freq_mask);
    EXPECT_EQ(info_[3] & A2D_SBC_IE_CH_MD_MSK, A2D_SBC_IE_CH_MD_JOINT);  // the preferred element's
    EXPECT_EQ(btui_av_wav_cb.dst_rate, r.target);
    EXPECT_EQ(btui_av_wav_cb.src_rate, r.wav.rate);
    EXPECT_EQ(btui_av_wav_cb.resample, r.resample);
    if (r.resample == 0) {
      EXPECT_EQ(ReadAll(256), data);  // exactly the data chunk, nothing of LIST
    }
  }
}

TEST_F(MediaWavTest, MalformedOrUnusableHeadersAreRefused) {
  const Bytes data = Counting(64);
  Bytes not_riff = Build(data, {});
  not_riff[0] = 'X';
  Bytes cut = Build(data, {});
  cut.resize(30);  // inside the fmt chunk
  Bytes no_data = Build(data, {});
  no_data.resize(12 + 8 + 16);
  Bytes data_first = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  Chunk(data_first, "data", data);
  Bytes huge_fmt = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  Chunk(huge_fmt, "fmt ", Bytes(16, 1), 0xFFFFFFF0u);  // a size past the file's end
  const struct {
    const char* what;
    Bytes file;
  } rows[] = {
      {"not RIFF", not_riff},
      {"fmt under 16 bytes", Build(data, {44100, 2, 16, 1, 14})},
      {"cut inside fmt", cut},
      {"no data chunk", no_data},
      {"data before fmt", data_first},
      {"fmt size past the end", huge_fmt},
      {"float samples", Build(data, {44100, 2, 32, 3})},
      {"24-bit PCM", Build(data, {44100, 2, 24})},
      {"three channels", Build(data, {44100, 3, 16})},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(ReadCfg(r.file), 1);
    EXPECT_EQ(btui_av_wav_cb.p_file, nullptr);
    UINT8 buf[16];
    EXPECT_EQ(btui_av_wav_read_data(buf, sizeof buf), 0u);
  }
}

TEST_F(MediaWavTest, SourceElementFromGivenInfoThenStreamThenPreferred) {
  btui_av_wav_cb.fmt = {1, 2, 22050, 88200, 4, 16};
  // Given SBC information: mono, 4 blocks, 4 subbands, SNR; bitpools 10-50 narrower than the
  // preferred 2-89 are widened.
  UINT8 given[10] = {6, 0, 0, 0x28, 0x89, 10, 50};
  ASSERT_EQ(btui_av_wav_get_cfg(given), A2D_SUCCESS);
  EXPECT_EQ(btui_av_wav_cb.sbc.ch_mode, A2D_SBC_IE_CH_MD_MONO);
  EXPECT_EQ(btui_av_wav_cb.sbc.block_len, A2D_SBC_IE_BLOCKS_4);
  EXPECT_EQ(btui_av_wav_cb.sbc.min_bitpool, 2);
  EXPECT_EQ(btui_av_wav_cb.sbc.max_bitpool, 89);
  EXPECT_EQ(given[3], 0x28);  // 22,050 Hz goes out at 44.1 kHz
  // A bound stream's element is used when no SBC information is given.
  tBTUI_AV_OPEN open{};
  open.cur_cie.sbc = {A2D_SBC_IE_SAMP_FREQ_48, A2D_SBC_IE_CH_MD_STEREO, A2D_SBC_IE_BLOCKS_8, A2D_SBC_IE_SUBBAND_4,
                      A2D_SBC_IE_ALLOC_MD_S, 40, 8};
  btui_av_wav_cb.p_open = &open;
  UINT8 none[10] = {};
  ASSERT_EQ(btui_av_wav_get_cfg(none), A2D_SUCCESS);
  EXPECT_EQ(none[3], 0x22);
  EXPECT_EQ(none[4], 0x4A);
  EXPECT_EQ(none[5], 8);
  EXPECT_EQ(none[6], 40);
  open.cur_cie.sbc.samp_freq = 0;
  std::memset(none, 0, sizeof none);
  ASSERT_EQ(btui_av_wav_get_cfg(none), A2D_SUCCESS);
  EXPECT_EQ(none[3], 0x21);
  EXPECT_EQ(none[4], 0x15);
  btui_av_wav_cb.p_open = nullptr;
}

// The read through the up-sampler, a few bytes at a time across many read-ahead blocks, gives what
// one pass of the up-sampler over the whole data chunk gives: nothing lost or repeated at a block's
// edge, the file's last samples included.
TEST_F(MediaWavTest, UpSampledReadMatchesOnePassAcrossReadAheadBlocks) {
  const struct {
    Wav wav;
    size_t bytes;
    UINT32 step = 7 * 4 * 128 + 4;  // bytes asked for per read
  } rows[] = {
      {{11025, 1, 8}, 3 * BTUI_AV_WAV_READ_AHEAD + 77},
      {{22050, 2, 16}, 2 * BTUI_AV_WAV_READ_AHEAD + 4 * 33},
      {{44100, 2, 8}, BTUI_AV_WAV_READ_AHEAD + 10},
      // 3 out for every 2 in: reads of 898 frames end in the middle of a pair.
      {{32000, 2, 16}, 2 * BTUI_AV_WAV_READ_AHEAD + 4 * 10, 898 * 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.wav.rate);
    const Bytes data = Counting(r.bytes);
    ASSERT_EQ(ReadCfg(Build(data, r.wav)), 0);
    ASSERT_NE(btui_av_wav_cb.resample, 0);
    const Bytes got = ReadAll(r.step);

    bta_av_sbc_init_up_sample(r.wav.rate, btui_av_wav_cb.dst_rate, r.wav.bits, r.wav.channels);
    Bytes want(data.size() * 4 * 48000 / r.wav.rate / (r.wav.bits / 8) / r.wav.channels + 64);
    UINT32 used = 0;
    want.resize(static_cast<size_t>(bta_av_sbc_resample(data.data(), want.data(), static_cast<UINT32>(data.size()),
                                                         static_cast<UINT32>(want.size()), &used)));
    ASSERT_EQ(used, data.size() - data.size() % (r.wav.channels * r.wav.bits / 8u));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

TEST_F(MediaWavTest, TickCadenceAndQueueLimit) {
  tBTUI_AV_OPEN open{};
  struct Row {
    UINT8 freq;
    UINT8 blocks;
    UINT8 subbands;
    UINT32 target;
    UINT32 app_tick;
    UINT32 fr_period, fr_per_tick, ms, extra;
  };
  const Row rows[] = {
      {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_BLOCKS_16, A2D_SBC_IE_SUBBAND_8, 44100, 0, 2902, 6, 17, 412},
      {A2D_SBC_IE_SAMP_FREQ_48, A2D_SBC_IE_BLOCKS_16, A2D_SBC_IE_SUBBAND_8, 48000, 0, 2666, 6, 15, 996},
      {A2D_SBC_IE_SAMP_FREQ_48, A2D_SBC_IE_BLOCKS_8, A2D_SBC_IE_SUBBAND_8, 48000, 0, 1333, 8, 10, 664},
      {A2D_SBC_IE_SAMP_FREQ_48, A2D_SBC_IE_BLOCKS_4, A2D_SBC_IE_SUBBAND_4, 48000, 0, 333, 16, 5, 328},
      {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_BLOCKS_16, A2D_SBC_IE_SUBBAND_8, 44100, 20000, 2902, 7, 20, 314},
      {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_BLOCKS_16, A2D_SBC_IE_SUBBAND_8, 44100, 50000, 2902, 6, 17, 412},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.fr_period << " us, app tick " << r.app_tick);
    btui_av_wav_cb.sbc = {r.freq, A2D_SBC_IE_CH_MD_JOINT, r.blocks, r.subbands, A2D_SBC_IE_ALLOC_MD_L, 53, 2};
    btui_av_wav_cb.dst_rate = r.target;
    open.app_tick_us = r.app_tick;
    btui_av_wav_cb.p_open = &open;
    UINT32 ms = 0;
    btui_av_wav_time(&ms);
    EXPECT_EQ(btui_av_wav_cb.fr_period_us, r.fr_period);
    EXPECT_EQ(btui_av_wav_cb.fr_per_tick, r.fr_per_tick);
    EXPECT_EQ(btui_av_wav_cb.tick_period_us, r.fr_per_tick * r.fr_period);
    EXPECT_EQ(ms, r.ms);
    EXPECT_EQ(btui_av_wav_cb.extra_us, r.extra);
  }
  // 5 frames per packet and 6 per tick: (6 / 5 + 6 / 2) x limit / 5, at most 24.
  const struct {
    UINT32 per_pkt;
    UINT8 limit, want;
  } q[] = {{5, 10, 8}, {5, 40, 24}, {6, 10, 10}, {0, 30, 24}};
  open.app_tick_us = 0;
  for (const auto& r : q) {
    btui_av_wav_cb.sbc = btui_av_sbc_pref;
    btui_av_wav_cb.dst_rate = 44100;
    btui_av_wav_cb.frames_per_pkt = r.per_pkt;
    btui_av_wav_cb.q_limit = r.limit;
    btui_av_wav_time(nullptr);
    EXPECT_EQ(btui_av_wav_cb.q_limit, r.want) << r.per_pkt << " per packet, limit " << r.limit;
  }
  btui_av_wav_cb.p_open = nullptr;
}

}  // namespace
