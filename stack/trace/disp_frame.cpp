// The decoders' frame: switches, kind, lock, line writers, hex dump, connection table and the
// scalar printers.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/trace.h"
#include "os/sync.h"
#include "stack/trace/disp_int.h"
#include "stack/trace/trace_api.h"

// Supplies the shared base for the trace decoders: global switches, a lock, line output,
// bounds-checked reading, and printers for simple field types. A field printer claims its bytes
// with disp_take, formats them into a fixed-size buffer and hands the line to TraceMsg through
// disp_emit. The global kind and line type choose how a line is tagged, so they must be set before
// a line is printed. Nothing here takes the lock by itself; code that needs the switches, the kind
// and the connection table to stay consistent has to hold it around the decoding.
UINT32 DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT;
UINT32 DispDataSwitch = 0;
UINT8 DispVendorHexSwitch = 0;
UINT8 DispTraceKind = 0;
tDISP_CONN_STATS DispConnStats;

namespace {
// A function-local static would be initialised on first use from whichever thread decodes first;
// a namespace-scope mutex is ready before any packet (os::Mutex has a constexpr constructor).
os::Mutex g_trace_lock;
}  // namespace

void DispTraceLock(void) { g_trace_lock.lock(); }
void DispTraceUnlock(void) { g_trace_lock.unlock(); }

void disp_reset_state(void) {
  DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT;
  DispDataSwitch = 0;
  DispVendorHexSwitch = 0;
  DispTraceKind = 0;
  std::memset(&DispConnStats, 0, sizeof(DispConnStats));
  disp_pdu_reset_kinds();
  disp_hcp_reset();
}

// Appends at b.len and clips at the end of the buffer, so a long line is shortened and stays
// terminated. vsnprintf returns the length the text would have needed: with room for 10 and 15
// characters to write, 9 are stored and len is set to the last index, not moved by 15. A full
// buffer ignores further appends.
void disp_vappend(DispBuf& b, const char* format, va_list args) {
  if (b.len >= static_cast<int>(sizeof(b.text)) - 1) return;
  const int room = static_cast<int>(sizeof(b.text)) - b.len;
  const int n = std::vsnprintf(b.text + b.len, room, format, args);
  if (n < 0) return;
  b.len = n < room ? b.len + n : static_cast<int>(sizeof(b.text)) - 1;
}

void disp_append(DispBuf& b, const char* format, ...) {
  va_list args;
  va_start(args, format);
  disp_vappend(b, format, args);
  va_end(args);
}

UINT32 disp_line_type = 0;

void disp_emit(const DispBuf& b) {
  // A nonzero disp_line_type replaces the whole type; otherwise it is built from the base and the
  // current kind. The text goes through %s because it may contain percent signs taken from packet
  // data.
  TraceMsg(disp_line_type != 0 ? disp_line_type : DISP_TRACE_TYPE_BASE | DispTraceKind, "%s", b.text);
}

void DispLine(const char* format, ...) {
  DispBuf b;
  va_list args;
  va_start(args, format);
  disp_vappend(b, format, args);
  va_end(args);
  disp_emit(b);
}

void DispLabelLine(const char* label, const char* text) { DispLine("%40s : %s", label, text); }

// Every cursor read of the field printers below depends on this check. On success *field points
// into the packet, with no copy made, and the cursor moves n bytes. On failure *field is not
// written, so it must not be used, and a null label suppresses the missing-field line.
bool disp_take(DispCursor& c, int n, const char* label, const UINT8** field) {
  // The distance is compared instead of forming c.p + n, which could point outside the buffer.
  // Zero bytes can be taken even at the end.
  if (n < 0 || c.p > c.end || c.end - c.p < n) {
    if (label != nullptr) DispLabelLine(label, DISP_MISSING_TEXT);
    // Moving to the end drops the leftover bytes, so a later, smaller field cannot be decoded from
    // the middle of a broken one. With 3 bytes left, a 4-byte take fails and so does a 1-byte take
    // after it.
    c.p = c.end;
    c.short_read = true;
    return false;
  }
  *field = c.p;
  c.p += n;
  return true;
}

