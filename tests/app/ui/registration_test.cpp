// The profile-UI registration at start: which start routines the configuration file lets into the
// record's UI-init slots, and the order in which the enabled report runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "host/btui_cfg.h"
#include "tests/support/files.h"

namespace {

std::vector<std::string>& Ran() {
  static std::vector<std::string> ran;
  return ran;
}

template <int kStep>
void Start() {
  static const char* const kNames[] = {"ag",  "hs",  "dg",  "ftc", "pbc",      "fts", "pbs", "ops",
                                       "opc", "avk", "mse", "mce", "playback", "mix", "ble"};
  Ran().push_back(kNames[kStep]);
}

// The record's slots in registration order, with the name of the routine each holds ("" empty).
std::vector<std::string> Slots() {
  const tBTUI_UI_HOOK* const hooks[] = {
      &btui_cfg.ag_ui,  &btui_cfg.hs_ui,  &btui_cfg.dg_ui,  &btui_cfg.ftc_ui,      &btui_cfg.pbc_ui,
      &btui_cfg.fts_ui, &btui_cfg.pbs_ui, &btui_cfg.ops_ui, &btui_cfg.opc_ui,      &btui_cfg.avk_ui,
      &btui_cfg.mse_ui, &btui_cfg.mce_ui, &btui_cfg.playback_ui, &btui_cfg.audio_mix_ui, &btui_cfg.ble_ui,
  };
  std::vector<std::string> out;
  for (const tBTUI_UI_HOOK* h : hooks) {
    Ran().clear();
    if (h->p_ui_init != nullptr) h->p_ui_init();
    out.push_back(Ran().empty() ? "" : Ran()[0]);
  }
  Ran().clear();
  return out;
}

class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest() : folder_("ui-registration") {}
  void SetUp() override {
    btui_app_profile_starts = {};
    btui_app_profile_starts.ag = Start<0>;
    btui_app_profile_starts.hs = Start<1>;
    btui_app_profile_starts.dg = Start<2>;
    btui_app_profile_starts.ftc = Start<3>;
    btui_app_profile_starts.pbc = Start<4>;
    btui_app_profile_starts.fts = Start<5>;
    btui_app_profile_starts.pbs = Start<6>;
    btui_app_profile_starts.ops = Start<7>;
    btui_app_profile_starts.opc = Start<8>;
    btui_app_profile_starts.avk = Start<9>;
    btui_app_profile_starts.mse = Start<10>;
    btui_app_profile_starts.mce = Start<11>;
    btui_app_profile_starts.playback = Start<12>;
    btui_app_profile_starts.mix = Start<13>;
    btui_app_profile_starts.ble = Start<14>;
  }
  void TearDown() override {
    btui_app_profile_starts = {};
    btui_cfg_set_location(nullptr, nullptr);
    btui_cfg_set_defaults();
    btui_cb.state = 0;
  }

  // Registers with `text` as btui_cfg.txt, or with no file for null.
  std::vector<std::string> Register(const char* p_text) {
    const std::string name = p_text != nullptr ? "btui_cfg.txt" : "absent.txt";
    if (p_text != nullptr) {
      std::FILE* f = std::fopen(folder_.File(name).c_str(), "wb");
      std::fputs(p_text, f);
      std::fclose(f);
    }
    btui_cfg_set_location(folder_.path().c_str(), name.c_str());
    btui_app_cfg_init();
    return Slots();
  }

  testsupport::TempFolder folder_;
};

const std::vector<std::string> kAll = {"ag",  "hs",  "dg",  "ftc", "pbc",      "fts", "pbs", "ops",
                                       "opc", "avk", "mse", "mce", "playback", "mix", "ble"};

// All slots but those of `step` (0-based; the playback step has two slots).
std::vector<std::string> AllBut(std::initializer_list<int> cleared) {
  std::vector<std::string> v = kAll;
  for (int i : cleared) v[i] = "";
  return v;
}

TEST_F(RegistrationTest, EachStepIsClearedOnlyByItsOwnKeysHoldingAZero) {
  struct Row {
    const char* text;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {nullptr, AllBut({14})},  // no file: everything but LE
      {"# nothing\n", kAll},    // a file without either LE key turns LE on
      {"AG_HSP_SUPPORTED=0\n", kAll},
      {"AG_HSP_SUPPORTED=0\nAG_HFP_SUPPORTED=0\n", AllBut({0})},
      {"HS_HFP_SUPPORTED=0\nHS_HSP_SUPPORTED=0\n", AllBut({1})},
      {"SPP_SUPPORTED=0\nDUN_SUPPORTED=0\nFAX_SUPPORTED=0\n", kAll},
      {"SPP_SUPPORTED=0\nDUN_SUPPORTED=0\nFAX_SUPPORTED=0\nDG_CLIENT_SUPPORTED=0\n", AllBut({2})},
      {"FTC_SUPPORTED=0\n", AllBut({3})},
      {"FTC_SUPPORTED 10\n", AllBut({3})},  // the line holds a "0"
      {"FTC_SUPPORTED=1\n", kAll},
      {"PBC_SUPPORTED=0\n", AllBut({4})},
      {"FTS_SUPPORTED=0\n", AllBut({5})},
      {"PBS_SUPPORTED=0\n", AllBut({6})},
      {"OPS_SUPPORTED=0\n", AllBut({7})},
      {"OPC_SUPPORTED=0\n", AllBut({8})},
      {"AVK_SUPPORTED=0\n", AllBut({9})},
      {"MSE_SUPPORTED=0\n", AllBut({10})},
      {"MCE_SUPPORTED=0\n", AllBut({11})},
      {"PLAYBACK_SUPPORTED=0\n", AllBut({12, 13})},
      {"BLE_STACK_SUPPORT=0\n", AllBut({14})},
      {"FINDME_SUPPORTED=0\n", AllBut({14})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text != nullptr ? row.text : "(no file)");
    EXPECT_EQ(Register(row.text), row.want);
  }
  // Registration clears the record first: a slot filled by an earlier start does not survive.
  Register(nullptr);
  EXPECT_EQ(Register("FTS_SUPPORTED=0\n")[5], "");
}

TEST_F(RegistrationTest, TheEnabledReportRunsTheFilledSlotsInTheFixedOrderOnce) {
  Register("# all\n");
  EXPECT_TRUE(btui_app_run_profile_starts());
  const std::vector<std::string> want = {"ag",  "dg",  "ftc", "pbc", "fts", "pbs", "ops",
                                         "opc", "avk", "mse", "mce", "ble", "playback", "mix"};
  EXPECT_EQ(Ran(), want);
  Ran().clear();
  EXPECT_FALSE(btui_app_run_profile_starts());
  EXPECT_TRUE(Ran().empty());

  // A flag switched off after registration skips its slot; a profile UI owning the keys holds the
  // playback pair back.
  Register("MSE_SUPPORTED=0\n");
  btui_cfg.ftc_included = 0;
  btui_cb.state = 0x0301;
  EXPECT_TRUE(btui_app_run_profile_starts());
  const std::vector<std::string> busy = {"ag", "dg", "pbc", "fts", "pbs", "ops", "opc", "avk", "mce", "ble"};
  EXPECT_EQ(Ran(), busy);
  Ran().clear();
}

}  // namespace
