// The playback UI: its init, the "Playback Init" and "Playback" menus, the file picker and the play
// list, pause, resume, seek and volume, the start sequence and the playback MMI handler.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/media/btui_av_play.h"
#include "app/profiles/btapp_ag.h"
#include "app/profiles/btapp_av_co.h"
#include "app/profiles/btapp_mix.h"
#include "app/ui/btui_av_ui.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_plb_ui.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/clock.h"
#include "os/fs.h"

// Runs playback from menu choice to sound and back. The menu callbacks edit the output, source,
// codec and play list held in btapp_plb_cb, while btui_plb_cb holds the UI state. btui_plb_start
// opens the first file if the source is a file and sets start_state; btui_bta_playback_evt_hdlr
// then moves that state on, one event at a time, until a route response sets playing. The same
// events later carry pauses, resumes and file changes, told apart by the pausing,
// paused_by_av_stop and reconfig_pending flags. btui_plb_ui_init has to run first, because it
// clears both blocks and sets the defaults.
tBTUI_PLB_UI_CB btui_plb_cb;
UINT8 btui_plb_fm_region;

namespace {

constexpr UINT8 kEditNumber = 1;
constexpr int kRowText = 16;
// While btui_cb.route_source holds this value, route responses and stream starts outside the start
// sequence neither finish a pause nor restart the route.
constexpr UINT8 kNoRoute = 128;

tBTAPP_PLB_CB& app() { return btapp_plb_cb; }
tBTUI_PLB_UI_CB& ui() { return btui_plb_cb; }
// Despite its name, route_out_type holds the input side (file, I2S or ADC); the output side is in
// route.
bool file_source() { return app().route_out_type == BTUI_PLB_SRC_FILE; }
bool bt_out() { return app().route == BTUI_PLB_OUT_BT; }

// ----- Menus ------------------------------------------------------------------------------------------

UINT32 show(const tBTUI_MENU_PAIR* p_rows, int n, const char* p_title, tBTUI_DISP_CBACK_FN* p_cback) {
  // Both playback menus are built in this one table, so it is cleared first: a shorter menu must
  // not keep rows of a longer one behind its own.
  std::memset(btui_menu_items, 0, sizeof btui_menu_items);
  const int count = btui_menu_fill_items(n, btui_menu_items, 0, p_rows);
  return btui_show_menu(btui_menu_items, static_cast<UINT8>(count), p_cback, p_title);
}

// Clearing both fields makes the next btui_plb_menu_main open a new menu instead of trying to
// close one that is already gone.
void forget_menu() {
  ui().menu_handle = 0;
  ui().menu_shown = FALSE;
}

// The mode is cleared only if playback set it, so a mode that belongs to another AV use survives.
void clear_av_marker() {
  if (btui_av_cb.av_mode == BTUI_AV_MODE_PLAYBACK) btui_av_cb.av_mode = 0;
}

UINT32 init_menu_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    forget_menu();
    // btui_plb_start sets the marker for Bluetooth output. Leaving the menu before playback runs
    // takes it back; with playback running it must stay.
    if (!ui().playing) clear_av_marker();
    return btui_close_display(handle);
  }
  if (key == BTUI_KEY_SOFT2) {
    // The "Playlist" label exists only for a file source, but the key can still arrive without it,
    // hence the second check of the source.
    if (file_source()) btui_plb_menu_playlist();
    return 0;
  }
  return btui_menu_item_cback(handle, key);
}

// "Audio Out".
UINT32 freq_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SOFT2) return 0;
  const UINT16 f = btui_plb_parse_fm_freq(static_cast<const char*>(btui_platform.current_item()), btui_plb_fm_region);
  if (f == 0) {
    btui_show_text("Freq out of range !!");
    return 0;
  }
  // The route changes only after the frequency has parsed, so a cancelled or refused entry leaves
  // the earlier output and frequency in force.
  app().route = BTUI_PLB_OUT_FM;
  ui().fm_freq = f;
  btui_plb_menu_main();
  return 0;
}

UINT32 audio_out_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  // The event handlers read the route again at each step of playback, so changing it under a
  // running stream would send later events down the wrong branch.
  if (ui().playing) {
    btui_show_text("Not allowed while playing");
    return 0;
  }
  if (p_item == nullptr) {
    btui_show_text("Playback Audio Out Error");
    return 0;
  }
  const UINT8 out = static_cast<UINT8>(p_item->value);
  switch (out) {
    case BTUI_PLB_OUT_BT:
    case BTUI_PLB_OUT_DAC:
      app().route = out;
      btui_plb_menu_main();
      break;
    case BTUI_PLB_OUT_I2S:
      app().route = out;
      btui_menu_i2s_config(BTUI_I2S_OUTPUT, app().samp_code_route2);
      break;
    case BTUI_PLB_OUT_FM: {
      const UINT32 box = btui_show_edit_box(kEditNumber, freq_cback, "Enter Frequency");
      btui_platform.set_soft_keys(box, "Cancel", "Enter");
      break;
    }
    default:
      btui_show_text("Playback Audio Out Error");
      break;
  }
  return 0;
}

void act_audio_out() {
  // The rows are static because the callback runs after this function has returned and reads the
  // chosen row through a pointer.
  static tBTUI_MENU_ITEM rows[] = {
      {"BT Stereo", BTUI_PLB_OUT_BT, 1}, {"FMTX", BTUI_PLB_OUT_FM, 2}, {"DAC", BTUI_PLB_OUT_DAC, 3}, {"I2S", BTUI_PLB_OUT_I2S, 4}};
  btui_show_menu(rows, 4, audio_out_cback, "Audio Out");
}

// "Audio Src".
UINT32 audio_src_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  if (p_item == nullptr || p_item->value > BTUI_PLB_SRC_ADC) return 0;
  app().route_out_type = static_cast<UINT8>(p_item->value);
  if (app().route_out_type == BTUI_PLB_SRC_I2S) {
    btui_menu_i2s_config(BTUI_I2S_SOURCE, app().samp_code_out);
    return 0;
  }
  // For ADC input, a format code with none of the 0x15 bits set is replaced by the matching codec
  // code; this covers the two file formats SBC and MP3_V1, and other codes stay as they are.
  if (app().route_out_type == BTUI_PLB_SRC_ADC && (app().fmt_code & 0x15) == 0) {
    if (app().fmt_code == BTAPP_PLB_FMT_SBC) app().fmt_code = BTUI_PLB_CODEC_SBC;
    else if (app().fmt_code == BTAPP_PLB_FMT_MP3_V1) app().fmt_code = BTUI_PLB_CODEC_MP3;
  }
  btui_plb_menu_main();
  return 0;
}

