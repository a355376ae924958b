// The GATT core's ATT input with the BTA GATT client registered on top: an application opens an
// LE link and the client discovers the server's cache from whatever the input answers, while
// the input also makes the application search, read, write and confirm by id, query the cache,
// register for notifications, refresh, close and reopen, and lets GATT's timers run. Every chunk
// of the input is [control][length][bytes]. The whole iteration runs in a GKI task that is the
// system manager's, so module 29's messages are taken from its mailbox after every step. At the
// end the link goes and the module is disabled: no block, record or explore list may be left, no
// discovery may be left running, and every GKI buffer must be back.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bta/gatt/bta_gattc_co.h"
#include "bta/gatt/bta_gattc_int.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/gatt/gatt_api.h"
#include "stack/gatt/gatt_int.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

constexpr UINT16 kHandle = 0x0050;
constexpr UINT8 kTask = 6;
constexpr UINT16 kRunEvt = EVENT_MASK(8);  // the first event bit of an application
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

const uint8_t* g_data = nullptr;
size_t g_size = 0;
std::atomic<bool> g_done{false};
UINT8 g_cif = 0;
UINT16 g_conn = 0;

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

// Module 29's messages, as the system manager hands them over.
void Drain() {
  while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTA_SYS_MBOX))) bta_sys_event(p_msg);
}

void OnGattc(UINT8 event, tBTA_GATTC* p_data) {
  if (event == BTA_GATTC_REG_EVT) g_cif = p_data->reg_oper.client_if;
  if (event == BTA_GATTC_OPEN_EVT && p_data->open.status == 0) g_conn = p_data->open.conn_id;
  // An indication is confirmed by id, as an application does.
  if (event == BTA_GATTC_NOTIF_EVT && !p_data->notify.is_notify)
    BTA_GATTC_SendIndConfirm(p_data->notify.conn_id, &p_data->notify.char_id);
}

tBT_UUID U16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}

// An id from the input: a service and characteristic UUID and instances.
tBTA_GATTC_CHAR_ID CharId(const uint8_t* p, size_t len) {
  auto at = [&](size_t i) -> UINT8 { return i < len ? p[i] : 0; };
  tBTA_GATTC_CHAR_ID id{};
  id.srvc_id.id.uuid = U16(static_cast<UINT16>(0x1800 + (at(0) & 0x1F)));
  id.srvc_id.id.inst_id = at(1) & 3;
  id.srvc_id.is_primary = (at(1) & 4) ? 0 : 1;
  id.char_id.uuid = U16(static_cast<UINT16>(0x2A00 + at(2)));
  id.char_id.inst_id = at(3) & 3;
  return id;
}

