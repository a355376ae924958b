// The call-out application. Its SBC source on its own: what a configuration gives (bitpool, frame
// length, frames per packet within the MTU), packets a sink can take apart (payload header, whole
// frames that decode, time stamps that follow the media clock), and a backlog that skips old audio.
// On the running stack (BtaFixture) with a stand-in for the AV module that keeps the messages the
// call-ins post: the configuration it takes and refuses, and the media clock while a stream plays.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bta/av/bta_av_co_sbc.h"
#include "bta/av/bta_av_int.h"
#include "bta/av/bta_avk_co.h"
#include "tests/support/bta_fixture.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"
#include "tests/codec/sbc/sbc_test_util.h"

namespace {

// A configuration element: length 6, audio, SBC, then the four codec bytes.
std::vector<UINT8> SbcElement(UINT8 freq_mode, UINT8 blocks_subbands_alloc, UINT8 min_bp, UINT8 max_bp) {
  return {A2D_SBC_INFO_LEN, AVDT_MEDIA_AUDIO << 4, A2D_MEDIA_CT_SBC, freq_mode, blocks_subbands_alloc, min_bp, max_bp};
}
// 44.1 kHz joint stereo, 16 blocks, 8 subbands, loudness: the configuration a sink with bitpools
// 2..53 gets from us.
const std::vector<UINT8> kHighQuality = SbcElement(0x21, 0x15, 2, 53);

struct Packet {
  UINT32 time_stamp;
  UINT8 frames;  // from the payload header
  std::vector<UINT8> payload;  // after the payload header
};

class SbcSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    GKI_unlock();
    std::memset(&src_, 0, sizeof(src_));
  }
  void TearDown() override {
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) EXPECT_EQ(GKI_poolinuse(pool), 0) << int{pool};
  }

  // Every packet due after `ms` more of media time.
  std::vector<Packet> Take(UINT32 ms) {
    bta_av_co_sbc_tick(&src_, ms);
    std::vector<Packet> out;
    UINT32 ts = 0;
    while (BT_HDR* p_buf = bta_av_co_sbc_take(&src_, &ts)) {
      EXPECT_EQ(p_buf->offset, AVDT_MEDIA_OFFSET);
      const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
      BOOLEAN frag = TRUE, start = TRUE, last = TRUE;
      UINT8 frames = 0;
      A2D_ParsSbcMplHdr(p, &frag, &start, &last, &frames);
      EXPECT_FALSE(frag || start || last);
      out.push_back({ts, frames, std::vector<UINT8>(p + 1, p + p_buf->len)});
      GKI_freebuf(p_buf);
    }
    return out;
  }

  tBTA_AV_CO_SBC src_;
};

// One row per configuration and MTU: what the source makes of it.
struct ConfigCase {
  const char* name;
  std::vector<UINT8> element;
  UINT16 mtu;
  bool ok;
  int bitpool;
  int frame_len;
  int frames_per_pkt;
};

TEST_F(SbcSourceTest, ConfigurationGivesBitpoolFrameAndPacketSize) {
  const ConfigCase cases[] = {
      // 328 kbit/s asks for bitpool 53: 4 + 8 + (8 + 16 x 53) / 8 bytes, seven in 883.
      {"high quality", kHighQuality, 883, true, 53, 119, 7},
      {"one frame fits", kHighQuality, 200, true, 53, 119, 1},
      {"not even one frame", kHighQuality, 119, false, 0, 0, 0},
      // The sink's maximum bitpool wins over the rate.
      {"peer bitpool 35", SbcElement(0x21, 0x15, 2, 35), 1000, true, 35, 83, 12},
      // 16 kHz mono with 4 subbands caps a frame at bitpool 64 whatever the sink allows.
      {"frame format cap", SbcElement(0x88, 0x49, 2, 250), 1008, true, 64, 70, 14},
      // The payload header counts 15 frames at most.
      {"huge mtu", kHighQuality, 0xFFFF, true, 53, 119, 15},
      // A capability (several values per field) is not a configuration, MPEG is not ours.
      {"capability", SbcElement(0x33, 0x15, 2, 53), 883, false, 0, 0, 0},
      {"mpeg", {6, AVDT_MEDIA_AUDIO << 4, A2D_MEDIA_CT_M12, 0x20, 0x02, 0x80, 0x00}, 883, false, 0, 0, 0},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(&src_, 0, sizeof(src_));
    ASSERT_EQ(bta_av_co_sbc_config(&src_, c.element.data(), c.mtu), c.ok ? TRUE : FALSE);
    EXPECT_EQ(src_.configured, c.ok ? TRUE : FALSE);
    if (!c.ok) {
      EXPECT_EQ(bta_av_co_sbc_tick(&src_, 1000), 0u);
      UINT32 ts = 0;
      EXPECT_EQ(bta_av_co_sbc_take(&src_, &ts), nullptr);
      continue;
    }
    const std::vector<Packet> packets = Take(100);
    ASSERT_FALSE(packets.empty());
    for (const Packet& p : packets) {
      EXPECT_EQ(p.frames, c.frames_per_pkt);
      EXPECT_EQ(p.payload.size(), static_cast<size_t>(c.frames_per_pkt * c.frame_len));
      EXPECT_LE(p.payload.size() + 1, c.mtu);
      EXPECT_EQ(p.payload[0], SBC_SYNC_WORD);
      EXPECT_EQ(p.payload[2], c.bitpool);
    }
  }
}

