// Queries over a filled discovery database, and Device ID discovery.
#include <algorithm>
#include <cstring>

#include "stack/sdp/sdp_int.h"

namespace {

// Both the type and the length must fit before the 16-bit field is read. The parser shortens a
// long UUID to two bytes where it can, so a class that was sent in 128-bit form can match here
// too.
bool is_uuid16(const tSDP_DISC_ATTR* p, UINT16 uuid) {
  return p->type() == UUID_DESC_TYPE && p->len() == 2 && p->attr_value.u16 == uuid;
}

bool is_container(const tSDP_DISC_ATTR* p) {
  return p->type() == DATA_ELE_SEQ_DESC_TYPE || p->type() == DATA_ELE_ALT_DESC_TYPE;
}

// The stored length picks the field to copy. With a length other than 2, 4 or MAX_UUID_SIZE the
// value stays zero from the initializer.
tBT_UUID uuid_of(const tSDP_DISC_ATTR* p) {
  tBT_UUID u{};
  u.len = p->len();
  if (u.len == 2) u.uu.uuid16 = p->attr_value.u16;
  else if (u.len == 4) u.uu.uuid32 = p->attr_value.u32;
  else if (u.len == MAX_UUID_SIZE) std::memcpy(u.uu.uuid128, p->attr_value.array, MAX_UUID_SIZE);
  return u;
}

// Whether the record is of the class: `match` is tried on each UUID of its first Service Class ID
// List, directly or in one nested sequence (`nested_16_only`: there only 16-bit ones), or on its
// Service ID.
template <class Match>
bool record_of_class(const tSDP_DISC_REC* p_rec, Match match, bool nested_16_only) {
  // Attributes are tried in stored order, so a Service ID counts only if it comes before the first
  // class list.
  for (tSDP_DISC_ATTR* p_attr = p_rec->first_attr(); p_attr != nullptr; p_attr = p_attr->next()) {
    if (p_attr->attr_id == ATTR_ID_SERVICE_CLASS_ID_LIST && p_attr->type() == DATA_ELE_SEQ_DESC_TYPE) {
      for (tSDP_DISC_ATTR* p_sub = p_attr->first_sub(); p_sub != nullptr; p_sub = p_sub->next()) {
        if (p_sub->type() == UUID_DESC_TYPE && match(p_sub)) return true;
        if (p_sub->type() != DATA_ELE_SEQ_DESC_TYPE) continue;
        // Only one nested level is searched; a sequence inside this one is passed over.
        for (tSDP_DISC_ATTR* p_in = p_sub->first_sub(); p_in != nullptr; p_in = p_in->next())
          if (p_in->type() == UUID_DESC_TYPE && (!nested_16_only || p_in->len() == 2) && match(p_in)) return true;
      }
      return false;  // the first class list decides
    }
    if (p_attr->attr_id == ATTR_ID_SERVICE_ID && p_attr->type() == UUID_DESC_TYPE && match(p_attr)) return true;
  }
  return false;
}

// The start record itself is excluded, so a caller can pass the last hit to get the one after it.
// Null starts at the first record.
tSDP_DISC_REC* next_rec(tSDP_DISCOVERY_DB* p_db, tSDP_DISC_REC* p_start_rec) {
  return p_start_rec != nullptr ? p_start_rec->next() : p_db->first_rec();
}

// In a protocol descriptor (its elements from p_first), the 16-bit UUID and the unsigned integers
// that follow it.
bool find_in_descriptor(tSDP_DISC_ATTR* p_first, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem) {
  // The UUID may stand at any position in the descriptor. p_elem is written only on a match, so
  // the caller's copy survives a failed search. For the elements {0x0100, 0x0019} and layer 0x0100
  // it ends with num_params 1 and params[0] 0x0019.
  for (tSDP_DISC_ATTR* p = p_first; p != nullptr; p = p->next()) {
    if (!is_uuid16(p, layer_uuid)) continue;
    std::memset(p_elem, 0, sizeof(*p_elem));
    p_elem->protocol_uuid = layer_uuid;
    for (tSDP_DISC_ATTR* p_par = p->next(); p_par != nullptr && p_elem->num_params < SDP_MAX_PROTOCOL_PARAMS;
         p_par = p_par->next()) {
      // The first element that is not an unsigned integer ends the parameters, so values that
      // belong to a later UUID are not taken.
      if (p_par->type() != UINT_DESC_TYPE) break;
      p_elem->params[p_elem->num_params++] = p_par->len() == 2 ? p_par->attr_value.u16 : p_par->attr_value.u8;
    }
    return true;
  }
  return false;
}

// A protocol descriptor list: a sequence of descriptors (or an alternative of such lists).
bool find_in_proto_list(tSDP_DISC_ATTR* p_list, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem, int depth = 0) {
  // A container whose first element is a UUID is a descriptor. Otherwise it is taken as a list in
  // its own right and searched once more; depth stops the recursion after that single extra level.
  for (tSDP_DISC_ATTR* p = p_list->first_sub(); p != nullptr; p = p->next()) {
    if (!is_container(p)) continue;
    tSDP_DISC_ATTR* p_first = p->first_sub();
    if (p_first != nullptr && p_first->type() == UUID_DESC_TYPE) {
      if (find_in_descriptor(p_first, layer_uuid, p_elem)) return true;
    } else if (depth == 0 && find_in_proto_list(p, layer_uuid, p_elem, depth + 1)) {
      return true;
    }
  }
  return false;
}

// On failure *p_out is left as it was. SDP_GetDiRecord relies on this: it zeroes the structure
// first, so a missing value reads as 0.
bool get_di_u16(tSDP_DISC_REC* p_rec, UINT16 attr_id, UINT16* p_out) {
  tSDP_DISC_ATTR* p = SDP_FindAttributeInRec(p_rec, attr_id);
  if (p == nullptr || p->type() != UINT_DESC_TYPE || p->len() != 2) return false;
  *p_out = p->attr_value.u16;
  return true;
}

// p_out must have room for SDP_MAX_ATTR_TEXT bytes. Stored text has no terminator, so one is added
// here, and longer text is cut to leave a byte for it.
void get_di_text(tSDP_DISC_REC* p_rec, UINT16 attr_id, char* p_out) {
  tSDP_DISC_ATTR* p = SDP_FindAttributeInRec(p_rec, attr_id);
  // Done before the checks, so an absent or wrongly typed attribute yields an empty string.
  p_out[0] = '\0';
  if (p == nullptr || (p->type() != TEXT_STR_DESC_TYPE && p->type() != URL_DESC_TYPE)) return;
  const UINT16 n = std::min<UINT16>(p->len(), SDP_MAX_ATTR_TEXT - 1);
  std::memcpy(p_out, p->attr_value.array, n);
  p_out[n] = '\0';
}

}  // namespace

