// AVDTP media and reporting transport of an open stream: RTP writes on the plain media channel,
// fragmented writes in adaptation-layer (AL) packets on a multiplexed one, media received into
// whole packets or the sink's media buffer, and RTCP reports both ways.
#include <algorithm>
#include <cstring>

#include "stack/avdt/avdt_int.h"
#include "stack/avdt/avdt_wire.h"
#include "stack/l2cap/l2c_api.h"

namespace {

// Passed to L2CA_FlushChannel this count drops what the channel still holds. avdt_scb_queue_frags
// passes 0 instead, which removes nothing and returns the number of buffers waiting.
constexpr UINT16 kFlushAll = 0xFFFF;
// Fragments prepared at a time for one stream; the first round of a packet also counts what L2CAP
// still holds for the media channel.
constexpr UINT16 kMaxFragsPerRound = 15;
// Fragment buffers: the peer's MTU plus the buffer header, at most the largest public pool.
constexpr UINT16 kFragBufOverhead = BT_HDR_SIZE;
constexpr UINT16 kFragBufMax = GKI_BUF3_SIZE;
// Where a fragment's data starts: the first leaves room for the AL header (3), the RTP header and
// the SCMS-T byte, the others for their AL header, each with L2CAP's head room before that.
constexpr UINT16 kFirstFragOffset = 26;
constexpr UINT16 kNextFragOffset = 14;
// Both lead bytes announce a 16-bit length. The AVDT_AL_FRAG bit marks a continuation, and
// HdlMediaFrag tests the same bit on received packets to tell a continuation from a new start.
constexpr UINT8 kAlFirstFrag = AVDT_AL_LCODE_16;
constexpr UINT8 kAlNextFrag = AVDT_AL_FRAG | AVDT_AL_LCODE_16;
// Reports: the buffer's payload offset, and the AL header before a multiplexed report.
constexpr UINT16 kReportOffset = L2CAP_MIN_OFFSET;
// One byte holds the TSID and length code, the other the low eight bits of the report length.
// Lengths above 255 are told apart by the code, so the header keeps this size.
constexpr UINT16 kReportAlHdrSize = 2;

UINT8* Payload(BT_HDR* p_buf) { return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset; }

// Grows the payload towards the front without moving data. The subtraction does not test for room:
// offset must be at least n beforehand, or it wraps round as a UINT16.
UINT8* Prepend(BT_HDR* p_buf, UINT16 n) {
  p_buf->offset = static_cast<UINT16>(p_buf->offset - n);
  p_buf->len = static_cast<UINT16>(p_buf->len + n);
  return Payload(p_buf);
}

void FreeQueue(tGKI_BUF_Q* p_q) {
  while (void* p = GKI_dequeue(p_q)) GKI_freebuf(p);
}

// L2CAP refuses a write on a channel that is gone or not open (or one over the peer's MTU, which
// the stream's configuration rules out).
constexpr UINT8 kWriteRefused = AVDT_ERR_BAD_STATE;

// Reports the outcome of a write to the application. The callback is called directly, so
// p_ctrl_cback must be set on a stream that writes.
void WriteCfm(tAVDT_SCB* p_scb, UINT8 err) {
  tAVDT_CTRL ctrl{};
  ctrl.hdr.err_code = err;
  p_scb->cs.p_ctrl_cback(avdt_scb_to_hdl(p_scb), nullptr, AVDT_WRITE_CFM_EVT, &ctrl);
}

// Returns 0 when the stream has no media channel entry; avdt_scb_clr_pkt tests for that before it
// flushes.
UINT16 MediaLcid(tAVDT_SCB* p_scb) {
  const tAVDT_TC_TBL* p_tbl = avdt_ad_find_tc_entry(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
  return p_tbl != nullptr ? p_tbl->lcid : 0;
}

// One report received, from the reporting channel or an AL packet of it.
void HdlReport(tAVDT_SCB* p_scb, const UINT8* p, UINT16 len) {
  AVDT_TRACE_DEBUG("avdt_scb_hdl_report");
  // Without a report callback the data is dropped unparsed. The packet buffer stays with the
  // caller: HdlAlPkt reads on in it, avdt_scb_hdl_pkt frees it.
  if (p_scb->cs.p_report_cback == nullptr) return;
  tAVDT_REPORT_DATA data{};
  tAVDT_RTCP_INFO info{};
  switch (avdt_rtcp_parse(p, len, &info, &data)) {
    case AVDT_RTCP_OK:
      p_scb->cs.p_report_cback(avdt_scb_to_hdl(p_scb), info.type, &data);
      break;
    case AVDT_RTCP_OTHER_ITEM:
      AVDT_TRACE_WARNING(" - SDES SSRC=0x%08x sc=%d %d len=%d %s", info.ssrc, p[0] & 0x1F, info.item,
                         info.item_len, "");
      break;
    case AVDT_RTCP_BAD_TYPE:
      AVDT_TRACE_ERROR("Bad Report pkt - packet type: %d", info.type);
      break;
    default:
      AVDT_TRACE_WARNING("Report shorter than its fixed part, len=%d", len);
      break;
  }
}

// Takes over p_pkt. A data callback receives the buffer itself, cut down to the RTP payload.
// Otherwise the payload is copied into the sink's media buffer and the packet is freed, which is
// also what happens when neither way of delivery is set up.
void HdlPlainPkt(tAVDT_SCB* p_scb, BT_HDR* p_pkt) {
  tAVDT_RTP_INFO rtp{};
  if (!avdt_rtp_parse(Payload(p_pkt), p_pkt->len, &rtp)) {
    AVDT_TRACE_WARNING("Got bad media packet");
    GKI_freebuf(p_pkt);
    return;
  }
  p_pkt->offset = static_cast<UINT16>(p_pkt->offset + rtp.hdr_len);
  p_pkt->len = rtp.payload_len;
  const UINT8 hdl = avdt_scb_to_hdl(p_scb);
  if (p_scb->cs.p_data_cback != nullptr) {
    // The data callback has no parameter for the sequence number, so it travels in layer_specific.
    // The return that follows skips the free because the buffer now belongs to the callback.
    p_pkt->layer_specific = rtp.seq;
    p_scb->cs.p_data_cback(hdl, p_pkt, rtp.time_stamp, rtp.m_pt);
    return;
  }
  // The comparison is strict: a media buffer of 1000 bytes takes a payload of 999 bytes at most.
  if (p_scb->cs.p_media_cback != nullptr && p_scb->p_media_buf != nullptr &&
      p_scb->media_buf_len > rtp.payload_len) {
    std::memcpy(p_scb->p_media_buf, Payload(p_pkt), rtp.payload_len);
    // m_pt holds the marker in its top bit and the payload type below it: 0xE0 is delivered as
    // type 0x60 with marker 1.
    p_scb->cs.p_media_cback(hdl, p_scb->p_media_buf, rtp.payload_len, rtp.time_stamp, rtp.seq,
                            rtp.m_pt & 0x7F, static_cast<UINT8>(rtp.m_pt >> 7));
  }
  GKI_freebuf(p_pkt);
}

// One AL packet of the media TSID: FALSE stops the reading of its L2CAP packet.
BOOLEAN HdlMediaFrag(tAVDT_SCB* p_scb, const tAVDT_AL_HDR& al, const UINT8* p, UINT16 frag_len, size_t left) {
  if (p_scb->p_media_buf == nullptr || p_scb->cs.p_media_cback == nullptr) {
    AVDT_TRACE_WARNING("NULL p_media_buf or p_media_cback");
    return FALSE;
  }
  if (al.frag) {
    // A continuation states how many bytes of the packet are still to come, itself included. With
    // 658 of 1512 bytes stored, the next one must say 854; another value means a fragment is
    // missing or belongs to a different packet.
    if (al.al_len != p_scb->frag_org_len - p_scb->frag_off) {
      AVDT_TRACE_WARNING("al_len:%d != (frag_org_len:%d - frag_off:%d) %d", al.al_len, p_scb->frag_org_len,
                         p_scb->frag_off, p_scb->frag_org_len - p_scb->frag_off);
      return FALSE;
    }
    // Offset 0 means no packet is under way, so there is nothing this fragment could continue.
    if (p_scb->frag_off == 0) {
      AVDT_TRACE_WARNING("frag_off=0");
      return FALSE;
    }
  } else {
    // A packet without the fragment bit restarts the state, so an unfinished predecessor is
    // overwritten. Its al_len is the length of the whole media packet, RTP header included.
    p_scb->frag_off = 0;
    p_scb->frag_org_len = al.al_len;
    if (al.al_len < AVDT_MEDIA_HDR_SIZE) {
      AVDT_TRACE_WARNING("bad al_len: %d(<12)", al.al_len);
      return FALSE;
    }
    // A start must also claim the rest of its L2CAP packet: with 500 bytes left, an al_len of 400
    // is refused, while 1512 begins a packet that continues in later ones.
    if (al.al_len > p_scb->media_buf_len || al.al_len < left) {
      AVDT_TRACE_WARNING("bad al_len: %d(>%d)", al.al_len, p_scb->media_buf_len);
      return FALSE;
    }
  }
  // In both branches al_len equals frag_org_len - frag_off by now, and frag_len is no larger than
  // al_len. Together with frag_org_len < media_buf_len this keeps the copy below inside the media
  // buffer.
  if (!(p_scb->frag_off < p_scb->frag_org_len && p_scb->frag_org_len < p_scb->media_buf_len)) {
    AVDT_TRACE_WARNING("common sanity frag_off:%d frag_org_len:%d media_buf_len:%d", p_scb->frag_off,
                       p_scb->frag_org_len, p_scb->media_buf_len);
    return FALSE;
  }
  AVDT_TRACE_DEBUG("Received fragment org_len=%d off=%d al_len=%d frag_len=%d", p_scb->frag_org_len,
                   p_scb->frag_off, al.al_len, frag_len);
  std::memcpy(p_scb->p_media_buf + p_scb->frag_off, p, frag_len);
  p_scb->frag_off += frag_len;
  if (p_scb->frag_off < p_scb->frag_org_len) return TRUE;

  const UINT16 org_len = static_cast<UINT16>(p_scb->frag_org_len);
  // The state is cleared before the RTP header is parsed, so a packet with a bad header cannot be
  // continued by a later fragment. The length needed for parsing was saved in org_len.
  p_scb->frag_off = 0;
  p_scb->frag_org_len = 0;
  tAVDT_RTP_INFO rtp{};
  if (!avdt_rtp_parse(p_scb->p_media_buf, org_len, &rtp)) {
    AVDT_TRACE_WARNING("length check frag_off:%d p_media_buf:%d p_payload:%d", org_len, p_scb->media_buf_len, 0);
    return TRUE;
  }
  AVDT_TRACE_DEBUG("Received last fragment header=%d len=%d", rtp.hdr_len, rtp.payload_len);
  // The payload pointer lies inside p_media_buf, which the next packet overwrites, so the callback
  // must be done with the data or copy it before then.
  p_scb->cs.p_media_cback(avdt_scb_to_hdl(p_scb), p_scb->p_media_buf + rtp.hdr_len, rtp.payload_len,
                          rtp.time_stamp, rtp.seq, rtp.m_pt & 0x7F, static_cast<UINT8>(rtp.m_pt >> 7));
  return TRUE;
}

// One L2CAP packet can hold several AL packets. Each is sent by its TSID to the media reassembly
// or to the report handler; the first one that cannot be placed ends the reading, and p_pkt is
// freed either way.
void HdlAlPkt(tAVDT_SCB* p_scb, BT_HDR* p_pkt) {
  const AVDT_STREAM_CFG& cfg = p_scb->curr_cfg;
  const UINT8* p = Payload(p_pkt);
  AvdtReader r(p, p_pkt->len);
  while (r.remaining() != 0) {
    if (r.remaining() < 4) {
      AVDT_TRACE_WARNING("p_end: 0x%x - p:0x%x < 4", p_pkt->len, static_cast<unsigned>(r.pos()));
      break;
    }
    tAVDT_AL_HDR al{};
    if (!avdt_al_parse(r, &al)) break;
    const size_t left = r.remaining();
    // al_len may exceed what is here because the rest comes in later L2CAP packets. A start with
    // al_len 1512 and 658 bytes left gives a frag_len of 658.
    const UINT16 frag_len = static_cast<UINT16>(std::min<size_t>(al.al_len, left));
    const UINT8* data = p + r.pos();
    if (al.tsid == cfg.mux_tsid_media) {
      if (!HdlMediaFrag(p_scb, al, data, frag_len, left)) break;
    } else if ((cfg.psc_mask & AVDT_PSC_REPORT) && al.tsid == cfg.mux_tsid_report) {
      HdlReport(p_scb, data, frag_len);
    } else {
      AVDT_TRACE_WARNING("bad tsid: %d, mux_tsid_media:%d", al.tsid, cfg.mux_tsid_media);
      break;
    }
    r.Skip(frag_len);
  }
  if (r.remaining() != 0) AVDT_TRACE_WARNING("*** Got bad media packet");
  GKI_freebuf(p_pkt);
}

// Writes queued fragments until L2CAP reports congestion or refuses one; the last write's result.
UINT8 SendFrags(tAVDT_SCB* p_scb) {
  // An empty queue therefore counts as success, which lets avdt_scb_chk_snd_pkt go on and prepare
  // the next fragments.
  UINT8 res = L2CAP_DW_SUCCESS;
  while (auto* p_frag = static_cast<BT_HDR*>(GKI_dequeue(&p_scb->frag_q))) {
    AVDT_TRACE_DEBUG("Send fragment len=%d", p_frag->len);
    res = avdt_ad_write_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, p_frag);
    if (res == L2CAP_DW_FAILED) break;
    // A congested result still means the fragment was taken, so it is not put back. Setting cong
    // makes avdt_scb_chk_snd_pkt return at once until the flag is cleared.
    if (res == L2CAP_DW_CONGESTED) {
      AVDT_TRACE_DEBUG("avdt/l2c congested!!");
      p_scb->cong = TRUE;
      break;
    }
  }
  AVDT_TRACE_DEBUG("res=%d left=%d", res, p_scb->frag_len);
  return res;
}

// The fragment state is reset before the callback runs, so a write made from inside the callback
// starts a new packet with frag_off 0.
void EndFragWrite(tAVDT_SCB* p_scb, UINT8 err) {
  p_scb->p_next_frag = nullptr;
  p_scb->frag_len = 0;
  p_scb->frag_off = 0;
  WriteCfm(p_scb, err);
}

}  // namespace

