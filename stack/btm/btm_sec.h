// The BR/EDR security manager: device records, security settings and service records, access
// checks, pairing (PIN and Secure Simple Pairing) and the link security events. Runs in the BTU
// task; the application layer reaches it through these calls and the callbacks of tBTM_APPL_INFO.
#pragma once

#include "gki/gki.h"
#include "base/bt_types.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btm/btm_api.h"
#include "stack/l2cap/l2c_api.h"  // BT_TRANSPORT_*

// Declares the calls, constants, event payloads and callback types by which applications and
// profiles control security on BR/EDR links. Setup comes first: BTM_SecRegister takes the callback
// table, the Add calls load known devices into records, and the mode and service calls set what a
// connection needs. Bonding or encryption is then started by address, and questions raised on the
// way go up through the callback table. The answers return through reply calls such as
// BTM_PINCodeReply and BTM_ConfirmReqReply, which name the device again by its address. Flag
// words, states and sm4 bits belong to one device record each and outlive a single call.
constexpr int BTM_SEC_MAX_DEVICE_RECORDS = 25;
constexpr int BTM_SEC_MAX_SERVICE_RECORDS = 45;
constexpr int BTM_SEC_SERVICE_NAME_LEN = 20;
constexpr int BTM_SEC_MAX_RMT_NAME_CALLBACKS = 2;
constexpr int BTM_PIN_CODE_LEN = 16;

// Security modes.
constexpr UINT8 BTM_SEC_MODE_NONE = 1;
constexpr UINT8 BTM_SEC_MODE_SERVICE = 2;
constexpr UINT8 BTM_SEC_MODE_LINK = 3;
constexpr UINT8 BTM_SEC_MODE_SP = 4;
constexpr UINT8 BTM_SEC_MODE_SP_DEBUG = 5;

// Service security level bits.
constexpr UINT16 BTM_SEC_NONE = 0x0000;
// The IN and OUT bits of a requirement are separate, so one 16-bit level can ask for different
// things depending on which side opens the connection. For example, 0x0012 asks for authentication
// in both directions: 0x0002 for incoming and 0x0010 for outgoing.
constexpr UINT16 BTM_SEC_IN_AUTHORIZE = 0x0001;
constexpr UINT16 BTM_SEC_IN_AUTHENTICATE = 0x0002;
constexpr UINT16 BTM_SEC_IN_ENCRYPT = 0x0004;
constexpr UINT16 BTM_SEC_OUT_AUTHORIZE = 0x0008;
constexpr UINT16 BTM_SEC_OUT_AUTHENTICATE = 0x0010;
constexpr UINT16 BTM_SEC_OUT_ENCRYPT = 0x0020;
constexpr UINT16 BTM_SEC_IN_MITM = 0x1000;
constexpr UINT16 BTM_SEC_OUT_MITM = 0x2000;

// Device record sec_flags.
constexpr UINT16 BTM_SEC_AUTHORIZED = 0x0001;
constexpr UINT16 BTM_SEC_AUTHENTICATED = 0x0002;
constexpr UINT16 BTM_SEC_ENCRYPTED = 0x0004;
constexpr UINT16 BTM_SEC_NAME_KNOWN = 0x0008;
constexpr UINT16 BTM_SEC_LINK_KEY_KNOWN = 0x0010;
constexpr UINT16 BTM_SEC_LINK_KEY_AUTHED = 0x0020;
constexpr UINT16 BTM_SEC_ROLE_SWITCHED = 0x0040;
// The LE flags are the BR/EDR flags moved up by eight bits: 0x0002 becomes 0x0200, 0x0004 becomes
// 0x0400, 0x0010 becomes 0x1000 and 0x0020 becomes 0x2000. BTM_GetSecurityFlagsByTransport depends
// on this layout, so a flag moved in one half must move in the other too.
constexpr UINT16 BTM_SEC_LE_AUTHENTICATED = 0x0200;
constexpr UINT16 BTM_SEC_LE_ENCRYPTED = 0x0400;
constexpr UINT16 BTM_SEC_LE_LINK_KEY_KNOWN = 0x1000;
constexpr UINT16 BTM_SEC_LE_LINK_KEY_AUTHED = 0x2000;

