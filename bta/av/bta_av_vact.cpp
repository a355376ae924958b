// The AV source's video stream: the one video SCB (channel 0x80) runs the audio stream machine
// with five actions of its own, registers as a VDP source, searches the peer's VDP sink record, and
// cuts the application's whole video frames into media packets (H.263 or MPEG-4 without
// multiplexing, or whole frames through AVDTP's fragmentation). BTU task only.
#include <algorithm>
#include <cstring>

#include "bta/av/bta_av_int.h"
#include "stack/l2cap/l2c_api.h"

tBTA_AV_ACT bta_av_vdp_action[BTA_AV_NUM_ACTIONS];
tBTA_AV_VDP_LOWER bta_av_vdp_lower;

namespace {

constexpr UINT16 kUuidVdpSource = UUID_SERVCLASS_VIDEO_SOURCE;
constexpr UINT16 kUuidVdpSink = UUID_SERVCLASS_VIDEO_SINK;
constexpr UINT8 kMuxTsidMedia = 1;
constexpr UINT8 kMuxTsidReport = 2;
constexpr UINT16 kRtpHeaderSize = 12;  // the peer's media MTU carries our RTP header
// A packet must fit one buffer of the largest public pool: payload offset and header included,
// that leaves 2169 bytes of payload.
constexpr UINT16 kMaxPktSize = GKI_BUF3_SIZE;
constexpr UINT16 kMaxStreamMtu = kMaxPktSize - BT_HDR_SIZE - BTA_AV_VDP_PKT_OFFSET;
constexpr UINT8 kMarker = 0x80;
constexpr UINT8 kH263HdrLen = 2;
constexpr INT32 kMuxRetryMs = 1000;  // AVDTP had no buffer for the fragments: try the frame again

// Action indexes that differ from the audio table.
constexpr int kActDoDisc = 0;
constexpr int kActStrOpened = 10;
constexpr int kActDataPath = 26;
constexpr int kActProcStart = 27;

struct VdpActionInit {
  VdpActionInit() {
    std::copy(bta_av_a2d_action, bta_av_a2d_action + BTA_AV_NUM_ACTIONS, bta_av_vdp_action);
    bta_av_vdp_action[kActDoDisc] = bta_av_do_disc_vdp;
    bta_av_vdp_action[kActStrOpened] = bta_av_vdp_str_opened;
    bta_av_vdp_action[kActDataPath] = bta_av_vdp_data_path;
    bta_av_vdp_action[kActProcStart] = bta_av_start_ok;  // a peer's start is accepted at once
    bta_av_vdp_action[BTA_AV_DO_DISC_AS_ACP_ACT] = bta_av_do_disc_as_acp_vdp;
    bta_av_vdp_lower_reset();
  }
} vdp_action_init;

tBTA_AV_SCB* video_scb(void) {
  for (tBTA_AV_SCB* p_scb : bta_av_cb.p_scb)
    if (p_scb != nullptr && p_scb->chnl == BTA_AV_CHNL_VIDEO) return p_scb;
  return nullptr;
}

void vdp_sdp_search(tBTA_AV_SCB* p_scb) {
  static const UINT16 kAttrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                                  ATTR_ID_BT_PROFILE_DESC_LIST};
  // A database still held belongs to a search whose answer has not come: it stays the search's.
  if (p_scb->p_disc_db == nullptr)
    p_scb->p_disc_db = static_cast<tSDP_DISCOVERY_DB*>(GKI_getbuf(BTA_AV_DISC_BUF_SIZE));
  const tVDP_SDP_DB_PARAMS db = {BTA_AV_DISC_BUF_SIZE, 3, p_scb->p_disc_db, kAttrs};
  if (p_scb->p_disc_db == nullptr ||
      bta_av_vdp_lower.VDP_FindService(kUuidVdpSink, p_scb->peer_addr, &db, bta_av_vdp_sdp_cback) != VDP_SUCCESS)
    bta_av_vdp_sdp_cback(FALSE, nullptr);
}

void forget_frame(tBTA_AV_SCB* p_scb) {
  p_scb->p_vframe = nullptr;
  p_scb->vframe_len = 0;
  p_scb->vframe_offset = 0;
}

