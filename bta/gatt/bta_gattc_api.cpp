// The BTA GATT client's API: each call builds its message and posts it to module 29; nothing here
// touches the module's state, except the module registration (under the GKI lock).
#include <cstring>

#include "bta/gatt/bta_gattc_int.h"

namespace {

// Pairs the module's event handler with its disable function. BTA_GATTC_AppRegister passes its
// address to bta_sys, which is why it has static storage.
const tBTA_SYS_REG bta_gattc_reg = {bta_gattc_hdl_event, BTA_GATTC_Disable};

// A zeroed message of `size` bytes with its event and connection id, or null.
template <class T>
T* NewMsg(UINT16 event, UINT16 conn_id = 0, UINT16 size = sizeof(T)) {
  // The size may exceed sizeof(T): PostWrite and BTA_GATTC_ReadMultiple ask for extra room and put
  // their variable data directly behind the struct.
  auto* p = static_cast<T*>(GKI_getbuf(size));
  if (p == nullptr) return nullptr;
  // Zeroing lets callers leave optional fields alone: a pointer they do not set reads as null,
  // which the receiver takes as "not given".
  std::memset(p, 0, size);
  // Works only for message types that begin with a BT_HDR. The connection id travels in
  // layer_specific, and stays 0 for calls that name no connection.
  auto* p_hdr = reinterpret_cast<BT_HDR*>(p);
  p_hdr->event = event;
  p_hdr->layer_specific = conn_id;
  return p;
}

}  // namespace

// A second call finds the registration gone and only warns. The registration is cleared whether or
// not a buffer was found for the message, and the next BTA_GATTC_AppRegister sets it again.
void BTA_GATTC_Disable(void) {
  if (!bta_sys_registration_active(BTA_ID_GATTC)) {
    APPL_TRACE_WARNING("GATTC Module not enabled/already disabled");
    return;
  }
  if (auto* p = NewMsg<BT_HDR>(BTA_GATTC_API_DISABLE_EVT)) bta_sys_post_msg(p);
  GKI_lock();
  bta_sys_clear_registration(BTA_ID_GATTC);
  GKI_unlock();
}

// The first application to register also registers the module with bta_sys. The check and the set
// share one GKI lock, so two threads registering at once cannot both find the module missing.
void BTA_GATTC_AppRegister(const tBT_UUID* p_app_uuid, tBTA_GATTC_CBACK* p_client_cb) {
  GKI_lock();
  if (!bta_sys_registration_active(BTA_ID_GATTC)) bta_sys_set_registration(BTA_ID_GATTC, &bta_gattc_reg);
  GKI_unlock();
  auto* p = NewMsg<tBTA_GATTC_API_REG>(BTA_GATTC_API_REG_EVT);
  if (p == nullptr) return;
  // Without a UUID the field stays zeroed, so its length is 0.
  if (p_app_uuid != nullptr) p->app_uuid = *p_app_uuid;
  p->p_cback = p_client_cb;
  bta_sys_post_msg(p);
}

void BTA_GATTC_AppDeregister(UINT8 client_if) {
  auto* p = NewMsg<tBTA_GATTC_INT_START_IF>(BTA_GATTC_API_DEREG_EVT);
  if (p == nullptr) return;
  p->client_if = client_if;
  bta_sys_post_msg(p);
}

// The address is copied into the message, so the caller's array is needed only during the call.
void BTA_GATTC_Open(UINT8 client_if, const BD_ADDR remote_bda, BOOLEAN is_direct, UINT8 transport) {
  auto* p = NewMsg<tBTA_GATTC_API_OPEN>(BTA_GATTC_API_OPEN_EVT);
  if (p == nullptr) return;
  p->client_if = client_if;
  p->is_direct = is_direct;
  p->transport = transport;
  bdaddr_copy(p->remote_bda, remote_bda);
  bta_sys_post_msg(p);
}

// Shares the message type of BTA_GATTC_Open and differs by event; transport is left at 0.
void BTA_GATTC_CancelOpen(UINT8 client_if, const BD_ADDR remote_bda, BOOLEAN is_direct) {
  auto* p = NewMsg<tBTA_GATTC_API_OPEN>(BTA_GATTC_API_CANCEL_OPEN_EVT);
  if (p == nullptr) return;
  p->client_if = client_if;
  p->is_direct = is_direct;
  bdaddr_copy(p->remote_bda, remote_bda);
  bta_sys_post_msg(p);
}

// The connection id in the header is all the handler needs, so a bare BT_HDR is enough.
void BTA_GATTC_Close(UINT16 conn_id) {
  if (auto* p = NewMsg<BT_HDR>(BTA_GATTC_API_CLOSE_EVT, conn_id)) bta_sys_post_msg(p);
}

void BTA_GATTC_ConfigureMTU(UINT16 conn_id, UINT16 mtu) {
  auto* p = NewMsg<tBTA_GATTC_API_CFG_MTU>(BTA_GATTC_API_CFG_MTU_EVT, conn_id);
  if (p == nullptr) return;
  p->mtu = mtu;
  bta_sys_post_msg(p);
}

