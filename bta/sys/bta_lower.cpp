/*
 * Fills one shared table of function pointers during static initialisation; callers go through it,
 * so a replaced entry takes effect on their next call.
 */
#include "bta/sys/bta_lower.h"

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btm/btm_sec.h"

tBTA_LOWER bta_lower;

namespace {

// Reads btm_acl_seams at each call, so a change made there after the table was filled still
// counts.
UINT8 num_sco_links(void) { return btm_acl_seams.BTM_GetNumScoLinks(); }

// The defaults are in place before any start-up code runs.
struct LowerInit {
  LowerInit() { bta_lower_reset(); }
} lower_init;

}  // namespace

// Assigns every member; one added to the struct but not here would stay null.
void bta_lower_reset(void) {
  bta_lower.BTM_RegisterForDeviceStatusNotif = BTM_RegisterForDeviceStatusNotif;
  bta_lower.BTM_IsDeviceUp = BTM_IsDeviceUp;
  bta_lower.BTM_GetNumScoLinks = num_sco_links;
  bta_lower.BTM_IsAclConnectionUp = BTM_IsAclConnectionUp;
  bta_lower.BTM_GetRole = BTM_GetRole;
  bta_lower.BTM_SecDeleteDevice = BTM_SecDeleteDevice;
  bta_lower.SDP_SetLocalDiRecord = SDP_SetLocalDiRecord;
  bta_lower.SDP_GetLocalDiRecord = SDP_GetLocalDiRecord;
  bta_lower.SDP_GetDiRecord = SDP_GetDiRecord;
}
