// The file transfer client application.
#include "app/profiles/btapp_ftc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/dm/btui_dm_mmi.h"
#include "app/profiles/btapp_fs.h"
#include "app/profiles/btapp_fts.h"
#include "app/profiles/btui_img_scan.h"
#include "bta/sys/bta_sys.h"
#include "bta/obex/bta_fs_co.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "stack/btu/btu.h"

// Drives the file transfer client: requests go out through the BTA_Ftc calls, their answers come
// back in btui_ftc_cback and are passed to the user interface as messages. Most of it shares
// btapp_ftc_cb, which is set up at open and released at close and holds the listing reader, the
// transfer counters, the pending operation and the tracked peer folder. A listing arrives in
// parts, each run through parse_listing until the final one. Removing a folder spans several
// events: change to the parent, wait for a listing, then send the remove. The local file table is
// filled by btui_ftc_list_local_files and read by number afterwards.
tBTAPP_FTC_CB btapp_ftc_cb;
tBTAPP_FTC_LOCAL_FILES btapp_ftc_local;
// Gets each event before btui_ftc_cback handles it, so the control block still shows the state
// from before the event.
void (*btapp_ftc_observe)(tBTA_FTC_EVT event, tBTA_FTC* p_data) = nullptr;
UINT32 (*btapp_ftc_tick)() = GKI_get_os_tick_count;

namespace {

// on_open stores this value in is_open, and on_close lets the reader go only if it finds it there,
// since btapp_ftc_resume can cause a close without an open.
constexpr UINT8 kOpenMarker = 91;
constexpr UINT16 kScratchSize = 2200;
constexpr UINT16 kFolderStorage = 256;
constexpr UINT16 kVlistStorage = 512;
constexpr UINT8 kReaderNoRoom = XML_OBJ_ST_NO_ROOM;
constexpr const char* kLocalFolder = "test_files\\ftc";

bool is_pbap() { return btapp_ftc_cb.service == BTA_FTC_SERVICE_ID_PBAP; }

// The message carries either the service or the rate: a non-zero service leaves the rate out.
// Without a buffer the event is traced and lost. After GKI_send_msg the buffer belongs to the
// receiving task.
void send_mmi(UINT16 event, UINT8 status, UINT8 final = 0, UINT8 result = 0, UINT32 rate = 0, UINT8 service = 0,
              UINT32 bytes = 0) {
  auto* p = static_cast<UINT8*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
  if (p == nullptr) {
    APPL_TRACE_ERROR("btapp_ftc: no buffer for event 0x%04x", event);
    return;
  }
  std::memset(p, 0, BTUI_MMI_MSG_SIZE);
  reinterpret_cast<BT_HDR*>(p)->event = event;
  p[BTUI_MMI_FTC_STATUS_OFFSET] = status;
  p[BTUI_MMI_FTC_FINAL_OFFSET] = final;
  p[BTUI_MMI_FTC_RESULT_OFFSET] = result;
  if (service != 0) p[BTUI_MMI_FTC_SERVICE_OFFSET] = service;
  else std::memcpy(p + BTUI_MMI_FTC_RATE_OFFSET, &rate, sizeof rate);
  std::memcpy(p + BTUI_MMI_FTC_BYTES_OFFSET, &bytes, sizeof bytes);
  GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p);
}

// The blocks given to the parser stay allocated after a listing is complete; they are freed when
// the next listing starts or the connection closes.
void free_storage() {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  for (int i = 0; i < cb.num_storage; ++i) GKI_freebuf(cb.p_storage[i]);
  cb.num_storage = 0;
}

// Takes the address of a buffer pointer, passed as void*. The pointer is nulled, so a second call
// for it does nothing.
void free_buf(void* pp) {
  void** p = static_cast<void**>(pp);
  if (*p != nullptr) GKI_freebuf(*p);
  *p = nullptr;
}

std::string local_folder() { return std::string(btui_cfg.root_path) + "\\" + kLocalFolder; }

// Where the reading of the current listing ended before its final part: the reader stopped inside
// a part (its entry array full, or no storage left) and would go on at that part's positions,
// which the next part, often in the same reused buffer, no longer holds.
enum class ReadEnd : UINT8 { kNone, kFull, kNoStorage };
ReadEnd g_read_end = ReadEnd::kNone;

