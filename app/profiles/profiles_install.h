// The classic profile applications as main/ installs them: the audio gateway's and the message
// access server's starts and message handlers, the message store's call-outs, the file-system
// call-outs and session store, the HID host tables, the PAN call-outs. Nothing for the host's seams.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "host/server_hooks.h"

host::ServiceInstall corvane_install_app_profiles();

void btapp_pan_co_install();
void bta_pan_co_open(UINT16 handle, UINT8 app_id, UINT8 local_role, UINT8 peer_role, const BD_ADDR peer_addr);
void bta_pan_co_tx_writebuf(UINT16 handle, UINT8 app_id, const BD_ADDR src, const BD_ADDR dst, UINT16 protocol,
                            BT_HDR* p_buf, BOOLEAN ext, BOOLEAN forward);
