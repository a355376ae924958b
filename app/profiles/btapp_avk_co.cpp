// The AV sink's call-outs as the application answers them: the sink's end points (SBC, MPEG-1,2
// audio, H.263 video), the configuration it chooses or accepts, the glue that hands the stream to
// UCODEC (GKI task 10) and the names of the dump files under test_files\avk.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/btui_app.h"
#include "app/profiles/btapp_avk.h"
#include "bta/av/bta_avk_co.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"
#include "stack/btu/btu.h"
#include "stack/vdp/vdp_api.h"

namespace {

// Every set-configuration answer carries one of these two categories. Audio answers and the codec
// errors of video_check use 7; 4 goes out only when a video proposal asks for content protection.
constexpr UINT8 kCategoryCodec = 7;
constexpr UINT8 kCategoryProtect = 4;
constexpr UINT8 kFail = 10;               // no configuration chosen; unknown audio codec
constexpr UINT8 kVideoBadCodec = 0xC1;    // codec type not supported
constexpr UINT8 kVideoBadLevel = 0xC3;    // level not supported
constexpr UINT8 kProtectRefused = 0xE0;   // content protection not supported
// In units of 0.1 ms, so 5000 reports 500 ms. Audio and video both send this value.
constexpr UINT16 kDelay = 5000;           // 0.1 ms
// 0xE0 is 0x80, 0x40 and 0x20 together. A proposal of 0x80 or 0xC0 contains the mask bit and
// passes the level test, while 0x60 does not and is answered with 0xC3.
constexpr UINT8 kVideoLevels = 0xE0;      // what the video end point offers
constexpr UINT8 kVideoLevelMask = 0x80;   // what a proposal must include
constexpr UINT16 kSbcHdrLen = 1;          // the SBC media payload header: frame count
constexpr UINT16 kM12HdrLen = 4;          // the MPEG audio payload header
constexpr int kMaxCandidates = 32;
constexpr UINT32 kMediaBufLen = 65535;
constexpr const char* kDumpFolder = "test_files\\avk";

// This one record is what audio_init offers, what limits the choice in audio_getcfg and what
// audio_setcfg checks a proposal against, so a change here moves all three together. The last two
// fields are the bitpool limits, maximum first.
constexpr A2D_SBC_CIE kSbcCaps = {
    A2D_SBC_IE_SAMP_FREQ_16 | A2D_SBC_IE_SAMP_FREQ_32 | A2D_SBC_IE_SAMP_FREQ_44 | A2D_SBC_IE_SAMP_FREQ_48,
    A2D_SBC_IE_CH_MD_MONO | A2D_SBC_IE_CH_MD_DUAL | A2D_SBC_IE_CH_MD_STEREO | A2D_SBC_IE_CH_MD_JOINT,
    A2D_SBC_IE_BLOCKS_4 | A2D_SBC_IE_BLOCKS_8 | A2D_SBC_IE_BLOCKS_12 | A2D_SBC_IE_BLOCKS_16,
    A2D_SBC_IE_SUBBAND_4 | A2D_SBC_IE_SUBBAND_8,
    A2D_SBC_IE_ALLOC_MD_S | A2D_SBC_IE_ALLOC_MD_L,
    89,
    2};
constexpr A2D_M12_CIE kM12Caps = {0x20, TRUE, 0x0F, TRUE, 0x3F, TRUE, 0x1FA1};
// When the sink chooses: 44.1 kHz, 16 blocks, 8 sub-bands, loudness; no mode or bitpool preference.
constexpr A2D_SBC_CIE kSbcPref = {A2D_SBC_IE_SAMP_FREQ_44, 0, A2D_SBC_IE_BLOCKS_16, A2D_SBC_IE_SUBBAND_8,
                                  A2D_SBC_IE_ALLOC_MD_L,   0, 0};

// One peer end point as audio_getcfg received it. codec_info is copied before the selection
// rewrites the caller's buffer, so it holds the peer's capabilities and not the chosen
// configuration.
struct Candidate {
  UINT8 codec_info[AVDT_CODEC_SIZE];
  UINT8 seid;
  UINT8 sep_info_idx;
};

// State carried between the audio call-outs. disc_res starts a round, audio_getcfg fills cand and
// current once per peer end point, audio_setcfg replaces current with the peer's proposal, and
// audio_open falls back on current when no proposal was accepted. The record must stay plain data,
// because btapp_avk_co_reset_state clears it with memset.
struct CoState {
  BD_ADDR peer;
  UINT8 num_seps;
  UINT8 num_snk;
  UINT8 good;
  UINT8 next;
  // Slot in cand of the last SBC end point that could be configured. It is not the SEP information
  // index, which sbc_choice holds.
  UINT8 sbc_index;
  Candidate cand[kMaxCandidates];
  // The offset of 1 keeps index 0 apart from "none": an SBC end point at index 0 is stored as 1
  // and handed back as 1 - 1 = 0.
  UINT8 sbc_choice;  // SEP information index of the offered SBC end point + 1; 0 none
  // The chosen or proposed codec element, length byte first, in the form btui_avk_codec_sbc_cnf
  // reads.
  UINT8 current[AVDT_CODEC_SIZE];
  // Set once a configuration was accepted or applied, cleared by audio_close. While it is 0,
  // audio_open configures an SBC stream itself.
  UINT8 configured;
};
CoState g_co;
tUCODEC_CNF g_last_cnf;
// Static because AVDT goes on using the buffer after video_open has returned. There is only one,
// so it serves one open video stream at a time.
UINT8 g_video_media_buf[kMediaBufLen];

// One-hot field lookups: the element bit and the codec's value.
struct BitValue {
  UINT8 bit;
  UINT8 value;
};
constexpr BitValue kFreq[] = {{A2D_SBC_IE_SAMP_FREQ_16, 0}, {A2D_SBC_IE_SAMP_FREQ_32, 1},
                              {A2D_SBC_IE_SAMP_FREQ_44, 2}, {A2D_SBC_IE_SAMP_FREQ_48, 3}};
constexpr BitValue kMode[] = {{A2D_SBC_IE_CH_MD_MONO, 0}, {A2D_SBC_IE_CH_MD_DUAL, 1},
                              {A2D_SBC_IE_CH_MD_STEREO, 2}, {A2D_SBC_IE_CH_MD_JOINT, 3}};
// Blocks and sub-bands map to the real counts, whereas frequency, mode and allocation map to codes
// that start at 0.
constexpr BitValue kBlocks[] = {{A2D_SBC_IE_BLOCKS_4, 4}, {A2D_SBC_IE_BLOCKS_8, 8},
                                {A2D_SBC_IE_BLOCKS_12, 12}, {A2D_SBC_IE_BLOCKS_16, 16}};
constexpr BitValue kSubbands[] = {{A2D_SBC_IE_SUBBAND_4, 4}, {A2D_SBC_IE_SUBBAND_8, 8}};
constexpr BitValue kAlloc[] = {{A2D_SBC_IE_ALLOC_MD_S, 0}, {A2D_SBC_IE_ALLOC_MD_L, 1}};

// The value of the field's one bit; false when the field does not carry exactly one known bit.
template <size_t N>
bool lookup(const BitValue (&table)[N], UINT8 field, UINT8* p_value) {
  for (const BitValue& e : table) {
    // The whole masked field is compared, not tested bit by bit. A field with both the 44.1 and
    // the 48 kHz bit equals neither entry and fails, as does an empty field. On failure *p_value
    // is left as it was.
    if (field == e.bit) {
      *p_value = e.value;
      return true;
    }
  }
  return false;
}

// Reads p[1] to p[6] without looking at the length in p[0], so the caller must pass at least 7
// readable bytes.
void trace_element(const char* p_what, const UINT8* p) {
  APPL_TRACE_EVENT("%s: 0x%02X%02X%02X%02X%02X%02X", p_what, p[1], p[2], p[3], p[4], p[5], p[6]);
}

// ----- Audio call-outs --------------------------------------------------------------------------------

BOOLEAN audio_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8*, UINT8 index) {
  *p_num_protect = 0;
  // Index 0 is SBC and index 1 MPEG audio; FALSE says there is no end point at that index. UCODEC
  // is initialised along with index 0 only, so asking for index 0 again initialises it again.
  if (index == 0) {
    APPL_TRACE_EVENT("bta_avk_co_audio_init: %d", index);
    g_co.good = 0;
    *p_codec_type = A2D_MEDIA_CT_SBC;
    A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &kSbcCaps, p_codec_info);
    btui_avk_codec_init();
    return TRUE;
  }
  if (index == 1) {
    *p_codec_type = A2D_MEDIA_CT_M12;
    A2D_BldM12Info(AVDT_MEDIA_AUDIO, &kM12Caps, p_codec_info);
    APPL_TRACE_EVENT("bta_avk_co_init m12 [%x;%x;%x;%x;%x]", p_codec_info[3], p_codec_info[4], p_codec_info[5],
                     p_codec_info[6], p_codec_info[7]);
    return TRUE;
  }
  return FALSE;
}

