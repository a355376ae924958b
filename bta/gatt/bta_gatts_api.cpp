// The BTA GATT server's API: each call posts one message of module 30 (a message whose buffer
// cannot be had is not sent).
#include <cstring>

#include "bta/gatt/bta_gatts_int.h"

// Turns each server call into a zero-filled message and posts it, so the work is done later by
// bta_gatts_hdl_event and not in the caller. new_msg allocates the buffer and fills the header,
// the call copies its arguments in, and post hands the buffer to the function held in
// bta_gatts_post_msg. Since UUIDs, addresses and values are copied, callers may reuse them as soon
// as the call returns. BTA_GATTS_AppRegister also enters the module with the system manager, and
// BTA_GATTS_Disable takes it out again.
void (*bta_gatts_post_msg)(void* p_msg) = bta_sys_post_msg;

namespace {

constexpr tBTA_SYS_REG kGattsReg = {bta_gatts_hdl_event, BTA_GATTS_Disable};

// T must begin with a BT_HDR named hdr and be plain data, because it is cleared as raw bytes.
// Callers rely on the clearing: they skip a null UUID, value or address and leave that field, or
// its has_ flag, at zero.
template <typename T>
T* new_msg(UINT16 event, UINT16 layer_specific = 0) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  p->hdr.event = event;
  p->hdr.layer_specific = layer_specific;
  return p;
}

// Accepts the null that new_msg may return, so short calls can nest the two. The caller must not
// touch the buffer afterwards.
void post(void* p) {
  if (p != nullptr) bta_gatts_post_msg(p);
}

// For events whose only argument fits in layer_specific; BTA_GATTS_Disable leaves even that at 0.
struct tPLAIN_MSG {
  BT_HDR hdr;
};

}  // namespace

void BTA_GATTS_AppRegister(const tBT_UUID* p_app_uuid, tBTA_GATTS_CBACK* p_cback) {
  // Check and set share one lock, so two threads registering their first applications cannot both
  // find the module absent. This comes before the post, so that a handler is in place when the
  // message arrives.
  GKI_lock();
  if (!bta_sys_registration_active(BTA_ID_GATTS)) bta_sys_set_registration(BTA_ID_GATTS, &kGattsReg);
  GKI_unlock();
  auto* p = new_msg<tBTA_GATTS_API_REG>(BTA_GATTS_API_REG_EVT);
  if (p == nullptr) return;
  if (p_app_uuid != nullptr) p->app_uuid = *p_app_uuid;
  p->p_cback = p_cback;
  post(p);
}

void BTA_GATTS_AppDeregister(tGATT_IF server_if) {
  auto* p = new_msg<tBTA_GATTS_API_DEREG>(BTA_GATTS_API_DEREG_EVT);
  if (p != nullptr) p->server_if = server_if;
  post(p);
}

void BTA_GATTS_CreateService(tGATT_IF server_if, const tBT_UUID* p_service_uuid, UINT8 inst, UINT16 num_handle,
                             BOOLEAN is_primary) {
  auto* p = new_msg<tBTA_GATTS_API_CREATE_SRVC>(BTA_GATTS_API_CREATE_SRVC_EVT);
  if (p == nullptr) return;
  p->server_if = server_if;
  if (p_service_uuid != nullptr) p->service_uuid = *p_service_uuid;
  p->inst = inst;
  p->num_handle = num_handle;
  p->is_pri = is_primary;
  post(p);
}

void BTA_GATTS_AddIncludeService(UINT16 service_id, UINT16 included_service_id) {
  auto* p = new_msg<tBTA_GATTS_API_ADD_INCL_SRVC>(BTA_GATTS_API_ADD_INCL_SRVC_EVT, service_id);
  if (p != nullptr) p->included_service_id = included_service_id;
  post(p);
}

void BTA_GATTS_AddCharacteristic(UINT16 service_id, const tBT_UUID* p_char_uuid, UINT16 perm, UINT8 property) {
  auto* p = new_msg<tBTA_GATTS_API_ADD_CHAR>(BTA_GATTS_API_ADD_CHAR_EVT, service_id);
  if (p == nullptr) return;
  if (p_char_uuid != nullptr) p->char_uuid = *p_char_uuid;
  p->perm = perm;
  p->property = property;
  post(p);
}

void BTA_GATTS_AddCharDescriptor(UINT16 service_id, UINT16 perm, const tBT_UUID* p_descr_uuid) {
  auto* p = new_msg<tBTA_GATTS_API_ADD_DESCR>(BTA_GATTS_API_ADD_DESCR_EVT, service_id);
  if (p == nullptr) return;
  if (p_descr_uuid != nullptr) p->descr_uuid = *p_descr_uuid;
  p->perm = perm;
  post(p);
}

