/*
 * Turns GATT requests that name a peer by address and transport into BTA calls on a connection id.
 * The client and server callbacks make this possible: they fill a connection row on open or
 * connect and clear it on close or disconnect, and the request functions search those rows and
 * give up with a trace when none matches. One mutex guards the client, server and background
 * tables and is released before BTA, the replaceable call table or the report hooks are called.
 * Registration has to come first, since it hands BTA the callbacks and its event brings the
 * interface number.
 */
#include "app/gatt/btapp_gatt_script.h"

#include <cstring>
#include <mutex>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "os/sync.h"
#include "stack/btu/btu.h"

namespace {

constexpr UINT8 kSecActEncrypt = 1;
constexpr UINT8 kBgConnAuto = 1;
constexpr UINT32 kLeServiceGatt = 0x00000002;

// Guards g_cl, g_sv and g_bg. Functions copy what they need under the lock and call out after
// releasing it, so that a call that leads back into this code does not meet a lock already held.
os::Mutex g_mu;
using Guard = std::lock_guard<os::Mutex>;

// Describes a single client application: a later registration event overwrites client_if, while
// the connection rows each keep the client_if they were opened with.
struct ClientCb {
  UINT8 registered = 0;
  UINT8 client_if = 0;
  tBT_UUID app_uuid{};
  // Set by BTA_GATTC_NOTIF_EVT and sent back by btapp_gattc_send_handle_value_confirm. There is
  // one value for all connections, so the latest event wins.
  tBTA_GATTC_CHAR_ID last_ind{};
  tBTAPP_GATTC_CLCB clcb[BTAPP_GATT_SCRIPT_MAX_CLCB] = {};
};
struct ServerCb {
  UINT8 registered = 0;
  tGATT_IF server_if = 0;
  tBT_UUID app_uuid{};
  tBTAPP_GATTS_CLCB clcb[BTAPP_GATT_SCRIPT_MAX_CLCB] = {};
};
// Records a background open that was asked for, so that btapp_gatts_stop_bg_conn can cancel the
// same address for the same server_if.
struct BgSlot {
  UINT8 in_use;
  tGATT_IF server_if;
  BD_ADDR bd_addr;
};
ClientCb g_cl;
ServerCb g_sv;
BgSlot g_bg[BTAPP_GATTS_MAX_BG_CONN] = {};

UINT8 transport_of(BOOLEAN bredr) { return bredr ? BTA_GATT_TRANSPORT_BR_EDR : BTA_GATT_TRANSPORT_LE; }

// The conn_id of the client's connection, or BTA_GATT_INVALID_CONN_ID with the error trace.
UINT16 client_conn(UINT8 client_if, const BD_ADDR bd_addr, UINT8 transport) {
  Guard g(g_mu);
  // The transport is part of the key because one peer can be connected over BR/EDR and LE at once,
  // with a conn_id for each.
  for (const tBTAPP_GATTC_CLCB& c : g_cl.clcb) {
    if (c.in_use && c.connected && c.client_if == client_if && c.transport == transport &&
        bdaddr_cmp(c.bd_addr, bd_addr) == 0) {
      return c.conn_id;
    }
  }
  APPL_TRACE_ERROR("Can not find the conn_id");
  return BTA_GATT_INVALID_CONN_ID;
}
// The server's counterpart of client_conn: the same search over the rows of g_sv, keyed by
// server_if.
UINT16 server_conn(tGATT_IF server_if, const BD_ADDR bd_addr, UINT8 transport) {
  Guard g(g_mu);
  for (const tBTAPP_GATTS_CLCB& c : g_sv.clcb) {
    if (c.in_use && c.connected && c.server_if == server_if && c.transport == transport &&
        bdaddr_cmp(c.bd_addr, bd_addr) == 0) {
      return c.conn_id;
    }
  }
  APPL_TRACE_ERROR("Can not find the conn_id");
  return BTA_GATT_INVALID_CONN_ID;
}
// Call with g_mu held and use the result only while it is held: the pointer leads into the live
// table, and an event may clear or refill the row afterwards.
template <typename T>
T* by_conn_id(T (&table)[BTAPP_GATT_SCRIPT_MAX_CLCB], UINT16 conn_id) {
  for (T& c : table) {
    if (c.in_use && c.connected && c.conn_id == conn_id) return &c;
  }
  return nullptr;
}
// Needs g_mu too. The row is not reserved by this search, so the caller must fill it before
// releasing the lock, or two events could take the same one.
template <typename T>
T* free_clcb(T (&table)[BTAPP_GATT_SCRIPT_MAX_CLCB]) {
  for (T& c : table) {
    if (!c.in_use) return &c;
  }
  return nullptr;
}

// The length is 2 even for the value 0, so this cannot express "no UUID". The search functions
// pass a null pointer instead when their UUID argument is 0.
tBT_UUID uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}
// The three id builders nest: descr_id contains what char_id builds, which contains this service
// id. Every UUID in them is in the 16-bit form.
tBTA_GATT_SRVC_ID srvc_id(const tBTAPP_GATTC_CHAR_ARGS& a) {
  tBTA_GATT_SRVC_ID id;
  std::memset(&id, 0, sizeof(id));
  id.id.uuid = uuid16(a.srvc_uuid);
  id.id.inst_id = a.srvc_inst;
  id.is_primary = a.is_primary;
  return id;
}
tBTA_GATTC_CHAR_ID char_id(const tBTAPP_GATTC_CHAR_ARGS& a) {
  tBTA_GATTC_CHAR_ID id;
  std::memset(&id, 0, sizeof(id));
  id.srvc_id = srvc_id(a);
  id.char_id.uuid = uuid16(a.char_uuid);
  id.char_id.inst_id = a.char_inst;
  return id;
}
tBTA_GATTC_CHAR_DESCR_ID descr_id(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 descr_uuid) {
  tBTA_GATTC_CHAR_DESCR_ID id;
  std::memset(&id, 0, sizeof(id));
  id.char_id = char_id(a);
  id.descr_id.uuid = uuid16(descr_uuid);
  return id;
}
UINT16 conn_of(const tBTAPP_GATTC_CHAR_ARGS& a) {
  return client_conn(a.client_if, a.bd_addr, transport_of(a.bredr));
}

