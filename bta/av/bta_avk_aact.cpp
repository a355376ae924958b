// The BTA AV sink's stream actions: the A2DP/VDP registration of a channel's SEPs, the search and
// signalling link of an open, the peer's configuration and reconfiguration, delay reports, start,
// stop and suspend, content protection, close and clean-up, and the media callbacks that hand every
// received packet to the application. Each action gets the SCB and the message that drove the
// stream machine; BTU task only.
#include <cstring>

#include "bta/av/bta_avk_int.h"
#include "bta/av/bta_avk_lower.h"
#include "stack/l2cap/l2c_api.h"

namespace {

// An open looks for the source class in the peer's records, while the records registered here
// offer the sink classes. The two directions must not be swapped.
constexpr UINT16 kUuidA2dpSource = 0x110A;
constexpr UINT16 kUuidA2dpSink = 0x110B;
constexpr UINT16 kUuidVdpSink = 0x1304;
constexpr UINT16 kA2dpSinkFeatures = 0x0001;  // headphone
constexpr UINT8 kCodecMediaTypeIdx = 1;       // media type in the high nibble
// Index into a codec element, one past the media type byte. config_ind, save_caps and reconfig_rsp
// read the codec type here instead of receiving it as a separate argument.
constexpr UINT8 kCodecTypeIdx = 2;
constexpr UINT16 kRtpHeaderSize = 12;         // the peer's media MTU carries the RTP header
// The capability comparison in bta_avk_config_ind looks at the low byte alone, so a bit above
// 0x00FF in either mask neither helps nor blocks a configuration.
constexpr UINT16 kLowPscBits = 0x00FF;
constexpr UINT8 kReportTsid = 2;              // reporting channel of the audio stream
constexpr UINT8 kVideoMediaTsid = 4;          // multiplexed media channel of the video stream
constexpr UINT8 kHciErrConnTimeout = 0x08;    // the last ACL went by supervision time-out
constexpr UINT8 kAclPriorityNormal = 0;
constexpr UINT8 kAclPriorityHigh = 1;
constexpr UINT8 kAclPriorityBothDirections = 2;
// The service category named in a refusal: 7 is Media Codec in AVDTP, so the peer learns which
// part of its configuration was turned down.
constexpr UINT8 kCategoryCodec = 7;
constexpr UINT16 kA2dAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                                ATTR_ID_BT_PROFILE_DESC_LIST};
constexpr UINT16 kVdpAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST};

// A null message reads as 0, so the confirmations that use this treat a missing message as
// success.
UINT8 err_code(const tBTA_AVK_DATA* p_data) { return p_data != nullptr ? p_data->str_msg.msg.hdr.err_code : 0; }
bool is_audio(const tBTA_AVK_SCB* p_scb) { return p_scb->media_type == AVDT_MEDIA_AUDIO; }
// p_cos is untyped. This cast and the one in video_cos hold because registration sets p_cos and
// media_type together, so test is_audio before using either.
const tBTA_AVK_CO_FUNCTS* audio_cos(const tBTA_AVK_SCB* p_scb) {
  return static_cast<const tBTA_AVK_CO_FUNCTS*>(p_scb->p_cos);
}
const tBTA_AVK_CO_VIDEO_FUNCTS* video_cos(const tBTA_AVK_SCB* p_scb) {
  return static_cast<const tBTA_AVK_CO_VIDEO_FUNCTS*>(p_scb->p_cos);
}

// The two call-out tables share their slots' meaning; these pick the channel's.
void co_setcfg(const tBTA_AVK_SCB* p_scb, const UINT8* p_codec_info, UINT8 seid, UINT8 num_protect,
               const UINT8* p_protect) {
  // The element and protection data are passed separately from the SCB because a reconfiguration
  // offers values that are not in p_scb->cfg yet, while a first configuration passes the stored
  // ones.
  if (is_audio(p_scb))
    audio_cos(p_scb)->setcfg(p_scb->codec_type, p_codec_info, seid, p_scb->peer_addr, num_protect, p_protect);
  else
    video_cos(p_scb)->setcfg(p_scb->codec_type, p_codec_info, seid, p_scb->peer_addr, num_protect, p_protect);
}
void co_start(const tBTA_AVK_SCB* p_scb) {
  if (is_audio(p_scb)) audio_cos(p_scb)->start(p_scb->codec_type);
  else video_cos(p_scb)->start(p_scb->codec_type);
}
void co_stop(const tBTA_AVK_SCB* p_scb) {
  if (is_audio(p_scb)) audio_cos(p_scb)->stop();
  else video_cos(p_scb)->stop();
}
void co_close(const tBTA_AVK_SCB* p_scb) {
  if (is_audio(p_scb)) audio_cos(p_scb)->close();
  else video_cos(p_scb)->close();
}
// A zero err asks the application for a delay report. bta_avk_delay_cfm calls the same slot with a
// nonzero code when the peer did not take one.
void co_delay(const tBTA_AVK_SCB* p_scb, UINT16 err) {
  if (is_audio(p_scb)) audio_cos(p_scb)->delay(err);
  else video_cos(p_scb)->delay(err);
}

void report_chnl_status(tBTA_AVK_EVT event, const tBTA_AVK_SCB* p_scb, tBTA_AVK_STATUS status) {
  tBTA_AVK av{};
  av.start = {p_scb->chnl, status};  // START, STOP, SUSPEND and RECONFIG share this layout
  bta_avk_report(event, &av);
}

void report_sig_open(const tBTA_AVK_SCB* p_scb, tBTA_AVK_STATUS status) {
  tBTA_AVK av{};
  av.sig_open.chnl = p_scb->chnl;
  bdaddr_copy(av.sig_open.bd_addr, p_scb->peer_addr);
  av.sig_open.status = status;
  bta_avk_report(BTA_AVK_SIG_OPEN_EVT, &av);
}

void report_open(const tBTA_AVK_SCB* p_scb, tBTA_AVK_STATUS status) {
  tBTA_AVK av{};
  av.open.chnl = p_scb->chnl;
  bdaddr_copy(av.open.bd_addr, p_scb->peer_addr);
  av.open.status = status;
  bta_avk_report(BTA_AVK_OPEN_EVT, &av);
}

// Runs the main state machine at once instead of posting a message, so its handling of the change
// is finished before the caller's next line. The event lives on this stack frame, so it must not
// be kept after the call.
void conn_chg(tBTA_AVK_SCB* p_scb, BOOLEAN up) {
  tBTA_AVK_DATA data;
  std::memset(&data, 0, sizeof(data));
  data.conn_chg.hdr.event = BTA_AVK_CONN_CHG_EVT;
  data.conn_chg.hdr.layer_specific = p_scb->hndl;
  bdaddr_copy(data.conn_chg.peer_addr, p_scb->peer_addr);
  data.conn_chg.is_up = up;
  bta_avk_sm_execute(&bta_avk_cb, BTA_AVK_CONN_CHG_EVT, &data);
}

// Ends what a started stream had going: ACL priority, the application's side.
void stop_started(tBTA_AVK_SCB* p_scb) {
  // co_started marks that the application's media path was started, apart from the AVDTP state in
  // started. The test makes the function harmless to repeat: a close followed by a clean-up stops
  // the application once.
  if (!p_scb->co_started) return;
  bta_avk_stream_chg(p_scb, FALSE);
  p_scb->co_started = FALSE;
  co_stop(p_scb);
}

