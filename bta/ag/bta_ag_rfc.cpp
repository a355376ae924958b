// The audio gateway's service records, RFCOMM servers and client connection, its discovery of the
// device's records, and the reading of received bytes into the AT parser.
#include <cstring>

#include "bta/ag/bta_ag_int.h"
#include "stack/btm/btm_acl.h"

namespace {

// Connects the gateway to a device over RFCOMM in either direction. An outgoing open closes the
// servers, searches the device's records for a channel and then connects. An incoming one arrives
// on a server port, which itself becomes the connection, and the search follows. The stack's
// callbacks find the instance by its number and post events, which come back as the action
// functions below. Instances share the records, channel numbers and orphaned databases in
// bta_ag_cb, while role, port handles and the running search's database belong to the instance. A
// port or record handle of 0 means there is none.
constexpr UINT16 UUID_SERVCLASS_HEADSET = 0x1108;
constexpr UINT16 UUID_SERVCLASS_HEADSET_HS = 0x1131;
constexpr UINT16 UUID_SERVCLASS_HEADSET_AUDIO_GATEWAY = 0x1112;
constexpr UINT16 UUID_SERVCLASS_HF_HANDSFREE = 0x111E;
constexpr UINT16 UUID_SERVCLASS_AG_HANDSFREE = 0x111F;
constexpr UINT16 UUID_SERVCLASS_GENERIC_AUDIO = 0x1203;
constexpr UINT16 HSP_VERSION = 0x0102;
constexpr UINT16 HSP_VERSION_1_0 = 0x0100;
constexpr UINT16 HSP_VERSION_HS_CLASS_MIN = 0x0101;  // above this the search also asks for 0x1131
constexpr UINT16 HFP_VERSION = 0x0107;
constexpr UINT16 HFP_VERSION_DEFAULT = 0x0101;
constexpr UINT16 ATTR_ID_NETWORK = 0x0301;
constexpr UINT16 ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL = 0x0302;
constexpr UINT16 ATTR_ID_SUPPORTED_FEATURES = 0x0311;
constexpr UINT32 kSdpFeatureMask = 0x001F;  // feature bits 0..4 go into the record as they are
constexpr UINT16 kSdpFeatureWbs = 0x0020;   // set in the record for codec negotiation
constexpr UINT16 kDiscDbSize = 2200;
constexpr UINT16 kRfcMtu = 256;
constexpr UINT16 kRxChunk = 512;
constexpr UINT32 kPortEventMask = PORT_EV_RXCHAR | PORT_EV_TXEMPTY;
constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kSecProtoRfcomm = 3;
constexpr BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// These tables, profile[] and serv_handle[] share one index, which is also what conn_service
// holds: 0 for the headset gateway, 1 for the hands-free gateway. Reordering one of them alone
// would mix up the two services.
const UINT16 kServiceUuid[BTA_AG_NUM_IDX] = {UUID_SERVCLASS_HEADSET_AUDIO_GATEWAY, UUID_SERVCLASS_AG_HANDSFREE};
const UINT8 kSecServiceId[BTA_AG_NUM_IDX] = {10, 19};
const UINT8 kServiceId[BTA_AG_NUM_IDX] = {BTA_HSP_SERVICE_ID_AG, BTA_HFP_SERVICE_ID_AG};

// Turns a table index into its service bit by shifting the headset bit. This holds only while the
// hands-free bit is the next one above the headset bit.
UINT32 service_mask(UINT8 idx) { return BTA_HSP_SERVICE_MASK_AG << idx; }

// ----- Callbacks bound to handles (the stack passes no context) ------------------------------------

tBTA_AG_SCB* scb_quiet(UINT16 handle) {
  // Handles count from 1, so handle 1 is scb[0] and 0 never names an instance. An instance
  // released since the callback was registered also gives null, and the callers then drop the
  // event.
  if (handle < 1 || handle > BTA_AG_NUM_SCB) return nullptr;
  tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[handle - 1];
  return p_scb->in_use ? p_scb : nullptr;
}

// Ends a search. The orphan slot is looked at before the instance, because the database of a
// cancelled search has to be freed even when its instance is no longer in use. Otherwise the role
// set before the search decides whether bta_ag_disc_int_res or bta_ag_disc_acp_res style handling
// follows.
void sdp_cback(UINT16 handle, UINT16 status) {
  APPL_TRACE_DEBUG("bta_ag_sdp_cback status:0x%x", status);
  // A reference to the slot, so that clearing it below empties bta_ag_cb and the database cannot
  // be freed a second time. The handle is a template constant from 1 to 3, which keeps the index
  // in range.
  tSDP_DISCOVERY_DB*& p_orphan = bta_ag_cb.p_orphan_db[handle - 1];
  if (p_orphan != nullptr) {
    // A cancelled search, or one of an instance released meanwhile: its result goes nowhere.
    GKI_freebuf(p_orphan);
    p_orphan = nullptr;
    return;
  }
  tBTA_AG_SCB* p_scb = scb_quiet(handle);
  if (p_scb == nullptr) return;
  bta_ag_post_u16(handle, p_scb->role == BTA_AG_ROLE_INT ? BTA_AG_DISC_INT_RES_EVT : BTA_AG_DISC_ACP_RES_EVT, status);
}

// Turns port state changes into open and close events. Success means the port came up, and any
// other code is taken as its end.
void mgmt_cback(UINT16 handle, UINT32 code, UINT16 port_handle) {
  tBTA_AG_SCB* p_scb = scb_quiet(handle);
  APPL_TRACE_DEBUG("ag_mgmt_cback : code = %d, port_handle = %d, handle = %d", code, port_handle, handle);
  if (p_scb == nullptr) return;
  if (code != static_cast<UINT32>(PORT_SUCCESS)) {
    // Only the end of the current connection counts. A server port that goes away while it is not
    // the connection must not tear the instance down.
    if (port_handle != p_scb->conn_handle) {
      APPL_TRACE_DEBUG("ag_mgmt_cback ignoring handle:%d", port_handle);
      return;
    }
    bta_ag_post_u16(handle, BTA_AG_RFC_CLOSE_EVT, port_handle);
    return;
  }
  bool ours = false;
  // With no connection yet, the port must be one of this instance's servers, which is an incoming
  // connection. Otherwise conn_handle was already filled in by bta_ag_rfc_do_open, and only that
  // port may report success. The test for h != 0 keeps an empty server slot from matching a port
  // handle of 0.
  if (p_scb->conn_handle == 0) {
    for (UINT16 h : p_scb->serv_handle) ours = ours || (h != 0 && h == port_handle);
  } else {
    ours = port_handle == p_scb->conn_handle;
  }
  if (!ours) {
    APPL_TRACE_ERROR("bta_ag_mgmt_cback: PORT_SUCCESS, ignoring handle = %d", port_handle);
    return;
  }
  bta_ag_post_u16(handle, BTA_AG_RFC_OPEN_EVT, port_handle);
}

// Handles events of the connected port only. The data event is posted for a transmit-empty event
// too, which does no harm: bta_ag_rfc_data then reads nothing and stops.
void port_cback(UINT16 handle, UINT32 events, UINT16 port_handle) {
  tBTA_AG_SCB* p_scb = scb_quiet(handle);
  if (p_scb == nullptr) return;
  if (port_handle != p_scb->conn_handle) {
    APPL_TRACE_DEBUG("ag_port_cback ignoring handle:%d conn_handle = %d other handle = %d", port_handle,
                     p_scb->conn_handle, handle);
    return;
  }
  if (events & PORT_EV_TXEMPTY) bta_sys_notify_idle(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  bta_ag_post(handle, BTA_AG_RFC_DATA_EVT);
}

// One function is generated for each handle, and the handle is its template argument. That is how
// a callback without a context parameter still knows its instance.
template <UINT16 H>
void sdp_cback_n(UINT16 status) { sdp_cback(H, status); }
template <UINT16 H>
void mgmt_cback_n(UINT32 code, UINT16 port_handle) { mgmt_cback(H, code, port_handle); }
template <UINT16 H>
void port_cback_n(UINT32 events, UINT16 port_handle) { port_cback(H, events, port_handle); }

// Entry 0 serves handle 1, and cb_index() picks the entry. The three tables need an entry for each
// instance, so a larger BTA_AG_NUM_SCB needs more entries here, or cb_index() would run past the
// end.
tSDP_DISC_CMPL_CB* const kSdpCbacks[] = {sdp_cback_n<1>, sdp_cback_n<2>, sdp_cback_n<3>};
tPORT_CALLBACK* const kMgmtCbacks[] = {mgmt_cback_n<1>, mgmt_cback_n<2>, mgmt_cback_n<3>};
tPORT_CALLBACK* const kPortCbacks[] = {port_cback_n<1>, port_cback_n<2>, port_cback_n<3>};

UINT16 cb_index(const tBTA_AG_SCB* p_scb) { return static_cast<UINT16>(bta_ag_scb_to_idx(p_scb) - 1); }

// Can be called at any time: with no database it does nothing, and clearing the pointer makes a
// second call harmless. A database that a running search still writes to must go through
// bta_ag_cancel_disc instead.
void free_db(tBTA_AG_SCB* p_scb) {
  if (p_scb->p_disc_db == nullptr) return;
  GKI_freebuf(p_scb->p_disc_db);
  p_scb->p_disc_db = nullptr;
}

BOOLEAN add_record(UINT16 uuid, const char* p_name, UINT8 scn, UINT32 features, UINT32 sdp_handle) {
  APPL_TRACE_DEBUG("bta_ag_add_record uuid: %x", uuid);
  // The results are gathered with &=, so a failed attribute does not keep the later ones from
  // being added, and TRUE means that all of them went in.
  BOOLEAN ok = TRUE;
  tSDP_PROTOCOL_ELEM proto[2] = {};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto[1].num_params = 1;
  proto[1].params[0] = scn;
  ok &= SDP_AddProtocolList(sdp_handle, 2, proto);
  const UINT16 classes[] = {uuid, UUID_SERVCLASS_GENERIC_AUDIO};
  ok &= SDP_AddServiceClassIdList(sdp_handle, 2, classes);
  const bool hfp = uuid == UUID_SERVCLASS_AG_HANDSFREE;
  // The profile descriptor names the device's side of the profile, not the gateway's own class: a
  // hands-free gateway record lists 0x111E with version 0x0107, a headset gateway record lists
  // 0x1108 with version 0x0102.
  ok &= SDP_AddProfileDescriptorList(sdp_handle, hfp ? UUID_SERVCLASS_HF_HANDSFREE : UUID_SERVCLASS_HEADSET,
                                     hfp ? HFP_VERSION : HSP_VERSION);
  // A missing or empty name leaves the attribute out. The length counts the terminating zero, so a
  // name of five letters is stored with length 6.
  if (p_name != nullptr && p_name[0] != '\0') {
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                           static_cast<UINT32>(std::strlen(p_name) + 1), reinterpret_cast<const UINT8*>(p_name));
  }
  if (hfp) {
    const UINT8 network = (features & BTA_AG_FEAT_REJECT) ? 1 : 0;
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_NETWORK, UINT_DESC_TYPE, 1, &network);
    // The codec feature has its own bit position in the record, so it is mapped by hand while bits
    // 0 to 4 are copied. With all five set and the codec feature on, the value is 0x001F | 0x0020
    // = 0x003F.
    UINT16 sdp_features = static_cast<UINT16>(features & kSdpFeatureMask);
    if (features & BTA_AG_FEAT_CODEC) sdp_features |= kSdpFeatureWbs;
    // Attribute values go into the record with the high byte first, whatever the byte order of the
    // host: 0x003F becomes 0x00, 0x3F.
    const UINT8 value[2] = {static_cast<UINT8>(sdp_features >> 8), static_cast<UINT8>(sdp_features)};
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, value);
  }
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return ok;
}

