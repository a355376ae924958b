// VDP library internals.
#pragma once

#include "base/bt_types.h"
#include "base/trace.h"
#include "stack/vdp/vdp_api.h"

// The single search slot: VDP_FindService fills it before the SDP request, and a nonzero
// service_uuid makes the next call return busy.
struct tVDP_FIND_CB {
  tSDP_DISCOVERY_DB* p_db;  // the caller's, while a search runs
  UINT16 service_uuid;      // 0 when no search runs
  tVDP_FIND_CBACK* p_cback;
};

struct tVDP_CB {
  tVDP_FIND_CB find;
  UINT8 trace_level;
};

extern tVDP_CB vdp_cb;

constexpr UINT32 VDP_TRACE_TYPE_API = 0x00190002;
constexpr UINT32 VDP_TRACE_TYPE_DEBUG = 0x00190004;
// The do-while makes the macro one statement, so it can be the unbraced body of an if.
#define VDP_TRACE_API(...) \
  do { if (vdp_cb.trace_level >= BT_TRACE_LEVEL_API) TraceMsg(VDP_TRACE_TYPE_API, __VA_ARGS__); } while (0)
#define VDP_TRACE_DEBUG(...) \
  do { if (vdp_cb.trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(VDP_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)