TEST_F(SbcSourceTest, PacketsCarryPlainFramesOnTheMediaClock) {
  ASSERT_TRUE(bta_av_co_sbc_config(&src_, kHighQuality.data(), 883));
  // One second of media time in 20 ms steps: 44100 / 128 frames, whole packets as they fall due.
  std::vector<Packet> packets;
  for (int i = 0; i < 50; ++i)
    for (Packet& p : Take(20)) packets.push_back(std::move(p));
  ASSERT_EQ(packets.size(), 344u / 7);
  std::vector<UINT8> stream;
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].time_stamp, i * 7 * 128) << i;
    stream.insert(stream.end(), packets[i].payload.begin(), packets[i].payload.end());
  }
  // Every frame as sent: the header of the configuration and a CRC that holds (a frame left
  // scrambled fails it), and the tone back out of the decoder.
  for (size_t at = 0; at < stream.size(); at += 119) {
    EXPECT_EQ(stream[at + 1], 0xBD) << at;  // 44.1 kHz, 16 blocks, joint stereo, loudness, 8 subbands
    EXPECT_EQ(stream[at + 2], 53) << at;
  }
  sbc_test::OurDecoder decoder(stream);
  ASSERT_EQ(decoder.Init(), SBC_DEC_OK);
  EXPECT_TRUE(decoder.DecodeAll().empty());
  EXPECT_EQ(decoder.deliveries(), 49 * 7);
  // A 1 kHz tone crosses zero 2000 times a second: count on the left channel past the first
  // frames (the filter's delay).
  const std::vector<INT16>& pcm = decoder.pcm();
  const size_t skip = 10 * 128 * 2;
  int crossings = 0;
  for (size_t i = skip + 2; i < pcm.size(); i += 2) crossings += (pcm[i - 2] < 0) != (pcm[i] < 0);
  const double seconds = static_cast<double>(pcm.size() - skip) / 2 / 44100;
  EXPECT_NEAR(crossings / seconds, 2000.0, 40.0);
}

TEST_F(SbcSourceTest, BacklogSkipsOldAudio) {
  ASSERT_TRUE(bta_av_co_sbc_config(&src_, kHighQuality.data(), 883));
  // A whole second nobody took: only the newest 12 packets are kept, the time stamp jumps over
  // the 344 - 84 frames skipped and runs on from there.
  EXPECT_EQ(bta_av_co_sbc_tick(&src_, 1000), static_cast<UINT32>(BTA_AV_CO_SBC_BACKLOG_PKTS));
  const std::vector<Packet> packets = Take(0);
  ASSERT_EQ(packets.size(), BTA_AV_CO_SBC_BACKLOG_PKTS);
  EXPECT_EQ(src_.skipped_frames, 344u - 84u);
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].time_stamp, (260 + i * 7) * 128) << i;
  // Less than a packet's worth due: nothing yet; the rest follows once it is.
  EXPECT_TRUE(Take(10).empty());
  EXPECT_EQ(Take(20).size(), 1u);
}