// One packet's share of a listing into the reader, with fresh storage blocks while it asks for
// them (at most 20). 1 once the final part was read without error, else 0. After a part that
// filled the entry array the rest is not read and the final part gives 1; after one that ran out
// of storage the rest is dropped and the final part gives 0.
template <class State, class Entry>
UINT8 parse_listing(State* p_st, Entry* p_entries, UINT16 capacity, UINT16 storage_size,
                    void (*init)(State*, Entry*, UINT16),
                    UINT8 (*parse)(State*, UINT8*, UINT16, UINT8*, UINT16*, UINT16*), const char* p_who, UINT8* p_data,
                    UINT16 len, BOOLEAN final) {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  // The reset waits for the first part of the next listing, so the entries of the last one stay
  // readable until then.
  if (cb.new_listing) {
    cb.new_listing = FALSE;
    cb.entry_count = 0;
    std::memset(p_entries, 0, sizeof(Entry) * capacity);
    free_storage();
    init(p_st, p_entries, capacity);
    g_read_end = ReadEnd::kNone;
    APPL_TRACE_DEBUG("%s: init\r\n", p_who);
  }
  if (g_read_end != ReadEnd::kNone) {
    APPL_TRACE_DEBUG("%s: %u bytes not read (final:%d)", p_who, len, final);
    return final && g_read_end == ReadEnd::kFull ? 1 : 0;
  }
  UINT8 result = XML_OBJ_ST_EMPTY;
  // Each turn passes the same part again, and the reader goes on from the position in its state
  // with a new block. A part that gets this far asks for at least one block, so a listing in many
  // small parts also counts against BTAPP_FTC_MAX_STORAGE.
  do {
    UINT8* p_buf = nullptr;
    if (cb.num_storage < BTAPP_FTC_MAX_STORAGE) p_buf = static_cast<UINT8*>(GKI_getbuf(storage_size));
    if (p_buf == nullptr) {
      // Out of storage: the reader lets go of its records; the entries parsed so far stay.
      parse(p_st, p_data, len, nullptr, nullptr, &cb.entry_count);
      APPL_TRACE_WARNING("%s: Out of Resources,discard partial data. ", p_who);
      g_read_end = ReadEnd::kNoStorage;
      // EMPTY counts as an error below, so even a final part gives 0 here.
      result = XML_OBJ_ST_EMPTY;
      break;
    }
    std::memset(p_buf, 0, storage_size);
    cb.p_storage[cb.num_storage++] = p_buf;
    APPL_TRACE_DEBUG("%s: allocate buffer No.[%d] size:%d\r\n", p_who, cb.num_storage, storage_size);
    UINT16 space = storage_size;
    result = parse(p_st, p_data, len, p_buf, &space, &cb.entry_count);
  } while (result == kReaderNoRoom);
  if (result == XML_OBJ_ST_FULL) g_read_end = ReadEnd::kFull;
  const bool error = result == XML_OBJ_ST_EMPTY || result == XML_OBJ_ST_NO_BUF || result == XML_OBJ_ST_BAD;
  APPL_TRACE_DEBUG("%s ( final:%d, status:%d, len:%d entries %d): %d\r\n", p_who, final, result, len, cb.entry_count,
                   error);
  return final && !error ? 1 : 0;
}

UINT8 folder_parse(UINT8* p_data, UINT16 len, BOOLEAN final) {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  const UINT8 result = parse_listing(&cb.reader.folder, cb.entries.folder, BTAPP_FTC_FOLDER_ENTRIES, kFolderStorage,
                                     XML_FolderInit, XML_FolderParse, "ftpc_xml_folder_parse", p_data, len, final);
  // A lone ".." folder entry means an empty folder, and this is judged only below the root, where
  // the work folder is not empty. An unfinished or failed listing leaves empty_folder as it was.
  if (result == 1 && cb.p_workdir != nullptr && cb.p_workdir[0] != '\0') {
    const tXML_FOLDER_ENTRY& e = cb.entries.folder[0];
    cb.empty_folder = cb.entry_count == 1 && e.kind == XML_FOLDER_KIND_FOLDER && e.p_name != nullptr &&
                      std::strcmp(reinterpret_cast<const char*>(e.p_name), "..") == 0;
  }
  return result;
}

