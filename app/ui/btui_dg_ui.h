// The data gateway's UI (serial port, dial-up networking, fax and the data-gateway client): its
// start at enable, the "Data Connection" menu, device selection and connection, and the SPP test
// screens.
//
// Threads: BTUI_APP only; the open flags are written by the data gateway's callback in the BTU
// task and only read here.
#pragma once

#include "base/bt_types.h"

// Application ids of the data gateway's four entries.
constexpr UINT8 BTUI_DG_APP_SPP = 0;
constexpr UINT8 BTUI_DG_APP_DUN = 1;
constexpr UINT8 BTUI_DG_APP_FAX = 2;
constexpr UINT8 BTUI_DG_APP_CLIENT = 3;
constexpr UINT8 BTUI_DG_NUM_APPS = 4;
constexpr UINT8 BTUI_DG_SERVICE_SPP = 1;

// The data-gateway application lives with the phone services, which this layer does not see; the
// service start fills these (btui_dg_seam_reset: nothing open, service id 0, calls that do nothing).
struct tBTUI_DG_SEAM {
  BOOLEAN (*is_open)(UINT8 app_id);
  UINT8 (*client_service_id)();
  void (*open_connect)(const BD_ADDR bd_addr);  // the client entry to the device
  void (*close_connect)(UINT8 app_id);
  void (*start)();  // the data gateway's start at enable
};
extern tBTUI_DG_SEAM btui_dg_seam;
void btui_dg_seam_reset();

// Set while the SPP test screens are shown.
extern UINT8 btui_dg_spp_test_running;

// Calls the data gateway's start and fills the DG slots (an empty key handler, "Data Connection").
void btui_dg_ui_init();
// "Data Connection": the disconnect rows of the open entries and "SPP Test" (a test mode is
// configured, none runs, and the serial port is open as server or client); "View Devices" while
// nothing is open.
void btui_dg_menu();
