// The cycling power collector: the client side of the Cycling Power service inside the GATT client
// profile engine. Discovery fills its record; the menu operations configure the descriptors, read
// the feature and location and send control-point requests; responses come back as indications.
#include <cstdio>
#include <cstring>

#include "app/ble/btapp_collectors_int.h"
#include "bta/sys/bta_sys.h"

using namespace ble_collectors;

namespace {

// The 16-bit UUIDs that btapp_cp_char_explore searches for, one for each characteristic the record
// can hold. Each has its own presence bit in the record's options.
constexpr UINT16 kUuidMeas = 0x2A63;
constexpr UINT16 kUuidVector = 0x2A64;
constexpr UINT16 kUuidFeature = 0x2A65;
constexpr UINT16 kUuidCp = 0x2A66;
constexpr UINT16 kUuidLocation = 0x2A5D;

// Byte 0 of a control-point value that answers a request. ParseResponse drops values that begin
// with anything else.
constexpr UINT8 kRspCode = 0x20;
constexpr UINT8 kRspSuccess = 1;
// Values for a client configuration descriptor. The measurement is switched on with 1 and the
// control point with 2, and either is switched off by writing 0.
constexpr UINT16 kNotifyOn = 1;
constexpr UINT16 kIndicateOn = 2;

// Menu ops with a meaning of their own.
constexpr UINT8 kOpSetCumulative = 1;
// Ops from 1 to 15 are both the menu number and the first byte of the request, and the response is
// decoded by the same number. Changing one changes what goes over the air.
constexpr UINT8 kOpUpdateLocation = 2;
constexpr UINT8 kOpRequestLocation = 3;
constexpr UINT8 kOpSetCrank = 4;
constexpr UINT8 kOpRequestCrank = 5;
constexpr UINT8 kOpSetChain = 6;
constexpr UINT8 kOpRequestChain = 7;
constexpr UINT8 kOpSetWeight = 8;
constexpr UINT8 kOpRequestWeight = 9;
constexpr UINT8 kOpSetSpan = 10;
constexpr UINT8 kOpRequestSpan = 11;
constexpr UINT8 kOpStartOffset = 12;
constexpr UINT8 kOpMask = 13;
constexpr UINT8 kOpSamplingRate = 14;
constexpr UINT8 kOpFactoryDate = 15;
constexpr UINT8 kOpResetCumulative = 17;  // sent as op 1 with 0

// Fixed parameters of the set requests.
constexpr UINT32 kCumulativeValue = 65535;
// An index into the names of btapp_cp_location_name, where entry 10 is REAR DROPOUT.
constexpr UINT8 kLocationRearDropout = 10;
// 340 half millimetres make a crank of 170 mm.
constexpr UINT16 kCrankLength = 340;   // half millimetres
constexpr UINT16 kChainLength = 1473;  // millimetres
constexpr UINT16 kChainWeight = 250;   // grams
constexpr UINT16 kSpanLength = 420;    // millimetres
// One mask goes out per mask request, in this order. g_mask_cycle picks the entry, so repeated use
// of the same menu item walks through the table.
constexpr UINT16 kMasks[] = {0x01FF, 0x0155, 0x0010, 0x0030, 0xF155};
constexpr int kMaskCount = sizeof(kMasks) / sizeof(kMasks[0]);
// Two bytes of year and one each for month, day, hour, minute and second.
constexpr UINT16 kFactoryDateLen = 7;

// The position in this table is the bit number in the feature value, so an entry may only be added
// at the end or at its own bit. Each string is used as a format and must hold exactly one %s.
const char* const kFeatureBits[] = {
    "\t Pedal Power Balance Supported: %s",
    "\t Accumulated Torque Supported: %s",
    "\t Wheel Revolution Data Supported: %s",
    "\t Crank Revolution Data Supported: %s",
    "\t Extreme Magnitudes Supported: %s",
    "\t Extreme Angles Supported: %s",
    "\t Top and Bottom Dead Spot Angles Supported: %s",
    "\t Accumulated Energy Supported: %s",
    "\t Offset Accumulation Indicator Supported: %s",
    "\t Offset Compensation Supported: %s",
    "\t Cycling Power Measurement Content Masking Supported: %s",
    "\t Multiple Sensor Locations Supported: %s",
    "\t Crank Length Adjustment Supported: %s",
    "\t Chain Length Adjustment Supported: %s",
    "\t Chain Weight Adjustment Supported: %s",
    "\t Span Length Adjustment Supported: %s",
    "\t Sensor Measurement Context Supported: %s",
    "\t Instantaneous Measurement Direction Supported: %s",
    "\t Factory Calibration Date Supported: %s",
};

// Records are handed out by TakeRecord in Explore, and the engine's service record then keeps a
// pointer to one in p_client. The array is static, so nothing here allocates or frees a record.
tBTAPP_CP_CB g_pool[BTAPP_GATTC_PROFILE_MAX_CLCB];
// Only reported by btapp_cp_enabled. No operation in this collector tests it before acting.
UINT8 g_enabled = 0;
// Counts mask requests over all links together, not per peer: a request to one peer moves the next
// peer on to the following mask.
UINT32 g_mask_cycle = 0;

// Low byte first, as the values come over the air: bytes 54 01 give 0x0154, which is 340.
UINT16 Le16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

// Finds one characteristic of the service; its option bit when found.
bool FindChar(UINT16 conn_id, tBTAPP_CP_CB* cb, UINT16 uuid, tBTA_GATTC_CHAR_ID* p_id, UINT8* p_prop, UINT16 bit,
              const char* p_found, const char* p_missing) {
  const tBT_UUID cond = Uuid16(uuid);
  // The search is limited to the service in cb->srvc_id, so that field has to be set before the
  // first call.
  const tBTA_GATT_STATUS st = btapp_ble_collector_calls.get_first_char(conn_id, &cb->srvc_id, &cond, p_id, p_prop);
  if (st != BTA_GATT_OK) {
    // p_missing is itself the format string and must take one argument, the status. p_found is
    // plain text and is printed through %s.
    APPL_TRACE_ERROR(p_missing, st);
    return false;
  }
  // The bit is what later code goes by to tell a characteristic that was found from an id and
  // property that were not filled in.
  cb->options |= bit;
  APPL_TRACE_DEBUG("%s", p_found);
  return true;
}

// Looks for a descriptor below a characteristic that was already found, so callers run it only
// after FindChar returned true. The warn flag sets the severity of a miss: a warning for the
// measurement's descriptors, an error for the control point's.
void FindDescr(UINT16 conn_id, tBTAPP_CP_CB* cb, const tBTA_GATTC_CHAR_ID& ch, UINT16 uuid,
               tBTA_GATTC_CHAR_DESCR_ID* p_descr, UINT16 bit, const char* p_missing, bool warn) {
  const tBT_UUID cond = Uuid16(uuid);
  const tBTA_GATT_STATUS st = btapp_ble_collector_calls.get_first_char_descr(conn_id, &ch, &cond, p_descr);
  if (st != BTA_GATT_OK) {
    if (warn) {
      APPL_TRACE_WARNING(p_missing, st);
    } else {
      APPL_TRACE_ERROR(p_missing, st);
    }
    return;
  }
  cb->options |= bit;
}

// A response too short for what its op carries: the op is over, and failed.
void Malformed(tBTAPP_CP_CB* cb, UINT16 len) {
  // The trace comes before the reset because it prints the op that is being given up.
  APPL_TRACE_ERROR("malformed CP Control Point response for op %d (len %d)", cb->pending_op, len);
  cb->pending_op = 0;
}

// Takes a control-point value apart: byte 0 is the response code, byte 1 the op answered, byte 2
// the result, and the parameter starts at byte 3. With op 5 pending, 20 05 01 54 01 is a success
// with a parameter of two bytes, 0x0154, so a crank length of 340 half millimetres is traced.
void ParseResponse(tBTAPP_CP_CB* cb, const UINT8* p, UINT16 n) {
  if (n == 0) {
    APPL_TRACE_ERROR("invalid CP control point indication value");
    return;
  }
  // Such a value is not an answer to a request, so the pending op is left standing.
  if (p[0] != kRspCode) return;
  if (n < 2) {
    Malformed(cb, n);
    return;
  }
  // Kept in a local because the traces, the messages and the parameter decoding below all refer to
  // the op that was sent.
  const UINT8 pending = cb->pending_op;
  if (p[1] == pending) {
    APPL_TRACE_DEBUG("Receive ack for CP Control Point operation %s (%d) ", btapp_cp_op_name(pending), pending);
  } else {
    APPL_TRACE_DEBUG("Receive ack for CP Control Point operation MISMATCH orig %s(%d), received %s(%d) ",
                     btapp_cp_op_name(pending), pending, btapp_cp_op_name(p[1]), p[1]);
  }
  // Two bytes carry the acknowledged op but no result, so there is nothing to show the user.
  if (n == 2) return;
  const UINT8 rsp = p[2];
  APPL_TRACE_DEBUG("receive CP response with response value: %s(%d)", btapp_cp_rsp_name(rsp), rsp);
  if (rsp == kRspSuccess) {
    ShowMessage("CP Control Point operation (%d): %s(%d)", pending, btapp_cp_rsp_name(rsp), rsp);
  } else {
    ShowMessage("CP Control Point operation %s(%d): %s(%d)", btapp_cp_op_name(pending), pending,
                btapp_cp_rsp_name(rsp), rsp);
  }
  // Only a success with bytes after the result has a parameter to decode. Past this line left is
  // at least 1, so q[0] can be read without a further check.
  if (rsp != kRspSuccess || n <= 3) return;
  const UINT8* q = p + 3;
  const UINT16 left = static_cast<UINT16>(n - 3);
  // The layout of the parameter is chosen by the op that was sent, since the bytes do not describe
  // themselves.
  switch (pending) {
    case kOpRequestLocation:
      // The parameter is a list with one byte per location, so its length is simply the number of
      // entries. Bytes 05 06 are traced as LEFT CRANK and RIGHT CRANK.
      for (UINT16 i = 0; i < left; ++i) {
        APPL_TRACE_DEBUG("received sensor location: %d (%s)", q[i], btapp_cp_location_name(q[i]));
      }
      return;
    case kOpRequestCrank:
    case kOpRequestChain:
    case kOpRequestWeight:
    case kOpRequestSpan:
    case kOpStartOffset:
      // These five answers share one 16-bit parameter, so one length check covers them all. With a
      // single byte, Le16 would read past the end of the value.
      if (left < 2) return Malformed(cb, n);
      if (pending == kOpRequestCrank) APPL_TRACE_DEBUG("received crank length: %u (1/2 Millimeter units)", Le16(q));
      if (pending == kOpRequestChain) APPL_TRACE_DEBUG("received chain length: %u (1 Millimeter units)", Le16(q));
      if (pending == kOpRequestWeight) APPL_TRACE_DEBUG("received chain weight: %u (1 Gram units)", Le16(q));
      if (pending == kOpRequestSpan) APPL_TRACE_DEBUG("received span length: %d (1 Millimeter units)", Le16(q));
      if (pending == kOpStartOffset) {
        // The offset is the one signed value in this group. Bytes FE FF make 0xFFFE, which the
        // cast turns into -2 instead of 65534.
        APPL_TRACE_DEBUG("received start offset comp: %d (1 Newton or 1/32 Newton units)", static_cast<INT16>(Le16(q)));
      }
      return;
    case kOpSamplingRate:
      // A single byte, already guaranteed by the check on n above the switch.
      APPL_TRACE_DEBUG("received sampling rate: %u (1 Hertz units)", q[0]);
      return;
    case kOpFactoryDate:
      // The year comes first with its low byte leading. DE 07 03 0F 0A 1E 00 is year 0x07DE or
      // 2014, month 3, day 15, 10:30 and 0 seconds, traced as 03/15/2014, 10:30.00.
      if (left < kFactoryDateLen) return Malformed(cb, n);
      APPL_TRACE_DEBUG("received factory calib date: %02d/%02d/%04d (mm/dd/yyyy), %02d:%02d.%02d (hh:mm.ss)", q[2],
                       q[3], Le16(q), q[4], q[5], q[6]);
      return;
    default:
      // Reached when the pending op has no parameter in its answer, such as the set requests, or
      // when no op is pending. The extra bytes are only reported.
      APPL_TRACE_WARNING("pending op: %d, invalid(extra) parameter received (len %d)", pending, n);
      return;
  }
}

// Mode 0 off, 1 on, 2 toggle: the value to write, or false when the state already fits.
bool Target(UINT16 state, UINT16 on_value, UINT8 mode, UINT16* p_value) {
  // *p_value is filled in on every path, even when the result is false. For the control point with
  // on_value 2, mode on gives false in state 2 and writes 2 in state 0.
  switch (mode) {
    case BTAPP_CFG_OFF:
      *p_value = 0;
      return state != 0;
    case BTAPP_CFG_ON:
      *p_value = on_value;
      return state != on_value;
    // Any mode other than off and on lands here and toggles. The result is always true because a
    // toggle always changes the state.
    default:
      *p_value = state == 0 ? on_value : 0;
      return true;
  }
}

// Puts the value into the descriptor and registers for the characteristic's notifications with the
// engine. The state in the record is not touched here; btapp_cp_proc_write_res changes it when the
// completion arrives, so a call made in between still compares with the old state.
void WriteAndRegister(const BD_ADDR bd_addr, UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID& descr,
                      const tBTA_GATTC_CHAR_ID& ch, UINT16 value) {
  WriteCfg(conn_id, descr, value);
  btapp_gattc_profile_register_notif(bd_addr, &ch, TRUE);
}

// Entry point for a discovered service. p_client is set even when TakeRecord gives no record: the
// null is what makes the read, write and notify hooks below ignore this service.
void Explore(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_SRVC_RES* p_res) {
  tBTAPP_CP_CB* cb = TakeRecord(g_pool, p_clcb, BTAPP_GATTC_SVC_CP);
  p_rec->p_client = cb;
  if (cb != nullptr) btapp_cp_char_explore(cb, p_res);
}
void ReadRes(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_READ* p_read) {
  if (p_rec->p_client != nullptr) btapp_cp_proc_read_res(static_cast<tBTAPP_CP_CB*>(p_rec->p_client), p_read);
}
void WriteRes(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write) {
  if (p_rec->p_client != nullptr) btapp_cp_proc_write_res(static_cast<tBTAPP_CP_CB*>(p_rec->p_client), p_write);
}
// The hook returns nothing, so the BOOLEAN of btapp_cp_proc_notify, which tells whether the value
// belonged to this service, is dropped here.
void Notify(UINT16 conn_id, tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_NOTIFY* p_notify) {
  if (p_rec->p_client != nullptr) btapp_cp_proc_notify(conn_id, static_cast<tBTAPP_CP_CB*>(p_rec->p_client), p_notify);
}

// A link that goes with broadcast reception on lets go of its observer reference: observation
// would otherwise run on with nobody to stop it.
void Close(const BD_ADDR peer) {
  tBTAPP_CP_CB* cb = btapp_cp_find(peer);
  // The flag is tested first because a link that took no observer reference has none to give back.
  if (cb != nullptr && cb->observer) btapp_cp_observer_disable(&cb->observer);
}

}  // namespace

