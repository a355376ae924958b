// The VDP service record and the search for a peer's.
#include "stack/btu/btu_seams.h"
#include "stack/sdp/sdp_api.h"
#include "stack/sdp/sdp_record_util.h"
#include "stack/vdp/vdp_api.h"
#include "stack/vdp/vdp_int.h"

namespace {

// What a search asks for when the caller names no attributes.
constexpr UINT16 kDefaultAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                                    ATTR_ID_SERVICE_NAME, ATTR_ID_PROTOCOL_DESC_LIST,
                                    VDP_ATTR_ID_PROVIDER_NAME};

bool VdpClass(UINT16 uuid) { return uuid == UUID_SERVCLASS_VIDEO_SOURCE || uuid == UUID_SERVCLASS_VIDEO_SINK; }

// SDP calls this when the request ends. A failed status, or a database without a matching record,
// still reaches the caller, with found FALSE and an all-zero service.
void vdp_sdp_cback(UINT16 status) {
  VDP_TRACE_API("vdp_sdp_cback status: %d", status);
  tVDP_Service service{};
  // A search that an init forgot (stack restart) has nobody left to tell.
  if (vdp_cb.find.service_uuid == 0) return;
  BOOLEAN found = FALSE;
  if (status == SDP_SUCCESS) {
    tSDP_DISC_REC* p_rec = SDP_FindServiceInDb(vdp_cb.find.p_db, vdp_cb.find.service_uuid, nullptr);
    if (p_rec != nullptr) {
      found = TRUE;
      sdp_read_text_attr(p_rec, ATTR_ID_SERVICE_NAME, &service.p_service_name, &service.service_len);
      sdp_read_text_attr(p_rec, VDP_ATTR_ID_PROVIDER_NAME, &service.p_provider_name, &service.provider_len);
      if (sdp_read_protocol_param(p_rec, VDP_PROTOCOL_AVDTP, &service.avdt_version))
        VDP_TRACE_DEBUG("avdt_version: 0x%04x", service.avdt_version);
    }
  }
  // The slot is free before the caller hears, so that it may search again from its callback.
  tVDP_FIND_CBACK* p_cback = vdp_cb.find.p_cback;
  // Clearing the slot wipes p_cback too, which is why it was copied out first.
  vdp_cb.find = tVDP_FIND_CB{};
  // The service struct lives on this stack frame, so the callback must copy any fields it wants to
  // keep.
  if (p_cback != nullptr) p_cback(found, &service);
}

}  // namespace

UINT8 VDP_AddRecord(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                    UINT32 sdp_handle) {
  VDP_TRACE_API("VDP_AddRecord uuid: %x", service_uuid);
  if (sdp_handle == 0 || !VdpClass(service_uuid)) return VDP_INVALID_PARAMS;

  bool ok = sdp_add_l2cap_service(sdp_handle, service_uuid, VDP_AVDT_PSM, VDP_PROTOCOL_AVDTP, VDP_AVDT_VERSION,
                                  UUID_SERVCLASS_VIDEO_DISTRIBUTION, VDP_VERSION);
  // The &= does not short-circuit: names and browse group are attempted even when the first step
  // failed, and either failure gives VDP_FAIL.
  ok &= sdp_add_names_and_browse(sdp_handle, VDP_ATTR_ID_PROVIDER_NAME, p_provider_name, p_service_name);
  return ok ? VDP_SUCCESS : VDP_FAIL;
}

UINT8 VDP_FindService(UINT16 service_uuid, const BD_ADDR bd_addr, const tVDP_SDP_DB_PARAMS* p_db,
                      tVDP_FIND_CBACK* p_cback) {
  VDP_TRACE_API("VDP_FindService uuid: %x", service_uuid);
  if (!VdpClass(service_uuid) || p_db == nullptr || p_db->p_db == nullptr || p_cback == nullptr)
    return VDP_INVALID_PARAMS;
  // Must precede the database setup below, so that a refused call does not disturb a database that
  // the running search may be using.
  if (vdp_cb.find.service_uuid != 0) return VDP_BUSY;

  // The slot is still empty here, so a failed setup has nothing to undo.
  if (!sdp_init_class_search(p_db->p_db, p_db->db_len, service_uuid, p_db->num_attr, p_db->p_attrs, kDefaultAttrs))
    return VDP_FAIL;

  // Filled before the request goes out, because vdp_sdp_cback drops any result it gets while
  // service_uuid is 0.
  vdp_cb.find = {p_db->p_db, service_uuid, p_cback};
  if (!SDP_ServiceSearchAttributeRequest(bd_addr, p_db->p_db, vdp_sdp_cback)) {
    // A refused request has to free the slot again, or each later search would return VDP_BUSY.
    vdp_cb.find = tVDP_FIND_CB{};
    return VDP_FAIL;
  }
  return VDP_SUCCESS;
}

void vdp_install_seams(void) { btu_seams.VDP_Init = VDP_Init; }