UINT8 vlist_parse(UINT8* p_data, UINT16 len, BOOLEAN final) {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  return parse_listing(&cb.reader.vlist, cb.entries.vlist, BTAPP_FTC_VLIST_ENTRIES, kVlistStorage, XML_VlistInit,
                       XML_VlistParse, "ftpc_xml_vlist_parse", p_data, len, final);
}

void on_open(const tBTA_FTC_OPEN& o) {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  const char* p_name = o.service == BTA_FTC_SERVICE_ID_OPP    ? "OPP"
                       : o.service == BTA_FTC_SERVICE_ID_PBAP ? "PBAP"
                       : o.service == BTA_FTC_SERVICE_ID_FTP  ? "FTP"
                       : o.service == BTA_FTC_SERVICE_ID_BIP  ? "BIP"
                                                              : "unknown";
  if (o.service == BTA_FTC_SERVICE_ID_FTP) APPL_TRACE_EVENT("FTC CONNECTION OPEN...[%s] version:0x%x", p_name, o.version);
  else APPL_TRACE_EVENT("FTC CONNECTION OPEN...[%s]", p_name);
  cb.service = o.service;
  cb.version = o.version;
  // Freeing before each GKI_getbuf keeps a second open, with no close in between, from leaking the
  // old buffers.
  free_buf(&cb.p_scratch);
  cb.p_scratch = static_cast<UINT8*>(GKI_getbuf(kScratchSize));
  cb.new_listing = TRUE;
  cb.is_open = kOpenMarker;
  // on_close hands this state to the parser even if no listing was read, so it must not hold
  // leftovers of an earlier connection.
  std::memset(&cb.reader, 0, sizeof cb.reader);
  cb.auto_refresh = TRUE;
  cb.refresh = FALSE;
  cb.pending_op = 0;
  free_buf(&cb.p_fullpath);
  free_buf(&cb.p_workdir);
  cb.p_fullpath = static_cast<char*>(GKI_getbuf(BTAPP_FTC_PATH_LEN));
  cb.p_workdir = static_cast<char*>(GKI_getbuf(BTAPP_FTC_PATH_LEN));
  // If either buffer is missing, ftc_maintain_workdir does nothing and the connection goes on
  // without a tracked folder.
  if (cb.p_fullpath != nullptr) cb.p_fullpath[0] = '\0';
  if (cb.p_workdir != nullptr) cb.p_workdir[0] = '\0';
  send_mmi(BTUI_MMI_FTC_OPEN, 0, 0, 0, 0, o.service);
}

void on_close() {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  free_buf(&cb.p_scratch);
  // Must come before service is zeroed below, since is_pbap picks the reader by it.
  if (cb.is_open == kOpenMarker) {
    // Lets the reader go of its records.
    if (is_pbap()) XML_VlistParse(&cb.reader.vlist, nullptr, 0, nullptr, nullptr, &cb.entry_count);
    else XML_FolderParse(&cb.reader.folder, nullptr, 0, nullptr, nullptr, &cb.entry_count);
  }
  cb.is_open = 0;
  free_storage();
  free_buf(&cb.p_fullpath);
  free_buf(&cb.p_workdir);
  APPL_TRACE_EVENT("File Transfer Client CONNECTION CLOSED...");
  cb.service = 0;
  send_mmi(BTUI_MMI_FTC_CLOSE, 0);
}

void on_list(const tBTA_FTC_LIST& l) {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  UINT8 result = 0;
  if (l.status == BTA_FTC_OK) {
    // While a folder remove is pending the listing is not parsed. Its final part is the signal
    // that the change to the parent is done, so the remove can be sent and the tracked path
    // shortened by one folder.
    if (cb.pending_op != BTAPP_FTC_PENDING_REMOVE_DIR) {
      result = is_pbap() ? vlist_parse(l.data, l.len, l.final) : folder_parse(l.data, l.len, l.final);
    } else if (l.final) {
      BTA_FtcRemove(cb.remove_name);
      cb.pending_op = 0;
      ftc_maintain_workdir(cb.p_workdir, TRUE);
    }
  }
  // Set after a failed listing too, so the next one starts from a fresh reader instead of
  // continuing this one.
  if (l.final) cb.new_listing = TRUE;
  send_mmi(BTUI_MMI_FTC_LIST, l.status, l.final, result);
}

