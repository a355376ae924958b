// The stand-in AVDTP core of avdt_msg_fixture.h.
#include "tests/stack/avdt/avdt_msg_fixture.h"

#include <cstring>

#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_api.h"

// Surrounds the message and media code with recorders in place of the state machines, L2CAP and
// the timers. Events, written packets, callback results and the last timer land in the one State
// behind S(), while the send and response-received events also work the CCB queues. Reset must
// come first, since it sets up the pools, queues and avdt_cb that the rest relies on.
tAVDT_CB avdt_cb;

namespace avdtfake {

State& S() {
  static State s;
  return s;
}

namespace {

// Relies on each machine's message events having consecutive numbers. Other events use p_data
// differently, as congestion does with llcong, so their msg must not be read.
bool IsMsgEvent(bool to_ccb, UINT8 event) {
  if (to_ccb) return event >= AVDT_CCB_MSG_DISCOVER_CMD_EVT && event <= AVDT_CCB_MSG_SUSPEND_RSP_EVT;
  return event >= AVDT_SCB_MSG_SETCONFIG_CMD_EVT && event <= AVDT_SCB_MSG_SUSPEND_REJ_EVT;
}

// Keeps at most one command outstanding. The original goes to avdt_msg_send, so a copy taken first
// stays in p_curr_cmd until AVDT_CCB_RCVRSP_EVT frees it.
void SndCmd(tAVDT_CCB* p_ccb) {
  if (p_ccb->cong || p_ccb->p_curr_msg != nullptr || p_ccb->p_curr_cmd != nullptr) return;
  auto* p_msg = static_cast<BT_HDR*>(GKI_dequeue(&p_ccb->cmd_q));
  if (p_msg == nullptr) return;
  auto* p_copy = static_cast<BT_HDR*>(GKI_getpoolbuf(AVDT_CMD_POOL_ID));
  std::memcpy(p_copy, p_msg, BT_HDR_SIZE + p_msg->offset + p_msg->len);
  p_ccb->p_curr_cmd = p_copy;
  avdt_msg_send(p_ccb, p_msg);
}

// A partly sent message is continued first, null meaning that there is no new one. Otherwise
// responses go out until avdt_msg_send returns true, and SndCmd holds commands back while
// p_curr_msg is set.
void SndMsg(tAVDT_CCB* p_ccb) {
  if (p_ccb->cong) return;
  if (p_ccb->p_curr_msg != nullptr) {
    avdt_msg_send(p_ccb, nullptr);
  } else {
    while (auto* p_msg = static_cast<BT_HDR*>(GKI_dequeue(&p_ccb->rsp_q)))
      if (avdt_msg_send(p_ccb, p_msg)) break;
  }
  SndCmd(p_ccb);
}

}  // namespace

// Packets still in data_pkts are forgotten here, not freed; restarting GKI is what takes back
// their buffers.
void Reset(UINT16 sig_mtu, int num_scbs, bool bound, UINT16 media_mtu) {
  GKI_init();
  GKI_unlock();
  S() = State{};
  std::memset(&avdt_cb, 0, sizeof(avdt_cb));
  avdt_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  avdt_cb.rcb = {672, 4, 4, 10, 0};
  tAVDT_CCB* p_ccb = Ccb();
  p_ccb->allocated = TRUE;
  p_ccb->state = AVDT_CCB_OPEN_ST;
  GKI_init_queue(&p_ccb->cmd_q);
  GKI_init_queue(&p_ccb->rsp_q);
  for (int i = 0; i < num_scbs; ++i) {
    tAVDT_SCB& scb = avdt_cb.scb[i];
    scb.allocated = TRUE;
    scb.state = AVDT_SCB_STREAM_ST;
    scb.p_ccb = bound ? p_ccb : nullptr;
    scb.cs.p_ctrl_cback = CtrlCback;
    scb.cs.p_report_cback = ReportCback;
    scb.cs.cfg.num_codec = 1;
    // The leading 6 is the length of the codec bytes after it, so seven bytes are copied.
    const UINT8 sbc[] = {6, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};
    std::memcpy(scb.cs.cfg.codec_info, sbc, sizeof(sbc));
    GKI_init_queue(&scb.frag_q);
  }
  S().tc[AVDT_CHAN_SIG] = {sig_mtu, 672, 0xFFFF, 0x40, 0, 0, AVDT_AD_ST_OPEN, 3, 0};
  S().tc[AVDT_CHAN_MEDIA] = {media_mtu, 672, 0, 0x41, 1, 0, AVDT_AD_ST_OPEN, 3, 0};
  S().tc[AVDT_CHAN_REPORT] = {media_mtu, 672, 0, 0x42, 2, 0, AVDT_AD_ST_OPEN, 3, 0};
}

std::vector<Written> TakeWritten() {
  std::vector<Written> w;
  w.swap(S().written);
  return w;
}

// Only the header is cleared; the payload starts offset bytes after it, and the gap keeps whatever
// the buffer held.
BT_HDR* Pkt(const Bytes& bytes, UINT16 offset, UINT16 ls) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + offset + bytes.size() + 1)));
  std::memset(p_buf, 0, BT_HDR_SIZE);
  p_buf->offset = offset;
  p_buf->len = static_cast<UINT16>(bytes.size());
  p_buf->layer_specific = ls;
  if (!bytes.empty()) std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + offset, bytes.data(), bytes.size());
  return p_buf;
}

