// The GAP service over LE and the reads of peers' GAP characteristics.
#include "stack/gap/gap_ble.h"

#include <algorithm>
#include <cstring>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_sec.h"
#include "stack/gap/gap_int.h"
#include "stack/gatt/gatt_api.h"

namespace {

// Answers peers' reads of the local GAP attributes and carries out our own reads from peers, with
// all state in gap_ble_cb. gap_attr_db_init must run first, since it obtains the GATT interface
// and the attribute handles that the rest looks up. A peer's request enters at
// gap_ble_s_attr_request_cback and is resolved by handle. Our own read is queued by
// accept_cl_operation, sent by send_next_request once the link is up, and ended by cl_op_cmpl,
// which calls the requester and then sends the next read or drops the link.
constexpr UINT8 kAppUuidByte = 0x82;  // every byte of GAP's application UUID
// One handle for the service declaration plus a declaration and a value for each characteristic: 1
// + 4 * 2 = 9. Another characteristic needs two more here as well as a higher kAttrCount.
constexpr UINT16 kServiceHandles = 9;
constexpr int kAttrCount = 4;
constexpr UINT16 kDefaultConnIntMin = 6;
constexpr UINT16 kDefaultConnIntMax = 6;
constexpr UINT16 kDefaultLatency = 0;
// The supervision timeout counts in 10 ms steps, so 2000 is 20 s; the intervals above count in
// 1.25 ms steps, so 6 is 7.5 ms.
constexpr UINT16 kDefaultSupTout = 2000;
// Four 16-bit values of two bytes each; used both for the answer we send and as the least length
// accepted from a peer.
constexpr UINT16 kPrefConnParamLen = 8;

constexpr UINT16 kGapServiceUuid = 0x1800;

struct tGAP_ATTR {
  UINT16 handle;
  UINT16 uuid;
  // A union, so the uuid decides which member is valid. The device name is not kept here: reads
  // and updates of it go through gap_ble_btm_seams.
  tGAP_BLE_ATTR_VALUE attr_value;
};

// A queued peer read.
struct tGAP_BLE_REQ {
  UINT16 uuid;
  tGAP_BLE_CMPL_CBACK* p_cback;
};

// One block per peer. In use but not connected means its reads wait for the link; connected with
// cl_op_uuid 0 means no read is outstanding.
struct tGAP_CLCB {
  BD_ADDR bda;
  // Belongs to the read in progress only; queued reads carry their own callback in their
  // tGAP_BLE_REQ.
  tGAP_BLE_CMPL_CBACK* p_cback;
  UINT16 conn_id;
  // Characteristic being read, 0 when none. It also tells gap_ble_c_cmpl_cback how to interpret
  // the answer.
  UINT16 cl_op_uuid;
  BOOLEAN in_use;
  BOOLEAN connected;
  // Holds tGAP_BLE_REQ buffers owned by the block. They must be dequeued and freed before the
  // block is zeroed, or they are lost.
  tGKI_BUF_Q pending_req_q;
};

struct tGAP_BLE_CB {
  tGATT_IF gatt_if;
  tGAP_ATTR gatt_attr[kAttrCount];
  tGAP_CLCB clcb[GAP_MAX_CL_BLOCKS];
};
tGAP_BLE_CB gap_ble_cb;

UINT8 default_read_local_name(char** p_name) { return BTM_ReadLocalDeviceName(p_name); }
UINT8 default_set_local_name(const char* p_name) { return BTM_SetLocalDeviceName(p_name); }
constexpr tGAP_BLE_BTM_SEAMS kDefaultSeams = {default_read_local_name, default_set_local_name,
                                             BTM_BleSetPrefConnParams};

// With addr_lo, splits the six address bytes into 4 + 2 so that the format %08x%04x prints them as
// twelve digits.
UINT32 addr_hi(const BD_ADDR a) {
  return static_cast<UINT32>((a[0] << 24) + (a[1] << 16) + (a[2] << 8) + a[3]);
}
UINT32 addr_lo(const BD_ADDR a) { return static_cast<UINT32>((a[4] << 8) + a[5]); }

tGAP_ATTR* attr_by_uuid(UINT16 uuid) {
  for (tGAP_ATTR& a : gap_ble_cb.gatt_attr)
    if (a.uuid == uuid) return &a;
  return nullptr;
}
// Handle 0 marks an attribute that has no handle yet, so it must not match a request for handle 0.
tGAP_ATTR* attr_by_handle(UINT16 handle) {
  for (tGAP_ATTR& a : gap_ble_cb.gatt_attr)
    if (a.handle != 0 && a.handle == handle) return &a;
  return nullptr;
}

// ----- The local service ----------------------------------------------------------------------

UINT8* put16(UINT8* p, UINT16 v) {
  // Low byte first, as ATT requires: 2000 is 0x07D0 and goes out as D0 07. The returned pointer
  // lets calls be chained.
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
  return p + 2;
}

tGATT_STATUS read_attr_value(UINT16 handle, tGATT_ATTR_VALUE* p_value, BOOLEAN is_long) {
  tGAP_ATTR* a = attr_by_handle(handle);
  if (a == nullptr) return GATT_NOT_FOUND;
  // Only the name may be longer than one response; the other values are at most 8 bytes, so a
  // continued read of them is refused.
  if (is_long && a->uuid != GATT_UUID_GAP_DEVICE_NAME) return GATT_NOT_LONG;
  UINT8* p = p_value->value;
  switch (a->uuid) {
    case GATT_UUID_GAP_DEVICE_NAME: {
      char* p_name = nullptr;
      gap_ble_btm_seams.read_local_name(&p_name);
      const size_t full = p_name != nullptr ? std::strlen(p_name) : 0;
      // Capped before the offset is checked, so offsets are measured against what can actually be
      // served.
      const UINT16 len = static_cast<UINT16>(std::min<size_t>(full, GATT_MAX_ATTR_LEN));
      // An offset equal to the length is valid and gives an empty value, which tells the reader
      // the name has ended. With a 30-byte name, offset 22 returns 8 bytes, 30 returns none and 31
      // is refused.
      if (p_value->offset > len) return GATT_INVALID_OFFSET;
      p_value->len = static_cast<UINT16>(len - p_value->offset);
      if (p_value->len != 0) std::memcpy(p, p_name + p_value->offset, p_value->len);
      GAP_TRACE_EVENT("GATT_UUID_GAP_DEVICE_NAME len=0x%04x", len);
      break;
    }
    case GATT_UUID_GAP_ICON:
      put16(p, a->attr_value.icon);
      p_value->len = 2;
      break;
    case GATT_UUID_GAP_PREF_CONN_PARAM:
      p = put16(p, a->attr_value.conn_param.int_min);
      p = put16(p, a->attr_value.conn_param.int_max);
      p = put16(p, a->attr_value.conn_param.latency);
      put16(p, a->attr_value.conn_param.sp_tout);
      p_value->len = kPrefConnParamLen;
      break;
    case GATT_UUID_GAP_CENTRAL_ADDR_RESOL:
      p[0] = a->attr_value.addr_resolution;
      p_value->len = 1;
      break;
    default:
      break;
  }
  return GATT_SUCCESS;
}

void gap_ble_s_attr_request_cback(UINT16 conn_id, UINT32 trans_id, UINT8 type, tGATTS_DATA* p_data) {
  GAP_TRACE_EVENT("gap_ble_s_attr_request_cback : recv type (0x%02x)", type);
  tGATT_ATTR_VALUE rsp{};
  // Stays in force for request types the switch does not know, so those are answered with an
  // error.
  tGATT_STATUS status = GATT_INVALID_PDU;
  switch (type) {
    case GATTS_REQ_TYPE_READ:
      rsp.handle = p_data->read_req.handle;
      // The offset is taken only for a long read; otherwise it stays 0 from the initialiser and
      // the name is read from its start.
      if (p_data->read_req.is_long) rsp.offset = p_data->read_req.offset;
      status = read_attr_value(p_data->read_req.handle, &rsp, p_data->read_req.is_long);
      break;
    case GATTS_REQ_TYPE_WRITE:
      // No attribute here is writable by a peer, so a write ends in an error either way; the code
      // only says whether the handle exists.
      status = attr_by_handle(p_data->write_req.handle) != nullptr ? GATT_WRITE_NOT_PERMIT : GATT_NOT_FOUND;
      // A write command expects no response, so none may be sent.
      if (!p_data->write_req.need_rsp) return;
      break;
    case GATTS_REQ_TYPE_WRITE_EXEC:
      GAP_TRACE_EVENT("Ignore GATTS_REQ_TYPE_WRITE_EXEC");
      return;
    case GATTS_REQ_TYPE_MTU:
      GAP_TRACE_EVENT("Get MTU exchange new mtu size: %d", p_data->mtu);
      return;
    default:
      GAP_TRACE_EVENT("Unknown/unexpected LE GAP ATT request: 0x%02x", type);
      break;
  }
  GATTS_SendRsp(conn_id, trans_id, status, &rsp);
}

// ----- Peer reads -----------------------------------------------------------------------------

tGAP_CLCB* find_clcb_by_bda(const BD_ADDR bda) {
  for (tGAP_CLCB& c : gap_ble_cb.clcb)
    if (c.in_use && bdaddr_cmp(c.bda, bda) == 0) return &c;
  return nullptr;
}
// Requires connected, because until the link is up conn_id is still 0 from alloc_clcb and
// identifies nothing.
tGAP_CLCB* find_clcb_by_conn(UINT16 conn_id) {
  for (tGAP_CLCB& c : gap_ble_cb.clcb)
    if (c.in_use && c.connected && c.conn_id == conn_id) return &c;
  return nullptr;
}
// Returns null when all GAP_MAX_CL_BLOCKS blocks are taken. Callers look for an existing block
// first, which keeps one block per peer.
tGAP_CLCB* alloc_clcb(const BD_ADDR bda) {
  for (tGAP_CLCB& c : gap_ble_cb.clcb) {
    if (c.in_use) continue;
    std::memset(&c, 0, sizeof(c));
    c.in_use = TRUE;
    bdaddr_copy(c.bda, bda);
    GKI_init_queue(&c.pending_req_q);
    return &c;
  }
  return nullptr;
}

// Every queued read ends with failure, then the block goes.
void release_clcb(tGAP_CLCB* p) {
  BD_ADDR bda;
  bdaddr_copy(bda, p->bda);
  while (auto* r = static_cast<tGAP_BLE_REQ*>(GKI_dequeue(&p->pending_req_q))) {
    // Saved before the buffer is freed, since the callback pointer lives in that buffer.
    tGAP_BLE_CMPL_CBACK* cb = r->p_cback;
    GKI_freebuf(r);
    if (cb != nullptr) cb(FALSE, bda, 0, nullptr);
  }
  std::memset(p, 0, sizeof(*p));
}

// Sends the oldest queued read. False means either an empty queue or a read GATT refused; the
// refused request is already consumed and its callback has not been called, so the caller must
// report the failure.
bool send_next_request(tGAP_CLCB* p) {
  auto* r = static_cast<tGAP_BLE_REQ*>(GKI_dequeue(&p->pending_req_q));
  if (r == nullptr) return false;
  const UINT16 uuid = r->uuid;
  p->p_cback = r->p_cback;
  GKI_freebuf(r);
  tGATT_READ_PARAM param{};
  // Reads by type over the whole handle range 1..0xFFFF, so the peer's services need not be
  // discovered first.
  param.service.s_handle = 1;
  param.service.e_handle = 0xFFFF;
  param.service.uuid.len = 2;
  param.service.uuid.uu.uuid16 = uuid;
  if (GATTC_Read(p->conn_id, GATT_READ_BY_TYPE, &param) != GATT_SUCCESS) {
    p->p_cback = nullptr;
    return false;
  }
  // Set only after GATT took the read, so a refused one leaves the block idle and the next can be
  // tried.
  p->cl_op_uuid = uuid;
  return true;
}

// A read that cannot start once the link is up is answered too: nobody waits for ever.
void send_next_or_fail(tGAP_CLCB* p) {
  // Checked afresh on each pass, because the callback below may have changed or released the
  // block.
  while (p->in_use && p->connected && p->cl_op_uuid == 0 && !GKI_queue_is_empty(&p->pending_req_q)) {
    // Only peeks, to keep the callback: send_next_request dequeues and frees the request even when
    // it fails. With two reads queued and the first refused, the first is told FALSE and the
    // second is tried.
    auto* r = static_cast<tGAP_BLE_REQ*>(GKI_getfirst(&p->pending_req_q));
    tGAP_BLE_CMPL_CBACK* cb = r->p_cback;
    if (send_next_request(p)) return;
    if (cb != nullptr) cb(FALSE, p->bda, 0, nullptr);
  }
}

// Ends the read in progress, successful or not, and decides what the block does next. It may
// release the block, so callers must not rely on p's contents afterwards.
void cl_op_cmpl(tGAP_CLCB* p, BOOLEAN status, UINT16 len, const UINT8* p_value) {
  GAP_TRACE_EVENT("gap_ble_cl_op_cmpl status: %d", status);
  tGAP_BLE_CMPL_CBACK* cb = p->p_cback;
  const UINT16 op_uuid = p->cl_op_uuid;
  // Cleared before the callback runs, so that the finished read can't be reported twice.
  p->p_cback = nullptr;
  p->cl_op_uuid = 0;
  BD_ADDR bda;
  bdaddr_copy(bda, p->bda);
  if (cb != nullptr && op_uuid != 0) {
    GAP_TRACE_EVENT("calling gap_ble_cl_op_cmpl");
    cb(status, bda, len, p_value);
  }
  // After a disconnection connected is already FALSE, so this returns and leaves the release to
  // gap_ble_c_connect_cback.
  if (!p->in_use || !p->connected) return;
  if (GKI_queue_is_empty(&p->pending_req_q)) {
    // Saved because release_clcb zeroes the block. Releasing first also means a disconnect report
    // for this link finds no block and is ignored.
    const UINT16 conn_id = p->conn_id;
    release_clcb(p);
    GATT_Disconnect(conn_id);
    return;
  }
  send_next_or_fail(p);
}

void gap_ble_c_connect_cback(tGATT_IF, const BD_ADDR bda, UINT16 conn_id, BOOLEAN connected, UINT16, UINT8) {
  tGAP_CLCB* p = find_clcb_by_bda(bda);
  // GATT reports links that no read asked for as well; without a block they are of no interest
  // here.
  if (p == nullptr) return;
  if (connected) {
    p->conn_id = conn_id;
    p->connected = TRUE;
    send_next_or_fail(p);
    return;
  }
  // Must precede cl_op_cmpl, which would otherwise send the next read or disconnect on a dead
  // link. cl_op_cmpl fails the read in progress, then release_clcb fails those still queued.
  p->connected = FALSE;
  cl_op_cmpl(p, FALSE, 0, nullptr);
  release_clcb(p);
}

void gap_ble_c_cmpl_cback(UINT16 conn_id, UINT8 op, tGATT_STATUS status, tGATT_CL_RESULT* p_data) {
  tGAP_CLCB* p = find_clcb_by_conn(conn_id);
  if (p == nullptr || op != GATTC_OPTYPE_READ) return;
  if (status != GATT_SUCCESS || p_data == nullptr) {
    cl_op_cmpl(p, FALSE, 0, nullptr);
    return;
  }
  const tGATT_ATTR_VALUE& v = p_data->att_value;
  switch (p->cl_op_uuid) {
    case GATT_UUID_GAP_DEVICE_NAME: {
      GAP_TRACE_EVENT("GATT_UUID_GAP_DEVICE_NAME");
      UINT16 len = std::min<UINT16>(v.len, GAP_BLE_MAX_PEER_NAME_LEN);
      // Some names arrive padded with zeros; the length stops at the first one. Five bytes "abc",
      // 0, 0 are reported as length 3, and a 300-byte value is first cut to 248.
      const UINT8* p_zero = static_cast<const UINT8*>(std::memchr(v.value, 0, len));
      if (p_zero != nullptr) len = static_cast<UINT16>(p_zero - v.value);
      cl_op_cmpl(p, TRUE, len, v.value);
      break;
    }
    case GATT_UUID_GAP_PREF_CONN_PARAM: {
      GAP_TRACE_EVENT("GATT_UUID_GAP_PREF_CONN_PARAM");
      // Four values or nothing: a short answer sets no parameters.
      if (v.len < kPrefConnParamLen) {
        cl_op_cmpl(p, FALSE, 0, nullptr);
        break;
      }
      // Joins two bytes, low one first, the reverse of put16: D0 07 gives 2000.
      const auto u16 = [&](int i) { return static_cast<UINT16>(v.value[i] | (v.value[i + 1] << 8)); };
      // Done before cl_op_cmpl, which may release the block and with it p->bda.
      gap_ble_btm_seams.set_pref_conn_params(p->bda, u16(0), u16(2), u16(4), u16(6));
      cl_op_cmpl(p, TRUE, 0, nullptr);
      break;
    }
    case GATT_UUID_GAP_CENTRAL_ADDR_RESOL:
      // The capability is exactly one byte; any other length counts as a failed read.
      if (v.len != 1) {
        cl_op_cmpl(p, FALSE, 0, nullptr);
        break;
      }
      cl_op_cmpl(p, TRUE, 1, v.value);
      break;
    default:
      cl_op_cmpl(p, FALSE, 0, nullptr);
      break;
  }
}

BOOLEAN accept_cl_operation(const BD_ADDR peer, UINT16 uuid, tGAP_BLE_CMPL_CBACK* p_cback) {
  // Without a callback the result would reach nobody, except for the connection parameters, which
  // are passed on to the device manager.
  if (p_cback == nullptr && uuid != GATT_UUID_GAP_PREF_CONN_PARAM) return FALSE;
  tGAP_CLCB* p = find_clcb_by_bda(peer);
  if (p == nullptr && (p = alloc_clcb(peer)) == nullptr) {
    GAP_TRACE_ERROR("gap_ble_accept_cl_operation max connection reached");
    return FALSE;
  }
  GAP_TRACE_EVENT("gap_ble_accept_cl_operation() - BDA: %08x%04x  cl_op_uuid: 0x%04x", addr_hi(peer), addr_lo(peer),
                  uuid);
  UINT16 conn_id = 0;
  // Picks up a link that is already open, for which no connect callback would come to fill in
  // conn_id.
  if (GATT_GetConnIdIfConnected(gap_ble_cb.gatt_if, peer, &conn_id, BT_TRANSPORT_LE)) {
    p->conn_id = conn_id;
    p->connected = TRUE;
  }
  if (!GATT_Connect(gap_ble_cb.gatt_if, peer, TRUE, BT_TRANSPORT_LE)) {
    // The block is wiped only if it carries no other work; reads accepted earlier for this peer
    // must survive this refusal.
    if (GKI_queue_is_empty(&p->pending_req_q) && p->cl_op_uuid == 0) std::memset(p, 0, sizeof(*p));
    return FALSE;
  }
  auto* r = static_cast<tGAP_BLE_REQ*>(GKI_getbuf(sizeof(tGAP_BLE_REQ)));
  if (r == nullptr) return FALSE;
  r->uuid = uuid;
  r->p_cback = p_cback;
  GKI_enqueue(&p->pending_req_q, r);
  // The request waits its turn: the connect callback sends it when the link comes up, or
  // cl_op_cmpl when the current read ends.
  if (!p->connected || p->cl_op_uuid != 0) return TRUE;
  return send_next_request(p) ? TRUE : FALSE;
}

// Filled by position: connection and read completion serve the peer reads, the fifth entry serves
// the local service.
constexpr tGATT_APP_CBACKS kGapCallbacks = {
    gap_ble_c_connect_cback, gap_ble_c_cmpl_cback, nullptr, nullptr, gap_ble_s_attr_request_cback, nullptr,
};

}  // namespace

