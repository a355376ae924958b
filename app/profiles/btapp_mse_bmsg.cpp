// The messages of the message store as bMessages.
#include "app/profiles/btapp_mse_bmsg.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/profiles/btapp_ma.h"
#include "app/profiles/btapp_mse_keys.h"
#include "app/profiles/btapp_mse_list.h"
#include "bta/obex/bta_fs_co.h"
#include "bta/sys/bta_sys.h"
#include "os/fs.h"

namespace {

// Turns the key file of a stored message into a bMessage file, and turns a pushed bMessage into a
// listing entry. For a build, the file's text is split into lines, fill_bmsg walks them with one
// shared cursor to add the header, originators, nested envelopes and body to a bMessage object,
// and the object is then written to a temporary that replaces the final file. Because counts and
// the lines they announce are found through that cursor, the order of the reads must match the
// order of the lines in the key file. The entry for a pushed message needs no key file.
constexpr int kMaxVcards = 64;  // per originator list or envelope: more is not a message of ours

// The key file's lines read in order: a search goes on from the line after the last key found
// (or from the first line), a next-line read takes only the next line that is not a comment.
class KeyLines {
 public:
  // Splits at LF and leaves a CR on the line, since btapp_mse_line_key drops it. A text ending in
  // LF yields no extra empty line.
  explicit KeyLines(const std::string& content) {
    size_t at = 0;
    while (at < content.size()) {
      size_t end = content.find('\n', at);
      if (end == std::string::npos) end = content.size();
      lines_.push_back(content.substr(at, end - at));
      at = end + 1;
    }
  }

  // Moves the cursor just past the line found; a failed search leaves it where it was, so an
  // optional key can be tried without losing the place.
  bool Search(const char* p_key, bool from_start, std::string* p_rest) {
    for (size_t i = from_start ? 0 : at_; i < lines_.size(); ++i) {
      if (!btapp_mse_line_key(lines_[i], p_key, p_rest)) continue;
      at_ = i + 1;
      return true;
    }
    return false;
  }

  // A blank line is not a comment, so it makes the read fail. On failure the cursor does not move,
  // not even past the comments looked over, and the caller can try another key on the same line.
  bool Next(const char* p_key, std::string* p_rest) {
    size_t i = at_;
    while (i < lines_.size() && IsComment(lines_[i])) ++i;
    if (i == lines_.size() || !btapp_mse_line_key(lines_[i], p_key, p_rest)) return false;
    at_ = i + 1;
    return true;
  }

  // The cursor has already passed the key's line when its value turns out to be no number, so
  // false does not tell whether the cursor moved.
  bool Number(const char* p_key, bool from_start, long* p_value) {
    std::string rest;
    return Search(p_key, from_start, &rest) && btapp_mse_value_number(rest, p_value);
  }
  bool NextNumber(const char* p_key, long* p_value) {
    std::string rest;
    return Next(p_key, &rest) && btapp_mse_value_number(rest, p_value);
  }
  bool NextText(const char* p_key, char* p_out, size_t size) {
    std::string rest;
    return Next(p_key, &rest) && btapp_mse_value_text(rest, p_out, size);
  }

