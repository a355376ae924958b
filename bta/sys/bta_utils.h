// Small helpers shared by the BTA framework and the profiles: text checks and conversions for AT
// commands and names, freeing a buffer through its holder, and changing the local class of device
// by a command. They hold no state.
#pragma once

#include "base/bt_types.h"

// The class-of-device record of bta_util_set_device_class.
struct tBTA_UTL_COD {
  UINT8 minor;            // bits 2-7 used
  UINT8 major;            // bits 0-4 used
  UINT16 service;         // bits 5-15 used
};

// Commands of bta_util_set_device_class.
constexpr UINT8 BTA_UTL_SET_COD_MAJOR_MINOR = 0x01;
constexpr UINT8 BTA_UTL_SET_COD_SERVICE_CLASS = 0x02;
constexpr UINT8 BTA_UTL_CLR_COD_SERVICE_CLASS = 0x04;
constexpr UINT8 BTA_UTL_SET_COD_ALL = 0x08;
constexpr UINT8 BTA_UTL_INIT_COD = 0x0A;

// TRUE when the text up to its NUL or `max_len` bytes is valid 1- to 3-byte UTF-8; otherwise a NUL
// is written at the first byte that starts no valid sequence and FALSE is returned.
BOOLEAN bta_util_check_utf8(UINT8* p_text, UINT16 max_len);
// Frees the buffer the holder points at (if any) and clears the holder.
void bta_util_free_buf(void** pp_buf);
// Digits and * # + ; A B C P W p w only (an empty text passes).
BOOLEAN bta_util_check_dial_string(const char* p_s);
// Digits and ; only.
BOOLEAN bta_util_check_digits(const char* p_s);
// Writes the value in decimal and a NUL (the buffer needs 6 bytes); the number of characters.
UINT8 bta_util_itoa(UINT16 value, char* p_out);
// Leading blanks, then decimal digits up to the NUL; -1 for anything else or a value above 32767.
INT16 bta_util_str_to_int(const char* p_s);
// Compares an upper-case reference with the text, folding the text's a-z: 0 when the text starts
// with the reference, 1 when the text ends first, -1 at the first difference.
int bta_util_ucase_cmp(const char* p_ref, const char* p_s);
// Changes the local class of device by the command; TRUE when the device manager took it.
BOOLEAN bta_util_set_device_class(tBTA_UTL_COD* p_cod, UINT8 cmd);
