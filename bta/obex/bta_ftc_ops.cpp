// The file transfer client's transfers: file get and put through the file-system call-outs,
// listings, folder changes, deletes, copy, move and permissions, and the phone-book pulls with
// their application parameters. One operation runs at a time, in the connected state.
#include <cstring>

#include "bta/obex/bta_ftc_int.h"

namespace {

constexpr UINT8 kSetPathUp = 0x01;
// With this flag the peer refuses a folder that does not exist. bta_ftc_chdir sets it on each
// request; bta_ftc_mkdir sends flags of 0, which lets the peer create the folder.
constexpr UINT8 kSetPathNoCreate = 0x02;
constexpr UINT16 kUuidFtp = 0x1106;
constexpr UINT16 kUuidPbapServer = 0x112F;
const char* const kTypePhoneBook = "x-bt/phonebook";
const char* const kTypeVcard = "x-bt/vcard";
const char* const kTypeVcardListing = "x-bt/vcard-listing";
const char* const kTypeFolderListing = "x-obex/folder-listing";

// Application parameter tags.
constexpr UINT8 kTagOrder = 1;
constexpr UINT8 kTagSearchValue = 2;
constexpr UINT8 kTagSearchAttr = 3;
constexpr UINT8 kTagMaxListCount = 4;
constexpr UINT8 kTagListStartOffset = 5;
constexpr UINT8 kTagFilter = 6;
constexpr UINT8 kTagFormat = 7;
constexpr UINT8 kTagPhonebookSize = 8;
constexpr UINT8 kTagNewMissedCalls = 9;
constexpr UINT8 kListParamNone = 2;  // order and attribute above this are left out

// The same get, list and folder code serves both services; this test picks the Type header and
// decides whether application parameters are written or read.
bool is_pbap() { return bta_ftc_cb.service == kUuidPbapServer; }

void send_status(tBTA_FTC_EVT event, tBTA_FTC_STATUS status) {
  tBTA_FTC data = {};
  data.status = status;
  bta_ftc_send_event(event, &data);
}

// p_data points into the response packet and p_param to a local of listing_rsp. That function
// frees the packet once this call returns, so neither pointer may be kept by the receiver of the
// event.
void send_list(tBTA_FTC_PB_PARAM* p_param, UINT8* p_data, UINT16 len, BOOLEAN final, tBTA_FTC_STATUS status) {
  tBTA_FTC data = {};
  data.list.p_param = p_param;
  data.list.data = p_data;
  data.list.len = len;
  data.list.final = final;
  data.list.status = status;
  bta_ftc_send_event(BTA_FTC_LIST_EVT, &data);
}

bool name_hdr(BT_HDR* p_pkt, const char* p_name) {
  return OBX_AddUtf8NameHdr(p_pkt, reinterpret_cast<const UINT8*>(p_name)) == TRUE;
}

// Big-endian application parameters, in tag order.
class AppParams {
 public:
  // Appends one item as tag, length, value. An item that would not fit is left out whole, so the
  // bytes written so far remain a valid sequence. Add16(kTagMaxListCount, 100) writes 04 02 00 64.
  void Add(UINT8 tag, const UINT8* p_value, UINT8 len) {
    if (static_cast<size_t>(used_) + 2 + len > sizeof bytes_) return;
    bytes_[used_++] = tag;
    bytes_[used_++] = len;
    std::memcpy(bytes_ + used_, p_value, len);
    used_ += len;
  }
  void Add8(UINT8 tag, UINT8 v) { Add(tag, &v, 1); }
  void Add16(UINT8 tag, UINT16 v) {
    const UINT8 b[2] = {static_cast<UINT8>(v >> 8), static_cast<UINT8>(v)};
    Add(tag, b, 2);
  }
  // The filter's value field is eight bytes wide while callers hold 32 bits, so the upper four
  // bytes are zero. A filter of 0x85 becomes 06 08 followed by seven zero bytes and 85.
  void AddFilter(UINT32 filter) {
    const UINT8 b[8] = {0, 0, 0, 0, static_cast<UINT8>(filter >> 24), static_cast<UINT8>(filter >> 16),
                        static_cast<UINT8>(filter >> 8), static_cast<UINT8>(filter)};
    Add(kTagFilter, b, sizeof b);
  }
  // Adds the header when items were written.
  bool AddTo(BT_HDR* p_pkt) const {
    // With nothing written no header is added and the result is still true, so callers can chain
    // it into their ok flag without a special case.
    return used_ == 0 || OBX_AddByteStrHdr(p_pkt, OBX_HI_APP_PARMS, bytes_, used_) == TRUE;
  }