// The vendor codec id of a codec element whose codec type is vendor-specific; 0 otherwise.
UINT16 vendor_id_of(const UINT8* p_codec_info) {
  // Result 0 doubles as "no vendor codec" and "element could not be parsed". That is enough for
  // bta_avk_adjust_seps_idx, which compares the ids when the codec type is the vendor one.
  if (p_codec_info[kCodecTypeIdx] != BTA_AVK_CODEC_VENDOR) return 0;
  UINT8 media = 0;
  UINT32 vendor = 0;
  UINT16 codec_id = 0;
  if (VDP_GetVsInfo(p_codec_info, &media, &vendor, &codec_id, nullptr, nullptr) != 0) return 0;
  return codec_id;
}

// Creates the SEPs the init call-out offers (indexes 0 and 1) for one channel.
template <typename Cos>
void create_seps(tBTA_AVK_SCB* p_scb, const Cos* p_cos, AVDT_STREAM_REG* p_cs, const char* p_trace) {
  // Slots are filled from index 0 and the first refusal ends the loop: if index 0 is declined,
  // index 1 is never offered. The same p_cs serves both rounds, so init has to write every codec
  // and protection field that differs between SEPs.
  for (int index = 0; index < BTA_AVK_MAX_SEPS; ++index) {
    UINT8 codec_type = 0;
    if (!p_cos->init(&codec_type, p_cs->cfg.codec_info, &p_cs->cfg.num_protect, p_cs->cfg.protect_info,
                     static_cast<UINT8>(index)))
      break;
    if (bta_av_lower.AVDT_CreateStream(&p_scb->seps[index].av_handle, p_cs) != AVDT_SUCCESS) {
      // Zero marks an empty slot. The handle lookup, the SEP choice and the removal at
      // deregistration all skip slots by this value, so a failed creation must not leave something
      // else in it.
      p_scb->seps[index].av_handle = 0;
      break;
    }
    p_scb->seps[index].codec_type = codec_type;
    // Two vendor SEPs share one codec type, so the id is kept per slot to tell them apart when the
    // peer's configuration is matched.
    p_scb->seps[index].vendor_id = vendor_id_of(p_cs->cfg.codec_info);
    APPL_TRACE_DEBUG(p_trace, index, p_scb->seps[index].av_handle, codec_type);
  }
}

// What both channels register alike.
void init_stream_reg(const tBTA_AVK_SCB* p_scb, AVDT_STREAM_REG* p_cs) {
  // The caller and the lines below add their bits to psc_mask with OR, and callbacks that are not
  // set have to be null, so the structure must start from zero. Callers must likewise add to
  // psc_mask afterwards, not assign it, or the delay reporting bit is lost.
  std::memset(p_cs, 0, sizeof(*p_cs));
  p_cs->cfg.num_codec = 1;
  p_cs->tsep = AVDT_TSEP_SNK;
  // Security commands are refused at the SEP without content protection.
  p_cs->nsc_mask = (bta_avk_cb.features & BTA_AVK_FEAT_PROTECT) ? 0 : AVDT_NSC_SECURITY;
  APPL_TRACE_DEBUG("nsc_mask: 0x%x", p_cs->nsc_mask);
  p_cs->p_ctrl_cback = p_scb->p_stream_cback;
  if (bta_avk_cb.features & BTA_AVK_FEAT_DELAY_RPT) p_cs->cfg.psc_mask |= AVDT_PSC_DELAY_RPT;
}

void a2dp_report_cback(UINT8, UINT8, tAVDT_REPORT_DATA*) { APPL_TRACE_DEBUG("bta_avk_a2d_report_cback"); }
void vdp_report_cback(UINT8, UINT8, tAVDT_REPORT_DATA*) {}

// Media callbacks carry just an AVDTP handle, so the owner is found by scanning the SEPs of each
// registered channel. Handle 0 matches nothing, because empty slots hold 0; the caller must be
// ready for a null result.
tBTA_AVK_SCB* scb_of_avdt_handle(UINT8 handle) {
  for (tBTA_AVK_SCB* p_scb : bta_avk_cb.p_scb) {
    if (p_scb == nullptr) continue;
    for (const tBTA_AVK_SEP& sep : p_scb->seps)
      if (sep.av_handle != 0 && sep.av_handle == handle) return p_scb;
  }
  return nullptr;
}

// The result is posted, not executed, so that a search which fails inside the open action does not
// re-enter the stream machine while that action still runs. The search callbacks carry no SCB; the
// channel comes from sdp_chnl, which open_common stored. The version travels in the message, as 0
// when the service was not found.
void post_sdp_res(BOOLEAN found, UINT16 avdt_version) {
  auto* p_msg = static_cast<tBTA_AVK_SDP_RES*>(GKI_getbuf(sizeof(tBTA_AVK_SDP_RES)));
  if (p_msg == nullptr) return;
  std::memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = found ? BTA_AVK_SDP_DISC_OK_EVT : BTA_AVK_SDP_DISC_FAIL_EVT;
  p_msg->hdr.layer_specific = bta_avk_cb.sdp_chnl;
  p_msg->avdt_version = found ? avdt_version : 0;
  bta_sys_post_msg(p_msg);
}

tSDP_DISCOVERY_DB* search_db(tBTA_AVK_SCB* p_scb) {
  // A database still held belongs to a search whose answer has not come: it stays the search's.
  if (p_scb->p_disc_db == nullptr)
    p_scb->p_disc_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_AVK_DISC_BUF_SIZE));
  // May be null when no buffer was to be had; both search actions turn that into a failed search.
  return p_scb->p_disc_db;
}

// Has to run before the search starts: the search needs peer_addr, and even a search that fails at
// once reports through sdp_chnl.
void open_common(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  bta_avk_save_addr(p_scb, p_data->api_open.bd_addr);
  p_scb->sec_mask = p_data->api_open.sec_mask;
  bta_sys_notify_app_open(BTA_ID_AVK, p_scb->app_id, p_scb->peer_addr);
  bta_avk_cb.sdp_chnl = p_scb->chnl;
}

}  // namespace

// ----- Registration of a channel's SEPs ----------------------------------------------------------

void bta_avk_reg_a2dp(tBTA_AVK_SCB* p_scb, const char* p_service_name) {
  // Action table, call-outs, media type and stream callback are set as one group. The helpers
  // choose between the audio and video call-outs by media_type, so a mismatch would call through
  // the wrong table.
  p_scb->p_act_tbl = p_bta_avk_cfg->p_audio_act_tbl;
  p_scb->p_cos = &bta_avk_a2d_cos;
  p_scb->media_type = AVDT_MEDIA_AUDIO;
  p_scb->p_stream_cback = bta_avk_stream0_cback;
  AVDT_STREAM_REG cs;
  init_stream_reg(p_scb, &cs);
  cs.cfg.psc_mask |= AVDT_PSC_TRANS;
  if (bta_avk_cb.features & BTA_AVK_FEAT_PROTECT) {
    cs.cfg.psc_mask |= AVDT_PSC_CP;
    cs.cfg.num_protect = 1;
  }
  if (bta_avk_cb.features & BTA_AVK_FEAT_REPORT) {
    cs.cfg.psc_mask |= AVDT_PSC_REPORT;
    cs.cfg.mux_tsid_report = kReportTsid;
    cs.p_report_cback = a2dp_report_cback;
  }
  APPL_TRACE_DEBUG("bta_avk_reg_a2dp psc 0x%04x", cs.cfg.psc_mask);
  cs.mtu = p_bta_avk_cfg->audio_mtu;
  cs.flush_to = p_bta_avk_cfg->audio_flush_to;
  cs.media_type = AVDT_MEDIA_AUDIO;
  cs.p_data_cback = bta_avk_data_cback;
  // Copied before create_seps, whose init call-outs overwrite the codec part of cs for each SEP.
  // The SCB keeps the local service mask, against which bta_avk_config_ind later measures the
  // peer's request; its codec fields are filled by that request.
  p_scb->cfg = cs.cfg;
  create_seps(p_scb, &bta_avk_a2d_cos, &cs, "audio[%d] av_handle: %d codec_type: %d");

  // Audio channels share one SDP record, made by the first to register. The test must come before
  // this channel's bit is set below, or no record would ever be created.
  if (bta_avk_cb.reg_audio == 0) {
    bta_avk_cb.sdp_a2d_handle = bta_av_lower.SDP_CreateRecord();
    bta_av_lower.A2D_AddRecord(kUuidA2dpSink, p_service_name, nullptr, kA2dpSinkFeatures, bta_avk_cb.sdp_a2d_handle);
    bta_sys_eir_add_uuid(kUuidA2dpSink);
  }
  // One bit per channel: channel 0 gives 0x01, channel 1 gives 0x02, and both together 0x03.
  bta_avk_cb.reg_audio |= static_cast<UINT8>(1u << p_scb->chnl);
  APPL_TRACE_DEBUG("reg_audio: 0x%x", bta_avk_cb.reg_audio);
}