// A frame from the application when none is in progress; FALSE when it has none.
bool take_frame(tBTA_AV_SCB* p_scb) {
  if (p_scb->vframe_offset != 0 && p_scb->p_vframe != nullptr) return true;
  UINT32 len = 0;
  UINT32 time_stamp = 0;
  auto* p_frame = static_cast<UINT8*>(p_scb->p_cos->data(p_scb->codec_type, &len, &time_stamp));
  if (p_frame == nullptr || len == 0) {
    APPL_TRACE_DEBUG("offset:%d", p_scb->vframe_offset);
    forget_frame(p_scb);
    return false;
  }
  p_scb->p_vframe = p_frame;
  p_scb->vframe_len = len;
  p_scb->vframe_ts = time_stamp;
  p_scb->vframe_offset = 0;
  return true;
}

BT_HDR* new_packet(tBTA_AV_SCB* p_scb) {
  auto* p_pkt = static_cast<BT_HDR*>(GKI_getbuf(p_scb->vpkt_size));
  if (p_pkt == nullptr) {
    APPL_TRACE_ERROR("bta_av_vdp: no buffer for a video packet");
    return nullptr;
  }
  p_pkt->offset = BTA_AV_VDP_PKT_OFFSET;
  p_pkt->len = 0;
  p_pkt->layer_specific = 0;
  return p_pkt;
}

UINT8* payload(BT_HDR* p_pkt) { return reinterpret_cast<UINT8*>(p_pkt + 1) + p_pkt->offset; }

// Appends up to `room` bytes of the frame to the packet; the count taken.
UINT32 add_frame_bytes(tBTA_AV_SCB* p_scb, BT_HDR* p_pkt, UINT32 room) {
  const UINT32 n = std::min(room, p_scb->vframe_len - p_scb->vframe_offset);
  std::memcpy(payload(p_pkt) + p_pkt->len, p_scb->p_vframe + p_scb->vframe_offset, n);
  p_pkt->len = static_cast<UINT16>(p_pkt->len + n);
  p_scb->vframe_offset += n;
  return n;
}

// Sends the packet; the frame's last one carries the marker and ends the frame.
void send_packet(tBTA_AV_SCB* p_scb, BT_HDR* p_pkt) {
  UINT8 m_pt = static_cast<UINT8>(BTA_AV_RTP_PT | p_scb->codec_type);
  if (p_scb->vframe_offset >= p_scb->vframe_len) {
    m_pt |= kMarker;
    forget_frame(p_scb);
  }
  bta_av_vdp_lower.AVDT_WriteReq(p_scb->avdt_handle, p_pkt, p_scb->vframe_ts, m_pt);
  p_scb->cong = TRUE;
}

// Whether a packet of this stream can carry frame bytes after `hdr_len` header bytes; a stream
// that cannot would never finish a frame.
bool room_for(tBTA_AV_SCB* p_scb, UINT16 hdr_len) {
  if (p_scb->stream_mtu > hdr_len) return true;
  APPL_TRACE_ERROR("bta_av_vdp: stream_mtu %d leaves no room for video, frame dropped", p_scb->stream_mtu);
  forget_frame(p_scb);
  return false;
}

}  // namespace

void bta_av_vdp_lower_reset(void) {
  bta_av_vdp_lower = {AVDT_WriteReq, AVDT_WriteDataReq, VDP_AddRecord, VDP_FindService};
}

// ----- Registration --------------------------------------------------------------------------------

void bta_av_reg_vdp(tBTA_AV_SCB* p_scb, AVDT_STREAM_REG* p_cs, const char* p_service_name) {
  p_scb->p_act_tbl = bta_av_vdp_action;
  p_scb->p_cos = &bta_av_vdp_cos;
  p_scb->media_type = AVDT_MEDIA_VIDEO;

  p_cs->cfg.psc_mask = AVDT_PSC_TRANS | AVDT_PSC_MUX;
  p_cs->cfg.mux_mask = AVDT_MUX_FRAG;
  p_cs->cfg.mux_tsid_media = kMuxTsidMedia;
  if (bta_av_cb.features & BTA_AV_FEAT_REPORT) {
    p_cs->cfg.psc_mask |= AVDT_PSC_REPORT;
    p_cs->p_report_cback = bta_av_vdp_report_cback;
    p_cs->cfg.mux_tsid_report = kMuxTsidReport;
  }
  if (bta_av_cb.features & BTA_AV_FEAT_DELAY_RPT) p_cs->cfg.psc_mask |= AVDT_PSC_DELAY_RPT;
  p_cs->media_type = AVDT_MEDIA_VIDEO;
  p_cs->mtu = p_bta_av_cfg->video_mtu;
  p_cs->flush_to = BTA_AV_FLUSH_TO_INFINITE;
  p_scb->cfg = p_cs->cfg;

  bta_av_create_seps(p_scb, p_cs, "video");

  bta_av_vdp_lower.VDP_AddRecord(kUuidVdpSource, p_service_name, nullptr, bta_av_cb.sdp_vdp_handle);
  bta_sys_eir_add_uuid(kUuidVdpSource);
}

