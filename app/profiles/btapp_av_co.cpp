/*
 * Answers the Bluetooth AV stack's call-outs for an audio (A2DP) and video (VDP) source.
 * btapp_av_co_install puts the functions into the stack's tables; discovery then ties a stream
 * record to a peer record, getconfig collects the peer's end points and settles on SBC, and open,
 * start and stop move the stream's state and tell the media seam. All of it shares bta_av_co_cb.
 * File streaming uses the later functions in a fixed order: the file's codec element is set first,
 * streams that differ from it are flagged, and the reconfigure calls then move them onto it.
 */
#include "app/profiles/btapp_av_co.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_media_seam.h"
#include "bta/av/bta_av_api.h"
#include "bta/av/bta_av_ci.h"
#include "bta/av/bta_av_co.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"
#include "stack/vdp/vdp_api.h"

// Streams (ai) refer to peers by index, and a zero field often means "free": handle 0 marks an
// unused stream record and num_good 0 an unused peer record. Clearing the whole block is therefore
// a complete reset.
tBTA_AV_CO_CB bta_av_co_cb;

namespace {

// Used twice: registered with the stack as our SBC capabilities, and later the limit against which
// a peer's offer or configuration is checked, so a change here alters both.
constexpr A2D_SBC_CIE kSbcCaps = {
    A2D_SBC_IE_SAMP_FREQ_44 | A2D_SBC_IE_SAMP_FREQ_48,
    A2D_SBC_IE_CH_MD_MONO | A2D_SBC_IE_CH_MD_DUAL | A2D_SBC_IE_CH_MD_STEREO | A2D_SBC_IE_CH_MD_JOINT,
    A2D_SBC_IE_BLOCKS_4 | A2D_SBC_IE_BLOCKS_8 | A2D_SBC_IE_BLOCKS_12 | A2D_SBC_IE_BLOCKS_16,
    A2D_SBC_IE_SUBBAND_4 | A2D_SBC_IE_SUBBAND_8,
    A2D_SBC_IE_ALLOC_MD_S | A2D_SBC_IE_ALLOC_MD_L,
    89,
    A2D_SBC_IE_MIN_BITPOOL};
// What a configuration takes from a peer's capabilities when it has it.
constexpr A2D_SBC_CIE kSbcPref = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16,
                                  A2D_SBC_IE_SUBBAND_8,    A2D_SBC_IE_ALLOC_MD_L,  89,
                                  A2D_SBC_IE_MIN_BITPOOL};
// Layer III, CRC, every mode, MPF-2, every frequency, VBR.
constexpr A2D_M12_CIE kM12Caps = {0x20, TRUE, 0x0F, TRUE, 0x3F, TRUE, 0x1FA1};
constexpr A2D_M24_CIE kM24Caps = {0xF0, 0xFFF0, 0x0C, TRUE, 0x7FFFFF};
// Vendor audio element: audio, vendor codec, vendor id 0x0000004F, codec id 0x0001, every
// frequency and mode.
constexpr UINT8 kVendorAudio[BTA_AV_CO_ELEM_LEN] = {9, 0x00, 0xFF, 0x4F, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF};
// Vendor video elements (codec id in byte 8). The element is given as nine bytes after its length
// byte: a tenth would not fit the codec area.
constexpr UINT8 kVendorVideo[BTA_AV_CO_ELEM_LEN] = {9, 0x10, 0xFF, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00};
// bta_av_co_video_init overwrites this byte in its copy of kVendorVideo, so one template serves
// both vendor elements.
constexpr int kVendorVideoIdByte = 8;

// The configured video codec and levels.
constexpr UINT8 kVideoCodecType = VDP_MEDIA_CT_H263_P0;
constexpr UINT8 kVideoAcceptLevels = 0x80;
constexpr UINT8 kVideoPrefLevel = 0x80;
constexpr UINT8 kVideoFallbackLevel = 0x40;
// Service category numbers sent with a refused configuration, telling the peer which part of it
// was not accepted.
constexpr UINT8 kCatCodec = 7;
constexpr UINT8 kCatProtect = 4;

// An SBC element has length byte 6 and so seven bytes in all: byte 2 is the codec type, byte 5 the
// minimum bitpool and byte 6 the maximum. The shortened comparisons further down rely on the two
// bitpools coming last.
constexpr int kSbcMaxBitpoolByte = 6;

// The first byte of an element counts the bytes after it, so SBC with 6 there gives 7. The cap
// keeps a larger length byte from carrying a copy past the fixed element buffers.
int ElemLen(const UINT8* p_elem) { return std::min<int>(p_elem[0] + 1, BTA_AV_CO_ELEM_LEN); }

// Clears the whole destination first, so a short element leaves no tail of a longer one behind it.
// Source and destination must not overlap, because the clearing would wipe the source before it is
// read.
void CopyElem(UINT8* p_dst, const UINT8* p_src) {
  std::memset(p_dst, 0, BTA_AV_CO_ELEM_LEN);
  std::memcpy(p_dst, p_src, ElemLen(p_src));
}

// Gives null for an index outside the table, which callers treat as a stream without a peer.
tBTA_AV_CO_PEER* PeerOf(const tBTA_AV_CO_AI* p_ai) {
  return p_ai->peer_idx < BTA_AV_CO_NUM_PEERS ? &bta_av_co_cb.peers[p_ai->peer_idx] : nullptr;
}

// Matches on the codec type byte alone and returns the first hit, in the order the peer's end
// points were offered. The pointer leads into the peer record, whose entries are reused after the
// next discovery.
const tBTA_AV_CO_SEP* FindSep(const tBTA_AV_CO_PEER* p_peer, UINT8 codec_type) {
  const int n = std::min<int>(p_peer->num_good, BTA_AV_CO_NUM_SEPS);
  for (int i = 0; i < n; ++i)
    if (p_peer->seps[i].codec_info[2] == codec_type) return &p_peer->seps[i];
  return nullptr;
}

