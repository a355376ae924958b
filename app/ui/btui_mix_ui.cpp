// The audio mix UI: its init, the "Audio Mix" tree (sources, equaliser, chirp and scale editors),
// the mix file picker over test_files/mix and the mixer's MMI handler.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/profiles/btapp_mix.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_plb_ui.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/fs.h"

// Shared by the menus and the event handler. scale and chirp are the settings in force, scale_edit
// and chirp_edit the copies the lists change until "Done". menu_kind and menu_handle belong
// together: they name the submenu to return to, and count as unset when either is empty.
tBTUI_MIX_CB btui_mix_cb;

namespace {

constexpr UINT8 kEditNumber = 1;
constexpr UINT8 kEditText = 2;
// Serves twice: as the value of the "Config Gain" row and as the mode that goes to set_eq_mode
// together with a gain table.
constexpr UINT8 kEqGainConfig = 0xFF;
constexpr int kRowText = 16;

UINT16 route_handle() { return btapp_plb_cb.rt_handle; }

// Packs the four bytes with the first one lowest, whatever the host's byte order: {1, 2, 3, 4}
// gives 0x04030201.
UINT32 scale_word(const UINT8 (&s)[4]) {
  return static_cast<UINT32>(s[0]) | static_cast<UINT32>(s[1]) << 8 | static_cast<UINT32>(s[2]) << 16 |
         static_cast<UINT32>(s[3]) << 24;
}

// The stored scale and chirp settings are also the configuration the mixer loads at each start.
void store_scale(const UINT8 (&s)[4]) {
  std::memcpy(btui_mix_cb.scale, s, 4);
  btui_cfg.scale_pri_l = s[0];
  btui_cfg.scale_mix_l = s[1];
  btui_cfg.scale_pri_r = s[2];
  btui_cfg.scale_mix_r = s[3];
  // The mixer's own copy is the packed word, with scale_pri_l in the low byte.
  btapp_mix_cb.scale = scale_word(s);
}

// Each word holds two 16-bit fields, side A in the low half and side B in the high half; words 0
// to 3 are amplitude, tone, mark and space. A word 0 of 0x00640032 sets chirp_amp_a to 50 and
// chirp_amp_b to 100.
void store_chirp(const UINT32 (&c)[4]) {
  std::memcpy(btui_mix_cb.chirp, c, sizeof c);
  UINT16* const a[] = {&btui_cfg.chirp_amp_a, &btui_cfg.chirp_tone_a, &btui_cfg.chirp_mark_a, &btui_cfg.chirp_space_a};
  UINT16* const b[] = {&btui_cfg.chirp_amp_b, &btui_cfg.chirp_tone_b, &btui_cfg.chirp_mark_b, &btui_cfg.chirp_space_b};
  for (int i = 0; i < 4; ++i) {
    *a[i] = static_cast<UINT16>(c[i]);
    *b[i] = static_cast<UINT16>(c[i] >> 16);
  }
  // Comes last so that it runs with the new fields already in btui_cfg.
  btapp_mix_load_cfg();
}

// With the record cleared, the next btui_menu_mix opens the main menu instead of returning to a
// submenu.
void forget_submenu() {
  btui_mix_cb.menu_kind = BTUI_MIX_MENU_NONE;
  btui_mix_cb.menu_handle = 0;
}

// Backing out has to clear the record, or a later btui_menu_mix would close displays in search of
// a submenu that is gone. Other keys take the generic path, which runs the row's function.
UINT32 mix_menu_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    forget_submenu();
    return btui_close_display(handle);
  }
  return btui_menu_item_cback(handle, key);
}

// For menus whose rows carry functions. The shared rows are cleared first so that nothing of a
// longer, earlier menu remains behind the new rows.
UINT32 show(const tBTUI_MENU_PAIR* p_rows, int n, const char* p_title, tBTUI_DISP_CBACK_FN* p_cback = mix_menu_cback) {
  std::memset(btui_menu_items, 0, sizeof btui_menu_items);
  const int count = btui_menu_fill_items(n, btui_menu_items, 0, p_rows);
  return btui_show_menu(btui_menu_items, static_cast<UINT8>(count), p_cback, p_title);
}

