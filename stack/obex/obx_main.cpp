// The layer's frame: obx_cb, the handles, the client, server and session blocks, the message
// routes of the BTU task and the layer's install.
#include <cstring>

#include "gki/gki.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/obex/obx_int.h"
#include "stack/rfcomm/port_api.h"

// Holds the layer's shared state and the bookkeeping around it: everything hangs off obx_cb, whose
// client, server and session arrays are handed out and looked up by handle. Messages of the BTU
// task enter through obx_route_msg and expired timers through obx_timer_owner, both hooked up by
// obx_install_seams. OBX_Init must run before any block is allocated, because it sets the limits
// that the searches use. A server owns a list of session blocks, and each session or client embeds
// the transport block that the RFCOMM and L2CAP code works on. The port and channel maps lead from
// a transport id back to a handle, so they are cleared before the id is.
tOBX_CB obx_cb;
// Lies outside obx_cb, so the memset in OBX_Init leaves entries that were installed earlier in
// place.
tOBX_SM_SEAMS obx_sm_seams;

namespace {

const BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// A session handle carries the server number, counted from 1, in its low byte and the session's
// index in the seven bits above it: 0x0102 is session 1 of server 2. A handle of 0 therefore names
// nothing.
constexpr UINT8 kServerNumMask = 0xFF;
constexpr UINT8 kSessionShift = 8;
constexpr UINT16 kSessionNumMask = 0x7F;

// ----- Routes -------------------------------------------------------------------------------------------------

struct tROUTE {
  UINT16 route;
  // Null until a library registers; obx_route_msg treats a null handler like an unknown route.
  tOBX_ROUTE_HANDLER* p_handler;
};
// The profile libraries' routes; the layer's own four are served directly.
tROUTE g_routes[] = {
    {BT_EVT_TO_FTP_SRVR_CMDS, nullptr}, {BT_EVT_TO_FTP_CLNT_CMDS, nullptr}, {BT_EVT_TO_OPP_SRVR_CMDS, nullptr},
    {BT_EVT_TO_OPP_CLNT_CMDS, nullptr}, {BT_EVT_TO_BPP_PR_CMDS, nullptr},   {BT_EVT_TO_BPP_SND_CMDS, nullptr},
    {BT_EVT_TO_BIP_CMDS, nullptr},
};

// The layer's own four routes are matched first and are absent from the table, so
// obx_register_route cannot replace them.
void obx_route_msg(UINT16 route, void* p_data) {
  switch (route) {
    case BT_EVT_TO_OBX_CL_MSG: obx_cl_proc_evt(p_data); return;
    case BT_EVT_TO_OBX_SR_MSG: obx_sr_proc_evt(p_data); return;
    case BT_EVT_TO_OBX_CL_L2C_MSG: obx_cl_proc_l2c_evt(p_data); return;
    case BT_EVT_TO_OBX_SR_L2C_MSG: obx_sr_proc_l2c_evt(p_data); return;
    default: break;
  }
  for (const tROUTE& r : g_routes) {
    if (r.route == route && r.p_handler != nullptr) {
      r.p_handler(route, p_data);
      return;
    }
  }
  // The BTU task frees the message.
  OBX_TRACE_WARNING("no handler for OBEX route 0x%04x: message dropped", route);
}

void obx_timer_owner(UINT16 type, tGKI_TIMER_LIST_ENT* p_tle) {
  // Client and server timers are offered to obx_retry_timeout first, and a true result ends the
  // handling, so that expiry does not reach the response timeouts below. The session timer skips
  // this step.
  if (type != BTU_TTYPE_OBX_SVR_SESS_TO && obx_retry_timeout(p_tle)) return;
  switch (type) {
    case BTU_TTYPE_OBX_CLIENT_TO: obx_cl_timeout(p_tle); break;
    case BTU_TTYPE_OBX_SERVER_TO: obx_sr_timeout(p_tle); break;
    case BTU_TTYPE_OBX_SVR_SESS_TO: obx_sr_sess_timeout(p_tle); break;
    default: break;
  }
}

// The send function tells which map the id belongs to, so this must run while both p_send_fn and
// id still hold their old values. Port ids count from 1, so port 3 clears hdl_map[2]. An id of 0
// is outside the port range and changes nothing there, which lets blocks without a transport pass
// through.
void clear_map_entry(tOBX_COMM_CB* p_pcb) {
  if (p_pcb->p_send_fn == obx_l2c_snd_msg) {
    if (p_pcb->id >= OBX_FIRST_LCID && p_pcb->id < OBX_FIRST_LCID + OBX_NUM_CHANNEL_MAP)
      obx_cb.l2c_map[p_pcb->id - OBX_FIRST_LCID] = 0;
  } else if (p_pcb->id >= 1 && p_pcb->id <= OBX_NUM_PORT_MAP) {
    obx_cb.hdl_map[p_pcb->id - 1] = 0;
  }
}

}  // namespace

