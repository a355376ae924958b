// Codec information elements: exact bytes, the result codes and the order of the checks.
#include <gtest/gtest.h>

#include <vector>

#include "stack/a2dp/a2d_api.h"

namespace {

// Checks the A2DP codec elements, seven bytes for SBC and MPEG-1,2 and nine for AAC, in both
// directions. Structures are built into bytes, and bytes are parsed either as a configuration,
// where two bits in one field are refused, or as capabilities, where they are allowed. The later
// tests hand elements to the bta_av functions: selection rewrites the peer's element in place, and
// checking compares a configuration with a capability structure. The tables loop with EXPECT, so
// one failing row does not hide the rows after it.
std::vector<UINT8> Bytes(const UINT8* p, size_t n) { return std::vector<UINT8>(p, p + n); }

// The structure takes the maximum bitpool before the minimum, so 53 precedes 2 here, while the
// element carries the minimum first. Swapped, they would make a minimum above the maximum, which
// the builder refuses.
constexpr A2D_SBC_CIE kSbc44Joint = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16,
                                     A2D_SBC_IE_SUBBAND_8,    A2D_SBC_IE_ALLOC_MD_L,  53,
                                     2};

TEST(A2dCodecInfoTest, BuildSbc) {
  UINT8 e[7] = {};
  ASSERT_EQ(A2D_BldSbcInfo(0, &kSbc44Joint, e), A2D_SUCCESS);
  // The 6 counts the bytes after it. 0x21 is frequency 0x20 with channel mode 0x01, 0x15 is block
  // length 0x10, subbands 0x04 and allocation 0x01, and 0x35 is the maximum bitpool 53.
  EXPECT_EQ(Bytes(e, 7), (std::vector<UINT8>{0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35}));

  // Each row spoils one rule of an otherwise valid structure. Fields share bytes, so a stray bit
  // would pass for the neighbour's: frequency 0x21 already contains channel mode 0x01. Bitpools 1
  // and 251 lie just outside the accepted 2 to 250, while 31 over 30 fails only as a pair.
  struct Case {
    const char* name;
    A2D_SBC_CIE cie;
  } bad[] = {
      {"frequency bit in the low nibble", {0x21, 0x01, 0x10, 0x04, 0x01, 53, 2}},
      {"channel mode bit in the high nibble", {0x20, 0x11, 0x10, 0x04, 0x01, 53, 2}},
      {"block length bit in the low nibble", {0x20, 0x01, 0x14, 0x04, 0x01, 53, 2}},
      {"subbands outside bits 3-2", {0x20, 0x01, 0x10, 0x05, 0x01, 53, 2}},
      {"allocation above 3", {0x20, 0x01, 0x10, 0x04, 0x04, 53, 2}},
      {"minimum bitpool 1", {0x20, 0x01, 0x10, 0x04, 0x01, 53, 1}},
      {"maximum bitpool 251", {0x20, 0x01, 0x10, 0x04, 0x01, 251, 2}},
      {"minimum above maximum", {0x20, 0x01, 0x10, 0x04, 0x01, 30, 31}},
  };
  for (const Case& c : bad) EXPECT_EQ(A2D_BldSbcInfo(0, &c.cie, e), A2D_INVALID_PARAMS) << c.name;
  EXPECT_EQ(A2D_BldSbcInfo(0, nullptr, e), A2D_INVALID_PARAMS);
}

