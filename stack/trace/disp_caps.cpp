// Capability bit maps (feature pages, LE features and states, supported commands) and the
// extended inquiry response.
#include <cstdio>
#include <cstring>

#include "stack/trace/disp_int.h"
#include "stack/trace/disp_tables.h"
#include "stack/trace/trace_api.h"

namespace {

// Decodes capability bitmaps and the extended inquiry response from a trace cursor and prints them
// as text lines. Each bitmap printer takes its bytes from the cursor, prints them as hex, then
// prints a line for each set bit that a name table lists. The inquiry response is walked one
// length-prefixed structure at a time, and each structure gets a cursor of its own, so a printer
// inside it cannot run into the next one. A bounds failure sets the short_read flag of the cursor
// in use, and the printers return the position where decoding goes on.
constexpr const char* kFeaturePage1[] = {"Secure Simple Pairing (Host Support)", "LE (Host Support)",
                                         "Simultanenous LE and BR/EDR (Host Support)"};
constexpr const char* kFeaturePage2[] = {"CSB Master Support", "CSB Slave Support",
                                         "Synchronization Train (Master) Supported",
                                         "Synchronization Scan (Slave) Supported",
                                         "Inquiry Response Notification Event Supported"};
constexpr const char* kLeFeatures[] = {"LE Encryption",
                                       "Connection Parameters Request Procedure",
                                       "Extended Reject Indication",
                                       "Slave-initiated Features Exchange",
                                       "LE Ping Supported",
                                       "LE Data Length Extension",
                                       "LE Enhanced Privacy",
                                       "Extended Scanner Filter Policy"};
constexpr const char* kSspPage0Only = "Secure Simple Pairing";

// The byte < count test comes first, so a table entry beyond a short map reads as a clear bit and
// f is not read past its end. For example, byte 6 of a 4-byte map is simply false.
bool bit_set(const UINT8* f, int count, int byte, int bit) { return byte < count && (f[byte] & (1u << bit)); }

void bit_line(const char* name) { DispLine("%s%s", DISP_BIT_PREFIX, name); }

// Bits of the first byte named by a short table.
template <size_t N>
void first_byte_bits(const UINT8* f, int count, const char* const (&names)[N]) {
  // The array position is the bit number in byte 0, so the order of the names matters. A ninth
  // name could never print, because a byte has no bit 8.
  for (size_t bit = 0; bit < N; ++bit)
    if (bit_set(f, count, 0, static_cast<int>(bit))) bit_line(names[bit]);
}

// Walks the page 0 table in table order, so that order is also the order of the output. page0_only
// changes just the wording of one entry.
void page0_bits(const UINT8* f, int count, bool page0_only) {
  constexpr int kFlowLagByte = 2;
  constexpr int kFlowLagAfterBit = 3;
  for (int i = 0; i < kDispFeaturePage0Count; ++i) {
    const tDISP_BIT_NAME& n = kDispFeaturePage0[i];
    if (bit_set(f, count, n.byte, n.bit)) {
      // Byte 6 bit 3 gets a shorter name when the caller has only page 0 to show.
      const bool ssp = n.byte == 6 && n.bit == 3;
      bit_line(ssp && page0_only ? kSspPage0Only : n.name);
    }
    // The lag is a 3-bit number in bits 4 to 6 of byte 2, not a set of flags, so it is printed as
    // a value. It is tied to the table entry for bit 3, whether that bit is set or not, which
    // places it among the bit lines. With byte 2 = 0x30 the field is 3 and the line says 768
    // bytes.
    if (n.byte == kFlowLagByte && n.bit == kFlowLagAfterBit && count > kFlowLagByte)
      DispLine("%sFlow control lag = %d bytes", DISP_BIT_PREFIX, ((f[kFlowLagByte] >> 4) & 0x07) * 256);
  }
}

// Shared first step of the bitmap printers: takes count bytes and prints them as hex rows. The
// result that matters is *f, which is null when there is nothing to decode, so callers must test
// it before reading bits. row_label stands in front of the rows after the first.
const UINT8* bit_map(const char* label, DispCursor& c, int count, const char* row_label, const UINT8** f) {
  if (count <= 0) {
    *f = nullptr;
    return c.p;
  }
  // disp_take leaves *f untouched on failure, and the callers pass an uninitialised pointer, so
  // null has to be stored here.
  if (!disp_take(c, count, label, f)) {
    *f = nullptr;
    return c.p;
  }
  disp_byte_rows(label, *f, count, row_label);
  return c.p;
}

}  // namespace

const UINT8* DispLmpFeatures(const char* label, DispCursor& c, int count, int page) {
  const UINT8* f;
  bit_map(label, c, count, "00", &f);
  if (f == nullptr) return c.p;
  // Pages other than 0, 1 and 2 have no names here and show only their hex rows.
  if (page == 0) page0_bits(f, count, false);
  if (page == 1) first_byte_bits(f, count, kFeaturePage1);
  if (page == 2) first_byte_bits(f, count, kFeaturePage2);
  return c.p;
}