void obx_sm_seams_reset(void) {
  obx_sm_seams = {obx_cl_proc_pkt, obx_sr_proc_pkt, obx_csm_event, obx_ssm_event};
}

// Accepts just the routes listed in g_routes and returns FALSE for others. A later call for the
// same route replaces the handler, and passing null removes it.
BOOLEAN obx_register_route(UINT16 route, tOBX_ROUTE_HANDLER* p_handler) {
  for (tROUTE& r : g_routes) {
    if (r.route == route) {
      r.p_handler = p_handler;
      return TRUE;
    }
  }
  return FALSE;
}

void obx_install_seams(void) {
  // A null cl_proc_pkt stands for a table that was never filled; a table with that entry set is
  // kept whole, so whoever presets it must fill the other entries too.
  if (obx_sm_seams.cl_proc_pkt == nullptr) obx_sm_seams_reset();
  btu_seams.OBX_Init = OBX_Init;
  btu_seams.obex_msg = obx_route_msg;
  btu_register_timer_owner(BTU_TTYPE_OBX_CLIENT_TO, obx_timer_owner);
  btu_register_timer_owner(BTU_TTYPE_OBX_SERVER_TO, obx_timer_owner);
  btu_register_timer_owner(BTU_TTYPE_OBX_SVR_SESS_TO, obx_timer_owner);
}

// ----- Layer --------------------------------------------------------------------------------------------------

void OBX_Init(void) {
  // Clears pointers, queues and timers without releasing them, so it belongs at start-up, before
  // any block holds a buffer or a running timer.
  std::memset(&obx_cb, 0, sizeof(obx_cb));
  if (obx_sm_seams.cl_proc_pkt == nullptr) obx_sm_seams_reset();
  obx_cb.trace_level = OBX_DEF_TRACE_LEVEL;
  obx_cb.num_client = OBX_NUM_CLIENTS;
  obx_cb.num_server = OBX_NUM_SERVERS;
  obx_cb.num_sr_sess = OBX_NUM_SR_SESSIONS;
  obx_cb.next_cid = 1;
  obx_cb.timeout_val = OBX_DEF_TIMEOUT;
  obx_cb.sess_tout_val = OBX_SESS_TIMEOUT_VALUE;
  obx_cb.max_rx_qcount = OBX_MAX_RX_QUEUE_COUNT;
}

UINT8 OBX_SetTraceLevel(UINT8 level) {
  // 0xFF is a query: the level stays as it is and is just returned.
  if (level != 0xFF) obx_cb.trace_level = level;
  return obx_cb.trace_level;
}

// Returns the transmit MTU, or the receive MTU when the handle carries OBX_HANDLE_RX_MTU_MASK.
// Unknown handles and blocks whose MTU is still 0 yield OBX_MIN_MTU, so callers cannot use the
// result to test whether a handle is valid.
UINT16 OBX_HandleToMtu(tOBX_HANDLE handle) {
  const bool rx = (handle & OBX_HANDLE_RX_MTU_MASK) != 0;
  // The flag has to come off first, because the lookups compare the whole handle with the stored
  // one.
  const tOBX_HANDLE h = static_cast<tOBX_HANDLE>(handle & ~OBX_HANDLE_RX_MTU_MASK);
  UINT16 mtu = 0;
  if (h != OBX_HANDLE_NULL) {
    const tOBX_COMM_CB* p_pcb = nullptr;
    if (h & OBX_CL_HANDLE_MASK) {
      if (tOBX_CL_CB* p_cb = obx_cl_get_cb(h)) p_pcb = &p_cb->ll_cb;
    } else if (tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(h)) {
      if (p_scb->ll_cb.handle != 0) p_pcb = &p_scb->ll_cb;
    }
    if (p_pcb != nullptr) mtu = rx ? p_pcb->rx_mtu : p_pcb->tx_mtu;
  }
  if (mtu < OBX_MIN_MTU) mtu = OBX_MIN_MTU;
  OBX_TRACE_DEBUG("OBX_HandleToMtu handle: 0x%x, rx:%x, mtu:%d", handle, rx, mtu);
  return mtu;
}

