// The message access server application's role of the stack node:
//
//   mse-app     page scan on; the application with its message store as the service installs them
//               (the store's call-outs, the UI's MMI handler in the application task's router, the
//               application task with its timer), the program folder --root DIR (the test made its
//               test_files\mse tree), --instances N preconfigured instances (1), no security. The
//               server UI's init enables the application as at stack enable; its enable report
//               starts the instances.
//               --notif LIST (',' between names): once a notification client has opened, these
//               report files of test_files\mse\tst_notif are sent, one after the other.
//               It runs until the peer's links are gone (or --until-ms), then disables the module.
//   Results: started (instances started), scn_<id> (each instance's channel), notif_<i> (the
//            report file's outcome, 0 sent), outbox (messages still waiting), events (the module's
//            events in order).
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_ma.h"
#include "app/profiles/btapp_mse.h"
#include "app/profiles/btapp_mse_msg.h"
#include "app/profiles/btapp_mse_notif.h"
#include "app/profiles/btapp_mse_store.h"
#include "app/ui/btui_map_ui.h"
#include "bta/obex/bta_mse_int.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;

struct AppState {
  bool enabled = false;
  int started = 0;
  bool mn_open = false;
  std::string events;
};
AppState g_app;

void Observe(tBTA_MSE_EVT event, tBTA_MSE* p) {
  const bool ok_start = event == BTA_MSE_START_EVT && p->start.status == BTA_MSE_OK;
  node::Current().Signal([=] {
    if (event == BTA_MSE_ENABLE_EVT) g_app.enabled = true;
    if (ok_start) ++g_app.started;
    if (event == BTA_MSE_MN_OPEN_EVT) g_app.mn_open = true;
    g_app.events += (g_app.events.empty() ? "" : ",") + std::to_string(event);
  });
}

UINT32 IdleTask(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

void SetUp(node::Node&) {
  btu_seams.app_create_tasks = [] {
    bte_create_task(btui_app_task, BTUI_APP_TASK, "BTUI_APP");
    bte_create_task(IdleTask, MMI_TASK, "MMI Task");
  };
}

int Run(node::Node& node) {
  const std::string root = node.Text("root", "");
  if (root.empty()) return 2;
  const int instances = static_cast<int>(node.Number("instances", 1));
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.c_str());
    btui_cfg.hset_ui_mode = 1;
    btui_cfg.mse_security = 0;
    btui_cfg.mse_num_preconfig_servers = static_cast<UINT8>(instances);
    btui_cfg.mse_supported_features = 0x7F;
    std::snprintf(btui_cfg.mse_inst_name[0], sizeof btui_cfg.mse_inst_name[0], "%s", "Phone messages");
    btapp_fs_co_install();
    btapp_ma_co_install();
    btapp_mse_co_install();
    btui_app_ui.mmi[BTUI_MMI_ROUTE_MSE] = btui_bta_mse_evt_hdlr;
    btapp_mse_observe = Observe;
    static tBTA_MSE_CFG cfg;
    cfg = *p_bta_mse_cfg;
    cfg.mn_sec_mask = 0;
    p_bta_mse_cfg = &cfg;
    btui_mse_ui_init();
  }
  node.Wait([instances] { return g_app.enabled && g_app.started >= std::min(instances, BTAPP_MSE_NUM_INST); }, 10000);
  {
    GkiStackLock lock;
    // The nodes do not pair: the instances ask for nothing on this air.
    for (const tBTA_MSE_MA_CB& m : bta_mse_cb.scb) {
      if (!m.in_use) continue;
      BTM_SetSecurityLevel(FALSE, m.servname, BTA_MSE_SERVICE_ID, BTM_SEC_NONE, 3, 3, m.scn);
      BTM_SetSecurityLevel(FALSE, m.servname, BTA_MSE_SERVICE_ID, BTM_SEC_NONE, m.psm, 0, 0);
      node.Put("scn_" + std::to_string(m.mas_inst_id), m.scn);
    }
  }
  node.Put("started", g_app.started);
  const uint64_t until = static_cast<uint64_t>(node.Number("until-ms", 120000));
  std::vector<std::string> notif;
  std::stringstream list(node.Text("notif", ""));
  for (std::string name; std::getline(list, name, ',');)
    if (!name.empty()) notif.push_back(name);
  if (!notif.empty() && node.Wait([] { return g_app.mn_open; }, static_cast<uint32_t>(until))) {
    for (size_t i = 0; i < notif.size(); ++i) {
      node.Sleep(200);
      GkiStackLock lock;
      const std::string path = root + "\\test_files\\mse\\tst_notif\\" + notif[i];
      node.Put("notif_" + std::to_string(i), static_cast<int>(btapp_mse_send_notif_report_file(path)));
    }
  }
  node.Wait([&node] { return node.links().ups > 0 && node.links().downs >= node.links().ups; },
            static_cast<uint32_t>(until));
  {
    GkiStackLock lock;
    btapp_mse_disable();
  }
  node.Sleep(500);
  std::string events;
  node.Wait([&] {
    events = g_app.events;
    return true;
  });
  GkiStackLock lock;
  node.Put("outbox", btapp_mse_outbox_count());
  btapp_mse_outbox_reset();
  node.Put("events", events.empty() ? "-" : events);
  btapp_mse_observe = nullptr;
  bta_mse_co_funcs_reset();
  return 0;
}

const node::Role kApp("mse-app", Run, "--root DIR [--instances N] [--notif LIST] [--until-ms T]", SetUp);

}  // namespace
