// The BTA AV sink's module-wide handlers (enable, registration, SEP update, deregistration,
// signalling changes) and its AVRCP connection: the main machine's actions and their helpers.
// Bodies are placeholders that only trace until the actions are built.
#include "bta/av/bta_avk_int.h"

void bta_avk_api_enable(tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_api_enable");
}

void bta_avk_api_register(tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_api_register");
}

void bta_avk_api_deregister(tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_api_deregister");
}

void bta_avk_api_update_seps(tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_api_update_seps");
}

void bta_avk_sig_chg(tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_sig_chg");
}

void bta_avk_disable(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_disable");
}

void bta_avk_rc_remote_cmd(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_remote_cmd");
}

void bta_avk_rc_vendor_cmd(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_vendor_cmd");
}

void bta_avk_rc_vendor_rsp(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_vendor_rsp");
}

void bta_avk_rc_meta_msg(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_meta_msg");
}

void bta_avk_rc_api_disc(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_api_disc");
}

void bta_avk_rc_api_close(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_api_close");
}

void bta_avk_rc_disc_done(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_disc_done");
}

void bta_avk_rc_opened(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_opened");
}

void bta_avk_rc_closed(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_closed");
}

void bta_avk_rc_disc(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_disc");
}

void bta_avk_rc_close(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_close");
}

void bta_avk_rc_msg(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_msg");
}

void bta_avk_rc_start_timer(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_start_timer");
}

void bta_avk_rc_timer(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_rc_timer");
}

void bta_avk_conn_chg(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_conn_chg");
}

void bta_avk_dereg_comp(tBTA_AVK_CB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_dereg_comp");
}

void bta_avk_rc_listen(void) {
  APPL_TRACE_DEBUG("bta_avk_rc_listen");
}

void bta_avk_rc_reset(void) {
  APPL_TRACE_DEBUG("bta_avk_rc_reset");
}

void bta_avk_close_rc(void) {
  APPL_TRACE_DEBUG("bta_avk_close_rc");
}

void bta_avk_close_all_rc(void) {
  APPL_TRACE_DEBUG("bta_avk_close_all_rc");
}

tBTA_AVK_FEAT bta_avk_check_peer_features(UINT16) {
  APPL_TRACE_DEBUG("bta_avk_check_peer_features");
  return 0;
}

tBTA_AV_CODE bta_avk_op_supported(UINT8) {
  APPL_TRACE_DEBUG("bta_avk_op_supported");
  return 0;
}

void bta_avk_rc_ctrl_cback(UINT8, UINT8, UINT16, BD_ADDR_PTR) {
  APPL_TRACE_DEBUG("bta_avk_rc_ctrl_cback");
}

void bta_avk_rc_msg_cback(UINT8, UINT8, UINT8, tAVRC_MSG*) {
  APPL_TRACE_DEBUG("bta_avk_rc_msg_cback");
}

void bta_avk_avrc_sdp_cback(UINT16) {
  APPL_TRACE_DEBUG("bta_avk_avrc_sdp_cback");
}

void bta_avk_conn_cback(UINT8, const BD_ADDR, UINT8, tAVDT_CTRL*) {
  APPL_TRACE_DEBUG("bta_avk_conn_cback");
}

void bta_avk_reg_a2dp(tBTA_AVK_SCB*, const char*) {
  APPL_TRACE_DEBUG("bta_avk_reg_a2dp");
}

void bta_avk_reg_vdp(tBTA_AVK_SCB*, const char*) {
  APPL_TRACE_DEBUG("bta_avk_reg_vdp");
}
