// The AV source's remote-control channel: AVRCP handles and their blocks, opening and closing,
// the peer's AVRCP features, and the commands and responses in both directions.
#include "bta/av/bta_av_int.h"

void bta_av_rc_opened(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rc_opened (not built yet)");
}

void bta_av_rc_remote_cmd(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rc_remote_cmd (not built yet)");
}

void bta_av_rc_vendor_cmd(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rc_vendor_cmd (not built yet)");
}

void bta_av_rc_vendor_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rc_vendor_rsp (not built yet)");
}

void bta_av_rc_msg(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rc_msg (not built yet)");
}

void bta_av_rc_close(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rc_close (not built yet)");
}

void bta_av_rc_meta_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rc_meta_rsp (not built yet)");
}

void bta_av_rc_free_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rc_free_rsp (not built yet)");
}

void bta_av_rc_free_msg(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rc_free_msg (not built yet)");
}

void bta_av_rc_disc_done(tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rc_disc_done (not built yet)");
}

void bta_av_rc_closed(tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rc_closed (not built yet)");
}

UINT8 bta_av_rc_create(tBTA_AV_CB* p_cb, UINT8 role, UINT8 shdl, UINT8 lidx) {
  APPL_TRACE_DEBUG("bta_av_rc_create (not built yet)");
  return BTA_AV_RC_HANDLE_NONE;
}

void bta_av_rc_disc(UINT8 disc) {
  APPL_TRACE_DEBUG("bta_av_rc_disc (not built yet)");
}

void bta_av_del_rc(tBTA_AV_RCB* p_rcb) {
  APPL_TRACE_DEBUG("bta_av_del_rc (not built yet)");
}

void bta_av_close_all_rc(tBTA_AV_CB* p_cb) {
  APPL_TRACE_DEBUG("bta_av_close_all_rc (not built yet)");
}

tBTA_AV_FEAT bta_av_check_peer_features(UINT16 service_uuid) {
  APPL_TRACE_DEBUG("bta_av_check_peer_features (not built yet)");
  return 0;
}

tBTA_AV_CODE bta_av_op_supported(UINT8 rc_id, BOOLEAN is_inquiry) {
  APPL_TRACE_DEBUG("bta_av_op_supported (not built yet)");
  return 0;
}

tBTA_AV_CODE bta_av_group_navi_supported(UINT8 len, const UINT8* p_data, BOOLEAN is_inquiry) {
  APPL_TRACE_DEBUG("bta_av_group_navi_supported (not built yet)");
  return 0;
}

void bta_av_rc_ctrl_cback(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR_PTR peer_addr) {
  APPL_TRACE_DEBUG("bta_av_rc_ctrl_cback (not built yet)");
}

void bta_av_rc_msg_cback(UINT8 handle, UINT8 label, UINT8 opcode, tAVRC_MSG* p_msg) {
  APPL_TRACE_DEBUG("bta_av_rc_msg_cback (not built yet)");
}

void bta_av_avrc_sdp_cback(UINT16 status) {
  APPL_TRACE_DEBUG("bta_av_avrc_sdp_cback (not built yet)");
}

tBTA_AV_RCB* bta_av_get_rcb_by_shdl(UINT8 shdl) {
  APPL_TRACE_DEBUG("bta_av_get_rcb_by_shdl (not built yet)");
  return nullptr;
}

void bta_av_open_rc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_open_rc (not built yet)");
}

void bta_av_st_rc_timer(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_st_rc_timer (not built yet)");
}

void bta_av_set_use_rc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_set_use_rc (not built yet)");
}
