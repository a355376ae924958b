// The data gateway's actions, and the callbacks RFCOMM and SDP call it through.
#include <cstring>

#include "bta/dg/bta_dg_int.h"

namespace {

// Every event the gateway acts on, and the flow state beside the flow event.
constexpr UINT32 kPortEventMask = PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_CTS | PORT_EV_DSR | PORT_EV_RING |
                                  PORT_EV_CTSS | PORT_EV_DSRS | PORT_EV_FC | PORT_EV_FCS;
// Pins the combined mask, so a changed port constant stops the build here.
static_assert(kPortEventMask == 0x30D1D);

// Stands in for SDP's own status when a search cannot be started. bta_dg_disc_result accepts only
// success and a full database, so this takes the failure path.
constexpr UINT16 kSdpStatusStartFailed = SDP_NO_RESOURCES;
constexpr UINT16 kUuid16Len = 2;
constexpr UINT8 kModemRi = 0x04;  // PORT_GetModemStatus's ring indicator

// The protocol list yields the RFCOMM channel and the service name is compared with the requested
// one; both are read in bta_dg_disc_result.
const UINT16 kDiscAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                             ATTR_ID_SERVICE_NAME};

// Services count from 1 and these tables from 0, so service 1 reads entry 0. A service of 0 would
// read before the table, so callers need one that is already set.
UINT16 svc_uuid(const tBTA_DG_SCB* p_scb) { return bta_dg_svc_uuid[p_scb->service - 1]; }
UINT16 svc_mtu(const tBTA_DG_SCB* p_scb) { return p_bta_dg_cfg->mtu[p_scb->service - 1]; }
UINT8 svc_sec_id(UINT8 service) { return bta_dg_sec_id[service - 1]; }
// One byte holds both directions' modes. arm_port fills it from bta_dg_co_init, so neither mode
// means anything before a port is armed.
UINT8 rx_cfg(const tBTA_DG_SCB* p_scb) { return p_scb->data_cfg & BTA_DG_RX_MASK; }
UINT8 tx_cfg(const tBTA_DG_SCB* p_scb) { return p_scb->data_cfg & BTA_DG_TX_MASK; }

// One buffer serves the whole search: SDP's database comes first and the requested service name
// sits right behind it. Freeing p_disc_buf ends both.
tSDP_DISCOVERY_DB* disc_db(tBTA_DG_SCB* p_scb) { return reinterpret_cast<tSDP_DISCOVERY_DB*>(p_scb->p_disc_buf); }
char* disc_name(tBTA_DG_SCB* p_scb) { return reinterpret_cast<char*>(p_scb->p_disc_buf + BTA_DG_DISC_DB_SIZE); }

// strncpy leaves no terminator when the source fills the space, so the last byte is set by hand.
// Longer names are cut, and the name comparisons between servers work on the cut form.
void copy_name(char* p_dst, const char* p_src) {
  std::strncpy(p_dst, p_src, BTA_DG_SERVICE_NAME_LEN - 1);
  p_dst[BTA_DG_SERVICE_NAME_LEN - 1] = '\0';
}

// Another in-use server than `p_scb` for the same service (and, with `p_name`, the same name).
bool other_server(const tBTA_DG_SCB* p_scb, const char* p_name) {
  for (const tBTA_DG_SCB& scb : bta_dg_cb.scb) {
    if (&scb == p_scb || !scb.in_use || !scb.is_server || scb.service != p_scb->service) continue;
    // del_record uses both forms: with a name to decide about the record and channel, without one
    // to decide about the service's UUID.
    if (p_name == nullptr || std::strcmp(scb.name, p_name) == 0) return true;
  }
  return false;
}

// Servers and clients alike register the security of their service's id.
bool other_user_of_sec_id(const tBTA_DG_SCB* p_scb) {
  const UINT8 sec_id = svc_sec_id(p_scb->service);
  for (const tBTA_DG_SCB& scb : bta_dg_cb.scb) {
    // The range test has to come before svc_sec_id, which indexes its table with service - 1.
    if (&scb != p_scb && scb.in_use && scb.service >= 1 && scb.service <= BTA_DG_NUM_SERVICES &&
        svc_sec_id(scb.service) == sec_id)
      return true;
  }
  return false;
}