// Reads ten bytes whatever the element's length byte says, so it needs a full element buffer. The
// text is 25 characters long and fits the array.
std::string Hex(const UINT8* p) {
  char s[40];
  std::snprintf(s, sizeof s, "0x%02x%02x%02x-%02x%02x%02x-%02x%02x%02x-%02x", p[0], p[1], p[2], p[3], p[4], p[5],
                p[6], p[7], p[8], p[9]);
  return s;
}

// Streams in allocation order.
template <typename F>
void ForEachStream(F f) {
  // The order is visible to callers: bta_av_co_get_sep_by_codec_type and bta_av_co_reconfig with
  // handle 0 keep the first match, while bta_av_co_get_peer_cfg ends up with the last.
  const int n = std::min<int>(bta_av_co_cb.num_hndls, BTA_AV_CO_NUM_AI);
  for (int i = 0; i < n; ++i) {
    const UINT8 idx = bta_av_co_cb.alloc_order[i];
    if (idx < BTA_AV_CO_NUM_AI) f(bta_av_co_cb.ai[idx]);
  }
}

// A newly allocated record has state 0 and does not count. The peer lookups accept BTA_AV_CO_ST_IN
// besides this, whereas the file comparison and bta_av_co_reconfig_4file go by this test alone.
bool Configured(const tBTA_AV_CO_AI& ai) { return ai.state > 2; }

// Records a SEP the peer offered, once per SEID.
void RecordSep(tBTA_AV_CO_PEER* p_peer, const UINT8* p_codec_info, UINT8 sep_info_idx, UINT8 seid,
               UINT8 num_protect, const UINT8* p_protect_info) {
  const int n = std::min<int>(p_peer->num_good, BTA_AV_CO_NUM_SEPS);
  // The first offer of a SEID stays as it is; a repeat changes nothing in the record, though
  // getconfig still counts it as an offer.
  for (int i = 0; i < n; ++i)
    if (p_peer->seps[i].seid == seid) return;
  // With the table full, further end points are dropped without an error, and codec lookups will
  // not find them.
  if (n >= BTA_AV_CO_NUM_SEPS) return;
  tBTA_AV_CO_SEP& sep = p_peer->seps[n];
  std::memset(&sep, 0, sizeof sep);
  CopyElem(sep.codec_info, p_codec_info);
  sep.sep_info_idx = sep_info_idx;
  sep.seid = seid;
  sep.num_protect = num_protect;
  if (p_protect_info != nullptr && num_protect != 0) {
    // The protection data also begins with its own length byte, hence the plus one, and is cut to
    // the size of the field.
    std::memcpy(sep.protect_info, p_protect_info, std::min<int>(p_protect_info[0] + 1, BTA_AV_CO_PROTECT_LEN));
  }
  // Raised only once the entry is filled in. The step from 0 to 1 is also what marks the peer
  // record as taken for bta_av_co_get_snk.
  p_peer->num_good = static_cast<UINT8>(n + 1);
}

// The call-outs with nothing to do.
void NoOpen(tBTA_AV_HNDL, UINT8, const UINT8*, UINT16) {}
void NoDiscRes(tBTA_AV_HNDL, UINT8, UINT8, const BD_ADDR) {}
// Media goes out on the file streaming's own clock.
void* NoData(UINT8, UINT32*, UINT32*) { return nullptr; }
UINT8 NoCpInfo(tBTA_AV_HNDL, UINT8* p_num_protect, UINT8* p_protect_info) {
  if (p_num_protect != nullptr) *p_num_protect = 0;
  if (p_protect_info != nullptr) *p_protect_info = 0;
  return 0;
}

// Clears only the first of the two bytes that SetVideoCfg stores.
void VideoClose(tBTA_AV_HNDL, UINT8, UINT16) { bta_av_co_cb.video_cfg[0] = 0; }
void VideoStart(tBTA_AV_HNDL hndl, UINT8, const UINT8*, BOOLEAN*) { APPL_TRACE_DEBUG("bta_av_co_video_start h:x%x", hndl); }
void VideoStop(tBTA_AV_HNDL hndl, UINT8) { APPL_TRACE_DEBUG("bta_av_co_video_stop h:x%x", hndl); }
void VideoDelay(tBTA_AV_HNDL hndl, UINT16 delay) {
  APPL_TRACE_DEBUG("bta_av_co_video_delay handle: x%x, delay:0x%x", hndl, delay);
}

// The audio stream's open, start and close: the stream's record moves to configured (stopped) or
// started, and the file streaming hears of it through the media seam.
void AudioOpen(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT16 mtu) {
  APPL_TRACE_DEBUG("bta_av_co_audio_open h:x%x codec:%d mtu:%d", hndl, codec_type, mtu);
  // Open may create the record, so a stream that did not go through discovery here still gets one.
  // If the table is full, the current element and handle are set and the seam is told all the
  // same.
  if (tBTA_AV_CO_AI* p_ai = bta_av_co_audio_get_ai(hndl, TRUE)) {
    p_ai->state = BTA_AV_CO_ST_STOPPED;
    if (p_codec_info != nullptr) CopyElem(p_ai->codec_info, p_codec_info);
  }
  if (p_codec_info != nullptr) CopyElem(bta_av_co_cb.cur_codec_info, p_codec_info);
  bta_av_co_cb.cur_hndl = hndl;
  // Needed because the open sets the state to stopped, which may take a stream out of the started
  // count.
  bta_av_co_count_started();
  btapp_media_seam.btui_av_src_open(hndl, codec_type, p_codec_info, mtu);
}
void AudioStart(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, BOOLEAN* p_no_rtp_hdr) {
  APPL_TRACE_DEBUG("bta_av_co_audio_start h:x%x codec:%d", hndl, codec_type);
  if (p_no_rtp_hdr != nullptr) *p_no_rtp_hdr = FALSE;
  // Start does not create a record: an unknown handle changes no state, but the seam call below is
  // still made.
  if (tBTA_AV_CO_AI* p_ai = bta_av_co_audio_get_ai(hndl, FALSE)) p_ai->state = BTA_AV_CO_ST_STARTED;
  bta_av_co_count_started();
  btapp_media_seam.btui_av_src_start(hndl, codec_type, p_codec_info);
}
void AudioClose(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT16 mtu) {
  APPL_TRACE_DEBUG("bta_av_co_audio_close h:x%x codec:%d mtu:%d", hndl, codec_type, mtu);
  btapp_media_seam.btui_av_src_close(hndl);
}

