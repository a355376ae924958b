/*
 * Runs GATT client and server commands that arrive as messages, with the command code in
 * layer_specific and the arguments at fixed byte offsets. A handler looks up where the command's
 * fields end, drops unknown codes and messages that are too short, then switches on the code,
 * reads the fields through Params and calls an entry of btui_gatt_swrap_calls. That table starts
 * with the real GATT functions and can be put back to them. In the other direction, the installed
 * report hooks pass GATT events on to the reporting functions. A command's end offset and its case
 * in the switch must be changed together.
 */
#include "app/ui/btui_gatt_swrap.h"

#include <cstring>

#include "app/gatt/btapp_gatt.h"
#include "app/ui/btui_swrap.h"
#include "app/ui/btui_swrap_params.h"
#include "base/trace.h"
#include "bta/gatt/bta_gattc_api.h"
#include "bta/gatt/bta_gatts_api.h"
#include "bta/hh/bta_hh_int.h"
#include "gki/gki.h"

namespace {

using btui::Params;

// The HID host's report configuration read runs in the host's own state: under the stack lock.
void hh_read_rpt_clt_cfg(const BD_ADDR bd_addr, UINT8 rpt_id) {
  GkiStackLock lock;
  bta_hh_le_hid_read_rpt_clt_cfg(bd_addr, rpt_id);
}

// The entries are matched by position, so their order must follow the members of the struct. Two
// functions with the same signature could be swapped here and still compile.
constexpr tBTUI_GATT_SWRAP_CALLS kDefaults = {
    btapp_gattc_register,
    btapp_gattc_deregister,
    btapp_gattc_open,
    btapp_gattc_cancel_open,
    btapp_gattc_read,
    btapp_gattc_search_service,
    btapp_gattc_get_first_char,
    btapp_gattc_get_next_char,
    btapp_gattc_get_first_char_descr,
    btapp_gattc_get_next_char_descr,
    btapp_gattc_close,
    btapp_gattc_configure_mtu,
    hh_read_rpt_clt_cfg,
    btapp_gattc_write,
    btapp_gattc_write_descr,
    btapp_gattc_get_first_incl_service,
    btapp_gattc_get_next_incl_service,
    btapp_gattc_send_handle_value_confirm,
    btapp_gattc_register_4_notif,
    btapp_gattc_deregister_4_notif,
    btapp_gattc_prepare_write,
    btapp_gattc_execute_write,
    btapp_gattc_cache_remove,
    BTA_GATTC_Refresh,
    BTA_GATTC_Listen,
    BTA_GATTC_Disable,
    btapp_gatts_register,
    btapp_gatts_deregister,
    btapp_gatts_open,
    btapp_gatts_cancel_open,
    btapp_gatts_close,
    BTA_GATTS_Listen,
    BTA_GATTS_Disable,
    btapp_gatts_send_indication,
    btapp_gatts_set_notif_loop,
};

// Field offsets from the start of the message.
constexpr int kIf = 8;
// The six address bytes fill 9 to 14, so the next field starts at 15. Commands without an
// interface id have the address at 8 instead.
constexpr int kAddr = 9;
constexpr int kFlag15 = 15;
constexpr int kSrvcUuid = 16;
constexpr int kSrvcInst = 18;
constexpr int kPrimary = 19;
constexpr int kCharUuid = 20;
constexpr int kCharInst = 22;
constexpr int kDescrUuid = 24;
// Bytes 26 to 28 change their meaning with the command: the transport flag can be in any of them,
// and some commands read a 16-bit field at 26 or 28.
constexpr int kByte26 = 26;
constexpr int kByte27 = 27;
constexpr int kByte28 = 28;
constexpr int kStartDescrInst = 29;
constexpr int kValueLen = 30;
constexpr int kValue = 32;
// The value area has a fixed size: 32 + 512 = 544. The fields behind it stay at their offsets
// however short the value is.
constexpr int kAuth = 544;
constexpr int kValueTransport = 545;
// The application UUID record: its length word, then the UUID bytes at +4.
constexpr int kAppUuidLen = 8;
constexpr int kAppUuidBytes = 12;
constexpr int kAppUuidEnd = 28;
// The listen commands' reference to a remote address.
constexpr int kListenRef = 12;
// The server's indication and loop fields.
constexpr int kIndHandle = 16;
constexpr int kIndLen = 18;
constexpr int kIndValue = 20;
// Again behind a full-size value area: 20 + 512 = 532.
constexpr int kIndTransport = 532;
constexpr int kLoopCount = 536;

// Descriptors that command 0x070F does not write: this one and the range 0x2904 to 0x2906. Others,
// such as 0x2902, go through.
constexpr UINT16 kDescrExtProps = 0x2900;
constexpr UINT16 kDescrFormatFirst = 0x2904;
constexpr UINT16 kDescrFormatLast = 0x2906;

// The end of the last field a command reads (0: it reads none); -1 for a code outside the table.
int gattc_end(UINT16 cmd) {
  // An end is the offset just past a field: command 0x0702 has its last flag at 16, so its end is
  // 17.
  switch (cmd) {
    case 0x0700: return kAppUuidEnd;
    case 0x0701: return kIf + 1;
    case 0x0702: return kSrvcUuid + 1;
    case 0x0703: return kFlag15;
    case 0x0704: case 0x0705: return kByte27 + 1;
    case 0x0706: return kSrvcInst + 1;
    case 0x0707: case 0x0710: return kCharInst + 1;
    case 0x0708: case 0x0709: case 0x0711: return kByte26 + 1;
    case 0x070A: return kValueLen;
    case 0x070B: case 0x0712: return kFlag15 + 1;
    case 0x070C: return kSrvcUuid + 2;
    case 0x070D: return kIf + BD_ADDR_LEN + 1;
    // These need 546 bytes even for a one-byte value, because they also read the two bytes behind
    // the fixed value area.
    case 0x070E: case 0x070F: case 0x0715: return kValueTransport + 1;
    case 0x0713: case 0x0714: return kCharInst + 1;
    case 0x0716: return kSrvcUuid + 1;
    case 0x0717: case 0x0718: return kIf + BD_ADDR_LEN;
    // Code 0x0719 is known and accepted, but run_gattc does nothing for it; 0x071B calls without
    // arguments.
    case 0x0719: case 0x071B: return 0;
    case 0x071A: return kSrvcUuid + 1;
    default: return -1;
  }
}

int gatts_end(UINT16 cmd) {
  switch (cmd) {
    case 0x0800: return kAppUuidEnd;
    case 0x0801: return kIf + 1;
    case 0x0802: return kSrvcUuid + 1;
    case 0x0803: return kFlag15;
    case 0x0804: return kFlag15 + 1;
    case 0x0805: return kSrvcUuid + 1;
    case 0x0806: return 0;
    case 0x0807: return kIndTransport + 1;
    case 0x0808: return kLoopCount + 4;
    default: return -1;
  }
}

bool flag(const Params& p, int offset) { return p.U8(offset) != 0; }

// The application UUID record; FALSE (traced) when its length is none of 2, 4, 16.
bool app_uuid(const Params& p, const char* p_who, UINT16 cmd, tBT_UUID* p_uuid) {
  // Cleared first, so that a 2-byte or 4-byte UUID leaves no stray bytes in the rest of the
  // record.
  std::memset(p_uuid, 0, sizeof(*p_uuid));
  p_uuid->len = p.U16(kAppUuidLen);
  // The length comes from the message and sets the size of the copy below, so it must be one of
  // the three known sizes before anything is copied.
  if (p_uuid->len != BTA_UUID_LEN_16 && p_uuid->len != BTA_UUID_LEN_32 && p_uuid->len != BTA_UUID_LEN_128) {
    APPL_TRACE_ERROR("%s: cmd %04x refused, UUID length %d", p_who, cmd, p_uuid->len);
    return false;
  }
  std::memcpy(&p_uuid->uu, p.At(kAppUuidBytes), p_uuid->len);
  return true;
}

// The listen commands: only a null reference to an address is taken.
bool null_reference(const Params& p, const char* p_who, UINT16 cmd) {
  // A non-zero reference is refused and not followed; the listen cases then pass nullptr
  // themselves.
  if (p.U32(kListenRef) == 0) return true;
  APPL_TRACE_ERROR("%s: cmd %04x refused, it refers to an address record", p_who, cmd);
  return false;
}

// A value's length word at `len_at`, its bytes from `value_at`: at most 512 and within the message.
bool value_fits(Params& p, int len_at, int value_at, const char* p_who, UINT16 cmd) {
  const UINT16 len = p.U16(len_at);
  // Both tests are needed: a length of 513 fails the first, and a length of 100 in a message that
  // ends sooner fails the second.
  if (len <= BTUI_GATT_SWRAP_MAX_VALUE && p.Has(value_at, len)) return true;
  APPL_TRACE_ERROR("%s: cmd %04x refused, value length %d", p_who, cmd, len);
  return false;
}

// The characteristic of the message; the transport flag at `transport_at` (-1: LE).
tBTAPP_GATTC_CHAR_ARGS char_args(const Params& p, int transport_at) {
  // Reads the fields up to the characteristic instance at 22, so it suits commands that carry them
  // all. Cases that use 20 or 22 for something else correct the result afterwards. The address is
  // a pointer into the message and not a copy.
  tBTAPP_GATTC_CHAR_ARGS a{};
  a.client_if = p.U8(kIf);
  a.bd_addr = p.At(kAddr);
  a.srvc_uuid = p.U16(kSrvcUuid);
  a.srvc_inst = p.U8(kSrvcInst);
  a.is_primary = p.U8(kPrimary);
  a.char_uuid = p.U16(kCharUuid);
  a.char_inst = p.U8(kCharInst);
  a.bredr = transport_at >= 0 && flag(p, transport_at);
  return a;
}

constexpr char kGattc[] = "btui_app_swrap_gattc_evt_hdlr";
constexpr char kGatts[] = "btui_app_swrap_gatts_evt_hdlr";

// Whether the message holds every field of the command; traced when it does not.
bool long_enough(Params& p, int end, const char* p_who, UINT16 cmd) {
  // An end of 0 means that there is nothing to check. Otherwise the range runs from byte 8 up to
  // the end: for 0x0702, 9 bytes from offset 8.
  if (end <= kIf || p.Has(kIf, end - kIf)) return true;
  APPL_TRACE_ERROR("%s: cmd %04x dropped, message too short", p_who, cmd);
  return false;
}

void run_gattc(UINT16 cmd, Params& p) {
  tBTUI_GATT_SWRAP_CALLS& c = btui_gatt_swrap_calls;
  const UINT8 client_if = p.U8(kIf);
  const UINT8* bda = p.At(kAddr);
  switch (cmd) {
    case 0x0700: {
      tBT_UUID uuid;
      if (app_uuid(p, kGattc, cmd, &uuid)) c.gattc_register(&uuid);
      break;
    }
    case 0x0701: c.gattc_deregister(client_if); break;
    case 0x0702: c.gattc_open(client_if, bda, p.U8(kFlag15), flag(p, kSrvcUuid)); break;
    case 0x0703: c.gattc_cancel_open(client_if, bda, p.U8(kFlag15)); break;
    // The descriptor argument is 0 here, while the next command passes the one from the message.
    case 0x0704: c.gattc_read(char_args(p, kByte27), 0, p.U8(kByte26)); break;
    case 0x0705: c.gattc_read(char_args(p, kByte27), p.U16(kDescrUuid), p.U8(kByte26)); break;
    case 0x0706: c.gattc_search_service(client_if, bda, p.U16(kSrvcUuid), flag(p, kSrvcInst)); break;
    case 0x0707: {
      // The characteristic UUID at 20 is the filter; the transport takes the instance's byte.
      tBTAPP_GATTC_CHAR_ARGS a = char_args(p, kCharInst);
      // char_args has also read the transport byte as the instance, so that is cleared.
      a.char_inst = 0;
      c.gattc_get_first_char(a);
      break;
    }
    case 0x0708: c.gattc_get_next_char(char_args(p, kByte26), p.U16(kDescrUuid)); break;
    case 0x0709: c.gattc_get_first_char_descr(char_args(p, kByte26), p.U16(kDescrUuid)); break;
    // A 16-bit field takes 26 and 27 here, so the transport flag moves to 28.
    case 0x070A: c.gattc_get_next_char_descr(char_args(p, kByte28), p.U16(kDescrUuid), p.U16(kByte26)); break;
    case 0x070B: c.gattc_close(client_if, bda, flag(p, kFlag15)); break;
    case 0x070C: c.gattc_configure_mtu(client_if, bda, p.U16(kSrvcUuid)); break;
    case 0x070D: c.hh_read_rpt_clt_cfg(p.At(kIf), p.U8(kIf + BD_ADDR_LEN)); break;
    case 0x070E:
      // Checked before the call, since the length and the value pointer are handed on as they
      // stand in the message.
      if (!value_fits(p, kValueLen, kValue, kGattc, cmd)) break;
      c.gattc_write(char_args(p, kValueTransport), p.U8(kByte26), p.U16(kValueLen), p.At(kValue), p.U8(kAuth));
      break;
    case 0x070F: {
      if (!value_fits(p, kValueLen, kValue, kGattc, cmd)) break;
      const UINT16 descr = p.U16(kDescrUuid);
      // The refusal is just traced and the command ends here, so no write is requested.
      if (descr == kDescrExtProps || (descr >= kDescrFormatFirst && descr <= kDescrFormatLast)) {
        APPL_TRACE_DEBUG("%s: descriptor %04x is not written", kGattc, descr);
        break;
      }
      c.gattc_write_descr(char_args(p, kValueTransport), descr, p.U8(kByte26), p.U16(kValueLen), p.At(kValue),
                          p.U8(kAuth));
      break;
    }
    case 0x0710: {
      // The field at 20 is passed as an argument of its own, and 22 is the transport flag, so what
      // char_args took from them as a characteristic is cleared.
      tBTAPP_GATTC_CHAR_ARGS a = char_args(p, kCharInst);
      a.char_uuid = 0;
      a.char_inst = 0;
      c.gattc_get_first_incl_service(a, p.U16(kCharUuid));
      break;
    }
    case 0x0711: {
      // The fields at 20, 22 and 24 are passed separately here, and the transport flag is at 26.
      tBTAPP_GATTC_CHAR_ARGS a = char_args(p, kByte26);
      a.char_uuid = 0;
      a.char_inst = 0;
      c.gattc_get_next_incl_service(a, p.U16(kCharUuid), p.U8(kCharInst), p.U16(kDescrUuid));
      break;
    }
    case 0x0712: c.gattc_confirm(client_if, bda, flag(p, kFlag15)); break;
    // These two messages have no transport byte; -1 makes char_args choose LE.
    case 0x0713: c.gattc_register_4_notif(char_args(p, -1)); break;
    case 0x0714: c.gattc_deregister_4_notif(char_args(p, -1)); break;
    case 0x0715:
      if (!value_fits(p, kValueLen, kValue, kGattc, cmd)) break;
      // The 16-bit field at 28 ends right before the value length at 30.
      c.gattc_prepare_write(char_args(p, kValueTransport), p.U16(kByte28), p.U16(kValueLen), p.At(kValue),
                            p.U8(kAuth));
      break;
    case 0x0716: c.gattc_execute_write(client_if, bda, p.U8(kFlag15), flag(p, kSrvcUuid)); break;
    // This command and the next start with the address at 8, where others have the interface id.
    case 0x0717: c.gattc_cache_remove(p.At(kIf)); break;
    case 0x0718: c.gattc_refresh(p.At(kIf)); break;
    case 0x071A:
      if (null_reference(p, kGattc, cmd)) c.gattc_listen(client_if, p.U8(kSrvcUuid), nullptr);
      break;
    case 0x071B: c.gattc_disable(); break;
    default: break;  // 0x0719
  }
}

// The server's counterpart of run_gattc. It expects that its caller has already checked the code
// and the message length.
void run_gatts(UINT16 cmd, Params& p) {
  tBTUI_GATT_SWRAP_CALLS& c = btui_gatt_swrap_calls;
  const tGATT_IF server_if = p.U8(kIf);
  const UINT8* bda = p.At(kAddr);
  switch (cmd) {
    case 0x0800: {
      tBT_UUID uuid;
      if (app_uuid(p, kGatts, cmd, &uuid)) c.gatts_register(&uuid);
      break;
    }
    case 0x0801: c.gatts_deregister(server_if); break;
    case 0x0802: c.gatts_open(server_if, bda, p.U8(kFlag15), flag(p, kSrvcUuid)); break;
    case 0x0803: c.gatts_cancel_open(server_if, bda, p.U8(kFlag15)); break;
    case 0x0804: c.gatts_close(server_if, bda, flag(p, kFlag15)); break;
    case 0x0805:
      if (null_reference(p, kGatts, cmd)) c.gatts_listen(server_if, p.U8(kSrvcUuid), nullptr);
      break;
    case 0x0806: c.gatts_disable(); break;
    case 0x0807:
      if (!value_fits(p, kIndLen, kIndValue, kGatts, cmd)) break;
      c.gatts_send_indication(server_if, bda, p.U16(kIndHandle), p.U16(kIndLen), p.At(kIndValue),
                              flag(p, kIndTransport));
      break;
    // The transport flag has the same offset as in the indication command, and the 32-bit count
    // follows at 536.
    case 0x0808: c.gatts_set_notif_loop(server_if, bda, flag(p, kIndTransport), p.U32(kLoopCount)); break;
    default: break;
  }
}

}  // namespace

