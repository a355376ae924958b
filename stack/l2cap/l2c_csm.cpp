// The channel state machine: one table of {action, next state} indexed by state and event. An
// action whose next state depends on what it finds sets the state itself (next state kStay).
#include <array>
#include <cstring>

#include "stack/btm/btm_acl_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

namespace {

// Drives each L2CAP channel through connecting, security, configuration, data transfer and
// disconnecting. Events from the link, the security check, the peer, the local user and the timers
// enter through l2c_csm_execute(), which looks up the channel's state and the event in a table
// built at compile time. It stores the listed next state first and then runs the action, so an
// action may overwrite that state, call the user back or release the channel. After a release
// p_ccb must not be used again, and so the helpers copy what they need beforehand.
typedef void (*tCSM_ACTION)(tL2C_CCB* p_ccb, void* p_data);
// Can't be mistaken for a state, because l2c_csm_execute() accepts only states below
// CST_MAX_STATES.
constexpr UINT8 kStay = 0xFF;

// One table cell. A null action means the event is ignored in that state, and next_state is then
// never looked at.
struct CsmEntry {
  tCSM_ACTION action;
  UINT8 next_state;
};

// Indexed by chnl_state, so the order must follow the CST_ values. In these names W4_L2CAP waits
// for the peer and W4_L2CA waits for the local user.
const char* const kStateNames[CST_MAX_STATES] = {
    "CLOSED", "ORIG_W4_SEC_COMP", "TERM_W4_SEC_COMP", "W4_L2CAP_CON_RSP", "W4_L2CA_CON_RSP",
    "CONFIG", "OPEN", "W4_L2CAP_DISC_RSP", "W4_L2CA_DISC_RSP"};

// ----- Helpers ----------------------------------------------------------------------------------

const L2C_REG_CBACKS* api(const tL2C_CCB* p_ccb) {
  // A channel without a registration gets this zeroed set, so callers that test a callback for
  // null need no separate test of p_rcb.
  static const L2C_REG_CBACKS kNone{};
  return p_ccb->p_rcb != nullptr ? &p_ccb->p_rcb->api : &kNone;
}

// A channel has one timer_entry for its connect, configuration and disconnect waits. What a
// TIMEOUT event means therefore depends only on the state in which it arrives.
void start_timer(tL2C_CCB* p_ccb, UINT32 seconds) {
  btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, seconds);
}

void stop_timer(tL2C_CCB* p_ccb) { btu_stop_timer(&p_ccb->timer_entry); }

// Asks for the link's active mode ahead of signalling. The result is ignored, so the exchange goes
// on even if the request is refused.
void set_active_mode(tL2C_CCB* p_ccb) {
  btm_acl_seams.BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, p_ccb->p_lcb->remote_bd_addr, BTM_PM_MD_ACTIVE);
}

// Releases the channel, then tells its user (the callback may start something new at once).
void release_then_connect_cfm(tL2C_CCB* p_ccb, UINT16 result) {
  // The CID and the callback are copied first because the release gives up the control block they
  // are read from.
  const UINT16 lcid = p_ccb->local_cid;
  tL2CA_CONNECT_CFM_CB* p_cb = api(p_ccb)->pL2CA_ConnectCfm_Cb;
  l2cu_release_ccb(p_ccb);
  if (p_cb != nullptr) p_cb(lcid, result);
}

void release_then_disc_ind(tL2C_CCB* p_ccb) {
  const UINT16 lcid = p_ccb->local_cid;
  tL2CA_DISCONNECT_IND_CB* p_cb = api(p_ccb)->pL2CA_DisconnectInd_Cb;
  l2cu_release_ccb(p_ccb);
  // FALSE tells the user that the channel is already gone and no answer is expected.
  // peer_disconnect_req_ind() passes TRUE instead, and there the channel waits for the user.
  if (p_cb != nullptr) p_cb(lcid, FALSE);
}

void release_then_disc_cfm(tL2C_CCB* p_ccb, UINT16 result) {
  const UINT16 lcid = p_ccb->local_cid;
  tL2CA_DISCONNECT_CFM_CB* p_cb = api(p_ccb)->pL2CA_DisconnectCfm_Cb;
  l2cu_release_ccb(p_ccb);
  if (p_cb != nullptr) {
    L2CAP_TRACE_API("L2CAP - Calling DisconnectCfm_Cb(), CID: 0x%04x", lcid);
    p_cb(lcid, result);
  }
}

// The security check; returns the device-manager status. Its completion may already have run
// (and released the channel) when this returns anything but BTM_CMD_STARTED.
UINT8 sec_check(tL2C_CCB* p_ccb, BOOLEAN originator) {
  // Needs a non-null p_rcb. p_ccb travels along as the context for l2c_link_sec_comp, so a channel
  // released during a pending check has to abort that check first.
  return btm_acl_seams.btm_sec_l2cap_access_req(
      p_ccb->p_lcb->remote_bd_addr, p_ccb->p_rcb->real_psm, p_ccb->p_lcb->handle,
      originator ? BTM_SEC_CONN_ORIGINATOR : 0, l2c_link_sec_comp, p_ccb);
}

void call_connect_ind(tL2C_CCB* p_ccb) {
  // Started before the callback, since the user may answer from inside it. w4ca_api_connect_rsp()
  // then sets the configuration timeout, which a later start here would overwrite, or the channel
  // may already be released.
  start_timer(p_ccb, L2CAP_CHNL_CONNECT_TOUT);
  L2CAP_TRACE_API("L2CAP - Calling Connect_Ind_Cb(), CID: 0x%04x", p_ccb->local_cid);
  api(p_ccb)->pL2CA_ConnectInd_Cb(p_ccb->p_lcb->remote_bd_addr, p_ccb->local_cid,
                                  p_ccb->p_rcb->psm, p_ccb->remote_id);
}

// Runs once security is done and the peer's information is no longer awaited, from
// sec_comp_continue() or w4rsp_info_rsp(). If the channel modes can't be used, nothing is sent and
// the user gets a failed connect confirmation.
void send_conn_req_or_fail(tL2C_CCB* p_ccb) {
  if (l2c_fcr_chk_chan_modes(p_ccb)) {
    start_timer(p_ccb, L2CAP_CHNL_CONNECT_TOUT);
    l2cu_send_peer_connect_req(p_ccb);
  } else {
    release_then_connect_cfm(p_ccb, L2CAP_CONN_NO_LINK);
  }
}