void AudioDrop(tBTA_AV_HNDL hndl) { APPL_TRACE_WARNING("bta_av_co_audio_drop dropped: x%x", hndl); }
void AudioStarting(tBTA_AV_HNDL hndl) {
  APPL_TRACE_DEBUG("bta_av_co_audio_starting: x%x", hndl);
  // Nothing has to be prepared before a start, so the go-ahead is given at once from within the
  // call-out.
  bta_av_ci_startok(hndl);
}
void GetCodecInfo(tBTA_AV_HNDL hndl, UINT8* p_info) {
  if (bta_av_co_audio_get_ai(hndl, TRUE) == nullptr) APPL_TRACE_ERROR("Cannot find ai");
  if (p_info != nullptr) std::memset(p_info, 0, BTA_AV_CO_CODEC_INFO_LEN);
}
void ReportRr(UINT32 report) { APPL_TRACE_DEBUG("bta_av_co_video_report_rr: %d", report); }
void SetVideoCfg(UINT8 b0, UINT8 b1) {
  bta_av_co_cb.video_cfg[0] = b0;
  bta_av_co_cb.video_cfg[1] = b1;
}

}  // namespace

void btapp_av_co_reset_state() { std::memset(&bta_av_co_cb, 0, sizeof(bta_av_co_cb)); }

// The tables are filled by position, so the entries must follow the member order of the
// structures. The compiler catches only some mix-ups: AudioStarting and AudioDrop, for instance,
// have the same signature and could be swapped unnoticed.
void btapp_av_co_install() {
  namespace co = btapp_av_co;
  bta_av_a2d_cos = {co::bta_av_co_init,       co::bta_av_co_audio_disc_res, co::bta_av_co_audio_getconfig,
                    co::bta_av_co_audio_setconfig, AudioOpen,               AudioClose,
                    AudioStart,               co::bta_av_co_audio_stop,     NoData,
                    co::bta_av_co_audio_delay, NoCpInfo};
  bta_av_vdp_cos = {co::bta_av_co_video_init, NoDiscRes,  co::bta_av_co_video_getconfig, co::bta_av_co_video_setconfig,
                    NoOpen,                   VideoClose, VideoStart,                    VideoStop,
                    NoData,                   VideoDelay, NoCpInfo};
  bta_av_co_direct = {AudioStarting, AudioDrop, GetCodecInfo, ReportRr, SetVideoCfg};
}

namespace btapp_av_co {

BOOLEAN bta_av_co_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8* p_protect_info,
                       UINT8 index) {
  (void)p_protect_info;
  APPL_TRACE_DEBUG("bta_av_co_init: %d", index);
  *p_num_protect = 0;
  // Each index describes one codec to register, and FALSE tells the caller that the index has
  // none. The buffer behind p_codec_info must hold a full element, since the vendor case copies
  // all BTA_AV_CO_ELEM_LEN bytes.
  switch (index) {
    case 0:
      // Index 0 also clears every stream and peer record, so it must be asked for before any
      // stream exists; asking again later forgets them all.
      btapp_av_co_reset_state();
      *p_codec_type = A2D_MEDIA_CT_SBC;
      return A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &kSbcCaps, p_codec_info) == A2D_SUCCESS;
    case 1:
      *p_codec_type = A2D_MEDIA_CT_M12;
      if (A2D_BldM12Info(AVDT_MEDIA_AUDIO, &kM12Caps, p_codec_info) != A2D_SUCCESS) return FALSE;
      APPL_TRACE_DEBUG("bta_av_co_init m12 [%x;%x;%x;%x;%x,%x]", p_codec_info[1], p_codec_info[2], p_codec_info[3],
                       p_codec_info[4], p_codec_info[5], p_codec_info[6]);
      return TRUE;
    case 2:
      *p_codec_type = A2D_MEDIA_CT_M24;
      if (A2D_BldM24Info(AVDT_MEDIA_AUDIO, &kM24Caps, p_codec_info) != A2D_SUCCESS) return FALSE;
      APPL_TRACE_DEBUG("bta_av_co_init m24 [%x;%x;%x;%x;%x,%x]", p_codec_info[1], p_codec_info[2], p_codec_info[3],
                       p_codec_info[4], p_codec_info[5], p_codec_info[6]);
      return TRUE;
    case 3:
      *p_codec_type = BTA_AV_CO_CT_VENDOR;
      std::memcpy(p_codec_info, kVendorAudio, sizeof kVendorAudio);
      APPL_TRACE_DEBUG("bta_av_co_init aptx [%x;%x;%x;%x;%x,%x]", p_codec_info[1], p_codec_info[2], p_codec_info[3],
                       p_codec_info[4], p_codec_info[5], p_codec_info[6]);
      return TRUE;
    default:
      return FALSE;
  }
}

