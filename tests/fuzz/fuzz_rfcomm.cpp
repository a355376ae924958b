// Arbitrary L2CAP payloads into a connected RFCOMM multiplexer with bound ports (an opened client,
// a listening server), in credit or MSC flow control, through RFCOMM_BufDataInd: the frame parser,
// the multiplexer commands and the port machine. Every GKI buffer taken must come back once the
// multiplexer is gone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/rfcomm/rfc_int.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

constexpr UINT16 kLcid = 0x0040;
constexpr UINT16 kFrameOffset = 13;  // where L2CAP leaves a received payload
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

int DataCb(UINT16, void*, UINT16) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzStackUp(Drop, CORVANE_WITHOUT_DEVCTL);
  l2c_init();
  L2CA_SetTraceLevel(0);
  btm_sec_init(BTM_SEC_MODE_SP);
  RFCOMM_Init();
  PORT_SetTraceLevel(0);
  const UINT32 baseline = BuffersInUse();

  // Input: a mode octet (bit 0 we opened the multiplexer, bit 1 credit flow, bit 2 a data callback
  // on the client), then chunks of [control][length][frame]. Control bit 0: a timer second after
  // the frame; bit 1: the user reads; bit 2: the user writes.
  const uint8_t mode = data[0];
  tRFC_MCB* p_mcb = rfc_mcb_alloc(kPeer, (mode & 0x01) ? TRUE : FALSE);
  p_mcb->state = RFC_MX_STATE_CONNECTED;
  p_mcb->lcid = kLcid;
  rfc_set_lcid_mcb(p_mcb, kLcid);
  p_mcb->peer_l2cap_mtu = RFCOMM_DEFAULT_MTU;
  p_mcb->peer_ready = TRUE;
  p_mcb->flow = (mode & 0x02) ? RFC_FLOW_CREDIT : RFC_FLOW_MSC;
  rfc_timer_stop(p_mcb);

  UINT16 client = 0, server = 0;
  RFCOMM_CreateConnection(0x1101, 1, FALSE, 0, kPeer, &client, nullptr);
  RFCOMM_CreateConnection(0x1101, 2, TRUE, 0, kPeer, &server, nullptr);
  if (client != 0) {
    tPORT* p_port = &rfc_cb.port[client - 1];
    p_port->state = PORT_STATE_OPENED;
    p_port->rfc.state = RFC_STATE_OPENED;
    p_port->rfc.expected_rsp = RFC_RSP_PN | RFC_RSP_MSC | RFC_RSP_RLS | RFC_RSP_RPN | RFC_RSP_RPN_REPLY;
    p_port->port_ctrl = PORT_CTRL_REQ_SENT | PORT_CTRL_REQ_CONFIRMED | PORT_CTRL_IND_RECEIVED;
    p_port->peer_mtu = RFCOMM_DEFAULT_MTU;
    p_port->credit_tx = 2;
    if (mode & 0x04) PORT_SetDataCallback(client, DataCb);
  }

  size_t pos = 1;
  while (pos + 2 <= size) {
    const uint8_t control = data[pos];
    const size_t len = data[pos + 1];
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kFrameOffset + take + 1)));
    if (p_buf == nullptr) break;
    std::memset(p_buf, 0, BT_HDR_SIZE);
    p_buf->offset = kFrameOffset;
    p_buf->len = static_cast<UINT16>(take);
    if (take != 0) std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + kFrameOffset, data + pos, take);
    pos += take;
    RFCOMM_BufDataInd(kLcid, p_buf);
    if (client != 0 && (control & 0x02)) {
      char sink[64];
      UINT16 got = 0;
      PORT_ReadData(client, sink, sizeof(sink), &got);
    }
    if (client != 0 && (control & 0x04)) {
      UINT16 written = 0;
      PORT_WriteData(client, "0123456789", 10, &written);
    }
    if (control & 0x01) btu_process_timer_evt();
  }

  // The multiplexer goes; every port and buffer with it.
  if (rfc_find_lcid_mcb(kLcid) != nullptr) PORT_CloseInd(p_mcb);
  if (client != 0) RFCOMM_RemoveConnection(client);
  if (server != 0) RFCOMM_RemoveServer(server);
  for (tRFC_MCB& m : rfc_cb.mcb)
    if (m.state != RFC_MX_STATE_IDLE) rfc_mcb_release(&m);
  while (void* p = GKI_dequeue(&btm_sec_cb.sec_pending_q)) GKI_freebuf(p);
  btm_acl_reset_paging();
  btu_hcif_flush_cmd_queue();
  if (BuffersInUse() != baseline) std::abort();
  return 0;
}
