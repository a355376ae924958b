// Printers of coded parameters with their meaning spelled out.
#include <cstdio>
#include <cstring>

#include "stack/trace/disp_int.h"
#include "stack/trace/trace_api.h"

namespace {

// Turns coded parameters of one or two bytes, and a few small groups of fields, into trace lines
// that show the value beside its meaning. The printers take their bytes from the shared cursor,
// mostly through take1, take2 or disp_take; they then look the value up in a table indexed by the
// code itself and write a line. A failed take has already reported the missing field, so the
// printer just returns. The returned pointer is the cursor's position after the call. Since the
// cursor is the only state passed between printers, the calls have to follow the order of the
// fields in the data.
template <size_t N>
const char* name_or(const char* const (&names)[N], unsigned value, const char* unknown) {
  // The value is unsigned, so this one comparison covers the whole range. N comes from the table
  // itself, so a new entry at the end widens the range without a change here.
  return value < N ? names[value] : unknown;
}

// The position in the table is the status code, so entries may not be dropped or reordered. The
// "Undefined Error" entries at 0x2B, 0x31 and 0x33 hold their places so that later names stay
// aligned, such as "Role Switch Pending" at 0x32.
constexpr const char* kStatusNames[] = {
    "Success", "Unknown HCI Command", "Unknown Connection Identifier", "Hardware Failure", "Page Timeout",
    "Authentication Failure", "PIN or Key Missing", "Memory Capacity Exceeded", "Connection Timeout",
    "Connection Limit Exceeded", "Synchronous Connection Limit to a Device Exceeded",
    "ACL Connection Already Exists", "Command Disallowed", "Connection Rejected due to Limited Resources",
    "Connection Rejected due to Security Reasons", "Connection Rejected due to Unacceptable BD_ADDR",
    "Connection Accept Timeout Exceeded", "Unsupported Feature or Parameter Value",
    "Invalid HCI Command Parameters", "Remote User Terminated Connection",
    "Remote Device Terminated Connection: Low Resources", "Remote Device Terminated Connection: Power Off",
    "Connection Terminated by Local Host", "Repeated Attempts", "Pairing Not Allowed", "Unknown LMP PDU",
    "Unsupported Remote Feature/Unsupported LMP Feature", "SCO Offset Rejected", "SCO Interval Rejected",
    "SCO Air Mode Rejected", "Invalid LMP Parameters", "Unspecified Error", "Unsupported LMP Parameter Value",
    "Role Change Not Allowed", "LMP Response Timeout", "LMP Error Transaction Collision", "LMP PDU Not Allowed",
    "Encryption Mode Not Acceptable", "Link Key Cannot Be Changed", "Requested QoS Not Supported",
    "Instant Passed", "Pairing with Unit Key Not Supported", "Different Transaction Collision",
    "Undefined Error (0x2B)", "QoS Unacceptable Parameter", "QoS Rejected",
    "Channel Classification Not Supported", "Insufficient Security", "Parameter out of Mandatory Range",
    "Undefined Error (0x31)", "Role Switch Pending", "Undefined Error (0x33)", "Reserved Slot Violation",
    "Role Switch Failed", "Inq Rsp Data Too Large", "Simple Pairing Not Supported By Host",
    "Host Busy - Pairing", "Connection Rejected - No Suitable Channel Found", "Controller Busy",
    "Unacceptable Connection Interval", "Directed Advertising Timeout", "Connection Terminated Due to MIC Failure",
    "Connection Failed to be Established", "MAC Connection Failed"};
// Codes 0x00 to 0x3F need exactly 64 names. This catches a lost or extra string, for example a
// missing comma that joins two names, but not two names that have changed places.
static_assert(sizeof(kStatusNames) / sizeof(kStatusNames[0]) == 64);

// Each name carries its own code, so a caller can print the name alone without losing the number.
constexpr const char* kKeyTypeNames[] = {
    "Combination (0x00)", "Local Unit (0x01)", "Remote Unit (0x02)", "Debug Combination (0x03)",
    "Unauthenticated Combination (0x04)", "Authenticated Combination (0x05)", "Changed Combination (0x06)"};

// On false, *v is left unset and the missing field has been reported under the label; the caller
// must return without reading v.
bool take1(DispCursor& c, const char* label, UINT8* v) {
  const UINT8* f;
  if (!disp_take(c, 1, label, &f)) return false;
  *v = f[0];
  return true;
}

// Same contract as take1, for a field of two bytes: *v is set only when both are present.
bool take2(DispCursor& c, const char* label, UINT16* v) {
  const UINT8* f;
  if (!disp_take(c, 2, label, &f)) return false;
  *v = static_cast<UINT16>(disp_le(f, 2));
  return true;
}

// "%40s : %u (0x%02x)" then a name from the table, nothing beyond it.
template <size_t N>
const UINT8* value_then_name(const char* label, DispCursor& c, const char* const (&names)[N]) {
  UINT8 v;
  if (!take1(c, label, &v)) return c.p;
  DispBuf b;
  disp_append(b, "%40s : %u (0x%02x)", label, v, v);
  // A code past the table ends the line after the hex value: with five names, 9 prints as "9
  // (0x09)" and nothing more.
  if (v < N) disp_append(b, " %s", names[v]);
  disp_emit(b);
  return c.p;
}

void company_line(UINT16 company) {
  // Identifiers are printed as numbers only: the trace names no manufacturers.
  DispLine("%40s : %d", "Company ID", company);
}

}  // namespace

