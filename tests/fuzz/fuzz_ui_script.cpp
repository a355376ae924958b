// Arbitrary script command messages into the sample UI's dispatcher, with a length word that may
// say anything: every call made must only be handed bytes inside both the message's parameters
// and its buffer, and a text handed on must end there. Input: [command word][length word][bytes].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/profiles/btapp_ag.h"
#include "app/ui/btui_swrap.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"

namespace {

const UINT8* g_lo = nullptr;
const UINT8* g_hi = nullptr;

void Within(const void* p, size_t n) {
  const auto* b = static_cast<const UINT8*>(p);
  if (n == 0) return;
  if (b < g_lo || b + n > g_hi) std::abort();
}

void Text(const char* p) {
  if (p == nullptr) std::abort();
  const void* end = std::memchr(p, 0, static_cast<size_t>(g_hi - reinterpret_cast<const UINT8*>(p)));
  Within(p, 1);
  if (end == nullptr) std::abort();
}

void Install() {
  tBTUI_SWRAP_CALLS& c = btui_swrap_calls;
  c.set_bg_conn_type = [](UINT8, tBTA_DM_BLE_SEL_CBACK*) {};
  c.set_conn_scan_params = [](UINT16, UINT16) {};
  c.set_local_name = [](const char* p) { Text(p); };
  c.set_encryption = [](const BD_ADDR, UINT8, tBTA_DM_ENCRYPT_CBACK*, UINT8) {};
  c.close_acl_and_delete = [](const BD_ADDR, BOOLEAN, UINT8) {};
  c.update_conn_params = [](const BD_ADDR, UINT16, UINT16, UINT16, UINT16) {};
  c.monitor_link_rssi = [](const BD_ADDR, INT8, INT8, INT8, INT8) {};
  c.config_local_privacy = [](BOOLEAN) {};
  c.set_data_length = [](const BD_ADDR, UINT16) {};
  c.cfg_filter = [](UINT8, UINT8 type, const tBTM_BLE_PF_COND_PARAM* p, tBTA_DM_FILT_COND_CBACK*) {
    if (p == nullptr) return;
    if (type == BTM_BLE_PF_LOCAL_NAME) Within(p->local_name.p_data, p->local_name.data_len);
    if (type == BTM_BLE_PF_MANU_DATA || type == 8) Within(p->manu_data.p_pattern, p->manu_data.data_len);
    if ((type == BTM_BLE_PF_SRVC_UUID || type == BTM_BLE_PF_SRVC_SOL_UUID) && p->srvc_uuid.p_target_addr != nullptr) {
      std::abort();
    }
  };
  c.enable_filter = [](BOOLEAN, const tBLE_BD_ADDR*, tBTA_DM_FILT_COND_CBACK*) {};
  c.fs_test_type = [](int, int) {};
  c.ag_result = [](UINT16, UINT8, const tBTA_AG_RES_DATA*) {};
  c.ag_audio_close = [](UINT16) {};
  c.ag_call_event = [](UINT16, UINT8, UINT8) {};
  c.hs_command = [](UINT16, UINT8, const void* p) { Text(static_cast<const char*>(p)); };
  c.avk = [](UINT16, tBTA_AVK_CHNL, UINT16) {};
  c.mse = c.mce = c.gattc = c.gatts = [](BT_HDR*) {};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  btui_cfg_set_defaults();
  btui_cfg.ag_features = 0xFFFFFFFF;
  Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 1024) return 0;
  const size_t n = size - 4;
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + n)));
  if (p_msg == nullptr) return 0;
  const UINT16 room = GKI_get_buf_size(p_msg);
  std::memset(p_msg, 0x7A, room);
  p_msg->event = 0x4000;
  p_msg->layer_specific = static_cast<UINT16>(data[0] | data[1] << 8);
  p_msg->len = static_cast<UINT16>(data[2] | data[3] << 8);
  p_msg->offset = 0;
  std::memcpy(p_msg + 1, data + 4, n);
  g_lo = reinterpret_cast<const UINT8*>(p_msg + 1);
  const size_t params = room - BT_HDR_SIZE < p_msg->len ? room - BT_HDR_SIZE : p_msg->len;
  g_hi = g_lo + params;
  btapp_ag_cb.btrh_state = data[0] & 1 ? 4 : 0;
  btapp_ag_cb.call_state = data[1] & 1;
  btui_swrap_evt_hdlr(p_msg);
  // The indicator string stays its 15 characters.
  if (std::strlen(btapp_ag_cb.ind) > BTAPP_AG_IND_LEN) std::abort();
  GKI_freebuf(p_msg);
  return 0;
}