void BTA_GATTS_DeleteService(UINT16 service_id) {
  post(new_msg<tPLAIN_MSG>(BTA_GATTS_API_DEL_SRVC_EVT, service_id));
}

void BTA_GATTS_StartService(UINT16 service_id, UINT8 sup_transport) {
  auto* p = new_msg<tBTA_GATTS_API_START>(BTA_GATTS_API_START_SRVC_EVT, service_id);
  if (p != nullptr) p->transport = sup_transport;
  post(p);
}

void BTA_GATTS_StopService(UINT16 service_id) {
  post(new_msg<tPLAIN_MSG>(BTA_GATTS_API_STOP_SRVC_EVT, service_id));
}

void BTA_GATTS_HandleValueIndication(UINT16 conn_id, UINT16 attr_id, UINT16 data_len, const UINT8* p_data,
                                     BOOLEAN need_confirm) {
  auto* p = new_msg<tBTA_GATTS_API_INDICATION>(BTA_GATTS_API_INDICATION_EVT, conn_id);
  if (p == nullptr) return;
  p->attr_id = attr_id;
  p->need_confirm = need_confirm;
  // A value that does not fit is carried as its length alone, for GATT to refuse.
  if (data_len != 0 && p_data != nullptr) {
    // With the limit of 600 bytes, 700 bytes give len 700 and no copy, while 20 bytes give len 20
    // and are copied. Without the test the copy would run past value.
    p->len = data_len;
    if (data_len <= GATT_MAX_ATTR_LEN) std::memcpy(p->value, p_data, data_len);
  }
  post(p);
}

void BTA_GATTS_SendRsp(UINT16 conn_id, UINT32 trans_id, tGATT_STATUS status, const tGATT_ATTR_VALUE* p_msg) {
  auto* p = new_msg<tBTA_GATTS_API_RSP>(BTA_GATTS_API_RSP_EVT, conn_id);
  if (p == nullptr) return;
  p->trans_id = trans_id;
  p->status = status;
  // has_rsp lets the receiver tell a bare status from an answer with a value, since the embedded
  // rsp cannot be null.
  if (p_msg != nullptr) {
    p->has_rsp = TRUE;
    p->rsp = *p_msg;
  }
  post(p);
}

void BTA_GATTS_Open(tGATT_IF server_if, const BD_ADDR remote_bda, BOOLEAN is_direct, UINT8 transport) {
  auto* p = new_msg<tBTA_GATTS_API_OPEN>(BTA_GATTS_API_OPEN_EVT);
  if (p == nullptr) return;
  bdaddr_copy(p->remote_bda, remote_bda);
  p->server_if = server_if;
  p->is_direct = is_direct;
  p->transport = transport;
  post(p);
}

void BTA_GATTS_CancelOpen(tGATT_IF server_if, const BD_ADDR remote_bda, BOOLEAN is_direct) {
  // Shares the open message's layout; transport stays 0 because cancelling takes none.
  auto* p = new_msg<tBTA_GATTS_API_OPEN>(BTA_GATTS_API_CANCEL_OPEN_EVT);
  if (p == nullptr) return;
  bdaddr_copy(p->remote_bda, remote_bda);
  p->server_if = server_if;
  p->is_direct = is_direct;
  post(p);
}

void BTA_GATTS_Close(UINT16 conn_id) { post(new_msg<tPLAIN_MSG>(BTA_GATTS_API_CLOSE_EVT, conn_id)); }

void BTA_GATTS_Listen(tGATT_IF server_if, BOOLEAN start, const BD_ADDR target_bda) {
  auto* p = new_msg<tBTA_GATTS_API_LISTEN>(BTA_GATTS_API_LISTEN_EVT);
  if (p == nullptr) return;
  p->server_if = server_if;
  p->start = start;
  if (target_bda != nullptr) {
    p->has_target = TRUE;
    bdaddr_copy(p->target_bda, target_bda);
  }
  post(p);
}

void BTA_GATTS_Disable(void) {
  // A second disable, or one before any registration, ends here with no message posted.
  if (!bta_sys_registration_active(BTA_ID_GATTS)) {
    APPL_TRACE_WARNING("GATTS Module not enabled/already disabled");
    return;
  }
  post(new_msg<tPLAIN_MSG>(BTA_GATTS_API_DISABLE_EVT));
  GKI_lock();
  bta_sys_clear_registration(BTA_ID_GATTS);
  GKI_unlock();
}