// Sends what config_data_write() held back during configuration. Call it only once the channel is
// open.
void send_queued_data(tL2C_CCB* p_ccb) {
  if (p_ccb->xmit_hold_q.count != 0) l2c_link_check_send_pkts(p_ccb->p_lcb, nullptr, nullptr);
}

// Takes over the buffer: it goes to the user's callback, or is freed here when the CID is below
// the dynamic range or no callback is registered.
void deliver_data(tL2C_CCB* p_ccb, BT_HDR* p_buf) {
  if (p_ccb->local_cid >= L2CAP_BASE_APPL_CID && api(p_ccb)->pL2CA_DataInd_Cb != nullptr) {
    L2CAP_TRACE_DEBUG("L2CAP - Calling DataInd_Cb(), CID: 0x%04x", p_ccb->local_cid);
    api(p_ccb)->pL2CA_DataInd_Cb(p_ccb->local_cid, p_buf);
  } else {
    GKI_freebuf(p_buf);
  }
}

// Both directions configured: either open, or disconnect when the modes do not match.
bool finish_config(tL2C_CCB* p_ccb) {
  // A mismatch ends the channel without waiting for the peer's disconnect response. The caller
  // gets false and must not touch p_ccb again.
  if (p_ccb->our_cfg.fcr.mode != p_ccb->peer_cfg.fcr.mode) {
    l2cu_send_peer_disc_req(p_ccb);
    L2CAP_TRACE_WARNING("L2CAP - Calling Disconnect_Ind_Cb(Incompatible CFG), CID: 0x%04x  No Conf Needed",
                        p_ccb->local_cid);
    release_then_disc_ind(p_ccb);
    return false;
  }
  // RECONFIG_FLAG stays set from the first opening on, which lets config_data_write() queue data
  // in later rounds. OB_CFG_REQ_SENT is cleared so that the next round can send a request of its
  // own.
  p_ccb->config_done |= RECONFIG_FLAG;
  p_ccb->config_done &= static_cast<UINT8>(~OB_CFG_REQ_SENT);
  p_ccb->chnl_state = CST_OPEN;
  l2c_link_adjust_chnl_allocation();
  // The configuration timer has to stop here, because a TIMEOUT in OPEN is taken as a
  // retransmission timeout. Frames still unacknowledged from before a reconfiguration then get
  // their timer back.
  stop_timer(p_ccb);
  if (p_ccb->fcrb.waiting_for_ack_q.count != 0) l2c_fcr_start_timer(p_ccb);
  return true;
}

// ----- CLOSED -----------------------------------------------------------------------------------

void closed_lp_connect_cfm(tL2C_CCB* p_ccb, void*) { sec_check(p_ccb, TRUE); }

void closed_lp_connect_cfm_neg(tL2C_CCB* p_ccb, void* p_data) {
  const auto* ci = static_cast<const L2C_CONN_INFO*>(p_data);
  // The user receives the HCI status itself as the result. Without connection data it becomes
  // HCI_ERR_UNDEFINED, so the failure is still reported.
  const UINT16 status = ci != nullptr ? ci->hci_status : HCI_ERR_UNDEFINED;
  L2CAP_TRACE_API("L2CAP - Calling ConnectCfm_Cb(), CID: 0x%04x  Status: %d", p_ccb->local_cid, status);
  release_then_connect_cfm(p_ccb, status);
}

void any_release_disc_ind(tL2C_CCB* p_ccb, void*) { release_then_disc_ind(p_ccb); }

// The table has already moved the channel to W4_L2CAP_CONNECT_RSP. If the peer's information is
// still awaited, the later L2CAP_INFO_RSP event therefore finds w4rsp_info_rsp(), which sends the
// request.
void sec_comp_continue(tL2C_CCB* p_ccb, void*) {
  if (p_ccb->p_lcb->w4_info_rsp) return;  // the information answer continues
  send_conn_req_or_fail(p_ccb);
}

void closed_sec_comp_neg(tL2C_CCB* p_ccb, void*) {
  release_then_connect_cfm(p_ccb, L2CAP_CONN_SECURITY_BLOCK);
}

void closed_peer_connect_req(tL2C_CCB* p_ccb, void*) {
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  // This is the link's own timer, not the channel timer that stop_timer() handles.
  btu_stop_timer(&p_lcb->timer_entry);
  set_active_mode(p_ccb);
  // The security check is not held up by this wait. Both run side by side, and term_sec_comp()
  // looks at w4_info_rsp again when security finishes.
  if (p_lcb->w4_info_rsp) {
    L2CAP_TRACE_EVENT("Peer connect request: waiting for info resp...");
    btu_start_timer(&p_lcb->info_timer_entry, BTU_TTYPE_L2CAP_INFO, L2CAP_WAIT_INFO_RSP_TOUT);
  }
  // Set before the check, because the check may complete inside the call and its SEC_COMP event
  // must find the TERM_W4_SEC_COMP rows.
  p_ccb->chnl_state = CST_TERM_W4_SEC_COMP;
  // Only BTM_CMD_STARTED means the check is still running and p_ccb still usable. The pending
  // response tells the peer to keep waiting.
  if (sec_check(p_ccb, FALSE) == BTM_CMD_STARTED)
    l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_PENDING, 0);
}

void closed_api_connect_req(tL2C_CCB* p_ccb, void*) {
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  set_active_mode(p_ccb);
  if (p_lcb->w4_info_rsp) {
    L2CAP_TRACE_EVENT("API connect request: waiting for info resp...");
    btu_start_timer(&p_lcb->info_timer_entry, BTU_TTYPE_L2CAP_INFO, L2CAP_WAIT_INFO_RSP_TOUT);
  }
  // The state changes only when the check is still running. If it completes inside the call, its
  // event is handled by the CLOSED rows for SEC_COMP and SEC_COMP_NEG, and p_ccb may be gone, so
  // it must not be written to.
  if (sec_check(p_ccb, TRUE) == BTM_CMD_STARTED) p_ccb->chnl_state = CST_ORIG_W4_SEC_COMP;
}

void any_release(tL2C_CCB* p_ccb, void*) { l2cu_release_ccb(p_ccb); }

void closed_timeout(tL2C_CCB* p_ccb, void*) { release_then_connect_cfm(p_ccb, L2CAP_CONN_TIMEOUT); }

