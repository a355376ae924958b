// AVDTP roles of the stack node: the AVDTP test application, an SBC source and a sink with SBC and
// MPEG-1,2 stream end points, each driven only through the AVDT_* API (so that a profile's tests
// can use either as a bare peer).
//
//   avdt-sink    registers its sinks (handle 1 SBC, 2 MPEG-1,2), page scan on; answers every
//                configuration and reconfiguration, sends a delay report of --delay (1500) for the
//                peer's SEP once a stream is open, checks each media packet (sequence in order,
//                payload type, time stamps), and waits for the close and the link to go. With
//                --a2dp-record 1 it also publishes an A2DP sink record. With --video 1 its sinks
//                are video ones instead (handle 1 H.263 baseline, 2 MPEG-4), it publishes a VDP
//                sink record, searches the peer's VDP source record once a stream is open, and
//                notes each media packet's length, payload type and first two bytes. With
//                --open-peer ADDR it opens a stream itself (see OpenFromSink). With --sbc-sinks 2
//                a second SBC sink (handle 3) takes a source's second stream.
//   avdt-source  registers one SBC source; at --start-ms (1000) discovers --peer, asks its
//                capabilities (all, then the basic ones) of SEID 1, opens SEID 1, starts, writes
//                --packets (1000), suspends, reconfigures the codec, starts again, writes
//                --more (10), closes, and waits for the signalling channel's idle close. With
//                --hold-ms N it stops after the discovery: it holds the signalling channel N ms
//                with no stream (discovering again every 5 s), closes it and waits for the link
//                to go.
//
// Options: --peer, --packets N, --more N, --reconfigure 0 (close after the suspend), --delay N, --report 1 (reporting in both SEPs), --mux TSID
// (multiplexing with fragmentation in both SEPs, media TSID given by the source; the source then
// writes --packets payloads of --mux-len (5000) bytes with AVDT_WriteDataReq and the sink takes them
// into its media buffer), --mtu N (the sink's media MTU, 895), --media-table 1 (after the first
// packets the source writes the rows of the media table, see MediaTable; the sink then counts
// sequence gaps and SCMS-T packets instead of calling them bad), --light-sync 1 (sink: once its stream is open it hands the stream to the
// controller's light stack over the vendor path and takes it back; source: --start-delay-ms N
// between open and start, so that the hand-over is over first).
// With reporting, each side reports once the stream first starts: the source a sender report, the
// sink a receiver report and an SDES with CNAME "cname"; each records what arrives.
// Results, source: discover_result, seps (seid:in_use:media:tsep,...), allcap_psc, allcap_codec,
//          cap_psc, open_result, open_err, open_mtu, open_lcid, start_cfm, written, write_cfm,
//          suspend_cfm, reconfig_err, close_cfm, seq_after_close, delay_report, close_ms,
//          idle_close_ms, report_conn, sr_early (a sender report before the reporting channel is
//          open), sr_result, rr_got, sdes_got; with the media table short_offset_seq,
//          no_rtp_seq, scms_seq, write_cfm_bad_state.
//          sink: config_ind, int_seid, open_ind, open_mtu, open_lcid, start_ind, media, media_bad,
//          first_seq, last_seq, reconfig_ind, suspend_ind, close_ind, delay_cfm, report_conn,
//          sr_from_sink, rr_result, sdes_result, sr_got, seq_gaps, scms_media, sync_result,
//          sync_back_result, sync_events (event:status,...), a2dp_record; with video vdp_record,
//          vdp_src_found, video_packets (length:payload type:first bytes,... of the first 40).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gki/gki.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"
#include "stack/avdt/avdt_int.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sync.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/sdp/sdp_api.h"
#include "stack/vdp/vdp_api.h"
#include "tests/stack/avdt/avdt_test_media.h"
#include "tests/support/node/node.h"

