// The file-system call-outs on the platform's files (os/fs.h), confined to the program folder.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_util.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"
#include "os/fs.h"

namespace {

// Size of the stack buffer in copy_bytes. A file of 10000 bytes is copied as 4096, 4096 and 1808
// bytes, and a further read of 0 ends the loop.
constexpr size_t kCopyChunk = 4096;

// A file being written under a temporary name until it is closed.
struct PendingWrite {
  std::string temp;
  std::string final;
  bool replace;  // an existing file of the final name may be replaced
};
// Keyed by descriptor. open_temp and btapp_fs_adopt_temp add an entry; close, discard and copy
// take it out. An entry must go when its descriptor is closed, since the number can be given out
// again for another file. A descriptor with no entry here is closed without any rename.
std::map<int, PendingWrite> g_pending;

// One folder listing per app: the entries read at the first call, handed out one per call.
struct Search {
  // Given to the caller in refdata at the first call and compared at the later ones, so a caller
  // still holding an older listing cannot draw from a newer one.
  UINT32 ref;
  std::vector<os::FolderEntry> entries;
  size_t next;
};
// Keyed by app id, so a first call by an app ends the listing it had before.
std::map<UINT8, Search> g_searches;
UINT32 g_next_ref = 1;

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Upper-case ASCII letters of the name are folded, so "~CV~a.txt" counts too. The prefix constant
// is compared as it stands and must therefore stay in lower case.
bool has_temp_prefix(const char* name, size_t len) {
  if (len < static_cast<size_t>(BTA_FS_TEMP_PREFIX_LEN)) return false;
  for (int i = 0; i < BTA_FS_TEMP_PREFIX_LEN; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != BTA_FS_TEMP_PREFIX[i]) return false;
  }
  return true;
}

size_t last_sep(const std::string& path) {
  // The index runs one above the character looked at, so the unsigned counter can stop at 0
  // without wrapping.
  for (size_t i = path.size(); i > 0; --i)
    if (is_sep(path[i - 1])) return i - 1;
  return std::string::npos;
}

// The path when it lies below the program folder and takes no step out of it, else "".
std::string confined(const char* p_path) {
  if (p_path == nullptr) return {};
  const std::string path = p_path;
  std::string root = btui_cfg.root_path;
  while (!root.empty() && is_sep(root.back())) root.pop_back();
  // An empty root refuses every path. At least one character must follow the separator: with the
  // root "C:\srv" (6 characters) the shortest accepted path has 8, so the program folder itself is
  // refused.
  if (root.empty() || path.size() <= root.size() + 1 || path.size() > BTA_FS_MAX_PATH) return {};
  for (size_t i = 0; i < root.size(); ++i) {
    // Either kind of separator matches the other; all other characters must be equal, including
    // their case.
    if (is_sep(root[i]) ? !is_sep(path[i]) : root[i] != path[i]) return {};
  }
  // Without this test "C:\srv2\a" would pass as lying below "C:\srv".
  if (!is_sep(path[root.size()])) return {};
  // Every step below the root: no ".", "..", drive or stream, no temporary, no link.
  size_t start = root.size() + 1;
  // Only the steps after the root are checked, so a drive colon in the configured root does no
  // harm. An empty step, from a doubled or trailing separator, has length 0 and passes the name
  // tests.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_sep(path[end])) ++end;
    const char* step = path.c_str() + start;
    const size_t len = end - start;
    if ((len == 1 && step[0] == '.') || (len == 2 && step[0] == '.' && step[1] == '.')) return {};
    if (std::memchr(step, ':', len) != nullptr || has_temp_prefix(step, len)) return {};
    // No step through a link: it could lead out of the served folder.
    if (os::IsLink(path.substr(0, end))) return {};
    start = end + 1;
  }
  return path;
}

// The temporary lies in the same folder as its final file, so commit only has to change the name:
// "C:\srv\a.txt" gives "C:\srv\~cv~a.txt". Without a separator npos + 1 wraps to 0 and the prefix
// goes in front of the whole name.
std::string temp_of(const std::string& final) {
  const size_t sep = last_sep(final);
  return final.substr(0, sep + 1) + BTA_FS_TEMP_PREFIX + final.substr(sep + 1);
}

