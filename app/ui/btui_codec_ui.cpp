// The codec setting menus: "SBC", "MP3", "I2S Config" and "AAC Config" with their value lists and
// the bitpool box.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "app/btui_app.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_plb_ui.h"
#include "bta/sys/bta_sys.h"

// Each field except bitpool holds a row of the matching text table below, not a rate or a count:
// samp_freq 2 is shown as "44.1K", blocks 3 as "16 Blk". bitpool holds the entered number itself.
tBTAPP_AV_SBC_CFG btui_codec_sbc;
tBTAPP_AV_MP3_CFG btui_codec_mp3;
// codec_done copies the settings into the playback only when this is BTUI_CODEC_FROM_PLAYBACK.
UINT8 btui_codec_menu_origin;

namespace {

constexpr UINT8 kEditNumber = 1;

// In these tables a text's position is the value stored in the setting, so inserting or moving a
// text changes what already stored values mean.
const char* const kSbcFreq[] = {"16K", "32K", "44.1K", "48K"};
const char* const kSbcMode[] = {"MONO", "DUAL", "STER", "J ST"};
const char* const kSbcBlocks[] = {"4 Blk", "8 Blk", "12 Blk", "16 Blk"};
const char* const kSbcSubbands[] = {"4 Sband", "8 Sband"};
const char* const kSbcAlloc[] = {"LOUD", "SNR"};
const char* const kMp3Mode[] = {"STEREO", "J STER", "DUAL", "SINGLE"};
const char* const kMp3Freq[] = {"44K", "48K", "32K"};
const char* const kMp3Rate[] = {"FREE", "32K", "40K", "48K", "56K", "64K", "80K", "96K",
                                "112K", "128K", "160K", "192K", "224K", "256K", "320K"};
const char* const kI2sFreq[] = {"8K", "16K", "32K", "44.1K", "48K"};

template <size_t N>
const char* text_of(const char* const (&table)[N], UINT8 v) {
  return v < N ? table[v] : "???";
}

void mix_rebuild() { btui_menu_mix(); }

// ----- Value lists ----------------------------------------------------------------------------------

// The one value list shown at a time: the setting it edits and the menu to rebuild after a choice.
UINT8* g_list_target = nullptr;
void (*g_list_parent)() = nullptr;
// One row buffer for all value lists, refilled each time one is shown. The longest table, the 15
// MP3 bit rates, fits in its 16 rows.
tBTUI_MENU_ITEM g_list_rows[16];

// SOFT1 closes the list and leaves the setting as it was. SELECT writes the row's value, which is
// its table index, straight into the setting and rebuilds the parent menu so that its row shows
// the new text.
UINT32 value_list_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  if (p_item == nullptr || g_list_target == nullptr) return 0;
  *g_list_target = static_cast<UINT8>(p_item->value);
  btui_close_display(handle);
  // The list has to go first: the display that is current after it is the parent menu, which still
  // shows the old value and is closed before it is built again.
  btui_close_display(btui_platform.current_display());
  if (g_list_parent != nullptr) g_list_parent();
  return 0;
}

template <size_t N>
void show_value_list(const char* const (&texts)[N], UINT8* p_target, void (*p_parent)(), const char* p_title) {
  static_assert(N <= std::size(g_list_rows));
  g_list_target = p_target;
  g_list_parent = p_parent;
  // The value counts from 0 and the row number from 1: "44.1K" in kSbcFreq becomes {"44.1K", 2,
  // 3}, and choosing it stores 2.
  for (size_t i = 0; i < N; ++i) g_list_rows[i] = {texts[i], i, static_cast<UINT32>(i + 1)};
  const UINT32 handle = btui_show_menu(g_list_rows, static_cast<UINT8>(N), value_list_cback, p_title);
  if (*p_target < N) btui_platform.highlight(handle, *p_target);
}

// ----- "SBC" and "MP3" ------------------------------------------------------------------------------

char g_rows_text[8][32];
// Shared by the SBC, MP3 and I2S menus, so building one overwrites the rows of the one before. The
// rows only point at their texts, which is why g_rows_text is static too.
tBTUI_MENU_ITEM g_rows[8];

