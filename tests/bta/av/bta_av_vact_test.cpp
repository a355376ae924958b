// The AV source's video stream (channel 0x80) with the peer played at the AVDTP API
// (av_stream_fixture.h): registration, the VDP search of an open, the packet sizes an open
// chooses, the H.263, MPEG-4 and multiplexed packetisers, a peer's start, and receiver reports.
#include <map>

#include "tests/bta/av/av_stream_fixture.h"

namespace avtest {
namespace {

constexpr UINT8 kVHndl = 0x81;  // the video SCB in the first slot
constexpr UINT8 kH263 = VDP_MEDIA_CT_H263_P0;
constexpr UINT8 kMpeg4 = VDP_MEDIA_CT_MPEG4;
// The mux test logs this result as 81 hex. The number equals kVHndl's, but the two have nothing to
// do with each other.
constexpr UINT8 kRetryMuxResult = AVDT_ERR_RESOURCE;

// A packet as AVDTP got it.
struct Packet {
  std::vector<UINT8> bytes;
  UINT8 m_pt;
  UINT32 ts;
  UINT16 offset;
  // A full packet leaves 0. At a stream MTU of 1000, vpkt_size is 1031, and taking away the 8-byte
  // BT_HDR, offset 23 and 1000 payload bytes leaves nothing. 0xFFFF marks a payload that ran past
  // the end.
  UINT16 room;  // the buffer's size as the module asked for it, less header, offset and payload
};

// What the tests feed the scripted calls and what those calls record. It lives in a function
// static, so it outlasts a test and has to be reset between tests and between table cases that
// reuse it.
struct VScript {
  std::vector<UINT8> codecs = {kH263};  // the init call-out's SEPs
  std::vector<std::vector<UINT8>> frames;
  size_t next_frame = 0;
  std::vector<UINT32> frame_ts;
  std::vector<Packet> packets;
  std::vector<UINT16> mux_results;  // what AVDT_WriteDataReq answers in turn (then 0)
  tVDP_FIND_CBACK* p_find = nullptr;
  UINT8 find_result = VDP_SUCCESS;
};
VScript& vs() {
  static VScript s;
  return s;
}

// Handles count up from script().next_avdt, which EnableVideo sets back, so the expected lines can
// name fixed handles. The log shows just whether a report callback was given, and the first four
// codec bytes.
UINT16 VCreateStream(UINT8* p_handle, const AVDT_STREAM_REG* p) {
  *p_handle = script().next_avdt++;
  Log(Fmt("AVDT_CreateStream %d media %d psc %x mux %x tsid %d/%d mtu %d flush %x report %d codec %s", *p_handle,
          p->media_type, p->cfg.psc_mask, p->cfg.mux_mask, p->cfg.mux_tsid_media, p->cfg.mux_tsid_report, p->mtu,
          p->flush_to, p->p_report_cback != nullptr, Hex(p->cfg.codec_info, 4).c_str()));
  return AVDT_RES_SUCCESS;
}
// Takes over the packet as AVDTP would. The payload is copied into the record before the buffer is
// freed, so the tests can look at it after the module has moved on.
UINT16 VWriteReq(UINT8, BT_HDR* p_pkt, UINT32 ts, UINT8 m_pt) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_pkt + 1) + p_pkt->offset;
  const tBTA_AV_SCB* p_scb = bta_av_hndl_to_scb(kVHndl);
  // Measured against vpkt_size, the size the module worked out, and not against the buffer GKI
  // gave, which may be larger and hide an overrun. The int keeps a negative result visible for the
  // 0xFFFF mark.
  const int room = p_scb->vpkt_size - BT_HDR_SIZE - p_pkt->offset - p_pkt->len;
  vs().packets.push_back({std::vector<UINT8>(p, p + p_pkt->len), m_pt, ts, p_pkt->offset,
                          static_cast<UINT16>(room < 0 ? 0xFFFF : room)});
  GKI_freebuf(p_pkt);
  return AVDT_RES_SUCCESS;
}
// Logs a whole frame handed over for multiplexing and answers with the next scripted result. It
// takes no copy and never touches vs().packets, so a test can tell this path from VWriteReq.
UINT16 VWriteDataReq(UINT8 h, UINT8* p_data, UINT32 len, UINT32 ts, UINT8 m_pt, UINT8 marker) {
  size_t frame = vs().frames.size();
  // A frame is known by its address, which works because VData hands out pointers into
  // vs().frames. A pointer that matches no frame is logged as frames.size(), one past the last
  // index.
  for (size_t i = 0; i < vs().frames.size(); ++i)
    if (vs().frames[i].data() == p_data) frame = i;
  UINT16 result = 0;
  if (!vs().mux_results.empty()) {
    result = vs().mux_results.front();
    vs().mux_results.erase(vs().mux_results.begin());
  }
  Log(Fmt("AVDT_WriteDataReq %d frame %u len %u ts %u pt %x marker %d -> %x", h, static_cast<unsigned>(frame), len,
          ts, m_pt, marker, result));
  return result;
}
UINT8 VAddRecord(UINT16 uuid, const char* name, const char* provider, UINT32 handle) {
  // The log says whether the handle is the module's own record, so the expected lines need no
  // handle number. The test for 0 keeps an unset handle from matching an unset field.
  const bool ours = handle != 0 && handle == bta_av_cb.sdp_vdp_handle;
  Log(Fmt("VDP_AddRecord %04x \"%s\" %s %s", uuid, name, provider == nullptr ? "-" : provider,
          ours ? "record" : "other handle"));
  return VDP_SUCCESS;
}
// Keeps the callback instead of calling it, so the search stays open until the test answers with
// VdpDone. With find_result set to an error no answer should follow.
UINT8 VFindService(UINT16 uuid, const BD_ADDR, const tVDP_SDP_DB_PARAMS* p_db, tVDP_FIND_CBACK* p_cback) {
  std::string attrs;
  for (UINT16 i = 0; i < p_db->num_attr; ++i) attrs += Fmt(" %04x", p_db->p_attrs[i]);
  Log(Fmt("VDP_FindService %04x db %u", uuid, p_db->db_len) + attrs);
  vs().p_find = p_cback;
  return vs().find_result;
}