// Errors without a case of their own, a missing file among them, become BTA_FS_CO_FAIL. Callers
// that need a finer answer, such as btapp_fs_co_rmdir for a folder that is not empty, test the
// error themselves first.
UINT16 status_of(os::FsError e) {
  switch (e) {
    case os::FsError::kNone: return BTA_FS_CO_OK;
    case os::FsError::kAccessDenied: return BTA_FS_CO_EACCES;
    default: return BTA_FS_CO_FAIL;
  }
}

// Copies from the current positions of both descriptors to the end of the source and closes
// neither. A short write counts as failure.
bool copy_bytes(int from, int to) {
  UINT8 buf[kCopyChunk];
  for (;;) {
    const int32_t n = os::FileRead(from, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    if (os::FileWrite(to, buf, static_cast<uint32_t>(n)) != n) return false;
  }
}

bool temp_in_use(const std::string& temp) {
  for (const auto& [fd, p] : g_pending)
    if (p.temp == temp) return true;
  return false;
}

// Opens the temporary that receives a write of `final`; -1 with the answer's status on failure.
int open_temp(const std::string& final, int oflags, UINT16* p_status, UINT32* p_size) {
  os::FileStat st;
  // The state of the final file decides whether the write is allowed, because the open further
  // down touches only the temporary and would not notice a folder or a read-only file of that
  // name.
  const os::FsError found = os::PathStat(final, &st);
  const bool exists = found == os::FsError::kNone;
  if (found != os::FsError::kNone && found != os::FsError::kNotFound) {
    *p_status = status_of(found);
    return -1;
  }
  if (exists && (st.is_folder || st.read_only)) {
    *p_status = BTA_FS_CO_EACCES;
    return -1;
  }
  // Refuses an exclusive create of a file that exists, and a truncate without create of a file
  // that does not.
  if ((exists && (oflags & BTA_FS_O_CREAT) && (oflags & BTA_FS_O_EXCL)) ||
      (!exists && !(oflags & BTA_FS_O_CREAT))) {
    *p_status = BTA_FS_CO_FAIL;
    return -1;
  }
  const std::string temp = temp_of(final);
  // The prefix makes the path longer, so one that confined accepted can still be too long here. A
  // second writer of the same file is turned away, since its truncating open would wipe what the
  // first has written.
  if (temp.size() > BTA_FS_MAX_PATH || temp_in_use(temp)) {
    *p_status = temp.size() > BTA_FS_MAX_PATH ? BTA_FS_CO_FAIL : BTA_FS_CO_EACCES;
    return -1;
  }
  os::FsError err;
  // Truncating also clears what an earlier write may have left under this temporary name.
  const int fd = os::FileOpen(temp, os::kFileReadWrite | os::kFileCreate | os::kFileTruncate, &err);
  if (fd < 0) {
    *p_status = status_of(err);
    return -1;
  }
  // Without truncate the file keeps its bytes until they are written over.
  bool ok = true;
  if (exists && !(oflags & BTA_FS_O_TRUNC)) {
    const int src = os::FileOpen(final, os::kFileReadOnly, &err);
    // The copy leaves the position at the end; the seek back to 0 makes the caller's first write
    // land at the start, as it would in the file itself.
    ok = src >= 0 && copy_bytes(src, fd) && os::FileSeek(fd, 0, 0) == 0;
    if (src >= 0) os::FileClose(src);
  }
  // The size reported is the temporary's: 0 for a new or truncated file, the old file's size when
  // its bytes were copied over.
  os::FileStat open_st;
  if (!ok || !os::FileStatOpen(fd, &open_st)) {
    os::FileClose(fd);
    os::DeleteFileAt(temp);
    *p_status = BTA_FS_CO_FAIL;
    return -1;
  }
  // With the exclusive flag replace is false, so a file that takes the final name while this one
  // is being written is not overwritten at the close.
  g_pending[fd] = {temp, final, !(oflags & BTA_FS_O_EXCL)};
  *p_size = static_cast<UINT32>(open_st.size);
  *p_status = BTA_FS_CO_OK;
  return fd;
}

// A session suspended while it wrote keeps its temporary for the resume.
bool kept_for_resume(const std::string& temp) {
  tBTUI_FS_SESS_REC* recs = btui_get_suspended_sessions();
  for (int i = 0; i < BTUI_FS_NUM_SESS; ++i) {
    const tBTUI_FS_SESS_REC& r = recs[i];
    // Resuming counts as well as suspended, so the temporary also outlives a close that comes
    // while the resume is under way.
    if ((r.state == BTUI_FS_SESS_SUSPENDED || r.state == BTUI_FS_SESS_RESUMING) &&
        std::strncmp(r.open_path, temp.c_str(), sizeof r.open_path) == 0)
      return true;
  }
  return false;
}

// Gives a finished temporary its name.
bool commit(const PendingWrite& p) {
  // On failure the temporary is deleted too, so the written bytes are gone and the caller can only
  // report the error.
  const bool ok = p.replace ? os::ReplaceFileOnDisk(p.temp, p.final)
                            : os::RenameNoReplace(p.temp, p.final) == os::FsError::kNone;
  if (!ok) {
    APPL_TRACE_ERROR("[CO] could not give the written file its name: %s", p.final.c_str());
    os::DeleteFileAt(p.temp);
  }
  return ok;
}

void fill_entry(const os::FolderEntry& e, tBTA_FS_DIRENTRY* p_entry) {
  // The entry holds 32 bits, so a file of 5 GB is shown as 0xFFFFFFFF instead of a wrapped, much
  // smaller size.
  p_entry->filesize = e.stat.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<UINT32>(e.stat.size);
  p_entry->mode = static_cast<UINT8>((e.stat.read_only ? BTA_FS_A_RDONLY : 0) | (e.stat.is_folder ? BTA_FS_A_DIR : 0));
  // The name goes into the caller's buffer, which must hold BTA_FS_MAX_FILE_NAME + 1 bytes; a
  // longer name is cut.
  if (p_entry->p_name != nullptr) {
    std::snprintf(p_entry->p_name, BTA_FS_MAX_FILE_NAME + 1, "%s", e.name.c_str());
  }
  // Stays empty when the creation time cannot be converted.
  p_entry->crtime[0] = '\0';
  const int64_t created = e.stat.created_unix_s;
  if (const tBTA_CO_TM* tm = bta_co_gmtime(&created)) {
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0: 124, 2, 5 with the time 07:08:09 gives
    // "20240305T070809Z".
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", tm->tm_year + 1900, tm->tm_mon + 1,
                  tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
    const size_t n = std::strlen(text) < sizeof p_entry->crtime ? std::strlen(text) : sizeof p_entry->crtime - 1;
    std::memcpy(p_entry->crtime, text, n);
    p_entry->crtime[n] = '\0';
  }
}

}  // namespace

