// The AVRCP target of the AV source: answers to pass-through keys by the addressed player's
// feature bits, the PDUs each configured feature admits, the setting values it takes, labels, and
// the one-time notifications of registered events (on the running stack, with a stand-in for the
// AV module that keeps every metadata answer it is given).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/profiles/btapp_rc.h"
#include "bta/av/bta_av_int.h"
#include "host/btui_cfg.h"
#include "stack/avrc/avrc_api.h"
#include "stack/avrc/avrc_defs.h"
#include "tests/support/bta_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using btatest::EventLog;

class RcTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btui_cfg_set_defaults();
    std::memset(&btapp_rc_cb, 0, sizeof btapp_rc_cb);
    std::memset(&btui_av_cb, 0, sizeof btui_av_cb);
    btapp_rc_init();
  }
};

TEST_F(RcTargetTest, PassThroughAnswerFollowsTheAddressedPlayer) {
  struct Row {
    UINT16 player;
    UINT8 rc_id;
    UINT8 code;
  };
  const Row rows[] = {
      {1, 0x44, 9}, {1, 0x45, 9}, {1, 0x46, 9}, {1, 0x4B, 9}, {1, 0x4C, 9},  // play stop pause forward backward
      {1, 0x4A, 8}, {1, 0x47, 8}, {1, 0x48, 8}, {1, 0x49, 8},               // eject record rewind fast forward
      {1, 0x41, 8}, {2, 0x44, 9}, {2, 0x4A, 8},                               // volume up is no player key
      {3, 0x44, 9}, {3, 0x4B, 8},  // "FM Radio" is never found: the unknown player's bytes
  };
  for (const Row& r : rows) {
    btapp_rc_cb.addr_player = r.player;
    EXPECT_EQ(btapp_rc_pass_rsp_code(r.rc_id), r.code) << "player " << r.player << " key x" << std::hex << int{r.rc_id};
  }
  // Feature bit n is bit n mod 8 of byte n / 8.
  EXPECT_TRUE(btapp_rc_player_has_feature(1, BTAPP_RC_FEAT_ADV_CTRL));
  EXPECT_TRUE(btapp_rc_player_has_feature(1, BTAPP_RC_FEAT_BROWSING));
  EXPECT_FALSE(btapp_rc_player_has_feature(1, BTAPP_RC_FEAT_BROWSE_WHEN_ADDRESSED));
  EXPECT_FALSE(btapp_rc_player_has_feature(2, BTAPP_RC_FEAT_BROWSING));
  EXPECT_FALSE(btapp_rc_player_has_feature(1, 128));
  EXPECT_FALSE(btapp_rc_player_has_feature(9, 128));  // beyond the unknown player's bytes
  EXPECT_FALSE(btapp_rc_player_has_feature(1, -1));
}

TEST_F(RcTargetTest, FeaturesAdmitTheirPdus) {
  struct Row {
    UINT16 features;
    UINT8 pdu;
    BOOLEAN admitted;
  };
  const Row rows[] = {
      {0x0000, 0x20, FALSE}, {0x0000, 0x31, FALSE}, {0x0000, 0x60, TRUE},  {0x0000, 0x71, FALSE},
      {0x0040, 0x10, TRUE},  {0x0040, 0x18, TRUE},  {0x0040, 0x19, FALSE}, {0x0040, 0x20, TRUE},
      {0x0040, 0x31, TRUE},  {0x0040, 0x50, FALSE}, {0x0240, 0x50, TRUE},  {0x0240, 0x90, TRUE},
      {0x0240, 0x71, FALSE}, {0x0250, 0x71, TRUE},  {0x0250, 0x75, TRUE},  {0x0250, 0x74, TRUE},
      {0x0250, 0x76, FALSE}, {0x0010, 0x80, TRUE},  {0x0010, 0x74, FALSE},
  };
  for (const Row& r : rows)
    EXPECT_EQ(btapp_rc_validate_pdu(r.features, r.pdu), r.admitted) << std::hex << r.features << "/" << int{r.pdu};

  // The configured features less what the players allow.
  btui_cfg.av_features = 0x0253;
  EXPECT_EQ(btapp_rc_allowed_features(), 0x0250);
  btapp_rc_cb.addr_player = 2;  // no advanced control
  EXPECT_EQ(btapp_rc_allowed_features(), 0x0050);
  btapp_rc_cb.br_player = 2;  // no browsing
  EXPECT_EQ(btapp_rc_allowed_features(), 0x0040);
  btui_cfg.av_features = 0x0050;  // browsing without advanced control
  btapp_rc_cb.addr_player = btapp_rc_cb.br_player = 1;
  EXPECT_EQ(btapp_rc_allowed_features(), 0x0040);
  btui_cfg.av_features = 0;
  EXPECT_EQ(btapp_rc_allowed_features(), 0);
}

