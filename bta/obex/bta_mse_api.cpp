// The message access server's API, call-ins, the store call-out table with its failing defaults,
// and the reader of application parameters. Each API call and call-in copies its arguments into a
// message and posts it to the BTU task.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_mse_int.h"

namespace {

// Turns calls from other tasks into zeroed GKI messages that bta_mse_hdl_event later handles.
// BTA_MseEnable registers that handler, so it comes before the other API calls. In the other
// direction, the server asks the store through the bta_mse_co_* wrappers and the shared table
// bta_mse_co_funcs. The store answers through bta_mse_ci_*, handing back the session and the event
// number it was given. A request that finds no buffer is dropped, and its caller is not told. The
// parameter readers at the end post nothing and return pointers into the bytes they scan.
const tBTA_SYS_REG bta_mse_reg = {bta_mse_hdl_event, BTA_MseDisable};

// T must begin with a BT_HDR, because the event is written through a cast to that type. The buffer
// is cleared first, so a field the caller leaves alone reads as 0 or as an empty text. Returns
// null when GKI has no buffer.
template <class T>
T* new_msg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  return p;
}

// snprintf writes at most `size` bytes including the NUL, so a long text is cut to size - 1
// characters. A null source gives an empty text.
void copy_text(char* p_dst, size_t size, const char* p_src) {
  if (p_src != nullptr) std::snprintf(p_dst, size, "%s", p_src);
  else p_dst[0] = '\0';
}

// A null address is allowed and leaves bd_addr all zero in the message.
void post_inst(UINT16 event, UINT8 mas_inst_id, const BD_ADDR bd_addr) {
  auto* p = new_msg<tBTA_MSE_API_INST>(event);
  if (p == nullptr) return;
  p->mas_inst_id = mas_inst_id;
  if (bd_addr != nullptr) bdaddr_copy(p->bd_addr, bd_addr);
  bta_sys_post_msg(p);
}

// Carries the three kinds of application answer; `event` tells them apart, and a null path is sent
// as an empty one.
void post_rsp(UINT16 event, UINT16 sess_handle, tBTA_MSE_OPER oper, UINT8 answer, const char* p_path) {
  auto* p = new_msg<tBTA_MSE_API_RSP>(event);
  if (p == nullptr) return;
  p->sess_handle = sess_handle;
  p->oper = oper;
  p->answer = answer;
  copy_text(p->path, sizeof p->path, p_path);
  bta_sys_post_msg(p);
}

// Fills what the call-ins have in common but does not post, so that a caller can add its own
// fields first. Once posted, the message belongs to the receiver and must not be touched.
tBTA_MSE_CI* new_ci(UINT16 sess, UINT8 status, UINT16 evt) {
  auto* p = new_msg<tBTA_MSE_CI>(evt);
  if (p == nullptr) return nullptr;
  p->sess_handle = sess;
  p->status = status;
  return p;
}