 private:
  // Room for one of each request item: seven tag and length pairs (14 bytes), then the values:
  // order 1, search attribute 1, list count 2, start offset 2, filter 8, format 1 and the search
  // text. A new tag needs its size added here, or Add will drop items. The bytes are not
  // initialised; AddTo sends the first used_ of them.
  UINT8 bytes_[2 * 7 + 1 + 1 + 2 + 2 + 8 + 1 + BTA_FTC_MAX_PB_SEARCH];
  UINT16 used_ = 0;
};

// The phone-book size and new missed calls of a response; other tags are skipped by their length.
tBTA_FTC_PB_PARAM read_pb_params(BT_HDR* p_pkt) {
  tBTA_FTC_PB_PARAM out = {};
  UINT8* p = nullptr;
  UINT16 len = 0;
  // A response without the header gives all zeros, and the two exist flags stay FALSE, which is
  // how the application tells "not reported" from a size of 0.
  if (!OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p, &len, 0)) return out;
  UINT16 at = 0;
  // Each turn needs at least a tag and a length byte. For 08 02 00 32 the tag is 8 and n is 2, at
  // moves to 2, and the size becomes 0x0032, or 50.
  while (at + 2 <= len) {
    const UINT8 tag = p[at];
    const UINT8 n = p[at + 1];
    at += 2;
    // An item that claims more bytes than are left ends the scan; values read before it are kept.
    // This check must come before p[at] is used.
    if (at + n > len) break;
    // The length must match exactly. A known tag with another length is stepped over like an
    // unknown one.
    if (tag == kTagPhonebookSize && n == 2) {
      out.pb_size = static_cast<UINT16>((p[at] << 8) | p[at + 1]);
      out.pbs_exist = TRUE;
    } else if (tag == kTagNewMissedCalls && n == 1) {
      out.new_missed_calls = p[at];
      out.nmc_exist = TRUE;
    }
    at += n;
  }
  return out;
}

// Replaces the operation's local file name. The old buffer is freed first, so p_text must not
// point into cb.p_name. On false the name is null.
bool copy_name(const char* p_text) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  bta_ftc_free(&cb.p_name);
  cb.p_name = static_cast<char*>(GKI_getbuf(BTA_FS_MAX_PATH + 1));
  if (cb.p_name == nullptr) return false;
  std::strncpy(cb.p_name, p_text, BTA_FS_MAX_PATH);
  // strncpy writes no terminator when the text fills the space, so it is set by hand; longer names
  // are cut to BTA_FS_MAX_PATH characters.
  cb.p_name[BTA_FS_MAX_PATH] = '\0';
  return true;
}

void send_next_get() {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  // An abort asked for while a request or file call was running is sent here, in place of the next
  // Get.
  if (cb.aborting != 0) {
    bta_ftc_send_abort();
    return;
  }
  // A Get that continues carries no headers, hence the null packet. The request is final because
  // the client has nothing more to send.
  if (OBX_GetReq(cb.obx_handle, TRUE, nullptr) == OBX_SUCCESS) cb.req_pending = TRUE;
  else bta_ftc_complete(FTC_RSP_LOCAL_FAIL);
}

// Runs once per Put packet. The first carries just the name and length; each Continue then brings
// bta_ftc_obx_put_rsp back here, and a file read fills the body, which bta_ftc_ci_read closes and
// sends.
void send_put_piece() {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  if (cb.aborting != 0) {
    bta_ftc_send_abort();
    return;
  }
  cb.p_obx = OBX_HdrInit(cb.obx_handle, cb.peer_mtu);
  if (cb.p_obx == nullptr) {
    bta_ftc_complete(FTC_RSP_LOCAL_FAIL);
    return;
  }
  cb.body_used = 0;
  if (cb.first_req_pkt) {
    // The peer gets the last path part alone, with either slash as separator: "/data/a/b.txt" is
    // sent as "b.txt". A path that ends in a separator leaves an empty name and fails the put.
    const char* p_last = cb.p_name;
    for (const char* p = cb.p_name; *p != '\0'; ++p)
      if (*p == '\\' || *p == '/') p_last = p + 1;
    if (*p_last == '\0' || !name_hdr(cb.p_obx, p_last) ||
        (cb.file_size != BTA_FTC_LEN_UNKNOWN && !OBX_AddLengthHdr(cb.p_obx, cb.file_size))) {
      bta_ftc_complete(FTC_RSP_LOCAL_FAIL);
      return;
    }
    // The packet is still in cb.p_obx if this fails, so bta_ftc_complete frees it through the
    // reset. Once accepted it belongs to the OBEX layer, and the pointer must be dropped or it
    // would be freed twice.
    if (OBX_PutReq(cb.obx_handle, FALSE, cb.p_obx) != OBX_SUCCESS) {
      bta_ftc_complete(FTC_RSP_LOCAL_FAIL);
      return;
    }
    cb.p_obx = nullptr;
    cb.req_pending = TRUE;
    return;
  }
  // Goes in as the peer's packet size and is read back as the space for file data. It becomes the
  // limit of the read and is checked against the count in bta_ftc_ci_read.
  UINT16 room = cb.peer_mtu;
  cb.p_start = OBX_AddBodyStart(cb.p_obx, &room);
  if (cb.p_start == nullptr) {
    bta_ftc_complete(FTC_RSP_LOCAL_FAIL);
    return;
  }
  cb.body_room = room;
  // Set before the call: if the answer came from within it, setting the flag afterwards would
  // leave it on for a call that is over. The file is read straight into the packet, so cb.p_obx
  // must stay until bta_ftc_ci_read.
  cb.cout_active = TRUE;
  bta_fs_co_read(cb.fd, cb.p_start, room, BTA_FTC_CI_READ_EVT, 0, cb.app_id);
}

// A file-system answer during an abort: the Abort goes out when only wanted, and the transfer ends
// once the Abort was answered too.
void cout_done_in_abort() {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  cb.aborting |= FTC_ABORT_COUT_DONE;
  if (cb.aborting & FTC_ABORT_REQ_NOT_SENT) {
    // FTC_ABORT_COMPLETED is a mask, and its bits must all be set. Until then the other half, the
    // peer's answer, is still due and nothing is ended.
    bta_ftc_send_abort();
  } else if ((cb.aborting & FTC_ABORT_COMPLETED) == FTC_ABORT_COMPLETED) {
    // int_abort tells the two causes apart: an abort after a local file error ends as
    // BTA_FTC_FAIL, the other kind as BTA_FTC_ABORTED.
    bta_ftc_complete(cb.int_abort ? OBX_RSP_INTRNL_SRVR_ERR : FTC_RSP_ABORTED);
  }
}

