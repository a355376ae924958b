/*
 * Offers a GATT service whose one value is the transmit power of the link the reader is connected
 * over. Building a service is a chain of asynchronous steps: each GATT call is answered by an
 * event to btapp_tx_power_cback, whose handler records the new handle and issues the next call,
 * until instatiate_done reports the outcome. Reads of the level are asynchronous too: proc_read
 * parks the request and btapp_tx_power_cmpl answers it. All state sits in btapp_tx_power_cb.
 * Registration has to be reported before a service is created, because that report supplies the
 * server interface.
 */
#include <cstring>

#include "app/ble/btapp_ble_servers.h"
#include "bta/sys/bta_sys.h"

// A service_id of 0 marks a free instance slot and a handle of 0 one not yet assigned, so clearing
// a slot to zeros is enough to release it.
tBTAPP_TX_POWER_CB btapp_tx_power_cb;

namespace {

// Room for the largest form of the service: one service declaration, two attributes for the
// characteristic (declaration and value) and two descriptors, 1 + 2 + 2 = 5. Another descriptor or
// characteristic needs a larger number here.
constexpr UINT16 kNumHandles = 5;
constexpr UINT16 kLevelPerm = GATT_PERM_READ;
constexpr UINT16 kDescrPerm = GATT_PERM_READ | GATT_PERM_WRITE;
constexpr UINT8 kLevelProps = GATT_CHAR_PROP_BIT_READ;
constexpr UINT8 kLevelPropsNotify = GATT_CHAR_PROP_BIT_READ | 0x10;
constexpr UINT16 kClientConfigUuid = 0x2902;
constexpr UINT16 kPresentationFormatUuid = 0x2904;
// The descr_step values tell add_descr_cmpl which descriptor a report belongs to, since its code
// does not look at a UUID in the report.
constexpr UINT8 kStepIdle = 0;
constexpr UINT8 kStepClientConfig = 1;
constexpr UINT8 kStepFormat = 2;
// The level is read on the link the request came over; BR/EDR when that link is not known.
constexpr UINT8 kTransportBrEdr = 1;
constexpr UINT16 kConfigLen = 2;

tBTAPP_TX_POWER_CB& cb() { return btapp_tx_power_cb; }

// Id 0 is refused as a match because free slots carry it; without that test a lookup of 0 would
// return an unused instance.
int inst_by_service(UINT16 service_id) {
  for (int i = 0; i < BTAPP_TX_POWER_NUM_INST; ++i)
    if (service_id != 0 && cb().inst[i].service_id == service_id) return i;
  return -1;
}

// Common end of the build chain, for success and failure alike. On failure the half-built service
// is deleted and its slot cleared, and the caller is told BTAPP_TX_POWER_NO_INST instead of an
// index.
void instatiate_done(UINT8 inst, UINT8 status) {
  tBTAPP_TX_POWER_CMPL* p_cmpl = cb().p_cmpl;
  // Cleared before the callback runs, so the callback may itself call btapp_tx_power_instatiate,
  // which refuses to start while p_cmpl is set.
  cb().p_cmpl = nullptr;
  cb().descr_step = kStepIdle;
  if (status != BTA_GATTS_OK) {
    if (inst < BTAPP_TX_POWER_NUM_INST) {
      if (cb().inst[inst].service_id != 0) btapp_gatts_calls.delete_service(cb().inst[inst].service_id);
      cb().inst[inst] = {};
    }
    inst = BTAPP_TX_POWER_NO_INST;
  }
  btapp_gatts_calls.listen(cb().server_if, TRUE, nullptr);
  if (p_cmpl != nullptr) p_cmpl(inst, status);
}

void create_service_cmpl(const tBTA_GATTS_CREATE& c) {
  if (c.status != BTA_GATTS_OK) {
    APPL_TRACE_ERROR("Initatiate TX poer service failed.");
    instatiate_done(BTAPP_TX_POWER_NO_INST, c.status);
    return;
  }
  // The lookup of 0 gives -1, so the loop below starts its search and stops at the first free
  // slot; i stays -1 when all slots are taken.
  int i = inst_by_service(0);
  for (int n = 0; n < BTAPP_TX_POWER_NUM_INST && i < 0; ++n)
    if (cb().inst[n].service_id == 0) i = n;
  if (i < 0) {
    instatiate_done(BTAPP_TX_POWER_NO_INST, BTA_GATTS_ERROR);
    return;
  }
  // Stored before the characteristic is added, because add_char_cmpl finds the instance by this
  // id.
  cb().inst[i].service_id = c.service_id;
  const tBT_UUID level = btapp_gatts_uuid16(BTAPP_TX_POWER_LEVEL_UUID);
  btapp_gatts_calls.add_char(c.service_id, &level, kLevelPerm, cb().notify ? kLevelPropsNotify : kLevelProps);
}

void add_char_cmpl(const tBTA_GATTS_ADD_RESULT& r) {
  const int i = inst_by_service(r.service_id);
  // A zero attr_id counts as failure even with a good status: inst_by_handle never matches 0, so
  // the level could not be read.
  if (i < 0 || r.status != BTA_GATTS_OK || r.attr_id == 0) {
    instatiate_done(i < 0 ? BTAPP_TX_POWER_NO_INST : static_cast<UINT8>(i), BTA_GATTS_ERROR);
    return;
  }
  cb().inst[i].level_handle = r.attr_id;
  cb().descr_step = kStepClientConfig;
  const tBT_UUID cfg = btapp_gatts_uuid16(kClientConfigUuid);
  btapp_gatts_calls.add_char_descr(r.service_id, kDescrPerm, &cfg);
}

// Runs once per descriptor. With notify the first report stores cfg_handle and requests the format
// descriptor, and the second stores format_handle and starts the service. Without notify the first
// report goes straight to the start. A report arriving in the idle step was not asked for and ends
// the build as failed.
void add_descr_cmpl(const tBTA_GATTS_ADD_RESULT& r) {
  const int i = inst_by_service(r.service_id);
  if (i < 0 || r.status != BTA_GATTS_OK || r.attr_id == 0 || cb().descr_step == kStepIdle) {
    APPL_TRACE_ERROR("add descr (step %d) failed", cb().descr_step);
    instatiate_done(i < 0 ? BTAPP_TX_POWER_NO_INST : static_cast<UINT8>(i), BTA_GATTS_ERROR);
    return;
  }
  tBTAPP_TX_POWER_INST& in = cb().inst[i];
  if (cb().descr_step == kStepClientConfig) {
    in.cfg_handle = r.attr_id;
    if (cb().notify) {
      cb().descr_step = kStepFormat;
      const tBT_UUID format = btapp_gatts_uuid16(kPresentationFormatUuid);
      btapp_gatts_calls.add_char_descr(r.service_id, kDescrPerm, &format);
      return;
    }
  } else {
    in.format_handle = r.attr_id;
  }
  cb().descr_step = kStepIdle;
  // Started last, once the characteristic and its descriptors are in place; start_cmpl then closes
  // the chain.
  btapp_gatts_calls.start_service(r.service_id, BTAPP_GATTS_TRANSPORT_ALL);
}

void start_cmpl(const tBTA_GATTS_SRVC_OPER& s) {
  const int i = inst_by_service(s.service_id);
  // With no completion waiting there is no build to finish, so the report is ignored.
  if (i < 0 || cb().p_cmpl == nullptr) return;
  instatiate_done(static_cast<UINT8>(i), s.status);
}

// The instance holding `handle` as its level or configuration; -1 for none.
int inst_by_handle(UINT16 handle) {
  for (int i = 0; i < BTAPP_TX_POWER_NUM_INST; ++i) {
    const tBTAPP_TX_POWER_INST& in = cb().inst[i];
    if (handle != 0 && (in.level_handle == handle || in.cfg_handle == handle || in.format_handle == handle)) return i;
  }
  return -1;
}

// Finds a peer's configuration by address, not by connection, so the same entry serves a peer that
// reconnects with the same address under another conn_id.
tBTAPP_TX_POWER_CLIENT* client(tBTAPP_TX_POWER_INST& in, const BD_ADDR addr) {
  for (tBTAPP_TX_POWER_CLIENT& c : in.clients)
    if (c.in_use && std::memcmp(c.addr, addr, BD_ADDR_LEN) == 0) return &c;
  return nullptr;
}

UINT8 link_transport(UINT16 conn_id) {
  // An entry with transport 0 is passed over as not known, which leads to the same default as
  // having no entry.
  for (const tBTAPP_GATTS_CLCB& c : cb().clcb)
    if (c.in_use && c.conn_id == conn_id && c.transport != 0) return c.transport;
  return kTransportBrEdr;
}

void proc_read(const tBTA_GATTS_REQ& req) {
  if (req.p_data == nullptr) return;
  const tGATT_READ_REQ_SR& r = req.p_data->read_req;
  const int i = inst_by_handle(r.handle);
  if (i < 0) return;
  tBTAPP_TX_POWER_INST& in = cb().inst[i];
  if (r.is_long) {
    btapp_gatts_answer(req, GATT_NOT_LONG);
  } else if (r.handle == in.level_handle) {
    // One level read may be outstanding across all instances, as there is a single pending_read; a
    // second is refused at once instead of overwriting the first.
    if (cb().pending_read != 0) {
      APPL_TRACE_ERROR("one pending read, request rejected");
      btapp_gatts_answer(req, GATT_ERROR);
      return;
    }
    // Holds the index plus one so that 0 can mean none: instance 0 is kept as 1. It is set, with
    // the ids needed for the answer, before the read is issued, so the completion finds them
    // however soon it comes.
    cb().pending_read = static_cast<UINT8>(i + 1);
    in.pending_trans_id = req.trans_id;
    in.pending_conn_id = req.conn_id;
    btapp_gatts_calls.read_tx_power(req.remote_bda, link_transport(req.conn_id), btapp_tx_power_cmpl);
  } else if (r.handle == in.cfg_handle) {
    const tBTAPP_TX_POWER_CLIENT* p_client = client(in, req.remote_bda);
    if (p_client == nullptr) {
      APPL_TRACE_ERROR("no client configuration found for this device");
      btapp_gatts_answer(req, GATT_ERR_UNLIKELY);
      return;
    }
    // Low byte first, as GATT sends 16-bit values: a cfg of 0x0001 goes out as 01 00.
    const UINT8 value[kConfigLen] = {static_cast<UINT8>(p_client->cfg & 0xFF), static_cast<UINT8>(p_client->cfg >> 8)};
    btapp_gatts_answer_value(req, r.handle, value, kConfigLen);
  } else {
    btapp_gatts_answer(req, GATT_INVALID_HANDLE);
  }
}

// Checks the request and, if it passes, stores the configuration; the result is the status to
// answer with. The level and format handles belong to an instance but are refused as not writable.
// Nothing is changed on any path that returns an error.
tGATT_STATUS write_status(const tBTA_GATTS_REQ& req) {
  const tGATT_WRITE_REQ_SR& w = req.p_data->write_req;
  const int i = inst_by_handle(w.handle);
  if (i < 0) return GATT_INVALID_HANDLE;
  tBTAPP_TX_POWER_INST& in = cb().inst[i];
  if (w.handle != in.cfg_handle) return GATT_WRITE_NOT_PERMIT;
  if (w.is_prep) return GATT_REQ_NOT_SUPPORTED;
  if (w.len != kConfigLen) return GATT_INVALID_ATTR_LEN;
  tBTAPP_TX_POWER_CLIENT* p_client = client(in, req.remote_bda);
  // A known peer reuses its entry; a new one takes the first free entry. Entries are not released
  // on disconnect, only when the whole instance is cleared.
  for (int n = 0; n < BTAPP_TX_POWER_NUM_CLIENTS && p_client == nullptr; ++n)
    if (!in.clients[n].in_use) p_client = &in.clients[n];
  if (p_client == nullptr) {
    APPL_TRACE_ERROR("max client oonfiguration reached, application error");
    return GATT_ERR_UNLIKELY;
  }
  p_client->in_use = TRUE;
  std::memcpy(p_client->addr, req.remote_bda, BD_ADDR_LEN);
  // Reverses the byte order used by proc_read: bytes 02 00 become 0x0002. The length check above
  // guarantees both bytes are there.
  p_client->cfg = static_cast<UINT16>(w.value[0] | (w.value[1] << 8));
  return GATT_SUCCESS;
}

void proc_write(const tBTA_GATTS_REQ& req) {
  if (req.p_data == nullptr) return;
  const tGATT_STATUS status = write_status(req);
  // The write is applied even when no response is wanted; only the answer is left out. Prepared
  // writes get one regardless, to carry the refusal.
  if (req.p_data->write_req.need_rsp || req.p_data->write_req.is_prep) btapp_gatts_answer(req, status);
}

}  // namespace

