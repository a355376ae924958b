// The HID device's channels towards its host: both directions with their security checks,
// configuration, the host's transactions, congestion and disconnection.
#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/hid/hid_conn_int.h"
#include "stack/hid/hidd_int.h"

namespace {

// Opens, configures, serves and closes the two L2CAP channels to one host, with their state in
// hd_cb.conn. A host's control channel waits for hidd_sec_check_complete_term before it is
// accepted, and the interrupt channel follows. The outgoing way starts in hidd_conn_initiate,
// passes security after the control channel's confirm, then requests the interrupt channel. Both
// ways meet in check_open, and results go to hidd_mgmt_process_evt. hidd_conn_reg must run first,
// since it registers the callbacks and fills the configurations used here.
constexpr UINT16 kNoFlushTimeout = 0xFFFF;
constexpr UINT16 kMinGetReportSize = 2;  // below it no report byte would fit after the header

tHIDDEV_CONN& conn() { return hd_cb.conn; }
// A closed channel has cid 0, so 0 is ruled out first; otherwise it would match an empty slot.
bool ours(UINT16 cid) { return cid != 0 && (cid == conn().ctrl_cid || cid == conn().intr_cid); }
bool secured() { return hd_cb.sec_mask != 0; }
// Incoming checks, outgoing checks and BTM_SetOutService all take the channel from here, so they
// agree on the secured or unsecured service.
UINT32 ctrl_chan() { return secured() ? HIDD_SEC_CHN : HIDD_NOSEC_CHN; }

// Events are dropped while no callback is set. Several callers pass the address of a local, so
// p_data holds good only during the call.
void app(UINT8 event, UINT32 data, void* p_data) {
  if (hd_cb.callback != nullptr) hd_cb.callback(event, data, p_data);
}

// The reason is passed by the address of this parameter, so it must be read before the call
// returns.
void conn_failed(UINT16 reason) {
  hidd_mgmt_process_evt(HOST_CONN_FAIL, &reason);
}

// ----- Security --------------------------------------------------------------------------------

void hidd_sec_check_complete_term(const BD_ADDR bd_addr, UINT8, void*, UINT8 res) {
  tHIDDEV_CONN& c = conn();
  // A refused host gets its answer here, and the control slot is emptied so that later callbacks
  // for this cid are no longer ours.
  if (res != BTM_SUCCESS) {
    L2CA_ConnectRsp(bd_addr, c.ctrl_id, c.ctrl_cid, L2CAP_CONN_SECURITY_BLOCK, 0);
    c.ctrl_cid = 0;
    c.conn_state = HID_CONN_STATE_UNUSED;
    return;
  }
  // The channel may have gone while the check was pending; a late pass must not revive it.
  if (c.conn_state != HID_CONN_STATE_SECURITY) return;
  c.conn_state = HID_CONN_STATE_CONNECTING_INTR;
  // The peer becomes the host only once security has passed, so a refused one does not replace the
  // stored address.
  bdaddr_copy(hd_cb.host_addr, bd_addr);
  L2CA_ConnectRsp(bd_addr, c.ctrl_id, c.ctrl_cid, L2CAP_CONN_OK, L2CAP_CONN_OK);
  // Configuration can start only after the positive connect response has opened the channel.
  L2CA_ConfigReq(c.ctrl_cid, &hd_cb.l2cap_ctrl_cfg);
}

void hidd_sec_check_complete_orig(const BD_ADDR, UINT8, void*, UINT8 res) {
  tHIDDEV_CONN& c = conn();
  // A result that comes after the state has moved on, for instance through a disconnect, is
  // ignored.
  if (c.conn_state != HID_CONN_STATE_SECURITY) return;
  // Nothing is reported from here on a refusal; the disconnect callbacks report the close.
  if (res != BTM_SUCCESS) {
    hidd_conn_disconnect();
    return;
  }
  HIDD_TRACE_DEBUG("HID Device - Originator security pass.");
  c.intr_cid = L2CA_ConnectReq(HID_PSM_INTERRUPT, hd_cb.host_addr);
  if (c.intr_cid == 0) {
    HIDD_TRACE_WARNING("HID - INTR Originate failed");
    hidd_conn_disconnect();
    c.disc_reason = HID_L2CAP_REQ_FAIL;
    // The try count is put at its limit before the failure event, so the event's handler finds no
    // retries left.
    hd_cb.conn_tries = HID_DEV_MAX_CONN_RETRY;
    conn_failed(c.disc_reason);
    return;
  }
  c.conn_state = HID_CONN_STATE_CONNECTING_INTR;
}

// ----- L2CAP callbacks -------------------------------------------------------------------------

void hidd_l2cif_connect_ind(const BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id) {
  HIDD_TRACE_EVENT("HID - Rcvd L2CAP conn ind, PSM: 0x%04x  CID 0x%x", psm, l2cap_cid);
  tHIDDEV_CONN& c = conn();
  // A device kept to its known host refuses any other before the state is looked at.
  const bool foreign = hd_cb.known_host_only && hd_cb.host_known && bdaddr_cmp(hd_cb.host_addr, bd_addr) != 0;
  // The refusal answers with the indication's own id and cid and leaves the stored connection
  // untouched, so a second caller does not disturb a running one.
  if (foreign || !hid_conn_ind_acceptable(hd_cb.trace_level, psm, c)) {
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  if (psm == HID_PSM_CONTROL) {
    // No connect response is sent here: the security callback sends it, using the stored id and
    // cid.
    hid_conn_take_ctrl_ind(c, bd_addr, l2cap_cid, l2cap_id, ctrl_chan(), hidd_sec_check_complete_term, nullptr);
    return;
  }
  hid_conn_accept_intr_ind(c, bd_addr, l2cap_cid, l2cap_id);
  L2CA_ConfigReq(l2cap_cid, &hd_cb.l2cap_int_cfg);
  bdaddr_copy(hd_cb.host_addr, bd_addr);
  HIDD_TRACE_EVENT("HID - Rcvd L2CAP conn ind, sent config req, PSM: 0x%04x  CID 0x%x", psm, l2cap_cid);
}

void hidd_l2cif_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  tHIDDEV_CONN& c = conn();
  // Besides being ours, the channel must be the one whose confirm the current state waits for; a
  // repeated confirm would otherwise restart security or configuration.
  if (!ours(l2cap_cid) || !hid_conn_cfm_awaited(c, l2cap_cid)) {
    HIDD_TRACE_WARNING("HID - Rcvd unexpected conn cnf, CID 0x%x ", l2cap_cid);
    return;
  }
  if (result != L2CAP_CONN_OK) {
    // The failed channel is forgotten before the disconnect, so that only a channel that really
    // exists is closed.
    hid_conn_forget_chan(c, l2cap_cid);
    c.disc_reason = static_cast<UINT16>(HID_L2CAP_CONN_FAIL | result);
    hidd_conn_disconnect();
    // A retryable result leaves the count alone, so the host may be paged again; any other uses up
    // the tries.
    if (!hid_conn_result_retryable(result)) hd_cb.conn_tries = HID_DEV_MAX_CONN_RETRY;
    conn_failed(c.disc_reason);
    return;
  }
  if (l2cap_cid == c.ctrl_cid) {
    // The state is set before the request because the security callback may run inside it, and
    // that callback ignores every other state.
    c.conn_state = HID_CONN_STATE_SECURITY;
    btm_sec_mx_access_request(hd_cb.host_addr, HID_PSM_CONTROL, TRUE, BTM_SEC_PROTO_HID, ctrl_chan(),
                              hidd_sec_check_complete_orig, nullptr);
    // If the callback has already run and dropped the control channel, there is nothing left to
    // configure.
    if (c.ctrl_cid == l2cap_cid) L2CA_ConfigReq(l2cap_cid, &hd_cb.l2cap_ctrl_cfg);
  } else {
    c.conn_state = HID_CONN_STATE_CONFIG;
    L2CA_ConfigReq(l2cap_cid, &hd_cb.l2cap_int_cfg);
  }
  HIDD_TRACE_EVENT("HID - got CTRL conn cnf, sent cfg req, CID: 0x%x", l2cap_cid);
}

// After either side's configuration: the host is known once the control channel is configured
// both ways, and the connection opens when all four are.
void check_open(void) {
  tHIDDEV_CONN& c = conn();
  // Each channel needs two flags, the host's configuration answered and ours accepted. These are
  // the control channel's pair.
  constexpr UINT8 kCtrlBoth = HID_CONN_FLAGS_HIS_CTRL_CFG_DONE | HID_CONN_FLAGS_MY_CTRL_CFG_DONE;
  // This comes before the interrupt channel is ready. With known_host_only set, connections from
  // other addresses are refused from here on.
  if ((c.conn_flags & kCtrlBoth) == kCtrlBoth) hd_cb.host_known = TRUE;
  if (!hid_conn_all_configured(c)) return;
  c.conn_state = HID_CONN_STATE_CONNECTED;
  if (hd_cb.use_qos_flg) BTM_SetQoS(hd_cb.host_addr, &hd_cb.qos_info.hci, nullptr);
  hidd_mgmt_process_evt(HOST_CONN_OPEN, hd_cb.host_addr);
  // The init must precede the start: it loads the parameter sets the start reads and sets the
  // current mode to active. The start then finds its active request already met, sends no mode
  // command and only arms the idle timer of 60 seconds.
  hidd_pm_init();
  hidd_pm_start();
}

void hidd_l2cif_config_ind(UINT16 l2cap_cid, L2C_CFG_INFO* p_cfg) {
  if (!ours(l2cap_cid)) {
    HIDD_TRACE_WARNING("HID - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  tHIDDEV_CONN& c = conn();
  HIDD_TRACE_EVENT("HID - Rcvd cfg ind, sent cfg cfm, CID: 0x%x", l2cap_cid);
  // The host configures an open channel again: ours goes again too, and the channel stays open.
  if (c.conn_state == HID_CONN_STATE_CONNECTED)
    L2CA_ConfigReq(l2cap_cid, l2cap_cid == c.ctrl_cid ? &hd_cb.l2cap_ctrl_cfg : &hd_cb.l2cap_int_cfg);
  // The state was tested above, before this answer, because check_open below may change it. The
  // answer accounts for the host's half of the flags; hidd_l2cif_config_cfm sets ours.
  hid_conn_answer_config(c, l2cap_cid, p_cfg, HID_DEV_MTU_SIZE);
  check_open();
}

void hidd_l2cif_config_cfm(UINT16 l2cap_cid, L2C_CFG_INFO* p_cfg) {
  if (!ours(l2cap_cid)) {
    HIDD_TRACE_WARNING("HID - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  tHIDDEV_CONN& c = conn();
  HIDD_TRACE_EVENT("HID - Rcvd cfg cfm, CID: 0x%x  Result: %d", l2cap_cid, p_cfg->result);
  const bool ctrl = l2cap_cid == c.ctrl_cid;
  if (p_cfg->result == L2CAP_CFG_UNACCEPTABLE_PARAMS) {
    // The host's counter-proposal is taken and asked for again.
    L2C_CFG_INFO& mine = ctrl ? hd_cb.l2cap_ctrl_cfg : hd_cb.l2cap_int_cfg;
    // The whole proposal replaces the stored configuration, so later requests use it too. Its
    // result field still says unacceptable and is reset before it is sent. No flag is set yet,
    // because the host has still to accept.
    mine = *p_cfg;
    mine.result = L2CAP_CFG_OK;
    L2CA_ConfigReq(l2cap_cid, &mine);
    return;
  }
  if (p_cfg->result != L2CAP_CFG_OK) {
    // The reason joins the configuration-failure base with L2CAP's own result code, so the event
    // carries both.
    c.disc_reason = static_cast<UINT16>(HID_L2CAP_CFG_FAIL | p_cfg->result);
    hidd_conn_disconnect();
    hd_cb.conn_tries = HID_DEV_MAX_CONN_RETRY;
    conn_failed(c.disc_reason);
    return;
  }
  HIDD_TRACE_DEBUG(ctrl ? "HID - Rcvd L2CAP cfg Response on Control channel"
                        : "HID - Rcvd L2CAP cfg Response on Intterupt channel");
  if (p_cfg->qos_present)
    HIDD_TRACE_DEBUG("QoS Service Type: %d Latency: %d", p_cfg->qos.service_type, p_cfg->qos.latency);
  c.conn_flags |= ctrl ? HID_CONN_FLAGS_MY_CTRL_CFG_DONE : HID_CONN_FLAGS_MY_INTR_CFG_DONE;
  check_open();
}

void hidd_l2cif_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  if (!ours(l2cap_cid)) {
    HIDD_TRACE_WARNING("HID - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  HIDD_TRACE_EVENT("HID - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
  tHIDDEV_CONN& c = conn();
  c.conn_state = HID_CONN_STATE_DISCONNECTING;
  // True only when the last channel has gone. With both open, the first indication stops here in
  // the disconnecting state and the second reports the close.
  if (!hid_conn_forget_chan(c, l2cap_cid)) return;
  UINT16 reason = 0;
  // A disconnect that wants an answer is the host's orderly request and keeps reason 0. Without
  // one the link itself went, and L2CAP is asked why.
  if (!ack_needed) reason = L2CA_GetDisconnectReason(hd_cb.host_addr, BT_TRANSPORT_BR_EDR);
  HIDD_TRACE_DEBUG("disc_res: 0x%x", reason);
  c.conn_state = HID_CONN_STATE_UNUSED;
  hidd_pm_stop();
  // The reason decides the event: a lost link is told apart from a plain close, so that the
  // management machine can treat them differently.
  const UINT8 event = hid_conn_link_lost(reason) ? HOST_CONN_LOST : HOST_CONN_CLOSE;
  hidd_mgmt_process_evt(event, &reason);
}

void hidd_l2cif_disconnect_cfm(UINT16 l2cap_cid, UINT16) {
  if (!ours(l2cap_cid)) {
    HIDD_TRACE_WARNING("HID - Rcvd L2CAP disc cfm, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  HIDD_TRACE_EVENT("HID - Rcvd L2CAP disc cfm, CID: 0x%x", l2cap_cid);
  tHIDDEV_CONN& c = conn();
  // As for an indication, only the last channel's confirm ends the connection. The device asked
  // for this close, so the reason is 0 and it never counts as a loss.
  if (!hid_conn_forget_chan(c, l2cap_cid)) return;
  c.conn_state = HID_CONN_STATE_UNUSED;
  hidd_pm_stop();
  UINT16 reason = 0;
  hidd_mgmt_process_evt(HOST_CONN_CLOSE, &reason);
}

void hidd_l2cif_cong_ind(UINT16 l2cap_cid, BOOLEAN congested) {
  if (!ours(l2cap_cid)) {
    HIDD_TRACE_WARNING("HID - Rcvd L2CAP congestion status, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  HIDD_TRACE_EVENT("HID - Rcvd L2CAP congestion status, CID: 0x%x  Cong: %d", l2cap_cid, congested);
  tHIDDEV_CONN& c = conn();
  // One flag serves both channels, so congestion on either makes hidd_conn_snd_data refuse data
  // for both.
  hid_conn_set_congested(c, congested);
  BOOLEAN flag = congested;
  // The data is 1 for the control channel and 0 for the interrupt channel; the pointer leads to
  // the congestion state.
  app(HID_DEV_EVT_L2CAP_CONGEST, l2cap_cid == c.ctrl_cid ? 1 : 0, &flag);
}

// A transaction the device does not take is answered with a handshake, and the buffer freed.
void refuse(BT_HDR* p_msg, UINT8 code) {
  // The message is gone after this, so a caller must return at once and must not reach the free at
  // the end of hidd_l2cif_data_ind.
  GKI_freebuf(p_msg);
  HID_DevHandShake(code);
}

void hidd_l2cif_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg) {
  if (!ours(l2cap_cid)) {
    HIDD_TRACE_WARNING("HID - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
    GKI_freebuf(p_msg);
    return;
  }
  tHID_TRANS_HDR hdr;
  if (!hid_conn_take_header(p_msg, &hdr)) return;
  // Read after the header was taken off, so data and data_len cover the payload alone.
  const UINT8* data = reinterpret_cast<UINT8*>(p_msg + 1) + p_msg->offset;
  const UINT16 data_len = p_msg->len;
  // keep_buf marks a message handed to the application, which then owns it; restart_pm is cleared
  // when the host wants the link quiet.
  bool keep_buf = false;
  bool restart_pm = true;
  switch (hdr.ttype) {
    case HID_TRANS_CONTROL:
      if (hdr.param > HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG) {
        refuse(p_msg, HID_PAR_HANDSHAKE_RSP_ERR_INVALID_PARAM);
        return;
      }
      if (hdr.param == HID_PAR_CONTROL_SUSPEND) {
        hidd_pm_suspend_evt();
        // Restarting the active set below would undo the suspend just asked for.
        restart_pm = false;
      } else if (hdr.param == HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG) {
        // The disconnect moves the management state on, so the test of dev_state at the end does
        // not start power management again on a closing link.
        hidd_mgmt_process_evt(HID_API_DISCONNECT, nullptr);
        hd_cb.unplug_on = TRUE;
      }
      app(HID_DEV_EVT_CONTROL, hdr.param, nullptr);
      break;
    case HID_TRANS_GET_REPORT: {
      // With the size bit: [id] size(2); without it: [id].
      UINT8 id = 0;
      // A size left from an earlier request that was never answered must not cap this answer.
      hd_cb.get_rep_buf_sz = 0;
      if (hdr.param & HID_PAR_GET_REP_BUFSIZE_FOLLOWS) {
        if (data_len < 2) {
          refuse(p_msg, HID_PAR_HANDSHAKE_RSP_ERR_INVALID_PARAM);
          return;
        }
        const UINT8* p_size = data;
        // Two bytes are the size alone and leave the id 0. Three bytes such as 05 40 00 give id 5
        // and size 64, low byte first.
        if (data_len >= 3) {
          id = data[0];
          p_size = data + 1;
        }
        const UINT16 size = static_cast<UINT16>(p_size[0] | (p_size[1] << 8));
        // A smaller size leaves 0, which hidd_conn_snd_data reads as no cap.
        if (size >= kMinGetReportSize) hd_cb.get_rep_buf_sz = size;
      } else if (data_len >= 1) {
        id = data[0];
      }
      UINT8 rpt[2] = {hdr.rep_type, id};
      app(HID_DEV_EVT_GET_REPORT, hdr.param, rpt);
      break;
    }
    case HID_TRANS_SET_REPORT:
      keep_buf = true;
      // The application receives the address of the buffer pointer and takes the buffer over.
      app(HID_DEV_EVT_SET_REPORT, hdr.rep_type, &p_msg);
      break;
    case HID_TRANS_GET_PROTOCOL:
      app(HID_DEV_EVT_GET_PROTO, 0, nullptr);
      break;
    case HID_TRANS_SET_PROTOCOL:
      app(HID_DEV_EVT_SET_PROTO, hdr.param & HID_PAR_PROTOCOL_MASK, nullptr);
      break;
    case HID_TRANS_GET_IDLE:
      app(HID_DEV_EVT_GET_IDLE, 0, nullptr);
      break;
    case HID_TRANS_SET_IDLE:
      if (data_len < 1) {
        refuse(p_msg, HID_PAR_HANDSHAKE_RSP_ERR_INVALID_PARAM);
        return;
      }
      app(HID_DEV_EVT_SET_IDLE, data[0], nullptr);
      break;
    case HID_TRANS_DATA:
      keep_buf = true;
      app(HID_DEV_EVT_DATA, hdr.rep_type, &p_msg);
      break;
    case HID_TRANS_DATAC:
      keep_buf = true;
      app(HID_DEV_EVT_DATC, hdr.rep_type, &p_msg);
      break;
    default:
      refuse(p_msg, HID_PAR_HANDSHAKE_RSP_ERR_UNSUPPORTED_REQ);
      return;
  }
  // An accepted transaction counts as activity: it asks for active mode and restarts the idle
  // timer.
  if (restart_pm && hd_cb.dev_state == HIDD_DEV_CONNECTED) hidd_pm_start();
  if (!keep_buf) GKI_freebuf(p_msg);
}

constexpr L2C_REG_CBACKS kHiddL2capCbacks = {
    hidd_l2cif_connect_ind,    hidd_l2cif_connect_cfm,    nullptr, hidd_l2cif_config_ind, hidd_l2cif_config_cfm,
    hidd_l2cif_disconnect_ind, hidd_l2cif_disconnect_cfm, nullptr, hidd_l2cif_data_ind,   hidd_l2cif_cong_ind,
    nullptr,
};

}  // namespace

tHID_STATUS hidd_conn_reg(void) {
  const tHID_STATUS status = hid_conn_register(&kHiddL2capCbacks, hd_cb.trace_level);
  // The configurations are touched only after L2CAP has accepted the registration.
  if (status != HID_SUCCESS) return status;
  hd_cb.l2cap_ctrl_cfg.flush_to_present = TRUE;
  hd_cb.l2cap_ctrl_cfg.flush_to = kNoFlushTimeout;
  hd_cb.l2cap_int_cfg.flush_to_present = TRUE;
  hd_cb.l2cap_int_cfg.flush_to = kNoFlushTimeout;
  // use_qos_flg and qos_info must be set before this function is called. The flag is copied even
  // when false, so a registration without QoS clears an earlier one.
  hd_cb.l2cap_ctrl_cfg.qos_present = hd_cb.use_qos_flg;
  hd_cb.l2cap_int_cfg.qos_present = hd_cb.use_qos_flg;
  if (hd_cb.use_qos_flg) {
    hd_cb.l2cap_ctrl_cfg.qos = hd_cb.qos_info.ctrl_ch;
    hd_cb.l2cap_int_cfg.qos = hd_cb.qos_info.int_ch;
  }
  conn().conn_state = HID_CONN_STATE_UNUSED;
  return HID_SUCCESS;
}

void hidd_conn_dereg(void) { hid_conn_deregister(); }

tHID_STATUS hidd_conn_initiate(void) {
  HIDD_TRACE_DEBUG("HID - Originate started");
  tHIDDEV_CONN& c = conn();
  // Leftover cids and flags would let callbacks of an old connection pass as ours, or count its
  // configuration towards this one.
  c.ctrl_cid = 0;
  c.intr_cid = 0;
  c.conn_flags = HID_CONN_FLAGS_IS_ORIG;
  // The outgoing service must be named before the connect request, as the security check of that
  // request looks it up.
  BTM_SetOutService(hd_cb.host_addr, secured() ? BTM_SEC_SERVICE_HIDD_SEC_CTRL : BTM_SEC_SERVICE_HIDD_NOSEC_CTRL,
                    ctrl_chan());
  c.ctrl_cid = L2CA_ConnectReq(HID_PSM_CONTROL, hd_cb.host_addr);
  if (c.ctrl_cid == 0) {
    HIDD_TRACE_WARNING("HID - Originate failed");
    // No event is sent for this failure; the return value is the only report.
    return HID_ERR_L2CAP_FAILED;
  }
  c.conn_state = HID_CONN_STATE_CONNECTING_CTRL;
  return HID_SUCCESS;
}

tHID_STATUS hidd_conn_disconnect(void) {
  HIDD_TRACE_DEBUG("HID - disconnect");
  // Power management stops while the channels still exist: active mode is requested and the idle
  // timer cannot fire during the close.
  hidd_pm_stop();
  hid_conn_close_chans(conn());
  return HID_SUCCESS;
}

tHID_STATUS hidd_conn_snd_data(tHID_SND_DATA_PARAMS* p_data) {
  if (p_data == nullptr) {
    HIDD_TRACE_ERROR("HID_ERR_INVALID_PARAM");
    return HID_ERR_INVALID_PARAM;
  }
  hidd_pm_start();
  tHIDDEV_CONN& c = conn();
  const UINT16 cid = p_data->ctrl_ch ? c.ctrl_cid : c.intr_cid;
  // On this and the congestion return the buffer stays in p_data->buf, so the caller still owns
  // it.
  if (cid == 0 || c.conn_state != HID_CONN_STATE_CONNECTED) {
    HIDD_TRACE_ERROR(p_data->ctrl_ch ? "Control channel not opened!" : "Interrupt channel not opened!");
    return HID_ERR_NO_CONNECTION;
  }
  if (c.conn_flags & HID_CONN_FLAGS_CONGESTED) return HID_ERR_CONGESTED;
  UINT16 limit = c.rem_mtu_size;
  // A host's GET_REPORT with a size caps the answer, once.
  if (p_data->ctrl_ch && p_data->trans_type == HID_TRANS_DATA && hd_cb.get_rep_buf_sz != 0) {
    // After a GET_REPORT with size 64, the next DATA on the control channel is limited to 64 even
    // if the host's MTU is 672, and the one after it to 672 again. Handshakes and interrupt data
    // leave the cap in place.
    limit = hd_cb.get_rep_buf_sz;
    hd_cb.get_rep_buf_sz = 0;
  }
  BT_HDR* buf = p_data->buf;
  // The null tells the caller not to free the buffer, whatever hid_send_packets returns.
  p_data->buf = nullptr;  // taken
  return hid_send_packets(cid, p_data->trans_type, p_data->param, nullptr, 0, buf, limit, &c.conn_flags);
}
