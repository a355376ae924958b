/*
 * Holds the table of stack calls and the helpers that the GATT servers share. The table is filled
 * before main runs, and btapp_gatts_reset_calls can fill it again at any time. The other functions
 * keep no state of their own: they build UUIDs, send answers, check the results of adding
 * attributes, and search the connection and client configuration tables that the caller passes in.
 */
#include <cstring>

#include "app/ble/btapp_ble_servers.h"
#include "bta/sys/bta_sys.h"

tBTAPP_GATTS_CALLS btapp_gatts_calls;

namespace {

// Its constructor runs during static initialization, so the table holds real functions before main
// starts.
struct ResetOnce {
  ResetOnce() { btapp_gatts_reset_calls(); }
} reset_once;

}  // namespace

void btapp_gatts_reset_calls() {
  // The entries are assigned by position, so their order must be the field order of
  // tBTAPP_GATTS_CALLS.
  btapp_gatts_calls = {BTA_GATTS_AppRegister, BTA_GATTS_AppDeregister,     BTA_GATTS_CreateService,
                       BTA_GATTS_AddCharacteristic, BTA_GATTS_AddCharDescriptor, BTA_GATTS_StartService,
                       BTA_GATTS_StopService, BTA_GATTS_SendRsp,     BTA_GATTS_DeleteService,
                       BTA_GATTS_Listen,      BTM_ReadTxPower,         BTA_GATTS_HandleValueIndication,
                       btapp_gatts_stop_bg_conn, BTA_DmSetBleAdvParams, BTA_DmBleSetAdvConfig,
                       BTA_DmSetVisibility};
}

tBT_UUID btapp_gatts_uuid16(UINT16 uuid) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = uuid;
  return u;
}

void btapp_gatts_answer(UINT16 conn_id, UINT32 trans_id, tGATT_STATUS status) {
  btapp_gatts_calls.send_rsp(conn_id, trans_id, status, nullptr);
}

// Both paths send exactly one answer, so the caller must not answer again, even on FALSE. A null
// p_value is accepted only with len 0.
BOOLEAN btapp_gatts_answer_value(UINT16 conn_id, UINT32 trans_id, UINT16 handle, const UINT8* p_value, UINT16 len) {
  if (len > GATT_MAX_ATTR_LEN || (len != 0 && p_value == nullptr)) {
    APPL_TRACE_ERROR("btapp_gatts_answer_value: value of handle %d too long (%d)", handle, len);
    btapp_gatts_answer(conn_id, trans_id, GATT_INTERNAL_ERROR);
    return FALSE;
  }
  tGATT_ATTR_VALUE v{};
  v.conn_id = conn_id;
  v.handle = handle;
  v.len = len;
  if (len != 0) std::memcpy(v.value, p_value, len);
  btapp_gatts_calls.send_rsp(conn_id, trans_id, GATT_SUCCESS, &v);
  return TRUE;
}

// Returns 0 for a failed or foreign result, so callers can test the handle alone.
UINT16 btapp_gatts_added_attr(const tBTA_GATTS_ADD_RESULT& r, UINT16 service_id, const char* p_server) {
  if (r.status != BTA_GATTS_OK || r.service_id != service_id || r.attr_id == 0) {
    APPL_TRACE_ERROR("%s_add_char_cmpl service ID does not match, or attribute handle invalid", p_server);
    return 0;
  }
  return r.attr_id;
}

// Takes the first free entry; p_table must have BTAPP_GATTS_MAX_CONN entries. Null means that all
// are in use.
tBTAPP_GATTS_CLCB* btapp_gatts_clcb_alloc(tBTAPP_GATTS_CLCB* p_table, UINT16 conn_id, const BD_ADDR peer) {
  for (int i = 0; i < BTAPP_GATTS_MAX_CONN; ++i) {
    tBTAPP_GATTS_CLCB& c = p_table[i];
    if (c.in_use) continue;
    c.in_use = TRUE;
    c.connected = TRUE;
    c.conn_id = conn_id;
    std::memcpy(c.bd_addr, peer, BD_ADDR_LEN);
    return &c;
  }
  return nullptr;
}

BOOLEAN btapp_gatts_clcb_dealloc(tBTAPP_GATTS_CLCB* p_table, UINT16 conn_id) {
  for (int i = 0; i < BTAPP_GATTS_MAX_CONN; ++i) {
    tBTAPP_GATTS_CLCB& c = p_table[i];
    if (!c.in_use || c.conn_id != conn_id) continue;
    // Clearing the whole entry also clears in_use, which makes it free for the next connection.
    c = {};
    return TRUE;
  }
  return FALSE;
}

// A peer with no entry reads as 0, the same as one that switched everything off.
UINT16 btapp_gatts_client_cfg(const tBTAPP_GATTS_CLIENT_CFG* p_clients, const BD_ADDR addr) {
  for (int i = 0; i < BTAPP_GATTS_NUM_CLIENTS; ++i)
    if (std::memcmp(p_clients[i].addr, addr, BD_ADDR_LEN) == 0) return p_clients[i].cfg;
  return 0;
}

tBTAPP_GATTS_CLIENT_CFG* btapp_gatts_store_client_cfg(tBTAPP_GATTS_CLIENT_CFG* p_clients, const BD_ADDR addr,
                                                      UINT16 cfg) {
  static constexpr BD_ADDR kFree = {};
  tBTAPP_GATTS_CLIENT_CFG* p_entry = nullptr;
  for (int i = 0; i < BTAPP_GATTS_NUM_CLIENTS && p_entry == nullptr; ++i)
    if (std::memcmp(p_clients[i].addr, addr, BD_ADDR_LEN) == 0) p_entry = &p_clients[i];
  // A free entry is taken only after the whole table was searched for the peer. With [free, A],
  // storing A must update index 1; one combined pass would stop at index 0 and leave A with two
  // entries.
  for (int i = 0; i < BTAPP_GATTS_NUM_CLIENTS && p_entry == nullptr; ++i)
    if (std::memcmp(p_clients[i].addr, kFree, BD_ADDR_LEN) == 0) p_entry = &p_clients[i];
  if (p_entry == nullptr) return nullptr;
  std::memcpy(p_entry->addr, addr, BD_ADDR_LEN);
  p_entry->cfg = cfg;
  return p_entry;
}
