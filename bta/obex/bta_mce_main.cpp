// The message access client's dispatch: enable, disable and discovery, the routing of every
// message to a session or the notification server, the session state table, the reading of MAS
// records, and the busy/idle reports.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_mce_int.h"
#include "stack/goep/goep_api.h"

// Takes each message addressed to the module, works out which part of the shared control block it
// concerns, and runs the matching handler. Enable, disable and discovery are handled directly, the
// notification server's events go to its own state machine, and the rest are matched to a session
// by OBEX handle or by instance id and then run through one transition table. Enable must come
// first, since until then other messages are dropped. An open claims a free session slot before
// its first transition, so that later answers can find it. After a routed event the session's busy
// or idle state is compared with what was last reported.
tBTA_MCE_CB bta_mce_cb;

namespace {

tBTA_MCE_CB& cb = bta_mce_cb;

// These attribute ids are both requested in bta_mce_init_db and looked up in bta_mce_read_mas_rec;
// an id missing from the request would look absent in every record.
constexpr UINT16 kAttrInstId = 0x0315;
constexpr UINT16 kAttrMsgTypes = 0x0316;
constexpr UINT16 kAttrFeatures = 0x0317;
// Profile versions hold the major number in the high byte and the minor in the low one, so a plain
// numeric comparison orders them: 0x0102 is above 0x0101.
constexpr UINT16 kVersion11 = 0x0101;
constexpr UINT16 kVersion10 = 0x0100;

using tACTION = void (*)(UINT8, tBTA_MCE_DATA*);

// One transition: in `state`, `event` stores `next` and then calls `action`. An action therefore
// already sees the new state, and may overwrite it when the outcome differs from the table.
struct Row {
  UINT8 state;
  UINT16 event;
  tACTION action;
  UINT8 next;
};

constexpr UINT8 IDLE = BTA_MCE_MA_IDLE_ST;
constexpr UINT8 W4_CONN = BTA_MCE_MA_W4_CONN_ST;
constexpr UINT8 CONN = BTA_MCE_MA_CONN_ST;
constexpr UINT8 CLOSING = BTA_MCE_MA_CLOSING_ST;

// clang-format off
// Events without a row keep the state; an OBEX packet they carry is freed.
const Row kRows[] = {
    {IDLE,    BTA_MCE_API_OPEN_EVT,             bta_mce_ma_init_sdp,         W4_CONN},

    {W4_CONN, BTA_MCE_API_CLOSE_EVT,            bta_mce_ma_stop_client,      CLOSING},
    {W4_CONN, BTA_MCE_SDP_FAIL_EVT,             bta_mce_ma_free_db,          CLOSING},
    {W4_CONN, BTA_MCE_SDP_OK_EVT,               bta_mce_ma_start_client,     W4_CONN},
    {W4_CONN, BTA_MCE_MA_OBX_CONN_RSP_EVT,      bta_mce_ma_obx_conn_rsp,     CONN},
    {W4_CONN, BTA_MCE_MA_OBX_TOUT_EVT,          bta_mce_ma_obx_tout,         W4_CONN},
    {W4_CONN, BTA_MCE_MA_OBX_CLOSE_EVT,         bta_mce_ma_close,            CLOSING},
    {W4_CONN, BTA_MCE_MA_CLOSE_CMPL_EVT,        bta_mce_ma_close_compl,      W4_CONN},

    {CONN,    BTA_MCE_API_CLOSE_EVT,            bta_mce_ma_stop_client,      CLOSING},
    {CONN,    BTA_MCE_API_NOTIF_REG_EVT,        bta_mce_ma_notif_reg,        CONN},
    {CONN,    BTA_MCE_API_UPD_INBOX_EVT,        bta_mce_ma_upd_inbox,        CONN},
    {CONN,    BTA_MCE_API_CHDIR_EVT,            bta_mce_ma_chdir,            CONN},
    {CONN,    BTA_MCE_API_LIST_EVT,             bta_mce_ma_list,             CONN},
    {CONN,    BTA_MCE_API_GET_MSG_EVT,          bta_mce_ma_get_msg,          CONN},
    {CONN,    BTA_MCE_API_GET_MAS_INS_INFO_EVT, bta_mce_ma_get_mas_ins_info, CONN},
    {CONN,    BTA_MCE_API_SET_STS_EVT,          bta_mce_ma_set_sts,          CONN},
    {CONN,    BTA_MCE_API_PUSH_EVT,             bta_mce_ma_push_msg,         CONN},
    {CONN,    BTA_MCE_API_ABORT_EVT,            bta_mce_ma_abort,            CONN},
    {CONN,    BTA_MCE_CI_WRITE_EVT,             bta_mce_ma_ci_write,         CONN},
    {CONN,    BTA_MCE_CI_READ_EVT,              bta_mce_ma_ci_read,          CONN},
    {CONN,    BTA_MCE_CI_OPEN_EVT,              bta_mce_ma_ci_open,          CONN},
    {CONN,    BTA_MCE_MA_OBX_PUT_RSP_EVT,       bta_mce_ma_put_rsp,          CONN},
    {CONN,    BTA_MCE_MA_OBX_GET_RSP_EVT,       bta_mce_ma_obx_get_rsp,      CONN},
    {CONN,    BTA_MCE_MA_OBX_SETPATH_RSP_EVT,   bta_mce_ma_obx_setpath_rsp,  CONN},
    {CONN,    BTA_MCE_MA_OBX_TOUT_EVT,          bta_mce_ma_obx_tout,         CONN},
    {CONN,    BTA_MCE_MA_OBX_CLOSE_EVT,         bta_mce_ma_close,            CLOSING},
    {CONN,    BTA_MCE_MA_OBX_ABORT_RSP_EVT,     bta_mce_obx_abort_rsp,       CONN},
    {CONN,    BTA_MCE_MA_OBX_CMPL_EVT,          bta_mce_ma_trans_cmpl,       CONN},
    {CONN,    BTA_MCE_RSP_TOUT_EVT,             bta_mce_ma_rsp_tout,         CLOSING},

    {CLOSING, BTA_MCE_SDP_FAIL_EVT,             bta_mce_ma_free_db,          CLOSING},
    {CLOSING, BTA_MCE_SDP_OK_EVT,               bta_mce_ma_free_db,          CLOSING},
    {CLOSING, BTA_MCE_CI_WRITE_EVT,             bta_mce_ma_close_compl,      IDLE},
    {CLOSING, BTA_MCE_CI_READ_EVT,              bta_mce_ma_close_compl,      IDLE},
    {CLOSING, BTA_MCE_CI_OPEN_EVT,              bta_mce_ma_close_compl,      IDLE},
    {CLOSING, BTA_MCE_MA_OBX_CLOSE_EVT,         bta_mce_ma_close,            CLOSING},
    {CLOSING, BTA_MCE_MA_CLOSE_CMPL_EVT,        bta_mce_ma_close_compl,      IDLE},
    {CLOSING, BTA_MCE_RSP_TOUT_EVT,             bta_mce_ma_rsp_tout,         CLOSING},
};
// clang-format on

bool is_ma_obx(UINT16 event) { return event >= BTA_MCE_MA_OBX_CONN_RSP_EVT && event <= BTA_MCE_MA_OBX_ABORT_RSP_EVT; }

// Indexed by the event's offset from BTA_MCE_API_OPEN_EVT, so the order must stay exactly that of
// the enum. An event inserted there needs its name inserted at the same place here, or the traces
// name the wrong events.
const char* const kEventNames[] = {
    "BTA_MCE_API_OPEN_EVT",          "BTA_MCE_API_CLOSE_EVT",          "BTA_MCE_API_NOTIF_REG_EVT",
    "BTA_MCE_API_UPD_INBOX_EVT",     "BTA_MCE_API_CHDIR_EVT",          "BTA_MCE_API_LIST_EVT",
    "BTA_MCE_API_GET_MSG_EVT",       "BTA_MCE_API_GET_MAS_INS_INFO_EVT", "BTA_MCE_API_SET_STS_EVT",
    "BTA_MCE_API_PUSH_EVT",          "BTA_MCE_API_ABORT_EVT",          "BTA_MCE_SDP_FAIL_EVT",
    "BTA_MCE_SDP_OK_EVT",            "BTA_MCE_CI_WRITE_EVT",           "BTA_MCE_CI_READ_EVT",
    "BTA_MCE_CI_OPEN_EVT",           "BTA_MCE_MA_OBX_CONN_RSP_EVT",    "BTA_MCE_MA_OBX_PUT_RSP_EVT",
    "BTA_MCE_MA_OBX_GET_RSP_EVT",    "BTA_MCE_MA_OBX_SETPATH_RSP_EVT", "BTA_MCE_MA_OBX_TOUT_EVT",
    "BTA_MCE_MA_OBX_CLOSE_EVT",      "BTA_MCE_MA_OBX_ABORT_RSP_EVT",   "BTA_MCE_MA_OBX_CMPL_EVT",
    "BTA_MCE_MA_CLOSE_CMPL_EVT",     "BTA_MCE_RSP_TOUT_EVT",           "BTA_MCE_API_START_EVT",
    "BTA_MCE_API_STOP_EVT",          "BTA_MCE_MN_OBX_CONN_REQ_EVT",    "BTA_MCE_MN_OBX_PUT_EVT",
    "BTA_MCE_MN_OBX_ACTION_EVT",     "BTA_MCE_MN_OBX_ABORT_EVT",       "BTA_MCE_MN_OBX_DISC_EVT",
    "BTA_MCE_MN_OBX_CLOSE_EVT",      "BTA_MCE_MN_CLOSE_CMPL_EVT",      "BTA_MCE_API_ENABLE_EVT",
    "BTA_MCE_API_DISABLE_EVT",       "BTA_MCE_API_DISCOVER_EVT",
};

// The null handle matches no session, even one that has not been given a handle yet. Free slots
// are skipped because they may still hold an old handle.
int find_by_handle(tOBX_HANDLE handle) {
  for (int i = 0; i < BTA_MCE_NUM_MA; ++i)
    if (cb.scb[i].in_use && cb.scb[i].obx_handle == handle && handle != OBX_HANDLE_NULL) return i;
  return -1;
}

// Gives at most one candidate because bta_mce_hdl_event refuses a second open of an instance in
// use. It also finds sessions that have no OBEX handle yet.
int find_by_inst(UINT8 inst_id) {
  for (int i = 0; i < BTA_MCE_NUM_MA; ++i)
    if (cb.scb[i].in_use && cb.scb[i].mas_inst_id == inst_id) return i;
  return -1;
}

// The control block is wiped only on a first enable. A repeated one gets a failure event and
// leaves running sessions, the callback and the app id untouched.
void api_enable(const tBTA_MCE_API_ENABLE& e) {
  tBTA_MCE data = {};
  if (cb.enabled) {
    data.status = BTA_MCE_FAIL;
  } else {
    std::memset(&cb, 0, sizeof(cb));
    cb.p_cback = e.p_cback;
    cb.app_id = e.app_id;
    cb.enabled = TRUE;
    // The clear above leaves 0 in each descriptor, so the no-file marker is written explicitly.
    for (tBTA_MCE_MA_CB& s : cb.scb) s.fd = BTA_FS_INVALID_FD;
    data.status = BTA_MCE_OK;
  }
  // The callback of a second enable is the one already given.
  bta_mce_send_event(BTA_MCE_ENABLE_EVT, &data);
}

// Stops the notification server first, then either finishes at once when no session is in use or
// asks each session to close. In the second case the disable event is not sent from here directly;
// it comes from bta_mce_disable_cleanup.
void api_disable() {
  if (!cb.enabled) {
    APPL_TRACE_WARNING("MAP is not enabled");
    return;
  }
  tBTA_MCE_DATA stop = {};
  stop.hdr.event = BTA_MCE_API_STOP_EVT;
  bta_mce_mn_sm_execute(BTA_MCE_API_STOP_EVT, &stop);
  bool any = false;
  for (const tBTA_MCE_MA_CB& s : cb.scb) any = any || s.in_use;
  if (!any) {
    bta_mce_disable_cleanup();
    return;
  }
  // Set before the first close runs, so actions called from the loop already see that a disable is
  // under way.
  cb.disabling = TRUE;
  // The close goes straight to the state machine, bypassing the active-connection check in
  // bta_mce_hdl_event that would drop it for sessions still opening. A session already closing has
  // no row for this event and just carries on. Should the control block be cleared during an
  // iteration, the remaining slots read as unused and are skipped.
  for (UINT8 i = 0; i < BTA_MCE_NUM_MA; ++i) {
    tBTA_MCE_MA_CB& s = cb.scb[i];
    if (!s.in_use) continue;
    tBTA_MCE_DATA close = {};
    close.api_sess.hdr.event = BTA_MCE_API_CLOSE_EVT;
    close.api_sess.session_handle = s.obx_handle;
    // A session still finding or connecting to its peer ends as well; nothing would end it else.
    bta_mce_ma_sm_execute(i, BTA_MCE_API_CLOSE_EVT, &close);
  }
}

// Turns the finished search into one discover event. The event is sent for a failed search too,
// with the status and address but no records.
void discover_cback(UINT16 status) {
  APPL_TRACE_DEBUG("bta_mce_discover_cback status:%d", status);
  tBTA_MCE data = {};
  data.discover.status = static_cast<UINT8>(status == SDP_SUCCESS ? 0 : (status != 0 ? status : 1));
  bdaddr_copy(data.discover.bd_addr, cb.disc_addr);
  if (status == SDP_SUCCESS && cb.p_disc_db != nullptr) {
    tSDP_DISC_REC* p_rec = nullptr;
    // The count is tested before the search moves on, so the index used below stays under
    // BTA_MCE_MAX_MAS_INFO. Passing the previous record back in continues the walk behind it.
    while (data.discover.num_mas < BTA_MCE_MAX_MAS_INFO &&
           (p_rec = SDP_FindServiceInDb(cb.p_disc_db, BTA_MCE_MAS_UUID, p_rec)) != nullptr) {
      tBTA_MCE_MAS_REC r = {};
      // A skipped record does not use up an entry. A record without a profile version is taken as
      // 0x0100, which the comparisons below treat as an old one.
      if (!bta_mce_read_mas_rec(p_rec, kVersion10, &r)) continue;
      tBTA_MCE_MAS_INFO& out = data.discover.rec[data.discover.num_mas++];
      out.mas_inst_id = r.mas_inst_id;
      out.supported_msg_type = r.msg_types;
      out.scn = r.scn;
      // The PSM and the feature bits count only above version 0x0101. A 0x0102 record keeps both,
      // while a 0x0101 record reports PSM 0 and features 0x1F even if it carries those attributes.
      out.psm = r.version > kVersion11 ? r.psm : 0;
      out.peer_features = r.version > kVersion11 ? r.features : BTA_MCE_PEER_FEAT_DEFAULT;
      std::memcpy(out.p_srv_name, r.name, sizeof out.p_srv_name);
    }
  }
  // Freed before the event goes out, because a non-null pointer is what marks a discovery as
  // running; by the time the application hears the result, the next one can be accepted.
  bta_mce_free(&cb.p_disc_db);
  bta_mce_send_event(BTA_MCE_DISCOVER_EVT, &data);
}

// Runs one discovery at a time. A request made during another fails with its own address and does
// not disturb the running one; every failure path here answers with an event, so the caller is not
// left waiting.
void api_discover(const tBTA_MCE_API_DISCOVER& d) {
  tBTA_MCE fail = {};
  fail.discover.status = BTA_MCE_FAIL;
  bdaddr_copy(fail.discover.bd_addr, d.bd_addr);
  if (cb.p_disc_db != nullptr) {
    bta_mce_send_event(BTA_MCE_DISCOVER_EVT, &fail);
    return;
  }
  cb.p_disc_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_MCE_DISC_DB_SIZE));
  if (cb.p_disc_db == nullptr) {
    bta_mce_send_event(BTA_MCE_DISCOVER_EVT, &fail);
    return;
  }
  // Kept for discover_cback, which is given only a status and has to report which peer was
  // searched.
  bdaddr_copy(cb.disc_addr, d.bd_addr);
  // If either step fails the buffer is released again; left in place, it would make all later
  // discoveries fail as already running.
  if (!bta_mce_init_db(cb.p_disc_db) || !SDP_ServiceSearchAttributeRequest(d.bd_addr, cb.p_disc_db, discover_cback)) {
    bta_mce_free(&cb.p_disc_db);
    bta_mce_send_event(BTA_MCE_DISCOVER_EVT, &fail);
  }
}