void bta_avk_reg_vdp(tBTA_AVK_SCB* p_scb, const char* p_service_name) {
  p_scb->p_act_tbl = p_bta_avk_cfg->p_video_act_tbl;
  p_scb->p_cos = &bta_avk_vdp_cos;
  p_scb->media_type = AVDT_MEDIA_VIDEO;
  p_scb->p_stream_cback = bta_avk_stream1_cback;
  AVDT_STREAM_REG cs;
  init_stream_reg(p_scb, &cs);
  // OR keeps the delay reporting bit that init_stream_reg may have set. With multiplexing and
  // fragmentation offered, video arrives as payloads through the media callback, where audio uses
  // the data callback and gets whole buffers.
  cs.cfg.psc_mask |= AVDT_PSC_TRANS | AVDT_PSC_MUX;
  if (bta_avk_cb.features & BTA_AVK_FEAT_REPORT) {
    cs.cfg.psc_mask |= AVDT_PSC_REPORT;
    cs.p_report_cback = vdp_report_cback;
  }
  cs.cfg.mux_mask = AVDT_MUX_FRAG;
  cs.cfg.mux_tsid_media = kVideoMediaTsid;
  cs.mtu = p_bta_avk_cfg->video_mtu;
  cs.flush_to = p_bta_avk_cfg->video_flush_to;
  cs.media_type = AVDT_MEDIA_VIDEO;
  cs.p_media_cback = bta_avk_media_cback;
  p_scb->cfg = cs.cfg;
  create_seps(p_scb, &bta_avk_vdp_cos, &cs, "video[%d] av_handle: %d codec_type: %d");

  bta_avk_cb.sdp_vdp_handle = bta_av_lower.SDP_CreateRecord();
  bta_avk_lower.VDP_AddRecord(kUuidVdpSink, p_service_name, nullptr, bta_avk_cb.sdp_vdp_handle);
  bta_sys_eir_add_uuid(kUuidVdpSink);
  bta_avk_cb.reg_video |= static_cast<UINT8>(1u << p_scb->chnl);
}

// ----- Helpers -----------------------------------------------------------------------------------

void bta_avk_save_addr(tBTA_AVK_SCB* p_scb, const BD_ADDR bd_addr) {
  APPL_TRACE_DEBUG("bta_avk_save_addr r:%d, s:%d", p_scb->recfg_sup, p_scb->suspend_sup);
  // The comparison must come before the copy below. For the same peer the two flags stay, so a
  // suspend it refused in an earlier connection is not sent to it again.
  if (bdaddr_cmp(p_scb->peer_addr, bd_addr) != 0) {
    // Another peer: what the last one refused says nothing about this one.
    APPL_TRACE_DEBUG("reset flags");
    p_scb->recfg_sup = TRUE;
    p_scb->suspend_sup = TRUE;
  }
  bdaddr_copy(p_scb->peer_addr, bd_addr);
  bdaddr_copy(bta_avk_cb.peer_addr, bd_addr);
}

// Picks our SEP for the codec the peer configured and makes its handle the stream's. The first
// match wins. With no match, sep_idx and avdt_handle keep their former values, so codec_type and
// vendor_id must be current before the call.
void bta_avk_adjust_seps_idx(tBTA_AVK_SCB* p_scb) {
  APPL_TRACE_DEBUG("bta_avk_adjust_seps_idx codec_type: %d", p_scb->codec_type);
  for (UINT8 i = 0; i < BTA_AVK_MAX_SEPS; ++i) {
    const tBTA_AVK_SEP& sep = p_scb->seps[i];
    APPL_TRACE_DEBUG("av_handle: %d codec_type: %d", sep.av_handle, sep.codec_type);
    if (sep.av_handle == 0 || sep.codec_type != p_scb->codec_type) continue;
    if (p_scb->codec_type == BTA_AVK_CODEC_VENDOR && sep.vendor_id != p_scb->vendor_id) continue;
    p_scb->sep_idx = i;
    p_scb->avdt_handle = sep.av_handle;
    return;
  }
}

// One step of the capability walk. Starting at sep_info_idx, it finds the next free source SEP of
// this channel's media type and asks for its capabilities; bta_avk_save_caps takes the answer,
// moves the index on by one and calls here again. With SEPs {video, audio, audio} on an audio
// channel, index 0 is skipped and 1 and 2 are asked in turn.
void bta_avk_next_getcap(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  UINT8 i = p_scb->sep_info_idx;
  // sep_info holds BTA_AVK_NUM_DISC_SEPS entries, so a larger num_seps is cut to that before it
  // bounds the loop.
  const UINT8 num = p_scb->num_seps < BTA_AVK_NUM_DISC_SEPS ? p_scb->num_seps : BTA_AVK_NUM_DISC_SEPS;
  while (i < num) {
    const AVDT_SEP_INFO& sep = p_scb->sep_info[i];
    if (!sep.in_use && sep.tsep == AVDT_TSEP_SRC && sep.media_type == p_scb->media_type) break;
    ++i;
  }
  if (i >= num) {
    // The walk is over. The index goes back to 0 so that later readers, such as a reconfiguration
    // or a delay report, find a valid entry instead of one past the end.
    p_scb->sep_info_idx = 0;
    return;
  }
  p_scb->sep_info_idx = i;
  if (p_scb->p_cap == nullptr) p_scb->p_cap = static_cast<AVDT_STREAM_CFG*>(GKI_getbuf(sizeof(AVDT_STREAM_CFG)));
  if (p_scb->p_cap == nullptr) return;
  // The buffer is used again for each SEP, so what the previous one reported is wiped before the
  // next answer is written into it.
  std::memset(p_scb->p_cap, 0, sizeof(AVDT_STREAM_CFG));
  APPL_TRACE_DEBUG("bta_avk_next_getcap avdt_version:0x%04x", p_scb->avdt_version);
  // Get-all-capabilities came with AVDTP 1.3.
  auto* p_req = p_scb->avdt_version >= A2D_VERSION ? bta_av_lower.AVDT_GetAllCapReq : bta_av_lower.AVDT_GetCapReq;
  // p_cap must stay allocated until the answer arrives, because AVDTP fills it in;
  // bta_avk_save_caps reads it from there.
  p_req(p_scb->peer_addr, p_scb->sep_info[i].seid, p_scb->p_cap, p_scb->p_stream_cback);
}

