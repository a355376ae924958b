// Feeds a controller's answers of arbitrary content and length to the device manager while it
// brings the controller up: the input is a series of HCI events (code, length byte, parameters),
// each delivered through the BTU's dispatcher. Each run starts the reset over.
#include <cstdint>
#include <cstring>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"

namespace {

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }

void Setup() {
  GKI_init();
  GKI_unlock();
  BTE_Init();
  corvane_reset_layers();
  corvane_install_layers(CORVANE_WITHOUT_ACL | CORVANE_WITHOUT_L2CAP);
  btu_seams.hci_send = Drop;
}

void Deliver(const uint8_t* p, size_t len) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
  if (p_msg == nullptr) return;
  p_msg->event = BT_EVT_TO_BTU_HCI_EVT;
  p_msg->offset = 0;
  p_msg->len = static_cast<UINT16>(len);
  p_msg->layer_specific = 0;
  std::memcpy(p_msg + 1, p, len);
  btu_hcif_process_event(0, p_msg);
  GKI_freebuf(p_msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  btm_core_init();
  BTE_ZivaInit();
  size_t off = 0;
  while (off + 2 <= size) {
    const size_t len = 2 + data[off + 1];
    const size_t take = off + len <= size ? len : size - off;
    Deliver(data + off, take);
    off += take;
  }
  btu_hcif_flush_cmd_queue();
  return 0;
}
