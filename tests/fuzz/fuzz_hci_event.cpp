// Feeds arbitrary HCI events into the BTU's event dispatcher. The ACL layer, L2CAP and the security
// manager take their events for real (idle, or with a bonding running when the first byte says
// so); every other receiver reads every byte it was told about, so a length that overstates the
// event shows up as an out-of-bounds read. Every GKI buffer taken must come back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btm_vsc.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/btu/hcimsgs.h"
#include "stack/l2cap/l2c_int.h"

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

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

UINT8 SpCallback(UINT8, tBTM_SP_EVT_DATA*) { return BTM_SUCCESS; }

void Setup() {
  corvane_reset_layers();
#define FUZZ_EVT(name) btu_seams.name = EvtSink;
#define FUZZ_CMPL(name) btu_seams.name = CmplSink;
#define FUZZ_STATUS(name) btu_seams.name = StatusSink;
  BTU_EVT_SEAMS(FUZZ_EVT)
  BTU_CMPL_SEAMS(FUZZ_CMPL)
  BTU_STATUS_SEAMS(FUZZ_STATUS)
  btu_seams.l2c_link_disc = DiscSink;
  btu_seams.hci_send = Drop;
  btu_default_dev = {};
  btu_default_dev.device_up = TRUE;
  btu_default_dev.state = 1;
  // The layers above take their own events.
  corvane_install_layers(CORVANE_WITHOUT_DEVCTL);
  btm_acl_default_local_features[0][6] |= 0x08;  // Secure Simple Pairing
}

// Everything the input left behind: links, pages, queued requests, commands.
void Cleanup() {
  for (tL2C_LCB& lcb : l2cb.lcb_pool) {
    if (!lcb.in_use) continue;
    if (lcb.handle != 0xFFFF) l2c_link_hci_disc_comp(lcb.handle, 0x16);
    if (lcb.in_use) l2cu_release_lcb(&lcb);
  }
  while (void* p = GKI_dequeue(&btm_sec_cb.sec_pending_q)) GKI_freebuf(p);
  btm_acl_reset_paging();
  btu_hcif_flush_cmd_queue();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  BTE_Init();
  Setup();
  btm_acl_init();
  l2c_init();
  L2CA_SetTraceLevel(0);
  btm_sec_init(BTM_SEC_MODE_SP);
  btm_cb.trace_level = 0;
  btu_cb.p_vendor_cback = VendorCback;
  btu_cb.hci_cmd_cb[0].cmd_window = 8;
  const UINT32 baseline = BuffersInUse();
  tBTM_APPL_INFO app{};
  // The first byte picks commands to leave pending, so that the answers find copies to match, and
  // whether the application answers SSP itself and a bonding runs.
  const UINT8 pick = data[0];
  if (pick & 0x40) app.p_sp_callback = SpCallback;
  BTM_SecRegister(&app);
  const LAP lap = {0x9E, 0x8B, 0x33};
  const BD_ADDR addr = {6, 5, 4, 3, 2, 1};  // the address the seeds' events carry (wire order 01..06)
  BTM_SetSecurityLevel(FALSE, "FUZZ", 9, BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT, 0x1001, 0, 0);
  if (pick & 0x01) btsnd_hcic_create_conn(addr, 0, 0, 0, 0, 0);
  if (pick & 0x02) btsnd_hcic_inquiry(lap, 1, 0);
  if (pick & 0x04) btsnd_hcic_exit_sniff_mode(0x0001);
  if (pick & 0x08) BTM_VendorSpecificCommand(0xFC8B, 0, nullptr, VscSink);
  if (pick & 0x10) btsnd_hcic_ble_rand(nullptr);
  if (pick & 0x20) btsnd_hcic_switch_role(addr, 1);
  if (pick & 0x80) BTM_SecBond(addr, 4, reinterpret_cast<const UINT8*>("0000"), nullptr);
  ++data;
  --size;
  if (size > 0xFFFF - BT_HDR_SIZE) size = 0xFFFF - BT_HDR_SIZE;

  // The input is one event or several: [length byte][event] chunks when it starts with 0xFF and
  // the first chunk fits, else the whole input as one event.
  auto deliver = [](const uint8_t* p, size_t n) {
    // An exactly sized heap block, so that reading past the event is caught.
    auto* p_msg = static_cast<BT_HDR*>(std::malloc(BT_HDR_SIZE + n));
    p_msg->event = BT_EVT_TO_BTU_HCI_EVT;
    p_msg->offset = 0;
    p_msg->layer_specific = 0;
    p_msg->len = static_cast<UINT16>(n);
    if (n > 0) std::memcpy(p_msg + 1, p, n);
    btu_hcif_process_event(0, p_msg);
    std::free(p_msg);
  };
  if (size >= 2 && data[0] == 0xFF && data[1] != 0 && data[1] < size - 1) {
    size_t pos = 1;
    while (pos < size) {
      const size_t n = data[pos] < size - pos - 1 ? data[pos] : size - pos - 1;
      deliver(data + pos + 1, n);
      pos += 1 + n;
      btu_process_timer_evt();
    }
  } else {
    deliver(data, size);
  }
  if (pick & 0x40) btu_hcif_cmd_timeout(0);
  Cleanup();
  if (BuffersInUse() != baseline) std::abort();
  return 0;
}
