/*
 * Runs a GATT server for the current time: it answers reads of the time and of a client's
 * configuration, and sends the time to configured clients when the adjust reason is set. Start-up
 * is a chain of events through btapp_current_time_cback: registration creates the service,
 * creation adds the characteristic and descriptor, and the add events bring the handles that
 * requests are matched against. All state sits in btapp_current_time_cb, with links in clcb and
 * configurations by address in clients. A written configuration is also saved in the device
 * record, from which the next connection restores it.
 */
#include <cstring>

#include "app/ble/btapp_ble_servers.h"
#include "app/devdb/btui_devdb.h"
#include "bta/sys/bta_sys.h"

tBTAPP_CURRENT_TIME_CB btapp_current_time_cb;

// A pointer and not a plain function, so the source of the time can be replaced.
// btapp_current_time_build_value reads the time only through it.
os::LocalTime (*btapp_ble_local_time)() = [] { return os::GetClock().LocalNow(); };

namespace {

// The service takes four handles: its declaration, the characteristic's declaration and value, and
// the descriptor. Ten leaves room for more.
constexpr UINT16 kNumHandles = 10;
constexpr UINT16 kCurrentTimeUuid = 0x2A2B;
constexpr UINT16 kClientConfigUuid = 0x2902;
constexpr UINT8 kNotifyProps = GATT_CHAR_PROP_BIT_READ | 0x10;
constexpr UINT16 kDescrPerm = GATT_PERM_READ | GATT_PERM_WRITE;
constexpr UINT16 kConfigLen = 2;
constexpr UINT16 kMaxPrepOffset = 1;
constexpr UINT8 kReasonManual = 0x01;
constexpr UINT16 kCfgNotify = 1;
constexpr UINT16 kCfgIndicate = 2;
// The configuration values a saved record may restore: none, notify, indicate, both.
constexpr UINT16 kMaxCfg = 3;

tBTAPP_CURRENT_TIME_CB& cb() { return btapp_current_time_cb; }

void add_cmpl(UINT8 event, const tBTA_GATTS_ADD_RESULT& r) {
  // On 0 the handle keeps its value, which is zero after enabling. Requests are therefore tested
  // against zero first; otherwise handle 0 would match an attribute that has not been added.
  if (btapp_gatts_added_attr(r, cb().service_id, "btapp_current_time") == 0) return;
  if (event == BTA_GATTS_ADD_CHAR_EVT) {
    cb().ct_handle = r.attr_id;
  } else {
    cb().cfg_handle = r.attr_id;
  }
}

// Each path below a present request sends one answer, with a value or with an error.
void proc_read(const tBTA_GATTS_REQ& req) {
  if (req.p_data == nullptr) return;
  const tGATT_READ_REQ_SR& r = req.p_data->read_req;
  if (r.is_long) {
    APPL_TRACE_ERROR("btapp_current_time_proc_read request is long send an error request should not be long");
    btapp_gatts_answer(req, GATT_NOT_LONG);
  } else if (r.handle != 0 && r.handle == cb().ct_handle) {
    UINT8 value[BTAPP_CURRENT_TIME_LEN];
    btapp_current_time_build_value(value);
    btapp_gatts_answer_value(req, r.handle, value, BTAPP_CURRENT_TIME_LEN);
  } else if (r.handle != 0 && r.handle == cb().cfg_handle) {
    // The configuration is kept per client address, so two clients reading the same handle can get
    // different values. It goes out low byte first.
    const UINT16 cfg = btapp_gatts_client_cfg(cb().clients, req.remote_bda);
    const UINT8 value[2] = {static_cast<UINT8>(cfg & 0xFF), static_cast<UINT8>(cfg >> 8)};
    btapp_gatts_answer_value(req, r.handle, value, kConfigLen);
  } else {
    btapp_gatts_answer(req, GATT_INVALID_HANDLE);
  }
}

// The configuration also goes into the requester's saved record, for its next connection.
void store_cfg(const BD_ADDR addr, UINT16 cfg) {
  tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(addr);
  // A device without a record keeps its configuration only in memory.
  if (p_rec == nullptr) return;
  p_rec->client_cfg = cfg;
  btui_store_device(p_rec);
  APPL_TRACE_EVENT("new current time cfg: %d", cfg);
}

// The checks run from the handle to the length and the first failure decides the status. Only a
// write that passes them all changes the configuration.
void proc_write(const tBTA_GATTS_REQ& req) {
  if (req.p_data == nullptr) return;
  const tGATT_WRITE_REQ_SR& w = req.p_data->write_req;
  tGATT_STATUS status = GATT_SUCCESS;
  if (w.handle != 0 && w.handle == cb().ct_handle) {
    status = GATT_WRITE_NOT_PERMIT;
  } else if (w.handle == 0 || w.handle != cb().cfg_handle) {
    status = GATT_INVALID_HANDLE;
  } else if (w.is_prep && w.offset > kMaxPrepOffset) {
    status = GATT_INVALID_OFFSET;
  } else if (w.len != kConfigLen) {
    status = GATT_INVALID_ATTR_LEN;
  } else {
    // Two bytes are read here, which the length check just before guarantees. Bytes 02 00 give 2,
    // for indications.
    const UINT16 cfg = static_cast<UINT16>(w.value[0] | (w.value[1] << 8));
    // When the configuration cannot be stored, the client gets an error and the saved record is
    // left alone, so the two do not drift apart.
    if (btapp_gatts_store_client_cfg(cb().clients, req.remote_bda, cfg) == nullptr) {
      status = GATT_ERROR;
    } else {
      store_cfg(req.remote_bda, cfg);
    }
  }
  // A write that asks for no response gets none, even on an error. A prepared write is always
  // answered.
  if (!w.need_rsp && !w.is_prep) return;
  if (w.is_prep && status == GATT_SUCCESS) {
    // The part is echoed as it came (its offset and both bytes), so that the client's check holds.
    tGATT_ATTR_VALUE v{};
    v.conn_id = req.conn_id;
    v.handle = w.handle;
    v.offset = w.offset;
    v.len = kConfigLen;
    std::memcpy(v.value, w.value, kConfigLen);
    btapp_gatts_calls.send_rsp(req.conn_id, req.trans_id, GATT_SUCCESS, &v);
  } else {
    btapp_gatts_answer(req, status);
  }
}

void on_connect(const tBTA_GATTS_CONN& conn) {
  // Without a link record send_update would not reach this client, so a failure here also skips
  // the restore.
  if (btapp_gatts_clcb_alloc(cb().clcb, conn.conn_id, conn.remote_bda) == nullptr) {
    APPL_TRACE_ERROR("btapp_current_time_clcb_alloc: no_resource");
    return;
  }
  const tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(conn.remote_bda);
  // A value out of the configuration's range in the record is not taken.
  if (p_rec == nullptr || p_rec->client_cfg == 0 || p_rec->client_cfg > kMaxCfg) return;
  if (btapp_gatts_store_client_cfg(cb().clients, conn.remote_bda, p_rec->client_cfg) == nullptr) {
    APPL_TRACE_ERROR("restore CT cfg failed");
    return;
  }
  APPL_TRACE_EVENT("restore client cfg =%d", p_rec->client_cfg);
}

// Pairs each connected link with the configuration stored for the same address. A client that is
// configured but not connected is passed over and gets nothing later for this update.
void send_update() {
  UINT8 value[BTAPP_CURRENT_TIME_LEN];
  for (const tBTAPP_GATTS_CLCB& c : cb().clcb) {
    if (!c.in_use || !c.connected) continue;
    for (const tBTAPP_GATTS_CLIENT_CFG& client : cb().clients) {
      if ((client.cfg != kCfgNotify && client.cfg != kCfgIndicate) ||
          std::memcmp(client.addr, c.bd_addr, BD_ADDR_LEN) != 0) {
        continue;
      }
      // Built anew for each client, so that each gets the time of its own sending.
      btapp_current_time_build_value(value);
      btapp_gatts_calls.indicate(c.conn_id, cb().ct_handle, BTAPP_CURRENT_TIME_LEN, value,
                                 client.cfg == kCfgIndicate ? TRUE : FALSE);
    }
  }
}

}  // namespace

