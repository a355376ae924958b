// The device manager's search and service discovery: an inquiry with a name request and an
// optional SDP service search for every device found, a discovery of one device, a Device ID
// discovery, and their cancellation. A four-state machine over the search block, in the BTU task.
#include <cstring>

#include "bta/dm/bta_dm_disc.h"

const UINT16 bta_service_id_to_uuid_lkup_tbl[BTA_MAX_SERVICE_ID] = {
    0x1200, 0x1101, 0x1103, 0x1111, 0x1102, 0x1108, 0x111E, 0x1105, 0x1106, 0x1104, 0x1118,
    0x111B, 0x1115, 0x1116, 0x1117, 0x112D, 0x110B, 0x110E, 0x1124, 0x1304, 0x112F, 0x1112,
    0x111F, 0x1132, 0x1133, 0x1400, 0x112E, 0x1139, 0x113C, 0x113D, 0x0007,
};

namespace {

// Module 2's own events, after the API's requests.
enum : UINT16 {
  BTA_DM_INQUIRY_CMPL_EVT = 0x0203,
  BTA_DM_REMT_NAME_EVT = 0x0204,
  BTA_DM_SDP_RESULT_EVT = 0x0205,
  BTA_DM_SEARCH_CMPL_EVT = 0x0206,
  BTA_DM_DISCOVERY_RESULT_EVT = 0x0207,
  BTA_DM_DISC_CLOSE_TOUT_EVT = 0x0209,
};
constexpr int kNumSearchEvents = 10;

constexpr UINT16 kHeadsetAltUuid = 0x1131;  // headset, audio gateway side: counts as the headset
constexpr UINT16 kPnpUuid = 0x1200;
// L2CAP: every record of a service over L2CAP lists it, so one search finds them all.
constexpr UINT16 kBrowseAllUuid = 0x0100;
constexpr UINT16 kDefaultUserUuid = 0x0007;  // ATT: the list slot of a request without a list
constexpr UINT16 kAttrServiceClassIdList = 0x0001;
constexpr UINT16 kAttrPrimaryRecord = 0x8001;  // Device ID's "vendor record" marker
constexpr UINT16 kSdpSuccess = 0x0000;
constexpr UINT16 kSdpDbFull = 0xFFF0;
constexpr UINT16 kSdpNoRecs = 0xFFF4;  // the peer answered without records: the search counts as found
// Failures for which the SDP connection never came up, so there is no ACL to wait for.
constexpr UINT16 kSdpConnFailed = 0xFFF1;
constexpr UINT16 kSdpCfgFailed = 0xFFF6;
constexpr UINT16 kSdpGenericError = 0xFFF7;
constexpr UINT16 kSdpDiSuccess = 0x0000;
constexpr UINT16 kTimerType = 0;
constexpr UINT8 kAddrPublic = 0;
constexpr UINT8 kAddrRandom = 1;
// The last service id a search looks at: id 30 is the UUID list, not a table service.
constexpr int kLastTableServiceId = 29;
constexpr UINT16 kLsSearch = 0x0202;
constexpr UINT16 kLsDiSearch = 0x0208;
const UINT8 kDmGattAppUuid[MAX_UUID_SIZE] = {0x87, 0x87, 0x87, 0x87, 0x87, 0x87, 0x87, 0x87,
                                             0x87, 0x87, 0x87, 0x87, 0x87, 0x87, 0x87, 0x87};

struct tBTA_DM_SEARCH_CB {
  tBTA_DM_SEARCH_CBACK* p_search_cback;
  tSDP_DISCOVERY_DB* p_di_db;  // the caller's, while a Device ID discovery runs
  tBTM_INQ_INFO* p_btm_inq_info;
  UINT32 services;
  UINT32 services_to_search;
  UINT32 services_found;
  tSDP_DISCOVERY_DB* p_sdp_db;
  UINT16 state;
  BD_ADDR peer_bdaddr;
  BOOLEAN name_discovered;
  BOOLEAN name_pending;  // a name request (ours or one we listen to) is on its way
  BD_NAME peer_name;
  tGKI_TIMER_LIST_ENT search_timer;
  UINT8 service_index;
  UINT8 searched_index;  // the service of the SDP search that runs
  UINT16 searched_uuid;
  BT_HDR* p_search_queue;  // the one request kept while cancelling
  BOOLEAN wait_disc;
  BOOLEAN sdp_results;
  BOOLEAN sdp_search;
  BOOLEAN cancel_pending;
  BOOLEAN inquiry_running;  // our inquiry, until its completion has been taken
  BOOLEAN cancel_reported;
  UINT8 transport;       // of the last discovery request; 0 lets each device choose
  UINT8 peer_transport;  // the one the current device is discovered over
  UINT8 client_if;
  BOOLEAN client_reg_pending;  // asked once; the answer comes from the GATT client's task
  UINT8 num_uuid;
  tBT_UUID* p_srvc_uuid;  // a GKI buffer of num_uuid records
  UINT8 uuid_to_search;
  BOOLEAN gatt_disc_active;
  UINT16 conn_id;
  tGKI_TIMER_LIST_ENT gatt_close_timer;
  BD_ADDR pending_close_bda;
  // A search that waits for the role switch bta_dm_check_av started.
  BT_HDR* p_rs_search;
};

tBTA_DM_SEARCH_CB scb;

// A discovery result of one device (0x0207).
struct tBTA_DM_DISC_RESULT {
  BT_HDR hdr;
  tBTA_DM_SEARCH result;
};

struct tBTA_DM_REM_NAME {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  BD_NAME bd_name;
};

struct tBTA_DM_INQUIRY_CMPL {
  BT_HDR hdr;
  UINT8 num;
};

struct tBTA_DM_SDP_RESULT {
  BT_HDR hdr;
  UINT16 sdp_result;
};

void search_cback(UINT8 event, tBTA_DM_SEARCH* p_data) {
  if (scb.p_search_cback != nullptr) scb.p_search_cback(event, p_data);
}

void post_event(UINT16 event, UINT16 layer_specific = 0, UINT16 len = 0) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)));
  if (p_msg == nullptr) return;
  *p_msg = {event, len, 0, layer_specific};
  bta_sys_post_msg(p_msg);
}

void post_search_cmpl(UINT16 layer_specific = kLsSearch, UINT16 status = 0) {
  post_event(BTA_DM_SEARCH_CMPL_EVT, layer_specific, status);
}

void free_sdp_db_buf(void) {
  if (scb.p_sdp_db != nullptr) GKI_freebuf(scb.p_sdp_db);
  scb.p_sdp_db = nullptr;
}

void free_uuid_list(void) {
  if (scb.p_srvc_uuid != nullptr) GKI_freebuf(scb.p_srvc_uuid);
  scb.p_srvc_uuid = nullptr;
  scb.num_uuid = 0;
}

