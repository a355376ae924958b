// The A2DP service record and the search for a peer's.
#include "stack/a2dp/a2d_api.h"
#include "stack/a2dp/a2d_int.h"
#include "stack/btu/btu_seams.h"
#include "stack/sdp/sdp_api.h"
#include "stack/sdp/sdp_record_util.h"

namespace {

// What a search asks for when the caller names no attributes.
constexpr UINT16 kDefaultAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                                    ATTR_ID_PROTOCOL_DESC_LIST,    ATTR_ID_SUPPORTED_FEATURES,
                                    ATTR_ID_SERVICE_NAME,          ATTR_ID_PROVIDER_NAME};
// A peer's feature mask is accepted only at exactly this length, the same length our own record is
// written with.
constexpr UINT16 kFeaturesLen = 2;

bool A2dpClass(UINT16 uuid) { return uuid == UUID_SERVCLASS_AUDIO_SOURCE || uuid == UUID_SERVCLASS_AUDIO_SINK; }

// Ends the search that A2D_FindService began. Whatever the status, a live search gives up its slot
// and its user is called; found is TRUE only when SDP succeeded and the database holds a record of
// the class. The service passed on is a local, so its address is good only during the callback.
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
      sdp_read_text_attr(p_rec, ATTR_ID_SERVICE_NAME, &service.p_service_name, &service.service_len);
      sdp_read_text_attr(p_rec, ATTR_ID_PROVIDER_NAME, &service.p_provider_name, &service.provider_len);
      tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_SUPPORTED_FEATURES);
      // Type and length are tested before the union is read as u16; an attribute of another shape
      // leaves features at 0, just like a missing one.
      if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == kFeaturesLen)
        service.features = p_attr->attr_value.u16;
      if (sdp_read_protocol_param(p_rec, UUID_PROTOCOL_AVDTP, &service.avdt_version))
        A2D_TRACE_DEBUG("avdt_version: 0x%04x", service.avdt_version);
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

  // The later steps run even when an earlier one failed, since &= does not short-circuit, so
  // A2D_FAIL can leave a partly filled record under the handle.
  bool ok = sdp_add_l2cap_service(sdp_handle, service_uuid, AVDT_PSM, UUID_PROTOCOL_AVDTP, a2d_cb.avdt_sdp_ver,
                                  UUID_SERVCLASS_ADV_AUDIO_DISTRIBUTION, A2D_VERSION);
  if (features != 0) {
    // SDP integers are big-endian: features 0x0102 goes out as 01 02.
    const UINT8 value[kFeaturesLen] = {static_cast<UINT8>(features >> 8), static_cast<UINT8>(features)};
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, kFeaturesLen, value) == TRUE;
  }
  ok &= sdp_add_names_and_browse(sdp_handle, ATTR_ID_PROVIDER_NAME, p_provider_name, p_service_name);
  return ok ? A2D_SUCCESS : A2D_FAIL;
}

UINT8 A2D_FindService(UINT16 service_uuid, const BD_ADDR bd_addr, const tA2D_SDP_DB_PARAMS* p_db,
                      tA2D_FIND_CBACK* p_cback) {
  A2D_TRACE_API("A2D_FindService uuid: %x", service_uuid);
  if (!A2dpClass(service_uuid) || p_db == nullptr || p_db->p_db == nullptr || p_cback == nullptr)
    return A2D_INVALID_PARAMS;
  // service_uuid doubles as the busy mark, which works because the class check above lets only the
  // two audio UUIDs through, and neither is 0.
  if (a2d_cb.find.service_uuid != 0) return A2D_BUSY;

  if (!sdp_init_class_search(p_db->p_db, p_db->db_len, service_uuid, p_db->num_attr, p_db->p_attrs, kDefaultAttrs))
    return A2D_FAIL;

  // The slot is filled before the request because a2d_sdp_cback ignores a completion while
  // service_uuid is 0. A refused request empties it again, or every later search would get
  // A2D_BUSY.
  a2d_cb.find = {p_db->p_db, service_uuid, p_cback};
  if (!SDP_ServiceSearchAttributeRequest(bd_addr, p_db->p_db, a2d_sdp_cback)) {
    a2d_cb.find = tA2D_FIND_CB{};
    return A2D_FAIL;
  }
  return A2D_SUCCESS;
}

void a2d_install_seams(void) { btu_seams.A2D_Init = A2D_Init; }
