// The file transfer client's API: each call copies its arguments into a message and posts it to the
// BTU task; without a buffer nothing happens.
#include <algorithm>
#include <cstring>

#include "bta/obex/bta_ftc_int.h"

namespace {

// Hands the application's requests to the task that runs the client, so a call returns before its
// work is done and outcomes come later through the callback given to BTA_FtcEnable. A request
// takes a zeroed buffer from new_msg, is filled field by field and leaves through
// bta_sys_post_msg; calls that share a message layout go through one post function. Nothing here
// looks at the control block, so a request made in an unsuitable state is still posted and left to
// the state table. BTA_FtcEnable has to come first, since it registers the handler.
const tBTA_SYS_REG bta_ftc_reg = {bta_ftc_hdl_event, BTA_FtcDisable};

// T must start with a BT_HDR, because the event is written through a cast of the buffer's first
// bytes. Clearing the buffer gives fields the caller leaves alone a defined value, such as FALSE
// for has_param and has_value.
template <class T>
T* new_msg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  return p;
}

// Cuts long text to size - 1 characters and terminates it, as strncpy adds no terminator when the
// source fills the count; the 65-byte search value keeps at most 64. A null source relies on the
// zeroed buffer to become an empty string.
void copy_text(char* p_dst, size_t size, const char* p_src) {
  if (p_src != nullptr) std::strncpy(p_dst, p_src, size - 1);
  p_dst[size - 1] = '\0';
}

// Adds no terminator, so the returned length marks the end: a 20-character password for the
// 16-byte field is cut and returns 16. The size must stay within 255 for the length to fit UINT8.
UINT8 copy_bytes(UINT8* p_dst, size_t size, const char* p_src) {
  if (p_src == nullptr) return 0;
  const size_t len = std::min(std::strlen(p_src), size);
  std::memcpy(p_dst, p_src, len);
  return static_cast<UINT8>(len);
}

// File, card and phone-book pulls share one event, so the handler can tell them apart by kind
// alone.
void post_get(const char* p_local, const char* p_remote, UINT8 kind, UINT32 filter, UINT8 format, UINT16 max_count,
              UINT16 offset) {
  auto* p = new_msg<tBTA_FTC_API_GET>(BTA_FTC_API_GETFILE_EVT);
  if (p == nullptr) return;
  copy_text(p->local, sizeof p->local, p_local);
  copy_text(p->remote, sizeof p->remote, p_remote);
  p->kind = kind;
  p->filter = filter;
  p->format = format;
  p->max_list_count = max_count;
  p->list_start_offset = offset;
  bta_sys_post_msg(p);
}

void post_action(UINT8 action, const char* p_src, const char* p_dest, UINT8 user, UINT8 group, UINT8 other) {
  auto* p = new_msg<tBTA_FTC_API_ACTION>(BTA_FTC_API_ACTION_EVT);
  if (p == nullptr) return;
  p->action = action;
  copy_text(p->src, sizeof p->src, p_src);
  copy_text(p->dest, sizeof p->dest, p_dest);
  p->perms[0] = user;
  p->perms[1] = group;
  p->perms[2] = other;
  bta_sys_post_msg(p);
}

void post_name(UINT16 event, const char* p_name, BOOLEAN up) {
  auto* p = new_msg<tBTA_FTC_API_NAME>(event);
  if (p == nullptr) return;
  copy_text(p->name, sizeof p->name, p_name);
  p->up = up;
  bta_sys_post_msg(p);
}

void post_close(BOOLEAN suspend) {
  auto* p = new_msg<tBTA_FTC_API_CLOSE>(BTA_FTC_API_CLOSE_EVT);
  if (p == nullptr) return;
  p->suspend = suspend;
  bta_sys_post_msg(p);
}

}  // namespace

void BTA_FtcEnable(tBTA_FTC_CBACK* p_cback, UINT8 app_id) {
  GKI_lock();
  // Registered before the message is posted, so the handler is in place when the BTU task takes
  // the message up.
  bta_sys_set_registration(BTA_ID_FTC, &bta_ftc_reg);
  GKI_unlock();
  auto* p = new_msg<tBTA_FTC_API_ENABLE>(BTA_FTC_API_ENABLE_EVT);
  if (p == nullptr) return;
  p->p_cback = p_cback;
  p->app_id = app_id;
  bta_sys_post_msg(p);
}

void BTA_FtcDisable(void) {
  // The handler stays registered until the module has cleaned up, so the message still arrives.
  GKI_lock();
  bta_sys_clear_registration(BTA_ID_FTC);
  GKI_unlock();
  if (auto* p = new_msg<BT_HDR>(BTA_FTC_API_DISABLE_EVT)) bta_sys_post_msg(p);
}

void BTA_FtcOpen(const BD_ADDR bd_addr, UINT8 sec_mask, tBTA_FTC_SERVICES services, BOOLEAN srm, UINT32 nonce) {
  auto* p = new_msg<tBTA_FTC_API_OPEN>(BTA_FTC_API_OPEN_EVT);
  if (p == nullptr) return;
  bdaddr_copy(p->bd_addr, bd_addr);
  p->sec_mask = sec_mask;
  p->services = services;
  p->srm = srm;
  p->nonce = nonce;
  bta_sys_post_msg(p);
}