void record(UINT8 kind, UINT32 handle) {
  btui_mix_cb.menu_kind = kind;
  btui_mix_cb.menu_handle = handle;
}

// ----- Starts -----------------------------------------------------------------------------------------

void start(UINT8 type, UINT8 param) {
  // The type is kept so that BTUI_MMI_MIX_AUDIO_RESUME can repeat the same start and a codec
  // response can be matched to host mixing.
  btui_mix_cb.mix_type = type;
  btui_plb_calls.mix_start(type, param);
}
void start_chirp() { start(BTAPP_MIX_TYPE_CHIRP, 255); }
void start_pcm() { start(2, 0); }
void start_i2s() { start(4, btui_mix_cb.i2s_freq); }
void start_adc() { start(5, 255); }

// Host mixing starts in two steps, unlike the other sources: the file is opened and its codec set
// here, and set_audio_mixing follows in setup_host_mixing when BTUI_MMI_MIX_CODEC_RESP arrives
// with status 0.
void start_host() {
  btui_mix_cb.mix_type = BTAPP_MIX_TYPE_FILE;
  if (btui_cb.route_flags != 0) {
    btui_show_text("Host Mixing is not allowed !!");
    return;
  }
  // mix_open_file takes no arguments, so the name and format have to be in btapp_mix_cb before the
  // call. fmt_code and codec_cfg are read after it has succeeded.
  std::snprintf(btapp_mix_cb.name, sizeof btapp_mix_cb.name, "%s", btui_mix_cb.selected.name);
  btapp_mix_cb.av_fmt = btui_mix_cb.selected.av_fmt;
  if (!btui_plb_calls.mix_open_file()) {
    btui_show_text("File Open Error !!");
    return;
  }
  UINT32 w[3] = {};
  // Packs the 12 configuration bytes into three words, low byte first: byte 5 lands in bits 8 to
  // 15 of w[1].
  for (int i = 0; i < 12; ++i) w[i / 4] |= static_cast<UINT32>(btapp_mix_cb.codec_cfg[i]) << (8 * (i % 4));
  btui_plb_calls.set_audio_codec(BTAPP_MIX_CODEC_HANDLE, btapp_mix_cb.fmt_code, w[0], w[1], w[2]);
}

void stop_mix() {
  btui_plb_calls.mix_stop();
  // Must be cleared before btui_menu_mix rebuilds the submenu, otherwise show_stop would offer
  // "Stop" again.
  btui_mix_cb.mixing = FALSE;
  if (btapp_mix_route_active() && !btapp_plb_cb.paused) btui_plb_calls.plb_pause();
  btui_menu_mix();
}

// Mixing of the opened host file once its codec is set.
void setup_host_mixing() {
  // 255 stays in place when the format code is neither 2 nor 8, or when the index is out of range.
  UINT8 rate = 255;
  const UINT8 idx = btapp_mix_cb.fmt_code == 2 ? btapp_mix_cb.codec_cfg[0] : btapp_mix_cb.codec_cfg[1];
  if (btapp_mix_cb.fmt_code == 2 && idx < 4) {
    // Indexes 0 to 3 become rates 1 to 4 for this format; the other format needs the table below,
    // where index 0 gives 3 and index 2 gives 2.
    rate = static_cast<UINT8>(idx + 1);
  } else if (btapp_mix_cb.fmt_code == 8 && idx < 3) {
    constexpr UINT8 kMp3[] = {3, 4, 2};
    rate = kMp3[idx];
  }
  UINT8 s[4];
  // Works on a copy because the zeroing below applies to this start alone and must not reach the
  // stored scale.
  std::memcpy(s, btui_mix_cb.scale, 4);
  // An active route silences the two primary bytes. Stored bytes 10, 20, 10, 20 then go out as
  // 0x14001400.
  if (btapp_mix_route_active()) s[0] = s[2] = 0;
  btui_plb_calls.set_audio_mixing(route_handle(), BTAPP_MIX_TYPE_FILE, rate, scale_word(s), btapp_mix_cb.chirp);
}

// ----- Source submenus ------------------------------------------------------------------------------

