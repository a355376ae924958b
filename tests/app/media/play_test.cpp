// File-play control with a module double that records its slots, recorded AV call-outs and a
// hand-ticked media timer: preparing and binding an item, resume, the end of a file and of the
// list, file errors, the reconfiguration states and the pass-through keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_file.h"
#include "app/media/btui_av_play.h"
#include "app/media/btui_av_timer.h"
#include "app/media/media_install.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_plb.h"
#include "app/profiles/btapp_rc.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "stack/a2dp/a2d_api.h"
#include "stack/avdt/avdt_api.h"
#include "tests/support/files.h"

namespace {

using Log = std::vector<std::string>;
// Calls in the order they happen, from the module's slots and the AV call-outs alike, so comparing
// it with a whole Log checks the order across both.
Log g_log;
std::set<std::string> g_bad_files;  // read_cfg fails for these base names
UINT8 g_open_recfg = 0;             // what the module's open sets the state to
// Makes the tick slot report the end of the file from inside the tick, on whichever thread
// delivers the timer event.
bool g_eof_on_tick = false;
// The answers of chk_reconfig_4file_chg, reconfig_4file and get_need_recfg, in that order.
bool g_chg = false, g_reconf_ok = true, g_need = false;
// The id of the running timer, 0 when none runs. Tests pass it to btui_av_timer_event to play the
// clock.
uint32_t g_timer = 0;
std::vector<uint32_t> g_created;

std::thread::id g_task_thread;      // the test's thread plays the application task
std::vector<void (*)()> g_posted;   // handed to the application task
bool g_post_ok = true;

// What another thread than the task records is marked as the clock's.
void Rec(const std::string& s) { g_log.push_back(std::this_thread::get_id() == g_task_thread ? s : "[clock] " + s); }

// The depth is learned by giving the lock up, so it has to be restored before returning or the
// caller would go on without it.
bool StackLockHeld() {
  const UINT32 depth = GKI_release_stack_lock();
  GKI_restore_stack_lock(depth);
  return depth != 0;
}
std::string Hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// The slots are filled by position, so a member inserted into tBTUI_AV_FILE_IF has to be inserted
// here at the same place.
const tBTUI_AV_FILE_IF kModule = {
    nullptr,
    [](const char* p_path, UINT8* p_info) -> UINT8 {
      std::string base = p_path;
      // Keeps the log independent of the temporary folder. A path without a separator stays whole,
      // since npos + 1 is 0.
      base = base.substr(base.find_last_of("/\\") + 1);
      Rec("read_cfg " + base);
      p_info[2] = 0;
      return g_bad_files.count(base) ? 1 : 0;
    },
    [](tBTUI_AV_OPEN* p_open, UINT8*) -> UINT8 {
      Rec("open");
      p_open->recfg_state = g_open_recfg;
      return FALSE;
    },
    nullptr,
    [](UINT32* p_ms) { *p_ms = 42; },
    [] { Rec("close"); },
    [] {
      // The other wording makes a tick under the lock visible: TickOnce looks for exactly "tick"
      // and fails without it.
      Rec(StackLockHeld() ? "tick under the stack lock" : "tick");
      if (g_eof_on_tick) btui_av_audio_next_file1();
    },
    nullptr,
    nullptr,
};

const tBTUI_AV_TIMER_OS kTimer = {
    [](os::TimerCaps* c) {
      *c = {1, 1000000};
      return true;
    },
    [](uint32_t) { return true; },
    [](uint32_t) {},
    [](uint32_t ms) {
      g_created.push_back(ms);
      // The count is part of the id, so timers created after one SetUp get 501, 502 and so on, and
      // a stop meant for an earlier one cannot pass for the current one.
      return g_timer = 500 + static_cast<uint32_t>(g_created.size());
    },
    [](uint32_t id) {
      if (id == g_timer) g_timer = 0;
    },
};

// Some tests call SetUp again between cases, so it has to reset whatever a case changes, and a
// case's own settings must come after that call. The folder is a member and lasts for the whole
// test.
class MediaPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    btui_cfg_set_defaults();
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root_.path().c_str());
    btui_cfg.av_vdp_supported = 0;
    btui_cfg.av_repeat_list = 0;
    btui_cfg.av_use_player = 0;
    btui_cfg.av_first_audio_name[0] = '\0';
    btui_cfg.av_second_audio_name[0] = '\0';
    os::MakeDirectory(root_.File("test_files"));
    os::MakeDirectory(btui_av_folder());
    std::memset(&btui_av_list, 0, sizeof btui_av_list);
    std::memset(&btui_av_file_cb, 0, sizeof btui_av_file_cb);
    std::memset(&btui_av_cb, 0, sizeof btui_av_cb);
    g_log.clear();
    g_bad_files.clear();
    g_open_recfg = 0;
    g_eof_on_tick = false;
    g_chg = false;
    g_reconf_ok = true;
    g_need = false;
    g_timer = 0;
    g_created.clear();
    // Has to be set before btui_av_file_init below: Rec compares against it and would otherwise
    // mark this thread's records as the clock's.
    g_task_thread = std::this_thread::get_id();
    g_posted.clear();
    g_post_ok = true;
    // The same double in every entry, so a.wav and b.mp3 are both served by it whichever entry the
    // control picks.
    for (auto& m : btui_av_file_if_tbl) m = &kModule;
    btui_av_timer_set_os(&kTimer);
    btui_av_calls_reset();
    tBTUI_AV_CALLS& c = btui_av_calls;
    // Events, keys and handles are logged in hex without leading zeros, the play status and the
    // stop flag in decimal: event 0x2069 becomes "mmi 2069".
    c.send_notification = [](UINT8 e) { Rec("note " + Hex(e)); };
    c.set_play_status = [](UINT8 s) { Rec("status " + std::to_string(s)); };
    c.send_mmi_event = [](UINT16 e) { Rec("mmi " + Hex(e)); };
    c.start_stream = [] { Rec("start"); };
    c.stop_stream = [] { Rec("stop"); };
    c.av_stop = [](BOOLEAN s) { Rec("avstop " + std::to_string(s)); };
    c.set_file_codec_info = [](const UINT8*) {};
    c.get_cur_codec_info = []() -> const UINT8* {
      // Static, because the caller keeps using the pointer after the call-out has returned.
      static const UINT8 info[10] = {6, 0, 0};
      return info;
    };
    c.get_peer_cfg = [](UINT8, UINT8*) -> BOOLEAN { return TRUE; };
    c.chk_reconfig_4file_chg = []() -> BOOLEAN { return g_chg; };
    c.reconfig_4file = []() -> BOOLEAN {
      Rec("reconfig_4file");
      return g_reconf_ok;
    };
    c.reconfig = [](UINT8 h) -> UINT8 {
      Rec("reconfig " + Hex(h));
      return 0;
    };
    c.get_need_recfg = [](UINT8) -> UINT8 { return g_need; };
    c.send_media_key = [](UINT8 k, BOOLEAN up) { Rec("key " + Hex(k) + (up ? " up" : " down")); };
    // The function is kept, not run, so a test can look at the state between the hand-over and
    // RunPosted.
    c.post_to_task = [](void (*p_fn)()) -> BOOLEAN {
      Rec(g_post_ok ? "post" : "post refused");
      if (g_post_ok) g_posted.push_back(p_fn);
      return g_post_ok;
    };
    btui_av_file_init();
    g_log.clear();
  }
  // The tables and call-outs are globals that outlive the fixture, so the doubles are taken out
  // again, along with what the seam test installs.
  void TearDown() override {
    for (auto& m : btui_av_file_if_tbl) m = nullptr;
    btui_av_timer_set_os(nullptr);
    btui_av_calls_reset();
    btapp_media_seam_reset();
  }
  void Add(const char* name) {
    // Index -1 appends: a.wav then b.mp3 play in that order. The ASSERT leaves only this helper,
    // not the calling test. The log is cleared so that a test does not see the notes of building
    // the list.
    ASSERT_EQ(btui_av_add_now_play_item(-1, name, "x.md"), BTUI_AV_STS_OK);
    g_log.clear();
  }
  // Events until the module ticks once.
  void TickOnce() {
    const size_t n = g_log.size();
    // An event need not bring a tick: the clock is created with 8 ms while the module asks for 42,
    // so about six events make one period. Twenty leave room for that, and the loop also ends when
    // the clock is stopped.
    for (int i = 0; i < 20 && g_timer != 0; ++i) {
      btui_av_timer_event(g_timer);
      // Looks only at entries added since the call, so an earlier tick still in the log does not
      // count.
      for (size_t k = n; k < g_log.size(); ++k)
        if (g_log[k] == "tick") return;
    }
    FAIL() << "no tick";
  }
  // The application task runs what was handed to it.
  static void RunPosted() {
    // The list is emptied before the first function runs, so one that posts again adds to the new
    // list and does not disturb this loop.
    for (auto* p_fn : std::exchange(g_posted, {})) p_fn();
  }
  // A tick that reaches the end of the file stops the clock and hands over; what the task then does.
  Log EndOfFile() {
    g_log.clear();
    // Needs g_eof_on_tick set and a running clock. The log is compared before RunPosted to show
    // that the clock's side only ticks and posts, without closing or opening anything.
    TickOnce();
    EXPECT_EQ(g_log, (Log{"tick", "post"}));
    EXPECT_EQ(g_timer, 0u);
    g_log.clear();
    RunPosted();
    return g_log;
  }
  bool Has(const std::string& s) const {
    for (const auto& l : g_log)
      if (l == s) return true;
    return false;
  }
  testsupport::TempFolder root_{"media-play"};
};