namespace {

constexpr UINT8 kSbc = 0x00;
constexpr UINT8 kMpeg12 = 0x01;
using avdttest::kPayload;
using avdttest::kPayloadLen;
using avdttest::kPayloadType;
using avdttest::kTimeStep;
constexpr UINT8 kMaxSeps = 8;

struct State {
  // Both
  int connect_ind = 0;
  int disconnect_ind = 0;
  uint64_t disconnect_ms = 0;
  int report_conn = 0;
  std::string sr_got;    // sink: the sender report received
  std::string rr_got;    // source: the receiver report received
  std::string sdes_got;  // source: the CNAME received
  std::string sync_events;
  int sync_finished = 0;
  // Source
  int discover_cfm = 0;
  int getcap_cfm = 0;
  int discover_err = -1;
  int num_seps = 0;
  int open_cfm = 0;
  int open_err = -1;
  int open_mtu = 0;
  int open_lcid = 0;
  int start_cfm = 0;
  int write_cfm = 0;
  int write_cfm_bad_state = 0;
  int suspend_cfm = 0;
  int reconfig_cfm = 0;
  int reconfig_err = -1;
  int close_cfm = 0;
  uint64_t close_ms = 0;
  int delay_report = -1;
  // Sink
  int config_ind = 0;
  int int_seid = 0;
  int open_ind = 0;
  int start_ind = 0;
  long long media = 0;
  long long media_bad = 0;
  long long seq_gaps = 0;
  long long scms_media = 0;
  long long first_seq = -1;
  long long last_seq = -1;
  int reconfig_ind = 0;
  int close_ind = 0;
  int suspend_ind = 0;
  int delay_cfm = 0;
  std::string video_packets;
  int video_noted = 0;
  int vdp_src_found = -1;
};

State g_st;
AVDT_SEP_INFO g_seps[kMaxSeps];
AVDT_STREAM_CFG g_cap;
UINT16 g_delay = 1500;
UINT8 g_handle = 0;       // source: its stream; sink: its SBC stream
UINT32 g_next_ts = 0;     // sink: time stamp expected next
UINT16 g_next_seq = 0;    // sink: sequence number expected next
UINT8 g_mux_tsid = 0;     // multiplexing: the media TSID (0: none)
std::vector<UINT8> g_media_buf;  // sink: where multiplexed payloads are put together
int g_sr_early = -1;      // source: AVDT_SendReport before the reporting channel opened
int g_sr_result = -1;     // source: its sender report
int g_sr_from_sink = -1;  // sink: a sender report it may not send
int g_rr_result = -1;
// Sink, light-stack hand-over: the operation under way, the stream, and what BTM reported.
UINT8 g_sync_op = BTM_SYNC_OP_VSC;
UINT8 g_sync_handle = 0;
int g_sync_result = -1;
int g_sdes_result = -1;

void Signal(const std::function<void()>& change) { node::Current().Signal(change); }

AVDT_STREAM_CFG Codec(UINT8 codec_type, bool report, bool video = false) {
  AVDT_STREAM_CFG cfg{};
  const UINT8 codec[] = {6, 0x00, codec_type, 0x21, 0x15, 0x02, 0x35};
  std::memcpy(cfg.codec_info, codec, sizeof(codec));
  if (video) VDP_SetCodecInfo(cfg.codec_info, VDP_MEDIA_TYPE_VIDEO, codec_type, 0);
  cfg.num_codec = 1;
  cfg.psc_mask = AVDT_PSC_TRANS | (report ? AVDT_PSC_REPORT : 0);
  if (g_mux_tsid != 0) {
    cfg.psc_mask |= AVDT_PSC_MUX;
    cfg.mux_mask = AVDT_MUX_FRAG;
    cfg.mux_tsid_media = g_mux_tsid;
    cfg.mux_tsid_report = static_cast<UINT8>(g_mux_tsid + 1);
  }
  return cfg;
}

// A received report as text: the sender report's five words, the receiver report's six fields,
// or the CNAME.
void OnReport(UINT8, UINT8 type, tAVDT_REPORT_DATA* p) {
  char text[128] = {};
  if (type == AVDT_RTCP_PT_SR) {
    std::snprintf(text, sizeof(text), "%u:%u:%u:%u:%u", p->sr.ntp_sec, p->sr.ntp_frac, p->sr.rtp_time,
                  p->sr.pkt_count, p->sr.octet_count);
  } else if (type == AVDT_RTCP_PT_RR) {
    std::snprintf(text, sizeof(text), "%u:%u:%u:%u:%u:%u", p->rr.frag_lost, p->rr.packet_lost, p->rr.seq_num_rcvd,
                  p->rr.jitter, p->rr.lsr, p->rr.dlsr);
  } else {
    std::snprintf(text, sizeof(text), "%s", reinterpret_cast<const char*>(p->cname));
  }
  const std::string got = text;
  Signal([=] {
    if (type == AVDT_RTCP_PT_SR) g_st.sr_got = got;
    if (type == AVDT_RTCP_PT_RR) g_st.rr_got = got;
    if (type == AVDT_RTCP_PT_SDES) g_st.sdes_got = got;
  });
}

void OnConn(UINT8, const BD_ADDR, UINT8 event, tAVDT_CTRL*) {
  const uint64_t now = node::Current().NowMs();
  Signal([=] {
    if (event == AVDT_CONNECT_IND_EVT) ++g_st.connect_ind;
    if (event == AVDT_DISCONNECT_IND_EVT) {
      ++g_st.disconnect_ind;
      g_st.disconnect_ms = now;
    }
  });
}

void OnDiscover(UINT8, const BD_ADDR, UINT8 event, tAVDT_CTRL* p) {
  const int err = p->hdr.err_code;
  const int num = event == AVDT_DISCOVER_CFM_EVT ? p->discover_cfm.num_seps : 0;
  Signal([=] {
    if (event == AVDT_DISCOVER_CFM_EVT) {
      ++g_st.discover_cfm;
      g_st.discover_err = err;
      g_st.num_seps = num;
    } else {
      ++g_st.getcap_cfm;
    }
  });
}

// ----- Source ------------------------------------------------------------------------------------

// The source's reports, sent from its control callback (BTU task): one while the reporting
// channel is still being connected, one once the stream first streams (reports are taken in only
// while streaming).
void SourceReports(UINT8 handle, UINT8 event) {
  tAVDT_REPORT_DATA sr{};
  sr.sr = {0x01020304, 5, 6, 7, 8};
  if (event == AVDT_OPEN_CFM_EVT) g_sr_early = AVDT_SendReport(handle, AVDT_RTCP_PT_SR, &sr);
  if (event == AVDT_START_CFM_EVT && g_sr_result < 0) g_sr_result = AVDT_SendReport(handle, AVDT_RTCP_PT_SR, &sr);
}

void OnSourceEvent(UINT8 handle, const BD_ADDR, UINT8 event, tAVDT_CTRL* p) {
  if (node::Current().Number("report", 0) != 0) SourceReports(handle, event);
  const tAVDT_EVT_HDR hdr = p != nullptr ? p->hdr : tAVDT_EVT_HDR{};
  const uint64_t now = node::Current().NowMs();
  const int mtu = event == AVDT_OPEN_CFM_EVT ? p->open_cfm.peer_mtu : 0;
  const int lcid = event == AVDT_OPEN_CFM_EVT ? p->open_cfm.lcid : 0;
  const int delay = event == AVDT_DELAY_REPORT_EVT ? p->delay_rpt_cmd.delay : 0;
  Signal([=] {
    switch (event) {
      case AVDT_OPEN_CFM_EVT:
        ++g_st.open_cfm;
        g_st.open_err = hdr.err_code;
        g_st.open_mtu = mtu;
        g_st.open_lcid = lcid;
        break;
      case AVDT_START_CFM_EVT: ++g_st.start_cfm; break;
      case AVDT_WRITE_CFM_EVT:
        ++g_st.write_cfm;
        if (hdr.err_code == AVDT_ERR_BAD_STATE) ++g_st.write_cfm_bad_state;
        break;
      case AVDT_SUSPEND_CFM_EVT: ++g_st.suspend_cfm; break;
      case AVDT_RECONFIG_CFM_EVT:
        ++g_st.reconfig_cfm;
        g_st.reconfig_err = hdr.err_code;
        break;
      case AVDT_CLOSE_CFM_EVT:
        ++g_st.close_cfm;
        g_st.close_ms = now;
        break;
      case AVDT_DELAY_REPORT_EVT: g_st.delay_report = delay; break;
      case AVDT_REPORT_CONN_EVT: ++g_st.report_conn; break;
      default: break;
    }
  });
}


// FALSE when no buffer was left for the packet.
bool WritePacket(UINT32 ts) {
  if (g_mux_tsid != 0) {
    // The payload stays ours until its WRITE_CFM: one static block serves every write.
    static std::vector<UINT8> payload;
    payload.resize(static_cast<size_t>(node::Current().Number("mux-len", 5000)));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<UINT8>(i * 7);
    AVDT_WriteDataReq(g_handle, payload.data(), static_cast<UINT32>(payload.size()), ts, kPayloadType, 0);
    return true;
  }
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + AVDT_MEDIA_OFFSET + kPayloadLen));
  if (p_buf == nullptr) return false;
  p_buf->offset = AVDT_MEDIA_OFFSET;
  p_buf->len = kPayloadLen;
  p_buf->layer_specific = 0;
  UINT8* p = reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
  std::memcpy(p, kPayload, kPayloadLen);
  AVDT_WriteReq(g_handle, p_buf, ts, kPayloadType);
  return true;
}