void btapp_tx_power_init() {
  // Once registered, a second call must not wipe the instances and handles in use. After a failed
  // registration the flag is still off, so the call can be repeated.
  if (btapp_tx_power_cb.registered) return;
  btapp_tx_power_cb = {};
  const tBT_UUID app = btapp_gatts_uuid16(BTAPP_TX_POWER_UUID);
  btapp_gatts_calls.app_register(&app, btapp_tx_power_cback);
}

// Starts the build chain and returns; the result arrives through p_cmpl. A non-null p_cmpl in the
// control block marks a build in progress, and a call made then returns without invoking the new
// callback.
void btapp_tx_power_instatiate(const UINT8 format[8], BOOLEAN notify, BOOLEAN primary, tBTAPP_TX_POWER_CMPL* p_cmpl) {
  if (cb().p_cmpl != nullptr) return;
  cb().p_cmpl = p_cmpl;
  // Kept because later steps depend on it: the characteristic's properties and whether a second
  // descriptor is added.
  cb().notify = notify ? 1 : 0;
  if (format != nullptr) std::memcpy(cb().format, format, sizeof(cb().format));
  const tBT_UUID service = btapp_gatts_uuid16(BTAPP_TX_POWER_UUID);
  btapp_gatts_calls.create_service(cb().server_if, &service, 0, kNumHandles, primary);
}

