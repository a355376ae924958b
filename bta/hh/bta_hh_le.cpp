// HID over GATT: the LE half of the BTA HID host. Its devices share the classic side's blocks,
// state machine and callback; everything the GATT client reports comes back through
// bta_hh_gattc_callback, in the BTU task.
#include <cstring>

#include "bta/hh/bta_hh_int.h"
#include "stack/btm/btm_ble_sec.h"

// Runs HID devices over the GATT client, which it calls through this replaceable table.
// Registration supplies gatt_if, which opens need. An open fills the device's block and secures
// the link; its reports then come from the application's cache or from a discovery. Each read or
// write started there ends the current function, and its completion event resumes the walk from
// indexes kept in the block. The open is reported once no bit of disc_active is left. On a
// connected device, w4_evt names the request whose completion is still awaited.
tBTA_HH_LE_LOWER bta_hh_le_lower;

namespace {

// Services.
constexpr UINT16 kUuidHidService = 0x1812;
constexpr UINT16 kUuidScanParamService = 0x1813;
// Characteristics.
constexpr UINT16 kUuidHidInfo = 0x2A4A;
constexpr UINT16 kUuidReportMap = 0x2A4B;
constexpr UINT16 kUuidControlPoint = 0x2A4C;
constexpr UINT16 kUuidReport = 0x2A4D;
constexpr UINT16 kUuidProtoMode = 0x2A4E;
constexpr UINT16 kUuidBootKbInput = 0x2A22;
constexpr UINT16 kUuidBootKbOutput = 0x2A32;
constexpr UINT16 kUuidBootMouseInput = 0x2A33;
constexpr UINT16 kUuidScanIntWindow = 0x2A4F;
constexpr UINT16 kUuidScanRefresh = 0x2A31;
// Descriptors.
constexpr UINT16 kUuidClientConfig = 0x2902;
constexpr UINT16 kUuidExtRptRef = 0x2907;

// The order the HID service's characteristics are looked for in.
constexpr UINT16 kCharSearchOrder[] = {kUuidHidInfo,     kUuidReportMap,    kUuidControlPoint,   kUuidReport,
                                       kUuidBootKbInput, kUuidBootKbOutput, kUuidBootMouseInput, kUuidProtoMode};
// The HID walk is over when cur_expl_char_idx reaches this count. Adding a characteristic to the
// list also needs a case in search_hid_chars, where the default case passes over it.
constexpr UINT8 kCharSearchCount = sizeof(kCharSearchOrder) / sizeof(kCharSearchOrder[0]);

// The lengths HID over GATT gives its values; a shorter value counts as a failed read.
constexpr UINT16 kRptRefLen = 2;
constexpr UINT16 kHidInfoLen = 4;
constexpr UINT16 kExtRptRefLen = 2;
constexpr UINT16 kProtoModeLen = 1;

constexpr UINT16 kClientConfigNotify = 0x0001;
constexpr UINT8 kLeSecFlagEncrypted = 0x04;  // the LE byte of the device's security flags
constexpr UINT8 kLeSecFlagLinkKeyKnown = 0x10;
constexpr UINT8 kBgConnAuto = 1;
constexpr UINT16 kConnTimeoutReason = 0x08;  // the link's supervision timeout
// Suspend therefore goes out as 0, and exit suspend as its distance from suspend.
constexpr UINT8 kCtrlPointSuspendBase = BTA_HH_CTRL_SUSPEND;  // the Control Point byte is the control less this
// The Protocol Mode characteristic's bytes.
constexpr UINT8 kProtoModeBoot = 0;
constexpr UINT8 kProtoModeReport = 1;

// The application UUID of the registration: this text and two zero bytes.
constexpr char kAppUuidText[] = "BTA HH OVER LE";
// Fourteen characters and two zero bytes fill the 16 bytes of a 128-bit UUID; a text of another
// length would break the layout described above.
static_assert(sizeof(kAppUuidText) - 1 == 14);

// BTM_SetEncryption keeps a pointer to the action until it calls back.
const UINT8 kSecActEncrypt = BTM_BLE_SEC_ENCRYPT;
const UINT8 kSecActEncryptNoMitm = BTM_BLE_SEC_ENCRYPT_NO_MITM;

// The callback pointer may be null when the module is not enabled, so an answer is then dropped
// here instead of at each caller.
void call_back(UINT8 event, tBTA_HH* p_data) {
  if (bta_hh_cb.p_cback != nullptr) bta_hh_cb.p_cback(event, p_data);
}

UINT8 cur_mode(const tBTA_HH_DEV_CB* p_cb) { return p_cb->mode & BTA_HH_MODE_CUR_MASK; }
// With mode 0x10 the current mode is 0 and the requested one 1. The cast keeps the shifted value
// in a byte.
UINT8 req_mode(const tBTA_HH_DEV_CB* p_cb) { return static_cast<UINT8>(p_cb->mode >> BTA_HH_MODE_REQ_SHIFT); }

const char* uuid_name(UINT16 uuid) {
  switch (uuid) {
    case kUuidHidInfo: return "GATT_UUID_HID_INFORMATION";
    case kUuidReportMap: return "GATT_UUID_HID_REPORT_MAP";
    case kUuidControlPoint: return "GATT_UUID_HID_CONTROL_POINT";
    case kUuidReport: return "GATT_UUID_HID_REPORT";
    case kUuidProtoMode: return "GATT_UUID_HID_PROTO_MODE";
    case kUuidBootKbInput: return "GATT_UUID_HID_BT_KB_INPUT";
    case kUuidBootKbOutput: return "GATT_UUID_HID_BT_KB_OUTPUT";
    case kUuidBootMouseInput: return "GATT_UUID_HID_BT_MOUSE_INPUT";
    case kUuidClientConfig: return "GATT_UUID_CHAR_CLIENT_CONFIG";
    case kUuidExtRptRef: return "GATT_UUID_EXT_RPT_REF_DESCR";
    case GATT_UUID_RPT_REF_DESCR: return "GATT_UUID_RPT_REF_DESCR";
    default: return "Unknown UUID";
  }
}

const char* rpt_type_name(UINT8 type) {
  switch (type) {
    case BTA_HH_RPTT_INPUT: return "INPUT";
    case BTA_HH_RPTT_OUTPUT: return "OUTPUT";
    case BTA_HH_RPTT_FEATURE: return "FEATURE";
    default: return "UNKNOWN";
  }
}

const char* rpt_kind_name(UINT16 uuid) {
  switch (uuid) {
    case kUuidReport: return "Report";
    case kUuidBootKbInput: return "Boot KB Input";
    case kUuidBootKbOutput: return "Boot KB Output";
    case kUuidBootMouseInput: return "Boot MI Input";
    default: return "Unknown";
  }
}

// Boot keyboard output is left out because the host writes it: there are no notifications to
// register for.
bool is_boot_input(UINT16 uuid) { return uuid == kUuidBootKbInput || uuid == kUuidBootMouseInput; }
// The characteristics a report entry can stand for.
bool is_report_uuid(UINT16 uuid) {
  return uuid == kUuidReport || is_boot_input(uuid) || uuid == kUuidBootKbOutput || uuid == GATT_UUID_BATTERY_LEVEL;
}

// Splits the address for tracing: 11:22:33:44:55:66 gives 0x11223344 here and 0x5566 from addr_lo,
// printed as one run of twelve digits.
UINT32 addr_hi(const BD_ADDR a) { return static_cast<UINT32>((a[0] << 24) + (a[1] << 16) + (a[2] << 8) + a[3]); }
UINT32 addr_lo(const BD_ADDR a) { return static_cast<UINT32>((a[4] << 8) + a[5]); }

// ----- Identifiers ----------------------------------------------------------------------------------

tBT_UUID uuid16(UINT16 v) {
  tBT_UUID u;
  std::memset(&u, 0, sizeof(u));
  u.len = BTA_UUID_LEN_16;
  u.uu.uuid16 = v;
  return u;
}

// A longer UUID becomes 0, which equals none of the UUID constants, so callers can compare the
// result without looking at the length first.
UINT16 uuid16_of(const tBT_UUID& u) { return u.len == BTA_UUID_LEN_16 ? u.uu.uuid16 : 0; }

// Builds the id of a primary service. The clearing first leaves no undefined bytes in the parts of
// the UUID union that a 16-bit value does not cover.
tBTA_GATT_SRVC_ID srvc_id(UINT16 uuid, UINT8 inst) {
  tBTA_GATT_SRVC_ID id;
  std::memset(&id, 0, sizeof(id));
  id.id.uuid = uuid16(uuid);
  id.id.inst_id = inst;
  id.is_primary = TRUE;
  return id;
}

tBTA_GATTC_CHAR_ID char_id(UINT16 srvc_uuid, UINT8 srvc_inst, UINT16 char_uuid, UINT8 char_inst) {
  tBTA_GATTC_CHAR_ID id;
  std::memset(&id, 0, sizeof(id));
  id.srvc_id = srvc_id(srvc_uuid, srvc_inst);
  id.char_id.uuid = uuid16(char_uuid);
  id.char_id.inst_id = char_inst;
  return id;
}

// The characteristic of a report entry: Battery Level lives in the Battery service.
tBTA_GATTC_CHAR_ID rpt_char_id(const tBTA_HH_LE_RPT* p_rpt) {
  // Undoes the packing of inst_of: inst_id 0x13 means service instance 1 and characteristic
  // instance 3. The service UUID is not stored in the entry, so it has to be derived from the
  // characteristic's own.
  const UINT16 srvc = p_rpt->uuid == GATT_UUID_BATTERY_LEVEL ? UUID_SERVCLASS_BATTERY : kUuidHidService;
  return char_id(srvc, static_cast<UINT8>(p_rpt->inst_id >> 4), p_rpt->uuid, p_rpt->inst_id & 0x0F);
}

tBTA_GATTC_CHAR_DESCR_ID descr_id(const tBTA_GATTC_CHAR_ID& c, UINT16 descr_uuid) {
  tBTA_GATTC_CHAR_DESCR_ID id;
  std::memset(&id, 0, sizeof(id));
  id.char_id = c;
  id.descr_id.uuid = uuid16(descr_uuid);
  return id;
}

// Packs both instances into the one byte a report entry keeps, so service 1 and characteristic 3
// give 0x13. Only the low four bits of each survive, hence instances 0 to 15 can be told apart.
UINT8 inst_of(const tBTA_GATTC_CHAR_ID& c) {
  return static_cast<UINT8>(((c.srvc_id.id.inst_id & 0x0F) << 4) | (c.char_id.inst_id & 0x0F));
}

// ----- Blocks and report entries --------------------------------------------------------------------

tBTA_HH_DEV_CB* find_dev_by_bda(const BD_ADDR bda) {
  // Only blocks in use are matched, so an open must mark its block in use before the GATT client
  // can report on that address.
  for (tBTA_HH_DEV_CB& d : bta_hh_cb.kdev)
    if (d.in_use && bdaddr_cmp(d.addr, bda) == 0) return &d;
  return nullptr;
}

tBTA_HH_DEV_CB* find_dev_by_conn_id(UINT16 conn_id) {
  // A closed device's block holds the invalid id, so without this check an event carrying that id
  // would be matched to a device that has no connection.
  if (conn_id == BTA_GATT_INVALID_CONN_ID) return nullptr;
  for (tBTA_HH_DEV_CB& d : bta_hh_cb.kdev)
    if (d.in_use && d.is_le_device && d.conn_id == conn_id) return &d;
  return nullptr;
}

// UUID and instance byte together identify an entry; the instance alone is not enough, since a
// Report and a boot characteristic can both be instance 0 of their service.
tBTA_HH_LE_RPT* find_rpt_by_uuid_inst(tBTA_HH_DEV_CB* p_cb, UINT16 uuid, UINT8 inst_id) {
  for (tBTA_HH_LE_RPT& r : p_cb->hid_srvc.report)
    if (r.in_use && r.uuid == uuid && r.inst_id == inst_id) return &r;
  return nullptr;
}

// Returns the entry of this characteristic, taking the lowest free slot if there is none yet.
// Asking twice is harmless: the existing entry comes back unchanged, with its old properties, type
// and report id. Null means that all ten slots are taken by other characteristics.
tBTA_HH_LE_RPT* find_alloc_report_entry(tBTA_HH_DEV_CB* p_cb, UINT8 srvc_inst, UINT16 uuid, UINT8 char_inst,
                                        UINT8 prop) {
  const UINT8 inst_id = static_cast<UINT8>(((srvc_inst & 0x0F) << 4) | (char_inst & 0x0F));
  if (tBTA_HH_LE_RPT* p = find_rpt_by_uuid_inst(p_cb, uuid, inst_id)) return p;
  for (UINT8 i = 0; i < BTA_HH_LE_RPT_MAX; ++i) {
    tBTA_HH_LE_RPT& r = p_cb->hid_srvc.report[i];
    if (r.in_use) continue;
    std::memset(&r, 0, sizeof(r));
    // The index is the slot's own position. Completions use index + 1 to find where the walk over
    // the entries goes on.
    r.index = i;
    r.in_use = TRUE;
    r.inst_id = inst_id;
    r.uuid = uuid;
    r.prop = prop;
    // Reports and Battery Level start as input with id 0 until their Report Reference is read;
    // that provisional type is what makes read_rpt_ref_descr pick them up. Boot characteristics
    // get their fixed type and id here, as the discovery reads no Report Reference for them.
    switch (uuid) {
      case kUuidReport:
      case GATT_UUID_BATTERY_LEVEL: r.rpt_type = BTA_HH_RPTT_INPUT; break;
      case kUuidBootKbInput:
        r.rpt_type = BTA_HH_RPTT_INPUT;
        r.rpt_id = BTA_HH_KEYBD_RPT_ID;
        break;
      case kUuidBootMouseInput:
        r.rpt_type = BTA_HH_RPTT_INPUT;
        r.rpt_id = BTA_HH_MOUSE_RPT_ID;
        break;
      case kUuidBootKbOutput:
        r.rpt_type = BTA_HH_RPTT_OUTPUT;
        r.rpt_id = BTA_HH_KEYBD_RPT_ID;
        break;
      default: break;
    }
    return &r;
  }
  return nullptr;
}

// Finds the report that a request names by type and id. The same id can belong to a Report and to
// a boot characteristic, so the protocol mode decides between them; Battery Level matches in
// either mode.
tBTA_HH_LE_RPT* find_rpt_by_idtype(tBTA_HH_DEV_CB* p_cb, UINT8 mode, UINT8 r_type, UINT8 rpt_id) {
  APPL_TRACE_DEBUG("bta_hh_le_find_rpt_by_idtype: r_tpye: %d rpt_id: %d", r_type, rpt_id);
  for (tBTA_HH_LE_RPT& r : p_cb->hid_srvc.report) {
    if (!r.in_use || r.rpt_id != rpt_id || r.rpt_type != r_type) continue;
    // The range test spans the three boot characteristics, 0x2A22, 0x2A32 and 0x2A33.
    if (r.uuid == GATT_UUID_BATTERY_LEVEL || (r.uuid == kUuidReport && mode == BTA_HH_PROTO_RPT_MODE) ||
        (r.uuid >= kUuidBootKbInput && r.uuid <= kUuidBootMouseInput && mode == BTA_HH_PROTO_BOOT_MODE))
      return &r;
  }
  return nullptr;
}

// Runs an event through the state machine within the current call, with no message posted. The
// data lives on this stack frame and p_gatt belongs to the GATT client, so an action must not keep
// either pointer. Internal events pass no p_gatt, which is why the completion actions check it for
// null. The state and the block may have changed on return.
void run_at_once(tBTA_HH_DEV_CB* p_cb, UINT16 event, const tBTA_GATTC* p_gatt = nullptr) {
  tBTA_HH_DATA data;
  std::memset(&data, 0, sizeof(data));
  data.hdr.event = event;
  data.hdr.layer_specific = p_cb->hid_handle;
  data.gatt.p_gatt = p_gatt;
  bta_hh_sm_execute(p_cb, event, &data);
}

// The app id the device's report cache records are kept under: the one the application is given
// for the device (BTA_HH_APP_ID_LE once discovered) and adds it back with. A block under discovery
// still has app id 0; keyed by that, what its discovery saved would never be loaded again, nor
// cleared by a virtual unplug.
UINT8 cache_app_id(const tBTA_HH_DEV_CB* p_cb) { return p_cb->app_id != 0 ? p_cb->app_id : BTA_HH_APP_ID_LE; }

// The LE device forgets what discovery found.
void reset_le_info(tBTA_HH_DEV_CB* p_cb) {
  // With app id 0, bta_hh_security_cmpl does not take the short way over known reports, so the
  // next open runs the full discovery.
  p_cb->app_id = 0;
  p_cb->total_srvc = 0;
  // The map has to be released before the record is cleared, or the only pointer to its buffer
  // would be lost.
  bta_hh_le_free_rpt_map(p_cb);
  std::memset(&p_cb->hid_srvc, 0, sizeof(p_cb->hid_srvc));
}

// ----- GATT operations ------------------------------------------------------------------------------

void read_char(tBTA_HH_DEV_CB* p_cb, const tBTA_GATTC_CHAR_ID& c) {
  bta_hh_le_lower.BTA_GATTC_ReadCharacteristic(p_cb->conn_id, &c, 0);
}

// Writes a Client Characteristic Configuration descriptor. GATT values are little-endian, so
// 0x0001 goes out as the bytes 01 00. The outcome arrives in bta_hh_le_write_char_descr_cmpl.
void write_clt_cfg(tBTA_HH_DEV_CB* p_cb, const tBTA_GATTC_CHAR_ID& c, UINT16 value) {
  const tBTA_GATTC_CHAR_DESCR_ID d = descr_id(c, kUuidClientConfig);
  UINT8 bytes[2] = {static_cast<UINT8>(value), static_cast<UINT8>(value >> 8)};
  tBTA_GATT_UNFMT data = {sizeof(bytes), bytes};
  bta_hh_le_lower.BTA_GATTC_WriteCharDescr(p_cb->conn_id, &d, BTA_GATTC_TYPE_WRITE, &data, 0);
}

// Tells the local GATT client which notifications to pass on. The peer's own switch is the
// descriptor written by write_clt_cfg, and a report needs both.
void register_notif(tBTA_HH_DEV_CB* p_cb, const tBTA_GATTC_CHAR_ID& c, bool on) {
  if (on)
    bta_hh_le_lower.BTA_GATTC_RegisterForNotifications(bta_hh_cb.gatt_if, p_cb->addr, &c);
  else
    bta_hh_le_lower.BTA_GATTC_DeregisterForNotifications(bta_hh_cb.gatt_if, p_cb->addr, &c);
}

// Matches the local registrations to the protocol mode, so that a device does not deliver the same
// input both as a Report and as a boot report. Battery Level does not depend on the mode and is
// registered only when asked for, which open_cmpl does once per open.
void register_input_notif(tBTA_HH_DEV_CB* p_cb, UINT8 mode, bool register_batt) {
  APPL_TRACE_DEBUG("bta_hh_le_register_input_notif mode: %d", mode);
  for (const tBTA_HH_LE_RPT& r : p_cb->hid_srvc.report) {
    if (!r.in_use || r.rpt_type != BTA_HH_RPTT_INPUT) continue;
    const tBTA_GATTC_CHAR_ID c = rpt_char_id(&r);
    // The entry's stored value tells whether notifications were switched on at the device. Reports
    // are registered only in that case, while boot inputs are registered in boot mode without
    // looking at it.
    const bool configured = r.client_cfg_value == kClientConfigNotify;
    if (r.uuid == GATT_UUID_BATTERY_LEVEL) {
      if (register_batt) register_notif(p_cb, c, true);
    } else if (mode == BTA_HH_PROTO_BOOT_MODE) {
      if (r.uuid == kUuidReport && configured) {
        APPL_TRACE_DEBUG("---> Deregister Report ID: %d", r.rpt_id);
        register_notif(p_cb, c, false);
      } else if (is_boot_input(r.uuid)) {
        APPL_TRACE_DEBUG("<--- Register Boot Report ID: %d", r.rpt_id);
        register_notif(p_cb, c, true);
      }
    } else {
      if (is_boot_input(r.uuid) && configured) {
        APPL_TRACE_DEBUG("---> Deregister Boot Report ID: %d", r.rpt_id);
        register_notif(p_cb, c, false);
      } else if (r.uuid == kUuidReport && configured) {
        APPL_TRACE_DEBUG("<--- Register Report ID: %d", r.rpt_id);
        register_notif(p_cb, c, true);
      }
    }
  }
}

// Asks the controller side to reconnect the device whenever it shows up. With check_bond a device
// without a stored key is skipped; adding a device and losing a link by timeout pass false and
// skip that test.
void add_dev_bg_conn(tBTA_HH_DEV_CB* p_cb, bool check_bond) {
  if (check_bond) {
    // Starting from 0 makes a device whose flags are not filled in count as not bonded.
    UINT8 sec_flags = 0;
    bta_hh_le_lower.BTM_GetSecurityFlagsByTransport(p_cb->addr, &sec_flags, BT_TRANSPORT_LE);
    if ((sec_flags & kLeSecFlagLinkKeyKnown) == 0) return;
  }
  // The flag keeps a second request from being issued while one is pending. It is cleared when a
  // connection opens and when the request is cancelled.
  if (p_cb->in_bg_conn) return;
  bta_hh_le_lower.BTA_GATTC_Open(bta_hh_cb.gatt_if, p_cb->addr, FALSE, BTA_GATT_TRANSPORT_LE);
  p_cb->in_bg_conn = TRUE;
  bta_hh_le_lower.BTA_DmBleSetBgConnType(kBgConnAuto, nullptr);
}

// The protocol mode of an LE device; TRUE when a Protocol Mode write was started.
bool set_protocol_mode(tBTA_HH_DEV_CB* p_cb, UINT8 mode) {
  APPL_TRACE_DEBUG("bta_hh_le_set_protocol_mode attempt mode(%d): %s", mode,
                   mode == BTA_HH_PROTO_RPT_MODE ? "Report" : "Boot");
  if (p_cb->hid_srvc.option_char & BTA_HH_LE_PROTO_MODE_BIT) {
    // The caller must end the operation itself here, since no write is made and so no completion
    // will follow.
    if (mode == cur_mode(p_cb)) return false;
    // The new mode is only noted as requested; it becomes current when the write completes. With
    // current mode 0 and mode 1 the byte becomes 0x10, and a successful completion turns it into
    // 0x01.
    p_cb->mode = static_cast<UINT8>(cur_mode(p_cb) | (mode << BTA_HH_MODE_REQ_SHIFT));
    const UINT8 value = mode == BTA_HH_PROTO_BOOT_MODE ? kProtoModeBoot : kProtoModeReport;
    const tBTA_GATTC_CHAR_ID c = char_id(kUuidHidService, 0, kUuidProtoMode, 0);
    // A write without response still produces a write event from the GATT client, and both the
    // open and SET_PROTOCOL rely on that event to go on.
    bta_hh_le_lower.BTA_GATTC_WriteCharValue(p_cb->conn_id, &c, BTA_GATTC_TYPE_WRITE_NO_RSP, 1, &value, 0);
    return true;
  }
  // Without the characteristic the device stays in report mode.
  p_cb->mode = BTA_HH_PROTO_RPT_MODE;
  tBTA_HH_STATUS status = BTA_HH_OK;
  if (mode == BTA_HH_PROTO_BOOT_MODE) {
    APPL_TRACE_ERROR("Set Boot Mode failed!! No PROTO_MODE Char!");
    status = BTA_HH_ERR;
  } else {
    register_input_notif(p_cb, BTA_HH_PROTO_RPT_MODE, false);
  }
  // During an open the result is only stored, because the open event carries it to the
  // application. BTA_HH_ERR_PROTO does not stop the discovery: the device opens in report mode and
  // the application learns that boot mode was refused.
  if (p_cb->state == BTA_HH_W4_CONN_ST) {
    p_cb->status = status == BTA_HH_OK ? BTA_HH_OK : BTA_HH_ERR_PROTO;
  } else {
    bta_hh_report_status(BTA_HH_SET_PROTO_EVT, status, p_cb->hid_handle);
    // Clearing the awaited event tells the SET_PROTOCOL request that its answer has already been
    // given, so that it does not report a second time.
    p_cb->w4_evt = 0;
  }
  return false;
}

void dump_report_db(const tBTA_HH_DEV_CB* p_cb) {
  APPL_TRACE_DEBUG("HID Report DB");
  if (!p_cb->hid_srvc.in_use) return;
  APPL_TRACE_DEBUG("\t HID serivce inst: %d", 0);
  for (const tBTA_HH_LE_RPT& r : p_cb->hid_srvc.report) {
    if (!r.in_use) continue;
    APPL_TRACE_DEBUG("\t\t [%s- 0x%04x] [Type: %s], [ReportID: %d] [inst_id: %d]  [Clt_cfg: %d]",
                     rpt_kind_name(r.uuid), r.uuid, rpt_type_name(r.rpt_type), r.rpt_id, r.inst_id,
                     r.client_cfg_value);
  }
}

// Reports the open once nothing of the discovery is still running.
void open_cmpl(tBTA_HH_DEV_CB* p_cb) {
  // Discovery, Device Information and the Scan Parameters search may end in any order. Each clears
  // its own bit and calls here, and the one that clears the last bit gets past this line.
  if (p_cb->disc_active != 0) return;
  dump_report_db(p_cb);
  register_input_notif(p_cb, cur_mode(p_cb), true);
  run_at_once(p_cb, BTA_HH_OPEN_CMPL_EVT);
  // The background request was used up when this connection opened, so a bonded device is put back
  // for its next reconnection. After an open with an error status this is left out.
  if (p_cb->status == BTA_HH_OK) add_dev_bg_conn(p_cb, true);
}

// Closes the link and withdraws the background request, so that the device does not come straight
// back. The close event does the reporting and the clean-up. Without a connection nothing happens,
// not even the withdrawal.
void le_close(tBTA_HH_DEV_CB* p_cb) {
  if (p_cb->conn_id != BTA_GATT_INVALID_CONN_ID) {
    bta_hh_le_lower.BTA_GATTC_Close(p_cb->conn_id);
    bta_hh_le_remove_dev_bg_conn(p_cb);
  }
}

void srvc_expl_srvc(tBTA_HH_DEV_CB* p_cb);

void gatt_disc_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_STATUS status);