void on_complete(tBTA_FTC_EVT event, tBTA_FTC_STATUS status) {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  UINT32 rate = 0;
  char text[96];
  if (status == BTA_FTC_OK) {
    cb.end_tick = btapp_ftc_tick();
    // timing is set only by a progress event; without one the time counts as 0, and the rate stays
    // 0 instead of dividing by zero. Bytes per millisecond equal kbytes per second: 500000 bytes
    // in 2000 ms give 250.
    const UINT32 ms = cb.timing ? btapp_fts_elapsed_ms(cb.start_tick, cb.end_tick) : 0;
    rate = ms == 0 ? 0 : cb.bytes / ms;
    if (cb.bytes > 999) std::snprintf(text, sizeof text, "Transfer Complete: status %d, (%uk total)", status, cb.bytes / 1000);
    else std::snprintf(text, sizeof text, "Transfer Complete: status %d, (%u total)", status, cb.bytes);
    if (event == BTA_FTC_PUTFILE_EVT)
      APPL_TRACE_EVENT("Client File Put Complete %d total, %d msec (%d kbytes/sec)", cb.bytes, ms, rate);
    else
      APPL_TRACE_EVENT("Client File Get Complete %d total, %d msec (%d kbytes/sec)", cb.bytes, ms, rate);
    if (cb.auto_refresh && cb.service == BTA_FTC_SERVICE_ID_FTP) BTA_FtcListDir(".");
  } else {
    const char* p_text = status == BTA_FTC_NO_PERMISSION ? "Transfer Failed No permission "
                         : status == BTA_FTC_NOT_FOUND   ? "Transfer Failed, File Not Found"
                         : status == BTA_FTC_FULL        ? "Transfer Failed, Full or Too Big"
                         : status == BTA_FTC_ABORTED     ? "Transfer Aborted"
                                                         : "Transfer Failed";
    std::snprintf(text, sizeof text, "%s", p_text);
  }
  APPL_TRACE_EVENT("%s", text);
  cb.timing = FALSE;
  // The message carries the byte count, so the count is reset only afterwards. A failed transfer
  // reports 0 bytes, whatever had arrived.
  send_mmi(event == BTA_FTC_PUTFILE_EVT ? BTUI_MMI_FTC_PUT : BTUI_MMI_FTC_GET, status, 0, 0, rate, 0,
           status == BTA_FTC_OK ? cb.bytes : 0);
  cb.bytes = 0;
}

void on_progress(const tBTA_FTC_PROGRESS& p) {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  const UINT32 now = btapp_ftc_tick();
  // The clock starts at the first progress event, not at the request, so the first rate is 0. With
  // 2000 bytes then and 2000 more 100 ms later, the second rate is 4000 / 100 = 40.
  if (!cb.timing) {
    cb.timing = TRUE;
    cb.start_tick = now;
  }
  cb.bytes += p.bytes;
  const UINT32 ms = btapp_fts_elapsed_ms(cb.start_tick, now);
  const UINT32 rate = ms == 0 ? 0 : cb.bytes / ms;
  if (p.file_size == BTA_FTC_SIZE_UNKNOWN)
    APPL_TRACE_DEBUG("File Transfer Client PROGRESS (%d bytes total, %d msec)...[%d kbytes/sec]", cb.bytes, ms, rate);
  else
    APPL_TRACE_DEBUG("File Transfer Client PROGRESS (%d of %d total, %d msec)...[%d kbytes/sec]", cb.bytes,
                     p.file_size, ms, rate);
}

const char* ext_of(const char* p_name) {
  const char* p = std::strrchr(p_name, '.');
  return p != nullptr ? p + 1 : "";
}

