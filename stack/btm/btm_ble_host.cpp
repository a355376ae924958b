// LE host support and the LE data length of a link: what the device manager asks of the
// controller for LE as a whole and for one LE link's packet size.
#include <algorithm>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_api.h"

namespace {

constexpr UINT8 kPage0LeByte = 4;
constexpr UINT8 kPage0LeBit = 0x40;
constexpr UINT8 kPage1LeHostBit = 0x02;
constexpr UINT8 kPage1SimulLeBrHostBit = 0x04;
constexpr UINT8 kLeFeatureDataLength = 0x20;  // LE features byte 0
// The smallest and largest LE link-layer payloads, and the time the largest takes on the 1M PHY.
constexpr UINT16 kLeMinTxOctets = 27;
constexpr UINT16 kLeMaxTxOctets = 251;
constexpr UINT16 kLeMaxTxTime = 2120;

UINT8& page1_host_byte() { return btm_cb.devcb.local_lmp_features[1][0]; }

// The host bits changed: the controller is told, and page 1 is read again as it reports it.
void refresh_host_features(UINT8 le_host, UINT8 simul) {
  btsnd_hcic_ble_write_host_supported(le_host, simul);
  btm_cb.devcb.lmp_features_host_may_support |= BTM_RE_READ_1ST_PAGE_LE_CHANGE;
  btsnd_hcic_read_local_ext_features(1);
}

}  // namespace

UINT8 BTM_BleStackEnable(BOOLEAN enable) {
  UINT8& host = page1_host_byte();
  if (enable) {
    if (!(btm_cb.devcb.local_lmp_features[0][kPage0LeByte] & kPage0LeBit)) {
      BTM_TRACE_ERROR("Controller does not support LE");
      return BTM_ERR_PROCESSING;
    }
    if (host & kPage1LeHostBit) {
      BTM_TRACE_DEBUG("LE stack is already enabled");
      return BTM_SUCCESS;
    }
    host |= kPage1LeHostBit | kPage1SimulLeBrHostBit;
    refresh_host_features(1, 1);
    return BTM_SUCCESS;
  }
  if (!(host & kPage1LeHostBit)) {
    BTM_TRACE_DEBUG("LE is already disabled");
    return BTM_SUCCESS;
  }
  host &= static_cast<UINT8>(~(kPage1LeHostBit | kPage1SimulLeBrHostBit));
  refresh_host_features(0, 0);
  return BTM_SUCCESS;
}

UINT8 BTM_SetDataChannelPDULength(const BD_ADDR bda, UINT16 tx_pdu_length) {
  const tACL_CONN* p_acl = btm_bda_to_acl(bda, BT_TRANSPORT_LE);
  if (p_acl == nullptr) {
    BTM_TRACE_ERROR("BTM_SetDataChannelPDULength: no LE link");
    return BTM_WRONG_MODE;
  }
  const UINT8* peer = btm_ble_peer_le_features(bda);
  if (!(btm_cb.devcb.local_le_features[0] & kLeFeatureDataLength) || !(peer[0] & kLeFeatureDataLength)) {
    BTM_TRACE_ERROR("BTM_SetDataChannelPDU failed, request not supported");
    return BTM_WRONG_MODE;
  }
  const UINT16 octets = std::clamp(tx_pdu_length, kLeMinTxOctets, kLeMaxTxOctets);
  btsnd_hcic_ble_set_data_length(p_acl->hci_handle, octets, kLeMaxTxTime);
  return BTM_SUCCESS;
}