// Returns null for codes from 0x40 up, so a caller must test the result before printing it with
// %s.
const char* DispStatusName(UINT8 status) { return name_or(kStatusNames, status, nullptr); }
// Does not return null: codes above 0x06 give "Illegal".
const char* DispKeyTypeName(UINT8 key_type) { return name_or(kKeyTypeNames, key_type, "Illegal"); }

const UINT8* DispStatus(DispCursor& c) {
  UINT8 v;
  if (!take1(c, "Status", &v)) return c.p;
  // every code beyond the named ones takes the unknown form
  const char* name = DispStatusName(v);
  // Null means the code has no name, and it must not reach a %s; the other form prints the bare
  // code instead.
  if (name != nullptr)
    DispLine("%40s : %s (0x%02x)", "Status", name, v);
  else
    DispLine("%40s : ?? Unknown ?? (%02x)", "Status", v);
  return c.p;
}

const UINT8* DispAmpType(DispCursor& c) {
  static constexpr const char* kNames[] = {"(BR/EDR)", "(802.11)", "(ECMA-368)"};
  UINT8 v;
  if (!take1(c, "AMP Type", &v)) return c.p;
  // A type above 2 has no name here and shows as the number alone.
  DispLine("%40s : %u %s", "AMP Type", v, name_or(kNames, v, ""));
  return c.p;
}

const UINT8* DispCtrlStatus(DispCursor& c) {
  static constexpr const char* kNames[] = {"(Powered Down)",
                                           "(Usable for Bluetooth Only)",
                                           "(Unusable)",
                                           "(Usable with Low Capacity)",
                                           "(Usable with Medium Capacity)",
                                           "(Usable with High Capacity)",
                                           "(Usable with Full Capacity)"};
  UINT8 v;
  if (!take1(c, "Controller Status", &v)) return c.p;
  // Codes 0 to 6 have a name; a higher one shows as the number alone.
  DispLine("%40s : %u %s", "Controller Status", v, name_or(kNames, v, ""));
  return c.p;
}

const UINT8* DispAmpReason(const char* label, DispCursor& c) {
  static constexpr const char* kNames[] = {"(Unknown)", "(Range Related)", "(Bandwidth Related)",
                                           "(Resolving Related)", "(Interference)"};
  return value_then_name(label, c, kNames);
}