TEST(A2dCodecInfoTest, ParseSbc) {
  // Every element is parsed both ways. Header and bitpool errors are the same in both, but a field
  // with two bits, or the frequency with none, fails only as a configuration. In 0x33, 0x3F every
  // field has two bits, so a configuration stops at allocation, while capabilities get as far as
  // the bitpools, where the maximum is judged before the minimum.
  struct Case {
    const char* name;
    std::vector<UINT8> e;
    UINT8 as_config;
    UINT8 as_caps;
  } cases[] = {
      {"valid", {6, 0, 0, 0x21, 0x15, 2, 53}, A2D_SUCCESS, A2D_SUCCESS},
      {"two allocation bits", {6, 0, 0, 0x21, 0x17, 2, 53}, A2D_BAD_ALLOC_MTHD, A2D_SUCCESS},
      {"length 5", {5, 0, 0, 0x21, 0x15, 2, 53}, A2D_WRONG_CODEC, A2D_WRONG_CODEC},
      {"codec type 1", {6, 0, 1, 0x21, 0x15, 2, 53}, A2D_WRONG_CODEC, A2D_WRONG_CODEC},
      {"minimum 1 with maximum 251", {6, 0, 0, 0x21, 0x15, 1, 251}, A2D_BAD_MAX_BITPOOL, A2D_BAD_MAX_BITPOOL},
      {"minimum 1", {6, 0, 0, 0x21, 0x15, 1, 53}, A2D_BAD_MIN_BITPOOL, A2D_BAD_MIN_BITPOOL},
      {"maximum below minimum", {6, 0, 0, 0x21, 0x15, 40, 30}, A2D_BAD_MAX_BITPOOL, A2D_BAD_MAX_BITPOOL},
      // Configuration checks in order: allocation, subbands, block length, channel mode, frequency,
      // each ahead of the bitpools.
      {"everything wrong", {6, 0, 0, 0x33, 0x3F, 1, 251}, A2D_BAD_ALLOC_MTHD, A2D_BAD_MAX_BITPOOL},
      {"subbands first", {6, 0, 0, 0x33, 0x3D, 2, 53}, A2D_BAD_SUBBANDS, A2D_SUCCESS},
      {"then block length", {6, 0, 0, 0x33, 0x35, 2, 53}, A2D_BAD_BLOCK_LEN, A2D_SUCCESS},
      {"then channel mode", {6, 0, 0, 0x33, 0x15, 2, 53}, A2D_BAD_CH_MODE, A2D_SUCCESS},
      {"then frequency", {6, 0, 0, 0x31, 0x15, 1, 53}, A2D_BAD_SAMP_FREQ, A2D_BAD_MIN_BITPOOL},
      {"no frequency", {6, 0, 0, 0x01, 0x15, 2, 53}, A2D_BAD_SAMP_FREQ, A2D_SUCCESS},
  };
  for (const Case& c : cases) {
    A2D_SBC_CIE cie{};
    EXPECT_EQ(A2D_ParsSbcInfo(&cie, c.e.data(), FALSE), c.as_config) << c.name;
    EXPECT_EQ(A2D_ParsSbcInfo(&cie, c.e.data(), TRUE), c.as_caps) << c.name;
  }
  // The table compares result codes only, so the decoded fields are checked here, in a fresh
  // structure that holds nothing left over from the loop.
  A2D_SBC_CIE cie{};
  const UINT8 e[7] = {6, 0, 0, 0x21, 0x15, 2, 53};
  ASSERT_EQ(A2D_ParsSbcInfo(&cie, e, FALSE), A2D_SUCCESS);
  EXPECT_EQ(cie.samp_freq, A2D_SBC_IE_SAMP_FREQ_44);
  EXPECT_EQ(cie.ch_mode, A2D_SBC_IE_CH_MD_JOINT);
  EXPECT_EQ(cie.block_len, A2D_SBC_IE_BLOCKS_16);
  EXPECT_EQ(cie.num_subbands, A2D_SBC_IE_SUBBAND_8);
  EXPECT_EQ(cie.alloc_mthd, A2D_SBC_IE_ALLOC_MD_L);
  EXPECT_EQ(cie.min_bitpool, 2);
  EXPECT_EQ(cie.max_bitpool, 53);
  EXPECT_EQ(A2D_ParsSbcInfo(nullptr, e, FALSE), A2D_INVALID_PARAMS);
  EXPECT_EQ(A2D_ParsSbcInfo(&cie, nullptr, FALSE), A2D_INVALID_PARAMS);
}

