// Codec information elements of SBC, MPEG-1,2 Audio and MPEG-2,4 AAC.
#include "stack/a2dp/a2d_api.h"

namespace {

// Offsets in an element.
constexpr int kLenOffset = 0;
constexpr int kMediaOffset = 1;
constexpr int kCodecOffset = 2;
// The parsers index from here, so their p[0] is the byte the builders write as p_result[3].
constexpr int kInfoOffset = 3;

// Takes 32 bits so that the 16-bit frequency and bit rate masks are tested whole.
bool OneBit(UINT32 v) { return v != 0 && (v & (v - 1)) == 0; }

bool BitpoolInRange(UINT8 bp) { return bp >= A2D_SBC_IE_MIN_BITPOOL && bp <= A2D_SBC_IE_MAX_BITPOOL; }

// The media type is not compared, so an element with any media type passes. The length byte must
// match exactly, which is what entitles the parsers to read the codec bytes behind it.
bool IsElement(const UINT8* p_info, UINT8 len, UINT8 codec) {
  return p_info[kLenOffset] == len && p_info[kCodecOffset] == codec;
}

}  // namespace

// Fields arrive already in their element bit positions and are only combined here. Several bits in
// a field, or none, are accepted, so the same builder serves capabilities and configurations.
UINT8 A2D_BldSbcInfo(UINT8 media_type, const A2D_SBC_CIE* p_ie, UINT8* p_result) {
  if (p_ie == nullptr || p_result == nullptr) return A2D_INVALID_PARAMS;
  // Every check precedes the first write, so a refused record leaves the result buffer untouched.
  // A stray bit would otherwise spill into a neighbouring field of the same byte.
  if ((p_ie->samp_freq & ~A2D_SBC_IE_SAMP_FREQ_MSK) || (p_ie->ch_mode & ~A2D_SBC_IE_CH_MD_MSK) ||
      (p_ie->block_len & ~A2D_SBC_IE_BLOCKS_MSK) || (p_ie->num_subbands & ~A2D_SBC_IE_SUBBAND_MSK) ||
      (p_ie->alloc_mthd & ~A2D_SBC_IE_ALLOC_MD_MSK) || !BitpoolInRange(p_ie->min_bitpool) ||
      !BitpoolInRange(p_ie->max_bitpool) || p_ie->min_bitpool > p_ie->max_bitpool) {
    return A2D_INVALID_PARAMS;
  }
  p_result[kLenOffset] = A2D_SBC_INFO_LEN;
  p_result[kMediaOffset] = media_type;
  p_result[kCodecOffset] = A2D_MEDIA_CT_SBC;
  // Frequency 0x20 with channel mode 0x01 gives 0x21; in the next byte, blocks 0x10, subbands 0x04
  // and allocation 0x01 give 0x15.
  p_result[3] = static_cast<UINT8>(p_ie->samp_freq | p_ie->ch_mode);
  p_result[4] = static_cast<UINT8>(p_ie->block_len | p_ie->num_subbands | p_ie->alloc_mthd);
  p_result[5] = p_ie->min_bitpool;  // minimum before maximum
  p_result[6] = p_ie->max_bitpool;
  return A2D_SUCCESS;
}