// Dumps sixteen bytes per row under a type built from the arguments, independent of the global
// kind. It has no cursor, so the caller must make sure count bytes are readable. It returns the
// position after them.
const UINT8* DispHexDump(const UINT8* p, const char* label, int count, UINT32 layer, UINT8 kind) {
  const UINT32 type = layer | 0x200 | kind;
  if (label != nullptr) TraceMsg(type, "%s:", label);
  char row[8 + 16 * 3 + 1];
  char printable[17];
  auto start_row = [&](int offset) {
    // The mask keeps the offset at four digits, so a full row fits in the buffer; offsets start
    // again at 0000 after 65536 bytes.
    std::snprintf(row, sizeof(row), "%04x: ", offset & 0xFFFF);
    std::memset(printable, ' ', 16);
    printable[16] = 0;
  };
  start_row(0);
  int i = 0;
  for (; i < count; ++i) {
    // A full row is sent only when another byte follows, so the call after the loop always has the
    // last row to send. For 20 bytes, row 0000 goes out at i = 16 and row 0010 holds the other
    // four.
    if (i != 0 && i % 16 == 0) {
      TraceMsg(type, "    %s  %s", row, printable);
      start_row(i);
    }
    const size_t used = std::strlen(row);
    std::snprintf(row + used, sizeof(row) - used, "%02x ", p[i]);
    printable[i % 16] = (p[i] >= 32 && p[i] <= 122) ? static_cast<char>(p[i]) : '.';
  }
  // Pads a partial last row: 20 bytes leave 4, so twelve blanks are added. An exact multiple of 16
  // needs none.
  for (int pad = count > 0 ? count % 16 : 0; pad != 0 && pad < 16; ++pad) std::strcat(row, "   ");
  if (count <= 0) {
    // an empty dump still shows one row of blanks
    for (int k = 0; k < 16; ++k) std::strcat(row, "   ");
  }
  TraceMsg(type, "    %s  %s", row, printable);
  return p + (count > 0 ? count : 0);
}

// Returns the index of the entry it used, or DISP_CONN_ENTRIES if the table was full or the handle
// was not found, so check the result before using it as an index.
int DispConnTrack(const UINT8* p_handle, UINT8 action) {
  tDISP_CONN_STATS& s = DispConnStats;
  // Handled before the handle is read, so p_handle is not used for a clear.
  if (action == DISP_CONN_CLEAR) {
    std::memset(&s, 0, sizeof(s));
    return 0;
  }
  const UINT16 handle = static_cast<UINT16>(p_handle[0] | (p_handle[1] << 8));
  int i = 0;
  if (action == DISP_CONN_RECORD) {
    for (; i < DISP_CONN_ENTRIES; ++i) {
      // Takes the first free slot without looking for the same handle elsewhere, so recording a
      // handle twice fills two entries.
      if (!s.conn[i].in_use) {
        s.conn[i].handle = handle;
        s.conn[i].in_use = 1;
        ++s.num_in_use;
        break;
      }
    }
    return i;
  }
  if (action == DISP_CONN_FORGET) {
    // the first entry with this handle, whether in use or not: the handle stays after a forget
    for (; i < DISP_CONN_ENTRIES; ++i) {
      if (s.conn[i].handle == handle) {
        s.conn[i].in_use = 0;
        // The test keeps the count from wrapping below zero.
        if (s.num_in_use != 0) --s.num_in_use;
        break;
      }
    }
  }
  return i;
}

UINT16 DispConnCountBytes(UINT16 len, const UINT8* /*p*/, UINT8 direction) {
  if (DispConnStats.counting == 1) {
    // Direction 0 counts as sent and any other value as received. Both counters of that direction
    // grow together, and len is returned unchanged whether counting is on or not.
    UINT32* counters = direction == 0 ? DispConnStats.sent_bytes : DispConnStats.rcvd_bytes;
    counters[0] += len;
    counters[1] += len;
  }
  return len;
}

namespace {

// Builds a little-endian number from the highest byte down, so 34 12 gives 0x1234. The result has
// 32 bits, so n should not exceed 4.
UINT32 le(const UINT8* f, int n) {
  UINT32 v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | f[i];
  return v;
}

// Prints an n-byte field with its last byte first, for values sent least significant byte first
// that are too long for le.
const UINT8* rev_bytes(const char* label, DispCursor& c, int n) {
  const UINT8* f;
  if (!disp_take(c, n, label, &f)) return c.p;
  DispBuf b;
  disp_append(b, "%40s : ", label);
  for (int i = n - 1; i >= 0; --i) disp_append(b, "%02x ", f[i]);
  disp_emit(b);
  return c.p;
}

}  // namespace

