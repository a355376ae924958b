// The AV sink's call-outs as this system's test application answers them: one SBC sink end point
// that takes any configuration within its capabilities, and no video end point. Once the
// application has UCODEC running (bta_avk_co_play_to_ucodec) the stream's configuration goes to
// UCODEC and every received SBC packet, its media payload header taken off, to UCODEC's mailbox;
// otherwise the media is dropped as it comes. The call-ins post their messages to the sink module.
#include "bta/av/bta_avk_co.h"

#include <cstring>

#include "codec/ucodec/ucodec.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"

namespace {

// Our sink: every SBC frequency, mode, block length, subband count and allocation, bitpools 2..53.
constexpr A2D_SBC_CIE kSinkCaps = {
    A2D_SBC_IE_SAMP_FREQ_16 | A2D_SBC_IE_SAMP_FREQ_32 | A2D_SBC_IE_SAMP_FREQ_44 | A2D_SBC_IE_SAMP_FREQ_48,
    A2D_SBC_IE_CH_MD_MONO | A2D_SBC_IE_CH_MD_DUAL | A2D_SBC_IE_CH_MD_STEREO | A2D_SBC_IE_CH_MD_JOINT,
    A2D_SBC_IE_BLOCKS_4 | A2D_SBC_IE_BLOCKS_8 | A2D_SBC_IE_BLOCKS_12 | A2D_SBC_IE_BLOCKS_16,
    A2D_SBC_IE_SUBBAND_4 | A2D_SBC_IE_SUBBAND_8,
    A2D_SBC_IE_ALLOC_MD_S | A2D_SBC_IE_ALLOC_MD_L,
    53,
    A2D_SBC_IE_MIN_BITPOOL};
constexpr A2D_SBC_CIE kSinkPref = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16,
                                   A2D_SBC_IE_SUBBAND_8,    A2D_SBC_IE_ALLOC_MD_L,  53,
                                   A2D_SBC_IE_MIN_BITPOOL};
constexpr UINT8 kNumSinkSeps = 1;
constexpr UINT8 kAvdtCategoryCodec = 7;  // media codec service category
constexpr UINT16 kSbcMediaHdrLen = 1;     // the payload's frame count before the SBC frames

// BTU task only (the call-outs), and the application's switch before a stream opens.
bool g_to_ucodec = false;

// The index UCODEC takes for a one-hot field of the codec element, the highest bit being index 0.
UINT8 one_hot_index(UINT8 bits, UINT8 highest) {
  UINT8 index = 0;
  for (UINT8 bit = highest; bit != 0 && !(bits & bit); bit >>= 1) ++index;
  return index;
}

// UCODEC's record for an SBC configuration the sink took.
tUCODEC_CNF UcodecConfig(const A2D_SBC_CIE& ie) {
  tUCODEC_CNF cnf{};
  cnf.MediaType = UCODEC_MEDIA_AUDIO;
  cnf.CodecId = UCODEC_AUDIO_SBC;
  cnf.SampleFreq = one_hot_index(ie.samp_freq, A2D_SBC_IE_SAMP_FREQ_16);  // 16, 32, 44.1, 48 kHz
  // The element lists mono, dual, stereo, joint from its highest bit, as UCODEC counts them.
  cnf.ChannelMode = one_hot_index(ie.ch_mode, A2D_SBC_IE_CH_MD_MONO);
  cnf.NumOfBlocks = static_cast<UINT8>(4 * (1 + one_hot_index(ie.block_len, A2D_SBC_IE_BLOCKS_4)));
  cnf.NumOfSubBands = ie.num_subbands == A2D_SBC_IE_SUBBAND_4 ? 4 : 8;
  cnf.AllocMethod = ie.alloc_mthd == A2D_SBC_IE_ALLOC_MD_S ? 1 : 0;  // SNR, else loudness
  cnf.MaxBitPool = ie.max_bitpool;
  cnf.MinBitPool = ie.min_bitpool;
  return cnf;
}

template <typename T>
T* NewMsg(UINT16 event, UINT8 hndl) {
  auto* p_msg = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p_msg == nullptr) return nullptr;
  std::memset(p_msg, 0, sizeof(T));
  p_msg->hdr.event = event;
  p_msg->hdr.layer_specific = hndl;
  return p_msg;
}