// Writes the next input report's configuration from the stored index on; when none is left the
// open moves on to the Scan Parameters search (report mode) or completes.
void write_rpt_clt_cfg(tBTA_HH_DEV_CB* p_cb) {
  // Writes one descriptor per call, since each completion calls again with clt_cfg_idx set past
  // the entry just done. If entries 0 and 2 are inputs, the first call writes 0, and the
  // completion sets the index to 1, which leads on to 2.
  for (UINT8 i = p_cb->clt_cfg_idx; i < BTA_HH_LE_RPT_MAX; ++i) {
    const tBTA_HH_LE_RPT& r = p_cb->hid_srvc.report[i];
    if (!r.in_use || r.rpt_type != BTA_HH_RPTT_INPUT) continue;
    p_cb->clt_cfg_idx = i;
    write_clt_cfg(p_cb, rpt_char_id(&r), kClientConfigNotify);
    return;
  }
  p_cb->clt_cfg_idx = 0;
  // Outside an open there is nothing to complete, so descriptor writes that end later must not
  // start the Scan Parameters search or report another open.
  if (p_cb->state != BTA_HH_W4_CONN_ST) return;
  p_cb->disc_active &= static_cast<UINT8>(~BTA_HH_LE_DISC_HIDS);
  // The whole byte is compared, so this holds only when no other mode is still noted as requested
  // in the high nibble.
  if (p_cb->mode == BTA_HH_PROTO_RPT_MODE) {
    // The new bit is set before the search starts: it keeps a Device Information read that ends
    // meanwhile from reporting the open, and it tells handle_search_cmpl which search has ended.
    p_cb->disc_active |= BTA_HH_LE_DISC_SCPS;
    const tBT_UUID u = uuid16(kUuidScanParamService);
    bta_hh_le_lower.BTA_GATTC_ServiceSearchRequest(p_cb->conn_id, &u);
  } else {
    open_cmpl(p_cb);
  }
}

