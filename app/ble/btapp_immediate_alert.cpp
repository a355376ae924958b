/*
 * Runs a GATT server with one writable alert level, shared by several users through a use count.
 * The first init registers the application, and from there each stack event starts the next step:
 * registration creates the service, creation adds the characteristic and starts the service, and
 * the add result supplies the handle. Reads and writes are matched against that handle. All state
 * is in btapp_immediate_alert_cb, and the last disable stops the service and deregisters.
 */
#include <cstring>

#include "app/ble/btapp_ble_servers.h"
#include "bta/sys/bta_sys.h"

tBTAPP_IMMEDIATE_ALERT_CB btapp_immediate_alert_cb;

namespace {

// One handle each for the service declaration, the characteristic declaration and its value.
constexpr UINT16 kNumHandles = 3;
constexpr UINT16 kAlertLevelPerm = GATT_PERM_WRITE;
// Only write without response is offered, which is why proc_write refuses requests that want an
// answer.
constexpr UINT8 kAlertLevelProps = GATT_CHAR_PROP_BIT_WRITE_NR;

// Needs cb.service_id to be set already. The calls only ask the stack; the handle arrives later in
// BTA_GATTS_ADD_CHAR_EVT.
void build_service() {
  tBTAPP_IMMEDIATE_ALERT_CB& cb = btapp_immediate_alert_cb;
  const tBT_UUID level = btapp_gatts_uuid16(BTAPP_ALERT_LEVEL_UUID);
  btapp_gatts_calls.add_char(cb.service_id, &level, kAlertLevelPerm, kAlertLevelProps);
  btapp_gatts_calls.start_service(cb.service_id, BTAPP_GATTS_TRANSPORT_ALL);
}

void add_char_cmpl(const tBTA_GATTS_ADD_RESULT& r) {
  tBTAPP_IMMEDIATE_ALERT_CB& cb = btapp_immediate_alert_cb;
  const UINT16 attr = btapp_gatts_added_attr(r, cb.service_id, "btapp_immediate_alert");
  // A rejected result leaves the handle as it was. While it is 0, no read or write can match.
  if (attr != 0) cb.alert_level_handle = attr;
}

void proc_read(const tBTA_GATTS_REQ& req) {
  // Missing data is treated as handle 0, which leads to the GATT_NOT_FOUND answer below.
  const UINT16 handle = req.p_data != nullptr ? req.p_data->read_req.handle : 0;
  if (handle != 0 && handle == btapp_immediate_alert_cb.alert_level_handle) {
    btapp_gatts_answer(req, GATT_READ_NOT_PERMIT);
    return;
  }
  APPL_TRACE_ERROR("btapp_immediate_alert_proc_read unknow attribute handle = %d", handle);
  btapp_gatts_answer(req, GATT_NOT_FOUND);
}

void proc_write(const tBTA_GATTS_REQ& req) {
  if (req.p_data == nullptr) return;
  const tGATT_WRITE_REQ_SR& w = req.p_data->write_req;
  // Zero is tested separately because alert_level_handle is also 0 until the characteristic has
  // been added.
  if (w.handle == 0 || w.handle != btapp_immediate_alert_cb.alert_level_handle) {
    // Not ours: a request that waits for an answer gets one.
    if (w.need_rsp || w.is_prep) btapp_gatts_answer(req, GATT_INVALID_HANDLE);
    return;
  }
  // The level is written without response only.
  if (w.is_prep || w.need_rsp) {
    btapp_gatts_answer(req, GATT_REQ_NOT_SUPPORTED);
    return;
  }
  // Only write commands get this far. They have no response, so a wrong length is logged and
  // dropped without an answer.
  if (w.len != 1) {
    APPL_TRACE_ERROR("btapp_immediate_alert_proc_write prep_write status = BTA_GATT_INVALID_ATTR_LEN");
    return;
  }
  btapp_immediate_alert_cb.alert_level = w.value[0];
  APPL_TRACE_EVENT("btapp_immediate_alert_proc_write VALUE=%d", w.value[0]);
}

}  // namespace

