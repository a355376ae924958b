// The playback and audio mix UIs on the recording platform with recording application calls: the
// live inits under btui_cfg.txt variants, the start sequence driven by MMI events, the codec,
// mix and playback menus with typed edit-box text, and the file lists over temporary folders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/profiles/btapp_ag.h"
#include "app/profiles/btapp_mix.h"
#include "app/ui/btui_menu.h"
#include "app/ui/btui_plb_ui.h"
#include "app/ui/ui_install.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/clock.h"
#include "tests/app/ui/recording_platform.h"
#include "tests/support/files.h"

namespace {

using uitest::RecordingPlatform;
using P = RecordingPlatform;
using V = std::vector<std::string>;

std::string N(long long v) { return std::to_string(v); }

// What the recording calls answer.
bool g_open_ok = true;
// False stands for a play list with no further file, which makes a burst end close playback.
bool g_next_ok = true;
// When true, the recorded open also reports a changed codec, which sends a burst end down the
// longer next-file path.
bool g_codec_changes = false;
bool g_cfg11_ok = true;

// Points the entries of btui_plb_calls at lambdas that log one short line each, so a test can
// compare the exact calls and their order as text. Plain function pointers cannot capture, which
// is why the answers come from the g_ flags above. TearDown undoes this with btui_plb_calls_reset.
void InstallRecorders() {
  tBTUI_PLB_CALLS& c = btui_plb_calls;
  c.rt_register = [](tBTA_RT_CBACK*) { P::Log("rt_register"); };
  c.rt_send_burst_data = [](UINT16 n) { P::Log("burst " + N(n)); };
  c.rt_set_digital_volume = [](UINT16 h, UINT32 v) { P::Log("volume " + N(h) + " " + N(v)); };
  c.plb_open_file = []() -> BOOLEAN {
    P::Log("open");
    // The flag is raised before the result is returned and is not cleared here; a test that needs
    // it clear relies on SetUp zeroing btapp_plb_cb.
    if (g_codec_changes) btapp_plb_cb.codec_changed = TRUE;
    return g_open_ok;
  };
  c.plb_move_to_next_file = []() -> BOOLEAN {
    P::Log("next");
    return g_next_ok;
  };
  c.plb_route_audio = [](UINT8 s) { P::Log("route " + N(s)); };
  c.plb_set_audio_codec = [] { P::Log("codec"); };
  c.plb_reset = [] { P::Log("reset"); };
  c.plb_pause = [] { P::Log("pause"); };
  c.plb_play = [] { P::Log("play"); };
  // Answers one byte past the offset asked for, so a test can tell that the caller used the result
  // and not its own offset: a search from 90000 must leave 90001 as the jump position.
  c.plb_find_frame_start = [](UINT32 off) -> UINT32 {
    P::Log("frame " + N(off));
    return off + 1;
  };
  // Logs only the handle, the type and the first of the three codec words; a change in the last
  // two would not show up in any expected text.
  c.set_audio_codec = [](UINT16 h, UINT16 t, UINT32 a, UINT32, UINT32) {
    P::Log("set_codec " + N(h) + " " + N(t) + " " + N(a));
  };
  c.set_audio_mixing = [](UINT16 h, UINT8 m, UINT8 s, UINT32 v, const UINT8*) {
    P::Log("mixing " + N(h) + " " + N(m) + " " + N(s) + " " + N(v));
  };
  c.set_audio_scale = [](UINT16 h, UINT32 s) { P::Log("scale " + N(h) + " " + N(s)); };
  // The gains themselves are not logged, only whether a table was passed.
  c.set_eq_mode = [](UINT16 h, UINT8 m, const UINT32* p) { P::Log("eq " + N(h) + " " + N(m) + (p ? " gains" : "")); };
  c.switch_to_btc = [] { P::Log("btc"); };
  c.flush_burst_buffer = [] { P::Log("flush"); };
  // Answers without logging, so the burst size can be asked for any number of times without
  // changing an expected call list.
  c.get_burst_size = []() -> UINT16 { return 600; };
  c.av_devices_menu = [] { P::Log("av_devices"); };
  c.av_start_stream = [] { P::Log("av_start"); };
  c.av_stop_stream = [] { P::Log("av_stop"); };
  c.av_reconfig_4file = []() -> BOOLEAN {
    P::Log("reconfig_4file");
    return TRUE;
  };
  c.read_cfg11 = [](const UINT8*) -> BOOLEAN {
    P::Log("read_cfg11");
    return g_cfg11_ok;
  };
  c.mix_start = [](UINT8 t, UINT8 p) { P::Log("mix_start " + N(t) + " " + N(p)); };
  c.mix_stop = [] { P::Log("mix_stop"); };
  // Fills in a format and a first codec value of 2 as an opened file would, even when the open is
  // set to fail. The host start test finds them again in "set_codec 27 2 2".
  c.mix_open_file = []() -> BOOLEAN {
    P::Log("mix_open");
    btapp_mix_cb.fmt_code = 2;
    btapp_mix_cb.codec_cfg[0] = 2;
    return g_open_ok;
  };
}

// Only the log lines of the recording calls (not the displays).
V Calls(const V& log) {
  // A display line is recognised by its first word; rfind with position 0 matches only at the
  // start of the string. The space in each prefix matters: a recorded call whose name merely
  // begins with such a word is kept. A new recorder must not log a line starting with one of these
  // words, or it would vanish from the results.
  V out;
  for (const std::string& s : log) {
    if (s.rfind("menu ", 0) != 0 && s.rfind("close ", 0) != 0 && s.rfind("editbox ", 0) != 0 &&
        s.rfind("text ", 0) != 0 && s.rfind("msgbox ", 0) != 0) {
      out.push_back(s);
    }
  }
  return out;
}

V Matching(const V& log, const char* p_prefix) {
  V out;
  for (const std::string& s : log) {
    if (s.rfind(p_prefix, 0) == 0) out.push_back(s);
  }
  return out;
}

// Runs the real UI code against recorders on both sides: the platform logs what is displayed and
// btui_plb_calls logs what the application is asked to do, both into the one log that P::Take
// empties. Nearly all the state under test is global, so SetUp has to put back whatever a test may
// change.
class PlbUiTest : public ::testing::Test {
 protected:
  // GKI is brought up once for the whole suite, so its mailboxes outlive a single test; that is
  // why TearDown empties the application mailbox.
  static void SetUpTestSuite() {
    GKI_init();
    GKI_unlock();
  }
  // Also called by hand for each row of the start sequence table, so it must work when run twice
  // without a TearDown between. A new global that the UI code changes should be reset here.
  void SetUp() override {
    corvane_install_app_ui();
    platform_ = std::make_unique<RecordingPlatform>();
    InstallRecorders();
    btui_cfg_set_defaults();
    btui_cb = {};
    // 128 is the route source while nothing is routed, so the zero left by clearing btui_cb would
    // not be the idle state.
    btui_cb.route_source = 128;
    btui_cb.eq_mode = 6;
    btapp_plb_cb = {};
    btapp_mix_cb = {};
    btapp_ag_cb = {};
    btui_av_cb = {};
    btui_plb_cb = {};
    btui_mix_cb = {};
    btui_plb_fm_region = 0;
    btui_codec_menu_origin = 0;
    g_open_ok = g_next_ok = g_cfg11_ok = true;
    g_codec_changes = false;
    // Time stands still until a test advances clock_, which lets the key filter be checked to the
    // millisecond.
    os::SetClock(&clock_);
  }
  // The clock pointer is taken back first because clock_ is a member and goes away with the
  // fixture. Like SetUp, this may run twice in a row, since the sequence test calls it and the
  // framework calls it again afterwards.
  void TearDown() override {
    os::SetClock(nullptr);
    btui_plb_calls_reset();
    btapp_plb_cb = {};
    btapp_mix_cb = {};
    btui_cb = {};
    btui_cfg_set_location(nullptr, nullptr);
    btui_cfg_set_defaults();
    platform_.reset();
    // Messages the handlers posted to the application task.
    while (BT_HDR* p = static_cast<BT_HDR*>(GKI_read_mbox(BTUI_APP_MBOX))) GKI_freebuf(p);
  }