void act_audio_src() {
  static tBTUI_MENU_ITEM rows[] = {{"FILE", BTUI_PLB_SRC_FILE, 1}, {"I2S", BTUI_PLB_SRC_I2S, 2}, {"ADC", BTUI_PLB_SRC_ADC, 3}};
  btui_show_menu(rows, 3, audio_src_cback, "Audio Src");
}

// "Codec Setting": the SBC and MP3 menus start from the playback's codec and the configured one.
void act_codec_setting() {
  A2D_SBC_CIE sbc = btui_plb_cfg_sbc_cie();
  A2D_M12_CIE m12 = btui_plb_cfg_m12_cie();
  // codec_cfg is a raw buffer whose layout follows fmt_code, so it may be copied only into the
  // structure of that codec. The other menu starts from the values in btui_cfg, converted to its
  // own form.
  if (app().fmt_code == BTAPP_PLB_FMT_MP3_V1 || app().fmt_code == BTUI_PLB_CODEC_MP3) {
    btapp_av_convert_sbc_cie_codec_config(&sbc, &btui_codec_sbc);
    std::memcpy(&btui_codec_mp3, app().codec_cfg, sizeof btui_codec_mp3);
  } else {
    std::memcpy(&btui_codec_sbc, app().codec_cfg, sizeof btui_codec_sbc);
    btapp_av_convert_mp3_cie_codec_config(&m12, &btui_codec_mp3);
  }
  btui_codec_menu_origin = BTUI_CODEC_FROM_PLAYBACK;
  static const tBTUI_MENU_PAIR kRows[] = {{"SBC", btui_menu_sbc_codec}, {"MP3", btui_menu_mp3_codec}};
  show(kRows, 2, "Playback Codec", btui_menu_item_cback);
}

void show_init_menu() {
  // Three fixed rows, the optional codec row and the AAC row fill the five places exactly; another
  // row needs a larger array.
  tBTUI_MENU_PAIR rows[5] = {{"Start", btui_plb_start}, {"Audio Out", act_audio_out}, {"Audio Src", act_audio_src}};
  int n = 3;
  // The codec can be chosen only for a live source sent over Bluetooth.
  if (bt_out() && !file_source()) rows[n++] = {"Codec Setting", act_codec_setting};
  rows[n++] = {"AAC Config", btui_menu_aac_config};
  ui().menu_handle = show(rows, n, "Playback Init", init_menu_cback);
  btui_platform.set_soft_keys(ui().menu_handle, "Back", file_source() ? "Playlist" : nullptr);
}

void act_close() { btui_plb_menu_close(); }
void act_headset() { btui_plb_calls.av_devices_menu(); }

void show_playing_menu() {
  // The fullest case is an unpaused file over Bluetooth: pause, three seek rows, playlist, close,
  // two volume rows and headset make nine.
  tBTUI_MENU_PAIR rows[10];
  int n = 0;
  const bool paused = app().paused;
  rows[n++] = paused ? tBTUI_MENU_PAIR{"Resume", btui_plb_menu_resume} : tBTUI_MENU_PAIR{"Pause", btui_plb_menu_pause};
  // Skipping and seeking are left out while paused because their handlers need burst_started,
  // which a pause clears.
  if (file_source() && !paused) {
    rows[n++] = {"Next File", btui_plb_menu_nextfile};
    rows[n++] = {"Fast Forward", btui_plb_menu_forward};
    rows[n++] = {"Rewind", btui_plb_menu_rewind};
  }
  if (file_source()) rows[n++] = {"Playlist", btui_plb_menu_playlist};
  rows[n++] = {"Close", act_close};
  rows[n++] = {"Vol+", btui_plb_menu_vol_up};
  rows[n++] = {"Vol-", btui_plb_menu_vol_down};
  if (bt_out()) rows[n++] = {"+/- Headset", act_headset};
  ui().menu_handle = show(rows, n, "Playback", btui_plb_playing_menu_cback);
}

// ----- File picker and play list ----------------------------------------------------------------------

const char* const kFolders[BTUI_PLB_NUM_FOLDERS][3] = {
    {"test_files", "fm", nullptr},         {"test_files", "av", nullptr},
    {"test_files", "playback", "sbc"},     {"test_files", "playback", "mp3"},
    {"test_files", "playback", "mp2"},     {"test_files", "playback", "mp2_5"}};

// An empty folder gets no separator, so the result stays a relative path instead of turning into
// one from the root.
std::string join(std::string folder, const char* p_name) {
  if (!folder.empty() && folder.back() != os::PathSeparator() && folder.back() != '\\' && folder.back() != '/') {
    folder += os::PathSeparator();
  }
  return folder + p_name;
}

// A result of 0 means the extension is not playable, and btui_plb_scan_files leaves such a file
// out. Case does not matter, so "MP3" and "mp3" give the same format.
UINT8 format_of(const std::string& ext) {
  std::string e = ext;
  // std::tolower is undefined for negative values other than EOF, which plain char can produce for
  // non-ASCII bytes; the cast to unsigned char prevents that.
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (e == "sbc") return BTAPP_PLB_AV_FMT_SBC;
  if (e == "mp3") return BTAPP_PLB_AV_FMT_MP3;
  if (e == "m4a") return BTAPP_PLB_AV_FMT_M4A;
  if (e == "aac") return BTAPP_PLB_AV_FMT_AAC;
  return 0;
}

// The name is stored without its extension, so the format has to be compared too: song.mp3 and
// song.aac in one folder are two entries.
bool same_entry(const tBTAPP_PLB_ENTRY& a, const tBTAPP_PLB_ENTRY& b) {
  return std::strcmp(a.name, b.name) == 0 && a.folder == b.folder && a.av_fmt == b.av_fmt;
}

// Row texts live at file scope because the menu rows only point at them; each holds 16 characters
// and the terminating null.
char g_file_texts[BTUI_PLB_MAX_FILES][kRowText + 1];
tBTUI_MENU_ITEM g_file_rows[BTUI_PLB_MAX_FILES];
char g_list_texts[BTAPP_PLB_LIST_MAX][kRowText + 1];
// One row more than the list can hold, for "[Add File]" at the top.
tBTUI_MENU_ITEM g_list_rows[BTAPP_PLB_LIST_MAX + 1];