void btapp_immediate_alert_init() {
  tBTAPP_IMMEDIATE_ALERT_CB& cb = btapp_immediate_alert_cb;
  // A registration still on its way counts as registered: the user is only counted.
  if (cb.registered || cb.use_count != 0) {
    ++cb.use_count;
    APPL_TRACE_EVENT("immediate alert already been initialized");
    return;
  }
  // Clears what an earlier run left behind. A stale service_id would make
  // btapp_immediate_alert_instatiate believe the service exists.
  cb = {};
  cb.use_count = 1;
  const tBT_UUID app = btapp_gatts_uuid16(BTAPP_IMMEDIATE_ALERT_UUID);
  btapp_gatts_calls.app_register(&app, btapp_immediate_alert_cback);
}

// Calls beyond the number of inits are ignored, so the count cannot drop below zero. Only the call
// that brings it to 0 touches the stack.
void btapp_immediate_alert_disable() {
  tBTAPP_IMMEDIATE_ALERT_CB& cb = btapp_immediate_alert_cb;
  if (cb.use_count == 0) return;
  if (--cb.use_count != 0) return;
  // The service is stopped while the application that owns it is still registered.
  if (cb.service_id != 0) btapp_gatts_calls.stop_service(cb.service_id);
  if (cb.registered) btapp_gatts_calls.app_deregister(cb.server_if);
}

void btapp_immediate_alert_instatiate() {
  tBTAPP_IMMEDIATE_ALERT_CB& cb = btapp_immediate_alert_cb;
  // service_id is set only by a successful BTA_GATTS_CREATE_EVT, so nonzero means the service has
  // been created.
  if (cb.service_id != 0) {
    APPL_TRACE_EVENT("immediate alert has already been instantiate");
    return;
  }
  const tBT_UUID service = btapp_gatts_uuid16(BTAPP_IMMEDIATE_ALERT_UUID);
  btapp_gatts_calls.create_service(cb.server_if, &service, 0, kNumHandles, TRUE);
}

void btapp_immediate_alert_cback(UINT8 event, tBTA_GATTS* p_data) {
  APPL_TRACE_DEBUG("btapp_immediate_alert_cback event = %d", event);
  if (p_data == nullptr) return;
  tBTAPP_IMMEDIATE_ALERT_CB& cb = btapp_immediate_alert_cb;
  switch (event) {
    case BTA_GATTS_REG_EVT:
      if (p_data->reg_oper.status != BTA_GATTS_OK) break;
      // server_if must be stored before the service is created, because the create call uses it;
      // the connection events are later filtered by it.
      cb.server_if = p_data->reg_oper.server_if;
      cb.registered = TRUE;
      btapp_immediate_alert_instatiate();
      break;
    case BTA_GATTS_CREATE_EVT:
      if (p_data->create.status != BTA_GATTS_OK) break;
      // Stored first, since build_service passes it on and add_char_cmpl compares results with it.
      cb.service_id = p_data->create.service_id;
      build_service();
      break;
    case BTA_GATTS_ADD_CHAR_EVT: add_char_cmpl(p_data->add_result); break;
    case BTA_GATTS_START_EVT:
      APPL_TRACE_EVENT("btapp_immediate_alert_cback rcv BTA_GATTS_START_EVT status = 0x%d", p_data->srvc_oper.status);
      break;
    case BTA_GATTS_READ_EVT: proc_read(p_data->req_data); break;
    case BTA_GATTS_WRITE_EVT: proc_write(p_data->req_data); break;
    // Nothing is queued here: the execute is answered so that the client does not wait.
    case BTA_GATTS_EXEC_WRITE_EVT: btapp_gatts_answer(p_data->req_data, GATT_SUCCESS); break;
    case BTA_GATTS_CONNECT_EVT:
      // Connections reported for another server interface must not use up entries of this table.
      if (p_data->conn.server_if != cb.server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_CONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else if (btapp_gatts_clcb_alloc(cb.clcb, p_data->conn.conn_id, p_data->conn.remote_bda) == nullptr) {
        APPL_TRACE_ERROR("btapp_immediate_alert_clcb_alloc: no_resource");
      }
      break;
    case BTA_GATTS_DISCONNECT_EVT:
      if (p_data->conn.server_if != cb.server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_DISCONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else {
        btapp_gatts_clcb_dealloc(cb.clcb, p_data->conn.conn_id);
      }
      break;
    case BTA_GATTS_DEREG_EVT:
      cb.registered = FALSE;
      cb.server_if = 0;
      break;
    default: break;
  }
}

// Counts as a user like any other, so it needs its own btapp_immediate_alert_disable.
void btapp_findme_target_init() { btapp_immediate_alert_init(); }