// The hook is optional. The record lives on the caller's stack, so a hook that wants to keep it
// has to copy it.
void report_find(UINT8 event, const tBTAPP_GATTC_FIND_REC& rec) {
  if (btapp_gatt_script_reports.find != nullptr) btapp_gatt_script_reports.find(event, &rec);
}

void post_open(const tBTA_GATTC_OPEN* p_open) {
  const tBTA_GATTC_OPEN& o = *p_open;
  // The open data is copied into a message because p_open is only borrowed from the event being
  // handled. Once sent, the buffer belongs to the receiving task, so it is not freed here.
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BTUI_MMI_GATTC_OPEN_BUF_SIZE));
  // Without a buffer the application task hears nothing of this open, but the connection row
  // already taken stays valid.
  if (p_msg == nullptr) return;
  std::memset(p_msg, 0, BTUI_MMI_GATTC_OPEN_BUF_SIZE);
  p_msg->event = BTUI_MMI_GATTC_OPEN;
  p_msg->len = sizeof(o);
  // The data starts right after the header, so BTUI_MMI_GATTC_OPEN_BUF_SIZE must cover both BT_HDR
  // and tBTA_GATTC_OPEN.
  std::memcpy(p_msg + 1, &o, sizeof(o));
  GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p_msg);
}

// One loop notification when the count is not 0 and the connection is not congested.
void send_notif_loop(UINT16 conn_id, UINT32 count, UINT8 congested) {
  APPL_TRACE_DEBUG("send  notification in loop: #%d to send", count);
  // While congested nothing is sent and the stored count is kept; the event that ends the
  // congestion starts the loop again.
  if (count == 0 || congested) return;
  // The minus one leaves out the terminating zero. The text has to stay a literal or an array, as
  // sizeof on a pointer would give the pointer's size. FALSE asks for no confirmation from the
  // peer, which makes this a notification.
  btapp_gatt_script_calls.indicate(conn_id, BTAPP_GATTS_NOTIF_LOOP_HANDLE, sizeof(BTAPP_GATTS_NOTIF_LOOP_TEXT) - 1,
                                   reinterpret_cast<const UINT8*>(BTAPP_GATTS_NOTIF_LOOP_TEXT), FALSE);
}

// Either a link key or the LE key marked by BTUI_LE_KEY_PENC is enough. A device that is not in
// the table counts as having none.
bool saved_with_key(const BD_ADDR bd_addr) {
  const tBTUI_REM_DEVICE* d = btui_find_device_rec(bd_addr);
  return d != nullptr && (d->link_key_present || (d->key_mask & BTUI_LE_KEY_PENC) != 0);
}

}  // namespace

tBTAPP_GATT_SCRIPT_REPORTS btapp_gatt_script_reports = {};
// Filled by g_calls_init further down while static objects are constructed, so a static
// initialiser in another source file must not count on it.
tBTAPP_GATT_SCRIPT_CALLS btapp_gatt_script_calls;

