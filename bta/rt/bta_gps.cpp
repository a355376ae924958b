// The GPS stub (module 41): it only switches hardware module 3 on and off and reports it; nothing in
// this system enables it. Also the BTA layer's joining of audio routing and the stub to the system
// manager.
#include <cstring>

#include "bta/rt/bta_rt_int.h"

namespace {

constexpr UINT16 BTA_GPS_API_ENABLE_EVT = 0x2900;
constexpr UINT16 BTA_GPS_API_DISABLE_EVT = 0x2901;
constexpr UINT8 kHwError = 4;

struct tBTA_GPS_API_ENABLE {
  BT_HDR hdr;
  tBTA_GPS_CBACK* p_cback;
};

// Survives a disable; only an enable with a callback of its own replaces it, and bta_rt_install()
// clears it.
tBTA_GPS_CBACK* g_gps_cback;

void gps_report(UINT8 event, UINT8 status) {
  if (g_gps_cback == nullptr) return;
  if (event == BTA_GPS_DISABLE_EVT) {
    g_gps_cback(event, nullptr);
  } else {
    // Points at a local, so the user must copy the status before returning.
    g_gps_cback(event, &status);
  }
}

// Turns the hardware status into a user event: 1 gives enable with success, 4 enable with failure,
// 0 disable; other values are ignored.
void gps_sys_hw_cback(UINT8 status) {
  APPL_TRACE_DEBUG(" bta_gps_sys_hw_cback event: %i", status);
  switch (status) {
    case 1:
      bta_sys_hw_clear_module_cback(BTA_SYS_HW_GPS);
      gps_report(BTA_GPS_ENABLE_EVT, BTA_RT_SUCCESS);
      break;
    case kHwError:
      gps_report(BTA_GPS_ENABLE_EVT, BTA_RT_FAILURE);
      break;
    case 0:
      gps_report(BTA_GPS_DISABLE_EVT, 0);
      bta_sys_hw_clear_module_cback(BTA_SYS_HW_GPS);
      break;
    default:
      break;
  }
}

void gps_hw_request(UINT16 event) {
  // Set anew for each request, because gps_sys_hw_cback clears it once the module has reported on
  // or off. It is in place before the message is posted, so the answer finds it.
  bta_sys_hw_set_module_cback(BTA_SYS_HW_GPS, gps_sys_hw_cback);
  auto* p = static_cast<tBTA_SYS_HW_MSG*>(GKI_getbuf(BTA_SYS_HW_MSG_LEN));
  if (p == nullptr) return;
  p->hdr = {event, 0, 0, 0};
  p->hw_module = BTA_SYS_HW_GPS;
  bta_sys_post_msg(p);
}

void gps_disable_reg(void) { bta_sys_clear_registration(BTA_ID_GPS); }

const tBTA_SYS_REG kGpsReg = {bta_gps_sm_execute, gps_disable_reg};

// Fits the restart hook, which passes no argument; the null leaves the earlier user's callback in
// place to hear the result.
void gps_enable_without_callback(void) { BTA_GpsEnable(nullptr); }

const tBTA_SYS_REG kRtReg = {bta_rt_hdl_event, nullptr};

}  // namespace

// Runs when a posted API message is delivered and only forwards a request to the hardware manager;
// the outcome arrives later in gps_sys_hw_cback.
BOOLEAN bta_gps_sm_execute(BT_HDR* p_msg) {
  APPL_TRACE_EVENT("bta_gps_sm_execute event:0x%x", p_msg->event);
  switch (p_msg->event) {
    case BTA_GPS_API_ENABLE_EVT: {
      auto* p = reinterpret_cast<tBTA_GPS_API_ENABLE*>(p_msg);
      if (p->p_cback != nullptr) g_gps_cback = p->p_cback;
      gps_hw_request(BTA_SYS_API_ENABLE_EVT);
      break;
    }
    case BTA_GPS_API_DISABLE_EVT:
      gps_hw_request(BTA_SYS_API_DISABLE_EVT);
      break;
    default:
      APPL_TRACE_WARNING("bta_gps_sm_execute: unknown event 0x%x", p_msg->event);
      break;
  }
  return TRUE;
}

BOOLEAN BTA_GpsEnable(tBTA_GPS_CBACK* p_cback) {
  auto* p = static_cast<tBTA_GPS_API_ENABLE*>(GKI_getbuf(sizeof(tBTA_GPS_API_ENABLE)));
  if (p == nullptr) return TRUE;
  GKI_lock();
  // Registered before the post, so the message finds its handler; repeated on each enable because
  // gps_disable_reg may have removed it.
  bta_sys_set_registration(BTA_ID_GPS, &kGpsReg);
  GKI_unlock();
  std::memset(p, 0, sizeof(*p));
  p->hdr.event = BTA_GPS_API_ENABLE_EVT;
  p->p_cback = p_cback;
  bta_sys_post_msg(p);
  return FALSE;
}

void BTA_GpsDisable(void) {
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(BTA_SYS_EMPTY_MSG_LEN));
  if (p == nullptr) return;
  *p = {BTA_GPS_API_DISABLE_EVT, 0, 0, 0};
  bta_sys_post_msg(p);
}

void bta_rt_install(void) {
  // Installing again forgets the previous user, so a restart enable after that reports to nobody
  // until a callback is given.
  g_gps_cback = nullptr;
  bta_rt_reset_cb();
  bta_rt_sys_reg = &kRtReg;
  bta_sys_restart.gps_disable = BTA_GpsDisable;
  bta_sys_restart.gps_enable = gps_enable_without_callback;
}
