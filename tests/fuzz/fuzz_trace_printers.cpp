// Arbitrary bytes through every field printer of the trace decoders and the extended inquiry
// response printer, with a cursor of the input's length in an exactly sized heap block, so that a
// read past the packet shows up. The first byte picks the printer, the second gives the count of
// the counted printers. Every line must fit the printers' 200-byte buffer, and no printer may
// allocate (operator new aborts while one runs).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/trace.h"
#include "os/clock.h"
#include "stack/trace/trace_api.h"

namespace {

bool g_in_printer = false;
int g_count = 0;

void Observe(UINT32 type, const char* text) {
  if ((type & 0xFFFFFF00u) != DISP_TRACE_TYPE_BASE) std::abort();
  if (std::strlen(text) >= static_cast<size_t>(DISP_LINE_BUF)) std::abort();
}

using Printer = const UINT8* (*)(DispCursor&);

const char* const kNames[] = {"Zero", "One", "Two"};

// The seeds (tests/fuzz/corpus/make_seeds.py) pick printers by their index here: add new ones at
// the end.
const Printer kPrinters[] = {
    [](DispCursor& c) { return DispU8("L", c); },
    [](DispCursor& c) { return DispU16("L", c); },
    [](DispCursor& c) { return DispU32("L", c); },
    [](DispCursor& c) { return DispS8("L", c); },
    [](DispCursor& c) { return DispS16("L", c); },
    [](DispCursor& c) { return DispBdAddr("L", c); },
    [](DispCursor& c) { return DispDevClass("L", c); },
    [](DispCursor& c) { return DispRevBytes5("L", c); },
    [](DispCursor& c) { return DispRevBytes8("L", c); },
    [](DispCursor& c) { return DispRevBytes10("L", c); },
    [](DispCursor& c) { return DispRevBytes16("L", c); },
    [](DispCursor& c) { return DispByteRows("L", c, g_count); },
    [](DispCursor& c) { return DispU32Array("L", c, g_count); },
    [](DispCursor& c) { return DispName248("L", c); },
    [](DispCursor& c) { return DispPinCode("L", c, g_count); },
    [](DispCursor& c) { return DispSecret("L", c, g_count); },
    [](DispCursor& c) { return DispEnabled("L", c); },
    [](DispCursor& c) { return DispUsed("L", c); },
    [](DispCursor& c) { return DispEnumLimited("L", c, kNames, 3); },
    [](DispCursor& c) { return DispStatus(c); },
    [](DispCursor& c) { return DispAmpType(c); },
    [](DispCursor& c) { return DispCtrlStatus(c); },
    [](DispCursor& c) { return DispAmpReason("L", c); },
    [](DispCursor& c) { return DispAddrType("L", c); },
    [](DispCursor& c) { return DispAdvType("L", c, g_count & 1); },
    [](DispCursor& c) { return DispAdvChannelMap("L", c); },
    [](DispCursor& c) { return DispAdvFilterPolicy("L", c); },
    [](DispCursor& c) { return DispScanFilterPolicy("L", c); },
    [](DispCursor& c) { return DispScanType("L", c); },
    [](DispCursor& c) { return DispIoCap("L", c); },
    [](DispCursor& c) { return DispAuthReq("L", c); },
    [](DispCursor& c) { return DispKeypress("L", c); },
    [](DispCursor& c) { return DispCurMode("L", c); },
    [](DispCursor& c) { return DispCompany("L", c); },
    [](DispCursor& c) { return DispLinkPolicy("L", c); },
    [](DispCursor& c) { return DispScoPacketTypes("L", c); },
    [](DispCursor& c) { return DispAclPacketTypes("L", c); },
    [](DispCursor& c) { return DispCodingFormat("L", c); },
    [](DispCursor& c) { return DispVsCodec("L", c); },
    [](DispCursor& c) { return DispDataPath("L", c); },
    [](DispCursor& c) { return DispPcmFormat("L", c); },
    [](DispCursor& c) { return DispExtFlowSpec(g_count & 1, c); },
    [](DispCursor& c) { return DispEventFilter(c); },
    [](DispCursor& c) { return DispMwsPeriodDuration(g_count, c); },
    [](DispCursor& c) { return DispMwsPeriodType(g_count, c); },
    [](DispCursor& c) { return DispMwsIntervalType(g_count, c); },
    [](DispCursor& c) { return DispMwsTransportConfig(c); },
    [](DispCursor& c) { return DispLinkKeyNotif(c); },
    [](DispCursor& c) { return DispLeMetaParams(c, g_count); },
    [](DispCursor& c) { return DispLeMetaParams(c, static_cast<int>(c.end - c.p)); },
    [](DispCursor& c) { return DispLeMetaSubCode(c); },
    [](DispCursor& c) { return DispApcfAction(c); },
    [](DispCursor& c) { return DispApcfLogic(c); },
    [](DispCursor& c) { return DispApcfFeatureSel(c); },
    [](DispCursor& c) { return DispLeMetaCmdComplete(c); },
    [](DispCursor& c) { return DispMultiAdvParams(c); },
    [](DispCursor& c) { return DispMultiAdvSubCode(c); },
    [](DispCursor& c) { return DispMultiAdvCmdComplete(c); },
    [](DispCursor& c) { return DispLmpFeatures("L", c, g_count, g_count % 4); },
    [](DispCursor& c) { return DispLmpFeaturesPage0("L", c, g_count); },
    [](DispCursor& c) { return DispLeFeatures("L", c, g_count); },
    [](DispCursor& c) { return DispLeStates("L", c); },
    [](DispCursor& c) { return DispSupportedCommands("L", c, g_count); },
    [](DispCursor& c) { return DispEir(c, DISP_EIR_LEN); },
    [](DispCursor& c) { return DispEir(c, g_count); },
    [](DispCursor& c) { return DispEir3dSync(c); },
    [](DispCursor& c) { return DispGenericDump(c, g_count); },
};
constexpr size_t kPrinterCount = sizeof(kPrinters) / sizeof(kPrinters[0]);

}  // namespace

namespace {
void* Allocate(size_t size) {
  if (g_in_printer) std::abort();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

// Every form of new and delete goes through malloc and free here, so that they stay paired.
void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (g_in_printer) std::abort();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  SetTraceObserver(&Observe);
  disp_reset_state();
  DispTraceKind = DISP_KIND_EVT_RCVD;
  const Printer print = kPrinters[data[0] % kPrinterCount];
  g_count = data[1];
  data += 2;
  size -= 2;
  auto* packet = static_cast<UINT8*>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(packet, data, size);
  DispCursor c = DispCursorOf(packet, static_cast<int>(size));
  // The process clock that stamps trace lines is made on its first use, outside any printer.
  (void)os::GetClock();
  g_in_printer = true;
  const UINT8* after = print(c);
  g_in_printer = false;
  // the position after the field stays within the packet and is where the cursor is
  if (after != c.p || after < packet || after > packet + size) std::abort();
  std::free(packet);
  return 0;
}