// Reads the Report Reference of the next input entry from `start` on; FALSE when none is left.
bool read_rpt_ref_descr(tBTA_HH_DEV_CB* p_cb, UINT8 start) {
  for (UINT8 i = start; i < BTA_HH_LE_RPT_MAX; ++i) {
    const tBTA_HH_LE_RPT& r = p_cb->hid_srvc.report[i];
    // Slots are filled from the lowest up and are not freed one by one, so the first unused one
    // ends the list.
    if (!r.in_use) break;
    // Entries not yet read still have their provisional input type. One whose Report Reference has
    // just named it output or feature lies before `start` and is not visited again.
    if (r.rpt_type != BTA_HH_RPTT_INPUT) continue;
    APPL_TRACE_DEBUG(r.uuid == GATT_UUID_BATTERY_LEVEL ? "read battery level report reference descriptor"
                                                       : "read HID report reference descriptor");
    const tBTA_GATTC_CHAR_DESCR_ID d = descr_id(rpt_char_id(&r), GATT_UUID_RPT_REF_DESCR);
    bta_hh_le_lower.BTA_GATTC_ReadCharDescr(p_cb->conn_id, &d, 0);
    return true;
  }
  return false;
}

// Walks the HID service's characteristics in their search order; each read or write started
// resumes the walk from its completion.
void search_hid_chars(tBTA_HH_DEV_CB* p_cb) {
  tBTA_HH_LE_HID_SRVC& s = p_cb->hid_srvc;
  const tBTA_GATT_SRVC_ID hid = srvc_id(kUuidHidService, 0);
  // A failed open stops the walk, but a refused protocol mode does not, because the device still
  // works in report mode.
  while (s.cur_expl_char_idx < kCharSearchCount && (p_cb->status == BTA_HH_OK || p_cb->status == BTA_HH_ERR_PROTO)) {
    // The index moves on before the operation starts, so the completion resumes with the next
    // characteristic. Hidden Information is read with the index already at 1, and its completion
    // then looks for the Report Map.
    const UINT16 uuid = kCharSearchOrder[s.cur_expl_char_idx++];
    APPL_TRACE_DEBUG("bta_hh_le_search_hid_chars: looking for %s(0x%04x)", uuid_name(uuid), uuid);
    const tBT_UUID cond = uuid16(uuid);
    tBTA_GATTC_CHAR_ID found;
    UINT8 prop = 0;
    if (bta_hh_le_lower.BTA_GATTC_GetFirstChar(p_cb->conn_id, &hid, &cond, &found, &prop) != BTA_GATT_OK) {
      // Protocol Mode comes last. Even when it is missing the requested mode has to be settled,
      // which puts the block in report mode and stores an error if boot mode was asked for.
      if (uuid == kUuidProtoMode && set_protocol_mode(p_cb, req_mode(p_cb))) return;
      continue;
    }
    switch (uuid) {
      case kUuidHidInfo:
      case kUuidReportMap:
        read_char(p_cb, found);
        return;
      case kUuidControlPoint:
        s.option_char |= BTA_HH_LE_CP_BIT;
        break;
      case kUuidBootKbInput:
      case kUuidBootKbOutput:
      case kUuidBootMouseInput:
        if (find_alloc_report_entry(p_cb, 0, uuid, found.char_id.inst_id, prop) == nullptr)
          APPL_TRACE_ERROR("Add report entry failed !!!");
        break;
      case kUuidReport: {
        for (;;) {
          // When the table is full the remaining Reports are dropped, but the entries already made
          // still get their Report References read.
          if (find_alloc_report_entry(p_cb, 0, uuid, found.char_id.inst_id, prop) == nullptr) {
            APPL_TRACE_ERROR("Add report entry failed !!!");
            break;
          }
          tBTA_GATTC_CHAR_ID next;
          if (bta_hh_le_lower.BTA_GATTC_GetNextChar(p_cb->conn_id, &found, &cond, &next, &prop) != BTA_GATT_OK) break;
          found = next;
        }
        // The battery's entry, added before, has its Report Reference read with theirs.
        if (read_rpt_ref_descr(p_cb, 0)) return;
        break;
      }
      case kUuidProtoMode:
        // The bit is set first because set_protocol_mode consults it to decide whether it may
        // write the characteristic.
        s.option_char |= BTA_HH_LE_PROTO_MODE_BIT;
        if (set_protocol_mode(p_cb, req_mode(p_cb))) return;
        break;
      default: break;
    }
  }
  // The character index is rewound for a later discovery. Raising the service index to 1 makes
  // srvc_expl_srvc end the discovery instead of walking the service again.
  s.cur_expl_char_idx = 0;
  p_cb->cur_srvc_index++;
  srvc_expl_srvc(p_cb);
}

// Decides the next step of the discovery: first the included Battery service, then the HID
// characteristics, then the end. It is entered again after each stage, and expl_incl_srvc and
// cur_srvc_index record which stages are done.
void srvc_expl_srvc(tBTA_HH_DEV_CB* p_cb) {
  tBTA_HH_LE_HID_SRVC& s = p_cb->hid_srvc;
  if (p_cb->cur_srvc_index != 0 || !s.in_use) {
    gatt_disc_cmpl(p_cb, p_cb->status);
    return;
  }
  if (s.expl_incl_srvc) {
    search_hid_chars(p_cb);
    return;
  }
  const tBTA_GATT_SRVC_ID hid = srvc_id(kUuidHidService, 0);
  const tBT_UUID batt = uuid16(UUID_SERVCLASS_BATTERY);
  tBTA_GATTC_INCL_SVC_ID incl;
  if (bta_hh_le_lower.BTA_GATTC_GetFirstIncludedService(p_cb->conn_id, &hid, &batt, &incl) == BTA_GATT_OK) {
    s.incl_srvc_inst = incl.incl_svc_id.id.inst_id;
    const tBT_UUID level = uuid16(GATT_UUID_BATTERY_LEVEL);
    tBTA_GATTC_CHAR_ID found;
    UINT8 prop = 0;
    if (bta_hh_le_lower.BTA_GATTC_GetFirstChar(p_cb->conn_id, &incl.incl_svc_id, &level, &found, &prop) ==
        BTA_GATT_OK) {
      if (find_alloc_report_entry(p_cb, s.incl_srvc_inst, GATT_UUID_BATTERY_LEVEL, found.char_id.inst_id, prop) ==
          nullptr)
        APPL_TRACE_ERROR("Add battery report entry failed !!!");
      // Its completion marks the battery handled and explores again.
      read_char(p_cb, found);
      return;
    }
    APPL_TRACE_ERROR("Remote device does not have battery level");
  }
  // Reached when there is no Battery service or no Battery Level in it. Setting the flag makes the
  // nested call go to the HID characteristics, so the recursion is one level deep.
  s.expl_incl_srvc = TRUE;
  srvc_expl_srvc(p_cb);
}