void set_port_callbacks(tBTA_AG_SCB* p_scb, UINT16 port) {
  bta_ag_lower.PORT_SetEventMask(port, kPortEventMask);
  bta_ag_lower.PORT_SetEventCallback(port, kPortCbacks[cb_index(p_scb)]);
}

}  // namespace

// The records belong to the module, not to the instance. If another instance already created the
// record of a service, it is left as it is, so name and features are those of the first instance
// that registered the service.
void bta_ag_create_records(tBTA_AG_SCB* p_scb, const tBTA_AG_API_REGISTER* p_reg) {
  for (UINT8 i = 0; i < BTA_AG_NUM_IDX; ++i) {
    tBTA_AG_PROFILE& prof = bta_ag_cb.profile[i];
    if (!(p_scb->reg_services & service_mask(i)) || prof.sdp_handle != 0) continue;
    prof.sdp_handle = SDP_CreateRecord();
    // The channel number has to exist before add_record, which writes it into the protocol list.
    // bta_ag_start_servers later listens on the same number, so what the record announces and what
    // is served agree.
    prof.scn = BTM_AllocateSCN();
    add_record(kServiceUuid[i], p_reg->p_name[i], prof.scn, p_scb->features, prof.sdp_handle);
    bta_sys_eir_add_uuid(kServiceUuid[i]);
  }
  p_scb->hsp_version = HSP_VERSION;
}