// The session a message is for, or -1 (traced).
int session_of(tBTA_MCE_DATA* p_data) {
  // Picks the lookup key by event. Session requests, read and write answers and OBEX events carry
  // a handle; the others carry an instance id. The range tests rely on the order of the event
  // enum, so a new event must be placed in the range whose message layout it shares.
  const UINT16 e = p_data->hdr.event;
  int idx = -1;
  if ((e >= BTA_MCE_API_NOTIF_REG_EVT && e <= BTA_MCE_API_PUSH_EVT) || e == BTA_MCE_API_CLOSE_EVT) {
    // Every session message starts with the session handle behind the header.
    idx = find_by_handle(p_data->api_sess.session_handle);
    if (idx < 0) APPL_TRACE_ERROR("Cannot find the control block using obex handle obx_handle = %d",
                                  p_data->api_sess.session_handle);
  } else if (e == BTA_MCE_CI_WRITE_EVT || e == BTA_MCE_CI_READ_EVT) {
    idx = find_by_handle(p_data->ci_rw.session_handle);
    if (idx < 0) APPL_TRACE_ERROR("Cannot find the control block using obex handle obx_handle = %d",
                                  p_data->ci_rw.session_handle);
  } else if (is_ma_obx(e)) {
    idx = find_by_handle(p_data->obx_evt.handle);
    if (idx < 0) APPL_TRACE_ERROR("Cannot find the control block using obex handle obx_handle = %d",
                                  p_data->obx_evt.handle);
  } else {
    // An instance id is the only key that works before the OBEX connection exists, as for search
    // results. An abort is also matched by instance alone; its device address is not compared.
    UINT8 inst = 0;
    if (e == BTA_MCE_API_ABORT_EVT) inst = p_data->api_abort.mas_inst_id;
    else if (e == BTA_MCE_SDP_OK_EVT || e == BTA_MCE_SDP_FAIL_EVT) inst = p_data->sdp.mas_inst_id;
    else if (e == BTA_MCE_CI_OPEN_EVT) inst = p_data->ci_open.mas_inst_id;
    else inst = p_data->obx_evt.mas_inst_id;  // time-outs and the module's own messages
    idx = find_by_inst(inst);
    if (idx < 0) APPL_TRACE_ERROR("Cannot find control block using instance id inst_id = %d", inst);
  }
  return idx;
}

}  // namespace

