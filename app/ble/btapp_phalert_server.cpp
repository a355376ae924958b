/*
 * Runs a GATT server for a phone's alert status and ringer setting, with a control point through
 * which clients silence or mute it. The callback builds the service step by step after enable
 * registers the application, and assigns handles by the order in which the add events arrive.
 * Local setters and control point writes meet in the same two set functions, which store a changed
 * value and notify the connected clients that asked for it. All state is in
 * btapp_phalert_server_cb.
 */
#include <cstring>

#include "app/ble/btapp_ble_servers.h"
#include "bta/sys/bta_sys.h"

tBTAPP_PHALERT_CB btapp_phalert_server_cb;

namespace {

// The service declaration, three characteristics with two handles each and two descriptors take
// nine, so one is spare.
constexpr UINT16 kNumHandles = 10;
constexpr UINT16 kAlertStatusUuid = 0x2A3F;
constexpr UINT16 kRingerCpUuid = 0x2A40;
constexpr UINT16 kRingerSettingUuid = 0x2A41;
constexpr UINT16 kClientConfigUuid = 0x2902;
constexpr UINT8 kNotifyProps = GATT_CHAR_PROP_BIT_READ | 0x10;
constexpr UINT16 kDescrPerm = GATT_PERM_READ | GATT_PERM_WRITE;
// Compared for equality in notify, so the whole configuration value has to be 1.
constexpr UINT8 kCfgNotify = 1;
constexpr UINT16 kConfigLen = 2;
// Ringer control point values.
constexpr UINT8 kCpSilent = 1;
constexpr UINT8 kCpMute = 2;
constexpr UINT8 kCpCancelSilent = 3;
// Alert status bits the silent and mute commands clear: ringer and vibrator.
constexpr UINT8 kRingerAndVibrator = 0x03;

// Returns a reference to the global control block, so writes through it are lasting.
tBTAPP_PHALERT_CB& cb() { return btapp_phalert_server_cb; }

// The order of the add calls is a contract with add_cmpl, which knows the attributes only by their
// position. Changing it here means changing the cases there.
void build_service() {
  const UINT16 id = cb().service_id;
  const tBT_UUID alert = btapp_gatts_uuid16(kAlertStatusUuid);
  const tBT_UUID ringer = btapp_gatts_uuid16(kRingerSettingUuid);
  const tBT_UUID cp = btapp_gatts_uuid16(kRingerCpUuid);
  const tBT_UUID cfg = btapp_gatts_uuid16(kClientConfigUuid);
  // Starting values are assigned directly and not through the set functions, so that nothing is
  // notified while the handles are still unknown.
  cb().alert_status = 0;
  cb().ringer_setting = 0;
  cb().ringer_cp = kCpCancelSilent;
  btapp_gatts_calls.add_char(id, &alert, GATT_PERM_READ, kNotifyProps);
  // Each descriptor follows its characteristic at once, since it belongs to the one before it. The
  // same cfg UUID serves both.
  btapp_gatts_calls.add_char_descr(id, kDescrPerm, &cfg);
  btapp_gatts_calls.add_char(id, &ringer, GATT_PERM_READ, kNotifyProps);
  btapp_gatts_calls.add_char_descr(id, kDescrPerm, &cfg);
  btapp_gatts_calls.add_char(id, &cp, GATT_PERM_WRITE, GATT_CHAR_PROP_BIT_WRITE_NR);
  btapp_gatts_calls.start_service(id, BTAPP_GATTS_TRANSPORT_ALL);
}

// The handles arrive in the order of adding: characteristic events 1, 2, 3 are Alert Status,
// Ringer Setting and Ringer Control Point; a descriptor follows the first two.
void add_cmpl(UINT8 event, const tBTA_GATTS_ADD_RESULT& r) {
  if (btapp_gatts_added_attr(r, cb().service_id, "btapp_phalert_server") == 0) return;
  if (event == BTA_GATTS_ADD_CHAR_EVT) {
    // Counted only for accepted characteristics, and raised before the switch, so the first one is
    // case 1.
    switch (++cb().chars_added) {
      case 1: cb().alert_status_handle = r.attr_id; break;
      case 2: cb().ringer_setting_handle = r.attr_id; break;
      case 3: cb().ringer_cp_handle = r.attr_id; break;
      default: break;
    }
  } else if (cb().chars_added == 1) {
    cb().alert_status_cfg_handle = r.attr_id;
  } else if (cb().chars_added == 2) {
    cb().ringer_setting_cfg_handle = r.attr_id;
  }
}

// Maps a descriptor handle to the table behind it, and null means the handle is no configuration
// descriptor. Reads and writes both use it, so they agree on which table is meant.
tBTAPP_GATTS_CLIENT_CFG* clients_of(UINT16 cfg_handle) {
  // Descriptor handles not assigned yet are 0 and would otherwise match.
  if (cfg_handle == 0) return nullptr;
  if (cfg_handle == cb().alert_status_cfg_handle) return cb().alert_status_clients;
  if (cfg_handle == cb().ringer_setting_cfg_handle) return cb().ringer_setting_clients;
  return nullptr;
}

// A peer without an entry gets 0, which is also what a client reads before its first write.
UINT16 stored_cfg(const tBTAPP_GATTS_CLIENT_CFG* p_clients, const BD_ADDR addr) {
  for (int i = 0; i < BTAPP_GATTS_NUM_CLIENTS; ++i)
    if (std::memcmp(p_clients[i].addr, addr, BD_ADDR_LEN) == 0) return p_clients[i].cfg;
  return 0;
}

void proc_read(const tBTA_GATTS_REQ& req) {
  if (req.p_data == nullptr) return;
  const tGATT_READ_REQ_SR& r = req.p_data->read_req;
  // Comes before the handle checks. The attributes are one or two bytes long, so none needs a long
  // read.
  if (r.is_long) {
    APPL_TRACE_ERROR("btapp_phalert_server_proc_read request is long send an error request should not be long");
    btapp_gatts_answer(req, GATT_NOT_LONG);
    return;
  }
  const UINT16 h = r.handle;
  // Refused first, because each handle below is 0 until its add event has arrived.
  if (h == 0) {
    btapp_gatts_answer(req, GATT_INVALID_HANDLE);
  } else if (h == cb().alert_status_handle) {
    btapp_gatts_answer_value(req, h, &cb().alert_status, 1);
  } else if (h == cb().ringer_setting_handle) {
    btapp_gatts_answer_value(req, h, &cb().ringer_setting, 1);
  } else if (h == cb().ringer_cp_handle) {
    btapp_gatts_answer_value(req, h, &cb().ringer_cp, 1);
  } else if (const tBTAPP_GATTS_CLIENT_CFG* p_clients = clients_of(h)) {
    const UINT16 cfg = stored_cfg(p_clients, req.remote_bda);
    // Low byte first, so a stored 1 is sent as 01 00.
    const UINT8 value[2] = {static_cast<UINT8>(cfg & 0xFF), static_cast<UINT8>(cfg >> 8)};
    btapp_gatts_answer_value(req, h, value, kConfigLen);
  } else {
    btapp_gatts_answer(req, GATT_INVALID_HANDLE);
  }
}

// Stores the two-byte configuration for the writing peer. The caller has already found the table
// and checked that req.p_data is not null.
tGATT_STATUS write_cfg(tBTAPP_GATTS_CLIENT_CFG* p_clients, const tBTA_GATTS_REQ& req) {
  const tGATT_WRITE_REQ_SR& w = req.p_data->write_req;
  if (w.is_prep) return GATT_REQ_NOT_SUPPORTED;
  // Guards the two bytes read at the end; any other length leaves the table unchanged.
  if (w.len != kConfigLen) return GATT_INVALID_ATTR_LEN;
  static constexpr BD_ADDR kFree = {};
  tBTAPP_GATTS_CLIENT_CFG* p_entry = nullptr;
  // First pass: an entry the peer already has is reused, so a peer never fills two.
  for (int i = 0; i < BTAPP_GATTS_NUM_CLIENTS && p_entry == nullptr; ++i)
    if (std::memcmp(p_clients[i].addr, req.remote_bda, BD_ADDR_LEN) == 0) p_entry = &p_clients[i];
  // Second pass, only without a match: an all-zero address marks a free entry. Entries are not
  // freed when a client writes 0, so the address keeps its place until enable clears the block.
  for (int i = 0; i < BTAPP_GATTS_NUM_CLIENTS && p_entry == nullptr; ++i)
    if (std::memcmp(p_clients[i].addr, kFree, BD_ADDR_LEN) == 0) p_entry = &p_clients[i];
  // The table is full of other peers, and the client is told that its configuration was not kept.
  if (p_entry == nullptr) return GATT_ERROR;
  std::memcpy(p_entry->addr, req.remote_bda, BD_ADDR_LEN);
  // Bytes 01 00 give 1, which notify looks for.
  p_entry->cfg = static_cast<UINT16>(w.value[0] | (w.value[1] << 8));
  return GATT_SUCCESS;
}

tGATT_STATUS write_cp(UINT8 value) {
  // Besides refusing unknown commands, this keeps value within the four entries of kModes, 0 to 3.
  if (value > kCpCancelSilent) return GATT_INVALID_PDU;
  // Stored before the command acts, and also for 0, which has no case below and changes nothing
  // else.
  cb().ringer_cp = value;
  static const char* const kModes[] = {"", "Silent Mode", "Muted", "Ringer Enabled"};
  APPL_TRACE_EVENT("New Ringer CP mode is [%s]", kModes[value]);
  switch (value) {
    case kCpSilent:
      // Both changes go through the set functions, so subscribed clients hear of each one that
      // really alters a value.
      btapp_phalert_set_ringer_setting(0);
      // Clears bits 0 and 1 and keeps the others: 0x07 becomes 0x04. The cast is needed because ~
      // works on int.
      btapp_phalert_set_alert_status(static_cast<UINT8>(cb().alert_status & ~kRingerAndVibrator));
      break;
    case kCpMute: btapp_phalert_set_alert_status(static_cast<UINT8>(cb().alert_status & ~kRingerAndVibrator)); break;
    // Only the ringer setting comes back; the alert status bits cleared earlier stay cleared until
    // someone sets them.
    case kCpCancelSilent: btapp_phalert_set_ringer_setting(1); break;
    default: break;
  }
  return GATT_SUCCESS;
}

void proc_write(const tBTA_GATTS_REQ& req) {
  if (req.p_data == nullptr) return;
  const tGATT_WRITE_REQ_SR& w = req.p_data->write_req;
  tGATT_STATUS status = GATT_INVALID_HANDLE;
  if (w.handle == 0) {
    status = GATT_INVALID_HANDLE;
  } else if (w.handle == cb().ringer_cp_handle) {
    // The length is checked first, so write_cp always gets a byte that was really sent.
    // Notifications it causes go out before the answer to this write.
    status = w.len == 1 ? write_cp(w.value[0]) : GATT_INVALID_ATTR_LEN;
  } else if (tBTAPP_GATTS_CLIENT_CFG* p_clients = clients_of(w.handle)) {
    status = write_cfg(p_clients, req);
  } else if (w.handle == cb().alert_status_handle || w.handle == cb().ringer_setting_handle) {
    APPL_TRACE_ERROR("Attribute(0x%04x) not writable ", w.handle);
    status = GATT_WRITE_NOT_PERMIT;
  }
  // A write command is carried out or refused silently; only requests and prepared writes are
  // answered.
  if (w.need_rsp || w.is_prep) btapp_gatts_answer(req, status);
}

// Sends to connections whose peer address has an entry with configuration 1. Clients that
// subscribed but are not connected are skipped, and they see the new value when they next read it.
void notify(UINT16 handle, const tBTAPP_GATTS_CLIENT_CFG* p_clients, UINT8 value) {
  for (const tBTAPP_GATTS_CLCB& c : cb().clcb) {
    if (!c.in_use || !c.connected) continue;
    for (int i = 0; i < BTAPP_GATTS_NUM_CLIENTS; ++i) {
      if (p_clients[i].cfg != kCfgNotify || std::memcmp(p_clients[i].addr, c.bd_addr, BD_ADDR_LEN) != 0) continue;
      // FALSE sends a notification, which the client does not confirm.
      btapp_gatts_calls.indicate(c.conn_id, handle, 1, &value, FALSE);
    }
  }
}

}  // namespace

