/*
 * Chooses the encoder rate for the open A2DP streams and translates between A2DP codec elements
 * and encoder settings. btui_av_count_open derives counts from the open and EDR masks in
 * btui_av_cb; btapp_av_get_bit_rate weighs them with the busy level and yields kbit/s.
 * btapp_av_update_bit_rate turns that rate into the value the file's codec takes and passes it to
 * the audio routing, but only when the rate differs from last_bit_rate. The counts must be
 * recomputed after a mask changes and before a rate is asked for, since the rate reads both masks
 * and counts.
 */
#include "app/profiles/btapp_av.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>

#include "app/profiles/btapp_media_seam.h"
#include "bta/rt/bta_rt_api.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"

tBTUI_AV_CB btui_av_cb;

namespace {

constexpr int kSeveral = 2;
// Count weights of open streams without EDR: one such stream, several.
constexpr int kOneNonEdrWeight = 3;
constexpr int kSeveralNonEdrWeight = 6;
// The MPEG-1,2 bit-rate index steps: below 80 kbit/s by 8 from 32, below 160 by 16 from 80,
// below 320 by 32 from 160.
constexpr int kM12Low = 80;
constexpr int kM12Mid = 160;
constexpr int kM12High = 320;

// Matches a single capability bit only. An element with no bit or with several bits set gives 0,
// which the bitpool calculation takes as a field without a definite value.
int SbcFreq(UINT8 bits) {
  switch (bits) {
    case A2D_SBC_IE_SAMP_FREQ_16: return 16000;
    case A2D_SBC_IE_SAMP_FREQ_32: return 32000;
    case A2D_SBC_IE_SAMP_FREQ_44: return 44100;
    case A2D_SBC_IE_SAMP_FREQ_48: return 48000;
    default: return 0;
  }
}

int SbcBlocks(UINT8 bits) {
  switch (bits) {
    case A2D_SBC_IE_BLOCKS_4: return 4;
    case A2D_SBC_IE_BLOCKS_8: return 8;
    case A2D_SBC_IE_BLOCKS_12: return 12;
    case A2D_SBC_IE_BLOCKS_16: return 16;
    default: return 0;
  }
}

int SbcSubbands(UINT8 bits) {
  switch (bits) {
    case A2D_SBC_IE_SUBBAND_4: return 4;
    case A2D_SBC_IE_SUBBAND_8: return 8;
    default: return 0;
  }
}

// Index of `value` in `table`, or -1.
template <size_t N>
int IndexOf(const UINT8 (&table)[N], UINT8 value) {
  // The position found here is itself the encoder setting, so the order of the tables below is
  // part of the conversion: swapping two entries changes the settings in both directions.
  for (size_t i = 0; i < N; ++i)
    if (table[i] == value) return static_cast<int>(i);
  return -1;
}

// Encoder value order of each SBC field.
constexpr UINT8 kSbcFreqs[] = {A2D_SBC_IE_SAMP_FREQ_16, A2D_SBC_IE_SAMP_FREQ_32, A2D_SBC_IE_SAMP_FREQ_44,
                               A2D_SBC_IE_SAMP_FREQ_48};
constexpr UINT8 kSbcModes[] = {A2D_SBC_IE_CH_MD_MONO, A2D_SBC_IE_CH_MD_DUAL, A2D_SBC_IE_CH_MD_STEREO,
                               A2D_SBC_IE_CH_MD_JOINT};
constexpr UINT8 kSbcBlocks[] = {A2D_SBC_IE_BLOCKS_4, A2D_SBC_IE_BLOCKS_8, A2D_SBC_IE_BLOCKS_12,
                                A2D_SBC_IE_BLOCKS_16};
constexpr UINT8 kSbcSubbands[] = {A2D_SBC_IE_SUBBAND_4, A2D_SBC_IE_SUBBAND_8};
constexpr UINT8 kSbcAllocs[] = {A2D_SBC_IE_ALLOC_MD_L, A2D_SBC_IE_ALLOC_MD_S};
// MPEG-1,2 audio: stereo, joint, dual, mono; 44.1, 48, 32 kHz.
constexpr UINT8 kMp3Modes[] = {0x02, 0x01, 0x04, 0x08};
// Not in ascending order: the positions stand for 44.1, 48 and 32 kHz, as the settings structure
// numbers them.
constexpr UINT8 kMp3Freqs[] = {0x02, 0x01, 0x04};
constexpr UINT8 kMp3Layer3 = 0x20;

}  // namespace

