// The file transfer client's UI on the client application (btapp_ftc) in the stack node:
//
//   ftc-ui  to --peer, --root DIR (the program folder). Opens a file transfer connection to the
//           peer, chooses "Folder Listing" on the "File Transfer" menu once the open is shown,
//           then the first file of the peer folder menu, and closes.
// Results: ui (the menus and texts shown, '|' between), version (the peer's file transfer
//          version).
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_ftc.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_obex_ui.h"
#include "bta/obex/bta_ftc_api.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/sync.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;

os::Mutex g_mu;
std::vector<std::string> g_shown;
UINT32 g_next_handle = 100;
UINT32 g_current = 0;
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

UINT32 AppTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (auto* p = static_cast<BT_HDR*>(GKI_read_mbox(0))) {
      if (p->event >= BTUI_MMI_FTC_ENABLE && p->event <= BTUI_MMI_FTC_GET) btui_bta_ftc_evt_hdlr(p);
      GKI_freebuf(p);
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
  btui_platform.display_menu = [](const tBTUI_MENU_ITEM* p_items, UINT8 count, const char* p_title) -> UINT32 {
    std::string s = std::string("menu ") + p_title;
    for (int i = 0; i < count; ++i) s += std::string(" [") + p_items[i].p_text + "]";
    Show(s);
    g_current = ++g_next_handle;
    return g_current;
  };
  btui_platform.show_text = [](const char* p_text, UINT32) -> BOOLEAN {
    Show(std::string("text ") + p_text);
    return TRUE;
  };
  btui_platform.close = [](UINT32) -> BOOLEAN { return TRUE; };
  btui_platform.current_display = []() -> UINT32 { return g_current; };
  btui_platform.current_item = []() -> const void* { return &g_item; };
}

tBTUI_REM_DEVICE g_peer_dev;

int Run(node::Node& node) {
  const std::string root = node.Text("root", "");
  if (root.empty() || !node.Peer(g_peer_dev.bd_addr)) return 2;
  g_peer_dev.in_use = 1;
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.c_str());
    btui_cfg.ftc_security = 0;
    btapp_fs_co_reset();
    btui_menu_init();
    btui_cb.p_selected_rem_device = &g_peer_dev;
    btui_ftc_ui_init();
  }
  node.Sleep(500);
  {
    GkiStackLock lock;
    btapp_ftc_open(FALSE);
  }
  node.Wait([] { return Showed("text FTC CONNECTION OPEN"); }, 20000);
  {
    GkiStackLock lock;
    g_item = {"Folder Listing", 3, 3};
    btui_menu_dispatch_key(btui_ftc_ui.main_menu, BTUI_KEY_SELECT);
  }
  node.Wait([] { return Showed("menu Peer Dir"); }, 20000);
  {
    GkiStackLock lock;
    node.Put("version", btapp_ftc_cb.version);
    // The first file among the shown entries (every entry is shown with its folders).
    for (int i = 0; i < btui_ftc_ui.shown; ++i) {
      if (btapp_ftc_cb.entries.folder[i].kind == XML_FOLDER_KIND_FILE) {
        g_item = {"", static_cast<uintptr_t>(i), 0};
        btui_menu_dispatch_key(btui_ftc_ui.peer_menu, BTUI_KEY_SELECT);
        break;
      }
    }
    btapp_ftc_close();
  }
  node.Wait([] { return Showed("text Connection Closed"); }, 20000);
  std::string shown;
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    for (const std::string& s : g_shown) shown += (shown.empty() ? "" : "|") + s;
  }
  node.Put("ui", shown);
  {
    GkiStackLock lock;
    BTA_FtcDisable();
    btui_cb.p_selected_rem_device = nullptr;
  }
  node.Sleep(200);
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 60000);
  return 0;
}

const node::Role kRole("ftc-ui", Run, "file transfer client UI to --peer; --root DIR", SetUp);

}  // namespace
