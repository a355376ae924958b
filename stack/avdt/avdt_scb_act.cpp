// Signalling actions of the stream state machine (the media actions belong to the media transport).
#include <cstring>

#include "stack/avdt/avdt_sm.h"
#include "stack/btm/btm_sync.h"
#include "stack/btu/btu.h"

namespace {

// Light-stack requests a stream sends itself.
constexpr UINT8 kSyncOpTakeBackHandles = 6;
// Chosen by avdt_scb_sync_scms when the IPC path is BTM_IPC_PATH_VSC; for other paths it sends
// kSyncOpScms.
constexpr UINT8 kSyncOpScmsVsc = 10;
constexpr UINT8 kSyncOpScms = 12;

// Initial target of avdt_sync_request_seam, which lets the callers below invoke the seam without a
// null test.
void no_sync_request(UINT8, UINT8) {}

// Points into the channel block, not at a copy. Once avdt_scb_clr_vars has detached the stream
// this gives null, so a caller that needs the address later must copy it first.
const UINT8* peer_addr(const tAVDT_SCB* p_scb) { return p_scb->p_ccb != nullptr ? p_scb->p_ccb->peer_addr : nullptr; }

// The address is a parameter because some events are reported without one. Streams with no control
// callback are skipped silently.
void callback(tAVDT_SCB* p_scb, const UINT8* p_addr, UINT8 event, tAVDT_CTRL* p_ctrl) {
  if (p_scb->cs.p_ctrl_cback != nullptr) p_scb->cs.p_ctrl_cback(avdt_scb_to_hdl(p_scb), p_addr, event, p_ctrl);
}

// Calls back `event` with the message's data as it came (every event record starts with its head).
void callback_msg(tAVDT_SCB* p_scb, UINT8 event, tAVDT_SCB_EVT* p_data, bool with_addr = true) {
  // The record starts zeroed, so null data or a message shorter than tAVDT_CTRL leaves the rest as
  // zeros. The copy is bounded by the smaller of the two sizes.
  tAVDT_CTRL ctrl{};
  if (p_data != nullptr) std::memcpy(&ctrl, &p_data->msg, sizeof(p_data->msg) < sizeof(ctrl) ? sizeof(p_data->msg) : sizeof(ctrl));
  callback(p_scb, with_addr ? peer_addr(p_scb) : nullptr, event, &ctrl);
}

// Sends for exactly one stream, hence the handle list of length 1. A stream with no channel sends
// nothing, and the caller is not told.
void send_cmd(tAVDT_SCB* p_scb, UINT8 sig_id, tAVDT_MSG* p_msg) {
  if (p_scb->p_ccb == nullptr) return;
  const UINT8 hdl = avdt_scb_to_hdl(p_scb);
  avdt_msg_send_cmd(p_scb->p_ccb, &hdl, 1, sig_id, p_msg);
}

// For commands whose only parameter is the stream they address. That is the peer's stream id, not
// the local handle.
void send_seid_cmd(tAVDT_SCB* p_scb, UINT8 sig_id) {
  tAVDT_MSG msg{};
  msg.single.seid = p_scb->peer_seid;
  send_cmd(p_scb, sig_id, &msg);
}

// Rejects the command named by the head on the head's channel.
void reject(tAVDT_SCB_EVT* p_data, UINT8 err_code) {
  // The channel comes from the message head rather than from p_scb, because a refused stream may
  // have no channel or belong to a different one than the sender's.
  p_data->msg.hdr.err_code = err_code;
  p_data->msg.hdr.err_param = 0;
  tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_data->msg.hdr.ccb_idx);
  if (p_ccb != nullptr) avdt_msg_send_rej(p_ccb, p_data->msg.hdr.sig_id, &p_data->msg);
}