// Keeps one bit per channel in the audio or video mask and sets the ACL priority to match. A start
// raises the priority at once. A stop clears its own bit first and then lowers the priority,
// unless the other channel streams to the same address.
void bta_avk_stream_chg(tBTA_AVK_SCB* p_scb, BOOLEAN started) {
  const UINT8 mask = static_cast<UINT8>(1u << p_scb->chnl);
  UINT8* p_streams = is_audio(p_scb) ? &bta_avk_cb.audio_streams : &bta_avk_cb.video_streams;
  APPL_TRACE_DEBUG("bta_avk_stream_chg started:%d started_msk:x%x chnl:x%x", started, *p_streams, p_scb->chnl);
  if (started) {
    bta_avk_lower.L2CA_SetAclPriorityExt(p_scb->peer_addr, kAclPriorityHigh, kAclPriorityBothDirections);
    *p_streams |= mask;
    return;
  }
  *p_streams &= static_cast<UINT8>(~mask);
  // The link keeps its priority while the other channel still streams to the same peer.
  const tBTA_AVK_SCB* p_other = bta_avk_cb.p_scb[p_scb->chnl ^ 1];
  // The other channel is of the other media type, so its activity is read from the opposite mask:
  // when audio stops, a nonzero video_streams together with an equal peer address keeps the link
  // at high priority.
  const UINT8 other_streams = is_audio(p_scb) ? bta_avk_cb.video_streams : bta_avk_cb.audio_streams;
  const bool other_busy = p_other != nullptr && other_streams != 0 && bdaddr_cmp(p_other->peer_addr, p_scb->peer_addr) == 0;
  if (!other_busy)
    bta_avk_lower.L2CA_SetAclPriorityExt(p_scb->peer_addr, kAclPriorityNormal, kAclPriorityBothDirections);
}

// ----- Opening as initiator: search and signalling link ------------------------------------------

void bta_avk_do_sdp(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  // Starts an audio open. Whether the search cannot start or ends later, the outcome goes through
  // bta_avk_a2d_sdp_cback, so the stream machine sees one kind of result message. The count 3 in
  // the parameters must match the length of kA2dAttrs.
  open_common(p_scb, p_data);
  tSDP_DISCOVERY_DB* p_db = search_db(p_scb);
  const tA2D_SDP_DB_PARAMS db = {BTA_AVK_DISC_BUF_SIZE, 3, p_db, kA2dAttrs};
  if (p_db == nullptr ||
      bta_av_lower.A2D_FindService(kUuidA2dpSource, p_scb->peer_addr, &db, bta_avk_a2d_sdp_cback) != A2D_SUCCESS)
    bta_avk_a2d_sdp_cback(FALSE, nullptr);
}

void bta_avk_do_sdp_vdp(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  // Same course as the audio search, but with two attributes: kVdpAttrs leaves out the protocol
  // list, and the count passed below must stay equal to its length.
  open_common(p_scb, p_data);
  tSDP_DISCOVERY_DB* p_db = search_db(p_scb);
  const tVDP_SDP_DB_PARAMS db = {BTA_AVK_DISC_BUF_SIZE, 2, p_db, kVdpAttrs};
  if (p_db == nullptr || bta_avk_lower.VDP_FindService(UUID_SERVCLASS_VIDEO_SOURCE, p_scb->peer_addr, &db,
                                                        bta_avk_vdp_sdp_cback) != 0)
    bta_avk_vdp_sdp_cback(FALSE, nullptr);
}

void bta_avk_a2d_sdp_cback(BOOLEAN found, tA2D_Service* p_service) {
  // Found without a service record gives version 0. That is below A2D_VERSION, so the capability
  // walk then falls back to the plain get-capabilities request.
  const UINT16 version = found && p_service != nullptr ? p_service->avdt_version : 0;
  APPL_TRACE_DEBUG("bta_avk_a2d_sdp_cback avdt_version:0x%04x", version);
  post_sdp_res(found, version);
}

void bta_avk_vdp_sdp_cback(BOOLEAN found, tVDP_Service* p_service) {
  post_sdp_res(found, found && p_service != nullptr ? p_service->avdt_version : 0);
}

void bta_avk_connect_req(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  // The version is kept from the message because bta_avk_next_getcap needs it long after the
  // search. The answer is in, so the database can go before the signalling link is asked for.
  p_scb->avdt_version = p_data->sdp_res.avdt_version;
  bta_av_free_sdb(p_scb, nullptr);
  bta_av_lower.AVDT_ConnectReq(p_scb->peer_addr, p_scb->sec_mask, p_scb->p_stream_cback);
}

void bta_avk_sdp_failed(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_sdp_failed");
  // The search has ended here too, so its database is released before the application hears of the
  // failed open.
  bta_av_free_sdb(p_scb, nullptr);
  report_sig_open(p_scb, BTA_AVK_FAIL_SDP);
}

void bta_avk_discover_req(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  // AVDTP writes the peer's SEPs straight into the SCB, so sep_info must stay untouched until
  // discovery completes. The count passed is the array's size, the same limit the capability walk
  // uses.
  bta_av_lower.AVDT_DiscoverReq(p_scb->peer_addr, p_scb->sep_info, BTA_AVK_NUM_DISC_SEPS, p_scb->p_stream_cback);
}

void bta_avk_sig_opened(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_sig_opened");
  bdaddr_copy(bta_avk_cb.peer_addr, p_scb->peer_addr);
  report_sig_open(p_scb, BTA_AVK_SUCCESS);
}

void bta_avk_sig_open_fail(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_sig_open_fail");
  report_sig_open(p_scb, BTA_AVK_FAIL_SIG);
}

void bta_avk_sig_closed(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_sig_closed");
  tBTA_AVK av{};
  av.sig_close.chnl = p_scb->chnl;
  bdaddr_copy(av.sig_close.bd_addr, p_scb->peer_addr);
  av.sig_close.status = BTA_AVK_SUCCESS;
  // The reason code belongs to the last ACL that went down, which need not be this peer's. The
  // close therefore counts as a link loss only when the code is the time-out and the link to this
  // peer is really down.
  const bool lost = bta_avk_lower.btm_get_acl_disc_reason_code() == kHciErrConnTimeout &&
                    !bta_avk_lower.BTM_IsAclConnectionUp(p_scb->peer_addr, BT_TRANSPORT_BR_EDR);
  av.sig_close.reason = lost ? BTA_AVK_SIG_CLOSE_LINK_TIMEOUT : BTA_AVK_SIG_CLOSE_NORMAL;
  bta_avk_report(BTA_AVK_SIG_CLOSE_EVT, &av);
}

void bta_avk_sig_hdl_ap_close(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_sig_hdl_ap_close");
  // The signalling link's disconnection is the row's second action.
  bta_avk_close_rc();
}

void bta_avk_disconnect_req(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  // Stopped before the disconnect, so that a timer armed for an earlier step does not fire into a
  // link that is being taken down.
  bta_avk_stop_timer();
  bta_av_lower.AVDT_DisconnectReq(p_scb->peer_addr, p_scb->p_stream_cback);
}