// A result of 0 means no address: a null output, an unknown handle, no transport id or a link that
// is not up. For L2CAP the block's own channel state decides and the stored address is copied; for
// RFCOMM the port is asked.
UINT16 OBX_GetPeerAddr(tOBX_HANDLE handle, BD_ADDR bd_addr) {
  if (bd_addr == nullptr) return 0;
  if (handle & OBX_CL_HANDLE_MASK) {
    tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
    if (p_cb == nullptr || p_cb->ll_cb.id == 0) return 0;
    if (obx_is_l2c(&p_cb->ll_cb)) {
      if (p_cb->ll_cb.ch_state != OBX_CH_OPEN) return 0;
      bdaddr_copy(bd_addr, p_cb->peer_addr);
      return p_cb->ll_cb.id;
    }
    UINT16 lcid = 0;
    if (PORT_CheckConnection(p_cb->ll_cb.id, p_cb->peer_addr, &lcid) != PORT_SUCCESS) return 0;
    bdaddr_copy(bd_addr, p_cb->peer_addr);
    return p_cb->ll_cb.id;
  }
  tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(handle);
  if (p_scb == nullptr || p_scb->ll_cb.id == 0) return 0;
  if (obx_is_l2c(&p_scb->ll_cb)) {
    if (p_scb->ll_cb.ch_state != OBX_CH_OPEN) return 0;
    bdaddr_copy(bd_addr, p_scb->peer_addr);
    return p_scb->ll_cb.id;
  }
  UINT16 lcid = 0;
  if (PORT_CheckConnection(p_scb->ll_cb.id, bd_addr, &lcid) != PORT_SUCCESS) return 0;
  return lcid;
}

// Serves client handles only, since obx_cl_get_cb turns down server handles. The address and
// channel that PORT_CheckConnection fills in are discarded; the call is made to learn whether the
// port is connected.
tOBX_STATUS OBX_GetPortHandle(tOBX_HANDLE handle, UINT16* p_port_handle) {
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (p_cb == nullptr || p_port_handle == nullptr) return OBX_BAD_HANDLE;
  BD_ADDR addr;
  UINT16 lcid = 0;
  if (PORT_CheckConnection(p_cb->ll_cb.id, addr, &lcid) != PORT_SUCCESS) return OBX_NO_RESOURCES;
  *p_port_handle = p_cb->ll_cb.id;
  return OBX_SUCCESS;
}

// ----- Clients ---------------------------------------------------------------------------------------------------

tOBX_CL_CB* obx_cl_alloc_cb(void) {
  for (int i = 0; i < obx_cb.num_client; ++i) {
    // The search starts behind the slot handed out last and wraps, so a freed handle is not reused
    // at once while other slots are free. With four clients and next_ind 4, the first slot tried
    // is 0.
    const int yy = (obx_cb.next_ind + i) % obx_cb.num_client;
    tOBX_CL_CB* p_cb = &obx_cb.client[yy];
    if (p_cb->ll_cb.handle != 0) continue;
    p_cb->ll_cb.handle = static_cast<tOBX_HANDLE>((yy + 1) | OBX_CL_HANDLE_MASK);
    obx_cb.next_ind = static_cast<UINT8>(yy + 1);
    p_cb->conn_id = OBX_INVALID_CONN_ID;
    p_cb->ll_cb.tx_mtu = 0;
    // Lets the timeout code get from the timer entry back to the block that contains it.
    p_cb->ll_cb.tle.param = reinterpret_cast<uintptr_t>(p_cb);
    p_cb->psm = 0;
    p_cb->srm = 0;
    GKI_init_queue(&p_cb->ll_cb.rx_q);
    OBX_TRACE_DEBUG("obx_cl_alloc_cb obx handle:0x%x, yy:%d, next: %d", p_cb->ll_cb.handle, yy, obx_cb.next_ind);
    return p_cb;
  }
  return nullptr;
}