// Only the name's side is lowered, so p_ext must be given in lower case: "PHOTO.JPG" matches
// "jpg". Equal lengths are checked first, which keeps the loop inside both strings.
bool ext_is(const char* p_name, const char* p_ext) {
  const char* e = ext_of(p_name);
  if (std::strlen(e) != std::strlen(p_ext)) return false;
  for (; *e != '\0'; ++e, ++p_ext)
    if (std::tolower(static_cast<unsigned char>(*e)) != *p_ext) return false;
  return true;
}

// "photo.jpeg" does not count as an image, as its extension is one letter longer than "jpg".
bool is_image(const char* p_name) { return ext_is(p_name, "gif") || ext_is(p_name, "bmp") || ext_is(p_name, "jpg"); }

}  // namespace

void btapp_ftc_enable() {
  if (!btui_cfg.ftc_included) return;
  // Zeroing drops the buffer pointers without freeing them, so this has to run while no connection
  // holds any.
  std::memset(&btapp_ftc_cb, 0, sizeof btapp_ftc_cb);
  BTA_FtcEnable(btui_ftc_cback, BTAPP_FTC_APP_ID);
}

void btui_ftc_cback(tBTA_FTC_EVT event, tBTA_FTC* p_data) {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  APPL_TRACE_DEBUG("btui_ftc_cback event:%d", event);
  if (btapp_ftc_observe != nullptr) btapp_ftc_observe(event, p_data);
  switch (event) {
    case BTA_FTC_ENABLE_EVT:
      APPL_TRACE_EVENT("File Transfer Client Enabled...");
      send_mmi(BTUI_MMI_FTC_ENABLE, 0);
      break;
    case BTA_FTC_OPEN_EVT: on_open(p_data->open); break;
    case BTA_FTC_CLOSE_EVT: on_close(); break;
    case BTA_FTC_AUTH_EVT:
      // btapp_ftc_open and btapp_ftc_resume clear the flag, so each connection they start may
      // answer one challenge.
      if (cb.auth_tried) {
        // A second challenge means the password was refused: the connection ends.
        APPL_TRACE_ERROR("File Transfer Client authentication failed");
        cb.auth_tried = FALSE;
        BTA_FtcClose();
      } else {
        cb.auth_tried = TRUE;
        BTA_FtcAuthRsp(btui_cfg.ftc_obex_password, btui_cfg.ftc_obex_userid);
      }
      break;
    case BTA_FTC_LIST_EVT: on_list(p_data->list); break;
    case BTA_FTC_PROGRESS_EVT: on_progress(p_data->prog); break;
    case BTA_FTC_PUTFILE_EVT:
    case BTA_FTC_GETFILE_EVT: on_complete(event, p_data->status); break;
    // After a successful change to the parent for a folder remove, the pending operation is kept,
    // because on_list needs it to send the remove.
    case BTA_FTC_CHDIR_EVT:
      // A folder remove whose change to the parent failed is given up.
      if (cb.pending_op != BTAPP_FTC_PENDING_REMOVE_DIR || p_data->status != BTA_FTC_OK)
        cb.pending_op = BTAPP_FTC_PENDING_CHDIR;
      send_mmi(BTUI_MMI_FTC_CHDIR, p_data->status);
      break;
    case BTA_FTC_MKDIR_EVT:
      cb.pending_op = BTAPP_FTC_PENDING_MKDIR;
      send_mmi(BTUI_MMI_FTC_MKDIR, p_data->status);
      break;
    case BTA_FTC_REMOVE_EVT:
      cb.pending_op = BTAPP_FTC_PENDING_REMOVE;
      send_mmi(BTUI_MMI_FTC_REMOVE, p_data->status);
      break;
    case BTA_FTC_COPY_EVT:
    case BTA_FTC_MOVE_EVT:
    case BTA_FTC_PERMISSION_EVT:
      APPL_TRACE_EVENT("bta_ftc action status:%d", p_data->status);
      // The message ids from BTUI_MMI_FTC_COPY on must keep the order of the copy, move and
      // permission events, as only the distance between events is added.
      send_mmi(static_cast<UINT16>(BTUI_MMI_FTC_COPY + (event - BTA_FTC_COPY_EVT)), p_data->status);
      break;
    default: break;
  }
}

