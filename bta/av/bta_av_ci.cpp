// How the application answers the AV source's call-outs: each call-in posts one message to the
// BTU task, from whatever task calls it; without a free buffer it does nothing.
#include <cstring>

#include "bta/av/bta_av_int.h"

namespace {

// T must have a BT_HDR member named hdr. The extra bytes lie behind the struct in the same buffer
// and are not zeroed, so the caller has to fill them.
template <typename T>
T* NewMsg(UINT16 event, UINT16 layer_specific, UINT16 extra = 0) {
  auto* p_msg = static_cast<T*>(GKI_getbuf(static_cast<UINT16>(sizeof(T) + extra)));
  if (p_msg == nullptr) return nullptr;
  std::memset(p_msg, 0, sizeof(T));
  p_msg->hdr.event = event;
  p_msg->hdr.layer_specific = layer_specific;
  return p_msg;
}

// Serves events with no payload: the handle or channel travels in hdr.layer_specific.
struct BareMsg {
  BT_HDR hdr;
};

}  // namespace

void bta_av_ci_setconfig(tBTA_AV_HNDL hndl, UINT8 err_code, UINT8 category, UINT8 num_seid, const UINT8* p_seid,
                         BOOLEAN recfg_needed) {
  // A null list counts as empty whatever count came with it, so neither the buffer size nor the
  // copy below relies on that count.
  if (p_seid == nullptr) num_seid = 0;
  const UINT16 event = err_code == AVDT_SUCCESS ? BTA_AV_CI_SETCONFIG_OK_EVT : BTA_AV_CI_SETCONFIG_FAIL_EVT;
  auto* p_msg = NewMsg<tBTA_AV_CI_SETCONFIG>(event, hndl, num_seid);
  if (p_msg == nullptr) return;
  p_msg->err_code = err_code;
  p_msg->category = category;
  p_msg->recfg_needed = recfg_needed;
  p_msg->num_seid = num_seid;
  if (num_seid != 0) {
    // The list is copied right behind the struct, so p_seid points into the message itself and the
    // caller's array may go away after the call. With no SEIDs it stays null from the memset.
    p_msg->p_seid = reinterpret_cast<UINT8*>(p_msg + 1);
    std::memcpy(p_msg->p_seid, p_seid, num_seid);
  }
  bta_sys_post_msg(p_msg);
}

void bta_av_ci_cp_scms(tBTA_AV_HNDL hndl, BOOLEAN enable, UINT8 scms_hdr) {
  auto* p_msg = NewMsg<tBTA_AV_CI_CP_SCMS>(BTA_AV_CI_CP_SCMS_EVT, hndl);
  if (p_msg == nullptr) return;
  p_msg->enable = enable;
  p_msg->scms_hdr = scms_hdr;
  bta_sys_post_msg(p_msg);
}

void bta_av_ci_src_data_ready(tBTA_AV_CHNL chnl) {
  auto* p_msg = NewMsg<BareMsg>(BTA_AV_CI_SRC_DATA_READY_EVT, chnl);
  if (p_msg != nullptr) bta_sys_post_msg(p_msg);
}

void bta_av_ci_startok(tBTA_AV_HNDL hndl) {
  auto* p_msg = NewMsg<BareMsg>(BTA_AV_STR_START_OK_EVT, hndl);
  if (p_msg != nullptr) bta_sys_post_msg(p_msg);
}