// With no module bound, preparing just reads the configuration; with one bound it opens the item
// too, and the stale state 3 is replaced by what the module's open sets.
TEST_F(MediaPlayTest, PrepareBindsOnlyWhenAModuleIsCurrent) {
  Add("a.wav");
  g_log.clear();
  EXPECT_TRUE(btui_audio_read_cfg11(nullptr));
  EXPECT_EQ(g_log, (Log{"read_cfg a.wav"}));
  EXPECT_EQ(btui_av_file_cb.p_if, nullptr);
  btui_av_file_cb.p_if = &kModule;
  btui_av_file_cb.open.recfg_state = 3;
  g_log.clear();
  EXPECT_TRUE(btui_audio_read_cfg11(nullptr));
  EXPECT_EQ(g_log, (Log{"read_cfg a.wav", "open"}));
  EXPECT_EQ(btui_av_file_cb.open.recfg_state, 0);
  // Past the list: nothing to prepare.
  btapp_rc_cb.cur_play_idx = 1;
  EXPECT_FALSE(btui_audio_read_cfg11(nullptr));
}

// Resume returns TRUE when it asks for a reconfiguration and leaves the clock stopped, FALSE when
// it starts the clock. The second call finds no change any more and clears state 3 left by the
// first.
TEST_F(MediaPlayTest, ResumeStartsTheClockOrAsksForAReconfiguration) {
  Add("a.wav");
  btui_av_open_cur_item();
  EXPECT_EQ(g_log, (Log{"note 2", "note 4", "read_cfg a.wav", "open"}));
  g_chg = true;
  g_log.clear();
  EXPECT_TRUE(btui_av_audio_resume_play());
  EXPECT_EQ(btui_av_file_cb.open.recfg_state, 3);
  EXPECT_EQ(btui_av_file_cb.start_pending, 1);
  EXPECT_TRUE(Has("reconfig_4file"));
  EXPECT_EQ(g_timer, 0u);
  g_chg = false;
  EXPECT_FALSE(btui_av_audio_resume_play());
  EXPECT_EQ(btui_av_file_cb.open.recfg_state, 0);
  EXPECT_EQ(btui_av_file_cb.open.tick_period_ms, 42u);
  // The timer itself runs at 8 ms; the module's 42 ms period is kept in the slot's reload_ms.
  EXPECT_EQ(g_created, std::vector<uint32_t>{8});
  EXPECT_EQ(btui_av_timer_cb.slot[0].reload_ms, 42u);
  // The AV callback's last reconfiguration event starts the stream once.
  btui_av_set_start_pending();
  g_log.clear();
  btui_av_audio_chk_start1();
  // The first call uses up start_pending, so this one must not start the stream again.
  btui_av_audio_chk_start1();
  EXPECT_EQ(g_log, (Log{"start"}));
  // A clock event that was under way when streaming stopped ticks nothing.
  btui_av_audio_stop1();
  g_log.clear();
  btui_audio_timer_cback1();
  EXPECT_TRUE(g_log.empty());
}

