// One data packet, PDU, HCP message or binary trace record through the trace decoders. Input
// byte 0: bits 0-2 pick the decoder (0 ACL data, 1 SCO data, 2 RFCOMM frame, 3 SMP PDU, 4 ATT PDU,
// 5 three-wire UART (SLIP) packet, or with bit 6 a raw frame, 6 HCP message, 7 a light-stack
// binary trace record), bit 3 the direction (set: received), bit 4 whole payload dumps (for HCP:
// the message header flag), bit 5 RFCOMM data dumps (for SLIP: out-of-frame flow control), bit 6
// the ACL and SCO lines off (the start-up data switch); the rest is the packet, length fields as
// they come, in an exactly sized heap block so that a read past it shows up. Lines go to an
// observer, so every line is formatted. The HCP decoder keeps its last command from one input to
// the next, as it does between messages. An unpacked trace record is recorded again into a small
// RAM trace, emptied when full.
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/trace.h"
#include "stack/bttrc/bttrc_api.h"
#include "stack/trace/trace_api.h"

namespace {
void Discard(UINT32, const char*) {}

struct Unpacked {
  bool seen;
  UINT8 layer, type;
  UINT16 id;
  tBTTRC_ARG args[BTTRC_MAX_ARGS];
  int count;
};
Unpacked unpacked;
void Keep(UINT8 layer, UINT8 type, UINT16 id, const tBTTRC_ARG* args, int count) {
  unpacked = Unpacked{true, layer, type, id, {}, count};
  for (int i = 0; i < count && i < BTTRC_MAX_ARGS; ++i) unpacked.args[i] = args[i];
}

void RecordAgain(const Unpacked& u) {
  const tBTTRC_ARG* a = u.args;
  switch (u.count) {
    case 0: BTTRC_StackTrace0(u.layer, u.type, u.id); break;
    case 1: BTTRC_StackTrace1(u.layer, u.type, u.id, a[0].kind, a[0].value); break;
    case 2: BTTRC_StackTrace2(u.layer, u.type, u.id, a[0].kind, a[0].value, a[1].kind, a[1].value); break;
    case 3:
      BTTRC_StackTrace3(u.layer, u.type, u.id, a[0].kind, a[0].value, a[1].kind, a[1].value, a[2].kind, a[2].value);
      break;
    case 4:
      BTTRC_StackTrace4(u.layer, u.type, u.id, a[0].kind, a[0].value, a[1].kind, a[1].value, a[2].kind, a[2].value,
                        a[3].kind, a[3].value);
      break;
    case 5:
      BTTRC_StackTrace5(u.layer, u.type, u.id, a[0].kind, a[0].value, a[1].kind, a[1].value, a[2].kind, a[2].value,
                        a[3].kind, a[3].value, a[4].kind, a[4].value);
      break;
    default:
      BTTRC_StackTrace6(u.layer, u.type, u.id, a[0].kind, a[0].value, a[1].kind, a[1].value, a[2].kind, a[2].value,
                        a[3].kind, a[3].value, a[4].kind, a[4].value, a[5].kind, a[5].value);
      break;
  }
}

UINT8 ram[256];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    SetTraceObserver(Discard);
    BTTRC_TraceInit(sizeof ram, ram, 1);
    bttrc_set_output_hook(Keep);
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT;
  DispDataSwitch = DISP_DATA_SWITCH_STARTUP | ((pick & 0x40) ? 0 : DISP_DATA_ACL_SCO) |
                   ((pick & 0x10) ? DISP_DATA_WHOLE_PAYLOAD : 0) | ((pick & 0x20) ? 0x0100u : 0);
  const UINT8 is_rcvd = (pick & 0x08) ? 1 : 0;
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> raw(new uint8_t[sizeof(BT_HDR) + n]);
  BT_HDR hdr{};
  hdr.len = static_cast<UINT16>(n);
  std::memcpy(raw.get(), &hdr, sizeof hdr);
  if (n > 0) std::memcpy(raw.get() + sizeof(BT_HDR), data + 1, n);
  BT_HDR* p = reinterpret_cast<BT_HDR*>(raw.get());
  const UINT8* bytes = raw.get() + sizeof(BT_HDR);
  switch (pick & 0x07) {
    case 0: DispHciAclData(p, is_rcvd); break;
    case 1: DispHciScoData(p, is_rcvd); break;
    case 2: DispRFCOMMFrame(p, is_rcvd); break;
    case 3: DispSmpMsg(p, is_rcvd); break;
    case 4: DispAttMsg(p, is_rcvd); break;
    case 5:
      if (pick & 0x40)
        DispRawFrame(bytes, hdr.len, is_rcvd);
      else
        DispSlipPacket(bytes, hdr.len, is_rcvd, (pick & 0x20) ? 1 : 0);
      break;
    case 6: DispHcp(bytes, hdr.len, is_rcvd, (pick & 0x10) ? 1 : 0); break;
    case 7:
      unpacked.seen = false;
      BTTRC_HdlIpcEvt(p);
      if (unpacked.seen) {
        UINT32 used = 0;
        BTTRC_GetRAMBuffer(&used, nullptr);
        if (used > sizeof ram - 40) BTTRC_ClearRAMBuffer();
        RecordAgain(unpacked);
      }
      break;
  }
  return 0;
}