// The label brings the opening bracket and the format adds the closing one: "Samp Freq[" and "48K"
// give "Samp Freq[48K]". The action's address travels in the row's value, from which
// btui_menu_item_cback runs it. i must be below 8.
void row(int i, const char* p_label, const char* p_value, tBTUI_MENU_ACTION* p_action) {
  std::snprintf(g_rows_text[i], sizeof g_rows_text[i], "%s%s]", p_label, p_value);
  g_rows[i] = {g_rows_text[i], reinterpret_cast<uintptr_t>(p_action), static_cast<UINT32>(i + 1)};
}

// "Done" of the SBC (codec type 1) or MP3 (4) menu: the settings become the playback's codec.
void codec_done(UINT16 type, const void* p_cfg, size_t len) {
  if (btui_codec_menu_origin != BTUI_CODEC_FROM_PLAYBACK) return;
  btapp_plb_cb.fmt_code = type;
  // Clearing first removes what a longer configuration of another codec may have left behind the
  // copied bytes. len must fit codec_cfg.
  std::memset(btapp_plb_cb.codec_cfg, 0, sizeof btapp_plb_cb.codec_cfg);
  std::memcpy(btapp_plb_cb.codec_cfg, p_cfg, len);
  btui_plb_menu_main();
}

UINT32 sbc_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT2) {
    codec_done(BTUI_PLB_CODEC_SBC, &btui_codec_sbc, sizeof btui_codec_sbc);
    return 0;
  }
  return btui_menu_item_cback(handle, key);
}

UINT32 mp3_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT2) {
    codec_done(BTUI_PLB_CODEC_MP3, &btui_codec_mp3, sizeof btui_codec_mp3);
    return 0;
  }
  return btui_menu_item_cback(handle, key);
}

void act_sbc_freq() { show_value_list(kSbcFreq, &btui_codec_sbc.samp_freq, btui_menu_sbc_codec, "SBC Samp Freq"); }
void act_sbc_mode() { show_value_list(kSbcMode, &btui_codec_sbc.ch_mode, btui_menu_sbc_codec, "SBC Chnl Mode"); }
void act_sbc_blocks() { show_value_list(kSbcBlocks, &btui_codec_sbc.blocks, btui_menu_sbc_codec, "SBC Block Len"); }
void act_sbc_subbands() {
  show_value_list(kSbcSubbands, &btui_codec_sbc.subbands, btui_menu_sbc_codec, "SBC Num Subbands");
}
void act_sbc_alloc() { show_value_list(kSbcAlloc, &btui_codec_sbc.alloc, btui_menu_sbc_codec, "SBC Alloc Method"); }

// For the edit box, current_item gives the typed text. Text that is no number leaves the box open
// for another try, while a number out of range closes it with the bitpool unchanged.
UINT32 bitpool_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SOFT2) return 0;
  UINT32 v = 0;
  if (!btui_plb_parse_number(static_cast<const char*>(btui_platform.current_item()), 10, UINT32_MAX, &v)) {
    btui_show_text("Invalid input");
    return 0;
  }
  if (v < BTUI_CODEC_BITPOOL_MIN || v > BTUI_CODEC_BITPOOL_MAX) {
    btui_show_text("Size out of range");
    return btui_close_display(handle);
  }
  btui_codec_sbc.bitpool = static_cast<UINT8>(v);
  btui_close_display(handle);
  btui_close_display(btui_platform.current_display());
  btui_menu_sbc_codec();
  return 0;
}

void act_sbc_bitpool() {
  const UINT32 handle = btui_show_edit_box(kEditNumber, bitpool_cback, "Enter Bitpool sz");
  btui_platform.set_soft_keys(handle, "Cancel", "Enter");
}

void act_mp3_mode() { show_value_list(kMp3Mode, &btui_codec_mp3.ch_mode, btui_menu_mp3_codec, "MP3 CH Mode"); }
void act_mp3_freq() { show_value_list(kMp3Freq, &btui_codec_mp3.samp_freq, btui_menu_mp3_codec, "MP3 Samp Freq"); }
void act_mp3_rate() { show_value_list(kMp3Rate, &btui_codec_mp3.bitrate_idx, btui_menu_mp3_codec, "MP3 BR Index"); }

// ----- "I2S Config" ---------------------------------------------------------------------------------

UINT8 g_i2s_mode;
// The choice in progress. The value list writes it directly, but the playback or the mixer gets it
// only with "Done" in i2s_cback.
UINT8 g_i2s_freq;

