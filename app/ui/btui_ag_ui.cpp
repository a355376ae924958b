/*
 * Runs the audio gateway's menus and its pop-up messages. btui_ag_menu lists the open connections;
 * its callback leads to the device lists or to one connection's menu, which changes volume or
 * codec or disconnects. The menus built here share the btui_menu_items array, refilled before each
 * is shown, and a callback learns what was chosen from the current row's item_id and value.
 * btui_ag_ui_init registers the menu, and btui_bta_ag_evt_hdlr handles the messages sent to this
 * interface.
 */
#include "app/ui/btui_ag_ui.h"

#include <cstdio>
#include <cstring>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/profiles/btapp_ag.h"
#include "app/ui/btui_device_lists.h"
#include "app/ui/btui_menu.h"
#include "base/trace.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"

namespace {

constexpr UINT8 kHspServiceId = 5;
constexpr UINT16 kPeerRemoteVolume = 0x10;
// Tested in the peer's feature bits, whereas kAgFeatureCodec is tested in the local configuration;
// the codec row needs both.
constexpr UINT16 kPeerCodecNegotiation = 0x80;
constexpr UINT32 kAgFeatureCodec = 0x200;
// Packs an instance and a codec into one row value: instance 1 with codec 2 is 0x10002, which
// codec_cback splits by division into 1 and by remainder into 2.
constexpr UINT32 kCodecValueShift = 0x10000;

void show_text(const char* p_text) { btui_platform.show_text(p_text, 3000); }

const tBTUI_MENU_ITEM* current_row() { return static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item()); }

// Shows the first `count` entries of btui_menu_items, which the caller has to fill beforehand.
UINT32 show_rows(const char* p_title, int count, tBTUI_DISP_CBACK_FN* p_cback) {
  const UINT32 handle = btui_show_menu(btui_menu_items, static_cast<UINT8>(count), p_cback, p_title);
  btui_platform.set_soft_keys(handle, "Back", nullptr);
  return handle;
}

UINT32 codec_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SELECT) {
    const tBTUI_MENU_ITEM* p_item = current_row();
    if (p_item == nullptr) return 0;
    btapp_ag_set_codec(static_cast<UINT8>(p_item->value / kCodecValueShift),
                       static_cast<UINT16>(p_item->value % kCodecValueShift));
    return btui_close_display(handle);
  }
  return key == BTUI_KEY_SOFT1 ? btui_close_display(handle) : 0;
}

void volume(UINT8 idx, bool spk, bool up) {
  const tBTAPP_AG_INST& inst = btapp_ag_cb.inst[idx];
  const UINT8 gain = spk ? inst.spk_gain : inst.mic_gain;
  char text[32];
  const char* kind = spk ? "Spk" : "Mic";
  // At the limit only the text is shown and no change is requested. Otherwise the text reports the
  // request, without waiting for a new gain.
  if (up ? gain >= BTAPP_AG_MAX_GAIN : gain == 0) {
    std::snprintf(text, sizeof text, "%s Vol Reached %s", kind, up ? "Max" : "Min");
  } else {
    if (spk) {
      btapp_ag_change_spk_volume(idx, up ? TRUE : FALSE);
    } else {
      btapp_ag_change_mic_volume(idx, up ? TRUE : FALSE);
    }
    std::snprintf(text, sizeof text, "%s Vol %s", kind, up ? "Increased" : "Decreased");
  }
  show_text(text);
}