TEST(A2dCodecInfoTest, Mpeg12) {
  const A2D_M12_CIE cie = {0x20, TRUE, 0x01, TRUE, 0x02, FALSE, 0x0100};
  UINT8 e[7] = {};
  ASSERT_EQ(A2D_BldM12Info(0, &cie, e), A2D_SUCCESS);
  // 0x31 is layer 0x20, the CRC flag 0x10 and channel mode 0x01; 0x42 is the mpf flag 0x40 and
  // frequency 0x02. The bit rate mask follows high byte first, with the top bit left for VBR,
  // clear here.
  EXPECT_EQ(Bytes(e, 7), (std::vector<UINT8>{6, 0, 1, 0x31, 0x42, 0x01, 0x00}));
  A2D_M12_CIE back{};
  ASSERT_EQ(A2D_ParsM12Info(&back, e, FALSE), A2D_SUCCESS);
  EXPECT_EQ(back.layer, 0x20);
  EXPECT_TRUE(back.crc);
  EXPECT_TRUE(back.mpf);
  EXPECT_EQ(back.bitrate, 0x0100);

  // Each row has a bit that belongs to a neighbour: layer 0x30 and channel mode 0x11 reach the CRC
  // bit 0x10, frequency 0x40 is the mpf bit, and bit rate 0x8000 is the VBR bit.
  const A2D_M12_CIE bad[] = {
      {0x30, FALSE, 1, FALSE, 2, FALSE, 1}, {0x20, FALSE, 0x11, FALSE, 2, FALSE, 1},
      {0x20, FALSE, 1, FALSE, 0x40, FALSE, 1}, {0x20, FALSE, 1, FALSE, 2, FALSE, 0x8000}};
  for (const A2D_M12_CIE& b : bad) EXPECT_EQ(A2D_BldM12Info(0, &b, e), A2D_INVALID_PARAMS);

  // The frequency, channel mode and layer rows mend one field at a time, which shows the order of
  // those checks. The last row claims 8 bytes but holds six after the length, so the length has to
  // be refused, not followed.
  struct Case {
    std::vector<UINT8> e;
    UINT8 as_config;
  } cases[] = {
      {{6, 0, 1, 0x31, 0x42, 0x01, 0x00}, A2D_SUCCESS},
      {{6, 0, 1, 0x31, 0x42, 0x01, 0x01}, A2D_BAD_BIT_RATE},   // two rates without VBR
      {{6, 0, 1, 0x31, 0x42, 0x81, 0x01}, A2D_SUCCESS},        // with VBR
      {{6, 0, 1, 0x63, 0x43, 0x01, 0x00}, A2D_BAD_SAMP_FREQ},  // then frequency
      {{6, 0, 1, 0x63, 0x42, 0x01, 0x00}, A2D_BAD_CH_MODE},    // then channel mode
      {{6, 0, 1, 0x61, 0x42, 0x01, 0x00}, A2D_BAD_LAYER},      // then layer
      {{6, 0, 0, 0x31, 0x42, 0x01, 0x00}, A2D_WRONG_CODEC},
      {{8, 0, 1, 0x31, 0x42, 0x01, 0x00}, A2D_WRONG_CODEC},
  };
  for (const Case& c : cases) EXPECT_EQ(A2D_ParsM12Info(&back, c.e.data(), FALSE), c.as_config);
  // Two bits in each of layer, channel mode, frequency and bit rate, without VBR: refused as a
  // configuration, accepted as capabilities.
  const UINT8 caps[7] = {6, 0, 1, 0x63, 0x43, 0x01, 0x01};
  EXPECT_EQ(A2D_ParsM12Info(&back, caps, TRUE), A2D_SUCCESS);
}