// Each transfer of data below is bracketed by busy and idle, so a path that returns early must do
// so before busy or still reach idle.
void busy(const tBTA_DG_SCB* p_scb) { bta_sys_notify_busy(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr); }
void idle(const tBTA_DG_SCB* p_scb) { bta_sys_notify_idle(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr); }

// ----- Callbacks ------------------------------------------------------------------------------------

void mgmt_cback(UINT32 code, UINT16 port_handle) {
  // Only a successful open is posted as a message; it carries the port handle, not the scb's
  // index. Any other code is treated as a close.
  if (code == static_cast<UINT32>(PORT_SUCCESS)) {
    auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE));
    if (p_buf == nullptr) {
      // Without the report the scb would wait for an open it never hears of: give the port up.
      APPL_TRACE_ERROR("DG RFC callback: No Resources! closing port %d", port_handle);
      bta_dg_lower.DUN_Close(port_handle);
      return;
    }
    p_buf->event = BTA_DG_RFC_OPEN_EVT;
    p_buf->layer_specific = port_handle;
    bta_sys_post_msg(p_buf);
    return;
  }
  // The close runs at once, inside the port layer's callback.
  tBTA_DG_SCB* p_scb = bta_dg_scb_by_port(port_handle);
  if (p_scb == nullptr) {
    APPL_TRACE_WARNING("DG received RFC Close for unknown handle (%d)", port_handle);
    return;
  }
  // There is no message behind this event, so actions it reaches get a null p_data and must not
  // read it.
  bta_dg_sm_execute(p_scb, BTA_DG_RFC_CLOSE_EVT, nullptr);
}

void port_cback(UINT32 code, UINT16 port_handle) {
  // The flow state is taken over here rather than when the posted event is handled, so it is
  // current at once and survives a failed buffer allocation.
  if (code & PORT_EV_FC) {
    if (tBTA_DG_SCB* p_scb = bta_dg_scb_by_port(port_handle)) {
      // The flow event says that the state changed, the flow state bit says to what: the event
      // alone gives 0, which makes bta_dg_rx_path hold back.
      p_scb->rx_flow = (code & PORT_EV_FCS) ? 1 : 0;
      // Only the push mode has to be told. In pull mode bta_dg_rx_path tests rx_flow itself.
      if (rx_cfg(p_scb) == BTA_DG_RX_PUSH_BUF)
        bta_dg_co.bta_dg_co_rx_flow(port_handle, p_scb->app_id, p_scb->rx_flow);
    }
  }
  // The whole code is posted, flow bits included, even when the flow part was already dealt with
  // above.
  auto* p_msg = static_cast<tBTA_DG_RFC_EVENT*>(GKI_getbuf(sizeof(tBTA_DG_RFC_EVENT)));
  if (p_msg == nullptr) {
    APPL_TRACE_ERROR("DG port event 0x%x lost: no buffer", code);
    return;
  }
  p_msg->hdr.event = BTA_DG_RFC_EVENT_EVT;
  p_msg->hdr.layer_specific = port_handle;
  p_msg->code = code;
  bta_sys_post_msg(p_msg);
}

// Takes data straight from the port layer in BTA_DG_TX_PUSH mode, the only mode for which arm_port
// installs it. It returns 0 whether or not the port is known.
int data_cback(UINT16 port_handle, void* p_data, UINT16 len) {
  tBTA_DG_SCB* p_scb = bta_dg_scb_by_port(port_handle);
  if (p_scb == nullptr) {
    APPL_TRACE_WARNING("No scb for port handle %d", port_handle);
    return 0;
  }
  busy(p_scb);
  bta_dg_co.bta_dg_co_tx_write(port_handle, p_scb->app_id, static_cast<UINT8*>(p_data), len);
  idle(p_scb);
  return 0;
}

