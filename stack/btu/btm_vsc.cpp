// Vendor-specific commands of the controller (the light-stack carrier 0xFC8B, patch RAM, PCM and
// SCO routing, LE extensions ...), sent on behalf of the device manager's users.
#include "stack/btu/btm_vsc.h"

#include "gki/gki.h"
#include "base/trace.h"
#include "stack/btu/btu.h"
#include "stack/btu/hcimsgs.h"

namespace {
constexpr UINT32 kTraceBtmEvent = 0x00040004;
UINT8 btm_vsc_trace_level = BT_TRACE_LEVEL_DEBUG;
}  // namespace

UINT8 BTM_VendorSpecificCommand(UINT16 opcode, UINT8 param_len, const UINT8* p_param_buf,
                                tBTM_VSC_CMPL_CB* p_cb) {
  if (btm_vsc_trace_level >= BT_TRACE_LEVEL_EVENT)
    TraceMsg2(kTraceBtmEvent, "BTM: BTM_VendorSpecificCommand: Opcode: 0x%04X, ParamLen: %i.", opcode,
              param_len);
  // Sized from the callback slot so that the packet and the buffer's trailer never overlap.
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(HCIC_VSC_BUF_SIZE(param_len)));
  if (p_buf == nullptr) return BTM_NO_RESOURCES;
  if (!btsnd_hcic_vendor_spec_cmd(p_buf, opcode, param_len, p_param_buf,
                                  reinterpret_cast<void*>(p_cb))) {
    GKI_freebuf(p_buf);
    return BTM_NO_RESOURCES;
  }
  return p_cb != nullptr ? BTM_CMD_STARTED : BTM_SUCCESS;
}