TEST_F(MediaPlayTest, EndOfFileMovesOnAndTheListEndsOrRepeats) {
  for (bool repeat : {false, true}) {
    SetUp();
    btui_cfg.av_repeat_list = repeat;
    Add("a.wav");
    Add("b.mp3");
    btui_av_open_cur_item();
    btui_av_audio_resume_play();
    g_eof_on_tick = true;
    EXPECT_EQ(EndOfFile(), (Log{"note 3", "close", "note 2", "note 4", "read_cfg b.mp3", "open"}));
    EXPECT_EQ(btapp_rc_cb.cur_play_idx, 1);
    EXPECT_EQ(btui_av_timer_cb.slot[0].reload_ms, 42u);  // restarted for b
    ASSERT_NE(g_timer, 0u);
    // The second file is the last one. Without repeat its end unbinds the module and leaves the
    // clock stopped; with repeat the index goes from 1 back to 0 and a.wav is opened again.
    const Log end = EndOfFile();
    if (!repeat) {
      EXPECT_EQ(end, (Log{"note 3", "close", "status 0", "mmi 2069"}));
      EXPECT_EQ(btui_av_file_cb.p_if, nullptr);
      EXPECT_EQ(g_timer, 0u);
    } else {
      EXPECT_EQ(end, (Log{"note 3", "close", "note 2", "note 4", "read_cfg a.wav", "open"}));
      EXPECT_EQ(btapp_rc_cb.cur_play_idx, 0);
      EXPECT_NE(g_timer, 0u);
    }
  }
}

