// The service engine: one GATT application for the built-in services, a record per connection,
// peers' requests routed to the service that owns the handle and client completions to the
// service that asked.
#include <cstring>

#include "gki/gki.h"
#include "stack/btu/btu_seams.h"
#include "stack/srvc/srvc_int.h"

tSRVC_ENG_CB srvc_eng_cb;

namespace {

tSRVC_CLCB* clcb_alloc(UINT16 conn_id, const BD_ADDR bda) {
  for (tSRVC_CLCB& c : srvc_eng_cb.clcb) {
    if (c.in_use) continue;
    std::memset(&c, 0, sizeof(c));
    c.in_use = TRUE;
    c.conn_id = conn_id;
    bdaddr_copy(c.bda, bda);
    return &c;
  }
  return nullptr;
}

void clcb_dealloc(tSRVC_CLCB* p_clcb) {
  dis_free_values(&p_clcb->dis_value);
  std::memset(p_clcb, 0, sizeof(*p_clcb));
}

// A record claimed by a client service before its link was up.
tSRVC_CLCB* find_waiting_clcb(const BD_ADDR bda) {
  for (tSRVC_CLCB& c : srvc_eng_cb.clcb)
    if (c.in_use && !c.connected && bdaddr_cmp(c.bda, bda) == 0) return &c;
  return nullptr;
}

void srvc_eng_connect_cback(tGATT_IF, const BD_ADDR bda, UINT16 conn_id, BOOLEAN connected, UINT16 reason,
                            UINT8 transport) {
  SRVC_TRACE_EVENT("srvc_eng_connect_cback: from %08x%04x connected:%d conn_id=%d reason = 0x%04x",
                   (bda[0] << 24) + (bda[1] << 16) + (bda[2] << 8) + bda[3], (bda[4] << 8) + bda[5], connected,
                   conn_id, reason);
  if (connected) {
    tSRVC_CLCB* p_clcb = transport == BT_TRANSPORT_LE ? find_waiting_clcb(bda) : nullptr;
    if (p_clcb == nullptr) p_clcb = clcb_alloc(conn_id, bda);
    if (p_clcb == nullptr) {
      SRVC_TRACE_ERROR("srvc_eng_connect_cback: no_resource");
      return;
    }
    p_clcb->conn_id = conn_id;
    p_clcb->connected = TRUE;
    // A Device Information read that had to connect first goes on now.
    if (p_clcb->cur_srvc_id == SRVC_ID_DIS && dis_cb.dis_read_uuid_idx != DIS_READ_IDLE)
      dis_gatt_c_read_dis_req(conn_id);
    return;
  }
  tSRVC_CLCB* p_clcb = srvc_eng_find_clcb_by_conn_id(conn_id);
  if (p_clcb == nullptr) p_clcb = find_waiting_clcb(bda);  // the connection never came up
  if (p_clcb == nullptr) return;
  if (p_clcb->cur_srvc_id == SRVC_ID_DIS && dis_cb.dis_read_uuid_idx != DIS_READ_IDLE) {
    p_clcb->connected = FALSE;  // nothing left to disconnect
    dis_gatt_c_read_dis_value_cmpl(p_clcb);
  }
  clcb_dealloc(p_clcb);
}

void srvc_eng_c_cmpl_cback(UINT16 conn_id, UINT8 op, tGATT_STATUS status, tGATT_CL_RESULT* p_data) {
  SRVC_TRACE_EVENT("srvc_eng_c_cmpl_cback() - op_code: 0x%02x  status: 0x%02x ", op, status);
  tSRVC_CLCB* p_clcb = srvc_eng_find_clcb_by_conn_id(conn_id);
  if (p_clcb == nullptr) return;
  if (p_clcb->cur_srvc_id == SRVC_ID_DIS) dis_c_cmpl_cback(p_clcb, op, status, p_data);
}

tSRVC_ANSWER route_read(UINT8 clcb_idx, const tGATT_READ_REQ_SR& req, tGATT_ATTR_VALUE* p_rsp,
                        tGATT_STATUS* p_status) {
  p_rsp->handle = req.handle;
  p_rsp->offset = req.offset;
  if (dis_valid_handle_range(req.handle)) {
    *p_status = dis_read_attr_value(req.handle, p_rsp, req.is_long);
    return SRVC_RSP_NOW;
  }
  if (battery_valid_handle_range(req.handle)) return battery_s_read_attr_value(clcb_idx, req.handle, p_status);
  *p_status = GATT_NOT_FOUND;
  return SRVC_RSP_NOW;
}

tSRVC_ANSWER route_write(UINT8 clcb_idx, const tGATT_WRITE_REQ_SR& req, tGATT_ATTR_VALUE* p_rsp,
                         tGATT_STATUS* p_status) {
  p_rsp->handle = req.handle;
  // No value of ours is longer than one write: a prepared write is refused rather than applied at
  // once, which would leave the peer's Execute Write with nothing to execute.
  if (req.is_prep) {
    *p_status = GATT_REQ_NOT_SUPPORTED;
    return SRVC_RSP_NOW;
  }
  if (dis_valid_handle_range(req.handle)) {
    *p_status = GATT_WRITE_NOT_PERMIT;
    return SRVC_RSP_NOW;
  }
  if (battery_valid_handle_range(req.handle)) return battery_s_write_attr_value(clcb_idx, &req, p_status);
  *p_status = GATT_NOT_FOUND;
  return SRVC_RSP_NOW;
}

void srvc_eng_s_request_cback(UINT16 conn_id, UINT32 trans_id, UINT8 type, tGATTS_DATA* p_data) {
  SRVC_TRACE_EVENT("srvc_eng_s_request_cback : recv type (0x%02x)", type);
  const BOOLEAN needs_rsp = type == GATTS_REQ_TYPE_READ || type == GATTS_REQ_TYPE_WRITE_EXEC ||
                            (type == GATTS_REQ_TYPE_WRITE && p_data->write_req.need_rsp);
  const UINT8 clcb_idx = srvc_eng_find_clcb_idx_by_conn_id(conn_id);
  if (clcb_idx == SRVC_MAX_CLCB) {
    // No record to hold the transaction: the peer is told at once instead of waiting for ever.
    if (needs_rsp) GATTS_SendRsp(conn_id, trans_id, GATT_INSUF_RESOURCE, nullptr);
    return;
  }
  tSRVC_CLCB& clcb = srvc_eng_cb.clcb[clcb_idx];
  // A write command can arrive while a read waits for its answer: only requests take the slot.
  if (needs_rsp) clcb.trans_id = trans_id;

  tGATT_ATTR_VALUE rsp;
  std::memset(&rsp, 0, sizeof(rsp));
  tGATT_STATUS status = GATT_INVALID_PDU;
  tSRVC_ANSWER answer = SRVC_RSP_NONE;
  switch (type) {
    case GATTS_REQ_TYPE_READ:
      answer = route_read(clcb_idx, p_data->read_req, &rsp, &status);
      break;
    case GATTS_REQ_TYPE_WRITE:
      answer = route_write(clcb_idx, p_data->write_req, &rsp, &status);
      if (!p_data->write_req.need_rsp) answer = SRVC_RSP_NONE;
      break;
    case GATTS_REQ_TYPE_WRITE_EXEC:
      // The engine holds no prepared write, so there is nothing to execute or cancel; an Execute
      // left unanswered would hold every later request of the link.
      status = GATT_SUCCESS;
      answer = SRVC_RSP_NOW;
      break;
    case GATTS_REQ_TYPE_MTU:
      SRVC_TRACE_EVENT("Get MTU exchange new mtu size: %d", p_data->mtu);
      break;
    default:
      SRVC_TRACE_EVENT("Unknown/unexpected LE GAP ATT request: 0x%02x", type);
      break;
  }
  if (answer == SRVC_RSP_NOW && needs_rsp) {
    GATTS_SendRsp(conn_id, trans_id, status, &rsp);
    clcb.trans_id = 0;
  }
}

constexpr tGATT_APP_CBACKS kSrvcGattCbacks = {srvc_eng_connect_cback, srvc_eng_c_cmpl_cback, nullptr,
                                              nullptr, srvc_eng_s_request_cback, nullptr};

void srvc_eng_init_seam(void) { srvc_eng_init(); }

}  // namespace

