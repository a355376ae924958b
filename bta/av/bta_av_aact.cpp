// The AV source's audio stream actions: opening as initiator and acceptor, start, stop and
// suspend, the data path, reconfiguration, content protection, close and clean-up. Each action
// gets the SCB and the message that drove the stream machine; BTU task only.
#include <cstring>

#include "bta/av/bta_av_int.h"
#include "stack/btm/btm_acl.h"
#include "stack/l2cap/l2c_api.h"

namespace {

constexpr UINT8 kCodecMediaTypeIdx = 1;  // media type in the high nibble
constexpr UINT8 kCodecTypeIdx = 2;
constexpr UINT16 kRtpHeaderSize = 12;    // the peer's media MTU carries our RTP header
constexpr UINT8 kCpOnlyFailed = 0x0A;    // the content-protection check refuses a reconfiguration
constexpr UINT8 kQueuedBeforeDrop = 2;   // a held buffer is dropped once more than this wait
constexpr UINT16 kFlushAll = 0xFFFF;     // L2CA_FlushChannel: every queued buffer
constexpr UINT16 kFlushQuery = 0;        // L2CA_FlushChannel: only count them
constexpr UINT8 kL2cAllowSwitch = 0x80;  // L2CA_SetDesireRole: role switches allowed again
constexpr UINT16 kLowPscBits = 0x00FF;
constexpr UINT8 kEdrByte = 3;            // LMP features page 0
constexpr UINT8 kEdr2Mbps = 0x02;
constexpr UINT8 kEdr3Mbps = 0x04;
// Protocol-service categories (bit n of a psc mask is category n).
constexpr UINT8 kCategoryCodec = 7;
// What a role switch said before a start went on.
constexpr UINT8 kRoleResNone = 0;
constexpr UINT8 kRoleResOk = 1;
constexpr UINT8 kRoleResFail = 2;
constexpr UINT8 kLastCategory = 8;

// A missing message counts as success (0), so actions run without data take their normal branch.
UINT8 err_code(const tBTA_AV_DATA* p_data) { return p_data != nullptr ? p_data->str_msg.msg.hdr.err_code : 0; }

tAVDT_CTRL_CBACK* stream_cback(const tBTA_AV_SCB* p_scb) { return bta_av_dt_cback[p_scb->hdi]; }

bool is_audio(const tBTA_AV_SCB* p_scb) { return p_scb->chnl == BTA_AV_CHNL_AUDIO; }

// In a mode other than full, a separate light stack handles the audio. Start, stop, suspend and
// clean-up then finish in two steps: the action here asks, and the application event follows with
// that stack's answer.
bool lite_audio(const tBTA_AV_SCB* p_scb) {
  return is_audio(p_scb) && bta_sys_get_lite_mode() != BTA_SYS_LITE_MODE_FULL;
}

bool usable_sink(const tBTA_AV_SCB* p_scb, const AVDT_SEP_INFO& sep) {
  return !sep.in_use && sep.tsep == AVDT_TSEP_SNK && sep.media_type == p_scb->media_type;
}

// sep_info has BTA_AV_NUM_SEPS entries, so a count from a message is cut to that before it becomes
// a loop bound.
UINT8 capped_seps(UINT8 num) { return num > BTA_AV_NUM_SEPS ? BTA_AV_NUM_SEPS : num; }

// The first usable peer SEP at or after `from`, or num_seps.
UINT8 next_usable(const tBTA_AV_SCB* p_scb, UINT8 from) {
  UINT8 i = from;
  while (i < p_scb->num_seps && !usable_sink(p_scb, p_scb->sep_info[i])) ++i;
  return i;
}

bool we_are_master(const tBTA_AV_SCB* p_scb) {
  UINT8 role = 0;
  // A failed role query counts as not being master, so the caller leaves role switches allowed.
  return bta_av_lower.BTM_GetRole(p_scb->peer_addr, &role) == 0 && role == BTM_ROLE_MASTER;
}

// Sniff is kept off while streaming; so is a role switch once this side is master.
void clear_stream_policy(const tBTA_AV_SCB* p_scb) {
  UINT8 bits = BTA_AV_POLICY_SNIFF;
  if (we_are_master(p_scb)) bits |= BTA_AV_POLICY_RS;
  bta_sys_clear_link_policy(BTA_ID_AV, bits, p_scb->peer_addr);
}

// With several streams a master that was asked for keeps its role.
void restore_idle_policy(const tBTA_AV_SCB* p_scb) {
  UINT8 bits = BTA_AV_POLICY_SNIFF | BTA_AV_POLICY_RS;
  if ((bta_av_cb.features & BTA_AV_FEAT_MASTER) && bta_av_cb.audio_open_cnt > 1) bits = BTA_AV_POLICY_SNIFF;
  bta_sys_set_link_policy(BTA_ID_AV, bits, p_scb->peer_addr);
}

// The queue owns its buffers, so each is freed as it is taken off.
void drop_queue(tBTA_AV_SCB* p_scb) {
  while (!GKI_queue_is_empty(&p_scb->a2d_list)) GKI_freebuf(GKI_dequeue(&p_scb->a2d_list));
}

// Flushing first discards media still held in L2CAP for the channel about to close. Clearing
// started here also tells later clean-up that there is no running stream left to stop.
void flush_and_close(tBTA_AV_SCB* p_scb) {
  p_scb->started = FALSE;
  bta_av_lower.L2CA_FlushChannel(p_scb->l2c_cid, kFlushAll);
  bta_av_lower.AVDT_CloseReq(p_scb->avdt_handle);
}

UINT8 edr_of(const tBTA_AV_SCB* p_scb) {
  const UINT8* p_feat = bta_av_lower.BTM_ReadRemoteFeatures(p_scb->peer_addr);
  // No features are available for this peer, so no EDR rate is claimed.
  if (p_feat == nullptr) return 0;
  UINT8 edr = 0;
  if (p_feat[kEdrByte] & kEdr2Mbps) edr |= BTA_AV_EDR_2MBPS;
  if (p_feat[kEdrByte] & kEdr3Mbps) edr |= BTA_AV_EDR_3MBPS;
  return edr;
}

void report_start(const tBTA_AV_SCB* p_scb, tBTA_AV_STATUS status, BOOLEAN initiator, BOOLEAN suspending) {
  tBTA_AV av{};
  av.start = {p_scb->chnl, p_scb->hndl, status, initiator, suspending};
  bta_av_report(BTA_AV_START_EVT, &av);
}

void report_suspend(const tBTA_AV_SCB* p_scb, BOOLEAN initiator, tBTA_AV_STATUS status) {
  tBTA_AV av{};
  av.suspend = {p_scb->chnl, p_scb->hndl, initiator, status};
  bta_av_report(BTA_AV_SUSPEND_EVT, &av);
}

void report_reconfig(const tBTA_AV_SCB* p_scb, tBTA_AV_STATUS status) {
  tBTA_AV av{};
  av.reconfig = {p_scb->chnl, p_scb->hndl, status};
  bta_av_report(BTA_AV_RECONFIG_EVT, &av);
}

void report_close(tBTA_AV_CHNL chnl, tBTA_AV_HNDL hndl) {
  tBTA_AV av{};
  av.close = {chnl, hndl};
  bta_av_report(BTA_AV_CLOSE_EVT, &av);
}

void report_reject(const BD_ADDR peer, tBTA_AV_HNDL hndl) {
  tBTA_AV av{};
  bdaddr_copy(av.reject.bd_addr, peer);
  av.reject.hndl = hndl;
  bta_av_report(BTA_AV_REJECT_EVT, &av);
}


// Goes straight to the stop action rather than through the stream machine, so the reconfiguration
// in progress keeps its state. The zeroed message leaves the fields not set here at 0.
void stop_with_suspend(tBTA_AV_SCB* p_scb, BOOLEAN suspend, BOOLEAN flush) {
  tBTA_AV_DATA data;
  std::memset(&data, 0, sizeof(data));
  data.api_stop.hdr.event = BTA_AV_AP_STOP_EVT;
  data.api_stop.suspend = suspend;
  data.api_stop.flush = flush;
  bta_av_str_stopped(p_scb, &data);
}

// The refusing category of a configuration the local SEP cannot take.
UINT8 refused_category(const tBTA_AV_SCB* p_scb, const AVDT_STREAM_CFG& cfg) {
  if (cfg.num_codec == 0) return kCategoryCodec;
  // Categories the peer asked for and the local SEP lacks. With local 0x0082 and a request of
  // 0x0092, extra is 0x0010 and the loop answers 4, the lowest such category. With nothing extra
  // the codec is named.
  const UINT16 extra = static_cast<UINT16>(cfg.psc_mask & ~p_scb->cfg.psc_mask);
  for (UINT8 cat = 1; cat <= kLastCategory; ++cat)
    if (extra & (1u << cat)) return cat;
  return kCategoryCodec;
}

// The part of bta_av_start_ok after the checks; role_res is 0, or the role-switch result.
void start_ok(tBTA_AV_SCB* p_scb, UINT8 role_res) {
  APPL_TRACE_DEBUG("bta_av_start_ok wait:x%x, role:x%x", p_scb->wait, p_scb->role);
  // Set before the waits are examined: the AVDTP stream counts as started even while the media
  // side is still held back. bta_av_do_start relies on this to avoid a second start request.
  p_scb->started = TRUE;
  if (p_scb->sco_suspend) {
    // Resuming after SCO: the application says when it is ready to send again.
    p_scb->sco_suspend = FALSE;
    bta_av_co_direct.audio_starting(p_scb->hndl);
    return;
  }
  BOOLEAN initiator = (p_scb->role & BTA_AV_ROLE_START_INT) ? TRUE : FALSE;
  // A role switch that failed before the start got this far was remembered in wait; it is turned
  // into a failed result here and forgotten.
  if (p_scb->wait & BTA_AV_WAIT_ROLE_SW_FAILED) {
    p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_FAILED);
    role_res = kRoleResFail;
  }
  if (role_res != kRoleResNone) {
    // With a result in hand nothing remains to be waited for, whether the switch worked or not. A
    // failure ends the start with BTA_AV_FAIL_ROLE; a success goes on to the role check below.
    p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_BITS);
    if (role_res == kRoleResFail) {
      bta_sys_notify_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
      report_start(p_scb, BTA_AV_FAIL_ROLE, initiator, FALSE);
      return;
    }
  }
  if (bta_av_link_role_ok(p_scb, 1))
    p_scb->wait &= static_cast<UINT8>(~BTA_AV_WAIT_ROLE_SW_BITS);
  else
    p_scb->q_tag = BTA_AV_Q_TAG_START;
  // A role switch begun at open or start is still unanswered. The STARTED bit records that a start
  // hangs on it, and q_tag tells what to resume.
  if (p_scb->wait & (BTA_AV_WAIT_ROLE_SW_RES_OPEN | BTA_AV_WAIT_ROLE_SW_RES_START)) {
    p_scb->wait |= BTA_AV_WAIT_ROLE_SW_STARTED;
    p_scb->q_tag = BTA_AV_Q_TAG_START;
  }
  // The peer's capabilities are still being read on an accepted stream. This bit makes
  // bta_av_save_caps, or the failure actions, call start_ok again once the reading ends.
  if (p_scb->wait & BTA_AV_WAIT_ACP_CAPS_ON) p_scb->wait |= BTA_AV_WAIT_ACP_CAPS_STARTED;
  if (p_scb->wait) {
    APPL_TRACE_ERROR("wait:x%x q_tag:%d - not started", p_scb->wait, p_scb->q_tag);
    return;
  }

  bta_sys_notify_conn_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  bta_sys_notify_busy(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  if (is_audio(p_scb)) {
    p_scb->co_started = bta_av_cb.audio_open_cnt;
    // The flush timeout depends on how many audio streams are open, since they share the radio
    // link's time.
    bta_av_set_flush_timeout(p_scb, bta_av_audio_flush_to(bta_av_cb.audio_open_cnt));
  } else {
    bta_av_set_flush_timeout(p_scb, p_bta_av_cfg->video_flush_to);
  }
  // bta_av_str_opened set cong to hold the data path back; from here on media may flow.
  p_scb->cong = FALSE;

  BOOLEAN suspending = FALSE;
  // Applies to a start by the peer after bta_av_setconfig_rsp noted that the application wants
  // another configuration. Our own start is never suspended this way.
  if (!initiator && (p_scb->role & BTA_AV_ROLE_SUSPEND_OPT)) {
    // The peer started a stream that must be reconfigured first: suspend it again at once.
    suspending = TRUE;
  } else {
    p_scb->q_tag = BTA_AV_Q_TAG_STREAM;
    bta_av_stream_chg(p_scb, TRUE);
  }

  if (lite_audio(p_scb)) {
    bta_av_lite_start(p_scb, suspending);  // START_EVT comes with the light stack's answer
    return;
  }
  // For our own start bta_av_do_start already did this before sending the request.
  if (!initiator) clear_stream_policy(p_scb);
  // Reset before the call-out, which gets a pointer to the flag and can ask for packets without an
  // RTP header.
  p_scb->no_rtp_hdr = FALSE;
  // The role bits describe how this start came about. initiator and suspending were taken from
  // them earlier and are still needed below, so clearing them any sooner would lose the answer.
  p_scb->role &= static_cast<UINT8>(~(BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_START_INT | BTA_AV_ROLE_SUSPEND_OPT));
  p_scb->p_cos->start(p_scb->hndl, p_scb->codec_type, p_scb->cfg.codec_info, &p_scb->no_rtp_hdr);
  p_scb->co_started = TRUE;
  APPL_TRACE_ERROR("bta_av_start_ok suspending: %d, role:x%x", suspending, p_scb->role);
  report_start(p_scb, BTA_AV_SUCCESS, initiator, suspending);
  // START_EVT goes out first, so the application sees the start before the suspend that undoes it.
  // The codec is stopped and co_started cleared here, leaving the stop action just the AVDTP
  // suspend to send; ROLE_SUSPEND lets bta_av_suspend_cfm lift the congestion set here.
  if (suspending) {
    p_scb->role |= BTA_AV_ROLE_SUSPEND;
    p_scb->cong = TRUE;
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    p_scb->co_started = 0;
    tBTA_AV_DATA data;
    std::memset(&data, 0, sizeof(data));
    data.api_stop.hdr.event = BTA_AV_AP_STOP_EVT;
    data.api_stop.suspend = TRUE;
    bta_av_ssm_execute(p_scb, BTA_AV_AP_STOP_EVT, &data);
  }
}

}  // namespace

