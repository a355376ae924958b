// Printers of the two vendor commands the decoders know: the LE meta command (IRK list,
// advertising packet content filters, RSSI monitor, white list with attributes) and the
// multi-advertising command, with their Command Complete return parameters.
#include "stack/trace/disp_hci_int.h"
#include "stack/trace/disp_int.h"
#include "stack/trace/trace_api.h"

namespace {

// Prints the LE meta and multi-advertising vendor commands and the parameters of their Command
// Complete events. A shared helper reads the sub-code, prints it with its name and hands the value
// back; the decoders that know parameters then switch on it and chain field printers. All of them
// advance one cursor, so the order of the calls is the packet layout and cannot be changed freely.
// A field that does not fit is flagged in that cursor, and code that looks at a raw byte or
// chooses a layout tests the flag first.
template <size_t N>
const UINT8* sub_code_line(const char* label, DispCursor& c, const char* const (&names)[N], UINT8* sub_code) {
  const UINT8* f;
  // On a short read `*sub_code` stays untouched, so callers start it at 0 and test `short_read`
  // before they switch on it.
  if (!disp_take(c, 1, label, &f)) return c.p;
  *sub_code = f[0];
  // N is taken from the table passed in, so a value past its end cannot index it: the
  // multi-advertising table has entries 0 to 5, and 6 prints as Unknown.
  DispLine("%40s : %u (%s)", label, f[0], f[0] < N ? names[f[0]] : "Unknown");
  return c.p;
}

// Indexed by sub-code, so the order is fixed and has to agree with the constants below: entry 5 is
// the feature selection, as kApcfFeatureSel is 5.
constexpr const char* kLeMetaNames[] = {"unknown",
                                        "LE Enable Customer Specific Features",
                                        "LE Add IRK to the List",
                                        "LE Remove IRK from the List",
                                        "LE Clear IRK List",
                                        "LE_ADV_PCF Feature Selection",
                                        "LE_ADV_PCF Broadcaster Address",
                                        "LE_ADV_PCF Service UUID",
                                        "LE_ADV_PCF Service Solicitation UUID",
                                        "LE_ADV_PCF Local Name",
                                        "LE_ADV_PCF Manufacturer Data",
                                        "LE Monitor RSSI for Proximity",
                                        "LE_TRACK_SENSOR",
                                        "LE Read IRK List Entry",
                                        "LE Add White List Entry With Attribute"};
constexpr const char* kMultiAdvNames[] = {"Unknown",
                                          "Set_Multi_Adv_Param_Sub_Cmd",
                                          "Set_Multi_Adv_Data_Sub_Cmd",
                                          "Set_Multi_Adv_Scan_Resp_Data_Cmd",
                                          "Set_Multi_Adv_Random_Addr_Sub_Cmd",
                                          "Set_Multi_Advt_Enable_Sub_Cmd"};

constexpr UINT8 kLeMetaAddIrk = 2;
constexpr UINT8 kLeMetaRemoveIrk = 3;
constexpr UINT8 kLeMetaClearIrk = 4;
constexpr UINT8 kApcfFeatureSel = 5;
constexpr UINT8 kApcfAddress = 6;
constexpr UINT8 kApcfUuid = 7;
constexpr UINT8 kApcfSolicitUuid = 8;
constexpr UINT8 kApcfLocalName = 9;
constexpr UINT8 kApcfManufData = 10;
constexpr UINT8 kLeMetaRssiMonitor = 11;
constexpr UINT8 kLeMetaReadIrk = 13;
constexpr UINT8 kLeMetaWhiteListAttr = 14;
constexpr UINT8 kLeMetaEnableFeatures = 1;
// A value of the action byte, not a sub-code; it matches entry 1, "Read/Delete", of the names in
// DispApcfAction.
constexpr UINT8 kApcfActionDelete = 1;

// action, target address and its type: the head of the filter sub-commands
void apcf_target(DispCursor& c) {
  DispApcfAction(c);
  DispBdAddr("Target Address", c);
  DispAddrType("Peer Addr Type", c);
}

}  // namespace

const UINT8* DispLeMetaSubCode(DispCursor& c) {
  UINT8 sub_code = 0;
  return sub_code_line("LE Meta VSC Sub Code", c, kLeMetaNames, &sub_code);
}

