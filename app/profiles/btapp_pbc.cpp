// The phone book client application.
#include "app/profiles/btapp_pbc.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/dm/btui_dm_mmi.h"
#include "bta/sys/bta_sys.h"
#include "bta/obex/bta_fs_co.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"

// Runs the phone book client: it opens a session to the selected device, follows the folder on the
// peer, and fetches phone books, single cards and card listings. Requests go to BTA, and their
// results arrive as events in btui_pbc_cback, which updates btapp_pbc_state and posts MMI
// messages. on_open gets the session's buffers and stores the service that connected() tests, so
// fetches outside a session do nothing; on_close undoes both. Listing parts pass through
// pbc_xml_vlist_parse, which fills the entries of btapp_pbc_cb from a row of GKI buffers kept
// until the next listing or the close.
tBTAPP_PBC_CB btapp_pbc_cb;
tBTAPP_PBC_STATE btapp_pbc_state;
void (*btapp_pbc_observe)(tBTA_PBC_EVT event, tBTA_PBC* p_data) = nullptr;

namespace {

constexpr UINT16 kScratchSize = 2200;
constexpr const char* kLocalFolder = "test_files\\pbc";
// btapp_pbc_state.read_end values.
constexpr UINT8 kReadOn = 0;
// This value and the next both stop the reading of a listing; the first part of the next listing
// sets kReadOn again.
constexpr UINT8 kReadFull = 1;
constexpr UINT8 kReadNoStorage = 2;

// Builds a zeroed message and hands it to the application task. Events name only the fields they
// use and the others go out as 0. If no buffer is free, the event is traced and lost.
void send_mmi(UINT16 event, UINT8 status, UINT8 final = 0, UINT8 result = 0, UINT8 service = 0, UINT32 bytes = 0) {
  auto* p = static_cast<UINT8*>(GKI_getbuf(BTUI_MMI_MSG_SIZE));
  if (p == nullptr) {
    APPL_TRACE_ERROR("btapp_pbc: no buffer for event 0x%04x", event);
    return;
  }
  std::memset(p, 0, BTUI_MMI_MSG_SIZE);
  reinterpret_cast<BT_HDR*>(p)->event = event;
  p[BTUI_MMI_PBC_STATUS_OFFSET] = status;
  p[BTUI_MMI_PBC_FINAL_OFFSET] = final;
  p[BTUI_MMI_PBC_RESULT_OFFSET] = result;
  p[BTUI_MMI_PBC_SERVICE_OFFSET] = service;
  // Copied bytewise, as the offset in the message need not be aligned for a UINT32.
  std::memcpy(p + BTUI_MMI_PBC_BYTES_OFFSET, &bytes, sizeof bytes);
  GKI_send_msg(BTUI_APP_TASK, BTUI_APP_MBOX, p);
}

// Takes the address of a pointer, as void* so that both UINT8* and char* members fit; passing the
// pointer itself would free the wrong thing. The pointer becomes null, so a second call does
// nothing.
void free_buf(void* pp) {
  void** p = static_cast<void**>(pp);
  if (*p != nullptr) GKI_freebuf(*p);
  *p = nullptr;
}

// Slots below num_storage hold buffers. The pointers stay in the array, so setting the count to 0
// is what prevents a second free.
void free_storage() {
  tBTAPP_PBC_CB& cb = btapp_pbc_cb;
  for (int i = 0; i < cb.num_storage; ++i) GKI_freebuf(cb.p_storage[i]);
  cb.num_storage = 0;
}

std::string local_folder() { return std::string(btui_cfg.root_path) + "\\" + kLocalFolder; }

// The stored service doubles as the open flag: on_open sets it and on_close puts it back to 0.
bool connected() { return btapp_pbc_state.service == BTA_PBC_SERVICE_ID; }

void on_open(const tBTA_PBC_OPEN& o) {
  tBTAPP_PBC_STATE& s = btapp_pbc_state;
  if (o.service == BTA_PBC_SERVICE_ID) {
    // The challenge of this connection has been dealt with, so a later one is answered again and
    // not taken as a refusal.
    s.auth_tried = FALSE;
    APPL_TRACE_EVENT("PBC CONNECTION OPEN...[%s]", "PBAP");
  }
  s.service = o.service;
  // Freed before a new one is fetched, so an open without a close in between does not leak the old
  // buffer. The two path buffers are handled the same way.
  free_buf(&s.p_scratch);
  s.p_scratch = static_cast<UINT8*>(GKI_getbuf(kScratchSize));
  // Makes the next listing part start the reader afresh.
  s.first_list_pkt = TRUE;
  s.listing = FALSE;
  s.chdir_mode = 0;
  free_buf(&s.p_fullpath);
  free_buf(&s.p_workdir);
  s.p_fullpath = static_cast<char*>(GKI_getbuf(BTAPP_PBC_PATH_LEN));
  s.p_workdir = static_cast<char*>(GKI_getbuf(BTAPP_PBC_PATH_LEN));
  // Either buffer may be missing when the pool is empty; pbc_maintain_workdir then leaves the
  // folder untracked.
  if (s.p_fullpath != nullptr) s.p_fullpath[0] = '\0';
  if (s.p_workdir != nullptr) s.p_workdir[0] = '\0';
  send_mmi(BTUI_MMI_PBC_OPEN, 0, 0, 0, o.service);
}

void on_close() {
  tBTAPP_PBC_STATE& s = btapp_pbc_state;
  tBTAPP_PBC_CB& cb = btapp_pbc_cb;
  free_buf(&s.p_scratch);
  // Tests the service of the session that is ending, so s.service may be cleared only after this
  // block.
  if (s.service == BTA_PBC_SERVICE_ID) {
    // Lets the reader go of its records.
    XML_VlistParse(&cb.vlist, nullptr, 0, nullptr, nullptr, &cb.entry_count);
    free_storage();
  }
  free_buf(&s.p_fullpath);
  free_buf(&s.p_workdir);
  APPL_TRACE_EVENT("Phone Book Access Client CONNECTION CLOSED...");
  s.service = 0;
  s.listing = FALSE;
  send_mmi(BTUI_MMI_PBC_CLOSE, 0);
}

// Ends a fetch of a phone book or a card: turns the status into a trace line, reports it and
// resets the byte count.
void on_complete(tBTA_PBC_STATUS status) {
  tBTAPP_PBC_STATE& s = btapp_pbc_state;
  char text[96];
  if (status == BTA_PBC_OK) {
    // Whole kilobytes, rounded down: 1023 bytes show as "1023 total", 2047 as "1k total".
    if (s.bytes > 1023) std::snprintf(text, sizeof text, "Transfer Complete: status %d, (%uk total)", status, s.bytes / 1024);
    else std::snprintf(text, sizeof text, "Transfer Complete: status %d, (%u total)", status, s.bytes);
  } else {
    const char* p_text = status == BTA_PBC_NO_PERMISSION          ? "Transfer Failed No permission "
                         : status == BTA_PBC_NOT_FOUND             ? "Transfer Failed, File Not Found"
                         : status == BTA_PBC_FULL                  ? "Transfer Failed, Full or Too Big"
                         : status == BTA_PBC_ABORTED               ? "Transfer Aborted"
                         : status == BTA_PBC_PRECONDITION_FAILED   ? "Transfer Failed, Precondition failed"
                                                                   : "Transfer Failed";
    std::snprintf(text, sizeof text, "%s", p_text);
  }
  APPL_TRACE_EVENT("%s", text);
  // A failed transfer reports 0 bytes even if some arrived. The count is cleared only after it has
  // been used here.
  send_mmi(BTUI_MMI_PBC_GET, status, 0, 0, 0, status == BTA_PBC_OK ? s.bytes : 0);
  s.bytes = 0;
}

}  // namespace

