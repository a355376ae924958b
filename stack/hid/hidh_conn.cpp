// The HID host's channels: control and interrupt over L2CAP in both directions with their
// security checks, configuration, data, congestion, disconnection and page retries, and the
// sending of transactions with segmentation.
#include <cstring>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/hid/hid_conn_int.h"
#include "stack/hid/hidh_int.h"

namespace {

// ACL disconnect reasons.
constexpr UINT16 HCI_ERR_AUTH_FAILURE = 0x05;
constexpr UINT16 HCI_ERR_KEY_MISSING = 0x06;
constexpr UINT16 HCI_ERR_HOST_REJECT_SECURITY = 0x0E;
constexpr UINT16 HCI_ERR_PAIRING_NOT_ALLOWED = 0x18;
constexpr UINT16 HCI_ERR_REPEATED_ATTEMPTS = 0x17;
constexpr UINT16 HCI_ERR_ENCRY_MODE_NOT_ACCEPTABLE = 0x25;
constexpr UINT16 HCI_ERR_UNIT_KEY_USED = 0x26;
constexpr UINT16 HCI_ERR_INSUFFCIENT_SECURITY = 0x29;

// No range check: the callers test the handle against HID_HOST_MAX_DEVICES or take it from a
// search that did. A handle of 7 would index one past the table.
tHID_HOST_DEV_CTB& dev(UINT8 dhandle) { return hh_cb.devices[dhandle]; }

// The device whose control or interrupt channel has this id; HID_HOST_MAX_DEVICES when none.
UINT8 find_conn_by_cid(UINT16 cid) {
  // Both ids are compared, so one lookup serves the control and the interrupt channel, and callers
  // tell them apart afterwards by comparing with ctrl_cid. Devices in state UNUSED are passed
  // over. A late L2CAP event for an attempt that start_repage_timer has already written off
  // therefore finds no device and is only logged, or its data freed.
  for (UINT8 i = 0; i < HID_HOST_MAX_DEVICES; ++i) {
    const tHID_HOST_DEV_CTB& d = hh_cb.devices[i];
    if (d.in_use && d.conn.conn_state != HID_CONN_STATE_UNUSED && (cid == d.conn.ctrl_cid || cid == d.conn.intr_cid))
      return i;
  }
  return HID_HOST_MAX_DEVICES;
}

UINT8 find_dev_by_addr(const BD_ADDR addr) {
  for (UINT8 i = 0; i < HID_HOST_MAX_DEVICES; ++i)
    if (hh_cb.devices[i].in_use && bdaddr_cmp(hh_cb.devices[i].addr, addr) == 0) return i;
  return HID_HOST_MAX_DEVICES;
}

// The one way out to the user. With a callback the buffer is the user's from here on; without one
// it is freed here, so callers must not touch p_buf after this call in either case.
void report(UINT8 dhandle, UINT8 event, UINT32 data, BT_HDR* p_buf) {
  if (hh_cb.callback != nullptr) hh_cb.callback(dhandle, dev(dhandle).addr, event, data, p_buf);
  else if (p_buf != nullptr) GKI_freebuf(p_buf);
}

// The configuration request, with the channel's QoS when it has a service type.
void send_config(UINT16 cid, const FLOW_SPEC& qos) {
  // Works on a local copy because L2CA_ConfigReq writes into the structure it is given (it may
  // clear fcs_present or lower the MTU). The template in hh_cb must stay as it is for the next
  // channel.
  L2C_CFG_INFO cfg = hh_cb.l2cap_cfg;
  cfg.qos_present = qos.service_type != 0;
  if (cfg.qos_present) cfg.qos = qos;
  L2CA_ConfigReq(cid, &cfg);
}

void start_repage_timer(UINT8 dhandle) {
  tHID_CONN& c = dev(dhandle).conn;
  // The state goes back to UNUSED before the timer runs, since hidh_conn_initiate refuses any
  // other state and the retry would otherwise come to nothing. The handle travels in the timer's
  // param, where hidh_proc_repage_timeout reads it back.
  c.conn_state = HID_CONN_STATE_UNUSED;
  c.timer_entry.param = dhandle;
  btu_start_timer(&c.timer_entry, BTU_TTYPE_HID_HOST_REPAGE_TO, HID_HOST_REPAGE_WIN);
}

UINT32 ctrl_sec_chan(UINT8 dhandle) {
  return (dev(dhandle).attr_mask & HID_SEC_REQUIRED) ? HID_SEC_CHN : HID_NOSEC_CHN;
}

bool is_auth_failure(UINT16 reason) {
  switch (reason) {
    case HCI_ERR_AUTH_FAILURE: case HCI_ERR_KEY_MISSING: case HCI_ERR_HOST_REJECT_SECURITY:
    case HCI_ERR_REPEATED_ATTEMPTS: case HCI_ERR_PAIRING_NOT_ALLOWED: case HCI_ERR_ENCRY_MODE_NOT_ACCEPTABLE:
    case HCI_ERR_UNIT_KEY_USED: case HCI_ERR_INSUFFCIENT_SECURITY:
      return true;
    default:
      return false;
  }
}

// The security calls carry one opaque pointer, so the device handle itself is stored in it. No
// memory is behind that pointer and it must not be dereferenced; ref_of makes it and handle_of
// undoes it.
UINT8 handle_of(void* p_ref_data) { return static_cast<UINT8>(reinterpret_cast<uintptr_t>(p_ref_data)); }
void* ref_of(UINT8 dhandle) { return reinterpret_cast<void*>(static_cast<uintptr_t>(dhandle)); }

// ----- Security --------------------------------------------------------------------------------

void hidh_sec_check_complete_term(const BD_ADDR, UINT8, void* p_ref_data, UINT8 res) {
  const UINT8 dhandle = handle_of(p_ref_data);
  if (dhandle >= HID_HOST_MAX_DEVICES) return;
  tHID_CONN& c = dev(dhandle).conn;
  // The incoming control channel has been waiting for this answer, so the L2CAP response is sent
  // here and not in hidh_l2cif_connect_ind. Success counts only while the state is still SECURITY;
  // a late success for an attempt that has moved on does nothing.
  if (res == BTM_SUCCESS && c.conn_state == HID_CONN_STATE_SECURITY) {
    c.disc_reason = HID_SUCCESS;
    c.conn_state = HID_CONN_STATE_CONNECTING_INTR;  // the device opens the interrupt channel
    L2CA_ConnectRsp(dev(dhandle).addr, c.ctrl_id, c.ctrl_cid, L2CAP_CONN_OK, L2CAP_CONN_OK);
    send_config(c.ctrl_cid, hh_cb.ctrl_qos);
    return;
  }
  if (res != BTM_SUCCESS) {
    c.disc_reason = HID_ERR_AUTH_FAILED;
    L2CA_ConnectRsp(dev(dhandle).addr, c.ctrl_id, c.ctrl_cid, L2CAP_CONN_SECURITY_BLOCK, 0);
    // The channel was just refused through L2CA_ConnectRsp, so its id is cleared before the
    // disconnect, which then no longer sees it as a channel to close.
    c.ctrl_cid = 0;
    hidh_conn_disconnect(dhandle);
  }
}

void hidh_sec_check_complete_orig(const BD_ADDR, UINT8, void* p_ref_data, UINT8 res) {
  const UINT8 dhandle = handle_of(p_ref_data);
  if (dhandle >= HID_HOST_MAX_DEVICES) return;
  tHID_HOST_DEV_CTB& d = dev(dhandle);
  tHID_CONN& c = d.conn;
  // A result that arrives after the attempt was dropped or restarted is ignored, or it would open
  // an interrupt channel for a connection nobody is making.
  if (c.conn_state != HID_CONN_STATE_SECURITY) return;
  if (res == BTM_SUCCESS) {
    HIDH_TRACE_EVENT("HID - Originator security pass.");
    c.disc_reason = HID_SUCCESS;
    // As originator the host opens the interrupt channel only after the control channel has passed
    // security. An id of 0 means L2CAP could not even start the request.
    c.intr_cid = L2CA_ConnectReq(HID_PSM_INTERRUPT, d.addr);
    if (c.intr_cid == 0) {
      HIDH_TRACE_WARNING("HID - INTR Originate failed");
      c.disc_reason = HID_L2CAP_REQ_FAIL;
      hidh_conn_disconnect(dhandle);
      report(dhandle, HID_HDEV_EVT_CLOSE, HID_L2CAP_REQ_FAIL, nullptr);
      return;
    }
    c.conn_state = HID_CONN_STATE_CONNECTING_INTR;
    return;
  }
  // An unanswered peer is treated like a failed page and tried again while conn_tries is below 2.
  // start_repage_timer comes after the disconnect because it sets the state to UNUSED, which also
  // keeps the closing of the old channel from being reported to the user as a CLOSE.
  if (res == BTM_DEVICE_TIMEOUT && d.conn_tries < HID_HOST_MAX_CONN_RETRY) {
    hidh_conn_disconnect(dhandle);
    start_repage_timer(dhandle);
    return;
  }
  // The reason is stored first: the CLOSE event is raised later, in hidh_l2cif_disconnect_cfm, and
  // takes its code from disc_reason.
  c.disc_reason = HID_ERR_AUTH_FAILED;
  hidh_conn_disconnect(dhandle);
}

// ----- L2CAP callbacks -------------------------------------------------------------------------

void hidh_l2cif_connect_ind(const BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id) {
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP conn ind, PSM: 0x%04x  CID 0x%x", psm, l2cap_cid);
  const UINT8 dhandle = find_dev_by_addr(bd_addr);
  // Only devices in the table may connect. An unknown peer is refused at once and no state is kept
  // for it.
  if (dhandle == HID_HOST_MAX_DEVICES) {
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_SECURITY_BLOCK, 0);
    return;
  }
  tHID_CONN& c = dev(dhandle).conn;
  if (!hid_conn_ind_acceptable(hh_cb.trace_level, psm, c)) {
    L2CA_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  if (psm == HID_PSM_CONTROL) {
    // A provisional reason, in force until the security check replaces it. The L2CAP response is
    // not sent here; hidh_sec_check_complete_term sends it once the check has ended.
    c.disc_reason = HID_L2CAP_CONN_FAIL;
    hid_conn_take_ctrl_ind(c, bd_addr, l2cap_cid, l2cap_id, ctrl_sec_chan(dhandle), hidh_sec_check_complete_term,
                           ref_of(dhandle));
    return;
  }
  hid_conn_accept_intr_ind(c, bd_addr, l2cap_cid, l2cap_id);
  send_config(l2cap_cid, hh_cb.intr_qos);
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP conn ind, sent config req, PSM: 0x%04x  CID 0x%x", psm, l2cap_cid);
}

void hidh_l2cif_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
  const UINT8 dhandle = find_conn_by_cid(l2cap_cid);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID - Rcvd unexpected conn cnf, CID 0x%x ", l2cap_cid);
    return;
  }
  tHID_HOST_DEV_CTB& d = dev(dhandle);
  tHID_CONN& c = d.conn;
  if (!hid_conn_cfm_awaited(c, l2cap_cid)) {
    HIDH_TRACE_WARNING("HID - Rcvd unexpected conn cnf, CID 0x%x ", l2cap_cid);
    return;
  }
  if (result != L2CAP_CONN_OK) {
    // The refused channel is forgotten before the disconnect, so that only the other channel, if
    // there is one, is left to close.
    hid_conn_forget_chan(c, l2cap_cid);
    hidh_conn_disconnect(dhandle);
    // With conn_tries at 0, the first and second failure start the timer, which raises the count
    // to 1 and then 2; the third failure is reported. A result that is not retryable is reported
    // straight away, with the L2CAP result combined into the error code.
    if (d.conn_tries < HID_HOST_MAX_CONN_RETRY && hid_conn_result_retryable(result)) {
      start_repage_timer(dhandle);
    } else {
      report(dhandle, HID_HDEV_EVT_CLOSE, HID_L2CAP_CONN_FAIL | result, nullptr);
    }
    return;
  }
  if (l2cap_cid == c.ctrl_cid) {
    // The state must be SECURITY before the request is made: the check may call back before it
    // returns, and hidh_sec_check_complete_orig ignores a result in any other state.
    c.conn_state = HID_CONN_STATE_SECURITY;
    c.disc_reason = HID_L2CAP_CONN_FAIL;
    btm_sec_mx_access_request(d.addr, HID_PSM_CONTROL, TRUE, BTM_SEC_PROTO_HID, ctrl_sec_chan(dhandle),
                              hidh_sec_check_complete_orig, ref_of(dhandle));
    // The check may have ended the attempt already.
    if (c.ctrl_cid == l2cap_cid) send_config(l2cap_cid, hh_cb.ctrl_qos);
  } else {
    c.conn_state = HID_CONN_STATE_CONFIG;
    send_config(l2cap_cid, hh_cb.intr_qos);
  }
  HIDH_TRACE_EVENT("HID - got CTRL conn cnf, sent cfg req, CID: 0x%x", l2cap_cid);
}

