/*
 * Decodes the headers of SBC, MP3 and ADTS AAC frames, works out frame lengths and frame rates,
 * and finds where audio starts behind an ID3 tag. The SBC parser writes one-bit masks into an
 * A2D_SBC_CIE, from which the length and rate functions then calculate; the MP3 and AAC parsers
 * wrap the shared mpa and adts decoders and narrow what they accept. A result of 0 means "no
 * usable frame" for the lengths and "not known" for the rates, so callers must test it before
 * stepping or dividing. No state is kept between calls.
 */
#include "app/profiles/btapp_plb_frame.h"

#include "bta/sys/bta_sys.h"
#include "codec/mpa/adts_frame.h"
#include "codec/mpa/mpa_frame.h"

namespace {

constexpr UINT8 kSbcSync = 0x9C;
constexpr UINT32 kId3HeaderLen = 10;
constexpr UINT8 kId3FooterFlag = 0x10;

constexpr UINT32 kMp3FreqV1[3] = {44100, 48000, 32000};
constexpr UINT32 kMp3FreqV2[3] = {22050, 24000, 16000};
constexpr UINT32 kMp3FreqV25[3] = {11025, 12000, 8000};

// Index of the single valid bit among `bits` (highest first), or -1.
int bit_index(UINT8 value, const UINT8 (&bits)[4], int count) {
  for (int i = 0; i < count; ++i) {
    if (value == bits[i]) return i;
  }
  return -1;
}

}  // namespace

BOOLEAN btapp_plb_sbc_prs_frame_hdr(const UINT8* p_hdr, A2D_SBC_CIE* p_cie) {
  if (p_hdr[0] != kSbcSync) {
    APPL_TRACE_ERROR("btapp_plb_sbc_prs_frame_hdr : no SYNCWORD");
    return FALSE;
  }
  const UINT8 b = p_hdr[1];
  // Each two-bit field becomes a single bit by shifting. For 0xBD the fields are 2, 3 and 3,
  // giving 0x20 (44.1 kHz), 0x10 (16 blocks) and 0x01 (joint stereo); the low bits select loudness
  // allocation and 8 subbands.
  p_cie->samp_freq = static_cast<UINT8>(0x80 >> ((b >> 6) & 3));
  p_cie->block_len = static_cast<UINT8>(0x80 >> ((b >> 4) & 3));
  p_cie->ch_mode = static_cast<UINT8>(0x08 >> ((b >> 2) & 3));
  p_cie->alloc_mthd = (b & 0x02) ? A2D_SBC_IE_ALLOC_MD_S : A2D_SBC_IE_ALLOC_MD_L;
  p_cie->num_subbands = (b & 0x01) ? A2D_SBC_IE_SUBBAND_8 : A2D_SBC_IE_SUBBAND_4;
  // This is the bitpool of this very frame, and btapp_plb_sbc_frame_len depends on it: the length
  // is right only for the frame that was parsed.
  p_cie->max_bitpool = p_hdr[2];
  p_cie->min_bitpool = A2D_SBC_IE_MIN_BITPOOL;
  return TRUE;
}