TEST(A2dCodecInfoTest, Aac) {
  const A2D_M24_CIE cie = {0x80, 0x0100, 0x04, TRUE, 0x01F400};
  UINT8 e[9] = {};
  ASSERT_EQ(A2D_BldM24Info(0, &cie, e), A2D_SUCCESS);
  // The frequency mask spans two bytes: 0x0100 gives 0x01, then its low byte shares 0x04 with the
  // channels. Bit rate 0x01F400 takes three bytes, and VBR adds 0x80 to the first, making 0x81.
  EXPECT_EQ(Bytes(e, 9), (std::vector<UINT8>{8, 0, 2, 0x80, 0x01, 0x04, 0x81, 0xF4, 0x00}));
  A2D_M24_CIE back{};
  ASSERT_EQ(A2D_ParsM24Info(&back, e, FALSE), A2D_SUCCESS);
  EXPECT_EQ(back.samp_freq, 0x0100);
  EXPECT_EQ(back.bitrate, 0x01F400u);
  EXPECT_TRUE(back.vbr);

  // Frequency 0x0101 strays into the channel nibble, channels 0x10 into the frequency's, and bit
  // rate 0x800000 into the VBR bit.
  const A2D_M24_CIE bad[] = {{0x81, 0x0100, 4, FALSE, 1}, {0x80, 0x0101, 4, FALSE, 1},
                             {0x80, 0x0100, 0x10, FALSE, 1}, {0x80, 0x0100, 4, FALSE, 0x800000}};
  for (const A2D_M24_CIE& b : bad) EXPECT_EQ(A2D_BldM24Info(0, &b, e), A2D_INVALID_PARAMS);

  // The 0xC0 rows are mended from channels to frequency to object type, so each shows the next
  // check. In 0x01, 0x14 the frequency is 0x0110, one bit in each byte, so the two bytes must be
  // joined before counting.
  struct Case {
    std::vector<UINT8> e;
    UINT8 as_config;
  } cases[] = {
      {{8, 0, 2, 0x80, 0x01, 0x04, 0x00, 0x00, 0x00}, A2D_SUCCESS},  // bit rate 0: not known
      {{8, 0, 2, 0x40, 0x01, 0x04, 0x80, 0x00, 0x00}, A2D_SUCCESS},  // VBR with bit rate 0
      {{8, 0, 2, 0xC0, 0x01, 0x3C, 0x00, 0x10, 0x00}, A2D_BAD_CHANNEL},
      {{8, 0, 2, 0xC0, 0x01, 0x14, 0x00, 0x10, 0x00}, A2D_BAD_SAMP_FREQ},  // two bits across the bytes
      {{8, 0, 2, 0xC0, 0x01, 0x04, 0x00, 0x10, 0x00}, A2D_BAD_OBJ_TYPE},
      {{8, 0, 2, 0x40, 0x00, 0x84, 0x00, 0x10, 0x00}, A2D_SUCCESS},
      {{7, 0, 2, 0x40, 0x00, 0x84, 0x00, 0x10, 0x00}, A2D_WRONG_CODEC},
  };
  for (const Case& c : cases) EXPECT_EQ(A2D_ParsM24Info(&back, c.e.data(), FALSE), c.as_config);
  EXPECT_EQ(A2D_ParsM24Info(&back, cases[0].e.data(), TRUE), A2D_SUCCESS);
}

// Capability records of both sides as an SBC element / record.
std::vector<UINT8> SbcElement(UINT8 freq, UINT8 mode, UINT8 blocks, UINT8 subbands, UINT8 alloc, UINT8 min_bp,
                              UINT8 max_bp) {
  // The casts are needed because | yields int, which a braced list will not narrow to UINT8
  // implicitly.
  return {6, 0, 0, static_cast<UINT8>(freq | mode), static_cast<UINT8>(blocks | subbands | alloc), min_bp, max_bp};
}
// All bits of each field and the widest bitpool range, 2 to 250, so in the rows using it the peer
// or the preference decides.
constexpr A2D_SBC_CIE kOwnCaps = {0xF0, 0x0F, 0xF0, 0x0C, 0x03, 250, 2};

