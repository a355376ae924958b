// The sample UI of audio playback and mixing: the codec setting menus (SBC, MP3, I2S rates, AAC),
// the "Audio Mix" menus with the mix file picker and the mixer's MMI handler, the "Playback Init"
// and "Playback" menus with the file picker and the play list, and the start sequence that the
// playback MMI handler moves through the routing, stack-switch and AV source events.
//
// What runs: the playback and mix UI inits (device-manager enable while no profile UI owns the
// keys) and the two MMI handlers; the menus are shown only from the headless menu tree, so nothing
// starts playback in the product.
//
// Everything these UIs ask of the playback and mixing applications, the device manager and the AV
// source goes through btui_plb_calls, which holds the real functions unless a test replaces them.
//
// Threads: BTUI_APP only.
#pragma once

#include <cstdint>

#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_plb.h"
#include "base/bt_types.h"
#include "bta/rt/bta_rt_api.h"
#include "gki/gki.h"

// ----- What the UIs call -----------------------------------------------------------------------------

struct tBTUI_PLB_CALLS {
  // Audio routing.
  void (*rt_register)(tBTA_RT_CBACK* p_cback);
  void (*rt_send_burst_data)(UINT16 length);
  void (*rt_set_digital_volume)(UINT16 handle, UINT32 volume);
  // The playback application.
  BOOLEAN (*plb_open_file)();
  BOOLEAN (*plb_move_to_next_file)();
  void (*plb_route_audio)(UINT8 play_state);
  void (*plb_set_audio_codec)();  // the playback's codec type and information to the routing
  void (*plb_reset)();
  void (*plb_pause)();
  void (*plb_play)();
  UINT32 (*plb_find_frame_start)(UINT32 offset);
  // The device manager.
  void (*set_audio_codec)(UINT16 handle, UINT16 codec_type, UINT32 p1, UINT32 p2, UINT32 p3);
  void (*set_audio_mixing)(UINT16 handle, UINT8 mode, UINT8 state, UINT32 value, const UINT8* p_data);
  void (*set_audio_scale)(UINT16 handle, UINT32 scale);
  void (*set_eq_mode)(UINT16 handle, UINT8 mode, const UINT32* p_gains);
  void (*switch_to_btc)();
  void (*flush_burst_buffer)();
  UINT16 (*get_burst_size)();
  // The AV source: the device menu that picks and connects the headset, the stream, the codec
  // reconfiguration for the next file.
  void (*av_devices_menu)();
  void (*av_start_stream)();
  void (*av_stop_stream)();
  BOOLEAN (*av_reconfig_4file)();
  BOOLEAN (*read_cfg11)(const UINT8* p_hint);
  // Mixing.
  void (*mix_start)(UINT8 mix_type, UINT8 param);
  void (*mix_stop)();
  BOOLEAN (*mix_open_file)();
};
extern tBTUI_PLB_CALLS btui_plb_calls;
// Puts the real functions back.
void btui_plb_calls_reset();

// Reads `p_text` as a whole number in `base` (10 or 16; surrounding blanks allowed); FALSE for
// anything else or a value above `max`.
BOOLEAN btui_plb_parse_number(const char* p_text, int base, UINT32 max, UINT32* p_value);

// The configured AV SBC and MPEG audio settings as codec elements.
A2D_SBC_CIE btui_plb_cfg_sbc_cie();
A2D_M12_CIE btui_plb_cfg_m12_cie();

// ----- Codec setting menus ---------------------------------------------------------------------------

// The encoder settings these menus edit (one set each).
extern tBTAPP_AV_SBC_CFG btui_codec_sbc;
extern tBTAPP_AV_MP3_CFG btui_codec_mp3;
// Where the SBC and MP3 menus were opened from: BTUI_CODEC_FROM_PLAYBACK from the playback's
// codec menu; only then does "Done" hand the settings to the playback.
extern UINT8 btui_codec_menu_origin;
constexpr UINT8 BTUI_CODEC_FROM_PLAYBACK = 26;
constexpr UINT8 BTUI_CODEC_BITPOOL_MIN = 2;
constexpr UINT8 BTUI_CODEC_BITPOOL_MAX = 250;
// Playback codec types of an encoding source.
constexpr UINT16 BTUI_PLB_CODEC_SBC = 1;
constexpr UINT16 BTUI_PLB_CODEC_MP3 = 4;

