// GATT's links: the control block, initialisation, the two ATT bearers (LE fixed channel 4 and
// BR/EDR PSM 31), link allocation and lookups, connect, disconnect, link up and clean-up, the
// applications' holds on a link and its idle time-out, the receive dispatch, congestion and the
// three per-link timers.
#include <cstring>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/gatt/gatt_int.h"

tGATT_CB gatt_cb;

namespace {

// The two reasons stand in when L2CAP reports 0 for a BR/EDR link: this one when the peer closed
// the channel, the next one when our own disconnect request was confirmed.
constexpr UINT16 kDefaultDisconnectReason = 0x13;  // remote user ended the connection
constexpr UINT16 kDisconnectCfmReason = 0x16;      // ended by the local host
constexpr UINT8 kSecFlagsMask = 0x34;              // encrypted, link key known, link key authenticated

// Does nothing, so that g_att_decoder is never null and gatt_disp_att_msg can call through it
// without a test.
void default_att_decoder(BT_HDR*, UINT8) {}
tGATT_ATT_DECODER* g_att_decoder = default_att_decoder;

// ----- BTM defaults ---------------------------------------------------------------------------
UINT16 read_connectability() { return BTM_ReadConnectability(nullptr, nullptr); }
// Looks up the inquiry seam at call time. A direct function pointer in the table below would
// freeze whatever was installed when the table was built.
UINT8 set_connectability(UINT16 mode) { return btm_inq_le_seams.set_connectability(mode); }
BOOLEAN get_security_flags(const BD_ADDR bda, UINT8* p_flags, UINT8 transport) {
  return BTM_GetSecurityFlagsByTransport(bda, p_flags, transport);
}
UINT8 le_key_size(const BD_ADDR bda) { return BTM_BleReadSecKeySize(bda, BT_TRANSPORT_LE); }

// Filled by position, so the order has to follow tGATT_BTM_SEAMS exactly: two neighbours of the
// same type could be swapped without a compile error. One entry is null by default; gatt_att_rx
// tests vendor_cback before it calls it.
constexpr tGATT_BTM_SEAMS kDefaultBtmSeams = {
    BTM_BleUpdateBgConnDev, BTM_BleUpdateAdvWhitelist, BTM_BleUpdateAdvFilterPolicy, read_connectability,
    set_connectability,     BTM_GetHCIConnHandle,      get_security_flags,           le_key_size,
    nullptr,                BTM_SetEncryption,         btm_ble_link_sec_check,       btm_ble_get_enc_key_type,
    BTM_BleDataSignature,   BTM_BleVerifySignature,    btm_sec_is_a_bonded_dev,
};

// ----- Link up --------------------------------------------------------------------------------

void gatt_notify_link_up(tGATT_LINK* p_tcb) {
  tGATT_BG_DEV* p_dev = gatt_find_bg_dev(p_tcb->peer_bda);
  BD_ADDR bda;
  // Applications get this copy, so the address stays intact even when a callback ends the link and
  // its slot is zeroed.
  bdaddr_copy(bda, p_tcb->peer_bda);
  const UINT8 transport = p_tcb->transport;
  for (tGATT_APP& reg : gatt_cb.cl_rcb) {
    if (!reg.in_use) continue;
    // The hold is taken before the callback, so an application that asked for this peer in the
    // background already counts as a holder when it learns of the connection.
    if (p_dev != nullptr && gatt_bg_dev_has_app(p_dev, reg.gatt_if))
      gatt_update_app_use_link_flag(reg.gatt_if, p_tcb, TRUE, TRUE);
    if (reg.app_cb.p_conn_cb != nullptr) {
      const UINT16 conn_id = gatt_create_conn_id(p_tcb->tcb_idx, reg.gatt_if);
      reg.app_cb.p_conn_cb(reg.gatt_if, bda, conn_id, TRUE, 0, transport);
    }
  }
  // Catches holders recorded before the link was up: gatt_app_connect adds its hold without
  // touching the idle time. If a callback has ended the link, the zeroed slot shows no holders and
  // the step is skipped.
  if (gatt_num_apps_hold_link(p_tcb) != 0 && p_tcb->att_lcid == L2CAP_ATT_CID)
    GATT_SetIdleTimeout(bda, GATT_LINK_NO_IDLE_TIMEOUT, transport);
}

void send_l2cap_config(tGATT_LINK* p_tcb) {
  // Zeroed, so the MTU is the one option marked present in the request.
  L2C_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = GATT_BREDR_OFFERED_MTU;
  L2CA_ConfigReq(p_tcb->att_lcid, &cfg);
}

// Reached on BR/EDR once both configuration halves are done. The address and index are copied
// because the Service Changed step runs before the applications are told and might bring the link
// down.
void gatt_channel_open(tGATT_LINK* p_tcb) {
  p_tcb->ch_state = GATT_CH_OPEN;
  BD_ADDR bda;
  bdaddr_copy(bda, p_tcb->peer_bda);
  const UINT8 tcb_idx = p_tcb->tcb_idx;
  if (gatt_srv_chg_track_peer(bda)) gatt_srv_chg_link_up(bda);
  // The slot is looked up again by index: if the link went away in the meantime the lookup gives
  // null, and no connection is announced for it.
  if (gatt_get_tcb_by_idx(tcb_idx) == p_tcb) gatt_notify_link_up(p_tcb);
}

// ----- LE fixed channel -----------------------------------------------------------------------

void gatt_le_connect_cback(const BD_ADDR bda, BOOLEAN connected, UINT16 reason, UINT8 transport) {
  // This callback serves the LE bearer. A BR/EDR link has its own channel on PSM 31 with separate
  // handlers, and handling it here would create or clean up the wrong link.
  if (transport == BT_TRANSPORT_BR_EDR) return;
  GATT_TRACE_DEBUG("GATT   ATT protocol channel with BDA: %08x%04x is %s",
                   (bda[0] << 24) + (bda[1] << 16) + (bda[2] << 8) + bda[3], (bda[4] << 8) + bda[5],
                   connected ? "connected" : "disconnected");
  // Done for connects and disconnects alike, so that a peer which bonded during the connection is
  // recorded at the latest when it leaves. The result is kept because the indication has to wait
  // until the link is open.
  const BOOLEAN srv_chg_client = gatt_srv_chg_track_peer(bda);
  if (!connected) {
    gatt_cleanup_upon_disc(bda, reason, transport);
    GATT_TRACE_DEBUG("ATT disconnected");
    return;
  }
  // Three cases follow. No link means the peer connected first, and a slot is allocated. A link in
  // GATT_CH_CONN is our own request coming up. A link already open is left as it is, which keeps
  // its negotiated MTU and avoids a second announcement.
  tGATT_LINK* p_tcb = gatt_link_find(bda, BT_TRANSPORT_LE);
  if (p_tcb == nullptr) {
    p_tcb = gatt_link_alloc(bda, BT_TRANSPORT_LE);
    if (p_tcb == nullptr) {
      GATT_TRACE_ERROR("CCB max out, no rsources");
      return;
    }
    p_tcb->att_lcid = L2CAP_ATT_CID;
    p_tcb->ch_state = GATT_CH_OPEN;
    p_tcb->payload_size = GATT_DEF_BLE_MTU_SIZE;
    gatt_notify_link_up(p_tcb);
  } else if (p_tcb->ch_state == GATT_CH_CONN) {
    p_tcb->ch_state = GATT_CH_OPEN;
    p_tcb->payload_size = GATT_DEF_BLE_MTU_SIZE;
    gatt_notify_link_up(p_tcb);
  }
  // Comes after the link is open and announced, as the indication needs a link to travel on.
  if (srv_chg_client) gatt_srv_chg_link_up(bda);
}

// Owns p_buf: it either passes it to gatt_att_rx, which frees it, or frees it here. Data for a
// link that isn't open is dropped.
void gatt_le_data_ind(const BD_ADDR bda, BT_HDR* p_buf) {
  tGATT_LINK* p_tcb = gatt_link_find(bda, BT_TRANSPORT_LE);
  if (p_tcb != nullptr && p_tcb->ch_state == GATT_CH_OPEN) {
    gatt_att_rx(p_tcb, p_buf);
    return;
  }
  GKI_freebuf(p_buf);
  if (p_tcb != nullptr) GATT_TRACE_WARNING("ATT - Ignored L2CAP data while in state: %d", p_tcb->ch_state);
}

void gatt_le_cong_cback(const BD_ADDR bda, BOOLEAN congested) {
  // The lookup may give null; gatt_link_congestion tests for that.
  gatt_link_congestion(gatt_link_find(bda, BT_TRANSPORT_LE), congested);
}

// ----- BR/EDR channel on PSM 31 ---------------------------------------------------------------

void gatt_l2c_connect_ind_cback(const BD_ADDR bda, UINT16 lcid, UINT16 /*psm*/, UINT8 id) {
  tGATT_LINK* p_tcb = gatt_link_find(bda, BT_TRANSPORT_BR_EDR);
  // A peer gets one ATT channel on BR/EDR. An existing link stops the test before anything is
  // allocated, and both that case and a full link table are refused with the same result.
  if (p_tcb != nullptr || (p_tcb = gatt_link_alloc(bda, BT_TRANSPORT_BR_EDR)) == nullptr) {
    L2CA_ConnectRsp(bda, id, lcid, L2CAP_CONN_NO_RESOURCES, 0);
    return;
  }
  // Stored before L2CAP is answered, because the configuration callbacks find the link by this id.
  p_tcb->att_lcid = lcid;
  L2CA_ConnectRsp(bda, id, lcid, L2CAP_CONN_OK, 0);
  p_tcb->ch_state = GATT_CH_CFG;
  send_l2cap_config(p_tcb);
}

void gatt_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result) {
  tGATT_LINK* p_tcb = gatt_find_tcb_by_cid(lcid);
  if (p_tcb == nullptr) return;
  GATT_TRACE_DEBUG("gatt_l2c_connect_cfm_cback: result %d ch_state %d, lcid 0x%x", result, p_tcb->ch_state, lcid);
  // GATT_CH_CONN means we asked for the channel. A refusal runs the full clean-up, so waiting
  // applications hear of the failure through their connection callback with the L2CAP result as
  // reason.
  if (p_tcb->ch_state == GATT_CH_CONN) {
    if (result != L2CAP_CONN_OK) {
      BD_ADDR bda;
      // Passes a copy, as the clean-up zeroes the link that holds the original.
      bdaddr_copy(bda, p_tcb->peer_bda);
      gatt_cleanup_upon_disc(bda, result, BT_TRANSPORT_BR_EDR);
      return;
    }
    p_tcb->ch_state = GATT_CH_CFG;
    send_l2cap_config(p_tcb);
  } else if (result == L2CAP_CONN_OK) {
    // The channel came up for a link that is no longer connecting, so nobody waits for it and it
    // is closed again.
    L2CA_DisconnectReq(lcid);
  }
}