BOOLEAN AudioInit(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8*, UINT8 index) {
  if (index >= kNumSinkSeps) return FALSE;
  *p_codec_type = A2D_MEDIA_CT_SBC;
  *p_num_protect = 0;
  return A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &kSinkCaps, p_codec_info) == A2D_SUCCESS;
}
void DiscRes(UINT8, UINT8, const BD_ADDR) {}
UINT8 AudioGetcfg(UINT8 codec_type, UINT8* p_codec_info, UINT8*, UINT8, UINT8* p_num_protect, UINT8*) {
  if (codec_type != A2D_MEDIA_CT_SBC) return A2D_WRONG_CODEC;
  const UINT8 result = bta_av_sbc_select_cfg(p_codec_info, &kSinkCaps, &kSinkPref);
  if (result == A2D_SUCCESS) *p_num_protect = 0;
  return result;
}
void AudioSetcfg(UINT8 codec_type, const UINT8* p_codec_info, UINT8, const BD_ADDR, UINT8 num_protect, const UINT8*) {
  const bool playable = codec_type == A2D_MEDIA_CT_SBC && num_protect == 0 &&
                        bta_av_sbc_check_cfg(p_codec_info, &kSinkCaps) == A2D_SUCCESS;
  if (!playable) {
    bta_avk_ci_setconfig(BTA_AVK_CHNL_AUDIO, AVDT_ERR_UNSUP_CFG, kAvdtCategoryCodec);
    return;
  }
  A2D_SBC_CIE ie;
  if (g_to_ucodec && A2D_ParsSbcInfo(&ie, p_codec_info, FALSE) == A2D_SUCCESS) {
    const tUCODEC_CNF cnf = UcodecConfig(ie);
    UCODEC_Configure(UCODEC_ID_1, 0, &cnf);
  }
  bta_avk_ci_setconfig(BTA_AVK_CHNL_AUDIO, AVDT_SUCCESS, 0);
}
void AudioOpen(UINT8, const UINT8*, UINT16) {
  if (g_to_ucodec) UCODEC_Open(UCODEC_ID_1);
}
void AudioClose(void) {
  if (g_to_ucodec) UCODEC_Close(UCODEC_ID_1);
}
void Nothing(void) {}
void Start(UINT8) {}
void AudioData(UINT8 codec_type, BT_HDR* p_pkt, UINT32, UINT16, UINT8) {
  if (p_pkt == nullptr) return;
  if (!g_to_ucodec || codec_type != A2D_MEDIA_CT_SBC || p_pkt->len <= kSbcMediaHdrLen) {
    GKI_freebuf(p_pkt);
    return;
  }
  // UCODEC takes bare SBC frames.
  p_pkt->offset = static_cast<UINT16>(p_pkt->offset + kSbcMediaHdrLen);
  p_pkt->len = static_cast<UINT16>(p_pkt->len - kSbcMediaHdrLen);
  GKI_send_msg(UCODEC_TASK_ID, UCODEC_MBOX, p_pkt);
}
void Delay(UINT16) {}

BOOLEAN VideoInit(UINT8*, UINT8*, UINT8*, UINT8*, UINT8) { return FALSE; }
UINT8 VideoGetcfg(UINT8, UINT8*, UINT8*, UINT8, UINT8*, UINT8*) { return A2D_WRONG_CODEC; }
void VideoSetcfg(UINT8, const UINT8*, UINT8, const BD_ADDR, UINT8, const UINT8*) {
  bta_avk_ci_setconfig(BTA_AVK_CHNL_VIDEO, AVDT_ERR_UNSUP_CFG, kAvdtCategoryCodec);
}
void VideoOpen(UINT8, const UINT8*, UINT8, UINT16) {}
void VideoData(UINT8, UINT8*, UINT32, UINT32, UINT16, UINT8, UINT8) {}

}  // namespace

tBTA_AVK_CO_FUNCTS bta_avk_a2d_cos;
tBTA_AVK_CO_VIDEO_FUNCTS bta_avk_vdp_cos;

void bta_avk_co_reset(void) {
  bta_avk_a2d_cos = {AudioInit, DiscRes, AudioGetcfg, AudioSetcfg, AudioOpen, AudioClose, Start, Nothing, AudioData, Delay};
  bta_avk_vdp_cos = {VideoInit, DiscRes, VideoGetcfg, VideoSetcfg, VideoOpen, Nothing, Start, Nothing, VideoData, Delay};
}

void bta_avk_co_play_to_ucodec(BOOLEAN on) { g_to_ucodec = on != FALSE; }

void bta_avk_ci_setconfig(UINT8 hndl, UINT8 err_code, UINT8 category) {
  const UINT16 event = err_code == AVDT_SUCCESS ? BTA_AVK_CI_SETCONFIG_OK_EVT : BTA_AVK_CI_SETCONFIG_FAIL_EVT;
  auto* p_msg = NewMsg<tBTA_AVK_CI_SETCONFIG>(event, hndl);
  if (p_msg == nullptr) return;
  p_msg->err_code = err_code;
  p_msg->category = category;
  bta_sys_post_msg(p_msg);
}

void bta_avk_ci_cp_scms(UINT8 hndl, BOOLEAN enable, UINT8 scms_hdr) {
  auto* p_msg = NewMsg<tBTA_AVK_CI_CP_SCMS>(BTA_AVK_CI_CP_SCMS_EVT, hndl);
  if (p_msg == nullptr) return;
  p_msg->enable = enable;
  p_msg->scms_hdr = scms_hdr;
  bta_sys_post_msg(p_msg);
}

namespace {
struct AvkCoInit {
  AvkCoInit() { bta_avk_co_reset(); }
} avk_co_init;
}  // namespace
