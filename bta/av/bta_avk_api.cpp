// The BTA AV sink's API: each call builds one message and posts it to the BTU task. Without a
// buffer a call does nothing (a handed-over metadata packet is freed).
#include <cstring>

#include "bta/av/bta_avk_int.h"

namespace {

// Static storage, since BTA_AvkEnable registers this record by address and the handler is still
// needed after BTA_AvkDisable has returned.
const tBTA_SYS_REG bta_avk_reg = {bta_avk_dispatch, BTA_AvkDisable};

}  // namespace

void BTA_AvkEnable(UINT8 sec_mask, tBTA_AVK_FEAT features, tBTA_AVK_CBACK* p_cback) {
  // The API may be called from any task, so the registration is changed under the GKI lock.
  GKI_lock();
  // Registering comes before posting, so the handler is in place when the BTU task takes the
  // enable message. The registration stays even if no buffer is left for that message.
  bta_sys_set_registration(BTA_ID_AVK, &bta_avk_reg);
  GKI_unlock();
  auto* p = bta_av_new_msg<tBTA_AVK_API_ENABLE>(BTA_AVK_API_ENABLE_EVT);
  if (p == nullptr) return;
  p->p_cback = p_cback;
  p->features = features;
  p->sec_mask = sec_mask;
  bta_sys_post_msg(p);
}

void BTA_AvkDisable(void) {
  // Only the registration's flag goes; the handler stays, so the message still reaches the module.
  GKI_lock();
  bta_sys_clear_registration(BTA_ID_AVK);
  GKI_unlock();
  if (auto* p = bta_av_new_msg<BT_HDR>(BTA_AVK_API_DISABLE_EVT)) bta_sys_post_msg(p);
}

void BTA_AvkRegister(tBTA_AVK_CHNL chnl, const char* p_service_name, UINT8 app_id) {
  // The channel goes in where other calls pass a handle, because a stream's handle is its channel
  // number.
  auto* p = bta_av_new_msg<tBTA_AVK_API_REG>(BTA_AVK_API_REGISTER_EVT, chnl);
  if (p == nullptr) return;
  // A null name skips the copy, so the empty name promised in the header relies on the new
  // message's name field starting with a zero.
  if (p_service_name != nullptr) {
    // strncpy adds no terminator when the source fills the count. A 40-character name leaves 34
    // characters at indexes 0 to 33, and the next line puts the zero at index 34.
    std::strncpy(p->p_service_name, p_service_name, BTA_AVK_SERVICE_NAME_LEN - 1);
    p->p_service_name[BTA_AVK_SERVICE_NAME_LEN - 1] = '\0';
  }
  p->app_id = app_id;
  bta_sys_post_msg(p);
}

void BTA_AvkDeregister(tBTA_AVK_HNDL hndl) {
  if (auto* p = bta_av_new_msg<BT_HDR>(BTA_AVK_API_DEREGISTER_EVT, hndl)) bta_sys_post_msg(p);
}

void BTA_AvkOpen(const BD_ADDR bd_addr, tBTA_AVK_HNDL hndl, UINT8 sec_mask) {
  auto* p = bta_av_new_msg<tBTA_AVK_API_OPEN>(BTA_AVK_API_OPEN_EVT, hndl);
  if (p == nullptr) return;
  // The address is copied into the message because the BTU task handles it later, when the
  // caller's array may be gone.
  bdaddr_copy(p->bd_addr, bd_addr);
  p->sec_mask = sec_mask;
  bta_sys_post_msg(p);
}

void BTA_AvkClose(void) {
  // With no handle parameter, the message carries 255 and so addresses both audio and video.
  if (auto* p = bta_av_new_msg<BT_HDR>(BTA_AVK_API_CLOSE_EVT, BTA_AVK_HNDL_ALL)) bta_sys_post_msg(p);
}

void BTA_AvkStart(void) {
  if (auto* p = bta_av_new_msg<BT_HDR>(BTA_AVK_API_START_EVT, BTA_AVK_HNDL_ALL)) bta_sys_post_msg(p);
}

void BTA_AvkStop(BOOLEAN suspend) {
  auto* p = bta_av_new_msg<tBTA_AVK_API_STOP>(BTA_AVK_API_STOP_EVT, BTA_AVK_HNDL_ALL);
  if (p == nullptr) return;
  p->suspend = suspend;
  // The caller chooses only between stop and suspend; a flush is requested in both cases.
  p->flush = TRUE;
  bta_sys_post_msg(p);
}