// A count of zero means the element was not part of the request, so the old one stays. Nothing
// else is copied: psc_mask and the multiplexing ids in p_to survive a reconfiguration.
void copy_codec_and_protect(AVDT_STREAM_CFG* p_to, const AVDT_STREAM_CFG& from) {
  if (from.num_codec != 0) {
    p_to->num_codec = from.num_codec;
    std::memcpy(p_to->codec_info, from.codec_info, AVDT_CODEC_SIZE);
  }
  if (from.num_protect != 0) {
    p_to->num_protect = from.num_protect;
    std::memcpy(p_to->protect_info, from.protect_info, AVDT_PROTECT_SIZE);
  }
}

void start_tc_timer(tAVDT_SCB* p_scb) { btu_start_timer(&p_scb->timer_entry, BTU_TTYPE_AVDT_SCB_TC, AVDT_SCB_TC_TOUT_SEC); }

// Codec byte of a codec-information element: length, media type, codec type.
constexpr int kCodecTypeIdx = 2;
// Sent as the error parameter of a refused set-configuration, to name the category at fault. It
// matches the media codec row, the seventh, of the length table in avdt_wire.cpp.
constexpr UINT8 kCategoryCodec = 7;

}  // namespace

void (*avdt_sync_request_seam)(UINT8 op, UINT8 handle) = no_sync_request;

// Accepts without asking the application, by raising the response event on the same stream. The
// same p_data goes along because avdt_scb_snd_abort_rsp takes the channel from its head. The role
// makes the later transport close count as an indication, not a confirmation.
void avdt_scb_hdl_abort_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  p_scb->role = AVDT_CLOSE_ACP;
  avdt_scb_event(p_scb, AVDT_SCB_API_ABORT_RSP_EVT, p_data);
}

// Same scheme as for abort: the role is set first, then the response event reuses the command's
// message.
void avdt_scb_hdl_close_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  p_scb->role = AVDT_CLOSE_ACP;
  avdt_scb_event(p_scb, AVDT_SCB_API_CLOSE_RSP_EVT, p_data);
}

void avdt_scb_hdl_abort_rsp(tAVDT_SCB*, tAVDT_SCB_EVT*) {}

// The configuration in the reply is not stored; curr_cfg stays as it was.
void avdt_scb_hdl_getconfig_rsp(tAVDT_SCB*, tAVDT_SCB_EVT*) {}

// Kept until avdt_scb_hdl_tc_close reports it to the application and resets it to 0.
void avdt_scb_hdl_close_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) { p_scb->close_code = p_data->msg.hdr.err_code; }

void avdt_scb_hdl_getconfig_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  // The reply borrows the stream's current configuration by pointer; req_cfg, which may hold a
  // request still undecided, is not shown to the peer.
  p_data->msg.svccap.p_cfg = &p_scb->curr_cfg;
  avdt_scb_event(p_scb, AVDT_SCB_API_GETCONFIG_RSP_EVT, p_data);
}

void avdt_scb_hdl_open_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  avdt_scb_event(p_scb, AVDT_SCB_API_OPEN_RSP_EVT, p_data);
}

// Undoes what avdt_scb_snd_setconfig_req set up: the stream is freed and the channel gets the
// close that matches its earlier AVDT_CCB_UL_OPEN_EVT. The application sees an open confirmation
// carrying the error from the head.
void avdt_scb_hdl_setconfig_rej(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  avdt_scb_clr_vars(p_scb, p_data);
  // The stream's own channel pointer was just cleared, so the channel is looked up by the index in
  // the head. For the same reason the callback goes out without an address.
  tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_data->msg.hdr.ccb_idx);
  if (p_ccb != nullptr) avdt_ccb_event(p_ccb, AVDT_CCB_UL_CLOSE_EVT, nullptr);
  callback_msg(p_scb, AVDT_OPEN_CFM_EVT, p_data, false);
}

// A refused open ends like a refused configuration: stream released, channel closed, failure
// reported as an open confirmation.
void avdt_scb_hdl_open_rej(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) { avdt_scb_hdl_setconfig_rej(p_scb, p_data); }