void disc_res(UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr) {
  // audio_getcfg recognises the peer's last end point by this count, so disc_res has to run before
  // the first audio_getcfg of a round.
  g_co.num_seps = num_seps;
  g_co.num_snk = num_snk;
  bdaddr_copy(g_co.peer, addr);
  g_co.good = 0;
  g_co.next = 0;
  g_co.sbc_index = 0;
  APPL_TRACE_EVENT("bta_avk_co_disc_res out : good: %d num_seps = %d", g_co.good, num_seps);
}

UINT8 audio_getcfg(UINT8 codec_type, UINT8* p_codec_info, UINT8* p_sep_info_idx, UINT8 seid, UINT8* p_num_protect,
                   UINT8*) {
  UINT8 status = kFail;
  *p_num_protect = 0;
  // With all 32 slots used, a further end point is not examined and keeps the failure status, but
  // the SBC substitution below can still apply to it.
  if (g_co.next < kMaxCandidates) {
    Candidate& c = g_co.cand[g_co.next];
    std::memcpy(c.codec_info, p_codec_info, AVDT_CODEC_SIZE);
    if (codec_type == A2D_MEDIA_CT_SBC) {
      // Rewrites p_codec_info in place from the peer's capabilities to one configuration, which is
      // why the copy into the candidate comes first and the copy into current after.
      status = bta_av_sbc_select_cfg(p_codec_info, &kSbcCaps, &kSbcPref);
      // Only a configuration that could be chosen is kept to be offered again.
      if (status == A2D_SUCCESS) {
        std::memcpy(g_co.current, p_codec_info, AVDT_CODEC_SIZE);
        g_co.sbc_index = g_co.next;
        g_co.sbc_choice = static_cast<UINT8>(*p_sep_info_idx + 1);
      }
    } else if (codec_type == A2D_MEDIA_CT_M12) {
      status = A2D_SUCCESS;
    }
    c.sep_info_idx = *p_sep_info_idx;
    if (status == A2D_SUCCESS) {
      APPL_TRACE_EVENT("[%d] codec_type: %d sep_info_idx: %d", g_co.next, codec_type, *p_sep_info_idx);
      c.seid = seid;
      g_co.good++;
      // The slot advances only on success, so an end point that was refused is overwritten by the
      // next one.
      g_co.next++;
    }
  }
  // SBC wins: on the peer's last end point the SBC choice is given instead.
  if (g_co.sbc_choice != 0 && g_co.num_seps > 0 && *p_sep_info_idx == g_co.num_seps - 1) {
    // With two end points, SBC at index 0 and MPEG audio at index 1, the call for index 1 finds
    // sbc_choice 1 and num_seps - 1 = 1. The caller gets the SBC element back with index 0 and
    // success, even if the last end point itself was refused. Clearing sbc_choice makes the
    // substitution happen once.
    std::memcpy(p_codec_info, g_co.current, AVDT_CODEC_SIZE);
    *p_sep_info_idx = static_cast<UINT8>(g_co.sbc_choice - 1);
    g_co.sbc_choice = 0;
    status = A2D_SUCCESS;
  }
  APPL_TRACE_EVENT("status: %d", status);
  return status;
}

