// The product's call-outs of the audio gateway: traces; the SCO call-outs are the device manager's
// (held in the hands-free unit's table).
#include "bta/ag/bta_ag_co.h"

#include "bta/hs/bta_hs_co.h"
#include "bta/sys/bta_sys.h"

// Fills the audio gateway's call-out table at static initialisation with entries that either trace
// their arguments or forward to the hands-free unit's table; until that constructor runs, the
// pointers here are null.
tBTA_AG_CO bta_ag_co;

namespace {

void co_init(void) { APPL_TRACE_DEBUG("bta_ag_co_init"); }

void co_audio_state(UINT16 handle, UINT8 app_id, UINT8 state) {
  (void)app_id;
  // Only the transfer close gets its own wording; BTA_AG_CO_AUD_STATE_ON, for one, prints as
  // "state 2".
  if (state == BTA_AG_CO_AUD_STATE_OFF_XFER) {
    APPL_TRACE_DEBUG("bta_ag_co_audio_state: handle %d, Closed (XFERRING)", handle);
  } else {
    APPL_TRACE_DEBUG("bta_ag_co_audio_state: handle %d, state %d", handle, state);
  }
}

void co_data_open(UINT16 handle, UINT8 service) {
  APPL_TRACE_DEBUG("bta_ag_co_data_open handle:%d service:%d", handle, service);
}

void co_data_close(UINT16 handle) { APPL_TRACE_DEBUG("bta_ag_co_data_close handle:%d", handle); }

// These forwarders look up bta_hs_co on each call, so a later change to its entries takes effect
// here and its initialisation order doesn't matter when this table is filled.
void sco_init(tBTM_ESCO_SETUP* p_params, UINT8 app_id) { bta_hs_co.bta_dm_sco_co_init(p_params, app_id); }
void sco_open(UINT16 handle, UINT8 pkt_size, UINT16 event) { bta_hs_co.bta_dm_sco_co_open(handle, pkt_size, event); }
void sco_close(void) { bta_hs_co.bta_dm_sco_co_close(); }
void sco_in_data(BT_HDR* p_buf, UINT8 status) { bta_hs_co.bta_dm_sco_co_in_data(p_buf, status); }
BT_HDR* sco_out_data(void) { return bta_hs_co.bta_dm_sco_co_out_data(); }

struct CoInit {
  CoInit() { bta_ag_co_reset(); }
} co_init_once;

}  // namespace

void bta_ag_co_reset(void) {
  // Values go in by position, so keep the field order of tBTA_AG_CO: co_init and sco_close share a
  // signature, and swapping them would still compile.
  bta_ag_co = {co_init, co_audio_state, co_data_open, co_data_close, sco_init,
               sco_open, sco_close, sco_in_data, sco_out_data};
}
