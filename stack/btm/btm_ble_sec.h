// LE security in the device manager: the LE keys SMP distributes (kept in the device records and
// reported to the application), the application's answers during LE pairing, LE encryption with a
// stored LTK and the controller's LTK requests, the decision on a peer's security request, data
// signing, and the local key hierarchy. BTU task only.
#pragma once

#include "base/bt_types.h"
#include "stack/smp/smp_api.h"

// LE key types (a device record's key_type bits).
constexpr UINT8 BTM_LE_KEY_PENC = 0x01;   // peer encryption key
constexpr UINT8 BTM_LE_KEY_PID = 0x02;    // peer identity key
constexpr UINT8 BTM_LE_KEY_PCSRK = 0x04;  // peer signing key
constexpr UINT8 BTM_LE_KEY_LENC = 0x10;   // local encryption key
constexpr UINT8 BTM_LE_KEY_LID = 0x20;    // local identity key
constexpr UINT8 BTM_LE_KEY_LCSRK = 0x40;  // local signing key

struct tBTM_LE_PENC_KEYS {
  BT_OCTET16 ltk;
  BT_OCTET8 rand;
  UINT16 ediv;
  UINT8 sec_level;
  UINT8 key_size;
};
struct tBTM_LE_PID_KEYS {
  BT_OCTET16 irk;
  UINT8 addr_type;
  BD_ADDR static_addr;
};
struct tBTM_LE_PCSRK_KEYS {
  UINT32 counter;
  BT_OCTET16 csrk;
  UINT8 sec_level;
};
// Our LTK as the peer knows it: by the Rand we sent with it and the EDIV, which our DIV and that
// Rand give again (EDIV = DIV xor dm(DHK, Rand)); a Secure Connections key has both zero.
struct tBTM_LE_LENC_KEYS {
  BT_OCTET16 ltk;
  BT_OCTET8 rand;
  UINT16 div;
  UINT8 key_size;
  UINT8 sec_level;
};
struct tBTM_LE_LCSRK_KEYS {
  UINT32 counter;
  UINT16 div;
  UINT8 sec_level;
  BT_OCTET16 csrk;
};
union tBTM_LE_KEY_VALUE {
  tBTM_LE_PENC_KEYS penc_key;
  tBTM_LE_PID_KEYS pid_key;
  tBTM_LE_PCSRK_KEYS pcsrk_key;
  tBTM_LE_LENC_KEYS lenc_key;
  tBTM_LE_LCSRK_KEYS lcsrk_key;
};
// The application keeps every key in the room of the largest, the peer's encryption key.
static_assert(sizeof(tBTM_LE_KEY_VALUE) == sizeof(tBTM_LE_PENC_KEYS) && sizeof(tBTM_LE_PENC_KEYS) == 28);

// Events of the application's LE callback (tBTM_APPL_INFO::p_le_callback): 1..8 as SMP reports
// them, 13 an LE key, 14 the signing counters after either changed.
constexpr UINT8 BTM_LE_IO_REQ_EVT = SMP_IO_CAP_REQ_EVT;
constexpr UINT8 BTM_LE_SEC_REQUEST_EVT = SMP_SEC_REQUEST_EVT;
constexpr UINT8 BTM_LE_KEY_NOTIF_EVT = SMP_PASSKEY_NOTIF_EVT;
constexpr UINT8 BTM_LE_KEY_REQ_EVT = SMP_PASSKEY_REQ_EVT;
constexpr UINT8 BTM_LE_OOB_REQ_EVT = SMP_OOB_REQ_EVT;
constexpr UINT8 BTM_LE_NC_REQ_EVT = SMP_NC_REQ_EVT;
constexpr UINT8 BTM_LE_COMPLT_EVT = SMP_COMPLT_EVT;
constexpr UINT8 BTM_LE_KEYPRESS_EVT = SMP_PEER_KEYPR_NOT_EVT;
constexpr UINT8 BTM_LE_KEY_EVT = 13;
constexpr UINT8 BTM_LE_SIGN_COUNTERS_EVT = 14;

