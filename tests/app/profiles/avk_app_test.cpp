// The AV sink application on the running stack: its callback fed with sink events in the BTU
// task, and what it asks of the sink module, taken by a recorder that stands in for module 18
// (enable, registrations, AVRCP answers, opens, set-configuration answers). The application
// task's timer runs on virtual time; the NV store and the device database are the product's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/btui_devdb.h"
#include "app/devdb/devdb_install.h"
#include "app/profiles/btapp_avk.h"
#include "app/profiles/profiles_install.h"
#include "bta/av/bta_avk_co.h"
#include "bta/av/bta_avk_int.h"
#include "host/btui_cfg.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avrc/avrc_defs.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/nv_store.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/files.h"

namespace {

using btatest::EventLog;

std::string Hex(const UINT8* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

// One line for each message the application posted to module 18.
BOOLEAN RecordMsg(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_AVK_DATA*>(p_msg);
  char s[160];
  std::snprintf(s, sizeof s, "%04x", p_msg->event);
  std::string line = s;
  switch (p_msg->event) {
    case BTA_AVK_API_ENABLE_EVT:
      std::snprintf(s, sizeof s, " enable feat %02x sec %02x", p->api_enable.features, p->api_enable.sec_mask);
      line = s;
      break;
    case BTA_AVK_API_REGISTER_EVT:
      std::snprintf(s, sizeof s, " register %d \"%s\" app %d", p_msg->layer_specific, p->api_reg.p_service_name,
                    p->api_reg.app_id);
      line = s;
      break;
    case BTA_AVK_API_AVRCP_OPEN_REQ_EVT: line = "rc open"; break;
    case BTA_AVK_API_VENDOR_RSP_EVT:
      std::snprintf(s, sizeof s, "vendor rsp label %d code %d company %06x: ", p->api_vendor.label,
                    p->api_vendor.msg.hdr.ctype, p->api_vendor.msg.company_id);
      line = s + Hex(p->api_vendor.msg.p_vendor_data, p->api_vendor.msg.vendor_len);
      break;
    case BTA_AVK_API_META_MSG_EVT: {
      BT_HDR* p_pkt = p->api_meta_msg.p_pkt;
      std::snprintf(s, sizeof s, "meta %s label %d code %d: ", p->api_meta_msg.is_rsp ? "rsp" : "cmd",
                    p->api_meta_msg.label, p->api_meta_msg.rsp_code);
      line = s;
      if (p_pkt != nullptr) {
        line += Hex(reinterpret_cast<UINT8*>(p_pkt + 1) + p_pkt->offset, p_pkt->len);
        GKI_freebuf(p_pkt);
      }
      break;
    }
    case BTA_AVK_CI_SETCONFIG_OK_EVT:
    case BTA_AVK_CI_SETCONFIG_FAIL_EVT: {
      const auto* m = reinterpret_cast<tBTA_AVK_CI_SETCONFIG*>(p_msg);
      std::snprintf(s, sizeof s, "setconfig %d err %02x cat %d", p_msg->layer_specific, m->err_code, m->category);
      line = s;
      break;
    }
    default: break;
  }
  EventLog::Add(line);
  return TRUE;
}

class AvkAppTest : public btatest::BtaFixture {
 protected:
  AvkAppTest() : root_("avk-app") {}
  void BeforeStart() override {
    btui_app_ui = {};
    corvane_install_app();
    corvane_install_app_devdb();
    corvane_install_app_profiles();
    btui_app_profile_starts = {};
    // The application task with its timer list, in place of the fixture's idle one.
    btu_seams.app_create_tasks = btui_app_create_tasks;
  }
  void SetUp() override {
    BtaFixture::SetUp();
    // The configuration read at the start named the executable's folder.
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root_.path().c_str());
    OnApp([] {
      btapp_dm_data_init();
      btapp_avk_co_reset_state();
      btapp_avk_init();
      InstallRecorder();
    });
    Settle();
    Event(BTA_AVK_ENABLE_EVT, tBTA_AVK{});
    EventLog::Take();
  }
  void TearDown() override {
    // The codec's wave-out device plays on this test's clock: it closes before the clock goes.
    OnApp([] { ucodec_shutdown(); });
    BtaFixture::TearDown();
    bta_avk_co_reset();
    ucodec_app_seams_reset();
    btui_app_ui = {};
    btui_cfg.avk_features = 0x4F;
    btui_cfg.avk_file_dump = 0;
  }

  // Module 18's messages go to the recorder from now on (the enable installs the module).
  static void InstallRecorder() {
    static const tBTA_SYS_REG kRec = {RecordMsg, nullptr};
    GKI_lock();
    bta_sys_set_registration(BTA_ID_AVK, &kRec);
    GKI_unlock();
  }
  void Event(tBTA_AVK_EVT event, tBTA_AVK data) {
    InBtu([&] { btapp_avk_cback(event, &data); });
  }
  void SigOpen() {
    tBTA_AVK d{};
    Event(BTA_AVK_SIG_OPEN_EVT, d);
  }
  void RcOpen(UINT8 status, UINT8 handle = 3) {
    tBTA_AVK d{};
    d.rc_open.status = status;
    d.rc_open.rc_handle = handle;
    Event(BTA_AVK_RC_OPEN_EVT, d);
  }
  // A metadata command from the peer: the vendor-dependent PDU with its parameters.
  void Meta(UINT8 ctype, UINT8 label, std::vector<UINT8> pdu) {
    InBtu([&] {
      tAVRC_MSG msg{};
      msg.vendor.hdr.ctype = ctype;
      msg.vendor.hdr.subunit_type = 9;
      msg.vendor.hdr.opcode = AVRC_OP_VENDOR;
      msg.vendor.company_id = AVRC_CO_METADATA;
      msg.vendor.p_vendor_data = pdu.data();
      msg.vendor.vendor_len = static_cast<UINT16>(pdu.size());
      tBTA_AVK d{};
      d.meta_msg = {5, label, ctype, AVRC_CO_METADATA, msg.vendor.vendor_len, pdu.data(), &msg};
      btapp_avk_cback(BTA_AVK_META_MSG_EVT, &d);
    });
  }
  void Call(std::function<void()> fn) { InBtu(std::move(fn)); }

  testsupport::TempFolder root_;
};

TEST_F(AvkAppTest, EnableRegistersTheAudioAndVideoChannelsOnceTheSinkIsEnabled) {
  OnApp([] {
    btapp_avk_init();
    InstallRecorder();
  });
  Settle();
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{" enable feat 4f sec 37"});
  Event(BTA_AVK_ENABLE_EVT, tBTA_AVK{});
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{" register 0 \"\" app 0", " register 1 \"\" app 0"}));
  EXPECT_EQ(btapp_avk_cb.enabled, 1);
}

