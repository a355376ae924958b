// The message access server's session actions: connect, disconnect, close and abort, the
// application's access answers, folder changes, and the Get and Put requests with their store
// conversations (folder and message listings, message transfer and push, status changes, inbox
// update and the request side of notification registration).
//
// Every folder or message name a peer sends passes bta_fs_name_ok before it is joined to a folder,
// so that no request reaches outside the instance's root. Message contents and addresses are never
// traced.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_mse_int.h"
#include "bta/obex/bta_obx_evt.h"
#include "bta/sys/bta_utils.h"
#include "stack/btm/btm_sec.h"

namespace {

// Serves the sessions in cb.scb, one operation per session, named by oper. bta_mse_ma_obx_cback
// posts OBEX requests as events; their actions parse the headers and either answer at once or
// wait. Two flags mark a wait: acc_pending for the application's answer and cout_active for a
// store call-out, whose call-in resumes the work. Get responses are built in p_rsp and may take
// several Gets to deliver. bta_mse_clean_getput ends an operation by freeing its buffers and
// resetting oper, so a response still to be sent must be taken out of p_rsp first.
tBTA_MSE_CB& cb = bta_mse_cb;

constexpr UINT8 kSetPathDown = 0x02;  // down or to root, no create
constexpr UINT8 kSetPathUp = 0x03;    // up one level, then optionally down, no create
constexpr int kAccessExists = 0;
// Expected as the last body byte of a status change; another value is only traced, not refused.
constexpr UINT8 kFiller = 0x30;

// Application parameter tags.
constexpr UINT8 kTagMaxListCount = 0x01, kTagStartOffset = 0x02, kTagAttachment = 0x0A, kTagTransparent = 0x0B,
                kTagRetry = 0x0C, kTagNewMessage = 0x0D, kTagNotifStatus = 0x0E, kTagMasInstId = 0x0F,
                kTagFolderListingSize = 0x11, kTagMessagesListingSize = 0x12, kTagCharset = 0x14,
                kTagFractionRequest = 0x15, kTagFractionDeliver = 0x16, kTagStatusIndicator = 0x17,
                kTagStatusValue = 0x18, kTagMseTime = 0x19;

const char* const kTypeFolderListing = "x-obex/folder-listing";
const char* const kTypeMsgListing = "x-bt/MAP-msg-listing";
// Serves both directions: a Get with this type fetches a message, a Put pushes one.
const char* const kTypeMessage = "x-bt/message";
const char* const kTypeInstInfo = "x-bt/MASInstanceInformation";
const char* const kTypeMsgStatus = "x-bt/messageStatus";
const char* const kTypeNotifReg = "x-bt/MAP-NotificationRegistration";
const char* const kTypeMsgUpdate = "x-bt/MAP-messageUpdate";

tBTA_MSE_MA_CB& inst(UINT8 i) { return cb.scb[i]; }
tBTA_MSE_MA_SESS_CB& sess(UINT8 i, UINT8 s) { return cb.scb[i].sess[s]; }

// OBEX takes the packet over when the call succeeds. When it fails the packet still belongs to
// this side and is freed here, so callers must not touch it after this call. put_rsp follows the
// same rule.
void get_rsp(tBTA_MSE_MA_SESS_CB& ss, UINT8 code, BT_HDR* p_pkt = nullptr) {
  if (OBX_GetRsp(ss.obx_handle, code, p_pkt) != OBX_SUCCESS && p_pkt != nullptr) GKI_freebuf(p_pkt);
}
void put_rsp(tBTA_MSE_MA_SESS_CB& ss, UINT8 code, BT_HDR* p_pkt = nullptr) {
  if (OBX_PutRsp(ss.obx_handle, code, p_pkt) != OBX_SUCCESS && p_pkt != nullptr) GKI_freebuf(p_pkt);
}

// Accepts the type with or without one terminating zero. "x-bt/message" has 12 characters, so a
// length of 12, or 13 with a zero at the end, matches. The 18 characters of "x-bt/messageStatus"
// do not match it although they begin the same way, so the order in which callers compare types
// does not matter.
bool type_is(const UINT8* p_type, UINT16 len, const char* p_want) {
  const size_t want = std::strlen(p_want);
  return p_type != nullptr && len >= want && std::memcmp(p_type, p_want, want) == 0 &&
         (len == want || (len == want + 1 && p_type[want] == '\0'));
}

// The Name header as a text in `p_buf` (size bytes). 0 absent, 1 read, 2 too long or not UTF-8.
UINT8 read_name(BT_HDR* p_pkt, char* p_buf, UINT16 size) {
  p_buf[0] = '\0';
  if (OBX_CheckHdr(p_pkt, OBX_HI_NAME) == nullptr) return 0;
  UINT16 len = size;
  if (!OBX_ReadUtf8NameHdr(p_pkt, reinterpret_cast<UINT8*>(p_buf), &len)) return 2;
  // The length must stay below size to leave a byte for the terminator. An empty Name passes as
  // read with an empty text, which callers treat differently from an absent one.
  if (len >= size) return 2;
  p_buf[len] = '\0';
  const UINT16 n = static_cast<UINT16>(std::strlen(p_buf));
  if (n > 0 && !bta_util_check_utf8(reinterpret_cast<UINT8*>(p_buf), n)) {
    p_buf[0] = '\0';
    return 2;
  }
  return 1;
}

// A one-byte parameter: 0 absent, 1 found, 2 malformed header.
UINT8 param8(BT_HDR* p_pkt, UINT8 tag, UINT8* p_value) {
  const UINT8* v = nullptr;
  UINT8 n = 0;
  const UINT8 r = bta_mse_read_app_param(p_pkt, tag, &v, &n);
  // The value is written only when the parameter was found, so the caller's default, or a value
  // from an earlier packet, survives results 0 and 2.
  if (r == 1) *p_value = v[0];
  return r;
}
UINT8 param16(BT_HDR* p_pkt, UINT8 tag, UINT16* p_value) {
  const UINT8* v = nullptr;
  UINT8 n = 0;
  const UINT8 r = bta_mse_read_app_param(p_pkt, tag, &v, &n);
  // The high byte comes first: 01 2C gives 300.
  if (r == 1) *p_value = static_cast<UINT16>((v[0] << 8) | v[1]);
  return r;
}

// A message handle from a peer: 1 to 16 hexadecimal digits and nothing else.
bool read_handle(const char* p_text, tBTA_MA_MSG_HANDLE handle) {
  const size_t n = std::strlen(p_text);
  // The character check runs over the whole text, so signs, blanks or a 0x prefix are refused
  // before the conversion. Callers pass a buffer two bytes longer than the longest handle, so a
  // text one digit too long is read whole and refused here.
  if (n == 0 || n > BTA_MA_HANDLE_TEXT_LEN || std::strspn(p_text, "0123456789abcdefABCDEF") != n) return false;
  return bta_mse_convert_hex_str_to_64bit_handle(p_text, handle);
}

bool is_folder(const char* p_path, UINT8 app_id) {
  BOOLEAN is_dir = FALSE;
  return bta_fs_co_access(p_path, kAccessExists, &is_dir, app_id) == BTA_FS_CO_OK && is_dir;
}

// Puts the session's current operation to the application and parks the request. oper must be set
// before the call, as it decides which handle goes into the event and which answer will be
// accepted later.
void send_access(UINT8 i, UINT8 s, const char* p_path) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  APPL_TRACE_WARNING("MSE ACCESS REQ: Oper=%d", ss.oper);
  tBTA_MSE d;
  std::memset(&d, 0, sizeof d);
  d.access.sess_handle = ss.obx_handle;
  d.access.oper = ss.oper;
  d.access.p_path = p_path;
  const UINT8* p_dev = BTM_SecReadDevName(ss.bd_addr);
  if (p_dev != nullptr)
    std::snprintf(d.access.dev_name, sizeof d.access.dev_name, "%s", reinterpret_cast<const char*>(p_dev));
  bdaddr_copy(d.access.bd_addr, ss.bd_addr);
  if (ss.oper == BTA_MSE_OPER_GET_MSG) std::memcpy(d.access.handle, ss.gm.handle, BTA_MA_HANDLE_SIZE);
  if (ss.oper == BTA_MSE_OPER_DEL_MSG) {
    std::memcpy(d.access.handle, ss.sts_handle, BTA_MA_HANDLE_SIZE);
    d.access.delete_sts = ss.sts_val;
  }
  // Set before the event goes out, because answer_matches drops an answer that arrives while the
  // flag is clear.
  ss.acc_pending = TRUE;
  bta_mse_send_event(BTA_MSE_ACCESS_EVT, &d);
}

// Opens a body in the response being built; FALSE when there is no room.
bool open_body(tBTA_MSE_MA_SESS_CB& ss) {
  UINT16 room = BTA_MSE_RSP_PKT_SIZE;
  ss.p_body = OBX_AddBodyStart(ss.p_rsp, &room);
  ss.body_room = room;
  ss.body_len = 0;
  return ss.p_body != nullptr;
}

bool alloc_rsp(tBTA_MSE_MA_SESS_CB& ss) {
  // A packet already being built is kept, so one operation does not hold two.
  if (ss.p_rsp == nullptr) ss.p_rsp = OBX_HdrInit(ss.obx_handle, BTA_MSE_RSP_PKT_SIZE);
  return ss.p_rsp != nullptr;
}

// Appends `len` bytes to the open body.
void body_add(tBTA_MSE_MA_SESS_CB& ss, const UINT8* p, UINT16 len) {
  std::memcpy(ss.p_body + ss.body_len, p, len);
  ss.body_len = static_cast<UINT16>(ss.body_len + len);
}

