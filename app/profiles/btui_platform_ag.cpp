// The phone's side of the calls the gateway reports: the control block's start values and the
// model's answers to the units' AT commands.
#include <cstring>

#include "app/profiles/btapp_ag.h"
#include "bta/sys/bta_sys.h"
#include "host/btui_cfg.h"

void btui_platform_ag_init() {
  tBTAPP_AG_INST inst[BTAPP_AG_NUM_INST];
  std::memcpy(inst, btapp_ag_cb.inst, sizeof(inst));
  const UINT8 enabled = btapp_ag_cb.enabled;
  btapp_ag_cb = {};
  // The registration already happened: keep the handles and the enable state.
  btapp_ag_cb.enabled = enabled;
  for (int i = 0; i < BTAPP_AG_NUM_INST; ++i) {
    btapp_ag_cb.inst[i].handle = inst[i].handle;
    btapp_ag_cb.inst[i].spk_gain = 7;
    btapp_ag_cb.inst[i].mic_gain = 7;
  }
  std::strcpy(btapp_ag_cb.ind, "0,0,1,3,0,3,0,0");
  btapp_ag_cb.inband_ring = (btui_cfg.ag_features & BTA_AG_FEAT_INBAND) ? 1 : 0;
  btapp_ag_cb.btrh_state = 4;
  btapp_ag_cb.atd_err_code = 255;
}

void btui_platform_ag_event(UINT8 event, tBTA_AG* p_data) {
  APPL_TRACE_DEBUG("btui_platform_ag_event: event %d handle %d", event, p_data->hdr.handle);
  btapp_ag_cb.cur_handle = p_data->hdr.handle;
  switch (event) {
    case BTA_AG_AT_CIND_EVT: {
      tBTA_AG_RES_DATA data{};
      std::memcpy(data.str, btapp_ag_cb.ind, sizeof(btapp_ag_cb.ind));
      BTA_AgResult(p_data->hdr.handle, BTA_AG_CIND_RES, &data);
      break;
    }
    default:
      break;
  }
}

const tBTUI_AG_CALL* btui_ag_get_call_in_setup() { return nullptr; }
