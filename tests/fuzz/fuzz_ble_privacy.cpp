// Arbitrary bytes as the controller's answers to LE privacy and the LE vendor extensions: the first
// byte picks what the stack has just sent (a packet filter, a resolving-list read, add or remove,
// over the vendor command or HCI) and how the rest arrives: as that command's Command Complete
// return, as vendor event 0xFF/0xE9, or as LE (Enhanced) Connection Complete parameters. A bonded
// device with an identity key is in place, so resolution and the identity mapping run.
#include <cstdint>
#include <cstring>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_privacy_int.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_ble_vendor_api.h"
#include "stack/btm/btm_int.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }
void OnFilter(UINT8, UINT8, UINT8) {}
void OnRssi(const BD_ADDR, UINT8, INT8) {}

void Setup() {
  GKI_init();
  GKI_unlock();
  BTE_Init();
  corvane_reset_layers();
  // Without L2CAP no link outlives an input.
  corvane_install_layers(CORVANE_WITHOUT_L2CAP);
  btu_seams.hci_send = Drop;
  btm_devctl_seams.btm_inq_db_init();
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  btm_cb.devcb.local_lmp_features[1][0] |= 0x02;  // LE host support
}

void Deliver(UINT8 code, const uint8_t* head, size_t head_len, const uint8_t* p, size_t len) {
  if (head_len + len > 255) len = 255 - head_len;
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 2 + head_len + len)));
  if (p_msg == nullptr) return;
  p_msg->event = BT_EVT_TO_BTU_HCI_EVT;
  p_msg->offset = 0;
  p_msg->len = static_cast<UINT16>(2 + head_len + len);
  p_msg->layer_specific = 0;
  auto* b = reinterpret_cast<UINT8*>(p_msg + 1);
  b[0] = code;
  b[1] = static_cast<UINT8>(head_len + len);
  if (head_len != 0) std::memcpy(b + 2, head, head_len);
  if (len != 0) std::memcpy(b + 2 + head_len, p, len);
  btu_hcif_process_event(0, p_msg);
  GKI_freebuf(p_msg);
}

void Complete(UINT16 opcode, const uint8_t* p, size_t len) {
  const uint8_t head[3] = {1, static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8)};
  Deliver(0x0E, head, sizeof(head), p, len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < 1) return 0;
  const UINT8 pick = data[0];
  ++data;
  --size;

  btu_seams.btm_ble_init();
  const bool ll_privacy = (pick & 0x80) != 0;
  btm_cb.devcb.local_le_features[0] = ll_privacy ? BTM_LE_FEAT_LL_PRIVACY : 0;
  std::memset(btm_sec_cb.sec_dev_rec, 0, sizeof(btm_sec_cb.sec_dev_rec));
  btm_ble_resolving_list_init(4);
  tBTM_SEC_DEV* p_rec = btm_find_or_alloc_dev(kPeer);
  if (p_rec != nullptr) {
    p_rec->device_type |= BT_DEVICE_TYPE_BLE;
    tBTM_LE_KEY_VALUE v{};
    v.pid_key.irk[0] = pick;
    bdaddr_copy(v.pid_key.static_addr, kPeer);
    btm_sec_save_le_key(kPeer, BTM_LE_KEY_PID, &v, FALSE);
  }

  const UINT16 vendor = 0xFCE9;
  switch (pick & 0x0F) {
    case 0: {  // a local-name filter, answered
      tBTM_BLE_PF_COND_PARAM cond{};
      cond.local_name.data_len = static_cast<UINT8>(size);
      cond.local_name.p_data = data;
      BTM_BleCfgFilterCondition(BTM_BLE_SCAN_COND_ADD, BTM_BLE_PF_LOCAL_NAME, &cond, OnFilter);
      Complete(vendor, data, size);
      break;
    }
    case 1:  // filtering switched on, answered twice
      BTM_BleEnableFilterCondition(TRUE, nullptr, OnFilter);
      Complete(vendor, data, size);
      Complete(vendor, data, size);
      break;
    case 2:  // a resolving-list read
      btm_ble_read_resolving_list_entry(p_rec);
      Complete(ll_privacy ? 0x202B : vendor, data, size);
      break;
    case 3:  // a remove, then the answer to whatever was sent last
      btm_sec_clear_ble_keys(kPeer);
      Complete(ll_privacy ? 0x2028 : vendor, data, size);
      break;
    case 4:  // the list cleared
      Complete(ll_privacy ? 0x2029 : vendor, data, size);
      break;
    case 5:  // the add that loading sent
      Complete(ll_privacy ? 0x2027 : vendor, data, size);
      break;
    case 6: {  // an RSSI alert, with monitoring on
      BTM_BleMonitorAdvRSSI(3, -70, 5, -40, OnRssi);
      const uint8_t head[1] = {0xE9};
      Deliver(0xFF, head, sizeof(head), data, size);
      break;
    }
    case 7:
    case 8: {  // LE Connection Complete or LE Enhanced Connection Complete
      const uint8_t head[1] = {static_cast<uint8_t>((pick & 0x0F) == 7 ? 0x01 : 0x0A)};
      Deliver(0x3E, head, sizeof(head), data, size);
      break;
    }
    default:  // the answer arrives as vendor event bytes of any length
      Deliver(0xFF, nullptr, 0, data, size);
      break;
  }
  btu_hcif_flush_cmd_queue();
  btm_sec_clear_ble_keys(kPeer);
  return 0;
}