// Writes a listing text through `write` into what is left of the body (keeping `reserve` bytes);
// FALSE, with nothing written, when it does not fit.
template <class F>
bool body_write(tBTA_MSE_MA_SESS_CB& ss, UINT16 reserve, F write) {
  // Worked out as int so that it can go negative. With a room of 100, 80 bytes used and 15
  // reserved, 5 are left, and a longer text fails. body_len moves only after success, so the next
  // write covers whatever a failed one left behind.
  const int left = static_cast<int>(ss.body_room) - ss.body_len - reserve;
  if (left <= 0) return false;
  tBTA_MA_STREAM st;
  BTA_MaInitMemStream(&st, ss.p_body + ss.body_len, static_cast<UINT16>(left));
  if (!write(&st) || !bta_ma_stream_ok(&st)) return false;
  ss.body_len = static_cast<UINT16>(ss.body_len + bta_ma_stream_used_size(&st));
  return true;
}

// Measures a fixed closing text by writing it to a scratch buffer. The text has to fit in 64 bytes
// for the result to be its full length.
UINT16 text_len(BOOLEAN (*write)(tBTA_MA_STREAM*)) {
  UINT8 buf[64];
  tBTA_MA_STREAM st;
  BTA_MaInitMemStream(&st, buf, sizeof buf);
  write(&st);
  return bta_ma_stream_used_size(&st);
}

void add_param(BT_HDR* p_pkt, UINT8 tag, const UINT8* p_value, UINT8 len) {
  tOBX_TRIPLET t = {tag, len, const_cast<UINT8*>(p_value)};
  OBX_AddAppParamHdr(p_pkt, &t, 1);
}

// ----- Folder listing ---------------------------------------------------------------------------------

void request_folder_entry(UINT8 i, UINT8 s, BOOLEAN first) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  // Marks the call-out before it is made. While the flag is set, further Gets and Puts are
  // refused, and an abort or a close waits for the call-in.
  ss.cout_active = TRUE;
  bta_mse_co_get_folder_entry(ss.obx_handle, ss.p_workdir, first, &ss.fentry, BTA_MSE_CI_GET_FENTRY_EVT, cb.app_id);
}

void end_of_list(UINT8 i, UINT8 s, UINT8 code) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  BT_HDR* p = ss.p_rsp;
  // Detached here so that bta_mse_clean_getput, which frees p_rsp, leaves the packet for get_rsp.
  ss.p_rsp = nullptr;
  // The operation stays open: the count, the offset and the held entry are kept for the next Get.
  if (code == OBX_RSP_CONTINUE) {
    OBX_AddBodyEnd(p, ss.p_body, ss.body_len, FALSE);
    get_rsp(ss, code, p);
    return;
  }
  if (code == OBX_RSP_OK && p != nullptr) {
    // A MaxListCount of 0 asks for the number of folders alone. The response then has no body, and
    // the count goes out high byte first: 300 becomes 01 2C.
    if (ss.max_list_cnt != 0) {
      body_write(ss, 0, bta_ma_stream_folder_list_end);
      OBX_AddBodyEnd(p, ss.p_body, ss.body_len, TRUE);
    } else {
      APPL_TRACE_DEBUG("list_cnt=%d", ss.list_cnt);
      const UINT8 v[2] = {static_cast<UINT8>(ss.list_cnt >> 8), static_cast<UINT8>(ss.list_cnt)};
      add_param(p, kTagFolderListingSize, v, 2);
    }
  } else if (p != nullptr) {
    GKI_freebuf(p);
    p = nullptr;
  }
  bta_mse_clean_getput(i, s, BTA_MSE_OK);
  get_rsp(ss, code, p);
}

// Adds the entry held in the record; asks for the next one or ends the listing.
void add_list_entry(UINT8 i, UINT8 s) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  const char* p_name = ss.fentry.p_name;
  // Plain files, the two dot entries and empty names are skipped without being counted, so offset
  // and count refer to real subfolders.
  const bool folder = (ss.fentry.mode & BTA_MSE_A_DIR) != 0 && std::strcmp(p_name, ".") != 0 &&
                      std::strcmp(p_name, "..") != 0 && p_name[0] != '\0';
  ss.fentry_held = FALSE;
  if (folder) {
    ++ss.list_cnt;
    // Entries after the offset are written, at most MaxListCount of them.
    const bool send = ss.max_list_cnt != 0 && ss.list_cnt > ss.start_offset;
    if (send) {
      const UINT16 reserve = text_len(bta_ma_stream_folder_list_end);
      if (!body_write(ss, reserve, [p_name](tBTA_MA_STREAM* p) { return bta_ma_stream_folder_list_entry(p, p_name); })) {
        // Taken back because the entry will be counted again when the next Get writes it.
        --ss.list_cnt;
        if (ss.body_len == 0) {  // not even alone in a packet: it can never go
          end_of_list(i, s, OBX_RSP_INTRNL_SRVR_ERR);
          return;
        }
        // The name stays in p_fentry_name, and getfolderlist adds it to the next packet before it
        // asks the store for more.
        ss.fentry_held = TRUE;
        end_of_list(i, s, OBX_RSP_CONTINUE);
        return;
      }
      // With an offset of 2 and a maximum of 3, the folders counted 3, 4 and 5 are written; after
      // the fifth, 5 - 2 reaches 3 and the listing ends without another call to the store.
      if (ss.list_cnt - ss.start_offset >= ss.max_list_cnt) {
        end_of_list(i, s, OBX_RSP_OK);
        return;
      }
    }
  }
  request_folder_entry(i, s, FALSE);
}

// Builds one response packet of the listing. The first call writes the head and asks for the first
// entry; a later call opens a new packet and goes on from the held entry. The folder is checked on
// each call, since it may have gone between two Gets.
void getfolderlist(UINT8 i, UINT8 s, bool first) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  if (!is_folder(ss.p_workdir, cb.app_id)) {
    end_of_list(i, s, OBX_RSP_NOT_FOUND);
    return;
  }
  if (ss.p_fentry_name == nullptr) {
    ss.p_fentry_name = static_cast<char*>(GKI_getbuf(BTA_MSE_MAX_NAME_LEN + 1));
    ss.fentry.p_name = ss.p_fentry_name;
  }
  // A listing that only counts opens no body, which is why the body is tied to max_list_cnt.
  if (!alloc_rsp(ss) || ss.p_fentry_name == nullptr || (ss.max_list_cnt != 0 && !open_body(ss))) {
    end_of_list(i, s, OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  ss.at_root = std::strcmp(ss.p_workdir, inst(i).p_rootpath) == 0;
  if (first) {
    APPL_TRACE_EVENT("Folder List Directory:  [%s]", ss.p_workdir);
    ss.list_cnt = 0;
    ss.p_fentry_name[0] = '\0';
    if (ss.max_list_cnt != 0) {
      const BOOLEAN root = ss.at_root;
      body_write(ss, 0, [root](tBTA_MA_STREAM* p) { return bta_ma_stream_folder_list_head(p, root); });
      if (!root) APPL_TRACE_DEBUG("Add parent folder");
    }
    request_folder_entry(i, s, TRUE);
    return;
  }
  if (ss.fentry_held) add_list_entry(i, s);
  else request_folder_entry(i, s, FALSE);
}

// ----- Message listing --------------------------------------------------------------------------------

void end_of_msg_list(UINT8 i, UINT8 s, UINT8 code) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  BT_HDR* p = ss.p_rsp;
  ss.p_rsp = nullptr;
  if (code == OBX_RSP_CONTINUE) {
    OBX_AddBodyEnd(p, ss.p_body, ss.body_len, FALSE);
    get_rsp(ss, code, p);
    return;
  }
  if (code == OBX_RSP_OK && p != nullptr) {
    // p_body is null when the listing stopped before a body was opened, as with a MaxListCount of
    // 0. The response then carries just the parameters already in the packet.
    if (ss.p_body != nullptr) {
      body_write(ss, 0, bta_ma_stream_msg_list_end);
      OBX_AddBodyEnd(p, ss.p_body, ss.body_len, TRUE);
    }
  } else if (p != nullptr) {
    GKI_freebuf(p);
    p = nullptr;
  }
  bta_mse_clean_getput(i, s, BTA_MSE_OK);
  get_rsp(ss, code, p);
}

void request_ml_entry(UINT8 i, UINT8 s, BOOLEAN first) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  ss.cout_active = TRUE;
  bta_mse_co_get_msg_list_entry(ss.obx_handle, ss.p_ml_path, ss.p_ml_filter, first, ss.p_ml_entry,
                                BTA_MSE_CI_GET_ML_ENTRY_EVT, cb.app_id);
}

// Copies as much of the pending fragment as fits; TRUE when it is all out.
bool flush_fragment(tBTA_MSE_MA_SESS_CB& ss, UINT16 reserve) {
  // The smaller of the free space and the rest of the entry is copied. With 300 bytes pending and
  // 200 free, 200 go out, frag_off becomes 200 and frag_left 100 for the next packet. No free
  // space copies nothing.
  const int left = static_cast<int>(ss.body_room) - ss.body_len - reserve;
  const UINT16 n = left <= 0 ? 0 : (ss.frag_left < left ? ss.frag_left : static_cast<UINT16>(left));
  body_add(ss, ss.p_frag + ss.frag_off, n);
  ss.frag_off = static_cast<UINT16>(ss.frag_off + n);
  ss.frag_left = static_cast<UINT16>(ss.frag_left - n);
  APPL_TRACE_DEBUG("obx offset=%d byte_left=%d", ss.frag_off, ss.frag_left);
  // A null p_frag means that no entry is pending. The return value here and the test in getmsglist
  // both depend on the pointer being cleared when the last byte is out.
  if (ss.frag_left == 0) bta_mse_free(&ss.p_frag);
  return ss.p_frag == nullptr;
}

