// The message access client's files and call-outs.
#include "app/profiles/btapp_mce_co.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bta/obex/bta_fs_co.h"
#include "bta/obex/bta_ma_api.h"
#include "bta/obex/bta_mce_api.h"
#include "bta/obex/bta_mce_co.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/fs.h"

namespace {

constexpr const char* kMceFolder = "test_files\\mce";
// The file-name prefix and the message type of each instance index.
constexpr const char* kPrefixes[BTUI_MCE_NUM_INST] = {"GSM_SMS", "MAIL_HOME", "CDMA_SMS", "MAIL_WORK"};
// Indexed by instance like the prefixes. The comparison is exact, so an SMS_GSM report arriving on
// index 3 is dropped, while EMAIL is accepted on both 1 and 3.
constexpr const char* kMsgTypes[BTUI_MCE_NUM_INST] = {"SMS_GSM", "EMAIL", "SMS_CDMA", "EMAIL"};
constexpr UINT8 kEvtTypes = 10;

// Written files: descriptor -> temporary and final name.
std::map<int, std::pair<std::string, std::string>> g_temps;

// An empty text fails as well as an over-long one, so callers need no length check of their own.
bool is_hex(const char* p, size_t len) {
  if (len == 0 || len > BTA_MA_HANDLE_TEXT_LEN) return false;
  for (size_t i = 0; i < len; ++i) {
    const char c = p[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The text is built from pointer and length because the field carries its own length. A null field
// and a field of length zero both come out empty.
std::string text_of(const UINT8* p, UINT16 len) {
  return p != nullptr ? std::string(reinterpret_cast<const char*>(p), len) : std::string();
}

// Asks for the names of codes 0 to 9 and skips a code that has no name. The comparison is exact
// and case-sensitive.
bool is_known_event(const std::string& type) {
  for (UINT8 i = 0; i < kEvtTypes; ++i) {
    const char* p_name = bta_ma_evt_typ_to_string(i);
    if (p_name != nullptr && type == p_name) return true;
  }
  return false;
}

void default_open(int fd, UINT8 status, UINT32 size, UINT16 evt, UINT8 inst) {
  bta_mce_ci_open(fd, status, size, evt, inst);
}
void default_read(UINT8 status, UINT16 n, UINT16 evt, UINT16 sess) { bta_mce_ci_read_upload_msg(status, n, evt, sess); }

}  // namespace

tBTAPP_MCE_CI btapp_mce_ci = {default_open, default_read};

void btapp_mce_ci_reset() { btapp_mce_ci = {default_open, default_read}; }

// Assigns slot by slot instead of replacing the table, so a write call-out that is already
// installed stays in place.
void btapp_mce_co_install() {
  bta_mce_co_funcs.open = bta_mce_co_open;
  bta_mce_co_funcs.close = btapp_mce_co_close;
  bta_mce_co_funcs.discard = btapp_mce_co_discard;
  bta_mce_co_funcs.read_upload_msg = bta_mce_co_read_upload_msg;
  bta_mce_co_funcs.get_msg_path = bta_mce_co_get_msg_path;
  bta_mce_co_funcs.access = btapp_mce_co_access;
}

// Index 2 with type 1 gives "<root>\test_files\mce\mas_3\notif": folders count from 1, indexes
// from 0. The output is emptied first, so a refused type or index leaves an empty string.
bool btui_platform_mce_get_path(UINT8 inst_idx, UINT8 path_type, char* p_out, size_t size) {
  if (p_out == nullptr || size == 0) return false;
  p_out[0] = '\0';
  if (path_type != BTUI_MCE_PATH_MSG && path_type != BTUI_MCE_PATH_NOTIF) {
    APPL_TRACE_ERROR("btui_platform_mce_get_path incorrect path_type=%d", path_type);
    return false;
  }
  if (inst_idx >= BTUI_MCE_NUM_INST) return false;
  const int n = std::snprintf(p_out, size, "%s\\%s\\mas_%d\\%s", btui_cfg.root_path, kMceFolder, inst_idx + 1,
                              path_type == BTUI_MCE_PATH_MSG ? "msg" : "notif");
  // snprintf returns the length it needed, so n equal to size already means the last character was
  // cut. A cut path could name another folder, hence it is emptied.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    p_out[0] = '\0';
    return false;
  }
  return true;
}

void bta_mce_co_open(const char* p_path, int oflags, UINT32, UINT16 evt, UINT8 mas_inst_id, UINT8 app_id) {
  // Only the access mode and the create, exclusive and truncate bits reach the file layer; other
  // bits the caller passes are dropped.
  const int flags = oflags & (BTA_FS_O_MODE_MASK | BTA_FS_O_CREAT | BTA_FS_O_EXCL | BTA_FS_O_TRUNC);
  const bool writes = (flags & BTA_FS_O_MODE_MASK) != BTA_FS_O_RDONLY;
  std::string path = p_path != nullptr ? p_path : "";
  std::string temp;
  if (writes) {
    // Written under a reserved name beside the file until the whole message is there.
    const size_t cut = path.find_last_of("\\/");
    // The prefix goes after the last separator: "d\a.txt" becomes "d\", the prefix, then "a.txt".
    // Staying in the same folder lets close finish with a replace by name.
    temp = (cut == std::string::npos ? std::string() : path.substr(0, cut + 1)) + BTA_FS_TEMP_PREFIX +
           (cut == std::string::npos ? path : path.substr(cut + 1));
  }
  os::FsError err = os::FsError::kNone;
  // An empty path is not opened at all. It leaves err at kNone and so is answered as a plain
  // failure.
  const int fd = path.empty() ? -1 : os::FileOpen(writes ? temp : path, flags, &err);
  UINT32 size = 0;
  os::FileStat st;
  if (fd >= 0 && os::FileStatOpen(fd, &st)) size = static_cast<UINT32>(st.size);
  // Only descriptors opened for writing get an entry. Close and discard use its presence to tell a
  // written file from one that was merely read.
  if (fd >= 0 && writes) g_temps[fd] = {temp, path};
  APPL_TRACE_DEBUG("[CO] bta_mce_co_open: handle:%d err:%d, flags:%x, app id:%d", fd, static_cast<int>(err), oflags,
                   app_id);
  const UINT8 status =
      fd >= 0 ? BTA_MCE_CO_OK : (err == os::FsError::kAccessDenied ? BTA_MCE_CO_EACCES : BTA_MCE_CO_FAIL);
  // Failures are answered here too, with descriptor -1 and size 0.
  btapp_mce_ci.open(fd, status, size, evt, mas_inst_id);
}

// For a descriptor that was only read, the result is that of the close alone. For a written one,
// success also needs the temporary to have taken the final name.
UINT16 btapp_mce_co_close(int fd, UINT8) {
  const bool closed = os::FileClose(fd);
  const auto it = g_temps.find(fd);
  if (it == g_temps.end()) return closed ? BTA_MCE_CO_OK : BTA_MCE_CO_FAIL;
  // Copied because erasing the entry invalidates the iterator. The entry must go on every path:
  // the system can hand out the same descriptor number again, and a stale entry would make closing
  // that later file act on the old names.
  const std::pair<std::string, std::string> names = it->second;
  g_temps.erase(it);
  // A failed close skips the replace, so content that may be incomplete does not take the final
  // name. Either failure ends with the temporary removed.
  if (closed && os::ReplaceFileOnDisk(names.first, names.second)) return BTA_MCE_CO_OK;
  os::RemoveFile(names.first);
  return BTA_MCE_CO_FAIL;
}

// Reports success whatever happens, also for a descriptor without an entry, which is simply
// closed.
UINT16 btapp_mce_co_discard(int fd, UINT8) {
  os::FileClose(fd);
  const auto it = g_temps.find(fd);
  if (it != g_temps.end()) {
    os::RemoveFile(it->second.first);
    g_temps.erase(it);
  }
  return BTA_MCE_CO_OK;
}

void bta_mce_co_read_upload_msg(int fd, UINT16 session_handle, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 app_id) {
  // A null buffer takes the same path as a read error, so the client still gets its answer.
  const int32_t n = p_buf != nullptr ? os::FileRead(fd, p_buf, nbytes) : -1;
  if (n < 0) {
    APPL_TRACE_ERROR("[CO] bta_mce_co_read_upload_msg: handle:%d error=%d app_id:%d", fd,
                     static_cast<int>(os::LastSystemError()), app_id);
    btapp_mce_ci.read(BTA_MCE_CO_FAIL, 0, evt, session_handle);
    return;
  }
  // Asked for 1000 bytes with 400 left, the answer is EOF with 400. When the file ends exactly on
  // a full read the status is still OK, and the next read reports EOF with 0 bytes.
  btapp_mce_ci.read(n < nbytes ? BTA_MCE_CO_EOF : BTA_MCE_CO_OK, static_cast<UINT16>(n), evt, session_handle);
}

BOOLEAN bta_mce_co_get_msg_path(const char* p_handle, UINT8 mas_inst_id, char* p_path, UINT16 size, UINT8) {
  if (p_path == nullptr || size == 0) return FALSE;
  p_path[0] = '\0';
  // A handle from a peer never names a file outside the msg folder.
  if (p_handle == nullptr || !is_hex(p_handle, std::strlen(p_handle))) return FALSE;
  APPL_TRACE_DEBUG("bta_mce_co_get_msg_path handle=%s", p_handle);
  // The fixed part after the root, up to "\mas_4\notif", takes at most 27 characters, so 40 extra
  // hold it and the terminator.
  char folder[BTUI_ROOT_PATH_LEN + 40];
  if (!btui_platform_mce_get_path(mas_inst_id, BTUI_MCE_PATH_MSG, folder, sizeof folder)) return FALSE;
  const int n = std::snprintf(p_path, size, "%s\\%s.txt", folder, p_handle);
  if (n < 0 || n >= size) {
    p_path[0] = '\0';
    return FALSE;
  }
  return TRUE;
}

// A missing file and other errors share the failure status; only a denied access is told apart.
UINT16 btapp_mce_co_access(const char* p_path, UINT8) {
  if (p_path == nullptr) return BTA_MCE_CO_FAIL;
  switch (os::PathAccess(p_path, BTA_FS_ACC_READ)) {
    case os::FsError::kNone: return BTA_MCE_CO_OK;
    case os::FsError::kAccessDenied: return BTA_MCE_CO_EACCES;
    default: return BTA_MCE_CO_FAIL;
  }
}

// There is one file per instance and event type, so a later report of the same type replaces the
// earlier one: index 0 with MemoryFull writes GSM_SMS_MemoryFull.txt each time.
bool btui_platform_mce_save_evt_rpt(UINT8 inst_idx, const tXML_EVT_RPT_ENTRY* p_entry) {
  APPL_TRACE_DEBUG("btui_platform_mce_save_evt_rpt");
  if (p_entry == nullptr || inst_idx >= BTUI_MCE_NUM_INST) return false;
  const std::string type = text_of(p_entry->p_type, p_entry->type_len);
  const std::string handle = text_of(p_entry->p_handle, p_entry->handle_len);
  // The type names the file: only the event types of a report are taken.
  bool keep = is_known_event(type);
  // A report with a handle must pass both the handle check and the message type check. Without
  // this split, a message event that lacks its handle would be kept as if it were a memory event.
  if (keep && !handle.empty())
    keep = is_hex(handle.data(), handle.size()) &&
           text_of(p_entry->p_msg_type, p_entry->msg_type_len) == kMsgTypes[inst_idx];
  else if (keep)
    keep = type == "MemoryFull" || type == "MemoryAvailable";
  char folder[BTUI_ROOT_PATH_LEN + 40];
  char name[64];
  // Runs before keep is tested, so an unknown type may be cut to the buffer here; such a name is
  // refused just below and not used.
  std::snprintf(name, sizeof name, "%s_%s.txt", kPrefixes[inst_idx], type.c_str());
  char path[BTUI_ROOT_PATH_LEN + 120];
  // The order matters: folder is filled by the third test and read by the fourth, and the checks
  // on the type and name come before either path is built.
  if (!keep || !bta_fs_name_ok(name, static_cast<UINT16>(std::strlen(name))) ||
      !btui_platform_mce_get_path(inst_idx, BTUI_MCE_PATH_NOTIF, folder, sizeof folder) ||
      !bta_fs_join_path(path, sizeof path, folder, name)) {
    APPL_TRACE_ERROR("Unable to save rcv msg notification report");
    return false;
  }
  // The order of this table is the order of the lines in the file.
  const struct {
    const char* key;
    const UINT8* p;
    UINT16 len;
  } fields[] = {{"type", p_entry->p_type, p_entry->type_len},
                {"handle", p_entry->p_handle, p_entry->handle_len},
                {"folder", p_entry->p_folder, p_entry->folder_len},
                {"old_folder", p_entry->p_old_folder, p_entry->old_folder_len},
                {"msg_type", p_entry->p_msg_type, p_entry->msg_type_len},
                {"datetime", p_entry->p_datetime, p_entry->datetime_len},
                {"subject", p_entry->p_subject, p_entry->subject_len},
                {"sender_name", p_entry->p_sender_name, p_entry->sender_name_len},
                {"priority", p_entry->p_priority, p_entry->priority_len}};
  std::string text;
  for (const auto& f : fields) {
    // A field absent from the report gets no line, while one present but empty is written as "<>"
    // after its key.
    if (f.p == nullptr) continue;
    std::string value = text_of(f.p, f.len);
    // One line per field whatever the peer put in a value.
    for (char& c : value)
      if (c == '\r' || c == '\n') c = ' ';
    // A priority of "no" becomes the line priority = "<no>", quotes included.
    text += std::string(f.key) + " = \"<" + value + ">\"\n";
  }
  const std::string temp = std::string(folder) + "\\" + BTA_FS_TEMP_PREFIX + name;
  os::FsError err = os::FsError::kNone;
  // Truncating clears what an interrupted earlier save may have left under the same temporary
  // name.
  const int fd = os::FileOpen(temp, BTA_FS_O_WRONLY | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, &err);
  bool ok = fd >= 0;
  size_t done = 0;
  // A write may take only part of the text, so the loop goes on from done. A result of 0 counts as
  // failure, otherwise the loop could spin without progress.
  while (ok && done < text.size()) {
    const int32_t n = os::FileWrite(fd, text.data() + done, static_cast<uint32_t>(text.size() - done));
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The close stands first in the condition so that the descriptor is released even after a failed
  // write.
  if (fd >= 0) ok = os::FileClose(fd) && ok;
  ok = ok && os::ReplaceFileOnDisk(temp, path);
  if (!ok) {
    os::RemoveFile(temp);
    APPL_TRACE_ERROR("Unable to save rcv msg notification report");
  }
  return ok;
}
