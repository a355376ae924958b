// What the object push library's files share inside the library.
#pragma once

#include "base/trace.h"
#include "stack/goep/ftp_int.h"
#include "stack/goep/opp_api.h"

// A local failure inside the client (reported as status 1).
constexpr UINT8 OPP_RSP_LOCAL_FAIL = 8;

#define OPP_TRACE(level, type, ...) \
  do { if (opp_cb.trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define OPP_TRACE_ERROR(...) OPP_TRACE(BT_TRACE_LEVEL_ERROR, FTP_TRACE_TYPE_ERROR, __VA_ARGS__)
#define OPP_TRACE_WARNING(...) OPP_TRACE(BT_TRACE_LEVEL_WARNING, FTP_TRACE_TYPE_WARNING, __VA_ARGS__)
#define OPP_TRACE_EVENT(...) OPP_TRACE(BT_TRACE_LEVEL_EVENT, FTP_TRACE_TYPE_EVENT, __VA_ARGS__)
#define OPP_TRACE_DEBUG(...) OPP_TRACE(BT_TRACE_LEVEL_DEBUG, FTP_TRACE_TYPE_DEBUG, __VA_ARGS__)

// Fills btu_seams.OPP_Init and registers both halves' routes (goep_install_seams).
void opp_install(void);
