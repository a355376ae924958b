// The SPP library: named serial ports of the Serial Port Profile (class 0x1101) over RFCOMM. A
// server listens under a service name (channel, security, SDP record, discoverable and
// connectable); a client finds the service (inquiry when no address is given, then SDP) and
// connects, retrying every second until it connects or is removed. Everything runs in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "gki/gki.h"
#include "stack/rfcomm/port_api.h"

// ----- Result codes -------------------------------------------------------------------------------
constexpr UINT16 SPP_SUCCESS = 0;
constexpr UINT16 SPP_ERR_NO_RESOURCES = 0x200;
constexpr UINT16 SPP_PENDING = 0x201;
constexpr UINT16 SPP_OPEN_PENDING = 0x202;  // events applied when the connection comes up
constexpr UINT16 SPP_ERR_NO_SERVICE = 0x203;
constexpr UINT16 SPP_ERR_BAD_PORT_NAME = 0x204;
constexpr UINT16 SPP_ERR_SDP_RECORD = 0x205;
constexpr UINT16 SPP_ERR_SDP_NAME = 0x206;
constexpr UINT16 SPP_ERR_SDP_CLASS = 0x207;
constexpr UINT16 SPP_ERR_SDP_PROTOCOL = 0x208;
constexpr UINT16 SPP_ERR_NO_SCN = 0x20A;
constexpr UINT16 SPP_ERR_NOT_SERVER = 0x20B;
constexpr UINT16 SPP_ERR_SERVICE_NAME_USED = 0x20C;
constexpr UINT16 SPP_ERR_PORT_NAME_USED = 0x20D;
constexpr UINT16 SPP_ERR_BAD_HANDLE = 0x20E;
constexpr UINT16 SPP_ERR_OPENED = 0x20F;
constexpr UINT16 SPP_ERR_NOT_OPENED = 0x210;
constexpr UINT16 SPP_ERR_MODE = 0x211;
constexpr UINT16 SPP_ERR_SECURITY = 0x213;
constexpr UINT16 SPP_ERR_BAD_PARAMS = 0x214;
constexpr UINT16 SPP_ERR_RFCOMM = 0x215;
constexpr UINT16 SPP_ERR_NO_DEVICE = 0x216;
constexpr UINT16 SPP_ERR_DISCOVERY_START = 0x217;
constexpr UINT16 SPP_ERR_DISCOVERY_BUSY = 0x218;

// ----- States reported to the status callback -----------------------------------------------------
constexpr UINT8 SPP_STATE_FAILED = 0;
constexpr UINT8 SPP_STATE_WAITING = 1;    // listening, discovering or connecting
constexpr UINT8 SPP_STATE_CONNECTED = 2;  // or connection requested

// Security levels; the flags are BTM_SEC_IN_* / BTM_SEC_OUT_* of the low six bits.
constexpr UINT8 SPP_SEC_NONE = 1;
constexpr UINT8 SPP_SEC_SERVICE = 2;
constexpr UINT8 SPP_SEC_LINK = 3;

constexpr int SPP_MAX_RECORDS = 26;
constexpr int SPP_PORT_NAME_LEN = 32;
constexpr int SPP_SERVICE_NAME_LEN = 20;
constexpr UINT16 SPP_DEFAULT_MTU = 127;

struct tSPP_SECURITY {
  UINT8 level;  // 0 counts as SPP_SEC_NONE
  UINT8 flags;
};

// Port name, status (0 or a code), state, peer address (null when none), RFCOMM port handle.
typedef void(tSPP_STATUS_CBACK)(const char* p_port_name, UINT16 status, UINT8 state, const BD_ADDR bd_addr,
                                UINT16 handle);

// What SPP_GetConnectionInfo copies out.
struct tSPP_CONN_INFO {
  UINT8 state;
  BOOLEAN opened;
  UINT16 handle;
  UINT16 lcid;
  BD_ADDR bd_addr;
  char service_name[SPP_SERVICE_NAME_LEN + 1];
};

void SPP_Init(void);
// Joins the library to the stack: its start-up call and BTU timer type 12.
void spp_install_seams(void);

UINT16 SPP_Listen(const char* p_port_name, const char* p_service_name, UINT16 mtu, tSPP_SECURITY security,
                  tSPP_STATUS_CBACK* p_cback);
// `bd_addr` null or FF:FF:FF:FF:FF:FF: any device, found by inquiry.
UINT16 SPP_Connect(const char* p_port_name, const BD_ADDR bd_addr, const char* p_service_name, UINT16 mtu,
                   tSPP_SECURITY security, tSPP_STATUS_CBACK* p_cback);
// The RFCOMM port handle (0 before the port exists); the outcome in *p_status.
UINT16 SPP_Open(const char* p_port_name, tPORT_CALLBACK* p_event_cback, UINT32 event_mask, UINT16* p_status);
UINT16 SPP_Close(const char* p_port_name);
UINT16 SPP_Remove(const char* p_port_name);
UINT16 SPP_GetConnectionInfo(const char* p_port_name, tSPP_CONN_INFO* p_info);
UINT16 SPP_GetSDPServiceHandle(const char* p_port_name, UINT32* p_sdp_handle);
// Sets the trace level unless `level` is 0xFF; the level in force.
UINT8 SPP_SetTraceLevel(UINT8 level);