// Removes a record only when no other living instance still offers the service. If one instance
// has both services and another only hands-free, removing the first deletes the headset record and
// keeps the hands-free one with its channel.
void bta_ag_del_records(tBTA_AG_SCB* p_scb) {
  UINT32 needed = 0;
  // An instance that is itself being released does not count as a user. Otherwise two instances
  // going away together would each keep the record for the other.
  for (const tBTA_AG_SCB& other : bta_ag_cb.scb)
    if (&other != p_scb && other.in_use && !other.dealloc) needed |= other.reg_services;
  for (UINT8 i = 0; i < BTA_AG_NUM_IDX; ++i) {
    tBTA_AG_PROFILE& prof = bta_ag_cb.profile[i];
    if (!(p_scb->reg_services & service_mask(i)) || (needed & service_mask(i))) continue;
    APPL_TRACE_DEBUG("bta_ag_del_records %d", i);
    if (prof.sdp_handle != 0) {
      SDP_DeleteRecord(prof.sdp_handle);
      prof.sdp_handle = 0;
    }
    if (prof.scn != 0) {
      BTM_FreeSCN(prof.scn);
      prof.scn = 0;
    }
    bta_ag_lower.BTM_SecClrService(kSecServiceId[i]);
    bta_sys_eir_remove_uuid(kServiceUuid[i]);
  }
}