void menu_chirp();
void menu_host();
void menu_pcm();
void menu_i2s();
void menu_adc();
void menu_eq();
void menu_chirp_cfg();
void menu_scale();
void menu_eq_gains();

// While mixing runs every source submenu offers only "Stop".
bool show_stop(UINT8 kind, const char* p_title) {
  // True means the "Stop" menu is up and the caller must not build its own rows.
  if (!btui_mix_cb.mixing) return false;
  static const tBTUI_MENU_PAIR kStop[] = {{"Stop", stop_mix}};
  // Recorded like the normal submenu, so that stop_mix comes back to the same source once mixing
  // has ended.
  record(kind, show(kStop, 1, p_title));
  return true;
}

// Done when a source submenu is built and not in menu_scale or menu_chirp_cfg: those are rebuilt
// after each typed number, and reloading there would throw the number away.
void load_copies() {
  std::memcpy(btui_mix_cb.scale_edit, btui_mix_cb.scale, 4);
  std::memcpy(btui_mix_cb.chirp_edit, btui_mix_cb.chirp, sizeof btui_mix_cb.chirp);
}

// The source submenus share this order: the "Stop" variant first, then fresh edit copies, then the
// rows, and last the record that btui_menu_mix uses to find the way back.
void menu_chirp() {
  if (show_stop(BTUI_MIX_MENU_CHIRP, "Chirp")) return;
  load_copies();
  static const tBTUI_MENU_PAIR kRows[] = {{"Start", start_chirp}, {"Chirp Config", menu_chirp_cfg}, {"Scale", menu_scale}};
  record(BTUI_MIX_MENU_CHIRP, show(kRows, 3, "Chirp"));
}
void menu_host() {
  if (show_stop(BTUI_MIX_MENU_HOST, "Host Mix")) return;
  load_copies();
  static const tBTUI_MENU_PAIR kRows[] = {
      {"Start", start_host}, {"Select File", btui_menu_mix_select_file}, {"Scale", menu_scale}};
  record(BTUI_MIX_MENU_HOST, show(kRows, 3, "Host Mix"));
}
void menu_pcm() {
  if (show_stop(BTUI_MIX_MENU_PCM, "PCM Mix")) return;
  load_copies();
  static const tBTUI_MENU_PAIR kRows[] = {{"Start", start_pcm}, {"Scale", menu_scale}};
  record(BTUI_MIX_MENU_PCM, show(kRows, 2, "PCM Mix"));
}
// Menu actions take no arguments, so this wrapper supplies the I2S ones.
void i2s_mix_config() { btui_menu_i2s_config(BTUI_I2S_MIX, btui_mix_cb.i2s_freq); }
void menu_i2s() {
  if (show_stop(BTUI_MIX_MENU_I2S, "I2S Mix")) return;
  load_copies();
  static const tBTUI_MENU_PAIR kRows[] = {{"Start", start_i2s}, {"I2S Mix Config", i2s_mix_config}, {"Scale", menu_scale}};
  record(BTUI_MIX_MENU_I2S, show(kRows, 3, "I2S Mix"));
}
void menu_adc() {
  if (show_stop(BTUI_MIX_MENU_ADC, "ADC Mix")) return;
  load_copies();
  static const tBTUI_MENU_PAIR kRows[] = {{"Start", start_adc}, {"Scale", menu_scale}};
  record(BTUI_MIX_MENU_ADC, show(kRows, 2, "ADC Mix"));
}

// ----- "EQ Mode" and "EQ Gain Config" ---------------------------------------------------------------

const char* const kGainNames[BTUI_MIX_NUM_GAINS] = {"L_0", "L_1", "L_2", "L_3", "L_4", "L_G",
                                                    "R_0", "R_1", "R_2", "R_3", "R_4", "R_G"};
// Texts and rows of the gain, chirp and scale lists. The builder that ran last owns the contents;
// static storage keeps the pointers valid after it returns.
char g_texts[BTUI_MIX_NUM_GAINS][24];
tBTUI_MENU_ITEM g_rows[BTUI_MIX_NUM_GAINS];

