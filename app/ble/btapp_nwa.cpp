/*
 * Runs a GATT server with one readable status byte and a configuration descriptor that is kept per
 * client address. Enable registers the application, and the callback then creates the service and
 * fills it as the stack's events arrive. Clients choose their configuration by writing the
 * descriptor, and btapp_nwa_update_status later uses these entries together with the connection
 * table to decide whom to indicate. All of it lives in btapp_nwa_cb, which enable clears.
 */
#include <cstring>

#include "app/ble/btapp_ble_servers.h"
#include "bta/sys/bta_sys.h"

tBTAPP_NWA_CB btapp_nwa_cb;

namespace {

// At least four are needed: service declaration, characteristic declaration, its value and the
// descriptor. The rest stay spare.
constexpr UINT16 kNumHandles = 7;
constexpr UINT8 kCharProps = GATT_CHAR_PROP_BIT_READ | 0x10 | 0x20;  // read, notify, indicate
constexpr UINT16 kClientConfigUuid = 0x2902;
constexpr UINT16 kDescrPerm = GATT_PERM_READ | GATT_PERM_WRITE;
constexpr UINT16 kConfigLen = 2;
constexpr UINT8 kCfgIndicateBit = 0x02;
// Configuration values a client may write: none, notify, indicate, both.
constexpr UINT8 kMaxCfg = 3;

// Gives the one global control block a short name; it returns a reference, so assignments through
// it change the global.
tBTAPP_NWA_CB& cb() { return btapp_nwa_cb; }

void add_cmpl(UINT8 event, const tBTA_GATTS_ADD_RESULT& r) {
  // Foreign or failed results are dropped here, and the stored handles stay as they were.
  if (btapp_gatts_added_attr(r, cb().service_id, "btapp_nwa") == 0) return;
  if (event == BTA_GATTS_ADD_CHAR_EVT) {
    // One characteristic and one descriptor are added, so the event type alone tells which handle
    // this is.
    cb().char_handle = r.attr_id;
  } else {
    cb().cfg_handle = r.attr_id;
  }
}

void proc_read(const tBTA_GATTS_REQ& req) {
  if (req.p_data == nullptr) return;
  const tGATT_READ_REQ_SR& r = req.p_data->read_req;
  // Tested before the handle, so a long read is refused with GATT_NOT_LONG whatever attribute it
  // names.
  if (r.is_long) {
    APPL_TRACE_ERROR("btapp_nwa_proc_read request is long send an error request should not be long");
    btapp_gatts_answer(req, GATT_NOT_LONG);
  } else if (r.handle != 0 && r.handle == cb().char_handle) {
    // Unset handles are 0, hence the nonzero test before each comparison.
    btapp_gatts_answer_value(req, r.handle, &cb().status, 1);
  } else if (r.handle != 0 && r.handle == cb().cfg_handle) {
    const UINT16 cfg = btapp_gatts_client_cfg(cb().clients, req.remote_bda);
    // The descriptor travels with its low byte first: a stored 2 is sent as 02 00. A client that
    // never wrote it reads 00 00.
    const UINT8 value[2] = {static_cast<UINT8>(cfg & 0xFF), static_cast<UINT8>(cfg >> 8)};
    btapp_gatts_answer_value(req, r.handle, value, kConfigLen);
  } else {
    btapp_gatts_answer(req, GATT_INVALID_HANDLE);
  }
}

// Checks run from the handle to the value, and the configuration is stored only after all of them
// pass. req.p_data must not be null; proc_write makes sure of that.
tGATT_STATUS write_status(const tBTA_GATTS_REQ& req) {
  const tGATT_WRITE_REQ_SR& w = req.p_data->write_req;
  if (w.handle != 0 && w.handle == cb().char_handle) {
    APPL_TRACE_ERROR("NWS not writable ");
    return GATT_WRITE_NOT_PERMIT;
  }
  if (w.handle == 0 || w.handle != cb().cfg_handle) return GATT_INVALID_HANDLE;
  // Write commands change nothing.
  if (w.is_prep || !w.need_rsp) return GATT_REQ_NOT_SUPPORTED;
  // Must come before the value bytes are looked at, because two of them are read below.
  if (w.len != kConfigLen) return GATT_INVALID_ATTR_LEN;
  if (w.value[0] > kMaxCfg) return GATT_ERR_UNLIKELY;
  // Joins the bytes with the low one first: 02 00 gives 2, which asks for indications.
  const UINT16 cfg = static_cast<UINT16>(w.value[0] | (w.value[1] << 8));
  // Storing fails when the peer has no entry and no free one is left.
  return btapp_gatts_store_client_cfg(cb().clients, req.remote_bda, cfg) != nullptr ? GATT_SUCCESS : GATT_ERROR;
}

void proc_write(const tBTA_GATTS_REQ& req) {
  if (req.p_data == nullptr) return;
  const tGATT_STATUS status = write_status(req);
  // A write command gets no answer, while a prepared write gets its refusal.
  if (req.p_data->write_req.need_rsp || req.p_data->write_req.is_prep) btapp_gatts_answer(req, status);
}

}  // namespace