// Formats an entry into its own buffer first and then copies it to the body. Unlike a folder
// entry, it may therefore be split between two response packets.
void add_msg_list_entry(UINT8 i, UINT8 s) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  if (ss.p_frag == nullptr) ss.p_frag = static_cast<UINT8*>(GKI_getbuf(BTA_MSE_ML_ENTRY_BUF));
  if (ss.p_frag == nullptr) {
    end_of_msg_list(i, s, OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  tBTA_MA_STREAM st;
  BTA_MaInitMemStream(&st, ss.p_frag, BTA_MSE_ML_ENTRY_BUF);
  const BOOLEAN ok = bta_ma_stream_msg_list_entry(&st, ss.p_ml_entry);
  // Tested before the writer's own result, so that an entry too long for the buffer ends the
  // listing with an error, while one the writer merely declines is skipped.
  if (!bta_ma_stream_ok(&st)) {  // longer than an entry may be
    end_of_msg_list(i, s, OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  if (!ok) {  // an entry the listing cannot name: left out
    bta_mse_free(&ss.p_frag);
    request_ml_entry(i, s, FALSE);
    return;
  }
  ss.frag_off = 0;
  ss.frag_left = bta_ma_stream_used_size(&st);
  // Room for the closing text is held back at each entry. If the store then reports the end of the
  // list, that text still fits in the same packet.
  if (flush_fragment(ss, text_len(bta_ma_stream_msg_list_end))) {
    request_ml_entry(i, s, FALSE);
    return;
  }
  APPL_TRACE_DEBUG("1st msg list fragment peer_mtu=%d msg_list_size=%d", ss.peer_mtu, ss.frag_left + ss.frag_off);
  APPL_TRACE_DEBUG("pending_flag=%d offset=%d remaining_size=%d", 1, ss.frag_off, ss.frag_left);
  end_of_msg_list(i, s, OBX_RSP_CONTINUE);
}

void add_msg_list_info(UINT8 i, UINT8 s) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  const tBTA_MSE_MSG_LIST_INFO& info = ss.ml_info;
  APPL_TRACE_EVENT("bta_mse_add_msg_list_info: new msg=%d, list size=%d", info.new_msg, info.num_of_msg);
  const UINT8 size[2] = {static_cast<UINT8>(info.num_of_msg >> 8), static_cast<UINT8>(info.num_of_msg)};
  // Limits the length the store gave to the size allowed for the time text. With a length of 0 the
  // third triplet is left out.
  const UINT8 time_len = info.mse_time_len <= BTA_MSE_MSE_TIME_LEN ? info.mse_time_len : BTA_MSE_MSE_TIME_LEN;
  tOBX_TRIPLET t[3] = {{kTagNewMessage, 1, const_cast<UINT8*>(&info.new_msg)},
                       {kTagMessagesListingSize, 2, const_cast<UINT8*>(size)},
                       {kTagMseTime, time_len, reinterpret_cast<UINT8*>(const_cast<char*>(info.mse_time))}};
  // The parameters go in before the body is opened, and the body then takes the space that
  // remains.
  OBX_AddAppParamHdr(ss.p_rsp, t, time_len > 0 ? 3 : 2);
  if (ss.p_ml_filter->max_list_count == 0) {
    end_of_msg_list(i, s, OBX_RSP_OK);
    return;
  }
  if (!open_body(ss)) {
    end_of_msg_list(i, s, OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  body_write(ss, 0, bta_ma_stream_msg_list_head);
  request_ml_entry(i, s, TRUE);
}

// The first call asks for the new-message flag, the size and the time, and the body waits until
// add_msg_list_info has added them. Later calls open a body at once, since those values went out
// with the first response.
void getmsglist(UINT8 i, UINT8 s, bool first) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  if (ss.p_ml_entry == nullptr)
    ss.p_ml_entry = static_cast<tBTA_MSE_MSG_LIST_ENTRY*>(GKI_getbuf(sizeof(tBTA_MSE_MSG_LIST_ENTRY)));
  if (!alloc_rsp(ss) || ss.p_ml_entry == nullptr) {
    end_of_msg_list(i, s, OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  if (first) {
    std::memset(&ss.ml_info, 0, sizeof ss.ml_info);
    // Cleared so that end_of_msg_list does not close a body left from an earlier packet.
    ss.p_body = nullptr;
    ss.cout_active = TRUE;
    bta_mse_co_get_msg_list_info(ss.obx_handle, ss.p_ml_path, ss.p_ml_filter, &ss.ml_info,
                                 BTA_MSE_CI_GET_ML_INFO_EVT, cb.app_id);
    return;
  }
  if (!open_body(ss)) {
    end_of_msg_list(i, s, OBX_RSP_INTRNL_SRVR_ERR);
    return;
  }
  // A continuation starts with the rest of the entry the last response could not hold.
  if (ss.p_frag != nullptr && !flush_fragment(ss, text_len(bta_ma_stream_msg_list_end))) {
    end_of_msg_list(i, s, OBX_RSP_CONTINUE);
    return;
  }
  request_ml_entry(i, s, FALSE);
}

// ----- Get message ------------------------------------------------------------------------------------

void end_of_msg(UINT8 i, UINT8 s, UINT8 code, UINT16 filled) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  BT_HDR* p = ss.p_rsp;
  ss.p_rsp = nullptr;
  if ((code == OBX_RSP_OK || code == OBX_RSP_CONTINUE) && p != nullptr) {
    OBX_AddBodyEnd(p, ss.p_body, filled, code == OBX_RSP_OK);
    // Added before bta_mse_clean_getput runs, because that call reports gm_sent as the size of the
    // finished message and then sets it to 0.
    ss.gm_sent += filled;
    get_rsp(ss, code, p);
    if (code == OBX_RSP_CONTINUE) {
      tBTA_MSE d;
      d.in_prog.obj_size = ss.gm_sent;
      d.in_prog.sess_handle = ss.obx_handle;
      d.in_prog.bytes = filled;
      bta_mse_send_event(BTA_MSE_GET_MSG_IN_PROG_EVT, &d);
    } else {
      bta_mse_clean_getput(i, s, BTA_MSE_OK);
    }
    return;
  }
  if (p != nullptr) GKI_freebuf(p);
  get_rsp(ss, code);
  bta_mse_clean_getput(i, s, BTA_MSE_FAIL);
}

// Prepares a packet and lets the store write straight into its body, up to body_room bytes.
// bta_mse_ma_ci_get_msg completes the packet when the store answers.
void getmsg(UINT8 i, UINT8 s, bool first) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  if (!alloc_rsp(ss)) {
    end_of_msg(i, s, OBX_RSP_INTRNL_SRVR_ERR, 0);
    return;
  }
  ss.p_frac_byte = nullptr;
  if (first && ss.frac_due) {
    // The real value is known only after the store answers, yet the parameter has to precede the
    // body. A 1 is put in to hold the place, and the byte is then located inside the packet so
    // that the call-in can overwrite it.
    const UINT8 one = 1;
    add_param(ss.p_rsp, kTagFractionDeliver, &one, 1);
    UINT8* p_hdr = nullptr;
    UINT16 len = 0;
    const UINT8* v = nullptr;
    UINT8 n = 0;
    if (OBX_ReadByteStrHdr(ss.p_rsp, OBX_HI_APP_PARMS, &p_hdr, &len, 0) &&
        bta_mse_find_app_param(p_hdr, len, kTagFractionDeliver, &v, &n) == 1)
      ss.p_frac_byte = const_cast<UINT8*>(v);
  }
  if (!open_body(ss)) {
    end_of_msg(i, s, OBX_RSP_INTRNL_SRVR_ERR, 0);
    return;
  }
  ss.cout_active = TRUE;
  bta_mse_co_get_msg(ss.obx_handle, &ss.gm, first, ss.body_room, ss.p_body, BTA_MSE_CI_GET_MSG_EVT, cb.app_id);
}

// ----- Push -------------------------------------------------------------------------------------------

void pushmsg(UINT8 i, UINT8 s, bool first) {
  // Passes one request body to the store. p_body points into ss.p_req, so that packet must be held
  // until bta_mse_ma_ci_push_msg frees it. Without a body the store gets length 0, which is how an
  // empty last block reaches it.
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  OBX_ReadBodyHdr(ss.p_req, &p_body, &len, &end);
  ss.push_bytes += len;
  APPL_TRACE_EVENT("bta_mse_pushmsg i_idx=%d s_idx=%d first=%d final=%d cnt=%d", i, s, first, ss.req_final,
                   ss.push_bytes);
  tBTA_MSE_PUSH_MSG_PARAM param;
  param.p_folder = ss.p_push_folder;
  param.transparent = ss.transparent;
  param.retry = ss.retry;
  param.charset = ss.charset;
  ss.cout_active = TRUE;
  bta_mse_co_push_msg(ss.obx_handle, &param, len, p_body, first, ss.req_final, BTA_MSE_CI_PUSH_MSG_EVT, cb.app_id);
}

// Ends a push with `code` (the store is not asked again).
void end_push(UINT8 i, UINT8 s, UINT8 code) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  put_rsp(ss, code);
  bta_mse_clean_getput(i, s, code == OBX_RSP_OK ? BTA_MSE_OK : BTA_MSE_FAIL);
}

// Collects folder and charset, which may come in separate packets, and takes body blocks once both
// are known. The packet is passed by reference: when it is kept for its body, p_pkt is set to null
// so that the caller's closing free does not release it.
void put_push(UINT8 i, UINT8 s, BT_HDR*& p_pkt, BOOLEAN final) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  // A null folder buffer marks a new push, since bta_mse_clean_getput frees it at the end of the
  // last one. The push fields are therefore reset here, once per push.
  if (ss.p_push_folder == nullptr) {
    ss.p_push_folder = static_cast<char*>(GKI_getbuf(BTA_MSE_MAX_NAME_LEN + 1));
    if (ss.p_push_folder == nullptr) {
      end_push(i, s, OBX_RSP_INTRNL_SRVR_ERR);
      return;
    }
    ss.p_push_folder[0] = '\0';
    ss.folder_rcv = ss.charset_rcv = ss.push_granted = FALSE;
    ss.push_first = TRUE;
    ss.push_bytes = 0;
    ss.transparent = ss.retry = 0;
  }
  if (!ss.folder_rcv) {
    const UINT8 r = read_name(p_pkt, ss.p_push_folder, BTA_MSE_MAX_NAME_LEN + 1);
    // An empty name is accepted without the name check; a name with text must pass it.
    if (r == 2 || (r == 1 && ss.p_push_folder[0] != '\0' &&
                   !bta_fs_name_ok(ss.p_push_folder, static_cast<UINT16>(std::strlen(ss.p_push_folder))))) {
      end_push(i, s, OBX_RSP_BAD_REQUEST);
      return;
    }
    ss.folder_rcv = r == 1;
    if (ss.folder_rcv) APPL_TRACE_EVENT("Rcv folder len=%d", static_cast<int>(std::strlen(ss.p_push_folder)));
  }
  UINT8 v = 0;
  UINT8 r = param8(p_pkt, kTagCharset, &v);
  if (r == 1 && v <= BTA_MA_CHARSET_UTF_8) {
    ss.charset = v;
    ss.charset_rcv = TRUE;
    APPL_TRACE_EVENT("Rcv Charset=%d(0-native 1-UTF8)", v);
  }
  const UINT8 r2 = param8(p_pkt, kTagTransparent, &ss.transparent);
  const UINT8 r3 = param8(p_pkt, kTagRetry, &ss.retry);
  if (r == 2 || r2 == 2 || r3 == 2 || (r == 1 && v > BTA_MA_CHARSET_UTF_8)) {
    end_push(i, s, OBX_RSP_BAD_REQUEST);
    return;
  }
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  if (OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) != 0) {
    if (!ss.folder_rcv || !ss.charset_rcv) {
      APPL_TRACE_ERROR("Not all Mandatory params are rcv before body/EndofBody: bad request");
      end_push(i, s, OBX_RSP_BAD_REQUEST);
      return;
    }
    ss.p_req = p_pkt;  // held for its body
    p_pkt = nullptr;
    ss.req_final = final;
    // The first body block waits in p_req while the application is asked, and goes to the store if
    // access is granted. Later blocks go straight to the store.
    if (ss.push_first) {
      ss.push_first = FALSE;
      send_access(i, s, ss.p_push_folder);
    } else {
      pushmsg(i, s, false);
    }
    return;
  }
  if (!final) {
    APPL_TRACE_EVENT("Not a final pkt and no error set rsp_code=Continue");
    put_rsp(ss, OBX_RSP_CONTINUE);
    return;
  }
  if (ss.push_granted) {
    // The end of a message whose blocks the store has: it hears the last (empty) block.
    ss.p_req = p_pkt;
    p_pkt = nullptr;
    ss.req_final = TRUE;
    pushmsg(i, s, false);
    return;
  }
  // A push that ends without any message gives the store nothing to keep.
  end_push(i, s, OBX_RSP_BAD_REQUEST);
}