void btapp_phalert_server_enable() {
  // Client configurations are lost too, so after a restart nobody is notified until clients write
  // them again.
  cb() = {};
  cb().enabled = TRUE;
  const tBT_UUID app = btapp_gatts_uuid16(BTAPP_PHALERT_UUID);
  btapp_gatts_calls.app_register(&app, btapp_phalert_server_cback);
}

void btapp_phalert_server_disable() {
  // Every call here needs server_if or service_id, so both stay in the block; the next enable
  // clears them.
  btapp_gatts_calls.stop_bg_conn(cb().server_if);
  if (cb().service_id != 0) btapp_gatts_calls.stop_service(cb().service_id);
  btapp_gatts_calls.app_deregister(cb().server_if);
  cb().enabled = FALSE;
}

void btapp_phalert_set_alert_status(UINT8 value) {
  // An unchanged value is not notified again, so callers may set the same status repeatedly
  // without sending traffic.
  if (value == cb().alert_status) return;
  // Stored before notifying, so a client that reads in reaction to the notification gets the new
  // value.
  cb().alert_status = value;
  notify(cb().alert_status_handle, cb().alert_status_clients, value);
}

// Works like btapp_phalert_set_alert_status, with its own handle and its own client table; a
// client subscribes to each separately.
void btapp_phalert_set_ringer_setting(UINT8 value) {
  if (value == cb().ringer_setting) return;
  cb().ringer_setting = value;
  notify(cb().ringer_setting_handle, cb().ringer_setting_clients, value);
}

