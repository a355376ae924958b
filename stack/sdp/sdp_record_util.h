// Record pieces that the profile libraries above SDP build and read in the same way: text
// attributes, a service reached through one protocol on an L2CAP PSM, and a search for one 16-bit
// class. Each is a plain sequence of calls into the record and discovery APIs, run in the BTU task.
#pragma once

#include <cstddef>
#include <cstring>

#include "stack/sdp/sdp_api.h"

// A text attribute with its terminating zero. No text, no attribute: that counts as success.
inline bool sdp_add_text_attr(UINT32 handle, UINT16 attr_id, const char* p_text) {
  if (p_text == nullptr) return true;
  return SDP_AddAttribute(handle, attr_id, TEXT_STR_DESC_TYPE, static_cast<UINT32>(std::strlen(p_text) + 1),
                          reinterpret_cast<const UINT8*>(p_text)) == TRUE;
}

// The provider and service names (each left out when null), then the public browse group.
inline bool sdp_add_names_and_browse(UINT32 handle, UINT16 provider_attr_id, const char* p_provider_name,
                                     const char* p_service_name) {
  bool ok = sdp_add_text_attr(handle, provider_attr_id, p_provider_name);
  ok &= sdp_add_text_attr(handle, ATTR_ID_SERVICE_NAME, p_service_name);
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) == TRUE;
  return ok;
}

// The head of a record for a service that runs one protocol straight over an L2CAP PSM: its one
// class, the protocol list (L2CAP with the PSM, then the protocol with its version) and the profile.
inline bool sdp_add_l2cap_service(UINT32 handle, UINT16 service_uuid, UINT16 psm, UINT16 protocol_uuid,
                                  UINT16 protocol_version, UINT16 profile_uuid, UINT16 profile_version) {
  bool ok = SDP_AddServiceClassIdList(handle, 1, &service_uuid) == TRUE;
  const tSDP_PROTOCOL_ELEM proto[2] = {{UUID_PROTOCOL_L2CAP, 1, {psm}}, {protocol_uuid, 1, {protocol_version}}};
  ok &= SDP_AddProtocolList(handle, 2, proto) == TRUE;
  ok &= SDP_AddProfileDescriptorList(handle, profile_uuid, profile_version) == TRUE;
  return ok;
}

// A text attribute of a found record: its bytes and length, as the peer sent them. Absent or of
// another type, the outputs stay as they were.
inline void sdp_read_text_attr(tSDP_DISC_REC* p_rec, UINT16 attr_id, char** pp_text, UINT16* p_len) {
  tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, attr_id);
  if (p_attr == nullptr || p_attr->type() != TEXT_STR_DESC_TYPE) return;
  *pp_text = reinterpret_cast<char*>(p_attr->attr_value.array);
  *p_len = p_attr->len();
}

// The first parameter of a protocol in the record's protocol list (its version, for most).
inline bool sdp_read_protocol_param(tSDP_DISC_REC* p_rec, UINT16 protocol_uuid, UINT16* p_param) {
  tSDP_PROTOCOL_ELEM elem{};
  if (!SDP_FindProtocolListElemInRec(p_rec, protocol_uuid, &elem) || elem.num_params < 1) return false;
  *p_param = elem.params[0];
  return true;
}

// Prepares the caller's database for a search of one 16-bit class, asking for the caller's
// attributes, or for the profile's defaults when the caller names none.
template <std::size_t N>
BOOLEAN sdp_init_class_search(tSDP_DISCOVERY_DB* p_db, UINT32 db_len, UINT16 service_uuid, UINT16 num_attr,
                              const UINT16* p_attrs, const UINT16 (&default_attrs)[N]) {
  if (p_attrs == nullptr || num_attr == 0) {
    p_attrs = default_attrs;
    num_attr = static_cast<UINT16>(N);
  }
  tBT_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = service_uuid;
  return SDP_InitDiscoveryDb(p_db, db_len, 1, &uuid, num_attr, p_attrs);
}