void gatt_l2c_config_ind_cback(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  tGATT_LINK* p_tcb = gatt_find_tcb_by_cid(lcid);
  if (p_tcb == nullptr) return;
  // The peer configures the open channel again: ours goes again too, and the channel stays open.
  if (p_tcb->ch_state == GATT_CH_OPEN) send_l2cap_config(p_tcb);
  // Accepts 48 up to 671 as given. An absent option, 47 or 672 all end up as 672, so the upper
  // test being exclusive makes no difference to the result.
  p_tcb->payload_size = (p_cfg->mtu_present && p_cfg->mtu >= GATT_BREDR_MIN_MTU && p_cfg->mtu < GATT_BREDR_MAX_MTU)
                            ? p_cfg->mtu
                            : GATT_BREDR_MAX_MTU;
  // The peer's own structure goes back as the answer, with just the result overwritten.
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(lcid, p_cfg);
  // A repeated request stops here. Without this the second one would find both bits set, run
  // gatt_channel_open again and announce the connection twice.
  if (p_tcb->ch_flags & GATT_L2C_CFG_IND_DONE) return;
  p_tcb->ch_flags |= GATT_L2C_CFG_IND_DONE;
  // Our own request was accepted earlier, so this was the missing half. Otherwise
  // gatt_l2c_config_cfm_cback opens the channel.
  if (p_tcb->ch_flags & GATT_L2C_CFG_CFM_DONE) gatt_channel_open(p_tcb);
}