bool btapp_fs_is_temp_path(const char* p_path) {
  if (p_path == nullptr) return false;
  const std::string path = p_path;
  const size_t sep = last_sep(path);
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  return has_temp_prefix(path.c_str() + start, path.size() - start);
}

bool btapp_fs_final_of_temp(const char* p_temp, char* p_final, size_t size) {
  if (!btapp_fs_is_temp_path(p_temp)) return false;
  const std::string temp = p_temp;
  const size_t sep = last_sep(temp);
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  const std::string final = temp.substr(0, start) + temp.substr(start + BTA_FS_TEMP_PREFIX_LEN);
  // The extra byte is for the terminator. On a false return p_final is left untouched.
  if (final.size() + 1 > size) return false;
  std::memcpy(p_final, final.c_str(), final.size() + 1);
  return true;
}

bool btapp_fs_path_ok(const char* p_path) {
  // confined refuses each name with the reserved beginning, so a temporary has to be judged by the
  // path it stands for.
  char final[BTA_FS_MAX_PATH + 1];
  if (btapp_fs_is_temp_path(p_path))
    return btapp_fs_final_of_temp(p_path, final, sizeof final) && !confined(final).empty();
  return !confined(p_path).empty();
}

void btapp_fs_remove_temp(const char* p_path) {
  // The name test comes first so that an ordinary file passed in here, such as one a session had
  // open for reading, is not deleted.
  if (btapp_fs_is_temp_path(p_path) && btapp_fs_path_ok(p_path)) os::DeleteFileAt(p_path);
}

void btapp_fs_adopt_temp(int fd, const char* p_temp, int oflags) {
  char final[BTA_FS_MAX_PATH + 1];
  if (fd < 0 || !btapp_fs_final_of_temp(p_temp, final, sizeof final)) return;
  // Without this entry btapp_fs_co_close would treat the descriptor as a plain file and leave the
  // data under its temporary name.
  g_pending[fd] = {p_temp, final, !(oflags & BTA_FS_O_EXCL)};
}