void btapp_current_time_build_value(UINT8 value[BTAPP_CURRENT_TIME_LEN]) {
  const os::LocalTime t = btapp_ble_local_time();
  // The year is split with its low byte first: 2014 is 0x07DE and becomes DE 07.
  value[0] = static_cast<UINT8>(t.year & 0xFF);
  value[1] = static_cast<UINT8>((t.year >> 8) & 0xFF);
  value[2] = static_cast<UINT8>(t.month);
  value[3] = static_cast<UINT8>(t.day);
  value[4] = static_cast<UINT8>(t.hour);
  value[5] = static_cast<UINT8>(t.minute);
  value[6] = static_cast<UINT8>(t.second);
  // The value counts Monday 1 to Sunday 7; the clock Sunday 0.
  value[7] = static_cast<UINT8>(t.day_of_week == 0 ? 7 : t.day_of_week);
  value[8] = 0;
  // The reason last set stays in the block, so later reads report it as well as the update it
  // caused.
  value[9] = cb().adjust_reason;
}

// The block is cleared before the registration, because the callback fills it from then on.
// Handles, links and configurations of an earlier run are gone after this.
void btapp_current_time_enable() {
  cb() = {};
  cb().enabled = TRUE;
  const tBT_UUID app = btapp_gatts_uuid16(BTAPP_CURRENT_TIME_UUID);
  btapp_gatts_calls.app_register(&app, btapp_current_time_cback);
}

