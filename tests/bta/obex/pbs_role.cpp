// The phone book access server's role of the stack node: the server application (btapp_pbs_enable
// and its callback) on the phone book store, serving the program folder the test prepared.
//
//   pbs-server  --root DIR (the program folder; the server serves DIR/test_files/pbs), --authen 1
//               with --key K (OBEX authentication, realm "guest"), --features N (local supported
//               features, 0 by default), --deny-all 1, --deny-entries 1, --allow-reset 1 (new missed
//               calls may be reset). The service's security records are opened up after enable (the
//               nodes do not pair). It runs until the client's link is gone (or --until-ms), then
//               disables the server.
// Results: enabled, scn, psm, events (the callback's events in order; 4 with its operation "4/op",
//          5 with operation and status "5/op:s", 1 with the peer's features "1/f"), nmc (new missed
//          calls at the end), state (the application's state before the disable).
#include <string>

#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_pbs.h"
#include "app/profiles/btapp_pbs_co.h"
#include "bta/obex/bta_pbs_int.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btm/btm_sec.h"
#include "stack/btu/btu.h"
#include "stack/btu/hcimsgs.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;

struct State {
  std::string events;
  bool enabled = false;
};
State g_st;

void Observe(tBTA_PBS_EVT event, tBTA_PBS* p_data) {
  std::string item = std::to_string(event);
  if (event == BTA_PBS_ACCESS_EVT) item += "/" + std::to_string(p_data->access.oper);
  if (event == BTA_PBS_OPER_CMPL_EVT)
    item += "/" + std::to_string(p_data->obj.operation) + ":" + std::to_string(p_data->obj.status);
  if (event == BTA_PBS_OPEN_EVT) item += "/" + std::to_string(p_data->open.peer_features);
  node::Current().Signal([item, event] {
    g_st.events += (g_st.events.empty() ? "" : ",") + item;
    if (event == BTA_PBS_ENABLE_EVT) g_st.enabled = true;
  });
}

void SetUp(node::Node&) { btapp_fs_co_install(); }

int Run(node::Node& node) {
  const std::string root = node.Text("root", "");
  if (root.empty()) return 2;
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.c_str());
    btui_cfg.pbs_obex_authen = node.Number("authen", 0) != 0 ? 1 : 0;
    std::snprintf(btui_cfg.pbs_obex_auth_key, sizeof btui_cfg.pbs_obex_auth_key, "%s",
                  node.Text("key", "8605").c_str());
    btui_cfg.pbs_supported_features = static_cast<UINT32>(node.Number("features", 0));
    btapp_fs_co_reset();
    btapp_pbs_observe = Observe;
    btapp_pbs_enable();
    btapp_pbs_set_deny(node.Number("deny-all", 0) != 0, node.Number("deny-entries", 0) != 0);
    btapp_pbs_co_allow_reset_nmc(node.Number("allow-reset", 0) != 0);
  }
  node.Wait([] { return g_st.enabled; }, 10000);
  {
    GkiStackLock lock;
    // The nodes do not pair: the service asks for nothing on this air.
    BTM_SetSecurityLevel(FALSE, "", BTA_PBS_SERVICE_ID, BTM_SEC_NONE, 3, 3, bta_pbs_cb.scn);
    BTM_SetSecurityLevel(FALSE, "", BTA_PBS_SERVICE_ID, BTM_SEC_NONE, bta_pbs_cb.psm, 0, 0);
    node.Put("scn", bta_pbs_cb.scn);
    node.Put("psm", bta_pbs_cb.psm);
  }
  const uint64_t until = static_cast<uint64_t>(node.Number("until-ms", 120000));
  node.Wait([&] { return node.links().ups > 0 && node.links().downs >= node.links().ups; },
            static_cast<uint32_t>(until));
  {
    GkiStackLock lock;
    node.Put("state", btapp_pbs_state());
    node.Put("nmc", btapp_pbs_co_new_missed_calls());
    BTA_PbsDisable();
  }
  node.Sleep(200);
  State st;
  node.Wait([&] {
    st = g_st;
    return true;
  });
  node.Put("enabled", st.enabled ? 1 : 0);
  node.Put("events", st.events.empty() ? "-" : st.events);
  GkiStackLock lock;
  btapp_pbs_observe = nullptr;
  return 0;
}

const node::Role kServer("pbs-server", Run,
                         "phone book server application; --root DIR --authen 1 --key K --features N --deny-all 1 "
                         "--deny-entries 1 --allow-reset 1 --until-ms T",
                         SetUp);

}  // namespace
