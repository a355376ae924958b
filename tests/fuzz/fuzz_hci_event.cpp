// Feeds arbitrary HCI events into the BTU's event dispatcher. Every receiver reads every byte it
// was told about, so a length that overstates the event shows up as an out-of-bounds read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gki/gki.h"
#include "stack/btu/btm_vsc.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"

namespace {

volatile UINT32 g_sink;

void Touch(const UINT8* p, UINT16 len) {
  UINT32 sum = 0;
  for (UINT16 i = 0; i < len; ++i) sum += p[i];
  g_sink = g_sink + sum;
}

void EvtSink(UINT8, const UINT8* p, UINT16 len) { Touch(p, len); }
BOOLEAN DiscSink(UINT8, const UINT8* p, UINT16 len) {
  Touch(p, len);
  return len & 1;
}
void CmplSink(UINT16, const UINT8* p, UINT16 len, void*, UINT8) { Touch(p, len); }
void StatusSink(UINT16, UINT8, const UINT8* p, UINT16 len, UINT8) {
  if (p != nullptr) Touch(p, len);
}
void VscSink(tBTM_VSC_CMPL* p) { Touch(p->p_param_buf, p->param_len); }
void VendorCback(UINT8 event, void* p_data) {
  if (event == BTU_VND_EVT_HCI_EVT_EF) {
    auto* e = static_cast<tBTU_VND_HCI_EVT*>(p_data);
    Touch(e->p_params, e->param_len);
  }
}
void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }

void Setup() {
  GKI_init();
  GKI_unlock();
  btu_seams_reset();
#define FUZZ_EVT(name) btu_seams.name = EvtSink;
#define FUZZ_CMPL(name) btu_seams.name = CmplSink;
#define FUZZ_STATUS(name) btu_seams.name = StatusSink;
  BTU_EVT_SEAMS(FUZZ_EVT)
  BTU_CMPL_SEAMS(FUZZ_CMPL)
  BTU_STATUS_SEAMS(FUZZ_STATUS)
  btu_seams.l2c_link_disc = DiscSink;
  btu_seams.hci_send = Drop;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 1) return 0;
  BTE_Init();
  btu_cb.p_vendor_cback = VendorCback;
  btu_cb.hci_cmd_cb[0].cmd_window = 8;
  // The first byte picks commands to leave pending, so that the answers find copies to match.
  const UINT8 pick = data[0];
  const LAP lap = {0x9E, 0x8B, 0x33};
  const BD_ADDR addr = {1, 2, 3, 4, 5, 6};
  if (pick & 0x01) btsnd_hcic_create_conn(addr, 0, 0, 0, 0, 0);
  if (pick & 0x02) btsnd_hcic_inquiry(lap, 1, 0);
  if (pick & 0x04) btsnd_hcic_exit_sniff_mode(0x0001);
  if (pick & 0x08) BTM_VendorSpecificCommand(0xFC8B, 0, nullptr, VscSink);
  if (pick & 0x10) btsnd_hcic_ble_rand(nullptr);
  if (pick & 0x20) btsnd_hcic_switch_role(addr, 1);
  ++data;
  --size;
  if (size > 0xFFFF - BT_HDR_SIZE) size = 0xFFFF - BT_HDR_SIZE;

  // An exactly sized heap block, so that reading past the event is caught.
  auto* p_msg = static_cast<BT_HDR*>(std::malloc(BT_HDR_SIZE + size));
  p_msg->event = BT_EVT_TO_BTU_HCI_EVT;
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  p_msg->len = static_cast<UINT16>(size);
  if (size > 0) std::memcpy(p_msg + 1, data, size);
  btu_hcif_process_event(0, p_msg);
  std::free(p_msg);
  if (pick & 0x40) btu_hcif_cmd_timeout(0);
  btu_hcif_flush_cmd_queue();
  return 0;
}
