// The BTA AV source's API: each call builds one message and posts it to the BTU task. Without a
// buffer a call does nothing.
#include <cstring>

#include "bta/av/bta_av_int.h"

namespace {

// Turns the application's calls into messages for the BTU task: a call allocates a message, copies
// its arguments in and posts it, so it returns before the work is done and reports no result. The
// bta_av_post_* helpers take the event as a parameter, so other API front ends can share them.
// Enable and disable also change this registration directly, in the caller's task and under the
// GKI lock. The registration pairs the handler for posted messages with BTA_AvDisable as the
// module's disable function.
const tBTA_SYS_REG bta_av_reg = {bta_av_hdl_event, BTA_AvDisable};

}  // namespace

// ----- Messages shared with the sink's API -------------------------------------------------------

void bta_av_post_vendor(UINT16 event, UINT8 rc_handle, UINT8 label, tBTA_AV_CODE code, const UINT8* p_data,
                        UINT16 len, UINT32 company_id) {
  auto* p = bta_av_new_msg<tBTA_AV_API_VENDOR>(event, rc_handle, len);
  if (p == nullptr) return;
  p->msg.hdr.ctype = code;
  p->msg.hdr.subunit_type = AVRC_SUB_PANEL;
  p->msg.hdr.subunit_id = 0;
  p->msg.company_id = company_id;
  p->msg.p_vendor_data = bta_av_copy_behind(p, p_data, len);
  // The length follows the pointer: without a payload it becomes 0, so the receiver never sees a
  // length with no data.
  p->msg.vendor_len = p->msg.p_vendor_data != nullptr ? len : 0;
  p->label = label;
  bta_sys_post_msg(p);
}

// Takes ownership of p_pkt on every path: it either travels with the message or is freed here. The
// caller must not touch it afterwards.
void bta_av_post_meta(UINT16 event, UINT8 rc_handle, UINT8 label, BOOLEAN is_rsp, UINT8 code, BT_HDR* p_pkt) {
  auto* p = bta_av_new_msg<tBTA_AV_API_META_RSP>(event, rc_handle);
  if (p == nullptr) {
    if (p_pkt != nullptr) GKI_freebuf(p_pkt);  // the packet was handed over: nobody else frees it
    return;
  }
  p->is_rsp = is_rsp;
  p->label = label;
  p->rsp_code = code;
  p->p_pkt = p_pkt;
  bta_sys_post_msg(p);
}

void bta_av_post_protect_req(UINT16 event, UINT8 hndl, const UINT8* p_data, UINT16 len) {
  auto* p = bta_av_new_msg<tBTA_AV_API_PROTECT_REQ>(event, hndl, len);
  if (p == nullptr) return;
  p->p_data = bta_av_copy_behind(p, p_data, len);
  p->len = p->p_data != nullptr ? len : 0;
  bta_sys_post_msg(p);
}

void bta_av_post_protect_rsp(UINT16 event, UINT8 hndl, UINT8 error_code, const UINT8* p_data, UINT16 len) {
  auto* p = bta_av_new_msg<tBTA_AV_API_PROTECT_RSP>(event, hndl, len);
  if (p == nullptr) return;
  p->p_data = bta_av_copy_behind(p, p_data, len);
  p->len = p->p_data != nullptr ? len : 0;
  p->error_code = error_code;
  bta_sys_post_msg(p);
}

// Carries one key state per call, so a press (0) and its release (1) are two messages.
void bta_av_post_remote_cmd(UINT16 event, UINT8 rc_handle, UINT8 label, UINT8 rc_id, UINT8 key_state) {
  auto* p = bta_av_new_msg<tBTA_AV_API_REMOTE_CMD>(event, rc_handle);
  if (p == nullptr) return;
  p->msg.op_id = rc_id;
  p->msg.state = key_state;
  // Pass-through commands sent here have no operand data; both fields are set so that none is
  // read.
  p->msg.p_pass_data = nullptr;
  p->msg.pass_len = 0;
  p->label = label;
  bta_sys_post_msg(p);
}

