// L2CAP on LE: LE link creation (our direct connection, and the completions as master and slave),
// the fixed channels (CIDs 4..7) with their blocks, the connection parameters (ours, the peer's
// link-layer requests, the LE signalling on CID 5) and the data length.
#include <cstring>

#include "base/byte_reader.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

namespace {

// Connection parameter limits (Core, LE Connection Update).
constexpr UINT16 BTM_BLE_CONN_INT_MIN = 0x0006;
// Intervals count units of 1.25 ms, so 6 to 3200 (0x0C80) spans 7.5 ms to 4 s.
constexpr UINT16 BTM_BLE_CONN_INT_MAX = 0x0C80;
constexpr UINT16 BTM_BLE_CONN_LATENCY_MAX = 500;
constexpr UINT16 BTM_BLE_CONN_SUP_TOUT_MIN = 0x000A;
// Supervision time-outs count units of 10 ms: 0x000A is 100 ms and 0x0C80 is 32 s. The value
// equals the interval maximum, but the unit differs.
constexpr UINT16 BTM_BLE_CONN_SUP_TOUT_MAX = 0x0C80;
// A direct connection's parameters: scan 96/48, interval 24..40, latency 0, supervision 700.
constexpr UINT16 BTM_BLE_SCAN_FAST_INT = 96;
// Scan times count 0.625 ms units: a 30 ms window in each 60 ms interval, so the radio listens
// half of the time.
constexpr UINT16 BTM_BLE_SCAN_FAST_WIN = 48;
constexpr UINT16 BTM_BLE_CONN_INT_MIN_DEF = 24;
constexpr UINT16 BTM_BLE_CONN_INT_MAX_DEF = 40;
constexpr UINT16 BTM_BLE_CONN_SLAVE_LATENCY_DEF = 0;
// In 10 ms units this is 7 s; the 24..40 interval range above is 30 to 50 ms.
constexpr UINT16 BTM_BLE_CONN_TIMEOUT_DEF = 700;
constexpr UINT32 L2CAP_BLE_LINK_CONNECT_TOUT = 30;
constexpr UINT32 L2CAP_BLE_PAR_REQ_TOUT = 30;

constexpr UINT16 L2CAP_CMD_BLE_UPDATE_REQ_LEN = 8;
constexpr UINT16 L2CAP_CMD_BLE_UPDATE_RSP_LEN = 2;
// Connection Parameter Update Response results.
constexpr UINT16 L2CAP_BLE_PARAMS_ACCEPTED = 0;
constexpr UINT16 L2CAP_BLE_PARAMS_REJECTED = 1;
// The largest payload of one LE data packet; it caps both a single channel's length and the length
// asked for the whole link.
constexpr UINT16 L2CAP_BLE_MAX_TX_LEN = 251;
// A cancelled connection's disconnect reason (not an HCI status).
constexpr UINT16 L2CAP_CONN_CANCEL = 0x0100;
// LE features byte 0: bit 1 connection parameters request procedure, bit 3 slave-initiated
// features exchange.
constexpr UINT8 LE_F_CONN_PARAM_REQ = 0x02;
constexpr UINT8 LE_F_SLAVE_FEATURES = 0x08;

// Tests each value against its own range only and does not compare min with max;
// l2cble_process_sig_cmd() adds that comparison for values from the peer.
bool valid_params(UINT16 min, UINT16 max, UINT16 latency, UINT16 timeout) {
  return min >= BTM_BLE_CONN_INT_MIN && min <= BTM_BLE_CONN_INT_MAX && max >= BTM_BLE_CONN_INT_MIN &&
         max <= BTM_BLE_CONN_INT_MAX && latency <= BTM_BLE_CONN_LATENCY_MAX &&
         timeout >= BTM_BLE_CONN_SUP_TOUT_MIN && timeout <= BTM_BLE_CONN_SUP_TOUT_MAX;
}

// Together with addr_lo() this splits an address for the "%08x%04x" traces: 11:22:33:44:55:66
// gives 0x11223344 and 0x5566.
UINT32 addr_hi(const BD_ADDR a) { return (a[0] << 24) + (a[1] << 16) + (a[2] << 8) + a[3]; }
UINT32 addr_lo(const BD_ADDR a) { return (a[4] << 8) + a[5]; }

UINT8* buf_data(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

// A signalling packet on CID 5 with `len` data bytes; null without a buffer.
BT_HDR* build_le_cmd(tL2C_LCB* p_lcb, UINT8 code, UINT8 id, UINT16 len, UINT8** pp) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(L2CAP_CMD_POOL_ID));
  if (p_buf == nullptr) return nullptr;
  p_buf->offset = L2CAP_SEND_CMD_OFFSET;
  // Each length counts what follows it. For an update request with 8 data bytes the buffer holds
  // 20: 4 of HCI preamble, 4 of L2CAP header, 4 of command header and the data. The HCI length is
  // then 16, the L2CAP length 12 and the command length 8.
  p_buf->len = static_cast<UINT16>(HCI_DATA_PREAMBLE_SIZE + L2CAP_PKT_OVERHEAD + L2CAP_CMD_OVERHEAD + len);
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  UINT8* p = buf_data(p_buf);
  // Multi-byte fields go out least significant byte first, whatever the host's byte order; p moves
  // on with each write.
  auto put16 = [&p](UINT16 v) {
    *p++ = static_cast<UINT8>(v);
    *p++ = static_cast<UINT8>(v >> 8);
  };
  put16(p_lcb->handle);  // LE: start of a non-flushable packet
  put16(static_cast<UINT16>(L2CAP_PKT_OVERHEAD + L2CAP_CMD_OVERHEAD + len));
  put16(static_cast<UINT16>(L2CAP_CMD_OVERHEAD + len));
  put16(L2CAP_BLE_SIGNALLING_CID);
  *p++ = code;
  *p++ = id;
  put16(len);
  *pp = p;
  // The lengths already count the data, so the caller must write exactly len bytes at *pp before
  // sending the buffer.
  return p_buf;
}

// Takes the pointer by reference, so that successive calls append one field after the other.
void put16(UINT8*& p, UINT16 v) {
  *p++ = static_cast<UINT8>(v);
  *p++ = static_cast<UINT8>(v >> 8);
}

