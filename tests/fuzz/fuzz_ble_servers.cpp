// Scripted GATT server events from the input into the six LE demo servers, each built first with
// fixed handles: reads, writes (plain, prepared, commands, any length), execute writes, connects
// and disconnects of up to 16 peers, the servers' own value changes, and stray registration and
// attribute events. An answer or a pushed value may never claim more than the servers' largest
// value (10 bytes). Input: steps of 8 bytes [server][op][handle][offset][length][flags][v0][v1].
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/ble/btapp_ble_servers.h"
#include "app/devdb/btui_devdb.h"

namespace {

// Both send_rsp and indicate in Install check against this bound; a server with a longer value
// would need it raised.
constexpr UINT16 kMaxValue = BTAPP_CURRENT_TIME_LEN;

// The event is taken by value, so a server that changes it does not disturb the caller's record,
// which Build reuses. Pointers inside it, such as p_data, still lead to the caller's data.
void Event(tBTA_GATTS_CBACK* p_cback, UINT8 event, tBTA_GATTS d) { p_cback(event, &d); }

void TxPowerDone(UINT8, UINT8) {}

// The calls do nothing, so no completion event follows from them; Build has to deliver
// registration, creation and attribute events itself.
void Install() {
  btapp_gatts_calls.app_register = [](const tBT_UUID*, tBTA_GATTS_CBACK*) {};
  btapp_gatts_calls.app_deregister = [](tGATT_IF) {};
  btapp_gatts_calls.create_service = [](tGATT_IF, const tBT_UUID*, UINT8, UINT16, BOOLEAN) {};
  btapp_gatts_calls.add_char = [](UINT16, const tBT_UUID*, UINT16, UINT8) {};
  btapp_gatts_calls.add_char_descr = [](UINT16, UINT16, const tBT_UUID*) {};
  btapp_gatts_calls.start_service = [](UINT16, UINT8) {};
  btapp_gatts_calls.stop_service = [](UINT16) {};
  btapp_gatts_calls.delete_service = [](UINT16) {};
  btapp_gatts_calls.listen = [](tGATT_IF, BOOLEAN, const BD_ADDR) {};
  btapp_gatts_calls.read_tx_power = [](const BD_ADDR, UINT8, tBTM_CMPL_CB*) -> UINT8 { return 0; };
  btapp_gatts_calls.stop_bg_conn = [](tGATT_IF) {};
  // A response may come without a value, so null passes here, whereas indicate below insists on a
  // pointer and a nonzero length.
  btapp_gatts_calls.send_rsp = [](UINT16, UINT32, tGATT_STATUS, const tGATT_ATTR_VALUE* p) {
    if (p != nullptr && p->len > kMaxValue) std::abort();
  };
  btapp_gatts_calls.indicate = [](UINT16, UINT16, UINT16 len, const UINT8* p, BOOLEAN) {
    if (p == nullptr || len == 0 || len > kMaxValue) std::abort();
  };
}

// A server's position here is its number s throughout: its interface is s + 1, its handles start
// at Service(s), and Push uses the same order in its cases.
tBTA_GATTS_CBACK* const kCbacks[] = {btapp_immediate_alert_cback, btapp_linkloss_cback, btapp_tx_power_cback,
                                     btapp_phalert_server_cback,  btapp_nwa_cback,      btapp_current_time_cback};
constexpr int kServers = 6;

// Services start at 40, 60 and so on up to 140. The gap of 20 leaves room for the relative
// handles, which reach service + 15, without running into the next server.
UINT16 Service(int s) { return static_cast<UINT16>(40 + 20 * s); }

// Every server registered on interface s + 1, its service created and its attributes added at
// service + 2 onwards.
void Build() {
  btapp_immediate_alert_cb = {};
  btapp_linkloss_cb = {};
  btapp_tx_power_cb = {};
  btapp_findme_target_init();
  btapp_linkloss_init();
  btapp_tx_power_init();
  btapp_phalert_server_enable();
  btapp_nwa_enable();
  btapp_current_time_enable();
  // Registration comes first for all servers, because the creation events further down refer to
  // the interfaces assigned here.
  for (int s = 0; s < kServers; ++s) {
    tBTA_GATTS d{};
    d.reg_oper = {static_cast<tGATT_IF>(s + 1), BTA_GATTS_OK};
    Event(kCbacks[s], BTA_GATTS_REG_EVT, d);
  }
  // The TX power service is requested between its registration and its creation event, so the
  // interface is known and the creation has a request to answer.
  btapp_tx_power_instatiate(nullptr, TRUE, TRUE, TxPowerDone);
  for (int s = 0; s < kServers; ++s) {
    tBTA_GATTS d{};
    d.create = {static_cast<tGATT_IF>(s + 1), Service(s), BTA_GATTS_OK};
    Event(kCbacks[s], BTA_GATTS_CREATE_EVT, d);
    // Characteristic, descriptor, characteristic, descriptor, characteristic: what each server
    // does not expect it logs.
    const UINT8 order[] = {BTA_GATTS_ADD_CHAR_EVT, BTA_GATTS_ADD_CHAR_DESCR_EVT, BTA_GATTS_ADD_CHAR_EVT,
                           BTA_GATTS_ADD_CHAR_DESCR_EVT, BTA_GATTS_ADD_CHAR_EVT};
    // Server 0 gets attribute handles 42 to 46, server 1 gets 62 to 66; attr++ moves on whether or
    // not the server keeps the handle.
    UINT16 attr = static_cast<UINT16>(Service(s) + 2);
    for (UINT8 e : order) {
      d.add_result = {static_cast<tGATT_IF>(s + 1), Service(s), attr++, BTA_GATTS_OK};
      Event(kCbacks[s], e, d);
    }
    d.srvc_oper = {static_cast<tGATT_IF>(s + 1), Service(s), BTA_GATTS_OK};
    Event(kCbacks[s], BTA_GATTS_START_EVT, d);
  }
}

// These are changes made on the device itself and not by a peer; where a server reports one, the
// value goes through the checks in the indicate stub.
void Push(int s, UINT8 v0, UINT8 v1) {
  switch (s) {
    case 0:
      if (v0 & 1) {
        btapp_immediate_alert_init();
      } else {
        btapp_immediate_alert_disable();
      }
      break;
    case 1:
      // An even v0 does nothing for this server.
      if (v0 & 1) btapp_linkloss_disable();
      break;
    case 2: {
      tBTM_TX_POWER_RESULTS r{};
      r.status = v0 & 1;
      // The byte is taken as signed, so 0xF6 becomes -10.
      r.tx_power = static_cast<INT8>(v1);
      btapp_tx_power_cmpl(&r);
      break;
    }
    case 3:
      if (v0 & 0x80) {
        btapp_phalert_toggle_ringer();
      } else {
        btapp_phalert_toggle_alert_bit(v1);
        btapp_phalert_set_ringer_setting(v0 & 1);
      }
      break;
    case 4: btapp_nwa_update_status(v0); break;
    default: btapp_current_time_set_adjust_reason(v0); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = false;
  if (!installed) {
    Install();
    // A fixed clock makes the current time server answer the same way on each run, so a crash can
    // be reproduced from its input alone.
    btapp_ble_local_time = [] { return os::LocalTime{2026, 12, 20, 10, 11, 12, 0, 0}; };
    installed = true;
  }
  // Device database and servers are rebuilt for each input, so peers and values left by an earlier
  // one have no effect.
  btui_device_db = {};
  Build();
  for (size_t at = 0; at + 8 <= size; at += 8) {
    const uint8_t* p = data + at;
    const int s = p[0] % kServers;
    const UINT16 service = Service(s);
    // Values below 16 count from the service, so 3 on server 1 is handle 63, one of its
    // attributes. Larger values are used as they are and may name another server's attribute or
    // none.
    const UINT16 handle = static_cast<UINT16>(p[2] < 16 ? service + p[2] : p[2]);
    // The upper four bits give 16 peers. The number serves as the last address byte and as the
    // connection id, here and in connect events, so later requests can match an earlier connect.
    const UINT8 peer = static_cast<UINT8>(p[5] >> 4);
    tGATTS_DATA req{};
    tBTA_GATTS d{};
    d.req_data.remote_bda[5] = peer;
    d.req_data.conn_id = peer;
    d.req_data.trans_id = at;
    d.req_data.p_data = &req;
    switch (p[1] % 7) {
      case 0:
        req.read_req = {handle, p[3], static_cast<BOOLEAN>(p[5] & 1)};
        Event(kCbacks[s], BTA_GATTS_READ_EVT, d);
        break;
      case 1:
        req.write_req.handle = handle;
        req.write_req.offset = p[3];
        // Lengths past the value the request carries: no server may copy by it.
        req.write_req.len = static_cast<UINT16>(p[4] < 200 ? p[4] % 4 : p[4] * 3);
        if (req.write_req.len > GATT_MAX_ATTR_LEN) req.write_req.len = GATT_MAX_ATTR_LEN;
        req.write_req.value[0] = p[6];
        req.write_req.value[1] = p[7];
        req.write_req.need_rsp = p[5] & 1;
        req.write_req.is_prep = (p[5] >> 1) & 1;
        Event(kCbacks[s], BTA_GATTS_WRITE_EVT, d);
        break;
      case 2:
        // In the ATT protocol 1 carries out the queued writes and 0 cancels them, so both ends of
        // a prepared write are reached.
        req.exec_write = p[6] & 1;
        Event(kCbacks[s], BTA_GATTS_EXEC_WRITE_EVT, d);
        break;
      case 3:
      case 4: {
        tBTA_GATTS c{};
        // Bit 3 of the flags swaps the server's own interface for an arbitrary one, so connects
        // and disconnects meant for another interface arrive too.
        c.conn.server_if = static_cast<tGATT_IF>((p[5] & 8) ? p[6] : s + 1);
        c.conn.remote_bda[5] = peer;
        c.conn.conn_id = peer;
        Event(kCbacks[s], p[1] % 7 == 3 ? BTA_GATTS_CONNECT_EVT : BTA_GATTS_DISCONNECT_EVT, c);
        break;
      }
      case 5: Push(s, p[6], p[7]); break;
      default: {
        // A stray registration, creation or attribute event.
        tBTA_GATTS e{};
        const UINT8 events[] = {BTA_GATTS_REG_EVT,     BTA_GATTS_CREATE_EVT,  BTA_GATTS_ADD_CHAR_EVT,
                                BTA_GATTS_ADD_CHAR_DESCR_EVT, BTA_GATTS_START_EVT, BTA_GATTS_DEREG_EVT};
        const UINT8 event = events[p[3] % 6];
        if (event == BTA_GATTS_REG_EVT) {
          e.reg_oper = {p[6], static_cast<UINT8>(p[7] & 1)};
        } else if (event == BTA_GATTS_CREATE_EVT) {
          e.create = {p[6], handle, static_cast<UINT8>(p[7] & 1)};
        } else {
          // The service handle is either the server's own or one too high, and the low bit of the
          // last byte is the status, so mismatched and failed results both occur.
          e.add_result = {p[6], static_cast<UINT16>(service + (p[4] & 1)), handle, static_cast<UINT8>(p[7] & 1)};
        }
        Event(kCbacks[s], event, e);
        break;
      }
    }
  }
  return 0;
}
