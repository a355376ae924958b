// The hands-free unit's service records, RFCOMM servers and client connection, and its discovery
// of the gateway's records.
#include <cstring>

#include "bta/hs/bta_hs_int.h"
#include "stack/btm/btm_acl.h"

namespace {

constexpr UINT16 UUID_SERVCLASS_HEADSET = 0x1108;
constexpr UINT16 UUID_SERVCLASS_HEADSET_HS = 0x1131;
constexpr UINT16 UUID_SERVCLASS_HEADSET_AUDIO_GATEWAY = 0x1112;
constexpr UINT16 UUID_SERVCLASS_HF_HANDSFREE = 0x111E;
constexpr UINT16 UUID_SERVCLASS_AG_HANDSFREE = 0x111F;
constexpr UINT16 UUID_SERVCLASS_GENERIC_AUDIO = 0x1203;
// Profile versions carry the major number in the high byte and the minor in the low one: 0x0102
// reads 1.2, and HFP's 0x0107 reads 1.7.
constexpr UINT16 HSP_VERSION = 0x0102;
constexpr UINT16 HFP_VERSION = 0x0107;
constexpr UINT16 ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL = 0x0302;
constexpr UINT16 ATTR_ID_SUPPORTED_FEATURES = 0x0311;
constexpr UINT16 kSdpFeatureMask = 0x001F;   // feature bits 0..4 go into the record as they are
constexpr UINT16 kSdpFeatureWbs = 0x0020;    // set in the record for codec negotiation
// Both the size that bta_hs_do_disc allocates and the size it tells SDP_InitDiscoveryDb. The two
// must agree, or SDP would write past the buffer. A result that outgrows it ends with SDP_DB_FULL,
// and the result handlers still search what did fit.
constexpr UINT16 kDiscDbSize = 450;
constexpr UINT16 kRfcMtu = 255;
constexpr UINT16 kRxStagingSize = 255;
constexpr UINT32 kPortEventMask = PORT_EV_RXCHAR;
constexpr UINT16 kPsmRfcomm = 3;
constexpr UINT32 kSecProtoRfcomm = 3;
// HCI's reason for a link that timed out; mgmt_cback uses it to tell a lost link from an ordinary
// close.
constexpr UINT8 kAclReasonTimeout = 0x08;
constexpr BD_ADDR kAnyAddr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Indexed by service number, as are kSecServiceId, bta_hs_cb.service, serv_handle and
// service_mask(). All of them must keep the same order, headset first and hands-free second.
const UINT16 kServiceUuid[BTA_HS_NUM_SERVICES] = {UUID_SERVCLASS_HEADSET_HS, UUID_SERVCLASS_HF_HANDSFREE};
const UINT8 kSecServiceId[BTA_HS_NUM_SERVICES] = {8, 18};

// Index 0 gives the headset bit and index 1 the next higher bit, so this holds only while the
// hands-free mask directly follows the headset mask.
UINT32 service_mask(UINT8 idx) { return BTA_HSP_HS_SERVICE_MASK << idx; }

// ----- Callbacks bound to handles (the stack passes no context) ------------------------------------

tBTA_HS_SCB* scb_quiet(UINT16 handle) {
  // Handles count from 1: handle 1 is scb[0], and 0 is out of range. A released block also gives
  // null, which lets callbacks that arrive after a release fall away.
  if (handle < 1 || handle > BTA_HS_NUM_SCB) return nullptr;
  tBTA_HS_SCB* p_scb = &bta_hs_cb.scb[handle - 1];
  return p_scb->in_use ? p_scb : nullptr;
}

void sdp_cback(UINT16 handle, UINT16 status) {
  APPL_TRACE_DEBUG("bta_hs_sdp_cback status:0x%x", status);
  // Taken by reference, so clearing it below clears the slot in the control block. The slot is
  // checked before the instance because scb[handle - 1] may already serve a new instance, which
  // must not receive the old search's result.
  tSDP_DISCOVERY_DB*& p_orphan = bta_hs_cb.p_orphan_db[handle - 1];
  if (p_orphan != nullptr) {
    // The search of an instance released meanwhile: its result goes nowhere.
    GKI_freebuf(p_orphan);
    p_orphan = nullptr;
    return;
  }
  tBTA_HS_SCB* p_scb = scb_quiet(handle);
  if (p_scb == nullptr) return;
  // The role picks the handler: an initiator's result decides whether the connection goes on,
  // while an acceptor's only fills in peer data for a connection that is already up.
  bta_hs_post_u16(handle, p_scb->role == BTA_HS_ROLE_INT ? BTA_HS_DISC_INT_RES_EVT : BTA_HS_DISC_ACP_RES_EVT, status);
}

void mgmt_cback(UINT16 handle, UINT32 code, UINT16 port_handle) {
  tBTA_HS_SCB* p_scb = scb_quiet(handle);
  if (p_scb == nullptr) return;
  APPL_TRACE_DEBUG("bta_hs_mgmt_cback : code = %d, port_handle = %d, handle = %d", code, port_handle, handle);
  APPL_TRACE_DEBUG("bta_hs_mgmt_cback: port_handle = %d,conn_handle=%d", port_handle, p_scb->conn_handle);
  if (code != static_cast<UINT32>(PORT_SUCCESS)) {
    // Servers share this callback, so an error on a port other than the connection's must not
    // close the connection.
    if (port_handle != p_scb->conn_handle) {
      APPL_TRACE_DEBUG("hs_mgmt_cback ignoring handle:%d", port_handle);
      return;
    }
    // A timeout posts two events, the loss first and then the close, so the loss is queued ahead
    // of the close.
    if (bta_hs_lower.btm_get_acl_disc_reason_code() == kAclReasonTimeout) {
      bta_hs_post_u16(handle, BTA_HS_RFC_CONN_LOSS_EVT, port_handle);
    }
    bta_hs_post_u16(handle, BTA_HS_RFC_CLOSE_EVT, port_handle);
    return;
  }
  bool ours = false;
  // With no connection yet, the open must come from one of the instance's own servers; the test
  // for 0 keeps an unopened server's empty slot from matching. Once conn_handle is set, only that
  // port's open counts, as after bta_hs_rfc_do_open.
  if (p_scb->conn_handle == 0) {
    for (UINT16 h : p_scb->serv_handle) ours = ours || (h != 0 && h == port_handle);
  } else {
    ours = port_handle == p_scb->conn_handle;
  }
  if (!ours) {
    APPL_TRACE_ERROR("bta_hs_mgmt_cback: PORT_SUCCESS, ignoring handle = %d", port_handle);
    return;
  }
  bta_hs_post_u16(handle, BTA_HS_RFC_OPEN_EVT, port_handle);
}

void port_cback(UINT16 handle, UINT32, UINT16 port_handle) {
  tBTA_HS_SCB* p_scb = scb_quiet(handle);
  if (p_scb == nullptr) return;
  // bta_hs_rfc_data reads from conn_handle whichever port signalled, so only that port may raise
  // the data event.
  if (port_handle != p_scb->conn_handle) {
    APPL_TRACE_DEBUG("hs_port_cback ignoring handle:%d", port_handle);
    return;
  }
  bta_hs_post(p_scb, BTA_HS_RFC_DATA_EVT);
}

template <UINT16 H>
void sdp_cback_n(UINT16 status) { sdp_cback(H, status); }
template <UINT16 H>
void mgmt_cback_n(UINT32 code, UINT16 port_handle) { mgmt_cback(H, code, port_handle); }
template <UINT16 H>
void port_cback_n(UINT32 events, UINT16 port_handle) { port_cback(H, events, port_handle); }

// Entry n serves handle n + 1, which is compiled in as the template argument; cb_index() finds the
// entry. Each control block needs its own entry, so raising BTA_HS_NUM_SCB above 3 means extending
// all three tables.
tSDP_DISC_CMPL_CB* const kSdpCbacks[] = {sdp_cback_n<1>, sdp_cback_n<2>, sdp_cback_n<3>};
tPORT_CALLBACK* const kMgmtCbacks[] = {mgmt_cback_n<1>, mgmt_cback_n<2>, mgmt_cback_n<3>};
tPORT_CALLBACK* const kPortCbacks[] = {port_cback_n<1>, port_cback_n<2>, port_cback_n<3>};

UINT16 cb_index(const tBTA_HS_SCB* p_scb) { return static_cast<UINT16>(bta_hs_scb_to_handle(p_scb) - 1); }

void eir(UINT8 idx, BOOLEAN add) {
  auto change = add ? bta_sys_eir_add_uuid : bta_sys_eir_remove_uuid;
  change(kServiceUuid[idx]);
  // The headset record lists two headset classes, so both UUIDs are announced, and both are
  // withdrawn with the record.
  if (idx == BTA_HS_HSP_IDX) change(UUID_SERVCLASS_HEADSET);
}

void free_db(tBTA_HS_SCB* p_scb) {
  if (p_scb->p_disc_db == nullptr) return;
  GKI_freebuf(p_scb->p_disc_db);
  p_scb->p_disc_db = nullptr;
}

}  // namespace

