// The BTA GATT server in the BTU task: the message handler, registrations and their services,
// responses, notifications and indications, links, and GATT's callbacks turned into events.
#include <cstring>

#include "bta/gatt/bta_gatts_int.h"
#include "stack/gatt/gatt_int.h"  // gatt_uuid_equal

// Runs the GATT server's requests and relays GATT's answers to the applications.
// bta_gatts_hdl_event takes each message and passes it to a handler, which finds the registration
// or service entry in bta_gatts_cb, calls GATT and usually reports the outcome through the
// application's callback. In the other direction GATT calls conn_cback, send_request_cback and
// cong_cback, which look up the registration by interface and pass the event on. An application
// must be registered before it can create a service, and the service must be created before
// attributes are added to it or it is started.
tBTA_GATTS_CB bta_gatts_cb;

namespace {

constexpr UINT8 kHubAppId = 0xFF;  // the hub's application for GATT server links

// Declared ahead because kServerCallbacks takes these addresses, while the definitions need
// rcb_by_if, which comes later.
void conn_cback(tGATT_IF gatt_if, const BD_ADDR bda, UINT16 conn_id, BOOLEAN connected, UINT16 reason,
                UINT8 transport);
void send_request_cback(UINT16 conn_id, UINT32 trans_id, UINT8 type, tGATTS_DATA* p_data);
void cong_cback(UINT16 conn_id, BOOLEAN congested);

// Filled by position, so the order must follow tGATT_APP_CBACKS. The null slots are callbacks this
// server does not take. One table serves all applications; the interface or connection id passed
// to the callback tells them apart.
constexpr tGATT_APP_CBACKS kServerCallbacks = {conn_cback, nullptr, nullptr, nullptr, send_request_cback, cong_cback};

// This wrapper and the next hand GATT's storage requests to the bta_gatts_co call-outs unchanged;
// nothing is kept here.
void nv_save_cback(BOOLEAN is_add, tGATT_HANDLE_RANGE* p_range) {
  bta_gatts_co.bta_gatts_co_update_handle_range(is_add, p_range);
}
BOOLEAN nv_srv_chg_cback(UINT8 cmd, void* p_req, void* p_rsp) {
  return bta_gatts_co.bta_gatts_co_srv_chg(cmd, p_req, p_rsp);
}
constexpr tGATT_NV_CALLOUTS kNvCallouts = {nv_save_cback, nv_srv_chg_cback};

// A zero-length UUID on either side counts as equal.
bool uuid_equal(const tBT_UUID& a, const tBT_UUID& b) { return gatt_uuid_equal(a, b) != 0; }

// Gives null once an application is deregistered, since deregister_app clears the entry. Handlers
// and callbacks rely on this to drop work for an application that has gone.
tBTA_GATTS_RCB* rcb_by_if(tGATT_IF server_if) {
  for (tBTA_GATTS_RCB& r : bta_gatts_cb.rcb)
    if (r.in_use && r.gatt_if == server_if) return &r;
  return nullptr;
}

tBTA_GATTS_SRVC_CB* srvc_by_id(UINT16 service_id) {
  APPL_TRACE_DEBUG("bta_gatts_find_srvc_cb_by_srvc_id  service_id=%d", service_id);
  for (tBTA_GATTS_SRVC_CB& s : bta_gatts_cb.srvc_cb) {
    if (!s.in_use || s.service_id != service_id) continue;
    APPL_TRACE_DEBUG("bta_gatts_find_srvc_cb_by_srvc_id  found service cb index =%d", s.idx);
    return &s;
  }
  return nullptr;
}

// The created service an attribute id belongs to: the last in table order whose id is at or
// below it before an entry that is free or starts above it.
tBTA_GATTS_SRVC_CB* srvc_by_attr_id(UINT16 attr_id) {
  // With ids 40, 50 and 60 in entries 0 to 2 and attribute 52, entry 0 is passed over because its
  // successor's 50 is not above 52, and entry 1 is returned because 60 is.
  for (int i = 0; i < BTA_GATTS_MAX_SRVC; ++i) {
    const tBTA_GATTS_SRVC_CB& s = bta_gatts_cb.srvc_cb[i];
    if (!s.in_use || s.service_id > attr_id) continue;
    // The last entry has no successor to compare with; reading i + 1 would leave the array.
    if (i == BTA_GATTS_MAX_SRVC - 1) return &bta_gatts_cb.srvc_cb[i];
    const tBTA_GATTS_SRVC_CB& next = bta_gatts_cb.srvc_cb[i + 1];
    if (!next.in_use || next.service_id > attr_id) return &bta_gatts_cb.srvc_cb[i];
  }
  return nullptr;
}

// Lets handlers report an outcome without checking whether the application gave a callback.
void notify(tBTA_GATTS_CBACK* p_cback, UINT8 event, tBTA_GATTS* p_data) {
  if (p_cback != nullptr) p_cback(event, p_data);
}

// Starts from empty tables and gives GATT the stored handle ranges before registering the storage
// call-outs. register_app calls this for the first registration, and again for the first one after
// disable.
void enable() {
  if (bta_gatts_cb.enabled) {
    APPL_TRACE_DEBUG("GATTS already enabled.");
    return;
  }
  std::memset(&bta_gatts_cb, 0, sizeof(bta_gatts_cb));
  bta_gatts_cb.enabled = TRUE;
  UINT8 index = 0;
  tGATT_HANDLE_RANGE range{};
  // The index runs from 0 until the call-out returns false, which ends the list. Clearing range
  // between rounds keeps one entry's fields from carrying over into the next.
  while (bta_gatts_co.bta_gatts_co_load_handle_range(index, &range)) {
    GATTS_AddHandleRange(&range);
    std::memset(&range, 0, sizeof(range));
    ++index;
  }
  APPL_TRACE_DEBUG("bta_gatts_enable: num of handle range added=%d", index);
  if (!GATTS_NVRegister(&kNvCallouts)) APPL_TRACE_ERROR("BTA GATTS NV register failed.");
}

// ----- Registration ---------------------------------------------------------------------------

void register_app(const tBTA_GATTS_API_REG* p) {
  if (!bta_gatts_cb.enabled) enable();
  tBTA_GATTS cb_data{};
  // Stands until success: a full table, a refusal by GATT and a failed buffer allocation all end
  // with this status.
  cb_data.reg_oper.status = BTA_GATTS_NO_RESOURCES;
  bool dup = false;
  // Since a zero-length UUID equals any other, an application with one counts as a duplicate as
  // soon as anything else is registered.
  for (const tBTA_GATTS_RCB& r : bta_gatts_cb.rcb)
    if (r.in_use && uuid_equal(r.app_uuid, p->app_uuid)) dup = true;
  if (dup) {
    APPL_TRACE_ERROR("application already registered.");
    cb_data.reg_oper.status = BTA_GATTS_DUP_REG;
  } else {
    for (int i = 0; i < BTA_GATTS_MAX_APPS; ++i) {
      tBTA_GATTS_RCB& r = bta_gatts_cb.rcb[i];
      if (r.in_use) continue;
      APPL_TRACE_DEBUG("register application first_unuse rcb_idx = %d", i);
      const tGATT_IF gif = GATT_Register(&p->app_uuid, &kServerCallbacks);
      if (gif == 0) break;
      // The start message is allocated before the entry is filled, so on failure GATT_Deregister
      // is all that has to be undone and the slot stays free.
      auto* p_start = static_cast<tBTA_GATTS_INT_START_IF*>(GKI_getbuf(sizeof(tBTA_GATTS_INT_START_IF)));
      if (p_start == nullptr) {
        GATT_Deregister(gif);
        break;
      }
      // The entry is completed before the message is posted, because start_if looks it up by
      // server_if.
      r.in_use = TRUE;
      r.p_cback = p->p_cback;
      r.app_uuid = p->app_uuid;
      r.gatt_if = gif;
      std::memset(p_start, 0, sizeof(*p_start));
      p_start->hdr.event = BTA_GATTS_INT_START_IF_EVT;
      p_start->server_if = gif;
      bta_gatts_post_msg(p_start);
      cb_data.reg_oper.server_if = gif;
      cb_data.reg_oper.status = BTA_GATTS_OK;
      break;
    }
  }
  // Uses the callback from the request rather than from the table, because a refused application
  // has no entry.
  notify(p->p_cback, BTA_GATTS_REG_EVT, &cb_data);
}

// Looks the interface up again, as the application may have been deregistered between the posting
// of the message and its handling.
void start_if(const tBTA_GATTS_INT_START_IF* p) {
  if (rcb_by_if(p->server_if) != nullptr) GATT_StartIf(p->server_if);
  else APPL_TRACE_ERROR("Unable to start app.: Unknown interface =%d", p->server_if);
}

void deregister_app(const tBTA_GATTS_API_DEREG* p) {
  tBTA_GATTS_RCB* r = rcb_by_if(p->server_if);
  if (r == nullptr) {
    APPL_TRACE_ERROR("application not registered.");
    return;
  }
  GATT_Deregister(p->server_if);
  // Saved because the memset wipes the entry. Clearing first also means that the slot is already
  // free when the application hears of it, so a new registration can use it.
  tBTA_GATTS_CBACK* cb = r->p_cback;
  std::memset(r, 0, sizeof(*r));
  tBTA_GATTS cb_data{};
  cb_data.reg_oper.server_if = p->server_if;
  cb_data.reg_oper.status = BTA_GATTS_OK;
  notify(cb, BTA_GATTS_DEREG_EVT, &cb_data);
}

// Deregisters each application from GATT without sending it an event, then clears registrations,
// services and the enabled flag together, so that the next register_app enables afresh.
void disable() {
  if (!bta_gatts_cb.enabled) {
    APPL_TRACE_ERROR("GATTS not enabled");
    return;
  }
  for (const tBTA_GATTS_RCB& r : bta_gatts_cb.rcb)
    if (r.in_use) GATT_Deregister(r.gatt_if);
  std::memset(&bta_gatts_cb, 0, sizeof(bta_gatts_cb));
}

// ----- Services -------------------------------------------------------------------------------

void create_service(const tBTA_GATTS_API_CREATE_SRVC* p) {
  // The index is wanted rather than a pointer, because the service entry stores it to find its
  // application later.
  int rcb_idx = -1;
  for (int i = 0; i < BTA_GATTS_MAX_APPS; ++i)
    if (bta_gatts_cb.rcb[i].in_use && bta_gatts_cb.rcb[i].gatt_if == p->server_if) rcb_idx = i;
  APPL_TRACE_DEBUG("create service rcb_idx = %d", rcb_idx);
  if (rcb_idx < 0) {
    APPL_TRACE_ERROR("Application not registered");
    return;
  }
  tBTA_GATTS_RCB& r = bta_gatts_cb.rcb[rcb_idx];
  tBTA_GATTS cb_data{};
  cb_data.create.server_if = p->server_if;
  // Stays an error when the service table is full or GATT returns id 0; in both cases the
  // application still gets its create event.
  cb_data.create.status = BTA_GATTS_ERROR;
  for (int i = 0; i < BTA_GATTS_MAX_SRVC; ++i) {
    tBTA_GATTS_SRVC_CB& s = bta_gatts_cb.srvc_cb[i];
    // A free entry is found before GATT is asked, so GATT is never left holding a service for
    // which this table has no room.
    if (s.in_use) continue;
    const UINT16 service_id = GATTS_CreateService(p->server_if, &p->service_uuid, p->inst, p->num_handle, p->is_pri);
    if (service_id == 0) {
      APPL_TRACE_ERROR("service creation failed.");
      break;
    }
    s.in_use = TRUE;
    s.service_uuid = p->service_uuid;
    s.service_id = service_id;
    s.inst_num = p->inst;
    s.rcb_idx = static_cast<UINT8>(rcb_idx);
    s.idx = static_cast<UINT8>(i);
    cb_data.create.service_id = service_id;
    cb_data.create.status = BTA_GATTS_OK;
    break;
  }
  notify(r.p_cback, BTA_GATTS_CREATE_EVT, &cb_data);
}

// GATT's add calls return the id of the new attribute, and 0 means failure.
UINT8 add_status(UINT16 attr_id) { return attr_id != 0 ? BTA_GATTS_OK : BTA_GATTS_ERROR; }

// Carries out one operation on a created service and reports it with one event. p_msg is cast to
// the type that its event code names, so code and layout must agree.
void service_operation(tBTA_GATTS_SRVC_CB* s, BT_HDR* p_msg) {
  tBTA_GATTS_RCB& r = bta_gatts_cb.rcb[s->rcb_idx];
  // The entry outlives its application: with the registration gone there is nobody to tell.
  if (!r.in_use) {
    APPL_TRACE_ERROR("service operation on service %d of a deregistered application", s->service_id);
    return;
  }
  // Copied out because a successful delete clears the entry before the event is filled in below.
  const UINT16 service_id = s->service_id;
  tBTA_GATTS cb_data{};
  UINT8 event = 0;
  switch (p_msg->event) {
    case BTA_GATTS_API_ADD_INCL_SRVC_EVT: {
      const auto* p = reinterpret_cast<const tBTA_GATTS_API_ADD_INCL_SRVC*>(p_msg);
      cb_data.add_result.attr_id = GATTS_AddIncludeService(service_id, p->included_service_id);
      event = BTA_GATTS_ADD_INCL_SRVC_EVT;
      break;
    }
    case BTA_GATTS_API_ADD_CHAR_EVT: {
      const auto* p = reinterpret_cast<const tBTA_GATTS_API_ADD_CHAR*>(p_msg);
      cb_data.add_result.attr_id = GATTS_AddCharacteristic(service_id, &p->char_uuid, p->perm, p->property);
      event = BTA_GATTS_ADD_CHAR_EVT;
      break;
    }
    case BTA_GATTS_API_ADD_DESCR_EVT: {
      const auto* p = reinterpret_cast<const tBTA_GATTS_API_ADD_DESCR*>(p_msg);
      cb_data.add_result.attr_id = GATTS_AddCharDescriptor(service_id, p->perm, &p->descr_uuid);
      event = BTA_GATTS_ADD_CHAR_DESCR_EVT;
      break;
    }
    // GATT deletes by UUID and instance, not by service id, which is why create_service keeps
    // both. The entry is freed only on success; after a failure it stays, and the delete can be
    // asked for again.
    case BTA_GATTS_API_DEL_SRVC_EVT:
      cb_data.srvc_oper.status = BTA_GATTS_ERROR;
      if (GATTS_DeleteService(r.gatt_if, &s->service_uuid, s->inst_num)) {
        std::memset(s, 0, sizeof(*s));
        cb_data.srvc_oper.status = BTA_GATTS_OK;
      }
      event = BTA_GATTS_DELETE_EVT;
      break;
    case BTA_GATTS_API_START_SRVC_EVT: {
      const auto* p = reinterpret_cast<const tBTA_GATTS_API_START*>(p_msg);
      const tGATT_STATUS st = GATTS_StartService(r.gatt_if, service_id, p->transport);
      cb_data.srvc_oper.status = st == GATT_SUCCESS ? BTA_GATTS_OK : BTA_GATTS_ERROR;
      if (st == GATT_SUCCESS) APPL_TRACE_DEBUG("bta_gatts_start_service service_id= %d", service_id);
      event = BTA_GATTS_START_EVT;
      break;
    }
    // No result is taken from the stop call, so the event reports OK.
    case BTA_GATTS_API_STOP_SRVC_EVT:
      GATTS_StopService(service_id);
      APPL_TRACE_DEBUG("bta_gatts_stop_service service_id= %d", service_id);
      cb_data.srvc_oper.status = BTA_GATTS_OK;
      event = BTA_GATTS_STOP_EVT;
      break;
    // Leaves without reporting, so that event is never still 0 when notify is reached.
    default:
      return;
  }
  // The three add operations derive their status from the attribute id, while the others have
  // already set theirs in the switch.
  if (event == BTA_GATTS_ADD_INCL_SRVC_EVT || event == BTA_GATTS_ADD_CHAR_EVT || event == BTA_GATTS_ADD_CHAR_DESCR_EVT) {
    cb_data.add_result.server_if = r.gatt_if;
    cb_data.add_result.service_id = service_id;
    cb_data.add_result.status = add_status(cb_data.add_result.attr_id);
  } else {
    cb_data.srvc_oper.server_if = r.gatt_if;
    cb_data.srvc_oper.service_id = service_id;
  }
  notify(r.p_cback, event, &cb_data);
}

// ----- Values, responses, links ---------------------------------------------------------------

void indicate(const tBTA_GATTS_API_INDICATION* p) {
  const UINT16 conn_id = p->hdr.layer_specific;
  // The entry found here leads to the application's registration further down. A value for an
  // attribute outside the created services is dropped without an event.
  tBTA_GATTS_SRVC_CB* s = srvc_by_attr_id(p->attr_id);
  if (s == nullptr) {
    APPL_TRACE_ERROR("Not an registered servce attribute ID: 0x%04x", p->attr_id);
    return;
  }
  tGATT_IF gif = 0;
  BD_ADDR bda;
  UINT8 transport = 0;
  if (!GATT_GetConnectionInfor(conn_id, &gif, bda, &transport)) {
    APPL_TRACE_ERROR("Unknown connection ID: %d fail sending notification", conn_id);
    return;
  }
  GATT_Connect(gif, bda, TRUE, transport);
  const tGATT_STATUS st = p->need_confirm ? GATTS_HandleValueIndication(conn_id, p->attr_id, p->len, p->value)
                                          : GATTS_HandleValueNotification(conn_id, p->attr_id, p->len, p->value);
  // The system manager is told of the traffic as busy and then idle straight away, and only for
  // BR/EDR links.
  if (transport == BT_TRANSPORT_BR_EDR) {
    bta_sys_notify_busy(BTA_ID_GATTS, kHubAppId, bda);
    bta_sys_notify_idle(BTA_ID_GATTS, kHubAppId, bda);
  }
  if (p->need_confirm && st == GATT_SUCCESS) return;  // the peer's confirmation answers
  // Reached for a notification, which no peer answers, and for an indication that GATT did not
  // accept. The service entry can outlast its application, hence the in_use test.
  tBTA_GATTS_RCB* r = &bta_gatts_cb.rcb[s->rcb_idx];
  if (!r->in_use) return;
  tBTA_GATTS cb_data{};
  cb_data.conf.conn_id = conn_id;
  cb_data.conf.status = st;
  notify(r->p_cback, BTA_GATTS_CONF_EVT, &cb_data);
}

void send_rsp(const tBTA_GATTS_API_RSP* p) {
  // Without has_rsp only the status goes to GATT. trans_id has to be the one handed up with the
  // request by send_request_cback. A failure is logged and produces no event.
  if (GATTS_SendRsp(p->hdr.layer_specific, p->trans_id, p->status, p->has_rsp ? &p->rsp : nullptr) != GATT_SUCCESS)
    APPL_TRACE_ERROR("Sending response failed");
}

void open_link(const tBTA_GATTS_API_OPEN* p) {
  tBTA_GATTS_RCB* r = rcb_by_if(p->server_if);
  if (r == nullptr) {
    APPL_TRACE_ERROR("Invalid server_if=%d", p->server_if);
    return;
  }
  tBTA_GATTS cb_data{};
  // Stands if GATT refuses the connect request.
  cb_data.status = BTA_GATTS_ERROR;
  if (GATT_Connect(p->server_if, p->remote_bda, p->is_direct, p->transport)) {
    UINT16 conn_id = 0;
    // OK means that the attempt was accepted, not that the link is up; conn_cback reports the link
    // itself. ALREADY_OPEN means that GATT has a connection for this interface, peer and
    // transport. conn_id is only the output the call needs and is not reported.
    cb_data.status = GATT_GetConnIdIfConnected(p->server_if, p->remote_bda, &conn_id, p->transport)
                         ? BTA_GATTS_ALREADY_OPEN
                         : BTA_GATTS_OK;
  }
  notify(r->p_cback, BTA_GATTS_OPEN_EVT, &cb_data);
}

// Shares its message layout with open_link; here is_direct says which kind of attempt to cancel,
// direct or background.
void cancel_open(const tBTA_GATTS_API_OPEN* p) {
  tBTA_GATTS_RCB* r = rcb_by_if(p->server_if);
  if (r == nullptr) {
    APPL_TRACE_ERROR("Invalid server_if=%d", p->server_if);
    return;
  }
  tBTA_GATTS cb_data{};
  cb_data.status = BTA_GATTS_OK;
  if (!GATT_CancelConnect(p->server_if, p->remote_bda, p->is_direct)) {
    APPL_TRACE_ERROR("bta_gatts_cancel_open failed for open request");
    cb_data.status = BTA_GATTS_ERROR;
  }
  notify(r->p_cback, BTA_GATTS_CANCEL_OPEN_EVT, &cb_data);
}

void close_link(const BT_HDR* p) {
  const UINT16 conn_id = p->layer_specific;
  tGATT_IF gif = 0;
  BD_ADDR bda;
  UINT8 transport = 0;
  // Read before disconnecting, because the interface, peer and transport are needed afterwards,
  // when GATT may no longer know the id. An unknown id ends here without an event.
  if (!GATT_GetConnectionInfor(conn_id, &gif, bda, &transport)) {
    APPL_TRACE_ERROR("Unknown connection ID: %d", conn_id);
    return;
  }
  tBTA_GATTS cb_data{};
  cb_data.status = BTA_GATTS_OK;
  if (GATT_Disconnect(conn_id) != GATT_SUCCESS) {
    APPL_TRACE_ERROR("bta_gatts_close fail conn_id=%d", conn_id);
    cb_data.status = BTA_GATTS_ERROR;
  }
  tBTA_GATTS_RCB* r = rcb_by_if(gif);
  // Comes before the system manager is told, so an application without a callback causes neither
  // the close notice nor the event.
  if (r == nullptr || r->p_cback == nullptr) return;
  if (transport == BT_TRANSPORT_BR_EDR) bta_sys_notify_conn_close(BTA_ID_GATTS, kHubAppId, bda);
  notify(r->p_cback, BTA_GATTS_CLOSE_EVT, &cb_data);
}

void listen_for(const tBTA_GATTS_API_LISTEN* p) {
  tBTA_GATTS_RCB* r = rcb_by_if(p->server_if);
  if (r == nullptr) {
    APPL_TRACE_ERROR("Unknown GATTS application");
    return;
  }
  tBTA_GATTS cb_data{};
  cb_data.status = BTA_GATTS_OK;
  // target_bda counts only when has_target is set; otherwise GATT gets null, for no particular
  // peer.
  if (!GATT_Listen(p->server_if, p->start, p->has_target ? p->target_bda : nullptr)) {
    APPL_TRACE_ERROR("bta_gatts_listen Listen failed");
    cb_data.status = BTA_GATTS_ERROR;
  }
  notify(r->p_cback, BTA_GATTS_LISTEN_EVT, &cb_data);
}

// ----- GATT's callbacks -----------------------------------------------------------------------

void conn_cback(tGATT_IF gatt_if, const BD_ADDR bda, UINT16 conn_id, BOOLEAN connected, UINT16 reason,
                UINT8 transport) {
  APPL_TRACE_DEBUG("bta_gatts_conn_cback gatt_if=%d conn_id=%d connected=%d reason = 0x%04d", gatt_if, conn_id,
                   connected, reason);
  APPL_TRACE_DEBUG(" bta_gatts_conn_cback  bda :%02x-%02x-%02x-%02x-%02x-%02x ", bda[0], bda[1], bda[2], bda[3],
                   bda[4], bda[5]);
  // An unknown interface or a missing callback drops the event before the system manager hears of
  // it. It also allows p_cback to be called directly below.
  tBTA_GATTS_RCB* r = rcb_by_if(gatt_if);
  if (r == nullptr || r->p_cback == nullptr) {
    APPL_TRACE_ERROR("bta_gatts_conn_cback server_if=%d not found", gatt_if);
    return;
  }
  if (transport == BT_TRANSPORT_BR_EDR) {
    if (connected) bta_sys_notify_conn_open(BTA_ID_GATTS, kHubAppId, bda);
    else bta_sys_notify_conn_close(BTA_ID_GATTS, kHubAppId, bda);
  }
  tBTA_GATTS cb_data{};
  cb_data.conn.server_if = gatt_if;
  bdaddr_copy(cb_data.conn.remote_bda, bda);
  cb_data.conn.conn_id = conn_id;
  cb_data.conn.reason = reason;
  cb_data.conn.transport = transport;
  // GATT's single callback becomes two events, and connected picks which. The connection id given
  // here is the one later messages carry in layer_specific.
  r->p_cback(connected ? BTA_GATTS_CONNECT_EVT : BTA_GATTS_DISCONNECT_EVT, &cb_data);
}

void send_request_cback(UINT16 conn_id, UINT32 trans_id, UINT8 type, tGATTS_DATA* p_data) {
  tGATT_IF gif = 0;
  BD_ADDR bda;
  UINT8 transport = 0;
  // GATT names only the connection, so the interface, which leads to the application, has to be
  // looked up along with the peer and transport.
  if (!GATT_GetConnectionInfor(conn_id, &gif, bda, &transport)) {
    APPL_TRACE_ERROR("request received on unknown connection ID: %d", conn_id);
    return;
  }
  APPL_TRACE_DEBUG("bta_gatts_send_request_cback conn_id=%d trans_id=%d req_type=%d", conn_id, trans_id, type);
  // An MTU exchange is the one request type that skips this call.
  if (type != GATTS_REQ_TYPE_MTU) GATT_Connect(gif, bda, TRUE, transport);
  tBTA_GATTS_RCB* r = rcb_by_if(gif);
  if (r == nullptr || r->p_cback == nullptr) {
    APPL_TRACE_WARNING("connection request on gatt_if[%d] is not interested", gif);
    return;
  }
  if (transport == BT_TRANSPORT_BR_EDR) {
    bta_sys_notify_busy(BTA_ID_GATTS, kHubAppId, bda);
    bta_sys_notify_idle(BTA_ID_GATTS, kHubAppId, bda);
  }
  tBTA_GATTS cb_data{};
  // A confirmation has one layout, whoever produced it.
  if (type == GATTS_REQ_TYPE_CONF) {
    // Completes an indication for which indicate sent no event of its own. The status is fixed to
    // success because the peer's confirmation has arrived.
    cb_data.conf.conn_id = conn_id;
    cb_data.conf.status = GATT_SUCCESS;
  } else {
    bdaddr_copy(cb_data.req_data.remote_bda, bda);
    cb_data.req_data.trans_id = trans_id;
    cb_data.req_data.conn_id = conn_id;
    // The request data is passed on as a pointer, without a copy. The application answers later
    // with trans_id, which reaches GATT through send_rsp.
    cb_data.req_data.p_data = p_data;
  }
  // The request type serves directly as the event code, so the GATTS_REQ_TYPE values must coincide
  // with the matching BTA_GATTS events. That includes the confirmation, which indicate sends as
  // BTA_GATTS_CONF_EVT.
  r->p_cback(type, &cb_data);
}

// Passes up both the start and the end of congestion, so that an application can pause and resume
// its sending. An unknown connection or a missing callback drops the event silently.
void cong_cback(UINT16 conn_id, BOOLEAN congested) {
  tGATT_IF gif = 0;
  BD_ADDR bda;
  UINT8 transport = 0;
  if (!GATT_GetConnectionInfor(conn_id, &gif, bda, &transport)) return;
  tBTA_GATTS_RCB* r = rcb_by_if(gif);
  if (r == nullptr || r->p_cback == nullptr) return;
  APPL_TRACE_DEBUG("bta_gatts_cong_cback conn_id=%d congested =%d", conn_id, congested);
  tBTA_GATTS cb_data{};
  cb_data.congest.conn_id = conn_id;
  cb_data.congest.congested = congested;
  r->p_cback(BTA_GATTS_CONGEST_EVT, &cb_data);
}

}  // namespace