void btapp_pbc_enable() {
  if (!btui_cfg.pbc_included) return;
  // Clearing frees nothing, so this belongs to a time when no listing storage is held.
  std::memset(&btapp_pbc_cb, 0, sizeof btapp_pbc_cb);
  BTA_PbcEnable(btui_pbc_cback, BTAPP_PBC_APP_ID, btui_cfg.pbc_supported_features);
}

void btui_pbc_cback(tBTA_PBC_EVT event, tBTA_PBC* p_data) {
  tBTAPP_PBC_STATE& s = btapp_pbc_state;
  APPL_TRACE_EVENT("btui_pbc_cback event:%d", event);
  // The observer sees the event before any state changes.
  if (btapp_pbc_observe != nullptr) btapp_pbc_observe(event, p_data);
  switch (event) {
    case BTA_PBC_ENABLE_EVT:
      APPL_TRACE_EVENT("Phone Book Access Client Enabled...");
      send_mmi(BTUI_MMI_PBC_ENABLE, 0);
      break;
    case BTA_PBC_OPEN_EVT: on_open(p_data->open); break;
    case BTA_PBC_CLOSE_EVT: on_close(); break;
    case BTA_PBC_AUTH_EVT:
      if (s.auth_tried) {
        // A second challenge means the answer was refused: the session ends.
        APPL_TRACE_EVENT("Phone Book Access Client authentication failed");
        s.auth_tried = FALSE;
        BTA_PbcClose();
      } else {
        // The first challenge is answered from the configuration. The flag is set beforehand so
        // that another challenge before the session opens counts as a refusal.
        s.auth_tried = TRUE;
        BTA_PbcAuthRsp(btui_cfg.pbc_obex_password, btui_cfg.pbc_obex_userid);
      }
      break;
    case BTA_PBC_LIST_EVT: {
      const tBTA_PBC_LIST& l = p_data->list;
      UINT8 result = 0;
      // Parts that failed, that arrive in listing mode or that belong to no open session are not
      // parsed; the application still gets its message, with result 0.
      if (l.status == BTA_PBC_OK && s.chdir_mode != BTAPP_PBC_CHDIR_LISTING && connected())
        result = pbc_xml_vlist_parse(l);
      // Comes after the parse, which itself clears first_list_pkt. A failed final part also resets
      // it, so the next listing never continues an old one.
      if (l.final) {
        s.first_list_pkt = TRUE;
        s.listing = FALSE;
      }
      send_mmi(BTUI_MMI_PBC_LIST, l.status, l.final, result);
      break;
    }
    case BTA_PBC_PROGRESS_EVT:
      s.bytes += p_data->prog.bytes;
      if (p_data->prog.obj_size == BTA_PBC_SIZE_UNKNOWN)
        APPL_TRACE_EVENT("Phone Book Access Client PROGRESS (%d bytes total)...", s.bytes);
      else
        APPL_TRACE_EVENT("Phone Book Access Client PROGRESS (%d of %d total)...", s.bytes, p_data->prog.obj_size);
      break;
    case BTA_PBC_GETFILE_EVT: on_complete(p_data->status); break;
    case BTA_PBC_CHDIR_EVT:
      // Listing mode outlasts a folder change; any other mode becomes done.
      if (s.chdir_mode != BTAPP_PBC_CHDIR_LISTING) s.chdir_mode = BTAPP_PBC_CHDIR_DONE;
      send_mmi(BTUI_MMI_PBC_CHDIR, p_data->status);
      break;
    case BTA_PBC_PHONEBOOK_EVT:
      APPL_TRACE_EVENT("Phone Book size %d", p_data->pb.pb_size);
      s.bytes = p_data->pb.pb_size;
      break;
    default: break;
  }
}

