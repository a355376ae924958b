// Arbitrary bytes as LE Advertising Report events: the first byte picks who listens (LE discovery,
// observation, or both, under active or passive scanning), the rest are the event's parameters
// with any report count, lengths and data, fed through the BTU's dispatcher into the report walk.
// The same bytes, as an exactly sized 62-byte cache, go through BTM_CheckAdvData.
#include <cstdint>
#include <cstring>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"

namespace {

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }
void OnResult(tBTM_INQ_RESULTS* p, const UINT8* p_data) {
  volatile UINT32 sum = static_cast<UINT8>(p->rssi);
  for (int i = 0; i < BTM_BLE_CACHE_ADV_DATA_MAX; ++i) sum = sum + p_data[i];
}
void Ignore(void*) {}

void Setup() {
  GKI_init();
  GKI_unlock();
  BTE_Init();
  corvane_reset_layers();
  corvane_install_layers(CORVANE_WITHOUT_ACL | CORVANE_WITHOUT_L2CAP);
  btu_seams.hci_send = Drop;
  btm_devctl_seams.btm_inq_db_init();
  btm_devctl_seams.btm_set_default_scan_params(18, 2048, 18, 4096);
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  btm_cb.devcb.local_lmp_features[1][0] |= 0x02;  // LE host support
}

void DeliverLeMeta(const uint8_t* p, size_t len) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 3 + len)));
  if (p_msg == nullptr) return;
  p_msg->event = BT_EVT_TO_BTU_HCI_EVT;
  p_msg->offset = 0;
  p_msg->len = static_cast<UINT16>(3 + len);
  p_msg->layer_specific = 0;
  auto* b = reinterpret_cast<UINT8*>(p_msg + 1);
  b[0] = 0x3E;
  b[1] = static_cast<UINT8>(len + 1);
  b[2] = 0x02;  // LE Advertising Report
  std::memcpy(b + 3, p, len);
  btu_hcif_process_event(0, p_msg);
  GKI_freebuf(p_msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 1) return 0;
  const UINT8 pick = data[0];
  ++data;
  --size;
  const size_t len = size > 254 ? 254 : size;

  btu_seams.btm_ble_init();
  BTM_BleSetScanParams(0xFFFF, 0xFFFF, (pick & 4) ? 0 : 1);
  if (pick & 1) {
    tBTM_INQ_PARMS parms{};
    parms.mode = (pick & 8) ? 0x20 : 0x10;
    parms.max_resps = (pick >> 4) & 3;
    BTM_StartInquiry(&parms, OnResult, Ignore);
  }
  if (pick & 2) BTM_BleObserve(TRUE, 0, OnResult, Ignore);
  DeliverLeMeta(data, len);
  DeliverLeMeta(data, len);  // the same advertisers again: duplicates
  BTM_CancelInquiry();
  BTM_BleObserve(FALSE, 0, nullptr, nullptr);
  btu_hcif_flush_cmd_queue();
  BTM_ClearInqDb(nullptr);

  UINT8 cache[BTM_BLE_CACHE_ADV_DATA_MAX] = {};
  std::memcpy(cache, data, size < sizeof(cache) ? size : sizeof(cache));
  for (UINT8 type : {UINT8{0x01}, UINT8{0x09}, UINT8{0xFF}, pick}) {
    UINT8 vlen = 0;
    const UINT8* v = BTM_CheckAdvData(cache, type, &vlen);
    volatile UINT32 sum = 0;
    for (UINT8 i = 0; v != nullptr && i < vlen; ++i) sum = sum + v[i];
  }
  return 0;
}