void bta_avk_open_rc(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  (void)p_scb;
  // Both branches build an event without a payload, so the structure is cleared first and the
  // event code alone is set. The main machine is run directly and the local copy lasts as long as
  // the call.
  tBTA_AVK_DATA data;
  std::memset(&data, 0, sizeof(data));
  // The acceptor flag rides in the length field of the signalling change only.
  if (p_data != nullptr && p_data->hdr.len == 1) {
    APPL_TRACE_DEBUG("bta_avk_open_rc start timer to open AVRCP as acceptor");
    data.hdr.event = BTA_AVK_AVRCP_OPEN_REQ_AS_ACP_EVT;
    bta_avk_sm_execute(&bta_avk_cb, BTA_AVK_AVRCP_OPEN_REQ_AS_ACP_EVT, &data);
    return;
  }
  APPL_TRACE_DEBUG("bta_avk_open_rc");
  // As initiator, nothing is opened while the remote control link is being torn down or when a
  // handle already exists; this prevents a second connection to the same control channel.
  if ((bta_avk_cb.flags & BTA_AVK_FLAG_RC_DISC) || bta_avk_cb.rc_int_handle != BTA_AVK_RC_HANDLE_NONE) return;
  data.hdr.event = BTA_AVK_AVRC_OPEN_REQ_EVT;
  bta_avk_sm_execute(&bta_avk_cb, BTA_AVK_AVRC_OPEN_REQ_EVT, &data);
}

// ----- The peer's configuration ------------------------------------------------------------------

void bta_avk_config_ind(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  // Handles a first configuration and a reconfiguration, told apart by the stream state. Both save
  // the label first, since the answer is sent later from bta_avk_setconfig_rsp or
  // bta_avk_reconfig_rsp, after the application has decided, and must carry the label of this
  // request.
  const tBTA_AVK_STR_MSG& msg = p_data->str_msg;
  const AVDT_STREAM_CFG& req = msg.cfg;
  // A protection length above the array size is taken as no protection, so that later readers of
  // protect_info are not given a length beyond the array.
  const UINT8 num_protect = req.num_protect <= AVDT_PROTECT_SIZE ? req.num_protect : 0;
  p_scb->avdt_label = msg.msg.hdr.label;
  bta_avk_save_addr(p_scb, msg.bd_addr);

  if (p_scb->state == BTA_AVK_OPEN_SST) {
    // A reconfiguration: the stream keeps its configuration until the application takes the new one.
    p_scb->recfg_ind = TRUE;
    APPL_TRACE_DEBUG("bta_avk_config_ind: recfg_ind set: %d", p_scb->recfg_ind);
    if (p_scb->p_cap == nullptr) p_scb->p_cap = static_cast<AVDT_STREAM_CFG*>(GKI_getbuf(sizeof(AVDT_STREAM_CFG)));
    if (p_scb->p_cap == nullptr) {
      // Without a buffer the new values cannot be held until the application answers, so the peer
      // is refused here. recfg_ind is cleared again, or a later application answer would send a
      // second response for this request.
      bta_avk_lower.AVDT_ReconfigRsp(msg.handle, p_scb->avdt_label, AVDT_ERR_RESOURCE, kCategoryCodec);
      p_scb->recfg_ind = FALSE;
      return;
    }
    *p_scb->p_cap = req;
    p_scb->p_cap->num_protect = num_protect;
    // The application sees the requested values while p_scb->cfg still holds the running ones;
    // p_cap carries the request over to bta_avk_reconfig_rsp.
    co_setcfg(p_scb, req.codec_info, p_scb->sep_info[p_scb->sep_info_idx].seid, num_protect, req.protect_info);
    return;
  }

  // The codec element, type and vendor id are stored before the request is judged, because
  // bta_avk_setconfig_rsp chooses the answering SEP from them. The local psc_mask is left alone:
  // it describes what we registered, not what the peer asked for.
  std::memcpy(p_scb->cfg.codec_info, req.codec_info, AVDT_CODEC_SIZE);
  p_scb->codec_type = req.codec_info[kCodecTypeIdx];
  p_scb->vendor_id = vendor_id_of(req.codec_info);
  p_scb->cfg.num_protect = num_protect;
  std::memcpy(p_scb->cfg.protect_info, req.protect_info, AVDT_PROTECT_SIZE);
  const UINT16 local = p_scb->cfg.psc_mask;
  // The union equals the local mask exactly when the peer asks for nothing we did not offer. With
  // local 0x03, a request of 0x01 gives 0x03 and passes, while 0x05 gives 0x07 and is refused. A
  // request without a codec is refused as well.
  const UINT16 both = (local | req.psc_mask) & kLowPscBits;
  const bool accepted = req.num_codec != 0 && (both == (local & kLowPscBits));
  if (!accepted) {
    tBTA_AVK_DATA data;
    std::memset(&data, 0, sizeof(data));
    data.ci_setconfig.hdr.event = BTA_AVK_CI_SETCONFIG_FAIL_EVT;
    data.ci_setconfig.hdr.layer_specific = p_scb->hndl;
    data.ci_setconfig.err_code = AVDT_ERR_UNSUP_CFG;
    data.ci_setconfig.category = kCategoryCodec;
    // The refusal is fed back into this SCB's stream machine as if the application had said no, so
    // that the state and the answer to the peer follow one route. The machine is re-entered from
    // inside its own action, hence the return right after.
    bta_avk_ssm_execute(p_scb, BTA_AVK_CI_SETCONFIG_FAIL_EVT, &data);
    return;
  }
  const UINT8 seid = msg.msg.config_ind.int_seid;
  // The entry in its own field order, so that a delay report names the peer's SEP.
  p_scb->sep_info[0] = {FALSE, seid, p_scb->media_type, AVDT_TSEP_SRC};
  p_scb->role |= BTA_AVK_ROLE_AD_ACP;
  // From here on the agreed services are the peer's choice, a subset of ours. The delay report
  // checks in setconfig_rsp and str_opened read this mask, not cfg.psc_mask.
  p_scb->cur_psc_mask = req.psc_mask;
  // The peer's SEP becomes the single entry, with the index on it, replacing whatever a discovery
  // had left there.
  p_scb->num_seps = 1;
  p_scb->sep_info_idx = 0;
  APPL_TRACE_DEBUG("bta_avk_config_ind: SEID: %d", seid);
  co_setcfg(p_scb, p_scb->cfg.codec_info, seid, p_scb->cfg.num_protect, p_scb->cfg.protect_info);
}

void bta_avk_setconfig_rsp(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  const tBTA_AVK_CI_SETCONFIG& rsp = p_data->ci_setconfig;
  // The handle must be settled before the answer goes out, since the codec the peer chose decides
  // which of our SEPs is responding.
  bta_avk_adjust_seps_idx(p_scb);
  APPL_TRACE_DEBUG("bta_avk_setconfig_rsp: sep_idx: %d, cur_psc_mask:0x%x", p_scb->sep_idx, p_scb->cur_psc_mask);
  bta_av_lower.AVDT_ConfigRsp(p_scb->avdt_handle, p_scb->avdt_label, rsp.err_code, rsp.category);
  // A refused configuration gets no delay report, nor does one whose agreed services leave delay
  // reporting out.
  if (rsp.err_code != AVDT_SUCCESS || !(p_scb->cur_psc_mask & AVDT_PSC_DELAY_RPT)) return;
  // Delay reporting was agreed: the application sends its first report now.
  p_scb->delay_sent = TRUE;
  APPL_TRACE_DEBUG("bta_avk_setconfig_rsp avdt_version:0x%04x", p_scb->avdt_version);
  co_delay(p_scb, 0);
}

