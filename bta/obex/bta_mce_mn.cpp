// The message access client's notification server: an OBEX server with the MNS Target on its own
// RFCOMM channel and L2CAP PSM, announced by its own record, that takes event reports from the
// peer of the client's sessions only and hands them to the callback packet by packet.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_mce_int.h"
#include "bta/obex/bta_mse_int.h"
#include "bta/obex/bta_obx_evt.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/l2cap/l2c_api.h"

namespace {

// Runs a four-state machine for one server and one peer connection, with its state in cb, which
// also holds the client's sessions. OBEX requests enter through bta_mce_mn_obx_cback, which turns
// them into events and posts them. bta_mce_mn_sm_execute looks up state and event in kTable,
// stores the next state and calls the action. The action answers the peer, reports to the
// application through bta_mce_send_event where there is news, and frees the packet.
// bta_mce_mn_pm_state turns the receive flag left by the actions into busy and idle notices.
tBTA_MCE_CB& cb = bta_mce_cb;

constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
constexpr UINT8 kTagInstanceId = 0x0F;
const char* const kTypeEventReport = "x-bt/MAP-event-report";
const tOBX_TARGET kMnsTarget = {16, {0xBB, 0x58, 0x2B, 0x41, 0x42, 0x0C, 0x11, 0xDB, 0xB0, 0xDE, 0x08, 0x00, 0x20,
                                     0x0C, 0x9A, 0x66}};

using tACTION = void (*)(tBTA_MCE_DATA*);

// Start and stop events use another member of p_data and bring no packet, so the event number is
// tested before obx_evt is touched. This relies on the OBEX events forming one unbroken run of
// numbers from CONN_REQ to CLOSE.
void free_pkt(tBTA_MCE_DATA* p_data) {
  const UINT16 e = p_data->hdr.event;
  if (e >= BTA_MCE_MN_OBX_CONN_REQ_EVT && e <= BTA_MCE_MN_OBX_CLOSE_EVT) bta_mce_free(&p_data->obx_evt.p_pkt);
}

void mn_disable(tBTA_MCE_DATA*) {
  APPL_TRACE_EVENT("bta_mce_mn_disable handle %d", cb.mn_obx_handle);
  if (!cb.mn_started) return;
  // Kept aside because cb is cleared before the stop event reports the handle.
  const tOBX_HANDLE handle = cb.mn_obx_handle;
  OBX_StopServer(handle);
  if (cb.mn_sdp_handle != 0) SDP_DeleteRecord(cb.mn_sdp_handle);
  cb.mn_sdp_handle = 0;
  if (cb.mn_scn != 0) BTM_FreeSCN(cb.mn_scn);
  cb.mn_scn = 0;
  bta_sys_eir_remove_uuid(BTA_MCE_MNS_UUID);
  BTM_SecClrService(BTA_MCE_MN_SERVICE_ID);
  cb.mn_obx_handle = 0;
  cb.mn_started = FALSE;
  cb.mn_receiving = FALSE;
  tBTA_MCE data = {};
  data.mn_start_stop.status = BTA_MCE_OK;
  data.mn_start_stop.obx_handle = handle;
  bta_mce_send_event(BTA_MCE_STOP_EVT, &data);
}

void mn_start_service(tBTA_MCE_DATA* p_data) {
  const tBTA_MCE_API_MN_START& a = p_data->api_mn_start;
  cb.mn_features = a.features;
  cb.mn_scn = BTM_AllocateSCN();
  cb.mn_psm = L2CA_AllocatePSM();
  if (cb.mn_scn != 0)
    BTM_SetSecurityLevel(FALSE, a.name, BTA_MCE_MN_SERVICE_ID, a.sec_mask, kPsmRfcomm, kMuxRfcomm, cb.mn_scn);
  if (cb.mn_psm != 0) BTM_SetSecurityLevel(FALSE, a.name, BTA_MCE_MN_SERVICE_ID, a.sec_mask, cb.mn_psm, 0, 0);
  tOBX_StartParams params = {};
  params.p_target = &kMnsTarget;
  params.mtu = BTA_MCE_MTU;
  params.scn = cb.mn_scn;
  params.psm = cb.mn_psm;
  params.srm = 1;
  params.max_sessions = 1;
  params.p_cback = bta_mce_mn_obx_cback;
  tOBX_HANDLE handle = 0;
  tBTA_MCE data = {};
  // The channel is tested first, so OBX_StartServer is not called without an RFCOMM channel. A
  // missing PSM does not prevent the start; it only leaves out the second security entry above.
  if (cb.mn_scn == 0 || OBX_StartServer(&params, &handle) != OBX_SUCCESS) {
    APPL_TRACE_ERROR("OBX_StartServer returns error ");
    if (cb.mn_scn != 0) BTM_FreeSCN(cb.mn_scn);
    cb.mn_scn = 0;
    BTM_SecClrService(BTA_MCE_MN_SERVICE_ID);
    data.mn_start_stop.status = BTA_MCE_FAIL;
  } else {
    cb.mn_obx_handle = handle;
    // The record is registered after the server runs, so a failed start leaves none to delete.
    cb.mn_sdp_handle = bta_mas_sdp_register(a.name, cb.mn_scn, cb.mn_psm, cb.mn_features);
    cb.mn_started = TRUE;
    data.mn_start_stop.status = BTA_MCE_OK;
  }
  data.mn_start_stop.obx_handle = cb.mn_obx_handle;
  bta_mce_send_event(BTA_MCE_START_EVT, &data);
}

// True when some client session is in use and past its opening, and the address is that of the
// client's peer. The session test matters because a matching cb.bd_addr alone does not show that a
// session is up.
bool is_mas_peer(const BD_ADDR addr) {
  bool any = false;
  for (const tBTA_MCE_MA_CB& s : cb.scb) any = any || (s.in_use && !s.opening);
  return any && bdaddr_cmp(addr, cb.bd_addr) == 0;
}

void mn_obx_connect(tBTA_MCE_DATA* p_data) {
  tBTA_MCE_OBX_EVT& o = p_data->obx_evt;
  // The packet can go at once: the rest reads only param, which lies in the event itself.
  bta_mce_free(&o.p_pkt);
  tBTA_MCE data = {};
  bdaddr_copy(data.mn_open.bd_addr, o.param.conn.peer_addr);
  data.mn_open.obx_handle = cb.mn_obx_handle;
  if (!is_mas_peer(o.param.conn.peer_addr)) {
    // Only the server of the client's own sessions may report to it.
    APPL_TRACE_WARNING("MCE MN: connect from a device that is not the MAS peer refused");
    OBX_ConnectRsp(o.handle, OBX_RSP_FORBIDDEN, nullptr);
    // The state machine stored the connected state before calling this action, so a refusal has to
    // put the listening state back. Without this line, Puts would be handled as if the peer had
    // been accepted.
    cb.mn_state = BTA_MCE_MN_LISTEN_ST;
    data.mn_open.status = BTA_MCE_FAIL;
    data.mn_open.rsp_code = OBX_RSP_FORBIDDEN;
    bta_mce_send_event(BTA_MCE_MN_OPEN_EVT, &data);
    return;
  }
  cb.mn_peer_mtu = o.param.conn.mtu;
  APPL_TRACE_EVENT("MCE MN Connect: peer mtu 0x%04x", cb.mn_peer_mtu);
  bdaddr_copy(cb.mn_peer, o.param.conn.peer_addr);
  cb.mn_receiving = FALSE;
  OBX_ConnectRsp(o.handle, OBX_RSP_OK, nullptr);
  bta_sys_notify_conn_open(BTA_ID_MCE, cb.app_id, cb.mn_peer);
  // A new connection counts as idle, so bta_mce_mn_pm_state sends nothing until a report sets
  // mn_receiving.
  cb.mn_is_idle = TRUE;
  data.mn_open.status = BTA_MCE_OK;
  data.mn_open.rsp_code = OBX_RSP_OK;
  std::memcpy(data.mn_open.dev_name, cb.dev_name, sizeof data.mn_open.dev_name);
  bta_mce_send_event(BTA_MCE_MN_OPEN_EVT, &data);
}

void mn_conn_err_rsp(tBTA_MCE_DATA* p_data) {
  OBX_ConnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, nullptr);
  free_pkt(p_data);
}