// Defaults while the LE device manager is not in.
UINT8 default_conn_st() { return 0; }
void default_set_conn_st(UINT8) {}
void default_enqueue(void*) {}
BOOLEAN default_suspend() { return FALSE; }
// TRUE lets a direct connection through the topology check in l2cble_init_direct_conn().
BOOLEAN default_check_state(UINT16) { return TRUE; }
void default_role_count(UINT8, BOOLEAN) {}
UINT8 default_own_type() { return 0; }
// Returns FALSE and leaves the four outputs unwritten, so callers must not read them before they
// have tested the result.
BOOLEAN default_pref(const BD_ADDR, UINT16*, UINT16*, UINT16*, UINT16*) { return FALSE; }
// With every feature bit clear, a link we hold as slave counts as connected straight from its
// completion, and a slave's parameter update goes over L2CAP signalling.
constexpr UINT8 kNoFeatures[8] = {};
const UINT8* default_local_features() { return kNoFeatures; }
const UINT8* default_peer_features(const BD_ADDR) { return kNoFeatures; }
void default_data_length(const BD_ADDR, UINT16) {}
BOOLEAN default_le_supported(const BD_ADDR) { return FALSE; }
UINT8 default_addr_type(const BD_ADDR) { return 0; }
BOOLEAN default_scatternet() { return FALSE; }

// The entries are matched by position, so their order must follow the fields of
// tL2C_BLE_BTM_SEAMS. default_enqueue fills two slots because both take a single pointer and do
// nothing by default.
constexpr tL2C_BLE_BTM_SEAMS kDefaultSeams = {
    default_conn_st,  default_set_conn_st,    default_enqueue,       default_suspend,     default_check_state,
    default_role_count, default_own_type,     default_pref,          default_local_features,
    default_peer_features, default_data_length, default_le_supported, default_enqueue,
    default_addr_type,     default_scatternet};

// Creates the ATT block on a new link, as both completions need it.
bool init_att_ccb(tL2C_LCB* p_lcb) {
  // fixed_reg is indexed from the first fixed channel, not by the CID itself: with channels 4..7,
  // ATT (CID 4) is entry 0.
  const L2C_FIXED_CHNL_REG& reg = l2cb.fixed_reg[L2CAP_ATT_CID - L2CAP_FIRST_FIXED_CHNL];
  return l2cu_initialize_fixed_ccb(p_lcb, L2CAP_ATT_CID, &reg.fixed_chnl_opts);
}

// Records the values a new link actually runs with. The controller reports one interval, so the
// minimum and maximum become equal.
void store_params(tL2C_LCB* p_lcb, UINT16 interval, UINT16 latency, UINT16 timeout) {
  p_lcb->min_interval = p_lcb->max_interval = interval;
  p_lcb->latency = latency;
  p_lcb->timeout = timeout;
  // A plain assignment, not an OR: it also drops a pending or waiting update left from an earlier
  // use of the block.
  p_lcb->conn_update_mask = L2C_BLE_NOT_DEFAULT_PARAM;
}

// Completion as master. It takes the block that l2cble_init_direct_conn() prepared, or makes one
// if there is none, and fills in handle, role and parameters. It does not set LINK_CONNECTED
// itself; l2cble_set_link_connected() does that.
void scanner_conn_comp(UINT16 handle, const BD_ADDR bda, UINT8 type, UINT16 interval, UINT16 latency,
                       UINT16 timeout) {
  L2CAP_TRACE_DEBUG("l2cble_scanner_conn_comp: HANDLE=%d addr_type=%d conn_interval=%d slave_latency=%d "
                    "supervision_tout=%d",
                    handle, type, interval, latency, timeout);
  // Cleared before any check, because the attempt is over even when one of the early returns below
  // is taken.
  l2cb.is_ble_connecting = FALSE;
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bda, BT_TRANSPORT_LE);
  // A block that already exists must still be waiting for its connection; in any other state its
  // handle and parameters are left untouched.
  if (p_lcb != nullptr && p_lcb->link_state != LINK_CONNECTING) {
    L2CAP_TRACE_ERROR("L2CAP got BLE scanner conn_comp in bad state: %d", p_lcb->link_state);
    return;
  }
  if (p_lcb == nullptr) {
    p_lcb = l2cu_alloc_lcb(bda, FALSE, BT_TRANSPORT_LE);
    if (p_lcb == nullptr) {
      // The controller already holds this link. Without a block nothing here would track the
      // handle, so the link is taken down again.
      btm_acl_seams.btm_sec_disconnect(handle, HCI_ERR_NO_CONNECTION);
      L2CAP_TRACE_ERROR("l2cble_scanner_conn_comp - failed to allocate LCB");
      return;
    }
    if (!init_att_ccb(p_lcb)) {
      btm_acl_seams.btm_sec_disconnect(handle, HCI_ERR_NO_CONNECTION);
      L2CAP_TRACE_WARNING("l2cble_scanner_conn_comp - LCB but no CCB");
      return;
    }
  }
  // Stops the connect deadline started in l2cble_init_direct_conn(); left running, it would expire
  // on a link that is already up.
  btu_stop_timer(&p_lcb->timer_entry);
  p_lcb->handle = handle;
  p_lcb->link_role = HCI_ROLE_MASTER;
  p_lcb->transport = BT_TRANSPORT_LE;
  p_lcb->ble_addr_type = type;
  store_params(p_lcb, interval, latency, timeout);

  // Written by pref_conn_params() only when it returns TRUE; the && chain below keeps them from
  // being read otherwise.
  UINT16 pmin, pmax, plat, ptout;
  if (l2c_ble_btm_seams.pref_conn_params(bda, &pmin, &pmax, &plat, &ptout) &&
      valid_params(pmin, pmax, plat, ptout) &&
      (interval < pmin || interval > pmax || latency > plat || timeout > ptout)) {
    L2CAP_TRACE_EVENT("upd_ll_conn_params: HANDLE=%d min_conn_int=%d max_conn_int=%d slave_latency=%d "
                      "supervision_tout=%d",
                      handle, pmin, pmax, plat, ptout);
    // Reached when the link's values fall outside the preferred ones. With a preference of 24..40,
    // latency 0 and time-out 700, an interval of 48 asks for an update, while 30 with time-out 600
    // does not: only a latency or time-out above the preferred one counts. The block then holds
    // the requested values, no longer the reported ones.
    p_lcb->min_interval = pmin;
    p_lcb->max_interval = pmax;
    p_lcb->latency = plat;
    p_lcb->timeout = ptout;
    btsnd_hcic_ble_upd_ll_conn_params(handle, pmin, pmax, plat, ptout, 0, 0);
  }
  btm_acl_created(bda, nullptr, nullptr, handle, p_lcb->link_role, BT_TRANSPORT_LE);
  // State 0 means no attempt is running, which is what l2cble_create_conn() needs to start the
  // next one at once instead of queueing it.
  l2c_ble_btm_seams.set_conn_st(0);
}