struct tBTM_LE_KEY {
  UINT8 key_type;
  tBTM_LE_KEY_VALUE* p_key_value;
};
// The counters of data signing with a peer: the next our signatures carry, and the lowest the
// peer's may carry. Kept with the bond (the counters of the LCSRK and PCSRK keys given back to
// BTM_SecAddBleKey), so that a restart does not take a captured signed write again.
struct tBTM_LE_SIGN_COUNTERS {
  UINT32 local_counter;
  UINT32 peer_counter;
};
// What the LE callback's data pointer points at, by event.
union tBTM_LE_EVT_DATA {
  UINT32 key_notif;      // 3 and 6
  tSMP_IO_REQ io_req;    // 1: the callee writes its choice back
  tSMP_CMPL complt;      // 7
  UINT8 keypress;        // 8
  tBTM_LE_KEY key;       // 13
  tBTM_LE_SIGN_COUNTERS sign_counters;  // 14
};

// Local key kinds of BTM_BleLoadLocalKeys and of the local-key callback.
constexpr UINT8 BTM_BLE_KEY_TYPE_ID = 1;  // ir, irk, dhk: 48 bytes
constexpr UINT8 BTM_BLE_KEY_TYPE_ER = 2;  // er: 16 bytes
struct tBTM_BLE_LOCAL_ID_KEYS {
  BT_OCTET16 ir;
  BT_OCTET16 irk;
  BT_OCTET16 dhk;
};
static_assert(sizeof(tBTM_BLE_LOCAL_ID_KEYS) == 48);

// Security-request decisions.
constexpr UINT8 BTM_BLE_SEC_REQ_ACT_NONE = 0;
constexpr UINT8 BTM_BLE_SEC_REQ_ACT_ENCRYPT = 1;
constexpr UINT8 BTM_BLE_SEC_REQ_ACT_PAIR = 2;
constexpr UINT8 BTM_BLE_SEC_REQ_ACT_DISCARD = 3;

// Security actions of BTM_SetEncryption on LE.
constexpr UINT8 BTM_BLE_SEC_ENCRYPT = 1;
constexpr UINT8 BTM_BLE_SEC_ENCRYPT_NO_MITM = 2;
constexpr UINT8 BTM_BLE_SEC_ENCRYPT_MITM = 3;

// BTM_GetLeSecurityState flags.
constexpr UINT8 BTM_BLE_SEC_FLAG_ENCRYPTED = 0x01;
constexpr UINT8 BTM_BLE_SEC_FLAG_UNAUTH = 0x02;
constexpr UINT8 BTM_BLE_SEC_FLAG_AUTH = 0x04;

constexpr UINT8 BTM_BLE_SIGN_COUNTER_LEN = 4;
constexpr UINT8 BTM_CMAC_TLEN_SIZE = 8;
constexpr UINT8 BTM_BLE_AUTH_SIGN_LEN = BTM_BLE_SIGN_COUNTER_LEN + BTM_CMAC_TLEN_SIZE;

// ----- The application's side --------------------------------------------------------------------

BOOLEAN BTM_SecAddBleKey(const BD_ADDR bd_addr, tBTM_LE_KEY_VALUE* p_le_key, UINT8 key_type);
void BTM_BleLoadLocalKeys(UINT8 key_type, const UINT8* p_key);
void BTM_GetDeviceIDRoot(BT_OCTET16 ir);
void BTM_GetDeviceEncRoot(BT_OCTET16 er);
void BTM_GetDeviceDHK(BT_OCTET16 dhk);
void BTM_BleConfirmReply(const BD_ADDR bd_addr, UINT8 res);
void BTM_BlePasskeyReply(const BD_ADDR bd_addr, UINT8 res, UINT32 passkey);
void BTM_BleOobDataReply(const BD_ADDR bd_addr, UINT8 res, UINT8 len, const UINT8* p_data);
void BTM_SecurityGrant(const BD_ADDR bd_addr, UINT8 res);
void BTM_BleKeyprNotif(const BD_ADDR bd_addr, UINT8 type);
// 0 and the peer's LTK when one is known, else 7 (BTM_UNKNOWN_ADDR) and a zero first byte.
UINT8 BTM_BleGetDeviceLTK(const BD_ADDR bd_addr, BT_OCTET16 ltk);
// The key size in bytes of the link's encryption: BR/EDR for transport 1, LE otherwise; 0 without
// a device record (or without encryption).
UINT8 BTM_BleReadSecKeySize(const BD_ADDR bd_addr, UINT8 transport);
void BTM_BleUpdateLtkSize(const BD_ADDR bd_addr, UINT8 key_size);
BOOLEAN BTM_GetLeSecurityState(const BD_ADDR bd_addr, UINT8* p_le_dev_sec_flags, UINT8* p_le_key_size);
BOOLEAN BTM_BleSecurityProcIsRunning(const BD_ADDR bd_addr);
// The signature is the 4 counter bytes (least significant first) then the 8 MAC bytes.
BOOLEAN BTM_BleDataSignature(const BD_ADDR bd_addr, const UINT8* p_text, UINT16 len,
                             UINT8 signature[BTM_BLE_AUTH_SIGN_LEN]);