// Call after changing any of the three audio masks. With open 0x06, 2m 0x06 and 3m 0x04, two
// streams are open and only bit 1 is EDR without 3 Mbps, so the counts become 2 and 1. Bits of
// streams that are not open are masked out.
void btui_av_count_open() {
  btui_av_cb.audio_open_cnt = static_cast<UINT8>(std::popcount(btui_av_cb.audio_open_mask));
  const UINT32 edr_2m_only = btui_av_cb.audio_open_mask & btui_av_cb.audio_2m_mask & ~btui_av_cb.audio_3m_mask;
  btui_av_cb.audio_2m_only_cnt = static_cast<UINT8>(std::popcount(edr_2m_only));
}

UINT8 btapp_av_busy_level() {
  // The seam's slot is optional; without it the radio counts as idle, level 0.
  return btapp_media_seam.btui_codec_get_busy_level != nullptr ? btapp_media_seam.btui_codec_get_busy_level() : 0;
}

// A level above 6 selects the swamped rate even for one stream. Otherwise a single stream keeps
// the line speed, and several streams are judged by a load count: below the configured limit the
// line speed stays, at the limit the rate is halfway to the busy rate, above it the busy rate
// applies. Two open streams without EDR at level 1 give 1 + 0 + 6 = 7.
UINT16 btapp_av_get_bit_rate(UINT8 busy_level) {
  UINT16 bit_rate = btui_cfg.av_line_speed_kbps;
  if (busy_level > BTAPP_AV_BUSY_SWAMPED_ABOVE) {
    bit_rate = btui_cfg.av_line_speed_swampd;
  } else if (btui_av_cb.audio_open_cnt > 1) {
    // The cap folds two or more non-EDR streams into one case. Without it three of them would
    // match neither test below and add no weight.
    const int non_edr = std::min(std::popcount(btui_av_cb.audio_open_mask & ~btui_av_cb.audio_2m_mask), kSeveral);
    int count = busy_level + btui_av_cb.audio_2m_only_cnt;
    if (non_edr == 1) count += kOneNonEdrWeight;
    else if (non_edr == kSeveral) count += kSeveralNonEdrWeight;
    APPL_TRACE_DEBUG("count:%d/%d", count, btui_cfg.av_line_speed_count);
    if (count == btui_cfg.av_line_speed_count) {
      bit_rate = static_cast<UINT16>(btui_cfg.av_line_speed_kbps / 2 + btui_cfg.av_line_speed_busy / 2);
    } else if (count > btui_cfg.av_line_speed_count) {
      bit_rate = btui_cfg.av_line_speed_busy;
    }
  }
  APPL_TRACE_DEBUG("btapp_av_get_bit_rate: busy_level:%d bit_rate=%d ao=%d, a2e=%d, a3e=%d", busy_level, bit_rate,
                   btui_av_cb.audio_open_mask, btui_av_cb.audio_2m_mask, btui_av_cb.audio_3m_mask);
  return bit_rate;
}

// Solves the SBC frame length formula for the bitpool. For 328 kbit/s at 44.1 kHz, 16 blocks, 8
// subbands and joint stereo, the frame length is 119 bytes; 4 header bytes and 8 of scale factors
// leave 107, and (856 - 8 - 8 + 16) / 16 gives 53 before the range is applied.
UINT8 btapp_av_get_sbc_bitpool(UINT16 bit_rate, const A2D_SBC_CIE* p_ie) {
  const std::int64_t fs = SbcFreq(p_ie->samp_freq);
  const std::int64_t blocks = SbcBlocks(p_ie->block_len);
  const std::int64_t subbands = SbcSubbands(p_ie->num_subbands);
  // The frequency and the block count are divisors below, so an unusable field has to end the
  // calculation here.
  if (fs == 0 || blocks == 0 || subbands == 0) {
    APPL_TRACE_ERROR("btapp_av_get_sbc_bitpool: bad fields %x/%x/%x", p_ie->samp_freq, p_ie->block_len,
                     p_ie->num_subbands);
    return 0;
  }
  const std::int64_t channels = p_ie->ch_mode == A2D_SBC_IE_CH_MD_MONO ? 1 : 2;
  const std::int64_t frame_len = (std::int64_t{bit_rate} * 1000 * subbands * blocks) / (fs * 8);
  const std::int64_t t = frame_len - 4 - (4 * subbands * channels) / 8;
  std::int64_t bitpool;
  // Mono and dual channel spend the bitpool on each channel, so the divisor includes the channel
  // count; stereo and joint share one pool, and joint also pays one bit per subband. Adding blocks
  // - 8 picks the smallest bitpool whose frame, rounded up to whole bytes, reaches the target
  // length.
  if (p_ie->ch_mode == A2D_SBC_IE_CH_MD_MONO || p_ie->ch_mode == A2D_SBC_IE_CH_MD_DUAL) {
    bitpool = (8 * t - 8 + blocks * channels) / (blocks * channels);
  } else if (p_ie->ch_mode == A2D_SBC_IE_CH_MD_STEREO) {
    bitpool = (8 * t - 8 + blocks) / blocks;
  } else {
    bitpool = (8 * t - subbands - 8 + blocks) / blocks;
  }
  // The upper limit goes first, so the minimum wins if the two conflict. A very low rate can make
  // the result negative; the lower limit brings it back into the UINT8 range.
  bitpool = std::min<std::int64_t>(bitpool, p_ie->max_bitpool);
  bitpool = std::max<std::int64_t>(bitpool, p_ie->min_bitpool);
  APPL_TRACE_DEBUG("btapp_av_get_sbc_bitpool: bit_rate=%d, bitpool=%d", bit_rate, static_cast<int>(bitpool));
  return static_cast<UINT8>(bitpool);
}

