// The message access client's UI on the client application (btapp_mce) in the stack node:
//
//   mce-ui  to --peer, --root DIR (the program folder). A platform with real handles under a root
//           display; the client UI's init enables the client, the "MCE" menu is built over the
//           root, the search of "Start SDP Search" runs for the peer, and the menus are driven
//           along the browsing flow: the first server of "Open Connection", the "inbox" row of
//           the peer folder menu, the first message row, "Get msg" of its options, then
//           "Set read sts" of its options.
// Results: ui (the menus, boxes and texts shown, '|' between; a text shown longer than 3 s with
//          "@<ms>").
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/profiles/btapp_mce.h"
#include "app/profiles/btapp_mce_co.h"
#include "app/ui/btui_map_ui.h"
#include "app/ui/btui_menu.h"
#include "bta/obex/bta_mce_co.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "services/phone/btapp_mce_co.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kPageScanOnly = 0x02;
constexpr UINT32 kRoot = 1;

// Changed only through the node's Signal, read in its Wait.
std::vector<std::string> g_shown;
UINT32 g_next_handle = 100;
UINT32 g_current = kRoot;
tBTUI_MENU_ITEM g_item;

void Show(const std::string& line) {
  node::Current().Signal([line] { g_shown.push_back(line); });
}

bool Showed(const std::string& prefix) {
  for (const std::string& s : g_shown)
    if (s.rfind(prefix, 0) == 0) return true;
  return false;
}

UINT32 AppTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (auto* p = static_cast<BT_HDR*>(GKI_read_mbox(0))) {
      if (p->event >= BTUI_MMI_MCE_ENABLE && p->event <= BTUI_MMI_MCE_DISABLE) btui_bta_mce_evt_hdlr(p);
      GKI_freebuf(p);
    }
  }
}

UINT32 IdleTask(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

void SetUp(node::Node&) {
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
  btui_platform.display_msg_box = [](const char* p_text) -> UINT32 {
    Show(std::string("box ") + p_text);
    g_current = ++g_next_handle;
    return g_current;
  };
  btui_platform.show_text = [](const char* p_text, UINT32 ms) -> BOOLEAN {
    Show(std::string("text ") + p_text + (ms > 3000 ? "@" + std::to_string(ms) : ""));
    return TRUE;
  };
  // Closing a display shows the one under it: the displays are stacked by their handles.
  btui_platform.close = [](UINT32 h) -> BOOLEAN {
    if (h == g_current) g_current = h > 101 ? h - 1 : kRoot;
    return TRUE;
  };
  btui_platform.current_display = []() -> UINT32 { return g_current; };
  btui_platform.current_item = []() -> const void* { return &g_item; };
}

tBTUI_REM_DEVICE g_peer_dev;

// The row of the peer folder menu showing the folder `name`: folders in listing order, ".." kept
// below the root.
int FolderRow(const char* p_name) {
  const tBTAPP_MCE_FOLDER_READER& f = btapp_mce_cb.folder[0];
  int row = 0;
  for (UINT16 i = 0; i < f.entry_count; ++i) {
    const tXML_FOLDER_ENTRY& e = f.entries[i];
    if (e.kind == XML_FOLDER_KIND_FILE || e.p_name == nullptr) continue;
    if (std::string(reinterpret_cast<const char*>(e.p_name), e.name_len) == p_name) return row;
    ++row;
  }
  return -1;
}

int Run(node::Node& node) {
  const std::string root = node.Text("root", "");
  if (root.empty() || !node.Peer(g_peer_dev.bd_addr)) return 2;
  g_peer_dev.in_use = 1;
  {
    GkiStackLock lock;
    btsnd_hcic_write_scan_enable(kPageScanOnly);
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.c_str());
    btui_cfg.mce_supported_features = 0x7F;
    btapp_mce_co_install();
    bta_mce_co_funcs.write_msg = bta_mce_co_write_msg;
    btapp_mce_ci_write_msg = bta_mce_ci_write_msg;
    btapp_mce_open_sec_mask = 0;
    btui_menu_init();
    btui_cb.p_selected_rem_device = &g_peer_dev;
    btui_mce_init();
  }
  node.Wait([] { return btapp_mce_cb.enabled != FALSE; }, 10000);
  // The server's instances are open to peers without security from then on.
  node.SleepUntil(1500);
  {
    GkiStackLock lock;
    btui_menu_mce_main();
    // "Start SDP Search" for the selected device.
    btapp_mce_init_sdp(g_peer_dev.bd_addr);
  }
  node.Wait([] { return Showed("menu Open Connection"); }, 20000);
  {
    GkiStackLock lock;
    g_item = {"", 0, 1};
    btui_menu_dispatch_key(btui_mce_cb.server_menu, BTUI_KEY_SELECT);
  }
  node.Wait([] { return Showed("menu Peer Dir"); }, 20000);
  {
    GkiStackLock lock;
    g_item = {"", static_cast<uintptr_t>(FolderRow("inbox")), 0};
    btui_menu_dispatch_key(btui_mce_cb.peer_menu, BTUI_KEY_SELECT);
  }
  node.Wait([] { return Showed("menu Peer Dir [Upload Msg->] [Get New MSG Size] [Back to Root->] [<..>] [hnd="); },
            20000);
  {
    GkiStackLock lock;
    // The first message row follows the folder rows (".." alone in the inbox).
    g_item = {"", 1, 0};
    btui_menu_dispatch_key(btui_mce_cb.peer_menu, BTUI_KEY_SELECT);
    btui_msgbox_dispatch_key(btui_mce_cb.details_box, BTUI_KEY_SOFT2);
    g_item = {"Get msg", 0, 1};
    btui_menu_dispatch_key(btui_mce_cb.options_menu, BTUI_KEY_SELECT);
  }
  node.Wait([] { return Showed("text Get Msg "); }, 20000);
  {
    GkiStackLock lock;
    // Back on the peer folder menu: the same message, its options, "Set read sts:yes".
    g_item = {"", 1, 0};
    btui_menu_dispatch_key(btui_mce_cb.peer_menu, BTUI_KEY_SELECT);
    btui_msgbox_dispatch_key(btui_mce_cb.details_box, BTUI_KEY_SOFT2);
    g_item = {"Set read sts:yes", 4, 3};
    btui_menu_dispatch_key(btui_mce_cb.options_menu, BTUI_KEY_SELECT);
  }
  node.Wait([] { return Showed("text Set Msg Status"); }, 20000);
  std::string shown;
  node.Wait([&] {
    for (const std::string& s : g_shown) shown += (shown.empty() ? "" : "|") + s;
    return true;
  });
  node.Put("ui", shown);
  {
    GkiStackLock lock;
    btapp_mce_close(btapp_mce_get_inst_id_with_inst_idx(0));
  }
  node.Sleep(500);
  {
    GkiStackLock lock;
    btapp_mce_disable();
    btui_cb.p_selected_rem_device = nullptr;
  }
  node.Sleep(200);
  node.Wait([&] { return node.links().downs >= node.links().ups; }, 60000);
  {
    GkiStackLock lock;
    btui_mce_calls_reset();
  }
  return 0;
}

const node::Role kRole("mce-ui", Run, "message access client UI to --peer; --root DIR", SetUp);

}  // namespace