// Completion as slave. Unlike the master's path it accepts an existing block in any state, since
// the peer may reach us while our own attempt to reach it still has the block in LINK_CONNECTING.
void advertiser_conn_comp(UINT16 handle, const BD_ADDR bda, UINT8 type, UINT16 interval, UINT16 latency,
                          UINT16 timeout) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bda, BT_TRANSPORT_LE);
  if (p_lcb == nullptr) {
    p_lcb = l2cu_alloc_lcb(bda, FALSE, BT_TRANSPORT_LE);
    if (p_lcb == nullptr) {
      btm_acl_seams.btm_sec_disconnect(handle, HCI_ERR_NO_CONNECTION);
      L2CAP_TRACE_ERROR("l2cble_advertiser_conn_comp - failed to allocate LCB");
      return;
    }
    if (!init_att_ccb(p_lcb)) {
      btm_acl_seams.btm_sec_disconnect(handle, HCI_ERR_NO_CONNECTION);
      L2CAP_TRACE_WARNING("l2cble_advertiser_conn_comp - LCB but no CCB");
      return;
    }
  }
  // On a block from our own attempt this is the connect deadline, which must not fire on the link
  // the peer has just set up.
  btu_stop_timer(&p_lcb->timer_entry);
  p_lcb->handle = handle;
  p_lcb->link_role = HCI_ROLE_SLAVE;
  p_lcb->transport = BT_TRANSPORT_LE;
  p_lcb->ble_addr_type = type;
  store_params(p_lcb, interval, latency, timeout);
  btm_acl_created(bda, nullptr, nullptr, handle, p_lcb->link_role, BT_TRANSPORT_LE);
  // With scatternet on, the peer reached us while our own attempt to reach it still ran: that
  // attempt ends. Only the attempt: the link it had set up is the one that is now connected.
  if (l2c_ble_btm_seams.scatternet_enabled() && l2cb.is_ble_connecting &&
      bdaddr_cmp(l2cb.ble_connecting_bda, bda) == 0 && btsnd_hcic_ble_create_conn_cancel()) {
    // Reached only when the cancel command could be issued; otherwise the attempt stays recorded
    // as running. Clearing the flag makes a later l2cble_direct_conn_failed() return at once and
    // leave this link alone.
    l2cb.is_ble_connecting = FALSE;
    l2c_ble_btm_seams.set_conn_st(L2C_BLE_CONN_CANCEL);
  }
  // Without the slave-initiated features exchange nothing more comes to wait for.
  if ((l2c_ble_btm_seams.local_le_features()[0] & LE_F_SLAVE_FEATURES) == 0 && p_lcb->in_use) {
    // in_use is tested after the calls above, so a block released in the meantime is not brought
    // back to life. When our controller does support the exchange, the state stays as it is until
    // l2cble_set_link_connected().
    p_lcb->link_state = LINK_CONNECTED;
    l2cu_process_fixed_chnl_resp(p_lcb);
  }
}

// Asks the master for new parameters over CID 5, the way open to a slave when the link-layer
// procedure is not supported by both sides. l2cble_process_sig_cmd() handles the answer.
void send_peer_par_req(tL2C_LCB* p_lcb, UINT16 min, UINT16 max, UINT16 latency, UINT16 timeout) {
  // Must come before build_le_cmd(), which is given p_lcb->id as the identifier of this request.
  l2cu_adj_id(p_lcb);
  UINT8* p;
  BT_HDR* p_buf = build_le_cmd(p_lcb, L2CAP_CMD_BLE_UPDATE_REQ, p_lcb->id, L2CAP_CMD_BLE_UPDATE_REQ_LEN, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("l2cu_ble_send_peer_par_req - no buffer");
    return;
  }
  put16(p, min);
  put16(p, max);
  put16(p, latency);
  put16(p, timeout);
  // Set only once a buffer exists, so a failed request leaves no wait behind. While it is set, the
  // link's single timer is the deadline for the answer, and L2CA_SendFixedChnlData() does not
  // restart the idle timing.
  p_lcb->ble_param_req_pending = TRUE;
  btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_BLE_PAR_REQ_TOUT);
  l2c_send_link_cmd(p_lcb, p_buf);
}

// rem_id must be the identifier of the peer's request, as that is how the peer matches the
// response to it.
void send_peer_par_rsp(tL2C_LCB* p_lcb, UINT16 result, UINT8 rem_id) {
  UINT8* p;
  BT_HDR* p_buf = build_le_cmd(p_lcb, L2CAP_CMD_BLE_UPDATE_RSP, rem_id, L2CAP_CMD_BLE_UPDATE_RSP_LEN, &p);
  if (p_buf == nullptr) {
    L2CAP_TRACE_WARNING("l2cu_ble_send_peer_par_rsp - no buffer");
    return;
  }
  put16(p, result);
  l2c_send_link_cmd(p_lcb, p_buf);
}

}  // namespace

// The calls into the LE device manager, replaceable at run time. It starts with the defaults, so
// no entry is null before the real functions are put in.
tL2C_BLE_BTM_SEAMS l2c_ble_btm_seams = kDefaultSeams;

void l2c_ble_btm_seams_reset(void) { l2c_ble_btm_seams = kDefaultSeams; }

// ----- Fixed channel blocks ---------------------------------------------------------------------