// ----- Message status ---------------------------------------------------------------------------------

void put_msg_status(UINT8 i, UINT8 s, BT_HDR* p_pkt, BOOLEAN final) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  bool bad = false;
  char text[BTA_MA_HANDLE_TEXT_LEN + 2];
  const UINT8 r = read_name(p_pkt, text, sizeof text);
  if (r == 2) bad = true;
  if (r == 1) {
    ss.handle_rcv = read_handle(text, ss.sts_handle);
    bad = bad || !ss.handle_rcv;
  }
  UINT8 v = 0;
  UINT8 ri = param8(p_pkt, kTagStatusIndicator, &v);
  if (ri == 1) {
    ss.sts_ind = v;
    ss.ind_rcv = TRUE;
  }
  UINT8 rv = param8(p_pkt, kTagStatusValue, &v);
  if (rv == 1) {
    ss.sts_val = v;
    ss.val_rcv = TRUE;
  }
  bad = bad || ri == 2 || rv == 2;
  if (!bad && !final) {
    put_rsp(ss, OBX_RSP_CONTINUE);
    return;
  }
  if (!bad) {
    UINT8* p_body = nullptr;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) != 0 && len > 0 && p_body[len - 1] != kFiller)
      APPL_TRACE_WARNING("Incorrect filler byte 0x%02x should be 0x30", p_body[len - 1]);
    // All three fields must have arrived in some packet of this request, and both numbers must be
    // 0 or 1.
    bad = !ss.handle_rcv || !ss.ind_rcv || !ss.val_rcv || ss.sts_ind > 1 || ss.sts_val > 1;
  }
  if (bad) {
    put_rsp(ss, OBX_RSP_BAD_REQUEST);
    bta_mse_clean_getput(i, s, BTA_MSE_FAIL);
    return;
  }
  // Indicator 1 changes the deleted state and needs the application's consent; oper is switched
  // first so that the answer is matched against the delete. Indicator 0 sets the read state, which
  // the store does within the call, so the peer is answered right away.
  if (ss.sts_ind == 1) {
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_DEL_MSG);
    send_access(i, s, nullptr);
    return;
  }
  const UINT8 result = bta_mse_co_set_msg_read_status(ss.obx_handle, ss.sts_handle, ss.sts_val, cb.app_id);
  put_rsp(ss, result == 0 ? OBX_RSP_OK : OBX_RSP_FORBIDDEN);
  bta_mse_clean_getput(i, s, BTA_MSE_OK);
}

// ----- Notification registration and inbox update -----------------------------------------------------

void put_notif_reg(UINT8 i, UINT8 s, BT_HDR* p_pkt, BOOLEAN final) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  UINT8 v = 0;
  const UINT8 r = param8(p_pkt, kTagNotifStatus, &v);
  if (r == 1 && v <= 1) {
    ss.notif_status = v;
    ss.notif_status_rcv = TRUE;
  }
  bool bad = r == 2 || (r == 1 && v > 1);
  if (!bad && !final) {
    put_rsp(ss, OBX_RSP_CONTINUE);
    return;
  }
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  UINT8 c = 0;
  // The final packet must hold the end of a body, and the status must have arrived by now.
  // Switching notifications off also needs a notification client entry for this peer; without one
  // there is nothing to switch off.
  bad = bad || OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) == 0 || !end || !ss.notif_status_rcv ||
        (ss.notif_status == 0 && !bta_mse_mn_find_by_addr(ss.bd_addr, &c));
  if (bad) {
    put_rsp(ss, OBX_RSP_BAD_REQUEST);
    ss.notif_status_rcv = FALSE;
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
    return;
  }
  tBTA_MSE d;
  d.set_notif_reg.sess_handle = ss.obx_handle;
  d.set_notif_reg.mas_inst_id = inst(i).mas_inst_id;
  d.set_notif_reg.notif_status = ss.notif_status;
  bdaddr_copy(d.set_notif_reg.bd_addr, ss.bd_addr);
  // Set by hand because this request does not pass through send_access. put_update_inbox does the
  // same.
  ss.acc_pending = TRUE;
  bta_mse_send_event(BTA_MSE_SET_NOTIF_REG_EVT, &d);
}

void put_update_inbox(UINT8 i, UINT8 s, BT_HDR* p_pkt, BOOLEAN final) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  if (!final) {
    put_rsp(ss, OBX_RSP_CONTINUE);
    return;
  }
  UINT8* p_body = nullptr;
  UINT16 len = 0;
  BOOLEAN end = FALSE;
  if (OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) == 0) {
    put_rsp(ss, OBX_RSP_BAD_REQUEST);
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
    return;
  }
  tBTA_MSE d;
  d.update_inbox_sess = ss.obx_handle;
  ss.acc_pending = TRUE;
  bta_mse_send_event(BTA_MSE_UPDATE_INBOX_EVT, &d);
}

// Answers the request that waits for the application's answer with `code` and ends it.
void answer_waiting(UINT8 i, UINT8 s, UINT8 code) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  // The response must be of the same kind as the request that waits. Folder changes and the two
  // Gets that ask for access are named; the other waiting operations came in as Puts.
  switch (ss.oper) {
    case BTA_MSE_OPER_SETPATH: OBX_SetPathRsp(ss.obx_handle, code, nullptr); break;
    case BTA_MSE_OPER_GET_MSG_LIST:
    case BTA_MSE_OPER_GET_MSG: get_rsp(ss, code); break;
    default: put_rsp(ss, code); break;
  }
  bta_mse_clean_getput(i, s, BTA_MSE_FAIL);
}

