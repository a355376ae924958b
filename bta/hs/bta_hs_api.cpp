// The hands-free unit's API: each call builds a message and posts it to the BTU task.
#include <cstring>

#include "bta/hs/bta_hs_int.h"

namespace {

// Turns each call into a zeroed GKI message, with the event code and usually the connection handle
// in its header, and posts it through bta_sys_post_msg. BTA_HsEnable comes first, as it registers
// bta_hs_hdl_event as the receiver of these messages. Arguments are copied into the message, so
// the caller's buffers need not outlive the call. When no buffer can be had, nothing is posted and
// the caller is not told.
const tBTA_SYS_REG bta_hs_reg = {bta_hs_hdl_event, BTA_HsDisable};

// T must begin with a BT_HDR, because the event and layer_specific are written through a cast.
// Callers rely on the zeroing for fields they leave unset.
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

// How many data bytes each command code carries.
enum class CmdArg { kNone, kByte, kU16, kText };

// Decides how BTA_HsCommand reads its untyped pointer, so a new command that carries data needs a
// case here; otherwise its data is ignored.
CmdArg arg_of(UINT8 command) {
  switch (command) {
    case BTA_HS_SPK_CMD:
    case BTA_HS_MIC_CMD:
      return CmdArg::kByte;
    case BTA_HS_BVRA_CMD:
    case BTA_HS_CHLD_CMD:
    case BTA_HS_BTRH_CMD:
    case BTA_HS_CMEE_CMD:
    case BTA_HS_BCS_CMD:
    case BTA_HS_BIEV_CMD:
      return CmdArg::kU16;
    case BTA_HS_D_CMD:
    case BTA_HS_VTS_CMD:
    case BTA_HS_BAC_CMD:
    case BTA_HS_BIA_CMD:
    case BTA_HS_UNAT_CMD:
      return CmdArg::kText;
    default:
      return CmdArg::kNone;
  }
}

}  // namespace

void BTA_HsEnable(tBTA_HS_CBACK* p_cback) {
  GKI_lock();
  // Registration precedes the post, so the handler is in place when the enable message is
  // delivered.
  bta_sys_set_registration(BTA_ID_HS, &bta_hs_reg);
  GKI_unlock();
  if (auto* p = new_msg<tBTA_HS_API_ENABLE>(BTA_HS_API_ENABLE_EVT)) {
    p->p_cback = p_cback;
    bta_sys_post_msg(p);
  }
}

void BTA_HsDisable(void) { post_empty(BTA_HS_API_DISABLE_EVT, 0); }

void BTA_HsRegister(UINT32 services, UINT8 sec_mask, UINT16 features, const UINT8 settings[3],
                    const char* const service_names[2], UINT8 app_id) {
  auto* p = new_msg<tBTA_HS_API_REGISTER>(BTA_HS_API_REGISTER_EVT);
  if (p == nullptr) return;
  p->services = services;
  p->sec_mask = sec_mask;
  p->features = features;
  // Null settings leave the three bytes zero.
  if (settings != nullptr) std::memcpy(p->settings, settings, sizeof(p->settings));
  for (int i = 0; i < BTA_HS_NUM_SERVICES; ++i) {
    const char* p_name = service_names != nullptr ? service_names[i] : nullptr;
    // Copying one byte less than the field holds leaves the last byte zero, so a long name is cut
    // but still terminated. A null name stays empty.
    if (p_name != nullptr) std::strncpy(p->p_name[i], p_name, BTA_HS_SERVICE_NAME_LEN - 1);
  }
  p->app_id = app_id;
  bta_sys_post_msg(p);
}

void BTA_HsDeregister(UINT16 handle) { post_empty(BTA_HS_API_DEREGISTER_EVT, handle); }

void BTA_HsOpen(UINT16 handle, const BD_ADDR bd_addr, UINT8 sec_mask, UINT32 services) {
  auto* p = new_msg<tBTA_HS_API_OPEN>(BTA_HS_API_OPEN_EVT, handle);
  if (p == nullptr) return;
  std::memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
  p->sec_mask = sec_mask;
  p->services = services;
  bta_sys_post_msg(p);
}

void BTA_HsClose(UINT16 handle) { post_empty(BTA_HS_API_CLOSE_EVT, handle); }
void BTA_HsAudioOpen(UINT16 handle) { post_empty(BTA_HS_API_AUDIO_OPEN_EVT, handle); }
void BTA_HsAudioClose(UINT16 handle) { post_empty(BTA_HS_API_AUDIO_CLOSE_EVT, handle); }

void BTA_HsAudioOpenResp(UINT16 handle, BOOLEAN accept) {
  auto* p = new_msg<tBTA_HS_API_AUDIO_OPEN_RESP>(BTA_HS_API_AUDIO_OPEN_RESP_EVT, handle);
  if (p == nullptr) return;
  p->accept = accept;
  bta_sys_post_msg(p);
}

// The priority travels in layer_specific, where the other calls put a handle.
void BTA_HsSetAudioConnPriority(UINT16 priority) { post_empty(BTA_HS_API_SET_AUDIO_PRIO_EVT, priority); }

void BTA_HsCommand(UINT16 handle, UINT8 command, const void* p_data) {
  auto* p = new_msg<tBTA_HS_API_CMD>(BTA_HS_API_AT_CMD_EVT, handle);
  if (p == nullptr) return;
  p->command = command;
  // A null pointer still sends the command, with its data all zero.
  if (p_data != nullptr) {
    switch (arg_of(command)) {
      case CmdArg::kByte:
        p->data[0] = *static_cast<const UINT8*>(p_data);
        break;
      case CmdArg::kU16:
        // The value is copied in host byte order, and memcpy puts no alignment demand on either
        // side.
        std::memcpy(p->data, p_data, sizeof(UINT16));
        break;
      case CmdArg::kText:
        // At most 255 characters; the message was zeroed, so the text stays terminated.
        std::memcpy(p->data, p_data, strnlen(static_cast<const char*>(p_data), BTA_HS_AT_STR_MAX));
        break;
      case CmdArg::kNone:
        break;
    }
  }
  bta_sys_post_msg(p);
}