BOOLEAN l2cu_initialize_fixed_ccb(tL2C_LCB* p_lcb, UINT16 fixed_cid, const L2C_FCR_OPTS* p_fcr) {
  // The CID is not checked here: callers must pass one of the fixed channels, or the index leaves
  // the array. CID 6, for example, gives index 2.
  const int idx = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  if (p_lcb->p_fixed_ccbs[idx] != nullptr) {
    // Already there: it only needs its state brought up to the link's.
    if (p_lcb->link_state == LINK_CONNECTED) p_lcb->p_fixed_ccbs[idx]->chnl_state = CST_OPEN;
    return TRUE;
  }
  tL2C_CCB* p_ccb = l2cu_allocate_ccb(nullptr, 0);
  if (p_ccb == nullptr) return FALSE;
  // The new channel needs the link, so a running idle time-out must not take it down. It is
  // stopped only after the allocation has succeeded, so a failure leaves the link's timing as it
  // was.
  btu_stop_timer(&p_lcb->timer_entry);
  // A fixed channel has the same CID on both sides and nothing is negotiated for it.
  p_ccb->local_cid = fixed_cid;
  p_ccb->remote_cid = fixed_cid;
  p_ccb->is_flushable = FALSE;
  p_ccb->p_lcb = p_lcb;
  p_lcb->p_fixed_ccbs[idx] = p_ccb;
  // On a link that is still coming up the channel is not opened yet; calling this function again
  // once the link is connected opens it through the branch above.
  if (p_lcb->link_state == LINK_CONNECTED) p_ccb->chnl_state = CST_OPEN;
  // Starts from the value given at registration; L2CA_SetFixedChannelTout() can replace it for
  // this one channel.
  p_ccb->fixed_chnl_idle_tout = l2cb.fixed_reg[idx].default_idle_tout;
  // Basic mode needs no retransmission or flow control state, so that is set up only for the other
  // modes.
  if (p_fcr != nullptr && p_fcr->mode != L2CAP_FCR_BASIC_MODE) l2c_fcr_init_fixed_ccb(p_ccb, *p_fcr);
  return TRUE;
}

void l2cu_release_fixed_ccb(tL2C_LCB* p_lcb, int idx) {
  tL2C_CCB* p_ccb = p_lcb->p_fixed_ccbs[idx];
  if (p_ccb == nullptr) return;
  // The slot is emptied before the block is released, so nothing that walks the link's channels
  // during the release can find it.
  p_lcb->p_fixed_ccbs[idx] = nullptr;
  l2cu_release_ccb(p_ccb);
}

// Looks only at packets still held in the channels' own queues; what has already been taken out
// for sending does not count.
BOOLEAN l2cu_lcb_has_fixed_traffic(const tL2C_LCB* p_lcb) {
  for (const tL2C_CCB* p_ccb : p_lcb->p_fixed_ccbs)
    if (p_ccb != nullptr && p_ccb->xmit_hold_q.count != 0) return TRUE;
  return FALSE;
}

// ----- Creating LE links ------------------------------------------------------------------------

BOOLEAN l2cble_init_direct_conn(tL2C_LCB* p_lcb) {
  const UINT8 addr_type = l2c_ble_btm_seams.addr_type(p_lcb->remote_bd_addr);
  const BD_ADDR& a = p_lcb->remote_bd_addr;
  L2CAP_TRACE_DEBUG("l2cble_init_direct_conn ori BDA = %02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4],
                    a[5]);
  // Every failure in this function releases the block, so the caller must not go on using p_lcb as
  // a live link after FALSE.
  if (!l2c_ble_btm_seams.check_state(L2C_BLE_STATE_INIT_BIT)) {
    L2CAP_TRACE_ERROR("initate direct connection fail, topology limitation");
    l2cu_release_lcb(p_lcb);
    return FALSE;
  }
  UINT16 scan_int = BTM_BLE_SCAN_FAST_INT, scan_win = BTM_BLE_SCAN_FAST_WIN;
  UINT16 min = BTM_BLE_CONN_INT_MIN_DEF, max = BTM_BLE_CONN_INT_MAX_DEF;
  UINT16 latency = BTM_BLE_CONN_SLAVE_LATENCY_DEF, timeout = BTM_BLE_CONN_TIMEOUT_DEF;
  UINT16 pmin, pmax, plat, ptout;
  // The preferred values replace the defaults all together or not at all: one value out of range
  // keeps the whole default set.
  if (l2c_ble_btm_seams.pref_conn_params(p_lcb->remote_bd_addr, &pmin, &pmax, &plat, &ptout) &&
      valid_params(pmin, pmax, plat, ptout)) {
    min = pmin;
    max = pmax;
    latency = plat;
    timeout = ptout;
  }
  if (!btsnd_hcic_ble_create_ll_conn(scan_int, scan_win, 0, addr_type, p_lcb->remote_bd_addr,
                                     l2c_ble_btm_seams.own_addr_type(), min, max, latency, timeout, 0, 0)) {
    L2CAP_TRACE_ERROR("initate direct connection fail, no resources");
    l2cu_release_lcb(p_lcb);
    return FALSE;
  }
  // From here on the command has been issued. Recording the attempt only now means that a failure
  // above leaves neither the flag nor a timer behind.
  p_lcb->link_state = LINK_CONNECTING;
  p_lcb->ble_addr_type = addr_type;
  l2cb.is_ble_connecting = TRUE;
  // There is one such record, so one direct attempt at a time. Cancelling, failure and the slave
  // completion compare with or look up this address to know whose attempt it is.
  bdaddr_copy(l2cb.ble_connecting_bda, p_lcb->remote_bd_addr);
  btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_BLE_LINK_CONNECT_TOUT);
  l2c_ble_btm_seams.set_conn_st(L2C_BLE_DIR_CONN);
  return TRUE;
}

// Starts the connection, or queues it while another connection activity is under way. TRUE
// therefore means started or queued, not connected.
BOOLEAN l2cble_create_conn(tL2C_LCB* p_lcb) {
  const UINT8 conn_st = l2c_ble_btm_seams.get_conn_st();
  if (conn_st != 0) {
    L2CAP_TRACE_WARNING("L2CAP - LE - cannot start new connection at conn st: %d", conn_st);
    // The queue gets the block's pointer, which comes back through l2cble_start_queued_conn() when
    // its turn arrives.
    l2c_ble_btm_seams.enqueue_direct(p_lcb);
    // A background connection could go on without end, so it is suspended to let the queued direct
    // one run.
    if (conn_st == L2C_BLE_BG_CONN) l2c_ble_btm_seams.suspend_bg();
    return TRUE;
  }
  return l2cble_init_direct_conn(p_lcb);
}