UINT32 select_file_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  // The row value is an index into the last scan, so it is checked against the current count. The
  // picker stays open after an add, which lets several files be chosen in a row.
  if (p_item != nullptr && p_item->value < ui().file_count) btui_plb_add_play_item(ui().files[p_item->value]);
  return 0;
}

UINT32 add_file_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    btui_close_display(handle);
    // With "Add File" closed, the current display is the play list it was opened from. That one is
    // closed as well and built again, since its rows do not show the files just added.
    btui_close_display(btui_platform.current_display());
    btui_plb_menu_playlist();
    return 0;
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  if (p_item != nullptr) btui_plb_menu_select_file(static_cast<UINT8>(p_item->value));
  return 0;
}

void menu_add_file() {
  static tBTUI_MENU_ITEM rows[] = {{"FM Files", 0, 1},     {"Music Files", 1, 2},  {"Playback SBC", 2, 3},
                                   {"Playback MP3", 3, 4}, {"Playback MP2", 4, 5}, {"Playback MP2.5", 5, 6}};
  btui_show_menu(rows, 6, add_file_cback, "Add File");
}

// Play-list rows: value 0 "[Add File]", entry i as i + 1.
UINT32 playlist_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  if (p_item == nullptr) return 0;
  if (key == BTUI_KEY_SELECT && p_item->value == 0) {
    menu_add_file();
  } else if (key == BTUI_KEY_SOFT2 && p_item->value != 0) {
    // Row value 3 stands for entry 2. The rows after a deleted entry would carry values one too
    // high, so the menu is closed and rebuilt at once.
    btui_plb_delete_play_item(static_cast<UINT8>(p_item->value - 1));
    btui_close_display(handle);
    btui_plb_menu_playlist();
  }
  return 0;
}

// ----- The start sequence -----------------------------------------------------------------------------

void set_codec() { btui_plb_calls.plb_set_audio_codec(); }

void close_playback() { btui_plb_menu_close(); }

// Serves two situations: within the start sequence it moves on to the stream or route step, and
// outside it completes a codec change or a stream restart during playback.
void codec_resp(UINT16 status) {
  APPL_TRACE_DEBUG("Playback MMI BTUI_MMI_PLB_CODEC_RESP, status = %d", status);
  if (ui().start_state == BTUI_PLB_ST_CODEC) {
    if (status != 0) {
      APPL_TRACE_ERROR("Codec Setting error : BTUI_MMI_PLB_CODEC_RESP");
    } else if (app().route == BTUI_PLB_OUT_FM) {
      // No FM transmitter step follows here.
    } else if (bt_out()) {
      // Bluetooth has to report BTUI_MMI_PLB_AV_START before audio is routed; DAC and I2S have no
      // stream to start and go straight to the route step.
      ui().start_state = BTUI_PLB_ST_WAIT_AV_START;
      btui_plb_calls.av_start_stream();
    } else {
      btui_plb_calls.plb_route_audio(BTAPP_PLB_ROUTE_PLAY);
      ui().start_state = BTUI_PLB_ST_ROUTE;
    }
    return;
  }
  if (bt_out()) {
    // reconfig_pending stays set here on purpose: over Bluetooth it is cleared when the stream
    // start is reported, while the other outputs clear it right after routing.
    btui_plb_calls.av_start_stream();
  } else if (ui().reconfig_pending) {
    btui_plb_calls.plb_route_audio(BTAPP_PLB_ROUTE_PLAY);
    ui().reconfig_pending = FALSE;
  } else {
    APPL_TRACE_ERROR("Unexpected event : BTUI_MMI_PLB_CODEC_RESP");
  }
}

void route_resp(UINT16 status) {
  APPL_TRACE_DEBUG("Playback MMI BTUI_MMI_PLB_ROUTE_RESP, status = %d", status);
  if (status != 0) {
    APPL_TRACE_ERROR("BTUI_MMI_PLB_CODEC_RESP : Error");
    return;
  }
  // This response ends the start sequence. playing is set before the menu is drawn, because
  // btui_plb_menu_main picks the menu by it.
  if (ui().start_state == BTUI_PLB_ST_ROUTE) {
    ui().start_state = BTUI_PLB_ST_IDLE;
    ui().playing = TRUE;
    btui_plb_menu_main();
    ui().refresh_pending = FALSE;
  } else if (btui_cb.route_source != kNoRoute) {
    // Nonzero route_flags means the route is running. With zero, the response either completes a
    // requested pause or, with no pause under way, calls for the route to be started again.
    if (btui_cb.route_flags != 0) {
      ui().paused_by_av_stop = FALSE;
      btui_app_send_mmi_evt(BTUI_MMI_MIX_AUDIO_RESUME, 0);
    } else if (ui().playing && ui().pausing) {
      APPL_TRACE_DEBUG("Playback Paused.");
      ui().pausing = FALSE;
      // The finished pause is recorded here so that btui_plb_menu_resume restarts the route with
      // plb_play instead of only sending more data.
      ui().paused_by_av_stop = TRUE;
      if (ui().reconfig_pending) {
        // Over Bluetooth a codec change goes on in the event handler: BB_SWITCH reconfigures the
        // stream, AV_RECONFIG requests the BTC switch, BTC_SWITCH sets the codec, codec_resp
        // starts the stream and AV_START clears reconfig_pending. Other outputs only need the
        // codec set.
        if (bt_out()) {
          if (!btui_plb_calls.read_cfg11(nullptr)) {
            APPL_TRACE_ERROR("Playback reconfig failed : btui_audio_read_cfg11 error");
            ui().reconfig_pending = FALSE;
            return;
          }
        } else {
          set_codec();
        }
      } else {
        // A nonzero count makes btui_plb_menu_nextfile treat the file as ended, so it is cleared
        // for the resume that follows.
        app().file.zeros_sent = 0;
      }
    } else {
      // burst_end pauses the route without setting pausing when the next file has the same codec.
      // Its response arrives here, and the route starts again with the new file.
      btui_plb_calls.plb_route_audio(BTAPP_PLB_ROUTE_PLAY);
    }
  }
  // Pause and resume leave their menu change to this point, so the menu switches between "Pause"
  // and "Resume" only after the route has answered.
  if (ui().refresh_pending) {
    btui_plb_menu_main();
    ui().refresh_pending = FALSE;
  }
}