tGAP_BLE_BTM_SEAMS gap_ble_btm_seams = kDefaultSeams;
void gap_ble_btm_seams_reset(void) { gap_ble_btm_seams = kDefaultSeams; }

// Frees the queued buffers before zeroing each block, as the queue heads are the only references
// to them.
void gap_ble_free(void) {
  for (tGAP_CLCB& c : gap_ble_cb.clcb) {
    while (c.in_use && !GKI_queue_is_empty(&c.pending_req_q)) GKI_freebuf(GKI_dequeue(&c.pending_req_q));
    std::memset(&c, 0, sizeof(c));
  }
}

void gap_attr_db_init(void) {
  gap_ble_free();  // blocks of an earlier start may still hold queued reads
  std::memset(&gap_ble_cb, 0, sizeof(gap_ble_cb));
  tBT_UUID app_uuid{};
  app_uuid.len = 16;
  std::memset(app_uuid.uu.uuid128, kAppUuidByte, sizeof(app_uuid.uu.uuid128));
  gap_ble_cb.gatt_if = GATT_Register(&app_uuid, &kGapCallbacks);
  GATT_StartIf(gap_ble_cb.gatt_if);

  tBT_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = kGapServiceUuid;
  const UINT16 service_handle = GATTS_CreateService(gap_ble_cb.gatt_if, &uuid, 0, kServiceHandles, TRUE);
  GAP_TRACE_EVENT("gap_attr_db_init service_handle = %d", service_handle);
  constexpr UINT16 kUuids[kAttrCount] = {GATT_UUID_GAP_DEVICE_NAME, GATT_UUID_GAP_ICON, GATT_UUID_GAP_PREF_CONN_PARAM,
                                         GATT_UUID_GAP_CENTRAL_ADDR_RESOL};
  for (int i = 0; i < kAttrCount; ++i) {
    tGAP_ATTR& a = gap_ble_cb.gatt_attr[i];
    a.uuid = kUuids[i];
    uuid.uu.uuid16 = kUuids[i];
    // GATT hands back the value's handle, which peers then name in their requests and
    // attr_by_handle looks up.
    a.handle = GATTS_AddCharacteristic(service_handle, &uuid, GATT_PERM_READ, GATT_CHAR_PROP_BIT_READ);
  }
  // Cannot be null, since the loop above has just assigned this uuid. Icon and address resolution
  // stay 0 from the memset until GAP_BleAttrDBUpdate sets them.
  tGAP_ATTR* pref = attr_by_uuid(GATT_UUID_GAP_PREF_CONN_PARAM);
  pref->attr_value.conn_param.int_min = kDefaultConnIntMin;
  pref->attr_value.conn_param.int_max = kDefaultConnIntMax;
  pref->attr_value.conn_param.latency = kDefaultLatency;
  pref->attr_value.conn_param.sp_tout = kDefaultSupTout;
  // Comes last, so the service is complete before it is offered to peers.
  const tGATT_STATUS status = GATTS_StartService(gap_ble_cb.gatt_if, service_handle, GATT_TRANSPORT_LE_BR_EDR);
  GAP_TRACE_EVENT("GAP App gatt_if: %d  s_hdl = %d start_status=%d", gap_ble_cb.gatt_if, service_handle, status);
}

