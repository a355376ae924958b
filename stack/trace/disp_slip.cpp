// The raw-frame decoder and the three-wire UART decoder: a SLIP-framed packet unescaped and shown
// header field by header field. Nothing in this system calls them; they are exported for tools.
// The source of an unescaping step is always the packet's end minus the bytes still remaining.
#include <cstdio>
#include <cstring>

#include "base/trace.h"
#include "stack/trace/disp_int.h"
#include "stack/trace/trace_api.h"

namespace {

// Turns raw byte frames and SLIP-framed UART packets into trace lines. The packet decoder strips
// the frame delimiters, then takes header, payload, data CRC and left-over bytes in that order,
// each through the same unescaping step. The count of unread source bytes, passed by pointer, is
// the only read position, so each step starts where the last one stopped. Both trace entry points
// set the trace kind and print their lines under the trace lock.
constexpr UINT8 kSlipEnd = 0xC0;
constexpr UINT8 kSlipEsc = 0xDB;
constexpr int kExtraBytesCap = 1000;
constexpr int kLinkControl = 15;

const char* packet_type_name(int type) {
  static const char* const kNames[] = {"Acknowledgement", "HCI Command", "HCI ACL Data", "HCI Synchronous Data",
                                       "HCI Event"};
  if (type <= 4) return kNames[type];
  if (type == 14) return "Vendor Specific";
  if (type == kLinkControl) return "Link Control";
  return "Reserve";
}

// The first payload byte is the low half of the code: bytes 01 7E arrive here as 0x7E01, SYNC.
const char* link_control_name(UINT16 code) {
  switch (code) {
    case 0x7E01: return "SYNC";
    case 0x7D02: return "SYNC RESPONSE";
    case 0xFC03: return "CONFIG";
    case 0x7B04: return "CONFIG RESPONSE";
    case 0xFA05: return "WAKEUP";
    case 0xF906: return "WOKEN";
    case 0x7807: return "SLEEP";
    default: return "UNKNOWN";
  }
}

// The rows of a dump; `to_end` (the left-over bytes) ends quietly where the packet ends.
UINT8 dump(const UINT8* end, UINT16* remaining, const char* label, int count, UINT8 flow, bool to_end) {
  DispLine("%s:", label);
  if (count == 0) return 0;
  UINT8 result = 0;
  for (int offset = 0; count > 0;) {
    UINT8 bytes[16];
    UINT16 produced = 0;
    result = DispSlipUnescape(end - *remaining, remaining, bytes, &produced, static_cast<UINT16>(count < 16 ? count : 16),
                              flow);
    if (result != 0) return 1;
    // A partly filled row is still printed, and the shortage shows only on the next pass: with
    // count 20 and 18 bytes left, rows of 16 and 2 appear, then nothing is produced and the
    // message follows.
    if (produced == 0) {
      if (to_end) return 0;
      DispLine("Payload is shorter than payload length");
      return 1;
    }
    char hex[16 * 3 + 1];
    char printable[17];
    int h = 0;
    for (int i = 0; i < 16; ++i) {
      if (i < produced)
        h += std::snprintf(hex + h, sizeof hex - static_cast<size_t>(h), "%02x ", bytes[i]);
      else
        h += std::snprintf(hex + h, sizeof hex - static_cast<size_t>(h), "   ");
      printable[i] = i < produced ? (bytes[i] >= 32 && bytes[i] <= 122 ? static_cast<char>(bytes[i]) : '.') : '.';
    }
    printable[16] = 0;
    DispLine("   %04x : %s : %s", offset, hex, printable);
    offset += produced;
    count -= produced;
  }
  return result;
}

}  // namespace

// `max` limits output bytes, not source bytes, so an escape pair takes two from `*remaining` for
// one in `*produced`: DB DC gives a single C0. On an error the offending bytes are already counted
// off, and `dst` keeps what came before them.
UINT8 DispSlipUnescape(const UINT8* src, UINT16* remaining, UINT8* dst, UINT16* produced, UINT16 max, UINT8 flow) {
  *produced = 0;
  while (*remaining > 0 && *produced < max) {
    const UINT8 b = *src++;
    --*remaining;
    if (b == kSlipEnd) return 1;
    UINT8 out = b;
    if (b == kSlipEsc) {
      if (*remaining == 0) return 1;
      const UINT8 n = *src++;
      --*remaining;
      if (n == 0xDC)
        out = kSlipEnd;
      else if (n == 0xDD)
        out = kSlipEsc;
      else if (n == 0xDE && flow)
        out = 0x11;
      else if (n == 0xDF && flow)
        out = 0x13;
      else
        return 1;
    } else if (flow && (b == 0x11 || b == 0x13)) {
      return 1;
    }
    dst[(*produced)++] = out;
  }
  return 0;
}

UINT8 DispSlipDump(const UINT8* data, UINT16 len, UINT16* remaining, const char* label, int count, UINT8 flow) {
  // A count above `len` would put the read position before `data`; the clamped value also goes
  // back to the caller.
  if (*remaining > len) *remaining = len;
  return dump(data + len, remaining, label, count, flow, false);
}