tOBX_CL_CB* obx_cl_get_cb(tOBX_HANDLE handle) {
  if ((handle & OBX_CL_HANDLE_MASK) == 0) return nullptr;
  const int n = handle & ~OBX_CL_HANDLE_MASK;
  if (n < 1 || n > obx_cb.num_client) return nullptr;
  tOBX_CL_CB* p_cb = &obx_cb.client[n - 1];
  // A free slot has handle 0, so the comparison also rejects the handle of a client that has been
  // freed.
  return p_cb->ll_cb.handle == handle ? p_cb : nullptr;
}

// Releases all the client holds and makes the slot free by zeroing its handle. The map entry goes
// first because it is found through the id, and the timer is stopped before the memset because its
// list entry lies inside the block.
void obx_cl_free_cb(tOBX_CL_CB* p_cb) {
  if (p_cb == nullptr) return;
  OBX_TRACE_DEBUG("obx_cl_free_cb id: %d, sess_st:%d", p_cb->ll_cb.id, p_cb->sess_st);
  clear_map_entry(&p_cb->ll_cb);
  for (BT_HDR** pp : {&p_cb->p_next_req, &p_cb->p_saved_req, &p_cb->p_auth}) {
    if (*pp != nullptr) GKI_freebuf(*pp);
    *pp = nullptr;
  }
  obx_free_buf(&p_cb->ll_cb);
  if (p_cb->psm != 0) L2CA_Deregister(p_cb->psm);
  obx_stop_timer(&p_cb->ll_cb.tle);
  // A port open in progress may still point here, and the management callback would otherwise post
  // a failure to a freed block.
  if (obx_cb.p_temp_pcb == &p_cb->ll_cb) obx_cb.p_temp_pcb = nullptr;
  std::memset(p_cb, 0, sizeof(*p_cb));
}

tOBX_CL_CB* obx_cl_cb_by_lcb(tOBX_COMM_CB* p_lcb) {
  for (tOBX_CL_CB& cb : obx_cb.client)
    if (&cb.ll_cb == p_lcb) return &cb;
  return nullptr;
}

// ----- Servers ---------------------------------------------------------------------------------------------------