// ----- The store's failing defaults -----------------------------------------------------------------
void no_update_inbox(UINT16, UINT8) {}
BOOLEAN no_set_folder(UINT16, const char*) { return FALSE; }
// This default and the other asynchronous ones still answer, with the caller's own `evt`, so that
// a request is not left waiting when no store is installed.
void fail_folder_entry(UINT16 sess, const char*, BOOLEAN, tBTA_MSE_CO_FOLDER_ENTRY*, UINT16 evt, UINT8) {
  bta_mse_ci_get_folder_entry(sess, BTA_MSE_CO_FAIL, evt);
}
void fail_ml_info(UINT16 sess, const char*, const tBTA_MSE_MSG_LIST_FILTER_PARAM*, tBTA_MSE_MSG_LIST_INFO*,
                  UINT16 evt, UINT8) {
  bta_mse_ci_get_msg_list_info(sess, BTA_MSE_CO_FAIL, evt);
}
void fail_ml_entry(UINT16 sess, const char*, const tBTA_MSE_MSG_LIST_FILTER_PARAM*, BOOLEAN, tBTA_MSE_MSG_LIST_ENTRY*,
                   UINT16 evt, UINT8) {
  bta_mse_ci_get_msg_list_entry(sess, BTA_MSE_CO_FAIL, evt);
}
void fail_get_msg(UINT16 sess, const tBTA_MSE_GET_MSG_PARAM*, BOOLEAN, UINT16, UINT8*, UINT16 evt, UINT8) {
  // Reports no bytes filled and marks the block as the last.
  bta_mse_ci_get_msg(sess, BTA_MSE_CO_FAIL, 0, TRUE, 2, evt);
}
void fail_delete(UINT16 sess, const tBTA_MA_MSG_HANDLE, UINT8, UINT16 evt) {
  bta_mse_ci_set_msg_delete_status(sess, BTA_MSE_CO_FAIL, evt);
}
// The read status has no call-in, so the failure is the return value itself.
UINT8 fail_read_status(UINT16, const tBTA_MA_MSG_HANDLE, UINT8, UINT8) { return BTA_MSE_CO_FAIL; }
void fail_push(UINT16 sess, const tBTA_MSE_PUSH_MSG_PARAM*, UINT16, const UINT8*, BOOLEAN, BOOLEAN last, UINT16 evt,
               UINT8) {
  // Hands `last` back as it came. The null handle leaves the handle in the message all zero.
  bta_mse_ci_push_msg(sess, BTA_MSE_CO_FAIL, last, nullptr, evt);
}

// The initialisers go by position and must keep the member order of tBTA_MSE_CO_FUNCS.
const tBTA_MSE_CO_FUNCS kDefaults = {no_update_inbox, no_set_folder, fail_folder_entry, fail_ml_info, fail_ml_entry,
                                     fail_get_msg,    fail_delete,   fail_read_status,  fail_push};

// Fixed lengths of the request tags (0: a text of any length).
UINT8 fixed_len(UINT8 tag) {
  switch (tag) {
    case 0x01: case 0x02: case 0x11: case 0x12: return 2;
    case 0x10: return 4;
    case 0x04: case 0x05: case 0x07: case 0x08: case 0x19: return 0;
    // A tag not listed above, known or not, must carry exactly one byte.
    default: return 1;
  }
}

// Big-endian: the bytes 04 00 give 1024.
UINT16 be16(const UINT8* p) { return static_cast<UINT16>((p[0] << 8) | p[1]); }

// A text parameter into `p_out` (room for `size` bytes with the NUL), cut at its first NUL.
void take_text(char* p_out, size_t size, const UINT8* p, UINT8 len) {
  // One byte is kept for the NUL. For example, the four bytes 'a' 'b' 0 'c' with a large `size`
  // give n = 4, then the NUL found at index 2 lowers n to 2 and the result is "ab".
  size_t n = len < size - 1 ? len : size - 1;
  const void* p_nul = std::memchr(p, '\0', n);
  if (p_nul != nullptr) n = static_cast<size_t>(static_cast<const UINT8*>(p_nul) - p);
  std::memcpy(p_out, p, n);
  p_out[n] = '\0';
}

}  // namespace

// The application overwrites this table with its own functions. Each wrapper below reads its slot
// at the time of the call and does not test it, so every slot must hold a function.
tBTA_MSE_CO_FUNCS bta_mse_co_funcs = kDefaults;
void bta_mse_co_funcs_reset() { bta_mse_co_funcs = kDefaults; }

