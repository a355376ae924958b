// What the service host calls in the Bluetooth stack: start-up and shut-down, the USB transport's
// ids and the device-control calls of the start-up check and the address options.
//
// The host is built and tested before (and without) the stack, so it calls through this table.
// The stack registers its functions once at start-up (RegisterStackSeam from main/); until then
// the defaults answer as a stack that cannot find its controller.
#pragma once

#include "base/bt_types.h"

namespace host {

using tBTM_CMPL_CB = void (*)(void* data);

struct StackSeam {
  // TRUE when the stack runs afterwards (also when it already ran).
  int (*BTA_InitializeBluetooth)() = nullptr;
  int (*BTA_DeInitializeBluetooth)() = nullptr;
  void (*BTA_DisableBluetooth)() = nullptr;
  // Copies the open USB transport's ids; leaves both unchanged for other transports.
  void (*app_get_usb_vid_pid)(UINT32* vendor_id, UINT32* product_id) = nullptr;
  BOOLEAN (*BTM_IsDeviceUp)() = nullptr;
  // Hands out the local-name buffer; 0 on success.
  UINT8 (*BTM_ReadLocalDeviceName)(char** name) = nullptr;
  void (*BTM_GetLocalDeviceAddr)(BD_ADDR address) = nullptr;
  UINT8 (*BTM_SetLocalDeviceAddr)(BD_ADDR address, tBTM_CMPL_CB callback) = nullptr;
};

// Members left null keep what is registered now.
void RegisterStackSeam(const StackSeam& seam);
const StackSeam& Stack();

}  // namespace host
