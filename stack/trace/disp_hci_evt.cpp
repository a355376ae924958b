// The HCI event decoder: a header line per event, then its parameters by event code; Command
// Complete events by the opcode they answer, LE meta events by sub-event, vendor events through
// the definition files. It keeps the connection table: Connection Complete records its handle
// whatever the status, Disconnection Complete forgets it, the Command Complete of HCI_Reset clears
// the table. The table is kept even while nobody reads the trace; the lines are then skipped.
#include <algorithm>
#include <iterator>

#include "base/trace.h"
#include "stack/trace/defs_decoder.h"
#include "stack/trace/disp_hci_int.h"
#include "stack/trace/disp_int.h"
#include "stack/trace/trace_api.h"

namespace {

// Turns one received event buffer into trace lines. DispHciEvt bounds the parameters, takes the
// trace lock, lets track_connections see the event, prints the header and then hands a cursor to
// event_params, which picks a layout by event code. Command Complete goes on through
// DispCmdCompleteParams to return_params, and LE meta events go to le_event. The field printers
// share that one DispCursor: each moves its position on, and short_read records that bytes were
// missing. At the end the position is compared with the declared length, so a layout has to
// consume exactly the bytes its event carries.
constexpr UINT8 kEvConnectionComplete = 0x03;
constexpr UINT8 kEvDisconnectionComplete = 0x05;
constexpr UINT8 kEvCommandComplete = 0x0E;
constexpr UINT8 kEvNumCompletedPackets = 0x13;
constexpr UINT8 kEvSleepMode = 0xEF;
constexpr UINT8 kEvVendor = 0xFF;
// An opcode holds a group number in its top six bits and a command number in the low ten, so
// 0x0C03 is group 3, command 3.
constexpr UINT16 kOpHciReset = 0x0C03;
// Compared with opcode >> 10, so it covers the opcodes 0xFC00 to 0xFFFF.
constexpr UINT16 kOgfVendor = 0x3F;
// Used both for the width of a returned key group and for the number of key bytes printed, so the
// two stay in step.
constexpr int kLinkKeyLen = 16;
// A legacy advertising report carries at most 31 data bytes; a larger length byte is treated as a
// broken report.
constexpr int kAdvDataMax = 31;

// Indexed directly by event code, which is why the unassigned codes need placeholder entries:
// leaving one out would shift the names of all codes after it.
constexpr const char* kEventNames[] = {
    "??? Unknown event ???",
    "HCI_Inquiry_Complete",
    "HCI_Inquiry_Result",
    "HCI_Connection_Complete",
    "HCI_Connection_Request",
    "HCI_Disconnection_Complete",
    "HCI_Authentication_Complete",
    "HCI_Remote_Name_Request_Complete",
    "HCI_Encryption_Change",
    "HCI_Change_Connection_Link_Key_Complete",
    "HCI_Master_Link_Key_Complete",
    "HCI_Read_Remote_Supported_Features_Complete",
    "HCI_Read_Remote_Version_Information_Complete",
    "HCI_QoS_Setup_Complete",
    "HCI_Command_Complete",
    "HCI_Command_Status",
    "HCI_Hardware_Error",
    "HCI_Flush_Occurred",
    "HCI_Role_Change",
    "HCI_Number_Of_Completed_Packets",
    "HCI_Mode_Change",
    "HCI_Return_Link_Keys",
    "HCI_PIN_Code_Request",
    "HCI_Link_Key_Request",
    "HCI_Link_Key_Notification",
    "HCI_Loopback_Command",
    "HCI_Data_Buffer_Overflow",
    "HCI_Max_Slots_Changed",
    "HCI_Read_Clock_Offset_Complete",
    "HCI_Connection_Packet_Type_Changed",
    "HCI_QOS_Violation",
    "HCI_Page_Scan_Mode_Change",
    "HCI_Page_Scan_Repetition_Mode_Change",
    "HCI_Flow_Specification_Complete",
    "HCI_Inquiry_Result_with_RSSI",
    "HCI_Read_Remote_Extended_Features_Complete",
    "Reserved (0x24)",
    "Reserved (0x25)",
    "Reserved (0x26)",
    "Reserved (0x27)",
    "Reserved (0x28)",
    "Reserved (0x29)",
    "Reserved (0x2A)",
    "Reserved (0x2B)",
    "HCI_Synchronous_Connection_Complete",
    "HCI_Synchronous_Connection_Changed",
    "HCI_Sniff_Subrating",
    "HCI_Extended_Inquiry_Result",
    "HCI_Encryption_Key_Refresh_Complete",
    "HCI_IO_Capability_Request",
    "HCI_IO_Capability_Response",
    "HCI_User_Confirmation_Request",
    "HCI_User_Passkey_Request",
    "HCI_Remote_OOB_Data_Request",
    "HCI_Simple_Pairing_Complete",
    "Reserved (0x37)",
    "HCI_Link_Supervision_Timeout_Changed",
    "HCI_Enhanced_Flush_Complete",
    "Reserved (0x3a)",
    "HCI_User_Passkey_Notification",
    "HCI_Keypress_Notification",
    "Remote_Host_Supported_Features_Notification",
    "HCI_BLE_Event",
    "Reserved (0x3F)",
    "HCI_Physical_Link_Complete",
    "HCI_Channel_Selected",
    "HCI_Disc_Physical_Link_Complete",
    "HCI_Phy_Link_Loss_Early_Warning",
    "HCI_Phy_Link_Recovery",
    "HCI_Logical_Link_Complete",
    "HCI_Disc_Logical_Link_Complete",
    "HCI_Flow_Spec_Modify_Complete",
    "HCI_Num_Compl_Data_Blocks",
    "Reserved (0x49)",
    "Reserved (0x4A)",
    "Reserved (0x4B)",
    "HCI_Short_Range_Mode_Complete",
    "HCI_Amp_Status_Change",
    "Reserved (0x4E)",
    "HCI_Sync_Train_Complete",
    "HCI_Sync_Train_Received",
    "HCI_Conless_Slave_Bcst_Receive",
    "HCI_Conless_Slave_Bcst_Timeout",
    "HCI_Truncated_Page_Complete",
    "HCI_Slave_Page_Resp_Timeout",
    "HCI_Conless_Slave_Bcst_Channel_change",
    "HCI_Inquiry_Resp_Notification",
    "(Unknown)",
};
// Ties the table to the codes 0x00 to 0x57. DispHciEvt uses the same size as its bound, so a code
// reaches event_params as a named event only when it has an entry here.
static_assert(std::size(kEventNames) == 0x58);

// Indexed by sub-event number, with entry 0 standing for a number that is not assigned. A name
// here does not imply a layout: 8, 9 and 11 are named, yet le_event skips their parameters.
constexpr const char* kLeEventNames[] = {
    "??? Unknown BLE event ???",
    "HCI_BLE_Connection_Complete_Event",
    "HCI_BLE_Advertising_Report_Event",
    "HCI_BLE_LL_Connection_Update_Complete_Event",
    "HCI_BLE_Read_Remote_Feature_Support_Complete_Event",
    "HCI_BLE_LTK_Request_Event",
    "HCI_BLE_Remote_Connection_Param_Request_Event",
    "HCI_BLE_Data_Length_Change_Event",
    "HCI_BLE_Read_Local_P-256_Public_Key_Complete_Event",
    "HCI_BLE_Generate_DHKey_Complete_Event",
    "HCI_BLE_Enhanced_Conn_Complete_Event",
    "HCI_BLE_Directed_Adv_Event",
};

void status(DispCursor& c) { DispStatus(c); }
// The common opening of an event or answer: one status byte, then the two-byte connection handle.
// The order is that of the bytes, since each call reads where the previous one stopped.
void status_handle(DispCursor& c) {
  DispStatus(c);
  disp_handle(c);
}
// Same idea for events that name the peer by address instead of handle: one status byte, then the
// six address bytes.
void status_remote(DispCursor& c) {
  DispStatus(c);
  disp_remote(c);
}
// Looks ahead without moving the cursor. A byte past the end reads as 0, so callers cannot tell a
// missing byte from a zero one and must check the bounds themselves where that matters.
UINT8 peek(const DispCursor& c, int at) { return c.end - c.p > at ? c.p[at] : 0; }

// the byte of a page number that a feature page printer after it shows
void feature_page(DispCursor& c) {
  // The page must be read before the next line consumes it, because the feature bits mean
  // different things on each page. With the bytes 01 02 the features that follow are decoded as
  // page 1 of at most 2.
  const int page = peek(c, 0);
  DispU8("Page Number", c);
  DispU8("Maximum Page Number", c);
  DispLmpFeatures("Extended LMP Features", c, 8, page);
}

// Inquiry result groups: Num Responses, then per responder the fields below.
void inquiry_result(DispCursor& c, bool with_rssi) {
  const int n = disp_count_byte("Num Responses", c);
  // Both layouts come to 14 bytes per responder: 6 + 1 + 1 + 1 + 3 + 2 without RSSI, and 6 + 1 + 1
  // + 3 + 2 + 1 with it. The RSSI form drops the reserved byte and gains the signal strength at
  // the end.
  disp_groups(c, n, 14, [with_rssi](int i, DispCursor& g) {
    DispBdAddr(DispIndexed("Responder [%d] BD Addr", i).text, g);
    DispU8(DispIndexed("Responder [%d] Page Scan Rep. Mode", i).text, g);
    DispU8(DispIndexed("Responder [%d] Page Scan Period Mode", i).text, g);
    if (!with_rssi) DispU8("Page Scan Mode(BT1.1) / Reserved(BT1.2)", g);
    DispDevClass(DispIndexed("Responder [%d] Class of Device", i).text, g);
    DispU16(DispIndexed("Responder [%d] Clock Offset", i).text, g);
    if (with_rssi) DispS8(DispIndexed("Responder [%d] RSSI", i).text, g);
  });
}

void le_connection_complete(DispCursor& c, bool enhanced) {
  DispStatus(c);
  DispU16("Connection Handle", c);
  DispU8("Role (0 = master, 1 = slave)", c);
  DispAddrType("Peer Address Type", c);
  DispBdAddr("Peer Address", c);
  // The enhanced form puts two more six-byte addresses in the middle, so it takes 30 bytes after
  // the sub-event where the plain one takes 18. Skipping them would make the interval fields read
  // address bytes.
  if (enhanced) {
    DispBdAddr("Local_Resolvable_Private_Address", c);
    DispBdAddr("Peer_Resolvable_Private_Address", c);
  }
  DispU16("Conn Interval", c);
  DispU16("Conn Latency", c);
  DispU16("Supervision Timeout", c);
  DispU8("Clock Accuracy", c);
}

// Every report of an advertising report event, each bounded by the bytes present.
void advertising_reports(DispCursor& c) {
  const int n = disp_count_byte("Number of Reports", c);
  int i = 0;
  // Ten bytes is the smallest possible report: event type, address type, six address bytes, a data
  // length of 0 and the RSSI. Checking this first means the fixed fields of a report are present
  // before they are printed.
  for (; i < n && c.end - c.p >= 10; ++i) {
    DispAdvType("Event Type", c, 0);
    DispAddrType("Address Type", c);
    DispBdAddr("Address", c);
    const int len = disp_count_byte("Data Length", c);
    // The extra byte is the RSSI behind the data. A length of 5 therefore needs 6 bytes left; with
    // just 5, the report counts as cut off.
    if (len > kAdvDataMax || c.end - c.p < len + 1) {
      // a report that claims more than it may hold or than the event carries ends the list
      DispByteRows("Data", c, std::min<int>(kAdvDataMax, static_cast<int>(c.end - c.p)));
      // Set by hand because the rows above were limited to the bytes present. The position of the
      // next report cannot be worked out from a wrong length, so the loop is left as well.
      c.short_read = true;
      return;
    }
    DispByteRows("Data", c, len);
    DispS8("RSSI", c);
  }
  // Catches a count that promises more than the event holds. With a count of 2 and one complete
  // report, the cursor ends exactly at the declared length, and this flag is the one sign of the
  // mismatch.
  if (i < n) c.short_read = true;
}

void le_event(DispCursor& c) {
  // Kept so that the unknown branch can place the cursor just behind the sub-event byte.
  const UINT8* at = c.p;
  const UINT8 sub = peek(c, 0);
  // An event without parameters must stop here, since peek has returned 0 for a byte that does not
  // exist and the switch would go by it. The DispU8 call is left to deal with the missing byte.
  if (c.p >= c.end) {
    DispU8("LE Sub Event", c);
    return;
  }
  if (sub < std::size(kLeEventNames)) {
    // The event name serves as the label of the sub-event byte, and printing it also consumes that
    // byte.
    DispU8(kLeEventNames[sub], c);
  } else {
    DispLine("%40s : %u (0x%02x)", "?? Unknown BLE event ??", sub, sub);
    // DispLine prints without touching the cursor, so the sub-event byte has to be stepped over
    // here.
    c.p = at + 1;
  }
  switch (sub) {
    case 1:
      le_connection_complete(c, false);
      break;
    case 2:
      advertising_reports(c);
      break;
    case 3:
      status_handle(c);
      DispU16("Conn Interval", c);
      DispU16("Conn Latency", c);
      DispU16("Conn Timeout", c);
      break;
    case 4:
      status_handle(c);
      DispLeFeatures("LE Features", c, 8);
      break;
    case 5:
      disp_handle(c);
      DispByteRows("Random Number", c, 8);
      DispU16("EDIV", c);
      break;
    case 6:
      disp_handle(c);
      DispU16("Conn Interval Min", c);
      DispU16("Conn Interval Max", c);
      DispU16("Conn Latency", c);
      DispU16("Conn Timeout", c);
      break;
    case 7:
      disp_handle(c);
      DispU16("Max TX Octets", c);
      DispU16("Max TX Time", c);
      DispU16("Max RX Octets", c);
      DispU16("Max RX Time", c);
      break;
    case 10:
      le_connection_complete(c, true);
      break;
    default:  // nothing more is decoded; whatever follows is skipped
      // Puts the cursor where the final length check expects it, so a sub-event without a layout,
      // such as 8, is not reported as having a wrong length. A truncated one still is, because
      // c.end then lies before the declared end.
      c.p = c.end;
      break;
  }
}

void opcode_line(DispCursor& c) {
  const UINT8* f;
  // Takes both bytes or gives up, so the opcode is not built from half a field.
  if (!disp_take(c, 2, "Cmd Code", &f)) return;
  // The low byte comes first: 03 0C gives 0x0C03.
  const UINT16 opcode = static_cast<UINT16>(f[0] | (f[1] << 8));
  DispLine("%40s : 0x%04x  (%s)", "Cmd Code", opcode, DispHciOpcodeName(opcode));
}

// One label for each 16-bit value of the 0x0C70 answer, in the order the values arrive. The loop
// there walks this array, so adding, removing or moving a label changes how many bytes are read
// and what they are called.
constexpr const char* kCoexLabels[] = {
    "BT_RX_PRIORITY_ASSERT_OFFSET",    "BT_RX_PRIORITY_ASSERT_JITTER",    "BT_RX_PRIORITY_DEASSERT_OFFSET",
    "BT_RX_PRIORITY_DEASSERT_JITTER",  "802_RX_PRIORITY_ASSERT_OFFSET",   "802_RX_PRIORITY_ASSERT_JITTER",
    "802_RX_PRIORITY_DEASSERT_OFFSET", "802_RX_PRIORITY_DEASSERT_JITTER", "BT_TX_PRIORITY_ASSERT_OFFSET",
    "BT_TX_PRIORITY_ASSERT_JITTER",    "BT_TX_PRIORITY_DEASSERT_OFFSET",  "BT_TX_PRIORITY_DEASSERT_JITTER",
    "802_TX_PRIORITY_ASSERT_OFFSET",   "802_TX_PRIORITY_ASSERT_JITTER",   "802_TX_PRIORITY_DEASSERT_OFFSET",
    "802_TX_PRIORITY_DEASSERT_JITTER"};

// Return parameters of a Command Complete by the opcode it answers; `remaining` counts the bytes
// after the opcode. Returns FALSE for an opcode the decoder does not know.
bool return_params(UINT16 opcode, DispCursor& c, int remaining) {
  // Remembers the status byte before the cases consume it, for the answers whose length depends on
  // it. It is 0 when the answer is empty.
  const UINT8 first = peek(c, 0);
  switch (opcode) {
    case 0x0000: {
      const UINT8* skipped;
      // Opcode 0 answers no command; a controller sends it just to update the number of command
      // packets it accepts. Whatever follows is passed over. The minimum is needed because
      // `remaining` comes from the declared length, which may exceed the bytes present.
      disp_take(c, std::min<int>(remaining, c.end - c.p), nullptr, &skipped);
      break;
    }
    case kOpHciReset:  // the connection table is cleared by track_connections
      status(c);
      break;
    // status and address
    case 0x0408:
    case 0x040B:
    case 0x040C:
    case 0x040D:
    case 0x040E:
    case 0x041A:
    case 0x042B:
    case 0x042C:
    case 0x042D:
    case 0x042E:
    case 0x042F:
    case 0x0430:
    case 0x0433:
    case 0x0434:
    case 0x0C60:
      status_remote(c);
      break;
    // status and handle
    case 0x080D:
    case 0x0811:
    case 0x0C08:
    case 0x0C28:
    case 0x0C37:
    case 0x0C6A:
    case 0x1402:
    case 0x201A:
    case 0x201B:
    case 0x2022:
      status_handle(c);
      break;
    case 0x0420:
      status_handle(c);
      DispU8("LMP Handle", c);
      DispU32("Reserved", c);
      break;
    case 0x043B:
      status(c);
      DispU8("Physical Link Handle", c);
      DispU8("Tx Flow Spec ID", c);
      break;
    case 0x0809:
      status_handle(c);
      DispU8("Current Role", c);
      break;
    case 0x080C:
      status_handle(c);
      DispLinkPolicy("Link Policy Settings", c);
      break;
    case 0x080E:
      status(c);
      DispLinkPolicy("Default Link Policy Settings", c);
      break;
    case 0x0C09:
      status(c);
      DispU8("PIN Type", c);
      break;
    case 0x0C0D:
      status(c);
      DispU16("Max Num of Link Keys", c);
      DispU16("Num Link Keys Read", c);
      break;
    case 0x0C11:
      status(c);
      DispU8("Num of Keys Written", c);
      break;
    case 0x0C12:
      status(c);
      DispU16("Num Keys Deleted", c);
      break;
    case 0x0C14:
      status(c);
      DispName248("Local Name", c);
      break;
    case 0x0C15:
      status(c);
      DispU16("Conn Accept Timeout", c);
      break;
    case 0x0C17:
      status(c);
      DispU16("Page Timeout", c);
      break;
    case 0x0C19:
      status(c);
      DispU8("Scan Enable", c);
      break;
    case 0x0C1B:
      status(c);
      DispU16("Page Scan Interval", c);
      DispU16("Page Scan Window", c);
      break;
    case 0x0C1D:
      status(c);
      DispU16("Inquiry Scan Interval", c);
      DispU16("Inquiry Scan Window", c);
      break;
    case 0x0C1F:
      status(c);
      DispU8("Authentication Enable", c);
      break;
    case 0x0C21:
      status(c);
      DispU8("Encryption Mode", c);
      break;
    case 0x0C23:
      status(c);
      DispDevClass("Class of Device", c);
      break;
    case 0x0C25:
      status(c);
      DispU16("Voice Setting", c);
      break;
    case 0x0C27:
      status_handle(c);
      DispU16("Flush Timeout", c);
      break;
    case 0x0C29:
      status(c);
      DispU8("Num Broadcast Retransmissions", c);
      break;
    case 0x0C2B:
      status(c);
      DispU8("Hold Mode Activity", c);
      break;
    case 0x0C2D:
      status_handle(c);
      DispS8("Transmit Power Level", c);
      break;
    case 0x0C2E:
      status(c);
      DispEnabled("SCO Flow Control Enable", c);
      break;
    case 0x0C36:
      status_handle(c);
      DispU16("Link Supervision Timeout", c);
      break;
    case 0x0C38:
      status(c);
      DispU8("Num Support IAC", c);
      break;
    case 0x0C39: {
      status(c);
      const int n = disp_count_byte("Num Current IAC", c);
      // An access code LAP is three bytes wide, the same as a class of device, so that printer is
      // used for it.
      disp_groups(c, n, 3, [](int i, DispCursor& g) { DispDevClass(DispIndexed("IAC LAP [%d]", i).text, g); });
      break;
    }
    case 0x0C3B:
      status(c);
      DispU8("Page Scan Period Mode", c);
      break;
    case 0x0C3D:
      status(c);
      DispU8("Page Scan Mode", c);
      break;
    case 0x0C42:
      status(c);
      DispU8("Inquiry Scan Type", c);
      break;
    case 0x0C44:
      status(c);
      DispU8("Inquiry Mode", c);
      break;
    case 0x0C46:
      status(c);
      DispU8("Page Scan Type", c);
      break;
    case 0x0C48:
      status(c);
      DispU8("AFH Channel Assessment Mode", c);
      break;
    case 0x0C51:
      status(c);
      DispU8("FEC Required", c);
      // Of the bytes after the opcode, two are gone by now, the status and the FEC flag. With 242
      // remaining, the response data is 240 bytes.
      DispEir(c, remaining - 2);
      break;
    case 0x0C55:
      status(c);
      DispU8("Simple Pairing Mode", c);
      break;
    case 0x0C57:
      status(c);
      disp_oob_c_r(c);
      break;
    case 0x0C58:
      status(c);
      DispS8("TX Power", c);
      break;
    case 0x0C5A:
      status(c);
      DispU8("Erroneous Data Reporting", c);
      break;
    case 0x0C61:
      status(c);
      DispU16("Logical Link Accept Timeout", c);
      break;
    case 0x0C64:
      status(c);
      disp_location(c);
      break;
    case 0x0C66:
      status(c);
      DispU8("Flow Control Mode", c);
      break;
    case 0x0C69:
      status_handle(c);
      DispU32("Best Effort Flush Timeout", c);
      break;
    case 0x0C6C:
      status(c);
      disp_le_host(c);
      break;
    case 0x0C70:
      status(c);
      // Status 1 means the controller does not know the command, and such an answer ends after the
      // status. Reading on would then report sixteen missing values.
      if (first != 1)
        for (const char* label : kCoexLabels) DispU16(label, c);
      break;
    case 0x1001:
      status(c);
      DispU8("HCI Version", c);
      DispU16("HCI Revision", c);
      DispU8("LMP Version", c);
      DispCompany("Manufacturer Name", c);
      DispU16("LMP Subversion", c);
      break;
    case 0x1002:
      status(c);
      DispSupportedCommands("Supported Commands", c, 64);
      break;
    case 0x1003:
      status(c);
      DispLmpFeatures("LMP Features", c, 8, 0);
      break;
    case 0x1004:
      status(c);
      feature_page(c);
      break;
    case 0x1005:
      status(c);
      DispU16("HC ACL Data Packet Length", c);
      DispU8("HC Synchronous Data Packet Length", c);
      DispU16("HC Total Num ACL Data Packets", c);
      DispU16("HC Total Num Synchronous Data Packets", c);
      break;
    case 0x1007:
      status(c);
      DispU8("Country Code", c);
      break;
    case 0x1009:
      status(c);
      DispBdAddr("BD Addr", c);
      break;
    case 0x100A:
      status(c);
      DispU16("Max ACL Data Packet Length", c);
      DispU16("Data Block Length", c);
      DispU16("Total Num Data Blocks", c);
      break;
    case 0x100B: {
      status(c);
      // As with 0x0C70, an answer with status 1 carries no codec lists, so neither count byte may
      // be read.
      if (first == 1) break;
      const int n = disp_count_byte("Number of Supported Codecs", c);
      // Standard codecs take one byte each, so the count is also the number of bytes. Vendor
      // codecs below take four bytes each and are read as groups.
      DispByteRows("Supported Codecs", c, n);
      const int m = disp_count_byte("Number of Vendor Specific Codecs", c);
      disp_groups(c, m, 4, [](int, DispCursor& g) { DispVsCodec("VS Codec ID", g); });
      break;
    }
    case 0x1401:
      status_handle(c);
      DispU16("Failed Contact Counter", c);
      break;
    case 0x1403:
      status_handle(c);
      DispU8("Link Quality", c);
      break;
    case 0x1405:
      status_handle(c);
      DispS8("RSSI", c);
      break;
    case 0x1406:
      status_handle(c);
      DispU8("AFH Mode", c);
      DispRevBytes10("AFH Channel Map", c);
      break;
    case 0x1407:
      status_handle(c);
      DispU32("Clock", c);
      DispU16("Accuracy", c);
      break;
    case 0x1408:
      status_handle(c);
      DispU8("Key Size", c);
      break;
    case 0x1409:
      status(c);
      DispCtrlStatus(c);
      DispU32("Total Bandwidth", c);
      DispU32("Max Guaranteed Bandwidth", c);
      DispU32("Min Latency", c);
      DispU32("Max PDU Size", c);
      DispAmpType(c);
      DispU16("PAL Capabilities", c);
      DispU16("AMP_ASSOC_len", c);
      DispU32("Max Flush Timeout", c);
      DispU32("Best Effort Flush Timeout", c);
      break;
    case 0x140A:
      status(c);
      DispU8("AMP Physical Link Handle", c);
      DispU16("AMP_ASSOC_Remaining_Length", c);
      // The fragment has no length byte of its own; it is what remains after the status, the link
      // handle and the two-byte remaining length. With 20 bytes after the opcode, the fragment is
      // 16 bytes.
      DispByteRows("AMP_ASSOC_Fragment", c, remaining - 4);
      break;
    case 0x140B:
      status(c);
      DispU8("Physical Link Handle", c);
      break;
    case 0x140C:
      status(c);
      DispMwsTransportConfig(c);
      break;
    case 0x1801:
      status(c);
      DispU8("Loopback Mode", c);
      break;
    case 0x2002:
      status(c);
      DispU16("Data Packet Length", c);
      DispU8("Number of Data Packet", c);
      break;
    case 0x2003:
      status(c);
      DispLeFeatures("LE Features", c, 8);
      break;
    case 0x2007:
      status(c);
      DispS8("Transmit Power Level", c);
      break;
    case 0x200F:
      status(c);
      DispU8("White List Size", c);
      break;
    case 0x2015:
      status_handle(c);
      DispRevBytes5("Channel Map", c);
      break;
    case 0x2017:
      status(c);
      // The pairing functions run on the controller's cipher: what comes back is key material.
      DispSecret("Encrypted Data", c, 16);
      break;
    case 0x2018:
      status(c);
      // Pairing draws its random values and keys from here.
      DispSecret("Random Number", c, 8);
      break;
    case 0x201C:
      status(c);
      DispLeStates("Supported States", c);
      break;
    case 0x201F:
      status(c);
      DispU16("Number Of Packets", c);
      break;
    case 0x2020:
    case 0x2021:
      // Both fields depend on the declared length here, so an answer that consists of the status
      // alone, or of nothing, is accepted without being taken for a short read.
      if (remaining >= 1) status(c);
      if (remaining >= 2) DispU16("Handle", c);
      break;
    case 0x2023:
      status(c);
      DispU16("InitialMax Tx Octets", c);
      DispU16("InitialMax Tx Time", c);
      break;
    case 0x202A:
      status(c);
      DispU8("Resolving List Size", c);
      break;
    case 0x202B:
      status(c);
      DispBdAddr("Peer Resolvable Address", c);
      break;
    case 0x202C:
      status(c);
      DispBdAddr("Local Resolvable Address", c);
      DispAddrType("Local Address Type", c);
      break;
    // This opcode and 0xFD54 belong to the vendor group but have decoders of their own.
    // DispCmdCompleteParams exempts both from the definition files, and the two lists must be kept
    // the same, or these cases are not reached.
    case 0xFCE9:
      DispLeMetaCmdComplete(c);
      break;
    case 0xFD54:
      DispMultiAdvCmdComplete(c);
      break;
    default:
      // A known opcode without a case is taken to answer with a status alone. If it returns more,
      // the bytes left over show up in the final length check, which is the hint that it needs its
      // own case.
      if (!DispHciOpcodeKnown(opcode)) return false;
      status(c);
      break;
  }
  return true;
}

void return_link_keys(DispCursor& c) {
  const int n = disp_count_byte("Num Keys", c);
  // A group is a six-byte address and its sixteen-byte key, 22 bytes in all, so an event with two
  // keys has 1 + 44 parameter bytes. The key goes through DispSecret, as it would let a reader of
  // the trace impersonate the device.
  disp_groups(c, n, 6 + kLinkKeyLen, [](int i, DispCursor& g) {
    DispBdAddr(DispIndexed("BD Address [%d]", i).text, g);
    DispSecret(DispIndexed("Link Key [%d]", i).text, g, kLinkKeyLen);
  });
}

// Serves events 0x13 and 0x48. The block form begins with a total ahead of the handle count and
// adds a block count to each group, which is why the group size goes from 4 to 6 bytes.
void num_completed(DispCursor& c, bool blocks) {
  if (blocks) DispU16("Total Num Data Blocks", c);
  const int n = disp_count_byte("Num Handles", c);
  disp_groups(c, n, blocks ? 6 : 4, [blocks](int i, DispCursor& g) {
    DispU16(DispIndexed("Handle [%d]", i).text, g);
    DispU16(DispIndexed("Num Completed Pkts [%d]", i).text, g);
    if (blocks) DispU16(DispIndexed("Num Completed Blocks [%d]", i).text, g);
  });
}

void extended_inquiry_result(DispCursor& c) {
  // Printed but not used as a loop count: this event describes a single responder, whose fields
  // follow directly.
  DispU8("Num Responses", c);
  DispBdAddr("Responder BD Addr", c);
  DispU8("Responder Page Scan Rep. Mode", c);
  DispU8("Responder Reserved", c);
  DispDevClass("Responder Class of Device", c);
  DispU16("Responder Clock Offset", c);
  DispS8("Responder RSSI", c);
  // The length is fixed instead of being taken from the event, after 15 bytes of fixed fields.
  // event_params leaves this event out of the length check accordingly.
  DispEir(c, DISP_EIR_LEN);
}

// The parameters of event `code` (0x00 to 0x57); FALSE when the event takes no length check.
bool event_params(UINT8 code, DispCursor& c, int declared, const UINT8* buffer_end) {
  // `declared` and `buffer_end` are used by Command Complete alone, whose vendor answers are
  // decoded outside the cursor. The other cases work within the bytes the cursor covers.
  switch (code) {
    case 0x01:
      status(c);
      break;
    case 0x02:
      inquiry_result(c, false);
      break;
    case kEvConnectionComplete:
      status_handle(c);
      disp_remote(c);
      DispU8("Link Type", c);
      DispEnabled("Encryption Mode", c);
      break;
    case 0x04:
      disp_remote(c);
      DispDevClass("Class of Device of remote", c);
      DispU8("Link Type", c);
      break;
    case kEvDisconnectionComplete: {
      status_handle(c);
      // Saved because DispU8 moves the cursor past the byte that is looked up below.
      const UINT8* reason = c.p;
      DispU8("Reason", c);
      // Without a short read the reason byte is known to exist, so reading it through the saved
      // pointer stays within the event. Reasons share their numbering with status codes, hence the
      // status name lookup.
      if (!c.short_read) {
        const char* name = DispStatusName(reason[0]);
        // The 43 blanks match the width of a label column of 40 plus " : ", so the name lines up
        // under the values.
        DispLine("%43s%s", "", name != nullptr ? name : "?? Unknown ??");
      }
      break;
    }
    case 0x06:
    case 0x09:
    case 0x30:
      status_handle(c);
      break;
    case 0x07:
      status_remote(c);
      DispName248("Remote Name", c);
      break;
    case 0x08:
      status_handle(c);
      DispU8("Encryption Enable", c);
      break;
    case 0x0A:
      status_handle(c);
      DispU8("Key Flag", c);
      break;
    case 0x0B:
      status_handle(c);
      DispLmpFeatures("LMP Features", c, 8, 0);
      break;
    case 0x0C:
      status_handle(c);
      DispU8("LMP Version", c);
      DispCompany("Manufacturer Name", c);
      DispU16("LMP Subversion", c);
      break;
    case 0x0D:
      status_handle(c);
      disp_qos(c);
      break;
    case kEvCommandComplete:
      DispCmdCompleteParams(c, declared, buffer_end);
      break;
    case 0x0F:
      status(c);
      DispU8("Num HCI Cmd Packets", c);
      opcode_line(c);
      break;
    case 0x10:
      DispU8("Hardware Error Code", c);
      break;
    case 0x11:
    case 0x1E:
    case 0x39:
      disp_handle(c);
      break;
    case 0x12:
      status_remote(c);
      DispU8("New Role (0 = master, 1 = slave)", c);
      break;
    case kEvNumCompletedPackets:
      num_completed(c, false);
      break;
    case 0x14:
      status_handle(c);
      DispCurMode("Current Mode", c);
      DispU16("Interval (625us units)", c);
      break;
    case 0x15:
      return_link_keys(c);
      break;
    case 0x16:
    case 0x17:
    case 0x31:
    case 0x34:
    case 0x35:
      disp_remote(c);
      break;
    case 0x18:
      DispLinkKeyNotif(c);
      break;
    case 0x19:
      // The looped back command may have any length and is not decoded, so the untouched cursor
      // must not be compared with the declared length.
      return false;
    case 0x1A:
      DispU8("Link Type", c);
      break;
    case 0x1B:
      disp_handle(c);
      DispU8("LMP Max Slots", c);
      break;
    case 0x1C:
      status_handle(c);
      DispU16("Clock Offset", c);
      break;
    case 0x1D:
      status_handle(c);
      DispAclPacketTypes("Packet Type", c);
      break;
    case 0x1F:
      disp_remote(c);
      DispU8("Page Scan Mode", c);
      break;
    case 0x20:
      disp_remote(c);
      DispU8("Page Scan Repetition Mode", c);
      break;
    case 0x21:
      status_handle(c);
      disp_flow_spec(c);
      break;
    case 0x22:
      inquiry_result(c, true);
      break;
    case 0x23:
      status_handle(c);
      feature_page(c);
      break;
    case 0x2C:
      status_handle(c);
      disp_remote(c);
      DispU8("Link Type (0=SCO, 2=eSCO)", c);
      DispU8("Transmission Interval", c);
      DispU8("Retransmission Window", c);
      DispU16("RX Packet Length", c);
      DispU16("TX Packet Length", c);
      DispU8("Air Mode", c);
      break;
    case 0x2D:
      status_handle(c);
      DispU8("Transmission Interval", c);
      DispU8("Retransmission Window", c);
      DispU16("RX Packet Length", c);
      DispU16("TX Packet Length", c);
      break;
    case 0x2E:
      status(c);
      DispU16("Connection Handle", c);
      DispU16("Max Transmit Latency", c);
      DispU16("Max Receive Latency", c);
      DispU16("Min Remote Timeout", c);
      DispU16("Min Local Timeout", c);
      break;
    case 0x2F:
      extended_inquiry_result(c);
      return false;
    case 0x32:
      disp_remote(c);
      disp_io_cap(c);
      break;
    case 0x33:
      disp_remote(c);
      disp_passkey("Numeric Value", c);
      break;
    case 0x36:
      status_remote(c);
      break;
    case 0x38:
      disp_handle(c);
      DispU16("Link Supervision Timeout", c);
      break;
    case 0x3B:
      disp_remote(c);
      disp_passkey("Passkey", c);
      break;
    case 0x3C:
      disp_remote(c);
      DispKeypress("Notification Type", c);
      break;
    case 0x3D:
      disp_remote(c);
      // Unlike event 0x23, this one carries no page number. The host features it reports are page
      // 1 of the extended features, so the page is given as a constant.
      DispLmpFeatures("Extended LMP Features", c, 8, 1);
      break;
    case 0x3E:
      le_event(c);
      break;
    case 0x40:
      status(c);
      DispU8("Physical Link Handle", c);
      break;
    case 0x41:
    case 0x44:
      DispU8("Physical Link Handle", c);
      break;
    case 0x42:
      status(c);
      DispU8("Physical Link Handle", c);
      DispU8("Link Loss Reason", c);
      break;
    case 0x43:
      DispU8("Physical Link Handle", c);
      DispAmpReason("Reason", c);
      break;
    case 0x45:
      status(c);
      DispU16("Logical Link Handle", c);
      DispU8("Physical Link Handle", c);
      DispU8("Tx Flow Spec ID", c);
      break;
    case 0x46:
      status(c);
      DispU16("Logical Link Handle", c);
      DispU8("Reason", c);
      break;
    case 0x47:
      status(c);
      DispU16("Handle", c);
      break;
    case 0x48:
      num_completed(c, true);
      break;
    case 0x4C:
      status(c);
      DispU8("Physical Link Handle", c);
      DispU8("Short Range State", c);
      break;
    case 0x4D:
      status(c);
      DispCtrlStatus(c);
      break;
    case 0x4E:
      disp_handle(c);
      DispU8("Which Clock", c);
      DispU32("Clock", c);
      DispU16("Slot Offset", c);
      break;
    default:  // named, without a layout
      break;
  }
  return true;
}

// The connection table follows the events even while nobody reads the trace.
void track_connections(UINT8 code, const UINT8* params, int present) {
  // The handle follows the status byte, so three bytes must be present, not just declared, before
  // it is read. The caller must hold the trace lock.
  if (code == kEvConnectionComplete && present >= 3) DispConnTrack(params + 1, DISP_CONN_RECORD);
  if (code == kEvDisconnectionComplete && present >= 3) DispConnTrack(params + 1, DISP_CONN_FORGET);
  // Here the three bytes are the packet count and the opcode, low byte first. The status of the
  // reset is not looked at, so an answer cut off after the opcode clears the table too.
  if (code == kEvCommandComplete && present >= 3 && (params[1] | (params[2] << 8)) == kOpHciReset)
    DispConnTrack(nullptr, DISP_CONN_CLEAR);
}

}  // namespace

