// Vendor-specific HCI commands of the controller, and the record their completion callbacks get.
#pragma once

#include "base/bt_types.h"

// Handed to a vendor command's callback: the opcode and the return parameters (status first).
// For a Command Status the parameters are the single status byte.
struct tBTM_VSC_CMPL {
  UINT16 opcode;
  UINT16 param_len;
  UINT8* p_param_buf;
};
typedef void(tBTM_VSC_CMPL_CB)(tBTM_VSC_CMPL* p_params);

// Device manager status codes used here.
constexpr UINT8 BTM_SUCCESS = 0;
constexpr UINT8 BTM_CMD_STARTED = 1;
constexpr UINT8 BTM_NO_RESOURCES = 3;

// Sends vendor command `opcode` (0xFC is ORed into its high byte) with `param_len` parameter bytes.
// 1 when a callback was given (it gets the completion), 0 without one, 3 without a buffer.
UINT8 BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len, const UINT8* p_param_buf,
                                tBTM_VSC_CMPL_CB* p_cb);
