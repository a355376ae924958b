// The AVRCP target of the AV source: answers to pass-through keys by the addressed player's
// feature bits, the PDUs each configured feature admits, the setting values it takes, labels, and
// the one-time notifications of registered events (on the running stack, with a stand-in for the
// AV module that keeps every metadata answer it is given).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_rc.h"
#include "bta/av/bta_av_int.h"
#include "host/btui_cfg.h"
#include "stack/avrc/avrc_api.h"
#include "stack/avrc/avrc_defs.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/files.h"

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
  if (p_msg->event == BTA_AV_API_STOP_EVT) EventLog::Add("api stop");
  if (p_msg->event == BTA_AV_API_START_EVT) EventLog::Add("api start");
  if (p_msg->event == BTA_AV_API_OPEN_EVT) EventLog::Add("api open h" + std::to_string(p_msg->layer_specific));
  if (p_msg->event == BTA_AV_API_VENDOR_RSP_EVT) {
    const auto* p = reinterpret_cast<tBTA_AV_API_VENDOR*>(p_msg);
    EventLog::Add("vendor h" + std::to_string(p_msg->layer_specific) + " l" + std::to_string(p->label) + " c" +
                  std::to_string(p->msg.hdr.ctype) + " len " + std::to_string(p->msg.vendor_len));
  }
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

// A controller's vendor-dependent command as the AV module hands it over: PDU, packet type 0,
// parameter length, parameters.
void Command(UINT8 rc_handle, UINT8 label, UINT8 ctype, std::vector<UINT8> params, UINT8 pdu) {
  std::vector<UINT8> data = {pdu, 0, static_cast<UINT8>(params.size() >> 8), static_cast<UINT8>(params.size())};
  data.insert(data.end(), params.begin(), params.end());
  tAVRC_MSG msg{};
  msg.vendor.hdr = {ctype, AVRC_SUB_PANEL, 0, AVRC_OP_VENDOR};
  msg.vendor.company_id = AVRC_CO_METADATA;
  msg.vendor.p_vendor_data = data.data();
  msg.vendor.vendor_len = static_cast<UINT16>(data.size());
  tBTA_AV_META_MSG meta{};
  meta.rc_handle = rc_handle;
  meta.label = label;
  meta.code = ctype;
  meta.company_id = AVRC_CO_METADATA;
  meta.len = msg.vendor.vendor_len;
  meta.p_data = data.data();
  meta.p_msg = &msg;
  btapp_rc_handler(BTA_AV_META_MSG_EVT, &meta);
}

// A browsing command: PDU, parameter length, parameters.
void Browse(UINT8 label, UINT8 pdu, std::vector<UINT8> params) {
  std::vector<UINT8> data = {pdu, static_cast<UINT8>(params.size() >> 8), static_cast<UINT8>(params.size())};
  data.insert(data.end(), params.begin(), params.end());
  tAVRC_MSG msg{};
  msg.browse.hdr = {AVRC_CMD_CTRL, AVRC_SUB_PANEL, 0, AVRC_OP_BROWSE};
  msg.browse.p_browse_data = data.data();
  msg.browse.browse_len = static_cast<UINT16>(data.size());
  tBTA_AV_META_MSG meta{};
  meta.rc_handle = 0;
  meta.label = label;
  meta.len = msg.browse.browse_len;
  meta.p_data = data.data();
  meta.p_msg = &msg;
  btapp_rc_handler(BTA_AV_META_MSG_EVT, &meta);
}