void BTA_AvEnable(UINT8 sec_mask, tBTA_AV_FEAT features, tBTA_AV_CBACK* p_cback) {
  GKI_lock();
  // Registered before the enable message is posted, since the handler must be in place when the
  // BTU task dispatches it.
  bta_sys_set_registration(BTA_ID_AV, &bta_av_reg);
  GKI_unlock();
  auto* p = bta_av_new_msg<tBTA_AV_API_ENABLE>(BTA_AV_API_ENABLE_EVT);
  if (p == nullptr) return;
  // The callback only travels in the message here; nothing is installed in the caller's task.
  p->p_cback = p_cback;
  p->features = features;
  p->sec_mask = sec_mask;
  bta_sys_post_msg(p);
}

void BTA_AvDisable(void) {
  // Only the registration's flag goes; the handler stays, so the message still reaches the module.
  GKI_lock();
  bta_sys_clear_registration(BTA_ID_AV);
  GKI_unlock();
  if (auto* p = bta_av_new_msg<BT_HDR>(BTA_AV_API_DISABLE_EVT)) bta_sys_post_msg(p);
}

void BTA_AvRegister(tBTA_AV_CHNL chnl, const char* p_service_name, UINT8 app_id) {
  auto* p = bta_av_new_msg<tBTA_AV_API_REG>(BTA_AV_API_REGISTER_EVT, chnl);
  if (p == nullptr) return;
  if (p_service_name != nullptr) {
    // strncpy adds no terminator when the source fills the count, so the last byte is set by hand.
    // With a size of 35, a 40-character name keeps its first 34 and index 34 gets the zero.
    std::strncpy(p->p_service_name, p_service_name, BTA_AV_SERVICE_NAME_LEN - 1);
    p->p_service_name[BTA_AV_SERVICE_NAME_LEN - 1] = '\0';
  }
  p->app_id = app_id;
  bta_sys_post_msg(p);
}

void BTA_AvDeregister(tBTA_AV_HNDL hndl) {
  if (auto* p = bta_av_new_msg<BT_HDR>(BTA_AV_API_DEREGISTER_EVT, hndl)) bta_sys_post_msg(p);
}

void BTA_AvOpen(const BD_ADDR bd_addr, tBTA_AV_HNDL hndl, BOOLEAN use_rc, UINT8 sec_mask) {
  auto* p = bta_av_new_msg<tBTA_AV_API_OPEN>(BTA_AV_API_OPEN_EVT, hndl);
  if (p == nullptr) return;
  bdaddr_copy(p->bd_addr, bd_addr);
  p->use_rc = use_rc;
  p->sec_mask = sec_mask;
  // The caller has no parameter for this, so each open request starts with no role switch result.
  p->switch_res = BTA_AV_RS_NONE;
  bta_sys_post_msg(p);
}

void BTA_AvClose(tBTA_AV_HNDL hndl) {
  if (auto* p = bta_av_new_msg<BT_HDR>(BTA_AV_API_CLOSE_EVT, hndl)) bta_sys_post_msg(p);
}

void BTA_AvDisconnect(const BD_ADDR bd_addr) {
  auto* p = bta_av_new_msg<tBTA_AV_API_DISCNT>(BTA_AV_API_DISCONNECT_EVT);
  if (p == nullptr) return;
  bdaddr_copy(p->bd_addr, bd_addr);
  bta_sys_post_msg(p);
}

// Takes no handle, so the request names no particular stream; BTA_AvStop works the same way.
void BTA_AvStart(void) {
  if (auto* p = bta_av_new_msg<BT_HDR>(BTA_AV_API_START_EVT)) bta_sys_post_msg(p);
}

void BTA_AvStop(BOOLEAN suspend) {
  auto* p = bta_av_new_msg<tBTA_AV_API_STOP>(BTA_AV_API_STOP_EVT);
  if (p == nullptr) return;
  p->suspend = suspend;
  // Not offered to the caller: each stop posted from here asks for a flush.
  p->flush = TRUE;
  bta_sys_post_msg(p);
}

