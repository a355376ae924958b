/*
 * Routes the test-file streaming's requests to the application through a writable table that
 * starts as a copy of the constant kReal. Callers go through btui_av_calls, so replacing an entry
 * redirects them.
 */
#include "app/media/btui_av_calls.h"

#include "app/btui_app.h"
#include "app/media/btui_codec.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_av_co.h"
#include "app/profiles/btapp_rc.h"
#include "bta/av/bta_av_api.h"
#include "os/media_key.h"

namespace {

// Entries are matched by position, so their order must follow tBTUI_AV_CALLS.
const tBTUI_AV_CALLS kReal = {
    btapp_rc_send_notification,
    btapp_rc_set_play_status,
    [](UINT16 event) { btui_app_send_mmi_evt(event, 0); },
    btapp_av_start_stream,
    btapp_av_stop_stream,
    BTA_AvStop,
    bta_av_co_set_file_codec_info,
    bta_av_co_get_cur_codec_info,
    bta_av_co_get_peer_cfg,
    bta_av_co_chk_reconfig_4file_chg,
    bta_av_co_reconfig_4file,
    [](UINT8 handle) -> UINT8 { return bta_av_co_reconfig(handle); },
    [](UINT8 handle) -> UINT8 { return bta_av_co_get_need_recfg(handle); },
    btui_codec_update_busy_level,
    [](UINT8 key, BOOLEAN up) { os::SendMediaKey(key, up != FALSE); },
    btui_app_post_call,
    [] { btapp_av_close(bta_av_co_get_cur_hndl()); },
    [](UINT16, const UINT8*) -> BOOLEAN { return TRUE; },
};

}  // namespace

tBTUI_AV_CALLS btui_av_calls = kReal;

// Restores the whole table, dropping each replaced entry.
void btui_av_calls_reset() { btui_av_calls = kReal; }