BOOLEAN L2CA_CancelBleConnectReq(const BD_ADDR rem_bda) {
  if (l2c_ble_btm_seams.get_conn_st() == 0) {
    L2CAP_TRACE_WARNING("L2CA_CancelBleConnectReq - no connection pending");
    return FALSE;
  }
  // Only the attempt now running can be cancelled; a connection to another peer that is still
  // waiting in the queue gets FALSE here.
  if (!l2cb.is_ble_connecting || bdaddr_cmp(l2cb.ble_connecting_bda, rem_bda) != 0) {
    L2CAP_TRACE_WARNING("L2CA_CancelBleConnectReq - different  BDA Connecting: %08x%04x  Cancel: %08x%04x",
                        addr_hi(l2cb.ble_connecting_bda), addr_lo(l2cb.ble_connecting_bda), addr_hi(rem_bda),
                        addr_lo(rem_bda));
    return FALSE;
  }
  // If the command cannot be issued, the attempt goes on and all its state stays as it is.
  if (!btsnd_hcic_ble_create_conn_cancel()) return FALSE;
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_LE);
  if (p_lcb != nullptr) {
    // The reason is set before the release, while the block can still pass it on.
    p_lcb->disc_reason = L2CAP_CONN_CANCEL;
    l2cu_release_lcb(p_lcb);
  }
  l2cb.is_ble_connecting = FALSE;
  l2c_ble_btm_seams.set_conn_st(L2C_BLE_CONN_CANCEL);
  return TRUE;
}

void l2cble_direct_conn_failed(UINT8 status) {
  if (!l2cb.is_ble_connecting) return;
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(l2cb.ble_connecting_bda, BT_TRANSPORT_LE);
  // The attempt is over even if its block is already gone, so the flag is cleared before the block
  // is judged.
  l2cb.is_ble_connecting = FALSE;
  // A block past LINK_CONNECTING may belong to a link that came up another way, such as the peer
  // connecting to us; releasing it would drop a working link.
  if (p_lcb == nullptr || p_lcb->link_state != LINK_CONNECTING) return;
  L2CAP_TRACE_WARNING("L2CAP - LE - direct connection to %08x%04x failed, status 0x%02x",
                      addr_hi(p_lcb->remote_bd_addr), addr_lo(p_lcb->remote_bd_addr), status);
  // The controller gave up on this peer: its fixed channels hear the reason, the link goes.
  p_lcb->disc_reason = status;
  l2cu_release_lcb(p_lcb);
}

void l2cble_process_conn_comp_evt(UINT16 handle, UINT8 role, const BD_ADDR bda, UINT8 type, UINT16 interval,
                                  UINT16 latency, UINT16 timeout) {
  l2c_ble_btm_seams.update_role_count(role, TRUE);
  if (role == HCI_ROLE_SLAVE)
    advertiser_conn_comp(handle, bda, type, interval, latency, timeout);
  else
    scanner_conn_comp(handle, bda, type, interval, latency, timeout);
  // Runs after either completion, including one that gave up early.
  l2c_process_held_packets(FALSE);
}

void l2cble_set_link_connected(const BD_ADDR bda) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bda, BT_TRANSPORT_LE);
  // A connected link must not announce its fixed channels a second time, and one being
  // disconnected must not be revived by a late event.
  if (p_lcb == nullptr || p_lcb->link_state == LINK_CONNECTED || p_lcb->link_state == LINK_DISCONNECTING) return;
  p_lcb->link_state = LINK_CONNECTED;
  l2cu_process_fixed_chnl_resp(p_lcb);
}

UINT8 L2CA_GetBleConnRole(const BD_ADDR bd_addr) {
  const tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bd_addr, BT_TRANSPORT_LE);
  // 0xFF is neither the master nor the slave role, so a caller can tell "no LE link" from both.
  return p_lcb != nullptr ? p_lcb->link_role : 0xFF;
}

// ----- Connection parameters --------------------------------------------------------------------

void l2cble_start_conn_update(tL2C_LCB* p_lcb) {
  L2CAP_TRACE_DEBUG("l2cble_start_conn_update - mask=0x%x", p_lcb->conn_update_mask);
  // One update at a time. L2C_BLE_NEW_CONN_PARAM stays set, so l2cble_process_conn_update_evt()
  // finds the waiting values and sends them.
  if (p_lcb->conn_update_mask & L2C_BLE_UPDATE_PENDING) return;
  if ((p_lcb->conn_update_mask & L2C_BLE_NEW_CONN_PARAM) == 0) return;
  // A master may always update the link itself. A slave may use the link-layer procedure only if
  // both controllers support it, so both feature sets are tested.
  const bool both_procedure = (l2c_ble_btm_seams.local_le_features()[0] & LE_F_CONN_PARAM_REQ) != 0 &&
                              (l2c_ble_btm_seams.peer_le_features(p_lcb->remote_bd_addr)[0] & LE_F_CONN_PARAM_REQ) != 0;
  if (p_lcb->link_role == HCI_ROLE_MASTER || both_procedure) {
    btsnd_hcic_ble_upd_ll_conn_params(p_lcb->handle, p_lcb->min_interval, p_lcb->max_interval, p_lcb->latency,
                                      p_lcb->timeout, 0, 0);
    // Set only on this path, since the controller's update event is what clears it. The signalling
    // path tracks its wait with ble_param_req_pending instead.
    p_lcb->conn_update_mask |= L2C_BLE_UPDATE_PENDING;
  } else {
    send_peer_par_req(p_lcb, p_lcb->min_interval, p_lcb->max_interval, p_lcb->latency, p_lcb->timeout);
  }
  // Cleared after sending, so the same values are not sent again when the update event calls this
  // function.
  p_lcb->conn_update_mask &= static_cast<UINT8>(~L2C_BLE_NEW_CONN_PARAM);
  p_lcb->conn_update_mask |= L2C_BLE_NOT_DEFAULT_PARAM;
}

BOOLEAN L2CA_UpdateBleConnParams(const BD_ADDR rem_bda, UINT16 min_int, UINT16 max_int, UINT16 latency,
                                 UINT16 timeout) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, BT_TRANSPORT_LE);
  if (p_lcb == nullptr || !BTM_IsAclConnectionUp(rem_bda, BT_TRANSPORT_LE)) {
    L2CAP_TRACE_WARNING("L2CA_UpdateBleConnParams - unknown BD_ADDR %08x%04x", addr_hi(rem_bda), addr_lo(rem_bda));
    return FALSE;
  }
  if (p_lcb->transport != BT_TRANSPORT_LE || p_lcb->link_state != LINK_CONNECTED) {
    L2CAP_TRACE_WARNING("L2CA_UpdateBleConnParams - BD_ADDR %08x%04x not LE or not connected", addr_hi(rem_bda),
                        addr_lo(rem_bda));
    return FALSE;
  }
  L2CAP_TRACE_API("L2CA_UpdateBleConnParams - min=%d, max=%d, latency=%d, timeout=%d", min_int, max_int, latency,
                  timeout);
  p_lcb->min_interval = min_int;
  p_lcb->max_interval = max_int;
  p_lcb->latency = latency;
  p_lcb->timeout = timeout;
  // With an update in flight, requests overwrite each other and the last one wins. If 24..40 and
  // then 80..100 are asked for meanwhile, the next update event sends 80..100 only. TRUE thus
  // means recorded, not yet in force.
  p_lcb->conn_update_mask |= L2C_BLE_NEW_CONN_PARAM;
  l2cble_start_conn_update(p_lcb);
  return TRUE;
}

