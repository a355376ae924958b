// Feeds arbitrary bytes to the serial transport set's H4 receiver as a USERIAL port would hand
// them over: each read gives at most a number of bytes the input chooses, so packets split
// anywhere. Every packet delivered must fit its buffer, and once the receiver is reset no GKI
// buffer may be left taken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gki/gki.h"
#include "stack/hci/hci_port.h"
#include "stack/hci/hci_seams.h"
#include "stack/hci/hcisu_h4.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_at = 0;
size_t g_split = 1;

UINT16 FuzzRead(tUSERIAL_PORT, UINT8* p_data, UINT16 count) {
  const size_t n = std::min({static_cast<size_t>(count), g_split, g_size - g_at});
  std::memcpy(p_data, g_data + g_at, n);
  g_at += n;
  return static_cast<UINT16>(n);
}

void CheckFits(BT_HDR* p_buf) {
  if (BT_HDR_SIZE + p_buf->offset + p_buf->len > GKI_get_buf_size(p_buf)) std::abort();
}
void CheckFitsDir(BT_HDR* p_buf, UINT8) { CheckFits(p_buf); }

bool Init() {
  hcit_trace_level = 0;
  GKI_init();
  GKI_unlock();
  HCIT_RegisterDecoders(CheckFits, CheckFits, CheckFitsDir, CheckFitsDir);
  hcisu_h4_set_reader(FuzzRead);
  return true;
}

// No task runs: what the receiver delivers to this one is freed by GKI.
constexpr UINT8 kNoTask = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = Init();
  (void)initialised;
  if (size < 1) return 0;
  g_split = data[0] % 9 + 1;
  g_data = data + 1;
  g_size = size - 1;
  g_at = 0;
  tHCISU_H4_CFG cfg = {USERIAL_HCI_PORT, 0, 7, 0};
  hcisu_h4_if.init(kNoTask, kNoTask, 0x0100);
  hcisu_h4_if.open(&cfg);
  while (g_at < g_size) {
    const size_t before = g_at;
    hcisu_h4_if.handle_event(0x0100);
    if (g_at == before) std::abort();  // bytes waited and none was taken
  }
  hcisu_h4_reset();
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) {
    if (GKI_poolinuse(pool) != 0) std::abort();
  }
  return 0;
}