void btapp_tx_power_delete(UINT8 inst) {
  if (inst >= BTAPP_TX_POWER_NUM_INST || cb().inst[inst].service_id == 0) return;
  btapp_gatts_calls.stop_service(cb().inst[inst].service_id);
  btapp_gatts_calls.delete_service(cb().inst[inst].service_id);
  // Frees the slot for a later build and drops the client configurations stored in it.
  cb().inst[inst] = {};
}

void btapp_tx_power_cmpl(void* p_result) {
  APPL_TRACE_DEBUG("btapp_tx_power_cmpl pending_inst=%d(one base)", cb().pending_read);
  if (cb().pending_read == 0) return;
  tBTAPP_TX_POWER_INST& in = cb().inst[cb().pending_read - 1];
  // Released before the result is examined, so that a failed read does not block the following
  // ones.
  cb().pending_read = 0;
  const auto* p = static_cast<const tBTM_TX_POWER_RESULTS*>(p_result);
  if (p == nullptr || p->status != 0) {
    APPL_TRACE_ERROR("btapp_tx_power_cmpl result FAILED");
    btapp_gatts_answer(in.pending_conn_id, in.pending_trans_id, GATT_NO_RESOURCES);
    return;
  }
  APPL_TRACE_EVENT("btapp_tx_power_cmpl result OK tx_power=%d", p->tx_power);
  // A signed level keeps its bit pattern in the single byte sent: -4 dBm goes out as 0xFC.
  const UINT8 level = static_cast<UINT8>(p->tx_power);
  btapp_gatts_answer_value(in.pending_conn_id, in.pending_trans_id, in.level_handle, &level, 1);
}

