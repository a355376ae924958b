// Enhanced retransmission (ERTM) and streaming modes: the FCR part of configuration, segmentation
// of outgoing SDUs into I-frames, receive processing with REJ/SREJ recovery, polling and the
// retransmission, monitor and acknowledgement timers. Standard control field, 6-bit sequence
// numbers, optional CRC-16 frame check. All in the BTU task.
#include <algorithm>
#include <array>
#include <cstring>

#include "stack/btm/btm_acl_seams.h"
#include "stack/l2cap/l2c_int.h"

namespace {

// ----- Frame layout -----------------------------------------------------------------------------

constexpr UINT16 L2CAP_FCR_S_FRAME_BIT = 0x0001;
// TxSeq sits in bits 1 to 6, above the frame type bit, so TxSeq 5 reads as 0x000A in an I-frame's
// control word.
constexpr UINT16 L2CAP_FCR_TX_SEQ_BITS = 0x007E;
constexpr UINT16 L2CAP_FCR_TX_SEQ_BITS_SHIFT = 1;
constexpr UINT16 L2CAP_FCR_SUP_BITS = 0x000C;
constexpr UINT16 L2CAP_FCR_SUP_SHIFT = 2;
// Only an S-frame has a P bit. In an I-frame the same bit belongs to TxSeq (0x10 lies inside
// 0x7E), so test is_s_frame before looking at it. The F bit has the same place in both kinds.
constexpr UINT16 L2CAP_FCR_P_BIT = 0x0010;
constexpr UINT16 L2CAP_FCR_F_BIT = 0x0080;
constexpr UINT16 L2CAP_FCR_REQ_SEQ_BITS = 0x3F00;
constexpr UINT16 L2CAP_FCR_REQ_SEQ_BITS_SHIFT = 8;
constexpr UINT16 L2CAP_FCR_SAR_BITS = 0xC000;
constexpr UINT16 L2CAP_FCR_SAR_BITS_SHIFT = 14;
// Used as a mask, not as a divisor: sequence numbers run from 0 to 63 and the number after 63 is
// 0.
constexpr UINT8 L2CAP_FCR_SEQ_MODULO = 0x3F;

// These values go into the two SAR bits and also index kSarNames, so the order of that table must
// follow them.
constexpr UINT8 L2CAP_FCR_UNSEG_SDU = 0;
constexpr UINT8 L2CAP_FCR_START_SDU = 1;
constexpr UINT8 L2CAP_FCR_END_SDU = 2;
constexpr UINT8 L2CAP_FCR_CONT_SDU = 3;

// Supervisory codes before shifting. They also index kSupNames, whose order must match.
constexpr UINT16 L2CAP_FCR_SUP_RR = 0;
constexpr UINT16 L2CAP_FCR_SUP_REJ = 1;
constexpr UINT16 L2CAP_FCR_SUP_RNR = 2;
constexpr UINT16 L2CAP_FCR_SUP_SREJ = 3;

constexpr UINT16 L2CAP_FCR_CTRL_LEN = 2;
constexpr UINT16 L2CAP_SDU_LEN_LEN = 2;
constexpr UINT16 L2CAP_FCS_LEN = 2;
// L2CAP header, control, SDU length and FCS: what an I-frame adds to its payload at most.
constexpr UINT16 L2CAP_FCR_OVERHEAD = L2CAP_PKT_OVERHEAD + L2CAP_FCR_CTRL_LEN + L2CAP_SDU_LEN_LEN + L2CAP_FCS_LEN;
// Room in front of a frame for its ACL and L2CAP headers, control and SDU length.
constexpr UINT16 L2CAP_FCR_HEADROOM = HCI_DATA_PREAMBLE_SIZE + L2CAP_PKT_OVERHEAD + L2CAP_FCR_CTRL_LEN + L2CAP_SDU_LEN_LEN;
// A frame may be segmented by the caller's largest packet instead of the MPS: its own overhead
// with the ACL header.
constexpr UINT16 L2CAP_FCR_MAX_PKT_OVERHEAD = 12;

// One bit per side in bypass_fcs. This one is set when the peer's request asks for no FCS; the
// check is left out only when both bits are set.
constexpr UINT8 L2CAP_FCS_BYPASS_PEERS = 0x02;
constexpr UINT8 L2CAP_FCS_BYPASS_BOTH = 0x03;

// Negotiation numbers.
constexpr UINT16 L2CAP_DEFAULT_ERM_MPS = 1010;
constexpr UINT16 L2CAP_MAX_ERM_MPS = 1679;
constexpr UINT16 L2CAP_ERM_RETRANS_TOUT = 2000;
constexpr UINT16 L2CAP_ERM_MONITOR_TOUT = 12000;
constexpr UINT16 L2CAP_FCR_TX_POOL_OVERHEAD = 25;
// The largest SDU a receive pool takes: its buffer size less this.
constexpr UINT16 L2CAP_MAX_RX_MTU_OVERHEAD = 17;
// With 6-bit sequence numbers more than 63 frames outstanding make acknowledgements ambiguous.
constexpr UINT8 L2CAP_FCR_MIN_TX_WINDOW = 1;
constexpr UINT8 L2CAP_FCR_MAX_TX_WINDOW = 63;

// Timers (quick list, 10 ms ticks).
constexpr UINT32 L2CAP_FCR_ACK_TOUT_TICKS = 20;
// One second. It replaces the much longer monitor timeout when a poll of the peer crosses ours,
// see l2c_fcr_proc_pdu.
constexpr UINT32 L2CAP_FCR_MON_RESTART_TICKS = 100;
constexpr UINT32 kTicksPerSecond = 100;

constexpr UINT8 L2CAP_FCR_POOL_HCI_ACL = 3;
// Shared by clone_buf, which refuses a copy above this use of the ACL pool, and
// l2c_fcr_has_sendable, which then holds back new I-frames. Keep the two tests alike.
constexpr UINT16 L2CAP_FCR_CLONE_MAX_UTIL_PCT = 90;
constexpr UINT8 L2CAP_FCR_SFRAME_POOL = 2;
// Outside the range 0 to 63, so it cannot be mistaken for a real sequence number.
constexpr UINT8 L2CAP_FCR_RETRANS_ALL = 0xFF;
constexpr UINT16 L2CAP_ERTM_TEST_PSM = 3;
// The frequency-1 test hook hits a frame when (random ^ last byte) is divisible by this.
constexpr UINT32 L2CAP_ERTM_TEST_DIVISOR = 47;

const char* const kSarNames[] = {"Unsegmented", "Start", "End", "Continuation"};
const char* const kSupNames[] = {"RR", "REJ", "RNR", "SREJ"};

// The data starts `offset` bytes behind the BT_HDR, so moving offset and len together adds or
// strips a header without copying the payload.
UINT8* buf_data(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }
UINT16 get16(const UINT8* p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
// Low byte first, as get16 reads it: 0x0505 is symmetric, but 0x400A goes out as 0A 40.
void set16(UINT8* p, UINT16 v) {
  p[0] = static_cast<UINT8>(v);
  p[1] = static_cast<UINT8>(v >> 8);
}

bool is_s_frame(UINT16 ctrl) { return (ctrl & L2CAP_FCR_S_FRAME_BIT) != 0; }
UINT8 tx_seq_of(UINT16 ctrl) { return static_cast<UINT8>((ctrl & L2CAP_FCR_TX_SEQ_BITS) >> L2CAP_FCR_TX_SEQ_BITS_SHIFT); }
UINT8 req_seq_of(UINT16 ctrl) { return static_cast<UINT8>((ctrl & L2CAP_FCR_REQ_SEQ_BITS) >> L2CAP_FCR_REQ_SEQ_BITS_SHIFT); }
UINT8 sar_of(UINT16 ctrl) { return static_cast<UINT8>((ctrl & L2CAP_FCR_SAR_BITS) >> L2CAP_FCR_SAR_BITS_SHIFT); }
UINT16 sup_of(UINT16 ctrl) { return static_cast<UINT16>((ctrl & L2CAP_FCR_SUP_BITS) >> L2CAP_FCR_SUP_SHIFT); }
UINT8 seq_add(UINT8 a, UINT8 b) { return static_cast<UINT8>((a + b) & L2CAP_FCR_SEQ_MODULO); }
// The forward distance from b to a, across the wrap: seq_diff(2, 62) is -60 masked with 0x3F,
// which is 4. A number that lies behind comes out large, for example seq_diff(9, 10) is 63, and
// the receive checks rely on that.
UINT8 seq_diff(UINT8 a, UINT8 b) { return static_cast<UINT8>((a - b) & L2CAP_FCR_SEQ_MODULO); }

// A window of 0 becomes 1, which lets at least one frame out, and 200 becomes 63.
UINT8 clamp_window(UINT8 w) {
  return std::clamp<UINT8>(w, L2CAP_FCR_MIN_TX_WINDOW, L2CAP_FCR_MAX_TX_WINDOW);
}

bool fcs_used(const tL2C_CCB* p_ccb) { return p_ccb->bypass_fcs != L2CAP_FCS_BYPASS_BOTH; }
// The mode in peer_cfg decides, not the one in our_cfg. Sending, polling and the timers all go by
// this test.
bool is_ertm(const tL2C_CCB* p_ccb) { return p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE; }

// The reflected table of x^16 + x^15 + x^2 + 1.
constexpr std::array<UINT16, 256> make_crc_table() {
  std::array<UINT16, 256> t{};
  for (UINT16 i = 0; i < 256; ++i) {
    UINT16 crc = i;
    // One bit per round, lowest first; 0xA001 is the polynomial 0x8005 with its bits reversed.
    // Entry 1 goes 0xA001, 0xF001, 0xD801, 0xCC01, 0xC601, 0xC301, 0xC181 and ends as 0xC0C1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<UINT16>((crc >> 1) ^ 0xA001) : static_cast<UINT16>(crc >> 1);
    t[i] = crc;
  }
  return t;
}
constexpr std::array<UINT16, 256> kCrcTable = make_crc_table();

// The frame of a buffer whose data starts at its L2CAP header: the control word.
UINT16 frame_ctrl(BT_HDR* p_buf) { return get16(buf_data(p_buf) + L2CAP_PKT_OVERHEAD); }

// ----- Timers -----------------------------------------------------------------------------------

UINT32 ms_to_ticks(UINT16 ms) { return static_cast<UINT32>(ms) * kTicksPerSecond / 1000; }

// In milliseconds. A zero in the peer's options stands for the default of 2000, which ms_to_ticks
// turns into 200 ticks.
UINT16 retrans_tout(const tL2C_CCB* p_ccb) {
  return p_ccb->peer_cfg.fcr.rtrans_tout != 0 ? p_ccb->peer_cfg.fcr.rtrans_tout : L2CAP_ERM_RETRANS_TOUT;
}
UINT16 monitor_tout(const tL2C_CCB* p_ccb) {
  return p_ccb->peer_cfg.fcr.mon_tout != 0 ? p_ccb->peer_cfg.fcr.mon_tout : L2CAP_ERM_MONITOR_TOUT;
}

// Retransmission and monitor timeouts share this single timer, so stopping it while a poll is
// unanswered would also end the wait for the answer. Callers check wait_ack where that can happen.
void stop_retrans_timer(tL2C_CCB* p_ccb) { btu_stop_quick_timer(&p_ccb->fcrb.mon_retrans_timer); }
void stop_ack_timer(tL2C_CCB* p_ccb) { btu_stop_quick_timer(&p_ccb->fcrb.ack_timer); }

// wait_ack selects the timeout, so set it before the call: with the defaults an unanswered poll
// gets 12 seconds and an unacknowledged I-frame gets 2.
void restart_retrans_timer(tL2C_CCB* p_ccb) {
  const UINT16 ms = p_ccb->fcrb.wait_ack ? monitor_tout(p_ccb) : retrans_tout(p_ccb);
  btu_start_quick_timer(&p_ccb->fcrb.mon_retrans_timer, BTU_TTYPE_L2CAP_CHNL, ms_to_ticks(ms));
}

// Leaves the queue empty and usable, so it may be called on a queue that is already empty.
void free_queue(tGKI_BUF_Q* p_q) {
  while (void* p = GKI_dequeue(p_q)) GKI_freebuf(p);
}

// ----- Test hooks -------------------------------------------------------------------------------

UINT32 test_random() {
  // One generator for all channels with a fixed start value, so a run with the same frames hits
  // the same ones again. The unsigned arithmetic wraps on purpose, and the upper half is returned.
  static UINT32 state = 0x2545F491u;
  state = state * 1103515245u + 12345u;
  return state >> 16;
}

// TRUE when the test settings hit this frame: the caller drops (or corrupts) it.
bool test_hits(tL2C_CCB* p_ccb, BT_HDR* p_buf, bool is_rx, bool s_frame) {
  tL2C_FCRB& f = p_ccb->fcrb;
  // An empty buffer is let through, since the last byte is read next.
  if (!f.test_cb_active || p_buf->len == 0) return false;
  const UINT8 last = buf_data(p_buf)[p_buf->len - 1];
  bool hit = false;
  // Frequency 1 picks about one frame in 47 in either direction and of either kind. It does not
  // use the count and goes on until the test is switched off.
  if (f.test_cb_freq == 1) {
    hit = ((test_random() ^ last) % L2CAP_ERTM_TEST_DIVISOR) == 0;
  } else if (f.test_cb_is_rx == is_rx && (f.test_cb_type == L2CAP_ERTM_TEST_TYPE_S_FRAME) == s_frame) {
    hit = f.test_cb_count > 0;
    // The counted test hits each frame of the chosen direction and kind, and switches itself off
    // with the last hit.
    if (hit && --f.test_cb_count == 0) f.test_cb_active = FALSE;
  }
  if (!hit) return false;
  const char* what = is_rx ? (s_frame ? "Rx S-Frame" : "Rx I-Frame") : (s_frame ? "Tx S-Frame" : "Tx I-Frame");
  // A received buffer starts at its control word, while one to be sent still has the L2CAP header
  // in front.
  const UINT16 ctrl = get16(buf_data(p_buf) + (is_rx ? 0 : L2CAP_PKT_OVERHEAD));
  if (is_rx && fcs_used(p_ccb) && p_buf->len >= L2CAP_FCS_LEN) {
    L2CAP_TRACE_ERROR("-=-=-=-=-=-=-=-   Corrupting %s packet (0x%04x) tc: %u  Buf Len: %u  xx: %u  count: %d",
                      what, ctrl, f.test_cb_type, p_buf->len, last, f.test_cb_count);
    // With an FCS in use a received frame is not dropped here. Its FCS is overwritten and FALSE is
    // returned, so the frame goes on to the ordinary FCS check of the caller.
    set16(buf_data(p_buf) + p_buf->len - L2CAP_FCS_LEN, 0);
    return false;
  }
  L2CAP_TRACE_ERROR("-=-=-=-=-=-=-=-   Dropping %s packet (0x%04x) tc: %u  Buf Len: %u  xx: %u  count: %d", what,
                    ctrl, f.test_cb_type, p_buf->len, last, f.test_cb_count);
  return true;
}

// ----- Buffers ----------------------------------------------------------------------------------

// A copy of `len` bytes of a frame from `start` into a buffer of `pool`, with the headroom the
// headers need in front. Not the frame's own offset: a later segment of a large SDU sits far into
// the SDU's buffer, and that offset would not fit a retransmission buffer.
BT_HDR* clone_buf(BT_HDR* p_buf, UINT16 start, UINT16 len, UINT8 pool) {
  const UINT16 offset = L2CAP_FCR_HEADROOM;
  // Above 90 percent use no copy is taken from the ACL pool. Both callers can live with that: a
  // retransmission is tried again later, and a new frame is put on the acknowledgement queue
  // itself.
  if (pool == L2CAP_FCR_POOL_HCI_ACL && GKI_poolutilization(pool) > L2CAP_FCR_CLONE_MAX_UTIL_PCT) {
    L2CAP_TRACE_ERROR("L2CAP - failed to clone buffer on HCI_ACL_POOL_ID Utilization: %u", GKI_poolutilization(pool));
    return nullptr;
  }
  // The two FCS bytes are counted although they are not copied, because append_fcs later writes
  // behind the data without looking at the buffer size. The 32-bit sum cannot wrap.
  const UINT32 needed = static_cast<UINT32>(len) + L2CAP_FCS_LEN + offset + BT_HDR_SIZE;
  if (needed > GKI_get_pool_bufsize(pool)) {
    L2CAP_TRACE_ERROR("##### l2c_fcr_clone_buf (NumBytes %d) -> Exceeds poolsize %d [bytes %d + BT_HDR %d + offset %d]",
                      needed, GKI_get_pool_bufsize(pool), len, BT_HDR_SIZE, offset);
    return nullptr;
  }
  auto* p_new = static_cast<BT_HDR*>(GKI_getpoolbuf(pool));
  if (p_new == nullptr) {
    L2CAP_TRACE_ERROR("L2CAP - failed to clone buffer, Pool: %u  Count: %u", pool, GKI_poolfreecount(pool));
    return nullptr;
  }
  *p_new = *p_buf;
  // Offset and length came along with the copied header and must be replaced before the data is
  // copied, because buf_data works from the offset.
  p_new->offset = offset;
  p_new->len = len;
  std::memcpy(buf_data(p_new), buf_data(p_buf) + start, len);
  return p_new;
}

// Makes sure a buffer has `head` bytes in front and `tail` behind its data; copies it otherwise.
BT_HDR* with_room(BT_HDR* p_buf, UINT16 head, UINT16 tail) {
  // On success use only the returned pointer, since the old buffer may have been freed. On nullptr
  // the old buffer is untouched and still belongs to the caller.
  const UINT32 size = GKI_get_buf_size(p_buf);
  if (p_buf->offset >= head && static_cast<UINT32>(BT_HDR_SIZE + p_buf->offset + p_buf->len + tail) <= size) return p_buf;
  auto* p_new = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + head + p_buf->len + tail)));
  if (p_new == nullptr) return nullptr;
  *p_new = *p_buf;
  p_new->offset = head;
  std::memcpy(buf_data(p_new), buf_data(p_buf), p_buf->len);
  GKI_freebuf(p_buf);
  return p_new;
}

