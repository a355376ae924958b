/*
 * Runs numbered test commands that arrive as messages and sends profile events back as small
 * fixed-size reports. btui_swrap_evt_hdlr splits a command by its high byte: some values go to a
 * profile's handler, the rest to run_command, which checks the message length through Params and
 * then acts. Calls into the stack go mostly through the btui_swrap_calls table, so they can be
 * replaced and later restored with btui_swrap_reset_calls. In the other direction the report
 * functions translate an event into a code with up to four values and pass it to send_report. The
 * GATT reports also keep the registered interface ids for the getters at the end.
 */
#include "app/ui/btui_swrap.h"

#include <cstdlib>
#include <cstring>

#include "app/dm/btapp_dm_ops.h"
#include "app/gatt/btapp_gatt_script.h"
#include "app/profiles/btapp_ag.h"
#include "app/profiles/btapp_avk.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_swrap_params.h"
#include "base/trace.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "host/trace.h"
#include "stack/avrc/avrc_defs.h"

namespace {

// These are compared with the high byte of the command word: command 0x0305 has high byte 3 and
// goes to the kHighAvk branch, while command 14 has high byte 0 and goes to run_command.
constexpr UINT8 kHighMse = 1;
constexpr UINT8 kHighMce = 2;
constexpr UINT8 kHighAvk = 3;
constexpr UINT8 kHighNone = 4;
constexpr UINT8 kHighGattc = 7;
constexpr UINT8 kHighGatts = 8;

constexpr UINT32 kAgFeatureBtrh = 0x10000;
// btrh_state otherwise holds the last value sent, 0 to 2, so the idle state needs a number outside
// that range.
constexpr UINT8 kBtrhNone = 4;
constexpr UINT8 kInqFilterBdAddr = 2;
constexpr UINT8 kHsCmdSendAt = 24;
constexpr int kIndCount = 8;
constexpr UINT16 kUuid16Len = 2;
constexpr UINT16 kUuid128Len = 16;
// Where the 16-byte UUID of commands 13 and 14 sits; its 2-byte form uses the first two bytes.
constexpr int kUuidOffset = 20;

// Entries are matched to the fields by position, so a field added to tBTUI_SWRAP_CALLS needs its
// entry at the same place here. Only hs_command and the mse, mce, gattc and gatts handlers are
// tested for null before use; the other entries must be real functions.
constexpr tBTUI_SWRAP_CALLS kDefaults = {
    BTA_DmBleSetBgConnType,
    BTA_DmSetBleConnScanParams,
    btapp_dm_set_local_name,
    BTA_DmSetEncryption,
    btapp_dm_close_acl_and_delete,
    BTA_DmBleUpdateConnectionParam,
    btapp_dm_monitor_link_rssi,
    BTA_DmBleConfigLocalPrivacy,
    BTA_DmBleSetDataChannelPDULength,
    BTA_DmBleCfgFilterCondition,
    BTA_DmBleEnableFilterCondition,
    bta_fs_co_test_type,
    BTA_AgResult,
    BTA_AgAudioClose,
    btui_ag_proc_call_event,
    nullptr,
    btui_avk_swrap_evt_hdlr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

tBTUI_SWRAP_CALLS btui_swrap_calls = kDefaults;

namespace {

using btui::Params;

// Both ids are 0 until a register report brings one in, and btui_swrap_reset_calls sets them back
// to 0.
UINT8 g_gattc_if = 0;
UINT8 g_gatts_if = 0;

void drop_short(UINT16 cmd) { APPL_TRACE_ERROR("btui_swrap_evt_hdlr: cmd %d dropped, message too short", cmd); }

// The address-record reference of commands 17 and 18: only a null one is taken.
bool null_reference(const Params& p, int offset, UINT16 cmd) {
  // Commands 13 and 14 use this check too. The value comes from the sender and is only compared
  // with zero, never followed as a pointer; a nonzero one ends the command without a filter call.
  if (p.U32(offset) == 0) return true;
  APPL_TRACE_ERROR("btui_swrap_evt_hdlr: cmd %d refused, it refers to an address record", cmd);
  return false;
}

void send_report(const tBTUI_SWRAP_REPORT& rec) {
  // Report functions may pass a record whose code was never filled in; it stops here without a
  // trace.
  if (rec.code == BTUI_SWRAP_NO_REPORT) return;
  if (rec.code == BTUI_SWRAP_UNKNOWN_EVT) {
    APPL_TRACE_DEBUG("Receive UNKNOWN event !");
    return;
  }
  // The record goes out as its raw bytes, so its field order and sizes are the format the receiver
  // sees, and BTUI_SWRAP_REPORT_LEN has to agree with the struct.
  btui_platform.script_report(0, BTUI_SWRAP_REPORT_LEN, reinterpret_cast<const UINT8*>(&rec));
}

// A value of -1 means that the event supplied nothing for that place; report functions overwrite
// only the places they know.
tBTUI_SWRAP_REPORT new_report(INT32 code) { return {code, {-1, -1, -1, -1}}; }

// ----- Audio gateway commands ------------------------------------------------------------------------

void ag_send_ciev(UINT16 id, UINT16 value) {
  // Id 3 with value 1 writes '1' at ind[4]. The stored string has room for one character per
  // indicator, so values 0 to 9 are the ones that give a digit.
  APPL_TRACE_DEBUG("btui_app_swrap_ag_send_ciev, id = %d, value = %d", id, value);
  // Indicators 1..8 sit at 2 (id - 1) of the string; other ids change nothing.
  if (id >= 1 && id <= kIndCount) btapp_ag_cb.ind[2 * (id - 1)] = static_cast<char>('0' + value);
  // The result is sent for ids outside 1..8 as well; only the stored string is limited to that
  // range.
  tBTA_AG_RES_DATA data = {};
  data.ind_id = id;
  data.ind_value = value;
  data.ind_force = 1;
  btui_swrap_calls.ag_result(BTA_AG_HANDLE_ALL, BTA_AG_IND_RES, &data);
}

void ag_send_btrh_result(UINT16 value) {
  tBTA_AG_RES_DATA data = {};
  data.num = value;
  btui_swrap_calls.ag_result(BTA_AG_HANDLE_ALL, BTA_AG_BTRH_RES, &data);
}

void ag_send_btrh(UINT16 value) {
  APPL_TRACE_DEBUG("btui_app_swrap_ag_send_btrh, btrh_value = %d", value);
  if ((btui_cfg.ag_features & kAgFeatureBtrh) == 0) {
    APPL_TRACE_ERROR("btui_app_swrap_ag_send_btrh: BTRH feature not supported");
    return;
  }
  tBTAPP_AG_CB& ag = btapp_ag_cb;
  // The values form a sequence kept in btrh_state: 0 is taken only from the idle state with a
  // ringing call, and 1 or 2 only after 0. A refused value returns before the state and the call
  // event at the end are reached, so it changes nothing.
  switch (value) {
    case 0:
      if (ag.btrh_state != kBtrhNone || ag.call_state != BTAPP_AG_CALL_RINGING) {
        APPL_TRACE_ERROR("Sending BTRH 0 (Put Call on Hold) Error : Wrong State");
        return;
      }
      ag_send_btrh_result(0);
      // A missing call in setup is only traced; the hold result has already gone out and the state
      // still moves to 0.
      if (tBTUI_AG_CALL* p_call = btui_ag_get_call_in_setup()) {
        p_call->state = BTUI_AG_CALL_ACTIVE;
        APPL_TRACE_DEBUG("Call %d moved to ACTIVE", p_call->call_id);
      } else {
        APPL_TRACE_DEBUG("No call in call setup to Connect");
      }
      APPL_TRACE_DEBUG("Sending BTRH 0 (Put Call on Hold)");
      break;
    case 1:
      if (ag.btrh_state != 0) {
        APPL_TRACE_ERROR("Sending BTRH 1 (Accept held incoming call) Error : Wrong State");
        return;
      }
      ag_send_btrh_result(1);
      // The first instance is used if it has audio; otherwise the second one's handle is taken
      // without looking at its audio.
      btui_swrap_calls.ag_audio_close(ag.inst[0].audio ? ag.inst[0].handle : ag.inst[1].handle);
      APPL_TRACE_DEBUG("Sending BTRH 1 (Accept held incoming call)");
      ag.btrh_cmd = 1;
      break;
    case 2:
      if (ag.btrh_state != 0) {
        APPL_TRACE_ERROR("Sending BTRH 2 (Reject held incoming call) Error : Wrong State");
        return;
      }
      ag_send_btrh_result(2);
      // Only the first active call in the table is dropped, and the loop ends right after it.
      for (const tBTUI_AG_CALL& call : btui_ag_call_ent) {
        if (call.in_use && call.state == BTUI_AG_CALL_ACTIVE) {
          btui_ag_drop_call(call.call_id);
          break;
        }
      }
      // The audio of the platform's current connection: the headless platform names none.
      btui_swrap_calls.ag_audio_close(static_cast<UINT16>(btui_platform_null_stub()));
      APPL_TRACE_DEBUG("Sending BTRH 2 (Reject held incoming call)");
      break;
    default:
      APPL_TRACE_ERROR("btui_app_swrap_ag_send_btrh: wrong btrh_value(%d)", value);
      return;
  }
  // After 1 or 2 the state no longer equals 0, so a second accept or reject is refused. From idle
  // (4), the values 0 then 1 leave the state at 1, and a following 2 is rejected as a wrong state.
  ag.btrh_state = static_cast<UINT8>(value);
  btui_swrap_calls.ag_call_event(ag.cur_handle, BTUI_AG_EVT_BTRH, 0);
}

// ----- LE filter conditions ----------------------------------------------------------------------------

void cfg_filter(UINT8 action, UINT8 cond_type, const tBTM_BLE_PF_COND_PARAM* p_cond) {
  btui_swrap_calls.cfg_filter(action, cond_type, p_cond, btui_app_swrap_filt_cback);
}

// The pattern conditions (manufacturer data and the vendor's type 8): a 16-bit value at +10, a
// length at +12 and that many bytes at +13.
bool pattern_cond(Params& p, UINT8 cond_type) {
  // The first check covers bytes 8 to 12, so the length at +12 is known to be present before the
  // second check reads it. A length of 6 then requires bytes 13 to 18.
  if (!p.Has(8, 5) || !p.Has(13, p.U8(12))) return false;
  tBTM_BLE_PF_COND_PARAM cond = {};
  cond.manu_data.company_id = p.U16(10);
  cond.manu_data.data_len = p.U8(12);
  // The pattern is not copied here: the pointer leads into the message and holds only as long as
  // the message does.
  cond.manu_data.p_pattern = p.At(13);
  cfg_filter(p.U8(8), cond_type, &cond);
  return true;
}

// Commands 13 and 14: the service (solicitation) UUID conditions.
bool uuid_cond(Params& p, UINT16 cmd) {
  // 29 bytes from +8 reach up to +36. A 16-byte UUID fills 20 to 35, which puts the logic byte at
  // 36, and that place is the same for the 2-byte form.
  if (!p.Has(8, 29)) return false;
  const UINT16 uuid_len = p.U16(16);
  if (!p.Has(kUuidOffset, uuid_len == kUuid128Len ? kUuid128Len : kUuid16Len)) return false;
  // A refusal returns true because the message was long enough; false would make the caller log it
  // as too short.
  if (!null_reference(p, 12, cmd)) return true;
  tBTM_BLE_PF_COND_PARAM cond = {};
  // Both conditions have the same layout, so one reference serves the two commands and only the
  // member and the condition type differ.
  tBTM_BLE_PF_UUID_COND& u = cmd == 13 ? cond.srvc_uuid : cond.solrc_uuid;
  u.p_target_addr = nullptr;
  if (uuid_len == kUuid16Len) {
    u.uuid.len = kUuid16Len;
    u.uuid.uu.uuid16 = p.U16(kUuidOffset);
  } else if (uuid_len == kUuid128Len) {
    u.uuid.len = kUuid128Len;
    std::memcpy(u.uuid.uu.uuid128, p.At(kUuidOffset), kUuid128Len);
  }
  u.cond_logic = p.U8(36);
  cfg_filter(p.U8(8), cmd == 13 ? BTM_BLE_PF_SRVC_UUID : BTM_BLE_PF_SRVC_SOL_UUID, &cond);
  return true;
}

// ----- The command table -------------------------------------------------------------------------------

// FALSE when the message is too short for the command.
bool run_command(UINT16 cmd, Params& p) {
  BD_ADDR bd_addr;
  // Parameters start at +8. A case checks the length it needs before it reads and returns false if
  // the bytes are not there; refused and unknown commands return true, since false is reserved for
  // short messages.
  switch (cmd) {
    case 2: {
      if (!p.Has(8, 1)) return false;
      const UINT8 type = p.U8(8);
      if (type == kInqFilterBdAddr) {
        // This check comes before anything is stored, so a message without the full address leaves
        // both the filter type and the filter address as they were.
        if (!p.Has(9, 12)) return false;
        char hex[13];
        // The message carries 12 hex digits without a terminator, so they are copied out and ended
        // by hand for the string conversion.
        std::memcpy(hex, p.At(9), 12);
        hex[12] = '\0';
        btui_hex_str_to_bdaddr(hex, btui_cfg.dm_inq_filter_cond.bd_addr);
      }
      btui_cfg.dm_inq_filter_type = type;
      return true;
    }
    case 3:
      if (!p.Has(8, 1)) return false;
      // The selection callback accepts every device it is asked about.
      btui_swrap_calls.set_bg_conn_type(p.U8(8), [](const BD_ADDR, const UINT8*) -> BOOLEAN { return TRUE; });
      return true;
    case 4:
      if (!p.Has(8, 4)) return false;
      btui_swrap_calls.set_conn_scan_params(p.U16(8), p.U16(10));
      return true;
    case 5: {
      const char* p_name = p.Text(8);
      if (p_name == nullptr) return false;
      btui_swrap_calls.set_local_name(p_name);
      return true;
    }
    case 6:
      if (!p.Has(8, 8)) return false;
      std::memcpy(bd_addr, p.At(8), BD_ADDR_LEN);
      // The last two message bytes are passed in swapped order: +15 goes before the callback and
      // +14 after it.
      btui_swrap_calls.set_encryption(bd_addr, p.U8(15), btui_app_dm_encrypt_cback, p.U8(14));
      return true;
    case 7:
      if (!p.Has(8, 8)) return false;
      std::memcpy(bd_addr, p.At(8), BD_ADDR_LEN);
      btui_swrap_calls.close_acl_and_delete(bd_addr, p.U8(14), p.U8(15));
      return true;
    case 8:
      if (!p.Has(8, 14)) return false;
      std::memcpy(bd_addr, p.At(8), BD_ADDR_LEN);
      // The address takes 8 to 13 and the four 16-bit values take 14 to 21, which makes up the 14
      // bytes checked above.
      btui_swrap_calls.update_conn_params(bd_addr, p.U16(14), p.U16(16), p.U16(18), p.U16(20));
      return true;
    case 9:
      if (!p.Has(8, 10)) return false;
      std::memcpy(bd_addr, p.At(8), BD_ADDR_LEN);
      // The thresholds are signed, so the bytes are converted: 0xC4 arrives as 196 and is passed
      // as -60.
      btui_swrap_calls.monitor_link_rssi(bd_addr, static_cast<INT8>(p.U8(14)), static_cast<INT8>(p.U8(15)),
                                         static_cast<INT8>(p.U8(16)), static_cast<INT8>(p.U8(17)));
      return true;
    case 10:
      // The command word's own low byte is the enable flag.
      btui_swrap_calls.config_local_privacy(static_cast<BOOLEAN>(cmd & 0xFF));
      return true;
    case 11:
      if (!p.Has(8, 8)) return false;
      std::memcpy(bd_addr, p.At(8), BD_ADDR_LEN);
      btui_swrap_calls.set_data_length(bd_addr, p.U16(14));
      return true;
    case 12: {
      if (!p.Has(8, 8)) return false;
      tBTM_BLE_PF_COND_PARAM cond = {};
      // The action byte comes first at +8, so the address sits at 9 to 14 and its type at 15.
      std::memcpy(cond.target_addr.bda, p.At(9), BD_ADDR_LEN);
      cond.target_addr.type = p.U8(15);
      cfg_filter(p.U8(8), BTM_BLE_PF_ADDR_FILTER, &cond);
      return true;
    }
    case 13:
    case 14:
      return uuid_cond(p, cmd);
    case 15:
      return pattern_cond(p, BTM_BLE_PF_MANU_DATA);
    case 16: {
      // The name's length at +9 is read only after the first check has shown that it is there. As
      // with the patterns, the name pointer leads into the message.
      if (!p.Has(8, 2) || !p.Has(10, p.U8(9))) return false;
      tBTM_BLE_PF_COND_PARAM cond = {};
      cond.local_name.data_len = p.U8(9);
      cond.local_name.p_data = p.At(10);
      cfg_filter(p.U8(8), BTM_BLE_PF_LOCAL_NAME, &cond);
      return true;
    }
    case 17:
      if (!p.Has(8, 8)) return false;
      // With the reference known to be null, the condition itself is passed as null as well.
      if (null_reference(p, 12, cmd)) cfg_filter(p.U8(8), BTM_BLE_PF_SRVC_DATA, nullptr);
      return true;
    case 18:
      if (!p.Has(8, 4)) return false;
      if (null_reference(p, 8, cmd)) cfg_filter(BTM_BLE_SCAN_COND_CLEAR, BTM_BLE_PF_TYPE_ALL, nullptr);
      return true;
    case 19:
      return pattern_cond(p, 8);
    case 20: {
      if (!p.Has(8, 8)) return false;
      tBLE_BD_ADDR target = {};
      std::memcpy(target.bda, p.At(10), BD_ADDR_LEN);
      // The byte at +9 decides whether the address at 10 to 15 counts; when it is zero the call
      // gets a null target, though the eight bytes must still be present.
      btui_swrap_calls.enable_filter(p.U8(8), p.U8(9) ? &target : nullptr, btui_app_swrap_filt_cback);
      return true;
    }
    case 32:
      if (!p.Has(8, 2)) return false;
      btui_swrap_calls.fs_test_type(p.U8(8), p.U8(9));
      return true;
    case 33: {
      if (!p.Has(8, 1)) return false;
      btapp_ag_cb.inband_ring = p.U8(8);
      tBTA_AG_RES_DATA data = {};
      data.state = p.U8(8);
      btui_swrap_calls.ag_result(BTA_AG_HANDLE_ALL, BTA_AG_INBAND_RING_RES, &data);
      APPL_TRACE_DEBUG("Sent Inband Ringtone setting = %d", p.U8(8));
      return true;
    }
    case 34:
      if (!p.Has(8, 4)) return false;
      ag_send_ciev(p.U16(8), p.U16(10));
      return true;
    case 35:
      if (!p.Has(8, 2)) return false;
      ag_send_btrh(p.U16(8));
      return true;
    case 36:
      if (!p.Has(8, 4)) return false;
      // Only the low byte of the 16-bit error code is stored, while the trace below prints the
      // whole value.
      btapp_ag_cb.atd_err_code = static_cast<UINT8>(p.U16(8));
      btapp_ag_cb.atd_err_timer = p.U16(10);
      APPL_TRACE_DEBUG("btui_app_swrap_ag_set_atd_err, atd_err_code = %d, atd_err_timer = %d", p.U16(8), p.U16(10));
      return true;
    case 37: {
      const char* p_at = p.Text(8);
      if (p_at == nullptr) return false;
      // An AT string can contain carriage returns and other control characters, which would break
      // up the trace line unless escaped. The command itself gets the unescaped text.
      APPL_TRACE_DEBUG("btui_app_swrap_hs_send_at_cmd, at_str = %s", EscapeControlChars(p_at).c_str());
      if (btui_swrap_calls.hs_command != nullptr) btui_swrap_calls.hs_command(1, kHsCmdSendAt, p_at);
      return true;
    }
    default:
      APPL_TRACE_DEBUG("btui_swrap_evt_hdlr, Unknown command");
      return true;
  }
}

}  // namespace

// Besides the calls this forgets the GATT interface ids, so nothing registered under replaced
// calls carries over.
void btui_swrap_reset_calls() {
  btui_swrap_calls = kDefaults;
  g_gattc_if = 0;
  g_gatts_if = 0;
}

void btui_swrap_evt_hdlr(BT_HDR* p_msg) {
  const UINT16 cmd = p_msg->layer_specific;
  tBTUI_MSG_HDLR* p_profile = nullptr;
  switch (cmd >> 8) {
    case kHighMse: p_profile = btui_swrap_calls.mse; break;
    case kHighMce: p_profile = btui_swrap_calls.mce; break;
    case kHighAvk: {
      Params p(p_msg);
      // The channel at +8 and the delay at +10 (delay reports only).
      const bool has = p.Has(8, 4);
      // A message without the four parameter bytes is still delivered, with channel and delay both
      // 0, because only delay reports carry them.
      btui_swrap_calls.avk(cmd, has ? p.U8(8) : 0, has ? p.U16(10) : 0);
      return;
    }
    case kHighNone: return;
    case kHighGattc: p_profile = btui_swrap_calls.gattc; break;
    case kHighGatts: p_profile = btui_swrap_calls.gatts; break;
    default: {
      APPL_TRACE_DEBUG("btui_swrap_evt_hdlr : cmd = %d", cmd);
      Params p(p_msg);
      // run_command comes first, so is_short is asked only after the command returned true; either
      // sign of a short message is logged once.
      if (!run_command(cmd, p) || p.is_short()) drop_short(cmd);
      return;
    }
  }
  // A profile without a handler has a null entry, and its commands are ignored without a trace.
  if (p_profile != nullptr) p_profile(p_msg);
}

// ----- Reports -------------------------------------------------------------------------------------------

void btui_swrap_hs_report(UINT16 code, const tBTA_HS* p_data) {
  tBTUI_SWRAP_REPORT rec = new_report(code);
  // Without event data the report still goes out, carrying the code and four times -1.
  if (p_data != nullptr) {
    const tBTA_HS_VAL& v = p_data->val;
    switch (code) {
      case 0x0500:
      case 0x0516:
      case 0x051C:
        // The digits are picked by position, so the text must have at least four characters: "
        // 3,1" gives 3 and 1.
        rec.value[0] = v.str[1] - '0';
        rec.value[1] = v.str[3] - '0';
        break;
      case 0x0501: rec.value[0] = p_data->conn.peer_features; break;
      case 0x0504:
        // Two numbers are packed into one: 0x0205 is reported as 5 and then 2.
        rec.value[0] = v.num & 0xFF;
        rec.value[1] = v.num >> 8;
        break;
      case 0x0505: case 0x0506: case 0x050C: case 0x050D: case 0x0512: case 0x0513: case 0x0515: case 0x051A:
        rec.value[0] = v.num & 0xFF;
        break;
      default: break;
    }
  }
  send_report(rec);
}

void btui_swrap_ag_report(UINT16 code, const void* p_event) {
  tBTUI_SWRAP_REPORT rec = new_report(code);
  // As in the headset report, a null event still sends its code.
  if (const auto* p_data = static_cast<const tBTA_AG*>(p_event)) {
    const tBTA_AG_VAL& v = p_data->val;
    switch (code) {
      case 0x0601: rec.value[0] = p_data->conn.peer_features; break;
      case 0x0607: case 0x0608: case 0x060D: case 0x0615: case 0x0618: case 0x0619: rec.value[0] = v.idx; break;
      // Text that does not start with a number is reported as 0, which cannot be told apart from a
      // real 0.
      case 0x0611: rec.value[0] = std::atoi(v.str); break;
      case 0x0616: rec.value[0] = v.str[0] - '0'; break;
      default: break;
    }
  }
  send_report(rec);
}

void btui_swrap_avk_report(tBTA_AVK_EVT event, tBTA_AVK* p_data) {
  // Unlike the headset and gateway reports, nothing is sent without data, since the code itself
  // often depends on a status in it.
  if (p_data == nullptr) return;
  INT32 code = BTUI_SWRAP_NO_REPORT;
  tBTUI_SWRAP_REPORT rec = new_report(code);
  // Status 0 is success; a failed event is reported under a code of its own rather than with a
  // status value.
  auto pick = [](UINT8 status, INT32 ok, INT32 failed) { return status == 0 ? ok : failed; };
  switch (event) {
    case BTA_AVK_SIG_OPEN_EVT: code = pick(p_data->sig_open.status, 0x0303, 0x030A); break;
    case BTA_AVK_SIG_CLOSE_EVT:
      // The reason picks one of two code pairs and the status then picks within it: a link timeout
      // with status 0 gives 0x0301, another reason with status 0 gives 0x0304.
      code = p_data->sig_close.reason == BTA_AVK_SIG_CLOSE_LINK_TIMEOUT ? pick(p_data->sig_close.status, 0x0301, 0x0307)
                                                                         : pick(p_data->sig_close.status, 0x0304, 0x030B);
      break;
    case BTA_AVK_OPEN_EVT: code = pick(p_data->open.status, 0x0300, 0x0306); break;
    case BTA_AVK_CLOSE_EVT: code = 0x0302; break;
    case BTA_AVK_START_EVT:
      code = pick(p_data->start.status, 0x0305, 0x0309);
      rec.value[0] = btapp_avk_cb.codec_types[p_data->start.status == 0 ? 0 : 1];
      break;
    case BTA_AVK_STOP_EVT: code = 0x030C; break;
    case BTA_AVK_RC_OPEN_EVT: code = 0x0310; break;
    case BTA_AVK_RC_CLOSE_EVT: code = 0x0311; break;
    case BTA_AVK_REMOTE_CMD_EVT: code = 0x030E; break;
    case BTA_AVK_REMOTE_RSP_EVT: code = 0x030F; break;
    case BTA_AVK_SUSPEND_EVT: code = 0x030D; break;
    case BTA_AVK_META_MSG_EVT: {
      const tBTA_AVK_META_MSG& m = p_data->meta_msg;
      // The first data byte identifies the PDU. An empty message gives -1, which the trace shows
      // as 0xff and the report carries as -1.
      const INT32 pdu = m.p_data != nullptr && m.len > 0 ? m.p_data[0] : -1;
      APPL_TRACE_DEBUG("btui_app_swrap handling BTA_AVK_META_MSG_EVT, ctype=0x%02x, pdu=0x%02x", m.code, pdu & 0xFF);
      code = 0x0312;
      rec.value[0] = m.code;
      rec.value[1] = pdu;
      // Response codes start at 8.
      if (m.code >= 8) {
        APPL_TRACE_DEBUG("btui_app_swrap handling BTA_AVK_META_MSG_EVT response");
        if (pdu == AVRC_PDU_GET_ELEMENT_ATTR) rec.value[2] = 0;
      }
      break;
    }
    default: return;
  }
  // The record was created before the code was known, so the code has to be put in here; events
  // without a code have already returned.
  rec.code = code;
  send_report(rec);
}

void btui_swrap_gattc_report(UINT8 event, const tBTA_GATTC* p_data, const tBTAPP_GATTC_FIND_REC* p_find) {
  struct Row {
    UINT8 event;
    INT32 code;
    bool status;
  };
  // Events without a row get no report from this table. The last column says whether the status in
  // the event data is copied into the first value.
  static constexpr Row kRows[] = {
      {0, 0x0700, true},  {1, 0x0701, false}, {2, 0x070C, true},  {3, 0x0702, true},  {4, 0x0704, true},
      {5, 0x0715, false}, {6, 0x0707, true},  {7, 0x0706, false}, {8, 0x0703, true},  {9, 0x0705, true},
      {11, 0x070A, true}, {12, 0x070B, true}, {14, 0x070D, false}, {15, 0x070E, false}, {17, 0x0714, true},
  };
  tBTUI_SWRAP_REPORT rec = new_report(BTUI_SWRAP_NO_REPORT);
  if (event >= BTAPP_GATTC_FIRST_INCL_SRVC_EVT && event <= BTAPP_GATTC_NEXT_DESCR_EVT) {
    // The find events are consecutive and so are their codes: the event two after the first
    // becomes 0x070F + 2 = 0x0711. The result comes from p_find, not from p_data.
    rec.code = 0x070F + (event - BTAPP_GATTC_FIRST_INCL_SRVC_EVT);
    if (p_find != nullptr) rec.value[0] = p_find->status;
  } else if (event == BTA_GATTC_NOTIF_EVT) {
    // Missing data is reported like an event that is not a notification, as 0x0709.
    rec.code = p_data != nullptr && p_data->notify.is_notify ? 0x0708 : 0x0709;
  } else {
    for (const Row& row : kRows) {
      if (row.event != event) continue;
      rec.code = row.code;
      if (row.status && p_data != nullptr) rec.value[0] = p_data->status;
    }
    // This event reports a fixed 0, whether or not there is data.
    if (event == 5) rec.value[0] = 0;
    // The id is kept whatever the status says, and deregistration sets it back to 0 even without
    // event data.
    if (event == BTA_GATTC_REG_EVT && p_data != nullptr) g_gattc_if = p_data->reg_oper.client_if;
    if (event == BTA_GATTC_DEREG_EVT) g_gattc_if = 0;
  }
  // An event that matched nothing still has the no-report code, which send_report drops.
  send_report(rec);
}

void btui_swrap_gatts_report(UINT8 event, const tBTA_GATTS* p_data) {
  tBTUI_SWRAP_REPORT rec = new_report(BTUI_SWRAP_NO_REPORT);
  switch (event) {
    case BTA_GATTS_REG_EVT:
      rec.code = 0x0802;
      if (p_data != nullptr) {
        g_gatts_if = p_data->reg_oper.server_if;
        rec.value[0] = p_data->reg_oper.status;
      }
      break;
    case BTA_GATTS_DEREG_EVT: rec.code = 0x0803; break;
    case BTA_GATTS_CONNECT_EVT: rec.code = 0x0800; break;
    case BTA_GATTS_DISCONNECT_EVT:
      rec.code = 0x0801;
      // A disconnect always reports 0 here; the event data is not looked at.
      rec.value[0] = 0;
      break;
    case BTA_GATTS_OPEN_EVT:
      rec.code = 0x0804;
      if (p_data != nullptr) rec.value[0] = p_data->status;
      break;
    case BTA_GATTS_CANCEL_OPEN_EVT: rec.code = 0x0805; break;
    case BTA_GATTS_CLOSE_EVT: rec.code = 0x0806; break;
    // Other events end here without a report.
    default: return;
  }
  send_report(rec);
}

void btui_swrap_map_report(UINT16 code, const void* p_event) {
  tBTUI_SWRAP_REPORT rec = new_report(code);
  // This is the offset of the one byte to report within the event's data; -1 means that the code
  // has none. Code 0x0103, for example, reports the byte at offset 7.
  int byte = -1;
  switch (code) {
    case 0x0100: case 0x0101: case 0x0104: case 0x0105: case 0x0107: case 0x010B: case 0x010E: case 0x010F:
    case 0x0200: case 0x0201: case 0x0202: case 0x0203: case 0x0204: case 0x0205: case 0x0206: case 0x0207:
    case 0x020F:
      byte = 0;
      break;
    case 0x0103: byte = 7; break;
    case 0x0208: byte = 10; break;
    case 0x0209: case 0x020A: case 0x020B: case 0x020C: case 0x0210: byte = 2; break;
    case 0x020D: case 0x020E: byte = 13; break;
    case 0x0212: case 0x0213: byte = 3; break;
    case 0x0214: byte = 4; break;
    default: break;
  }
  // The event is read as raw bytes, not through its type, so the offsets above depend on the
  // layout of the event structures and must be changed together with them.
  if (byte >= 0 && p_event != nullptr) rec.value[0] = static_cast<const UINT8*>(p_event)[byte];
  send_report(rec);
}

void btui_app_swrap_filt_report(UINT16 code, UINT8 a, UINT8 b) {
  tBTUI_SWRAP_REPORT rec = new_report(code);
  rec.value[0] = b;
  // Only the configuration report carries the condition type: status 0 for condition type 2
  // becomes 0x0901 with 0, 2, -1, -1, while 0x0900 leaves the second value at -1.
  if (code == 0x0901) rec.value[1] = a;
  send_report(rec);
}

// This is the callback given with every filter command. Enable and configuration results become
// reports; any other action is ignored.
void btui_app_swrap_filt_cback(UINT8 action, UINT8 cond_type, UINT8 status) {
  if (action == BTM_BLE_PF_ENABLE_OP) btui_app_swrap_filt_report(0x0900, cond_type, status);
  if (action == BTM_BLE_PF_CONFIG_OP) btui_app_swrap_filt_report(0x0901, cond_type, status);
}

// Handed to the encryption call of command 6; the result is only traced, and no report follows.
void btui_app_dm_encrypt_cback(const BD_ADDR /*bd_addr*/, UINT8 /*transport*/, UINT8 status) {
  APPL_TRACE_DEBUG("btui_app_dm_encrypt_cback sttaus=%d", status);
}

UINT8 btui_swrap_gattc_if() { return g_gattc_if; }
UINT8 btui_swrap_gatts_if() { return g_gatts_if; }
