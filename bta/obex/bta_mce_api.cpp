// The message access client's API and call-ins: each fills a message and posts it to the BTA task;
// without a buffer the call does nothing.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_mce_int.h"

namespace {

// Static storage keeps this table's address good after BTA_MceEnable returns. The initializer is
// positional: the event handler first, then the disable function.
const tBTA_SYS_REG bta_mce_reg = {bta_mce_hdl_event, BTA_MceDisable};

// T has to start with a BT_HDR, or be one, because the event is written through a cast of the same
// address. The whole buffer is cleared first, so a field the caller doesn't set reaches the
// handler as zero, FALSE or an empty text.
template <class T>
T* new_msg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  return p;
}

// Serves the requests that need no more than a session and one byte. Close and inbox update have
// no use for the byte and pass 0; notification registration puts its on/off status there.
void post_sess(UINT16 event, UINT16 session_handle, UINT8 value) {
  auto* p = new_msg<tBTA_MCE_API_SESS>(event);
  if (p == nullptr) return;
  p->session_handle = session_handle;
  p->value = value;
  bta_sys_post_msg(p);
}

// Cuts a long text to size - 1 characters and always ends it, so "inbox" with a size of 4 becomes
// "inb". Null becomes an empty text. The "%s" format keeps a percent sign in a name from being
// read as a conversion.
void copy_text(char* p_out, size_t size, const char* p_text) {
  std::snprintf(p_out, size, "%s", p_text != nullptr ? p_text : "");
}

}  // namespace

// Registration comes before the post so that the handler is in place when the enable message is
// delivered. The lock is needed because any task may call this. If no buffer is left, the
// registration stays but no enable event is posted.
void BTA_MceEnable(tBTA_MCE_CBACK* p_cback, UINT8 app_id) {
  GKI_lock();
  bta_sys_set_registration(BTA_ID_MCE, &bta_mce_reg);
  GKI_unlock();
  auto* p = new_msg<tBTA_MCE_API_ENABLE>(BTA_MCE_API_ENABLE_EVT);
  if (p == nullptr) return;
  p->p_cback = p_cback;
  p->app_id = app_id;
  bta_sys_post_msg(p);
}

void BTA_MceDisable(void) {
  GKI_lock();
  bta_sys_clear_registration(BTA_ID_MCE);
  GKI_unlock();
  if (auto* p = new_msg<BT_HDR>(BTA_MCE_API_DISABLE_EVT)) bta_sys_post_msg(p);
}

void BTA_MceDiscover(const BD_ADDR bd_addr) {
  auto* p = new_msg<tBTA_MCE_API_DISCOVER>(BTA_MCE_API_DISCOVER_EVT);
  if (p == nullptr) return;
  // The address is copied into the message because the BTA task handles it later, when the
  // caller's array may be gone.
  bdaddr_copy(p->bd_addr, bd_addr);
  bta_sys_post_msg(p);
}

void BTA_MceOpen(const BD_ADDR bd_addr, UINT8 mas_inst_id, UINT8 sec_mask) {
  auto* p = new_msg<tBTA_MCE_API_OPEN>(BTA_MCE_API_OPEN_EVT);
  if (p == nullptr) return;
  bdaddr_copy(p->bd_addr, bd_addr);
  p->mas_inst_id = mas_inst_id;
  p->sec_mask = sec_mask;
  bta_sys_post_msg(p);
}

void BTA_MceClose(UINT16 session_handle) { post_sess(BTA_MCE_API_CLOSE_EVT, session_handle, 0); }

void BTA_MceAbort(const BD_ADDR bd_addr, UINT8 mas_inst_id) {
  auto* p = new_msg<tBTA_MCE_API_ABORT>(BTA_MCE_API_ABORT_EVT);
  if (p == nullptr) return;
  bdaddr_copy(p->bd_addr, bd_addr);
  p->mas_inst_id = mas_inst_id;
  bta_sys_post_msg(p);
}

void BTA_MceNotifReg(UINT16 session_handle, UINT8 status) {
  post_sess(BTA_MCE_API_NOTIF_REG_EVT, session_handle, status);
}

void BTA_MceUpdateInbox(UINT16 session_handle) { post_sess(BTA_MCE_API_UPD_INBOX_EVT, session_handle, 0); }

void BTA_MceSetFolder(UINT16 session_handle, UINT8 flag, const char* p_folder) {
  auto* p = new_msg<tBTA_MCE_API_CHDIR>(BTA_MCE_API_CHDIR_EVT);
  if (p == nullptr) return;
  p->session_handle = session_handle;
  p->flag = flag;
  // A null folder is posted as an empty name, which with the down flag means the root.
  copy_text(p->folder, sizeof p->folder, p_folder);
  bta_sys_post_msg(p);
}

