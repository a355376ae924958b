// LE vendor extensions of the controller: the feature switch. BTU task only.
#include <cstring>

#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btm/btm_ble_vendor_int.h"
#include "stack/btu/btm_vsc.h"

namespace {

constexpr UINT8 kFeatureSwitchLen = 5;

struct tBTM_BLE_VENDOR_CB {
  UINT32 enabled_features;
};
tBTM_BLE_VENDOR_CB vendor_cb;

void ziva_vsc_cmpl(tBTM_VSC_CMPL* p) {
  if (p == nullptr || p->p_param_buf == nullptr || p->param_len < 2) {
    BTM_TRACE_ERROR("wrong length for btm_ble_ziva_vsc_cmpl_cback");
    return;
  }
  if (p->p_param_buf[1] == BTM_BLE_META_FEATURE_SWITCH)
    BTM_TRACE_EVENT("ZIVA feature enabling status = %d", p->p_param_buf[0]);
}

}  // namespace

UINT8 btm_ble_vendor_feature_switch(BOOLEAN enable, UINT32 feature_bit) {
  tBTM_BLE_VENDOR_CB& c = vendor_cb;
  const bool on = (c.enabled_features & feature_bit) != 0;
  if (on == (enable != FALSE)) {
    BTM_TRACE_DEBUG("feature already enabled/disabled");
    return 0;
  }
  if (enable)
    c.enabled_features |= feature_bit;
  else
    c.enabled_features &= ~feature_bit;
  UINT8 b[kFeatureSwitchLen] = {BTM_BLE_META_FEATURE_SWITCH};
  for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<UINT8>(c.enabled_features >> (8 * i));
  return BTM_VendorSpecificCommand(HCI_VENDOR_BLE_VSC, kFeatureSwitchLen, b, ziva_vsc_cmpl) == BTM_CMD_STARTED
             ? BTM_CMD_STARTED
             : BTM_NO_RESOURCES;
}

UINT32 btm_ble_vendor_enabled_features(void) { return vendor_cb.enabled_features; }

void btm_ble_vendor_reset(void) { std::memset(&vendor_cb, 0, sizeof(vendor_cb)); }
