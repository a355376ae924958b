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