// Ends the characteristic walk. On failure it closes the link and leaves the report to the close
// event; otherwise it turns on the input reports' notifications, whose last completion moves the
// open further. The app id set here marks the device as discovered, which lets a later open skip
// the search.
void gatt_disc_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_STATUS status) {
  if (status != BTA_HH_OK && status != BTA_HH_ERR_PROTO) {
    le_close(p_cb);
    return;
  }
  p_cb->app_id = BTA_HH_APP_ID_LE;
  p_cb->clt_cfg_idx = 0;
  write_rpt_clt_cfg(p_cb);
}

void dis_cback(const BD_ADDR addr, tDIS_VALUE* p_dis_value) {
  tBTA_HH_DEV_CB* p_cb = find_dev_by_bda(addr);
  // The bit is set only while a read is expected, so a callback that comes after the close has
  // cleared disc_active, or comes twice, is ignored.
  if (p_cb == nullptr || (p_cb->disc_active & BTA_HH_LE_DISC_DIS) == 0) {
    APPL_TRACE_ERROR("received unexpected/error DIS callback");
    return;
  }
  p_cb->disc_active &= static_cast<UINT8>(~BTA_HH_LE_DISC_DIS);
  // Device Information is optional: without a PnP ID the ids already in the block stay as they are
  // and the open goes on.
  if (p_dis_value != nullptr && (p_dis_value->attr_mask & DIS_ATTR_PNP_ID_BIT)) {
    p_cb->dscp_info.product_id = p_dis_value->pnp_id.product_id;
    p_cb->dscp_info.vendor_id = p_dis_value->pnp_id.vendor_id;
    p_cb->dscp_info.version = p_dis_value->pnp_id.product_version;
    APPL_TRACE_DEBUG("Plug in PnP info: product_id = %02x, vendor_id = %04x, version = %04x",
                     p_cb->dscp_info.product_id, p_cb->dscp_info.vendor_id, p_cb->dscp_info.version);
  }
  // A read that ends after the open failed or the link went reports no open.
  if (p_cb->state == BTA_HH_W4_CONN_ST) open_cmpl(p_cb);
}

void start_full_discovery(tBTA_HH_DEV_CB* p_cb) {
  // Whatever a cache load put in the service record gives way to what the search finds.
  bta_hh_le_free_rpt_map(p_cb);
  std::memset(&p_cb->hid_srvc, 0, sizeof(p_cb->hid_srvc));
  p_cb->total_srvc = 0;
  // Saved records are cleared before the search, so that those saved as Report References are read
  // replace the old set instead of adding to it.
  bta_hh_co.bta_hh_le_co_clear_rpts(p_cb->addr, cache_app_id(p_cb));
  // Both bits are set before either operation starts, so whichever ends first finds the other
  // still marked as running.
  p_cb->disc_active |= BTA_HH_LE_DISC_HIDS | BTA_HH_LE_DISC_DIS;
  if (!bta_hh_le_lower.DIS_ReadDISInfo(p_cb->addr, dis_cback)) {
    APPL_TRACE_ERROR("read DIS failed");
    // No callback will come in this case; with the bit left set the open would wait for it for
    // good.
    p_cb->disc_active &= static_cast<UINT8>(~BTA_HH_LE_DISC_DIS);
  }
  const tBT_UUID u = uuid16(kUuidHidService);
  bta_hh_le_lower.BTA_GATTC_ServiceSearchRequest(p_cb->conn_id, &u);
}

// Rebuilds the service record from the application's saved reports, so that a known device needs
// no search. Records beyond the ten slots are dropped. The option bits are not part of the cache,
// so the caller's set_protocol_mode takes the device as having no Protocol Mode characteristic
// unless the block already says otherwise.
void process_cache_rpt(tBTA_HH_DEV_CB* p_cb, const tBTA_HH_RPT_CACHE_ENTRY* p_rpt, UINT8 num_rpt) {
  tBTA_HH_LE_HID_SRVC& s = p_cb->hid_srvc;
  s.in_use = TRUE;
  // The descriptor given with the device stands for the Report Map; the service takes a copy so
  // that each buffer has one owner.
  bta_hh_le_free_rpt_map(p_cb);
  if (p_cb->dscp_info.dsc_list != nullptr && p_cb->dscp_info.dl_len != 0) {
    s.rpt_map = static_cast<UINT8*>(GKI_getbuf(p_cb->dscp_info.dl_len));
    if (s.rpt_map != nullptr) {
      std::memcpy(s.rpt_map, p_cb->dscp_info.dsc_list, p_cb->dscp_info.dl_len);
      s.descriptor_len = p_cb->dscp_info.dl_len;
    }
  }
  for (UINT8 i = 0; i < num_rpt; ++i, ++p_rpt) {
    tBTA_HH_LE_RPT* p_entry =
        find_alloc_report_entry(p_cb, static_cast<UINT8>(p_rpt->inst_id >> 4), p_rpt->char_uuid,
                                p_rpt->inst_id & 0x0F, p_rpt->prop);
    if (p_entry == nullptr) {
      APPL_TRACE_ERROR("bta_hh_process_cache_rpt: allocation report entry failure");
      break;
    }
    // Type and id are set after the allocation because that puts in provisional ones. If two
    // records name the same characteristic, the later one wins.
    p_entry->rpt_type = p_rpt->rpt_type;
    p_entry->rpt_id = p_rpt->rpt_id;
    // Inputs are taken as still configured at the device from the earlier open, so
    // register_input_notif registers them without writing their descriptors again.
    if ((p_entry->uuid == kUuidReport && p_entry->rpt_type == BTA_HH_RPTT_INPUT) || is_boot_input(p_entry->uuid))
      p_entry->client_cfg_value = kClientConfigNotify;
  }
}

// Security may report after the device has gone or moved on, so only a block still waiting for
// encryption takes the result. The status replaces the failure that bta_hh_start_security stored
// beforehand, and the event then continues or closes.
void enc_cback(const BD_ADDR bd_addr, UINT8, void*, UINT8 result) {
  tBTA_HH_DEV_CB* p_cb = find_dev_by_bda(bd_addr);
  if (p_cb == nullptr || p_cb->state != BTA_HH_W4_SEC) {
    APPL_TRACE_ERROR("unexpected encryption callback, ignore");
    return;
  }
  p_cb->status = result == BTM_SUCCESS ? BTA_HH_OK : BTA_HH_ERR_SEC;
  run_at_once(p_cb, BTA_HH_ENC_CMPL_EVT);
}

// The LE value of a read, or null when it failed or is shorter than `min_len`.
const tBTA_GATT_UNFMT* read_value(const tBTA_GATTC_READ& r, UINT16 min_len) {
  if (r.status != BTA_GATT_OK || r.p_value == nullptr) return nullptr;
  const tBTA_GATT_UNFMT& v = r.p_value->unformat;
  // A null pointer is accepted only with length 0, so callers may index up to `min_len` bytes but
  // must check the length before they copy an unbounded value.
  if (v.len < min_len || (v.len != 0 && v.p_value == nullptr)) return nullptr;
  return &v;
}

// bcdHID (bytes 0-1) is the HID version, not the product's: the version stays Device Information's.
void hid_info_read(tBTA_HH_DEV_CB* p_cb, const tBTA_GATT_UNFMT& v) {
  // The caller has checked for four bytes. For the value 11 01 00 02 the country code is 0 and the
  // flags are 2.
  p_cb->dscp_info.ctry_code = v.p_value[2];
  p_cb->dscp_info.flag = v.p_value[3];
}

// Keeps a copy of the Report Map, because the value belongs to the GATT client's event. It then
// reads the External Report Reference, whose completion continues the characteristic walk. An
// empty map, or no buffer for it, leaves rpt_map null with length 0 and does not stop the
// discovery.
void report_map_read(tBTA_HH_DEV_CB* p_cb, const tBTA_GATTC_READ& r, const tBTA_GATT_UNFMT& v) {
  tBTA_HH_LE_HID_SRVC& s = p_cb->hid_srvc;
  bta_hh_le_free_rpt_map(p_cb);
  if (v.len != 0) {
    s.rpt_map = static_cast<UINT8*>(GKI_getbuf(v.len));
    if (s.rpt_map != nullptr) {
      std::memcpy(s.rpt_map, v.p_value, v.len);
      s.descriptor_len = v.len;
    }
  }
  tBTA_GATTC_CHAR_ID c;
  std::memset(&c, 0, sizeof(c));
  c.srvc_id = r.srvc_id;
  c.char_id = r.char_id;
  const tBTA_GATTC_CHAR_DESCR_ID d = descr_id(c, kUuidExtRptRef);
  bta_hh_le_lower.BTA_GATTC_ReadCharDescr(p_cb->conn_id, &d, 0);
}

// What a GATT event says of an LE device's characteristic.
tBTA_GATTC_CHAR_ID event_char(const tBTA_GATT_SRVC_ID& s, const tBTA_GATT_ID& c) {
  tBTA_GATTC_CHAR_ID id;
  std::memset(&id, 0, sizeof(id));
  id.srvc_id = s;
  id.char_id = c;
  return id;
}

// Ends a scan parameter update. The awaited event is cleared so that a late write completion does
// not answer it again.
void scpp_report(tBTA_HH_DEV_CB* p_cb, tBTA_HH_STATUS status) {
  bta_hh_report_status(BTA_HH_UPDATE_SCPP_EVT, status, p_cb->hid_handle);
  p_cb->w4_evt = 0;
}

// The Scan Interval Window write is done: Scan Refresh's notifications follow for a bonded peer
// whose Scan Refresh can notify.
void scpp_write_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_GATT_STATUS status) {
  if (status == BTA_GATT_OK && (p_cb->scps_notify & BTA_HH_LE_SCPS_NOTIFY_SPT) &&
      (p_cb->scps_notify & BTA_HH_LE_SCPS_NOTIFY_ENB) == 0) {
    UINT8 sec_flags = 0;
    // The descriptor is written only for a device with a stored key; for others the update is
    // answered at once below.
    bta_hh_le_lower.BTM_GetSecurityFlagsByTransport(p_cb->addr, &sec_flags, BT_TRANSPORT_LE);
    if (sec_flags & kLeSecFlagLinkKeyKnown) {
      const tBTA_GATTC_CHAR_ID c = char_id(kUuidScanParamService, 0, kUuidScanRefresh, 0);
      write_clt_cfg(p_cb, c, kClientConfigNotify);
      register_notif(p_cb, c, true);
      // The update stays unanswered for now: the descriptor write's completion reports it and
      // clears w4_evt.
      return;
    }
  }
  scpp_report(p_cb, status == BTA_GATT_OK ? BTA_HH_OK : BTA_HH_ERR);
}

// Writes a report held in a message buffer and frees that buffer whatever the outcome. The first
// byte of the data is the report id, which selects the characteristic and is not sent: data 02 AA
// BB writes AA BB to report 2. False means that nothing was written, so the caller has to answer
// the request itself.
bool le_write_rpt(tBTA_HH_DEV_CB* p_cb, UINT8 write_type, UINT8 r_type, BT_HDR* p_buf) {
  if (p_buf == nullptr) {
    APPL_TRACE_ERROR("bta_hh_le_write_rpt: Illegal data.");
    return false;
  }
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  bool written = false;
  // The length is tested before p[0] is read further down. A write without response is the form
  // for output reports only, so other types are refused for it.
  if (p_buf->len == 0 || (write_type == BTA_GATTC_TYPE_WRITE_NO_RSP && r_type != BTA_HH_RPTT_OUTPUT)) {
    APPL_TRACE_ERROR("Wrong report type or zero data length! Write Command only valid for output report!");
  } else if (const tBTA_HH_LE_RPT* p_rpt = find_rpt_by_idtype(p_cb, cur_mode(p_cb), r_type, p[0])) {
    const tBTA_GATTC_CHAR_ID c = rpt_char_id(p_rpt);
    bta_hh_le_lower.BTA_GATTC_WriteCharValue(p_cb->conn_id, &c, write_type, static_cast<UINT16>(p_buf->len - 1),
                                             p + 1, 0);
    written = true;
  } else {
    APPL_TRACE_ERROR("bta_hh_le_write_rpt: no matching report");
  }
  GKI_freebuf(p_buf);
  return written;
}

