// The DUN library: records, security and ports of serial-type services, and finding them on a peer.
#include "stack/rfcomm/dun_api.h"

#include <cstring>

#include "base/trace.h"
#include "stack/btm/btm_sec.h"
#include "stack/rfcomm/rfc_int.h"

namespace {

// Turns a service class UUID and a channel number into an SDP record, a security registration and
// an RFCOMM port, and reads channel, name and options back out of a peer's record. Listening and
// connecting register security for the channel first and open the port only if that worked. A
// search is asynchronous: DUN_FindService parks callback, database and UUID in dun_cb, and SdpDone
// takes them out again, picks a record and reports the outcome. DUN_Init resets that shared state,
// so it belongs before the other calls.
constexpr UINT32 DUN_TRACE_TYPE_ERROR = 0x00090000;
constexpr UINT32 DUN_TRACE_TYPE_API = 0x00090002;
constexpr UINT8 kDefaultTraceLevel = BT_TRACE_LEVEL_DEBUG;

constexpr UINT16 kDunUuid = 0x1103;
constexpr UINT16 kFaxUuid = 0x1111;
constexpr UINT16 kProfileVersion = 0x0102;
constexpr UINT32 kRfcommProtocol = 3;

// Security service ids of the security manager.
constexpr UINT8 kSecServiceDun = 3;
constexpr UINT8 kSecServiceFax = 9;
constexpr UINT8 kSecServiceSerial = 1;

// Attributes of the options byte.
constexpr UINT16 kAttrFaxClass1 = 0x0302;
constexpr UINT16 kAttrFaxClass20 = 0x0303;
constexpr UINT16 kAttrFaxClass2 = 0x0304;
constexpr UINT16 kAttrAudioFeedback = 0x0305;

struct OptionAttr {
  UINT16 attr_id;
  UINT8 bit;
};
// One table serves both directions: DUN_AddRecord writes an attribute per row from the options
// bits, and SdpDone turns a peer's attributes back into the same bits. A new row also needs a
// larger attrs array in DUN_FindService.
constexpr OptionAttr kFaxOptions[] = {{kAttrFaxClass1, DUN_OPTIONS_FAX_CLASS1},
                                      {kAttrFaxClass20, DUN_OPTIONS_FAX_CLASS20},
                                      {kAttrFaxClass2, DUN_OPTIONS_FAX_CLASS2}};

const BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// State of the single search. A non-null p_find_cb doubles as the busy flag. p_db is the caller's
// memory and has to stay valid until the callback has run.
struct tDUN_CB {
  tDUN_FIND_CBACK* p_find_cb;
  tSDP_DISCOVERY_DB* p_db;
  UINT16 find_uuid;
  UINT8 trace_level;
};
tDUN_CB dun_cb;

// The level is tested before the call, so the arguments are not evaluated when the message is
// filtered out.
#define DUN_TRACE_ERROR(...) \
  do { if (dun_cb.trace_level >= BT_TRACE_LEVEL_ERROR) TraceMsg(DUN_TRACE_TYPE_ERROR, __VA_ARGS__); } while (0)
#define DUN_TRACE_API(...) \
  do { if (dun_cb.trace_level >= BT_TRACE_LEVEL_API) TraceMsg(DUN_TRACE_TYPE_API, __VA_ARGS__); } while (0)

// Every UUID other than DUN and fax shares the serial id.
UINT8 SecServiceId(UINT16 uuid) {
  if (uuid == kDunUuid) return kSecServiceDun;
  if (uuid == kFaxUuid) return kSecServiceFax;
  return kSecServiceSerial;
}

// Callers pass masked bits: 0x08 & 0x08 is 8, becomes true, and is stored as the octet 1.
bool AddBoolean(UINT32 handle, UINT16 attr_id, bool value) {
  const UINT8 v = value ? 1 : 0;
  return SDP_AddAttribute(handle, attr_id, BOOLEAN_DESC_TYPE, 1, &v);
}

// An attribute the peer left out counts as off, the same as one present with value 0.
bool IsSet(tSDP_DISC_REC* p_rec, UINT16 attr_id) {
  const tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, attr_id);
  return p_attr != nullptr && p_attr->attr_value.u8 != 0;
}

