// Security Manager Protocol: what other layers may call. Every key, random value and block is held
// least significant byte first, as SMP PDUs carry them.
//
// So far this holds the cryptography that BTM uses for its own LE key and address work
// (SMP_Encrypt) and for LE data signing (AES128_CMAC). Only the BTU task calls these functions.
#pragma once

#include "base/bt_types.h"

// What SMP_Encrypt fills: laid out like the completion of HCI LE Encrypt, so a caller can treat a
// software result as the controller's.
constexpr UINT16 SMP_ENCRYPT_RESULT_OPCODE = 0x2017;  // HCI LE Encrypt
constexpr UINT8 SMP_ENCRYPT_KEY_SIZE = 16;
struct tSMP_ENC {
  UINT8 status;      // 0
  UINT8 param_len;   // 16
  UINT16 opcode;     // SMP_ENCRYPT_RESULT_OPCODE
  UINT8 param_buf[BT_OCTET16_LEN];  // the cipher text, least significant byte first
};

// AES-128 of one block. The text is zero-padded to 16 bytes; bytes beyond 16 are ignored. FALSE
// when `p_out` is missing, the key is missing or its length is not 16, or the text is missing while
// its length is not zero.
BOOLEAN SMP_Encrypt(const UINT8* key, UINT8 key_len, const UINT8* plain_text, UINT8 pt_len,
                    tSMP_ENC* p_out);

// AES-CMAC (RFC 4493) over `length` message bytes with a 16-byte key. The MAC is the `mac_len` most
// significant bytes of the tag, written least significant first (mac_len 8: the tag's upper half).
// FALSE when a pointer is missing, `mac_len` is 0 or above 16, or no buffer for the message is to
// be had (messages above 2192 bytes never fit). Not re-entrant: the computation's state is one
// static record, and a call made while another runs is refused.
constexpr UINT16 SMP_CMAC_TAG_SIZE = 16;
BOOLEAN AES128_CMAC(const UINT8* key, const UINT8* input, UINT16 length, UINT16 mac_len,
                    UINT8* p_mac);

// ----- Pairing (the SMP layer; BTM's LE security is its only caller) ------------------------------

// Reasons: 0x01..0x0E travel in Pairing Failed; the rest are local.
constexpr UINT8 SMP_SUCCESS = 0x00;
constexpr UINT8 SMP_PASSKEY_ENTRY_FAIL = 0x01;
constexpr UINT8 SMP_OOB_UNAVAILABLE = 0x02;
constexpr UINT8 SMP_AUTH_REQUIREMENT = 0x03;
constexpr UINT8 SMP_CONFIRM_VALUE = 0x04;
constexpr UINT8 SMP_PAIRING_NOT_SPT = 0x05;
constexpr UINT8 SMP_ENC_KEY_SIZE = 0x06;
constexpr UINT8 SMP_INVALID_CMD = 0x07;
constexpr UINT8 SMP_UNSPECIFIED = 0x08;
constexpr UINT8 SMP_REPEATED_ATTEMPT = 0x09;
constexpr UINT8 SMP_INVALID_PARAMETERS = 0x0A;
constexpr UINT8 SMP_DHKEY_CHK_FAIL = 0x0B;
constexpr UINT8 SMP_NUMERIC_COMPAR_FAIL = 0x0C;
constexpr UINT8 SMP_BR_PARING_IN_PROGR = 0x0D;
constexpr UINT8 SMP_XTRANS_DERIVE_NOT_ALLOW = 0x0E;
constexpr UINT8 SMP_MAX_FAIL_RSN_PER_SPEC = 0x0E;
constexpr UINT8 SMP_PAIR_INTERNAL_ERR = 0x0F;
constexpr UINT8 SMP_UNKNOWN_IO_CAP = 0x10;
constexpr UINT8 SMP_BUSY = 0x13;
constexpr UINT8 SMP_ENC_FAIL = 0x14;
constexpr UINT8 SMP_STARTED = 0x15;
constexpr UINT8 SMP_RSP_TIMEOUT = 0x16;
constexpr UINT8 SMP_CONN_TOUT = 0x18;
constexpr UINT8 SMP_PAIR_FAIL_UNKNOWN = 0x19;

// Events of the callback to BTM.
constexpr UINT8 SMP_IO_CAP_REQ_EVT = 1;
constexpr UINT8 SMP_SEC_REQUEST_EVT = 2;
constexpr UINT8 SMP_PASSKEY_NOTIF_EVT = 3;
constexpr UINT8 SMP_PASSKEY_REQ_EVT = 4;
constexpr UINT8 SMP_OOB_REQ_EVT = 5;
constexpr UINT8 SMP_NC_REQ_EVT = 6;
constexpr UINT8 SMP_COMPLT_EVT = 7;
constexpr UINT8 SMP_PEER_KEYPR_NOT_EVT = 8;

