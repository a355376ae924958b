// The PAN call-outs: no network interface stands behind PAN here, so an opened connection is only
// declared ready to receive and a frame to send is traced and freed.
#include "app/profiles/profiles_install.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "stack/pan/bta_pan.h"

void bta_pan_co_open(UINT16 handle, UINT8 app_id, UINT8 local_role, UINT8 peer_role, const BD_ADDR /*peer_addr*/) {
  APPL_TRACE_EVENT("bta_pan_co_open (handle %d, app_id %d, lrole %d, prole %d)", handle, app_id, local_role,
                   peer_role);
  bta_pan_ci_rx_ready(handle);
}

// The call-out owns the buffer.
void bta_pan_co_tx_writebuf(UINT16 /*handle*/, UINT8 /*app_id*/, const BD_ADDR /*src*/, const BD_ADDR /*dst*/,
                            UINT16 /*protocol*/, BT_HDR* p_buf, BOOLEAN /*ext*/, BOOLEAN /*forward*/) {
  APPL_TRACE_DEBUG("bta_pan_co_tx_writebuf");
  if (p_buf != nullptr) GKI_freebuf(p_buf);
}

void btapp_pan_co_install() {
  bta_pan_seams.co_open = bta_pan_co_open;
  bta_pan_seams.co_tx_writebuf = bta_pan_co_tx_writebuf;
}