// The row values here are equaliser modes, not functions, so the generic menu callback cannot
// serve this menu. A chosen mode is sent at once and the menu stays open.
UINT32 eq_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) {
    forget_submenu();
    return btui_close_display(handle);
  }
  if (key != BTUI_KEY_SELECT) return 0;
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  if (p_item == nullptr) return 0;
  const UINT8 mode = static_cast<UINT8>(p_item->value);
  if (mode == kEqGainConfig) {
    menu_eq_gains();
  } else {
    btui_plb_calls.set_eq_mode(route_handle(), mode, nullptr);
  }
  return 0;
}

void menu_eq() {
  // The first seven values equal their row numbers, which lets the current mode be used directly
  // as the row to highlight: mode 2 highlights "Jazz". The gain row is the exception, with value
  // 0xFF in row 7, and is handled separately below.
  static tBTUI_MENU_ITEM rows[] = {{"Bass Boost", 0, 1}, {"Classic", 1, 2}, {"Jazz", 2, 3},   {"Live", 3, 4},
                                   {"Normal", 4, 5},     {"Rock", 5, 6},    {"Bypass", 6, 7}, {"Config Gain", kEqGainConfig, 8}};
  const UINT32 handle = btui_show_menu(rows, 8, eq_cback, "EQ Mode");
  // "Done" in the gain list returns to this menu through the record.
  record(BTUI_MIX_MENU_EQ, handle);
  const UINT8 mode = btui_cb.eq_mode;
  if (mode == kEqGainConfig) btui_platform.highlight(handle, 7);
  else if (mode < 7) btui_platform.highlight(handle, mode);
}

// The edit boxes of the gain, chirp and scale lists: the typed number into the edited field when
// it fits, else "Invalid input" and the box stays.
UINT32 number_box(UINT32 handle, UINT32 key, int base, UINT32 max, void (*p_store)(UINT32), void (*p_rebuild)()) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SOFT2) return 0;
  UINT32 v = 0;
  if (!btui_plb_parse_number(static_cast<const char*>(btui_platform.current_item()), base, max, &v)) {
    btui_show_text("Invalid input");
    return 0;
  }
  // The value is stored before the list is rebuilt, since the rebuild reads it for the row texts.
  p_store(v);
  btui_close_display(handle);
  // With the edit box gone, the list below it is current. Its rows still show the old value, so it
  // is closed too and p_rebuild puts up a new one.
  btui_close_display(btui_platform.current_display());
  p_rebuild();
  return 0;
}

// The labels follow the keys of number_box: the first soft key leaves without storing, the second
// checks and stores.
void open_box(UINT8 mode, tBTUI_DISP_CBACK_FN* p_cback, const char* p_title) {
  const UINT32 handle = btui_show_edit_box(mode, p_cback, p_title);
  btui_platform.set_soft_keys(handle, "Cancel", "Enter");
}

// Row selection of a list whose row values are field indexes.
bool selected_index(UINT32 key, UINT32 count) {
  if (key != BTUI_KEY_SELECT) return false;
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  // The limit protects the arrays that edit_index later selects from: 12 gains, 8 chirp fields or
  // 4 scale bytes. On a false result edit_index keeps its old value.
  if (p_item == nullptr || p_item->value >= count) return false;
  btui_mix_cb.edit_index = static_cast<UINT8>(p_item->value);
  return true;
}

UINT32 gain_box(UINT32 handle, UINT32 key) {
  // Gains are typed in hexadecimal and may use all 32 bits. The store function gets just the
  // number, so the field travels in edit_index, set when the row was chosen.
  return number_box(handle, key, 16, 0xFFFFFFFF, [](UINT32 v) { btui_mix_cb.gains[btui_mix_cb.edit_index] = v; },
                    menu_eq_gains);
}

// Gains have no edit copy: a typed value goes straight into btui_mix_cb.gains and remains there
// when the list is left with the first soft key. "Done" is what sends the whole table.
UINT32 gains_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key == BTUI_KEY_SOFT2) {
    btui_plb_calls.set_eq_mode(route_handle(), kEqGainConfig, btui_mix_cb.gains);
    btui_menu_mix();
    return 0;
  }
  if (selected_index(key, BTUI_MIX_NUM_GAINS)) {
    char title[24];
    std::snprintf(title, sizeof title, "Gain %s (HEX)", kGainNames[btui_mix_cb.edit_index]);
    open_box(kEditText, gain_box, title);
  }
  return 0;
}