TEST_F(MediaPlayTest, TheEndOfAFileMovesOnInTheApplicationTaskNotOnTheClocksThread) {
  Add("a.wav");
  Add("b.mp3");
  btui_av_open_cur_item();
  btui_av_audio_resume_play();
  g_eof_on_tick = true;
  const auto run_clock = [] {
    // Joined at once, so the log and the other globals are not touched by two threads at the same
    // time. Ten events at 8 ms are 80 ms, enough for one 42 ms period.
    std::thread([] {
      for (int i = 0; i < 10 && g_timer != 0; ++i) btui_av_timer_event(g_timer);
    }).join();
  };
  // No buffer for the hand-over: the clock runs on and the next tick tries again.
  g_post_ok = false;
  g_log.clear();
  TickOnce();
  EXPECT_EQ(g_log, (Log{"tick", "post refused"}));
  EXPECT_NE(g_timer, 0u);
  g_post_ok = true;
  g_log.clear();
  run_clock();
  EXPECT_EQ(g_log, (Log{"[clock] tick", "[clock] post"}));
  EXPECT_EQ(g_timer, 0u);
  // The move is still pending: the index changes when the task acts on it, not when the clock
  // posts.
  EXPECT_EQ(btapp_rc_cb.cur_play_idx, 0);
  // A task's operation before the hand-over runs finds the next item opened first: a pause at the
  // end of the file leaves b prepared with the clock stopped.
  g_log.clear();
  btui_av_audio_stop1();
  EXPECT_EQ(g_log, (Log{"note 3", "close", "note 2", "note 4", "read_cfg b.mp3", "open"}));
  EXPECT_EQ(btapp_rc_cb.cur_play_idx, 1);
  EXPECT_EQ(btui_av_timer_cb.slot[0].reload_ms, 0u);
  g_log.clear();
  RunPosted();
  // The stop has already carried out the pending move, so the posted function must find nothing
  // left to do. Otherwise it would skip past b.
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(g_timer, 0u);
  // The same for a change of the now-playing list: it comes after the move to the next item.
  btui_av_audio_resume_play();
  g_log.clear();
  run_clock();
  btui_av_remove_now_playing_items();
  // b is the last item, so the pending move ends the list first; "note 9" is the removal's own
  // notification.
  EXPECT_EQ(g_log, (Log{"[clock] tick", "[clock] post", "note 3", "close", "status 0", "mmi 2069", "note 9"}));
  EXPECT_EQ(btapp_rc_cb.play_count, 0);
}