void avdt_scb_hdl_open_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* /*p_data*/) {
  // Read again by avdt_scb_hdl_tc_open, which uses it to report a confirmation and to open the
  // reporting channel as initiator.
  p_scb->role = AVDT_OPEN_INT;
  avdt_ad_open_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, AVDT_INT);
  start_tc_timer(p_scb);
}

// The application decides on a reconfiguration unless the stream declares it unsupported. The
// request waits in req_cfg, and curr_cfg stays in force until avdt_scb_snd_reconfig_rsp accepts
// it.
void avdt_scb_hdl_reconfig_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_scb->cs.nsc_mask & AVDT_NSC_RECONFIG) {
    // The non-zero code makes avdt_scb_snd_reconfig_rsp send a reject instead of a response.
    p_data->msg.hdr.err_code = AVDT_ERR_NSC;
    avdt_scb_event(p_scb, AVDT_SCB_API_RECONFIG_RSP_EVT, p_data);
    return;
  }
  if (p_data->msg.reconfig_cmd.p_cfg != nullptr) p_scb->req_cfg = *p_data->msg.reconfig_cmd.p_cfg;
  tAVDT_CTRL ctrl{};
  ctrl.reconfig_ind.hdr = p_data->msg.hdr;
  ctrl.reconfig_ind.p_cfg = &p_scb->req_cfg;
  callback(p_scb, peer_addr(p_scb), AVDT_RECONFIG_IND_EVT, &ctrl);
}

void avdt_scb_hdl_reconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  // Only an accepted request changes the current configuration. The confirmation goes out either
  // way and points at curr_cfg, so after a refusal the application sees the settings still in
  // force.
  if (p_data->msg.hdr.err_code == 0) copy_codec_and_protect(&p_scb->curr_cfg, p_scb->req_cfg);
  tAVDT_CTRL ctrl{};
  ctrl.reconfig_cfm.hdr = p_data->msg.hdr;
  ctrl.reconfig_cfm.p_cfg = &p_scb->curr_cfg;
  callback(p_scb, peer_addr(p_scb), AVDT_RECONFIG_CFM_EVT, &ctrl);
}

// Works like avdt_scb_hdl_reconfig_cmd: an unsupported command is answered at once through the
// response event with an error code, otherwise the application is asked and must answer.
void avdt_scb_hdl_security_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_scb->cs.nsc_mask & AVDT_NSC_SECURITY) {
    p_data->msg.hdr.err_code = AVDT_ERR_NSC;
    avdt_scb_event(p_scb, AVDT_SCB_API_SECURITY_RSP_EVT, p_data);
    return;
  }
  callback_msg(p_scb, AVDT_SECURITY_IND_EVT, p_data);
}

void avdt_scb_hdl_security_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  callback_msg(p_scb, AVDT_SECURITY_CFM_EVT, p_data);
}

