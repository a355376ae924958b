// The device manager's two message handlers and the seams its later parts fill: the action table
// of module 1 (one action per event), the search state machine of module 2, the EIR hook, the
// disabling flag and the sniff-subrating record.
#include "bta/dm/bta_dm_int.h"

tBTA_DM_SEAMS bta_dm_seams;
tBTA_DM_SEAM_RECORD bta_dm_seam_record;

namespace {

void record_action(BT_HDR* p_msg) {
  bta_dm_seam_record.last_action_event = p_msg->event;
  ++bta_dm_seam_record.actions;
}

void record_search(BT_HDR* p_msg) {
  bta_dm_seam_record.last_search_event = p_msg->event;
  ++bta_dm_seam_record.searches;
}

void eir_nothing(UINT16, BOOLEAN) {}
BOOLEAN not_disabling(void) { return FALSE; }
BOOLEAN no_ssr(const BD_ADDR) { return FALSE; }

struct SeamsInit {
  SeamsInit() { bta_dm_seams_reset(); }
} seams_init;

}  // namespace

void bta_dm_seams_reset(void) {
  for (tBTA_DM_ACTION*& action : bta_dm_seams.action) action = record_action;
  bta_dm_seams.search_sm_execute = record_search;
  bta_dm_seams.eir_update_uuid = eir_nothing;
  bta_dm_seams.disabling = not_disabling;
  bta_dm_seams.use_ssr = no_ssr;
  bta_dm_seam_record = {};
}

BOOLEAN bta_dm_sm_execute(BT_HDR* p_msg) {
  const UINT8 event = static_cast<UINT8>(p_msg->event & 0x00FF);
  APPL_TRACE_EVENT("bta_dm_sm_execute event:0x%x", event);
  if (event < BTA_DM_NUM_ACTIONS) bta_dm_seams.action[event](p_msg);
  return TRUE;
}

BOOLEAN bta_dm_search_sm_execute(BT_HDR* p_msg) {
  bta_dm_seams.search_sm_execute(p_msg);
  return TRUE;
}