// RTP headers and outgoing reports both take their SSRC from here, so the two agree as long as
// cs.cfg is unchanged.
UINT32 avdt_scb_make_ssrc(const tAVDT_SCB* p_scb) {
  return static_cast<UINT32>(p_scb->cs.cfg.codec_info[1] | p_scb->cs.cfg.codec_info[2]);
}

// ----- Writing ------------------------------------------------------------------------------------

void avdt_scb_queue_frags(tAVDT_SCB* p_scb, UINT8** pp_data, UINT32* p_data_len, tGKI_BUF_Q* p_frag_q) {
  // Advances the caller's data pointer and length, so that a later call resumes where this one
  // stopped. No channel, no buffer or no allowance simply leaves fewer fragments in the queue, and
  // the caller has to look at the queue to notice.
  const tAVDT_TC_TBL* p_tbl = avdt_ad_find_tc_entry(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb);
  if (p_tbl == nullptr) return;
  UINT16 num_frag = kMaxFragsPerRound;
  if (p_scb->frag_off == 0) {
    const UINT16 num_q = L2CA_FlushChannel(p_tbl->lcid, 0);
    AVDT_TRACE_DEBUG("num_q=%d lcid=%d", num_q, p_tbl->lcid);
    // With 4 buffers still held by L2CAP the first round prepares 11 fragments; with 15 or more it
    // prepares none.
    num_frag = num_q < kMaxFragsPerRound ? static_cast<UINT16>(kMaxFragsPerRound - num_q) : 0;
  }
  const UINT32 want = static_cast<UINT32>(p_tbl->peer_mtu) + kFragBufOverhead;
  const UINT16 buf_size = static_cast<UINT16>(std::min<UINT32>(want, kFragBufMax));
  const UINT16 peer_mtu = static_cast<UINT16>(buf_size - kFragBufOverhead);
  AVDT_TRACE_DEBUG("peer_mtu: %d, buf_size: %d num_frag=%d", peer_mtu, buf_size, num_frag);

  while (*p_data_len != 0 && num_frag != 0) {
    const BOOLEAN first = p_scb->frag_off == 0;
    const UINT16 offset = first ? kFirstFragOffset : kNextFragOffset;
    if (peer_mtu <= offset) break;  // no room for data beside the headers
    auto* p_frag = static_cast<BT_HDR*>(GKI_getbuf(buf_size));
    if (p_frag == nullptr) {
      AVDT_TRACE_WARNING("avdt_scb_queue_frags len=%d(out of GKI buffers)", *p_data_len);
      break;
    }
    // With an MTU of 672 and no cap by the pool, 1500 bytes are split into 646 (672 - 26), 658
    // (672 - 14) and 196. The offset exceeds the headers added later, so the finished fragment
    // stays within the MTU.
    const UINT16 n = static_cast<UINT16>(std::min<UINT32>(*p_data_len, peer_mtu - offset));
    std::memset(p_frag, 0, BT_HDR_SIZE);
    p_frag->offset = offset;
    p_frag->len = n;
    // On the first fragment this is the full data length, from which HdlWriteReqFrag derives the
    // AL length. In the 1500-byte example the continuations carry the AL lengths 854 and 196.
    p_frag->layer_specific = static_cast<UINT16>(*p_data_len);  // bytes of the packet from here on
    std::memcpy(Payload(p_frag), *pp_data, n);
    if (!first) {
      UINT8* q = Prepend(p_frag, AVDT_AL_HDR_SIZE_16);
      q[0] = static_cast<UINT8>((p_scb->curr_cfg.mux_tsid_media << AVDT_AL_TSID_SHIFT) | kAlNextFrag);
      avdt_put_u16(q + 1, static_cast<UINT16>(*p_data_len));
    }
    AVDT_TRACE_DEBUG("Prepared fragment len=%d", p_frag->len);
    *pp_data += n;
    *p_data_len -= n;
    // Counts media data without headers. A value other than 0 makes the following fragments
    // continuations, in this call and in later ones for the same packet.
    p_scb->frag_off += n;
    GKI_enqueue(p_frag_q, p_frag);
    --num_frag;
  }
}

