// The phone book access server's API: each call copies its arguments into a message and posts it
// to the BTU task.
#include <algorithm>
#include <cstring>

#include "bta/obex/bta_pbs_int.h"

namespace {

// Gives the system module the event handler and disable function for this server. BTA_PbsEnable
// registers it before posting the enable message.
const tBTA_SYS_REG bta_pbs_reg = {bta_pbs_hdl_event, BTA_PbsDisable};

// T must begin with a BT_HDR, because the event is written through a cast to one. The buffer is
// zeroed, so fields a caller leaves alone are 0. Null means no buffer, and callers then post
// nothing.
template <class T>
T* new_msg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  return p;
}

// Cuts the text to size - 1 characters and terminates it. A null source leaves the zeroed
// destination an empty string.
void copy_text(char* p_dst, size_t size, const char* p_src) {
  if (p_src != nullptr) std::strncpy(p_dst, p_src, size - 1);
  p_dst[size - 1] = '\0';
}

// Copies without a terminator; the returned length is the only end mark. A 20-character password
// in a 16-byte field gives 16, and a null source gives 0.
UINT8 copy_bytes(UINT8* p_dst, size_t size, const char* p_src) {
  if (p_src == nullptr) return 0;
  const size_t len = std::min(std::strlen(p_src), size);
  std::memcpy(p_dst, p_src, len);
  return static_cast<UINT8>(len);
}

}  // namespace

void BTA_PbsEnable(UINT8 sec_mask, const char* p_service_name, const char* p_root_path, BOOLEAN enable_authen,
                   UINT8 realm_len, const UINT8* p_realm, tBTA_PBS_CBACK* p_cback, UINT8 app_id,
                   UINT32 local_features, UINT8 repositories) {
  GKI_lock();
  bta_sys_set_registration(BTA_ID_PBS, &bta_pbs_reg);
  GKI_unlock();
  auto* p = new_msg<tBTA_PBS_API_ENABLE>(BTA_PBS_API_ENABLE_EVT);
  if (p == nullptr) return;
  copy_text(p->servname, sizeof p->servname, p_service_name);
  copy_text(p->root_path, sizeof p->root_path, p_root_path);
  // A null realm counts as length 0 whatever realm_len says, so the copy below never reads from
  // null.
  p->realm_len = p_realm != nullptr ? std::min<UINT8>(realm_len, BTA_PBS_MAX_REALM_LEN) : 0;
  if (p->realm_len > 0) std::memcpy(p->realm, p_realm, p->realm_len);
  // The minimum bits are ORed in, so a caller can add security but not lower it.
  p->sec_mask = static_cast<UINT8>(sec_mask | BTA_PBS_SEC_MASK_MIN);
  p->auth_enabled = enable_authen;
  p->p_cback = p_cback;
  p->app_id = app_id;
  p->local_features = local_features;
  p->repositories = repositories;
  bta_sys_post_msg(p);
}

void BTA_PbsDisable(void) {
  GKI_lock();
  bta_sys_clear_registration(BTA_ID_PBS);
  GKI_unlock();
  if (auto* p = new_msg<BT_HDR>(BTA_PBS_API_DISABLE_EVT)) bta_sys_post_msg(p);
}

void BTA_PbsClose(void) {
  if (auto* p = new_msg<BT_HDR>(BTA_PBS_API_CLOSE_EVT)) bta_sys_post_msg(p);
}

void BTA_PbsAuthRsp(const char* p_password, const char* p_userid) {
  auto* p = new_msg<tBTA_PBS_API_AUTHRSP>(BTA_PBS_API_AUTHRSP_EVT);
  if (p == nullptr) return;
  p->key_len = copy_bytes(p->password, sizeof p->password, p_password);
  p->userid_len = copy_bytes(p->userid, sizeof p->userid, p_userid);
  bta_sys_post_msg(p);
}

void BTA_PbsAccessRsp(tBTA_PBS_OPER oper, UINT8 access, const char* p_name) {
  auto* p = new_msg<tBTA_PBS_API_ACCESSRSP>(BTA_PBS_API_ACCESSRSP_EVT);
  if (p == nullptr) return;
  p->oper = oper;
  p->access = access;
  copy_text(p->name, sizeof p->name, p_name);
  bta_sys_post_msg(p);
}