TEST(A2dCodecInfoTest, SelectSbcConfiguration) {
  // Zero bitpools express no preference: the rows using this keep the peer's 2 and 53.
  const A2D_SBC_CIE pref48 = {A2D_SBC_IE_SAMP_FREQ_48, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16,
                              A2D_SBC_IE_SUBBAND_8, A2D_SBC_IE_ALLOC_MD_L, 0, 0};
  // Without a usable preference these rows settle on the lowest common bit: 0x90 against 0xF0
  // gives 0x10. Selection goes on after a mismatch, so with channel mode and allocation both
  // failing, allocation is reported.
  struct Case {
    const char* name;
    std::vector<UINT8> peer;
    A2D_SBC_CIE own;
    A2D_SBC_CIE pref;
    UINT8 result;
    // On failure this equals the peer's input, since an unsuccessful selection must leave the
    // element untouched.
    std::vector<UINT8> chosen;  // the element afterwards
  } cases[] = {
      {"peer lacks the preferred 48 kHz", SbcElement(0x60, 0x0F, 0xF0, 0x0C, 0x03, 2, 53), kOwnCaps, pref48,
       A2D_SUCCESS, SbcElement(0x20, 0x01, 0x10, 0x04, 0x01, 2, 53)},
      {"peer has the preferred 48 kHz", SbcElement(0x30, 0x0F, 0xF0, 0x0C, 0x03, 2, 53), kOwnCaps, pref48,
       A2D_SUCCESS, SbcElement(0x10, 0x01, 0x10, 0x04, 0x01, 2, 53)},
      {"preferred bitpools narrow the peer's",
       SbcElement(0x20, 0x0F, 0xF0, 0x0C, 0x03, 2, 53), kOwnCaps,
       {0, 0, 0, 0, 0, 35, 10}, A2D_SUCCESS, SbcElement(0x20, 0x01, 0x10, 0x04, 0x01, 10, 35)},
      {"first common values in order", SbcElement(0x90, 0x0C, 0x60, 0x08, 0x02, 2, 53), kOwnCaps, {},
       A2D_SUCCESS, SbcElement(0x10, 0x04, 0x20, 0x08, 0x02, 2, 53)},
      {"no block length in common: 4", SbcElement(0x20, 0x01, 0x80, 0x04, 0x01, 2, 53),
       {0x20, 0x01, 0x10, 0x04, 0x01, 250, 2}, {}, A2D_SUCCESS, SbcElement(0x20, 0x01, 0x80, 0x04, 0x01, 2, 53)},
      {"no common channel mode", SbcElement(0x20, 0x08, 0xF0, 0x0C, 0x03, 2, 53),
       {0xF0, 0x01, 0xF0, 0x0C, 0x03, 250, 2}, {}, A2D_NS_CH_MODE, SbcElement(0x20, 0x08, 0xF0, 0x0C, 0x03, 2, 53)},
      {"last error wins", SbcElement(0x20, 0x08, 0xF0, 0x0C, 0x02, 2, 53),
       {0xF0, 0x01, 0xF0, 0x0C, 0x01, 250, 2}, {}, A2D_NS_ALLOC_MTHD, SbcElement(0x20, 0x08, 0xF0, 0x0C, 0x02, 2, 53)},
      {"no common frequency", SbcElement(0x80, 0x01, 0xF0, 0x0C, 0x03, 2, 53),
       {0x70, 0x0F, 0xF0, 0x0C, 0x03, 250, 2}, {}, A2D_NS_SAMP_FREQ, SbcElement(0x80, 0x01, 0xF0, 0x0C, 0x03, 2, 53)},
      {"preferred minimum above the maximum", SbcElement(0x20, 0x01, 0x10, 0x04, 0x01, 2, 30), kOwnCaps,
       {0, 0, 0, 0, 0, 0, 40}, A2D_INVALID_PARAMS, SbcElement(0x20, 0x01, 0x10, 0x04, 0x01, 2, 30)},
  };
  // Not const, because the call writes its choice into c.peer; the comparison with c.chosen must
  // come after it.
  for (Case& c : cases) {
    EXPECT_EQ(bta_av_sbc_select_cfg(c.peer.data(), &c.own, &c.pref), c.result) << c.name;
    EXPECT_EQ(c.peer, c.chosen) << c.name;
  }
}

