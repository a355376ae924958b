#include "services/phone/phone_control.h"

#include "gki/gki.h"
#include "services/phone/btapp_hs.h"
#include "services/phone/hfp_server.h"
#include "services/phone/phone_seam.h"

tBTAPP_DM_EVENT_CB* hfp_dm_event_receiver = nullptr;

void DisconnectPhone() {
  if (HfpLinkUp()) {
    HfpLog("Disconnect HFP\n");
    btapp_hs_close(BTUI_HS_HANDLE);
  }
  // The bridge closes its link when it is connected, and logs either way.
  phone_seam.sppserver_disconnect_by_command();
  phone_seam.btapp_gattc_profile_disconnect_ancs();
}

void HfpSetCloseFromPc() {
  HfpLock lock(hfp_mutex());
  hfp_flags.bCloseFromPC = true;
}

void HfpSetLocalDiag(BOOLEAN on) {
  {
    HfpLock lock(hfp_mutex());
    hfp_diag_mode = on != FALSE;
  }
  // The device manager reads its hooks on the BTU task.
  GkiStackLock stack;
  btapp_dm_hfp_event_register_cb(on ? nullptr : hfp_dm_event_receiver);
}