void bta_avk_reconfig_rsp(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  // Without a pending reconfiguration there is no request to answer. Clearing the flag next means
  // that a repeated answer from the application sends nothing.
  if (!p_scb->recfg_ind) return;
  p_scb->recfg_ind = FALSE;
  const tBTA_AVK_CI_SETCONFIG& rsp = p_data->ci_setconfig;
  // The held request becomes the stream's configuration only when the application accepts. On a
  // refusal p_scb->cfg, codec_type and vendor_id still describe the running stream.
  if (rsp.err_code == AVDT_SUCCESS && p_scb->p_cap != nullptr) {
    std::memcpy(p_scb->cfg.codec_info, p_scb->p_cap->codec_info, AVDT_CODEC_SIZE);
    p_scb->cfg.num_protect = p_scb->p_cap->num_protect;
    std::memcpy(p_scb->cfg.protect_info, p_scb->p_cap->protect_info, AVDT_PROTECT_SIZE);
    p_scb->codec_type = p_scb->cfg.codec_info[kCodecTypeIdx];
    p_scb->vendor_id = vendor_id_of(p_scb->cfg.codec_info);
  }
  // Released on acceptance and refusal alike. The pointer is nulled because the next user tests it
  // to decide whether to allocate, and bta_avk_cleanup to decide whether to free.
  if (p_scb->p_cap != nullptr) {
    GKI_freebuf(p_scb->p_cap);
    p_scb->p_cap = nullptr;
  }
  APPL_TRACE_DEBUG("bta_avk_reconfig_rsp: sep_idx: %d", p_scb->sep_idx);
  bta_avk_lower.AVDT_ReconfigRsp(p_scb->avdt_handle, p_scb->avdt_label, rsp.err_code, rsp.category);
}

void bta_avk_config_rej(tBTA_AVK_SCB*, tBTA_AVK_DATA* p_data) {
  const tBTA_AVK_STR_MSG& msg = p_data->str_msg;
  // Answers with the handle and label of the message itself. The label saved in the SCB may belong
  // to another request still waiting for its answer, so it is neither used nor overwritten.
  bta_av_lower.AVDT_ConfigRsp(msg.handle, msg.msg.hdr.label, AVDT_ERR_BAD_STATE, 0);
}

void bta_avk_setconfig_rej(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  // Refuses on the stream's own handle, but with the label of the request just received; the saved
  // avdt_label stays with the exchange it belongs to.
  bta_av_lower.AVDT_ConfigRsp(p_scb->avdt_handle, p_data->str_msg.msg.hdr.label, AVDT_ERR_BAD_STATE, 0);
}

void bta_avk_save_caps(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  if (is_audio(p_scb)) audio_cos(p_scb)->disc_res(1, 1, p_scb->peer_addr);
  else video_cos(p_scb)->disc_res(1, 1, p_scb->peer_addr);
  // Kept in a local because the walk continues from this position. The getcfg call-out receives
  // the address of a copy, so whatever it writes there cannot make the walk skip or repeat a SEP.
  const UINT8 peer_idx = p_scb->sep_info_idx;
  if (p_scb->p_cap != nullptr && peer_idx < BTA_AVK_NUM_DISC_SEPS) {
    // A working copy: getcfg may write into the codec and protection fields, and the SCB's
    // configuration must not change through that.
    AVDT_STREAM_CFG cfg = p_scb->cfg;
    std::memcpy(cfg.codec_info, p_scb->p_cap->codec_info, AVDT_CODEC_SIZE);
    UINT8 idx = peer_idx;
    const UINT8 codec_type = p_scb->p_cap->codec_info[kCodecTypeIdx];
    const UINT8 seid = p_scb->sep_info[peer_idx].seid;
    // Only tells the application what the peer can do; the stream is configured by the peer.
    if (is_audio(p_scb))
      audio_cos(p_scb)->getcfg(codec_type, cfg.codec_info, &idx, seid, &cfg.num_protect, cfg.protect_info);
    else
      video_cos(p_scb)->getcfg(codec_type, cfg.codec_info, &idx, seid, &cfg.num_protect, cfg.protect_info);
  }
  // Moving on by one before the next search is what ends the walk; otherwise the same SEP would be
  // asked for its capabilities again and again.
  p_scb->sep_info_idx = static_cast<UINT8>(peer_idx + 1);
  bta_avk_next_getcap(p_scb, p_data);
}

// ----- Open --------------------------------------------------------------------------------------

void bta_avk_str_opened(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  p_scb->l2c_cid = bta_av_lower.AVDT_GetL2CapChannel(p_scb->avdt_handle);
  APPL_TRACE_DEBUG("bta_avk_str_opened, l2c_cid: %d", p_scb->l2c_cid);
  const UINT16 peer_mtu = p_data->str_msg.msg.open_ind.peer_mtu;
  // The RTP header is taken off the peer's MTU to give the room for payload: 672 becomes 660. An
  // MTU of 12 or less gives 0, where a plain subtraction would wrap to a huge value in 16 bits.
  p_scb->stream_mtu = peer_mtu > kRtpHeaderSize ? static_cast<UINT16>(peer_mtu - kRtpHeaderSize) : 0;
  conn_chg(p_scb, TRUE);
  bta_sys_notify_conn_open(BTA_ID_AVK, p_scb->app_id, p_scb->peer_addr);
  // The first delay report normally goes out with the configuration answer. delay_sent keeps it
  // from being asked for twice, and this catches a stream that opens without it.
  if ((p_scb->cur_psc_mask & AVDT_PSC_DELAY_RPT) && !p_scb->delay_sent) {
    p_scb->delay_sent = TRUE;
    co_delay(p_scb, 0);
  }
  // The acceptor mark set by bta_avk_config_ind covers the configuration phase and ends once the
  // stream is open.
  p_scb->role &= static_cast<UINT8>(~BTA_AVK_ROLE_AD_ACP);
  if (is_audio(p_scb))
    audio_cos(p_scb)->open(p_scb->codec_type, p_scb->cfg.codec_info, p_scb->stream_mtu);
  else
    video_cos(p_scb)->open(p_scb->codec_type, p_scb->cfg.codec_info, p_scb->avdt_handle, p_scb->stream_mtu);
  bta_ar_avdt_conn(BTA_ID_AVK, p_scb->peer_addr);
  report_open(p_scb, BTA_AVK_SUCCESS);
}

void bta_avk_str_open_fail(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_str_open_fail");
  report_open(p_scb, BTA_AVK_FAIL_STREAM);
}

// ----- Start, stop, suspend ----------------------------------------------------------------------

void bta_avk_do_start(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  // The AVDTP stream may already run, for instance after a plain stop, which ends the
  // application's side but leaves started set. No request goes to the peer then; the start is
  // completed locally.
  if (p_scb->started) {
    bta_avk_start_ok(p_scb, p_data);
    return;
  }
  // Marks our own start as under way until bta_avk_start_ok or bta_avk_start_failed clears it.
  p_scb->role |= BTA_AVK_ROLE_START_INT;
  bta_sys_notify_busy(BTA_ID_AVK, p_scb->app_id, p_scb->peer_addr);
  bta_av_lower.AVDT_StartReq(&p_scb->avdt_handle, 1);
}

