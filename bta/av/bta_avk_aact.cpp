// The BTA AV sink's stream actions and its media callbacks.
// Bodies are placeholders that only trace until the actions are built.
#include "bta/av/bta_avk_int.h"

void bta_avk_do_sdp(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_do_sdp");
}

void bta_avk_do_sdp_vdp(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_do_sdp_vdp");
}

void bta_avk_cleanup(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_cleanup");
}

void bta_avk_config_ind(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_config_ind");
}

void bta_avk_disconnect_req(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_disconnect_req");
}

void bta_avk_security_req(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_security_req");
}

void bta_avk_security_rsp(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_security_rsp");
}

void bta_avk_setconfig_rsp(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_setconfig_rsp");
}

void bta_avk_cp_scms(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_cp_scms");
}

void bta_avk_reconfig_rsp(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_reconfig_rsp");
}

void bta_avk_sig_opened(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_sig_opened");
}

void bta_avk_sig_closed(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_sig_closed");
}

void bta_avk_sig_open_fail(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_sig_open_fail");
}

void bta_avk_str_opened(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_str_opened");
}

void bta_avk_str_open_fail(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_str_open_fail");
}

void bta_avk_security_ind(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_security_ind");
}

void bta_avk_security_cfm(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_security_cfm");
}

void bta_avk_do_close(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_do_close");
}

void bta_avk_connect_req(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_connect_req");
}

void bta_avk_sdp_failed(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_sdp_failed");
}

void bta_avk_setconfig_rej(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_setconfig_rej");
}

void bta_avk_discover_req(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_discover_req");
}

void bta_avk_sig_hdl_ap_close(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_sig_hdl_ap_close");
}

void bta_avk_do_start(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_do_start");
}

void bta_avk_str_stopped(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_str_stopped");
}

void bta_avk_reconfig(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_reconfig");
}

void bta_avk_start_ok(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_start_ok");
}

void bta_avk_start_failed(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_start_failed");
}

void bta_avk_suspend_cfm(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_suspend_cfm");
}

void bta_avk_security_rej(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_security_rej");
}

void bta_avk_open_rc(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_open_rc");
}

void bta_avk_hdl_str_close(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_hdl_str_close");
}

void bta_avk_save_caps(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_save_caps");
}

void bta_avk_config_rej(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_config_rej");
}

void bta_avk_delay_report(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_delay_report");
}

void bta_avk_delay_cfm(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_delay_cfm");
}

void bta_avk_a2d_sdp_cback(BOOLEAN, tA2D_Service*) {
  APPL_TRACE_DEBUG("bta_avk_a2d_sdp_cback");
}

void bta_avk_vdp_sdp_cback(BOOLEAN, tVDP_Service*) {
  APPL_TRACE_DEBUG("bta_avk_vdp_sdp_cback");
}

void bta_avk_save_addr(tBTA_AVK_SCB*, const BD_ADDR) {
  APPL_TRACE_DEBUG("bta_avk_save_addr");
}

void bta_avk_adjust_seps_idx(tBTA_AVK_SCB*) {
  APPL_TRACE_DEBUG("bta_avk_adjust_seps_idx");
}

void bta_avk_next_getcap(tBTA_AVK_SCB*, tBTA_AVK_DATA*) {
  APPL_TRACE_DEBUG("bta_avk_next_getcap");
}

void bta_avk_stream_chg(tBTA_AVK_SCB*, BOOLEAN) {
  APPL_TRACE_DEBUG("bta_avk_stream_chg");
}

void bta_avk_data_cback(UINT8, BT_HDR* p_pkt, UINT32, UINT8) {
  APPL_TRACE_DEBUG("bta_avk_data_cback");
  GKI_freebuf(p_pkt);
}

void bta_avk_media_cback(UINT8, UINT8*, UINT32, UINT32, UINT16, UINT8, UINT8) {
  APPL_TRACE_DEBUG("bta_avk_media_cback");
}