// Both channels configured both ways: the device is open.
void check_open(UINT8 dhandle) {
  tHID_HOST_DEV_CTB& d = dev(dhandle);
  tHID_CONN& c = d.conn;
  // Run after both the peer's request and the answer to ours, since either can be the last one
  // missing. The state is set before the report, so a user who acts from within the callback sees
  // the device as connected.
  if (hid_conn_all_configured(c)) {
    c.conn_state = HID_CONN_STATE_CONNECTED;
    d.state = TRUE;
    report(dhandle, HID_HDEV_EVT_OPEN, 0, nullptr);
  }
}

void hidh_l2cif_config_ind(UINT16 l2cap_cid, L2C_CFG_INFO* p_cfg) {
  const UINT8 dhandle = find_conn_by_cid(l2cap_cid);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  tHID_CONN& c = dev(dhandle).conn;
  HIDH_TRACE_EVENT("HID - Rcvd cfg ind, sent cfg cfm, CID: 0x%x", l2cap_cid);
  // The device configures an open channel again: ours goes again too, and the channel stays open.
  if (c.conn_state == HID_CONN_STATE_CONNECTED)
    send_config(l2cap_cid, l2cap_cid == c.ctrl_cid ? hh_cb.ctrl_qos : hh_cb.intr_qos);
  hid_conn_answer_config(c, l2cap_cid, p_cfg, HID_MTU);
  check_open(dhandle);
}

