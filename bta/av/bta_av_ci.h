// How the application answers the BTA AV source's call-outs. Each call-in posts one message to the
// BTU task and may be called from any task; nothing happens when no buffer is free.
#pragma once

#include "base/bt_types.h"
#include "bta/av/bta_av_api.h"

// err_code 0 accepts the peer's configuration (CI_SETCONFIG_OK), any other refuses it with that code.
void bta_av_ci_setconfig(tBTA_AV_HNDL hndl, UINT8 err_code, UINT8 category, UINT8 num_seid, const UINT8* p_seid,
                         BOOLEAN recfg_needed);
void bta_av_ci_cp_scms(tBTA_AV_HNDL hndl, BOOLEAN enable, UINT8 scms_hdr);
// chnl: BTA_AV_CHNL_AUDIO or BTA_AV_CHNL_VIDEO.
void bta_av_ci_src_data_ready(tBTA_AV_CHNL chnl);
void bta_av_ci_startok(tBTA_AV_HNDL hndl);