// The target's answers, byte for byte: the response's PDU, packet type, length and parameters.
TEST_F(AvkAppTest, AbsoluteVolumeAndNotificationAnswers) {
  struct Row {
    const char* name;
    UINT16 features;
    UINT8 ctype;
    std::vector<UINT8> pdu;
    std::string answer;
    UINT8 volume_after;
    UINT16 mask_after;
  };
  const Row rows[] = {
      {"volume 0x30 is taken", 0x4F, AVRC_CMD_CTRL, {0x50, 0, 0, 1, 0x30}, "meta rsp label 7 code 9: 50 00 00 01 30", 0x30, 0},
      {"volume 0x90 keeps the current one", 0x4F, AVRC_CMD_CTRL, {0x50, 0, 0, 1, 0x90}, "meta rsp label 7 code 9: 50 00 00 01 28", 0x28, 0},
      {"volume 0x80 keeps the current one", 0x4F, AVRC_CMD_CTRL, {0x50, 0, 0, 1, 0x80}, "meta rsp label 7 code 9: 50 00 00 01 28", 0x28, 0},
      {"volume without its parameter", 0x4F, AVRC_CMD_CTRL, {0x50, 0, 0, 0}, "meta rsp label 7 code 10: 50 00 00 01 03", 0x28, 0},
      {"registration refused without the metadata feature", 0x4F, AVRC_CMD_NOTIF, {0x31, 0, 0, 5, 0x0D, 0, 0, 0, 0},
       "meta rsp label 7 code 10: 31 00 00 01 00", 0x28, 0},
      {"play status is not ours to answer", 0xCF, AVRC_CMD_STATUS, {0x30, 0, 0, 0}, "meta rsp label 7 code 10: 30 00 00 01 00", 0x28, 0},
      {"volume registration answered interim", 0xCF, AVRC_CMD_NOTIF, {0x31, 0, 0, 5, 0x0D, 0, 0, 0, 0},
       "meta rsp label 7 code 15: 31 00 00 02 0d 28", 0x28, 0x1000},
      {"playback registration kept, not implemented", 0xCF, AVRC_CMD_NOTIF, {0x31, 0, 0, 5, 0x01, 0, 0, 0, 0},
       "vendor rsp label 7 code 8 company 001958: 31 00 00 05 01 00 00 00 00", 0x28, 0x0001},
      {"volume without the target feature", 0x4E, AVRC_CMD_CTRL, {0x50, 0, 0, 1, 0x30}, "meta rsp label 7 code 10: 50 00 00 01 00", 0x28, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    btui_cfg.avk_features = r.features;
    Call([] {
      btapp_avk_cb.volume = 0x28;
      btapp_avk_cb.notif_mask = 0;
    });
    Meta(r.ctype, 7, r.pdu);
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{r.answer});
    EXPECT_EQ(btapp_avk_cb.volume, r.volume_after);
    EXPECT_EQ(btapp_avk_cb.notif_mask, r.mask_after);
    if (r.mask_after == 0x0001) {
      EXPECT_EQ(btapp_avk_cb.notif_labels[0], 7);
    }
  }
}