// A copy of the request's UUIDs; FALSE when a list was asked for and no buffer is free.
BOOLEAN copy_uuid_list(UINT8 num_uuid, const tBT_UUID* p_uuid) {
  free_uuid_list();
  if (num_uuid == 0 || p_uuid == nullptr) return TRUE;
  scb.p_srvc_uuid = static_cast<tBT_UUID*>(GKI_getbuf(static_cast<UINT16>(num_uuid * sizeof(tBT_UUID))));
  if (scb.p_srvc_uuid == nullptr) return FALSE;
  std::memcpy(scb.p_srvc_uuid, p_uuid, num_uuid * sizeof(tBT_UUID));
  scb.num_uuid = num_uuid;
  return TRUE;
}

void trace_addr(const char* what, const BD_ADDR a) {
  APPL_TRACE_DEBUG("%s, BDA:0x%02X%02X%02X%02X%02X%02X", what, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// ----- The DM's GATT client -------------------------------------------------------------------------

void gattc_cback(UINT8 event, tBTA_GATTC* p_data);

void register_gattc(void) {
  if (scb.client_if != BTA_DM_GATT_NO_CLIENT || scb.client_reg_pending) return;
  scb.client_reg_pending = TRUE;
  tBT_UUID app_uuid = {};
  app_uuid.len = MAX_UUID_SIZE;
  std::memcpy(app_uuid.uu.uuid128, kDmGattAppUuid, MAX_UUID_SIZE);
  bta_dm_disc_lower.BTA_GATTC_AppRegister(&app_uuid, gattc_cback);
}

void gatt_close_timer_cback(tGKI_TIMER_LIST_ENT*) { post_event(BTA_DM_DISC_CLOSE_TOUT_EVT); }

// ----- Names --------------------------------------------------------------------------------------

void discover_device(const BD_ADDR peer);
void service_search_remname_cback(const BD_ADDR bd_addr, const DEV_CLASS, const UINT8* bd_name);

void remname_cback(void* p_data) {
  auto* p = static_cast<tBTM_REMOTE_DEV_NAME*>(p_data);
  // A late answer (a cancelled request, a second notification) has nothing to continue.
  if (!scb.name_pending || bdaddr_cmp(p->bd_addr, scb.peer_bdaddr) != 0) return;
  scb.name_pending = FALSE;
  const UINT16 len = p->length > BD_NAME_LEN ? BD_NAME_LEN : p->length;
  std::memset(scb.peer_name, 0, sizeof(scb.peer_name));
  std::memcpy(scb.peer_name, p->remote_bd_name, len);
  APPL_TRACE_DEBUG("bta_dm_remname_cback len = %d name=<%s>", len, reinterpret_cast<const char*>(scb.peer_name));
  scb.name_discovered = TRUE;
  bta_dm_disc_lower.BTM_SecDeleteRmtNameNotifyCallback(service_search_remname_cback);
  if (scb.peer_transport == BT_TRANSPORT_LE) bta_dm_disc_lower.GAP_BleReadPeerPrefConnParams(scb.peer_bdaddr);
  auto* p_msg = static_cast<tBTA_DM_REM_NAME*>(GKI_getbuf(sizeof(tBTA_DM_REM_NAME)));
  if (p_msg == nullptr) return;
  std::memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = BTA_DM_REMT_NAME_EVT;
  bdaddr_copy(p_msg->bd_addr, scb.peer_bdaddr);
  std::memcpy(p_msg->bd_name, scb.peer_name, BD_NAME_LEN);
  bta_sys_post_msg(p_msg);
}

BOOLEAN read_remote_device_name(const BD_ADDR peer, UINT8 transport) {
  APPL_TRACE_DEBUG("bta_dm_read_remote_device_name");
  bdaddr_copy(scb.peer_bdaddr, peer);
  scb.peer_name[0] = 0;
  scb.name_pending = TRUE;
  const UINT8 st = bta_dm_btm.BTM_ReadRemoteDeviceName(peer, remname_cback, transport);
  if (st == BTM_CMD_STARTED) {
    APPL_TRACE_DEBUG("bta_dm_read_remote_device_name: BTM_ReadRemoteDeviceName is started");
    return TRUE;
  }
  if (st == BTM_BUSY) {
    APPL_TRACE_DEBUG("bta_dm_read_remote_device_name: BTM_ReadRemoteDeviceName is busy");
    // Another request fetches a name now: hear it, and ask again when it is not ours.
    bta_dm_disc_lower.BTM_SecAddRmtNameNotifyCallback(service_search_remname_cback);
    return TRUE;
  }
  scb.name_pending = FALSE;
  APPL_TRACE_WARNING("bta_dm_read_remote_device_name: BTM_ReadRemoteDeviceName returns 0x%02X", st);
  return FALSE;
}

void service_search_remname_cback(const BD_ADDR bd_addr, const DEV_CLASS, const UINT8* bd_name) {
  tBTM_REMOTE_DEV_NAME rem;
  std::memset(&rem, 0, sizeof(rem));
  bdaddr_copy(rem.bd_addr, scb.peer_bdaddr);
  APPL_TRACE_DEBUG("bta_dm_service_search_remname_cback name=<%s>",
                   bd_name != nullptr ? reinterpret_cast<const char*>(bd_name) : "");
  if (!scb.name_pending) return;
  if (bdaddr_cmp(bd_addr, scb.peer_bdaddr) != 0) {
    const UINT8 st = bta_dm_btm.BTM_ReadRemoteDeviceName(scb.peer_bdaddr, remname_cback, scb.peer_transport);
    if (st == BTM_BUSY) {
      APPL_TRACE_DEBUG("bta_dm_service_search_remname_cback: BTM_ReadRemoteDeviceName is busy");
      return;
    }
    if (st == BTM_CMD_STARTED) return;
    APPL_TRACE_WARNING("bta_dm_service_search_remname_cback: BTM_ReadRemoteDeviceName returns 0x%02X", st);
  } else if (bd_name != nullptr) {
    rem.length = static_cast<UINT16>(strnlen(reinterpret_cast<const char*>(bd_name), BD_NAME_LEN));
    std::memcpy(rem.remote_bd_name, bd_name, rem.length);
  }
  remname_cback(&rem);
}

// ----- One device ---------------------------------------------------------------------------------

void post_disc_result(UINT8 result) {
  bta_dm_disc_lower.BTM_SecDeleteRmtNameNotifyCallback(service_search_remname_cback);
  auto* p_msg = static_cast<tBTA_DM_DISC_RESULT*>(GKI_getbuf(sizeof(tBTA_DM_DISC_RESULT)));
  if (p_msg == nullptr) return;
  std::memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = BTA_DM_DISCOVERY_RESULT_EVT;
  tBTA_DM_DISC_RES& r = p_msg->result.disc_res;
  bdaddr_copy(r.bd_addr, scb.peer_bdaddr);
  std::memcpy(r.bd_name, scb.peer_name, BD_NAME_LEN);
  r.services = scb.services_found;
  r.result = result;
  bta_sys_post_msg(p_msg);
}

// What the inquiry result's EIR already tells; never the Device ID record.
void eir_search_services(const tBTM_INQ_RESULTS* p_result) {
  APPL_TRACE_DEBUG("BTA searching services in EIR of BDA:0x%02X%02X%02X%02X%02X%02X", p_result->remote_bd_addr[0],
                   p_result->remote_bd_addr[1], p_result->remote_bd_addr[2], p_result->remote_bd_addr[3],
                   p_result->remote_bd_addr[4], p_result->remote_bd_addr[5]);
  APPL_TRACE_DEBUG("    with services_to_search=0x%08X", scb.services_to_search);
  for (int id = 1; id <= kLastTableServiceId; ++id) {
    const UINT32 bit = BTA_SERVICE_ID_TO_MASK(id);
    if ((scb.services_to_search & bit) == 0) continue;
    UINT8 res = bta_dm_disc_lower.BTM_HasInquiryEirService(p_result, bta_service_id_to_uuid_lkup_tbl[id]);
    if (id == BTA_HSP_SERVICE_ID && res != BTM_EIR_FOUND)
      res = bta_dm_disc_lower.BTM_HasInquiryEirService(p_result, kHeadsetAltUuid);
    if (res == BTM_EIR_FOUND) {
      scb.services_to_search &= ~bit;
      scb.services_found |= bit;
    } else if (res == BTM_EIR_NOT_FOUND) {
      scb.services_to_search &= ~bit;
    }
  }
  APPL_TRACE_ERROR("BTA EIR search result, services_to_search=0x%08X, services_found=0x%08X",
                   scb.services_to_search, scb.services_found);
}

void sdp_cback(UINT16 status) {
  auto* p_msg = static_cast<tBTA_DM_SDP_RESULT*>(GKI_getbuf(sizeof(tBTA_DM_SDP_RESULT)));
  if (p_msg == nullptr) return;
  p_msg->hdr = {BTA_DM_SDP_RESULT_EVT, 0, 0, 0};
  p_msg->sdp_result = status;
  bta_sys_post_msg(p_msg);
}

// The next SDP search, or the device's result when nothing is left to search.
void find_services(void) {
  while (scb.service_index < BTA_MAX_SERVICE_ID) {
    const UINT8 id = scb.service_index;
    if ((scb.services_to_search & BTA_SERVICE_ID_TO_MASK(id)) == 0) {
      ++scb.service_index;
      continue;
    }
    scb.p_sdp_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_DM_SDP_DB_SIZE));
    if (scb.p_sdp_db == nullptr) {
      ++scb.service_index;
      continue;
    }
    APPL_TRACE_DEBUG("bta_dm_search_cb.services = %04x***********", scb.services);
    tBT_UUID uuid = {};
    uuid.len = LEN_UUID_16;
    if (scb.services == BTA_ALL_SERVICE_MASK) {
      if (scb.services_to_search & BTA_SERVICE_ID_TO_MASK(0)) {
        uuid.uu.uuid16 = kPnpUuid;
        scb.services_to_search &= ~BTA_SERVICE_ID_TO_MASK(0);
      } else {
        uuid.uu.uuid16 = kBrowseAllUuid;
        scb.services_to_search = 0;
      }
    } else if (id == BTA_USER_SERVICE_ID) {
      if (scb.uuid_to_search > 0 && scb.p_srvc_uuid != nullptr) {
        uuid = scb.p_srvc_uuid[scb.num_uuid - scb.uuid_to_search];
        --scb.uuid_to_search;
      } else {
        uuid.uu.uuid16 = kDefaultUserUuid;
      }
      if (scb.uuid_to_search == 0) scb.services_to_search &= ~BTA_SERVICE_ID_TO_MASK(id);
    } else {
      uuid.uu.uuid16 = bta_service_id_to_uuid_lkup_tbl[id];
      scb.services_to_search &= ~BTA_SERVICE_ID_TO_MASK(id);
    }
    APPL_TRACE_ERROR("****************search UUID = %04x***********", uuid.uu.uuid16);
    const UINT16 pnp_attrs[] = {kAttrServiceClassIdList, kAttrPrimaryRecord};
    const UINT16 num_attr = uuid.len == LEN_UUID_16 && uuid.uu.uuid16 == kPnpUuid ? 2 : 1;
    bta_dm_disc_lower.SDP_InitDiscoveryDb(scb.p_sdp_db, BTA_DM_SDP_DB_SIZE, 1, &uuid, num_attr, pnp_attrs);
    scb.searched_index = id;
    scb.searched_uuid = uuid.len == LEN_UUID_16 ? uuid.uu.uuid16 : 0;
    if (!bta_dm_disc_lower.SDP_ServiceSearchAttributeRequest(scb.peer_bdaddr, scb.p_sdp_db, sdp_cback)) {
      free_sdp_db_buf();
      scb.service_index = BTA_MAX_SERVICE_ID;
      break;
    }
    // The list slot stays while UUIDs of the list remain.
    if (id != BTA_USER_SERVICE_ID || scb.uuid_to_search == 0) ++scb.service_index;
    return;
  }
  post_disc_result(0);
}