void menu_eq_gains() {
  for (int i = 0; i < BTUI_MIX_NUM_GAINS; ++i) {
    // A gain of 0x1F in the first row reads "L_0 [x0000001F]", well within the 24 bytes of a row
    // text.
    std::snprintf(g_texts[i], sizeof g_texts[i], "%s [x%08X]", kGainNames[i], static_cast<unsigned>(btui_mix_cb.gains[i]));
    g_rows[i] = {g_texts[i], static_cast<uintptr_t>(i), static_cast<UINT32>(i + 1)};
  }
  const UINT32 handle = btui_show_menu(g_rows, BTUI_MIX_NUM_GAINS, gains_cback, "EQ Gain Config");
  btui_platform.set_soft_keys(handle, nullptr, "Done");
}

// ----- "Mix Chirp" and "Mix Scale" ------------------------------------------------------------------

const char* const kChirpRows[] = {"AMP_A  [%5d]", "TONE_A [%5d]", "MARK_A [%5d]", "SPACE_A[%5d]",
                                  "AMP_B  [%5d]", "TONE_B [%5d]", "MARK_B [%5d]", "SPACE_B[%5d]"};
// Runs parallel to kChirpRows. Both must keep the order of the packed words, side A in 0 to 3 and
// side B in 4 to 7, because one index serves texts and values.
const char* const kChirpBoxes[] = {"Chirp AMP A", "Chirp TONE A", "Chirp MARK A", "Chirp SPACE A",
                                   "Chirp AMP B", "Chirp TONE B", "Chirp MARK B", "Chirp SPACE B"};
const char* const kScaleRows[] = {"Pri_L[%3d]", "Mix_L[%3d]", "Pri_R[%3d]", "Mix_R[%3d]"};
const char* const kScaleBoxes[] = {"Scale PRI_L", "Scale MIX_L", "Scale PRI_R", "Scale MIX_R"};

// Field 6 is the high half of word 2, which is MARK_B; field 2 is the low half of the same word.
UINT16 chirp_value(int i) {
  const UINT32 w = btui_mix_cb.chirp_edit[i % 4];
  return static_cast<UINT16>(i < 4 ? w : w >> 16);
}

// Replaces one half and keeps the other: for field 5, a word of 0x00010002 and the value 3 give
// 0x00030002. The value must fit 16 bits or it would spill into side A's neighbour; chirp_box
// ensures that with its limit of 0xFFFF.
void store_chirp_edit(UINT32 v) {
  const int i = btui_mix_cb.edit_index;
  UINT32& w = btui_mix_cb.chirp_edit[i % 4];
  w = i < 4 ? (w & 0xFFFF0000u) | v : (w & 0xFFFFu) | (v << 16);
}

UINT32 chirp_box(UINT32 handle, UINT32 key) { return number_box(handle, key, 10, 0xFFFF, store_chirp_edit, menu_chirp_cfg); }

UINT32 chirp_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key == BTUI_KEY_SOFT2) {
    // Until this point the typed numbers exist in the edit copy alone.
    store_chirp(btui_mix_cb.chirp_edit);
    btui_menu_mix();
    return 0;
  }
  if (selected_index(key, 8)) open_box(kEditNumber, chirp_box, kChirpBoxes[btui_mix_cb.edit_index]);
  return 0;
}

void menu_chirp_cfg() {
  for (int i = 0; i < 8; ++i) {
    std::snprintf(g_texts[i], sizeof g_texts[i], kChirpRows[i], chirp_value(i));
    g_rows[i] = {g_texts[i], static_cast<uintptr_t>(i), static_cast<UINT32>(i + 1)};
  }
  const UINT32 handle = btui_show_menu(g_rows, 8, chirp_cback, "Mix Chirp");
  btui_platform.set_soft_keys(handle, nullptr, "Done");
}

UINT32 scale_box(UINT32 handle, UINT32 key) {
  // The limit of 0xFF makes the narrowing cast lossless.
  return number_box(handle, key, 10, 0xFF, [](UINT32 v) { btui_mix_cb.scale_edit[btui_mix_cb.edit_index] = static_cast<UINT8>(v); },
                    menu_scale);
}