// Writes `count` packets, each after the previous one was confirmed.
bool WritePackets(node::Node& node, int count) {
  for (int i = 0; i < count; ++i) {
    int target = 0;
    node.Signal([&] { target = g_st.write_cfm + 1; });
    {
      GkiStackLock lock;
      WritePacket(g_next_ts);
      g_next_ts += kTimeStep;
    }
    if (!node.Wait([&] { return g_st.write_cfm >= target; })) return false;
  }
  return true;
}

// Waits until L2CAP has handed every queued media packet to the controller and the controller has
// had time to send them: a suspend or close flushes what is still queued.
void Drain(node::Node& node) {
  for (int i = 0; i < 1000; ++i) {
    UINT16 queued = 0;
    {
      GkiStackLock lock;
      queued = L2CA_FlushChannel(AVDT_GetL2CapChannel(g_handle), 0);
    }
    if (queued == 0) break;
    node.Sleep(20);
  }
  node.Sleep(300);
}

constexpr UINT8 kScmsHdr = 0x01;

BT_HDR* MediaBuf(UINT16 offset, const UINT8* p_data, UINT16 len) {
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + offset + len)));
  p_buf->offset = offset;
  p_buf->len = len;
  p_buf->layer_specific = 0;
  std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + offset, p_data, len);
  return p_buf;
}