TEST_F(RcTargetTest, SettingValuesAndLabels) {
  struct Row {
    UINT8 attr, value;
    BOOLEAN valid;
  };
  const Row rows[] = {{1, 1, TRUE},    {1, 2, TRUE},    {1, 3, FALSE},    {2, 4, TRUE},    {2, 5, FALSE},
                      {3, 3, TRUE},    {4, 0, FALSE},   {4, 4, FALSE},    {5, 1, FALSE},   {0x80, 2, TRUE},
                      {0x83, 1, TRUE}, {0x84, 1, FALSE}, {0, 1, FALSE}};
  for (const Row& r : rows)
    EXPECT_EQ(btapp_rc_is_valid_attrib_value(r.attr, r.value), r.valid) << int{r.attr} << "=" << int{r.value};

  tBTUI_AV_AUDIO_ENT ent{};
  ent.rc_handle = 2;
  btapp_rc_reset_ent(&ent);
  EXPECT_EQ(ent.label, 1);
  EXPECT_EQ(ent.volume, 50);
  EXPECT_EQ(btapp_rc_cb.charset[2], 106);
  ent.label = 14;
  btapp_rc_next_label(&ent);
  EXPECT_EQ(ent.label, 15);
  btapp_rc_next_label(&ent);
  EXPECT_EQ(ent.label, 1);  // 0 is the notification label after the reset: skipped
  ent.notif_label = 2;      // kept for the volume registration
  btapp_rc_next_label(&ent);
  EXPECT_EQ(ent.label, 3);
  // A handle beyond the table is not written.
  ent.rc_handle = 200;
  btapp_rc_reset_ent(&ent);
  EXPECT_FALSE(btapp_rc_register_event(7, 1, 1));
  EXPECT_FALSE(btapp_rc_register_event(0, 14, 1));
  EXPECT_FALSE(btapp_rc_register_event(0, 0, 1));
}

// Keeps each metadata answer: handle, label, code and the packet's bytes (PDU, packet type,
// parameter length, parameters).
BOOLEAN KeepMetaRsp(BT_HDR* p_msg) {
  if (p_msg->event == BTA_AV_API_META_RSP_EVT) {
    const auto* p = reinterpret_cast<tBTA_AV_API_META_RSP*>(p_msg);
    std::string s = "h" + std::to_string(p_msg->layer_specific) + " l" + std::to_string(p->label) + " c" +
                    std::to_string(p->rsp_code) + ":";
    if (p->p_pkt != nullptr) {
      const UINT8* d = reinterpret_cast<const UINT8*>(p->p_pkt + 1) + p->p_pkt->offset;
      for (UINT16 i = 0; i < p->p_pkt->len; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, " %02X", d[i]);
        s += b;
      }
      GKI_freebuf(p->p_pkt);
    }
    EventLog::Add(s);
  }
  return TRUE;
}

class RcNotifyTest : public btatest::BtaFixture {
 protected:
  void StandIn() {
    OnApp([] {
      static const tBTA_SYS_REG kReg = {KeepMetaRsp, nullptr};
      GKI_lock();
      bta_sys_set_registration(BTA_ID_AV, &kReg);
      GKI_unlock();
    });
    EventLog::Take();
  }
};

TEST_F(RcNotifyTest, ARegistrationIsAnsweredOnceWithItsLatestLabel) {
  StandIn();
  InBtu([] {
    std::memset(&btapp_rc_cb, 0, sizeof btapp_rc_cb);
    std::memset(&btui_av_cb, 0, sizeof btui_av_cb);
    btapp_rc_init();
    ASSERT_TRUE(btapp_rc_register_event(0, AVRC_EVT_PLAY_STATUS_CHANGE, 3));
    ASSERT_TRUE(btapp_rc_register_event(0, AVRC_EVT_PLAY_STATUS_CHANGE, 5));  // overwrites label 3
    ASSERT_TRUE(btapp_rc_register_event(1, AVRC_EVT_PLAY_STATUS_CHANGE, 7));
    btapp_rc_set_play_status(BTAPP_RC_PLAY_PLAYING);
    btapp_rc_set_play_status(BTAPP_RC_PLAY_PAUSED);  // nobody registered any more
    EXPECT_EQ(btapp_rc_cb.regs[0].evt_mask, 0);
    EXPECT_EQ(btapp_rc_cb.regs[0].labels[0], BTAPP_RC_LABEL_NONE);
    // Track changed with two queued items, the second playing; then a rejection.
    btapp_rc_cb.play_count = 2;
    btapp_rc_cb.cur_play_idx = 1;
    ASSERT_TRUE(btapp_rc_register_event(0, AVRC_EVT_TRACK_CHANGE, 9));
    btapp_rc_send_notification(AVRC_EVT_TRACK_CHANGE);
    ASSERT_TRUE(btapp_rc_register_event(0, AVRC_EVT_ADDR_PLAYER_CHANGE, 2));
    btapp_rc_reject_notification(AVRC_EVT_ADDR_PLAYER_CHANGE);
    btapp_rc_reject_notification(AVRC_EVT_ADDR_PLAYER_CHANGE);
  });
  EXPECT_EQ(EventLog::Take(), (Lines{
                                  "h0 l5 c13: 31 00 00 02 01 01",
                                  "h1 l7 c13: 31 00 00 02 01 01",
                                  "h0 l9 c13: 31 00 00 09 02 00 00 00 00 00 00 00 01",
                                  "h0 l2 c10: 31 00 00 01 16",
                              }));
}

}  // namespace