void BTA_GATTC_ServiceSearchRequest(UINT16 conn_id, const tBT_UUID* p_srvc_uuid) {
  auto* p = NewMsg<tBTA_GATTC_API_SEARCH>(BTA_GATTC_API_SEARCH_EVT, conn_id);
  if (p == nullptr) return;
  if (p_srvc_uuid != nullptr) {
    p->srvc_uuid = *p_srvc_uuid;
    // The pointer aims into the same buffer. A by-value copy of the message would still point at
    // the old buffer, so pass the message on by address.
    p->p_srvc_uuid = &p->srvc_uuid;
  }
  bta_sys_post_msg(p);
}

// Uses the same event as BTA_GATTC_ReadCharDescr. p_descr_type stays null here, and that is how
// the two reads are told apart. p_char_id is dereferenced, so it must not be null.
void BTA_GATTC_ReadCharacteristic(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT8 auth_req) {
  auto* p = NewMsg<tBTA_GATTC_API_READ>(BTA_GATTC_API_READ_EVT, conn_id);
  if (p == nullptr) return;
  p->auth_req = auth_req;
  p->srvc_id = p_char_id->srvc_id;
  p->char_id = p_char_id->char_id;
  bta_sys_post_msg(p);
}

void BTA_GATTC_ReadCharDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_descr_id, UINT8 auth_req) {
  auto* p = NewMsg<tBTA_GATTC_API_READ>(BTA_GATTC_API_READ_EVT, conn_id);
  if (p == nullptr) return;
  p->auth_req = auth_req;
  p->srvc_id = p_descr_id->char_id.srvc_id;
  p->char_id = p_descr_id->char_id.char_id;
  p->descr_type = p_descr_id->descr_id;
  p->p_descr_type = &p->descr_type;
  bta_sys_post_msg(p);
}

namespace {

// The write message with its value bytes carried after the fixed fields.
void PostWrite(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, const tBTA_GATT_ID* p_descr, UINT8 write_type,
               UINT16 offset, UINT16 len, const UINT8* p_value, UINT8 auth_req) {
  // A null value counts as an empty one whatever length was given, so the copy below is skipped
  // and p_value stays null in the message.
  if (p_value == nullptr) len = 0;
  auto* p = NewMsg<tBTA_GATTC_API_WRITE>(BTA_GATTC_API_WRITE_EVT, conn_id,
                                         static_cast<UINT16>(sizeof(tBTA_GATTC_API_WRITE) + len));
  if (p == nullptr) return;
  p->auth_req = auth_req;
  p->srvc_id = p_char_id->srvc_id;
  p->char_id = p_char_id->char_id;
  if (p_descr != nullptr) {
    // Set only for descriptor writes; a null p_descr_type marks a write to the characteristic
    // itself. Like p_value, the pointer refers to this same buffer.
    p->descr_type = *p_descr;
    p->p_descr_type = &p->descr_type;
  }
  p->write_type = write_type;
  p->offset = offset;
  p->len = len;
  if (len > 0) {
    // p + 1 is the first byte after the fixed struct, where the extra len bytes of the allocation
    // begin.
    p->p_value = reinterpret_cast<UINT8*>(p + 1);
    std::memcpy(p->p_value, p_value, len);
  }
  bta_sys_post_msg(p);
}

}  // namespace

void BTA_GATTC_WriteCharValue(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT8 write_type, UINT16 len,
                              const UINT8* p_value, UINT8 auth_req) {
  PostWrite(conn_id, p_char_id, nullptr, write_type, 0, len, p_value, auth_req);
}

void BTA_GATTC_WriteCharDescr(UINT16 conn_id, const tBTA_GATTC_CHAR_DESCR_ID* p_char_descr_id, UINT8 write_type,
                              const tBTA_GATT_UNFMT* p_data, UINT8 auth_req) {
  PostWrite(conn_id, &p_char_descr_id->char_id, &p_char_descr_id->descr_id, write_type, 0,
            p_data != nullptr ? p_data->len : 0, p_data != nullptr ? p_data->p_value : nullptr, auth_req);
}

// The one write call that passes an offset; the other two send 0. The write type is fixed here
// rather than chosen by the caller.
void BTA_GATTC_PrepareWrite(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id, UINT16 offset, UINT16 len,
                            const UINT8* p_value, UINT8 auth_req) {
  PostWrite(conn_id, p_char_id, nullptr, BTA_GATTC_TYPE_WRITE_PREPARE, offset, len, p_value, auth_req);
}

void BTA_GATTC_ExecuteWrite(UINT16 conn_id, BOOLEAN is_execute) {
  auto* p = NewMsg<tBTA_GATTC_API_EXEC>(BTA_GATTC_API_EXEC_EVT, conn_id);
  if (p == nullptr) return;
  p->is_execute = is_execute;
  bta_sys_post_msg(p);
}