// Prints the sub-code line and drops the value, for callers that decode nothing after it, as the
// multi-advertising Command Complete does.
const UINT8* DispMultiAdvSubCode(DispCursor& c) {
  UINT8 sub_code = 0;
  return sub_code_line("LE Multi ADV VSC Sub Code", c, kMultiAdvNames, &sub_code);
}

const UINT8* DispApcfAction(DispCursor& c) {
  static constexpr const char* kNames[] = {"Write/Add", "Read/Delete", "Clear"};
  const UINT8* f;
  if (!disp_take(c, 1, "Action", &f)) return c.p;
  if (f[0] < 3)
    DispLine("%40s: %s", "Action", kNames[f[0]]);
  else
    DispLine("%40s: %s(%d)", "Action", "Unknnown", f[0]);
  return c.p;
}

const UINT8* DispApcfLogic(DispCursor& c) {
  const UINT8* f;
  if (!disp_take(c, 1, "Logical Type", &f)) return c.p;
  if (f[0] < 2)
    DispLine("%40s: %s", "Logical Type", f[0] == 0 ? "OR" : "AND");
  else
    DispLine("%40s: %s(%d)", "Logical Type", "Unknnown", f[0]);
  return c.p;
}

const UINT8* DispApcfFeatureSel(DispCursor& c) {
  static constexpr const char* kBits[] = {"PF Address Filter Enabled", "Service Data Change filter",
                                          "Service UUID filter",       "Service Solicitation UUID filter",
                                          "Local Name filter",         "Manufacturer Data filter"};
  // Kept because DispU32 moves the cursor past the mask. The short-read test has to come before
  // the byte is used, since the packet may end ahead of it.
  const UINT8* first = c.p;
  DispU32("ADV PCF Feature Selection", c);
  if (c.short_read) return c.p;
  // The six named bits all lie in the first of the four bytes: 0x05 lists the address filter and
  // the service UUID filter.
  for (int bit = 0; bit < 6; ++bit)
    if (first[0] & (1u << bit)) DispLine("%40s : %s", "", kBits[bit]);
  return c.p;
}

// `param_len` matters only where a field has no fixed size, in the UUID, local name and
// manufacturer data sub-commands; the others rely on the cursor alone to notice a packet that ends
// early.
const UINT8* DispLeMetaParams(DispCursor& c, int param_len) {
  UINT8 sub_code = 0;
  sub_code_line("LE Meta VSC Sub Code", c, kLeMetaNames, &sub_code);
  if (c.short_read) return c.p;
  switch (sub_code) {
    case kLeMetaEnableFeatures:
      DispU32("LE_Enable_CS_Features(1: whitelist; 2:ADV; 4:RSSI; 8: sensor)", c);
      break;
    case kLeMetaAddIrk:
      DispSecret("IRK", c, 16);
      DispAddrType("Statis Addr Type", c);
      DispBdAddr("Static Address", c);
      break;
    case kLeMetaRemoveIrk:
      DispAddrType("Statis Addr Type", c);
      DispBdAddr("Static Address", c);
      break;
    case kApcfFeatureSel:
      apcf_target(c);
      DispApcfFeatureSel(c);
      DispApcfLogic(c);
      break;
    case kApcfAddress:
      apcf_target(c);
      break;
    case kApcfUuid:
    case kApcfSolicitUuid: {
      apcf_target(c);
      // after the sub-code, action, address and its type: the logic type, a UUID and its mask
      const int n = param_len - 9;
      // A length that stops at or before the end of the head leaves no logic type to print.
      if (n <= 0 || c.short_read) break;
      DispApcfLogic(c);
      // Past the logic type come a UUID and a mask of equal size, so half of the rest is the
      // UUID's width: param_len 14 gives n = 5 and width 2, 18 gives width 4, and 42 gives width
      // 16. Another width prints nothing after the logic type.
      switch ((n - 1) / 2) {
        case 2:
          DispU16("UUID", c);
          DispU16("UUID mask", c);
          break;
        case 4:
          DispU32("UUID_32bits", c);
          DispU32("UUID_32bits mask", c);
          break;
        case 16:
          DispRevBytes16("UUID_128bits", c);
          DispRevBytes16("UUID_128bits mask", c);
          break;
        default:
          break;
      }
      break;
    }
    case kApcfLocalName:
    case kApcfManufData:
      DispApcfAction(c);
      // The sub-code and the action take two bytes, and the rest of the declared length is data:
      // 12 leaves 10. No target address is read in these two sub-commands.
      if (!c.short_read) DispByteRows("Data/Name", c, param_len - 2);
      break;
    case kLeMetaRssiMonitor:
      DispU8("Mode", c);
      DispU16("Connection Handle", c);
      DispU8("Alert Mask", c);
      DispU8("Low Threshold", c);
      DispU8("In range Threshold", c);
      DispU8("High Threshold", c);
      break;
    case kLeMetaReadIrk:
      DispU8("IRK entry index", c);
      break;
    case kLeMetaWhiteListAttr:
      DispAddrType("Peer Addr Type", c);
      DispBdAddr("Peer Address", c);
      DispU8("Attribute (1: scan; 2: init; 4: adv)", c);
      break;
    // Sub-codes without a case, such as the one that clears the IRK list, show their sub-code line
    // and nothing more.
    default:
      break;
  }
  return c.p;
}

