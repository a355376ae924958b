/*
 * Turns key presses in the audio/video source's menus into calls on the source application and
 * chooses the rows from the connection state. Control runs from the AV DEVICES menu either through
 * the device lists and a device menu to a connection attempt, or to an open connection and its
 * stream menu. The steps share btui_av_ui: its channel must be set before a connection attempt,
 * and its handle before a stream menu opens. The source's operations are reached through the
 * replaceable table btui_av_ui_calls.
 */
#include "app/ui/btui_av_ui.h"

#include <cstdio>
#include <cstring>

#include "app/btui_app.h"
#include "app/disc/btapp_disc.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/media/btui_av_file.h"
#include "app/media/btui_av_play.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_av_co.h"
#include "app/profiles/btapp_rc.h"
#include "app/ui/btui_av_filemenu.h"
#include "app/ui/btui_device_lists.h"
#include "base/trace.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"

tBTUI_AV_UI btui_av_ui = {BTUI_AV_CHNL_NONE, 0, 0, 0, 0};
tBTUI_AV_UI_CALLS btui_av_ui_calls;

// The table is filled by position, so this list has to keep the field order of tBTUI_AV_UI_CALLS:
// swapping two entries of the same type, such as start and stop, would still compile. The lambdas
// capture nothing and so convert to plain function pointers.
void btui_av_ui_calls_reset() {
  btui_av_ui_calls = {btapp_av_enable,
                   btapp_av_disable,
                   btapp_av_update_stream_end_points,
                   [](const BD_ADDR a, UINT8 h) { btapp_av_open(a, h); },
                   [](UINT8 h) { btapp_av_close(h); },
                   btapp_av_start_stream,
                   btapp_av_stop_stream,
                   btapp_av_rc_volume_up,
                   btapp_av_rc_volume_down,
                   btapp_av_rc_open,
                   btapp_av_rc_close,
                   btapp_av_set_device_authorized,
                   btapp_av_get_free_hndl,
                   btapp_rc_send_notification,
                   btui_audio_read_cfg11,
                   btui_av_open_video_file,
                   btui_av_chk_recfg_needed,
                   btui_av_set_start_pending,
                   [](UINT8 h) -> UINT8 { return bta_av_co_reconfig(h); },
                   btui_av_add_now_play_item,
                   btui_av_remove_now_playing_items,
                   btui_platform_av_filemenu,
                   btapp_dm_bond};
}

namespace {

// The initializer is there for its side effect: it fills the call table during static
// initialization. Until it has run the table is zeroed, so a static initializer in another source
// file must not call through it.
[[maybe_unused]] const bool g_defaults = (btui_av_ui_calls_reset(), true);

constexpr UINT32 kAvServices = 0x90000;
constexpr UINT32 kStateStream = 0x1404;
constexpr UINT32 kStateSearch = 0x1407;
constexpr UINT32 kStateAuthorized = 0x1408;
constexpr UINT16 kFeatureRemoteVolume = 0x02;
constexpr UINT8 kNotifPlayPosChanged = 5;
// Audio and video sinks: the rendering bit of the class's major service classes.
constexpr UINT8 kAvCodCond[6] = {0x20, 0, 0, 0x20, 0, 0};

// Row ids of the stream menu. stream_cback switches on the id because these rows all carry value
// 0, while the AV DEVICES and Active Audio callbacks go by the value.
constexpr UINT32 kStreamStart = 1;
constexpr UINT32 kStreamStop = 2;
constexpr UINT32 kStreamClose = 3;
constexpr UINT32 kStreamVolUp = 4;
constexpr UINT32 kStreamVolDown = 5;
constexpr UINT32 kStreamCloseRc = 6;
constexpr UINT32 kStreamOpenRc = 7;

// Handle of the open AV DEVICES menu, 0 for none. saved_list_back needs it to close that menu from
// under the saved list.
UINT32 g_av_devices = 0;

void show_text(const char* p_text) { btui_platform.show_text(p_text, 3000); }

const tBTUI_MENU_ITEM* current_row() { return static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item()); }