const UINT8* DispAddrType(const char* label, DispCursor& c) {
  static constexpr const char* kNames[] = {"Public", "Random", "Public Identity Address",
                                           "Random (Static) Identity Address"};
  UINT8 v;
  if (take1(c, label, &v)) DispLine("%40s : %s (%02x)", label, name_or(kNames, v, "Unknown"), v);
  return c.p;
}

// The same code can mean different things in a command and in a report, so command_form picks the
// table: 4 is low duty cycle directed advertising in a command but a scan response in a report.
const UINT8* DispAdvType(const char* label, DispCursor& c, int command_form) {
  static constexpr const char* kCommand[] = {"Connectable Undirected", "Connectable High Duty Cycle Directed Adv",
                                             "Discoverable Undirected", "Non-Connectable Undirected",
                                             "Connectable Low Duty Cycle Directed Adv"};
  static constexpr const char* kReport[] = {"Connectable Undirected", "Connectable Directed",
                                            "Discoverable Undirected", "Non-Connectable Undirected",
                                            "Scan Response"};
  UINT8 v;
  if (take1(c, label, &v))
    DispLine("%40s : %s (%02x)", label, command_form ? name_or(kCommand, v, "Unknown Event")
                                                     : name_or(kReport, v, "Unknown Event"),
             v);
  return c.p;
}

// Bits 0 to 2 stand for channels 37 to 39. Higher bits get no name and show up only in the hex
// value at the end.
const UINT8* DispAdvChannelMap(const char* label, DispCursor& c) {
  UINT8 v;
  if (!take1(c, label, &v)) return c.p;
  DispBuf b;
  disp_append(b, "%40s : ", label);
  if (v & 0x01) disp_append(b, "%s |", "Channel 37");
  if (v & 0x02) disp_append(b, "%s |", "Channel 38");
  if (v & 0x04) disp_append(b, " %s |", "Channel 39");
  // the value takes the place of the last character: the last "|", or the blank after the colon
  b.len -= 1;
  // The buffer is edited directly here, so the length and the terminator have to move together
  // before the next append. The label part alone is over 40 characters, so the length cannot drop
  // below zero. With v = 0 the line ends in ": (0x00)"; with v = 0x01 the bar after "Channel 37"
  // goes.
  b.text[b.len] = 0;
  disp_append(b, " (0x%02x)", v);
  disp_emit(b);
  return c.p;
}

const UINT8* DispAdvFilterPolicy(const char* label, DispCursor& c) {
  static constexpr const char* kNames[] = {
      "Scan Request All, Connect Request All", "Scan Request WL, Connect Request All",
      "Scan Request All, Connect Request WL", "Scan Request WL, Connect Request WL"};
  UINT8 v;
  // A policy above 3 leaves the name empty, so only the hex value identifies it.
  if (take1(c, label, &v)) DispLine("%40s : %s (0x%02x)", label, name_or(kNames, v, ""), v);
  return c.p;
}

const UINT8* DispScanFilterPolicy(const char* label, DispCursor& c) {
  static constexpr const char* kNames[] = {"Accept All ADV packets", "Ignore ADV packets from device not in WL"};
  UINT8 v;
  if (take1(c, label, &v)) DispLine("%40s : %s (0x%02x)", label, name_or(kNames, v, ""), v);
  return c.p;
}

const UINT8* DispScanType(const char* label, DispCursor& c) {
  UINT8 v;
  // Every value other than 0 reads as an active scan; the hex value tells 0x01 from the rest.
  if (take1(c, label, &v)) DispLine("%40s : %s (%02x)", label, v == 0 ? "Passive Scan" : "Active Scan", v);
  return c.p;
}

const UINT8* DispIoCap(const char* label, DispCursor& c) {
  static constexpr const char* kNames[] = {"Display Only", "Display Yes/No", "Keyboard Only",
                                           "No Input - No Output"};
  UINT8 v;
  if (!take1(c, label, &v)) return c.p;
  // The bound must match the number of names in kNames. Other values print without the bracketed
  // name.
  if (v < 4)
    DispLine("%40s : 0x%02x [%s]", label, v, kNames[v]);
  else
    DispLine("%40s : 0x%02x", label, v);
  return c.p;
}

