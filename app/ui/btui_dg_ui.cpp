/*
 * Builds the "Data Connection" menu from the connections open at that moment: with one or more it
 * offers to disconnect them, with none it leads to the saved devices and from there to a connect.
 * The connections are reached through the function pointers in btui_dg_seam, whose defaults do
 * nothing. btui_dg_ui_init calls start through them and enters btui_dg_menu in btui_cfg, so the
 * real functions have to be in place before it runs. g_data_menu keeps the menu's handle for the
 * list shown above it.
 */
#include "app/ui/btui_dg_ui.h"

#include <cstring>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/ui/btui_device_lists.h"
#include "app/ui/btui_menu.h"
#include "base/trace.h"
#include "host/btui_cfg.h"

tBTUI_DG_SEAM btui_dg_seam;
UINT8 btui_dg_spp_test_running = 0;

void btui_dg_seam_reset() {
  btui_dg_seam = {[](UINT8) -> BOOLEAN { return FALSE; }, []() -> UINT8 { return 0; }, [](const BD_ADDR) {},
                  [](UINT8) {}, [] {}};
}

namespace {

// Runs the reset during static initialisation, so the pointers can be called before anything else
// is put in them; only the side effect matters, not the value.
[[maybe_unused]] const bool g_defaults = (btui_dg_seam_reset(), true);

// Shares the row values with the app ids in data_cback, so it must differ from each of them.
constexpr UINT32 kRowSppTest = 4;
constexpr UINT32 kStateSearch = 0x206;

// "Data Connection", which SOFT1 on the saved list shown from it closes.
UINT32 g_data_menu = 0;

void show_text(const char* p_text) { btui_platform.show_text(p_text, 3000); }

bool is_open(UINT8 app_id) { return btui_dg_seam.is_open(app_id) != FALSE; }

bool spp_test_offered() {
  if (!btui_cfg.spp_loopback && !btui_cfg.spp_senddata) return false;
  if (btui_dg_spp_test_running) return false;
  return is_open(BTUI_DG_APP_SPP) ||
         (is_open(BTUI_DG_APP_CLIENT) && btui_dg_seam.client_service_id() == BTUI_DG_SERVICE_SPP);
}

// ----- SPP test screens ------------------------------------------------------------------------------

UINT32 spp_test_cback(UINT32 handle, UINT32 key) {
  if (key != BTUI_KEY_SOFT1) return 0;
  btui_dg_spp_test_running = 0;
  btui_close_display(handle);
  btui_platform_msg_clear();
  return 0;
}

void show_spp_test() {
  // This box is closed again at once; the second one stays, and its SOFT1 ends the test.
  const UINT32 first = btui_show_msg_box("SPP TEST", spp_test_cback);
  btui_dg_spp_test_running = 1;
  btui_close_display(first);
  btui_show_msg_box("SPP TEST      DETAILS IN MMI TERMINAL   ", spp_test_cback);
}

// ----- Devices ---------------------------------------------------------------------------------------

tBTUI_REM_DEVICE* current_device() { return static_cast<tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device); }

void act_connect() {
  const tBTUI_REM_DEVICE* p_dev = current_device();
  // One client connection at a time.
  if (p_dev == nullptr || is_open(BTUI_DG_APP_CLIENT)) return;
  show_text("Connecting");
  btui_dg_seam.open_connect(p_dev->bd_addr);
}

void act_delete() { btui_device_menu_delete(); }

void act_save() { btui_device_menu_save(); }

void show_device_menu(BOOLEAN saved) {
  const tBTUI_MENU_PAIR rows[] = {
      {"Connect", act_connect},
      saved ? tBTUI_MENU_PAIR{"Delete ", act_delete} : tBTUI_MENU_PAIR{"Save ", act_save},
  };
  btui_show_device_menu(saved, rows, 2);
}

void saved_list_back(UINT32 handle) {
  btui_close_display(handle);
  // Taken out before btui_dg_menu runs, which stores the new menu's handle. Building the menu anew
  // lets its rows follow connections opened or closed meanwhile.
  const UINT32 below = g_data_menu;
  g_data_menu = 0;
  if (below != 0) btui_close_display(below);
  btui_dg_menu();
}

// The services a listed or found device offers: the client's service by its id.
tBTUI_DEVICE_LISTS g_lists = {0, nullptr, kStateSearch, nullptr, show_device_menu, saved_list_back};

void show_saved_list() {
  const UINT8 id = btui_dg_seam.client_service_id();
  // Service id 3 gives the mask 0x8. An id of 32 or more would shift past the 32-bit mask, which
  // is undefined, and gives no service instead.
  g_lists.services = id < 32 ? 1u << id : 0;
  btui_show_device_lists(&g_lists);
}

UINT32 data_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    g_data_menu = 0;
    return btui_close_display(handle);
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  if (p_item == nullptr) return 0;
  if (p_item->value == kRowSppTest) {
    show_spp_test();
  } else if (p_item->value < BTUI_DG_NUM_APPS) {
    btui_dg_seam.close_connect(static_cast<UINT8>(p_item->value));
    g_data_menu = 0;
    btui_close_display(handle);
    show_text("Disconnecting");
  }
  return 0;
}

}  // namespace

void btui_dg_menu() {
  static const char* const kDisconnect[BTUI_DG_NUM_APPS] = {"Disconnect SPP", "Disconnect DUN", "Disconnect FAX",
                                                            "Disconnect client"};
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  int count = 0;
  for (UINT8 i = 0; i < BTUI_DG_NUM_APPS; ++i) {
    if (is_open(i)) {
      // count is the index and, plus one, the row number, while the value stays the app id: with
      // apps 0 and 3 open, the rows hold values 0 and 3 and are numbered 1 and 2.
      btui_menu_items[count] = {kDisconnect[i], i, static_cast<UINT32>(count + 1)};
      ++count;
    }
  }
  UINT32 handle;
  if (count > 0) {
    if (spp_test_offered()) {
      btui_menu_items[count] = {"SPP Test", kRowSppTest, static_cast<UINT32>(count + 1)};
      ++count;
    }
    handle = btui_show_menu(btui_menu_items, static_cast<UINT8>(count), data_cback, "Data Connection");
  } else {
    // This value is a function's address, not an app id, so the menu needs the generic callback
    // instead of data_cback.
    btui_menu_items[0] = {"View Devices", reinterpret_cast<uintptr_t>(&show_saved_list), 1};
    handle = btui_show_menu(btui_menu_items, 1, btui_menu_item_cback, "Data Connection");
  }
  btui_platform.set_soft_keys(handle, "Back", nullptr);
  g_data_menu = handle;
}

void btui_dg_ui_init() {
  btui_dg_seam.start();
  btui_cfg.dg_ui.p_event_hdlr = [](UINT32) {};
  btui_cfg.dg_ui.p_menu = btui_dg_menu;
}