void btapp_ftc_open(BOOLEAN pbap_only) {
  btapp_ftc_cb.auth_tried = FALSE;
  const auto* p_dev = static_cast<const tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device);
  if (p_dev == nullptr) {
    APPL_TRACE_ERROR("btapp_ftc_open: no device selected");
    return;
  }
  const tBTA_FTC_SERVICES services = pbap_only ? BTA_FTC_SERVICE_PBAP : btui_cfg.ftc_features;
  BTA_FtcOpen(p_dev->bd_addr, btui_cfg.ftc_security, services, btui_cfg.ftc_srm, btui_cfg.ftc_default_nonce);
}

void btapp_ftc_resume() {
  btapp_ftc_cb.auth_tried = FALSE;
  const UINT8* p_peer = bta_fs_co_suspended_addr(BTAPP_FTC_APP_ID);
  if (p_peer == nullptr) {
    APPL_TRACE_WARNING("btapp_ftc_resume cannot find any suspended session to resume");
    // A locally built close event takes the failure through the same path as a real close, so the
    // user interface gets its usual close message.
    tBTA_FTC data = {};
    data.close_reason = BTA_FTC_CLOSE_NO_RESOURCES;
    btui_ftc_cback(BTA_FTC_CLOSE_EVT, &data);
    return;
  }
  BTA_FtcOpen(p_peer, btui_cfg.ftc_security, btui_cfg.ftc_features, btui_cfg.ftc_srm, BTA_FTC_RESUME_NONCE);
}

void btapp_ftc_suspend() {
  // Without an active session record there would be nothing to resume from, so the request is
  // dropped.
  if (bta_fs_co_get_active_sess_cb(BTAPP_FTC_APP_ID) != nullptr) BTA_FtcSuspend();
}

void btapp_ftc_close() { BTA_FtcClose(); }
void btapp_ftc_abort() { BTA_FtcAbort(); }

void btapp_ftc_put_file(const char* p_path, const UINT8* p_param) {
  // on_progress only adds to bytes, so a count left from an earlier transfer would be mixed into
  // this one.
  btapp_ftc_cb.bytes = 0;
  btapp_ftc_cb.timing = FALSE;
  BTA_FtcPutFile(p_path, p_param);
}

void btapp_ftc_get_file(const char* p_name) {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  char path[BTAPP_FTC_PATH_LEN];
  const std::string folder = local_folder();
  const size_t len = p_name != nullptr ? std::strlen(p_name) : 0;
  if (len > BTA_FS_MAX_FILE_NAME ||
      !bta_fs_join_path(path, sizeof path, folder.c_str(), p_name != nullptr ? p_name : "")) {
    // The peer's name would lead out of the local folder (or is no file name at all).
    APPL_TRACE_ERROR("btapp_ftc_get_file: refused name [%s]", p_name != nullptr ? p_name : "");
    // The refusal is reported as a failed get, so the user interface still sees its request end.
    send_mmi(BTUI_MMI_FTC_GET, BTA_FTC_FAIL);
    return;
  }
  APPL_TRACE_DEBUG("GET FILE p_path = %s,  file name = %s, len = %d", path, p_name, static_cast<int>(std::strlen(path)));
  cb.bytes = 0;
  cb.timing = FALSE;
  BTA_FtcGetFile(path, p_name);
}

void btui_act_chdir(const char* p_folder, UINT8 up) {
  APPL_TRACE_DEBUG("btui_act_chdir: path= %s", p_folder != nullptr ? p_folder : "");
  BTA_FtcChDir(p_folder, up != 0);
  // The tracked path changes with the request, not with the CHDIR event. On the way up the first
  // argument is ignored.
  if (up != 0) ftc_maintain_workdir(btapp_ftc_cb.p_workdir, TRUE);
  else ftc_maintain_workdir(p_folder, FALSE);
}

void btapp_ftc_mkdir(const char* p_name) {
  BTA_FtcMkDir(p_name);
  // The tracked path enters the new folder, just as for a change into it.
  ftc_maintain_workdir(p_name, FALSE);
}

