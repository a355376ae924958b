// Inquiry and discovery of BR/EDR devices: single and periodic inquiries with the controller's
// event filter, the inquiry database, extended inquiry response (EIR) data, remote names, and the
// local device's discoverable and connectable modes with their scan parameters. Everything runs
// in the BTU task; callbacks run in it too.
#pragma once

#include "base/bt_types.h"
#include "stack/btm/btm_api.h"

// Inquiry modes (a BR/EDR bit, optionally with the periodic and stopped-for-pairing marks).
constexpr UINT8 BTM_INQUIRY_NONE = 0x00;
constexpr UINT8 BTM_GENERAL_INQUIRY = 0x01;
constexpr UINT8 BTM_LIMITED_INQUIRY = 0x02;
constexpr UINT8 BTM_BR_INQUIRY_MASK = 0x03;
constexpr UINT8 BTM_SSP_INQUIRY_ACTIVE = 0x04;
constexpr UINT8 BTM_PERIODIC_INQUIRY_ACTIVE = 0x08;
constexpr UINT8 BTM_BLE_GENERAL_INQUIRY = 0x10;
constexpr UINT8 BTM_BLE_LIMITED_INQUIRY = 0x20;
constexpr UINT8 BTM_BLE_INQUIRY_MASK = 0x30;
constexpr UINT8 BTM_INQUIRY_ACTIVE_MASK = 0x3B;

// Event filter condition types.
constexpr UINT8 BTM_CLR_INQUIRY_FILTER = 0;
constexpr UINT8 BTM_FILTER_COND_DEVICE_CLASS = 1;
constexpr UINT8 BTM_FILTER_COND_BD_ADDR = 2;

// Result formats of the controller (Write_Inquiry_Mode).
constexpr UINT8 BTM_INQ_RESULT_STANDARD = 0;
constexpr UINT8 BTM_INQ_RESULT_WITH_RSSI = 1;
constexpr UINT8 BTM_INQ_RESULT_EXTENDED = 2;

constexpr INT8 BTM_INQ_RES_IGNORE_RSSI = 127;  // RSSI not reported
constexpr UINT16 BTM_CLOCK_OFFSET_VALID = 0x8000;
constexpr UINT8 BTM_INQ_RESULT_BR = 0x01;
constexpr int BTM_INQ_DB_SIZE = 100;
constexpr int HCI_EXT_INQ_RESPONSE_LEN = 240;
constexpr int BTM_EIR_SERVICE_ARRAY_SIZE = 2;


// Discoverable and connectable modes (BR/EDR bits; the LE part lives in bits 8-9 / 8).
constexpr UINT16 BTM_NON_DISCOVERABLE = 0;
constexpr UINT16 BTM_LIMITED_DISCOVERABLE = 1;
constexpr UINT16 BTM_GENERAL_DISCOVERABLE = 2;
constexpr UINT16 BTM_DISCOVERABLE_MASK = 0x0003;
constexpr UINT16 BTM_NON_CONNECTABLE = 0;
constexpr UINT16 BTM_CONNECTABLE = 1;
constexpr UINT16 BTM_CONNECTABLE_MASK = 0x0001;

// Scan types.
constexpr UINT16 BTM_SCAN_TYPE_STANDARD = 0;
constexpr UINT16 BTM_SCAN_TYPE_INTERLACED = 1;

// EIR AD types and what BTM_GetEirSupportedServices returns.
constexpr UINT8 BTM_EIR_FLAGS_TYPE = 0x01;
constexpr UINT8 BTM_EIR_MORE_16BITS_UUID_TYPE = 0x02;
constexpr UINT8 BTM_EIR_COMPLETE_16BITS_UUID_TYPE = 0x03;
constexpr UINT8 BTM_EIR_MORE_32BITS_UUID_TYPE = 0x04;
constexpr UINT8 BTM_EIR_COMPLETE_32BITS_UUID_TYPE = 0x05;
constexpr UINT8 BTM_EIR_MORE_128BITS_UUID_TYPE = 0x06;
constexpr UINT8 BTM_EIR_COMPLETE_128BITS_UUID_TYPE = 0x07;

// BTM_HasInquiryEirService.
constexpr UINT8 BTM_EIR_FOUND = 0;
constexpr UINT8 BTM_EIR_NOT_FOUND = 1;
constexpr UINT8 BTM_EIR_UNKNOWN = 2;

constexpr int BTM_MAX_REM_NAME_LEN = 248;

struct tBTM_INQ_PARMS {
  UINT8 mode;
  UINT8 duration;   // 1.28 s units
  UINT8 max_resps;  // 0: no limit
  BOOLEAN report_dup;
  UINT8 filter_cond_type;
  // Class of device then class mask, or the address (least significant byte last, as BD_ADDR).
  UINT8 filter_cond[6];
};