namespace {

void HdlWriteReqPlain(tAVDT_SCB* p_scb, tAVDT_SCB_APIWRITE& req) {
  // The stream holds one waiting packet at most; a newer write displaces it.
  if (p_scb->p_pkt != nullptr) {
    AVDT_TRACE_WARNING("Dropped media packet; congested");
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = nullptr;
  }
  BT_HDR* p_buf = req.p_buf;
  req.p_buf = nullptr;
  if (p_buf == nullptr) return;
  // Headers are put on from back to front. The SCMS-T byte goes first so that on air the order is
  // RTP header, SCMS-T byte, media data.
  if (p_scb->scms_enable) {
    if (p_buf->offset < AVDT_SCMS_HDR_SIZE) {
      AVDT_TRACE_WARNING("Offset too small for SCMS. Dropping media packet");
      GKI_freebuf(p_buf);
      return;
    }
    *Prepend(p_buf, AVDT_SCMS_HDR_SIZE) = p_scb->scms_hdr;
  }
  if (!(req.opt & AVDT_DATA_OPT_NO_RTP)) {
    if (p_buf->offset < AVDT_MEDIA_HDR_SIZE) {
      AVDT_TRACE_WARNING("Offset too small for media header. Dropping media packet");
      GKI_freebuf(p_buf);
      return;
    }
    avdt_rtp_bld_hdr(Prepend(p_buf, AVDT_MEDIA_HDR_SIZE), req.m_pt, p_scb->media_seq, req.time_stamp,
                     avdt_scb_make_ssrc(p_scb));
  }
  // The sequence number also advances when AVDT_DATA_OPT_NO_RTP leaves the header to the
  // application.
  ++p_scb->media_seq;
  p_scb->p_pkt = p_buf;
}

void HdlWriteReqFrag(tAVDT_SCB* p_scb, tAVDT_SCB_APIWRITE& req) {
  if (!GKI_queue_is_empty(&p_scb->frag_q)) {
    AVDT_TRACE_WARNING("*** Dropped media packet; congested");
    FreeQueue(&p_scb->frag_q);
  }
  p_scb->p_next_frag = req.p_data;
  p_scb->frag_len = req.data_len;
  p_scb->frag_q = req.frag_q;
  // The structure copy above moved the fragments to the stream. Emptying the request's queue
  // leaves them with one owner, so they cannot be freed twice.
  GKI_init_queue(&req.frag_q);

  // avdt_scb_hdl_write_req comes here just for a non-empty fragment queue, so there is a first
  // fragment to take the headers.
  auto* p_first = static_cast<BT_HDR*>(GKI_getfirst(&p_scb->frag_q));
  const UINT16 scms = p_scb->scms_enable ? AVDT_SCMS_HDR_SIZE : 0;
  const UINT16 hdr_len = static_cast<UINT16>(AVDT_AL_HDR_SIZE_16 + AVDT_MEDIA_HDR_SIZE + scms);
  if (p_first->offset < hdr_len) {
    AVDT_TRACE_WARNING("Offset too small for SCMS. Dropping media packet");
    FreeQueue(&p_scb->frag_q);
    p_scb->p_next_frag = nullptr;
    p_scb->frag_len = 0;
    p_scb->frag_off = 0;
    return;
  }
  // The AL length is the whole media packet as the peer reassembles it: RTP header, the SCMS-T
  // byte when there is one, and the data.
  const UINT16 packet_len = static_cast<UINT16>(p_first->layer_specific + AVDT_MEDIA_HDR_SIZE + scms);
  // For 1500 data bytes without SCMS-T, packet_len is 1512. The AL header's own 3 bytes are not
  // counted, which matches the check a receiver makes in HdlMediaFrag.
  UINT8* q = Prepend(p_first, hdr_len);
  q[0] = static_cast<UINT8>((p_scb->curr_cfg.mux_tsid_media << AVDT_AL_TSID_SHIFT) | kAlFirstFrag);
  q = avdt_put_u16(q + 1, packet_len);
  q = avdt_rtp_bld_hdr(q, req.m_pt, p_scb->media_seq, req.time_stamp, avdt_scb_make_ssrc(p_scb));
  if (scms != 0) *q = p_scb->scms_hdr;
  ++p_scb->media_seq;
}

}  // namespace

