// The channel steps the HID host and the HID device take alike.
#include "stack/hid/hid_conn_int.h"

#include <algorithm>

#include "stack/btm/btm_sec_int.h"
#include "stack/btu/hci_status.h"

namespace {

// L2CAP results after which a page is tried again.
constexpr UINT16 HID_L2CAP_RESULT_PAGE_TIMEOUT = 4;
// These values are compared only in hid_conn_result_retryable, so adding a result here has no
// effect until it is listed there too.
constexpr UINT16 HID_L2CAP_RESULT_CONN_TIMEOUT = 8;
constexpr UINT16 HID_L2CAP_RESULT_UNSPECIFIED = 31;

// The caller's trace level decides, as for its own lines.
#define HID_CONN_TRACE(trace_level, level, type, ...) \
  do { if ((trace_level) >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)

}  // namespace

tHID_STATUS hid_conn_register(const L2C_REG_CBACKS* p_cb_info, UINT8 trace_level) {
  if (L2CA_Register(HID_PSM_CONTROL, p_cb_info) == 0) {
    HID_CONN_TRACE(trace_level, BT_TRACE_LEVEL_ERROR, HID_TRACE_TYPE_ERROR, "HID Control Registration failed");
    return HID_ERR_L2CAP_FAILED;
  }
  if (L2CA_Register(HID_PSM_INTERRUPT, p_cb_info) == 0) {
    // A result of 0 from L2CA_Register means failure. The control PSM is given back here, so a
    // failed call leaves nothing registered and can be made again.
    L2CA_Deregister(HID_PSM_CONTROL);
    HID_CONN_TRACE(trace_level, BT_TRACE_LEVEL_ERROR, HID_TRACE_TYPE_ERROR, "HID Interrupt Registration failed");
    return HID_ERR_L2CAP_FAILED;
  }
  return HID_SUCCESS;
}

void hid_conn_deregister(void) {
  L2CA_Deregister(HID_PSM_CONTROL);
  L2CA_Deregister(HID_PSM_INTERRUPT);
}

bool hid_conn_ind_acceptable(UINT8 trace_level, UINT16 psm, const tHID_CONN_CHANS& c) {
  // Any PSM other than the interrupt one is handled as control, which is enough because
  // hid_conn_register registers only these two.
  if (psm == HID_PSM_INTERRUPT) {
    if (c.ctrl_cid == 0) {
      HID_CONN_TRACE(trace_level, BT_TRACE_LEVEL_WARNING, HID_TRACE_TYPE_WARNING,
                     "HID - Rcvd INTR L2CAP conn ind, but no CTL channel");
      return false;
    }
    if (c.conn_state != HID_CONN_STATE_CONNECTING_INTR) {
      HID_CONN_TRACE(trace_level, BT_TRACE_LEVEL_WARNING, HID_TRACE_TYPE_WARNING,
                     "HID - Rcvd INTR L2CAP conn ind, wrong state: %d", c.conn_state);
      return false;
    }
    return true;
  }
  if (c.conn_state != HID_CONN_STATE_UNUSED) {
    HID_CONN_TRACE(trace_level, BT_TRACE_LEVEL_WARNING, HID_TRACE_TYPE_WARNING,
                   "HID - Rcvd CTL L2CAP conn ind, wrong state: %d", c.conn_state);
    return false;
  }
  return true;
}

void hid_conn_take_ctrl_ind(tHID_CONN_CHANS& c, const BD_ADDR bd_addr, UINT16 cid, UINT8 id, UINT32 sec_chan,
                            tBTM_SEC_CALLBACK* p_callback, void* p_ref_data) {
  // Clearing every flag also drops HID_CONN_FLAGS_IS_ORIG, so hid_conn_cfm_awaited is false for a
  // connection the peer began, and configuration bits from an earlier connection cannot count
  // towards this one.
  c.conn_flags = 0;
  c.ctrl_cid = cid;
  c.ctrl_id = id;
  // The channel ids and the state are set before the security request because its callback may run
  // inside that call and must find them in place.
  c.conn_state = HID_CONN_STATE_SECURITY;
  if (btm_sec_mx_access_request(bd_addr, HID_PSM_CONTROL, FALSE, BTM_SEC_PROTO_HID, sec_chan, p_callback,
                                p_ref_data) == BTM_CMD_STARTED)
    L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_PENDING, L2CAP_CONN_OK);
}

void hid_conn_accept_intr_ind(tHID_CONN_CHANS& c, const BD_ADDR bd_addr, UINT16 cid, UINT8 id) {
  c.conn_state = HID_CONN_STATE_CONFIG;
  c.intr_cid = cid;
  L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_OK, L2CAP_CONN_OK);
}

bool hid_conn_cfm_awaited(const tHID_CONN_CHANS& c, UINT16 cid) {
  const bool waiting = (cid == c.ctrl_cid && c.conn_state == HID_CONN_STATE_CONNECTING_CTRL) ||
                       (cid == c.intr_cid && c.conn_state == HID_CONN_STATE_CONNECTING_INTR);
  // Both halves are needed: we must have originated the connection, and the state must match the
  // channel. A confirmation for the control channel that arrives in CONNECTING_INTR is therefore
  // not awaited.
  return (c.conn_flags & HID_CONN_FLAGS_IS_ORIG) && waiting;
}

