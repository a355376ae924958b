// The DUN library: serial-type services over RFCOMM (dial-up networking, fax, or any serial class
// the caller names). It builds a service's SDP record, registers its security, opens server and
// client ports, and finds the service on a peer. Boolean results are FALSE on success, TRUE on
// failure. Everything runs in the BTU task.
#pragma once

#include "base/bt_types.h"
#include "stack/rfcomm/port_api.h"
#include "stack/sdp/sdp_api.h"

// Options byte of a serial service: what its record advertises.
constexpr UINT8 DUN_OPTIONS_AUDIO = 0x01;        // audio feedback (DUN and fax)
constexpr UINT8 DUN_OPTIONS_FAX_CLASS1 = 0x02;   // fax only
constexpr UINT8 DUN_OPTIONS_FAX_CLASS20 = 0x04;  // fax only
constexpr UINT8 DUN_OPTIONS_FAX_CLASS2 = 0x08;   // fax only

// A search ended: `found` with the service's channel, name (not terminated; `name_len` octets)
// and options; else FALSE, 0, an empty name, 0, 0.
typedef void(tDUN_FIND_CBACK)(BOOLEAN found, UINT8 scn, const char* p_name, UINT16 name_len, UINT16 options);

void DUN_Init(void);
BOOLEAN DUN_AddRecord(UINT16 uuid, const char* p_service_name, UINT8 scn, UINT8 options, UINT32 sdp_handle);
BOOLEAN DUN_Listen(UINT16 uuid, const char* p_service_name, UINT8 scn, UINT16 mtu, UINT16 security,
                   UINT16* p_handle, tPORT_CALLBACK* p_cback);
BOOLEAN DUN_Connect(UINT16 uuid, const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, UINT16 security, UINT16* p_handle,
                    tPORT_CALLBACK* p_cback);
BOOLEAN DUN_Close(UINT16 handle);
BOOLEAN DUN_Shutdown(UINT16 handle);
// Refused (TRUE) while a search of this library is still running.
BOOLEAN DUN_FindService(UINT16 uuid, const BD_ADDR bd_addr, tSDP_DISCOVERY_DB* p_db, UINT16 db_len,
                        tDUN_FIND_CBACK* p_cback);
// Sets the trace level unless `level` is 0xFF; the level in force.
UINT8 DUN_SetTraceLevel(UINT8 level);