void sdp_cback(UINT16 status, UINT8 idx) {
  APPL_TRACE_DEBUG("bta_dg_sdp_cback status:0x%x", status);
  auto* p_msg = static_cast<tBTA_DG_DISC_RESULT*>(GKI_getbuf(sizeof(tBTA_DG_DISC_RESULT)));
  if (p_msg == nullptr) {
    // SDP calls back in the BTU task: the result is handled here rather than lost, which would
    // leave the scb holding its buffer for ever.
    tBTA_DG_DATA data{};
    // This message lives on the stack and is handled before the function returns, so a handler
    // must neither free it nor keep a pointer to it.
    data.disc_result.hdr.event = BTA_DG_DISC_RESULT_EVT;
    data.disc_result.hdr.layer_specific = idx;
    data.disc_result.status = status;
    bta_dg_hdl_event(&data.hdr);
    return;
  }
  p_msg->hdr.event = BTA_DG_DISC_RESULT_EVT;
  p_msg->hdr.layer_specific = idx;
  p_msg->status = status;
  bta_sys_post_msg(p_msg);
}

// SDP's callback gets a status and nothing that names the search. Each scb therefore has its own
// instance with its index built in.
template <UINT8 kIdx>
void sdp_cback_n(UINT16 status) {
  sdp_cback(status, kIdx);
}
// Scb indexes count from 1, so the scb with index 1 uses entry 0.
tSDP_DISC_CMPL_CB* const kSdpCbacks[] = {sdp_cback_n<1>, sdp_cback_n<2>, sdp_cback_n<3>, sdp_cback_n<4>,
                                          sdp_cback_n<5>, sdp_cback_n<6>, sdp_cback_n<7>, sdp_cback_n<8>};
// With eight instances listed, raising BTA_DG_NUM_SCB above 8 stops the build until more are
// added.
static_assert(sizeof(kSdpCbacks) / sizeof(kSdpCbacks[0]) >= BTA_DG_NUM_SCB);

// ----- Helpers of the actions -------------------------------------------------------------------------

void arm_port(tBTA_DG_SCB* p_scb) {
  const UINT16 port = p_scb->port_handle;
  if (port >= 1 && port <= BTA_DG_MAX_PORTS) {
    // Callbacks know only the port handle and find their scb through this map. Handles count from
    // 1, so port 3 is kept in slot 2, and the value stored is the scb's index, also from 1.
    bta_dg_cb.port_map[port - 1] = bta_dg_scb_to_idx(p_scb);
  } else {
    APPL_TRACE_ERROR("bta_dg: port handle %d out of range", port);
  }
  // The application picks the data modes here, so this has to precede the tx_cfg test on the next
  // line.
  p_scb->data_cfg = bta_dg_co.bta_dg_co_init(port, p_scb->app_id);
  if (tx_cfg(p_scb) == BTA_DG_TX_PUSH) bta_dg_lower.PORT_SetDataCallback(port, data_cback);
  bta_dg_lower.PORT_SetEventMask(port, kPortEventMask);
  // Set last, once the map and data_cfg that port_cback reads are in place.
  bta_dg_lower.PORT_SetEventCallback(port, port_cback);
}

void del_record(tBTA_DG_SCB* p_scb) {
  // Servers with the same service and name share one record and channel, as bta_dg_setup_server
  // copies them. While another one is in use nothing is given back; the last to go deletes them.
  if (other_server(p_scb, p_scb->name)) {
    APPL_TRACE_DEBUG("Do not remove Record for Service Id:%d (another server with same Id/Name running)",
                     p_scb->service);
    return;
  }
  APPL_TRACE_DEBUG("bta_dg_del_record: x%x", p_scb->sdp_handle);
  // Either may be 0 when setup failed halfway, so each is given back only if it was obtained.
  if (p_scb->sdp_handle != 0) bta_dg_lower.SDP_DeleteRecord(p_scb->sdp_handle);
  if (p_scb->scn != 0) bta_dg_lower.BTM_FreeSCN(p_scb->scn);
  // Cleared so that a second call cannot give back the same record or channel again.
  p_scb->sdp_handle = 0;
  p_scb->scn = 0;
  // A server of the same service under another name has its own record but shares the service's
  // UUID and security id, so both stay.
  if (other_server(p_scb, nullptr)) {
    APPL_TRACE_DEBUG("Do not remove Service Id:%d (another server with same Id running)", p_scb->service);
    return;
  }
  APPL_TRACE_DEBUG("Removing ServiceId:%d", p_scb->service - 1);
  bta_sys_eir_remove_uuid(svc_uuid(p_scb));
  // A LAN server and a serial-port client share the serial port's security id.
  if (!other_user_of_sec_id(p_scb)) bta_dg_lower.BTM_SecClrService(svc_sec_id(p_scb->service));
}