// ----- LE services by GATT ----------------------------------------------------------------------------
// An LE device asked for LE services (bit 30) is opened by the DM's GATT client, which searches its
// services (each UUID of the request's list in turn, or all of them) and reports every one found.
// The connection stays for 1000 ms after the device's result, so that the next discovery of the
// same device reuses it; the close timer (0x0209) lets it go.

constexpr UINT16 kNoConn = static_cast<UINT16>(-1);

void gatt_close_now(void) {
  bta_sys_timer_stop(&scb.gatt_close_timer);
  if (scb.conn_id != kNoConn) bta_dm_disc_lower.BTA_GATTC_Close(scb.conn_id);
  scb.conn_id = kNoConn;
  std::memset(scb.pending_close_bda, 0, BD_ADDR_LEN);
}

// The device's GATT discovery ends with its result; an open connection is closed after a while.
void gatt_disc_finish(UINT8 result) {
  if (!scb.gatt_disc_active) return;
  scb.gatt_disc_active = FALSE;
  if (scb.conn_id != kNoConn) {
    bdaddr_copy(scb.pending_close_bda, scb.peer_bdaddr);
    bta_sys_timer_start(&scb.gatt_close_timer, kTimerType, BTA_DM_GATT_CLOSE_MS);
  } else {
    // Still opening: the open is withdrawn.
    bta_dm_disc_lower.BTA_GATTC_CancelOpen(scb.client_if, scb.peer_bdaddr, TRUE);
  }
  post_disc_result(result);
}