void bta_mse_co_update_inbox(UINT16 sess, UINT8 app_id) { bta_mse_co_funcs.update_inbox(sess, app_id); }
BOOLEAN bta_mse_co_set_folder(UINT16 sess, const char* p_path) { return bta_mse_co_funcs.set_folder(sess, p_path); }
void bta_mse_co_get_folder_entry(UINT16 sess, const char* p_folder, BOOLEAN first, tBTA_MSE_CO_FOLDER_ENTRY* p_entry,
                                 UINT16 evt, UINT8 app_id) {
  bta_mse_co_funcs.get_folder_entry(sess, p_folder, first, p_entry, evt, app_id);
}
void bta_mse_co_get_msg_list_info(UINT16 sess, const char* p_path, const tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter,
                                  tBTA_MSE_MSG_LIST_INFO* p_info, UINT16 evt, UINT8 app_id) {
  bta_mse_co_funcs.get_msg_list_info(sess, p_path, p_filter, p_info, evt, app_id);
}
void bta_mse_co_get_msg_list_entry(UINT16 sess, const char* p_path, const tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter,
                                   BOOLEAN first, tBTA_MSE_MSG_LIST_ENTRY* p_entry, UINT16 evt, UINT8 app_id) {
  bta_mse_co_funcs.get_msg_list_entry(sess, p_path, p_filter, first, p_entry, evt, app_id);
}
void bta_mse_co_get_msg(UINT16 sess, const tBTA_MSE_GET_MSG_PARAM* p_param, BOOLEAN first, UINT16 buf_size,
                        UINT8* p_buf, UINT16 evt, UINT8 app_id) {
  bta_mse_co_funcs.get_msg(sess, p_param, first, buf_size, p_buf, evt, app_id);
}
void bta_mse_co_set_msg_delete_status(UINT16 sess, const tBTA_MA_MSG_HANDLE handle, UINT8 value, UINT16 evt) {
  bta_mse_co_funcs.set_msg_delete_status(sess, handle, value, evt);
}
UINT8 bta_mse_co_set_msg_read_status(UINT16 sess, const tBTA_MA_MSG_HANDLE handle, UINT8 value, UINT8 app_id) {
  return bta_mse_co_funcs.set_msg_read_status(sess, handle, value, app_id);
}
void bta_mse_co_push_msg(UINT16 sess, const tBTA_MSE_PUSH_MSG_PARAM* p_param, UINT16 len, const UINT8* p_data,
                         BOOLEAN first, BOOLEAN last, UINT16 evt, UINT8 app_id) {
  bta_mse_co_funcs.push_msg(sess, p_param, len, p_data, first, last, evt, app_id);
}

// ----- Call-ins ---------------------------------------------------------------------------------------

void bta_mse_ci_get_folder_entry(UINT16 sess, UINT8 status, UINT16 evt) {
  APPL_TRACE_EVENT("bta_mse_ci_get_folder_entry sess_id=%d, status=%d evt=%d", sess, status, evt);
  if (auto* p = new_ci(sess, status, evt)) bta_sys_post_msg(p);
}
void bta_mse_ci_get_msg_list_info(UINT16 sess, UINT8 status, UINT16 evt) {
  APPL_TRACE_EVENT("bta_mse_ci_get_msg_list_info sess_id=%d, status=%d evt=%d", sess, status, evt);
  if (auto* p = new_ci(sess, status, evt)) bta_sys_post_msg(p);
}
void bta_mse_ci_get_msg_list_entry(UINT16 sess, UINT8 status, UINT16 evt) {
  APPL_TRACE_EVENT("bta_mse_ci_get_msg_list_entry sess_id=%d, status=%d evt=%d", sess, status, evt);
  if (auto* p = new_ci(sess, status, evt)) bta_sys_post_msg(p);
}
// `filled` is the number of bytes the store wrote into the buffer it got from the call-out.
void bta_mse_ci_get_msg(UINT16 sess, UINT8 status, UINT16 filled, BOOLEAN last, UINT8 frac_deliver, UINT16 evt) {
  APPL_TRACE_EVENT("bta_mse_ci_get_msg sess_id=%d, status=%d filled=%d last=%d evt=%d", sess, status, filled, last,
                   evt);
  auto* p = new_ci(sess, status, evt);
  if (p == nullptr) return;
  p->filled = filled;
  p->last = last;
  p->frac_deliver = frac_deliver;
  bta_sys_post_msg(p);
}
void bta_mse_ci_push_msg(UINT16 sess, UINT8 status, BOOLEAN last, const tBTA_MA_MSG_HANDLE handle, UINT16 evt) {
  APPL_TRACE_EVENT("bta_mse_ci_push_msg sess_id=%d, status=%d last=%d evt=%d", sess, status, last, evt);
  auto* p = new_ci(sess, status, evt);
  if (p == nullptr) return;
  p->last = last;
  // Copies all BTA_MA_HANDLE_SIZE bytes, so a non-null handle must be that long.
  if (handle != nullptr) std::memcpy(p->handle, handle, BTA_MA_HANDLE_SIZE);
  bta_sys_post_msg(p);
}
void bta_mse_ci_set_msg_delete_status(UINT16 sess, UINT8 status, UINT16 evt) {
  APPL_TRACE_EVENT("bta_mse_ci_del_msg sess_id=%d, status=%d evt=%d\n", sess, status, evt);
  if (auto* p = new_ci(sess, status, evt)) bta_sys_post_msg(p);
}