void btapp_pbc_open() {
  btapp_pbc_state.auth_tried = FALSE;
  const auto* p_dev = static_cast<const tBTUI_REM_DEVICE*>(btui_cb.p_selected_rem_device);
  // Nothing is opened and no MMI message follows, only the trace.
  if (p_dev == nullptr) {
    APPL_TRACE_ERROR("btapp_pbc_open: no device selected");
    return;
  }
  BTA_PbcOpen(p_dev->bd_addr, btui_cfg.pbc_security);
}

void btapp_pbc_close() { BTA_PbcClose(); }
void btapp_pbc_abort() { BTA_PbcAbort(); }

void btapp_pbc_chdir(const char* p_folder, BOOLEAN up) {
  APPL_TRACE_EVENT("btapp_pbc_chdir: path= %s", p_folder != nullptr ? p_folder : "");
  BTA_PbcChDir(p_folder, up ? 1 : 0);
  pbc_maintain_workdir(p_folder, up);
}

// Tracks the peer's folder in two texts: p_fullpath has a backslash before each level, p_workdir
// only the last name. From the root, "telecom" and then "pb" give "\telecom\pb" and "pb"; one step
// up gives "\telecom" and "telecom", another makes both empty. With `up` set the folder name is
// not used.
void pbc_maintain_workdir(const char* p_folder, BOOLEAN up) {
  tBTAPP_PBC_STATE& s = btapp_pbc_state;
  if (s.p_fullpath == nullptr || s.p_workdir == nullptr) return;
  if (!up && (p_folder == nullptr || p_folder[0] == '\0')) {
    // The root.
    s.p_fullpath[0] = '\0';
    s.p_workdir[0] = '\0';
  } else if (up) {
    char* p_cut = std::strrchr(s.p_fullpath, '\\');
    if (p_cut != nullptr) *p_cut = '\0';
    else s.p_fullpath[0] = '\0';
    const char* p_last = std::strrchr(s.p_fullpath, '\\');
    std::snprintf(s.p_workdir, BTAPP_PBC_PATH_LEN, "%s", p_last != nullptr ? p_last + 1 : "");
  } else {
    const size_t have = std::strlen(s.p_fullpath);
    const size_t add = std::strlen(p_folder);
    // The 2 covers the separator and the terminator: 10 characters held and 5 added need 17 bytes.
    // When the path would not fit, both texts stay as they were.
    if (have + add + 2 <= BTAPP_PBC_PATH_LEN - 1) {
      s.p_fullpath[have] = '\\';
      // One more than the name's length, to bring the terminator along.
      std::memcpy(s.p_fullpath + have + 1, p_folder, add + 1);
      std::snprintf(s.p_workdir, BTAPP_PBC_PATH_LEN, "%s", p_folder);
    }
  }
  APPL_TRACE_EVENT("pbc_maintain_workdir: fullpath [%s] wprkdir [%s]", s.p_fullpath, s.p_workdir);
}

