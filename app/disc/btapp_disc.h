// Discovery: the searches the services start (non-blocking, blocking and the UI's), their
// cancellation, the search callback that fills the inquiry database `btui_inq_db` (app/devdb,
// kept sorted by signal strength) and the phone list, and what the services read back from them:
// the phone list, the packed new-device entries, the LE service table and the address texts.
//
// Threads: the search callback runs on the BTU task; the search calls run on the services'
// threads. The callback never waits: a blocking search waits on its own event, which the callback
// only sets. The inquiry database and the search flags are changed under one lock; readers that
// run after a search has ended (the phone list, the new-device entries) read them plainly.
#pragma once

#include <atomic>
#include <memory>

#include "app/devdb/btui_devdb.h"
#include "base/bt_types.h"
#include "bta/dm/bta_dm_api.h"
#include "host/btui_cfg.h"

namespace host {
class AutoResetEvent;
}

// Search modes (btui_inq_params.mode).
constexpr UINT8 BTUI_INQ_MODE_GENERAL = 0x01;
constexpr UINT8 BTUI_INQ_MODE_LIMITED = 0x02;
constexpr UINT8 BTUI_INQ_MODE_BLE_GENERAL = 0x10;
constexpr UINT8 BTUI_INQ_MODE_BLE_LIMITED = 0x20;
constexpr UINT8 BTUI_INQ_MODE_DUAL_GENERAL = 0x11;

constexpr UINT32 BTUI_SEARCH_WAIT_MS = 30000;
constexpr UINT32 BTUI_SEARCH_SETTLE_MS = 1000;
constexpr UINT32 BTUI_SEARCH_CANCEL_WAIT_MS = 2000;

// The RSSI of a device never measured; such a device never moves up the database.
constexpr INT8 BTUI_RSSI_UNKNOWN = 127;
// What being found in limited discoverable mode adds to a device's place in the database.
constexpr INT8 BTUI_LIMITED_RSSI_BONUS = 30;

// The phone list: smartphones with a name, each once, in the order they first answered.
constexpr int BTAPP_DM_MAX_PHONES = 16;
constexpr int BTAPP_DM_PHONE_NAME_LEN = 29;  // characters, before the zero
constexpr UINT32 BTAPP_DM_PHONE_COD_A = 0x7A020C;
constexpr UINT32 BTAPP_DM_PHONE_COD_B = 0x5A020C;

#pragma pack(push, 1)
struct tBTAPP_DM_PHONE_REC {
  char name[249];
  UINT8 name_len;
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  INT8 rssi;
  UINT8 device_type;
};
static_assert(sizeof(tBTAPP_DM_PHONE_REC) == 261);
#pragma pack(pop)

// One packed entry of btui_get_new_devices: L+1, 0, the name (L <= 17, no zero), one byte left as
// the buffer had it, address, RSSI, device type, class of device.
constexpr int BTUI_NEW_DEVICE_ENT_LEN = 32;

// MMI messages posted to the application task.
constexpr UINT16 BTUI_MMI_DISCV_CMP = 0x200A;
constexpr UINT16 BTUI_MMI_INQ_CMP = 0x200B;
constexpr UINT16 BTUI_MMI_INQ_RES = 0x200C;
constexpr UINT16 BTUI_MMI_SEARCH_DISCV_RES = 0x200D;
constexpr UINT16 BTUI_MMI_DISCV_RES = 0x200E;
constexpr UINT16 BTUI_MMI_RMT_NAME = 0x2018;
// The layer-specific word of a discovery complete that ends a Device ID discovery; the offset word
// holds the number of records found.
constexpr UINT16 BTUI_DISCV_CMP_DI = 5;

// The LE services mask: bit n is entry n of the table.
constexpr int BTUI_LE_SERVICE_COUNT = 22;
struct tBTUI_LE_SERVICE {
  UINT16 uuid;
  const char* name;
};
extern const tBTUI_LE_SERVICE btui_le_service_table[BTUI_LE_SERVICE_COUNT];

// The search state. Idle (0, 1) -> running (1, 0) on a start -> ended (0, 0) when the search
// ends -> idle again at the next non-blocking call or a cancel of it.
extern UINT8 isScanning;
extern UINT8 isGetAllDevice;
// isScanning read under the lock the search callback writes it under.
BOOLEAN btapp_dm_is_scanning();

extern tBTAPP_DM_PHONE_REC btapp_dm_phone_list[BTAPP_DM_MAX_PHONES];
extern UINT8 btapp_dm_phone_count;

// What discovery asks of the stack and hands to the application task; the defaults call BTA and
// post MMI messages. Tests put recorders here.
struct tBTAPP_DISC_CALLS {
  void (*search)(const tBTM_INQ_PARMS* p_inq, UINT32 services, tBTA_DM_SEARCH_CBACK* p_cback);
  void (*search_ext)(const tBTM_INQ_PARMS* p_inq, const tBTA_SERVICE_MASK_EXT* p_services,
                     tBTA_DM_SEARCH_CBACK* p_cback);
  void (*search_cancel)();
  // An MMI message with its layer-specific word and payload (may be empty).
  void (*post_mmi)(UINT16 event, UINT16 layer_specific, const UINT8* p_data, UINT16 len);
  // An MMI message without payload whose offset word carries a count.
  void (*post_mmi_count)(UINT16 event, UINT16 layer_specific, UINT16 count);
  // Service discovery of one device and its name, for the UI.
  void (*discover)(const BD_ADDR peer, UINT32 services, tBTA_DM_SEARCH_CBACK* p_cback, BOOLEAN sdp_search);
  void (*discover_ext)(const BD_ADDR peer, const tBTA_SERVICE_MASK_EXT* p_services, tBTA_DM_SEARCH_CBACK* p_cback,
                       BOOLEAN sdp_search);
  void (*discover_by_transport)(const BD_ADDR peer, const tBTA_SERVICE_MASK_EXT* p_services,
                                tBTA_DM_SEARCH_CBACK* p_cback, BOOLEAN sdp_search, UINT8 transport);
  void (*read_remote_name)(const BD_ADDR peer, tBTA_CMPL_CBACK* p_cback, UINT8 transport);
};
extern tBTAPP_DISC_CALLS btapp_disc_calls;
void btapp_disc_reset_calls();

