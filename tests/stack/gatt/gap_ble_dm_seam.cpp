// The device manager's read of an LE peer's preferred connection parameters as it is installed by
// default, for gap_ble_test (the DM's header and GATT's internal one cannot share a file).
#include "bta/dm/bta_dm_disc.h"

namespace gap_ble_test {

void DmReadsPreferredParameters(const BD_ADDR peer) {
  bta_dm_disc_lower_reset();
  bta_dm_disc_lower.GAP_BleReadPeerPrefConnParams(peer);
}

}  // namespace gap_ble_test