void avdt_scb_hdl_write_req(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  tAVDT_SCB_APIWRITE& req = p_data->apiwrite;
  if (GKI_queue_is_empty(&req.frag_q)) HdlWriteReqPlain(p_scb, req);
  else HdlWriteReqFrag(p_scb, req);
}

void avdt_scb_chk_snd_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  if (p_scb->cong) return;
  if (p_scb->p_pkt != nullptr) {
    BT_HDR* p_pkt = p_scb->p_pkt;
    p_scb->p_pkt = nullptr;
    const UINT8 res = avdt_ad_write_req(AVDT_CHAN_MEDIA, p_scb->p_ccb, p_scb, p_pkt);
    if (res == L2CAP_DW_FAILED) AVDT_TRACE_WARNING("avdt media packet refused by L2CAP");
    // A congested result counts as success here, because L2CAP has accepted the packet.
    WriteCfm(p_scb, res == L2CAP_DW_FAILED ? kWriteRefused : AVDT_SUCCESS);
    return;
  }
  if (GKI_queue_is_empty(&p_scb->frag_q) && p_scb->frag_len == 0) return;

  const UINT8 res = SendFrags(p_scb);
  if (res == L2CAP_DW_FAILED) {
    // Without that fragment the peer cannot rebuild the packet: the rest is not worth sending.
    AVDT_TRACE_WARNING("avdt media fragment refused by L2CAP: %d bytes not sent", p_scb->frag_len);
    FreeQueue(&p_scb->frag_q);
    EndFragWrite(p_scb, kWriteRefused);
    return;
  }
  // More is prepared once the queue has run dry, even under congestion, so that fragments are
  // ready when the channel opens up. If congestion left fragments queued, the function waits with
  // those instead.
  if (p_scb->frag_len != 0 && (res != L2CAP_DW_CONGESTED || GKI_queue_is_empty(&p_scb->frag_q))) {
    avdt_scb_queue_frags(p_scb, &p_scb->p_next_frag, &p_scb->frag_len, &p_scb->frag_q);
    if (!GKI_queue_is_empty(&p_scb->frag_q)) {
      // Sending goes on through the stream's own congestion event.
      tAVDT_SCB_EVT evt{};
      evt.llcong = p_scb->cong;
      avdt_scb_event(p_scb, AVDT_SCB_TC_CONG_EVT, &evt);
      return;
    }
    // Nothing could be prepared and nothing waits: the rest of the packet cannot go out.
    AVDT_TRACE_WARNING("avdt media packet cut short: %d bytes not sent", p_scb->frag_len);
    EndFragWrite(p_scb, AVDT_ERR_RESOURCE);
    return;
  }
  // The write is confirmed once, when the last byte has been cut into a fragment and the last
  // fragment has been handed over.
  if (p_scb->frag_len == 0 && GKI_queue_is_empty(&p_scb->frag_q)) EndFragWrite(p_scb, AVDT_SUCCESS);
}

