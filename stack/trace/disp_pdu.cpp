// The SMP and ATT PDU decoders. No switch turns them off; each keeps its own trace kind, which
// the opening "--" of a PDU still carries from the PDU before. Key material (keys, confirm and
// random values) is never written.
#include <cstring>

#include "base/trace.h"
#include "stack/trace/disp_int.h"
#include "stack/trace/trace_api.h"

namespace {

// Both bases leave their low byte zero so that a kind can be ORed in: 0x210200 with kind 5 gives
// 0x210205. A new kind has to fit in that byte.
constexpr UINT32 kSmpTypeBase = 0x210200;
constexpr UINT32 kAttTypeBase = 0x200200;
// The kind in force until a first PDU has passed; the first opening "--" carries it, since there
// is no earlier direction to show.
constexpr UINT8 kPduKindStart = 8;
constexpr UINT8 kPduKindSent = 5;
constexpr UINT8 kPduKindRcvd = 6;
// Each protocol remembers the direction of its own last PDU, so an ATT PDU between two SMP ones
// does not change what the next SMP "--" carries. disp_pdu reads and replaces the value under the
// trace lock.
UINT8 g_smp_kind = kPduKindStart;
UINT8 g_att_kind = kPduKindStart;

// Indexed by opcode. Slot 0 is a null pointer that must not reach a "%s"; smp_name keeps it out by
// accepting 1 to 11 only, and that range has to follow the size of this table.
const char* const kSmpOpcodeNames[] = {
    nullptr,
    "SMP Pairing Request",
    "SMP Pairing Response",
    "SMP Pairing Confirm",
    "SMP Pairing Random",
    "SMP Pairing Fail",
    "SMP Encryption Information",
    "SMP Master Identitification",
    "SMP Identity Information",
    "SMP Address Information",
    "SMP SRK Information",
    "SMP Security Request",
};
const char* const kIoCapNames[] = {"Disaply Only", "DisplayYesNo", "Keyboard Only", "NoInputNoOutput", "KeyboardDisplay"};
// Indexed by a two-bit field, so all four slots must exist.
const char* const kBondingNames[] = {"No Bonding", "Bonding", "Reserved", "Reserved"};
const char* const kKeyNames[] = {"Enc Key", "Identity Key", "Connection Signing Key"};
// Indexed by reason, 0 to 10; the bound of 11 in smp_fields has to follow the size of this table.
const char* const kSmpReasonNames[] = {
    "SMP_RESERVED",       "SMP_PASSKEY_ENTRY_FAIL", "SMP_OOB_UNAVAILABLE", "SMP_AUTH_REQUIREMENT",
    "SMP_CONFIRM_VALUE",  "SMP_PAIRING_NOT_SPT",    "SMP_ENC_KEY_SIZE",    "SMP_INVALID_CMD",
    "SMP_UNSPECIFIED",    "SMP_REPEATED_ATTEMPT",   "SMP_INVALID_PARAMETERS"};

// The rows serve two lookups: att_opcode_name searches by opcode, while the Error Response case
// indexes by position. The two differ at positions 0x14 and 0x1F, whose rows hold 0x52 and 0xD2,
// so moving or inserting a row changes the second lookup even though the first still works.
struct AttOpcode {
  UINT8 opcode;
  const char* name;
};
// By position: "Request Opcode in Error" takes the name at the position of its value.
const AttOpcode kAttOpcodes[32] = {
    {0x00, ""},
    {0x01, "Error Response"},
    {0x02, "MTU Exchange Request"},
    {0x03, "MTU Exchange Response"},
    {0x04, "Find Information Request"},
    {0x05, "Find Information Response"},
    {0x06, "Find By Type Value Request"},
    {0x07, "Find By Type Value Response"},
    {0x08, "Read By Type Request"},
    {0x09, "Read By Type Response"},
    {0x0A, "Read Request"},
    {0x0B, "Read Response"},
    {0x0C, "Read Blob Request"},
    {0x0D, "Read Blob Response"},
    {0x0E, "Read Multiple Request"},
    {0x0F, "Read Multiple Response"},
    {0x10, "Read By Group Type Request"},
    {0x11, "Read By Group Type Response"},
    {0x12, "Write Request"},
    {0x13, "Write Response"},
    {0x52, "Write Command"},
    {0x15, "Reserved(0x0B)"},
    {0x16, "Prepare Write Request"},
    {0x17, "Prepare Write Response"},
    {0x18, "Execute Write Request"},
    {0x19, "Execute Write Response"},
    {0x1A, "Reserved(0x16)"},
    {0x1B, "Handle Value Notification"},
    {0x1C, "Reserved(0x18)"},
    {0x1D, "Handle Value Indication"},
    {0x1E, "Handle Value Confirmation"},
    {0xD2, "Signed Write Command"},
};

struct AttStatus {
  UINT8 code;
  const char* name;
};
// Searched by value, because the codes jump from 0x11 to 0x80 and from 0x8E to 0xFD. A code
// without a row gets the "Unknown error code" line in att_status.
const AttStatus kAttStatus[] = {
    {0x00, "Success | Encrypted MITM"},  {0x01, "INVALID_HANDLE"},
    {0x02, "READ_NOT_PERMIT"},           {0x03, "WRITE_NOT_PERMIT"},
    {0x04, "Invalid PDU"},               {0x05, "Insufficient Authentication"},
    {0x06, "Request Not Supported"},     {0x07, "Invalid Offset"},
    {0x08, "Insufficient Authorization"}, {0x09, "Prepare Queue Full"},
    {0x0A, "Attribute Not Found"},       {0x0B, "Attribute Not Long"},
    {0x0C, "Insufficient key size"},     {0x0D, "Invalid Attribute Length"},
    {0x0E, "Error Unlikely"},            {0x0F, "Insufficient Encryption"},
    {0x10, "Unsupport Group Type"},      {0x11, "Insufficient Resource"},
    {0x80, "GATT_NO_RESOURCES"},         {0x81, "GATT_INTERNAL_ERROR"},
    {0x82, "GATT_WRONG_STATE"},          {0x83, "GATT_DB_FULL"},
    {0x84, "GATT_BUSY"},                 {0x85, "GATT_ERROR"},
    {0x86, "GATT_CMD_STARTED"},          {0x87, "GATT_ILLEGAL_PARAMETER"},
    {0x88, "GATT_PENDING"},              {0x89, "GATT_AUTH_FAIL"},
    {0x8A, "GATT_MORE"},                 {0x8B, "GATT_INVALID_CFG"},
    {0x8C, "GATT_SERVICE_STARTED"},      {0x8D, "GATT_ENCRYPED_NO_MITM"},
    {0x8E, "GATT_NOT_ENCRYPTED"},        {0xFD, "GATT_CCC_CFG_ERR"},
    {0xFE, "GATT_PRC_IN_PROGRESS"},      {0xFF, "GATT_OUT_OF_RANGE"},
};

// A search by value: 0x52 gives "Write Command", 0x00 gives the empty name of the first row, and a
// value in no row, such as 0x14, gives "Unknown Request".
const char* att_opcode_name(UINT8 opcode) {
  for (const AttOpcode& o : kAttOpcodes)
    if (o.opcode == opcode) return o.name;
  return "Unknown Request";
}

// Low byte first: the bytes 0x34 0x12 give 0x1234. There is no bounds check here, so a caller must
// know that two bytes are left.
UINT16 le16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
int left(const DispCursor& c) { return static_cast<int>(c.end - c.p); }

// "%40s : " and "%02x " per byte, all on one line.
void byte_string(const char* label, DispCursor& c, int count) {
  const UINT8* f;
  if (!disp_take(c, count, label, &f)) return;
  DispBuf b;
  disp_append(b, "%40s : ", label);
  for (int i = 0; i < count; ++i) disp_append(b, "%02x ", f[i]);
  disp_emit(b);
}

// Rows of up to 8 "%02x " after the label; later rows carry a one-blank label; none for 0 bytes.
void value_rows(const char* label, DispCursor& c, int count) {
  // The count can come from a length byte inside the PDU; the clamp keeps the reads below within
  // the bytes that are left.
  if (count > left(c)) count = left(c);
  for (int row = 0; row < count; row += 8) {
    DispBuf b;
    disp_append(b, "%40s : ", row == 0 ? label : " ");
    // The cursor stays put until all rows are out, so i counts from the start of the value: 10
    // bytes give one row for 0 to 7 and one for 8 and 9.
    for (int i = row; i < count && i < row + 8; ++i) disp_append(b, "%02x ", c.p[i]);
    disp_emit(b);
  }
  // A negative count writes no rows and must not move the cursor backwards.
  c.p += count > 0 ? count : 0;
}

void u16_line(const char* label, DispCursor& c) { DispU16(label, c); }

// --- SMP -------------------------------------------------------------------------------------

void smp_auth_req(DispCursor& c) {
  const UINT8* f;
  if (!disp_take(c, 1, "Authentication Req", &f)) return;
  // Bits 0 and 1 choose the bonding text and bit 2 the MITM text: 0x05 gives "Bonding | MITM
  // Required (0x05)". The other bits show only in the hex value.
  DispLine("%40s : %s | %s (0x%02x)", "Authentication Req", kBondingNames[f[0] & 0x03],
           (f[0] & 0x04) ? "MITM Required" : "MITM Not Required", f[0]);
}

void smp_keys(const char* label, DispCursor& c) {
  const UINT8* f;
  if (!disp_take(c, 1, label, &f)) return;
  DispBuf b;
  disp_append(b, "%40s : ", label);
  // 0x03 gives "Enc Key | Identity Key | ", with a separator after the last name too. Bits above 2
  // are not shown, and 0 leaves the label alone.
  for (int bit = 0; bit < 3; ++bit)
    if (f[0] & (1u << bit)) disp_append(b, "%s | ", kKeyNames[bit]);
  disp_emit(b);
}

// The cursor starts just after the opcode, and each field begins where the one before it ended.
// The calls must therefore stay in PDU order, or values would appear under the wrong labels. An
// opcode without a case gets no field lines.
void smp_fields(UINT8 opcode, DispCursor& c) {
  const UINT8* f;
  switch (opcode) {
    case 1:
    case 2:
      if (disp_take(c, 1, "IO Capability", &f))
        DispLine("%40s : %s (0x%02x)", "IO Capability", f[0] <= 4 ? kIoCapNames[f[0]] : "Unknown", f[0]);
      if (disp_take(c, 1, "OOB Data Flag", &f))
        DispLine("%40s : %s (0x%02x)", "OOB Data Flag", f[0] != 0 ? "Present" : "Not Present", f[0]);
      smp_auth_req(c);
      DispU8("Max Enc Key Size", c);
      smp_keys("Initiator Key", c);
      smp_keys("Responder Key", c);
      break;
    case 3:
      DispSecret("Confirm value", c, 16);
      break;
    case 4:
      DispSecret("Random Value", c, 16);
      break;
    case 5:
      if (disp_take(c, 1, "Reason", &f)) {
        // Three ranges: 0 to 10 have names, 11 to 14 give "Unknown SMP Reason", and 15 upwards
        // gives "Unknown".
        const char* name = f[0] < 11 ? kSmpReasonNames[f[0]] : f[0] <= 14 ? "Unknown SMP Reason" : "Unknown";
        DispLine("%40s : %s (0x%02x)", "Reason", name, f[0]);
      }
      break;
    case 6:
    case 8:
    case 10: {
      // the key's line carries its label alone
      const char* label = opcode == 6 ? "LTK" : opcode == 8 ? "IRK" : "SRK";
      // The 16 bytes are taken to prove that the key is present and to step over it; f must not be
      // printed here.
      if (disp_take(c, 16, label, &f)) DispLine("%40s", label);
      break;
    }
    case 7:
      u16_line("EDIV", c);
      byte_string("Rand", c, 8);
      break;
    case 9:
      DispU8("Address Type", c);
      DispBdAddr("MAC Address", c);
      break;
    case 11:
      smp_auth_req(c);
      break;
    default:
      break;
  }
}

// --- ATT -------------------------------------------------------------------------------------

void att_status(DispCursor& c) {
  const UINT8* f;
  if (!disp_take(c, 1, "Status Code", &f)) return;
  for (const AttStatus& s : kAttStatus)
    if (s.code == f[0]) {
      DispLine("%40s : %s (0x%02x)", "Status Code", s.name, f[0]);
      return;
    }
  DispLine("%40s : Unknown error code (0x%02x)", "Status Code", f[0]);
}

void att_info_list(DispCursor& c) {
  if (left(c) < 1) return;
  // The format byte decides how the rest is cut up, so it is read before any entry.
  const UINT8 format = c.p[0];
  DispLine("%40s : %s (0x%02x)", "Flags", (format & 0x03) == 1 ? "16 bits UUID" : "128 bits UUID", format);
  ++c.p;
  DispBuf b;
  disp_append(b, "%40s :", "Information Data");
  bool any = false;
  // An entry is a two-byte handle and a UUID: 2 + 2 = 4 bytes for format 1, 2 + 16 = 18 for format
  // 2. Any other format gives 0, which skips the loop and ends in "(None)".
  const int entry = format == 1 ? 4 : format == 2 ? 18 : 0;
  while (entry != 0 && left(c) >= entry) {
    // The first entry goes on the line that already holds the label; later ones start a new buffer
    // with a blank label to keep the column.
    if (any) {
      b = DispBuf{};
      disp_append(b, "%40s : [handle: 0x%04x, ", "", le16(c.p));
    } else {
      disp_append(b, " [handle: 0x%04x, ", le16(c.p));
    }
    any = true;
    if (format == 1) {
      disp_append(b, "UUID: 0x%04x ]", le16(c.p + 2));
      disp_emit(b);
    } else {
      disp_append(b, "UUID: ");
      disp_emit(b);
      DispBuf u;
      disp_append(u, "%40s : ", "");
      for (int i = 0; i < 16; ++i) disp_append(u, "%02x ", c.p[2 + i]);
      disp_append(u, "]");
      disp_emit(u);
    }
    c.p += entry;
  }
  // With no entry written, b still holds the label that has not been emitted.
  if (!any) {
    disp_append(b, "(None)");
    disp_emit(b);
  }
}

void att_fields(UINT8 opcode, DispCursor& c) {
  // n is the byte count after the opcode and does not change as fields are taken; a test made
  // after that has to use left(c).
  const int n = left(c);
  switch (opcode) {
    case 0x01: {
      // Opcode, two-byte handle and status make four bytes; a shorter PDU gets no field lines.
      if (n < 4) break;
      const UINT8 req = c.p[0];
      DispLine("%40s : %s (0x%02x) ", "Request Opcode in Error", req < 32 ? kAttOpcodes[req].name : "Unknown Opcode",
               req);
      ++c.p;
      u16_line("Attribute Handle", c);
      att_status(c);
      break;
    }
    case 0x02:
    case 0x03:
      if (n >= 2) u16_line("RX MTU", c);
      break;
    case 0x04:
      if (n >= 4) {
        u16_line("Starting Handle", c);
        u16_line("Ending Handle", c);
      }
      break;
    case 0x08:
    case 0x10:
      // Two handles and the shortest UUID: 2 + 2 + 2.
      if (n < 6) break;
      u16_line("Starting Handle", c);
      u16_line("Ending Handle", c);
      // What follows the handles tells the UUID size: 20 bytes leave 16 for the long form, 6 leave
      // 2 for the short one.
      if (left(c) == 16)
        byte_string("Attr Type", c, 16);
      else if (left(c) >= 2)
        u16_line("UUID", c);
      break;
    case 0x05:
      att_info_list(c);
      break;
    case 0x06:
      if (n < 8) break;
      u16_line("Starting Handle", c);
      u16_line("Ending Handle", c);
      u16_line("UUID", c);
      value_rows("Attr Value", c, left(c));
      break;
    case 0x07:
      DispLine("%40s :", "Handle Range");
      while (left(c) >= 4) {
        DispLine("%40s : [0x%04x ~ 0x%04x]", "", le16(c.p), le16(c.p + 2));
        c.p += 4;
      }
      break;
    case 0x09: {
      const UINT8* f;
      if (!disp_take(c, 1, "Value Length", &f)) break;
      const int len = f[0];
      DispLine("%40s : %u (0x%02x)", "Value Length", f[0], f[0]);
      // a length below the handle's two bytes would never move on
      while (len >= 2 && left(c) >= len) {
        u16_line("Attr Handle", c);
        value_rows("Attr Value", c, len - 2);
      }
      break;
    }
    case 0x0A:
      if (n >= 2) u16_line("Attr Handle", c);
      break;
    case 0x0B:
    case 0x0D:
    case 0x0F:
      value_rows("Attr Value", c, n);
      break;
    case 0x0C:
      if (n >= 4) {
        u16_line("Attr Handle", c);
        u16_line("Value Offset", c);
      }
      break;
    case 0x0E:
      while (left(c) >= 2) u16_line("Attr Handle", c);
      break;
    case 0x11: {
      if (n < 1) break;
      const int len = c.p[0];
      DispLine("%40s :%d", "Handle Value Pair Len", len);
      ++c.p;
      // The four bytes of the two handles are part of len, so a smaller len cannot describe a
      // record. With len 6, each record is a range and a two-byte value.
      while (len >= 4 && left(c) >= len) {
        DispLine("%40s : [0x%04x ~ 0x%04x]", "Group Range", le16(c.p), le16(c.p + 2));
        c.p += 4;
        value_rows("Value", c, len - 4);
      }
      break;
    }
    case 0x12:
    case 0x1B:
    case 0x1D:
    case 0x52:
      if (n >= 2) u16_line("Attr Handle", c);
      value_rows("Attr Value", c, left(c));
      break;
    case 0xD2:
      if (n >= 2) u16_line("Attr Handle", c);
      // The signature is the last 12 bytes, so the value is whatever lies before it: 15 bytes left
      // means 3 of value. Exactly 12 gives no value rows.
      if (left(c) >= 12) {
        value_rows("Attr Value", c, left(c) - 12);
        value_rows("Signature", c, 12);
      }
      break;
    case 0x16:
    case 0x17:
      if (n < 4) break;
      u16_line("Attr Handle", c);
      u16_line("Value Offset", c);
      value_rows("Attr Value", c, left(c));
      break;
    case 0x18:
      if (n >= 1) DispU8("Flags (0: Cancel, 0x01: Execute)", c);
      break;
    default:
      break;
  }
}

// The frame both decoders share: the opening "--" with the kind of the PDU before, the header,
// the fields, the closing "--".
void disp_pdu(BT_HDR* p_buf, UINT8 is_rcvd, const char* protocol, UINT32 type_base, UINT8& kind,
              const char* (*name_of)(UINT8), void (*fields)(UINT8, DispCursor&)) {
  if (p_buf == nullptr) return;
  const UINT8 next = is_rcvd ? kPduKindRcvd : kPduKindSent;
  // Nothing is formatted without a reader, but the kind still moves on, so that the next "--"
  // written carries the direction of the PDU that really came before.
  if (!TraceHasReader()) {
    DispTraceLock();
    kind = next;
    DispTraceUnlock();
    return;
  }
  // The PDU starts offset bytes after the end of the BT_HDR, not directly behind it.
  const UINT8* pdu = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  DispTraceLock();
  // The old kind must be used before it is replaced. A sent SMP PDU after a received one writes
  // "--" under 0x210206 and the rest under 0x210205.
  disp_line_type = type_base | kind;
  DispLine("--");
  kind = next;
  disp_line_type = type_base | kind;
  // An empty PDU has no opcode to read, so pdu[0] is touched only in the other branch, where len -
  // 1 cannot go negative either.
  if (p_buf->len == 0) {
    DispLine("%s %s Command. Name: %s (0x%02x) len: %d", protocol, is_rcvd ? "RECV" : "SEND", "Unknown Request", 0, 0);
  } else {
    DispLine("%s %s Command. Name: %s (0x%02x) len: %d", protocol, is_rcvd ? "RECV" : "SEND", name_of(pdu[0]), pdu[0],
             p_buf->len);
    DispCursor c = DispCursorOf(pdu + 1, p_buf->len - 1);
    fields(pdu[0], c);
  }
  DispLine("--");
  // disp_line_type is shared, so it is cleared while the lock is still held.
  disp_line_type = 0;
  DispTraceUnlock();
}

const char* smp_name(UINT8 opcode) {
  return opcode >= 1 && opcode <= 11 ? kSmpOpcodeNames[opcode] : "Unknown Request";
}

}  // namespace

void DispSmpMsg(BT_HDR* p_buf, UINT8 is_rcvd) {
  disp_pdu(p_buf, is_rcvd, "SMP", kSmpTypeBase, g_smp_kind, smp_name, smp_fields);
}

void DispAttMsg(BT_HDR* p_buf, UINT8 is_rcvd) {
  disp_pdu(p_buf, is_rcvd, "ATT", kAttTypeBase, g_att_kind, att_opcode_name, att_fields);
}

// After this the next "--" of either protocol carries kind 8, as the first one did.
void disp_pdu_reset_kinds(void) {
  g_smp_kind = kPduKindStart;
  g_att_kind = kPduKindStart;
}