// ----- Open ----------------------------------------------------------------------------------------

void bta_av_do_disc_vdp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  bta_av_save_addr(p_scb, p_data->api_open.bd_addr);
  p_scb->sec_mask = p_data->api_open.sec_mask;
  p_scb->use_rc = p_data->api_open.use_rc;
  bta_sys_notify_app_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  vdp_sdp_search(p_scb);
}

void bta_av_do_disc_as_acp_vdp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  APPL_TRACE_DEBUG("bta_av_do_disc_as_acp_vdp");
  vdp_sdp_search(p_scb);
}

void bta_av_vdp_sdp_cback(BOOLEAN found, tVDP_Service* p_service) {
  tBTA_AV_SCB* p_scb = video_scb();
  if (p_scb == nullptr) return;
  p_scb->avdt_version = (found && p_service != nullptr) ? p_service->avdt_version : 0;
  bta_av_post_evt(found ? BTA_AV_SDP_DISC_OK_EVT : BTA_AV_SDP_DISC_FAIL_EVT, p_scb->hndl);
}

void bta_av_vdp_str_opened(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data) {
  p_scb->l2c_cid = bta_av_lower.AVDT_GetL2CapChannel(p_scb->avdt_handle);
  bta_av_scb_conn_chg(p_scb, TRUE);
  // Nothing is sent until the stream starts; the start lets the data path run.
  p_scb->cong = TRUE;

  const UINT16 peer_mtu = p_data != nullptr ? p_data->str_msg.msg.open_cfm.peer_mtu : 0;
  const UINT16 mtu = peer_mtu > kRtpHeaderSize ? static_cast<UINT16>(peer_mtu - kRtpHeaderSize) : 0;
  p_scb->stream_mtu = std::min(mtu, kMaxStreamMtu);
  p_scb->vpkt_size = static_cast<UINT16>(BT_HDR_SIZE + BTA_AV_VDP_PKT_OFFSET + p_scb->stream_mtu);
  APPL_TRACE_DEBUG("bta_av_vdp_str_opened l2c_cid: %d stream_mtu: %d,peer_mtu:%d, cur_psc_mask:x%x", p_scb->l2c_cid,
                   p_scb->stream_mtu, peer_mtu, p_scb->cur_psc_mask);
  bta_av_lower.L2CA_SetTxPriority(p_scb->l2c_cid, L2CAP_PRIORITY_HIGH);
  bta_sys_notify_conn_open(BTA_ID_AV, p_scb->app_id, p_scb->peer_addr);
  p_scb->l2c_bufs = 0;
  p_scb->p_cos->open(p_scb->hndl, p_scb->codec_type, p_scb->cfg.codec_info, p_scb->stream_mtu);
  forget_frame(p_scb);
  if (p_scb->cur_psc_mask & AVDT_PSC_MUX) {
    APPL_TRACE_DEBUG("use bta_av_vdp_use_mux");
    p_scb->p_vdp_pkt = bta_av_vdp_use_mux;
  } else if (p_scb->codec_type == VDP_MEDIA_CT_MPEG4) {
    APPL_TRACE_DEBUG("use bta_av_vdp_no_mux_mpeg4");
    p_scb->p_vdp_pkt = bta_av_vdp_no_mux_mpeg4;
  } else {
    APPL_TRACE_DEBUG("use bta_av_vdp_no_mux_263");
    p_scb->p_vdp_pkt = bta_av_vdp_no_mux_263;
  }
  bta_av_report_open_ok(p_scb);  // never starting: only audio starts a second stream by itself
  bta_ar_avdt_conn(BTA_ID_AV, p_scb->peer_addr);
}

// ----- Data path and packetisers -------------------------------------------------------------------

void bta_av_vdp_data_path(tBTA_AV_SCB* p_scb, tBTA_AV_DATA*) {
  if (p_scb->cong || p_scb->p_vdp_pkt == nullptr) return;
  p_scb->p_vdp_pkt(p_scb);
}