// Hands the engine the entry points for this service. The structure starts zeroed, so a hook that
// is not set here is null.
void ble_collectors::RegisterCp() {
  tBTAPP_GATTC_CLIENT c{};
  c.char_explore = Explore;
  c.read_cmpl = ReadRes;
  c.write_cmpl = WriteRes;
  c.notify = Notify;
  c.close = Close;
  btapp_gattc_profile_register_client(BTAPP_GATTC_SVC_CP, &c);
}

// Returns the collector to its start-up state. All records are wiped, with their found ids,
// configuration states and pending ops, and the next mask request begins again with the first
// mask.
void ble_collectors::CpReset() {
  std::memset(g_pool, 0, sizeof g_pool);
  g_enabled = 0;
  g_mask_cycle = 0;
}

// The null at index 0 makes the index equal to the op number, and the test for op >= 1 keeps that
// null from reaching a %s. Op 0, which stands for nothing pending, therefore reads as unknown, as
// do 16 and 17.
const char* btapp_cp_op_name(UINT8 op) {
  static const char* const kNames[] = {nullptr,
                                       "Set Cumulative Value",
                                       "Update Sensor Location",
                                       "Request Sensor Location",
                                       "Set Crank Length",
                                       "Request Crank Length",
                                       "Set Chain Length",
                                       "Request Chain Length",
                                       "Set Chain Weight",
                                       "Request Chain Weight",
                                       "Set Span Length",
                                       "Request Span Length",
                                       "Start Offset Compensation",
                                       "Mask Measurement Content",
                                       "Request Samplong Rate",
                                       "Request Factory Calibration Date"};
  if (op == kRspCode) return "Response Code";
  if (op >= 1 && op < sizeof(kNames) / sizeof(kNames[0])) return kNames[op];
  return "Unknown CP Operation";
}

