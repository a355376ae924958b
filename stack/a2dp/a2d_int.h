// A2DP library internals.
#pragma once

#include "base/bt_types.h"
#include "base/trace.h"
#include "stack/a2dp/a2d_api.h"

struct tA2D_FIND_CB {
  tSDP_DISCOVERY_DB* p_db;  // the caller's, while a search runs
  UINT16 service_uuid;      // 0 when no search runs
  tA2D_FIND_CBACK* p_cback;
};

struct tA2D_CB {
  tA2D_FIND_CB find;
  UINT16 avdt_sdp_ver;
  UINT8 trace_level;
  bool sbc_check_armed;     // A2D_SbcChkFrInit has seen its first frame
  UINT8 sbc_check_header;   // that frame's header byte
};

extern tA2D_CB a2d_cb;

constexpr UINT32 A2D_TRACE_TYPE_ERROR = 0x00150000;
constexpr UINT32 A2D_TRACE_TYPE_API = 0x00150002;
constexpr UINT32 A2D_TRACE_TYPE_DEBUG = 0x00150004;
#define A2D_TRACE_ERROR(...) \
  do { if (a2d_cb.trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(A2D_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define A2D_TRACE_API(...) \
  do { if (a2d_cb.trace_level >= BT_TRACE_LEVEL_API) TraceMsg(A2D_TRACE_TYPE_API, __VA_ARGS__); } while (0)
#define A2D_TRACE_DEBUG(...) \
  do { if (a2d_cb.trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(A2D_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)