// A transfer the client itself must stop (a local file failed): the peer is told with an Abort.
void abort_for_local_error() {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  // Both callers come from a file answer, with no request pending and no file call running, so the
  // Abort can go out at once. int_abort must be set for the end to be reported as a failure and
  // not as an abort.
  cb.int_abort = TRUE;
  cb.aborting = FTC_ABORT_REQ_NOT_SENT;
  bta_ftc_send_abort();
}

// The event that ends the running operation.
void send_op_end(UINT8 oper, tBTA_FTC_STATUS status) {
  switch (oper) {
    case FTC_OP_PUT_FILE: send_status(BTA_FTC_PUTFILE_EVT, status); break;
    case FTC_OP_GET_FILE: send_status(BTA_FTC_GETFILE_EVT, status); break;
    case FTC_OP_GET_LIST: send_list(nullptr, nullptr, 0, TRUE, status); break;
    case FTC_OP_DELETE: send_status(BTA_FTC_REMOVE_EVT, status); break;
    case FTC_OP_MKDIR: send_status(BTA_FTC_MKDIR_EVT, status); break;
    case FTC_OP_CHDIR: send_status(BTA_FTC_CHDIR_EVT, status); break;
    case FTC_OP_COPY:
    case FTC_OP_MOVE:
    // Operation and event numbers run in the same order, seven apart. bta_ftc_action and
    // bta_ftc_obx_action_rsp rely on the same distance, so neither set can be renumbered alone.
    case FTC_OP_PERMISSION: send_status(static_cast<tBTA_FTC_EVT>(oper + 7), status); break;
    default: break;
  }
}

// Shared by the application's listing request and the automatic one. The operation is entered in
// the control block only once OBEX has taken the request, so a failure before that needs no reset,
// just the packet freed and a final event.
void list(const char* p_folder, const tBTA_FTC_API_LIST* p_param) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  if (cb.obx_oper != FTC_OP_NONE) {
    send_list(nullptr, nullptr, 0, TRUE, BTA_FTC_FAIL);
    return;
  }
  BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, BTA_FTC_PKT_SIZE);
  bool ok = p_pkt != nullptr && OBX_AddTypeHdr(p_pkt, is_pbap() ? kTypeVcardListing : kTypeFolderListing);
  // An empty folder or "." means the current folder, which is asked for by leaving out the Name
  // header.
  if (ok && p_folder[0] != '\0' && std::strcmp(p_folder, ".") != 0) ok = name_hdr(p_pkt, p_folder);
  if (ok && is_pbap() && p_param != nullptr && p_param->has_param) {
    AppParams ap;
    // Order and attribute are sent for 0 to 2, so 0 is sent explicitly, while a value such as 3
    // leaves the item out and the choice to the peer.
    if (p_param->order <= kListParamNone) ap.Add8(kTagOrder, p_param->order);
    if (p_param->has_value)
      ap.Add(kTagSearchValue, reinterpret_cast<const UINT8*>(p_param->value),
             static_cast<UINT8>(std::strlen(p_param->value)));
    if (p_param->attribute <= kListParamNone) ap.Add8(kTagSearchAttr, p_param->attribute);
    if (p_param->max_list_count != BTA_FTC_MAX_LIST_COUNT_NONE) ap.Add16(kTagMaxListCount, p_param->max_list_count);
    if (p_param->list_start_offset != 0) ap.Add16(kTagListStartOffset, p_param->list_start_offset);
    ok = ap.AddTo(p_pkt);
  }
  if (ok && OBX_GetReq(cb.obx_handle, TRUE, p_pkt) == OBX_SUCCESS) {
    cb.first_req_pkt = TRUE;
    cb.req_pending = TRUE;
    cb.obx_oper = FTC_OP_GET_LIST;
    return;
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  send_list(nullptr, nullptr, 0, TRUE, BTA_FTC_FAIL);
}