// Moves on to the next play-list file when the current one has run out, or closes playback if
// there is none.
void burst_end(UINT16 status) {
  if (!ui().playing || !file_source()) {
    APPL_TRACE_ERROR("Unexpected event : BTUI_MMI_PLB_BURST_END");
    return;
  }
  // With a pause under way, the next route response is taken as the end of that pause; changing
  // files now would mix up the two.
  if (ui().pausing) {
    APPL_TRACE_ERROR("Ignoring MMI BTUI_MMI_PLB_BURST_END, pausing = 1");
    return;
  }
  APPL_TRACE_DEBUG("Playback MMI BTUI_MMI_PLB_BURST_END, status = %d", status);
  if (!btui_plb_calls.plb_move_to_next_file()) {
    close_playback();
    return;
  }
  // "Next File" ends a file by setting jump_pos to its end. That offset means nothing in the next
  // file, so it is cleared before the open.
  app().file.jump_pos = 0;
  if (!btui_plb_calls.plb_open_file()) {
    // Going on without a file would only run into the next burst end: playback ends here.
    btui_show_text("File Open Error !!");
    close_playback();
    return;
  }
  if (btapp_mix_cb.mixing) btui_plb_calls.set_audio_mixing(app().rt_handle, 0, 255, btapp_mix_cb.scale, nullptr);
  // A new codec needs the full reconfiguration. Over Bluetooth the stream is stopped first and the
  // AV_STOP event then pauses the route; otherwise the route is paused here, with pausing set so
  // that route_resp continues with the codec.
  if (app().codec_changed) {
    APPL_TRACE_DEBUG("Playback Codec Changed.");
    ui().reconfig_pending = TRUE;
    if (bt_out()) {
      btui_plb_calls.av_stop_stream();
    } else {
      ui().pausing = TRUE;
      btui_plb_calls.plb_route_audio(BTAPP_PLB_ROUTE_PAUSE);
    }
    app().codec_changed = FALSE;
  } else {
    btui_plb_calls.plb_route_audio(BTAPP_PLB_ROUTE_PAUSE);
  }
}

void bt_drop(UINT16 links) {
  if (!bt_out()) {
    APPL_TRACE_ERROR("Unexpected event : BTUI_MMI_PLB_BT_DROP");
    return;
  }
  // Drops that were expected are only counted down: with two streams closing, the first drop
  // leaves 1 and the second reaches 0 and turns the route off. Neither counts as a lost device.
  if (app().av_streams_closing != 0) {
    if (--app().av_streams_closing == 0) btui_plb_calls.plb_route_audio(BTAPP_PLB_ROUTE_OFF);
    return;
  }
  // While links remain, playback goes on and only a waiting menu is redrawn; a value of 0 ends
  // playback.
  if (ui().refresh_pending && links != 0) {
    btui_plb_menu_main();
  } else if (links == 0) {
    close_playback();
    btui_show_text("BT Device dropped. Closing...");
  }
  ui().refresh_pending = FALSE;
}

void request_btc_switch() {
  btui_cb.switch_state[BTAPP_DM_RESUME_STREAM] = TRUE;
  btui_plb_calls.switch_to_btc();
}

}  // namespace

namespace {

// The entries are matched to the table's members by position. They must keep the member order,
// since two swapped functions of the same type would still compile.
tBTUI_PLB_CALLS real_calls() {
  return {
      BTA_RtRegister,         BTA_RtSendBurstData,         BTA_RtSetDigitalVolume,
      btapp_plb_open_file,    btapp_plb_move_to_next_file, btapp_plb_route_audio,
      btapp_plb_set_audio_codec, btapp_plb_reset,          btapp_plb_pause,
      btapp_plb_play,         btapp_plb_find_frame_start,  btapp_dm_set_audio_codec,
      btapp_dm_set_audio_mixing, btapp_dm_set_audio_scale, btapp_dm_set_eq_mode,
      btapp_dm_switch_to_btc, btapp_dm_flush_burst_buffer, btapp_dm_get_burst_size,
      btui_menu_av_devices,   btapp_av_start_stream,       btapp_av_stop_stream,
      bta_av_co_reconfig_4file, btui_audio_read_cfg11,     btapp_mix_start_aud_mix,
      btapp_mix_stop_aud_mix, btapp_mix_open_file,
  };
}

}  // namespace

// Calls to the stack and the other modules go through this table, so single entries can be
// replaced at run time; btui_plb_calls_reset puts the real ones back.
tBTUI_PLB_CALLS btui_plb_calls = real_calls();

void btui_plb_calls_reset() { btui_plb_calls = real_calls(); }

A2D_SBC_CIE btui_plb_cfg_sbc_cie() {
  A2D_SBC_CIE cie{};
  cie.samp_freq = btui_cfg.av_sampling_freq;
  cie.ch_mode = btui_cfg.av_channel_mode;
  cie.block_len = btui_cfg.av_num_blocks;
  cie.num_subbands = btui_cfg.av_num_subbands;
  cie.alloc_mthd = btui_cfg.av_allocation_mode;
  cie.max_bitpool = btui_cfg.av_max_bitpool;
  // The lower bitpool limit is a fixed constant, unlike the other fields, which come from
  // btui_cfg.
  cie.min_bitpool = BTUI_CODEC_BITPOOL_MIN;
  return cie;
}

A2D_M12_CIE btui_plb_cfg_m12_cie() {
  A2D_M12_CIE cie{};
  cie.layer = 0x20;  // layer III
  cie.ch_mode = btui_cfg.av_mp3_channel_mode;
  cie.samp_freq = btui_cfg.av_mp3_sampling_freq;
  cie.bitrate = btui_cfg.av_mp3_bitrate;
  return cie;
}