bool mode_is(UINT8 mode) { return btui_av_cb.av_mode == mode; }

tBTUI_REM_DEVICE* current_device() { return static_cast<tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device); }

// The file of the current now-playing item, or null.
const tBTUI_AV_FILE_ENT* current_file() {
  // Two lookups lead to the file: cur_play_idx selects a slot in play_order, and the slot holds an
  // index into files. With cur_play_idx 0 and play_order[0] equal to 3, the result is files[3] if
  // five files are listed and null if only three are.
  const UINT16 idx = btapp_rc_cb.cur_play_idx;
  if (btapp_rc_cb.play_count == 0 || idx >= BTUI_AV_MAX_FILES) return nullptr;
  const UINT8 file = btui_av_list.play_order[idx];
  return file < btui_av_list.file_count ? &btui_av_list.files[file] : nullptr;
}

// ----- Stream menu ------------------------------------------------------------------------------------

UINT32 stream_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_av_ui.cur_chnl = BTUI_AV_CHNL_NONE;
    return btui_close_display(handle);
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  switch (p_item->item_id) {
    case kStreamStart:
      btui_av_ui_start_stream();
      show_text("Stream Started");
      break;
    case kStreamStop:
      btui_av_ui_calls.stop_stream();
      show_text("Stream Stopped");
      break;
    case kStreamClose:
      btui_av_ui_calls.close(btui_av_ui.cur_hndl);
      if (mode_is(BTUI_AV_MODE_PLAYBACK)) btui_av_ui.plb_close_asked = 1;
      show_text("Disconnecting");
      break;
    case kStreamVolUp:
      btui_av_ui_calls.rc_volume_up();
      show_text("Vol Increased");
      break;
    case kStreamVolDown:
      btui_av_ui_calls.rc_volume_down();
      show_text("Vol Decreased");
      break;
    case kStreamCloseRc:
      btui_av_ui_calls.rc_close();
      // The RC row was picked when the menu was built, so the menu closes here; left open it would
      // go on offering the action just requested. Opening RC works the same way.
      btui_close_display(handle);
      show_text("Closing RC");
      break;
    case kStreamOpenRc:
      btui_av_ui_calls.rc_open();
      btui_close_display(handle);
      show_text("Opening RC");
      break;
    default: break;
  }
  return 0;
}

void show_stream_menu(UINT8 chnl, const char* p_title) {
  btui_cb.state = kStateStream;
  btui_av_ui.cur_chnl = chnl;
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  int count = 0;
  auto add = [&count](const char* p_text, UINT32 id) { btui_menu_items[count++] = {p_text, 0, id}; };
  add("Start Streaming", kStreamStart);
  add("Stop Streaming", kStreamStop);
  add("Close", kStreamClose);
  if (chnl == BTUI_AV_CHNL_AUDIO && btui_av_cb.active_audio_idx <= BTUI_AV_NUM_AUDIO_ENT) {
    const tBTUI_AV_AUDIO_ENT& ent = btui_av_cb.audio[btui_av_cb.active_audio_idx];
    if (ent.rc_open) {
      // An audio entry with its RC link open gives six rows if feature bit 0x02 is set and four if
      // not. Without the link there are also four, the last being Open RC. Video stops at three.
      if (btui_cfg.av_features & kFeatureRemoteVolume) {
        add("+ Vol", kStreamVolUp);
        add("- Vol", kStreamVolDown);
      }
      add("Close RC", kStreamCloseRc);
    } else {
      add("Open RC", kStreamOpenRc);
    }
  }
  const UINT32 handle = btui_show_menu(btui_menu_items, static_cast<UINT8>(count), stream_cback, p_title);
  btui_platform.set_soft_keys(handle, "Back", nullptr);
}

// ----- Active connections ---------------------------------------------------------------------------

void active_connection(uintptr_t value);

UINT32 active_audio_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item != nullptr) active_connection(p_item->value);
  return 0;
}