void BTA_MceGetFolderList(UINT16 session_handle, UINT16 max_list_count, UINT16 list_start_offset) {
  auto* p = new_msg<tBTA_MCE_API_LIST>(BTA_MCE_API_LIST_EVT);
  if (p == nullptr) return;
  p->session_handle = session_handle;
  // Both listings share one event, and this type tells them apart. The folder stays empty and
  // has_filter stays FALSE from the clearing.
  p->list_type = BTA_MCE_LIST_FOLDERS;
  p->max_list_count = max_list_count;
  p->list_start_offset = list_start_offset;
  bta_sys_post_msg(p);
}

void BTA_MceGetMsgList(UINT16 session_handle, const char* p_folder, const tBTA_MCE_MSG_LIST_FILTER* p_filter) {
  auto* p = new_msg<tBTA_MCE_API_LIST>(BTA_MCE_API_LIST_EVT);
  if (p == nullptr) return;
  p->session_handle = session_handle;
  p->list_type = BTA_MCE_LIST_MSGS;
  copy_text(p->folder, sizeof p->folder, p_folder);
  // Used only when there is no filter; the offset is then 0 from the clearing. A filter asking for
  // 20 entries from offset 40 replaces both values, and a count of 0 in a filter is passed on as
  // 0, not as this default.
  p->max_list_count = 0xFFFF;
  if (p_filter != nullptr) {
    p->has_filter = TRUE;
    p->filter = *p_filter;
    // The texts end inside their fields whatever the caller left in them.
    p->filter.period_begin[BTA_MCE_FILTER_TIME_LEN] = '\0';
    // Each array is one byte longer than its length constant, so this index is the last byte: 16
    // of 17 for the times, 256 of 257 for the addresses. A text of full length is kept whole.
    p->filter.period_end[BTA_MCE_FILTER_TIME_LEN] = '\0';
    p->filter.recipient[BTA_MCE_FILTER_ADDR_LEN] = '\0';
    p->filter.originator[BTA_MCE_FILTER_ADDR_LEN] = '\0';
    // Copied out of the filter so that count and offset sit in the same message fields for both
    // kinds of listing.
    p->max_list_count = p_filter->max_list_count;
    p->list_start_offset = p_filter->list_start_offset;
  }
  bta_sys_post_msg(p);
}

void BTA_MceGetMsg(UINT16 session_handle, const tBTA_MCE_GET_MSG_PARAM* p_param) {
  // Checked before a buffer is taken, so an early return has nothing to free.
  if (p_param == nullptr) return;
  auto* p = new_msg<tBTA_MCE_API_GET_MSG>(BTA_MCE_API_GET_MSG_EVT);
  if (p == nullptr) return;
  p->session_handle = session_handle;
  p->param = *p_param;
  bta_sys_post_msg(p);
}

void BTA_MceGetMASInstanceInfo(UINT16 session_handle, UINT8 mas_instance_id) {
  auto* p = new_msg<tBTA_MCE_API_INS_INFO>(BTA_MCE_API_GET_MAS_INS_INFO_EVT);
  if (p == nullptr) return;
  p->session_handle = session_handle;
  p->mas_inst_id = mas_instance_id;
  bta_sys_post_msg(p);
}

void BTA_MceSetMsgStatus(UINT16 session_handle, const tBTA_MA_MSG_HANDLE handle, UINT8 status_indicator,
                         UINT8 status_value) {
  auto* p = new_msg<tBTA_MCE_API_SET_STS>(BTA_MCE_API_SET_STS_EVT);
  if (p == nullptr) return;
  p->session_handle = session_handle;
  // A null handle is posted as all zeros.
  if (handle != nullptr) std::memcpy(p->handle, handle, BTA_MA_HANDLE_SIZE);
  p->indicator = status_indicator;
  p->value = status_value;
  bta_sys_post_msg(p);
}

void BTA_McePushMsg(UINT16 session_handle, const tBTA_MCE_PUSH_MSG_PARAM* p_param) {
  if (p_param == nullptr) return;
  auto* p = new_msg<tBTA_MCE_API_PUSH>(BTA_MCE_API_PUSH_EVT);
  if (p == nullptr) return;
  p->session_handle = session_handle;
  p->transparent = p_param->transparent;
  p->retry = p_param->retry;
  p->charset = p_param->charset;
  // The parameter struct holds only pointers to its texts, so they are copied into the message;
  // the caller may release them once this returns.
  copy_text(p->folder, sizeof p->folder, p_param->p_folder);
  if (p_param->p_msg_name == nullptr || p_param->p_msg_name[0] == '\0') APPL_TRACE_ERROR("Illegal msg name !");
  copy_text(p->name, sizeof p->name, p_param->p_msg_name);
  bta_sys_post_msg(p);
}

