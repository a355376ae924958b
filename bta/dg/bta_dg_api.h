// The data gateway (BTA id 4): serial-type connections over RFCOMM for the application. It runs
// servers for four serial-type services, each with its SDP record, and opens client connections to a
// peer's service once SDP has found its RFCOMM channel. Data moves between the port and the
// application through the call-outs (bta_dg_co.h) and the call-ins below.
//
// The API and the call-ins only post messages and may be called from any task; everything else,
// the callback included, runs in the BTU task. API and event handles are the gateway's own (1..5);
// call-ins and call-outs name the RFCOMM port handle.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"

// Service ids.
constexpr UINT8 BTA_DG_SPP_SERVICE_ID = 1;
constexpr UINT8 BTA_DG_DUN_SERVICE_ID = 2;
constexpr UINT8 BTA_DG_FAX_SERVICE_ID = 3;
constexpr UINT8 BTA_DG_LAP_SERVICE_ID = 4;
constexpr UINT8 BTA_DG_NUM_SERVICES = 4;

constexpr UINT8 BTA_DG_NUM_SCB = 5;
constexpr int BTA_DG_SERVICE_NAME_LEN = 36;  // terminating NUL included

// Control signal bits of bta_dg_ci_control and bta_dg_co_control; in the values byte a set bit
// means the signal is on.
constexpr UINT8 BTA_DG_DTRDSR = 0x01;
constexpr UINT8 BTA_DG_RTSCTS = 0x02;
constexpr UINT8 BTA_DG_RI = 0x04;
constexpr UINT8 BTA_DG_CD = 0x08;

// Callback events.
enum : UINT8 {
  BTA_DG_ENABLE_EVT = 0,
  BTA_DG_LISTEN_EVT = 1,
  BTA_DG_OPENING_EVT = 2,
  BTA_DG_OPEN_EVT = 3,
  BTA_DG_CLOSE_EVT = 4,
};

struct tBTA_DG_LISTEN {
  UINT16 handle;
  UINT8 app_id;
};
struct tBTA_DG_OPENING {
  UINT16 handle;
  UINT8 app_id;
};
struct tBTA_DG_OPEN {
  BD_ADDR bd_addr;
  UINT16 handle;
  UINT8 service;
  UINT8 app_id;
};
struct tBTA_DG_CLOSE {
  UINT16 handle;
  UINT8 app_id;
};
union tBTA_DG {
  tBTA_DG_LISTEN listen;
  tBTA_DG_OPENING opening;
  tBTA_DG_OPEN open;
  tBTA_DG_CLOSE close;
};

// `p_data` is null for BTA_DG_ENABLE_EVT.
typedef void(tBTA_DG_CBACK)(UINT8 event, tBTA_DG* p_data);

void BTA_DgEnable(tBTA_DG_CBACK* p_cback);
void BTA_DgDisable(void);
// The name is cut to 35 characters; a service id outside 1..4 is refused.
void BTA_DgListen(UINT8 service, UINT8 sec_mask, const char* p_service_name, UINT8 app_id);
// A null or empty name takes the first record of the service that has an RFCOMM channel.
void BTA_DgOpen(const BD_ADDR bd_addr, UINT8 service, UINT8 sec_mask, const char* p_service_name, UINT8 app_id);
void BTA_DgClose(UINT16 handle);
void BTA_DgShutdown(UINT16 handle);

// ----- Call-ins (any task) ------------------------------------------------------------------------

void bta_dg_ci_tx_ready(UINT16 port_handle);
void bta_dg_ci_rx_ready(UINT16 port_handle);
void bta_dg_ci_tx_flow(UINT16 port_handle, BOOLEAN enable);
// The buffer (offset left for RFCOMM's headers) belongs to the gateway from now on.
void bta_dg_ci_rx_writebuf(UINT16 port_handle, BT_HDR* p_buf);
void bta_dg_ci_control(UINT16 port_handle, UINT8 signals, UINT8 values);
