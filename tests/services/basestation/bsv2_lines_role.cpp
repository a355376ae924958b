// The second-generation "::LHB::" commands in a stack node: the application layer with the shared
// GATT client engine, and the command lines of --lines ("|" between them) sent one after the other
// as the command pipe hands them on. The commands a line queues run at once on the script thread
// (SCAN, CONNECT and PAIR as the BLE task thread runs them, the others as the BSV2 queue thread
// does), their waits on hub time; report lines are recorded as the report pipe's client reads them.
//
//   bsv2-lines --lines L1|L2|... [--io-caps N] [--reset-in-open 1]
//
// * An item "+N" waits N ms of hub time; an item "=LINE" waits until that report line has been
//   written (a station's notification), at most 30 s (else the result missed names it).
// * --reset-in-open 1: a RESET line ("::LHB::00FF RESET") comes in as the first GATT open starts.
// * At the end a RESET with the tag "0000" (the service's stop) drops what is still connected.
//
// Results: report (every report line, "|" between them, in the order written), listed (the
// connected list at the end), missed (a line "=LINE" waited for in vain).
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/dm_install.h"
#include "app/gatt/btapp_gattc_profile.h"
#include "app/gatt/gatt_install.h"
#include "bta/gatt/bta_gattc_api.h"
#include "host/btui_cfg.h"
#include "host/bsv2_queue.h"
#include "os/sync.h"
#include "services/basestation/bs_link.h"
#include "services/basestation/bsv2_commands.h"
#include "services/basestation/bsv2_db_lines.h"
#include "services/basestation/bsv2_lines.h"
#include "services/basestation/bsv2_link.h"
#include "stack/smp/smp_api.h"
#include "tests/support/hub_link.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kMmiEnabled = 0x11;
constexpr UINT8 kGeneralBonding = 4;
constexpr char kResetLine[] = "::LHB::00FF RESET";
constexpr uint64_t kReportWaitMs = 30000;
constexpr uint32_t kPollMs = 10;

os::Mutex g_mu;
bool g_enabled = false;
int g_io_caps = -1;
std::string g_report;
// Queued by the parsers; the script thread alone.
std::vector<host::Bsv2Command> g_pushed;
bool g_reset_in_open = false;
INT32 (*g_open)(const BD_ADDR, INT32, const char*, int, int, int, int, UINT16*) = nullptr;

void OnDmMmi(BT_HDR* p_msg) {
  if ((p_msg->event & 0xFF) != kMmiEnabled) return;
  std::lock_guard<os::Mutex> lock(g_mu);
  g_enabled = true;
}

void Configure() {
  btui_cfg.dm_auth_req = kGeneralBonding;
  btui_cfg.smp_auth_req = SMP_AUTH_BOND;
  btui_cfg.smp_key_size = SMP_MAX_ENC_KEY_SIZE;
  btui_cfg.smp_init_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  btui_cfg.smp_resp_key = SMP_SEC_KEY_TYPE_ENC | SMP_SEC_KEY_TYPE_ID;
  if (g_io_caps >= 0) btui_cfg.dm_local_io_caps = static_cast<UINT8>(g_io_caps);
}

void SetUp(node::Node& node) {
  g_io_caps = static_cast<int>(node.Number("io-caps", -1));
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  corvane_install_app_gatt();
  btui_app_ui.cfg_init = Configure;
  btui_app_ui.mmi[BTUI_MMI_ROUTE_DM] = OnDmMmi;
}

void Push(const host::Bsv2Command& c) { g_pushed.push_back(c); }

INT32 OpenAfterReset(const BD_ADDR a, INT32 budget, const char* tag, int addr_type, int con_min, int con_max,
                     int sv_to, UINT16* p_mtu) {
  if (g_reset_in_open) {
    g_reset_in_open = false;
    Bsv2DispatchCommand(kResetLine, sizeof kResetLine - 1);
  }
  return g_open(a, budget, tag, addr_type, con_min, con_max, sv_to, p_mtu);
}

