// The stack as the fuzz targets start it: the layers reset and installed on a device that is up,
// with HCI commands going to the target's own hook (the command window open wide, so nothing
// waits for a controller that is not there).
#pragma once

#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"

inline void FuzzStackUp(void (*hci_send)(BT_HDR* p_buf, UINT16 event), UINT32 leave_out) {
  BTE_Init();
  corvane_reset_layers();
  btm_acl_init();
  btu_default_dev = {};
  btu_default_dev.device_up = TRUE;
  btu_default_dev.state = 1;
  btu_seams.hci_send = hci_send;
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  corvane_install_layers(leave_out);
}