void btapp_fs_co_reset() {
  g_pending.clear();
  // g_next_ref keeps counting, so a number handed out before the reset does not match the searches
  // that follow it.
  g_searches.clear();
}

void btapp_fs_co_open(const char* p_path, int oflags, UINT32 /*perms*/, UINT16 evt, UINT8 app_id) {
  const std::string path = confined(p_path);
  int fd = BTA_FS_INVALID_FD;
  UINT16 status = BTA_FS_CO_FAIL;
  UINT32 size = 0;
  // Read-write wins over write-only.
  const int mode = (oflags & BTA_FS_O_RDWR) ? os::kFileReadWrite
                   : (oflags & BTA_FS_O_WRONLY) ? os::kFileWriteOnly
                                                : os::kFileReadOnly;
  if (path.empty()) {
    APPL_TRACE_ERROR("[CO] bta_fs_co_open: path refused: %s", p_path != nullptr ? p_path : "");
  } else if (mode != os::kFileReadOnly && (oflags & (BTA_FS_O_CREAT | BTA_FS_O_TRUNC))) {
    fd = open_temp(path, oflags, &status, &size);
    // The session is told the temporary's path, not the final one: kept_for_resume compares that
    // path at the close to decide whether the temporary stays.
    if (fd >= 0) bta_fs_co_sess_fopen(g_pending[fd].temp.c_str(), oflags, app_id);
  } else {
    os::FsError err;
    // Reads come here, and so do writes with neither create nor truncate; those change the
    // existing file in place, with no temporary and nothing to rename at the close.
    fd = os::FileOpen(path, mode, &err);
    os::FileStat st;
    if (fd >= 0 && os::FileStatOpen(fd, &st)) {
      status = BTA_FS_CO_OK;
      size = static_cast<UINT32>(st.size);
      bta_fs_co_sess_fopen(path.c_str(), oflags, app_id);
    } else {
      if (fd >= 0) os::FileClose(fd);
      fd = BTA_FS_INVALID_FD;
      status = status_of(err);
      // When the open worked but the stat failed, err can still say that there was no error, which
      // must not be answered as success without a descriptor.
      if (status == BTA_FS_CO_OK) status = BTA_FS_CO_FAIL;
    }
  }
  if (fd < 0) fd = BTA_FS_INVALID_FD;
  bta_fs_ci_open(fd, status, status == BTA_FS_CO_OK ? size : 0, evt);
}

UINT16 btapp_fs_co_close(int fd, UINT8 app_id) {
  UINT16 status = BTA_FS_CO_OK;
  const auto it = g_pending.find(fd);
  if (it != g_pending.end()) {
    // Copied because the erase on the next line destroys the entry.
    const PendingWrite p = it->second;
    g_pending.erase(it);
    // The file is closed before commit renames it, as an open file may not be renamable on the
    // platform.
    const bool closed = os::FileClose(fd);
    // A session's record must already be suspended when its file is closed; otherwise the
    // half-written file is given its final name here. A kept temporary is neither renamed nor
    // deleted.
    if (!kept_for_resume(p.temp)) {
      if (!closed) os::DeleteFileAt(p.temp);
      // commit is not tried after a failed close, since the last bytes may not have reached the
      // disk.
      if (!closed || !commit(p)) status = BTA_FS_CO_FAIL;
    }
  } else if (fd < 0 || !os::FileClose(fd)) {
    status = BTA_FS_CO_FAIL;
  }
  if (status != BTA_FS_CO_OK) {
    APPL_TRACE_ERROR("[CO] bta_fs_co_close: handle:%d error=%d app_id:%d", fd, os::LastSystemError(), app_id);
  }
  bta_fs_co_sess_fclose(app_id);
  return status;
}

UINT16 btapp_fs_co_discard(int fd, UINT8 app_id) {
  UINT16 status = BTA_FS_CO_OK;
  const auto it = g_pending.find(fd);
  if (it != g_pending.end()) {
    const std::string temp = it->second.temp;
    g_pending.erase(it);
    if (!os::FileClose(fd)) status = BTA_FS_CO_FAIL;
    // Unlike the close, this does not ask kept_for_resume: the temporary goes whatever the
    // session's state, and a file already under the final name keeps its content.
    os::DeleteFileAt(temp);
  } else if (fd < 0 || !os::FileClose(fd)) {
    status = BTA_FS_CO_FAIL;
  }
  bta_fs_co_sess_fclose(app_id);
  return status;
}

