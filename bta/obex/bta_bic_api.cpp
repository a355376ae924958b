// The imaging client's API: each call copies its arguments into a message for module 12 and posts
// it to the BTU task; without a buffer a call does nothing.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_bic_int.h"

namespace {

const tBTA_SYS_REG bta_bic_reg = {bta_bic_hdl_event, nullptr};

// T must begin with a BT_HDR, because the event is stored through a cast to that type. The caller
// owns the buffer until it hands it to bta_sys_post_msg.
template <class T>
T* new_msg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  // Callers rely on the zero fill: an optional argument passed as null is simply not copied, and
  // its field stays zero.
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  return p;
}

// Requests share one event and are told apart by b_op, which holds either a BIP operation code or
// one of the module's own BTA_BIC_OP_ values.
tBTA_BIC_API_REQ* new_req(UINT8 handle, UINT8 b_op) {
  auto* p = new_msg<tBTA_BIC_API_REQ>(BTA_BIC_API_REQ_EVT);
  if (p == nullptr) return nullptr;
  p->handle = handle;
  p->b_op = b_op;
  return p;
}

void post_handle(UINT16 event, UINT8 handle) {
  auto* p = new_msg<tBTA_BIC_API_HANDLE>(event);
  if (p == nullptr) return;
  p->handle = handle;
  bta_sys_post_msg(p);
}

void connect(UINT8 handle, UINT8 service, UINT8 features, const BD_ADDR bd_addr, UINT8 sec_mask) {
  auto* p = new_req(handle, BTA_BIC_OP_CONNECT);
  if (p == nullptr) return;
  p->service = service;
  p->features = features;
  // A null address leaves bd_addr all zero, and the request is still posted.
  if (bd_addr != nullptr) bdaddr_copy(p->bd_addr, bd_addr);
  p->sec_mask = sec_mask;
  bta_sys_post_msg(p);
}

// p_out needs room for 201 bytes: up to 200 characters and the terminator. Longer paths are cut,
// and null becomes an empty string.
void copy_path(char* p_out, const char* p_path) {
  std::snprintf(p_out, BTA_BIC_PATH_LEN + 1, "%s", p_path != nullptr ? p_path : "");
}

// The last component of a local path ('\' or '/' separate them).
const char* last_component(const char* p_path) {
  // Starting at the whole path covers a name without separators. "/img/a.jpg" gives "a.jpg", while
  // "/img/" gives an empty string.
  const char* p_name = p_path;
  for (const char* p = p_path; *p != '\0'; ++p)
    if (*p == BTA_FS_PATH_SEPARATOR || *p == '/') p_name = p + 1;
  return p_name;
}

}  // namespace

void BTA_BicRegister(tBTA_BIC_CBACK* p_cback, UINT8 app_id) {
  // Both registrations are made in the caller's task before the message is posted, so the handler
  // is in place when the register event arrives.
  GKI_lock();
  bta_sys_set_registration(BTA_ID_BIC, &bta_bic_reg);
  BIP_SetFsCbacks(&bta_bic_fs_bridge);
  GKI_unlock();
  auto* p = new_msg<tBTA_BIC_API_REGISTER>(BTA_BIC_API_REGISTER_EVT);
  if (p == nullptr) return;
  p->p_cback = p_cback;
  p->app_id = app_id;
  bta_sys_post_msg(p);
}

void BTA_BicDeRegister(UINT8 handle) { post_handle(BTA_BIC_API_DEREGISTER_EVT, handle); }

void BTA_BicImagePush(UINT8 handle, UINT8 features, const BD_ADDR bd_addr, UINT8 sec_mask) {
  connect(handle, BIP_SVC_IMAGE_PUSH, features, bd_addr, sec_mask);
}

void BTA_BicAdvancedPrint(UINT8 handle, UINT8 features, const BD_ADDR bd_addr, UINT8 sec_mask) {
  connect(handle, BIP_SVC_ADV_PRINTING, features, bd_addr, sec_mask);
}

void BTA_BicImagingCapabilities(UINT8 handle) {
  if (auto* p = new_req(handle, BIP_OP_GET_CAPS)) bta_sys_post_msg(p);
}

void BTA_BicGetStatus(UINT8 handle) {
  if (auto* p = new_req(handle, BIP_OP_GET_STATUS)) bta_sys_post_msg(p);
}

void BTA_BicPutImage(UINT8 handle, const char* p_path, const tBIP_IMAGE_FORMAT* p_desc) {
  auto* p = new_req(handle, BIP_OP_PUT_IMAGE);
  if (p == nullptr) return;
  copy_path(p->path, p_path);
  // The name is taken from the copy, which is a terminated string even when p_path is null, so
  // last_component can walk it.
  copy_path(p->name, last_component(p->path));
  if (p_desc != nullptr) p->image_desc = *p_desc;
  bta_sys_post_msg(p);
}

void BTA_BicPutThumbnail(UINT8 handle, const char* p_path, const char* p_img_handle) {
  auto* p = new_req(handle, BIP_OP_PUT_THUMB);
  if (p == nullptr) return;
  copy_path(p->path, p_path);
  // A handle that does not fit the field is cut and still terminated.
  std::snprintf(p->img_handle, sizeof p->img_handle, "%s", p_img_handle != nullptr ? p_img_handle : "");
  bta_sys_post_msg(p);
}

void BTA_BicPrintDpof(UINT8 handle, const char* p_dpof_path) {
  auto* p = new_req(handle, BIP_OP_START_PRINT);
  if (p == nullptr) return;
  copy_path(p->path, p_dpof_path);
  bta_sys_post_msg(p);
}

void BTA_BicAbort(UINT8 handle) {
  if (auto* p = new_req(handle, BTA_BIC_OP_ABORT)) bta_sys_post_msg(p);
}

void BTA_BicAuthRsp(UINT8 handle, const char* p_password, const char* p_userid) {
  auto* p = new_req(handle, BTA_BIC_OP_AUTH);
  if (p == nullptr) return;
  const size_t pw = p_password != nullptr ? std::strlen(p_password) : 0;
  const size_t uid = p_userid != nullptr ? std::strlen(p_userid) : 0;
  // The length is limited before it is narrowed to UINT8: 260 characters give 16, where a bare
  // cast would give 4.
  p->password_len = static_cast<UINT8>(pw < BTA_BIC_PASSWORD_LEN ? pw : BTA_BIC_PASSWORD_LEN);
  p->userid_len = static_cast<UINT8>(uid < BTA_BIC_USERID_LEN ? uid : BTA_BIC_USERID_LEN);
  // The copied bytes carry no terminator, so password_len marks their end. A zero length also
  // covers a null pointer, which must not reach memcpy.
  if (p->password_len != 0) std::memcpy(p->password, p_password, p->password_len);
  if (p->userid_len != 0) std::memcpy(p->userid, p_userid, p->userid_len);
  bta_sys_post_msg(p);
}

void BTA_BicClose(UINT8 handle) { post_handle(BTA_BIC_API_CLOSE_EVT, handle); }
