// The AV source's encoder rate: the line speed chosen from the busy level and the open streams,
// the SBC bitpool and MPEG bit-rate index for a rate (integer arithmetic, as peers see it), and
// the codec conversions between A2DP elements and encoder settings.
#include <gtest/gtest.h>

#include <cstring>

#include "app/profiles/btapp_av.h"
#include "host/btui_cfg.h"

namespace {

class AvRateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btui_cfg_set_defaults();
    std::memset(&btui_av_cb, 0, sizeof(btui_av_cb));
  }
  // Streams by handle bit: which are open, which report EDR and which 3 Mbps.
  static void Open(UINT32 open, UINT32 edr, UINT32 edr3) {
    btui_av_cb.audio_open_mask = open;
    btui_av_cb.audio_2m_mask = edr;
    btui_av_cb.audio_3m_mask = edr3;
    btui_av_count_open();
  }
};

TEST_F(AvRateTest, BitRateFromBusyLevelAndStreams) {
  struct Row {
    const char* what;
    UINT8 level;
    UINT32 open, edr, edr3;
    UINT16 rate;
  };
  // Defaults: 229 line, 166 busy, 128 swamped, count 5.
  const Row rows[] = {
      {"one stream, idle", 0, 0x2, 0, 0, 229},
      {"one stream, level 6", 6, 0x2, 0, 0, 229},
      {"level 7 swamps one stream", 7, 0x2, 0, 0, 128},
      {"level 7 swamps two EDR streams", 7, 0x6, 0x6, 0x6, 128},
      {"two 3 Mbps streams, level 0: count 0", 0, 0x6, 0x6, 0x6, 229},
      {"two 2 Mbps-only streams, level 1: count 3", 1, 0x6, 0x6, 0, 229},
      {"two 2 Mbps-only streams, level 3: count 5 halves", 3, 0x6, 0x6, 0, 114 + 83},
      {"one non-EDR, one 3 Mbps, level 1: count 4", 1, 0x6, 0x4, 0x4, 229},
      {"one non-EDR, one 3 Mbps, level 2: count 5", 2, 0x6, 0x4, 0x4, 197},
      {"one non-EDR, one 2 Mbps-only, level 2: count 6", 2, 0x6, 0x4, 0, 166},
      {"two non-EDR, level 0: count 6", 0, 0x6, 0, 0, 166},
      {"three non-EDR count as several, level 0", 0, 0xE, 0, 0, 166},
  };
  for (const Row& r : rows) {
    Open(r.open, r.edr, r.edr3);
    EXPECT_EQ(btapp_av_get_bit_rate(r.level), r.rate) << r.what;
  }
}