void bta_avk_start_ok(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_start_ok");
  // Serves the confirmation of our start, a start by the peer and a start on a running stream.
  // started follows AVDTP; co_started, tested below, decides whether the application's media path
  // still has to be started.
  p_scb->started = TRUE;
  bta_sys_notify_busy(BTA_ID_AVK, p_scb->app_id, p_scb->peer_addr);
  p_scb->role &= static_cast<UINT8>(~BTA_AVK_ROLE_START_INT);
  if (p_scb->co_started) {
    // Started already (a start asked for again, or the peer's after ours): the application hears
    // that it runs, and its media path is not started twice.
    report_chnl_status(BTA_AVK_START_EVT, p_scb, BTA_AVK_SUCCESS);
    return;
  }
  // The link gets its high priority before the application is told to start. co_started is set
  // along with it, since stop_started relies on that flag to undo both.
  bta_avk_stream_chg(p_scb, TRUE);
  co_start(p_scb);
  p_scb->co_started = TRUE;
  report_chnl_status(BTA_AVK_START_EVT, p_scb, BTA_AVK_SUCCESS);
}

void bta_avk_start_failed(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  p_scb->role &= static_cast<UINT8>(~BTA_AVK_ROLE_START_INT);
  // A failed start on a stream that already runs changes nothing and is not reported; otherwise
  // the application would take the running stream for dead.
  if (p_scb->started || p_scb->co_started) return;
  bta_sys_notify_idle(BTA_ID_AVK, p_scb->app_id, p_scb->peer_addr);
  report_chnl_status(BTA_AVK_START_EVT, p_scb, BTA_AVK_FAIL);
}

void bta_avk_str_stopped(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  // A null message means a plain stop, not a suspend.
  const BOOLEAN suspend = p_data != nullptr ? p_data->api_stop.suspend : FALSE;
  APPL_TRACE_ERROR("bta_avk_str_stopped");
  bta_sys_notify_idle(BTA_ID_AVK, p_scb->app_id, p_scb->peer_addr);
  if (suspend) {
    APPL_TRACE_DEBUG("suspending: %d, sup:%d", p_scb->started, p_scb->suspend_sup);
    // The peer is asked only when the stream runs and it has not refused a suspend before. The
    // application's side keeps running and no event is sent yet: bta_avk_suspend_cfm does both
    // when the answer comes.
    if (p_scb->started && p_scb->suspend_sup) {
      p_scb->l2c_bufs = 0;
      bta_av_lower.AVDT_SuspendReq(&p_scb->avdt_handle, 1);
      return;
    }
    // No request goes to the peer, so no confirmation will follow; the application's side is ended
    // and the result reported right here.
    stop_started(p_scb);
    report_chnl_status(BTA_AVK_SUSPEND_EVT, p_scb, BTA_AVK_SUCCESS);
    return;
  }
  // A stop with nothing running on the application's side produces no event. A real stop leaves
  // started as it is, and bta_avk_do_start makes use of that.
  if (!p_scb->co_started) return;
  stop_started(p_scb);
  report_chnl_status(BTA_AVK_STOP_EVT, p_scb, BTA_AVK_SUCCESS);
}

void bta_avk_suspend_cfm(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  const UINT8 err = err_code(p_data);
  APPL_TRACE_ERROR("bta_avk_suspend_cfm");
  bta_sys_notify_idle(BTA_ID_AVK, p_scb->app_id, p_scb->peer_addr);
  tBTA_AVK_STATUS status = BTA_AVK_SUCCESS;
  if (err != AVDT_SUCCESS) {
    // A peer that times out may still suspend later; one that refuses will not.
    if (err != AVDT_ERR_TIMEOUT) p_scb->suspend_sup = FALSE;
    status = BTA_AVK_FAIL;
  } else {
    p_scb->started = FALSE;
    // Ended before the report below, so the application's media path is already stopped when it
    // hears that the suspend succeeded. After an error, started and the media path are left as
    // they were.
    stop_started(p_scb);
  }
  report_chnl_status(BTA_AVK_SUSPEND_EVT, p_scb, status);
}

// ----- Reconfiguration of our own (no cell uses it) ----------------------------------------------

void bta_avk_reconfig(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_reconfig r:%d, s:%d idx: %d (o:%d)", p_scb->recfg_sup, p_scb->suspend_sup,
                   p_scb->rcfg_idx, p_scb->sep_info_idx);
  if (p_scb->p_cap == nullptr) p_scb->p_cap = static_cast<AVDT_STREAM_CFG*>(GKI_getbuf(sizeof(AVDT_STREAM_CFG)));
  // Checked before anything is stopped, so running out of buffers leaves the stream as it was and
  // the application is told.
  if (p_scb->p_cap == nullptr) {
    report_chnl_status(BTA_AVK_RECONFIG_EVT, p_scb, BTA_AVK_FAIL_RESOURCES);
    return;
  }
  if (bta_avk_cb.features & BTA_AVK_FEAT_RCCT) bta_avk_stop_timer();
  if (p_scb->started && p_scb->recfg_sup && p_scb->suspend_sup) {
    p_scb->l2c_bufs = 0;
    bta_av_lower.AVDT_SuspendReq(&p_scb->avdt_handle, 1);
    return;
  }
  stop_started(p_scb);
  p_scb->started = FALSE;
  bta_av_lower.AVDT_CloseReq(p_scb->avdt_handle);
}

// ----- Close and clean-up ------------------------------------------------------------------------

void bta_avk_do_close(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  // The application's side stops at once, without waiting for the peer. close_then_disconnect
  // tells bta_avk_hdl_str_close that this close is ours and that the signalling link has to follow
  // it.
  stop_started(p_scb);
  p_scb->started = FALSE;
  p_scb->close_then_disconnect = TRUE;
  bta_av_lower.AVDT_CloseReq(p_scb->avdt_handle);
  // A close the peer never answers is tried again from CLOSING.
  bta_avk_start_timer(BTA_AVK_API_CLOSE_EVT, BTA_AVK_CLOSE_REQ_TIME_VAL, p_scb->hndl);
}

void bta_avk_hdl_str_close(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_hdl_str_close");
  // Runs for our own close and for the peer's. After bta_avk_do_close this finds co_started clear
  // and does nothing; after a close by the peer it is what ends the media path.
  stop_started(p_scb);
  p_scb->started = FALSE;
  co_close(p_scb);
  bta_sys_notify_conn_close(BTA_ID_AVK, p_scb->app_id, p_scb->peer_addr);
  tBTA_AVK av{};
  av.close.chnl = p_scb->chnl;
  bta_avk_report(BTA_AVK_CLOSE_EVT, &av);
  // A close we did not ask for ends here and the signalling link is left up. The flag is cleared
  // next, so that one close request leads to one disconnect.
  if (!p_scb->close_then_disconnect) return;
  p_scb->close_then_disconnect = FALSE;
  bta_avk_stop_timer();  // the close guard
  bta_avk_close_rc();
  bta_av_lower.AVDT_DisconnectReq(p_scb->peer_addr, p_scb->p_stream_cback);
}