TEST_F(RcNotifyTest, BrowsingCommandsAnsweredByteForByte) {
  StandIn();
  InBtu([] {
    std::memset(&btapp_rc_cb, 0, sizeof btapp_rc_cb);
    btapp_rc_init();
    btapp_rc_cb.charset[0] = 106;
    btui_cfg.av_features = 0x0251;
    Browse(1, 0x71, {0, 0, 0, 0, 1, 0, 0, 0, 5, 0});  // players 1 to 5: only player 2
    Browse(2, 0x71, {0, 0, 0, 0, 2, 0, 0, 0, 5, 0});  // from 2: none
    Browse(3, 0x71, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0});  // start beyond the end
    Browse(4, 0x70, {0, 2});                          // player 2 cannot browse
    Browse(5, 0x70, {0, 7});                          // no such player
    Browse(6, 0x70, {0, 1});
    Browse(7, 0x72, {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});  // up at the root
    Browse(8, 0x75, {0});
    Browse(9, 0x75, {4});
    Browse(10, 0x80, {0, 106, 0, 1, 'a'});
    Browse(12, 0x71, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // players 0 to 0: player 1 alone
    btui_cfg.av_features = 0x0041;  // no browsing: a general reject
    Browse(11, 0x75, {0});
  });
  EXPECT_EQ(EventLog::Take(),
            (Lines{
                "h0 l1 c9: 71 00 30 04 00 00 00 01 01 00 28 00 02 01 00 00 00 00 00 1F 02 00 18 00 87 01 00 00 00 00 00"
                " 00 00 00 00 00 6A 00 0C 4D 65 64 69 61 20 50 6C 61 79 65 72",
                "h0 l2 c10: 71 00 01 0B",
                "h0 l3 c10: 71 00 01 0B",
                "h0 l4 c10: 70 00 01 12",
                "h0 l5 c10: 70 00 01 11",
                "h0 l6 c9: 70 00 14 04 00 00 00 00 00 00 00 6A 01 00 08 4D 79 20 4D 75 73 69 63",
                "h0 l7 c9: 72 00 01 07",
                "h0 l8 c9: 75 00 07 04 00 00 00 00 00 01",
                "h0 l9 c10: 75 00 01 0A",
                "h0 l10 c10: 80 00 01 0F",
                "h0 l12 c9: 71 00 2F 04 00 00 00 01 01 00 27 00 01 03 00 00 00 00 00 1F 02 00 18 00 87 01 6C 06 00 00 00"
                " 00 00 00 00 00 6A 00 0B 46 69 6C 65 20 50 6C 61 79 65 72",
                "h0 l11 c10: A0 00 01 00",
            }));
  EXPECT_EQ(btapp_rc_cb.br_player, 1);
}

TEST_F(RcNotifyTest, MetadataCommandsAnsweredByteForByte) {
  StandIn();
  InBtu([] {
    std::memset(&btapp_rc_cb, 0, sizeof btapp_rc_cb);
    std::memset(&btui_av_cb, 0, sizeof btui_av_cb);
    btapp_rc_init();
    tBTUI_AV_AUDIO_ENT ent{};
    btapp_rc_reset_ent(&ent);  // handle 0: UTF-8
    // Settings: equalizer (off, on) at 1 and repeat (off, single, all, group) at 2.
    static char kOff[] = "off", kOn[] = "on", kRep[] = "rep";
    btapp_rc_cb.pas.num_attr = 2;
    btapp_rc_cb.pas.attr[0] = {1, 1, 2, nullptr, {kOff, kOn}};
    btapp_rc_cb.pas.attr[1] = {2, 1, 4, nullptr, {kOff, kRep, kRep, kRep}};
    // The playing item: a title and an artist.
    static char kTitle[] = "Song", kArtist[] = "Band";
    std::memset(btui_av_meta_records[1].p_attr, 0, sizeof btui_av_meta_records[1].p_attr);
    btui_av_meta_records[1].p_attr[0] = kTitle;
    btui_av_meta_records[1].p_attr[1] = kArtist;
    btui_av_meta_records[1].song_len = 0x1234;

    btui_cfg.av_features = 0;  // every metadata command refused
    Command(0, 1, AVRC_CMD_STATUS, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x20);
    Command(0, 2, AVRC_CMD_STATUS, {}, 0x30);
    btui_cfg.av_features = 0x0041;  // metadata
    Command(0, 3, AVRC_CMD_STATUS, {}, 0x30);
    Command(0, 4, AVRC_CMD_STATUS, {}, 0x11);
    Command(0, 5, AVRC_CMD_STATUS, {2}, 0x12);
    Command(0, 6, AVRC_CMD_STATUS, {5}, 0x12);                 // no attribute id
    Command(0, 7, AVRC_CMD_CTRL, {1, 2, 5}, 0x14);             // repeat 5: bad value
    Command(0, 8, AVRC_CMD_CTRL, {1, 5, 1}, 0x14);             // scan: not implemented
    Command(0, 9, AVRC_CMD_CTRL, {1, 2, 3}, 0x14);             // repeat all
    Command(0, 10, AVRC_CMD_STATUS, {2, 1, 2}, 0x13);
    Command(0, 11, AVRC_CMD_CTRL, {2, 0, 4, 0, 3}, 0x17);      // character sets 4 then 3
    Command(0, 12, AVRC_CMD_STATUS, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x20);  // all attributes
    Command(0, 13, AVRC_CMD_NOTIF, {1, 0, 0, 0, 0}, 0x31);     // play status: interim
    Command(0, 14, AVRC_CMD_NOTIF, {0x0E, 0, 0, 0, 0}, 0x31);  // no such event
    Command(0, 15, AVRC_CMD_CTRL, {0, 2}, 0x60);               // admitted without advanced control
    Command(0, 16, AVRC_CMD_CTRL, {0, 9}, 0x60);               // no such player
    btapp_rc_cb.pas.attr[0].attr_id = 0;  // a setting no answer can carry
    Command(0, 17, AVRC_CMD_NOTIF, {8, 0, 0, 0, 0}, 0x31);     // settings: refused, never unanswered
  });
  EXPECT_EQ(EventLog::Take(),
            (Lines{
                "h0 l1 c10: 20 00 00 01 00",
                "h0 l2 c10: 30 00 00 01 00",
                "h0 l3 c12: 30 00 00 09 00 00 12 34 00 00 00 00 00",
                "h0 l4 c12: 11 00 00 03 02 01 02",
                "h0 l5 c12: 12 00 00 05 04 01 02 03 04",
                "h0 l6 c10: 12 00 00 01 01",
                "h0 l7 c10: 14 00 00 01 01",
                "vendor h0 l8 c8 len 7",
                "h0 l9 c9: 14 00 00 00",
                "h0 l10 c12: 13 00 00 05 02 01 01 02 03",
                "h0 l11 c9: 17 00 00 00",
                "h0 l12 c12: 20 00 00 19 02 00 00 00 01 00 03 00 04 53 6F 6E 67 00 00 00 02 00 03 00 04 42 61 6E 64",
                "h0 l13 c15: 31 00 00 02 01 00",
                "vendor h0 l14 c8 len 9",
                "h0 l15 c9: 60 00 00 01 04",
                "h0 l13 c10: 31 00 00 01 16",  // the play-status registration, rejected by the change
                "h0 l16 c10: 60 00 00 01 11",
                "h0 l17 c10: 31 00 00 01 03",
            }));
  EXPECT_EQ(btapp_rc_cb.charset[0], 3);
  EXPECT_EQ(btapp_rc_cb.pas.attr[1].cur_val, 3);
  EXPECT_EQ(btapp_rc_cb.addr_player, 2);
}

