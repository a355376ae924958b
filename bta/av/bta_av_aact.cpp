// The AV source's audio stream actions: opening as initiator and acceptor, start, stop and
// suspend, the data path, reconfiguration, content protection, close and clean-up.
#include "bta/av/bta_av_int.h"

void bta_av_cleanup(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_cleanup (not built yet)");
}

void bta_av_free_sdb(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_free_sdb (not built yet)");
}

void bta_av_config_ind(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_config_ind (not built yet)");
}

void bta_av_disconnect_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_disconnect_req (not built yet)");
}

void bta_av_security_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_security_req (not built yet)");
}

void bta_av_security_rsp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_security_rsp (not built yet)");
}

void bta_av_setconfig_rsp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_setconfig_rsp (not built yet)");
}

void bta_av_cp_scms(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_cp_scms (not built yet)");
}

void bta_av_str_opened(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_str_opened (not built yet)");
}

void bta_av_security_ind(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_security_ind (not built yet)");
}

void bta_av_security_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_security_cfm (not built yet)");
}

void bta_av_do_close(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_do_close (not built yet)");
}

void bta_av_connect_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_connect_req (not built yet)");
}

void bta_av_sdp_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_sdp_failed (not built yet)");
}

void bta_av_disc_results(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_disc_results (not built yet)");
}

void bta_av_disc_res_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_disc_res_as_acp (not built yet)");
}

void bta_av_open_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_open_failed (not built yet)");
}

void bta_av_getcap_results(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_getcap_results (not built yet)");
}

void bta_av_setconfig_rej(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_setconfig_rej (not built yet)");
}

void bta_av_discover_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_discover_req (not built yet)");
}

void bta_av_conn_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_conn_failed (not built yet)");
}

void bta_av_do_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_do_start (not built yet)");
}

void bta_av_str_stopped(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_str_stopped (not built yet)");
}

void bta_av_reconfig(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_reconfig (not built yet)");
}

void bta_av_data_path(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_data_path (not built yet)");
}

void bta_av_proc_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_proc_start (not built yet)");
}

void bta_av_start_ok(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_start_ok (not built yet)");
}

void bta_av_start_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_start_failed (not built yet)");
}

void bta_av_str_closed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_str_closed (not built yet)");
}

void bta_av_clr_cong(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_clr_cong (not built yet)");
}

void bta_av_suspend_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_suspend_cfm (not built yet)");
}

void bta_av_rcfg_str_ok(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rcfg_str_ok (not built yet)");
}

void bta_av_rcfg_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rcfg_failed (not built yet)");
}

void bta_av_rcfg_connect(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rcfg_connect (not built yet)");
}

void bta_av_rcfg_discntd(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rcfg_discntd (not built yet)");
}

void bta_av_suspend_cont(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_suspend_cont (not built yet)");
}

void bta_av_rcfg_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rcfg_cfm (not built yet)");
}

void bta_av_rcfg_open(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_rcfg_open (not built yet)");
}

void bta_av_security_rej(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_security_rej (not built yet)");
}

void bta_av_save_caps(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_save_caps (not built yet)");
}

void bta_av_getcap_fail_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_getcap_fail_as_acp (not built yet)");
}

void bta_av_cco_close(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_cco_close (not built yet)");
}

void bta_av_delay_co(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_delay_co (not built yet)");
}

void bta_av_set_coll_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_set_coll_start (not built yet)");
}

void bta_av_do_disc_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_do_disc_as_acp (not built yet)");
}

void bta_av_sdp_res_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_sdp_res_as_acp (not built yet)");
}

void bta_av_disc_fail_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_disc_fail_as_acp (not built yet)");
}

void bta_av_next_getcap(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_next_getcap (not built yet)");
}

void bta_av_adjust_seps_idx(tBTA_AV_SCB* p_scb) {
  APPL_TRACE_DEBUG("bta_av_adjust_seps_idx (not built yet)");
}