TEST_F(AvkAppTest, VolumeKeysStepByFourWithinTheRange) {
  struct Row {
    UINT8 before;
    UINT8 op_id;
    UINT8 state;
    UINT8 after;
  };
  const Row rows[] = {{250, AVRC_ID_VOL_UP, 0, 254},   {252, AVRC_ID_VOL_UP, 0, 255},
                      {255, AVRC_ID_VOL_UP, 0, 255},   {4, AVRC_ID_VOL_DOWN, 0, 0},
                      {5, AVRC_ID_VOL_DOWN, 0, 1},     {100, AVRC_ID_VOL_UP, AVRC_STATE_RELEASE, 100},
                      {100, 0x44, 0, 100}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << int(r.before) << " op " << int(r.op_id) << " state " << int(r.state));
    btapp_avk_cb.volume = r.before;
    tBTA_AVK d{};
    d.remote_cmd = {3, r.op_id, r.state};
    Event(BTA_AVK_REMOTE_CMD_EVT, d);
    EXPECT_EQ(btapp_avk_cb.volume, r.after);
  }
}

TEST_F(AvkAppTest, StatusWordFollowsTheConnection) {
  struct Step {
    tBTA_AVK_EVT event;
    UINT16 status_after;
  };
  const Step steps[] = {{BTA_AVK_SIG_OPEN_EVT, 0x02}, {BTA_AVK_OPEN_EVT, 0x06},  {BTA_AVK_START_EVT, 0x16},
                        {BTA_AVK_SUSPEND_EVT, 0x26},  {BTA_AVK_START_EVT, 0x16}, {BTA_AVK_STOP_EVT, 0x46},
                        {BTA_AVK_RC_OPEN_EVT, 0x4E},  {BTA_AVK_RC_CLOSE_EVT, 0x46}, {BTA_AVK_CLOSE_EVT, 0x42},
                        {BTA_AVK_SIG_CLOSE_EVT, 0x01}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.event);
    Event(s.event, tBTA_AVK{});
    EXPECT_EQ(btapp_avk_cb.status, s.status_after);
  }
}