// sec_state of a device record.
constexpr UINT8 BTM_SEC_STATE_IDLE = 0;
constexpr UINT8 BTM_SEC_STATE_AUTHENTICATING = 1;
constexpr UINT8 BTM_SEC_STATE_ENCRYPTING = 2;
constexpr UINT8 BTM_SEC_STATE_GETTING_NAME = 3;
constexpr UINT8 BTM_SEC_STATE_AUTHORIZING = 4;
constexpr UINT8 BTM_SEC_STATE_DISCONNECTING = 6;
// Waits for an encryption change that is already under way. When it arrives, the stored callback
// is dropped and the held request is submitted again, instead of being answered directly.
constexpr UINT8 BTM_SEC_STATE_DELAY_FOR_ENC = 7;
constexpr UINT8 BTM_SEC_STATE_DISCONNECTING_BLE = 8;
// Both links of a dual-mode device are going down. The first disconnection event turns this into
// the state for the link that is left, and the second one ends it.
constexpr UINT8 BTM_SEC_STATE_DISCONNECTING_BOTH = 9;

// sm4 bits.
constexpr UINT8 BTM_SM4_UNKNOWN = 0x00;
// Contains BTM_SM4_KNOWN plus bit 0x01, so a plain non-zero test is not enough. A value of 0x10
// masked with 0x11 gives 0x10, which differs from 0x11: the answer is known, but it is not true.
constexpr UINT8 BTM_SM4_TRUE = 0x11;
constexpr UINT8 BTM_SM4_KNOWN = 0x10;
// Set when an authentication is repeated after a missing key, so that a second failure is reported
// and not retried again.
constexpr UINT8 BTM_SM4_RETRY = 0x02;
constexpr UINT8 BTM_SM4_UPGRADE = 0x04;
constexpr UINT8 BTM_SM4_REQ_PEND = 0x08;
// A connection attempt is pending for this device; btm_sec_connected reads the bit to tell such an
// attempt apart and then clears it.
constexpr UINT8 BTM_SM4_CONN_PEND = 0x40;

// Device types and address types.
constexpr UINT8 BT_DEVICE_TYPE_BREDR = 0x01;
constexpr UINT8 BT_DEVICE_TYPE_BLE = 0x02;
// The bitwise OR of the two single types. Records collect types by OR, so a device seen first as
// BR/EDR (1) and later as LE (2) ends up as 3 without special handling.
constexpr UINT8 BT_DEVICE_TYPE_DUMO = 0x03;

// HCI link key types.
constexpr UINT8 HCI_LKEY_TYPE_COMBINATION = 0x00;
constexpr UINT8 HCI_LKEY_TYPE_UNAUTH_COMB = 0x04;
constexpr UINT8 HCI_LKEY_TYPE_AUTH_COMB = 0x05;
constexpr UINT8 HCI_LKEY_TYPE_CHANGED_COMB = 0x06;
constexpr UINT8 HCI_LKEY_TYPE_UNAUTH_COMB_P_256 = 0x07;
constexpr UINT8 HCI_LKEY_TYPE_AUTH_COMB_P_256 = 0x08;
// Not a key type from the controller: BTM_SecGetDeviceLinkKeyType returns it when there is no
// record or no known BR/EDR key.
constexpr UINT8 BTM_LKEY_TYPE_IGNORE = 0xFF;

// IO capabilities and authentication requirements.
constexpr UINT8 BTM_IO_CAP_OUT = 0;     // display only
constexpr UINT8 BTM_IO_CAP_IO = 1;      // display yes/no
constexpr UINT8 BTM_IO_CAP_IN = 2;      // keyboard only
constexpr UINT8 BTM_IO_CAP_NONE = 3;    // no input, no output
constexpr UINT8 BTM_IO_CAP_KBDISP = 4;  // keyboard and display
constexpr UINT8 BTM_AUTH_SP_YES = 0x01;  // man-in-the-middle protection
constexpr UINT8 BTM_AUTH_DD_BOND = 0x02;
// Includes the bit of BTM_AUTH_SP_YES (0x05 & 0x01 is 0x01), so a test of that bit also finds
// man-in-the-middle protection here.
constexpr UINT8 BTM_AUTH_SPGB_YES = 0x05;
constexpr UINT8 BTM_OOB_NONE = 0;
constexpr UINT8 BTM_OOB_PRESENT = 1;
constexpr UINT8 BTM_OOB_UNKNOWN = 2;