// Writes under the stack lock and waits for the write's confirmation.
bool WriteAndWait(node::Node& node, const std::function<void()>& write) {
  int target = 0;
  node.Signal([&] { target = g_st.write_cfm + 1; });
  {
    GkiStackLock lock;
    write();
  }
  return node.Wait([&] { return g_st.write_cfm >= target; });
}

// The media table's rows, each a write whose trace shows on the air and at the sink.
void MediaTable(node::Node& node) {
  UINT16 seq = 0;
  {
    GkiStackLock lock;
    // 11 bytes ahead of the payload and no SCMS-T: no room for the RTP header, dropped; the
    // sequence stays.
    seq = avdt_scb_from_handle(g_handle)->media_seq;
    AVDT_WriteReq(g_handle, MediaBuf(11, kPayload, kPayloadLen), g_next_ts, kPayloadType);
    node.Put("short_offset_seq", avdt_scb_from_handle(g_handle)->media_seq - seq);
  }
  // Option bit 0: the caller's own RTP header goes as it stands (version 2, padding, a padding
  // count beyond the payload, which the sink drops); the sequence still advances.
  static const UINT8 kOwnHeader[] = {0xA0, kPayloadType, 0xBE, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 0xFF};
  WriteAndWait(node, [&] {
    seq = avdt_scb_from_handle(g_handle)->media_seq;
    AVDT_WriteReqOpt(g_handle, MediaBuf(AVDT_MEDIA_OFFSET, kOwnHeader, sizeof(kOwnHeader)), 0, kPayloadType,
                     AVDT_DATA_OPT_NO_RTP);
  });
  {
    GkiStackLock lock;
    node.Put("no_rtp_seq", avdt_scb_from_handle(g_handle)->media_seq - seq);
  }
  // SCMS-T on: its byte follows the RTP header.
  WriteAndWait(node, [&] {
    AVDT_SecuritySetScms(g_handle, TRUE, kScmsHdr);
    seq = avdt_scb_from_handle(g_handle)->media_seq;
    WritePacket(g_next_ts);
    g_next_ts += kTimeStep;
    AVDT_SecuritySetScms(g_handle, FALSE, 0);
  });
  node.Put("scms_seq", seq);
}

void Reconfigure(node::Node& node);