// Handles one part of a listing: passes its body on, then asks for the next part, sends a wanted
// Abort, or ends the operation. There is no file call here, so the packet can be freed before
// returning.
void listing_rsp(tBTA_FTC_OBX_EVT& o) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  cb.req_pending = FALSE;
  const UINT8 code = o.rsp_code;
  if (code != OBX_RSP_OK && code != OBX_RSP_CONTINUE) {
    bta_ftc_free(&o.p_pkt);
    // The operation is cleared before the event, so a handler that starts another operation
    // straight away is not turned down as busy.
    bta_ftc_reset_op();
    send_list(nullptr, nullptr, 0, TRUE, bta_ftc_status_of(code));
    return;
  }
  const bool first = cb.first_req_pkt;
  tBTA_FTC_PB_PARAM params = {};
  tBTA_FTC_PB_PARAM* p_params = nullptr;
  // Application parameters are read from the first response alone. Later list events carry a null
  // p_param.
  if (first) {
    cb.first_req_pkt = FALSE;
    if (is_pbap() && o.p_pkt != nullptr) {
      params = read_pb_params(o.p_pkt);
      p_params = &params;
    }
  }
  APPL_TRACE_DEBUG("first_req_pkt: %d ", first);
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const bool has_body = o.p_pkt != nullptr && OBX_ReadBodyHdr(o.p_pkt, &p_body, &len, &end) != 0;
  // A first Continue without a body is accepted, since it may carry parameters alone, and another
  // Get follows. An OK without a body, or a later Continue without one, ends the listing with
  // BTA_FTC_NO_BODY.
  if (!has_body && !(first && code == OBX_RSP_CONTINUE)) {
    // A listing that goes on without data would never end: it ends here, and the peer's Get with
    // an Abort that nothing waits for.
    bta_ftc_free(&o.p_pkt);
    bta_ftc_reset_op();
    if (code == OBX_RSP_CONTINUE) OBX_AbortReq(cb.obx_handle, nullptr);
    send_list(nullptr, nullptr, 0, TRUE, BTA_FTC_NO_BODY);
    return;
  }
  const BOOLEAN final = code == OBX_RSP_OK;
  // An empty part is not reported unless it is the last, when the application still needs the
  // event with final set. The event must come before the free, because the data lies in the
  // packet.
  if (has_body && (len > 0 || final)) send_list(p_params, p_body, len, final, BTA_FTC_OK);
  bta_ftc_free(&o.p_pkt);
  if (final) {
    bta_ftc_reset_op();
  } else if (cb.aborting != 0) {
    bta_ftc_send_abort();
  } else if (OBX_GetReq(cb.obx_handle, TRUE, nullptr) == OBX_SUCCESS) {
    cb.req_pending = TRUE;
  } else {
    // Parts already delivered are not taken back; the application learns from this final event
    // with a failure status that the listing is incomplete.
    bta_ftc_reset_op();
    send_list(nullptr, nullptr, 0, TRUE, BTA_FTC_FAIL);
  }
}

// Handles one response of a file get. Data goes to a file write, and bta_ftc_ci_write then asks
// for the next part, so no second Get is sent while a write runs.
void file_get_rsp(tBTA_FTC_OBX_EVT& o) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  APPL_TRACE_DEBUG("bta_ftc_obx_get_rsp req_pending=%d obx_oper:%d", cb.req_pending, cb.obx_oper);
  cb.req_pending = FALSE;
  const UINT8 code = o.rsp_code;
  if (code != OBX_RSP_OK && code != OBX_RSP_CONTINUE) {
    bta_ftc_free(&o.p_pkt);
    bta_ftc_complete(code);
    return;
  }
  // Data that arrives while an abort is wanted is dropped. After a Continue the Abort can now be
  // sent; after an OK the peer has finished and needs none, but the get still ends as aborted and
  // its file is discarded.
  if (cb.aborting != 0) {
    bta_ftc_free(&o.p_pkt);
    if (code == OBX_RSP_CONTINUE) bta_ftc_send_abort();
    else bta_ftc_complete(cb.int_abort ? OBX_RSP_INTRNL_SRVR_ERR : FTC_RSP_ABORTED);
    return;
  }
  // Kept for bta_ftc_ci_write, which runs after this packet is gone and must know whether to
  // finish or send another Get.
  cb.final = code == OBX_RSP_OK;
  if (cb.first_req_pkt) {
    cb.first_req_pkt = FALSE;
    if (is_pbap() && cb.get_kind != FTC_GET_FILE && o.p_pkt != nullptr) {
      tBTA_FTC data = {};
      data.pb = read_pb_params(o.p_pkt);
      bta_ftc_send_event(BTA_FTC_PHONEBOOK_EVT, &data);
    }
    if (cb.fd < 0) {  // a size query: no local file
      bta_ftc_free(&o.p_pkt);
      // OK and Continue both map to BTA_FTC_OK, so a size query succeeds with either code.
      bta_ftc_complete(code);
      return;
    }
    UINT32 size = 0;
    // The Length header is optional. Without it the progress events carry BTA_FTC_LEN_UNKNOWN as
    // the file size.
    cb.file_size = o.p_pkt != nullptr && OBX_ReadLengthHdr(o.p_pkt, &size) ? size : BTA_FTC_LEN_UNKNOWN;
  }
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  const bool has_body = o.p_pkt != nullptr && OBX_ReadBodyHdr(o.p_pkt, &p_body, &len, &end) != 0;
  if (has_body && len > 0) {
    // The packet is kept until the write is answered; the data is written from it.
    cb.p_obx = o.p_pkt;
    o.p_pkt = nullptr;
    cb.body_used = len;
    cb.cout_active = TRUE;
    bta_fs_co_write(cb.fd, p_body, len, BTA_FTC_CI_WRITE_EVT, 0, cb.app_id);
    return;
  }
  // A response without data needs no write: an OK completes the file, a Continue leads straight to
  // the next Get.
  bta_ftc_free(&o.p_pkt);
  if (cb.final) bta_ftc_complete(OBX_RSP_OK);
  else send_next_get();
}

}  // namespace

// Continue counts as success along with OK. Codes not listed become BTA_FTC_FAIL, among them the
// internal server error that local aborts end with.
tBTA_FTC_STATUS bta_ftc_status_of(UINT8 rsp_code) {
  switch (rsp_code) {
    case OBX_RSP_CONTINUE:
    case OBX_RSP_OK: return BTA_FTC_OK;
    case OBX_RSP_UNAUTHORIZED: return BTA_FTC_NO_PERMISSION;
    case OBX_RSP_NOT_FOUND: return BTA_FTC_NOT_FOUND;
    case FTC_RSP_ABORTED: return BTA_FTC_ABORTED;
    case 0x4D:  // request entity too large
    case OBX_RSP_DATABASE_FULL: return BTA_FTC_FULL;
    case OBX_RSP_SERVICE_UNAVL: return BTA_FTC_SERVICE_UNAVL;
    default: return BTA_FTC_FAIL;
  }
}