void gatt_l2c_config_cfm_cback(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  tGATT_LINK* p_tcb = gatt_find_tcb_by_cid(lcid);
  if (p_tcb == nullptr) return;
  // A refused re-configuration would leave the channel half-configured.
  if (p_tcb->ch_state == GATT_CH_OPEN && p_cfg->result != L2CAP_CFG_OK) L2CA_DisconnectReq(lcid);
  // Confirmations for a channel that is already open end here, so a successful re-configuration
  // doesn't announce the link again.
  if (p_tcb->ch_state != GATT_CH_CFG) return;
  if (p_cfg->result != L2CAP_CFG_OK) {
    L2CA_DisconnectReq(lcid);
    return;
  }
  // Mirror of the request side: with 0x01 already set this makes 0x03 and the channel opens,
  // otherwise the peer's request is still awaited.
  p_tcb->ch_flags |= GATT_L2C_CFG_CFM_DONE;
  if (p_tcb->ch_flags & GATT_L2C_CFG_IND_DONE) gatt_channel_open(p_tcb);
}

void bredr_channel_gone(tGATT_LINK* p_tcb, UINT16 default_reason) {
  BD_ADDR bda;
  bdaddr_copy(bda, p_tcb->peer_bda);
  // L2CAP's reason is preferred as the more exact one. Zero means it has none, and the caller's
  // default takes its place so applications don't get 0 for a link that ended.
  UINT16 reason = L2CA_GetDisconnectReason(bda, BT_TRANSPORT_BR_EDR);
  if (reason == 0) reason = default_reason;
  gatt_cleanup_upon_disc(bda, reason, BT_TRANSPORT_BR_EDR);
}

void gatt_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
  tGATT_LINK* p_tcb = gatt_find_tcb_by_cid(lcid);
  if (p_tcb == nullptr) return;
  // The acknowledgement and the peer tracking come first because bredr_channel_gone zeroes the
  // link, its address included.
  if (ack_needed) L2CA_DisconnectRsp(lcid);
  gatt_srv_chg_track_peer(p_tcb->peer_bda);
  bredr_channel_gone(p_tcb, kDefaultDisconnectReason);
}

void gatt_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 /*result*/) {
  tGATT_LINK* p_tcb = gatt_find_tcb_by_cid(lcid);
  if (p_tcb == nullptr) return;
  bredr_channel_gone(p_tcb, kDisconnectCfmReason);
}

// Same ownership rule as on LE: gatt_att_rx frees the buffer, or it is freed here when the channel
// isn't open.
void gatt_l2c_data_ind_cback(UINT16 lcid, BT_HDR* p_buf) {
  tGATT_LINK* p_tcb = gatt_find_tcb_by_cid(lcid);
  if (p_tcb != nullptr && p_tcb->ch_state == GATT_CH_OPEN) {
    gatt_att_rx(p_tcb, p_buf);
    return;
  }
  GKI_freebuf(p_buf);
}

void gatt_l2c_congestion_cback(UINT16 lcid, BOOLEAN congested) {
  tGATT_LINK* p_tcb = gatt_find_tcb_by_cid(lcid);
  if (p_tcb != nullptr) gatt_link_congestion(p_tcb, congested);
}

// Positional, with null for the events GATT doesn't handle. The gaps matter: dropping one would
// shift the handlers after it into the wrong places.
constexpr L2C_REG_CBACKS kAttBredrCallbacks = {
    gatt_l2c_connect_ind_cback,    gatt_l2c_connect_cfm_cback, nullptr,
    gatt_l2c_config_ind_cback,     gatt_l2c_config_cfm_cback,  gatt_l2c_disconnect_ind_cback,
    gatt_l2c_disconnect_cfm_cback, nullptr,                    gatt_l2c_data_ind_cback,
    gatt_l2c_congestion_cback,     nullptr,
};

