// Battery services: up to four instances of the level with its optional descriptors; the
// application answers reads and configuration writes through Battery_Rsp.
#include <cstring>

#include "stack/srvc/srvc_int.h"

// Hosts the Battery services on the service engine's GATT application and leaves their values to
// the applications that registered them. Battery_Instantiate builds a service and records its
// attribute handles in an instance here. A peer's read or configuration write is matched to an
// instance by handle, noted there as pending and passed to the application's callback; Battery_Rsp
// later finds the instance by app_id and answers the noted request. Instances fill the array from
// the front, and inst_id is both their count and the next free index.
tBATTERY_CB battery_cb;

namespace {

constexpr UINT16 kClientConfigUuid = 0x2902;
constexpr UINT16 kPresentFormatUuid = 0x2904;
constexpr UINT16 kClientConfigLen = 2;
constexpr UINT16 kRptRefLen = 2;
constexpr UINT16 kPresFmtLen = 7;

tBT_UUID uuid16(UINT16 v) {
  tBT_UUID u{};
  u.len = SRVC_UUID16_LEN;
  u.uu.uuid16 = v;
  return u;
}

tBA_INST* inst_by_handle(UINT16 handle) {
  // An instance holds 0 for a descriptor it doesn't have, so without this test handle 0 would
  // match such an instance.
  if (handle == 0) return nullptr;
  for (int i = 0; i < battery_cb.inst_id && i < BA_MAX_INT_NUM; ++i) {
    tBA_INST& p = battery_cb.battery_instance[i];
    if (handle == p.ba_level_hdl || handle == p.clt_cfg_hdl || handle == p.rpt_ref_hdl || handle == p.pres_fmt_hdl)
      return &p;
  }
  return nullptr;
}

// With the same app_id registered twice, the first instance is the one found, so each instance
// needs its own.
tBA_INST* inst_by_app_id(UINT8 app_id) {
  for (int i = 0; i < battery_cb.inst_id && i < BA_MAX_INT_NUM; ++i) {
    tBA_INST& p = battery_cb.battery_instance[i];
    if (p.app_id == app_id && p.ba_level_hdl != 0) return &p;
  }
  return nullptr;
}

UINT16 add_descriptor(UINT16 service_handle, UINT16 perm, UINT16 uuid, const char* p_failure) {
  const tBT_UUID u = uuid16(uuid);
  const UINT16 handle = GATTS_AddCharDescriptor(service_handle, perm, &u);
  if (handle == 0) SRVC_TRACE_ERROR("%s", p_failure);
  return handle;
}

// An instance has one slot for a waiting request; evt 0 marks it empty.
void set_pending(tBA_INST& inst, UINT8 evt, UINT8 clcb_idx, UINT16 handle) {
  inst.pending_evt = evt;
  inst.pending_clcb_idx = clcb_idx;
  inst.pending_handle = handle;
}

}  // namespace

BOOLEAN battery_valid_handle_range(UINT16 handle) { return inst_by_handle(handle) != nullptr; }

// Returns SRVC_RSP_NOW with *p_status set when the request can't reach an application. Otherwise
// the result is SRVC_RSP_PENDING, *p_status is left alone, and the answer comes through
// Battery_Rsp.
tSRVC_ANSWER battery_s_read_attr_value(UINT8 clcb_idx, UINT16 handle, tGATT_STATUS* p_status) {
  tBA_INST* p_inst = inst_by_handle(handle);
  if (p_inst == nullptr) {
    *p_status = GATT_NOT_FOUND;
    return SRVC_RSP_NOW;
  }
  if (p_inst->p_cback == nullptr) {
    *p_status = GATT_ERR_UNLIKELY;
    return SRVC_RSP_NOW;
  }
  UINT8 evt = BA_READ_LEVEL_REQ;
  if (handle == p_inst->clt_cfg_hdl) evt = BA_READ_CLT_CFG_REQ;
  else if (handle == p_inst->pres_fmt_hdl) evt = BA_READ_PRE_FMT_REQ;
  else if (handle == p_inst->rpt_ref_hdl) evt = BA_READ_RPT_REF_REQ;
  // Noted before the callback runs, since the application may call Battery_Rsp from inside it, and
  // an answer without a matching pending event is dropped.
  set_pending(*p_inst, evt, clcb_idx, handle);
  p_inst->p_cback(p_inst->app_id, evt, nullptr);
  return SRVC_RSP_PENDING;
}

