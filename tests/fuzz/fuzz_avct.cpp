// Arbitrary L2CAP payloads, empty ones too, on open AVCTP control and browsing channels (every
// packet type, fragment chains), with AVRCP above as target, controller or both; mixed with the
// sends that start a long response, queue commands and ask for continuations, congestion on and
// off, and timer seconds. The channels then close, and every GKI buffer taken must come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/avct/avct_int.h"
#include "stack/avrc/avrc_int.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/l2cap/l2c_int.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

constexpr UINT16 kFrameOffset = 13;  // where L2CAP leaves a received payload
constexpr UINT16 kCtrlCid = 0x0040;
constexpr UINT16 kBrCid = 0x0041;
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }
void Ctrl(UINT8, UINT8, UINT16, BD_ADDR_PTR) {}
// Keeps a browsing buffer now and then, as a user may; freed at once.
void Msg(UINT8, UINT8, UINT8 opcode, tAVRC_MSG* p_msg) {
  if (opcode == AVRC_OP_BROWSE && p_msg->browse.browse_len % 2 == 1) {
    GKI_freebuf(p_msg->browse.p_browse_pkt);
    p_msg->browse.p_browse_pkt = nullptr;
  }
}

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

BT_HDR* Buffer(const uint8_t* p, size_t len, UINT16 offset = kFrameOffset) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + offset + len + 1)));
  if (p_buf == nullptr) return nullptr;
  std::memset(p_buf, 0, BT_HDR_SIZE);
  p_buf->offset = offset;
  p_buf->len = static_cast<UINT16>(len);
  if (len != 0) std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + offset, p, len);
  return p_buf;
}

