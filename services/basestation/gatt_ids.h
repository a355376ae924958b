// Equality of the GATT client's ids, as the stations' link code compares what the stack reports
// with what it asked for: a UUID by its length and value, an id with its instance, a service with
// its primary flag.
#pragma once

#include <cstring>

#include "bta/gatt/bta_gattc_api.h"

inline bool BsSameUuid(const tBT_UUID& a, const tBT_UUID& b) {
  if (a.len != b.len) return false;
  switch (a.len) {
    case 2:
      return a.uu.uuid16 == b.uu.uuid16;
    case 4:
      return a.uu.uuid32 == b.uu.uuid32;
    case 16:
      return std::memcmp(a.uu.uuid128, b.uu.uuid128, sizeof(a.uu.uuid128)) == 0;
    default:
      return false;
  }
}

inline bool BsSameId(const tBTA_GATT_ID& a, const tBTA_GATT_ID& b) {
  return a.inst_id == b.inst_id && BsSameUuid(a.uuid, b.uuid);
}

inline bool BsSameService(const tBTA_GATT_SRVC_ID& a, const tBTA_GATT_SRVC_ID& b) {
  return a.is_primary == b.is_primary && BsSameId(a.id, b.id);
}