UINT32 BuffersInUse() {
  UINT32 n = 0;
  for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
  return n;
}

void CtrlCback(UINT8 handle, const BD_ADDR, UINT8 event, tAVDT_CTRL* p_data) {
  S().ctrl.push_back({handle, event, p_data != nullptr ? p_data->hdr.err_code : UINT8{0}});
}

void DataCback(UINT8, BT_HDR* p_pkt, UINT32, UINT8) { S().data_pkts.push_back(p_pkt); }

void MediaCback(UINT8 handle, UINT8* p_payload, UINT32 len, UINT32 time_stamp, UINT16 seq, UINT8 pt, UINT8 marker) {
  S().media.push_back({handle, Bytes(p_payload, p_payload + len), time_stamp, seq, pt, marker});
}

void ReportCback(UINT8, UINT8 type, tAVDT_REPORT_DATA* p_data) { S().reports.push_back({type, *p_data}); }

}  // namespace avdtfake

using namespace avdtfake;

// The event is stored before it is acted on, so events raised while sending follow it in order.
// Copying msg keeps its pointers but not what they point at.
void avdt_ccb_event(tAVDT_CCB* p_ccb, UINT8 event, tAVDT_CCB_EVT* p_data) {
  Event e{true, event, 0, {}, FALSE};
  if (p_data != nullptr && IsMsgEvent(true, event)) e.msg = p_data->msg;
  S().events.push_back(e);
  if (event == AVDT_CCB_SENDMSG_EVT) {
    SndMsg(p_ccb);
  } else if (event == AVDT_CCB_RCVRSP_EVT) {
    GKI_freebuf(p_ccb->p_curr_cmd);
    p_ccb->p_curr_cmd = nullptr;
    SndCmd(p_ccb);
  }
}

void avdt_scb_event(tAVDT_SCB* p_scb, UINT8 event, tAVDT_SCB_EVT* p_data) {
  Event e{false, event, avdt_scb_to_hdl(p_scb), {}, FALSE};
  if (p_data != nullptr && IsMsgEvent(false, event)) e.msg = p_data->msg;
  if (event == AVDT_SCB_TC_CONG_EVT) {
    e.llcong = p_data->llcong;
    S().events.push_back(e);
    p_scb->cong = p_data->llcong;
    avdt_scb_chk_snd_pkt(p_scb, p_data);
    return;
  }
  S().events.push_back(e);
}

// Handles count from 1: handle 2 is scb[1], and 0 would index before the array.
tAVDT_SCB* avdt_scb_from_handle(UINT8 handle) {
  if (handle < 1 || handle > AVDT_NUM_SEPS || !avdt_cb.scb[handle - 1].allocated) return nullptr;
  return &avdt_cb.scb[handle - 1];
}
UINT8 avdt_scb_to_hdl(const tAVDT_SCB* p_scb) { return static_cast<UINT8>(p_scb - avdt_cb.scb + 1); }
UINT8 avdt_ccb_index_of(const tAVDT_CCB* p_ccb) { return static_cast<UINT8>(p_ccb - avdt_cb.ccb); }

tAVDT_TC_TBL* avdt_ad_find_tc_entry(UINT8 type, tAVDT_CCB*, const tAVDT_SCB*) { return &S().tc[type]; }

// The packet is recorded and freed whatever write_result says, so a congested result still means
// it was taken.
UINT8 avdt_ad_write_req(UINT8 type, tAVDT_CCB*, tAVDT_SCB*, BT_HDR* p_buf) {
  const UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  S().written.push_back({type, Bytes(p, p + p_buf->len)});
  GKI_freebuf(p_buf);
  return S().write_result;
}

void btu_start_timer(tGKI_TIMER_LIST_ENT*, UINT16 type, UINT32 timeout_sec) {
  S().timer_type = type;
  S().timer_secs = timeout_sec;
}
void btu_stop_timer(tGKI_TIMER_LIST_ENT*) { S().timer_type = 0; }

// A count of 0 only asks how much is queued; any other count records one flush, whatever its size.
UINT16 L2CA_FlushChannel(UINT16, UINT16 num_to_flush) {
  if (num_to_flush == 0) return S().l2c_queued;
  ++S().flushed;
  return 0;
}