// ----- API --------------------------------------------------------------------------------------------

void BTA_MseEnable(tBTA_MSE_CBACK* p_cback, UINT8 app_id) {
  // The registration is made before the enable message is posted, so the handler is in place when
  // the message arrives. The lock keeps other tasks from seeing the change halfway.
  GKI_lock();
  bta_sys_set_registration(BTA_ID_MSE, &bta_mse_reg);
  GKI_unlock();
  auto* p = new_msg<tBTA_MSE_API_ENABLE>(BTA_MSE_API_ENABLE_EVT);
  if (p == nullptr) return;
  p->p_cback = p_cback;
  p->app_id = app_id;
  bta_sys_post_msg(p);
}

void BTA_MseDisable(void) {
  GKI_lock();
  bta_sys_clear_registration(BTA_ID_MSE);
  GKI_unlock();
  if (auto* p = new_msg<BT_HDR>(BTA_MSE_API_DISABLE_EVT)) bta_sys_post_msg(p);
}

void BTA_MseStart(UINT8 mas_inst_id, UINT8 sec_mask, const char* p_service_name, const char* p_root_path,
                  tBTA_MA_MSG_TYPE sup_msg_type, const char* p_inst_info, UINT32 sup_features) {
  auto* p = new_msg<tBTA_MSE_API_START>(BTA_MSE_API_START_EVT);
  if (p == nullptr) return;
  p->mas_inst_id = mas_inst_id;
  // The minimum bits are ORed in, so a caller can add security but cannot take it below
  // BTA_MSE_SEC_MASK_MIN.
  p->sec_mask = static_cast<UINT8>(sec_mask | BTA_MSE_SEC_MASK_MIN);
  p->sup_msg_type = sup_msg_type;
  p->sup_features = sup_features;
  copy_text(p->servname, sizeof p->servname, p_service_name);
  copy_text(p->root_path, sizeof p->root_path, p_root_path);
  copy_text(p->inst_info, sizeof p->inst_info, p_inst_info);
  bta_sys_post_msg(p);
}

void BTA_MseStop(UINT8 mas_inst_id) { post_inst(BTA_MSE_API_STOP_EVT, mas_inst_id, nullptr); }
void BTA_MseClose(UINT8 mas_inst_id) { post_inst(BTA_MSE_API_CLOSE_EVT, mas_inst_id, nullptr); }
void BTA_MseMaClose(const BD_ADDR bd_addr, UINT8 mas_inst_id) {
  post_inst(BTA_MSE_API_MA_CLOSE_EVT, mas_inst_id, bd_addr);
}
// Takes only the peer's address; the instance field is sent as 0.
void BTA_MseMnClose(const BD_ADDR bd_addr) { post_inst(BTA_MSE_API_MN_CLOSE_EVT, 0, bd_addr); }
void BTA_MseMnAbort(UINT8 mas_inst_id) { post_inst(BTA_MSE_API_MN_ABORT_EVT, mas_inst_id, nullptr); }