// Writable, so the calls can be replaced; the run functions look entries up at the time of the
// call, so a change counts from the next command on.
tBTUI_GATT_SWRAP_CALLS btui_gatt_swrap_calls = kDefaults;

// Puts all entries back at once, whichever were replaced.
void btui_gatt_swrap_reset_calls() { btui_gatt_swrap_calls = kDefaults; }

void btui_app_swrap_gattc_evt_hdlr(BT_HDR* p_msg) {
  const UINT16 cmd = p_msg->layer_specific;
  APPL_TRACE_DEBUG("btui_app_swrap_gattc_evt_hdlr : cmd = %04x", cmd);
  const int end = gattc_end(cmd);
  Params p(p_msg);
  // The order matters: a negative end marks an unknown code, which must be dropped first because
  // long_enough would let it pass.
  if (end < 0 || !long_enough(p, end, kGattc, cmd)) return;
  run_gattc(cmd, p);
}

void btui_app_swrap_gatts_evt_hdlr(BT_HDR* p_msg) {
  const UINT16 cmd = p_msg->layer_specific;
  APPL_TRACE_DEBUG("btui_app_swrap_gatts_evt_hdlr : cmd = %04x", cmd);
  const int end = gatts_end(cmd);
  Params p(p_msg);
  // The same check with the server's table; an unknown code is dropped without an error trace.
  if (end < 0 || !long_enough(p, end, kGatts, cmd)) return;
  run_gatts(cmd, p);
}

void btui_gatt_swrap_install_reports() {
  // The client's events and its find results go to the same report function: an event fills the
  // second argument, a find result the third, and the other one is null.
  btapp_gatt_script_reports.gattc = [](UINT8 event, tBTA_GATTC* p_data) {
    btui_swrap_gattc_report(event, p_data, nullptr);
  };
  btapp_gatt_script_reports.gatts = [](UINT8 event, tBTA_GATTS* p_data) { btui_swrap_gatts_report(event, p_data); };
  btapp_gatt_script_reports.find = [](UINT8 event, const tBTAPP_GATTC_FIND_REC* p_rec) {
    btui_swrap_gattc_report(event, nullptr, p_rec);
  };
}