bool hid_conn_result_retryable(UINT16 result) {
  return result == HID_L2CAP_RESULT_PAGE_TIMEOUT || result == HID_L2CAP_RESULT_CONN_TIMEOUT ||
         result == HID_L2CAP_RESULT_UNSPECIFIED;
}

bool hid_conn_forget_chan(tHID_CONN_CHANS& c, UINT16 cid) {
  // Any cid that is not the control channel's clears the interrupt one, so callers must pass a cid
  // that belongs to this connection.
  if (cid == c.ctrl_cid) c.ctrl_cid = 0;
  else c.intr_cid = 0;
  return c.ctrl_cid == 0 && c.intr_cid == 0;
}

void hid_conn_answer_config(tHID_CONN_CHANS& c, UINT16 cid, L2C_CFG_INFO* p_cfg, UINT16 max_mtu) {
  // With max_mtu 700, a proposal of 1000 or none at all gives 700, 20 gives 48, and 200 stays 200.
  // This must run before mtu_present is cleared below, since the same structure is reused as the
  // answer.
  if (!p_cfg->mtu_present || p_cfg->mtu > max_mtu) c.rem_mtu_size = max_mtu;
  else c.rem_mtu_size = std::max(p_cfg->mtu, HID_MIN_PEER_MTU);
  p_cfg->flush_to_present = FALSE;
  p_cfg->mtu_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(cid, p_cfg);
  // His side of the configuration is recorded per channel. hid_conn_all_configured needs these
  // bits together with the rest of HID_CONN_FLAGS_ALL_CONFIGURED.
  c.conn_flags |= cid == c.ctrl_cid ? HID_CONN_FLAGS_HIS_CTRL_CFG_DONE : HID_CONN_FLAGS_HIS_INTR_CFG_DONE;
}

bool hid_conn_all_configured(const tHID_CONN_CHANS& c) {
  // Comparing with the whole mask matters: a plain non-zero test would pass as soon as one
  // direction of one channel was done.
  return (c.conn_flags & HID_CONN_FLAGS_ALL_CONFIGURED) == HID_CONN_FLAGS_ALL_CONFIGURED &&
         c.conn_state == HID_CONN_STATE_CONFIG;
}

void hid_conn_set_congested(tHID_CONN_CHANS& c, BOOLEAN congested) {
  // This is the bit hid_send_packets tests between the segments of a transfer to decide whether to
  // stop.
  if (congested) c.conn_flags |= HID_CONN_FLAGS_CONGESTED;
  else c.conn_flags &= static_cast<UINT8>(~HID_CONN_FLAGS_CONGESTED);
}

void hid_conn_close_chans(tHID_CONN_CHANS& c) {
  if (c.ctrl_cid != 0 || c.intr_cid != 0) {
    // The channel ids stay set here; hid_conn_forget_chan clears them one at a time and tells when
    // the last is gone.
    c.conn_state = HID_CONN_STATE_DISCONNECTING;
    // The interrupt channel goes first, as the HID profile asks.
    if (c.intr_cid != 0) L2CA_DisconnectReq(c.intr_cid);
    if (c.ctrl_cid != 0) L2CA_DisconnectReq(c.ctrl_cid);
  } else {
    // With no channel open there is no disconnect to wait for, so nothing later would move the
    // state on.
    c.conn_state = HID_CONN_STATE_UNUSED;
  }
}

tHID_STATUS hid_conn_set_security(const char* serv_name, const tHID_SEC_STEP* p_steps, int n_steps, UINT8 trace_level) {
  for (int i = 0; i < n_steps; ++i) {
    const tHID_SEC_STEP& s = p_steps[i];
    if (!BTM_SetSecurityLevel(s.is_originator, serv_name, s.service, s.level, s.psm, BTM_SEC_PROTO_HID, s.chan)) {
      HID_CONN_TRACE(trace_level, BT_TRACE_LEVEL_ERROR, HID_TRACE_TYPE_ERROR, "Security Registration %d failed",
                     s.trace_no);
      return HID_ERR_NO_RESOURCES;
    }
  }
  return HID_SUCCESS;
}

bool hid_conn_link_lost(UINT16 hci_reason) {
  return hci_reason == HCI_ERR_CONNECTION_TOUT || hci_reason == HCI_ERR_UNSPECIFIED;
}

bool hid_conn_take_header(BT_HDR* p_msg, tHID_TRANS_HDR* p_hdr) {
  // After false the buffer is gone and the caller must not touch it; after true the caller still
  // owns it.
  if (p_msg->len == 0) {
    GKI_freebuf(p_msg);
    return false;
  }
  // The packet's bytes start offset bytes after the BT_HDR. A header of 0xA1 gives ttype 10
  // (DATA), param 1 and rep_type 1 (input).
  const UINT8 hdr = *(reinterpret_cast<UINT8*>(p_msg + 1) + p_msg->offset);
  p_hdr->ttype = HID_GET_TRANS_FROM_HDR(hdr);
  p_hdr->param = HID_GET_PARAM_FROM_HDR(hdr);
  p_hdr->rep_type = p_hdr->param & HID_PAR_REP_TYPE_MASK;
  // Offset and length move together so that they keep describing the same payload. A packet of one
  // byte ends with length 0 and still returns true.
  p_msg->offset++;
  p_msg->len--;
  return true;
}