// Also serves to put the real functions back after entries were replaced.
void btapp_gatt_script_reset_calls() {
  btapp_gatt_script_calls.gatts_open = BTA_GATTS_Open;
  btapp_gatt_script_calls.gatts_cancel_open = BTA_GATTS_CancelOpen;
  btapp_gatt_script_calls.set_bg_conn_type = BTA_DmBleSetBgConnType;
  btapp_gatt_script_calls.indicate = BTA_GATTS_HandleValueIndication;
  btapp_gatt_script_calls.set_encryption = BTA_DmSetEncryption;
  btapp_gatt_script_calls.post_open = post_open;
}

namespace {
struct CallsInit {
  CallsInit() { btapp_gatt_script_reset_calls(); }
} g_calls_init;
}  // namespace

// Forgets the local state only: nothing is closed or deregistered in BTA. The report hooks are
// dropped too, but btapp_gatt_script_calls stays, so replaced entries survive.
void btapp_gatt_script_reset() {
  Guard g(g_mu);
  g_cl = ClientCb{};
  g_sv = ServerCb{};
  std::memset(g_bg, 0, sizeof(g_bg));
  btapp_gatt_script_reports = {};
}

// ----- Client ----------------------------------------------------------------------------------------

void btapp_gattc_register(const tBT_UUID* p_app_uuid) {
  {
    // The UUID is stored before BTA is asked, so it is in place when the registration event
    // arrives. A null argument keeps the former one.
    Guard g(g_mu);
    if (p_app_uuid != nullptr) g_cl.app_uuid = *p_app_uuid;
  }
  BTA_GATTC_AppRegister(p_app_uuid, btui_gattc_cback);
}
void btapp_gattc_deregister(UINT8 client_if) { BTA_GATTC_AppDeregister(client_if); }
// Needs no look-up, as there is no connection yet; the conn_id arrives with BTA_GATTC_OPEN_EVT.
void btapp_gattc_open(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN is_direct, BOOLEAN bredr) {
  BTA_GATTC_Open(client_if, bd_addr, is_direct, transport_of(bredr));
}
void btapp_gattc_cancel_open(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN is_direct) {
  BTA_GATTC_CancelOpen(client_if, bd_addr, is_direct);
}
void btapp_gattc_close(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN bredr) {
  // The row is not cleared here but on BTA_GATTC_CLOSE_EVT, so other requests still find the
  // connection until then.
  const UINT16 conn = client_conn(client_if, bd_addr, transport_of(bredr));
  if (conn != BTA_GATT_INVALID_CONN_ID) BTA_GATTC_Close(conn);
}
void btapp_gattc_configure_mtu(UINT8 client_if, const BD_ADDR bd_addr, UINT16 mtu) {
  // Looks for an LE connection only: over BR/EDR the ATT MTU is settled by L2CAP and not by this
  // exchange.
  const UINT16 conn = client_conn(client_if, bd_addr, BTA_GATT_TRANSPORT_LE);
  if (conn != BTA_GATT_INVALID_CONN_ID) BTA_GATTC_ConfigureMTU(conn, mtu);
}
void btapp_gattc_read(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 descr_uuid, UINT8 auth_req) {
  const UINT16 conn = conn_of(a);
  if (conn == BTA_GATT_INVALID_CONN_ID) return;
  // A descr_uuid of 0 means the characteristic's own value is read and not one of its descriptors.
  if (descr_uuid != 0) {
    const tBTA_GATTC_CHAR_DESCR_ID id = descr_id(a, descr_uuid);
    BTA_GATTC_ReadCharDescr(conn, &id, auth_req);
  } else {
    const tBTA_GATTC_CHAR_ID id = char_id(a);
    BTA_GATTC_ReadCharacteristic(conn, &id, auth_req);
  }
}
void btapp_gattc_write(const tBTAPP_GATTC_CHAR_ARGS& a, UINT8 write_type, UINT16 len, const UINT8* p_value,
                       UINT8 auth_req) {
  const UINT16 conn = conn_of(a);
  if (conn == BTA_GATT_INVALID_CONN_ID) return;
  const tBTA_GATTC_CHAR_ID id = char_id(a);
  BTA_GATTC_WriteCharValue(conn, &id, write_type, len, p_value, auth_req);
}
void btapp_gattc_prepare_write(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 offset, UINT16 len, const UINT8* p_value,
                               UINT8 auth_req) {
  const UINT16 conn = conn_of(a);
  if (conn == BTA_GATT_INVALID_CONN_ID) return;
  const tBTA_GATTC_CHAR_ID id = char_id(a);
  // The peer only queues this part. Nothing is written until btapp_gattc_execute_write sends TRUE;
  // FALSE discards the queue.
  BTA_GATTC_PrepareWrite(conn, &id, offset, len, p_value, auth_req);
}
void btapp_gattc_execute_write(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN is_execute, BOOLEAN bredr) {
  const UINT16 conn = client_conn(client_if, bd_addr, transport_of(bredr));
  if (conn != BTA_GATT_INVALID_CONN_ID) BTA_GATTC_ExecuteWrite(conn, is_execute);
}
void btapp_gattc_write_descr(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 descr_uuid, UINT8 write_type, UINT16 len,
                             const UINT8* p_value, UINT8 auth_req) {
  const UINT16 conn = conn_of(a);
  if (conn == BTA_GATT_INVALID_CONN_ID) return;
  const tBTA_GATTC_CHAR_DESCR_ID id = descr_id(a, descr_uuid);
  // The cast is needed because the value type holds a non-const pointer. It refers to the caller's
  // bytes without copying them, so they must stay valid during the call.
  const tBTA_GATT_UNFMT value = {len, const_cast<UINT8*>(p_value)};
  BTA_GATTC_WriteCharDescr(conn, &id, write_type, &value, auth_req);
}
void btapp_gattc_register_4_notif(const tBTAPP_GATTC_CHAR_ARGS& a) {
  // Works without a connection, since the registration goes by client_if and address. It concerns
  // the local stack only: the peer sends once its configuration descriptor has been written, for
  // which btapp_gattc_write_descr can be used.
  if (a.srvc_uuid == 0 || a.char_uuid == 0) return;
  const tBTA_GATTC_CHAR_ID id = char_id(a);
  if (BTA_GATTC_RegisterForNotifications(a.client_if, a.bd_addr, &id) != BTA_GATT_OK) {
    APPL_TRACE_ERROR("registration failed");
  }
}
void btapp_gattc_deregister_4_notif(const tBTAPP_GATTC_CHAR_ARGS& a) {
  if (a.srvc_uuid == 0 || a.char_uuid == 0) {
    APPL_TRACE_ERROR("btapp_gattc_deregister_4_notif failed: srvc_uuid = 0x%04x, char_uuid = 0x%04x", a.srvc_uuid,
                     a.char_uuid);
    return;
  }
  const tBTA_GATTC_CHAR_ID id = char_id(a);
  if (BTA_GATTC_DeregisterForNotifications(a.client_if, a.bd_addr, &id) != BTA_GATT_OK) {
    APPL_TRACE_ERROR("Deregistration failed");
  }
}
void btapp_gattc_send_handle_value_confirm(UINT8 client_if, const BD_ADDR bd_addr, BOOLEAN bredr) {
  const UINT16 conn = client_conn(client_if, bd_addr, transport_of(bredr));
  if (conn == BTA_GATT_INVALID_CONN_ID) return;
  tBTA_GATTC_CHAR_ID last;
  {
    Guard g(g_mu);
    // Copied so that the lock is free during the BTA call. Before the first notification event the
    // id is all zero.
    last = g_cl.last_ind;
  }
  BTA_GATTC_SendIndConfirm(conn, &last);
}
void btapp_gattc_search_service(UINT8 client_if, const BD_ADDR bd_addr, UINT16 uuid, BOOLEAN bredr) {
  const UINT16 conn = client_conn(client_if, bd_addr, transport_of(bredr));
  if (conn == BTA_GATT_INVALID_CONN_ID) return;
  const tBT_UUID filter = uuid16(uuid);
  // A uuid of 0 searches for all services, which BTA takes as a null filter.
  BTA_GATTC_ServiceSearchRequest(conn, uuid != 0 ? &filter : nullptr);
}
void btapp_gattc_get_first_char(const tBTAPP_GATTC_CHAR_ARGS& a) {
  const UINT16 conn = conn_of(a);
  if (conn == BTA_GATT_INVALID_CONN_ID) return;
  const tBTA_GATT_SRVC_ID srvc = srvc_id(a);
  const tBT_UUID cond = uuid16(a.char_uuid);
  tBTA_GATTC_CHAR_ID found;
  UINT8 prop = 0;
  // The answer comes back directly through found and prop and not as an event; found is read only
  // when the status is BTA_GATT_OK.
  if (BTA_GATTC_GetFirstChar(conn, &srvc, a.char_uuid != 0 ? &cond : nullptr, &found, &prop) == BTA_GATT_OK) {
    APPL_TRACE_EVENT("First Char uuid [0x%04x] instance [%d]", found.char_id.uuid.uu.uuid16, found.char_id.inst_id);
  } else {
    APPL_TRACE_ERROR("Read first characteristic failed");
  }
}
void btapp_gattc_get_next_char(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 next_uuid) {
  const UINT16 conn = conn_of(a);
  if (conn == BTA_GATT_INVALID_CONN_ID) return;
  // The search goes on after this characteristic, so the arguments have to name the one found
  // last, instance included. next_uuid only filters what comes after it.
  const tBTA_GATTC_CHAR_ID start = char_id(a);
  const tBT_UUID cond = uuid16(next_uuid);
  tBTA_GATTC_CHAR_ID found;
  UINT8 prop = 0;
  if (BTA_GATTC_GetNextChar(conn, &start, next_uuid != 0 ? &cond : nullptr, &found, &prop) == BTA_GATT_OK) {
    APPL_TRACE_EVENT("Next Char uuid [0x%04x] instance [%d]", found.char_id.uuid.uu.uuid16, found.char_id.inst_id);
  } else {
    APPL_TRACE_ERROR("Read first characteristic failed");
  }
}
void btapp_gattc_get_first_char_descr(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 descr_uuid) {
  tBTAPP_GATTC_FIND_REC rec;
  // Zeroed so that the hook gets an empty found part when there is no connection and no search
  // takes place.
  std::memset(&rec, 0, sizeof(rec));
  rec.start.char_id = char_id(a);
  const UINT16 conn = conn_of(a);
  if (conn == BTA_GATT_INVALID_CONN_ID) {
    // Unlike the characteristic searches, the descriptor and included-service searches tell the
    // hook about a missing connection too, so each request yields one report.
    rec.status = BTAPP_GATTC_NO_CONN_STATUS;
  } else {
    const tBT_UUID cond = uuid16(descr_uuid);
    rec.status = BTA_GATTC_GetFirstCharDescr(conn, &rec.start.char_id, descr_uuid != 0 ? &cond : nullptr, &rec.found);
    if (rec.status == BTA_GATT_OK) {
      APPL_TRACE_EVENT("Find first descriptor UUID: 0x%04x", rec.found.descr_id.uuid.uu.uuid16);
    } else {
      APPL_TRACE_ERROR("No descriptor found");
    }
  }
  report_find(BTAPP_GATTC_FIRST_DESCR_EVT, rec);
}
void btapp_gattc_get_next_char_descr(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 start_descr_uuid, UINT16 descr_uuid) {
  tBTAPP_GATTC_FIND_REC rec;
  std::memset(&rec, 0, sizeof(rec));
  // Names the descriptor to continue after, within the characteristic from the arguments.
  rec.start = descr_id(a, start_descr_uuid);
  const UINT16 conn = conn_of(a);
  if (conn == BTA_GATT_INVALID_CONN_ID) {
    rec.status = BTAPP_GATTC_NO_CONN_STATUS;
  } else {
    const tBT_UUID cond = uuid16(descr_uuid);
    rec.status = BTA_GATTC_GetNextCharDescr(conn, &rec.start, descr_uuid != 0 ? &cond : nullptr, &rec.found);
    if (rec.status == BTA_GATT_OK) {
      APPL_TRACE_EVENT("Find next descriptor UUID: 0x%04x", rec.found.descr_id.uuid.uu.uuid16);
    } else {
      APPL_TRACE_ERROR("No descriptor found");
    }
  }
  report_find(BTAPP_GATTC_NEXT_DESCR_EVT, rec);
}
void btapp_gattc_get_first_incl_service(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 incl_uuid) {
  tBTAPP_GATTC_FIND_REC rec;
  std::memset(&rec, 0, sizeof(rec));
  // These searches use incl_start and incl_found in place of start and found, so the hook has to
  // pick the members by the event.
  rec.incl_start.srvc_id = srvc_id(a);
  const UINT16 conn = conn_of(a);
  if (conn == BTA_GATT_INVALID_CONN_ID) {
    rec.status = BTAPP_GATTC_NO_CONN_STATUS;
  } else {
    const tBT_UUID cond = uuid16(incl_uuid);
    rec.status =
        BTA_GATTC_GetFirstIncludedService(conn, &rec.incl_start.srvc_id, incl_uuid != 0 ? &cond : nullptr, &rec.incl_found);
    if (rec.status == BTA_GATT_OK) {
      APPL_TRACE_EVENT("First Included Service uuid [0x%04x] instance [%d]",
                       rec.incl_found.incl_svc_id.id.uuid.uu.uuid16, rec.incl_found.incl_svc_id.id.inst_id);
    } else {
      APPL_TRACE_ERROR("Read first included service failed");
    }
  }
  report_find(BTAPP_GATTC_FIRST_INCL_SRVC_EVT, rec);
}
void btapp_gattc_get_next_incl_service(const tBTAPP_GATTC_CHAR_ARGS& a, UINT16 start_incl_uuid, UINT8 start_incl_inst,
                                       UINT16 incl_uuid) {
  tBTAPP_GATTC_FIND_REC rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.incl_start.srvc_id = srvc_id(a);
  rec.incl_start.incl_svc_id.id.uuid = uuid16(start_incl_uuid);
  rec.incl_start.incl_svc_id.id.inst_id = start_incl_inst;
  // The arguments carry no such flag for the included service, so the starting point is given as a
  // primary one.
  rec.incl_start.incl_svc_id.is_primary = TRUE;
  const UINT16 conn = conn_of(a);
  if (conn == BTA_GATT_INVALID_CONN_ID) {
    rec.status = BTAPP_GATTC_NO_CONN_STATUS;
  } else {
    const tBT_UUID cond = uuid16(incl_uuid);
    rec.status =
        BTA_GATTC_GetNextIncludedService(conn, &rec.incl_start, incl_uuid != 0 ? &cond : nullptr, &rec.incl_found);
    if (rec.status == BTA_GATT_OK) {
      APPL_TRACE_EVENT("Next Inlcuded Service uuid [0x%04x] instance [%d]",
                       rec.incl_found.incl_svc_id.id.uuid.uu.uuid16, rec.incl_found.incl_svc_id.id.inst_id);
    } else {
      APPL_TRACE_ERROR("Read Next Inlcuded Service failed");
    }
  }
  report_find(BTAPP_GATTC_NEXT_INCL_SRVC_EVT, rec);
}