UINT16 btapp_plb_sbc_frame_len(const A2D_SBC_CIE* p_cie) {
  static constexpr UINT8 kBlocks[4] = {A2D_SBC_IE_BLOCKS_4, A2D_SBC_IE_BLOCKS_8, A2D_SBC_IE_BLOCKS_12,
                                       A2D_SBC_IE_BLOCKS_16};
  static constexpr UINT8 kModes[4] = {A2D_SBC_IE_CH_MD_MONO, A2D_SBC_IE_CH_MD_DUAL, A2D_SBC_IE_CH_MD_STEREO,
                                      A2D_SBC_IE_CH_MD_JOINT};
  const int bi = bit_index(p_cie->block_len, kBlocks, 4);
  const int mi = bit_index(p_cie->ch_mode, kModes, 4);
  if (bi < 0 || mi < 0) return 0;
  const UINT32 blocks = 4u * static_cast<UINT32>(bi + 1);
  const UINT32 subbands = p_cie->num_subbands == A2D_SBC_IE_SUBBAND_8 ? 8 : 4;
  const UINT32 bitpool = p_cie->max_bitpool;
  if (mi <= 1) {
    const UINT32 channels = mi == 0 ? 1 : 2;
    // Mono and dual channel spend the bitpool once per channel. Mono with 16 blocks, 8 subbands
    // and bitpool 53 gives 4 + 4 + 106 = 114 bytes; adding 7 rounds the audio bits up to whole
    // bytes.
    return static_cast<UINT16>(4 + (4 * subbands * channels) / 8 + (blocks * channels * bitpool + 7) / 8);
  }
  const UINT32 join = mi == 3 ? 1 : 0;
  // Stereo modes share one bitpool, and joint stereo adds one bit per subband. With 16 blocks, 8
  // subbands and bitpool 53 that is 4 + 8 + 863 / 8 = 119 bytes.
  return static_cast<UINT16>(4 + subbands + (join * subbands + blocks * bitpool + 7) / 8);
}

UINT16 btapp_plb_sbc_frames_per_sec(const A2D_SBC_CIE* p_cie) {
  static constexpr UINT8 kFreqBits[4] = {A2D_SBC_IE_SAMP_FREQ_16, A2D_SBC_IE_SAMP_FREQ_32, A2D_SBC_IE_SAMP_FREQ_44,
                                         A2D_SBC_IE_SAMP_FREQ_48};
  static constexpr UINT32 kFreqs[4] = {16000, 32000, 44100, 48000};
  static constexpr UINT8 kBlocks[4] = {A2D_SBC_IE_BLOCKS_4, A2D_SBC_IE_BLOCKS_8, A2D_SBC_IE_BLOCKS_12,
                                       A2D_SBC_IE_BLOCKS_16};
  const int fi = bit_index(p_cie->samp_freq, kFreqBits, 4);
  const int bi = bit_index(p_cie->block_len, kBlocks, 4);
  UINT32 subbands = 0;
  if (p_cie->num_subbands == A2D_SBC_IE_SUBBAND_8) subbands = 8;
  if (p_cie->num_subbands == A2D_SBC_IE_SUBBAND_4) subbands = 4;
  if (fi < 0 || bi < 0 || subbands == 0) {
    APPL_TRACE_ERROR("btapp_plb_sbc_frames_per_sec : decode error");
    return 0;
  }
  // Rounded down: 44100 / 16 blocks / 8 subbands gives 344.
  return static_cast<UINT16>(kFreqs[fi] / (4u * static_cast<UINT32>(bi + 1)) / subbands);
}

UINT16 btapp_plb_mp3_prs_frame_hdr(const UINT8* p_hdr, tBTAPP_PLB_MP3_HDR* p_out) {
  tMPA_HDR h;
  UINT16 size = mpa_parse_header(p_hdr, &h);
  // Other MPEG layers are turned into length 0, so the fields in p_out count only when the result
  // is not 0.
  if (h.layer != 3) size = 0;
  p_out->version = h.version;
  p_out->bitrate_idx = h.bitrate_idx;
  p_out->samp_idx = h.samp_idx;
  p_out->padding = h.padding;
  p_out->ch_mode = h.ch_mode;
  APPL_TRACE_DEBUG("btapp_plb_mp3_prs_frame_hdr, frame = 0x%02X%02X%02X%02X, frame_size = %d", p_hdr[0], p_hdr[1],
                   p_hdr[2], p_hdr[3], size);
  return size;
}