TEST_F(MediaPlayTest, AFileThatCannotBePreparedPostsTheFileError) {
  Add("a.wav");
  Add("b.wav");
  g_bad_files = {"b.wav"};
  btui_av_open_cur_item();
  btui_av_audio_resume_play();
  g_eof_on_tick = true;
  // There is no "open" after the failed read_cfg: the item stays unbound and the clock is not
  // restarted.
  EXPECT_EQ(EndOfFile(), (Log{"note 3", "close", "note 2", "note 4", "read_cfg b.wav", "mmi 206a"}));
  EXPECT_EQ(btui_av_file_cb.p_if, nullptr);
  EXPECT_EQ(g_timer, 0u);
  // A video-only clip is never prepared.
  SetUp();
  btui_cfg.av_vdp_supported = 1;
  Add("clip.263");
  btui_av_open_cur_item();
  EXPECT_EQ(g_log, (Log{"note 2", "note 4", "mmi 206a"}));
}

TEST_F(MediaPlayTest, ReconfigurationStates) {
  struct Case {
    bool reconf_ok;
    UINT8 want_state;
  };
  // An accepted request leaves state 2, a refused one state 3. Both count as pending until
  // btui_av_recfg_done clears them.
  for (const Case c : {Case{true, 2}, Case{false, 3}}) {
    SetUp();
    g_reconf_ok = c.reconf_ok;
    Add("a.wav");
    tBTUI_AV_OPEN open{};
    open.started = 1;
    btui_av_audio_open1(&open, btui_av_calls.get_cur_codec_info(), 1);
    EXPECT_EQ(btui_av_file_cb.open.recfg_state, c.want_state);
    EXPECT_TRUE(Has("reconfig_4file"));
    EXPECT_EQ(btui_av_file_cb.start_pending, 0);  // the started flag was cleared on open
    EXPECT_TRUE(btui_av_recfg_pending());
    btui_av_recfg_done();
    EXPECT_FALSE(btui_av_recfg_pending());
    g_need = true;
    EXPECT_EQ(btui_av_chk_recfg_needed(0x41), 1);
    g_need = false;
    EXPECT_EQ(btui_av_chk_recfg_needed(0x41), 0);
  }
  // Packets still queued: the state stays draining and the next item does not restart the clock.
  SetUp();
  GKI_init();
  GKI_unlock();  // no tasks to create
  Add("a.wav");
  Add("b.wav");
  btui_av_open_cur_item();
  btui_av_audio_resume_play();
  void* p_buf = GKI_getbuf(64);
  ASSERT_NE(p_buf, nullptr);
  // One waiting packet is enough to hold the reconfiguration back: the module's open sets state 1,
  // and the control goes to 2 without calling reconfig_4file.
  GKI_enqueue(&btui_av_file_cb.open.out_q, p_buf);
  g_open_recfg = 1;
  g_eof_on_tick = true;
  EndOfFile();
  EXPECT_EQ(btui_av_file_cb.open.recfg_state, 2);
  EXPECT_FALSE(Has("reconfig_4file"));
  EXPECT_EQ(btui_av_timer_cb.slot[0].reload_ms, 0u);
  EXPECT_EQ(g_timer, 0u);
  btui_av_audio_stop1();  // frees the queue
  EXPECT_TRUE(GKI_queue_is_empty(&btui_av_file_cb.open.out_q));
}