UINT8 btapp_av_get_m12_bitrate_idx(UINT16 bit_rate, UINT16 bitrate_mask) {
  const int rate = bit_rate;
  int idx;
  // Each segment rounds down to a step of the rate table: 64 gives (64 - 32) / 8 + 1 = 5, 128
  // gives (128 - 80) / 16 + 6 = 9, and 200 gives (200 - 160) / 32 + 10 = 11.
  if (rate < kM12Low) idx = (rate - 32) / 8 + 1;
  else if (rate < kM12Mid) idx = (rate - kM12Low) / 16 + 6;
  else if (rate < kM12High) idx = (rate - kM12Mid) / 32 + 10;
  else idx = BTAPP_AV_MP3_MAX_BITRATE_IDX;
  // Rates of 16 kbit/s and below come out negative in the first segment.
  idx = std::max(idx, 0);
  int highest = 0;
  // Only the top set bit of the mask matters, as a ceiling: with bit 9 highest, a computed 11
  // becomes 9 and a computed 5 stays. Bit 0 is not looked at, and 0 is also the result for an
  // empty mask.
  for (int n = BTAPP_AV_MP3_MAX_BITRATE_IDX; n > 0; --n) {
    if ((bitrate_mask & (1u << n)) != 0) {
      highest = n;
      break;
    }
  }
  return static_cast<UINT8>(std::min(idx, highest));
}

void btapp_av_update_bit_rate() {
  if (btui_av_cb.audio_open_mask == 0) return;
  const UINT16 bit_rate = btapp_av_get_bit_rate(btapp_av_busy_level());
  // Spares the audio routing a request when nothing changed. Code that needs the rate sent again
  // sets last_bit_rate to 0 first.
  if (bit_rate == btui_av_cb.last_bit_rate) return;
  btui_av_cb.last_bit_rate = bit_rate;
  const UINT8* p_info = btui_av_cb.file_codec_info;
  UINT16 codec_kind;
  UINT32 value;
  // Byte 2 of the codec information is the codec type, after the length and the media type.
  switch (p_info[2]) {
    case A2D_MEDIA_CT_SBC: {
      A2D_SBC_CIE ie{};
      if (A2D_ParsSbcInfo(&ie, p_info, FALSE) != A2D_SUCCESS) {
        APPL_TRACE_ERROR("Parsing SBC codec_info failed");
        return;
      }
      value = btapp_av_get_sbc_bitpool(bit_rate, &ie);
      codec_kind = BTAPP_AV_RT_CODEC_SBC;
      break;
    }
    case A2D_MEDIA_CT_M12: {
      A2D_M12_CIE ie{};
      if (A2D_ParsM12Info(&ie, p_info, FALSE) != A2D_SUCCESS) {
        APPL_TRACE_ERROR("Parsing M12 codec_info failed");
        return;
      }
      value = btapp_av_get_m12_bitrate_idx(bit_rate, ie.bitrate);
      codec_kind = BTAPP_AV_RT_CODEC_MP3;
      break;
    }
    case A2D_MEDIA_CT_M24: {
      A2D_M24_CIE ie{};
      if (A2D_ParsM24Info(&ie, p_info, FALSE) != A2D_SUCCESS) {
        APPL_TRACE_ERROR("Parsing M24 codec_info failed");
        return;
      }
      // An element rate of 0 means the file's rate is not known: the line's rate is given instead.
      value = ie.bitrate == 0 ? UINT32{bit_rate} * 1000 : std::min<UINT32>(ie.bitrate, UINT32{bit_rate} * 1000);
      codec_kind = BTAPP_AV_RT_CODEC_AAC;
      break;
    }
    default:
      return;
  }
  // The unit of the value follows the codec kind: a bitpool for SBC, a table index for MP3 and
  // bits per second for AAC.
  BTA_RtSetCodecBitRate(btui_av_cb.rt_handle, codec_kind, value);
}