// ----- Helpers -------------------------------------------------------------------------------------

void bta_av_scb_conn_chg(tBTA_AV_SCB* p_scb, BOOLEAN up) {
  tBTA_AV_DATA data;
  std::memset(&data, 0, sizeof(data));
  data.conn_chg.hdr.event = BTA_AV_CONN_CHG_EVT;
  data.conn_chg.hdr.layer_specific = p_scb->hndl;
  bdaddr_copy(data.conn_chg.peer_addr, p_scb->peer_addr);
  data.conn_chg.is_up = up;
  bta_av_conn_chg(&data);
}

// Feeds an event into the stream machine synchronously. The machine may change state and run
// further actions before this returns, so callers return straight afterwards.
void bta_av_ssm_execute_empty(tBTA_AV_SCB* p_scb, UINT16 event) {
  tBTA_AV_DATA data;
  std::memset(&data, 0, sizeof(data));
  data.hdr.event = event;
  data.hdr.layer_specific = p_scb->hndl;
  bta_av_ssm_execute(p_scb, event, &data);
}

// Returns literals, so the caller has nothing to free. AVDT_ERR_CONNECT and AVDT_ERR_TIMEOUT have
// no case of their own; the traces print the number beside the name.
const char* bta_av_err_name(UINT8 err) {
  switch (err) {
    case AVDT_SUCCESS: return "AVDT_SUCCESS";
    case AVDT_ERR_HEADER: return "AVDT_ERR_HEADER";
    case AVDT_ERR_LENGTH: return "AVDT_ERR_LENGTH";
    case AVDT_ERR_SEID: return "AVDT_ERR_SEID";
    case AVDT_ERR_IN_USE: return "AVDT_ERR_IN_USE";
    case AVDT_ERR_NOT_IN_USE: return "AVDT_ERR_NOT_IN_USE";
    case AVDT_ERR_CATEGORY: return "AVDT_ERR_CATEGORY";
    case AVDT_ERR_PAYLOAD: return "AVDT_ERR_PAYLOAD";
    case AVDT_ERR_NSC: return "AVDT_ERR_NSC";
    case AVDT_ERR_INVALID_CAP: return "AVDT_ERR_INVALID_CAP";
    case AVDT_ERR_RECOV_TYPE: return "AVDT_ERR_RECOV_TYPE";
    case AVDT_ERR_MEDIA_TRANS: return "AVDT_ERR_MEDIA_TRANS";
    case AVDT_ERR_RECOV_FMT: return "AVDT_ERR_RECOV_FMT";
    case AVDT_ERR_ROHC_FMT: return "AVDT_ERR_ROHC_FMT";
    case AVDT_ERR_CP_FMT: return "AVDT_ERR_CP_FMT";
    case AVDT_ERR_MUX_FMT: return "AVDT_ERR_MUX_FMT";
    case AVDT_ERR_UNSUP_CFG: return "AVDT_ERR_UNSUP_CFG";
    case AVDT_ERR_BAD_STATE: return "AVDT_ERR_BAD_STATE";
    case AVDT_ERR_REPORT_FMT: return "AVDT_ERR_REPORT_FMT";
    case AVDT_ERR_SERVICE: return "AVDT_ERR_SERVICE";
    case AVDT_ERR_RESOURCE: return "AVDT_ERR_RESOURCE";
    case AVDT_ERR_INVALID_MCT: return "AVDT_ERR_INVALID_MCT";
    case AVDT_ERR_UNSUP_MCT: return "AVDT_ERR_UNSUP_MCT";
    case AVDT_ERR_INVALID_LEVEL: return "AVDT_ERR_INVALID_LEVEL";
    case AVDT_ERR_UNSUP_LEVEL: return "AVDT_ERR_UNSUP_LEVEL";
    case AVDT_ERR_INVALID_CP: return "AVDT_ERR_INVALID_CP";
    case AVDT_ERR_INVALID_FORMAT: return "AVDT_ERR_INVALID_FORMAT";
    default: return "Unkown AVDT error code";
  }
}

// Picks the local SEP that matches codec_type and makes its handle the one used for the AVDTP
// calls. It must run after codec_type changes and before the next open or configuration answer.
// Without a match the earlier sep_idx and avdt_handle stay.
void bta_av_adjust_seps_idx(tBTA_AV_SCB* p_scb) {
  APPL_TRACE_DEBUG("bta_av_adjust_seps_idx codec_type: %d", p_scb->codec_type);
  for (UINT8 i = 0; i < BTA_AV_MAX_SEPS; ++i) {
    if (p_scb->seps[i].av_handle != 0 && p_scb->seps[i].codec_type == p_scb->codec_type) {
      p_scb->sep_idx = i;
      p_scb->avdt_handle = p_scb->seps[i].av_handle;
      return;
    }
  }
}