void btui_plb_ui_init() {
  tBTAPP_PLB_CB& cb = app();
  // The file has to be closed before the block is cleared, or its only pointer here would be lost
  // and the handle would leak on a second init.
  if (cb.file.p_file != nullptr) std::fclose(cb.file.p_file);
  cb = {};
  btui_plb_cb = {};
  btui_cfg.playback_ui.p_menu = btui_plb_menu_main;
  btapp_plb_install_burst_slots();
  // A function installed earlier is kept; the default reports the current AV mode.
  if (btapp_dm_media.plb_state == nullptr) btapp_dm_media.plb_state = [] { return btui_av_cb.av_mode; };
  // Registration follows the clearing, so nothing the callback stores in the block is wiped
  // afterwards.
  btui_plb_calls.rt_register(btapp_plb_audio_route_cback);
  cb.route = BTUI_PLB_OUT_FM;
  cb.route_out_type = BTUI_PLB_SRC_FILE;
  cb.samp_code_out = 4;
  cb.samp_code_route2 = 4;
  cb.fmt_code = BTAPP_PLB_FMT_SBC;
  cb.aac_cfg.samp_idx = 3;
  cb.aac_cfg.ch_cfg = 2;
  // Frequencies are kept in hundredths of a MHz: 8810 is 88.10 MHz.
  btui_plb_cb.fm_freq = 8810;
  A2D_SBC_CIE cie = btui_plb_cfg_sbc_cie();
  // The converted configuration goes to both the playback block and the SBC menu, so the two start
  // out equal. If the conversion fails, codec_cfg stays zeroed.
  tBTAPP_AV_SBC_CFG sbc{};
  if (btapp_av_convert_sbc_cie_codec_config(&cie, &sbc)) {
    std::memcpy(cb.codec_cfg, &sbc, sizeof sbc);
    btui_codec_sbc = sbc;
  } else {
    APPL_TRACE_ERROR("Init Playback codec_info failed.");
  }
}

// Replaces the open playback menu with the one that fits the state, after closing whatever lies
// above it. Displays opened later are taken to have larger handles: with the menu at 3 and
// displays 4 and 5 on top, 5 and 4 are closed, then 3.
void btui_plb_menu_main() {
  tBTUI_PLB_UI_CB& u = ui();
  if (u.menu_handle != 0 && u.menu_shown) {
    // The bound is the most displays that can exist, so the loop ends even if a close does not
    // change the current display.
    constexpr int kMaxDisplays = BTUI_MENU_CBACK_MAX + BTUI_MSGBOX_CBACK_MAX + BTUI_EDITBOX_CBACK_MAX;
    for (int i = 0; i < kMaxDisplays; ++i) {
      const UINT32 cur = btui_platform.current_display();
      if (cur == u.menu_handle) break;
      // A current handle below the menu's means the menu is no longer on top of it, so nothing is
      // closed or drawn.
      if (cur < u.menu_handle) return;
      btui_close_display(cur);
    }
    btui_close_display(u.menu_handle);
  }
  if (u.playing) show_playing_menu();
  else show_init_menu();
  u.menu_shown = TRUE;
}

void btui_plb_menu_close() {
  btui_plb_calls.plb_reset();
  btui_av_ui.plb_link_open = 0;
  tBTUI_PLB_UI_CB& u = ui();
  u.playing = FALSE;
  u.pausing = FALSE;
  u.paused_by_av_stop = FALSE;
  u.refresh_pending = FALSE;
  u.reconfig_pending = FALSE;
  u.start_state = BTUI_PLB_ST_IDLE;
  // Drawn last, because with playing still set it would bring back the "Playback" menu instead of
  // "Playback Init".
  btui_plb_menu_main();
}

UINT16 btui_plb_parse_fm_freq(const char* p_text, UINT8 region) {
  // Lowest and highest frequency for each region in hundredths of a MHz, both ends allowed: region
  // 2 runs from 76.00 to 90.00 MHz.
  static constexpr UINT16 kBands[4][2] = {{8750, 10800}, {8750, 10800}, {7600, 9000}, {8750, 10800}};
  if (p_text == nullptr || region > 3) return 0;
  while (std::isspace(static_cast<unsigned char>(*p_text))) ++p_text;
  // std::strtod would also take signs, "inf" and "nan"; requiring a digit or a point first keeps
  // them out.
  if (!std::isdigit(static_cast<unsigned char>(*p_text)) && *p_text != '.') return 0;
  errno = 0;
  char* p_end = nullptr;
  const double mhz = std::strtod(p_text, &p_end);
  if (p_end == p_text || errno == ERANGE) return 0;
  while (std::isspace(static_cast<unsigned char>(*p_end))) ++p_end;
  // Trailing text other than spaces is refused. The range test is written so that a NaN fails it,
  // and its upper limit keeps the conversion to an integer defined.
  if (*p_end != '\0' || !(mhz >= 0 && mhz < 1000)) return 0;
  // The conversion cuts off fractions, so a product just below a whole number would end one step
  // low. With the small addition, 88.1 becomes 8810.1 and then 8810.
  const UINT32 v = static_cast<UINT32>((mhz + 0.001) * 100);
  if (v < kBands[region][0] || v > kBands[region][1]) return 0;
  return static_cast<UINT16>(v);
}

// ----- Play list ----------------------------------------------------------------------------------------

int btui_plb_scan_files(UINT8 code) {
  // An unknown folder gives -1 and keeps the last scan, while a known folder without usable files
  // gives 0 and empties it.
  if (code >= BTUI_PLB_NUM_FOLDERS) {
    APPL_TRACE_ERROR("Unknown directory for playback.");
    return -1;
  }
  std::string folder = btui_cfg.root_path;
  for (const char* p_part : kFolders[code]) {
    if (p_part != nullptr) folder = join(folder, p_part);
  }
  APPL_TRACE_DEBUG("Playback file path: %s", folder.c_str());
  std::vector<os::FileEntry> entries = os::ListFiles(folder, "*");
  // Sorting comes before the limit, so a folder with too many files gives the first ones by name,
  // whatever order the directory lists them in.
  std::sort(entries.begin(), entries.end(), [](const os::FileEntry& a, const os::FileEntry& b) { return a.name < b.name; });
  tBTUI_PLB_UI_CB& u = ui();
  u.file_count = 0;
  for (const os::FileEntry& e : entries) {
    if (u.file_count >= BTUI_PLB_MAX_FILES) break;
    const size_t dot = e.name.rfind('.');
    // Files without an extension, or with nothing before it such as ".mp3", are skipped. Only the
    // last dot counts: "a.b.mp3" has the name "a.b".
    if (dot == std::string::npos || dot == 0) continue;
    const UINT8 fmt = format_of(e.name.substr(dot + 1));
    if (fmt == 0) continue;
    // Names that would not fit their field, or could leave the folder, are not listed.
    const std::string base = e.name.substr(0, dot);
    if (base.size() >= BTAPP_PLB_NAME_LEN || base.find_first_of("\\/:") != std::string::npos || base == "..") continue;
    tBTAPP_PLB_ENTRY ent{};
    std::snprintf(ent.name, sizeof ent.name, "%s", base.c_str());
    ent.folder = code;
    ent.av_fmt = fmt;
    bool dup = false;
    // Where file names are case-sensitive, a.mp3 and a.MP3 give the same name and format, so only
    // the first one is kept.
    for (int i = 0; i < u.file_count && !dup; ++i) dup = same_entry(u.files[i], ent);
    if (dup) continue;
    u.files[u.file_count++] = ent;
    APPL_TRACE_DEBUG("file: %18s , fmt : 0x%02x", ent.name, fmt);
  }
  return u.file_count;
}

