/*
 * Loads the player settings table and the track metadata from small key files into structures
 * whose strings are pointers into caller-owned or static storage. Both loaders read the whole file
 * into a local string, look up each key in it and pack the texts through TextArea, so no result
 * points into the file content after return. Paths are built from btui_cfg.root_path, which must
 * be set before either call. A track is tried under its given name first, then under the name the
 * registered finder supplies.
 */
#include "host/btui_cfg_av_meta.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/btui_cfg.h"
#include "host/btui_cfg_reader.h"
#include "host/trace.h"

// The p_attr pointers of a set point into its own block, so a plain struct copy still refers to
// the source set, and reloading a set changes the texts behind pointers taken earlier.
tBTUI_AV_META_RECORD btui_av_meta_records[2];

namespace {

constexpr const char* kAvFolder = "test_files\\av";
tBTUI_AV_FIND_MD_FILE g_find_md_file = nullptr;

// Stores texts one after the other in a caller's area and hands out pointers to them.
class TextArea {
 public:
  TextArea(char* area, size_t size) : area_(area), size_(area ? size : 0) {}

  // nullptr when the text no longer fits.
  char* Put(const char* text) {
    const size_t len = std::strlen(text);
    // used_ never exceeds size_, so the unsigned subtraction cannot wrap. A null area has size 0
    // and stops here before the copy. A refused text leaves used_ alone, so a later, shorter one
    // may still fit.
    if (size_ - used_ < len + 1) return nullptr;
    char* p = area_ + used_;
    std::memcpy(p, text, len + 1);
    used_ += len + 1;
    return p;
  }

 private:
  char* area_;
  size_t size_;
  size_t used_ = 0;
};

// The config keys of one setting. Unused value_keys entries are null, which ends the value loop
// early.
struct PasSetting {
  const char* id_key;
  const char* name_key;
  const char* value_keys[4];
  const char* cur_sel_key;
};

constexpr PasSetting kPasSettings[BTUI_AV_PAS_MAX_ATTR] = {
    {"PAS_EQUALIZER_ID", "PAS_EQUALIZER_NAME", {"PAS_EQUALIZER_1", "PAS_EQUALIZER_2"},
     "PAS_EQUALIZER_CUR_SEL"},
    {"PAS_REPEAT_ID", "PAS_REPEAT_NAME",
     {"PAS_REPEAT_1", "PAS_REPEAT_2", "PAS_REPEAT_3", "PAS_REPEAT_4"}, "PAS_REPEAT_CUR_SEL"},
    {"PAS_SHUFFLE_ID", "PAS_SHUFFLE_NAME", {"PAS_SHUFFLE_1", "PAS_SHUFFLE_2", "PAS_SHUFFLE_3"},
     "PAS_SHUFFLE_CUR_SEL"},
    {"PAS_SCAN_ID", "PAS_SCAN_NAME", {"PAS_SCAN_1", "PAS_SCAN_2", "PAS_SCAN_3"},
     "PAS_SCAN_CUR_SEL"},
    {"PAS_MENU_EXT1_ID", "PAS_MENU_EXT1_NAME", {"PAS_EXT1_1", "PAS_EXT1_2"}, "PAS_EXT1_CUR_SEL"},
    {"PAS_MENU_EXT2_ID", "PAS_MENU_EXT2_NAME", {"PAS_EXT2_1", "PAS_EXT2_2"}, "PAS_EXT2_CUR_SEL"},
    {"PAS_MENU_EXT3_ID", "PAS_MENU_EXT3_NAME", {"PAS_EXT3_1", "PAS_EXT3_2"}, "PAS_EXT3_CUR_SEL"},
    {"PAS_MENU_EXT4_ID", "PAS_MENU_EXT4_NAME", {"PAS_EXT4_1", "PAS_EXT4_2"}, "PAS_EXT4_CUR_SEL"},
};

// The element texts the player starts with, back to back.
constexpr const char* kDefaultElements[] = {"Media Title", "Media Artist", "Media Album", "000",
                                            "000",         "Media Genre",  "00000"};

UINT8 ReadByte(const BtuiCfgScanner& scan, const char* key) {
  // Stays 0 when no line matches, because ReadNumber then leaves it alone. The cast below keeps
  // the low 8 bits, so 260 becomes 4.
  int32_t v = 0;
  scan.ReadNumber(key, &v);
  return static_cast<UINT8>(v);
}

std::string TrackPath(const char* name) {
  const bool has_md = std::strstr(name, ".md") != nullptr;
  char path[BTUI_ROOT_PATH_LEN + 600];
  std::snprintf(path, sizeof path, "%s\\%s\\%s%s", btui_cfg.root_path, kAvFolder, name,
                has_md ? "" : ".md");
  return path;
}

}  // namespace