// I2S path modes.
constexpr UINT8 BTUI_I2S_SOURCE = 0;
constexpr UINT8 BTUI_I2S_OUTPUT = 1;
constexpr UINT8 BTUI_I2S_MIX = 3;
constexpr UINT8 BTUI_I2S_NUM_FREQ = 5;

// The text of a setting's value ("???" outside its list).
const char* btui_codec_sbc_freq_text(UINT8 v);
const char* btui_codec_i2s_freq_text(UINT8 v);

void btui_menu_sbc_codec();
void btui_menu_mp3_codec();
void btui_menu_i2s_config(UINT8 mode, UINT8 freq_idx);
void btui_menu_aac_config();
// The I2S menu's kept frequency index (what "I2S Samp Freq" limits and edits).
UINT8 btui_codec_i2s_freq();

// ----- Audio mix -------------------------------------------------------------------------------------

constexpr int BTUI_MIX_MAX_FILES = 200;
constexpr int BTUI_MIX_NAME_LEN = 33;
constexpr int BTUI_MIX_NUM_GAINS = 12;

// Recorded submenu kinds.
enum : UINT8 {
  BTUI_MIX_MENU_NONE,
  BTUI_MIX_MENU_CHIRP,
  BTUI_MIX_MENU_HOST,
  BTUI_MIX_MENU_PCM,
  BTUI_MIX_MENU_I2S,
  BTUI_MIX_MENU_ADC,
  BTUI_MIX_MENU_EQ,
};

struct tBTUI_MIX_FILE_ENT {
  char name[BTUI_MIX_NAME_LEN];
  UINT8 av_fmt;  // 9 SBC, 10 MP3, 11 M4A
};

struct tBTUI_MIX_CB {
  UINT8 menu_kind;
  UINT32 menu_handle;
  UINT8 mix_type;  // the start being made (1 host file, 2 PCM, 3 chirp, 4 I2S, 5 ADC)
  BOOLEAN mixing;
  UINT8 scale[4];  // primary left, mix left, primary right, mix right
  UINT32 chirp[4];  // AMP, TONE, MARK, SPACE: A in the low 16 bits, B in the high 16 bits
  tBTUI_MIX_FILE_ENT files[BTUI_MIX_MAX_FILES];
  int file_count;
  tBTUI_MIX_FILE_ENT selected;
  UINT8 i2s_freq;
  // Copies edited while a menu is open.
  UINT8 scale_edit[4];
  UINT32 chirp_edit[4];
  UINT32 gains[BTUI_MIX_NUM_GAINS];
  UINT8 edit_index;
};
extern tBTUI_MIX_CB btui_mix_cb;

void btui_mix_ui_init();
// The "Audio Mix" builder (the mix menu slot).
void btui_menu_mix();
// Lists test_files/mix (the list only); the number of entries.
int btui_mix_scan_files();
// The list and then "Select Mix File" or "No Files".
void btui_menu_mix_select_file();
void btui_bta_mix_evt_hdlr(BT_HDR* p_msg);
constexpr UINT16 BTUI_MMI_MIX_AUDIO_RESUME = 0x20E9;

// ----- Playback --------------------------------------------------------------------------------------

constexpr int BTUI_PLB_MAX_FILES = 50;
constexpr UINT8 BTUI_PLB_NUM_FOLDERS = 6;
constexpr UINT8 BTUI_PLB_VOLUME_MAX = 15;
constexpr UINT32 BTUI_PLB_KEY_FILTER_MS = 100;

// Outputs (the playback's route) and sources (its route-out type).
constexpr UINT8 BTUI_PLB_OUT_BT = 8;
constexpr UINT8 BTUI_PLB_OUT_FM = 32;
constexpr UINT8 BTUI_PLB_OUT_DAC = 1;
constexpr UINT8 BTUI_PLB_OUT_I2S = 2;
constexpr UINT8 BTUI_PLB_SRC_FILE = 0;
constexpr UINT8 BTUI_PLB_SRC_I2S = 1;
constexpr UINT8 BTUI_PLB_SRC_ADC = 2;

