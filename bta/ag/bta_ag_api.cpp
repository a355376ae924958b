// The audio gateway's API: each call builds a message and posts it to the BTU task.
#include <cstring>

#include "bta/ag/bta_ag_int.h"

namespace {

// What bta_sys gets at enable: the handler for this module's messages and the function that shuts
// it down. It is static because its address is handed over.
const tBTA_SYS_REG bta_ag_reg = {bta_ag_hdl_event, BTA_AgDisable};

// T must begin with a BT_HDR, since event and handle are written through a cast. The buffer is
// zeroed, so fields a caller leaves alone read as 0. Null means no buffer was to be had, and the
// callers then post nothing.
template <class T>
T* new_msg(UINT16 event, UINT16 layer_specific = 0) {
  auto* p = static_cast<T*>(GKI_getbuf(sizeof(T)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(T));
  reinterpret_cast<BT_HDR*>(p)->event = event;
  reinterpret_cast<BT_HDR*>(p)->layer_specific = layer_specific;
  return p;
}

void post_empty(UINT16 event, UINT16 handle) {
  if (BT_HDR* p = new_msg<BT_HDR>(event, handle)) bta_sys_post_msg(p);
}

}  // namespace

// TRUE means refused: one instance in use is enough. The registration is stored before the enable
// message is posted, so that the handler is in place when the message is dispatched.
BOOLEAN BTA_AgEnable(UINT8 parse_mode, tBTA_AG_CBACK* p_cback) {
  for (const tBTA_AG_SCB& scb : bta_ag_cb.scb) {
    if (scb.in_use) {
      APPL_TRACE_ERROR("BTA_AgEnable: FAILED, AG already enabled.");
      return TRUE;
    }
  }
  GKI_lock();
  bta_sys_set_registration(BTA_ID_AG, &bta_ag_reg);
  GKI_unlock();
  if (auto* p = new_msg<tBTA_AG_API_ENABLE>(BTA_AG_API_ENABLE_EVT)) {
    p->parse_mode = parse_mode;
    p->p_cback = p_cback;
    bta_sys_post_msg(p);
  }
  return FALSE;
}

void BTA_AgDisable(void) { post_empty(BTA_AG_API_DISABLE_EVT, 0); }

void BTA_AgRegister(UINT32 services, UINT8 sec_mask, UINT32 features, const char* const service_names[2],
                    UINT8 app_id) {
  auto* p = new_msg<tBTA_AG_API_REGISTER>(BTA_AG_API_REGISTER_EVT);
  if (p == nullptr) return;
  for (int i = 0; i < BTA_AG_NUM_IDX; ++i) {
    const char* p_name = service_names != nullptr ? service_names[i] : nullptr;
    // Copies at most 35 characters into the zeroed 36-byte field, so the name stays NUL-terminated
    // even when it is cut.
    if (p_name != nullptr) std::strncpy(p->p_name[i], p_name, BTA_AG_SERVICE_NAME_LEN - 1);
  }
  p->services = services;
  p->sec_mask = sec_mask;
  p->features = features;
  p->app_id = app_id;
  bta_sys_post_msg(p);
}

// For the calls that carry nothing but a handle, the handle travels in layer_specific of a bare
// header.
void BTA_AgDeregister(UINT16 handle) { post_empty(BTA_AG_API_DEREGISTER_EVT, handle); }

void BTA_AgOpen(UINT16 handle, const BD_ADDR bd_addr, UINT8 sec_mask, UINT32 services) {
  auto* p = new_msg<tBTA_AG_API_OPEN>(BTA_AG_API_OPEN_EVT, handle);
  if (p == nullptr) return;
  std::memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
  p->services = services;
  p->sec_mask = sec_mask;
  bta_sys_post_msg(p);
}

void BTA_AgClose(UINT16 handle) { post_empty(BTA_AG_API_CLOSE_EVT, handle); }
void BTA_AgAudioOpen(UINT16 handle) { post_empty(BTA_AG_API_AUDIO_OPEN_EVT, handle); }
void BTA_AgAudioClose(UINT16 handle) { post_empty(BTA_AG_API_AUDIO_CLOSE_EVT, handle); }

void BTA_AgResult(UINT16 handle, UINT8 result, const tBTA_AG_RES_DATA* p_data) {
  auto* p = new_msg<tBTA_AG_API_RESULT>(BTA_AG_API_RESULT_EVT, handle);
  if (p == nullptr) return;
  p->result = result;
  // Copies the whole structure, so p_data must point to a full tBTA_AG_RES_DATA and not just to a
  // text. With null the zeros of new_msg stand, which also means ok_flag BTA_AG_OK_DONE.
  if (p_data != nullptr) std::memcpy(&p->data, p_data, sizeof(p->data));
  // The text is used as a C string from here on: it ends inside its field whatever was given.
  p->data.str[BTA_AG_RES_STR_LEN - 1] = '\0';
  bta_sys_post_msg(p);
}

void BTA_AgSetCodec(UINT16 handle, UINT16 codec) {
  auto* p = new_msg<tBTA_AG_API_SETCODEC>(BTA_AG_API_SETCODEC_EVT, handle);
  if (p == nullptr) return;
  p->codec = codec;
  bta_sys_post_msg(p);
}
