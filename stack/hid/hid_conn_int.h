// Channel bookkeeping the HID host and the HID device share. Each runs one control and one
// interrupt channel per peer with the same states, flags and configuration rules; they differ
// in whom they tell and what they try next. `Conn` is the host's or the device's connection
// record: both carry the same channel fields.
#pragma once

#include <algorithm>

#include "stack/btm/btm_sec.h"  // tBTM_SEC_CALLBACK
#include "stack/hid/hidh_int.h"  // connection states and flags
#include "stack/l2cap/l2c_api.h"

// Registers both PSMs with one set of callbacks; on failure neither stays registered.
tHID_STATUS hid_conn_register(const L2C_REG_CBACKS* p_cb_info, UINT8 trace_level);
void hid_conn_deregister(void);

// Whether the peer may open the channel on `psm` now: the control channel on an unused
// connection only, the interrupt channel only after the control channel, while it is awaited.
bool hid_conn_ind_acceptable(UINT8 trace_level, UINT16 psm, UINT16 ctrl_cid, UINT8 conn_state);

// Starts the security check of the peer's control channel. The peer is told to wait unless the
// check completed at once, in which case its callback has answered already.
void hid_conn_check_ctrl_ind(const BD_ADDR bd_addr, UINT16 cid, UINT8 id, UINT32 sec_chan,
                             tBTM_SEC_CALLBACK* p_callback, void* p_ref_data);

// Whether the ACL went down by a reason that means the peer was lost rather than closed it.
bool hid_conn_link_lost(UINT16 hci_reason);

// Whether an L2CAP connect result is one after which the peer may be paged again.
bool hid_conn_result_retryable(UINT16 result);

// The header byte of a received transaction.
struct tHID_TRANS_HDR {
  UINT8 ttype;
  UINT8 param;
  UINT8 rep_type;  // the report type bits of param
};

// Reads the transaction header of a received packet and steps the buffer past it. A packet too
// short to hold one is freed, and false returned.
bool hid_conn_take_header(BT_HDR* p_msg, tHID_TRANS_HDR* p_hdr);

template <class Conn>
void hid_conn_take_ctrl_ind(Conn& c, UINT16 cid, UINT8 id) {
  c.conn_flags = 0;
  c.ctrl_cid = cid;
  c.ctrl_id = id;
  c.conn_state = HID_CONN_STATE_SECURITY;
}

// Accepts the peer's interrupt channel; our configuration request is the caller's to send.
template <class Conn>
void hid_conn_accept_intr_ind(Conn& c, const BD_ADDR bd_addr, UINT16 cid, UINT8 id) {
  c.conn_state = HID_CONN_STATE_CONFIG;
  c.intr_cid = cid;
  L2CA_ConnectRsp(bd_addr, id, cid, L2CAP_CONN_OK, L2CAP_CONN_OK);
}

// Whether a connect confirmation on `cid` (one of ours) answers a request we sent and wait on.
template <class Conn>
bool hid_conn_cfm_awaited(const Conn& c, UINT16 cid) {
  const bool waiting = (cid == c.ctrl_cid && c.conn_state == HID_CONN_STATE_CONNECTING_CTRL) ||
                       (cid == c.intr_cid && c.conn_state == HID_CONN_STATE_CONNECTING_INTR);
  return (c.conn_flags & HID_CONN_FLAGS_IS_ORIG) && waiting;
}

// Forgets the channel `cid`; true once neither channel is left.
template <class Conn>
bool hid_conn_forget_chan(Conn& c, UINT16 cid) {
  if (cid == c.ctrl_cid) c.ctrl_cid = 0;
  else c.intr_cid = 0;
  return c.ctrl_cid == 0 && c.intr_cid == 0;
}

// Accepts the peer's configuration of `cid` as proposed, except that its MTU is kept between
// HID_MIN_PEER_MTU and `max_mtu` (and is `max_mtu` when none is given).
template <class Conn>
void hid_conn_answer_config(Conn& c, UINT16 cid, L2C_CFG_INFO* p_cfg, UINT16 max_mtu) {
  if (!p_cfg->mtu_present || p_cfg->mtu > max_mtu) c.rem_mtu_size = max_mtu;
  else c.rem_mtu_size = std::max(p_cfg->mtu, HID_MIN_PEER_MTU);
  p_cfg->flush_to_present = FALSE;
  p_cfg->mtu_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(cid, p_cfg);
  c.conn_flags |= cid == c.ctrl_cid ? HID_CONN_FLAGS_HIS_CTRL_CFG_DONE : HID_CONN_FLAGS_HIS_INTR_CFG_DONE;
}

// Both channels configured both ways while configuring: the connection may open.
template <class Conn>
bool hid_conn_all_configured(const Conn& c) {
  return (c.conn_flags & HID_CONN_FLAGS_ALL_CONFIGURED) == HID_CONN_FLAGS_ALL_CONFIGURED &&
         c.conn_state == HID_CONN_STATE_CONFIG;
}

template <class Conn>
void hid_conn_set_congested(Conn& c, BOOLEAN congested) {
  if (congested) c.conn_flags |= HID_CONN_FLAGS_CONGESTED;
  else c.conn_flags &= static_cast<UINT8>(~HID_CONN_FLAGS_CONGESTED);
}

// Asks L2CAP to close whatever channels are open; with none the connection is unused at once.
template <class Conn>
void hid_conn_close_chans(Conn& c) {
  if (c.ctrl_cid != 0 || c.intr_cid != 0) {
    c.conn_state = HID_CONN_STATE_DISCONNECTING;
    // The interrupt channel goes first, as the HID profile asks.
    if (c.intr_cid != 0) L2CA_DisconnectReq(c.intr_cid);
    if (c.ctrl_cid != 0) L2CA_DisconnectReq(c.ctrl_cid);
  } else {
    c.conn_state = HID_CONN_STATE_UNUSED;
  }
}