void btapp_nwa_enable() {
  // Drops handles, connections and all client configurations of an earlier run, so clients have to
  // write their configuration again.
  cb() = {};
  cb().enabled = TRUE;
  const tBT_UUID app = btapp_gatts_uuid16(BTAPP_NWA_UUID);
  btapp_gatts_calls.app_register(&app, btapp_nwa_cback);
}

void btapp_nwa_disable() {
  // service_id is still 0 if the service was never created, and then there is nothing to stop.
  if (cb().service_id != 0) btapp_gatts_calls.stop_service(cb().service_id);
  btapp_gatts_calls.app_deregister(cb().server_if);
  cb().enabled = FALSE;
}

void btapp_nwa_update_status(UINT8 status) {
  // Reporting the same status twice sends nothing the second time.
  if (status == cb().status) return;
  // Stored even when nobody is connected, so a later read returns the current value.
  cb().status = status;
  for (const tBTAPP_GATTS_CLCB& c : cb().clcb) {
    if (!c.in_use || !c.connected) continue;
    for (const tBTAPP_GATTS_CLIENT_CFG& client : cb().clients) {
      // Configuration is kept by address and connections by conn_id, so the two tables are matched
      // on the address. Bit 0x02 is set in 2 and 3, which are therefore indicated; 0 and 1 are
      // not.
      if ((client.cfg & kCfgIndicateBit) == 0 || std::memcmp(client.addr, c.bd_addr, BD_ADDR_LEN) != 0) continue;
      // TRUE asks for an indication, which the client has to confirm.
      btapp_gatts_calls.indicate(c.conn_id, cb().char_handle, 1, &status, TRUE);
    }
  }
}

void btapp_nwa_cback(UINT8 event, tBTA_GATTS* p_data) {
  if (p_data == nullptr) return;
  switch (event) {
    case BTA_GATTS_REG_EVT: {
      if (p_data->reg_oper.status != BTA_GATTS_OK) break;
      cb().server_if = p_data->reg_oper.server_if;
      cb().registered = TRUE;
      const tBT_UUID service = btapp_gatts_uuid16(BTAPP_NWA_UUID);
      btapp_gatts_calls.create_service(cb().server_if, &service, 0, kNumHandles, TRUE);
      break;
    }
    case BTA_GATTS_CREATE_EVT: {
      if (p_data->create.status != BTA_GATTS_OK) {
        APPL_TRACE_ERROR("btapp_nwa_cback  rcv BTA_GATTS_CREATE_EVT status= %d", p_data->create.status);
        break;
      }
      cb().service_id = p_data->create.service_id;
      // Each newly created service starts with status 0, set before any client can read it.
      cb().status = 0;
      const tBT_UUID nwa = btapp_gatts_uuid16(BTAPP_NWA_CHAR_UUID);
      const tBT_UUID cfg = btapp_gatts_uuid16(kClientConfigUuid);
      btapp_gatts_calls.add_char(cb().service_id, &nwa, GATT_PERM_READ, kCharProps);
      // The descriptor is added straight after the characteristic, because a descriptor belongs to
      // the characteristic that precedes it.
      btapp_gatts_calls.add_char_descr(cb().service_id, kDescrPerm, &cfg);
      btapp_gatts_calls.start_service(cb().service_id, BTAPP_GATTS_TRANSPORT_ALL);
      break;
    }
    case BTA_GATTS_ADD_CHAR_EVT:
    case BTA_GATTS_ADD_CHAR_DESCR_EVT: add_cmpl(event, p_data->add_result); break;
    case BTA_GATTS_READ_EVT: proc_read(p_data->req_data); break;
    case BTA_GATTS_WRITE_EVT: proc_write(p_data->req_data); break;
    // Nothing is queued here: the execute is answered so that the client does not wait.
    case BTA_GATTS_EXEC_WRITE_EVT: btapp_gatts_answer(p_data->req_data, GATT_SUCCESS); break;
    case BTA_GATTS_CONNECT_EVT:
      // Events for other server interfaces are ignored, so the table holds this server's
      // connections only.
      if (p_data->conn.server_if != cb().server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_CONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else if (btapp_gatts_clcb_alloc(cb().clcb, p_data->conn.conn_id, p_data->conn.remote_bda) == nullptr) {
        APPL_TRACE_ERROR("btapp_nwa_clcb_alloc: no_resource");
      }
      break;
    case BTA_GATTS_DISCONNECT_EVT:
      if (p_data->conn.server_if != cb().server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_DISCONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else if (!btapp_gatts_clcb_dealloc(cb().clcb, p_data->conn.conn_id)) {
        APPL_TRACE_ERROR("btapp_nwa_dealloc: no_resource");
      }
      break;
    case BTA_GATTS_DEREG_EVT:
      // enabled is left alone here; only btapp_nwa_enable and btapp_nwa_disable change it.
      cb().registered = FALSE;
      cb().server_if = 0;
      break;
    default: break;
  }
}