// The record is filled before any value is judged, so it holds the peer's values even when a field
// or bitpool error is returned. On NULL or a wrong codec it is not written.
UINT8 A2D_ParsSbcInfo(A2D_SBC_CIE* p_ie, const UINT8* p_info, BOOLEAN for_caps) {
  if (p_ie == nullptr || p_info == nullptr) return A2D_INVALID_PARAMS;
  if (!IsElement(p_info, A2D_SBC_INFO_LEN, A2D_MEDIA_CT_SBC)) return A2D_WRONG_CODEC;
  const UINT8* p = p_info + kInfoOffset;
  p_ie->samp_freq = p[0] & A2D_SBC_IE_SAMP_FREQ_MSK;
  p_ie->ch_mode = p[0] & A2D_SBC_IE_CH_MD_MSK;
  p_ie->block_len = p[1] & A2D_SBC_IE_BLOCKS_MSK;
  p_ie->num_subbands = p[1] & A2D_SBC_IE_SUBBAND_MSK;
  p_ie->alloc_mthd = p[1] & A2D_SBC_IE_ALLOC_MD_MSK;
  p_ie->min_bitpool = p[2];
  p_ie->max_bitpool = p[3];
  UINT8 status = A2D_SUCCESS;
  if (!BitpoolInRange(p_ie->min_bitpool)) status = A2D_BAD_MIN_BITPOOL;
  // Tested second so that it overwrites a minimum error. Minimum 1 with maximum 1 reports the
  // maximum, as does minimum 60 with maximum 50, where both are in range but reversed.
  if (!BitpoolInRange(p_ie->max_bitpool) || p_ie->max_bitpool < p_ie->min_bitpool) status = A2D_BAD_MAX_BITPOOL;
  // Capabilities may offer several values per field, so only the bitpools count for them.
  if (for_caps) return status;
  // Field errors outrank the bitpool status, which is returned only once each field has exactly
  // one bit.
  if (!OneBit(p_ie->alloc_mthd)) return A2D_BAD_ALLOC_MTHD;
  if (!OneBit(p_ie->num_subbands)) return A2D_BAD_SUBBANDS;
  if (!OneBit(p_ie->block_len)) return A2D_BAD_BLOCK_LEN;
  if (!OneBit(p_ie->ch_mode)) return A2D_BAD_CH_MODE;
  if (!OneBit(p_ie->samp_freq)) return A2D_BAD_SAMP_FREQ;
  return status;
}

UINT8 A2D_BldM12Info(UINT8 media_type, const A2D_M12_CIE* p_ie, UINT8* p_result) {
  if (p_ie == nullptr || p_result == nullptr) return A2D_INVALID_PARAMS;
  // The bit rate must leave bit 15 clear because the VBR flag takes that place in the element.
  if ((p_ie->layer & ~A2D_M12_IE_LAYER_MSK) || (p_ie->ch_mode & ~A2D_M12_IE_CH_MD_MSK) ||
      (p_ie->samp_freq & ~A2D_M12_IE_SAMP_FREQ_MSK) || (p_ie->bitrate & ~A2D_M12_IE_BITRATE_MSK)) {
    return A2D_INVALID_PARAMS;
  }
  p_result[kLenOffset] = A2D_M12_INFO_LEN;
  p_result[kMediaOffset] = media_type;
  p_result[kCodecOffset] = A2D_MEDIA_CT_M12;
  p_result[3] = static_cast<UINT8>(p_ie->layer | (p_ie->crc ? A2D_M12_IE_CRC_MSK : 0) | p_ie->ch_mode);
  p_result[4] = static_cast<UINT8>((p_ie->mpf ? A2D_M12_IE_MPF_MSK : 0) | p_ie->samp_freq);
  // The flag shares this byte with the upper seven bits of the rate mask: VBR with 0x4100 gives
  // 0xC1, then 0x00.
  p_result[5] = static_cast<UINT8>((p_ie->vbr ? A2D_M12_IE_VBR_MSK : 0) | (p_ie->bitrate >> 8));
  p_result[6] = static_cast<UINT8>(p_ie->bitrate);
  return A2D_SUCCESS;
}

UINT8 A2D_ParsM12Info(A2D_M12_CIE* p_ie, const UINT8* p_info, BOOLEAN for_caps) {
  if (p_ie == nullptr || p_info == nullptr) return A2D_INVALID_PARAMS;
  if (!IsElement(p_info, A2D_M12_INFO_LEN, A2D_MEDIA_CT_M12)) return A2D_WRONG_CODEC;
  const UINT8* p = p_info + kInfoOffset;
  p_ie->layer = p[0] & A2D_M12_IE_LAYER_MSK;
  p_ie->crc = (p[0] & A2D_M12_IE_CRC_MSK) ? TRUE : FALSE;
  p_ie->ch_mode = p[0] & A2D_M12_IE_CH_MD_MSK;
  p_ie->mpf = (p[1] & A2D_M12_IE_MPF_MSK) ? TRUE : FALSE;
  p_ie->samp_freq = p[1] & A2D_M12_IE_SAMP_FREQ_MSK;
  p_ie->vbr = (p[2] & A2D_M12_IE_VBR_MSK) ? TRUE : FALSE;
  p_ie->bitrate = static_cast<UINT16>(((p[2] << 8) | p[3]) & A2D_M12_IE_BITRATE_MSK);
  if (for_caps) return A2D_SUCCESS;
  // With VBR set the rate mask is not checked and may have no bit or several; without it exactly
  // one rate must be chosen.
  if (!p_ie->vbr && !OneBit(p_ie->bitrate)) return A2D_BAD_BIT_RATE;
  // The first failing field decides the result. The CRC and MPF flags are valid either way and are
  // not tested.
  if (!OneBit(p_ie->samp_freq)) return A2D_BAD_SAMP_FREQ;
  if (!OneBit(p_ie->ch_mode)) return A2D_BAD_CH_MODE;
  if (!OneBit(p_ie->layer)) return A2D_BAD_LAYER;
  return A2D_SUCCESS;
}