BOOLEAN btui_plb_menu_select_file(UINT8 code) {
  const int n = btui_plb_scan_files(code);
  if (n < 0) return FALSE;
  APPL_TRACE_DEBUG("btui_plb_menu_select_file file : %d, play: %d", n, app().list.count);
  if (n == 0) {
    btui_show_msg_box("No Files", nullptr);
    return TRUE;
  }
  for (int i = 0; i < n; ++i) {
    // Only the shown text is cut to 16 characters; the row value leads back to the entry with its
    // full name.
    std::snprintf(g_file_texts[i], sizeof g_file_texts[i], "%.*s", kRowText, ui().files[i].name);
    g_file_rows[i] = {g_file_texts[i], static_cast<uintptr_t>(i), static_cast<UINT32>(i + 1)};
  }
  const UINT32 handle = btui_show_menu(g_file_rows, static_cast<UINT8>(n), select_file_cback, "Select to Play");
  btui_platform.set_soft_keys(handle, "Back", nullptr);
  return TRUE;
}

// Returns FALSE both for a full list and for a duplicate. The entry is copied, so a later scan
// that refills the picker does not change the list.
BOOLEAN btui_plb_add_play_item(const tBTAPP_PLB_ENTRY& ent) {
  tBTAPP_PLB_LIST& l = app().list;
  if (l.count >= BTAPP_PLB_LIST_MAX) {
    APPL_TRACE_ERROR("btui_plb_add_play_item, play_count reached max");
    return FALSE;
  }
  for (int i = 0; i < l.count; ++i) {
    if (same_entry(l.ent[i], ent)) {
      APPL_TRACE_DEBUG("btui_plb_check_playlist_dup : Ignoring duplicate");
      return FALSE;
    }
  }
  l.ent[l.count++] = ent;
  APPL_TRACE_DEBUG("btui_plb_add_play_item : play_count = %d", l.count);
  return TRUE;
}

BOOLEAN btui_plb_delete_play_item(UINT8 index) {
  tBTAPP_PLB_LIST& l = app().list;
  if (index >= l.count) {
    APPL_TRACE_ERROR("btui_plb_delete_play_item: Error, index = %d", index);
    return FALSE;
  }
  for (int i = index; i + 1 < l.count; ++i) l.ent[i] = l.ent[i + 1];
  --l.count;
  l.ent[l.count] = {};
  APPL_TRACE_DEBUG("btui_plb_delete_play_item : play_count = %d", l.count);
  // Entries behind the deleted one moved down, so cur follows: with index 1, cur 2 becomes 1 and
  // still names the same file. If cur itself is deleted it falls back to the entry before, so the
  // following file is still next; from 0 it wraps to the last entry.
  if (l.cur >= index && l.count > 0) l.cur = l.cur == 0 ? static_cast<UINT8>(l.count - 1) : static_cast<UINT8>(l.cur - 1);
  return TRUE;
}

void btui_plb_menu_playlist() {
  const tBTAPP_PLB_LIST& l = app().list;
  g_list_rows[0] = {"[Add File]", 0, 1};
  for (int i = 0; i < l.count; ++i) {
    std::snprintf(g_list_texts[i], sizeof g_list_texts[i], "%.*s", kRowText, l.ent[i].name);
    g_list_rows[i + 1] = {g_list_texts[i], static_cast<uintptr_t>(i + 1), static_cast<UINT32>(i + 2)};
  }
  const UINT32 handle = btui_show_menu(g_list_rows, static_cast<UINT8>(l.count + 1), playlist_cback, "Playback Playlist");
  btui_platform.set_soft_keys(handle, "Back", l.count > 0 ? "Delete" : nullptr);
}

// ----- "Playback" actions -------------------------------------------------------------------------------

UINT32 btui_plb_seek_step() {
  // The number of file bytes in ten seconds: 100-byte frames at 40 per second give 40000.
  return static_cast<UINT32>(app().frame_len) * app().frames_per_sec * 10;
}

void btui_plb_menu_pause() {
  tBTAPP_PLB_CB& cb = app();
  if (file_source() && !cb.burst_started) {
    APPL_TRACE_WARNING("btui_plb_menu_pause, Ignore cmd, burst has not started");
    return;
  }
  if (ui().pausing) {
    APPL_TRACE_WARNING("btui_plb_menu_pause, ignoring cmd while pausing");
    return;
  }
  // Clearing this makes further pause and seek keys be ignored until bursts are running again.
  cb.burst_started = FALSE;
  cb.paused = TRUE;
  if (btapp_mix_cb.mixing) {
    if (file_source()) btui_plb_calls.flush_burst_buffer();
    // While mixing, the route keeps running for the other audio and only the scale is changed: the
    // mask clears the low byte of each 16-bit half, so 0x12345678 becomes 0x12005600. No route
    // response follows, so the menu is redrawn at once.
    btui_plb_calls.set_audio_scale(cb.rt_handle, btapp_mix_cb.scale & 0xFF00FF00);
    btui_plb_menu_main();
  } else {
    btui_plb_calls.plb_pause();
    ui().refresh_pending = TRUE;
  }
}

