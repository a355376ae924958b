// The AVRCP service records (target and controller) and the search for a peer's.
#include "stack/avrc/avrc_int.h"
#include "stack/sdp/sdp_record_util.h"

namespace {

constexpr UINT16 kAttrSupportedFeatures = 0x0311;
constexpr UINT16 kAttrProviderName = 0x0102;
// Must agree with the size of the features array in AVRC_AddRecord, which it also declares to SDP
// as the attribute's length.
constexpr UINT16 kFeaturesLen = 2;

// What a search asks for when the caller names no attributes.
constexpr UINT16 kDefaultAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                                    ATTR_ID_BT_PROFILE_DESC_LIST,  ATTR_ID_SERVICE_NAME,
                                    kAttrSupportedFeatures,        kAttrProviderName};

// Records and searches are keyed by the target or the remote-control class. The controller class
// is not accepted as an argument; AVRC_AddRecord adds it by itself.
bool AvrcClass(UINT16 uuid) {
  return uuid == UUID_SERVCLASS_AV_REM_CTRL_TARGET || uuid == UUID_SERVCLASS_AV_REMOTE_CONTROL;
}

void avrc_sdp_cback(UINT16 status) {
  AVRC_TRACE_API("avrc_sdp_cback status: %d", status);
  // The slot is free before the caller hears, so that it may search again from its callback.
  tAVRC_FIND_CBACK* p_cback = avrc_cb.p_cback;
  // Zero is the mark of a free slot that AVRC_FindService tests.
  avrc_cb.service_uuid = 0;
  avrc_cb.p_cback = nullptr;
  avrc_cb.p_db = nullptr;
  if (p_cback != nullptr) p_cback(status);
}

}  // namespace

// Fills a record that the caller has already created under sdp_handle. A failure does not remove
// what was added before it, so after AVRC_FAIL the caller is left with a partly filled record.
UINT16 AVRC_AddRecord(UINT16 service_uuid, const char* p_service_name, const char* p_provider_name,
                      UINT16 categories, UINT32 sdp_handle) {
  AVRC_TRACE_API("AVRC_AddRecord uuid: %x", service_uuid);
  if (!AvrcClass(service_uuid)) return AVRC_BAD_PARAM;

  bool ok;
  if (service_uuid == UUID_SERVCLASS_AV_REM_CTRL_TARGET) {
    ok = SDP_AddServiceClassIdList(sdp_handle, 1, &service_uuid) == TRUE;
  } else {
    // A controller is listed under both classes, so a peer searching for either one finds it.
    const UINT16 classes[2] = {UUID_SERVCLASS_AV_REMOTE_CONTROL, UUID_SERVCLASS_AV_REM_CTRL_CONTROL};
    ok = SDP_AddServiceClassIdList(sdp_handle, 2, classes) == TRUE;
  }
  const tSDP_PROTOCOL_ELEM proto[2] = {{UUID_PROTOCOL_L2CAP, 1, {AVCT_PSM}},
                                       {UUID_PROTOCOL_AVCTP, 1, {AVRC_AVCTP_VERSION}}};
  // The &= does not short-circuit: later attributes are still added after a failure, and a single
  // failure is enough to make the result AVRC_FAIL.
  ok &= SDP_AddProtocolList(sdp_handle, 2, proto) == TRUE;
  // The profile is named by the remote-control class for both roles, even in a target's record.
  ok &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_AV_REMOTE_CONTROL, AVRC_REV) == TRUE;
  tSDP_PROTO_LIST_ELEM browse{};
  browse.num_elems = 2;
  // The browsing channel has its own PSM, so it goes in the additional protocol list, apart from
  // the control channel above.
  browse.list_elem[0] = {UUID_PROTOCOL_L2CAP, 1, {AVCT_BR_PSM}};
  browse.list_elem[1] = {UUID_PROTOCOL_AVCTP, 1, {AVRC_AVCTP_VERSION}};
  ok &= SDP_AddAdditionProtoLists(sdp_handle, 1, &browse) == TRUE;
  // SDP integers are sent high byte first: categories 0x0123 becomes 0x01, 0x23.
  const UINT8 features[kFeaturesLen] = {static_cast<UINT8>(categories >> 8), static_cast<UINT8>(categories)};
  ok &= SDP_AddAttribute(sdp_handle, kAttrSupportedFeatures, UINT_DESC_TYPE, kFeaturesLen, features) == TRUE;
  ok &= sdp_add_names_and_browse(sdp_handle, kAttrProviderName, p_provider_name, p_service_name);
  return ok ? AVRC_SUCCESS : AVRC_FAIL;
}

// AVRC_SUCCESS means only that the search has started; its outcome comes through p_cback. The
// database must stay valid until then.
UINT16 AVRC_FindService(UINT16 service_uuid, const BD_ADDR bd_addr, const tAVRC_SDP_DB_PARAMS* p_db,
                        tAVRC_FIND_CBACK* p_cback) {
  AVRC_TRACE_API("AVRC_FindService uuid: %x bd_addr: %2x:%2x:%2x:%2x:%2x:%2x", service_uuid, bd_addr[0], bd_addr[1],
                 bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
  if (!AvrcClass(service_uuid) || p_db == nullptr || p_db->p_db == nullptr || p_cback == nullptr)
    return AVRC_BAD_PARAM;
  // Checked before the database is set up, so a refused call cannot reset one that the running
  // search is filling.
  if (avrc_cb.service_uuid != 0) return AVRC_NO_RESOURCES;  // one search at a time

  if (!sdp_init_class_search(p_db->p_db, p_db->db_len, service_uuid, p_db->num_attr, p_db->p_attrs, kDefaultAttrs))
    return AVRC_FAIL;

  // Stored before the request is made, so the callback finds them however early it runs.
  avrc_cb.p_db = p_db->p_db;
  avrc_cb.service_uuid = service_uuid;
  avrc_cb.p_cback = p_cback;
  if (!SDP_ServiceSearchAttributeRequest(bd_addr, p_db->p_db, avrc_sdp_cback)) {
    // Without this the slot would stay taken and every later search would be refused. The caller
    // learns of the failure from the return value, as p_cback is not called here.
    avrc_cb.service_uuid = 0;
    avrc_cb.p_cback = nullptr;
    avrc_cb.p_db = nullptr;
    return AVRC_FAIL;
  }
  return AVRC_SUCCESS;
}
