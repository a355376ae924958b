// Arbitrary ACL traffic (signalling and data, fragmented, with lying lengths) into a connected
// link whose user accepts and configures every channel: in basic mode on PSM 0x1001, preferring
// enhanced retransmission (streaming and basic allowed) on PSM 0x1003, so that arbitrary FCR and FCS
// options meet the negotiation; PSM 0x1001 also takes connectionless datagrams (CID 2) and echoes
// the small ones. Every GKI buffer taken must come back once the link is gone.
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
#include "stack/l2cap/l2c_ucd.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

constexpr UINT16 kHandle = 0x0042;
constexpr UINT16 kPsm = 0x1001;
constexpr UINT16 kErtmPsm = 0x1003;
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }

void ConnectInd(const BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
  L2C_CFG_INFO cfg{};
  cfg.mtu_present = TRUE;
  cfg.mtu = 1691;
  if (psm == kErtmPsm) {
    const L2C_ERTM_INFO info{L2CAP_FCR_ERTM_MODE,
                             L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_STREAM | L2CAP_FCR_CHAN_OPT_BASIC,
                             0xFF, 0xFF, 0xFF, 0xFF};
    L2CA_ErtmConnectRsp(bd_addr, id, lcid, 0, 0, &info);
    cfg.fcr_present = TRUE;
    cfg.fcr = {L2CAP_FCR_ERTM_MODE, 5, 3, 0, 0, 200};
    cfg.fcs_present = TRUE;
    cfg.fcs = 0;
  } else {
    L2CA_ConnectRsp(bd_addr, id, lcid, 0, 0);
  }
  L2CA_ConfigReq(lcid, &cfg);
}
void ConfigInd(UINT16 lcid, L2C_CFG_INFO* p_cfg) {
  L2C_CFG_INFO rsp{};
  rsp.flags = p_cfg->flags;
  L2CA_ConfigRsp(lcid, &rsp);
}
void ConfigCfm(UINT16, L2C_CFG_INFO*) {}
void DisconnectInd(UINT16 lcid, BOOLEAN ack) {
  if (ack) L2CA_DisconnectRsp(lcid);
}
void DataInd(UINT16 lcid, BT_HDR* p_buf) {
  // Echo small SDUs back so the send path runs too.
  if (p_buf->len < 64 && p_buf->offset >= 8) {
    L2CA_DataWrite(lcid, p_buf);
    return;
  }
  GKI_freebuf(p_buf);
}

void UcdDiscover(const BD_ADDR, UINT8, UINT32) {}
void UcdData(const BD_ADDR bd_addr, BT_HDR* p_buf) {
  if (p_buf->len < 64) {
    L2CA_UcdDataWrite(kPsm, bd_addr, p_buf, 0);
    return;
  }
  GKI_freebuf(p_buf);
}

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

// At least the 4-byte HCI header; bytes the input does not supply are zero.
BT_HDR* MakeFragment(const uint8_t* data, size_t size) {
  const size_t room = size < 4 ? 4 : size;
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + room)));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = BT_EVT_TO_BTU_HCI_ACL;
  p_buf->offset = 0;
  p_buf->layer_specific = 0;
  p_buf->len = static_cast<UINT16>(room);
  std::memset(p_buf + 1, 0, room);
  if (size != 0) std::memcpy(p_buf + 1, data, size);
  return p_buf;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzStackUp(Drop, CORVANE_WITHOUT_DEVCTL | CORVANE_WITHOUT_SEC);
  l2c_init();
  L2CA_SetTraceLevel(0);
  const UINT32 baseline = BuffersInUse();

  L2C_REG_CBACKS cb{};
  cb.pL2CA_ConnectInd_Cb = ConnectInd;
  cb.pL2CA_ConfigInd_Cb = ConfigInd;
  cb.pL2CA_ConfigCfm_Cb = ConfigCfm;
  cb.pL2CA_DisconnectInd_Cb = DisconnectInd;
  cb.pL2CA_DataInd_Cb = DataInd;
  L2CA_Register(kPsm, &cb);
  L2CA_Register(kErtmPsm, &cb);
  const tL2CAP_UCD_CB_INFO ucd{UcdDiscover, UcdData, nullptr};
  L2CA_UcdRegister(kPsm, &ucd);
  l2c_link_hci_conn_req(kPeer);
  l2c_link_hci_conn_comp(0, kHandle, kPeer);

  // Input: chunks of [control][length][bytes]. Control bit 0..1: packet boundary of the fragment's
  // header; bit 2: write the header's true length (else the input's own first bytes stay as they are);
  // bit 3: go through the transport's reassembly (else straight to routing); bit 4: a timer second.
  size_t pos = 0;
  while (pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1];
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    BT_HDR* p_buf = MakeFragment(data + pos, take);
    pos += take;
    if (p_buf == nullptr) break;
    UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1);
    const UINT16 pb = static_cast<UINT16>((control & 0x03) << 12);
    p[0] = static_cast<UINT8>(kHandle);
    p[1] = static_cast<UINT8>((kHandle >> 8) | (pb >> 8));
    if (control & 0x04) {
      const UINT16 hci_len = static_cast<UINT16>(p_buf->len - 4);
      p[2] = static_cast<UINT8>(hci_len);
      p[3] = static_cast<UINT8>(hci_len >> 8);
    }
    if (control & 0x08) {
      BT_HDR* p_whole = l2cap_link_chk_pkt_start(p_buf);
      if (l2cap_link_chk_pkt_end() && p_whole != nullptr) l2c_rcv_acl_packet(p_whole);
    } else {
      l2c_rcv_acl_packet(p_buf);
    }
    if (control & 0x10) btu_process_timer_evt();
  }

  // The link goes; everything it held must be freed.
  l2c_link_hci_disc_comp(kHandle, 0x16);
  for (int i = 0; i < 5; ++i) btu_process_timer_evt();
  btm_acl_reset_paging();
  btu_hcif_flush_cmd_queue();
  if (BuffersInUse() != baseline) std::abort();
  return 0;
}