// Passes a device's input on to the application. The entry is found by characteristic, since a
// notification carries no report id of its own.
void handle_notification(const tBTA_GATTC_NOTIFY& n) {
  tBTA_HH_DEV_CB* p_cb = find_dev_by_conn_id(n.conn_id);
  if (p_cb == nullptr) {
    APPL_TRACE_ERROR("notification received from Unknown device");
    return;
  }
  const UINT16 uuid = uuid16_of(n.char_id.char_id.uuid);
  const tBTA_HH_LE_RPT* p_rpt = find_rpt_by_uuid_inst(p_cb, uuid, inst_of(n.char_id));
  if (p_rpt == nullptr) {
    APPL_TRACE_ERROR("notification received for Unknown Report");
    return;
  }
  // The length is capped to the attribute maximum, which is the size of the local copy below.
  const UINT16 len = n.len <= BTA_GATT_MAX_ATTR_LEN ? n.len : BTA_GATT_MAX_ATTR_LEN;
  const UINT8 app_id = uuid == kUuidBootMouseInput ? BTA_HH_APP_ID_KB
                       : uuid == kUuidBootKbInput  ? BTA_HH_APP_ID_MI
                                                   : p_cb->app_id;
  // Id 0 means that the report has no id, so the data is delivered as it came, without a prefix.
  if (p_rpt->rpt_id == 0) {
    UINT8 copy[BTA_GATT_MAX_ATTR_LEN];
    std::memcpy(copy, n.value, len);
    bta_hh_co.bta_hh_co_data(p_cb->hid_handle, copy, len, cur_mode(p_cb), 0, p_cb->dscp_info.ctry_code, p_cb->addr,
                             app_id);
    return;
  }
  auto* p_buf = static_cast<UINT8*>(GKI_getbuf(static_cast<UINT16>(len + 1)));
  if (p_buf == nullptr) {
    APPL_TRACE_ERROR("No resources to send report data");
    return;
  }
  // The id goes in front, as it does on the classic side's data: report 3 with value 01 02 is
  // delivered as 03 01 02, length 3. The buffer is freed right after the call, so the receiver
  // must not keep it.
  p_buf[0] = p_rpt->rpt_id;
  std::memcpy(p_buf + 1, n.value, len);
  bta_hh_co.bta_hh_co_data(p_cb->hid_handle, p_buf, static_cast<UINT16>(len + 1), cur_mode(p_cb), 0,
                           p_cb->dscp_info.ctry_code, p_cb->addr, app_id);
  GKI_freebuf(p_buf);
}

// Notes the services of interest while a search runs and starts no operations on them; the work
// begins in handle_search_cmpl.
void handle_search_result(const tBTA_GATTC_SRVC_RES& r) {
  tBTA_HH_DEV_CB* p_cb = find_dev_by_conn_id(r.conn_id);
  if (p_cb == nullptr) return;
  const UINT16 uuid = uuid16_of(r.service_uuid.id.uuid);
  if (uuid == kUuidHidService && r.service_uuid.is_primary) {
    // Only the first primary HID service is used. The rest of the code addresses it as instance 0.
    if (p_cb->hid_srvc.in_use) {
      APPL_TRACE_ERROR("DB full,max HID service entry!");
      return;
    }
    p_cb->hid_srvc.in_use = TRUE;
    p_cb->total_srvc++;
    APPL_TRACE_DEBUG("num of hid service: %d", p_cb->total_srvc);
  } else if (uuid == kUuidScanParamService) {
    p_cb->scps_supported = TRUE;
    // Support for notifications is noted from the properties now, but they are switched on only
    // after the first scan parameter update.
    p_cb->scps_notify = 0;
    const tBT_UUID refresh = uuid16(kUuidScanRefresh);
    tBTA_GATTC_CHAR_ID found;
    UINT8 prop = 0;
    if (bta_hh_le_lower.BTA_GATTC_GetFirstChar(r.conn_id, &r.service_uuid, &refresh, &found, &prop) ==
            BTA_GATT_OK &&
        (prop & GATT_CHAR_PROP_BIT_NOTIFY))
      p_cb->scps_notify = BTA_HH_LE_SCPS_NOTIFY_SPT;
  }
}

void handle_search_cmpl(const tBTA_GATTC_SEARCH_CMPL& c) {
  tBTA_HH_DEV_CB* p_cb = find_dev_by_conn_id(c.conn_id);
  // A search that ends after its open has failed must not restart the discovery.
  if (p_cb == nullptr || p_cb->state != BTA_HH_W4_CONN_ST) return;
  if (p_cb->disc_active & BTA_HH_LE_DISC_SCPS) {
    // The Scan Parameters service is optional: its search ends the open either way.
    p_cb->disc_active &= static_cast<UINT8>(~BTA_HH_LE_DISC_SCPS);
    open_cmpl(p_cb);
    return;
  }
  // total_srvc counts the primary HID service taken, so a search that succeeds without finding one
  // also fails the open.
  if (c.status != BTA_GATT_OK || p_cb->total_srvc == 0) {
    p_cb->status = BTA_HH_ERR_SDP;
    le_close(p_cb);
    return;
  }
  p_cb->cur_srvc_index = 0;
  srvc_expl_srvc(p_cb);
}

// Fills the table during static initialisation, before main runs, so calls through it do not find
// null pointers.
struct LeLowerInit {
  LeLowerInit() { bta_hh_le_lower_reset(); }
} le_lower_init;

}  // namespace

// Restores the real functions, which undoes replacements made for tests. The values are matched to
// the fields by position, so this list must keep the order of tBTA_HH_LE_LOWER.
void bta_hh_le_lower_reset(void) {
  bta_hh_le_lower = {BTA_GATTC_AppRegister,
                     BTA_GATTC_AppDeregister,
                     BTA_GATTC_Open,
                     BTA_GATTC_CancelOpen,
                     BTA_GATTC_Close,
                     BTA_GATTC_ServiceSearchRequest,
                     BTA_GATTC_ReadCharacteristic,
                     BTA_GATTC_ReadCharDescr,
                     BTA_GATTC_WriteCharValue,
                     BTA_GATTC_WriteCharDescr,
                     BTA_GATTC_RegisterForNotifications,
                     BTA_GATTC_DeregisterForNotifications,
                     BTA_GATTC_GetFirstChar,
                     BTA_GATTC_GetNextChar,
                     BTA_GATTC_GetFirstIncludedService,
                     DIS_ReadDISInfo,
                     BTM_SetEncryption,
                     BTM_GetSecurityFlagsByTransport,
                     BTM_UseLeLink,
                     BTA_DmBleSetBgConnType};
}

// ----- Registration ---------------------------------------------------------------------------------

void bta_hh_le_enable(void) {
  // Interface 0 stands for not registered until the registration event brings the real one; that
  // event also reports the enable to the application.
  bta_hh_cb.gatt_if = 0;
  // The fill works bytewise, which suits a map of one-byte entries.
  std::memset(bta_hh_cb.le_cb_index, BTA_HH_IDX_INVALID, sizeof(bta_hh_cb.le_cb_index));
  tBT_UUID app_uuid;
  std::memset(&app_uuid, 0, sizeof(app_uuid));
  app_uuid.len = BTA_UUID_LEN_128;
  std::memcpy(app_uuid.uu.uuid128, kAppUuidText, sizeof(kAppUuidText) - 1);
  bta_hh_le_lower.BTA_GATTC_AppRegister(&app_uuid, bta_hh_gattc_callback);
}

BOOLEAN bta_hh_le_deregister(void) {
  // With no registration no deregistration event would follow, so the caller must finish the
  // disable itself.
  if (bta_hh_cb.gatt_if == 0) return FALSE;
  bta_hh_le_lower.BTA_GATTC_AppDeregister(bta_hh_cb.gatt_if);
  return TRUE;
}

BOOLEAN bta_hh_is_le_device(tBTA_HH_DEV_CB* p_cb, const BD_ADDR remote_bda) {
  // The answer is stored as well as returned, because find_dev_by_conn_id matches LE blocks only.
  p_cb->is_le_device = bta_hh_le_lower.BTM_UseLeLink(remote_bda);
  return p_cb->is_le_device;
}

// ----- Open -----------------------------------------------------------------------------------------

void bta_hh_le_open_conn(tBTA_HH_DEV_CB* p_cb, const BD_ADDR remote_bda) {
  // LE handles are the block's index plus one, shifted by four: block 0 gets 0x10 and block 10
  // gets 0xB0. They therefore cannot meet the classic handles 0 to 6.
  p_cb->hid_handle = static_cast<UINT8>((p_cb->index + 1) << 4);
  bta_hh_cb.le_cb_index[p_cb->index] = p_cb->index;
  bdaddr_copy(p_cb->addr, remote_bda);
  // Address and in-use flag must be set before the open request, since the open event finds its
  // block by them.
  p_cb->in_use = TRUE;
  bta_hh_le_lower.BTA_GATTC_Open(bta_hh_cb.gatt_if, remote_bda, TRUE, BTA_GATT_TRANSPORT_LE);
}

void bta_hh_gatt_open(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  if (p_data->gatt.p_gatt == nullptr) return;  // only the GATT client's callback carries one
  const tBTA_GATTC_OPEN& o = p_data->gatt.p_gatt->open;
  APPL_TRACE_EVENT("bta_hh_gatt_open BTA_GATTC_OPEN_EVT bda= [%08x%04x] ", addr_hi(o.remote_bda),
                   addr_lo(o.remote_bda));
  // A failed connection takes the same way out as a failed SDP search on the classic side: the
  // state machine gets that event with an error status, and the fields below stay as they were.
  if (o.status != BTA_GATT_OK) {
    tBTA_HH_DATA data;
    std::memset(&data, 0, sizeof(data));
    data.hdr.layer_specific = p_cb->hid_handle;
    data.sdp_cmpl.status = BTA_HH_ERR;
    bta_hh_sm_execute(p_cb, BTA_HH_SDP_CMPL_EVT, &data);
    return;
  }
  // Repeated from bta_hh_le_open_conn because a background connection arrives without passing
  // through it.
  p_cb->is_le_device = TRUE;
  p_cb->in_use = TRUE;
  p_cb->conn_id = o.conn_id;
  p_cb->hid_handle = static_cast<UINT8>((p_cb->index + 1) << 4);
  bta_hh_cb.le_cb_index[p_cb->index] = p_cb->index;
  // A HID-over-GATT device is in report mode at every connection; only the request carries over.
  p_cb->mode = static_cast<UINT8>(p_cb->mode & ~BTA_HH_MODE_CUR_MASK);
  // A background connection that came up is used up.
  p_cb->in_bg_conn = FALSE;
  p_cb->status = BTA_HH_OK;
  APPL_TRACE_DEBUG("hid_handle = %2x conn_id = %04x cb_index = %d", p_cb->hid_handle, p_cb->conn_id, p_cb->index);
  run_at_once(p_cb, BTA_HH_START_ENC_EVT);
}