// ----- The call-outs and call-ins on the running stack ---------------------------------------------------

using btatest::EventLog;
using Lines = std::vector<std::string>;

// Stands in for the AV source and sink modules: one line per message a call-in posts.
BOOLEAN KeepMessage(BT_HDR* p_msg) {
  char line[128];
  const UINT16 event = p_msg->event;
  const UINT16 h = p_msg->layer_specific;
  if (event == BTA_AV_CI_SETCONFIG_OK_EVT || event == BTA_AV_CI_SETCONFIG_FAIL_EVT) {
    const auto* p = reinterpret_cast<tBTA_AV_CI_SETCONFIG*>(p_msg);
    std::string seids;
    for (UINT8 i = 0; p->p_seid != nullptr && i < p->num_seid; ++i) seids += " " + std::to_string(p->p_seid[i]);
    std::snprintf(line, sizeof line, "%04X h%02X err %02X cat %d seids %d%s recfg %d", event, h, p->err_code,
                  p->category, p->num_seid, seids.c_str(), p->recfg_needed);
  } else if (event == BTA_AV_CI_CP_SCMS_EVT) {
    const auto* p = reinterpret_cast<tBTA_AV_CI_CP_SCMS*>(p_msg);
    std::snprintf(line, sizeof line, "%04X h%02X enable %d hdr %02X", event, h, p->enable, p->scms_hdr);
  } else if (event == BTA_AVK_CI_SETCONFIG_OK_EVT || event == BTA_AVK_CI_SETCONFIG_FAIL_EVT) {
    const auto* p = reinterpret_cast<tBTA_AVK_CI_SETCONFIG*>(p_msg);
    std::snprintf(line, sizeof line, "%04X h%02X err %02X cat %d", event, h, p->err_code, p->category);
  } else if (event == BTA_AVK_CI_CP_SCMS_EVT) {
    const auto* p = reinterpret_cast<tBTA_AVK_CI_CP_SCMS*>(p_msg);
    std::snprintf(line, sizeof line, "%04X h%02X enable %d hdr %02X", event, h, p->enable, p->scms_hdr);
  } else {
    std::snprintf(line, sizeof line, "%04X ls %02X", event, h);
  }
  EventLog::Add(line);
  return TRUE;
}

class CallOutTest : public btatest::BtaFixture {
 protected:
  void BeforeStart() override {
    bta_av_co_reset();
    bta_avk_co_reset();
  }
  void StandIn() {
    OnApp([] {
      static const tBTA_SYS_REG kReg = {KeepMessage, nullptr};
      GKI_lock();
      bta_sys_set_registration(BTA_ID_AV, &kReg);
      bta_sys_set_registration(BTA_ID_AVK, &kReg);
      GKI_unlock();
    });
    EventLog::Take();
  }
};