void append_fcs(tL2C_CCB* p_ccb, BT_HDR* p_buf) {
  // Must be the last change to a frame: the CRC covers everything from the L2CAP header to the end
  // of the payload, and the length field must already count the two FCS bytes. The buffer needs
  // two free bytes behind its data.
  if (!fcs_used(p_ccb)) return;
  UINT8* p = buf_data(p_buf);
  set16(p + p_buf->len, l2c_fcr_crc16(p, p_buf->len));
  p_buf->len = static_cast<UINT16>(p_buf->len + L2CAP_FCS_LEN);
}

// ----- Receive helpers --------------------------------------------------------------------------

void deliver_sdu(tL2C_CCB* p_ccb, BT_HDR* p_sdu) {
  // Fixed channels have no state machine event for data: the SDU goes straight to the registered
  // callback, or is freed when there is none. Either way the caller has given up the buffer.
  if (p_ccb->local_cid >= L2CAP_FIRST_FIXED_CHNL && p_ccb->local_cid <= L2CAP_LAST_FIXED_CHNL) {
    const L2C_FIXED_CHNL_REG& reg = l2cb.fixed_reg[p_ccb->local_cid - L2CAP_FIRST_FIXED_CHNL];
    if (reg.pL2CA_FixedData_Cb != nullptr && p_ccb->p_lcb != nullptr)
      reg.pL2CA_FixedData_Cb(p_ccb->p_lcb->remote_bd_addr, p_sdu);
    else
      GKI_freebuf(p_sdu);
    return;
  }
  // The user may close the channel from inside this call, so callers test the channel again before
  // they go on.
  l2c_csm_execute(p_ccb, L2CEVT_L2CAP_DATA, p_sdu);
}

// Adds one I-frame (control removed, FCS removed) to the SDU being reassembled; the frame is
// consumed either way. FALSE on a protocol fault; the caller decides about the SDU in progress.
bool reassemble_sdu(tL2C_CCB* p_ccb, BT_HDR* p_buf, UINT16 ctrl) {
  tL2C_FCRB& f = p_ccb->fcrb;
  const UINT8 sar = sar_of(ctrl);
  // An SDU in progress accepts only Continuation and End, and without one only Unsegmented and
  // Start are valid. On a mismatch the SDU in progress is left alone: streaming drops it, ERTM
  // ends the channel.
  if (f.p_rx_sdu != nullptr && (sar == L2CAP_FCR_UNSEG_SDU || sar == L2CAP_FCR_START_SDU)) {
    L2CAP_TRACE_WARNING("SAR - got unexpected unsegmented or start SDU  Expected len: %u  Got so far: %u",
                        f.rx_sdu_len, f.p_rx_sdu->len);
    GKI_freebuf(p_buf);
    return false;
  }
  if (f.p_rx_sdu == nullptr && (sar == L2CAP_FCR_CONT_SDU || sar == L2CAP_FCR_END_SDU)) {
    L2CAP_TRACE_WARNING("SAR - got unexpected cont or end SDU");
    GKI_freebuf(p_buf);
    return false;
  }
  if (sar == L2CAP_FCR_UNSEG_SDU) {
    deliver_sdu(p_ccb, p_buf);
    return true;
  }
  if (sar == L2CAP_FCR_START_SDU) {
    // The SDU length must be there in full before it is read and taken off the payload.
    if (p_buf->len < L2CAP_SDU_LEN_LEN) {
      L2CAP_TRACE_WARNING("SAR start packet too short: %u", p_buf->len);
      GKI_freebuf(p_buf);
      return false;
    }
    const UINT16 sdu_len = get16(buf_data(p_buf));
    p_buf->offset = static_cast<UINT16>(p_buf->offset + L2CAP_SDU_LEN_LEN);
    p_buf->len = static_cast<UINT16>(p_buf->len - L2CAP_SDU_LEN_LEN);
    const UINT8 pool = p_ccb->ertm_info.user_rx_pool_id;
    // Checked once, at the Start. The buffer holds the announced length and the check below never
    // lets more than that length in, so the copies cannot run past its end.
    if (sdu_len > p_ccb->max_rx_mtu || BT_HDR_SIZE + static_cast<UINT32>(sdu_len) > GKI_get_pool_bufsize(pool)) {
      L2CAP_TRACE_WARNING("SAR - SDU len: %u  larger than MTU: %u", sdu_len, p_ccb->max_rx_mtu);
      GKI_freebuf(p_buf);
      return false;
    }
    f.p_rx_sdu = static_cast<BT_HDR*>(GKI_getpoolbuf(pool));
    if (f.p_rx_sdu == nullptr) {
      L2CAP_TRACE_ERROR("SAR - no buffer for SDU start user_rx_pool_id:%d", pool);
      GKI_freebuf(p_buf);
      return false;
    }
    f.p_rx_sdu->event = 0;
    f.p_rx_sdu->offset = 0;
    f.p_rx_sdu->len = 0;
    f.p_rx_sdu->layer_specific = 0;
    f.rx_sdu_len = sdu_len;
  }
  BT_HDR* p_sdu = f.p_rx_sdu;
  // The sum is computed as int and so does not wrap at 16 bits.
  if (p_sdu->len + p_buf->len > f.rx_sdu_len) {
    L2CAP_TRACE_ERROR("SAR - SDU len exceeded  Type: %u   Lengths: %u %u %u", sar, p_sdu->len, p_buf->len, f.rx_sdu_len);
    GKI_freebuf(p_buf);
    return false;
  }
  // The End must complete the SDU exactly: with 100 bytes announced and 60 collected it has to
  // bring 40, no fewer.
  if (sar == L2CAP_FCR_END_SDU && p_sdu->len + p_buf->len != f.rx_sdu_len) {
    L2CAP_TRACE_WARNING("SAR - SDU end rcvd but SDU incomplete: %u %u %u", p_sdu->len, p_buf->len, f.rx_sdu_len);
    GKI_freebuf(p_buf);
    return false;
  }
  std::memcpy(buf_data(p_sdu) + p_sdu->len, buf_data(p_buf), p_buf->len);
  p_sdu->len = static_cast<UINT16>(p_sdu->len + p_buf->len);
  GKI_freebuf(p_buf);
  if (sar == L2CAP_FCR_END_SDU) {
    // Forget the SDU before handing it up. If the user closes the channel from the callback,
    // l2c_fcr_cleanup would otherwise free a buffer that is no longer ours.
    f.p_rx_sdu = nullptr;
    deliver_sdu(p_ccb, p_sdu);
  }
  return true;
}