void hidh_l2cif_config_cfm(UINT16 l2cap_cid, L2C_CFG_INFO* p_cfg) {
  const UINT8 dhandle = find_conn_by_cid(l2cap_cid);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP cfg ind, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  HIDH_TRACE_EVENT("HID - Rcvd cfg cfm, CID: 0x%x  Result: %d", l2cap_cid, p_cfg->result);
  tHID_CONN& c = dev(dhandle).conn;
  // A refused configuration is not negotiated further: the whole connection is given up, and the
  // user gets the L2CAP result within the error code.
  if (p_cfg->result != L2CAP_CFG_OK) {
    hidh_conn_disconnect(dhandle);
    report(dhandle, HID_HDEV_EVT_CLOSE, HID_L2CAP_CFG_FAIL | p_cfg->result, nullptr);
    return;
  }
  // The answer settles our direction of this channel only; the peer's direction is handled in
  // hidh_l2cif_config_ind.
  c.conn_flags |= l2cap_cid == c.ctrl_cid ? HID_CONN_FLAGS_MY_CTRL_CFG_DONE : HID_CONN_FLAGS_MY_INTR_CFG_DONE;
  check_open(dhandle);
}

void hidh_l2cif_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
  const UINT8 dhandle = find_conn_by_cid(l2cap_cid);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP disc, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
  if (ack_needed) L2CA_DisconnectRsp(l2cap_cid);
  tHID_HOST_DEV_CTB& d = dev(dhandle);
  tHID_CONN& c = d.conn;
  // Until the second channel has gone too, this state makes hidh_conn_initiate refuse a new
  // attempt with HID_ERR_CONN_IN_PROCESS.
  c.conn_state = HID_CONN_STATE_DISCONNECTING;
  if (!hid_conn_forget_chan(c, l2cap_cid)) return;  // the other channel still goes
  d.state = FALSE;
  c.conn_state = HID_CONN_STATE_UNUSED;
  UINT16 reason = c.disc_reason;
  if (!ack_needed) {
    // The link dropped: a device that waits to be reconnected is paged again.
    const UINT16 acl_reason = L2CA_GetDisconnectReason(d.addr, BT_TRANSPORT_BR_EDR);
    // Paged again only if the link was lost, the device can be connected to, and it does not
    // reconnect by itself. The count restarts at 0 to give the full number of retries. The user
    // gets no CLOSE here; the next event is RETRYING when the timer fires.
    if (hid_conn_link_lost(acl_reason) && (d.attr_mask & HID_NORMALLY_CONNECTABLE) && !(d.attr_mask & HID_RECONN_INIT)) {
      d.conn_tries = 0;
      start_repage_timer(dhandle);
      return;
    }
    // An ACL reason that speaks of keys, pairing or encryption overrides the stored one, so the
    // user can tell failed authentication from an ordinary loss. L2CA_GetDisconnectReason gives 0
    // when the link is no longer known, and then disc_reason stands.
    reason = is_auth_failure(acl_reason) ? HID_ERR_AUTH_FAILED : c.disc_reason;
  }
  report(dhandle, HID_HDEV_EVT_CLOSE, reason, nullptr);
}