// Acceptor's side of configuration. Both checks come before any change, so a refused command
// leaves the stream untouched. On success the stream is claimed and the application is asked;
// curr_cfg is not written until avdt_scb_snd_setconfig_rsp.
void avdt_scb_hdl_setconfig_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_scb->in_use) {
    avdt_scb_rej_in_use(p_scb, p_data);
    return;
  }
  const AVDT_STREAM_CFG* p_cfg = p_data->msg.config_cmd.p_cfg;
  // Just the codec type is compared here. Differences in the codec's parameters go to the
  // application with the indication.
  if (p_cfg == nullptr || p_cfg->codec_info[kCodecTypeIdx] != p_scb->cs.cfg.codec_info[kCodecTypeIdx]) {
    p_data->msg.hdr.err_code = AVDT_ERR_UNSUP_CFG;
    p_data->msg.hdr.err_param = kCategoryCodec;
    tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_data->msg.hdr.ccb_idx);
    // The stream has not been attached to a channel yet, so the reject goes out on the one named
    // in the head.
    if (p_ccb != nullptr) avdt_msg_send_rej(p_ccb, AVDT_SIG_SETCONFIG, &p_data->msg);
    return;
  }
  p_scb->in_use = TRUE;
  p_scb->p_ccb = avdt_ccb_by_idx(p_data->msg.hdr.ccb_idx);
  // The initiator's own stream id from the command; later commands from this side are addressed to
  // it.
  p_scb->peer_seid = p_data->msg.config_cmd.int_seid;
  // Copied so that the pointer handed to the application refers to storage in the stream block,
  // not to the message.
  p_scb->req_cfg = *p_cfg;
  tAVDT_CTRL ctrl{};
  ctrl.config_ind.hdr = p_data->msg.hdr;
  ctrl.config_ind.int_seid = p_data->msg.config_cmd.int_seid;
  ctrl.config_ind.p_cfg = &p_scb->req_cfg;
  callback(p_scb, peer_addr(p_scb), AVDT_CONFIG_IND_EVT, &ctrl);
}

void avdt_scb_hdl_setconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* /*p_data*/) {
  if (p_scb->p_ccb == nullptr) return;
  // The peer has accepted, so the request becomes current. This must precede the open, since
  // avdt_scb_hdl_tc_open reads psc_mask from curr_cfg.
  p_scb->curr_cfg = p_scb->req_cfg;
  // The initiator opens the stream at once.
  tAVDT_SCB_EVT evt{};
  evt.msg.single.seid = p_scb->peer_seid;
  avdt_scb_event(p_scb, AVDT_SCB_API_OPEN_REQ_EVT, &evt);
}

// Only informs the application; no reply is sent from here.
void avdt_scb_hdl_start_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) { callback_msg(p_scb, AVDT_START_IND_EVT, p_data); }

// The head is copied as it came, so an error code in it reaches the application with the
// confirmation.
void avdt_scb_hdl_start_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) { callback_msg(p_scb, AVDT_START_CFM_EVT, p_data); }

void avdt_scb_hdl_suspend_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  callback_msg(p_scb, AVDT_SUSPEND_IND_EVT, p_data);
}

void avdt_scb_hdl_suspend_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  callback_msg(p_scb, AVDT_SUSPEND_CFM_EVT, p_data);
}

// Both ends arrive here once the media channel is up. The role set during the open exchange
// decides between confirmation and indication, and between initiating and accepting the reporting
// channel.
void avdt_scb_hdl_tc_open(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  // Ends the wait begun in avdt_scb_hdl_open_rsp or avdt_scb_snd_open_rsp.
  btu_stop_timer(&p_scb->timer_entry);
  AVDT_TRACE_DEBUG("psc_mask: cfg: 0x%x, req:0x%x, cur: 0x%x", p_scb->cs.cfg.psc_mask, p_scb->req_cfg.psc_mask,
                   p_scb->curr_cfg.psc_mask);
  // Reporting needs a second transport channel, wanted only if the agreed configuration includes
  // it.
  if (p_scb->curr_cfg.psc_mask & AVDT_PSC_REPORT)
    avdt_ad_open_req(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb, p_scb->role == AVDT_OPEN_INT ? AVDT_INT : AVDT_ACP);
  tAVDT_CTRL ctrl{};
  ctrl.open_cfm.hdr.ccb_idx = p_scb->p_ccb != nullptr ? avdt_ccb_index_of(p_scb->p_ccb) : 0;
  ctrl.open_cfm.peer_mtu = p_data->open.peer_mtu;
  ctrl.open_cfm.lcid = p_data->open.lcid;
  callback(p_scb, peer_addr(p_scb), p_scb->role == AVDT_OPEN_INT ? AVDT_OPEN_CFM_EVT : AVDT_OPEN_IND_EVT, &ctrl);
}