// Needs the two header bytes, event code and length, to be readable. The length shown is the one
// the event declares, even if the buffer holds less. The result points at the first parameter.
const UINT8* DispHciEvtHeader(const char* name, const UINT8* packet, UINT8 ctrl) {
  DispLine("RCVD Event from HCI. Name: %s  (Hex Code: 0x%02x  Param Len: %d) Ctrl(%d)", name, packet[0], packet[1],
           ctrl);
  if (packet[1] != 0) DispLine("Parameters");
  return packet + 2;
}

// Expects the cursor on the packet count, the first parameter of the event, and `param_len` to be
// the declared length of all parameters. Returns the cursor position after decoding, which is also
// left in `c`.
const UINT8* DispCmdCompleteParams(DispCursor& c, int param_len, const UINT8* buffer_end) {
  const UINT8* params = c.p;
  // The count and the opcode take three bytes; with fewer there is no opcode to choose a layout
  // by, so the two fields are handed to the printers as they are.
  if (c.end - c.p < 3) {
    DispU8("Num HCI Cmd Packets", c);
    DispU16("Cmd Code", c);
    return c.p;
  }
  const UINT16 opcode = static_cast<UINT16>(c.p[1] | (c.p[2] << 8));
  // For example, 0xFD53 >> 10 is 0x3F and goes to the definition files, while 0xFD54 is in the
  // same group but continues to return_params.
  if ((opcode >> 10) == kOgfVendor && opcode != 0xFCE9 && opcode != 0xFD54) {
    // the definition files describe the whole event
    const UINT8* end = DecodeVendorEvent(params, static_cast<UINT8>(param_len), buffer_end);
    // The vendor decoder is bounded by the end of the buffer, which may lie beyond this event. The
    // minimum keeps the cursor from leaving the event's own bytes.
    c.p = std::min(end, c.end);
    return c.p;
  }
  DispU8("Num HCI Cmd Packets", c);
  opcode_line(c);
  // The count byte and the two opcode bytes are not part of the return parameters, hence the 3. A
  // declared length of 4 leaves one byte, the status.
  if (!return_params(opcode, c, param_len - 3)) {
    DispLine("Error - Unknown HCI command: %u [0x%02x]", opcode, opcode);
    c.p = c.end;  // not a layout fault: nothing is known about these bytes
  }
  return c.p;
}

