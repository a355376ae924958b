// ATT PDU sequences into gatt_att_rx on an open LE link (through L2CAP's channel 4) or a BR/EDR
// link (the first byte chooses, and the BR/EDR MTU), with client operations of every kind started
// in between, timer seconds and congestion: every chunk of the input is [control][length][bytes].
// The local server holds the built-in GATT service, the GAP service and an application's service
// that answers reads, writes, prepares and executions at once, indicating or notifying what is
// written; the peer is bonded, and signed writes verify when their MAC starts with 0. The
// configuration of the peer's Service Changed indications and GAP reads of the peer run among
// the client operations. A service of the BTA GATT server sits beside them, its application
// answering reads, writes and executions through BTA and indicating or notifying what is written;
// BTA's messages are delivered after every chunk. The link is then torn down: every client
// operation and link block must be free and every GKI buffer back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "bta/gatt/bta_gatts_api.h"
#include "bta/gatt/bta_gatts_int.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/gap/gap_ble.h"
#include "stack/gatt/gatt_api.h"
#include "stack/gatt/gatt_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

constexpr UINT16 kHandle = 0x0050;
constexpr UINT16 kBrCid = 0x0040;
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

BT_HDR* MakePdu(const uint8_t* data, size_t len) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + len)));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = 0;
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->layer_specific = 0;
  p_buf->len = static_cast<UINT16>(len);
  if (len != 0) std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + L2CAP_MIN_OFFSET, data, len);
  return p_buf;
}

const tGATT_APP_CBACKS kCallbacks = {
    [](tGATT_IF, const BD_ADDR, UINT16, BOOLEAN, UINT16, UINT8) {},
    [](UINT16 conn_id, UINT8 op, tGATT_STATUS, tGATT_CL_RESULT*) {
      if (op == GATTC_OPTYPE_INDICATION) GATTC_SendHandleValueConfirm(conn_id, 0);
    },
    [](UINT16, UINT8, tGATT_DISC_RESULT*) {},
    [](UINT16, UINT8, tGATT_STATUS) {},
    nullptr,
    [](UINT16, BOOLEAN) {},
};

// The application server: every request answered at once, from the request's own fields.
void ServerRequest(UINT16 conn_id, UINT32 trans_id, UINT8 type, tGATTS_DATA* p_data) {
  static tGATT_ATTR_VALUE rsp;
  std::memset(&rsp, 0, sizeof(rsp));
  switch (type) {
    case GATTS_REQ_TYPE_READ: {
      const tGATT_READ_REQ_SR& r = p_data->read_req;
      rsp.handle = r.handle;
      rsp.offset = r.offset;
      rsp.len = static_cast<UINT16>((r.handle * 37u + r.offset) % (GATT_MAX_ATTR_LEN + 1));
      for (UINT16 i = 0; i < rsp.len; ++i) rsp.value[i] = static_cast<UINT8>(i + r.offset);
      GATTS_SendRsp(conn_id, trans_id, r.handle % 5 == 0 ? GATT_INSUF_AUTHENTICATION : GATT_SUCCESS, &rsp);
      break;
    }
    case GATTS_REQ_TYPE_WRITE: {
      const tGATT_WRITE_REQ_SR& w = p_data->write_req;
      if (w.need_rsp) {
        rsp.handle = w.handle;
        rsp.offset = w.offset;
        rsp.len = w.len;
        std::memcpy(rsp.value, w.value, w.len);
        GATTS_SendRsp(conn_id, trans_id, w.len != 0 && w.value[0] == 0xEE ? GATT_NO_RESOURCES : GATT_SUCCESS, &rsp);
      }
      if (w.len != 0 && (w.value[0] & 1)) GATTS_HandleValueIndication(conn_id, w.handle, w.len, w.value);
      else if (w.len != 0) GATTS_HandleValueNotification(conn_id, w.handle, w.len, w.value);
      break;
    }
    case GATTS_REQ_TYPE_WRITE_EXEC:
      GATTS_SendRsp(conn_id, trans_id, p_data->exec_write ? GATT_SUCCESS : GATT_INVALID_OFFSET, nullptr);
      break;
    default:
      break;
  }
}

const tGATT_APP_CBACKS kServerCallbacks = {nullptr, nullptr, nullptr, nullptr, ServerRequest, nullptr};