TEST_F(AvRateTest, SbcBitpoolFromRate) {
  struct Row {
    UINT16 rate;
    A2D_SBC_CIE ie;
    UINT8 bitpool;
  };
  constexpr UINT8 k44 = A2D_SBC_IE_SAMP_FREQ_44, k48 = A2D_SBC_IE_SAMP_FREQ_48, k16 = A2D_SBC_IE_SAMP_FREQ_16;
  constexpr UINT8 kJs = A2D_SBC_IE_CH_MD_JOINT, kSt = A2D_SBC_IE_CH_MD_STEREO, kMono = A2D_SBC_IE_CH_MD_MONO,
                  kDual = A2D_SBC_IE_CH_MD_DUAL;
  constexpr UINT8 kB16 = A2D_SBC_IE_BLOCKS_16, kB8 = A2D_SBC_IE_BLOCKS_8, kB4 = A2D_SBC_IE_BLOCKS_4,
                  kS8 = A2D_SBC_IE_SUBBAND_8, kS4 = A2D_SBC_IE_SUBBAND_4, kL = A2D_SBC_IE_ALLOC_MD_L;
  // Frame length and t in the comments.
  const Row rows[] = {
      {229, {k44, kJs, kB16, kS8, kL, 53, 2}, 35},     // 83, 71
      {328, {k44, kJs, kB16, kS8, kL, 53, 2}, 53},     // 119, 107: 856 / 16 rounds down
      {400, {k44, kJs, kB16, kS8, kL, 53, 2}, 53},     // 145, 133: held to the maximum
      {166, {k48, kSt, kB16, kS8, kL, 53, 2}, 22},     // 55, 43
      {128, {k44, kMono, kB16, kS8, kL, 53, 2}, 19},   // 46, 38: one channel
      {229, {k44, kDual, kB16, kS8, kL, 53, 2}, 18},   // 83, 71: blocks times two channels
      {128, {k16, kMono, kB8, kS4, kL, 250, 2}, 26},   // 32, 26
      {229, {k44, kJs, kB4, kS4, kL, 53, 2}, 2},       // 10, 2
      {10, {k44, kJs, kB16, kS8, kL, 53, 5}, 5},       // 3, -9: raised to the minimum
      {229, {0x30, kJs, kB16, kS8, kL, 53, 2}, 0},     // no single frequency: no division
      {229, {k44, kJs, 0, kS8, kL, 53, 2}, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(btapp_av_get_sbc_bitpool(r.rate, &r.ie), r.bitpool)
        << r.rate << " kbit/s mode x" << std::hex << int{r.ie.ch_mode} << " blocks x" << int{r.ie.block_len};
  }
}

TEST_F(AvRateTest, MpegBitRateIndex) {
  struct Row {
    UINT16 rate;
    UINT16 mask;
    UINT8 idx;
  };
  const Row rows[] = {
      {128, 0x7FFF, 9},  {128, 0x003F, 5},  {128, 0x0000, 0}, {32, 0x7FFF, 1},  {79, 0x7FFF, 6},
      {80, 0x7FFF, 6},   {159, 0x7FFF, 10}, {160, 0x7FFF, 10}, {319, 0x7FFF, 14}, {320, 0x7FFF, 14},
      {900, 0xFFFF, 14}, {0, 0x7FFF, 0},    {229, 0x1FA1, 12}, {229, 0x0FA1, 11},
  };
  for (const Row& r : rows) EXPECT_EQ(btapp_av_get_m12_bitrate_idx(r.rate, r.mask), r.idx) << r.rate << "/" << r.mask;
}

TEST_F(AvRateTest, SbcConversionsBothWays) {
  // 44.1 kHz joint stereo 16/8 loudness: encoder values 2, 3, 3, 1, 0; the bitpool is the idle
  // line's, and the way back keeps it as the maximum over a minimum of 2.
  const A2D_SBC_CIE ie = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16, A2D_SBC_IE_SUBBAND_8,
                          A2D_SBC_IE_ALLOC_MD_L,   53,                     2};
  tBTAPP_AV_SBC_CFG cfg{};
  ASSERT_TRUE(btapp_av_convert_sbc_cie_codec_config(&ie, &cfg));
  EXPECT_EQ(cfg.samp_freq, 2);
  EXPECT_EQ(cfg.ch_mode, 3);
  EXPECT_EQ(cfg.blocks, 3);
  EXPECT_EQ(cfg.subbands, 1);
  EXPECT_EQ(cfg.alloc, 0);
  EXPECT_EQ(cfg.bitpool, 35);
  A2D_SBC_CIE back{};
  ASSERT_TRUE(btapp_av_convert_codec_config_sbc_cie(&cfg, &back));
  const UINT8 got[] = {back.samp_freq, back.ch_mode, back.block_len, back.num_subbands, back.alloc_mthd,
                       back.max_bitpool, back.min_bitpool};
  const UINT8 want[] = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16, A2D_SBC_IE_SUBBAND_8,
                        A2D_SBC_IE_ALLOC_MD_L, 35, 2};
  EXPECT_EQ(std::memcmp(got, want, sizeof want), 0);
  // One field at a time out of its values: refused.
  for (int field = 0; field < 5; ++field) {
    A2D_SBC_CIE bad = ie;
    UINT8* p_fields[] = {&bad.samp_freq, &bad.ch_mode, &bad.block_len, &bad.num_subbands, &bad.alloc_mthd};
    *p_fields[field] = 0x03;  // two bits
    EXPECT_FALSE(btapp_av_convert_sbc_cie_codec_config(&bad, &cfg)) << "element field " << field;
    tBTAPP_AV_SBC_CFG bad_cfg = {2, 3, 3, 1, 0, 35};
    UINT8* p_cfg_fields[] = {&bad_cfg.samp_freq, &bad_cfg.ch_mode, &bad_cfg.blocks, &bad_cfg.subbands, &bad_cfg.alloc};
    *p_cfg_fields[field] = 4;
    EXPECT_FALSE(btapp_av_convert_codec_config_sbc_cie(&bad_cfg, &back)) << "encoder field " << field;
  }
  EXPECT_FALSE(btapp_av_convert_sbc_cie_codec_config(nullptr, &cfg));
}

