// The link to a second-generation base station: an LE peripheral advertising "LHB-" and eight
// upper-case hexadecimal digits of its serial, driven over GATT (bsv2_client.h). Finding a station
// by name, the GATT open inside a time budget with the explore that records the station's database
// in a table, bonding with or without a passkey, closing the link, and the power manager's connect
// (application or DFU mode) and disconnect.
//
// Threads: the operations block their caller (the BLE task thread; the disconnect the power
// manager's worker), one at a time. The open, the connect and the disconnect hold the base
// stations' session lock (bs_link.h) for their whole run, since the engine's base-station open
// and the first generation's link state exist once. The stack's callbacks run on the BTU task and
// only store results and set events. The link state and the database table are guarded by one
// mutex of their own that is never held across a wait.
#pragma once

#include <string>

#include "app/gatt/btapp_gattc_profile.h"
#include "bta/dm/bta_dm_api.h"
#include "base/bt_types.h"
#include "stack/btm/btm_inq.h"

constexpr int BSV2_GATT_DB_MAX = 256;
constexpr int BSV2_NAME_MAX = 299;
constexpr int BSV2_PASSKEY_DIGITS = 6;
inline constexpr char BSV2_PASSKEY_KEY[] = "BS_G2_PM_PASSKEY";

constexpr UINT32 BSV2_SEARCH_STEP_MS = 1480;
constexpr UINT32 BSV2_SEARCH_UNIT_MS = 1280;
constexpr UINT32 BSV2_CANCEL_WAIT_MS = 200;
constexpr UINT32 BSV2_OPEN_MS = 800;
constexpr int BSV2_OPEN_ATTEMPTS = 30;
constexpr UINT32 BSV2_ENC_WAIT_MS = 3000;
constexpr UINT32 BSV2_PASSKEY_WAIT_MS = 5000;
constexpr UINT32 BSV2_BOND_WAIT_MS = 5000;
constexpr UINT8 BSV2_REASON_NO_PASSKEY = 99;
constexpr UINT32 BSV2_CONNECT_SEARCH_MS = 16000;
constexpr UINT32 BSV2_CONNECT_EXPLORE_MS = 5000;
constexpr int BSV2_CONNECT_ATTEMPTS = 3;

constexpr int BSV2_DB_SERVICE = 1;
constexpr int BSV2_DB_CHAR = 2;
constexpr int BSV2_DB_DESCR = 3;

struct Bsv2GattDbEntry {
  INT32 index;
  UINT16 conn_id;
  INT32 kind;  // BSV2_DB_SERVICE, _CHAR or _DESCR
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATTC_CHAR_ID char_id;         // kinds 2 and 3
  tBTA_GATTC_CHAR_DESCR_ID descr_id;  // kind 3
};

// ----- Settings --------------------------------------------------------------------------------
// The passkey the power manager's connect answers a station with: at most six decimal digits.
// FALSE (and the passkey unset) for anything else; null or empty unsets it.
bool Bsv2SetPasskey(const char* digits);
// Reads BSV2_PASSKEY_KEY from btui_cfg.txt (unset when missing or refused).
void Bsv2LoadPasskey();

// ----- Operations ------------------------------------------------------------------------------
void Bsv2BtInit();
bool Bsv2SearchByName(const char* name, int scan_time, char out_addr[13]);
INT32 BsGattOpen(const BD_ADDR bd_addr, INT32 budget_ms, const char* tag, int addr_type, int con_min, int con_max,
                 int sv_to, UINT16* p_mtu);
bool Bsv2CloseAcl(const BD_ADDR bd_addr, INT32* p_budget_ms);
bool Bsv2Connect(const UINT8* sn);
UINT8 Bsv2Bond(const BD_ADDR bd_addr, UINT32 passkey, UINT8* p_reason);
UINT8 BondJustWork(const BD_ADDR bd_addr, UINT8* p_reason);
void Bsv2Disconnect(bool console);
UINT16 Bsv2ReadChannel(const BD_ADDR bd_addr, UINT8* out);
UINT8 Bsv2WriteChannel(const BD_ADDR bd_addr, const UINT8* data);
UINT8 Bsv2WritePower(const BD_ADDR bd_addr, const UINT8* data);
UINT8 Bsv2WriteDfuControl(const BD_ADDR bd_addr, const UINT8* data);
UINT8 Bsv2SetDfuDes(const BD_ADDR bd_addr, UINT16 value);
void Bsv2DumpGattDb();