void bta_av_co_audio_disc_res(tBTA_AV_HNDL hndl, UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr) {
  APPL_TRACE_DEBUG("bta_av_co_audio_disc_res num_seps:%d num_snk: %d", num_seps, num_snk);
  tBTA_AV_CO_AI* p_ai = bta_av_co_audio_get_ai(hndl, TRUE);
  tBTA_AV_CO_PEER* p_peer = bta_av_co_get_snk(addr, bta_av_co_cb.peers);
  if (p_ai == nullptr || p_peer == nullptr) {
    APPL_TRACE_ERROR("Cannot find ai");
    return;
  }
  // An incoming stream keeps the peer index it already has and takes no new counts. Any other
  // stream is tied here to the peer record, and num_snks becomes the number of offers getconfig
  // waits for.
  if (p_ai->state != BTA_AV_CO_ST_IN) {
    p_ai->peer_idx = p_peer->index;
    p_peer->num_seps = num_seps;
    p_peer->num_snks = num_snk;
    p_peer->work1 = 0;
    p_peer->marker = 0xFF;
  } else {
    APPL_TRACE_DEBUG("ST_IN old good: %d", p_peer->num_good);
  }
  // Both cases restart the collection of offers. Without this, getconfig would go on counting from
  // the previous discovery and could choose an end point from the old list.
  p_peer->work2 = 0;
  p_peer->num_good = 0;
  p_peer->num_offered = 0;
  p_peer->sbc_idx = BTA_AV_CO_NO_SEP;
  APPL_TRACE_DEBUG("good: %d", p_peer->num_good);
}

UINT8 bta_av_co_audio_getconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx,
                                UINT8 seid, UINT8* p_num_protect, UINT8* p_protect_info) {
  tBTA_AV_CO_AI* p_ai = bta_av_co_audio_get_ai(hndl, TRUE);
  tBTA_AV_CO_PEER* p_peer = p_ai != nullptr ? PeerOf(p_ai) : nullptr;
  if (p_peer == nullptr) {
    // No record to keep the offers in: the first SBC end point that fits is taken.
    if (codec_type != A2D_MEDIA_CT_SBC) return A2D_WRONG_CODEC;
    // The selection works in place: p_codec_info goes in as the peer's capabilities and comes out
    // as the chosen configuration, which the copies below then store.
    const UINT8 result = bta_av_sbc_select_cfg(p_codec_info, &kSbcCaps, &kSbcPref);
    if (result != A2D_SUCCESS) return result;
    *p_num_protect = 0;
    if (p_ai != nullptr) CopyElem(p_ai->codec_info, p_codec_info);
    CopyElem(bta_av_co_cb.cur_codec_info, p_codec_info);
    return A2D_SUCCESS;
  }
  // Has to come before anything is written back, because p_codec_info and *p_num_protect still
  // hold the peer's offer here and are overwritten on success.
  RecordSep(p_peer, p_codec_info, *p_sep_info_idx, seid, *p_num_protect, p_protect_info);
  // The stream is configured for SBC; the other codecs' elements are kept for the file
  // streaming's reconfiguration. Every sink SEP is offered before the choice is made (the stack
  // moves on to the next one while this refuses), so a peer listing SBC first still has its
  // other end points recorded.
  if (codec_type == A2D_MEDIA_CT_SBC && p_peer->sbc_idx == BTA_AV_CO_NO_SEP) {
    // The selection overwrites its input, so it runs on a copy and the caller's buffer stays as
    // offered while this call may still refuse. The first SBC end point that fits is kept; later
    // ones are recorded but not chosen.
    UINT8 cfg[AVDT_CODEC_SIZE];
    std::memcpy(cfg, p_codec_info, sizeof cfg);
    if (bta_av_sbc_select_cfg(cfg, &kSbcCaps, &kSbcPref) == A2D_SUCCESS) {
      p_peer->sbc_idx = *p_sep_info_idx;
      CopyElem(p_peer->sbc_cfg, cfg);
    }
  }
  // Stops at 255 instead of wrapping to 0, which would make the comparison below fail again after
  // the last offer.
  if (p_peer->num_offered < 0xFF) ++p_peer->num_offered;
  // Example with num_snks 3 and offers SBC, M24, vendor: the first two calls reach 1 and 2 and are
  // refused, and the third reaches 3 and is the last. That call succeeds although its own codec is
  // the vendor one, because index and element are replaced by those saved from the SBC offer.
  const bool last = p_peer->num_offered >= p_peer->num_snks;
  APPL_TRACE_DEBUG("bta_av_co_audio_getconfig h:x%x seid:%d offered:%d/%d sbc_idx:%d", hndl, seid,
                   p_peer->num_offered, p_peer->num_snks, p_peer->sbc_idx);
  if (!last) return A2D_WRONG_CODEC;
  // All sinks have been offered and none had an SBC configuration we can use, so the last offer is
  // refused like the others.
  if (p_peer->sbc_idx == BTA_AV_CO_NO_SEP) return A2D_WRONG_CODEC;
  *p_sep_info_idx = p_peer->sbc_idx;
  std::memcpy(p_codec_info, p_peer->sbc_cfg, BTA_AV_CO_ELEM_LEN);
  *p_num_protect = 0;
  // The stream's own copy is what the file element is compared with later, so it must hold the
  // configuration chosen and not the capabilities offered.
  CopyElem(p_ai->codec_info, p_peer->sbc_cfg);
  CopyElem(bta_av_co_cb.cur_codec_info, p_peer->sbc_cfg);
  return A2D_SUCCESS;
}

void bta_av_co_audio_setconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid,
                               const BD_ADDR addr, UINT8 num_protect, const UINT8* p_protect_info) {
  (void)seid;
  (void)addr;
  (void)p_protect_info;
  // A peer's configuration is answered (the stream waits for the answer): an SBC one within our
  // capabilities is taken, anything else refused on the codec category.
  const bool playable = codec_type == A2D_MEDIA_CT_SBC && num_protect == 0 &&
                        bta_av_sbc_check_cfg(p_codec_info, &kSbcCaps) == A2D_SUCCESS;
  APPL_TRACE_DEBUG("bta_av_co_audio_setconfig h:x%x playable:%d", hndl, playable);
  if (playable) {
    // Only an accepted element is stored, so a refused configuration leaves the stream's previous
    // one in place. The current element is not touched until the stream opens.
    if (tBTA_AV_CO_AI* p_ai = bta_av_co_audio_get_ai(hndl, TRUE)) CopyElem(p_ai->codec_info, p_codec_info);
    bta_av_ci_setconfig(hndl, AVDT_SUCCESS, 0, 0, nullptr, FALSE);
  } else {
    bta_av_ci_setconfig(hndl, AVDT_ERR_UNSUP_CFG, kCatCodec, 0, nullptr, FALSE);
  }
}