void gatt_search_next(void) {
  const tBT_UUID* p_uuid = nullptr;
  if (scb.uuid_to_search > 0 && scb.p_srvc_uuid != nullptr) {
    p_uuid = &scb.p_srvc_uuid[scb.num_uuid - scb.uuid_to_search];
    --scb.uuid_to_search;
  }
  bta_dm_disc_lower.BTA_GATTC_ServiceSearchRequest(scb.conn_id, p_uuid);
}

void gatt_open(void) {
  if (scb.conn_id != kNoConn) {
    if (bdaddr_cmp(scb.pending_close_bda, scb.peer_bdaddr) == 0) {
      // The last device's connection, not closed yet: search over it.
      bta_sys_timer_stop(&scb.gatt_close_timer);
      std::memset(scb.pending_close_bda, 0, BD_ADDR_LEN);
      gatt_search_next();
      return;
    }
    gatt_close_now();
  }
  bta_dm_disc_lower.BTA_GATTC_Open(scb.client_if, scb.peer_bdaddr, TRUE, BT_TRANSPORT_LE);
}

void gatt_discover(void) {
  scb.gatt_disc_active = TRUE;
  scb.uuid_to_search = scb.num_uuid;
  if (scb.client_if != BTA_DM_GATT_NO_CLIENT) {
    gatt_open();
  } else if (!scb.client_reg_pending) {
    // The GATT client refused the DM: nothing can be searched.
    scb.gatt_disc_active = FALSE;
    post_disc_result(1);
  }
  // Otherwise the registration's answer opens the device.
}

void gattc_cback(UINT8 event, tBTA_GATTC* p_data) {
  APPL_TRACE_DEBUG("bta_dm_gattc_callback event = %d", event);
  if (p_data == nullptr) return;
  switch (event) {
    case BTA_GATTC_REG_EVT:
      APPL_TRACE_DEBUG("BTA_GATTC_REG_EVT client_if = %d", p_data->reg_oper.client_if);
      scb.client_if = p_data->reg_oper.status == 0 ? p_data->reg_oper.client_if : BTA_DM_GATT_NO_CLIENT;
      scb.client_reg_pending = FALSE;
      if (scb.gatt_disc_active) {
        if (scb.client_if != BTA_DM_GATT_NO_CLIENT) {
          gatt_open();
        } else {
          scb.gatt_disc_active = FALSE;
          post_disc_result(1);
        }
      }
      break;
    case BTA_GATTC_OPEN_EVT: {
      const tBTA_GATTC_OPEN& o = p_data->open;
      APPL_TRACE_DEBUG("BTA_GATTC_OPEN_EVT conn_id = %d client_if=%d status = %d", o.conn_id, o.client_if, o.status);
      if (o.status != BTA_GATT_OK) {
        if (scb.gatt_disc_active && bdaddr_cmp(o.remote_bda, scb.peer_bdaddr) == 0) {
          scb.gatt_disc_active = FALSE;
          post_disc_result(1);
        }
        break;
      }
      if (scb.conn_id != kNoConn && scb.conn_id != o.conn_id) gatt_close_now();
      scb.conn_id = o.conn_id;
      if (scb.gatt_disc_active && bdaddr_cmp(o.remote_bda, scb.peer_bdaddr) == 0) {
        gatt_search_next();
      } else {
        // Opened after its discovery was cancelled: not kept.
        bdaddr_copy(scb.pending_close_bda, o.remote_bda);
        bta_sys_timer_start(&scb.gatt_close_timer, kTimerType, BTA_DM_GATT_CLOSE_MS);
      }
      break;
    }
    case BTA_GATTC_SEARCH_RES_EVT: {
      if (!scb.gatt_disc_active || p_data->srvc_res.conn_id != scb.conn_id) break;
      scb.services_found |= BTA_BLE_SERVICE_MASK;
      APPL_TRACE_DEBUG("service found: 0x%08x", scb.services_found);
      tBTA_DM_SEARCH result;
      std::memset(&result, 0, sizeof(result));
      bdaddr_copy(result.disc_ble_res.bd_addr, scb.peer_bdaddr);
      std::memcpy(result.disc_ble_res.bd_name, scb.peer_name, BD_NAME_LEN);
      result.disc_ble_res.service = p_data->srvc_res.service_uuid.id.uuid;
      search_cback(BTA_DM_DISC_BLE_RES_EVT, &result);
      break;
    }
    case BTA_GATTC_SEARCH_CMPL_EVT:
      APPL_TRACE_DEBUG("bta_dm_gatt_disc_complete conn_id = %d", p_data->search_cmpl.conn_id);
      if (!scb.gatt_disc_active || p_data->search_cmpl.conn_id != scb.conn_id) break;
      if (p_data->search_cmpl.status == BTA_GATT_OK && scb.uuid_to_search > 0) {
        gatt_search_next();
      } else {
        gatt_disc_finish(p_data->search_cmpl.status == BTA_GATT_OK ? 0 : 1);
      }
      break;
    case BTA_GATTC_CLOSE_EVT:
      APPL_TRACE_DEBUG("BTA_GATTC_CLOSE_EVT reason = %d", p_data->close.reason);
      if (p_data->close.conn_id != scb.conn_id) break;
      bta_sys_timer_stop(&scb.gatt_close_timer);
      scb.conn_id = kNoConn;
      std::memset(scb.pending_close_bda, 0, BD_ADDR_LEN);
      if (scb.gatt_disc_active) {
        // The link went while searching: nothing left to close or cancel.
        scb.gatt_disc_active = FALSE;
        post_disc_result(1);
      }
      break;
    default:
      break;
  }
}

// A cancel ends a running GATT discovery with its result, which also ends the cancelling state.
void gatt_cancel(void) {
  if (scb.gatt_disc_active) gatt_disc_finish(1);
}

UINT8 read_device_type(const BD_ADDR peer, UINT8* p_addr_type) {
  UINT8 dev_type = BT_DEVICE_TYPE_BREDR;
  *p_addr_type = kAddrPublic;
  bta_dm_btm.BTM_ReadDevInfo(peer, &dev_type, p_addr_type);
  return dev_type;
}