// SSP callback events.
constexpr UINT8 BTM_SP_IO_REQ_EVT = 0;
constexpr UINT8 BTM_SP_IO_RSP_EVT = 1;
constexpr UINT8 BTM_SP_CFM_REQ_EVT = 2;
constexpr UINT8 BTM_SP_KEY_NOTIF_EVT = 3;
constexpr UINT8 BTM_SP_KEY_REQ_EVT = 4;
constexpr UINT8 BTM_SP_KEYPRESS_EVT = 5;
constexpr UINT8 BTM_SP_LOC_OOB_EVT = 6;
constexpr UINT8 BTM_SP_RMT_OOB_EVT = 7;
constexpr UINT8 BTM_SP_COMPLT_EVT = 8;
constexpr UINT8 BTM_SP_UPGRADE_EVT = 9;

// Out-of-band block tags.
constexpr UINT8 BTM_EIR_OOB_BD_ADDR_TYPE = 0x0C;
constexpr UINT8 BTM_EIR_OOB_COD_TYPE = 0x0D;
constexpr UINT8 BTM_EIR_OOB_SSP_HASH_C_TYPE = 0x0E;
constexpr UINT8 BTM_EIR_OOB_SSP_RAND_R_TYPE = 0x0F;
constexpr UINT8 BTM_EIR_SHORTENED_LOCAL_NAME_TYPE = 0x08;
constexpr UINT8 BTM_EIR_COMPLETE_LOCAL_NAME_TYPE = 0x09;
constexpr UINT8 BTM_OOB_MANDATORY_SIZE = 8;

struct tBTM_SP_IO_REQ {
  BD_ADDR bd_addr;
  UINT8 io_cap;
  UINT8 oob_data;
  UINT8 auth_req;
  BOOLEAN is_orig;
};
struct tBTM_SP_IO_RSP {
  BD_ADDR bd_addr;
  UINT8 io_cap;
  UINT8 oob_data;
  UINT8 auth_req;
};
struct tBTM_SP_CFM_REQ {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  // One byte more than the longest name, which leaves room for the terminating zero.
  UINT8 bd_name[BTM_MAX_REM_BD_NAME_LEN + 1];
  // Taken from the four bytes that follow the address in the HCI event, least significant byte
  // first.
  UINT32 num_val;
  BOOLEAN just_works;
  UINT8 loc_auth_req;
  UINT8 rmt_auth_req;
};
struct tBTM_SP_KEY_NOTIF {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  UINT8 bd_name[BTM_MAX_REM_BD_NAME_LEN + 1];
  UINT32 passkey;
};
// Carries no passkey, because here the user has to type the one shown on the other device. The
// answer goes back through BTM_PasskeyReqReply.
struct tBTM_SP_KEY_REQ {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  UINT8 bd_name[BTM_MAX_REM_BD_NAME_LEN + 1];
};
struct tBTM_SP_KEYPRESS {
  BD_ADDR bd_addr;
  UINT8 notif_type;
};
// Has no device address: the values describe the local device and answer BTM_ReadLocalOobData. The
// status has to be checked before c and r are used.
struct tBTM_SP_LOC_OOB {
  UINT8 status;
  BT_OCTET16 c;
  BT_OCTET16 r;
};
struct tBTM_SP_RMT_OOB {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  UINT8 bd_name[BTM_MAX_REM_BD_NAME_LEN + 1];
};
struct tBTM_SP_COMPLT {
  BD_ADDR bd_addr;
  DEV_CLASS dev_class;
  UINT8 status;
};
struct tBTM_SP_UPGRADE {
  BD_ADDR bd_addr;
  BOOLEAN upgrade;
};
// The event number given to tBTM_SP_CALLBACK tells which member is valid, and the members stand in
// the order of the event values 0 to 9. Keep both in step when adding an event, since reading
// another member would reinterpret its bytes.
union tBTM_SP_EVT_DATA {
  tBTM_SP_IO_REQ io_req;
  tBTM_SP_IO_RSP io_rsp;
  tBTM_SP_CFM_REQ cfm_req;
  tBTM_SP_KEY_NOTIF key_notif;
  tBTM_SP_KEY_REQ key_req;
  tBTM_SP_KEYPRESS key_press;
  tBTM_SP_LOC_OOB loc_oob;
  tBTM_SP_RMT_OOB rmt_oob;
  tBTM_SP_COMPLT complt;
  tBTM_SP_UPGRADE upgrade;
};

// These typedefs name function types and not pointers, which is why the members of tBTM_APPL_INFO
// and the registration calls add the star themselves.
typedef UINT8(tBTM_AUTHORIZE_CALLBACK)(const BD_ADDR bd_addr, const DEV_CLASS dev_class,
                                       const UINT8* bd_name, const UINT8* service_name,
                                       UINT8 service_id, BOOLEAN is_originator);