// Only the client configuration descriptor can be written, and only with exactly 2 bytes. The
// value isn't stored here; the application receives it and has to keep it.
tSRVC_ANSWER battery_s_write_attr_value(UINT8 clcb_idx, const tGATT_WRITE_REQ_SR* p_value, tGATT_STATUS* p_status) {
  tBA_INST* p_inst = inst_by_handle(p_value->handle);
  if (p_inst == nullptr || p_value->handle != p_inst->clt_cfg_hdl) {
    *p_status = GATT_WRITE_NOT_PERMIT;
    return SRVC_RSP_NOW;
  }
  if (p_value->len != kClientConfigLen) {
    *p_status = GATT_INVALID_ATTR_LEN;
    return SRVC_RSP_NOW;
  }
  if (p_inst->p_cback == nullptr) {
    *p_status = GATT_ERR_UNLIKELY;
    return SRVC_RSP_NOW;
  }
  tBA_WRITE_DATA data{};
  bdaddr_copy(data.remote_bda, srvc_eng_cb.clcb[clcb_idx].bda);
  data.need_rsp = p_value->need_rsp;
  // Low byte first: the bytes 0x01, 0x00 give 0x0001. The length check above makes both bytes
  // certain to be there.
  data.clt_cfg = static_cast<UINT16>(p_value->value[0] | (p_value->value[1] << 8));
  set_pending(*p_inst, BA_WRITE_CLT_CFG_REQ, clcb_idx, p_value->handle);
  p_inst->p_cback(p_inst->app_id, BA_WRITE_CLT_CFG_REQ, &data);
  return SRVC_RSP_PENDING;
}

// Creates the service, claims an instance, adds the level and the descriptors asked for, then
// starts the service. The level or the start failing undoes it all and returns 0. A descriptor
// that fails is only logged: its handle stays 0 and the service starts without it.
UINT16 Battery_Instantiate(UINT8 app_id, const tBA_REG_INFO* p_reg_info) {
  if (battery_cb.inst_id == BA_MAX_INT_NUM) {
    SRVC_TRACE_ERROR("MAX battery service has been reached");
    return 0;
  }
  if (p_reg_info == nullptr) return 0;
  const tBT_UUID svc_uuid = uuid16(UUID_SERVCLASS_BATTERY);
  // inst_id tells the services apart, as they share one UUID. The 6 handles cover the service, the
  // characteristic's declaration and value, and three descriptors.
  const UINT16 srvc_hdl =
      GATTS_CreateService(srvc_eng_cb.gatt_if, &svc_uuid, battery_cb.inst_id, BA_LEVEL_HANDLES, p_reg_info->is_pri);
  if (srvc_hdl == 0) {
    SRVC_TRACE_ERROR("Can not create service, Battery_Instantiate() failed!");
    return 0;
  }
  tBA_INST& inst = battery_cb.battery_instance[battery_cb.inst_id++];
  std::memset(&inst, 0, sizeof(inst));
  inst.app_id = app_id;
  inst.p_cback = p_reg_info->p_cback;

  const UINT8 descr = p_reg_info->ba_level_descr;
  UINT8 prop = GATT_CHAR_PROP_BIT_READ;
  if (descr & BA_LEVEL_NOTIFY) prop |= GATT_CHAR_PROP_BIT_NOTIFY;
  const tBT_UUID level_uuid = uuid16(GATT_UUID_BATTERY_LEVEL);
  inst.ba_level_hdl = GATTS_AddCharacteristic(srvc_hdl, &level_uuid, GATT_PERM_READ, prop);
  bool ok = inst.ba_level_hdl != 0;
  if (!ok) {
    SRVC_TRACE_ERROR("Can not add Battery Level, Battery_Instantiate() failed!");
  } else {
    if (descr & BA_LEVEL_NOTIFY)
      inst.clt_cfg_hdl = add_descriptor(srvc_hdl, GATT_PERM_READ | GATT_PERM_WRITE, kClientConfigUuid,
                                        "Add battery level client notification FAILED!");
    if (descr & BA_LEVEL_PRE_FMT)
      inst.pres_fmt_hdl = add_descriptor(srvc_hdl, GATT_PERM_READ, kPresentFormatUuid,
                                         "Add battery level presentation format descriptor FAILED!");
    if (descr & BA_LEVEL_RPT_REF)
      inst.rpt_ref_hdl = add_descriptor(srvc_hdl, GATT_PERM_READ, GATT_UUID_RPT_REF_DESCR,
                                        "Add battery level report reference descriptor FAILED!");
    ok = GATTS_StartService(srvc_eng_cb.gatt_if, srvc_hdl, p_reg_info->transport) == GATT_SUCCESS;
  }
  if (ok) return srvc_hdl;
  // Taken back before GATTS_DeleteService so that it gets the number the service was created with:
  // with two instances present, creation used 2, the count rose to 3 and is 2 again here.
  --battery_cb.inst_id;
  std::memset(&inst, 0, sizeof(inst));
  GATTS_DeleteService(srvc_eng_cb.gatt_if, &svc_uuid, battery_cb.inst_id);
  return 0;
}