const char* btapp_cp_rsp_name(UINT8 rsp) { return ControlPointRspName(rsp); }

// The location byte comes from the peer and can have any value, so it is checked against the table
// size first: 14 gives CHEST and 15 the unknown text.
const char* btapp_cp_location_name(UINT8 loc) {
  static const char* const kNames[] = {"OTHER",      "TOP_SHOE",    "IN_SHOE",      "HIP",        "FRONT WHEEL",
                                       "LEFT CRANK", "RIGHT CRANK", "LEFT PEDAL",   "RIGHT PEDAL", "FRONT HUB",
                                       "REAR DROPOUT", "CHAINSTAY", "REAR WHEEL",   "REAR HUB",   "CHEST"};
  return loc < sizeof(kNames) / sizeof(kNames[0]) ? kNames[loc] : "Unknown Location";
}

// For callers that need the record but no connection id, hence the null last argument. The result
// is null when the peer has no record.
tBTAPP_CP_CB* btapp_cp_find(const BD_ADDR bd_addr) { return FindRecord<tBTAPP_CP_CB>(bd_addr, BTAPP_GATTC_SVC_CP, nullptr); }

// Runs once per discovered service and fills the record from the engine's results. A missing
// characteristic does not end the search: its bit just stays clear and the next one is tried.
void btapp_cp_char_explore(tBTAPP_CP_CB* cb, const tBTA_GATTC_SRVC_RES* p_res) {
  const UINT16 conn_id = p_res->conn_id;
  // Cleared first, so that a new discovery does not keep bits for something the peer no longer
  // offers.
  cb->options = 0;
  // Must precede the searches below, which all look inside cb->srvc_id.
  cb->srvc_id = p_res->service_uuid;
  FindChar(conn_id, cb, kUuidFeature, &cb->feature_id, &cb->feature_prop, BTAPP_CP_OPT_FEATURE,
           "*** Found CP Feature Characteristic! ***", "Cannot Find CP Feature Characteristic! (0x%04x)");
  // The descriptors are looked up by meas_id, which is filled only when the characteristic was
  // found, so they are searched only then.
  if (FindChar(conn_id, cb, kUuidMeas, &cb->meas_id, &cb->meas_prop, BTAPP_CP_OPT_MEAS,
               "*** Found CP Measurement Characteristic! ***", "Cannot Find CP Measurement Characteristic! (0x%04x)")) {
    FindDescr(conn_id, cb, cb->meas_id, kUuidCcc, &cb->meas_ccc, BTAPP_CP_OPT_MEAS_CCC,
              "No Measurement CLIENT configuration found! (0x%04x)", true);
    FindDescr(conn_id, cb, cb->meas_id, kUuidScc, &cb->meas_scc, BTAPP_CP_OPT_MEAS_SCC,
              "No Measurement SERVER configuration found! (0x%04x)", true);
  }
  FindChar(conn_id, cb, kUuidLocation, &cb->location_id, &cb->location_prop, BTAPP_CP_OPT_LOCATION,
           "*** Found CP Location Characteristic! ***", "Cannot Find CP Location Characteristic! (0x%04x)");
  if (FindChar(conn_id, cb, kUuidCp, &cb->cp_id, &cb->cp_prop, BTAPP_CP_OPT_CP,
               "*** Found CP Control Point Characteristic! ***",
               "Cannot Find CP Control Point Characteristic! (0x%04x)")) {
    FindDescr(conn_id, cb, cb->cp_id, kUuidCcc, &cb->cp_ccc, BTAPP_CP_OPT_CP_CCC,
              "No CP Control Point client configuration found! (0x%04x)", false);
  }
  // The vector is searched without the two helpers, since its absence is traced as a warning
  // without a status and FindChar would report an error.
  const tBT_UUID vector = Uuid16(kUuidVector);
  if (btapp_ble_collector_calls.get_first_char(conn_id, &cb->srvc_id, &vector, &cb->vector_id, &cb->vector_prop) !=
      BTA_GATT_OK) {
    APPL_TRACE_WARNING("Cannot Find CP Vector Characteristic!");
  } else {
    cb->options |= BTAPP_CP_OPT_VECTOR;
    APPL_TRACE_DEBUG("*** Found CP Vector Characteristic! ***");
    const tBT_UUID ccc = Uuid16(kUuidCcc);
    if (btapp_ble_collector_calls.get_first_char_descr(conn_id, &cb->vector_id, &ccc, &cb->vector_ccc) !=
        BTA_GATT_OK) {
      APPL_TRACE_ERROR("No Vector client configuration found!");
    } else {
      cb->options |= BTAPP_CP_OPT_VECTOR_CCC;
    }
  }
  APPL_TRACE_DEBUG("btapp_cp_char_explore returns options: 0x%04x", cb->options);
}