// The search begins after p_start_rec, or at the first record when it is null. Passing each result
// back in visits all records that hold the attribute.
tSDP_DISC_REC* SDP_FindAttributeInDb(tSDP_DISCOVERY_DB* p_db, UINT16 attr_id, tSDP_DISC_REC* p_start_rec) {
  if (p_db == nullptr) return nullptr;
  for (tSDP_DISC_REC* p_rec = next_rec(p_db, p_start_rec); p_rec != nullptr; p_rec = p_rec->next())
    if (SDP_FindAttributeInRec(p_rec, attr_id) != nullptr) return p_rec;
  return nullptr;
}

// Only the record's top-level attributes are compared, not elements nested in their values. If an
// ID occurs twice, the first one is returned.
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* p_rec, UINT16 attr_id) {
  if (p_rec == nullptr) return nullptr;
  for (tSDP_DISC_ATTR* p = p_rec->first_attr(); p != nullptr; p = p->next())
    if (p->attr_id == attr_id) return p;
  return nullptr;
}

// A service_uuid of 0 acts as a wildcard for the class list: a record matches if its list holds a
// UUID that the walk accepts.
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB* p_db, UINT16 service_uuid, tSDP_DISC_REC* p_start_rec) {
  if (p_db == nullptr) return nullptr;
  for (tSDP_DISC_REC* p_rec = next_rec(p_db, p_start_rec); p_rec != nullptr; p_rec = p_rec->next()) {
    const auto match = [service_uuid](const tSDP_DISC_ATTR* p) {
      // The wildcard does not extend to the Service ID, which must equal service_uuid. The test
      // works because the parser gives the elements of a sequence the attribute ID of the
      // sequence, so class list entries never carry this ID unless the attribute itself does.
      if (p->attr_id == ATTR_ID_SERVICE_ID) return is_uuid16(p, service_uuid);
      return service_uuid == 0 || is_uuid16(p, service_uuid);
    };
    if (record_of_class(p_rec, match, true)) return p_rec;
  }
  return nullptr;
}

