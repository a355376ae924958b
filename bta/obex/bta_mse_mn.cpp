// The message access server's notification clients: one per peer that registered for
// notifications on any instance. A client finds the peer's notification server record, connects
// to it (RFCOMM for a peer of version 1.1 or older, L2CAP with single response mode after that),
// and sends event reports in as many Puts as the peer's packet size needs. A response timer guards
// the abort and the disconnect.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_mse_int.h"
#include "bta/obex/bta_obx_evt.h"
#include "stack/btm/btm_sec.h"

namespace {

// Drives each client through one table of states and events. A peer's registration takes a free
// control block and posts an open event; the service search, the OBEX callback and the
// application's calls then feed the state machine, and an action may run a follow-up event itself
// before it returns. What a client must remember between events sits in its block in cb, which the
// final close wipes. A report stays in that block from the send request until its last response, a
// failure or an abort, so a client carries one report at a time.
tBTA_MSE_CB& cb = bta_mse_cb;

constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kMuxRfcomm = 3;
// Profile versions hold the major number in the high byte and the minor in the low one, so a plain
// compare orders them: 0x0102 (1.2) is above this value and selects the L2CAP path.
constexpr UINT16 kVersion11 = 0x0101;
constexpr UINT8 kTagMasInstId = 0x0F;
const char* const kTypeEventReport = "x-bt/MAP-event-report";

constexpr UINT8 IDLE = BTA_MSE_MN_IDLE_ST;
constexpr UINT8 W4_CONN = BTA_MSE_MN_W4_CONN_ST;
constexpr UINT8 CONN = BTA_MSE_MN_CONN_ST;
constexpr UINT8 CLOSING = BTA_MSE_MN_CLOSING_ST;

using tACTION = void (*)(UINT8, tBTA_MSE_DATA*);
// One transition. The next state is entered before the action runs, so an action that runs another
// event is matched against next, not against state.
struct Row {
  UINT8 state;
  UINT16 event;
  tACTION action;
  UINT8 next;
};

// Returns a zeroed message, or null when no buffer is left, which each caller has to handle. T
// must begin with a BT_HDR, because the event code is written through that cast.
template <class T>
T* new_msg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  return p;
}

// Lists the events whose record is a tBTA_MSE_OBX_EVT and so may carry a packet. A new OBEX event
// has to be added here too, or free_obx will pass over its packet.
bool is_obx(UINT16 e) {
  return e == BTA_MSE_MN_OBX_CONN_RSP_EVT || e == BTA_MSE_MN_OBX_PUT_RSP_EVT || e == BTA_MSE_MN_OBX_CLOSE_EVT ||
         e == BTA_MSE_MN_OBX_TOUT_EVT || e == BTA_MSE_MN_OBX_ABORT_RSP_EVT;
}

// The event code is checked first because p_data is a union: for another kind of event the bytes
// at p_pkt belong to other fields and must not be freed.
void free_obx(tBTA_MSE_DATA* p_data) {
  if (p_data != nullptr && is_obx(p_data->hdr.event)) bta_mse_free(&p_data->obx_evt.p_pkt);
}

// Runs an event at once, nested inside the current action, with a zeroed record that carries no
// packet. For a close event the nested call can go all the way to close_compl and wipe the client,
// so callers do nothing with the client afterwards.
void run(UINT8 c, UINT16 event) {
  tBTA_MSE_DATA d;
  std::memset(&d, 0, sizeof d);
  d.hdr.event = event;
  d.obx_evt.handle = cb.ccb[c].obx_handle;
  bta_mse_mn_sm_execute(c, event, &d);
}

// A client has a single timer, and timer_type records what it guards. The event code is the first
// client's code plus the index, so client 2 uses BTA_MSE_MN_RSP0_TOUT_EVT + 2; the codes must
// therefore be consecutive, one for each client.
void start_timer(UINT8 c, UINT8 type) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  n.timer_type = type;
  bta_sys_timer_start(&n.rsp_timer, static_cast<UINT16>(BTA_MSE_MN_RSP0_TOUT_EVT + c), p_bta_mse_cfg->mn_rsp_tout_ms);
}

// Stops the timer only if it guards the given type, or whatever it guards for
// BTA_MSE_MN_TIMER_ANY. An answer to an abort thus can't cancel a running disconnect guard.
void stop_timer(UINT8 c, UINT8 type) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  if (n.timer_type == BTA_MSE_MN_TIMER_NONE || (type != BTA_MSE_MN_TIMER_ANY && type != n.timer_type)) return;
  bta_sys_timer_stop(&n.rsp_timer);
  n.timer_type = BTA_MSE_MN_TIMER_NONE;
}