BOOLEAN btui_av_meta_cfg_init(tBTUI_AV_PAS_TABLE* p_table, char* p_text_area,
                              size_t text_area_size, char* p_elem_buf, size_t elem_buf_size) {
  char path[BTUI_ROOT_PATH_LEN + 64];
  std::snprintf(path, sizeof path, "%s\\%s\\metadata.dat", btui_cfg.root_path, kAvFolder);
  std::string content;
  if (p_table == nullptr || !btui_cfg_load_file(path, &content)) {
    if (appl_trace_level >= BT_TRACE_LEVEL_ERROR) {
      TraceMsg0(TRACE_TYPE_APPL_ERROR, "could not open metadata config file ");
    }
    return FALSE;
  }
  const BtuiCfgScanner scan(content.data(), content.size());
  TextArea area(p_text_area, text_area_size);
  std::memset(p_table, 0, sizeof *p_table);

  p_table->num_attr = ReadByte(scan, "PAS_MAX_ATTRIB_NUM");
  if (p_table->num_attr > BTUI_AV_PAS_MAX_ATTR) p_table->num_attr = BTUI_AV_PAS_MAX_ATTR;
  if (appl_trace_level >= BT_TRACE_LEVEL_DEBUG) {
    TraceMsg1(TRACE_TYPE_APPL_DEBUG, "btui_av_meta_cfg_init: %d", p_table->num_attr);
  }

  // All eight entries are filled whatever num_attr says: 8 names plus 20 values, the 28 texts for
  // which the header sizes the text area.
  for (int i = 0; i < BTUI_AV_PAS_MAX_ATTR; ++i) {
    const PasSetting& s = kPasSettings[i];
    tBTUI_AV_PAS_ATTR& attr = p_table->attr[i];
    char text[BTUI_AV_PAS_TEXT_LEN];
    attr.attr_id = ReadByte(scan, s.id_key);
    text[0] = '\0';
    scan.ReadText(s.name_key, text, sizeof text);
    attr.p_attr_text = area.Put(text);
    for (const char* key : s.value_keys) {
      if (key == nullptr) break;
      // ReadText leaves the buffer alone on a miss; without this reset a missing key would repeat
      // the previous text.
      text[0] = '\0';
      scan.ReadText(key, text, sizeof text);
      // num_val also counts texts that did not fit, so an entry below num_val can be nullptr.
      attr.p_val_text[attr.num_val++] = area.Put(text);
    }
    attr.cur_val = ReadByte(scan, s.cur_sel_key);
  }

  if (btui_cfg.av_use_player && p_elem_buf != nullptr) {
    TextArea elements(p_elem_buf, elem_buf_size);
    for (const char* text : kDefaultElements) elements.Put(text);
  }
  return TRUE;
}

void btui_cfg_register_md_file_finder(tBTUI_AV_FIND_MD_FILE p_finder) {
  g_find_md_file = p_finder;
}

BOOLEAN btui_read_meta_records(const char* p_name, UINT8 which) {
  if (p_name == nullptr || which > 1) return FALSE;
  std::string content;
  bool opened = btui_cfg_load_file(TrackPath(p_name), &content);
  if (!opened && g_find_md_file != nullptr) {
    char md_name[BTUI_SERVICE_NAME_LEN] = "";
    g_find_md_file(p_name, md_name);
    md_name[sizeof md_name - 1] = '\0';
    opened = btui_cfg_load_file(TrackPath(md_name), &content);
  }
  if (!opened) {
    if (appl_trace_level >= BT_TRACE_LEVEL_ERROR) {
      TraceMsg0(TRACE_TYPE_APPL_ERROR, "could not open metadata record file ");
    }
    return FALSE;
  }

  const BtuiCfgScanner scan(content.data(), content.size());
  tBTUI_AV_META_RECORD& rec = btui_av_meta_records[which];
  // Cleared only once a file has loaded, so a failed read keeps the set's previous track.
  std::memset(&rec, 0, sizeof rec);
  // The block covers the worst case: four texts of 255 bytes and three numbers of 6 bytes take
  // 1038 of its 1050.
  TextArea area(rec.block, sizeof rec.block);

  auto put_text = [&](const char* key) {
    char text[BTUI_AV_PAS_TEXT_LEN] = "";
    scan.ReadText(key, text, sizeof text);
    return area.Put(text);
  };
  // The text carries only the low 16 bits, at most five digits, so 70000 gives "4464"; the full
  // number goes to value.
  auto put_number = [&](const char* key, int32_t* value) {
    int32_t v = 0;
    scan.ReadNumber(key, &v);
    if (value) *value = v;
    char text[8];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(v & 0xFFFF));
    return area.Put(text);
  };

  int32_t playing_time = 0;
  rec.p_attr[0] = put_text("MEDIA_TITLE");
  rec.p_attr[1] = put_text("MEDIA_ARTIST");
  rec.p_attr[2] = put_text("MEDIA_ALBUM");
  rec.p_attr[3] = put_number("MEDIA_TRACK_NUM", nullptr);
  rec.p_attr[4] = put_number("MEDIA_TOTAL_TRACK", nullptr);
  rec.p_attr[5] = put_text("MEDIA_GENRE");
  rec.p_attr[6] = put_number("MEDIA_PLAYING_TIME", &playing_time);
  rec.song_len = static_cast<UINT32>(playing_time);

  if (appl_trace_level >= BT_TRACE_LEVEL_DEBUG) {
    TraceMsg1(TRACE_TYPE_APPL_DEBUG, "title: %s", rec.p_attr[0]);
  }
  return TRUE;
}