// Codes come in pairs, with the odd one being the "req" form of the even one before it: 4 is "(GB
// no)" and 5 is "(GB req)". Codes above 5 show as numbers only.
const UINT8* DispAuthReq(const char* label, DispCursor& c) {
  static constexpr const char* kNames[] = {"(no)", "(req)", "(DB no)", "(DB req)", "(GB no)", "(GB req)"};
  return value_then_name(label, c, kNames);
}

const UINT8* DispKeypress(const char* label, DispCursor& c) {
  static constexpr const char* kNames[] = {"(entry started)", "(digit entered)", "(digit erased)", "(cleared)",
                                           "(entry completed)"};
  return value_then_name(label, c, kNames);
}

const UINT8* DispCurMode(const char* label, DispCursor& c) {
  static constexpr const char* kNames[] = {"Active", "Hold", "Sniff", "Park"};
  UINT8 v;
  if (take1(c, label, &v)) DispLine("%40s : %u (%s)", label, v, name_or(kNames, v, "Unknown"));
  return c.p;
}

// Prints under the caller's label in decimal and hex, whereas company_line has a fixed label and
// decimal only.
const UINT8* DispCompany(const char* label, DispCursor& c) {
  UINT16 v;
  if (take2(c, label, &v)) DispLine("%40s : %u (0x%04x)", label, v, v);
  return c.p;
}

const UINT8* DispLinkPolicy(const char* label, DispCursor& c) {
  static constexpr const char* kNames[] = {"Enable Master Slave Switch", "Enable Hold Mode", "Enable Sniff Mode",
                                           "Enable Park State"};
  UINT16 v;
  if (!take2(c, label, &v)) return c.p;
  // The raw value comes first, then one line for each set bit among the low four. For 0x0005 these
  // are "Enable Master Slave Switch" and "Enable Sniff Mode".
  DispLine("%40s : 0x%04x", label, v);
  for (int bit = 0; bit < 4; ++bit)
    if (v & (1u << bit)) DispLine("%s%s", DISP_BIT_PREFIX, kNames[bit]);
  // Only the four named bits are tested, so a value with nothing but higher bits set gets this
  // line too; the hex line above still shows those bits.
  if ((v & 0x0F) == 0) DispLine("%s%s", DISP_BIT_PREFIX, "Disable All LM Modes");
  return c.p;
}

const UINT8* DispScoPacketTypes(const char* label, DispCursor& c) {
  static constexpr const char* kBasic[] = {"HV1 ", "HV2 ", "HV3 ", "EV3 ", "EV4 ", "EV5 "};
  static constexpr const char* kEdr[] = {"2-EV3 ", "3-EV3 ", "2-EV5 ", "3-EV5 "};
  UINT16 v;
  if (!take2(c, label, &v)) return c.p;
  DispBuf b;
  disp_append(b, "%40s : 0x%04x ( ", label, v);
  // The low six bits work the plain way: a set bit names a packet type that may be used. With the
  // inverted bits that follow, 0x03C4 lists "HV3" and then all four EDR types with "No_" in front.
  for (int bit = 0; bit < 6; ++bit)
    if (v & (1u << bit)) disp_append(b, "%s", kBasic[bit]);
  // a set EDR bit means the packet type may not be used
  for (int bit = 6; bit < 10; ++bit) disp_append(b, "%s%s", (v & (1u << bit)) ? "No_" : "", kEdr[bit - 6]);
  if (v != 0) disp_append(b, ")");
  disp_emit(b);
  return c.p;
}