void discover_device(const BD_ADDR peer) {
  UINT8 addr_type = kAddrPublic;
  const UINT8 dev_type = read_device_type(peer, &addr_type);
  UINT8 transport = scb.transport;
  if (transport == 0) {
    transport = (dev_type == BT_DEVICE_TYPE_BLE || addr_type == kAddrRandom) ? BT_TRANSPORT_LE
                                                                                  : BT_TRANSPORT_BR_EDR;
  }
  trace_addr("bta_dm_discover_device", peer);
  bdaddr_copy(scb.peer_bdaddr, peer);
  scb.peer_transport = transport;

  if (!scb.name_discovered && (scb.p_btm_inq_info == nullptr || !scb.p_btm_inq_info->appl_knows_rem_name) &&
      dev_type == BT_DEVICE_TYPE_BREDR) {
    if (read_remote_device_name(peer, transport)) return;
    scb.name_discovered = TRUE;
  }

  if (scb.services != 0) {
    scb.services_to_search = scb.services;
    scb.services_found = 0;
    scb.service_index = 0;
    scb.uuid_to_search = scb.num_uuid;
    if (!scb.sdp_search && scb.p_btm_inq_info != nullptr) eir_search_services(&scb.p_btm_inq_info->results);
    if (scb.services_to_search != 0) {
      if (transport == BT_TRANSPORT_BR_EDR) {
        scb.wait_disc = !bta_dm_disc_lower.BTM_IsAclConnectionUp(peer, BT_TRANSPORT_BR_EDR);
        scb.sdp_results = FALSE;
        find_services();
        return;
      }
      APPL_TRACE_DEBUG("bta_dm_discover_device, skip name search for LE devices");
      if (scb.services_to_search & BTA_BLE_SERVICE_MASK) {
        gatt_discover();
        return;
      }
      // Nothing of it can be searched over LE: the device ends with what was found so far.
    }
  }
  post_disc_result(0);
}

void discover_next_device(void) {
  APPL_TRACE_DEBUG("bta_dm_discover_next_device");
  scb.p_btm_inq_info = scb.p_btm_inq_info != nullptr ? bta_dm_disc_lower.BTM_InqDbNext(scb.p_btm_inq_info) : nullptr;
  if (scb.p_btm_inq_info != nullptr) {
    scb.name_discovered = FALSE;
    std::memset(scb.peer_name, 0, sizeof(scb.peer_name));
    discover_device(scb.p_btm_inq_info->results.remote_bd_addr);
    return;
  }
  scb.services = 0;
  post_search_cmpl();
}

void search_timer_cback(tGKI_TIMER_LIST_ENT*) {
  APPL_TRACE_EVENT(" bta_dm_search_timer_cback  ");
  scb.wait_disc = FALSE;
  // Only the active search waits; after a cancel there is nothing to go on with.
  if (scb.state == BTA_DM_SEARCH_ACTIVE) discover_next_device();
}

// ----- Inquiry ------------------------------------------------------------------------------------

void inq_results_cback(tBTM_INQ_RESULTS* p_inq, const UINT8* p_eir) {
  tBTA_DM_SEARCH result;
  std::memset(&result, 0, sizeof(result));
  tBTA_DM_INQ_RES& r = result.inq_res;
  bdaddr_copy(r.bd_addr, p_inq->remote_bd_addr);
  std::memcpy(r.dev_class, p_inq->dev_class, DEV_CLASS_LEN);
  r.is_limited = (p_inq->dev_class[1] & 0x20) != 0;  // limited discoverable mode, major service class
  r.rssi = p_inq->rssi;
  r.p_eir = p_eir;
  r.inq_result_type = p_inq->inq_result_type;
  r.ble_addr_type = p_inq->ble_addr_type;
  r.device_type = p_inq->device_type;
  search_cback(BTA_DM_INQ_RES_EVT, &result);
  if (tBTM_INQ_INFO* p_info = bta_dm_disc_lower.BTM_InqDbRead(p_inq->remote_bd_addr))
    if (r.remt_name_not_required) p_info->appl_knows_rem_name = TRUE;
}

void inq_cmpl_cback(void* p_data) {
  APPL_TRACE_DEBUG("bta_dm_inq_cmpl_cb");
  // The completion of an inquiry the DM gave up on (BTM could not cancel it) belongs to no request.
  if (!scb.inquiry_running) return;
  scb.inquiry_running = FALSE;
  if (scb.cancel_pending) {
    // The cancelling state reports the cancel once, when this completion arrives.
    scb.cancel_pending = FALSE;
    post_search_cmpl();
    return;
  }
  auto* p_msg = static_cast<tBTA_DM_INQUIRY_CMPL*>(GKI_getbuf(sizeof(tBTA_DM_INQUIRY_CMPL)));
  if (p_msg == nullptr) return;
  p_msg->hdr = {BTA_DM_INQUIRY_CMPL_EVT, 0, 0, 0};
  p_msg->num = p_data != nullptr ? static_cast<tBTM_INQUIRY_CMPL*>(p_data)->num_resp : 0;
  bta_sys_post_msg(p_msg);
}

void finish_as_empty_inquiry(void) {
  scb.inquiry_running = TRUE;  // ends as if BTM had found nobody
  tBTM_INQUIRY_CMPL cmpl = {};
  inq_cmpl_cback(&cmpl);
}

// ----- Actions ------------------------------------------------------------------------------------

void search_start(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_SEARCH*>(p_msg);
  APPL_TRACE_DEBUG("bta_dm_search_start avoid_scatter=%d", 1);
  register_gattc();
  if (p->rs_res == 0 && bta_dm_check_av(BTA_DM_RS_REASON_SEARCH)) {
    // Kept until the role switch has happened; the search starts again from its callback.
    const UINT16 len = static_cast<UINT16>(sizeof(tBTA_DM_API_SEARCH) + p->num_uuid * sizeof(tBT_UUID));
    auto* p_copy = static_cast<tBTA_DM_API_SEARCH*>(GKI_getbuf(len));
    if (p_copy != nullptr) {
      std::memcpy(p_copy, p, sizeof(*p));
      if (p->num_uuid > 0 && p->p_uuid != nullptr) {
        p_copy->p_uuid = reinterpret_cast<tBT_UUID*>(p_copy + 1);
        std::memcpy(p_copy->p_uuid, p->p_uuid, p->num_uuid * sizeof(tBT_UUID));
      } else {
        p_copy->p_uuid = nullptr;
      }
      if (scb.p_rs_search != nullptr) GKI_freebuf(scb.p_rs_search);
      scb.p_rs_search = &p_copy->hdr;
      scb.p_search_cback = p->p_cback;
      return;
    }
  }
  bta_dm_disc_lower.BTM_ClearInqDb(nullptr);
  scb.p_search_cback = p->p_cback;
  scb.services = p->services;
  scb.cancel_reported = FALSE;
  if (!copy_uuid_list(p->num_uuid, p->p_uuid)) {
    APPL_TRACE_ERROR("bta_dm_search_start no resources");
    finish_as_empty_inquiry();
    return;
  }
  const UINT8 st = bta_dm_disc_lower.BTM_StartInquiry(&p->inq_params, inq_results_cback, inq_cmpl_cback);
  APPL_TRACE_EVENT("bta_dm_search_start status=%d", st);
  if (st == BTM_CMD_STARTED) {
    scb.inquiry_running = TRUE;
  } else {
    finish_as_empty_inquiry();
  }
}