// Sorts a finished read by the characteristic it belongs to. Feature and location are the two
// values kept; a read of anything else is ignored.
void btapp_cp_proc_read_res(tBTAPP_CP_CB* cb, const tBTA_GATTC_READ* r) {
  // A read without a value counts as length 0 and so ends in the length errors below instead of a
  // null access.
  const UINT16 len = r->p_value != nullptr ? r->p_value->unformat.len : 0;
  const UINT8* p = r->p_value != nullptr ? r->p_value->unformat.p_value : nullptr;
  if (IsChar(cb->feature_id, r->srvc_id, r->char_id)) {
    // On a wrong length the feature value from an earlier read stays in the record.
    if (len != 4 || p == nullptr) {
      APPL_TRACE_ERROR("Unexpected CP Feature value length: %d", len);
      return;
    }
    // Each byte is widened to UINT32 before its shift, as a top byte of 0x80 or more shifted by 24
    // would not fit a signed int. Bytes 0C 10 00 00 give 0x0000100C, so bits 2, 3 and 12 are set:
    // wheel revolutions, crank revolutions and crank length adjustment.
    cb->feature = static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
                  (static_cast<UINT32>(p[3]) << 24);
    APPL_TRACE_EVENT("Received CP Features: 0x%08x", cb->feature);
    // The table holds 19 names, so bits 0 to 18 are listed. Higher bits show up only in the
    // hexadecimal trace above.
    for (UINT32 bit = 0; bit < sizeof(kFeatureBits) / sizeof(kFeatureBits[0]); ++bit) {
      APPL_TRACE_EVENT(kFeatureBits[bit], TrueFalse((cb->feature >> bit) & 1U));
    }
  } else if (IsChar(cb->location_id, r->srvc_id, r->char_id)) {
    if (len != 1 || p == nullptr) {
      APPL_TRACE_ERROR("Unexpected CP Sensor Location value length: %d", len);
      return;
    }
    cb->location = p[0];
    APPL_TRACE_EVENT("Received CP Location: (%s)%d", btapp_cp_location_name(cb->location), cb->location);
  }
}

