// The audio gateway application on the running stack with the gateway module above a scripted
// hands-free device: registration by the configuration, gains, codec choice, the ring towards a
// unit that connects while the phone rings, and voice recognition ended as the audio closes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/profiles/btapp_ag.h"
#include "app/btui_app.h"
#include "host/btui_cfg.h"
#include "stack/btu/btu.h"
#include "tests/app/profiles/ag_app_fixture.h"

namespace {

using namespace agtest;

// Each row sets the configuration, runs the start routine, compares the application's table with
// the module's control blocks, and disables again so that the next row starts from a disabled
// gateway.
TEST_F(AgAppTest, TheConfigurationDecidesTheServicesAndInstancesRegistered) {
  struct Case {
    const char* name;
    UINT32 services;
    UINT32 instances;
    int want_ret;
    bool want_enabled;
    std::vector<UINT8> want_app_ids;  // of the instances the module holds, by handle
  };
  // The return value is a service mask: 0x60 with both profiles and 0x20 once the hands-free one
  // is taken out, so hands-free accounts for 0x40.
  const Case cases[] = {
      {"both profiles, two instances", BTUI_SERVICES_ALL, 2, 0x60, true, {0, 1}},
      {"headset only", BTUI_SERVICES_ALL & ~BTUI_SERVICE_AG_HFP, 2, 0x20, true, {0, 1}},
      {"one instance: application id 0 only", BTUI_SERVICES_ALL, 1, 0x60, true, {0}},
      {"no instance: the module enabled all the same", BTUI_SERVICES_ALL, 0, 0x60, true, {}},
      {"neither profile: nothing enabled", BTUI_SERVICES_ALL & ~(BTUI_SERVICE_AG_HSP | BTUI_SERVICE_AG_HFP), 2, 0,
       false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    btui_cfg.supported_services = c.services;
    btui_cfg.ag_instances = c.instances;
    EXPECT_EQ(Start(), c.want_ret);
    EXPECT_EQ(btapp_ag_cb.enabled != 0, c.want_enabled);
    std::vector<UINT8> app_ids;
    // Handles count from 1, and control blocks not in use are skipped, so app_ids ends up in
    // handle order.
    for (int h = 1; h <= BTA_AG_NUM_SCB; ++h) {
      if (!Scb(h).in_use) continue;
      app_ids.push_back(Scb(h).app_id);
      // The two tables must point at each other: the block's app_id indexes the application's
      // instance, which holds that block's handle.
      EXPECT_EQ(btapp_ag_cb.inst[Scb(h).app_id].handle, h);
      EXPECT_EQ(Scb(h).reg_services, c.want_ret);
    }
    EXPECT_EQ(app_ids, c.want_app_ids);
    // The row with neither profile enabled nothing, so there is nothing to disable; the row with
    // no instances still needs it.
    if (c.want_enabled) {
      OnApp([] { btapp_ag_disable(); });
      Settle();
      EXPECT_EQ(btapp_ag_cb.enabled, 0);
    }
  }
}

TEST_F(AgAppTest, GainsStepWithinTheirRangeAndAreSentEvenAtTheLimits) {
  Start();
  Connect();
  struct Case {
    const char* name;
    bool speaker;
    UINT8 from;
    BOOLEAN up;
    UINT8 want;
    const char* want_line;
  };
  const Case cases[] = {
      {"speaker up", true, 7, TRUE, 8, "\r\n+VGS: 8\r\n"},
      {"speaker at 15 up stays", true, 15, TRUE, 15, "\r\n+VGS: 15\r\n"},
      {"speaker at 0 down stays", true, 0, FALSE, 0, "\r\n+VGS: 0\r\n"},
      {"microphone down", false, 7, FALSE, 6, "\r\n+VGM: 6\r\n"},
      {"microphone at 15 up stays", false, 15, TRUE, 15, "\r\n+VGM: 15\r\n"},
      {"microphone at 0 down stays", false, 0, FALSE, 0, "\r\n+VGM: 0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A reference into the application's control block: it sets the starting gain here and shows
    // the result after the change has run.
    UINT8& gain = c.speaker ? btapp_ag_cb.inst[0].spk_gain : btapp_ag_cb.inst[0].mic_gain;
    gain = c.from;
    OnApp([&] { c.speaker ? btapp_ag_change_spk_volume(0, c.up) : btapp_ag_change_mic_volume(0, c.up); });
    Settle();
    EXPECT_EQ(gain, c.want);
    // At a limit the gain stays put but the line is still expected: from 15, up gives 15 and
    // "+VGS: 15".
    EXPECT_EQ(Written(), c.want_line);
  }
}

TEST_F(AgAppTest, TheCodecIsChosenFromWhatTheUnitOffers) {
  struct Case {
    const char* name;
    UINT16 hf_features;
    const char* bac;
    UINT16 want;  // the selected codec, and the module's
  };
  // 0x0196 and 0x0116 differ only in 0x0080, the codec negotiation bit. Connect always sends its
  // bac argument, so the unit without negotiation sends AT+NREC=0 in that place.
  const Case cases[] = {
      {"unit with mSBC", 0x0196, "AT+BAC=1,2", BTA_AG_CODEC_MSBC},
      {"unit with CVSD only", 0x0196, "AT+BAC=1", BTA_AG_CODEC_CVSD},
      {"unit without codec negotiation", 0x0116, "AT+NREC=0", BTA_AG_CODEC_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    Connect(c.hf_features, c.bac);
    // The connection chose the configured codec (CVSD) where the unit negotiates.
    EXPECT_EQ(btapp_ag_cb.inst[0].sel_codec, c.want == BTA_AG_CODEC_NONE ? BTA_AG_CODEC_NONE : BTA_AG_CODEC_CVSD);
    // 0xEE is a marker that matches none of the expected codecs, so finding it afterwards proves
    // that the module's field was not written.
    Scb(1).sco_codec = 0xEE;
    // Every row asks for mSBC; the unit that listed only codec 1 must still end up with CVSD.
    OnApp([] { btapp_ag_set_codec(0, BTA_AG_CODEC_MSBC); });
    Settle();
    EXPECT_EQ(btapp_ag_cb.inst[0].sel_codec, c.want);
    // Nothing reaches the module without negotiation.
    EXPECT_EQ(Scb(1).sco_codec, c.want == BTA_AG_CODEC_NONE ? 0xEE : c.want);
    // The codecs on offer are learned during the connection set-up, so each row needs a new link
    // and a new start.
    Disconnect();
  }
}

TEST_F(AgAppTest, AUnitConnectingWhileThePhoneRingsHearsTheRingAndTheCaller) {
  btui_cfg.ag_features &= ~BTA_AG_FEAT_INBAND;  // the ring goes without a voice link
  std::strcpy(btui_cfg.ag_incoming_call_num, "5550135");
  Start();
  // The phone must already be ringing when the set-up ends, because the ring is looked for in the
  // output that Connect collects.
  btapp_ag_cb.call_state = BTAPP_AG_CALL_RINGING;
  Connect();
  // written_ also holds the replies to the set-up commands, hence a search; the indicator, the
  // ring and the caller line must follow one another without a gap.
  EXPECT_NE(written_.find("\r\n+CIEV: 2,1\r\n\r\nRING\r\n\r\n+CLIP: \"5550135\",129\r\n"), std::string::npos) << written_;
  written_.clear();
  // The second round connects with no call, showing that the ring depends on the call state and
  // not on connecting alone.
  btapp_ag_cb.call_state = BTAPP_AG_CALL_IDLE;
  Disconnect();
  Start();
  Connect();
  EXPECT_EQ(written_.find("RING"), std::string::npos) << written_;
}

TEST_F(AgAppTest, AudioClosingEndsVoiceRecognitionOfItsInstanceOnly) {
  Start();
  Connect();
  struct Case {
    const char* name;
    UINT8 vr0, vr1;
    UINT8 app_id;  // of the audio that closes
    const char* want;
    UINT8 want_vr0, want_vr1;
  };
  const Case cases[] = {
      {"recognition active", 1, 0, 0, "\r\n+BVRA: 0\r\n", 0, 0},
      {"recognition off", 0, 0, 0, "", 0, 0},
      {"the other instance's recognition stays", 0, 1, 0, "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    btapp_ag_cb.inst[0].vr = c.vr0;
    btapp_ag_cb.inst[1].vr = c.vr1;
    btapp_ag_cb.inst[0].audio = 1;
    // The event is built by hand and passed straight to the callback. Its handle is 1 in every
    // row, and app_id names the instance whose audio closes.
    InBtu([&] {
      tBTA_AG data{};
      data.hdr.handle = 1;
      data.hdr.app_id = c.app_id;
      btapp_ag_cback(BTA_AG_AUDIO_CLOSE_EVT, &data);
    });
    EXPECT_EQ(Written(), c.want);
    EXPECT_EQ(btapp_ag_cb.inst[0].audio, 0);
    EXPECT_EQ(btapp_ag_cb.inst[0].vr, c.want_vr0);
    // In the last row instance 1 keeps its flag at 1 and nothing is written, since the audio that
    // closed belongs to instance 0.
    EXPECT_EQ(btapp_ag_cb.inst[1].vr, c.want_vr1);
  }
}

TEST_F(AgAppTest, LinkChangesReachTheApplicationTaskInOrder) {
  Start();
  Connect();
  Settle();
  // Start has already emptied the log, so only the connection's messages are here; taking them
  // leaves the next check with the closing ones alone.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"msg 2040", "msg 2000"}));
  PortEvent(Scb(1).conn_handle, PORT_CLOSED);
  Settle();
  // The last open instance closed: the all-closed message comes before the close.
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"msg 2041", "msg 2001"}));
  EXPECT_EQ(btapp_ag_cb.inst[0].open, 0);
}

}  // namespace