void bta_avk_cleanup(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_cleanup");
  // May still hold capabilities or an unanswered reconfiguration; neither means anything once the
  // connection is gone.
  if (p_scb->p_cap != nullptr) {
    GKI_freebuf(p_scb->p_cap);
    p_scb->p_cap = nullptr;
  }
  // A database still held means its search has not reported yet: SDP writes into it until then,
  // and the result, which comes in every state, frees it.
  if (p_scb->deregistering) bta_av_free_sdb(p_scb, nullptr);
  stop_started(p_scb);
  // From here the fields of one connection go back to their idle values. recfg_sup and suspend_sup
  // are deliberately not among them: they describe the peer, and bta_avk_save_addr resets them
  // when another one comes.
  p_scb->avdt_version = 0;
  p_scb->delay_sent = FALSE;
  p_scb->cong = FALSE;
  p_scb->started = FALSE;
  p_scb->role = 0;
  p_scb->cur_psc_mask = 0;
  p_scb->recfg_ind = FALSE;
  p_scb->close_then_disconnect = FALSE;
  tBTA_AVK_DATA data;
  std::memset(&data, 0, sizeof(data));
  // The handle is copied into the event here, while the SCB is certain to exist; both fields of
  // the deregistration event are then complete before the machine runs.
  data.hdr.layer_specific = p_scb->hndl;
  if (p_scb->deregistering) {
    // The SEPs are removed while the SCB still holds their handles. p_scb must not be touched
    // after the machine has run below, which is why this branch returns at once and sends no
    // connection change.
    for (const tBTA_AVK_SEP& sep : p_scb->seps)
      if (sep.av_handle != 0) bta_av_lower.AVDT_RemoveStream(sep.av_handle);
    data.hdr.event = BTA_AVK_DEREG_COMP_EVT;
    bta_avk_sm_execute(&bta_avk_cb, BTA_AVK_DEREG_COMP_EVT, &data);  // frees the SCB
    return;
  }
  conn_chg(p_scb, FALSE);
}

// ----- Content protection ------------------------------------------------------------------------

void bta_avk_security_req(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  if (bta_avk_cb.features & BTA_AVK_FEAT_PROTECT)
    bta_av_lower.AVDT_SecurityReq(p_scb->avdt_handle, p_data->api_protect_req.p_data, p_data->api_protect_req.len);
}

void bta_avk_security_rsp(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  if (bta_avk_cb.features & BTA_AVK_FEAT_PROTECT) {
    const tBTA_AVK_API_PROTECT_RSP& rsp = p_data->api_protect_rsp;
    // Uses the label that bta_avk_security_ind saved, so the application's answer reaches the peer
    // as the response to that very command.
    bta_av_lower.AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, rsp.error_code, rsp.p_data, rsp.len);
  } else {
    // Without content protection the command is still answered, with "not supported", so that the
    // peer is not left waiting for a response.
    bta_av_lower.AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_NSC, nullptr, 0);
  }
}

void bta_avk_security_ind(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  const tAVDT_SECURITY& ind = p_data->str_msg.msg.security_ind;
  // Saved before the feature test because both outcomes need it: the refusal just below, and the
  // application's later answer through bta_avk_security_rsp.
  p_scb->avdt_label = ind.hdr.label;
  if (!(bta_avk_cb.features & BTA_AVK_FEAT_PROTECT)) {
    bta_av_lower.AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_NSC, nullptr, 0);
    return;
  }
  tBTA_AVK av{};
  // Hands the application a pointer into the message, not a copy of the data, so the bytes are
  // good for as long as the message is.
  av.protect_req = {p_scb->chnl, ind.p_data, ind.len};
  bta_avk_report(BTA_AVK_PROTECT_REQ_EVT, &av);
}

void bta_avk_security_cfm(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  if (!(bta_avk_cb.features & BTA_AVK_FEAT_PROTECT)) return;
  const tAVDT_SECURITY& cfm = p_data->str_msg.msg.security_cfm;
  tBTA_AVK av{};
  av.protect_rsp = {p_scb->chnl, cfm.p_data, cfm.len, cfm.hdr.err_code};
  bta_avk_report(BTA_AVK_PROTECT_RSP_EVT, &av);
}

void bta_avk_security_rej(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  // Echoes the label of the refused command and leaves the saved one for an exchange that may
  // still be open.
  bta_av_lower.AVDT_SecurityRsp(p_scb->avdt_handle, p_data->str_msg.msg.hdr.label, AVDT_ERR_BAD_STATE, nullptr, 0);
}

void bta_avk_cp_scms(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  const tBTA_AVK_CI_CP_SCMS& scms = p_data->ci_cp_scms;
  // Takes the handle from the SEP that bta_avk_adjust_seps_idx selected, so the setting applies to
  // the SEP the peer configured.
  const UINT8 av_handle = p_scb->seps[p_scb->sep_idx].av_handle;
  APPL_TRACE_DEBUG("bta_avk_cp_scms av_handle=%x enable=%d hdr=%d", av_handle, scms.enable, scms.scms_hdr);
  if (bta_avk_cb.features & BTA_AVK_FEAT_PROTECT)
    bta_av_lower.AVDT_SecuritySetScms(av_handle, scms.enable, scms.scms_hdr);
}

// ----- Delay reports -----------------------------------------------------------------------------

void bta_avk_delay_report(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  if (!(bta_avk_cb.features & BTA_AVK_FEAT_DELAY_RPT)) return;
  // sep_info_idx can be out of range while the capability walk is moving on; entry 0 is used then.
  // After a configuration by the peer, entry 0 is also where its SEP was stored.
  const UINT8 idx = p_scb->sep_info_idx < BTA_AVK_NUM_DISC_SEPS ? p_scb->sep_info_idx : 0;
  bta_avk_lower.AVDT_DelayReport(p_scb->avdt_handle, p_scb->sep_info[idx].seid, p_data->api_delay.delay);
}

void bta_avk_delay_cfm(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA* p_data) {
  const UINT8 err = err_code(p_data);
  APPL_TRACE_DEBUG("bta_avk_delay_cfm: err_code:0x%x", err);
  // A report that was taken needs no reaction. A failed one goes back to the application through
  // the slot that asked for it, now with the error code.
  if (err != AVDT_SUCCESS) co_delay(p_scb, err);
}

// ----- Media -------------------------------------------------------------------------------------

void bta_avk_data_cback(UINT8 handle, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt) {
  APPL_TRACE_EVENT("bta_avk_data_cback handle:%d, stamp%d, m_pt%d", handle, time_stamp, m_pt);
  if (p_pkt == nullptr) return;
  APPL_TRACE_EVENT("bta_avk_data_cback len%d, offset%d", p_pkt->len, p_pkt->offset);
  const tBTA_AVK_SCB* p_scb = scb_of_avdt_handle(handle);
  // The buffer belongs to this callback until it is handed on, so a packet for an unknown handle
  // or for a video channel has to be freed here, or it would leak from the pool.
  if (p_scb == nullptr || !is_audio(p_scb)) {
    // Nobody to give it to.
    GKI_freebuf(p_pkt);
    return;
  }
  // From here the buffer is the application's: this callback neither frees it nor looks at it
  // again.
  audio_cos(p_scb)->data(p_scb->codec_type, p_pkt, time_stamp, p_pkt->layer_specific, m_pt);
}

void bta_avk_media_cback(UINT8 handle, UINT8* p_payload, UINT32 payload_len, UINT32 time_stamp, UINT16 seq_num,
                         UINT8 m_pt, UINT8 marker) {
  (void)marker;
  APPL_TRACE_EVENT("bta_avk_media_cback handle:%d, stamp%d, m_pt%d", handle, time_stamp, m_pt);
  APPL_TRACE_EVENT("bta_avk_media_cback len%d, seq%d", payload_len, seq_num);
  const tBTA_AVK_SCB* p_scb = scb_of_avdt_handle(handle);
  // Unlike the audio path, nothing is freed when the payload is dropped: it comes as a plain
  // pointer and length, not as a buffer passed over to this callback.
  if (p_scb == nullptr || is_audio(p_scb)) return;
  // The handle goes along with the payload, the same one the application received as avdt_handle
  // when the stream opened, so it can match data to stream.
  video_cos(p_scb)->data(p_scb->codec_type, p_payload, payload_len, time_stamp, seq_num, m_pt, handle);
}