// The target name of a serial (least significant byte first): "LHB-" and bytes 3, 2, 1, 0.
std::string Bsv2NameOfSerial(const UINT8* sn);

// ----- The table and the link state, for the second-generation pipe and tests -----------------
int Bsv2GattDbCopy(Bsv2GattDbEntry* out, int max);
bool Bsv2RememberedAddress(BD_ADDR out);
// Set by the second-generation pipe's RESET; the searches and the open loops clear it and stop.
void Bsv2RequestReset();
// A CONNECT starts with no reset pending.
void Bsv2ClearReset();
// Empties the database table.
void Bsv2GattDbClear();
// Called (stack context) after the link-down hook for every drop it is handed; null for none.
void Bsv2SetLinkLostHook(void (*hook)(const BD_ADDR bd_addr));

// ----- Callbacks -------------------------------------------------------------------------------
void Bsv2SearchCb(UINT8 event, tBTA_DM_SEARCH* p_data);
void Bsv2EncCback(const BD_ADDR bd_addr, UINT8 transport, UINT8 result);
void Bsv2PasskeyReqCb(const tBTA_DM_SEC* p_data);
void Bsv2BondCompleteCb(const BD_ADDR bd_addr, UINT8 success, UINT8 reason);
void Bsv2DisconnectCompleteCb(const BD_ADDR bd_addr);
void Bsv2SearchCmplCb();
void Bsv2OpenMtuCb(UINT16 mtu);
void Bsv2SearchResCb(tBTA_GATTC* p_data);

// What the link asks of the stack and the engine; the defaults are theirs. Tests put a recording
// station here (the GATT client's own calls are in bsv2_client.h).
struct tBSV2_LINK_CALLS {
  BOOLEAN (*acl_up)(const BD_ADDR bd_addr);  // the LE ACL
  void (*search)(const tBTM_INQ_PARMS* p_inq, tBTA_DM_SEARCH_CBACK* p_cback);
  void (*search_cancel)();
  INT32 (*open)(const BD_ADDR bd_addr, UINT32 timeout_ms, UINT8* p_client_if);  // engine: -1 unanswered
  INT32 (*wait_open)(UINT32 max_ms);
  INT32 (*open_no_clear)(const BD_ADDR bd_addr);
  void (*cancel_open)(UINT8 client_if, const BD_ADDR bd_addr);
  void (*gatt_close)(const BD_ADDR bd_addr);
  void (*close_acl)(const BD_ADDR bd_addr);
  void (*add_ble_device)(const BD_ADDR bd_addr, UINT8 addr_type);
  void (*set_pref_conn_params)(const BD_ADDR bd_addr, UINT16 min_int, UINT16 max_int, UINT16 latency, UINT16 timeout);
  void (*delete_keys)(const BD_ADDR bd_addr);    // BTM_SecDeleteDevice
  void (*remove_device)(const BD_ADDR bd_addr);  // BTA_DmRemoveDevice
  // The device record and its keys, in the application's database and the stack (link down).
  void (*forget)(const BD_ADDR bd_addr);
  void (*set_encryption)(const BD_ADDR bd_addr);
  void (*bond)(const BD_ADDR bd_addr);
  void (*passkey_reply)(const BD_ADDR bd_addr, UINT32 passkey);
  // The first-generation link's disconnect (closes and waits for the link to go).
  void (*bs_disconnect)(const BD_ADDR bd_addr);
  // Standard output.
  void (*print)(const char* line);
};
extern tBSV2_LINK_CALLS bsv2_link_calls;
void bsv2_link_reset_calls();
// Clears the link state, the table and the settings, and closes the events (between tests).
void bsv2_link_reset();
