// The built-in GATT service (0x1801): handles 1-3 with the Service Changed characteristic,
// registered as the first application and started as service record 0 on both transports. Its
// server side keeps the peers to tell of database changes (mirrored through the NV call-out) and
// indicates changes to them; its client side turns on a peer's Service Changed indications after
// LE pairing; and it carries the vendor burst data on the LE link.
#include <cstring>

#include "stack/gatt/gatt_int.h"

namespace {

// Runs two independent flows from gatt_cb behind one registered application. In the server role,
// known peers sit in srv_chg_clt_q: a database change flags them, connected LE peers get an
// indication, and the peer's confirmation clears the flag, so a change that was not confirmed is
// tried again on a later link. In the client role, a block in profile_clcb moves through stages:
// start_config_ccc sends the request of the current stage and the completion callback moves to the
// next. gatt_profile_db_init has to run before either flow, because both use gatt_if or
// srv_chg_handle.
constexpr UINT8 kAppUuidByte = 0x81;  // every byte of the built-in application's UUID
constexpr UINT16 kGattServiceHandles = 5;
constexpr UINT16 kSrvChgIndLen = 4;  // the affected range: 0x0001 to 0xFFFF
// Two little-endian handles, start then end. The whole range is given, so a peer drops everything
// it has cached, whatever part of the database changed.
constexpr UINT8 kSrvChgIndValue[kSrvChgIndLen] = {0x01, 0x00, 0xFF, 0xFF};
// Little-endian 0x0002, the indication bit of a Client Characteristic Configuration descriptor.
constexpr UINT8 kCccIndicate[2] = {0x02, 0x00};

// Stages of the configuration of a peer's Service Changed indications.
constexpr UINT8 kStageConnecting = 1;
// The stages from here on must stay consecutive and in this order, because profile_disc_cmpl_cback
// reaches the next step with a plain increment, for example from 2 (service) to 3
// (characteristic).
constexpr UINT8 kStageFindService = 2;
constexpr UINT8 kStageFindChar = 3;
constexpr UINT8 kStageFindDescr = 4;
constexpr UINT8 kStageWrite = 5;

// ----- Service-changed clients ----------------------------------------------------------------

BOOLEAN nv_srv_chg(UINT8 cmd, void* p_req, void* p_rsp) {
  // Without a registered call-out the answer is FALSE. Code that adds or updates a peer ignores
  // the result, so the list in memory keeps working when nothing is stored.
  if (gatt_cb.cb_info.p_srv_chg_callback == nullptr) return FALSE;
  return gatt_cb.cb_info.p_srv_chg_callback(cmd, p_req, p_rsp);
}

// The result points into the queue's own buffer, so a change made through it changes the list;
// nullptr means the peer is not tracked.
tGATT_SRV_CHG_CLIENT* find_srv_chg_clt(const BD_ADDR bda) {
  for (void* p = GKI_getfirst(&gatt_cb.srv_chg_clt_q); p != nullptr; p = GKI_getnext(p)) {
    auto* c = static_cast<tGATT_SRV_CHG_CLIENT*>(p);
    if (bdaddr_cmp(c->bda, bda) == 0) return c;
  }
  return nullptr;
}

// Copies the record into a GKI buffer that belongs to the queue until gatt_free_srv_chg releases
// it. It does not look for duplicates: a caller must first check with find_srv_chg_clt, or the
// peer would be listed twice.
bool add_srv_chg_clt(const tGATT_SRV_CHG_CLIENT& clt) {
  GATT_TRACE_DEBUG("gatt_add_srv_chg_clt");
  auto* p = static_cast<tGATT_SRV_CHG_CLIENT*>(GKI_getbuf(sizeof(tGATT_SRV_CHG_CLIENT)));
  if (p == nullptr) return false;
  GATT_TRACE_DEBUG("enqueue a srv chg client");
  *p = clt;
  GKI_enqueue(&gatt_cb.srv_chg_clt_q, p);
  return true;
}

void srv_chg_add_bonded(const BD_ADDR bda) {
  tGATT_SRV_CHG_CLIENT clt{};
  bdaddr_copy(clt.bda, bda);
  // A peer that is tracked from now on has missed no change yet, so no indication is owed to it.
  clt.srv_changed = FALSE;
  // Storage is told only after the list has taken the peer, so a lack of buffers leaves both
  // without it.
  if (add_srv_chg_clt(clt)) nv_srv_chg(GATTS_SRV_CHG_CMD_ADD_CLIENT, &clt, nullptr);
}

void set_srv_chg() {
  GATT_TRACE_DEBUG("gatt_set_srv_chg");
  for (void* p = GKI_getfirst(&gatt_cb.srv_chg_clt_q); p != nullptr; p = GKI_getnext(p)) {
    GATT_TRACE_DEBUG("found a srv_chg clt");
    auto* c = static_cast<tGATT_SRV_CHG_CLIENT*>(p);
    // A peer that is already flagged needs no second write to storage: one indication covers any
    // number of changes.
    if (c->srv_changed) continue;
    GATT_TRACE_DEBUG("set srv_changed to TRUE");
    c->srv_changed = TRUE;
    // The call-out gets a copy, so it holds no pointer into the queue.
    tGATT_SRV_CHG_CLIENT req = *c;
    nv_srv_chg(GATTS_SRV_CHG_CMD_UPDATE_CLIENT, &req, nullptr);
  }
}

// Whether a Service Changed indication is out or queued on the link.
bool srv_chg_ind_pending(tGATT_LINK* p_tcb) {
  // indicate_handle is the indication already sent and not yet confirmed; those still waiting are
  // looked up in pending_ind_q. Either one is enough, since the indicated range is the same for
  // any change.
  bool pending = p_tcb->indicate_handle == gatt_cb.srv_chg_handle;
  const bool queue_empty = GKI_queue_is_empty(&p_tcb->pending_ind_q);
  GATT_TRACE_DEBUG("gatt_is_srv_chg_ind_pending is_queue_empty=%d", queue_empty);
  for (void* p = GKI_getfirst(&p_tcb->pending_ind_q); p != nullptr && !pending; p = GKI_getnext(p))
    pending = static_cast<tGATT_ATTR_VALUE*>(p)->handle == gatt_cb.srv_chg_handle;
  GATT_TRACE_DEBUG("srv_chg_ind_pending = %d", pending);
  return pending;
}

void send_srv_chg_ind(const BD_ADDR bda) {
  GATT_TRACE_DEBUG("gatt_send_srv_chg_ind");
  // A zero handle means the characteristic was not added, so there is nothing to indicate on.
  if (gatt_cb.srv_chg_handle == 0) return;
  UINT16 conn_id = 0;
  // The lookup asks for the LE link alone, so a peer connected over BR/EDR only ends in the error
  // trace and keeps its flag.
  if (!GATT_GetConnIdIfConnected(gatt_cb.gatt_if, bda, &conn_id, BT_TRANSPORT_LE)) {
    GATT_TRACE_ERROR("Unable to find conn_id for  %08x%04x ", (bda[0] << 24) + (bda[1] << 16) + (bda[2] << 8) + bda[3],
                     (bda[4] << 8) + bda[5]);
    return;
  }
  // The result is not needed: srv_changed stays set until gatts_proc_srv_chg_ind_ack runs, so
  // gatt_srv_chg_link_up sends the indication again if this one is lost.
  GATTS_HandleValueIndication(conn_id, gatt_cb.srv_chg_handle, kSrvChgIndLen, kSrvChgIndValue);
}

// ----- Configuration of a peer's Service Changed indications ---------------------------------

tGATT_SVC_CHG_CCC* find_ccc(const BD_ADDR bda, UINT8 transport, bool connected_only) {
  // The same address may have one block per transport. With connected_only set, blocks still
  // waiting for their link are passed over.
  for (tGATT_SVC_CHG_CCC& b : gatt_cb.profile_clcb)
    if (b.in_use && (b.connected || !connected_only) && b.transport == transport && bdaddr_cmp(b.bda, bda) == 0)
      return &b;
  return nullptr;
}

tGATT_SVC_CHG_CCC* find_ccc_by_conn(UINT16 conn_id) {
  // conn_id is valid only once connected is set; before that it is zero and could match by
  // accident.
  for (tGATT_SVC_CHG_CCC& b : gatt_cb.profile_clcb)
    if (b.in_use && b.connected && b.conn_id == conn_id) return &b;
  return nullptr;
}

// The configuration ends: the built-in service no longer holds the link.
void end_config(tGATT_SVC_CHG_CCC* p) {
  // The disconnect must come before the clearing, which wipes conn_id. Afterwards in_use is zero
  // and the block is free for another peer.
  if (p->connected) GATT_Disconnect(p->conn_id);
  std::memset(p, 0, sizeof(*p));
}

// Sends the one request that belongs to the current stage; the answer arrives in the profile
// callbacks. Example: a service found at 0x0010-0x0013 sets the range for stage 3, which finds
// value handle 0x0012; stage 4 searches from there and finds the descriptor at 0x0013; stage 5
// writes 02 00 to it.
void start_config_ccc(tGATT_SVC_CHG_CCC* p) {
  GATT_TRACE_DEBUG("gatt_cl_start_config_ccc stage: %d", p->stage);
  tGATT_DISC_REQ req{};
  tGATT_STATUS st = GATT_SUCCESS;
  const char* failure = nullptr;
  switch (p->stage) {
    case kStageFindService:
      req.service.len = LEN_UUID_16;
      req.service.uu.uuid16 = UUID_SERVCLASS_GATT_SERVER;
      // The peer's service may sit anywhere, so the search spans the full handle range.
      req.s_handle = 1;
      req.e_handle = 0xFFFF;
      st = GATTC_Discover(p->conn_id, GATT_DISC_SRVC_BY_UUID, &req);
      failure = "ccc service error";
      break;
    case kStageFindChar:
      req.service.len = LEN_UUID_16;
      req.service.uu.uuid16 = GATT_UUID_GATT_SRV_CHGD;
      req.s_handle = p->s_handle;
      req.e_handle = p->e_handle;
      st = GATTC_Discover(p->conn_id, GATT_DISC_CHAR, &req);
      failure = "ccc char error";
      break;
    case kStageFindDescr:
      // At this stage p->handle is still the value handle. The search starts on the value itself,
      // and profile_disc_res_cback skips that entry because its type is not the configuration
      // descriptor.
      req.s_handle = p->handle;
      req.e_handle = p->e_handle;
      st = GATTC_Discover(p->conn_id, GATT_DISC_CHAR_DSCPT, &req);
      failure = "ccc char descriptor error";
      break;
    case kStageWrite: {
      tGATT_ATTR_VALUE v{};
      // By now the descriptor search has replaced the value handle in p->handle with the
      // descriptor's own.
      v.handle = p->handle;
      v.len = sizeof(kCccIndicate);
      std::memcpy(v.value, kCccIndicate, sizeof(kCccIndicate));
      st = GATTC_Write(p->conn_id, GATT_WRITE, &v);
      failure = "write ccc error";
      break;
    }
    default:
      return;
  }
  // A refused request brings no callback, so the block must be released here. On success p is left
  // alone, since the completion may already have run inside the call and cleared it.
  if (st != GATT_SUCCESS) {
    GATT_TRACE_ERROR("%s", failure);
    end_config(p);
  }
}

// ----- The built-in application's callbacks ---------------------------------------------------

void profile_connect_cback(tGATT_IF, const BD_ADDR bda, UINT16 conn_id, BOOLEAN connected, UINT16 reason,
                           UINT8 transport) {
  GATT_TRACE_EVENT("gatt_profile_connect_cback: from %08x%04x connected:%d conn_id=%d reason = 0x%04x",
                   (bda[0] << 24) + (bda[1] << 16) + (bda[2] << 8) + bda[3], (bda[4] << 8) + bda[5], connected, conn_id,
                   reason);
  // A block waiting for its link is not connected yet: it is found by its peer alone.
  tGATT_SVC_CHG_CCC* p = find_ccc(bda, transport, false);
  // Most links have no configuration running, and nothing is done for them.
  if (p == nullptr) return;
  if (!connected) {
    // The link is already gone, so the block is cleared directly; end_config would try to
    // disconnect it again.
    std::memset(p, 0, sizeof(*p));
    return;
  }
  p->conn_id = conn_id;
  p->connected = TRUE;
  // The stage check starts the search once: a block that found its link already up has moved past
  // this stage.
  if (p->stage == kStageConnecting) {
    p->stage = kStageFindService;
    start_config_ccc(p);
  }
}

void profile_disc_res_cback(UINT16 conn_id, UINT8 disc_type, tGATT_DISC_RESULT* p_data) {
  tGATT_SVC_CHG_CCC* p = find_ccc_by_conn(conn_id);
  // A result for a connection without a block, for instance after the configuration ended, is
  // dropped.
  if (p == nullptr || p_data == nullptr) return;
  switch (disc_type) {
    case GATT_DISC_SRVC_BY_UUID:
      p->s_handle = p_data->handle;
      p->e_handle = p_data->value.group_value.e_handle;
      // The count is how profile_disc_cmpl_cback tells "found" from "finished without a match". If
      // several results match, the last one's handles are kept.
      ++p->result_cnt;
      break;
    case GATT_DISC_CHAR:
      p->handle = p_data->value.dclr_value.val_handle;
      ++p->result_cnt;
      break;
    case GATT_DISC_CHAR_DSCPT:
      // The search returns the type of each attribute in the range, so other descriptors and the
      // value itself are filtered out here and do not count.
      if (p_data->type.len == LEN_UUID_16 && p_data->type.uu.uuid16 == GATT_UUID_CHAR_CLIENT_CONFIG) {
        p->handle = p_data->handle;
        ++p->result_cnt;
      }
      break;
    default:
      break;
  }
}

void profile_disc_cmpl_cback(UINT16 conn_id, UINT8, tGATT_STATUS status) {
  tGATT_SVC_CHG_CCC* p = find_ccc_by_conn(conn_id);
  if (p == nullptr) return;
  if (status != GATT_SUCCESS || p->result_cnt == 0) {
    // Nothing to configure: the hold on the link is released rather than kept for ever.
    GATT_TRACE_ERROR("ccc failure");
    end_config(p);
    return;
  }
  // Reset before the next stage, or a result of this one would make an empty search there look
  // successful.
  p->result_cnt = 0;
  ++p->stage;
  start_config_ccc(p);
}

void profile_cmpl_cback(UINT16 conn_id, UINT8 op, tGATT_STATUS status, tGATT_CL_RESULT*) {
  // The peer's notifications and indications are no completion of the configuration.
  if (op == GATTC_OPTYPE_NOTIFICATION || op == GATTC_OPTYPE_INDICATION) return;
  tGATT_SVC_CHG_CCC* p = find_ccc_by_conn(conn_id);
  if (p == nullptr) return;
  if (op == GATTC_OPTYPE_WRITE) GATT_TRACE_DEBUG("ccc write status : %d", status);
  // The write is the last step, so the block and the hold on the link go whether it succeeded or
  // not.
  end_config(p);
}

void profile_request_cback(UINT16 conn_id, UINT32 trans_id, UINT8 type, tGATTS_DATA* p_data) {
  // The status for request types that are not recognised below; the read and write cases replace
  // it.
  tGATT_STATUS status = GATT_INVALID_PDU;
  switch (type) {
    case GATTS_REQ_TYPE_READ:
      status = GATT_READ_NOT_PERMIT;
      break;
    case GATTS_REQ_TYPE_WRITE:
      // A write command must not be answered, so it leaves before GATTS_SendRsp. Write requests
      // and prepared writes do get the refusal.
      if (!p_data->write_req.need_rsp && !p_data->write_req.is_prep) {
        GATT_TRACE_EVENT("Ignore GATT_REQ_EXEC_WRITE/WRITE_CMD");
        return;
      }
      status = GATT_WRITE_NOT_PERMIT;
      break;
    case GATTS_REQ_TYPE_WRITE_EXEC:
      GATT_TRACE_EVENT("Ignore GATT_REQ_EXEC_WRITE/WRITE_CMD");
      return;
    case GATTS_REQ_TYPE_MTU:
      GATT_TRACE_EVENT("Get MTU exchange new mtu size: %d", p_data->mtu);
      return;
    default:
      GATT_TRACE_EVENT("Unknown/unexpected LE GAP ATT request: 0x%02x", type);
      break;
  }
  // The answer is a refusal on each path that gets here, so an empty value is enough.
  tGATT_ATTR_VALUE rsp{};
  GATTS_SendRsp(conn_id, trans_id, status, &rsp);
}

constexpr tGATT_APP_CBACKS kProfileCallbacks = {
    profile_connect_cback,   profile_cmpl_cback,    profile_disc_res_cback,
    profile_disc_cmpl_cback, profile_request_cback, nullptr,
};

}  // namespace