// The event carries no data beyond handle and address; the record is all zeros.
void avdt_scb_hdl_tc_open_sto(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* /*p_data*/) {
  tAVDT_CTRL ctrl{};
  callback(p_scb, peer_addr(p_scb), AVDT_REPORT_CONN_EVT, &ctrl);
}

// Common end of a stream, whichever side closed it. Everything the final callback needs is saved
// first, then the stream is cleaned, then it is deallocated if marked for removal, and the
// application is called last. Past the deallocation p_scb must not be used, so the callback works
// from local copies only.
void avdt_scb_hdl_tc_close(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  const UINT8 hdl = avdt_scb_to_hdl(p_scb);
  if (BTU_ReadTransportState() == BTU_LITE_STACK_ACTIVE && btm_get_ipc_path() == BTM_IPC_PATH_UIPC)
    avdt_sync_request_seam(kSyncOpTakeBackHandles, hdl);
  // avdt_scb_clr_vars sets the stream's channel pointer to null, so the pointer and the peer's
  // address are taken before it runs.
  tAVDT_CCB* p_ccb = p_scb->p_ccb;
  BD_ADDR addr = {};
  const bool have_addr = p_ccb != nullptr;
  if (have_addr) std::memcpy(addr, p_ccb->peer_addr, BD_ADDR_LEN);
  avdt_scb_clr_vars(p_scb, p_data);
  p_scb->media_seq = 0;
  p_scb->cong = FALSE;
  // A media packet still waiting is owned by the stream and has to be freed here.
  if (p_scb->p_pkt != nullptr) {
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = nullptr;
  }
  btu_stop_timer(&p_scb->timer_entry);
  // Only the side that opened or closed the stream releases the channel. avdt_scb_clr_vars leaves
  // the role alone, which is why it can still be tested here.
  if ((p_scb->role == AVDT_CLOSE_INT || p_scb->role == AVDT_OPEN_INT) && p_ccb != nullptr)
    avdt_ccb_event(p_ccb, AVDT_CCB_UL_CLOSE_EVT, nullptr);
  // A stream in role AVDT_OPEN_INT has sent no close itself, so it gets an indication even though
  // it opened the connection.
  const UINT8 event = p_scb->role == AVDT_CLOSE_INT ? AVDT_CLOSE_CFM_EVT : AVDT_CLOSE_IND_EVT;
  p_scb->role = AVDT_CLOSE_ACP;
  tAVDT_CTRL_CBACK* p_cback = p_scb->cs.p_ctrl_cback;
  tAVDT_CTRL ctrl{};
  ctrl.close_cfm.close_code = p_scb->close_code;
  ctrl.close_cfm.hdr.err_code = p_scb->close_code;
  p_scb->close_code = 0;
  // The flag comes from avdt_scb_set_remove, which lets a removal wait until the transport is
  // down.
  if (p_scb->remove) avdt_scb_dealloc(p_scb, nullptr);
  if (p_cback != nullptr) p_cback(hdl, have_addr ? addr : nullptr, event, &ctrl);
}

// A lost reporting channel does not end the stream; the application hears of it only if the
// channel had really been open. A lost media channel is first fed in as an abort response and then
// gets the full cleanup.
void avdt_scb_hdl_tc_close_sto(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_data->close.type == AVDT_CHAN_REPORT) {
    if (p_data->close.old_tc_state == AVDT_AD_ST_OPEN) {
      tAVDT_CTRL ctrl{};
      callback(p_scb, peer_addr(p_scb), AVDT_REPORT_DISCONN_EVT, &ctrl);
    }
    return;
  }
  avdt_scb_event(p_scb, AVDT_SCB_MSG_ABORT_RSP_EVT, nullptr);
  avdt_scb_hdl_tc_close(p_scb, p_data);
}

