// The file transfer server's object operations: Get of files and folder listings, Put of files and
// deletes, SetPath, Action, the access dialogue with the application and the call-in answers.
//
// Every name from a peer (Name, Destination Name, the name an access answer returns) reaches a
// path only through bta_fs_name_ok / bta_fs_join_path; a refused name is answered Bad Request and
// touches nothing.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_fts_int.h"
#include "bta/sys/bta_utils.h"
#include "os/fs.h"
#include "stack/btm/btm_sec.h"
#include "xml/xml_api.h"

namespace {

// The one control block behind all these functions. obx_oper names the transfer in progress,
// acc_active the question the application has yet to answer, and cout_active a file-system call
// whose answer is still due. Together they decide whether a request is taken, held or refused.
tBTA_FTS_CB& cb = bta_fts_cb;

// Sized for a whole path and its terminator rather than one entry name, because a Destination Name
// may list several folders.
constexpr UINT16 kNameBufLen = BTA_FS_MAX_PATH + 1;
constexpr UINT16 kPathBufLen = BTA_FS_MAX_PATH + 1;
constexpr UINT16 kOpenPutFlags = BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC;
// SetPath flags: 0x00 makes a folder or enters an existing one, 0x02 only changes folder, 0x03
// goes up. 0x01 alone is refused in bta_fts_obx_setpath.
constexpr UINT8 kSetPathBackup = 0x01;
constexpr UINT8 kSetPathNoCreate = 0x02;
constexpr UINT8 kPutTypeDelete = 1;
constexpr int kAccessExists = 0;

// kNone means no header and kEmpty a header without text. SetPath needs the difference: when
// backing up, an empty name jumps to the root and a missing one climbs a single level.
enum class Name { kNone, kEmpty, kOk, kBad };

void send_event(tBTA_FTS_EVT event, tBTA_FTS* p_data) {
  if (cb.p_cback != nullptr) cb.p_cback(event, p_data);
}

// Each response hands its packet to OBEX; a packet OBEX refused is freed here.
void put_rsp(UINT8 code, BT_HDR* p_pkt = nullptr) {
  if (OBX_PutRsp(cb.obx_handle, code, p_pkt) != OBX_SUCCESS && p_pkt != nullptr) GKI_freebuf(p_pkt);
}
void get_rsp(UINT8 code, BT_HDR* p_pkt = nullptr) {
  if (OBX_GetRsp(cb.obx_handle, code, p_pkt) != OBX_SUCCESS && p_pkt != nullptr) GKI_freebuf(p_pkt);
}
void setpath_rsp(UINT8 code) { OBX_SetPathRsp(cb.obx_handle, code, nullptr); }
void action_rsp(UINT8 code) { OBX_ActionRsp(cb.obx_handle, code, nullptr); }

// Allocates only when the pointer is null, otherwise reuses the buffer with its text cleared.
// `size` counts only on the first call, so a given pointer has to be taken with the same size
// everywhere. Returns null when no buffer can be had.
char* take(char** pp, UINT16 size) {
  if (*pp == nullptr) *pp = static_cast<char*>(GKI_getbuf(size));
  if (*pp != nullptr) (*pp)[0] = '\0';
  return *pp;
}

// Reads the text header `id` (UTF-8 of at most 256 characters) into `p_out` (kNameBufLen bytes).
// kBad: too long, not valid UTF-8, or not a single folder-entry name.
Name read_name(BT_HDR* p_pkt, UINT8 id, char* p_out, bool entry_name = true) {
  UINT16 len = kNameBufLen;
  // A null packet counts as a missing header. An id other than OBX_HI_NAME reads the Destination
  // Name.
  const BOOLEAN found = p_pkt != nullptr &&
                        (id == OBX_HI_NAME ? OBX_ReadUtf8NameHdr(p_pkt, reinterpret_cast<UINT8*>(p_out), &len)
                                           : OBX_ReadUtf8DestNameHdr(p_pkt, reinterpret_cast<UINT8*>(p_out), &len));
  if (!found) {
    p_out[0] = '\0';
    return Name::kNone;
  }
  // Ends the text even if the reader filled the whole buffer, because strlen below depends on a
  // terminator.
  p_out[kNameBufLen - 1] = '\0';
  if (p_out[0] == '\0') return Name::kEmpty;
  const size_t n = std::strlen(p_out);
  // The entry length limit is for single names. A destination may be a longer path, whose steps
  // build_dest checks one by one.
  if (n > static_cast<size_t>(BTA_FS_MAX_FILE_NAME) && entry_name) return Name::kBad;
  if (!bta_util_check_utf8(reinterpret_cast<UINT8*>(p_out), static_cast<UINT16>(n))) return Name::kBad;
  if (entry_name && !bta_fs_name_ok(p_out, static_cast<UINT16>(n))) return Name::kBad;
  return Name::kOk;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

// The answer when a name that passed the name check still cannot be joined to the current folder:
// an entry of that name that is a link is refused like a bad name; otherwise the path is too long.
UINT8 join_fail_rsp(const char* p_name) {
  char path[BTA_FS_MAX_PATH + 2];
  const int n = std::snprintf(path, sizeof path, "%s%c%s", cb.p_workdir, BTA_FS_PATH_SEPARATOR, p_name);
  // snprintf returns the length it wanted to write, so a result of sizeof path or more means the
  // path was cut. A cut path could name a different entry and must not be tested for a link.
  const bool fits = n > 0 && static_cast<size_t>(n) < sizeof path;
  return fits && os::IsLink(path) ? OBX_RSP_BAD_REQUEST : OBX_RSP_INTRNL_SRVR_ERR;
}

// The operation of a copy, move or set-permission answer.
UINT8 action_rsp_of(UINT16 status) {
  // Differs from bta_fts_rsp_of, which serves deletes and new folders: here a folder where none is
  // accepted becomes Forbidden, and there is no case for a folder that is not empty.
  switch (status) {
    case BTA_FS_CO_OK: return OBX_RSP_OK;
    case BTA_FS_CO_EACCES: return OBX_RSP_UNAUTHORIZED;
    case BTA_FS_CO_EIS_DIR: return OBX_RSP_FORBIDDEN;
    default: return OBX_RSP_INTRNL_SRVR_ERR;
  }
}

// `bytes` is the size of the latest packet's body, not a running total. A packet without body data
// raises no event.
void progress(UINT16 bytes) {
  if (bytes == 0) return;
  tBTA_FTS data;
  data.prog.file_size = cb.file_length;
  data.prog.bytes = bytes;
  send_event(BTA_FTS_PROGRESS_EVT, &data);
}

void set_workdir(const char* p_path) {
  // setpath_change edits cb.p_workdir in place and passes that same buffer. Printing a string onto
  // itself is undefined, so the copy is skipped then and only the file system is told.
  if (p_path != cb.p_workdir) std::snprintf(cb.p_workdir, BTA_FS_MAX_PATH + 1, "%s", p_path);
  APPL_TRACE_EVENT("FTS: SET NEW PATH [%s]", cb.p_workdir);
  bta_fs_co_setdir(cb.p_workdir, cb.app_id);
}

// ----- Put --------------------------------------------------------------------------------------------

// Answers the Put whose bytes are written: Continue, or on the final packet the file takes its name.
void put_response(UINT8 rsp) {
  if (rsp == OBX_RSP_OK) {
    progress(cb.body_used);
    // Cleared so that these bytes are not reported twice: after a 500-byte body, a final packet
    // without data then reports nothing.
    cb.body_used = 0;
    if (!cb.final_pkt) {
      put_rsp(OBX_RSP_CONTINUE);
      return;
    }
    const UINT16 status = bta_fs_co_close(cb.fd, cb.app_id);
    // Must be invalid before bta_fts_end_transfer, which discards a put file that is still open.
    // With the old handle left in place, the finished file would be treated as an aborted one.
    cb.fd = BTA_FS_INVALID_FD;
    if (status != BTA_FS_CO_OK) rsp = OBX_RSP_INTRNL_SRVR_ERR;
    bta_fts_end_transfer(status == BTA_FS_CO_OK ? BTA_FTS_OK : BTA_FTS_FAIL);
  } else {
    // The handle is still set on this path, so a part-written file is discarded along with the
    // transfer.
    bta_fts_end_transfer(BTA_FTS_FAIL);
  }
  put_rsp(rsp);
}

// Writes the body of the kept request, or answers at once when it has none.
void put_write_body() {
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  // p_body points into the kept request, which is why cb.p_req must outlive the write.
  const UINT8 found = OBX_ReadBodyHdr(cb.p_req, &p_body, &len, &end);
  if (found > 1) {  // both a Body and an End of Body
    bta_fts_free(&cb.p_req);
    put_response(OBX_RSP_BAD_REQUEST);
    return;
  }
  if (found == 1 && len > 0) {
    // For a put this holds the byte count until bta_fts_ci_write leads to put_response, which
    // reports it as progress.
    cb.body_used = len;
    if (bta_fts_cout_begin(BTA_FTS_CI_WRITE_EVT))
      bta_fs_co_write(cb.fd, p_body, len, BTA_FTS_CI_WRITE_EVT, cb.req_ssn, cb.app_id);
    return;  // the request stays until the write answer
  }
  // No data to write, so the packet counts as stored. On a final packet this goes straight to
  // closing the file.
  bta_fts_free(&cb.p_req);
  put_response(OBX_RSP_OK);
}

void put_delete(BT_HDR* p_pkt) {
  APPL_TRACE_EVENT("FTS File/Folder Delete: Name [%s]", cb.p_name);
  if (take(&cb.p_path, kPathBufLen) == nullptr) {
    put_rsp(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  (void)p_pkt;
  if (!bta_fs_join_path(cb.p_path, kPathBufLen, cb.p_workdir, cb.p_name)) {
    bta_fts_clean_names();
    put_rsp(OBX_RSP_BAD_REQUEST);
    return;
  }
  BOOLEAN is_dir = FALSE;
  const UINT16 status = bta_fs_co_access(cb.p_path, BTA_FS_ACC_RDWR, &is_dir, cb.app_id);
  if (status != BTA_FS_CO_OK) {
    bta_fts_clean_names();
    put_rsp(status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    return;
  }
  // A delete leaves obx_oper at FTS_OP_NONE. The acc_active set by this call is what keeps other
  // requests out until the application answers.
  bta_fts_send_access_req(is_dir ? BTA_FT_OPER_DEL_DIR : BTA_FT_OPER_DEL_FILE, 0);
}

// The first packet of a new Put (or delete).
void put_first(BT_HDR* p_pkt, const tOBX_PUT_EVT& put) {
  // This function owns p_pkt: each path frees it, except the successful file put, which keeps it
  // in cb.p_req.
  if (take(&cb.p_name, kNameBufLen) == nullptr) {
    GKI_freebuf(p_pkt);
    put_rsp(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  if (read_name(p_pkt, OBX_HI_NAME, cb.p_name) != Name::kOk) {
    GKI_freebuf(p_pkt);
    bta_fts_clean_names();
    put_rsp(OBX_RSP_BAD_REQUEST);
    return;
  }
  // A delete has to arrive as one final packet. The same type without the final bit carries on as
  // an ordinary file put.
  if (put.final && put.type == kPutTypeDelete) {
    put_delete(p_pkt);
    GKI_freebuf(p_pkt);
    return;
  }
  APPL_TRACE_EVENT("FTS File Put: Name [%s]", cb.p_name);
  BOOLEAN is_dir = FALSE;
  // The folder must be writable, since the new entry goes into it. The file need not exist, so it
  // is not tested.
  if (bta_fs_co_access(cb.p_workdir, BTA_FS_ACC_RDWR, &is_dir, cb.app_id) != BTA_FS_CO_OK || !is_dir) {
    GKI_freebuf(p_pkt);
    bta_fts_clean_names();
    put_rsp(OBX_RSP_UNAUTHORIZED);
    return;
  }
  if (take(&cb.p_path, kPathBufLen) == nullptr ||
      !bta_fs_join_path(cb.p_path, kPathBufLen, cb.p_workdir, cb.p_name)) {
    // The name passed: a link of that name, the length or a buffer is missing.
    const UINT8 rsp = cb.p_path == nullptr ? OBX_RSP_INTRNL_SRVR_ERR : join_fail_rsp(cb.p_name);
    GKI_freebuf(p_pkt);
    // The response code is worked out above this clean-up because join_fail_rsp reads cb.p_name,
    // which is freed here.
    bta_fts_clean_names();
    put_rsp(rsp);
    return;
  }
  UINT32 length = 0;
  // A missing Length header is kept apart from a declared length of 0.
  cb.file_length = OBX_ReadLengthHdr(p_pkt, &length) ? length : BTA_FTS_LEN_UNKNOWN;
  APPL_TRACE_EVENT("FTS PUT FILE: Name [%s], Length = 0x%0x (0 = n/a)", cb.p_path,
                   cb.file_length == BTA_FTS_LEN_UNKNOWN ? 0 : cb.file_length);
  cb.obx_oper = FTS_OP_PUT_FILE;
  cb.final_pkt = put.final;
  cb.req_ssn = put.ssn;
  cb.p_req = p_pkt;  // its body is written once the file is open
  // The application's callback runs inside this call, so the operation, the flags and the kept
  // packet are all in cb beforehand.
  bta_fts_send_access_req(BTA_FT_OPER_PUT, cb.file_length);
}

// ----- Get --------------------------------------------------------------------------------------------

// A response packet with its body area opened; FALSE without a buffer.
bool open_body(UINT16 reserve) {
  cb.p_pkt = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
  if (cb.p_pkt == nullptr) return false;
  UINT16 room = cb.peer_mtu;
  cb.p_start = OBX_AddBodyStart(cb.p_pkt, &room);
  // At least one byte must remain beside the reserve. With room 1000 and a reserve of 20,
  // body_room becomes 980 and the last 20 bytes stay free for the closing tag. A room of 20 or
  // less fails.
  if (cb.p_start == nullptr || room <= reserve) {
    bta_fts_free(&cb.p_pkt);
    return false;
  }
  cb.body_room = static_cast<UINT16>(room - reserve);
  cb.body_used = 0;
  return true;
}

// Formats the tag into scratch space to measure it, so the reserve always matches the text written
// at the end of the listing.
UINT16 end_tag_len() {
  char tag[32];
  UINT16 len = sizeof tag;
  XML_FolderListEnd(tag, &len);
  return len;
}

// Formats the waiting entry into the packet; FALSE when it does not fit.
bool add_entry(bool* p_failed) {
  *p_failed = false;
  tBTA_FS_DIRENTRY* p = cb.p_dirent;
  tXML_FOLDER_ITEM item = {};
  item.p_name = p->p_name;
  item.size = p->filesize;
  item.is_folder = (p->mode & BTA_FS_A_DIR) != 0;
  item.read_only = (p->mode & BTA_FS_A_RDONLY) != 0;
  unsigned y, mo, d, h, mi, s;
  // All six fields must parse. A text holding only the date part yields 3, and the entry is then
  // listed without a creation time because item starts zeroed.
  if (std::sscanf(p->crtime, "%4u%2u%2uT%2u%2u%2u", &y, &mo, &d, &h, &mi, &s) == 6) {
    item.has_ctime = TRUE;
    item.year = static_cast<UINT16>(y);
    item.month = static_cast<UINT8>(mo);
    item.day = static_cast<UINT8>(d);
    item.hour = static_cast<UINT8>(h);
    item.minute = static_cast<UINT8>(mi);
    item.second = static_cast<UINT8>(s);
  }
  // The line is formatted aside first because its length is not known beforehand. An entry
  // therefore goes into a packet whole or not at all.
  char* p_line = static_cast<char*>(GKI_getbuf(BTA_FTS_LISTING_SCRATCH));
  if (p_line == nullptr) {
    *p_failed = true;
    return false;
  }
  UINT16 len = BTA_FTS_LISTING_SCRATCH;
  XML_FolderListEntry(p_line, &len, &item);
  APPL_TRACE_DEBUG("bta_fts_add_list_entry: attr:0x%02x, name:%s", p->mode, p->p_name);
  // With body_room 980 and 900 bytes used, an 80-byte line still fits and an 81-byte one has to
  // wait. The closing tag's reserve is already left out of body_room.
  const bool fits = cb.body_used + len <= cb.body_room;
  if (fits) {
    std::memcpy(cb.p_start + cb.body_used, p_line, len);
    cb.body_used = static_cast<UINT16>(cb.body_used + len);
  } else if (cb.body_used == 0) {
    *p_failed = true;  // not even an empty packet of this peer holds it
  }
  GKI_freebuf(p_line);
  return fits;
}

// One step of the listing loop. The answer reaches bta_fts_ci_direntry, which adds the entry and
// calls this again until the packet is full or the folder ends. If the call-out cannot begin, its
// failure has already been handled on return.
void next_entry(BOOLEAN first) {
  if (!bta_fts_cout_begin(BTA_FTS_CI_DIRENTRY_EVT)) return;
  bta_fs_co_getdirentry(cb.p_path, first, cb.p_dirent, BTA_FTS_CI_DIRENTRY_EVT, cb.app_id);
}

void listing_fail(UINT8 code) {
  bta_fts_clean_list();
  get_rsp(code);
}

// A missing or empty name lists the current folder. A valid name lists that folder below it, and
// the current folder itself does not change.
void listing_start(const char* p_name, Name name) {
  if (name == Name::kBad) {
    get_rsp(OBX_RSP_BAD_REQUEST);
    return;
  }
  if (take(&cb.p_path, kPathBufLen) == nullptr) {
    get_rsp(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  if (name == Name::kOk) {
    if (!bta_fs_join_path(cb.p_path, kPathBufLen, cb.p_workdir, p_name)) {
      listing_fail(OBX_RSP_BAD_REQUEST);
      return;
    }
  } else {
    std::snprintf(cb.p_path, kPathBufLen, "%s", cb.p_workdir);
  }
  BOOLEAN is_dir = FALSE;
  if (bta_fs_co_access(cb.p_path, kAccessExists, &is_dir, cb.app_id) != BTA_FS_CO_OK || !is_dir) {
    listing_fail(OBX_RSP_NOT_FOUND);
    return;
  }
  cb.is_root = std::strcmp(cb.p_path, cb.p_rootpath) == 0;
  cb.p_dirent = static_cast<tBTA_FS_DIRENTRY*>(GKI_getbuf(sizeof(tBTA_FS_DIRENTRY) + BTA_FS_MAX_FILE_NAME + 1));
  if (cb.p_dirent == nullptr || !open_body(end_tag_len())) {
    listing_fail(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  std::memset(cb.p_dirent, 0, sizeof(tBTA_FS_DIRENTRY));
  // The name's storage lies directly behind the structure in the same buffer, so one free releases
  // both. The pointer has to be set after the memset, which would wipe it.
  cb.p_dirent->p_name = reinterpret_cast<char*>(cb.p_dirent + 1);
  cb.p_dirent->p_name[0] = '\0';
  UINT16 len = cb.body_room;
  if (!XML_FolderListHeader(reinterpret_cast<char*>(cb.p_start), &len, cb.is_root)) {
    listing_fail(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  // The header counts as used body, so an entry too big for the first packet is held back. The
  // next packet starts at 0 bytes used, and an entry that fails to fit there ends the listing with
  // an error.
  cb.body_used = len;
  // Set before next_entry, which can deliver a failure answer at once. bta_fts_ci_direntry ignores
  // answers unless a listing is marked as running.
  cb.obx_oper = FTS_OP_LISTING;
  cb.entry_waiting = FALSE;
  APPL_TRACE_EVENT("FTS List Directory: Name [%s]", cb.p_path);
  next_entry(TRUE);
}

// The peer asks for the next listing packet: the entry that did not fit goes first.
void listing_continue() {
  if (cb.cout_active || cb.p_pkt != nullptr) return;  // the packet under way answers this Get
  if (!open_body(end_tag_len())) {
    listing_fail(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  if (cb.entry_waiting) {
    bool failed = false;
    // The result needs no check: the packet is empty, so the entry either goes in or `failed` is
    // set. cb.p_dirent still holds it because nothing was read since.
    add_entry(&failed);
    cb.entry_waiting = FALSE;
    if (failed) {
      listing_fail(OBX_RSP_INTRNL_SRVR_ERR);
      return;
    }
  }
  next_entry(FALSE);
}

void file_get_start(const char* p_name, Name name) {
  if (name == Name::kBad) {
    get_rsp(OBX_RSP_BAD_REQUEST);
    return;
  }
  APPL_TRACE_EVENT("FTS File Get: Name [%s]", p_name);
  if (name != Name::kOk || take(&cb.p_path, kPathBufLen) == nullptr ||
      !bta_fs_join_path(cb.p_path, kPathBufLen, cb.p_workdir, p_name)) {
    // Chosen before the names are freed. Without a usable name or a path buffer there is nothing
    // to test for a link, so the answer is the internal error.
    const UINT8 rsp = name == Name::kOk && cb.p_path != nullptr ? join_fail_rsp(p_name) : OBX_RSP_INTRNL_SRVR_ERR;
    bta_fts_clean_names();
    get_rsp(rsp);
    return;
  }
  cb.obx_oper = FTS_OP_GET_FILE;
  cb.file_length = BTA_FTS_LEN_UNKNOWN;
  // The size is passed as 0 because the file is not open yet. Its length becomes known in
  // bta_fts_ci_open.
  bta_fts_send_access_req(BTA_FT_OPER_GET, 0);
}

// The next piece of the open file, read straight into a new packet.
void file_get_next() {
  if (cb.fd < 0 || cb.cout_active || cb.p_pkt != nullptr) return;  // not open yet, or a read is under way
  if (!open_body(0)) {
    bta_fts_end_transfer(BTA_FTS_FAIL);
    get_rsp(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  if (!bta_fts_cout_begin(BTA_FTS_CI_READ_EVT)) return;
  // The file system writes straight into the packet's body area. The clean-up functions therefore
  // leave cb.p_pkt alone while cout_active is set, and bta_fts_ci_read sends or frees it.
  bta_fs_co_read(cb.fd, cb.p_start, cb.body_room, BTA_FTS_CI_READ_EVT, cb.req_ssn, cb.app_id);
}

// ----- SetPath and Action -----------------------------------------------------------------------------

// Cuts the folder at its last separator (never above the root).
void folder_up() {
  char* p_end = cb.p_workdir + std::strlen(cb.p_workdir);
  while (p_end > cb.p_workdir && !is_sep(p_end[-1])) --p_end;
  if (p_end > cb.p_workdir) p_end[-1] = '\0';
  // With "/" as the root, going up from "/a" cuts the text to "", which is shorter than the root,
  // so the root is put back. From "/srv/a/b" the cut gives "/srv/a" and nothing more is needed.
  if (std::strlen(cb.p_workdir) < std::strlen(cb.p_rootpath)) std::snprintf(cb.p_workdir, BTA_FS_MAX_PATH + 1, "%s", cb.p_rootpath);
}

// Returns the response code to send, or 0 when the application was asked and bta_fts_api_accessrsp
// will respond. setpath_mkdir follows the same rule.
UINT8 setpath_change(Name name, UINT8 flags) {
  if (flags & kSetPathBackup) {
    if (std::strcmp(cb.p_workdir, cb.p_rootpath) == 0) return OBX_RSP_NOT_FOUND;
    if (name == Name::kEmpty) std::snprintf(cb.p_workdir, BTA_FS_MAX_PATH + 1, "%s", cb.p_rootpath);
    else folder_up();
    set_workdir(cb.p_workdir);
    return OBX_RSP_OK;
  }
  if (name == Name::kNone || name == Name::kEmpty) {
    APPL_TRACE_EVENT("FTS: Setting current path to ROOT");
    set_workdir(cb.p_rootpath);
    return OBX_RSP_OK;
  }
  if (!bta_fs_join_path(cb.p_path, kPathBufLen, cb.p_workdir, cb.p_name)) return join_fail_rsp(cb.p_name);
  BOOLEAN is_dir = FALSE;
  if (bta_fs_co_access(cb.p_path, kAccessExists, &is_dir, cb.app_id) != BTA_FS_CO_OK || !is_dir)
    return OBX_RSP_NOT_FOUND;
  // cb.p_workdir stays as it is until the application agrees. The wanted folder waits in
  // cb.p_path.
  bta_fts_send_access_req(BTA_FT_OPER_CHG_DIR, 0);
  return 0;  // the access answer responds
}

UINT8 setpath_mkdir(Name name) {
  if (name != Name::kOk) return OBX_RSP_BAD_REQUEST;
  if (!bta_fs_join_path(cb.p_path, kPathBufLen, cb.p_workdir, cb.p_name)) {
    const UINT8 rsp = join_fail_rsp(cb.p_name);
    if (rsp == OBX_RSP_INTRNL_SRVR_ERR) APPL_TRACE_WARNING("bta_fts_mkdir: path too long!!!");
    return rsp;
  }
  BOOLEAN is_dir = FALSE;
  // A folder that already exists is not an error: the request turns into a change to it. Otherwise
  // the current folder is checked for write access before the application is asked about creating
  // one.
  if (bta_fs_co_access(cb.p_path, kAccessExists, &is_dir, cb.app_id) == BTA_FS_CO_OK && is_dir) {
    bta_fts_send_access_req(BTA_FT_OPER_CHG_DIR, 0);
    return 0;
  }
  const UINT16 status = bta_fs_co_access(cb.p_workdir, BTA_FS_ACC_RDWR, &is_dir, cb.app_id);
  UINT8 rsp = 0;
  if (status == BTA_FS_CO_EACCES) rsp = OBX_RSP_UNAUTHORIZED;
  else if (status != BTA_FS_CO_OK) rsp = OBX_RSP_INTRNL_SRVR_ERR;
  APPL_TRACE_EVENT("bta_fts_mkdir: co_status [%d], obx_rsp_code [0x%02x]", status, rsp);
  if (rsp != 0) return rsp;
  bta_fts_send_access_req(BTA_FT_OPER_MK_DIR, 0);
  return 0;
}

// The destination of a copy or move: below the root when it starts with a separator, else below
// the current folder; every step a single folder-entry name.
bool build_dest(const char* p_text) {
  // With root "/srv" and current folder "/srv/a", the text "/x/y" becomes "/srv/x/y" and "y"
  // becomes "/srv/a/y".
  const char* p = p_text;
  const char* p_base = cb.p_workdir;
  if (is_sep(*p)) {
    p_base = cb.p_rootpath;
    ++p;
  }
  int n = std::snprintf(cb.p_dest, kPathBufLen, "%s", p_base);
  bool any = false;
  while (*p != '\0') {
    const char* p_end = p;
    while (*p_end != '\0' && !is_sep(*p_end)) ++p_end;
    const size_t len = static_cast<size_t>(p_end - p);
    // An empty step is refused, so "a//b" fails. One trailing separator passes because the loop
    // then ends, while a lone separator yields no step and the function returns false.
    if (len == 0 || !bta_fs_name_ok(p, static_cast<UINT16>(len))) return false;
    // Checked before the append, so the text below is never cut. The temporary-name prefix is
    // counted in, leaving room for it within the path limit.
    if (n + 1 + len + BTA_FS_TEMP_PREFIX_LEN > static_cast<size_t>(BTA_FS_MAX_PATH)) return false;
    n += std::snprintf(cb.p_dest + n, kPathBufLen - n, "%c%.*s", BTA_FS_PATH_SEPARATOR, static_cast<int>(len), p);
    if (os::IsLink(cb.p_dest)) return false;  // no step through a link out of the served folder
    any = true;
    p = *p_end != '\0' ? p_end + 1 : p_end;
  }
  return any;
}

// Returns 0 with *p_oper set when the application should be asked, otherwise the response code.
// Buffers taken here stay in cb, and the caller frees them on failure.
UINT8 action_check(BT_HDR* p_pkt, tBTA_FT_OPER* p_oper) {
  UINT8 id = 0xFF;
  if (!OBX_ReadActionIdHdr(p_pkt, &id) || id > OBX_ACT_PERMISSION) return OBX_RSP_BAD_REQUEST;
  if (take(&cb.p_name, kNameBufLen) == nullptr || take(&cb.p_path, kPathBufLen) == nullptr)
    return OBX_RSP_INTRNL_SRVR_ERR;
  if (read_name(p_pkt, OBX_HI_NAME, cb.p_name) != Name::kOk) return OBX_RSP_BAD_REQUEST;
  if (!bta_fs_join_path(cb.p_path, kPathBufLen, cb.p_workdir, cb.p_name)) return OBX_RSP_BAD_REQUEST;
  BOOLEAN is_dir = FALSE;
  if (bta_fs_co_access(cb.p_path, kAccessExists, &is_dir, cb.app_id) != BTA_FS_CO_OK) return OBX_RSP_NOT_FOUND;
  // The permissions are read for each action, but only a set-permission request is refused for
  // lacking them.
  const BOOLEAN perms = OBX_ReadPermissionHdr(p_pkt, &cb.perms[0], &cb.perms[1], &cb.perms[2]);
  if (id == OBX_ACT_PERMISSION) {
    if (!perms) return OBX_RSP_BAD_REQUEST;
    *p_oper = BTA_FT_OPER_SET_PERM;
    return 0;
  }
  char* p_text = nullptr;
  // The raw destination text gets its own temporary buffer because build_dest reads it while
  // writing cb.p_dest. It is freed before any later return.
  if (take(&p_text, kNameBufLen) == nullptr || take(&cb.p_dest, kPathBufLen) == nullptr) {
    bta_fts_free(&p_text);
    return OBX_RSP_INTRNL_SRVR_ERR;
  }
  const Name dest = read_name(p_pkt, OBX_HI_DEST_NAME, p_text, false);
  const bool ok = dest == Name::kOk && build_dest(p_text);
  bta_fts_free(&p_text);
  if (!ok) return OBX_RSP_BAD_REQUEST;
  // A destination that already exists is turned down before the application is asked.
  if (bta_fs_co_access(cb.p_dest, kAccessExists, &is_dir, cb.app_id) == BTA_FS_CO_OK) return OBX_RSP_BAD_REQUEST;
  *p_oper = id == OBX_ACT_COPY ? BTA_FT_OPER_COPY_ACT : BTA_FT_OPER_MOVE_ACT;
  return 0;
}

// The name an access answer gives a put: the object path itself, or another entry of the current
// folder (given as a path in it or as a bare name).
bool take_put_name(const char* p_name) {
  if (p_name[0] == '\0' || std::strcmp(p_name, cb.p_path) == 0) return true;
  const size_t dir_len = std::strlen(cb.p_workdir);
  const char* p_entry = p_name;
  // The separator test keeps "/srv2/x" from counting as inside "/srv". For "/srv/b.txt" only
  // "b.txt" goes on. Other text goes whole to bta_fs_join_path, which has to accept it as an entry
  // name.
  if (std::strncmp(p_name, cb.p_workdir, dir_len) == 0 && is_sep(p_name[dir_len])) p_entry = p_name + dir_len + 1;
  char path[kPathBufLen];
  // Joined into a local buffer, so a refused name leaves cb.p_path unchanged for the completion
  // event.
  if (!bta_fs_join_path(path, sizeof path, cb.p_workdir, p_entry)) return false;
  std::snprintf(cb.p_path, kPathBufLen, "%s", path);
  return true;
}

}  // namespace

// ----- Shared -------------------------------------------------------------------------------------------

UINT8 bta_fts_rsp_of(UINT16 co_status) {
  switch (co_status) {
    case BTA_FS_CO_OK: return OBX_RSP_OK;
    case BTA_FS_CO_EACCES: return OBX_RSP_UNAUTHORIZED;
    case BTA_FS_CO_ENOTEMPTY: return OBX_RSP_PRECONDTN_FAILED;
    default: return OBX_RSP_INTRNL_SRVR_ERR;
  }
}

void bta_fts_clean_names() {
  bta_fts_free(&cb.p_name);
  bta_fts_free(&cb.p_path);
  bta_fts_free(&cb.p_dest);
}

// May run while a folder entry is still being read. The buffers then stay, obx_oper is reset, and
// the late answer finds no listing in bta_fts_ci_direntry and calls this again to free them.
void bta_fts_clean_list() {
  // A folder entry the file system still fills stays until its answer.
  if (!cb.cout_active) bta_fts_free(&cb.p_dirent);
  if (!cb.cout_active) bta_fts_free(&cb.p_pkt);
  cb.entry_waiting = FALSE;
  if (cb.obx_oper == FTS_OP_LISTING) {
    cb.obx_oper = FTS_OP_NONE;
    bta_fts_clean_names();
  }
}

void bta_fts_end_transfer(UINT8 status) {
  const UINT8 oper = cb.obx_oper;
  // A write under way still reads from p_req and a read still fills p_pkt. In that case the late
  // answer frees them in bta_fts_ci_write or bta_fts_ci_read.
  if (!cb.cout_active) {
    bta_fts_free(&cb.p_pkt);
    bta_fts_free(&cb.p_req);
  }
  if (cb.fd >= 0) {
    // A put file still open here was never completed, because put_response closes a finished one
    // and clears the handle first.
    if (oper == FTS_OP_PUT_FILE && !cb.suspending) {
      const UINT16 removed = bta_fs_co_discard(cb.fd, cb.app_id);
      APPL_TRACE_WARNING("FTS: Remove ABORTED Push File Operation [%s], status 0x%02x",
                         cb.p_path != nullptr ? cb.p_path : "", removed);
    } else {
      // A suspended put's temporary is closed without taking its name: the session store keeps it
      // for the resume.
      bta_fs_co_close(cb.fd, cb.app_id);
    }
    cb.fd = BTA_FS_INVALID_FD;
  }
  if (oper == FTS_OP_PUT_FILE || oper == FTS_OP_GET_FILE) {
    tBTA_FTS data;
    data.obj.p_name = cb.p_path;
    data.obj.status = status;
    send_event(oper == FTS_OP_PUT_FILE ? BTA_FTS_PUT_CMPL_EVT : BTA_FTS_GET_CMPL_EVT, &data);
  }
  cb.suspending = FALSE;
  // Comes after the completion event, whose p_name points at cb.p_path.
  bta_fts_clean_names();
  cb.file_length = BTA_FTS_LEN_UNKNOWN;
  cb.obx_oper = FTS_OP_NONE;
  cb.body_used = 0;
  // An access answer that arrives after this no longer matches and is ignored.
  cb.acc_active = 0;
}

// While get_held is set, cb.fd belongs to a Get already reported as complete, so the file is
// closed here without another event.
void bta_fts_release_held_get() {
  cb.listing_held = FALSE;
  if (!cb.get_held) return;
  cb.get_held = FALSE;
  if (cb.fd >= 0) bta_fs_co_close(cb.fd, cb.app_id);
  cb.fd = BTA_FS_INVALID_FD;
}

void bta_fts_send_access_req(tBTA_FT_OPER oper, UINT32 size) {
  tBTA_FTS data;
  std::memset(&data, 0, sizeof data);
  // The event borrows the path buffers from cb. They stay in place until the access answer or the
  // end of the transfer frees them.
  data.access.p_name = cb.p_path;
  data.access.size = size;
  const UINT8* p_dev = BTM_SecReadDevName(cb.bd_addr);
  if (p_dev != nullptr)
    std::snprintf(data.access.dev_name, sizeof data.access.dev_name, "%s", reinterpret_cast<const char*>(p_dev));
  data.access.oper = oper;
  bdaddr_copy(data.access.bd_addr, cb.bd_addr);
  data.access.p_dest_name = cb.p_dest;
  std::memcpy(data.access.perms, cb.perms, sizeof cb.perms);
  // Set before the event goes out, so that an answer finds the question already recorded.
  cb.acc_active = oper;
  APPL_TRACE_EVENT("ACCESS REQ: [%s]", cb.p_path != nullptr ? cb.p_path : "");
  send_event(BTA_FTS_ACCESS_EVT, &data);
}

// ----- OBEX requests ------------------------------------------------------------------------------------

namespace {

// The first Put packet of a resumed session. FALSE when it is answered here (or waits).
bool resumed_put(BT_HDR* p_pkt, const tOBX_PUT_EVT& put) {
  if (cb.fd < 0) {
    // The interrupted file is not open again yet: the packet waits for it.
    cb.p_req = p_pkt;
    // The request's event does not outlive this call, so its final bit and sequence number are
    // saved for resumed_open to rebuild it.
    cb.final_pkt = put.final;
    cb.req_ssn = put.ssn;
    return false;
  }
  cb.obx_oper = FTS_OP_PUT_FILE;
  if (put.ssn != cb.resume_ssn) {
    UINT8* p_body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    // With resume_ssn 5, a packet numbered 4 and without body means the peer missed the last
    // response, so only the response is repeated. The cast lets 255 be followed by 0. With a body,
    // the packet goes on as data after the file system is told its number.
    if (static_cast<UINT8>(put.ssn + 1) == cb.resume_ssn && OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) == 0) {
      APPL_TRACE_EVENT("client did not get the last PUT response. Just want another response pkt");
      GKI_freebuf(p_pkt);
      put_rsp(put.final ? OBX_RSP_OK : OBX_RSP_CONTINUE);
      return false;
    }
    bta_fs_co_sess_ssn(cb.fd, put.ssn, cb.app_id);
  }
  return true;
}

}  // namespace


void bta_fts_obx_put(tBTA_FTS_DATA* p_data) {
  tBTA_FTS_OBX_EVT& o = p_data->obx_evt;
  BT_HDR* p_pkt = o.p_pkt;
  // Takes the packet out of the event. From here it is freed, or kept in cb.p_req until its body
  // is written.
  o.p_pkt = nullptr;
  APPL_TRACE_EVENT("bta_fts_obx_put oper=x%x", cb.obx_oper);
  // When resumed_put returns true it has already set obx_oper to a plain put, so the packet goes
  // on below like any other.
  if (cb.obx_oper == (FTS_OP_PUT_FILE | FTS_OP_RESUMING)) {
    if (p_pkt == nullptr || !resumed_put(p_pkt, o.param.put)) return;
  }
  if (cb.obx_oper != FTS_OP_PUT_FILE) {
    if (p_pkt == nullptr || cb.obx_oper != FTS_OP_NONE || cb.acc_active != 0) {
      if (p_pkt != nullptr) GKI_freebuf(p_pkt);
      put_rsp(OBX_RSP_BAD_REQUEST);
      return;
    }
    put_first(p_pkt, o.param.put);
    return;
  }
  if (p_pkt == nullptr || cb.fd < 0 || cb.p_req != nullptr) {
    // A packet before the application allowed the put, or while one is still being written.
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    // This ends the transfer too, so a put file already open is discarded.
    put_response(OBX_RSP_BAD_REQUEST);
    return;
  }
  cb.final_pkt = o.param.put.final;
  cb.req_ssn = o.param.put.ssn;
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const UINT8 found = OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end);
  // A final packet without body is not caught here. It goes to put_write_body, which closes the
  // file.
  if (found == 0 && !cb.final_pkt) {
    // Headers only: the body follows in later packets.
    GKI_freebuf(p_pkt);
    put_rsp(OBX_RSP_CONTINUE);
    return;
  }
  cb.p_req = p_pkt;
  put_write_body();
}

void bta_fts_obx_get(tBTA_FTS_DATA* p_data) {
  tBTA_FTS_OBX_EVT& o = p_data->obx_evt;
  BT_HDR* p_pkt = o.p_pkt;
  o.p_pkt = nullptr;
  APPL_TRACE_EVENT("bta_fts_obx_get:%d", cb.obx_oper);
  // An interrupted listing is not continued. The peer gets an error, and with obx_oper reset it
  // can ask for the listing again.
  if (cb.obx_oper == (FTS_OP_LISTING | FTS_OP_RESUMING)) {
    cb.obx_oper = FTS_OP_NONE;
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    get_rsp(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  if ((cb.obx_oper & FTS_OP_RESUMING) != 0) {
    if (cb.fd < 0) {
      // The interrupted file is not open again yet: the request waits for it.
      APPL_TRACE_EVENT("bta_fts_obx_get: (Resuming...)");
      // Unlike a put, a waiting Get needs no packet kept: its sequence number and this flag are
      // enough to go on later.
      cb.get_waits = TRUE;
      cb.req_ssn = o.param.put.ssn;
      if (p_pkt != nullptr) GKI_freebuf(p_pkt);
      return;
    }
    cb.obx_oper = static_cast<UINT8>(cb.obx_oper & ~FTS_OP_RESUMING);
    if (p_pkt != nullptr && o.param.put.ssn != cb.resume_ssn)
      bta_fs_co_sess_ssn(cb.fd, o.param.put.ssn, cb.app_id);
  }
  if (cb.obx_oper == FTS_OP_LISTING) {
    listing_continue();
  } else if (cb.obx_oper == FTS_OP_GET_FILE) {
    cb.req_ssn = o.param.put.ssn;
    file_get_next();
  } else if (p_pkt == nullptr || cb.obx_oper != FTS_OP_NONE || cb.acc_active != 0) {
    get_rsp(OBX_RSP_BAD_REQUEST);
  } else {
    char name[kNameBufLen];
    const Name kind = read_name(p_pkt, OBX_HI_NAME, name);
    UINT8* p_type = nullptr;
    UINT16 type_len = 0;
    const size_t want = std::strlen(BTA_FTS_FOLDER_LISTING_TYPE);
    // The type may come with or without a terminating zero. Exactly the expected text matches, as
    // does that text followed by a zero, but a longer type that merely starts the same does not.
    const bool listing = OBX_ReadTypeHdr(p_pkt, &p_type, &type_len) && type_len >= want &&
                         std::memcmp(p_type, BTA_FTS_FOLDER_LISTING_TYPE, want) == 0 &&
                         (type_len == want || p_type[want] == '\0');
    cb.req_ssn = o.param.put.ssn;
    if (listing) {
      listing_start(name, kind);
    } else {
      // The Get works from the local name, so a missing buffer for this copy does not stop it.
      if (take(&cb.p_name, kNameBufLen) != nullptr) std::snprintf(cb.p_name, kNameBufLen, "%s", name);
      file_get_start(name, kind);
    }
  }
  // Freed last because p_type points into it. The name was copied out, so nothing needs the packet
  // afterwards.
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
}

void bta_fts_obx_setpath(tBTA_FTS_DATA* p_data) {
  tBTA_FTS_OBX_EVT& o = p_data->obx_evt;
  // For SetPath the event's `final` field carries the flags byte.
  const UINT8 flags = o.param.put.final;
  UINT8 rsp = OBX_RSP_BAD_REQUEST;
  if (flags != kSetPathBackup && o.handle == cb.obx_handle && cb.obx_oper == FTS_OP_NONE && cb.acc_active == 0) {
    if (take(&cb.p_name, kNameBufLen) == nullptr || take(&cb.p_path, kPathBufLen) == nullptr) {
      rsp = OBX_RSP_INTRNL_SRVR_ERR;
    } else {
      const Name name = read_name(o.p_pkt, OBX_HI_NAME, cb.p_name);
      if (name == Name::kBad) rsp = OBX_RSP_BAD_REQUEST;
      else if (flags & kSetPathNoCreate) rsp = setpath_change(name, flags);
      else rsp = setpath_mkdir(name);
    }
  }
  bta_fts_free(&o.p_pkt);
  // With 0 the question is still open, and the names must survive because the access answer acts
  // on cb.p_path.
  if (rsp != 0) {
    bta_fts_clean_names();
    setpath_rsp(rsp);
  }
}

void bta_fts_obx_action(tBTA_FTS_DATA* p_data) {
  tBTA_FTS_OBX_EVT& o = p_data->obx_evt;
  UINT8 rsp = OBX_RSP_BAD_REQUEST;
  tBTA_FT_OPER oper = 0;
  // action_oper is tested as well because a copy or move may still be running after the
  // application's answer has cleared acc_active.
  if (o.handle == cb.obx_handle && o.p_pkt != nullptr && cb.obx_oper == FTS_OP_NONE && cb.acc_active == 0 &&
      cb.action_oper == 0)
    rsp = action_check(o.p_pkt, &oper);
  bta_fts_free(&o.p_pkt);
  if (rsp == 0) {
    bta_fts_send_access_req(oper, 0);
    return;
  }
  bta_fts_clean_names();
  action_rsp(rsp);
}

// ----- The application's access answer ------------------------------------------------------------------

void bta_fts_api_accessrsp(tBTA_FTS_DATA* p_data) {
  const tBTA_FTS_API_ACCESSRSP& a = p_data->access_rsp;
  APPL_TRACE_EVENT("bta_fts_api_accessrsp op:%d/%d access:%d", a.oper, cb.acc_active, a.access);
  // acc_active is 0 when nothing was asked, so an answer with operation 0 would match it and needs
  // its own test.
  if (a.oper != cb.acc_active || a.oper == 0) {
    APPL_TRACE_WARNING("FTS ACCRSP: not match active:%d, rsp:%d", cb.acc_active, a.oper);
    return;
  }
  const bool allow = a.access == BTA_FT_ACCESS_ALLOW;
  cb.acc_active = 0;
  UINT16 status;
  switch (a.oper) {
    case BTA_FT_OPER_PUT:
      if (!allow) {
        // Ends the transfer as well: the kept first packet is freed and the application gets a
        // failed completion event.
        put_response(OBX_RSP_UNAUTHORIZED);
      } else if (!take_put_name(a.name)) {
        put_response(OBX_RSP_BAD_REQUEST);
      } else if (bta_fts_cout_begin(BTA_FTS_CI_OPEN_EVT)) {
        // The open's answer reaches bta_fts_ci_open, which then writes the body of the first
        // packet kept in cb.p_req.
        bta_fs_co_open(cb.p_path, kOpenPutFlags, 0, BTA_FTS_CI_OPEN_EVT, cb.app_id);
      }
      return;
    case BTA_FT_OPER_GET:
      if (!allow) {
        bta_fts_end_transfer(BTA_FTS_FAIL);
        get_rsp(OBX_RSP_UNAUTHORIZED);
      } else if (bta_fts_cout_begin(BTA_FTS_CI_OPEN_EVT)) {
        bta_fs_co_open(cb.p_path, BTA_FS_O_RDONLY, 0, BTA_FTS_CI_OPEN_EVT, cb.app_id);
      }
      return;
    case BTA_FT_OPER_DEL_FILE:
    case BTA_FT_OPER_DEL_DIR: {
      UINT8 rsp = OBX_RSP_UNAUTHORIZED;
      if (allow) {
        // Deletes return their status directly, without a call-in answer, so the event and the
        // response follow at once.
        status = a.oper == BTA_FT_OPER_DEL_FILE ? bta_fs_co_unlink(cb.p_path, cb.app_id)
                                                : bta_fs_co_rmdir(cb.p_path, cb.app_id);
        tBTA_FTS data;
        data.obj.p_name = cb.p_path;
        data.obj.status = status == BTA_FS_CO_OK ? BTA_FTS_OK : BTA_FTS_FAIL;
        send_event(BTA_FTS_DEL_CMPL_EVT, &data);
        rsp = bta_fts_rsp_of(status);
      }
      bta_fts_clean_names();
      put_rsp(rsp);
      return;
    }
    case BTA_FT_OPER_CHG_DIR:
      if (allow) set_workdir(cb.p_path);
      bta_fts_clean_names();
      setpath_rsp(allow ? OBX_RSP_OK : OBX_RSP_UNAUTHORIZED);
      return;
    case BTA_FT_OPER_MK_DIR: {
      UINT8 rsp = OBX_RSP_UNAUTHORIZED;
      if (allow) {
        status = bta_fs_co_mkdir(cb.p_path, cb.app_id);
        // A created folder also becomes the current one.
        if (status == BTA_FS_CO_OK) set_workdir(cb.p_path);
        rsp = bta_fts_rsp_of(status);
      }
      bta_fts_clean_names();
      setpath_rsp(rsp);
      return;
    }
    case BTA_FT_OPER_COPY_ACT:
    case BTA_FT_OPER_MOVE_ACT:
    case BTA_FT_OPER_SET_PERM:
      if (!allow) {
        bta_fts_clean_names();
        action_rsp(OBX_RSP_UNAUTHORIZED);
        return;
      }
      // Actions share the open event with real file opens. This mark tells bta_fts_ci_open which
      // it is, and it must be set before the call-out begins because a failure may be delivered at
      // once.
      cb.action_oper = a.oper;
      if (!bta_fts_cout_begin(BTA_FTS_CI_OPEN_EVT)) return;
      if (a.oper == BTA_FT_OPER_COPY_ACT)
        bta_fs_co_copy(cb.p_path, cb.p_dest, cb.perms, BTA_FTS_CI_OPEN_EVT, cb.app_id);
      else if (a.oper == BTA_FT_OPER_MOVE_ACT)
        bta_fs_co_rename(cb.p_path, cb.p_dest, cb.perms, BTA_FTS_CI_OPEN_EVT, cb.app_id);
      else
        bta_fs_co_set_perms(cb.p_path, cb.perms, BTA_FTS_CI_OPEN_EVT, cb.app_id);
      return;
    default:
      APPL_TRACE_WARNING("FTS ACCRSP: Unknown tBTA_FT_OPER value (%d)", a.oper);
      // Puts the question back, so it stays open for another answer.
      cb.acc_active = a.oper;
      return;
  }
}

// ----- Call-in answers ----------------------------------------------------------------------------------
// Each first clears "call-out pending"; a disable that waited for it then runs instead.

namespace {

// On false the disable has already run, so the caller must not go on with its operation.
bool call_in(tBTA_FTS_DATA* p_data) {
  cb.cout_active = FALSE;
  if (!cb.disable_pending) return true;
  bta_fts_sm_execute(BTA_FTS_DISABLE_CMPL_EVT, p_data);
  return false;
}

// The answer of bta_fs_co_resume_op: the interrupted file, open again at the session's offset.
// Nothing is sent; a request that came first goes on now.
void resumed_open(tBTA_FTS_DATA* p_data) {
  const tBTA_FS_CI_RESUME_OP_EVT& a = p_data->resume_op_evt;
  // The resuming flag stays in obx_oper if no request is waiting, so that the peer's next one
  // still goes through the sequence-number check.
  const UINT8 oper = static_cast<UINT8>(cb.obx_oper & ~FTS_OP_RESUMING);
  if (!call_in(p_data)) {
    // This file was never stored in cb.fd, so the disable could not close it. A put's file is
    // discarded and a get's is closed.
    if (a.status == BTA_FS_CO_OK && a.fd >= 0) {
      if (oper == FTS_OP_PUT_FILE) bta_fs_co_discard(a.fd, cb.app_id);
      else bta_fs_co_close(a.fd, cb.app_id);
    }
    return;
  }
  if (a.status != BTA_FS_CO_OK || a.fd < 0) {
    APPL_TRACE_WARNING("FTS: the interrupted transfer could not be opened again (%d)", a.status);
    // The flag has to go first: bta_fts_end_transfer compares obx_oper with the plain values and
    // would otherwise send no completion event.
    cb.obx_oper = oper;
    bta_fts_free(&cb.p_req);
    const BOOLEAN get_waits = cb.get_waits;
    cb.get_waits = FALSE;
    bta_fts_end_transfer(BTA_FTS_FAIL);
    if (get_waits) get_rsp(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  cb.fd = a.fd;
  cb.file_length = oper == FTS_OP_GET_FILE ? a.file_size : BTA_FTS_LEN_UNKNOWN;
  if (take(&cb.p_path, kPathBufLen) != nullptr)
    std::snprintf(cb.p_path, kPathBufLen, "%s", a.p_file != nullptr ? a.p_file : "");
  if (cb.p_req != nullptr) {
    BT_HDR* p_pkt = cb.p_req;
    // Detached before the replay because bta_fts_obx_put refuses a packet while cb.p_req is set.
    cb.p_req = nullptr;
    tBTA_FTS_DATA req;
    std::memset(&req, 0, sizeof req);
    req.obx_evt.hdr.event = BTA_FTS_OBX_PUT_EVT;
    req.obx_evt.handle = cb.obx_handle;
    req.obx_evt.obx_event = OBX_PUT_REQ_EVT;
    req.obx_evt.param.put.final = cb.final_pkt;
    req.obx_evt.param.put.ssn = cb.req_ssn;
    req.obx_evt.p_pkt = p_pkt;
    bta_fts_obx_put(&req);
  } else if (cb.get_waits) {
    cb.get_waits = FALSE;
    // bta_fts_ci_read accepts data only for a plain file get, so the flag is cleared before the
    // read starts.
    cb.obx_oper = oper;
    if (cb.req_ssn != cb.resume_ssn) bta_fs_co_sess_ssn(cb.fd, cb.req_ssn, cb.app_id);
    file_get_next();
  }
}

}  // namespace

// Call this right before a file-system call that answers later. When no answer buffer can be
// reserved, it runs a made-up failure answer through the state machine, so the usual error path
// responds to the peer. On FALSE the caller must return without touching the operation.
BOOLEAN bta_fts_cout_begin(UINT16 evt) {
  cb.cout_active = TRUE;
  if (bta_fs_ci_reserve(BTA_ID_FTS)) return TRUE;
  APPL_TRACE_ERROR("FTS: no buffer for the answer of call-out 0x%04x; the operation fails", evt);
  tBTA_FTS_DATA answer;
  std::memset(&answer, 0, sizeof(answer));
  answer.hdr.event = evt;
  switch (evt) {
    case BTA_FTS_CI_WRITE_EVT:
      answer.write_evt.status = BTA_FS_CO_FAIL;
      // The handle must match cb.fd. Otherwise bta_fts_ci_write would take the answer for a stale
      // one and the peer would get no response. The read case needs it for the same reason.
      answer.write_evt.fd = cb.fd;
      break;
    case BTA_FTS_CI_READ_EVT:
      answer.read_evt.status = BTA_FS_CO_FAIL;
      answer.read_evt.fd = cb.fd;
      break;
    case BTA_FTS_CI_OPEN_EVT:
      answer.open_evt.status = BTA_FS_CO_FAIL;
      answer.open_evt.fd = BTA_FS_INVALID_FD;
      break;
    default:
      answer.status_evt.status = BTA_FS_CO_FAIL;
      break;
  }
  bta_fts_sm_execute(evt, &answer);
  return FALSE;
}

void bta_fts_ci_open(tBTA_FTS_DATA* p_data) {
  const tBTA_FS_CI_OPEN_EVT& a = p_data->open_evt;
  if ((cb.obx_oper & FTS_OP_RESUMING) != 0 && cb.fd < 0) {
    resumed_open(p_data);
    return;
  }
  const tBTA_FT_OPER action = cb.action_oper;
  if (action == 0 && a.status == BTA_FS_CO_OK && a.fd >= 0) {
    if ((cb.obx_oper == FTS_OP_GET_FILE || cb.obx_oper == FTS_OP_PUT_FILE) && cb.fd < 0) {
      cb.fd = a.fd;  // from here on a disable or abort closes it with the transfer
    } else {
      bta_fs_co_discard(a.fd, cb.app_id);  // nothing waits for this file any more
      // Still needed although the file is unwanted: it clears cout_active and runs a disable that
      // was waiting.
      call_in(p_data);
      return;
    }
  }
  if (!call_in(p_data)) return;
  if (action != 0) {
    cb.action_oper = 0;
    bta_fts_clean_names();
    action_rsp(action_rsp_of(p_data->status_evt.status));
    return;
  }
  if (cb.obx_oper == FTS_OP_GET_FILE) {
    if (a.status != BTA_FS_CO_OK) {
      bta_fts_end_transfer(BTA_FTS_FAIL);
      get_rsp(a.status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
      return;
    }
    cb.file_length = a.file_size;
    BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
    if (p_pkt == nullptr) {
      bta_fts_end_transfer(BTA_FTS_FAIL);
      get_rsp(OBX_RSP_INTRNL_SRVR_ERR);
      return;
    }
    // The first response carries the length but no data. The peer's next Get starts the reading in
    // file_get_next.
    if (cb.file_length != BTA_FTS_LEN_UNKNOWN) OBX_AddLengthHdr(p_pkt, cb.file_length);
    // An empty file is complete in this one response, with an empty End of Body and no read.
    if (cb.file_length == 0) {
      OBX_AddBodyHdr(p_pkt, nullptr, 0, TRUE);
      bta_fts_end_transfer(BTA_FTS_OK);
      get_rsp(OBX_RSP_OK, p_pkt);
    } else {
      get_rsp(OBX_RSP_CONTINUE, p_pkt);
    }
  } else if (cb.obx_oper == FTS_OP_PUT_FILE) {
    if (a.status != BTA_FS_CO_OK) {
      bta_fts_free(&cb.p_req);
      put_response(a.status == BTA_FS_CO_EACCES     ? OBX_RSP_UNAUTHORIZED
                   : a.status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL
                                                    : OBX_RSP_INTRNL_SRVR_ERR);
      return;
    }
    if (cb.p_req == nullptr) {
      put_response(OBX_RSP_OK);
      return;
    }
    put_write_body();
  }
}

void bta_fts_ci_write(tBTA_FTS_DATA* p_data) {
  const tBTA_FS_CI_WRITE_EVT& a = p_data->write_evt;
  if (!call_in(p_data)) return;
  // Freed before responding, since bta_fts_obx_put treats a request still held here as an
  // unfinished write and refuses the next packet.
  bta_fts_free(&cb.p_req);
  if (cb.obx_oper != FTS_OP_PUT_FILE || a.fd != cb.fd) return;  // the put ended meanwhile
  if (a.status == BTA_FS_CO_OK) {
    put_response(OBX_RSP_OK);
  } else {
    put_response(a.status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL : OBX_RSP_INTRNL_SRVR_ERR);
  }
}

void bta_fts_ci_read(tBTA_FTS_DATA* p_data) {
  const tBTA_FS_CI_READ_EVT& a = p_data->read_evt;
  if (!call_in(p_data)) return;
  if (cb.obx_oper != FTS_OP_GET_FILE || a.fd != cb.fd || cb.p_pkt == nullptr) {
    bta_fts_free(&cb.p_pkt);  // the get ended meanwhile
    return;
  }
  UINT8 rsp = OBX_RSP_INTRNL_SRVR_ERR;
  // BTA_FS_CO_EOF marks the last piece, which may still hold data: num_read bytes are added in
  // both cases.
  if (a.status == BTA_FS_CO_OK) rsp = OBX_RSP_CONTINUE;
  else if (a.status == BTA_FS_CO_EOF) rsp = OBX_RSP_OK;
  BT_HDR* p_pkt = cb.p_pkt;
  // Detached so that bta_fts_end_transfer does not free the packet that is about to be sent.
  cb.p_pkt = nullptr;
  // A count above body_room would describe bytes outside the packet's body area, so it is handled
  // as a failed read.
  if (rsp == OBX_RSP_INTRNL_SRVR_ERR || a.num_read > cb.body_room) {
    GKI_freebuf(p_pkt);
    bta_fts_end_transfer(BTA_FTS_FAIL);
    get_rsp(OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  if (rsp == OBX_RSP_CONTINUE && a.num_read < cb.body_room)
    APPL_TRACE_WARNING("FTS Read: Requested (0x%04x), Read In (0x%04x)", cb.body_room, a.num_read);
  OBX_AddBodyEnd(p_pkt, cb.p_start, a.num_read, rsp == OBX_RSP_OK);
  progress(a.num_read);
  if (rsp == OBX_RSP_OK) {
    // In a reliable session the last parts may still be lost with the link: the file stays open
    // where the session store has it until the peer's next request shows they arrived.
    const int held = cb.reliable ? cb.fd : BTA_FS_INVALID_FD;
    // Hides the handle from bta_fts_end_transfer, which would close the file. It is put back
    // afterwards, with get_held marking whose it is.
    if (held >= 0) cb.fd = BTA_FS_INVALID_FD;
    bta_fts_end_transfer(BTA_FTS_OK);
    if (held >= 0) {
      cb.fd = held;
      cb.get_held = TRUE;
    }
  }
  get_rsp(rsp, p_pkt);
}

void bta_fts_ci_direntry(tBTA_FTS_DATA* p_data) {
  // Read before call_in, which may run the disable with this same event.
  const UINT16 status = p_data->status_evt.status;
  if (!call_in(p_data)) return;
  if (cb.obx_oper != FTS_OP_LISTING || cb.p_pkt == nullptr) {
    bta_fts_clean_list();  // the listing ended meanwhile
    return;
  }
  if (status == BTA_FS_CO_OK) {
    bool failed = false;
    // While entries fit, no response is sent. The packet goes out when one does not fit or the
    // folder ends.
    if (add_entry(&failed)) {
      next_entry(FALSE);
      return;
    }
    if (failed) {
      listing_fail(OBX_RSP_INTRNL_SRVR_ERR);
      return;
    }
    // The entry goes first into the next packet, once the peer asks for it.
    cb.entry_waiting = TRUE;
    BT_HDR* p_pkt = cb.p_pkt;
    cb.p_pkt = nullptr;
    OBX_AddBodyEnd(p_pkt, cb.p_start, cb.body_used, FALSE);
    get_rsp(OBX_RSP_CONTINUE, p_pkt);
  } else if (status == BTA_FS_CO_EODIR) {
    // Gives back the space open_body held in reserve. With body_room 980, a 20-byte tag and 950
    // bytes used, 50 bytes are left, and even a completely full body leaves exactly the tag's
    // length.
    UINT16 len = static_cast<UINT16>(cb.body_room + end_tag_len() - cb.body_used);
    XML_FolderListEnd(reinterpret_cast<char*>(cb.p_start + cb.body_used), &len);
    BT_HDR* p_pkt = cb.p_pkt;
    // Detached before bta_fts_clean_list, which would free the finished packet.
    cb.p_pkt = nullptr;
    OBX_AddBodyEnd(p_pkt, cb.p_start, static_cast<UINT16>(cb.body_used + len), TRUE);
    bta_fts_clean_list();
    // In a reliable session the finished listing is remembered until bta_fts_release_held_get
    // clears the mark.
    cb.listing_held = cb.reliable;
    get_rsp(OBX_RSP_OK, p_pkt);
  } else {
    listing_fail(OBX_RSP_NOT_FOUND);
  }
}