// Harmless without an SDU in progress. Clearing the pointer lets reassembly begin again at the
// next Start or Unsegmented frame.
void drop_rx_sdu(tL2C_CCB* p_ccb) {
  if (p_ccb->fcrb.p_rx_sdu != nullptr) GKI_freebuf(p_ccb->fcrb.p_rx_sdu);
  p_ccb->fcrb.p_rx_sdu = nullptr;
}

// Needed after each step that can run user callbacks or end the channel. Channel blocks come from
// a pool, so in_use can still be read after a release.
bool still_open(const tL2C_CCB* p_ccb) { return p_ccb->in_use && p_ccb->chnl_state == CST_OPEN; }

// Ends a channel whose frame exchange has failed. A fixed channel has no signalling to close it and
// cannot go on with its sequence numbers lost, so the link goes, and each fixed channel's owner is
// told at once, as when the link idles out.
void end_channel(tL2C_CCB* p_ccb) {
  if (p_ccb->local_cid >= L2CAP_BASE_APPL_CID) {
    l2cu_disconnect_chnl(p_ccb);
    return;
  }
  tL2C_LCB* p_lcb = p_ccb->p_lcb;
  L2CAP_TRACE_WARNING("L2CAP - FCR failed on fixed CID: 0x%04x, disconnecting the link", p_ccb->local_cid);
  // Only a connected link is taken down, so a second failure while it is already going does
  // nothing more.
  if (p_lcb == nullptr || p_lcb->link_state != LINK_CONNECTED) return;
  const UINT8 rc = btm_acl_seams.btm_sec_disconnect(p_lcb->handle, HCI_ERR_PEER_USER);
  if (rc != BTM_CMD_STARTED && rc != BTM_SUCCESS) {
    // Security is busy on the link and ends it itself; until then the channel stays as it is.
    L2CAP_TRACE_WARNING("L2CAP - cannot disconnect the link now: %u", rc);
    return;
  }
  // The state changes before the owners are told, so a call back into end_channel from there
  // returns at the check above.
  p_lcb->link_state = LINK_DISCONNECTING;
  l2cu_close_fixed_chnls(p_lcb, HCI_ERR_PEER_USER);
  // The timer covers a disconnect that was started and still has to complete.
  if (rc == BTM_CMD_STARTED) btu_start_timer(&p_lcb->timer_entry, BTU_TTYPE_L2CAP_LINK, l2cb.link_disc_tout);
}

// The S-frame that answers a poll, or that acknowledges.
UINT16 answer_type(const tL2C_CCB* p_ccb) {
  // A missing frame is asked for again in the answer, and this comes before telling the peer that
  // we are busy.
  if (p_ccb->fcrb.srej_sent) return L2CAP_FCR_SUP_SREJ;
  return p_ccb->fcrb.local_busy ? L2CAP_FCR_SUP_RNR : L2CAP_FCR_SUP_RR;
}
// Unlike answer_type this never repeats an SREJ; it only tells the peer how far we are and whether
// we can take more.
UINT16 ack_type(const tL2C_CCB* p_ccb) { return p_ccb->fcrb.local_busy ? L2CAP_FCR_SUP_RNR : L2CAP_FCR_SUP_RR; }

// Copies of sent frames to the retransmission queue: one sequence number or all. FALSE when the
// channel was disconnected for too many tries.
bool retransmit_i_frames(tL2C_CCB* p_ccb, UINT8 tx_seq) {
  tL2C_FCRB& f = p_ccb->fcrb;
  // With max_transmit 3, calls at 0, 1 and 2 tries go through and the one at 3 ends the channel.
  // Zero means no limit, and with nothing unacknowledged there is nothing to give up on.
  // l2c_fcr_proc_tout counts into the same num_tries.
  if (f.waiting_for_ack_q.count != 0 && p_ccb->peer_cfg.fcr.max_transmit != 0 &&
      f.num_tries >= p_ccb->peer_cfg.fcr.max_transmit) {
    L2CAP_TRACE_EVENT("Max Tries Exceeded:  (last_acq: %d  CID: 0x%04x  num_tries: %u (max: %u) ack_q_count: %u",
                      f.last_rx_ack, p_ccb->local_cid, f.num_tries, p_ccb->peer_cfg.fcr.max_transmit,
                      f.waiting_for_ack_q.count);
    end_channel(p_ccb);
    return false;
  }
  if (tx_seq == L2CAP_FCR_RETRANS_ALL) {
    // Copies from an earlier round are thrown away first, or the same frames would go out twice.
    free_queue(&f.retrans_q);
    for (auto* p = static_cast<BT_HDR*>(GKI_getfirst(&f.waiting_for_ack_q)); p != nullptr;
         p = static_cast<BT_HDR*>(GKI_getnext(p))) {
      // The originals stay on the waiting queue until they are acknowledged. They carry no FCS;
      // l2c_fcr_get_next_xmit_sdu_seg refreshes the control word and appends one when the copy
      // leaves.
      BT_HDR* p_copy = clone_buf(p, 0, p->len, p_ccb->ertm_info.fcr_tx_pool_id);
      // Stop at the first failure instead of skipping a frame: what goes out is then an unbroken
      // run from the oldest frame on, without a gap the peer would have to reject.
      if (p_copy == nullptr) break;
      GKI_enqueue(&f.retrans_q, p_copy);
    }
  } else {
    BT_HDR* p_found = nullptr;
    for (auto* p = static_cast<BT_HDR*>(GKI_getfirst(&f.waiting_for_ack_q)); p != nullptr;
         p = static_cast<BT_HDR*>(GKI_getnext(p))) {
      if (tx_seq_of(frame_ctrl(p)) == tx_seq) {
        p_found = p;
        break;
      }
    }
    if (p_found == nullptr) {
      // Not fatal. The request is ignored, but it still counts as a try below if frames are
      // waiting.
      L2CAP_TRACE_ERROR("retransmit_i_frames() UNKNOWN seq: %u  q_count: %u", tx_seq, f.waiting_for_ack_q.count);
    } else if (BT_HDR* p_copy = clone_buf(p_found, 0, p_found->len, p_ccb->ertm_info.fcr_tx_pool_id)) {
      GKI_enqueue(&f.retrans_q, p_copy);
    }
  }
  l2c_link_check_send_pkts(p_ccb->p_lcb, nullptr, nullptr);
  // A timer that is already running keeps its time, so repeated requests cannot push the timeout
  // away for ever.
  if (f.waiting_for_ack_q.count != 0) {
    ++f.num_tries;
    if (!f.mon_retrans_timer.in_use) restart_retrans_timer(p_ccb);
  }
  return true;
}

// On kDisconnected the channel must not be used any further, and the received frame is still the
// caller's to free.
enum class ReqSeq { kOk, kDisconnected };

// The ReqSeq of a received frame: frees what it acknowledges. A ReqSeq behind the last one received
// belongs to a frame that something overtook on the way: its acknowledgement is old news.
ReqSeq process_reqseq(tL2C_CCB* p_ccb, UINT16 ctrl) {
  tL2C_FCRB& f = p_ccb->fcrb;
  // An SREJ without P only names the frame it wants and acknowledges nothing. With P its ReqSeq
  // also acknowledges the frames before that one.
  if (is_s_frame(ctrl) && sup_of(ctrl) == L2CAP_FCR_SUP_SREJ && !(ctrl & L2CAP_FCR_P_BIT)) return ReqSeq::kOk;
  const UINT8 req_seq = req_seq_of(ctrl);
  // With last_rx_ack 62 and ReqSeq 1 three frames are acknowledged: 62, 63 and 0. A ReqSeq one
  // behind gives 63, more than can be waiting unless the window is full at 63, and then takes the
  // branch below that ends the channel.
  const UINT8 num_acked = seq_diff(req_seq, f.last_rx_ack);
  if (num_acked > f.waiting_for_ack_q.count) {
    // Outside [oldest unacknowledged, next to send]: a link delivers in order, so only a faulty
    // peer acknowledges what it already acknowledged or what we never sent.
    L2CAP_TRACE_ERROR("L2CAP eRTM Frame BAD Req_Seq - ctrl_word: 0x%04x  req_seq 0x%02x  last_rx_ack: 0x%02x  QCount: %u",
                      ctrl, req_seq, f.last_rx_ack, f.waiting_for_ack_q.count);
    end_channel(p_ccb);
    return ReqSeq::kDisconnected;
  }
  if (num_acked == 0) return ReqSeq::kOk;
  UINT16 num_sdus = 0;
  // num_acked is at most the queue's count, so each dequeue yields a frame. The queue is in
  // sending order, so the oldest frames go first.
  for (UINT8 i = 0; i < num_acked; ++i) {
    auto* p = static_cast<BT_HDR*>(GKI_dequeue(&f.waiting_for_ack_q));
    const UINT8 sar = sar_of(frame_ctrl(p));
    // An SDU counts as sent when its last frame is acknowledged, so one cut into Start,
    // Continuation and End counts once.
    if (sar == L2CAP_FCR_UNSEG_SDU || sar == L2CAP_FCR_END_SDU) ++num_sdus;
    GKI_freebuf(p);
  }
  f.last_rx_ack = req_seq;
  // Progress gives the remaining frames their full number of tries again.
  f.num_tries = 0;
  // During a poll the timer is the monitor timer and is left running, since only the F bit ends
  // that wait. Otherwise it starts afresh for the frames still unacknowledged, or stays off when
  // none are left.
  if (!f.wait_ack) stop_retrans_timer(p_ccb);
  if (f.waiting_for_ack_q.count != 0 && !f.wait_ack) restart_retrans_timer(p_ccb);
  tL2CA_TX_COMPLETE_CB* p_cb = p_ccb->p_rcb != nullptr ? p_ccb->p_rcb->api.pL2CA_TxComplete_Cb : nullptr;
  if (p_cb != nullptr) {
    // 0xFFFF tells the user that everything has been sent and acknowledged. Otherwise it gets the
    // number of SDUs completed by this acknowledgement, and no call when there was none.
    if (f.waiting_for_ack_q.count == 0 && p_ccb->xmit_hold_q.count == 0)
      p_cb(p_ccb->local_cid, 0xFFFF);
    else if (num_sdus != 0)
      p_cb(p_ccb->local_cid, num_sdus);
  }
  return ReqSeq::kOk;
}

// FALSE when the channel was disconnected.
bool process_s_frame(tL2C_CCB* p_ccb, BT_HDR* p_buf, UINT16 ctrl) {
  tL2C_FCRB& f = p_ccb->fcrb;
  if (p_buf->len != 0) L2CAP_TRACE_WARNING("Incorrect S-frame Length (%d)", p_buf->len);
  // Everything needed is in ctrl, so the buffer can go before the answer asks for one of its own.
  GKI_freebuf(p_buf);
  if (ctrl & L2CAP_FCR_P_BIT) {
    // The peer is polling, so it may have missed our REJ. Clearing the flag lets the next
    // out-of-sequence frame bring out a new one.
    f.rej_sent = FALSE;
    // Set before any retransmission: the first I-frame to leave takes the F bit and clears the
    // flag, and the S-frame at the end is sent only if none did.
    f.send_f_rsp = TRUE;
  }
  bool ok = true;
  switch (sup_of(ctrl)) {
    case L2CAP_FCR_SUP_RR: {
      // Read before it is cleared. The first RR after an RNR sends everything unacknowledged
      // again, as does an RR that answers our poll.
      const bool was_busy = f.remote_busy;
      f.remote_busy = FALSE;
      if ((ctrl & L2CAP_FCR_F_BIT) || was_busy) ok = retransmit_i_frames(p_ccb, L2CAP_FCR_RETRANS_ALL);
      break;
    }
    case L2CAP_FCR_SUP_REJ:
      f.remote_busy = FALSE;
      ok = retransmit_i_frames(p_ccb, L2CAP_FCR_RETRANS_ALL);
      break;
    case L2CAP_FCR_SUP_RNR:
      f.remote_busy = TRUE;
      // A busy peer is not to be polled for frames it has said it cannot take. The S-frame path
      // reaches this point only with no poll outstanding, so no monitor wait is lost.
      stop_retrans_timer(p_ccb);
      break;
    default:  // SREJ
      f.remote_busy = FALSE;
      // Here ReqSeq names the one frame to repeat; the frames behind it stay unacknowledged and
      // are not sent again.
      ok = retransmit_i_frames(p_ccb, req_seq_of(ctrl));
      break;
  }
  if (!ok) {
    L2CAP_TRACE_WARNING("process_s_frame hit_max_retries");
    return false;
  }
  if (f.send_f_rsp) {
    l2c_fcr_send_S_frame(p_ccb, answer_type(p_ccb), L2CAP_FCR_F_BIT);
    f.send_f_rsp = FALSE;
  }
  return true;
}

