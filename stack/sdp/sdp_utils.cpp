// UUID comparison through the Bluetooth Base UUID and the data-element length helper.
#include <cstring>

#include "stack/sdp/sdp_int.h"

namespace {

// 00000000-0000-1000-8000-00805F9B34FB: a 16- or 32-bit UUID fills its first four bytes.
constexpr UINT8 kBaseUuid[MAX_UUID_SIZE] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// A UUID element's value as 128 bits; false for a length that is no UUID.
bool expand_uuid(const UINT8* p, UINT32 len, UINT8 out[MAX_UUID_SIZE]) {
  std::memcpy(out, kBaseUuid, MAX_UUID_SIZE);
  switch (len) {
    case 2: std::memcpy(out + 2, p, 2); return true;
    case 4: std::memcpy(out, p, 4); return true;
    case 16: std::memcpy(out, p, 16); return true;
    default: return false;
  }
}

}  // namespace

BOOLEAN sdpu_compare_uuid_arrays(const UINT8* p_uuid1, UINT32 len1, const UINT8* p_uuid2, UINT16 len2) {
  if (p_uuid1 == nullptr || p_uuid2 == nullptr) return FALSE;
  if (len1 == len2) return (len1 == 2 || len1 == 4 || len1 == 16) && std::memcmp(p_uuid1, p_uuid2, len1) == 0;
  UINT8 a[MAX_UUID_SIZE], b[MAX_UUID_SIZE];
  return expand_uuid(p_uuid1, len1, a) && expand_uuid(p_uuid2, len2, b) && std::memcmp(a, b, MAX_UUID_SIZE) == 0;
}

BOOLEAN sdpu_compare_bt_uuids(const tBT_UUID* p_uuid1, const tBT_UUID* p_uuid2) {
  if (p_uuid1 == nullptr || p_uuid2 == nullptr || p_uuid1->len != p_uuid2->len) return FALSE;
  switch (p_uuid1->len) {
    case 2: return p_uuid1->uu.uuid16 == p_uuid2->uu.uuid16;
    case 4: return p_uuid1->uu.uuid32 == p_uuid2->uu.uuid32;
    case 16: return std::memcmp(p_uuid1->uu.uuid128, p_uuid2->uu.uuid128, MAX_UUID_SIZE) == 0;
    default: return FALSE;
  }
}

UINT8* sdpu_get_len_from_type(UINT8* p, UINT8 type, UINT32* p_len) {
  switch (type & 0x07) {
    case SIZE_ONE_BYTE: *p_len = 1; break;
    case SIZE_TWO_BYTES: *p_len = 2; break;
    case SIZE_FOUR_BYTES: *p_len = 4; break;
    case SIZE_EIGHT_BYTES: *p_len = 8; break;
    case SIZE_SIXTEEN_BYTES: *p_len = 16; break;
    case SIZE_IN_NEXT_BYTE:
      *p_len = p[0];
      p += 1;
      break;
    case SIZE_IN_NEXT_WORD:
      *p_len = static_cast<UINT32>((p[0] << 8) | p[1]);
      p += 2;
      break;
    default:
      // Of the 4-byte form only the low 16 bits count.
      *p_len = static_cast<UINT32>((p[2] << 8) | p[3]);
      p += 4;
      break;
  }
  return p;
}