void SdpDone(UINT16 status) {
  DUN_TRACE_API("dun_sdp_cback status: %d", status);
  tDUN_FIND_CBACK* const p_cb = dun_cb.p_find_cb;
  tSDP_DISCOVERY_DB* const p_db = dun_cb.p_db;
  const UINT16 uuid = dun_cb.find_uuid;
  // The search is over before the caller hears of it: it may start the next one from its callback.
  dun_cb.p_find_cb = nullptr;
  dun_cb.p_db = nullptr;
  // No callback means nobody to tell, as when DUN_Init cleared the state during the search.
  if (p_cb == nullptr) return;
  if (status == SDP_SUCCESS) {
    // Passing the previous record resumes the walk behind it; the first record with a usable
    // channel wins.
    for (tSDP_DISC_REC* p_rec = SDP_FindServiceInDb(p_db, uuid, nullptr); p_rec != nullptr;
         p_rec = SDP_FindServiceInDb(p_db, uuid, p_rec)) {
      tSDP_PROTOCOL_ELEM elem{};
      // Without an RFCOMM parameter there is no channel to connect to, so the next record gets its
      // chance.
      if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem) || elem.num_params == 0) continue;
      const char* p_name = "";
      UINT16 name_len = 0;
      if (tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME)) {
        p_name = reinterpret_cast<const char*>(p_attr->attr_value.array);
        name_len = p_attr->len();
      }
      // A record with audio feedback and fax class 2 set gives 0x01 | 0x08 = 0x09.
      UINT16 options = IsSet(p_rec, kAttrAudioFeedback) ? DUN_OPTIONS_AUDIO : 0;
      for (const OptionAttr& o : kFaxOptions)
        if (IsSet(p_rec, o.attr_id)) options |= o.bit;
      // p_name points into the search database: the callback has to copy the name before it reuses
      // that memory for another search.
      p_cb(TRUE, static_cast<UINT8>(elem.params[0]), p_name, name_len, options);
      return;
    }
  }
  // Reached when the search failed, found no record, or found only records without a channel.
  p_cb(FALSE, 0, "", 0, 0);
}

}  // namespace

void DUN_Init(void) {
  dun_cb = {};
  dun_cb.trace_level = kDefaultTraceLevel;
}

// Fills a record whose handle the caller supplies. A failed step does not stop the later ones;
// `ok` only collects the results, so after TRUE the record may be partly filled.
BOOLEAN DUN_AddRecord(UINT16 uuid, const char* p_service_name, UINT8 scn, UINT8 options, UINT32 sdp_handle) {
  DUN_TRACE_API("DUN_AddRecord uuid: %x", uuid);
  tSDP_PROTOCOL_ELEM proto[2] = {};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto[1].num_params = 1;
  proto[1].params[0] = scn;
  bool ok = SDP_AddProtocolList(sdp_handle, 2, proto);
  ok &= SDP_AddServiceClassIdList(sdp_handle, 1, &uuid) != FALSE;
  if (p_service_name != nullptr) {
    // The stored length counts the terminator: "Fax" takes 4 octets.
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                           static_cast<UINT32>(std::strlen(p_service_name) + 1),
                           reinterpret_cast<const UINT8*>(p_service_name)) != FALSE;
  }
  if (uuid == kDunUuid || uuid == kFaxUuid)
    ok &= AddBoolean(sdp_handle, kAttrAudioFeedback, options & DUN_OPTIONS_AUDIO);
  if (uuid == kFaxUuid) {
    for (const OptionAttr& o : kFaxOptions) ok &= AddBoolean(sdp_handle, o.attr_id, options & o.bit);
  }
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) != FALSE;
  if (uuid != kFaxUuid) ok &= SDP_AddProfileDescriptorList(sdp_handle, uuid, kProfileVersion) != FALSE;
  return ok ? FALSE : TRUE;
}