// Registered for both timer types, so the type has to pick the handler. Each entry's param holds
// the link.
void gatt_timer_expired(UINT16 type, tGKI_TIMER_LIST_ENT* p_tle) {
  if (type == BTU_TTYPE_ATT_WAIT_FOR_RSP) gatt_rsp_timeout(p_tle);
  else if (type == BTU_TTYPE_ATT_WAIT_FOR_IND_ACK) gatt_ind_ack_timeout(p_tle);
}

}  // namespace

// A writable copy of the defaults, so single calls can be replaced. gatt_btm_seams_reset undoes
// such replacements; gatt_init doesn't.
tGATT_BTM_SEAMS gatt_btm_seams = kDefaultBtmSeams;
void gatt_btm_seams_reset(void) { gatt_btm_seams = kDefaultBtmSeams; }

void GATT_RegisterAttDecoder(tGATT_ATT_DECODER* p_decoder) {
  g_att_decoder = p_decoder != nullptr ? p_decoder : default_att_decoder;
}
void gatt_disp_att_msg(BT_HDR* p_buf, UINT8 is_rcvd) { g_att_decoder(p_buf, is_rcvd); }

UINT8 gatt_get_sec_flags(tGATT_LINK* p_tcb) {
  UINT8 flags = 0;
  // A failed lookup resets the flags to 0, even if something was written to them, so an unknown
  // peer counts as neither encrypted nor authenticated.
  if (!gatt_btm_seams.get_security_flags(p_tcb->peer_bda, &flags, p_tcb->transport)) flags = 0;
  return static_cast<UINT8>(flags & kSecFlagsMask);
}

// ----- Start-up -------------------------------------------------------------------------------

void gatt_init(void) {
  // Has to come first: the trace level, the MTU default and the two queues set below would be
  // wiped by it. Nothing is freed here, so buffers from an earlier run must have gone back through
  // gatt_free.
  std::memset(&gatt_cb, 0, sizeof(gatt_cb));
  gatt_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  gatt_cb.def_mtu_size = GATT_DEF_BLE_MTU_SIZE;
  GKI_init_queue(&gatt_cb.pending_new_srv_start_q);
  GKI_init_queue(&gatt_cb.srv_chg_clt_q);

  L2C_FIXED_CHNL_REG fixed_reg{};
  fixed_reg.pL2CA_FixedConn_Cb = gatt_le_connect_cback;
  fixed_reg.pL2CA_FixedData_Cb = gatt_le_data_ind;
  fixed_reg.pL2CA_FixedCong_Cb = gatt_le_cong_cback;
  fixed_reg.fixed_chnl_opts.mode = L2CAP_FCR_BASIC_MODE;
  fixed_reg.fixed_chnl_opts.tx_win_sz = 1;
  fixed_reg.fixed_chnl_opts.max_transmit = 0xFF;
  fixed_reg.fixed_chnl_opts.rtrans_tout = 2000;
  fixed_reg.fixed_chnl_opts.mon_tout = 12000;
  fixed_reg.fixed_chnl_opts.mps = 670;
  fixed_reg.default_idle_tout = GATT_LINK_NO_IDLE_TIMEOUT;
  // After this call L2CAP can deliver LE connections to the handlers above, so the control block
  // is already zeroed and its queues are initialised.
  L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &fixed_reg);

  // A result of 0 means the registration failed. That is traced and the start-up goes on, which
  // leaves the LE bearer working.
  if (L2CA_Register(BT_PSM_ATT, &kAttBredrCallbacks) == 0) GATT_TRACE_ERROR("ATT Dynamic Registration failed");
  // Registers the service once for each direction, both with no security at channel level.
  // Protection is left to the per-attribute permission checks, which answer with an ATT error and
  // don't refuse the channel.
  BTM_SetSecurityLevel(TRUE, "", BTM_SEC_SERVICE_ATT, BTM_SEC_NONE, BT_PSM_ATT, 0, 0);
  BTM_SetSecurityLevel(FALSE, "", BTM_SEC_SERVICE_ATT, BTM_SEC_NONE, BT_PSM_ATT, 0, 0);

  btm_ble_gatt_seams.notify_enc_complete = gatt_notify_enc_complete;

  // These split the handle space: 1 to 19 for GATT, 20 to 39 for GAP, 40 upwards for applications.
  // They must be set before gatt_profile_db_init, which creates the built-in service.
  gatt_cb.hdl_cfg_gatt_start = 1;
  gatt_cb.hdl_cfg_gap_start = 20;
  gatt_cb.hdl_cfg_app_start = 40;
  gatt_db_reset();
  gatt_profile_db_init();
}