// Completion of the encryption asked for on open. Success is silent, and a failure is only traced:
// the connection row stays as it is.
void btapp_gattc_enc_cback(const BD_ADDR, UINT8, UINT8 result) {
  if (result != 0) APPL_TRACE_ERROR("encryption failed.");
}

void btui_gattc_cback(UINT8 event, tBTA_GATTC* p_data) {
  APPL_TRACE_EVENT("btui_gattc_cback event = %d", event);
  // State is updated first and the hook called last, so a hook that queries the state sees the
  // event already applied. A break still reaches the hook, while a return skips it.
  switch (event) {
    case BTA_GATTC_REG_EVT: {
      Guard g(g_mu);
      if (p_data->reg_oper.status == BTA_GATT_OK) g_cl.registered = 1;
      // Taken whatever the status; only registered tells whether the registration succeeded.
      g_cl.client_if = p_data->reg_oper.client_if;
      break;
    }
    case BTA_GATTC_DEREG_EVT: {
      Guard g(g_mu);
      if (p_data->reg_oper.status == BTA_GATT_OK) g_cl.registered = 0;
      g_cl.client_if = 0;
      break;
    }
    case BTA_GATTC_OPEN_EVT: {
      const tBTA_GATTC_OPEN& o = p_data->open;
      // A bonded peer is encrypted whatever the open's outcome.
      if (saved_with_key(o.remote_bda)) {
        btapp_gatt_script_calls.set_encryption(o.remote_bda, o.transport, btapp_gattc_enc_cback, kSecActEncrypt);
      }
      // No row is taken for a failed open, but the hook still hears of it.
      if (o.status != BTA_GATT_OK) {
        APPL_TRACE_ERROR("BTA_GATTC_OPEN_EVT failure");
        break;
      }
      bool taken = false;
      {
        Guard g(g_mu);
        if (tBTAPP_GATTC_CLCB* c = free_clcb(g_cl.clcb)) {
          *c = tBTAPP_GATTC_CLCB{o.conn_id, 1, 1, {}, o.client_if, o.transport};
          // The initialiser left the address zero, because an array cannot be assigned there; it
          // has to be copied before the lock is released, or a look-up could miss the row.
          bdaddr_copy(c->bd_addr, o.remote_bda);
          taken = true;
        }
      }
      if (!taken) {
        APPL_TRACE_ERROR("btui_gatts_cback: no_resource");
        // A connection without a row cannot be found by any later request, so neither the
        // application task nor the hook is told of it.
        return;
      }
      btapp_gatt_script_calls.post_open(&o);
      break;
    }
    case BTA_GATTC_READ_CHAR_EVT:
      APPL_TRACE_EVENT("read status %d", p_data->read.status);
      if (p_data->read.status == BTA_GATT_OK && p_data->read.p_value != nullptr) {
        APPL_TRACE_EVENT("read value length %d", p_data->read.p_value->unformat.len);
      }
      break;
    case BTA_GATTC_CLOSE_EVT: {
      Guard g(g_mu);
      // A conn_id without a row, as after an open that found the table full, changes nothing.
      if (tBTAPP_GATTC_CLCB* c = by_conn_id(g_cl.clcb, p_data->close.conn_id)) *c = tBTAPP_GATTC_CLCB{};
      break;
    }
    case BTA_GATTC_NOTIF_EVT: {
      Guard g(g_mu);
      g_cl.last_ind = p_data->notify.char_id;
      break;
    }
    default:
      break;
  }
  if (btapp_gatt_script_reports.gattc != nullptr) btapp_gatt_script_reports.gattc(event, p_data);
}