// Needs a configured element, with exactly one value chosen in each field. On a bad field the
// first one is logged, FALSE is returned and the output stays untouched.
BOOLEAN btapp_av_convert_sbc_cie_codec_config(const A2D_SBC_CIE* p_ie, tBTAPP_AV_SBC_CFG* p_cfg) {
  if (p_ie == nullptr || p_cfg == nullptr) {
    APPL_TRACE_ERROR("p_codec_info uninitialized.");
    return FALSE;
  }
  const int freq = IndexOf(kSbcFreqs, p_ie->samp_freq);
  const int mode = IndexOf(kSbcModes, p_ie->ch_mode);
  const int blocks = IndexOf(kSbcBlocks, p_ie->block_len);
  const int subbands = IndexOf(kSbcSubbands, p_ie->num_subbands);
  const int alloc = IndexOf(kSbcAllocs, p_ie->alloc_mthd);
  if (freq < 0) APPL_TRACE_ERROR("Invalid SBC sampling frequency(0x%x)", p_ie->samp_freq);
  else if (mode < 0) APPL_TRACE_ERROR("Invalid SBC channel mode(0x%x)", p_ie->ch_mode);
  else if (blocks < 0) APPL_TRACE_ERROR("Invalid SBC block length(0x%x)", p_ie->block_len);
  else if (subbands < 0) APPL_TRACE_ERROR("Invalid SBC sub bands(0x%x)", p_ie->num_subbands);
  else if (alloc < 0) APPL_TRACE_ERROR("Invalid SBC alloc method(0x%x)", p_ie->alloc_mthd);
  if (freq < 0 || mode < 0 || blocks < 0 || subbands < 0 || alloc < 0) return FALSE;
  p_cfg->samp_freq = static_cast<UINT8>(freq);
  p_cfg->ch_mode = static_cast<UINT8>(mode);
  p_cfg->blocks = static_cast<UINT8>(blocks);
  p_cfg->subbands = static_cast<UINT8>(subbands);
  p_cfg->alloc = static_cast<UINT8>(alloc);
  // The bitpool is taken from the present radio load as well as the element, so the same element
  // can give different settings at different times.
  p_cfg->bitpool = btapp_av_get_sbc_bitpool(btapp_av_get_bit_rate(btapp_av_busy_level()), p_ie);
  return TRUE;
}

BOOLEAN btapp_av_convert_codec_config_sbc_cie(const tBTAPP_AV_SBC_CFG* p_cfg, A2D_SBC_CIE* p_ie) {
  if (p_ie == nullptr || p_cfg == nullptr) {
    APPL_TRACE_ERROR("btapp_av_convert_codec_config_sbc_cie: bad parameters");
    return FALSE;
  }
  // The settings are table positions, so each is checked against its table before any lookup, and
  // the element is written only if they all pass.
  if (p_cfg->samp_freq >= std::size(kSbcFreqs)) APPL_TRACE_ERROR("Invalid SBC sampling frequency(0x%x)", p_cfg->samp_freq);
  else if (p_cfg->ch_mode >= std::size(kSbcModes)) APPL_TRACE_ERROR("Invalid SBC channel mode(0x%x)", p_cfg->ch_mode);
  else if (p_cfg->blocks >= std::size(kSbcBlocks)) APPL_TRACE_ERROR("Invalid SBC block length(0x%x)", p_cfg->blocks);
  else if (p_cfg->subbands >= std::size(kSbcSubbands)) APPL_TRACE_ERROR("Invalid SBC sub bands(0x%x)", p_cfg->subbands);
  else if (p_cfg->alloc >= std::size(kSbcAllocs)) APPL_TRACE_ERROR("Invalid SBC alloc method(0x%x)", p_cfg->alloc);
  else {
    p_ie->samp_freq = kSbcFreqs[p_cfg->samp_freq];
    p_ie->ch_mode = kSbcModes[p_cfg->ch_mode];
    p_ie->block_len = kSbcBlocks[p_cfg->blocks];
    p_ie->num_subbands = kSbcSubbands[p_cfg->subbands];
    p_ie->alloc_mthd = kSbcAllocs[p_cfg->alloc];
    // The encoder's bitpool becomes the element's upper limit while the lower one is the codec's
    // fixed minimum. Converting there and back therefore does not preserve the original range.
    p_ie->max_bitpool = p_cfg->bitpool;
    p_ie->min_bitpool = A2D_SBC_IE_MIN_BITPOOL;
    return TRUE;
  }
  return FALSE;
}

