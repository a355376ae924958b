// A connected AVRCP controller sends the AV source's target whatever it likes: pass-through,
// group-navigation, vendor-dependent and metadata commands and responses of any type, subunit and
// length, UNIT and SUBUNIT INFO, browsing PDUs; the channel opens, closes and times out under any
// handle (blocks beyond the eight too), the peer's record search ends, and the application sends
// its own commands and metadata answers. AVRCP below is scripted and keeps nothing. The input: one
// byte for the local features, then chunks {kind, arg, length, bytes}. At the end the module is
// disabled: every GKI buffer must be back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bta/av/bta_av_int.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "main/layers.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr UINT8 kAvrcHandles = BTA_AV_NUM_RCB + 2;  // two beyond the blocks reach the edges

UINT8 g_next_handle = 0;
tAVRC_FIND_CBACK* g_find_cb = nullptr;
volatile UINT32 g_sum = 0;

void Touch(const UINT8* p, size_t len) {
  for (size_t i = 0; p != nullptr && i < len; ++i) g_sum += p[i];
}

UINT16 Open(UINT8* p_handle, const tAVRC_CONN_CB*, const BD_ADDR) {
  *p_handle = static_cast<UINT8>(g_next_handle++ % kAvrcHandles);
  return AVRC_SUCCESS;
}
UINT16 Close(UINT8) { return AVRC_SUCCESS; }
UINT16 OpenBrowse(UINT8, UINT8) { return AVRC_SUCCESS; }
UINT16 MsgReq(UINT8, UINT8, UINT8, BT_HDR* p_pkt) {
  Touch(reinterpret_cast<UINT8*>(p_pkt + 1) + p_pkt->offset, p_pkt->len);
  GKI_freebuf(p_pkt);
  return AVRC_SUCCESS;
}
UINT16 Pass(UINT8, UINT8, tAVRC_MSG_PASS* p_msg) {
  Touch(p_msg->p_pass_data, p_msg->pass_len);
  return AVRC_SUCCESS;
}
UINT16 Vendor(UINT8, UINT8, tAVRC_MSG_VENDOR* p_msg) {
  Touch(p_msg->p_vendor_data, p_msg->vendor_len);
  return AVRC_SUCCESS;
}
UINT16 FindService(UINT16, const BD_ADDR, const tAVRC_SDP_DB_PARAMS* p_params, tAVRC_FIND_CBACK* p_cb) {
  SDP_InitDiscoveryDb(p_params->p_db, p_params->db_len, 0, nullptr, 0, nullptr);
  g_find_cb = p_cb;
  return AVRC_SUCCESS;
}

// The application reads every byte it is given.
void OnAv(tBTA_AV_EVT event, tBTA_AV* p) {
  switch (event) {
    case BTA_AV_REMOTE_CMD_EVT: Touch(p->remote_cmd.p_data, p->remote_cmd.len); break;
    case BTA_AV_VENDOR_CMD_EVT:
    case BTA_AV_VENDOR_RSP_EVT: Touch(p->vendor_cmd.p_data, p->vendor_cmd.len); break;
    case BTA_AV_META_MSG_EVT: Touch(p->meta_msg.p_data, p->meta_msg.len); break;
    default: break;
  }
}

void Drain() {
  while (auto* p_msg = static_cast<BT_HDR*>(GKI_read_mbox(BTA_SYS_MBOX))) bta_sys_event(p_msg);
}

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

BT_HDR* Packet(const uint8_t* d, size_t len, UINT16 offset) {
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + offset + len)));
  if (p == nullptr) return nullptr;
  *p = BT_HDR{0, static_cast<UINT16>(len), offset, 0};
  if (len != 0) std::memcpy(reinterpret_cast<UINT8*>(p + 1) + offset, d, len);
  return p;
}