// A failed AVRCP open (status 6) is retried on the application's timer while a connection exists,
// at most twice; the timer opens only while no AVRCP link is open.
TEST_F(AvkAppTest, AvrcpOpenRetry) {
  // No connection left (the signalling channel closed): nothing is retried.
  SigOpen();
  Event(BTA_AVK_SIG_CLOSE_EVT, tBTA_AVK{});
  RcOpen(BTA_AVK_FAIL_RC);
  AdvanceMs(4000);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{});

  // With the channel up one failure gives one open after 1 or 2 of the timer's one-second ticks.
  SigOpen();
  RcOpen(BTA_AVK_FAIL_RC);
  AdvanceMs(3100);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"rc open"});
  RcOpen(BTA_AVK_FAIL_RC);
  AdvanceMs(3100);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"rc open"});
  // Retries spent: the third failure gives none, and the count starts over.
  RcOpen(BTA_AVK_FAIL_RC);
  AdvanceMs(4000);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{});
  EXPECT_EQ(btapp_avk_cb.rc_open_retries, BTAPP_AVK_RC_RETRIES);

  // Another failure status is not retried.
  RcOpen(BTA_AVK_FAIL_SDP);
  AdvanceMs(4000);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{});

  // Open, then closed: the handle is free again, so a later failure's retry opens.
  RcOpen(BTA_AVK_SUCCESS, 3);
  EXPECT_EQ(btapp_avk_cb.rc_handle, 3);
  tBTA_AVK close{};
  close.rc_close.rc_handle = 3;
  Event(BTA_AVK_RC_CLOSE_EVT, close);
  EXPECT_EQ(btapp_avk_cb.rc_handle, BTA_AVK_RC_HANDLE_NONE);
  RcOpen(BTA_AVK_FAIL_RC);
  AdvanceMs(3100);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"rc open"});

  // A success before the timer fires stops it.
  RcOpen(BTA_AVK_FAIL_RC);
  RcOpen(BTA_AVK_SUCCESS, 4);
  AdvanceMs(4000);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{});
}

TEST_F(AvkAppTest, TheStreamPeerIsKeptInNvAcrossARestartAndTrusted) {
  const BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x07, 0x31, 0x9A};
  tBTA_AVK d{};
  bdaddr_copy(d.open.bd_addr, peer);
  d.open.status = BTA_AVK_SUCCESS;
  Event(BTA_AVK_OPEN_EVT, d);
  const tBTUI_REM_DEVICE* p_rec = btui_find_device_rec(peer);
  ASSERT_NE(p_rec, nullptr);
  EXPECT_EQ(p_rec->trusted_mask & BTAPP_AVK_TRUST_MASK, BTAPP_AVK_TRUST_MASK);

  // A restart: the store's bytes loaded into a fresh store, the item read back.
  const std::vector<UINT8> saved = nv_store_instance().SaveToBytes();
  OnApp([&] {
    nv_store_instance().Clear();
    std::memset(btui_avk_last_addr, 0, sizeof(btui_avk_last_addr));
    ASSERT_TRUE(nv_store_instance().LoadFromBytes(saved.data(), saved.size()));
    EXPECT_TRUE(btui_nv_init_avk_last_addr());
  });
  EXPECT_EQ(std::memcmp(btui_avk_last_addr, peer, BD_ADDR_LEN), 0);

  // A failed open changes nothing.
  const BD_ADDR other = {1, 2, 3, 4, 5, 6};
  bdaddr_copy(d.open.bd_addr, other);
  d.open.status = BTA_AVK_FAIL_STREAM;
  Event(BTA_AVK_OPEN_EVT, d);
  EXPECT_EQ(std::memcmp(btui_avk_last_addr, peer, BD_ADDR_LEN), 0);
}

// ----- Call-outs -----------------------------------------------------------------------------------------

std::vector<UINT8> SbcElement(UINT8 freq_mode, UINT8 blocks_sub_alloc, UINT8 min, UINT8 max) {
  return {6, 0, 0, freq_mode, blocks_sub_alloc, min, max, 0, 0, 0};
}