void hold_frame(tL2C_CCB* p_ccb, BT_HDR* p_buf, UINT16 ctrl) {
  // The control word is already stripped from the data, so it travels in layer_specific. It is
  // read back to find the last held sequence number and when the frame is replayed.
  p_buf->layer_specific = ctrl;
  GKI_enqueue(&p_ccb->fcrb.srej_rcv_hold_q, p_buf);
}

void process_i_frame(tL2C_CCB* p_ccb, BT_HDR* p_buf, UINT16 ctrl, bool from_hold_q) {
  tL2C_FCRB& f = p_ccb->fcrb;
  const UINT8 tx_seq = tx_seq_of(ctrl);
  // The F bit of a held frame was acted on when it first arrived, so it is ignored in the replay.
  // For a new frame it survives only if it answers our poll, and then all unacknowledged frames
  // are repeated.
  if (!from_hold_q && (ctrl & L2CAP_FCR_F_BIT)) {
    if (!retransmit_i_frames(p_ccb, L2CAP_FCR_RETRANS_ALL)) {
      GKI_freebuf(p_buf);
      return;
    }
  }
  // While we are busy only the next frame in order is still taken. Others are dropped and the RNR
  // repeats which one we expect.
  if (f.local_busy && tx_seq != f.next_seq_expected) {
    L2CAP_TRACE_WARNING("Dropping bad I-Frame since we flowed off, tx_seq:%u", tx_seq);
    l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_RNR, 0);
    GKI_freebuf(p_buf);
    return;
  }
  const UINT8 rx_pool = p_ccb->ertm_info.user_rx_pool_id;
  // next_seq_expected has not moved, so to the peer this looks like a frame lost on the way and it
  // will be sent again.
  if (GKI_poolfreecount(rx_pool) == 0) {
    L2CAP_TRACE_WARNING("L2CAP CID: 0x%04x  Dropping I-Frame seq: %u  User RX Pool: %u  (Size: %u)  has no free buffers!!",
                        p_ccb->local_cid, tx_seq, rx_pool, GKI_poolcount(rx_pool));
    GKI_freebuf(p_buf);
    return;
  }
  if (tx_seq != f.next_seq_expected) {
    const UINT8 num_lost = seq_diff(tx_seq, f.next_seq_expected);
    // A distance beyond our window cannot be a new frame. Expecting 10 and getting 9 gives 63, a
    // duplicate; getting 12 gives 2, which means that 10 and 11 are missing.
    if (num_lost >= p_ccb->our_cfg.fcr.tx_win_sz) {
      L2CAP_TRACE_WARNING("process_i_frame() Dropping Duplicate Frame tx_seq:%u  ExpectedTxSeq %u", tx_seq,
                          f.next_seq_expected);
      GKI_freebuf(p_buf);
      return;
    }
    if (f.srej_sent) {
      auto* p_last = static_cast<BT_HDR*>(f.srej_rcv_hold_q.p_last);
      // The hold queue must be without gaps. Expecting 5, frame 6 is held and 5 asked for; 7 then
      // follows and is held too, but 9 would leave a hole and is dropped.
      const UINT8 next_srej = p_last != nullptr ? seq_add(tx_seq_of(p_last->layer_specific), 1) : f.next_seq_expected;
      if (tx_seq == next_srej && f.srej_rcv_hold_q.count < p_ccb->our_cfg.fcr.tx_win_sz) {
        hold_frame(p_ccb, p_buf, ctrl);
      } else {
        L2CAP_TRACE_WARNING("process_i_frame() CID: 0x%04x  frame dropped in Srej Sent next_srej:%u  hold_q.count:%u  win_sz:%u",
                            p_ccb->local_cid, next_srej, f.srej_rcv_hold_q.count, p_ccb->our_cfg.fcr.tx_win_sz);
        // Remembered so that l2c_fcr_proc_pdu sends a REJ for the dropped frames once the single
        // missing one has arrived and the held ones are through.
        f.rej_after_srej = TRUE;
        GKI_freebuf(p_buf);
      }
    } else if (f.rej_sent) {
      // One REJ has already asked for everything from next_seq_expected on. Later frames are
      // dropped without an answer until that frame arrives.
      GKI_freebuf(p_buf);
    } else if (num_lost > 1) {
      GKI_freebuf(p_buf);
      // Two or more frames are missing, so the peer is asked to go back. Nothing is held: this
      // frame comes again in the repeat.
      f.rej_sent = TRUE;
      l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_REJ, 0);
    } else {
      hold_frame(p_ccb, p_buf, ctrl);
      // Exactly one frame is missing. Asking for it alone saves repeating the frames that arrive
      // behind it.
      f.srej_sent = TRUE;
      l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_SREJ, 0);
    }
    stop_ack_timer(p_ccb);
    return;
  }
  f.rej_sent = FALSE;
  f.srej_sent = FALSE;
  // Advanced before the SDU goes up, so that anything the user sends from its data callback
  // already acknowledges this frame.
  f.next_seq_expected = seq_add(tx_seq, 1);
  if (!reassemble_sdu(p_ccb, p_buf, ctrl)) {
    L2CAP_TRACE_ERROR("process_i_frame() CID: 0x%04x  reassembly failed", p_ccb->local_cid);
    // The sequence numbers were in order, so a retransmission would bring the same bad segment
    // again. The channel cannot recover.
    end_channel(p_ccb);
    return;
  }
  if (!still_open(p_ccb)) return;  // the user closed the channel from its data callback
  // With max_held_acks 3 and last_ack_sent 10, frames 10 and 11 give 1 and 2 and only start the
  // timer; frame 12 gives 3 and is acknowledged now. While we are busy no acknowledgement is held
  // back.
  const UINT8 num_to_ack = seq_diff(f.next_seq_expected, f.last_ack_sent);
  if (from_hold_q || (num_to_ack < f.max_held_acks && !f.local_busy)) {
    if (!f.ack_timer.in_use)
      btu_start_quick_timer(&f.ack_timer, BTU_TTYPE_L2CAP_FCR_ACK, L2CAP_FCR_ACK_TOUT_TICKS);
  } else if (p_ccb->xmit_hold_q.count != 0 && !l2c_fcr_is_flow_controlled(p_ccb)) {
    // The next I-frame carries the acknowledgement; the timer covers a scheduler with no credits.
    if (!f.ack_timer.in_use)
      btu_start_quick_timer(&f.ack_timer, BTU_TTYPE_L2CAP_FCR_ACK, L2CAP_FCR_ACK_TOUT_TICKS);
  } else if (f.srej_rcv_hold_q.count == 0) {
    // Not sent while frames are held: their replay follows at once and ends with a single RR for
    // the lot.
    l2c_fcr_send_S_frame(p_ccb, ack_type(p_ccb), 0);
  }
}

void process_stream_frame(tL2C_CCB* p_ccb, BT_HDR* p_buf) {
  tL2C_FCRB& f = p_ccb->fcrb;
  if (fcs_used(p_ccb)) {
    p_buf->len = static_cast<UINT16>(p_buf->len - L2CAP_FCS_LEN);
    // The CRC covers the L2CAP header as well, which still lies in front of the data although the
    // offset points past it.
    const UINT8* p = buf_data(p_buf) - L2CAP_PKT_OVERHEAD;
    if (l2c_fcr_crc16(p, static_cast<UINT16>(p_buf->len + L2CAP_PKT_OVERHEAD)) != get16(buf_data(p_buf) + p_buf->len)) {
      L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  BAD FCS", p_ccb->local_cid);
      GKI_freebuf(p_buf);
      return;
    }
  }
  const UINT16 ctrl = get16(buf_data(p_buf));
  if (is_s_frame(ctrl)) {
    L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  BAD S-frame in streaming mode  ctrl_word: 0x%04x", p_ccb->local_cid, ctrl);
    GKI_freebuf(p_buf);
    return;
  }
  p_buf->offset = static_cast<UINT16>(p_buf->offset + L2CAP_FCR_CTRL_LEN);
  p_buf->len = static_cast<UINT16>(p_buf->len - L2CAP_FCR_CTRL_LEN);
  const UINT8 tx_seq = tx_seq_of(ctrl);
  if (tx_seq != f.next_seq_expected) {
    L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  Lost frames Exp: %u  Got: %u  p_rx_sdu: 0x%08x", p_ccb->local_cid,
                        f.next_seq_expected, tx_seq, static_cast<unsigned>(reinterpret_cast<uintptr_t>(f.p_rx_sdu)));
    // Streaming has no retransmission, so an SDU with a lost segment can never be completed. Its
    // later segments are refused by reassemble_sdu until a Start or Unsegmented frame begins a new
    // one.
    drop_rx_sdu(p_ccb);
  }
  // Follows the frame just received, whatever its number, so one loss is counted once and the next
  // frame is in order again.
  f.next_seq_expected = seq_add(tx_seq, 1);
  if (!reassemble_sdu(p_ccb, p_buf, ctrl) && p_ccb->in_use) drop_rx_sdu(p_ccb);
}

// Finds a channel by its CID alone and does not check the mode; L2CA_FlowControl and
// L2CA_SendTestSFrame test that themselves.
tL2C_CCB* ertm_ccb(UINT16 cid) { return l2cu_find_ccb_by_cid(nullptr, cid); }

}  // namespace

// ----- Frame check ------------------------------------------------------------------------------

UINT16 l2c_fcr_crc16(const UINT8* p, UINT16 len) {
  // Starts from zero and takes one table step per byte, with no final inversion. The single byte
  // 0x01 gives table entry 1, 0xC0C1, and no bytes give 0.
  UINT16 crc = 0;
  for (UINT16 i = 0; i < len; ++i) crc = static_cast<UINT16>((crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFF]);
  return crc;
}

// ----- Configuration ----------------------------------------------------------------------------

BOOLEAN l2c_fcr_chk_chan_modes(tL2C_CCB* p_ccb) {
  // Without a link the peer's features count as none. Modes are only ever taken away here, and
  // FALSE means that not even basic mode was among those allowed.
  const UINT32 peer = p_ccb->p_lcb != nullptr ? p_ccb->p_lcb->peer_ext_fea : 0;
  if (!(peer & L2CAP_EXTFEA_ENH_RETRANS)) p_ccb->ertm_info.allowed_modes &= static_cast<UINT8>(~L2CAP_FCR_CHAN_OPT_ERTM);
  if (!(peer & L2CAP_EXTFEA_STREAM_MODE)) p_ccb->ertm_info.allowed_modes &= static_cast<UINT8>(~L2CAP_FCR_CHAN_OPT_STREAM);
  if (p_ccb->ertm_info.allowed_modes == 0) {
    L2CAP_TRACE_WARNING("L2CAP - Peer does not support our desired channel types");
    return FALSE;
  }
  return TRUE;
}

