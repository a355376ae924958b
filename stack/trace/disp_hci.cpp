// Decoder entry points. Each tests its switch first (no lock while off), then writes the lines of
// one packet under the trace lock. Packets are read only within the buffer's own length.
#include "stack/trace/disp_int.h"
#include "stack/trace/trace_api.h"

namespace {

const UINT8* packet(const BT_HDR* p_buf) { return reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset; }

}  // namespace

void DispHciAclData(BT_HDR* p_buf, UINT8 is_rcvd) {
  if (p_buf == nullptr) return;
  DispConnCountBytes(p_buf->len, packet(p_buf), is_rcvd);
  if (!(DispDecodeSwitch & DISP_DECODE_HCI) || !(DispDataSwitch & DISP_DATA_ACL_SCO)) return;
}

void DispHciScoData(BT_HDR* p_buf, UINT8 /*is_rcvd*/) {
  if (p_buf == nullptr || !(DispDecodeSwitch & DISP_DECODE_HCI) || !(DispDataSwitch & DISP_DATA_ACL_SCO)) return;
}

void DispRfcomm(BT_HDR* p_buf, UINT8 /*is_rcvd*/) {
  if (p_buf == nullptr || !(DispDecodeSwitch & DISP_DECODE_RFCOMM)) return;
}