// The event code alone decides the cast, so a sender must pair each code with its own structure.
// Unknown codes are ignored, and the result is TRUE in every case.
BOOLEAN bta_gatts_hdl_event(BT_HDR* p_msg) {
  switch (p_msg->event) {
    case BTA_GATTS_API_REG_EVT: register_app(reinterpret_cast<tBTA_GATTS_API_REG*>(p_msg)); break;
    case BTA_GATTS_INT_START_IF_EVT: start_if(reinterpret_cast<tBTA_GATTS_INT_START_IF*>(p_msg)); break;
    case BTA_GATTS_API_DEREG_EVT: deregister_app(reinterpret_cast<tBTA_GATTS_API_DEREG*>(p_msg)); break;
    case BTA_GATTS_API_CREATE_SRVC_EVT: create_service(reinterpret_cast<tBTA_GATTS_API_CREATE_SRVC*>(p_msg)); break;
    case BTA_GATTS_API_INDICATION_EVT: indicate(reinterpret_cast<tBTA_GATTS_API_INDICATION*>(p_msg)); break;
    case BTA_GATTS_API_ADD_INCL_SRVC_EVT:
    case BTA_GATTS_API_ADD_CHAR_EVT:
    case BTA_GATTS_API_ADD_DESCR_EVT:
    case BTA_GATTS_API_DEL_SRVC_EVT:
    case BTA_GATTS_API_START_SRVC_EVT:
    case BTA_GATTS_API_STOP_SRVC_EVT: {
      // These six messages carry the service id in layer_specific, whereas indications, responses
      // and closes carry a connection id there. One lookup serves them all, so service_operation
      // is only given an entry in use.
      tBTA_GATTS_SRVC_CB* s = srvc_by_id(p_msg->layer_specific);
      if (s == nullptr) APPL_TRACE_ERROR("service not created");
      else service_operation(s, p_msg);
      break;
    }
    case BTA_GATTS_API_RSP_EVT: send_rsp(reinterpret_cast<tBTA_GATTS_API_RSP*>(p_msg)); break;
    case BTA_GATTS_API_OPEN_EVT: open_link(reinterpret_cast<tBTA_GATTS_API_OPEN*>(p_msg)); break;
    case BTA_GATTS_API_CANCEL_OPEN_EVT: cancel_open(reinterpret_cast<tBTA_GATTS_API_OPEN*>(p_msg)); break;
    case BTA_GATTS_API_CLOSE_EVT: close_link(p_msg); break;
    case BTA_GATTS_API_LISTEN_EVT: listen_for(reinterpret_cast<tBTA_GATTS_API_LISTEN*>(p_msg)); break;
    case BTA_GATTS_API_DISABLE_EVT: disable(); break;
    default: break;
  }
  return TRUE;
}
