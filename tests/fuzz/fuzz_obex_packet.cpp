// Arbitrary bytes as OBEX packets: in random splits through a port's packet reassembly (UIH frames
// into an opened RFCOMM port, each followed by the layer's read), and as whole L2CAP SDUs through the
// channel's receive checks. Every packet that comes out is read by every header reader from an
// exactly sized copy, so a read past the packet is caught; every GKI buffer comes back at the end.
//
// Input: a mode octet (bit 0: the port block is a server session, verifying requests; bit 1: the
// frames carry the C/R bit), then chunks of [control][length high][length low][bytes]. Control
// bit 0: the chunk goes to the port, else it is a whole SDU on the channel; bit 1: the read is
// retried once more after the chunk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gki/gki.h"
#include "main/layers.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_sec.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/obex/obx_int.h"
#include "stack/rfcomm/rfc_int.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

constexpr UINT16 kMuxLcid = 0x0041;
constexpr UINT16 kObexLcid = 0x0042;
constexpr UINT16 kFrameOffset = 13;
constexpr UINT8 kScn = 3;
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

void Drop(BT_HDR* p_buf, UINT16) { GKI_freebuf(p_buf); }

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

// Every reader over an exactly sized copy of the packet.
void ReadAll(const BT_HDR* p_pkt) {
  const size_t size = sizeof(BT_HDR) + p_pkt->offset + p_pkt->len;
  std::vector<UINT8> copy(size);
  std::memcpy(copy.data(), p_pkt, size);
  auto* p = reinterpret_cast<BT_HDR*>(copy.data());
  UINT8 u8 = 0, tag = 0, len8 = 0, user = 0, group = 0, other = 0;
  UINT32 u32 = 0;
  UINT16 len = 0;
  UINT8* data = nullptr;
  BOOLEAN end = FALSE;
  for (int id = 0; id < 256; ++id) {
    UINT8* h = OBX_CheckHdr(p, static_cast<UINT8>(id));
    if (h != nullptr) OBX_CheckNext(p, h + 1, static_cast<UINT8>(id));
    OBX_ReadHdrLen(p, static_cast<UINT8>(id));
  }
  OBX_ReadNumHdrs(p, &u8);
  for (UINT8 id : {OBX_HI_SESSION_SN, OBX_HI_SRM, OBX_HI_SRM_PARAM}) OBX_Read1ByteHdr(p, id, &u8);
  for (UINT8 id : {OBX_HI_CONN_ID, OBX_HI_LENGTH}) OBX_Read4ByteHdr(p, id, &u32);
  for (UINT8 next = 0; next < 3; ++next) {
    OBX_ReadByteStrHdr(p, OBX_HI_BODY, &data, &len, next);
    OBX_ReadTargetHdr(p, &data, &len, next);
    OBX_ReadAppParamHdr(p, &tag, &data, &len8, next);
  }
  tOBX_TRIPLET items[8];
  u8 = 8;
  OBX_ReadTriplet(p, OBX_HI_APP_PARMS, items, &u8);
  UINT16 units[64];
  len = 64;
  OBX_ReadUnicodeHdr(p, OBX_HI_NAME, units, &len);
  UINT8 text[64];
  len = sizeof(text);
  OBX_ReadUtf8NameHdr(p, text, &len);
  len = sizeof(text);
  OBX_ReadUtf8DescrHdr(p, text, &len);
  len = sizeof(text);
  OBX_ReadUtf8DestNameHdr(p, text, &len);
  OBX_ReadBodyHdr(p, &data, &len, &end);
  OBX_ReadLengthHdr(p, &u32);
  OBX_ReadPermissionHdr(p, &user, &group, &other);
  OBX_ReadTypeHdr(p, &data, &len);
  OBX_ReadWhoHdr(p, &data, &len);
  OBX_ReadActionIdHdr(p, &u8);
  UINT8* values[16];
  bip_read_app_params(p, "abcdefghijklmnop", values);
  char handle[9];
  bip_read_img_handle_hdr(p, handle);
  UINT8 srm = OBX_SRM_ENABLE | OBX_SRM_REQING;
  obx_read_srm(&srm, TRUE, p);
}