TEST_F(MediaPlayTest, PassThroughKeysActOnRelease) {
  struct Case {
    UINT8 op, state;
    bool player, from_play, need;
    Log want;
  };
  // Without the player, keys act on release (state 1) only. With it, a known key is also forwarded
  // on press and release: 0x4B as b0, 0x4C as b1, 0x45 as b2, and both 0x44 and 0x46 as b3. 0x41
  // is not forwarded. A play marked from_play starts nothing, and one needing a reconfiguration
  // asks for it instead of starting.
  const Case cases[] = {
      {0x44, 0, false, false, false, {}},
      {0x44, 1, false, false, false, {"note 5", "start"}},
      {0x44, 1, false, true, false, {}},
      {0x44, 1, false, false, true, {"note 5", "status 1", "reconfig 41"}},
      {0x45, 0, false, false, false, {}},
      {0x45, 1, false, false, false, {"stop"}},
      {0x46, 0, false, false, false, {}},
      {0x46, 1, false, false, false, {"status 2", "note 5", "avstop 0"}},
      {0x4B, 1, false, false, false, {}},
      {0x44, 0, true, false, false, {"key b3 down"}},
      {0x44, 1, true, false, false, {"key b3 up", "note 5", "start"}},
      {0x45, 0, true, false, false, {"key b2 down"}},
      {0x46, 1, true, false, false, {"key b3 up", "status 2", "note 5", "avstop 0"}},
      {0x4B, 0, true, false, false, {"key b0 down"}},
      {0x4C, 1, true, false, false, {"key b1 up"}},
      {0x41, 1, true, false, false, {}},
  };
  for (const Case& c : cases) {
    SetUp();
    btui_cfg.av_use_player = c.player;
    // The handle that comes back as "reconfig 41" in the expected log.
    btui_av_cb.audio[0].av_handle = 0x41;
    g_need = c.need;
    btui_platform_av_remote_cmd(0, c.op, c.state, c.from_play);
    EXPECT_EQ(g_log, c.want) << "op " << Hex(c.op) << " state " << int{c.state} << " player " << c.player;
    if (c.need) {
      // The stream was not started, so the start has to be remembered for when the reconfiguration
      // is over.
      EXPECT_EQ(btui_av_file_cb.start_pending, 1);
    }
  }
  // A play while a reconfiguration request is outstanding waits for it.
  SetUp();
  btui_av_cb.rcfg_req_cnt = 1;
  btui_platform_av_remote_cmd(0, 0x44, 1, FALSE);
  EXPECT_EQ(g_log, (Log{"note 5"}));
}

TEST_F(MediaPlayTest, PlaybackRouteTakesTheCodecFromThePlaybacksSettings) {
  struct Case {
    UINT16 fmt_code;
    std::vector<UINT8> settings;
    bool ok;
    std::vector<UINT8> want;  // the codec information stored
  };
  // The same choice as the settings {3, 2, 1, 0, 1, 40} below: 48 kHz, stereo, 8 blocks, 4
  // subbands, SNR allocation and a maximum bitpool of 40.
  A2D_SBC_CIE sbc{A2D_SBC_IE_SAMP_FREQ_48, A2D_SBC_IE_CH_MD_STEREO, A2D_SBC_IE_BLOCKS_8, A2D_SBC_IE_SUBBAND_4,
                  A2D_SBC_IE_ALLOC_MD_S, 40, A2D_SBC_IE_MIN_BITPOOL};
  std::vector<UINT8> sbc_info(10);
  A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &sbc, sbc_info.data());
  const Case cases[] = {
      {BTAPP_PLB_FMT_SBC, {3, 2, 1, 0, 1, 40}, true, sbc_info},
      {BTAPP_PLB_FMT_MP3_V1, {1, 0, 9}, true, {}},
      {BTAPP_PLB_FMT_SBC, {7, 2, 1, 0, 1, 40}, false, {}},  // no such sampling frequency
      {BTAPP_PLB_FMT_MP3_V1, {1, 0, 15}, false, {}},        // no such bit-rate index
  };
  // Static so that the lambda below can reach it without a capture; one with a capture would not
  // convert to the call-out's function pointer.
  static std::vector<UINT8> s_stored;
  for (const Case& c : cases) {
    SetUp();
    Add("a.wav");
    btui_cfg.av_use_player = 1;  // the playback's route comes first
    btui_av_cb.av_mode = BTUI_AV_MODE_PLAYBACK;
    btapp_plb_cb.fmt_code = c.fmt_code;
    std::memcpy(btapp_plb_cb.codec_cfg, c.settings.data(), c.settings.size());
    s_stored.clear();
    // Set after SetUp, which installs a call-out that drops the information.
    btui_av_calls.set_file_codec_info = [](const UINT8* p) { s_stored.assign(p, p + 10); };
    EXPECT_EQ(btui_audio_read_cfg11(nullptr), c.ok ? TRUE : FALSE) << c.fmt_code;
    EXPECT_TRUE(g_log.empty());  // no module reads a file
    if (!c.ok) {
      EXPECT_TRUE(s_stored.empty());
    } else if (c.fmt_code == BTAPP_PLB_FMT_SBC) {
      EXPECT_EQ(s_stored, c.want);
    } else {
      ASSERT_EQ(s_stored.size(), 10u);
      A2D_M12_CIE m12{};
      ASSERT_EQ(A2D_ParsM12Info(&m12, s_stored.data(), FALSE), A2D_SUCCESS);
      EXPECT_EQ(m12.ch_mode, 0x01);    // joint stereo
      EXPECT_EQ(m12.samp_freq, 0x02);  // 44.1 kHz
      // The bit rate is a bit mask while the setting is an index: index 9 becomes bit 9, 512.
      EXPECT_EQ(m12.bitrate, 1u << 9);
    }
  }
  // SetUp does not reset this block, so the last case's format would otherwise carry over into
  // later tests.
  btapp_plb_cb = {};
}