void btapp_fs_co_read(int fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id) {
  UINT16 status = BTA_FS_CO_OK;
  UINT16 got = 0;
  const int32_t n = (fd >= 0 && p_buf != nullptr) ? os::FileRead(fd, p_buf, nbytes) : -1;
  if (n < 0) {
    status = BTA_FS_CO_FAIL;
    APPL_TRACE_ERROR("[CO] bta_fs_co_read: handle:%d error=%d app_id:%d", fd, os::LastSystemError(), app_id);
  } else {
    got = static_cast<UINT16>(n);
    // A short read is answered as end of file together with its bytes: 100 bytes for a request of
    // 512 give got = 100 and BTA_FS_CO_EOF. If the file ends exactly at a request's end, that read
    // is still OK and the next one gives 0 bytes with BTA_FS_CO_EOF.
    if (got < nbytes) status = BTA_FS_CO_EOF;
    // Origin 1 with offset 0 moves nothing and returns the current position, here the one after
    // the bytes just read.
    const int64_t pos = os::FileSeek(fd, 0, 1);
    bta_fs_co_sess_offset(ssn, pos < 0 ? 0 : static_cast<UINT32>(pos), got, app_id);
  }
  bta_fs_ci_read(fd, got, status, evt);
}

void btapp_fs_co_write(int fd, const UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id) {
  UINT16 status = BTA_FS_CO_OK;
  UINT16 done = 0;
  while (done < nbytes) {
    const int32_t n = (fd >= 0 && p_buf != nullptr) ? os::FileWrite(fd, p_buf + done, nbytes - done) : -1;
    // A write that makes no progress counts as failure too; otherwise the loop would not end. A
    // partial write just goes round again for the rest.
    if (n <= 0) {
      status = BTA_FS_CO_FAIL;
      APPL_TRACE_ERROR("[CO] bta_fs_co_write: handle:%d error=%d app_id:%d", fd, os::LastSystemError(), app_id);
      break;
    }
    done = static_cast<UINT16>(done + n);
  }
  // The session's offset moves only after a complete write, so a failed one is not counted as
  // received.
  if (status == BTA_FS_CO_OK) {
    const int64_t pos = os::FileSeek(fd, 0, 1);
    bta_fs_co_sess_offset(ssn, pos < 0 ? 0 : static_cast<UINT32>(pos), nbytes, app_id);
  }
  bta_fs_ci_write(fd, status, evt);
}

INT32 btapp_fs_co_seek(int fd, INT32 offset, INT16 origin, UINT8 /*app_id*/) {
  if (fd < 0) return -1;
  const int64_t pos = os::FileSeek(fd, offset, origin);
  // The answer is a signed 32-bit value, so a position above 0x7FFFFFFF is reported as -1.
  return (pos < 0 || pos > 0x7FFFFFFF) ? -1 : static_cast<INT32>(pos);
}

UINT16 btapp_fs_co_access(const char* p_path, int mode, BOOLEAN* p_is_dir, UINT8 /*app_id*/) {
  if (p_is_dir != nullptr) *p_is_dir = FALSE;
  const std::string path = confined(p_path);
  if (path.empty()) return BTA_FS_CO_FAIL;
  const UINT16 status = status_of(os::PathAccess(path, mode));
  os::FileStat st;
  // The folder flag is filled in only when access is granted; in the other cases it keeps the
  // FALSE set at the start.
  if (status == BTA_FS_CO_OK && p_is_dir != nullptr && os::PathStat(path, &st) == os::FsError::kNone)
    *p_is_dir = st.is_folder ? TRUE : FALSE;
  return status;
}

UINT16 btapp_fs_co_mkdir(const char* p_path, UINT8 app_id) {
  const std::string path = confined(p_path);
  if (!path.empty() && os::CreateFolder(path) == os::FsError::kNone) return BTA_FS_CO_OK;
  APPL_TRACE_ERROR("[CO] bta_fs_co_mkdir: error=%d, path [%s] app_id:%d", os::LastSystemError(),
                   p_path != nullptr ? p_path : "", app_id);
  return BTA_FS_CO_FAIL;
}