void bta_av_co_audio_stop(tBTA_AV_HNDL hndl, UINT8 codec_type) {
  (void)codec_type;
  APPL_TRACE_DEBUG("bta_av_co_audio_stop hndl:x%x", hndl);
  // The source is stopped before the record is looked up, so media ends even for a handle that has
  // no record.
  btapp_media_seam.btui_av_src_stop(hndl);
  tBTA_AV_CO_AI* p_ai = bta_av_co_audio_get_ai(hndl, FALSE);
  if (p_ai == nullptr) {
    APPL_TRACE_ERROR("Cannot find ai(stop)");
    return;
  }
  p_ai->state = BTA_AV_CO_ST_STOPPED;
  bta_av_co_count_started();
}

void bta_av_co_audio_delay(tBTA_AV_HNDL hndl, UINT16 delay) {
  APPL_TRACE_DEBUG("bta_av_co_audio_delay handle: x%x, delay:0x%x", hndl, delay);
}

BOOLEAN bta_av_co_video_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8* p_protect_info,
                             UINT8 index) {
  (void)p_protect_info;
  APPL_TRACE_DEBUG("bta_av_co_video_init");
  static constexpr struct {
    UINT8 type;
    UINT8 levels;
  } kVideo[] = {{VDP_MEDIA_CT_H263_P0, 0xE0}, {VDP_MEDIA_CT_MPEG4, 0xF0}, {VDP_MEDIA_CT_H263_P3, 0xE0},
                {VDP_MEDIA_CT_H263_P8, 0xE0}};
  *p_num_protect = 0;
  // Indexes 0 to 3 come from the table. Indexes 4 and 5 are the vendor elements, where index - 4 +
  // 1 gives codec ids 1 and 2. From 6 on the answer is FALSE.
  if (index < std::size(kVideo)) {
    *p_codec_type = kVideo[index].type;
    return VDP_SetCodecInfo(p_codec_info, VDP_MEDIA_TYPE_VIDEO, kVideo[index].type, kVideo[index].levels) ==
           VDP_SUCCESS;
  }
  if (index < std::size(kVideo) + 2) {
    *p_codec_type = BTA_AV_CO_CT_VENDOR;
    std::memcpy(p_codec_info, kVendorVideo, sizeof kVendorVideo);
    p_codec_info[kVendorVideoIdByte] = static_cast<UINT8>(index - std::size(kVideo) + 1);
    return TRUE;
  }
  return FALSE;
}

UINT8 bta_av_co_video_getconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx,
                                UINT8 seid, UINT8* p_num_protect, UINT8* p_protect_info) {
  (void)p_protect_info;
  APPL_TRACE_DEBUG("bta_av_co_video_getconfig h:x%x codec:%d seid:%d", hndl, codec_type, seid);
  // Kept before any check, so it holds the latest offer even when that offer is refused below.
  CopyElem(bta_av_co_cb.video_peer_elem, p_codec_info);
  *p_num_protect = 0;
  if (codec_type != kVideoCodecType) return AVDT_ERR_UNSUP_MCT;
  UINT8 media = 0, type = 0, levels = 0;
  if (VDP_GetCodecInfo(p_codec_info, &media, &type, &levels) != VDP_SUCCESS) return VDP_INVALID_PARAMS;
  // Keeps only the levels we accept. A peer offering 0xE0 is left with 0x80, which becomes the
  // configured level; one offering 0x60 is left with 0 and refused.
  levels &= kVideoAcceptLevels;
  if (levels == 0) return AVDT_ERR_UNSUP_LEVEL;
  UINT8 level = levels;
  if ((levels & kVideoPrefLevel) != 0) level = kVideoPrefLevel;
  else if ((levels & (levels - 1)) != 0) level = kVideoFallbackLevel;
  // Writes the result over the peer's capabilities, so the caller gets back an element with a
  // single level in it.
  VDP_SetCodecInfo(p_codec_info, VDP_MEDIA_TYPE_VIDEO, type, level);
  bta_av_co_cb.video_sep_info_idx = *p_sep_info_idx;
  return 0;
}

void bta_av_co_video_setconfig(tBTA_AV_HNDL hndl, UINT8 codec_type, const UINT8* p_codec_info, UINT8 seid,
                               const BD_ADDR addr, UINT8 num_protect, const UINT8* p_protect_info) {
  (void)p_protect_info;
  APPL_TRACE_DEBUG("bta_av_co_video_setconfig h:x%x codec:%d seid:%d", hndl, codec_type, seid);
  tBTA_AV_CO_PEER* p_peer = bta_av_co_get_snk(addr, bta_av_co_cb.video_peers);
  UINT8 status = AVDT_SUCCESS;
  UINT8 category = 0;
  UINT8 media = 0, type = 0, levels = 0;
  // The checks run from codec type through parsing to level, and the first failure decides the
  // status. Protection is looked at only when the codec has passed, so a configuration wrong in
  // both respects is refused on the codec category.
  if (codec_type != kVideoCodecType) {
    status = AVDT_ERR_INVALID_MCT;
  } else if (UINT8 parse = VDP_GetCodecInfo(p_codec_info, &media, &type, &levels); parse != VDP_SUCCESS) {
    status = parse;
  } else if ((levels & kVideoAcceptLevels) == 0) {
    status = AVDT_ERR_INVALID_LEVEL;
  }
  if (status != AVDT_SUCCESS) {
    category = kCatCodec;
  } else if (num_protect != 0) {
    status = AVDT_ERR_INVALID_CP;
    category = kCatProtect;
  }
  UINT8 seids[BTA_AV_CO_NUM_SEPS];
  UINT8 num_seids = 0;
  if (status == AVDT_SUCCESS) {
    bta_av_co_cb.video_sep_info_idx = 0;
    const int n = p_peer != nullptr ? std::min<int>(p_peer->num_good, BTA_AV_CO_NUM_SEPS) : 0;
    // The answer names the peer's other recorded end points and leaves out the one being
    // configured. The array cannot overflow because n is capped at its size; with nothing to name,
    // a null pointer goes with the count of 0.
    for (int i = 0; i < n; ++i)
      if (p_peer->seps[i].seid != seid) seids[num_seids++] = p_peer->seps[i].seid;
  }
  bta_av_ci_setconfig(hndl, status, category, num_seids, num_seids != 0 ? seids : nullptr, FALSE);
}

}  // namespace btapp_av_co