BOOLEAN btapp_av_convert_mp3_cie_codec_config(const A2D_M12_CIE* p_ie, tBTAPP_AV_MP3_CFG* p_cfg) {
  if (p_ie == nullptr || p_cfg == nullptr) {
    APPL_TRACE_ERROR("p_codec_info uninitialized.");
    return FALSE;
  }
  if (p_ie->layer != kMp3Layer3) {
    APPL_TRACE_ERROR("Invalid MP3 Layer (0x%02X)", p_ie->layer);
    return FALSE;
  }
  const int mode = IndexOf(kMp3Modes, p_ie->ch_mode);
  if (mode < 0) {
    APPL_TRACE_ERROR("Invalid MP3 Channel Mode(0x%02X)", p_ie->ch_mode);
    return FALSE;
  }
  const int freq = IndexOf(kMp3Freqs, p_ie->samp_freq);
  if (freq < 0) {
    APPL_TRACE_ERROR("Invalid MP3 sampling freq (0x%02X)", p_ie->samp_freq);
    return FALSE;
  }
  const UINT16 rates = p_ie->bitrate & A2D_M12_IE_BITRATE_MSK;
  // A selected configuration names one bit rate. An empty field would have no index, and with
  // several bits the lowest would be picked arbitrarily; a field with only bit 9 set gives index
  // 9.
  if (std::popcount(rates) != 1) {
    APPL_TRACE_ERROR("Invalid MP3 Bitrate Index (0x%02X)", p_ie->bitrate);
    return FALSE;
  }
  p_cfg->ch_mode = static_cast<UINT8>(mode);
  p_cfg->samp_freq = static_cast<UINT8>(freq);
  p_cfg->bitrate_idx = static_cast<UINT8>(std::countr_zero(rates));
  return TRUE;
}

// The settings hold no CRC, payload format or VBR choice, so these get fixed values: CRC on, the
// other two off. Index 14 becomes bit 0x4000 in the rate field.
BOOLEAN btapp_av_convert_codec_config_mp3_cie(const tBTAPP_AV_MP3_CFG* p_cfg, A2D_M12_CIE* p_ie) {
  if (p_ie == nullptr || p_cfg == nullptr) {
    APPL_TRACE_ERROR("btapp_av_convert_codec_config_mp3_cie: bad parameters");
    return FALSE;
  }
  if (p_cfg->ch_mode >= std::size(kMp3Modes)) {
    APPL_TRACE_ERROR("Invalid MP3 Channel Mode(0x%02X)", p_cfg->ch_mode);
    return FALSE;
  }
  if (p_cfg->samp_freq >= std::size(kMp3Freqs)) {
    APPL_TRACE_ERROR("Invalid MP3 sampling freq (0x%02X)", p_cfg->samp_freq);
    return FALSE;
  }
  if (p_cfg->bitrate_idx > BTAPP_AV_MP3_MAX_BITRATE_IDX) {
    APPL_TRACE_ERROR("Invalid MP3 Bitrate Index (0x%02X)", p_cfg->bitrate_idx);
    return FALSE;
  }
  p_ie->layer = kMp3Layer3;
  p_ie->crc = TRUE;
  p_ie->ch_mode = kMp3Modes[p_cfg->ch_mode];
  p_ie->mpf = FALSE;
  p_ie->samp_freq = kMp3Freqs[p_cfg->samp_freq];
  p_ie->vbr = FALSE;
  p_ie->bitrate = static_cast<UINT16>(1u << p_cfg->bitrate_idx);
  return TRUE;
}