UINT16 btapp_plb_mp3_frames_per_sec(UINT16 fmt_code, UINT8 samp_idx) {
  const UINT32* freqs = nullptr;
  // An MPEG-1 Layer III frame holds 1152 samples, the lower-rate versions 576. So 44100 / 1152 and
  // 22050 / 576 both round down to 38.
  UINT32 samples = 576;
  if (fmt_code == BTAPP_PLB_FMT_MP3_V1) {
    freqs = kMp3FreqV1;
    samples = 1152;
  } else if (fmt_code == BTAPP_PLB_FMT_MP3_V2) {
    freqs = kMp3FreqV2;
  } else if (fmt_code == BTAPP_PLB_FMT_MP3_V25) {
    freqs = kMp3FreqV25;
  }
  if (freqs == nullptr || samp_idx > 2) {
    APPL_TRACE_ERROR("btapp_plb_mp3_frames_per_sec : decode error");
    return 0;
  }
  return static_cast<UINT16>(freqs[samp_idx] / samples);
}

UINT16 btapp_plb_aac_prs_frame_hdr(const UINT8* p_hdr, tBTAPP_PLB_AAC_HDR* p_out) {
  constexpr UINT16 kAdtsHeaderLen = 7;
  tADTS_HDR h;
  if (!adts_parse_header(p_hdr, &h)) return 0;
  const UINT8 samp = h.samp_idx;
  const UINT8 chnl = h.ch_cfg;
  const UINT16 len = h.frame_len;
  APPL_TRACE_DEBUG("btapp_plb_aac_prs_frame_hdr : samp = %d, chnl = %d, len = %d", samp, chnl, len);
  if (samp < 3 || samp > 11) {
    APPL_TRACE_ERROR("AAC sampling freq index %d is not supported", samp);
    return 0;
  }
  // A length shorter than its own header cannot be a frame: stepping by it would never advance.
  if (len < kAdtsHeaderLen) return 0;
  // Written only after the checks, so a refused header leaves p_out untouched. The bit rates
  // follow the same choice as in btapp_plb_aac_read_hdr, and the two must stay in step.
  p_out->samp_idx = samp;
  p_out->ch_cfg = chnl;
  p_out->bit_rate = samp == 3 ? 288000 : (samp == 4 ? 264600 : 192000);
  p_out->vbr = 0;
  return len;
}

// Returns the first byte behind the tag and leaves the file there; without a valid tag it returns
// 0 with the file rewound.
UINT32 btapp_plb_skip_id3_hdr(std::FILE* p_file) {
  if (p_file == nullptr) return 0;
  if (std::fseek(p_file, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(p_file);
  std::rewind(p_file);
  if (end < 0) return 0;
  UINT8 hdr[kId3HeaderLen];
  if (std::fread(hdr, 1, sizeof(hdr), p_file) != sizeof(hdr) || hdr[0] != 'I' || hdr[1] != 'D' || hdr[2] != '3') {
    std::rewind(p_file);
    return 0;
  }
  // The size is a synchsafe integer: 4 bytes of 7 bits each, the top bit always clear.
  UINT32 size = 0;
  for (int i = 6; i < 10; ++i) {
    if (hdr[i] & 0x80) {
      APPL_TRACE_ERROR("btapp_plb_skip_id3_hdr : bad tag size");
      std::rewind(p_file);
      return 0;
    }
    // Seven bits are added per byte, so 00 00 02 01 gives 257 and audio starts at 267. Four such
    // bytes stay below 2^28, so the additions below cannot overflow.
    size = (size << 7) | hdr[i];
  }
  UINT32 start = size + kId3HeaderLen;
  // The tag size leaves out both the 10-byte header and the optional footer of equal length, so
  // each is added separately.
  if (hdr[5] & kId3FooterFlag) start += kId3HeaderLen;
  if (start > static_cast<UINT32>(end)) {
    APPL_TRACE_ERROR("btapp_plb_skip_id3_hdr : tag of %u bytes is longer than the file (%ld)", start, end);
    // Limited to the file size, so a result equal to that size means no audio follows the tag.
    start = static_cast<UINT32>(end);
  }
  std::fseek(p_file, static_cast<long>(start), SEEK_SET);
  return start;
}