// Unlike the 16-bit search, this one has no wildcard and passes false for nested_16_only, so
// nested UUIDs of any stored length are compared.
tSDP_DISC_REC* SDP_FindServiceUUIDInDb(tSDP_DISCOVERY_DB* p_db, const tBT_UUID* p_uuid, tSDP_DISC_REC* p_start_rec) {
  if (p_db == nullptr || p_uuid == nullptr) return nullptr;
  for (tSDP_DISC_REC* p_rec = next_rec(p_db, p_start_rec); p_rec != nullptr; p_rec = p_rec->next()) {
    const auto match = [p_uuid](const tSDP_DISC_ATTR* p) {
      const tBT_UUID u = uuid_of(p);
      return sdpu_compare_bt_uuids(&u, p_uuid) != FALSE;
    };
    if (record_of_class(p_rec, match, false)) return p_rec;
  }
  return nullptr;
}

// p_uuid is an output: the first UUID found is written to it, and it is untouched when the result
// is FALSE.
BOOLEAN SDP_FindServiceUUIDInRec(tSDP_DISC_REC* p_rec, tBT_UUID* p_uuid) {
  if (p_rec == nullptr || p_uuid == nullptr) return FALSE;
  for (tSDP_DISC_ATTR* p_attr = p_rec->first_attr(); p_attr != nullptr; p_attr = p_attr->next()) {
    if (p_attr->attr_id == ATTR_ID_SERVICE_CLASS_ID_LIST && p_attr->type() == DATA_ELE_SEQ_DESC_TYPE) {
      for (tSDP_DISC_ATTR* p = p_attr->first_sub(); p != nullptr; p = p->next()) {
        if (p->type() == UUID_DESC_TYPE) {
          *p_uuid = uuid_of(p);
          return TRUE;
        }
        if (p->type() == DATA_ELE_SEQ_DESC_TYPE) {
          for (tSDP_DISC_ATTR* p_in = p->first_sub(); p_in != nullptr; p_in = p_in->next()) {
            if (p_in->type() == UUID_DESC_TYPE) {
              *p_uuid = uuid_of(p_in);
              return TRUE;
            }
          }
          // The first nested sequence decides. Elements after it are not looked at, even if it
          // held no UUID.
          return FALSE;
        }
      }
      // A class list without a UUID ends the search too, so a Service ID stored after it is not
      // used as a substitute.
      return FALSE;
    }
    if (p_attr->attr_id == ATTR_ID_SERVICE_ID && p_attr->type() == UUID_DESC_TYPE) {
      *p_uuid = uuid_of(p_attr);
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem) {
  if (p_rec == nullptr || p_elem == nullptr) return FALSE;
  tSDP_DISC_ATTR* p_list = SDP_FindAttributeInRec(p_rec, ATTR_ID_PROTOCOL_DESC_LIST);
  // The container test comes before the walk, so a value of another type is not searched for
  // sub-elements.
  return p_list != nullptr && is_container(p_list) && find_in_proto_list(p_list, layer_uuid, p_elem);
}

BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem) {
  if (p_rec == nullptr || p_elem == nullptr) return FALSE;
  tSDP_DISC_ATTR* p_lists = SDP_FindAttributeInRec(p_rec, ATTR_ID_ADDITION_PROTO_DESC_LISTS);
  if (p_lists == nullptr || !is_container(p_lists)) return FALSE;
  // The lists are searched in stored order and the first match wins; the same layer in a later
  // list is not reported.
  for (tSDP_DISC_ATTR* p_list = p_lists->first_sub(); p_list != nullptr; p_list = p_list->next()) {
    if (!is_container(p_list)) continue;
    if (find_in_proto_list(p_list, layer_uuid, p_elem)) return TRUE;
  }
  return FALSE;
}

// A profile descriptor is expected as a UUID followed directly by a 16-bit version, for example
// 0x0102 for version 1.2. *p_version changes only on TRUE.
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC* p_rec, UINT16 profile_uuid, UINT16* p_version) {
  if (p_rec == nullptr || p_version == nullptr) return FALSE;
  tSDP_DISC_ATTR* p_list = SDP_FindAttributeInRec(p_rec, ATTR_ID_BT_PROFILE_DESC_LIST);
  if (p_list == nullptr || !is_container(p_list)) return FALSE;
  for (tSDP_DISC_ATTR* p = p_list->first_sub(); p != nullptr; p = p->next()) {
    if (!is_container(p)) continue;
    tSDP_DISC_ATTR* p_uuid = p->first_sub();
    if (p_uuid == nullptr || !is_uuid16(p_uuid, profile_uuid)) continue;
    tSDP_DISC_ATTR* p_ver = p_uuid->next();
    // The first descriptor that names the profile is final: if its version is missing or has
    // another size, later descriptors are not tried.
    if (p_ver == nullptr || p_ver->type() != UINT_DESC_TYPE || p_ver->len() != 2) return FALSE;
    *p_version = p_ver->attr_value.u16;
    return TRUE;
  }
  return FALSE;
}

