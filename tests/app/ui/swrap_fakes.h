// Recording calls for the script commands (each call logged through the recording platform's log)
// and a builder of 0x4000 messages.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/ui/btui_swrap.h"
#include "gki/gki.h"
#include "tests/app/ui/recording_platform.h"

namespace uitest {

using Bytes = std::vector<UINT8>;

// Two lower-case digits per byte with no separator, so {1, 0xAB} gives "01ab".
inline std::string Hex(const UINT8* p, size_t n) {
  std::string s;
  // Two digits and the terminator that snprintf writes.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Fills the dispatcher's call table with stubs that log their arguments in decimal, and addresses
// or byte strings in hex. Callback pointers are left out of the log and never invoked. The test
// fixture puts the table back with btui_swrap_reset_calls.
inline void InstallSwrapFakes() {
  using P = RecordingPlatform;
  tBTUI_SWRAP_CALLS& c = btui_swrap_calls;
  c.set_bg_conn_type = [](UINT8 t, tBTA_DM_BLE_SEL_CBACK*) { P::Log("bg " + std::to_string(t)); };
  c.set_conn_scan_params = [](UINT16 i, UINT16 w) { P::Log("scan " + std::to_string(i) + " " + std::to_string(w)); };
  c.set_local_name = [](const char* p) { P::Log(std::string("name ") + p); };
  c.set_encryption = [](const BD_ADDR a, UINT8 t, tBTA_DM_ENCRYPT_CBACK*, UINT8 act) {
    P::Log("encrypt " + Hex(a, 6) + " transport " + std::to_string(t) + " act " + std::to_string(act));
  };
  c.close_acl_and_delete = [](const BD_ADDR a, BOOLEAN r, UINT8 t) {
    P::Log("close " + Hex(a, 6) + " " + std::to_string(r) + " " + std::to_string(t));
  };
  c.update_conn_params = [](const BD_ADDR a, UINT16 mn, UINT16 mx, UINT16 l, UINT16 to) {
    P::Log("conn " + Hex(a, 6) + " " + std::to_string(mn) + " " + std::to_string(mx) + " " + std::to_string(l) + " " +
           std::to_string(to));
  };
  // The INT8 values are promoted to int before printing, so a parameter byte of 0xF6 is logged as
  // -10.
  c.monitor_link_rssi = [](const BD_ADDR a, INT8 m, INT8 lo, INT8 r, INT8 hi) {
    P::Log("rssi " + Hex(a, 6) + " " + std::to_string(m) + " " + std::to_string(lo) + " " + std::to_string(r) + " " +
           std::to_string(hi));
  };
  c.config_local_privacy = [](BOOLEAN e) { P::Log("privacy " + std::to_string(e)); };
  c.set_data_length = [](const BD_ADDR a, UINT16 n) { P::Log("dle " + Hex(a, 6) + " " + std::to_string(n)); };
  // The type decides which member of the condition is read. The null check comes first because
  // some commands pass no condition at all, whatever the type.
  c.cfg_filter = [](UINT8 action, UINT8 type, const tBTM_BLE_PF_COND_PARAM* p, tBTA_DM_FILT_COND_CBACK*) {
    std::string s = "filter " + std::to_string(action) + " " + std::to_string(type);
    if (p == nullptr) {
      s += " none";
    } else if (type == BTM_BLE_PF_ADDR_FILTER) {
      s += " addr " + std::to_string(p->target_addr.type) + " " + Hex(p->target_addr.bda, 6);
    } else if (type == BTM_BLE_PF_SRVC_UUID || type == BTM_BLE_PF_SRVC_SOL_UUID) {
      const tBTM_BLE_PF_UUID_COND& u = p->srvc_uuid;
      // A two-byte UUID is dumped as it lies in memory, so 0x180D shows as 0d18 on a little-endian
      // host. Any other length is read as sixteen bytes.
      s += " uuid " + std::to_string(u.uuid.len) + " " +
           (u.uuid.len == 2 ? Hex(reinterpret_cast<const UINT8*>(&u.uuid.uu.uuid16), 2) : Hex(u.uuid.uu.uuid128, 16)) +
           " logic " + std::to_string(u.cond_logic) + (u.p_target_addr != nullptr ? " target" : "");
    } else if (type == BTM_BLE_PF_LOCAL_NAME) {
      s += " name " + Hex(p->local_name.p_data, p->local_name.data_len);
    } else {
      // The remaining types share the manufacturer-data layout here; the tests reach this with
      // types 5 and 8.
      s += " pattern " + std::to_string(p->manu_data.company_id) + " " + Hex(p->manu_data.p_pattern, p->manu_data.data_len);
    }
    P::Log(s);
  };
  c.enable_filter = [](BOOLEAN e, const tBLE_BD_ADDR* p, tBTA_DM_FILT_COND_CBACK*) {
    P::Log("enable " + std::to_string(e) + " " + (p != nullptr ? Hex(p->bda, 6) : std::string("none")));
  };
  c.fs_test_type = [](int a, int b) { P::Log("fs " + std::to_string(a) + " " + std::to_string(b)); };
  // The data pointer is read only for the three results that carry data, so other results may come
  // with null.
  c.ag_result = [](UINT16 h, UINT8 r, const tBTA_AG_RES_DATA* p) {
    std::string s = "ag_result " + std::to_string(h) + " " + std::to_string(r);
    if (r == BTA_AG_INBAND_RING_RES) s += " state " + std::to_string(p->state);
    if (r == BTA_AG_IND_RES) {
      s += " ind " + std::to_string(p->ind_id) + " " + std::to_string(p->ind_value) + " " + std::to_string(p->ind_force);
    }
    if (r == BTA_AG_BTRH_RES) s += " num " + std::to_string(p->num);
    P::Log(s);
  };
  c.ag_audio_close = [](UINT16 h) { P::Log("audio_close " + std::to_string(h)); };
  c.ag_call_event = [](UINT16 h, UINT8 e, UINT8) { P::Log("call_event " + std::to_string(h) + " " + std::to_string(e)); };
  c.hs_command = [](UINT16 h, UINT8 code, const void* p) {
    // Logged as a C string, so the command has to pass a terminated text and not null.
    P::Log("hs " + std::to_string(h) + " " + std::to_string(code) + " " + static_cast<const char*>(p));
  };
  c.avk = [](UINT16 code, tBTA_AVK_CHNL ch, UINT16 d) {
    P::Log("avk " + std::to_string(code) + " " + std::to_string(ch) + " " + std::to_string(d));
  };
  // These four log the command number, which travels in layer_specific. They must not free the
  // message, since ScriptMsg still owns it.
  c.mse = [](BT_HDR* m) { P::Log("mse " + std::to_string(m->layer_specific)); };
  c.mce = [](BT_HDR* m) { P::Log("mce " + std::to_string(m->layer_specific)); };
  c.gattc = [](BT_HDR* m) { P::Log("gattc " + std::to_string(m->layer_specific)); };
  c.gatts = [](BT_HDR* m) { P::Log("gatts " + std::to_string(m->layer_specific)); };
}

// A 0x4000 message with `params` from byte 8, its length word `len` (-1: the parameters' size);
// the rest of the buffer holds 'x'. Dispatched, then freed.
inline void ScriptMsg(UINT16 cmd, const Bytes& params, int len = -1) {
  // Leaves at least 64 parameter bytes, so even a message with few parameters has filler behind
  // them.
  const UINT16 size = static_cast<UINT16>(BT_HDR_SIZE + (params.size() < 64 ? 64 : params.size()));
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(size));
  // The pool's buffer can be larger than requested. All of it is filled, so that a read past the
  // parameters meets 'x' and never a stray zero that would end a text. The fill also covers the
  // header, so the fields are set afterwards.
  const UINT16 room = GKI_get_buf_size(p_msg);
  std::memset(p_msg, 'x', room);
  p_msg->event = 0x4000;
  // An explicit len makes the header claim fewer or more bytes than were copied, which is how the
  // bounds tests build their messages.
  p_msg->len = static_cast<UINT16>(len < 0 ? params.size() : len);
  p_msg->offset = 0;
  p_msg->layer_specific = cmd;
  // The parameters start right behind the header. An empty vector may have a null data pointer, so
  // the copy is skipped for it.
  if (!params.empty()) std::memcpy(p_msg + 1, params.data(), params.size());
  btui_swrap_evt_hdlr(p_msg);
  GKI_freebuf(p_msg);
}

}  // namespace uitest