void BTA_GATTC_ReadMultiple(UINT16 conn_id, const tBTA_GATTC_MULTI* p_read_multi, UINT8 auth_req) {
  // The list is copied as given; its length is judged in the BTU task, where it can be answered.
  const UINT8 num = p_read_multi->num_attr;
  // With num_attr 12, room is made for 10 ids and 10 are copied, while the message still reports
  // 12. The receiver must therefore check num_attr against BTA_GATTC_MULTI_MAX before walking
  // p_id_list.
  const UINT8 copied = num > BTA_GATTC_MULTI_MAX ? BTA_GATTC_MULTI_MAX : num;
  auto* p = NewMsg<tBTA_GATTC_API_READ_MULTI>(
      BTA_GATTC_API_READ_MULTI_EVT, conn_id,
      static_cast<UINT16>(sizeof(tBTA_GATTC_API_READ_MULTI) + copied * sizeof(tBTA_GATTC_ATTR_ID)));
  if (p == nullptr) return;
  p->auth_req = auth_req;
  p->num_attr = num;
  p->p_id_list = reinterpret_cast<tBTA_GATTC_ATTR_ID*>(p + 1);
  std::memcpy(p->p_id_list, p_read_multi->id_list, copied * sizeof(tBTA_GATTC_ATTR_ID));
  bta_sys_post_msg(p);
}

void BTA_GATTC_SendIndConfirm(UINT16 conn_id, const tBTA_GATTC_CHAR_ID* p_char_id) {
  APPL_TRACE_API("BTA_GATTC_SendIndConfirm conn_id=%d service uuid1=0x%x char uuid=0x%x", conn_id,
                 p_char_id->srvc_id.id.uuid.uu.uuid16, p_char_id->char_id.uuid.uu.uuid16);
  auto* p = NewMsg<tBTA_GATTC_API_CONFIRM>(BTA_GATTC_API_CONFIRM_EVT, conn_id);
  if (p == nullptr) return;
  p->srvc_id = p_char_id->srvc_id;
  p->char_id = p_char_id->char_id;
  bta_sys_post_msg(p);
}

// Borrows the open message for its address field alone; bta_gattc_process_api_refresh reads it
// back through api_conn.
void BTA_GATTC_Refresh(const BD_ADDR remote_bda) {
  auto* p = NewMsg<tBTA_GATTC_API_OPEN>(BTA_GATTC_API_REFRESH_EVT);
  if (p == nullptr) return;
  bdaddr_copy(p->remote_bda, remote_bda);
  bta_sys_post_msg(p);
}

void BTA_GATTC_Listen(UINT8 client_if, BOOLEAN start, const BD_ADDR remote_bda) {
  auto* p = NewMsg<tBTA_GATTC_API_LISTEN>(BTA_GATTC_API_LISTEN_EVT);
  if (p == nullptr) return;
  p->client_if = client_if;
  p->start = start;
  if (remote_bda != nullptr) {
    bdaddr_copy(p->remote_bda, remote_bda);
    // Left null when no address is given, which stands for every peer.
    p->p_remote_bda = p->remote_bda;
  }
  bta_sys_post_msg(p);
}

// ----- Call-ins of the cache call-outs --------------------------------------------------------------

void bta_gattc_ci_cache_open(const BD_ADDR, UINT16 evt, tBTA_GATT_STATUS status, UINT16 conn_id) {
  // The caller passes back the event and connection id it got with the call-out, so the reply
  // reaches the block that asked.
  auto* p = NewMsg<tBTA_GATTC_CI_EVT>(evt, conn_id);
  if (p == nullptr) return;
  p->status = status;
  bta_sys_post_msg(p);
}

void bta_gattc_ci_cache_save(const BD_ADDR server_bda, UINT16 evt, tBTA_GATT_STATUS status, UINT16 conn_id) {
  // A save reply carries the same status-only message as an open reply; the event number alone
  // tells them apart.
  bta_gattc_ci_cache_open(server_bda, evt, status, conn_id);
}

void bta_gattc_ci_cache_load(const BD_ADDR, UINT16 evt, UINT16 num_attr, const tBTA_GATTC_NV_ATTR* p_attr,
                             tBTA_GATT_STATUS status, UINT16 conn_id) {
  auto* p = NewMsg<tBTA_GATTC_CI_LOAD>(evt, conn_id);
  if (p == nullptr) return;
  p->status = status;
  // The message holds a fixed array, so a report of 25 records is cut to 10. The records are
  // copied, and a null p_attr turns into a count of 0.
  p->num_attr = num_attr > BTA_GATTC_NV_LOAD_MAX ? BTA_GATTC_NV_LOAD_MAX : num_attr;
  if (p_attr != nullptr && p->num_attr > 0) std::memcpy(p->attr, p_attr, p->num_attr * sizeof(tBTA_GATTC_NV_ATTR));
  else p->num_attr = 0;
  bta_sys_post_msg(p);
}