BOOLEAN VInit(UINT8* p_codec_type, UINT8* p_codec_info, UINT8* p_num_protect, UINT8*, UINT8 index) {
  // The module asks for index 0, 1 and so on, and FALSE ends the list. Two entries in codecs
  // therefore give two AVDT_CreateStream calls.
  if (index >= vs().codecs.size()) return FALSE;
  *p_codec_type = vs().codecs[index];
  VDP_SetCodecInfo(p_codec_info, VDP_MEDIA_TYPE_VIDEO, vs().codecs[index], 0);
  *p_num_protect = 0;
  return TRUE;
}
void VDiscRes(tBTA_AV_HNDL h, UINT8 num_seps, UINT8 num_snk, const BD_ADDR) {
  Log(Fmt("vco disc_res %x %d %d", h, num_seps, num_snk));
}
// Answers 0 and writes nothing through its pointers, so the configuration in AVDT_OpenReq is the
// one the module prepared itself.
UINT8 VGetcfg(tBTA_AV_HNDL, UINT8 codec_type, UINT8*, UINT8*, UINT8 seid, UINT8*, UINT8*) {
  Log(Fmt("vco getcfg seid %d type %d", seid, codec_type));
  return 0;
}
// Logs without answering. A test that plays the acceptor must post BTA_AV_CI_SETCONFIG_OK_EVT
// itself before the module responds to the peer.
void VSetcfg(tBTA_AV_HNDL h, UINT8 codec_type, const UINT8*, UINT8 seid, const BD_ADDR, UINT8, const UINT8*) {
  Log(Fmt("vco setcfg %x type %d seid %d", h, codec_type, seid));
}
void VOpen(tBTA_AV_HNDL h, UINT8 codec_type, const UINT8*, UINT16 mtu) {
  Log(Fmt("vco open %x type %d mtu %d", h, codec_type, mtu));
}
void VClose(tBTA_AV_HNDL h, UINT8, UINT16) { Log(Fmt("vco close %x", h)); }
void VStart(tBTA_AV_HNDL h, UINT8, const UINT8*, BOOLEAN*) { Log(Fmt("vco start %x", h)); }
void VStop(tBTA_AV_HNDL h, UINT8) { Log(Fmt("vco stop %x", h)); }
// Hands out each scripted frame once, in order, then null. The bytes stay owned by vs(), so the
// script may be replaced only after the stream is down; the table tests disable AV first for that
// reason.
void* VData(UINT8, UINT32* p_len, UINT32* p_ts) {
  if (vs().next_frame >= vs().frames.size()) return nullptr;
  const size_t i = vs().next_frame++;
  *p_len = static_cast<UINT32>(vs().frames[i].size());
  *p_ts = vs().frame_ts[i];
  return vs().frames[i].data();
}
void VDelay(tBTA_AV_HNDL, UINT16) {}
UINT8 VGetCpInfo(tBTA_AV_HNDL, UINT8* p_num, UINT8*) {
  *p_num = 0;
  return 0;
}
void VReportRr(UINT32 lost) { Log(Fmt("co report_rr %u", lost)); }