tSRVC_CLCB* srvc_eng_find_clcb_by_conn_id(UINT16 conn_id) {
  const UINT8 idx = srvc_eng_find_clcb_idx_by_conn_id(conn_id);
  return idx == SRVC_MAX_CLCB ? nullptr : &srvc_eng_cb.clcb[idx];
}

UINT8 srvc_eng_find_clcb_idx_by_conn_id(UINT16 conn_id) {
  for (UINT8 i = 0; i < SRVC_MAX_CLCB; ++i) {
    const tSRVC_CLCB& c = srvc_eng_cb.clcb[i];
    if (c.in_use && c.connected && c.conn_id == conn_id) return i;
  }
  return SRVC_MAX_CLCB;
}

tSRVC_CLCB* srvc_eng_find_clcb_by_bd_addr(const BD_ADDR bda) {
  for (tSRVC_CLCB& c : srvc_eng_cb.clcb)
    if (c.in_use && c.connected && bdaddr_cmp(c.bda, bda) == 0) return &c;
  return nullptr;
}

BOOLEAN srvc_eng_request_channel(const BD_ADDR remote_bda, UINT8 srvc_id) {
  tSRVC_CLCB* p_clcb = srvc_eng_find_clcb_by_bd_addr(remote_bda);
  if (p_clcb == nullptr) p_clcb = find_waiting_clcb(remote_bda);
  if (p_clcb == nullptr) p_clcb = clcb_alloc(0, remote_bda);
  if (p_clcb == nullptr) return FALSE;
  if (p_clcb->cur_srvc_id != SRVC_ID_NONE && p_clcb->cur_srvc_id != srvc_id) return FALSE;
  p_clcb->cur_srvc_id = srvc_id;
  return TRUE;
}