void mn_obx_disc(tBTA_MCE_DATA* p_data) {
  OBX_DisconnectRsp(p_data->obx_evt.handle, OBX_RSP_OK, nullptr);
  free_pkt(p_data);
}

void mn_obx_close(tBTA_MCE_DATA* p_data) {
  free_pkt(p_data);
  cb.mn_receiving = FALSE;
  bta_sys_notify_conn_close(BTA_ID_MCE, cb.app_id, cb.mn_peer);
  cb.mn_is_idle = FALSE;
  tBTA_MCE data = {};
  bdaddr_copy(data.mn_close.bd_addr, cb.mn_peer);
  std::memcpy(data.mn_close.dev_name, cb.dev_name, sizeof data.mn_close.dev_name);
  data.mn_close.obx_handle = cb.mn_obx_handle;
  data.mn_close.status = BTA_MCE_OK;
  bta_mce_send_event(BTA_MCE_MN_CLOSE_EVT, &data);
}

void mn_obx_abort(tBTA_MCE_DATA* p_data) {
  // Ends the report under way. A later Put without a Type then finds no report to continue and is
  // refused by mn_obx_put.
  cb.mn_receiving = FALSE;
  OBX_AbortRsp(p_data->obx_evt.handle, OBX_RSP_OK, nullptr);
  free_pkt(p_data);
}

