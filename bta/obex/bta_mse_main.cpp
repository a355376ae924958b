// The message access server's dispatch: the event handler that routes every message to a session
// or a notification client, the instance life cycle (enable, start, stop, close, disable), the
// session state table and OBEX callback, the link bookkeeping towards the power manager, and the
// MAS and MNS records.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_mse_int.h"
#include "bta/sys/bta_utils.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/goep/goep_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_record_util.h"

// Zero is a meaningful starting point for this block: both idle states are 0, `in_use` is FALSE
// and buffer pointers are null. The enable, start and clean-up code relies on that when it resets
// parts of it with memset.
tBTA_MSE_CB bta_mse_cb;

// The two Targets differ only in their fourth byte, 0x40 here against 0x41 for the MNS.
// `api_start` holds a second copy of this one in `kTarget`, so a change has to be made in both
// places.
const UINT8 BTA_MSE_MAS_TARGET[16] = {0xBB, 0x58, 0x2B, 0x40, 0x42, 0x0C, 0x11, 0xDB,
                                      0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
const UINT8 BTA_MSE_MNS_TARGET[16] = {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB,
                                      0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

namespace {

// An alias, not a copy: clearing `cb` clears the global block that the session and notification
// client code also use.
tBTA_MSE_CB& cb = bta_mse_cb;

constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
constexpr UINT16 kUuidProtocolObex = 0x0008;

using tACTION = void (*)(UINT8, UINT8, tBTA_MSE_DATA*);
// One transition of the session table. `bta_mse_sm_execute` takes the first row whose state and
// event both match, so a second row for the same pair would have no effect.
struct Row {
  UINT8 state;
  UINT16 event;
  tACTION action;
  // A row that names its own state here keeps the session where it is, unless the action itself
  // changes the state.
  UINT8 next;
};

constexpr UINT8 CONN = BTA_MSE_MA_CONN_ST;
constexpr UINT8 CLOSING = BTA_MSE_MA_CLOSING_ST;
constexpr UINT8 LISTEN = BTA_MSE_MA_LISTEN_ST;

// A store callback that arrives while the session is closing has no response left to build. It
// goes to the close completion instead of the handler that would have continued the operation.
void close_cmpl_from_ci(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) { bta_mse_ma_close_complete(i, s, p_data); }

// clang-format off
// The next state is stored before the action runs. Pairs without a row are ignored (an OBEX
// request of one is answered Bad Request by the ignore action, so that no request stays open).
const Row kRows[] = {
    {LISTEN,  BTA_MSE_MA_OBX_CONN_EVT,           bta_mse_ma_obx_connect,           CONN},
    {CONN,    BTA_MSE_INT_CLOSE_EVT,             bta_mse_ma_int_close,             CLOSING},
    {CONN,    BTA_MSE_API_ACCESSRSP_EVT,         bta_mse_ma_api_accessrsp,         CONN},
    {CONN,    BTA_MSE_API_UPD_IBX_RSP_EVT,       bta_mse_ma_api_upd_ibx_rsp,       CONN},
    {CONN,    BTA_MSE_API_SET_NOTIF_REG_RSP_EVT, bta_mse_ma_api_set_notif_reg_rsp, CONN},
    {CONN,    BTA_MSE_CI_GET_FENTRY_EVT,         bta_mse_ma_ci_get_folder_entry,   CONN},
    {CONN,    BTA_MSE_CI_GET_ML_INFO_EVT,        bta_mse_ma_ci_get_ml_info,        CONN},
    {CONN,    BTA_MSE_CI_GET_ML_ENTRY_EVT,       bta_mse_ma_ci_get_ml_entry,       CONN},
    {CONN,    BTA_MSE_CI_GET_MSG_EVT,            bta_mse_ma_ci_get_msg,            CONN},
    {CONN,    BTA_MSE_CI_PUSH_MSG_EVT,           bta_mse_ma_ci_push_msg,           CONN},
    {CONN,    BTA_MSE_CI_DEL_MSG_EVT,            bta_mse_ma_ci_del_msg,            CONN},
    {CONN,    BTA_MSE_MA_OBX_CONN_EVT,           bta_mse_ma_conn_err_rsp,          CONN},
    {CONN,    BTA_MSE_MA_OBX_DISC_EVT,           bta_mse_ma_obx_disc,              CLOSING},
    {CONN,    BTA_MSE_MA_OBX_ABORT_EVT,          bta_mse_ma_obx_abort,             CONN},
    {CONN,    BTA_MSE_MA_OBX_CLOSE_EVT,          bta_mse_ma_obx_close,             CLOSING},
    {CONN,    BTA_MSE_MA_OBX_PUT_EVT,            bta_mse_ma_obx_put,               CONN},
    {CONN,    BTA_MSE_MA_OBX_GET_EVT,            bta_mse_ma_obx_get,               CONN},
    {CONN,    BTA_MSE_MA_OBX_SETPATH_EVT,        bta_mse_ma_obx_setpath,           CONN},
    {CONN,    BTA_MSE_MA_OBX_ACTION_EVT,         bta_mse_ma_obx_unknown_rsp,       CONN},
    {CLOSING, BTA_MSE_INT_CLOSE_EVT,             bta_mse_ma_int_close,             CLOSING},
    {CLOSING, BTA_MSE_CI_GET_FENTRY_EVT,         close_cmpl_from_ci,               CLOSING},
    {CLOSING, BTA_MSE_CI_GET_ML_INFO_EVT,        close_cmpl_from_ci,               CLOSING},
    {CLOSING, BTA_MSE_CI_GET_ML_ENTRY_EVT,       close_cmpl_from_ci,               CLOSING},
    {CLOSING, BTA_MSE_CI_GET_MSG_EVT,            close_cmpl_from_ci,               CLOSING},
    {CLOSING, BTA_MSE_CI_PUSH_MSG_EVT,           close_cmpl_from_ci,               CLOSING},
    {CLOSING, BTA_MSE_CI_DEL_MSG_EVT,            close_cmpl_from_ci,               CLOSING},
    {CLOSING, BTA_MSE_MA_OBX_CONN_EVT,           bta_mse_ma_conn_err_rsp,          CLOSING},
    {CLOSING, BTA_MSE_MA_OBX_ABORT_EVT,          bta_mse_ma_obx_abort,             CLOSING},
    {CLOSING, BTA_MSE_MA_OBX_CLOSE_EVT,          bta_mse_ma_obx_close,             CLOSING},
    {CLOSING, BTA_MSE_CLOSE_CMPL_EVT,            bta_mse_ma_close_complete,        LISTEN},
};
// clang-format on

const char* ma_state_name(UINT8 state) {
  switch (state) {
    case BTA_MSE_MA_IDLE_ST: return "BTA_MSE_MA_IDLE_ST";
    case BTA_MSE_MA_LISTEN_ST: return "BTA_MSE_MA_LISTEN_ST";
    case BTA_MSE_MA_CONN_ST: return "BTA_MSE_MA_CONN_ST";
    case BTA_MSE_MA_CLOSING_ST: return "BTA_MSE_MA_CLOSING_ST";
    default: return "Unknown MSE MA state";
  }
}

// T has to begin with a BT_HDR, because the event is written through a cast of the buffer's start.
// The remaining fields are zeroed, so a sender sets only what its message needs. Returns null when
// no buffer is available.
template <class T>
T* new_msg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  return p;
}

// Looks only at instances in use, since a free slot's zeroed id would otherwise match instance id
// 0. `*p_idx` is written only on a match.
BOOLEAN find_inst_by_id(UINT8 mas_inst_id, UINT8* p_idx) {
  for (UINT8 i = 0; i < BTA_MSE_NUM_INST; ++i)
    if (cb.scb[i].in_use && cb.scb[i].mas_inst_id == mas_inst_id) {
      *p_idx = i;
      return TRUE;
    }
  return FALSE;
}

// Scans the sessions of the instances in use and then the notification clients for one that
// belongs to the peer. With `busy` set, an entry counts only while it has an operation running.
// With `connected_only_sessions` set, a closing session no longer counts, so the last session to
// leave the connected state does not keep its own link alive.
bool peer_has_activity(const BD_ADDR bd_addr, bool connected_only_sessions, bool busy) {
  for (const tBTA_MSE_MA_CB& m : cb.scb) {
    if (!m.in_use) continue;
    for (const tBTA_MSE_MA_SESS_CB& s : m.sess) {
      if (s.state != BTA_MSE_MA_CONN_ST && !(s.state == BTA_MSE_MA_CLOSING_ST && !connected_only_sessions)) continue;
      if (std::memcmp(s.bd_addr, bd_addr, BD_ADDR_LEN) != 0) continue;
      if (!busy || s.oper != BTA_MSE_OPER_NONE) return true;
    }
  }
  for (const tBTA_MSE_MN_CB& c : cb.ccb)
    if (c.in_use && std::memcmp(c.bd_addr, bd_addr, BD_ADDR_LEN) == 0 && (!busy || c.oper != 0)) return true;
  return false;
}

// Link entries are kept per peer, not per session, so several sessions and a notification client
// of one device share a single entry.
tBTA_MSE_PM_CB* find_pm(const BD_ADDR bd_addr) {
  for (tBTA_MSE_PM_CB& p : cb.pcb)
    if (p.in_use && std::memcmp(p.bd_addr, bd_addr, BD_ADDR_LEN) == 0) return &p;
  return nullptr;
}

// Reports only real changes for the peer. Busy is sent once, on the first operation. Idle is sent
// only when no connected session or client of that peer still has one. If a listing and a
// notification overlap, the end of the first leaves the peer busy and the end of the second
// reports idle.
void update_busy(const BD_ADDR bd_addr, bool now_busy) {
  tBTA_MSE_PM_CB* p = find_pm(bd_addr);
  // Without an open link entry nothing is reported, so `bta_mse_pm_conn_open` has to come before
  // the first operation for that operation to count.
  if (p == nullptr || !p->opened) return;
  if (now_busy) {
    if (!p->busy) {
      p->busy = TRUE;
      bta_sys_notify_busy(BTA_ID_MSE, cb.app_id, bd_addr);
    }
  } else if (p->busy && !peer_has_activity(bd_addr, true, true)) {
    p->busy = FALSE;
    bta_sys_notify_idle(BTA_ID_MSE, cb.app_id, bd_addr);
  }
}

// Needs the channel, PSM, instance id, message types and features already stored in the instance.
// A failure at any step deletes the partly built record and leaves `sdp_handle` at 0, the value
// `bta_mse_clean_mas_service` reads as no record to delete.
void mas_sdp_register(tBTA_MSE_MA_CB& m) {
  const UINT16 uuid = BTA_MSE_MAS_UUID;
  const tGOEP_STATUS s = GOEP_Register(m.servname, &m.sdp_handle, m.scn, 1, &uuid, BTA_MSE_MAP_UUID,
                                       BTA_MSE_MAP_VERSION);
  bool ok = s == GOEP_SUCCESS && m.sdp_handle != 0;
  if (ok) {
    // SDP integers are sent most significant byte first, so the bytes are laid out by hand instead
    // of passing the address of the host integer. Features 0x0000001F become 00 00 00 1F, and a
    // PSM of 0x1001 becomes 10 01.
    const UINT8 feat[4] = {static_cast<UINT8>(m.sup_features >> 24), static_cast<UINT8>(m.sup_features >> 16),
                           static_cast<UINT8>(m.sup_features >> 8), static_cast<UINT8>(m.sup_features)};
    const UINT8 psm[2] = {static_cast<UINT8>(m.psm >> 8), static_cast<UINT8>(m.psm)};
    // The && chain stops at the first attribute that cannot be added, and the shared failure
    // branch below then removes the record.
    ok = SDP_AddAttribute(m.sdp_handle, BTA_MSE_ATTR_INST_ID, UINT_DESC_TYPE, 1, &m.mas_inst_id) &&
         SDP_AddAttribute(m.sdp_handle, BTA_MSE_ATTR_MSG_TYPES, UINT_DESC_TYPE, 1, &m.sup_msg_type) &&
         SDP_AddAttribute(m.sdp_handle, BTA_MSE_ATTR_FEATURES, UINT_DESC_TYPE, sizeof feat, feat) &&
         SDP_AddAttribute(m.sdp_handle, BTA_MSE_ATTR_L2CAP_PSM, UINT_DESC_TYPE, sizeof psm, psm);
  }
  if (!ok) {
    if (m.sdp_handle != 0) SDP_DeleteRecord(m.sdp_handle);
    m.sdp_handle = 0;
    APPL_TRACE_ERROR("bta_mse_ma_sdp_register FAILED");
    return;
  }
  bta_sys_eir_add_uuid(BTA_MSE_MAS_UUID);
  APPL_TRACE_DEBUG("MAS:  SDP Registered (handle 0x%08x)", m.sdp_handle);
}

void send_start(UINT8 status, UINT8 mas_inst_id) {
  tBTA_MSE d;
  d.start.status = status;
  d.start.mas_inst_id = mas_inst_id;
  bta_mse_send_event(BTA_MSE_START_EVT, &d);
}

void send_stop(UINT8 status, UINT8 mas_inst_id) {
  tBTA_MSE d;
  d.stop.status = status;
  d.stop.mas_inst_id = mas_inst_id;
  bta_mse_send_event(BTA_MSE_STOP_EVT, &d);
}

void send_ma_close(UINT8 status, UINT16 sess, UINT8 mas_inst_id) {
  tBTA_MSE d;
  d.ma_close.status = status;
  d.ma_close.sess_handle = sess;
  d.ma_close.mas_inst_id = mas_inst_id;
  bta_mse_send_event(BTA_MSE_MA_CLOSE_EVT, &d);
}

// The close is posted, not run in place, so a caller can finish its walk over the sessions before
// any of them changes state. The message uses the API response layout because `dispatch_session`
// reads the session handle of this event from that layout. If the session is gone by the time the
// message arrives, the handle lookup fails and the message is dropped.
void post_int_close(UINT8 i, UINT8 s) {
  auto* p = new_msg<tBTA_MSE_API_RSP>(BTA_MSE_INT_CLOSE_EVT);
  if (p == nullptr) return;
  p->sess_handle = cb.scb[i].sess[s].obx_handle;  // named by its handle, as every session message
  bta_sys_post_msg(p);
}

void api_enable(tBTA_MSE_DATA* p_data) {
  const tBTA_MSE_API_ENABLE& e = p_data->api_enable;
  tBTA_MSE d;
  // A second enable is refused through the callback carried in the request, not the registered
  // one, so the running user does not receive a failure meant for someone else.
  if (cb.enable) {
    APPL_TRACE_ERROR("MSE is already enabled");
    d.enable.status = BTA_MSE_FAIL;
    d.enable.app_id = e.app_id;
    if (e.p_cback != nullptr) e.p_cback(BTA_MSE_ENABLE_EVT, &d);
    return;
  }
  // The wipe has to come before the callback and application id are stored. It also resets the
  // instances, clients and link entries, which is why it is reached only when the module is not
  // enabled.
  std::memset(&cb, 0, sizeof cb);
  cb.p_cback = e.p_cback;
  cb.app_id = e.app_id;
  cb.enable = TRUE;
  d.enable.status = BTA_MSE_OK;
  d.enable.app_id = e.app_id;
  bta_mse_send_event(BTA_MSE_ENABLE_EVT, &d);
}

// Claims a free slot, copies the request into it, obtains channel and PSM, starts the OBEX server,
// opens the sessions for connections and then publishes the record. A failure up to and including
// the server start wipes the slot, which also clears `in_use` and makes it available again. An
// instance id already in use, or a module that is not enabled, gives NOT_ALLOWED.
void api_start(tBTA_MSE_DATA* p_data) {
  const tBTA_MSE_API_START& a = p_data->api_start;
  UINT8 idx = 0;
  if (!cb.enable || find_inst_by_id(a.mas_inst_id, &idx)) {
    send_start(BTA_MSE_NOT_ALLOWED, a.mas_inst_id);
    return;
  }
  // The empty body is deliberate: the loop stops at the first free slot, or at BTA_MSE_NUM_INST
  // when there is none.
  for (idx = 0; idx < BTA_MSE_NUM_INST && cb.scb[idx].in_use; ++idx) {
  }
  if (idx == BTA_MSE_NUM_INST) {
    send_start(BTA_MSE_NO_RESOURCES, a.mas_inst_id);
    return;
  }
  tBTA_MSE_MA_CB& m = cb.scb[idx];
  std::memset(&m, 0, sizeof m);
  m.in_use = TRUE;
  // The bounded copy cuts a name that is too long and always terminates it. The same holds for the
  // instance information and the root path below.
  std::snprintf(m.servname, sizeof m.servname, "%s", a.servname);
  m.mas_inst_id = a.mas_inst_id;
  m.sec_mask = a.sec_mask;
  m.sup_msg_type = a.sup_msg_type;
  std::snprintf(m.inst_info, sizeof m.inst_info, "%s", a.inst_info);
  m.sup_features = a.sup_features;
  m.srm = 1;
  m.p_rootpath = static_cast<char*>(GKI_getbuf(BTA_FS_MAX_PATH + 1));
  if (m.p_rootpath == nullptr) {
    APPL_TRACE_ERROR("Not enough Resources to run MSE Server");
    std::memset(&m, 0, sizeof m);
    send_start(BTA_MSE_NO_RESOURCES, a.mas_inst_id);
    return;
  }
  std::snprintf(m.p_rootpath, BTA_FS_MAX_PATH + 1, "%s", a.root_path);
  m.scn = BTM_AllocateSCN();
  // The instance can be reached in two ways, and each needs its own security entry: this one
  // covers the RFCOMM channel, the next one the L2CAP PSM. Both use the same service id, which is
  // what `bta_mse_clean_mas_service` later clears by.
  BTM_SetSecurityLevel(FALSE, m.servname, BTA_MSE_SERVICE_ID, m.sec_mask, kPsmRfcomm, kMuxRfcomm, m.scn);
  m.psm = L2CA_AllocatePSM();
  BTM_SetSecurityLevel(FALSE, m.servname, BTA_MSE_SERVICE_ID, m.sec_mask, m.psm, 0, 0);

  // Static, so that the pointer placed in the start parameters stays valid after this function
  // returns.
  static const tOBX_TARGET kTarget = {16, {0xBB, 0x58, 0x2B, 0x40, 0x42, 0x0C, 0x11, 0xDB, 0xB0, 0xDE, 0x08, 0x00,
                                           0x20, 0x0C, 0x9A, 0x66}};
  tOBX_StartParams params = {};
  params.p_target = &kTarget;
  params.p_cback = bta_mse_ma_obx_cback;
  params.mtu = BTA_MSE_MTU;
  params.scn = m.scn;
  params.authenticate = FALSE;
  params.max_sessions = BTA_MSE_NUM_SESS;
  params.get_nonf = FALSE;
  params.psm = m.psm;
  params.nonce = 0;
  params.srm = 0x01;
  const tOBX_STATUS status = OBX_StartServer(&params, &m.obx_handle);
  if (status != OBX_SUCCESS) {
    bta_mse_free(&m.p_rootpath);
    APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", status);
    // The channel has to be given back before the memset, which erases its number.
    BTM_FreeSCN(m.scn);
    std::memset(&m, 0, sizeof m);
    send_start(BTA_MSE_NO_RESOURCES, a.mas_inst_id);
    return;
  }
  APPL_TRACE_DEBUG("Obx start for MAS server: obx_hdl=%d", m.obx_handle);
  // Sessions leave the idle state only once the server runs. `dispatch_session` places a new
  // connection only in a listening session, so an instance without this step would refuse every
  // peer.
  for (tBTA_MSE_MA_SESS_CB& s : m.sess) s.state = BTA_MSE_MA_LISTEN_ST;
  tBTA_UTL_COD cod = {};
  cod.service = BTA_MSE_COD_OBJ_TRANSFER;
  bta_util_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
  mas_sdp_register(m);
  send_start(BTA_MSE_OK, a.mas_inst_id);
}

// Drops the instance from every notification client for which it is the only registration.
void drop_only_registrations(UINT8 mas_inst_id) {
  for (UINT8 c = 0; c < BTA_MSE_NUM_MN; ++c) {
    tBTA_MSE_MN_CB& n = cb.ccb[c];
    // An idle client has no connection to bring down, so it is passed over.
    if (!n.in_use || n.state == BTA_MSE_MN_IDLE_ST) continue;
    // Both tests are needed. A count of one alone could belong to another instance, and membership
    // alone could mean that others still use the client, whose connection then has to stay.
    if (bta_mse_mn_num_regs(c) == 1 && bta_mse_mn_is_inst_registered(c, mas_inst_id)) {
      bta_mse_mn_remove_inst_id(c, mas_inst_id);
      bta_mse_mn_post_close(c);
    }
  }
}

// Asks each connected or closing session to close and returns how many were asked. Zero tells the
// caller that nothing is pending and that it may finish at once. Otherwise the closes are still
// queued when this returns, and the instance must stay intact until they have run. A session
// already closing is asked again, for which the state table has a row.
UINT8 close_sessions(UINT8 i) {
  UINT8 n = 0;
  for (UINT8 s = 0; s < BTA_MSE_NUM_SESS; ++s) {
    const tBTA_MSE_MA_SESS_CB& ss = cb.scb[i].sess[s];
    if (ss.state == BTA_MSE_MA_LISTEN_ST || ss.state == BTA_MSE_MA_IDLE_ST) continue;
    APPL_TRACE_DEBUG("Send API CLOSE to SM for STOP sess ind=%d state=%d", s, ss.state);
    post_int_close(i, s);
    ++n;
  }
  return n;
}

void api_stop(tBTA_MSE_DATA* p_data) {
  const UINT8 id = p_data->api_inst.mas_inst_id;
  UINT8 i = 0;
  if (!find_inst_by_id(id, &i)) {
    send_stop(BTA_MSE_FAIL, id);
    return;
  }
  // Set before the closes are posted, so the flag is already in place when they are handled.
  cb.scb[i].stopping = TRUE;
  drop_only_registrations(id);
  // With no session to wait for, the instance is released and the stop reported right here.
  // Otherwise only the closes are posted, and releasing now would pull the server and buffers from
  // under sessions still in use.
  if (close_sessions(i) == 0) {
    bta_mse_clean_mas_service(i);
    send_stop(BTA_MSE_OK, id);
  }
}

void api_close(tBTA_MSE_DATA* p_data) {
  const UINT8 id = p_data->api_inst.mas_inst_id;
  UINT8 i = 0;
  if (!find_inst_by_id(id, &i)) {
    send_ma_close(BTA_MSE_FAIL, 0, id);
    return;
  }
  // Closing sessions leaves the instance running, unlike a stop. With none open, the request is
  // still answered, using session handle 0, so the application gets a result.
  if (close_sessions(i) == 0) send_ma_close(BTA_MSE_OK, 0, id);
}

void api_ma_close(tBTA_MSE_DATA* p_data) {
  const tBTA_MSE_API_INST& a = p_data->api_inst;
  UINT8 i = 0;
  if (find_inst_by_id(a.mas_inst_id, &i)) {
    for (UINT8 s = 0; s < BTA_MSE_NUM_SESS; ++s) {
      const tBTA_MSE_MA_SESS_CB& ss = cb.scb[i].sess[s];
      // Only a connected session matches. A request for a peer whose session is already closing
      // falls through to the failure report, as does an unknown instance or peer.
      if (ss.state == BTA_MSE_MA_CONN_ST && std::memcmp(ss.bd_addr, a.bd_addr, BD_ADDR_LEN) == 0) {
        post_int_close(i, s);
        return;
      }
    }
  }
  // There is no session to name here, so the handle field carries 0xFF.
  send_ma_close(BTA_MSE_FAIL, 0xFF, a.mas_inst_id);
}

void api_mn_close(tBTA_MSE_DATA* p_data) {
  UINT8 c = 0;
  if (bta_mse_mn_find_by_addr(p_data->api_inst.bd_addr, &c)) {
    bta_mse_mn_post_close(c);
    return;
  }
  // Without a client for that address there is nothing to close, so the event is sent at once with
  // just the address filled in.
  tBTA_MSE d;
  std::memset(&d, 0, sizeof d);
  bdaddr_copy(d.mn_close.bd_addr, p_data->api_inst.bd_addr);
  bta_mse_send_event(BTA_MSE_MN_CLOSE_EVT, &d);
}

void api_disable() {
  // `bta_mse_disable_done` leaves the callback registered, so a second disable still reaches the
  // application with a failure. Before the first enable the callback is null and the report goes
  // nowhere.
  if (!cb.enable) {
    tBTA_MSE d;
    d.disable.status = BTA_MSE_FAIL;
    d.disable.app_id = cb.app_id;
    bta_mse_send_event(BTA_MSE_DISABLE_EVT, &d);
    return;
  }
  // Notification clients are asked to close before the instances are taken down, and lose their
  // registrations first.
  for (UINT8 c = 0; c < BTA_MSE_NUM_MN; ++c) {
    if (!cb.ccb[c].in_use || cb.ccb[c].state == BTA_MSE_MN_IDLE_ST) continue;
    bta_mse_mn_remove_all(c);
    bta_mse_mn_post_close(c);
  }
  bool waiting = false;
  for (UINT8 i = 0; i < BTA_MSE_NUM_INST; ++i) {
    if (!cb.scb[i].in_use) continue;
    cb.disabling = TRUE;
    cb.scb[i].stopping = TRUE;
    if (close_sessions(i) == 0) {
      // The id is saved because the clean-up zeroes the instance, and the stop report still needs
      // it.
      const UINT8 id = cb.scb[i].mas_inst_id;
      bta_mse_clean_mas_service(i);
      send_stop(BTA_MSE_OK, id);
    } else {
      waiting = true;
    }
  }
  // Completion is reported here only if no instance has sessions left to close. One waiting
  // instance is enough to hold it back, even if others were released in the loop.
  if (!waiting) {
    APPL_TRACE_DEBUG("MSE Disabled location-1");
    bta_mse_disable_done();
  }
}

// Answers an OBEX request that no session takes, so that the peer never waits.
void answer_unplaced(tBTA_MSE_DATA* p_data) {
  tBTA_MSE_OBX_EVT& o = p_data->obx_evt;
  switch (p_data->hdr.event) {
    case BTA_MSE_MA_OBX_CONN_EVT: OBX_ConnectRsp(o.handle, OBX_RSP_SERVICE_UNAVL, nullptr); break;
    case BTA_MSE_MA_OBX_DISC_EVT: OBX_DisconnectRsp(o.handle, OBX_RSP_BAD_REQUEST, nullptr); break;
    case BTA_MSE_MA_OBX_ABORT_EVT: OBX_AbortRsp(o.handle, OBX_RSP_BAD_REQUEST, nullptr); break;
    case BTA_MSE_MA_OBX_PUT_EVT: OBX_PutRsp(o.handle, OBX_RSP_BAD_REQUEST, nullptr); break;
    case BTA_MSE_MA_OBX_GET_EVT: OBX_GetRsp(o.handle, OBX_RSP_BAD_REQUEST, nullptr); break;
    case BTA_MSE_MA_OBX_SETPATH_EVT: OBX_SetPathRsp(o.handle, OBX_RSP_BAD_REQUEST, nullptr); break;
    case BTA_MSE_MA_OBX_ACTION_EVT: OBX_ActionRsp(o.handle, OBX_RSP_BAD_REQUEST, nullptr); break;
    // A transport close is not a request and gets no response, but its packet still has to be
    // released below.
    default: break;
  }
  bta_mse_free(&o.p_pkt);
}

// Relies on the session OBEX events being consecutive in the enum, from 0x1A0B to 0x1A12. A new
// one has to be added inside that run, with a case in `answer_unplaced` if it needs a response.
bool is_ma_obx_event(UINT16 e) { return e >= BTA_MSE_MA_OBX_CONN_EVT && e <= BTA_MSE_MA_OBX_ACTION_EVT; }

// Finds the session a message belongs to, in one of three ways. A connect request has no session
// yet and is given a listening one. API answers and store callbacks carry a session handle, and
// other OBEX events carry the OBEX handle. A message that matches nothing is logged and dropped,
// after an OBEX request has been answered.
void dispatch_session(tBTA_MSE_DATA* p_data) {
  const UINT16 event = p_data->hdr.event;
  UINT8 i = 0, s = 0;
  bool found = false;
  if (event == BTA_MSE_MA_OBX_CONN_EVT) {
    const tBTA_MSE_OBX_EVT& o = p_data->obx_evt;
    for (i = 0; i < BTA_MSE_NUM_INST && !found; ++i) {
      tBTA_MSE_MA_CB& m = cb.scb[i];
      // A session's handle carries its server's handle in the low byte.
      if (!m.in_use || m.obx_handle != (o.handle & 0xFF)) continue;
      bool dup = false;
      for (const tBTA_MSE_MA_SESS_CB& ss : m.sess)
        dup = dup || (ss.state == BTA_MSE_MA_CONN_ST && std::memcmp(ss.bd_addr, o.param.conn.peer_addr, BD_ADDR_LEN) == 0);
      if (dup) {
        APPL_TRACE_EVENT("This instance is already connected to the peer device");
        // Leaves `found` false, so the second connection from the same peer is answered with
        // Service Unavailable and the existing session is untouched.
        break;
      }
      for (s = 0; s < BTA_MSE_NUM_SESS; ++s) {
        if (m.sess[s].state != BTA_MSE_MA_LISTEN_ST) continue;
        // The working folder buffer is obtained before the session is entered, so a shortage turns
        // into a refused connection and the session stays listening.
        m.sess[s].p_workdir = static_cast<char*>(GKI_getbuf(BTA_FS_MAX_PATH + 1));
        found = m.sess[s].p_workdir != nullptr;
        break;
      }
      // Leaving from here skips the loop's increment, which would move `i` past the instance just
      // found. The OBEX handle search below leaves its loop the same way.
      if (found) break;
    }
  } else if (event <= BTA_MSE_API_SET_NOTIF_REG_RSP_EVT ||
             (event >= BTA_MSE_CI_GET_FENTRY_EVT && event <= BTA_MSE_CI_DEL_MSG_EVT)) {
    // The handle is read through the layout that matches the event. API answers and the internal
    // close use one structure and store callbacks another, so a new event has to be placed in the
    // right range.
    const UINT16 sess =
        event <= BTA_MSE_API_SET_NOTIF_REG_RSP_EVT ? p_data->api_rsp.sess_handle : p_data->ci.sess_handle;
    found = bta_mse_find_sess(sess, &i, &s);
  } else if (is_ma_obx_event(event)) {
    const tOBX_HANDLE h = p_data->obx_evt.handle;
    for (i = 0; i < BTA_MSE_NUM_INST && !found; ++i) {
      if (!cb.scb[i].in_use) continue;
      for (s = 0; s < BTA_MSE_NUM_SESS; ++s) {
        const tBTA_MSE_MA_SESS_CB& ss = cb.scb[i].sess[s];
        if (ss.state > BTA_MSE_MA_LISTEN_ST && ss.obx_handle == h) {
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }
  if (!found) {
    APPL_TRACE_ERROR("unable to find inst_idx and sess_idx: event=%s", bta_mse_evt_code(event));
    if (is_ma_obx_event(event)) answer_unplaced(p_data);
    return;
  }
  bta_mse_sm_execute(i, s, event, p_data);
}

}  // namespace

// Event codes are consecutive from 0x1A00, so the low part indexes the table directly: 0x1A0F
// gives entry 15, BTA_MSE_MA_OBX_PUT_EVT. The names must keep the enum's order, and an event
// inserted in the enum needs its name inserted at the same place. The high byte is checked first,
// so another module's event cannot pick up a name from here.
const char* bta_mse_evt_code(UINT16 event) {
  static const char* const kNames[] = {
      "BTA_MSE_INT_CLOSE_EVT", "BTA_MSE_API_ACCESSRSP_EVT", "BTA_MSE_API_UPD_IBX_RSP_EVT",
      "BTA_MSE_API_SET_NOTIF_REG_RSP_EVT", "BTA_MSE_INT_START_EVT", "BTA_MSE_CI_GET_FENTRY_EVT",
      "BTA_MSE_CI_GET_ML_INFO_EVT", "BTA_MSE_CI_GET_ML_ENTRY_EVT", "BTA_MSE_CI_GET_MSG_EVT",
      "BTA_MSE_CI_PUSH_MSG_EVT", "BTA_MSE_CI_DEL_MSG_EVT", "BTA_MSE_MA_OBX_CONN_EVT", "BTA_MSE_MA_OBX_DISC_EVT",
      "BTA_MSE_MA_OBX_ABORT_EVT", "BTA_MSE_MA_OBX_CLOSE_EVT", "BTA_MSE_MA_OBX_PUT_EVT", "BTA_MSE_MA_OBX_GET_EVT",
      "BTA_MSE_MA_OBX_SETPATH_EVT", "BTA_MSE_MA_OBX_ACTION_EVT", "BTA_MSE_CLOSE_CMPL_EVT",
      "BTA_MSE_MN_INT_OPEN_EVT", "BTA_MSE_MN_INT_CLOSE_EVT", "BTA_MSE_MN_SDP_OK_EVT", "BTA_MSE_MN_SDP_FAIL_EVT",
      "BTA_MSE_MN_OBX_CONN_RSP_EVT", "BTA_MSE_MN_OBX_PUT_RSP_EVT", "BTA_MSE_MN_OBX_CLOSE_EVT",
      "BTA_MSE_MN_OBX_TOUT_EVT", "BTA_MSE_MN_CLOSE_CMPL_EVT", "BTA_MSE_API_SEND_NOTIF_EVT",
      "BTA_MSE_API_MN_ABORT_EVT", "BTA_MSE_MN_OBX_ABORT_RSP_EVT"};
  const UINT16 code = static_cast<UINT16>(event - BTA_MSE_INT_CLOSE_EVT);
  if ((event >> 8) == BTA_ID_MSE && code < sizeof kNames / sizeof kNames[0]) return kNames[code];
  switch (event) {
    case BTA_MSE_API_ENABLE_EVT: return "BTA_MSE_API_ENABLE_EVT";
    case BTA_MSE_API_START_EVT: return "BTA_MSE_API_START_EVT";
    case BTA_MSE_API_STOP_EVT: return "BTA_MSE_API_STOP_EVT";
    case BTA_MSE_API_CLOSE_EVT: return "BTA_MSE_API_CLOSE_EVT";
    case BTA_MSE_API_MA_CLOSE_EVT: return "BTA_MSE_API_MA_CLOSE_EVT";
    case BTA_MSE_API_MN_CLOSE_EVT: return "BTA_MSE_API_MN_CLOSE_EVT";
    default: return "Unknown MSE event code";
  }
}

// Takes the address of the caller's pointer, not the buffer. The void* parameter hides a mistake
// here, since passing the buffer itself also compiles. The pointer is cleared afterwards, so
// calling again, or with a null pointer, does nothing.
void bta_mse_free(void* pp_buf) {
  void** pp = static_cast<void**>(pp_buf);
  if (*pp != nullptr) GKI_freebuf(*pp);
  *pp = nullptr;
}

void bta_mse_send_event(tBTA_MSE_EVT event, tBTA_MSE* p_data) {
  if (cb.p_cback != nullptr) cb.p_cback(event, p_data);
}

BOOLEAN bta_mse_find_sess(UINT16 sess_handle, UINT8* p_inst_idx, UINT8* p_sess_idx) {
  for (UINT8 i = 0; i < BTA_MSE_NUM_INST; ++i) {
    if (!cb.scb[i].in_use) continue;
    for (UINT8 s = 0; s < BTA_MSE_NUM_SESS; ++s) {
      const tBTA_MSE_MA_SESS_CB& ss = cb.scb[i].sess[s];
      // Compares by the order of the state values: anything above listening is connected or
      // closing. A handle left in an idle or listening session is therefore not matched.
      if (ss.state > BTA_MSE_MA_LISTEN_ST && ss.obx_handle == sess_handle) {
        *p_inst_idx = i;
        *p_sess_idx = s;
        return TRUE;
      }
    }
  }
  return FALSE;
}

void bta_mse_set_ma_oper(UINT8 i, UINT8 s, tBTA_MSE_OPER oper) {
  tBTA_MSE_MA_SESS_CB& ss = cb.scb[i].sess[s];
  APPL_TRACE_DEBUG("bta_mse_set_ma_oper old=%d new=%d", ss.oper, oper);
  if (ss.oper == oper) return;
  // The new operation has to be stored before the busy update, because the idle check reads it
  // back from the session. In the other order the session would still look busy and idle would not
  // be reported. The peer address must also still be in place when an operation is cleared.
  ss.oper = oper;
  update_busy(ss.bd_addr, oper != BTA_MSE_OPER_NONE);
}

void bta_mse_set_mn_oper(UINT8 c, UINT8 oper) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  if (n.oper == oper) return;
  n.oper = oper;
  update_busy(n.bd_addr, oper != 0);
}

// Repeated calls for a peer that already has an entry do nothing, so the power manager hears of
// one open per link however many sessions use it. When no entry is free, the link goes unreported.
void bta_mse_pm_conn_open(const BD_ADDR bd_addr) {
  if (find_pm(bd_addr) != nullptr) return;
  for (tBTA_MSE_PM_CB& p : cb.pcb) {
    if (p.in_use) continue;
    p.in_use = TRUE;
    p.opened = TRUE;
    p.busy = FALSE;
    bdaddr_copy(p.bd_addr, bd_addr);
    bta_sys_notify_conn_open(BTA_ID_MSE, cb.app_id, bd_addr);
    return;
  }
}

// Does nothing while a connected session or a notification client still uses the peer. The caller
// therefore has to take its own session out of the connected state, or release its client, before
// calling, or the link stays reported as open.
void bta_mse_pm_conn_close(const BD_ADDR bd_addr) {
  tBTA_MSE_PM_CB* p = find_pm(bd_addr);
  if (p == nullptr || !p->opened || peer_has_activity(bd_addr, true, false)) return;
  std::memset(p, 0, sizeof *p);
  bta_sys_notify_conn_close(BTA_ID_MSE, cb.app_id, bd_addr);
}

void bta_mse_clean_mas_service(UINT8 i) {
  tBTA_MSE_MA_CB& m = cb.scb[i];
  OBX_StopServer(m.obx_handle);
  BTM_FreeSCN(m.scn);
  if (m.sdp_handle != 0) SDP_DeleteRecord(m.sdp_handle);
  bta_mse_free(&m.p_rootpath);
  for (tBTA_MSE_MA_SESS_CB& s : m.sess) {
    bta_mse_free(&s.p_workdir);
    s.state = BTA_MSE_MA_IDLE_ST;
  }
  // The frees above have to come first, as this erases the pointers, the channel and the record
  // handle. It also clears `in_use`, so the scan below no longer counts this instance.
  std::memset(&m, 0, sizeof m);
  bool any = false;
  for (const tBTA_MSE_MA_CB& o : cb.scb) any = any || o.in_use;
  // The EIR entry and the security service id are shared by the instances. They are removed only
  // with the last one, since removing them earlier would affect those still running.
  if (!any) {
    bta_sys_eir_remove_uuid(BTA_MSE_MAS_UUID);
    BTM_SecClrService(BTA_MSE_SERVICE_ID);
  }
}

void bta_mse_disable_done() {
  tBTA_MSE d;
  d.disable.status = BTA_MSE_OK;
  d.disable.app_id = cb.app_id;
  tBTA_MSE_CBACK* p_cback = cb.p_cback;
  // The flags are cleared before the callback runs, so the module already counts as disabled when
  // the application is told.
  cb.enable = FALSE;
  cb.disabling = FALSE;
  if (p_cback != nullptr) p_cback(BTA_MSE_DISABLE_EVT, &d);
}

// The event is taken from the message header, not from an argument, so `p_data` must not be null
// for a state and event pair that has no row.
void bta_mse_discard_data(UINT8, UINT8, tBTA_MSE_DATA* p_data) {
  if (is_ma_obx_event(p_data->hdr.event)) {
    APPL_TRACE_DEBUG("bta_mse_discard_data");
    answer_unplaced(p_data);
  }
}

// Looks up the row for the current state and event, stores the next state and runs the action. For
// example, a disconnect in the connected state sets closing and then calls `bta_mse_ma_obx_disc`.
// A Put in the closing state has no row and is answered Bad Request.
void bta_mse_sm_execute(UINT8 i, UINT8 s, UINT16 event, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MA_SESS_CB& ss = cb.scb[i].sess[s];
  APPL_TRACE_EVENT("MSE MA Event Handler: State 0x%02x [%s], Event [%s]", ss.state, ma_state_name(ss.state),
                   bta_mse_evt_code(event));
  const Row* p_row = nullptr;
  for (const Row& r : kRows)
    if (r.state == ss.state && r.event == event) {
      p_row = &r;
      break;
    }
  if (p_row == nullptr) {
    bta_mse_discard_data(i, s, p_data);
    return;
  }
  const UINT8 prev = ss.state;
  ss.state = p_row->next;
  p_row->action(i, s, p_data);
  // The state is read again because the action may have moved the session further than the row
  // says.
  if (prev != ss.state)
    APPL_TRACE_EVENT("MSE MA State Change: [%s] -> [%s] after Event [%s]", ma_state_name(prev),
                     ma_state_name(ss.state), bta_mse_evt_code(event));
}

// Routes in four steps: requests handled by their own function, the per-client response timers,
// the other notification client events, and lastly the session events. The order matters, because
// the send and abort requests have codes inside the client range tested later and would otherwise
// be treated as events of one client.
BOOLEAN bta_mse_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_MSE_DATA*>(p_msg);
  const UINT16 event = p_msg->event;
  APPL_TRACE_EVENT("MSE Event Handler: Event [%s]", bta_mse_evt_code(event));
  switch (event) {
    case BTA_MSE_API_SEND_NOTIF_EVT: bta_mse_mn_api_send_notif(p_data); return TRUE;
    case BTA_MSE_API_MN_ABORT_EVT: bta_mse_mn_api_abort(p_data); return TRUE;
    case BTA_MSE_API_ENABLE_EVT: api_enable(p_data); return TRUE;
    case BTA_MSE_API_DISABLE_EVT: api_disable(); return TRUE;
    case BTA_MSE_API_START_EVT: api_start(p_data); return TRUE;
    case BTA_MSE_API_STOP_EVT: api_stop(p_data); return TRUE;
    case BTA_MSE_API_CLOSE_EVT: api_close(p_data); return TRUE;
    case BTA_MSE_API_MA_CLOSE_EVT: api_ma_close(p_data); return TRUE;
    case BTA_MSE_API_MN_CLOSE_EVT: api_mn_close(p_data); return TRUE;
    default: break;
  }
  if (event >= BTA_MSE_MN_RSP0_TOUT_EVT && event <= BTA_MSE_MN_RSP6_TOUT_EVT) {
    // Each client has its own timer event, so the client index is the offset: 0x1A23 is client 2.
    // The client's state machine gets the common timeout event instead, while the message header
    // keeps the original code.
    const UINT8 c = static_cast<UINT8>(event - BTA_MSE_MN_RSP0_TOUT_EVT);
    APPL_TRACE_EVENT("bta_mse_mn_rsp_tout ccd_idx=%d", c);
    // A timeout that was already queued when its client was released is ignored.
    if (cb.ccb[c].in_use) bta_mse_mn_sm_execute(c, BTA_MSE_MN_RSP_TOUT_EVT, p_data);
    return TRUE;
  }
  if (event > BTA_MSE_CLOSE_CMPL_EVT && event <= BTA_MSE_MN_RSP_TOUT_EVT) {
    // BTA_MSE_NUM_MN is one past the last index and stands for not found, which the check after
    // the switch relies on.
    UINT8 c = BTA_MSE_NUM_MN;
    switch (event) {
      case BTA_MSE_MN_INT_OPEN_EVT:
      case BTA_MSE_MN_INT_CLOSE_EVT:
      case BTA_MSE_MN_CLOSE_CMPL_EVT: c = p_data->mn_int.ccb_idx; break;
      case BTA_MSE_MN_SDP_OK_EVT:
      case BTA_MSE_MN_SDP_FAIL_EVT: c = p_data->mn_sdp.ccb_idx; break;
      case BTA_MSE_MN_OBX_CONN_RSP_EVT:
        // The response is matched by the peer's address, while the other OBEX events of a client
        // are matched by the connection handle. The index is reset on failure, so it does not
        // matter what the lookup left in it.
        if (!bta_mse_mn_find_by_addr(p_data->obx_evt.param.conn.peer_addr, &c)) c = BTA_MSE_NUM_MN;
        break;
      default:
        if (event == BTA_MSE_MN_OBX_PUT_RSP_EVT || event == BTA_MSE_MN_OBX_CLOSE_EVT ||
            event == BTA_MSE_MN_OBX_TOUT_EVT || event == BTA_MSE_MN_OBX_ABORT_RSP_EVT)
          for (UINT8 k = 0; k < BTA_MSE_NUM_MN; ++k)
            if (cb.ccb[k].in_use && cb.ccb[k].obx_handle == p_data->obx_evt.handle) c = k;
        break;
    }
    if (c >= BTA_MSE_NUM_MN) {
      APPL_TRACE_ERROR("unable to find ccb_idx: event=%s", bta_mse_evt_code(event));
      // Only the OBEX events carry a packet. The close completion has a code between them but uses
      // another message layout, so reading a packet pointer from it would be wrong.
      if (event >= BTA_MSE_MN_OBX_CONN_RSP_EVT && event != BTA_MSE_MN_CLOSE_CMPL_EVT) bta_mse_free(&p_data->obx_evt.p_pkt);
      return TRUE;
    }
    bta_mse_mn_sm_execute(c, event, p_data);
    return TRUE;
  }
  dispatch_session(p_data);
  return TRUE;
}

// Builds the record in one pass and returns its handle, or 0 when none could be made. The class
// list and the protocol list decide success: if either fails, the record is deleted, so no partial
// record stays in the database.
UINT32 bta_mas_sdp_register(const char* p_service_name, UINT8 scn, UINT16 psm, UINT32 features) {
  const UINT32 handle = SDP_CreateRecord();
  if (handle == 0) {
    APPL_TRACE_WARNING("MAS SDP: Unable to register MAS Service");
    return 0;
  }
  const UINT16 uuid = BTA_MSE_MNS_UUID;
  bool ok = SDP_AddServiceClassIdList(handle, 1, &uuid) == TRUE;
  // The protocols are listed from the lowest layer up. Only RFCOMM has a parameter here, the
  // server channel; the L2CAP PSM is published in an attribute of its own below.
  const tSDP_PROTOCOL_ELEM proto[3] = {{UUID_PROTOCOL_L2CAP, 0, {0}}, {UUID_PROTOCOL_RFCOMM, 1, {scn}},
                                       {kUuidProtocolObex, 0, {0}}};
  ok = ok && SDP_AddProtocolList(handle, 3, proto) == TRUE;
  if (ok) {
    // A null or empty name leaves the service name attribute out of the record.
    if (p_service_name != nullptr && p_service_name[0] != '\0')
      sdp_add_text_attr(handle, ATTR_ID_SERVICE_NAME, p_service_name);
    SDP_AddProfileDescriptorList(handle, BTA_MSE_MAP_UUID, BTA_MSE_MAP_VERSION);
    // Most significant byte first, as in the MAS record; the same goes for the PSM below.
    const UINT8 feat[4] = {static_cast<UINT8>(features >> 24), static_cast<UINT8>(features >> 16),
                           static_cast<UINT8>(features >> 8), static_cast<UINT8>(features)};
    SDP_AddAttribute(handle, BTA_MSE_ATTR_FEATURES, UINT_DESC_TYPE, sizeof feat, feat);
    const UINT8 p[2] = {static_cast<UINT8>(psm >> 8), static_cast<UINT8>(psm)};
    SDP_AddAttribute(handle, BTA_MSE_ATTR_L2CAP_PSM, UINT_DESC_TYPE, sizeof p, p);
    const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
    bta_sys_eir_add_uuid(BTA_MSE_MNS_UUID);
    APPL_TRACE_DEBUG("MCE MN:  SDP Registered (handle 0x%08x)", handle);
    return handle;
  }
  SDP_DeleteRecord(handle);
  APPL_TRACE_ERROR("bta_mas_sdp_register FAILED");
  return 0;
}