// Asks for the capabilities of one peer SEP, starting at sep_info_idx. The answer leads to an
// action that moves the index on and calls this again, so the peer's sinks are walked one request
// at a time. Running out of sinks, or of buffers, ends in GETCAP_FAIL.
void bta_av_next_getcap(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  const UINT8 i = next_usable(p_scb, p_scb->sep_info_idx);
  if (i >= p_scb->num_seps) {
    bta_av_ssm_execute_empty(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT);
    return;
  }
  p_scb->sep_info_idx = i;
  // One buffer serves the whole walk: it is taken once and cleared before each request, so nothing
  // from the previous SEP shows through.
  if (p_scb->p_cap == nullptr) {
    p_scb->p_cap = static_cast<AVDT_STREAM_CFG*>(GKI_getbuf(sizeof(AVDT_STREAM_CFG)));
    if (p_scb->p_cap == nullptr) {
      bta_av_ssm_execute_empty(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT);
      return;
    }
  }
  std::memset(p_scb->p_cap, 0, sizeof(AVDT_STREAM_CFG));
  // Get-all-capabilities came with AVDTP 1.3.
  auto* p_req = p_scb->avdt_version >= A2D_VERSION ? bta_av_lower.AVDT_GetAllCapReq : bta_av_lower.AVDT_GetCapReq;
  p_req(p_scb->peer_addr, p_scb->sep_info[i].seid, p_scb->p_cap, stream_cback(p_scb));
}

// ----- Opening as initiator ------------------------------------------------------------------------

void bta_av_connect_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  // The service search is over by now; its database would otherwise stay allocated for the length
  // of the connection.
  bta_av_free_sdb(p_scb, nullptr);
  if (p_scb->coll_mask & BTA_AV_COLL_INC_TMR) {
    // The peer's own connection is being handled; the acceptor timer decides what follows.
    APPL_TRACE_ERROR("bta_av_connect_req: coll_mask = 0x%2X", p_scb->coll_mask);
    return;
  }
  bta_av_lower.AVDT_ConnectReq(p_scb->peer_addr, p_scb->sec_mask, stream_cback(p_scb));
}

void bta_av_sdp_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  // A more exact reason set earlier is kept. A status other than success makes bta_av_str_closed
  // report a failed OPEN_EVT instead of a CLOSE_EVT.
  if (p_scb->open_status == BTA_AV_SUCCESS) p_scb->open_status = BTA_AV_FAIL_SDP;
  bta_av_free_sdb(p_scb, nullptr);
  bta_av_str_closed(p_scb, p_data);
}

void bta_av_discover_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  bta_av_lower.AVDT_DiscoverReq(p_scb->peer_addr, p_scb->sep_info, BTA_AV_NUM_SEPS, stream_cback(p_scb));
}

// Tells the application what the discovery found, then asks the capabilities of the first sink.
void sinks_found(tBTA_AV_SCB* p_scb, UINT8 usable, tBTA_AV_DATA* p_data) {
  p_scb->p_cos->disc_res(p_scb->hndl, p_scb->num_seps, usable, p_scb->peer_addr);
  // Also remembered for bta_av_rcfg_open, which runs a new discovery when this is 0.
  p_scb->num_disc_snks = usable;
  if (usable == 0) {
    bta_av_ssm_execute_empty(p_scb, BTA_AV_STR_DISC_FAIL_EVT);
    return;
  }
  p_scb->sep_info_idx = 0;
  bta_av_next_getcap(p_scb, p_data);
}

void bta_av_disc_results(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  // The SEPs themselves are already in sep_info, the array handed to AVDT_DiscoverReq; the message
  // is needed for their number.
  p_scb->num_seps = capped_seps(p_data->str_msg.msg.discover_cfm.num_seps);
  UINT8 usable = 0;
  for (UINT8 i = 0; i < p_scb->num_seps; ++i)
    if (usable_sink(p_scb, p_scb->sep_info[i])) ++usable;
  sinks_found(p_scb, usable, p_data);
}

// Decides whether the peer SEP just asked suits us. Choices are made in a local copy of the
// configuration and reach p_scb->cfg after the call-out accepts, so a refused SEP leaves no trace
// there. A refusal moves on to the next sink; acceptance opens the stream.
void bta_av_getcap_results(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_getcap_results");
  AVDT_STREAM_CFG* p_cap = p_scb->p_cap;
  // Without the buffer, or with the index past the list, there are no capabilities to judge.
  if (p_cap == nullptr || p_scb->sep_info_idx >= p_scb->num_seps) return;
  AVDT_STREAM_CFG cfg = p_scb->cfg;
  std::memcpy(cfg.codec_info, p_cap->codec_info, AVDT_CODEC_SIZE);
  // The media type sits in the upper four bits: a byte of 0x10 gives 1. It must equal the stream's
  // own type.
  const UINT8 peer_media = p_cap->codec_info[kCodecMediaTypeIdx] >> 4;
  APPL_TRACE_DEBUG("num_codec %d", p_cap->num_codec);
  APPL_TRACE_DEBUG("media type x%x, x%x", peer_media, p_scb->media_type);
  APPL_TRACE_DEBUG("psc_mask x%x", p_cap->psc_mask);
  APPL_TRACE_DEBUG("mux x%x, x%x", cfg.mux_mask, p_cap->mux_mask);
  // Content protection is used when both sides list it. Otherwise the count is 0, which makes the
  // protection bytes meaningless.
  if ((p_scb->cfg.psc_mask & AVDT_PSC_CP) && (p_cap->psc_mask & AVDT_PSC_CP)) {
    cfg.num_protect = p_cap->num_protect;
    std::memcpy(cfg.protect_info, p_cap->protect_info, AVDT_PROTECT_SIZE);
  } else {
    cfg.num_protect = 0;
  }
  const UINT8 peer_idx = p_scb->sep_info_idx;
  // Kept by peer SEP, because the call-out may settle on an index other than the one just asked.
  p_scb->sep_psc[peer_idx] = p_cap->psc_mask;
  UINT8 sep_info_idx = peer_idx;
  // The tests run left to right: a SEP without a codec or of the wrong media type is refused
  // before the application is asked. A nonzero answer from getcfg is a refusal.
  const bool refused =
      p_cap->num_codec == 0 || peer_media != p_scb->media_type ||
      p_scb->p_cos->getcfg(p_scb->hndl, p_cap->codec_info[kCodecTypeIdx], cfg.codec_info, &sep_info_idx,
                           p_scb->sep_info[peer_idx].seid, &cfg.num_protect, cfg.protect_info) != 0;
  if (refused) {
    p_scb->sep_info_idx = static_cast<UINT8>(peer_idx + 1);
    bta_av_next_getcap(p_scb, p_data);
    return;
  }
  // The call-out may point at another peer SEP; one outside the discovery keeps the asked one.
  if (sep_info_idx < p_scb->num_seps) p_scb->sep_info_idx = sep_info_idx;
  // The call-out writes this count through a pointer, so it is bounded again before use as a
  // length.
  if (cfg.num_protect > AVDT_PROTECT_SIZE) cfg.num_protect = 0;
  cfg.mux_mask &= p_cap->mux_mask;
  APPL_TRACE_DEBUG("mux_mask used x%x", cfg.mux_mask);
  p_scb->codec_type = cfg.codec_info[kCodecTypeIdx];
  p_scb->cfg = cfg;
  // The call-out may have chosen another codec than the last stream used, and with it another
  // local SEP. The open request below needs that SEP's handle.
  bta_av_adjust_seps_idx(p_scb);
  // The categories both sides support. With 0x0192 here and 0x0082 at the peer, 0x0082 is used.
  p_scb->cur_psc_mask = p_scb->cfg.psc_mask & p_scb->sep_psc[p_scb->sep_info_idx];
  APPL_TRACE_DEBUG("num_protect=%d %02x:%02x:%02x", p_scb->cfg.num_protect, p_scb->cfg.protect_info[0],
                   p_scb->cfg.protect_info[1], p_scb->cfg.protect_info[2]);
  // The peer is configured with what it offered only: a category it never listed (multiplexing for
  // one) would make its side read our packets in a form we do not send.
  AVDT_STREAM_CFG open_cfg = p_scb->cfg;
  open_cfg.psc_mask = p_scb->cur_psc_mask;
  bta_av_lower.AVDT_OpenReq(p_scb->avdt_handle, p_scb->peer_addr, p_scb->sep_info[p_scb->sep_info_idx].seid,
                            &open_cfg);
  // A reconfiguration still needs the buffer: it holds the configuration being set up.
  if (p_scb->state != BTA_AV_RCFG_SST) {
    GKI_freebuf(p_scb->p_cap);
    p_scb->p_cap = nullptr;
  }
}