void btapp_cp_proc_write_res(tBTAPP_CP_CB* cb, const tBTA_GATTC_WRITE* w) {
  // An empty descriptor UUID marks the completion of a write to the characteristic's own value and
  // not to one of its descriptors.
  const bool value_write = w->descr_type.uuid.len == 0;
  if (IsChar(cb->meas_id, w->srvc_id, w->char_id)) {
    if (IsDescr(w->descr_type, kUuidCcc)) {
      cb->meas_cfg = cb->meas_cfg == 0 ? kNotifyOn : 0;
      APPL_TRACE_DEBUG("write measurement client configuration complete status: %d", w->status);
    } else if (IsDescr(w->descr_type, kUuidScc)) {
      cb->broadcast = cb->broadcast == 0 ? 1 : 0;
      APPL_TRACE_DEBUG("write broadcast server configuration complete status: %d", w->status);
    } else {
      APPL_TRACE_ERROR("unexpected measurement/descr write");
    }
  } else if (IsChar(cb->cp_id, w->srvc_id, w->char_id)) {
    if (IsDescr(w->descr_type, kUuidCcc)) {
      cb->cp_cfg = cb->cp_cfg == 0 ? kIndicateOn : 0;
      APPL_TRACE_DEBUG("write CP client configuration complete status: %d", w->status);
    } else if (value_write) {
      // A refused request gets no response, so the op ends here. After a successful write it stays
      // pending, because ParseResponse needs it to decode the indication that follows.
      if (w->status != BTA_GATT_OK) cb->pending_op = 0;
      APPL_TRACE_DEBUG("write CP Control Point complete status: %d", w->status);
    }
  } else if (IsChar(cb->vector_id, w->srvc_id, w->char_id)) {
    if (IsDescr(w->descr_type, kUuidCcc)) {
      cb->vector_cfg = cb->vector_cfg == 0 ? kIndicateOn : 0;
      APPL_TRACE_DEBUG("write CP Vector client configuration complete status: %d", w->status);
    } else if (value_write) {
      if (w->status != BTA_GATT_OK) cb->pending_op = 0;
      APPL_TRACE_DEBUG("write CP Vector complete status: %d", w->status);
    }
  }
}

