// The twin speed and cadence collectors, cycling (0x1816) and running (0x1814): one implementation
// driven by a table of their differences. The running collector hands every measurement to the
// measurement log; the cycling one accepts them unread.
#include <cstdio>
#include <cstring>

#include "app/ble/btapp_collectors_int.h"
#include "bta/sys/bta_sys.h"

using namespace ble_collectors;

namespace {

constexpr UINT16 kUuidScCp = 0x2A55;
constexpr UINT16 kUuidLocation = 0x2A5D;
constexpr UINT8 kRspCode = 0x10;
constexpr UINT8 kRspSuccess = 1;
constexpr UINT16 kNotifyOn = 1;
constexpr UINT16 kIndicateOn = 2;

constexpr UINT8 kOpSetCumulative = 1;
constexpr UINT8 kOpUpdateLocation = 3;
constexpr UINT8 kOpRequestLocation = 4;
constexpr UINT8 kOpChangeDistance = 17;  // sent as op 1 with the cumulative value
// Successive op 17 writes send 65535, 65791, 66047 and so on, so each one carries a different
// value.
constexpr UINT32 kCumulativeStart = 65535;
constexpr UINT32 kCumulativeStep = 256;

// What separates the two collectors. The running member selects the state in Of as well as the
// trace wording, and update_location is the parameter byte sent with op 3. Entry i of feature_bits
// describes bit i of the feature value, so feature_bit_count must not exceed the length of that
// table.
struct Profile {
  const char* tag;
  tBTAPP_GATTC_SVC svc;
  UINT16 meas_uuid;
  UINT16 feature_uuid;
  bool running;
  UINT8 update_location;
  const char* const* feature_bits;
  int feature_bit_count;
};

// These strings serve as trace formats in ReadRes, so each needs exactly one %s, and its position
// has to match the bit it describes.
const char* const kCscBits[] = {"\t Wheel Revolution Data Supported: %s", "\t Crank Revolution Data Supported: %s",
                                "\t Multiple Sensor Locations Supported: %s"};
const char* const kRscBits[] = {"\t Instantaneous Stride Length Measurement Supported: %s",
                                "\t Total Distance Measurement Supported: %s",
                                "\t Walking or Running Status Supported: %s", "\t Calibration Procedure Supported: %s",
                                "\t Multiple Sensor Locations Supported: %s"};

// The values are positional and follow the member order of Profile. Location 4 is WHEEL in
// CscLocationName.
const Profile kCsc = {"CSC", BTAPP_GATTC_SVC_CSC, 0x2A5B, 0x2A5C, false, 4, kCscBits, 3};
const Profile kRsc = {"RSC", BTAPP_GATTC_SVC_RSC, 0x2A53, 0x2A54, true, 7, kRscBits, 5};

// Collector-wide state of one of the twins.
struct Collector {
  // Sized by the engine's link limit, with records handed out in EngineExplore when a peer's
  // service is discovered.
  tBTAPP_SC_CB pool[BTAPP_GATTC_PROFILE_MAX_CLCB];
  UINT8 enabled;
  // Next value for op 17. It belongs to the collector rather than to a link, so peers of the same
  // collector draw from one sequence.
  UINT32 cumulative;
};
Collector g_csc;
Collector g_rsc;

Collector& Of(const Profile& pf) { return pf.running ? g_rsc : g_csc; }

// Names an op for traces and messages. Op 2 has a name for the running collector alone; op 17
// needs none, since it goes out as op 1.
const char* OpName(const Profile& pf, UINT8 op) {
  switch (op) {
    case 1: return "Set/Reset Cumulative Value";
    case 2: return pf.running ? "Start Calibration" : "Unknown CP Operation";
    case 3: return "Update Sensor Location";
    case 4: return "Request Sensor Location";
    case 16: return "Response Code";
    default: return "Unknown CP Operation";
  }
}

const char* CscLocationName(UINT8 loc) {
  static const char* const kNames[] = {"OTHER",     "TOP_SHOE",    "IN_SHOE",    "HIP",
                                       "WHEEL",     "LEFT CRANK",  "RIGHT CRANK", "LEFT PEDAL",
                                       "RIGHT PEDAL", "HUB",       "REAR DROPOUT", "CHAINSTAY"};
  // The location comes from the peer, so it is checked against the table: 11 is CHAINSTAY, and 12
  // or more gives the fallback text.
  return loc < sizeof(kNames) / sizeof(kNames[0]) ? kNames[loc] : "Unknown Location";
}

// Looks up the four characteristics of a discovered service and records in options which were
// found. A missing one is traced and the search goes on, so the record stays usable for the
// others. Code that uses an id or property from the record can tell from its option bit whether
// this discovery filled it in.
void Explore(const Profile& pf, tBTAPP_SC_CB* cb, const tBTA_GATTC_SRVC_RES* p_res) {
  const UINT16 conn_id = p_res->conn_id;
  // Cleared first so that bits from an earlier discovery cannot survive.
  cb->options = 0;
  // Stored before the lookups because each of them searches within this service.
  cb->srvc_id = p_res->service_uuid;
  const tBT_UUID ccc = Uuid16(kUuidCcc);
  const tBT_UUID meas = Uuid16(pf.meas_uuid);
  if (btapp_ble_collector_calls.get_first_char(conn_id, &cb->srvc_id, &meas, &cb->meas_id, &cb->meas_prop) !=
      BTA_GATT_OK) {
    APPL_TRACE_ERROR("Not Find %s measurement!", pf.tag);
  } else {
    cb->options |= BTAPP_SC_OPT_MEAS;
    // The descriptor is looked up only after its characteristic is found, since the search starts
    // from meas_id.
    if (btapp_ble_collector_calls.get_first_char_descr(conn_id, &cb->meas_id, &ccc, &cb->meas_ccc) != BTA_GATT_OK) {
      APPL_TRACE_ERROR("No Measurement client configuration found!");
    } else {
      cb->options |= BTAPP_SC_OPT_MEAS_CCC;
    }
  }
  const tBT_UUID cp = Uuid16(kUuidScCp);
  if (btapp_ble_collector_calls.get_first_char(conn_id, &cb->srvc_id, &cp, &cb->cp_id, &cb->cp_prop) != BTA_GATT_OK) {
    // A warning rather than an error: ShowProperty marks the control point and the location as
    // optional (O), the measurement and the feature as mandatory (M).
    APPL_TRACE_WARNING("Not Find  %s CP!", pf.tag);
  } else {
    cb->options |= BTAPP_SC_OPT_CP;
    if (btapp_ble_collector_calls.get_first_char_descr(conn_id, &cb->cp_id, &ccc, &cb->cp_ccc) != BTA_GATT_OK) {
      APPL_TRACE_ERROR("No %s CP client configuration found!", pf.tag);
    } else {
      cb->options |= BTAPP_SC_OPT_CP_CCC;
    }
  }
  const tBT_UUID feature = Uuid16(pf.feature_uuid);
  if (btapp_ble_collector_calls.get_first_char(conn_id, &cb->srvc_id, &feature, &cb->feature_id,
                                               &cb->feature_prop) != BTA_GATT_OK) {
    APPL_TRACE_ERROR("Not Find  %s Feature!", pf.tag);
  } else {
    cb->options |= BTAPP_SC_OPT_FEATURE;
  }
  const tBT_UUID location = Uuid16(kUuidLocation);
  if (btapp_ble_collector_calls.get_first_char(conn_id, &cb->srvc_id, &location, &cb->location_id,
                                               &cb->location_prop) != BTA_GATT_OK) {
    APPL_TRACE_WARNING("Not Find  %s Location!", pf.tag);
  } else {
    cb->options |= BTAPP_SC_OPT_LOCATION;
  }
}

// Sorts a completed read by characteristic id and stores the value if its length is exact. Results
// for other characteristics are ignored.
void ReadRes(const Profile& pf, tBTAPP_SC_CB* cb, const tBTA_GATTC_READ* r) {
  // A missing value becomes length 0, which the length checks below reject, so p is not
  // dereferenced.
  const UINT16 len = r->p_value != nullptr ? r->p_value->unformat.len : 0;
  const UINT8* p = r->p_value != nullptr ? r->p_value->unformat.p_value : nullptr;
  if (IsChar(cb->feature_id, r->srvc_id, r->char_id)) {
    if (len != 2 || p == nullptr) {
      APPL_TRACE_ERROR("Unexpected %s Feature value length: %d", pf.tag, len);
      return;
    }
    // Low byte first: 05 00 gives 0x0005, which reports bits 0 and 2 as supported. For the running
    // collector, Notify later passes this value to the measurement log.
    cb->feature = static_cast<UINT16>(p[0] | (p[1] << 8));
    APPL_TRACE_EVENT("Received %s Feature: 0x%04x", pf.tag, cb->feature);
    for (int bit = 0; bit < pf.feature_bit_count; ++bit) {
      APPL_TRACE_EVENT(pf.feature_bits[bit], TrueFalse((cb->feature >> bit) & 1U));
    }
  } else if (IsChar(cb->location_id, r->srvc_id, r->char_id)) {
    if (len != 1 || p == nullptr) {
      APPL_TRACE_ERROR("Unexpected %s Sensor Location value length: %d", pf.tag, len);
      return;
    }
    cb->location = p[0];
    if (pf.running) {
      APPL_TRACE_ERROR("Received RSC Location: %d", cb->location);
    } else {
      APPL_TRACE_EVENT("Received CSC Location: (%s)%d", CscLocationName(cb->location), cb->location);
    }
  }
}

// Handles write completions for both collectors; nothing here depends on the profile, so none is
// passed.
void WriteRes(tBTAPP_SC_CB* cb, const tBTA_GATTC_WRITE* w) {
  if (IsChar(cb->meas_id, w->srvc_id, w->char_id)) {
    if (IsDescr(w->descr_type, kUuidCcc)) {
      // Toggle sends the opposite of this state but does not change it; the change is made here,
      // at completion. From 0, one toggle writes 1 and stores 1, and the next writes 0.
      cb->meas_cfg = cb->meas_cfg == 0 ? kNotifyOn : 0;
      APPL_TRACE_DEBUG("write measurement client configuration complete status: %d", w->status);
    } else {
      APPL_TRACE_ERROR("unexpected measurement/descr write");
    }
  } else if (IsChar(cb->cp_id, w->srvc_id, w->char_id)) {
    if (IsDescr(w->descr_type, kUuidCcc)) {
      cb->cp_cfg = cb->cp_cfg == 0 ? kIndicateOn : 0;
      APPL_TRACE_DEBUG("write CP client configuration complete status: %d", w->status);
    } else if (w->descr_type.uuid.len == 0) {
      // An empty descriptor UUID marks a write to the control point itself. After a failed write
      // no response is to be expected, so the op is forgotten; after a good one it stays for
      // ParseResponse to compare.
      if (w->status != BTA_GATT_OK) cb->pending_op = 0;
      APPL_TRACE_DEBUG("write CP complete status: %d", w->status);
    }
  }
}

// Decodes a control point response: the response code 0x10, the op it answers, a result, then any
// parameters. For example, 10 04 01 02 03 answers op 4 with success and traces locations 2 and 3.
// Each length is tested before the byte it covers is read.
void ParseResponse(const Profile& pf, tBTAPP_SC_CB* cb, const UINT8* p, UINT16 n) {
  if (n == 0) {
    APPL_TRACE_ERROR("invalid CP indication value");
    return;
  }
  if (p[0] != kRspCode) return;
  // Copied up front because the malformed branch names the op and then clears the field.
  const UINT8 pending = cb->pending_op;
  if (n < 2) {
    APPL_TRACE_ERROR("malformed %s Control Point response for op %d (len %d)", pf.tag, pending, n);
    cb->pending_op = 0;
    return;
  }
  // A mismatch is traced but does not stop the decoding; the result below is still shown against
  // the pending op.
  if (p[1] == pending) {
    if (pf.running) {
      APPL_TRACE_EVENT("Receive ack for RSC Control Point operation %s (%d) ", OpName(pf, pending), pending);
    } else {
      APPL_TRACE_DEBUG("Receive ack for CSC Control Point operation %s (%d) ", OpName(pf, pending), pending);
    }
  } else if (pf.running) {
    APPL_TRACE_ERROR("Receive ack for RSC Control Point operation MISMATCH orig %s(%d), received %s(%d) ",
                     OpName(pf, pending), pending, OpName(pf, p[1]), p[1]);
  } else {
    APPL_TRACE_DEBUG("Receive ack for CSC Control Point operation MISMATCH orig %s(%d), received %s(%d) ",
                     OpName(pf, pending), pending, OpName(pf, p[1]), p[1]);
  }
  // Two bytes carry no result, so there is nothing to show.
  if (n == 2) return;
  const UINT8 rsp = p[2];
  APPL_TRACE_DEBUG("receive CP response with response value: %s(%d)", ControlPointRspName(rsp), rsp);
  if (rsp == kRspSuccess) {
    ShowMessage("%s Control Point operation (%d): %s(%d)", pf.tag, pending, ControlPointRspName(rsp), rsp);
  } else {
    ShowMessage("%s Control Point operation %s(%d): %s(%d)", pf.tag, OpName(pf, pending), pending, ControlPointRspName(rsp), rsp);
  }
  // Parameters are looked at only after a success and when bytes follow the result.
  if (rsp != kRspSuccess || n <= 3) return;
  if (pending != kOpRequestLocation) {
    if (pf.running) {
      APPL_TRACE_ERROR("pending op: %d, invalid(extra) parameter received", pending);
    } else {
      APPL_TRACE_WARNING("pending op: %d, invalid(extra) parameter received (len %d)", pending, n);
    }
  }
  for (UINT16 i = 3; i < n; ++i) APPL_TRACE_DEBUG("receive sensor location: %d", p[i]);
}

// Returns TRUE when the value belongs to this collector's measurement or control point, FALSE
// otherwise. EngineNotify drops the result, while btapp_csc_proc_notify and btapp_rsc_proc_notify
// pass it on to their callers.
BOOLEAN Notify(const Profile& pf, UINT16 conn_id, tBTAPP_SC_CB* cb, const tBTA_GATTC_NOTIFY* n) {
  const tBTA_GATT_SRVC_ID& sid = n->char_id.srvc_id;
  if (IsChar(cb->meas_id, sid, n->char_id.char_id)) {
    // The feature value goes along because the log needs it to decide whether the running flag
    // counts.
    if (pf.running) btui_platform_rsc_save_measurement(cb->feature, n->value, n->len);
    return TRUE;
  }
  if (!IsChar(cb->cp_id, sid, n->char_id.char_id)) return FALSE;
  ParseResponse(pf, cb, n->value, n->len);
  APPL_TRACE_DEBUG("receive %s Control Point", pf.tag);
  if (!n->is_notify) {
    // An indication has to be confirmed before the peer may send another; a notification takes no
    // confirmation.
    btapp_gattc_send_confirm(conn_id, &n->char_id);
  } else {
    APPL_TRACE_WARNING("receive CP notification, suppose to be indication");
  }
  return TRUE;
}

// Switches notifications of the measurement, or indications of the control point, to the opposite
// of the stored state. A peer without a record is left alone.
void Toggle(const Profile& pf, const BD_ADDR bd_addr, bool control_point) {
  UINT16 conn_id;
  tBTAPP_SC_CB* cb = FindRecord<tBTAPP_SC_CB>(bd_addr, pf.svc, &conn_id);
  if (cb == nullptr) return;
  const UINT16 state = control_point ? cb->cp_cfg : cb->meas_cfg;
  const UINT16 on = control_point ? kIndicateOn : kNotifyOn;
  // From state 0 this writes 1 for the measurement or 2 for the control point; from any other
  // state it writes 0.
  WriteCfg(conn_id, control_point ? cb->cp_ccc : cb->meas_ccc, state == 0 ? on : 0);
  btapp_gattc_profile_register_notif(bd_addr, control_point ? &cb->cp_id : &cb->meas_id, TRUE);
}

// Only starts the read; the value is stored by ReadRes when the engine reports completion.
void Read(const Profile& pf, const BD_ADDR bd_addr, bool location) {
  UINT16 conn_id;
  tBTAPP_SC_CB* cb = FindRecord<tBTAPP_SC_CB>(bd_addr, pf.svc, &conn_id);
  if (cb != nullptr) btapp_ble_collector_calls.read_char(conn_id, location ? &cb->location_id : &cb->feature_id, kAuthNone);
}

// Builds the bytes for one op and writes them with response. The outcome comes in two steps:
// WriteRes sees the write complete, then ParseResponse gets the peer's answer.
void WriteControlPoint(const Profile& pf, const BD_ADDR bd_addr, UINT8 op) {
  UINT16 conn_id;
  tBTAPP_SC_CB* cb = FindRecord<tBTAPP_SC_CB>(bd_addr, pf.svc, &conn_id);
  if (cb == nullptr) return;
  // Five bytes hold the longest request, an op followed by a 32-bit value.
  UINT8 bytes[5] = {op};
  UINT16 len = 1;
  auto put32 = [&](UINT32 v) {
    // Appends the value low byte first and advances len: 65791, or 0x000100FF, becomes FF 00 01
    // 00.
    for (int i = 0; i < 4; ++i) bytes[len++] = static_cast<UINT8>(v >> (8 * i));
  };
  switch (op) {
    case kOpSetCumulative: put32(0); break;
    case kOpChangeDistance:
      // 17 is a local choice and not an op for the peer, so it is replaced before sending.
      bytes[0] = kOpSetCumulative;
      put32(Of(pf).cumulative);
      Of(pf).cumulative += kCumulativeStep;
      break;
    // Gives 03 04 for cycling and 03 07 for running.
    case kOpUpdateLocation: bytes[len++] = pf.update_location; break;
    default: APPL_TRACE_DEBUG("no more parameter needed for op code: %d", op); break;
  }
  // Takes the byte actually sent, so after op 17 the peer's answer for op 1 matches. Set before
  // the write so that its completion finds the right op.
  cb->pending_op = bytes[0];
  btapp_ble_collector_calls.write_char(conn_id, &cb->cp_id, BTA_GATTC_TYPE_WRITE, len, bytes, kAuthNone);
}

// Traces what Explore found and sends nothing to the peer. Each property is printed only under its
// option bit, since it is not filled in for a missing characteristic.
void ShowProperty(const Profile& pf, const BD_ADDR bd_addr) {
  const tBTAPP_SC_CB* cb = FindRecord<tBTAPP_SC_CB>(bd_addr, pf.svc, nullptr);
  if (cb == nullptr) return;
  const UINT8 o = cb->options;
  if (o & BTAPP_SC_OPT_MEAS) {
    APPL_TRACE_DEBUG(" %s Measurement", pf.tag);
    APPL_TRACE_DEBUG("            property: %s", btui_cp_prop_str(cb->meas_prop).c_str());
    APPL_TRACE_DEBUG("            client configuration %s", (o & BTAPP_SC_OPT_MEAS_CCC) ? "Exist" : "NOT Exist");
  } else {
    APPL_TRACE_DEBUG(" %s Measurement(M) NOT Exist!!", pf.tag);
  }
  if (o & BTAPP_SC_OPT_FEATURE) {
    APPL_TRACE_DEBUG(" %s Feature", pf.tag);
    APPL_TRACE_DEBUG("            property:  %s", btui_cp_prop_str(cb->feature_prop).c_str());
  } else {
    APPL_TRACE_DEBUG(" %s Feature(M) NOT Exist!!", pf.tag);
  }
  if (o & BTAPP_SC_OPT_LOCATION) {
    APPL_TRACE_DEBUG(" %s Sensor Location", pf.tag);
    APPL_TRACE_DEBUG("            property:  %s", btui_cp_prop_str(cb->location_prop).c_str());
  } else {
    APPL_TRACE_DEBUG(" %s Sensor Location(O) NOT Exist!!", pf.tag);
  }
  if (o & BTAPP_SC_OPT_CP) {
    APPL_TRACE_DEBUG(" %s Control Point", pf.tag);
    APPL_TRACE_DEBUG("            property: %s", btui_cp_prop_str(cb->cp_prop).c_str());
    APPL_TRACE_DEBUG("            client configuration %s", (o & BTAPP_SC_OPT_CP_CCC) ? "Exist" : "NOT Exist");
  } else {
    APPL_TRACE_DEBUG(" %s Control Point(O) NOT Exist!!", pf.tag);
  }
}

// The engine's rows.
template <const Profile& PF>
void EngineExplore(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_SRVC_RES* p_res) {
  tBTAPP_SC_CB* cb = TakeRecord(Of(PF).pool, p_clcb, PF.svc);
  // Stored even when null, as happens when no record could be taken. The read, write and notify
  // rows test p_client and then skip the service.
  p_rec->p_client = cb;
  if (cb != nullptr) Explore(PF, cb, p_res);
}
template <const Profile& PF>
void EngineRead(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_READ* p_read) {
  if (p_rec->p_client != nullptr) ReadRes(PF, static_cast<tBTAPP_SC_CB*>(p_rec->p_client), p_read);
}
template <const Profile& PF>
void EngineWrite(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write) {
  if (p_rec->p_client != nullptr) WriteRes(static_cast<tBTAPP_SC_CB*>(p_rec->p_client), p_write);
}
template <const Profile& PF>
void EngineNotify(UINT16 conn_id, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_NOTIFY* p_notify) {
  if (p_rec->p_client != nullptr) Notify(PF, conn_id, static_cast<tBTAPP_SC_CB*>(p_rec->p_client), p_notify);
}
// Registers one collector with the engine. Its callbacks are plain function pointers that receive
// no profile, so the profile is a template argument and each collector gets its own set of
// functions.
template <const Profile& PF>
void Register() {
  // Value-initialised so that hooks not set below stay null.
  tBTAPP_GATTC_CLIENT c{};
  c.char_explore = EngineExplore<PF>;
  c.read_cmpl = EngineRead<PF>;
  c.write_cmpl = EngineWrite<PF>;
  c.notify = EngineNotify<PF>;
  btapp_gattc_profile_register_client(PF.svc, &c);
}

// Puts a collector back to its starting state. It does not call the engine, so a user taken by an
// enable is not dropped here.
void Reset(Collector& c) {
  std::memset(c.pool, 0, sizeof c.pool);
  c.enabled = 0;
  c.cumulative = kCumulativeStart;
}

// Needed for the cumulative value: static storage starts at zero, while the first op 17 is meant
// to send 65535.
struct InitOnce {
  InitOnce() {
    Reset(g_csc);
    Reset(g_rsc);
  }
} g_init_once;

}  // namespace