// For example 0x1005 masks to 0x0001 and passes, 0x1004 masks to 0 and 0x1105 masks to 0x0101, so
// both of those fail.
BOOLEAN bta_mce_psm_valid(UINT16 psm) { return (psm & 0x0101) == 0x0001; }

// Limits the search to MAS records and to the attributes read later. `p_db` must point to a buffer
// of at least BTA_MCE_DISC_DB_SIZE bytes, since that size is passed on without any check of the
// real one.
BOOLEAN bta_mce_init_db(tSDP_DISCOVERY_DB* p_db) {
  tBT_UUID uuid = {};
  uuid.len = 2;
  uuid.uu.uuid16 = BTA_MCE_MAS_UUID;
  const UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_SERVICE_NAME,
                          ATTR_ID_BT_PROFILE_DESC_LIST, kAttrInstId, kAttrMsgTypes, kAttrFeatures, GOEP_ATTR_L2CAP_PSM};
  return SDP_InitDiscoveryDb(p_db, BTA_MCE_DISC_DB_SIZE, 1, &uuid, sizeof attrs / sizeof attrs[0], attrs);
}

// Fills `p_out` from one record, checking type and length before each value is taken from the
// attribute union. Only a missing or malformed instance id rejects the record, leaving `p_out`
// zeroed; other missing fields keep a default, such as 0 for the message types and the channel.
BOOLEAN bta_mce_read_mas_rec(tSDP_DISC_REC* p_rec, UINT16 absent_version, tBTA_MCE_MAS_REC* p_out) {
  tBTA_MCE_MAS_REC& r = *p_out;
  r = {};
  tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, kAttrInstId);
  // A record without its instance cannot be opened: it is not reported.
  if (p_attr == nullptr || p_attr->type() != UINT_DESC_TYPE || p_attr->len() != 1) return FALSE;
  r.mas_inst_id = p_attr->attr_value.u8;
  p_attr = SDP_FindAttributeInRec(p_rec, kAttrMsgTypes);
  if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 1) r.msg_types = p_attr->attr_value.u8;
  p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME);
  if (p_attr != nullptr && p_attr->type() == TEXT_STR_DESC_TYPE) {
    // A long name is cut to BTA_MCE_SERVICE_NAME_LEN bytes; the array has one byte more, which
    // takes the terminator.
    const UINT16 n = p_attr->len() < BTA_MCE_SERVICE_NAME_LEN ? p_attr->len() : BTA_MCE_SERVICE_NAME_LEN;
    std::memcpy(r.name, p_attr->attr_value.array, n);
    r.name[n] = '\0';
  }
  r.version = absent_version;
  // Read into a local first, so that `absent_version` stays in place unless a version was really
  // found.
  UINT16 version = 0;
  if (SDP_FindProfileVersionInRec(p_rec, BTA_MCE_MAP_UUID, &version)) r.version = version;
  r.features = BTA_MCE_PEER_FEAT_DEFAULT;
  p_attr = SDP_FindAttributeInRec(p_rec, kAttrFeatures);
  if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 4) r.features = p_attr->attr_value.u32;
  p_attr = SDP_FindAttributeInRec(p_rec, GOEP_ATTR_L2CAP_PSM);
  if (p_attr != nullptr) {
    // Set even when the value turns out bad, so a caller can tell a record with an unusable PSM
    // (present, 0) from one that names none (absent, 0).
    r.psm_present = TRUE;
    const bool is_u16 = p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 2;
    if (is_u16 && bta_mce_psm_valid(p_attr->attr_value.u16)) {
      r.psm = p_attr->attr_value.u16;
    } else {
      APPL_TRACE_WARNING("bta_mce_discover_cback BAD psm=0x%02x", is_u16 ? p_attr->attr_value.u16 : 0);
    }
  }
  tSDP_PROTOCOL_ELEM elem = {};
  // The first RFCOMM parameter is the server channel. Without that protocol entry the channel
  // stays 0.
  if (SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem) && elem.num_params > 0)
    r.scn = static_cast<UINT8>(elem.params[0]);
  return TRUE;
}