// Must be called before the check and reconfigure functions below, which all work from this stored
// element.
void bta_av_co_set_file_codec_info(const UINT8* p_codec_info) {
  APPL_TRACE_ERROR("bta_av_co_set_file_codec_info");
  CopyElem(bta_av_co_cb.file_codec_info, p_codec_info);
}

// Points into the shared block, so the contents change with the next open, successful getconfig or
// file reconfiguration. Copy the element if it has to outlast those.
const UINT8* bta_av_co_get_cur_codec_info() { return bta_av_co_cb.cur_codec_info; }

// The handle of the stream opened last, or 0 before the first open; stopping or closing that
// stream does not change it.
UINT8 bta_av_co_get_cur_hndl() { return bta_av_co_cb.cur_hndl; }

// Returns the element as the peer offered it, meaning its capabilities and not the stream's
// configuration. The walk does not stop at a match, so with several matching streams the last
// allocated one wins. The buffer is left alone when the result is FALSE.
BOOLEAN bta_av_co_get_peer_cfg(UINT8 codec_type, UINT8* p_codec_info) {
  BOOLEAN found = FALSE;
  ForEachStream([&](const tBTA_AV_CO_AI& ai) {
    APPL_TRACE_DEBUG("bta_av_co_get_peer_cfg:%d, ctype:%d", ai.hndl, codec_type);
    if (ai.state != BTA_AV_CO_ST_IN && !Configured(ai)) return;
    const tBTA_AV_CO_PEER* p_peer = PeerOf(&ai);
    const tBTA_AV_CO_SEP* p_sep = p_peer != nullptr ? FindSep(p_peer, codec_type) : nullptr;
    if (p_sep == nullptr) return;
    std::memcpy(p_codec_info, p_sep->codec_info, BTA_AV_CO_ELEM_LEN);
    APPL_TRACE_DEBUG("peer codec info = %s", Hex(p_codec_info).c_str());
    found = TRUE;
  });
  return found;
}

// Unlike bta_av_co_get_peer_cfg, the first matching stream wins. The result points into the peer
// table and should not be held across a new discovery.
const tBTA_AV_CO_SEP* bta_av_co_get_sep_by_codec_type(UINT8 codec_type) {
  const tBTA_AV_CO_SEP* p_found = nullptr;
  ForEachStream([&](const tBTA_AV_CO_AI& ai) {
    if (p_found != nullptr || (ai.state != BTA_AV_CO_ST_IN && !Configured(ai))) return;
    if (const tBTA_AV_CO_PEER* p_peer = PeerOf(&ai)) p_found = FindSep(p_peer, codec_type);
  });
  APPL_TRACE_DEBUG("bta_av_co_get_sep_by_codec_type:%d found:%d", codec_type, p_found != nullptr);
  return p_found;
}

void bta_av_co_promote_incoming() {
  ForEachStream([](tBTA_AV_CO_AI& ai) {
    APPL_TRACE_ERROR("[%d] st:%d need_recfg:%d", ai.hndl, ai.state, ai.need_recfg);
    // The started count needs no update, since the stream was not started before and is not
    // afterwards.
    if (ai.state == BTA_AV_CO_ST_IN) ai.state = BTA_AV_CO_ST_STOPPED;
  });
}

BOOLEAN bta_av_co_chk_reconfig_4file_chg() {
  const UINT8* p_file = bta_av_co_cb.file_codec_info;
  // An SBC element is compared without its last byte, the maximum bitpool: a new maximum alone
  // needs no reconfiguration.
  const int len = std::min<int>(p_file[2] == A2D_MEDIA_CT_SBC ? p_file[0] : p_file[0] + 1, BTA_AV_CO_ELEM_LEN);
  BOOLEAN any = FALSE;
  ForEachStream([&](tBTA_AV_CO_AI& ai) {
    APPL_TRACE_DEBUG("[%d] st:%d need_recfg:%d", ai.hndl, ai.state, ai.need_recfg);
    APPL_TRACE_DEBUG("curr codec info = %s", Hex(ai.codec_info).c_str());
    APPL_TRACE_DEBUG("file codec info = %s", Hex(p_file).c_str());
    // With an SBC file element the length is 6, so bytes 0 to 5 are compared, minimum bitpool
    // included. The maximum may differ for good reason: bta_av_co_match_peer_sep can have lowered
    // the stream's copy to the peer's limit, and comparing it would flag such a stream again and
    // again. The flag is only set here; the reconfigure functions clear it.
    if (Configured(ai) && std::memcmp(ai.codec_info, p_file, len) != 0) {
      ai.need_recfg = 1;
      any = TRUE;
    }
  });
  APPL_TRACE_DEBUG("bta_av_co_chk_reconfig_4file_chg need_recfg:%d", any);
  return any;
}