void btapp_ftc_remove(const char* p_name, BOOLEAN is_folder) {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  if (is_folder) {
    // The name is copied because the remove is sent later, from on_list, when the caller's string
    // may be gone.
    std::snprintf(cb.remove_name, sizeof cb.remove_name, "%s", p_name != nullptr ? p_name : "");
    // Set before the folder change is requested, so that the CHDIR event finds it and leaves it
    // pending.
    cb.pending_op = BTAPP_FTC_PENDING_REMOVE_DIR;
    BTA_FtcChDir("..", TRUE);
  } else {
    BTA_FtcRemove(p_name);
  }
}

void btapp_ftc_copy_file(const char* p_src, const char* p_dest) { BTA_FtcCopyFile(p_src, p_dest); }
void btapp_ftc_move_file(const char* p_src, const char* p_dest) { BTA_FtcMoveFile(p_src, p_dest); }
void btapp_ftc_set_permission(const char* p_name, UINT8 user, UINT8 group, UINT8 other) {
  BTA_FtcSetPermission(p_name, user, group, other);
}

void btui_ftc_refresh_peer_folder() {
  APPL_TRACE_DEBUG("btui_ftc_refresh_peer_folder");
  btapp_ftc_cb.refresh = TRUE;
  BTA_FtcListDir(".");
}

UINT32 btui_ftc_get_file_size(const char* p_path) {
  uint64_t size = 0;
  // A path that is missing or no regular file gives 0, the same as an empty file.
  if (!os::IsRegularFile(p_path, &size)) size = 0;
  APPL_TRACE_DEBUG("btui_ftc_get_file_size: %d", static_cast<int>(size));
  return static_cast<UINT32>(size);
}

BOOLEAN btui_ftc_get_file_path(int index, char* p_path, size_t path_size, tBTAPP_FTC_IMG_PROPS* p_props) {
  // The index counts from 1, as the printed list does, and refers to the table filled by the last
  // btui_ftc_list_local_files call.
  if (index < 1 || index > btapp_ftc_local.count) return FALSE;
  const char* p_name = btapp_ftc_local.name[index - 1];
  const int n = std::snprintf(p_path, path_size, "%s\\%s", local_folder().c_str(), p_name);
  // A path cut to fit the buffer would name something else, so it is refused.
  if (n < 0 || static_cast<size_t>(n) >= path_size) return FALSE;
  // Files other than images succeed here with p_props untouched.
  if (p_props == nullptr || !is_image(p_name)) return TRUE;
  UINT8 status = 1;
  if (ext_is(p_name, "gif")) {
    status = btui_gif_scan_header(p_path, &p_props->height, &p_props->width);
    std::snprintf(p_props->encoding, sizeof p_props->encoding, "GIF");
  } else if (ext_is(p_name, "bmp")) {
    status = btui_bmp_scan_header(p_path, &p_props->height, &p_props->width);
    std::snprintf(p_props->encoding, sizeof p_props->encoding, "BMP");
  } else {
    status = btui_jpg_scan_header(p_path, &p_props->height, &p_props->width);
    std::snprintf(p_props->encoding, sizeof p_props->encoding, "JPEG");
  }
  // The size is filled in even if the header scan failed; the result is TRUE only for a scan
  // status of 0.
  p_props->size = btui_ftc_get_file_size(p_path);
  return status == 0 ? TRUE : FALSE;
}

namespace {

constexpr int kShownLocalNameChars = 16;
// The menu items point to these texts, so both tables are static and outlast the call that shows
// the menu.
char g_local_shown[BTAPP_FTC_MAX_LOCAL_FILES][kShownLocalNameChars + 1];
tBTUI_MENU_ITEM g_local_items[BTAPP_FTC_MAX_LOCAL_FILES + 1];

}  // namespace

