// What the file transfer library's files share inside the library.
#pragma once

#include "base/trace.h"
#include "stack/goep/ftp_api.h"
#include "stack/goep/goep_api.h"

// Codes the client uses inside itself: an aborted operation, and a local failure.
constexpr UINT8 FTP_RSP_ABORTED = 0x4A;
constexpr UINT8 FTP_RSP_LOCAL_FAIL = 8;

constexpr UINT32 FTP_TRACE_TYPE_ERROR = 0x000B0000;
constexpr UINT32 FTP_TRACE_TYPE_WARNING = 0x000B0001;
constexpr UINT32 FTP_TRACE_TYPE_EVENT = 0x000B0003;
constexpr UINT32 FTP_TRACE_TYPE_DEBUG = 0x000B0004;
#define FTP_TRACE(level, type, ...) \
  do { if (ftp_cb.trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define FTP_TRACE_ERROR(...) FTP_TRACE(BT_TRACE_LEVEL_ERROR, FTP_TRACE_TYPE_ERROR, __VA_ARGS__)
#define FTP_TRACE_WARNING(...) FTP_TRACE(BT_TRACE_LEVEL_WARNING, FTP_TRACE_TYPE_WARNING, __VA_ARGS__)
#define FTP_TRACE_EVENT(...) FTP_TRACE(BT_TRACE_LEVEL_EVENT, FTP_TRACE_TYPE_EVENT, __VA_ARGS__)
#define FTP_TRACE_DEBUG(...) FTP_TRACE(BT_TRACE_LEVEL_DEBUG, FTP_TRACE_TYPE_DEBUG, __VA_ARGS__)

// Fills btu_seams.FTP_Init and registers both halves' routes (goep_install_seams).
void ftp_install(void);