void show_active_audio() {
  btui_cb.state = kStateStream;
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  // Static because the rows hold pointers to these texts and the menu stays up after this function
  // returns.
  static char names[BTUI_AV_NUM_AUDIO_ENT][BTUI_AV_NAME_LEN + 1];
  int count = 0;
  for (int n = 1; n <= btui_av_cb.audio_open_cnt && count < BTUI_AV_NUM_AUDIO_ENT; ++n) {
    const tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_open_audio_ent(n);
    if (p_ent == nullptr) break;
    std::snprintf(names[count], sizeof names[count], "%.*s", BTUI_AV_NAME_LEN - 1, p_ent->name);
    // The value carries the entry's own index, not its place in the list: if entries 0 and 2 are
    // open, the second row has value 0xC2 and id 2.
    btui_menu_items[count] = {names[count], BTUI_AV_ROW_ENTRY + p_ent->index, static_cast<UINT32>(count + 1)};
    ++count;
  }
  const UINT32 handle = btui_show_menu(btui_menu_items, static_cast<UINT8>(count), active_audio_cback, "Active Audio");
  btui_platform.set_soft_keys(handle, "Back", nullptr);
}

// Resolves a row value to a connection and opens its stream menu. 0x80 means video; 0x40 means
// audio and, with other than one open link, leads to the Active Audio list, whose rows return here
// as 0xC0 plus the index. So 0xC0 ends at audio[0], and a value outside these ranges leaves p_ent
// null and does nothing.
void active_connection(uintptr_t value) {
  if (value == BTUI_AV_ROW_VIDEO) {
    btui_av_ui.cur_hndl = btui_av_cb.video_handle;
    show_stream_menu(BTUI_AV_CHNL_VIDEO, "Active Video");
    return;
  }
  const tBTUI_AV_AUDIO_ENT* p_ent = nullptr;
  if (value == BTUI_AV_ROW_AUDIO) {
    APPL_TRACE_DEBUG("btui_menu_active_av_connection: 0x%x, count: %d", static_cast<unsigned>(value),
                     btui_av_cb.audio_open_cnt);
    if (mode_is(BTUI_AV_MODE_PLAYBACK) && !btui_av_ui.plb_link_open) {
      btui_app_send_mmi_evt(BTUI_MMI_AV_PLB_OPEN, 0);
      return;
    }
    if (btui_av_cb.audio_open_cnt != 1) {
      show_active_audio();
      return;
    }
    p_ent = btui_av_get_open_audio_ent(1);
  } else if (value >= BTUI_AV_ROW_ENTRY && value < BTUI_AV_ROW_ENTRY + BTUI_AV_NUM_AUDIO_ENT) {
    p_ent = &btui_av_cb.audio[value - BTUI_AV_ROW_ENTRY];
  }
  if (p_ent == nullptr) return;
  static char title[BTUI_AV_NAME_LEN + 8];
  std::snprintf(title, sizeof title, "Audio %.*s", BTUI_AV_NAME_LEN - 1, p_ent->name);
  // Both must be set before the menu is built: show_stream_menu reads active_audio_idx to choose
  // the RC rows, and its Close row later uses cur_hndl.
  btui_av_ui.cur_hndl = p_ent->av_handle;
  btui_av_cb.active_audio_idx = p_ent->index;
  APPL_TRACE_DEBUG("active_audio_idx: %d", btui_av_cb.active_audio_idx);
  show_stream_menu(BTUI_AV_CHNL_AUDIO, title);
}

// ----- Devices ---------------------------------------------------------------------------------------

void show_saved_list();

// Without a now-playing item a connection is still attempted if the player supplies the files or
// route mode 28 is set. The channel is stored first because btui_act_av_device_connect takes it
// from btui_av_ui.
void connect_audio() {
  if (mode_is(BTUI_AV_MODE_28) || btui_cfg.av_use_player || btapp_rc_cb.play_count != 0) {
    btui_av_ui.cur_chnl = BTUI_AV_CHNL_AUDIO;
    btui_act_av_device_connect();
  } else {
    show_text("Select a source file first");
  }
}