  // Calls the MMI routing directly instead of posting to the mailbox, so whatever the handler does
  // is in the log on return. The status travels in layer_specific. The message lives on this stack
  // frame, so the routing must not free or keep it.
  static void Event(UINT16 event, UINT16 status) {
    BT_HDR msg{};
    msg.event = event;
    msg.layer_specific = status;
    btui_app_mmi_evt_hdlr(&msg);
  }
  // A key on display `handle` with `p_item` as the highlighted row or typed text.
  static V Key(UINT32 handle, UINT32 key, const void* p_item = nullptr) {
    // Drops older lines so that the returned log holds only what this key caused.
    P::Take();
    P::current_item = p_item;
    // Menus are asked first; a handle that no menu accepts is tried as an edit box.
    if (!btui_menu_dispatch_key(handle, key)) btui_editbox_dispatch_key(handle, key);
    // The item often points at a local of the caller, so the pointer must not outlast the key.
    P::current_item = nullptr;
    return P::Take();
  }
  // Builds a row without text, for lists where only the value counts. Values start at 0:
  // Row(picker, 3) in the picker test selects the fourth file, s103.
  static V Row(UINT32 handle, UINT32 value) {
    tBTUI_MENU_ITEM item{nullptr, value, value + 1};
    return Key(handle, BTUI_KEY_SELECT, &item);
  }
  // The row of the last menu shown with this text.
  static V Choose(UINT32 handle, const char* p_text) {
    // The rows are copied because the key handler may show another menu, which replaces last_items
    // while the chosen row is still in use. The text must match in full, including a shown value
    // such as "Bitpool[53]".
    const std::vector<tBTUI_MENU_ITEM> rows = P::last_items;
    for (const tBTUI_MENU_ITEM& it : rows) {
      if (it.p_text != nullptr && std::strcmp(it.p_text, p_text) == 0) {
        tBTUI_MENU_ITEM item = it;
        return Key(handle, BTUI_KEY_SELECT, &item);
      }
    }
    ADD_FAILURE() << "no row " << p_text;
    return {};
  }
  // The handle of the newest display. Read it right after the menu or box is shown, because the
  // next display moves it on.
  static UINT32 Top() { return P::counter; }

  // The names f00, f01 and so on differ on purpose: the play list keeps each file once, so equal
  // names would give a shorter list than asked for.
  static void AddPlayItems(int n) {
    for (int i = 0; i < n; ++i) {
      tBTAPP_PLB_ENTRY e{};
      std::snprintf(e.name, sizeof e.name, "f%02d", i);
      e.folder = 2;
      e.av_fmt = BTAPP_PLB_AV_FMT_SBC;
      btui_plb_add_play_item(e);
    }
  }