// Chooses how to secure the link. An encrypted link goes on at once, a known key is used to
// encrypt, and without a key the link goes on unencrypted only if the application asked for no
// security. Otherwise encryption is requested for a device that has no key yet.
void bta_hh_start_security(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA*) {
  UINT8 sec_flags = 0;
  bta_hh_le_lower.BTM_GetSecurityFlagsByTransport(p_cb->addr, &sec_flags, BT_TRANSPORT_LE);
  if (sec_flags & kLeSecFlagEncrypted) {
    run_at_once(p_cb, BTA_HH_ENC_CMPL_EVT);
  } else if (sec_flags & kLeSecFlagLinkKeyKnown) {
    // The failure is stored beforehand, so a link lost while encryption runs is reported as an
    // authentication failure. enc_cback overwrites it with the actual result.
    p_cb->status = BTA_HH_ERR_AUTH_FAILED;
    bta_hh_le_lower.BTM_SetEncryption(p_cb->addr, BT_TRANSPORT_LE, enc_cback,
                                      const_cast<UINT8*>(&kSecActEncrypt));
  } else if (p_cb->sec_mask == 0) {
    run_at_once(p_cb, BTA_HH_ENC_CMPL_EVT);
  } else {
    p_cb->status = BTA_HH_ERR_AUTH_FAILED;
    // Without a key, what an earlier open found is dropped. App id 0 then sends
    // bta_hh_security_cmpl to the full discovery once the link is encrypted.
    reset_le_info(p_cb);
    bta_hh_le_lower.BTM_SetEncryption(p_cb->addr, BT_TRANSPORT_LE, enc_cback,
                                      const_cast<UINT8*>(&kSecActEncryptNoMitm));
  }
}

// Continues the open once security is settled. A device with an app id and known reports, from
// this block or from the cache, needs only its protocol mode; any other is searched in full.
void bta_hh_security_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA*) {
  if (p_cb->status != BTA_HH_OK) {
    le_close(p_cb);
    return;
  }
  APPL_TRACE_DEBUG("bta_hh_security_cmpl OK");
  if (!p_cb->hid_srvc.in_use) {
    APPL_TRACE_DEBUG("bta_hh_security_cmpl no reports loaded, try to load");
    UINT8 num_rpt = 0;
    const tBTA_HH_RPT_CACHE_ENTRY* p_rpts =
        bta_hh_co.bta_hh_le_co_load_rpts(p_cb->addr, &num_rpt, cache_app_id(p_cb));
    if (p_rpts != nullptr && num_rpt != 0) process_cache_rpt(p_cb, p_rpts, num_rpt);
  }
  if (p_cb->app_id != 0 && p_cb->hid_srvc.in_use) {
    // If a Protocol Mode write was started, its completion reports the open. disc_active has no
    // HID bit here, which is how bta_hh_w4_le_write_cmpl tells this case from a discovery.
    if (!set_protocol_mode(p_cb, req_mode(p_cb))) {
      APPL_TRACE_ERROR("bta_hh_security_cmpl");
      open_cmpl(p_cb);
    }
    return;
  }
  start_full_discovery(p_cb);
}

// ----- Close ----------------------------------------------------------------------------------------

void bta_hh_le_api_disc_act(tBTA_HH_DEV_CB* p_cb) { le_close(p_cb); }

// May be called for a device without a pending request: the flag makes it do nothing then.
void bta_hh_le_remove_dev_bg_conn(tBTA_HH_DEV_CB* p_cb) {
  if (!p_cb->in_bg_conn) return;
  p_cb->in_bg_conn = FALSE;
  bta_hh_le_lower.BTA_GATTC_CancelOpen(bta_hh_cb.gatt_if, p_cb->addr, FALSE);
}

// Reports an open whose link closed before it completed. The data must be the close message, as
// its reason is read for the trace.
void bta_hh_le_open_fail(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  const UINT16 reason = p_data->le_close.reason;
  // The HID bit still being set means that the discovery was cut short, so its partial record is
  // dropped and not taken as complete at the next open.
  if (p_cb->disc_active & BTA_HH_LE_DISC_HIDS) reset_le_info(p_cb);
  p_cb->disc_active = 0;
  // An open that failed never reports success, whatever the link's reason.
  const tBTA_HH_STATUS status = p_cb->status != BTA_HH_OK ? p_cb->status : BTA_HH_ERR;
  APPL_TRACE_DEBUG("bta_hh_le_open_fail: reason %d status %d", reason, status);
  tBTA_HH cback_data;
  std::memset(&cback_data, 0, sizeof(cback_data));
  bdaddr_copy(cback_data.conn.bda, p_cb->addr);
  cback_data.conn.status = status;
  cback_data.conn.handle = p_cb->hid_handle;
  cback_data.conn.le_hid = TRUE;
  cback_data.conn.scps_supported = p_cb->scps_supported;
  call_back(BTA_HH_OPEN_EVT, &cback_data);
  // The stored failure has been delivered; left in place it would be reported again as the status
  // of a later close.
  p_cb->status = BTA_HH_OK;
  // A device never opened nor added keeps no block.
  if (p_cb->app_id == 0 && !p_cb->in_bg_conn) bta_hh_clean_up_kdev(p_cb);
  // A disable that was waiting for this device is taken up again now that its link is gone.
  if (bta_hh_cb.w4_disable) bta_hh_api_disable();
}

// Ends a connection that had been opened. Pending work is dropped first, then the application
// hears either the unplug or the close. A device lost by timeout is put back for background
// connection, unless the module is being disabled.
void bta_hh_gatt_close(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  // The handle is kept aside because cleaning up the block resets it, and the address and app id
  // must likewise be used before that clean-up.
  const UINT8 handle = p_cb->hid_handle;
  bta_hh_co.bta_hh_co_dev_closed(handle, p_cb->app_id);
  p_cb->disc_active = 0;
  p_cb->w4_evt = 0;
  if (p_cb->vp) {
    // A virtual unplug ends with the device forgotten.
    bta_hh_report_status(BTA_HH_VC_UNPLUG_EVT, BTA_HH_OK, handle);
    bta_hh_le_remove_dev_bg_conn(p_cb);
    bta_hh_co.bta_hh_le_co_clear_rpts(p_cb->addr, cache_app_id(p_cb));
    bta_hh_clean_up_kdev(p_cb);
  } else {
    bta_hh_report_status(BTA_HH_CLOSE_EVT, p_cb->status, handle);
  }
  if (bta_hh_cb.w4_disable) {
    // The disable takes precedence, so no new background connection is requested while it runs.
    bta_hh_api_disable();
  } else if (p_data->le_close.reason == kConnTimeoutReason && p_cb->in_use) {
    add_dev_bg_conn(p_cb, false);
  }
}

// ----- Completions ----------------------------------------------------------------------------------

void bta_hh_w4_le_read_char_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  if (p_data->gatt.p_gatt == nullptr) return;  // only the GATT client's callback carries one
  const tBTA_GATTC_READ& r = p_data->gatt.p_gatt->read;
  const UINT16 uuid = uuid16_of(r.char_id.uuid);
  if (uuid == GATT_UUID_BATTERY_LEVEL) {
    // The battery stage counts as done even if the read failed, since a missing level must not
    // hold up the HID reports.
    p_cb->hid_srvc.expl_incl_srvc = TRUE;
    srvc_expl_srvc(p_cb);
    return;
  }
  // A failed read is only traced, and the walk goes on with the next characteristic below.
  if (r.status != BTA_GATT_OK) {
    APPL_TRACE_ERROR("read uuid %s[0x%04x] error: %d", uuid_name(uuid), uuid, r.status);
  } else if (uuid == kUuidHidInfo) {
    if (const tBTA_GATT_UNFMT* v = read_value(r, kHidInfoLen)) hid_info_read(p_cb, *v);
    else APPL_TRACE_ERROR("read uuid %s[0x%04x] error: %d", uuid_name(uuid), uuid, BTA_GATT_INVALID_CFG);
  } else if (uuid == kUuidReportMap) {
    if (const tBTA_GATT_UNFMT* v = read_value(r, 0)) {
      report_map_read(p_cb, r, *v);
      return;  // the External Report Reference's completion goes on
    }
  } else {
    APPL_TRACE_ERROR("Unexpected read %s(0x%04x)", uuid_name(uuid), uuid);
  }
  search_hid_chars(p_cb);
}

// Handles descriptor reads made during the discovery and tells them apart by characteristic: on
// the Report Map it is the External Report Reference, on a Report or Battery Level the Report
// Reference. After each one the walk continues, except when the device refuses the read for lack
// of authentication, which ends the open.
void bta_hh_w4_le_read_descr_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  if (p_data->gatt.p_gatt == nullptr) return;  // only the GATT client's callback carries one
  const tBTA_GATTC_READ& r = p_data->gatt.p_gatt->read;
  const UINT16 uuid = uuid16_of(r.char_id.uuid);
  APPL_TRACE_DEBUG("bta_hh_w4_le_read_descr_cmpl uuid: %s(0x%04x)", uuid_name(uuid), uuid);
  if (uuid == kUuidReportMap) {
    if (const tBTA_GATT_UNFMT* v = read_value(r, kExtRptRefLen)) {
      p_cb->hid_srvc.ext_rpt_ref = static_cast<UINT16>(v->p_value[0] | (v->p_value[1] << 8));
      APPL_TRACE_DEBUG("External Report Reference UUID 0x%04x", p_cb->hid_srvc.ext_rpt_ref);
    }
    // The reference is optional, so the walk resumes whether or not it could be read.
    search_hid_chars(p_cb);
    return;
  }
  if (uuid != kUuidReport && uuid != GATT_UUID_BATTERY_LEVEL) {
    APPL_TRACE_ERROR("unknown descriptor read complete for uuid: 0x%04x", uuid);
    return;
  }
  tBTA_HH_LE_RPT* p_rpt = find_rpt_by_uuid_inst(p_cb, uuid, inst_of(event_char(r.srvc_id, r.char_id)));
  if (r.status == GATT_INSUF_AUTHENTICATION) {
    p_cb->status = BTA_HH_ERR_AUTH_FAILED;
    le_close(p_cb);
    return;
  }
  if (p_rpt == nullptr) {
    APPL_TRACE_ERROR("unknown descriptor read complete for uuid: 0x%04x", uuid);
    search_hid_chars(p_cb);
    return;
  }
  if (const tBTA_GATT_UNFMT* v = read_value(r, kRptRefLen)) {
    p_rpt->rpt_id = v->p_value[0];
    // A Report Reference holds the id and then the type. A type above feature is stored as none,
    // so no request matches the report and no notification is set up for it.
    p_rpt->rpt_type = v->p_value[1] <= BTA_HH_RPTT_FEATURE ? v->p_value[1] : BTA_HH_RPTT_NONE;
    APPL_TRACE_DEBUG("report ID: %d", p_rpt->rpt_id);
    // The record is saved only after a good read. An entry whose read failed keeps its provisional
    // type and id 0 and is not saved.
    tBTA_HH_RPT_CACHE_ENTRY rec = {p_rpt->uuid, p_rpt->rpt_id, p_rpt->rpt_type, p_rpt->inst_id, p_rpt->prop};
    bta_hh_co.bta_hh_le_co_save_rpt(p_cb->addr, &rec, cache_app_id(p_cb));
  }
  if (!read_rpt_ref_descr(p_cb, static_cast<UINT8>(p_rpt->index + 1))) search_hid_chars(p_cb);
}