// A null bd_addr leaves the address all zero, which is how a result that belongs to no particular
// peer is reported.
void send_notif_evt(UINT8 status, UINT8 mas_inst_id, const BD_ADDR bd_addr) {
  tBTA_MSE d;
  std::memset(&d, 0, sizeof d);
  d.send_notif.status = status;
  d.send_notif.mas_inst_id = mas_inst_id;
  if (bd_addr != nullptr) bdaddr_copy(d.send_notif.bd_addr, bd_addr);
  bta_mse_send_event(BTA_MSE_SEND_NOTIF_EVT, &d);
}

// Drops the report and resets its counters, so that the next one starts from offset 0 with no
// abort pending. It may be called when no report is held.
void clean_send_notif(UINT8 c) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  bta_mse_free(&n.p_report);
  bta_mse_free(&n.p_pkt);
  n.report_len = n.bytes_sent = 0;
  n.final_sent = FALSE;
  n.pkt_cnt = 0;
  n.abort_state = 0;
  bta_mse_set_mn_oper(c, 0);
}

void end_report(UINT8 c, UINT8 status) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  send_notif_evt(status, n.report_inst_id, n.bd_addr);
  clean_send_notif(c);
}

// Must be called only when no Put awaits its response. State 2 records that the abort has gone
// out, so abort_act won't send a second one.
void send_abort(UINT8 c) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  start_timer(c, BTA_MSE_MN_TIMER_ABORT);
  OBX_AbortReq(n.obx_handle, nullptr);
  n.abort_state = 2;
}

// Sends the next piece of the report; put_rsp calls it again for each Continue. With a report of
// 1000 bytes and room for 400 in a packet, the pieces are 400, 400 and 200 bytes, and only the
// third has len equal to left and goes out as final.
void cont_send_notif(UINT8 c) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  // An abort requested in the meantime takes the place of the next piece.
  if (n.abort_state == 1) {
    send_abort(c);
    return;
  }
  BT_HDR* p = OBX_HdrInit(n.obx_handle, n.peer_mtu);
  if (p == nullptr) {
    end_report(c, BTA_MSE_NO_RESOURCES);
    return;
  }
  OBX_AddTypeHdr(p, kTypeEventReport);
  tOBX_TRIPLET t = {kTagMasInstId, 1, &n.report_inst_id};
  OBX_AddAppParamHdr(p, &t, 1);
  UINT16 room = n.report_len;
  UINT8* p_body = OBX_AddBodyStart(p, &room);
  const UINT16 left = static_cast<UINT16>(n.report_len - n.bytes_sent);
  const UINT16 len = p_body == nullptr ? 0 : (left < room ? left : room);
  const BOOLEAN final = len == left;
  if (p_body != nullptr) {
    std::memcpy(p_body, n.p_report + n.bytes_sent, len);
    OBX_AddBodyEnd(p, p_body, len, final);
  }
  APPL_TRACE_EVENT("bta_mse_mn_cont_send_notif ccb_idx=%d send_status=%d final=%d", c, 0, final);
  // The packet is freed here only when the request is refused; after a success it belongs to the
  // OBEX layer.
  if (OBX_PutReq(n.obx_handle, final, p) != OBX_SUCCESS) {
    GKI_freebuf(p);
    end_report(c, BTA_MSE_FAIL);
    return;
  }
  // The offset moves only once the Put is accepted. final_sent lets put_rsp tell the answer to the
  // last piece from an answer in the middle of the report.
  n.bytes_sent = static_cast<UINT16>(n.bytes_sent + len);
  n.final_sent = final;
  n.put_outstanding = TRUE;
  ++n.pkt_cnt;
  bta_mse_set_mn_oper(c, 1);
}

// ----- Actions ------------------------------------------------------------------------------------------

void ignore_obx(UINT8, tBTA_MSE_DATA* p_data) { free_obx(p_data); }

template <int N>
void sdp_cback(UINT16 status);

