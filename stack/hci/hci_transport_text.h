// The transport text: which port the stack opens, e.g. "PORT=USB0",
// "PORT=COM3 BAUDRATE=115200 HWFLOWCONTROL=1" or "PORT=EXTPORT_USB0 EXTPORTDLL=MYTRANS.DLL".
#pragma once

#include <string>

#include "base/bt_types.h"

enum tHCIT_PORT_TYPE : INT32 {
  HCIT_PORT_NONE = -1,
  HCIT_PORT_COM = 1,
  HCIT_PORT_USB = 2,
  HCIT_PORT_EXTERNAL = 3,
};

// The only line speed the COM port runs at.
constexpr UINT32 HCIT_COM_LINE_SPEED = 115200;

struct tHCIT_TRANSPORT_CFG {
  tHCIT_PORT_TYPE port_type = HCIT_PORT_NONE;
  INT32 port_number = -1;
  UINT32 line_speed = 0;
  UINT8 hw_flow_control = 0;
  // Set by "PORT=USB<n>" and "PORT=EXTPORT_USB<n>"; for the external port it selects packet mode.
  bool usb = false;
  // External port only: what follows "PORT=EXTPORT_" and the DLL's name.
  std::string port_text;
  std::string dll_name;
  // The text as given, upper-cased; every key is matched in it.
  std::string text;
};

// Parses `text` (matched without regard to letter case). False when it names no port the stack
// accepts; `cfg->text` is filled in either case.
bool HCIT_ParseTransportText(const char* text, tHCIT_TRANSPORT_CFG* cfg);