// Takes the Protocol Mode result during an open. Completions for other characteristics are ignored
// here, since they do not carry the open further.
void bta_hh_w4_le_write_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  if (p_data->gatt.p_gatt == nullptr) return;  // only the GATT client's callback carries one
  const tBTA_GATTC_WRITE& w = p_data->gatt.p_gatt->write;
  if (uuid16_of(w.char_id.uuid) != kUuidProtoMode) return;
  if (w.status != BTA_GATT_OK) {
    p_cb->status = BTA_HH_ERR_PROTO;
  } else {
    // The requested nibble becomes the current one: 0x10 turns into 0x11, and the masking below
    // leaves 0x01. After a failure that masking alone drops the request and keeps the old mode.
    p_cb->mode = static_cast<UINT8>((p_cb->mode & ~BTA_HH_MODE_CUR_MASK) | req_mode(p_cb));
    p_cb->status = BTA_HH_OK;
  }
  p_cb->mode &= BTA_HH_MODE_CUR_MASK;
  if (p_cb->disc_active & BTA_HH_LE_DISC_HIDS) search_hid_chars(p_cb);
  else open_cmpl(p_cb);
}

// Two procedures end here: the scan parameter update, which is answered, and the walk over the
// input reports, which moves on to the next entry.
void bta_hh_le_write_char_descr_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  if (p_data->gatt.p_gatt == nullptr) return;  // only the GATT client's callback carries one
  const tBTA_GATTC_WRITE& w = p_data->gatt.p_gatt->write;
  const UINT16 uuid = uuid16_of(w.char_id.uuid);
  const UINT16 descr = uuid16_of(w.descr_type.uuid);
  if (descr != kUuidClientConfig) {
    APPL_TRACE_ERROR("Unexpected write to %s(0x%04x)", uuid_name(descr), descr);
    return;
  }
  if (uuid == kUuidScanRefresh) {
    if (w.status == BTA_GATT_OK) p_cb->scps_notify = BTA_HH_LE_SCPS_NOTIFY_SPT | BTA_HH_LE_SCPS_NOTIFY_ENB;
    scpp_report(p_cb, w.status == BTA_GATT_OK ? BTA_HH_OK : BTA_HH_ERR);
    return;
  }
  if (!is_report_uuid(uuid)) {
    APPL_TRACE_ERROR("Unknown char ID clt cfg: 0x%04x", uuid);
    return;
  }
  tBTA_HH_LE_RPT* p_rpt = find_rpt_by_uuid_inst(p_cb, uuid, inst_of(event_char(w.srvc_id, w.char_id)));
  if (p_rpt == nullptr) return;
  // After a failed write the value stays as it was and the walk still goes on, so one input that
  // cannot be configured does not fail the open.
  if (w.status == BTA_GATT_OK) p_rpt->client_cfg_value = kClientConfigNotify;
  p_cb->clt_cfg_idx = static_cast<UINT8>(p_rpt->index + 1);
  write_rpt_clt_cfg(p_cb);
}

// Answers GET_REPORT and GET_PROTOCOL. A read that does not match the awaited event is dropped and
// leaves w4_evt as it is.
void bta_hh_le_read_char_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  if (p_data->gatt.p_gatt == nullptr) return;  // only the GATT client's callback carries one
  const tBTA_GATTC_READ& r = p_data->gatt.p_gatt->read;
  const UINT16 uuid = uuid16_of(r.char_id.uuid);
  tBTA_HH cback_data;
  std::memset(&cback_data, 0, sizeof(cback_data));
  cback_data.hs_data.handle = p_cb->hid_handle;
  if (is_report_uuid(uuid)) {
    if (p_cb->w4_evt != BTA_HH_GET_RPT_EVT) {
      APPL_TRACE_ERROR("Unexpected READ cmpl, w4_evt = %d", p_cb->w4_evt);
      return;
    }
    const tBTA_HH_LE_RPT* p_rpt = find_rpt_by_uuid_inst(p_cb, uuid, inst_of(event_char(r.srvc_id, r.char_id)));
    const tBTA_GATT_UNFMT* v = read_value(r, 0);
    BT_HDR* p_buf = nullptr;
    cback_data.hs_data.status = BTA_HH_ERR;
    if (v != nullptr && p_rpt != nullptr) {
      // Room for the header, the report id and the value. A two-byte value of report 3 is
      // delivered as three bytes, beginning with 03.
      p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + v->len + 1)));
      if (p_buf != nullptr) {
        p_buf->offset = 0;
        p_buf->len = static_cast<UINT16>(v->len + 1);
        p_buf->layer_specific = 0;
        auto* p = reinterpret_cast<UINT8*>(p_buf + 1);
        p[0] = p_rpt->rpt_id;
        if (v->len != 0) std::memcpy(p + 1, v->p_value, v->len);
        cback_data.hs_data.status = BTA_HH_OK;
        cback_data.hs_data.rsp_data.p_rpt_data = p_buf;
      }
    }
    // Cleared before the callback, so that nothing set during that call is wiped afterwards.
    p_cb->w4_evt = 0;
    call_back(BTA_HH_GET_RPT_EVT, &cback_data);
    // The application only borrows the buffer during the callback and must copy what it wants to
    // keep.
    if (p_buf != nullptr) GKI_freebuf(p_buf);
    return;
  }
  if (uuid == kUuidProtoMode) {
    if (p_cb->w4_evt != BTA_HH_GET_PROTO_EVT) {
      APPL_TRACE_ERROR("Unexpected READ cmpl, w4_evt = %d", p_cb->w4_evt);
      return;
    }
    if (const tBTA_GATT_UNFMT* v = read_value(r, kProtoModeLen)) {
      const UINT8 mode = v->p_value[0] == kProtoModeBoot ? BTA_HH_PROTO_BOOT_MODE : BTA_HH_PROTO_RPT_MODE;
      // Only the current nibble is replaced. When the read fails, the answer below carries the
      // last known mode along with the error.
      p_cb->mode = static_cast<UINT8>((p_cb->mode & ~BTA_HH_MODE_CUR_MASK) | mode);
      cback_data.hs_data.status = BTA_HH_OK;
      APPL_TRACE_DEBUG("LE GET_PROTOCOL Mode = [%s]", mode == BTA_HH_PROTO_RPT_MODE ? "Report" : "Boot");
    } else {
      cback_data.hs_data.status = BTA_HH_ERR;
    }
    cback_data.hs_data.rsp_data.proto_mode = cur_mode(p_cb);
    p_cb->w4_evt = 0;
    call_back(BTA_HH_GET_PROTO_EVT, &cback_data);
    return;
  }
  APPL_TRACE_ERROR("Unexpected Read UUID: 0x%04x", uuid);
}

// Answers the request that a finished write belongs to. The event reported is the one stored in
// w4_evt, so SET_REPORT, output data and SET_PROTOCOL share this path.
void bta_hh_le_write_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  if (p_data->gatt.p_gatt == nullptr) return;  // only the GATT client's callback carries one
  const tBTA_GATTC_WRITE& w = p_data->gatt.p_gatt->write;
  if (p_cb->w4_evt == 0) return;
  APPL_TRACE_DEBUG("bta_hh_le_write_cmpl w4_evt: %d", p_cb->w4_evt);
  const UINT16 uuid = uuid16_of(w.char_id.uuid);
  tBTA_HH_STATUS status = w.status == BTA_GATT_OK ? BTA_HH_OK : BTA_HH_ERR;
  if (uuid == kUuidScanIntWindow) {
    if (p_cb->w4_evt == BTA_HH_UPDATE_SCPP_EVT) scpp_write_cmpl(p_cb, w.status);
    // scpp_write_cmpl decides whether to answer now or after a descriptor write, so w4_evt must
    // not be cleared here.
    return;
  }
  if (uuid == kUuidProtoMode) {
    if (w.status == BTA_GATT_OK) {
      p_cb->mode = static_cast<UINT8>((p_cb->mode & ~BTA_HH_MODE_CUR_MASK) | req_mode(p_cb));
      // Input registrations follow the mode only once the device has accepted it. Battery Level
      // stays registered from the open and is left alone.
      register_input_notif(p_cb, cur_mode(p_cb), false);
    }
    p_cb->mode &= BTA_HH_MODE_CUR_MASK;
  } else if (!is_report_uuid(uuid)) {
    return;  // a Control Point write answers nothing that is awaited
  }
  const UINT8 event = static_cast<UINT8>(p_cb->w4_evt);
  p_cb->w4_evt = 0;
  bta_hh_report_status(event, status, p_cb->hid_handle);
}

void bta_hh_le_read_descr_cmpl(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  if (p_data->gatt.p_gatt == nullptr) return;  // only the GATT client's callback carries one
  const tBTA_GATTC_READ& r = p_data->gatt.p_gatt->read;
  if (uuid16_of(r.descr_type.uuid) != kUuidClientConfig) return;
  tBTA_HH_LE_RPT* p_rpt =
      find_rpt_by_uuid_inst(p_cb, uuid16_of(r.char_id.uuid), inst_of(event_char(r.srvc_id, r.char_id)));
  const tBTA_GATT_UNFMT* v = read_value(r, 2);
  if (p_rpt == nullptr || v == nullptr) return;
  // Little-endian: the bytes 01 00 give 0x0001, the value that register_input_notif takes as
  // configured.
  p_rpt->client_cfg_value = static_cast<UINT16>(v->p_value[0] | (v->p_value[1] << 8));
  APPL_TRACE_DEBUG("Read Client Configuration: 0x%04x", p_rpt->client_cfg_value);
}

// ----- Requests on a connected LE device ------------------------------------------------------------

void bta_hh_le_write_dev_act(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  const tBTA_HH_CMD_DATA& cmd = p_data->api_sndcmd;
  // The request's buffer is freed at the end unless a case hands it to le_write_rpt, which frees
  // it itself; those cases clear this pointer so that it is not freed twice.
  BT_HDR* p_buf = cmd.p_data;
  switch (cmd.t_type) {
    case HID_TRANS_CONTROL:
      if (cmd.param == BTA_HH_CTRL_SUSPEND || cmd.param == BTA_HH_CTRL_EXIT_SUSPEND) {
        const UINT8 value = static_cast<UINT8>(cmd.param - kCtrlPointSuspendBase);
        const tBTA_GATTC_CHAR_ID c = char_id(kUuidHidService, 0, kUuidControlPoint, 0);
        bta_hh_le_lower.BTA_GATTC_WriteCharValue(p_cb->conn_id, &c, BTA_GATTC_TYPE_WRITE_NO_RSP, 1, &value, 0);
      } else if (cmd.param == BTA_HH_CTRL_VIRTUAL_CABLE_UNPLUG) {
        // No HID-over-GATT message for it: the host closes and forgets the device.
        p_cb->vp = TRUE;
        le_close(p_cb);
      }
      break;
    case HID_TRANS_GET_REPORT: {
      // The low two bits of the parameter hold the report type; bits above them are dropped.
      const tBTA_HH_LE_RPT* p_rpt = find_rpt_by_idtype(p_cb, cur_mode(p_cb), cmd.param & 0x03, cmd.rpt_id);
      if (p_rpt == nullptr) {
        APPL_TRACE_ERROR("bta_hh_le_get_rpt: no matching report");
        bta_hh_report_status(BTA_HH_GET_RPT_EVT, BTA_HH_ERR, p_cb->hid_handle);
        break;
      }
      // Set before the read starts, because the completion is accepted only if it finds this
      // event.
      p_cb->w4_evt = BTA_HH_GET_RPT_EVT;
      read_char(p_cb, rpt_char_id(p_rpt));
      break;
    }
    case HID_TRANS_SET_REPORT:
      p_cb->w4_evt = BTA_HH_SET_RPT_EVT;
      p_buf = nullptr;
      if (!le_write_rpt(p_cb, BTA_GATTC_TYPE_WRITE, cmd.param, cmd.p_data)) {
        p_cb->w4_evt = 0;
        bta_hh_report_status(BTA_HH_SET_RPT_EVT, BTA_HH_ERR, p_cb->hid_handle);
      }
      break;
    case HID_TRANS_GET_PROTOCOL:
      if (p_cb->hid_srvc.option_char & BTA_HH_LE_PROTO_MODE_BIT) {
        p_cb->w4_evt = BTA_HH_GET_PROTO_EVT;
        read_char(p_cb, char_id(kUuidHidService, 0, kUuidProtoMode, 0));
      } else {
        // Without the characteristic the device is in report mode only, so the answer is given
        // without asking it.
        tBTA_HH cback_data;
        std::memset(&cback_data, 0, sizeof(cback_data));
        cback_data.hs_data.status = BTA_HH_OK;
        cback_data.hs_data.handle = p_cb->hid_handle;
        cback_data.hs_data.rsp_data.proto_mode = BTA_HH_PROTO_RPT_MODE;
        call_back(BTA_HH_GET_PROTO_EVT, &cback_data);
      }
      break;
    case HID_TRANS_SET_PROTOCOL:
      p_cb->w4_evt = BTA_HH_SET_PROTO_EVT;
      if (!set_protocol_mode(p_cb, cmd.param) && p_cb->w4_evt == BTA_HH_SET_PROTO_EVT) {
        // Already in that mode: nothing to write, and nothing left to wait for.
        p_cb->w4_evt = 0;
        bta_hh_report_status(BTA_HH_SET_PROTO_EVT, BTA_HH_OK, p_cb->hid_handle);
      }
      break;
    case HID_TRANS_DATA:
      p_cb->w4_evt = BTA_HH_DATA_EVT;
      p_buf = nullptr;
      if (!le_write_rpt(p_cb, BTA_GATTC_TYPE_WRITE_NO_RSP, cmd.param, cmd.p_data)) {
        p_cb->w4_evt = 0;
        bta_hh_report_status(BTA_HH_DATA_EVT, BTA_HH_ERR, p_cb->hid_handle);
      }
      break;
    default:
      APPL_TRACE_ERROR("unsupported trsanction for LE HID device: %d", cmd.t_type);
      // GET_IDLE and SET_IDLE have no HID-over-GATT form: their callers still hear back.
      if (cmd.t_type == HID_TRANS_GET_IDLE || cmd.t_type == HID_TRANS_SET_IDLE)
        bta_hh_report_status(cmd.t_type, BTA_HH_HS_TRANS_NOT_SPT, p_cb->hid_handle);
      break;
  }
  if (p_buf != nullptr) GKI_freebuf(p_buf);
}

