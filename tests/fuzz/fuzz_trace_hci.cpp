// One HCI command or event through the trace decoders, with the project's definition files loaded.
// Input byte 0 picks the switches (bit 0: vendor events 0x0C-0x10 decoded; bit 1: event
// parameters; bit 2: Number Of Completed Packets traced; bit 3: vendor commands as bytes), byte 1
// the direction (even: command, odd: event); the rest is the packet, length fields as they come,
// in an exactly sized heap block so that a read past it shows up. Lines go to an observer, so
// every line is formatted.
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/trace.h"
#include "stack/trace/trace_api.h"
#include "stack/trace/trace_defs.h"

namespace {
void Discard(UINT32, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    TraceDefsReload(CORVANE_TRACE_DEFS_SOURCE);
    SetTraceObserver(Discard);
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  const uint8_t switches = data[0];
  DispDecodeSwitch = DISP_DECODE_SWITCH_DEFAULT | ((switches & 1) ? DISP_DECODE_VENDOR_EVT : 0);
  DispDataSwitch = ((switches & 2) ? DISP_DATA_EVT_PARAMS : 0) | ((switches & 4) ? DISP_DATA_ACL_SCO : 0);
  DispVendorHexSwitch = (switches & 8) ? 1 : 0;
  const size_t n = size - 2;
  std::unique_ptr<uint8_t[]> raw(new uint8_t[sizeof(BT_HDR) + n]);
  BT_HDR hdr{};
  hdr.len = static_cast<UINT16>(n);
  std::memcpy(raw.get(), &hdr, sizeof hdr);
  if (n > 0) std::memcpy(raw.get() + sizeof(BT_HDR), data + 2, n);
  BT_HDR* p = reinterpret_cast<BT_HDR*>(raw.get());
  if (data[1] & 1)
    DispHciEvt(p);
  else
    DispHciCmd(p);
  return 0;
}