UINT16 btapp_fs_co_rmdir(const char* p_path, UINT8 /*app_id*/) {
  const std::string path = confined(p_path);
  if (path.empty()) return BTA_FS_CO_FAIL;
  const os::FsError e = os::DeleteFolder(path);
  // Tested apart because status_of would turn it into a plain BTA_FS_CO_FAIL.
  return e == os::FsError::kNotEmpty ? BTA_FS_CO_ENOTEMPTY : status_of(e);
}

UINT16 btapp_fs_co_unlink(const char* p_path, UINT8 /*app_id*/) {
  APPL_TRACE_DEBUG("[CO] bta_fs_co_unlink: %s", p_path != nullptr ? p_path : "");
  const std::string path = confined(p_path);
  if (path.empty()) return BTA_FS_CO_FAIL;
  return status_of(os::DeleteFileAt(path));
}

void btapp_fs_co_getdirentry(const char* p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY* p_entry, UINT16 evt,
                             UINT8 app_id) {
  UINT16 status = BTA_FS_CO_FAIL;
  if (first_item) {
    g_searches.erase(app_id);
    const std::string path = confined(p_path);
    Search s{g_next_ref++, {}, 0};
    if (!path.empty()) {
      bta_fs_co_sess_fopen(path.c_str(), BTA_FS_O_RDONLY, app_id);
      // The whole folder is read at once, so files added or removed later do not change the
      // listing under way.
      os::ListFolder(path, &s.entries);
    }
    // A refused path or a listing without entries stores no search, so the lookup below finds none
    // and the answer stays BTA_FS_CO_FAIL.
    if (p_entry != nullptr && !s.entries.empty()) {
      p_entry->refdata = s.ref;
      g_searches[app_id] = std::move(s);
    }
  }
  const auto it = g_searches.find(app_id);
  // The caller must hand back refdata unchanged between calls; a different value is answered with
  // BTA_FS_CO_FAIL.
  if (p_entry != nullptr && it != g_searches.end() && it->second.ref == p_entry->refdata) {
    Search& s = it->second;
    // Temporaries and links (which could lead out of the folder) are not listed.
    while (s.next < s.entries.size() &&
           (s.entries[s.next].stat.is_link ||
            has_temp_prefix(s.entries[s.next].name.c_str(), s.entries[s.next].name.size())))
      ++s.next;
    if (s.next < s.entries.size()) {
      fill_entry(s.entries[s.next++], p_entry);
      status = BTA_FS_CO_OK;
    } else {
      // The listing is dropped at its end, so a further call without first_item is answered with
      // BTA_FS_CO_FAIL, not with the end again.
      g_searches.erase(it);
      status = BTA_FS_CO_EODIR;
    }
  }
  bta_fs_ci_direntry(status, evt);
}

void btapp_fs_co_copy(const char* p_src_path, const char* p_dest_path, const UINT8* p_perms, UINT16 evt,
                      UINT8 app_id) {
  const std::string src = confined(p_src_path);
  const std::string dest = confined(p_dest_path);
  UINT16 status = BTA_FS_CO_FAIL;
  os::FileStat st;
  const os::FsError found = src.empty() || dest.empty() ? os::FsError::kFailed : os::PathStat(src, &st);
  if (found != os::FsError::kNone) {
    status = status_of(found);
  } else if (st.is_folder) {
    status = BTA_FS_CO_EIS_DIR;
  } else {
    // A first permission byte other than 0 decides by its write bit; with no permissions, or 0
    // there, the copy takes over the source's read-only state.
    const bool read_only = (p_perms != nullptr && p_perms[0] != 0) ? !(p_perms[0] & BTA_FS_PERM_WRITE) : st.read_only;
    os::FsError err;
    const int in = os::FileOpen(src, os::kFileReadOnly, &err);
    if (in < 0) {
      status = status_of(err);
      APPL_TRACE_ERROR("[CO] bta_fs_co_copy: err (%d) open src file:%s", static_cast<int>(err), src.c_str());
    } else {
      UINT32 size = 0;
      const int out = open_temp(dest, BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, &status, &size);
      if (out < 0) {
        APPL_TRACE_ERROR("[CO] bta_fs_co_copy: err (%d) open dest file:%s", status, dest.c_str());
      } else {
        const PendingWrite p = g_pending[out];
        // The copy closes and names its file itself, without btapp_fs_co_close, so the entry must
        // go now. The session's bookkeeping is not involved.
        g_pending.erase(out);
        const bool copied = copy_bytes(in, out);
        const bool closed = os::FileClose(out);
        // The order matters: the read-only mark is set on the closed temporary, so the copy
        // already carries it when it appears under its final name, and commit runs only if all
        // before it succeeded.
        if (copied && closed && (!read_only || os::SetReadOnly(p.temp, true) == os::FsError::kNone) && commit(p)) {
          status = BTA_FS_CO_OK;
        } else {
          os::DeleteFileAt(p.temp);
          status = BTA_FS_CO_FAIL;
        }
      }
      os::FileClose(in);
    }
  }
  (void)app_id;
  bta_fs_ci_action(status, evt);
}

