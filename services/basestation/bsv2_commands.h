// The work of the second-generation "::LHB::" commands: SCAN, CONNECT and PAIR on the BLE task
// thread; DISCONNECT, RESET, DELETE_DEVICE, READ and the writes on the BSV2 command queue thread.
// Also the list of connected stations (at most 20), the link-loss hook that reports
// "CONNECTION_LOST", and the GATT result hooks that hand a read's or write's outcome to the
// waiting command.
//
// Threads: the executors block their thread; the search, result and link-loss hooks run on the
// stack's task and only store results, signal events and write report lines. The connected list,
// the running scan's and connect's tags and the pending GATT operation are guarded by one mutex
// that is never held across a stack call, a wait or a report write. The parsers read the list
// (first_connected) and cancel a running scan or connect (cancel_running) from the command-pipe
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bta/dm/bta_dm_api.h"
#include "bta/gatt/bta_gattc_api.h"
#include "base/bt_types.h"
#include "host/ble_task_queue.h"
#include "services/basestation/bsv2_link.h"

constexpr int BSV2_CONNECTED_MAX = 20;
constexpr uint32_t BSV2_SCAN_UNIT_MS = 1280;
constexpr uint32_t BSV2_SCAN_SLICE_MS = 1480;
constexpr uint32_t BSV2_SEARCH_CANCEL_WAIT_MS = 200;
constexpr uint32_t BSV2_DISCONNECT_FIRST_WAIT_MS = 100;
constexpr uint32_t BSV2_DISCONNECT_MORE_WAIT_MS = 10000;
constexpr uint32_t BSV2_GATT_WAIT_MS = 5000;
constexpr size_t BSV2_VALUE_SHOWN_MAX = 256;
constexpr size_t BSV2_WRITE_BYTES_MAX = 2048;
// The parts of a scan line: what follows the tag, and the advertising-data text in it.
constexpr size_t BSV2_SCAN_LINE_MAX = 511;
constexpr size_t BSV2_SCAN_EXTRA_MAX = 399;
constexpr int BSV2_SCAN_BUDGET = 400;
constexpr size_t BSV2_SCAN_RAW_BYTES = 64;

// Pending GATT operations.
constexpr int BSV2_GATT_NONE = 0;
constexpr int BSV2_GATT_WRITE_CHAR = 1;
constexpr int BSV2_GATT_WRITE_DESC = 2;
constexpr int BSV2_GATT_READ_CHAR = 3;
constexpr int BSV2_GATT_READ_DESC = 4;

// ----- Scan lines --------------------------------------------------------------------------------
// What follows the tag in the scan line of one result: " ADDR:... NAME:"..." RSSI:n" and the
// MFG and RAW parts of `adv` (`adv_len` bytes; null: none), cut to BSV2_SCAN_LINE_MAX.
std::string Bsv2ScanLine(const BD_ADDR bd_addr, const std::string& name, int rssi, const UINT8* adv,
                         UINT16 adv_len);
// The advertising-data text alone: the MFG parts, then RAW when it still fits the budget.
std::string Bsv2ScanExtra(const UINT8* adv, UINT16 adv_len);

// ----- Executors ---------------------------------------------------------------------------------
void ProcessLhbScanCmd(const host::BleTask& task);
void ProcessLhbConnectCmd(const host::BleTask& task);
void ProcessLhbPairCmd(const host::BleTask& task);
// `report`: DISCONNECT writes its result line, RESET's disconnects do not.
void ProcessLhbDisconnectCmd(const BD_ADDR bd_addr, bool report, const std::string& tag);
void ProcessLhbResetCmd(const std::string& tag);
void ProcessLhbDelDevCmd(const BD_ADDR bd_addr, const std::string& tag);
void ProcessLhbReadCmd(uint32_t handle, const std::string& tag);
void ProcessLhbWriteCmd(uint32_t handle, bool with_response, const std::string& tag, const std::string& data);

// ----- Hooks (stack context) ---------------------------------------------------------------------
void Bsv2ScanResultCb(UINT8 event, tBTA_DM_SEARCH* p_data);
// A link went down: a listed station leaves the list and "CONNECTION_LOST" is written.
void Bsv2LinkLostCb(const BD_ADDR bd_addr);
void Bsv2WriteResultCb(tBTA_GATTC* p_data);
void Bsv2ReadResultCb(tBTA_GATTC* p_data);

// ----- Parser side (command-pipe thread) ---------------------------------------------------------
// RESET, before it is queued: ends a running SCAN at once and makes a running CONNECT stop waiting.
void Bsv2CancelRunning();
bool Bsv2FirstConnected(BD_ADDR bd_addr);

// ----- State, for tests --------------------------------------------------------------------------
std::vector<std::string> Bsv2ConnectedAddresses();  // 12 hex digits each, in list order

// What the executors ask of the stack and the link; the defaults are theirs. Tests put a recording
// station here.
struct tBSV2_CMD_CALLS {
  void (*search)(const tBTM_INQ_PARMS* p_inq, tBTA_DM_SEARCH_CBACK* p_cback);
  void (*search_cancel)();
  bool (*search_by_name)(const char* name, int scan_time, char out_addr[13]);
  void (*refresh)(const BD_ADDR bd_addr);
  INT32 (*gatt_open)(const BD_ADDR bd_addr, INT32 budget_ms, const char* tag, int addr_type, int con_min, int con_max,
                     int sv_to, UINT16* p_mtu);
  UINT8 (*bond)(const BD_ADDR bd_addr, UINT32 passkey, UINT8* p_reason);
  UINT8 (*bond_just_works)(const BD_ADDR bd_addr, UINT8* p_reason);
  BOOLEAN (*acl_up)(const BD_ADDR bd_addr);  // the LE ACL
  void (*close_acl)(const BD_ADDR bd_addr);
  UINT8 (*remove_device)(const BD_ADDR bd_addr);  // the stack's status, 0 removed
  void (*delete_record)(const BD_ADDR bd_addr);
  void (*save_nv)();
  void (*read_char)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id);
  void (*read_descr)(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_descr_id);
  void (*write_char)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT16 len, const UINT8* p_value);
  void (*write_descr)(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_descr_id, UINT16 len, const UINT8* p_value);
  BOOLEAN (*conn_id_to_bda)(UINT16 conn_id, BD_ADDR bd_addr);
  void (*register_notif)(const BD_ADDR bd_addr, const tBTA_GATTC_CHAR_ID* p_char_id);
  // The table the last CONNECT recorded, and emptying it.
  int (*table)(Bsv2GattDbEntry* out, int max);
  void (*clear_table)();
};
extern tBSV2_CMD_CALLS bsv2_cmd_calls;
void bsv2_cmd_reset_calls();

// Registers the executors with the BSV2 and BLE task queues, the parsers' calls, the link-loss
// hook and the GATT result hooks.
void Bsv2RegisterCommandExecutors();
// Empty list, no scan or connect running, nothing pending, fresh events, default calls.
void Bsv2CommandsResetForTest();