// A metadata packet as the codecs build it, with `params` parameter bytes.
BT_HDR* Meta(UINT8 pdu, size_t params, UINT8 fill) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(AVRC_BROWSE_BUF_SIZE));
  if (p_buf == nullptr) return nullptr;
  p_buf->event = AVRC_OP_VENDOR;
  p_buf->layer_specific = AVCT_DATA_CTRL;
  p_buf->offset = AVRC_META_CMD_OFFSET;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  p[0] = pdu;
  p[1] = 0;
  p[2] = static_cast<UINT8>(params >> 8);
  p[3] = static_cast<UINT8>(params);
  std::memset(p + 4, fill, params);
  p_buf->len = static_cast<UINT16>(4 + params);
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
  FuzzStackUp(Drop, CORVANE_WITHOUT_DEVCTL);
  l2c_init();
  L2CA_SetTraceLevel(0);
  btm_sec_init(BTM_SEC_MODE_SP);
  AVRC_Init();
  AVCT_Register(512, 1008, 0);
  avct_cb.trace_level = 0;
  avrc_cb.trace_level = 0;

  // Input: a mode octet (bits 0-1 the AVRCP control bits, 0 meaning both; bits 2-3 the peer's
  // control MTU: 48, 100, 512, 672; bits 4-5 its browsing MTU: 335, 400, 1008, 2179), then chunks
  // of [control][length][payload]: control bit 7 the browsing channel; bit 6 256 more octets;
  // bit 0 a timer second after it; bits 1-3 an action before it: 1 a 1,200-byte response,
  // 2 a metadata command, 3 a pass-through command, 4 congestion on, 5 off, 6 a UNIT INFO command,
  // 7 a browsing message.
  const uint8_t mode = data[0];
  static const UINT16 kMtus[] = {48, 100, 512, 672};
  static const UINT16 kBrMtus[] = {335, 400, 1008, 2179};
  UINT8 control = mode & (AVRC_CT_TARGET | AVRC_CT_CONTROL);
  if (control == 0) control = AVRC_CT_TARGET | AVRC_CT_CONTROL;
  const tAVRC_CONN_CB conn = {Ctrl, Msg, 0x00D02E, AVRC_CONN_ACP, control};
  UINT8 h = 0;
  if (AVRC_Open(&h, &conn, kPeer) != AVRC_SUCCESS) std::abort();
  AVRC_OpenBrowse(h, AVRC_CONN_ACP);
  // Both channels open and bound, as after the peer opened them.
  tAVCT_LCB& lcb = avct_cb.lcb[0];
  lcb.allocated = 1;
  bdaddr_copy(lcb.peer_addr, kPeer);
  lcb.state = AVCT_LCB_OPEN_ST;
  lcb.ch_state = AVCT_CH_OPEN;
  lcb.ch_lcid = kCtrlCid;
  lcb.peer_mtu = kMtus[(mode >> 2) & 3];
  tAVCT_BCB& bcb = avct_cb.bcb[0];
  bcb.allocated = 1;
  bcb.state = AVCT_LCB_OPEN_ST;
  bcb.ch_state = AVCT_CH_OPEN;
  bcb.ch_lcid = kBrCid;
  bcb.peer_mtu = kBrMtus[(mode >> 4) & 3];
  avct_cb.ccb[h].p_lcb = &lcb;
  avct_cb.ccb[h].p_bcb = &bcb;
  const UINT32 baseline = BuffersInUse();

  UINT8 label = 0;
  size_t pos = 1;
  while (pos + 2 <= size) {
    const uint8_t ctl = data[pos];
    const size_t len = data[pos + 1] | (ctl & 0x40 ? 0x100 : 0);
    pos += 2;
    const size_t take = len < size - pos ? len : size - pos;
    label = (label + 1) & 0x0F;
    switch ((ctl >> 1) & 0x07) {
      case 1:
        AVRC_MsgReq(h, label, AVRC_RSP_IMPL_STBL, Meta(0x20, 1190, data[pos - 1]));
        break;
      case 2:
        AVRC_MsgReq(h, label, AVRC_CMD_STATUS, Meta(0x30, 0, 0));
        break;
      case 3: {
        tAVRC_MSG_PASS pass{};
        pass.op_id = AVRC_ID_PLAY;
        AVRC_PassCmd(h, label, &pass);
        break;
      }
      case 4:
        avct_l2c_appl.pL2CA_CongestionStatus_Cb(kCtrlCid, TRUE);
        break;
      case 5:
        avct_l2c_appl.pL2CA_CongestionStatus_Cb(kCtrlCid, FALSE);
        break;
      case 6:
        AVRC_UnitCmd(h, label);
        break;
      case 7: {
        BT_HDR* p_br = Buffer(data + pos, take, AVRC_BROWSE_OFFSET);
        if (p_br != nullptr) {
          p_br->event = AVRC_OP_BROWSE;
          AVRC_MsgReq(h, label, AVRC_CMD_STATUS, p_br);
        }
        break;
      }
      default:
        break;
    }
    BT_HDR* p_buf = Buffer(data + pos, take);
    if (p_buf == nullptr) break;
    if (ctl & 0x80) avct_l2c_br_appl.pL2CA_DataInd_Cb(kBrCid, p_buf);
    else avct_l2c_appl.pL2CA_DataInd_Cb(kCtrlCid, p_buf);
    pos += take;
    if (ctl & 0x01) btu_process_timer_evt();
  }

  // The connection goes (unless the peer's IPID answer took it already) and both channels close.
  AVRC_Close(h);
  avct_l2c_br_appl.pL2CA_DisconnectCfm_Cb(kBrCid, 0);
  avct_l2c_appl.pL2CA_DisconnectCfm_Cb(kCtrlCid, 0);
  for (const tAVCT_LCB& l : avct_cb.lcb)
    if (l.allocated) std::abort();
  for (const tAVCT_CCB& c : avct_cb.ccb)
    if (c.allocated) std::abort();
  for (tAVRC_CMD_CB& c : avrc_cb.ccb_int) btu_stop_timer(&c.tle);
  while (void* p = GKI_dequeue(&btm_sec_cb.sec_pending_q)) GKI_freebuf(p);
  btm_acl_reset_paging();
  btu_hcif_flush_cmd_queue();
  if (BuffersInUse() != baseline) std::abort();
  return 0;
}