// The order matters: registration yields the gatt_if that owns the service, the service yields the
// handle the characteristic is added to, and the service starts last, once its content is
// complete. srv_chg_handle is kept because a non-zero value is what enables the indications.
void gatt_profile_db_init(void) {
  tBT_UUID app_uuid{};
  app_uuid.len = LEN_UUID_128;
  std::memset(app_uuid.uu.uuid128, kAppUuidByte, LEN_UUID_128);
  gatt_cb.gatt_if = GATT_Register(&app_uuid, &kProfileCallbacks);

  tBT_UUID uuid{};
  uuid.len = LEN_UUID_16;
  uuid.uu.uuid16 = UUID_SERVCLASS_GATT_SERVER;
  const UINT16 service_handle = GATTS_CreateService(gatt_cb.gatt_if, &uuid, 0, kGattServiceHandles, TRUE);
  uuid.uu.uuid16 = GATT_UUID_GATT_SRV_CHGD;
  gatt_cb.srv_chg_handle = GATTS_AddCharacteristic(service_handle, &uuid, 0, GATT_CHAR_PROP_BIT_INDICATE);
  GATT_TRACE_DEBUG("gatt_profile_db_init:  handle of service changed%d", gatt_cb.srv_chg_handle);
  const tGATT_STATUS status = GATTS_StartService(gatt_cb.gatt_if, service_handle, GATT_TRANSPORT_LE_BR_EDR);
  GATT_TRACE_DEBUG("gatt_profile_db_init:  gatt_if=%d   start status%d", gatt_cb.gatt_if, status);
}