void avdt_scb_clr_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT*) {
  if (p_scb->p_ccb != nullptr) {
    const UINT16 lcid = MediaLcid(p_scb);
    if (lcid != 0) L2CA_FlushChannel(lcid, kFlushAll);
  }
  if (p_scb->p_pkt != nullptr) {
    AVDT_TRACE_DEBUG("Dropped stored media packet");
    GKI_freebuf(p_scb->p_pkt);
    p_scb->p_pkt = nullptr;
  } else if (!GKI_queue_is_empty(&p_scb->frag_q) || p_scb->frag_len != 0) {
    AVDT_TRACE_DEBUG("Dropped fragments queue");
    FreeQueue(&p_scb->frag_q);
    p_scb->p_next_frag = nullptr;
    p_scb->frag_len = 0;
    p_scb->frag_off = 0;
  } else {
    return;
  }
  // Reached just when something of the stream's own was dropped; with nothing waiting, the branch
  // above returns without a confirmation.
  WriteCfm(p_scb, AVDT_ERR_BAD_STATE);
}

void avdt_scb_free_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  tAVDT_SCB_APIWRITE& req = p_data->apiwrite;
  AVDT_TRACE_WARNING("Dropped media packet");
  if (req.p_buf != nullptr) {
    GKI_freebuf(req.p_buf);
    req.p_buf = nullptr;
  }
  FreeQueue(&req.frag_q);
  WriteCfm(p_scb, AVDT_ERR_BAD_STATE);
}

