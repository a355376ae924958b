/*
 * Holds the replaceable table of stack calls the collectors go through, their shared text helpers,
 * and the entry points that pass registration and reset on to each collector. The table is filled
 * during static initialisation and again on install, so replacements belong after both.
 */
#include <cstdarg>
#include <cstdio>
#include <string>

#include "app/ble/btapp_collectors_int.h"

tBTAPP_BLE_COLLECTOR_CALLS btapp_ble_collector_calls;

// Also puts back a silent show_message, so a UI must set its box after this call.
void btapp_ble_collector_reset_calls() {
  tBTAPP_BLE_COLLECTOR_CALLS& c = btapp_ble_collector_calls;
  c.get_first_char = BTA_GATTC_GetFirstChar;
  c.get_first_char_descr = BTA_GATTC_GetFirstCharDescr;
  c.read_char = BTA_GATTC_ReadCharacteristic;
  c.write_char = BTA_GATTC_WriteCharValue;
  c.write_descr = BTA_GATTC_WriteCharDescr;
  c.observe = BTM_BleObserve;
  c.enable_filter = BTA_DmBleEnableFilterCondition;
  c.cfg_filter = BTA_DmBleCfgFilterCondition;
  // The sample UI puts its message box here when main/ installs it.
  c.show_message = [](const char*) {};
}

namespace {
// Fills the table before main; another source file's static initialiser may still find null
// pointers.
struct CallsInit {
  CallsInit() { btapp_ble_collector_reset_calls(); }
} g_calls_init;
}  // namespace

const char* ble_collectors::TrueFalse(bool b) { return b ? "TRUE" : "FALSE"; }

const char* ble_collectors::ControlPointRspName(UINT8 rsp) {
  switch (rsp) {
    case 1: return "Success";
    case 2: return "Op Code not supported";
    case 3: return "Invalid Parameter";
    case 4: return "Operation Failed";
    default: return "Unknown CP Response Value";
  }
}

void ble_collectors::ShowMessage(const char* fmt, ...) {
  char text[160];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  // The text lives on this stack frame, so show_message must not keep the pointer.
  btapp_ble_collector_calls.show_message(text);
}

std::string btui_cp_prop_str(UINT8 prop) {
  char head[16];
  std::snprintf(head, sizeof head, "0x%02x: ", prop);
  std::string s = head;
  if (prop & 0x02) s += "READ |";
  if (prop & 0x04) s += "WRITE_NR |";
  if (prop & 0x08) s += "WRITE |";
  if (prop & 0x10) s += "NOTIFY |";
  if (prop & 0x20) s += "INDICATE |";
  if (prop & 0x40) s += "BTA_GATT_CHAR_PROP_BIT_EXT_PROP |EXT_PROP |";
  // Overwrites the last bar, or the head's trailing space when no name was added: 0x12 gives
  // "0x12: READ |NOTIFY " and a newline.
  s.back() = '\n';
  return s;
}

void btapp_ble_collectors_register() {
  ble_collectors::RegisterCp();
  ble_collectors::RegisterSc();
  ble_collectors::RegisterGlucose();
}

void btapp_ble_collectors_reset() {
  // Zeroes the observer state without stopping a running observation.
  ble_collectors::ObserverReset();
  ble_collectors::CpReset();
  ble_collectors::ScReset();
  ble_collectors::GlucoseReset();
}
