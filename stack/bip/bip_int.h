// Internals of the imaging profile (not for use outside stack/bip/).
#pragma once

#include "base/trace.h"
#include "stack/bip/bip_api.h"

extern UINT8 bip_trace_level;

constexpr UINT32 BIP_TRACE_TYPE_ERROR = 0x000B0000;
constexpr UINT32 BIP_TRACE_TYPE_WARNING = 0x000B0001;
constexpr UINT32 BIP_TRACE_TYPE_API = 0x000B0002;
constexpr UINT32 BIP_TRACE_TYPE_EVENT = 0x000B0003;
constexpr UINT32 BIP_TRACE_TYPE_DEBUG = 0x000B0004;

#define BIP_TRACE(level, type, ...) \
  do { if (bip_trace_level >= (level)) TraceMsg((type), __VA_ARGS__); } while (0)
#define BIP_TRACE_ERROR(...) BIP_TRACE(BT_TRACE_LEVEL_ERROR, BIP_TRACE_TYPE_ERROR, __VA_ARGS__)
#define BIP_TRACE_WARNING(...) BIP_TRACE(BT_TRACE_LEVEL_WARNING, BIP_TRACE_TYPE_WARNING, __VA_ARGS__)
#define BIP_TRACE_API(...) BIP_TRACE(BT_TRACE_LEVEL_API, BIP_TRACE_TYPE_API, __VA_ARGS__)
#define BIP_TRACE_EVENT(...) BIP_TRACE(BT_TRACE_LEVEL_EVENT, BIP_TRACE_TYPE_EVENT, __VA_ARGS__)
#define BIP_TRACE_DEBUG(...) BIP_TRACE(BT_TRACE_LEVEL_DEBUG, BIP_TRACE_TYPE_DEBUG, __VA_ARGS__)