void btapp_phalert_toggle_alert_bit(UINT8 bit) {
  // Bits count from 0, and 8 or more is ignored because the status has eight. Toggling bit 1 of
  // 0x01 gives 0x03, and toggling it again gives 0x01.
  if (bit < 8) btapp_phalert_set_alert_status(static_cast<UINT8>(cb().alert_status ^ (1u << bit)));
}

// Only 1 switches to 0; any other value goes to 1.
void btapp_phalert_toggle_ringer() { btapp_phalert_set_ringer_setting(cb().ringer_setting == 1 ? 0 : 1); }

void btapp_phalert_server_cback(UINT8 event, tBTA_GATTS* p_data) {
  if (p_data == nullptr) return;
  switch (event) {
    case BTA_GATTS_REG_EVT: {
      if (p_data->reg_oper.status != BTA_GATTS_OK) break;
      // Needed at once by the create call below, and later to tell this server's connection events
      // from others.
      cb().server_if = p_data->reg_oper.server_if;
      cb().registered = TRUE;
      const tBT_UUID service = btapp_gatts_uuid16(BTAPP_PHALERT_UUID);
      btapp_gatts_calls.create_service(cb().server_if, &service, 0, kNumHandles, TRUE);
      break;
    }
    case BTA_GATTS_CREATE_EVT:
      if (p_data->create.status != BTA_GATTS_OK) {
        APPL_TRACE_ERROR("btapp_phalert_server_cback  rcv BTA_GATTS_CREATE_EVT status= %d", p_data->create.status);
        break;
      }
      // Must be set before build_service, which uses it for every add call, and before the add
      // events, which are checked against it.
      cb().service_id = p_data->create.service_id;
      build_service();
      break;
    case BTA_GATTS_ADD_CHAR_EVT:
    // Both kinds go to one function because the place of a descriptor depends on the
    // characteristics counted so far.
    case BTA_GATTS_ADD_CHAR_DESCR_EVT: add_cmpl(event, p_data->add_result); break;
    case BTA_GATTS_READ_EVT: proc_read(p_data->req_data); break;
    case BTA_GATTS_WRITE_EVT: proc_write(p_data->req_data); break;
    // Nothing is queued here: the execute is answered so that the client does not wait.
    case BTA_GATTS_EXEC_WRITE_EVT: btapp_gatts_answer(p_data->req_data, GATT_SUCCESS); break;
    case BTA_GATTS_CONNECT_EVT:
      // A connection of another server must not take an entry, or notify would send to it.
      if (p_data->conn.server_if != cb().server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_CONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else if (btapp_gatts_clcb_alloc(cb().clcb, p_data->conn.conn_id, p_data->conn.remote_bda) == nullptr) {
        APPL_TRACE_ERROR("btapp_phalert_server_clcb_alloc: no_resource");
      }
      break;
    case BTA_GATTS_DISCONNECT_EVT:
      // Freeing the entry stops notifications to this connection, while the peer's configuration
      // stays stored under its address for a reconnect.
      if (p_data->conn.server_if != cb().server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_DISCONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else if (!btapp_gatts_clcb_dealloc(cb().clcb, p_data->conn.conn_id)) {
        APPL_TRACE_ERROR("btapp_phalert_server_dealloc: no_resource");
      }
      break;
    case BTA_GATTS_DEREG_EVT:
      cb().registered = FALSE;
      cb().server_if = 0;
      break;
    default: break;
  }
}