// ----- ORIG_W4_SEC_COMP -------------------------------------------------------------------------

void orig_sec_recheck(tL2C_CCB* p_ccb, void*) { sec_check(p_ccb, TRUE); }

void orig_sec_comp_neg(tL2C_CCB* p_ccb, void*) {
  // The test of the channel list and the change of idle_timeout must come before the release,
  // while p_ccb is still a valid member of the list.
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  // The only channel failed its security: let the link go as soon as it is idle.
  if (p_lcb->p_first_ccb == p_ccb && p_ccb->p_next_ccb == nullptr) p_lcb->idle_timeout = 0;
  release_then_connect_cfm(p_ccb, L2CAP_CONN_AUTH_FAILED);
}

void orig_api_disconnect_req(tL2C_CCB* p_ccb, void*) {
  // The pending check holds p_ccb as its context, so it is aborted before the release. The peer
  // needs no message because no connect request has been sent yet.
  btm_acl_seams.btm_sec_abort_access_req(p_ccb->p_lcb->remote_bd_addr);
  l2cu_release_ccb(p_ccb);
}

// ----- TERM_W4_SEC_COMP -------------------------------------------------------------------------

void term_sec_comp(tL2C_CCB* p_ccb, void*) {
  // The table has already set W4_L2CA_CONNECT_RSP. The peer is told to wait, and the user hears of
  // the channel only when w4ca_info_rsp() handles the information answer.
  if (p_ccb->p_lcb->w4_info_rsp) {
    l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_PENDING, 0);
    return;
  }
  call_connect_ind(p_ccb);
}

void term_sec_comp_neg(tL2C_CCB* p_ccb, void* p_data) {
  const auto* ci = static_cast<const L2C_CONN_INFO*>(p_data);
  // A delayed check keeps the channel in TERM_W4_SEC_COMP and sends no refusal yet. If nothing
  // else happens before the timer ends, term_timeout() drops the whole link.
  if (ci != nullptr && ci->l2cap_result == BTM_DELAY_CHECK) {
    start_timer(p_ccb, L2CAP_DELAY_CHECK_SM4);
    return;
  }
  l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_SECURITY_BLOCK, 0);
  l2cu_release_ccb(p_ccb);
}

// The user gets no callback, because a channel in this state has not been announced to it yet. The
// response is sent while the CIDs can still be read from p_ccb.
void term_peer_disconnect_req(tL2C_CCB* p_ccb, void*) {
  l2cu_send_peer_disc_rsp(p_ccb->p_lcb, p_ccb->remote_id, p_ccb->local_cid, p_ccb->remote_cid);
  btm_acl_seams.btm_sec_abort_access_req(p_ccb->p_lcb->remote_bd_addr);
  l2cu_release_ccb(p_ccb);
}

void term_lp_disconnect_ind(tL2C_CCB* p_ccb, void*) {
  btm_acl_seams.btm_sec_abort_access_req(p_ccb->p_lcb->remote_bd_addr);
  l2cu_release_ccb(p_ccb);
}

void term_timeout(tL2C_CCB* p_ccb, void*) {
  // Disconnects the link, not just this channel. If the command can't be sent, the timer is
  // started again and the next TIMEOUT in this state tries once more.
  if (!btsnd_hcic_disconnect(p_ccb->p_lcb->handle, HCI_ERR_AUTH_FAILURE)) {
    L2CAP_TRACE_API("L2CAP - Calling btsnd_hcic_disconnect for handle %i failed", p_ccb->p_lcb->handle);
    start_timer(p_ccb, L2CAP_DISC_RETRY_TOUT);
  }
}

void term_sec_recheck(tL2C_CCB* p_ccb, void*) { sec_check(p_ccb, FALSE); }

// ----- W4_L2CAP_CON_RSP -------------------------------------------------------------------------

void w4rsp_lp_disconnect_ind(tL2C_CCB* p_ccb, void* p_data) {
  // p_data points at a single reason byte. Null gives 0, which is not HCI_ERR_PEER_USER, so there
  // is no retry.
  const UINT8 reason = p_data != nullptr ? *static_cast<const UINT8*>(p_data) : 0;
  // A peer that drops the link once under us gets one more try on the recreated link.
  const bool retry = reason == HCI_ERR_PEER_USER && !(p_ccb->flags & CCB_FLAG_NO_RETRY);
  // Set on the first loss, so a second one always ends in the disconnect indication. On a retry
  // the channel stays in CLOSED, where the table has put it, and a later LP_CONNECT_CFM starts the
  // security check again.
  p_ccb->flags |= CCB_FLAG_NO_RETRY;
  if (!retry) release_then_disc_ind(p_ccb);
}

void w4rsp_peer_connect_rsp(tL2C_CCB* p_ccb, void* p_data) {
  // p_data must not be null here. The state is already CONFIG and the timer is set before the
  // callback, so the user may send its configuration request from inside it.
  p_ccb->remote_cid = static_cast<const L2C_CONN_INFO*>(p_data)->remote_cid;
  start_timer(p_ccb, L2CAP_CHNL_CFG_TIMEOUT);
  L2CAP_TRACE_API("L2CAP - Calling Connect_Cfm_Cb(), CID: 0x%04x, Success", p_ccb->local_cid);
  if (api(p_ccb)->pL2CA_ConnectCfm_Cb != nullptr)
    api(p_ccb)->pL2CA_ConnectCfm_Cb(p_ccb->local_cid, L2CAP_CONN_OK);
}

void w4rsp_peer_connect_rsp_pnd(tL2C_CCB* p_ccb, void* p_data) {
  // Kept even though the peer has not decided yet: w4rsp_api_disconnect_req() needs this CID to
  // take the request back.
  p_ccb->remote_cid = static_cast<const L2C_CONN_INFO*>(p_data)->remote_cid;
  start_timer(p_ccb, L2CAP_CHNL_CONNECT_TOUT_EXT);
  if (api(p_ccb)->pL2CA_ConnectPnd_Cb != nullptr) {
    L2CAP_TRACE_API("L2CAP - Calling Connect_Pnd_Cb(), CID: 0x%04x", p_ccb->local_cid);
    api(p_ccb)->pL2CA_ConnectPnd_Cb(p_ccb->local_cid);
  }
}

