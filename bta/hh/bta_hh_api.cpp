// The BTA HID host's API: each call builds one message and posts it to the BTU task.
#include <cstring>

#include "bta/hh/bta_hh_int.h"

namespace {

// Requests return void as soon as their message is queued, so no return value tells the caller of
// success or failure. new_msg allocates and clears the message, post_handle serves requests that
// carry just a device handle, and the HID transactions all pass through snd_hid_ctrl_data,
// differing in type, parameter and data. When no message can be allocated, the request ends there
// and no callback is made from here. BTA_HhEnable installs this handler pair, so it comes before
// the other requests.
const tBTA_SYS_REG bta_hh_reg = {bta_hh_hdl_event, BTA_HhDisable};

// T must begin with a BT_HDR, because the event and handle are written through that cast. Only
// sizeof(T) bytes are cleared; the caller fills the `extra` bytes behind them.
template <class T>
T* new_msg(UINT16 event, UINT16 layer_specific = 0, UINT32 extra = 0) {
  // The sum is 32-bit so that it cannot wrap: a 65535-byte list plus the struct exceeds 0xFFFF and
  // is refused, where a 16-bit sum would yield a tiny buffer.
  const UINT32 size = static_cast<UINT32>(sizeof(T)) + extra;
  if (size > 0xFFFF) return nullptr;  // a descriptor list too long for any buffer
  auto* p = static_cast<T*>(GKI_getbuf(static_cast<UINT16>(size)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  reinterpret_cast<BT_HDR*>(p)->layer_specific = layer_specific;
  return p;
}

void post_handle(UINT16 event, UINT8 dev_handle) {
  if (auto* p = new_msg<BT_HDR>(event, dev_handle)) bta_sys_post_msg(p);
}

// The builder every transaction shares; the buffer is freed when no message can be had.
void snd_hid_ctrl_data(UINT8 dev_handle, UINT8 t_type, UINT8 param, UINT16 data, UINT8 rpt_id, BT_HDR* p_data) {
  auto* p = new_msg<tBTA_HH_CMD_DATA>(BTA_HH_API_WRITE_DEV_EVT, dev_handle);
  if (p == nullptr) {
    // The callers have already given the buffer up, so it would leak if it were not freed here.
    if (p_data != nullptr) GKI_freebuf(p_data);
    return;
  }
  p->t_type = t_type;
  p->param = param;
  p->rpt_id = rpt_id;
  p->data = data;
  p->p_data = p_data;
  bta_sys_post_msg(p);
}

}  // namespace

void BTA_HhEnable(UINT8 sec_mask, tBTA_HH_CBACK* p_cback) {
  APPL_TRACE_API("BTA_HhEnable");
  GKI_lock();
  // Registration precedes the post so that the handler is in place when the enable message is
  // dispatched.
  bta_sys_set_registration(BTA_ID_HH, &bta_hh_reg);
  GKI_unlock();
  if (auto* p = new_msg<tBTA_HH_API_ENABLE>(BTA_HH_API_ENABLE_EVT)) {
    p->sec_mask = sec_mask;
    p->p_cback = p_cback;
    bta_sys_post_msg(p);
  }
}

void BTA_HhDisable(void) {
  APPL_TRACE_API("BTA_HhDisable");
  // The handler stays registered, so the message still reaches the module.
  GKI_lock();
  bta_sys_clear_registration(BTA_ID_HH);
  GKI_unlock();
  if (auto* p = new_msg<BT_HDR>(BTA_HH_API_DISABLE_EVT)) bta_sys_post_msg(p);
}

void BTA_HhOpen(const BD_ADDR dev_bda, tBTA_HH_PROTO_MODE mode, UINT8 sec_mask) {
  // No handle exists yet, so the message carries the invalid one and the address identifies the
  // device.
  auto* p = new_msg<tBTA_HH_API_CONN>(BTA_HH_API_OPEN_EVT, BTA_HH_INVALID_HANDLE);
  if (p == nullptr) {
    APPL_TRACE_ERROR("No resource to send HID host Connect request.");
    return;
  }
  bdaddr_copy(p->bd_addr, dev_bda);
  p->sec_mask = sec_mask;
  p->mode = mode;
  bta_sys_post_msg(p);
}

void BTA_HhClose(UINT8 dev_handle) { post_handle(BTA_HH_API_CLOSE_EVT, dev_handle); }

void BTA_HhSendCtrl(UINT8 dev_handle, UINT8 c_type) {
  snd_hid_ctrl_data(dev_handle, HID_TRANS_CONTROL, c_type, 0, 0, nullptr);
}

void BTA_HhGetReport(UINT8 dev_handle, UINT8 r_type, UINT8 rpt_id, UINT16 buf_size) {
  // A nonzero size sets the flag saying that a size follows; with 0 the report type goes out
  // alone.
  const UINT8 param = buf_size != 0 ? static_cast<UINT8>(r_type | HID_PAR_GET_REP_BUFSIZE_FOLLOWS) : r_type;
  snd_hid_ctrl_data(dev_handle, HID_TRANS_GET_REPORT, param, buf_size, rpt_id, nullptr);
}

void BTA_HhSetReport(UINT8 dev_handle, UINT8 r_type, BT_HDR* p_data) {
  snd_hid_ctrl_data(dev_handle, HID_TRANS_SET_REPORT, r_type, 0, 0, p_data);
}

void BTA_HhGetProtoMode(UINT8 dev_handle) { snd_hid_ctrl_data(dev_handle, HID_TRANS_GET_PROTOCOL, 0, 0, 0, nullptr); }

void BTA_HhSetProtoMode(UINT8 dev_handle, tBTA_HH_PROTO_MODE mode) {
  // The mode travels in the application's numbering (0 report, 1 boot); nothing is converted here.
  snd_hid_ctrl_data(dev_handle, HID_TRANS_SET_PROTOCOL, mode, 0, 0, nullptr);
}

void BTA_HhGetIdle(UINT8 dev_handle) { snd_hid_ctrl_data(dev_handle, HID_TRANS_GET_IDLE, 0, 0, 0, nullptr); }

void BTA_HhSetIdle(UINT8 dev_handle, UINT16 idle_rate) {
  snd_hid_ctrl_data(dev_handle, HID_TRANS_SET_IDLE, 0, idle_rate, 0, nullptr);
}

void BTA_HhSendData(UINT8 dev_handle, const BD_ADDR, BT_HDR* p_data) {
  // The low byte of the layer-specific word is the report type, so it is read before the buffer is
  // handed on; a null buffer gives type 0.
  const UINT8 r_type = p_data != nullptr ? static_cast<UINT8>(p_data->layer_specific) : 0;
  snd_hid_ctrl_data(dev_handle, HID_TRANS_DATA, r_type, 0, 0, p_data);
}

void BTA_HhGetDscpInfo(UINT8 dev_handle) { post_handle(BTA_HH_API_GET_DSCP_EVT, dev_handle); }

void BTA_HhAddDev(const BD_ADDR bda, UINT16 attr_mask, UINT8 sub_class, UINT8 app_id,
                  tBTA_HH_DEV_DSCP_INFO dscp_info) {
  const bool has_list = dscp_info.dl_len != 0 && dscp_info.dsc_list != nullptr;
  auto* p = new_msg<tBTA_HH_MAINT_DEV>(BTA_HH_API_MAINT_DEV_EVT, BTA_HH_INVALID_HANDLE,
                                       has_list ? dscp_info.dl_len : 0);
  if (p == nullptr) return;
  p->sub_event = BTA_HH_ADD_DEV_SUB_EVT;
  bdaddr_copy(p->bda, bda);
  p->attr_mask = attr_mask;
  p->sub_class = sub_class;
  p->app_id = app_id;
  p->dscp_info = dscp_info;
  if (has_list) {
    // The struct copy above brought in the caller's pointer, which may be stale by the time the
    // BTU task runs. It is redirected to the bytes right after the struct, reserved through
    // `extra`, so list and message share one buffer.
    p->dscp_info.dsc_list = reinterpret_cast<UINT8*>(p + 1);
    std::memcpy(p->dscp_info.dsc_list, dscp_info.dsc_list, dscp_info.dl_len);
  } else {
    // A length without a list, or a list without a length, becomes an empty descriptor, keeping
    // the two fields consistent.
    p->dscp_info.dsc_list = nullptr;
    p->dscp_info.dl_len = 0;
  }
  bta_sys_post_msg(p);
}

void BTA_HhRemoveDev(UINT8 dev_handle) {
  // Shares its event with BTA_HhAddDev; the sub-event tells them apart, and here the handle names
  // the device.
  if (auto* p = new_msg<tBTA_HH_MAINT_DEV>(BTA_HH_API_MAINT_DEV_EVT, dev_handle)) {
    p->sub_event = BTA_HH_RMV_DEV_SUB_EVT;
    bta_sys_post_msg(p);
  }
}

void BTA_HhUpdateLeScanParam(UINT8 dev_handle, UINT16 scan_int, UINT16 scan_win) {
  if (auto* p = new_msg<tBTA_HH_SCPP_UPDATE>(BTA_HH_API_SCPP_UPDATE_EVT, dev_handle)) {
    p->scan_int = scan_int;
    p->scan_win = scan_win;
    bta_sys_post_msg(p);
  }
}
