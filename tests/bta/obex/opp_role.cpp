// The object push roles of the stack node: the server and client applications (btapp_opp) on the
// application's file call-outs, on a program folder the test prepared.
//
//   opp-server  --root DIR (the program folder: pushes land in DIR/test_files/ops, pulls read its
//               default_ops.vcf); --formats M enables the module with that mask instead of the
//               application's 127; --deny 1 refuses every access; --srm 0 turns single response
//               mode off; --hold-write N holds the answer of the Nth file write and disables the
//               server, letting the answer go 500 ms later; --close-at-ms T calls BTA_OpsClose.
//               It runs until the client's link is gone (or --until-ms), then disables.
//   opp-client  --root DIR (its folder DIR/test_files/opc) to --peer, runs --steps in order:
//               "push:NAME" (a listed file of the folder), "push-path:TEXT" (BTA_OpcPush with
//               DIR/test_files/opc/TEXT as given), "pull", "exch", "close", "disable", "enable";
//               each waits for its event (object pushed, card pulled, close, disabled, enabled)
//               or for the session's end.
//               --single-op 0|1 (1), --srm 0|1 (1).
// Results: server enabled, scn, psm, events (the callback's events: "5/oper/format", "3/format",
//          others by number), mmi ("event/byte 8" in hex event), disabled, held,
//          disabled_before_release; client events ("3:status", "4:status", "5:status", others by
//          number), step_<i> (the status of the step's event, or "close:<status>" when the
//          session ended first), sdp_searches, mmi.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_opp.h"
#include "bta/obex/bta_opc_int.h"
#include "bta/obex/bta_ops_int.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/node/node.h"

// Filled by the object push UI's role file: its display set-up, the UI's handler of the server's
// MMI messages (run on the application task) and the report of what it showed.
void (*opp_role_ui_setup)() = nullptr;
void (*opp_role_ui_mmi)(BT_HDR* p_msg) = nullptr;
void (*opp_role_ui_report)(node::Node& node) = nullptr;

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
bool g_ui = false;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

struct State {
  std::string events;
  std::string mmi;
  int counts[8] = {};
  int last_status = -1;
  bool held = false;
};
State g_st;

void Note(int event, const std::string& item, int status = -1) {
  Signal([item, event, status] {
    g_st.events += (g_st.events.empty() ? "" : ",") + item;
    if (event >= 0 && event < 8) ++g_st.counts[event];
    g_st.last_status = status;
  });
}

void ObserveServer(tBTA_OPS_EVT event, tBTA_OPS* p_data) {
  std::string item = std::to_string(event);
  if (event == BTA_OPS_ACCESS_EVT)
    item += "/" + std::to_string(p_data->access.oper) + "/" + std::to_string(p_data->access.format);
  if (event == BTA_OPS_OBJECT_EVT) item += "/" + std::to_string(p_data->object.format);
  Note(event, item);
}

void ObserveClient(tBTA_OPC_EVT event, tBTA_OPC* p_data) {
  std::string item = std::to_string(event);
  int status = -1;
  if (event == BTA_OPC_OBJECT_EVT || event == BTA_OPC_OBJECT_PSHD_EVT) status = p_data->object.status;
  if (event == BTA_OPC_CLOSE_EVT) status = p_data->status;
  if (status >= 0) item += ":" + std::to_string(status);
  Note(event, item, status);
}

// The server's write hold.
struct Hold {
  int nth = 0;
  int writes = 0;
  bool holding = false;
  int fd = -1;
  const UINT8* p_buf = nullptr;
  UINT16 nbytes = 0;
  UINT16 evt = 0;
  UINT8 app_id = 0;
};
Hold g_hold;

void HoldingWrite(int fd, const UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id) {
  if (++g_hold.writes != g_hold.nth) {
    btapp_fs_co_write(fd, p_buf, nbytes, evt, ssn, app_id);
    return;
  }
  g_hold = {g_hold.nth, g_hold.writes, true, fd, p_buf, nbytes, evt, app_id};
  BTA_OpsDisable();
  Signal([] { g_st.held = true; });
}

UINT32 AppTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (auto* p = static_cast<UINT8*>(GKI_read_mbox(0))) {
      char item[32];
      std::snprintf(item, sizeof item, "%x/%d", reinterpret_cast<BT_HDR*>(p)->event, p[BTUI_MMI_OPP_STATUS_OFFSET]);
      if (g_ui && opp_role_ui_mmi != nullptr) opp_role_ui_mmi(reinterpret_cast<BT_HDR*>(p));
      GKI_freebuf(p);
      const std::string text = item;
      Signal([text] { g_st.mmi += (g_st.mmi.empty() ? "" : ",") + text; });
    }
  }
}