void w4rsp_peer_connect_rsp_neg(tL2C_CCB* p_ccb, void* p_data) {
  const UINT16 result = static_cast<const L2C_CONN_INFO*>(p_data)->l2cap_result;
  L2CAP_TRACE_API("L2CAP - Calling Connect_Cfm_Cb(), CID: 0x%04x, Failure Code: %d", p_ccb->local_cid, result);
  release_then_connect_cfm(p_ccb, result);
}

void w4rsp_info_rsp(tL2C_CCB* p_ccb, void*) { send_conn_req_or_fail(p_ccb); }

void w4rsp_api_disconnect_req(tL2C_CCB* p_ccb, void*) {
  // Zero means the peer has not named its end of the channel, so there is nothing to address a
  // disconnect request to and the channel is simply released. Otherwise the state moves on to wait
  // for the peer's response.
  if (p_ccb->remote_cid == 0) {
    l2cu_release_ccb(p_ccb);
    return;
  }
  l2cu_send_peer_disc_req(p_ccb);
  p_ccb->chnl_state = CST_W4_L2CAP_DISCONNECT_RSP;
  start_timer(p_ccb, l2cb.chnl_disc_tout);
}

void w4rsp_timeout(tL2C_CCB* p_ccb, void*) {
  L2CAP_TRACE_API("L2CAP - Calling Connect_Cfm_Cb(), CID: 0x%04x, Timeout", p_ccb->local_cid);
  release_then_connect_cfm(p_ccb, L2CAP_CONN_TIMEOUT);
}

// ----- W4_L2CA_CON_RSP --------------------------------------------------------------------------

void w4ca_info_rsp(tL2C_CCB* p_ccb, void*) { call_connect_ind(p_ccb); }

void w4ca_api_connect_rsp(tL2C_CCB* p_ccb, void* p_data) {
  const auto* ci = static_cast<const L2C_CONN_INFO*>(p_data);
  // A result other than OK on this event, such as pending, is passed to the peer and the state is
  // kept, so the user can answer again. A final refusal comes as the NEG event, which releases the
  // channel. Null data counts as acceptance.
  if (ci != nullptr && ci->l2cap_result != L2CAP_CONN_OK) {
    l2cu_send_peer_connect_rsp(p_ccb, ci->l2cap_result, ci->l2cap_status);
    start_timer(p_ccb, L2CAP_CHNL_CONNECT_TOUT_EXT);
    return;
  }
  l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_OK, 0);
  p_ccb->chnl_state = CST_CONFIG;
  start_timer(p_ccb, L2CAP_CHNL_CFG_TIMEOUT);
}

void w4ca_api_connect_rsp_neg(tL2C_CCB* p_ccb, void* p_data) {
  const auto* ci = static_cast<const L2C_CONN_INFO*>(p_data);
  l2cu_send_peer_connect_rsp(p_ccb, ci->l2cap_result, ci->l2cap_status);
  l2cu_release_ccb(p_ccb);
}

// The table has already set W4_L2CAP_DISCONNECT_RSP. The user gets its confirmation there, from
// the peer's answer or, failing that, from w4disc_lost() when this timer ends.
void send_disc_req_wait(tL2C_CCB* p_ccb, void*) {
  l2cu_send_peer_disc_req(p_ccb);
  start_timer(p_ccb, l2cb.chnl_disc_tout);
}

// The user did not answer in time, so the peer is refused on its behalf and the user is told that
// the channel is gone.
void w4ca_timeout(tL2C_CCB* p_ccb, void*) {
  l2cu_send_peer_connect_rsp(p_ccb, L2CAP_CONN_NO_PSM, 0);
  release_then_disc_ind(p_ccb);
}

// ----- CONFIG -----------------------------------------------------------------------------------

void config_peer_config_req(tL2C_CCB* p_ccb, void* p_data) {
  auto* p_cfg = static_cast<L2C_CFG_INFO*>(p_data);
  // Three ways on: an acceptable request goes to the user, who answers it through
  // config_api_config_rsp(). A hopeless one disconnects the channel. Anything else is answered
  // straight to the peer, without involving the user.
  const UINT8 outcome = l2cu_process_peer_cfg_req(p_ccb, p_cfg);
  if (outcome == L2CAP_PEER_CFG_OK) {
    L2CAP_TRACE_API("L2CAP - Calling Config_Req_Cb(), CID: 0x%04x, C-bit %d", p_ccb->local_cid,
                    p_cfg->flags & L2CAP_CFG_FLAGS_MASK_CONT);
    api(p_ccb)->pL2CA_ConfigInd_Cb(p_ccb->local_cid, p_cfg);
  } else if (outcome == L2CAP_PEER_CFG_DISCONNECT) {
    L2CAP_TRACE_WARNING("L2CAP - incompatible configurations disconnect");
    l2cu_disconnect_chnl(p_ccb);
  } else {
    L2CAP_TRACE_WARNING("L2CAP - incompatible configurations trying reconfig");
    l2cu_send_peer_config_rsp(p_ccb, p_cfg);
  }
}

void config_peer_config_rsp(tL2C_CCB* p_ccb, void* p_data) {
  auto* p_cfg = static_cast<L2C_CFG_INFO*>(p_data);
  l2cu_process_peer_cfg_rsp(p_ccb, p_cfg);
  // A pending result leaves OB_CFG_DONE clear, so the channel can't open until a final response
  // arrives. It is still reported to the user below.
  if (p_cfg->result != L2CAP_CFG_PENDING) {
    p_ccb->config_done |= OB_CFG_DONE;
    if (p_ccb->config_done & IB_CFG_DONE) {
      // On false the channel has been released, so neither the queue nor the configuration
      // callback may be touched.
      if (!finish_config(p_ccb)) return;
      send_queued_data(p_ccb);
    }
  }
  L2CAP_TRACE_API("L2CAP - Calling Config_Rsp_Cb(), CID: 0x%04x", p_ccb->local_cid);
  api(p_ccb)->pL2CA_ConfigCfm_Cb(p_ccb->local_cid, p_cfg);
}