// Picks the first usable server record and turns the outcome into one event for client c. A record
// with a missing or bad PSM, or without an RFCOMM channel, is passed over and the search goes on
// with the next one.
void sdp_result(UINT8 c, UINT16 status) {
  APPL_TRACE_EVENT("bta_mse_mn_sdp_cback status:%d", status);
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  UINT8 scn = 0;
  UINT16 psm = 0;
  UINT32 features = BTA_MSE_PEER_FEAT_DEFAULT;
  bool found = false;
  // A full database still counts, because the records that did fit can be searched.
  if ((status == 0 || status == SDP_DB_FULL) && n.p_db != nullptr) {
    tSDP_DISC_REC* p_rec = nullptr;
    while (!found && (p_rec = SDP_FindServiceInDb(n.p_db, BTA_MSE_MNS_UUID, p_rec)) != nullptr) {
      // If the record holds no profile version, this value stands and the peer is reached over
      // RFCOMM.
      UINT16 version = kVersion11;
      if (!SDP_FindProfileVersionInRec(p_rec, BTA_MSE_MAP_UUID, &version)) {
        APPL_TRACE_WARNING("MNS UUID found, but missing mandatory profile version! (Using MAP 1.0)");
        version = kVersion11;
      }
      if (version > kVersion11) {
        tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, BTA_MSE_ATTR_FEATURES);
        features = BTA_MSE_PEER_FEAT_DEFAULT;
        if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 4) {
          features = p_attr->attr_value.u32;
        } else {
          APPL_TRACE_DEBUG("bta_mce_sdp_cback peer supported features not found use default");
        }
        p_attr = SDP_FindAttributeInRec(p_rec, BTA_MSE_ATTR_L2CAP_PSM);
        if (p_attr == nullptr || p_attr->type() != UINT_DESC_TYPE || p_attr->len() != 2) {
          APPL_TRACE_WARNING("bta_mce_sdp_cback PSM for L2CAP not found");
          continue;
        }
        const UINT16 v = p_attr->attr_value.u16;
        // A valid L2CAP PSM has bit 0 of its low byte set and bit 0 of its high byte clear. So
        // 0x1005 passes (masked 0x0001), while 0x1004 (0x0000) and 0x1101 (0x0101) are refused.
        if ((v & 0x0101) != 0x0001) {
          APPL_TRACE_WARNING("bta_mce_sdp_cback BAD psm=0x%02x", v);
          continue;
        }
        APPL_TRACE_EVENT("bta_mse_mn_sdp_cback psm=0x%02x (Using MAP 1.2 or later)", v);
        psm = v;
        found = true;
      } else {
        tSDP_PROTOCOL_ELEM elem = {};
        if (SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem) && elem.num_params > 0) {
          scn = static_cast<UINT8>(elem.params[0]);
          features = BTA_MSE_PEER_FEAT_DEFAULT;
          APPL_TRACE_EVENT("SDP found scn=%d", scn);
          found = true;
        }
      }
    }
  }
  if (!found) APPL_TRACE_EVENT("SDP BTA_MSE_MN_SDP_FAIL_EVT");
  const UINT16 event = found ? BTA_MSE_MN_SDP_OK_EVT : BTA_MSE_MN_SDP_FAIL_EVT;
  tBTA_MSE_MN_SDP local;
  auto* p = new_msg<tBTA_MSE_MN_SDP>(event);
  // Without a buffer the result is built on the stack and handled before this function returns.
  // Losing it would leave the client waiting with sdp_pending set.
  tBTA_MSE_MN_SDP* q = p != nullptr ? p : &local;
  if (p == nullptr) {
    std::memset(&local, 0, sizeof local);
    local.hdr.event = event;
  }
  q->ccb_idx = c;
  q->scn = scn;
  q->psm = psm;
  q->peer_features = features;
  if (p != nullptr) bta_sys_post_msg(p);
  else bta_mse_hdl_event(&local.hdr);
}

// The SDP callback receives only a status, so the client index is fixed at compile time, with one
// instance for each client.
template <int N>
void sdp_cback(UINT16 status) {
  sdp_result(N, status);
}

// The entry at index c must be the instance for c. If BTA_MSE_NUM_MN grows beyond the seven
// listed, the added entries would be null pointers.
tSDP_DISC_CMPL_CB* const kSdpCbacks[BTA_MSE_NUM_MN] = {sdp_cback<0>, sdp_cback<1>, sdp_cback<2>, sdp_cback<3>,
                                                       sdp_cback<4>, sdp_cback<5>, sdp_cback<6>};

// Starts the service search. sdp_pending stays set until the result is handled, and meanwhile
// stop_client and close_act hold back the end of the close, since the search still uses p_db.
void init_sdp(UINT8 c, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  n.in_use = TRUE;
  n.sdp_pending = TRUE;
  n.sec_mask = p_data->mn_int.sec_mask;
  bdaddr_copy(n.bd_addr, p_data->mn_int.bd_addr);
  APPL_TRACE_EVENT("SDP INIT BD_ADDR= %x:%x:%x:%x:%x:%x", n.bd_addr[0], n.bd_addr[1], n.bd_addr[2], n.bd_addr[3],
                   n.bd_addr[4], n.bd_addr[5]);
  n.p_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_MSE_DISC_DB_SIZE));
  tBT_UUID uuid = {};
  uuid.len = 2;
  uuid.uu.uuid16 = BTA_MSE_MNS_UUID;
  const UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                          BTA_MSE_ATTR_FEATURES, BTA_MSE_ATTR_L2CAP_PSM};
  // Without a database or a search the client closes at once (it would wait for nothing).
  if (n.p_db == nullptr || !SDP_InitDiscoveryDb(n.p_db, BTA_MSE_DISC_DB_SIZE, 1, &uuid, 5, attrs) ||
      !SDP_ServiceSearchAttributeRequest(n.bd_addr, n.p_db, kSdpCbacks[c])) {
    APPL_TRACE_ERROR("SDP Init failed ");
    run(c, BTA_MSE_MN_SDP_FAIL_EVT);
  }
}