void bta_mce_send_event(tBTA_MCE_EVT event, tBTA_MCE* p_data) {
  if (cb.p_cback != nullptr) cb.p_cback(event, p_data);
}

// Takes the address of a buffer pointer, not the pointer itself. The pointer is nulled after the
// free, so a repeated call does nothing; cleanup relies on this when no discovery or session
// database is held.
void bta_mce_free(void* pp_buf) {
  void** pp = static_cast<void**>(pp_buf);
  if (*pp != nullptr) GKI_freebuf(*pp);
  *pp = nullptr;
}

// Fills in both the handle and the instance, and carries no packet. It may be called from within
// an action, since the outer transition has already stored its next state. Unlike
// bta_mce_hdl_event, it does not follow up with a busy or idle report.
void bta_mce_ma_run(UINT8 idx, UINT16 event, UINT8 rsp_code) {
  tBTA_MCE_DATA d = {};
  d.obx_evt.hdr.event = event;
  d.obx_evt.rsp_code = rsp_code;
  d.obx_evt.mas_inst_id = cb.scb[idx].mas_inst_id;
  d.obx_evt.handle = cb.scb[idx].obx_handle;
  bta_mce_ma_sm_execute(idx, event, &d);
}

void bta_mce_disable_cleanup() {
  // A non-zero handle means the notification server's record was registered; its UUID is withdrawn
  // from the extended inquiry response along with it.
  if (cb.mn_sdp_handle != 0) {
    SDP_DeleteRecord(cb.mn_sdp_handle);
    bta_sys_eir_remove_uuid(BTA_MCE_MNS_UUID);
  }
  bta_mce_free(&cb.p_disc_db);
  bta_mce_free(&cb.p_db);
  cb.enabled = FALSE;
  tBTA_MCE data = {};
  data.status = BTA_MCE_OK;
  // Must precede the final clear, which wipes the callback pointer. The application is called with
  // `enabled` already FALSE.
  bta_mce_send_event(BTA_MCE_DISABLE_EVT, &data);
  std::memset(&cb, 0, sizeof(cb));
}

