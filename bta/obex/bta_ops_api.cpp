// The object push server's API: each call copies its arguments into a message and posts it to the
// BTU task.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_ops_int.h"

namespace {

// Registers the server with the BTA system layer and turns calls made in other tasks into zeroed
// GKI messages, so this code never touches the control block itself. Enabling registers the
// handler before posting its first message. When no buffer can be had, a call posts nothing and
// the caller is not told.
const tBTA_SYS_REG bta_ops_reg = {bta_ops_hdl_event, BTA_OpsDisable};

// T must begin with a BT_HDR, because the event is written through a cast of the buffer's start.
template <class T>
T* new_msg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  return p;
}

// Always terminates the text within size, cutting it if needed: the 36-byte servname keeps at most
// 35 characters. A null source becomes an empty text.
void copy_text(char* p_dst, size_t size, const char* p_src) {
  std::snprintf(p_dst, size, "%s", p_src != nullptr ? p_src : "");
}

}  // namespace

void BTA_OpsEnable(UINT8 sec_mask, UINT8 formats, const char* p_service_name, tBTA_OPS_CBACK* p_cback,
                   BOOLEAN srm, UINT8 app_id) {
  GKI_lock();
  bta_sys_set_registration(BTA_ID_OPS, &bta_ops_reg);
  GKI_unlock();
  auto* p = new_msg<tBTA_OPS_API_ENABLE>(BTA_OPS_API_ENABLE_EVT);
  if (p == nullptr) return;
  copy_text(p->servname, sizeof p->servname, p_service_name);
  p->sec_mask = sec_mask;
  p->formats = formats;
  p->p_cback = p_cback;
  p->srm = srm;
  p->app_id = app_id;
  bta_sys_post_msg(p);
}

void BTA_OpsDisable(void) {
  GKI_lock();
  bta_sys_clear_registration(BTA_ID_OPS);
  GKI_unlock();
  if (auto* p = new_msg<BT_HDR>(BTA_OPS_API_DISABLE_EVT)) bta_sys_post_msg(p);
}

void BTA_OpsClose(void) {
  if (auto* p = new_msg<BT_HDR>(BTA_OPS_API_CLOSE_EVT)) bta_sys_post_msg(p);
}

void BTA_OpsAccessRsp(tBTA_OP_OPER oper, UINT8 access, const char* p_name) {
  auto* p = new_msg<tBTA_OPS_API_ACCESSRSP>(BTA_OPS_API_ACCESSRSP_EVT);
  if (p == nullptr) return;
  p->oper = oper;
  p->access = access;
  copy_text(p->name, sizeof p->name, p_name);
  bta_sys_post_msg(p);
}
