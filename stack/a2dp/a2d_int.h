// A2DP library internals.
#pragma once

#include "base/bt_types.h"

struct tA2D_CB {
  UINT16 avdt_sdp_ver;
  UINT8 trace_level;
  bool sbc_check_armed;     // A2D_SbcChkFrInit has seen its first frame
  UINT8 sbc_check_header;   // that frame's header byte
};

extern tA2D_CB a2d_cb;