// A message as AVRCP hands it to the module; the operand bytes live only during the call.
void Deliver(UINT8 handle, UINT8 label, UINT8 opcode, UINT8 arg, const uint8_t* d, size_t len) {
  std::vector<UINT8> operands(d, d + len);
  tAVRC_MSG msg{};
  msg.hdr.ctype = arg & 0x0F;
  msg.hdr.subunit_type = (arg & 0x10) ? AVRC_SUB_UNIT : AVRC_SUB_PANEL;
  msg.hdr.opcode = opcode;
  if (opcode == AVRC_OP_PASS_THRU) {
    msg.pass.op_id = len > 0 ? operands[0] & AVRC_PASS_OP_ID_MASK : AVRC_ID_VENDOR;
    msg.pass.state = len > 0 ? operands[0] >> 7 : 0;
    msg.pass.pass_len = static_cast<UINT8>(len > 1 ? len - 1 : 0);
    msg.pass.p_pass_data = len > 1 ? operands.data() + 1 : nullptr;
  } else if (opcode == AVRC_OP_VENDOR) {
    static const UINT32 kCompanies[] = {AVRC_CO_METADATA, 0x00D02E, 0x000000, 0xFFFFFF};
    msg.vendor.company_id = kCompanies[(arg >> 5) & 3];
    msg.vendor.p_vendor_data = len != 0 ? operands.data() : nullptr;
    msg.vendor.vendor_len = static_cast<UINT16>(len);
  } else if (opcode == AVRC_OP_BROWSE) {
    msg.browse.hdr.ctype = arg & 0x02;
    msg.browse.p_browse_pkt = Packet(d, len, 0);
    if (msg.browse.p_browse_pkt == nullptr) return;
    msg.browse.p_browse_data = reinterpret_cast<UINT8*>(msg.browse.p_browse_pkt + 1);
    msg.browse.browse_len = static_cast<UINT16>(len);
  }
  bta_av_rc_msg_cback(handle, label, opcode, &msg);
  // What AVRCP still holds it frees, as it does after the callback.
  if (opcode == AVRC_OP_BROWSE && msg.browse.p_browse_pkt != nullptr) GKI_freebuf(msg.browse.p_browse_pkt);
  std::memset(operands.data(), 0xEE, operands.size());
}