void config_peer_config_rsp_neg(tL2C_CCB* p_ccb, void* p_data) {
  auto* p_cfg = static_cast<L2C_CFG_INFO*>(p_data);
  // No configuration timeout runs from here until a new request starts it again in
  // config_api_config_req().
  stop_timer(p_ccb);
  // Refused: the user may ask again (the renegotiation below asks for it itself).
  p_ccb->config_done &= static_cast<UINT8>(~OB_CFG_REQ_SENT);
  if (l2c_fcr_renegotiate_chan(p_ccb, p_cfg)) return;
  L2CAP_TRACE_API("L2CAP - Calling Config_Rsp_Cb(), CID: 0x%04x, Failure: %d", p_ccb->local_cid, p_cfg->result);
  api(p_ccb)->pL2CA_ConfigCfm_Cb(p_ccb->local_cid, p_cfg);
}

void peer_disconnect_req_ind(tL2C_CCB* p_ccb, void*) {
  // The user has this long to answer. If it doesn't, w4ca_disc_timeout() answers the peer in its
  // place.
  start_timer(p_ccb, l2cb.chnl_disc_tout);
  L2CAP_TRACE_API("L2CAP - Calling Disconnect_Ind_Cb(), CID: 0x%04x  Conf Needed", p_ccb->local_cid);
  api(p_ccb)->pL2CA_DisconnectInd_Cb(p_ccb->local_cid, TRUE);
}

void config_peer_data(tL2C_CCB* p_ccb, void* p_data) { deliver_data(p_ccb, static_cast<BT_HDR*>(p_data)); }

void config_api_config_req(tL2C_CCB* p_ccb, void* p_data) {
  auto* p_cfg = static_cast<L2C_CFG_INFO*>(p_data);
  // Both sides answer a re-configuration with a request of their own; the side that started it has
  // sent its own already, and a second one would start the exchange over and over.
  if (p_ccb->config_done & OB_CFG_REQ_SENT) {
    L2CAP_TRACE_DEBUG("L2CAP - our configuration is already sent, CID: 0x%04x", p_ccb->local_cid);
    return;
  }
  // Set before sending and cleared by finish_config() or by a refusal. For example, after we start
  // a reconfiguration, the peer's own request makes the user ask again, and that second request
  // stops at the test above.
  p_ccb->config_done |= OB_CFG_REQ_SENT;
  l2cu_process_our_cfg_req(p_ccb, p_cfg);
  l2cu_send_peer_config_req(p_ccb, p_cfg);
  start_timer(p_ccb, L2CAP_CHNL_CFG_TIMEOUT);
}

void config_api_config_rsp(tL2C_CCB* p_ccb, void* p_data) {
  auto* p_cfg = static_cast<L2C_CFG_INFO*>(p_data);
  l2cu_process_our_cfg_rsp(p_ccb, p_cfg);
  // Further options are to follow, or the decision is still open, so the response goes out without
  // marking the inbound direction as done.
  if ((p_cfg->flags & L2CAP_CFG_FLAGS_MASK_CONT) || p_cfg->result == L2CAP_CFG_PENDING) {
    l2cu_send_peer_config_rsp(p_ccb, p_cfg);
    return;
  }
  p_ccb->config_done |= IB_CFG_DONE;
  // The next configuration round starts from defaults again.
  p_ccb->peer_cfg_bits &= static_cast<UINT16>(
      ~(L2CAP_CH_CFG_MASK_MTU | L2CAP_CH_CFG_MASK_FLUSH_TO | L2CAP_CH_CFG_MASK_QOS));
  if (p_ccb->config_done & OB_CFG_DONE) {
    // Tested here as well because finish_config() releases the channel on a mismatch, which leaves
    // nothing to send a response for.
    if (p_ccb->our_cfg.fcr.mode != p_ccb->peer_cfg.fcr.mode) {
      finish_config(p_ccb);  // disconnects and releases
      return;
    }
    finish_config(p_ccb);
    // Goes out ahead of the queued data, so that the peer has our final response before data sent
    // under the new configuration.
    l2cu_send_peer_config_rsp(p_ccb, p_cfg);
    send_queued_data(p_ccb);
    return;
  }
  l2cu_send_peer_config_rsp(p_ccb, p_cfg);
}

void config_api_config_rsp_neg(tL2C_CCB* p_ccb, void* p_data) {
  // IB_CFG_DONE stays clear, so the channel remains in CONFIG and the peer gets a fresh timeout
  // for a new request.
  l2cu_send_peer_config_rsp(p_ccb, static_cast<L2C_CFG_INFO*>(p_data));
  start_timer(p_ccb, L2CAP_CHNL_CFG_TIMEOUT);
}

void config_data_write(tL2C_CCB* p_ccb, void* p_data) {
  auto* p_buf = static_cast<BT_HDR*>(p_data);
  // While an open channel is configured again its data waits; it goes once the channel is open.
  if (p_ccb->config_done & (OB_CFG_DONE | RECONFIG_FLAG))
    l2c_enqueue_peer_data(p_ccb, p_buf);
  else
    GKI_freebuf(p_buf);
}

void config_timeout(tL2C_CCB* p_ccb, void*) {
  // The peer's response is not awaited, as the channel is released straight after the request.
  l2cu_send_peer_disc_req(p_ccb);
  release_then_disc_ind(p_ccb);
}

// ----- OPEN -------------------------------------------------------------------------------------

void open_lp_disconnect_ind(tL2C_CCB* p_ccb, void*) {
  if (p_ccb->p_rcb != nullptr)
    release_then_disc_ind(p_ccb);
  else
    l2cu_release_ccb(p_ccb);
}

void open_qos_violation(tL2C_CCB* p_ccb, void*) {
  if (api(p_ccb)->pL2CA_QoSViolationInd_Cb != nullptr)
    api(p_ccb)->pL2CA_QoSViolationInd_Cb(p_ccb->p_lcb->remote_bd_addr);
}

