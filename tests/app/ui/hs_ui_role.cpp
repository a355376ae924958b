// The hands-free unit's UI beside the hands-free service (hfp-service --ui 1, hfp_role.cpp): the
// UI's handler takes the unit's events on the application task, the display records what it is
// asked to show, and the road plays the user and the gateway's MMI events once the link is up:
//
// * it waits for the incoming-call display and chooses "Answer" on it;
// * 0x2040 (our gateway's link opened) takes the unit down; 0x2041 (its last link closed) brings it
//   back, and an open through the command pipe then opens the link again.
//
// Results: ui (what the display showed and closed, '|' between), unit_after_gateway_open and
// unit_after_gateway_close (1 while the unit is registered), module_enabled_after_gateway_close (1
// while the module takes a disable again: a stop's disable is otherwise ignored),
// open_after_gateway_open (open connections then), reopened (1 when the link was open again).
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/ui/btui_hs.h"
#include "app/ui/btui_menu.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "os/sync.h"
#include "services/phone/phone_ui_seam.h"
#include "tests/support/node/node.h"

using HfpRoleStep = std::function<bool(const std::function<bool()>& done, uint64_t until_ms)>;
using HfpRoleCommand = std::function<std::string(const std::string& text)>;
extern void (*hfp_role_ui_setup)(node::Node& node);
extern void (*hfp_role_ui_road)(node::Node& node, const HfpRoleStep& step, const HfpRoleCommand& command,
                                uint64_t end_ms);

namespace {

constexpr UINT16 kMmiGatewayOpened = 0x2040;
constexpr UINT16 kMmiGatewayClosed = 0x2041;

// The display runs on the application task; the road reads it from the script.
os::Mutex g_mu;
std::vector<std::string> g_shown;
UINT32 g_next_handle = 100;
tBTUI_MENU_ITEM g_item;

void Show(const std::string& line) {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_shown.push_back(line);
}

bool Showed(const std::string& prefix) {
  std::lock_guard<os::Mutex> lock(g_mu);
  for (const std::string& s : g_shown)
    if (s.rfind(prefix, 0) == 0) return true;
  return false;
}

void SetUp(node::Node& /*node*/) {
  btui_app_ui.mmi[BTUI_MMI_ROUTE_HS] = btui_bta_hs_evt_hdlr;
  btui_hs_seam = btapp_hs_ui_seam();
  btui_platform.display_menu = [](const tBTUI_MENU_ITEM* p_items, UINT8 count, const char* p_title) -> UINT32 {
    std::string s = std::string("menu ") + p_title;
    for (int i = 0; i < count; ++i) s += std::string(" [") + p_items[i].p_text + "]";
    Show(s);
    return ++g_next_handle;
  };
  btui_platform.show_text = [](const char* p_text, UINT32) -> BOOLEAN {
    Show(std::string("text ") + p_text);
    return TRUE;
  };
  btui_platform.close = [](UINT32 handle) -> BOOLEAN {
    Show("close " + std::to_string(handle));
    return TRUE;
  };
  btui_platform.current_item = []() -> const void* { return &g_item; };
}

BOOLEAN Registered() { return btui_hs_seam.registered(); }

int OpenConnections() {
  UINT8 mask = 0;
  return btui_hs_seam.get_open_conn_mask(&mask);
}

// Hub time moves in short steps until `done()` holds; `done` runs between the steps, outside the
// service role's own lock.
bool Until(node::Node& node, const HfpRoleStep& step, const std::function<bool()>& done, uint64_t until_ms) {
  for (;;) {
    if (done()) return true;
    if (node.NowMs() >= until_ms) return false;
    step([] { return false; }, node.NowMs() + 50);
  }
}

void Road(node::Node& node, const HfpRoleStep& step, const HfpRoleCommand& command, uint64_t end_ms) {
  if (!Until(node, step, [] { return Showed("menu Incoming Call"); }, end_ms)) return;
  {
    GkiStackLock lock;
    g_item = {"Answer", 0, 1};
    btui_menu_dispatch_key(btui_hs_ui.incoming_handle, BTUI_KEY_SELECT);
  }
  step([] { return false; }, node.NowMs() + 2000);
  {
    GkiStackLock lock;
    btui_app_send_mmi_evt(kMmiGatewayOpened, 0);
  }
  // The unit's registered flag drops at once; its link closes on the stack's time.
  Until(node, step, [] { return !Registered() && OpenConnections() == 0; }, node.NowMs() + 3000);
  node.Put("unit_after_gateway_open", Registered() ? 1 : 0);
  node.Put("open_after_gateway_open", OpenConnections());
  {
    GkiStackLock lock;
    btui_app_send_mmi_evt(kMmiGatewayClosed, 0);
  }
  Until(node, step, [] { return Registered() != 0; }, node.NowMs() + 3000);
  node.Put("unit_after_gateway_close", Registered() ? 1 : 0);
  {
    GkiStackLock lock;
    node.Put("module_enabled_after_gateway_close", bta_sys_registration_active(BTA_ID_HS) ? 1 : 0);
  }
  BD_ADDR peer;
  node.Peer(peer);
  command("CMD=BT_HFP_OPEN;KEY=" + node::Node::AddressText(peer) + ";");
  const bool reopened = Until(node, step, [] { return OpenConnections() != 0; }, node.NowMs() + 8000);
  node.Put("reopened", reopened ? 1 : 0);
  std::string shown;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    for (const std::string& s : g_shown) shown += (shown.empty() ? "" : "|") + s;
  }
  node.Put("ui", shown);
}

struct Install {
  Install() {
    hfp_role_ui_setup = SetUp;
    hfp_role_ui_road = Road;
  }
} install;

}  // namespace
