// Notifications, indications, read and write results from the input into the LE demo collectors
// (cycling power, cycling and running speed and cadence, glucose) through the GATT client profile
// engine, control-point requests between them, and measurements straight into the RSC log,
// written to a temporary folder. Input: steps of [service][op][length][length bytes], the service
// 0..3 (cycling power, CSC, RSC, glucose), op low nibble 0 notification, 1 indication, 2 read
// result, 3 write result (value or descriptor), 4 control-point request (menu op = first byte),
// 5 RSC log with the first two bytes as the feature; op high nibble picks the characteristic.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/ble/btapp_ble_collectors.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "host/btui_cfg.h"
#include "os/fs.h"

namespace {

// The open event, the search results and the events made from input all carry this connection id;
// they have to agree for the engine to tie them to the same link.
constexpr UINT16 kConn = 7;
const BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};
// The index into this table is the service number of a step, so its order must match the rows of
// kChars and the cases in Request.
constexpr UINT16 kServices[] = {0x1818, 0x1816, 0x1814, 0x1808};
// Each service's characteristics (all present in the fake cache, each with both descriptors).
constexpr UINT16 kChars[4][5] = {{0x2A63, 0x2A64, 0x2A65, 0x2A66, 0x2A5D},
                                 {0x2A5B, 0x2A5C, 0x2A55, 0x2A5D, 0x2A5B},
                                 {0x2A53, 0x2A54, 0x2A55, 0x2A5D, 0x2A53},
                                 {0x2A18, 0x2A34, 0x2A52, 0x2A51, 0x2A18}};
// Zero stands for no descriptor and makes a write result one for the characteristic value; the
// other two are the client and server configuration descriptors.
constexpr UINT16 kDescrs[] = {0, 0x2902, 0x2903};

tBT_UUID U16(UINT16 v) {
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = v;
  return u;
}
// Setup's search results and the later events both build their service ids here, so the two
// compare equal, including the fields left at zero.
tBTA_GATT_SRVC_ID Srvc(UINT16 svc) {
  tBTA_GATT_SRVC_ID id{};
  id.id.uuid = U16(svc);
  id.is_primary = TRUE;
  return id;
}

// Discovery is faked by echoing: whatever characteristic is asked for is reported as found in the
// given service, so no lookup fails for want of a cache entry.
tBTA_GATT_STATUS FirstChar(UINT16, const tBTA_GATT_SRVC_ID* s, const tBT_UUID* c, tBTA_GATTC_CHAR_ID* out, UINT8* p) {
  std::memset(out, 0, sizeof *out);
  out->srvc_id = *s;
  out->char_id.uuid = *c;
  *p = 0x3A;
  return BTA_GATT_OK;
}
tBTA_GATT_STATUS FirstDescr(UINT16, const tBTA_GATTC_CHAR_ID* ch, const tBT_UUID* c, tBTA_GATTC_CHAR_DESCR_ID* out) {
  std::memset(out, 0, sizeof *out);
  out->char_id = *ch;
  out->descr_id.uuid = *c;
  return BTA_GATT_OK;
}

std::string g_log;