void ble_collectors::RegisterSc() {
  Register<kCsc>();
  Register<kRsc>();
}
void ble_collectors::ScReset() {
  Reset(g_csc);
  Reset(g_rsc);
}

// The functions from here on bind the shared code to one collector by passing kCsc or kRsc, so a
// change in behaviour belongs in the shared function and reaches both.
void btapp_csc_char_explore(tBTAPP_CSC_CB* p_cb, const tBTA_GATTC_SRVC_RES* p_res) { Explore(kCsc, p_cb, p_res); }
void btapp_rsc_char_explore(tBTAPP_RSC_CB* p_cb, const tBTA_GATTC_SRVC_RES* p_res) { Explore(kRsc, p_cb, p_res); }
void btapp_csc_proc_read_res(tBTAPP_CSC_CB* p_cb, const tBTA_GATTC_READ* p_read) { ReadRes(kCsc, p_cb, p_read); }
void btapp_rsc_proc_read_res(tBTAPP_RSC_CB* p_cb, const tBTA_GATTC_READ* p_read) { ReadRes(kRsc, p_cb, p_read); }
void btapp_csc_proc_write_res(tBTAPP_CSC_CB* p_cb, const tBTA_GATTC_WRITE* p_write) { WriteRes(p_cb, p_write); }
void btapp_rsc_proc_write_res(tBTAPP_RSC_CB* p_cb, const tBTA_GATTC_WRITE* p_write) { WriteRes(p_cb, p_write); }
BOOLEAN btapp_csc_proc_notify(UINT16 conn_id, tBTAPP_CSC_CB* p_cb, const tBTA_GATTC_NOTIFY* p_notify) {
  return Notify(kCsc, conn_id, p_cb, p_notify);
}
BOOLEAN btapp_rsc_proc_notify(UINT16 conn_id, tBTAPP_RSC_CB* p_cb, const tBTA_GATTC_NOTIFY* p_notify) {
  return Notify(kRsc, conn_id, p_cb, p_notify);
}

