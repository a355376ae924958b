// Decoder entry points for ACL and SCO data. Each tests its switch first (no lock
// while off), then writes the lines of one packet under the trace lock. Packets are read only
// within the buffer's own length, whatever their length fields say.
#include "base/trace.h"
#include "stack/trace/disp_int.h"
#include "stack/trace/trace_api.h"

namespace {

// The bytes sit in the same allocation as the header struct, offset bytes past its end, so the
// pointer is good only while p_buf is.
const UINT8* packet(const BT_HDR* p_buf) { return reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset; }
// Low byte first: 0x34 0x12 gives 0x1234. The caller must have checked that two bytes are there.
UINT16 le16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }

// Compared with the whole first header word, so it matches only when the boundary and broadcast
// bits above the handle are zero.
constexpr UINT16 kMultiAvHandle = 0x0AAA;
constexpr int kDumpCap = 32;
constexpr UINT16 kSmpCid = 0x0006;
constexpr UINT16 kBredrSmpCid = 0x0007;

// The || binds tighter than ?:, so either test yields the full count. Of 100 bytes, 32 are dumped,
// or all 100 with the whole-payload switch on.
int dump_count(int count) { return (DispDataSwitch & DISP_DATA_WHOLE_PAYLOAD) || count < kDumpCap ? count : kDumpCap; }

// " 0x%02x" for each of the first three payload bytes that are there, then " ...".
void first_bytes(DispBuf& b, const UINT8* payload, int have) {
  disp_append(b, "Data:");
  for (int i = 0; i < 3 && i < have; ++i) disp_append(b, " 0x%02x", payload[i]);
  disp_append(b, " ...");
}

// A payload dump; an L2CAP packet that starts on a security manager channel shows its basic
// header and opcode only, the rest being key material.
void payload_dump(const UINT8* payload, int have, bool starts) {
  // The channel id is the second 16-bit field of the L2CAP header. Up to five bytes there is
  // nothing beyond the opcode to hold back.
  if (starts && have > 5) {
    const UINT16 cid = le16(payload + 2);
    if (cid == kSmpCid || cid == kBredrSmpCid) {
      // The fixed 5 bypasses dump_count, so the whole-payload switch cannot widen this dump. With
      // 21 bytes present, 16 are reported as not shown.
      DispHexDump(payload, "Data", 5, DISP_TRACE_LAYER_HCI, DispTraceKind);
      DispLine("    <%d bytes not shown>", have - 5);
      return;
    }
  }
  DispHexDump(payload, "Data", dump_count(have), DISP_TRACE_LAYER_HCI, DispTraceKind);
}

// Reads the first four payload bytes unchecked; DispHciAclData calls it only when have is at least
// 4.
void multi_av(int len, const UINT8* payload, int have) {
  const int sinks = payload[0];
  const UINT8 mask = payload[1];
  const int av_len = le16(payload + 2);
  DispLine("SENT MULTI-AV Data to HCI. Handle: 0x%04x Len: %d SNK cnt:%d  FCR msk:0x%x AV len:%d", kMultiAvHandle, len,
           sinks, mask, av_len);
  int at = 4;
  // only the entries the packet holds
  for (int i = 0; i < sinks && have - at >= 12; ++i, at += 12) {
    const UINT8* e = payload + at;
    const UINT16 word = le16(e);
    // The mask has eight bits, so a sink numbered 8 or higher takes the short form. Entries take
    // 12 bytes either way, which keeps the stride fixed.
    if (i < 8 && (mask & (1u << i))) {
      DispLine("[%d] HCI Handle: 0x%03x  Boundary: %d  Brdcst: %d  Len: %d  L2CAP len:%d, cid:0x%x, control:0x%x, fcs:0x%x", i,
               word & 0x0FFF, (word >> 12) & 0x3, (word >> 14) & 0x3, le16(e + 2), le16(e + 4), le16(e + 6), le16(e + 8),
               le16(e + 10));
    } else {
      DispLine("[%d] HCI Handle: 0x%03x  Boundary: %d  Brdcst: %d  Len: %d  L2CAP len:%d, cid:0x%x", i, word & 0x0FFF,
               (word >> 12) & 0x3, (word >> 14) & 0x3, le16(e + 2), le16(e + 4), le16(e + 6));
    }
  }
  if (at > have) at = have;
  if ((mask & 0x80) && have - at >= 2) at += 2;
  // With two sinks the audio starts at 4 + 24 = 28; of 700 bytes present 672 are left, so an
  // av_len of 600 stands.
  const int audio = av_len < have - at ? av_len : have - at;
  DispHexDump(payload + at, "Data", dump_count(audio), DISP_TRACE_LAYER_HCI, DispTraceKind);
}

}  // namespace