// Opens the OBEX session to the server that was found. A channel number other than 0 selects
// RFCOMM; with 0 the PSM is used. The answer comes later through bta_mse_mn_obx_cback, while a
// failure here is turned into a close event.
void start_client(UINT8 c, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  const tBTA_MSE_MN_SDP& r = p_data->mn_sdp;
  n.peer_features = r.peer_features;
  APPL_TRACE_EVENT("Peer Supported Features 0x%08x", n.peer_features);
  bta_mse_free(&n.p_db);
  n.sdp_pending = FALSE;
  BT_HDR* p_pkt = OBX_HdrInit(OBX_HANDLE_NULL, BTA_MSE_MTU);
  UINT16 psm = r.scn != 0 ? 0 : r.psm;
  tOBX_STATUS s = p_pkt != nullptr ? OBX_AllocSession(nullptr, r.scn, &psm, bta_mse_mn_obx_cback, &n.obx_handle)
                                   : OBX_NO_RESOURCES;
  if (r.scn != 0) {
    BTM_SetSecurityLevel(TRUE, "BTA_MNC", BTA_MSE_SERVICE_ID, n.sec_mask, kPsmRfcomm, kMuxRfcomm, r.scn);
  } else {
    BTM_SetSecurityLevel(TRUE, "BTA_MNC", BTA_MSE_SERVICE_ID, n.sec_mask, r.psm, 0, 0);
    // OBX_AllocSession gets psm by address and may change it. The security level is then set for
    // that PSM as well as for the peer's, before the connection is started.
    if (psm != r.psm) BTM_SetSecurityLevel(TRUE, "BTA_MNC", BTA_MSE_SERVICE_ID, n.sec_mask, psm, 0, 0);
  }
  if (s == OBX_SUCCESS) {
    OBX_AddTargetHdr(p_pkt, BTA_MSE_MNS_TARGET, sizeof BTA_MSE_MNS_TARGET);
    s = OBX_CreateSession(n.bd_addr, BTA_MSE_MTU, r.scn == 0, 0, n.obx_handle, p_pkt);
    if (s == OBX_SUCCESS) return;
  }
  APPL_TRACE_ERROR("MN: no OBEX session (%d)", s);
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  run(c, BTA_MSE_MN_OBX_CLOSE_EVT);
}

void sdp_fail(UINT8 c, tBTA_MSE_DATA*) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  bta_mse_free(&n.p_db);
  n.sdp_pending = FALSE;
  run(c, BTA_MSE_MN_OBX_CLOSE_EVT);
}

// Keeps the peer's packet size, which cont_send_notif uses for each Put, and tells the application
// that the client is open. The instance reported is the one in the lowest used slot of reg, which
// need not be the one registered first.
void obx_conn_rsp(UINT8 c, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  n.obx_handle = p_data->obx_evt.handle;
  n.peer_mtu = p_data->obx_evt.param.conn.mtu;
  bta_mse_free(&p_data->obx_evt.p_pkt);
  bta_mse_pm_conn_open(n.bd_addr);
  tBTA_MSE d;
  std::memset(&d, 0, sizeof d);
  bdaddr_copy(d.mn_open.bd_addr, n.bd_addr);
  bool any = false;
  for (const tBTA_MSE_MN_REG& r : n.reg)
    if (r.in_use && !any) {
      d.mn_open.first_mas_inst_id = r.mas_inst_id;
      any = true;
    }
  if (!any) APPL_TRACE_ERROR("Unable to find the first instance ID");
  bta_mse_send_event(BTA_MSE_MN_OPEN_EVT, &d);
}

// Decides what follows a Put. A waiting abort goes first; Continue before the final piece sends
// more; anything else ends the report, which succeeds only if OK answers the final piece. An early
// OK, or Continue after the final piece, counts as a failure.
void put_rsp(UINT8 c, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  const UINT8 code = p_data->obx_evt.rsp_code;
  APPL_TRACE_EVENT("bta_mse_mn_put_rsp ccb idx=%d rsp_code=%d", c, code);
  n.put_outstanding = FALSE;
  bta_mse_free(&p_data->obx_evt.p_pkt);
  if (n.oper != 1) return;
  if (n.abort_state == 1) {
    send_abort(c);
  } else if (code == OBX_RSP_CONTINUE && !n.final_sent) {
    cont_send_notif(c);
  } else {
    end_report(c, code == OBX_RSP_OK && n.final_sent ? BTA_MSE_OK : BTA_MSE_FAIL);
  }
}

// Ends the report only if a Put was waiting. An abort in progress is left to its own timer.
void obx_tout(UINT8 c, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  free_obx(p_data);
  if (n.put_outstanding && n.oper == 1) {
    n.put_outstanding = FALSE;
    end_report(c, BTA_MSE_FAIL);
  }
}

