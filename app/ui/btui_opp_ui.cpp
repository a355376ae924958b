// The object push UI: the client's and the server's inits and MMI handlers.
#include <cstdio>
#include <cstring>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/profiles/btapp_opp.h"
#include "app/ui/btui_device_lists.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_obex_ui.h"
#include "base/trace.h"
#include "bta/obex/bta_opc_api.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"

namespace {

constexpr UINT8 kNoPermission = 3;
constexpr UINT8 kFormatNone = 255;
constexpr UINT32 kCardPullWaitMs = 1000;
constexpr UINT32 kOppServices = 0x80;
constexpr UINT32 kStateSearch = 0x602;
constexpr UINT32 kStateObjects = 0x605;
constexpr const char* kNoResources = " OPC Not Enabled or No Resources ";

void show_text(const char* p_text) { btui_show_text(p_text); }

const tBTUI_REM_DEVICE* selected_device() { return static_cast<const tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device); }

// FALSE (and the text) while a connection is open to another device than the selected one.
bool peer_free() {
  BD_ADDR open;
  const tBTUI_REM_DEVICE* p_dev = selected_device();
  // No selection counts as a different device, so an open connection blocks the action even then.
  // With nothing open the result is true whatever is selected, so callers still have to cope with
  // a null selection.
  if (btapp_opc_open_peer(open) && (p_dev == nullptr || std::memcmp(open, p_dev->bd_addr, BD_ADDR_LEN) != 0)) {
    show_text("Close previous connection first");
    return false;
  }
  return true;
}

// Declared ahead because the two functions need each other: act_view_objects hands this callback
// to the file list, and the callback lists again after a refused push.
void objects_cback(UINT32 handle, UINT32 key, const tBTUI_MENU_ITEM* p_item);

void act_view_objects() {
  btui_cb.state = kStateObjects;
  btui_platform_opc_list_files(objects_cback);
}

// The client folder's objects: a chosen one is pushed to the selected device; when it cannot be,
// the folder is listed again.
void objects_cback(UINT32 handle, UINT32 key, const tBTUI_MENU_ITEM* p_item) {
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    return;
  }
  // peer_free comes last because it can show a text; keys other than select and empty rows must
  // stay silent.
  if (key != BTUI_KEY_SELECT || p_item == nullptr || !peer_free()) return;
  if (btapp_opc_push_object(static_cast<int>(p_item->value))) {
    show_text("Sending Object");
    return;
  }
  show_text(kNoResources);
  // The old list is closed before the new one opens, so repeated failures do not stack lists on
  // the display.
  btui_close_display(handle);
  act_view_objects();
}

void act_pull() {
  // When peer_free refuses it has already shown the reason, and the short circuit then skips both
  // the pull and the second text.
  if (peer_free() && !btapp_opc_pull_card()) show_text(kNoResources);
}

void act_exch() {
  if (peer_free() && !btapp_opc_exch_card()) show_text(kNoResources);
}

// Stricter than peer_free: the close goes out only if a device is selected and its address equals
// the open peer's. No selection, no connection or another peer all end in the same text.
void act_close() {
  BD_ADDR open;
  const tBTUI_REM_DEVICE* p_dev = selected_device();
  if (btapp_opc_open_peer(open) && p_dev != nullptr && std::memcmp(open, p_dev->bd_addr, BD_ADDR_LEN) == 0) {
    BTA_OpcClose();
  } else {
    show_text("No connection with this device");
  }
}

void act_save() {
  const tBTUI_REM_DEVICE* p_dev = selected_device();
  if (p_dev != nullptr) show_text(btui_store_device(p_dev) ? "Device   Saved" : "Database  Full");
}

void act_gki_buffers() {
  UINT8 pools = 0;
  UINT16 in_use[GKI_NUM_TOTAL_BUF_POOLS] = {};
  GKI_print_pool_summary(&pools, in_use);
}

// Rows are added in display order. The longest cases have five: a saved device gets View Objects,
// Pull Card, Exch Card, Close and GKI buffers, while an unsaved one gets Save Device and no GKI
// buffers. In single operation mode Close is left out, so a row's position must not be relied on.
void show_device_menu(BOOLEAN saved) {
  tBTUI_MENU_PAIR rows[6];
  int n = 0;
  rows[n++] = {"View Objects", act_view_objects};
  if (!saved) rows[n++] = {"Save Device ", act_save};
  rows[n++] = {"Pull Card", act_pull};
  rows[n++] = {"Exch Card", act_exch};
  if (!btui_cfg.opc_single_op) rows[n++] = {"Close", act_close};
  if (saved) rows[n++] = {"GKI buffers", act_gki_buffers};
  btui_show_device_menu(saved, rows, n);
}