const UINT8* DispLmpFeaturesPage0(const char* label, DispCursor& c, int count) {
  const UINT8* f;
  bit_map(label, c, count, "000", &f);
  if (f != nullptr) page0_bits(f, count, true);
  return c.p;
}

const UINT8* DispLeFeatures(const char* label, DispCursor& c, int count) {
  const UINT8* f;
  bit_map(label, c, count, "0", &f);
  if (f != nullptr) first_byte_bits(f, count, kLeFeatures);
  return c.p;
}

const UINT8* DispSupportedCommands(const char* label, DispCursor& c, int count) {
  const UINT8* f;
  // The empty row label leaves the label column blank on continuation rows.
  bit_map(label, c, count, "", &f);
  if (f == nullptr) return c.p;
  for (int i = 0; i < kDispSupportedCommandsCount; ++i) {
    const tDISP_BIT_NAME& n = kDispSupportedCommands[i];
    if (bit_set(f, count, n.byte, n.bit)) bit_line(n.name);
  }
  return c.p;
}

const UINT8* DispLeStates(const char* label, DispCursor& c) {
  const UINT8* f;
  if (!disp_take(c, 8, label, &f)) return c.p;
  // The bytes arrive least significant first, so they are printed from f[7] down to read as one
  // 64-bit number.
  DispLine("%40s : 0x(%02x%02x%02x%02x%02x%02x%02x%02x)", label, f[7], f[6], f[5], f[4], f[3], f[2], f[1], f[0]);
  for (int i = 0; i < kDispLeStatesCount; ++i) {
    const tDISP_BIT_NAME& n = kDispLeStates[i];
    if (bit_set(f, 8, n.byte, n.bit)) DispLine("%40s : %s", "", n.name);
  }
  return c.p;
}

const char* DispAdTypeName(UINT8 type) {
  struct Name {
    UINT8 type;
    const char* name;
  };
  static constexpr Name kNames[] = {{0x01, "Flags"},
                                    {0x02, "More 16-bit UUIDs available"},
                                    {0x03, "Complete list of 16-bit UUIDs"},
                                    {0x04, "More 32-bit UUIDs available"},
                                    {0x05, "Complete list of 32-bit UUIDs"},
                                    {0x06, "More 128-bit UUIDs available"},
                                    {0x07, "Complete list of 128-bit UUIDs"},
                                    {0x08, "Shortened local name"},
                                    {0x09, "Complete local name"},
                                    {0x0A, "TX Power Level"},
                                    {0xFF, "Manufacturer Specific Data"},
                                    {0x3D, "3D Sync Data"}};
  for (const Name& n : kNames)
    if (n.type == type) return n.name;
  return "Unknown Type";
}

// An unlisted value gives an empty string rather than null, so callers can pass the result
// straight to %s.
const char* DispUuid16Name(UINT16 uuid) {
  for (int i = 0; i < kDispUuid16NamesCount; ++i)
    if (kDispUuid16Names[i].uuid == uuid) return kDispUuid16Names[i].name;
  return "";
}