// Returns GATT's buffers when the stack stops. Unlike gatt_cleanup_upon_disc it doesn't complete
// operations or call the applications' connection callbacks.
void gatt_free(void) {
  for (tGATT_LINK& tcb : gatt_cb.tcb) {
    if (!tcb.in_use) continue;
    for (tGATT_CMD_Q& slot : tcb.cl_cmd_q)
      if (slot.p_cmd != nullptr) GKI_freebuf(slot.p_cmd);
    while (!GKI_queue_is_empty(&tcb.pending_ind_q)) GKI_freebuf(GKI_dequeue(&tcb.pending_ind_q));
    while (!GKI_queue_is_empty(&tcb.pending_enc_clcb)) GKI_freebuf(GKI_dequeue(&tcb.pending_enc_clcb));
    gatt_dequeue_sr_cmd(&tcb);
    // Last step for the link, since the buffer pointers and queues emptied above live inside it.
    std::memset(&tcb, 0, sizeof(tcb));
  }
  // Runs over the whole array, so unused entries are passed to gatt_clcb_dealloc as well.
  for (tGATT_CL_OP& clcb : gatt_cb.clcb) gatt_clcb_dealloc(&clcb);
  gatt_free_srv_chg();
  gatt_db_free();
}

// Connects GATT to the BTU task: start, stop and the two timer types. Until it has run, BTU has
// neither gatt_init nor a handler for GATT's timers from here.
void gatt_install_seams(void) {
  btu_seams.gatt_init = gatt_init;
  btu_seams.gatt_free = gatt_free;
  btu_register_timer_owner(BTU_TTYPE_ATT_WAIT_FOR_RSP, gatt_timer_expired);
  btu_register_timer_owner(BTU_TTYPE_ATT_WAIT_FOR_IND_ACK, gatt_timer_expired);
}

// ----- Links ----------------------------------------------------------------------------------

tGATT_LINK* gatt_link_find(const BD_ADDR bda, UINT8 transport) {
  for (tGATT_LINK& tcb : gatt_cb.tcb)
    if (tcb.in_use && tcb.transport == transport && bdaddr_cmp(tcb.peer_bda, bda) == 0) return &tcb;
  return nullptr;
}

// Meant for BR/EDR, where the id is unique. Given L2CAP_ATT_CID it would return the first LE link
// in the table, whoever the peer is; the LE handlers search by address for that reason.
tGATT_LINK* gatt_find_tcb_by_cid(UINT16 lcid) {
  for (tGATT_LINK& tcb : gatt_cb.tcb)
    if (tcb.in_use && tcb.att_lcid == lcid) return &tcb;
  return nullptr;
}

tGATT_LINK* gatt_get_tcb_by_idx(UINT8 tcb_idx) {
  // Callers may pass an index taken from an old or made-up conn_id: one out of range or for a free
  // slot gives null.
  if (tcb_idx >= GATT_MAX_PHY_CHANNEL || !gatt_cb.tcb[tcb_idx].in_use) return nullptr;
  return &gatt_cb.tcb[tcb_idx];
}

// Returns the existing link when the peer already has one on this transport, so a non-null result
// isn't necessarily new. Null means the table is full. The caller sets att_lcid and ch_state.
tGATT_LINK* gatt_link_alloc(const BD_ADDR bda, UINT8 transport) {
  tGATT_LINK* p_tcb = gatt_link_find(bda, transport);
  if (p_tcb == nullptr) {
    for (UINT8 i = 0; i < GATT_MAX_PHY_CHANNEL; ++i) {
      if (gatt_cb.tcb[i].in_use) continue;
      p_tcb = &gatt_cb.tcb[i];
      // Clears what a former user left behind, and precedes the queue initialisation, which it
      // would undo.
      std::memset(p_tcb, 0, sizeof(*p_tcb));
      GKI_init_queue(&p_tcb->pending_enc_clcb);
      GKI_init_queue(&p_tcb->pending_ind_q);
      p_tcb->in_use = TRUE;
      p_tcb->tcb_idx = i;
      p_tcb->transport = transport;
      break;
    }
  }
  if (p_tcb != nullptr) bdaddr_copy(p_tcb->peer_bda, bda);
  return p_tcb;
}