tOBX_HANDLE obx_sr_alloc_cb(const tOBX_SR_ALLOC* p_params) {
  if (p_params == nullptr || p_params->max_sessions == 0 || p_params->max_sessions > OBX_MAX_SR_SESSION) return 0;
  int yy = -1;
  for (int i = 0; i < obx_cb.num_server; ++i) {
    if (obx_cb.server[i].scn == 0 && obx_cb.server[i].psm == 0 && obx_cb.server[i].p_cback == nullptr) {
      yy = i;
      break;
    }
  }
  if (yy < 0) return 0;
  tOBX_SR_CB* p_cb = &obx_cb.server[yy];
  const tOBX_HANDLE server = static_cast<tOBX_HANDLE>(yy + 1);
  p_cb->scn = p_params->scn;
  p_cb->psm = p_params->psm;
  p_cb->p_cback = p_params->p_cback;
  OBX_TRACE_DEBUG("obx_sr_alloc_cb num sess: %d", p_params->max_sessions);
  UINT8 found = 0;
  for (int i = 0; i < obx_cb.num_sr_sess && found < p_params->max_sessions; ++i) {
    tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[i];
    if (p_scb->ll_cb.handle != 0) continue;
    std::memset(p_scb, 0, sizeof(*p_scb));
    p_scb->ll_cb.handle = static_cast<tOBX_HANDLE>(server | (found << kSessionShift));
    p_scb->ll_cb.tx_mtu = 0;
    p_scb->ll_cb.rx_mtu = p_params->mtu;
    p_scb->ll_cb.tle.param = reinterpret_cast<uintptr_t>(p_scb);
    GKI_init_queue(&p_scb->ll_cb.rx_q);
    p_scb->handle = server;
    p_scb->srm = p_params->srm;
    p_scb->srmp = p_params->get_nonf ? OBX_SRMP_NONF_EVT : 0;
    p_scb->cur_op = OBX_CUR_OP_NONE;
    // Stored as index plus one, so that 0 in sess means no session; readers subtract one again.
    p_cb->sess[found] = static_cast<UINT8>(i + 1);
    OBX_TRACE_DEBUG("[%d]: 0x%x", found, p_scb->ll_cb.handle);
    ++found;
  }
  bool ok = found == p_params->max_sessions;
  // L2CAP requires a PSM with an odd low byte and an even high byte. 0x1021 gives 0x0001 and is
  // registered, 0x1121 gives 0x0101 and is not, and 0, a server without L2CAP, is skipped as well.
  if (ok && (p_params->psm & 0x0101) == 0x0001) {
    if (obx_register_l2c(nullptr, p_params->psm) == 0) {
      OBX_TRACE_ERROR("Cannot register to L2CAP");
      ok = false;
    }
  }
  if (!ok) {
    OBX_TRACE_ERROR("not enough resources: release the allocated ones");
    // Only the blocks claimed in this call are cleared; they hold no buffers yet, so zeroing is
    // enough to return them.
    for (UINT8 k = 0; k < found; ++k) std::memset(&obx_cb.sr_sess[p_cb->sess[k] - 1], 0, sizeof(tOBX_SR_SESS_CB));
    std::memset(p_cb, 0, sizeof(*p_cb));
    return 0;
  }
  // Set last: while it is 0, obx_sr_get_scb finds none of the new sessions.
  p_cb->num_sess = found;
  p_cb->nonce = p_params->nonce;
  UINT8 max_suspend = p_params->max_suspend;
  // A server with a nonce gets room for at least one suspended session, even if the caller asked
  // for 0; the next line caps the number.
  if (p_params->nonce != 0 && max_suspend == 0) max_suspend = 1;
  if (max_suspend > OBX_MAX_SR_SESSION) max_suspend = OBX_MAX_SR_SESSION;
  p_cb->max_suspend = max_suspend;
  return server;
}

// Looks at the low byte alone, so a session handle also finds its server: 0x0102 leads to server
// 2.
tOBX_SR_CB* obx_sr_get_cb(tOBX_HANDLE handle) {
  const int n = handle & kServerNumMask;
  if (n < 1 || n > obx_cb.num_server) return nullptr;
  tOBX_SR_CB* p_cb = &obx_cb.server[n - 1];
  return p_cb->p_cback != nullptr ? p_cb : nullptr;
}

// Goes from server number to session index to the pool entry in sr_sess, checking each range. The
// last comparison turns down handles with other bits set and entries whose block no longer carries
// this handle.
tOBX_SR_SESS_CB* obx_sr_get_scb(tOBX_HANDLE handle) {
  if (handle & OBX_CL_HANDLE_MASK) return nullptr;
  const int n = handle & kServerNumMask;
  const int k = (handle >> kSessionShift) & kSessionNumMask;
  if (n < 1 || n > obx_cb.num_server) return nullptr;
  const tOBX_SR_CB* p_cb = &obx_cb.server[n - 1];
  if (k >= p_cb->num_sess || k >= OBX_MAX_SR_SESSION) return nullptr;
  const int idx = p_cb->sess[k];
  if (idx < 1 || idx > obx_cb.num_sr_sess) return nullptr;
  tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[idx - 1];
  return p_scb->ll_cb.handle == handle ? p_scb : nullptr;
}

// Frees the buffers and stops the timer but leaves handle, id and state, so obx_sr_free_cb can
// still find the map entry afterwards.
void obx_sr_free_scb(tOBX_SR_SESS_CB* p_scb) {
  if (p_scb == nullptr) return;
  OBX_TRACE_DEBUG("obx_sr_free_scb shandle:0x%x, sess_st:%d", p_scb->ll_cb.handle, p_scb->sess_st);
  for (BT_HDR** pp : {&p_scb->p_saved_msg, &p_scb->p_next_rsp}) {
    if (*pp != nullptr) GKI_freebuf(*pp);
    *pp = nullptr;
  }
  obx_free_buf(&p_scb->ll_cb);
  obx_stop_timer(&p_scb->ll_cb.tle);
}