// The application answered for another operation than the one waiting: the waiting request is
// answered Bad Request, so that the peer is not left without an answer.
bool answer_matches(UINT8 i, UINT8 s, tBTA_MSE_OPER oper, const char* p_what) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  if (!ss.acc_pending) {
    APPL_TRACE_WARNING("%s: no request waits (oper %d)", p_what, oper);
    return false;
  }
  if (ss.oper != oper) {
    APPL_TRACE_WARNING("MSE MA ACCRSP: not match active:%d, rsp:%d", ss.oper, oper);
    answer_waiting(i, s, OBX_RSP_BAD_REQUEST);
    return false;
  }
  // Cleared on a match, so a second answer to the same request finds nothing waiting and is
  // dropped.
  ss.acc_pending = FALSE;
  return true;
}

}  // namespace

// ----- Connection -----------------------------------------------------------------------------------------

void bta_mse_ma_obx_connect(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  tBTA_MSE_OBX_EVT& o = p_data->obx_evt;
  ss.peer_mtu = o.param.conn.mtu;
  ss.obx_handle = o.handle;
  bdaddr_copy(ss.bd_addr, o.param.conn.peer_addr);
  OBX_ConnectRsp(o.handle, OBX_RSP_OK, nullptr);
  // A new session starts at the instance's root. p_workdir must already point to a buffer of
  // BTA_FS_MAX_PATH + 1 bytes, which bta_mse_ma_close_complete frees.
  std::snprintf(ss.p_workdir, BTA_FS_MAX_PATH + 1, "%s", inst(i).p_rootpath);
  bta_mse_pm_conn_open(ss.bd_addr);
  tBTA_MSE d;
  std::memset(&d, 0, sizeof d);
  d.ma_open.mas_inst_id = inst(i).mas_inst_id;
  d.ma_open.sess_handle = ss.obx_handle;
  bdaddr_copy(d.ma_open.bd_addr, ss.bd_addr);
  bta_mse_send_event(BTA_MSE_MA_OPEN_EVT, &d);
  bta_mse_free(&o.p_pkt);
}

void bta_mse_ma_conn_err_rsp(UINT8, UINT8, tBTA_MSE_DATA* p_data) {
  OBX_ConnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, nullptr);
  bta_mse_free(&p_data->obx_evt.p_pkt);
}

void bta_mse_ma_int_close(UINT8 i, UINT8 s, tBTA_MSE_DATA*) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  BD_ADDR addr;
  // When OBEX still knows the peer, the session is ended by a disconnect response and nothing more
  // is done here. Otherwise a close event is made up and run at once; it is zeroed first so that
  // its packet pointer is null when the close action frees it.
  if (OBX_GetPeerAddr(ss.obx_handle, addr) != 0) {
    APPL_TRACE_DEBUG("Send Obx Discon rsp obx session id=%d", ss.obx_handle);
    OBX_DisconnectRsp(ss.obx_handle, OBX_RSP_SERVICE_UNAVL, nullptr);
    return;
  }
  tBTA_MSE_DATA d;
  std::memset(&d, 0, sizeof d);
  d.hdr.event = BTA_MSE_MA_OBX_CLOSE_EVT;
  d.obx_evt.handle = ss.obx_handle;
  bta_mse_sm_execute(i, s, BTA_MSE_MA_OBX_CLOSE_EVT, &d);
}

void bta_mse_ma_obx_disc(UINT8, UINT8, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_OBX_EVT& o = p_data->obx_evt;
  // The callback sends other requests here too, so the original OBEX event decides between OK for
  // a real disconnect and Bad Request for the rest.
  OBX_DisconnectRsp(o.handle, o.obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST, nullptr);
  bta_mse_free(&o.p_pkt);
}

void bta_mse_ma_obx_close(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  bta_mse_free(&p_data->obx_evt.p_pkt);
  // A pending call-out's answer completes the close.
  if (sess(i, s).cout_active) return;
  bta_mse_sm_execute(i, s, BTA_MSE_CLOSE_CMPL_EVT, p_data);
}

void bta_mse_ma_close_complete(UINT8 i, UINT8 s, tBTA_MSE_DATA*) {
  tBTA_MSE_MA_CB& m = inst(i);
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  ss.cout_active = FALSE;
  // The session is gone: a pending abort has nobody to hear its answer.
  ss.aborting = FALSE;
  bta_mse_clean_getput(i, s, BTA_MSE_ABORTED);
  bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
  BD_ADDR peer;
  // The address, the handle and later the instance id are copied before the fields are cleared,
  // because the events and the registration lookup still need them.
  bdaddr_copy(peer, ss.bd_addr);
  const UINT16 handle = ss.obx_handle;
  // Must precede the busy test below, which would otherwise count this session as open and keep a
  // stopping instance from being cleaned up.
  ss.state = BTA_MSE_MA_LISTEN_ST;
  bta_mse_free(&ss.p_workdir);
  std::memset(ss.bd_addr, 0, BD_ADDR_LEN);
  ss.obx_handle = 0;
  bta_mse_pm_conn_close(peer);
  tBTA_MSE d;
  d.ma_close.status = BTA_MSE_OK;
  d.ma_close.sess_handle = handle;
  d.ma_close.mas_inst_id = m.mas_inst_id;
  bta_mse_send_event(BTA_MSE_MA_CLOSE_EVT, &d);
  UINT8 c = 0;
  // A registration for this instance ends with the session. The notification connection is shared
  // by the peer's registrations, so it is closed only when none remains.
  if (bta_mse_mn_find_by_addr(peer, &c) && bta_mse_mn_is_inst_registered(c, m.mas_inst_id)) {
    bta_mse_mn_remove_inst_id(c, m.mas_inst_id);
    if (bta_mse_mn_num_regs(c) == 0) bta_mse_mn_post_close(c);
  }
  if (m.stopping) {
    bool busy = false;
    for (const tBTA_MSE_MA_SESS_CB& o : m.sess) busy = busy || o.state > BTA_MSE_MA_LISTEN_ST;
    if (!busy) {
      const UINT8 id = m.mas_inst_id;
      bta_mse_clean_mas_service(i);
      tBTA_MSE e;
      e.stop.status = BTA_MSE_OK;
      e.stop.mas_inst_id = id;
      bta_mse_send_event(BTA_MSE_STOP_EVT, &e);
    }
  }
  if (cb.disabling) {
    // Disabling is complete once no instance is in use, so the last session to close finishes it.
    bool any = false;
    for (const tBTA_MSE_MA_CB& o : cb.scb) any = any || o.in_use;
    if (!any) {
      APPL_TRACE_DEBUG("MSE Disabled location-2");
      bta_mse_disable_done();
    }
  }
}

// The common end of an operation, whatever its result. It answers a waiting abort, reports the
// completion of a message Get or push, frees the buffers and clears the wait flags. The session's
// handle, address and folder stay, so callers may still send a response afterwards.
void bta_mse_clean_getput(UINT8 i, UINT8 s, UINT8 status) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  APPL_TRACE_EVENT("bta_mse_clean_getput oper=%d status=%d", ss.oper, status);
  if (status == BTA_MSE_ABORTED && ss.aborting) {
    OBX_AbortRsp(ss.obx_handle, OBX_RSP_OK, nullptr);
    ss.aborting = FALSE;
  }
  tBTA_MSE d;
  // Sent before the counters are set to 0 and oper is reset, as the event is filled from them.
  if (ss.oper == BTA_MSE_OPER_GET_MSG || ss.oper == BTA_MSE_OPER_PUSH_MSG) {
    d.oper_cmpl.obj_size = ss.oper == BTA_MSE_OPER_GET_MSG ? ss.gm_sent : ss.push_bytes;
    d.oper_cmpl.sess_handle = ss.obx_handle;
    d.oper_cmpl.operation = ss.oper;
    d.oper_cmpl.status = status;
    bta_mse_send_event(BTA_MSE_OPER_CMPL_EVT, &d);
  }
  bta_mse_free(&ss.p_new_path);
  bta_mse_free(&ss.p_fentry_name);
  ss.fentry.p_name = nullptr;
  ss.fentry_held = FALSE;
  bta_mse_free(&ss.p_ml_path);
  bta_mse_free(&ss.p_ml_filter);
  bta_mse_free(&ss.p_ml_entry);
  bta_mse_free(&ss.p_frag);
  bta_mse_free(&ss.p_push_folder);
  bta_mse_free(&ss.p_req);
  bta_mse_free(&ss.p_rsp);
  ss.p_body = nullptr;
  ss.p_frac_byte = nullptr;
  ss.frac_due = FALSE;
  ss.gm_sent = 0;
  ss.push_bytes = 0;
  ss.push_granted = FALSE;
  ss.handle_rcv = ss.ind_rcv = ss.val_rcv = FALSE;
  ss.notif_status_rcv = FALSE;
  ss.acc_pending = FALSE;
  ss.cout_active = FALSE;
  bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
}

void bta_mse_ma_obx_abort(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  bta_mse_free(&p_data->obx_evt.p_pkt);
  // With no operation running, or only a folder change waiting, there is no transfer to abort and
  // the peer gets Bad Request.
  if (ss.oper == BTA_MSE_OPER_NONE || ss.oper == BTA_MSE_OPER_SETPATH) {
    OBX_AbortRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, nullptr);
    return;
  }
  ss.aborting = TRUE;
  // With a call-out pending the call-in answers the abort.
  if (!ss.cout_active) bta_mse_clean_getput(i, s, BTA_MSE_ABORTED);
}

void bta_mse_ma_obx_unknown_rsp(UINT8, UINT8, tBTA_MSE_DATA* p_data) {
  OBX_ActionRsp(p_data->obx_evt.handle, OBX_RSP_NOT_IMPLEMENTED, nullptr);
  bta_mse_free(&p_data->obx_evt.p_pkt);
}