void DispHciEvt(BT_HDR* p_buf) {
  // Two bytes are the event code and the length byte read below. With HCI decoding switched off
  // the function leaves here, so the connection table is not updated either.
  if (!(DispDecodeSwitch & DISP_DECODE_HCI) || p_buf == nullptr || p_buf->len < 2) return;
  // The event starts `offset` bytes behind the buffer header, not directly after it.
  const UINT8* packet = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  const UINT8 code = packet[0];
  const int declared = packet[1];
  // These events accompany the data traffic, so they follow the switch for ACL and SCO data.
  // Returning before track_connections loses nothing, because it does not act on this code.
  if (code == kEvNumCompletedPackets && !(DispDataSwitch & DISP_DATA_ACL_SCO)) return;
  const UINT8* params = packet + 2;
  const UINT8* buffer_end = packet + p_buf->len;
  // The declared length is not relied on for reading. A buffer of 10 bytes that declares 20 has 8
  // parameter bytes present; the cursor ends there, while the final check still compares against
  // 20.
  const int present = std::min(declared, static_cast<int>(buffer_end - params));
  // Held until the event is finished, so the lines of one event stay together and the table
  // changes under the same lock. Each return from here on has to release it.
  DispTraceLock();
  // Must come before the reader check below, which may return early; otherwise handles from
  // connections made while nobody reads would be missing later.
  track_connections(code, params, present);
  // Besides a trace without a reader, this drops vendor events whose first parameter is 0x0C to
  // 0x10 while vendor decoding is off. The test for `present` comes before the read of that
  // parameter, as the event may be empty.
  if (!TraceHasReader() ||
      (!(DispDecodeSwitch & DISP_DECODE_VENDOR_EVT) && code == kEvVendor && present >= 1 && params[0] >= 0x0C &&
       params[0] <= 0x10)) {
    DispTraceUnlock();
    return;
  }
  DispTraceKind = DISP_KIND_EVT_RCVD;
  DispLine("--");
  const UINT8 ctrl = static_cast<UINT8>(p_buf->event & 0xFF);
  // Both codes lie beyond the name table, so they have to be told apart from unknown events before
  // the branch below.
  const bool vendor = code == kEvSleepMode || code == kEvVendor;
  if (code < std::size(kEventNames)) {
    DispHciEvtHeader(kEventNames[code], packet, ctrl);
  } else if (!vendor) {
    // Without a name there is no layout either, so the event is closed here. This line appears
    // whether or not parameters are switched on.
    DispLine("Error - Unknown HCI event: %u [0x%02x] Length: %d", code, code, declared);
    DispLine("--");
    DispTraceUnlock();
    return;
  }
  if (!(DispDataSwitch & DISP_DATA_EVT_PARAMS)) {
    DispTraceUnlock();
    return;
  }
  // The cursor covers the bytes present, not the declared length, so the printers cannot run past
  // the buffer on a truncated event.
  DispCursor c = DispCursorOf(params, present);
  bool check = true;
  if (vendor) {
    DispHciEvtHeader(code == kEvVendor ? "HCI_Vendor_Specific" : "HCI_HANDLE_SLEEP_MODE_EVT", packet, ctrl);
    c.p = std::min(DecodeVendorEvent(params, static_cast<UINT8>(declared), buffer_end), c.end);
    // The definition files decide how much of a vendor event is decoded, so where the cursor stops
    // says nothing about its length.
    check = false;
  } else {
    check = event_params(code, c, declared, buffer_end);
  }
  // The position reveals bytes left over and events cut short; the flag adds counts that promise
  // more groups than there are. A Connection Request uses 6 + 3 + 1 = 10 bytes, so one that
  // declares 11 gets this line.
  if (check && (c.short_read || c.p != params + declared))
    DispLine("ERROR - parameter length wrong for the event code");
  DispLine("--");
  DispTraceUnlock();
}