const char* bta_mce_ma_state_name(UINT8 state) {
  switch (state) {
    case BTA_MCE_MA_IDLE_ST: return "BTA_MCE_MA_IDLE_ST";
    case BTA_MCE_MA_W4_CONN_ST: return "BTA_MCE_MA_W4_CONN_ST";
    case BTA_MCE_MA_CONN_ST: return "BTA_MCE_MA_CONN_ST";
    case BTA_MCE_MA_CLOSING_ST: return "BTA_MCE_MA_CLOSING_ST";
    default: return "Unknown State";
  }
}

const char* bta_mce_evt_code(UINT16 event) {
  // For 0x1B05 the offset is 5, giving BTA_MCE_API_LIST_EVT. An event below the module's range
  // wraps to a large offset, and the high-byte test rejects it as well as events of other modules.
  const UINT16 i = static_cast<UINT16>(event - BTA_MCE_API_OPEN_EVT);
  if ((event >> 8) != BTA_ID_MCE || i >= sizeof kEventNames / sizeof kEventNames[0]) return "unknown MCE event code";
  return kEventNames[i];
}

// Runs at most one row for the event. Actions may call back into this function through
// bta_mce_ma_run, so the state can have moved on further by the time an action returns.
void bta_mce_ma_sm_execute(UINT8 idx, UINT16 event, tBTA_MCE_DATA* p_data) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  APPL_TRACE_EVENT("MCE MA Event Handle: State 0x%02x [%s], Event [%s]", s.state, bta_mce_ma_state_name(s.state),
                   bta_mce_evt_code(event));
  const UINT8 before = s.state;
  for (const Row& row : kRows) {
    if (row.state != s.state || row.event != event) continue;
    // Stored before the action so that nested events are judged against the new state, and so that
    // the action has the last word on it.
    s.state = row.next;
    row.action(idx, p_data);
    if (s.state != before)
      APPL_TRACE_EVENT("MCE State Change: [%s] -> [%s] after Event [%s]", bta_mce_ma_state_name(before),
                       bta_mce_ma_state_name(s.state), bta_mce_evt_code(event));
    // The return is needed, not just a shortcut: an OBEX close in W4_CONN moves to CLOSING, and
    // continuing the loop would then match the CLOSING row for the same event and run the close
    // twice.
    return;
  }
  if (is_ma_obx(event)) bta_mce_ma_ignore_obx(idx, p_data);
}