// ----- Server ----------------------------------------------------------------------------------------

void btapp_gatts_register(const tBT_UUID* p_app_uuid) {
  {
    Guard g(g_mu);
    // Stored ahead of the BTA call, as for the client.
    if (p_app_uuid != nullptr) g_sv.app_uuid = *p_app_uuid;
  }
  BTA_GATTS_AppRegister(p_app_uuid, btui_gatts_cback);
}
void btapp_gatts_deregister(tGATT_IF server_if) { BTA_GATTS_AppDeregister(server_if); }
void btapp_gatts_open(tGATT_IF server_if, const BD_ADDR bd_addr, BOOLEAN is_direct, BOOLEAN bredr) {
  // Goes through the replaceable table, whereas the client's open calls BTA directly.
  btapp_gatt_script_calls.gatts_open(server_if, bd_addr, is_direct, transport_of(bredr));
}
void btapp_gatts_cancel_open(tGATT_IF server_if, const BD_ADDR bd_addr, BOOLEAN is_direct) {
  btapp_gatt_script_calls.gatts_cancel_open(server_if, bd_addr, is_direct);
}
void btapp_gatts_close(tGATT_IF server_if, const BD_ADDR bd_addr, BOOLEAN bredr) {
  const UINT16 conn = server_conn(server_if, bd_addr, transport_of(bredr));
  if (conn != BTA_GATT_INVALID_CONN_ID) BTA_GATTS_Close(conn);
}
void btapp_gatts_send_indication(tGATT_IF server_if, const BD_ADDR bd_addr, UINT16 attr_handle, UINT16 len,
                                 const UINT8* p_value, BOOLEAN bredr) {
  const UINT16 conn = server_conn(server_if, bd_addr, transport_of(bredr));
  // Despite the function's name, FALSE asks for no confirmation, so the value goes out as a
  // notification.
  if (conn != BTA_GATT_INVALID_CONN_ID) btapp_gatt_script_calls.indicate(conn, attr_handle, len, p_value, FALSE);
}
// Stores the count and sends the first notification; the confirm events send the rest. With a
// count of 3, one goes out here, the next two events lower the count to 2 and 1 and send one each,
// and the third lowers it to 0 and ends the loop. A count of 0 stops a running loop.
void btapp_gatts_set_notif_loop(tGATT_IF server_if, const BD_ADDR bd_addr, BOOLEAN bredr, UINT32 count) {
  const UINT16 conn = server_conn(server_if, bd_addr, transport_of(bredr));
  if (conn == BTA_GATT_INVALID_CONN_ID) return;
  UINT8 congested;
  {
    Guard g(g_mu);
    tBTAPP_GATTS_CLCB* c = by_conn_id(g_sv.clcb, conn);
    // The lock was released after server_conn, so the connection may have gone in the meantime and
    // the row is looked up again.
    if (c == nullptr) return;
    c->loop_count = count;
    congested = c->congested;
  }
  send_notif_loop(conn, count, congested);
}

