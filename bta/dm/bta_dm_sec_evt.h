// The events of the application's DM security callback (the callback given to
// BTA_EnableBluetooth) and the records they carry. A record lives on the caller's stack, is zeroed
// before it is built and is valid only during the call; event 1 comes with a null pointer.
#pragma once

#include <cstddef>

#include "base/bt_types.h"
#include "bta/dm/bta_dm_api.h"

enum : UINT8 {
  BTA_DM_ENABLE_EVT = 0,
  BTA_DM_DISABLE_EVT = 1,
  BTA_DM_PIN_REQ_EVT = 2,
  BTA_DM_AUTH_CMPL_EVT = 3,
  BTA_DM_AUTHORIZE_EVT = 4,
  BTA_DM_LINK_UP_EVT = 5,
  BTA_DM_LINK_DOWN_EVT = 6,
  BTA_DM_SIG_STRENGTH_EVT = 7,
  BTA_DM_BUSY_LEVEL_EVT = 8,
  BTA_DM_BOND_CANCEL_CMPL_EVT = 9,
  BTA_DM_SP_CFM_REQ_EVT = 10,
  BTA_DM_SP_KEY_NOTIF_EVT = 11,
  BTA_DM_SP_RMT_OOB_EVT = 12,
  BTA_DM_SP_KEYPRESS_EVT = 13,
  BTA_DM_BLE_KEY_EVT = 15,
  BTA_DM_BLE_SEC_REQ_EVT = 16,
  BTA_DM_BLE_PASSKEY_NOTIF_EVT = 17,
  BTA_DM_BLE_PASSKEY_REQ_EVT = 18,
  BTA_DM_BLE_OOB_REQ_EVT = 19,
  BTA_DM_BLE_LOCAL_IR_EVT = 20,
  BTA_DM_BLE_LOCAL_ER_EVT = 21,
  BTA_DM_BLE_NC_REQ_EVT = 22,
  BTA_DM_SP_KEY_REQ_EVT = 26,
  BTA_DM_BLE_SIGN_COUNTERS_EVT = 27,
};

// Signal-strength mask bits.
constexpr UINT8 BTA_SIG_STRENGTH_RSSI_MASK = 1;
constexpr UINT8 BTA_SIG_STRENGTH_LINK_QUALITY_MASK = 2;

struct tBTA_DM_ENABLE {
  BD_ADDR bd_addr;
  UINT8 status;
};
struct tBTA_DM_PIN_REQ {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  BD_NAME bd_name;
};
struct tBTA_DM_AUTH_CMPL {
  BD_ADDR bd_addr;
  BD_NAME bd_name;
  BOOLEAN key_present;
  LINK_KEY key;
  UINT8 key_type;
  BOOLEAN success;  // 1 success
  UINT8 fail_reason;
  UINT8 addr_type;
  UINT8 dev_type;
};
struct tBTA_DM_AUTHORIZE {
  BD_ADDR bd_addr;
  BD_NAME bd_name;
  UINT8 service;  // BTA service id
};
struct tBTA_DM_LINK_UP {
  BD_ADDR bd_addr;
  UINT8 link_type;  // transport
};
struct tBTA_DM_LINK_DOWN {
  BD_ADDR bd_addr;
  UINT8 status;  // disconnection reason
  BOOLEAN is_removed;
  UINT8 link_type;
};
struct tBTA_DM_SIG_STRENGTH {
  BD_ADDR bd_addr;
  UINT8 mask;
  INT8 rssi_value;
  UINT8 link_quality_value;
};
struct tBTA_DM_BUSY_LEVEL {
  UINT8 level;
};
struct tBTA_DM_BOND_CANCEL_CMPL {
  UINT8 result;  // 0 success, 1 failure
};
// Confirmation, key notification, remote OOB and passkey requests; the LE passkey notification and
// numeric comparison use it too, with the class left zero.
struct tBTA_DM_SP_CFM_REQ {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  BD_NAME bd_name;
  UINT32 num_val;
  BOOLEAN just_works;
  UINT8 loc_auth_req;
  UINT8 rmt_auth_req;
};
struct tBTA_DM_SP_KEY_PRESS {
  BD_ADDR bd_addr;
  UINT8 notif_type;
};
struct tBTA_DM_BLE_SEC_REQ {
  BD_ADDR bd_addr;
  BD_NAME bd_name;
};
struct tBTA_DM_BLE_KEY {
  BD_ADDR bd_addr;
  UINT8 key_type;
  void* p_key_value;
};
// The data-signing counters with an LE peer, after either changed: the next our signatures carry
// and the lowest the peer's may carry. The application keeps them with the bond and gives them
// back with the signing keys (BTA_DmAddBleKey), so that a restart does not take a replayed signed
// write.
struct tBTA_DM_BLE_SIGN_COUNTERS {
  BD_ADDR bd_addr;
  UINT32 local_counter;
  UINT32 peer_counter;
};
// Identity (ir, irk, dhk) or encryption root keys, as BTM delivers them.
struct tBTA_BLE_LOCAL_KEYS {
  UINT8 keys[48];
};

union tBTA_DM_SEC {
  tBTA_DM_ENABLE enable;
  tBTA_DM_PIN_REQ pin_req;
  tBTA_DM_AUTH_CMPL auth_cmpl;
  tBTA_DM_AUTHORIZE authorize;
  tBTA_DM_LINK_UP link_up;
  tBTA_DM_LINK_DOWN link_down;
  tBTA_DM_SIG_STRENGTH sig_strength;
  tBTA_DM_BUSY_LEVEL busy_level;
  tBTA_DM_BOND_CANCEL_CMPL bond_cancel_cmpl;
  tBTA_DM_SP_CFM_REQ cfm_req;  // events 10, 11, 12, 17, 22, 26
  tBTA_DM_SP_KEY_PRESS key_press;
  tBTA_DM_BLE_SEC_REQ ble_req;
  tBTA_DM_BLE_KEY ble_key;
  tBTA_DM_BLE_SIGN_COUNTERS sign_counters;
  BD_ADDR ble_peer;  // events 18 and 19
  tBTA_BLE_LOCAL_KEYS local_keys;
};

static_assert(sizeof(tBTA_DM_PIN_REQ) == 6 + 3 + 249);
static_assert(offsetof(tBTA_DM_AUTH_CMPL, dev_type) == 6 + 249 + 1 + 16 + 4);
static_assert(offsetof(tBTA_DM_SP_CFM_REQ, bd_name) == 9);