// The caller must fill the union member that matches attr_uuid, as the others are not looked at.
// An unknown uuid or a null value changes nothing.
void GAP_BleAttrDBUpdate(UINT16 attr_uuid, const tGAP_BLE_ATTR_VALUE* p_value) {
  GAP_TRACE_EVENT("GAP_BleAttrDBUpdate attr_uuid=0x%04x", attr_uuid);
  tGAP_ATTR* a = attr_by_uuid(attr_uuid);
  if (a == nullptr || p_value == nullptr) return;
  GAP_TRACE_EVENT("Found attr_uuid=0x%04x", attr_uuid);
  switch (attr_uuid) {
    case GATT_UUID_GAP_DEVICE_NAME: gap_ble_btm_seams.set_local_name(p_value->p_dev_name); break;
    case GATT_UUID_GAP_ICON: a->attr_value.icon = p_value->icon; break;
    case GATT_UUID_GAP_PREF_CONN_PARAM: a->attr_value.conn_param = p_value->conn_param; break;
    case GATT_UUID_GAP_CENTRAL_ADDR_RESOL: a->attr_value.addr_resolution = p_value->addr_resolution; break;
    default: break;
  }
}

// TRUE means the read was queued or sent, not that it succeeded; the outcome comes through the
// callback.
BOOLEAN GAP_BleReadPeerDevName(const BD_ADDR peer_bda, tGAP_BLE_CMPL_CBACK* p_cback) {
  return accept_cl_operation(peer_bda, GATT_UUID_GAP_DEVICE_NAME, p_cback);
}