// Reports only changes. A fresh session starts with `is_idle` FALSE, so reaching CONN with no
// operation reports idle once; starting an operation then reports busy once. While connecting or
// closing nothing is reported and the flag is kept.
void bta_mce_ma_pm_state(UINT8 idx) {
  tBTA_MCE_MA_CB& s = cb.scb[idx];
  if (s.state == BTA_MCE_MA_CONN_ST) {
    if (s.is_idle && s.oper != BTA_MCE_OP_NONE) {
      APPL_TRACE_DEBUG("BTA MCE informs DM/PM busy state");
      bta_sys_notify_busy(BTA_ID_MCE, cb.app_id, cb.bd_addr);
      s.is_idle = FALSE;
    } else if (!s.is_idle && s.oper == BTA_MCE_OP_NONE) {
      APPL_TRACE_DEBUG("BTA MCE informs DM/PM idle state");
      bta_sys_notify_idle(BTA_ID_MCE, cb.app_id, cb.bd_addr);
      s.is_idle = TRUE;
    }
  } else if (s.state == BTA_MCE_MA_IDLE_ST) {
    s.is_idle = FALSE;
  }
}

// Entry point for the module's messages; it returns TRUE on every path, including for messages it
// drops. The order of the checks matters: enable has to pass before the `enabled` test, and an
// open is taken out before routing because no session exists for it yet.
BOOLEAN bta_mce_hdl_event(BT_HDR* p_msg) {
  auto* p_data = reinterpret_cast<tBTA_MCE_DATA*>(p_msg);
  const UINT16 e = p_msg->event;
  if (e == BTA_MCE_API_ENABLE_EVT) {
    api_enable(p_data->api_enable);
    return TRUE;
  }
  if (!cb.enabled) {
    // Nothing runs before enable or after disable; packets are not kept.
    if (is_ma_obx(e) || (e >= BTA_MCE_MN_OBX_CONN_REQ_EVT && e <= BTA_MCE_MN_OBX_CLOSE_EVT))
      bta_mce_free(&p_data->obx_evt.p_pkt);
    return TRUE;
  }
  switch (e) {
    case BTA_MCE_API_DISABLE_EVT: api_disable(); return TRUE;
    case BTA_MCE_API_DISCOVER_EVT: api_discover(p_data->api_discover); return TRUE;
    default: break;
  }
  // This range covers 0x1B1A to 0x1B22, ending just before the enable event, and needs no session
  // lookup.
  if (e >= BTA_MCE_API_START_EVT && e <= BTA_MCE_MN_CLOSE_CMPL_EVT) {
    bta_mce_mn_sm_execute(e, p_data);
    bta_mce_mn_pm_state();
    return TRUE;
  }
  if (e == BTA_MCE_API_OPEN_EVT) {
    int idx = -1;
    for (int i = 0; i < BTA_MCE_NUM_MA && idx < 0; ++i)
      if (!cb.scb[i].in_use) idx = i;
    const tBTA_MCE_API_OPEN& o = p_data->api_open;
    // One session per instance: a second open of an instance would share its routing.
    if (idx < 0 || find_by_inst(o.mas_inst_id) >= 0) {
      APPL_TRACE_ERROR("Cannot find an empty control");
      tBTA_MCE data = {};
      data.ma_open.mas_inst_id = o.mas_inst_id;
      data.ma_open.status = BTA_MCE_FAIL;
      bdaddr_copy(data.ma_open.bd_addr, o.bd_addr);
      bta_mce_send_event(BTA_MCE_MA_OPEN_EVT, &data);
      return TRUE;
    }
    APPL_TRACE_DEBUG("Find an empty control block idx = %d", idx);
    tBTA_MCE_MA_CB& s = cb.scb[idx];
    // Clears whatever an earlier session left in the slot and puts the state at IDLE (0), the only
    // state with a row for the open event. The slot is marked used and given its instance before
    // the state machine runs, so that answers to the search can be routed to it.
    std::memset(&s, 0, sizeof(s));
    s.in_use = TRUE;
    s.mas_inst_id = o.mas_inst_id;
    s.fd = BTA_FS_INVALID_FD;
    bta_mce_ma_sm_execute(static_cast<UINT8>(idx), e, p_data);
    bta_mce_ma_pm_state(static_cast<UINT8>(idx));
    return TRUE;
  }
  if (e == BTA_MCE_API_CLOSE_EVT && cb.active_count == 0) {
    // A session still opening has no id the application knows yet.
    APPL_TRACE_WARNING("No active connection");
    return TRUE;
  }
  const int idx = session_of(p_data);
  // No session matches, so whatever the message carries is dealt with here: an OBEX packet is
  // freed, and a close is answered with a failure event so the application gets a reply. Other
  // requests are dropped after the trace.
  if (idx < 0) {
    if (is_ma_obx(e)) bta_mce_free(&p_data->obx_evt.p_pkt);
    if (e == BTA_MCE_API_CLOSE_EVT) {
      tBTA_MCE data = {};
      data.ma_close.session_handle = p_data->api_sess.session_handle;
      data.ma_close.status = BTA_MCE_FAIL;
      bta_mce_send_event(BTA_MCE_MA_CLOSE_EVT, &data);
    } else if (e == BTA_MCE_CI_OPEN_EVT && p_data->ci_open.status == BTA_MCE_CO_OK) {
      // A file whose session is gone is not kept.
      bta_mce_co_funcs.discard(p_data->ci_open.fd, cb.app_id);
    }
    return TRUE;
  }
  bta_mce_ma_sm_execute(static_cast<UINT8>(idx), e, p_data);
  // Done after the action, because actions are what change the state and the current operation
  // that this compares.
  bta_mce_ma_pm_state(static_cast<UINT8>(idx));
  return TRUE;
}
