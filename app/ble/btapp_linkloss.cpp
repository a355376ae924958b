/*
 * Runs a GATT server with a one-byte alert level that clients can read, write directly or write
 * through prepare and execute. After init registers the application, the callback creates the
 * service, adds the characteristic and starts the service as the stack reports each step. Prepared
 * parts wait in btapp_linkloss_cb and leave alert_level untouched until proc_exec applies or drops
 * them. Disable deregisters and wipes all state.
 */
#include <cstring>

#include "app/ble/btapp_ble_servers.h"
#include "bta/sys/bta_sys.h"

tBTAPP_LINKLOSS_CB btapp_linkloss_cb;

namespace {

constexpr UINT16 kNumHandles = 3;
constexpr UINT16 kAlertLevelPerm = GATT_PERM_READ | GATT_PERM_WRITE;
constexpr UINT8 kAlertLevelProps = GATT_CHAR_PROP_BIT_READ | GATT_CHAR_PROP_BIT_WRITE;
// The alert level is one byte; a prepared part may sit at offset 0 or 1 (past the end, so that an
// execute of a too long value can be refused).
constexpr UINT16 kMaxPrepOffset = 1;

// Runs from the registration event, once server_if is known. next_inst grows with every service
// created, so a new registration without a disable in between uses another instance number.
void instatiate() {
  const tBT_UUID service = btapp_gatts_uuid16(BTAPP_LINK_LOSS_UUID);
  btapp_gatts_calls.create_service(btapp_linkloss_cb.server_if, &service, btapp_linkloss_cb.next_inst, kNumHandles,
                                   TRUE);
}

// service_id must be set before this runs. The attribute handle is not known on return;
// add_char_cmpl stores it later.
void build_service() {
  tBTAPP_LINKLOSS_CB& cb = btapp_linkloss_cb;
  const tBT_UUID level = btapp_gatts_uuid16(BTAPP_ALERT_LEVEL_UUID);
  btapp_gatts_calls.add_char(cb.service_id, &level, kAlertLevelPerm, kAlertLevelProps);
  btapp_gatts_calls.start_service(cb.service_id, BTAPP_GATTS_TRANSPORT_ALL);
}

void add_char_cmpl(const tBTA_GATTS_ADD_RESULT& r) {
  tBTAPP_LINKLOSS_CB& cb = btapp_linkloss_cb;
  const UINT16 attr = btapp_gatts_added_attr(r, cb.service_id, "btapp_linkloss");
  if (attr != 0) cb.alert_level_handle = attr;
}

// The zero test keeps handle 0 from matching while the characteristic has not been added yet.
bool is_level(UINT16 handle) { return handle != 0 && handle == btapp_linkloss_cb.alert_level_handle; }

void proc_read(const tBTA_GATTS_REQ& req) {
  if (req.p_data == nullptr) return;
  const tGATT_READ_REQ_SR& r = req.p_data->read_req;
  if (!is_level(r.handle)) {
    btapp_gatts_answer(req, GATT_INVALID_HANDLE);
  } else if (r.is_long) {
    APPL_TRACE_ERROR("btapp_linkloss_proc_read request is long send an error request should not be long");
    btapp_gatts_answer(req, GATT_NOT_LONG);
  } else {
    // The value is a single byte, so a normal read returns it whole and a long read above is
    // refused.
    btapp_gatts_answer_value(req, r.handle, &btapp_linkloss_cb.alert_level, 1);
  }
}

// The status of a write; *p_echo is set for a queued part, whose answer echoes it.
tGATT_STATUS write_status(const tGATT_WRITE_REQ_SR& w, bool* p_echo) {
  tBTAPP_LINKLOSS_CB& cb = btapp_linkloss_cb;
  if (!is_level(w.handle)) return GATT_INVALID_HANDLE;
  if (w.is_prep) {
    // The limit also protects proc_exec, which uses the offset as an index into a two-byte array.
    // Offsets 0 and 1 pass, 2 is refused.
    if (w.offset > kMaxPrepOffset) return GATT_INVALID_OFFSET;
    // Checked before the part is stored, so prep_count never exceeds BTAPP_LINKLOSS_PREP_MAX.
    if (cb.prep_count >= BTAPP_LINKLOSS_PREP_MAX) return GATT_PREPARE_Q_FULL;
    if (w.len != 1) return GATT_INVALID_ATTR_LEN;
    // Only queued here. A later read still returns the old alert_level until the execute arrives.
    cb.prep[cb.prep_count++] = {static_cast<UINT8>(w.offset), w.value[0]};
    *p_echo = true;
    return GATT_SUCCESS;
  }
  if (w.len != 1) return GATT_INVALID_ATTR_LEN;
  // Applies to write requests and write commands alike; they differ only in whether proc_write
  // answers.
  cb.alert_level = w.value[0];
  return GATT_SUCCESS;
}

void proc_write(const tBTA_GATTS_REQ& req) {
  if (req.p_data == nullptr) return;
  const tGATT_WRITE_REQ_SR& w = req.p_data->write_req;
  bool echo = false;
  const tGATT_STATUS status = write_status(w, &echo);
  // A plain write command expects no response, so its status is dropped, even when the write was
  // refused.
  if (!w.need_rsp && !w.is_prep) return;
  if (echo) {
    // The answer to a prepared write repeats handle, offset and value, so that the client can
    // compare them with what it sent. A refused part gets the status alone.
    tGATT_ATTR_VALUE v{};
    v.conn_id = req.conn_id;
    v.handle = w.handle;
    v.offset = w.offset;
    v.len = 1;
    v.value[0] = w.value[0];
    btapp_gatts_calls.send_rsp(req.conn_id, req.trans_id, status, &v);
  } else {
    btapp_gatts_answer(req, status);
  }
}

// Execute (flag 1) builds the value from the queued parts, each at its offset in order: a one-byte
// value is stored as a plain write would store it, a longer one is refused and changes nothing.
// Cancel (flag 0) drops the parts. Both empty the queue.
void proc_exec(const tBTA_GATTS_REQ& req) {
  tBTAPP_LINKLOSS_CB& cb = btapp_linkloss_cb;
  const bool execute = req.p_data != nullptr && req.p_data->exec_write != 0;
  tGATT_STATUS status = GATT_SUCCESS;
  // An execute with an empty queue changes nothing and is answered with success.
  if (execute && cb.prep_count != 0) {
    UINT8 value[kMaxPrepOffset + 1] = {};
    UINT16 len = 0;
    for (int i = 0; i < cb.prep_count; ++i) {
      value[cb.prep[i].offset] = cb.prep[i].value;
      // len becomes the end of the furthest part. One part at offset 0 gives len 1 and is stored.
      // Parts at 0 and 1 give len 2 and are refused, as is a single part at 1. Two parts at offset
      // 0 keep len 1, and the later value wins.
      if (cb.prep[i].offset + 1u > len) len = static_cast<UINT16>(cb.prep[i].offset + 1);
    }
    if (len == 1) {
      cb.alert_level = value[0];
    } else {
      status = GATT_INVALID_ATTR_LEN;
    }
  }
  // Emptied on every path, so parts of a refused or cancelled write cannot leak into the next
  // execute.
  cb.prep_count = 0;
  btapp_gatts_answer(req, status);
}

}  // namespace