// Builds the whole report in a buffer of its own and sends the first piece. p_data is shared by
// all the clients that get this notification, so it must be neither changed nor freed here.
void send_notif(UINT8 c, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  const tBTA_MSE_ENH_NOTIF& r = p_data->send_notif.notif;
  if (n.oper == 1) {  // the report before is still going out
    send_notif_evt(BTA_MSE_NO_RESOURCES, r.mas_inst_id, n.bd_addr);
    return;
  }
  APPL_TRACE_EVENT("bta_mse_mn_send_notif date %s, subject %s,sender %s, priority %s ", r.datetime[0] ? "set" : "-",
                   r.subject[0] ? "set" : "-", r.sender_name[0] ? "set" : "-", r.priority);
  n.p_report = static_cast<UINT8*>(GKI_getbuf(BTA_MA_EVT_REPORT_BUF_SIZE));
  if (n.p_report == nullptr) {
    send_notif_evt(BTA_MSE_NO_RESOURCES, r.mas_inst_id, n.bd_addr);
    return;
  }
  tBTA_MA_EVT_REPORT report;
  report.evt_type = r.evt_type;
  std::memcpy(report.handle, r.handle, BTA_MA_HANDLE_SIZE);
  report.p_folder = r.folder;
  report.p_old_folder = r.old_folder;
  report.msg_type = r.msg_type;
  report.p_datetime = r.datetime;
  report.p_subject = r.subject;
  report.p_sender_name = r.sender_name;
  report.p_priority = r.priority;
  tBTA_MA_STREAM st;
  BTA_MaInitMemStream(&st, n.p_report, BTA_MA_EVT_REPORT_BUF_SIZE);
  // The peer's feature bits choose the report format, so that a peer without extended reports gets
  // the older one.
  const BOOLEAN v11 = (n.peer_features & BTA_MA_FEAT_EXT_EVT_REPORT) != 0;
  if (!bta_ma_stream_evt_report(&st, &report, v11)) {
    bta_mse_free(&n.p_report);
    send_notif_evt(BTA_MSE_NO_RESOURCES, r.mas_inst_id, n.bd_addr);
    return;
  }
  n.report_len = bta_ma_stream_used_size(&st);
  n.bytes_sent = 0;
  n.report_inst_id = r.mas_inst_id;
  n.abort_state = 0;
  cont_send_notif(c);
}

// abort_state is 0 for no abort, 1 for wanted and 2 for sent. If a Put is outstanding the abort
// waits in state 1 until put_rsp sends it; otherwise it goes out at once. A repeated request
// changes nothing.
void abort_act(UINT8 c, tBTA_MSE_DATA*) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  APPL_TRACE_EVENT("bta_mse_mn_abort ccb idx=%d ", c);
  if (n.oper != 1 || n.abort_state != 0) return;
  n.abort_state = 1;
  if (!n.put_outstanding) send_abort(c);
}

void abort_rsp(UINT8 c, tBTA_MSE_DATA* p_data) {
  stop_timer(c, BTA_MSE_MN_TIMER_ABORT);
  free_obx(p_data);
  if (cb.ccb[c].oper == 1) end_report(c, BTA_MSE_FAIL);
}

// Escalates in two steps. An unanswered abort leads to a disconnect guarded by the same timer; if
// that goes unanswered too, a close event is run as if the link had dropped.
void rsp_tout(UINT8 c, tBTA_MSE_DATA*) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  const UINT8 type = n.timer_type;
  n.timer_type = BTA_MSE_MN_TIMER_NONE;
  if (type == BTA_MSE_MN_TIMER_ABORT) {
    start_timer(c, BTA_MSE_MN_TIMER_DISC);
    OBX_DisconnectReq(n.obx_handle, nullptr);
  } else if (type == BTA_MSE_MN_TIMER_DISC) {
    run(c, BTA_MSE_MN_OBX_CLOSE_EVT);
  }
}

void stop_client(UINT8 c, tBTA_MSE_DATA*) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  // The client is already in CLOSING, so the search result, good or bad, will lead to close_compl.
  if (n.sdp_pending) {
    APPL_TRACE_WARNING("bta_mase_mn_stop_client: Waiting for SDP to complete");
    return;
  }
  start_timer(c, BTA_MSE_MN_TIMER_DISC);
  if (OBX_DisconnectReq(n.obx_handle, nullptr) != OBX_SUCCESS) {
    // Nothing will answer: the link is gone or was never made.
    stop_timer(c, BTA_MSE_MN_TIMER_ANY);
    run(c, BTA_MSE_MN_OBX_CLOSE_EVT);
  }
}

// Drops the registrations and finishes the close, unless a search is still running; in that case
// its result event finishes it.
void close_act(UINT8 c, tBTA_MSE_DATA* p_data) {
  APPL_TRACE_EVENT("bta_mse_mn_close ccb idx=%d ", c);
  free_obx(p_data);
  bta_mse_mn_remove_all(c);
  if (!cb.ccb[c].sdp_pending) run(c, BTA_MSE_MN_CLOSE_CMPL_EVT);
}