namespace {

// Moves the stream's element to the file's and asks the AV source to reconfigure the stream onto
// its peer's SEP of that codec; the SEP, or none (the element kept, nothing asked) when the peer
// has no such end point.
const tBTA_AV_CO_SEP* RequestReconfig(tBTA_AV_CO_AI& ai, const UINT8* p_file) {
  const tBTA_AV_CO_PEER* p_peer = PeerOf(&ai);
  const tBTA_AV_CO_SEP* p_sep = p_peer != nullptr ? FindSep(p_peer, p_file[2]) : nullptr;
  // Checked before the element is copied, so a stream whose peer lacks the codec keeps describing
  // the configuration it really has.
  if (p_sep == nullptr) {
    APPL_TRACE_ERROR("bta_av_co reconfig h:x%x: the peer has no end point of codec %d", ai.hndl, p_file[2]);
    return nullptr;
  }
  CopyElem(ai.codec_info, p_file);
  // May lower the maximum bitpool inside ai.codec_info, so it has to run after the file's element
  // is copied in and before info is filled from it. If the file asks for 53 and the peer allows
  // 35, the request carries 35.
  const UINT8 sep_info_idx = bta_av_co_match_peer_sep(ai.hndl, ai.codec_info);
  UINT8 info[AVDT_CODEC_SIZE] = {};
  std::memcpy(info, ai.codec_info, std::min<size_t>(sizeof info, BTA_AV_CO_ELEM_LEN));
  BTA_AvReconfig(ai.hndl, btui_cfg.av_suspd_rcfg ? TRUE : FALSE, sep_info_idx, info, 0, nullptr);
  ++btui_av_cb.rcfg_req_cnt;
  return p_sep;
}

}  // namespace

// Handles every configured stream that is flagged or differs from the file, and returns TRUE if at
// least one request went out. For SBC the length here is 5, so bytes 0 to 4 count: a stream
// differing only in minimum bitpool is reconfigured if the check flagged it, and otherwise left
// alone. An all-zero file element would give -1, which the clamp turns into an empty comparison.
BOOLEAN bta_av_co_reconfig_4file() {
  APPL_TRACE_ERROR("bta_av_co_reconfig_4file:%d", bta_av_co_cb.num_hndls);
  const UINT8* p_file = bta_av_co_cb.file_codec_info;
  // SBC without either bitpool.
  const int len =
      std::clamp<int>(p_file[2] == A2D_MEDIA_CT_SBC ? p_file[0] - 1 : p_file[0] + 1, 0, BTA_AV_CO_ELEM_LEN);
  BOOLEAN any = FALSE;
  ForEachStream([&](tBTA_AV_CO_AI& ai) {
    if (!Configured(ai)) return;
    if (!ai.need_recfg && std::memcmp(ai.codec_info, p_file, len) == 0) return;
    // Cleared before the attempt, so a stream whose peer has no matching end point is not tried
    // again until it is flagged or found different once more.
    ai.need_recfg = 0;
    if (RequestReconfig(ai, p_file) != nullptr) any = TRUE;
  });
  if (any) CopyElem(bta_av_co_cb.cur_codec_info, p_file);
  return any;
}

// Handle 0 picks the first flagged stream in allocation order. A specific handle is reconfigured
// whether or not it is flagged. The result is the SEID of the peer's end point, or 0 when there is
// no such stream or the peer lacks the codec.
UINT8 bta_av_co_reconfig(tBTA_AV_HNDL hndl) {
  APPL_TRACE_ERROR("bta_av_co_reconfig:x%x", hndl);
  tBTA_AV_CO_AI* p_ai = nullptr;
  if (hndl == 0) {
    ForEachStream([&](tBTA_AV_CO_AI& ai) {
      if (p_ai == nullptr && ai.need_recfg) p_ai = &ai;
    });
  } else {
    p_ai = bta_av_co_audio_get_ai(hndl, FALSE);
  }
  if (p_ai == nullptr) return 0;
  const UINT8* p_file = bta_av_co_cb.file_codec_info;
  p_ai->need_recfg = 0;
  const tBTA_AV_CO_SEP* p_sep = RequestReconfig(*p_ai, p_file);
  if (p_sep == nullptr) return 0;
  APPL_TRACE_DEBUG("file codec info = 0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x\n", p_file[0], p_file[1], p_file[2],
                   p_file[3], p_file[4], p_file[5]);
  const UINT8* p = p_ai->codec_info;
  APPL_TRACE_DEBUG("reconfig codec info = 0x%02x-0x%02x-0x%02x-0x%02x-0x%02x-0x%02x\n", p[0], p[1], p[2], p[3], p[4],
                   p[5]);
  return p_sep->seid;
}

// An unknown handle reads as 0, the same as a stream that needs nothing; the query never creates a
// record.
UINT8 bta_av_co_get_need_recfg(tBTA_AV_HNDL hndl) {
  if (hndl == 0) return 0;
  const tBTA_AV_CO_AI* p_ai = bta_av_co_audio_get_ai(hndl, FALSE);
  if (p_ai == nullptr) return 0;
  APPL_TRACE_DEBUG("hndl[%d]:x%x, need_recfg:%d", static_cast<int>(p_ai - bta_av_co_cb.ai), hndl, p_ai->need_recfg);
  return p_ai->need_recfg;
}

tBTA_AV_CO_AI* bta_av_co_audio_get_ai(tBTA_AV_HNDL hndl, BOOLEAN alloc) {
  // Free records carry handle 0, so without this test a lookup of 0 would return an unused record
  // as if it were a stream.
  if (hndl == 0) return nullptr;
  for (tBTA_AV_CO_AI& ai : bta_av_co_cb.ai)
    if (ai.hndl == hndl) return &ai;
  if (!alloc) return nullptr;
  for (int i = 0; i < BTA_AV_CO_NUM_AI; ++i) {
    tBTA_AV_CO_AI& ai = bta_av_co_cb.ai[i];
    if (ai.hndl != 0) continue;
    // Clears what an earlier use may have left, so a new stream starts with state 0 and no
    // reconfiguration flag. The slot number is then appended to alloc_order, without which
    // ForEachStream would not visit the stream.
    std::memset(&ai, 0, sizeof ai);
    ai.hndl = hndl;
    if (bta_av_co_cb.num_hndls < BTA_AV_CO_NUM_AI) bta_av_co_cb.alloc_order[bta_av_co_cb.num_hndls++] = static_cast<UINT8>(i);
    APPL_TRACE_DEBUG("bta_av_co_audio_get_ai alloc: %d(hndl:x%x), num_hndls: %d", i, hndl, bta_av_co_cb.num_hndls);
    return &ai;
  }
  // Every record is in use, so callers must be ready for null even when they ask for allocation.
  return nullptr;
}