void btapp_linkloss_init() {
  // Does nothing once the registration has succeeded, so the running service and its state are
  // kept.
  if (btapp_linkloss_cb.registered) return;
  const tBT_UUID app = btapp_gatts_uuid16(BTAPP_LINK_LOSS_UUID);
  btapp_gatts_calls.app_register(&app, btapp_linkloss_cback);
}

void btapp_linkloss_disable() {
  // server_if has to be read before the next line clears it. The wipe also resets next_inst, the
  // alert level, the queue and the connections.
  btapp_gatts_calls.app_deregister(btapp_linkloss_cb.server_if);
  btapp_linkloss_cb = {};
}

void btapp_linkloss_cback(UINT8 event, tBTA_GATTS* p_data) {
  APPL_TRACE_DEBUG("btapp_linkloss_cback event = %d ", event);
  if (p_data == nullptr) return;
  tBTAPP_LINKLOSS_CB& cb = btapp_linkloss_cb;
  switch (event) {
    case BTA_GATTS_REG_EVT:
      if (p_data->reg_oper.status != BTA_GATTS_OK) break;
      cb.server_if = p_data->reg_oper.server_if;
      cb.registered = TRUE;
      instatiate();
      break;
    case BTA_GATTS_CREATE_EVT:
      if (p_data->create.status != BTA_GATTS_OK) break;
      // build_service and add_char_cmpl both rely on this ID, so it is stored before either runs.
      cb.service_id = p_data->create.service_id;
      ++cb.next_inst;
      build_service();
      break;
    case BTA_GATTS_ADD_CHAR_EVT: add_char_cmpl(p_data->add_result); break;
    case BTA_GATTS_START_EVT:
      APPL_TRACE_EVENT("btapp_linkloss_cback rcv BTA_GATTS_START_EVT status = 0x%d", p_data->srvc_oper.status);
      break;
    case BTA_GATTS_READ_EVT: proc_read(p_data->req_data); break;
    case BTA_GATTS_WRITE_EVT: proc_write(p_data->req_data); break;
    case BTA_GATTS_EXEC_WRITE_EVT: proc_exec(p_data->req_data); break;
    case BTA_GATTS_CONNECT_EVT:
      if (p_data->conn.server_if != cb.server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_CONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else if (btapp_gatts_clcb_alloc(cb.clcb, p_data->conn.conn_id, p_data->conn.remote_bda) == nullptr) {
        APPL_TRACE_ERROR("btapp_linkloss_clcb_alloc: no_resource");
      }
      break;
    case BTA_GATTS_DISCONNECT_EVT:
      // Server interfaces are compared before the table is searched, so an event for another
      // server neither frees an entry nor logs a missing one.
      if (p_data->conn.server_if != cb.server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_DISCONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else if (!btapp_gatts_clcb_dealloc(cb.clcb, p_data->conn.conn_id)) {
        APPL_TRACE_ERROR("btapp_linkloss_dealloc: no_resource");
      }
      break;
    case BTA_GATTS_DEREG_EVT: cb.server_if = 0; break;
    default: break;
  }
}