UINT32 scale_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key == BTUI_KEY_SOFT2) {
    store_scale(btui_mix_cb.scale_edit);
    // The list has two ways in. From a source submenu, the stored scale waits for the next start
    // and that submenu is rebuilt. From "Set Scale" in the main menu nothing is recorded, so the
    // scale is sent to the current route at once and just the list is closed.
    if (btui_mix_cb.menu_kind != BTUI_MIX_MENU_NONE && btui_mix_cb.menu_handle != 0) {
      btui_menu_mix();
    } else {
      btui_plb_calls.set_audio_scale(route_handle(), scale_word(btui_mix_cb.scale));
      btui_close_display(handle);
    }
    return 0;
  }
  if (selected_index(key, 4)) open_box(kEditNumber, scale_box, kScaleBoxes[btui_mix_cb.edit_index]);
  return 0;
}

void menu_scale() {
  for (int i = 0; i < 4; ++i) {
    std::snprintf(g_texts[i], sizeof g_texts[i], kScaleRows[i], btui_mix_cb.scale_edit[i]);
    g_rows[i] = {g_texts[i], static_cast<uintptr_t>(i), static_cast<UINT32>(i + 1)};
  }
  const UINT32 handle = btui_show_menu(g_rows, 4, scale_cback, "Mix Scale");
  btui_platform.set_soft_keys(handle, nullptr, "Done");
}

// ----- The mix file list ----------------------------------------------------------------------------

std::string join(std::string folder, const char* p_name) {
  // An empty folder gets no separator, so the result stays a relative name. Either slash at the
  // end is accepted as it is, so "a/" and "mix" give "a/mix".
  if (!folder.empty() && folder.back() != os::PathSeparator() && folder.back() != '\\' && folder.back() != '/') {
    folder += os::PathSeparator();
  }
  return folder + p_name;
}

// Compares without regard to case, provided p_want is in lower case. The length test comes first
// and keeps p_want[i] within the string.
bool ext_is(const std::string& ext, const char* p_want) {
  if (ext.size() != std::strlen(p_want)) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    // The cast matters: tolower is undefined for the negative values a plain char can have.
    if (std::tolower(static_cast<unsigned char>(ext[i])) != p_want[i]) return false;
  }
  return true;
}

char g_file_texts[BTUI_MIX_MAX_FILES][kRowText + 1];
tBTUI_MENU_ITEM g_file_rows[BTUI_MIX_MAX_FILES];

UINT32 file_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  if (p_item == nullptr || p_item->value >= static_cast<uintptr_t>(btui_mix_cb.file_count)) return 0;
  // The entry is copied, so a later scan that refills files leaves the selection unchanged.
  btui_mix_cb.selected = btui_mix_cb.files[p_item->value];
  return btui_close_display(handle);
}

// The main menu is not recorded, which is how scale_cback can tell that it was opened from here.
void menu_main_rows() {
  static const tBTUI_MENU_PAIR kRows[] = {{"Chirp", menu_chirp}, {"HOST", menu_host},   {"PCM", menu_pcm},
                                          {"I2S", menu_i2s},     {"ADC", menu_adc},     {"EQ Mode", menu_eq},
                                          {"Set Scale", menu_scale}};
  show(kRows, 7, "Audio Mix");
}

}  // namespace

void btui_mix_ui_init() {
  btui_mix_cb = {};
  btapp_mix_init();
  btui_cfg.audio_mix_ui.p_menu = btui_menu_mix;
  // Reads back what store_scale and store_chirp write, in the same order.
  const UINT8 s[4] = {btui_cfg.scale_pri_l, btui_cfg.scale_mix_l, btui_cfg.scale_pri_r, btui_cfg.scale_mix_r};
  std::memcpy(btui_mix_cb.scale, s, 4);
  const UINT16 a[] = {btui_cfg.chirp_amp_a, btui_cfg.chirp_tone_a, btui_cfg.chirp_mark_a, btui_cfg.chirp_space_a};
  const UINT16 b[] = {btui_cfg.chirp_amp_b, btui_cfg.chirp_tone_b, btui_cfg.chirp_mark_b, btui_cfg.chirp_space_b};
  // Side A goes into the low half and side B into the high half, as store_chirp expects when it
  // splits the words.
  for (int i = 0; i < 4; ++i) btui_mix_cb.chirp[i] = a[i] | static_cast<UINT32>(b[i]) << 16;
  btui_mix_cb.i2s_freq = 4;
}