void open_peer_config_req(tL2C_CCB* p_ccb, void* p_data) {
  auto* p_cfg = static_cast<L2C_CFG_INFO*>(p_data);
  // Kept so that a request answered without the user can be undone completely, leaving the channel
  // open as before.
  const UINT8 saved_state = p_ccb->chnl_state;
  const UINT8 saved_bits = p_ccb->config_done;
  p_ccb->config_done &= static_cast<UINT8>(~(IB_CFG_DONE | OB_CFG_DONE | OB_CFG_REQ_SENT));
  // Must precede the callback below, since the user may respond from inside it and only the CONFIG
  // rows accept a configuration response.
  p_ccb->chnl_state = CST_CONFIG;
  start_timer(p_ccb, L2CAP_CHNL_CFG_TIMEOUT);
  const UINT8 outcome = l2cu_process_peer_cfg_req(p_ccb, p_cfg);
  if (outcome == L2CAP_PEER_CFG_OK) {
    api(p_ccb)->pL2CA_ConfigInd_Cb(p_ccb->local_cid, p_cfg);
  } else if (outcome == L2CAP_PEER_CFG_DISCONNECT) {
    l2cu_disconnect_chnl(p_ccb);
  } else {
    // The round did not start: the channel returns to OPEN with its old flags, and the
    // configuration timer must not fire there.
    stop_timer(p_ccb);
    p_ccb->chnl_state = saved_state;
    p_ccb->config_done = saved_bits;
    l2cu_send_peer_config_rsp(p_ccb, p_cfg);
  }
}

void open_peer_disconnect_req(tL2C_CCB* p_ccb, void* p_data) {
  set_active_mode(p_ccb);
  peer_disconnect_req_ind(p_ccb, p_data);
}

void open_peer_data(tL2C_CCB* p_ccb, void* p_data) { deliver_data(p_ccb, static_cast<BT_HDR*>(p_data)); }

void open_api_config_req(tL2C_CCB* p_ccb, void* p_data) {
  // Starts a new round by forgetting the last one's results. RECONFIG_FLAG is left alone, so data
  // written in the meantime is queued and not dropped.
  p_ccb->config_done &= static_cast<UINT8>(~(IB_CFG_DONE | OB_CFG_DONE | OB_CFG_REQ_SENT));
  config_api_config_req(p_ccb, p_data);
}

void open_api_disconnect_req(tL2C_CCB* p_ccb, void* p_data) {
  set_active_mode(p_ccb);
  send_disc_req_wait(p_ccb, p_data);
}

void open_fcr_timeout(tL2C_CCB* p_ccb, void*) {
  // Retransmission timeouts matter only in enhanced retransmission mode. In other modes the event
  // has no effect.
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) l2c_fcr_proc_tout(p_ccb);
}

void open_ack_timeout(tL2C_CCB* p_ccb, void*) { l2c_fcr_proc_ack_tout(p_ccb); }

void open_data_write(tL2C_CCB* p_ccb, void* p_data) {
  l2c_enqueue_peer_data(p_ccb, static_cast<BT_HDR*>(p_data));
  // Unlike config_data_write(), this tries to send at once instead of leaving the data in the
  // queue.
  l2c_link_check_send_pkts(p_ccb->p_lcb, nullptr, nullptr);
}

// ----- W4_L2CAP_DISC_RSP / W4_L2CA_DISC_RSP -----------------------------------------------------

void w4disc_lost(tL2C_CCB* p_ccb, void*) { release_then_disc_cfm(p_ccb, L2CAP_DISC_TIMEOUT); }

// Both sides asked to disconnect at the same time. The peer's request is answered and taken as the
// end of the channel, without waiting for the response to ours.
void w4disc_peer_disconnect_req(tL2C_CCB* p_ccb, void*) {
  l2cu_send_peer_disc_rsp(p_ccb->p_lcb, p_ccb->remote_id, p_ccb->local_cid, p_ccb->remote_cid);
  release_then_disc_cfm(p_ccb, L2CAP_DISC_OK);
}

void w4disc_peer_disconnect_rsp(tL2C_CCB* p_ccb, void*) { release_then_disc_cfm(p_ccb, L2CAP_DISC_OK); }

// The user's disconnect request and its disconnect response both land here, since either one
// settles the peer's request. No callback follows, as the user already knows.
void w4ca_disc_rsp(tL2C_CCB* p_ccb, void*) {
  l2cu_send_peer_disc_rsp(p_ccb->p_lcb, p_ccb->remote_id, p_ccb->local_cid, p_ccb->remote_cid);
  l2cu_release_ccb(p_ccb);
}

void w4ca_disc_timeout(tL2C_CCB* p_ccb, void*) {
  // Completes the exchange for a user that stayed silent. The second indication carries FALSE, so
  // no answer is due any more.
  l2cu_send_peer_disc_rsp(p_ccb->p_lcb, p_ccb->remote_id, p_ccb->local_cid, p_ccb->remote_cid);
  release_then_disc_ind(p_ccb);
}

// ----- The table --------------------------------------------------------------------------------

struct CsmRow {
  UINT8 state;
  UINT8 event;
  tCSM_ACTION action;
  UINT8 next_state;
};