// ----- Folder changes -------------------------------------------------------------------------------------

void bta_mse_ma_obx_setpath(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  tBTA_MSE_OBX_EVT& o = p_data->obx_evt;
  // For SetPath the flags byte arrives in the put.final member of param.
  const UINT8 flags = o.param.put.final;
  APPL_TRACE_EVENT("bta_mse_ma_obx_setpath inst idx=%d sess idx=%d", i, s);
  APPL_TRACE_EVENT(" flags=%d ", flags);
  UINT8 rsp = OBX_RSP_OK;
  char name[BTA_MSE_MAX_NAME_LEN + 1];
  const char* p_root = inst(i).p_rootpath;
  if ((flags != kSetPathDown && flags != kSetPathUp) || ss.oper != BTA_MSE_OPER_NONE) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else if (read_name(o.p_pkt, name, sizeof name) == 2 ||
             (name[0] != '\0' && !bta_fs_name_ok(name, static_cast<UINT16>(std::strlen(name))))) {
    rsp = OBX_RSP_BAD_REQUEST;
  } else if ((ss.p_new_path = static_cast<char*>(GKI_getbuf(BTA_FS_MAX_PATH + 1))) == nullptr) {
    rsp = OBX_RSP_INTRNL_SRVR_ERR;
  } else {
    APPL_TRACE_EVENT("bta_mse_chdir flag=%d name=%s", flags, name);
    char* p_new = ss.p_new_path;
    bool ask = false;
    if (flags == kSetPathDown && name[0] == '\0') {
      // At the root already, a request for the root changes nothing and is answered OK without
      // asking the application.
      if (std::strcmp(ss.p_workdir, p_root) != 0) {
        std::snprintf(p_new, BTA_FS_MAX_PATH + 1, "%s", p_root);
        ask = true;
      }
    } else if (flags == kSetPathDown) {
      const int n = std::snprintf(p_new, BTA_FS_MAX_PATH + 1, "%s%c%s", ss.p_workdir, BTA_FS_PATH_SEPARATOR, name);
      if (n < 0 || n > BTA_FS_MAX_PATH) rsp = OBX_RSP_INTRNL_SRVR_ERR;
      else ask = true;
    } else if (std::strcmp(ss.p_workdir, p_root) == 0) {
      rsp = OBX_RSP_NOT_FOUND;
    } else {
      // Cuts the last part off the path and then adds the name, if there is one. From /r/a/b with
      // the name c, this gives /r/a and then /r/a/c.
      std::snprintf(p_new, BTA_FS_MAX_PATH + 1, "%s", ss.p_workdir);
      char* p_sep = std::strrchr(p_new, BTA_FS_PATH_SEPARATOR);
      if (p_sep == nullptr) {
        rsp = OBX_RSP_INTRNL_SRVR_ERR;
      } else {
        *p_sep = '\0';
        APPL_TRACE_DEBUG("path=[%s]", p_new);
        ask = true;
        if (name[0] != '\0') {
          APPL_TRACE_DEBUG("Up one level and then down one");
          const size_t at = std::strlen(p_new);
          const int n = std::snprintf(p_new + at, BTA_FS_MAX_PATH + 1 - at, "%c%s", BTA_FS_PATH_SEPARATOR, name);
          // snprintf returns the length it needed, so a joined path that would be cut short is
          // refused instead of naming another folder.
          if (n < 0 || at + static_cast<size_t>(n) > BTA_FS_MAX_PATH) {
            rsp = OBX_RSP_INTRNL_SRVR_ERR;
            ask = false;
          }
        }
      }
    }
    if (ask && name[0] != '\0' && !is_folder(p_new, cb.app_id)) {
      rsp = OBX_RSP_NOT_FOUND;
      ask = false;
    }
    if (ask) {
      bta_mse_free(&o.p_pkt);
      // p_workdir is left alone for now; it changes only when the application allows access.
      bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_SETPATH);
      send_access(i, s, p_new);
      return;
    }
  }
  bta_mse_free(&o.p_pkt);
  // If another operation is running, p_new_path may belong to a folder change still waiting for
  // its answer, so it is freed only when the session is idle.
  if (ss.oper == BTA_MSE_OPER_NONE) bta_mse_free(&ss.p_new_path);
  OBX_SetPathRsp(o.handle, rsp, nullptr);
}

// ----- Application answers --------------------------------------------------------------------------------

void bta_mse_ma_api_accessrsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  const tBTA_MSE_API_RSP& a = p_data->api_rsp;
  APPL_TRACE_EVENT("bta_mse_ma_api_accessrsp inst idx=%d sess idx=%d access_rsp=%d", i, s, a.answer);
  if (!answer_matches(i, s, a.oper, "MSE ACCRSP")) return;
  const bool granted = a.answer == BTA_MSE_ACCESS_ALLOW;
  switch (ss.oper) {
    case BTA_MSE_OPER_SETPATH:
      if (granted) {
        bta_mse_co_set_folder(ss.obx_handle, ss.p_new_path);
        // Copied before bta_mse_clean_getput frees p_new_path.
        std::snprintf(ss.p_workdir, BTA_FS_MAX_PATH + 1, "%s", ss.p_new_path);
      }
      bta_mse_clean_getput(i, s, BTA_MSE_OK);
      OBX_SetPathRsp(ss.obx_handle, granted ? OBX_RSP_OK : OBX_RSP_UNAUTHORIZED, nullptr);
      break;
    case BTA_MSE_OPER_GET_MSG_LIST:
      if (granted) getmsglist(i, s, true);
      else answer_waiting(i, s, OBX_RSP_UNAUTHORIZED);
      break;
    case BTA_MSE_OPER_GET_MSG:
      if (granted) getmsg(i, s, true);
      else answer_waiting(i, s, OBX_RSP_UNAUTHORIZED);
      break;
    case BTA_MSE_OPER_DEL_MSG:
      if (granted) {
        // The request stays unanswered until bta_mse_ma_ci_del_msg learns the result from the
        // store.
        ss.cout_active = TRUE;
        bta_mse_co_set_msg_delete_status(ss.obx_handle, ss.sts_handle, ss.sts_val, BTA_MSE_CI_DEL_MSG_EVT);
      } else {
        answer_waiting(i, s, OBX_RSP_UNAUTHORIZED);
      }
      break;
    case BTA_MSE_OPER_PUSH_MSG:
      if (granted) {
        // Tells put_push that the store has begun this message, so a final packet without a body
        // completes the push instead of being refused.
        ss.push_granted = TRUE;
        pushmsg(i, s, true);
      } else {
        answer_waiting(i, s, OBX_RSP_UNAUTHORIZED);
      }
      break;
    default:
      APPL_TRACE_WARNING("MSE ACCRSP: Unknown tBTA_MSE_OPER value (%d)", ss.oper);
      answer_waiting(i, s, OBX_RSP_BAD_REQUEST);
      break;
  }
}

void bta_mse_ma_api_upd_ibx_rsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  if (!answer_matches(i, s, BTA_MSE_OPER_UPDATE_INBOX, "MSE UPDIBXRSP")) return;
  bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
  const bool accepted = p_data->api_rsp.answer == BTA_MSE_ACCESS_ALLOW;
  if (accepted) bta_mse_co_update_inbox(ss.obx_handle, cb.app_id);
  put_rsp(ss, accepted ? OBX_RSP_OK : OBX_RSP_UNAUTHORIZED);
}

// A refusal is answered here with Service Unavailable. After consent the rest, including the
// answer to the peer, is left to bta_mse_proc_notif_reg_status.
void bta_mse_ma_api_set_notif_reg_rsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  if (!answer_matches(i, s, BTA_MSE_OPER_NOTIF_REG, "MSE SETNOTIFREGRSP")) return;
  bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
  if (p_data->api_rsp.answer != BTA_MSE_ACCESS_ALLOW) {
    ss.notif_status_rcv = FALSE;
    put_rsp(ss, OBX_RSP_SERVICE_UNAVL);
    return;
  }
  bta_mse_proc_notif_reg_status(i, s, ss.notif_status);
}

// ----- Put and Get ----------------------------------------------------------------------------------------

void bta_mse_ma_obx_put(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  tBTA_MSE_OBX_EVT& o = p_data->obx_evt;
  const BOOLEAN final = o.param.put.final;
  UINT8* p_type = nullptr;
  UINT16 type_len = 0;
  // A Type marks the start of an operation; a packet without one continues the operation in oper.
  // If a new start finds an old operation that waits for nobody, the old one is ended as failed.
  // If it is waiting, the new request is refused instead.
  if (OBX_ReadTypeHdr(o.p_pkt, &p_type, &type_len)) {
    tBTA_MSE_OPER oper = BTA_MSE_OPER_NONE;
    if (type_is(p_type, type_len, kTypeMsgStatus)) oper = BTA_MSE_OPER_SET_MSG_STATUS;
    else if (type_is(p_type, type_len, kTypeMessage)) oper = BTA_MSE_OPER_PUSH_MSG;
    else if (type_is(p_type, type_len, kTypeNotifReg)) oper = BTA_MSE_OPER_NOTIF_REG;
    else if (type_is(p_type, type_len, kTypeMsgUpdate)) oper = BTA_MSE_OPER_UPDATE_INBOX;
    if (ss.oper != BTA_MSE_OPER_NONE) {
      if (ss.cout_active || ss.acc_pending) oper = BTA_MSE_OPER_NONE;  // refused below; the running one goes on
      else bta_mse_clean_getput(i, s, BTA_MSE_FAIL);
    }
    if (oper == BTA_MSE_OPER_NONE) {
      bta_mse_free(&o.p_pkt);
      put_rsp(ss, OBX_RSP_BAD_REQUEST);
      return;
    }
    bta_mse_set_ma_oper(i, s, oper);
    if (oper == BTA_MSE_OPER_SET_MSG_STATUS) ss.handle_rcv = ss.ind_rcv = ss.val_rcv = FALSE;
    if (oper == BTA_MSE_OPER_NOTIF_REG) ss.notif_status_rcv = FALSE;
  } else if (ss.cout_active || ss.acc_pending) {
    bta_mse_free(&o.p_pkt);
    put_rsp(ss, OBX_RSP_BAD_REQUEST);
    return;
  }
  switch (ss.oper) {
    case BTA_MSE_OPER_SET_MSG_STATUS: put_msg_status(i, s, o.p_pkt, final); break;
    case BTA_MSE_OPER_PUSH_MSG: put_push(i, s, o.p_pkt, final); break;
    case BTA_MSE_OPER_NOTIF_REG: put_notif_reg(i, s, o.p_pkt, final); break;
    case BTA_MSE_OPER_UPDATE_INBOX: put_update_inbox(i, s, o.p_pkt, final); break;
    default: put_rsp(ss, OBX_RSP_BAD_REQUEST); break;
  }
  // Frees the packet unless put_push kept it, in which case the pointer is already null.
  bta_mse_free(&o.p_pkt);
}