 private:
  static bool IsComment(const std::string& line) {
    const size_t k = line.find_first_not_of(" \t");
    return k != std::string::npos && line[k] == '#';
  }
  std::vector<std::string> lines_;
  // Index of the line where the next read goes on; equal to lines_.size() once the last line was
  // taken.
  size_t at_ = 0;
};

// One vCard's five lines; read when its EMAIL line was found. Version 0 (2.1) never gets FN.
bool read_vcard(KeyLines& k, tBTA_MA_BMSG_VCARD* p_vcard) {
  char text[BTAPP_MSE_BMSG_TEXT_LEN + 1];
  long version = 0;
  if (k.NextNumber("vcard_version", &version)) {
    BTA_MaBmsgSetVcardVersion(p_vcard, static_cast<tBTA_MA_VCARD_VERSION>(version));
    APPL_TRACE_DEBUG("Vcard version=%d", static_cast<int>(version));
  }
  // The rows stand in the order of the file's lines, because each one is tried at the cursor.
  // Moving FN after TEL here would make FN fail on files laid out N, FN, TEL, EMAIL.
  const struct {
    const char* key;
    tBTA_MA_VCARD_PROPERTY prop;
  } props[] = {{"vcard_N", BTA_MA_VCARD_PROP_N},
               {"vcard_FN", BTA_MA_VCARD_PROP_FN},
               {"vcard_TEL", BTA_MA_VCARD_PROP_TEL},
               {"vcard_EMAIL", BTA_MA_VCARD_PROP_EMAIL}};
  bool read = false;
  for (const auto& p : props) {
    // A missing line is passed over without moving the cursor: with no vcard_FN line, vcard_TEL is
    // tried on the line after vcard_N.
    if (!k.NextText(p.key, text, sizeof text)) continue;
    // Set before the test for empty text, so "vcard_EMAIL = <>" completes the vCard although no
    // EMAIL property is added.
    if (p.prop == BTA_MA_VCARD_PROP_EMAIL) read = true;
    if (text[0] == '\0' || (p.prop == BTA_MA_VCARD_PROP_FN && version == BTA_MA_VCARD_VERSION_21)) continue;
    if (BTA_MaBmsgAddVcardProp(p_vcard, p.prop, text, nullptr) == nullptr) return false;
  }
  return read;
}

bool add_orig_vcards(KeyLines& k, tBTA_MA_BMSG* p_bmsg) {
  long n = 0;
  // Searches on from the folder_path line that fill_bmsg found last, so num_origs has to stand
  // below it. Zero is accepted and adds no originator; 65 is refused.
  if (!k.Number("num_origs", false, &n) || n < 0 || n > kMaxVcards) return false;
  for (long i = 0; i < n; ++i) {
    tBTA_MA_BMSG_VCARD* p_vcard = BTA_MaBmsgAddOrigToBmsg(p_bmsg);
    if (p_vcard == nullptr || !read_vcard(k, p_vcard)) return false;
  }
  return true;
}

bool add_body_contents(KeyLines& k, tBTA_MA_BMSG_BODY* p_body) {
  long contents = 0;
  // A body without a content count is still valid and stays empty, hence true. Once a count is
  // given, missing lines below it are failures.
  if (!k.Number("num_body_contents", false, &contents) || contents < 0) return true;
  APPL_TRACE_DEBUG("num_body_contents=%d", static_cast<int>(contents));
  char text[BTAPP_MSE_BMSG_TEXT_LEN + 1];
  for (long c = 0; c < contents; ++c) {
    tBTA_MA_BMSG_CONTENT* p_content = BTA_MaBmsgAddContentToBody(p_body);
    long fragments = 0;
    // Each content part needs its own count line further down, so a num_body_contents larger than
    // the file holds ends here with false.
    if (p_content == nullptr || !k.Number("num_msg_fragments", false, &fragments)) return false;
    for (long f = 0; f < fragments; ++f) {
      if (!k.NextText("msg_fragment", text, sizeof text)) {
        APPL_TRACE_DEBUG("unable to read msg_fragment");
        return false;
      }
      // Pieces of one content part are written back to back: all but the last end their line.
      std::string piece = text;
      // With 3 fragments, pieces 0 and 1 get CR LF and piece 2 is added as it is.
      if (f + 1 < fragments) piece += "\r\n";
      BTA_MaBmsgAddMsgContent(p_content, piece.c_str());
    }
  }
  return true;
}

bool add_body(KeyLines& k, tBTA_MA_BMSG_ENVELOPE* p_env, tBTA_MA_CHARSET charset) {
  tBTA_MA_BMSG_BODY* p_body = BTA_MaBmsgAddBodyToEnv(p_env);
  if (p_body == nullptr) return false;
  long v = 0;
  // Part id and language are searched from the top and move the cursor to wherever they stand, so
  // they must be read before the charset section is located.
  if (k.Number("bbody_PARTID", true, &v)) BTA_MaBmsgSetBodyPartid(p_body, static_cast<UINT16>(v));
  BTA_MaBmsgSetBodyLanguage(p_body, k.Number("bbody_LANGUAGE", true, &v) ? static_cast<tBTA_MA_BMSG_LANGUAGE>(v)
                                                                          : BTA_MA_BMSG_LANG_UNSPECIFIED);
  std::string rest;
  if (charset == BTA_MA_CHARSET_UTF_8) {
    if (k.Search("start_of_utf8_charset", true, &rest)) BTA_MaBmsgSetBodyCharset(p_body, BTA_MA_CHARSET_UTF_8);
  } else if (k.Search("start_of_native_charset", true, &rest)) {
    BTA_MaBmsgSetBodyCharset(p_body, BTA_MA_CHARSET_NATIVE);
    // The encoding counts only on the next line that is not a comment. If it is absent, the cursor
    // still stands right after the section's start, ready for the content count.
    BTA_MaBmsgSetBodyEncoding(p_body, k.NextNumber("bbody_ENCODING", &v) ? static_cast<tBTA_MA_BMSG_ENCODING>(v)
                                                                         : BTA_MA_BMSG_ENC_8BIT);
  }
  // Relies on the cursor left by the charset search: that is what picks this charset's
  // num_body_contents when the file holds a section for both. Any search from the start placed in
  // between would break it.
  return add_body_contents(k, p_body);
}

// The bMessage of the key file's lines; false when a mandatory key is missing.
bool fill_bmsg(KeyLines& k, tBTA_MA_BMSG* p_bmsg, tBTA_MA_CHARSET charset) {
  long build = 0, read = 0, type = 0, levels = 0;
  char text[BTAPP_MSE_BMSG_TEXT_LEN + 1];
  std::string rest;
  if (!k.Number("build_bMessage", true, &build) || build == 0) {
    APPL_TRACE_DEBUG("no data to build bMessage");
    return false;
  }
  // folder_path is searched last on purpose of order: add_orig_vcards goes on from the cursor it
  // leaves.
  if (!k.Number("read", true, &read) || !k.Number("type", true, &type) || !k.Search("folder_path", true, &rest) ||
      !btapp_mse_value_text(rest, text, sizeof text)) {
    APPL_TRACE_DEBUG("no read_status, msg_type or folder defined");
    return false;
  }
  BTA_MaBmsgSetReadSts(p_bmsg, read != 0 ? 1 : 0);
  BTA_MaBmsgSetMsgType(p_bmsg, static_cast<tBTA_MA_MSG_TYPE>(type));
  BTA_MaBmsgSetFolder(p_bmsg, text);
  if (!add_orig_vcards(k, p_bmsg)) return false;
  if (!k.Number("num_env_levels", true, &levels) || levels < 0 || levels > BTA_MA_BMSG_MAX_ENV_DEPTH) return false;
  tBTA_MA_BMSG_ENVELOPE* p_env = nullptr;
  for (long level = 0; level < levels; ++level) {
    // Each level goes inside the one before, so after the loop p_env is the innermost envelope,
    // the one that gets the body.
    p_env = level == 0 ? BTA_MaBmsgAddEnvToBmsg(p_bmsg) : BTA_MaBmsgAddEnvToEnv(p_env);
    const std::string key = "num_recips_level_" + std::to_string(level + 1);
    long recips = 0;
    // Levels count from 0 here and from 1 in the file: level 0 reads num_recips_level_1. The
    // search leaves the cursor on the line after the count, where the first recipient's vCard must
    // begin.
    if (p_env == nullptr || !k.Number(key.c_str(), true, &recips) || recips < 0 || recips > kMaxVcards) return false;
    for (long r = 0; r < recips; ++r) {
      tBTA_MA_BMSG_VCARD* p_vcard = BTA_MaBmsgAddRecipToEnv(p_env);
      if (p_vcard == nullptr || !read_vcard(k, p_vcard)) return false;
    }
  }
  // With 0 levels there is no envelope to hold a body, and the bMessage is complete without one.
  return p_env == nullptr || add_body(k, p_env, charset);
}

}  // namespace

