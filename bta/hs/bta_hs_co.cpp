// The product's call-outs of the hands-free unit: traces, and the PCM voice path.
#include "bta/hs/bta_hs_co.h"

#include "bta/sys/bta_sys.h"

tBTA_HS_CO bta_hs_co;

namespace {

void co_init(void) { APPL_TRACE_DEBUG("bta_hs_co_init"); }

void co_audio_state(UINT16 handle, UINT8 app_id, UINT8 state) {
  APPL_TRACE_DEBUG("bta_hs_co_audio_state: handle %d app_id %d state %d", handle, app_id, state);
}

void co_sco_init(tBTM_ESCO_SETUP* p_params, UINT8 app_id) {
  APPL_TRACE_DEBUG("bta_dm_sco_co_init: app_id %d", app_id);
  p_params->input_data_path = BTA_DM_SCO_CO_PATH_PCM;
  p_params->output_data_path = BTA_DM_SCO_CO_PATH_PCM;
}

void co_sco_open(UINT16 handle, UINT8 pkt_size, UINT16 event) {
  APPL_TRACE_DEBUG("bta_dm_sco_co_open: handle %d pkt_size %d event 0x%04x", handle, pkt_size, event);
}

void co_sco_close(void) { APPL_TRACE_DEBUG("bta_dm_sco_co_close"); }

// On the PCM path no voice data comes over HCI; whatever does is dropped.
void co_sco_in_data(BT_HDR* p_buf, UINT8 status) {
  APPL_TRACE_DEBUG("bta_dm_sco_co_in_data: status %d", status);
  if (p_buf != nullptr) GKI_freebuf(p_buf);
}

BT_HDR* co_sco_out_data(void) { return nullptr; }

struct CoInit {
  CoInit() { bta_hs_co_reset(); }
} co_init_once;

}  // namespace

void bta_hs_co_reset(void) {
  bta_hs_co = {co_init, co_audio_state, co_sco_init, co_sco_open, co_sco_close, co_sco_in_data, co_sco_out_data};
}
