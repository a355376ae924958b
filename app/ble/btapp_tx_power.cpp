#include "app/ble/btapp_ble_servers.h"
#include "bta/sys/bta_sys.h"

tBTAPP_TX_POWER_CB btapp_tx_power_cb;

void btapp_tx_power_init() {
  if (btapp_tx_power_cb.registered) return;
  btapp_tx_power_cb = {};
  tBT_UUID app{};
  app.len = 2;
  app.uu.uuid16 = BTAPP_TX_POWER_UUID;
  btapp_gatts_calls.app_register(&app, btapp_tx_power_cback);
}

void btapp_tx_power_cback(UINT8 event, tBTA_GATTS* p_data) {
  if (p_data == nullptr) return;
  tBTAPP_TX_POWER_CB& cb = btapp_tx_power_cb;
  switch (event) {
    case BTA_GATTS_REG_EVT:
      if (p_data->reg_oper.status != BTA_GATTS_OK) break;
      cb.server_if = p_data->reg_oper.server_if;
      cb.registered = TRUE;
      break;
    // No service yet, nothing queued: the execute is answered so that the client does not wait.
    case BTA_GATTS_EXEC_WRITE_EVT:
      btapp_gatts_calls.send_rsp(p_data->req_data.conn_id, p_data->req_data.trans_id, GATT_SUCCESS, nullptr);
      break;
    case BTA_GATTS_CONNECT_EVT:
      if (p_data->conn.server_if != cb.server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_CONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else if (btapp_gatts_clcb_alloc(cb.clcb, p_data->conn.conn_id, p_data->conn.remote_bda) == nullptr) {
        APPL_TRACE_ERROR("btapp_tx_power_clcb_alloc: no_resource");
      }
      break;
    case BTA_GATTS_DISCONNECT_EVT:
      if (p_data->conn.server_if != cb.server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_DISCONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else {
        btapp_gatts_clcb_dealloc(cb.clcb, p_data->conn.conn_id);
      }
      break;
    default: break;
  }
}
