// Arbitrary SMP PDUs on CID 6 of a connected LE link, as master or slave (first byte), in every
// state of the pairing machine: the input is a script of chunks that send a PDU (any bytes, any
// length), answer LE Rand with bytes of the input, report encryption, raise an LTK request, start
// or cancel a pairing, answer the application's requests, let timer seconds pass or put the
// machine into a state. With bit 1 of the first byte the link comes up through the LE (Enhanced)
// Connection Complete the controller reports, the peer's address and its type varying (public,
// random static, non-resolvable or resolvable private, an identity the controller resolved), so
// that pairing runs under every kind of address on the air. No crash, no read past a PDU, and
// every GKI buffer comes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/smp/smp_int.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

constexpr UINT16 kHandle = 0x0050;
constexpr UINT16 kOpLeRand = 0x2018;
BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
int g_rands_pending = 0;

void Capture(BT_HDR* p_buf, UINT16 event) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  if ((event & 0xFF00) == BT_EVT_TO_LM_HCI_CMD && p_buf->len >= 2 && (p[0] | (p[1] << 8)) == kOpLeRand)
    ++g_rands_pending;
  GKI_freebuf(p_buf);
}

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

void Event(UINT8 code, const std::vector<UINT8>& params) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 2 + params.size())));
  if (p_msg == nullptr) return;
  p_msg->event = BT_EVT_TO_BTU_HCI_EVT;
  p_msg->offset = 0;
  p_msg->layer_specific = 0;
  p_msg->len = static_cast<UINT16>(2 + params.size());
  auto* p = reinterpret_cast<UINT8*>(p_msg + 1);
  p[0] = code;
  p[1] = static_cast<UINT8>(params.size());
  if (!params.empty()) std::memcpy(p + 2, params.data(), params.size());
  btu_hcif_process_event(0, p_msg);
  GKI_freebuf(p_msg);
}

void PutAddr(std::vector<UINT8>& e, const BD_ADDR a) {
  for (int i = BD_ADDR_LEN - 1; i >= 0; --i) e.push_back(a[i]);
}

// The link as the controller reports it: `mode` bits 2-3 the peer's address type, bit 4 the
// enhanced event, bits 5-6 the top bits of the peer's address (11 static, 01 resolvable, 00
// non-resolvable), bit 7 a private address of ours beside it.
void ConnectionComplete(UINT8 role, UINT8 mode) {
  const UINT8 type = static_cast<UINT8>((mode >> 2) & 0x03);
  const bool enhanced = type >= 2 || (mode & 0x10) != 0;
  kPeer[0] = static_cast<UINT8>((mode & 0x60) << 1);
  std::vector<UINT8> e = {static_cast<UINT8>(enhanced ? 0x0A : 0x01), 0x00, static_cast<UINT8>(kHandle),
                          static_cast<UINT8>(kHandle >> 8), role, type};
  PutAddr(e, kPeer);
  if (enhanced) {
    const BD_ADDR none = {};
    const BD_ADDR local_rpa = {0x4C, 0x01, 0x02, 0x03, 0x04, 0x05};
    const BD_ADDR peer_rpa = {0x5D, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
    PutAddr(e, (mode & 0x80) ? local_rpa : none);
    PutAddr(e, type >= 2 ? peer_rpa : none);
  }
  for (UINT8 b : {0x28, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00}) e.push_back(b);
  Event(0x3E, e);
}

void Pdu(const uint8_t* data, size_t len) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 8 + len)));
  if (p_buf == nullptr) return;
  p_buf->event = BT_EVT_TO_BTU_HCI_ACL;
  p_buf->offset = 0;
  p_buf->layer_specific = 0;
  p_buf->len = static_cast<UINT16>(8 + len);
  auto* p = reinterpret_cast<UINT8*>(p_buf + 1);
  p[0] = static_cast<UINT8>(kHandle);
  p[1] = static_cast<UINT8>((kHandle >> 8) | 0x20);
  p[2] = static_cast<UINT8>(4 + len);
  p[3] = static_cast<UINT8>((4 + len) >> 8);
  p[4] = static_cast<UINT8>(len);
  p[5] = static_cast<UINT8>(len >> 8);
  p[6] = static_cast<UINT8>(L2CAP_SMP_CID);
  p[7] = 0;
  if (len != 0) std::memcpy(p + 8, data, len);
  l2c_rcv_acl_packet(p_buf);
}