// Both arguments are ignored and no link is looked up, so the call succeeds for any address and
// changes nothing.
BOOLEAN L2CA_EnableUpdateBleConnParams(const BD_ADDR, BOOLEAN) {
  L2CAP_TRACE_API("L2CA_EnableUpdateBleConnParams - updates stay enabled; only the application or the peer "
                  "changes the parameters");
  return TRUE;
}

void l2cble_process_conn_update_evt(UINT16 handle, UINT8 status) {
  L2CAP_TRACE_DEBUG("l2cble_process_conn_update_evt");
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("l2cble_process_conn_update_evt: Invalid handle: %d", handle);
    return;
  }
  // Cleared on failure too, or one refused update would block all later ones. The refused values
  // are not retried: their "new" bit was cleared when they were sent.
  p_lcb->conn_update_mask &= static_cast<UINT8>(~L2C_BLE_UPDATE_PENDING);
  if (status != 0) L2CAP_TRACE_WARNING("l2cble_process_conn_update_evt: Error status: %d", status);
  l2cble_start_conn_update(p_lcb);
  L2CAP_TRACE_DEBUG("l2cble_process_conn_update_evt: conn_update_mask=%d", p_lcb->conn_update_mask);
}

void l2cble_process_rc_param_req_evt(UINT16 handle, UINT16 min, UINT16 max, UINT16 latency, UINT16 timeout) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(handle);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("No link to update connection parameter");
    return;
  }
  // These are the limits the peer asked for, not the interval finally chosen, so the minimum and
  // maximum may differ here.
  p_lcb->min_interval = min;
  p_lcb->max_interval = max;
  p_lcb->latency = latency;
  p_lcb->timeout = timeout;
  // The peer's request is always accepted.
  btsnd_hcic_ble_rc_param_req_reply(handle, min, max, latency, timeout, 0, 0);
}

void l2cble_process_data_len_change_evt(UINT16 handle, UINT16 tx_octets) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(handle);
  // A zero length is ignored and the last known value is kept. l2cble_set_fixed_chnl_tx_len()
  // compares against this field.
  if (p_lcb != nullptr && tx_octets != 0) p_lcb->tx_data_len = tx_octets;
}

void l2cble_set_fixed_chnl_tx_len(const BD_ADDR bda, UINT16 fixed_cid, UINT16 tx_len) {
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(bda, BT_TRANSPORT_LE);
  // The range is checked before the CID is used as an index; a CID outside it is ignored without a
  // trace.
  if (p_lcb == nullptr || fixed_cid < L2CAP_FIRST_FIXED_CHNL || fixed_cid > L2CAP_LAST_FIXED_CHNL) return;
  tL2C_CCB* p_ccb = p_lcb->p_fixed_ccbs[fixed_cid - L2CAP_FIRST_FIXED_CHNL];
  if (p_ccb == nullptr) return;
  p_ccb->tx_data_len = tx_len < L2CAP_BLE_MAX_TX_LEN ? tx_len : L2CAP_BLE_MAX_TX_LEN;
  // The link has one data length for all its channels, so the largest need wins. Channels of 100
  // and 60 bytes need 104 and 64 with the 4-byte L2CAP header, so 104 is asked for. A channel at
  // 251 gives 255, which is cut back to 251.
  UINT16 want = 0;
  for (int i = 0; i < L2CAP_NUM_FIXED_CHNLS; ++i) {
    const tL2C_CCB* c = p_lcb->p_fixed_ccbs[i];
    // The signalling channel does not count towards the link's length.
    if (c == nullptr || i + L2CAP_FIRST_FIXED_CHNL == L2CAP_BLE_SIGNALLING_CID) continue;
    const UINT16 l = static_cast<UINT16>(c->tx_data_len + L2CAP_PKT_OVERHEAD);
    if (l > want) want = l;
  }
  if (want > L2CAP_BLE_MAX_TX_LEN) want = L2CAP_BLE_MAX_TX_LEN;
  // Asks only when something changes. The link's own tx_data_len is not written here; it follows
  // from l2cble_process_data_len_change_evt().
  if (want != p_lcb->tx_data_len) l2c_ble_btm_seams.set_data_length(bda, want);
}

// ----- LE signalling ----------------------------------------------------------------------------