// ----- Receiving ----------------------------------------------------------------------------------

void avdt_scb_drop_pkt(tAVDT_SCB*, tAVDT_SCB_EVT* p_data) {
  AVDT_TRACE_WARNING("Dropped incoming media packet");
  if (p_data->p_pkt != nullptr) GKI_freebuf(p_data->p_pkt);
  p_data->p_pkt = nullptr;
}

void avdt_scb_hdl_pkt(tAVDT_SCB* p_scb, tAVDT_SCB_EVT* p_data) {
  BT_HDR* p_pkt = p_data->p_pkt;
  // The event gives up the packet here; from now on the handler chosen below, or this function for
  // a plain report, has to free it or pass it on.
  p_data->p_pkt = nullptr;
  if (p_pkt == nullptr) return;
  if (p_scb->curr_cfg.psc_mask & AVDT_PSC_MUX) {
    HdlAlPkt(p_scb, p_pkt);
  } else if (p_pkt->layer_specific == AVDT_CHAN_REPORT) {
    HdlReport(p_scb, Payload(p_pkt), p_pkt->len);
    GKI_freebuf(p_pkt);
  } else {
    HdlPlainPkt(p_scb, p_pkt);
  }
}

// ----- Reports sent -------------------------------------------------------------------------------

UINT16 avdt_scb_send_report(tAVDT_SCB* p_scb, UINT8 type, tAVDT_REPORT_DATA* p_data) {
  const tAVDT_TC_TBL* p_tbl = avdt_ad_find_tc_entry(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb);
  if (p_tbl == nullptr || p_tbl->state != AVDT_AD_ST_OPEN) return AVDT_RES_NO_RESOURCES;

  // Works on a copy, so that cutting the loss count to the 24 bits it has in a receiver report
  // does not alter the caller's record.
  tAVDT_REPORT_DATA data = *p_data;
  if (type == AVDT_RTCP_PT_RR) {
    AVDT_TRACE_WARNING("packet_lost: %d", data.rr.packet_lost);
    data.rr.packet_lost &= 0x00FFFFFF;
    AVDT_TRACE_WARNING("packet_lost: %d", data.rr.packet_lost);
  }
  const BOOLEAN mux = (p_scb->curr_cfg.psc_mask & AVDT_PSC_MUX) != 0;
  const UINT16 report_len = avdt_rtcp_size(type, &data);
  const UINT16 total = static_cast<UINT16>(report_len + (mux ? kReportAlHdrSize : 0));
  // The buffer is the size of the peer's MTU; a report goes out only when it fits there.
  if (report_len == 0 || p_tbl->peer_mtu < BT_HDR_SIZE + kReportOffset ||
      total > p_tbl->peer_mtu - BT_HDR_SIZE - kReportOffset) {
    return AVDT_RES_NO_RESOURCES;
  }
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(p_tbl->peer_mtu));
  if (p_buf == nullptr) return AVDT_RES_NO_RESOURCES;
  std::memset(p_buf, 0, BT_HDR_SIZE);
  p_buf->offset = kReportOffset;
  p_buf->len = total;
  UINT8* p = Payload(p_buf);
  if (mux) {
    // A report of 300 bytes uses the plus-256 code and a length byte of 44 (300 - 256); one of 52
    // bytes uses the plain code and 52.
    const UINT8 lcode = report_len > 0xFF ? AVDT_AL_LCODE_8_PLUS_256 : AVDT_AL_LCODE_8;
    *p++ = static_cast<UINT8>((p_scb->curr_cfg.mux_tsid_report << AVDT_AL_TSID_SHIFT) | lcode);
    *p++ = static_cast<UINT8>(report_len & 0xFF);
  }
  avdt_rtcp_bld(p, type, avdt_scb_make_ssrc(p_scb), &data);
  if (avdt_ad_write_req(AVDT_CHAN_REPORT, p_scb->p_ccb, p_scb, p_buf) == L2CAP_DW_FAILED) return AVDT_RES_NO_RESOURCES;
  return AVDT_RES_SUCCESS;
}