// Only the enabled flag changes here. The other fields keep their values until the next enable
// clears them.
void btapp_current_time_disable_server() {
  btapp_gatts_calls.app_deregister(cb().server_if);
  cb().enabled = FALSE;
}

void btapp_current_time_set_adjust_reason(UINT8 reason) {
  // Without a service there is no handle to send on, and the create event would overwrite the
  // reason anyway.
  if (cb().service_id == 0) return;
  cb().adjust_reason = reason;
  send_update();
}

void btapp_current_time_cback(UINT8 event, tBTA_GATTS* p_data) {
  if (p_data == nullptr) return;
  switch (event) {
    case BTA_GATTS_REG_EVT: {
      // On a failed registration the chain stops here: no service is created and registered stays
      // false.
      if (p_data->reg_oper.status != BTA_GATTS_OK) break;
      cb().server_if = p_data->reg_oper.server_if;
      cb().registered = TRUE;
      const tBT_UUID service = btapp_gatts_uuid16(BTAPP_CURRENT_TIME_UUID);
      btapp_gatts_calls.create_service(cb().server_if, &service, 0, kNumHandles, TRUE);
      break;
    }
    case BTA_GATTS_CREATE_EVT: {
      if (p_data->create.status != BTA_GATTS_OK) {
        APPL_TRACE_ERROR("btapp_current_time_cback  rcv BTA_GATTS_CREATE_EVT status= %d", p_data->create.status);
        break;
      }
      cb().service_id = p_data->create.service_id;
      cb().adjust_reason = kReasonManual;
      const tBT_UUID ct = btapp_gatts_uuid16(kCurrentTimeUuid);
      const tBT_UUID cfg = btapp_gatts_uuid16(kClientConfigUuid);
      btapp_gatts_calls.add_char(cb().service_id, &ct, GATT_PERM_READ, kNotifyProps);
      // Added after the characteristic because a GATT descriptor belongs to the characteristic
      // that precedes it.
      btapp_gatts_calls.add_char_descr(cb().service_id, kDescrPerm, &cfg);
      btapp_gatts_calls.start_service(cb().service_id, BTAPP_GATTS_TRANSPORT_ALL);
      break;
    }
    case BTA_GATTS_ADD_CHAR_EVT:
    case BTA_GATTS_ADD_CHAR_DESCR_EVT: add_cmpl(event, p_data->add_result); break;
    case BTA_GATTS_READ_EVT: proc_read(p_data->req_data); break;
    case BTA_GATTS_WRITE_EVT: proc_write(p_data->req_data); break;
    // Prepared writes are applied at once here: the execute has nothing left to do but answer.
    case BTA_GATTS_EXEC_WRITE_EVT: btapp_gatts_answer(p_data->req_data, GATT_SUCCESS); break;
    case BTA_GATTS_CONNECT_EVT:
      // Events of other servers can arrive here too. The interface number tells them apart, so
      // that only this server's links enter clcb.
      if (p_data->conn.server_if != cb().server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_CONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else {
        on_connect(p_data->conn);
      }
      break;
    case BTA_GATTS_DISCONNECT_EVT:
      if (p_data->conn.server_if != cb().server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_DISCONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else if (!btapp_gatts_clcb_dealloc(cb().clcb, p_data->conn.conn_id)) {
        APPL_TRACE_ERROR("btapp_current_time_dealloc: no_resource");
      }
      break;
    default: break;
  }
}