void btui_plb_menu_resume() {
  tBTAPP_PLB_CB& cb = app();
  cb.paused = FALSE;
  // After a completed route pause the route has to be started again, and the menu waits for its
  // response. Otherwise only the scale and the data flow need to be restored.
  if (ui().paused_by_av_stop) {
    btui_plb_calls.plb_play();
    ui().refresh_pending = TRUE;
    return;
  }
  if (btapp_mix_cb.mixing) btui_plb_calls.set_audio_scale(cb.rt_handle, btapp_mix_cb.scale);
  btui_plb_menu_main();
  if (file_source()) {
    APPL_TRACE_DEBUG("Resume sending burst packets");
    // Playback from a file is driven by bursts, so the first one is sent here to get them going
    // again; a size of 0 sends nothing.
    const UINT16 n = btui_plb_calls.get_burst_size();
    if (n != 0) btui_plb_calls.rt_send_burst_data(n);
  }
}

namespace {

// The jump to the end of the file that makes the bursts go on with the next file.
void jump_to_next_file() {
  tBTAPP_PLB_FILE& f = app().file;
  btui_plb_calls.flush_burst_buffer();
  if (f.p_file == nullptr) {
    APPL_TRACE_ERROR("btui_plb_menu_nextfile : File not open.");
    return;
  }
  f.jump_pos = f.end;
}

}  // namespace

void btui_plb_menu_nextfile() {
  const tBTAPP_PLB_CB& cb = app();
  if (cb.file.zeros_sent != 0) {
    APPL_TRACE_DEBUG("Ignore nextfile, at the end of file");
  } else if (cb.file.pos <= cb.file.data_start) {
    APPL_TRACE_DEBUG("Ignore nextfile, playing not yet started");
  } else if (!cb.burst_started) {
    APPL_TRACE_DEBUG("Ignore nextfile, burst not started");
  } else {
    jump_to_next_file();
  }
}

void btui_plb_menu_forward() {
  tBTAPP_PLB_CB& cb = app();
  if (!cb.burst_started) {
    APPL_TRACE_WARNING("btui_plb_menu_forward, Ignore cmd, burst has not started");
    return;
  }
  tBTAPP_PLB_FILE& f = cb.file;
  // A jump not yet taken is the starting point, so seeks add up. With a step of 40000, position
  // 100000 gives 140000, which is moved to a frame start; if the file ends before that, 0 is
  // stored and the next file follows.
  const UINT32 target = btui_plb_seek_step() + (f.jump_pos != 0 ? f.jump_pos : f.pos);
  f.jump_pos = target < f.end ? btui_plb_calls.plb_find_frame_start(target) : 0;
  APPL_TRACE_DEBUG("btui_plb_menu_forward, jump_offset = %d", f.jump_pos);
  cb.burst_started = FALSE;
  if (f.jump_pos != 0) btui_plb_calls.flush_burst_buffer();
  else jump_to_next_file();
}

void btui_plb_menu_rewind() {
  tBTAPP_PLB_CB& cb = app();
  if (!cb.burst_started) {
    APPL_TRACE_WARNING("btui_plb_menu_rewind, Ignore cmd, burst has not started");
    return;
  }
  tBTAPP_PLB_FILE& f = cb.file;
  UINT32 back = btui_plb_seek_step();
  UINT32 origin = f.jump_pos;
  // burst_count is added only when counting back from the read position; a pending jump offset is
  // used as it is.
  if (origin == 0) {
    origin = f.pos;
    back += cb.burst_count;
  }
  UINT32 target = f.data_start;
  // Comparing the distances first keeps the unsigned subtraction from wrapping. With data starting
  // at 1000 and 40000 to go back, origin 50000 gives 10000, while origin 30000 falls back to the
  // start at 1000.
  if (origin > f.data_start && back < origin - f.data_start) target = btui_plb_calls.plb_find_frame_start(origin - back);
  if (target == 0 && f.p_file != nullptr) {
    // A jump offset of 0 means no jump: the first byte of the file is reached by a seek.
    os::SeekFile(f.p_file, 0, SEEK_SET);
    f.pos = 0;
  }
  f.jump_pos = target;
  cb.burst_started = FALSE;
  btui_plb_calls.flush_burst_buffer();
  // After going back the file is no longer at its end, so "Next File" has to work again.
  f.zeros_sent = 0;
  APPL_TRACE_DEBUG("btui_plb_menu_rewind, jump_offset = %d", f.jump_pos);
}

// The value counts attenuation, so "Vol+" lowers it and 0 is the loudest setting.
void btui_plb_menu_vol_up() {
  if (ui().volume == 0) return;
  --ui().volume;
  btui_plb_calls.rt_set_digital_volume(app().rt_handle, ui().volume);
}

void btui_plb_menu_vol_down() {
  if (ui().volume >= BTUI_PLB_VOLUME_MAX) return;
  ++ui().volume;
  btui_plb_calls.rt_set_digital_volume(app().rt_handle, ui().volume);
}

UINT32 btui_plb_playing_menu_cback(UINT32 handle, UINT32 key) {
  if (key != BTUI_KEY_SELECT && key != BTUI_KEY_SOFT1 && key != BTUI_KEY_SOFT2) return 0;
  const uint64_t now = os::GetClock().NowMs();
  // Keys that come too soon after an accepted one are dropped without extending the wait, so a
  // held key still acts once per interval.
  if (now < ui().key_until_ms) return 0;
  ui().key_until_ms = now + BTUI_PLB_KEY_FILTER_MS;
  if (key == BTUI_KEY_SOFT1) {
    // Back only hides the menu. Playback goes on, and the next btui_plb_menu_main opens the menu
    // afresh.
    forget_menu();
    return btui_close_display(handle);
  }
  return btui_menu_item_cback(handle, key);
}

// ----- Start and events ---------------------------------------------------------------------------------

void btui_plb_start() {
  tBTAPP_PLB_CB& cb = app();
  if (file_source()) {
    if (cb.list.count == 0) {
      btui_show_text("Select files first !!");
      return;
    }
    if (!btui_plb_calls.plb_open_file()) {
      btui_show_text("File Open Error !!");
      return;
    }
    cb.compare_codec = TRUE;
  }
  if (bt_out()) {
    // A voice link on any of the instances rules out the Bluetooth stream, so this is checked
    // before the mode or state changes.
    for (const tBTAPP_AG_INST& inst : btapp_ag_cb.inst) {
      if (inst.audio) {
        btui_show_text("SCO is open, AV connection is not allowed.");
        return;
      }
    }
    btui_av_cb.av_mode = BTUI_AV_MODE_PLAYBACK;
    btui_plb_calls.av_devices_menu();
    // From here the events lead the way: BT_OPEN requests the BTC switch, BTC_SWITCH sets the
    // codec, CODEC_RESP starts the stream, AV_START routes the audio and ROUTE_RESP sets playing.
    ui().start_state = BTUI_PLB_ST_WAIT_BT_OPEN;
    return;
  }
  // Set before the next line, because a live source has no codec call to wait for and runs
  // codec_resp directly, which checks this state.
  ui().start_state = BTUI_PLB_ST_CODEC;
  if (!file_source()) codec_resp(0);
  else set_codec();
}