void bta_ag_start_servers(tBTA_AG_SCB* p_scb, UINT32 services) {
  for (UINT8 i = 0; i < BTA_AG_NUM_IDX; ++i) {
    // A server already there keeps listening; a second one would only leak.
    if (!(services & service_mask(i)) || p_scb->serv_handle[i] != 0) continue;
    const UINT8 scn = bta_ag_cb.profile[i].scn;
    // The security level for the channel is set before the server exists, so that no connection
    // can arrive ahead of it. FALSE marks the accepting side; bta_ag_rfc_do_open passes TRUE for
    // the same service.
    bta_ag_lower.BTM_SetSecurityLevel(FALSE, "", kSecServiceId[i], p_scb->serv_sec_mask, kPsmRfcomm,
                                      kSecProtoRfcomm, scn);
    const int rc = bta_ag_lower.RFCOMM_CreateConnection(kServiceUuid[i], scn, TRUE, kRfcMtu, kAnyAddr,
                                                        &p_scb->serv_handle[i], kMgmtCbacks[cb_index(p_scb)]);
    // A service that fails is left without a server, and the loop still tries the other one. The
    // handle is set back to 0 so that a later call tries again and bta_ag_close_servers does not
    // remove a port that was never opened.
    if (rc != PORT_SUCCESS) {
      APPL_TRACE_DEBUG("bta_ag_start_servers: RFCOMM_CreateConnection returned error:%d", rc);
      p_scb->serv_handle[i] = 0;
      continue;
    }
    // Pass-through mode would hand received bytes to the application here; it is dormant.
    set_port_callbacks(p_scb, p_scb->serv_handle[i]);
  }
}

// Clears each handle it removes, so calling it again or for services without a server does
// nothing. bta_ag_rfc_acp_open relies on the mask to spare the port that has just become the
// connection.
void bta_ag_close_servers(tBTA_AG_SCB* p_scb, UINT32 services) {
  for (UINT8 i = 0; i < BTA_AG_NUM_IDX; ++i) {
    if (!(services & service_mask(i)) || p_scb->serv_handle[i] == 0) continue;
    bta_ag_lower.RFCOMM_RemoveServer(p_scb->serv_handle[i]);
    p_scb->serv_handle[i] = 0;
  }
}

BOOLEAN bta_ag_servers_closed(const tBTA_AG_SCB* p_scb) {
  return p_scb->serv_handle[0] == 0 && p_scb->serv_handle[1] == 0;
}

// Starts one search, and hands-free goes first when both services are asked for. The result
// arrives through sdp_cback. The role must be set beforehand, because it decides both the
// attributes asked for here and the event posted there.
void bta_ag_do_disc(tBTA_AG_SCB* p_scb, UINT32 services) {
  tBT_UUID uuids[2] = {};
  UINT16 num_uuid = 1;
  UINT16 attrs[4] = {};
  UINT16 num_attr = 0;
  const bool initiator = p_scb->role == BTA_AG_ROLE_INT;
  uuids[0].len = uuids[1].len = 2;
  if (services & BTA_HFP_SERVICE_MASK_AG) {
    uuids[0].uu.uuid16 = UUID_SERVCLASS_HF_HANDSFREE;
    attrs[num_attr++] = ATTR_ID_SERVICE_CLASS_ID_LIST;
    // Only the opening side needs the protocol list, to learn the channel to connect to. The
    // accepting side is already connected and asks for three attributes instead of four. The
    // identifiers are listed in ascending order, as SDP requires.
    if (initiator) attrs[num_attr++] = ATTR_ID_PROTOCOL_DESC_LIST;
    attrs[num_attr++] = ATTR_ID_BT_PROFILE_DESC_LIST;
    attrs[num_attr++] = ATTR_ID_SUPPORTED_FEATURES;
  } else if ((services & BTA_HSP_SERVICE_MASK_AG) && initiator) {
    uuids[0].uu.uuid16 = UUID_SERVCLASS_HEADSET;
    // A search with two classes matches only records that contain both. With version 0x0102 the
    // headset must announce 0x1108 and 0x1131; after bta_ag_disc_int_res lowers the version to
    // 0x0100, 0x1108 alone is enough.
    if (p_scb->hsp_version > HSP_VERSION_HS_CLASS_MIN) {
      uuids[1].uu.uuid16 = UUID_SERVCLASS_HEADSET_HS;
      num_uuid = 2;
    }
    const UINT16 a[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                        ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL};
    std::memcpy(attrs, a, sizeof(a));
    num_attr = 4;
  } else {
    // An accepted headset connection ends up here: nothing is searched and no event follows, since
    // the connection does not depend on a result.
    return;
  }
  free_db(p_scb);
  p_scb->p_disc_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(kDiscDbSize));
  // The conditions are evaluated in order, so the database is prepared only if it was allocated
  // and the request is sent only if it was prepared. When a step fails no callback is waited for:
  // the database is freed and the failure is fed to the state machine at once.
  const bool started =
      p_scb->p_disc_db != nullptr &&
      bta_ag_lower.SDP_InitDiscoveryDb(p_scb->p_disc_db, kDiscDbSize, num_uuid, uuids, num_attr, attrs) &&
      bta_ag_lower.SDP_ServiceSearchAttributeRequest(p_scb->peer_addr, p_scb->p_disc_db, kSdpCbacks[cb_index(p_scb)]);
  if (!started) {
    free_db(p_scb);
    bta_ag_sm_execute(p_scb, BTA_AG_DISC_FAIL_EVT, nullptr);
  }
}