void DispRawFrame(const UINT8* p, UINT16 len, UINT8 is_rcvd) {
  if (p == nullptr || !(DispDecodeSwitch & DISP_DECODE_HCI) || !TraceHasReader()) return;
  DispTraceLock();
  DispTraceKind = is_rcvd ? DISP_KIND_DATA_RCVD : DISP_KIND_DATA_SENT;
  DispLine("--");
  DispLine(is_rcvd ? "RCVD Data" : "SENT Data");
  if (DispDecodeSwitch & DISP_DECODE_RAW_HEX) DispHexDump(p, "Data", len, DISP_TRACE_LAYER_HCI, DispTraceKind);
  DispLine("--");
  DispTraceUnlock();
}

void DispSlipPacket(const UINT8* p, UINT16 len, UINT8 is_rcvd, UINT8 flow) {
  if (p == nullptr || !(DispDecodeSwitch & DISP_DECODE_HCI) || !TraceHasReader()) return;
  DispTraceLock();
  DispTraceKind = is_rcvd ? DISP_KIND_DATA_RCVD : DISP_KIND_DATA_SENT;
  DispLine("--");
  DispLine(is_rcvd ? "RCVD SLIP" : "SENT SLIP");
  const UINT8* start = p;
  UINT16 n = len;
  // The delimiters must go first, since unescaping rejects a raw 0xC0. A frame of one lone C0
  // shrinks to nothing here, and the n > 0 test then keeps the tail check from reading before it.
  if (n > 0 && start[0] == kSlipEnd) {
    ++start;
    --n;
  }
  if (n > 0 && start[n - 1] == kSlipEnd) --n;
  const UINT8* end = start + n;
  UINT16 remaining = n;
  // Errors set this flag and skip the later steps instead of returning, so each path reaches the
  // unlock at the end.
  UINT8 failed = 0;
  if (n > 0) {
    UINT8 hb[4];
    UINT16 got = 0;
    failed = DispSlipUnescape(end - remaining, &remaining, hb, &got, 4, flow);
    if (!failed && got < 4) {
      DispLine("SLIP packet(%d bytes) is too short for header(4 bytes)", got);
    } else if (!failed) {
      const int type = hb[1] & 0x0F;
      // The length has 12 bits, the high nibble of byte 1 below byte 2: bytes F2 01 give type 2
      // and length 15 | 16 = 31.
      const int plen = (hb[1] >> 4) | (hb[2] << 4);
      DispLine("  Seq Number: %d", hb[0] & 7);
      DispLine("  Ack Number: %d", (hb[0] >> 3) & 7);
      DispLine("  Integrity : %d", (hb[0] >> 6) & 1);
      DispLine("  Reliable  : %d", hb[0] >> 7);
      DispLine("  PacketType: %d(%s)", type, packet_type_name(type));
      DispLine("  PayloadLen: %d(0x%03X)", plen, plen);
      DispLine("  Hdr Chksum: 0x%02X", hb[3]);
      if (remaining > 0) {
        if (type == kLinkControl && plen > 1) {
          UINT8 code[2];
          failed = DispSlipUnescape(end - remaining, &remaining, code, &got, 2, flow) || got < 2;
          // Payload bytes already shown, so that only the rest is dumped: a CONFIG payload of 4
          // bytes has its code and config byte decoded, which leaves 1 extra.
          int decoded = 2;
          if (!failed) {
            const UINT16 value = static_cast<UINT16>(code[0] | (code[1] << 8));
            DispLine("  Payload   : 0x%04X(%s)", value, link_control_name(value));
            if ((value == 0xFC03 || value == 0x7B04) && plen > 2) {
              UINT8 config;
              failed = DispSlipUnescape(end - remaining, &remaining, &config, &got, 1, flow) || got < 1;
              if (!failed) {
                decoded = 3;
                DispLine("            : Window Size  : %d", config & 7);
                DispLine("            : OOF Flow Ctrl: %d", (config >> 3) & 1);
                DispLine("            : Integrity    : %d", (config >> 4) & 1);
                DispLine("            : Version      : %d", config >> 5);
              }
            }
          }
          if (!failed && plen > decoded) failed = dump(end, &remaining, "  Extra byte:", plen - decoded, flow, false);
        } else if (plen != 0) {
          failed = dump(end, &remaining, "  Payload   ", plen, flow, false);
        }
        // Bit 6 of the first header byte announces the CRC. It is put together high byte first,
        // unlike the link control code: 12 34 shows as 0x1234.
        if (!failed && ((hb[0] >> 6) & 1) && remaining > 0) {
          UINT8 crc[2];
          failed = DispSlipUnescape(end - remaining, &remaining, crc, &got, 2, flow);
          if (!failed && got == 2)
            DispLine("  Data CRC  : 0x%04X", (crc[0] << 8) | crc[1]);
          else if (!failed)
            DispLine("SLIP packet(%d bytes) is too short for data integrity(2 bytes)", got);
        }
        // What remains is counted in escaped bytes, so the unescaped number is not known yet; the
        // cap with the quiet ending prints whatever is there, up to 1000 bytes.
        if (!failed && remaining > 0) failed = dump(end, &remaining, "  Extra byte:", kExtraBytesCap, flow, true);
      }
    }
    // The raw dump shows the frame as passed in, delimiters included. A packet cut inside its
    // header or CRC has its own message and does not count as failed.
    if (failed) {
      DispLine("SLIP packet decode fail (length=%d)", len);
      DispHexDump(p, "Raw SLIP Packet", len, DISP_TRACE_LAYER_HCI, DispTraceKind);
    }
  }
  DispLine("--");
  DispTraceUnlock();
}
