// A stand-in for AVDTP's signalling message and media layer, so that the core's machines can be
// driven alone: it records what the core asks to send, keeps commands queued and outstanding as
// the real layer does (signal, label and streams with the buffer), and starts the command timers.
#include <cstring>

#include "stack/btu/btu.h"
#include "tests/stack/avdt/avdt_core_fixture.h"

namespace avdt_test {

// The list lives for the whole test program, so a fixture has to empty it between tests.
std::vector<FakeMsg>& FakeSent() {
  static std::vector<FakeMsg> sent;
  return sent;
}

namespace {

// The parameters hold pointers into the caller's memory, which may be gone when a test looks. The
// configuration and the stream list they point to are therefore copied into the record's own
// fields, and tests should read those. Kind and signal together tell which member of the
// parameters may be read.
void record(UINT8 kind, UINT8 sig, UINT8 label, const tAVDT_MSG* p_params, const UINT8* p_hdls, UINT8 num) {
  FakeMsg m{};
  m.kind = kind;
  m.sig = sig;
  m.label = label;
  if (p_params != nullptr) m.params = *p_params;
  if (p_hdls != nullptr) m.hdls.assign(p_hdls, p_hdls + num);
  const AVDT_STREAM_CFG* p_cfg = nullptr;
  if (p_params != nullptr) {
    if (kind == AVDT_MSG_TYPE_CMD && sig == AVDT_SIG_SETCONFIG) p_cfg = p_params->config_cmd.p_cfg;
    if (kind == AVDT_MSG_TYPE_CMD && sig == AVDT_SIG_RECONFIG) p_cfg = p_params->reconfig_cmd.p_cfg;
    if (kind == AVDT_MSG_TYPE_RSP && (sig == AVDT_SIG_GETCONFIG || sig == AVDT_SIG_GETCAP || sig == AVDT_SIG_GET_ALLCAP))
      p_cfg = p_params->svccap.p_cfg;
    if (kind == AVDT_MSG_TYPE_RSP && sig == AVDT_SIG_DISCOVER && p_params->discover_rsp.p_sep_info != nullptr)
      m.seps.assign(p_params->discover_rsp.p_sep_info, p_params->discover_rsp.p_sep_info + p_params->discover_rsp.num_seps);
  }
  if (p_cfg != nullptr) {
    m.cfg = *p_cfg;
    m.has_cfg = true;
  }
  FakeSent().push_back(m);
}

}  // namespace
}  // namespace avdt_test

using avdt_test::record;

// Gives the command the channel's next label, records it, and queues it for the channel machine to
// send. With no buffer to be had it returns before the label moves on, and nothing is recorded.
void avdt_msg_send_cmd(tAVDT_CCB* p_ccb, const UINT8* p_hdls, UINT8 num_hdls, UINT8 sig_id, tAVDT_MSG* p_params) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(AVDT_CMD_POOL_ID));
  if (p_buf == nullptr) return;
  p_buf->event = sig_id;
  p_buf->offset = AVDT_MSG_OFFSET;
  p_buf->len = 0;
  const UINT8 label = p_ccb->label;
  // The mask makes the label wrap: after 15 comes 0.
  p_ccb->label = (label + 1) & AVDT_LABEL_MASK;
  // Label and message type share this field; avdt_msg_send takes them apart again to choose the
  // timer and to log the command.
  p_buf->layer_specific = static_cast<UINT16>((label << AVDT_LAYERSPEC_LABEL_SHIFT) | AVDT_MSG_TYPE_CMD);
  UINT8* p_room = reinterpret_cast<UINT8*>(p_buf + 1);
  // The handle count and the handles go right behind the buffer header, where avdt_msg_cmd_hdls
  // finds them if the command fails later.
  p_room[0] = num_hdls;
  if (num_hdls != 0) std::memcpy(p_room + 1, p_hdls, num_hdls);
  record(AVDT_MSG_TYPE_CMD, sig_id, label, p_params, p_hdls, num_hdls);
  GKI_enqueue(&p_ccb->cmd_q, p_buf);
  // The event comes after the queueing, because the machine looks in the queue for something to
  // send.
  avdt_ccb_event(p_ccb, AVDT_CCB_SENDMSG_EVT, nullptr);
}

void avdt_msg_send_rsp(tAVDT_CCB*, UINT8 sig_id, tAVDT_MSG* p_params) {
  record(AVDT_MSG_TYPE_RSP, sig_id, p_params->hdr.label, p_params, nullptr, 0);
}

void avdt_msg_send_rej(tAVDT_CCB*, UINT8 sig_id, tAVDT_MSG* p_params) {
  record(AVDT_MSG_TYPE_REJ, sig_id, p_params->hdr.label, p_params, nullptr, 0);
}

// A general reject may come without parameters and is then recorded with label 0.
void avdt_msg_send_grej(tAVDT_CCB*, UINT8 sig_id, tAVDT_MSG* p_params) {
  record(AVDT_MSG_TYPE_GRJ, sig_id, p_params != nullptr ? p_params->hdr.label : 0, p_params, nullptr, 0);
}