UINT32 IdleTask(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

void SetUp(node::Node&) {
  btapp_fs_co_install();
  btu_seams.app_create_tasks = [] {
    bte_create_task(AppTask, BTUI_APP_TASK, "BTUI_APP");
    bte_create_task(IdleTask, MMI_TASK, "MMI Task");
  };
}

void Configure(node::Node& node, const std::string& root) {
  btsnd_hcic_write_scan_enable(kPageScanOnly);
  btui_cfg_set_defaults();
  std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.c_str());
  btui_cfg.ops_security = 0;
  btui_cfg.opc_security = 0;
  btui_cfg.ops_srm = static_cast<UINT8>(node.Number("srm", 1));
  btui_cfg.opc_srm = static_cast<UINT8>(node.Number("srm", 1));
  btui_cfg.opc_single_op = static_cast<UINT8>(node.Number("single-op", 1));
  btapp_fs_co_reset();
}

State Snapshot(node::Node& node) {
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  return st;
}

int RunServer(node::Node& node) {
  const std::string root = node.Text("root", "");
  if (root.empty()) return 2;
  {
    GkiStackLock lock;
    Configure(node, root);
    g_ui = node.Number("ui", 0) != 0 && opp_role_ui_setup != nullptr;
    if (g_ui) opp_role_ui_setup();
    btapp_ops_observe = ObserveServer;
    btapp_ops_set_deny(node.Number("deny", 0) != 0 ? 1 : 0, FALSE);
    g_hold.nth = static_cast<int>(node.Number("hold-write", 0));
    if (g_hold.nth > 0) bta_fs_co_funcs.write = HoldingWrite;
    const long long formats = node.Number("formats", -1);
    if (formats < 0)
      btapp_ops_enable();
    else
      BTA_OpsEnable(0, static_cast<UINT8>(formats), "Object Push", btapp_ops_cback, btui_cfg.ops_srm, BTAPP_OPS_APP_ID);
  }
  node.Wait([] { return g_st.counts[BTA_OPS_ENABLE_EVT] > 0; }, 10000);
  {
    GkiStackLock lock;
    node.Put("scn", bta_ops_cb.scn);
    node.Put("psm", bta_ops_cb.psm);
  }
  const uint64_t until = static_cast<uint64_t>(node.Number("until-ms", 120000));
  const uint64_t close_at = static_cast<uint64_t>(node.Number("close-at-ms", 0));
  if (close_at != 0) {
    node.SleepUntil(close_at);
    GkiStackLock lock;
    BTA_OpsClose();
  }
  if (g_hold.nth > 0) {
    node.Wait([] { return g_st.held; }, static_cast<uint32_t>(until));
    node.Sleep(500);
    node.Put("disabled_before_release", Snapshot(node).counts[BTA_OPS_DISABLE_EVT] > 0 ? 1 : 0);
    {
      GkiStackLock lock;
      const Hold h = g_hold;
      g_hold.holding = false;
      if (h.holding) btapp_fs_co_write(h.fd, h.p_buf, h.nbytes, h.evt, 0, h.app_id);
    }
  }
  node.Wait([&] { return node.links().ups > 0 && node.links().downs >= node.links().ups; },
            static_cast<uint32_t>(until));
  {
    GkiStackLock lock;
    if (g_st.counts[BTA_OPS_DISABLE_EVT] == 0 && g_hold.nth == 0) BTA_OpsDisable();
  }
  node.Wait([] { return g_st.counts[BTA_OPS_DISABLE_EVT] > 0; }, 10000);
  const State st = Snapshot(node);
  node.Put("enabled", st.counts[BTA_OPS_ENABLE_EVT]);
  node.Put("events", st.events.empty() ? "-" : st.events);
  node.Put("mmi", st.mmi.empty() ? "-" : st.mmi);
  if (g_ui && opp_role_ui_report != nullptr) opp_role_ui_report(node);
  node.Put("held", st.held ? 1 : 0);
  node.Put("disabled", st.counts[BTA_OPS_DISABLE_EVT]);
  GkiStackLock lock;
  btapp_ops_observe = nullptr;
  bta_fs_co_funcs.write = btapp_fs_co_write;
  return 0;
}

tBTUI_REM_DEVICE g_peer_dev;

