/*
 * Holds the A2DP control block and the small helpers around it: start-up defaults, trace level,
 * AVDTP version and the SBC payload header byte. A2D_Init must come before the setters, since it
 * wipes what they stored.
 */
#include "stack/a2dp/a2d_api.h"

#include <cstring>

#include "stack/a2dp/a2d_int.h"

tA2D_CB a2d_cb;

void A2D_Init(void) {
  std::memset(&a2d_cb, 0, sizeof(a2d_cb));
  a2d_cb.avdt_sdp_ver = A2D_AVDT_SDP_VERSION;
  a2d_cb.trace_level = A2D_DEFAULT_TRACE_LEVEL;
}

UINT8 A2D_SetTraceLevel(UINT8 level) {
  if (level != 0xFF) a2d_cb.trace_level = level;
  return a2d_cb.trace_level;
}

void a2d_set_avdt_sdp_ver(UINT16 version) { a2d_cb.avdt_sdp_ver = version; }

// A count above 15 loses its upper bits. Fragmented and start with num 5 gives 0x80 | 0x40 | 0x05
// = 0xC5.
void A2D_BldSbcMplHdr(UINT8* p_dst, BOOLEAN frag, BOOLEAN start, BOOLEAN last, UINT8 num) {
  if (p_dst == nullptr) return;
  *p_dst = static_cast<UINT8>((frag ? A2D_SBC_HDR_F_MSK : 0) | (start ? A2D_SBC_HDR_S_MSK : 0) |
                              (last ? A2D_SBC_HDR_L_MSK : 0) | (num & A2D_SBC_HDR_NUM_MSK));
}

void A2D_ParsSbcMplHdr(const UINT8* p_src, BOOLEAN* p_frag, BOOLEAN* p_start, BOOLEAN* p_last,
                       UINT8* p_num) {
  if (p_src == nullptr || p_frag == nullptr || p_start == nullptr || p_last == nullptr ||
      p_num == nullptr) {
    return;
  }
  *p_frag = (*p_src & A2D_SBC_HDR_F_MSK) ? TRUE : FALSE;
  *p_start = (*p_src & A2D_SBC_HDR_S_MSK) ? TRUE : FALSE;
  *p_last = (*p_src & A2D_SBC_HDR_L_MSK) ? TRUE : FALSE;
  *p_num = *p_src & A2D_SBC_HDR_NUM_MSK;
}

UINT8 A2D_BitsSet(UINT8 num) {
  if (num == 0) return A2D_SET_ZERO_BIT;
  // Subtracting 1 and masking clears the lowest set bit: 0x20 leaves 0, 0x30 leaves 0x20.
  return (num & (num - 1)) == 0 ? A2D_SET_ONE_BIT : A2D_SET_MULTL_BIT;
}