int RunSource(node::Node& node) {
  BD_ADDR peer;
  if (!node.Peer(peer)) return 2;
  const bool report = node.Number("report", 0) != 0;
  g_mux_tsid = static_cast<UINT8>(node.Number("mux", 0));
  {
    GkiStackLock lock;
    const AVDT_REG reg = {672, 4, 4, 10, 0};
    AVDT_Register(&reg, OnConn);
    AVDT_STREAM_REG cs{};
    cs.cfg = Codec(kSbc, report);
    cs.p_ctrl_cback = OnSourceEvent;
    cs.p_report_cback = OnReport;
    cs.mtu = 672;
    cs.flush_to = 0xFFFF;
    cs.tsep = AVDT_TSEP_SRC;
    cs.media_type = AVDT_MEDIA_AUDIO;
    node.Put("create_result", AVDT_CreateStream(&g_handle, &cs));
    BTM_SetConnectability(BTM_CONNECTABLE, 0, 0);
  }
  node.SleepUntil(static_cast<uint64_t>(node.Number("start-ms", 1000)));
  {
    GkiStackLock lock;
    node.Put("discover_result", AVDT_DiscoverReq(peer, g_seps, kMaxSeps, OnDiscover));
  }
  if (!node.Wait([] { return g_st.discover_cfm > 0; }, 3 * node.step_limit_ms())) return 1;
  std::string seps;
  for (int i = 0; i < g_st.num_seps; ++i) {
    if (!seps.empty()) seps += ",";
    seps += std::to_string(g_seps[i].seid) + ":" + std::to_string(g_seps[i].in_use) + ":" +
            std::to_string(g_seps[i].media_type) + ":" + std::to_string(g_seps[i].tsep);
  }
  node.Put("discover_err", g_st.discover_err);
  node.Put("seps", seps);
  if (node.Has("hold-ms")) {
    // Only the signalling channel: held open with no stream, then closed. A discovery every 5 s
    // keeps AVDTP's idle close away.
    constexpr uint64_t kKeepAliveMs = 5000;
    const uint64_t end = node.NowMs() + static_cast<uint64_t>(node.Number("hold-ms", 0));
    for (uint64_t at = node.NowMs() + kKeepAliveMs; at < end; at += kKeepAliveMs) {
      node.SleepUntil(at);
      GkiStackLock lock;
      AVDT_DiscoverReq(peer, g_seps, kMaxSeps, OnDiscover);
    }
    node.SleepUntil(end);
    {
      GkiStackLock lock;
      AVDT_DisconnectReq(peer, nullptr);
    }
    node.Wait([&] { return node.links().downs > 0; }, 4 * node.step_limit_ms());
    return 0;
  }
  {
    GkiStackLock lock;
    std::memset(&g_cap, 0, sizeof(g_cap));
    node.Put("allcap_result", AVDT_GetAllCapReq(peer, 1, &g_cap, OnDiscover));
  }
  if (!node.Wait([] { return g_st.getcap_cfm > 0; })) return 1;
  node.Put("allcap_psc", g_cap.psc_mask);
  char codec[32];
  std::snprintf(codec, sizeof(codec), "%02X%02X%02X%02X%02X%02X%02X", g_cap.codec_info[0], g_cap.codec_info[1],
                g_cap.codec_info[2], g_cap.codec_info[3], g_cap.codec_info[4], g_cap.codec_info[5],
                g_cap.codec_info[6]);
  node.Put("allcap_codec", codec);
  {
    GkiStackLock lock;
    std::memset(&g_cap, 0, sizeof(g_cap));
    node.Put("cap_result", AVDT_GetCapReq(peer, 1, &g_cap, OnDiscover));
  }
  if (!node.Wait([] { return g_st.getcap_cfm > 1; })) return 1;
  node.Put("cap_psc", g_cap.psc_mask);
  {
    GkiStackLock lock;
    const AVDT_STREAM_CFG cfg = Codec(kSbc, report);
    node.Put("open_result", AVDT_OpenReq(g_handle, peer, 1, &cfg));
  }
  if (!node.Wait([] { return g_st.open_cfm > 0; }) || g_st.open_err != 0) return 1;
  node.Put("open_err", g_st.open_err);
  node.Put("open_mtu", g_st.open_mtu);
  node.Put("open_lcid", g_st.open_lcid);
  if (report) node.Wait([] { return g_st.report_conn > 0; });
  node.Sleep(static_cast<uint64_t>(node.Number("start-delay-ms", 0)));
  {
    GkiStackLock lock;
    node.Put("start_result", AVDT_StartReq(&g_handle, 1));
  }
  if (!node.Wait([] { return g_st.start_cfm > 0; })) return 1;
  if (report) {
    node.Wait([] { return !g_st.rr_got.empty() && !g_st.sdes_got.empty(); });
    GkiStackLock lock;
    node.Put("sr_early", g_sr_early);
    node.Put("sr_result", g_sr_result);
  }
  const int packets = static_cast<int>(node.Number("packets", 1000));
  const bool table = node.Number("media-table", 0) != 0;
  WritePackets(node, packets);
  if (table) MediaTable(node);
  Drain(node);
  {
    GkiStackLock lock;
    node.Put("suspend_result", AVDT_SuspendReq(&g_handle, 1));
  }
  node.Wait([] { return g_st.suspend_cfm > 0; });
  node.Put("write_cfm_bad_state", g_st.write_cfm_bad_state);
  const bool reconfigure = node.Number("reconfigure", 1) != 0;
  if (reconfigure) Reconfigure(node);
  node.Put("written", packets + (reconfigure ? node.Number("more", 10) : 0));
  node.Put("write_cfm", g_st.write_cfm);
  {
    GkiStackLock lock;
    node.Put("close_result", AVDT_CloseReq(g_handle));
  }
  node.Wait([] { return g_st.close_cfm > 0; });
  {
    GkiStackLock lock;
    node.Put("seq_after_close", avdt_scb_from_handle(g_handle)->media_seq);
  }
  node.Put("start_cfm", g_st.start_cfm);
  node.Put("suspend_cfm", g_st.suspend_cfm);
  node.Put("close_cfm", g_st.close_cfm);
  node.Put("delay_report", g_st.delay_report);
  node.Put("report_conn", g_st.report_conn);
  node.Put("rr_got", g_st.rr_got);
  node.Put("sdes_got", g_st.sdes_got);
  node.Wait([] { return g_st.disconnect_ind > 0; }, 2 * node.step_limit_ms());
  node.Put("disconnect_ind", g_st.disconnect_ind);
  node.Put("idle_close_ms", static_cast<long long>(g_st.disconnect_ms - g_st.close_ms));
  node.Wait([&] { return node.links().downs > 0; }, 4 * node.step_limit_ms());
  return 0;
}

// Reconfigures the suspended stream's codec, starts it again and writes --more packets.
void Reconfigure(node::Node& node) {
  {
    GkiStackLock lock;
    AVDT_STREAM_CFG cfg = Codec(kSbc, false);
    cfg.codec_info[3] = 0x11;  // another sampling frequency and mode
    node.Put("reconfig_result", AVDT_ReconfigReq(g_handle, &cfg));
  }
  node.Wait([] { return g_st.reconfig_cfm > 0; });
  node.Put("reconfig_err", g_st.reconfig_err);
  {
    GkiStackLock lock;
    node.Put("restart_result", AVDT_StartReq(&g_handle, 1));
  }
  node.Wait([] { return g_st.start_cfm > 1; });
  WritePackets(node, static_cast<int>(node.Number("more", 10)));
  Drain(node);
}