// ----- Service changed: the server's side ------------------------------------------------------

void gatt_init_srv_chg(void) {
  GATT_TRACE_DEBUG("gatt_init_srv_chg");
  if (gatt_cb.cb_info.p_srv_chg_callback == nullptr) {
    GATT_TRACE_DEBUG("gatt_init_srv_chg callback not registered yet");
    return;
  }
  UINT8 count = 0;
  // The call-out writes the number of stored peers into count. A failed read and an empty store
  // both leave the list as it is.
  if (!nv_srv_chg(GATTS_SRV_CHG_CMD_READ_NUM_CLENTS, nullptr, &count) || count == 0) return;
  GATT_TRACE_DEBUG("gatt_init_srv_chg num_srv_chg_clt_clients=%d", count);
  for (UINT8 i = 1; i <= count; ++i) {
    // Stored records are numbered from 1. The call-out gets its own copy of the number, so it
    // cannot disturb the loop.
    UINT8 index = i;
    tGATT_SRV_CHG_CLIENT clt{};
    // The first unreadable record ends the loading; peers loaded before it stay in the list.
    if (!nv_srv_chg(GATTS_SRV_CHG_CMD_READ_CLENT, &index, &clt)) break;
    // A peer met before the call-out was registered is not listed twice: the stored flag counts.
    if (tGATT_SRV_CHG_CLIENT* p_known = find_srv_chg_clt(clt.bda)) {
      p_known->srv_changed = clt.srv_changed;
      continue;
    }
    if (!add_srv_chg_clt(clt)) {
      GATT_TRACE_ERROR("Unable to add a service change client");
      break;
    }
  }
}