BOOLEAN DUN_Listen(UINT16 uuid, const char* p_service_name, UINT8 scn, UINT16 mtu, UINT16 security,
                   UINT16* p_handle, tPORT_CALLBACK* p_cback) {
  DUN_TRACE_API("DUN_Listen uuid: %x", uuid);
  // Security goes first, so that no port is open on a channel without its level registered.
  if (!BTM_SetSecurityLevel(FALSE, p_service_name != nullptr ? p_service_name : "", SecServiceId(uuid), security,
                            BT_PSM_RFCOMM, kRfcommProtocol, scn))
    return TRUE;
  return RFCOMM_CreateConnection(uuid, scn, TRUE, mtu, kAnyAddr, p_handle, p_cback) != PORT_SUCCESS;
}

BOOLEAN DUN_Connect(UINT16 uuid, const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, UINT16 security, UINT16* p_handle,
                    tPORT_CALLBACK* p_cback) {
  DUN_TRACE_API("DUN_Connect uuid: %x", uuid);
  if (!BTM_SetSecurityLevel(TRUE, "", SecServiceId(uuid), security, BT_PSM_RFCOMM, kRfcommProtocol, scn))
    return TRUE;
  return RFCOMM_CreateConnection(uuid, scn, FALSE, mtu, bd_addr, p_handle, p_cback) != PORT_SUCCESS;
}

BOOLEAN DUN_Close(UINT16 handle) {
  DUN_TRACE_API("DUN_close");
  return RFCOMM_RemoveConnection(handle) != PORT_SUCCESS;
}

// Unlike DUN_Close, this also drops the port's management callback and its keep-handle flag, so it
// is the call that ends a listening port.
BOOLEAN DUN_Shutdown(UINT16 handle) {
  DUN_TRACE_API("DUN_Shutdown");
  return RFCOMM_RemoveServer(handle) != PORT_SUCCESS;
}

BOOLEAN DUN_FindService(UINT16 uuid, const BD_ADDR bd_addr, tSDP_DISCOVERY_DB* p_db, UINT16 db_len,
                        tDUN_FIND_CBACK* p_cback) {
  DUN_TRACE_API("DUN_FindService uuid: %x", uuid);
  // One search at a time: a second would take over the first one's callback and database.
  if (dun_cb.p_find_cb != nullptr) {
    DUN_TRACE_ERROR("DUN_FindService: a search is running");
    return TRUE;
  }
  UINT16 attrs[8] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                     ATTR_ID_SERVICE_NAME, kAttrAudioFeedback};
  UINT16 num_attrs = 5;
  if (uuid == kFaxUuid) {
    // Five common attributes plus three fax rows fill the eight slots exactly.
    for (const OptionAttr& o : kFaxOptions) attrs[num_attrs++] = o.attr_id;
  }
  tBT_UUID filter{};
  filter.len = 2;
  filter.uu.uuid16 = uuid;
  if (!SDP_InitDiscoveryDb(p_db, db_len, 1, &filter, num_attrs, attrs)) return TRUE;
  // The state is stored before the request goes out, so SdpDone finds it however early it is
  // called. A refused request has to undo it, or later searches would be turned away as busy.
  dun_cb.p_db = p_db;
  dun_cb.find_uuid = uuid;
  dun_cb.p_find_cb = p_cback;
  if (!SDP_ServiceSearchAttributeRequest(bd_addr, p_db, SdpDone)) {
    dun_cb.p_find_cb = nullptr;
    dun_cb.p_db = nullptr;
    return TRUE;
  }
  return FALSE;
}

UINT8 DUN_SetTraceLevel(UINT8 level) {
  if (level != 0xFF) dun_cb.trace_level = level;
  return dun_cb.trace_level;
}