void btui_bta_playback_evt_hdlr(BT_HDR* p_msg) {
  tBTUI_PLB_UI_CB& u = ui();
  // The meaning of this field depends on the event: for BT_DROP it is passed on as the link count,
  // for the others as a status where 0 is success.
  const UINT16 status = p_msg->layer_specific;
  APPL_TRACE_DEBUG("BTUI MMI: btui_bta_playback_evt_hdlr evt =%d", p_msg->event);
  switch (p_msg->event) {
    case BTUI_MMI_PLB_CODEC_RESP:
      codec_resp(status);
      break;
    case BTUI_MMI_PLB_ROUTE_RESP:
      route_resp(status);
      break;
    case BTUI_MMI_PLB_BURST_END:
      burst_end(status);
      break;
    case BTUI_MMI_PLB_FMTX_ENABLE:
      if (u.start_state == BTUI_PLB_ST_FMTX_ENABLE && app().route == BTUI_PLB_OUT_FM) {
        if (status == 0) u.start_state = BTUI_PLB_ST_FMTX_TUNE;
        else APPL_TRACE_ERROR("BTUI_MMI_PLB_FMTX_ENABLE : FMTX Enable Error");
      } else {
        APPL_TRACE_ERROR("Unexpected event : BTUI_MMI_PLB_FMTX_ENABLE");
      }
      break;
    case BTUI_MMI_PLB_FMTX_TUNE:
      if (u.start_state == BTUI_PLB_ST_FMTX_TUNE && app().route == BTUI_PLB_OUT_FM) {
        if (status != 0) {
          APPL_TRACE_ERROR("BTUI_MMI_PLB_FMTX_TUNE : FMTX Tune Error");
          btui_show_text("Turning off FMTX, Freq Error");
          btui_plb_calls.plb_reset();
        } else {
          btui_plb_calls.plb_route_audio(BTAPP_PLB_ROUTE_PLAY);
          u.start_state = BTUI_PLB_ST_ROUTE;
        }
      } else {
        APPL_TRACE_ERROR("Unexpected event : BTUI_MMI_PLB_FMTX_TUNE");
      }
      break;
    case BTUI_MMI_PLB_BT_OPEN:
      if (u.start_state == BTUI_PLB_ST_WAIT_BT_OPEN && bt_out()) {
        btui_av_ui.plb_link_open = 1;
        request_btc_switch();
        u.start_state = BTUI_PLB_ST_WAIT_BTC;
      } else {
        APPL_TRACE_ERROR("Unexpected event : BTUI_MMI_PLB_BT_OPEN");
      }
      break;
    case BTUI_MMI_PLB_BT_DROP:
      bt_drop(status);
      break;
    case BTUI_MMI_PLB_BTC_SWITCH:
      APPL_TRACE_DEBUG("Playback MMI BTUI_MMI_PLB_BTC_SWITCH, status = %d", status);
      if (!bt_out()) {
        APPL_TRACE_ERROR("Unexpected event : BTUI_MMI_PLB_BTC_SWITCH");
      } else if (u.start_state == BTUI_PLB_ST_WAIT_BTC) {
        set_codec();
        u.start_state = BTUI_PLB_ST_CODEC;
      } else if (u.playing && (u.reconfig_pending || u.paused_by_av_stop)) {
        // During playback the codec is set again only for a changed file or after a pause; other
        // switches need nothing.
        set_codec();
      }
      break;
    case BTUI_MMI_PLB_BB_SWITCH:
      APPL_TRACE_DEBUG("Playback MMI BTUI_MMI_PLB_BB_SWITCH, status = %d", status);
      if (bt_out() && u.reconfig_pending) btui_plb_calls.av_reconfig_4file();
      break;
    case BTUI_MMI_PLB_AV_START:
      APPL_TRACE_DEBUG("Playback MMI BTUI_MMI_PLB_AV_START, status = %d", status);
      if (!bt_out() || status != 0) {
        APPL_TRACE_ERROR("Unexpected event : BTUI_MMI_PLB_AV_START");
      } else if (u.start_state == BTUI_PLB_ST_WAIT_AV_START) {
        btui_plb_calls.plb_route_audio(BTAPP_PLB_ROUTE_PLAY);
        u.start_state = BTUI_PLB_ST_ROUTE;
      } else {
        if (u.playing) u.paused_by_av_stop = FALSE;
        // The route is started only if one is assigned and not already running.
        if (btui_cb.route_source != kNoRoute && btui_cb.route_flags == 0) {
          btui_plb_calls.plb_route_audio(BTAPP_PLB_ROUTE_PLAY);
        }
        u.reconfig_pending = FALSE;
        if (btui_av_cb.audio_open_cnt == 2 && u.refresh_pending) btui_plb_menu_main();
      }
      break;
    case BTUI_MMI_PLB_AV_STOP:
      APPL_TRACE_DEBUG("Playback MMI BTUI_MMI_PLB_AV_STOP, status = %d", status);
      if (!bt_out()) {
        APPL_TRACE_ERROR("Unexpected event : BTUI_MMI_PLB_AV_STOP");
      } else if (u.playing && !u.paused_by_av_stop) {
        // pausing has to be set before the route is paused, because route_resp uses it to tell
        // this pause from a file change.
        u.pausing = TRUE;
        btui_plb_calls.plb_route_audio(BTAPP_PLB_ROUTE_PAUSE);
      }
      break;
    case BTUI_MMI_PLB_AV_RECONFIG:
      APPL_TRACE_DEBUG("Playback MMI BTUI_MMI_PLB_AV_RECONFIG, status = %d", status);
      // Reconfigurations that a file change did not ask for are ignored here.
      if (bt_out() && u.playing && u.reconfig_pending) request_btc_switch();
      break;
    default:
      break;
  }
}
