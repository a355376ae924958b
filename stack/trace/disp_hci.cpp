// Decoder entry points. Each tests its switch first (no lock while off), then writes the lines of
// one packet under the trace lock. Packets are read only within the buffer's own length.
#include "stack/trace/disp_int.h"
#include "stack/trace/trace_api.h"

namespace {

constexpr int kCmdHeaderLen = 3;  // opcode, parameter length
constexpr int kEvtHeaderLen = 2;  // event code, parameter length

const UINT8* packet(const BT_HDR* p_buf) { return reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset; }
UINT8 ctrl_number(const BT_HDR* p_buf) { return static_cast<UINT8>(p_buf->event & 0xFF); }

}  // namespace

void DispHciCmd(BT_HDR* p_buf) {
  if (!(DispDecodeSwitch & DISP_DECODE_HCI) || p_buf == nullptr) return;
  DispTraceLock();
  DispTraceKind = DISP_KIND_CMD_SENT;
  DispLine("--");
  const UINT8* p = packet(p_buf);
  if (p_buf->len >= kCmdHeaderLen) {
    const UINT16 opcode = static_cast<UINT16>(p[0] | (p[1] << 8));
    DispLine("SENT Command to HCI. Name: %s  (Hex Code: 0x%04x  Param Len: %d) Ctrl(%d)", "", opcode, p[2],
             ctrl_number(p_buf));
  }
  DispLine("--");
  DispTraceUnlock();
}

void DispHciEvt(BT_HDR* p_buf) {
  if (!(DispDecodeSwitch & DISP_DECODE_HCI) || p_buf == nullptr) return;
  DispTraceLock();
  DispTraceKind = DISP_KIND_EVT_RCVD;
  DispLine("--");
  const UINT8* p = packet(p_buf);
  if (p_buf->len >= kEvtHeaderLen) {
    DispLine("RCVD Event from HCI. Name: %s  (Hex Code: 0x%02x  Param Len: %d) Ctrl(%d)", "", p[0], p[1],
             ctrl_number(p_buf));
  }
  DispLine("--");
  DispTraceUnlock();
}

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

void DispSmp(BT_HDR* /*p_buf*/, UINT8 /*is_rcvd*/) {}
void DispAtt(BT_HDR* /*p_buf*/, UINT8 /*is_rcvd*/) {}