void inq_cmpl(BT_HDR* p_msg) {
  tBTA_DM_SEARCH data;
  std::memset(&data, 0, sizeof(data));
  data.inq_cmpl.num_resps = reinterpret_cast<tBTA_DM_INQUIRY_CMPL*>(p_msg)->num;
  APPL_TRACE_DEBUG("bta_dm_inq_cmpl");
  search_cback(BTA_DM_INQ_CMPL_EVT, &data);
  scb.p_btm_inq_info = data.inq_cmpl.num_resps != 0 ? bta_dm_disc_lower.BTM_InqDbFirst() : nullptr;
  if (scb.p_btm_inq_info != nullptr) {
    scb.name_discovered = FALSE;
    std::memset(scb.peer_name, 0, sizeof(scb.peer_name));
    discover_device(scb.p_btm_inq_info->results.remote_bd_addr);
    return;
  }
  scb.services = 0;
  post_search_cmpl();
}

void discover(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_DISCOVER*>(p_msg);
  APPL_TRACE_EVENT("bta_dm_discover services_to_search=0x%04X, sdp_search=%d", p->services, p->sdp_search);
  scb.services = p->services;
  scb.p_search_cback = p->p_cback;
  scb.sdp_search = p->sdp_search;
  scb.transport = p->transport;
  scb.cancel_reported = FALSE;
  register_gattc();
  if (!copy_uuid_list(p->num_uuid, p->p_uuid)) {
    scb.state = BTA_DM_SEARCH_IDLE;
    search_cback(BTA_DM_DISC_CMPL_EVT, nullptr);
    return;
  }
  scb.services_found = 0;
  scb.service_index = 0;
  std::memset(scb.peer_name, 0, sizeof(scb.peer_name));
  scb.name_discovered = FALSE;
  scb.p_btm_inq_info = bta_dm_disc_lower.BTM_InqDbRead(p->bd_addr);
  discover_device(p->bd_addr);
}

void di_disc_cback(UINT16 status) { post_search_cmpl(kLsDiSearch, status); }

void di_disc(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_API_DI_DISC*>(p_msg);
  scb.p_search_cback = p->p_cback;
  scb.cancel_reported = FALSE;
  bdaddr_copy(scb.peer_bdaddr, p->bd_addr);
  scb.p_di_db = p->p_sdp_db;
  free_sdp_db_buf();
  scb.p_sdp_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_DM_SDP_DB_SIZE));
  if (scb.p_sdp_db == nullptr) {
    APPL_TRACE_ERROR("No buffer to start DI discovery");
  } else if (bta_dm_disc_lower.SDP_DiDiscover(p->bd_addr, p->p_sdp_db, p->len, di_disc_cback) == kSdpDiSuccess) {
    return;
  }
  free_sdp_db_buf();
  post_search_cmpl(kLsDiSearch, BTA_FAILURE);
}

void rmt_name(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_REM_NAME*>(p_msg);
  APPL_TRACE_DEBUG("bta_dm_rmt_name");
  if (p->bd_name[0] != 0 && scb.p_btm_inq_info != nullptr) scb.p_btm_inq_info->appl_knows_rem_name = TRUE;
  discover_device(scb.peer_bdaddr);
}

void disc_rmt_name(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_REM_NAME*>(p_msg);
  APPL_TRACE_DEBUG("bta_dm_disc_rmt_name");
  if (p->bd_name[0] != 0 && scb.p_btm_inq_info != nullptr) scb.p_btm_inq_info->appl_knows_rem_name = TRUE;
  discover_device(p->bd_addr);
}

// A table service counts when a record of its class is in the database; Device ID's only when
// that record also carries the primary-record attribute.
BOOLEAN service_in_db(int id) {
  const UINT16 uuid = bta_service_id_to_uuid_lkup_tbl[id];
  tSDP_DISC_REC* p_rec = bta_dm_disc_lower.SDP_FindServiceInDb(scb.p_sdp_db, uuid, nullptr);
  if (uuid != kPnpUuid) return p_rec != nullptr;
  for (; p_rec != nullptr; p_rec = bta_dm_disc_lower.SDP_FindServiceInDb(scb.p_sdp_db, uuid, p_rec))
    if (bta_dm_disc_lower.SDP_FindAttributeInRec(p_rec, kAttrPrimaryRecord) != nullptr) return TRUE;
  return FALSE;
}

void report_list_services(void) {
  tSDP_DISC_REC* p_rec = scb.p_sdp_db->first_rec();
  for (; p_rec != nullptr; p_rec = p_rec->next()) {
    tBTA_DM_SEARCH result;
    std::memset(&result, 0, sizeof(result));
    if (!bta_dm_disc_lower.SDP_FindServiceUUIDInRec(p_rec, &result.disc_ble_res.service)) continue;
    bdaddr_copy(result.disc_ble_res.bd_addr, scb.peer_bdaddr);
    std::memcpy(result.disc_ble_res.bd_name, scb.peer_name, BD_NAME_LEN);
    search_cback(BTA_DM_DISC_BLE_RES_EVT, &result);
    if (scb.uuid_to_search > 0) break;
  }
}

void sdp_result(BT_HDR* p_msg) {
  const UINT16 status = reinterpret_cast<tBTA_DM_SDP_RESULT*>(p_msg)->sdp_result;
  if (scb.p_sdp_db == nullptr) {
    // Not ours (a search cancelled and started again meanwhile).
    return;
  }
  if (status == kSdpSuccess || status == kSdpDbFull || status == kSdpNoRecs) {
    APPL_TRACE_DEBUG("sdp_result::0x%x", status);
    const int id = scb.searched_index;
    const BOOLEAN all_mode = scb.services == BTA_ALL_SERVICE_MASK;
    if (id == BTA_USER_SERVICE_ID && scb.num_uuid > 0) {
      report_list_services();
    } else if (all_mode && scb.searched_uuid == kBrowseAllUuid) {
      // Every other service is looked up in the one database of the browse search.
      for (int other = 1; other <= kLastTableServiceId; ++other)
        if (service_in_db(other)) scb.services_found |= BTA_SERVICE_ID_TO_MASK(other);
    } else if (id <= kLastTableServiceId) {
      const int searched = scb.searched_uuid == kPnpUuid ? 0 : id;
      if (status == kSdpNoRecs || service_in_db(searched)) scb.services_found |= BTA_SERVICE_ID_TO_MASK(searched);
    }
    free_sdp_db_buf();
    APPL_TRACE_DEBUG("bta_dm_sdp_result services_found = %04x", scb.services_found);
    if (scb.services_to_search != 0 && scb.service_index < BTA_MAX_SERVICE_ID) {
      find_services();
    } else {
      post_disc_result(0);
    }
    return;
  }
  if (status == kSdpConnFailed || status == kSdpCfgFailed || status == kSdpGenericError) scb.wait_disc = FALSE;
  free_sdp_db_buf();
  post_disc_result(1);
}