void BTA_AvkDelayReport(tBTA_AVK_HNDL hndl, UINT16 delay) {
  auto* p = bta_av_new_msg<tBTA_AVK_API_DELAY>(BTA_AVK_API_DELAY_EVT, hndl);
  if (p == nullptr) return;
  // Passed on unscaled in tenths of a millisecond: 1500 means 150 ms, and the 16-bit limit is
  // 6553.5 ms.
  p->delay = delay;
  bta_sys_post_msg(p);
}

void BTA_AvkProtectReq(tBTA_AVK_HNDL hndl, const UINT8* p_data, UINT16 len) {
  bta_av_post_protect_req(BTA_AVK_API_PROTECT_REQ_EVT, hndl, p_data, len);
}

void BTA_AvkProtectRsp(tBTA_AVK_HNDL hndl, UINT8 error_code, const UINT8* p_data, UINT16 len) {
  bta_av_post_protect_rsp(BTA_AVK_API_PROTECT_RSP_EVT, hndl, error_code, p_data, len);
}

void BTA_AvkOpenRc(void) {
  if (auto* p = bta_av_new_msg<BT_HDR>(BTA_AVK_API_AVRCP_OPEN_REQ_EVT, BTA_AVK_HNDL_ALL)) bta_sys_post_msg(p);
}

void BTA_AvkCloseRc(UINT8 rc_handle) {
  auto* p = bta_av_new_msg<tBTA_AVK_API_CLOSE_RC>(BTA_AVK_API_AVRCP_CLOSE_REQ_EVT);
  if (p == nullptr) return;
  // This names an AVRCP connection, not a stream, so it travels in the message body and not as the
  // stream handle.
  p->rc_handle = rc_handle;
  bta_sys_post_msg(p);
}

void BTA_AvkRemoteCmd(UINT8 rc_handle, UINT8 label, UINT8 rc_id, UINT8 key_state) {
  bta_av_post_remote_cmd(BTA_AVK_API_REMOTE_CMD_EVT, rc_handle, label, rc_id, key_state);
}

// The length stays 16 bits: a vendor message longer than 255 bytes goes out whole.
void BTA_AvkVendorCmd(UINT8 rc_handle, UINT8 label, tBTA_AV_CODE cmd_code, const UINT8* p_data, UINT16 len,
                      UINT32 company_id) {
  // Zero is replaced here, before posting, by the configured id, so the message itself never
  // carries company id 0 while the configuration holds a nonzero one.
  bta_av_post_vendor(BTA_AVK_API_VENDOR_CMD_EVT, rc_handle, label, cmd_code, p_data, len,
                     company_id != 0 ? company_id : p_bta_avk_cfg->company_id);
}

void BTA_AvkVendorRsp(UINT8 rc_handle, UINT8 label, tBTA_AV_CODE rsp_code, const UINT8* p_data, UINT16 len,
                      UINT32 company_id) {
  bta_av_post_vendor(BTA_AVK_API_VENDOR_RSP_EVT, rc_handle, label, rsp_code, p_data, len,
                     company_id != 0 ? company_id : p_bta_avk_cfg->company_id);
}

void BTA_AvkMetaCmd(UINT8 rc_handle, UINT8 label, tBTA_AV_CMD cmd_code, BT_HDR* p_pkt) {
  // Commands and responses share one event; this FALSE, against TRUE in BTA_AvkMetaRsp, tells them
  // apart. The caller must not use or free p_pkt afterwards.
  bta_av_post_meta(BTA_AVK_API_META_MSG_EVT, rc_handle, label, FALSE, cmd_code, p_pkt);
}

void BTA_AvkMetaRsp(UINT8 rc_handle, UINT8 label, tBTA_AV_CODE rsp_code, BT_HDR* p_pkt) {
  bta_av_post_meta(BTA_AVK_API_META_MSG_EVT, rc_handle, label, TRUE, rsp_code, p_pkt);
}

void BTA_AvkUpdateStreamEndPoints(BOOLEAN available) {
  // Traced before the allocation, so the call shows in the log even when no message goes out.
  APPL_TRACE_API("BTA_AvkUpdateStreamEndPoints %d", available);
  auto* p = bta_av_new_msg<tBTA_AVK_API_UPDATE_SEPS>(BTA_AVK_API_UPDATE_SEPS_EVT);
  if (p == nullptr) return;
  p->available = available;
  bta_sys_post_msg(p);
}