// Returns TRUE when the value belongs to this service and FALSE when another client has to look at
// it. Control-point values are the only ones parsed here.
BOOLEAN btapp_cp_proc_notify(UINT16 conn_id, tBTAPP_CP_CB* cb, const tBTA_GATTC_NOTIFY* n) {
  const tBTA_GATT_SRVC_ID& sid = n->char_id.srvc_id;
  // Measurement and vector values are claimed but neither decoded nor stored.
  if (IsChar(cb->meas_id, sid, n->char_id.char_id) || IsChar(cb->vector_id, sid, n->char_id.char_id)) return TRUE;
  if (!IsChar(cb->cp_id, sid, n->char_id.char_id)) return FALSE;
  ParseResponse(cb, n->value, n->len);
  APPL_TRACE_DEBUG("receive CP Control Point");
  // An indication has to be confirmed before the server may send its next one. This comes after
  // ParseResponse whatever that made of the value, so a malformed response is confirmed too.
  if (!n->is_notify) {
    btapp_gattc_send_confirm(conn_id, &n->char_id);
  } else {
    APPL_TRACE_WARNING("receive CP notification, suppose to be indication");
  }
  return TRUE;
}

void btapp_cp_enable() {
  g_enabled = 1;
  btapp_gattc_profile_init();
}

UINT8 btapp_cp_enabled() { return g_enabled; }

// The peer's configurations are switched off first, while the profile engine is still running to
// carry the writes. Without a usable address that step is skipped, but the flag and the engine are
// still turned off.
void btapp_cp_disable(const BD_ADDR bd_addr) {
  if (bd_addr != nullptr && !AllZero(bd_addr)) {
    APPL_TRACE_DEBUG("Cycling Power disabling (%02x%02x%02x%02x%02x%02x)", bd_addr[0], bd_addr[1], bd_addr[2],
                     bd_addr[3], bd_addr[4], bd_addr[5]);
    btapp_cp_disconnect(bd_addr);
  } else {
    APPL_TRACE_DEBUG("Cycling Power disabling (NULL)");
  }
  g_enabled = 0;
  btapp_gattc_profile_disable();
}

// Switches off the four configurations on the peer; the link itself is not closed here. Those
// already off are bypassed one by one, so calling this twice does no harm once the writes have
// completed.
void btapp_cp_disconnect(const BD_ADDR bd_addr) {
  if (bd_addr == nullptr || AllZero(bd_addr)) {
    APPL_TRACE_DEBUG("Cycling Power: disconnect bypassed (not connected");
    return;
  }
  APPL_TRACE_DEBUG("Cycling Power: disconnecting (%02x%02x%02x%02x%02x%02x)", bd_addr[0], bd_addr[1], bd_addr[2],
                   bd_addr[3], bd_addr[4], bd_addr[5]);
  btapp_cp_cfg_broadcast(bd_addr, BTAPP_CFG_OFF);
  btapp_cp_cfg_measurement(bd_addr, BTAPP_CFG_OFF);
  btapp_cp_cfg_control_point(bd_addr, BTAPP_CFG_OFF);
  btapp_cp_cfg_vector(bd_addr, BTAPP_CFG_OFF);
}