void BTA_MseAccessRsp(UINT16 sess_handle, tBTA_MSE_OPER oper, UINT8 access, const char* p_path) {
  post_rsp(BTA_MSE_API_ACCESSRSP_EVT, sess_handle, oper, access, p_path);
}
void BTA_MseUpdateInboxRsp(UINT16 sess_handle, UINT8 answer) {
  post_rsp(BTA_MSE_API_UPD_IBX_RSP_EVT, sess_handle, BTA_MSE_OPER_UPDATE_INBOX, answer, nullptr);
}
void BTA_MseSetNotifRegRsp(UINT16 sess_handle, UINT8 answer) {
  post_rsp(BTA_MSE_API_SET_NOTIF_REG_RSP_EVT, sess_handle, BTA_MSE_OPER_NOTIF_REG, answer, nullptr);
}

// Builds an extended report whose date, subject, sender and priority stay empty, and sends it the
// same way. The local struct may go out of scope on return because BTA_MseSendEnhNotif copies it
// whole.
void BTA_MseSendNotif(UINT8 mas_inst_id, tBTA_MA_EVT_TYPE evt_type, const tBTA_MA_MSG_HANDLE handle,
                      const char* p_folder, const char* p_old_folder, tBTA_MA_MSG_TYPE msg_type,
                      const BD_ADDR excluded_addr) {
  tBTA_MSE_ENH_NOTIF n;
  std::memset(&n, 0, sizeof n);
  n.mas_inst_id = mas_inst_id;
  n.evt_type = evt_type;
  if (handle != nullptr) std::memcpy(n.handle, handle, BTA_MA_HANDLE_SIZE);
  copy_text(n.folder, sizeof n.folder, p_folder);
  copy_text(n.old_folder, sizeof n.old_folder, p_old_folder);
  n.msg_type = msg_type;
  if (excluded_addr != nullptr) bdaddr_copy(n.excluded_addr, excluded_addr);
  BTA_MseSendEnhNotif(&n);
}

void BTA_MseSendEnhNotif(const tBTA_MSE_ENH_NOTIF* p_notif) {
  if (p_notif == nullptr) return;
  auto* p = new_msg<tBTA_MSE_API_SEND_NOTIF>(BTA_MSE_API_SEND_NOTIF_EVT);
  if (p == nullptr) return;
  p->notif = *p_notif;
  // Every text ends inside its field, whatever the caller left there.
  p->notif.folder[BTA_MSE_EVT_TEXT_LEN] = p->notif.old_folder[BTA_MSE_EVT_TEXT_LEN] = '\0';
  // Each array is one byte longer than its LEN constant, so these indexes are the last elements.
  p->notif.subject[BTA_MSE_EVT_TEXT_LEN] = p->notif.sender_name[BTA_MSE_EVT_TEXT_LEN] = '\0';
  p->notif.datetime[BTA_MSE_DATETIME_LEN] = p->notif.priority[BTA_MSE_PRIORITY_LEN] = '\0';
  bta_sys_post_msg(p);
}

// ----- Application parameters -------------------------------------------------------------------------

UINT8 bta_mse_find_app_param(const UINT8* p, UINT16 len, UINT8 tag, const UINT8** pp_value, UINT8* p_len) {
  UINT16 at = 0;
  UINT8 result = 0;
  while (at < len) {
    if (len - at < 2) return 2;  // a tag without its length
    const UINT8 t = p[at];
    const UINT8 n = p[at + 1];
    // The test above ensures len - at is at least 2, so the right side cannot be negative. It also
    // keeps `at` from passing `len`, so the 16-bit sum below cannot wrap.
    if (n > len - at - 2) return 2;  // a value running past the header
    const UINT8 want = fixed_len(t);
    if (want != 0 && n != want) return 2;  // any triplet of the wrong length spoils the request
    if (t == tag && result == 0) {
      if (pp_value != nullptr) *pp_value = p + at + 2;
      if (p_len != nullptr) *p_len = n;
      result = 1;
    }
    at = static_cast<UINT16>(at + 2 + n);
  }
  return result;
}

