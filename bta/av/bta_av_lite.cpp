// The AV source's side of the light stacks: synchronising open streams, and handing start,
// stop, suspend and clean-up of audio streams to the light stack while one is active.
#include "bta/av/bta_av_int.h"

BOOLEAN bta_av_ipc_evt_hdlr(BT_HDR* p_msg) {
  APPL_TRACE_DEBUG("bta_av_ipc_evt_hdlr (not built yet)");
  return FALSE;
}

BOOLEAN bta_av_notify_hdlr(UINT8 mode) {
  APPL_TRACE_DEBUG("bta_av_notify_hdlr (not built yet)");
  return FALSE;
}

void bta_av_post_sync_req(UINT8 event, void* p_data) {
  APPL_TRACE_DEBUG("bta_av_post_sync_req (not built yet)");
}

void bta_av_bb2mm_sync(tBTA_AV_SCB* p_scb, UINT8 reason) {
  APPL_TRACE_DEBUG("bta_av_bb2mm_sync (not built yet)");
}

void bta_av_sync_request(tBTA_AV_SCB* p_scb) {
  APPL_TRACE_DEBUG("bta_av_sync_request (not built yet)");
}

void bta_av_recv_sync_to_lite_resp(UINT8 index) {
  APPL_TRACE_DEBUG("bta_av_recv_sync_to_lite_resp (not built yet)");
}

void bta_av_sync_rsp(UINT8 status, const tBTM_SYNC_LAYER_PARAMS* p_params) {
  APPL_TRACE_DEBUG("bta_av_sync_rsp (not built yet)");
}

void bta_av_sync_cback(UINT8 event, UINT8 status) {
  APPL_TRACE_DEBUG("bta_av_sync_cback (not built yet)");
}

void bta_av_sync_proc(tBTA_AV_DATA* p_data) {
  APPL_TRACE_DEBUG("bta_av_sync_proc (not built yet)");
}

void bta_av_lite_start(tBTA_AV_SCB* p_scb, BOOLEAN suspending) {
  APPL_TRACE_DEBUG("bta_av_lite_start (not built yet)");
}

void bta_av_lite_stop(tBTA_AV_SCB* p_scb) {
  APPL_TRACE_DEBUG("bta_av_lite_stop (not built yet)");
}

void bta_av_lite_suspend(tBTA_AV_SCB* p_scb) {
  APPL_TRACE_DEBUG("bta_av_lite_suspend (not built yet)");
}

void bta_av_lite_cleanup(tBTA_AV_SCB* p_scb, UINT16 mtu) {
  APPL_TRACE_DEBUG("bta_av_lite_cleanup (not built yet)");
}