// Edits the user's request in place. FALSE means it must not be sent: either the channel is being
// disconnected because no mode is left, or the MTU or MPS is out of range. The agreed options are
// saved in our_cfg only at the very end.
BOOLEAN l2c_fcr_adj_our_req_options(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg) {
  L2C_FCR_OPTS& fcr = p_cfg->fcr;
  L2C_ERTM_INFO& ertm = p_ccb->ertm_info;
  if (fcr.mode != ertm.preferred_mode) {
    L2CAP_TRACE_WARNING("l2c_fcr_adj_our_req_options - preferred_mode (%d), does not match mode (%d)",
                        ertm.preferred_mode, fcr.mode);
    // The preferred mode set for the channel wins over the mode in the request.
    fcr.mode = ertm.preferred_mode;
  }
  if (ertm.allowed_modes == L2CAP_FCR_CHAN_OPT_BASIC) {
    if (fcr.mode != L2CAP_FCR_BASIC_MODE)
      L2CAP_TRACE_WARNING("l2c_fcr_adj_our_req_options (mode %d): ERROR: No FCR options set using BASIC mode", fcr.mode);
    fcr.mode = L2CAP_FCR_BASIC_MODE;
  }
  if (!p_cfg->fcr_present) return TRUE;
  // On a reconfiguration the mode is already settled, so the peer's features are not looked at
  // again and our_cfg is left as it is.
  if (p_ccb->config_done & RECONFIG_FLAG) {
    // Configured again: the segment size the peer already sends stays unless the user names one.
    if (fcr.mps == 0) fcr.mps = p_ccb->our_cfg.fcr.mps;
    return TRUE;
  }
  if (!l2c_fcr_chk_chan_modes(p_ccb)) {
    l2cu_disconnect_chnl(p_ccb);
    return FALSE;
  }
  if (ertm.allowed_modes == L2CAP_FCR_CHAN_OPT_BASIC) {
    fcr.mode = L2CAP_FCR_BASIC_MODE;
    // With only basic mode left the options are not sent at all; leaving them out means basic
    // mode.
    p_cfg->fcr_present = FALSE;
    p_cfg->fcs_present = FALSE;
    p_cfg->ext_flow_spec_present = FALSE;
  } else {
    // The order of these two tests matters. Streaming falls back to ERTM first, and the second
    // test then catches an ERTM that is not allowed either and goes to basic.
    if (fcr.mode == L2CAP_FCR_STREAM_MODE && !(ertm.allowed_modes & L2CAP_FCR_CHAN_OPT_STREAM)) {
      L2CAP_TRACE_DEBUG("L2C CFG: mode is STREAM, but peer does not support; Try ERTM");
      fcr.mode = L2CAP_FCR_ERTM_MODE;
    }
    if (fcr.mode == L2CAP_FCR_ERTM_MODE && !(ertm.allowed_modes & L2CAP_FCR_CHAN_OPT_ERTM)) {
      L2CAP_TRACE_DEBUG("L2C CFG: mode is ERTM, but peer does not support; Try BASIC");
      fcr.mode = L2CAP_FCR_BASIC_MODE;
    }
  }
  if (fcr.mode != L2CAP_FCR_BASIC_MODE) {
    // A larger MTU would invite SDUs that reassemble_sdu refuses at their Start frame.
    if (p_cfg->mtu_present && p_cfg->mtu > p_ccb->max_rx_mtu) {
      L2CAP_TRACE_WARNING("L2CAP - MTU: %u  larger than buf size: %u", p_cfg->mtu, p_ccb->max_rx_mtu);
      return FALSE;
    }
    if (fcr.mps == 0) {
      fcr.mps = L2CAP_DEFAULT_ERM_MPS;
    } else if (fcr.mps > p_ccb->max_rx_mtu) {
      L2CAP_TRACE_WARNING("L2CAP - MPS  %u  invalid  MTU: %u", fcr.mps, p_ccb->max_rx_mtu);
      return FALSE;
    }
    if (fcr.mps > L2CAP_MAX_ERM_MPS) fcr.mps = L2CAP_MAX_ERM_MPS;
  } else {
    p_cfg->fcs_present = FALSE;
    p_cfg->ext_flow_spec_present = FALSE;
  }
  // Kept for the answer to the peer's own request and for l2c_fcr_renegotiate_chan, which both
  // compare against it.
  p_ccb->our_cfg.fcr = fcr;
  return TRUE;
}

// Judges the peer's request. When unacceptable, p_cfg is rewritten into our counterproposal and
// peer_cfg stays untouched. Only an accepted request is stored, after its values have been cut to
// what we can send.
UINT8 l2c_fcr_process_peer_cfg_req(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg) {
  // A request without the option asks for basic mode, whatever p_cfg->fcr.mode happens to hold.
  const UINT8 peer_mode = p_cfg->fcr_present ? p_cfg->fcr.mode : L2CAP_FCR_BASIC_MODE;
  L2C_ERTM_INFO& ertm = p_ccb->ertm_info;
  L2CAP_TRACE_EVENT("l2c_fcr_process_peer_cfg_req() CFG fcr_present:%d fcr.mode:%d CCB FCR mode:%d preferred: %u allowed:%u",
                    p_cfg->fcr_present, p_cfg->fcr.mode, p_ccb->our_cfg.fcr.mode, ertm.preferred_mode,
                    ertm.allowed_modes);
  if (p_ccb->p_lcb != nullptr) p_ccb->p_lcb->w4_info_rsp = FALSE;

  UINT8 outcome = L2CAP_PEER_CFG_OK;
  if (peer_mode != L2CAP_FCR_BASIC_MODE && peer_mode != ertm.preferred_mode) {
    const bool unknown_mode = peer_mode != L2CAP_FCR_ERTM_MODE && peer_mode != L2CAP_FCR_STREAM_MODE;
    if (unknown_mode || ertm.preferred_mode == L2CAP_FCR_ERTM_MODE) {
      // Counter with the mode we want.
      p_cfg->fcr_present = TRUE;
      p_cfg->fcr.mode = ertm.preferred_mode;
      // Our own window and number of tries are offered only if our request was for this same mode
      // and has them filled in; otherwise the peer's figures stay in the counterproposal.
      if (p_ccb->our_cfg.fcr.mode == ertm.preferred_mode && p_ccb->our_cfg.fcr.tx_win_sz != 0) {
        p_cfg->fcr.tx_win_sz = p_ccb->our_cfg.fcr.tx_win_sz;
        p_cfg->fcr.max_transmit = p_ccb->our_cfg.fcr.max_transmit;
      }
      outcome = L2CAP_PEER_CFG_UNACCEPTABLE;
    } else if (ertm.preferred_mode == L2CAP_FCR_BASIC_MODE) {
      p_cfg->fcr_present = TRUE;
      p_cfg->fcr = L2C_FCR_OPTS{};
      p_ccb->our_cfg.fcr.rtrans_tout = 0;
      p_ccb->our_cfg.fcr.mon_tout = 0;
      outcome = L2CAP_PEER_CFG_UNACCEPTABLE;
    } else if (!(ertm.allowed_modes & L2CAP_FCR_CHAN_OPT_ERTM)) {
      outcome = L2CAP_PEER_CFG_DISCONNECT;  // the peer wants ERTM, we prefer streaming without it
    }
    if (outcome == L2CAP_PEER_CFG_UNACCEPTABLE) {
      // One counterproposal per channel. A peer that comes back with another unacceptable mode is
      // disconnected, so two stubborn sides cannot go round for ever.
      if (p_ccb->peer_cfg_already_rejected)
        outcome = L2CAP_PEER_CFG_DISCONNECT;
      else
        p_ccb->peer_cfg_already_rejected = TRUE;
    }
  }
  if (outcome == L2CAP_PEER_CFG_OK && peer_mode == L2CAP_FCR_BASIC_MODE &&
      !(ertm.allowed_modes & L2CAP_FCR_CHAN_OPT_BASIC)) {
    L2CAP_TRACE_WARNING("L2CAP - basic mode asked for but not allowed, CID: 0x%04x", p_ccb->local_cid);
    outcome = L2CAP_PEER_CFG_DISCONNECT;
  }
  if (outcome != L2CAP_PEER_CFG_OK) return outcome;

  p_ccb->out_cfg_fcr_present = FALSE;
  if (peer_mode != L2CAP_FCR_BASIC_MODE) {
    if (p_cfg->fcs_present) {
      p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FCS;
      // Sets the peer's bit only. The FCS stays in use until our side's bit is set too.
      if (p_cfg->fcs == 0) p_ccb->bypass_fcs |= L2CAP_FCS_BYPASS_PEERS;
    }
    const UINT16 peer_mtu = p_cfg->mtu_present ? p_cfg->mtu : p_ccb->peer_cfg.mtu;
    // No segment needs to be larger than a whole SDU: an MPS of 1500 with an MTU of 672 becomes
    // 672, and a missing MPS takes the MTU.
    if (p_cfg->fcr.mps == 0 || p_cfg->fcr.mps > peer_mtu) p_cfg->fcr.mps = peer_mtu;
    const UINT16 pool_size = GKI_get_pool_bufsize(ertm.fcr_tx_pool_id);
    const UINT16 max_mps = pool_size > L2CAP_FCR_TX_POOL_OVERHEAD ? static_cast<UINT16>(pool_size - L2CAP_FCR_TX_POOL_OVERHEAD) : 0;
    // Segments and their copies are built in buffers of this pool, so a larger MPS could not be
    // sent at all.
    if (p_cfg->fcr.mps > max_mps) {
      L2CAP_TRACE_WARNING("CFG: Overriding MPS to %d (orig %d)", max_mps, p_cfg->fcr.mps);
      p_cfg->fcr.mps = max_mps;
    }
    // The window is used only in ERTM; streaming keeps the peer's value unread.
    if (peer_mode == L2CAP_FCR_ERTM_MODE) p_cfg->fcr.tx_win_sz = clamp_window(p_cfg->fcr.tx_win_sz);
    p_ccb->out_cfg_fcr_present = TRUE;
  }
  p_ccb->peer_cfg.fcr = p_cfg->fcr;
  // Written on top of the copied options because p_cfg->fcr.mode is not meaningful when the option
  // was absent.
  p_ccb->peer_cfg.fcr.mode = peer_mode;
  if (p_cfg->fcr_present) p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FCR;
  return L2CAP_PEER_CFG_OK;
}

void l2c_fcr_adj_monitor_retran_timeout(tL2C_CCB* p_ccb) {
  // Nothing to set when the answer carries no options, as in basic mode.
  if (!p_ccb->out_cfg_fcr_present) return;
  if (p_ccb->our_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE || p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) {
    p_ccb->our_cfg.fcr.rtrans_tout = L2CAP_ERM_RETRANS_TOUT;
    p_ccb->our_cfg.fcr.mon_tout = L2CAP_ERM_MONITOR_TOUT;
  } else {
    // Streaming neither retransmits nor polls, so both timeouts are announced as zero.
    p_ccb->our_cfg.fcr.rtrans_tout = 0;
    p_ccb->our_cfg.fcr.mon_tout = 0;
  }
  L2CAP_TRACE_DEBUG("l2c_fcr_adj_monitor_retran_timeout: mon_tout:%d, rtrans_tout:%d", p_ccb->our_cfg.fcr.mon_tout,
                    p_ccb->our_cfg.fcr.rtrans_tout);
}

void l2c_fcr_adj_our_rsp_options(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg) {
  // Has to come first: it sets the timeouts in our_cfg that are copied into the answer below. The
  // mode, window, tries and MPS are the peer's own, as accepted or cut down earlier.
  l2c_fcr_adj_monitor_retran_timeout(p_ccb);
  p_cfg->fcr_present = p_ccb->out_cfg_fcr_present;
  if (!p_cfg->fcr_present) return;
  p_cfg->fcr.mode = p_ccb->peer_cfg.fcr.mode;
  p_cfg->fcr.tx_win_sz = p_ccb->peer_cfg.fcr.tx_win_sz;
  p_cfg->fcr.max_transmit = p_ccb->peer_cfg.fcr.max_transmit;
  p_cfg->fcr.mps = p_ccb->peer_cfg.fcr.mps;
  p_cfg->fcr.rtrans_tout = p_ccb->our_cfg.fcr.rtrans_tout;
  p_cfg->fcr.mon_tout = p_ccb->our_cfg.fcr.mon_tout;
}