// The application is told first and has no say in the reply. A stream without a channel is
// rejected instead, through the channel in the head.
void avdt_scb_hdl_delay_rpt_cmd(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  callback_msg(p_scb, AVDT_DELAY_REPORT_EVT, p_data);
  if (p_scb->p_ccb != nullptr)
    avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_DELAY_RPT, &p_data->msg);
  else
    avdt_scb_rej_not_in_use(p_scb, p_data);
}

void avdt_scb_hdl_delay_rpt_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  callback_msg(p_scb, AVDT_DELAY_REPORT_CFM_EVT, p_data);
}

void avdt_scb_snd_abort_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* /*p_data*/) {
  if (p_scb->p_ccb == nullptr) return;
  // Makes avdt_scb_hdl_tc_close report a confirmation and release the channel.
  p_scb->role = AVDT_CLOSE_INT;
  send_seid_cmd(p_scb, AVDT_SIG_ABORT);
}

void avdt_scb_snd_abort_rsp(tAVDT_SCB* /*p_scb*/, tAVDT_SCB_EVT* p_data) {
  // Uses the head's channel, so an abort can be answered even for a stream that is not attached.
  tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_data->msg.hdr.ccb_idx);
  if (p_ccb != nullptr) avdt_msg_send_rsp(p_ccb, AVDT_SIG_ABORT, &p_data->msg);
}

void avdt_scb_snd_close_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* /*p_data*/) {
  p_scb->role = AVDT_CLOSE_INT;
  send_seid_cmd(p_scb, AVDT_SIG_CLOSE);
}

// Discards unsent media before asking for the close: first the queued fragments, then the pending
// packet. The offset goes back to 0 because it would otherwise refer to data that is gone.
void avdt_scb_snd_stream_close(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  AVDT_TRACE_WARNING("avdt_scb_snd_stream_close c:%d, off:%d", p_scb->frag_q.count, p_scb->frag_off);
  while (!GKI_queue_is_empty(&p_scb->frag_q)) GKI_freebuf(GKI_dequeue(&p_scb->frag_q));
  p_scb->frag_off = 0;
  if (p_scb->p_pkt != nullptr) {
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = nullptr;
  }
  avdt_scb_snd_close_req(p_scb, p_data);
}

void avdt_scb_snd_close_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_scb->p_ccb != nullptr) avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_CLOSE, &p_data->msg);
}

void avdt_scb_snd_getconfig_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* /*p_data*/) { send_seid_cmd(p_scb, AVDT_SIG_GETCONFIG); }

// The message already points at curr_cfg, set by avdt_scb_hdl_getconfig_cmd.
void avdt_scb_snd_getconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_scb->p_ccb != nullptr) avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_GETCONFIG, &p_data->msg);
}

void avdt_scb_snd_open_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* /*p_data*/) { send_seid_cmd(p_scb, AVDT_SIG_OPEN); }

void avdt_scb_snd_open_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  // Acceptor's role: avdt_scb_hdl_tc_open will report an indication and accept the reporting
  // channel rather than initiate it.
  p_scb->role = AVDT_OPEN_ACP;
  // Ready for the peer's media connection before it learns that it may connect.
  avdt_ad_open_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, AVDT_ACP);
  if (p_scb->p_ccb != nullptr) avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_OPEN, &p_data->msg);
  start_tc_timer(p_scb);
}

void avdt_scb_snd_reconfig_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  // Remembered because the response handler applies req_cfg once the peer accepts. Without a new
  // configuration the stored one is sent.
  if (p_data->msg.reconfig_cmd.p_cfg != nullptr) p_scb->req_cfg = *p_data->msg.reconfig_cmd.p_cfg;
  tAVDT_MSG msg{};
  msg.reconfig_cmd.hdr.seid = p_scb->peer_seid;
  msg.reconfig_cmd.p_cfg = &p_scb->req_cfg;
  send_cmd(p_scb, AVDT_SIG_RECONFIG, &msg);
}