void bta_av_open_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_open_failed");
  p_scb->open_status = BTA_AV_FAIL_STREAM;
  p_scb->coll_mask = 0;
  bta_av_cco_close(p_scb, p_data);
  // AVDT_DisconnectReq works by peer address and would take down the signalling link for every
  // stream to that peer, so a second SCB open to the same address must be looked for first.
  for (tBTA_AV_SCB* p_other : bta_av_cb.p_scb) {
    if (p_other == nullptr || p_other == p_scb || p_other->state != BTA_AV_OPEN_SST) continue;
    if (bdaddr_cmp(p_other->peer_addr, p_scb->peer_addr) != 0) continue;
    // The peer already streams to us on another SCB: that link stays; this open just ends.
    tBTA_AV av{};
    av.open.chnl = p_scb->chnl;
    av.open.hndl = p_scb->hndl;
    bdaddr_copy(av.open.bd_addr, p_scb->peer_addr);
    av.open.status = BTA_AV_FAIL_GET_CAP;
    av.open.starting = bta_av_chk_start(p_scb);
    p_scb->open_status = BTA_AV_SUCCESS;  // reported here, once
    bta_av_report(BTA_AV_OPEN_EVT, &av);
    bta_av_set_scb_sst_init(p_scb);
    return;
  }
  bta_av_lower.AVDT_DisconnectReq(p_scb->peer_addr, stream_cback(p_scb));
}

void bta_av_conn_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  // Makes bta_av_str_closed report this as a failed open, not as a close.
  p_scb->open_status = BTA_AV_FAIL_STREAM;
  bta_av_str_closed(p_scb, p_data);
}

// ----- Opening as acceptor --------------------------------------------------------------------------

void bta_av_config_ind(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  const tBTA_AV_STR_MSG& msg = p_data->str_msg;
  const AVDT_STREAM_CFG& req = msg.cfg;
  // The transaction label has to be returned in the answer, which is sent later from another
  // action.
  p_scb->avdt_label = msg.msg.hdr.label;
  std::memcpy(p_scb->cfg.codec_info, req.codec_info, AVDT_CODEC_SIZE);
  p_scb->codec_type = req.codec_info[kCodecTypeIdx];
  p_scb->cfg.num_protect = req.num_protect <= AVDT_PROTECT_SIZE ? req.num_protect : 0;
  std::memcpy(p_scb->cfg.protect_info, req.protect_info, AVDT_PROTECT_SIZE);
  bta_av_save_addr(p_scb, msg.bd_addr);
  // The peer's own connection has led somewhere, so collision handling for this stream is over.
  p_scb->coll_mask = 0;

  const UINT16 local = p_scb->cfg.psc_mask;
  const UINT16 both = (local | req.psc_mask) & kLowPscBits;
  // The request may ask for less than the local SEP offers, not for more. With local 0x0182 and a
  // request of 0x0082, both is 0x0082, which equals local without delay reporting (0x0100) and
  // passes. A request of 0x0092 gives 0x0092, which matches neither form.
  const bool accepted = req.num_codec != 0 && (both == local || both == (local & ~AVDT_PSC_DELAY_RPT));
  if (!accepted) {
    tBTA_AV_DATA data;
    std::memset(&data, 0, sizeof(data));
    data.ci_setconfig.hdr.event = BTA_AV_CI_SETCONFIG_FAIL_EVT;
    data.ci_setconfig.hdr.layer_specific = p_scb->hndl;
    data.ci_setconfig.err_code = AVDT_ERR_UNSUP_CFG;
    data.ci_setconfig.category = refused_category(p_scb, req);
    bta_av_ssm_execute(p_scb, BTA_AV_CI_SETCONFIG_FAIL_EVT, &data);
    return;
  }
  // No discovery has run yet, so a list of one is made from what the request tells: the peer's
  // SEID, taken to be a sink of our media type. Later code can then index sep_info as usual.
  p_scb->sep_info[0] = {FALSE, msg.msg.config_ind.int_seid, p_scb->media_type, AVDT_TSEP_SNK};
  p_scb->role |= BTA_AV_ROLE_AD_ACP;
  p_scb->cur_psc_mask = req.psc_mask;
  p_scb->use_rc = (bta_av_cb.features & BTA_AV_FEAT_RCTG) ? TRUE : FALSE;
  p_scb->num_seps = 1;
  p_scb->sep_info_idx = 0;
  APPL_TRACE_DEBUG("bta_av_config_ind: SEID: %d use_rc: %d cur_psc_mask:0x%x", msg.msg.config_ind.int_seid,
                   p_scb->use_rc, p_scb->cur_psc_mask);
  p_scb->p_cos->setcfg(p_scb->hndl, p_scb->codec_type, p_scb->cfg.codec_info, msg.msg.config_ind.int_seid,
                       p_scb->peer_addr, p_scb->cfg.num_protect, p_scb->cfg.protect_info);
}

// Sends the application's decision to the peer. After an acceptance the stream goes on opening
// while the peer's version and capabilities are read in the background, with ACP_CAPS_ON holding
// back any start until that is done.
void bta_av_setconfig_rsp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  const tBTA_AV_CI_SETCONFIG& rsp = p_data->ci_setconfig;
  // The answer must go out on the local SEP for the codec the peer configured, so the handle is
  // settled first.
  bta_av_adjust_seps_idx(p_scb);
  APPL_TRACE_DEBUG("bta_av_setconfig_rsp: sep_idx: %d cur_psc_mask:0x%x", p_scb->sep_idx, p_scb->cur_psc_mask);
  bta_av_lower.AVDT_ConfigRsp(p_scb->avdt_handle, p_scb->avdt_label, rsp.err_code, rsp.category);
  bta_sys_timer_stop(&bta_av_cb.sig_tmr);
  if (rsp.err_code != AVDT_SUCCESS) {
    // The clean-up that follows frees the search database, so no search may start here.
    report_reject(p_scb->peer_addr, p_scb->hndl);
    return;
  }
  // Assigned, not added: wait bits left from before this configuration do not carry over.
  p_scb->wait = BTA_AV_WAIT_ACP_CAPS_ON;
  // The accepted configuration is a stopgap. start_ok sees this bit when the peer starts and
  // suspends the stream again so that it can be reconfigured.
  if (rsp.recfg_needed) p_scb->role |= BTA_AV_ROLE_SUSPEND_OPT;
  p_scb->num_seps = capped_seps(static_cast<UINT8>(rsp.num_seid + 1));
  APPL_TRACE_DEBUG("bta_av_setconfig_rsp recfg_needed:%d role:x%x num:%d", rsp.recfg_needed, p_scb->role,
                   p_scb->num_seps);
  // Called through the SCB's own action table, so the variant that belongs to this kind of stream
  // runs.
  p_scb->p_act_tbl[BTA_AV_DO_DISC_AS_ACP_ACT](p_scb, p_data);
}

void bta_av_do_disc_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  APPL_TRACE_DEBUG("bta_av_do_disc_as_acp");
  bta_av_a2d_sdp_search(p_scb);
}

void bta_av_sdp_res_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  bta_av_free_sdb(p_scb, nullptr);
  if (p_data != nullptr && p_data->hdr.event == BTA_AV_SDP_DISC_OK_EVT) {
    APPL_TRACE_DEBUG("A2DP SDP complete, start SEP DISCOVER");
  } else {
    APPL_TRACE_DEBUG("SDP failed use the default version number 0x0000");
    // Version 0 is below A2D_VERSION, so bta_av_next_getcap uses the older request, which any
    // AVDTP peer understands.
    p_scb->avdt_version = 0;
  }
  bta_av_lower.AVDT_DiscoverReq(p_scb->peer_addr, p_scb->sep_info, BTA_AV_NUM_SEPS, stream_cback(p_scb));
}

void bta_av_disc_res_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  if (err_code(p_data) != AVDT_SUCCESS) {
    APPL_TRACE_ERROR("bta_av_disc_res_as_acp sep discovery failed");
    bta_av_ssm_execute_empty(p_scb, BTA_AV_STR_DISC_FAIL_EVT);
    return;
  }
  p_scb->num_seps = capped_seps(p_data->str_msg.msg.discover_cfm.num_seps);
  UINT8 usable = 0;
  for (UINT8 i = 0; i < p_scb->num_seps; ++i) {
    AVDT_SEP_INFO& sep = p_scb->sep_info[i];
    // Our own open stream makes the peer's SEP look busy; its capabilities are wanted all the same.
    if (sep.tsep == AVDT_TSEP_SNK && sep.media_type == p_scb->media_type) {
      sep.in_use = FALSE;
      ++usable;
    }
  }
  sinks_found(p_scb, usable, p_data);
}

// The acceptor's counterpart of bta_av_getcap_results: it walks the peer's sinks in the same way
// but neither changes the configuration nor opens anything. After the last sink it releases a
// start that was held back.
void bta_av_save_caps(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_save_caps num_seps:%d sep_info_idx:%d wait:x%x", p_scb->num_seps, p_scb->sep_info_idx,
                   p_scb->wait);
  const UINT8 peer_idx = p_scb->sep_info_idx;
  if (p_scb->p_cap != nullptr && peer_idx < p_scb->num_seps) {
    // A throwaway copy, since the call-out writes its codec choice into it and the running
    // stream's configuration must not change.
    AVDT_STREAM_CFG cfg = p_scb->cfg;
    std::memcpy(cfg.codec_info, p_scb->p_cap->codec_info, AVDT_CODEC_SIZE);
    p_scb->sep_psc[peer_idx] = p_scb->p_cap->psc_mask;
    UINT8 idx = peer_idx;
    // Only tells the application what the peer can do; the stream is already configured.
    p_scb->p_cos->getcfg(p_scb->hndl, p_scb->p_cap->codec_info[kCodecTypeIdx], cfg.codec_info, &idx,
                         p_scb->sep_info[peer_idx].seid, &cfg.num_protect, cfg.protect_info);
  }
  p_scb->sep_info_idx = static_cast<UINT8>(peer_idx + 1);
  // Tested here rather than left to bta_av_next_getcap, which would treat the end of the list as a
  // failure.
  if (next_usable(p_scb, p_scb->sep_info_idx) < p_scb->num_seps) {
    bta_av_next_getcap(p_scb, p_data);
    return;
  }
  // Read before the bits are cleared, as it alone shows that a start is pending. The other wait
  // bits stay, so start_ok may still hold the start for a role switch.
  const UINT8 old_wait = p_scb->wait;
  p_scb->wait &= static_cast<UINT8>(~(BTA_AV_WAIT_ACP_CAPS_ON | BTA_AV_WAIT_ACP_CAPS_STARTED));
  // Back to the first entry, because the walk has left the index past the last sink.
  p_scb->sep_info_idx = 0;
  if (old_wait & BTA_AV_WAIT_ACP_CAPS_STARTED) start_ok(p_scb, kRoleResNone);
}