void hidh_l2cif_disconnect_cfm(UINT16 l2cap_cid, UINT16) {
  const UINT8 dhandle = find_conn_by_cid(l2cap_cid);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP disc cfm, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP disc cfm, CID: 0x%x", l2cap_cid);
  tHID_HOST_DEV_CTB& d = dev(dhandle);
  tHID_CONN& c = d.conn;
  // The first of two confirmations ends here; the one for the last channel reports CLOSE, so the
  // user hears of it once per connection and not once per channel.
  if (!hid_conn_forget_chan(c, l2cap_cid)) return;
  d.state = FALSE;
  c.conn_state = HID_CONN_STATE_UNUSED;
  report(dhandle, HID_HDEV_EVT_CLOSE, c.disc_reason, nullptr);
}

void hidh_l2cif_cong_ind(UINT16 l2cap_cid, BOOLEAN congested) {
  const UINT8 dhandle = find_conn_by_cid(l2cap_cid);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP congestion status, unknown CID: 0x%x", l2cap_cid);
    return;
  }
  HIDH_TRACE_EVENT("HID - Rcvd L2CAP congestion status, CID: 0x%x  Cong: %d", l2cap_cid, congested);
  // There is one congestion flag for the device, not one per channel. hidh_conn_snd_data therefore
  // refuses transactions on both while it is set.
  hid_conn_set_congested(dev(dhandle).conn, congested);
}