int RunClient(node::Node& node) {
  const std::string root = node.Text("root", "");
  if (root.empty() || !node.Peer(g_peer_dev.bd_addr)) return 2;
  g_peer_dev.in_use = 1;
  {
    GkiStackLock lock;
    Configure(node, root);
    btui_cb.p_selected_rem_device = &g_peer_dev;
    btapp_opc_observe = ObserveClient;
    btapp_opc_init();
  }
  node.Wait([] { return g_st.counts[BTA_OPC_ENABLE_EVT] > 0; }, 10000);
  node.Sleep(static_cast<uint32_t>(node.Number("start-ms", 500)));
  const bool single_op = node.Number("single-op", 1) != 0;
  std::vector<std::string> steps;
  {
    std::stringstream ss(node.Text("steps", "pull"));
    std::string item;
    while (std::getline(ss, item, ';'))
      if (!item.empty()) steps.push_back(item);
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    const std::string arg = step.find(':') != std::string::npos ? step.substr(step.find(':') + 1) : "";
    const std::string kind = step.substr(0, step.find(':'));
    int event = -1;
    State before = Snapshot(node);
    bool sent = true;
    {
      GkiStackLock lock;
      if (kind == "push") {
        event = BTA_OPC_OBJECT_PSHD_EVT;
        int index = -1;
        const int n = btui_platform_opc_list_files();
        for (int k = 0; k < n; ++k)
          if (arg == btapp_opc_listed_file(k)) index = k;
        sent = btapp_opc_push_object(index);
      } else if (kind == "push-path") {
        event = BTA_OPC_CLOSE_EVT;
        BTA_OpcPush(g_peer_dev.bd_addr, BTA_OP_VCARD21_FMT, (root + "\\test_files\\opc\\" + arg).c_str());
      } else if (kind == "pull") {
        event = BTA_OPC_OBJECT_EVT;
        sent = btapp_opc_pull_card();
      } else if (kind == "exch") {
        event = BTA_OPC_OBJECT_EVT;
        sent = btapp_opc_exch_card();
      } else if (kind == "close") {
        event = BTA_OPC_CLOSE_EVT;
        BTA_OpcClose();
      } else if (kind == "disable") {
        event = BTA_OPC_CLOSE_EVT;
        BTA_OpcDisable();
      } else if (kind == "enable") {
        event = BTA_OPC_ENABLE_EVT;
        btapp_opc_init();
      }
    }
    if (event < 0 || !sent) {
      node.Put("step_" + std::to_string(i), "not-sent");
      continue;
    }
    const int want = before.counts[event] + 1;
    // A session that ends first ends the step too ("close:<status>").
    const int closes = before.counts[BTA_OPC_CLOSE_EVT];
    const bool done = node.Wait(
        [&] { return g_st.counts[event] >= want || (event != BTA_OPC_CLOSE_EVT && g_st.counts[BTA_OPC_CLOSE_EVT] > closes); },
        120000);
    const State after = Snapshot(node);
    const bool closed = after.counts[event] < want;
    node.Put("step_" + std::to_string(i),
             !done ? "hang" : (closed ? "close:" : "") + std::to_string(after.last_status));
    if (single_op && (kind == "push" || kind == "pull" || kind == "exch")) {
      // The session closes after each object; the next operation starts after that.
      node.Wait([&] { return g_st.counts[BTA_OPC_CLOSE_EVT] > before.counts[BTA_OPC_CLOSE_EVT]; }, 30000);
    }
  }
  // The session ends (single operation) or is closed here.
  node.Sleep(1000);
  {
    GkiStackLock lock;
    if (bta_opc_cb.state == BTA_OPC_CONN_ST) BTA_OpcClose();
  }
  node.Wait([] { return bta_opc_cb.state != BTA_OPC_CONN_ST && bta_opc_cb.state != BTA_OPC_CLOSING_ST; }, 30000);
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 30000);
  const State st = Snapshot(node);
  node.Put("events", st.events.empty() ? "-" : st.events);
  node.Put("mmi", st.mmi.empty() ? "-" : st.mmi);
  {
    GkiStackLock lock;
    node.Put("sdp_searches", static_cast<long long>(bta_opc_cb.sdp_searches));
    BTA_OpcDisable();
    btapp_opc_observe = nullptr;
    btui_cb.p_selected_rem_device = nullptr;
  }
  return 0;
}

const node::Role kServer("opp-server", RunServer,
                         "object push server application; --root DIR --formats M --deny 1 --srm 0|1 "
                         "--hold-write N --close-at-ms T --until-ms T --ui 1",
                         SetUp);
const node::Role kClient("opp-client", RunClient,
                         "object push client application to --peer; --root DIR --steps "
                         "\"push:NAME;push-path:TEXT;pull;exch;close;disable;enable\" --single-op 0|1 --srm 0|1",
                         SetUp);

}  // namespace