void mn_obx_action(tBTA_MCE_DATA* p_data) {
  OBX_ActionRsp(p_data->obx_evt.handle, OBX_RSP_NOT_IMPLEMENTED, nullptr);
  free_pkt(p_data);
}

// A report may span several Puts, and the Type comes with the first. That packet sets mn_receiving
// and stores the instance id; later packets without a Type are accepted because the flag is still
// set. The final packet, an abort, a close or a missing instance id clears it.
void mn_obx_put(tBTA_MCE_DATA* p_data) {
  tBTA_MCE_OBX_EVT& o = p_data->obx_evt;
  UINT8* p_type = nullptr;
  UINT16 type_len = 0;
  const size_t want = std::strlen(kTypeEventReport);
  // The Type may carry its terminating zero.
  if (o.p_pkt != nullptr && OBX_ReadTypeHdr(o.p_pkt, &p_type, &type_len) && type_len >= want &&
      std::memcmp(p_type, kTypeEventReport, want) == 0 && (type_len == want || p_type[want] == '\0')) {
    cb.mn_receiving = TRUE;
    cb.mn_inst_present = FALSE;
    UINT8* p = nullptr;
    UINT16 n = 0;
    if (OBX_ReadByteStrHdr(o.p_pkt, OBX_HI_APP_PARMS, &p, &n, 0)) {
      // Walks tag, length, value triplets. For the bytes 0F 01 03, n is 3: the tag matches, the
      // length is 1, 0 + 2 + 1 does not exceed 3, so the instance id is 3 and the walk ends at 3.
      // A length that runs past the header ends the walk before its value is read.
      for (UINT16 at = 0; at + 2 <= n;) {
        const UINT8 tag = p[at];
        const UINT8 len = p[at + 1];
        if (at + 2 + len > n) break;
        if (tag == kTagInstanceId && len == 1) {
          cb.mn_inst_id = p[at + 2];
          cb.mn_inst_present = TRUE;
        }
        at = static_cast<UINT16>(at + 2 + len);
      }
    }
  }
  if (!cb.mn_receiving) {
    // Not a report: refused rather than left without an answer.
    APPL_TRACE_WARNING("MCE MN: a Put that is no event report refused");
    OBX_PutRsp(o.handle, OBX_RSP_BAD_REQUEST, nullptr);
    bta_mce_free(&o.p_pkt);
    return;
  }
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  // A packet without a body is still reported, with a null pointer and length 0.
  if (o.p_pkt == nullptr || OBX_ReadBodyHdr(o.p_pkt, &p_body, &len, &end) == 0) {
    p_body = nullptr;
    len = 0;
  }
  const BOOLEAN final = o.param.put.final ? TRUE : FALSE;
  tBTA_MCE data = {};
  data.notif.obx_handle = cb.mn_obx_handle;
  data.notif.p_data = p_body;
  data.notif.len = len;
  data.notif.final = final;
  data.notif.mas_instance_id = cb.mn_inst_id;
  // The id was looked for in the packet with the Type, so a report lacking it fails there. The
  // peer gets Bad Request and the callback is told of the failure too.
  if (cb.mn_inst_present) {
    data.notif.status = BTA_MCE_OK;
    data.notif.obx_rsp_code = final ? OBX_RSP_OK : OBX_RSP_CONTINUE;
    if (final) cb.mn_receiving = FALSE;
  } else {
    data.notif.status = BTA_MCE_FAIL;
    data.notif.obx_rsp_code = OBX_RSP_BAD_REQUEST;
    cb.mn_receiving = FALSE;
  }
  OBX_PutRsp(o.handle, data.notif.obx_rsp_code, nullptr);
  bta_mce_send_event(BTA_MCE_NOTIF_EVT, &data);
  // Freed after the callback, because data.notif.p_data points into this packet.
  bta_mce_free(&o.p_pkt);
}

