// Arbitrary bytes as what an inquiry hears: the first byte picks the event (standard, RSSI or
// extended inquiry result, or a Remote Name Request Complete), the rest are its parameters, fed
// through the BTU's dispatcher while an inquiry and a name request run. The same bytes, as an
// exactly sized heap copy, go through the EIR readers and the service-mask filling.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"

namespace {

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }
void OnResult(tBTM_INQ_RESULTS* p, const UINT8* p_eir) {
  volatile UINT32 sum = p->rssi;
  if (p_eir != nullptr)
    for (int i = 0; i < HCI_EXT_INQ_RESPONSE_LEN; ++i) sum = sum + p_eir[i];
}
void OnName(void* p) {
  const auto* n = static_cast<tBTM_REMOTE_DEV_NAME*>(p);
  volatile size_t len = std::strlen(reinterpret_cast<const char*>(n->remote_bd_name));
  (void)len;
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
  btm_cb.devcb.local_lmp_features[0][3] |= 0x40;  // results with RSSI: the database gets sorted
}

void Deliver(UINT8 code, const uint8_t* p, size_t len) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 2 + len)));
  if (p_msg == nullptr) return;
  p_msg->event = BT_EVT_TO_BTU_HCI_EVT;
  p_msg->offset = 0;
  p_msg->len = static_cast<UINT16>(2 + len);
  p_msg->layer_specific = 0;
  auto* b = reinterpret_cast<UINT8*>(p_msg + 1);
  b[0] = code;
  b[1] = static_cast<UINT8>(len);
  std::memcpy(b + 2, p, len);
  btu_hcif_process_event(0, p_msg);
  GKI_freebuf(p_msg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 1) return 0;
  const UINT8 pick = data[0] & 3;
  ++data;
  --size;
  const size_t len = size > 255 ? 255 : size;

  // Through the dispatcher, with an inquiry (the filter answered) and a name request running.
  tBTM_INQ_PARMS parms{};
  parms.mode = BTM_GENERAL_INQUIRY;
  parms.duration = 4;
  parms.report_dup = TRUE;
  parms.max_resps = size ? data[0] & 7 : 0;
  BTM_StartInquiry(&parms, OnResult, Ignore);
  const UINT8 filter_done[] = {1, 0x05, 0x0C, 0};
  Deliver(0x0E, filter_done, sizeof(filter_done));
  static const UINT8 kCodes[] = {0x02, 0x22, 0x2F, 0x07};
  if (pick == 3 && len >= 7) {
    BD_ADDR bda;
    for (int i = 0; i < BD_ADDR_LEN; ++i) bda[i] = data[BD_ADDR_LEN - i];
    BTM_ReadRemoteDeviceName(bda, OnName, 1);
  }
  Deliver(kCodes[pick], data, len);
  const UINT8 done[] = {0};
  Deliver(0x01, done, sizeof(done));
  for (tBTM_INQ_INFO* p = BTM_InqFirstResult(); p != nullptr; p = BTM_InqNextResult(p)) {
  }
  BTM_CancelRemoteDeviceName();
  btu_hcif_flush_cmd_queue();
  BTM_ClearInqDb(nullptr);

  // The EIR readers over exactly the bytes given.
  const UINT16 eir_len = static_cast<UINT16>(size > 0xFFFF ? 0xFFFF : size);
  auto* eir = static_cast<UINT8*>(std::malloc(eir_len ? eir_len : 1));
  if (eir_len) std::memcpy(eir, data, eir_len);
  UINT8 vlen = 0;
  for (UINT8 type : {UINT8{0x01}, UINT8{0x03}, UINT8{0x09}, UINT8{0xFF}}) {
    const UINT8* v = BTM_CheckEirData(eir, type, &vlen, eir_len);
    volatile UINT32 sum = 0;
    for (UINT8 i = 0; v != nullptr && i < vlen; ++i) sum = sum + v[i];
  }
  UINT8 list[16 * 8];
  UINT8 num = 0;
  for (UINT8 sz : {UINT8{2}, UINT8{4}, UINT8{16}, UINT8{3}}) BTM_GetEirUuidList(eir, sz, &num, list, 8, eir_len);
  tBTM_INQ_RESULTS r{};
  btm_set_eir_uuid(eir, eir_len, &r);
  UINT8 out[2 * 42];
  UINT8* w = out;
  BTM_GetEirSupportedServices(r.eir_uuid, &w, 42, &num);
  std::free(eir);
  return 0;
}
