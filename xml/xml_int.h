// Internals of xml/ shared by its sources (not for use outside xml/).
#pragma once

#include "base/trace.h"
#include "xml/xml_api.h"

extern UINT8 xml_trace_level;

constexpr UINT32 XML_TRACE_TYPE_ERROR = 0x00270000;
constexpr UINT32 XML_TRACE_TYPE_WARNING = 0x00270001;
constexpr UINT32 XML_TRACE_TYPE_DEBUG = 0x00270004;

#define XML_TRACE_ERROR(...) \
  do { if (xml_trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(XML_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define XML_TRACE_WARNING(...) \
  do { if (xml_trace_level >= BT_TRACE_LEVEL_WARNING) TraceMsg(XML_TRACE_TYPE_WARNING, __VA_ARGS__); } while (0)
#define XML_TRACE_DEBUG(...) \
  do { if (xml_trace_level >= BT_TRACE_LEVEL_DEBUG) TraceMsg(XML_TRACE_TYPE_DEBUG, __VA_ARGS__); } while (0)

// Replaces the five named references, numeric character references (as UTF-8) and line ends in
// place; returns the new length.
UINT16 xml_decode_text(UINT8* p, UINT16 len, BOOLEAN attribute);