// Authentication requirements and key masks.
constexpr UINT8 SMP_AUTH_BOND = 0x01;
constexpr UINT8 SMP_AUTH_BOND_MASK = 0x03;
constexpr UINT8 SMP_AUTH_YN_BIT = 0x04;  // MITM
constexpr UINT8 SMP_SC_SUPPORT_BIT = 0x08;
constexpr UINT8 SMP_KP_SUPPORT_BIT = 0x10;
constexpr UINT8 SMP_SEC_KEY_TYPE_ENC = 0x01;
constexpr UINT8 SMP_SEC_KEY_TYPE_ID = 0x02;
constexpr UINT8 SMP_SEC_KEY_TYPE_CSRK = 0x04;
constexpr UINT8 SMP_SEC_KEY_TYPE_LK = 0x08;
constexpr UINT8 SMP_SEC_DEFAULT_KEY = 0x0F;

// IO capabilities.
constexpr UINT8 SMP_IO_CAP_OUT = 0;
constexpr UINT8 SMP_IO_CAP_IO = 1;
constexpr UINT8 SMP_IO_CAP_IN = 2;
constexpr UINT8 SMP_IO_CAP_NONE = 3;
constexpr UINT8 SMP_IO_CAP_KBDISP = 4;
constexpr UINT8 SMP_IO_CAP_MAX = 5;

// Security levels of a pairing's keys.
constexpr UINT8 SMP_SEC_NONE = 0;
constexpr UINT8 SMP_SEC_UNAUTHENTICATE = 1;
constexpr UINT8 SMP_SEC_AUTHENTICATED = 4;

constexpr UINT8 SMP_OOB_NONE = 0;
constexpr UINT8 SMP_OOB_PRESENT = 1;
constexpr UINT8 SMP_MIN_ENC_KEY_SIZE = 7;
constexpr UINT8 SMP_MAX_ENC_KEY_SIZE = 16;
constexpr UINT32 SMP_MAX_PASSKEY = 999999;

// Event 1: SMP offers these values; the callee overwrites them.
struct tSMP_IO_REQ {
  UINT8 io_cap;
  UINT8 oob_data;
  UINT8 auth_req;
  UINT8 max_key_size;
  UINT8 init_keys;
  UINT8 resp_keys;
};
// Event 7.
struct tSMP_CMPL {
  UINT8 reason;
  UINT8 sec_level;  // 0 unless the reason is 0
  BOOLEAN is_pair_cancel;
  BOOLEAN smp_over_br;
};
union tSMP_EVT_DATA {
  UINT32 passkey;  // events 3 and 6
  tSMP_IO_REQ io_req;
  tSMP_CMPL cmplt;
  UINT8 peer_keypress;  // event 8
};
// Only event 1's answer counts: 0 takes over the values written back.
typedef UINT8(tSMP_CALLBACK)(UINT8 event, const BD_ADDR bd_addr, tSMP_EVT_DATA* p_data);

void SMP_Init(void);
BOOLEAN SMP_Register(tSMP_CALLBACK* p_cback);
UINT8 SMP_SetTraceLevel(UINT8 new_level);
// The protocol trace's PDU decoder (DispSmpMsg): every PDU at its data offset, direction 0 sent,
// 1 received; it must not change or free the buffer. The trace layer registers it; by default
// PDUs are not decoded.
struct BT_HDR;
typedef void (*tSMP_DISP_FN)(BT_HDR* p_buf, UINT8 is_rcvd);
void SMP_RegisterDecoder(tSMP_DISP_FN disp);
UINT8 SMP_Pair(const BD_ADDR bd_addr);
BOOLEAN SMP_PairCancel(const BD_ADDR bd_addr);
void SMP_SecurityGrant(const BD_ADDR bd_addr, UINT8 res);
void SMP_PasskeyReply(const BD_ADDR bd_addr, UINT8 res, UINT32 passkey);
void SMP_ConfirmReply(const BD_ADDR bd_addr, UINT8 res);
void SMP_OobDataReply(const BD_ADDR bd_addr, UINT8 res, UINT8 len, const UINT8* p_data);
void SMP_SCOobDataReply(const UINT8* p_data);
BOOLEAN SMP_CrLocScOobData(void);
BOOLEAN SMP_KeyprNotif(const BD_ADDR bd_addr, UINT8 value);

// From BTM: the pairing peer's link encryption changed; the controller asks the slave for an LTK
// (TRUE: SMP answers it).
void smp_link_encrypted(const BD_ADDR bd_addr, UINT8 encr_enable);
BOOLEAN smp_proc_ltk_request(const BD_ADDR bd_addr);

// The smallest key size a pairing may settle on and a stored LTK may have (default 7).
void SMP_SetMinEncKeySize(UINT8 size);
UINT8 SMP_GetMinEncKeySize(void);

// Puts SMP into the BTU's start-up.
void smp_install_seams(void);