void bta_av_getcap_fail_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  const UINT8 err = err_code(p_data);
  if (err == AVDT_SUCCESS) return;
  APPL_TRACE_WARNING("Peer device rejected GETCAP reason: 0x%x", err);
  // The application is still told the current codec, through a copy so that its changes are
  // discarded.
  AVDT_STREAM_CFG cfg = p_scb->cfg;
  UINT8 idx = p_scb->sep_info_idx;
  p_scb->p_cos->getcfg(p_scb->hndl, p_scb->codec_type, cfg.codec_info, &idx,
                       p_scb->sep_info[p_scb->sep_info_idx < BTA_AV_NUM_SEPS ? p_scb->sep_info_idx : 0].seid,
                       &cfg.num_protect, cfg.protect_info);
  // Both wait bits go: a held start would otherwise wait for capabilities that never come.
  const UINT8 old_wait = p_scb->wait;
  p_scb->wait &= static_cast<UINT8>(~(BTA_AV_WAIT_ACP_CAPS_ON | BTA_AV_WAIT_ACP_CAPS_STARTED));
  if (old_wait & BTA_AV_WAIT_ACP_CAPS_STARTED) start_ok(p_scb, kRoleResNone);
}

// Without a discovery there are no capabilities to wait for. A start that was held for them goes
// ahead on the configuration already accepted.
void bta_av_disc_fail_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  const UINT8 old_wait = p_scb->wait;
  p_scb->wait &= static_cast<UINT8>(~(BTA_AV_WAIT_ACP_CAPS_ON | BTA_AV_WAIT_ACP_CAPS_STARTED));
  if (old_wait & BTA_AV_WAIT_ACP_CAPS_STARTED) start_ok(p_scb, kRoleResNone);
}

// ----- Opened --------------------------------------------------------------------------------------

void bta_av_str_opened(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  p_scb->l2c_cid = bta_av_lower.AVDT_GetL2CapChannel(p_scb->avdt_handle);
  bta_av_scb_conn_chg(p_scb, TRUE);
  p_scb->cong = TRUE;  // nothing is sent until the stream starts
  p_scb->coll_mask = 0;

  const UINT16 peer_mtu = p_data != nullptr ? p_data->str_msg.msg.open_cfm.peer_mtu : 0;
  // A peer MTU of 895 leaves 883 bytes for media. An MTU of 12 or less gives 0 instead of wrapping
  // below zero.
  p_scb->stream_mtu = peer_mtu > kRtpHeaderSize ? static_cast<UINT16>(peer_mtu - kRtpHeaderSize) : 0;
  UINT16 mtu = bta_av_chk_mtu(p_scb, p_scb->stream_mtu);
  // bta_av_chk_mtu takes the other streams into account. Its result may lower this stream's MTU
  // but not raise it, and 0 means that it sets no limit.
  if (mtu == 0 || mtu > p_scb->stream_mtu) mtu = p_scb->stream_mtu;
  APPL_TRACE_DEBUG("bta_av_str_opened l2c_cid: 0x%x stream_mtu: %d mtu: %d", p_scb->l2c_cid, p_scb->stream_mtu, mtu);
  bta_av_cb.audio_mtu = mtu;

  bta_av_lower.L2CA_SetTxPriority(p_scb->l2c_cid, L2CAP_PRIORITY_HIGH);
  // L2CA_FlushChannel and the flush timeout work on flushable packets; without this, late audio
  // would stay queued.
  bta_av_lower.L2CA_SetChnlFlushability(p_scb->l2c_cid, TRUE);
  bta_sys_notify_conn_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  // Media left from an earlier stream must not be sent on the new channel, and the count of
  // buffers held in L2CAP starts afresh with it.
  drop_queue(p_scb);
  p_scb->l2c_bufs = 0;
  p_scb->p_cos->open(p_scb->hndl, p_scb->codec_type, p_scb->cfg.codec_info, mtu);

  if (lite_audio(p_scb)) {
    bta_av_bb2mm_sync(p_scb, BTA_AV_SYNC_REASON_OPEN);  // OPEN_EVT once the light stack is in step
    return;
  }
  const BOOLEAN starting = bta_av_report_open_ok(p_scb);
  bta_ar_avdt_conn(BTA_ID_AV, p_scb->peer_addr);
  // The event is run after OPEN_EVT has been reported, so the application never hears of a start
  // before the open. It carries no message, so start actions must accept a null p_data.
  if (starting) bta_av_ssm_execute(p_scb, BTA_AV_AP_START_EVT, nullptr);
}

// Returns whether a start should follow. The same value goes out in the event, so caller and
// application agree on it.
BOOLEAN bta_av_report_open_ok(tBTA_AV_SCB* p_scb) {
  tBTA_AV av{};
  av.open.chnl = p_scb->chnl;
  av.open.hndl = p_scb->hndl;
  bdaddr_copy(av.open.bd_addr, p_scb->peer_addr);
  av.open.status = BTA_AV_SUCCESS;
  av.open.starting = bta_av_chk_start(p_scb);
  av.open.edr = edr_of(p_scb);
  bta_av_report(BTA_AV_OPEN_EVT, &av);
  return av.open.starting;
}

// ----- Start ---------------------------------------------------------------------------------------

void bta_av_do_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_do_start sco_occupied:%d, role:x%x, started:%d", bta_av_cb.sco_occupied, p_scb->role,
                   p_scb->started);
  if (bta_av_cb.sco_occupied) {
    bta_av_start_failed(p_scb, p_data);
    return;
  }
  clear_stream_policy(p_scb);
  // The request was already sent or the stream already runs. A second AVDT_StartReq would be
  // refused by the peer, so the held start is tried again instead.
  if (p_scb->started || (p_scb->role & BTA_AV_ROLE_START_INT)) {
    start_ok(p_scb, kRoleResNone);
  } else {
    // Marks the start as ours, both for the START_EVT that follows and to keep a repeated call
    // from sending the request twice.
    p_scb->role |= BTA_AV_ROLE_START_INT;
    bta_sys_notify_busy(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    bta_av_lower.AVDT_StartReq(&p_scb->avdt_handle, 1);
  }
  APPL_TRACE_DEBUG("role:x%x", p_scb->role);
}

void bta_av_proc_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  APPL_TRACE_DEBUG("bta_av_proc_start");
  // The start goes on, but q_tag remembers that it must be taken up again when the role switch
  // ends.
  if (!bta_av_link_role_ok(p_scb, 1)) p_scb->q_tag = BTA_AV_Q_TAG_START;
  if (is_audio(p_scb)) bta_av_co_direct.audio_starting(p_scb->hndl);
}

// A role-change message says how a role switch the start waited for ended; any other message, or
// none, carries no role result.
void bta_av_start_ok(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  UINT8 role_res = kRoleResNone;
  // The event code is checked first because role_res is valid in a role-change message alone;
  // p_data may hold another message or be null.
  if (p_data != nullptr && p_data->hdr.event == BTA_AV_ROLE_CHANGE_EVT)
    role_res = p_data->role_res.hci_status == 0 ? kRoleResOk : kRoleResFail;
  start_ok(p_scb, role_res);
}

void bta_av_start_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  // A stream that is already running is not reported as failed, for instance when a second start
  // is refused during a call.
  if (!p_scb->started && !p_scb->co_started) {
    p_scb->role &= static_cast<UINT8>(~BTA_AV_ROLE_START_INT);
    bta_sys_notify_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    report_start(p_scb, BTA_AV_FAIL, TRUE, FALSE);
  }
  // Undoes clear_stream_policy from the start attempt, so the link may sniff and switch roles
  // again.
  bta_sys_set_link_policy(BTA_ID_AV, BTA_AV_POLICY_SNIFF | BTA_AV_POLICY_RS, p_scb->peer_addr);
  p_scb->sco_suspend = FALSE;
}

// ----- Data path -----------------------------------------------------------------------------------

