// The RFCOMM frame decoder: the header of every frame and the multiplexer's control messages on
// DLCI 0, behind bit 3 of the decode switch. Every length is checked against the frame before a
// byte is read; a malformed frame gives its one line.
#include <cstdio>

#include "base/trace.h"
#include "stack/trace/disp_int.h"
#include "stack/trace/trace_api.h"

namespace {

constexpr UINT32 kRfcommLayer = 0x90000;
// The kind is ORed into the zero low byte: 0x90205 for sent lines, 0x90206 for received ones.
constexpr UINT32 kRfcommTypeBase = 0x90200;
constexpr UINT8 kKindSent = 5;
constexpr UINT8 kKindRcvd = 6;
// The value with the P/F bit cleared; 0xFF on the wire also becomes 0xEF in decode.
constexpr UINT8 kUih = 0xEF;
constexpr UINT32 kDataDumpSwitch = 0x0100;
constexpr int kDataDumpCap = 64;

// Expects the control byte without its P/F bit: 0x3F has to arrive as 0x2F to be named "SABME".
const char* frame_name(UINT8 type) {
  switch (type) {
    case 0x2F: return "SABME";
    case 0x63: return "UA";
    case 0x0F: return "DM";
    case 0x43: return "DISC";
    case kUih: return "UIH";
    default: return "????";
  }
}

const char* mx_name(UINT8 type) {
  switch (type) {
    case 0x10: return "NSC";
    case 0x20: return "TEST";
    case 0x50: return "RLS";
    case 0x60: return "FCOFF";
    case 0x80: return "PN";
    case 0x90: return "RPN";
    case 0xA0: return "FCON";
    case 0xE0: return "MSC";
    default: return "????";
  }
}

// The listed piece of every bit set, in bit order.
void bit_texts(DispBuf& b, UINT8 byte, const char* const* pieces, int count) {
  // Bits at or above count are ignored, so count must not exceed the number of pieces.
  for (int i = 0; i < count; ++i)
    if (byte & (1u << i)) disp_append(b, "%s", pieces[i]);
}

void dump(const UINT8* p, int count, UINT8 kind) {
  if (count > 0) DispHexDump(p, nullptr, count, kRfcommLayer, kind);
}

// The DLCI line from a value byte that carries the DLCI in bits 2 to 7 (RLS, RPN, MSC).
void dlci_line(const char* name, UINT8 value, int cr, int pf, int len) {
  // 0x2B gives dlci 10, d 0 and scn 5. Bits 0 and 1 are not part of the DLCI.
  const int dlci = value >> 2;
  DispLine("       Mx Ctrl - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d", name, dlci, dlci & 1, value >> 3, cr, pf, len);
}

void mx_control(const UINT8* m, int ilen, int pf, UINT8 kind) {
  if (ilen < 1) return;
  const UINT8 type = m[0];
  // Bit 0 clear announces a further type octet, which is not decoded; it is reported only if the
  // frame holds it.
  if (!(type & 0x01)) {
    if (ilen >= 2) DispLine("Unexpected subsequent type field octet:0x%02X", m[1]);
    return;
  }
  if (ilen < 2) return;
  // Bit 0 of a length octet marks the last one and the upper seven bits are the value. The octets
  // 0x04 0x03 give 2 + 1 * 128 = 130, and mh is then 3.
  int mlen = m[1] >> 1, mh = 2;
  if (!(m[1] & 0x01)) {
    if (ilen < 3) return;
    if (!(m[2] & 0x01)) {
      if (ilen >= 4) DispLine("Unexpected 2nd subsequent length field octet:0x%02X", m[3]);
      return;
    }
    mlen += (m[2] >> 1) * 128;
    mh = 3;
  }
  // The length must fill the message exactly. From here on v holds mlen readable bytes, and the
  // mlen tests in the cases rest on that.
  if (mlen != ilen - mh) {
    DispLine("Received data length(%d) is not matched 2nd length indicator(%d)", ilen - mh, mlen);
    return;
  }
  const UINT8* v = m + mh;
  const int cr = (type >> 1) & 1;
  // Clears the EA and C/R bits, so 0xE3 and 0xE1 both become 0xE0.
  const UINT8 ctype = type & 0xFC;
  const char* name = mx_name(ctype);
  switch (ctype) {
    case 0x20:
      // The len shown is ilen, which counts the type and length octets too, not only the value.
      DispLine("       Mx Ctrl - %6s         cr:%d pf:%d len:%d", name, cr, pf, ilen);
      dump(v, mlen, kind);
      break;
    case 0x50:
      if (mlen < 1) break;
      dlci_line(name, v[0], cr, pf, ilen);
      if (mlen >= 2) {
        const UINT8 e = v[1];
        // Bit 0 says whether there is an error and bits 1 to 3 say which, hence the shift: 0x05
        // becomes 0x02 and names " Parity, ".
        if (e & 0x01) {
          DispBuf b;
          disp_append(b, "       Line err(s) - ");
          static const char* const kErrs[] = {" Overrun, ", " Parity, ", " Framing, "};
          bit_texts(b, static_cast<UINT8>(e >> 1), kErrs, 3);
          disp_emit(b);
        } else {
          DispLine("       Line errs - NONE");
        }
        DispLine("                      (L1: %d, L2: %d, L3: %d, L4: %d)", e & 1, (e >> 1) & 1, (e >> 2) & 1, (e >> 3) & 1);
        dump(v + 1, mlen - 1, kind);
      }
      break;
    case 0x80: {
      if (mlen < 1) break;
      // Here the DLCI sits in the low bits, not in bits 2 to 7, so dlci_line would be wrong: 0x0B
      // gives dlci 11, d 1, scn 5.
      DispLine("       Mx Ctrl - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d", name, v[0], v[0] & 1, (v[0] >> 1) & 0x1F, cr,
               pf, ilen);
      DispLine("   DLCI Bits (D) - 0x%02X", v[0]);
      static const char* const kFrameTypes[] = {"Use UIH frames", "Use UI frames", "Use I frames"};
      // Each field is tested against mlen by itself, so a short message still shows the fields it
      // has. The frame size needs mlen 6 because it takes both v[4] and v[5], low byte first.
      if (mlen >= 2) {
        const int ft = v[1] & 0x0F;
        DispLine("  Frame Type (I) - %s, 0x%X", ft <= 2 ? kFrameTypes[ft] : "Unknown Frame Type", ft);
        DispLine(" Conv Layer (CL) - %d", v[1] >> 4);
      }
      if (mlen >= 3) DispLine("    Priority (P) - %d", v[2] & 0x3F);
      if (mlen >= 4) DispLine("   Ack Timer (T) - %d", v[3]);
      if (mlen >= 6) DispLine("  Max Frame (N1) - %d", v[4] | (v[5] << 8));
      if (mlen >= 7) DispLine("  Num xmits (N2) - %d", v[6]);
      if (mlen >= 8) DispLine("    Win Size (K) - %d", v[7] & 7);
      break;
    }
    case 0x90: {
      if (mlen < 1) break;
      dlci_line(name, v[0], cr, pf, ilen);
      // With fewer than eight value bytes only the DLCI line is written; the lines below read up
      // to v[7].
      if (mlen < 8) break;
      static const char* const kBaud[] = {"2400", "4800", "7200", "9600", "19200", "38400", "57600", "115200", "230400"};
      static const char* const kData[] = {"5 bits", "6 bits", "7 bits", "8 bits"};
      static const char* const kParityType[] = {"odd", "even", "mark", "space"};
      const char* baud = v[1] <= 8 ? kBaud[v[1]] : "Unknown Baud Rate";
      const char* stop = (v[2] & 0x04) ? "1.5 stop bits" : "1 stop bit";
      // Bits 0 and 1 give the data bits, bit 2 the stop bits, bit 3 whether there is parity, and
      // bits 4 and 5 its type. 0x1B reads as 8 bits, 1 stop bit, parity, even.
      if (v[2] & 0x08)
        DispLine("     B D S P T - %s, %s, %s, %s, %s", baud, kData[v[2] & 3], stop, "parity", kParityType[(v[2] >> 4) & 3]);
      else
        DispLine("     B D S P T - %s, %s, %s, %s", baud, kData[v[2] & 3], stop, "no parity");
      static const char* const kFlow[] = {"XON/XOFF on input, ", "XON/XOFF on output, ", "RTR on input, ",
                                          "RTR on output, ", "RTC on input, ", "RTC on output"};
      DispBuf flc;
      disp_append(flc, "           FLC - ");
      bit_texts(flc, v[3], kFlow, 6);
      disp_emit(flc);
      DispLine("     XON, XOFF - 0x%02x, 0x%02x", v[4], v[5]);
      static const char* const kMask1[] = {"bit rate, ", "data bits, ", "stop bits, ", "Parity, ", "parity type, ",
                                           "XON char, ", "XOFF char, "};
      static const char* const kMask2[] = {"XON/XOFF on input, ", "XON/XOFF on output, ", "RTR on input, ",
                                           "RTR on output, ", "RTC on input, ", "RTC on output, "};
      DispBuf pm;
      disp_append(pm, "            PM - ");
      // The mask spans two bytes, joined on one line: seven texts from v[6], then six from v[7].
      bit_texts(pm, v[6], kMask1, 7);
      bit_texts(pm, v[7], kMask2, 6);
      disp_emit(pm);
      break;
    }
    case 0xE0:
      if (mlen < 1) break;
      dlci_line(name, v[0], cr, pf, ilen);
      if (mlen >= 2) {
        const UINT8 s = v[1];
        // 0x8D gives EA 1, FC 0, RTC 1, RTR 1, IC 0, DV 1. Bits 4 and 5 are not shown.
        DispLine("       Signals -    EA:%d FC:%d RTC:%d RTR:%d IC:%d DV:%d", s & 1, (s >> 1) & 1, (s >> 2) & 1, (s >> 3) & 1,
                 (s >> 6) & 1, (s >> 7) & 1);
      }
      break;
    default:
      DispLine("       Mx Ctrl - %6s         cr:%d pf:%d len:%d", name, cr, pf, ilen);
      break;
  }
}

void decode(const UINT8* f, int n, UINT8 is_rcvd, UINT8 kind) {
  if (n < 1) {
    DispLine("RFCOMM frame of %d bytes, shorter than its header", n);
    return;
  }
  const UINT8 address = f[0];
  if (!(address & 0x01)) {
    DispLine("EA in Address must be set to 1");
    return;
  }
  // The order matters: f[2] may be read only once n is at least 3, and its bit 0 then tells
  // whether a fourth header byte is needed.
  if (n < 3 || (!(f[2] & 0x01) && n < 4)) {
    DispLine("RFCOMM frame of %d bytes, shorter than its header", n);
    return;
  }
  const int dlci = address >> 2;
  const int cr = (address >> 1) & 1;
  const int pf = (f[1] >> 4) & 1;
  // P/F is kept in pf and removed here, so that the type compares the same with or without it.
  const UINT8 type = static_cast<UINT8>(f[1] & ~0x10);
  int len = f[2] >> 1, hdr = 3;
  if (!(f[2] & 0x01)) {
    len += f[3] * 128;
    hdr = 4;
  }
  char credit[16] = "";
  // Only a UIH frame with P/F set on a data DLCI carries a credit byte. It comes after the length
  // and is not counted in it, so hdr has to step over it before the length check.
  if (type == kUih && dlci != 0 && pf) {
    if (n <= hdr) {
      DispLine("RFCOMM frame of %d bytes, shorter than its header", n);
      return;
    }
    std::snprintf(credit, sizeof credit, "credit:%d", f[hdr]);
    ++hdr;
  }
  const int count = n - hdr;
  // count still includes the check byte that ends the frame. A 10-byte frame with a 3-byte header
  // has count 7, so len must be 6; a frame that ends at its header gives -1 and fails here too.
  if (len != count - 1) {
    DispLine("Received data length(%d) is not matched length indicator(%d)", count - 1, len);
    return;
  }
  DispLine("%s    - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d %s", is_rcvd ? "RFCOMM RECV" : "RFCOMM SENT",
           frame_name(type), dlci, dlci & 1, dlci >> 1, cr, pf, len, credit);
  if (type != kUih) return;
  const UINT8* info = f + hdr;
  if (dlci != 0) {
    // The dump has its own switch and stops after 64 bytes; the header line still shows the full
    // len.
    if (DispDataSwitch & kDataDumpSwitch) dump(info, len < kDataDumpCap ? len : kDataDumpCap, kind);
    return;
  }
  mx_control(info, len, pf, kind);
}

}  // namespace

void DispRFCOMMFrame(BT_HDR* p_buf, UINT8 is_rcvd) {
  // All three tests come before the lock, so a frame that is not to be traced costs no locking.
  if (p_buf == nullptr || !(DispDecodeSwitch & DISP_DECODE_RFCOMM) || !TraceHasReader()) return;
  const UINT8* f = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  const UINT8 kind = is_rcvd ? kKindRcvd : kKindSent;
  DispTraceLock();
  disp_line_type = kRfcommTypeBase | kind;
  decode(f, p_buf->len, is_rcvd, kind);
  disp_line_type = 0;
  DispTraceUnlock();
}
