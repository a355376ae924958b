// Feeds arbitrary bytes to the H4 receive state machine, directly or (first byte odd) through a
// byte queue as the external port's byte reader and deliverer move them: reads of any size into a
// queue of any capacity, taken out a chunk at a time. Every byte must come out once and in order,
// every packet the machine completes must fit its buffer, and once the machine is gone no GKI
// buffer may be left taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <algorithm>

#include "gki/gki.h"
#include "stack/hci/data_queue.h"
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
  if (size >= 3 && (data[0] & 1) != 0) {
    FuzzRxSM rx;
    DataQueue q;
    DataQueueInit(&q, data[1] % 64 + 1, data[2] % 17);
    const size_t read_size = data[0] / 2 % 23 + 1;
    std::vector<UINT8> chunk(q.chunk_size);
    size_t in = 3, out = 3;
    auto deliver = [&] {
      const UINT32 n = DataQueueGetBytes(&q, static_cast<UINT32>(chunk.size()), chunk.data());
      for (UINT32 i = 0; i < n; ++i, ++out) {
        if (out >= size || chunk[i] != data[out]) std::abort();
        rx.HCIRxStateMachine(chunk[i]);
      }
    };
    while (in < size) {
      const size_t want = std::min(read_size, size - in);
      size_t stored = 0;
      // The reader waits for room rather than drop bytes.
      while (stored < want) {
        stored += DataQueueAddBytes(&q, static_cast<UINT32>(want - stored), data + in + stored);
        if (stored < want) deliver();
      }
      in += want;
    }
    while (DataQueueCount(&q) > 0) deliver();
    if (out != size) std::abort();
  } else {
    FuzzRxSM rx;
    for (size_t i = 0; i < size; ++i) rx.HCIRxStateMachine(data[i]);
  }
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) {
    if (GKI_poolinuse(pool) != 0) std::abort();
  }
  return 0;
}