UINT8 OnLe(UINT8 event, const BD_ADDR, void* p_data) {
  if (event == BTM_LE_IO_REQ_EVT) {
    auto* d = static_cast<tBTM_LE_EVT_DATA*>(p_data);
    // The answer varies with the state so that every model is reached.
    d->io_req.io_cap = static_cast<UINT8>(smp_cb.round % 5);
    d->io_req.auth_req = static_cast<UINT8>(0x01 | (smp_cb.rrand[0] & 0x1C));
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzStackUp(Capture, CORVANE_WITHOUT_DEVCTL);
  l2c_init();
  L2CA_SetTraceLevel(0);
  l2c_link_set_ble_xmit_window(1000);
  l2c_ble_btm_seams.le_supported = [](const BD_ADDR) -> BOOLEAN { return TRUE; };
  std::memset(btm_sec_cb.sec_dev_rec, 0, sizeof(btm_sec_cb.sec_dev_rec));
  SMP_Init();
  SMP_SetTraceLevel(0);
  tBTM_APPL_INFO info{};
  info.p_le_callback = OnLe;
  BTM_SecRegister(&info);
  g_rands_pending = 0;
  const UINT32 baseline = BuffersInUse();

  const UINT8 role = data[0] & 1;
  if (role == 0) {
    L2C_FIXED_CHNL_REG att{};
    att.pL2CA_FixedConn_Cb = [](const BD_ADDR, BOOLEAN, UINT16, UINT8) {};
    att.pL2CA_FixedData_Cb = [](const BD_ADDR, BT_HDR* p_buf) { GKI_freebuf(p_buf); };
    L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &att);
    L2CA_ConnectFixedChnl(L2CAP_ATT_CID, kPeer);
  }
  kPeer[0] = 0x00;
  if (data[0] & 0x02)
    ConnectionComplete(role, data[0]);
  else
    l2cble_process_conn_comp_evt(kHandle, role, kPeer, 0, 40, 0, 700);
  l2cble_set_link_connected(kPeer);

  // Chunks: [op][length][bytes]; op's low nibble picks the step.
  size_t pos = 1;
  bool link_up = true;
  while (pos + 2 <= size && link_up) {
    const uint8_t op = data[pos];
    const size_t len = data[pos + 1];
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    const uint8_t* bytes = data + pos;
    pos += take;
    switch (op & 0x0F) {
      case 0: case 1: case 2: case 3:
        Pdu(bytes, take);
        break;
      case 4:
        if (g_rands_pending > 0) {
          --g_rands_pending;
          std::vector<UINT8> e = {250, 0x18, 0x20, static_cast<UINT8>(op >> 7 ? 0x1F : 0x00)};
          for (size_t i = 0; i < 8; ++i) e.push_back(i < take ? bytes[i] : static_cast<UINT8>(i));
          Event(0x0E, e);
        }
        break;
      case 5:
        Event(0x08, {static_cast<UINT8>(op >> 4 == 1 ? 0x06 : 0x00), static_cast<UINT8>(kHandle), 0x00,
                     static_cast<UINT8>(op >> 5 & 1)});
        break;
      case 6: {
        std::vector<UINT8> e = {0x05, static_cast<UINT8>(kHandle), 0x00};
        for (size_t i = 0; i < 10; ++i) e.push_back(i < take ? bytes[i] : 0);
        Event(0x3E, e);
        break;
      }
      case 7:
        SMP_Pair(kPeer);
        break;
      case 8:
        SMP_PairCancel(kPeer);
        break;
      case 9:
        SMP_PasskeyReply(kPeer, static_cast<UINT8>(op >> 7), take >= 3 ? static_cast<UINT32>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16)) : 0);
        SMP_ConfirmReply(kPeer, static_cast<UINT8>(op >> 6 & 1));
        break;
      case 10:
        SMP_SecurityGrant(kPeer, static_cast<UINT8>(op >> 4));
        SMP_OobDataReply(kPeer, static_cast<UINT8>(op >> 7), static_cast<UINT8>(take), bytes);
        break;
      case 11:
        for (int i = 0; i < (op >> 4) + 1; ++i) btu_process_timer_evt();
        break;
      case 12:
        // Straight into a state, as far as the machine's tables go.
        smp_cb.state = static_cast<UINT8>((op >> 4) % SMP_ST_MAX);
        bdaddr_copy(smp_cb.pairing_bda, kPeer);
        smp_cb.role = role;
        if (take >= 1) smp_cb.selected_association_model = static_cast<UINT8>(bytes[0] % 10);
        if (take >= 2) smp_cb.flags = static_cast<UINT16>(bytes[1] << 1);
        if (take >= 3) smp_cb.peer_auth_req = bytes[2];
        if (take >= 4) smp_cb.loc_auth_req = bytes[3];
        break;
      case 13:
        SMP_KeyprNotif(kPeer, static_cast<UINT8>(op >> 4));
        break;
      default:
        link_up = false;
        break;
    }
  }

  // The link goes; the pairing ends and everything it held is freed.
  l2c_link_hci_disc_comp(kHandle, 0x16);
  for (int i = 0; i < 40; ++i) btu_process_timer_evt();
  btm_acl_reset_paging();
  btu_hcif_flush_cmd_queue();
  l2c_ble_btm_seams_reset();
  if (BuffersInUse() != baseline) std::abort();
  return 0;
}