// The setting texts (PDUs 0x15 and 0x16) from the settings table, in the handle's character set.
TEST_F(RcNotifyTest, SettingTextsAnsweredByteForByte) {
  struct Row {
    const char* name;
    UINT8 pdu;
    std::vector<UINT8> params;
    const char* answer;
  };
  const Row rows[] = {
      {"both texts, in the table's order", 0x15, {2, 2, 1},
       "c12: 15 00 00 18 02 01 00 6A 09 45 71 75 61 6C 69 7A 65 72 02 00 6A 06 52 65 70 65 61 74"},
      {"a setting without its text", 0x15, {1, 3}, "vendor c8 len 6"},
      {"a setting not in the table", 0x15, {1, 4}, "vendor c8 len 6"},
      {"two values, as asked", 0x16, {2, 2, 4, 1}, "c12: 16 00 00 11 02 04 00 6A 05 67 72 6F 75 70 01 00 6A 03 6F 66 66"},
      {"an invalid value beside a valid one", 0x16, {2, 2, 5, 3}, "c12: 16 00 00 08 01 03 00 6A 03 61 6C 6C"},
      {"an invalid value alone", 0x16, {2, 1, 5}, "c10: 16 00 00 01 01"},
      {"a valid value of a setting without texts", 0x16, {3, 1, 2}, "vendor c8 len 7"},
      {"a value beyond the setting's texts", 0x16, {4, 1, 3}, "vendor c8 len 7"},
      {"a reserved setting", 0x16, {0, 1, 1}, "c10: 16 00 00 01 01"},
  };
  StandIn();
  InBtu([] {
    std::memset(&btapp_rc_cb, 0, sizeof btapp_rc_cb);
    btapp_rc_init();
    tBTUI_AV_AUDIO_ENT ent{};
    btapp_rc_reset_ent(&ent);  // handle 0: UTF-8
    static char kEq[] = "Equalizer", kRepeat[] = "Repeat", kOff[] = "off", kOn[] = "on", kSingle[] = "single",
                kAll[] = "all", kGroup[] = "group";
    btapp_rc_cb.pas.num_attr = 4;
    btapp_rc_cb.pas.attr[0] = {1, 1, 2, kEq, {kOff, kOn}};
    btapp_rc_cb.pas.attr[1] = {2, 1, 4, kRepeat, {kOff, kSingle, kAll, kGroup}};
    btapp_rc_cb.pas.attr[2] = {3, 1, 0, nullptr, {}};  // shuffle: no texts at all
    btapp_rc_cb.pas.attr[3] = {4, 1, 2, nullptr, {kOff, kOn}};  // scan: values 1 and 2 only
    btui_cfg.av_features = 0x0041;
  });
  UINT8 label = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++label;
    InBtu([&] { Command(0, label, AVRC_CMD_STATUS, r.params, r.pdu); });
    const std::string prefix = std::string(r.answer).rfind("vendor", 0) == 0 ? "vendor h0 l" : "h0 l";
    const std::string rest = prefix == "h0 l" ? r.answer : std::string(r.answer).substr(7);
    EXPECT_EQ(EventLog::Take(), (Lines{prefix + std::to_string(label) + " " + rest}));
  }
}

void WriteTreeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// GetItemAttributes over a generated tree: the item's metadata file (its item file's second line,
// the extension cut) gives the texts; the UID counter, the scope and the UID are checked first.
TEST_F(RcNotifyTest, ItemAttributesAnsweredByteForByte) {
  testsupport::TempFolder dir("rc-item-attrs");
  const std::string av = dir.path() + "/test_files/av";
  WriteTreeFile(av + "/05rock/y00000020.txt", "song20.mp3\r\nsong20.dat\r\n");
  WriteTreeFile(av + "/05rock/y00000021.txt", "x.mp3\nmissing.dat\n");
  WriteTreeFile(av + "/02now_playing/n00000001.txt", "a.mp3\nsong20.dat\n");
  WriteTreeFile(av + "/song20.md", "MEDIA_TITLE=<Deep>\nMEDIA_ARTIST=<Band>\n");
  struct Row {
    const char* name;
    std::vector<UINT8> params;  // scope, UID, UID counter, attribute count, ids
    const char* answer;
  };
  const Row rows[] = {
      {"title and artist of an item", {1, 5, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2},
       "c9: 73 00 1A 04 02 00 00 00 01 00 6A 00 04 44 65 65 70 00 00 00 02 00 6A 00 04 42 61 6E 64"},
      {"a now-playing item", {3, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1},
       "c9: 73 00 0E 04 01 00 00 00 01 00 6A 00 04 44 65 65 70"},
      {"an id beyond 7 is left out", {1, 5, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 2},
       "c9: 73 00 0E 04 01 00 00 00 02 00 6A 00 04 42 61 6E 64"},
      {"an item without its metadata file", {1, 5, 0, 0, 0, 0, 0, 0, 0x21, 0, 0, 1, 0, 0, 0, 1}, "c10: 73 00 01 02"},
      {"another UID counter", {1, 5, 0, 0, 0, 0, 0, 0, 0x20, 0, 1, 1, 0, 0, 0, 1}, "c10: 73 00 01 05"},
      {"the search scope", {2, 5, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 1, 0, 0, 0, 1}, "c10: 73 00 01 03"},
      {"now playing with another folder", {3, 5, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 1, 0, 0, 0, 1}, "c10: 73 00 01 09"},
      {"a folder", {1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1}, "c10: 73 00 01 0C"},
      {"UID byte 2 set", {1, 5, 0, 1, 0, 0, 0, 0, 0x20, 0, 0, 1, 0, 0, 0, 1}, "c10: 73 00 01 09"},
      {"no such item", {1, 5, 0, 0, 0, 0, 0, 0, 0x99, 0, 0, 1, 0, 0, 0, 1}, "c10: 73 00 01 09"},
  };
  StandIn();
  InBtu([&] {
    std::memset(&btapp_rc_cb, 0, sizeof btapp_rc_cb);
    btapp_rc_init();
    tBTUI_AV_AUDIO_ENT ent{};
    btapp_rc_reset_ent(&ent);  // handle 0: UTF-8
    btui_cfg.av_features = 0x0251;
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", dir.path().c_str());
  });
  UINT8 label = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++label;
    InBtu([&] { Browse(label, 0x73, r.params); });
    EXPECT_EQ(EventLog::Take(), (Lines{"h0 l" + std::to_string(label) + " " + r.answer}));
  }
}