// TRUE means that the response has been dealt with here, by a new request or by disconnecting.
// FALSE leaves it to the caller.
BOOLEAN l2c_fcr_renegotiate_chan(tL2C_CCB* p_ccb, L2C_CFG_INFO* p_cfg) {
  if (!p_cfg->fcr_present || (p_ccb->config_done & RECONFIG_FLAG)) return FALSE;
  const UINT8 our_mode = p_ccb->our_cfg.fcr.mode;
  const UINT8 peer_mode = p_cfg->fcr.mode;
  if (p_cfg->result == L2CAP_CFG_UNACCEPTABLE_PARAMS && our_mode != peer_mode) {
    // When the last try is used up the result becomes a failure. That rules out another request,
    // and since the modes still differ the channel is disconnected below. The guard keeps a count
    // of 0 from wrapping.
    if (p_ccb->fcr_cfg_tries > 0) --p_ccb->fcr_cfg_tries;
    if (p_ccb->fcr_cfg_tries == 0) {
      p_cfg->result = L2CAP_CFG_FAILED_NO_REASON;
      L2CAP_TRACE_WARNING("l2c_fcr_renegotiate_chan (Max retries exceeded)");
    }
  }
  bool can_renegotiate = false;
  if (p_cfg->result == L2CAP_CFG_UNACCEPTABLE_PARAMS) {
    const UINT8 allowed = p_ccb->ertm_info.allowed_modes;
    // The mode only ever moves down, from streaming to ERTM or from either to basic, so the
    // exchange must come to an end.
    if (our_mode == L2CAP_FCR_STREAM_MODE && peer_mode == L2CAP_FCR_ERTM_MODE && (allowed & L2CAP_FCR_CHAN_OPT_ERTM)) {
      L2CAP_TRACE_DEBUG("l2c_fcr_renegotiate_chan(Trying ERTM)");
      p_ccb->our_cfg.fcr.mode = L2CAP_FCR_ERTM_MODE;
      can_renegotiate = true;
    } else if ((our_mode == L2CAP_FCR_STREAM_MODE || our_mode == L2CAP_FCR_ERTM_MODE) &&
               (allowed & L2CAP_FCR_CHAN_OPT_BASIC)) {
      L2CAP_TRACE_DEBUG("l2c_fcr_renegotiate_chan(Trying Basic)");
      p_ccb->our_cfg.fcr.mode = L2CAP_FCR_BASIC_MODE;
      can_renegotiate = true;
    }
  }
  if (can_renegotiate) {
    L2C_CFG_INFO& our = p_ccb->our_cfg;
    our.fcr_present = TRUE;
    if (our.fcr.mode == L2CAP_FCR_BASIC_MODE) {
      our.fcs_present = FALSE;
      our.ext_flow_spec_present = FALSE;
      if (our.mtu_present && our.mtu > L2CAP_MTU_SIZE) {
        L2CAP_TRACE_WARNING("L2CAP - adjust MTU: %u too large", our.mtu);
        our.mtu = L2CAP_MTU_SIZE;
      }
    } else if (our.fcr.mps == 0) {
      our.fcr.mps = L2CAP_DEFAULT_ERM_MPS;
    }
    // A copy, so that the result and flags of the request do not end up in our_cfg.
    L2C_CFG_INFO req = our;
    req.result = L2CAP_CFG_OK;
    req.flags = 0;
    l2cu_process_our_cfg_req(p_ccb, &req);
    l2cu_send_peer_config_req(p_ccb, &req);
    // The new request opens another round, which gets the full configuration time.
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CFG_TIMEOUT);
    return TRUE;
  }
  if (our_mode != peer_mode) {
    L2CAP_TRACE_WARNING("L2C CFG:  Channels incompatible (local %d, peer %d)", our_mode, peer_mode);
    l2cu_disconnect_chnl(p_ccb);
    return TRUE;  // the channel is gone: nothing more to tell about this response
  }
  return FALSE;
}

void l2cu_adjust_out_mps(tL2C_CCB* p_ccb) {
  const UINT16 peer_mps = p_ccb->peer_cfg.fcr.mps;
  const UINT16 packet_size = l2c_link_acl_data_size(p_ccb->p_lcb);
  constexpr UINT16 kFrameOverhead = L2CAP_FCR_OVERHEAD;
  // Without this the subtraction below would wrap, and a size equal to the overhead would divide
  // by zero.
  if (packet_size <= kFrameOverhead) {
    L2CAP_TRACE_ERROR("l2cu_adjust_out_mps bad packet size: %u  will use MPS: %u", packet_size, peer_mps);
    p_ccb->tx_mps = peer_mps;
    return;
  }
  const UINT16 per_packet = static_cast<UINT16>(packet_size - kFrameOverhead);
  // A large MPS is cut to a whole multiple of what one ACL packet carries. With packets of 339
  // bytes and 10 of overhead that is 329, so an MPS of 1010 becomes 3 * 329 = 987. An MPS below
  // one packet's share is used as it is.
  p_ccb->tx_mps = peer_mps < per_packet ? peer_mps : static_cast<UINT16>(peer_mps / per_packet * per_packet);
}

// ----- Transmit ---------------------------------------------------------------------------------

BOOLEAN l2c_fcr_is_flow_controlled(tL2C_CCB* p_ccb) {
  // Only ERTM has a window; the other modes are never held back here.
  if (!is_ertm(p_ccb)) return FALSE;
  return p_ccb->fcrb.remote_busy || p_ccb->fcrb.waiting_for_ack_q.count >= p_ccb->peer_cfg.fcr.tx_win_sz;
}

BOOLEAN l2c_fcr_has_sendable(tL2C_CCB* p_ccb) {
  const tL2C_FCRB& f = p_ccb->fcrb;
  if (f.wait_ack || f.remote_busy) return FALSE;
  // Retransmissions skip the window check, because their originals already count in it.
  if (f.retrans_q.count != 0) return TRUE;
  if (p_ccb->xmit_hold_q.count == 0) return FALSE;
  // A new I-frame needs a copy for retransmission, which clone_buf would refuse at this fill
  // level. Better to leave it queued.
  if (p_ccb->ertm_info.fcr_tx_pool_id == L2CAP_FCR_POOL_HCI_ACL &&
      GKI_poolutilization(L2CAP_FCR_POOL_HCI_ACL) > L2CAP_FCR_CLONE_MAX_UTIL_PCT)
    return FALSE;
  return !l2c_fcr_is_flow_controlled(p_ccb);
}

void l2c_fcr_start_timer(tL2C_CCB* p_ccb) {
  if (is_ertm(p_ccb)) restart_retrans_timer(p_ccb);
}

// Returns the next frame, starting at its L2CAP header, with FCS but without ACL header. Repeats
// come before new data, so frames leave in sequence. nullptr means there is nothing to send now,
// no buffer, or a frame dropped by the test hook.
BT_HDR* l2c_fcr_get_next_xmit_sdu_seg(tL2C_CCB* p_ccb, UINT16 max_packet_length) {
  tL2C_FCRB& f = p_ccb->fcrb;
  const bool ertm = is_ertm(p_ccb);

  if (auto* p_buf = static_cast<BT_HDR*>(GKI_dequeue(&f.retrans_q))) {
    // A retransmission: same TxSeq and SAR, the current ReqSeq and F, a fresh FCS.
    UINT8* p = buf_data(p_buf);
    UINT16 ctrl = get16(p + L2CAP_PKT_OVERHEAD);
    // With TxSeq 6 and an old ReqSeq of 10 the word is 0x0A0C. The mask leaves 0x000C, and a
    // current ReqSeq of 12 makes it 0x0C0C.
    ctrl &= static_cast<UINT16>(L2CAP_FCR_TX_SEQ_BITS | L2CAP_FCR_SAR_BITS);
    ctrl |= static_cast<UINT16>(f.next_seq_expected << L2CAP_FCR_REQ_SEQ_BITS_SHIFT);
    if (f.send_f_rsp) {
      ctrl |= L2CAP_FCR_F_BIT;
      f.send_f_rsp = FALSE;
    }
    // The frame acknowledges all we have received, so a delayed acknowledgement is no longer due.
    f.last_ack_sent = f.next_seq_expected;
    stop_ack_timer(p_ccb);
    set16(p + L2CAP_PKT_OVERHEAD, ctrl);
    append_fcs(p_ccb, p_buf);
    p_buf->event = p_ccb->local_cid;
    if (test_hits(p_ccb, p_buf, false, false)) {
      GKI_freebuf(p_buf);
      return nullptr;
    }
    return p_buf;
  }

  UINT16 seg_size = p_ccb->tx_mps;
  // With tx_mps 1010 and a caller's limit of 500, 500 is below 1022 and segments become 488 bytes.
  // A limit of 12 or less is ignored.
  if (max_packet_length > L2CAP_FCR_MAX_PKT_OVERHEAD && max_packet_length < seg_size + L2CAP_FCR_MAX_PKT_OVERHEAD)
    seg_size = static_cast<UINT16>(max_packet_length - L2CAP_FCR_MAX_PKT_OVERHEAD);
  if (seg_size == 0) return nullptr;

  auto* p_sdu = static_cast<BT_HDR*>(GKI_getfirst(&p_ccb->xmit_hold_q));
  if (p_sdu == nullptr) return nullptr;
  BT_HDR* p_frame;
  UINT8 sar;
  if (p_sdu->len > seg_size) {
    const bool first = !f.sdu_segmenting;
    const UINT8 pool = p_ccb->ertm_info.fcr_tx_pool_id;
    const UINT32 needed = BT_HDR_SIZE + L2CAP_FCR_HEADROOM + static_cast<UINT32>(seg_size) + L2CAP_FCS_LEN;
    p_frame = needed <= GKI_get_pool_bufsize(pool) ? static_cast<BT_HDR*>(GKI_getpoolbuf(pool)) : nullptr;
    if (p_frame == nullptr) {
      L2CAP_TRACE_ERROR("L2CAP - cannot get buffer, for segmentation, pool: %u", pool);
      // Nothing has changed yet: the SDU is still at the head of the queue and no sequence number
      // is used, so a later call can try again.
      return nullptr;
    }
    p_frame->event = 0;
    p_frame->layer_specific = p_sdu->layer_specific;
    // The MPS bounds the payload; a Start's SDU length comes on top of it, in the head room.
    const UINT16 data_len = seg_size;
    p_frame->offset = L2CAP_FCR_HEADROOM;
    p_frame->len = data_len;
    std::memcpy(buf_data(p_frame), buf_data(p_sdu), data_len);
    if (first) {
      // A Start carries the SDU's total length in front of its payload.
      p_frame->offset = static_cast<UINT16>(p_frame->offset - L2CAP_SDU_LEN_LEN);
      p_frame->len = static_cast<UINT16>(p_frame->len + L2CAP_SDU_LEN_LEN);
      set16(buf_data(p_frame), p_sdu->len);  // nothing has left yet: this is the whole SDU
      sar = L2CAP_FCR_START_SDU;
    } else {
      sar = L2CAP_FCR_CONT_SDU;
    }
    // The SDU stays at the head and shrinks from the front. With 2500 bytes and segments of 1000
    // the calls yield a Start of 1000, a Continuation of 1000 and an End of 500. An SDU that fits
    // exactly goes out whole.
    p_sdu->offset = static_cast<UINT16>(p_sdu->offset + data_len);
    p_sdu->len = static_cast<UINT16>(p_sdu->len - data_len);
    f.sdu_segmenting = TRUE;
  } else {
    GKI_dequeue(&p_ccb->xmit_hold_q);
    sar = f.sdu_segmenting ? L2CAP_FCR_END_SDU : L2CAP_FCR_UNSEG_SDU;
    f.sdu_segmenting = FALSE;
    // The SDU's own buffer becomes the frame; it is copied only when it lacks room for the headers
    // in front or the FCS behind.
    p_frame = with_room(p_sdu, L2CAP_FCR_HEADROOM, L2CAP_FCS_LEN);
    if (p_frame == nullptr) {
      L2CAP_TRACE_ERROR("L2CAP - cannot get buffer, for segmentation, pool: %u", p_ccb->ertm_info.fcr_tx_pool_id);
      GKI_freebuf(p_sdu);
      return nullptr;
    }
  }
  // The hold queue may just have become shorter, so this is the point to look at congestion again.
  l2cu_check_channel_congestion(p_ccb);

  // L2CAP header and control field.
  p_frame->offset = static_cast<UINT16>(p_frame->offset - L2CAP_PKT_OVERHEAD - L2CAP_FCR_CTRL_LEN);
  p_frame->len = static_cast<UINT16>(p_frame->len + L2CAP_PKT_OVERHEAD + L2CAP_FCR_CTRL_LEN);
  UINT8* p = buf_data(p_frame);
  // Counts the control field, payload and FCS but not the L2CAP header: 1000 bytes of a
  // Continuation with FCS give 1004. The FCS must be included now although it is appended later,
  // since the CRC covers this field.
  const UINT16 l2cap_len = static_cast<UINT16>(p_frame->len - L2CAP_PKT_OVERHEAD + (fcs_used(p_ccb) ? L2CAP_FCS_LEN : 0));
  set16(p, l2cap_len);
  set16(p + 2, p_ccb->remote_cid);
  // A Start with TxSeq 5 gives 0x400A. In streaming mode ReqSeq and F stay zero.
  UINT16 ctrl = static_cast<UINT16>((sar << L2CAP_FCR_SAR_BITS_SHIFT) | (f.next_tx_seq << L2CAP_FCR_TX_SEQ_BITS_SHIFT));
  f.next_tx_seq = seq_add(f.next_tx_seq, 1);
  if (ertm) {
    if (f.send_f_rsp) {
      ctrl |= L2CAP_FCR_F_BIT;
      f.send_f_rsp = FALSE;
    }
    ctrl |= static_cast<UINT16>(f.next_seq_expected << L2CAP_FCR_REQ_SEQ_BITS_SHIFT);
    f.last_ack_sent = f.next_seq_expected;
    stop_ack_timer(p_ccb);
  }
  set16(p + L2CAP_PKT_OVERHEAD, ctrl);
  p_frame->event = p_ccb->local_cid;

  if (ertm) {
    // Copied before the FCS is added, because a retransmission changes ReqSeq and F and needs a
    // new one.
    BT_HDR* p_copy = clone_buf(p_frame, 0, p_frame->len, p_ccb->ertm_info.fcr_tx_pool_id);
    if (p_copy == nullptr) {
      L2CAP_TRACE_ERROR("L2CAP - no buffer for xmit cloning, CID: 0x%04x  Pool: %u  Count: %u", p_ccb->local_cid,
                        p_ccb->ertm_info.fcr_tx_pool_id, GKI_poolfreecount(p_ccb->ertm_info.fcr_tx_pool_id));
      // The frame waits for its acknowledgement itself; the retransmission timer sends it again.
      GKI_enqueue(&f.waiting_for_ack_q, p_frame);
      p_frame = nullptr;
    } else {
      GKI_enqueue(&f.waiting_for_ack_q, p_copy);
    }
    // Started by the first unacknowledged frame and not pushed back by those that follow.
    if (!f.mon_retrans_timer.in_use) restart_retrans_timer(p_ccb);
    if (p_frame == nullptr) return nullptr;
  }
  append_fcs(p_ccb, p_frame);
  // Dropped only after all the bookkeeping is done, so the effect is that of a frame lost in the
  // air and recovery can be exercised.
  if (test_hits(p_ccb, p_frame, false, false)) {
    GKI_freebuf(p_frame);
    return nullptr;
  }
  return p_frame;
}