// A server that could not listen: what it took goes, and the application hears it closed.
void listen_failed(tBTA_DG_SCB* p_scb) {
  APPL_TRACE_ERROR("bta_dg: service %d could not listen", p_scb->service);
  del_record(p_scb);
  // With no port handle bta_dg_rfc_close skips bta_dg_co_close, which would have no bta_dg_co_init
  // to match. The release flag then makes it free the scb instead of arming a port.
  p_scb->port_handle = 0;
  p_scb->release = TRUE;
  bta_dg_rfc_close(p_scb, nullptr);
}

}  // namespace

// The callers here pass a local structure, so the application has to copy whatever it wants to
// keep. Without a callback the report is dropped.
void bta_dg_report(UINT8 event, tBTA_DG* p_data) {
  if (bta_dg_cb.p_cback != nullptr) bta_dg_cb.p_cback(event, p_data);
}

// ----- Actions --------------------------------------------------------------------------------------

void bta_dg_setup_server(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  const tBTA_DG_API_LISTEN& m = p_data->api_listen;
  p_scb->service = m.service;
  p_scb->sec_mask = m.sec_mask;
  p_scb->app_id = m.app_id;
  p_scb->is_server = TRUE;
  copy_name(p_scb->name, m.name);
  // The same search as other_server, but the twin itself is needed for its channel and record.
  const tBTA_DG_SCB* p_twin = nullptr;
  for (const tBTA_DG_SCB& scb : bta_dg_cb.scb) {
    if (&scb != p_scb && scb.in_use && scb.is_server && scb.service == p_scb->service &&
        std::strcmp(scb.name, p_scb->name) == 0) {
      p_twin = &scb;
      break;
    }
  }
  if (p_twin != nullptr) {
    // A twin already has the record, its contents and the advertised UUID, so only the listen
    // below is left to do.
    p_scb->scn = p_twin->scn;
    p_scb->sdp_handle = p_twin->sdp_handle;
  } else {
    p_scb->sdp_handle = bta_dg_lower.SDP_CreateRecord();
    p_scb->scn = bta_dg_lower.BTM_AllocateSCN();
    APPL_TRACE_DEBUG("bta_dg_setup_server: x%x, scn:%d", p_scb->sdp_handle, p_scb->scn);
    // Both are requested before the test, so listen_failed gives back whichever one was obtained.
    if (p_scb->sdp_handle == 0 || p_scb->scn == 0) {
      listen_failed(p_scb);
      return;
    }
    // An incomplete record is only logged; the server goes on to listen.
    if (bta_dg_lower.DUN_AddRecord(svc_uuid(p_scb), p_scb->name, p_scb->scn, 0, p_scb->sdp_handle))
      APPL_TRACE_WARNING("bta_dg_setup_server: record x%x incomplete", p_scb->sdp_handle);
    bta_sys_eir_add_uuid(svc_uuid(p_scb));
  }
  UINT16 port = 0;
  if (bta_dg_lower.DUN_Listen(svc_uuid(p_scb), p_scb->name, p_scb->scn, svc_mtu(p_scb), p_scb->sec_mask, &port,
                              mgmt_cback) != 0) {
    listen_failed(p_scb);
    return;
  }
  // Stored before arm_port, which takes the handle from the scb.
  p_scb->port_handle = port;
  arm_port(p_scb);
  tBTA_DG data{};
  data.listen.handle = bta_dg_scb_to_idx(p_scb);
  data.listen.app_id = p_scb->app_id;
  bta_dg_report(BTA_DG_LISTEN_EVT, &data);
}