// The last step of a close: frees what the client holds, wipes its block so that it can be taken
// again, and tells the application.
void close_compl(UINT8 c, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  APPL_TRACE_EVENT("bta_mse_mn_close_compl ccb idx=%d ", c);
  free_obx(p_data);
  bta_mse_free(&n.p_db);
  stop_timer(c, BTA_MSE_MN_TIMER_ANY);
  // A report cut off by the close is reported as failed, so that the application knows it is lost.
  if (n.oper == 1) end_report(c, BTA_MSE_FAIL);
  clean_send_notif(c);
  BD_ADDR peer;
  // The address is saved because the wipe clears it, and both calls below still need it. The wipe
  // also sets state to 0 after the table has set it, so IDLE has to be 0.
  bdaddr_copy(peer, n.bd_addr);
  std::memset(&n, 0, sizeof n);
  bta_mse_pm_conn_close(peer);
  tBTA_MSE d;
  std::memset(&d, 0, sizeof d);
  bdaddr_copy(d.mn_close.bd_addr, peer);
  bta_mse_send_event(BTA_MSE_MN_CLOSE_EVT, &d);
}

// clang-format off
const Row kRows[] = {
    {IDLE,    BTA_MSE_MN_INT_OPEN_EVT,      init_sdp,     W4_CONN},
    {IDLE,    BTA_MSE_MN_OBX_CONN_RSP_EVT,  ignore_obx,   IDLE},
    {IDLE,    BTA_MSE_MN_OBX_PUT_RSP_EVT,   ignore_obx,   IDLE},
    {IDLE,    BTA_MSE_MN_OBX_CLOSE_EVT,     ignore_obx,   IDLE},
    {IDLE,    BTA_MSE_MN_OBX_TOUT_EVT,      ignore_obx,   IDLE},
    {W4_CONN, BTA_MSE_MN_INT_CLOSE_EVT,     stop_client,  CLOSING},
    {W4_CONN, BTA_MSE_MN_SDP_OK_EVT,        start_client, W4_CONN},
    {W4_CONN, BTA_MSE_MN_SDP_FAIL_EVT,      sdp_fail,     W4_CONN},
    {W4_CONN, BTA_MSE_MN_OBX_CONN_RSP_EVT,  obx_conn_rsp, CONN},
    {W4_CONN, BTA_MSE_MN_OBX_CLOSE_EVT,     close_act,    CLOSING},
    {CONN,    BTA_MSE_MN_INT_CLOSE_EVT,     stop_client,  CLOSING},
    {CONN,    BTA_MSE_MN_OBX_PUT_RSP_EVT,   put_rsp,      CONN},
    {CONN,    BTA_MSE_MN_OBX_CLOSE_EVT,     close_act,    CLOSING},
    {CONN,    BTA_MSE_MN_OBX_TOUT_EVT,      obx_tout,     CONN},
    {CONN,    BTA_MSE_API_SEND_NOTIF_EVT,   send_notif,   CONN},
    {CONN,    BTA_MSE_API_MN_ABORT_EVT,     abort_act,    CONN},
    {CONN,    BTA_MSE_MN_OBX_ABORT_RSP_EVT, abort_rsp,    CONN},
    {CONN,    BTA_MSE_MN_RSP_TOUT_EVT,      rsp_tout,     CLOSING},
    {CLOSING, BTA_MSE_MN_SDP_OK_EVT,        close_compl,  IDLE},
    {CLOSING, BTA_MSE_MN_SDP_FAIL_EVT,      close_compl,  IDLE},
    {CLOSING, BTA_MSE_MN_OBX_PUT_RSP_EVT,   ignore_obx,   CLOSING},
    {CLOSING, BTA_MSE_MN_OBX_CLOSE_EVT,     close_act,    CLOSING},
    {CLOSING, BTA_MSE_MN_CLOSE_CMPL_EVT,    close_compl,  IDLE},
    {CLOSING, BTA_MSE_MN_RSP_TOUT_EVT,      rsp_tout,     CLOSING},
};
// clang-format on

const char* mn_state_name(UINT8 state) {
  switch (state) {
    case IDLE: return "IDLE";
    case W4_CONN: return "W4_CONN";
    case CONN: return "CONN";
    case CLOSING: return "CLOSING";
    default: return "Unknown";
  }
}

bool same(const BD_ADDR a, const BD_ADDR b) { return std::memcmp(a, b, BD_ADDR_LEN) == 0; }

}  // namespace