// ----- Sink --------------------------------------------------------------------------------------

// BTM's reports of the hand-over: each switch is answered for the stream, as BTA would.
void OnSync(UINT8 event, UINT8 status) {
  if (event == BTM_SYNC_EVT_SWITCHED) {
    const tBTM_SYNC_LAYER_PARAMS params{g_sync_op, {}, {g_sync_handle}};
    BTM_SyncBtaRsp(0, &params);
  }
  Signal([=] {
    if (!g_st.sync_events.empty()) g_st.sync_events += ",";
    g_st.sync_events += std::to_string(event) + ":" + std::to_string(status);
    if (event == BTM_SYNC_EVT_FINISHED) ++g_st.sync_finished;
  });
}

void OnVdpSource(BOOLEAN found, tVDP_Service*) {
  Signal([=] { g_st.vdp_src_found = found; });
}

void OnSinkEvent(UINT8 handle, const BD_ADDR bd_addr, UINT8 event, tAVDT_CTRL* p) {
  if (event == AVDT_OPEN_IND_EVT && node::Current().Number("video", 0) != 0 && bd_addr != nullptr) {
    alignas(8) static UINT8 db[2000];
    const tVDP_SDP_DB_PARAMS params = {sizeof(db), 0, reinterpret_cast<tSDP_DISCOVERY_DB*>(db), nullptr};
    VDP_FindService(UUID_SERVCLASS_VIDEO_SOURCE, bd_addr, &params, OnVdpSource);
  }
  if (event == AVDT_OPEN_IND_EVT && node::Current().Number("light-sync", 0) != 0 && g_sync_result < 0) {
    g_sync_handle = handle;
    g_sync_result = BTM_SyncStack(BTM_SYNC_OP_VSC, OnSync);
  }
  // Answers go at once, as an application in the BTU task would give them.
  if (event == AVDT_CONFIG_IND_EVT) AVDT_ConfigRsp(handle, p->hdr.label, 0, 0);
  if (event == AVDT_RECONFIG_IND_EVT) AVDT_ReconfigRsp(handle, p->hdr.label, 0, 0);
  if (event == AVDT_OPEN_IND_EVT) AVDT_DelayReport(handle, g_st.int_seid != 0 ? g_st.int_seid : 1, g_delay);
  if (event == AVDT_CLOSE_IND_EVT) g_next_seq = 0;
  if (event == AVDT_START_IND_EVT && node::Current().Number("report", 0) != 0 && g_rr_result < 0) {
    tAVDT_REPORT_DATA rd{};
    g_sr_from_sink = AVDT_SendReport(handle, AVDT_RTCP_PT_SR, &rd);
    rd.rr = avdttest::kReceiverReport;
    g_rr_result = AVDT_SendReport(handle, AVDT_RTCP_PT_RR, &rd);
    tAVDT_REPORT_DATA sdes{};
    std::memcpy(sdes.cname, "cname", 6);
    g_sdes_result = AVDT_SendReport(handle, AVDT_RTCP_PT_SDES, &sdes);
  }
  const int int_seid = event == AVDT_CONFIG_IND_EVT ? p->config_ind.int_seid : 0;
  const int mtu = event == AVDT_OPEN_IND_EVT ? p->open_ind.peer_mtu : 0;
  const int lcid = event == AVDT_OPEN_IND_EVT ? p->open_ind.lcid : 0;
  const int err = p != nullptr ? p->hdr.err_code : 0;
  if (event == AVDT_CONFIG_IND_EVT) g_st.int_seid = int_seid;  // BTU task only reads it
  Signal([=] {
    switch (event) {
      case AVDT_CONFIG_IND_EVT: ++g_st.config_ind; break;
      case AVDT_OPEN_CFM_EVT:
        ++g_st.open_cfm;
        g_st.open_err = err;
        break;
      case AVDT_CLOSE_CFM_EVT: ++g_st.close_cfm; break;
      case AVDT_OPEN_IND_EVT:
        ++g_st.open_ind;
        g_st.open_mtu = mtu;
        g_st.open_lcid = lcid;
        break;
      case AVDT_START_IND_EVT: ++g_st.start_ind; break;
      case AVDT_RECONFIG_IND_EVT: ++g_st.reconfig_ind; break;
      case AVDT_CLOSE_IND_EVT: ++g_st.close_ind; break;
      case AVDT_SUSPEND_IND_EVT: ++g_st.suspend_ind; break;
      case AVDT_DELAY_REPORT_CFM_EVT: ++g_st.delay_cfm; break;
      case AVDT_REPORT_CONN_EVT: ++g_st.report_conn; break;
      default: break;
    }
  });
}