void bta_dg_start_disc(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  const tBTA_DG_API_OPEN& m = p_data->api_open;
  bdaddr_copy(p_scb->peer_addr, m.bd_addr);
  p_scb->sec_mask = m.sec_mask;
  p_scb->service = m.service;
  p_scb->app_id = m.app_id;
  // Set before anything can fail: with no port and release set, bta_dg_rfc_close on an error path
  // reports the close and frees the scb.
  p_scb->port_handle = 0;
  p_scb->release = TRUE;
  p_scb->p_disc_buf = static_cast<UINT8*>(GKI_getbuf(BTA_DG_DISC_BUF_SIZE));
  if (p_scb->p_disc_buf == nullptr) {
    APPL_TRACE_ERROR("DG DISC: No Resources!");
    bta_dg_rfc_close(p_scb, nullptr);
    return;
  }
  // The buffer outlives the request message, so the name is still there when the search result
  // comes in.
  copy_name(disc_name(p_scb), m.name);
  bta_sys_notify_app_open(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  tSDP_DISCOVERY_DB* p_db = disc_db(p_scb);
  tBT_UUID uuid{};
  uuid.len = kUuid16Len;
  uuid.uu.uuid16 = svc_uuid(p_scb);
  // The request is sent only if the database could be set up. The callback is chosen by the scb's
  // index, which is how the result finds its way back.
  const bool started =
      bta_dg_lower.SDP_InitDiscoveryDb(p_db, BTA_DG_DISC_DB_SIZE, 1, &uuid, sizeof(kDiscAttrs) / sizeof(kDiscAttrs[0]),
                                       kDiscAttrs) &&
      bta_dg_lower.SDP_ServiceSearchAttributeRequest(p_scb->peer_addr, p_db,
                                                     kSdpCbacks[bta_dg_scb_to_idx(p_scb) - 1]);
  if (started) {
    tBTA_DG data{};
    data.opening.handle = bta_dg_scb_to_idx(p_scb);
    data.opening.app_id = p_scb->app_id;
    bta_dg_report(BTA_DG_OPENING_EVT, &data);
    return;
  }
  // A search that did not start is turned into a failed result and run at once, so it ends the
  // same way as one that fails later. The application gets no opening event in this case.
  tBTA_DG_DATA result{};
  result.disc_result.hdr.event = BTA_DG_DISC_RESULT_EVT;
  result.disc_result.hdr.layer_specific = bta_dg_scb_to_idx(p_scb);
  result.disc_result.status = kSdpStatusStartFailed;
  bta_dg_sm_execute(p_scb, BTA_DG_DISC_RESULT_EVT, &result);
}

void bta_dg_disc_result(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  const UINT16 status = p_data->disc_result.status;
  // A full database still holds the records that fitted, so it is searched like a complete one.
  if ((status != SDP_SUCCESS && status != SDP_DB_FULL) || p_scb->p_disc_buf == nullptr) {
    bta_dg_sm_execute(p_scb, BTA_DG_DISC_FAIL_EVT, p_data);
    return;
  }
  const char* p_name = disc_name(p_scb);
  tSDP_DISCOVERY_DB* p_db = disc_db(p_scb);
  // A null previous record starts the search; passing the last one found gets the next of the same
  // service.
  for (tSDP_DISC_REC* p_rec = bta_dg_lower.SDP_FindServiceInDb(p_db, svc_uuid(p_scb), nullptr); p_rec != nullptr;
       p_rec = bta_dg_lower.SDP_FindServiceInDb(p_db, svc_uuid(p_scb), p_rec)) {
    tSDP_PROTOCOL_ELEM elem{};
    // A record without RFCOMM or without a channel parameter cannot be connected to and is
    // skipped, leaving scn as it was.
    if (!bta_dg_lower.SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem) || elem.num_params == 0)
      continue;
    // A record that does not match still leaves its channel behind.
    p_scb->scn = static_cast<UINT8>(elem.params[0]);
    // With no name requested, the first record that has a channel is taken.
    bool match = p_name[0] == '\0';
    if (!match) {
      // Over the attribute's own length: a peer's name without a NUL matches longer requests.
      // Only a text value lies in the attribute's bytes.
      const tSDP_DISC_ATTR* p_attr = bta_dg_lower.SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME);
      // Only the attribute's length is compared. A peer's "Dial" of length 4 matches a request for
      // "Dial-up", but a request for "Dia" fails, as its terminator differs from the l.
      match = p_attr != nullptr && p_attr->type() == TEXT_STR_DESC_TYPE &&
              std::strncmp(p_name, reinterpret_cast<const char*>(p_attr->attr_value.array), p_attr->len()) == 0;
    }
    if (match) {
      // Return straight after this: the event may lead to bta_dg_free_disc_buf, and p_rec, p_db
      // and p_name all point into that buffer.
      bta_dg_sm_execute(p_scb, BTA_DG_DISC_OK_EVT, p_data);
      return;
    }
  }
  bta_dg_sm_execute(p_scb, BTA_DG_DISC_FAIL_EVT, p_data);
}