TEST_F(AvkAppTest, SbcConfigurationReachesTheCodecAsItsIndexes) {
  struct Row {
    const char* name;
    std::vector<UINT8> element;
    std::string answer;
    // freq, mode, blocks, sub-bands, alloc, max, min
    std::vector<int> record;
  };
  const Row rows[] = {
      {"48 kHz joint 16/8 loudness 2..53", SbcElement(0x11, 0x15, 2, 53), "setconfig 0 err 00 cat 7", {3, 3, 16, 8, 1, 53, 2}},
      {"44.1 kHz joint 16/8 loudness 2..53", SbcElement(0x21, 0x15, 2, 53), "setconfig 0 err 00 cat 7", {2, 3, 16, 8, 1, 53, 2}},
      {"16 kHz mono 4/4 SNR 2..20", SbcElement(0x88, 0x8A, 2, 20), "setconfig 0 err 00 cat 7", {0, 0, 4, 4, 0, 20, 2}},
      {"32 kHz dual 8/8 SNR", SbcElement(0x44, 0x46, 10, 30), "setconfig 0 err 00 cat 7", {1, 1, 8, 8, 0, 30, 10}},
      {"stereo 12 blocks", SbcElement(0x22, 0x25, 2, 89), "setconfig 0 err 00 cat 7", {2, 2, 12, 8, 1, 89, 2}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<UINT8> el = r.element;
    Call([&] {
      btapp_avk_cb.volume = 200;
      bta_avk_a2d_cos.setcfg(A2D_MEDIA_CT_SBC, el.data(), 1, nullptr, 0, nullptr);
    });
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{r.answer});
    const tUCODEC_CNF& c = btui_avk_last_sbc_cnf();
    EXPECT_EQ(std::vector<int>({c.SampleFreq, c.ChannelMode, c.NumOfBlocks, c.NumOfSubBands, c.AllocMethod,
                                c.MaxBitPool, c.MinBitPool}),
              r.record);
    EXPECT_EQ(c.CodecId, UCODEC_AUDIO_SBC);
    EXPECT_EQ(btapp_avk_cb.volume, BTAPP_AVK_SBC_VOLUME);
  }
  // Refused: two frequencies at once, a bitpool above the sink's, a codec the sink has no end
  // point for. The volume stays.
  const std::vector<std::vector<UINT8>> refused = {SbcElement(0x31, 0x15, 2, 53), SbcElement(0x21, 0x15, 2, 120)};
  for (const auto& e : refused) {
    std::vector<UINT8> el = e;
    Call([&] { bta_avk_a2d_cos.setcfg(A2D_MEDIA_CT_SBC, el.data(), 1, nullptr, 0, nullptr); });
    const std::vector<std::string> got = EventLog::Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("setconfig 0 err", 0), 0u);
    EXPECT_NE(got[0], "setconfig 0 err 00 cat 7");
    EXPECT_EQ(btapp_avk_cb.volume, BTAPP_AVK_SBC_VOLUME);
  }
  std::vector<UINT8> aac = {6, 0, 2, 0x80, 0x01, 0x8C, 0x83, 0, 0, 0};
  Call([&] { bta_avk_a2d_cos.setcfg(2, aac.data(), 1, nullptr, 0, nullptr); });
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{"setconfig 0 err 0a cat 7"});
}