void bta_ag_cancel_disc(tBTA_AG_SCB* p_scb) {
  if (p_scb->p_disc_db == nullptr) return;
  // A search that still runs writes into its database until its callback: the callback frees it.
  if (bta_ag_lower.SDP_CancelServiceSearch(p_scb->p_disc_db)) {
    bta_ag_orphan_db(p_scb);
  } else {
    free_db(p_scb);
  }
}

// Moves ownership of the database from the instance to the module's slot for that handle. Clearing
// p_disc_db keeps free_db away from memory the search may still write to, and sdp_cback frees it
// from the slot when the search ends.
void bta_ag_orphan_db(tBTA_AG_SCB* p_scb) {
  if (p_scb->p_disc_db == nullptr) return;
  tSDP_DISCOVERY_DB*& p_orphan = bta_ag_cb.p_orphan_db[cb_index(p_scb)];
  if (p_orphan != nullptr) GKI_freebuf(p_orphan);  // an older search's: its callback has come and gone
  p_orphan = p_scb->p_disc_db;
  p_scb->p_disc_db = nullptr;
}

namespace {

// Copies what the connection needs from the search result into the instance, so the database can
// be freed right afterwards. FALSE means no usable record. The default version is set before the
// search, so peer_version holds a value even then.
BOOLEAN sdp_find_attr(tBTA_AG_SCB* p_scb, UINT32 services) {
  UINT16 uuid;
  const bool initiator = p_scb->role == BTA_AG_ROLE_INT;
  if (services & BTA_HFP_SERVICE_MASK_AG) {
    uuid = UUID_SERVCLASS_HF_HANDSFREE;
    p_scb->peer_version = HFP_VERSION_DEFAULT;
  } else if (initiator && (services & BTA_HSP_SERVICE_MASK_AG)) {
    uuid = UUID_SERVCLASS_HEADSET_HS;
    p_scb->peer_version = HSP_VERSION_1_0;
  } else {
    return FALSE;
  }
  if (p_scb->p_disc_db == nullptr) return FALSE;
  tSDP_DISC_REC* p_rec = nullptr;
  // Each turn continues after the record found before. The opening side passes over records
  // without an RFCOMM channel, while the accepting side takes the first match. For headsets the
  // loop goes through the 0x1131 records, then starts over once with 0x1108; since uuid has
  // changed by then, the next empty result ends it.
  for (;;) {
    p_rec = bta_ag_lower.SDP_FindServiceInDb(p_scb->p_disc_db, uuid, p_rec);
    if (p_rec == nullptr && uuid == UUID_SERVCLASS_HEADSET_HS) {
      // A headset of an older version announces only the generic headset class.
      uuid = UUID_SERVCLASS_HEADSET;
      p_rec = bta_ag_lower.SDP_FindServiceInDb(p_scb->p_disc_db, uuid, nullptr);
    }
    if (p_rec == nullptr) return FALSE;
    if (!initiator) break;
    tSDP_PROTOCOL_ELEM elem = {};
    if (bta_ag_lower.SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem) && elem.num_params > 0) {
      p_scb->peer_scn = static_cast<UINT8>(elem.params[0]);
      break;
    }
  }
  // The version of a headset is listed under 0x1108 even when the record was found by class
  // 0x1131, so the profile looked up here can differ from uuid.
  const UINT16 profile = (services & BTA_HFP_SERVICE_MASK_AG) ? UUID_SERVCLASS_HF_HANDSFREE : UUID_SERVCLASS_HEADSET;
  bta_ag_lower.SDP_FindProfileVersionInRec(p_rec, profile, &p_scb->peer_version);
  if (services & BTA_HFP_SERVICE_MASK_AG) {
    // Features that are already known are kept, and the record only fills the gap. Type and length
    // are checked before the union is read as a 16-bit value.
    if (p_scb->peer_features == 0) {
      tSDP_DISC_ATTR* p_attr = bta_ag_lower.SDP_FindAttributeInRec(p_rec, ATTR_ID_SUPPORTED_FEATURES);
      if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 2) {
        p_scb->peer_features = p_attr->attr_value.u16;
      }
    }
  } else {
    tSDP_DISC_ATTR* p_attr = bta_ag_lower.SDP_FindAttributeInRec(p_rec, ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL);
    if (p_attr != nullptr && p_attr->type() == BOOLEAN_DESC_TYPE && p_attr->len() >= 1) {
      if (p_attr->attr_value.u8 == TRUE) {
        p_scb->peer_features |= BTA_AG_PEER_FEAT_VOL;
      } else {
        p_scb->peer_features &= static_cast<UINT16>(~BTA_AG_PEER_FEAT_VOL);
      }
    }
  }
  return TRUE;
}

}  // namespace