const UINT8* DispLeMetaCmdComplete(DispCursor& c) {
  // The position is saved because DispStatus moves the cursor on; the byte is read again below,
  // once the short-read test has shown that it exists.
  const UINT8* status = c.p;
  DispStatus(c);
  if (c.short_read) return c.p;
  UINT8 sub_code = 0;
  sub_code_line("LE Meta VSC Sub Code", c, kLeMetaNames, &sub_code);
  // A failed command shows its status and sub-code only; the return parameters are decoded for
  // status 0 alone.
  if (c.short_read || status[0] != 0) return c.p;
  switch (sub_code) {
    case kLeMetaAddIrk:
    case kLeMetaRemoveIrk:
    case kLeMetaClearIrk:
      DispU8("Available Spot", c);
      break;
    case kApcfFeatureSel: {
      const UINT8* action = c.p;
      DispApcfAction(c);
      // The mask and the logic type are decoded only for action 1, where the reply returns the
      // stored selection; with another action the output ends at the action line.
      if (!c.short_read && action[0] == kApcfActionDelete) {
        DispApcfFeatureSel(c);
        DispApcfLogic(c);
      }
      break;
    }
    case kApcfAddress:
    case kApcfUuid:
    case kApcfSolicitUuid:
    case kApcfLocalName:
    case kApcfManufData:
      DispApcfAction(c);
      DispU8("Available Spot", c);
      break;
    case kLeMetaReadIrk:
      DispU8("Index", c);
      DispSecret("IRK", c, 16);
      DispAddrType("Static Addr Type", c);
      DispBdAddr("Static Address", c);
      DispBdAddr("Current RPA", c);
      break;
    default:
      break;
  }
  return c.p;
}

const UINT8* DispMultiAdvParams(DispCursor& c) {
  constexpr int kAdvDataLen = 31;
  UINT8 sub_code = 0;
  sub_code_line("LE Multi ADV VSC Sub Code", c, kMultiAdvNames, &sub_code);
  if (c.short_read) return c.p;
  switch (sub_code) {
    case 1:
      DispU16("Advertising_Interval_Min", c);
      DispU16("Advertising_Interval_Max", c);
      DispAdvType("Advertising Event Type", c, 1);
      DispAddrType("Own Address Type", c);
      DispBdAddr("Own Address", c);
      DispAddrType("Direct Address Type", c);
      DispBdAddr("Direct Address", c);
      DispRevBytes5("Adv Channel Map", c);
      DispAdvFilterPolicy("Advertising Filter Policy", c);
      DispU8("Advertising Instance", c);
      DispS8("TX power level", c);
      break;
    case 2:
    case 3: {
      const UINT8* total = c.p;
      DispU8("Advertising Data Total Length", c);
      // The length byte is read again through the saved pointer. If it was missing, `total` points
      // at the packet's end, so 0 is passed instead of reading there.
      disp_adv_data("Data", c, c.short_read ? 0 : total[0], kAdvDataLen);
      DispU8("Advertising Instance", c);
      break;
    }
    case 4:
      DispBdAddr("Random BD Addr", c);
      DispU8("Advertising Instance", c);
      break;
    case 5:
      DispU8("Enable/Disable", c);
      DispU8("Advertising Instance", c);
      break;
    default:
      break;
  }
  return c.p;
}

// The status value does not change the output: the sub-code line follows a failure too, and no
// return parameters are decoded after it.
const UINT8* DispMultiAdvCmdComplete(DispCursor& c) {
  DispStatus(c);
  if (c.short_read) return c.p;
  return DispMultiAdvSubCode(c);
}