// What an inquiry learnt of one device.
struct tBTM_INQ_RESULTS {
  UINT16 clock_offset;  // BTM_CLOCK_OFFSET_VALID when known
  BD_ADDR remote_bd_addr;
  DEV_CLASS dev_class;
  UINT8 page_scan_rep_mode;
  UINT8 page_scan_per_mode;
  UINT8 page_scan_mode;
  INT8 rssi;
  UINT32 eir_uuid[BTM_EIR_SERVICE_ARRAY_SIZE];
  BOOLEAN eir_complete_list;
  UINT8 device_type;
  UINT8 inq_result_type;
  UINT8 ble_addr_type;
  UINT8 ble_evt_type;
  UINT8 flag;
};

struct tBTM_INQ_INFO {
  tBTM_INQ_RESULTS results;
  BOOLEAN appl_knows_rem_name;
};

// Completion of an inquiry.
struct tBTM_INQUIRY_CMPL {
  UINT8 status;
  UINT8 num_resp;
};

// Completion of a remote name request.
struct tBTM_REMOTE_DEV_NAME {
  UINT16 status;  // 0, or BTM_BAD_VALUE_RET-style 9 on failure
  BD_ADDR bd_addr;
  UINT16 length;
  UINT8 remote_bd_name[BTM_MAX_REM_NAME_LEN + 1];
};
constexpr UINT16 BTM_REMOTE_NAME_FAILED = 9;

typedef void(tBTM_INQ_RESULTS_CB)(tBTM_INQ_RESULTS* p_inq_results, const UINT8* p_eir);
typedef void(tBTM_INQ_DB_CHANGE_CB)(void* p_info, BOOLEAN added);
typedef BOOLEAN(tBTM_INQ_FILTER_CB)(const BD_ADDR bd_addr, const DEV_CLASS dev_class);

UINT8 BTM_StartInquiry(const tBTM_INQ_PARMS* p_inqparms, tBTM_INQ_RESULTS_CB* p_results_cb,
                       tBTM_CMPL_CB* p_cmpl_cb);
UINT8 BTM_CancelInquiry(void);
UINT8 BTM_SetPeriodicInquiryMode(const tBTM_INQ_PARMS* p_inqparms, UINT16 max_delay, UINT16 min_delay,
                                 tBTM_INQ_RESULTS_CB* p_results_cb);
UINT8 BTM_CancelPeriodicInquiry(void);
UINT16 BTM_IsInquiryActive(void);
void BTM_SetInquiryFilterCallback(tBTM_INQ_FILTER_CB* p_callback);
UINT8 BTM_InquiryRegisterForChanges(tBTM_INQ_DB_CHANGE_CB* p_cb);
UINT8 BTM_ClearInqDb(const BD_ADDR p_bda);
tBTM_INQ_INFO* BTM_InqDbRead(const BD_ADDR p_bda);
tBTM_INQ_INFO* BTM_InqDbFirst(void);
tBTM_INQ_INFO* BTM_InqDbNext(tBTM_INQ_INFO* p_cur);
tBTM_INQ_INFO* BTM_InqFirstResult(void);
tBTM_INQ_INFO* BTM_InqNextResult(tBTM_INQ_INFO* p_cur);
UINT16 BTM_ReadNumInqDbEntries(void);
UINT8 BTM_SetInquiryMode(UINT8 mode);
UINT8 BTM_SetInquiryScanType(UINT16 scan_type);
UINT8 BTM_SetPageScanType(UINT16 scan_type);
UINT8 BTM_SetScanConfig(UINT16 inq_interval, UINT16 inq_window, UINT16 page_interval, UINT16 page_window);
UINT8 BTM_SetDiscoverability(UINT16 inq_mode, UINT16 window, UINT16 interval);
UINT8 BTM_SetConnectability(UINT16 page_mode, UINT16 window, UINT16 interval);
UINT16 BTM_ReadDiscoverability(UINT16* p_window, UINT16* p_interval);
UINT16 BTM_ReadConnectability(UINT16* p_window, UINT16* p_interval);
UINT8 BTM_WriteEIR(BT_HDR* p_buff);
UINT8 BTM_WriteInquiryTxPower(INT8 tx_power);
// Result of BTM_ReadInquiryRspTxPower: status 0, or 10 on a controller failure or no answer
// within 3 s (power 0 then).
struct tBTM_INQ_TXPWR_RESULTS {
  UINT8 status;
  UINT8 hci_status;
  INT8 tx_power;
};
// 1 started, 2 while a read is pending, 3 when the command cannot be sent.
UINT8 BTM_ReadInquiryRspTxPower(tBTM_CMPL_CB* p_cb);
UINT8 BTM_ReadRemoteDeviceName(const BD_ADDR remote_bda, tBTM_CMPL_CB* p_cb, UINT8 transport);
UINT8 BTM_CancelRemoteDeviceName(void);

