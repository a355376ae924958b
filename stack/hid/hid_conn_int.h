// Channel bookkeeping the HID host and the HID device share. Each runs one control and one
// interrupt channel per peer with the same states, flags and configuration rules; they differ
// in whom they tell and what they try next.
#pragma once

#include "stack/btm/btm_sec.h"  // tBTM_SEC_CALLBACK
#include "stack/hid/hidh_int.h"  // tHID_CONN_CHANS, connection states and flags
#include "stack/l2cap/l2c_api.h"

// Registers both PSMs with one set of callbacks; on failure neither stays registered.
tHID_STATUS hid_conn_register(const L2C_REG_CBACKS* p_cb_info, UINT8 trace_level);
void hid_conn_deregister(void);

// Whether the peer may open the channel on `psm` now: the control channel on an unused
// connection only, the interrupt channel only after the control channel, while it is awaited.
bool hid_conn_ind_acceptable(UINT8 trace_level, UINT16 psm, const tHID_CONN_CHANS& c);

// Takes the peer's control channel and starts its security check. The peer is told to wait
// unless the check completed at once, in which case its callback has answered already.
void hid_conn_take_ctrl_ind(tHID_CONN_CHANS& c, const BD_ADDR bd_addr, UINT16 cid, UINT8 id, UINT32 sec_chan,
                            tBTM_SEC_CALLBACK* p_callback, void* p_ref_data);

// Accepts the peer's interrupt channel; our configuration request is the caller's to send.
void hid_conn_accept_intr_ind(tHID_CONN_CHANS& c, const BD_ADDR bd_addr, UINT16 cid, UINT8 id);

// Whether a connect confirmation on `cid` (one of ours) answers a request we sent and wait on.
bool hid_conn_cfm_awaited(const tHID_CONN_CHANS& c, UINT16 cid);

// Whether an L2CAP connect result is one after which the peer may be paged again.
bool hid_conn_result_retryable(UINT16 result);

// Forgets the channel `cid`; true once neither channel is left.
bool hid_conn_forget_chan(tHID_CONN_CHANS& c, UINT16 cid);

// Accepts the peer's configuration of `cid` as proposed, except that its MTU is kept between
// HID_MIN_PEER_MTU and `max_mtu` (and is `max_mtu` when none is given).
void hid_conn_answer_config(tHID_CONN_CHANS& c, UINT16 cid, L2C_CFG_INFO* p_cfg, UINT16 max_mtu);

// Both channels configured both ways while configuring: the connection may open.
bool hid_conn_all_configured(const tHID_CONN_CHANS& c);

void hid_conn_set_congested(tHID_CONN_CHANS& c, BOOLEAN congested);

// Asks L2CAP to close whatever channels are open; with none the connection is unused at once.
void hid_conn_close_chans(tHID_CONN_CHANS& c);

// One security registration of a HID channel, and its number in the trace line should it fail.
struct tHID_SEC_STEP {
  BOOLEAN is_originator;
  UINT8 service;
  UINT16 level;
  UINT16 psm;
  UINT32 chan;
  int trace_no;
};

// Makes the registrations in order; the first that fails ends the run.
tHID_STATUS hid_conn_set_security(const char* serv_name, const tHID_SEC_STEP* p_steps, int n_steps, UINT8 trace_level);

// Whether the ACL went down by a reason that means the peer was lost rather than closed it.
bool hid_conn_link_lost(UINT16 hci_reason);

// The header byte of a received transaction.
struct tHID_TRANS_HDR {
  UINT8 ttype;
  UINT8 param;
  UINT8 rep_type;  // the report type bits of param
};

// Reads the transaction header of a received packet and steps the buffer past it. A packet too
// short to hold one is freed, and false returned.
bool hid_conn_take_header(BT_HDR* p_msg, tHID_TRANS_HDR* p_hdr);
