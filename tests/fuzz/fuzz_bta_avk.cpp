// A peer connected to the AV sink sends it whatever it likes. Over AVRCP: pass-through, vendor-
// dependent and metadata commands and responses of any type and length, browsing PDUs, opens,
// closes and time-outs under any handle, the end of the record search. Over AVDTP: media packets
// of any length, sequence number and payload type into the open audio stream, which the test
// application (UCODEC off) takes, plus the stream's start, suspend, reconfiguration and close
// indications. The sink application's own call-outs and callback take it all: its AVRCP
// controller and absolute-volume target answer, its codec glue configures UCODEC and hands the
// media to UCODEC's task (no playback, no dump file), which runs between inputs. AVDTP and AVRCP below are scripted and keep nothing. The
// input: one byte for the local features, then chunks {kind, arg, length, bytes}. At the end the
// module is disabled and UCODEC's task ended: every GKI buffer must be back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/btui_app.h"
#include "app/profiles/btapp_avk.h"
#include "bta/av/bta_avk_int.h"
#include "bta/av/bta_avk_lower.h"
#include "bta/sys/bta_sys.h"
#include "codec/ucodec/ucodec.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "main/layers.h"
#include "tests/fuzz/avrc_fuzz_peer.h"
#include "tests/fuzz/fuzz_stack.h"

