// The profile start routines on the running stack with the application layer: stored by the
// configuration's flags, run once, in order, when the device manager reports the stack enabled.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_install.h"
#include "app/btui_app.h"
#include "app/devdb/devdb_install.h"
#include "app/dm/dm_install.h"
#include "app/profiles/btapp_mix.h"
#include "app/profiles/btapp_plb.h"
#include "app/profiles/profiles_install.h"
#include "host/btui_cfg.h"
#include "tests/support/bta_fixture.h"
#include "tests/support/files.h"

namespace {

using btatest::EventLog;

template <int kSlot>
void Started() {
  static const char* const kNames[] = {"ag", "ftc", "pbc", "fts", "pbs", "ops",
                                       "opc", "avk", "mse", "mce", "playback", "mix"};
  EventLog::Add(kNames[kSlot]);
}

class ProfileStartTest : public btatest::BtaFixture {
 protected:
  ProfileStartTest() : cfg_("profile-start") {}
  void BeforeStart() override {
    std::FILE* f = std::fopen(cfg_.File("btui_cfg.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("FTC_SUPPORTED=0\nOPS_SUPPORTED=0\nAG_HFP_SUPPORTED=0\n", f);
    std::fclose(f);
    btui_cfg_set_location(cfg_.path().c_str(), "btui_cfg.txt");
    btui_app_ui = {};
    corvane_install_app();
    corvane_install_app_devdb();
    corvane_install_app_dm();
    corvane_install_app_profiles();
    installed_ = btui_app_profile_starts;
    btui_app_profile_starts = {Started<0>, Started<1>, Started<2>, Started<3>,  Started<4>,  Started<5>,
                               Started<6>, Started<7>, Started<8>, Started<9>, Started<10>, Started<11>};
  }
  void TearDown() override {
    BtaFixture::TearDown();
    btui_app_ui = {};
    btui_app_profile_starts = {};
    btui_cfg_set_location(nullptr, nullptr);
  }
  testsupport::TempFolder cfg_;
  tBTUI_APP_PROFILE_STARTS installed_ = {};  // what the install put in, before the stand-ins
};

TEST_F(ProfileStartTest, TheProfilesOfTheConfigurationStartOnceInOrderWhenTheStackIsEnabled) {
  AdvanceMs(2000);
  const std::vector<std::string> want = {"ag", "pbc", "fts", "pbs", "opc", "avk", "mse", "mce", "playback", "mix"};
  EXPECT_EQ(EventLog::Take(), want);
  // A later enabled report starts nothing again.
  OnApp([] { btui_app_send_mmi_evt(BTUI_MMI_DM_ENABLED, 0); });
  AdvanceMs(100);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>{});
  // The install's own playback and mix starts.
  EXPECT_EQ(installed_.playback, btapp_plb_init);
  EXPECT_EQ(installed_.mix, btapp_mix_init);
}

}  // namespace