void i2s_rebuild() { btui_menu_i2s_config(g_i2s_mode, g_i2s_freq); }

void act_i2s_freq() {
  // An index past the last rate is pulled back to the last one, so the list has a row to
  // highlight; the correction stays even if the list is cancelled.
  if (g_i2s_freq >= BTUI_I2S_NUM_FREQ) g_i2s_freq = BTUI_I2S_NUM_FREQ - 1;
  show_value_list(kI2sFreq, &g_i2s_freq, i2s_rebuild, "I2S Samp Freq");
}

// The configured AV SBC settings as encoder settings into the playback's codec information.
void playback_codec_from_av_cfg() {
  A2D_SBC_CIE cie = btui_plb_cfg_sbc_cie();
  tBTAPP_AV_SBC_CFG cfg{};
  if (!btapp_av_convert_sbc_cie_codec_config(&cie, &cfg)) return;
  std::memset(btapp_plb_cb.codec_cfg, 0, sizeof btapp_plb_cb.codec_cfg);
  std::memcpy(btapp_plb_cb.codec_cfg, &cfg, sizeof cfg);
}

// The mode given to btui_menu_i2s_config decides where "Done" puts the frequency: source and
// output have separate playback fields and return to the playback menu, mix goes to the mixer's
// settings and menu. With another mode nothing is stored.
UINT32 i2s_cback(UINT32 handle, UINT32 key) {
  if (key != BTUI_KEY_SOFT2) return btui_menu_item_cback(handle, key);
  switch (g_i2s_mode) {
    case BTUI_I2S_SOURCE:
      btapp_plb_cb.samp_code_out = g_i2s_freq;
      // Mask 0x15 is bits 0, 2 and 4. SBC (1) and MP3 (4) pass and keep their settings; a fmt_code
      // of 0 or 2 has none of the bits and falls back to SBC with the configured settings.
      if ((btapp_plb_cb.fmt_code & 0x15) == 0) {
        btapp_plb_cb.fmt_code = BTUI_PLB_CODEC_SBC;
        playback_codec_from_av_cfg();
      }
      btui_plb_menu_main();
      break;
    case BTUI_I2S_OUTPUT:
      btapp_plb_cb.samp_code_route2 = g_i2s_freq;
      btui_plb_menu_main();
      break;
    case BTUI_I2S_MIX:
      btui_mix_cb.i2s_freq = g_i2s_freq;
      mix_rebuild();
      break;
    default:
      break;
  }
  return 0;
}

// ----- "AAC Config" ---------------------------------------------------------------------------------

void act_sbr_on() {
  btui_plb_cb.sbr = 1;
  btui_close_display(btui_cb.menu_handle);
}
void act_sbr_off() {
  btui_plb_cb.sbr = 0;
  btui_close_display(btui_cb.menu_handle);
}

// No parent is rebuilt here, unlike in value_list_cback, because the AAC menu shows no current
// value.
UINT32 aac_samp_cback(UINT32 handle, UINT32 key) {
  if (key == BTUI_KEY_SOFT1) return btui_close_display(handle);
  if (key != BTUI_KEY_SELECT) return 0;
  const auto* p_item = static_cast<const tBTUI_MENU_ITEM*>(btui_platform.current_item());
  if (p_item == nullptr) return 0;
  btapp_plb_cb.aac_cfg.samp_idx = static_cast<UINT8>(p_item->value);
  return btui_close_display(handle);
}

void act_aac_samp() {
  // The second number is what goes into samp_idx and is not the row's position: the first row
  // stores 3 and "Samp 8K" stores 11.
  static tBTUI_MENU_ITEM rows[] = {
      {"Samp 48K", 3, 1},  {"Samp 44K", 4, 2},  {"Samp 32K", 5, 3}, {"Samp 24K", 6, 4}, {"Samp 22K", 7, 5},
      {"Samp 16K", 8, 6},  {"Samp 12K", 9, 7},  {"Samp 11K", 10, 8}, {"Samp 8K", 11, 9},
  };
  btui_show_menu(rows, static_cast<UINT8>(std::size(rows)), aac_samp_cback, "AAC Samp");
}

}  // namespace

const char* btui_codec_sbc_freq_text(UINT8 v) { return text_of(kSbcFreq, v); }
const char* btui_codec_i2s_freq_text(UINT8 v) { return text_of(kI2sFreq, v); }
UINT8 btui_codec_i2s_freq() { return g_i2s_freq; }