UINT8 A2D_BldM24Info(UINT8 media_type, const A2D_M24_CIE* p_ie, UINT8* p_result) {
  if (p_ie == nullptr || p_result == nullptr) return A2D_INVALID_PARAMS;
  // The bit rate here is a number of up to 23 bits, not a mask of choices; bit 23 belongs to the
  // VBR flag.
  if ((p_ie->obj_type & ~A2D_M24_IE_OBJ_MSK) || (p_ie->samp_freq & ~A2D_M24_IE_SAMP_FREQ_MSK) ||
      (p_ie->chnl & ~A2D_M24_IE_CHNL_MSK) || (p_ie->bitrate & ~A2D_M24_IE_BITRATE_MSK)) {
    return A2D_INVALID_PARAMS;
  }
  p_result[kLenOffset] = A2D_M24_INFO_LEN;
  p_result[kMediaOffset] = media_type;
  p_result[kCodecOffset] = A2D_MEDIA_CT_M24;
  p_result[3] = p_ie->obj_type;
  p_result[4] = static_cast<UINT8>(p_ie->samp_freq >> 8);
  // The low four of the twelve frequency bits share this byte with the channels: frequency 0x0180
  // and channels 0x04 are written as 0x01, 0x84.
  p_result[5] = static_cast<UINT8>((p_ie->samp_freq & 0xF0) | p_ie->chnl);
  // A rate of 320000 is 0x04E200, so with VBR the three bytes are 0x84, 0xE2, 0x00.
  p_result[6] = static_cast<UINT8>((p_ie->vbr ? A2D_M24_IE_VBR_MSK : 0) | (p_ie->bitrate >> 16));
  p_result[7] = static_cast<UINT8>(p_ie->bitrate >> 8);
  p_result[8] = static_cast<UINT8>(p_ie->bitrate);
  return A2D_SUCCESS;
}

UINT8 A2D_ParsM24Info(A2D_M24_CIE* p_ie, const UINT8* p_info, BOOLEAN for_caps) {
  if (p_ie == nullptr || p_info == nullptr) return A2D_INVALID_PARAMS;
  if (!IsElement(p_info, A2D_M24_INFO_LEN, A2D_MEDIA_CT_M24)) return A2D_WRONG_CODEC;
  const UINT8* p = p_info + kInfoOffset;
  p_ie->obj_type = p[0] & A2D_M24_IE_OBJ_MSK;
  // The mask removes the low four bits of p[2], which hold the channel field read next.
  p_ie->samp_freq = static_cast<UINT16>(((p[1] << 8) | p[2]) & A2D_M24_IE_SAMP_FREQ_MSK);
  p_ie->chnl = p[2] & A2D_M24_IE_CHNL_MSK;
  p_ie->vbr = (p[3] & A2D_M24_IE_VBR_MSK) ? TRUE : FALSE;
  // The mask strips the VBR flag, which would otherwise add 0x800000 to the rate.
  p_ie->bitrate = ((static_cast<UINT32>(p[3]) << 16) | (p[4] << 8) | p[5]) & A2D_M24_IE_BITRATE_MSK;
  if (for_caps) return A2D_SUCCESS;
  // A bit rate of 0 in a configuration says the rate is not known (a variable-rate file with no
  // average): it is a valid configuration, not a bad rate.
  if (!OneBit(p_ie->chnl)) return A2D_BAD_CHANNEL;
  // Checked after the channels and before the object type, so a configuration with several bad
  // fields reports the earliest in that order.
  if (!OneBit(p_ie->samp_freq)) return A2D_BAD_SAMP_FREQ;
  if (!OneBit(p_ie->obj_type)) return A2D_BAD_OBJ_TYPE;
  return A2D_SUCCESS;
}
