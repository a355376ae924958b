/*
 * Answers media browsing requests from a folder tree on disk, reading the folders again for each
 * request instead of caching them. btui_rc_browse holds the current position as a depth and the
 * folder names, from which btui_platform_rc_build_path derives the path and UID. ListTree filters
 * and sorts the entries for counting, moving, resolving and listing, so these agree on what
 * exists. An item's attributes come from a metadata file named inside the item file and loaded
 * into a shared record set, so btui_platform_rc_get_items copies the texts before the next load.
 */
#include "app/profiles/btui_platform_rc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "host/btui_cfg_av_meta.h"
#include "os/fs.h"
#include "stack/avrc/avrc_api.h"

tBTUI_RC_BROWSE btui_rc_browse;

namespace {

constexpr char kRootName[] = "My Music";
// Used when a move down fails: the first for a UID that resolves but is no folder to enter from
// here, the second for one that does not resolve.
constexpr UINT8 kStsNotDir = 0x08;
constexpr UINT8 kStsNotExist = 0x09;

struct Entry {
  std::string name;
  bool folder;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The browsable folders and items of a folder, in name order.
std::vector<Entry> ListTree(const std::string& folder) {
  std::vector<os::FolderEntry> all;
  std::vector<Entry> out;
  // An unreadable folder gives the same empty result as an empty one, so callers cannot tell the
  // two apart.
  if (os::ListFolder(folder, &all) != os::FsError::kNone) return out;
  for (const os::FolderEntry& e : all) {
    if (e.stat.is_link) continue;
    if (e.stat.is_folder) {
      if (btui_platform_rc_get_folder_id(e.name.c_str()) != BTUI_RC_NO_FOLDER) out.push_back({e.name, true});
    } else if (btui_platform_rc_get_file_id(e.name.c_str()) >= 0) {
      out.push_back({e.name, false});
    }
  }
  // Callers depend on this order: start and end of a listing index into it, and where two folders
  // share an id the first by name is taken.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// The first browsable subfolder with the id.
const Entry* FindFolder(const std::vector<Entry>& entries, UINT8 id) {
  // The result points into `entries`, so the caller has to keep that vector alive while using it.
  for (const Entry& e : entries)
    if (e.folder && btui_platform_rc_get_folder_id(e.name.c_str()) == id) return &e;
  return nullptr;
}

// Trailing separators are dropped because btui_platform_rc_top_path adds its own: a root of
// "C:\app\" becomes "C:\app".
std::string ProgramFolder() {
  std::string p = btui_cfg.root_path;
  while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  return p;
}

}  // namespace

void btui_platform_rc_init_root() {
  tBTUI_RC_BROWSE& b = btui_rc_browse;
  std::memset(b.folders, 0, sizeof b.folders);
  std::memset(b.cur_uid, 0, sizeof b.cur_uid);
  // Level 0 carries a display name only. btui_platform_rc_build_path starts at level 1, so this
  // name does not become part of a path.
  std::snprintf(b.folders[0].name, sizeof b.folders[0].name, "%s", kRootName);
  b.folders[0].name_len = static_cast<UINT16>(std::strlen(kRootName));
  b.depth = 1;
  b.cur_path = btui_platform_rc_top_path();
}

UINT8 btui_platform_rc_get_folder_id(const char* p_name) {
  // The tests run left to right and stop at the terminator, so a short name is not read past its
  // end. "02now_playing" gives 2, while "123x" is refused for its third digit. Ids lie between 0
  // and 99 and cannot collide with BTUI_RC_NO_FOLDER.
  if (p_name == nullptr || !IsDigit(p_name[0]) || !IsDigit(p_name[1]) || IsDigit(p_name[2])) return BTUI_RC_NO_FOLDER;
  return static_cast<UINT8>((p_name[0] - '0') * 10 + (p_name[1] - '0'));
}

int64_t btui_platform_rc_get_file_id(const char* p_name) {
  if (p_name == nullptr) return -1;
  const std::string name = p_name;
  if (name.size() > BTUI_RC_MAX_ITEM_NAME) return -1;
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  // At least one character has to precede the eight digits; this also keeps the substr start below
  // from wrapping around.
  if (base.size() < BTUI_RC_MIN_ITEM_BASE) return -1;
  const std::string digits = base.substr(base.size() - BTUI_RC_FILE_ID_DIGITS);
  if (!std::all_of(digits.begin(), digits.end(), IsDigit)) return -1;
  // Decimal digits are read as hexadecimal: "song00000010.mp3" gives 0x10, that is 16. The largest
  // id, 0x99999999, does not fit a signed 32-bit value, hence the 64-bit result that leaves -1
  // free for "no id".
  const int64_t id = static_cast<int64_t>(std::strtoul(digits.c_str(), nullptr, 16));
  APPL_TRACE_DEBUG("btui_platform_rc_get_file_id: %s, x%x", p_name, static_cast<UINT32>(id));
  return id;
}

std::string btui_platform_rc_top_path() { return ProgramFolder() + "\\test_files\\av\\"; }

// Path and UID are rebuilt from the names of the levels below depth, so a change of depth or names
// has to be followed by this call. With depth 2 and "02now_playing" at level 1, the path ends in
// "02now_playing\" and the UID starts with 02, the rest zero.
void btui_platform_rc_build_path() {
  tBTUI_RC_BROWSE& b = btui_rc_browse;
  b.depth = std::clamp<UINT8>(b.depth, 1, BTUI_RC_MAX_DEPTH);
  b.cur_path = btui_platform_rc_top_path();
  std::memset(b.cur_uid, 0, sizeof b.cur_uid);
  for (int d = 1; d < b.depth; ++d) {
    b.cur_path += b.folders[d].name;
    b.cur_path += '\\';
    b.cur_uid[d - 1] = btui_platform_rc_get_folder_id(b.folders[d].name);
  }
  APPL_TRACE_DEBUG("uid=%02x%02x%02x", b.cur_uid[0], b.cur_uid[1], b.cur_uid[2]);
}

// Resolves from the top folder, independent of the current position. p_uid has to hold 8 bytes;
// *p_path is written only when the result is BTUI_RC_UID_ITEM.
UINT8 btui_platform_rc_get_item_name_by_uid(const UINT8* p_uid, std::string* p_path) {
  const std::string top = btui_platform_rc_top_path();
  const Entry* p_first = nullptr;
  const std::vector<Entry> top_entries = ListTree(top);
  p_first = FindFolder(top_entries, p_uid[0]);
  APPL_TRACE_DEBUG("btui_platform_rc_get_item_name_by_uid found_dir:%d lead_str:%02d", p_first != nullptr, p_uid[0]);
  if (p_first == nullptr) return BTUI_RC_UID_NONE;
  std::string folder = top + p_first->name + "\\";
  // A zero here means the file lies directly in the first folder, or that the UID names that
  // folder itself.
  if (p_uid[1] != 0) {
    const std::vector<Entry> second = ListTree(folder);
    const Entry* p_second = FindFolder(second, p_uid[1]);
    if (p_second == nullptr) return BTUI_RC_UID_NONE;
    folder += p_second->name + "\\";
  }
  if (p_uid[2] != 0 || p_uid[3] != 0) return BTUI_RC_UID_NONE;
  // The bytes are widened before the shift, since a value of 0x80 or more moved up by 24 would
  // overflow an int. Bytes 00 00 00 10 give 0x10.
  const UINT32 file_id = (UINT32{p_uid[4]} << 24) | (UINT32{p_uid[5]} << 16) | (UINT32{p_uid[6]} << 8) | p_uid[7];
  if (file_id == 0) return BTUI_RC_UID_FOLDER;
  for (const Entry& e : ListTree(folder)) {
    if (e.folder) continue;
    APPL_TRACE_DEBUG("file: x%x, %s", static_cast<UINT32>(btui_platform_rc_get_file_id(e.name.c_str())), e.name.c_str());
    if (btui_platform_rc_get_file_id(e.name.c_str()) == file_id) {
      if (p_path != nullptr) *p_path = folder + e.name;
      return BTUI_RC_UID_ITEM;
    }
  }
  return BTUI_RC_UID_NONE;
}

BOOLEAN btui_platform_rc_read_item(const std::string& path, std::string* p_media, std::string* p_meta) {
  std::FILE* f = os::OpenFile(path, "rb");
  if (f == nullptr) return FALSE;
  std::string* lines[] = {p_media, p_meta};
  // Both lines are read even if an output is null, so that p_meta still gets the second line. A
  // missing line gives an empty string, and the result stays TRUE.
  for (std::string* p_line : lines) {
    char buf[BTUI_RC_ITEM_LINE_LEN + 1] = {};
    if (std::fgets(buf, sizeof buf, f) == nullptr) buf[0] = '\0';
    size_t n = std::strlen(buf);
    // The rest of a line longer than the buffer is not the next line.
    if (n != 0 && buf[n - 1] != '\n') {
      // With a line of exactly 31 characters, fgets fills the buffer before reaching the newline;
      // this loop then consumes just that newline.
      for (int c = std::fgetc(f); c != EOF && c != '\n'; c = std::fgetc(f)) {
      }
    }
    // Two rounds are enough to strip a CR LF pair; further line-end characters before it stay in
    // the text.
    for (int k = 0; k < 2 && n != 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n'); ++k) buf[--n] = '\0';
    if (p_line != nullptr) *p_line = buf;
  }
  std::fclose(f);
  return TRUE;
}

UINT32 btui_platform_rc_count_items(const std::string& path) { return static_cast<UINT32>(ListTree(path).size()); }

UINT8 btui_platform_rc_change_path(UINT8 direction, const UINT8* p_uid, UINT32* p_num_items) {
  tBTUI_RC_BROWSE& b = btui_rc_browse;
  bool moved = false;
  if (direction == BTUI_RC_DIR_UP) {
    // The root has no parent, so the position stays as it is.
    if (b.depth <= 1) return AVRC_STS_BAD_DIR;
    --b.depth;
    btui_platform_rc_build_path();
    moved = true;
  } else if (direction == BTUI_RC_DIR_DOWN) {
    if (b.depth < BTUI_RC_MAX_DEPTH) {
      // cur_path and cur_uid have to match the current depth before the subfolders are compared
      // with p_uid.
      btui_platform_rc_build_path();
      APPL_TRACE_DEBUG("cur av br path: %s", b.cur_path.c_str());
      for (const Entry& e : ListTree(b.cur_path)) {
        // A name the folder table cannot hold whole could not be walked back to.
        if (!e.folder || e.name.size() > BTUI_RC_FOLDER_NAME_LEN) continue;
        UINT8 uid[BTUI_RC_UID_LEN];
        std::memcpy(uid, b.cur_uid, sizeof uid);
        // The candidate is the current UID with the subfolder's id added at this level, compared
        // over all 8 bytes, so only a direct child is entered. At depth 2 inside folder 02, a
        // child with id 5 matches 02 05 and zeros, but not 05 and zeros.
        uid[b.depth - 1] = btui_platform_rc_get_folder_id(e.name.c_str());
        if (std::memcmp(uid, p_uid, sizeof uid) != 0) continue;
        // depth is below BTUI_RC_MAX_DEPTH here, so the slot exists. Its name is filled before
        // depth grows, because the rebuild reads the names of all levels below depth but the
        // root's.
        tBTUI_RC_FOLDER& f = b.folders[b.depth];
        std::snprintf(f.name, sizeof f.name, "%s", e.name.c_str());
        f.name_len = static_cast<UINT16>(std::strlen(f.name));
        ++b.depth;
        btui_platform_rc_build_path();
        moved = true;
        break;
      }
    }
  } else {
    return AVRC_STS_BAD_DIR;
  }
  if (moved) {
    APPL_TRACE_DEBUG("new av br depth:%d, path: %s", b.depth, b.cur_path.c_str());
    if (p_num_items != nullptr) *p_num_items = btui_platform_rc_count_items(b.cur_path);
    return AVRC_STS_NO_ERROR;
  }
  // Reached only when a move down found no match; the position has not moved.
  return btui_platform_rc_get_item_name_by_uid(p_uid, nullptr) != BTUI_RC_UID_NONE ? kStsNotDir : kStsNotExist;
}

UINT8 btui_platform_rc_get_attrs(UINT16 charset, UINT8 count, const UINT32* p_ids, tAVRC_ATTR_ENTRY* p_out,
                                 UINT8 max_out, const std::string& item_path) {
  constexpr UINT8 kNone = 0xFF;
  constexpr UINT8 kAllIds = 8;
  APPL_TRACE_DEBUG("btui_platform_rc_get_attrs: %s", item_path.c_str());
  if (count == kNone || p_out == nullptr) return 0;
  std::string media, meta;
  if (!btui_platform_rc_read_item(item_path, &media, &meta)) return 0;
  const size_t dot = meta.rfind('.');
  if (dot != std::string::npos) meta.resize(dot);
  // The load replaces record set 0, and the entries returned point straight into it, so a caller
  // has to copy the texts before asking for another item.
  if (meta.empty() || !btui_read_meta_records(meta.c_str(), 0)) return 0;
  const tBTUI_AV_META_RECORD& rec = btui_av_meta_records[0];
  const int asked = count == 0 ? kAllIds : count;
  UINT8 n = 0;
  for (int i = 0; i < asked && n < max_out; ++i) {
    // Ids out of range or without a text are skipped, not answered with an empty entry, so the
    // result can be shorter than count. A null p_ids with a nonzero count yields id 0 and
    // therefore nothing.
    const UINT32 id = count == 0 ? static_cast<UINT32>(i + 1) : (p_ids != nullptr ? p_ids[i] : 0);
    if (id < 1 || id > BTUI_AV_META_NUM_ATTR || rec.p_attr[id - 1] == nullptr) continue;
    const char* p_text = rec.p_attr[id - 1];
    p_out[n].attr_id = id;
    p_out[n].name.charset_id = charset;
    p_out[n].name.str_len = static_cast<UINT16>(strnlen(p_text, BTUI_AV_META_BLOCK_SIZE));
    p_out[n].name.p_str = reinterpret_cast<UINT8*>(const_cast<char*>(p_text));
    ++n;
  }
  APPL_TRACE_DEBUG("count:%d", n);
  return n;
}

UINT8 btui_platform_rc_get_items(UINT16 charset, UINT8 scope, UINT32 start, UINT32 end, UINT8 attr_count,
                                 const UINT32* p_attr_ids, tBTUI_RC_LISTING* p_out) {
  constexpr UINT8 kNowPlayingId = 2;
  constexpr UINT8 kAllIds = 8;
  constexpr UINT32 kTitle = 1;
  tBTUI_RC_LISTING& out = *p_out;
  // Drops the previous answer, and with it the storage its items point into.
  out = {};
  std::string path;
  UINT8 folder_uid[BTUI_RC_UID_LEN] = {};
  size_t level = 0;  // the UID byte a subfolder's id goes into
  // This scope lists a fixed folder and leaves the browsing position alone; any other value lists
  // the current folder.
  if (scope == 3) {
    path = btui_platform_rc_top_path() + "02now_playing\\";
    folder_uid[0] = kNowPlayingId;
    level = 1;
  } else {
    btui_platform_rc_build_path();
    path = btui_rc_browse.cur_path;
    std::memcpy(folder_uid, btui_rc_browse.cur_uid, sizeof folder_uid);
    level = static_cast<size_t>(btui_rc_browse.depth - 1);
  }
  APPL_TRACE_DEBUG("btui_platform_rc_get_items path: %s", path.c_str());
  const std::vector<Entry> entries = ListTree(path);
  if (entries.empty() || start >= entries.size()) return AVRC_STS_BAD_RANGE;
  // Names and texts live in the listing until the answer is built.
  auto keep = [&](const std::string& text) -> tAVRC_FULL_NAME {
    // Growing a deque at its end leaves the existing strings in place. In a vector they could
    // move, and the pointers already handed out to short texts would dangle.
    out.texts.push_back(text);
    const std::string& t = out.texts.back();
    return {charset, static_cast<UINT16>(t.size()), reinterpret_cast<UINT8*>(const_cast<char*>(t.data()))};
  };
  // `end` is inclusive: start 0 and end 0 give one entry. An `end` past the last entry just stops
  // there.
  for (size_t i = start; i < entries.size() && i <= end && out.items.size() < BTUI_RC_MAX_LISTED; ++i) {
    const Entry& e = entries[i];
    tAVRC_ITEM item{};
    if (e.folder) {
      item.item_type = AVRC_ITEM_FOLDER;
      std::memcpy(item.u.folder.uid, folder_uid, BTUI_RC_UID_LEN);
      if (level < BTUI_RC_UID_LEN) item.u.folder.uid[level] = btui_platform_rc_get_folder_id(e.name.c_str());
      item.u.folder.type = 0;
      item.u.folder.playable = 0;
      item.u.folder.name = keep(e.name.substr(0, BTUI_RC_FOLDER_NAME_LEN));
      APPL_TRACE_DEBUG("folder: %s, id:0x%02x", e.name.c_str(), btui_platform_rc_get_folder_id(e.name.c_str()));
    } else {
      const UINT32 id = static_cast<UINT32>(btui_platform_rc_get_file_id(e.name.c_str()));
      item.item_type = AVRC_ITEM_MEDIA;
      std::memcpy(item.u.media.uid, folder_uid, 4);
      // The file id is stored high byte first, as btui_platform_rc_get_item_name_by_uid reads it:
      // 0x12345678 becomes 12 34 56 78.
      for (int b = 0; b < 4; ++b) item.u.media.uid[4 + b] = static_cast<UINT8>(id >> (24 - 8 * b));
      item.u.media.type = 0;  // audio
      const std::string item_path = path + e.name;
      // The title names the item; an item without one goes by its file name.
      tAVRC_ATTR_ENTRY title[1];
      const bool titled = btui_platform_rc_get_attrs(charset, 1, &kTitle, title, 1, item_path) == 1 &&
                          title[0].name.str_len != 0;
      // The title still lies in record set 0, so it has to be copied before the next
      // btui_platform_rc_get_attrs call loads the set again.
      item.u.media.name = keep(titled ? std::string(reinterpret_cast<const char*>(title[0].name.p_str),
                                                    title[0].name.str_len)
                                      : e.name);
      tAVRC_ATTR_ENTRY found[kAllIds];
      const UINT8 n = btui_platform_rc_get_attrs(charset, attr_count, p_attr_ids, found, kAllIds, item_path);
      out.attrs.emplace_back();
      std::vector<tAVRC_ATTR_ENTRY>& kept = out.attrs.back();
      for (UINT8 k = 0; k < n; ++k) {
        tAVRC_ATTR_ENTRY a = found[k];
        a.name = keep(std::string(reinterpret_cast<const char*>(a.name.p_str), a.name.str_len));
        kept.push_back(a);
      }
      item.u.media.attr_count = static_cast<UINT8>(kept.size());
      // Taken only after the last push_back, since growing `kept` can move its entries. The vector
      // itself sits in a deque and stays in place as later items are added.
      item.u.media.p_attr_list = kept.empty() ? nullptr : kept.data();
      APPL_TRACE_DEBUG("[%d] file: x%x, %s", static_cast<int>(i), id, e.name.c_str());
    }
    out.items.push_back(item);
  }
  return AVRC_STS_NO_ERROR;
}
