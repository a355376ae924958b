// The link to a first-generation base station: an LE peripheral commanded through one GATT
// characteristic (service 0xCB00, characteristic 0xCB01 with its client configuration 0x2902).
// `ConnectNC` opens it, waits for the service search and for encryption or a new LE bond;
// `WriteBsCommand` / `ReadBsCommand` exchange one 20-byte record each, waiting up to 3500 ms;
// `BsDisconnect` drops it. A command write that gets no answer ends the relationship: the link is
// closed, the device record and bond are deleted and later opens refresh the GATT database.
//
// Threads: every operation blocks the calling service thread; the hooks and result handlers run on
// the BTU task and only set a flag and then an event. The link target, the flags and the events
// exist once per process, so one whole session (`ConnectNC` .. `BsDisconnect`) must never overlap
// another: callers hold `BsSessionLock` for it, and a second caller queues behind the first.
#pragma once

#include <mutex>

#include "app/gatt/btapp_gattc_profile.h"
#include "bta/dm/bta_dm_api.h"
#include "os/sync.h"
#include "stack/btm/btm_inq.h"
#include "base/bt_types.h"

constexpr UINT16 VRBS_SERVICE_UUID = 0xCB00;
constexpr UINT16 VRBS_COMMAND_CHAR_UUID = 0xCB01;
constexpr UINT16 VRBS_CCCD_UUID = 0x2902;
constexpr int VRBS_CMD_LEN = 20;

constexpr UINT32 VRBS_SEARCH_WAIT_MS = 5000;
constexpr UINT32 VRBS_ENC_WAIT_MS = 10000;
constexpr UINT32 VRBS_BOND_WAIT_MS = 3000;
constexpr UINT32 VRBS_BOND_CANCEL_PAUSE_MS = 2000;
constexpr UINT32 VRBS_CMD_WAIT_MS = 3500;
constexpr UINT32 VRBS_DISC_STEP_MS = 100;
constexpr int VRBS_DISC_STEPS = 30;
constexpr int VRBS_SCAN_ATTEMPTS = 100;

// ConnectNC's results.
constexpr int BS_CONNECT_FAILED = 0;
constexpr int BS_CONNECT_OK = 1;
constexpr int BS_CONNECT_RESCAN = 133;

// Found flags of the command record.
constexpr UINT8 VRBS_FOUND_CHAR = 0x01;
constexpr UINT8 VRBS_FOUND_CCCD = 0x20;

// The command record of one link (the engine's record points at it).
struct tBTAPP_VRBS_CMD_REC {
  UINT8 in_use;
  BD_ADDR bd_addr;
  tBTA_GATT_SRVC_ID srvc_id;
  tBTA_GATTC_CHAR_ID char_id;
  UINT8 property;
  UINT8 found;
  UINT8 reply[VRBS_CMD_LEN];
  UINT16 reply_len;
};

// The one lock of the base-station link sessions (see the file comment). Recursive, so that a
// procedure holding it may call others that take it too.
os::RecursiveMutex& BsSessionLock();

// ----- Link operations --------------------------------------------------------------------------
void BsBtInit();
// A non-blocking LE general search whose results go to `p_cback`.
void BsStartSearch(tBTA_DM_SEARCH_CBACK* p_cback);
bool BsScanForTarget(const BD_ADDR bd_addr);
int ConnectNC(const BD_ADDR bd_addr, int tries);
int isClcbExist(const BD_ADDR bd_addr);
void BsDisconnect(const BD_ADDR bd_addr);
bool BsGattWrite(const BD_ADDR bd_addr, const UINT8 record[VRBS_CMD_LEN]);
bool BsGattRead(const BD_ADDR bd_addr);
int BsGattGetResponse(const BD_ADDR bd_addr, UINT8 buffer[VRBS_CMD_LEN]);
int ReadBsPowerTimer(const BD_ADDR bd_addr, bool connected);

// Hooks, called on the BTU task.
void BsSerchCompleteCb();
void BsBondCompleteCb(const BD_ADDR bd_addr, UINT8 success, UINT8 reason);
void BsDisconnectCompleteCb(const BD_ADDR bd_addr);

