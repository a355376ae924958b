// Arbitrary frames into an open channel in enhanced retransmission or streaming mode, with the
// channel's state chosen by the input (SREJ or REJ outstanding, waiting for the F-bit, local busy,
// an SDU half reassembled), mixed with local writes, flow control and timer ticks. Every GKI buffer
// taken must come back once the link is gone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

constexpr UINT16 kHandle = 0x0042;
constexpr UINT16 kPsm = 0x1001;
constexpr UINT16 kRemoteCid = 0x0050;
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Input header: mode and state bits, our window, the peer's window, max transmit.
constexpr uint8_t kStreaming = 0x01, kNoFcs = 0x02, kSrejSent = 0x04, kWaitF = 0x08, kLocalBusy = 0x10,
                  kPartialSdu = 0x20, kRejSent = 0x40;
// Chunk kinds (control bits 0..1); bit 2 of a frame chunk appends a correct FCS.
constexpr uint8_t kFrame = 0, kWrite = 1, kTicks = 2, kFlow = 3;

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }
void DataInd(UINT16, BT_HDR* p_buf) { GKI_freebuf(p_buf); }
void DisconnectInd(UINT16 lcid, BOOLEAN ack) {
  if (ack) L2CA_DisconnectRsp(lcid);
}

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

BT_HDR* NewBuf(size_t len, UINT16 offset) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + offset + len + 2)));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = 0;
  p_buf->offset = offset;
  p_buf->len = static_cast<UINT16>(len);
  p_buf->layer_specific = 0;
  return p_buf;
}

void PeerFrame(tL2C_CCB* p_ccb, const uint8_t* data, size_t len, bool with_fcs) {
  const size_t l2cap_len = len + (with_fcs ? 2 : 0);
  BT_HDR* p_buf = NewBuf(4 + 4 + l2cap_len, 0);
  if (p_buf == nullptr) return;
  p_buf->event = BT_EVT_TO_BTU_HCI_ACL;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1);
  const UINT16 handle = kHandle | 0x2000;
  p[0] = static_cast<UINT8>(handle);
  p[1] = static_cast<UINT8>(handle >> 8);
  p[2] = static_cast<UINT8>(l2cap_len + 4);
  p[3] = static_cast<UINT8>((l2cap_len + 4) >> 8);
  p[4] = static_cast<UINT8>(l2cap_len);
  p[5] = static_cast<UINT8>(l2cap_len >> 8);
  p[6] = static_cast<UINT8>(p_ccb->local_cid);
  p[7] = static_cast<UINT8>(p_ccb->local_cid >> 8);
  if (len != 0) std::memcpy(p + 8, data, len);
  if (with_fcs) {
    const UINT16 fcs = l2c_fcr_crc16(p + 4, static_cast<UINT16>(4 + len));
    p[8 + len] = static_cast<UINT8>(fcs);
    p[9 + len] = static_cast<UINT8>(fcs >> 8);
  }
  l2c_rcv_acl_packet(p_buf);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  FuzzStackUp(Drop, CORVANE_WITHOUT_DEVCTL | CORVANE_WITHOUT_SEC);
  l2c_init();
  l2c_link_set_xmit_window(16);
  L2CA_SetTraceLevel(0);
  const UINT32 baseline = BuffersInUse();

  L2C_REG_CBACKS cb{};
  cb.pL2CA_DisconnectInd_Cb = DisconnectInd;
  cb.pL2CA_DataInd_Cb = DataInd;
  L2CA_Register(kPsm, &cb);
  l2c_link_hci_conn_req(kPeer);
  l2c_link_hci_conn_comp(0, kHandle, kPeer);

  // The channel, open in the chosen mode and state.
  const uint8_t bits = data[0];
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_handle(kHandle);
  tL2C_CCB* p_ccb = p_lcb != nullptr ? l2cu_allocate_ccb(p_lcb, 0) : nullptr;
  if (p_ccb != nullptr) {
    const UINT8 mode = (bits & kStreaming) ? L2CAP_FCR_STREAM_MODE : L2CAP_FCR_ERTM_MODE;
    p_ccb->p_rcb = l2cu_find_rcb_by_psm(kPsm);
    p_ccb->remote_cid = kRemoteCid;
    p_ccb->chnl_state = CST_OPEN;
    p_ccb->config_done = IB_CFG_DONE | OB_CFG_DONE | RECONFIG_FLAG;
    p_ccb->our_cfg.fcr = {mode, static_cast<UINT8>(data[1] % 63 + 1), 3, 0, 0, 300};
    p_ccb->peer_cfg.fcr = {mode, static_cast<UINT8>(data[2] % 63 + 1), static_cast<UINT8>(data[3] % 5), 2000, 12000, 300};
    p_ccb->tx_mps = 300;
    p_ccb->bypass_fcs = (bits & kNoFcs) ? 3 : 0;
    tL2C_FCRB& f = p_ccb->fcrb;
    f.max_held_acks = static_cast<UINT8>(p_ccb->our_cfg.fcr.tx_win_sz / 3);
    f.srej_sent = (bits & kSrejSent) != 0;
    f.rej_sent = (bits & kRejSent) != 0;
    f.wait_ack = (bits & kWaitF) != 0;
    f.local_busy = (bits & kLocalBusy) != 0;
    if (bits & kPartialSdu) {
      f.p_rx_sdu = static_cast<BT_HDR*>(GKI_getpoolbuf(3));
      if (f.p_rx_sdu != nullptr) {
        f.p_rx_sdu->offset = 0;
        f.p_rx_sdu->len = 100;
        f.rx_sdu_len = 1000;
      }
    }
  }

  // Chunks of [control][length][bytes].
  size_t pos = 4;
  while (p_ccb != nullptr && p_ccb->in_use && pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1];
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    const uint8_t* bytes = data + pos;
    pos += take;
    switch (control & 0x03) {
      case kFrame:
        PeerFrame(p_ccb, bytes, take, (control & 0x04) != 0 && p_ccb->bypass_fcs != 3);
        break;
      case kWrite: {
        const size_t sdu_len = take * 8;  // SDUs up to 2 kB, cut by the 300-byte MPS
        BT_HDR* p_buf = NewBuf(sdu_len, L2CAP_MIN_OFFSET);
        if (p_buf == nullptr) break;
        std::memset(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, 0x5A, sdu_len);
        L2CA_DataWrite(p_ccb->local_cid, p_buf);
        break;
      }
      case kTicks:
        for (size_t i = 0; i < take + 1; ++i) btu_process_quick_timer_evt();
        break;
      case kFlow:
        L2CA_FlowControl(p_ccb->local_cid, (control & 0x04) != 0);
        break;
    }
  }

  // The link goes; everything it held must be freed.
  l2c_link_hci_disc_comp(kHandle, 0x16);
  for (int i = 0; i < 5; ++i) btu_process_timer_evt();
  btm_acl_reset_paging();
  btu_hcif_flush_cmd_queue();
  if (BuffersInUse() != baseline) std::abort();
  return 0;
}