// Dumps up to count bytes in rows of ten, with decimal offsets and a printable column. Both the
// display and the cursor are limited by what the buffer holds.
const UINT8* DispGenericDump(DispCursor& c, int count) {
  constexpr int kRow = 10;
  constexpr int kMaxShown = 240;
  if (count <= 0 || c.p >= c.end) return c.p;
  const int avail = static_cast<int>(c.end - c.p);
  const int take = count < avail ? count : avail;
  // Only the display is capped, while the cursor still moves over everything. With count 300 and
  // 250 bytes left, take is 250, 240 are shown, the cursor goes to the end and short_read is set.
  const int shown = take < kMaxShown ? take : kMaxShown;
  const UINT8* f = c.p;
  for (int start = 0; start < shown; start += kRow) {
    char row[8 + kRow * 3 + 1];
    char printable[kRow + 1];
    int len = std::snprintf(row, sizeof(row), "%02d: ", start);
    for (int i = 0; i < kRow; ++i) {
      if (start + i < shown) {
        const UINT8 b = f[start + i];
        len += std::snprintf(row + len, sizeof(row) - len, "%02X ", b);
        printable[i] = (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
      } else {
        // Blanks as wide as a hex byte keep the printable column aligned in a partly filled last
        // row.
        len += std::snprintf(row + len, sizeof(row) - len, "   ");
        printable[i] = ' ';
      }
    }
    printable[kRow] = 0;
    DispLine("%73s  %10s", row, printable);
  }
  if (take < count) {
    c.p = c.end;
    c.short_read = true;
  } else {
    c.p += count;
  }
  return c.p;
}

const UINT8* DispEir3dSync(DispCursor& c) {
  const UINT8* f;
  if (!disp_take(c, 2, "", &f)) return c.p;
  const UINT8 b2 = f[0];
  DispLine("%40s : Byte 2 = 0x%02x", "", b2);
  DispLine("%40s : bit 0 %s", "",
           (b2 & 0x01) ? "Association notification supported" : "Association notification not supported");
  DispLine("%40s : bit 1 %s", "",
           (b2 & 0x02) ? "Battery level reporting supported" : "Battery level reporting not supported");
  DispLine("%40s : bit 2 %s", "",
           (b2 & 0x04) ? "Send Conn annoucement on start-up Sync" : "Send no Conn annoucement on start-up Sync");
  DispLine("%40s : bit 7 %s", "", (b2 & 0x80) ? "3DG factory test mode" : "Normal operating mode");
  // The threshold is a signed byte, so 0xC4 prints as -60dBm.
  DispLine("%40s : Byte 3 Path loss threshold = %ddBm", "", static_cast<INT8>(f[1]));
  return c.p;
}

namespace {

// Bluetooth base UUID 00000000-0000-1000-8000-00805F9B34FB as sent (least significant byte
// first); bytes 12 and 13 carry a 16-bit value, 14 and 15 are zero for one.
constexpr UINT8 kBaseUuidLe[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                   0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Compares the twelve low bytes and the two top bytes with the base UUID, then looks up the 16-bit
// value between them. Bytes 12 and 13 holding 0B 11 give 0x110B.
const char* uuid128_name(const UINT8* u) {
  if (std::memcmp(u, kBaseUuidLe, 12) != 0 || u[14] != 0 || u[15] != 0) return "Unknown";
  return DispUuid16Name(static_cast<UINT16>(u[12] | (u[13] << 8)));
}

// The values of a UUID list; bytes left over that make no whole value are dumped.
void uuid_list(DispCursor& s, int n, int size) {
  // The caller guarantees that s holds n bytes, so whole values are read without another bounds
  // check. With n = 5 and size = 2, two values are printed and one byte is left for the dump.
  for (int k = 0; k < n / size; ++k) {
    const UINT8* u = s.p;
    s.p += size;
    if (size == 2) {
      const UINT16 v = static_cast<UINT16>(disp_le(u, 2));
      DispLine("%40s :  0x%04X %s", "", v, DispUuid16Name(v));
    } else if (size == 4) {
      const UINT32 v = disp_le(u, 4);
      // Only values below 0x10000 can be 16-bit UUIDs; without this test the cast would drop the
      // high half and find a wrong name.
      DispLine("%40s :  0x%08X %s", "", v, v < 0x10000 ? DispUuid16Name(static_cast<UINT16>(v)) : "Unknown");
    } else {
      DispBuf b;
      disp_append(b, "%40s :  0x", "");
      for (int i = 15; i >= 0; --i) disp_append(b, "%02X", u[i]);
      disp_append(b, " %s", uuid128_name(u));
      disp_emit(b);
    }
  }
  DispGenericDump(s, n % size);
}

}  // namespace

const UINT8* DispEir(DispCursor& c, int total_len) {
  if (total_len <= 0) return c.p;
  DispLine("%40s", "Extended Inquiry Response");
  // The walk stops at total_len or at the end of the buffer, whichever comes first. A cut-off
  // response still has its complete structures decoded, with short_read already set.
  const UINT8* block_end = c.p + (c.end - c.p < total_len ? c.end - c.p : total_len);
  if (c.end - c.p < total_len) c.short_read = true;
  while (c.p < block_end) {
    const int len = c.p[0];
    // A zero length ends the response early, and the length byte itself is consumed.
    if (len == 0) return ++c.p;
    // Compares len with the bytes after the length byte. Once this passes, len is at least 1 and
    // fits, so the type byte and the data can be read.
    if (block_end - c.p - 1 < len) {
      DispLine("%40s : %d", "EIR structure length wrong", len);
      c.p = block_end;
      return c.p;
    }
    const UINT8 type = c.p[1];
    DispLine("%40s : Length = %d, Type = 0x%02X", DispAdTypeName(type), len, type);
    // the structure's data, bounded by its own length
    DispCursor s{c.p + 2, c.p + 1 + len, false};
    // The length counts the type byte, so the data is one byte shorter.
    const int n = len - 1;
    switch (type) {
      case 0x02:
      case 0x03:
        uuid_list(s, n, 2);
        break;
      case 0x04:
      case 0x05:
        uuid_list(s, n, 4);
        break;
      case 0x06:
      case 0x07:
        uuid_list(s, n, 16);
        break;
      case 0x0A:
        if (n >= 1) {
          DispLine("%40s :  power = %ddBm", "", static_cast<INT8>(s.p[0]));
          ++s.p;
        }
        // Length 2 is the type and the power byte; anything above that is extra. For len = 4, two
        // bytes are dumped.
        if (len >= 3) {
          DispLine("%40s :  unknown extra %d bytes", "", len - 2);
          DispGenericDump(s, len - 2);
        }
        break;
      case 0x3D:
        DispEir3dSync(s);
        break;
      default:
        DispGenericDump(s, n);
    }
    // Advances by the stated length and not by what the printer used, so the next structure is
    // found even if this one was only partly decoded.
    c.p += 1 + len;
  }
  return c.p;
}