const UINT8* DispAclPacketTypes(const char* label, DispCursor& c) {
  struct Bit {
    int bit;
    const char* name;
    bool edr;  // set means "may not be used"
  };
  // Listed in the order of printing, by rising bit number. Bits 0, 5, 6 and 7 are absent; the last
  // three are handled by the HV branch below.
  static constexpr Bit kBits[] = {{1, "2-DH1 ", true},  {2, "3-DH1 ", true},  {3, "DM1 ", false},
                                  {4, "DH1 ", false},   {8, "2-DH3 ", true},  {9, "3-DH3 ", true},
                                  {10, "DM3 ", false},  {11, "DH3 ", false},  {12, "2-DH5 ", true},
                                  {13, "3-DH5 ", true}, {14, "DM5 ", false},  {15, "DH5 ", false}};
  UINT16 v;
  if (!take2(c, label, &v)) return c.p;
  DispBuf b;
  disp_append(b, "%40s : 0x%04x ( ", label, v);
  // The second test is true when bit 6 or 7 is set, so the two together ask whether any of bits 5
  // to 7 is set. Such a value is read as HV packet types: 0x00E0 lists HV1, HV2 and HV3, and the
  // ACL table is not consulted.
  if ((v & 0x0020) || (v & 0xFF) > 63) {
    if (v & 0x0020) disp_append(b, "HV1 ");
    if (v & 0x0040) disp_append(b, "HV2 ");
    if (v & 0x0080) disp_append(b, "HV3 ");
  } else {
    for (const Bit& k : kBits) {
      const bool set = (v & (1u << k.bit)) != 0;
      // An EDR type is printed whether its bit is set or not, since a clear bit means it may be
      // used. A basic type appears only when its bit is set. For 0x3306 all six EDR types carry
      // "No_" and no basic type is listed.
      if (k.edr)
        disp_append(b, "%s%s", set ? "No_" : "", k.name);
      else if (set)
        disp_append(b, "%s", k.name);
    }
  }
  if (v != 0) disp_append(b, ")");
  disp_emit(b);
  return c.p;
}

// The field is five bytes long whatever the format: one for the format, two for the company and
// two for the codec. Each branch has to account for all five, or the parameter after it would be
// read from the wrong place.
const UINT8* DispCodingFormat(const char* label, DispCursor& c) {
  static constexpr const char* kNames[] = {"(u-Law log)", "(A-Law log)", "(CVSD)",
                                           "(Transparent)", "(Linear PCM)", "(mSBC)"};
  const UINT8* f;
  if (!disp_take(c, 1, label, &f)) return c.p;
  const UINT8 format = f[0];
  DispBuf head;
  disp_append(head, "%40s : 0x%02x", label, format);
  if (format < 6) {
    DispLine("%s %s", head.text, kNames[format]);
  } else if (format == 0xFF) {
    DispLine("%s (Vendor Specific)", head.text);
    UINT16 company;
    // The identifiers are printed only for format 0xFF, the one format for which they carry
    // meaning.
    if (take2(c, "Company ID", &company)) company_line(company);
    DispU16("Codec ID", c);
    return c.p;
  } else {
    DispLine("%s %s (%d)", head.text, "Reserved", format);
  }
  // company and codec identifiers mean nothing for the standard formats
  const UINT8* rest;
  // The four bytes are skipped so that the cursor reaches the next parameter. The null label keeps
  // a shortfall from writing a line of its own.
  disp_take(c, 4, nullptr, &rest);
  return c.p;
}

const UINT8* DispVsCodec(const char* label, DispCursor& c) {
  // The byte is read straight from the cursor below, without a take, so the end has to be tested
  // first.
  if (c.p >= c.end) {
    disp_take(c, 1, label, nullptr);
    return c.p;
  }
  DispLine("%40s : 0x%02x (Vendor Specific)", label, c.p[0]);
  UINT16 company;
  if (take2(c, "Company ID", &company)) company_line(company);
  DispU16("Codec ID", c);
  return c.p;
}