// A state and event pair that is not listed is ignored. If a pair were listed twice, the later row
// would win. Rows with kStay either keep the state or leave the change to the action.
constexpr CsmRow kRows[] = {
    // CLOSED
    {CST_CLOSED, L2CEVT_LP_CONNECT_CFM, closed_lp_connect_cfm, CST_ORIG_W4_SEC_COMP},
    {CST_CLOSED, L2CEVT_LP_CONNECT_CFM_NEG, closed_lp_connect_cfm_neg, kStay},
    {CST_CLOSED, L2CEVT_LP_DISCONNECT_IND, any_release_disc_ind, kStay},
    {CST_CLOSED, L2CEVT_SEC_COMP, sec_comp_continue, CST_W4_L2CAP_CONNECT_RSP},
    {CST_CLOSED, L2CEVT_SEC_COMP_NEG, closed_sec_comp_neg, kStay},
    {CST_CLOSED, L2CEVT_L2CAP_CONNECT_REQ, closed_peer_connect_req, kStay},
    {CST_CLOSED, L2CEVT_L2CA_CONNECT_REQ, closed_api_connect_req, kStay},
    {CST_CLOSED, L2CEVT_L2CA_DISCONNECT_REQ, any_release, kStay},
    {CST_CLOSED, L2CEVT_TIMEOUT, closed_timeout, kStay},
    // ORIG_W4_SEC_COMP
    {CST_ORIG_W4_SEC_COMP, L2CEVT_LP_CONNECT_CFM, orig_sec_recheck, kStay},
    {CST_ORIG_W4_SEC_COMP, L2CEVT_SEC_RE_SEND_CMD, orig_sec_recheck, kStay},
    {CST_ORIG_W4_SEC_COMP, L2CEVT_LP_DISCONNECT_IND, any_release_disc_ind, kStay},
    {CST_ORIG_W4_SEC_COMP, L2CEVT_SEC_COMP, sec_comp_continue, CST_W4_L2CAP_CONNECT_RSP},
    {CST_ORIG_W4_SEC_COMP, L2CEVT_SEC_COMP_NEG, orig_sec_comp_neg, kStay},
    {CST_ORIG_W4_SEC_COMP, L2CEVT_L2CA_DISCONNECT_REQ, orig_api_disconnect_req, kStay},
    // TERM_W4_SEC_COMP
    {CST_TERM_W4_SEC_COMP, L2CEVT_SEC_COMP, term_sec_comp, CST_W4_L2CA_CONNECT_RSP},
    {CST_TERM_W4_SEC_COMP, L2CEVT_SEC_COMP_NEG, term_sec_comp_neg, kStay},
    {CST_TERM_W4_SEC_COMP, L2CEVT_L2CAP_DISCONNECT_REQ, term_peer_disconnect_req, kStay},
    {CST_TERM_W4_SEC_COMP, L2CEVT_LP_DISCONNECT_IND, term_lp_disconnect_ind, kStay},
    {CST_TERM_W4_SEC_COMP, L2CEVT_L2CA_DISCONNECT_REQ, any_release, kStay},
    {CST_TERM_W4_SEC_COMP, L2CEVT_TIMEOUT, term_timeout, kStay},
    {CST_TERM_W4_SEC_COMP, L2CEVT_SEC_RE_SEND_CMD, term_sec_recheck, kStay},
    // W4_L2CAP_CON_RSP
    {CST_W4_L2CAP_CONNECT_RSP, L2CEVT_LP_DISCONNECT_IND, w4rsp_lp_disconnect_ind, CST_CLOSED},
    {CST_W4_L2CAP_CONNECT_RSP, L2CEVT_L2CAP_CONNECT_RSP, w4rsp_peer_connect_rsp, CST_CONFIG},
    {CST_W4_L2CAP_CONNECT_RSP, L2CEVT_L2CAP_CONNECT_RSP_PND, w4rsp_peer_connect_rsp_pnd, kStay},
    {CST_W4_L2CAP_CONNECT_RSP, L2CEVT_L2CAP_CONNECT_RSP_NEG, w4rsp_peer_connect_rsp_neg, kStay},
    {CST_W4_L2CAP_CONNECT_RSP, L2CEVT_L2CAP_INFO_RSP, w4rsp_info_rsp, kStay},
    {CST_W4_L2CAP_CONNECT_RSP, L2CEVT_L2CA_DISCONNECT_REQ, w4rsp_api_disconnect_req, kStay},
    {CST_W4_L2CAP_CONNECT_RSP, L2CEVT_TIMEOUT, w4rsp_timeout, kStay},
    // W4_L2CA_CON_RSP
    {CST_W4_L2CA_CONNECT_RSP, L2CEVT_LP_DISCONNECT_IND, any_release_disc_ind, kStay},
    {CST_W4_L2CA_CONNECT_RSP, L2CEVT_L2CAP_INFO_RSP, w4ca_info_rsp, kStay},
    {CST_W4_L2CA_CONNECT_RSP, L2CEVT_L2CA_CONNECT_RSP, w4ca_api_connect_rsp, kStay},
    {CST_W4_L2CA_CONNECT_RSP, L2CEVT_L2CA_CONNECT_RSP_NEG, w4ca_api_connect_rsp_neg, kStay},
    {CST_W4_L2CA_CONNECT_RSP, L2CEVT_L2CA_DISCONNECT_REQ, send_disc_req_wait, CST_W4_L2CAP_DISCONNECT_RSP},
    {CST_W4_L2CA_CONNECT_RSP, L2CEVT_TIMEOUT, w4ca_timeout, kStay},
    // CONFIG
    {CST_CONFIG, L2CEVT_LP_DISCONNECT_IND, any_release_disc_ind, kStay},
    {CST_CONFIG, L2CEVT_L2CAP_CONFIG_REQ, config_peer_config_req, kStay},
    {CST_CONFIG, L2CEVT_L2CAP_CONFIG_RSP, config_peer_config_rsp, kStay},
    {CST_CONFIG, L2CEVT_L2CAP_CONFIG_RSP_NEG, config_peer_config_rsp_neg, kStay},
    {CST_CONFIG, L2CEVT_L2CAP_DISCONNECT_REQ, peer_disconnect_req_ind, CST_W4_L2CA_DISCONNECT_RSP},
    {CST_CONFIG, L2CEVT_L2CAP_DATA, config_peer_data, kStay},
    {CST_CONFIG, L2CEVT_L2CA_CONFIG_REQ, config_api_config_req, kStay},
    {CST_CONFIG, L2CEVT_L2CA_CONFIG_RSP, config_api_config_rsp, kStay},
    {CST_CONFIG, L2CEVT_L2CA_CONFIG_RSP_NEG, config_api_config_rsp_neg, kStay},
    {CST_CONFIG, L2CEVT_L2CA_DISCONNECT_REQ, send_disc_req_wait, CST_W4_L2CAP_DISCONNECT_RSP},
    {CST_CONFIG, L2CEVT_L2CA_DATA_WRITE, config_data_write, kStay},
    {CST_CONFIG, L2CEVT_TIMEOUT, config_timeout, kStay},
    // OPEN
    {CST_OPEN, L2CEVT_LP_DISCONNECT_IND, open_lp_disconnect_ind, kStay},
    {CST_OPEN, L2CEVT_LP_QOS_VIOLATION_IND, open_qos_violation, kStay},
    {CST_OPEN, L2CEVT_L2CAP_CONFIG_REQ, open_peer_config_req, kStay},
    {CST_OPEN, L2CEVT_L2CAP_DISCONNECT_REQ, open_peer_disconnect_req, CST_W4_L2CA_DISCONNECT_RSP},
    {CST_OPEN, L2CEVT_L2CAP_DATA, open_peer_data, kStay},
    {CST_OPEN, L2CEVT_L2CA_CONFIG_REQ, open_api_config_req, CST_CONFIG},
    {CST_OPEN, L2CEVT_L2CA_DISCONNECT_REQ, open_api_disconnect_req, CST_W4_L2CAP_DISCONNECT_RSP},
    {CST_OPEN, L2CEVT_L2CA_DATA_WRITE, open_data_write, kStay},
    {CST_OPEN, L2CEVT_TIMEOUT, open_fcr_timeout, kStay},
    {CST_OPEN, L2CEVT_ACK_TIMEOUT, open_ack_timeout, kStay},
    // W4_L2CAP_DISC_RSP
    {CST_W4_L2CAP_DISCONNECT_RSP, L2CEVT_LP_DISCONNECT_IND, w4disc_lost, kStay},
    {CST_W4_L2CAP_DISCONNECT_RSP, L2CEVT_TIMEOUT, w4disc_lost, kStay},
    {CST_W4_L2CAP_DISCONNECT_RSP, L2CEVT_L2CAP_DISCONNECT_REQ, w4disc_peer_disconnect_req, kStay},
    {CST_W4_L2CAP_DISCONNECT_RSP, L2CEVT_L2CAP_DISCONNECT_RSP, w4disc_peer_disconnect_rsp, kStay},
    // W4_L2CA_DISC_RSP
    {CST_W4_L2CA_DISCONNECT_RSP, L2CEVT_LP_DISCONNECT_IND, any_release_disc_ind, kStay},
    {CST_W4_L2CA_DISCONNECT_RSP, L2CEVT_L2CA_DISCONNECT_REQ, w4ca_disc_rsp, kStay},
    {CST_W4_L2CA_DISCONNECT_RSP, L2CEVT_L2CA_DISCONNECT_RSP, w4ca_disc_rsp, kStay},
    {CST_W4_L2CA_DISCONNECT_RSP, L2CEVT_TIMEOUT, w4ca_disc_timeout, kStay},
};