// Runs the video source against the scripted calls above. A test sets vs().codecs, enables and
// registers, then plays the peer's answers step by step. Frames go in through VData and come out
// as vs().packets when the module cuts them itself, or as AVDT_WriteDataReq log lines when AVDTP
// multiplexes.
class AvVideoTest : public AvStreamFixture {
 protected:
  // The base's setup goes first, so the video functions assigned after it are the ones that
  // remain.
  void BeforeStart() override {
    AvStreamFixture::BeforeStart();
    vs() = VScript{};
    bta_av_lower.AVDT_CreateStream = VCreateStream;
    // Both tables are filled by position, so the functions must stay in the order of the struct's
    // members.
    bta_av_vdp_lower = {VWriteReq, VWriteDataReq, VAddRecord, VFindService};
    bta_av_vdp_cos = {VInit, VDiscRes, VGetcfg, VSetcfg, VOpen, VClose, VStart, VStop, VData, VDelay, VGetCpInfo};
    bta_av_co_direct.video_report_rr = VReportRr;
  }
  // The base is torn down while the video functions are still installed; the lower table is reset
  // after that.
  void TearDown() override {
    AvStreamFixture::TearDown();
    bta_av_vdp_lower_reset();
  }

  // Registration reads vs().codecs through VInit, so a test must choose its codecs before this
  // call.
  void EnableVideo(tBTA_AV_FEAT features = 0) {
    script().next_avdt = kAvdtHandle;
    OnApp([&] {
      BTA_AvEnable(0, features, OnAv);
      BTA_AvRegister(BTA_AV_CHNL_VIDEO, "Video Source", 7);
    });
    Settle();
  }
  tBTA_AV_SCB* Scb() { return bta_av_hndl_to_scb(kVHndl); }
  // The peer's video sink SEP answers with `codec_type` and these protocol services.
  void VideoCaps(UINT8 codec_type, UINT16 psc) {
    AVDT_STREAM_CFG* p = script().p_cap;
    // The answer is built in place where script().p_cap points, and the event carries the same
    // pointer. Clearing it first keeps services from an earlier case out of this one.
    std::memset(p, 0, sizeof(*p));
    VDP_SetCodecInfo(p->codec_info, VDP_MEDIA_TYPE_VIDEO, codec_type, 0);
    p->num_codec = 1;
    p->psc_mask = psc;
    if (psc & AVDT_PSC_MUX) p->mux_mask = AVDT_MUX_FRAG;
    tAVDT_CTRL ctrl{};
    ctrl.getcap_cfm.p_cfg = p;
    Peer(AVDT_GETCAP_CFM_EVT, ctrl);
  }
  // Answers the search VFindService left open. The record lives on this stack frame for the length
  // of the callback, and a failed search passes null. The default version, 0x0103, is AVDTP 1.3,
  // the first with Get All Capabilities, which the opens below expect.
  void VdpDone(bool found, UINT16 version = 0x0103) {
    InBtu([&] {
      tVDP_Service service{};
      service.avdt_version = version;
      vs().p_find(found, found ? &service : nullptr);
    });
  }
  // Opens the video stream as initiator: the peer has an audio sink (SEID 2) and a video sink
  // (SEID 1) of `codec_type` with `psc`; the media channel takes `peer_mtu`.
  void OpenVideo(UINT8 codec_type, UINT16 psc, UINT16 peer_mtu) {
    vs().codecs = {codec_type};
    EnableVideo();
    // Drops the registration lines, so the caller's next Take() starts with the VDP search.
    Take();
    OnApp([] { BTA_AvOpen(kPeer, kVHndl, FALSE, 0); });
    Settle();
    VdpDone(true);
    Peer(AVDT_CONNECT_IND_EVT);
    // The audio sink is listed first, so an open that simply took the first SEP would ask SEID 2
    // and fail the expected lines.
    Discovered({{FALSE, 2, AVDT_MEDIA_AUDIO, AVDT_TSEP_SNK}, {FALSE, 1, AVDT_MEDIA_VIDEO, AVDT_TSEP_SNK}});
    VideoCaps(codec_type, psc);
    Opened(0, peer_mtu);
  }
  // Our start request alone is not enough: the peer's confirm completes it, and only then do the
  // tests expect media.
  void StartVideo() {
    Start();
    Peer(AVDT_START_CFM_EVT);
  }
  void DataReady() {
    BT_HDR* p = NewMsg(BTA_AV_CI_SRC_DATA_READY_EVT);
    p->layer_specific = BTA_AV_CHNL_VIDEO;
    Post(p);
  }
  // Frames of these lengths, each byte telling its frame and place apart; time stamps 3000 apart.
  void Frames(const std::vector<size_t>& lengths) {
    for (size_t f = 0; f < lengths.size(); ++f) {
      std::vector<UINT8> frame(lengths[f]);
      // The value wraps at 256. Byte 1000 of frame 0 is 7000 mod 256 = 0x58, which is how the
      // second 1000-byte packet of an MPEG-4 frame is recognised in the expected lines. Frame 1
      // starts at 0x1f.
      for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<UINT8>(f * 31 + i * 7);
      vs().frames.push_back(frame);
      vs().frame_ts.push_back(static_cast<UINT32>(3000 * (f + 1)));
    }
  }
  // The data path runs once on data ready and once more after each write is confirmed.
  void SendAll() {
    DataReady();
    // Stops at the first confirm that brings no new packet. The limit of 64 ends the loop should
    // the module never stop sending.
    for (size_t n = 0; n < 64; ++n) {
      const size_t before = vs().packets.size();
      Peer(AVDT_WRITE_CFM_EVT);
      if (vs().packets.size() == before) return;
    }
  }
};