void connect_video() {
  if (btapp_rc_cb.play_count == 0) {
    show_text("Select a source file first");
    return;
  }
  btui_av_ui.cur_chnl = BTUI_AV_CHNL_VIDEO;
  btui_act_av_device_connect();
}

void act_bond() { btui_device_menu_bond(btui_av_ui_calls.bond); }

void act_authorize() { btui_device_menu_authorize(btui_av_ui_calls.set_device_authorized, kStateAuthorized); }

void act_delete() { btui_device_menu_delete(show_saved_list); }

void act_save() { btui_device_menu_save(); }

UINT32 file_sel_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  APPL_TRACE_DEBUG("btui_av_file_sel_menu_cback item: %d", static_cast<int>(p_item->value));
  btapp_rc_cb.cur_play_idx = 0;
  // The row's index is checked against the list as it is now, so a row left from a longer list
  // adds nothing.
  if (p_item->value < btui_av_list.file_count) {
    btui_av_ui_calls.add_now_play_item(static_cast<int>(p_item->value), p_item->p_text, nullptr);
  }
  return 0;
}

// The device menus' SOFT2: the file menu (not while the player supplies the files).
UINT32 device_menu_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT2) {
    if (!btui_cfg.av_use_player) btui_av_ui_calls.file_menu(file_sel_cback);
    return 0;
  }
  return btui_menu_item_cback(handle, key);
}

void show_device_menu(BOOLEAN saved) {
  tBTUI_MENU_PAIR rows[5];
  int count = 0;
  rows[count++] = {"Bond", act_bond};
  rows[count++] = {"Authorize ", act_authorize};
  rows[count++] = {"Connect Audio", connect_audio};
  if (btui_cfg.av_vdp_supported) rows[count++] = {"Connect Video", connect_video};
  rows[count++] = saved ? tBTUI_MENU_PAIR{"Delete ", act_delete} : tBTUI_MENU_PAIR{"Save ", act_save};
  const UINT32 handle = btui_show_device_menu(saved, rows, count);
  if (handle == 0) return;
  // The framework pushed the generic callback; this menu's own one takes its place on top.
  btui_disp_tables.menu[btui_disp_tables.menu_count - 1].p_cback = device_menu_cback;
  btui_platform.set_soft_keys(handle, "Back", btui_cfg.av_use_player ? nullptr : "File");
}

// Select on the saved list: in the playback route modes the chosen sink connects at once.
void device_chosen(BOOLEAN saved) {
  if (saved && (mode_is(BTUI_AV_MODE_23) || mode_is(BTUI_AV_MODE_PLAYBACK) || mode_is(BTUI_AV_MODE_28))) {
    if (mode_is(BTUI_AV_MODE_PLAYBACK)) btui_av_ui.plb_conn_asked = 1;
    connect_audio();
    return;
  }
  show_device_menu(saved);
}

// Closes the saved list, then the AV DEVICES menu under it, and opens that menu anew so its rows
// follow the current connection masks. The handle is copied and zeroed first, as
// btui_menu_av_devices stores a new one.
void saved_list_back(UINT32 handle) {
  btui_close_display(handle);
  const UINT32 below = g_av_devices;
  g_av_devices = 0;
  if (below != 0) btui_close_display(below);
  btui_menu_av_devices();
}

const tBTUI_DEVICE_LISTS kDeviceLists = {kAvServices, kAvCodCond, kStateSearch, nullptr, device_chosen,
                                         saved_list_back};