// Sends one S-frame with the current next_seq_expected as ReqSeq, so it also reports what we have
// received. With P set it opens a poll: wait_ack then holds back I-frames until a frame with F
// arrives. Does nothing unless the channel is open.
void l2c_fcr_send_S_frame(tL2C_CCB* p_ccb, UINT16 function_code, UINT16 pf_bit) {
  if (p_ccb->chnl_state != CST_OPEN || p_ccb->p_lcb == nullptr) return;
  tL2C_FCRB& f = p_ccb->fcrb;
  // Swallowed before any state changes: no acknowledgement is noted and no poll begins.
  if (f.bypass_sframe_active && f.bypass_sframe_count > 0) {
    --f.bypass_sframe_count;
    if (f.bypass_sframe_count == 0) f.bypass_sframe_active = FALSE;
    L2CAP_TRACE_WARNING("l2c_bypass_sframe_packet (count %d)", f.bypass_sframe_count);
    return;
  }
  auto* p_buf = static_cast<BT_HDR*>(GKI_getpoolbuf(L2CAP_FCR_SFRAME_POOL));
  if (p_buf == nullptr) {
    L2CAP_TRACE_ERROR("l2c_fcr_send_S_frame(No Resources) cid 0x%04x, Type: 0x%4x", p_ccb->local_cid, function_code);
    return;
  }
  // A REJ with ReqSeq 5 gives 0x0505; an RR with P and the same ReqSeq gives 0x0511.
  const UINT16 ctrl = static_cast<UINT16>(pf_bit | (function_code << L2CAP_FCR_SUP_SHIFT) |
                                          (f.next_seq_expected << L2CAP_FCR_REQ_SEQ_BITS_SHIFT) | L2CAP_FCR_S_FRAME_BIT);
  p_buf->event = 0;
  p_buf->offset = HCI_DATA_PREAMBLE_SIZE;
  p_buf->len = L2CAP_PKT_OVERHEAD + L2CAP_FCR_CTRL_LEN;
  p_buf->layer_specific = L2CAP_NON_FLUSHABLE_PKT;
  UINT8* p = buf_data(p_buf);
  set16(p, static_cast<UINT16>(L2CAP_FCR_CTRL_LEN + (fcs_used(p_ccb) ? L2CAP_FCS_LEN : 0)));
  set16(p + 2, p_ccb->remote_cid);
  set16(p + 4, ctrl);
  append_fcs(p_ccb, p_buf);
  const bool warn = function_code == L2CAP_FCR_SUP_REJ || function_code == L2CAP_FCR_SUP_SREJ;
  if (warn || l2cb.l2cap_trace_level >= BT_TRACE_LEVEL_EVENT) {
    const UINT32 type = warn ? L2CAP_TRACE_TYPE_WARNING : L2CAP_TRACE_TYPE_EVENT;
    TraceMsg(type, "L2CAP eRTM Tx S-frame  CID: 0x%04x  ctrlword: 0x%04x  Type: %s  ReqSeq: %u  P: %u  F: %u",
             p_ccb->local_cid, ctrl, kSupNames[function_code & 3], f.next_seq_expected, (ctrl & L2CAP_FCR_P_BIT) ? 1 : 0,
             (ctrl & L2CAP_FCR_F_BIT) ? 1 : 0);
    TraceMsg(type, "                  Buf Len: %u", p_buf->len);
  }
  f.last_ack_sent = f.next_seq_expected;
  stop_ack_timer(p_ccb);
  if (pf_bit & L2CAP_FCR_P_BIT) {
    // Must be set before the timer is started, which then takes the monitor timeout instead of the
    // retransmission timeout.
    f.wait_ack = TRUE;
    restart_retrans_timer(p_ccb);
  }
  if (test_hits(p_ccb, p_buf, false, true)) {
    GKI_freebuf(p_buf);
    return;
  }
  l2cu_set_acl_hci_header(p_buf, p_ccb);
  l2c_link_check_send_pkts(p_ccb->p_lcb, nullptr, p_buf);
}

// ----- Receive ----------------------------------------------------------------------------------

void l2c_fcr_proc_pdu(tL2C_CCB* p_ccb, BT_HDR* p_buf) {
  tL2C_FCRB& f = p_ccb->fcrb;
  // Guards the subtractions below, which would wrap on a shorter frame.
  const UINT16 min_len = static_cast<UINT16>(L2CAP_FCR_CTRL_LEN + (fcs_used(p_ccb) ? L2CAP_FCS_LEN : 0));
  if (p_buf->len < min_len) {
    L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  Len too short: %u", p_ccb->local_cid, p_buf->len);
    GKI_freebuf(p_buf);
    return;
  }
  if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_STREAM_MODE) {
    process_stream_frame(p_ccb, p_buf);
    return;
  }
  UINT16 ctrl = get16(buf_data(p_buf));
  if (is_s_frame(ctrl)) {
    const bool warn = sup_of(ctrl) == L2CAP_FCR_SUP_REJ || sup_of(ctrl) == L2CAP_FCR_SUP_SREJ;
    if (warn || l2cb.l2cap_trace_level >= BT_TRACE_LEVEL_EVENT)
      TraceMsg(warn ? L2CAP_TRACE_TYPE_WARNING : L2CAP_TRACE_TYPE_EVENT,
               "L2CAP eRTM Rx S-frame: cid: 0x%04x  Len: %u  Type: %s  ReqSeq: %u  P: %u  F: %u", p_ccb->local_cid,
               p_buf->len, kSupNames[sup_of(ctrl)], req_seq_of(ctrl), (ctrl & L2CAP_FCR_P_BIT) ? 1 : 0,
               (ctrl & L2CAP_FCR_F_BIT) ? 1 : 0);
  } else {
    L2CAP_TRACE_EVENT("L2CAP eRTM Rx I-frame: cid: 0x%04x  Len: %u  SAR: %-12s  TxSeq: %u  ReqSeq: %u  F: %u",
                      p_ccb->local_cid, p_buf->len, kSarNames[sar_of(ctrl)], tx_seq_of(ctrl), req_seq_of(ctrl),
                      (ctrl & L2CAP_FCR_F_BIT) ? 1 : 0);
  }
  // Comes before the FCS check, which is what has to notice a frame that the hook has corrupted.
  if (test_hits(p_ccb, p_buf, true, is_s_frame(ctrl))) {
    GKI_freebuf(p_buf);
    return;
  }
  if (fcs_used(p_ccb)) {
    p_buf->len = static_cast<UINT16>(p_buf->len - L2CAP_FCS_LEN);
    const UINT8* p = buf_data(p_buf) - L2CAP_PKT_OVERHEAD;
    if (l2c_fcr_crc16(p, static_cast<UINT16>(p_buf->len + L2CAP_PKT_OVERHEAD)) != get16(buf_data(p_buf) + p_buf->len)) {
      L2CAP_TRACE_WARNING("Rx L2CAP PDU: CID: 0x%04x  BAD FCS", p_ccb->local_cid);
      GKI_freebuf(p_buf);
      return;
    }
  }
  p_buf->offset = static_cast<UINT16>(p_buf->offset + L2CAP_FCR_CTRL_LEN);
  p_buf->len = static_cast<UINT16>(p_buf->len - L2CAP_FCR_CTRL_LEN);

  if (!f.wait_ack) {
    // An F bit answers a poll. With none outstanding it means nothing and must not set off a
    // retransmission of everything.
    ctrl &= static_cast<UINT16>(~L2CAP_FCR_F_BIT);
  } else if (ctrl & L2CAP_FCR_F_BIT) {
    f.wait_ack = FALSE;
    // If frames are still waiting the tries are kept; only an acknowledgement that makes progress
    // clears them.
    if (f.waiting_for_ack_q.count == 0) f.num_tries = 0;
    stop_retrans_timer(p_ccb);
    // The frame answers our poll, so it is not treated as a poll as well.
    if (is_s_frame(ctrl)) ctrl &= static_cast<UINT16>(~L2CAP_FCR_P_BIT);
  } else if (is_s_frame(ctrl)) {
    // Only the F-bit answers our poll; a poll of the peer meanwhile is answered at once.
    if (ctrl & L2CAP_FCR_P_BIT) {
      l2c_fcr_send_S_frame(p_ccb, answer_type(p_ccb), L2CAP_FCR_F_BIT);
      // The peer is alive and polling too, so our own poll is repeated after a second rather than
      // after the whole monitor timeout.
      btu_start_quick_timer(&f.mon_retrans_timer, BTU_TTYPE_L2CAP_CHNL, L2CAP_FCR_MON_RESTART_TICKS);
    }
    GKI_freebuf(p_buf);
    return;
  }
  // An I-frame without the F-bit while our poll is unanswered is still received: dropping it let
  // two sides that poll each other through a lossy air drop every retransmission of the frame the
  // other one waits for, until its tries ran out. Sending stays held until the F-bit comes.

  const ReqSeq ack = process_reqseq(p_ccb, ctrl);
  // The acknowledgement is handled before the payload, for both kinds of frame, so that the window
  // and the retransmission queue are up to date for what follows.
  if (ack == ReqSeq::kDisconnected) {
    GKI_freebuf(p_buf);
    return;
  }
  if (is_s_frame(ctrl)) {
    // process_s_frame has freed the buffer in either case.
    if (!process_s_frame(p_ccb, p_buf, ctrl)) return;
  } else {
    process_i_frame(p_ccb, p_buf, ctrl, false);
  }
  if (!still_open(p_ccb)) return;

  // Frames held behind a lost one follow once it has arrived.
  if (!f.local_busy && !f.srej_sent && f.srej_rcv_hold_q.count != 0) {
    // Work from a private copy of the queue. A replayed frame can be held again, and it then lands
    // in the fresh queue instead of the one being emptied.
    tGKI_BUF_Q work = f.srej_rcv_hold_q;
    GKI_init_queue(&f.srej_rcv_hold_q);
    while (auto* p_held = static_cast<BT_HDR*>(GKI_dequeue(&work))) {
      if (!still_open(p_ccb) || f.srej_sent) {
        // A new gap: keep the rest for after it.
        if (still_open(p_ccb)) {
          GKI_enqueue(&f.srej_rcv_hold_q, p_held);
        } else {
          // Cleanup of the channel cannot see this private list, so the rest has to be freed here.
          GKI_freebuf(p_held);
        }
        continue;
      }
      const UINT16 held_ctrl = p_held->layer_specific;
      // The field was only lent to the control word and is cleared before the buffer goes up to
      // the user.
      p_held->layer_specific = 0;
      L2CAP_TRACE_DEBUG("l2c_fcr_proc_pdu() CID: 0x%04x  Process Buffer from SREJ_Hold_Q   TxSeq: %u  Expected_Seq: %u",
                        p_ccb->local_cid, tx_seq_of(held_ctrl), f.next_seq_expected);
      process_i_frame(p_ccb, p_held, held_ctrl, true);
    }
    if (!still_open(p_ccb)) return;
    // Now ask for the frames that were dropped behind the held ones, all in one go.
    if (f.rej_after_srej && !f.srej_sent) {
      f.rej_after_srej = FALSE;
      f.rej_sent = TRUE;
      l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_REJ, 0);
    }
    // Replayed frames only start the acknowledgement timer; this single RR acknowledges the whole
    // batch at once.
    if (f.srej_rcv_hold_q.count == 0 && !f.srej_sent && !f.rej_sent && !f.local_busy) {
      if (f.next_seq_expected != f.last_ack_sent)
        l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_RR, 0);
      else
        L2CAP_TRACE_DEBUG("l2c_fcr_proc_pdu() not sending RR CID: 0x%04x  local_busy:%d rej_sent:%d srej_sent:%d Expected_Seq:%u Last_Ack:%u",
                          p_ccb->local_cid, f.local_busy, f.rej_sent, f.srej_sent, f.next_seq_expected, f.last_ack_sent);
    }
  }
  // The acknowledgement may have opened the window, or the peer may no longer be busy, so give
  // waiting frames a chance to go.
  if ((f.retrans_q.count != 0 || p_ccb->xmit_hold_q.count != 0) && !f.wait_ack && !l2c_fcr_is_flow_controlled(p_ccb))
    l2c_link_check_send_pkts(p_ccb->p_lcb, nullptr, nullptr);
}