// Begins an outgoing connection. Without data it uses the address, services and security mask
// already stored in the instance, which is how an open that was put off can be started again.
void bta_ag_start_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  if (p_data != nullptr) {
    std::memcpy(p_scb->peer_addr, p_data->api_open.bd_addr, BD_ADDR_LEN);
    p_scb->open_services = p_data->api_open.services;
    p_scb->cli_sec_mask = p_data->api_open.sec_mask;
  }
  BD_ADDR opening = {};
  if (bta_ag_lower.PORT_IsOpening(opening)) {
    // Another connection to this side is coming up: back off and try again later.
    bta_ag_collision_cback(0, BTA_ID_AG, 0, p_scb->peer_addr);
    return;
  }
  // The servers stay closed while the search and the connection run. They come back through
  // bta_ag_disc_fail, bta_ag_rfc_fail or bta_ag_rfc_close. The role is set before the search
  // because bta_ag_do_disc and sdp_cback both read it.
  bta_ag_close_servers(p_scb, p_scb->reg_services);
  p_scb->role = BTA_AG_ROLE_INT;
  bta_ag_do_disc(p_scb, p_scb->open_services);
}

// Connects to the service and channel that the search left in conn_service and peer_scn, so it
// must not run before a successful search. If the request fails at once, no port callback is
// waited for and the close event is raised here.
void bta_ag_rfc_do_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  const UINT8 svc = p_scb->conn_service;
  bta_ag_lower.BTM_SetSecurityLevel(TRUE, "", kSecServiceId[svc], p_scb->cli_sec_mask, kPsmRfcomm, kSecProtoRfcomm,
                                    p_scb->peer_scn);
  if (bta_ag_lower.RFCOMM_CreateConnection(kServiceUuid[svc], p_scb->peer_scn, FALSE, kRfcMtu, p_scb->peer_addr,
                                           &p_scb->conn_handle, kMgmtCbacks[cb_index(p_scb)]) != PORT_SUCCESS) {
    p_scb->conn_handle = 0;
    bta_ag_sm_execute(p_scb, BTA_AG_RFC_CLOSE_EVT, nullptr);
    return;
  }
  set_port_callbacks(p_scb, p_scb->conn_handle);
  APPL_TRACE_DEBUG("bta_ag_rfc_do_open : conn_handle = %d", p_scb->conn_handle);
}

// With a port, only its removal is asked for, and the close event comes later from mgmt_cback,
// which needs conn_handle still set to recognize it. Without a port no such callback can come, so
// the event is posted here and a running search is cancelled.
void bta_ag_rfc_do_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  if (p_scb->conn_handle != 0) {
    bta_ag_lower.RFCOMM_RemoveConnection(p_scb->conn_handle);
    return;
  }
  bta_ag_post(bta_ag_scb_to_idx(p_scb), BTA_AG_RFC_CLOSE_EVT);
  bta_ag_cancel_disc(p_scb);
}

// Common end of both directions. It resets the settings the device makes by AT command, prepares
// the parser and reports the open. A headset connection is then complete, while a hands-free one
// still has to finish its setup before act_timer runs out.
void bta_ag_rfc_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  p_scb->inband_enabled = (p_scb->features & BTA_AG_FEAT_INBAND) ? TRUE : FALSE;
  p_scb->clip_enabled = p_scb->ccwa_enabled = p_scb->cmer_enabled = p_scb->cmee_enabled = FALSE;
  bta_ag_at_parser_setup(p_scb);
  const UINT16 handle = bta_ag_scb_to_idx(p_scb);
  bta_ag_co.bta_ag_co_data_open(handle, kServiceId[p_scb->conn_service]);
  bta_sys_notify_conn_open(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  bta_ag_report_open(p_scb, p_scb->peer_addr, BTA_AG_SUCCESS);
  if (p_scb->conn_service == BTA_AG_HFP_IDX) {
    // The timer carries the instance's number instead of a pointer, and its callback only posts
    // the event. The work itself is done when the event is handled.
    p_scb->act_timer.p_cback = [](tGKI_TIMER_LIST_ENT* p_tle) {
      bta_ag_post(static_cast<UINT16>(p_tle->param), static_cast<UINT16>(p_tle->event));
    };
    p_scb->act_timer.param = handle;
    bta_sys_timer_start(&p_scb->act_timer, BTA_AG_SVC_TOUT_EVT, p_bta_ag_cfg->conn_tout_ms);
  } else {
    bta_ag_svc_conn_open(p_scb, nullptr);
  }
}