void btapp_tx_power_cback(UINT8 event, tBTA_GATTS* p_data) {
  if (p_data == nullptr) return;
  switch (event) {
    case BTA_GATTS_REG_EVT:
      if (p_data->reg_oper.status != BTA_GATTS_OK) break;
      cb().server_if = p_data->reg_oper.server_if;
      cb().registered = TRUE;
      break;
    case BTA_GATTS_CREATE_EVT: create_service_cmpl(p_data->create); break;
    case BTA_GATTS_ADD_CHAR_EVT: add_char_cmpl(p_data->add_result); break;
    case BTA_GATTS_ADD_CHAR_DESCR_EVT: add_descr_cmpl(p_data->add_result); break;
    case BTA_GATTS_START_EVT: start_cmpl(p_data->srvc_oper); break;
    case BTA_GATTS_READ_EVT: proc_read(p_data->req_data); break;
    case BTA_GATTS_WRITE_EVT: proc_write(p_data->req_data); break;
    // Nothing is queued here: the execute is answered so that the client does not wait.
    case BTA_GATTS_EXEC_WRITE_EVT: btapp_gatts_answer(p_data->req_data, GATT_SUCCESS); break;
    case BTA_GATTS_CONNECT_EVT:
      if (p_data->conn.server_if != cb().server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_CONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else if (tBTAPP_GATTS_CLCB* p_clcb =
                     btapp_gatts_clcb_alloc(cb().clcb, p_data->conn.conn_id, p_data->conn.remote_bda)) {
        // Remembered for link_transport, which picks the link whose power is read.
        p_clcb->transport = p_data->conn.transport;
      } else {
        APPL_TRACE_ERROR("btapp_tx_power_clcb_alloc: no_resource");
      }
      break;
    case BTA_GATTS_DISCONNECT_EVT:
      if (p_data->conn.server_if != cb().server_if) {
        APPL_TRACE_EVENT("Ignore BTA_GATTS_DISCONN_EVT wrong sever_if=%d", p_data->conn.server_if);
      } else {
        btapp_gatts_clcb_dealloc(cb().clcb, p_data->conn.conn_id);
      }
      break;
    default: break;
  }
}
