/*
 * Gives the sample UI a table of hands-free operations. Most entries are the unit's own functions;
 * the two local ones read shared state under the hands-free lock and hand out copies.
 */
#include "services/phone/phone_ui_seam.h"

#include "services/phone/btapp_hs.h"

namespace {

BOOLEAN registered() {
  HfpLock lock(hfp_mutex());
  return btui_hsc_cb.registered;
}

// Copies the fields out while the lock is held, so the UI never keeps a pointer into the live
// entry. An unknown handle gives FALSE and leaves p_out as it was.
BOOLEAN conn(UINT16 handle, tBTUI_HS_CONN_VIEW* p_out) {
  HfpLock lock(hfp_mutex());
  const tBTUI_HS_CONN* p = btapp_hs_conn(handle);
  if (p == nullptr) return FALSE;
  p_out->service = p->service;
  p_out->is_open = p->is_open;
  p_out->call_ind = p->ind_val[BTUI_HS_IND_CALL];
  p_out->callsetup_ind = p->ind_val[BTUI_HS_IND_CALLSETUP];
  p_out->callheld_ind = p->ind_val[BTUI_HS_IND_CALLHELD];
  p_out->peer_features = p->peer_features;
  p_out->call_state = p->call_state;
  return TRUE;
}

}  // namespace

tBTUI_HS_SEAM btapp_hs_ui_seam() {
  // The entries are matched by position, so their order must follow the members of tBTUI_HS_SEAM.
  return {
      btapp_hs_register,
      btapp_hs_deregister,
      registered,
      conn,
      btapp_hs_find_call_conn,
      btapp_hs_get_open_conn_mask,
      btapp_hs_answer_call,
      btapp_hs_reject_call,
      btapp_hs_end_call,
      btapp_hs_audio_transfer,
      btapp_hs_command,
      btapp_hs_chld_hold_accept,
      btapp_hs_chld_release_held,
      btapp_hs_chld_release_accept,
      btapp_hs_chld_join_calls,
      btapp_hs_chld_transfer,
      btapp_hs_toggle_voice_recognition,
      btapp_hs_redial,
      btapp_hs_call_button,
      btapp_hs_close,
      btapp_hs_reconnect_last,
      btapp_hs_propagate_spk_gain,
      btapp_hs_propagate_mic_gain,
      btapp_hs_store_device_services,
  };
}