void hidh_l2cif_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg) {
  HIDH_TRACE_DEBUG("HID - hidh_l2cif_data_ind [l2cap_cid=0x%04x]", l2cap_cid);
  const UINT8 dhandle = find_conn_by_cid(l2cap_cid);
  if (dhandle == HID_HOST_MAX_DEVICES) {
    HIDH_TRACE_WARNING("HID - Rcvd L2CAP data, unknown CID: 0x%x", l2cap_cid);
    GKI_freebuf(p_msg);
    return;
  }
  tHID_TRANS_HDR hdr;
  if (!hid_conn_take_header(p_msg, &hdr)) return;
  const bool on_ctrl = l2cap_cid == dev(dhandle).conn.ctrl_cid;
  // Handshake and control messages carry all they say in the header, so their buffers are freed
  // before the report. For DATA and DATC the buffer goes on to the user through report, together
  // with the report type.
  switch (hdr.ttype) {
    case HID_TRANS_HANDSHAKE:
      GKI_freebuf(p_msg);
      report(dhandle, HID_HDEV_EVT_HANDSHAKE, hdr.param, nullptr);
      break;
    case HID_TRANS_CONTROL:
      GKI_freebuf(p_msg);
      if (hdr.param == HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG) {
        hidh_conn_disconnect(dhandle);
        report(dhandle, HID_HDEV_EVT_VC_UNPLUG, 0, nullptr);
      }
      break;
    case HID_TRANS_DATA:
      report(dhandle, on_ctrl ? HID_HDEV_EVT_CTRL_DATA : HID_HDEV_EVT_INTR_DATA, hdr.rep_type, p_msg);
      break;
    case HID_TRANS_DATAC:
      report(dhandle, on_ctrl ? HID_HDEV_EVT_CTRL_DATC : HID_HDEV_EVT_INTR_DATC, hdr.rep_type, p_msg);
      break;
    default:
      GKI_freebuf(p_msg);
      break;
  }
}

