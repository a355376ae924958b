// How the application answers the AV source's call-outs: each call-in posts one message.
#include "bta/av/bta_av_int.h"

void bta_av_ci_setconfig(tBTA_AV_HNDL hndl, UINT8 err_code, UINT8 category, UINT8 num_seid, const UINT8* p_seid, BOOLEAN recfg_needed) {
  APPL_TRACE_DEBUG("bta_av_ci_setconfig (not built yet)");
}

void bta_av_ci_cp_scms(tBTA_AV_HNDL hndl, BOOLEAN enable, UINT8 scms_hdr) {
  APPL_TRACE_DEBUG("bta_av_ci_cp_scms (not built yet)");
}

void bta_av_ci_src_data_ready(tBTA_AV_CHNL chnl) {
  APPL_TRACE_DEBUG("bta_av_ci_src_data_ready (not built yet)");
}

void bta_av_ci_startok(tBTA_AV_HNDL hndl) {
  APPL_TRACE_DEBUG("bta_av_ci_startok (not built yet)");
}