std::string btapp_mse_bmsg_file_name(const std::string& handle, tBTA_MA_CHARSET charset) {
  return handle + (charset == BTA_MA_CHARSET_UTF_8 ? "_utf8.txt" : "_native.txt");
}

// The bMessage is filled completely before a file is opened, so a key file with missing keys
// leaves the folder untouched.
BOOLEAN btapp_mse_build_bmsg_file(const std::string& key_path, const std::string& folder, const std::string& handle,
                                  tBTA_MA_CHARSET charset) {
  APPL_TRACE_DEBUG("bta_mse_build_bmsg_file");
  std::string content;
  tBTA_MA_BMSG* p_bmsg = nullptr;
  // The object is created only after the key file was read, so this early return has nothing to
  // free.
  if (!btapp_mse_read_key_file(key_path, &content) || (p_bmsg = BTA_MaBmsgCreate()) == nullptr) {
    APPL_TRACE_ERROR("file open error or bMessage create problem");
    return FALSE;
  }
  KeyLines k(content);
  bool ok = fill_bmsg(k, p_bmsg, charset);
  if (ok) {
    const std::string path = folder + "\\" + btapp_mse_bmsg_file_name(handle, charset);
    const std::string temp = path + ".tmp";
    tBTA_MA_STREAM stream;
    ok = BTA_MaInitFileStream(&stream, temp.c_str(), BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC);
    if (ok) {
      ok = BTA_MaBuildMapBmsgObj(p_bmsg, &stream) == BTA_MA_STATUS_OK;
      // The close stands left of "&& ok" so that it runs even when the build failed; a failed
      // close also makes the whole build fail.
      ok = BTA_MaCloseStream(&stream) == 0 && ok;
      // Must follow the close. The temporary replaces an earlier file of that name only after both
      // build and close succeeded; otherwise it is removed.
      ok = ok && os::ReplaceFileOnDisk(temp, path);
      if (!ok) os::RemoveFile(temp);
    }
  }
  if (!ok) APPL_TRACE_DEBUG("bMessage build failed or not data to build");
  BTA_MaBmsgFree(p_bmsg);
  return ok ? TRUE : FALSE;
}