// The pattern shared by the configuration calls: find the peer's record, let Target work out the
// value, then write and register. A peer without a record is ignored silently, and conn_id is used
// only after that check.
void btapp_cp_cfg_measurement(const BD_ADDR bd_addr, UINT8 mode) {
  UINT16 conn_id;
  tBTAPP_CP_CB* cb = FindRecord<tBTAPP_CP_CB>(bd_addr, BTAPP_GATTC_SVC_CP, &conn_id);
  if (cb == nullptr) return;
  UINT16 value;
  if (!Target(cb->meas_cfg, kNotifyOn, mode, &value)) {
    APPL_TRACE_WARNING("Bypassing MEASUREMENT configuration (already in desired state");
    return;
  }
  WriteAndRegister(bd_addr, conn_id, cb->meas_ccc, cb->meas_id, value);
}

void btapp_cp_cfg_control_point(const BD_ADDR bd_addr, UINT8 mode) {
  UINT16 conn_id;
  tBTAPP_CP_CB* cb = FindRecord<tBTAPP_CP_CB>(bd_addr, BTAPP_GATTC_SVC_CP, &conn_id);
  if (cb == nullptr) return;
  UINT16 value;
  // The control point is switched on for indications, so its on value is 2, and the stored state
  // has to be 2 for mode on to be bypassed.
  if (!Target(cb->cp_cfg, kIndicateOn, mode, &value)) {
    APPL_TRACE_WARNING("Bypassing CONTROL POINT configuration (already in desired state");
    return;
  }
  WriteAndRegister(bd_addr, conn_id, cb->cp_ccc, cb->cp_id, value);
}

void btapp_cp_cfg_vector(const BD_ADDR bd_addr, UINT8 mode) {
  UINT16 conn_id;
  tBTAPP_CP_CB* cb = FindRecord<tBTAPP_CP_CB>(bd_addr, BTAPP_GATTC_SVC_CP, &conn_id);
  if (cb == nullptr) return;
  UINT16 value;
  // Any non-zero vector state is on.
  if (!Target(cb->vector_cfg != 0 ? kNotifyOn : 0, kNotifyOn, mode, &value)) {
    APPL_TRACE_WARNING("Bypassing VECTOR configuration (already in desired state");
    return;
  }
  WriteAndRegister(bd_addr, conn_id, cb->vector_ccc, cb->vector_id, value);
}

// Uses the measurement's server configuration descriptor, and besides the write it takes or
// releases an observer reference.
void btapp_cp_cfg_broadcast(const BD_ADDR bd_addr, UINT8 mode) {
  UINT16 conn_id;
  tBTAPP_CP_CB* cb = FindRecord<tBTAPP_CP_CB>(bd_addr, BTAPP_GATTC_SVC_CP, &conn_id);
  if (cb == nullptr) return;
  const BD_ADDR& a = cb->bd_addr;
  UINT16 value;
  if (!Target(cb->broadcast, 1, mode, &value)) {
    APPL_TRACE_WARNING("Bypassing BROADCAST configuration (already in desired state) [%02x%02x%02x%02x%02x%02x]",
                       a[0], a[1], a[2], a[3], a[4], a[5]);
    return;
  }
  // meas_scc is filled only when this bit is set. The test stands before the observer is touched,
  // so a server without the descriptor leaves no reference behind.
  if (!(cb->options & BTAPP_CP_OPT_MEAS_SCC)) {
    APPL_TRACE_WARNING("BROADCAST not supported by this server! [%02x%02x%02x%02x%02x%02x]", a[0], a[1], a[2], a[3],
                       a[4], a[5]);
    return;
  }
  if (value != 0) {
    APPL_TRACE_DEBUG("Cycling Power: Turning on Rx BROADCAST...[%02x%02x%02x%02x%02x%02x]", a[0], a[1], a[2], a[3],
                     a[4], a[5]);
    // The flag lives in the record so that Close can still release the reference if the link goes
    // before broadcast is turned off.
    btapp_cp_observer_enable(bd_addr, &cb->observer);
  } else {
    APPL_TRACE_DEBUG("Cycling Power: Turning off Rx BROADCAST...[%02x%02x%02x%02x%02x%02x]", a[0], a[1], a[2], a[3],
                     a[4], a[5]);
    btapp_cp_observer_disable(&cb->observer);
  }
  WriteAndRegister(bd_addr, conn_id, cb->meas_scc, cb->meas_id, value);
}

// Only starts the read. The value arrives later in btapp_cp_proc_read_res, which checks, stores
// and traces it.
void btapp_cp_read_feature(const BD_ADDR bd_addr) {
  UINT16 conn_id;
  tBTAPP_CP_CB* cb = FindRecord<tBTAPP_CP_CB>(bd_addr, BTAPP_GATTC_SVC_CP, &conn_id);
  if (cb != nullptr) btapp_ble_collector_calls.read_char(conn_id, &cb->feature_id, kAuthNone);
}

void btapp_cp_read_location(const BD_ADDR bd_addr) {
  UINT16 conn_id;
  tBTAPP_CP_CB* cb = FindRecord<tBTAPP_CP_CB>(bd_addr, BTAPP_GATTC_SVC_CP, &conn_id);
  if (cb != nullptr) btapp_ble_collector_calls.read_char(conn_id, &cb->location_id, kAuthNone);
}