UINT32 disp_le(const UINT8* f, int n) { return le(f, n); }

const UINT8* DispU8(const char* label, DispCursor& c) {
  const UINT8* f;
  if (disp_take(c, 1, label, &f)) DispLine("%40s : %u (0x%02x)", label, f[0], f[0]);
  return c.p;
}

const UINT8* DispU16(const char* label, DispCursor& c) {
  const UINT8* f;
  if (disp_take(c, 2, label, &f)) DispLine("%40s : %u (0x%04x)", label, le(f, 2), le(f, 2));
  return c.p;
}

const UINT8* DispU32(const char* label, DispCursor& c) {
  const UINT8* f;
  if (disp_take(c, 4, label, &f)) DispLine("%40s : %u (0x%08x)", label, le(f, 4), le(f, 4));
  return c.p;
}

const UINT8* DispS8(const char* label, DispCursor& c) {
  const UINT8* f;
  if (disp_take(c, 1, label, &f)) DispLine("%40s : %d (0x%02x)", label, static_cast<INT8>(f[0]), f[0]);
  return c.p;
}

const UINT8* DispS16(const char* label, DispCursor& c) {
  const UINT8* f;
  if (disp_take(c, 2, label, &f)) {
    // Keeping the unsigned value as well gives a four-digit hex form. FF F6 in number order prints
    // as -10 (0xfff6), where the signed value would be widened to eight digits.
    const UINT16 v = static_cast<UINT16>(le(f, 2));
    DispLine("%40s : %d (0x%04x)", label, static_cast<INT16>(v), v);
  }
  return c.p;
}

const UINT8* DispBdAddr(const char* label, DispCursor& c) {
  const UINT8* f;
  if (disp_take(c, 6, label, &f))
    DispLine("%40s : %02x-%02x-%02x-%02x-%02x-%02x", label, f[5], f[4], f[3], f[2], f[1], f[0]);
  return c.p;
}

const UINT8* DispDevClass(const char* label, DispCursor& c) {
  const UINT8* f;
  if (disp_take(c, 3, label, &f)) DispLine("%40s : %02x-%02x-%02x", label, f[2], f[1], f[0]);
  return c.p;
}

const UINT8* DispRevBytes5(const char* label, DispCursor& c) { return rev_bytes(label, c, 5); }
const UINT8* DispRevBytes8(const char* label, DispCursor& c) { return rev_bytes(label, c, 8); }
const UINT8* DispRevBytes10(const char* label, DispCursor& c) { return rev_bytes(label, c, 10); }
const UINT8* DispRevBytes16(const char* label, DispCursor& c) { return rev_bytes(label, c, 16); }

// Prints bytes already taken, sixteen to a row. The first row carries the label; later rows carry
// the fixed label or, if that is null, their hex offset. Twenty bytes without a fixed label give a
// second row marked 10.
void disp_byte_rows(const char* label, const UINT8* f, int count, const char* fixed_row_label) {
  for (int row = 0; row * 16 < count; ++row) {
    DispBuf b;
    if (row == 0) {
      disp_append(b, "%40s : ", label);
    } else if (fixed_row_label != nullptr) {
      disp_append(b, "%40s : ", fixed_row_label);
    } else {
      char offset[12];
      std::snprintf(offset, sizeof(offset), "%02X", row * 16);
      disp_append(b, "%40s : ", offset);
    }
    for (int i = row * 16; i < count && i < row * 16 + 16; ++i) disp_append(b, "%02x ", f[i]);
    disp_emit(b);
  }
}

const UINT8* DispByteRows(const char* label, DispCursor& c, int count) {
  if (count <= 0) return c.p;
  const UINT8* f;
  if (disp_take(c, count, label, &f)) disp_byte_rows(label, f, count, nullptr);
  return c.p;
}