void DispHciAclData(BT_HDR* p_buf, UINT8 is_rcvd) {
  if (p_buf == nullptr) return;
  const UINT8* p = packet(p_buf);
  const int present = p_buf->len;
  const int len = present >= 4 ? le16(p + 2) : 0;
  const UINT8* payload = p + 4;
  const int have = present >= 4 ? (len < present - 4 ? len : present - 4) : 0;
  // Counting comes before the switch test, so the connection's byte totals advance even while
  // nothing is traced.
  DispConnCountBytes(static_cast<UINT16>(len), payload, is_rcvd);
  if (!(DispDataSwitch & DISP_DATA_ACL_SCO) || !TraceHasReader()) return;
  DispTraceLock();
  DispTraceKind = is_rcvd ? DISP_KIND_DATA_RCVD : DISP_KIND_DATA_SENT;
  DispLine("--");
  const char* head = is_rcvd ? "RCVD ACL Data from HCI." : "SENT ACL Data to HCI.";
  if (present < 4) {
    DispLine("%s Packet of %d bytes, shorter than its header", head, present);
  } else {
    const UINT16 word = le16(p);
    if (!is_rcvd && word == kMultiAvHandle && have >= 4) {
      multi_av(len, payload, have);
    } else {
      DispBuf b;
      disp_append(b, "%s Handle: 0x%03x  Boundary: %d  Brdcst: %d  Len: %d  ", head, word & 0x0FFF, (word >> 12) & 0x3,
                  (word >> 14) & 0x3, len);
      first_bytes(b, payload, have);
      disp_emit(b);
      // Boundary value 1 marks a continuing fragment. It has no L2CAP header, so its third and
      // fourth bytes must not be taken for a channel id.
      payload_dump(payload, have, ((word >> 12) & 0x3) != 1);
    }
  }
  DispLine("--");
  DispTraceUnlock();
}

void DispHciScoData(BT_HDR* p_buf, UINT8 is_rcvd) {
  if (p_buf == nullptr || !(DispDataSwitch & DISP_DATA_ACL_SCO) || !TraceHasReader()) return;
  const UINT8* p = packet(p_buf);
  const int present = p_buf->len;
  DispTraceLock();
  DispTraceKind = is_rcvd ? DISP_KIND_SCO_RCVD : DISP_KIND_SCO_SENT;
  DispLine("--");
  const char* head = is_rcvd ? "RCVD SCO Data from HCI." : "SENT SCO Data to HCI.";
  if (present < 3) {
    DispLine("%s Packet of %d bytes, shorter than its header", head, present);
  } else {
    // The SCO header is three bytes with a one-byte length. A declared 60 with 43 bytes present
    // gives 40 to show.
    const int len = p[2];
    const int have = len < present - 3 ? len : present - 3;
    DispBuf b;
    disp_append(b, "%s Handle: 0x%03x  Len: %d  ", head, le16(p) & 0x0FFF, len);
    first_bytes(b, p + 3, have);
    disp_emit(b);
    DispHexDump(p + 3, "Data", dump_count(have), DISP_TRACE_LAYER_HCI, DispTraceKind);
  }
  DispLine("--");
  DispTraceUnlock();
}