BOOLEAN bta_hs_add_record(UINT16 uuid, const char* p_name, UINT8 scn, UINT16 features, UINT32 sdp_handle) {
  APPL_TRACE_DEBUG("bta_hs_add_record-+ uuid: %x", uuid);
  // Each result is and-ed in: a failed attribute does not stop the later ones from being added,
  // but it makes the final answer FALSE.
  BOOLEAN ok = TRUE;
  tSDP_PROTOCOL_ELEM proto[2] = {};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  // The single RFCOMM parameter is the server channel, which tells a gateway where to connect. The
  // L2CAP entry keeps zero parameters from the initialiser.
  proto[1].num_params = 1;
  proto[1].params[0] = scn;
  ok &= SDP_AddProtocolList(sdp_handle, 2, proto);

  if (uuid == UUID_SERVCLASS_HEADSET_HS) {
    const UINT16 classes[] = {UUID_SERVCLASS_HEADSET, UUID_SERVCLASS_HEADSET_HS, UUID_SERVCLASS_GENERIC_AUDIO};
    ok &= SDP_AddServiceClassIdList(sdp_handle, 3, classes);
    ok &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_HEADSET, HSP_VERSION);
  } else {
    const UINT16 classes[] = {UUID_SERVCLASS_HF_HANDSFREE, UUID_SERVCLASS_GENERIC_AUDIO};
    ok &= SDP_AddServiceClassIdList(sdp_handle, 2, classes);
    ok &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_HF_HANDSFREE, HFP_VERSION);
  }
  if (p_name != nullptr && p_name[0] != '\0') {
    // The length counts the terminating zero, so "Headset" is stored as 8 bytes. A null or empty
    // name leaves the attribute out.
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                           static_cast<UINT32>(std::strlen(p_name) + 1), reinterpret_cast<const UINT8*>(p_name));
  }
  if (uuid == UUID_SERVCLASS_HEADSET_HS) {
    const UINT8 volume = TRUE;
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL, BOOLEAN_DESC_TYPE, 1, &volume);
  } else {
    // The codec bit lies outside the mask and is mapped on its own: features with the low five
    // bits set plus BTA_HS_FEAT_CODEC give 0x1F | 0x20 = 0x3F.
    UINT16 sdp_features = features & kSdpFeatureMask;
    if (features & BTA_HS_FEAT_CODEC) sdp_features |= kSdpFeatureWbs;
    // SDP integers are big-endian: 0x003F is stored as 0x00, 0x3F.
    const UINT8 value[2] = {static_cast<UINT8>(sdp_features >> 8), static_cast<UINT8>(sdp_features)};
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, value);
  }
  const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return ok;
}

