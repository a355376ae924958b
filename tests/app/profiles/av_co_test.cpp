// The AV source application's call-outs on the running stack (BtaFixture), with a stand-in for
// the AV module that keeps the answers the call-ins post: the end points it offers, the stream and
// peer records a discovery and configuration leave, the file-codec change check and the
// reconfigurations, and the video configuration exchange. The application's callback keeps the
// open streams' EDR masks the encoder rate is chosen from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_av_co.h"
#include "app/profiles/btapp_media_seam.h"
#include "bta/av/bta_av_co.h"
#include "bta/av/bta_av_int.h"
#include "bta/rt/bta_rt_int.h"
#include "app/btui_app.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/bte_startup.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"
#include "tests/support/bta_fixture.h"

namespace {

using Bytes = std::vector<UINT8>;
using Lines = std::vector<std::string>;
using btatest::EventLog;
const BD_ADDR kPeer = {1, 2, 3, 4, 5, 6};

BOOLEAN KeepAnswer(BT_HDR* p_msg) {
  char line[128];
  if (p_msg->event == BTA_AV_CI_SETCONFIG_OK_EVT || p_msg->event == BTA_AV_CI_SETCONFIG_FAIL_EVT) {
    const auto* p = reinterpret_cast<tBTA_AV_CI_SETCONFIG*>(p_msg);
    std::snprintf(line, sizeof line, "h%02X err %02X cat %d seids %d", p_msg->layer_specific, p->err_code,
                  p->category, p->num_seid);
  } else if (p_msg->event == BTA_AV_API_RECONFIG_EVT) {
    const auto* p = reinterpret_cast<tBTA_AV_API_RCFG*>(p_msg);
    std::snprintf(line, sizeof line, "reconfig h%02X sep %d codec %d suspend %d", p_msg->layer_specific,
                  p->sep_info_idx, p->codec_info[2], p->suspend);
  } else {
    std::snprintf(line, sizeof line, "%04X h%02X", p_msg->event, p_msg->layer_specific);
  }
  EventLog::Add(line);
  return TRUE;
}

// The application task takes the application's MMI events and drops them.
UINT32 AppTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    while (void* p = GKI_read_mbox(BTUI_APP_MBOX)) GKI_freebuf(p);
  }
}
UINT32 Idle(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

class AvCoTest : public btatest::BtaFixture {
 protected:
  void BeforeStart() override {
    btu_seams.app_create_tasks = [] {
      bte_create_task(AppTask, BTUI_APP_TASK, "BTUI_APP");
      bte_create_task(Idle, MMI_TASK, "MMI Task");
    };
    btapp_av_co_install();
  }
  void TearDown() override {
    bta_av_co_reset();
    btatest::BtaFixture::TearDown();
  }
  void StandIn() {
    OnApp([] {
      static const tBTA_SYS_REG kReg = {KeepAnswer, nullptr};
      GKI_lock();
      bta_sys_set_registration(BTA_ID_AV, &kReg);
      GKI_unlock();
    });
    EventLog::Take();
  }
};

Bytes Elem(const UINT8* p) { return Bytes(p, p + BTA_AV_CO_ELEM_LEN); }

TEST_F(AvCoTest, EndPointsInSlotOrder) {
  InBtu([] {
    struct Row {
      UINT8 type;
      Bytes elem;
    };
    const Row audio[] = {
        {A2D_MEDIA_CT_SBC, {6, 0x00, 0x00, 0x3F, 0xFF, 2, 89, 0, 0, 0}},
        {A2D_MEDIA_CT_M12, {6, 0x00, 0x01, 0x3F, 0x7F, 0x9F, 0xA1, 0, 0, 0}},
        {A2D_MEDIA_CT_M24, {8, 0x00, 0x02, 0xF0, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF, 0}},
        {0xFF, {9, 0x00, 0xFF, 0x4F, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF}},
    };
    UINT8 type, info[AVDT_CODEC_SIZE], num_protect = 0xFF, protect[AVDT_PROTECT_SIZE];
    for (UINT8 i = 0; i < 4; ++i) {
      std::memset(info, 0, sizeof info);
      ASSERT_TRUE(bta_av_a2d_cos.init(&type, info, &num_protect, protect, i)) << int{i};
      EXPECT_EQ(type, audio[i].type) << int{i};
      EXPECT_EQ(Elem(info), audio[i].elem) << int{i};
      EXPECT_EQ(num_protect, 0);
    }
    EXPECT_FALSE(bta_av_a2d_cos.init(&type, info, &num_protect, protect, 4));
    const Row video[] = {
        {1, {3, 0x10, 0x01, 0xE0}},
        {2, {3, 0x10, 0x02, 0xF0}},
        {3, {3, 0x10, 0x03, 0xE0}},
        {4, {3, 0x10, 0x04, 0xE0}},
        {0xFF, {9, 0x10, 0xFF, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x01, 0x00}},
        {0xFF, {9, 0x10, 0xFF, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x02, 0x00}},
    };
    for (UINT8 i = 0; i < 6; ++i) {
      std::memset(info, 0, sizeof info);
      ASSERT_TRUE(bta_av_vdp_cos.init(&type, info, &num_protect, protect, i)) << int{i};
      EXPECT_EQ(type, video[i].type) << int{i};
      Bytes want = video[i].elem;
      want.resize(BTA_AV_CO_ELEM_LEN);
      EXPECT_EQ(Elem(info), want) << int{i};
    }
    EXPECT_FALSE(bta_av_vdp_cos.init(&type, info, &num_protect, protect, 6));
  });
}

// A discovery of a sink with SBC (bitpools 2..53) and MPEG end points: the SBC configuration is
// chosen, the SEPs are recorded; then the file codec changes.
TEST_F(AvCoTest, RecordsAndReconfigurationForTheNextFile) {
  InBtu([] {
    UINT8 type, info[AVDT_CODEC_SIZE], num_protect = 0, protect[AVDT_PROTECT_SIZE];
    ASSERT_TRUE(bta_av_a2d_cos.init(&type, info, &num_protect, protect, 0));  // resets the state
    bta_av_a2d_cos.disc_res(0x41, 2, 2, kPeer);
    UINT8 sbc[AVDT_CODEC_SIZE] = {6, 0, 0, 0x3F, 0xFF, 2, 53};
    UINT8 m12[AVDT_CODEC_SIZE] = {6, 0, 1, 0x3F, 0x7F, 0x9F, 0xA1};
    UINT8 idx = 1;
    EXPECT_EQ(bta_av_a2d_cos.getcfg(0x41, A2D_MEDIA_CT_M12, m12, &idx, 2, &num_protect, protect), A2D_WRONG_CODEC);
    idx = 0;
    ASSERT_EQ(bta_av_a2d_cos.getcfg(0x41, A2D_MEDIA_CT_SBC, sbc, &idx, 1, &num_protect, protect), A2D_SUCCESS);
    // 44.1 kHz joint stereo, 16 blocks, 8 sub-bands, loudness, 2..53.
    EXPECT_EQ(Elem(sbc), (Bytes{6, 0, 0, 0x21, 0x15, 2, 53, 0, 0, 0}));
    EXPECT_EQ(Elem(bta_av_co_get_cur_codec_info()), Elem(sbc));

    // Not configured yet (state 0): no peer lookups, no reconfiguration.
    UINT8 out[AVDT_CODEC_SIZE] = {};
    EXPECT_FALSE(bta_av_co_get_peer_cfg(A2D_MEDIA_CT_M12, out));
    bta_av_a2d_cos.stop(0x41, A2D_MEDIA_CT_SBC);
    bta_av_a2d_cos.stop(0x44, A2D_MEDIA_CT_SBC);  // no record: only traced
    EXPECT_EQ(bta_av_co_audio_get_ai(0x44, FALSE), nullptr);
    ASSERT_TRUE(bta_av_co_get_peer_cfg(A2D_MEDIA_CT_M12, out));
    EXPECT_EQ(Elem(out), Elem(m12));

    // The same SBC file with another maximum bitpool: no change.
    const UINT8 same[AVDT_CODEC_SIZE] = {6, 0, 0, 0x21, 0x15, 2, 35};
    bta_av_co_set_file_codec_info(same);
    EXPECT_FALSE(bta_av_co_chk_reconfig_4file_chg());
    EXPECT_EQ(bta_av_co_get_need_recfg(0x41), 0);
    EXPECT_EQ(bta_av_co_reconfig(0), 0);  // nobody needs it: nothing changes
    EXPECT_EQ(Elem(bta_av_co_audio_get_ai(0x41, FALSE)->codec_info), Elem(sbc));

    // 48 kHz with bitpools up to 89: marked; the reconfiguration takes the file element with the
    // peer's maximum and names the peer's SBC SEID.
    const UINT8 at48[AVDT_CODEC_SIZE] = {6, 0, 0, 0x11, 0x15, 2, 89};
    bta_av_co_set_file_codec_info(at48);
    EXPECT_TRUE(bta_av_co_chk_reconfig_4file_chg());
    EXPECT_EQ(bta_av_co_get_need_recfg(0x41), 1);
    EXPECT_EQ(bta_av_co_reconfig(0), 1);
    EXPECT_EQ(Elem(bta_av_co_audio_get_ai(0x41, FALSE)->codec_info), (Bytes{6, 0, 0, 0x11, 0x15, 2, 53, 0, 0, 0}));
    EXPECT_EQ(bta_av_co_get_need_recfg(0x41), 0);
    EXPECT_EQ(Elem(bta_av_co_get_cur_codec_info()), Elem(sbc));  // only the file-wide one moves it

    // An MPEG file: every configured stream takes it, and the current element follows.
    bta_av_co_set_file_codec_info(m12);
    EXPECT_TRUE(bta_av_co_reconfig_4file());
    EXPECT_EQ(Elem(bta_av_co_get_cur_codec_info()), Elem(m12));
    EXPECT_FALSE(bta_av_co_reconfig_4file());

    // The sync record: the peer's block (two elements, count 2) and the stream's entry.
    UINT8 rec[BTA_AV_CO_SYNC_LEN];
    bta_av_co_get_sync_info(rec);
    EXPECT_EQ(Bytes(rec, rec + 10), Elem(m12));
    EXPECT_EQ(Bytes(rec + 10, rec + 20), (Bytes{6, 0, 0, 0x3F, 0xFF, 2, 53, 0, 0, 0}));
    EXPECT_EQ(rec[30], 2);
    const UINT8* p_streams = rec + BTA_AV_CO_SYNC_PEERS * BTA_AV_CO_SYNC_PEER_LEN;
    EXPECT_EQ(Bytes(p_streams, p_streams + 3), (Bytes{0x41, 0, BTA_AV_CO_ST_STOPPED}));
    EXPECT_EQ(rec[BTA_AV_CO_SYNC_LEN - 1], 1);
  });
}

// The open as initiator hears of every sink SEP before SBC is chosen, whatever the peer's order,
// so a file of another codec finds its end point: the reconfiguration request names it. A peer
// without SBC is refused at its last SEP; a file codec the peer lacks asks for nothing.
TEST_F(AvCoTest, EverySepIsOfferedBeforeSbcIsChosenAndAFileCodecReconfiguresOntoItsSep) {
  StandIn();
  struct Row {
    const char* what;
    std::vector<UINT8> offered;  // codec types in the peer's order (SEP index i, SEID i + 1)
    UINT8 file_type;
    int chosen;        // the SEP index the configuration takes, -1: refused
    const char* sent;  // the reconfiguration asked for, "" none
  };
  const Row rows[] = {
      {"SBC first, MPEG after", {A2D_MEDIA_CT_SBC, A2D_MEDIA_CT_M12}, A2D_MEDIA_CT_M12, 0,
       "reconfig h41 sep 1 codec 1 suspend 1"},
      {"AAC, SBC, MPEG", {A2D_MEDIA_CT_M24, A2D_MEDIA_CT_SBC, A2D_MEDIA_CT_M12}, A2D_MEDIA_CT_M12, 1,
       "reconfig h41 sep 2 codec 1 suspend 1"},
      {"file codec missing", {A2D_MEDIA_CT_SBC, A2D_MEDIA_CT_M24}, A2D_MEDIA_CT_M12, 0, ""},
      {"no SBC", {A2D_MEDIA_CT_M12, A2D_MEDIA_CT_M24}, A2D_MEDIA_CT_M12, -1, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    InBtu([&] {
      btui_cfg.av_suspd_rcfg = 1;
      btui_av_cb.rcfg_req_cnt = 0;
      UINT8 type, info[AVDT_CODEC_SIZE], num_protect = 0, protect[AVDT_PROTECT_SIZE];
      ASSERT_TRUE(bta_av_a2d_cos.init(&type, info, &num_protect, protect, 0));  // resets the state
      const UINT8 n = static_cast<UINT8>(r.offered.size());
      bta_av_a2d_cos.disc_res(0x41, n, n, kPeer);
      UINT8 result = 0xFF, idx = 0;
      for (UINT8 i = 0; i < n; ++i) {
        UINT8 caps[AVDT_CODEC_SIZE] = {};
        if (r.offered[i] == A2D_MEDIA_CT_SBC) {
          const UINT8 sbc[] = {6, 0, 0, 0x3F, 0xFF, 2, 53};
          std::memcpy(caps, sbc, sizeof sbc);
        } else if (r.offered[i] == A2D_MEDIA_CT_M12) {
          const UINT8 m12[] = {6, 0, 1, 0x3F, 0x7F, 0x9F, 0xA1};
          std::memcpy(caps, m12, sizeof m12);
        } else {
          const UINT8 m24[] = {8, 0, 2, 0xF0, 0xFF, 0xFC, 0xFF, 0xFF, 0xFF};
          std::memcpy(caps, m24, sizeof m24);
        }
        idx = i;
        result = bta_av_a2d_cos.getcfg(0x41, r.offered[i], caps, &idx, static_cast<UINT8>(i + 1), &num_protect, protect);
        if (i + 1 < n) {
          EXPECT_NE(result, A2D_SUCCESS) << "SEP " << int{i} << " decided early";
        } else if (result == A2D_SUCCESS) {
          EXPECT_EQ(caps[2], A2D_MEDIA_CT_SBC);
        }
      }
      if (r.chosen < 0) {
        EXPECT_NE(result, A2D_SUCCESS);
        return;
      }
      ASSERT_EQ(result, A2D_SUCCESS);
      EXPECT_EQ(idx, r.chosen);
      bta_av_a2d_cos.stop(0x41, A2D_MEDIA_CT_SBC);  // configured
      // A 44.1 kHz stereo layer III file at 128 kbit/s, or an AAC LC one.
      const UINT8 m12_file[AVDT_CODEC_SIZE] = {6, 0, 1, 0x20, 0x22, 0x02, 0x00};
      const UINT8 m24_file[AVDT_CODEC_SIZE] = {8, 0, 2, 0x80, 0x01, 0x04, 0x82, 0x00, 0x00};
      bta_av_co_set_file_codec_info(r.file_type == A2D_MEDIA_CT_M12 ? m12_file : m24_file);
      EXPECT_TRUE(bta_av_co_chk_reconfig_4file_chg());
      const bool sent = *r.sent != '\0';
      EXPECT_EQ(bta_av_co_reconfig_4file(), sent ? TRUE : FALSE);
      EXPECT_EQ(btui_av_cb.rcfg_req_cnt, sent ? 1 : 0);
      EXPECT_EQ(bta_av_co_audio_get_ai(0x41, FALSE)->codec_info[2], sent ? r.file_type : A2D_MEDIA_CT_SBC);
    });
    Lines want;
    if (*r.sent != '\0') want.push_back(r.sent);
    EXPECT_EQ(EventLog::Take(), want);
  }
}

// Six streams fill the records; a seventh handle gets none. Ten peers fill the peer table.
TEST_F(AvCoTest, RecordTablesAreBounded) {
  InBtu([] {
    btapp_av_co_reset_state();
    EXPECT_EQ(bta_av_co_audio_get_ai(0, TRUE), nullptr);  // 0 is no handle
    for (UINT8 h = 0x41; h <= 0x46; ++h) EXPECT_NE(bta_av_co_audio_get_ai(h, TRUE), nullptr);
    EXPECT_EQ(bta_av_co_audio_get_ai(0x47, TRUE), nullptr);
    for (UINT8 i = 0; i < BTA_AV_CO_NUM_PEERS; ++i) {
      const BD_ADDR a = {0, 0, 0, 0, 0, static_cast<UINT8>(i + 1)};
      tBTA_AV_CO_PEER* p = bta_av_co_get_snk(a, bta_av_co_cb.peers);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->index, i);
      p->num_good = 1;  // in use
    }
    const BD_ADDR eleventh = {0, 0, 0, 0, 0, 11};
    EXPECT_EQ(bta_av_co_get_snk(eleventh, bta_av_co_cb.peers), nullptr);
    const BD_ADDR third = {0, 0, 0, 0, 0, 3};
    EXPECT_EQ(bta_av_co_get_snk(third, bta_av_co_cb.peers)->index, 2);
  });
}

TEST_F(AvCoTest, VideoConfiguration) {
  StandIn();
  InBtu([] {
    struct Row {
      const char* what;
      UINT8 type;
      Bytes elem;
      UINT8 num_protect;
    };
    const Row rows[] = {
        {"H.263 baseline, level 10", 1, {3, 0x10, 0x01, 0x80}, 0},
        {"MPEG-4 refused", 2, {3, 0x10, 0x02, 0x80}, 0},
        {"without the lowest level", 1, {3, 0x10, 0x01, 0x40}, 0},
        {"content protection asked", 1, {3, 0x10, 0x01, 0x80}, 1},
    };
    for (const Row& r : rows) {
      UINT8 elem[AVDT_CODEC_SIZE] = {};
      std::memcpy(elem, r.elem.data(), r.elem.size());
      const UINT8 protect[] = {2, 2, 0};
      bta_av_vdp_cos.setcfg(0x81, r.type, elem, 3, kPeer, r.num_protect, protect);
    }
    // As initiator: the peer's levels within ours, our preferred level chosen.
    UINT8 caps[AVDT_CODEC_SIZE] = {3, 0x10, 0x01, 0xE0};
    UINT8 idx = 2, num_protect = 5, protect[AVDT_PROTECT_SIZE];
    EXPECT_EQ(bta_av_vdp_cos.getcfg(0x81, 1, caps, &idx, 4, &num_protect, protect), 0);
    EXPECT_EQ(Bytes(caps, caps + 4), (Bytes{3, 0x10, 0x01, 0x80}));
    EXPECT_EQ(num_protect, 0);
    UINT8 mpeg4[AVDT_CODEC_SIZE] = {3, 0x10, 0x02, 0xF0};
    EXPECT_EQ(bta_av_vdp_cos.getcfg(0x81, 2, mpeg4, &idx, 5, &num_protect, protect), AVDT_ERR_UNSUP_MCT);
  });
  EXPECT_EQ(EventLog::Take(), (Lines{
                                  "h81 err 00 cat 0 seids 0",
                                  "h81 err C1 cat 7 seids 0",
                                  "h81 err 0D cat 7 seids 0",
                                  "h81 err E0 cat 4 seids 0",
                              }));
}

// Stream opens and closes through the application's callback, at busy level 3 on the default
// lines (229, busy 166, count 5): the rate chosen once a second stream is open follows the EDR
// bits each open reported, and a close forgets its stream's bits.
TEST_F(AvCoTest, TwoOpenStreamsSetTheRateByTheirEdrBits) {
  constexpr UINT8 kNone = 0, k2m = 0x01, k3m = 0x03;
  struct Row {
    const char* what;
    UINT8 first_before;  // the first stream's bits at an open closed again before, or 0xFF
    UINT8 first, second;
    UINT16 rate;
  };
  const Row rows[] = {
      {"two 2 Mbps-only: count 5 halves", 0xFF, k2m, k2m, 114 + 83},
      {"two 3 Mbps: count 3", 0xFF, k3m, k3m, 229},
      {"two without EDR: count 9", 0xFF, kNone, kNone, 166},
      {"without EDR beside 3 Mbps: count 6", 0xFF, kNone, k3m, 166},
      {"reopened without EDR after a 2 Mbps open", k2m, kNone, k3m, 166},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    InBtu([&] {
      btui_cfg_set_defaults();
      std::memset(&btui_av_cb, 0, sizeof btui_av_cb);
      btapp_media_seam_reset();
      btapp_media_seam.btui_codec_get_busy_level = [] { return UINT8{3}; };
      btui_av_cb.num_audio = 2;
      btui_av_cb.audio[0].av_handle = 0x41;
      btui_av_cb.audio[1].av_handle = 0x42;
      btui_av_cb.audio[1].index = 1;
      const auto open = [](tBTA_AV_HNDL hndl, UINT8 edr, UINT8 last) {
        tBTA_AV av{};
        av.open.chnl = BTA_AV_CHNL_AUDIO;
        av.open.hndl = hndl;
        std::memcpy(av.open.bd_addr, kPeer, BD_ADDR_LEN);
        av.open.bd_addr[5] = last;
        av.open.status = BTA_AV_SUCCESS;
        av.open.edr = edr;
        btapp_av_cback(BTA_AV_OPEN_EVT, &av);
      };
      if (r.first_before != 0xFF) {
        open(0x41, r.first_before, 1);
        tBTA_AV av{};
        av.close.chnl = BTA_AV_CHNL_AUDIO;
        av.close.hndl = 0x41;
        btapp_av_cback(BTA_AV_CLOSE_EVT, &av);
      }
      open(0x41, r.first, 1);
      open(0x42, r.second, 2);
      EXPECT_EQ(btui_av_cb.audio_open_cnt, 2);
      EXPECT_EQ(btui_av_cb.last_bit_rate, r.rate);
      btapp_media_seam_reset();
    });
  }
}

// The routing module's stand-in keeps the bit-rate requests: handle, codec kind, value.
BOOLEAN KeepBitRate(BT_HDR* p_msg) {
  if (p_msg->event == BTA_RT_API_SET_BITRATE_EVT) {
    const UINT8* r = bta_rt_record(p_msg);
    const UINT32 rate = r[4] | (r[5] << 8) | (r[6] << 16) | (UINT32{r[7]} << 24);
    EventLog::Add("rate h" + std::to_string(p_msg->layer_specific) + " codec " + std::to_string(r[2] | (r[3] << 8)) +
                  " " + std::to_string(rate));
  }
  return TRUE;
}

// An AAC file's rate goes to the routing module after a busy-level change: the lower of the
// file's and the line's, and the line's when the file's rate is not known (0).
TEST_F(AvCoTest, AacBitRateIsTheLineRateWhenTheFileRateIsNotKnown) {
  OnApp([] {
    static const tBTA_SYS_REG kReg = {KeepBitRate, nullptr};
    GKI_lock();
    bta_sys_set_registration(BTA_ID_RT, &kReg);
    GKI_unlock();
  });
  EventLog::Take();
  struct Row {
    UINT32 file_rate;
    UINT8 busy_level;
    const char* sent;
  };
  // Defaults: a line of 229 kbit/s, 128 kbit/s above busy level 6.
  const Row rows[] = {
      {0, 0, "rate h5 codec 16 229000"},
      {0, 7, "rate h5 codec 16 128000"},
      {96000, 0, "rate h5 codec 16 96000"},
      {320000, 0, "rate h5 codec 16 229000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.file_rate << " bit/s, busy level " << int{r.busy_level});
    static UINT8 s_level;
    s_level = r.busy_level;
    InBtu([&] {
      btui_cfg_set_defaults();
      std::memset(&btui_av_cb, 0, sizeof btui_av_cb);
      btapp_media_seam_reset();
      btapp_media_seam.btui_codec_get_busy_level = [] { return s_level; };
      const A2D_M24_CIE ie = {0x80, 0x0100, 0x04, FALSE, r.file_rate};  // LC, 44.1 kHz, 2 channels
      UINT8 info[AVDT_CODEC_SIZE] = {};
      ASSERT_EQ(A2D_BldM24Info(AVDT_MEDIA_AUDIO, &ie, info), 0);
      std::memcpy(btui_av_cb.file_codec_info, info, BTUI_AV_CODEC_INFO_LEN);
      btui_av_cb.audio_open_mask = 0x1;
      btui_av_cb.audio_open_cnt = 1;
      btui_av_cb.rt_handle = 5;
      btapp_av_update_bit_rate();
      btapp_media_seam_reset();
    });
    EXPECT_EQ(EventLog::Take(), (Lines{r.sent}));
  }
}

}  // namespace