void srvc_eng_release_channel(UINT16 conn_id) {
  tSRVC_CLCB* p_clcb = srvc_eng_find_clcb_by_conn_id(conn_id);
  if (p_clcb == nullptr) return;
  p_clcb->cur_srvc_id = SRVC_ID_NONE;
  GATT_Disconnect(conn_id);
}

void srvc_eng_rsp(UINT8 clcb_idx, tGATT_STATUS st, const tGATT_ATTR_VALUE* p_rsp) {
  if (clcb_idx >= SRVC_MAX_CLCB) return;
  tSRVC_CLCB& clcb = srvc_eng_cb.clcb[clcb_idx];
  if (!clcb.in_use || clcb.trans_id == 0) return;
  GATTS_SendRsp(clcb.conn_id, clcb.trans_id, st, p_rsp);
  clcb.trans_id = 0;
}

UINT8 srvc_eng_init(void) {
  for (tSRVC_CLCB& c : srvc_eng_cb.clcb) dis_free_values(&c.dis_value);
  std::memset(&srvc_eng_cb, 0, sizeof(srvc_eng_cb));
  tBT_UUID app_uuid{};
  app_uuid.len = SRVC_UUID16_LEN;
  app_uuid.uu.uuid16 = UUID_SERVCLASS_DEVICE_INFO;
  srvc_eng_cb.gatt_if = GATT_Register(&app_uuid, &kSrvcGattCbacks);
  if (srvc_eng_cb.gatt_if == 0) return SRVC_ENG_NO_REGISTRATION;
  GATT_StartIf(srvc_eng_cb.gatt_if);
  SRVC_TRACE_DEBUG("Srvc_Init:  gatt_if=%d  ", srvc_eng_cb.gatt_if);
  srvc_eng_cb.enabled = TRUE;
  dis_cb.dis_read_uuid_idx = DIS_READ_IDLE;
  dis_cb.p_read_dis_cback = nullptr;
  return SRVC_ENG_OK;
}

void srvc_install_seams(void) { btu_seams.srvc_eng_init = srvc_eng_init_seam; }
