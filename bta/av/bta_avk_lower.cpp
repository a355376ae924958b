// What the AV sink calls below it beyond the AV source's table, through one table so that a test
// can play the lower layers.
#include "bta/av/bta_avk_lower.h"

#include "stack/avdt/avdt_api.h"
#include "stack/btm/btm_acl.h"
#include "stack/l2cap/l2c_api.h"

tBTA_AVK_LOWER bta_avk_lower;

void bta_avk_lower_reset(void) {
  bta_avk_lower = {AVDT_ReconfigRsp,       AVDT_DelayReport,             VDP_AddRecord,        VDP_FindService,
                   L2CA_SetAclPriorityExt, btm_get_acl_disc_reason_code, BTM_IsAclConnectionUp};
}

namespace {
struct LowerInit {
  LowerInit() { bta_avk_lower_reset(); }
} lower_init;
}  // namespace
