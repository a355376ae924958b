// BTA utilities: stateless text helpers and the class-of-device update.
#include "bta/sys/bta_utils.h"

#include "gki/gki.h"
#include "stack/btm/btm_api.h"

namespace {

constexpr INT16 kMaxStrToInt = 32767;

bool is_continuation(UINT8 b) { return b >= 0x80 && b <= 0xBF; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

BOOLEAN bta_util_check_utf8(UINT8* p_text, UINT16 max_len) {
  UINT16 i = 0;
  while (i < max_len && p_text[i] != 0) {
    const UINT8 lead = p_text[i];
    UINT16 extra;
    if (lead < 0x80)
      extra = 0;
    else if (lead >= 0xC0 && lead <= 0xDF)
      extra = 1;
    else if (lead >= 0xE0 && lead <= 0xEF)
      extra = 2;
    else
      extra = 0xFFFF;  // a stray continuation byte or a 4-byte lead
    // The sequence must fit before max_len: with max_len 4 and a 0xE2 lead at index 2, 2 > 2 fails
    // and the text is cut at 2. A NUL inside a sequence is no continuation byte, so the check
    // stops there and reads no further.
    bool valid = extra != 0xFFFF && max_len - i > extra;
    for (UINT16 k = 1; valid && k <= extra; ++k) valid = is_continuation(p_text[i + k]);
    if (!valid) {
      p_text[i] = 0;
      return FALSE;
    }
    i = static_cast<UINT16>(i + 1 + extra);
  }
  return TRUE;
}

void bta_util_free_buf(void** pp_buf) {
  if (pp_buf == nullptr || *pp_buf == nullptr) return;
  GKI_freebuf(*pp_buf);
  *pp_buf = nullptr;
}

BOOLEAN bta_util_check_dial_string(const char* p_s) {
  for (; *p_s != 0; ++p_s) {
    const char c = *p_s;
    const bool ok = (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+' || c == ';' ||
                    c == 'A' || c == 'B' || c == 'C' || c == 'P' || c == 'W' || c == 'p' || c == 'w';
    if (!ok) return FALSE;
  }
  return TRUE;
}

BOOLEAN bta_util_check_digits(const char* p_s) {
  for (; *p_s != 0; ++p_s)
    if (!((*p_s >= '0' && *p_s <= '9') || *p_s == ';')) return FALSE;
  return TRUE;
}

UINT8 bta_util_itoa(UINT16 value, char* p_out) {
  char digits[5];
  UINT8 n = 0;
  // Runs once for 0, so that it gives "0". Digits come out lowest first, 120 as 0, 2, 1, and the
  // loop below turns them round.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value = static_cast<UINT16>(value / 10);
  } while (value != 0);
  for (UINT8 i = 0; i < n; ++i) p_out[i] = digits[n - 1 - i];
  p_out[n] = 0;
  return n;
}

INT16 bta_util_str_to_int(const char* p_s) {
  while (*p_s == ' ') ++p_s;
  if (*p_s == 0) return -1;
  INT32 value = 0;
  for (; *p_s != 0; ++p_s) {
    if (*p_s < '0' || *p_s > '9') return -1;
    value = value * 10 + (*p_s - '0');
    // Tested after each digit, so value never passes 327679 and the INT32 cannot overflow, however
    // long the text is.
    if (value > kMaxStrToInt) return -1;
  }
  return static_cast<INT16>(value);
}

int bta_util_ucase_cmp(const char* p_ref, const char* p_s) {
  // "OK" against "okay" gives 0, and against "o" gives 1. A lower-case letter in the reference can
  // never match, since just the text is folded.
  for (; *p_ref != 0; ++p_ref, ++p_s) {
    if (*p_s == 0) return 1;
    if (*p_ref != upper(*p_s)) return -1;
  }
  return 0;
}

BOOLEAN bta_util_set_device_class(tBTA_UTL_COD* p_cod, UINT8 cmd) {
  const UINT8* cur = BTM_ReadDeviceClass();
  // The service class is the whole first byte and the top three bits of the second, whose low five
  // bits are the major class. 0x5A 0x02 0x0C splits into 0x5A00, 0x02 and 0x0C.
  UINT16 service = static_cast<UINT16>((cur[0] << 8) | (cur[1] & 0xE0));
  UINT8 major = cur[1] & 0x1F;
  UINT8 minor = cur[2] & 0xFC;
  switch (cmd) {
    case BTA_UTL_SET_COD_MAJOR_MINOR:
      minor = p_cod->minor & 0xFC;
      major = p_cod->major & 0x1F;
      break;
    case BTA_UTL_SET_COD_SERVICE_CLASS:
      // Masks the caller's own record, so the caller sees the low five bits cleared.
      p_cod->service &= 0xFFE0;
      service |= p_cod->service;
      break;
    case BTA_UTL_CLR_COD_SERVICE_CLASS:
      p_cod->service &= 0xFFE0;
      service &= static_cast<UINT16>(~p_cod->service);
      break;
    case BTA_UTL_SET_COD_ALL:
      minor = p_cod->minor & 0xFC;
      major = p_cod->major & 0x1F;
      p_cod->service &= 0xFFE0;
      service |= p_cod->service;
      break;
    case BTA_UTL_INIT_COD:
      minor = p_cod->minor & 0xFC;
      major = p_cod->major & 0x1F;
      // Replaces the service bits, where BTA_UTL_SET_COD_ALL adds to those already set; the
      // caller's record stays as it is.
      service = p_cod->service & 0xFFE0;
      break;
    default:
      return FALSE;
  }
  const DEV_CLASS dev_class = {static_cast<UINT8>(service >> 8),
                               static_cast<UINT8>((service & 0xE0) | major), minor};
  return BTM_SetDeviceClass(dev_class) == BTM_SUCCESS ? TRUE : FALSE;
}