void BTA_FtcClose(void) { post_close(FALSE); }

void BTA_FtcSuspend(void) {
  APPL_TRACE_API("BTA_FtcSuspend");
  post_close(TRUE);
}

void BTA_FtcAuthRsp(const char* p_password, const char* p_userid) {
  auto* p = new_msg<tBTA_FTC_API_AUTHRSP>(BTA_FTC_API_AUTHRSP_EVT);
  if (p == nullptr) return;
  p->key_len = copy_bytes(p->password, sizeof p->password, p_password);
  p->userid_len = copy_bytes(p->userid, sizeof p->userid, p_userid);
  bta_sys_post_msg(p);
}

void BTA_FtcAbort(void) {
  if (auto* p = new_msg<BT_HDR>(BTA_FTC_API_ABORT_EVT)) bta_sys_post_msg(p);
}

void BTA_FtcPutFile(const char* p_local_path, const UINT8* p_param) {
  auto* p = new_msg<tBTA_FTC_API_PUT>(BTA_FTC_API_PUTFILE_EVT);
  if (p == nullptr) return;
  copy_text(p->path, sizeof p->path, p_local_path);
  // A given block must have as many readable bytes as the field, since it is copied whole;
  // has_param tells an absent block from one full of zeros.
  if (p_param != nullptr) {
    std::memcpy(p->param, p_param, sizeof p->param);
    p->has_param = TRUE;
  }
  bta_sys_post_msg(p);
}

void BTA_FtcGetFile(const char* p_local_path, const char* p_remote_name) {
  post_get(p_local_path, p_remote_name, FTC_GET_FILE, 0, 0, 0, 0);
}

void BTA_FtcGetCard(const char* p_local_path, const char* p_remote_name, UINT32 filter, UINT8 format) {
  post_get(p_local_path, p_remote_name, FTC_GET_CARD, filter, format, 0, 0);
}

void BTA_FtcGetPhoneBook(const char* p_local_path, const char* p_remote_name, UINT32 filter, UINT8 format,
                         UINT16 max_list_count, UINT16 list_start_offset) {
  post_get(p_local_path, p_remote_name, FTC_GET_PB, filter, format, max_list_count, list_start_offset);
}

void BTA_FtcListDir(const char* p_folder) {
  auto* p = new_msg<tBTA_FTC_API_LIST>(BTA_FTC_API_LISTDIR_EVT);
  if (p == nullptr) return;
  copy_text(p->folder, sizeof p->folder, p_folder);
  bta_sys_post_msg(p);
}

void BTA_FtcListCards(const char* p_folder, UINT8 order, const char* p_value, UINT8 attribute,
                      UINT16 max_list_count, UINT16 list_start_offset) {
  auto* p = new_msg<tBTA_FTC_API_LIST>(BTA_FTC_API_LISTDIR_EVT);
  if (p == nullptr) return;
  copy_text(p->folder, sizeof p->folder, p_folder);
  // Tells this request from BTA_FtcListDir, which posts the same event and leaves the flag FALSE.
  p->has_param = TRUE;
  // has_value keeps a null value distinct from an empty one, as both leave an empty string in the
  // message.
  if (p_value != nullptr) {
    copy_text(p->value, sizeof p->value, p_value);
    p->has_value = TRUE;
  }
  p->order = order;
  p->attribute = attribute;
  p->max_list_count = max_list_count;
  p->list_start_offset = list_start_offset;
  bta_sys_post_msg(p);
}

void BTA_FtcChDir(const char* p_folder, BOOLEAN up) { post_name(BTA_FTC_API_CHDIR_EVT, p_folder, up); }
void BTA_FtcMkDir(const char* p_name) { post_name(BTA_FTC_API_MKDIR_EVT, p_name, FALSE); }
void BTA_FtcRemove(const char* p_name) { post_name(BTA_FTC_API_REMOVE_EVT, p_name, FALSE); }

void BTA_FtcCopyFile(const char* p_src, const char* p_dest) {
  // Passing a null pointer to %s is undefined, so the trace gets an empty string instead.
  APPL_TRACE_API("BTA_FtcCopyFile src:%s, dest:%s", p_src != nullptr ? p_src : "", p_dest != nullptr ? p_dest : "");
  post_action(OBX_ACT_COPY, p_src, p_dest, 0, 0, 0);
}

void BTA_FtcMoveFile(const char* p_src, const char* p_dest) {
  APPL_TRACE_API("BTA_FtcMoveFile src:%s, dest:%s", p_src != nullptr ? p_src : "", p_dest != nullptr ? p_dest : "");
  post_action(OBX_ACT_MOVE, p_src, p_dest, 0, 0, 0);
}

void BTA_FtcSetPermission(const char* p_name, UINT8 user, UINT8 group, UINT8 other) {
  APPL_TRACE_API("BTA_FtcSetPermission src:%s, user:0x%x, group:0x%x, other:0x%x", p_name != nullptr ? p_name : "",
                 user, group, other);
  post_action(OBX_ACT_PERMISSION, p_name, nullptr, user, group, other);
}