void bta_hs_create_records(tBTA_HS_SCB* p_scb, const tBTA_HS_API_REGISTER* p_reg) {
  for (UINT8 i = 0; i < BTA_HS_NUM_SERVICES; ++i) {
    tBTA_HS_SERVICE_REC& rec = bta_hs_cb.service[i];
    // The records are shared by all instances. A non-zero handle means an earlier instance has
    // published the service, and that record stays with the name and features it was given.
    if (!(p_scb->reg_services & service_mask(i)) || rec.sdp_handle != 0) continue;
    rec.sdp_handle = SDP_CreateRecord();
    // The channel must exist before the record is filled, because the record carries it;
    // bta_hs_start_servers later listens on the same one.
    rec.scn = BTM_AllocateSCN();
    bta_hs_add_record(kServiceUuid[i], p_reg->p_name[i], rec.scn, p_scb->features, rec.sdp_handle);
    eir(i, TRUE);
  }
}

void bta_hs_del_records(tBTA_HS_SCB* p_scb) {
  // Collects what other live instances still offer; one being deallocated does not count. If A
  // registered both services and B only hands-free, deleting A removes the headset record and
  // leaves the hands-free one.
  UINT32 needed = 0;
  for (const tBTA_HS_SCB& other : bta_hs_cb.scb)
    if (&other != p_scb && other.in_use && !other.dealloc) needed |= other.reg_services;
  for (UINT8 i = 0; i < BTA_HS_NUM_SERVICES; ++i) {
    tBTA_HS_SERVICE_REC& rec = bta_hs_cb.service[i];
    if (!(p_scb->reg_services & service_mask(i)) || (needed & service_mask(i))) continue;
    APPL_TRACE_DEBUG("bta_hs_del_records %d", i);
    if (rec.sdp_handle != 0) {
      SDP_DeleteRecord(rec.sdp_handle);
      rec.sdp_handle = 0;
    }
    if (rec.scn != 0) {
      BTM_FreeSCN(rec.scn);
      rec.scn = 0;
    }
    eir(i, FALSE);
  }
}