TEST(A2dCodecInfoTest, CheckSbcConfigurationReportsTheFirstFailingField) {
  // One value per field and bitpools 10 to 53, so a configuration with 5 and 60 breaks both
  // limits, and the maximum is reported first.
  const A2D_SBC_CIE caps = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16,
                            A2D_SBC_IE_SUBBAND_8,    A2D_SBC_IE_ALLOC_MD_L,  53,
                            10};
  // Each row breaks one more field than the next: the report walks the order backwards.
  struct Case {
    std::vector<UINT8> cfg;
    UINT8 result;
  } cases[] = {
      {SbcElement(0x10, 0x02, 0x20, 0x08, 0x02, 5, 60), A2D_NS_SAMP_FREQ},
      {SbcElement(0x20, 0x02, 0x20, 0x08, 0x02, 5, 60), A2D_NS_CH_MODE},
      {SbcElement(0x20, 0x01, 0x20, 0x08, 0x02, 5, 60), A2D_BAD_BLOCK_LEN},
      {SbcElement(0x20, 0x01, 0x10, 0x08, 0x02, 5, 60), A2D_NS_SUBBANDS},
      {SbcElement(0x20, 0x01, 0x10, 0x04, 0x02, 5, 60), A2D_NS_ALLOC_MTHD},
      {SbcElement(0x20, 0x01, 0x10, 0x04, 0x01, 5, 60), A2D_NS_MAX_BITPOOL},
      {SbcElement(0x20, 0x01, 0x10, 0x04, 0x01, 5, 53), A2D_NS_MIN_BITPOOL},
      {SbcElement(0x20, 0x01, 0x10, 0x04, 0x01, 10, 53), A2D_SUCCESS},
      {SbcElement(0x30, 0x01, 0x10, 0x04, 0x01, 10, 53), A2D_BAD_SAMP_FREQ},  // not a configuration
  };
  for (const Case& c : cases) EXPECT_EQ(bta_av_sbc_check_cfg(c.cfg.data(), &caps), c.result);
}

TEST(A2dCodecInfoTest, CheckMpegConfiguration) {
  // Channel modes, frequencies and bit rates are masks here, while the FALSE flags forbid CRC, mpf
  // and VBR. Each failing row breaks one field only, so the order of checks is not covered: bit
  // rate 0x0100, for instance, lies outside 0x00F0.
  const A2D_M12_CIE caps = {0x20, FALSE, 0x0F, FALSE, 0x03, FALSE, 0x00F0};
  struct Case {
    std::vector<UINT8> cfg;
    UINT8 result;
  } cases[] = {
      {{6, 0, 1, 0x41, 0x01, 0x00, 0x10}, A2D_NS_LAYER},
      {{6, 0, 1, 0x31, 0x01, 0x00, 0x10}, A2D_NS_CRC},
      {{6, 0, 1, 0x21, 0x41, 0x00, 0x10}, A2D_NS_MPF},
      {{6, 0, 1, 0x21, 0x04, 0x00, 0x10}, A2D_NS_SAMP_FREQ},
      {{6, 0, 1, 0x21, 0x01, 0x80, 0x10}, A2D_NS_VBR},
      {{6, 0, 1, 0x21, 0x01, 0x01, 0x00}, A2D_NS_BIT_RATE},
      {{6, 0, 1, 0x21, 0x01, 0x00, 0x10}, A2D_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(bta_av_m12_check_cfg(c.cfg.data(), &caps), c.result);
}

}  // namespace
