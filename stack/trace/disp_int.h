// Helpers shared by the decoders' sources.
#pragma once

#include <cstdarg>

#include "stack/trace/trace_api.h"

// One line under construction; appends stop at the buffer's end.
struct DispBuf {
  char text[DISP_LINE_BUF] = {0};
  int len = 0;
};
void disp_append(DispBuf& b, const char* format, ...);
void disp_vappend(DispBuf& b, const char* format, va_list args);
void disp_emit(const DispBuf& b);
// The trace-type word of the lines written while it is not 0 (under the trace lock: the PDU
// decoders, which keep kinds of their own); 0 gives DISP_TRACE_TYPE_BASE | DispTraceKind.
extern UINT32 disp_line_type;
// The SMP and ATT decoders' kinds back to their start value.
void disp_pdu_reset_kinds(void);
// The HCP decoder's state (its kind and the last command) back to zero.
void disp_hcp_reset(void);

// Takes n bytes for a field: on success *field points at them and the cursor moves on; else the
// label's "<missing>" line is written (when a label is given) and the cursor ends.
bool disp_take(DispCursor& c, int n, const char* label, const UINT8** field);
UINT32 disp_le(const UINT8* f, int n);
// Rows of 16 bytes; rows after the first are labelled with the offset ("%02X"), or with
// fixed_row_label when one is given.
void disp_byte_rows(const char* label, const UINT8* f, int count, const char* fixed_row_label);
void disp_escape(char* out, int out_size, const UINT8* text, int len);