void bta_hs_start_servers(tBTA_HS_SCB* p_scb, UINT32 services) {
  const UINT16 cb = cb_index(p_scb);
  for (UINT8 i = 0; i < BTA_HS_NUM_SERVICES; ++i) {
    // A server already there keeps listening; a second one would only leak.
    if (!(services & service_mask(i)) || p_scb->serv_handle[i] != 0) continue;
    const UINT8 scn = bta_hs_cb.service[i].scn;
    // Set before the server opens, so the first incoming connection already meets serv_sec_mask.
    // FALSE marks the incoming direction; bta_hs_rfc_do_open passes TRUE.
    bta_hs_lower.BTM_SetSecurityLevel(FALSE, "", kSecServiceId[i], p_scb->serv_sec_mask, kPsmRfcomm,
                                      kSecProtoRfcomm, scn);
    if (bta_hs_lower.RFCOMM_CreateConnection(kServiceUuid[i], scn, TRUE, kRfcMtu, kAnyAddr, &p_scb->serv_handle[i],
                                             kMgmtCbacks[cb]) != PORT_SUCCESS) {
      APPL_TRACE_ERROR("bta_hs_start_servers: RFCOMM_CreateConnection Failed");
      // A zero slot reads as "no server", so a later call tries this service again. The remaining
      // services are still started.
      p_scb->serv_handle[i] = 0;
      continue;
    }
    bta_hs_lower.PORT_SetEventMask(p_scb->serv_handle[i], kPortEventMask);
    bta_hs_lower.PORT_SetEventCallback(p_scb->serv_handle[i], kPortCbacks[cb]);
  }
}

void bta_hs_close_servers(tBTA_HS_SCB* p_scb, UINT32 services) {
  for (UINT8 i = 0; i < BTA_HS_NUM_SERVICES; ++i) {
    // Empty slots are skipped, so closing the same services twice does nothing the second time.
    if (!(services & service_mask(i)) || p_scb->serv_handle[i] == 0) continue;
    bta_hs_lower.RFCOMM_RemoveServer(p_scb->serv_handle[i]);
    p_scb->serv_handle[i] = 0;
  }
}