void btapp_mse_pushed_entry(const tBTA_MA_BMSG* p_bmsg, const tBTA_MA_MSG_HANDLE handle,
                            tBTA_MSE_MSG_LIST_ENTRY* p_entry) {
  // Clears present_mask as well, so a field not set below reads as absent.
  std::memset(p_entry, 0, sizeof *p_entry);
  std::memcpy(p_entry->handle, handle, BTA_MA_HANDLE_SIZE);
  // A null value leaves both field and bit alone. The length is a constant, not the field's own
  // size, so each field passed in must hold BTA_MA_ML_TEXT_LEN + 1 characters.
  const auto set_text = [p_entry](char* p_field, const char* p_value, UINT32 bit) {
    if (p_value == nullptr) return;
    std::snprintf(p_field, BTA_MA_ML_TEXT_LEN + 1, "%s", p_value);
    p_entry->present_mask |= bit;
  };
  set_text(p_entry->subject, "Pushed Message", BTA_MA_ML_MASK_SUBJECT);
  char now[BTA_MSE_MSE_TIME_LEN + 1];
  btapp_mse_local_time_with_offset(now, sizeof now);
  // "YYYYMMDD", "T" and "HHMMSS" take 8 + 1 + 6 = 15 characters: "20240131T235959+0100" becomes
  // "20240131T235959".
  now[15] = '\0';  // without the offset
  std::snprintf(p_entry->date_time, sizeof p_entry->date_time, "%s", now);
  p_entry->present_mask |= BTA_MA_ML_MASK_DATETIME;
  const tBTA_MA_MSG_TYPE type = BTA_MaBmsgGetMsgType(p_bmsg);
  const tBTA_MA_BMSG_VCARD* p_orig = BTA_MaBmsgGetOrigFromBmsg(p_bmsg);
  set_text(p_entry->sender_name, BTA_MaBmsgGetVcardPropValue(BTA_MaBmsgGetVcardProp(p_orig, BTA_MA_VCARD_PROP_N)),
           BTA_MA_ML_MASK_SENDER_NAME);
  if (p_orig != nullptr)
    set_text(p_entry->sender_addressing, bta_ma_get_vcard_addr(type, p_orig), BTA_MA_ML_MASK_SENDER_ADDRESSING);
  const tBTA_MA_BMSG_VCARD* p_recip = BTA_MaBmsgGetRecipFromEnv(BTA_MaBmsgGetEnv(p_bmsg));
  if (p_recip != nullptr)
    set_text(p_entry->recipient_addressing, bta_ma_get_vcard_addr(type, p_recip), BTA_MA_ML_MASK_RECIPIENT_ADDRESSING);
  p_entry->type = type;
  p_entry->present_mask |= BTA_MA_ML_MASK_TYPE;
  // The size bit stays clear when no body is found, which tells an unknown size from a size of 0.
  if (const tBTA_MA_BMSG_BODY* p_body = bta_ma_find_body(BTA_MaBmsgGetEnv(p_bmsg))) {
    p_entry->size = bta_ma_get_body_text_length(p_body);
    p_entry->present_mask |= BTA_MA_ML_MASK_SIZE;
  }
  p_entry->reception_status = BTA_MA_RCV_STATUS_COMPLETE;
  p_entry->attachment_size = 0;
  p_entry->read = BTA_MaBmsgGetReadSts(p_bmsg) != 0;
  p_entry->present_mask |= BTA_MA_ML_MASK_RECEPTION_STATUS | BTA_MA_ML_MASK_ATTACHMENT_SIZE | BTA_MA_ML_MASK_READ;
}