// A queued command, run as its thread runs it.
void RunCommand(const host::Bsv2Command& c) {
  host::BleTask t;
  t.type = host::kBleTaskBsv2;
  t.kind = static_cast<uint8_t>(c.type);
  t.text1 = c.t1;
  t.text2 = c.t2;
  std::memcpy(t.bd_addr, c.bd_addr, BD_ADDR_LEN);
  switch (c.type) {
    case host::BSV2_SCAN_CMD_TYPE:
      t.number1 = static_cast<int32_t>(c.p1);
      ProcessLhbScanCmd(t);
      return;
    case host::BSV2_CONNECT_CMD_TYPE:
      t.number1 = static_cast<int32_t>(c.p1);
      t.number2 = static_cast<int32_t>(c.p2);
      t.number3 = static_cast<int32_t>(c.p8);
      t.number4 = static_cast<int32_t>(c.p5);
      t.number5 = static_cast<int32_t>(c.p6);
      t.number6 = static_cast<int32_t>(c.p7);
      t.addr_type_value = c.addr_type;
      ProcessLhbConnectCmd(t);
      return;
    case host::BSV2_PAIR_CMD_TYPE:
      t.number7 = static_cast<int32_t>(c.p9);
      ProcessLhbPairCmd(t);
      return;
    default:
      host::Bsv2DispatchCommand(c);
      return;
  }
}

// Runs the blocking work as the service's thread does, its waits on the hub's time (on the real
// clock on a controller of its own).
void Blocking(node::Node& node, const std::function<void()>& work) {
  if (node.on_hub()) {
    stacklink::BlockingCallOnHubTime on_hub_time;
    work();
  } else {
    work();
  }
}

void RunQueued(node::Node& node) {
  while (!g_pushed.empty()) {
    const host::Bsv2Command c = g_pushed.front();
    g_pushed.erase(g_pushed.begin());
    Blocking(node, [&c] { RunCommand(c); });
  }
}

// Until the report line has been written (a station's notification), at most kReportWaitMs.
bool WaitReported(node::Node& node, const std::string& line) {
  const uint64_t until = node.NowMs() + kReportWaitMs;
  for (;;) {
    {
      std::lock_guard<os::Mutex> lock(g_mu);
      if (("|" + g_report + "|").find("|" + line + "|") != std::string::npos) return true;
    }
    if (node.NowMs() >= until) return false;
    node.Sleep(kPollMs);
  }
}

int Run(node::Node& node) {
  if (!node.Wait([] {
        std::lock_guard<os::Mutex> lock(g_mu);
        return g_enabled;
      })) {
    node.Put("error", "no enable");
    return 1;
  }
  BsBtInit();
  Bsv2BtInit();
  btapp_gattc_profile_init();
  Bsv2RegisterListingExecutors();
  Bsv2RegisterCommandExecutors();
  btapp_gattc_profile_register_notify_cb(Bsv2NotiCmplCb);
  bsv2_line_calls.push = Push;
  g_reset_in_open = node.Number("reset-in-open", 0) != 0;
  g_open = bsv2_cmd_calls.gatt_open;
  bsv2_cmd_calls.gatt_open = OpenAfterReset;
  Bsv2SetReportWriter([](const std::string& line) {
    std::lock_guard<os::Mutex> lock(g_mu);
    g_report += (g_report.empty() ? "" : "|") + line;
    return true;
  });
  node.Sleep(1000);
  std::stringstream lines(node.Text("lines"));
  for (std::string line; std::getline(lines, line, '|');) {
    if (!line.empty() && line[0] == '+') {
      node.Sleep(static_cast<uint32_t>(std::strtoul(line.c_str() + 1, nullptr, 10)));
      continue;
    }
    if (!line.empty() && line[0] == '=') {
      if (!WaitReported(node, line.substr(1))) node.Put("missed", line.substr(1));
      continue;
    }
    Bsv2DispatchCommand(line.data(), line.size());
    RunQueued(node);
  }
  std::string listed;
  for (const std::string& a : Bsv2ConnectedAddresses()) listed += (listed.empty() ? "" : ",") + a;
  Blocking(node, [] { ProcessLhbResetCmd("0000"); });
  node.Sleep(500);
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    node.Put("report", g_report);
  }
  node.Put("listed", listed);
  Bsv2SetReportWriter(nullptr);
  // What the GATT client holds of the stations goes with the module.
  BTA_GATTC_Disable();
  node.Sleep(1000);
  return 0;
}

const node::Role kBsv2Lines("bsv2-lines", Run, "--lines L1|L2|... [--io-caps N] [--reset-in-open 1]", SetUp);

}  // namespace
