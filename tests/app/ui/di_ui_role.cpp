// The sample UI's Device ID menus in a stack node with the device manager.
//
//   ui-di  saves --peer and opens its saved-device menu; its "Find DI" row starts our Device ID
//          discovery of the peer at --start-ms (3 s), whose end reaches the menus through the
//          device manager. With the "DI Record" menu shown, its first row is chosen; with "No DI
//          record found !" shown, the menu is built again for no record. Then the SETTINGS row
//          "Enable Test Mode" is chosen twice. Once the link has gone, disables Bluetooth as the
//          service does before its stack stops, and ends.
//
// Results: shown (what the platform showed after the discovery's start, "|"-separated: "menu
// <title> [<row>]...", "text <text> [<ms>]"), di_buffer (1 while the discovery buffer is held after
// the menu's work), di_count (the records the discovery's end counted), test_mode (the texts of the two test mode choices, "|"-separated),
// buffers_kept (GKI buffers in use at the end, once the discovery buffer is let go, beyond those in
// use before the "Find DI" row was chosen).
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/dm/dm_install.h"
#include "app/ui/btui_settings_ui.h"
#include "app/ui/ui_install.h"
#include "gki/gki.h"
#include "tests/app/ui/recording_platform.h"
#include "tests/support/node/node.h"

namespace {

using uitest::RecordingPlatform;

std::unique_ptr<RecordingPlatform> g_platform;
std::vector<std::string> g_shown;  // under the node's lock (Signal)

node::Node& N() { return node::Current(); }

// Moves the menus, boxes and texts the platform logged to g_shown and wakes the script.
void Keep() {
  std::vector<std::string> now;
  for (std::string& s : RecordingPlatform::Take()) {
    if (s.rfind("menu", 0) == 0 || s.rfind("msgbox", 0) == 0 || s.rfind("text", 0) == 0) now.push_back(std::move(s));
  }
  N().Signal([now] { g_shown.insert(g_shown.end(), now.begin(), now.end()); });
}

void SetUp(node::Node& node) {
  node.LeaveAclChangesToTheDm();
  corvane_install_app();
  corvane_install_app_devdb();
  corvane_install_app_dm();
  corvane_install_app_ui();
  g_platform = std::make_unique<RecordingPlatform>();
  static tBTUI_PLATFORM recording;
  recording = btui_platform;
  btui_platform.display_menu = [](const tBTUI_MENU_ITEM* p_items, UINT8 count, const char* p_title) -> UINT32 {
    const UINT32 h = recording.display_menu(p_items, count, p_title);
    Keep();
    return h;
  };
  btui_platform.display_msg_box = [](const char* p_text) -> UINT32 {
    const UINT32 h = recording.display_msg_box(p_text);
    Keep();
    return h;
  };
  btui_platform.show_text = [](const char* p_text, UINT32 ms) -> BOOLEAN {
    const BOOLEAN ok = recording.show_text(p_text, ms);
    Keep();
    return ok;
  };
}

// What was shown since the last call.
std::vector<std::string> Shown(node::Node& node) {
  std::vector<std::string> out;
  node.Signal([&] { out = std::exchange(g_shown, {}); });
  return out;
}

// GKI buffers in use, all pools.
int InUse() {
  int n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : "|") + s;
  return out;
}

// Chooses the row of the menu last shown whose text starts with `text`; false without one.
bool ChooseAction(const std::string& text) {
  for (const tBTUI_MENU_ITEM& item : RecordingPlatform::last_items) {
    if (item.p_text != nullptr && std::string(item.p_text).rfind(text, 0) == 0) {
      reinterpret_cast<tBTUI_MENU_ACTION*>(item.value)();
      return true;
    }
  }
  return false;
}

// Selects row `row` (from 0) of the menu on top, as the platform's select key does.
void SelectRow(int row) {
  tBTUI_MENU_ITEM item = RecordingPlatform::last_items.at(static_cast<size_t>(row));
  RecordingPlatform::current_item = &item;
  const tBTUI_DISP_TABLES& t = btui_disp_tables;
  btui_menu_dispatch_key(t.menu[t.menu_count - 1].handle, BTUI_KEY_SELECT);
  RecordingPlatform::current_item = nullptr;
}

int Run(node::Node& node) {
  BD_ADDR peer;
  if (!node.Peer(peer)) return 2;
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 3000)));
  bool started;
  Shown(node);
  int in_use = 0;
  {
    GkiStackLock lock;
    in_use = InUse();
    tBTUI_REM_DEVICE dev{};
    bdaddr_copy(dev.bd_addr, peer);
    dev.in_use = TRUE;
    btui_store_device(&dev);
    btui_cb.p_selected_rem_device = btui_find_device_rec(peer);
    btui_menu_saved_device();
    started = ChooseAction("Find DI");
  }
  if (!started) node.Put("error", "no Find DI row");
  // The saved device's menu, the discovery's box, then the menu or the text of the end.
  std::vector<std::string> shown = Shown(node);
  if (!shown.empty()) shown.erase(shown.begin());
  node.Wait([&] {
    shown.insert(shown.end(), g_shown.begin(), g_shown.end());
    g_shown.clear();
    return shown.size() >= 2;
  }, 60000);
  if (shown.empty()) return 1;
  {
    GkiStackLock lock;
    if (shown.back().rfind("menu DI Record", 0) == 0) {
      SelectRow(0);
    } else {
      btui_menu_di_records(0);
    }
  }
  for (std::string& s : Shown(node)) shown.push_back(std::move(s));
  node.Put("shown", Join(shown));
  std::vector<std::string> texts;
  {
    GkiStackLock lock;
    node.Put("di_buffer", btui_cb.p_di_buf != nullptr ? 1 : 0);
    node.Put("di_count", btui_di_num_records);
  }
  for (int i = 0; i < 2; ++i) {
    {
      GkiStackLock lock;
      btui_menu_settings();
      ChooseAction("Enable Test Mode");
    }
    for (std::string& s : Shown(node)) {
      if (s.rfind("text", 0) == 0) texts.push_back(std::move(s));
    }
  }
  node.Put("test_mode", Join(texts));
  // The device manager has the link; it goes a while after the discovery's channel has.
  node.Sleep(10000);
  {
    GkiStackLock lock;
    btapp_dm_di_release();
  }
  node.Settle();
  {
    GkiStackLock lock;
    node.Put("buffers_kept", InUse() - in_use);
    g_platform.reset();
  }
  // The service's own stop: Bluetooth is disabled, which takes down what the profiles registered
  // at enable (the AV sink's audio and video streams hold a buffer each), and the stack stops half
  // a second later.
  {
    GkiStackLock lock;
    btapp_dm_disable_bluetooth();
  }
  node.Sleep(500);
  node.Settle();
  return 0;
}

const node::Role kRole("ui-di", Run, "--peer ADDR [--start-ms N]", SetUp);

}  // namespace