void show_saved_list() {
  // The saved list offers the AV sinks not connected already: the others' service bits are hidden
  // for the listing and put back at once.
  UINT32 kept[BTUI_NUM_REM_DEVICE];
  for (int i = 0; i < BTUI_NUM_REM_DEVICE; ++i) {
    tBTUI_REM_DEVICE& d = btui_device_db.device[i];
    // Saved before the in_use test, since the loop at the end writes back every slot, used or not;
    // skipping one here would put an uninitialized value into its record.
    kept[i] = d.services;
    if (!d.in_use) continue;
    if (btui_av_is_addr_audio_open(d.bd_addr)) {
      // Clears bits 16 and 19 only: services 0x90002 becomes 0x00002, so the bits of other
      // services stay in the record while the list is built.
      d.services &= ~kAvServices;
    } else if (d.services & kAvServices) {
      const UINT8* a = d.bd_addr;
      APPL_TRACE_EVENT("  %d  %02x:%02x:%02x:%02x:%02x:%02x\n", i + 1, a[0], a[1], a[2], a[3], a[4], a[5]);
    }
  }
  btui_show_device_lists(&kDeviceLists);
  for (int i = 0; i < BTUI_NUM_REM_DEVICE; ++i) btui_device_db.device[i].services = kept[i];
}

UINT32 av_devices_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    g_av_devices = 0;
    return btui_close_display(handle);
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const tBTUI_MENU_ITEM* p_item = current_row();
  if (p_item == nullptr) return 0;
  switch (p_item->value) {
    case BTUI_AV_ROW_VIEW_DEVICES: show_saved_list(); break;
    case BTUI_AV_ROW_ENABLE:
      btui_av_ui_calls.enable();
      // The menu closes because its rows were built for the old enabled state, and its handle is
      // forgotten so that saved_list_back does not close it a second time.
      g_av_devices = 0;
      btui_close_display(handle);
      show_text("AV Enabled");
      break;
    case BTUI_AV_ROW_DISABLE:
      btui_av_ui_calls.disable();
      g_av_devices = 0;
      btui_close_display(handle);
      show_text("AV Disabled");
      break;
    case BTUI_AV_ROW_DISABLE_SEPS: btui_av_ui_calls.update_stream_end_points(FALSE); break;
    case BTUI_AV_ROW_ENABLE_SEPS: btui_av_ui_calls.update_stream_end_points(TRUE); break;
    default: active_connection(p_item->value); break;
  }
  return 0;
}

}  // namespace

void btui_menu_av_devices() {
  std::memset(btui_menu_items, 0, sizeof(btui_menu_items));
  int count = 0;
  auto add = [&count](const char* p_text, UINT32 value) {
    // Ids follow the position and change with the rows shown, so av_devices_cback relies on the
    // value. With one audio link open and no video, ids 1, 2 and 3 are View Devices, Connected
    // Audio and the SEP toggle.
    btui_menu_items[count] = {p_text, value, static_cast<UINT32>(count + 1)};
    ++count;
  };
  if (!btui_av_cb.enabled) {
    add("Enable AV", BTUI_AV_ROW_ENABLE);
  } else {
    if (mode_is(BTUI_AV_MODE_28)) {
      btui_av_ui_calls.remove_now_playing_items();
      btapp_rc_cb.play_count = 1;
    }
    add("View Devices", BTUI_AV_ROW_VIEW_DEVICES);
    APPL_TRACE_DEBUG("btui_menu_av_devices audio:0x%x, video: 0x%x", btui_av_cb.audio_open_mask,
                     btui_av_cb.video_open_mask);
    if (btui_av_cb.audio_open_mask != 0) add("Connected Audio", BTUI_AV_ROW_AUDIO);
    if (btui_av_cb.video_open_mask != 0) add("Connected Video", BTUI_AV_ROW_VIDEO);
    if (btui_av_cb.audio_open_mask == 0 && btui_av_cb.video_open_mask == 0) add("Disable AV", BTUI_AV_ROW_DISABLE);
    if (btui_av_cb.seps_disabled) {
      add("Enable Sou SEPs", BTUI_AV_ROW_ENABLE_SEPS);
    } else {
      add("Disable Sou SEPs", BTUI_AV_ROW_DISABLE_SEPS);
    }
  }
  g_av_devices = btui_show_menu(btui_menu_items, static_cast<UINT8>(count), av_devices_cback, "AV DEVICES");
  btui_platform.set_soft_keys(g_av_devices, "Back", nullptr);
}