void bta_hs_do_disc(tBTA_HS_SCB* p_scb, UINT32 services) {
  UINT16 uuid = 0;
  UINT16 attrs[4] = {};
  UINT16 num_attr = 0;
  // The role decides the attribute list: only an initiator asks for the protocol list, because
  // only it needs the gateway's channel to connect to. Hands-free is searched first when both
  // services are asked for.
  const bool initiator = p_scb->role == BTA_HS_ROLE_INT;
  if ((services & BTA_HFP_HS_SERVICE_MASK) && initiator) {
    uuid = UUID_SERVCLASS_AG_HANDSFREE;
    const UINT16 a[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                        ATTR_ID_SUPPORTED_FEATURES};
    std::memcpy(attrs, a, sizeof(a));
    num_attr = 4;
  } else if (services & BTA_HFP_HS_SERVICE_MASK) {
    uuid = UUID_SERVCLASS_AG_HANDSFREE;
    const UINT16 a[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST, ATTR_ID_SUPPORTED_FEATURES};
    std::memcpy(attrs, a, sizeof(a));
    num_attr = 3;
  } else if ((services & BTA_HSP_HS_SERVICE_MASK) && initiator) {
    uuid = UUID_SERVCLASS_HEADSET_AUDIO_GATEWAY;
    const UINT16 a[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_BT_PROFILE_DESC_LIST};
    std::memcpy(attrs, a, sizeof(a));
    num_attr = 3;
  } else {
    // An accepted headset connection ends here, with no search and no event.
    return;
  }
  free_db(p_scb);
  p_scb->p_disc_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(kDiscDbSize));
  tBT_UUID uuid_list = {};
  uuid_list.len = 2;
  uuid_list.uu.uuid16 = uuid;
  bool started = p_scb->p_disc_db != nullptr &&
                 bta_hs_lower.SDP_InitDiscoveryDb(p_scb->p_disc_db, kDiscDbSize, 1, &uuid_list, num_attr, attrs) &&
                 bta_hs_lower.SDP_ServiceSearchAttributeRequest(p_scb->peer_addr, p_scb->p_disc_db,
                                                                kSdpCbacks[cb_index(p_scb)]);
  // No search runs in this case, so the failure event is raised from here, with no data attached.
  if (!started) {
    free_db(p_scb);
    bta_hs_sm_execute(p_scb, BTA_HS_DISC_FAIL_EVT, nullptr);
  }
}

BOOLEAN bta_hs_sdp_find_attr(tBTA_HS_SCB* p_scb, UINT32 services) {
  UINT16 uuid;
  if (services & BTA_HFP_HS_SERVICE_MASK) {
    uuid = UUID_SERVCLASS_AG_HANDSFREE;
    APPL_TRACE_EVENT("Looking for HFP service");
  } else if (p_scb->role == BTA_HS_ROLE_INT) {
    uuid = UUID_SERVCLASS_HEADSET_AUDIO_GATEWAY;
    APPL_TRACE_EVENT("Looking for HSP service");
  } else {
    return FALSE;
  }
  if (p_scb->p_disc_db == nullptr) return FALSE;
  tSDP_DISC_REC* p_rec = nullptr;
  while ((p_rec = bta_hs_lower.SDP_FindServiceInDb(p_scb->p_disc_db, uuid, p_rec)) != nullptr) {
    APPL_TRACE_EVENT("Found service");
    // An acceptor is content with the first record. An initiator goes on from record to record
    // until one names an RFCOMM channel; if none does, p_rec ends as null and the search counts as
    // failed.
    if (p_scb->role != BTA_HS_ROLE_INT) break;
    tSDP_PROTOCOL_ELEM elem = {};
    if (bta_hs_lower.SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem) && elem.num_params > 0) {
      p_scb->peer_scn = static_cast<UINT8>(elem.params[0]);
      break;
    }
  }
  if (p_rec == nullptr) return FALSE;
  if (services & BTA_HFP_HS_SERVICE_MASK) {
    // Features already known are kept, and the record only fills the gap. An attribute that is not
    // a two-byte unsigned integer is ignored.
    if (p_scb->peer_features == 0) {
      tSDP_DISC_ATTR* p_attr = bta_hs_lower.SDP_FindAttributeInRec(p_rec, ATTR_ID_SUPPORTED_FEATURES);
      if (p_attr != nullptr && p_attr->type() == UINT_DESC_TYPE && p_attr->len() == 2) {
        p_scb->peer_features = p_attr->attr_value.u16;
      }
    }
    if (bta_hs_lower.SDP_FindProfileVersionInRec(p_rec, UUID_SERVCLASS_HF_HANDSFREE, &p_scb->peer_version)) {
      APPL_TRACE_DEBUG("peer_hf_version: %x", p_scb->peer_version);
    }
  }
  return TRUE;
}