// EIR service masks and data.
void BTM_AddEirService(UINT32* p_eir_uuid, UINT16 uuid16);
void BTM_RemoveEirService(UINT32* p_eir_uuid, UINT16 uuid16);
BOOLEAN BTM_HasEirService(const UINT32* p_eir_uuid, UINT16 uuid16);
UINT8 BTM_HasInquiryEirService(const tBTM_INQ_RESULTS* p_results, UINT16 uuid16);
UINT8 BTM_GetEirSupportedServices(const UINT32* p_eir_uuid, UINT8** p, UINT8 max_num_uuid16,
                                  UINT8* p_num_uuid16);
// `eir_len` bounds the walk further when the caller holds fewer than 240 bytes.
const UINT8* BTM_CheckEirData(const UINT8* p_eir, UINT8 type, UINT8* p_length,
                              UINT16 eir_len = HCI_EXT_INQ_RESPONSE_LEN);
UINT8 BTM_GetEirUuidList(const UINT8* p_eir, UINT8 uuid_size, UINT8* p_num_uuid, UINT8* p_uuid_list,
                         UINT8 max_num_uuid, UINT16 eir_len = HCI_EXT_INQ_RESPONSE_LEN);

// Internal entries other parts of the device manager call.
void btm_inq_stop_on_ssp(void);
void btm_inq_clear_ssp(void);
// Fills a result's service mask from EIR data of `eir_len` bytes (at most 240 are looked at).
void btm_set_eir_uuid(const UINT8* p_eir, UINT16 eir_len, tBTM_INQ_RESULTS* p_results);

// ----- The LE layer's part -----------------------------------------------------------------------

// What the inquiry layer asks of LE discovery and the LE modes (btm_ble_install_seams fills it).
struct tBTM_INQ_LE_SEAMS {
  // Starts LE discovery (mode 0x10 or 0x20); BTM_CMD_STARTED when it runs.
  UINT8 (*start_discovery)(UINT8 mode, UINT8 duration_sec, UINT8 filter_type, const UINT8* p_filter);
  // Stops it; the inquiry then completes for the LE bits (btm_process_inq_complete).
  void (*stop_discovery)(void);
  // The LE parts (bits 8-9, bit 8) of the combined modes; BTM_SUCCESS stores them.
  UINT8 (*set_discoverability)(UINT16 combined_mode);
  UINT8 (*set_connectability)(UINT16 combined_mode);
};
extern tBTM_INQ_LE_SEAMS btm_inq_le_seams;

// LE names are read over GATT by GAP: (peer, completion (success, peer, length, name)) -> FALSE
// when the read was refused; cancel -> whether it could be. Defaults refuse (GAP or GATT out).
typedef void(tBTM_LE_NAME_CMPL)(BOOLEAN status, const BD_ADDR peer, UINT16 length, const UINT8* p_name);
struct tBTM_LE_NAME_SEAMS {
  BOOLEAN (*read)(const BD_ADDR peer, tBTM_LE_NAME_CMPL* p_cmpl);
  BOOLEAN (*cancel)(const BD_ADDR peer);
};
extern tBTM_LE_NAME_SEAMS btm_le_name_seams;

// One entry of the inquiry database.
struct tINQ_DB_ENT {
  UINT32 time_of_resp;
  UINT32 inq_count;  // the inquiry that last heard it
  tBTM_INQ_INFO inq_info;
  BOOLEAN in_use;
  BOOLEAN scan_rsp;  // an LE device's scan response has arrived (or none is coming)
};

// What LE reports need of the database and the running inquiry.
tINQ_DB_ENT* btm_inq_db_find(const BD_ADDR bda);
tINQ_DB_ENT* btm_inq_db_new(const BD_ADDR bda);
// TRUE when the address was already heard in this inquiry (otherwise it is noted).
BOOLEAN btm_inq_find_bdaddr(const BD_ADDR bda);
UINT32 btm_inq_counter(void);
const tBTM_INQ_PARMS* btm_inq_parms(void);
UINT8 btm_inq_num_resp(void);
void btm_inq_add_response(void);
tBTM_INQ_RESULTS_CB* btm_inq_results_cb(void);
// Clears `mode` from the running inquiry and completes it when nothing remains.
void btm_process_inq_complete(UINT8 status, UINT8 mode);
// Inquiry_Cancel when a single BR/EDR inquiry runs.
void btm_inq_cancel_br(void);

// Puts the inquiry layer into the seams of the BTU, device control and ACL links.
void btm_inq_install_seams(void);
void btm_inq_seams_reset(void);
// Gives the security manager this layer's name requests and inquiry database.
void btm_inq_wire_sec(void);