// Each packet must carry the source's payload (or, with SCMS-T, its byte and the payload), its
// payload type, and the time stamp after the last; a sequence number out of turn is a gap.
void OnMedia(UINT8, BT_HDR* p_pkt, UINT32 time_stamp, UINT8 m_pt) {
  const UINT16 seq = p_pkt->layer_specific;
  const UINT8* p = reinterpret_cast<const UINT8*>(p_pkt + 1) + p_pkt->offset;
  const bool scms = p_pkt->len == kPayloadLen + 1 && p[0] == kScmsHdr && std::memcmp(p + 1, kPayload, kPayloadLen) == 0;
  bool good = time_stamp == g_next_ts && m_pt == kPayloadType;
  good = good && (scms || (p_pkt->len == kPayloadLen && std::memcmp(p, kPayload, kPayloadLen) == 0));
  const bool gap = seq != g_next_seq;
  g_next_seq = static_cast<UINT16>(seq + 1);
  g_next_ts = time_stamp + kTimeStep;
  GKI_freebuf(p_pkt);
  Signal([=] {
    if (g_st.first_seq < 0) g_st.first_seq = seq;
    g_st.last_seq = seq;
    ++g_st.media;
    if (!good) ++g_st.media_bad;
    if (gap) ++g_st.seq_gaps;
    if (scms) ++g_st.scms_media;
  });
}

// A video packet: its length, payload type with the marker and first two bytes are noted.
void NoteVideo(const UINT8* p, UINT32 len, UINT8 m_pt) {
  const std::string note = avdttest::VideoNote(p, len, m_pt);
  Signal([=] {
    ++g_st.media;
    if (g_st.video_noted++ >= avdttest::kVideoNotesMax) return;
    if (!g_st.video_packets.empty()) g_st.video_packets += ",";
    g_st.video_packets += note;
  });
}

void OnVideoMedia(UINT8, BT_HDR* p_pkt, UINT32, UINT8 m_pt) {
  NoteVideo(reinterpret_cast<const UINT8*>(p_pkt + 1) + p_pkt->offset, p_pkt->len, m_pt);
  GKI_freebuf(p_pkt);
}

void OnVideoMuxMedia(UINT8, UINT8* p_payload, UINT32 len, UINT32, UINT16, UINT8 m_pt, UINT8 marker) {
  NoteVideo(p_payload, len, static_cast<UINT8>(m_pt | (marker ? 0x80 : 0)));
}

// Multiplexed payloads put together in the media buffer: each must be the source's whole payload.
void OnMuxMedia(UINT8, UINT8* p_payload, UINT32 len, UINT32 time_stamp, UINT16 seq, UINT8 m_pt, UINT8) {
  bool good = seq == g_next_seq && time_stamp == g_next_ts && m_pt == kPayloadType &&
              len == static_cast<UINT32>(node::Current().Number("mux-len", 5000));
  for (UINT32 i = 0; good && i < len; ++i) good = p_payload[i] == static_cast<UINT8>(i * 7);
  g_next_seq = static_cast<UINT16>(seq + 1);
  g_next_ts = time_stamp + kTimeStep;
  Signal([=] {
    if (g_st.first_seq < 0) g_st.first_seq = seq;
    g_st.last_seq = seq;
    ++g_st.media;
    if (!good) ++g_st.media_bad;
  });
}

// The sink as initiator: at --open-at-ms (1000) it discovers --open-peer and opens its SBC sink
// to the peer's SEID --open-seid (1); with --close-after-ms N it closes the stream itself N ms
// after the open.
void OpenFromSink(node::Node& node) {
  BD_ADDR peer;
  if (!node.Address("open-peer", peer)) return;
  node.SleepUntil(static_cast<uint64_t>(node.Number("open-at-ms", 1000)));
  {
    GkiStackLock lock;
    AVDT_DiscoverReq(peer, g_seps, kMaxSeps, OnDiscover);
  }
  if (!node.Wait([] { return g_st.discover_cfm > 0; })) return;
  {
    GkiStackLock lock;
    const AVDT_STREAM_CFG cfg = Codec(kSbc, false);
    node.Put("open_result", AVDT_OpenReq(g_handle, peer, static_cast<UINT8>(node.Number("open-seid", 1)), &cfg));
  }
  node.Wait([] { return g_st.open_cfm > 0; });
  node.Put("open_err", g_st.open_err);
  if (!node.Has("close-after-ms") || g_st.open_err != 0) return;
  node.Sleep(static_cast<uint32_t>(node.Number("close-after-ms", 0)));
  {
    GkiStackLock lock;
    AVDT_CloseReq(g_handle);
  }
  node.Wait([] { return g_st.close_cfm > 0; });
  node.Put("close_cfm", g_st.close_cfm);
}