void BTA_MceMnStart(UINT8 sec_mask, const char* p_service_name, UINT32 features) {
  auto* p = new_msg<tBTA_MCE_API_MN_START>(BTA_MCE_API_START_EVT);
  if (p == nullptr) return;
  p->sec_mask = sec_mask;
  p->features = features;
  copy_text(p->name, sizeof p->name, p_service_name);
  bta_sys_post_msg(p);
}

void BTA_MceMnStop(void) {
  if (auto* p = new_msg<BT_HDR>(BTA_MCE_API_STOP_EVT)) bta_sys_post_msg(p);
}

// ----- Call-ins ---------------------------------------------------------------------------------------

void bta_mce_ci_open(int fd, UINT8 status, UINT32 file_size, UINT16 evt, UINT8 mas_inst_id) {
  // The event is the one handed to the call-out, not a fixed one, so the answer arrives as the
  // event the requester chose. An open is matched by instance id, while reads and writes are
  // matched by session handle.
  auto* p = new_msg<tBTA_MCE_CI_OPEN>(evt);
  if (p == nullptr) return;
  p->fd = fd;
  p->status = status;
  p->file_size = file_size;
  p->mas_inst_id = mas_inst_id;
  bta_sys_post_msg(p);
}

void bta_mce_ci_read_upload_msg(UINT8 status, UINT16 num_read, UINT16 evt, UINT16 session_handle) {
  APPL_TRACE_EVENT("bta_mce_ci_read_upload_msg status=%d", status);
  auto* p = new_msg<tBTA_MCE_CI_RW>(evt);
  if (p == nullptr) return;
  p->status = status;
  p->num_read = num_read;
  p->session_handle = session_handle;
  bta_sys_post_msg(p);
}

void bta_mce_ci_write_msg(UINT8 status, UINT16 evt, UINT16 session_handle) {
  // Shares the read answer's message type; num_read stays 0.
  auto* p = new_msg<tBTA_MCE_CI_RW>(evt);
  if (p == nullptr) return;
  p->status = status;
  p->session_handle = session_handle;
  bta_sys_post_msg(p);
}

// ----- The call-out table's defaults: nothing is stored or read ---------------------------------------

namespace {

// Reports failure through the call-in, so the requester still gets its answer as a posted message,
// as it would from a real file system.
void co_open(const char*, int, UINT32, UINT16 evt, UINT8 mas_inst_id, UINT8) {
  bta_mce_ci_open(BTA_FS_INVALID_FD, BTA_MCE_CO_FAIL, 0, evt, mas_inst_id);
}
UINT16 co_close(int, UINT8) { return BTA_MCE_CO_FAIL; }
// The buffer is left untouched, which the count of 0 bytes tells the requester.
void co_read(int, UINT16 sess, UINT8*, UINT16, UINT16 evt, UINT8) {
  bta_mce_ci_read_upload_msg(BTA_MCE_CO_FAIL, 0, evt, sess);
}
void co_write(int, UINT16 sess, UINT16, UINT32, const UINT8*, BOOLEAN, UINT16 evt) {
  bta_mce_ci_write_msg(BTA_MCE_CO_FAIL, evt, sess);
}
// FALSE means no path was built; the output buffer is not written.
BOOLEAN co_path(const char*, UINT8, char*, UINT16, UINT8) { return FALSE; }
UINT16 co_access(const char*, UINT8) { return BTA_MCE_CO_FAIL; }

// The entries are positional and must follow the member order of tBTA_MCE_CO_FUNCS. co_close fills
// two neighbouring slots of the same signature, so swapping entries there would compile unnoticed.
const tBTA_MCE_CO_FUNCS kDefaults = {co_open, co_close, co_close, co_read, co_write, co_path, co_access};

}  // namespace

// A writable copy, so entries can be replaced while kDefaults stays intact for the reset.
tBTA_MCE_CO_FUNCS bta_mce_co_funcs = kDefaults;

// Overwrites the whole table, so every replaced entry goes back to its failing default.
void bta_mce_co_funcs_reset() { bta_mce_co_funcs = kDefaults; }