void btapp_gatts_start_bg_conn(tGATT_IF server_if) {
  // Set before the opens below, which are asked for as background connections (is_direct FALSE).
  btapp_gatt_script_calls.set_bg_conn_type(kBgConnAuto, nullptr);
  for (const tBTUI_REM_DEVICE& d : btui_device_db.device) {
    // Takes saved devices that have both the GATT service bit and the LE key BTUI_LE_KEY_PENC;
    // others are passed over without a trace.
    if (!d.in_use || (d.ble_services & kLeServiceGatt) == 0 || (d.key_mask & BTUI_LE_KEY_PENC) == 0) continue;
    {
      Guard g(g_mu);
      BgSlot* slot = nullptr;
      for (BgSlot& s : g_bg) {
        if (!s.in_use) {
          slot = &s;
          break;
        }
      }
      if (slot == nullptr) {
        APPL_TRACE_ERROR("max bg conn reached");
        // Ends the whole run and not just this device. The opens already made keep their slots and
        // can still be stopped.
        return;
      }
      // The slot is filled under the lock and before the open, so a stop that comes right
      // afterwards finds it.
      slot->in_use = 1;
      slot->server_if = server_if;
      bdaddr_copy(slot->bd_addr, d.bd_addr);
    }
    APPL_TRACE_ERROR("start backgournd connection for a saved device");
    btapp_gatt_script_calls.gatts_open(server_if, d.bd_addr, FALSE, BTA_GATT_TRANSPORT_LE);
  }
}