// Maps a phone book's name on the peer to a plain local file name, or null when it is not one of
// the known books. "telecom/pb.vcf" and "SIM1/telecom/pb.vcf" both give "pb.vcf". The result
// points into p_name and lives no longer than it.
const char* btapp_pbc_phonebook_file(const char* p_name) {
  if (p_name == nullptr) return nullptr;
  if (std::strncmp(p_name, "SIM1/", 5) == 0) p_name += 5;
  if (std::strncmp(p_name, "telecom/", 8) != 0) return nullptr;
  const char* p_file = p_name + 8;
  if (std::strcmp(p_file, "pb.vcf") == 0 || std::strcmp(p_file, "fav.vcf") == 0 ||
      std::strcmp(p_file, "spd.vcf") == 0)
    return p_file;
  // Accepts one leading character before "ch.vcf", as in "ich.vcf" or "och.vcf", but no separator.
  // Testing for the empty name first keeps p_file + 1 inside the text.
  if (p_file[0] != '\0' && p_file[0] != '/' && p_file[0] != '\\' && std::strcmp(p_file + 1, "ch.vcf") == 0)
    return p_file;
  return nullptr;
}

void btapp_pbc_get_phonebook(const char* p_name, UINT16 max_list_count, UINT16 list_start_offset,
                             UINT8 reset_missed_calls) {
  if (!connected()) return;
  const char* p_file = btapp_pbc_phonebook_file(p_name);
  char path[BTAPP_PBC_PATH_LEN];
  // Only a name that passed the mapping is joined to the local folder; path is unset when the
  // mapping gave null, so the order of the two tests matters.
  if (p_file == nullptr || !bta_fs_join_path(path, sizeof path, local_folder().c_str(), p_file)) {
    APPL_TRACE_ERROR("btapp_pbc_get_phonebook: not a phone book [%s]", p_name != nullptr ? p_name : "");
    return;
  }
  APPL_TRACE_DEBUG("GET PhoneBook p_path = %s", path);
  APPL_TRACE_DEBUG("file name = %s, len = %d", p_name, static_cast<int>(std::strlen(path)));
  // Progress events add to this count, so it starts at 0 before the request goes out.
  btapp_pbc_state.bytes = 0;
  const UINT64 filter = btui_cfg.pbc_pb_filter;
  // The 64-bit filter travels as two halves, the low one first: 0x100000002 is passed as 2 and 1.
  BTA_PbcGetPhoneBook(path, p_name, static_cast<UINT32>(filter), static_cast<UINT32>(filter >> 32),
                      btui_cfg.pbc_pb_format, max_list_count, list_start_offset, reset_missed_calls, 0, 0, 0);
}

void btapp_pbc_get_vcard(const char* p_name) {
  if (!connected()) return;
  char path[BTAPP_PBC_PATH_LEN];
  const char* p = p_name != nullptr ? p_name : "";
  if (!bta_fs_join_path(path, sizeof path, local_folder().c_str(), p)) {
    // The peer's name would lead out of the local folder (or is no file name at all).
    APPL_TRACE_ERROR("btapp_pbc_get_vcard: refused name [%s]", p);
    // The application gets the same message as after a failed transfer, so it is not left waiting
    // for a result.
    send_mmi(BTUI_MMI_PBC_GET, BTA_PBC_FAIL);
    return;
  }
  APPL_TRACE_DEBUG("GET vCard Entry p_path = %s,  file name = %s, len = %d", path, p, static_cast<int>(std::strlen(path)));
  btapp_pbc_state.bytes = 0;
  const UINT64 filter = btui_cfg.pbc_pb_filter;
  BTA_PbcGetCard(path, p, static_cast<UINT32>(filter), static_cast<UINT32>(filter >> 32), btui_cfg.pbc_pb_format);
}