// A null action ignores the event. The next state is stored before the action runs, so an action
// may overrule it, as mn_obx_connect does when it refuses a peer.
struct Cell {
  tACTION action;
  UINT8 next;  // 0xFF keeps the state
};
constexpr UINT8 KEEP = 0xFF;
constexpr UINT8 IDLE = BTA_MCE_MN_IDLE_ST;
constexpr UINT8 LISTEN = BTA_MCE_MN_LISTEN_ST;
constexpr UINT8 CONN = BTA_MCE_MN_CONN_ST;
constexpr UINT8 CLOSING = BTA_MCE_MN_CLOSING_ST;

// clang-format off
// Columns: START, STOP, CONN_REQ, PUT, ACTION, ABORT, DISC, CLOSE.
const Cell kTable[4][8] = {
    /* IDLE */    {{mn_start_service, LISTEN}, {nullptr, KEEP}, {free_pkt, KEEP}, {free_pkt, KEEP},
                   {free_pkt, KEEP}, {free_pkt, KEEP}, {free_pkt, KEEP}, {free_pkt, KEEP}},
    /* LISTEN */  {{nullptr, KEEP}, {mn_disable, IDLE}, {mn_obx_connect, CONN}, {free_pkt, KEEP},
                   {free_pkt, KEEP}, {free_pkt, KEEP}, {free_pkt, KEEP}, {free_pkt, KEEP}},
    /* CONN */    {{nullptr, KEEP}, {mn_disable, IDLE}, {mn_conn_err_rsp, KEEP}, {mn_obx_put, KEEP},
                   {mn_obx_action, KEEP}, {mn_obx_abort, KEEP}, {mn_obx_disc, CLOSING}, {mn_obx_close, LISTEN}},
    /* CLOSING */ {{nullptr, KEEP}, {mn_disable, IDLE}, {mn_conn_err_rsp, KEEP}, {free_pkt, KEEP},
                   {free_pkt, KEEP}, {mn_obx_abort, KEEP}, {mn_obx_close, KEEP}, {mn_obx_close, LISTEN}},
};
// clang-format on

const char* mn_state_name(UINT8 st) {
  switch (st) {
    case IDLE: return "BTA_MCE_MN_IDLE_ST";
    case LISTEN: return "BTA_MCE_MN_LISTEN_ST";
    case CONN: return "BTA_MCE_MN_CONN_ST";
    case CLOSING: return "BTA_MCE_MN_CLOSING_ST";
    default: return "Unknown State";
  }
}