void l2cble_process_sig_cmd(tL2C_LCB* p_lcb, const UINT8* p, UINT16 pkt_len) {
  // The header is read before any length check; a packet too short for it shows up as !r.ok()
  // below, before the values are acted on.
  LeReader r(p, pkt_len);
  const UINT8 cmd_code = r.U8();
  const UINT8 id = r.U8();
  const UINT16 cmd_len = r.U16();
  // A command whose length is not its code's own is a format error, like one that runs past the
  // packet.
  const bool fixed_len_wrong = (cmd_code == L2CAP_CMD_BLE_UPDATE_REQ && cmd_len != L2CAP_CMD_BLE_UPDATE_REQ_LEN) ||
                               (cmd_code == L2CAP_CMD_BLE_UPDATE_RSP && cmd_len != L2CAP_CMD_BLE_UPDATE_RSP_LEN);
  // A request announcing 8 bytes in a 12-byte packet has 8 left after the header and passes; with
  // 10 bytes in the packet only 6 are left, and it is dropped without an answer.
  if (!r.ok() || cmd_len > r.remaining() || fixed_len_wrong) {
    L2CAP_TRACE_WARNING("L2CAP - LE - format error, pkt_len: %d  cmd_len: %d  code: %d", pkt_len, cmd_len, cmd_code);
    return;
  }
  // Once our disconnect is sent, only the answers to our own commands are still taken in; new
  // requests from the peer are not.
  if (p_lcb->disc_sent && cmd_code != L2CAP_CMD_REJECT && cmd_code != L2CAP_CMD_BLE_UPDATE_RSP) {
    L2CAP_TRACE_WARNING("L2CAP - LE - link 0x%04x disconnecting: cmd %d not answered", p_lcb->handle, cmd_code);
    return;
  }
  switch (cmd_code) {
    case L2CAP_CMD_REJECT:
      break;
    case L2CAP_CMD_BLE_UPDATE_REQ: {
      // The declarators are evaluated in order, so the four reads follow the packet's layout;
      // reordering them would swap the values.
      const UINT16 min = r.U16(), max = r.U16(), latency = r.U16(), timeout = r.U16();
      // Only a master answers this request with a result; as slave we reject the command, with its
      // own id so the peer can match it.
      if (p_lcb->link_role != HCI_ROLE_MASTER) {
        l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
        break;
      }
      // The second test is needed because valid_params() checks ranges only: min 40 with max 24
      // passes it, yet describes no interval.
      if (!valid_params(min, max, latency, timeout) || max < min) {
        send_peer_par_rsp(p_lcb, L2CAP_BLE_PARAMS_REJECTED, id);
        break;
      }
      send_peer_par_rsp(p_lcb, L2CAP_BLE_PARAMS_ACCEPTED, id);
      L2CAP_TRACE_DEBUG("ignore remote send conn update req, min=%d, max=%d, latency=%d, timeout=%d, "
                        "update_mask=0x%x",
                        min, max, latency, timeout, p_lcb->conn_update_mask);
      break;
    }
    case L2CAP_CMD_BLE_UPDATE_RSP:
      // Lets L2CA_SendFixedChnlData() restart the idle timing again. The result in the response is
      // not read, so acceptance and refusal end the wait alike.
      p_lcb->ble_param_req_pending = FALSE;
      btu_stop_timer(&p_lcb->timer_entry);
      // The link timer served the request: it goes back to watching the link for idleness.
      if (p_lcb->p_first_ccb == nullptr && p_lcb->link_state == LINK_CONNECTED) l2cu_no_dynamic_ccbs(p_lcb);
      break;
    default:
      L2CAP_TRACE_WARNING("L2CAP - LE - unknown cmd code: %d", cmd_code);
      l2cu_send_peer_cmd_reject(p_lcb, L2CAP_CMD_REJ_NOT_UNDERSTOOD, id, 0, 0);
      break;
  }
}

// ----- Fixed-channel API ------------------------------------------------------------------------

BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, const BD_ADDR rem_bda) {
  // The range test must stay first, as it protects the index. A channel counts as registered when
  // it has a data callback.
  if (fixed_cid < L2CAP_FIRST_FIXED_CHNL || fixed_cid > L2CAP_LAST_FIXED_CHNL ||
      l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb == nullptr) {
    L2CAP_TRACE_ERROR("L2CA_ConnectFixedChnl()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  if (!btu_seams.BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - BTU not ready", fixed_cid);
    return FALSE;
  }
  const int idx = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  // The last fixed channel runs over BR/EDR, the lower ones over LE. The transport also decides
  // which link to the peer is looked up.
  const UINT8 transport = fixed_cid < L2CAP_LAST_FIXED_CHNL ? BT_TRANSPORT_LE : BT_TRANSPORT_BR_EDR;
  const L2C_FIXED_CHNL_REG& reg = l2cb.fixed_reg[idx];
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, transport);
  if (p_lcb != nullptr) {
    // The peer's channel mask is consulted only in these two states, as a link still coming up may
    // not have it yet. CID 6 is bit 0x40 of the first byte.
    if ((p_lcb->link_state == LINK_CONNECTED || p_lcb->link_state == LINK_DISCONNECTING) &&
        (p_lcb->peer_chnl_mask[0] & (1u << fixed_cid)) == 0) {
      L2CAP_TRACE_EVENT("L2CA_ConnectFixedChnl()  CID: 0x%04x  BDA: %08x%04x not supported", fixed_cid,
                        addr_hi(rem_bda), addr_lo(rem_bda));
      return FALSE;
    }
    if (!l2cu_initialize_fixed_ccb(p_lcb, fixed_cid, &reg.fixed_chnl_opts)) {
      L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - LCB in the state %d but no CCB", fixed_cid,
                          p_lcb->link_state);
      return FALSE;
    }
    if (p_lcb->link_state == LINK_DISCONNECTING) {
      L2CAP_TRACE_DEBUG("L2CAP API - link disconnecting: RETRY LATER");
      // The channel cannot use a link that is going down, so it is left as pending. TRUE means
      // accepted; no connection callback is made here.
      p_lcb->p_pending_ccb = p_lcb->p_fixed_ccbs[idx];
      return TRUE;
    }
    // On a link already up, the callback runs inside this call, before it returns; the application
    // must be ready for that.
    if (p_lcb->link_state == LINK_CONNECTED && reg.pL2CA_FixedConn_Cb != nullptr)
      reg.pL2CA_FixedConn_Cb(rem_bda, TRUE, 0, transport);
    return TRUE;
  }
  p_lcb = l2cu_alloc_lcb(rem_bda, FALSE, transport);
  if (p_lcb == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - no LCB", fixed_cid);
    return FALSE;
  }
  if (!l2cu_initialize_fixed_ccb(p_lcb, fixed_cid, &reg.fixed_chnl_opts)) {
    // Set before the release, which ends the block, so that the reason is already in place.
    p_lcb->disc_reason = HCI_ERR_PAGE_TIMEOUT;
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - no CCB", fixed_cid);
    l2cu_release_lcb(p_lcb);
    return FALSE;
  }
  if (!l2cu_create_conn(p_lcb, transport)) {
    L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl create_conn failed");
    // Creating the connection may have released the block itself, as l2cble_init_direct_conn()
    // does on failure; the in_use test avoids a second release.
    if (p_lcb->in_use) l2cu_release_lcb(p_lcb);
    return FALSE;
  }
  return TRUE;
}

