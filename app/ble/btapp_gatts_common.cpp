#include <cstring>

#include "app/ble/btapp_ble_servers.h"

tBTAPP_GATTS_CALLS btapp_gatts_calls;

namespace {

struct ResetOnce {
  ResetOnce() { btapp_gatts_reset_calls(); }
} reset_once;

}  // namespace

void btapp_gatts_reset_calls() {
  btapp_gatts_calls = {BTA_GATTS_AppRegister, BTA_GATTS_AppDeregister,     BTA_GATTS_CreateService,
                       BTA_GATTS_AddCharacteristic, BTA_GATTS_AddCharDescriptor, BTA_GATTS_StartService,
                       BTA_GATTS_StopService, BTA_GATTS_SendRsp,     BTA_GATTS_DeleteService,
                       BTA_GATTS_Listen,      BTM_ReadTxPower,         BTA_GATTS_HandleValueIndication,
                       btapp_gatts_stop_bg_conn};
}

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
    c = {};
    return TRUE;
  }
  return FALSE;
}