// Answers the request waiting in the application's instance. The call is ignored if nothing is
// pending or the event is a different one. With a null p_rsp, st goes out with an empty value,
// which suits an error.
void Battery_Rsp(UINT8 app_id, UINT8 st, UINT8 event, const tBA_RSP_DATA* p_rsp) {
  tBA_INST* p_inst = inst_by_app_id(app_id);
  if (p_inst == nullptr || p_inst->pending_evt == 0 || event != p_inst->pending_evt) return;
  tGATT_ATTR_VALUE rsp;
  std::memset(&rsp, 0, sizeof(rsp));
  rsp.handle = p_inst->pending_handle;
  UINT8* p = rsp.value;
  if (p_rsp != nullptr) {
    switch (event) {
      case BA_READ_CLT_CFG_REQ:
        p[0] = static_cast<UINT8>(p_rsp->clt_cfg);
        p[1] = static_cast<UINT8>(p_rsp->clt_cfg >> 8);
        rsp.len = kClientConfigLen;
        break;
      case BA_READ_RPT_REF_REQ:
        p[0] = p_rsp->rpt_ref.rpt_id;
        p[1] = p_rsp->rpt_ref.rpt_type;
        rsp.len = kRptRefLen;
        break;
      case BA_READ_LEVEL_REQ:
        p[0] = p_rsp->ba_level;
        rsp.len = 1;
        break;
      case BA_READ_PRE_FMT_REQ: {
        const tBA_PRES_FMT& f = p_rsp->pres_fmt;
        // Written out byte by byte, with unit and description low byte first: a unit of 0x27AD
        // becomes 0xAD, 0x27. Copying the struct would not do, as alignment can put padding before
        // description.
        const UINT8 bytes[kPresFmtLen] = {f.format, static_cast<UINT8>(f.exponent), static_cast<UINT8>(f.unit),
                                          static_cast<UINT8>(f.unit >> 8), f.name_space,
                                          static_cast<UINT8>(f.description), static_cast<UINT8>(f.description >> 8)};
        std::memcpy(p, bytes, kPresFmtLen);
        rsp.len = kPresFmtLen;
        break;
      }
      default:  // a configuration write is answered without a value
        break;
    }
  }
  srvc_eng_rsp(p_inst->pending_clcb_idx, st, &rsp);
  // Empties the slot, so a repeated Battery_Rsp for the same request does nothing.
  set_pending(*p_inst, 0, 0, 0);
}

// Does nothing unless the instance has a configuration descriptor and the peer has a connection
// with the engine. What the peer wrote to that descriptor is not looked at here; the application
// learns it from BA_WRITE_CLT_CFG_REQ.
void Battery_Notify(UINT8 app_id, const BD_ADDR remote_bda, UINT8 battery_level) {
  tBA_INST* p_inst = inst_by_app_id(app_id);
  if (p_inst == nullptr || p_inst->clt_cfg_hdl == 0) return;
  tSRVC_CLCB* p_clcb = srvc_eng_find_clcb_by_bd_addr(remote_bda);
  if (p_clcb == nullptr) return;
  GATTS_HandleValueNotification(p_clcb->conn_id, p_inst->ba_level_hdl, 1, &battery_level);
}