TEST_F(AvRateTest, Mp3ConversionsBothWays) {
  struct Row {
    A2D_M12_CIE ie;
    BOOLEAN ok;
    tBTAPP_AV_MP3_CFG cfg;
  };
  const Row rows[] = {
      {{0x20, TRUE, 0x02, FALSE, 0x02, FALSE, 1u << 9}, TRUE, {0, 0, 9}},  // stereo 44.1 kHz 128 kbit/s
      {{0x20, TRUE, 0x01, FALSE, 0x01, FALSE, 1u << 0}, TRUE, {1, 1, 0}},
      {{0x20, TRUE, 0x04, FALSE, 0x04, FALSE, 1u << 14}, TRUE, {2, 2, 14}},
      {{0x20, TRUE, 0x08, FALSE, 0x02, FALSE, 1u << 5}, TRUE, {3, 0, 5}},
      {{0x40, TRUE, 0x02, FALSE, 0x02, FALSE, 1u << 9}, FALSE, {}},          // layer II
      {{0x20, TRUE, 0x03, FALSE, 0x02, FALSE, 1u << 9}, FALSE, {}},          // two modes
      {{0x20, TRUE, 0x02, FALSE, 0x08, FALSE, 1u << 9}, FALSE, {}},          // 24 kHz
      {{0x20, TRUE, 0x02, FALSE, 0x02, FALSE, 0x0300}, FALSE, {}},           // two rates
      {{0x20, TRUE, 0x02, FALSE, 0x02, FALSE, 0}, FALSE, {}},
  };
  for (const Row& r : rows) {
    tBTAPP_AV_MP3_CFG cfg{};
    ASSERT_EQ(btapp_av_convert_mp3_cie_codec_config(&r.ie, &cfg), r.ok) << std::hex << r.ie.bitrate;
    if (!r.ok) continue;
    EXPECT_EQ(cfg.ch_mode, r.cfg.ch_mode);
    EXPECT_EQ(cfg.samp_freq, r.cfg.samp_freq);
    EXPECT_EQ(cfg.bitrate_idx, r.cfg.bitrate_idx);
    // Back: layer III with CRC, neither MPF nor VBR, the same mode, frequency and rate.
    A2D_M12_CIE back{};
    ASSERT_TRUE(btapp_av_convert_codec_config_mp3_cie(&cfg, &back));
    EXPECT_EQ(back.layer, 0x20);
    EXPECT_TRUE(back.crc);
    EXPECT_FALSE(back.mpf);
    EXPECT_FALSE(back.vbr);
    EXPECT_EQ(back.ch_mode, r.ie.ch_mode);
    EXPECT_EQ(back.samp_freq, r.ie.samp_freq);
    EXPECT_EQ(back.bitrate, r.ie.bitrate);
  }
  A2D_M12_CIE back{};
  for (const tBTAPP_AV_MP3_CFG& bad : {tBTAPP_AV_MP3_CFG{4, 0, 9}, tBTAPP_AV_MP3_CFG{0, 3, 9}, tBTAPP_AV_MP3_CFG{0, 0, 15}})
    EXPECT_FALSE(btapp_av_convert_codec_config_mp3_cie(&bad, &back));
}

}  // namespace