void bta_hs_start_open(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data) {
  const tBTA_HS_API_OPEN& open = p_data->api_open;
  std::memcpy(p_scb->peer_addr, open.bd_addr, BD_ADDR_LEN);
  p_scb->open_services = open.services;
  p_scb->cli_sec_mask = open.sec_mask;
  bta_hs_close_servers(p_scb, p_scb->reg_services);
  // Must precede bta_hs_do_disc: the attribute list and the event that carries the result both
  // follow from the role.
  p_scb->role = BTA_HS_ROLE_INT;
  bta_hs_do_disc(p_scb, p_scb->open_services);
}

void bta_hs_rfc_do_open(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  const UINT8 svc = p_scb->conn_service;
  // Relies on the finished discovery: bta_hs_sdp_find_attr stored peer_scn, and
  // bta_hs_disc_int_res chose conn_service.
  bta_hs_lower.BTM_SetSecurityLevel(TRUE, "", kSecServiceId[svc], p_scb->cli_sec_mask, kPsmRfcomm, kSecProtoRfcomm,
                                    p_scb->peer_scn);
  const UINT16 cb = cb_index(p_scb);
  if (bta_hs_lower.RFCOMM_CreateConnection(kServiceUuid[svc], p_scb->peer_scn, FALSE, kRfcMtu, p_scb->peer_addr,
                                           &p_scb->conn_handle, kMgmtCbacks[cb]) != PORT_SUCCESS) {
    // Restores 0 as "no connection" before the state machine handles the close, which here comes
    // with null data.
    p_scb->conn_handle = 0;
    bta_hs_sm_execute(p_scb, BTA_HS_RFC_CLOSE_EVT, nullptr);
    return;
  }
  bta_hs_lower.PORT_SetEventMask(p_scb->conn_handle, kPortEventMask);
  bta_hs_lower.PORT_SetEventCallback(p_scb->conn_handle, kPortCbacks[cb]);
  APPL_TRACE_DEBUG("bta_hs_rfc_do_open : conn_handle = %d", p_scb->conn_handle);
}

void bta_hs_rfc_acp_open(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data) {
  p_scb->role = BTA_HS_ROLE_ACP;
  const UINT16 port = p_data->rfc.port_handle;
  UINT16 lcid = 0;
  // Also fills peer_addr, which the search below and the voice link's lookup by address depend on.
  const int status = bta_hs_lower.PORT_CheckConnection(port, p_scb->peer_addr, &lcid);
  if (status != PORT_SUCCESS) {
    APPL_TRACE_DEBUG("bta_hs_rfc_acp_open error PORT_CheckConnection returned status %d", status);
  }
  for (UINT8 i = 0; i < BTA_HS_NUM_SERVICES; ++i)
    if (p_scb->serv_handle[i] == port) p_scb->conn_service = i;
  p_scb->conn_handle = port;
  const UINT32 connected = service_mask(p_scb->conn_service);
  // The accepting server stays, because its port handle is now the connection's; the servers of
  // the other services go.
  bta_hs_close_servers(p_scb, p_scb->reg_services & ~connected);
  bta_hs_do_disc(p_scb, connected);
  bta_hs_rfc_open(p_scb, p_data);
}