// Start states.
enum : UINT8 {
  BTUI_PLB_ST_IDLE,
  BTUI_PLB_ST_WAIT_BT_OPEN,
  BTUI_PLB_ST_WAIT_BTC,
  BTUI_PLB_ST_WAIT_AV_START,
  BTUI_PLB_ST_CODEC,
  BTUI_PLB_ST_FMTX_ENABLE,
  BTUI_PLB_ST_FMTX_TUNE,
  BTUI_PLB_ST_ROUTE,
};

// Playback MMI events (the status in the layer-specific word).
constexpr UINT16 BTUI_MMI_PLB_FMTX_ENABLE = 0x20DD;
constexpr UINT16 BTUI_MMI_PLB_FMTX_TUNE = 0x20DE;
constexpr UINT16 BTUI_MMI_PLB_BT_OPEN = 0x20DF;
constexpr UINT16 BTUI_MMI_PLB_BT_DROP = 0x20E0;
constexpr UINT16 BTUI_MMI_PLB_BTC_SWITCH = 0x20E1;
constexpr UINT16 BTUI_MMI_PLB_BB_SWITCH = 0x20E2;
constexpr UINT16 BTUI_MMI_PLB_AV_START = 0x20E3;
constexpr UINT16 BTUI_MMI_PLB_AV_STOP = 0x20E4;
constexpr UINT16 BTUI_MMI_PLB_AV_RECONFIG = 0x20E5;

// What the playback UI keeps beside the playback application's block (btapp_plb_cb: output,
// source, rate codes, codec, play list, file position, paused, burst-started and codec-changed,
// the drop count).
struct tBTUI_PLB_UI_CB {
  UINT32 menu_handle;
  BOOLEAN menu_shown;
  UINT16 fm_freq;  // 10 kHz units
  tBTAPP_PLB_ENTRY files[BTUI_PLB_MAX_FILES];
  UINT8 file_count;
  BOOLEAN playing;
  BOOLEAN pausing;
  BOOLEAN paused_by_av_stop;
  BOOLEAN refresh_pending;
  BOOLEAN reconfig_pending;
  UINT8 start_state;
  UINT8 sbr;
  UINT8 volume;  // 0 loudest .. 15
  uint64_t key_until_ms;  // keys on "Playback" are ignored before this time
};
extern tBTUI_PLB_UI_CB btui_plb_cb;

// The FM region (0-3) that picks the band of a typed frequency.
extern UINT8 btui_plb_fm_region;

void btui_plb_ui_init();
// The menu refresh and the playback menu slot.
void btui_plb_menu_main();
// Resets the playback and refreshes the menu.
void btui_plb_menu_close();
// The "Start" row.
void btui_plb_start();
void btui_bta_playback_evt_hdlr(BT_HDR* p_msg);

// Folder `code` listed into the file table and "Select to Play" (or "No Files"); FALSE for an
// unknown folder code.
BOOLEAN btui_plb_menu_select_file(UINT8 code);
// Lists folder `code` into the file table only; -1 for an unknown folder code.
int btui_plb_scan_files(UINT8 code);
BOOLEAN btui_plb_add_play_item(const tBTAPP_PLB_ENTRY& ent);
BOOLEAN btui_plb_delete_play_item(UINT8 index);
void btui_plb_menu_playlist();
// A typed frequency in MHz -> 10 kHz units; 0 when it is no number or outside the region's band.
UINT16 btui_plb_parse_fm_freq(const char* p_text, UINT8 region);
// Pause, resume, seek and volume of the "Playback" menu.
void btui_plb_menu_pause();
void btui_plb_menu_resume();
void btui_plb_menu_nextfile();
void btui_plb_menu_forward();
void btui_plb_menu_rewind();
void btui_plb_menu_vol_up();
void btui_plb_menu_vol_down();
// One seek step in bytes.
UINT32 btui_plb_seek_step();
// The "Playback" menu's key callback (with the key filter).
UINT32 btui_plb_playing_menu_cback(UINT32 handle, UINT32 key);