void obx_sr_free_cb(tOBX_HANDLE handle) {
  OBX_TRACE_DEBUG("obx_sr_free_cb handle:0x%x", handle);
  const int n = handle & kServerNumMask;
  if (n < 1 || n > obx_cb.num_server) return;
  tOBX_SR_CB* p_cb = &obx_cb.server[n - 1];
  for (int k = 0; k < p_cb->num_sess && k < OBX_MAX_SR_SESSION; ++k) {
    const int idx = p_cb->sess[k];
    if (idx < 1 || idx > obx_cb.num_sr_sess) continue;
    tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[idx - 1];
    obx_sr_free_scb(p_scb);
    clear_map_entry(&p_scb->ll_cb);
    std::memset(p_scb, 0, sizeof(*p_scb));
  }
  if (p_cb->p_auth != nullptr) GKI_freebuf(p_cb->p_auth);
  // Must come before the memset, while the server block still holds what it needs to release its
  // suspended sessions.
  obx_free_suspended(p_cb);
  std::memset(p_cb, 0, sizeof(*p_cb));
}

tOBX_SR_SESS_CB* obx_sr_scb_by_lcb(tOBX_COMM_CB* p_lcb) {
  for (tOBX_SR_SESS_CB& scb : obx_cb.sr_sess)
    if (&scb.ll_cb == p_lcb) return &scb;
  return nullptr;
}

tOBX_SR_CB* obx_sr_cb_by_psm(UINT16 psm) {
  for (int i = 0; i < obx_cb.num_server; ++i) {
    // PSM 0 marks a server without L2CAP, so it must not match a search.
    if (obx_cb.server[i].psm == psm && psm != 0 && obx_cb.server[i].p_cback != nullptr) {
      OBX_TRACE_ERROR("obx_sr_cb_by_psm: Found server with index %d", i);
      return &obx_cb.server[i];
    }
  }
  OBX_TRACE_ERROR("obx_sr_cb_by_psm: Server NOT FOUND!");
  return nullptr;
}

// Picks a session for an incoming L2CAP channel. A session without a transport is preferred;
// failing that, one whose RFCOMM port merely listens gives it up, while connected sessions are
// left alone. The id is 0 on return, so until the caller stores the channel id, another call would
// pick the same session.
tOBX_SR_SESS_CB* obx_sr_get_l2c_scb(UINT16 psm) {
  tOBX_SR_CB* p_cb = obx_sr_cb_by_psm(psm);
  if (p_cb == nullptr) return nullptr;
  tOBX_SR_SESS_CB* p_found = nullptr;
  for (int k = 0; k < p_cb->num_sess && p_found == nullptr; ++k) {
    tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[p_cb->sess[k] - 1];
    if (p_scb->ll_cb.id == 0) p_found = p_scb;
  }
  for (int k = 0; k < p_cb->num_sess && p_found == nullptr; ++k) {
    tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[p_cb->sess[k] - 1];
    if (p_scb->ll_cb.p_send_fn == obx_rfc_snd_msg && p_scb->state == OBX_SS_NOT_CONNECTED) {
      // Its RFCOMM listener gives way to the channel.
      const UINT16 port = p_scb->ll_cb.id;
      // Unmapping before the port is removed means that callbacks raised by the removal find no
      // block. It also has to precede the change of p_send_fn below, which selects the map.
      clear_map_entry(&p_scb->ll_cb);
      RFCOMM_RemoveConnection(port);
      RFCOMM_RemoveServer(port);
      obx_free_buf(&p_scb->ll_cb);
      obx_stop_timer(&p_scb->ll_cb.tle);
      p_scb->ll_cb.id = 0;
      p_found = p_scb;
    }
  }
  if (p_found != nullptr) {
    p_found->ll_cb.p_close_fn = obx_close_l2c;
    p_found->ll_cb.p_send_fn = obx_l2c_snd_msg;
  }
  return p_found;
}