void BTA_AvReconfig(tBTA_AV_HNDL hndl, BOOLEAN suspend, UINT8 sep_info_idx, const UINT8* p_codec_info,
                    UINT8 num_protect, const UINT8* p_protect_info) {
  // The protection data ends in the configuration's fixed area: more than it holds cannot be
  // applied, so nothing is posted rather than a configuration cut short.
  if (num_protect > AVDT_PROTECT_SIZE) {
    APPL_TRACE_ERROR("BTA_AvReconfig: protection data of %d bytes does not fit", num_protect);
    return;
  }
  auto* p = bta_av_new_msg<tBTA_AV_API_RCFG>(BTA_AV_API_RECONFIG_EVT, hndl, num_protect);
  if (p == nullptr) return;
  // Copies the full AVDT_CODEC_SIZE bytes whatever the codec, so a non-null p_codec_info must
  // point to at least that many.
  if (p_codec_info != nullptr) std::memcpy(p->codec_info, p_codec_info, AVDT_CODEC_SIZE);
  p->p_protect_info = bta_av_copy_behind(p, p_protect_info, num_protect);
  p->num_protect = p->p_protect_info != nullptr ? num_protect : 0;
  p->suspend = suspend;
  p->sep_info_idx = sep_info_idx;
  bta_sys_post_msg(p);
}

void BTA_AvProtectReq(tBTA_AV_HNDL hndl, const UINT8* p_data, UINT16 len) {
  bta_av_post_protect_req(BTA_AV_API_PROTECT_REQ_EVT, hndl, p_data, len);
}

void BTA_AvProtectRsp(tBTA_AV_HNDL hndl, UINT8 error_code, const UINT8* p_data, UINT16 len) {
  bta_av_post_protect_rsp(BTA_AV_API_PROTECT_RSP_EVT, hndl, error_code, p_data, len);
}

// Addressed by stream handle, whereas BTA_AvCloseRc takes the remote-control handle.
void BTA_AvOpenRc(tBTA_AV_HNDL hndl) {
  if (auto* p = bta_av_new_msg<BT_HDR>(BTA_AV_API_RC_OPEN_EVT, hndl)) bta_sys_post_msg(p);
}

void BTA_AvCloseRc(UINT8 rc_handle) {
  if (auto* p = bta_av_new_msg<BT_HDR>(BTA_AV_API_RC_CLOSE_EVT, rc_handle)) bta_sys_post_msg(p);
}

void BTA_AvRemoteCmd(UINT8 rc_handle, UINT8 label, UINT8 rc_id, UINT8 key_state) {
  bta_av_post_remote_cmd(BTA_AV_API_REMOTE_CMD_EVT, rc_handle, label, rc_id, key_state);
}

void BTA_AvVendorCmd(UINT8 rc_handle, UINT8 label, tBTA_AV_CODE cmd_code, const UINT8* p_data, UINT16 len,
                     UINT32 company_id) {
  // The default company id is resolved here, in the caller's task, so p_bta_av_cfg must be valid
  // whenever 0 is passed.
  bta_av_post_vendor(BTA_AV_API_VENDOR_CMD_EVT, rc_handle, label, cmd_code, p_data, len,
                     company_id != 0 ? company_id : p_bta_av_cfg->company_id);
}

void BTA_AvVendorRsp(UINT8 rc_handle, UINT8 label, tBTA_AV_CODE rsp_code, const UINT8* p_data, UINT16 len,
                     UINT32 company_id) {
  bta_av_post_vendor(BTA_AV_API_VENDOR_RSP_EVT, rc_handle, label, rsp_code, p_data, len,
                     company_id != 0 ? company_id : p_bta_av_cfg->company_id);
}

void BTA_AvMetaCmd(UINT8 rc_handle, UINT8 label, tBTA_AV_CMD cmd_code, BT_HDR* p_pkt) {
  // Commands and responses share one event; is_rsp, FALSE here, is what tells them apart, and
  // cmd_code travels in the rsp_code field.
  bta_av_post_meta(BTA_AV_API_META_RSP_EVT, rc_handle, label, FALSE, cmd_code, p_pkt);
}

void BTA_AvMetaRsp(UINT8 rc_handle, UINT8 label, tBTA_AV_CODE rsp_code, BT_HDR* p_pkt) {
  bta_av_post_meta(BTA_AV_API_META_RSP_EVT, rc_handle, label, TRUE, rsp_code, p_pkt);
}

void BTA_AvUpdateStreamEndPoints(BOOLEAN available) {
  auto* p = bta_av_new_msg<tBTA_AV_API_UPDATE_SEPS>(BTA_AV_API_UPDATE_SEPS_EVT);
  if (p == nullptr) return;
  p->available = available;
  bta_sys_post_msg(p);
}