UINT32 active_conn_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  // The value is used as an index into the instances, so it is checked before the first access.
  if (p_item == nullptr || p_item->value >= BTAPP_AG_NUM_INST) return 0;
  const UINT8 idx = static_cast<UINT8>(p_item->value);
  // Only the four volume rows depend on the peer's remote volume bit; disconnecting and choosing a
  // codec do not.
  if (p_item->item_id >= 2 && p_item->item_id <= 5 && (btapp_ag_cb.inst[idx].peer_features & kPeerRemoteVolume) == 0) {
    show_text("Not Supported");
    return 0;
  }
  switch (p_item->item_id) {
    case 1:
      btapp_ag_close(idx);
      show_text("Disconnecting");
      break;
    case 2: volume(idx, true, true); break;
    case 3: volume(idx, true, false); break;
    case 4: volume(idx, false, true); break;
    case 5: volume(idx, false, false); break;
    case 6: {
      // This overwrites the rows of the connection menu. idx was read beforehand, so nothing below
      // needs the old row.
      std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
      btui_menu_items[0] = {"None", idx * kCodecValueShift + 1, 1};
      btui_menu_items[1] = {"mSBC", idx * kCodecValueShift + 2, 2};
      show_rows("WB Codec", 2, codec_cback);
      break;
    }
    default: break;
  }
  return 0;
}

void show_active_conn(UINT8 idx) {
  // The order is fixed by active_conn_cback, which acts on position plus 1. The codec row has to
  // stay last, because it is left out by lowering the count from 6 to 5.
  static const char* const kRows[] = {"Disconnect ", "+ Spk Vol", "- Spk Vol", "+ Mic Vol", "- Mic Vol", "WB Codec"};
  const bool codec = (btui_cfg.ag_features & kAgFeatureCodec) != 0 &&
                     (btapp_ag_cb.inst[idx].peer_features & kPeerCodecNegotiation) != 0;
  const int count = codec ? 6 : 5;
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  for (int i = 0; i < count; ++i) btui_menu_items[i] = {kRows[i], idx, static_cast<UINT32>(i + 1)};
  show_rows("Active Conn", count, active_conn_cback);
}

// ----- Saved and found devices --------------------------------------------------------------------

constexpr UINT32 kAgServices = BTUI_SERVICE_AG_HSP | BTUI_SERVICE_AG_HFP;
constexpr UINT32 kStateAuthorized = 0x305;
constexpr UINT32 kStateSearch = 0x306;
// Headsets and car kits: the audio bit of the class's major service classes.
constexpr UINT8 kAudioCodCond[6] = {0x20, 0, 0, 0x20, 0, 0};

// AUDIO DEVICES, which SOFT1 on the saved list shown from it closes.
UINT32 g_audio_devices = 0;

// Null when no device is selected, which callers have to check before using it.
tBTUI_REM_DEVICE* current_device() { return static_cast<tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device); }

void act_bond() { btui_device_menu_bond(btapp_dm_bond); }

void act_authorize() { btui_device_menu_authorize(btapp_ag_set_device_authorized, kStateAuthorized); }

void act_set_default() {
  tBTUI_REM_DEVICE* p_dev = current_device();
  if (p_dev == nullptr) return;
  btapp_ag_set_default_device(p_dev);
  show_text("Set as Default");
}

void act_connect() {
  const tBTUI_REM_DEVICE* p_dev = current_device();
  if (p_dev == nullptr) return;
  show_text(btapp_ag_connect_device(p_dev) ? "Connecting" : "AG Busy");
}

void act_delete() { btui_device_menu_delete(); }

void act_save() { btui_device_menu_save(); }

void show_device_menu(BOOLEAN saved) {
  const tBTUI_MENU_PAIR rows[] = {
      {"Bond", act_bond},
      {"Authorize ", act_authorize},
      {"Set Default ", act_set_default},
      {"Connect", act_connect},
      saved ? tBTUI_MENU_PAIR{"Delete ", act_delete} : tBTUI_MENU_PAIR{"Save ", act_save},
  };
  btui_show_device_menu(saved, rows, 5);
}

// SOFT1 on the saved list: the list and AUDIO DEVICES under it close, AUDIO DEVICES is built anew.
void saved_list_back(UINT32 handle) {
  btui_close_display(handle);
  // The old handle is taken out and cleared first, since btui_ag_menu stores a new one. Rebuilding
  // the menu also brings its connection rows up to date.
  const UINT32 below = g_audio_devices;
  g_audio_devices = 0;
  btui_close_display(below);
  btui_ag_menu();
}