// Finds the peer's record or claims a free one, in whichever table the caller passes; audio and
// video have separate ones. Null means that every record is taken by another address.
tBTA_AV_CO_PEER* bta_av_co_get_snk(const BD_ADDR addr, tBTA_AV_CO_PEER* p_table) {
  for (int i = 0; i < BTA_AV_CO_NUM_PEERS; ++i) {
    tBTA_AV_CO_PEER& peer = p_table[i];
    // No recorded end points means free, so the address is written and the counts restart. The
    // claim lasts only once RecordSep has added an entry; until then another address may take the
    // record. The index is stored because streams refer to their peer by it.
    if (peer.num_good == 0) {
      std::memcpy(peer.addr, addr, BD_ADDR_LEN);
      peer.num_seps = 0;
      peer.num_snks = 0;
      peer.index = static_cast<UINT8>(i);
      APPL_TRACE_DEBUG("bta_av_co_get_snk i :%d good: %d", i, peer.num_good);
      return &peer;
    }
    if (std::memcmp(peer.addr, addr, BD_ADDR_LEN) == 0) {
      APPL_TRACE_DEBUG("bta_av_co_get_snk i :%d good: %d", i, peer.num_good);
      return &peer;
    }
  }
  return nullptr;
}

// Does two jobs: returns the index of the peer's end point for this codec, and for SBC lowers the
// maximum bitpool in the caller's element to what that end point allows. It never raises it, so 35
// against a peer limit of 53 stays 35.
UINT8 bta_av_co_match_peer_sep(tBTA_AV_HNDL hndl, UINT8* p_codec_info) {
  const tBTA_AV_CO_AI* p_ai = bta_av_co_audio_get_ai(hndl, FALSE);
  const tBTA_AV_CO_PEER* p_peer = p_ai != nullptr ? PeerOf(p_ai) : nullptr;
  const tBTA_AV_CO_SEP* p_sep = p_peer != nullptr ? FindSep(p_peer, p_codec_info[2]) : nullptr;
  if (p_sep == nullptr) return BTA_AV_CO_NO_SEP;
  APPL_TRACE_DEBUG("[%d] sep_info_idx: %d codec_type:%d", static_cast<int>(p_sep - p_peer->seps), p_sep->sep_info_idx,
                   p_codec_info[2]);
  if (p_codec_info[2] == A2D_MEDIA_CT_SBC) {
    APPL_TRACE_DEBUG("info len:%d, max_bitpool: %x/%x", p_codec_info[0], p_codec_info[kSbcMaxBitpoolByte],
                     p_sep->codec_info[kSbcMaxBitpoolByte]);
    if (p_sep->codec_info[kSbcMaxBitpoolByte] < p_codec_info[kSbcMaxBitpoolByte])
      p_codec_info[kSbcMaxBitpoolByte] = p_sep->codec_info[kSbcMaxBitpoolByte];
  }
  return p_sep->sep_info_idx;
}

// Counts afresh from the states instead of adding and subtracting, so a repeated start or stop
// cannot make the number drift. Call it after each change of state.
UINT8 bta_av_co_count_started() {
  UINT8 n = 0;
  for (const tBTA_AV_CO_AI& ai : bta_av_co_cb.ai)
    if (ai.hndl != 0 && ai.state == BTA_AV_CO_ST_STARTED) ++n;
  bta_av_co_cb.num_started = n;
  return n;
}

// Fills a fixed layout of BTA_AV_CO_SYNC_LEN bytes: one block per peer with its elements and then
// their count, followed by three bytes per stream and a final stream count. Unused places stay
// zero from the initial clearing.
void bta_av_co_get_sync_info(UINT8* p_record) {
  APPL_TRACE_DEBUG("bta_av_co_get_sync_info");
  std::memset(p_record, 0, BTA_AV_CO_SYNC_LEN);
  UINT8* p_streams = p_record + BTA_AV_CO_SYNC_PEERS * BTA_AV_CO_SYNC_PEER_LEN;
  int n = 0;
  ForEachStream([&](const tBTA_AV_CO_AI& ai) {
    UINT8* p_entry = p_streams + 3 * n++;
    p_entry[0] = ai.hndl;
    p_entry[1] = ai.peer_idx;
    p_entry[2] = ai.state;
    // The stream entry above is written in any case; only the peer block is left out when the
    // record has no room for that index. The same test guards the peers array, so
    // BTA_AV_CO_SYNC_PEERS must not exceed its size.
    if (ai.peer_idx >= BTA_AV_CO_SYNC_PEERS) return;
    const tBTA_AV_CO_PEER& peer = bta_av_co_cb.peers[ai.peer_idx];
    UINT8* p_block = p_record + ai.peer_idx * BTA_AV_CO_SYNC_PEER_LEN;
    const int seps = std::min<int>(peer.num_good, BTA_AV_CO_SYNC_ELEMS);
    for (int i = 0; i < seps; ++i) std::memcpy(p_block + i * BTA_AV_CO_ELEM_LEN, peer.seps[i].codec_info, BTA_AV_CO_ELEM_LEN);
    // The count sits behind the space for all elements, not behind the last one used, so its
    // offset does not depend on how many there are. Two streams with the same peer simply write
    // the same block twice.
    p_block[BTA_AV_CO_SYNC_ELEMS * BTA_AV_CO_ELEM_LEN] = static_cast<UINT8>(seps);
  });
  // Placed after room for BTA_AV_CO_NUM_AI entries, so a reader finds it at the same offset
  // however many streams exist.
  p_streams[3 * BTA_AV_CO_NUM_AI] = static_cast<UINT8>(n);
}