// Steps before it returns, so the first id after OBX_Init is 2. Ids held by allocated clients are
// skipped; the loop ends because there are far fewer clients than ids.
UINT32 obx_sr_get_next_conn_id(void) {
  for (;;) {
    UINT32 cid = obx_cb.next_cid + 1;
    // 0 and 0xFFFFFFFF mean "none"; the count goes from 0xFFFFFFFE back to 1.
    if (cid == 0 || cid == OBX_INVALID_CONN_ID) cid = 1;
    obx_cb.next_cid = cid;
    bool taken = false;
    for (const tOBX_CL_CB& cb : obx_cb.client)
      if (cb.ll_cb.handle != 0 && cb.conn_id == cid) taken = true;
    if (!taken) return cid;
    OBX_TRACE_WARNING(" **** OBX CONN_ID Collision (0x%08x)  trying another...", cid);
  }
}

// Keeps at most one idle RFCOMM listener per server. If none listens, the first session without a
// transport gets the port; if opening fails, no further session is tried.
void obx_add_port(tOBX_HANDLE handle) {
  OBX_TRACE_DEBUG("obx_add_port handle:0x%x", handle);
  tOBX_SR_CB* p_cb = obx_sr_get_cb(handle);
  if (p_cb == nullptr || p_cb->scn == 0) return;
  OBX_TRACE_DEBUG("num_sess:%d scn:%d", p_cb->num_sess, p_cb->scn);
  for (int k = 0; k < p_cb->num_sess; ++k) {
    const tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[p_cb->sess[k] - 1];
    if (p_scb->ll_cb.p_send_fn == obx_rfc_snd_msg && p_scb->ll_cb.id != 0 && p_scb->state == OBX_SS_NOT_CONNECTED)
      return;  // one already listens
  }
  // Each session started with the server's MTU, so the first one supplies it for the session about
  // to listen.
  const UINT16 rx_mtu = obx_cb.sr_sess[p_cb->sess[0] - 1].ll_cb.rx_mtu;
  for (int k = 0; k < p_cb->num_sess; ++k) {
    tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[p_cb->sess[k] - 1];
    if (p_scb->ll_cb.id != 0) continue;
    p_scb->ll_cb.rx_mtu = rx_mtu;
    // The state changes only when the port opened, since an id together with OBX_SS_NOT_CONNECTED
    // is what marks a listener in the check above.
    if (obx_open_port(&p_scb->ll_cb, kAnyAddr, p_cb->scn) == OBX_SUCCESS) p_scb->state = OBX_SS_NOT_CONNECTED;
    return;
  }
}

// Detaches a block from its port or channel but keeps its handle and MTUs, so that the same
// session can take another transport. The map entry must go before the id is zeroed.
void obx_release_transport(tOBX_COMM_CB* p_pcb) {
  clear_map_entry(p_pcb);
  obx_free_buf(p_pcb);
  obx_stop_timer(&p_pcb->tle);
  p_pcb->id = 0;
  p_pcb->ch_state = OBX_CH_IDLE;
  p_pcb->ch_flags = 0;
  p_pcb->cong = FALSE;
  p_pcb->stopped = FALSE;
  p_pcb->wait_buf = FALSE;
}

BT_HDR* obx_build_dummy_rsp(tOBX_SR_SESS_CB* p_scb, UINT8 rsp_code) {
  BT_HDR* p_pkt = OBX_HdrInit(p_scb->ll_cb.handle, GKI_BUF2_SIZE);
  if (p_pkt == nullptr) return nullptr;
  UINT8 fixed[8] = {static_cast<UINT8>(rsp_code | OBX_FINAL), 0, 3};
  UINT16 len = 3;
  // Connection id 0 means none, and the header is left out. Otherwise its identifier and four
  // bytes, high byte first, follow the three fixed ones: 0x12345678 is written as 12 34 56 78.
  if (p_scb->conn_id != 0) {
    fixed[3] = OBX_HI_CONN_ID;
    fixed[4] = static_cast<UINT8>(p_scb->conn_id >> 24);
    fixed[5] = static_cast<UINT8>(p_scb->conn_id >> 16);
    fixed[6] = static_cast<UINT8>(p_scb->conn_id >> 8);
    fixed[7] = static_cast<UINT8>(p_scb->conn_id);
    len = 8;
  }
  obx_prepend_fixed(p_pkt, fixed, len);
  p_pkt->event = OBX_KIND_PUT_RSP;
  return p_pkt;
}