TEST_F(CallOutTest, ConfigurationTakenAndRefused) {
  StandIn();
  InBtu([] {
    // One SEP: SBC at 44.1 and 48 kHz, every mode and block length, bitpools 2..53.
    UINT8 type = 0xFF, info[AVDT_CODEC_SIZE] = {}, num_protect = 0xFF, protect[AVDT_PROTECT_SIZE];
    EXPECT_TRUE(bta_av_a2d_cos.init(&type, info, &num_protect, protect, 0));
    EXPECT_EQ(type, A2D_MEDIA_CT_SBC);
    EXPECT_EQ(num_protect, 0);
    EXPECT_EQ(std::vector<UINT8>(info, info + 7), (std::vector<UINT8>{6, 0, 0, 0x3F, 0xFF, 2, 53}));
    EXPECT_FALSE(bta_av_a2d_cos.init(&type, info, &num_protect, protect, 1));

    // A sink that can do everything at 44.1 and 48 kHz with bitpools 2..53 gets our choice.
    UINT8 cap[AVDT_CODEC_SIZE] = {6, 0, 0, 0x3F, 0xFF, 2, 53};
    UINT8 sep_idx = 3;
    EXPECT_EQ(bta_av_a2d_cos.getcfg(0x41, A2D_MEDIA_CT_SBC, cap, &sep_idx, 1, &num_protect, protect), 0);
    EXPECT_EQ(std::vector<UINT8>(cap, cap + 7), kHighQuality);
    // 16 kHz only, or not SBC: the next SEP, please.
    UINT8 cap16[AVDT_CODEC_SIZE] = {6, 0, 0, 0x8F, 0xFF, 2, 53};
    EXPECT_NE(bta_av_a2d_cos.getcfg(0x41, A2D_MEDIA_CT_SBC, cap16, &sep_idx, 1, &num_protect, protect), 0);
    UINT8 mpeg[AVDT_CODEC_SIZE] = {6, 0, A2D_MEDIA_CT_M12, 0xE0, 0xFF, 0xFF, 0xFF};
    EXPECT_NE(bta_av_a2d_cos.getcfg(0x41, A2D_MEDIA_CT_M12, mpeg, &sep_idx, 2, &num_protect, protect), 0);

    // As acceptor: a configuration we play is accepted, 16 kHz refused on the codec category.
    const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    bta_av_a2d_cos.setcfg(0x41, A2D_MEDIA_CT_SBC, kHighQuality.data(), 1, peer, 0, nullptr);
    const std::vector<UINT8> at16 = SbcElement(0x81, 0x15, 2, 53);
    bta_av_a2d_cos.setcfg(0x42, A2D_MEDIA_CT_SBC, at16.data(), 1, peer, 0, nullptr);
    // A peer that starts the stream is answered at once.
    bta_av_co_direct.audio_starting(0x41);
    UINT8 codec_rec[BTA_AV_CO_CODEC_INFO_LEN];
    std::memset(codec_rec, 0xAA, sizeof codec_rec);
    bta_av_co_direct.get_codec_info(0x41, codec_rec);
    EXPECT_EQ(std::vector<UINT8>(codec_rec, codec_rec + sizeof codec_rec), std::vector<UINT8>(sizeof codec_rec, 0));
  });
  EXPECT_EQ(EventLog::Take(), (Lines{
                                  "1112 h41 err 00 cat 0 seids 0 recfg 0",
                                  "1113 h42 err 29 cat 7 seids 0 recfg 0",
                                  "111E ls 41",
                              }));
}

TEST_F(CallOutTest, MediaClockFeedsTheDataPathWhileStarted) {
  StandIn();
  InBtu([] {
    BOOLEAN no_rtp = TRUE;
    bta_av_a2d_cos.open(0x41, A2D_MEDIA_CT_SBC, kHighQuality.data(), 883);
    bta_av_a2d_cos.start(0x41, A2D_MEDIA_CT_SBC, kHighQuality.data(), &no_rtp);
    EXPECT_FALSE(no_rtp);
  });
  // Less than the backlog the source keeps (12 packets of 7 frames).
  AdvanceMs(200);
  // Each tick of the media clock that made packets due says so once.
  const Lines ready = EventLog::Take();
  ASSERT_GE(ready.size(), 3u);
  for (const std::string& l : ready) EXPECT_EQ(l, "1133 ls 40");
  const UINT32 ticks = static_cast<UINT32>(ready.size());
  InBtu([ticks] {
    UINT32 n = 0, len = 0, ts = 0;
    while (auto* p_buf = static_cast<BT_HDR*>(bta_av_a2d_cos.data(A2D_MEDIA_CT_SBC, &len, &ts))) {
      EXPECT_EQ(len, p_buf->len);
      EXPECT_EQ(len, 1u + 7 * 119);
      EXPECT_EQ(ts, n * 7 * 128);
      GKI_freebuf(p_buf);
      ++n;
    }
    EXPECT_EQ(n, ticks * BTA_SYS_TIMER_PERIOD_MS * 44100 / 1000 / 128 / 7);
    UINT32 unused = 0;
    EXPECT_EQ(bta_av_a2d_cos.data(A2D_MEDIA_CT_M12, &unused, &unused), nullptr);
    bta_av_a2d_cos.stop(0x41, A2D_MEDIA_CT_SBC);
  });
  // Stopped: the clock is still, nothing is due.
  AdvanceMs(500);
  EXPECT_TRUE(EventLog::Take().empty());
  InBtu([] {
    UINT32 len = 0, ts = 0;
    EXPECT_EQ(bta_av_a2d_cos.data(A2D_MEDIA_CT_SBC, &len, &ts), nullptr);
    bta_av_a2d_cos.close(0x41, A2D_MEDIA_CT_SBC, 883);
  });
}