const UINT8* DispU32Array(const char* label, DispCursor& c, int count) {
  // A negative count becomes zero, which prints the label with no values.
  if (count < 0) count = 0;
  const UINT8* f;
  if (!disp_take(c, count * 4, label, &f)) return c.p;
  DispBuf b;
  disp_append(b, "%40s : ", label);
  for (int i = 0; i < count; ++i) disp_append(b, "%08x ", le(f + 4 * i, 4));
  disp_emit(b);
  return c.p;
}

// A peer's text, escaped like EscapeControlChars does, into a fixed buffer.
void disp_escape(char* out, int out_size, const UINT8* text, int len) {
  // out_size must be at least 1, because the terminator is always written.
  int o = 0;
  for (int i = 0; i < len; ++i) {
    const UINT8 ch = text[i];
    char piece[5];
    if (ch == '\r') {
      std::memcpy(piece, "\\r", 3);
    } else if (ch == '\n') {
      std::memcpy(piece, "\\n", 3);
    } else if (ch == '\t') {
      std::memcpy(piece, "\\t", 3);
    } else if (ch < 0x20 || ch == 0x7F) {
      std::snprintf(piece, sizeof(piece), "\\x%02X", ch);
    } else {
      piece[0] = static_cast<char>(ch);
      piece[1] = 0;
    }
    const int n = static_cast<int>(std::strlen(piece));
    // Stops before a piece that would not fit with the terminator, so an escape is never cut in
    // half.
    if (o + n >= out_size) break;
    std::memcpy(out + o, piece, n);
    o += n;
  }
  out[o] = 0;
}

const UINT8* DispName248(const char* label, DispCursor& c) {
  constexpr int kNameLen = 248;
  const UINT8* f;
  // The field has a fixed size, so all 248 bytes are consumed however short the name is.
  if (!disp_take(c, kNameLen, label, &f)) return c.p;
  int len = 0;
  while (len < kNameLen && f[len] != 0) ++len;
  // An escape needs at most four characters, such as \x1F, so this size holds even a name made
  // only of control bytes.
  char text[kNameLen * 4 + 1];
  disp_escape(text, sizeof(text), f, len);
  // The printed length includes the terminating zero: abc shows 4.
  DispLine("%40s : %s  (len: %d)", label, text, len + 1);
  return c.p;
}

const UINT8* DispSecret(const char* label, DispCursor& c, int count) {
  const UINT8* f;
  // Only the size is printed. The bytes are consumed to keep the following fields aligned, and the
  // field pointer is not read.
  if (disp_take(c, count, label, &f)) DispLine("%40s : <%d bytes not shown>", label, count);
  return c.p;
}

const UINT8* DispPinCode(const char* label, DispCursor& c, int count) {
  constexpr int kPinField = 16;
  const UINT8* f;
  // The PIN always fills 16 bytes on the wire, so the cursor moves by 16 whatever count says. For
  // count = 4 the line reports 4 bytes, and the clamping below affects only that number.
  if (!disp_take(c, kPinField, label, &f)) return c.p;
  if (count < 0) count = 0;
  if (count > kPinField) count = kPinField;
  DispLine("%40s : <%d bytes not shown>", label, count);
  return c.p;
}

const UINT8* DispEnabled(const char* label, DispCursor& c) {
  const UINT8* f;
  if (disp_take(c, 1, label, &f))
    DispLine("%40s : %s (%02x)", label, f[0] == 0 ? "Disabled" : f[0] == 1 ? "Enabled" : "Unknown", f[0]);
  return c.p;
}

const UINT8* DispUsed(const char* label, DispCursor& c) {
  const UINT8* f;
  if (disp_take(c, 1, label, &f)) DispLine("%40s : %s (%02x)", label, f[0] == 0 ? "Not Used" : "Used", f[0]);
  return c.p;
}

// names must hold at least limit entries, since the byte indexes it directly. With limit 3, values
// 0 to 2 print their name, and 3 prints the error line with 2 as the highest accepted value.
const UINT8* DispEnumLimited(const char* label, DispCursor& c, const char* const* names, int limit) {
  const UINT8* f;
  if (!disp_take(c, 1, label, &f)) return c.p;
  if (f[0] < limit)
    DispLine("%40s : %u (0x%02x) (%s)", label, f[0], f[0], names[f[0]]);
  else
    DispLine("%40s : Bad Parameter - Limit value: %d, Value Requested: %d", label, limit - 1, f[0]);
  return c.p;
}