void bta_mse_ma_obx_get(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  tBTA_MSE_OBX_EVT& o = p_data->obx_evt;
  BT_HDR* p_pkt = o.p_pkt;
  if (ss.cout_active || ss.acc_pending) {
    bta_mse_free(&o.p_pkt);
    get_rsp(ss, OBX_RSP_BAD_REQUEST);
    return;
  }
  // A running Get goes on without reading the new packet, since its parameters were stored by the
  // first one. An unfinished Put is dropped in favour of the Get.
  switch (ss.oper) {
    case BTA_MSE_OPER_GET_FOLDER_LIST: bta_mse_free(&o.p_pkt); getfolderlist(i, s, false); return;
    case BTA_MSE_OPER_GET_MSG_LIST: bta_mse_free(&o.p_pkt); getmsglist(i, s, false); return;
    case BTA_MSE_OPER_GET_MSG: bta_mse_free(&o.p_pkt); getmsg(i, s, false); return;
    case BTA_MSE_OPER_NONE: break;
    default: bta_mse_clean_getput(i, s, BTA_MSE_FAIL); break;
  }
  UINT8* p_type = nullptr;
  UINT16 type_len = 0;
  OBX_ReadTypeHdr(p_pkt, &p_type, &type_len);
  UINT8 rsp = 0;
  if (type_is(p_type, type_len, kTypeFolderListing)) {
    // These defaults hold when the peer leaves a parameter out, because param16 writes only what
    // it finds.
    UINT16 max = BTA_MSE_DEFAULT_MAX_LIST_COUNT, off = 0;
    if (param16(p_pkt, kTagMaxListCount, &max) == 2 || param16(p_pkt, kTagStartOffset, &off) == 2) {
      rsp = OBX_RSP_BAD_REQUEST;
    } else {
      ss.max_list_cnt = max;
      ss.start_offset = off;
      bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_GET_FOLDER_LIST);
      bta_mse_free(&o.p_pkt);
      getfolderlist(i, s, true);
      return;
    }
  } else if (type_is(p_type, type_len, kTypeMsgListing)) {
    char name[BTA_MSE_MAX_NAME_LEN + 1];
    UINT8* p_hdr = nullptr;
    UINT16 hdr_len = 0;
    if (!OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p_hdr, &hdr_len, 0)) hdr_len = 0;
    ss.p_ml_path = static_cast<char*>(GKI_getbuf(BTA_FS_MAX_PATH + 1));
    ss.p_ml_filter = static_cast<tBTA_MSE_MSG_LIST_FILTER_PARAM*>(GKI_getbuf(sizeof(tBTA_MSE_MSG_LIST_FILTER_PARAM)));
    if (ss.p_ml_path == nullptr || ss.p_ml_filter == nullptr) {
      rsp = OBX_RSP_INTRNL_SRVR_ERR;
    } else if (read_name(p_pkt, name, sizeof name) != 1 ||
               (name[0] != '\0' && !bta_fs_name_ok(name, static_cast<UINT16>(std::strlen(name))))) {
      rsp = OBX_RSP_BAD_REQUEST;
    } else if (!bta_mse_parse_msg_list_params(p_hdr, hdr_len, ss.p_ml_filter)) {
      rsp = OBX_RSP_BAD_REQUEST;
    } else {
      const int n = name[0] == '\0'
                        ? std::snprintf(ss.p_ml_path, BTA_FS_MAX_PATH + 1, "%s", ss.p_workdir)
                        : std::snprintf(ss.p_ml_path, BTA_FS_MAX_PATH + 1, "%s%c%s", ss.p_workdir,
                                        BTA_FS_PATH_SEPARATOR, name);
      const bool ok = n >= 0 && n <= BTA_FS_MAX_PATH && is_folder(ss.p_ml_path, cb.app_id);
      APPL_TRACE_EVENT("bta_mse_get_msglist_path status=%d pth=%s", ok ? 0 : 1, ss.p_ml_path);
      if (!ok) {
        rsp = OBX_RSP_NOT_FOUND;
      } else {
        bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_GET_MSG_LIST);
        bta_mse_free(&o.p_pkt);
        send_access(i, s, ss.p_ml_path);
        return;
      }
    }
    // oper was not set on this path, so these buffers are released here rather than by
    // bta_mse_clean_getput.
    bta_mse_free(&ss.p_ml_path);
    bta_mse_free(&ss.p_ml_filter);
  } else if (type_is(p_type, type_len, kTypeMessage)) {
    char text[BTA_MA_HANDLE_TEXT_LEN + 2];
    // The fraction starts at 2, which stands for no request from the peer. Only 0 and 1 set
    // frac_due, which makes getmsg add the deliver parameter. The charset has no such fallback and
    // must be sent.
    UINT8 charset = 0, attachment = 0, frac = 2;
    const UINT8 rc = param8(p_pkt, kTagCharset, &charset);
    const UINT8 ra = param8(p_pkt, kTagAttachment, &attachment);
    const UINT8 rf = param8(p_pkt, kTagFractionRequest, &frac);
    if (read_name(p_pkt, text, sizeof text) != 1 || !read_handle(text, ss.gm.handle)) {
      APPL_TRACE_DEBUG("Unable to decode or find Name Header for Message Handle");
      rsp = OBX_RSP_BAD_REQUEST;
    } else if (rc != 1 || charset > BTA_MA_CHARSET_UTF_8 || ra == 2 || rf == 2 || frac > 2) {
      APPL_TRACE_DEBUG("Unable to decode or find charset in application parameter ");
      rsp = OBX_RSP_BAD_REQUEST;
    } else {
      ss.gm.charset = charset;
      ss.gm.attachment = attachment;
      ss.gm.fraction_request = frac;
      ss.frac_due = frac <= 1;
      ss.gm_sent = 0;
      bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_GET_MSG);
      bta_mse_free(&o.p_pkt);
      send_access(i, s, nullptr);
      return;
    }
  } else if (type_is(p_type, type_len, kTypeInstInfo)) {
    UINT8 id = 0;
    if (param8(p_pkt, kTagMasInstId, &id) != 1) {
      APPL_TRACE_WARNING("MASInstanceID not found");
      rsp = OBX_RSP_BAD_REQUEST;
    } else {
      const tBTA_MSE_MA_CB* p_inst = nullptr;
      // The id may name another instance than the session's own, so the instances in use are
      // searched. The reply needs neither the application nor the store and goes out at once, its
      // text including the terminating zero.
      for (const tBTA_MSE_MA_CB& m : cb.scb)
        if (m.in_use && m.mas_inst_id == id) p_inst = &m;
      BT_HDR* p_rsp = p_inst != nullptr ? OBX_HdrInit(ss.obx_handle, BTA_MSE_RSP_PKT_SIZE) : nullptr;
      if (p_inst == nullptr) {
        rsp = OBX_RSP_NOT_FOUND;
      } else if (p_rsp == nullptr) {
        rsp = OBX_RSP_INTRNL_SRVR_ERR;
      } else {
        OBX_AddBodyHdr(p_rsp, reinterpret_cast<const UINT8*>(p_inst->inst_info),
                       static_cast<UINT16>(std::strlen(p_inst->inst_info) + 1), TRUE);
        bta_mse_free(&o.p_pkt);
        get_rsp(ss, OBX_RSP_OK, p_rsp);
        return;
      }
    }
  } else {
    rsp = OBX_RSP_BAD_REQUEST;
  }
  bta_mse_free(&o.p_pkt);
  bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
  get_rsp(ss, rsp);
}

// ----- Call-ins ---------------------------------------------------------------------------------------

namespace {

// Clears the pending call-out; TRUE when an abort took the operation instead.
bool ci_aborted(UINT8 i, UINT8 s) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  ss.cout_active = FALSE;
  if (!ss.aborting) return false;
  bta_mse_clean_getput(i, s, BTA_MSE_ABORTED);
  return true;
}

// A call-in for another operation than the session's: nothing waits for it.
bool ci_fits(UINT8 i, UINT8 s, tBTA_MSE_OPER oper) {
  if (sess(i, s).oper == oper) return true;
  APPL_TRACE_WARNING("MSE: call-in for oper %d while oper %d", oper, sess(i, s).oper);
  return false;
}

}  // namespace

