// Arbitrary script command messages into the sample UI's dispatcher, with a length word that may
// say anything: every call made must only be handed bytes inside both the message's parameters
// and its buffer, and a text handed on must end there (the GATT commands' too); the message access
// commands (high bytes 1 and 2) copy their texts into fields of their own, which must end within
// them. Input: [command word][length word][bytes].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/profiles/btapp_ag.h"
#include "app/ui/btui_gatt_swrap.h"
#include "app/ui/btui_map_ui.h"
#include "app/ui/btui_swrap.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"

namespace {

// The half-open range [g_lo, g_hi) that a pointer handed on must stay inside.
// LLVMFuzzerTestOneInput sets both ends for each message before it dispatches, and the stubs below
// compare against them while the dispatcher runs.
const UINT8* g_lo = nullptr;
const UINT8* g_hi = nullptr;

// A length of zero passes with whatever pointer comes with it, null included, because no byte
// would be read. Otherwise the last byte may sit right before g_hi: with 10 bytes of parameters,
// offset 6 with n 4 passes and offset 6 with n 5 aborts.
void Within(const void* p, size_t n) {
  const auto* b = static_cast<const UINT8*>(p);
  if (n == 0) return;
  if (b < g_lo || b + n > g_hi) std::abort();
}

// The terminator has to be found before g_hi, so a text that runs up to the end of the parameters
// without a zero aborts. Within(p, 1) also rejects an empty text that starts at g_hi itself, as
// its terminator would lie outside.
void Text(const char* p) {
  if (p == nullptr) std::abort();
  const void* end = std::memchr(p, 0, static_cast<size_t>(g_hi - reinterpret_cast<const UINT8*>(p)));
  Within(p, 1);
  if (end == nullptr) std::abort();
}

// A copied text must end within its field.
void Ends(const char* p, size_t field) {
  // strnlen returns the field size when it meets no zero in the field, so a field of 17 takes at
  // most 16 characters and its terminator.
  if (p == nullptr || strnlen(p, field) >= field) std::abort();
}

// Fills the call tables behind the message access handlers that Install hooks in. The texts here
// are copies outside the message, so they are checked with Ends against a field size and not with
// Text. Stubs with a result return TRUE.
void InstallMap() {
  tBTUI_MCE_CALLS& m = btui_mce_calls;
  m.enable = m.disable = m.back_to_root = [] {};
  m.script_open = m.abort = [](const BD_ADDR, UINT8) {};
  m.close = m.update_inbox = m.get_mas_ins_info = [](UINT8) -> BOOLEAN { return TRUE; };
  m.mn_start = [](UINT8, const char* p) -> BOOLEAN { Ends(p, 256); return TRUE; };
  m.mn_stop = []() -> BOOLEAN { return TRUE; };
  m.register_notif = [](UINT8, UINT8) -> BOOLEAN { return TRUE; };
  m.get_folder_list = [](UINT8, UINT16, UINT16) -> BOOLEAN { return TRUE; };
  // The filter may be null, and its texts are only checked when there is one.
  m.get_msg_list = [](UINT8, const char*, const tBTA_MCE_MSG_LIST_FILTER* f) -> BOOLEAN {
    if (f != nullptr) {
      Ends(f->period_begin, sizeof f->period_begin);
      Ends(f->period_end, sizeof f->period_end);
      Ends(f->recipient, 256);
      Ends(f->originator, 256);
    }
    return TRUE;
  };
  m.get_msg = [](UINT8, const char* h, BOOLEAN, tBTA_MA_CHARSET, UINT8) -> BOOLEAN { Ends(h, 17); return TRUE; };
  m.push_msg = [](UINT8, const char* f, const char* file, UINT8, UINT8, tBTA_MA_CHARSET) -> BOOLEAN {
    Ends(f, 295);
    Ends(file, 295);
    return TRUE;
  };
  m.set_msg_status = [](UINT8, const char* h, UINT8, UINT8) -> BOOLEAN { Ends(h, 17); return TRUE; };
  m.set_folder = [](UINT8, UINT8, const char* p) -> BOOLEAN { Ends(p, 295); return TRUE; };
  m.set_mmi = [](BOOLEAN) {};
  tBTUI_MSE_CALLS& s = btui_mse_calls;
  s.init = s.disable = s.start_preconfig = [] {};
  s.start = [](UINT8, const char* p, UINT8, const char* info, UINT32) -> BOOLEAN {
    Ends(p, 22);
    Ends(info, 200);
    return TRUE;
  };
  s.stop = s.close = s.mn_abort = s.set_update_inbox_allow = s.set_notif_reg_allow = s.set_access_allow = [](UINT8) {};
  s.set_mmi = [](BOOLEAN) {};
  s.mn_close = [](const BD_ADDR) {};
  s.ma_close = [](const BD_ADDR, UINT8) {};
  // The limits come from sizeof, so they follow the structure if a field changes its size.
  s.send_enh_notif = [](const tBTA_MSE_ENH_NOTIF* n) {
    Ends(n->folder, sizeof n->folder);
    Ends(n->old_folder, sizeof n->old_folder);
    Ends(n->datetime, sizeof n->datetime);
    Ends(n->subject, sizeof n->subject);
    Ends(n->sender_name, sizeof n->sender_name);
    Ends(n->priority, sizeof n->priority);
  };
  s.send_notif = [](UINT8, tBTA_MA_EVT_TYPE, const tBTA_MA_MSG_HANDLE, const char* f, const char* o, tBTA_MA_MSG_TYPE,
                    const BD_ADDR) {
    Ends(f, 513);
    Ends(o, 513);
  };
}

// Leaf calls get stubs that check what they receive or ignore it. Four entries (mse, mce, gattc,
// gatts) get handlers instead, whose own calls end in the stubs of InstallMap and InstallGatt.
void Install() {
  tBTUI_SWRAP_CALLS& c = btui_swrap_calls;
  c.set_bg_conn_type = [](UINT8, tBTA_DM_BLE_SEL_CBACK*) {};
  c.set_conn_scan_params = [](UINT16, UINT16) {};
  c.set_local_name = [](const char* p) { Text(p); };
  c.set_encryption = [](const BD_ADDR, UINT8, tBTA_DM_ENCRYPT_CBACK*, UINT8) {};
  c.close_acl_and_delete = [](const BD_ADDR, BOOLEAN, UINT8) {};
  c.update_conn_params = [](const BD_ADDR, UINT16, UINT16, UINT16, UINT16) {};
  c.monitor_link_rssi = [](const BD_ADDR, INT8, INT8, INT8, INT8) {};
  c.config_local_privacy = [](BOOLEAN) {};
  c.set_data_length = [](const BD_ADDR, UINT16) {};
  // The condition type decides which member of the parameter is looked at, so a new type that
  // carries bytes needs its own check here. A null parameter is accepted.
  c.cfg_filter = [](UINT8, UINT8 type, const tBTM_BLE_PF_COND_PARAM* p, tBTA_DM_FILT_COND_CBACK*) {
    if (p == nullptr) return;
    if (type == BTM_BLE_PF_LOCAL_NAME) Within(p->local_name.p_data, p->local_name.data_len);
    if (type == BTM_BLE_PF_MANU_DATA || type == 8) Within(p->manu_data.p_pattern, p->manu_data.data_len);
    // A service UUID condition must come without a target address.
    if ((type == BTM_BLE_PF_SRVC_UUID || type == BTM_BLE_PF_SRVC_SOL_UUID) && p->srvc_uuid.p_target_addr != nullptr) {
      std::abort();
    }
  };
  c.enable_filter = [](BOOLEAN, const tBLE_BD_ADDR*, tBTA_DM_FILT_COND_CBACK*) {};
  c.fs_test_type = [](int, int) {};
  c.ag_result = [](UINT16, UINT8, const tBTA_AG_RES_DATA*) {};
  c.ag_audio_close = [](UINT16) {};
  c.ag_call_event = [](UINT16, UINT8, UINT8) {};
  // The argument arrives untyped and is taken as a text for every command, so a null one aborts in
  // Text.
  c.hs_command = [](UINT16, UINT8, const void* p) { Text(static_cast<const char*>(p)); };
  c.avk = [](UINT16, tBTA_AVK_CHNL, UINT16) {};
  c.mse = btui_app_swrap_mse_evt_hdlr;
  c.mce = btui_app_swrap_mce_evt_hdlr;
  InstallMap();
  c.gattc = btui_app_swrap_gattc_evt_hdlr;
  c.gatts = btui_app_swrap_gatts_evt_hdlr;
}

// The GATT commands: every address and value handed on lies in the message; a value is at most
// 512 bytes; a listen never names an address.
void Addr(const BD_ADDR a) { Within(a, BD_ADDR_LEN); }
void Args(const tBTAPP_GATTC_CHAR_ARGS& a) { Addr(a.bd_addr); }
// Exactly BTUI_GATT_SWRAP_MAX_VALUE bytes still pass. An empty value passes with any pointer,
// since Within returns early for zero.
void Value(UINT16 len, const UINT8* p) {
  if (len > BTUI_GATT_SWRAP_MAX_VALUE) std::abort();
  Within(p, len);
}
// These stubs demand pointers into the message itself: an address or a non-empty value that was
// first copied elsewhere would abort in Within.
void InstallGatt() {
  tBTUI_GATT_SWRAP_CALLS& g = btui_gatt_swrap_calls;
  // Only the three UUID lengths of 2, 4 and 16 bytes may get through to a registration.
  g.gattc_register = g.gatts_register = [](const tBT_UUID* p) {
    if (p->len != 2 && p->len != 4 && p->len != 16) std::abort();
  };
  g.gattc_deregister = [](UINT8) {};
  g.gatts_deregister = [](tGATT_IF) {};
  g.gattc_open = g.gatts_open = [](UINT8, const BD_ADDR a, BOOLEAN, BOOLEAN) { Addr(a); };
  g.gattc_cancel_open = g.gatts_cancel_open = [](UINT8, const BD_ADDR a, BOOLEAN) { Addr(a); };
  g.gattc_read = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16, UINT8) { Args(a); };
  g.gattc_search_service = [](UINT8, const BD_ADDR a, UINT16, BOOLEAN) { Addr(a); };
  g.gattc_get_first_char = g.gattc_register_4_notif = g.gattc_deregister_4_notif =
      [](const tBTAPP_GATTC_CHAR_ARGS& a) { Args(a); };
  g.gattc_get_next_char = g.gattc_get_first_char_descr = g.gattc_get_first_incl_service =
      [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16) { Args(a); };
  g.gattc_get_next_char_descr = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16, UINT16) { Args(a); };
  g.gattc_close = g.gattc_confirm = g.gatts_close = [](UINT8, const BD_ADDR a, BOOLEAN) { Addr(a); };
  g.gattc_configure_mtu = [](UINT8, const BD_ADDR a, UINT16) { Addr(a); };
  g.hh_read_rpt_clt_cfg = [](const BD_ADDR a, UINT8) { Addr(a); };
  g.gattc_write = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT8, UINT16 len, const UINT8* p, UINT8) {
    Args(a);
    Value(len, p);
  };
  g.gattc_write_descr = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16, UINT8, UINT16 len, const UINT8* p, UINT8) {
    Args(a);
    Value(len, p);
  };
  g.gattc_get_next_incl_service = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16, UINT8, UINT16) { Args(a); };
  g.gattc_prepare_write = [](const tBTAPP_GATTC_CHAR_ARGS& a, UINT16, UINT16 len, const UINT8* p, UINT8) {
    Args(a);
    Value(len, p);
  };
  g.gattc_execute_write = [](UINT8, const BD_ADDR a, BOOLEAN, BOOLEAN) { Addr(a); };
  g.gattc_cache_remove = g.gattc_refresh = [](const BD_ADDR a) { Addr(a); };
  g.gattc_listen = g.gatts_listen = [](UINT8, BOOLEAN, const BD_ADDR a) {
    if (a != nullptr) std::abort();
  };
  g.gattc_disable = g.gatts_disable = [] {};
  g.gatts_send_indication = [](tGATT_IF, const BD_ADDR a, UINT16, UINT16 len, const UINT8* p, BOOLEAN) {
    Addr(a);
    Value(len, p);
  };
  g.gatts_set_notif_loop = [](tGATT_IF, const BD_ADDR a, BOOLEAN, UINT32) { Addr(a); };
}

}  // namespace

