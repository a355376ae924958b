/*
 * Keeps the list of test files and the now-playing list built from it. A scan sorts the folder's
 * names, turns each extension into a format byte and merges files of one base name into one entry.
 * Adding an item copies its name, metadata file and format into a play slot, writes a small text
 * file for it and sends a notification. The lists are in btui_av_list, but their play count and
 * current index are in btapp_rc_cb, so both must change together.
 */
#include "app/media/btui_av_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_play.h"
#include "app/profiles/btapp_rc.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/fs.h"

const tBTUI_AV_FILE_IF* btui_av_file_if_tbl[BTUI_AV_NUM_AUDIO_IF];
const char* const btui_av_file_ext_tbl[BTUI_AV_NUM_AUDIO_IF] = {"wav", "sbc", "mp3", "m4a", "mp4", "aac", "apt"};
const tBTUI_AV_VIDEO_IF* btui_av_video_if_tbl[BTUI_AV_NUM_VIDEO_IF];
const char* const btui_av_video_ext_tbl[BTUI_AV_NUM_VIDEO_IF] = {"263", "mp4"};

tBTUI_AV_LIST_CB btui_av_list;

namespace {

constexpr size_t kNameMax = BTUI_AV_NAME_FIELD - 1;
constexpr size_t kPathMax = BTUI_AV_PATH_FIELD - 1;
constexpr UINT8 kStsInternalError = 0x03;

bool VideoEnabled() { return btui_cfg.av_vdp_supported != 0; }

// The casts to unsigned char matter: tolower is undefined for negative values, which a plain char
// may hold.
bool EqualNoCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Cuts at the last dot only: "a.b.mp3" becomes "a.b".
std::string BaseName(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Cuts the text to 32 characters and always terminates it.
void CopyField(char (&field)[BTUI_AV_NAME_FIELD], const std::string& text) {
  const size_t n = std::min(text.size(), kNameMax);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

std::string Join(const std::string& folder, const char* name) {
  std::string path = folder;
  if (!path.empty() && path.back() != os::PathSeparator()) path += os::PathSeparator();
  return path + name;
}

std::string SubFolder(const char* name) { return Join(btui_av_folder(), name) + os::PathSeparator(); }

// The first_item flag sends one file to 00play_lists and is then cleared, so later ones go to
// 02now_playing. A failure here is silent and the item stays in the list.
void WriteItemFile(const tBTUI_AV_PLAY_ENT& ent, UINT16 number) {
  const char* sub = btui_av_list.first_item ? "00play_lists" : "02now_playing";
  btui_av_list.first_item = 0;
  char file[32];
  std::snprintf(file, sizeof file, "now%08d.txt", number);
  const std::string path = SubFolder(sub) + file;
  if (path.size() > kPathMax) return;
  std::FILE* f = os::OpenFile(path, "wb");
  if (f == nullptr) return;
  std::fprintf(f, "%s\r\n%s\r\n", ent.name, ent.md_name);
  std::fclose(f);
}

// A file that cannot be removed is only traced, and the rest are still tried.
void RemoveItems(const char* sub) {
  btui_av_calls.send_notification(BTUI_AV_EVT_NOW_PLAYING_CHANGED);
  const std::string folder = SubFolder(sub);
  for (const os::FileEntry& e : os::ListFiles(folder, "*.txt")) {
    const std::string path = folder + e.name;
    if (!os::RemoveFile(path)) APPL_TRACE_DEBUG("failed on %s", path.c_str());
  }
}

}  // namespace

std::string btui_av_folder() {
  std::string root = btui_cfg.root_path;
  return Join(Join(root, "test_files"), "av") + os::PathSeparator();
}

int btui_av_max_play() { return VideoEnabled() ? BTUI_AV_MAX_PLAY_VIDEO : BTUI_AV_MAX_PLAY; }

UINT8 btui_av_get_file_fmt(const char* p_name, UINT8* p_count) {
  if (p_name == nullptr) return 0;
  const std::string name = p_name;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return 0;
  const std::string ext = name.substr(dot + 1);
  UINT8 fmt = 0;
  // The byte joins both module numbers: with video, mp4 is 0x80 + 0x10 (video module 1) + 0x08 + 4
  // (audio module 4) = 0x9C; without video only 0x0C remains.
  if (VideoEnabled() && EqualNoCase(ext, "263")) fmt = 0x80;
  else if (EqualNoCase(ext, "mp4")) fmt = VideoEnabled() ? 0x9C : 0x0C;
  else if (EqualNoCase(ext, "wav")) fmt = 0x08;
  else if (EqualNoCase(ext, "sbc")) fmt = 0x09;
  else if (EqualNoCase(ext, "mp3")) fmt = 0x0A;
  else if (EqualNoCase(ext, "m4a")) fmt = 0x0B;
  else if (EqualNoCase(ext, "aac")) fmt = 0x0D;
  else if (EqualNoCase(ext, "apt")) fmt = 0x0E;
  if (fmt != 0 && p_count != nullptr) {
    // A name that does not fit its field is left out whole: cut, it could name another file.
    if (name.size() > kNameMax) {
      APPL_TRACE_WARNING("test file name too long, not listed: %s", p_name);
      return fmt;
    }
    *p_count = static_cast<UINT8>(*p_count + btui_av_add_file_to_list(BaseName(name).c_str(), fmt));
  }
  return fmt;
}

// Entries are keyed by base name, case-sensitively. "clip.263" (0x80) and "clip.wav" (0x08) merge
// to 0x88, while a second audio file changes nothing: after "a.mp3" (0x0A), "a.wav" leaves the
// entry at 0x0A.
UINT8 btui_av_add_file_to_list(const char* p_base, UINT8 av_fmt) {
  tBTUI_AV_LIST_CB& cb = btui_av_list;
  for (int i = 0; i < cb.file_count; ++i) {
    tBTUI_AV_FILE_ENT& e = cb.files[i];
    if (std::strcmp(e.name, p_base) != 0) continue;
    if (av_fmt & BTUI_AV_FMT_AUDIO) {
      // A file with both parts replaces the whole byte, so that audio and video come from the same
      // file.
      if (av_fmt & BTUI_AV_FMT_VIDEO) e.av_fmt = av_fmt;
      else if ((e.av_fmt & BTUI_AV_FMT_AUDIO) == 0) e.av_fmt |= av_fmt;
    } else if ((e.av_fmt & BTUI_AV_FMT_VIDEO) == 0) {
      e.av_fmt |= av_fmt;
    }
    return 0;
  }
  if (cb.file_count >= BTUI_AV_MAX_FILES) return 0;
  CopyField(cb.files[cb.file_count].name, p_base);
  cb.files[cb.file_count].av_fmt = av_fmt;
  ++cb.file_count;
  return 1;
}

UINT8 btui_av_scan_files() {
  // Emptied first, because play_order holds file-list indexes that the new list would no longer
  // match.
  btui_av_remove_now_playing_items();
  btui_av_list.file_count = 0;
  std::vector<os::FileEntry> entries = os::ListFiles(btui_av_folder(), "*");
  // The order decides which of several audio files with one base name sets the format, so sorting
  // makes the result repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const os::FileEntry& a, const os::FileEntry& b) { return a.name < b.name; });
  UINT8 count = 0;
  for (const os::FileEntry& e : entries) {
    if (count >= BTUI_AV_MAX_FILES) break;
    btui_av_get_file_fmt(e.name.c_str(), &count);
  }
  return btui_av_list.file_count;
}

UINT8 btui_av_add_now_play_item(int index, const char* p_name, const char* p_md_name) {
  btui_av_play_settle();
  tBTUI_AV_LIST_CB& cb = btui_av_list;
  const int max = btui_av_max_play();
  UINT16& play_count = btapp_rc_cb.play_count;
  std::string name, md = p_md_name != nullptr ? p_md_name : "";
  // The refusals on both paths come before the count or a slot is changed, so a refused item
  // leaves the list as it was.
  if (md.size() > kNameMax) return kStsInternalError;
  int n;
  int file_idx;
  if (index < 0) {
    if (p_name == nullptr || std::strlen(p_name) > kNameMax) return kStsInternalError;
    if (play_count >= max) return BTUI_AV_STS_LIST_FULL;
    n = play_count;
    cb.play_order[n] = static_cast<UINT8>(n);
    ++play_count;
    name = p_name;
    CopyField(cb.files[n].name, BaseName(name));
    cb.files[n].av_fmt = btui_av_get_file_fmt(p_name, nullptr);
    file_idx = n;
  } else {
    if (index >= cb.file_count) return kStsInternalError;
    // The low three bits pick the extension, 0x0A giving "mp3". With the extension the name must
    // still fit 32 characters, so a base of 29 is refused here.
    name = std::string(cb.files[index].name) + "." + btui_av_file_ext_tbl[cb.files[index].av_fmt & 7];
    if (name.size() > kNameMax) return kStsInternalError;
    // Unlike an add by name, an add by index to a full list replaces the last item: with a maximum
    // of 20, a count of 20 drops to 19, slot 19 is rewritten and the count returns to 20.
    if (play_count >= max - 1) play_count = static_cast<UINT16>(max - 1);
    n = play_count;
    file_idx = index;
    cb.play_order[n] = static_cast<UINT8>(index);
    ++play_count;
  }
  if (md.empty()) {
    char found[BTUI_AV_NAME_FIELD];
    md = btui_av_find_md_file(index < 0 ? p_name : cb.files[index].name, found);
  }
  tBTUI_AV_PLAY_ENT& ent = cb.play[n];
  CopyField(ent.name, name);
  CopyField(ent.md_name, md);
  ent.av_fmt = cb.files[file_idx].av_fmt;
  // The count was already raised, so the first item of an empty list writes now00000001.txt.
  WriteItemFile(ent, play_count);
  btui_av_calls.send_notification(BTUI_AV_EVT_NOW_PLAYING_CHANGED);
  return BTUI_AV_STS_OK;
}

// Slots keep their old contents; only the count of 0 marks them unused.
void btui_av_remove_now_playing_items() {
  btui_av_play_settle();
  RemoveItems("02now_playing");
  btapp_rc_cb.play_count = 0;
  btapp_rc_cb.cur_play_idx = 0;
}

void btui_av_remove_play_lists_items() { RemoveItems("00play_lists"); }

// The first match in name order wins, not the longest: with "a.md" and "ab.md", the name "ab.mp3"
// gets "a.md". p_out must hold BTUI_AV_NAME_FIELD bytes.
char* btui_av_find_md_file(const char* p_name, char* p_out) {
  std::vector<os::FileEntry> entries = os::ListFiles(btui_av_folder(), "*.md");
  std::sort(entries.begin(), entries.end(),
            [](const os::FileEntry& a, const os::FileEntry& b) { return a.name < b.name; });
  for (const os::FileEntry& e : entries) {
    if (e.name.size() > kNameMax) continue;
    const std::string base = BaseName(e.name);
    if (base.empty() || p_name == nullptr || std::strstr(p_name, base.c_str()) == nullptr) continue;
    std::snprintf(p_out, BTUI_AV_NAME_FIELD, "%s", e.name.c_str());
    return p_out;
  }
  // The fallback name is given without checking that such a file exists.
  std::snprintf(p_out, BTUI_AV_NAME_FIELD, "%s", "foo.md");
  return p_out;
}