// The first packet of a frame is the frame's start as it stands; each further one begins with a
// payload header of zeros, so a receiver knows it continues the picture.
void bta_av_vdp_no_mux_263(tBTA_AV_SCB* p_scb) {
  BT_HDR* p_pkt = new_packet(p_scb);
  if (p_pkt == nullptr) return;
  if (!take_frame(p_scb) || !room_for(p_scb, kH263HdrLen)) {
    GKI_freebuf(p_pkt);
    return;
  }
  if (p_scb->vframe_offset == 0) {
    add_frame_bytes(p_scb, p_pkt, p_scb->stream_mtu);
    APPL_TRACE_DEBUG("bta_av_vdp_no_mux_263 data_len: %d timestamp: %d offset:%d", p_scb->vframe_len,
                     p_scb->vframe_ts, p_scb->vframe_offset);
  } else {
    p_pkt->len = VDP_BldH263MplHdr(payload(p_pkt), FALSE, FALSE, 0, 0);
    const UINT32 len = add_frame_bytes(p_scb, p_pkt, static_cast<UINT32>(p_scb->stream_mtu - kH263HdrLen));
    APPL_TRACE_DEBUG("data_len: %d p_pkt->len:%d len:%d timestamp: %d offset:%d", p_scb->vframe_len, p_pkt->len,
                     len, p_scb->vframe_ts, p_scb->vframe_offset);
  }
  send_packet(p_scb, p_pkt);
}

void bta_av_vdp_no_mux_mpeg4(tBTA_AV_SCB* p_scb) {
  BT_HDR* p_pkt = new_packet(p_scb);
  if (p_pkt == nullptr) return;
  if (!take_frame(p_scb) || !room_for(p_scb, 0)) {
    GKI_freebuf(p_pkt);
    return;
  }
  const bool first = p_scb->vframe_offset == 0;
  add_frame_bytes(p_scb, p_pkt, p_scb->stream_mtu);
  if (first)
    APPL_TRACE_DEBUG("bta_av_vdp_no_mux_mpeg4 data_len: %d timestamp: %d offset:%d", p_scb->vframe_len,
                     p_scb->vframe_ts, p_scb->vframe_offset);
  else
    APPL_TRACE_DEBUG("data_len: %d p_pkt->len:%d timestamp: %d offset:%d", p_scb->vframe_len, p_pkt->len,
                     p_scb->vframe_ts, p_scb->vframe_offset);
  send_packet(p_scb, p_pkt);
}

// AVDTP cuts the whole frame into fragments; the frame stays pending until AVDTP takes it.
void bta_av_vdp_use_mux(tBTA_AV_SCB* p_scb) {
  if (p_scb->p_vframe == nullptr) {
    UINT32 len = 0;
    UINT32 time_stamp = 0;
    auto* p_frame = static_cast<UINT8*>(p_scb->p_cos->data(p_scb->codec_type, &len, &time_stamp));
    if (p_frame == nullptr || len == 0) return;
    p_scb->p_vframe = p_frame;
    p_scb->vframe_len = len;
    p_scb->vframe_ts = time_stamp;
  }
  const UINT16 result =
      bta_av_vdp_lower.AVDT_WriteDataReq(p_scb->avdt_handle, p_scb->p_vframe, p_scb->vframe_len, p_scb->vframe_ts,
                                         static_cast<UINT8>(BTA_AV_RTP_PT | p_scb->codec_type), 0);
  if (result == AVDT_SUCCESS) {
    forget_frame(p_scb);
    p_scb->cong = TRUE;
  } else if (result == AVDT_ERR_RESOURCE) {
    bta_av_start_scb_timer(p_scb, BTA_AV_SRC_DATA_READY_EVT, kMuxRetryMs);
  } else {
    APPL_TRACE_ERROR("bta_av_vdp_use_mux: frame dropped, AVDT_WriteDataReq result 0x%x", result);
    forget_frame(p_scb);
  }
}

// ----- Reports -------------------------------------------------------------------------------------

void bta_av_vdp_report_cback(UINT8 handle, UINT8 type, tAVDT_REPORT_DATA* p_data) {
  (void)handle;
  if (type != AVDT_RTCP_PT_RR || p_data == nullptr) return;
  bta_av_co_direct.video_report_rr(p_data->rr.packet_lost);
}