// Judges a configuration the peer proposes. Acceptance is reported to the stack by the codec glue
// while it configures UCODEC; this routine itself sends only refusals.
void audio_setcfg(UINT8 codec_type, const UINT8* p_codec_info, UINT8, const BD_ADDR, UINT8, const UINT8*) {
  APPL_TRACE_EVENT("bta_avk_co_setconfig");
  UINT8 err = kFail;
  if (codec_type == A2D_MEDIA_CT_SBC) {
    err = bta_av_sbc_check_cfg(p_codec_info, &kSbcCaps);
    if (err == A2D_SUCCESS && !btui_avk_codec_sbc_cnf(p_codec_info, TRUE)) err = kFail;
  } else if (codec_type == A2D_MEDIA_CT_M12) {
    err = bta_av_m12_check_cfg(p_codec_info, &kM12Caps);
    if (err == A2D_SUCCESS) btui_avk_codec_m12_cnf(p_codec_info);
  }
  // Happens for refused proposals too, so current then no longer holds the choice made by
  // audio_getcfg.
  std::memcpy(g_co.current, p_codec_info, AVDT_CODEC_SIZE);
  g_co.next = 0;
  if (err != A2D_SUCCESS) {
    bta_avk_ci_setconfig(BTA_AVK_CHNL_AUDIO, err, kCategoryCodec);
    return;
  }
  g_co.configured = 1;
}