const UINT8* DispDataPath(const char* label, DispCursor& c) {
  UINT8 v;
  if (!take1(c, label, &v)) return c.p;
  DispBuf head;
  disp_append(head, "%40s : 0x%02x", label, v);
  // 0 and 0xFF are special; the values between them, 1 to 254, are themselves the PCM channel
  // number, so 0x03 shows "Chan 3".
  if (v == 0)
    DispLine("%s %s", head.text, "(HCI)");
  else if (v == 0xFF)
    DispLine("%s %s", head.text, "(Audio Test Mode)");
  else
    DispLine("%s (%s [Chan %d])", head.text, "(PCM)", v);
  return c.p;
}

const UINT8* DispPcmFormat(const char* label, DispCursor& c) {
  static constexpr const char* kNames[] = {"(N/A)", "(1's Compliment)", "(2's Compliment)", "(Sign-magnitude)",
                                           "(Unsigned)"};
  UINT8 v;
  if (!take1(c, label, &v)) return c.p;
  DispBuf head;
  disp_append(head, "%40s : 0x%02x", label, v);
  // Codes from 5 up show as reserved, still with their hex value from the head.
  DispLine("%s %s", head.text, name_or(kNames, v, "(Reserved)"));
  return c.p;
}

// None of these fields decides whether another is present, so the calls simply follow their order
// in the data; is_tx changes only the heading.
const UINT8* DispExtFlowSpec(int is_tx, DispCursor& c) {
  static constexpr const char* kService[] = {"(No traffic)", "(Best effort)", "(Guaranteed)"};
  DispLine("%s", "");
  DispLine("%35s%s :", "Extended Flow Spec", is_tx ? " (Tx)" : " (Rx)");
  DispU8("Identifier", c);
  value_then_name("Service Type", c, kService);
  DispU16("Max SDU Size", c);
  DispU32("SDU Inter-Arrival Time (usecs)", c);
  DispU32("Access Latency (usecs)", c);
  DispU32("Flush Timeout (usecs)", c);
  return c.p;
}

// The filter type decides whether a condition byte follows, and type and condition together decide
// which fields come after it. On an unknown type or condition the layout is not known, so the
// remaining bytes are left unread at the cursor.
const UINT8* DispEventFilter(DispCursor& c) {
  UINT8 type;
  if (!take1(c, "Filter Type", &type)) return c.p;
  // Clearing all filters carries no condition, so nothing more may be taken.
  if (type == 0) {
    DispLabelLine("Filter Type", "Clear All (0)");
    return c.p;
  }
  if (type != 1 && type != 2) {
    DispLine("%40s : ?? Unknown ?? (%d)", "Filter Type", type);
    return c.p;
  }
  DispLabelLine("Filter Type", type == 1 ? "Inquiry Result (1)" : "Conn. setup (2)");
  UINT8 cond;
  if (!take1(c, "Condition Type", &cond)) return c.p;
  // The condition codes are numbered separately for each filter type: 0 is a new device for an
  // inquiry result but all connections for a connection setup.
  if (type == 1) {
    switch (cond) {
      case 0:
        DispLabelLine("Condition Type", "New Device (0)");
        break;
      case 1:
        DispLabelLine("Condition Type", "Device of Specific Class Responded");
        DispDevClass("Device Class", c);
        DispDevClass("Device Class Mask", c);
        break;
      case 2:
        DispLabelLine("Condition Type", "Device of Specific BD_ADDR Responded");
        DispBdAddr("BD Addr", c);
        break;
      default:
        DispLine("%40s : ?? Unknown ?? (%d)", "Condition Type", cond);
    }
    return c.p;
  }
  // Each known connection setup condition ends with an auto accept byte, which comes after the
  // class and mask or after the address. The inquiry conditions above have no such byte.
  switch (cond) {
    case 0:
      DispLabelLine("Condition Type", "Accept all connections (0)");
      DispU8("Auto accept (1 = no, 2 = yes [role sw disabled], 3 = yes [role sw enabled])", c);
      break;
    case 1:
      DispLabelLine("Condition Type", "Accept conn. from specific dev class (1)");
      DispDevClass("Device Class", c);
      DispDevClass("Device Class Mask", c);
      DispU8("Auto accept (1 = no, 2 = yes)", c);
      break;
    case 2:
      DispLabelLine("Condition Type", "Accept conn. from specific BD_ADDR (2)");
      DispBdAddr("BD Addr", c);
      DispU8("Auto accept (1 = no, 2 = yes)", c);
      break;
    default:
      DispLine("%40s : ?? Unknown ?? (%d)", "Condition Type", cond);
  }
  return c.p;
}