  os::VirtualClock clock_;
  std::unique_ptr<RecordingPlatform> platform_;
};

// ----- Live inits -----------------------------------------------------------------------------------

TEST_F(PlbUiTest, TheInitsRegisterOncePerStartUnlessPlaybackIsOffOrAUiOwnsTheKeysAtEnable) {
  testsupport::TempFolder folder("plb-ui-cfg");
  struct Case {
    const char* cfg;  // null: no file
    UINT32 ui_state;
    // How many rt_register lines two runs of the profile starts may produce together.
    int registers;
  };
  const Case cases[] = {
      {nullptr, 0, 1},
      {"PLAYBACK_SUPPORTED=1\n", 0, 1},
      {"PLAYBACK_SUPPORTED=0\n", 0, 0},
      {nullptr, 0x0301, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg != nullptr ? c.cfg : "(no file)");
    std::string name = "absent.txt";
    if (c.cfg != nullptr) {
      name = "btui_cfg.txt";
      std::ofstream(folder.File(name)) << c.cfg;
    }
    // The location has to be set before btui_app_cfg_init, which takes the settings from there.
    // The first and last cases name a file that does not exist and so run on the defaults.
    btui_cfg_set_location(folder.path().c_str(), name.c_str());
    btui_app_profile_starts = {};
    btui_app_profile_starts.playback = btui_plb_ui_init;
    btui_app_profile_starts.mix = btui_mix_ui_init;
    btui_app_cfg_init();
    // Cleared after the configuration is read, so the nonzero values checked below can only come
    // from the two inits.
    btui_plb_cb = {};
    btui_mix_cb = {};
    btui_cb.state = c.ui_state;
    P::Take();
    btui_app_run_profile_starts();
    btui_app_run_profile_starts();  // a second enabled report runs nothing
    EXPECT_EQ(static_cast<int>(Matching(P::Take(), "rt_register").size()), c.registers);
    const bool ran = c.registers == 1;
    EXPECT_EQ(btui_cfg.playback_ui.p_menu == btui_plb_menu_main, ran);
    EXPECT_EQ(btui_cfg.audio_mix_ui.p_menu == btui_menu_mix, ran);
    EXPECT_EQ(btui_mix_cb.i2s_freq, ran ? 4 : 0);
    // FM frequencies are held in hundredths of a MHz, so 8810 is 88.10 MHz.
    EXPECT_EQ(btui_plb_cb.fm_freq, ran ? 8810 : 0);
    if (ran) {
      EXPECT_EQ(btapp_plb_cb.route, BTUI_PLB_OUT_FM);
      EXPECT_EQ(btapp_plb_cb.fmt_code, BTAPP_PLB_FMT_SBC);
      EXPECT_EQ(btapp_plb_cb.codec_cfg[0], 2);  // 44.1 kHz from the configured AV settings
      EXPECT_EQ(btui_mix_cb.scale[0], 128);
      // Two 16-bit values share one word: 500 in the low half and 500 in the high half.
      EXPECT_EQ(btui_mix_cb.chirp[0], 500u | 500u << 16);
    }
    // The start with Bluetooth stored as off runs the pair whatever owns the keys.
    btui_app_start_without_bt();
    // Only the case with "=0" expects no registration here. The last case, refused above because a
    // UI owned the keys, now registers once.
    EXPECT_EQ(Matching(P::Take(), "rt_register").size(), c.cfg != nullptr && std::strstr(c.cfg, "=0") ? 0u : 1u);
  }
  // TearDown does not touch this table, so it is emptied here to keep the inits from running in a
  // later test.
  btui_app_profile_starts = {};
}

// ----- Start sequence -------------------------------------------------------------------------------

struct Step {
  UINT16 event;  // 0: the "Start" row
  UINT16 status;
  // The exact recorder lines in order; an empty list means the event must cause no call at all.
  V calls;
  UINT8 state;
};

// One run of the UI from a fresh fixture. The setup hook is a plain function pointer, so it can
// reach only globals; it runs after the route and the play list are in place.
struct Sequence {
  const char* name;
  UINT8 out;
  UINT8 src;
  void (*setup)();
  std::vector<Step> steps;
  bool playing;  // at the end
};

constexpr UINT16 kCodec = BTUI_MMI_PLB_CODEC_RESP;
constexpr UINT16 kRoute = BTUI_MMI_PLB_ROUTE_RESP;
constexpr UINT16 kBurstEnd = BTUI_MMI_PLB_BURST_END;

// Puts the UI straight into running playback without the start sequence. start_state stays 0, and
// the rows using this expect it to remain 0 through the next-file steps as well.
void Playing() {
  btui_plb_cb.playing = TRUE;
  btui_cb.route_source = 3;
}

TEST_F(PlbUiTest, StartSequencesMoveThroughTheirStatesOnTheMmiEvents) {
  // The state is what the UI waits for next, and the numbers do not follow the order of the steps.
  // A file to BT goes 1 (link open), 2 (controller switch), 4 (codec), 3 (stream start), 7
  // (route), then 0 when playing. Other outputs enter later: a file to the DAC starts at 4, and
  // I2S to the DAC needs no codec and starts at 7. An event that does not fit the current state
  // must cause no call and leave the state alone.
  const Sequence seqs[] = {
      {"BT, file", BTUI_PLB_OUT_BT, BTUI_PLB_SRC_FILE, nullptr,
       {{0, 0, {"open", "av_devices"}, 1},
        {BTUI_MMI_PLB_BT_OPEN, 0, {"btc"}, 2},
        {BTUI_MMI_PLB_BTC_SWITCH, 0, {"codec"}, 4},
        {kCodec, 0, {"av_start"}, 3},
        {BTUI_MMI_PLB_AV_START, 0, {"route 1"}, 7},
        {kRoute, 0, {}, 0}},
       true},
      {"BT, I2S", BTUI_PLB_OUT_BT, BTUI_PLB_SRC_I2S, nullptr,
       {{0, 0, {"av_devices"}, 1},
        {BTUI_MMI_PLB_BT_OPEN, 0, {"btc"}, 2},
        {BTUI_MMI_PLB_BTC_SWITCH, 0, {"codec"}, 4},
        {kCodec, 0, {"av_start"}, 3},
        {BTUI_MMI_PLB_AV_START, 0, {"route 1"}, 7},
        {kRoute, 0, {}, 0}},
       true},
      {"DAC, file", BTUI_PLB_OUT_DAC, BTUI_PLB_SRC_FILE, nullptr,
       {{0, 0, {"open", "codec"}, 4}, {kCodec, 0, {"route 1"}, 7}, {kRoute, 0, {}, 0}},
       true},
      {"I2S, ADC", BTUI_PLB_OUT_I2S, BTUI_PLB_SRC_ADC, nullptr, {{0, 0, {"route 1"}, 7}, {kRoute, 0, {}, 0}}, true},
      {"DAC, I2S", BTUI_PLB_OUT_DAC, BTUI_PLB_SRC_I2S, nullptr, {{0, 0, {"route 1"}, 7}, {kRoute, 0, {}, 0}}, true},
      {"FM, file: the codec response leaves state 4", BTUI_PLB_OUT_FM, BTUI_PLB_SRC_FILE, nullptr,
       {{0, 0, {"open", "codec"}, 4}, {kCodec, 0, {}, 4}, {kRoute, 0, {}, 4}},
       false},
      {"failed route response changes nothing", BTUI_PLB_OUT_DAC, BTUI_PLB_SRC_FILE, nullptr,
       {{0, 0, {"open", "codec"}, 4}, {kCodec, 0, {"route 1"}, 7}, {kRoute, 5, {}, 7}, {kRoute, 0, {}, 0}},
       true},
      {"failed codec response stays", BTUI_PLB_OUT_I2S, BTUI_PLB_SRC_FILE, nullptr,
       {{0, 0, {"open", "codec"}, 4}, {kCodec, 3, {}, 4}},
       false},
      {"events out of order are refused", BTUI_PLB_OUT_DAC, BTUI_PLB_SRC_FILE, nullptr,
       {{BTUI_MMI_PLB_BT_OPEN, 0, {}, 0},
        {BTUI_MMI_PLB_FMTX_TUNE, 0, {}, 0},
        {BTUI_MMI_PLB_AV_START, 0, {}, 0},
        {kCodec, 0, {}, 0},
        {kBurstEnd, 0, {}, 0}},
       false},
      {"SCO open refuses a BT start", BTUI_PLB_OUT_BT, BTUI_PLB_SRC_FILE,
       [] { btapp_ag_cb.inst[1].audio = TRUE; },
       {{0, 0, {"open"}, 0}},
       false},
      {"burst end while pausing ignored", BTUI_PLB_OUT_DAC, BTUI_PLB_SRC_FILE,
       [] {
         // With pausing set, a burst end must not fetch the next file; playback stays on and
         // nothing is called.
         Playing();
         btui_plb_cb.pausing = TRUE;
       },
       {{kBurstEnd, 0, {}, 0}},
       true},
      {"end of the play list closes playback", BTUI_PLB_OUT_DAC, BTUI_PLB_SRC_FILE,
       [] {
         // The UI has to ask for a next file before it gives up, so "next" comes before "reset".
         Playing();
         g_next_ok = false;
       },
       {{kBurstEnd, 0, {"next", "reset"}, 0}},
       false},
      {"next file, same codec: pause and play again", BTUI_PLB_OUT_DAC, BTUI_PLB_SRC_FILE, Playing,
       {{kBurstEnd, 0, {"next", "open", "route 2"}, 0}, {kRoute, 0, {"route 1"}, 0}},
       true},
      {"next file, codec changed on DAC: pause, codec, play", BTUI_PLB_OUT_DAC, BTUI_PLB_SRC_FILE,
       [] {
         // The DAC needs only the codec set again between the pause (route 2) and the play (route
         // 1).
         Playing();
         g_codec_changes = true;
       },
       {{kBurstEnd, 0, {"next", "open", "route 2"}, 0}, {kRoute, 0, {"codec"}, 0}, {kCodec, 0, {"route 1"}, 0}},
       true},
      {"next file, codec changed on BT: stream stop, reconfigure, switch, codec, start", BTUI_PLB_OUT_BT,
       BTUI_PLB_SRC_FILE,
       [] {
         // The same flag on BT takes eight events, because the stream must be stopped before the
         // pause and started again before the route is turned on.
         Playing();
         g_codec_changes = true;
       },
       {{kBurstEnd, 0, {"next", "open", "av_stop"}, 0},
        {BTUI_MMI_PLB_AV_STOP, 0, {"route 2"}, 0},
        {kRoute, 0, {"read_cfg11"}, 0},
        {BTUI_MMI_PLB_BB_SWITCH, 0, {"reconfig_4file"}, 0},
        {BTUI_MMI_PLB_AV_RECONFIG, 0, {"btc"}, 0},
        {BTUI_MMI_PLB_BTC_SWITCH, 0, {"codec"}, 0},
        {kCodec, 0, {"av_start"}, 0},
        {BTUI_MMI_PLB_AV_START, 0, {"route 1"}, 0}},
       true},
      {"the last headset dropped closes playback", BTUI_PLB_OUT_BT, BTUI_PLB_SRC_FILE, Playing,
       {{BTUI_MMI_PLB_BT_DROP, 0, {"reset"}, 0}},
       false},
      {"drops of closing streams: the last one turns the route off", BTUI_PLB_OUT_BT, BTUI_PLB_SRC_FILE,
       [] { btapp_plb_cb.av_streams_closing = 2; },
       {{BTUI_MMI_PLB_BT_DROP, 1, {}, 0}, {BTUI_MMI_PLB_BT_DROP, 0, {"route 0"}, 0}},
       false},
  };
  for (const Sequence& s : seqs) {
    SCOPED_TRACE(s.name);
    // Each row needs a fresh fixture, so SetUp and TearDown are called by hand around it. The
    // reset flags and control blocks keep one row's leftovers from deciding the next.
    SetUp();
    btapp_plb_cb.route = s.out;
    // Despite its name, this field takes the audio source of the row.
    btapp_plb_cb.route_out_type = s.src;
    // A file start with an empty play list is refused. Whether there is a next file is decided by
    // g_next_ok, not by these two entries.
    AddPlayItems(2);
    if (s.setup != nullptr) s.setup();
    for (size_t i = 0; i < s.steps.size(); ++i) {
      const Step& st = s.steps[i];
      SCOPED_TRACE("step " + N(static_cast<long>(i)));
      P::Take();
      if (st.event == 0) btui_plb_start();
      else Event(st.event, st.status);
      // Calls drops the menus and messages, so the table checks only the application calls; the
      // displays have their own tests.
      EXPECT_EQ(Calls(P::Take()), st.calls);
      EXPECT_EQ(btui_plb_cb.start_state, st.state);
    }
    EXPECT_EQ(btui_plb_cb.playing, s.playing);
    TearDown();
  }
}

TEST_F(PlbUiTest, StartRefusalsAndTheMenuShownOnceStreaming) {
  // The list is checked before the file is opened: the empty list gives only the message, while
  // the failed open logs "open" first. Both refusals leave state 0, so the same start succeeds
  // once the open works.
  btapp_plb_cb.route = BTUI_PLB_OUT_DAC;
  btui_plb_start();
  EXPECT_EQ(P::Take(), V{"text Select files first !!"});
  AddPlayItems(1);
  g_open_ok = false;
  btui_plb_start();
  EXPECT_EQ(P::Take(), (V{"open", "text File Open Error !!"}));
  EXPECT_EQ(btui_plb_cb.start_state, 0);

  // The start from the shown "Playback Init" ends in "Playback", built in its place.
  g_open_ok = true;
  btui_plb_menu_main();
  const UINT32 init = Top();
  EXPECT_EQ(P::Take(), V{"menu Playback Init [Start] [Audio Out] [Audio Src] [AAC Config]"});
  Choose(init, "Start");
  Event(kCodec, 0);
  // Names the init menu as the display in front when the route answer arrives, which is the one
  // that must be closed and replaced.
  P::current_display = init;
  P::Take();
  Event(kRoute, 0);
  EXPECT_EQ(P::Take(), (V{"close " + N(init), "menu Playback [Pause] [Next File] [Fast Forward] [Rewind] [Playlist] "
                                              "[Close] [Vol+] [Vol-]"}));
}

// ----- Codec setting menus --------------------------------------------------------------------------

TEST_F(PlbUiTest, TheBitpoolBoxStoresOnlyNumbersFromTwoTo250) {
  // The two refusals differ in what happens to the box: a number out of range (1 or 251) closes
  // it, while text that is not a number leaves it open for another try. "12x" must be refused as a
  // whole and not read as 12. In both cases the old value of 53 stays.
  struct Case {
    const char* text;
    V shown;
    UINT8 bitpool;
    bool box_open;
  };
  const Case cases[] = {
      {"1", {"text Size out of range"}, 53, false},
      {"251", {"text Size out of range"}, 53, false},
      {"abc", {"text Invalid input"}, 53, true},
      {"12x", {"text Invalid input"}, 53, true},
      {"2", {}, 2, false},
      {"250", {}, 250, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A refused text leaves its box open, so without this the box count of the next case would
    // start too high.
    btui_disp_tables = {};
    btui_codec_sbc = {2, 3, 3, 1, 0, 53};
    btui_menu_sbc_codec();
    const UINT32 sbc = Top();
    EXPECT_EQ(P::Take(), V{"menu SBC [Samp Freq[44.1K]] [Chnl Mode[J ST]] [Block Len[16 Blk]] [Subbands[8 Sband]] "
                           "[Alloc[LOUD]] [Bitpool[53]]"});
    Choose(sbc, "Bitpool[53]");
    const UINT32 box = Top();
    P::current_display = sbc;
    const V log = Key(box, BTUI_KEY_SOFT2, c.text);
    EXPECT_EQ(Matching(log, "text"), c.shown);
    EXPECT_EQ(btui_codec_sbc.bitpool, c.bitpool);
    EXPECT_EQ(btui_disp_tables.edit_box_count == 1, c.box_open);
    // A stored value closes the box and the menu and shows the menu again with it.
    if (c.shown.empty()) {
      // at(0) also fails the test when no menu came back at all.
      EXPECT_NE(Matching(log, "menu").at(0).find("Bitpool[" + N(c.bitpool) + "]"), std::string::npos);
    }
  }
}

TEST_F(PlbUiTest, CodecDoneActsOnlyFromThePlaybackCodecMenuAndI2sShowsUnknownIndexes) {
  // The origin is still 0 from SetUp, so "Done" must leave the playback codec alone; the same key
  // is then repeated with the playback origin set. The sixth value is the bitpool, seen again as
  // codec_cfg[5].
  btui_codec_sbc = {1, 2, 3, 1, 1, 40};
  btui_menu_sbc_codec();
  Key(Top(), BTUI_KEY_SOFT2);
  EXPECT_EQ(btapp_plb_cb.fmt_code, 0);

  btui_codec_menu_origin = BTUI_CODEC_FROM_PLAYBACK;
  btui_menu_sbc_codec();
  const V log = Key(Top(), BTUI_KEY_SOFT2);
  EXPECT_EQ(btapp_plb_cb.fmt_code, BTUI_PLB_CODEC_SBC);
  EXPECT_EQ(btapp_plb_cb.codec_cfg[5], 40);
  EXPECT_EQ(Matching(log, "menu").at(0), "menu Playback Init [Start] [Audio Out] [Audio Src] [AAC Config]");

  btui_menu_i2s_config(BTUI_I2S_OUTPUT, 7);
  const UINT32 cfg = Top();
  EXPECT_EQ(P::Take(), V{"menu I2S Config [I2S Out Fr[???]]"});
  Choose(cfg, "I2S Out Fr[???]");
  EXPECT_EQ(btui_codec_i2s_freq(), 4);
  const UINT32 list = Top();
  P::current_display = cfg;
  const V chosen = Row(list, 1);
  EXPECT_EQ(Matching(chosen, "menu"), V{"menu I2S Config [I2S Out Fr[16K]]"});
  Key(Top(), BTUI_KEY_SOFT2);
  EXPECT_EQ(btapp_plb_cb.samp_code_route2, 1);
}

// ----- Audio mix ------------------------------------------------------------------------------------

TEST_F(PlbUiTest, MixFileListKeepsEachNameAndFormatOnceAndAtMost200) {
  testsupport::TempFolder root("plb-ui-mix");
  // The root ends in a slash here and has none in the picker test, so the scan has to cope with
  // both.
  std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s/", root.path().c_str());
  const std::string mix = root.path() + "/test_files/mix";
  std::filesystem::create_directories(mix);
  // The content is a single byte because the scan goes by name and extension only.
  auto put = [&](const std::string& name) { std::ofstream(mix + "/" + name) << "x"; };
  put("tune.sbc");
  put("tune.mp3");
  put("tune.SBC");  // the same name and format again
  put("notes.txt");
  put(std::string(40, 'l') + ".sbc");  // does not fit the name field
  // Of the five names only tune.sbc and tune.mp3 count. The extension is compared without regard
  // to case, so tune.SBC is a duplicate.
  EXPECT_EQ(btui_mix_scan_files(), 2);
  EXPECT_STREQ(btui_mix_cb.files[0].name, "tune");
  // Both entries are called "tune", so the sum of their format codes checks that both formats are
  // there without fixing their order.
  EXPECT_EQ(btui_mix_cb.files[0].av_fmt + btui_mix_cb.files[1].av_fmt, 9 + 10);

  for (int i = 0; i < 250; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%d.mp3", 1000 + i);
    put(name);
  }
  EXPECT_EQ(btui_mix_scan_files(), 200);
  btui_menu_mix_select_file();
  // The rows must come in name order whatever order the directory returns: m1000 and m1001 lead,
  // ahead of the two older "tune" files.
  EXPECT_EQ(P::Take().back().rfind("menu Select Mix File [m1000] [m1001]", 0), 0u);

  // A missing folder is treated like an empty one.
  std::filesystem::remove_all(mix);
  btui_menu_mix_select_file();
  EXPECT_EQ(P::Take(), V{"msgbox No Files"});
}

TEST_F(PlbUiTest, MixEventsAndTheHostStartOverTheCodecResponse) {
  btui_mix_ui_init();
  P::Take();
  // A codec response for another mix type only traces.
  btui_mix_cb.mix_type = 2;
  Event(BTUI_MMI_MIX_CODEC_RESP, 0);
  EXPECT_EQ(P::Take(), V{});

  // Host start: codec of the opened file, then on its response the mixing at the file's rate code.
  btapp_plb_cb.rt_handle = 7;
  btui_menu_mix();
  Choose(Top(), "HOST");
  V log = Choose(Top(), "Start");
  Event(BTUI_MMI_MIX_CODEC_RESP, 0);
  for (const std::string& s : P::Take()) log.push_back(s);
  // The last number is 0x80808080, the four scales at their default of 128, one byte each.
  EXPECT_EQ(Calls(log), (V{"mix_open", "set_codec 27 2 2", "mixing 7 1 3 2155905152"}));
  // With a route flag set the start is refused before the file is opened, so the message is the
  // only line.
  btui_cb.route_flags = 1;
  EXPECT_EQ(Choose(Top(), "Start"), V{"text Host Mixing is not allowed !!"});

  // Started: the recorded submenu comes back with only "Stop".
  Event(BTUI_MMI_MIX_STARTED, 0);
  EXPECT_TRUE(btui_mix_cb.mixing);
  EXPECT_EQ(Matching(P::Take(), "menu"), V{"menu Host Mix [Stop]"});
  Event(BTUI_MMI_MIX_STARTED, 1);
  EXPECT_EQ(Matching(P::Take(), "menu"), V{"menu Host Mix [Stop]"});
}

// A refused mix start's message (as the application posts it: the reason in the offset, the
// layer-specific or the length word) reaches the mix UI through the task's routing, which shows the
// reason's text.
TEST_F(PlbUiTest, MixStartRefusalsReachTheMixUiAsTheirTexts) {
  btui_mix_ui_init();
  struct Case {
    UINT16 offset;
    UINT16 layer_specific;
    UINT16 len;
    const char* text;
  };
  // A zero length means a file error, so the other two cases carry a normal length to keep their
  // own reason the only one present.
  constexpr UINT16 kLen = BTUI_MMI_MSG_SIZE - BT_HDR_SIZE;
  const Case cases[] = {
      {BTAPP_MIX_NO_ROUTE, 0, kLen, "text Mixing not allowed : No main audio"},
      {0, 1, kLen, "text Host Mixing is not allowed !!"},  // route flags set
      {0, 0, 0, "text File Open Error !!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Built by hand because Event fills in only the event and layer_specific.
    BT_HDR msg{};
    msg.event = BTUI_MMI_MIX_START_FAILED;
    msg.offset = c.offset;
    msg.layer_specific = c.layer_specific;
    msg.len = c.len;
    P::Take();
    btui_app_mmi_evt_hdlr(&msg);
    EXPECT_EQ(Matching(P::Take(), "text"), V{c.text});
  }
}

TEST_F(PlbUiTest, ScaleChirpAndGainBoxesRefuseValuesOutsideTheirFields) {
  btui_mix_ui_init();
  btapp_plb_cb.rt_handle = 7;
  btui_menu_mix();
  P::Take();
  // "Set Scale" from the top menu applies at once.
  Choose(Top(), "Set Scale");
  const UINT32 scale = Top();
  // Row 1 is Mix_L, the second of the four scales.
  Row(scale, 1);
  P::current_display = scale;
  // Each scale is one byte, so 256 is the first value refused. The box stays open, which is why
  // the next key can go to the same handle.
  EXPECT_EQ(Key(Top(), BTUI_KEY_SOFT2, "256"), V{"text Invalid input"});
  const V stored = Key(Top(), BTUI_KEY_SOFT2, "16");
  EXPECT_EQ(Matching(stored, "menu"), V{"menu Mix Scale [Pri_L[128]] [Mix_L[ 16]] [Pri_R[128]] [Mix_R[128]]"});
  // The scales are packed lowest byte first: with Mix_L at 16 (0x10) and the others at 128 (0x80)
  // the word is 0x80801080, which is 2155876480.
  EXPECT_EQ(Calls(Key(Top(), BTUI_KEY_SOFT2)), V{"scale 7 2155876480"});
  EXPECT_EQ(btui_mix_cb.scale[1], 16);

  // Inside a recorded submenu "Done" only stores and goes back to that submenu.
  btui_menu_mix();
  Choose(Top(), "PCM");
  Choose(Top(), "Scale");
  const V done = Key(Top(), BTUI_KEY_SOFT2);
  // No "scale" call here, unlike "Done" from the top menu: the values are kept for the start of
  // the mix.
  EXPECT_EQ(Calls(done), V{});
  EXPECT_EQ(Matching(done, "menu"), V{"menu PCM Mix [Start] [Scale]"});
  Key(Top(), BTUI_KEY_SOFT1);  // "Back" forgets the submenu

  // Chirp values are 16 bits, gains 32-bit hexadecimal.
  btui_menu_mix();
  Choose(Top(), "Chirp");
  Choose(Top(), "Chirp Config");
  const UINT32 chirp = Top();
  Row(chirp, 5);
  EXPECT_EQ(Key(Top(), BTUI_KEY_SOFT2, "65536"), V{"text Invalid input"});
  P::current_display = chirp;
  Key(Top(), BTUI_KEY_SOFT2, "65535");
  // Row 5 is the high half of the second chirp word; the low half must keep its 2000.
  EXPECT_EQ(btui_mix_cb.chirp_edit[1] >> 16, 65535u);
  EXPECT_EQ(btui_mix_cb.chirp_edit[1] & 0xFFFF, 2000u);
  // "Done" stores them where each start loads them from and goes back to the "Chirp" submenu.
  EXPECT_EQ(Matching(Key(Top(), BTUI_KEY_SOFT2), "menu"), V{"menu Chirp [Start] [Chirp Config] [Scale]"});
  EXPECT_EQ(btui_cfg.chirp_tone_b, 65535);
  Key(Top(), BTUI_KEY_SOFT1);

  btui_menu_mix();
  Choose(Top(), "EQ Mode");
  Choose(Top(), "Config Gain");
  const UINT32 gains = Top();
  Row(gains, 11);
  // Nine digits exceed 32 bits and must be refused, not cut down to FFFFFFFF.
  EXPECT_EQ(Key(Top(), BTUI_KEY_SOFT2, "1FFFFFFFF"), V{"text Invalid input"});
  P::current_display = gains;
  Key(Top(), BTUI_KEY_SOFT2, "ffff0001");
  EXPECT_EQ(btui_mix_cb.gains[11], 0xFFFF0001u);
  EXPECT_EQ(Calls(Key(Top(), BTUI_KEY_SOFT2)), V{"eq 7 255 gains"});
}

// ----- Playback menus and play list -----------------------------------------------------------------

TEST_F(PlbUiTest, ThePickerListsAtMost50AndThePlayListKeepsEachFileOnceUpTo20) {
  testsupport::TempFolder root("plb-ui-files");
  std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.path().c_str());
  const std::string sbc = root.path() + "/test_files/playback/sbc";
  std::filesystem::create_directories(sbc);
  // Numbering from 100 gives each name three digits, so name order equals number order and row n
  // is file s(100 + n).
  for (int i = 0; i < 60; ++i) std::ofstream(sbc + "/s" + N(100 + i) + ".sbc") << "x";
  std::ofstream(sbc + "/readme.txt") << "x";
  EXPECT_EQ(btui_plb_scan_files(2), 50);
  EXPECT_EQ(btui_plb_scan_files(6), -1);
  EXPECT_FALSE(btui_plb_menu_select_file(9));

  btui_plb_menu_select_file(2);
  const UINT32 picker = Top();
  // The same row is chosen twice and must be listed once.
  Row(picker, 3);
  Row(picker, 3);
  EXPECT_EQ(btapp_plb_cb.list.count, 1);
  EXPECT_STREQ(btapp_plb_cb.list.ent[0].name, "s103");
  // These 26 rows and s103 would make 27 entries; the list stops at 20, from s103 to s122. The
  // refusal below is due to the full list, since file 40 is not in it yet.
  for (UINT32 v = 4; v < 30; ++v) Row(picker, v);
  EXPECT_EQ(btapp_plb_cb.list.count, 20);
  EXPECT_FALSE(btui_plb_add_play_item(btui_plb_cb.files[40]));

  // Deleting the current entry when it is the first makes the last one current.
  btapp_plb_cb.list.cur = 0;
  EXPECT_TRUE(btui_plb_delete_play_item(0));
  EXPECT_EQ(btapp_plb_cb.list.count, 19);
  EXPECT_EQ(btapp_plb_cb.list.cur, 18);
  EXPECT_STREQ(btapp_plb_cb.list.ent[0].name, "s104");
  // Removing an entry before the current one shifts the list down, so the index drops from 5 to 4
  // and still names the same file.
  btapp_plb_cb.list.cur = 5;
  btui_plb_delete_play_item(2);
  EXPECT_EQ(btapp_plb_cb.list.cur, 4);
  // Two deletions leave 18 entries, so index 19 is out of range.
  EXPECT_FALSE(btui_plb_delete_play_item(19));
}

TEST_F(PlbUiTest, FmFrequencyTextFollowsTheRegionBands) {
  // The result is in hundredths of a MHz and 0 means refused. Region 2 has the lower band: it
  // takes 76 and 87.4 but not 108, while region 0 takes 108 but not 87.4. Region 4 has no band, so
  // even 88.1 gives 0. "1e300" is a valid number that no 16-bit result can hold, so the range has
  // to be checked before it is converted.
  struct Case {
    const char* text;
    UINT8 region;
    UINT16 want;
  };
  const Case cases[] = {
      {"88.1", 0, 8810}, {"108", 0, 10800}, {"108", 2, 0},  {"87.4", 0, 0},  {"87.4", 1, 0}, {"87.4", 3, 0},
      {"87.4", 2, 8740}, {"76", 2, 7600},   {"88.1", 4, 0}, {"abc", 0, 0},   {"", 0, 0},     {"1e300", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " region " + N(c.region));
    EXPECT_EQ(btui_plb_parse_fm_freq(c.text, c.region), c.want);
  }
}

TEST_F(PlbUiTest, SeekVolumeAndTheKeyFilterOfThePlaybackMenu) {
  tBTAPP_PLB_CB& cb = btapp_plb_cb;
  cb.rt_handle = 7;
  cb.frame_len = 100;
  cb.frames_per_sec = 40;
  // One step is ten seconds of data: 100 bytes x 40 frames x 10 = 40000.
  EXPECT_EQ(btui_plb_seek_step(), 40000u);
  cb.file.data_start = 10;
  cb.file.pos = 50000;
  cb.file.end = 200000;
  cb.burst_count = 600;

  btui_plb_menu_forward();
  EXPECT_EQ(P::Take(), V{});  // no burst yet
  cb.burst_started = TRUE;
  btui_plb_menu_forward();
  // 50000 + 40000 = 90000 is the offset searched from; the recorder's extra byte gives the 90001
  // stored as the jump.
  EXPECT_EQ(P::Take(), (V{"frame 90000", "flush"}));
  EXPECT_EQ(cb.file.jump_pos, 90001u);
  cb.burst_started = TRUE;
  btui_plb_menu_rewind();
  // A jump still pending counts as the position, so the rewind starts from 90001 and not from
  // 50000.
  EXPECT_EQ(P::Take(), (V{"frame 50001", "flush"}));
  cb.file.jump_pos = 0;
  cb.burst_started = TRUE;
  btui_plb_menu_rewind();  // one step and the last burst back from the position
  // With no jump pending: 50000 - 40000 - 600 = 9400.
  EXPECT_EQ(P::Take(), (V{"frame 9400", "flush"}));
  cb.file.pos = 30000;
  cb.file.jump_pos = 0;
  cb.burst_started = TRUE;
  btui_plb_menu_rewind();
  // 30000 - 40600 would be below zero, so the result must be caught before the unsigned position
  // wraps. The data start needs no frame search, hence only the flush.
  EXPECT_EQ(P::Take(), V{"flush"});  // back past the data start: the data start
  EXPECT_EQ(cb.file.jump_pos, 10u);

  // Vol+ lowers the level number, never below 0; Vol- raises it up to 15.
  btui_plb_menu_vol_up();
  btui_plb_menu_vol_down();
  btui_plb_menu_vol_down();
  btui_plb_menu_vol_up();
  // Four keys give three calls: the first Vol+ finds the level already at 0 and sends nothing,
  // then the level goes 1, 2, 1.
  EXPECT_EQ(P::Take(), (V{"volume 7 1", "volume 7 2", "volume 7 1"}));

  // Two keys within 100 ms on "Playback": the second is ignored.
  btui_plb_cb.playing = TRUE;
  btui_plb_menu_main();
  const UINT32 menu = Top();
  EXPECT_EQ(Calls(Choose(menu, "Vol-")), V{"volume 7 2"});
  clock_.Advance(99);
  EXPECT_EQ(Calls(Choose(menu, "Vol-")), V{});
  clock_.Advance(1);
  // Exactly 100 ms after the last accepted key is enough. The ignored key at 99 ms does not
  // restart the wait, or this one would be refused too.
  EXPECT_EQ(Calls(Choose(menu, "Vol-")), V{"volume 7 3"});
}

}  // namespace