// Sends the host's scan interval and window to the device, which must be an LE one in report mode
// with the Scan Parameters service. Otherwise the error is reported at once and no awaited event
// is set.
void bta_hh_le_update_scpp(tBTA_HH_DEV_CB* p_cb, tBTA_HH_DATA* p_data) {
  if (!p_cb->is_le_device || cur_mode(p_cb) != BTA_HH_PROTO_RPT_MODE || !p_cb->scps_supported) {
    APPL_TRACE_ERROR("Can not set ScPP scan paramter as boot host, or remote does not support ScPP ");
    bta_hh_report_status(BTA_HH_UPDATE_SCPP_EVT, BTA_HH_ERR, p_cb->hid_handle);
    return;
  }
  p_cb->w4_evt = BTA_HH_UPDATE_SCPP_EVT;
  const tBTA_HH_SCPP_UPDATE& u = p_data->le_scpp_update;
  // Both values are little-endian: interval 0x0060 and window 0x0030 go out as 60 00 30 00.
  const UINT8 value[4] = {static_cast<UINT8>(u.scan_int), static_cast<UINT8>(u.scan_int >> 8),
                          static_cast<UINT8>(u.scan_win), static_cast<UINT8>(u.scan_win >> 8)};
  const tBTA_GATTC_CHAR_ID c = char_id(kUuidScanParamService, 0, kUuidScanIntWindow, 0);
  bta_hh_le_lower.BTA_GATTC_WriteCharValue(p_cb->conn_id, &c, BTA_GATTC_TYPE_WRITE_NO_RSP, sizeof(value), value, 0);
}

void bta_hh_le_get_dscp_act(tBTA_HH_DEV_CB* p_cb) {
  // A device without a service record gets no answer at all.
  if (!p_cb->hid_srvc.in_use) return;
  // The answer points at the Report Map; the block keeps its own descriptor.
  tBTA_HH cback_data;
  std::memset(&cback_data, 0, sizeof(cback_data));
  cback_data.dscp_info = p_cb->dscp_info;
  // The length must go with the pointer: without a map both are cleared, so the length of the
  // block's own descriptor is not left beside a null list.
  cback_data.dscp_info.dl_len = p_cb->hid_srvc.rpt_map != nullptr ? p_cb->hid_srvc.descriptor_len : 0;
  cback_data.dscp_info.dsc_list = p_cb->hid_srvc.rpt_map;
  call_back(BTA_HH_GET_DSCP_EVT, &cback_data);
}

// Registers a device that the application already knows. The block's address must be set
// beforehand, since the background connection is requested for it. The ids, version and flags are
// copied here because bta_hh_add_device_to_list is not given them.
UINT8 bta_hh_le_add_device(tBTA_HH_DEV_CB* p_cb, const tBTA_HH_MAINT_DEV* p_dev_info) {
  const UINT8 handle = static_cast<UINT8>((p_cb->index + 1) << 4);
  p_cb->is_le_device = TRUE;
  bta_hh_cb.le_cb_index[p_cb->index] = p_cb->index;
  p_cb->dscp_info.vendor_id = p_dev_info->dscp_info.vendor_id;
  p_cb->dscp_info.product_id = p_dev_info->dscp_info.product_id;
  p_cb->dscp_info.version = p_dev_info->dscp_info.version;
  p_cb->dscp_info.flag = p_dev_info->dscp_info.flag;
  bta_hh_add_device_to_list(p_cb, handle, p_dev_info->attr_mask, p_dev_info->dscp_info.dsc_list,
                            p_dev_info->dscp_info.dl_len, p_dev_info->sub_class,
                            p_dev_info->dscp_info.ssr_max_latency, p_dev_info->dscp_info.ssr_min_tout,
                            p_dev_info->dscp_info.supervision_tout, p_dev_info->app_id);
  add_dev_bg_conn(p_cb, false);
  return handle;
}

// Can be called repeatedly: pointer and length are cleared together, so a second call finds
// nothing to free.
void bta_hh_le_free_rpt_map(tBTA_HH_DEV_CB* p_cb) {
  if (p_cb->hid_srvc.rpt_map != nullptr) GKI_freebuf(p_cb->hid_srvc.rpt_map);
  p_cb->hid_srvc.rpt_map = nullptr;
  p_cb->hid_srvc.descriptor_len = 0;
}

void bta_hh_le_hid_read_rpt_clt_cfg(const BD_ADDR bd_addr, UINT8 rpt_id) {
  tBTA_HH_DEV_CB* p_cb = find_dev_by_bda(bd_addr);
  if (p_cb == nullptr) {
    APPL_TRACE_ERROR("unknown device");
    return;
  }
  // The id is looked up in the current protocol mode, so in boot mode it selects the boot
  // characteristic and not a Report with the same id.
  const tBTA_HH_LE_RPT* p_rpt = find_rpt_by_idtype(p_cb, cur_mode(p_cb), BTA_HH_RPTT_INPUT, rpt_id);
  if (p_rpt == nullptr) {
    APPL_TRACE_ERROR("bta_hh_le_write_rpt: no matching report");
    return;
  }
  const tBTA_GATTC_CHAR_DESCR_ID d = descr_id(rpt_char_id(p_rpt), kUuidClientConfig);
  bta_hh_le_lower.BTA_GATTC_ReadCharDescr(p_cb->conn_id, &d, 0);
}

// ----- The GATT client's callback -------------------------------------------------------------------

void bta_hh_gattc_callback(UINT8 event, tBTA_GATTC* p_data) {
  APPL_TRACE_DEBUG("bta_hh_gattc_callback event = %d", event);
  if (p_data == nullptr || event > BTA_GATTC_NOTIF_EVT) return;
  tBTA_HH_DEV_CB* p_cb = nullptr;
  switch (event) {
    case BTA_GATTC_REG_EVT: {
      // Without this check a late registration would report an enable to a module that is already
      // shut down.
      if (bta_hh_cb.p_cback == nullptr) return;  // a disable came first
      tBTA_HH cback_data;
      std::memset(&cback_data, 0, sizeof(cback_data));
      if (p_data->reg_oper.status == BTA_GATT_OK) {
        bta_hh_cb.gatt_if = p_data->reg_oper.client_if;
        cback_data.status = BTA_HH_OK;
      } else {
        bta_hh_cb.gatt_if = 0;
        cback_data.status = BTA_HH_ERR;
      }
      call_back(BTA_HH_ENABLE_EVT, &cback_data);
      return;
    }
    case BTA_GATTC_DEREG_EVT:
      // Only the deregistration of this module's own interface completes the disable.
      if (bta_hh_cb.p_cback != nullptr && bta_hh_cb.gatt_if == p_data->reg_oper.client_if) bta_hh_disc_cmpl();
      return;
    case BTA_GATTC_OPEN_EVT:
      // Looked up by address, as the block learns its connection id only from this event.
      p_cb = find_dev_by_bda(p_data->open.remote_bda);
      if (p_cb != nullptr) run_at_once(p_cb, BTA_HH_GATT_OPEN_EVT, p_data);
      return;
    case BTA_GATTC_READ_CHAR_EVT:
    case BTA_GATTC_READ_DESCR_EVT:
      p_cb = find_dev_by_conn_id(p_data->read.conn_id);
      if (p_cb != nullptr)
        run_at_once(p_cb, event == BTA_GATTC_READ_CHAR_EVT ? BTA_HH_GATT_READ_CHAR_CMPL_EVT
                                                           : BTA_HH_GATT_READ_DESCR_CMPL_EVT,
                    p_data);
      return;
    case BTA_GATTC_WRITE_CHAR_EVT:
    case BTA_GATTC_WRITE_DESCR_EVT:
      p_cb = find_dev_by_conn_id(p_data->write.conn_id);
      if (p_cb != nullptr)
        run_at_once(p_cb, event == BTA_GATTC_WRITE_CHAR_EVT ? BTA_HH_GATT_WRITE_CHAR_CMPL_EVT
                                                            : BTA_HH_GATT_WRITE_DESCR_CMPL_EVT,
                    p_data);
      return;
    case BTA_GATTC_CLOSE_EVT: {
      p_cb = find_dev_by_bda(p_data->close.remote_bda);
      if (p_cb == nullptr) return;
      // The close is posted, not run at once, so the actions see it after the current call has
      // finished. The message carries the id and reason because the event's data is not kept.
      auto* p_msg = static_cast<tBTA_HH_LE_CLOSE*>(GKI_getbuf(sizeof(tBTA_HH_LE_CLOSE)));
      if (p_msg != nullptr) {
        std::memset(p_msg, 0, sizeof(*p_msg));
        p_msg->hdr.event = BTA_HH_GATT_CLOSE_EVT;
        p_msg->hdr.layer_specific = p_cb->hid_handle;
        p_msg->conn_id = p_data->close.conn_id;
        p_msg->reason = p_data->close.reason;
        bta_sys_post_msg(p_msg);
      }
      // Cleared right away, before the posted message is handled, so results still arriving for
      // the old connection find no block and le_close does not close it again.
      p_cb->conn_id = BTA_GATT_INVALID_CONN_ID;
      return;
    }
    case BTA_GATTC_SEARCH_CMPL_EVT:
      handle_search_cmpl(p_data->search_cmpl);
      return;
    case BTA_GATTC_SEARCH_RES_EVT:
      handle_search_result(p_data->srvc_res);
      return;
    case BTA_GATTC_NOTIF_EVT:
      handle_notification(p_data->notify);
      return;
    default:
      return;
  }
}
