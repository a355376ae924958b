// Feeds arbitrary bytes to the H4 receive state machine. Every packet it completes must fit its
// buffer, and once the machine is gone no GKI buffer may be left taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gki/gki.h"
#include "stack/hci/hci_port.h"

namespace {

class FuzzRxSM : public HCI_RxSM {
 public:
  void SendToStack(BT_HDR* p_buf) override {
    if (BT_HDR_SIZE + p_buf->offset + p_buf->len > GKI_get_buf_size(p_buf)) std::abort();
    GKI_freebuf(p_buf);
  }
};

bool Init() {
  hcit_trace_level = 0;
  GKI_init();
  GKI_unlock();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = Init();
  (void)initialised;
  {
    FuzzRxSM rx;
    for (size_t i = 0; i < size; ++i) rx.HCIRxStateMachine(data[i]);
  }
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) {
    if (GKI_poolinuse(pool) != 0) std::abort();
  }
  return 0;
}
