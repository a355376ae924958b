// The data gateway's API and call-ins: each builds a message and posts it to the BTU task.
#include <cstring>

#include "bta/dg/bta_dg_int.h"

namespace {

// Turns application calls into GKI messages for the gateway's handler. Apart from
// bta_dg_ci_rx_writebuf, which reuses the caller's buffer, the calls allocate a zeroed message and
// put in layer_specific the number its receiver is looked up by: the gateway's handle for close
// and shutdown, the RFCOMM port handle for call-ins. Nothing is returned, so after a refused
// service id or a failed allocation the caller gets no sign that no message was posted. Enable
// registers the handler before it posts, because delivery depends on that registration.
const tBTA_SYS_REG bta_dg_reg = {bta_dg_hdl_event, BTA_DgDisable};

// T must begin with a BT_HDR, since the header is filled in through a cast. Zeroing gives fields
// the caller leaves alone a defined value.
template <class T>
T* new_msg(UINT16 event, UINT16 layer_specific = 0) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  reinterpret_cast<BT_HDR*>(p)->layer_specific = layer_specific;
  return p;
}

void post_empty(UINT16 event, UINT16 layer_specific) {
  if (BT_HDR* p = new_msg<BT_HDR>(event, layer_specific)) bta_sys_post_msg(p);
}

bool service_valid(UINT8 service, const char* p_api) {
  if (service >= 1 && service <= BTA_DG_NUM_SERVICES) return true;
  APPL_TRACE_WARNING("%s: service id %d refused", p_api, service);
  return false;
}

// Relies on a zeroed destination: a null source then leaves an empty name. A 40-character name
// keeps its first 35 characters, with the NUL at index 35.
void copy_name(char* p_dst, const char* p_src) {
  if (p_src != nullptr) std::strncpy(p_dst, p_src, BTA_DG_SERVICE_NAME_LEN - 1);
  p_dst[BTA_DG_SERVICE_NAME_LEN - 1] = '\0';
}

}  // namespace

void BTA_DgEnable(tBTA_DG_CBACK* p_cback) {
  APPL_TRACE_API("BTA_DgEnable");
  GKI_lock();
  bta_sys_set_registration(BTA_ID_DG, &bta_dg_reg);
  GKI_unlock();
  if (auto* p = new_msg<tBTA_DG_API_ENABLE>(BTA_DG_API_ENABLE_EVT)) {
    p->p_cback = p_cback;
    bta_sys_post_msg(p);
  }
}

void BTA_DgDisable(void) {
  APPL_TRACE_API("BTA_DgDisable");
  // The handler stays, so the message still reaches the gateway.
  GKI_lock();
  bta_sys_clear_registration(BTA_ID_DG);
  GKI_unlock();
  post_empty(BTA_DG_API_DISABLE_EVT, 0);
}

void BTA_DgListen(UINT8 service, UINT8 sec_mask, const char* p_service_name, UINT8 app_id) {
  APPL_TRACE_API("BTA_DgListen %d", service);
  if (!service_valid(service, "BTA_DgListen")) return;
  auto* p = new_msg<tBTA_DG_API_LISTEN>(BTA_DG_API_LISTEN_EVT);
  if (p == nullptr) return;
  copy_name(p->name, p_service_name);
  p->sec_mask = sec_mask;
  p->service = service;
  p->app_id = app_id;
  bta_sys_post_msg(p);
}

void BTA_DgOpen(const BD_ADDR bd_addr, UINT8 service, UINT8 sec_mask, const char* p_service_name, UINT8 app_id) {
  APPL_TRACE_API("BTA_DgOpen");
  if (!service_valid(service, "BTA_DgOpen")) return;
  auto* p = new_msg<tBTA_DG_API_OPEN>(BTA_DG_API_OPEN_EVT);
  if (p == nullptr) return;
  copy_name(p->name, p_service_name);
  bdaddr_copy(p->bd_addr, bd_addr);
  p->sec_mask = sec_mask;
  p->service = service;
  p->app_id = app_id;
  bta_sys_post_msg(p);
}

// The handle is not checked here; bta_dg_scb_by_idx drops one outside 1..5 or not in use once the
// message is handled.
void BTA_DgClose(UINT16 handle) {
  APPL_TRACE_API("BTA_DgClose");
  post_empty(BTA_DG_API_CLOSE_EVT, handle);
}

void BTA_DgShutdown(UINT16 handle) {
  APPL_TRACE_API("BTA_DgShutdown");
  post_empty(BTA_DG_API_SHUTDOWN_EVT, handle);
}

// ----- Call-ins -----------------------------------------------------------------------------------

void bta_dg_ci_tx_ready(UINT16 port_handle) { post_empty(BTA_DG_CI_TX_READY_EVT, port_handle); }

void bta_dg_ci_rx_ready(UINT16 port_handle) { post_empty(BTA_DG_CI_RX_READY_EVT, port_handle); }

void bta_dg_ci_tx_flow(UINT16 port_handle, BOOLEAN enable) {
  if (auto* p = new_msg<tBTA_DG_CI_TX_FLOW>(BTA_DG_CI_TX_FLOW_EVT, port_handle)) {
    p->enable = enable ? 1 : 0;
    bta_sys_post_msg(p);
  }
}

// The buffer itself becomes the message, so no allocation can fail and the payload is not copied.
// It must not be null, and its event and layer_specific are overwritten.
void bta_dg_ci_rx_writebuf(UINT16 port_handle, BT_HDR* p_buf) {
  p_buf->event = BTA_DG_CI_RX_WRITEBUF_EVT;
  p_buf->layer_specific = port_handle;
  bta_sys_post_msg(p_buf);
}

void bta_dg_ci_control(UINT16 port_handle, UINT8 signals, UINT8 values) {
  if (auto* p = new_msg<tBTA_DG_CI_CONTROL>(BTA_DG_CI_CONTROL_EVT, port_handle)) {
    p->signals = signals;
    p->values = values;
    bta_sys_post_msg(p);
  }
}
