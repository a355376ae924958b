// The object push client's API: each call copies its arguments into a message and posts it to the
// BTU task; without a buffer a call does nothing.
#include <cstdio>
#include <cstring>

#include "bta/obex/bta_opc_int.h"

namespace {

// Turns calls made in other tasks into zeroed messages whose event number selects the action that
// bta_opc_hdl_event runs later. Push, pull and exchange share one message layout, so an argument
// that an operation lacks travels as an empty string or as format 0. Enabling registers this
// handler before it posts, so that the enable message already finds it.
const tBTA_SYS_REG bta_opc_reg = {bta_opc_hdl_event, BTA_OpcDisable};

// T has to begin with a BT_HDR, since the event is written through a cast to that type. The zero
// fill gives fields that a caller leaves alone a defined value.
template <class T>
T* new_msg(UINT16 event) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  return p;
}

void post_op(UINT16 event, const BD_ADDR bd_addr, tBTA_OP_FMT format, const char* p_send, const char* p_recv) {
  auto* p = new_msg<tBTA_OPC_API_OP>(event);
  if (p == nullptr) return;
  bdaddr_copy(p->bd_addr, bd_addr);
  p->format = format;
  // A longer path is cut to fit and still terminated; a null argument becomes an empty string.
  std::snprintf(p->send, sizeof p->send, "%s", p_send != nullptr ? p_send : "");
  std::snprintf(p->recv, sizeof p->recv, "%s", p_recv != nullptr ? p_recv : "");
  bta_sys_post_msg(p);
}

}  // namespace

void BTA_OpcEnable(UINT8 sec_mask, tBTA_OPC_CBACK* p_cback, BOOLEAN single_op, BOOLEAN srm, UINT8 app_id) {
  GKI_lock();
  bta_sys_set_registration(BTA_ID_OPC, &bta_opc_reg);
  GKI_unlock();
  auto* p = new_msg<tBTA_OPC_API_ENABLE>(BTA_OPC_API_ENABLE_EVT);
  if (p == nullptr) return;
  p->p_cback = p_cback;
  p->sec_mask = sec_mask;
  p->app_id = app_id;
  p->single_op = single_op;
  p->srm = srm;
  bta_sys_post_msg(p);
}

void BTA_OpcDisable(void) {
  GKI_lock();
  bta_sys_clear_registration(BTA_ID_OPC);
  GKI_unlock();
  if (auto* p = new_msg<BT_HDR>(BTA_OPC_API_DISABLE_EVT)) bta_sys_post_msg(p);
}

void BTA_OpcClose(void) {
  if (auto* p = new_msg<BT_HDR>(BTA_OPC_API_CLOSE_EVT)) bta_sys_post_msg(p);
}

void BTA_OpcPush(const BD_ADDR bd_addr, tBTA_OP_FMT format, const char* p_name) {
  post_op(BTA_OPC_API_PUSH_EVT, bd_addr, format, p_name, nullptr);
}

void BTA_OpcPullCard(const BD_ADDR bd_addr, const char* p_recv_path) {
  post_op(BTA_OPC_API_PULL_EVT, bd_addr, 0, nullptr, p_recv_path);
}

void BTA_OpcExchCard(const BD_ADDR bd_addr, const char* p_send, const char* p_recv_path) {
  // An exchange needs both paths, so a missing one ends the call before a buffer is taken.
  if (p_send == nullptr || p_recv_path == nullptr) return;
  post_op(BTA_OPC_API_EXCH_EVT, bd_addr, BTA_OP_VCARD21_FMT, p_send, p_recv_path);
}
