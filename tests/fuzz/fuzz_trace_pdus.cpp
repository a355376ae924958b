// One data packet or PDU through the trace decoders. Input byte 0: bits 0-2 pick the decoder
// (0 ACL data, 1 SCO data, 2 RFCOMM frame, 3 SMP PDU, 4 ATT PDU; others return), bit 3 the
// direction (set: received), bit 4 whole payload dumps, bit 5 RFCOMM data dumps, bit 6 the ACL
// and SCO lines off (the start-up data switch); the rest is the packet, length fields as they
// come, in an exactly sized heap block so that a read past it shows up. Lines go to an observer,
// so every line is formatted.
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/trace.h"
#include "stack/trace/trace_api.h"

namespace {
void Discard(UINT32, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    SetTraceObserver(Discard);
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
  switch (pick & 0x07) {
    case 0: DispHciAclData(p, is_rcvd); break;
    case 1: DispHciScoData(p, is_rcvd); break;
    case 2: DispRFCOMMFrame(p, is_rcvd); break;
    case 3: DispSmpMsg(p, is_rcvd); break;
    case 4: DispAttMsg(p, is_rcvd); break;
    default: break;
  }
  return 0;
}