// Carries the application's answer. An error code rejects and leaves curr_cfg alone; otherwise
// codec and protection are taken over before the response is sent.
void avdt_scb_snd_reconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_scb->p_ccb == nullptr) return;
  if (p_data->msg.hdr.err_code != 0) {
    avdt_msg_send_rej(p_scb->p_ccb, AVDT_SIG_RECONFIG, &p_data->msg);
    return;
  }
  copy_codec_and_protect(&p_scb->curr_cfg, p_scb->req_cfg);
  avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_RECONFIG, &p_data->msg);
}

void avdt_scb_snd_security_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  tAVDT_MSG msg{};
  msg.security_cmd.hdr.seid = p_scb->peer_seid;
  // The security data is passed on by pointer and length; no copy is made here.
  msg.security_cmd.p_data = p_data->msg.security_cmd.p_data;
  msg.security_cmd.len = p_data->msg.security_cmd.len;
  send_cmd(p_scb, AVDT_SIG_SECURITY, &msg);
}

// The error code in the head, set by the application or by avdt_scb_hdl_security_cmd, selects
// reject or response.
void avdt_scb_snd_security_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_scb->p_ccb == nullptr) return;
  if (p_data->msg.hdr.err_code != 0)
    avdt_msg_send_rej(p_scb->p_ccb, AVDT_SIG_SECURITY, &p_data->msg);
  else
    avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_SECURITY, &p_data->msg);
}

// Initiator's first step. It claims the stream and binds it to channel and peer, but only after
// the channel and the configuration are known to exist; otherwise nothing changes.
void avdt_scb_snd_setconfig_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  tAVDT_CCB* p_ccb = avdt_ccb_by_idx(p_data->msg.config_cmd.hdr.ccb_idx);
  if (p_ccb == nullptr || p_data->msg.config_cmd.p_cfg == nullptr) return;
  p_scb->in_use = TRUE;
  p_scb->p_ccb = p_ccb;
  p_scb->peer_seid = p_data->msg.config_cmd.hdr.seid;
  p_scb->req_cfg = *p_data->msg.config_cmd.p_cfg;
  // Multiplexing ids are local to this stream, so they overwrite whatever the caller's
  // configuration held. The reporting pair matters only if reporting is requested.
  p_scb->req_cfg.mux_tsid_media = p_scb->cs.cfg.mux_tsid_media;
  p_scb->req_cfg.mux_tcid_media = p_scb->cs.cfg.mux_tcid_media;
  if (p_scb->req_cfg.psc_mask & AVDT_PSC_REPORT) {
    p_scb->req_cfg.mux_tsid_report = p_scb->cs.cfg.mux_tsid_report;
    p_scb->req_cfg.mux_tcid_report = p_scb->cs.cfg.mux_tcid_report;
  }
  tAVDT_MSG msg{};
  msg.config_cmd.hdr.seid = p_scb->peer_seid;
  // Tells the peer which stream id to use when it sends commands back to this side.
  msg.config_cmd.int_seid = avdt_scb_to_hdl(p_scb);
  msg.config_cmd.p_cfg = &p_scb->req_cfg;
  send_cmd(p_scb, AVDT_SIG_SETCONFIG, &msg);
  avdt_ccb_event(p_ccb, AVDT_CCB_UL_OPEN_EVT, nullptr);
}

void avdt_scb_snd_setconfig_rej(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_scb->p_ccb != nullptr) {
    // The reject has to go first, because clearing the stream drops the channel pointer it is sent
    // on.
    avdt_msg_send_rej(p_scb->p_ccb, AVDT_SIG_SETCONFIG, &p_data->msg);
    avdt_scb_clr_vars(p_scb, p_data);
  }
}

void avdt_scb_snd_setconfig_rsp(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_scb->p_ccb == nullptr) return;
  p_scb->curr_cfg = p_scb->req_cfg;
  avdt_msg_send_rsp(p_scb->p_ccb, AVDT_SIG_SETCONFIG, &p_data->msg);
}