void bta_av_data_path(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  if (p_scb->cong) return;
  // L2CAP is asked how much it still holds only every few writes; asking costs a walk of its queue.
  if (p_scb->l2c_bufs >= BTA_AV_MAX_L2C_BUFS) {
    const UINT16 held = bta_av_lower.L2CA_FlushChannel(p_scb->l2c_cid, kFlushQuery);
    // l2c_bufs has eight bits; 300 held buffers are stored as 255, which still reads as full
    // instead of wrapping to 44.
    p_scb->l2c_bufs = held > 0xFF ? 0xFF : static_cast<UINT8>(held);
  }
  // Counted before the dequeue, so it includes the buffer about to be taken.
  const UINT16 queued_before = p_scb->a2d_list.count;
  auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&p_scb->a2d_list));
  // A fresh buffer means the queue was empty. A queued one is older, and its time stamp was stored
  // with it.
  const bool fresh = p_buf == nullptr;
  UINT32 time_stamp = 0;
  if (fresh) {
    UINT32 len = 0;
    p_buf = static_cast<BT_HDR*>(p_scb->p_cos->data(p_scb->codec_type, &len, &time_stamp));
    if (p_buf == nullptr) return;
    if (p_buf->offset < sizeof(UINT32)) {
      // No room in front of the payload for the headers (nor for the held time stamp).
      APPL_TRACE_ERROR("bta_av_data_path: media buffer without header room dropped");
      GKI_freebuf(p_buf);
      return;
    }
    // The buffer may wait in the queue, and the codec gives the time stamp just once, so it is
    // kept in the space before the payload.
    bta_av_set_buf_ts(p_buf, time_stamp);
    // The codec encodes once for all open audio streams; the others get copies in their queues.
    if (bta_av_cb.audio_open_cnt > 1) bta_av_dup_audio_buf(p_scb, p_buf);
  } else {
    time_stamp = bta_av_get_buf_ts(p_buf);
  }

  if (p_scb->l2c_bufs < BTA_AV_MAX_L2C_BUFS) {
    ++p_scb->l2c_bufs;
    const UINT8 opt = p_scb->no_rtp_hdr ? AVDT_DATA_OPT_NO_RTP : 0;
    bta_av_lower.AVDT_WriteReqOpt(p_scb->avdt_handle, p_buf, time_stamp,
                                  static_cast<UINT8>(BTA_AV_RTP_PT | p_scb->codec_type), opt);
    p_scb->cong = TRUE;
  } else if (fresh) {
    // The queue was empty, so this buffer becomes its first entry and is tried before new data at
    // the next call.
    GKI_enqueue(&p_scb->a2d_list, p_buf);
  } else if (queued_before > kQueuedBeforeDrop) {
    // Late audio is worth less than current audio: the oldest goes.
    bta_av_co_direct.audio_drop(p_scb->hndl);
    GKI_freebuf(p_buf);
  } else {
    // Put back at the front to keep the playing order. With two buffers queued the older returns
    // here; with three it is dropped.
    GKI_enqueue_head(&p_scb->a2d_list, p_buf);
  }
}

void bta_av_clr_cong(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  // A failed write never reached L2CAP: it is not among the buffers L2CAP holds.
  if (err_code(p_data) != AVDT_SUCCESS && p_scb->l2c_bufs > 0) --p_scb->l2c_bufs;
  // A write confirmation that arrives after the stop must not open the data path again.
  if (p_scb->co_started) p_scb->cong = FALSE;
}

// ----- Stop and suspend ----------------------------------------------------------------------------

void bta_av_str_stopped(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  const BOOLEAN suspend = p_data != nullptr ? p_data->api_stop.suspend : FALSE;
  const BOOLEAN flush = p_data != nullptr ? p_data->api_stop.flush : FALSE;
  APPL_TRACE_DEBUG("bta_av_str_stopped:audio_open_cnt=%d", bta_av_cb.audio_open_cnt);
  bta_sys_notify_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  restore_idle_policy(p_scb);

  if (p_scb->co_started) {
    // Comes before the codec is stopped, so the stream no longer counts among those sending.
    bta_av_stream_chg(p_scb, FALSE);
    p_scb->co_started = 0;
    p_scb->suspend_after_stop = FALSE;
    if (lite_audio(p_scb)) {
      // The light stack stops the media; its answer reports the stop and sends the suspend.
      if (suspend) p_scb->suspend_after_stop = TRUE;
      drop_queue(p_scb);
      bta_av_set_flush_timeout(p_scb, BTA_AV_FLUSH_TO_INFINITE);
      bta_av_lite_stop(p_scb);
      return;
    }
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    // With no media flowing there is nothing to expire, and the timeout chosen for streaming no
    // longer applies.
    bta_av_set_flush_timeout(p_scb, BTA_AV_FLUSH_TO_INFINITE);
  }
  if (is_audio(p_scb)) {
    drop_queue(p_scb);
    if (flush) bta_av_lower.L2CA_FlushChannel(p_scb->l2c_cid, kFlushAll);
  }
  if (suspend) {
    APPL_TRACE_DEBUG("suspending: %d, sup:%d", p_scb->started, p_scb->suspend_sup);
    // With a started stream and a peer that can suspend, the report waits for the confirmation.
    // Otherwise there is nothing to ask the peer and success is reported at once, except while
    // reconfiguring, when the application awaits RECONFIG_EVT.
    if (p_scb->started && p_scb->suspend_sup) {
      p_scb->l2c_bufs = 0;
      bta_av_lower.AVDT_SuspendReq(&p_scb->avdt_handle, 1);
    } else if (p_scb->state != BTA_AV_RCFG_SST) {
      report_suspend(p_scb, TRUE, BTA_AV_SUCCESS);
    }
  } else if (p_scb->state != BTA_AV_RCFG_SST) {
    tBTA_AV av{};
    av.close = {p_scb->chnl, p_scb->hndl};
    bta_av_report(BTA_AV_STOP_EVT, &av);
  }
}

// Ends a suspend begun by either side. Success clears started; failure closes the stream, since
// the peer would otherwise expect media that no longer comes. SUSPEND_EVT follows in both cases,
// except where the light stack has to answer first.
void bta_av_suspend_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  const UINT8 err = err_code(p_data);
  const BOOLEAN initiator = p_data != nullptr ? p_data->str_msg.initiator : TRUE;
  APPL_TRACE_DEBUG("bta_av_suspend_cfm: audio_open_cnt = %d, err_code = 0x%x (%s)", bta_av_cb.audio_open_cnt, err,
                   bta_av_err_name(err));
  // A failure after the stream was already suspended, as when both sides suspend at once, changes
  // nothing.
  if (err != AVDT_SUCCESS && !p_scb->started) {
    APPL_TRACE_ERROR("bta_av_suspend_cfm: already suspend, do nothing");
    return;
  }
  tBTA_AV_STATUS status = BTA_AV_SUCCESS;
  if (err != AVDT_SUCCESS) {
    // A peer that times out may still suspend later; one that refuses will not.
    if (err != AVDT_ERR_TIMEOUT) p_scb->suspend_sup = FALSE;
    status = BTA_AV_FAIL;
    APPL_TRACE_ERROR("bta_av_suspend_cfm: suspend failed, closing connection");
    bta_av_ssm_execute(p_scb, BTA_AV_API_CLOSE_EVT, nullptr);
  } else {
    p_scb->started = FALSE;
  }
  // This suspend was forced by start_ok, which had set cong; both are undone together.
  if (p_scb->role & BTA_AV_ROLE_SUSPEND) {
    p_scb->role &= static_cast<UINT8>(~BTA_AV_ROLE_SUSPEND);
    p_scb->cong = FALSE;
  }
  bta_sys_notify_idle(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  restore_idle_policy(p_scb);
  if (p_scb->co_started) {
    bta_av_stream_chg(p_scb, FALSE);
    if (lite_audio(p_scb)) {
      bta_av_lite_suspend(p_scb);  // SUSPEND_EVT with the light stack's answer
      bta_av_set_flush_timeout(p_scb, BTA_AV_FLUSH_TO_INFINITE);
      return;
    }
    p_scb->co_started = 0;
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    bta_av_set_flush_timeout(p_scb, BTA_AV_FLUSH_TO_INFINITE);
  }
  report_suspend(p_scb, initiator, status);
}

// ----- Reconfiguration -----------------------------------------------------------------------------

void bta_av_reconfig(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  const tBTA_AV_API_RCFG& rcfg = p_data->api_reconfig;
  APPL_TRACE_DEBUG("bta_av_reconfig r:%d, s:%d idx: %d (o:%d)", p_scb->recfg_sup, p_scb->suspend_sup,
                   rcfg.sep_info_idx, p_scb->sep_info_idx);
  p_scb->coll_mask &= static_cast<UINT8>(~BTA_AV_COLL_SETCONFIG_IND);
  // The retry count belongs to one reconfiguration. bta_av_rcfg_connect, bta_av_rcfg_failed and
  // bta_av_rcfg_discntd raise it up to BTA_AV_MAX_RECFG.
  p_scb->num_recfg = 0;
  if (p_scb->p_cap == nullptr)
    p_scb->p_cap = static_cast<AVDT_STREAM_CFG*>(GKI_getbuf(sizeof(AVDT_STREAM_CFG)));
  if (p_scb->p_cap == nullptr) {
    report_reconfig(p_scb, BTA_AV_FAIL_RESOURCES);
    bta_av_ssm_execute_empty(p_scb, BTA_AV_SDP_DISC_OK_EVT);
    return;
  }
  bta_av_stop_scb_timer(p_scb);
  *p_scb->p_cap = p_scb->cfg;
  // Everything the application did not name is inherited from the running configuration copied
  // just before; the codec bytes are replaced here and the protection data below.
  std::memcpy(p_scb->p_cap->codec_info, rcfg.codec_info, AVDT_CODEC_SIZE);
  const UINT8 num_protect = rcfg.num_protect <= AVDT_PROTECT_SIZE ? rcfg.num_protect : 0;
  p_scb->p_cap->num_protect = num_protect;
  if (num_protect > 0 && rcfg.p_protect_info != nullptr)
    std::memcpy(p_scb->p_cap->protect_info, rcfg.p_protect_info, num_protect);
  p_scb->rcfg_idx = rcfg.sep_info_idx;
  p_scb->p_cap->psc_mask = p_scb->cur_psc_mask;

  // In place needs the same peer SEP, the application's consent to a suspend, and a peer that has
  // not refused either command before. A change from SEP 0 to SEP 1 fails the first test and goes
  // through close and open.
  if (p_scb->rcfg_idx == p_scb->sep_info_idx && rcfg.suspend && p_scb->recfg_sup && p_scb->suspend_sup) {
    if (p_scb->started) {
      stop_with_suspend(p_scb, TRUE, TRUE);  // the suspend confirmation goes on with the reconfiguration
    } else {
      APPL_TRACE_DEBUG("Reconfig");
      bta_av_lower.AVDT_ReconfigReq(p_scb->avdt_handle, p_scb->p_cap);
    }
    return;
  }
  APPL_TRACE_DEBUG("close/open num_protect: %d", num_protect);
  // Stops the media but leaves started set, which is what the next test looks at for the light
  // stack.
  if (p_scb->started) bta_av_str_stopped(p_scb, nullptr);
  if (lite_audio(p_scb) && p_scb->started) {
    p_scb->close_after_stop_rcfg = TRUE;  // the close follows the light stack's stop answer
    return;
  }
  flush_and_close(p_scb);
}

