// SBC and MPEG-1,2 configuration helpers of the AV call-outs: choosing an SBC configuration from
// a peer's capabilities and checking a configuration against our own.
#include "stack/a2dp/a2d_api.h"

namespace {

// The first of `order` (ending with 0) that `mask` has, or 0.
UINT8 FirstOf(UINT8 mask, const UINT8* order) {
  for (; *order != 0; ++order)
    if (mask & *order) return *order;
  return 0;
}

// The preferred value when the peer has it, else the first in `order` both sides have; 0 and
// `error` noted when there is none.
UINT8 Pick(UINT8 peer, UINT8 own, UINT8 pref, const UINT8* order, UINT8 error, UINT8* last_error) {
  if (pref != 0 && (peer & pref) == pref) return pref;
  const UINT8 v = FirstOf(peer & own, order);
  if (v == 0) *last_error = error;
  return v;
}

constexpr UINT8 kChModeOrder[] = {A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_CH_MD_STEREO, A2D_SBC_IE_CH_MD_DUAL,
                                  A2D_SBC_IE_CH_MD_MONO, 0};
constexpr UINT8 kFreqOrder[] = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_SAMP_FREQ_48, A2D_SBC_IE_SAMP_FREQ_32,
                                A2D_SBC_IE_SAMP_FREQ_16, 0};
constexpr UINT8 kBlocksOrder[] = {A2D_SBC_IE_BLOCKS_16, A2D_SBC_IE_BLOCKS_12, A2D_SBC_IE_BLOCKS_8, 0};
constexpr UINT8 kSubbandOrder[] = {A2D_SBC_IE_SUBBAND_8, A2D_SBC_IE_SUBBAND_4, 0};
constexpr UINT8 kAllocOrder[] = {A2D_SBC_IE_ALLOC_MD_L, A2D_SBC_IE_ALLOC_MD_S, 0};

}  // namespace

UINT8 bta_av_sbc_select_cfg(UINT8* p_peer, const A2D_SBC_CIE* p_cap, const A2D_SBC_CIE* p_pref) {
  if (p_peer == nullptr || p_cap == nullptr || p_pref == nullptr) return A2D_INVALID_PARAMS;
  A2D_SBC_CIE peer;
  const UINT8 parsed = A2D_ParsSbcInfo(&peer, p_peer, TRUE);
  if (parsed != A2D_SUCCESS) return parsed;

  UINT8 last_error = A2D_SUCCESS;
  A2D_SBC_CIE cfg = {};
  cfg.ch_mode = Pick(peer.ch_mode, p_cap->ch_mode, p_pref->ch_mode, kChModeOrder, A2D_NS_CH_MODE, &last_error);
  cfg.samp_freq = Pick(peer.samp_freq, p_cap->samp_freq, p_pref->samp_freq, kFreqOrder, A2D_NS_SAMP_FREQ, &last_error);
  // Four blocks when nothing longer is shared: every device supports them.
  UINT8 no_error = A2D_SUCCESS;
  cfg.block_len = Pick(peer.block_len, p_cap->block_len, p_pref->block_len, kBlocksOrder, A2D_SUCCESS, &no_error);
  if (cfg.block_len == 0) cfg.block_len = A2D_SBC_IE_BLOCKS_4;
  cfg.num_subbands =
      Pick(peer.num_subbands, p_cap->num_subbands, p_pref->num_subbands, kSubbandOrder, A2D_NS_SUBBANDS, &last_error);
  cfg.alloc_mthd = Pick(peer.alloc_mthd, p_cap->alloc_mthd, p_pref->alloc_mthd, kAllocOrder, A2D_NS_ALLOC_MTHD, &last_error);
  cfg.max_bitpool = peer.max_bitpool;
  cfg.min_bitpool = peer.min_bitpool;
  if (p_pref->max_bitpool != 0 && p_pref->max_bitpool < cfg.max_bitpool) cfg.max_bitpool = p_pref->max_bitpool;
  if (p_pref->min_bitpool != 0 && p_pref->min_bitpool > cfg.min_bitpool) cfg.min_bitpool = p_pref->min_bitpool;
  if (last_error != A2D_SUCCESS) return last_error;
  // A minimum raised above the maximum is refused here and the peer's element left as it was.
  UINT8 element[A2D_SBC_INFO_LEN + 1];
  const UINT8 built = A2D_BldSbcInfo(0, &cfg, element);
  if (built != A2D_SUCCESS) return built;
  for (int i = 0; i <= A2D_SBC_INFO_LEN; ++i) p_peer[i] = element[i];
  return A2D_SUCCESS;
}

UINT8 bta_av_sbc_check_cfg(const UINT8* p_cfg, const A2D_SBC_CIE* p_cap) {
  if (p_cfg == nullptr || p_cap == nullptr) return A2D_INVALID_PARAMS;
  A2D_SBC_CIE cfg;
  const UINT8 parsed = A2D_ParsSbcInfo(&cfg, p_cfg, FALSE);
  if (parsed != A2D_SUCCESS) return parsed;
  if (!(cfg.samp_freq & p_cap->samp_freq)) return A2D_NS_SAMP_FREQ;
  if (!(cfg.ch_mode & p_cap->ch_mode)) return A2D_NS_CH_MODE;
  if (!(cfg.block_len & p_cap->block_len)) return A2D_BAD_BLOCK_LEN;
  if (!(cfg.num_subbands & p_cap->num_subbands)) return A2D_NS_SUBBANDS;
  if (!(cfg.alloc_mthd & p_cap->alloc_mthd)) return A2D_NS_ALLOC_MTHD;
  if (cfg.max_bitpool > p_cap->max_bitpool) return A2D_NS_MAX_BITPOOL;
  if (cfg.min_bitpool < p_cap->min_bitpool) return A2D_NS_MIN_BITPOOL;
  return A2D_SUCCESS;
}

UINT8 bta_av_m12_check_cfg(const UINT8* p_cfg, const A2D_M12_CIE* p_cap) {
  if (p_cfg == nullptr || p_cap == nullptr) return A2D_INVALID_PARAMS;
  A2D_M12_CIE cfg;
  const UINT8 parsed = A2D_ParsM12Info(&cfg, p_cfg, FALSE);
  if (parsed != A2D_SUCCESS) return parsed;
  if (!(cfg.layer & p_cap->layer)) return A2D_NS_LAYER;
  if (cfg.crc && !p_cap->crc) return A2D_NS_CRC;
  if (cfg.mpf && !p_cap->mpf) return A2D_NS_MPF;
  if (!(cfg.samp_freq & p_cap->samp_freq)) return A2D_NS_SAMP_FREQ;
  if (cfg.vbr && !p_cap->vbr) return A2D_NS_VBR;
  if (!(cfg.bitrate & p_cap->bitrate)) return A2D_NS_BIT_RATE;
  return A2D_SUCCESS;
}
