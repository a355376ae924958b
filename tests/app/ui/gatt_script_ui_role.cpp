// The script's GATT client commands in a stack node with the sample UI installed.
//
//   ui-gatt-script  sends byte-built 0x07xx script messages through the script dispatcher and
//                   waits for each one's report on the platform's script-report operation: register,
//                   at --start-ms (3 s) open --peer over LE (direct), search every service, read
//                   the Alert Level of service 0x1803, write 02 to it, close; once the link is
//                   down, disable the client. With --sensor 1 the peer is a cycling power sensor:
//                   the read is of its feature (0x2A65), the client registers for the control
//                   point (0x2A66), writes 02 00 to its configuration descriptor (0x2902), writes
//                   op code 03 to it with a response, confirms the indication that answers it,
//                   then closes. --glucose 1 does the same with a glucose meter: its feature
//                   (0x2A51) read, its record access control point (0x2A52) asked for all records
//                   (01 01).
//
// Results: reports ("code:value" of each 20-byte record in order, code in hex, value the first
// value), client_if.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_install.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_swrap.h"
#include "app/ui/ui_install.h"
#include "gki/gki.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_sec.h"
#include "tests/support/node/node.h"

namespace {

node::Node& N() { return node::Current(); }

std::vector<tBTUI_SWRAP_REPORT> g_reports;

void SetUp(node::Node&) {
  corvane_install_app();
  corvane_install_app_ui();
  btui_platform.script_report = [](UINT8, UINT16 len, const UINT8* p_rec) -> BOOLEAN {
    if (len != BTUI_SWRAP_REPORT_LEN) return FALSE;
    tBTUI_SWRAP_REPORT rec;
    std::memcpy(&rec, p_rec, sizeof rec);
    N().Signal([rec] { g_reports.push_back(rec); });
    return TRUE;
  };
}

// A script message of `end` bytes with `fields` at their offsets, dispatched as the script would.
void Send(UINT16 cmd, int end, const std::vector<std::pair<int, std::vector<UINT8>>>& fields) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(end)));
  std::memset(p_msg, 0, static_cast<size_t>(end));
  p_msg->event = 0x4000;
  p_msg->len = static_cast<UINT16>(end - BT_HDR_SIZE);
  p_msg->layer_specific = cmd;
  auto* p = reinterpret_cast<UINT8*>(p_msg);
  for (const auto& [offset, bytes] : fields) std::memcpy(p + offset, bytes.data(), bytes.size());
  btui_swrap_evt_hdlr(p_msg);
  GKI_freebuf(p_msg);
}

std::vector<UINT8> U16(UINT16 v) { return {static_cast<UINT8>(v), static_cast<UINT8>(v >> 8)}; }

// Waits for the next report with `code`; false on the node's time limit.
bool WaitReport(node::Node& node, INT32 code) {
  return node.Wait([code] {
    for (const tBTUI_SWRAP_REPORT& r : g_reports)
      if (r.code == code) return true;
    return false;
  });
}

int Run(node::Node& node) {
  BD_ADDR peer;
  if (!node.Peer(peer)) return 2;
  const std::vector<UINT8> addr(peer, peer + BD_ADDR_LEN);
  std::vector<UINT8> app(16, 0x65);
  Send(0x0700, 28, {{8, U16(16)}, {12, app}});
  if (!WaitReport(node, 0x0700)) return 1;
  const UINT8 client_if = btui_swrap_gattc_if();
  node.Put("client_if", client_if);
  {
    GkiStackLock lock;
    BTM_SecAddBleDevice(peer, nullptr, BT_DEVICE_TYPE_BLE, BLE_ADDR_PUBLIC);
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 3000)));
  Send(0x0702, 17, {{8, {client_if}}, {9, addr}, {15, {1}}, {16, {0}}});
  if (WaitReport(node, 0x070C)) {
    Send(0x0706, 19, {{8, {client_if}}, {9, addr}, {16, U16(0)}, {18, {0}}});
    WaitReport(node, 0x0707);
    const bool glucose = node.Number("glucose", 0) != 0;
    const bool sensor = glucose || node.Number("sensor", 0) != 0;
    // A characteristic of the peer: service UUID, instance, primary, characteristic UUID, instance.
    using Fields = std::vector<std::pair<int, std::vector<UINT8>>>;
    auto ch = [&](UINT16 service, UINT16 uuid) -> Fields {
      return {{8, {client_if}}, {9, addr}, {16, U16(service)}, {18, {0}}, {19, {1}}, {20, U16(uuid)}, {22, {0}}};
    };
    const UINT16 service = glucose ? 0x1808 : sensor ? 0x1818 : 0x1803;
    auto read = ch(service, glucose ? 0x2A51 : sensor ? 0x2A65 : 0x2A06);
    read.push_back({26, {0}});
    read.push_back({27, {0}});
    Send(0x0704, 28, read);
    WaitReport(node, 0x0702);
    const UINT16 target = glucose ? 0x2A52 : sensor ? 0x2A66 : 0x2A06;
    if (sensor) {
      Send(0x0713, 23, ch(service, target));
      auto ccc = ch(service, target);
      ccc.push_back({24, U16(0x2902)});
      ccc.push_back({26, {2}});  // with a response
      ccc.push_back({30, U16(2)});
      ccc.push_back({32, U16(0x0002)});  // indications on
      Send(0x070F, 546, ccc);
      WaitReport(node, 0x0705);
    }
    auto write = ch(service, target);
    write.push_back({26, {2}});  // with a response
    if (glucose) {
      write.push_back({30, U16(2)});
      write.push_back({32, {0x01, 0x01}});
    } else {
      write.push_back({30, U16(1)});
      write.push_back({32, {static_cast<UINT8>(sensor ? 3 : 2)}});
    }
    Send(0x070E, 546, write);
    WaitReport(node, 0x0704);
    if (sensor && WaitReport(node, 0x0709)) {
      Send(0x0712, 16, {{8, {client_if}}, {9, addr}, {15, {0}}});
      node.Sleep(200);  // the confirmation reaches the sensor before the close
    }
    Send(0x070B, 16, {{8, {client_if}}, {9, addr}, {15, {0}}});
    WaitReport(node, 0x0715);
  }
  std::string out;
  node.Wait([&] {
    for (const tBTUI_SWRAP_REPORT& r : g_reports) {
      char b[32];
      std::snprintf(b, sizeof b, "%s%04x:%d", out.empty() ? "" : ",", static_cast<unsigned>(r.code), r.value[0]);
      out += b;
    }
    return true;
  });
  node.Put("reports", out);
  // The client module goes (the script's disable command), and with it the peer's cached database.
  node.Wait([&] { return node.links().downs > 0; });
  Send(0x071B, BT_HDR_SIZE, {});
  node.Settle();
  return 0;
}

const node::Role kRole("ui-gatt-script", Run, "--peer ADDR [--start-ms N] [--sensor 1 | --glucose 1]", SetUp);

}  // namespace