// This runs before each input. The folder is made once, while the call tables, the profile engine
// and the collectors are set up afresh, so connection state from one input does not carry into the
// next.
void Setup() {
  static bool once = false;
  if (!once) {
    once = true;
    const char sep = os::PathSeparator();
    // The process id keeps fuzzer processes running side by side from sharing a log file.
    std::string folder = os::TempFolder() + sep + "corvane-fuzz-collectors-" + std::to_string(os::ProcessId());
    os::MakeDirectory(folder);
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", folder.c_str());
    // Directories are created one level at a time, parent first, and folder grows along the way;
    // after the loop it names the rsc directory, where g_log is placed.
    for (const char* part : {"test_files", "ble", "rsc"}) {
      folder += sep;
      folder += part;
      os::MakeDirectory(folder);
    }
    g_log = folder + sep + "measurement.log";
  }
  // Both call tables get stubs that do nothing or report success, so requests end here and results
  // reach the collectors only as events built from the input.
  tBTAPP_GATTC_PROFILE_CALLS& e = btapp_gattc_profile_calls;
  e.app_register = [](const tBT_UUID*, tBTA_GATTC_CBACK*) {};
  e.search = [](UINT16, const tBT_UUID*) {};
  e.refresh = [](const BD_ADDR) {};
  e.get_first_char = FirstChar;
  e.register_notif = [](UINT8, const BD_ADDR, const tBTA_GATTC_CHAR_ID*) -> tBTA_GATT_STATUS { return BTA_GATT_OK; };
  e.deregister_notif = [](UINT8, const BD_ADDR, const tBTA_GATTC_CHAR_ID*) -> tBTA_GATT_STATUS { return BTA_GATT_OK; };
  e.send_ind_confirm = [](UINT16, const tBTA_GATTC_CHAR_ID*) {};
  tBTAPP_BLE_COLLECTOR_CALLS& c = btapp_ble_collector_calls;
  c.get_first_char = FirstChar;
  c.get_first_char_descr = FirstDescr;
  c.read_char = [](UINT16, const tBTA_GATTC_CHAR_ID*, UINT8) {};
  c.write_char = [](UINT16, const tBTA_GATTC_CHAR_ID*, UINT8, UINT16, const UINT8*, UINT8) {};
  c.write_descr = [](UINT16, const tBTA_GATTC_CHAR_DESCR_ID*, UINT8, const tBTA_GATT_UNFMT*, UINT8) {};
  c.observe = [](BOOLEAN, UINT8, tBTM_INQ_RESULTS_CB*, tBTM_CMPL_CB*) -> UINT8 { return 0; };
  c.enable_filter = [](BOOLEAN, const tBLE_BD_ADDR*, tBTA_DM_FILT_COND_CBACK*) {};
  c.cfg_filter = [](UINT8, UINT8, const tBTM_BLE_PF_COND_PARAM*, tBTA_DM_FILT_COND_CBACK*) {};
  c.show_message = [](const char*) {};

  // The order matters: both resets clear old state, the collectors register, and then the engine
  // starts. After that come the events of a normal session: registration, open, and one search
  // result per service.
  btapp_gattc_profile_reset();
  btapp_ble_collectors_reset();
  btapp_ble_collectors_register();
  btapp_gattc_profile_init();
  tBTA_GATTC d{};
  // The open event below repeats this client interface, so the connection belongs to the client
  // registered here.
  d.reg_oper.client_if = 3;
  btapp_gattc_profile_cback(BTA_GATTC_REG_EVT, &d);
  std::memset(&d, 0, sizeof d);
  d.open.conn_id = kConn;
  d.open.client_if = 3;
  std::memcpy(d.open.remote_bda, kPeer, BD_ADDR_LEN);
  btapp_gattc_profile_cback(BTA_GATTC_OPEN_EVT, &d);
  for (UINT16 svc : kServices) {
    std::memset(&d, 0, sizeof d);
    d.srvc_res.conn_id = kConn;
    d.srvc_res.service_uuid = Srvc(svc);
    btapp_gattc_profile_cback(BTA_GATTC_SEARCH_RES_EVT, &d);
  }
}