// ----- Timers -----------------------------------------------------------------------------------

void l2c_fcr_proc_tout(tL2C_CCB* p_ccb) {
  tL2C_FCRB& f = p_ccb->fcrb;
  if (!is_ertm(p_ccb)) return;
  // Runs for the retransmission and the monitor timeout alike. With max_transmit 3 three expiries
  // send a poll and the fourth ends the channel, unless an acknowledgement has cleared the count
  // in between. Zero means no limit.
  ++f.num_tries;
  if (p_ccb->peer_cfg.fcr.max_transmit != 0 && f.num_tries > p_ccb->peer_cfg.fcr.max_transmit) {
    L2CAP_TRACE_WARNING("l2c_fcr_proc_tout CID: 0x%04x  num_tries: %u (max: %u)  disconnecting", p_ccb->local_cid,
                        f.num_tries, p_ccb->peer_cfg.fcr.max_transmit);
    end_channel(p_ccb);
    return;
  }
  // The poll goes out even while a REJ or SREJ of ours is outstanding: should that have been lost,
  // the poll's answer is all that gets either direction going again.
  l2c_fcr_send_S_frame(p_ccb, ack_type(p_ccb), L2CAP_FCR_P_BIT);
}

void l2c_fcr_proc_ack_tout(tL2C_CCB* p_ccb) {
  tL2C_FCRB& f = p_ccb->fcrb;
  // No separate acknowledgement goes out while our own poll is unanswered.
  if (p_ccb->chnl_state != CST_OPEN || f.wait_ack) return;
  // An I-frame or S-frame may have carried the acknowledgement already, and then there is nothing
  // to say.
  if (f.last_ack_sent != f.next_seq_expected) l2c_fcr_send_S_frame(p_ccb, ack_type(p_ccb), 0);
}

void l2c_fcr_init_fixed_ccb(tL2C_CCB* p_ccb, const L2C_FCR_OPTS& opts) {
  // Nothing is negotiated on a fixed channel: the registration's options are both sides', and
  // every buffer comes from the ACL pool.
  p_ccb->our_cfg.fcr = opts;
  p_ccb->peer_cfg.fcr = opts;
  p_ccb->our_cfg.fcr_present = TRUE;
  p_ccb->peer_cfg.fcr_present = TRUE;
  p_ccb->ertm_info.preferred_mode = opts.mode;
  p_ccb->ertm_info.user_rx_pool_id = L2CAP_FCR_POOL_HCI_ACL;
  p_ccb->ertm_info.user_tx_pool_id = L2CAP_FCR_POOL_HCI_ACL;
  p_ccb->ertm_info.fcr_rx_pool_id = L2CAP_FCR_POOL_HCI_ACL;
  p_ccb->ertm_info.fcr_tx_pool_id = L2CAP_FCR_POOL_HCI_ACL;
  const UINT16 pool_size = GKI_get_pool_bufsize(L2CAP_FCR_POOL_HCI_ACL);
  p_ccb->max_rx_mtu = pool_size > L2CAP_MAX_RX_MTU_OVERHEAD ? static_cast<UINT16>(pool_size - L2CAP_MAX_RX_MTU_OVERHEAD) : 0;
  // Only the sending side's window is clamped.
  if (opts.mode == L2CAP_FCR_ERTM_MODE) p_ccb->peer_cfg.fcr.tx_win_sz = clamp_window(opts.tx_win_sz);
  // A registration without an MPS would cut SDUs into empty frames.
  UINT16 mps = opts.mps != 0 ? opts.mps : L2CAP_DEFAULT_ERM_MPS;
  // The floor of 1 keeps the segment size from being zero even with a tiny pool.
  const UINT16 mps_max = pool_size > L2CAP_FCR_TX_POOL_OVERHEAD ? static_cast<UINT16>(pool_size - L2CAP_FCR_TX_POOL_OVERHEAD) : 1;
  p_ccb->tx_mps = std::min(mps, mps_max);
  // Acknowledge after a third of the window: 10 gives 3. A window below 3 gives 0, which means
  // that each frame is acknowledged at once.
  p_ccb->fcrb.max_held_acks = static_cast<UINT8>(p_ccb->peer_cfg.fcr.tx_win_sz / 3);
}

void l2c_fcr_cleanup(tL2C_CCB* p_ccb) {
  tL2C_FCRB& f = p_ccb->fcrb;
  // Timers first, then the buffers, then the memset: once the block is zeroed the queue heads and
  // the SDU pointer are gone and the buffers could not be freed. The zeroed queues are empty.
  btu_stop_quick_timer(&f.mon_retrans_timer);
  btu_stop_quick_timer(&f.ack_timer);
  drop_rx_sdu(p_ccb);
  free_queue(&f.waiting_for_ack_q);
  free_queue(&f.srej_rcv_hold_q);
  free_queue(&f.retrans_q);
  std::memset(&f, 0, sizeof(f));
  // The memset has also wiped the link from each timer back to its channel, which has to be put
  // back for the next use.
  f.ack_timer.param = reinterpret_cast<uintptr_t>(p_ccb);
  f.mon_retrans_timer.param = reinterpret_cast<uintptr_t>(p_ccb);
}

// ----- API --------------------------------------------------------------------------------------

BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled) {
  tL2C_CCB* p_ccb = ertm_ccb(cid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_WARNING("L2CA_FlowControl(%d)  No CCB for CID: 0x%04x", data_enabled, cid);
    return FALSE;
  }
  if (p_ccb->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) {
    L2CAP_TRACE_EVENT("L2CA_FlowControl()  invalid mode:%d", p_ccb->peer_cfg.fcr.mode);
    return FALSE;
  }
  tL2C_FCRB& f = p_ccb->fcrb;
  const BOOLEAN busy = data_enabled ? FALSE : TRUE;
  // Repeating the current setting sends nothing.
  if (f.local_busy != busy) {
    f.local_busy = busy;
    // During a poll only the flag changes; the next S-frame picks it up through ack_type.
    // Otherwise going busy sends an RNR, and being ready again sends an RR with P, so the peer has
    // to answer and a lost RR is noticed by the monitor timer.
    if (p_ccb->chnl_state == CST_OPEN && !f.wait_ack) {
      if (busy)
        l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_RNR, 0);
      else
        l2c_fcr_send_S_frame(p_ccb, L2CAP_FCR_SUP_RR, L2CAP_FCR_P_BIT);
    }
  }
  return TRUE;
}

UINT16 L2CA_SetupErtmTest(UINT16 cid, UINT8 type, UINT8 is_rx, UINT8 freq, UINT16 count) {
  tL2C_CCB* p_ccb = nullptr;
  if (cid == 0) {
    // CID 0 selects the first channel in use on the test PSM.
    for (tL2C_CCB& c : l2cb.ccb_pool) {
      if (c.in_use && c.p_rcb != nullptr && c.p_rcb->psm == L2CAP_ERTM_TEST_PSM) {
        p_ccb = &c;
        break;
      }
    }
  } else {
    p_ccb = ertm_ccb(cid);
  }
  if (p_ccb == nullptr) return 0;
  tL2C_FCRB& f = p_ccb->fcrb;
  // Each path from here returns the channel's CID, also when the request was ignored or refused; 0
  // means that no channel was found.
  if (type == L2CAP_ERTM_TEST_TYPE_GET_CID) {
    L2CAP_TRACE_API("L2CA_SetupErtmTest (GET_CID): cid = 0x%04x", p_ccb->local_cid);
  } else if (type == L2CAP_ERTM_TEST_TYPE_OFF) {
    f.test_cb_active = FALSE;
    L2CAP_TRACE_API("L2CA_SetupErtmTest (OFF): cid 0x%04x", p_ccb->local_cid);
  } else if (f.test_cb_active) {
    L2CAP_TRACE_API("L2CA_SetupErtmTest (ignoring): cid 0x%04x, type %d, is_rx %d, freq %d, count %d", p_ccb->local_cid,
                    type, is_rx, freq, count);
  } else if (count == 0 && freq != 1) {
    L2CAP_TRACE_API("L2CA_SetupErtmTest (FAIL): Count = 0, freq = %d", freq);
  } else {
    f.test_cb_active = TRUE;
    f.test_cb_type = type;
    f.test_cb_is_rx = is_rx;
    f.test_cb_freq = freq;
    f.test_cb_count = count;
    L2CAP_TRACE_API("L2CA_SetupErtmTest (START): cid 0x%04x, type %d, is_rx %d, freq %d, count %d", p_ccb->local_cid,
                    type, is_rx, freq, count);
  }
  return p_ccb->local_cid;
}

void L2CA_BypassSFrame(UINT16 cid, UINT8 count) {
  tL2C_CCB* p_ccb = ertm_ccb(cid);
  if (p_ccb == nullptr) {
    L2CAP_TRACE_ERROR("L2CA_BypassSFrame(ERROR): no p_ccb (0x%07x)", cid);
    return;
  }
  if (p_ccb->fcrb.bypass_sframe_active) {
    L2CAP_TRACE_ERROR("L2CA_BypassSFrame(ERROR): already in use (ignoring...)");
    return;
  }
  // A count of 0 leaves the bypass off. Otherwise l2c_fcr_send_S_frame counts it down and switches
  // it off by itself.
  p_ccb->fcrb.bypass_sframe_active = count != 0;
  p_ccb->fcrb.bypass_sframe_count = count;
}

void L2CA_SendPolledSFrame(UINT16 cid, UINT8 sup_type) {
  tL2C_CCB* p_ccb = ertm_ccb(cid);
  // REJ and SREJ are refused: a poll of this kind only reports whether we are ready.
  if (p_ccb == nullptr || (sup_type != L2CAP_FCR_SUP_RR && sup_type != L2CAP_FCR_SUP_RNR)) {
    L2CAP_TRACE_ERROR("L2CA_SendPolledSFrame(ERROR): sup_type %u, p_ccb 0x%07x", sup_type,
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(p_ccb)));
    return;
  }
  l2c_fcr_send_S_frame(p_ccb, sup_type, L2CAP_FCR_P_BIT);
}

BOOLEAN L2CA_SendTestSFrame(UINT16 cid, UINT8 sup_type, UINT8 back_track) {
  tL2C_CCB* p_ccb = ertm_ccb(cid);
  if (p_ccb == nullptr || p_ccb->chnl_state != CST_OPEN || !is_ertm(p_ccb)) return FALSE;
  // Moves our expected number back so that the frame carries an old ReqSeq: 3 with a back_track of
  // 5 becomes 62. The value is not restored afterwards, so the receive side goes on from there.
  p_ccb->fcrb.next_seq_expected = seq_diff(p_ccb->fcrb.next_seq_expected, back_track);
  // sup_type packs two things: the low two bits are the supervisory code, and P and F sit at their
  // control word places. 0x11 is a REJ with P.
  l2c_fcr_send_S_frame(p_ccb, static_cast<UINT16>(sup_type & 3),
                       static_cast<UINT16>(sup_type & (L2CAP_FCR_P_BIT | L2CAP_FCR_F_BIT)));
  return TRUE;
}