// Commands "go out" whole; the timer follows the real layer's rule.
BOOLEAN avdt_msg_send(tAVDT_CCB* p_ccb, BT_HDR* p_msg) {
  if (p_msg == nullptr) return FALSE;
  const UINT8 sig = static_cast<UINT8>(p_msg->event);
  if ((p_msg->layer_specific & AVDT_LAYERSPEC_MSG_MASK) == AVDT_MSG_TYPE_CMD) {
    // Queries and security control run on the response timer, the other commands on the
    // retransmission timer. With a retransmission time of 0 that timer is off, and the response
    // timer serves all of them.
    const bool rsp_timer = sig == AVDT_SIG_DISCOVER || sig == AVDT_SIG_GETCAP || sig == AVDT_SIG_GET_ALLCAP ||
                           sig == AVDT_SIG_SECURITY || avdt_cb.rcb.ret_tout == 0;
    if (rsp_timer)
      btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RSP, avdt_cb.rcb.sig_tout);
    else
      btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RET, avdt_cb.rcb.ret_tout);
    avdt_test::OnAir().push_back({sig, static_cast<UINT8>(p_msg->layer_specific >> AVDT_LAYERSPEC_LABEL_SHIFT)});
  }
  // The message ends here whether it was a command or not, so the caller must not touch it after
  // the call.
  GKI_freebuf(p_msg);
  return FALSE;
}

void avdt_msg_ind(tAVDT_CCB*, BT_HDR* p_buf) { GKI_freebuf(p_buf); }

UINT8 avdt_msg_cmd_hdls(const BT_HDR* p_cmd, UINT8* p_hdls) {
  const UINT8* p_room = reinterpret_cast<const UINT8*>(p_cmd + 1);
  // A count above AVDT_NUM_SEPS is taken as none, so at most that many handles are written to
  // p_hdls.
  const UINT8 num = p_room[0] <= AVDT_NUM_SEPS ? p_room[0] : 0;
  std::memcpy(p_hdls, p_room + 1, num);
  return num;
}

// Maps a signal to the event raised when its command is rejected or fails. Entries with
// AVDT_CCB_MKR go to the channel machine, the others to a stream. The table is indexed by signal
// number, so its order is fixed; both capability queries share one event, and 0 and the last
// signal have none.
UINT8 avdt_msg_rej_evt(UINT8 sig_id) {
  static const UINT8 kRej[AVDT_SIG_MAX + 1] = {
      AVDT_MSG_NO_EVT,
      AVDT_CCB_MKR | AVDT_CCB_MSG_DISCOVER_RSP_EVT,
      AVDT_CCB_MKR | AVDT_CCB_MSG_GETCAP_RSP_EVT,
      AVDT_SCB_MSG_SETCONFIG_REJ_EVT,
      AVDT_SCB_MSG_GETCONFIG_RSP_EVT,
      AVDT_SCB_MSG_RECONFIG_RSP_EVT,
      AVDT_SCB_MSG_OPEN_REJ_EVT,
      AVDT_CCB_MKR | AVDT_CCB_MSG_START_RSP_EVT,
      AVDT_SCB_MSG_CLOSE_RSP_EVT,
      AVDT_CCB_MKR | AVDT_CCB_MSG_SUSPEND_RSP_EVT,
      AVDT_SCB_MSG_ABORT_RSP_EVT,
      AVDT_SCB_MSG_SECURITY_RSP_EVT,
      AVDT_CCB_MKR | AVDT_CCB_MSG_GETCAP_RSP_EVT,
      AVDT_MSG_NO_EVT,
  };
  return sig_id <= AVDT_SIG_MAX ? kRej[sig_id] : AVDT_MSG_NO_EVT;
}

// ----- Media: just enough to see the machine call it ----------------------------------------------

void avdt_scb_hdl_pkt(tAVDT_SCB*, tAVDT_SCB_EVT* p_data) { GKI_freebuf(p_data->p_pkt); }
void avdt_scb_drop_pkt(tAVDT_SCB*, tAVDT_SCB_EVT* p_data) { GKI_freebuf(p_data->p_pkt); }
// A stream holds one waiting packet and owns it. A newer one replaces it, and the older must be
// freed here or it would leak.
void avdt_scb_hdl_write_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  if (p_scb->p_pkt != nullptr) GKI_freebuf(p_scb->p_pkt);
  p_scb->p_pkt = p_data->apiwrite.p_buf;
}
void avdt_scb_free_pkt(tAVDT_SCB*, tAVDT_SCB_EVT* p_data) {
  if (p_data->apiwrite.p_buf != nullptr) GKI_freebuf(p_data->apiwrite.p_buf);
}
void avdt_scb_clr_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  if (p_scb->p_pkt != nullptr) GKI_freebuf(p_scb->p_pkt);
  p_scb->p_pkt = nullptr;
}
// While the channel is congested the packet stays with the stream. Otherwise the pointer is
// cleared before the packet is handed on, so the stream cannot free or send it a second time.
void avdt_scb_chk_snd_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  if (p_scb->cong || p_scb->p_pkt == nullptr) return;
  BT_HDR* p_pkt = p_scb->p_pkt;
  p_scb->p_pkt = nullptr;
  avdt_ad_write_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, p_pkt);
}
void avdt_scb_queue_frags(tAVDT_SCB*, UINT8**, UINT32*, tGKI_BUF_Q*) {}
UINT16 avdt_scb_send_report(tAVDT_SCB*, UINT8, tAVDT_REPORT_DATA*) { return AVDT_RES_SUCCESS; }
UINT32 avdt_scb_make_ssrc(const tAVDT_SCB* p_scb) { return p_scb->cs.cfg.codec_info[1] | p_scb->cs.cfg.codec_info[2]; }