typedef UINT8(tBTM_PIN_CALLBACK)(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const UINT8* bd_name);
typedef UINT8(tBTM_LINK_KEY_CALLBACK)(const BD_ADDR bd_addr, const DEV_CLASS dev_class,
                                      const UINT8* bd_name, const UINT8* key, UINT8 key_type);
typedef UINT8(tBTM_LINK_KEY_REQ_CALLBACK)(const BD_ADDR bd_addr, UINT8* key);
// The result is an int that carries HCI status codes: the link events pass HCI_SUCCESS or the HCI
// error that ended the pairing.
typedef UINT8(tBTM_AUTH_COMPLETE_CALLBACK)(const BD_ADDR bd_addr, const DEV_CLASS dev_class,
                                           const UINT8* bd_name, int result);
typedef UINT8(tBTM_ABORT_CALLBACK)(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const UINT8* bd_name);
typedef void(tBTM_BOND_CANCEL_CMPL_CALLBACK)(UINT8 result);
typedef UINT8(tBTM_SP_CALLBACK)(UINT8 event, tBTM_SP_EVT_DATA* p_data);
typedef UINT8(tBTM_LE_CALLBACK)(UINT8 event, const BD_ADDR bda, void* p_data);
typedef void(tBTM_LE_KEY_CALLBACK)(UINT8 key_type, void* p_key);

// The application's callbacks, in this order.
struct tBTM_APPL_INFO {
  tBTM_AUTHORIZE_CALLBACK* p_authorize_callback;
  tBTM_PIN_CALLBACK* p_pin_callback;
  // May be left null: the connection event tests it before handing over a key that was held back.
  tBTM_LINK_KEY_CALLBACK* p_link_key_callback;
  tBTM_LINK_KEY_REQ_CALLBACK* p_link_key_req_callback;
  // May be left null; the link events test it before each report, and the pairing then ends
  // without one.
  tBTM_AUTH_COMPLETE_CALLBACK* p_auth_complete_callback;
  tBTM_ABORT_CALLBACK* p_abort_callback;
  tBTM_BOND_CANCEL_CMPL_CALLBACK* p_bond_cancel_cmpl_callback;
  tBTM_SP_CALLBACK* p_sp_callback;
  tBTM_LE_CALLBACK* p_le_callback;
  tBTM_LE_KEY_CALLBACK* p_le_key_callback;
};

typedef void(tBTM_RMT_NAME_CALLBACK)(const BD_ADDR bd_addr, const DEV_CLASS dc, const UINT8* bd_name);
typedef BOOLEAN(tBTM_FILTER_CB)(const BD_ADDR bd_addr, const DEV_CLASS dc);
typedef void(tBTM_MKEY_CALLBACK)(const BD_ADDR bd_addr, UINT8 status, UINT8 key_flag);

// Device records.
BOOLEAN BTM_SecAddDevice(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const UINT8* bd_name,
                         const UINT8* features, const UINT32 trusted_mask[2], const UINT8* link_key,
                         UINT8 key_type, UINT8 io_cap);
// Returns FALSE when the device is new and the table is full. An existing record is updated
// instead, and its name is replaced even when bd_name is null.
BOOLEAN BTM_SecAddBleDevice(const BD_ADDR bd_addr, const UINT8* bd_name, UINT8 dev_type, UINT8 addr_type);
// Refused with FALSE while either transport has a link to the device, and also FALSE when there is
// no record.
BOOLEAN BTM_SecDeleteDevice(const BD_ADDR bd_addr);
// Returns a pointer into the record, or null without one. The text is empty while the name is
// unknown, and it changes when the record is renamed or reused, so copy it if it has to last.
const UINT8* BTM_SecReadDevName(const BD_ADDR bd_addr);
// Points at the record's own two words, so a write through it changes the stored mask. Null
// without a record.
UINT32* BTM_ReadTrustedMask(const BD_ADDR bd_addr);
// Fills link_key on BTM_SUCCESS. On BTM_UNKNOWN_ADDR, which also covers a record without a BR/EDR
// key, the buffer stays as it was.
UINT8 BTM_SecGetDeviceLinkKey(const BD_ADDR bd_addr, LINK_KEY link_key);
UINT8 BTM_SecGetDeviceLinkKeyType(const BD_ADDR bd_addr);
// Gives the low byte of the flag word, which is the BR/EDR half; the LE half needs the transport
// variant below.
BOOLEAN BTM_GetSecurityFlags(const BD_ADDR bd_addr, UINT8* p_sec_flags);
BOOLEAN BTM_GetSecurityFlagsByTransport(const BD_ADDR bd_addr, UINT8* p_sec_flags, UINT8 transport);
// Not a pure read: types found by discovery are also merged into the device's record.
void BTM_ReadDevInfo(const BD_ADDR bd_addr, UINT8* p_dev_type, UINT8* p_addr_type);
// An existing link decides first, with BR/EDR ahead of LE; the stored device type counts when
// neither is up.
BOOLEAN BTM_UseLeLink(const BD_ADDR bd_addr);
// A value of 0xFFFF means no preference for that parameter. Values out of range, or an unknown
// device, leave the record unchanged and are logged.
void BTM_BleSetPrefConnParams(const BD_ADDR bd_addr, UINT16 min_conn_int, UINT16 max_conn_int,
                              UINT16 slave_latency, UINT16 supervision_tout);

