// Private to the BTU: trace-type words of its lines.
#pragma once

#include "base/bt_types.h"

constexpr UINT32 BTU_TRACE_ERROR = 0x00010000;
constexpr UINT32 BTU_TRACE_WARNING = 0x00010001;
constexpr UINT32 BTU_TRACE_API = 0x00010002;
constexpr UINT32 BTU_TRACE_EVENT = 0x00010003;
constexpr UINT32 BTU_TRACE_DEBUG = 0x00010004;