void bta_hs_rfc_data(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) {
  auto* p_buf = static_cast<char*>(GKI_getbuf(kRxStagingSize));
  if (p_buf == nullptr) return;
  // Reads until a short or empty read shows that the port is drained: 600 waiting bytes arrive as
  // 255, 255 and 90, and the 90 ends the loop. Exactly 510 bytes take a third read that returns
  // nothing.
  for (;;) {
    UINT16 len = 0;
    if (bta_hs_lower.PORT_ReadData(p_scb->conn_handle, p_buf, kRxStagingSize, &len) != PORT_SUCCESS || len == 0) break;
    bta_hs_at_parse(&p_scb->at_cb, p_buf, len);
    // The parser's callbacks may have closed the connection meanwhile.
    if (!p_scb->in_use || p_scb->conn_handle == 0 || len < kRxStagingSize) break;
  }
  GKI_freebuf(p_buf);
}

void bta_hs_disc_int_res(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data) {
  const UINT16 status = p_data->disc_result.status;
  bool found = false;
  if ((status == SDP_SUCCESS || status == SDP_DB_FULL) && bta_hs_sdp_find_attr(p_scb, p_scb->open_services)) {
    p_scb->conn_service = (p_scb->open_services & BTA_HFP_HS_SERVICE_MASK) ? BTA_HS_HFP_IDX : BTA_HS_HSP_IDX;
    found = true;
  }
  free_db(p_scb);
  const UINT32 both = BTA_HFP_HS_SERVICE_MASK | BTA_HSP_HS_SERVICE_MASK;
  // When both services were asked for and the peer has no usable hands-free record, the hands-free
  // bit is dropped and a headset search follows. With that bit gone the condition cannot hold
  // again, so there is one fallback at most. Other error codes fail at once.
  if (!found && (status == SDP_SUCCESS || status == SDP_NO_RECS_MATCH || status == SDP_DB_FULL) &&
      (p_scb->open_services & both) == both) {
    p_scb->open_services &= ~BTA_HFP_HS_SERVICE_MASK;
    bta_hs_do_disc(p_scb, p_scb->open_services);
    // The new search brings its own result event, or its own failure, so none may be raised here.
    return;
  }
  bta_hs_sm_execute(p_scb, found ? BTA_HS_DISC_OK_EVT : BTA_HS_DISC_FAIL_EVT, p_data);
}

void bta_hs_disc_acp_res(tBTA_HS_SCB* p_scb, tBTA_HS_DATA* p_data) {
  const UINT16 status = p_data->disc_result.status;
  if (status == SDP_SUCCESS || status == SDP_DB_FULL) {
    // The result is ignored because the connection is already up: a missing record only leaves the
    // peer's features and version as they were.
    bta_hs_sdp_find_attr(p_scb, service_mask(p_scb->conn_service));
  }
  free_db(p_scb);
}

void bta_hs_free_db(tBTA_HS_SCB* p_scb, tBTA_HS_DATA*) { free_db(p_scb); }

void bta_hs_orphan_db(tBTA_HS_SCB* p_scb) {
  if (p_scb->p_disc_db == nullptr) return;
  // Parked instead of freed, since the search may still be using the buffer; sdp_cback frees it
  // when the search ends.
  tSDP_DISCOVERY_DB*& p_orphan = bta_hs_cb.p_orphan_db[cb_index(p_scb)];
  if (p_orphan != nullptr) GKI_freebuf(p_orphan);  // an older search's: its callback has come and gone
  p_orphan = p_scb->p_disc_db;
  p_scb->p_disc_db = nullptr;
}