// Both the entry point and the way back: with no submenu recorded it shows the main menu,
// otherwise it returns to the recorded submenu with up-to-date rows.
void btui_menu_mix() {
  tBTUI_MIX_CB& cb = btui_mix_cb;
  if (cb.menu_kind == BTUI_MIX_MENU_NONE || cb.menu_handle == 0) {
    // "Set Scale" opens the scale list without passing load_copies, so its edit copy has to be
    // filled here.
    std::memcpy(cb.scale_edit, cb.scale, 4);
    menu_main_rows();
    return;
  }
  // Back down to the recorded submenu, which is then built anew. Each close takes one display off;
  // the bound ends the walk when a display will not go.
  constexpr int kMaxDisplays = BTUI_MENU_CBACK_MAX + BTUI_MSGBOX_CBACK_MAX + BTUI_EDITBOX_CBACK_MAX;
  for (int i = 0; i < kMaxDisplays; ++i) {
    const UINT32 cur = btui_platform.current_display();
    // Zero means no display is left, which is also the headless platform's answer.
    if (cur == 0 || cur == cb.menu_handle) break;
    btui_close_display(cur);
  }
  // The old submenu is closed as well, because the builder called below shows a new display and
  // records that handle in its place.
  btui_close_display(cb.menu_handle);
  switch (cb.menu_kind) {
    case BTUI_MIX_MENU_CHIRP: menu_chirp(); break;
    case BTUI_MIX_MENU_HOST: menu_host(); break;
    case BTUI_MIX_MENU_PCM: menu_pcm(); break;
    case BTUI_MIX_MENU_I2S: menu_i2s(); break;
    case BTUI_MIX_MENU_ADC: menu_adc(); break;
    case BTUI_MIX_MENU_EQ: menu_eq(); break;
    default: forget_submenu(); break;
  }
}

int btui_mix_scan_files() {
  tBTUI_MIX_CB& cb = btui_mix_cb;
  const std::string folder = join(join(btui_cfg.root_path, "test_files"), "mix");
  APPL_TRACE_DEBUG("Audio Mix file path: %s", folder.c_str());
  std::vector<os::FileEntry> entries = os::ListFiles(folder, "*");
  // Sorting first makes the list order, and the choice of files when there are more than
  // BTUI_MIX_MAX_FILES, independent of the order in which the folder is read.
  std::sort(entries.begin(), entries.end(), [](const os::FileEntry& x, const os::FileEntry& y) { return x.name < y.name; });
  cb.file_count = 0;
  for (const os::FileEntry& e : entries) {
    if (cb.file_count >= BTUI_MIX_MAX_FILES) break;
    const size_t dot = e.name.rfind('.');
    // Skips names without an extension and names such as ".mp3", which have nothing before the
    // dot. The last dot counts, so "a.b.mp3" has the base "a.b".
    if (dot == std::string::npos || dot == 0) continue;
    const std::string ext = e.name.substr(dot + 1);
    const UINT8 fmt = ext_is(ext, "sbc") ? 9 : ext_is(ext, "mp3") ? 10 : ext_is(ext, "m4a") ? 11 : 0;
    if (fmt == 0) continue;
    // A name that does not fit its field is left out: cut, it would name another file.
    const std::string base = e.name.substr(0, dot);
    // The length must stay below the field size to leave room for the terminator. A base with a
    // separator or colon, or equal to "..", is not a plain file name.
    if (base.size() >= BTUI_MIX_NAME_LEN || base.find_first_of("\\/:") != std::string::npos || base == "..") continue;
    bool dup = false;
    // Entries keep the base and the format but not the extension, so "a.mp3" and "a.MP3" would be
    // the same entry twice. "a.mp3" and "a.sbc" differ in format and both stay.
    for (int i = 0; i < cb.file_count && !dup; ++i) dup = base == cb.files[i].name && cb.files[i].av_fmt == fmt;
    if (dup) continue;
    tBTUI_MIX_FILE_ENT& ent = cb.files[cb.file_count++];
    std::snprintf(ent.name, sizeof ent.name, "%s", base.c_str());
    ent.av_fmt = fmt;
    APPL_TRACE_DEBUG("file: %18s , fmt : 0x%02x", ent.name, fmt);
  }
  return cb.file_count;
}