// Runs its checks before it touches the audio entry: a free handle, a selected device, then a
// source that suits the channel. Only after that are the entry's name and address filled in and
// the open requested, so a refused attempt leaves the entry as it was.
void btui_act_av_device_connect() {
  const UINT8 chnl = btui_av_ui.cur_chnl;
  APPL_TRACE_DEBUG("btui_act_av_device_connect channel: 0x%x", chnl);
  UINT8 hndl = 0;
  if (!btui_av_ui_calls.get_free_hndl(chnl, &hndl)) {
    show_text("Reached maximum AV connections.");
    return;
  }
  tBTUI_REM_DEVICE* p_dev = current_device();
  if (p_dev == nullptr) return;
  const tBTUI_AV_FILE_ENT* p_file = current_file();
  const UINT8 fmt = p_file != nullptr ? p_file->av_fmt : 0;
  bool accepted = false;
  if (chnl == BTUI_AV_CHNL_VIDEO) {
    accepted = (fmt & BTUI_AV_FMT_VIDEO) != 0 && btui_av_ui_calls.open_video_file();
  } else if (btui_cfg.av_use_player || mode_is(BTUI_AV_MODE_23) || mode_is(BTUI_AV_MODE_PLAYBACK)) {
    accepted = btui_av_ui_calls.read_cfg11(nullptr) != FALSE;
  } else if ((fmt & BTUI_AV_FMT_AUDIO) != 0) {
    // With an audio link already open the short circuit skips read_cfg11, so the configuration is
    // not read again for a further link.
    accepted = btui_av_cb.audio_open_cnt > 0 || btui_av_ui_calls.read_cfg11(nullptr);
  }
  if (!accepted) {
    show_text("Bad File format!!");
    return;
  }
  show_text("Connecting");
  tBTUI_AV_AUDIO_ENT* p_ent = btui_av_get_audio_ent_by_hndl(hndl);
  if (p_ent != nullptr) {
    const char* p_name = p_dev->short_name[0] != '\0' ? p_dev->short_name : p_dev->name;
    std::snprintf(p_ent->name, sizeof p_ent->name, "%s", p_name);
    bdaddr_copy(p_ent->bd_addr, p_dev->bd_addr);
  }
  btui_av_ui_calls.open(p_dev->bd_addr, hndl);
}

void btui_av_ui_start_stream() {
  const tBTUI_AV_AUDIO_ENT* p_ent = btui_av_active_ent();
  // The active entry's handle wins; cur_hndl serves when there is no active entry.
  const UINT8 hndl = p_ent != nullptr ? p_ent->av_handle : btui_av_ui.cur_hndl;
  const UINT8 recfg = btui_av_ui_calls.chk_recfg_needed(hndl);
  APPL_TRACE_EVENT("start: reconfig: %d", recfg);
  if (recfg == BTUI_AV_RECFG_REQUESTED || recfg == BTUI_AV_RECFG_PENDING) {
    // The start is marked pending before the reconfiguration is requested, so the mark is already
    // there whenever the reconfiguration finishes; the other way round, a quick finish could miss
    // it.
    btui_av_ui_calls.set_start_pending();
    btui_av_ui_calls.reconfig(hndl);
  } else {
    btui_av_ui_calls.start_stream();
  }
}

void btui_bta_av_evt_hdlr(BT_HDR* p_msg) {
  const char* p_text = nullptr;
  switch (p_msg->event) {
    case 0x2069:
      p_text = "End Of Audio File";
      btui_av_ui_calls.rc_send_notification(kNotifPlayPosChanged);
      break;
    case 0x206A: p_text = "Audio File Error"; break;
    case 0x206B: p_text = "Audio Error"; break;
    case 0x206C: p_text = "End Of Video File"; break;
    case 0x206D: p_text = "Video File Error"; break;
    // Leaving here on other events keeps p_text non-null for the trace and the text below.
    default: return;
  }
  APPL_TRACE_ERROR("%s", p_text);
  show_text(p_text);
}