// Enabled is a flag and not a count, but the engine is called every time, so enables and disables
// must be paired one for one.
void btapp_csc_enable() {
  g_csc.enabled = 1;
  btapp_gattc_profile_init();
}
void btapp_rsc_enable() {
  g_rsc.enabled = 1;
  btapp_gattc_profile_init();
}
UINT8 btapp_csc_enabled() { return g_csc.enabled; }
UINT8 btapp_rsc_enabled() { return g_rsc.enabled; }
void btapp_csc_disable() {
  g_csc.enabled = 0;
  btapp_gattc_profile_disable();
}
void btapp_rsc_disable() {
  g_rsc.enabled = 0;
  btapp_gattc_profile_disable();
}
// The last argument picks the target: false for the measurement, true for the control point. In
// the read functions below, it picks the feature or the location.
void btapp_csc_toggle_measurement(const BD_ADDR bd_addr) { Toggle(kCsc, bd_addr, false); }
void btapp_rsc_toggle_measurement(const BD_ADDR bd_addr) { Toggle(kRsc, bd_addr, false); }
void btapp_csc_toggle_control_point(const BD_ADDR bd_addr) { Toggle(kCsc, bd_addr, true); }
void btapp_rsc_toggle_control_point(const BD_ADDR bd_addr) { Toggle(kRsc, bd_addr, true); }
void btapp_csc_read_feature(const BD_ADDR bd_addr) { Read(kCsc, bd_addr, false); }
void btapp_rsc_read_feature(const BD_ADDR bd_addr) { Read(kRsc, bd_addr, false); }
void btapp_csc_read_location(const BD_ADDR bd_addr) { Read(kCsc, bd_addr, true); }
void btapp_rsc_read_location(const BD_ADDR bd_addr) { Read(kRsc, bd_addr, true); }
void btapp_csc_write_control_point(const BD_ADDR bd_addr, UINT8 op) { WriteControlPoint(kCsc, bd_addr, op); }
void btapp_rsc_write_control_point(const BD_ADDR bd_addr, UINT8 op) { WriteControlPoint(kRsc, bd_addr, op); }
void btui_csc_show_char_property(const BD_ADDR bd_addr) { ShowProperty(kCsc, bd_addr); }
void btui_rsc_show_char_property(const BD_ADDR bd_addr) { ShowProperty(kRsc, bd_addr); }
// Returning the shared record without a cast works only while tBTAPP_CSC_CB and tBTAPP_RSC_CB name
// the same type as tBTAPP_SC_CB. The result is null when no record is found for the address.
tBTAPP_CSC_CB* btapp_csc_find(const BD_ADDR bd_addr) { return FindRecord<tBTAPP_SC_CB>(bd_addr, BTAPP_GATTC_SVC_CSC, nullptr); }
tBTAPP_RSC_CB* btapp_rsc_find(const BD_ADDR bd_addr) { return FindRecord<tBTAPP_SC_CB>(bd_addr, BTAPP_GATTC_SVC_RSC, nullptr); }