// The sink proposes: SBC wins when the peer offers it, even before another codec's last end point.
TEST_F(AvkAppTest, GetConfigurationPrefersSbcOnThePeersLastEndPoint) {
  std::vector<UINT8> sbc = SbcElement(0xFF, 0xFF, 2, 53);  // every option
  std::vector<UINT8> m12(10, 0);
  const A2D_M12_CIE m12_caps = {0x20, TRUE, 0x0F, TRUE, 0x3F, TRUE, 0x1FA1};
  ASSERT_EQ(A2D_BldM12Info(0, &m12_caps, m12.data()), A2D_SUCCESS);
  const std::vector<UINT8> m12_offered = m12;
  UINT8 idx0 = 0, idx1 = 1, st0 = 0xFF, st1 = 0xFF, np = 0;
  BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  Call([&] {
    bta_avk_a2d_cos.disc_res(2, 2, peer);
    st0 = bta_avk_a2d_cos.getcfg(A2D_MEDIA_CT_SBC, sbc.data(), &idx0, 1, &np, nullptr);
    st1 = bta_avk_a2d_cos.getcfg(A2D_MEDIA_CT_M12, m12.data(), &idx1, 2, &np, nullptr);
  });
  EXPECT_EQ(st0, 0);
  // 44.1 kHz, 16 blocks, 8 sub-bands, loudness were asked for; the mode is the selection's.
  EXPECT_EQ(sbc[3] & 0xF0, 0x20);
  EXPECT_EQ(sbc[4], 0x15);
  EXPECT_EQ(st1, 0);
  EXPECT_EQ(idx1, 0);
  EXPECT_EQ(m12, sbc);
  EXPECT_NE(m12, m12_offered);

  // Without SBC the MPEG end point is taken as offered; an unknown codec is refused with 10.
  m12 = m12_offered;
  UINT8 only = 0, st = 0xFF;
  std::vector<UINT8> other = {6, 0, 0x05, 1, 2, 3, 4, 0, 0, 0};
  UINT8 idx_other = 1, st_other = 0;
  Call([&] {
    bta_avk_a2d_cos.disc_res(2, 2, peer);
    st = bta_avk_a2d_cos.getcfg(A2D_MEDIA_CT_M12, m12.data(), &only, 1, &np, nullptr);
    st_other = bta_avk_a2d_cos.getcfg(0x05, other.data(), &idx_other, 2, &np, nullptr);
  });
  EXPECT_EQ(st, 0);
  EXPECT_EQ(m12, m12_offered);
  EXPECT_EQ(st_other, 10);
  EXPECT_EQ(idx_other, 1);
}

TEST_F(AvkAppTest, VideoProposalsAreAnsweredByCodecLevelAndProtection) {
  struct Row {
    const char* name;
    UINT8 codec_type;
    std::vector<UINT8> element;
    UINT8 num_protect;
    std::string answer;
  };
  const Row rows[] = {
      {"H.263 level 10", 1, {3, 0x10, 1, 0x80}, 0, "setconfig 1 err 00 cat 7"},
      {"H.263 levels 10 and 20", 1, {3, 0x10, 1, 0xC0}, 0, "setconfig 1 err 00 cat 7"},
      {"H.263 level 20 only", 1, {3, 0x10, 1, 0x40}, 0, "setconfig 1 err c3 cat 7"},
      {"MPEG-4", 2, {3, 0x10, 2, 0x80}, 0, "setconfig 1 err 00 cat 7"},
      {"element of another codec", 1, {3, 0x10, 2, 0x80}, 0, "setconfig 1 err 0d cat 7"},
      {"with content protection", 1, {3, 0x10, 1, 0x80}, 1, "setconfig 1 err e0 cat 4"},
      {"codec type 5", 5, {3, 0x10, 5, 0x80}, 0, "setconfig 1 err c1 cat 7"},
      {"vendor codec", 0xFF, {9, 0x10, 0xFF, 0, 0, 0x0D, 0x2E, 0, 1, 0}, 0, "setconfig 1 err c1 cat 7"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<UINT8> el = r.element;
    el.resize(10, 0);
    Call([&] { bta_avk_vdp_cos.setcfg(r.codec_type, el.data(), 1, nullptr, r.num_protect, nullptr); });
    EXPECT_EQ(EventLog::Take(), std::vector<std::string>{r.answer});
  }
}

// With dumping on, each stream start opens the next file; the media reach it without their
// payload header, and the stop between two starts keeps the file.
TEST_F(AvkAppTest, DumpFilesHoldTheFramesOfEachStreamStart) {
  btui_cfg.avk_file_dump = 1;
  std::vector<UINT8> el = SbcElement(0x21, 0x15, 2, 53);
  UINT8 type = 0, np = 0;
  std::vector<UINT8> caps(10);
  auto send = [&](std::vector<UINT8> payload) {
    Call([&] {
      auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + 16 + payload.size())));
      p->offset = 16;
      p->len = static_cast<UINT16>(payload.size());
      std::memcpy(reinterpret_cast<UINT8*>(p + 1) + p->offset, payload.data(), payload.size());
      bta_avk_a2d_cos.data(A2D_MEDIA_CT_SBC, p, 0, 0, 0);
    });
  };
  Call([&] {
    bta_avk_a2d_cos.init(&type, caps.data(), &np, nullptr, 0);
    bta_avk_a2d_cos.setcfg(A2D_MEDIA_CT_SBC, el.data(), 1, nullptr, 0, nullptr);
    bta_avk_a2d_cos.open(A2D_MEDIA_CT_SBC, el.data(), 600);
    bta_avk_a2d_cos.start(A2D_MEDIA_CT_SBC);
  });
  send({0x02, 0x9C, 0x11, 0x22});
  send({0x01, 0x9C, 0x33});
  send({0x01});  // the header alone: nothing to play
  Call([&] {
    bta_avk_a2d_cos.stop();
    bta_avk_a2d_cos.start(A2D_MEDIA_CT_SBC);
  });
  send({0x01, 0x44});
  Call([&] { bta_avk_a2d_cos.close(); });
  Call([&] {
    bta_avk_a2d_cos.setcfg(A2D_MEDIA_CT_SBC, el.data(), 1, nullptr, 0, nullptr);
    bta_avk_a2d_cos.open(A2D_MEDIA_CT_SBC, el.data(), 600);
    bta_avk_a2d_cos.start(A2D_MEDIA_CT_SBC);
  });
  send({0x01, 0x55, 0x66});
  Call([&] { bta_avk_a2d_cos.close(); });
  AdvanceMs(100);

  auto read = [&](const char* name) {
    std::ifstream f(std::filesystem::path(root_.path()) / "test_files" / "avk" / name, std::ios::binary);
    return std::vector<UINT8>(std::istreambuf_iterator<char>(f), {});
  };
  EXPECT_EQ(read("avk0000.sbc"), (std::vector<UINT8>{0x9C, 0x11, 0x22, 0x9C, 0x33, 0x44}));
  EXPECT_EQ(read("avk0001.sbc"), (std::vector<UINT8>{0x55, 0x66}));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root_.path()) / "test_files" / "avk" / "avk0002.sbc"));
}