void btapp_gatts_stop_bg_conn(tGATT_IF server_if) {
  for (BgSlot& s : g_bg) {
    BD_ADDR bd_addr;
    {
      Guard g(g_mu);
      if (!s.in_use || s.server_if != server_if) continue;
      // Copied out first, because the slot is cleared here and may be taken again as soon as the
      // lock is released.
      bdaddr_copy(bd_addr, s.bd_addr);
      s = BgSlot{};
    }
    APPL_TRACE_ERROR("remove backgournd connection for a saved device");
    btapp_gatt_script_calls.gatts_cancel_open(server_if, bd_addr, FALSE);
  }
}

void btui_gatts_cback(UINT8 event, tBTA_GATTS* p_data) {
  APPL_TRACE_EVENT("btui_gatts_cback event = %d", event);
  switch (event) {
    case BTA_GATTS_REG_EVT: {
      Guard g(g_mu);
      if (p_data->reg_oper.status == BTA_GATT_OK) g_sv.registered = 1;
      g_sv.server_if = p_data->reg_oper.server_if;
      break;
    }
    case BTA_GATTS_CONF_EVT: {
      const UINT16 conn = p_data->conf.conn_id;
      UINT32 count;
      UINT8 congested;
      {
        Guard g(g_mu);
        tBTAPP_GATTS_CLCB* c = by_conn_id(g_sv.clcb, conn);
        // Leaves the switch without sending, but the hook still gets the event.
        if (c == nullptr) break;
        // Another status sends the same notification again.
        if ((p_data->conf.status == GATT_SUCCESS || p_data->conf.status == GATT_CONGESTED) && c->loop_count != 0) {
          --c->loop_count;
        }
        count = c->loop_count;
        congested = c->congested;
      }
      // Uses the copies taken under the lock. At 0 nothing is sent, which is how the loop ends.
      send_notif_loop(conn, count, congested);
      break;
    }
    case BTA_GATTS_CONNECT_EVT: {
      const tBTA_GATTS_CONN& cn = p_data->conn;
      bool taken = false;
      {
        Guard g(g_mu);
        if (tBTAPP_GATTS_CLCB* c = free_clcb(g_sv.clcb)) {
          *c = tBTAPP_GATTS_CLCB{cn.conn_id, 1, 1, {}, cn.server_if, cn.transport, 0, 0};
          // A new connection starts with no loop and no congestion, whatever the row held before.
          bdaddr_copy(c->bd_addr, cn.remote_bda);
          taken = true;
        }
      }
      if (!taken) {
        APPL_TRACE_ERROR("btui_gatts_cback: no CLCB can be allocated");
        // As for the client, a connection that got no row is not reported to the hook.
        return;
      }
      break;
    }
    case BTA_GATTS_DISCONNECT_EVT: {
      Guard g(g_mu);
      if (tBTAPP_GATTS_CLCB* c = by_conn_id(g_sv.clcb, p_data->conn.conn_id)) *c = tBTAPP_GATTS_CLCB{};
      break;
    }
    case BTA_GATTS_CONGEST_EVT: {
      const UINT16 conn = p_data->congest.conn_id;
      const BOOLEAN congested = p_data->congest.congested;
      APPL_TRACE_ERROR("channel congestion indicator: %d", congested);
      UINT32 count = 0;
      bool found = false;
      {
        Guard g(g_mu);
        if (tBTAPP_GATTS_CLCB* c = by_conn_id(g_sv.clcb, conn)) {
          c->congested = congested ? 1 : 0;
          count = c->loop_count;
          found = true;
        }
      }
      // Only the end of congestion restarts the loop, with a single notification; the confirm
      // events carry it on from there. The count is not lowered here, since the confirm event for
      // this notification does that.
      if (found && !congested && count != 0) send_notif_loop(conn, count, 0);
      break;
    }
    default:
      break;
  }
  if (btapp_gatt_script_reports.gatts != nullptr) btapp_gatt_script_reports.gatts(event, p_data);
}