// The index counts from 0 and the label from 1, so index 0 prints "Duration of period 1 in us".
// disp_groups counts from 1, so its index would need 1 taken off first. The label takes at most 36
// characters for any int and fits the buffer.
const UINT8* DispMwsPeriodDuration(int index, DispCursor& c) {
  char label[48];
  std::snprintf(label, sizeof(label), "Duration of period %d in us", index + 1);
  UINT16 v;
  if (take2(c, label, &v)) DispLine("%40s : %u (0x%04x)", label, v, v);
  return c.p;
}

const UINT8* DispMwsPeriodType(int index, DispCursor& c) {
  static constexpr const char* kNames[] = {"Downlink", "Uplink", "Bi-Directional", "Guard Period"};
  char label[48];
  std::snprintf(label, sizeof(label), "Type of period %d", index + 1);
  UINT8 v;
  // The index counts from 0 here as well. Types above 3 show as "Unknown" with their hex value.
  if (take1(c, label, &v)) DispLine("%40s : %s (0x%02x)", label, name_or(kNames, v, "Unknown"), v);
  return c.p;
}

const UINT8* DispMwsIntervalType(int index, DispCursor& c) {
  // The code works as two bits: bit 0 allows transmission and bit 1 reception, so 3 allows both.
  static constexpr const char* kNames[] = {"Neither transmission nor reception allowed", "Transmission allowed",
                                           "Reception allowed", "Both Transmission and Reception allowed"};
  char label[48];
  std::snprintf(label, sizeof(label), "Type of interval %d", index + 1);
  UINT8 v;
  if (take1(c, label, &v)) DispLine("%40s : %s (0x%02x)", label, name_or(kNames, v, "Unknown"), v);
  return c.p;
}

const UINT8* DispMwsTransportConfig(DispCursor& c) {
  // DispStatus moves the cursor on, so the place of the status byte is kept for the test after it.
  const UINT8* status = c.p;
  DispStatus(c);
  // short_read has to be tested first: status[0] may be read only when the status byte was there.
  if (c.short_read || status[0] == 1) return c.p;
  UINT8 n = 0;
  // The count is read ahead because DispU8 prints it without handing it back. It stays 0 when no
  // byte is left, and the lists below are then empty.
  if (c.p < c.end) n = c.p[0];
  DispU8("Number of Transport", c);
  DispByteRows("Transport Layer", c, n);
  // the baud-rate counts can add up beyond one byte
  UINT16 m = 0;
  // The counts are added up before DispByteRows below takes them. If fewer than n bytes are left,
  // m stays 0 and nothing past the end is read. With n = 2 and counts 3 and 1, m is 4, so four
  // rates are asked for in each direction. The largest sum, 255 * 255 = 65025, still fits the
  // UINT16.
  if (c.end - c.p >= n)
    for (int i = 0; i < n; ++i) m = static_cast<UINT16>(m + c.p[i]);
  DispByteRows("Num of Baud Rate for Each Transport", c, n);
  DispU32Array("To MWS Baud Rate", c, m);
  DispU32Array("From MWS Baud Rate", c, m);
  return c.p;
}

const UINT8* DispLinkKeyNotif(DispCursor& c) {
  DispBdAddr("BD_ADDR of remote", c);
  DispSecret("Link Key", c, 16);
  UINT8 key_type;
  // The name already holds the code, as in "Debug Combination (0x03)", so no number is added. A
  // type above 0x06 prints just "Illegal".
  if (take1(c, "Key Type", &key_type)) DispLabelLine("Key Type", DispKeyTypeName(key_type));
  return c.p;
}