// A null packet or a missing header gives 0, the same answer as an absent tag.
UINT8 bta_mse_read_app_param(BT_HDR* p_pkt, UINT8 tag, const UINT8** pp_value, UINT8* p_len) {
  UINT8* p_hdr = nullptr;
  UINT16 len = 0;
  if (p_pkt == nullptr || !OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p_hdr, &len, 0)) return 0;
  return bta_mse_find_app_param(p_hdr, len, tag, pp_value, p_len);
}

// Fills the defaults first, so an empty block succeeds with them. On FALSE the filter holds only
// the defaults.
BOOLEAN bta_mse_parse_msg_list_params(const UINT8* p, UINT16 len, tBTA_MSE_MSG_LIST_FILTER_PARAM* p_filter) {
  tBTA_MSE_MSG_LIST_FILTER_PARAM& f = *p_filter;
  std::memset(&f, 0, sizeof f);
  f.max_list_count = BTA_MSE_DEFAULT_MAX_LIST_COUNT;
  f.subject_length = 255;
  // Once this passes, the fixed lengths are known to be right, so the reads of v[0] to v[3] below
  // stay inside their values.
  if (bta_mse_find_app_param(p, len, 0x01, nullptr, nullptr) == 2) return FALSE;  // checks every triplet
  const UINT8* v = nullptr;
  UINT8 n = 0;
  // A count of 0 sent by the peer replaces the default and stays distinct from an absent tag.
  if (bta_mse_find_app_param(p, len, 0x01, &v, &n) == 1) f.max_list_count = be16(v);
  if (bta_mse_find_app_param(p, len, 0x02, &v, &n) == 1) f.list_start_offset = be16(v);
  if (bta_mse_find_app_param(p, len, 0x03, &v, &n) == 1) f.msg_mask = v[0];
  // A period is taken only when it holds a whole date and time (15 characters).
  if (bta_mse_find_app_param(p, len, 0x04, &v, &n) == 1 && n >= BTA_MSE_PERIOD_LEN)
    take_text(f.period_begin, sizeof f.period_begin, v, BTA_MSE_PERIOD_LEN);
  // A longer value loses its tail: 20130101T120000Z is stored without the Z. A shorter one leaves
  // the field empty but does not refuse the request.
  if (bta_mse_find_app_param(p, len, 0x05, &v, &n) == 1 && n >= BTA_MSE_PERIOD_LEN)
    take_text(f.period_end, sizeof f.period_end, v, BTA_MSE_PERIOD_LEN);
  if (bta_mse_find_app_param(p, len, 0x06, &v, &n) == 1) f.read_status = v[0];
  if (bta_mse_find_app_param(p, len, 0x07, &v, &n) == 1) take_text(f.recipient, sizeof f.recipient, v, n);
  if (bta_mse_find_app_param(p, len, 0x08, &v, &n) == 1) take_text(f.originator, sizeof f.originator, v, n);
  if (bta_mse_find_app_param(p, len, 0x09, &v, &n) == 1) f.pri_status = v[0];
  // Each byte is widened before its shift, because a first byte of 0x80 or more would overflow a
  // signed int. The bytes 00 00 10 0F give 0x100F.
  if (bta_mse_find_app_param(p, len, 0x10, &v, &n) == 1)
    f.parameter_mask = (static_cast<UINT32>(v[0]) << 24) | (static_cast<UINT32>(v[1]) << 16) |
                       (static_cast<UINT32>(v[2]) << 8) | v[3];
  if (bta_mse_find_app_param(p, len, 0x13, &v, &n) == 1) f.subject_length = v[0];
  return TRUE;
}