// Ends the operation's bookkeeping but leaves the file descriptor, cout_active and the timer
// alone; bta_ftc_complete closes the file and stops the timer first. A packet already handed to
// OBEX must no longer be in cb.p_obx, since what is there gets freed.
void bta_ftc_reset_op() {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  bta_ftc_free(&cb.p_obx);
  bta_ftc_free(&cb.p_name);
  cb.obx_oper = FTC_OP_NONE;
  cb.aborting = 0;
  cb.int_abort = FALSE;
  cb.req_pending = FALSE;
  cb.first_req_pkt = FALSE;
  cb.resumed_op = FALSE;
}

// The common end of file transfers: stops the timer, settles the local file, clears the operation
// and reports it, in that order. The operation is copied first because the reset clears it, and
// the name is traced before the reset frees it.
void bta_ftc_complete(UINT8 rsp_code) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  bta_sys_timer_stop(&cb.rsp_timer);
  cb.timer_oper = FTC_SHUTDOWN_NONE;
  tBTA_FTC_STATUS status = bta_ftc_status_of(rsp_code);
  const UINT8 oper = cb.obx_oper;
  if (cb.fd >= 0) {
    // A get that did not succeed leaves no partial file: it is discarded, not closed. A put's
    // source file is simply closed, and a failed close does not change the put's status.
    if (oper == FTC_OP_GET_FILE && status != BTA_FTC_OK) {
      const UINT16 s = bta_fs_co_discard(cb.fd, cb.app_id);
      APPL_TRACE_WARNING("FTC: Get File Operation Aborted or Error [%s], status 0x%02x",
                         cb.p_name != nullptr ? cb.p_name : "", s);
    } else if (bta_fs_co_close(cb.fd, cb.app_id) != BTA_FS_CO_OK && oper == FTC_OP_GET_FILE) {
      // The received file could not take its name: the get failed.
      status = BTA_FTC_FAIL;
    }
    cb.fd = BTA_FS_INVALID_FD;
  }
  bta_ftc_reset_op();
  send_op_end(oper, status);
}

void bta_ftc_trans_cmpl(tBTA_FTC_DATA* p_data) { bta_ftc_complete(p_data->obx_evt.rsp_code); }

// Refreshes the application's view after a folder change, copy or move. Callers must reset the
// finished operation first, or list() finds it still running and reports a failure.
void bta_ftc_auto_list() {
  if (!p_bta_ft_cfg->auto_file_list || bta_ftc_cb.service != kUuidFtp) return;
  list(".", nullptr);
}