TEST_F(AvkAppTest, DumpNamesCountFromZeroAndNeedTheSwitch) {
  EXPECT_EQ(btui_avk_get_fname(0), nullptr);
  btui_cfg.avk_file_dump = 1;
  const std::string folder = std::string(root_.path()) + "\\test_files\\avk\\";
  EXPECT_EQ(std::string(btui_avk_get_fname(0)), folder + "avk0000.sbc");
  EXPECT_EQ(std::string(btui_avk_get_fname(1)), folder + "avk0001.mp3");
  EXPECT_EQ(btui_avk_get_fname(2), nullptr);
  btapp_avk_cb.dump_counter = 9999;
  EXPECT_EQ(std::string(btui_avk_get_fname(0)), folder + "avk9999.sbc");
  EXPECT_EQ(std::string(btui_avk_get_fname(0)), folder + "avk0000.sbc");
}

// Our controller's labels wrap at 16 and leave out the one our registration still holds.
TEST_F(AvkAppTest, ControllerLabelsWrapAndSkipThePendingRegistration) {
  Call([] {
    btapp_avk_cb.rc_handle = 2;
    btapp_avk_cb.label = 13;
    btapp_avk_rc_register_notification(AVRC_EVT_VOLUME_CHANGE, 0);  // label 13
    btapp_avk_rc_get_play_status();                                  // 14
    btapp_avk_rc_get_play_status();                                  // 15
    btapp_avk_rc_get_play_status();                                  // 0
  });
  std::vector<std::string> got = EventLog::Take();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "meta cmd label 13 code 3: 31 00 00 05 0d 00 00 00 00");
  EXPECT_EQ(got[1].substr(0, 20), "meta cmd label 14 co");
  EXPECT_EQ(got[2].substr(0, 20), "meta cmd label 15 co");
  EXPECT_EQ(got[3].substr(0, 19), "meta cmd label 0 co");
  Call([] {
    btapp_avk_cb.label = 12;
    btapp_avk_rc_get_play_status();  // 12, then 14: 13 is the registration's
    btapp_avk_rc_get_play_status();
  });
  got = EventLog::Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(0, 20), "meta cmd label 12 co");
  EXPECT_EQ(got[1].substr(0, 20), "meta cmd label 14 co");
}

}  // namespace