// Accepts one number with white space around it and nothing else; *p_value is written only on
// success.
BOOLEAN btui_plb_parse_number(const char* p_text, int base, UINT32 max, UINT32* p_value) {
  if (p_text == nullptr) return FALSE;
  while (std::isspace(static_cast<unsigned char>(*p_text))) ++p_text;
  // strtoull would take a sign and turn "-1" into a huge value, so the first character must be a
  // hex digit. A letter passes here in base 10 too, but then strtoull converts nothing and the
  // p_end check rejects it.
  if (!std::isxdigit(static_cast<unsigned char>(*p_text))) return FALSE;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // reject a good number.
  errno = 0;
  char* p_end = nullptr;
  const unsigned long long v = std::strtoull(p_text, &p_end, base);
  if (p_end == p_text || errno == ERANGE) return FALSE;
  while (std::isspace(static_cast<unsigned char>(*p_end))) ++p_end;
  // Text after the number, as in "12x", is refused. The limit is compared in the wide type, before
  // the cast could cut the value.
  if (*p_end != '\0' || v > max) return FALSE;
  *p_value = static_cast<UINT32>(v);
  return TRUE;
}

void btui_menu_sbc_codec() {
  const tBTAPP_AV_SBC_CFG& s = btui_codec_sbc;
  row(0, "Samp Freq[", text_of(kSbcFreq, s.samp_freq), act_sbc_freq);
  row(1, "Chnl Mode[", text_of(kSbcMode, s.ch_mode), act_sbc_mode);
  row(2, "Block Len[", text_of(kSbcBlocks, s.blocks), act_sbc_blocks);
  row(3, "Subbands[", text_of(kSbcSubbands, s.subbands), act_sbc_subbands);
  row(4, "Alloc[", text_of(kSbcAlloc, s.alloc), act_sbc_alloc);
  std::snprintf(g_rows_text[5], sizeof g_rows_text[5], "Bitpool[%d]", s.bitpool);
  g_rows[5] = {g_rows_text[5], reinterpret_cast<uintptr_t>(act_sbc_bitpool), 6};
  const UINT32 handle = btui_show_menu(g_rows, 6, sbc_cback, "SBC");
  btui_platform.set_soft_keys(handle, nullptr, "Done");
}

void btui_menu_mp3_codec() {
  const tBTAPP_AV_MP3_CFG& m = btui_codec_mp3;
  row(0, "Ch Mode[", text_of(kMp3Mode, m.ch_mode), act_mp3_mode);
  row(1, "Samp Freq[", text_of(kMp3Freq, m.samp_freq), act_mp3_freq);
  row(2, "BR IDX[", text_of(kMp3Rate, m.bitrate_idx), act_mp3_rate);
  const UINT32 handle = btui_show_menu(g_rows, 3, mp3_cback, "MP3");
  btui_platform.set_soft_keys(handle, nullptr, "Done");
}

void btui_menu_i2s_config(UINT8 mode, UINT8 freq_idx) {
  g_i2s_mode = mode;
  g_i2s_freq = freq_idx;
  const char* p_label = (mode == BTUI_I2S_SOURCE || mode == 4) ? "I2S Src Fr[" : mode == BTUI_I2S_MIX ? "I2S Mix Fr["
                                                                                                       : "I2S Out Fr[";
  row(0, p_label, text_of(kI2sFreq, freq_idx), act_i2s_freq);
  const UINT32 handle = btui_show_menu(g_rows, 1, i2s_cback, "I2S Config");
  btui_platform.set_soft_keys(handle, nullptr, "Done");
}

// The rows use the shared btui_menu_items, so what another menu left there is cleared first. Each
// choice is stored directly, without a "Done".
void btui_menu_aac_config() {
  static const tBTUI_MENU_PAIR kRows[] = {{"SBR ON", act_sbr_on}, {"SBR OFF", act_sbr_off}, {"Samp Freq", act_aac_samp}};
  std::memset(btui_menu_items, 0, sizeof btui_menu_items);
  const int n = btui_menu_fill_items(3, btui_menu_items, 0, kRows);
  const UINT32 handle = btui_show_menu(btui_menu_items, static_cast<UINT8>(n), btui_menu_item_cback, "AAC Config");
  btui_platform.set_soft_keys(handle, "Back", nullptr);
}