void bta_ftc_put_file(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  if (cb.obx_oper != FTC_OP_NONE) {
    send_status(BTA_FTC_PUTFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  if (is_pbap()) {
    send_status(BTA_FTC_PUTFILE_EVT, BTA_FTC_NO_PERMISSION);
    return;
  }
  // Set before the steps that can fail, because bta_ftc_complete picks the event to send from the
  // operation; without it the failure would go unreported.
  cb.obx_oper = FTC_OP_PUT_FILE;
  cb.first_req_pkt = TRUE;
  if (!copy_name(p_data->api_put.path)) {
    bta_ftc_complete(FTC_RSP_LOCAL_FAIL);
    return;
  }
  BOOLEAN is_dir = FALSE;
  const UINT16 status = bta_fs_co_access(cb.p_name, BTA_FS_ACC_READ, &is_dir, cb.app_id);
  if (status != BTA_FS_CO_OK || is_dir) {
    // A folder and a file without read access both end as BTA_FTC_NO_PERMISSION; other failures
    // are reported as BTA_FTC_NOT_FOUND.
    bta_ftc_complete(is_dir || status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    return;
  }
  cb.cout_active = TRUE;
  bta_fs_co_open(cb.p_name, BTA_FS_O_RDONLY, 0, BTA_FTC_CI_OPEN_EVT, cb.app_id);
}

// Builds the complete request first, then opens the local file, and sends the request only from
// bta_ftc_ci_open. The peer therefore sends no data before there is a file to take it.
void bta_ftc_get_file(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  const tBTA_FTC_API_GET& g = p_data->api_get;
  if (cb.obx_oper != FTC_OP_NONE || (cb.service != kUuidFtp && !is_pbap())) {
    send_status(BTA_FTC_GETFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  if (g.remote[0] == '\0' || g.local[0] == '\0') {
    send_status(BTA_FTC_GETFILE_EVT, BTA_FTC_NOT_FOUND);
    return;
  }
  BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, BTA_FTC_PKT_SIZE);
  bool ok = p_pkt != nullptr && name_hdr(p_pkt, g.remote);
  if (ok && is_pbap()) {
    ok = OBX_AddTypeHdr(p_pkt, g.kind == FTC_GET_PB ? kTypePhoneBook : kTypeVcard) == TRUE;
    AppParams ap;
    // Filter and format describe cards, so they are left out when a phone-book get has a count of
    // 0. That request carries 04 02 00 00 and brings back the size without cards.
    const bool card_params = g.kind == FTC_GET_CARD || (g.kind == FTC_GET_PB && g.max_list_count != 0);
    if (g.kind == FTC_GET_PB) ap.Add16(kTagMaxListCount, g.max_list_count);
    if (g.kind == FTC_GET_PB && g.list_start_offset != 0) ap.Add16(kTagListStartOffset, g.list_start_offset);
    if (card_params && g.filter != 0) ap.AddFilter(g.filter);
    if (card_params && (g.format == BTA_FTC_FORMAT_VCARD21 || g.format == BTA_FTC_FORMAT_VCARD30))
      ap.Add8(kTagFormat, g.format);
    ok = ok && ap.AddTo(p_pkt);
  }
  // The packet is not yet in the control block at this point, so it is freed here; the later paths
  // hand it to cb.p_obx.
  if (!ok || !copy_name(g.local)) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    send_status(BTA_FTC_GETFILE_EVT, BTA_FTC_FAIL);
    return;
  }
  cb.p_obx = p_pkt;
  cb.first_req_pkt = TRUE;
  cb.body_used = 0;
  cb.get_kind = g.kind;
  cb.obx_oper = FTC_OP_GET_FILE;
  // The size query opens no file, so cb.fd stays negative, which is how file_get_rsp recognises
  // it. cb.p_obx is cleared first, or the failure path would free the packet here and again in the
  // reset.
  if (is_pbap() && g.kind == FTC_GET_PB && g.max_list_count == 0) {
    cb.p_obx = nullptr;
    if (OBX_GetReq(cb.obx_handle, TRUE, p_pkt) == OBX_SUCCESS) {
      cb.req_pending = TRUE;
    } else {
      GKI_freebuf(p_pkt);
      bta_ftc_complete(FTC_RSP_LOCAL_FAIL);
    }
    return;
  }
  cb.cout_active = TRUE;
  bta_fs_co_open(cb.p_name, BTA_FS_O_RDWR | BTA_FS_O_CREAT | BTA_FS_O_TRUNC, 0, BTA_FTC_CI_OPEN_EVT, cb.app_id);
}

void bta_ftc_ci_open(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  const tBTA_FS_CI_OPEN_EVT& r = p_data->open_evt;
  cb.cout_active = FALSE;
  // Stored even when an abort is wanted, so that bta_ftc_complete finds the new file and closes or
  // discards it.
  if (r.status == BTA_FS_CO_OK) cb.fd = r.fd;
  if (cb.aborting != 0) {
    cout_done_in_abort();
    return;
  }
  // This status sends no event and clears nothing: the operation stays as it is.
  if (r.status == BTA_FS_CO_NO_RESUME) return;
  if (r.status != BTA_FS_CO_OK) {
    bta_ftc_complete(r.status == BTA_FS_CO_EACCES ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND);
    return;
  }
  // The resume answer's file name is looked at only for a resumed operation. With first_req_pkt
  // cleared, a resumed put continues with body data and does not send its name and length again.
  if (cb.resumed_op && p_data->resume_op_evt.p_file != nullptr) {
    copy_name(p_data->resume_op_evt.p_file);
    cb.first_req_pkt = FALSE;
  }
  APPL_TRACE_DEBUG("first_req_pkt:%d obx_oper:%d", cb.first_req_pkt, cb.obx_oper);
  if (cb.obx_oper == FTC_OP_PUT_FILE) {
    cb.file_size = r.file_size;
    send_put_piece();
  } else if (cb.obx_oper == FTC_OP_GET_FILE) {
    if (cb.p_obx == nullptr) {  // a resumed get asks for the rest
      send_next_get();
      return;
    }
    BT_HDR* p_pkt = cb.p_obx;
    cb.p_obx = nullptr;
    if (OBX_GetReq(cb.obx_handle, TRUE, p_pkt) == OBX_SUCCESS) {
      cb.req_pending = TRUE;
    } else {
      GKI_freebuf(p_pkt);
      bta_ftc_complete(FTC_RSP_LOCAL_FAIL);
    }
  } else {
    bta_ftc_complete(FTC_RSP_LOCAL_FAIL);
  }
}

// Finishes the packet that send_put_piece began and sends it. The data is already in place; this
// fills in the body length and marks the end of the file.
void bta_ftc_ci_read(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  const tBTA_FS_CI_READ_EVT& r = p_data->read_evt;
  cb.cout_active = FALSE;
  if (cb.obx_oper != FTC_OP_PUT_FILE) return;
  if (cb.aborting != 0) {
    bta_ftc_free(&cb.p_obx);
    cout_done_in_abort();
    return;
  }
  // A count above the space offered is treated as a failed read, before it can reach
  // OBX_AddBodyEnd or make body_room wrap below zero.
  if ((r.status != BTA_FS_CO_OK && r.status != BTA_FS_CO_EOF) || r.num_read > cb.body_room) {
    bta_ftc_free(&cb.p_obx);
    abort_for_local_error();
    return;
  }
  // Only BTA_FS_CO_EOF makes this the last Put. It may arrive together with data: 10 bytes and EOF
  // send those 10 bytes in a final packet. A short read with an OK status does not end the file.
  const BOOLEAN final = r.status == BTA_FS_CO_EOF;
  OBX_AddBodyEnd(cb.p_obx, cb.p_start, r.num_read, final);
  cb.body_room -= r.num_read;
  cb.body_used += r.num_read;
  BT_HDR* p_pkt = cb.p_obx;
  cb.p_obx = nullptr;
  if (OBX_PutReq(cb.obx_handle, final, p_pkt) != OBX_SUCCESS) {
    GKI_freebuf(p_pkt);
    bta_ftc_complete(FTC_RSP_LOCAL_FAIL);
    return;
  }
  cb.req_pending = TRUE;
  tBTA_FTC data = {};
  data.prog.file_size = cb.file_size;
  // The bytes of this piece, not a running total. The event follows OBEX taking the request,
  // before the peer has answered it.
  data.prog.bytes = r.num_read;
  bta_ftc_send_event(BTA_FTC_PROGRESS_EVT, &data);
}

void bta_ftc_ci_write(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  const tBTA_FS_CI_WRITE_EVT& r = p_data->write_evt;
  // The write has finished with the response packet that file_get_rsp kept for it. It is released
  // before the operation is checked, so a late answer frees it too.
  bta_ftc_free(&cb.p_obx);
  cb.cout_active = FALSE;
  if (cb.obx_oper != FTC_OP_GET_FILE) return;
  if (cb.aborting != 0) {
    cout_done_in_abort();
    return;
  }
  if (r.status != BTA_FS_CO_OK) {
    // The peer is still sending unless this was the last part: it is stopped first.
    if (cb.final) bta_ftc_complete(FTC_RSP_LOCAL_FAIL);
    else abort_for_local_error();
    return;
  }
  tBTA_FTC data = {};
  data.prog.file_size = cb.file_size;
  data.prog.bytes = cb.body_used;
  bta_ftc_send_event(BTA_FTC_PROGRESS_EVT, &data);
  if (cb.final) bta_ftc_complete(OBX_RSP_OK);
  else send_next_get();
}

// While a suspend is under way the transfer goes on through the normal handler; for another kind
// of shutdown the packet is freed and no further Get follows.
void bta_ftc_suspending_ci_write(tBTA_FTC_DATA* p_data) {
  if (bta_ftc_cb.timer_oper == FTC_SHUTDOWN_SUSPEND) bta_ftc_ci_write(p_data);
  else bta_ftc_free(&bta_ftc_cb.p_obx);
}

void bta_ftc_suspending_get_rsp(tBTA_FTC_DATA* p_data) {
  if (bta_ftc_cb.timer_oper == FTC_SHUTDOWN_SUSPEND) bta_ftc_obx_get_rsp(p_data);
  else bta_ftc_free_pkt(p_data);
}

// Answers both file puts and deletes, since a delete is a Put without a body. On a Continue,
// send_put_piece sends the next data or, if an abort is wanted, the Abort.
void bta_ftc_obx_put_rsp(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  tBTA_FTC_OBX_EVT& o = p_data->obx_evt;
  cb.req_pending = FALSE;
  cb.first_req_pkt = FALSE;
  bta_ftc_free(&o.p_pkt);
  if (cb.obx_oper == FTC_OP_PUT_FILE) {
    if (o.rsp_code == OBX_RSP_CONTINUE) send_put_piece();
    else if (cb.aborting != 0 && o.rsp_code == OBX_RSP_OK) bta_ftc_complete(cb.int_abort ? OBX_RSP_INTRNL_SRVR_ERR : FTC_RSP_ABORTED);
    else bta_ftc_complete(o.rsp_code);
  } else if (cb.obx_oper == FTC_OP_DELETE) {
    bta_ftc_reset_op();
    send_status(BTA_FTC_REMOVE_EVT, bta_ftc_status_of(o.rsp_code));
  }
}

void bta_ftc_obx_get_rsp(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_OBX_EVT& o = p_data->obx_evt;
  if (bta_ftc_cb.obx_oper == FTC_OP_GET_LIST) listing_rsp(o);
  else if (bta_ftc_cb.obx_oper == FTC_OP_GET_FILE) file_get_rsp(o);
  else bta_ftc_free(&o.p_pkt);
}

void bta_ftc_listdir(tBTA_FTC_DATA* p_data) { list(p_data->api_list.folder, &p_data->api_list); }

void bta_ftc_chdir(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  const tBTA_FTC_API_NAME& n = p_data->api_name;
  if (cb.obx_oper != FTC_OP_NONE || (cb.service != kUuidFtp && !is_pbap())) {
    send_status(BTA_FTC_CHDIR_EVT, BTA_FTC_FAIL);
    return;
  }
  BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, BTA_FTC_PKT_SIZE);
  UINT8 flags = kSetPathNoCreate;
  bool ok = p_pkt != nullptr;
  // Going up needs no name, and the flags become 0x03. Otherwise the name is sent with 0x02.
  if (n.up) flags |= kSetPathUp;
  else ok = ok && name_hdr(p_pkt, n.name);  // an empty name is the root
  if (ok && OBX_SetPathReq(cb.obx_handle, flags, p_pkt) == OBX_SUCCESS) {
    cb.req_pending = TRUE;
    cb.obx_oper = FTC_OP_CHDIR;
    return;
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  send_status(BTA_FTC_CHDIR_EVT, BTA_FTC_FAIL);
}

void bta_ftc_mkdir(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  const tBTA_FTC_API_NAME& n = p_data->api_name;
  // An empty name in a SetPath stands for the root, so it is refused here and not sent as a folder
  // to create.
  if (n.name[0] == '\0') {
    send_status(BTA_FTC_MKDIR_EVT, BTA_FTC_NOT_FOUND);
    return;
  }
  if (cb.obx_oper != FTC_OP_NONE) {
    send_status(BTA_FTC_MKDIR_EVT, BTA_FTC_BUSY);
    return;
  }
  BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, BTA_FTC_PKT_SIZE);
  // In OBEX a SetPath that creates a folder also enters it, so the automatic listing after a
  // success shows the new folder.
  if (p_pkt != nullptr && name_hdr(p_pkt, n.name) && OBX_SetPathReq(cb.obx_handle, 0, p_pkt) == OBX_SUCCESS) {
    cb.req_pending = TRUE;
    cb.obx_oper = FTC_OP_MKDIR;
    return;
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  send_status(BTA_FTC_MKDIR_EVT, BTA_FTC_FAIL);
}

void bta_ftc_obx_setpath_rsp(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  tBTA_FTC_OBX_EVT& o = p_data->obx_evt;
  bta_ftc_free(&o.p_pkt);
  if (cb.obx_oper != FTC_OP_MKDIR && cb.obx_oper != FTC_OP_CHDIR) return;
  // Chosen before the reset, which clears the operation it depends on. The status goes out before
  // the automatic listing starts, so the application hears of the folder change first.
  const tBTA_FTC_EVT event = cb.obx_oper == FTC_OP_MKDIR ? BTA_FTC_MKDIR_EVT : BTA_FTC_CHDIR_EVT;
  const bool ok = o.rsp_code == OBX_RSP_OK;
  bta_ftc_reset_op();
  send_status(event, ok ? BTA_FTC_OK : BTA_FTC_FAIL);
  if (ok) bta_ftc_auto_list();
}

void bta_ftc_remove(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  const tBTA_FTC_API_NAME& n = p_data->api_name;
  APPL_TRACE_DEBUG("bta_ftc_remove status:%d", cb.obx_oper);
  if (n.name[0] == '\0') {
    send_status(BTA_FTC_REMOVE_EVT, BTA_FTC_NOT_FOUND);
    return;
  }
  if (cb.obx_oper != FTC_OP_NONE) {
    send_status(BTA_FTC_REMOVE_EVT, BTA_FTC_BUSY);
    return;
  }
  BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, BTA_FTC_PKT_SIZE);
  // In OBEX a final Put with a Name and no body deletes the object. The answer arrives in
  // bta_ftc_obx_put_rsp, which tells it from a file put by FTC_OP_DELETE.
  if (p_pkt != nullptr && name_hdr(p_pkt, n.name) && OBX_PutReq(cb.obx_handle, TRUE, p_pkt) == OBX_SUCCESS) {
    cb.req_pending = TRUE;
    cb.obx_oper = FTC_OP_DELETE;
    return;
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  send_status(BTA_FTC_REMOVE_EVT, BTA_FTC_FAIL);
}

void bta_ftc_action(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  const tBTA_FTC_API_ACTION& a = p_data->api_action;
  // The action number is added to the first event here and to FTC_OP_COPY below, so actions,
  // events and operations must keep the same order.
  const auto event = static_cast<tBTA_FTC_EVT>(BTA_FTC_COPY_EVT + a.action);
  if (cb.obx_oper != FTC_OP_NONE) {
    send_status(event, BTA_FTC_FAIL);
    return;
  }
  BT_HDR* p_pkt = OBX_HdrInit(cb.obx_handle, BTA_FTC_PKT_SIZE);
  bool ok = p_pkt != nullptr && name_hdr(p_pkt, a.src);
  // A permission change takes three permission values and no destination; copy and move need the
  // destination name.
  if (ok && a.action == OBX_ACT_PERMISSION)
    ok = OBX_AddPermissionHdr(p_pkt, a.perms[0], a.perms[1], a.perms[2]) == TRUE;
  else if (ok)
    ok = OBX_AddUtf8DestNameHdr(p_pkt, reinterpret_cast<const UINT8*>(a.dest)) == TRUE;
  if (ok && OBX_ActionReq(cb.obx_handle, a.action, p_pkt) == OBX_SUCCESS) {
    cb.req_pending = TRUE;
    cb.obx_oper = static_cast<UINT8>(FTC_OP_COPY + a.action);
    return;
  }
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  send_status(event, BTA_FTC_FAIL);
}

void bta_ftc_obx_action_rsp(tBTA_FTC_DATA* p_data) {
  tBTA_FTC_CB& cb = bta_ftc_cb;
  tBTA_FTC_OBX_EVT& o = p_data->obx_evt;
  cb.req_pending = FALSE;
  bta_ftc_free(&o.p_pkt);
  const UINT8 oper = cb.obx_oper;
  // Drops an answer that belongs to no action. The test relies on the copy, move and permission
  // operations having consecutive numbers.
  if (oper < FTC_OP_COPY || oper > FTC_OP_PERMISSION) return;
  const tBTA_FTC_STATUS status = o.rsp_code == OBX_RSP_OK ? BTA_FTC_OK : BTA_FTC_FAIL;
  APPL_TRACE_DEBUG("bta_ftc_obx_action_rsp rsp_code:0x%x, status:%d", o.rsp_code, status);
  bta_ftc_reset_op();
  send_status(static_cast<tBTA_FTC_EVT>(oper + 7), status);
  // Copy and move can change what the folder holds, so it is listed again; a permission change
  // does not lead to a listing.
  if (status == BTA_FTC_OK && oper != FTC_OP_PERMISSION) bta_ftc_auto_list();
}