void gatt_free_srv_chg(void) {
  while (!GKI_queue_is_empty(&gatt_cb.srv_chg_clt_q)) GKI_freebuf(GKI_dequeue(&gatt_cb.srv_chg_clt_q));
}

void gatt_proc_srv_chg(void) {
  GATT_TRACE_DEBUG("gatt_proc_srv_chg");
  if (gatt_cb.cb_info.p_srv_chg_callback == nullptr || gatt_cb.srv_chg_handle == 0) return;
  // Flags are set before sending, so peers that are not connected now are served by
  // gatt_srv_chg_link_up when they return.
  set_srv_chg();
  UINT8 start = 0, idx = 0, transport = 0;
  BD_ADDR bda;
  while (gatt_find_the_connected_bda(start, bda, &idx, &transport)) {
    tGATT_LINK* p_tcb = &gatt_cb.tcb[idx];
    if (!srv_chg_ind_pending(p_tcb)) send_srv_chg_ind(bda);
    else GATT_TRACE_DEBUG("discard srv chg - already has one in the queue");
    // The search resumes behind the link just handled: after index 2 it starts at 3. Without this
    // step it would find the same link for ever.
    start = static_cast<UINT8>(idx + 1);
  }
}

BOOLEAN gatt_srv_chg_track_peer(const BD_ADDR bda) {
  // The result says whether the peer was known before this call. A bonded peer that is added just
  // now still gives FALSE; one that is not bonded is not added.
  if (find_srv_chg_clt(bda) != nullptr) return TRUE;
  if (gatt_btm_seams.is_bonded(bda)) srv_chg_add_bonded(bda);
  return FALSE;
}

