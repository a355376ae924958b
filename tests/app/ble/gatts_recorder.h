// Recording BTA GATT server calls for the LE demo servers' tests: each call one line of g_calls.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/ble/btapp_ble_servers.h"

namespace blertest {

// The log the lambdas below append to, in call order. Being inline, it is one object for each
// program, however many sources include this header. InstallRecorder does not empty it, so a
// fixture clears it itself.
inline std::vector<std::string> g_calls;

// Narrow arguments widen to unsigned, so a format may use only unsigned conversions such as %u and
// %x, at most five of them. Arguments left at their default are passed and ignored. A line longer
// than 95 characters is cut.
inline void Rec(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0, unsigned e = 0) {
  char line[96];
  std::snprintf(line, sizeof line, fmt, a, b, c, d, e);
  g_calls.push_back(line);
}

inline void InstallRecorder() {
  btapp_gatts_calls.app_register = [](const tBT_UUID* p, tBTA_GATTS_CBACK*) { Rec("register 0x%04x", p->uu.uuid16); };
  btapp_gatts_calls.app_deregister = [](tGATT_IF i) { Rec("deregister %u", i); };
  btapp_gatts_calls.create_service = [](tGATT_IF i, const tBT_UUID* p, UINT8 inst, UINT16 n, BOOLEAN primary) {
    Rec("create %u 0x%04x inst %u handles %u primary %u", i, p->uu.uuid16, inst, n, primary);
  };
  btapp_gatts_calls.add_char = [](UINT16 s, const tBT_UUID* p, UINT16 perm, UINT8 prop) {
    Rec("char %u 0x%04x perm 0x%02x prop 0x%02x", s, p->uu.uuid16, perm, prop);
  };
  btapp_gatts_calls.start_service = [](UINT16 s, UINT8 t) { Rec("start %u %u", s, t); };
  btapp_gatts_calls.stop_service = [](UINT16 s) { Rec("stop %u", s); };
  btapp_gatts_calls.add_char_descr = [](UINT16 s, UINT16 perm, const tBT_UUID* p) {
    Rec("descr %u 0x%04x perm 0x%02x", s, p->uu.uuid16, perm);
  };
  btapp_gatts_calls.delete_service = [](UINT16 s) { Rec("delete %u", s); };
  // Both this and set_adv_params tell a null peer from a given one by a suffix, added to the line
  // Rec has just pushed.
  btapp_gatts_calls.listen = [](tGATT_IF i, BOOLEAN start, const BD_ADDR p) {
    Rec("listen %u %u", i, start);
    if (p != nullptr) g_calls.back() += " one peer";
  };
  // The completion callback is dropped, so no power result arrives by itself.
  btapp_gatts_calls.read_tx_power = [](const BD_ADDR a, UINT8 transport, tBTM_CMPL_CB*) -> UINT8 {
    Rec("read tx power of %u transport %u", a[5], transport);
    return 0;
  };
  btapp_gatts_calls.indicate = [](UINT16 conn, UINT16 attr, UINT16 len, const UINT8* p, BOOLEAN confirm) {
    // The first byte is read whatever len says, so a value must hold at least one.
    Rec("indicate conn %u handle %u len %u value %u confirm %u", conn, attr, len, p[0], confirm);
  };
  btapp_gatts_calls.stop_bg_conn = [](tGATT_IF i) { Rec("stop background %u", i); };
  btapp_gatts_calls.set_adv_params = [](UINT16 lo, UINT16 hi, const tBLE_BD_ADDR* p) {
    Rec("adv params 0x%x 0x%x", lo, hi);
    if (p != nullptr) g_calls.back() += " directed";
  };
  btapp_gatts_calls.set_adv_config = [](UINT16 mask, tBTA_BLE_ADV_DATA* p, tBTA_SET_ADV_DATA_CMPL_CBACK*) {
    Rec("adv config 0x%02x flag 0x%02x services", mask, p->flag);
    // Each UUID first becomes a line of its own, then all are folded into one. With three services
    // after one earlier line, the log has five lines: indices 1 to 4 are joined, the log is cut
    // back to one line, and the joined line is pushed as the second.
    for (int i = 0; i < p->services.num_service; ++i) Rec(" %04x", p->services.uuid[i]);
    std::string joined;
    for (int i = 0; i <= p->services.num_service; ++i) joined += g_calls[g_calls.size() - 1 - p->services.num_service + i];
    g_calls.resize(g_calls.size() - 1 - p->services.num_service);
    g_calls.push_back(joined);
  };
  btapp_gatts_calls.set_visibility = [](UINT16 disc, UINT16 conn, UINT8 pairable, UINT8 filter) {
    Rec("visibility 0x%04x 0x%04x pairable %u filter %u", disc, conn, pairable, filter);
  };
  btapp_gatts_calls.send_rsp = [](UINT16 conn, UINT32 trans, tGATT_STATUS st, const tGATT_ATTR_VALUE* p) {
    Rec("rsp conn %u trans %u status 0x%02x", conn, trans, st);
    // An answer without a value ends at the status. One with a value adds handle, offset, length
    // and first byte, so 52/1/1/3 is byte 3 at offset 1 of handle 52.
    if (p != nullptr) {
      g_calls.back() += " value " + std::to_string(p->handle) + "/" + std::to_string(p->offset) + "/" +
                        std::to_string(p->len) + "/" + std::to_string(p->value[0]);
    }
  };
}

}  // namespace blertest