// The psc values are sums of service bits: 42 is transport (02) and multiplexing (40), and 146
// adds reporting (04) and delay reporting (100). With reporting, the reports get their own session
// id, so tsid goes from 1/0 to 1/2, and a report callback is passed.
TEST_F(AvVideoTest, RegistrationCreatesVideoStreamsWithMultiplexingAndTheSourceRecord) {
  struct Case {
    const char* name;
    tBTA_AV_FEAT features;
    std::vector<UINT8> codecs;
    Lines want;
  };
  const Case cases[] = {
      {"no features, two codecs", 0, {kH263, kMpeg4},
       {"AVDT_Register 672 15 15 10",
        "AVDT_CreateStream 1 media 1 psc 42 mux 80 tsid 1/0 mtu 1008 flush ffff report 0 codec 03100180",
        "AVDT_CreateStream 2 media 1 psc 42 mux 80 tsid 1/0 mtu 1008 flush ffff report 0 codec 03100280",
        "VDP_AddRecord 1303 \"Video Source\" - record"}},
      {"reporting and delay reporting", BTA_AV_FEAT_REPORT | BTA_AV_FEAT_DELAY_RPT, {kMpeg4},
       {"AVDT_Register 672 15 15 10",
        "AVDT_CreateStream 1 media 1 psc 146 mux 80 tsid 1/2 mtu 1008 flush ffff report 1 codec 03100280",
        "VDP_AddRecord 1303 \"Video Source\" - record"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vs().codecs = c.codecs;
    EnableVideo(c.features);
    ASSERT_NE(Scb(), nullptr);
    EXPECT_EQ(Scb()->media_type, AVDT_MEDIA_VIDEO);
    EXPECT_EQ(Scb()->p_act_tbl, bta_av_vdp_action);
    EXPECT_EQ(Only(Take(), {"AVDT_Register", "AVDT_CreateStream", "VDP_AddRecord"}), c.want);
    // Bit 0 stands for the first video slot. It must be clear again after the disable, or the next
    // case would not start afresh.
    EXPECT_EQ(bta_av_cb.reg_video, 0x01);
    OnApp([] { BTA_AvDisable(); });
    Settle();
    EXPECT_EQ(bta_av_cb.reg_video, 0x00);
    Take();
  }
}

// The video table is the audio table with the open, data and peer-start actions of its own.
TEST_F(AvVideoTest, ActionTableDiffersFromAudioInFiveEntries) {
  // Collecting the differences in a map, rather than stopping at the first, makes a failure show
  // each index that changed.
  std::map<int, tBTA_AV_ACT> differ;
  for (int i = 0; i < BTA_AV_NUM_ACTIONS; ++i)
    if (bta_av_vdp_action[i] != bta_av_a2d_action[i]) differ[i] = bta_av_vdp_action[i];
  // The keys are positions in the action table, so an action inserted ahead of one of them shifts
  // these numbers.
  const std::map<int, tBTA_AV_ACT> want = {{0, bta_av_do_disc_vdp},
                                            {10, bta_av_vdp_str_opened},
                                            {26, bta_av_vdp_data_path},
                                            {27, bta_av_start_ok},
                                            {53, bta_av_do_disc_as_acp_vdp}};
  EXPECT_EQ(differ, want);
}

// An open searches the peer's VDP sink record, asks only video sinks and sizes its packets by the
// peer's media MTU: at most a 2200-byte pool buffer, payload at offset 23.
TEST_F(AvVideoTest, OpenSearchesTheSinkRecordAndSizesPacketsByThePeerMtu) {
  struct Case {
    const char* name;
    UINT8 codec;
    UINT16 psc;
    UINT16 peer_mtu;
    UINT16 stream_mtu;
    UINT16 pkt_size;
    void (*packetiser)(tBTA_AV_SCB*);
    Lines want;
  };
  // The stream MTU is the peer's less 12 bytes of media header: 1012 gives 1000 and 672 gives 660.
  // The packet size adds 23 of offset and 8 of BT_HDR, so 1000 gives 1031. For 3000 the result
  // would be 2988, so the cap applies: 2200 - 31 = 2169. The services opened are those both sides
  // have, so a peer without multiplexing gets psc 2.
  const Case cases[] = {
      {"MPEG-4, MTU 3000 capped", kMpeg4, AVDT_PSC_TRANS, 3000, 2169, 2200, bta_av_vdp_no_mux_mpeg4,
       {"VDP_FindService 1304 db 1000 0001 0004 0009", "AVDT_ConnectReq sec 0", "AVDT_DiscoverReq 32",
        "vco disc_res 81 2 1", "AVDT_GetAllCapReq 1", "vco getcfg seid 1 type 2",
        "AVDT_OpenReq 1 seid 1 codec 03100280000000 psc 2", "L2CA_SetTxPriority 47 1", "vco open 81 type 2 mtu 2169",
        "OPEN_EVT 80 81 status 0 starting 0 edr 3"}},
      {"H.263, MTU 1012", kH263, AVDT_PSC_TRANS, 1012, 1000, 1031, bta_av_vdp_no_mux_263,
       {"VDP_FindService 1304 db 1000 0001 0004 0009", "AVDT_ConnectReq sec 0", "AVDT_DiscoverReq 32",
        "vco disc_res 81 2 1", "AVDT_GetAllCapReq 1", "vco getcfg seid 1 type 1",
        "AVDT_OpenReq 1 seid 1 codec 03100180000000 psc 2", "L2CA_SetTxPriority 47 1", "vco open 81 type 1 mtu 1000",
        "OPEN_EVT 80 81 status 0 starting 0 edr 3"}},
      {"a peer that multiplexes", kH263, AVDT_PSC_TRANS | AVDT_PSC_MUX, 672, 660, 691, bta_av_vdp_use_mux,
       {"VDP_FindService 1304 db 1000 0001 0004 0009", "AVDT_ConnectReq sec 0", "AVDT_DiscoverReq 32",
        "vco disc_res 81 2 1", "AVDT_GetAllCapReq 1", "vco getcfg seid 1 type 1",
        "AVDT_OpenReq 1 seid 1 codec 03100180000000 psc 42", "L2CA_SetTxPriority 47 1", "vco open 81 type 1 mtu 660",
        "OPEN_EVT 80 81 status 0 starting 0 edr 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenVideo(c.codec, c.psc, c.peer_mtu);
    EXPECT_EQ(Take(), c.want);
    ASSERT_NE(Scb(), nullptr);
    EXPECT_EQ(Scb()->stream_mtu, c.stream_mtu);
    EXPECT_EQ(Scb()->vpkt_size, c.pkt_size);
    // The open fixes the packetiser: multiplexing wins when both sides have it, whatever the
    // codec; otherwise the codec decides.
    EXPECT_EQ(Scb()->p_vdp_pkt, c.packetiser);
    EXPECT_EQ(bta_av_cb.conn_video, 0x01);
    // No media goes before the stream is started.
    Frames({100});
    // The stream is open but not started, so this data-ready must leave the frame unsent.
    DataReady();
    EXPECT_TRUE(vs().packets.empty());
    OnApp([] { BTA_AvDisable(); });
    Settle();
    Take();
    vs() = VScript{};
  }
}

// Covers both ways a search can fail: the callback reports no record, or VDP_FindService itself
// refuses. Neither may reach AVDT_ConnectReq, and both must leave the SCB in its initial state
// with the discovery database released.
TEST_F(AvVideoTest, SearchThatFailsOrCannotStartEndsTheOpenWithStatus2) {
  for (const bool starts : {true, false}) {
    SCOPED_TRACE(starts ? "search fails" : "search cannot start");
    vs().find_result = starts ? VDP_SUCCESS : VDP_BUSY;
    EnableVideo();
    OnApp([] { BTA_AvOpen(kPeer, kVHndl, FALSE, 0); });
    Settle();
    // When the search could not start, the module must report the failure with no callback at all.
    if (starts) VdpDone(false);
    EXPECT_EQ(Only(Take(), {"VDP_FindService", "AVDT_ConnectReq", "OPEN_EVT"}),
              (Lines{"VDP_FindService 1304 db 1000 0001 0004 0009", "OPEN_EVT 80 81 status 2 starting 0 edr 0"}));
    EXPECT_EQ(Scb()->state, BTA_AV_INIT_SST);
    EXPECT_EQ(Scb()->p_disc_db, nullptr);
    OnApp([] { BTA_AvDisable(); });
    Settle();
    Take();
  }
}

// Each packet of a frame: its payload length, its payload type with the marker, and its first
// bytes; the payloads without H.263's continuation headers make the frame again.
TEST_F(AvVideoTest, PacketisersCutFramesToTheStreamMtu) {
  struct Case {
    const char* name;
    UINT8 codec;
    UINT16 peer_mtu;
    std::vector<size_t> frames;
    Lines want;  // length, m_pt, first two bytes
  };
  // The 7-bit payload type is 61 for H.263 and 62 for MPEG-4; the marker adds 80, giving e1 and
  // e2. H.263 packets after the first lose 2 bytes to their header: 2500 goes as 1000, then 2 +
  // 998, then 2 + 502 = 504. Likewise 1998 fills exactly two packets.
  const Case cases[] = {
      {"MPEG-4 5000 bytes at 1000: five packets, marker on the last", kMpeg4, 1012, {5000},
       {"1000 62 0007", "1000 62 585f", "1000 62 b0b7", "1000 62 080f", "1000 e2 6067"}},
      {"MPEG-4 5000 bytes at 2169", kMpeg4, 3000, {5000}, {"2169 62 0007", "2169 62 4f56", "662 e2 9ea5"}},
      {"MPEG-4 frames one after another, each its own marker", kMpeg4, 1012, {1000, 1, 1001},
       {"1000 e2 0007", "1 e2 1f", "1000 62 3e45", "1 e2 96"}},
      {"H.263: the first packet bare, the rest behind a zero header", kH263, 1012, {2500},
       {"1000 61 0007", "1000 61 0000", "504 e1 0000"}},
      {"H.263 frame that fills one packet", kH263, 1012, {1000, 1998}, {"1000 e1 0007", "1000 61 1f26", "1000 e1 0000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenVideo(c.codec, AVDT_PSC_TRANS, c.peer_mtu);
    StartVideo();
    Frames(c.frames);
    Take();
    SendAll();
    Lines got;
    std::vector<std::vector<UINT8>> rebuilt(1);
    size_t frame = 0;
    for (const Packet& p : vs().packets) {
      got.push_back(Fmt("%u %02x %s", static_cast<unsigned>(p.bytes.size()), p.m_pt,
                        Hex(p.bytes.data(), std::min<size_t>(2, p.bytes.size())).c_str()));
      EXPECT_EQ(p.offset, BTA_AV_VDP_PKT_OFFSET);
      EXPECT_NE(p.room, 0xFFFF) << "payload beyond the packet's buffer";
      // All packets of one frame carry that frame's time stamp; the index moves on only after a
      // marker.
      EXPECT_EQ(p.ts, vs().frame_ts[frame]);
      // A frame that already has bytes is being continued, so an H.263 packet then starts with the
      // 2-byte header, which is not part of the frame.
      const bool continued = c.codec == kH263 && !rebuilt[frame].empty();
      rebuilt[frame].insert(rebuilt[frame].end(), p.bytes.begin() + (continued ? 2 : 0), p.bytes.end());
      if (p.m_pt & 0x80) {
        ++frame;
        rebuilt.emplace_back();
      }
    }
    EXPECT_EQ(got, c.want);
    // Each marker opens a new entry, so after a complete run the last one is empty. If the final
    // marker were missing, this would remove a partial frame and the comparison would fail.
    rebuilt.pop_back();
    EXPECT_EQ(rebuilt, vs().frames);
    OnApp([] { BTA_AvDisable(); });
    Settle();
    Take();
    vs() = VScript{};
  }
}

// A media MTU that leaves no room for frame bytes (H.263 needs more than its 2-byte header) drops
// each frame with a trace instead of sending empty packets for ever; an empty frame is no frame.
TEST_F(AvVideoTest, FramesThatCannotMoveAreDroppedNotSentEmpty) {
  struct Case {
    const char* name;
    UINT8 codec;
    UINT16 peer_mtu;
    std::vector<size_t> frames;
    size_t dropped;
  };
  // After the 12-byte media header, MTU 14 leaves 2 bytes, just the H.263 header, and MTU 12
  // leaves 0. Empty frames are consumed as well, but without a trace.
  const Case cases[] = {
      {"H.263 with 2 bytes a packet", kH263, 14, {100, 50}, 2},
      {"MPEG-4 with none", kMpeg4, 12, {100, 50}, 2},
      {"empty frames", kMpeg4, 1012, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenVideo(c.codec, AVDT_PSC_TRANS, c.peer_mtu);
    StartVideo();
    Frames(c.frames);
    // The recorder may already hold traces from earlier cases, so the drops are counted as a
    // difference.
    const size_t before = btatest::TraceRecorder::Starting("bta_av_vdp: stream_mtu").size();
    DataReady();
    DataReady();
    EXPECT_TRUE(vs().packets.empty());
    // Both frames must have been fetched, which shows that an unsendable frame does not stay
    // pending and block the next.
    EXPECT_EQ(vs().next_frame, c.frames.size());
    EXPECT_EQ(btatest::TraceRecorder::Starting("bta_av_vdp: stream_mtu").size() - before, c.dropped);
    OnApp([] { BTA_AvDisable(); });
    Settle();
    Take();
    vs() = VScript{};
  }
}

// With multiplexing AVDTP takes whole frames; one it has no buffers for stays pending and is
// offered again 1000 ms later, a refused one is dropped.
TEST_F(AvVideoTest, MultiplexedFramesRetryAfterNoResourcesAndDropOnOtherErrors) {
  OpenVideo(kH263, AVDT_PSC_TRANS | AVDT_PSC_MUX, 672);
  StartVideo();
  Frames({5000, 3000, 700});
  // In order: frame 0 finds no buffers, frame 0 is taken on its retry, frame 1 is refused, frame 2
  // is taken.
  vs().mux_results = {kRetryMuxResult, AVDT_SUCCESS, AVDT_ERR_BAD_STATE, AVDT_SUCCESS};
  Take();
  DataReady();
  EXPECT_EQ(Only(Take(), {"AVDT_WriteDataReq"}), (Lines{"AVDT_WriteDataReq 1 frame 0 len 5000 ts 3000 pt 61 marker 0 -> 81"}));
  // The BTA timer list ticks every 50 ms: the retry comes between 950 and 1000 ms.
  AdvanceMs(900);
  EXPECT_TRUE(Only(Take(), {"AVDT_WriteDataReq"}).empty());
  AdvanceMs(200);
  EXPECT_EQ(Only(Take(), {"AVDT_WriteDataReq"}), (Lines{"AVDT_WriteDataReq 1 frame 0 len 5000 ts 3000 pt 61 marker 0 -> 0"}));
  // Congested until AVDTP confirms the write; a data-ready meanwhile sends nothing.
  DataReady();
  EXPECT_TRUE(Only(Take(), {"AVDT_WriteDataReq"}).empty());
  // The confirm ends the congestion and itself runs the data path, so frame 1 is offered without
  // another data-ready.
  Peer(AVDT_WRITE_CFM_EVT);
  EXPECT_EQ(Only(Take(), {"AVDT_WriteDataReq"}), (Lines{"AVDT_WriteDataReq 1 frame 1 len 3000 ts 6000 pt 61 marker 0 -> 31"}));
  // Frame 2 comes next, not frame 1 again, and without a confirm: a refused write neither keeps
  // its frame nor leaves the stream congested.
  DataReady();
  EXPECT_EQ(Only(Take(), {"AVDT_WriteDataReq"}), (Lines{"AVDT_WriteDataReq 1 frame 2 len 700 ts 9000 pt 61 marker 0 -> 0"}));
  // Nothing went through AVDT_WriteReq, so the module cut no packets of its own.
  EXPECT_TRUE(vs().packets.empty());
}

// A peer's start is taken at once: no starting call-out to wait for.
TEST_F(AvVideoTest, PeerStartIsAcceptedAtOnce) {
  OpenVideo(kMpeg4, AVDT_PSC_TRANS, 1012);
  Take();
  Peer(AVDT_START_IND_EVT);
  // "co starting" is in the filter to prove it absent. The test posts no answer between the peer's
  // start and START_EVT.
  EXPECT_EQ(Only(Take(), {"co starting", "vco start", "START_EVT", "L2CA_SetFlushTimeout"}),
            (Lines{"L2CA_SetFlushTimeout 600", "vco start 81", "START_EVT 81 status 0 initiator 0 suspending 0"}));
  Frames({10});
  DataReady();
  ASSERT_EQ(vs().packets.size(), 1u);
  // Ten bytes fit one packet, so the first is also the last and carries the marker: 62 + 80 = e2.
  EXPECT_EQ(vs().packets[0].m_pt, 0xE2);
}

// Calls the report callback directly with four inputs. Just the receiver report with data may
// reach the call-out; a sender report, a source description and a null report must pass without a
// line.
TEST_F(AvVideoTest, ReceiverReportsPassTheirLostCount) {
  EnableVideo(BTA_AV_FEAT_REPORT);
  Take();
  InBtu([] {
    tAVDT_REPORT_DATA rr{};
    // The second value is the lost count: 0x000203 is 2 * 256 + 3 = 515. The other fields differ
    // from it, so passing on the wrong one would show.
    rr.rr = {0x11, 0x000203, 0x0405, 6, 7, 8};
    bta_av_vdp_report_cback(kAvdtHandle, AVDT_RTCP_PT_RR, &rr);
    tAVDT_REPORT_DATA sr{};
    sr.sr = {1, 2, 3, 4, 5};
    bta_av_vdp_report_cback(kAvdtHandle, AVDT_RTCP_PT_SR, &sr);
    tAVDT_REPORT_DATA sdes{};
    std::memcpy(sdes.cname, "cname", 6);
    bta_av_vdp_report_cback(kAvdtHandle, AVDT_RTCP_PT_SDES, &sdes);
    bta_av_vdp_report_cback(kAvdtHandle, AVDT_RTCP_PT_RR, nullptr);
  });
  EXPECT_EQ(Take(), (Lines{"co report_rr 515"}));
}

// An accepted configuration from the peer is followed by our own search of its VDP sink record.
TEST_F(AvVideoTest, AcceptorSearchesThePeersSinkRecord) {
  vs().codecs = {kMpeg4};
  EnableVideo();
  tAVDT_CTRL conn{};
  conn.hdr.err_param = 1;
  Peer(AVDT_CONNECT_IND_EVT, conn);
  AVDT_STREAM_CFG cfg{};
  VDP_SetCodecInfo(cfg.codec_info, VDP_MEDIA_TYPE_VIDEO, kMpeg4, 0);
  cfg.num_codec = 1;
  cfg.psc_mask = AVDT_PSC_TRANS;
  // SEID 3 is the peer's endpoint and comes back in the "vco setcfg" line.
  PeerConfigInd(cfg, 3);
  // Plays the application accepting the configuration, which VSetcfg leaves unanswered. The handle
  // in layer_specific routes the message to the video SCB.
  auto* p = reinterpret_cast<tBTA_AV_CI_SETCONFIG*>(NewMsg(BTA_AV_CI_SETCONFIG_OK_EVT, sizeof(tBTA_AV_CI_SETCONFIG)));
  p->hdr.layer_specific = kVHndl;
  Post(&p->hdr);
  EXPECT_EQ(Only(Take(), {"vco setcfg", "AVDT_ConfigRsp", "VDP_FindService"}),
            (Lines{"vco setcfg 81 type 2 seid 3", "AVDT_ConfigRsp 1 label 5 err 0 cat 0",
                   "VDP_FindService 1304 db 1000 0001 0004 0009"}));
  EXPECT_EQ(btatest::TraceRecorder::Count("bta_av_do_disc_as_acp_vdp"), 1);
  // Version 1.2 differs from VdpDone's default, so the check below proves the SCB took it from the
  // record found. The end of the search is also what sets off our own discovery of the peer's
  // endpoints.
  VdpDone(true, 0x0102);
  EXPECT_EQ(Scb()->avdt_version, 0x0102);
  EXPECT_EQ(Only(Take(), {"AVDT_DiscoverReq"}), (Lines{"AVDT_DiscoverReq 32"}));
}

}  // namespace
}  // namespace avtest