// Runs once before the first input. GKI has to be up before the buffers are taken, and the call
// tables set here stay in place for all inputs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  btui_cfg_set_defaults();
  // Every feature bit is set, so no path that tests one is closed for lack of it.
  btui_cfg.ag_features = 0xFFFFFFFF;
  Install();
  InstallGatt();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Four bytes are needed for the two words; a message may have none after them.
  if (size < 4 || size > 1536) return 0;
  const size_t n = size - 4;
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + n)));
  if (p_msg == nullptr) return 0;
  // The block can be larger than what was asked for, and its real size bounds the parameters
  // further down.
  const UINT16 room = GKI_get_buf_size(p_msg);
  // The fill holds no zero byte, so a text running past the input's bytes finds no terminator by
  // chance. It covers the header too and must come before the fields are written.
  std::memset(p_msg, 0x7A, room);
  p_msg->event = 0x4000;
  p_msg->layer_specific = static_cast<UINT16>(data[0] | data[1] << 8);
  // The length is what the input claims, not n, so it can be smaller or larger than the bytes that
  // follow.
  p_msg->len = static_cast<UINT16>(data[2] | data[3] << 8);
  p_msg->offset = 0;
  std::memcpy(p_msg + 1, data + 4, n);
  g_lo = reinterpret_cast<const UINT8*>(p_msg + 1);
  // The smaller of the claimed length and the room behind the header. With 100 bytes of room, a
  // length word of 300 gives 100 and one of 20 gives 20.
  const size_t params = room - BT_HDR_SIZE < p_msg->len ? room - BT_HDR_SIZE : p_msg->len;
  g_hi = g_lo + params;
  // The call states come from the command word's own bits, so a given command meets the same
  // states each time: 0x0103 runs with btrh_state 4 and call_state 1.
  btapp_ag_cb.btrh_state = data[0] & 1 ? 4 : 0;
  btapp_ag_cb.call_state = data[1] & 1;
  btui_swrap_evt_hdlr(p_msg);
  // The indicator string stays its 15 characters.
  if (std::strlen(btapp_ag_cb.ind) > BTAPP_AG_IND_LEN) std::abort();
  // The buffer still belongs to this function after the dispatch, and is freed only once the stubs
  // have done their checks.
  GKI_freebuf(p_msg);
  return 0;
}