TEST_F(MediaPlayTest, BtcFlagLeavesRoutes23And26ToTheBtcStack) {
  struct Case {
    bool btc;
    UINT8 mode;
    bool acts;
  };
  // Both conditions are needed to stand back: the flag with mode 0 still acts, and so does mode 26
  // without the flag.
  for (const Case c : {Case{true, 23, false}, Case{true, 26, false}, Case{true, 0, true}, Case{false, 26, true}}) {
    SetUp();
    Add("a.wav");
    btui_av_open_cur_item();
    btui_av_audio_resume_play();
    ASSERT_NE(g_timer, 0u);
    // Switched only once the clock runs, so that a stop that is ignored shows as a timer still
    // going.
    btui_cfg.av_use_btc = c.btc;
    btui_av_cb.av_mode = c.mode;
    g_log.clear();
    btui_av_audio_stop1();
    EXPECT_EQ(g_timer == 0, c.acts) << "stop, btc " << c.btc << " mode " << int{c.mode};
    btui_av_audio_close1();
    EXPECT_EQ(g_log, c.acts ? Log{"close"} : Log{}) << "close, btc " << c.btc << " mode " << int{c.mode};
    tBTUI_AV_OPEN open{};
    // A marker value: it turns up in the control block only if the open was taken.
    open.mtu = 672;
    btui_av_audio_open1(&open, btui_av_calls.get_cur_codec_info(), 0);
    EXPECT_EQ(btui_av_file_cb.open.mtu == 672, c.acts) << "open, btc " << c.btc << " mode " << int{c.mode};
  }
  btui_cfg.av_use_btc = 0;
}

TEST_F(MediaPlayTest, AvSourceReachesTheControlThroughTheSeam) {
  // From here the calls go through btapp_media_seam's pointers instead of the functions' names,
  // which shows that each slot used leads to the right function.
  btui_av_media_seam_install();
  ASSERT_EQ(btapp_media_seam.btui_av_add_now_play_item(-1, "a.wav", "a.md"), BTUI_AV_STS_OK);
  g_log.clear();
  btapp_media_seam.btui_av_open_cur_item();
  EXPECT_EQ(g_log, (Log{"note 2", "note 4", "read_cfg a.wav", "open"}));
  btapp_media_seam.btui_platform_av_remote_cmd(0, 0x45, 1, FALSE);
  EXPECT_TRUE(Has("stop"));
  btui_av_file_cb.open.recfg_state = 3;
  EXPECT_TRUE(btapp_media_seam.btui_av_recfg_pending());
  btapp_media_seam.btui_av_recfg_done();
  EXPECT_FALSE(btapp_media_seam.btui_av_recfg_pending());
}

}  // namespace