// The service-changed client store: a few records in memory.
tGATT_SRV_CHG_CLIENT g_clients[4];
UINT8 g_client_count = 0;
BOOLEAN SrvChgStore(UINT8 cmd, void* p_req, void* p_rsp) {
  switch (cmd) {
    case GATTS_SRV_CHG_CMD_ADD_CLIENT:
      if (g_client_count == 4) return FALSE;
      g_clients[g_client_count++] = *static_cast<tGATT_SRV_CHG_CLIENT*>(p_req);
      return TRUE;
    case GATTS_SRV_CHG_CMD_UPDATE_CLIENT:
      return TRUE;
    case GATTS_SRV_CHG_CMD_READ_NUM_CLENTS:
      *static_cast<UINT8*>(p_rsp) = g_client_count;
      return TRUE;
    case GATTS_SRV_CHG_CMD_READ_CLENT: {
      const UINT8 i = *static_cast<UINT8*>(p_req);
      if (i == 0 || i > g_client_count) return FALSE;
      *static_cast<tGATT_SRV_CHG_CLIENT*>(p_rsp) = g_clients[i - 1];
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void NoteGapRead(BOOLEAN, const BD_ADDR, UINT16, const UINT8*) {}

// ----- The BTA GATT server's application ----------------------------------------------------------

std::deque<void*> g_bta_posted;
tGATT_IF g_bta_if = 0;
UINT16 g_bta_service = 0;

// Delivers BTA's messages through the system manager's dispatch, those they post included.
void RunBta() {
  while (!g_bta_posted.empty()) {
    void* p = g_bta_posted.front();
    g_bta_posted.pop_front();
    bta_sys_event(static_cast<BT_HDR*>(p));
  }
}

// Answers every request at once through BTA, from the request's own fields; a written value with
// its low bit set is indicated back (bit 1: notified).
void OnBtaServer(UINT8 event, tBTA_GATTS* p) {
  static tGATT_ATTR_VALUE rsp;
  std::memset(&rsp, 0, sizeof(rsp));
  switch (event) {
    case BTA_GATTS_REG_EVT:
      g_bta_if = p->reg_oper.server_if;
      break;
    case BTA_GATTS_CREATE_EVT:
      g_bta_service = p->create.service_id;
      break;
    case BTA_GATTS_READ_EVT: {
      const tGATT_READ_REQ_SR& r = p->req_data.p_data->read_req;
      rsp.handle = r.handle;
      rsp.offset = r.offset;
      rsp.len = static_cast<UINT16>((r.handle * 53u + r.offset) % (GATT_MAX_ATTR_LEN + 1));
      for (UINT16 i = 0; i < rsp.len; ++i) rsp.value[i] = static_cast<UINT8>(i ^ r.offset);
      BTA_GATTS_SendRsp(p->req_data.conn_id, p->req_data.trans_id,
                        r.handle % 7 == 0 ? GATT_INSUF_ENCRYPTION : GATT_SUCCESS, &rsp);
      break;
    }
    case BTA_GATTS_WRITE_EVT: {
      const tGATT_WRITE_REQ_SR& w = p->req_data.p_data->write_req;
      if (w.need_rsp) {
        rsp.handle = w.handle;
        rsp.offset = w.offset;
        rsp.len = w.len;
        std::memcpy(rsp.value, w.value, w.len);
        BTA_GATTS_SendRsp(p->req_data.conn_id, p->req_data.trans_id, GATT_SUCCESS, &rsp);
      }
      if (w.len != 0 && (w.value[0] & 1))
        BTA_GATTS_HandleValueIndication(p->req_data.conn_id, w.handle, w.len, w.value, (w.value[0] & 2) == 0);
      break;
    }
    case BTA_GATTS_EXEC_WRITE_EVT:
      BTA_GATTS_SendRsp(p->req_data.conn_id, p->req_data.trans_id,
                        p->req_data.p_data->exec_write ? GATT_SUCCESS : GATT_INVALID_OFFSET, nullptr);
      break;
    default:
      break;
  }
}

// A 128-bit service of 8 handles: a value (read, write, notify, indicate) with its configuration
// descriptor, and a value readable only encrypted.
void StartBtaService() {
  g_bta_if = 0;
  g_bta_service = 0;
  std::memset(&bta_gatts_cb, 0, sizeof(bta_gatts_cb));
  bta_gatts_co_reset();
  bta_gatts_post_msg = [](void* p) { g_bta_posted.push_back(p); };
  tBT_UUID u{};
  u.len = 16;
  std::memset(u.uu.uuid128, 0x70, 16);
  BTA_GATTS_AppRegister(&u, OnBtaServer);
  RunBta();
  std::memset(u.uu.uuid128, 0x71, 16);
  BTA_GATTS_CreateService(g_bta_if, &u, 0, 8, TRUE);
  RunBta();
  u.len = 2;
  u.uu.uuid16 = 0x2A19;
  BTA_GATTS_AddCharacteristic(g_bta_service, &u, GATT_PERM_READ | GATT_PERM_WRITE, 0x3A);
  u.uu.uuid16 = GATT_UUID_CHAR_CLIENT_CONFIG;
  BTA_GATTS_AddCharDescriptor(g_bta_service, GATT_PERM_READ | GATT_PERM_WRITE, &u);
  u.uu.uuid16 = 0x2A1A;
  BTA_GATTS_AddCharacteristic(g_bta_service, &u, GATT_PERM_READ_ENCRYPTED, GATT_CHAR_PROP_BIT_READ);
  BTA_GATTS_StartService(g_bta_service, GATT_TRANSPORT_LE_BR_EDR);
  RunBta();
}

void StopBta() {
  RunBta();
  BTA_GATTS_AppDeregister(g_bta_if);
  RunBta();
  bta_sys_clear_registration(BTA_ID_GATTS);
}

// The application's service: a readable, writable value with its configuration descriptor, a
// value written by signed commands only, and a value read long.
void StartServerService(tGATT_IF gif) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = 0x1234;
  const UINT16 s = GATTS_CreateService(gif, &u, 0, 10, TRUE);
  u.uu.uuid16 = 0x2A50;
  GATTS_AddCharacteristic(s, &u, GATT_PERM_READ | GATT_PERM_WRITE, 0x3E);
  u.uu.uuid16 = GATT_UUID_CHAR_CLIENT_CONFIG;
  GATTS_AddCharDescriptor(s, GATT_PERM_READ | GATT_PERM_WRITE, &u);
  u.uu.uuid16 = 0x2A51;
  GATTS_AddCharacteristic(s, &u, GATT_PERM_WRITE_SIGNED, GATT_CHAR_PROP_BIT_AUTH);
  u.len = 16;
  std::memset(u.uu.uuid128, 0x5A, 16);
  GATTS_AddCharacteristic(s, &u, GATT_PERM_READ | GATT_PERM_WRITE, 0x0A);
  GATTS_StartService(gif, s, GATT_TRANSPORT_LE_BR_EDR);
}

// One client operation chosen by `kind`, its fields from `p`.
void StartOperation(UINT16 conn_id, UINT8 kind, const uint8_t* p, size_t len) {
  auto u16 = [&](size_t at) -> UINT16 { return at + 1 < len ? static_cast<UINT16>(p[at] | (p[at + 1] << 8)) : 1; };
  switch (kind % 8) {
    case 0:
      GATTC_ConfigureMTU(conn_id, u16(0));
      break;
    case 1: {
      tGATT_DISC_REQ req{};
      req.s_handle = u16(0);
      req.e_handle = u16(2);
      if (len > 4) {
        req.service.len = (p[4] & 3) == 0 ? 2 : (p[4] & 3) == 1 ? 4 : 16;
        std::memcpy(req.service.uu.uuid128, p, len < 16 ? len : 16);
      }
      GATTC_Discover(conn_id, static_cast<UINT8>(1 + (kind >> 3) % 5), &req);
      break;
    }
    case 2: {
      tGATT_READ_PARAM read{};
      read.service.s_handle = u16(0);
      read.service.e_handle = u16(2);
      read.service.uuid.len = 2;
      read.service.uuid.uu.uuid16 = u16(4);
      const UINT8 type = static_cast<UINT8>(1 + (kind >> 3) % 5);
      if (type == GATT_READ_MULTIPLE) {
        read.read_multiple.num_handles = static_cast<UINT16>(len / 2 > 12 ? 12 : len / 2);
        for (UINT16 i = 0; i < read.read_multiple.num_handles && i < GATT_MAX_READ_MULTI_HANDLES; ++i)
          read.read_multiple.handles[i] = u16(2u * i);
      } else if (type == GATT_READ_BY_HANDLE) {
        read.by_handle.handle = u16(0);
      } else if (type == GATT_READ_PARTIAL) {
        read.partial.handle = u16(0);
        read.partial.offset = u16(2);
      }
      GATTC_Read(conn_id, type, &read);
      break;
    }
    case 3: {
      static tGATT_ATTR_VALUE w;
      std::memset(&w, 0, sizeof(w));
      w.handle = u16(0);
      w.offset = u16(2);
      w.len = static_cast<UINT16>(len > 4 ? (len - 4) * 7 : 0);  // long values too
      if (w.len > GATT_MAX_ATTR_LEN + 8) w.len = GATT_MAX_ATTR_LEN + 8;
      for (UINT16 i = 0; i < w.len && i < GATT_MAX_ATTR_LEN; ++i) w.value[i] = p[4 + i % (len - 4)];
      GATTC_Write(conn_id, static_cast<UINT8>(1 + (kind >> 3) % 3), &w);
      break;
    }
    case 4:
      GATTC_ExecuteWrite(conn_id, (kind >> 3) & 1);
      break;
    case 5:
      GATTC_SendHandleValueConfirm(conn_id, u16(0));
      break;
    case 6:
      GATT_Disconnect(conn_id);
      break;
    default:
      // Only where the LE link is up: a connection still being made is L2CAP's to tear down.
      if (gatt_link_find(kPeer, BT_TRANSPORT_LE) == nullptr) break;
      switch ((kind >> 3) % 4) {
        case 0: GATT_Connect(gatt_get_gatt_if(conn_id), kPeer, TRUE, BT_TRANSPORT_LE); break;
        case 1: GATT_ConfigServiceChangeCCC(kPeer, TRUE, BT_TRANSPORT_LE); break;
        case 2: GAP_BleReadPeerDevName(kPeer, NoteGapRead); break;
        default: GAP_BleReadPeerPrefConnParams(kPeer); break;
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FuzzStackUp(Drop, CORVANE_WITHOUT_DEVCTL | CORVANE_WITHOUT_SEC);
  l2c_ble_btm_seams.le_supported = [](const BD_ADDR) -> BOOLEAN { return TRUE; };
  l2c_init();
  L2CA_SetTraceLevel(0);
  l2c_link_set_ble_xmit_window(4);
  const UINT32 baseline = BuffersInUse();
  gatt_init();
  GATT_SetTraceLevel(0);
  tBT_UUID app{};
  app.len = 16;
  std::memset(app.uu.uuid128, 0x42, 16);
  const tGATT_IF gif = GATT_Register(&app, &kCallbacks);
  app.uu.uuid128[0] = 0x43;
  const tGATT_IF gif2 = GATT_Register(&app, &kCallbacks);
  gap_attr_db_init();
  app.uu.uuid128[0] = 0x44;
  StartServerService(GATT_Register(&app, &kServerCallbacks));
  StartBtaService();
  gatt_btm_seams.is_bonded = [](const BD_ADDR) -> BOOLEAN { return TRUE; };
  gatt_btm_seams.verify_signature = [](const BD_ADDR, const UINT8*, UINT16, UINT32, const UINT8* p_mac) -> BOOLEAN {
    return p_mac[0] == 0;
  };
  g_client_count = 0;
  const tGATT_NV_CALLOUTS nv = {nullptr, SrvChgStore};
  GATTS_NVRegister(&nv);

  const bool le = (data[0] & 1) == 0;
  const UINT8 transport = le ? BT_TRANSPORT_LE : BT_TRANSPORT_BR_EDR;
  if (le) {
    l2cble_process_conn_comp_evt(kHandle, data[0] & 2 ? 1 : 0, kPeer, 0, 40, 0, 700);
    l2cble_set_link_connected(kPeer);
  } else {
    tGATT_LINK* p_tcb = gatt_link_alloc(kPeer, BT_TRANSPORT_BR_EDR);
    p_tcb->att_lcid = kBrCid;
    p_tcb->ch_state = GATT_CH_OPEN;
    p_tcb->payload_size = static_cast<UINT16>(48 + data[1] * 2 + (data[1] & 1));
    if (p_tcb->payload_size > 672) p_tcb->payload_size = 672;
  }

  size_t pos = 2;
  while (pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1] + ((control & 0x80) ? 256 : 0);  // up to 511: past any MTU + 8
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    tGATT_LINK* p_tcb = gatt_link_find(kPeer, transport);
    const UINT16 conn_id = gatt_create_conn_id(p_tcb != nullptr ? p_tcb->tcb_idx : 0, (control & 0x40) ? gif2 : gif);
    switch (control & 0x03) {
      case 0:
        if (p_tcb != nullptr && p_tcb->ch_state == GATT_CH_OPEN) {
          if (BT_HDR* p_buf = MakePdu(data + pos, take)) gatt_att_rx(p_tcb, p_buf);
        }
        break;
      case 1:
        StartOperation(conn_id, static_cast<UINT8>(control >> 2), data + pos, take);
        break;
      case 2:
        for (int i = 0; i < ((control >> 2) & 0x0F) * 3; ++i) btu_process_timer_evt();
        break;
      default:
        gatt_link_congestion(p_tcb, (control >> 2) & 1);
        break;
    }
    RunBta();
    pos += take;
  }

  // Tear-down: the link goes, then GATT as at stack stop.
  gatt_cleanup_upon_disc(kPeer, 0x16, transport);
  if (le) l2c_link_hci_disc_comp(kHandle, 0x16);
  for (int i = 0; i < 5; ++i) btu_process_timer_evt();
  StopBta();
  for (const tGATT_CL_OP& c : gatt_cb.clcb)
    if (c.in_use) std::abort();
  for (const tGATT_LINK& t : gatt_cb.tcb)
    if (t.in_use) std::abort();
  gatt_free();
  btm_acl_reset_paging();
  btu_hcif_flush_cmd_queue();
  l2c_ble_btm_seams_reset();
  if (BuffersInUse() != baseline) std::abort();
  return 0;
}