void bta_mse_mn_sm_execute(UINT8 c, UINT16 event, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MN_CB& n = cb.ccb[c];
  APPL_TRACE_EVENT("MSE MN Event Handler: State 0x%02x [%s], Event [%s]", n.state, mn_state_name(n.state),
                   bta_mse_evt_code(event));
  const Row* p_row = nullptr;
  for (const Row& r : kRows)
    if (r.state == n.state && r.event == event) {
      p_row = &r;
      break;
    }
  // An event with no row for the current state is dropped, but its packet still has to be freed.
  if (p_row == nullptr) {
    free_obx(p_data);
    return;
  }
  const UINT8 prev = n.state;
  n.state = p_row->next;
  p_row->action(c, p_data);
  // Compares with the row and not with n.state, since a nested event may have moved the client on.
  // Nested changes are therefore logged before the outer one.
  if (prev != p_row->next)
    APPL_TRACE_EVENT("MSE MN State Change: [%s] -> [%s] after Event [%s]", mn_state_name(prev),
                     mn_state_name(p_row->next), bta_mse_evt_code(event));
}

// Writes *p_ccb_idx only when it returns TRUE. A client counts from the moment it is taken, even
// before its open event has been handled.
BOOLEAN bta_mse_mn_find_by_addr(const BD_ADDR bd_addr, UINT8* p_ccb_idx) {
  for (UINT8 c = 0; c < BTA_MSE_NUM_MN; ++c)
    if (cb.ccb[c].in_use && same(cb.ccb[c].bd_addr, bd_addr)) {
      *p_ccb_idx = c;
      return TRUE;
    }
  return FALSE;
}

BOOLEAN bta_mse_mn_is_inst_registered(UINT8 c, UINT8 mas_inst_id) {
  for (const tBTA_MSE_MN_REG& r : cb.ccb[c].reg)
    if (r.in_use && r.mas_inst_id == mas_inst_id) return TRUE;
  return FALSE;
}

UINT8 bta_mse_mn_num_regs(UINT8 c) {
  UINT8 n = 0;
  for (const tBTA_MSE_MN_REG& r : cb.ccb[c].reg) n = static_cast<UINT8>(n + (r.in_use ? 1 : 0));
  return n;
}

namespace {
// An instance that is already registered counts as added and takes no second slot. False means
// that all slots are in use.
bool add_inst_id(UINT8 c, UINT8 mas_inst_id) {
  APPL_TRACE_EVENT("bta_mse_mn_add_inst_id ccb_idx=%d mas_inst_id=%d", c, mas_inst_id);
  bool added = bta_mse_mn_is_inst_registered(c, mas_inst_id);
  for (tBTA_MSE_MN_REG& r : cb.ccb[c].reg)
    if (!added && !r.in_use) {
      r.in_use = TRUE;
      r.mas_inst_id = mas_inst_id;
      added = true;
    }
  APPL_TRACE_EVENT("add_status=%d", added ? 1 : 0);
  return added;
}
}  // namespace

void bta_mse_mn_remove_inst_id(UINT8 c, UINT8 mas_inst_id) {
  bool removed = false;
  for (tBTA_MSE_MN_REG& r : cb.ccb[c].reg)
    if (r.in_use && r.mas_inst_id == mas_inst_id) {
      r.in_use = FALSE;
      removed = true;
    }
  APPL_TRACE_EVENT("remove_status=%d", removed ? 1 : 0);
}

void bta_mse_mn_remove_all(UINT8 c) {
  for (tBTA_MSE_MN_REG& r : cb.ccb[c].reg) r.in_use = FALSE;
}

// Closes through a message, so that the caller can finish its own work first, such as answering
// the peer's Put. Without a buffer the close runs at once.
void bta_mse_mn_post_close(UINT8 c) {
  auto* p = new_msg<tBTA_MSE_MN_INT>(BTA_MSE_MN_INT_CLOSE_EVT);
  if (p == nullptr) {
    run(c, BTA_MSE_MN_INT_CLOSE_EVT);
    return;
  }
  p->ccb_idx = c;
  bta_sys_post_msg(p);
}