void search_result(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_DISC_RESULT*>(p_msg);
  APPL_TRACE_DEBUG("bta_dm_search_result searching:0x%04x, result:0x%04x", scb.services,
                   p->result.disc_res.services);
  if (scb.services == 0 || p->result.disc_res.services != 0) search_cback(BTA_DM_DISC_RES_EVT, &p->result);
  if (scb.wait_disc) {
    scb.sdp_results = TRUE;
    scb.search_timer.p_cback = search_timer_cback;
    bta_sys_timer_start(&scb.search_timer, kTimerType, BTA_DM_SEARCH_WAIT_MS);
    return;
  }
  discover_next_device();
}

void disc_result(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_DM_DISC_RESULT*>(p_msg);
  APPL_TRACE_DEBUG("bta_dm_disc_result");
  // A single discovery always ends with its result, whatever its mask asked.
  search_cback(BTA_DM_DISC_RES_EVT, &p->result);
  free_uuid_list();
  post_search_cmpl();
}

void search_cmpl(BT_HDR* p_msg) {
  APPL_TRACE_DEBUG("bta_dm_search_cmpl");
  free_uuid_list();
  if (p_msg->layer_specific == kLsDiSearch) {
    tBTA_DM_SEARCH data;
    std::memset(&data, 0, sizeof(data));
    bdaddr_copy(data.di_disc.bd_addr, scb.peer_bdaddr);
    const UINT16 status = p_msg->len;
    if (status == kSdpSuccess || status == kSdpNoRecs) {
      data.di_disc.num_record = bta_dm_disc_lower.SDP_GetNumDiRecords(scb.p_di_db);
    } else {
      data.di_disc.result = BTA_FAILURE;
    }
    free_sdp_db_buf();
    scb.p_di_db = nullptr;
    search_cback(BTA_DM_DI_DISC_CMPL_EVT, &data);
    return;
  }
  search_cback(BTA_DM_DISC_CMPL_EVT, nullptr);
}

// ----- Cancel -------------------------------------------------------------------------------------

void notify_cancel(void) {
  if (!scb.name_discovered && scb.name_pending) bta_dm_disc_lower.BTM_CancelRemoteDeviceName();
  gatt_cancel();
  if (scb.cancel_reported) return;
  scb.cancel_reported = TRUE;
  search_cback(BTA_DM_SEARCH_CANCEL_CMPL_EVT, nullptr);
}

void cancel_notify(BT_HDR*) { notify_cancel(); }

// While idle a cancel is answered every time, through the last callback.
void cancel_notify_idle(BT_HDR*) {
  scb.cancel_reported = FALSE;
  notify_cancel();
}

void search_cancel(BT_HDR*) {
  // Only our own inquiry: one BTM went on with after an earlier cancel is no concern of this one.
  if (scb.inquiry_running && bta_dm_disc_lower.BTM_IsInquiryActive() != 0) {
    scb.cancel_pending = TRUE;
    if (bta_dm_disc_lower.BTM_CancelInquiry() == BTM_CMD_STARTED) return;
    scb.cancel_pending = FALSE;
    scb.inquiry_running = FALSE;
    notify_cancel();
    post_search_cmpl();
    return;
  }
  // A running SDP search ends with its result (a Device ID discovery's too: its completion would
  // otherwise land in whatever runs next), a GATT discovery with the result its cancel posts;
  // anything else ends now.
  if ((scb.name_discovered || scb.p_di_db != nullptr) && scb.p_sdp_db != nullptr) return;
  if (scb.gatt_disc_active) {
    gatt_cancel();
    return;
  }
  bta_sys_timer_stop(&scb.search_timer);
  scb.wait_disc = FALSE;
  if (!scb.name_discovered && scb.name_pending) bta_dm_disc_lower.BTM_CancelRemoteDeviceName();
  post_search_cmpl();
}

void cancel_transac(BT_HDR*) {
  free_sdp_db_buf();
  notify_cancel();
}

void cancel_cmpl(BT_HDR*) {
  scb.name_pending = FALSE;
  scb.p_di_db = nullptr;
  bta_dm_disc_lower.BTM_SecDeleteRmtNameNotifyCallback(service_search_remname_cback);
  free_uuid_list();
  if (scb.p_search_queue != nullptr) {
    bta_sys_post_msg(scb.p_search_queue);
    scb.p_search_queue = nullptr;
  }
}

template <class T>
void queue_request(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<T*>(p_msg);
  const UINT8 num_uuid = p->p_uuid != nullptr ? p->num_uuid : 0;
  const UINT16 len = static_cast<UINT16>(sizeof(T) + num_uuid * sizeof(tBT_UUID));
  auto* p_copy = static_cast<T*>(GKI_getbuf(len));
  if (p_copy == nullptr) return;
  std::memcpy(p_copy, p, sizeof(T));
  // The copy's list sits behind it, so the pointer moves with it.
  p_copy->p_uuid = num_uuid > 0 ? reinterpret_cast<tBT_UUID*>(p_copy + 1) : nullptr;
  p_copy->num_uuid = num_uuid;
  if (num_uuid > 0) std::memcpy(p_copy->p_uuid, p->p_uuid, num_uuid * sizeof(tBT_UUID));
  if (scb.p_search_queue != nullptr) GKI_freebuf(scb.p_search_queue);
  scb.p_search_queue = &p_copy->hdr;
}

void queue_search(BT_HDR* p_msg) { queue_request<tBTA_DM_API_SEARCH>(p_msg); }
void queue_disc(BT_HDR* p_msg) { queue_request<tBTA_DM_API_DISCOVER>(p_msg); }

void clear_queue(BT_HDR*) {
  if (scb.p_search_queue != nullptr) GKI_freebuf(scb.p_search_queue);
  scb.p_search_queue = nullptr;
}

void free_sdp_db(BT_HDR*) { free_sdp_db_buf(); }

void close_gatt_conn(BT_HDR*) {
  // A discovery that reuses the connection stopped the timer: a late event leaves it alone.
  if (scb.gatt_disc_active) return;
  gatt_close_now();
}

// ----- The machine --------------------------------------------------------------------------------