TEST_F(CallOutTest, CallInsPostTheirMessages) {
  StandIn();
  const UINT8 seids[] = {3, 7};
  OnApp([&seids] {
    bta_av_ci_setconfig(0x43, AVDT_SUCCESS, 0, 2, seids, TRUE);
    bta_av_ci_setconfig(0x43, AVDT_ERR_UNSUP_CFG, 7, 2, nullptr, FALSE);  // a count without a list
    bta_av_ci_cp_scms(0x42, TRUE, 0x02);
    bta_av_ci_src_data_ready(BTA_AV_CHNL_AUDIO);
    bta_av_ci_startok(0x46);
    bta_avk_ci_setconfig(BTA_AVK_CHNL_AUDIO, AVDT_SUCCESS, 0);
    bta_avk_ci_setconfig(BTA_AVK_CHNL_VIDEO, 0xC4, 7);
    bta_avk_ci_cp_scms(BTA_AVK_CHNL_AUDIO, FALSE, 0x01);
  });
  Settle();
  EXPECT_EQ(EventLog::Take(), (Lines{
                                  "1112 h43 err 00 cat 0 seids 2 3 7 recfg 1",
                                  "1113 h43 err 29 cat 7 seids 0 recfg 0",
                                  "1114 h42 enable 1 hdr 02",
                                  "1133 ls 40",
                                  "111E ls 46",
                                  "1218 h00 err 00 cat 0",
                                  "1219 h01 err C4 cat 7",
                                  "121A h00 enable 0 hdr 01",
                              }));
}

TEST_F(CallOutTest, SinkAndVideoTables) {
  StandIn();
  InBtu([] {
    UINT8 type = 0xFF, info[AVDT_CODEC_SIZE] = {}, num_protect = 0xFF, protect[AVDT_PROTECT_SIZE];
    // The sink: one SBC end point that takes every frequency and mode.
    EXPECT_TRUE(bta_avk_a2d_cos.init(&type, info, &num_protect, protect, 0));
    EXPECT_EQ(std::vector<UINT8>(info, info + 7), (std::vector<UINT8>{6, 0, 0, 0xFF, 0xFF, 2, 53}));
    EXPECT_FALSE(bta_avk_a2d_cos.init(&type, info, &num_protect, protect, 1));
    const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    UINT8 at48[AVDT_CODEC_SIZE] = {6, 0, 0, 0x11, 0x15, 2, 35};
    bta_avk_a2d_cos.setcfg(A2D_MEDIA_CT_SBC, at48, 1, peer, 0, nullptr);
    UINT8 too_rich[AVDT_CODEC_SIZE] = {6, 0, 0, 0x11, 0x15, 2, 64};
    bta_avk_a2d_cos.setcfg(A2D_MEDIA_CT_SBC, too_rich, 1, peer, 0, nullptr);
    // Media is the call-out's to free.
    const int before = BuffersInUse();
    auto* p_pkt = static_cast<BT_HDR*>(GKI_getbuf(64));
    bta_avk_a2d_cos.data(A2D_MEDIA_CT_SBC, p_pkt, 0, 1, 0x60);
    EXPECT_EQ(BuffersInUse(), before);
    // No video end point on either side; a peer's video configuration is refused.
    EXPECT_FALSE(bta_av_vdp_cos.init(&type, info, &num_protect, protect, 0));
    EXPECT_FALSE(bta_avk_vdp_cos.init(&type, info, &num_protect, protect, 0));
    bta_av_vdp_cos.setcfg(0x81, 1, info, 1, peer, 0, nullptr);
    bta_avk_vdp_cos.setcfg(1, info, 1, peer, 0, nullptr);
    UINT32 len = 0, ts = 0;
    EXPECT_EQ(bta_av_vdp_cos.data(1, &len, &ts), nullptr);
  });
  EXPECT_EQ(EventLog::Take(), (Lines{
                                  "1218 h00 err 00 cat 0",
                                  "1219 h00 err 29 cat 7",
                                  "1113 h81 err 29 cat 7 seids 0 recfg 0",
                                  "1219 h01 err 29 cat 7",
                              }));
}

}  // namespace