int RunSink(node::Node& node) {
  g_delay = static_cast<UINT16>(node.Number("delay", 1500));
  const bool report = node.Number("report", 0) != 0;
  g_mux_tsid = static_cast<UINT8>(node.Number("mux", 0));
  const bool video = node.Number("video", 0) != 0;
  {
    GkiStackLock lock;
    const AVDT_REG reg = {672, 4, 4, 10, 0};
    AVDT_Register(&reg, OnConn);
    std::vector<UINT8> codecs = video ? std::vector<UINT8>{VDP_MEDIA_CT_H263_P0, VDP_MEDIA_CT_MPEG4}
                                      : std::vector<UINT8>{kSbc, kMpeg12};
    // A source with two streams to this peer needs a second SBC sink (handle 3).
    if (!video && node.Number("sbc-sinks", 1) == 2) codecs.push_back(kSbc);
    for (size_t i = 0; i < codecs.size(); ++i) {
      const UINT8 codec = codecs[i];
      AVDT_STREAM_REG cs{};
      cs.cfg = Codec(codec, report && (video || codec == kSbc), video);
      cs.p_ctrl_cback = OnSinkEvent;
      if (g_mux_tsid != 0) {
        cs.p_media_cback = video ? OnVideoMuxMedia : OnMuxMedia;
      } else {
        cs.p_data_cback = video ? OnVideoMedia : OnMedia;
      }
      cs.p_report_cback = OnReport;
      cs.mtu = static_cast<UINT16>(node.Number("mtu", 895));
      cs.flush_to = 0xFFFF;
      cs.tsep = AVDT_TSEP_SNK;
      cs.media_type = video ? AVDT_MEDIA_VIDEO : AVDT_MEDIA_AUDIO;
      UINT8 handle = 0;
      node.Put(i == 0 ? "create_sbc" : i == 1 ? "create_mpeg" : "create_sbc2", AVDT_CreateStream(&handle, &cs));
      if (i == 0) g_handle = handle;
      if (g_mux_tsid != 0) {
        g_media_buf.resize(8192);
        AVDT_SetMediaBuf(handle, g_media_buf.data(), static_cast<UINT32>(g_media_buf.size()));
      }
    }
    // A profile above AVDTP on the other side looks for the sink's A2DP record first.
    if (node.Number("a2dp-record", 0) != 0)
      node.Put("a2dp_record",
               A2D_AddRecord(UUID_SERVCLASS_AUDIO_SINK, "Audio Sink", nullptr, 0x0001, SDP_CreateRecord()));
    if (video) node.Put("vdp_record", VDP_AddRecord(UUID_SERVCLASS_VIDEO_SINK, "Video Sink", nullptr, SDP_CreateRecord()));
    BTM_SetConnectability(BTM_CONNECTABLE, 0, 0);
  }
  if (node.Number("light-sync", 0) != 0) {
    node.Wait([] { return g_st.sync_finished > 0; }, 4 * node.step_limit_ms());
    GkiStackLock lock;
    node.Put("sync_result", g_sync_result);
    g_sync_op = BTM_SYNC_OP_BACK_VSC;
    node.Put("sync_back_result", BTM_SyncStack(BTM_SYNC_OP_BACK_VSC, OnSync));
  }
  if (node.Has("open-peer")) OpenFromSink(node);
  node.Wait([] { return g_st.close_ind > 0 || g_st.close_cfm > 0; }, 10 * node.step_limit_ms());
  node.Put("config_ind", g_st.config_ind);
  node.Put("int_seid", g_st.int_seid);
  node.Put("open_ind", g_st.open_ind);
  node.Put("open_mtu", g_st.open_mtu);
  node.Put("open_lcid", g_st.open_lcid);
  node.Put("start_ind", g_st.start_ind);
  node.Put("reconfig_ind", g_st.reconfig_ind);
  node.Put("media", g_st.media);
  node.Put("media_bad", g_st.media_bad);
  node.Put("seq_gaps", g_st.seq_gaps);
  node.Put("scms_media", g_st.scms_media);
  node.Put("sync_events", g_st.sync_events);
  node.Put("first_seq", g_st.first_seq);
  node.Put("last_seq", g_st.last_seq);
  node.Put("close_ind", g_st.close_ind);
  node.Put("suspend_ind", g_st.suspend_ind);
  node.Put("delay_cfm", g_st.delay_cfm);
  node.Put("report_conn", g_st.report_conn);
  node.Put("sr_got", g_st.sr_got);
  if (video) {
    node.Put("video_packets", g_st.video_packets);
    node.Put("vdp_src_found", g_st.vdp_src_found);
  }
  {
    GkiStackLock lock;
    node.Put("sr_from_sink", g_sr_from_sink);
    node.Put("rr_result", g_rr_result);
    node.Put("sdes_result", g_sdes_result);
  }
  node.Wait([&] { return node.links().downs > 0; }, 4 * node.step_limit_ms());
  node.Put("disconnect_ind", g_st.disconnect_ind);
  return 0;
}

const node::Role kSource("avdt-source", RunSource, "--peer/--packets/--more/--reconfigure/--report/--mux/--mux-len/--media-table/--start-ms/--start-delay-ms/--hold-ms");
const node::Role kSink("avdt-sink", RunSink,
                       "--delay/--report/--mux/--mux-len/--mtu/--light-sync/--a2dp-record/--video/--sbc-sinks/--open-peer/--open-seid/"
                       "--open-at-ms/--close-after-ms");

}  // namespace