enum tACTION : UINT8 {
  NONE,
  SEARCH_START,
  CANCEL_NOTIFY,
  CANCEL_NOTIFY_IDLE,
  DISCOVER,
  DI_DISC,
  CLOSE_GATT,
  SEARCH_CANCEL,
  INQ_CMPL,
  RMT_NAME,
  SDP_RESULT,
  SEARCH_CMPL,
  SEARCH_RESULT,
  QUEUE_SEARCH,
  QUEUE_DISC,
  CLEAR_QUEUE,
  CANCEL_CMPL,
  CANCEL_TRANSAC,
  DISC_RMT_NAME,
  DISC_RESULT,
  FREE_SDP_DB,
};

tBTA_DM_ACTION* const kActionFns[] = {
    nullptr,        search_start, cancel_notify, cancel_notify_idle, discover,      di_disc,
    close_gatt_conn, search_cancel, inq_cmpl,     rmt_name,          sdp_result,    search_cmpl,
    search_result,  queue_search,  queue_disc,    clear_queue,       cancel_cmpl,   cancel_transac,
    disc_rmt_name,  disc_result,   free_sdp_db,
};
static_assert(sizeof(kActionFns) / sizeof(kActionFns[0]) == FREE_SDP_DB + 1);

struct tCELL {
  tACTION first;
  tACTION second;
  UINT16 next;
};

constexpr UINT16 I = BTA_DM_SEARCH_IDLE;
constexpr UINT16 S = BTA_DM_SEARCH_ACTIVE;
constexpr UINT16 C = BTA_DM_SEARCH_CANCELLING;
constexpr UINT16 D = BTA_DM_DISCOVER_ACTIVE;

// Columns: 0x0200 search, 0x0201 cancel, 0x0202 discover, 0x0203 inquiry complete, 0x0204 name,
// 0x0205 SDP result, 0x0206 search complete, 0x0207 device result, 0x0208 DI discovery, 0x0209 close GATT.
// The GATT close timer's event closes in every state: dropped, it would leave the connection open.
constexpr tCELL kTable[4][kNumSearchEvents] = {
    // idle
    {{SEARCH_START, NONE, S}, {CANCEL_NOTIFY_IDLE, NONE, I}, {DISCOVER, NONE, D}, {NONE, NONE, I},
     {NONE, NONE, I}, {FREE_SDP_DB, NONE, I}, {NONE, NONE, I}, {NONE, NONE, I}, {DI_DISC, NONE, S},
     {CLOSE_GATT, NONE, I}},
    // search active
    {{NONE, NONE, S}, {SEARCH_CANCEL, NONE, C}, {NONE, NONE, S}, {INQ_CMPL, NONE, S}, {RMT_NAME, NONE, S},
     {SDP_RESULT, NONE, S}, {SEARCH_CMPL, NONE, I}, {SEARCH_RESULT, NONE, S}, {NONE, NONE, S},
     {CLOSE_GATT, NONE, S}},
    // cancelling
    {{QUEUE_SEARCH, NONE, C}, {CLEAR_QUEUE, CANCEL_NOTIFY, C}, {QUEUE_DISC, NONE, C}, {CANCEL_CMPL, NONE, I},
     {CANCEL_TRANSAC, CANCEL_CMPL, I}, {CANCEL_TRANSAC, CANCEL_CMPL, I}, {CANCEL_TRANSAC, CANCEL_CMPL, I},
     {CANCEL_TRANSAC, CANCEL_CMPL, I}, {NONE, NONE, C}, {CLOSE_GATT, NONE, C}},
    // discovery active
    {{NONE, NONE, D}, {CANCEL_NOTIFY, NONE, C}, {NONE, NONE, D}, {NONE, NONE, D}, {DISC_RMT_NAME, NONE, D},
     {SDP_RESULT, NONE, D}, {NONE, NONE, I}, {DISC_RESULT, NONE, D}, {NONE, NONE, D}, {CLOSE_GATT, NONE, D}},
};

void search_sm_execute(BT_HDR* p_msg) {
  const int column = p_msg->event - BTA_DM_API_SEARCH_EVT;
  APPL_TRACE_EVENT("bta_dm_search_sm_execute state:%d, event:0x%x", scb.state, p_msg->event);
  if (column < 0 || column >= kNumSearchEvents || scb.state > D) return;
  const tCELL& cell = kTable[scb.state][column];
  scb.state = cell.next;
  if (cell.first != NONE) kActionFns[cell.first](p_msg);
  if (cell.second != NONE) kActionFns[cell.second](p_msg);
}

}  // namespace

void bta_dm_search_reset(void) {
  bta_sys_timer_stop(&scb.search_timer);
  bta_sys_timer_stop(&scb.gatt_close_timer);
  free_sdp_db_buf();
  free_uuid_list();
  if (scb.p_search_queue != nullptr) GKI_freebuf(scb.p_search_queue);
  if (scb.p_rs_search != nullptr) GKI_freebuf(scb.p_rs_search);
  // The GATT client keeps the DM's registration across a restart of the DM.
  const UINT8 client_if = scb.client_if;
  const BOOLEAN reg_pending = scb.client_reg_pending;
  std::memset(&scb, 0, sizeof(scb));
  scb.client_if = client_if;
  scb.client_reg_pending = reg_pending;
  scb.conn_id = static_cast<UINT16>(-1);
  scb.gatt_close_timer.p_cback = gatt_close_timer_cback;
}

void bta_dm_search_acl_down(const BD_ADDR peer, UINT8 transport) {
  if (transport != BT_TRANSPORT_BR_EDR || !scb.wait_disc || bdaddr_cmp(peer, scb.peer_bdaddr) != 0) return;
  scb.wait_disc = FALSE;
  if (scb.sdp_results) {
    APPL_TRACE_EVENT(" timer stopped  ");
    bta_sys_timer_stop(&scb.search_timer);
    if (scb.state == BTA_DM_SEARCH_ACTIVE) discover_next_device();
  }
}

UINT16 bta_dm_search_state(void) { return scb.state; }

void bta_dm_search_restart_after_rs(void) {
  if (scb.p_rs_search == nullptr) return;
  auto* p = reinterpret_cast<tBTA_DM_API_SEARCH*>(scb.p_rs_search);
  scb.p_rs_search = nullptr;
  // Cancelled while the role switch ran: nothing to start.
  if (scb.state != BTA_DM_SEARCH_ACTIVE) {
    GKI_freebuf(p);
    return;
  }
  p->rs_res = 1;
  if (p->num_uuid > 0) p->p_uuid = reinterpret_cast<tBT_UUID*>(p + 1);
  search_start(&p->hdr);
  GKI_freebuf(p);
}

void bta_dm_search_install(void) {
  std::memset(&scb, 0, sizeof(scb));
  scb.conn_id = static_cast<UINT16>(-1);
  scb.gatt_close_timer.p_cback = gatt_close_timer_cback;
  bta_dm_seams.search_sm_execute = search_sm_execute;
}