void audio_open(UINT8 codec_type, const UINT8*, UINT16 mtu) {
  APPL_TRACE_EVENT("bta_avk_co_audio_open mtu:%d", mtu);
  // No proposal was accepted for this stream, so the configuration is the one audio_getcfg left in
  // current. FALSE is passed because no set-configuration is waiting for an answer.
  if (!g_co.configured && codec_type == A2D_MEDIA_CT_SBC) {
    btui_avk_codec_sbc_cnf(g_co.current, FALSE);
    g_co.configured = 1;
  }
  if (codec_type == A2D_MEDIA_CT_SBC || codec_type == A2D_MEDIA_CT_M12) btui_avk_codec_open();
}

void audio_close(void) {
  g_co.configured = 0;
  btui_avk_codec_close();
}

void audio_start(UINT8 codec_type) {
  if (codec_type == A2D_MEDIA_CT_SBC || codec_type == A2D_MEDIA_CT_M12) btui_avk_codec_start();
}

void audio_stop(void) { btui_avk_codec_stop(); }

// Takes ownership of the packet: the write routines send it on or free it, and a packet of another
// codec is freed here.
void audio_data(UINT8 codec_type, BT_HDR* p_pkt, UINT32 time_stamp, UINT16 seq_num, UINT8) {
  if (p_pkt == nullptr) return;
  APPL_TRACE_DEBUG("bta_avk_co_audio_data, timestamp = %d, seq_num = %d", time_stamp, seq_num);
  if (codec_type == A2D_MEDIA_CT_SBC) btui_avk_codec_write_sbc(p_pkt, time_stamp, seq_num);
  else if (codec_type == A2D_MEDIA_CT_M12) btui_avk_codec_write_m12(p_pkt, time_stamp, seq_num);
  else GKI_freebuf(p_pkt);
}

void audio_delay(UINT16 err) {
  // Only the first report that is due is answered; a failed one is not sent again.
  if (err == 0) BTA_AvkDelayReport(BTA_AVK_CHNL_AUDIO, kDelay);
}

// ----- Video call-outs --------------------------------------------------------------------------------

BOOLEAN video_init(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8*, UINT8 index) {
  if (index != 0) return FALSE;
  APPL_TRACE_EVENT("bta_av_co_video_init");
  *p_codec_type = VDP_MEDIA_CT_H263_P0;
  *p_num_protect = 0;
  VDP_SetCodecInfo(p_codec_info, VDP_MEDIA_TYPE_VIDEO, VDP_MEDIA_CT_H263_P0, kVideoLevels);
  return TRUE;
}

void video_disc_res(UINT8, UINT8, const BD_ADDR) {}

// It fails for each end point, so a video configuration is never chosen here; it can only come in
// as a proposal through video_setcfg.
UINT8 video_getcfg(UINT8, UINT8*, UINT8*, UINT8, UINT8*, UINT8*) { return kFail; }