// Follows the suspend that bta_av_reconfig asked for. AVDTP allows a reconfiguration of an open
// stream, not of a streaming one, so the request waited for this confirmation.
void bta_av_suspend_cont(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  const UINT8 err = err_code(p_data);
  p_scb->started = FALSE;
  p_scb->cong = FALSE;
  if (err == AVDT_SUCCESS) {
    APPL_TRACE_DEBUG("bta_av_suspend_cont calling AVDT_ReconfigReq");
    bta_av_lower.AVDT_ReconfigReq(p_scb->avdt_handle, p_scb->p_cap);
  } else if (err == AVDT_ERR_CONNECT) {
    report_reconfig(p_scb, BTA_AV_FAIL);
    bta_av_ssm_execute_empty(p_scb, BTA_AV_STR_DISC_FAIL_EVT);
  } else {
    APPL_TRACE_ERROR("suspend rejected, try close");
    // The peer refused, so later reconfigurations skip the in-place way. A timeout says nothing
    // about what the peer can do and does not count.
    if (err != AVDT_ERR_TIMEOUT) p_scb->suspend_sup = FALSE;
    flush_and_close(p_scb);
  }
}

void bta_av_rcfg_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  const UINT8 err = err_code(p_data);
  const bool collided = (p_scb->coll_mask & BTA_AV_COLL_SETCONFIG_IND) != 0;
  if (err != AVDT_SUCCESS || collided) {
    APPL_TRACE_ERROR("reconfig rejected or collided with remote start, try close");
    // After a collision the peer did not necessarily refuse anything, so recfg_sup is kept and the
    // next attempt may go in place again.
    if (err != AVDT_ERR_TIMEOUT && !collided) p_scb->recfg_sup = FALSE;
    flush_and_close(p_scb);
    return;
  }
  if (p_scb->p_cap != nullptr) {
    // The peer has agreed, so the new codec bytes become the current ones before the open event
    // makes other actions read them.
    std::memcpy(p_scb->cfg.codec_info, p_scb->p_cap->codec_info, AVDT_CODEC_SIZE);
    p_scb->codec_type = p_scb->cfg.codec_info[kCodecTypeIdx];
  }
  bta_av_ssm_execute(p_scb, BTA_AV_STR_OPEN_OK_EVT, p_data);
}

// Reconnects signalling for the reopen. Each try is counted, and at the limit bta_av_rcfg_failed
// takes over, which by then reports the failure instead of trying again.
void bta_av_rcfg_connect(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  ++p_scb->num_recfg;
  p_scb->cong = FALSE;
  APPL_TRACE_DEBUG("bta_av_rcfg_connect num_recfg: %d", p_scb->num_recfg);
  if (p_scb->num_recfg < BTA_AV_MAX_RECFG)
    bta_av_lower.AVDT_ConnectReq(p_scb->peer_addr, p_scb->sec_mask, stream_cback(p_scb));
  else
    bta_av_rcfg_failed(p_scb, p_data);
}

// Reopens the stream with the configuration kept in p_cap.
void bta_av_rcfg_open(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  APPL_TRACE_DEBUG("bta_av_rcfg_open, num_disc_snks = %d", p_scb->num_disc_snks);
  // No discovery has counted a usable sink, so the application's SEP index has no list to refer
  // to. One is run now, and the stream opens from its results.
  if (p_scb->num_disc_snks == 0) {
    p_scb->p_cos->stop(p_scb->hndl, p_scb->codec_type);
    bta_av_lower.AVDT_DiscoverReq(p_scb->peer_addr, p_scb->sep_info, BTA_AV_NUM_SEPS, stream_cback(p_scb));
    return;
  }
  if (p_scb->p_cap == nullptr || p_scb->rcfg_idx >= p_scb->num_seps) {
    // The application named a peer SEP the discovery never gave.
    APPL_TRACE_ERROR("bta_av_rcfg_open: no peer SEP %d (of %d)", p_scb->rcfg_idx, p_scb->num_seps);
    bta_av_ssm_execute_empty(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT);
    return;
  }
  p_scb->codec_type = p_scb->p_cap->codec_info[kCodecTypeIdx];
  std::memcpy(p_scb->cfg.codec_info, p_scb->p_cap->codec_info, AVDT_CODEC_SIZE);
  // The call-out may rewrite the protection data in p_cap, so its count is bounded after this call
  // and before the open request.
  if (p_scb->p_cos->get_cp_info(p_scb->hndl, &p_scb->p_cap->num_protect, p_scb->p_cap->protect_info) ==
      kCpOnlyFailed) {
    APPL_TRACE_ERROR("Use CP Only Failed!");
    bta_av_ssm_execute_empty(p_scb, BTA_AV_STR_GETCAP_FAIL_EVT);
    return;
  }
  if (p_scb->p_cap->num_protect > AVDT_PROTECT_SIZE) p_scb->p_cap->num_protect = 0;
  // Needs the codec_type set above: another codec may belong to another local SEP, whose handle
  // the open request uses.
  bta_av_adjust_seps_idx(p_scb);
  p_scb->sep_info_idx = p_scb->rcfg_idx;
  bta_av_lower.AVDT_OpenReq(p_scb->avdt_handle, p_scb->peer_addr, p_scb->sep_info[p_scb->sep_info_idx].seid,
                            p_scb->p_cap);
}

void bta_av_rcfg_str_ok(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  // The reopened stream has a new L2CAP channel; the old identifier no longer means anything.
  p_scb->l2c_cid = bta_av_lower.AVDT_GetL2CapChannel(p_scb->avdt_handle);
  APPL_TRACE_DEBUG("bta_av_rcfg_str_ok: l2c_cid: %d", p_scb->l2c_cid);
  bta_av_st_rc_timer(p_scb, p_data);
  // The buffer was kept through the reconfiguration for possible retries; with the stream open it
  // has done its work.
  if (p_scb->p_cap != nullptr) {
    GKI_freebuf(p_scb->p_cap);
    p_scb->p_cap = nullptr;
  }
  p_scb->role &= static_cast<UINT8>(~(BTA_AV_ROLE_AD_ACP | BTA_AV_ROLE_START_INT | BTA_AV_ROLE_SUSPEND_OPT));
  p_scb->p_cos->open(p_scb->hndl, p_scb->codec_type, p_scb->cfg.codec_info, p_scb->stream_mtu);
  if (lite_audio(p_scb)) {
    bta_av_bb2mm_sync(p_scb, BTA_AV_SYNC_REASON_RCFG);
    return;
  }
  report_reconfig(p_scb, BTA_AV_SUCCESS);
}

void bta_av_rcfg_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  APPL_TRACE_DEBUG("bta_av_rcfg_failed num_recfg: %d, conn_lcb:0x%x", p_scb->num_recfg, bta_av_cb.conn_lcb);
  if (p_scb->num_recfg < BTA_AV_MAX_RECFG) {
    ++p_scb->num_recfg;
    // A fresh signalling link gives the peer a clean start; the reconnect follows its disconnect.
    if (bta_av_cb.conn_lcb)
      bta_av_lower.AVDT_DisconnectReq(p_scb->peer_addr, stream_cback(p_scb));
    else
      bta_av_connect_req(p_scb, nullptr);
    return;
  }
  // The tries are used up. The codec is closed and the failure reported before the close event
  // takes the stream down.
  p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, bta_av_cb.audio_mtu);
  report_reconfig(p_scb, BTA_AV_FAIL_STREAM);
  bta_av_ssm_execute(p_scb, BTA_AV_API_CLOSE_EVT, nullptr);
}

// Signalling dropped during a reconfiguration, either at our request from bta_av_rcfg_failed or on
// its own. A new connection is tried until the limit, then the failure is reported.
void bta_av_rcfg_discntd(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  APPL_TRACE_DEBUG("bta_av_rcfg_discntd num_recfg: %d", p_scb->num_recfg);
  ++p_scb->num_recfg;
  if (p_scb->num_recfg < BTA_AV_MAX_RECFG) {
    bta_av_lower.AVDT_ConnectReq(p_scb->peer_addr, p_scb->sec_mask, stream_cback(p_scb));
    return;
  }
  report_reconfig(p_scb, BTA_AV_FAIL_STREAM);
  bta_av_ssm_execute_empty(p_scb, BTA_AV_STR_DISC_FAIL_EVT);
}

// Remembers that the peer acted during our reconfiguration; bta_av_rcfg_cfm then closes and
// reopens even if the peer accepted.
void bta_av_set_coll_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) { p_scb->coll_mask |= BTA_AV_COLL_SETCONFIG_IND; }

// ----- Content protection --------------------------------------------------------------------------