// Steps through the open links: start at 0, then pass the found index plus one. On FALSE the
// output parameters are left untouched.
BOOLEAN gatt_find_the_connected_bda(UINT8 start_idx, BD_ADDR bda, UINT8* p_found_idx, UINT8* p_transport) {
  for (UINT8 i = start_idx; i < GATT_MAX_PHY_CHANNEL; ++i) {
    const tGATT_LINK& tcb = gatt_cb.tcb[i];
    if (tcb.in_use && tcb.ch_state == GATT_CH_OPEN) {
      bdaddr_copy(bda, tcb.peer_bda);
      *p_found_idx = i;
      *p_transport = tcb.transport;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN gatt_connect(const BD_ADDR bda, tGATT_LINK* p_tcb, UINT8 transport) {
  // An open link keeps its state. gatt_app_connect calls this for one that has lost its holders,
  // and moving it back to GATT_CH_CONN would make the receive path drop its data.
  if (p_tcb->ch_state != GATT_CH_OPEN) p_tcb->ch_state = GATT_CH_CONN;
  if (transport == BT_TRANSPORT_LE) {
    p_tcb->att_lcid = L2CAP_ATT_CID;
    return L2CA_ConnectFixedChnl(L2CAP_ATT_CID, bda);
  }
  p_tcb->att_lcid = L2CA_ConnectReq(BT_PSM_ATT, bda);
  // L2CAP returns channel id 0 when it can't start the request.
  return p_tcb->att_lcid != 0;
}

BOOLEAN gatt_app_connect(tGATT_APP* p_reg, const BD_ADDR bda, UINT8 transport) {
  tGATT_LINK* p_tcb = gatt_link_find(bda, transport);
  if (p_tcb != nullptr) {
    // An open LE link without holders may be about to time out, so the fixed channel is requested
    // again before the new hold is added. If that fails, no hold is recorded.
    if (p_tcb->ch_state == GATT_CH_OPEN && gatt_num_apps_hold_link(p_tcb) == 0 && transport == BT_TRANSPORT_LE) {
      if (!gatt_connect(bda, p_tcb, transport)) return FALSE;
    } else if (p_tcb->ch_state == GATT_CH_CLOSING) {
      // The link is on its way down; the application has to try again once it is gone.
      return FALSE;
    }
  } else {
    p_tcb = gatt_link_alloc(bda, transport);
    if (p_tcb == nullptr) {
      GATT_TRACE_ERROR("Max TCB for gatt_if [%d] reached.", p_reg->gatt_if);
      return FALSE;
    }
    if (!gatt_connect(bda, p_tcb, transport)) {
      GATT_TRACE_ERROR("gatt_connect failed");
      // The slot was taken a moment ago and holds no buffers yet, so zeroing it is enough to give
      // it back. Left in use, it would block later attempts for this peer.
      std::memset(p_tcb, 0, sizeof(*p_tcb));
      return FALSE;
    }
  }
  // The request was accepted, but the link may still be coming up, so only the hold is noted.
  // gatt_notify_link_up lifts the idle time-out when it finds it.
  gatt_update_app_use_link_flag(p_reg->gatt_if, p_tcb, TRUE, FALSE);
  return TRUE;
}

// TRUE means the link is closed, closing or asked to close, not that it has gone. The slot is
// released later by gatt_cleanup_upon_disc.
BOOLEAN gatt_disconnect(tGATT_LINK* p_tcb) {
  GATT_TRACE_DEBUG("gatt_disconnect ");
  if (p_tcb == nullptr) return FALSE;
  if (p_tcb->ch_state == GATT_CH_CLOSE || p_tcb->ch_state == GATT_CH_CLOSING) {
    GATT_TRACE_DEBUG("gatt_disconnect already in closing/closed state");
    return TRUE;
  }
  // Any other channel id is a BR/EDR channel, which L2CAP closes with an ordinary disconnect
  // request.
  if (p_tcb->att_lcid != L2CAP_ATT_CID) return L2CA_DisconnectReq(p_tcb->att_lcid);
  if (p_tcb->ch_state == GATT_CH_OPEN) {
    // L2CAP keeps the link for the channel's idle time after its removal: a holder's 0xFFFF would
    // keep a link GATT means to end (a peer that stopped answering, the last release).
    L2CA_SetFixedChannelTout(p_tcb->peer_bda, L2CAP_ATT_CID, GATT_LINK_IDLE_TIMEOUT_WHEN_NO_APP);
    return L2CA_RemoveFixedChnl(L2CAP_ATT_CID, p_tcb->peer_bda);
  }
  // The LE link isn't open yet, so the pending connection is cancelled. If there is nothing to
  // cancel, removing the fixed channel below covers the case where the connection has already been
  // made.
  if (L2CA_CancelBleConnectReq(p_tcb->peer_bda)) {
    p_tcb->ch_state = GATT_CH_CLOSING;
    return TRUE;
  }
  return L2CA_RemoveFixedChnl(L2CAP_ATT_CID, p_tcb->peer_bda);
}

// The common end of a link on both bearers. Operations finish first, then timers stop and buffers
// go back, then applications are told, and the slot is zeroed last because the earlier steps read
// from it.
void gatt_cleanup_upon_disc(const BD_ADDR bda, UINT16 reason, UINT8 transport) {
  GATT_TRACE_DEBUG("gatt_cleanup_upon_disc ");
  tGATT_LINK* p_tcb = gatt_link_find(bda, transport);
  if (p_tcb != nullptr) {
    GATT_TRACE_DEBUG("found p_tcb ");
    // Set before applications are called: a gatt_disconnect from one of their callbacks then
    // returns at once and sends nothing to L2CAP.
    p_tcb->ch_state = GATT_CH_CLOSE;
    // An application's completion may start another operation on this link: the walk repeats
    // until none is left.
    for (bool found = true; found;) {
      found = false;
      for (tGATT_CL_OP& clcb : gatt_cb.clcb) {
        if (!clcb.in_use || clcb.p_tcb != p_tcb) continue;
        found = true;
        GATT_TRACE_DEBUG("found p_clcb conn_id=%d clcb_idx=%d", clcb.conn_id, clcb.clcb_idx);
        // An entry with an operation has someone waiting, who gets GATT_ERROR; one without is
        // simply released. Either call must clear in_use, as the outer loop repeats until a pass
        // finds nothing.
        if (clcb.operation != GATTC_OPTYPE_NONE) gatt_end_operation(&clcb, GATT_ERROR, nullptr);
        else gatt_clcb_dealloc(&clcb);
      }
    }
    // The timer entries are part of the link. Zeroing them while they are still queued would
    // damage the timer list, and an expiry would reach a reused slot.
    btu_stop_timer(&p_tcb->rsp_timer_ent);
    btu_stop_timer(&p_tcb->ind_ack_timer_ent);
    btu_stop_timer(&p_tcb->conf_timer_ent);
    while (!GKI_queue_is_empty(&p_tcb->pending_ind_q)) GKI_freebuf(GKI_dequeue(&p_tcb->pending_ind_q));
    while (!GKI_queue_is_empty(&p_tcb->pending_enc_clcb)) GKI_freebuf(GKI_dequeue(&p_tcb->pending_enc_clcb));
    // Queued commands that never went out, and a response message still held by the server.
    for (tGATT_CMD_Q& slot : p_tcb->cl_cmd_q) {
      if (slot.p_cmd != nullptr) GKI_freebuf(slot.p_cmd);
      // Cleared at once, so later steps can't find a freed buffer in the ring.
      slot.p_cmd = nullptr;
    }
    gatt_dequeue_sr_cmd(p_tcb);
    const UINT8 tcb_idx = p_tcb->tcb_idx;
    for (tGATT_APP& reg : gatt_cb.cl_rcb) {
      if (!reg.in_use || reg.app_cb.p_conn_cb == nullptr) continue;
      // Rebuilt from index and interface, which gives the same id the application received when
      // the link came up.
      const UINT16 conn_id = gatt_create_conn_id(tcb_idx, reg.gatt_if);
      GATT_TRACE_DEBUG("found p_reg tcb_idx=%d gatt_if=%d  conn_id=0x%x", tcb_idx, reg.gatt_if, conn_id);
      reg.app_cb.p_conn_cb(reg.gatt_if, bda, conn_id, FALSE, reason, transport);
    }
    // Clears in_use along with the holds and releases the slot for the next peer.
    std::memset(p_tcb, 0, sizeof(*p_tcb));
  }
  GATT_TRACE_DEBUG("exit gatt_cleanup_upon_disc ");
}

// ----- Holds and idle time-out ----------------------------------------------------------------

void gatt_update_app_hold_link_status(tGATT_IF gatt_if, tGATT_LINK* p_tcb, BOOLEAN is_add) {
  if (p_tcb == nullptr) {
    GATT_TRACE_ERROR("gatt_update_app_hold_link_status p_tcb=NULL");
    return;
  }
  int idx = -1;
  bool found = false;
  for (int i = 0; i < GATT_MAX_APPS; ++i) {
    if (p_tcb->app_hold_link[i] == gatt_if) {
      found = true;
      idx = i;
      if (!is_add) p_tcb->app_hold_link[i] = 0;
      break;
    }
  }
  // Takes the first free place. In an array like 3, 0, 5 a new interface 7 lands in the middle. If
  // no place is free the hold isn't recorded, and idx stays -1 in the trace.
  if (!found && is_add) {
    for (int i = 0; i < GATT_MAX_APPS; ++i) {
      if (p_tcb->app_hold_link[i] == 0) {
        p_tcb->app_hold_link[i] = gatt_if;
        idx = i;
        break;
      }
    }
  }
  GATT_TRACE_DEBUG("gatt_update_app_hold_link_status found=%d[1-found] idx=%d gatt_if=%d is_add=%d", found, idx,
                   gatt_if, is_add);
}

void gatt_update_app_use_link_flag(tGATT_IF gatt_if, tGATT_LINK* p_tcb, BOOLEAN is_add, BOOLEAN check_acl_link) {
  GATT_TRACE_DEBUG("gatt_update_app_use_link_flag  is_add=%d chk_link=%d", is_add, check_acl_link);
  gatt_update_app_hold_link_status(gatt_if, p_tcb, is_add);
  // The null test can wait until here because the hold update accepts a null link. With
  // check_acl_link FALSE just the hold changes; idle times are managed here for LE alone.
  if (!check_acl_link || p_tcb == nullptr || p_tcb->att_lcid != L2CAP_ATT_CID) return;
  // 0xFFFF means there is no ACL connection, so there is no idle time to set.
  if (gatt_btm_seams.get_hci_conn_handle(p_tcb->peer_bda, p_tcb->transport) == 0xFFFF) return;
  if (is_add) {
    GATT_TRACE_DEBUG("GATT disables link idle timer");
    GATT_SetIdleTimeout(p_tcb->peer_bda, GATT_LINK_NO_IDLE_TIMEOUT, p_tcb->transport);
  } else if (gatt_num_apps_hold_link(p_tcb) == 0) {
    // Reached when the last hold is gone. While another application still holds the link, its
    // time-out stays disabled.
    GATT_SetIdleTimeout(p_tcb->peer_bda, GATT_LINK_IDLE_TIMEOUT_WHEN_NO_APP, p_tcb->transport);
  }
}

// Counts the non-zero places: 3, 0, 5 followed by zeros gives 2.
UINT8 gatt_num_apps_hold_link(tGATT_LINK* p_tcb) {
  UINT8 num = 0;
  for (tGATT_IF gif : p_tcb->app_hold_link)
    if (gif != 0) ++num;
  GATT_TRACE_DEBUG("gatt_num_apps_hold_link   num=%d", num);
  return num;
}

void GATT_SetIdleTimeout(const BD_ADDR bd_addr, UINT16 idle_tout, UINT8 transport) {
  BOOLEAN status = FALSE;
  tGATT_LINK* p_tcb = gatt_link_find(bd_addr, transport);
  if (p_tcb != nullptr) {
    if (p_tcb->att_lcid == L2CAP_ATT_CID) {
      status = L2CA_SetFixedChannelTout(bd_addr, L2CAP_ATT_CID, idle_tout);
      // The channel's time-out alone would leave the LE link under its own idle time, so a value
      // of zero is applied to the link too. Other values affect the channel only.
      if (idle_tout == GATT_LINK_IDLE_TIMEOUT_WHEN_NO_APP)
        L2CA_SetIdleTimeoutByBdAddr(p_tcb->peer_bda, GATT_LINK_IDLE_TIMEOUT_WHEN_NO_APP, BT_TRANSPORT_LE);
    } else {
      // On BR/EDR the time-out is set through the channel id. Failure on either bearer shows up in
      // the trace below, not in a return value.
      status = L2CA_SetIdleTimeout(p_tcb->att_lcid, idle_tout, FALSE);
    }
  }
  GATT_TRACE_API("GATT_SetIdleTimeout idle_tout=%d status=%d(1-OK 0-not performed)", idle_tout, status);
}

// ----- Congestion, receive, timers ------------------------------------------------------------

void gatt_link_congestion(tGATT_LINK* p_tcb, BOOLEAN congested) {
  if (p_tcb == nullptr) return;
  // Commands held back during the congestion go out first, ahead of what applications may send
  // from the callback.
  if (!congested) gatt_cl_send_next_cmd_inq(p_tcb);
  const UINT8 tcb_idx = p_tcb->tcb_idx;
  for (tGATT_APP& reg : gatt_cb.cl_rcb) {
    if (reg.in_use && reg.app_cb.p_congestion_cb != nullptr)
      reg.app_cb.p_congestion_cb(gatt_create_conn_id(tcb_idx, reg.gatt_if), congested);
  }
}

// Entry point for received ATT PDUs on both bearers. It sorts by op code and frees the buffer at
// the end, so handlers that need the data later have to copy it.
void gatt_att_rx(tGATT_LINK* p_tcb, BT_HDR* p_buf) {
  gatt_disp_att_msg(p_buf, 1);
  // The payload begins offset bytes after the header structure. The pointer is formed before the
  // length test but read only when len isn't 0.
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  if (p_buf->len == 0) {
    GATT_TRACE_ERROR("invalid data length, ignore");
  } else {
    const UINT8 op_code = p[0];
    // Length without the op code, matching the p + 1 that the handlers receive. A lone op code
    // gives 0.
    const UINT16 msg_len = static_cast<UINT16>(p_buf->len - 1);
    // The mask removes the command and signature bits: 0x52 and 0xD2 both become 0x12 and pass,
    // while 0x20 and 0x1F count as unknown and go to the vendor call-out.
    if ((op_code & 0x3F) >= GATT_OP_CODE_MAX) {
      bool consumed = false;
      if (gatt_btm_seams.vendor_cback != nullptr) {
        tGATT_VND_PDU pdu{};
        bdaddr_copy(pdu.bda, p_tcb->peer_bda);
        pdu.op_code = op_code;
        pdu.len = msg_len;
        pdu.p_data = p + 1;
        consumed = gatt_btm_seams.vendor_cback(GATT_VND_EVT_UNKNOWN_PDU, &pdu) == 1;
      }
      if (!consumed) GATT_TRACE_ERROR("ATT - Rcvd L2CAP data, unknown cmd: 0x%x", op_code);
    } else if (op_code == GATT_SIGN_CMD_WRITE) {
      // Gets the whole buffer and not just the parameters, because the signature covers the op
      // code as well.
      gatt_check_signed_write(p_tcb, p_buf);
    } else if (op_code & 0x01) {
      gatt_cl_dispatch(p_tcb, op_code, msg_len, p + 1);
    } else {
      gatt_sr_dispatch(p_tcb, op_code, msg_len, p + 1);
    }
  }
  GKI_freebuf(p_buf);
}

void gatt_start_rsp_timer(tGATT_LINK* p_tcb) {
  // The timer entry carries its link, which is how gatt_rsp_timeout finds it. That works because
  // links sit in a fixed array and their timers are stopped before a slot is released.
  p_tcb->rsp_timer_ent.param = reinterpret_cast<uintptr_t>(p_tcb);
  btu_start_timer(&p_tcb->rsp_timer_ent, BTU_TTYPE_ATT_WAIT_FOR_RSP, GATT_WAIT_FOR_RSP_TOUT);
}

void gatt_start_ind_ack_timer(tGATT_LINK* p_tcb) {
  p_tcb->ind_ack_timer_ent.param = reinterpret_cast<uintptr_t>(p_tcb);
  btu_start_timer(&p_tcb->ind_ack_timer_ent, BTU_TTYPE_ATT_WAIT_FOR_IND_ACK, GATT_WAIT_FOR_RSP_TOUT);
}

void gatt_rsp_timeout(tGKI_TIMER_LIST_ENT* p_tle) {
  GATT_TRACE_WARNING("gatt_rsp_timeout disconnecting...");
  // ATT allows no further requests on a bearer once a transaction has timed out, so the link is
  // ended. Pending operations then complete with an error through the clean-up.
  gatt_disconnect(reinterpret_cast<tGATT_LINK*>(p_tle->param));
}

void gatt_ind_ack_timeout(tGKI_TIMER_LIST_ENT* p_tle) {
  auto* p_tcb = reinterpret_cast<tGATT_LINK*>(p_tle->param);
  GATT_TRACE_WARNING("gatt_ind_ack_timeout send ack now");
  // Gives up on applications that haven't confirmed. The confirmation still goes out, because the
  // peer may not send its next indication until it has one.
  if (p_tcb != nullptr) p_tcb->ind_count = 0;
  gatt_send_ind_confirm(p_tcb);
}