// What the hooks hand on for other devices: the second-generation link's handlers (inert until
// that link registers them).
struct tBSV2_LINK_HOOKS {
  void (*bond_complete)(const BD_ADDR bd_addr, UINT8 success, UINT8 reason);
  void (*disconnect_complete)(const BD_ADDR bd_addr);
};
extern tBSV2_LINK_HOOKS bsv2_link_hooks;

// ----- Command client ---------------------------------------------------------------------------
void btapp_vrbs_init();
void btapp_vrbs_char_explore(tBTAPP_GATTC_PROFILE_CLCB* p_clcb, tBTAPP_GATTC_SVC_REC* p_rec,
                             const tBTA_GATTC_SRVC_RES* p_res);
bool WriteBsCommand(const BD_ADDR bd_addr, const UINT8 record[VRBS_CMD_LEN]);
bool ReadBsCommand(const BD_ADDR bd_addr);
// The bytes the last read brought, never older ones; their number (0..20).
int GetBsCommandReply(const BD_ADDR bd_addr, UINT8 buffer[VRBS_CMD_LEN]);
void btapp_vrbs_read_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_READ* p_read);
void btapp_vrbs_read_fail_cb(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_READ* p_read);
void btapp_vrbs_write_cmpl(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
void btapp_vrbs_write_fail_cb(tBTAPP_GATTC_SVC_REC* p_rec, const tBTA_GATTC_WRITE* p_write);
void btapp_vrbs_remove_device(const BD_ADDR bd_addr);
typedef void(tBTAPP_VRBS_SEARCH_CB)();
void btapp_vrbs_register_search_cb(tBTAPP_VRBS_SEARCH_CB* p_cb);
// The engine's client row of the command service.
const tBTAPP_GATTC_CLIENT* btapp_vrbs_client();

// What the link asks of the stack and the engine; the defaults are theirs. Tests put a simulated
// base station here.
struct tBS_LINK_CALLS {
  BOOLEAN (*acl_up)(const BD_ADDR bd_addr);  // the LE ACL
  void (*add_ble_device)(const BD_ADDR bd_addr, UINT8 addr_type, UINT8 dev_type);
  void (*set_pref_conn_params)(const BD_ADDR bd_addr, UINT16 min_int, UINT16 max_int, UINT16 latency,
                               UINT16 timeout);
  INT32 (*open)(const BD_ADDR bd_addr);  // the engine's base-station open: status, -1 when cancelled
  void (*gatt_close)(const BD_ADDR bd_addr);
  void (*close_acl)(const BD_ADDR bd_addr);
  void (*bond)(const BD_ADDR bd_addr);
  void (*bond_cancel)(const BD_ADDR bd_addr);
  void (*delete_device)(const BD_ADDR bd_addr);
  void (*set_service_refresh)();
  // The engine's connection id for the address; FALSE when it has no block for it.
  BOOLEAN (*conn_id)(const BD_ADDR bd_addr, UINT16* p_conn_id);
  void (*write)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT16 len, const UINT8* p_value);
  void (*read)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id);
  tBTA_GATT_STATUS (*get_first_char)(UINT16 conn_id, const tBTA_GATT_SRVC_ID* p_srvc_id, const tBT_UUID* p_cond,
                                     tBTA_GATTC_CHAR_ID* p_result, UINT8* p_property);
  tBTA_GATT_STATUS (*get_first_descr)(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, const tBT_UUID* p_cond,
                                      tBTA_GATTC_CHAR_DESCR_ID* p_result);
  void (*search)(const tBTM_INQ_PARMS* p_inq, tBTA_DM_SEARCH_CBACK* p_cback);
  // The blocking full search of BsScanForTarget.
  BOOLEAN (*search_wait)(UINT8 mode);
  int (*get_new_devices)(UINT8* buffer);
};
extern tBS_LINK_CALLS bs_link_calls;
void bs_link_reset_calls();
// Clears the link state and the command records and closes the events (between tests).
void bs_link_reset();