BOOLEAN GAP_BleReadPeerAddressResolutionCap(const BD_ADDR peer_bda, tGAP_BLE_CMPL_CBACK* p_cback) {
  return accept_cl_operation(peer_bda, GATT_UUID_GAP_CENTRAL_ADDR_RESOL, p_cback);
}

BOOLEAN GAP_BleReadPeerPrefConnParams(const BD_ADDR peer_bda) {
  // The one read that may go without a callback; the caller learns only whether it was accepted.
  return accept_cl_operation(peer_bda, GATT_UUID_GAP_PREF_CONN_PARAM, nullptr);
}

BOOLEAN GAP_BleCancelReadPeerDevName(const BD_ADDR peer_bda) {
  tGAP_CLCB* p = find_clcb_by_bda(peer_bda);
  GAP_TRACE_EVENT("GAP_BleCancelReadPeerDevName() - BDA: %08x%04x  cl_op_uuid: 0x%04x", addr_hi(peer_bda),
                  addr_lo(peer_bda), p != nullptr ? p->cl_op_uuid : 0);
  if (p == nullptr) {
    GAP_TRACE_ERROR("Cannot cancel current op is not get dev name");
    return FALSE;
  }
  if (p->connected) return TRUE;
  // Reached only while the link is not up, when there is still a connection attempt to withdraw.
  if (GATT_CancelConnect(gap_ble_cb.gatt_if, peer_bda, TRUE)) return TRUE;
  GAP_TRACE_ERROR("Cannot cancel where No connection id");
  return FALSE;
}