int btui_ftc_list_local_files(BOOLEAN images_only, tBTUI_MENU_SELECT_CBACK* p_select) {
  tBTAPP_FTC_LOCAL_FILES& t = btapp_ftc_local;
  t.count = 0;
  for (const os::FileEntry& e : os::ListFiles(local_folder(), "*")) {
    if (t.count >= BTAPP_FTC_MAX_LOCAL_FILES) break;
    // Names that may not be joined to the folder (and the temporaries) are left out.
    if (!bta_fs_name_ok(e.name.c_str(), static_cast<UINT16>(std::min<size_t>(e.name.size(), 0xFFFF)))) continue;
    // A longer name is left out rather than cut, since the shortened text would not find the file.
    if (e.name.size() >= BTAPP_FTC_LOCAL_NAME_LEN) continue;
    if (images_only && !is_image(e.name.c_str())) continue;
    std::snprintf(t.name[t.count], BTAPP_FTC_LOCAL_NAME_LEN, "%s", e.name.c_str());
    APPL_TRACE_DEBUG("btui_ftc_get_file_size[%d]: %s", t.count, t.name[t.count]);
    ++t.count;
  }
  if (btui_dm_display.show_menu != nullptr) {
    std::memset(g_local_items, 0, sizeof g_local_items);
    for (int i = 0; i < t.count; ++i) {
      std::snprintf(g_local_shown[i], sizeof g_local_shown[i], "%.*s", kShownLocalNameChars, t.name[i]);
      // The item's value is the table index from 0; btui_ftc_get_file_path takes that index plus
      // 1.
      g_local_items[i] = {g_local_shown[i], static_cast<uintptr_t>(i), static_cast<UINT32>(i + 1)};
    }
    UINT8 rows = static_cast<UINT8>(t.count);
    if (t.count == 0) {
      // The one row says so; its value is past the table, so choosing it sends nothing.
      g_local_items[0] = {images_only ? "No Images" : "No Files", static_cast<uintptr_t>(BTAPP_FTC_MAX_LOCAL_FILES), 1};
      rows = 1;
    }
    const tBTUI_MENU menu{images_only ? "Send Images" : "Send File", g_local_items, rows};
    btui_cb.menu_handle = btui_dm_display.show_menu(&menu, p_select);
    return t.count;
  }
  // The 16 extra bytes take the number, the spaces and the newline around the longest name.
  char line[BTAPP_FTC_LOCAL_NAME_LEN + 16];
  for (int i = 0; i < t.count; ++i) {
    std::snprintf(line, sizeof line, " %d  %s \n", i + 1, t.name[i]);
    btui_platform_msg_append(line);
  }
  if (t.count == 0) btui_platform_msg_append(images_only ? " No Images\n" : " No Files\n");
  btui_platform_msg_append(" 0.Previous Menu \n");
  return t.count;
}

void ftc_maintain_workdir(const char* p_path, BOOLEAN up) {
  tBTAPP_FTC_CB& cb = btapp_ftc_cb;
  if (cb.p_fullpath == nullptr || cb.p_workdir == nullptr) return;
  if (up) {
    // Going up cuts the last part: "\a\b" becomes "\a" with work folder "a", and once more gives
    // an empty path and an empty work folder, which stand for the root.
    char* p_cut = std::strrchr(cb.p_fullpath, '\\');
    if (p_cut != nullptr) *p_cut = '\0';
    else cb.p_fullpath[0] = '\0';
    const char* p_last = std::strrchr(cb.p_fullpath, '\\');
    std::snprintf(cb.p_workdir, BTAPP_FTC_PATH_LEN, "%s", p_last != nullptr ? p_last + 1 : "");
  } else {
    if (p_path == nullptr || p_path[0] == '\0') return;
    const size_t have = std::strlen(cb.p_fullpath);
    const size_t add = std::strlen(p_path);
    // The limit leaves one byte for the terminator. Each step adds a backslash and the name, so
    // "a" turns an empty path into "\a". A name that does not fit leaves the full path as it was,
    // while the work folder below still takes it.
    if (have + 1 + add <= BTAPP_FTC_PATH_LEN - 1) {
      cb.p_fullpath[have] = '\\';
      std::memcpy(cb.p_fullpath + have + 1, p_path, add + 1);
    }
    std::snprintf(cb.p_workdir, BTAPP_FTC_PATH_LEN, "%s", p_path);
  }
  APPL_TRACE_DEBUG("ftc_maintain_workdir: fullpath [%s] wprkdir [%s]", cb.p_fullpath, cb.p_workdir);
}