const tBTUI_DEVICE_LISTS kDeviceLists = {kOppServices, BTUI_COD_OBJECT_TRANSFER, kStateSearch, btapp_opc_is_enabled,
                                         show_device_menu, nullptr};

void view_devices() { btui_show_device_lists(&kDeviceLists); }

}  // namespace

void btui_menu_opc_main() {
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  const bool enabled = btapp_opc_is_enabled();
  // While the client is disabled the only row has an empty text and an action that does nothing,
  // so the array keeps its size of one and the title tells the user why.
  const tBTUI_MENU_PAIR rows[] = {enabled ? tBTUI_MENU_PAIR{"View Devices", view_devices}
                                          : tBTUI_MENU_PAIR{"", [] {}}};
  const int count = btui_menu_fill_items(1, btui_menu_items, 0, rows);
  const UINT32 h = btui_show_menu(btui_menu_items, static_cast<UINT8>(count), btui_menu_item_cback,
                                  enabled ? "Object Push" : "OPC Disabled!!!");
  btui_platform.set_soft_keys(h, "Back", nullptr);
}


const char* btui_op_format_name(UINT8 format) {
  // The format byte is the index, so the order of the names is fixed: 1 gives vCard 2.1 and 6
  // gives vMessage, while 7 equals the table's length and falls back to Other.
  static const char* const kNames[] = {"Other", "vCard 2.1", "vCard 3.0", "vCal 1.0", "vCal 2.0", "vNote", "vMessage"};
  // 255 means no format; a format past the table's end is shown as the unknown one too.
  if (format == kFormatNone || format >= sizeof kNames / sizeof kNames[0]) return kNames[0];
  return kNames[format];
}

void btui_opc_ui_init() {
  btui_cfg.opc_ui.p_event_hdlr = [](UINT32) {};
  btui_cfg.opc_ui.p_menu = btui_menu_opc_main;
  // Called after the slots are filled, so that whatever the enable sets off finds the menu and the
  // handler in place.
  btui_obex_ui_enables.opc();
  APPL_TRACE_DEBUG("btui_opc_cb.single_op: %d", btui_cfg.opc_single_op);
}

void btui_ops_ui_init() { btui_obex_ui_enables.ops(); }

void btui_bta_opc_evt_hdlr(BT_HDR* p_msg) {
  // Read before the event is known, so every message sent here must reach at least to this offset,
  // even one that ends in the default case.
  const UINT8 status = reinterpret_cast<const UINT8*>(p_msg)[BTUI_MMI_OPP_STATUS_OFFSET];
  switch (p_msg->event) {
    case BTUI_MMI_OPC_CARD_PULLED:
      btui_show_text(status == 0 ? " vCard Received " : " vCard Received Failed");
      // Other application messages wait meanwhile.
      GKI_delay(kCardPullWaitMs);
      break;
    case BTUI_MMI_OPC_CLOSE:
      btui_show_text(status == 0 ? " Object Transfer operation SUCCEEDED " : " Object Transferred FAILED ");
      break;
    case BTUI_MMI_OPC_OBJECT_SENT:
      // Only the missing permission has its own text; any other status but 0 is reported as a
      // plain failure.
      btui_show_text(status == 0               ? "Object Sent"
                     : status == kNoPermission ? "Object Not Sent [No Permission]"
                                               : "Object Not Sent [Failed]");
      break;
    default: break;
  }
}

void btui_bta_ops_evt_hdlr(BT_HDR* p_msg) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_msg);
  switch (p_msg->event) {
    case BTUI_MMI_OPS_OBJECT_RCVD: {
      char name[64];
      btui_peer_text(p + BTUI_MMI_OPP_NAME_OFFSET, BTUI_MMI_OPP_NAME_LEN, name, sizeof name);
      // Large enough for the longest result: 23 fixed characters, 63 of the name and 9 of the
      // format name make 95, plus the end byte.
      char text[128];
      // In this event the byte at the status offset holds the object's format, not a result.
      std::snprintf(text, sizeof text, "Received Object %s, type %s", name,
                    btui_op_format_name(p[BTUI_MMI_OPP_STATUS_OFFSET]));
      btui_show_text(text);
      break;
    }
    case BTUI_MMI_OPS_CLOSE: btui_show_text("OPS Connection Closed"); break;
    default: break;
  }
}