// A snapshot taken under one lock, so the registrations and counts belong to the same moment.
tBTAPP_GATT_SCRIPT_STATE btapp_gatt_script_state() {
  Guard g(g_mu);
  tBTAPP_GATT_SCRIPT_STATE s{};
  s.client_registered = g_cl.registered;
  s.client_if = g_cl.client_if;
  s.server_registered = g_sv.registered;
  s.server_if = g_sv.server_if;
  for (const tBTAPP_GATTC_CLCB& c : g_cl.clcb) s.client_conns += c.in_use ? 1 : 0;
  for (const tBTAPP_GATTS_CLCB& c : g_sv.clcb) s.server_conns += c.in_use ? 1 : 0;
  for (const BgSlot& b : g_bg) s.bg_conns += b.in_use ? 1 : 0;
  return s;
}

// Hands out a copy, since a pointer into the table could not be used once the lock is released.
// When it returns FALSE, *p_out is unchanged.
BOOLEAN btapp_gatts_get_clcb(UINT16 conn_id, tBTAPP_GATTS_CLCB* p_out) {
  Guard g(g_mu);
  const tBTAPP_GATTS_CLCB* c = by_conn_id(g_sv.clcb, conn_id);
  if (c == nullptr) return FALSE;
  *p_out = *c;
  return TRUE;
}