void btapp_pbc_list_vards(const char* p_folder, const char* p_value, UINT16 max_list_count,
                          UINT16 list_start_offset, UINT8 reset_missed_calls) {
  if (!connected()) return;
  APPL_TRACE_EVENT("btapp_pbc_list_vards");
  // Stays set until the final part arrives or the session closes.
  btapp_pbc_state.listing = TRUE;
  BTA_PbcListCards(p_folder, btui_cfg.pbc_list_order, p_value, btui_cfg.pbc_list_attr, max_list_count,
                   list_start_offset, reset_missed_calls, 0, 0, 0);
}

// Reads one part of a card listing into cb.entries. It gives 1 only for a final part read without
// error; 0 for an earlier part just means that more is to come.
UINT8 pbc_xml_vlist_parse(const tBTA_PBC_LIST& list) {
  tBTAPP_PBC_CB& cb = btapp_pbc_cb;
  tBTAPP_PBC_STATE& s = btapp_pbc_state;
  // The old entries are wiped and their storage is freed before the reader is set up on the empty
  // array.
  if (s.first_list_pkt) {
    s.first_list_pkt = FALSE;
    cb.entry_count = 0;
    std::memset(cb.entries, 0, sizeof cb.entries);
    free_storage();
    XML_VlistInit(&cb.vlist, cb.entries, BTAPP_PBC_VLIST_ENTRIES);
    s.read_end = kReadOn;
    APPL_TRACE_EVENT("pbc_xml_vlist_parse: XML_VlistInit\r\n");
  }
  if (s.read_end != kReadOn) {
    // After a full entry array the final part gives 1, after a lack of storage 0.
    APPL_TRACE_DEBUG("pbc_xml_vlist_parse: %u bytes not read (final:%d)", list.len, list.final);
    return list.final && s.read_end == kReadFull ? 1 : 0;
  }
  UINT8 result = XML_OBJ_ST_EMPTY;
  // Each pass takes a fresh buffer and hands in the same part again while the reader reports no
  // room. A part needing three buffers raises num_storage by 3. The loop ends at the latest when
  // the storage slots or the GKI buffers run out.
  do {
    UINT8* p_buf = nullptr;
    if (cb.num_storage < BTAPP_PBC_MAX_STORAGE) p_buf = static_cast<UINT8*>(GKI_getbuf(BTAPP_PBC_STORAGE_SIZE));
    if (p_buf == nullptr) {
      // Out of storage: the reader lets go of its records; the entries read so far stay.
      XML_VlistParse(&cb.vlist, list.data, list.len, nullptr, nullptr, &cb.entry_count);
      APPL_TRACE_DEBUG("pbc_xml_vlist_parse: Out of Resources,discard partial data. ");
      s.read_end = kReadNoStorage;
      // Counts as an error below, so even a final part gives 0.
      result = XML_OBJ_ST_EMPTY;
      break;
    }
    std::memset(p_buf, 0, BTAPP_PBC_STORAGE_SIZE);
    // Recorded before the parse, so free_storage releases the buffer whatever the parse returns.
    cb.p_storage[cb.num_storage++] = p_buf;
    APPL_TRACE_DEBUG("pbc_xml_vlist_parse: allocate buffer No.[%d], entry %d\r\n", cb.num_storage, cb.entry_count);
    // Passed by address, so it is set to the full size again for each buffer.
    UINT16 space = BTAPP_PBC_STORAGE_SIZE;
    result = XML_VlistParse(&cb.vlist, list.data, list.len, p_buf, &space, &cb.entry_count);
  } while (result == XML_OBJ_ST_NO_ROOM);
  // No error: the entries that fitted are a usable listing, and the remaining parts are skipped at
  // the top.
  if (result == XML_OBJ_ST_FULL) s.read_end = kReadFull;
  APPL_TRACE_EVENT("pbc_xml_vlist_parse: XML_VlistParse ( final:%d, status:%d, len:%d entries %d): %d\r\n", list.final,
                   list.status, list.len, cb.entry_count, result);
  const bool error = result == XML_OBJ_ST_EMPTY || result == XML_OBJ_ST_NO_BUF || result == XML_OBJ_ST_BAD;
  return list.final && !error ? 1 : 0;
}