void btapp_cp_write_control_point(const BD_ADDR bd_addr, UINT8 op) {
  UINT16 conn_id;
  tBTAPP_CP_CB* cb = FindRecord<tBTAPP_CP_CB>(bd_addr, BTAPP_GATTC_SVC_CP, &conn_id);
  if (cb == nullptr) return;
  // Room for the longest request: the op byte and a 32-bit parameter. A longer parameter needs a
  // larger array, as the put helpers do not check.
  UINT8 bytes[5];
  UINT16 len = 1;
  bytes[0] = op;
  // Appends with the low byte first and moves len along. Set crank length becomes 04 54 01 with
  // len 3, since 340 is 0x0154.
  auto put16 = [&](UINT16 v) {
    bytes[len++] = static_cast<UINT8>(v & 0xFF);
    bytes[len++] = static_cast<UINT8>(v >> 8);
  };
  // The low half goes first, so 65535 is appended as FF FF 00 00.
  auto put32 = [&](UINT32 v) {
    put16(static_cast<UINT16>(v & 0xFFFF));
    put16(static_cast<UINT16>(v >> 16));
  };
  switch (op) {
    case kOpSetCumulative: put32(kCumulativeValue); break;
    case kOpUpdateLocation: bytes[len++] = kLocationRearDropout; break;
    case kOpSetCrank: put16(kCrankLength); break;
    case kOpSetChain: put16(kChainLength); break;
    case kOpSetWeight: put16(kChainWeight); break;
    case kOpSetSpan: put16(kSpanLength); break;
    case kOpMask:
      // The remainder keeps the index inside the table: with five masks, the sixth request sends
      // 0x01FF again.
      put16(kMasks[g_mask_cycle % kMaskCount]);
      ++g_mask_cycle;
      break;
    case kOpResetCumulative:
      // The menu number 17 never goes over the air. The request is 01 00 00 00 00, a set of the
      // cumulative value to zero.
      bytes[0] = kOpSetCumulative;
      put32(0);
      break;
    default:
      if (op == 0 || op > kOpResetCumulative) {
        APPL_TRACE_ERROR("Write Control Point (Unknown Opcode: %d)", op);
      } else {
        // The request ops, such as 3, 5 or 12, go out as the op byte alone, with len still 1.
        APPL_TRACE_DEBUG("No parameters needed for op code: %d", op);
      }
      break;
  }
  // Taken from bytes[0] and not from op, so that a reset waits for an answer to op 1. It is set
  // before the write is issued, so the completion and the response both find it in place.
  cb->pending_op = bytes[0];
  btapp_ble_collector_calls.write_char(conn_id, &cb->cp_id, BTA_GATTC_TYPE_WRITE, len, bytes, kAuthNone);
}

void btui_cp_show_char_property(const BD_ADDR bd_addr) {
  const tBTAPP_CP_CB* cb = btapp_cp_find(bd_addr);
  if (cb == nullptr) return;
  // A property field has meaning only when its bit is set here, so each block tests the bit before
  // printing. The letters M and O in the other branches mark the characteristic as mandatory or
  // optional.
  const UINT16 o = cb->options;
  if (o & BTAPP_CP_OPT_MEAS) {
    APPL_TRACE_DEBUG(" CP Measurement");
    APPL_TRACE_DEBUG("            property: %s", btui_cp_prop_str(cb->meas_prop).c_str());
    APPL_TRACE_DEBUG("            client configuration %s", (o & BTAPP_CP_OPT_MEAS_CCC) ? "Exist" : "NOT Exist");
  } else {
    APPL_TRACE_DEBUG(" CP Measurement(M) NOT Exist!!");
  }
  if (o & BTAPP_CP_OPT_FEATURE) {
    APPL_TRACE_DEBUG(" CP Feature");
    APPL_TRACE_DEBUG("            property:  %s", btui_cp_prop_str(cb->feature_prop).c_str());
  } else {
    APPL_TRACE_DEBUG(" CP Feature(M) NOT Exist!!");
  }
  if (o & BTAPP_CP_OPT_CP) {
    APPL_TRACE_DEBUG(" CP Control Point");
    APPL_TRACE_DEBUG("            property: %s", btui_cp_prop_str(cb->cp_prop).c_str());
    APPL_TRACE_DEBUG("            client configuration %s", (o & BTAPP_CP_OPT_CP_CCC) ? "Exist" : "NOT Exist");
  } else {
    APPL_TRACE_DEBUG(" CP Control Point(O) NOT Exist!!");
  }
  if (o & BTAPP_CP_OPT_LOCATION) {
    APPL_TRACE_DEBUG(" CP Sensor Location");
    APPL_TRACE_DEBUG("            property:  %s", btui_cp_prop_str(cb->location_prop).c_str());
  } else {
    APPL_TRACE_DEBUG(" CP Sensor Location(O) NOT Exist!!");
  }
}