void bta_dg_rfc_connect(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  UINT16 port = 0;
  // Uses the channel that bta_dg_disc_result left in scn.
  if (bta_dg_lower.DUN_Connect(svc_uuid(p_scb), p_scb->peer_addr, p_scb->scn, svc_mtu(p_scb), p_scb->sec_mask,
                               &port, mgmt_cback) != 0) {
    APPL_TRACE_ERROR("bta_dg: connection to scn %d not started", p_scb->scn);
    // bta_dg_start_disc set release, so this frees the scb; nothing may touch it afterwards.
    bta_dg_rfc_close(p_scb, nullptr);
    return;
  }
  p_scb->port_handle = port;
  arm_port(p_scb);
}

void bta_dg_free_disc_buf(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  // A null buffer makes the call harmless to repeat. Clearing the pointer also matters to
  // bta_dg_shutdown_now, which takes a non-null one as a search still running.
  if (p_scb->p_disc_buf == nullptr) return;
  GKI_freebuf(p_scb->p_disc_buf);
  p_scb->p_disc_buf = nullptr;
}

void bta_dg_rfc_open(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  // Both directions start open; port events later change rx_flow and the application changes
  // tx_flow.
  p_scb->rx_flow = 1;
  p_scb->tx_flow = 1;
  tPORT_STATUS status{};
  bta_dg_lower.PORT_GetQueueStatus(p_scb->port_handle, &status);
  // Kept for bta_dg_rx_path, which passes it on each time the application is asked for data.
  p_scb->mtu = status.mtu_size;
  bta_dg_co.bta_dg_co_open(p_scb->port_handle, p_scb->app_id, p_scb->service, p_scb->mtu);
  // A server learns here who connected. This must come before the notification and the open
  // report, which both use peer_addr.
  bta_dg_lower.PORT_CheckConnection(p_scb->port_handle, p_scb->peer_addr, nullptr);
  bta_sys_notify_conn_open(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  tBTA_DG data{};
  bdaddr_copy(data.open.bd_addr, p_scb->peer_addr);
  data.open.handle = bta_dg_scb_to_idx(p_scb);
  data.open.service = p_scb->service;
  data.open.app_id = p_scb->app_id;
  bta_dg_report(BTA_DG_OPEN_EVT, &data);
}

void bta_dg_rfc_close(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  // A port handle of 0 means arm_port never ran, so the application's data side was never set up
  // and has nothing to close.
  if (p_scb->port_handle != 0) bta_dg_co.bta_dg_co_close(p_scb->port_handle, p_scb->app_id);
  bta_sys_notify_conn_close(BTA_ID_DG, p_scb->app_id, p_scb->peer_addr);
  tBTA_DG data{};
  data.close.handle = bta_dg_scb_to_idx(p_scb);
  data.close.app_id = p_scb->app_id;
  bta_dg_report(BTA_DG_CLOSE_EVT, &data);
  // The report above reads the scb, so freeing comes last. Clients and servers being shut down
  // have release set; a server that merely lost its peer is kept and armed again. After a release
  // the caller's pointer is stale.
  if (p_scb->release) {
    bta_dg_dealloc(p_scb, nullptr);
  } else {
    // The server's port listens again under the same handle.
    arm_port(p_scb);
  }
}

// Only asks the port layer to close. The report and the decision to keep or free the scb belong to
// bta_dg_rfc_close.
void bta_dg_close_port(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  if (p_scb->port_handle != 0) bta_dg_lower.DUN_Close(p_scb->port_handle);
}

void bta_dg_shutdown(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  APPL_TRACE_DEBUG("bta_dg_shutdown: x%x", p_scb->sdp_handle);
  // port_handle is left set on purpose, so that a following bta_dg_rfc_close still closes the
  // application's data side.
  if (p_scb->port_handle != 0) {
    const BOOLEAN status = bta_dg_lower.DUN_Shutdown(p_scb->port_handle);
    APPL_TRACE_DEBUG("DUN shutdown status %d", status);
  }
  // A client's channel number is the peer's: only a server has a record and a channel to give back.
  if (p_scb->is_server) del_record(p_scb);
  // From here on a close frees the scb instead of arming the port again.
  p_scb->release = TRUE;
}

void bta_dg_shutdown_now(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  // The shutdown has to come first, as it sets release. While a search runs SDP still writes into
  // the scb's buffer, so the scb must stay until the result arrives.
  bta_dg_shutdown(p_scb, p_data);
  // A client whose search still runs ends when the search does.
  if (p_scb->p_disc_buf == nullptr) bta_dg_rfc_close(p_scb, p_data);
}

void bta_dg_dealloc(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  APPL_TRACE_DEBUG("bta_dg_dealloc: x%x", p_scb->sdp_handle);
  bta_dg_scb_dealloc(p_scb);
}

void bta_dg_end_now(tBTA_DG_SCB* p_scb) {
  // Decided from the state as it was before the shutdown. An open or closing scb and a client of
  // either kind get a close report; a server that was only listening is freed without one.
  const bool connected = p_scb->state == BTA_DG_OPEN_ST || p_scb->state == BTA_DG_CLOSING_ST;
  bta_dg_shutdown(p_scb, nullptr);
  if (connected || !p_scb->is_server) {
    bta_dg_rfc_close(p_scb, nullptr);
  } else {
    bta_dg_dealloc(p_scb, nullptr);
  }
}

void bta_dg_tx_path(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  busy(p_scb);
  // In pull mode the application fetches the data itself. BTA_DG_TX_PUSH does nothing here, since
  // its data arrives through data_cback.
  if (tx_cfg(p_scb) == BTA_DG_TX_PULL) {
    bta_dg_co.bta_dg_co_tx_path(p_scb->port_handle, p_scb->app_id);
  } else if (tx_cfg(p_scb) == BTA_DG_TX_PUSH_BUF) {
    // Tested before each read, so when the application stops the flow, what is left stays queued
    // in the port.
    while (p_scb->tx_flow == 1) {
      BT_HDR* p_buf = nullptr;
      const int result = bta_dg_lower.PORT_Read(p_scb->port_handle, &p_buf);
      if (result != PORT_SUCCESS) {
        // A line error is cleared so that it does not block later reads, but this round still
        // ends; reading resumes with the next call.
        if (result == PORT_LINE_ERR) {
          UINT16 errors = 0;
          tPORT_STATUS status{};
          bta_dg_lower.PORT_ClearError(p_scb->port_handle, &errors, &status);
        }
        // A failed read may still have handed over a buffer, which is ours to free.
        if (p_buf != nullptr) GKI_freebuf(p_buf);
        break;
      }
      // Success without a buffer means that the queue is empty.
      if (p_buf == nullptr) break;
      // The buffer now belongs to the application's side and is not freed here.
      bta_dg_co.bta_dg_co_tx_writebuf(p_scb->port_handle, p_scb->app_id, p_buf);
    }
  }
  idle(p_scb);
}

void bta_dg_rx_path(tBTA_DG_SCB* p_scb, tBTA_DG_DATA*) {
  // Only pull mode asks for data, and only while the peer accepts it. In push mode the application
  // delivers through bta_dg_writebuf.
  if (rx_cfg(p_scb) != BTA_DG_RX_PULL || p_scb->rx_flow != 1) return;
  busy(p_scb);
  bta_dg_co.bta_dg_co_rx_path(p_scb->port_handle, p_scb->app_id, p_scb->mtu);
  idle(p_scb);
}

void bta_dg_set_tx_flow(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  // Reduced to 0 or 1 because bta_dg_tx_path compares with exactly 1. The flag stops our own
  // reading, and the call below has the port layer hold back the peer.
  p_scb->tx_flow = p_data->ci_tx_flow.enable ? 1 : 0;
  bta_dg_lower.PORT_FlowControl(p_scb->port_handle, p_data->ci_tx_flow.enable);
}

void bta_dg_writebuf(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  busy(p_scb);
  if (rx_cfg(p_scb) == BTA_DG_RX_PUSH_BUF) {
    // The message is itself the data buffer, and the port takes it over. The other branch frees
    // it, so in both cases the caller must not free it again.
    bta_dg_lower.PORT_Write(p_scb->port_handle, &p_data->hdr);
  } else {
    APPL_TRACE_WARNING("bta_dg: buffer for port %d dropped: receive side is not push", p_scb->port_handle);
    GKI_freebuf(&p_data->hdr);
  }
  idle(p_scb);
}

void bta_dg_control(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  // Signal bit n: PORT_Control's set code 2n+1, clear code 2n+2.
  for (UINT8 bit = 0; bit < 4; ++bit) {
    const UINT8 mask = static_cast<UINT8>(1u << bit);
    // signals selects which lines to change and values gives their level; unselected lines are
    // left alone.
    if ((p_data->ci_control.signals & mask) == 0) continue;
    const bool on = (p_data->ci_control.values & mask) != 0;
    // With signals 3 and values 1, bit 0 sends code 1 to set its line and bit 1 sends code 4 to
    // clear its own.
    bta_dg_lower.PORT_Control(p_scb->port_handle, static_cast<UINT8>(PORT_SET_DTRDSR + 2 * bit + (on ? 0 : 1)));
  }
}

void bta_dg_rfc_control(tBTA_DG_SCB* p_scb, tBTA_DG_DATA* p_data) {
  UINT8 modem = 0;
  bta_dg_lower.PORT_GetModemStatus(p_scb->port_handle, &modem);
  // Without data the code is 0, and the application is told that no signal changed.
  const UINT32 code = p_data != nullptr ? p_data->rfc_event.code : 0;
  UINT8 signals = 0;
  UINT8 values = 0;
  // The CTS and DSR events each come with a state bit: the event marks the signal as changed, the
  // state bit gives its new level.
  if (code & PORT_EV_CTS) {
    signals |= BTA_DG_RTSCTS;
    if (code & PORT_EV_CTSS) values |= BTA_DG_RTSCTS;
  }
  if (code & PORT_EV_DSR) {
    signals |= BTA_DG_DTRDSR;
    if (code & PORT_EV_DSRS) values |= BTA_DG_DTRDSR;
  }
  if (code & PORT_EV_RING) {
    signals |= BTA_DG_RI;
    // Ring has no state bit in the event code, so its level comes from the modem status. The bit
    // is copied unshifted, which requires kModemRi and BTA_DG_RI to be the same bit.
    values |= modem & kModemRi;
  }
  bta_dg_co.bta_dg_co_control(p_scb->port_handle, p_scb->app_id, signals, values);
}