void ApiCall(UINT8 kind, const uint8_t* p, size_t len) {
  const tBTA_GATTC_CHAR_ID id = CharId(p, len);
  tBTA_GATTC_CHAR_DESCR_ID descr{};
  descr.char_id = id;
  descr.descr_id.uuid = U16(static_cast<UINT16>(0x2900 + (len > 4 ? p[4] & 7 : 2)));
  switch (kind % 14) {
    case 0: BTA_GATTC_ServiceSearchRequest(g_conn, nullptr); break;
    case 1: BTA_GATTC_ReadCharacteristic(g_conn, &id, 0); break;
    case 2: BTA_GATTC_ReadCharDescr(g_conn, &descr, 0); break;
    case 3: BTA_GATTC_WriteCharValue(g_conn, &id, static_cast<UINT8>(1 + (kind >> 4) % 3), static_cast<UINT16>(len), p, 0); break;
    case 4: {
      tBTA_GATT_UNFMT v = {static_cast<UINT16>(len), const_cast<UINT8*>(p)};
      BTA_GATTC_WriteCharDescr(g_conn, &descr, BTA_GATTC_TYPE_WRITE, &v, 0);
      break;
    }
    case 5: BTA_GATTC_ExecuteWrite(g_conn, kind & 0x10); break;
    case 6: BTA_GATTC_ConfigureMTU(g_conn, static_cast<UINT16>(23 + (len > 0 ? p[0] * 2 : 0))); break;
    case 7: BTA_GATTC_SendIndConfirm(g_conn, &id); break;
    case 8: {
      tBTA_GATTC_MULTI multi{};
      multi.num_attr = static_cast<UINT8>(len % 12);
      for (UINT8 i = 0; i < multi.num_attr && i < BTA_GATTC_MULTI_MAX; ++i) {
        multi.id_list[i].id_type = i & 1;
        multi.id_list[i].id = descr;
      }
      BTA_GATTC_ReadMultiple(g_conn, &multi, 0);
      break;
    }
    case 9: BTA_GATTC_RegisterForNotifications(g_cif, kPeer, &id); break;
    case 10: {
      tBTA_GATTC_CHAR_ID ch{};
      UINT8 prop;
      if (BTA_GATTC_GetFirstChar(g_conn, &id.srvc_id, nullptr, &ch, &prop) == BTA_GATT_OK) {
        tBTA_GATTC_CHAR_DESCR_ID d{};
        BTA_GATTC_GetFirstCharDescr(g_conn, &ch, nullptr, &d);
        tBTA_GATTC_CHAR_ID next{};
        BTA_GATTC_GetNextChar(g_conn, &ch, nullptr, &next, &prop);
      }
      tBTA_GATTC_INCL_SVC_ID incl{};
      BTA_GATTC_GetFirstIncludedService(g_conn, &id.srvc_id, nullptr, &incl);
      break;
    }
    case 11: BTA_GATTC_Refresh(kPeer); break;
    case 12: BTA_GATTC_Close(g_conn); break;
    default: BTA_GATTC_Open(g_cif, kPeer, TRUE, BTA_GATT_TRANSPORT_LE); break;
  }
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

void RunIteration() {
  FuzzStackUp(Drop, CORVANE_WITHOUT_DEVCTL | CORVANE_WITHOUT_SEC);
  l2c_ble_btm_seams.le_supported = [](const BD_ADDR) -> BOOLEAN { return TRUE; };
  l2c_init();
  L2CA_SetTraceLevel(0);
  l2c_link_set_ble_xmit_window(1000);
  const UINT32 baseline = BuffersInUse();
  gatt_init();
  GATT_SetTraceLevel(0);
  bta_sys_init();
  bta_sys_set_trace_level(0);
  std::memset(&bta_gattc_cb, 0, sizeof(bta_gattc_cb));
  bta_gattc_co_store_clear();
  g_cif = 0;
  g_conn = 0;

  tBT_UUID app = U16(0x7777);
  BTA_GATTC_AppRegister(&app, OnGattc);
  Drain();
  l2cble_process_conn_comp_evt(kHandle, 0, kPeer, 0, 40, 0, 700);
  l2cble_set_link_connected(kPeer);
  BTA_GATTC_Open(g_cif, kPeer, TRUE, BTA_GATT_TRANSPORT_LE);
  Drain();

  size_t pos = 0;
  while (pos + 2 <= g_size) {
    const uint8_t control = g_data[pos];
    const size_t len = g_data[pos + 1];
    pos += 2;
    const size_t take = len < g_size - pos ? len : g_size - pos;
    tGATT_LINK* p_tcb = gatt_link_find(kPeer, BT_TRANSPORT_LE);
    switch (control & 0x03) {
      case 0:
        if (p_tcb != nullptr && p_tcb->ch_state == GATT_CH_OPEN) {
          if (BT_HDR* p_buf = MakePdu(g_data + pos, take)) gatt_att_rx(p_tcb, p_buf);
        }
        break;
      case 1:
        ApiCall(static_cast<UINT8>(control >> 2), g_data + pos, take);
        break;
      case 2:
        for (int i = 0; i < ((control >> 2) & 0x0F) * 4; ++i) btu_process_timer_evt();
        break;
      default:
        gatt_link_congestion(p_tcb, (control >> 2) & 1);
        break;
    }
    Drain();
    pos += take;
  }

  // The link goes; every block closes, and a discovery that was running ends with it.
  gatt_cleanup_upon_disc(kPeer, 0x16, BT_TRANSPORT_LE);
  l2c_link_hci_disc_comp(kHandle, 0x16);
  Drain();
  for (const tBTA_GATTC_CLCB& c : bta_gattc_cb.clcb)
    if (c.in_use) std::abort();
  for (const tBTA_GATTC_SERV& s : bta_gattc_cb.known_server)
    if (s.in_use && (s.state != BTA_GATTC_SERV_IDLE || s.p_srvc_list != nullptr)) std::abort();
  BTA_GATTC_Disable();
  Drain();
  if (bta_gattc_cb.state != BTA_GATTC_STATE_DISABLED) std::abort();
  for (int i = 0; i < 5; ++i) btu_process_timer_evt();
  gatt_free();
  btm_acl_reset_paging();
  btu_hcif_flush_cmd_queue();
  l2c_ble_btm_seams_reset();
  if (BuffersInUse() != baseline) std::abort();
}

UINT32 FuzzTask(UINT32) {
  for (;;) {
    const UINT16 evt = GKI_wait(kRunEvt, 0);
    if (evt & kRunEvt) {
      RunIteration();
      g_done = true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  GKI_create_task(FuzzTask, kTask, "FUZZ", nullptr, 0);
  // The task's thread is joined before the process ends.
  std::atexit([] { GKI_shutdown(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_data = data;
  g_size = size;
  g_done = false;
  GKI_send_event(kTask, kRunEvt);
  while (!g_done) std::this_thread::yield();
  return 0;
}
