// A connected AVRCP controller sends the AV source's target whatever it likes: pass-through,
// group-navigation, vendor-dependent and metadata commands and responses of any type, subunit and
// length, UNIT and SUBUNIT INFO, browsing PDUs; the channel opens, closes and times out under any
// handle (blocks beyond the eight too), the peer's record search ends, and the application sends
// its own commands and metadata answers; pass-through and metadata commands also reach the AV
// source application's target, which answers them. AVRCP below is scripted and keeps nothing. The input: one
// byte for the local features, then chunks {kind, arg, length, bytes}. At the end the module is
// disabled: every GKI buffer must be back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/profiles/btapp_rc.h"
#include "bta/av/bta_av_int.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "main/layers.h"
#include "tests/fuzz/avrc_fuzz_peer.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

using avrcfuzz::Deliver;
using avrcfuzz::Drain;
using avrcfuzz::kPeer;
using avrcfuzz::Touch;
constexpr UINT8 kAvrcHandles = BTA_AV_NUM_RCB + 2;  // two beyond the blocks reach the edges

// The application reads every byte it is given.
void OnAv(tBTA_AV_EVT event, tBTA_AV* p) {
  switch (event) {
    case BTA_AV_REMOTE_CMD_EVT:
      Touch(p->remote_cmd.p_data, p->remote_cmd.len);
      btapp_rc_pass_cmd(&p->remote_cmd);
      break;
    case BTA_AV_VENDOR_CMD_EVT:
    case BTA_AV_VENDOR_RSP_EVT: Touch(p->vendor_cmd.p_data, p->vendor_cmd.len); break;
    case BTA_AV_META_MSG_EVT:
      Touch(p->meta_msg.p_data, p->meta_msg.len);
      btapp_rc_handler(event, &p->meta_msg);
      break;
    default: break;
  }
}

// The iteration runs in the fuzz task (FuzzInTask), so that what the module posts lands in a
// mailbox it can take it from.
void RunIteration(const uint8_t* data, size_t size) {
  if (size == 0) return;
  bta_sys_init();
  bta_sys_set_trace_level(0);
  const UINT32 before = avrcfuzz::BuffersInUse();
  avrcfuzz::Install(kAvrcHandles);
  // Target and controller always; vendor, metadata and browsing as the first byte says.
  const tBTA_AV_FEAT features = static_cast<tBTA_AV_FEAT>(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT |
                                                          (data[0] & (BTA_AV_FEAT_VENDOR | BTA_AV_FEAT_BROWSE |
                                                                      BTA_AV_FEAT_METADATA)));
  // The target's features: metadata, and with the first byte's top bit advanced control and
  // browsing too.
  btui_cfg.av_features = (data[0] & 0x80) ? 0x0251 : 0x0041;
  std::memset(&btapp_rc_cb, 0, sizeof btapp_rc_cb);
  std::memset(&btui_av_cb, 0, sizeof btui_av_cb);
  btapp_rc_init();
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
      case 0: Deliver(bta_av_rc_msg_cback, handle, label, AVRC_OP_PASS_THRU, arg, bytes, len); break;
      case 1:
      case 2: Deliver(bta_av_rc_msg_cback, handle, label, AVRC_OP_VENDOR, arg, bytes, len); break;
      case 3: Deliver(bta_av_rc_msg_cback, handle, label, AVRC_OP_BROWSE, arg, bytes, len); break;
      case 4:
        Deliver(bta_av_rc_msg_cback, handle, label, (arg & 1) ? AVRC_OP_UNIT_INFO : AVRC_OP_SUB_INFO, arg, bytes, len);
        break;
      case 5: {
        static const UINT8 kEvents[] = {AVRC_OPEN_IND_EVT, AVRC_CLOSE_IND_EVT, AVRC_CMD_TIMEOUT_EVT,
                                        AVRC_BROWSE_OPEN_IND_EVT};
        bta_av_rc_ctrl_cback(handle, kEvents[arg & 3], label, const_cast<UINT8*>(kPeer));
        break;
      }
      case 6:
        avrcfuzz::EndSearch(arg & 1);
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
        BT_HDR* p_pkt = avrcfuzz::Packet(bytes, len, AVRC_META_CMD_OFFSET);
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
  avrcfuzz::EndSearch(TRUE);
  Drain();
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
  if (avrcfuzz::BuffersInUse() != before) std::abort();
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