// The entries are positional and must follow the member order of L2C_REG_CBACKS. A connect
// indication is given because the host also accepts connections from devices.
constexpr L2C_REG_CBACKS kHidL2capCbacks = {
    hidh_l2cif_connect_ind,    hidh_l2cif_connect_cfm, nullptr, hidh_l2cif_config_ind, hidh_l2cif_config_cfm,
    hidh_l2cif_disconnect_ind, hidh_l2cif_disconnect_cfm, nullptr, hidh_l2cif_data_ind,  hidh_l2cif_cong_ind,
    nullptr,
};

}  // namespace

// ----- Entry points of the rest of the host ------------------------------------------------------

tHID_STATUS hidh_conn_reg(void) {
  const tHID_STATUS status = hid_conn_register(&kHidL2capCbacks, hh_cb.trace_level);
  if (status != HID_SUCCESS) return status;
  // Registering empties the device table, so devices must be added after it. When the registration
  // fails the table is left alone.
  for (tHID_HOST_DEV_CTB& d : hh_cb.devices) {
    d.in_use = FALSE;
    d.conn.conn_state = HID_CONN_STATE_UNUSED;
  }
  return HID_SUCCESS;
}

void hidh_conn_dereg(void) { hid_conn_deregister(); }

tHID_STATUS hidh_conn_disconnect(UINT8 dhandle) {
  HIDH_TRACE_EVENT("HID - disconnect");
  hid_conn_close_chans(dev(dhandle).conn);
  return HID_SUCCESS;
}