void btui_menu_mix_select_file() {
  const int n = btui_mix_scan_files();
  if (n == 0) {
    // Without a callback the box gets no table entry.
    btui_show_msg_box("No Files", nullptr);
    return;
  }
  for (int i = 0; i < n; ++i) {
    // Only the row text is cut to 16 characters; files keeps the full name, and file_cback finds
    // it through the row value.
    std::snprintf(g_file_texts[i], sizeof g_file_texts[i], "%.*s", kRowText, btui_mix_cb.files[i].name);
    g_file_rows[i] = {g_file_texts[i], static_cast<uintptr_t>(i), static_cast<UINT32>(i + 1)};
  }
  btui_show_menu(g_file_rows, static_cast<UINT8>(n), file_cback, "Select Mix File");
}

void btui_bta_mix_evt_hdlr(BT_HDR* p_msg) {
  tBTUI_MIX_CB& cb = btui_mix_cb;
  const UINT8 status = static_cast<UINT8>(p_msg->layer_specific);
  APPL_TRACE_DEBUG("BTUI MMI: btui_bta_mix_evt_hdlr evt =%d", p_msg->event);
  switch (p_msg->event) {
    case BTUI_MMI_MIX_STARTED:
      APPL_TRACE_DEBUG("Audio Mix MMI BTUI_MMI_MIX_STARTED, status = %d", status);
      if (status == 0) cb.mixing = TRUE;
      else APPL_TRACE_ERROR("Audio Mix Start Error");
      // Redraws the submenu so that a successful start shows "Stop". Without a record the call is
      // skipped, since btui_menu_mix would then put the main menu on the display unasked.
      if (cb.menu_kind != BTUI_MIX_MENU_NONE && cb.menu_handle != 0) btui_menu_mix();
      break;
    case BTUI_MMI_MIX_CODEC_RESP:
      APPL_TRACE_DEBUG("Playback MMI BTUI_MMI_MIX_CODEC_RESP, status = %d", status);
      // A codec response is acted on just for host mixing, the one source whose start waits for
      // it.
      if (status == 0 && cb.mix_type == BTAPP_MIX_TYPE_FILE) setup_host_mixing();
      else APPL_TRACE_ERROR("Codec Setting error : BTUI_MMI_MIX_CODEC_RESP");
      break;
    case BTUI_MMI_MIX_AUDIO_RESUME:
      APPL_TRACE_DEBUG("BTUI_MMI_MIX_AUDIO_RESUME, status = %d", status);
      // Repeats the last requested start from the beginning; for a host file that includes opening
      // it again.
      switch (cb.mix_type) {
        case BTAPP_MIX_TYPE_CHIRP: start_chirp(); break;
        case BTAPP_MIX_TYPE_FILE: start_host(); break;
        case 2: start_pcm(); break;
        case 4: start_i2s(); break;
        case 5: start_adc(); break;
        default: break;
      }
      break;
    case BTUI_MMI_MIX_STOPPED:
      APPL_TRACE_DEBUG("Audio Mix MMI BTUI_MMI_MIX_STOPPED, status = %d", status);
      break;
    case BTUI_MMI_MIX_START_FAILED:
      // The failure reasons sit in three separate header fields and are tested independently, so
      // one event can show more than one text. Note that the file test is reversed: a zero low
      // byte in len means the open failed.
      if ((p_msg->offset & 0xFF) == BTAPP_MIX_NO_ROUTE) btui_show_text("Mixing not allowed : No main audio");
      if (p_msg->layer_specific != 0) btui_show_text("Host Mixing is not allowed !!");
      if ((p_msg->len & 0xFF) == 0) btui_show_text("File Open Error !!");
      break;
    default:
      break;
  }
}