void bta_av_security_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  if (bta_av_cb.features & BTA_AV_FEAT_PROTECT)
    bta_av_lower.AVDT_SecurityReq(p_scb->avdt_handle, p_data->api_protect_req.p_data, p_data->api_protect_req.len);
}

void bta_av_security_rsp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  if (bta_av_cb.features & BTA_AV_FEAT_PROTECT) {
    const tBTA_AV_API_PROTECT_RSP& rsp = p_data->api_protect_rsp;
    bta_av_lower.AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, rsp.error_code, rsp.p_data, rsp.len);
  } else {
    // Without the feature the peer still needs an answer to its command, so it is told that
    // protection is not supported.
    bta_av_lower.AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_NSC, nullptr, 0);
  }
}

void bta_av_security_ind(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  const tAVDT_SECURITY& ind = p_data->str_msg.msg.security_ind;
  // Stored for bta_av_security_rsp, as the application answers later and the reply must carry the
  // label of this command.
  p_scb->avdt_label = ind.hdr.label;
  if (!(bta_av_cb.features & BTA_AV_FEAT_PROTECT)) {
    bta_av_lower.AVDT_SecurityRsp(p_scb->avdt_handle, p_scb->avdt_label, AVDT_ERR_NSC, nullptr, 0);
    return;
  }
  tBTA_AV av{};
  av.protect_req = {p_scb->chnl, p_scb->hndl, ind.p_data, ind.len};
  bta_av_report(BTA_AV_PROTECT_REQ_EVT, &av);
}

void bta_av_security_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  if (!(bta_av_cb.features & BTA_AV_FEAT_PROTECT)) return;
  const tAVDT_SECURITY& cfm = p_data->str_msg.msg.security_cfm;
  tBTA_AV av{};
  av.protect_rsp = {p_scb->chnl, p_scb->hndl, cfm.p_data, cfm.len, cfm.hdr.err_code};
  bta_av_report(BTA_AV_PROTECT_RSP_EVT, &av);
}

void bta_av_security_rej(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  // Uses the label of the message itself: this command is refused at once and must not disturb the
  // stored label of another one.
  bta_av_lower.AVDT_SecurityRsp(p_scb->avdt_handle, p_data->str_msg.msg.hdr.label, AVDT_ERR_BAD_STATE, nullptr, 0);
}

void bta_av_cp_scms(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  const tBTA_AV_CI_CP_SCMS& scms = p_data->ci_cp_scms;
  APPL_TRACE_DEBUG("bta_av_cp_scms av_handle=%x enable=%d hdr=%d", p_scb->seps[p_scb->sep_idx].av_handle,
                   scms.enable, scms.scms_hdr);
  bta_av_lower.AVDT_SecuritySetScms(p_scb->seps[p_scb->sep_idx].av_handle, scms.enable, scms.scms_hdr);
}

// ----- Close and clean-up --------------------------------------------------------------------------

void bta_av_do_close(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  // Stops the codec and empties the queue. started survives this call, so the light stack's case
  // can still be told apart below.
  if (p_scb->started) bta_av_str_stopped(p_scb, nullptr);
  bta_sys_timer_stop(&bta_av_cb.sig_tmr);
  if (lite_audio(p_scb) && p_scb->started) {
    p_scb->close_after_stop = TRUE;  // the light stack's stop answer closes
    return;
  }
  flush_and_close(p_scb);
  // A close the peer never answers is tried again from CLOSING.
  bta_av_start_scb_timer(p_scb, BTA_AV_API_CLOSE_EVT, BTA_AV_CLOSE_REQ_TIME_VAL);
}

void bta_av_disconnect_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  APPL_TRACE_DEBUG("bta_av_disconnect_req conn_lcb: 0x%x", bta_av_cb.conn_lcb);
  bta_sys_timer_stop(&bta_av_cb.sig_tmr);
  bta_av_stop_scb_timer(p_scb);
  // No signalling link is up, so no disconnect confirmation would ever come. The event is raised
  // here instead to move the stream machine on.
  if (bta_av_cb.conn_lcb == 0) {
    bta_av_ssm_execute_empty(p_scb, BTA_AV_AVDT_DISCONNECT_EVT);
    return;
  }
  // Remote-control blocks store the stream index plus one: stream 0 is looked up as 1. The control
  // channel is taken down before the signalling link.
  tBTA_AV_RCB* p_rcb = bta_av_get_rcb_by_shdl(static_cast<UINT8>(p_scb->hdi + 1));
  if (p_rcb != nullptr) bta_av_del_rc(p_rcb);
  bta_av_lower.AVDT_DisconnectReq(p_scb->peer_addr, stream_cback(p_scb));
}

void bta_av_cco_close(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  p_scb->p_cos->close(p_scb->hndl, p_scb->codec_type, bta_av_cb.audio_mtu);
}

// Final step for a stream that ended or never opened. A pending open_status decides which event
// the application gets, a failed OPEN_EVT or a CLOSE_EVT, never both.
void bta_av_str_closed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  p_scb->coll_mask = 0;
  restore_idle_policy(p_scb);
  // Fewer than two audio streams are open, so there is no longer a reason to insist on being
  // master.
  if (bta_av_cb.audio_open_cnt < 2) bta_av_lower.L2CA_SetDesireRole(kL2cAllowSwitch);
  // Copied now because bta_av_cleanup may free p_scb, and the close report after it still needs
  // both values.
  const tBTA_AV_CHNL chnl = p_scb->chnl;
  const tBTA_AV_HNDL hndl = p_scb->hndl;
  if (p_scb->open_status != BTA_AV_SUCCESS) {
    // An open that ended without a stream is reported here, once.
    tBTA_AV av{};
    av.open.chnl = chnl;
    av.open.hndl = hndl;
    bdaddr_copy(av.open.bd_addr, p_scb->peer_addr);
    av.open.status = p_scb->open_status;
    p_scb->open_status = BTA_AV_SUCCESS;
    bta_av_report(BTA_AV_OPEN_EVT, &av);
    bta_sys_notify_conn_close(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
    bta_av_cleanup(p_scb, p_data);  // may free a deregistering SCB
    return;
  }
  if (p_scb->started) bta_av_str_stopped(p_scb, nullptr);
  // The stream that goes may have held the shared MTU down, so it is worked out again from the
  // configured maximum.
  const UINT16 mtu = bta_av_chk_mtu(p_scb, p_bta_av_cfg->audio_mtu);
  if (lite_audio(p_scb)) {
    bta_av_lite_cleanup(p_scb, mtu);  // the light stack's answer closes
    return;
  }
  bta_av_cb.audio_mtu = mtu;
  p_scb->p_cos->close(hndl, p_scb->codec_type, mtu);
  bta_sys_notify_conn_close(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  bta_av_cleanup(p_scb, p_data);  // may free a deregistering SCB
  report_close(chnl, hndl);
}

// Returns the SCB to its unconnected state, or releases it when deregistration was waiting for the
// stream to end. After a call on a deregistering SCB the caller must not touch p_scb again.
void bta_av_cleanup(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  APPL_TRACE_DEBUG("bta_av_cleanup");
  if (p_scb->p_cap != nullptr) {
    GKI_freebuf(p_scb->p_cap);
    p_scb->p_cap = nullptr;
  }
  // A database still held means its search has not reported yet: SDP writes into it until then,
  // and the result, which comes in every state, frees it.
  if (p_scb->deregistring) bta_av_free_sdb(p_scb, nullptr);
  drop_queue(p_scb);
  p_scb->avdt_version = 0;
  p_scb->cur_psc_mask = 0;
  p_scb->cong = FALSE;
  p_scb->open_status = BTA_AV_SUCCESS;
  p_scb->started = FALSE;
  p_scb->role = 0;
  p_scb->wait = 0;
  p_scb->num_disc_snks = 0;
  p_scb->coll_mask = 0;
  bta_av_stop_scb_timer(p_scb);
  if (p_scb->deregistring) {
    // The local SEPs must leave AVDTP before the SCB goes, or the peer could still configure a
    // stream that has no owner.
    for (const tBTA_AV_SEP& sep : p_scb->seps)
      if (sep.av_handle != 0) bta_av_lower.AVDT_RemoveStream(sep.av_handle);
    tBTA_AV_DATA data;
    std::memset(&data, 0, sizeof(data));
    data.hdr.event = BTA_AV_DEREG_COMP_EVT;
    data.hdr.layer_specific = p_scb->hndl;
    bta_av_dereg_comp(&data);  // frees the SCB
    return;
  }
  // Not reached by a deregistering SCB, which no longer exists at this point.
  bta_av_scb_conn_chg(p_scb, FALSE);
}

void bta_av_setconfig_rej(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_setconfig_rej");
  const tBTA_AV_STR_MSG& msg = p_data->str_msg;
  // Handle and label come from the message: the request may concern another local SEP than the one
  // this stream uses, and the stream's own stored label must stay untouched.
  bta_av_lower.AVDT_ConfigRsp(msg.handle, msg.msg.hdr.label, AVDT_ERR_BAD_STATE, 0);
  report_reject(msg.bd_addr, p_scb->hndl);
}

void bta_av_free_sdb(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  // Makes repeated calls harmless; several actions call this without knowing whether a search ever
  // ran.
  if (p_scb->p_disc_db == nullptr) return;
  GKI_freebuf(p_scb->p_disc_db);
  p_scb->p_disc_db = nullptr;
}

void bta_av_delay_co(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  // The delay the peer reported is passed on as received, without conversion.
  p_scb->p_cos->delay(p_scb->hndl, p_data->str_msg.msg.delay_rpt_cmd.delay);
}
