// The A2DP service record and the search for a peer's.
#include <cstring>

#include "stack/a2dp/a2d_api.h"
#include "stack/a2dp/a2d_int.h"
#include "stack/btu/btu_seams.h"
#include "stack/sdp/sdp_api.h"

namespace {

// What a search asks for when the caller names no attributes.
constexpr UINT16 kDefaultAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                                    ATTR_ID_PROTOCOL_DESC_LIST,    ATTR_ID_SUPPORTED_FEATURES,
                                    ATTR_ID_SERVICE_NAME,          ATTR_ID_PROVIDER_NAME};
constexpr UINT16 kFeaturesLen = 2;

bool A2dpClass(UINT16 uuid) { return uuid == UUID_SERVCLASS_AUDIO_SOURCE || uuid == UUID_SERVCLASS_AUDIO_SINK; }

bool AddText(UINT32 handle, UINT16 attr_id, const char* p_text) {
  if (p_text == nullptr) return true;
  return SDP_AddAttribute(handle, attr_id, TEXT_STR_DESC_TYPE, static_cast<UINT32>(std::strlen(p_text) + 1),
                          reinterpret_cast<const UINT8*>(p_text)) == TRUE;
}

// A text attribute of the record: its bytes and length, as the peer sent them.
void ReadText(tSDP_DISC_REC* p_rec, UINT16 attr_id, char** pp_text, UINT16* p_len) {
  tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, attr_id);
  if (p_attr == nullptr || p_attr->type() != TEXT_STR_DESC_TYPE) return;
  *pp_text = reinterpret_cast<char*>(p_attr->attr_value.array);
  *p_len = p_attr->len();
}

void a2d_sdp_cback(UINT16 status) {
  A2D_TRACE_API("a2d_sdp_cback status: %d", status);
  tA2D_Service service{};
  // A search that an init forgot (stack restart) has nobody left to tell.
  if (a2d_cb.find.service_uuid == 0) return;
  BOOLEAN found = FALSE;
  if (status == SDP_SUCCESS) {
    tSDP_DISC_REC* p_rec = SDP_FindServiceInDb(a2d_cb.find.p_db, a2d_cb.find.service_uuid, nullptr);
    if (p_rec != nullptr) {
      found = TRUE;
      ReadText(p_rec, ATTR_ID_SERVICE_NAME, &service.p_service_name, &service.service_len);
      ReadText(p_rec, ATTR_ID_PROVIDER_NAME, &service.p_provider_name, &service.provider_len);
      tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_SUPPORTED_FEATURES);
      if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == kFeaturesLen)
        service.features = p_attr->attr_value.u16;
      tSDP_PROTOCOL_ELEM elem{};
      if (SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_AVDTP, &elem) && elem.num_params >= 1) {
        service.avdt_version = elem.params[0];
        A2D_TRACE_DEBUG("avdt_version: 0x%04x", service.avdt_version);
      }
    }
  }
  // The slot is free before the caller hears, so that it may search again from its callback.
  tA2D_FIND_CBACK* p_cback = a2d_cb.find.p_cback;
  a2d_cb.find = tA2D_FIND_CB{};
  if (p_cback != nullptr) p_cback(found, &service);
}

}  // namespace

UINT8 A2D_AddRecord(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                    UINT16 features, UINT32 sdp_handle) {
  A2D_TRACE_API("A2D_AddRecord uuid: %x", service_uuid);
  if (sdp_handle == 0 || !A2dpClass(service_uuid)) return A2D_INVALID_PARAMS;

  bool ok = SDP_AddServiceClassIdList(sdp_handle, 1, &service_uuid) == TRUE;
  const tSDP_PROTOCOL_ELEM proto[2] = {{UUID_PROTOCOL_L2CAP, 1, {AVDT_PSM}},
                                       {UUID_PROTOCOL_AVDTP, 1, {a2d_cb.avdt_sdp_ver}}};
  ok &= SDP_AddProtocolList(sdp_handle, 2, proto) == TRUE;
  ok &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_ADV_AUDIO_DISTRIBUTION, A2D_VERSION) == TRUE;
  if (features != 0) {
    const UINT8 value[kFeaturesLen] = {static_cast<UINT8>(features >> 8), static_cast<UINT8>(features)};
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, kFeaturesLen, value) == TRUE;
  }
  ok &= AddText(sdp_handle, ATTR_ID_PROVIDER_NAME, p_provider_name);
  ok &= AddText(sdp_handle, ATTR_ID_SERVICE_NAME, p_service_name);
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) == TRUE;
  return ok ? A2D_SUCCESS : A2D_FAIL;
}

UINT8 A2D_FindService(UINT16 service_uuid, const BD_ADDR bd_addr, const tA2D_SDP_DB_PARAMS* p_db,
                      tA2D_FIND_CBACK* p_cback) {
  A2D_TRACE_API("A2D_FindService uuid: %x", service_uuid);
  if (!A2dpClass(service_uuid) || p_db == nullptr || p_db->p_db == nullptr || p_cback == nullptr)
    return A2D_INVALID_PARAMS;
  if (a2d_cb.find.service_uuid != 0) return A2D_BUSY;

  const UINT16* p_attrs = p_db->p_attrs;
  UINT16 num_attr = p_db->num_attr;
  if (p_attrs == nullptr || num_attr == 0) {
    p_attrs = kDefaultAttrs;
    num_attr = sizeof(kDefaultAttrs) / sizeof(kDefaultAttrs[0]);
  }
  tBT_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = service_uuid;
  if (!SDP_InitDiscoveryDb(p_db->p_db, p_db->db_len, 1, &uuid, num_attr, p_attrs)) return A2D_FAIL;

  a2d_cb.find = {p_db->p_db, service_uuid, p_cback};
  if (!SDP_ServiceSearchAttributeRequest(bd_addr, p_db->p_db, a2d_sdp_cback)) {
    a2d_cb.find = tA2D_FIND_CB{};
    return A2D_FAIL;
  }
  return A2D_SUCCESS;
}

void a2d_install_seams(void) { btu_seams.A2D_Init = A2D_Init; }
