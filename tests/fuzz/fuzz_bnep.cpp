// Arbitrary L2CAP payloads into BNEP channels, with PAN registered above so that its receive and
// forwarding paths run: one channel connected or waiting for the setup request, optionally a
// second connected one (PAN forwards between the two), optionally congested. Every GKI buffer
// taken must come back once the channels are gone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/bnep/bnep_int.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/pan/pan_int.h"

namespace {

constexpr UINT16 kFrameOffset = 13;  // where L2CAP leaves a received payload
constexpr UINT16 kFirstCid = 0x0040;
const BD_ADDR kPeers[2] = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA}};

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

tBNEP_CONN* Channel(int i, bool connected, UINT16 local_uuid) {
  tBNEP_CONN* p_bcb = bnepu_allocate_bcb(kPeers[i]);
  p_bcb->l2cap_cid = static_cast<UINT16>(kFirstCid + i);
  p_bcb->rem_mtu_size = BNEP_MTU_SIZE;
  p_bcb->src_uuid.len = p_bcb->dst_uuid.len = 2;
  p_bcb->src_uuid.uu.uuid16 = local_uuid;
  p_bcb->dst_uuid.uu.uuid16 = UUID_SERVCLASS_PANU;
  if (connected) {
    p_bcb->con_state = BNEP_STATE_CONNECTED;
    p_bcb->con_flags = BNEP_FLAGS_CONN_COMPLETED;
    tPAN_CONN& pcb = pan_cb.pcb[i];
    pcb.con_state = PAN_STATE_CONNECTED;
    pcb.handle = p_bcb->handle;
    std::memcpy(pcb.rem_bda, kPeers[i], BD_ADDR_LEN);
    pcb.src_uuid = local_uuid;
    pcb.dst_uuid = UUID_SERVCLASS_PANU;
    pan_cb.num_conns++;
  } else {
    p_bcb->con_state = BNEP_STATE_SEC_CHECKING;  // the acceptor waits for the setup request
  }
  return p_bcb;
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
  corvane_reset_layers();
  btm_acl_init();
  btu_default_dev = {};
  btu_default_dev.device_up = TRUE;
  btu_default_dev.state = 1;
  btu_default_dev.local_addr[0] = 0xC0;
  btu_default_dev.local_addr[5] = 0x01;
  btu_seams.hci_send = Drop;
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  corvane_install_layers(CORVANE_WITHOUT_DEVCTL);
  l2c_init();
  L2CA_SetTraceLevel(0);
  btm_sec_init(BTM_SEC_MODE_SP);
  BNEP_Init();
  BNEP_SetTraceLevel(0);
  PAN_Init();
  PAN_SetTraceLevel(0);
  PAN_Register(nullptr);
  const UINT32 baseline = BuffersInUse();

  // Input: a mode octet (bit 0 the first channel is connected, else it waits for the setup
  // request; bit 1 a second connected channel; bit 2 congested; bit 3 we are a GN, else a NAP),
  // then chunks of [control][length][payload] for the channel of control bit 7. Control bit 0: a
  // timer second after the payload; bit 1: the profile answers a setup (bits 4-5 pick the answer);
  // bit 2: the user writes a broadcast; bit 3: we set a protocol filter; bit 6: 256 more octets.
  const uint8_t mode = data[0];
  const UINT16 local = (mode & 0x08) ? UUID_SERVCLASS_GN : UUID_SERVCLASS_NAP;
  pan_cb.role = PAN_ROLE_GN_SERVER | PAN_ROLE_NAP_SERVER | PAN_ROLE_CLIENT;
  pan_cb.active_role = (mode & 0x08) ? PAN_ROLE_GN_SERVER : PAN_ROLE_NAP_SERVER;
  tBNEP_CONN* channels[2] = {Channel(0, (mode & 0x01) != 0, local), nullptr};
  if (mode & 0x02) channels[1] = Channel(1, true, local);
  if (mode & 0x04) channels[0]->con_flags |= BNEP_FLAGS_L2CAP_CONGESTED;

  size_t pos = 1;
  while (pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1] | (control & 0x40 ? 0x100 : 0);
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    tBNEP_CONN* p_bcb = channels[(control & 0x80) && channels[1] != nullptr ? 1 : 0];
    auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kFrameOffset + take + 1)));
    if (p_buf == nullptr) break;
    std::memset(p_buf, 0, BT_HDR_SIZE);
    p_buf->offset = kFrameOffset;
    p_buf->len = static_cast<UINT16>(take);
    if (take != 0) std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + kFrameOffset, data + pos, take);
    pos += take;
    // The channel may have gone: frames on an unknown CID are freed.
    bnep_cb.reg_info.pL2CA_DataInd_Cb(static_cast<UINT16>(kFirstCid + (p_bcb == channels[1] ? 1 : 0)), p_buf);
    static const UINT8 kAnswers[] = {BNEP_SUCCESS, BNEP_CONN_FAILED_SRC_UUID, BNEP_CONN_FAILED_DST_UUID,
                                     BNEP_CONN_FAILED_UUID_SIZE};
    if (control & 0x02) BNEP_ConnectResp(p_bcb->handle, kAnswers[(control >> 4) & 0x03]);
    if (control & 0x04) {
      static const BD_ADDR kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      PAN_Write(p_bcb->handle, kBroadcast, nullptr, 0x0800, data, static_cast<UINT16>(size > 64 ? 64 : size), FALSE);
    }
    if (control & 0x08) {
      const UINT16 start = 0x0800, end = 0x0806;
      BNEP_SetProtocolFilters(p_bcb->handle, 1, &start, &end);
    }
    if (control & 0x01) btu_process_timer_evt();
  }

  // The channels go; every buffer with them.
  for (tBNEP_CONN& b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE) bnepu_release_bcb(&b);
  pan_cb = {};
  while (void* p = GKI_dequeue(&btm_sec_cb.sec_pending_q)) GKI_freebuf(p);
  btm_acl_reset_paging();
  btu_hcif_flush_cmd_queue();
  if (BuffersInUse() != baseline) std::abort();
  return 0;
}