// The two events of the searches: INQ_CMPL_EVENT (the search ended) and SEARCH_CANCEL_CMPL_EVENT
// (a cancel completed). Created by btapp_disc_init; without them a blocking search returns false.
extern std::shared_ptr<host::AutoResetEvent> INQ_CMPL_EVENT;
extern std::shared_ptr<host::AutoResetEvent> SEARCH_CANCEL_CMPL_EVENT;
void btapp_disc_init();
// Closes the events and clears the state (the searches' flags, the phone list).
void btapp_disc_reset();

// ----- Service-facing calls ----------------------------------------------------------------------
void btui_search_devices_ext(UINT8 mode, const tBTA_SERVICE_MASK_EXT* p_services,
                             tBTUI_MENU_CBACK* p_menu_cback, const UINT8* p_cod_cond);
// TRUE when the search ended within BTUI_SEARCH_WAIT_MS.
BOOLEAN btui_search_devices_wait(UINT8 mode, const tBTA_SERVICE_MASK_EXT* p_services,
                                 tBTUI_MENU_CBACK* p_menu_cback, const UINT8* p_cod_cond);
void btui_search_devices(UINT8 mode, UINT32 services, tBTUI_MENU_CBACK* p_menu_cback,
                         const UINT8* p_cod_cond);
void btui_cancel_search_ext();
void btui_get_phone_list(tBTAPP_DM_PHONE_REC** pp_list, UINT8** pp_count);
// Writes the entries into `buffer` (zeroed by the caller, BTUI_NEW_DEVICE_ENT_LEN each, room for
// the whole database); returns how many.
int btui_get_new_devices(UINT8* buffer);
// 12 uppercase hexadecimal digits and a zero.
void btui_bdaddr_to_str(const BD_ADDR bd_addr, char out[13]);
// Service discovery of one device (UI): the configured client services and the LE services, with
// or without the SDP search; transport 0 lets the stack choose. Results come as MMI 0x200E.
void btapp_dm_discover_device(const BD_ADDR bd_addr, BOOLEAN skip_sdp, UINT8 transport);
// The remote name, which comes as MMI 0x2018.
void btapp_dm_read_remote_name(const BD_ADDR bd_addr, UINT8 transport);
// Set while a Device ID discovery fills its buffer; the callback clears it at the end.
extern std::atomic<BOOLEAN> btapp_dm_di_running;
// The callback of the discovery above and of the Device ID discovery.
void btapp_dm_disc_cback(UINT8 event, tBTA_DM_SEARCH* p_data);
void btapp_dm_rmt_name_cback(void* p_data);

// ----- Internal, reachable for the UI and tests --------------------------------------------------
void btui_search_prepare(UINT8 mode, tBTUI_MENU_CBACK* p_menu_cback, const UINT8* p_cod_cond,
                         tBTM_INQ_PARMS* p_params);
void btapp_dm_search(UINT32 services, const tBTM_INQ_PARMS* p_params);
void btapp_dm_search_ext(const tBTA_SERVICE_MASK_EXT* p_services, const tBTM_INQ_PARMS* p_params);
BOOLEAN btapp_dm_search_wait(const tBTA_SERVICE_MASK_EXT* p_services, const tBTM_INQ_PARMS* p_params);
// From a service thread: waits for the cancel to complete (at most BTUI_SEARCH_CANCEL_WAIT_MS).
void btapp_dm_cancel_search();
void btapp_dm_cancel_search_ext();
// From the UI's task: ends the running search as the above does, without waiting for the cancel to
// complete (the task must not stand still).
void btapp_dm_end_search();
void btapp_dm_get_phone_list(tBTAPP_DM_PHONE_REC** pp_list, UINT8** pp_count);
void btui_search_cb(UINT8 event, tBTA_DM_SEARCH* p_data);

tBTUI_REM_DEVICE* btapp_dm_chk_inq_db(const tBTA_DM_INQ_RES* p_res);
void btapp_dm_sort_inq_db(int index);
// The complete local name of `p_eir` (at most size - 1 characters and a zero); its length.
UINT8 btapp_dm_get_eir_name(char* p_buf, const UINT8* p_eir, UINT8 size);
UINT32 btapp_dm_ble_service_bit(const tBT_UUID& uuid);
BOOLEAN btapp_dm_uuid_equal(const tBT_UUID& a, const tBT_UUID& b);
void btapp_dm_uuid16_to_uuid128(tBT_UUID* p_out, UINT16 uuid16);
// "[B]aa:bb:cc:dd:ee:ff" with the device-type letter when LE is supported, else without it.
void btapp_dm_addr_text(const BD_ADDR bd_addr, UINT8 device_type, char out[24]);