// Returns 0 for requests the state machine has no column for; the callback answers or drops those
// itself.
UINT16 event_of(tOBX_EVENT obx_event) {
  switch (obx_event) {
    case OBX_CONNECT_REQ_EVT: return BTA_MCE_MN_OBX_CONN_REQ_EVT;
    case OBX_DISCONNECT_REQ_EVT: return BTA_MCE_MN_OBX_DISC_EVT;
    case OBX_PUT_REQ_EVT: return BTA_MCE_MN_OBX_PUT_EVT;
    case OBX_ABORT_REQ_EVT: return BTA_MCE_MN_OBX_ABORT_EVT;
    case OBX_ACTION_REQ_EVT: return BTA_MCE_MN_OBX_ACTION_EVT;
    case OBX_CLOSE_IND_EVT: return BTA_MCE_MN_OBX_CLOSE_EVT;
    default: return 0;
  }
}

}  // namespace

void bta_mce_mn_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  APPL_TRACE_DEBUG("bta_mce_mn_obx_cback [%d]", obx_event);
  const UINT16 event = event_of(obx_event);
  if (event == 0) {
    // Get and SetPath have no place at a notification server.
    if (obx_event == OBX_GET_REQ_EVT) OBX_GetRsp(handle, OBX_RSP_BAD_REQUEST, nullptr);
    else if (obx_event == OBX_SETPATH_REQ_EVT) OBX_SetPathRsp(handle, OBX_RSP_BAD_REQUEST, nullptr);
    // No event is posted on this path, so no action will free the packet.
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  bta_obx_post_event<tBTA_MCE_OBX_EVT>("MCE MN", event, handle, obx_event, 0, param, p_pkt, bta_mce_hdl_event);
}

void bta_mce_mn_sm_execute(UINT16 event, tBTA_MCE_DATA* p_data) {
  // Turns the event's low byte into a table column: 0x1C gives 2, the connect request. A byte
  // below 0x1A wraps round in UINT8, 0x19 giving 255, so the one test against 8 catches numbers on
  // both sides of the range.
  const UINT8 col = static_cast<UINT8>((event & 0xFF) - 0x1A);
  if (col >= 8) {
    free_pkt(p_data);
    return;
  }
  const UINT8 before = cb.mn_state;
  APPL_TRACE_EVENT("MCE MN Event Handler: State 0x%02x [%s], Event [%s]", before, mn_state_name(before),
                   bta_mce_evt_code(event));
  const Cell& c = kTable[before & 3][col];
  if (c.next != KEEP) cb.mn_state = c.next;
  if (c.action != nullptr) c.action(p_data);
  if (cb.mn_state != before)
    APPL_TRACE_EVENT("MN State Change: [%s] -> [%s] after Event [%s]", mn_state_name(before),
                     mn_state_name(cb.mn_state), bta_mce_evt_code(event));
}

// Tells the power manager about changes only. mn_is_idle remembers what was last reported, so
// repeated calls during one report send a single busy notice, and one idle notice follows once
// mn_receiving is cleared. While listening or closing, nothing is sent and the flag is left as it
// is.
void bta_mce_mn_pm_state() {
  if (cb.mn_state == BTA_MCE_MN_CONN_ST) {
    if (cb.mn_is_idle && cb.mn_receiving) {
      APPL_TRACE_DEBUG("BTA MCE informs DM/PM busy state");
      bta_sys_notify_busy(BTA_ID_MCE, cb.app_id, cb.mn_peer);
      cb.mn_is_idle = FALSE;
    } else if (!cb.mn_is_idle && !cb.mn_receiving) {
      APPL_TRACE_DEBUG("BTA MCE informs DM/PM idle state");
      bta_sys_notify_idle(BTA_ID_MCE, cb.app_id, cb.mn_peer);
      cb.mn_is_idle = TRUE;
    }
  } else if (cb.mn_state == BTA_MCE_MN_IDLE_ST) {
    cb.mn_is_idle = FALSE;
  }
}