using CsmTable = std::array<std::array<CsmEntry, L2CEVT_MAX>, CST_MAX_STATES>;

// Cells without a row keep a null action and a zero next_state. As this runs at compile time, a
// row with a state or event outside the table stops the build.
constexpr CsmTable build_table() {
  CsmTable t{};
  for (const CsmRow& row : kRows) t[row.state][row.event] = {row.action, row.next_state};
  return t;
}

constexpr CsmTable kCsmTable = build_table();

}  // namespace

const char* l2c_csm_event_name(UINT8 event) {
  // Indexed by event number, so the order must match the L2CEVT_ values. The null entries hold the
  // place of unused numbers: index 9 lies between SECURITY_COMPLETE_NEG at 8 and PEER_CONNECT_REQ
  // at 10.
  static const char* const kNames[L2CEVT_MAX] = {
      "LOWER_LAYER_CONNECT_CFM", "LOWER_LAYER_CONNECT_CFM_NEG", "LOWER_LAYER_CONNECT_IND",
      "LOWER_LAYER_DISCONNECT_IND", "LOWER_LAYER_QOS_CFM", "LOWER_LAYER_QOS_CFM_NEG",
      "LOWER_LAYER_QOS_VIOLATION_IND", "SECURITY_COMPLETE", "SECURITY_COMPLETE_NEG", nullptr,
      "PEER_CONNECT_REQ", "PEER_CONNECT_RSP", "PEER_CONNECT_RSP_PND", "PEER_CONNECT_RSP_NEG",
      "PEER_CONFIG_REQ", "PEER_CONFIG_RSP", "PEER_CONFIG_RSP_NEG", "PEER_DISCONNECT_REQ",
      "PEER_DISCONNECT_RSP", "L2CEVT_L2CAP_INFO_RSP", "PEER_DATA", "UPPER_LAYER_CONNECT_REQ",
      "UPPER_LAYER_CONNECT_RSP", "UPPER_LAYER_CONNECT_RSP_NEG", "UPPER_LAYER_CONFIG_REQ",
      "UPPER_LAYER_CONFIG_RSP", "UPPER_LAYER_CONFIG_RSP_NEG", "UPPER_LAYER_DISCONNECT_REQ",
      "UPPER_LAYER_DISCONNECT_RSP", "UPPER_LAYER_DATA_READ", "UPPER_LAYER_DATA_WRITE", nullptr,
      "TIMEOUT", "SEC_RE_SEND_CMD", "L2CEVT_ACK_TIMEOUT"};
  // The range test has to come first, as it guards the array access after it.
  if (event >= L2CEVT_MAX || kNames[event] == nullptr) return "???? UNKNOWN EVENT";
  return kNames[event];
}

void l2c_csm_execute(tL2C_CCB* p_ccb, UINT8 event, void* p_data) {
  // With these two events p_data is a buffer handed over for good. Each early return below that
  // takes no action must free it, or it would leak.
  const bool is_data = event == L2CEVT_L2CAP_DATA || event == L2CEVT_L2CA_DATA_WRITE;
  if (p_ccb == nullptr || !p_ccb->in_use || p_ccb->chnl_state >= CST_MAX_STATES || event >= L2CEVT_MAX) {
    if (is_data && p_data != nullptr) GKI_freebuf(p_data);
    return;
  }
  // The actions for CLOSED start security checks that read p_rcb, so a closed channel without a
  // registration goes no further.
  if (p_ccb->chnl_state == CST_CLOSED && p_ccb->p_rcb == nullptr) {
    L2CAP_TRACE_EVENT("L2CAP - LCID: 0x%04x  st: CLOSED  evt: %s p_rcb == NULL", p_ccb->local_cid,
                      l2c_csm_event_name(event));
    if (is_data && p_data != nullptr) GKI_freebuf(p_data);
    return;
  }
  L2CAP_TRACE_EVENT("L2CAP - LCID: 0x%04x  st: %s  evt: %s", p_ccb->local_cid,
                    kStateNames[p_ccb->chnl_state], l2c_csm_event_name(event));
  // Connectionless traffic is offered to its own handler first. If that returns true the event is
  // finished, otherwise the table handles it.
  if (p_ccb->local_cid == L2CAP_CONNECTIONLESS_CID && l2c_ucd_process_event(p_ccb, event, p_data)) return;
  const CsmEntry& entry = kCsmTable[p_ccb->chnl_state][event];
  if (entry.action == nullptr) {
    if (is_data && p_data != nullptr) GKI_freebuf(p_data);
    return;
  }
  // Stored before the action runs, so that events raised from inside its callbacks meet the new
  // state and the action can still replace it. Writing it afterwards could touch a released
  // channel.
  if (entry.next_state != kStay) p_ccb->chnl_state = entry.next_state;
  // Must stay the last step, because the action may have released p_ccb.
  entry.action(p_ccb, p_data);
}