void btapp_fs_co_rename(const char* p_src_path, const char* p_dest_path, const UINT8* /*p_perms*/, UINT16 evt,
                        UINT8 app_id) {
  APPL_TRACE_DEBUG("[CO] src :%s", p_src_path != nullptr ? p_src_path : "");
  APPL_TRACE_DEBUG("[CO] dest:%s", p_dest_path != nullptr ? p_dest_path : "");
  const std::string src = confined(p_src_path);
  const std::string dest = confined(p_dest_path);
  UINT16 status = BTA_FS_CO_FAIL;
  // An existing file at the destination is not replaced; the rename fails instead.
  if (!src.empty() && !dest.empty()) status = status_of(os::RenameNoReplace(src, dest));
  if (status != BTA_FS_CO_OK) {
    APPL_TRACE_ERROR("[CO] bta_fs_co_rename: error=%d, src_path [%s] app_id:%d", os::LastSystemError(),
                     p_src_path != nullptr ? p_src_path : "", app_id);
  }
  bta_fs_ci_action(status, evt);
}

void btapp_fs_co_set_perms(const char* p_src_path, const UINT8* p_perms, UINT16 evt, UINT8 app_id) {
  const std::string path = confined(p_src_path);
  UINT16 status = BTA_FS_CO_FAIL;
  if (!path.empty()) {
    // Only the user's byte counts: writable with its write bit, read-only otherwise.
    const bool writable = p_perms != nullptr && (p_perms[0] & BTA_FS_PERM_WRITE);
    // Null permissions make the file read-only.
    const os::FsError e = os::SetReadOnly(path, !writable);
    // Differs from status_of, so that helper cannot stand in here: a missing file gives
    // BTA_FS_CO_EACCES, and other errors, denied access included, give BTA_FS_CO_FAIL.
    status = e == os::FsError::kNotFound ? BTA_FS_CO_EACCES : e == os::FsError::kNone ? BTA_FS_CO_OK : BTA_FS_CO_FAIL;
  }
  if (status != BTA_FS_CO_OK) {
    APPL_TRACE_ERROR("[CO] bta_fs_co_set_perms: error=%d, src_path [%s] app_id:%d", os::LastSystemError(),
                     p_src_path != nullptr ? p_src_path : "", app_id);
  }
  bta_fs_ci_action(status, evt);
}

void btapp_fs_co_install() {
  // The entries are matched by position, so their order must follow the members of the table's
  // type. mkdir, rmdir and unlink have the same signature, and swapping them would still compile.
  bta_fs_co_funcs = {
      btapp_fs_co_open,         btapp_fs_co_close,         btapp_fs_co_read,
      btapp_fs_co_write,        btapp_fs_co_seek,          btapp_fs_co_access,
      btapp_fs_co_mkdir,        btapp_fs_co_rmdir,         btapp_fs_co_unlink,
      btapp_fs_co_getdirentry,  btapp_fs_co_copy,          btapp_fs_co_rename,
      btapp_fs_co_set_perms,    btapp_fs_co_session_info,  btapp_fs_co_suspend,
      btapp_fs_co_resume,       btapp_fs_co_resume_op,     btapp_fs_co_sess_ssn,
      btapp_fs_co_setdir,       btapp_fs_co_num_suspended_session, btapp_fs_co_discard,
  };
}