void bta_ag_rfc_acp_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  p_scb->role = BTA_AG_ROLE_ACP;
  APPL_TRACE_DEBUG("bta_ag_rfc_acp_open: serv_handle0 = %d serv_handle1 = %d", p_scb->serv_handle[0],
                   p_scb->serv_handle[1]);
  const UINT16 port = p_data->rfc.port_handle;
  BD_ADDR dev_addr = {};
  UINT16 lcid = 0;
  const int status = bta_ag_lower.PORT_CheckConnection(port, dev_addr, &lcid);
  if (status != PORT_SUCCESS) {
    APPL_TRACE_DEBUG("bta_ag_rfc_acp_open error PORT_CheckConnection returned status %d", status);
  }
  // Settles an open that was waiting after a collision. Only the first waiting instance found is
  // dealt with, and p_scb itself may be that instance. If the device that connected is the one it
  // was waiting for, the open is reported as a collision; otherwise its target moves to an idle
  // instance.
  for (tBTA_AG_SCB& other : bta_ag_cb.scb) {
    if (!other.in_use || !other.colli_timer_on) continue;
    bta_sys_timer_stop(&other.colli_timer);
    other.colli_timer_on = FALSE;
    if (std::memcmp(dev_addr, other.peer_addr, BD_ADDR_LEN) != 0) {
      // Another device connected: the pending open goes on in another idle instance.
      if (tBTA_AG_SCB* p_idle = bta_ag_get_other_idle_scb(&other)) {
        std::memcpy(p_idle->peer_addr, other.peer_addr, BD_ADDR_LEN);
        p_idle->open_services = other.open_services;
        p_idle->cli_sec_mask = other.cli_sec_mask;
        bta_ag_resume_open(p_idle);
      }
    } else {
      bta_ag_report_open(&other, other.peer_addr, BTA_AG_FAIL_COLLISION);
    }
    break;
  }
  // This must come after the loop above. If p_scb was itself waiting to open, its peer_addr still
  // held the address of the pending target, which the loop compares and copies.
  std::memcpy(p_scb->peer_addr, dev_addr, BD_ADDR_LEN);
  for (UINT8 i = 0; i < BTA_AG_NUM_IDX; ++i) {
    APPL_TRACE_DEBUG("bta_ag_rfc_acp_open: i = %d serv_handle = %d port_handle = %d", i, p_scb->serv_handle[i],
                     port);
    // The port tells which service the device chose. The server port becomes the connection and
    // stays in serv_handle too, so both hold the same handle until the connection ends.
    if (p_scb->serv_handle[i] == port) {
      p_scb->conn_service = i;
      p_scb->conn_handle = port;
      break;
    }
  }
  APPL_TRACE_DEBUG("bta_ag_rfc_acp_open: conn_service = %d conn_handle = %d", p_scb->conn_service,
                   p_scb->conn_handle);
  bta_ag_close_servers(p_scb, p_scb->reg_services & ~service_mask(p_scb->conn_service));
  bta_ag_do_disc(p_scb, service_mask(p_scb->conn_service));
  bta_ag_rfc_open(p_scb, p_data);
}

// Ends a connection: the instance goes back to its unconnected values, the close is reported, and
// then it is either released or made to listen again. The notices that carry peer_addr after the
// timers stop must run before the address is cleared.
void bta_ag_rfc_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  p_scb->peer_features = 0;
  p_scb->peer_codecs = 0;
  p_scb->sco_codec = BTA_AG_CODEC_NONE;
  p_scb->conn_service = 0;
  p_scb->codec_updated = FALSE;
  p_scb->codec_fallback = FALSE;
  p_scb->msbc_settings = 0;
  p_scb->role = 0;
  p_scb->post_sco = BTA_AG_POST_SCO_NONE;
  p_scb->slc_up = FALSE;
  p_scb->hsp_version = HSP_VERSION;
  bta_ag_at_reinit(&p_scb->at_cb);
  std::memset(p_scb->peer_hf_ind, 0, sizeof(p_scb->peer_hf_ind));
  std::memset(p_scb->local_hf_ind, 0, sizeof(p_scb->local_hf_ind));
  bta_sys_timer_stop(&p_scb->act_timer);
  bta_sys_timer_stop(&p_scb->cn_timer);
  bta_sys_notify_conn_close(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
  const UINT16 handle = bta_ag_scb_to_idx(p_scb);
  bta_ag_co.bta_ag_co_data_close(handle);
  bta_ag_report_hdr(p_scb, BTA_AG_CLOSE_EVT, BTA_AG_SUCCESS);
  // On release the port is removed as a server and no servers are restarted. The return matters,
  // since everything below would work on a released instance.
  if (p_scb->dealloc) {
    if (p_scb->conn_handle != 0) bta_ag_lower.RFCOMM_RemoveServer(p_scb->conn_handle);
    // The voice link lets go of the instance before it is released.
    bta_ag_sco_shutdown(p_scb, p_data);
    bta_ag_scb_dealloc(p_scb);
    return;
  }
  std::memset(p_scb->peer_addr, 0, BD_ADDR_LEN);
  for (UINT8 i = 0; i < BTA_AG_NUM_IDX; ++i) {
    // The accepted port is still a server and listens again by itself.
    if (p_scb->serv_handle[i] == 0) bta_ag_start_servers(p_scb, p_scb->reg_services & service_mask(i));
  }
  p_scb->conn_handle = 0;
  bta_ag_sco_shutdown(p_scb, p_data);
  bool any_slc = false;
  // slc_up of this instance was cleared above, so only the other instances can still hold the
  // voice resources.
  for (const tBTA_AG_SCB& scb : bta_ag_cb.scb) any_slc = any_slc || (scb.in_use && scb.slc_up);
  if (!any_slc) bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
}