// 0 accepts; otherwise the error, with its category in *p_category.
UINT8 video_check(UINT8 codec_type, const UINT8* p_codec_info, UINT8 num_protect, UINT8* p_category) {
  *p_category = kCategoryCodec;
  if (codec_type < VDP_MEDIA_CT_H263_P0 || codec_type > VDP_MEDIA_CT_H263_P8) return kVideoBadCodec;
  // A well-formed video element whose levels lack the lowest one names a level we do not play.
  if (p_codec_info != nullptr && p_codec_info[0] == VDP_CODEC_INFO_LEN &&
      (p_codec_info[1] >> 4) == VDP_MEDIA_TYPE_VIDEO && p_codec_info[2] == codec_type &&
      codec_type != VDP_MEDIA_CT_MPEG4 && !(p_codec_info[3] & kVideoLevelMask))
    return kVideoBadLevel;
  UINT8 media = 0, type = 0, levels = 0;
  // The parser's own error code is passed on unchanged as the answer, under the codec category set
  // at the top.
  const UINT8 r = VDP_GetCodecInfo(p_codec_info, &media, &type, &levels);
  if (r != VDP_SUCCESS) return r;
  // The type inside the element must agree with the type the stack passed beside it.
  if (type != codec_type) return VDP_WRONG_CODEC;
  if (type != VDP_MEDIA_CT_MPEG4 && !(levels & kVideoLevelMask)) return kVideoBadLevel;
  // Tested last, so a proposal with both a codec error and content protection is refused for the
  // codec.
  if (num_protect > 0) {
    *p_category = kCategoryProtect;
    return kProtectRefused;
  }
  return 0;
}

void video_setcfg(UINT8 codec_type, const UINT8* p_codec_info, UINT8, const BD_ADDR, UINT8 num_protect, const UINT8*) {
  UINT8 category = kCategoryCodec;
  // Accepting and refusing both go out through the one call below, unlike audio, where the codec
  // glue sends the acceptance.
  const UINT8 result = video_check(codec_type, p_codec_info, num_protect, &category);
  bta_avk_ci_setconfig(BTA_AVK_CHNL_VIDEO, result, result == 0 ? kCategoryCodec : category);
}

void video_open(UINT8, const UINT8*, UINT8 avdt_handle, UINT16) {
  AVDT_SetMediaBuf(avdt_handle, g_video_media_buf, kMediaBufLen);
}
void video_nothing(void) {}
void video_start(UINT8) {}
// The frame is only traced; it is neither kept nor freed here.
void video_data(UINT8, UINT8*, UINT32, UINT32, UINT16, UINT8, UINT8) { APPL_TRACE_DEBUG("bta_avk_co_video_data"); }
void video_delay(UINT16 err) {
  if (err == 0) BTA_AvkDelayReport(BTA_AVK_CHNL_VIDEO, kDelay);
}

// Posts a media buffer to UCODEC with its payload header of `hdr_len` bytes taken off.
void write_media(BT_HDR* p_buf, UINT16 hdr_len, const char* p_fmt, UINT32 timestamp, UINT16 seq_num) {
  // A packet with nothing after its header is dropped. The test also protects the subtraction
  // below, which would wrap in 16 bits if the packet were shorter than the header.
  if (p_buf->len <= hdr_len) {
    GKI_freebuf(p_buf);
    return;
  }
  // The header is skipped without copying: an SBC packet with len 120 and offset 20 becomes len
  // 119 and offset 21, and an MPEG one with the same values becomes 116 and 24.
  p_buf->len = static_cast<UINT16>(p_buf->len - hdr_len);
  p_buf->offset = static_cast<UINT16>(p_buf->offset + hdr_len);
  // Traced before the send, because the buffer belongs to the UCODEC task afterwards. Each p_fmt
  // must take length, offset, timestamp and sequence number in this order; the last two are used
  // for the trace alone.
  APPL_TRACE_DEBUG(p_fmt, p_buf->len, p_buf->offset, timestamp, seq_num);
  GKI_send_msg(UCODEC_TASK_ID, UCODEC_MBOX, p_buf);
}

}  // namespace

// ----- Codec glue -----------------------------------------------------------------------------------------

void btui_avk_codec_init() {
  APPL_TRACE_EVENT("btui_avk_codec_init");
  UCODEC_Init(UCODEC_ID_1);
}

// Opens nothing: UCODEC is opened by btui_avk_codec_start, when the stream first starts.
void btui_avk_codec_open() { APPL_TRACE_EVENT("******** btui_avk_codec_open ********"); }