// Takes over p_buf in every case: it is freed on each failure and queued otherwise, so the caller
// must not touch it again whatever the result.
UINT16 L2CA_SendFixedChnlData(UINT16 fixed_cid, const BD_ADDR rem_bda, BT_HDR* p_buf) {
  if (fixed_cid < L2CAP_FIRST_FIXED_CHNL || fixed_cid > L2CAP_LAST_FIXED_CHNL ||
      l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb == nullptr) {
    L2CAP_TRACE_ERROR("L2CA_SendFixedChnlData()  Invalid CID: 0x%04x", fixed_cid);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  if (!btu_seams.BTM_IsDeviceUp()) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData(0x%04x) - BTU not ready", fixed_cid);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  const int idx = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  const UINT8 transport = fixed_cid < L2CAP_LAST_FIXED_CHNL ? BT_TRANSPORT_LE : BT_TRANSPORT_BR_EDR;
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, transport);
  if (p_lcb == nullptr || p_lcb->link_state == LINK_DISCONNECTING) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData(0x%04x) - no LCB", fixed_cid);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  // A channel missing from the peer's mask cannot be sent on, even if its block exists here.
  if ((p_lcb->peer_chnl_mask[0] & (1u << fixed_cid)) == 0) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData() - peer does not support fixed chnl: 0x%04x", fixed_cid);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  p_buf->event = 0;
  p_buf->layer_specific = L2CAP_FLUSHABLE_CH_BASED;
  // A registered channel need not have been connected first; sending creates its block when there
  // is none.
  if (p_lcb->p_fixed_ccbs[idx] == nullptr &&
      !l2cu_initialize_fixed_ccb(p_lcb, fixed_cid, &l2cb.fixed_reg[idx].fixed_chnl_opts)) {
    L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData() - no CCB for chnl: 0x%4x", fixed_cid);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  tL2C_CCB* p_ccb = p_lcb->p_fixed_ccbs[idx];
  // Congestion from earlier data refuses this buffer and frees it, unlike congestion that this
  // buffer itself causes, reported at the end.
  if (p_ccb->cong_sent) {
    L2CAP_TRACE_ERROR("L2CAP - CID: 0x%04x cannot send, already congested               xmit_hold_q.count: %u  "
                      "buff_quota: %u",
                      fixed_cid, p_ccb->xmit_hold_q.count, p_ccb->buff_quota);
    GKI_freebuf(p_buf);
    return L2CAP_DW_FAILED;
  }
  l2c_enqueue_peer_data(p_ccb, p_buf);
  l2c_link_check_send_pkts(p_lcb, nullptr, nullptr);
  // Traffic on a link with only fixed channels keeps it from going idle; while our parameters
  // request waits for its answer the link timer is that request's deadline, which traffic must
  // not put off.
  if (p_lcb->p_first_ccb == nullptr && p_lcb->link_state == LINK_CONNECTED && !p_lcb->ble_param_req_pending)
    l2cu_no_dynamic_ccbs(p_lcb);
  // Read after sending. L2CAP_DW_CONGESTED still means that this buffer was accepted; the caller
  // should hold back the next one, not repeat this one.
  return p_ccb->cong_sent ? L2CAP_DW_CONGESTED : L2CAP_DW_SUCCESS;
}

BOOLEAN L2CA_RemoveFixedChnl(UINT16 fixed_cid, const BD_ADDR rem_bda) {
  if (fixed_cid < L2CAP_FIRST_FIXED_CHNL || fixed_cid > L2CAP_LAST_FIXED_CHNL ||
      l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb == nullptr) {
    L2CAP_TRACE_ERROR("L2CA_RemoveFixedChnl()  Invalid CID: 0x%04x", fixed_cid);
    return FALSE;
  }
  const int idx = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  const UINT8 transport = fixed_cid < L2CAP_LAST_FIXED_CHNL ? BT_TRANSPORT_LE : BT_TRANSPORT_BR_EDR;
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, transport);
  if (p_lcb == nullptr || p_lcb->p_fixed_ccbs[idx] == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_RemoveFixedChnl()  CID: 0x%04x  BDA: %08x%04x not connected", fixed_cid,
                        addr_hi(rem_bda), addr_lo(rem_bda));
    return FALSE;
  }
  // The link goes once nothing needs it. Its idle time-out stays the one the application set:
  // taking the channel's own here would let ATT's "never" outlive the channel.
  p_lcb->disc_reason = HCI_ERR_CONN_CAUSE_LOCAL_HOST;
  l2cu_release_fixed_ccb(p_lcb, idx);
  // Without dynamic channels the link may now be idle, so its idle handling is started afresh.
  // With one open, or before the link is connected, removing the channel leaves the timing alone.
  if (p_lcb->p_first_ccb == nullptr && p_lcb->link_state == LINK_CONNECTED) l2cu_no_dynamic_ccbs(p_lcb);
  return TRUE;
}

// Unlike the other calls of this API it does not require a registered channel, but the link must
// be connected and the channel must have a block.
BOOLEAN L2CA_SetFixedChannelTout(const BD_ADDR rem_bda, UINT16 fixed_cid, UINT16 idle_tout) {
  if (fixed_cid < L2CAP_FIRST_FIXED_CHNL || fixed_cid > L2CAP_LAST_FIXED_CHNL) return FALSE;
  const int idx = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
  const UINT8 transport = fixed_cid < L2CAP_LAST_FIXED_CHNL ? BT_TRANSPORT_LE : BT_TRANSPORT_BR_EDR;
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(rem_bda, transport);
  if (p_lcb == nullptr || p_lcb->link_state != LINK_CONNECTED || p_lcb->p_fixed_ccbs[idx] == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_SetFixedChannelTout()  CID: 0x%04x  BDA: %08x%04x not connected", fixed_cid,
                        addr_hi(rem_bda), addr_lo(rem_bda));
    return FALSE;
  }
  p_lcb->p_fixed_ccbs[idx]->fixed_chnl_idle_tout = idle_tout;
  // With a dynamic channel open, only the channel's own value changes. Otherwise the new time-out
  // also becomes the link's and is applied at once, so the last call wins among several fixed
  // channels.
  if (p_lcb->p_first_ccb == nullptr) {
    p_lcb->idle_timeout = idle_tout;
    l2cu_no_dynamic_ccbs(p_lcb);
  }
  return TRUE;
}

BOOLEAN l2cble_start_queued_conn(void* p_lcb_ref) {
  auto* p_lcb = static_cast<tL2C_LCB*>(p_lcb_ref);
  // The block may have been released while its pointer waited in the queue, so it is checked
  // before use. FALSE tells the caller that nothing was started.
  if (p_lcb == nullptr || !p_lcb->in_use) return FALSE;
  // Goes past l2cble_create_conn(), whose state check could put the same block back into the
  // queue.
  return l2cble_init_direct_conn(p_lcb);
}
