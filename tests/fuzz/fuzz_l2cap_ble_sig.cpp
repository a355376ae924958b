// Arbitrary LE signalling packets on CID 5 of a connected LE link, as master or slave (first
// byte), each chunk of the input one packet with its true L2CAP length, straight through
// l2cble_process_sig_cmd and through the receive path; an update of our own and timer seconds come
// between. Every GKI buffer taken must come back once the link is gone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

constexpr UINT16 kHandle = 0x0050;
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
UINT8 g_features[8] = {};

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

BT_HDR* MakeAcl(const uint8_t* data, size_t len) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 8 + len)));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = BT_EVT_TO_BTU_HCI_ACL;
  p_buf->offset = 0;
  p_buf->layer_specific = 0;
  p_buf->len = static_cast<UINT16>(8 + len);
  auto* p = reinterpret_cast<UINT8*>(p_buf + 1);
  const UINT16 hci_len = static_cast<UINT16>(4 + len);
  p[0] = static_cast<UINT8>(kHandle);
  p[1] = static_cast<UINT8>((kHandle >> 8) | 0x20);
  p[2] = static_cast<UINT8>(hci_len);
  p[3] = static_cast<UINT8>(hci_len >> 8);
  p[4] = static_cast<UINT8>(len);
  p[5] = static_cast<UINT8>(len >> 8);
  p[6] = static_cast<UINT8>(L2CAP_BLE_SIGNALLING_CID);
  p[7] = 0;
  if (len != 0) std::memcpy(p + 8, data, len);
  return p_buf;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzStackUp(Drop, CORVANE_WITHOUT_DEVCTL | CORVANE_WITHOUT_SEC);
  l2c_init();
  L2CA_SetTraceLevel(0);
  l2c_link_set_ble_xmit_window(4);
  g_features[0] = (data[0] & 2) ? 0x02 : 0x00;
  l2c_ble_btm_seams.local_le_features = []() -> const UINT8* { return g_features; };
  l2c_ble_btm_seams.peer_le_features = [](const BD_ADDR) -> const UINT8* { return g_features; };
  const UINT32 baseline = BuffersInUse();

  const UINT8 role = data[0] & 1;
  l2cble_process_conn_comp_evt(kHandle, role, kPeer, 0, 40, 0, 700);
  l2cble_set_link_connected(kPeer);
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(kHandle);

  // Input after the first byte: chunks of [control][length][bytes].
  size_t pos = 1;
  while (pos + 2 <= size && p_lcb != nullptr && p_lcb->in_use) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1];
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    if (control & 0x01) {
      // Exactly the bytes given, straight to the parser.
      auto* copy = static_cast<UINT8*>(std::malloc(take ? take : 1));
      if (take) std::memcpy(copy, data + pos, take);
      l2cble_process_sig_cmd(p_lcb, copy, static_cast<UINT16>(take));
      std::free(copy);
    } else if (BT_HDR* p_buf = MakeAcl(data + pos, take)) {
      l2c_rcv_acl_packet(p_buf);
    }
    pos += take;
    if (control & 0x02) L2CA_UpdateBleConnParams(kPeer, 0x10, 0x20, control >> 4, 0x100);
    if (control & 0x04) btu_process_timer_evt();
    p_lcb = l2cu_find_lcb_by_handle(kHandle);
  }

  // The link goes; everything it held must be freed.
  l2c_link_hci_disc_comp(kHandle, 0x16);
  for (int i = 0; i < 5; ++i) btu_process_timer_evt();
  btm_acl_reset_paging();
  btu_hcif_flush_cmd_queue();
  l2c_ble_btm_seams_reset();
  if (BuffersInUse() != baseline) std::abort();
  return 0;
}