const tBTUI_DEVICE_LISTS kDeviceLists = {kAgServices, kAudioCodCond, kStateSearch, nullptr, show_device_menu,
                                         saved_list_back};

void show_saved_list() { btui_show_device_lists(&kDeviceLists); }

UINT32 audio_devices_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  // "View Devices" has value 0, which is also the index of the first instance, so the item id has
  // to be tested before the value.
  if (p_item->item_id == 1) {
    show_saved_list();
  } else if (p_item->value < BTAPP_AG_NUM_INST) {
    show_active_conn(static_cast<UINT8>(p_item->value));
  }
  return 0;
}

void trace_connected(int n, const tBTAPP_AG_INST& inst) {
  char addr[13] = "";
  const char* p_name = "NO NAME";
  if (inst.p_device != nullptr) {
    btui_bdaddr_to_str(inst.p_device->bd_addr, addr);
    if (inst.p_device->name[0] != '\0') p_name = inst.p_device->name;
  }
  // The name is escaped so that control characters in it do not reach the trace.
  APPL_TRACE_DEBUG("Connected AG Dev %d : %s (%s)", n, addr, EscapeControlChars(p_name).c_str());
}

}  // namespace

void btui_ag_menu() {
  if (!btapp_ag_cb.enabled) {
    show_text("AG De-Activated!");
    return;
  }
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  // Static because the menu items keep pointers to these texts after the function has returned.
  static char rows[BTAPP_AG_NUM_INST][24];
  int count = 0;
  btui_menu_items[count] = {"View Devices", 0, static_cast<UINT32>(count + 1)};
  ++count;
  // Numbers the open connections for display, while the row's value keeps the real index. If only
  // instance 1 is open, its row ends in 1 and has item id 2 and value 1.
  int listed = 0;
  for (int i = 0; i < BTAPP_AG_NUM_INST; ++i) {
    const tBTAPP_AG_INST& inst = btapp_ag_cb.inst[i];
    if (!inst.open) continue;
    trace_connected(i + 1, inst);
    ++listed;
    std::snprintf(rows[i], sizeof rows[i], "Connected %s %d", inst.service_id == kHspServiceId ? "HS" : "HF", listed);
    btui_menu_items[count] = {rows[i], static_cast<uintptr_t>(i), static_cast<UINT32>(count + 1)};
    ++count;
  }
  // Kept so that saved_list_back can close this menu later.
  g_audio_devices = show_rows("AUDIO DEVICES", count, audio_devices_cback);
}

void btui_ag_ui_init() {
  // When enabling gives 0, the ag_ui hooks stay untouched and no menu is registered.
  if (btapp_ag_enable() == 0) return;
  btui_cfg.ag_ui.p_event_hdlr = [](UINT32) {};
  btui_cfg.ag_ui.p_menu = btui_ag_menu;
  btui_platform_ag_init();
}

// Opening and closing of audio only produce a text with the number from layer_specific; the enable
// and disable events act on the gateway itself. Other events are traced and ignored. The message
// is not freed here.
void btui_bta_ag_evt_hdlr(BT_HDR* p_msg) {
  APPL_TRACE_DEBUG("btui_bta_ag_evt_hdlr: got event = %d", p_msg->event);
  char text[32];
  switch (p_msg->event) {
    case BTUI_MMI_AG_AUDIO_OPEN:
      std::snprintf(text, sizeof text, "Audio %d Open", p_msg->layer_specific);
      show_text(text);
      break;
    case BTUI_MMI_AG_DISABLE: btapp_ag_disable(); break;
    case BTUI_MMI_AG_ENABLE: btapp_ag_enable(); break;
    case BTUI_MMI_AG_AUDIO_CLOSE:
      std::snprintf(text, sizeof text, "Audio %d Down", p_msg->layer_specific);
      show_text(text);
      break;
    default: break;
  }
}