void Request(int svc, UINT8 op) {
  switch (svc) {
    case 0: btapp_cp_write_control_point(kPeer, op); break;
    case 1: btapp_csc_write_control_point(kPeer, op); break;
    case 2: btapp_rsc_write_control_point(kPeer, op); break;
    default: btapp_glucose_write_racp(kPeer, op, nullptr); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  size_t pos = 0;
  // A step needs its three header bytes; one or two bytes left over at the end are ignored.
  while (pos + 3 <= size) {
    const int svc = data[pos] % 4;
    const UINT8 op = data[pos + 1];
    const UINT16 len = data[pos + 2];
    pos += 3;
    // The length is cut to what remains: a length byte of 200 with 50 bytes left gives 50. It also
    // cannot exceed 255, which bounds the copy into the notification value.
    const UINT16 n = static_cast<UINT16>(len <= size - pos ? len : size - pos);
    const UINT8* bytes = data + pos;
    pos += n;
    // For example, op 0x21 on service 2 is an indication of that row's entry 2, 0x2A55; high
    // nibbles from 5 upwards wrap round to the start of the row.
    const UINT16 ch = kChars[svc][(op >> 4) % 5];
    tBTA_GATTC d;
    std::memset(&d, 0, sizeof d);
    switch (op & 0x0F) {
      case 0:
      case 1:
        d.notify.conn_id = kConn;
        d.notify.char_id.srvc_id = Srvc(kServices[svc]);
        d.notify.char_id.char_id.uuid = U16(ch);
        d.notify.len = n;
        std::memcpy(d.notify.value, bytes, n);
        d.notify.is_notify = (op & 0x0F) == 0;
        btapp_gattc_profile_cback(BTA_GATTC_NOTIF_EVT, &d);
        break;
      case 2: {
        // The engine's read value points at bytes of this input only.
        tBTA_GATT_READ_VAL val{};
        // val lives on this block's stack, so the callback has to run before the block ends.
        val.unformat.len = n;
        val.unformat.p_value = const_cast<UINT8*>(bytes);
        d.read.conn_id = kConn;
        d.read.srvc_id = Srvc(kServices[svc]);
        d.read.char_id.uuid = U16(ch);
        d.read.p_value = &val;
        btapp_gattc_profile_cback(BTA_GATTC_READ_CHAR_EVT, &d);
        break;
      }
      case 3:
        d.write.conn_id = kConn;
        // The first byte is the status, so failed writes are covered too; a step without bytes
        // reports 0.
        d.write.status = n > 0 ? bytes[0] : 0;
        d.write.srvc_id = Srvc(kServices[svc]);
        d.write.char_id.uuid = U16(ch);
        if (const UINT16 descr = kDescrs[(n > 1 ? bytes[1] : 0) % 3]) d.write.descr_type.uuid = U16(descr);
        // The record was zeroed, so a nonzero UUID length shows that a descriptor was chosen
        // above. A second byte of 4 gives index 1, hence 0x2902 and a descriptor event.
        btapp_gattc_profile_cback(d.write.descr_type.uuid.len ? BTA_GATTC_WRITE_DESCR_EVT : BTA_GATTC_WRITE_CHAR_EVT, &d);
        break;
      case 4:
        Request(svc, n > 0 ? bytes[0] : 0);
        break;
      case 5:
        // The feature is little-endian: bytes 0x03 0x00 give 3, and the measurement starts at the
        // third byte. With fewer than two bytes the feature is 0 and whatever is there serves as
        // the measurement.
        btui_platform_rsc_save_measurement(n >= 2 ? static_cast<UINT16>(bytes[0] | (bytes[1] << 8)) : 0,
                                           n >= 2 ? bytes + 2 : bytes, n >= 2 ? static_cast<UINT16>(n - 2) : n);
        break;
      // Low nibbles 6 to 15 land here and switch settings between the events; op & 0x03 makes the
      // value 2 for nibble 6 and 0 for nibble 8.
      default:
        btapp_cp_cfg_broadcast(kPeer, op & 0x03);
        btapp_cp_cfg_measurement(kPeer, op & 0x03);
        btapp_rsc_toggle_measurement(kPeer);
        btapp_glucose_toggle_racp(kPeer);
        break;
    }
  }
  // The log is removed after each input, so it neither grows over a long run nor makes one input
  // depend on another.
  os::RemoveFile(g_log);
  return 0;
}