// GetFolderItems of the current folder (scope 1) and of the now-playing list (scope 3) over a
// generated tree, in name order: folders with their UIDs and names, items named by their metadata
// title with the asked attributes; the ranges checked.
TEST_F(RcNotifyTest, FolderListingsAnsweredByteForByte) {
  testsupport::TempFolder dir("rc-folder-items");
  const std::string av = dir.path() + "/test_files/av";
  std::filesystem::create_directories(av + "/00play_lists");
  WriteTreeFile(av + "/05rock/y00000020.txt", "x.mp3\nsong20.dat\n");
  WriteTreeFile(av + "/02now_playing/n00000001.txt", "a.mp3\nsong20.dat\n");
  WriteTreeFile(av + "/x00000010.txt", "song10.mp3\r\nsong20.dat\r\n");
  WriteTreeFile(av + "/x00000011.txt", "song11.mp3\r\nmissing.dat\r\n");  // no metadata: its file name
  WriteTreeFile(av + "/song1.txt", "no item\n");
  WriteTreeFile(av + "/song20.md", "MEDIA_TITLE=<Deep>\nMEDIA_ARTIST=<Band>\n");
  struct Row {
    const char* name;
    std::vector<UINT8> params;  // scope, start, end, attribute count, ids
    const char* answer;
  };
  const Row rows[] = {
      {"the root's first two folders", {1, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF},
       "c9: 71 00 40 04 00 00 00 02 02 00 1A 00 00 00 00 00 00 00 00 00 00 00 6A 00 0C 30 30 70 6C 61 79 5F 6C 69 73"
       " 74 73 02 00 1B 02 00 00 00 00 00 00 00 00 00 00 6A 00 0D 30 32 6E 6F 77 5F 70 6C 61 79 69 6E 67"},
      {"the root's items with their artist", {1, 0, 0, 0, 3, 0, 0, 0, 9, 1, 0, 0, 0, 2},
       "c9: 71 00 44 04 00 00 00 02 03 00 1E 00 00 00 00 00 00 00 10 00 00 6A 00 04 44 65 65 70 01 00 00 00 02 00 6A"
       " 00 04 42 61 6E 64 03 00 1B 00 00 00 00 00 00 00 11 00 00 6A 00 0D 78 30 30 30 30 30 30 31 31 2E 74 78 74 00"},
      {"the now-playing list", {3, 0, 0, 0, 0, 0, 0, 0, 9, 0xFF},
       "c9: 71 00 1A 04 00 00 00 01 03 00 12 02 00 00 00 00 00 00 01 00 00 6A 00 04 44 65 65 70 00"},
      {"start beyond the list", {1, 0, 0, 0, 5, 0, 0, 0, 9, 0xFF}, "c10: 71 00 01 0B"},
      {"start after end", {1, 0, 0, 0, 2, 0, 0, 0, 1, 0xFF}, "c10: 71 00 01 0B"},
      {"the search scope", {2, 0, 0, 0, 0, 0, 0, 0, 9, 0xFF}, "c10: 71 00 01 03"},
  };
  StandIn();
  InBtu([&] {
    std::memset(&btapp_rc_cb, 0, sizeof btapp_rc_cb);
    btapp_rc_init();
    tBTUI_AV_AUDIO_ENT ent{};
    btapp_rc_reset_ent(&ent);  // handle 0: UTF-8
    btui_cfg.av_features = 0x0251;
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", dir.path().c_str());
  });
  UINT8 label = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++label;
    InBtu([&] { Browse(label, 0x71, r.params); });
    EXPECT_EQ(EventLog::Take(), (Lines{"h0 l" + std::to_string(label) + " " + r.answer}));
  }
}