void Take(BT_HDR* p_pkt) {
  ReadAll(p_pkt);
  GKI_freebuf(p_pkt);
}
void ClPkt(tOBX_CL_CB*, BT_HDR* p_pkt) { Take(p_pkt); }
UINT8 SrPkt(tOBX_SR_SESS_CB*, BT_HDR* p_pkt) {
  Take(p_pkt);
  return 0;
}
void ClEvent(tOBX_CL_CB*, UINT8, BT_HDR* p_pkt) {
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
}
void SrEvent(tOBX_SR_SESS_CB*, UINT8, BT_HDR* p_pkt) {
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
}

UINT8 VerifyRsp(UINT8 code, UINT16* p_kind) {
  *p_kind = OBX_KIND_PUT_RSP;
  return obx_verify_response(code);
}

// One UIH frame from the peer for `dlci` holding `n` bytes.
BT_HDR* UihFrame(UINT8 dlci, bool cr, const uint8_t* bytes, size_t n) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + kFrameOffset + n + 5)));
  if (p_buf == nullptr) return nullptr;
  std::memset(p_buf, 0, BT_HDR_SIZE);
  p_buf->offset = kFrameOffset;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + kFrameOffset;
  UINT8* start = p;
  *p++ = static_cast<UINT8>((dlci << 2) | (cr ? 0x02 : 0) | 0x01);
  *p++ = 0xEF;  // UIH
  if (n < 128) {
    *p++ = static_cast<UINT8>((n << 1) | 1);
  } else {
    *p++ = static_cast<UINT8>(n << 1);
    *p++ = static_cast<UINT8>(n >> 7);
  }
  if (n != 0) std::memcpy(p, bytes, n);
  p += n;
  *p++ = rfc_fcs_calc(2, start);
  p_buf->len = static_cast<UINT16>(p - start);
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
  RFCOMM_Init();
  PORT_SetTraceLevel(0);
  OBX_Init();
  OBX_SetTraceLevel(0);
  obx_sm_seams = {ClPkt, SrPkt, ClEvent, SrEvent};
  const UINT32 baseline = BuffersInUse();
  const uint8_t mode = data[0];
  const bool server = (mode & 0x01) != 0;

  // A connected multiplexer with one opened port, owned by a client block or a server session.
  tRFC_MCB* p_mcb = rfc_mcb_alloc(kPeer, TRUE);
  p_mcb->state = RFC_MX_STATE_CONNECTED;
  p_mcb->lcid = kMuxLcid;
  rfc_set_lcid_mcb(p_mcb, kMuxLcid);
  p_mcb->peer_l2cap_mtu = RFCOMM_DEFAULT_MTU;
  p_mcb->peer_ready = TRUE;
  p_mcb->flow = RFC_FLOW_MSC;
  rfc_timer_stop(p_mcb);

  tOBX_CL_CB* p_cl = obx_cl_alloc_cb();
  tOBX_HANDLE srv = 0;
  tOBX_COMM_CB* p_pcb = nullptr;
  if (server) {
    tOBX_SR_ALLOC params = {};
    params.scn = kScn;
    params.mtu = OBX_MAX_MTU;
    params.max_sessions = 1;
    params.p_cback = [](tOBX_HANDLE, tOBX_EVENT, tOBX_EVT_PARAM, BT_HDR* p_pkt) {
      if (p_pkt != nullptr) GKI_freebuf(p_pkt);
    };
    srv = obx_sr_alloc_cb(&params);
    tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(srv);
    p_pcb = &p_scb->ll_cb;
    obx_open_port(p_pcb, kPeer, kScn);
  } else {
    p_cl->ll_cb.rx_mtu = OBX_MAX_MTU;
    obx_open_port(&p_cl->ll_cb, kPeer, kScn);
    p_pcb = &p_cl->ll_cb;
  }
  UINT8 dlci = 0;
  if (p_pcb->id != 0) {
    tPORT* p_port = &rfc_cb.port[p_pcb->id - 1];
    p_port->state = PORT_STATE_OPENED;
    p_port->rfc.state = RFC_STATE_OPENED;
    p_port->rfc.p_mcb = p_mcb;
    p_port->port_ctrl = PORT_CTRL_REQ_SENT | PORT_CTRL_REQ_CONFIRMED | PORT_CTRL_IND_RECEIVED;
    p_port->peer_mtu = RFCOMM_DEFAULT_MTU;
    p_port->mtu = RFCOMM_DEFAULT_MTU;
    dlci = p_port->dlci;
    p_mcb->port_inx[dlci] = p_port->inx;
  }
  // A second client on an opened L2CAP channel.
  tOBX_CL_CB* p_l2 = obx_cl_alloc_cb();
  p_l2->ll_cb.id = kObexLcid;
  p_l2->ll_cb.p_send_fn = obx_l2c_snd_msg;
  p_l2->ll_cb.p_close_fn = obx_close_l2c;
  p_l2->ll_cb.ch_state = OBX_CH_OPEN;
  obx_cb.l2c_map[kObexLcid - OBX_FIRST_LCID] = p_l2->ll_cb.handle;

  size_t pos = 1;
  while (pos + 3 <= size) {
    const uint8_t control = data[pos];
    const size_t len = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
    pos += 3;
    const size_t take = len < size - pos ? len : size - pos;
    if (control & 0x01) {
      // Into the port, in frames the port takes.
      for (size_t at = 0; at < take && p_pcb->id != 0;) {
        const size_t n = take - at < 1000 ? take - at : 1000;
        if (BT_HDR* f = UihFrame(dlci, (mode & 0x02) != 0, data + pos + at, n)) RFCOMM_BufDataInd(kMuxLcid, f);
        at += n;
        for (int round = 0; round < ((control & 0x02) ? 2 : 1) && p_pcb->id != 0; ++round) {
          while (BT_HDR* p_pkt = obx_read_data(p_pcb, server ? obx_verify_request : VerifyRsp)) Take(p_pkt);
        }
      }
    } else {
      // A whole SDU on the channel.
      auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID));
      if (p_buf != nullptr && take <= GKI_BUF4_SIZE - BT_HDR_SIZE - L2CAP_MIN_OFFSET) {
        std::memset(p_buf, 0, BT_HDR_SIZE);
        p_buf->offset = static_cast<UINT16>(control >> 4);  // offsets below the scratch area too
        p_buf->len = static_cast<UINT16>(take);
        if (take != 0) std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, data + pos, take);
        tOBX_L2C_EVT_MSG msg = {};
        msg.p_lcb = &p_l2->ll_cb;
        msg.type = OBX_L2C_EVT_DATA_IND;
        msg.param.p_pkt = p_buf;
        obx_cl_proc_l2c_evt(&msg);
      } else if (p_buf != nullptr) {
        GKI_freebuf(p_buf);
      }
    }
    pos += take;
  }

  // Everything goes: the blocks, the port, the multiplexer.
  if (server) obx_sr_free_cb(srv);
  obx_cl_free_cb(p_cl);
  obx_cl_free_cb(p_l2);
  for (int i = 0; i < MAX_RFC_PORTS; ++i)
    if (rfc_cb.port[i].in_use) RFCOMM_RemoveConnection(static_cast<UINT16>(i + 1));
  if (rfc_find_lcid_mcb(kMuxLcid) != nullptr) PORT_CloseInd(p_mcb);
  for (tRFC_MCB& m : rfc_cb.mcb)
    if (m.state != RFC_MX_STATE_IDLE) rfc_mcb_release(&m);
  while (void* p = GKI_dequeue(&btm_sec_cb.sec_pending_q)) GKI_freebuf(p);
  btm_acl_reset_paging();
  btu_hcif_flush_cmd_queue();
  if (BuffersInUse() != baseline) std::abort();
  return 0;
}