void btui_avk_codec_start() {
  // After open, start, stop, start, the second start finds 1 and leaves UCODEC as it is, since the
  // stop did not close it. Only a start that finds 0 calls UCODEC_Open.
  if (btapp_avk_cb.codec_restart == 1) {
    btapp_avk_cb.codec_restart = 0;
    APPL_TRACE_EVENT("******** btui_avk_codec_restart ********");
  } else if (btapp_avk_cb.codec_restart == 0) {
    APPL_TRACE_EVENT("******** btui_avk_codec_start ********");
    UCODEC_Open(UCODEC_ID_1);
  }
}

void btui_avk_codec_stop() {
  APPL_TRACE_EVENT("******** btui_avk_codec_stop ********");
  btapp_avk_cb.codec_restart = 1;
}

void btui_avk_codec_close() {
  APPL_TRACE_EVENT("******** btui_avk_codec_stop ********");
  UCODEC_Close(UCODEC_ID_1);
  // The codec is now really closed, so the next start must open it again instead of taking the
  // restart path.
  btapp_avk_cb.codec_restart = 0;
}

void btui_avk_codec_write_sbc(BT_HDR* p_buf, UINT32 timestamp, UINT16 seq_num) {
  write_media(p_buf, kSbcHdrLen, "btui_avk_codec_write_sbc len:%d offset:%d timestamp:%d, seq_num:%d", timestamp,
              seq_num);
}

void btui_avk_codec_write_m12(BT_HDR* p_buf, UINT32 timestamp, UINT16 seq_num) {
  write_media(p_buf, kM12HdrLen, "btui_avk_codec_write_m12 len:%d offset:%d timestamp:%d, seq_num:%d", timestamp,
              seq_num);
}

BOOLEAN btui_avk_codec_sbc_cnf(const UINT8* p, BOOLEAN answer) {
  trace_element("btui_avk_codec_sbc_cnf", p);
  btapp_avk_cb.codec_kind = 0;
  if (answer) bta_avk_ci_setconfig(BTA_AVK_CHNL_AUDIO, 0, kCategoryCodec);
  tUCODEC_CNF cnf;
  std::memset(&cnf, 0, sizeof(cnf));
  cnf.MediaType = UCODEC_MEDIA_AUDIO;
  cnf.CodecId = UCODEC_AUDIO_SBC;
  bool ok = true;
  // Byte 3 holds frequency and channel mode, byte 4 blocks, sub-bands and allocation. For 0x21
  // 0x15 0x02 0x35 the record gets frequency 2 (44.1 kHz), mode 3 (joint stereo), 16 blocks, 8
  // sub-bands, allocation 1 and bitpool 2 to 53. A bad field does not end the checks, so later
  // ones are traced as well.
  if (!lookup(kFreq, p[3] & A2D_SBC_IE_SAMP_FREQ_MSK, &cnf.SampleFreq)) {
    APPL_TRACE_ERROR("ERROR: wrong sample freq for config");
    ok = false;
  }
  if (!lookup(kMode, p[3] & A2D_SBC_IE_CH_MD_MSK, &cnf.ChannelMode)) {
    APPL_TRACE_ERROR("ERROR: wrong ChannelMode for config");
    ok = false;
  }
  if (!lookup(kBlocks, p[4] & A2D_SBC_IE_BLOCKS_MSK, &cnf.NumOfBlocks)) {
    APPL_TRACE_ERROR("ERROR: wrong block len for config");
    ok = false;
  }
  if (!lookup(kSubbands, p[4] & A2D_SBC_IE_SUBBAND_MSK, &cnf.NumOfSubBands) ||
      !lookup(kAlloc, p[4] & A2D_SBC_IE_ALLOC_MD_MSK, &cnf.AllocMethod)) {
    APPL_TRACE_ERROR("ERROR: wrong subband");
    ok = false;
  }
  cnf.MinBitPool = p[5];
  cnf.MaxBitPool = p[6];
  // Kept before the result is tested, so a rejected element can be inspected too; its bad fields
  // read 0 from the memset.
  g_last_cnf = cnf;
  // A field without its one bit has no codec value: the codec is not given a guess.
  if (!ok) return FALSE;
  UCODEC_Configure(UCODEC_ID_1, 0, &cnf);
  // Replaces the volume in the control block as well, so a level set earlier does not survive a
  // new SBC configuration.
  btui_avk_set_volume(BTAPP_AVK_SBC_VOLUME);
  return TRUE;
}