void gatt_srv_chg_link_up(const BD_ADDR bda) {
  const tGATT_SRV_CHG_CLIENT* p = find_srv_chg_clt(bda);
  // Repeats a change that the peer missed while away or never confirmed.
  if (p != nullptr && p->srv_changed) send_srv_chg_ind(bda);
}

void gatts_proc_srv_chg_ind_ack(tGATT_LINK* p_tcb) {
  GATT_TRACE_DEBUG("gatts_proc_srv_chg_ind_ack");
  tGATT_SRV_CHG_CLIENT* p = find_srv_chg_clt(p_tcb->peer_bda);
  if (p == nullptr) return;
  GATT_TRACE_DEBUG("NV update set srv chg = FALSE");
  // The confirmation clears the flag in memory first, then in storage, so the next connection does
  // not bring the same indication again.
  p->srv_changed = FALSE;
  tGATT_SRV_CHG_CLIENT req = *p;
  nv_srv_chg(GATTS_SRV_CHG_CMD_UPDATE_CLIENT, &req, nullptr);
}

// ----- Service changed: the client's side ------------------------------------------------------

void GATT_ConfigServiceChangeCCC(const BD_ADDR remote_bda, BOOLEAN /*enable*/, UINT8 transport) {
  tGATT_SVC_CHG_CCC* p = find_ccc(remote_bda, transport, true);
  if (p == nullptr) {
    for (tGATT_SVC_CHG_CCC& b : gatt_cb.profile_clcb) {
      if (b.in_use) continue;
      std::memset(&b, 0, sizeof(b));
      b.in_use = TRUE;
      bdaddr_copy(b.bda, remote_bda);
      b.transport = transport;
      p = &b;
      break;
    }
    // When each block is in use the request is dropped without a report.
    if (p == nullptr) return;
  }
  UINT16 conn_id = 0;
  // With the link already up, conn_id is known at once; otherwise profile_connect_cback fills it
  // in later.
  if (GATT_GetConnIdIfConnected(gatt_cb.gatt_if, remote_bda, &conn_id, transport)) {
    p->conn_id = conn_id;
    p->connected = TRUE;
  }
  // The built-in service holds the link until the configuration ends.
  GATT_Connect(gatt_cb.gatt_if, remote_bda, TRUE, transport);
  p->stage = kStageConnecting;
  // Without a link the block stays in kStageConnecting until profile_connect_cback starts the
  // search.
  if (p->connected) {
    p->stage = kStageFindService;
    start_config_ccc(p);
  }
}

// ----- Vendor burst data ----------------------------------------------------------------------

BOOLEAN gatt_send_burst_data(BT_HDR* p_msg, const BD_ADDR bda) {
  GATT_TRACE_DEBUG("gatt_send_burst_data");
  UINT16 conn_id = 0;
  tGATT_LINK* p_tcb = nullptr;
  // Only the LE link is looked up. This failure and the offset check below return before p_msg is
  // handed on, so the buffer is neither sent nor freed here.
  if (GATT_GetConnIdIfConnected(gatt_cb.gatt_if, bda, &conn_id, BT_TRANSPORT_LE))
    p_tcb = gatt_get_tcb_by_idx(gatt_get_tcb_idx(conn_id));
  if (p_tcb == nullptr) {
    GATT_TRACE_ERROR("No connection, can not send burst data");
    return FALSE;
  }
  // The PDU goes out from the ATT offset: a message laid out otherwise would send other bytes.
  if (p_msg == nullptr || p_msg->offset != GATT_MSG_OFFSET) {
    GATT_TRACE_ERROR("gatt_send_burst_data: the PDU must start at offset %d", GATT_MSG_OFFSET);
    return FALSE;
  }
  return attp_send_server_pdu(p_tcb, p_msg) == GATT_SUCCESS;
}