// A listing longer than one answer holds: the answer carries the first entries that fit, in order.
TEST_F(RcNotifyTest, AFolderListingBeyondOnePacketAnswersWhatFits) {
  testsupport::TempFolder dir("rc-long-listing");
  const std::string av = dir.path() + "/test_files/av";
  const std::string title(200, 't');
  WriteTreeFile(av + "/long.md", "MEDIA_TITLE=<" + title + ">\n");
  for (int i = 1; i <= 32; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/02now_playing/n%08d.txt", i);
    WriteTreeFile(av + name, "a.mp3\nlong.dat\n");
  }
  StandIn();
  InBtu([&] {
    std::memset(&btapp_rc_cb, 0, sizeof btapp_rc_cb);
    btapp_rc_init();
    tBTUI_AV_AUDIO_ENT ent{};
    btapp_rc_reset_ent(&ent);
    btui_cfg.av_features = 0x0251;
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", dir.path().c_str());
    Browse(1, 0x71, {3, 0, 0, 0, 0, 0, 0, 0, 31, 0xFF});
  });
  const Lines got = EventLog::Take();
  ASSERT_EQ(got.size(), 1u);
  // "h0 l1 c9: 71 LL LL 04 00 00 NN NN" then the entries, each 3 + 8 + 1 + 2 + 2 + 200 + 1 bytes.
  ASSERT_EQ(got[0].rfind("h0 l1 c9: 71 ", 0), 0u) << got[0];
  const std::string hex = got[0].substr(std::string("h0 l1 c9: ").size());
  std::vector<int> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 3) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  ASSERT_GE(bytes.size(), 8u);
  const int count = bytes[6] << 8 | bytes[7];
  EXPECT_GT(count, 0);
  EXPECT_LT(count, 32);
  EXPECT_EQ(bytes.size(), 8u + static_cast<size_t>(count) * 217u);
  // The first entry is item 1, the last the count-th.
  EXPECT_EQ(bytes[8 + 3 + 7], 1);
  EXPECT_EQ(bytes[8 + (count - 1) * 217 + 3 + 7], count);
}

// AddToNowPlaying: an item of the tree goes to the streaming layer's now-playing list with its two
// lines, whose status the answer carries; folders, unknown UIDs and other scopes are refused.
UINT8 g_add_status = AVRC_STS_NO_ERROR;
UINT8 RecordAdd(int index, const char* p_media, const char* p_meta) {
  EventLog::Add("add " + std::to_string(index) + " " + p_media + " " + p_meta);
  return g_add_status;
}

TEST_F(RcNotifyTest, AddToNowPlayingAnsweredByteForByte) {
  testsupport::TempFolder dir("rc-add-now-playing");
  const std::string av = dir.path() + "/test_files/av";
  WriteTreeFile(av + "/05rock/y00000020.txt", "x.mp3\r\nsong20.dat\r\n");
  struct Row {
    const char* name;
    std::vector<UINT8> params;  // scope, UID, UID counter
    UINT8 add_status;
    Lines answer;
  };
  const std::vector<UINT8> item = {1, 5, 0, 0, 0, 0, 0, 0, 0x20, 0, 0};
  const Row rows[] = {
      {"an item", item, AVRC_STS_NO_ERROR, {"add -1 x.mp3 song20.dat", "h0 l1 c9: 90 00 00 01 04"}},
      {"an item to a full list", item, 0x0E, {"add -1 x.mp3 song20.dat", "h0 l2 c10: 90 00 00 01 0E"}},
      {"a folder", {1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, AVRC_STS_NO_ERROR, {"h0 l3 c10: 90 00 00 01 0C"}},
      {"no such item", {1, 5, 0, 0, 0, 0, 0, 0, 0x21, 0, 0}, AVRC_STS_NO_ERROR, {"h0 l4 c10: 90 00 00 01 09"}},
      {"the now-playing scope", {3, 2, 0, 0, 0, 0, 0, 0, 1, 0, 0}, AVRC_STS_NO_ERROR, {"vendor h0 l5 c8 len 15"}},
      {"the player list", {0, 5, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}, AVRC_STS_NO_ERROR, {"h0 l6 c10: 90 00 00 01 0A"}},
  };
  StandIn();
  InBtu([&] {
    std::memset(&btapp_rc_cb, 0, sizeof btapp_rc_cb);
    btapp_rc_init();
    tBTUI_AV_AUDIO_ENT ent{};
    btapp_rc_reset_ent(&ent);
    btui_cfg.av_features = 0x0251;
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", dir.path().c_str());
    btapp_media_seam.btui_av_add_now_play_item = RecordAdd;
  });
  UINT8 label = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++label;
    g_add_status = r.add_status;
    InBtu([&] { Command(0, label, AVRC_CMD_CTRL, r.params, 0x90); });
    EXPECT_EQ(EventLog::Take(), r.answer);
  }
  InBtu([] { btapp_media_seam_reset(); });
}