namespace {

using avrcfuzz::Drain;
using avrcfuzz::kPeer;
using avrcfuzz::Packet;
using avrcfuzz::Touch;
constexpr UINT8 kAvrcHandles = 4;
constexpr UINT8 kAvdtHandle = 1;

void AvdtRegister(const AVDT_REG*, tAVDT_CTRL_CBACK*) {}
void AvdtDeregister(void) {}
UINT16 CreateStream(UINT8* p_handle, const AVDT_STREAM_REG*) {
  *p_handle = kAvdtHandle;
  return AVDT_SUCCESS;
}
UINT16 HandleOnly(UINT8) { return AVDT_SUCCESS; }
UINT16 ConfigRsp(UINT8, UINT8, UINT8, UINT8) { return AVDT_SUCCESS; }
UINT16 Handles(const UINT8*, UINT8) { return AVDT_SUCCESS; }
UINT16 AddrCback(const BD_ADDR, tAVDT_CTRL_CBACK*) { return AVDT_SUCCESS; }
UINT16 GetL2CapChannel(UINT8) { return 0x41; }
void AvctRegister(UINT16, UINT16, UINT8) {}
void AvctDeregister(void) {}
UINT32 CreateRecord(void) { return 0x10000; }
BOOLEAN DeleteRecord(UINT32) { return TRUE; }
UINT16 AvrcAddRecord(UINT16, const char*, const char*, UINT16, UINT32) { return 0; }
UINT8 A2dAddRecord(UINT16, const char*, const char*, UINT16, UINT32) { return 0; }
UINT16 ReconfigRsp(UINT8, UINT8, UINT8, UINT8) { return AVDT_SUCCESS; }
UINT16 DelayReport(UINT8, UINT8, UINT16) { return AVDT_SUCCESS; }
BOOLEAN AclPriority(const BD_ADDR, UINT8, UINT8) { return TRUE; }
UINT8 DiscReason(void) { return 0x08; }
BOOLEAN AclUp(const BD_ADDR, UINT8) { return FALSE; }

// After the application (which frees a browsing packet it is handed), every byte of a message
// is read once more.
void OnAvk(tBTA_AVK_EVT event, tBTA_AVK* p) {
  switch (event) {
    case BTA_AVK_VENDOR_CMD_EVT:
    case BTA_AVK_VENDOR_RSP_EVT: Touch(p->vendor_cmd.p_data, p->vendor_cmd.len); break;
    case BTA_AVK_META_MSG_EVT: Touch(p->meta_msg.p_data, p->meta_msg.len); break;
    default: break;
  }
}

// An AVDTP event of the audio stream; configurations carry the chunk's bytes as the codec.
void StreamEvent(UINT8 event, UINT8 arg, const uint8_t* d, size_t len) {
  AVDT_STREAM_CFG cfg{};
  if (len != 0) std::memcpy(cfg.codec_info, d, len < AVDT_CODEC_SIZE ? len : AVDT_CODEC_SIZE);
  cfg.num_codec = 1;
  cfg.psc_mask = static_cast<UINT16>(AVDT_PSC_TRANS | ((arg & 1) ? AVDT_PSC_DELAY_RPT : 0));
  tAVDT_CTRL ctrl{};
  ctrl.hdr.err_code = (arg & 0x80) ? arg & 0x7F : 0;
  ctrl.hdr.label = arg >> 4;
  ctrl.config_ind.p_cfg = &cfg;  // also the reconfiguration's
  if (event == AVDT_CONFIG_IND_EVT) ctrl.config_ind.int_seid = arg & 0x3F;
  if (event == AVDT_OPEN_IND_EVT) ctrl.open_ind.peer_mtu = static_cast<UINT16>(arg * 8);
  bta_avk_stream0_cback(kAvdtHandle, kPeer, event, &ctrl);
}

void Signalling(UINT8 event) {
  tAVDT_CTRL ctrl{};
  ctrl.hdr.err_param = 1;
  bta_ar_avdt_cback(0, kPeer, event, &ctrl);
}

void InstallLower() {
  avrcfuzz::Install(kAvrcHandles);
  bta_av_lower.AVDT_Register = AvdtRegister;
  bta_av_lower.AVDT_Deregister = AvdtDeregister;
  bta_av_lower.AVDT_CreateStream = CreateStream;
  bta_av_lower.AVDT_RemoveStream = HandleOnly;
  bta_av_lower.AVDT_ConfigRsp = ConfigRsp;
  bta_av_lower.AVDT_StartReq = Handles;
  bta_av_lower.AVDT_SuspendReq = Handles;
  bta_av_lower.AVDT_CloseReq = HandleOnly;
  bta_av_lower.AVDT_ConnectReq = [](const BD_ADDR, UINT8, tAVDT_CTRL_CBACK*) -> UINT16 { return AVDT_SUCCESS; };
  bta_av_lower.AVDT_DisconnectReq = AddrCback;
  bta_av_lower.AVDT_GetL2CapChannel = GetL2CapChannel;
  bta_av_lower.AVCT_Register = AvctRegister;
  bta_av_lower.AVCT_Deregister = AvctDeregister;
  bta_av_lower.SDP_CreateRecord = CreateRecord;
  bta_av_lower.SDP_DeleteRecord = DeleteRecord;
  bta_av_lower.AVRC_AddRecord = AvrcAddRecord;
  bta_av_lower.A2D_AddRecord = A2dAddRecord;
  bta_avk_lower_reset();
  bta_avk_lower.AVDT_ReconfigRsp = ReconfigRsp;
  bta_avk_lower.AVDT_DelayReport = DelayReport;
  bta_avk_lower.L2CA_SetAclPriorityExt = AclPriority;
  bta_avk_lower.btm_get_acl_disc_reason_code = DiscReason;
  bta_avk_lower.BTM_IsAclConnectionUp = AclUp;
}

// The iteration runs in the fuzz task (FuzzInTask), so that what the module posts lands in a
// mailbox it can take it from.
void RunIteration(const uint8_t* data, size_t size) {
  if (size == 0) return;
  bta_sys_init();
  bta_sys_set_trace_level(0);
  const UINT32 before = avrcfuzz::BuffersInUse();
  InstallLower();
  bta_ar_init();
  bta_avk_co_reset();
  btapp_avk_install();
  btapp_avk_observe = OnAvk;
  // UCODEC takes the media but plays none: the output device's own thread would hand buffers
  // back at its own pace (the decoder has its own fuzz target).
  ucodec_app_seams.wave_playback_on = [] () -> BOOLEAN { return FALSE; };
  // Target and controller always; the rest as the first byte says. The application enables the
  // sink and registers its audio channel, and its video channel when the byte's top bit is set.
  btui_cfg.avk_included = 1;
  btui_cfg.avk_file_dump = 0;
  btui_cfg.avk_vdp_supported = (data[0] & 0x80) ? 1 : 0;
  btui_cfg.avk_features = static_cast<UINT16>(BTA_AVK_FEAT_RCTG | BTA_AVK_FEAT_RCCT | data[0]);
  btapp_avk_init();
  Drain();
  // The peer connects and opens an SBC stream; its AVRCP channel opens on the listening handle.
  Signalling(AVDT_CONNECT_IND_EVT);
  Drain();
  static const UINT8 kSbc[] = {6, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
  StreamEvent(AVDT_CONFIG_IND_EVT, 0x05, kSbc, sizeof(kSbc));
  Drain();
  StreamEvent(AVDT_OPEN_IND_EVT, 0x70, nullptr, 0);
  Drain();
  StreamEvent(AVDT_START_IND_EVT, 0, nullptr, 0);
  Drain();
  bta_avk_rc_ctrl_cback(bta_avk_cb.rc_acp_handle, AVRC_OPEN_IND_EVT, 0, const_cast<UINT8*>(kPeer));
  Drain();
  const UINT8 rc = bta_avk_cb.rc_handle;

  size_t pos = 1;
  while (pos + 3 <= size) {
    const uint8_t kind = data[pos];
    const uint8_t arg = data[pos + 1];
    size_t len = data[pos + 2];
    pos += 3;
    if (len > size - pos) len = size - pos;
    const uint8_t* bytes = data + pos;
    pos += len;
    const UINT8 handle = (kind & 0x80) ? static_cast<UINT8>((kind >> 4) & 0x07) % kAvrcHandles : rc;
    const UINT8 label = arg >> 4;
    switch (kind % 8) {
      case 0: avrcfuzz::Deliver(bta_avk_rc_msg_cback, handle, label, AVRC_OP_PASS_THRU, arg, bytes, len); break;
      case 1: avrcfuzz::Deliver(bta_avk_rc_msg_cback, handle, label, AVRC_OP_VENDOR, arg, bytes, len); break;
      case 2: avrcfuzz::Deliver(bta_avk_rc_msg_cback, handle, label, AVRC_OP_BROWSE, arg, bytes, len); break;
      case 3: {
        static const UINT8 kEvents[] = {AVRC_OPEN_IND_EVT, AVRC_CLOSE_IND_EVT, AVRC_CMD_TIMEOUT_EVT,
                                        AVRC_BROWSE_OPEN_IND_EVT};
        bta_avk_rc_ctrl_cback(handle, kEvents[arg & 3], label, const_cast<UINT8*>(kPeer));
        break;
      }
      case 4: avrcfuzz::EndSearch(arg & 1); break;
      case 5:
      case 6: {
        // A media packet: its sequence number in the layer-specific word, as AVDTP leaves it.
        BT_HDR* p_pkt = Packet(bytes, len, AVDT_MEDIA_OFFSET);
        if (p_pkt == nullptr) break;
        p_pkt->layer_specific = static_cast<UINT16>(arg << 8 | kind);
        bta_avk_data_cback((arg & 0x40) ? static_cast<UINT8>(kAvdtHandle + 1) : kAvdtHandle, p_pkt, arg,
                           static_cast<UINT8>(0x60 | (arg & 0x0F)));
        break;
      }
      default: {
        static const UINT8 kEvents[] = {AVDT_START_IND_EVT, AVDT_SUSPEND_IND_EVT, AVDT_RECONFIG_IND_EVT,
                                        AVDT_CONFIG_IND_EVT, AVDT_SECURITY_IND_EVT, AVDT_DELAY_REPORT_CFM_EVT,
                                        AVDT_CLOSE_IND_EVT, AVDT_OPEN_IND_EVT};
        StreamEvent(kEvents[arg & 7], arg, bytes, len);
        break;
      }
    }
    Drain();
    }

  // The end: a search still running ends, the link goes, the module is disabled.
  avrcfuzz::EndSearch(TRUE);
  Drain();
  Signalling(AVDT_DISCONNECT_IND_EVT);
  Drain();
  // As the disable message reaches the module (the API call takes the module's registration
  // away before it posts, and the system manager hands nothing to an unregistered module).
  auto* p_disable = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)));
  if (p_disable != nullptr) {
    *p_disable = BT_HDR{BTA_AVK_API_DISABLE_EVT, 0, 0, 0};
    bta_avk_dispatch(p_disable);
    GKI_freebuf(p_disable);
  }
  Drain();
  bta_avk_stop_timer();
  btui_app_stop_timer(&btapp_avk_cb.rc_open_tle);
  btapp_avk_observe = nullptr;
  // UCODEC's task (it runs from the first input on) takes what is left in its mailbox once this
  // task gives up the processor; what UCODEC holds goes as at the host's stop.
  ucodec_shutdown();
  for (int i = 0; i < 5000 && avrcfuzz::BuffersInUse() != before; ++i) GKI_delay(1);
  std::memset(&bta_avk_cb, 0, sizeof(bta_avk_cb));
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