// Handles a peer's request to turn notifications on (1) or off for one instance. The first
// registration takes a client, later ones share it, and removing the last one closes it. Turning
// off what was never on is answered with OK.
void bta_mse_proc_notif_reg_status(UINT8 i, UINT8 s, UINT8 notif_status) {
  tBTA_MSE_MA_CB& m = cb.scb[i];
  tBTA_MSE_MA_SESS_CB& ss = m.sess[s];
  UINT8 code = OBX_RSP_OK;
  UINT8 c = 0;
  const bool has = bta_mse_mn_find_by_addr(ss.bd_addr, &c);
  if (notif_status == 1) {
    if (has) {
      if (!add_inst_id(c, m.mas_inst_id)) code = OBX_RSP_SERVICE_UNAVL;
    } else {
      // Stops at the first free client; c equals BTA_MSE_NUM_MN when there is none.
      for (c = 0; c < BTA_MSE_NUM_MN && cb.ccb[c].in_use; ++c) {
      }
      auto* p = c < BTA_MSE_NUM_MN ? new_msg<tBTA_MSE_MN_INT>(BTA_MSE_MN_INT_OPEN_EVT) : nullptr;
      if (p == nullptr) {
        code = OBX_RSP_SERVICE_UNAVL;  // no client free, or no message: the peer hears a failure
      } else {
        // Taken now, so that a second registration before the open finds this client.
        cb.ccb[c].in_use = TRUE;
        bdaddr_copy(cb.ccb[c].bd_addr, ss.bd_addr);
        add_inst_id(c, m.mas_inst_id);
        p->ccb_idx = c;
        bdaddr_copy(p->bd_addr, ss.bd_addr);
        p->sec_mask = p_bta_mse_cfg->mn_sec_mask;
        bta_sys_post_msg(p);
      }
    }
  } else if (has) {
    const UINT8 st = cb.ccb[c].state;
    // Must be worked out before the removal below, which would bring the count to 0.
    const bool only = bta_mse_mn_num_regs(c) == 1 && bta_mse_mn_is_inst_registered(c, m.mas_inst_id);
    bta_mse_mn_remove_inst_id(c, m.mas_inst_id);
    if (only && (st == BTA_MSE_MN_W4_CONN_ST || st == BTA_MSE_MN_CONN_ST)) bta_mse_mn_post_close(c);
  }
  OBX_PutRsp(ss.obx_handle, code, nullptr);
  tBTA_MSE d;
  d.notif_reg.status = code == OBX_RSP_OK ? BTA_MSE_OK : BTA_MSE_FAIL;
  d.notif_reg.sess_handle = ss.obx_handle;
  d.notif_reg.mas_inst_id = m.mas_inst_id;
  d.notif_reg.notif_status = notif_status;
  bdaddr_copy(d.notif_reg.bd_addr, ss.bd_addr);
  bta_mse_send_event(BTA_MSE_NOTIF_REG_EVT, &d);
  ss.notif_status_rcv = FALSE;
  bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
}

// Offers the notification to each connected client registered for the instance, except the
// excluded address. Each of them reports its own result; if none qualifies, a single failure
// without an address is sent.
void bta_mse_mn_api_send_notif(tBTA_MSE_DATA* p_data) {
  const tBTA_MSE_ENH_NOTIF& r = p_data->send_notif.notif;
  bool any = false;
  for (UINT8 c = 0; c < BTA_MSE_NUM_MN; ++c) {
    const tBTA_MSE_MN_CB& n = cb.ccb[c];
    if (!n.in_use || n.state != BTA_MSE_MN_CONN_ST || same(n.bd_addr, r.excluded_addr) ||
        !bta_mse_mn_is_inst_registered(c, r.mas_inst_id))
      continue;
    any = true;
    bta_mse_mn_sm_execute(c, BTA_MSE_API_SEND_NOTIF_EVT, p_data);
  }
  if (!any) send_notif_evt(BTA_MSE_FAIL, r.mas_inst_id, nullptr);
}

void bta_mse_mn_api_abort(tBTA_MSE_DATA* p_data) {
  for (UINT8 c = 0; c < BTA_MSE_NUM_MN; ++c) {
    const tBTA_MSE_MN_CB& n = cb.ccb[c];
    if (n.in_use && n.state == BTA_MSE_MN_CONN_ST && bta_mse_mn_is_inst_registered(c, p_data->api_inst.mas_inst_id))
      bta_mse_mn_sm_execute(c, BTA_MSE_API_MN_ABORT_EVT, p_data);
  }
}

// Translates OBEX events into the state machine's own. Those left at 0, a refused connect among
// them, go no further, so their packet is freed here; otherwise the packet travels with the event.
void bta_mse_mn_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, UINT8 rsp_code, tOBX_EVT_PARAM param,
                          BT_HDR* p_pkt) {
  UINT16 event = 0;
  switch (obx_event) {
    case OBX_CONNECT_RSP_EVT:
      if (rsp_code == OBX_RSP_OK) event = BTA_MSE_MN_OBX_CONN_RSP_EVT;
      else APPL_TRACE_WARNING("MN_OBX_CBACK: Bad connect response 0x%02x", rsp_code);
      break;
    case OBX_PUT_RSP_EVT: event = BTA_MSE_MN_OBX_PUT_RSP_EVT; break;
    case OBX_ABORT_RSP_EVT: event = BTA_MSE_MN_OBX_ABORT_RSP_EVT; break;
    case OBX_CLOSE_IND_EVT: event = BTA_MSE_MN_OBX_CLOSE_EVT; break;
    case OBX_TIMEOUT_EVT: event = BTA_MSE_MN_OBX_TOUT_EVT; break;
    default: break;
  }
  APPL_TRACE_DEBUG("MN OBX Event Callback: mn_obx_event [%d]", obx_event);
  if (event == 0) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  bta_obx_post_event<tBTA_MSE_OBX_EVT>("MSE MN", event, handle, obx_event, rsp_code, param, p_pkt, bta_mse_hdl_event);
}