void avdt_scb_snd_tc_close(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* /*p_data*/) {
  // Mirrors avdt_scb_hdl_tc_open: a reporting channel is closed only if the agreed configuration
  // has one, and before the media channel.
  if (p_scb->curr_cfg.psc_mask & AVDT_PSC_REPORT) avdt_ad_close_req(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb);
  avdt_ad_close_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
}

void avdt_scb_snd_delay_rpt_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  tAVDT_MSG msg{};
  msg.delay_rpt_cmd = p_data->apidelay;
  send_cmd(p_scb, AVDT_SIG_DELAY_RPT, &msg);
}

// Reports a request that the current state does not allow. The event under way selects the
// confirmation the application is waiting for, so that it does not wait in vain; other events end
// silently.
void avdt_scb_cb_err(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* /*p_data*/) {
  UINT8 event;
  switch (p_scb->curr_evt) {
    // Configuring and opening are one operation to the application, so both fail with the open
    // confirmation.
    case AVDT_SCB_API_SETCONFIG_REQ_EVT:
    case AVDT_SCB_API_OPEN_REQ_EVT:
      event = AVDT_OPEN_CFM_EVT;
      break;
    case AVDT_SCB_API_RECONFIG_REQ_EVT:
      event = AVDT_RECONFIG_CFM_EVT;
      break;
    case AVDT_SCB_API_SECURITY_REQ_EVT:
      event = AVDT_SECURITY_CFM_EVT;
      break;
    default:
      return;
  }
  tAVDT_CTRL ctrl{};
  ctrl.hdr.err_code = AVDT_ERR_BAD_STATE;
  callback(p_scb, nullptr, event, &ctrl);
}

void avdt_scb_cong_state(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) { p_scb->cong = p_data->llcong; }

void avdt_scb_rej_state(tAVDT_SCB*, tAVDT_SCB_EVT* p_data) { reject(p_data, AVDT_ERR_BAD_STATE); }

void avdt_scb_rej_in_use(tAVDT_SCB*, tAVDT_SCB_EVT* p_data) { reject(p_data, AVDT_ERR_IN_USE); }

void avdt_scb_rej_not_in_use(tAVDT_SCB*, tAVDT_SCB_EVT* p_data) { reject(p_data, AVDT_ERR_NOT_IN_USE); }

// Only marks the stream; the deallocation happens in avdt_scb_hdl_tc_close.
void avdt_scb_set_remove(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) { p_scb->remove = TRUE; }

void avdt_scb_tc_timer(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) { start_tc_timer(p_scb); }

// Detaches the stream and marks it free. Role, close code, both configurations and the timer are
// left as they are, and avdt_scb_hdl_tc_close depends on the role surviving.
void avdt_scb_clr_vars(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  p_scb->in_use = FALSE;
  p_scb->p_ccb = nullptr;
  p_scb->peer_seid = 0;
}

// Stores the values only; avdt_scb_sync_scms is the step that notifies the light stack.
void avdt_scb_set_scms(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  p_scb->scms_enable = p_data->scms.enable;
  p_scb->scms_hdr = p_data->scms.scms_hdr;
  AVDT_TRACE_DEBUG("avdt_scb_set_scms enable=%d scms_hdr=%d\n", p_scb->scms_enable, p_scb->scms_hdr);
}

void avdt_scb_sync_scms(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  if (BTU_ReadTransportState() != BTU_LITE_STACK_ACTIVE) return;
  AVDT_TRACE_DEBUG("avdt_scb_sync_scms enable=%d scms_hdr=%d\n", p_scb->scms_enable, p_scb->scms_hdr);
  // The request carries just the operation and the handle, not the values, so they must be stored
  // before this is called.
  avdt_sync_request_seam(btm_get_ipc_path() == BTM_IPC_PATH_VSC ? kSyncOpScmsVsc : kSyncOpScms,
                         avdt_scb_to_hdl(p_scb));
}