void bta_mse_ma_ci_get_folder_entry(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  if (!ci_fits(i, s, BTA_MSE_OPER_GET_FOLDER_LIST) || ci_aborted(i, s)) return;
  switch (p_data->ci.status) {
    case BTA_MSE_CO_OK: add_list_entry(i, s); break;
    // The end of the directory is the normal end of a listing, also when no folder was found.
    case BTA_MSE_CO_EODIR: end_of_list(i, s, OBX_RSP_OK); break;
    case BTA_MSE_CO_FAIL: end_of_list(i, s, OBX_RSP_NOT_FOUND); break;
    default:
      APPL_TRACE_ERROR("bta_mse_ma_ci_get_folder_entry Unknown status=%d ", p_data->ci.status);
      end_of_list(i, s, OBX_RSP_INTRNL_SRVR_ERR);
      break;
  }
}

void bta_mse_ma_ci_get_ml_info(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  if (!ci_fits(i, s, BTA_MSE_OPER_GET_MSG_LIST) || ci_aborted(i, s)) return;
  switch (p_data->ci.status) {
    case BTA_MSE_CO_OK: add_msg_list_info(i, s); break;
    case BTA_MSE_CO_EODIR: end_of_msg_list(i, s, OBX_RSP_OK); break;
    case BTA_MSE_CO_FAIL: end_of_msg_list(i, s, OBX_RSP_NOT_FOUND); break;
    default:
      APPL_TRACE_ERROR("bta_mse_ma_ci_get_ml_info Unknown status=%d ", p_data->ci.status);
      end_of_msg_list(i, s, OBX_RSP_INTRNL_SRVR_ERR);
      break;
  }
}

void bta_mse_ma_ci_get_ml_entry(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  if (!ci_fits(i, s, BTA_MSE_OPER_GET_MSG_LIST) || ci_aborted(i, s)) return;
  switch (p_data->ci.status) {
    case BTA_MSE_CO_OK: add_msg_list_entry(i, s); break;
    case BTA_MSE_CO_EODIR: end_of_msg_list(i, s, OBX_RSP_OK); break;
    case BTA_MSE_CO_FAIL: end_of_msg_list(i, s, OBX_RSP_NOT_FOUND); break;
    default:
      APPL_TRACE_ERROR("bta_mse_ma_ci_get_ml_entry Unknown status=%d ", p_data->ci.status);
      end_of_msg_list(i, s, OBX_RSP_INTRNL_SRVR_ERR);
      break;
  }
}

void bta_mse_ma_ci_get_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  if (!ci_fits(i, s, BTA_MSE_OPER_GET_MSG) || ci_aborted(i, s)) return;
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  const tBTA_MSE_CI& c = p_data->ci;
  APPL_TRACE_EVENT("status=%d", c.status);
  // A count larger than the room offered is treated as an error, since closing the body with it
  // would reach past the space in the packet.
  if (c.status == BTA_MSE_CO_OK && c.filled <= ss.body_room) {
    // Puts the store's value over the 1 that getmsg placed in the packet. The pointer is null when
    // no fraction was asked for and for packets after the first.
    if (ss.p_frac_byte != nullptr) *ss.p_frac_byte = c.frac_deliver;
    end_of_msg(i, s, c.last ? OBX_RSP_OK : OBX_RSP_CONTINUE, c.filled);
  } else if (c.status == BTA_MSE_CO_FAIL) {
    end_of_msg(i, s, OBX_RSP_NOT_FOUND, 0);
  } else {
    end_of_msg(i, s, OBX_RSP_INTRNL_SRVR_ERR, 0);
  }
}

void bta_mse_ma_ci_push_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  if (!ci_fits(i, s, BTA_MSE_OPER_PUSH_MSG) || ci_aborted(i, s)) return;
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  const tBTA_MSE_CI& c = p_data->ci;
  APPL_TRACE_EVENT(" status=%d ci_last_pkt=%d obx_final=%d oper=%d", c.status, c.last, ss.req_final, ss.oper);
  // The store has finished with the block, so the request that held it can go.
  bta_mse_free(&ss.p_req);
  // More of the message is to come: the peer is told to continue, and the application hears how
  // many bytes have arrived so far.
  if (c.status == BTA_MSE_CO_OK && !ss.req_final) {
    put_rsp(ss, OBX_RSP_CONTINUE);
    tBTA_MSE d;
    d.in_prog.obj_size = ss.push_bytes;
    d.in_prog.sess_handle = ss.obx_handle;
    d.in_prog.bytes = 0;
    bta_mse_send_event(BTA_MSE_PUSH_MSG_IN_PROG_EVT, &d);
    return;
  }
  UINT8 code = OBX_RSP_INTRNL_SRVR_ERR;
  BT_HDR* p_rsp = nullptr;
  if (c.status == BTA_MSE_CO_OK) {
    APPL_TRACE_EVENT("final pkt: status=%d oper=%d", c.status, ss.oper);
    p_rsp = OBX_HdrInit(ss.obx_handle, BTA_MSE_PUSH_RSP_PKT_SIZE);
    char text[BTA_MA_HANDLE_TEXT_LEN + 1] = {};
    tBTA_MA_STREAM st;
    // One byte less than the array is offered to the writer, which leaves room for the terminator
    // even with a handle of full length.
    BTA_MaInitMemStream(&st, reinterpret_cast<UINT8*>(text), BTA_MA_HANDLE_TEXT_LEN);
    bta_ma_stream_handle(&st, c.handle);
    text[bta_ma_stream_used_size(&st)] = '\0';
    // The peer learns the new message's handle from the Name header. If it cannot be supplied, the
    // push is answered with an error although the store reported success.
    if (p_rsp != nullptr && text[0] != '\0' && OBX_AddUtf8NameHdr(p_rsp, reinterpret_cast<const UINT8*>(text))) {
      code = OBX_RSP_OK;
    } else {
      bta_mse_free(&p_rsp);
    }
  } else if (c.status == BTA_MSE_CO_FAIL) {
    code = OBX_RSP_UNAUTHORIZED;
  } else if (c.status == BTA_MSE_CO_BAD_REQUEST) {
    code = OBX_RSP_BAD_REQUEST;
  }
  put_rsp(ss, code, p_rsp);
  bta_mse_clean_getput(i, s, code == OBX_RSP_OK ? BTA_MSE_OK : BTA_MSE_FAIL);
}

void bta_mse_ma_ci_del_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
  tBTA_MSE_MA_SESS_CB& ss = sess(i, s);
  APPL_TRACE_EVENT("bta_mse_ma_ci_del_msg inst idx=%d sess idx=%d", i, s);
  APPL_TRACE_EVENT(" status=%d oper=%d", p_data->ci.status, ss.oper);
  if (!ci_fits(i, s, BTA_MSE_OPER_DEL_MSG)) return;
  // Cleared directly and not through ci_aborted, which would answer a waiting abort with OK.
  ss.cout_active = FALSE;
  if (ss.aborting) {
    // The store has already changed the message: the abort comes too late and is refused; the
    // abort's answer is the only one the peer waits for.
    APPL_TRACE_EVENT("bta_mse_abort_too_late oper=%d  ", ss.oper);
    OBX_AbortRsp(ss.obx_handle, OBX_RSP_FORBIDDEN, nullptr);
    ss.aborting = FALSE;
    bta_mse_clean_getput(i, s, BTA_MSE_OK);
    return;
  }
  put_rsp(ss, p_data->ci.status == BTA_MSE_CO_FAIL ? OBX_RSP_FORBIDDEN : OBX_RSP_OK);
  bta_mse_clean_getput(i, s, BTA_MSE_OK);
}

// ----- OBEX callback ------------------------------------------------------------------------------------

void bta_mse_ma_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param, BT_HDR* p_pkt) {
  // 0 means that no event is posted. Timeouts and password requests end that way, and their
  // packet, if there is one, is freed here because no action will see it.
  UINT16 event = 0;
  switch (obx_event) {
    case OBX_CONNECT_REQ_EVT: event = BTA_MSE_MA_OBX_CONN_EVT; break;
    case OBX_DISCONNECT_REQ_EVT: event = BTA_MSE_MA_OBX_DISC_EVT; break;
    case OBX_PUT_REQ_EVT: event = BTA_MSE_MA_OBX_PUT_EVT; break;
    case OBX_GET_REQ_EVT: event = BTA_MSE_MA_OBX_GET_EVT; break;
    case OBX_SETPATH_REQ_EVT: event = BTA_MSE_MA_OBX_SETPATH_EVT; break;
    case OBX_ABORT_REQ_EVT: event = BTA_MSE_MA_OBX_ABORT_EVT; break;
    case OBX_ACTION_REQ_EVT: event = BTA_MSE_MA_OBX_ACTION_EVT; break;
    case OBX_CLOSE_IND_EVT: event = BTA_MSE_MA_OBX_CLOSE_EVT; break;
    case OBX_TIMEOUT_EVT:
    case OBX_PASSWORD_EVT: break;
    default:
      // A session request or any other request: answered Bad Request as a disconnect.
      if (p_pkt != nullptr || obx_event == OBX_SESSION_REQ_EVT) event = BTA_MSE_MA_OBX_DISC_EVT;
      break;
  }
  APPL_TRACE_DEBUG("MA OBX Event Callback: mse_obx_event [%d]", obx_event);
  if (event == 0) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    return;
  }
  bta_obx_post_event<tBTA_MSE_OBX_EVT>("MSE", event, handle, obx_event, 0, param, p_pkt, bta_mse_hdl_event);
}