// Settings, callbacks and service records.
BOOLEAN BTM_SecRegister(const tBTM_APPL_INFO* p_cb_info);
void BTM_SetSecurityMode(UINT8 mode);
UINT8 BTM_GetSecurityMode(void);
void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN connect_only_paired);
void BTM_SetBondableMode(BOOLEAN allow_bonding);
void BTM_SetPinType(UINT8 pin_type, const UINT8* pin_code, UINT8 pin_code_len);
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
BOOLEAN BTM_SetUCDSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                                UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id);
UINT8 BTM_SecClrService(UINT8 service_id);
UINT8 BTM_SecClrUCDService(UINT8 service_id);
void BTM_SetOutService(const BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id);
BOOLEAN BTM_SecAddRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK* p_callback);
BOOLEAN BTM_SecDeleteRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK* p_callback);
BOOLEAN BTM_SecRegisterLinkKeyNotificationCallback(tBTM_LINK_KEY_CALLBACK* p_callback);
void BTM_SecSetConnectFilterCallback(tBTM_FILTER_CB* p_callback);
void BTM_SetMasterKeyCompCback(tBTM_MKEY_CALLBACK* p_callback);
UINT8 BTM_SecUseMasterLinkKey(BOOLEAN use_temp_key);
BOOLEAN BTM_SecSetAuthPayloadTimeout(UINT16 handle, UINT16 timeout);

// Access checks.
void BTM_DeviceAuthorized(const BD_ADDR bd_addr, UINT8 res, const UINT32 trusted_mask[2]);
UINT8 BTM_SetEncryption(const BD_ADDR bd_addr, UINT8 transport, tBTM_SEC_CALLBACK* p_callback,
                        void* p_ref_data);

// Pairing.
UINT8 BTM_SecBond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8* p_pin, const UINT32 trusted_mask[2]);
UINT8 BTM_SecBondByTransport(const BD_ADDR bd_addr, UINT8 transport, UINT8 pin_len, const UINT8* p_pin,
                             const UINT32 trusted_mask[2]);
UINT8 BTM_SecBondCancel(const BD_ADDR bd_addr);
void BTM_PINCodeReply(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8* p_pin,
                      const UINT32 trusted_mask[2]);
void BTM_ConfirmReqReply(UINT8 res, const BD_ADDR bd_addr);
void BTM_PasskeyReqReply(UINT8 res, const BD_ADDR bd_addr, UINT32 passkey);
void BTM_IoCapRsp(const BD_ADDR bd_addr, UINT8 io_cap, UINT8 oob, UINT8 auth_req);
void BTM_RemoteOobDataReply(UINT8 res, const BD_ADDR bd_addr, const BT_OCTET16 c, const BT_OCTET16 r);
void BTM_SendKeypressNotif(const BD_ADDR bd_addr, UINT8 type);
UINT8 BTM_ReadLocalOobData(void);
UINT16 BTM_BuildOobData(UINT8* p_data, UINT16 max_len, const BT_OCTET16 c, const BT_OCTET16 r,
                        UINT8 name_len);
UINT8* BTM_ReadOobData(UINT8* p_data, UINT8 eir_tag, UINT8* p_len);
BOOLEAN BTM_IsLeScSuppLocally(void);

// Puts the security manager into the seams of the BTU, device control, ACL links and L2CAP.
void btm_sec_install_seams(void);
// Its own calls into discovery, LE security and SMP back to their defaults (tests).
void btm_sec_seams_reset(void);
