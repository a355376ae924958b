// The object push server's UI beside the server application (opp-server --ui 1, opp_role.cpp):
// the server's MMI messages also go to the UI's handler, whose texts are recorded.
// Results: ui (the texts shown, '|' between).
#include <mutex>
#include <string>
#include <vector>

#include "app/ui/btui_menu.h"
#include "app/ui/btui_obex_ui.h"
#include "os/sync.h"
#include "tests/support/node/node.h"

extern void (*opp_role_ui_setup)();
extern void (*opp_role_ui_mmi)(BT_HDR* p_msg);
extern void (*opp_role_ui_report)(node::Node& node);

namespace {

os::Mutex g_mu;
std::vector<std::string> g_shown;

void SetUp() {
  btui_platform.show_text = [](const char* p_text, UINT32) -> BOOLEAN {
    std::lock_guard<os::Mutex> lock(g_mu);
    g_shown.push_back(std::string("text ") + p_text);
    return TRUE;
  };
}

void Report(node::Node& node) {
  std::string shown;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    for (const std::string& s : g_shown) shown += (shown.empty() ? "" : "|") + s;
  }
  node.Put("ui", shown.empty() ? "-" : shown);
}

struct Install {
  Install() {
    opp_role_ui_setup = SetUp;
    opp_role_ui_mmi = btui_bta_ops_evt_hdlr;
    opp_role_ui_report = Report;
  }
} install;

}  // namespace