void btui_avk_codec_m12_cnf(const UINT8* p) {
  trace_element("btui_avk_codec_m12_cnf", p);
  btapp_avk_cb.codec_kind = 1;
  bta_avk_ci_setconfig(BTA_AVK_CHNL_AUDIO, 0, kCategoryCodec);
  // Only the codec id is handed over; none of the element's fields reach UCODEC, and the volume is
  // left alone.
  tUCODEC_CNF cnf;
  std::memset(&cnf, 0, sizeof(cnf));
  cnf.MediaType = UCODEC_MEDIA_AUDIO;
  cnf.CodecId = UCODEC_AUDIO_MPEG;
  UCODEC_Configure(UCODEC_ID_1, 0, &cnf);
}

const tUCODEC_CNF& btui_avk_last_sbc_cnf() { return g_last_cnf; }

void btui_avk_set_volume(UINT8 volume) {
  btapp_avk_cb.volume = volume;
  tUCODEC_CNF cnf;
  std::memset(&cnf, 0, sizeof(cnf));
  cnf.MediaType = UCODEC_MEDIA_AUDIO;
  // This id marks the record as a volume change, so the stream fields can stay 0.
  cnf.CodecId = UCODEC_AUDIO_VOLUME;
  cnf.volume = volume;
  UCODEC_Configure(UCODEC_ID_1, 0, &cnf);
}

const char* btui_avk_get_fname(UINT8 codec_kind) {
  if (!btui_cfg.avk_file_dump) return nullptr;
  const char* p_ext = nullptr;
  if (codec_kind == 0) p_ext = ".sbc";
  else if (codec_kind == 1) p_ext = ".mp3";
  if (p_ext == nullptr) {
    APPL_TRACE_ERROR("btui_avk_get_fname : Unknown afmt %d", codec_kind);
    return nullptr;
  }
  std::string folder = btui_cfg.root_path;
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  // The folders are made on the first dump, so that a fresh install can dump at once.
  os::MakeDirectory(folder + "\\test_files");
  folder += "\\";
  folder += kDumpFolder;
  os::MakeDirectory(folder);
  const char* p_base = btapp_avk_cb.dump_base[0] != '\0' ? btapp_avk_cb.dump_base : "avk";
  // With root D:\bt\, no dump_base, counter 7 and kind 0 the path is
  // D:\bt\test_files\avk\avk0007.sbc. It is built in the control block, so the returned pointer
  // holds this name only until the next call.
  const int n = std::snprintf(btapp_avk_cb.dump_path, sizeof(btapp_avk_cb.dump_path), "%s\\%s%04u%s", folder.c_str(),
                              p_base, static_cast<unsigned>(btapp_avk_cb.dump_counter % 10000), p_ext);
  // snprintf returns the length the full path needs, so a value of 600 or more means it was cut
  // off. The counter has not moved at that point, and the number is used by the next call.
  if (n < 0 || n >= static_cast<int>(sizeof(btapp_avk_cb.dump_path))) {
    APPL_TRACE_ERROR("btui_avk_get_fname : path too long");
    return nullptr;
  }
  // Stays within four digits: 0000 follows 9999, and names then repeat.
  btapp_avk_cb.dump_counter = static_cast<UINT16>((btapp_avk_cb.dump_counter + 1) % 10000);
  return btapp_avk_cb.dump_path;
}

// Leaves btapp_avk_cb alone, so codec_restart, the volume and the dump counter keep their values.
void btapp_avk_co_reset_state() {
  std::memset(&g_co, 0, sizeof(g_co));
  std::memset(&g_last_cnf, 0, sizeof(g_last_cnf));
}

void btapp_avk_install() {
  // Both tables are filled by position, so each list must follow the member order of its
  // structure. In the video table video_nothing stands for both close and stop.
  bta_avk_a2d_cos = {audio_init, disc_res, audio_getcfg, audio_setcfg, audio_open,
                     audio_close, audio_start, audio_stop, audio_data, audio_delay};
  bta_avk_vdp_cos = {video_init,    video_disc_res, video_getcfg, video_setcfg, video_open,
                     video_nothing, video_start,    video_nothing, video_data,  video_delay};
  ucodec_app_seams.get_fname = btui_avk_get_fname;
  btui_app_profile_starts.avk = btapp_avk_init;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_AVK] = btui_bta_avk_evt_hdlr;
}
