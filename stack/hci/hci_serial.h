// The serial transports: the COM-port and external-DLL ports, USERIAL and the serial transport set,
// and the baud-rate switch. hci_serial_install joins them to the transport and the BTU task.
#pragma once

#include "base/bt_types.h"

// Registers the COM and external-DLL port openers with the transport and the COM port's line-speed
// switch with the BTU task.
void hci_serial_install(void);

// Vendor command that changes the controller's UART speed.
constexpr UINT16 HCI_VSC_UPDATE_BAUD_RATE = 0xFC18;
constexpr UINT8 HCIUTIL_BAUD_PARAM_LEN = 6;
// Callback result: 0 the controller and the port run at the new speed, 1 the controller refused.
typedef void(tHCIUTIL_UPDATEBAUDRATE_CBACK)(UINT8 status);
// Asks the controller to move to speed index `index`, then moves the COM port. FALSE (nothing
// sent) for an index not in the speed table or when the command could not be sent.
BOOLEAN HCIUTIL_UpdateBaudRate(UINT8 index, UINT16 unused, tHCIUTIL_UPDATEBAUDRATE_CBACK* p_cback);