BOOLEAN BTM_BleVerifySignature(const BD_ADDR bd_addr, const UINT8* p_orig, UINT16 len, UINT32 counter,
                               const UINT8* p_comp);

// The completion of HCI LE Rand (8 bytes) or LE Encrypt (16) as its callback receives it; on a
// non-zero status only the status is filled.
struct tBTM_RAND_ENC {
  UINT8 status;
  UINT8 param_len;
  UINT16 opcode;
  UINT8 param_buf[BT_OCTET16_LEN];
};
typedef void(tBTM_RAND_ENC_CB)(tBTM_RAND_ENC* p);

// ----- SMP's side --------------------------------------------------------------------------------

// 1 started, 2 busy, 3 no key or not sent, 6 no link.
UINT8 btm_ble_start_encrypt(const BD_ADDR bda, BOOLEAN use_stk, const BT_OCTET16 stk);
void btm_ble_ltk_request_reply(const BD_ADDR bda, BOOLEAN use_stk, const BT_OCTET16 stk);
void btm_sec_save_le_key(const BD_ADDR bd_addr, UINT8 key_type, tBTM_LE_KEY_VALUE* p_keys,
                         BOOLEAN pass_to_application);
void btm_ble_link_sec_check(const BD_ADDR bd_addr, UINT8 auth_req, UINT8* p_sec_req_act);
BOOLEAN btm_get_local_div(const BD_ADDR bd_addr, UINT16* p_div);
void btm_sec_clear_ble_keys(const BD_ADDR bd_addr);
BOOLEAN btm_ble_dev_known(const BD_ADDR bd_addr);
// An LE link to the device is up: its record (made when there is none) takes the link's handle and
// role, so that pairing requests, LTK requests and encryption changes find it.
void btm_ble_sec_link_up(const BD_ADDR bd_addr);
void btm_ble_increment_sign_ctr(const BD_ADDR bd_addr, BOOLEAN is_local);
BOOLEAN btm_ble_get_enc_key_type(const BD_ADDR bd_addr, UINT8* p_key_types);
// The addresses a pairing's cryptography uses: ours on the link and the peer's, each with its type.
void btm_ble_conn_addrs(const BD_ADDR peer, UINT8* p_local_type, BD_ADDR local, UINT8* p_peer_type,
                        BD_ADDR peer_addr);
// The privacy layer's hooks: a device whose identity key (or our identity key for it) was stored
// enters the controller's resolving list, and one whose LE keys are cleared leaves it; a newly
// generated local IRK calls for a new private address. Null while that layer is out.
struct tBTM_SEC_DEV;
struct tBTM_BLE_SEC_PRIVACY_HOOKS {
  BOOLEAN (*load_dev)(tBTM_SEC_DEV* p_dev_rec);
  void (*remove_dev)(tBTM_SEC_DEV* p_dev_rec);
  void (*local_irk_ready)(void);
};
extern tBTM_BLE_SEC_PRIVACY_HOOKS btm_ble_sec_privacy_hooks;
// The local IRK (least significant byte first), for our resolvable private address.
const UINT8* btm_ble_local_irk(void);
// Generates ir, irk, dhk and er from LE Rand (when ir is still zero).
void btm_ble_reset_id(void);

// Puts LE security into the seams of the BTU, the security manager and SMP's start-up.
void btm_ble_sec_install_seams(void);

// What LE security tells GATT: the encryption of an LE link changed (GATT restarts the security
// checks of the operations that waited for it). GATT installs it; by default nothing is told.
struct tBTM_BLE_GATT_SEAMS {
  void (*notify_enc_complete)(const BD_ADDR bd_addr);
};
extern tBTM_BLE_GATT_SEAMS btm_ble_gatt_seams;
void btm_ble_gatt_seams_reset(void);