// The outgoing connection did not come up. The servers that bta_ag_start_open closed are started
// again before the failure is reported, so the device can connect from its side from then on.
void bta_ag_rfc_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  p_scb->conn_handle = 0;
  p_scb->peer_features = 0;
  p_scb->peer_codecs = 0;
  p_scb->sco_codec = BTA_AG_CODEC_NONE;
  p_scb->conn_service = 0;
  p_scb->role = 0;
  p_scb->slc_up = FALSE;
  p_scb->hsp_version = HSP_VERSION;
  bta_ag_start_servers(p_scb, p_scb->reg_services);
  bta_ag_report_open(p_scb, p_scb->peer_addr, BTA_AG_FAIL_RFCOMM);
}

// Empties the port in pieces of up to 512 bytes. A piece shorter than that means nothing is left:
// 700 waiting bytes are read as 512 and 188, then the loop ends. With exactly 512, a second read
// returns length 0 and ends it.
void bta_ag_rfc_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  char buf[kRxChunk];
  for (;;) {
    std::memset(buf, 0, sizeof(buf));
    UINT16 len = 0;
    if (bta_ag_lower.PORT_ReadData(p_scb->conn_handle, buf, kRxChunk, &len) != PORT_SUCCESS || len == 0) break;
    bta_ag_at_parse(&p_scb->at_cb, buf, len);
    // The parser's callbacks may have closed the connection meanwhile.
    if (!p_scb->in_use || p_scb->conn_handle == 0 || len < kRxChunk) break;
  }
}

// Evaluates the search of an outgoing connection and narrows it step by step. With both services
// asked for, it looks for hands-free, then for a headset with both classes, then for a headset
// with 0x1108 alone, and only then fails. A full database may still hold a usable record and is
// examined too.
void bta_ag_disc_int_res(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  const UINT16 status = p_data->disc_result.status;
  APPL_TRACE_DEBUG("bta_ag_disc_int_res: Status: %d", status);
  bool found = false;
  if ((status == SDP_SUCCESS || status == SDP_DB_FULL) && sdp_find_attr(p_scb, p_scb->open_services)) {
    p_scb->conn_service = (p_scb->open_services & BTA_HFP_SERVICE_MASK_AG) ? BTA_AG_HFP_IDX : BTA_AG_HSP_IDX;
    found = true;
  }
  // The wanted values are already in the instance. The database is freed before the state machine
  // runs or another search allocates a new one.
  free_db(p_scb);
  if (found) {
    bta_ag_sm_execute(p_scb, BTA_AG_DISC_OK_EVT, p_data);
    return;
  }
  // Only a search that ran but found nothing suitable is repeated with other terms. Any other
  // status fails at once. Each retry removes its own condition, by dropping the hands-free bit or
  // by lowering hsp_version, so the chain comes to an end.
  if (status == SDP_SUCCESS || status == SDP_NO_RECS_MATCH || status == SDP_DB_FULL) {
    const UINT32 both = BTA_HFP_SERVICE_MASK_AG | BTA_HSP_SERVICE_MASK_AG;
    if ((p_scb->open_services & both) == both) {
      p_scb->open_services &= ~BTA_HFP_SERVICE_MASK_AG;
      bta_ag_do_disc(p_scb, p_scb->open_services);
      return;
    }
    if ((p_scb->open_services & BTA_HSP_SERVICE_MASK_AG) && p_scb->hsp_version == HSP_VERSION) {
      p_scb->hsp_version = HSP_VERSION_1_0;
      bta_ag_do_disc(p_scb, p_scb->open_services);
      return;
    }
  }
  bta_ag_sm_execute(p_scb, BTA_AG_DISC_FAIL_EVT, p_data);
}

// The connection is already up, so a record that is missing or lacks details changes nothing: the
// result of sdp_find_attr is not used, and only the version and features it stores matter.
void bta_ag_disc_acp_res(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  const UINT16 status = p_data->disc_result.status;
  if (status == SDP_SUCCESS || status == SDP_DB_FULL) sdp_find_attr(p_scb, service_mask(p_scb->conn_service));
  free_db(p_scb);
}

// Brings back the servers that bta_ag_start_open closed, then reports that the search found no way
// to connect.
void bta_ag_disc_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  bta_ag_start_servers(p_scb, p_scb->reg_services);
  bta_ag_report_open(p_scb, p_scb->peer_addr, BTA_AG_FAIL_SDP);
}

void bta_ag_free_db(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) { free_db(p_scb); }