// ----- Device ID ---------------------------------------------------------------------------------------

UINT16 SDP_DiDiscover(const BD_ADDR remote_device, tSDP_DISCOVERY_DB* p_db, UINT32 len, tSDP_DISC_CMPL_CB* p_cb) {
  tBT_UUID pnp{};
  pnp.len = 2;
  pnp.uu.uuid16 = UUID_SERVCLASS_PNP_INFORMATION;
  // This has to come before the search, because the requests are built from the filters stored in
  // the database. No attribute filter is given, so all attributes are requested.
  if (!SDP_InitDiscoveryDb(p_db, len, 1, &pnp, 0, nullptr)) return SDP_DI_DISC_FAILED;
  return SDP_ServiceSearchRequest(remote_device, p_db, p_cb) ? SDP_SUCCESS : SDP_DI_DISC_FAILED;
}

// Each step restarts the search behind the last hit. A null database gives 0.
UINT8 SDP_GetNumDiRecords(tSDP_DISCOVERY_DB* p_db) {
  UINT8 n = 0;
  for (tSDP_DISC_REC* p = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, nullptr); p != nullptr;
       p = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, p))
    ++n;
  return n;
}

// Indexes start at 1. For index 2 the loop runs twice: the first pass finds record 1, the second
// continues from it to record 2. If there are too few records, p_device_info is not touched.
UINT16 SDP_GetDiRecord(UINT8 get_record_index, tSDP_DI_GET_RECORD* p_device_info, tSDP_DISCOVERY_DB* p_db) {
  if (p_device_info == nullptr || p_db == nullptr || get_record_index == 0) return SDP_NO_DI_RECORD_FOUND;
  tSDP_DISC_REC* p_rec = nullptr;
  for (UINT8 i = 0; i < get_record_index; ++i) {
    p_rec = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, p_rec);
    if (p_rec == nullptr) return SDP_NO_DI_RECORD_FOUND;
  }
  std::memset(p_device_info, 0, sizeof(*p_device_info));
  get_di_text(p_rec, ATTR_ID_CLIENT_EXE_URL, p_device_info->rec.client_executable_url);
  get_di_text(p_rec, ATTR_ID_SERVICE_DESCRIPTION, p_device_info->rec.service_description);
  get_di_text(p_rec, ATTR_ID_DOCUMENTATION_URL, p_device_info->rec.documentation_url);
  // A missing number sets the error but does not stop the reading, so the caller still gets the
  // fields that were present.
  UINT16 result = SDP_SUCCESS;
  if (!get_di_u16(p_rec, ATTR_ID_SPECIFICATION_ID, &p_device_info->spec_id)) result = SDP_ERR_ATTR_NOT_PRESENT;
  if (!get_di_u16(p_rec, ATTR_ID_VENDOR_ID, &p_device_info->rec.vendor)) result = SDP_ERR_ATTR_NOT_PRESENT;
  if (!get_di_u16(p_rec, ATTR_ID_VENDOR_ID_SOURCE, &p_device_info->rec.vendor_id_source))
    result = SDP_ERR_ATTR_NOT_PRESENT;
  if (!get_di_u16(p_rec, ATTR_ID_PRODUCT_ID, &p_device_info->rec.product)) result = SDP_ERR_ATTR_NOT_PRESENT;
  if (!get_di_u16(p_rec, ATTR_ID_PRODUCT_VERSION, &p_device_info->rec.version)) result = SDP_ERR_ATTR_NOT_PRESENT;
  tSDP_DISC_ATTR* p_primary = SDP_FindAttributeInRec(p_rec, ATTR_ID_PRIMARY_RECORD);
  if (p_primary == nullptr) return SDP_ERR_ATTR_NOT_PRESENT;
  p_device_info->rec.primary_record = p_primary->attr_value.u8;
  return result;
}