// PlayItem: the answer goes out first; then the stream stops, the file play stops and the item is
// played on the requesting peer's stream: a tree item replaces the now-playing list, a now-playing
// item becomes the current one. A peer without a stream gets one opened; an open stream starts.
// The streaming's calls come at once, the AV module's messages (the answer first) once the handler
// has returned, in the order they were posted.
TEST_F(RcNotifyTest, PlayItemAnswersThenPlaysOnThePeersStream) {
  testsupport::TempFolder dir("rc-play-item");
  const std::string av = dir.path() + "/test_files/av";
  WriteTreeFile(av + "/05rock/y00000020.txt", "x.mp3\r\nsong20.dat\r\n");
  WriteTreeFile(av + "/02now_playing/n00000002.txt", "b.mp3\nsong20.dat\n");
  struct Row {
    const char* name;
    std::vector<UINT8> params;  // scope, UID, UID counter
    bool stream_open;
    Lines answer;
    UINT16 cur_play_idx;
  };
  const std::vector<UINT8> item = {1, 5, 0, 0, 0, 0, 0, 0, 0x20, 0, 0};
  const std::vector<UINT8> now_playing = {3, 2, 0, 0, 0, 0, 0, 0, 2, 0, 0};
  const Row rows[] = {
      {"a tree item, no stream", item, false,
       {"stop1", "remove", "add -1 x.mp3 song20.dat", "open item", "recfg done", "cfg", "cfg",
        "h0 l1 c9: 74 00 00 01 04", "api stop", "api open h65"}, 0},
      {"a now-playing item on an open stream", now_playing, true,
       {"stop1", "open item", "recfg done", "cfg", "h0 l2 c9: 74 00 00 01 04", "api stop", "api start"}, 1},
      {"a folder", {1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, {"h0 l3 c10: 74 00 00 01 0C"}, 0},
      {"no such item", {1, 5, 0, 0, 0, 0, 0, 0, 0x21, 0, 0}, false, {"h0 l4 c10: 74 00 00 01 09"}, 0},
      {"now playing with another folder", {3, 5, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}, false, {"h0 l5 c10: 74 00 00 01 09"},
       0},
      {"the search scope", {2, 5, 0, 0, 0, 0, 0, 0, 0x20, 0, 0}, false, {"vendor h0 l6 c8 len 15"}, 0},
  };
  StandIn();
  InBtu([&] {
    std::memset(&btapp_rc_cb, 0, sizeof btapp_rc_cb);
    btapp_rc_init();
    btui_cfg.av_features = 0x0251;
    btui_cfg.av_auto_switch = 0;
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", dir.path().c_str());
    btapp_media_seam.btui_av_add_now_play_item = RecordAdd;
    btapp_media_seam.btui_av_audio_stop1 = [] { EventLog::Add("stop1"); };
    btapp_media_seam.btui_av_remove_now_playing_items = [] { EventLog::Add("remove"); };
    btapp_media_seam.btui_av_open_cur_item = [] { EventLog::Add("open item"); };
    btapp_media_seam.btui_av_recfg_done = [] { EventLog::Add("recfg done"); };
    btapp_media_seam.btui_audio_read_cfg11 = [](UINT8) { EventLog::Add("cfg"); };
  });
  UINT8 label = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ++label;
    InBtu([&] {
      // One registered audio end point (0x41); the peer's AVRCP link on handle 0.
      std::memset(&btui_av_cb, 0, sizeof btui_av_cb);
      btui_av_cb.num_audio = 1;
      tBTUI_AV_AUDIO_ENT& ent = btui_av_cb.audio[0];
      ent.av_handle = 0x41;
      ent.in_use = 1;
      ent.rc_open = 1;
      ent.rc_handle = 0;
      if (r.stream_open) btui_av_cb.audio_open_mask = 1u << 1;
      btapp_rc_cb.play_count = 3;
      btapp_rc_cb.cur_play_idx = 0;
      Command(0, label, AVRC_CMD_CTRL, r.params, 0x74);
    });
    EXPECT_EQ(EventLog::Take(), r.answer);
    EXPECT_EQ(btapp_rc_cb.cur_play_idx, r.cur_play_idx);
  }
  InBtu([] { btapp_media_seam_reset(); });
}

}  // namespace