tHID_STATUS hidh_conn_initiate(UINT8 dhandle) {
  tHID_HOST_DEV_CTB& d = dev(dhandle);
  tHID_CONN& c = d.conn;
  if (c.conn_state != HID_CONN_STATE_UNUSED) return HID_ERR_CONN_IN_PROCESS;
  // Ids and flags of the last connection are dropped before the new one starts. Old configuration
  // bits would make the device look open too early, and an old congestion bit would block sending.
  c.ctrl_cid = 0;
  c.intr_cid = 0;
  c.conn_flags = HID_CONN_FLAGS_IS_ORIG;
  c.disc_reason = HID_L2CAP_CONN_FAIL;
  const bool secured = (d.attr_mask & HID_SEC_REQUIRED) != 0;
  // The outgoing security service has to be chosen before L2CA_ConnectReq, because the request is
  // judged by it.
  BTM_SetOutService(d.addr, secured ? BTM_SEC_SERVICE_HIDH_SEC_CTRL : BTM_SEC_SERVICE_HIDH_NOSEC_CTRL,
                    secured ? HID_SEC_CHN : HID_NOSEC_CHN);
  c.ctrl_cid = L2CA_ConnectReq(HID_PSM_CONTROL, d.addr);
  if (c.ctrl_cid == 0) {
    HIDH_TRACE_WARNING("HID - Originate failed");
    // A request that could not start is told through the CLOSE event, while the return value stays
    // HID_SUCCESS. The state is still UNUSED, so the device can be opened again.
    report(dhandle, HID_HDEV_EVT_CLOSE, HID_ERR_L2CAP_FAILED, nullptr);
    return HID_SUCCESS;
  }
  c.conn_state = HID_CONN_STATE_CONNECTING_CTRL;
  return HID_SUCCESS;
}

void hidh_proc_repage_timeout(tGKI_TIMER_LIST_ENT* p_tle) {
  const UINT8 dhandle = static_cast<UINT8>(p_tle->param);
  // The device may have been removed while the timer ran, so the slot is checked again before it
  // is paged.
  if (dhandle >= HID_HOST_MAX_DEVICES || !dev(dhandle).in_use) return;
  hidh_conn_initiate(dhandle);
  dev(dhandle).conn_tries++;
  report(dhandle, HID_HDEV_EVT_RETRYING, dev(dhandle).conn_tries, nullptr);
}

tHID_STATUS hidh_conn_snd_data(UINT8 dhandle, UINT8 trans_type, UINT8 param, UINT16 data, UINT8 report_id,
                               BT_HDR* buf) {
  tHID_CONN& c = dev(dhandle).conn;
  // Nothing is queued for later: a transaction during congestion is refused and its buffer freed,
  // so the caller must not reuse the buffer after an error.
  if (c.conn_flags & HID_CONN_FLAGS_CONGESTED) {
    if (buf != nullptr) GKI_freebuf(buf);
    return HID_ERR_CONGESTED;
  }
  UINT16 cid = 0;
  // DATA goes out on the interrupt channel, the requests listed here on the control channel. Any
  // other type is refused, and its buffer is freed here as well.
  switch (trans_type) {
    case HID_TRANS_CONTROL: case HID_TRANS_GET_REPORT: case HID_TRANS_SET_REPORT: case HID_TRANS_GET_PROTOCOL:
    case HID_TRANS_SET_PROTOCOL: case HID_TRANS_GET_IDLE: case HID_TRANS_SET_IDLE:
      cid = c.ctrl_cid;
      break;
    case HID_TRANS_DATA:
      cid = c.intr_cid;
      break;
    default:
      if (buf != nullptr) GKI_freebuf(buf);
      return HID_ERR_INVALID_PARAM;
  }
  // What follows the header: a report id, the GET_REPORT size, the idle rate.
  UINT8 extras[3];
  UINT8 n_extras = 0;
  // At most three bytes, which is the size of extras. With report_id 5, the size bit set and data
  // 0x0102 they are 05 02 01, the size going low byte first. A report id of 0 means none and is
  // left out.
  if (trans_type == HID_TRANS_GET_REPORT) {
    if (report_id != 0) extras[n_extras++] = report_id;
    if (param & HID_PAR_GET_REP_BUFSIZE_FOLLOWS) {
      extras[n_extras++] = static_cast<UINT8>(data);
      extras[n_extras++] = static_cast<UINT8>(data >> 8);
    }
  } else if (trans_type == HID_TRANS_SET_IDLE) {
    extras[n_extras++] = static_cast<UINT8>(data);
  }
  // The flags are passed by address, not by value, so that congestion raised by one packet is seen
  // before the next one is sent.
  return hid_send_packets(cid, trans_type, param, extras, n_extras, buf, c.rem_mtu_size, &c.conn_flags);
}