// The iteration runs in the fuzz task (FuzzInTask), so that what the module posts lands in a
// mailbox it can take it from.
void RunIteration(const uint8_t* data, size_t size) {
  if (size == 0) return;
  bta_sys_init();
  bta_sys_set_trace_level(0);
  const UINT32 before = BuffersInUse();
  g_next_handle = 0;
  g_find_cb = nullptr;
  bta_av_lower_reset();
  bta_av_lower.AVRC_Open = Open;
  bta_av_lower.AVRC_Close = Close;
  bta_av_lower.AVRC_OpenBrowse = OpenBrowse;
  bta_av_lower.AVRC_MsgReq = MsgReq;
  bta_av_lower.AVRC_PassRsp = Pass;
  bta_av_lower.AVRC_PassCmd = Pass;
  bta_av_lower.AVRC_VendorRsp = Vendor;
  bta_av_lower.AVRC_VendorCmd = Vendor;
  bta_av_lower.AVRC_FindService = FindService;
  // Target and controller always; vendor, metadata and browsing as the first byte says.
  const tBTA_AV_FEAT features = static_cast<tBTA_AV_FEAT>(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT |
                                                          (data[0] & (BTA_AV_FEAT_VENDOR | BTA_AV_FEAT_BROWSE |
                                                                      BTA_AV_FEAT_METADATA)));
  BTA_AvEnable(0, features, OnAv);
  Drain();
  const UINT8 acp = bta_av_rc_create(&bta_av_cb, AVRC_CONN_ACP, 0, BTA_AV_RC_ONLY_LIDX);
  bta_av_rc_ctrl_cback(acp, AVRC_OPEN_IND_EVT, 0, const_cast<UINT8*>(kPeer));
  Drain();

  size_t pos = 1;
  while (pos + 3 <= size) {
    const uint8_t kind = data[pos];
    const uint8_t arg = data[pos + 1];
    size_t len = data[pos + 2];
    pos += 3;
    if (len > size - pos) len = size - pos;
    const uint8_t* bytes = data + pos;
    pos += len;
    // Mostly the open channel; now and then another handle, a block beyond the eight included.
    const UINT8 handle = (kind & 0x80) ? static_cast<UINT8>((kind >> 4) & 0x07) % kAvrcHandles : acp;
    const UINT8 label = arg >> 4;
    switch (kind % 9) {
      case 0: Deliver(handle, label, AVRC_OP_PASS_THRU, arg, bytes, len); break;
      case 1:
      case 2: Deliver(handle, label, AVRC_OP_VENDOR, arg, bytes, len); break;
      case 3: Deliver(handle, label, AVRC_OP_BROWSE, arg, bytes, len); break;
      case 4: Deliver(handle, label, (arg & 1) ? AVRC_OP_UNIT_INFO : AVRC_OP_SUB_INFO, arg, bytes, len); break;
      case 5: {
        static const UINT8 kEvents[] = {AVRC_OPEN_IND_EVT, AVRC_CLOSE_IND_EVT, AVRC_CMD_TIMEOUT_EVT,
                                        AVRC_BROWSE_OPEN_IND_EVT};
        bta_av_rc_ctrl_cback(handle, kEvents[arg & 3], label, const_cast<UINT8*>(kPeer));
        break;
      }
      case 6:
        if (g_find_cb != nullptr) {
          tAVRC_FIND_CBACK* p_cb = g_find_cb;
          g_find_cb = nullptr;
          p_cb((arg & 1) ? SDP_CONN_FAILED : SDP_SUCCESS);
        }
        break;
      case 7:
        switch (arg & 3) {
          case 0: BTA_AvRemoteCmd(handle, label, len > 0 ? bytes[0] : AVRC_ID_PLAY, arg >> 7); break;
          case 1: BTA_AvVendorCmd(handle, label, arg >> 4, bytes, static_cast<UINT16>(len), 0); break;
          case 2: BTA_AvVendorRsp(handle, label, arg >> 4, bytes, static_cast<UINT16>(len), 0x001958); break;
          default: BTA_AvCloseRc(handle); break;
        }
        break;
      default: {
        BT_HDR* p_pkt = Packet(bytes, len, AVRC_META_CMD_OFFSET);
        if (p_pkt == nullptr) break;
        p_pkt->event = AVRC_OP_VENDOR;
        if (arg & 1) BTA_AvMetaRsp(handle, label, AVRC_RSP_IMPL_STBL, p_pkt);
        else BTA_AvMetaCmd(handle, label, AVRC_CMD_STATUS, p_pkt);
        break;
      }
    }
    Drain();
  }

  // The end: a search still running ends, the module is disabled.
  if (g_find_cb != nullptr) {
    tAVRC_FIND_CBACK* p_cb = g_find_cb;
    g_find_cb = nullptr;
    p_cb(SDP_CONN_FAILED);
    Drain();
  }
  // As the disable message reaches the module (the API call takes the module's registration
  // away before it posts, and the system manager hands nothing to an unregistered module).
  auto* p_disable = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)));
  if (p_disable != nullptr) {
    *p_disable = BT_HDR{BTA_AV_API_DISABLE_EVT, 0, 0, 0};
    bta_av_hdl_event(p_disable);
    GKI_freebuf(p_disable);
  }
  Drain();
  std::memset(&bta_av_cb, 0, sizeof(bta_av_cb));
  if (BuffersInUse() != before) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  GKI_init();
  GKI_unlock();
  corvane_reset_layers();
  corvane_install_layers();
  FuzzInTask::Start(RunIteration);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInTask::Run(data, size);
  return 0;
}
