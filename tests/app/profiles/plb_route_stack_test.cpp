// Playback and mixing on the running stack against the simulated controller and its light stack:
// an MP3 file's codec and route go to the routing module and its bursts reach the controller from
// the first byte after the ID3 tag, then the trailing zeros; the routing callback's opcodes with
// the MMI events they post and the bursts they send; starting and stopping mixing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_media_seam.h"
#include "app/profiles/btapp_mix.h"
#include "app/profiles/btapp_plb.h"
#include "bta/rt/bta_rt_api.h"
#include "host/btui_cfg.h"
#include "os/sync.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_seams.h"
#include "stack/hci/bte_startup.h"
#include "tests/support/bta_fixture.h"

namespace {

using btatest::EventLog;
using Bytes = std::vector<UINT8>;
std::string N(unsigned v) { return std::to_string(v); }

// Event code of the messages to and from the light stack. LightRequests filters on it, and the
// tests send the controller's requests under the same code.
constexpr uint16_t kIpcApp = 0x9005;
// Length of an MMI message that fills its whole buffer, without the buffer header; the mixing test
// expects it in some of the failure events.
constexpr UINT32 kMsgLen = BTUI_MMI_MSG_SIZE - BT_HDR_SIZE;

// The application task: each MMI message as "mmi <event> ls=<layer-specific> off=<offset> len=<len>".
UINT32 MmiTask(UINT32) {
  for (;;) {
    GKI_wait(0xFFFF, 0);
    // One wake-up can stand for several messages, so the mailbox is read until it is empty. The
    // text is made before the buffer is freed, since p must not be touched afterwards.
    while (auto* p = static_cast<BT_HDR*>(GKI_read_mbox(BTUI_APP_MBOX))) {
      char text[64];
      std::snprintf(text, sizeof text, "mmi %04x ls=%u off=%u len=%u", p->event, p->layer_specific, p->offset,
                    p->len);
      GKI_freebuf(p);
      EventLog::Add(text);
    }
  }
}
// Keeps a task in the MMI slot without doing any work, so the events in the log all come from the
// application task's mailbox.
UINT32 Idle(UINT32) {
  for (;;) GKI_wait(0xFFFF, 0);
}

// Writes the size with 7 bits per byte, as ID3v2 requires: 1,024 becomes 0, 0, 8, 0. The audio
// then starts at 10 + size, and the filler 0xAA cannot be taken for the 0xFF that begins a frame.
Bytes Id3(UINT32 size) {
  Bytes b = {'I', 'D', '3', 4, 0, 0, UINT8(size >> 21 & 0x7F), UINT8(size >> 14 & 0x7F), UINT8(size >> 7 & 0x7F),
             UINT8(size & 0x7F)};
  b.resize(10 + size, 0xAA);
  return b;
}
// MPEG-1 layer III 128 kbit/s 44.1 kHz frames (417 bytes), each body counting up.
Bytes Mp3Frames(int frames) {
  Bytes b;
  for (int i = 0; i < frames; ++i) {
    b.insert(b.end(), {0xFF, 0xFB, 0x90, 0x44});
    // Adding 31 per frame makes bytes at the same place in neighbouring frames differ, so a burst
    // that is repeated or taken from the wrong frame shows up in the comparison.
    for (int k = 4; k < 417; ++k) b.push_back(static_cast<UINT8>(i * 31 + k));
  }
  return b;
}
Bytes Le32(UINT32 v) { return {UINT8(v), UINT8(v >> 8), UINT8(v >> 16), UINT8(v >> 24)}; }

// Runs the real stack on a simulated controller. BeforeStart must set the hooks and clear the
// shared control blocks before any task runs; Enable then brings Bluetooth up, and Bursts and
// LightRequests read what reached the controller. State owned by the application is changed
// through OnApp, so it is not altered while its task is using it.
class PlbStackTest : public btatest::BtaFixture {
 protected:
  // A controller that takes MPEG-1 layer III (codec bit 8) and burst playback (route 3) to the local
  // output (flags 0x02).
  sim::Profile ControllerProfile() override {
    sim::Profile p = sim::AudioRoutingProfile();
    p.route_info.codec_mask |= BTAPP_PLB_FMT_MP3_V1;
    p.route_info.table[BTAPP_DM_ROUTE_SRC_PLAYBACK][0] |= 0x0002;
    return p;
  }
  void BeforeStart() override {
    // The hook has to be in place before the stack starts, because the tasks are created during
    // start-up.
    btu_seams.app_create_tasks = [] {
      bte_create_task(MmiTask, BTUI_APP_TASK, "BTUI_APP");
      bte_create_task(Idle, MMI_TASK, "MMI Task");
    };
    // The device manager's burst call-out, as its install puts it in.
    bta_rt_co.burst_data = [](UINT8* p_buf, UINT16 room, UINT16*, BOOLEAN* p_complete) {
      *p_complete = bta_rt_co_get_burst_data(p_buf, room);
    };
    btapp_dm_api_reset();
    btapp_dm_media = {};
    btapp_media_seam_reset();
    btui_cfg_set_defaults();
    // Must follow the defaults, which would overwrite it. Put writes under test_files in this same
    // temporary folder, which is where the code under test looks for its files.
    std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", dir_.string().c_str());
    std::memset(&btui_cb, 0, sizeof btui_cb);
    // 128 stands for no route, as the rows of the mixing test use it.
    btui_cb.route_source = 128;
    btui_cb.mixing_state = 255;
    // Upper limit of one burst: a request for 2,000 bytes leads to a first burst of 1,020.
    btui_cb.burst_size_cap = 1020;
    btui_cb.eq_mode = 6;
    btapp_plb_cb = {};
    btapp_mix_cb = {};
  }
  void TearDown() override {
    // The files are closed on the application task while the stack still runs, and clearing the
    // blocks keeps a closed handle from being used or closed again. Only then does the base
    // fixture take the stack down.
    OnApp([] {
      if (btapp_plb_cb.file.p_file != nullptr) std::fclose(btapp_plb_cb.file.p_file);
      if (btapp_mix_cb.file.p_file != nullptr) std::fclose(btapp_mix_cb.file.p_file);
      btapp_plb_cb = {};
      btapp_mix_cb = {};
    });
    BtaFixture::TearDown();
    // Removes the recording functions that a test may have installed, so that they do not reach
    // the next test.
    btapp_dm_api_reset();
  }
  void Put(const std::string& folder, const std::string& name, const Bytes& data) {
    const std::filesystem::path dir = dir_ / "test_files" / folder;
    std::filesystem::create_directories(dir);
    std::ofstream((dir / name).string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  void Enable() {
    OnApp([] { BTA_EnableBluetooth(nullptr); });
    AdvanceMs(200);
    // Drops whatever start-up logged, so a test sees only its own events.
    EventLog::Take();
  }
  Bytes Bursts() {
    Bytes all;
    // The simulation appends to this list from its own side, so the bursts are copied under its
    // lock and the result can be used without it.
    std::lock_guard<os::RecursiveMutex> lock(hub_->air().mutex());
    for (const auto& b : controller().light_stack().bursts()) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
  std::vector<Bytes> LightRequests() {
    std::vector<Bytes> out;
    std::lock_guard<os::RecursiveMutex> lock(hub_->air().mutex());
    for (const sim::IpcMessage& m : controller().light_stack().received())
      if (m.event == kIpcApp) out.push_back(m.body);
    return out;
  }
  // Routing lines are logged at the call, MMI lines only when the application task reads its
  // mailbox, so their order is not fixed. Sorting both sides still checks each line and how often
  // it occurs, but not the order.
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(PlbStackTest, RoutedMp3BurstsReachTheControllerFromAfterTheTag) {
  // 1,034 bytes of tag and 5 * 417 = 2,085 bytes of audio, 3,119 in all.
  const Bytes file = [] {
    Bytes f = Id3(1024);
    const Bytes frames = Mp3Frames(5);
    f.insert(f.end(), frames.begin(), frames.end());
    return f;
  }();
  Put("playback/mp3", "song.mp3", file);
  Enable();
  OnApp([] {
    btapp_plb_init();
    // The file list is filled by hand in place of a folder scan. Folder code, name and format must
    // together lead to playback/mp3/song.mp3, the file written above.
    btapp_plb_cb.list.count = 1;
    std::snprintf(btapp_plb_cb.list.ent[0].name, BTAPP_PLB_NAME_LEN, "song");
    btapp_plb_cb.list.ent[0].folder = BTAPP_PLB_DIR_MP3;
    btapp_plb_cb.list.ent[0].av_fmt = BTAPP_PLB_AV_FMT_MP3;
  });
  // Registration is answered later through the routing callback; the handle is 0 until then and
  // the codec and route calls need it.
  AdvanceMs(50);
  ASSERT_NE(btapp_plb_cb.rt_handle, 0);  // the registration's handle
  // BeforeStart cleared these pointers, so finding them set shows that the burst functions for
  // playback and mixing have been installed since.
  EXPECT_EQ(btapp_dm_media.plb_get_burst_size != nullptr && btapp_dm_media.mix_fill_burst_data != nullptr, true);

  bool opened = false;
  OnApp([&] { opened = btapp_plb_open_file(); });
  ASSERT_TRUE(opened);
  EXPECT_EQ(btapp_plb_cb.file.data_start, 1034u);
  OnApp([] { btapp_plb_set_audio_codec(); });
  // Leaves time for the codec answer before the route is asked for; the event list below expects
  // the codec event first.
  AdvanceMs(100);
  OnApp([] { btapp_plb_play(); });  // route-out type 0: the burst route
  AdvanceMs(100);
  EXPECT_EQ(btui_cb.route_source, BTAPP_DM_ROUTE_SRC_PLAYBACK);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"mmi 20da ls=0 off=0 len=0", "mmi 20db ls=0 off=0 len=0"}));
  const std::vector<Bytes> requests = LightRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0][0], 0x13);  // the codec: MPEG-1, 44.1 kHz, 128 kbit/s, joint stereo
  EXPECT_EQ(requests[1][0], 0x17);  // the route

  // The controller asks for 4,096 bytes: the file from byte 1,034 on, then zeros.
  Bytes ask = {0x1B};
  // A request is the opcode 0x1B followed by the byte count with its lowest byte first: 4,096 is
  // 00 10 00 00.
  const Bytes n = Le32(4096);
  ask.insert(ask.end(), n.begin(), n.end());
  controller().LightStackSend(kIpcApp, ask);
  AdvanceMs(200);
  Bytes expect(file.begin() + 1034, file.end());
  // The audio fills 2,085 bytes of the request, so resizing adds the first 2,011 of the trailing
  // zeros.
  expect.resize(4096, 0);
  const Bytes got = Bursts();
  ASSERT_EQ(got.size(), 4096u);
  EXPECT_EQ(got, expect);
  EXPECT_TRUE(btapp_plb_cb.burst_started);

  // The rest of the 3,072 trailing zeros, then nothing more.
  controller().LightStackSend(kIpcApp, ask);
  AdvanceMs(200);
  // Of the 3,072 zeros 1,061 are left, so the second request is only partly met and the total
  // becomes 5,157 bytes.
  EXPECT_EQ(Bursts().size(), 4096u + 3072 - (4096 - (file.size() - 1034)));
  controller().LightStackSend(kIpcApp, ask);
  AdvanceMs(200);
  // The third request adds nothing: the total stays at 2,085 + 3,072 = 5,157.
  EXPECT_EQ(Bursts().size(), file.size() - 1034 + 3072);
  EXPECT_EQ(Bursts().back(), 0);
  // Opcode 0x1C reports the end of the bursts. It posts the event checked below and clears the
  // count of bytes still owed.
  controller().LightStackSend(kIpcApp, {0x1C});
  AdvanceMs(50);
  EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"mmi 20dc ls=0 off=0 len=0"}));
  EXPECT_EQ(btui_cb.pending_bursts, 0u);
}

// Every routing call one line ("burst n", "switch k", "codec ...", "route ...", "mixing ...",
// "scale ...") beside the MMI lines.
void RecordRouting() {
  // From here on the calls are only logged and no longer reach the routing module, so there are no
  // answers from the controller. Tests that need an answer call the routing callback themselves.
  btapp_dm_api.rt_send_burst_data = [](UINT16 n) { EventLog::Add("burst " + N(n)); };
  btapp_dm_api.switch_stack = [](UINT8 kind, tBTA_DM_SWITCH_CBACK*) { EventLog::Add("switch " + N(kind)); };
  btapp_dm_api.rt_set_audio_codec = [](UINT16 h, UINT16 t, UINT32 a, UINT32 b, UINT32 c) {
    EventLog::Add("codec " + N(h) + " " + N(t) + " " + N(a) + " " + N(b) + " " + N(c));
  };
  btapp_dm_api.rt_set_audio_route = [](UINT16 h, UINT8 r, UINT8 b2, UINT8 f, UINT8 b4, UINT8 b5, UINT8) {
    EventLog::Add("route " + N(h) + " " + N(r) + " " + N(b2) + " " + N(f) + " " + N(b4) + " " + N(b5));
  };
  btapp_dm_api.rt_set_audio_mixing = [](UINT16 h, UINT8 m, UINT8 s, UINT32 v, const UINT8* p) {
    std::string line = "mixing " + N(h) + " " + N(m) + " " + N(s) + " " + N(v);
    // Mixing parameters are optional, and a stop passes none. When present at least 16 bytes must
    // be readable, because the line shows the first four and bytes 14 and 15.
    if (p != nullptr) {
      char hex[40];
      std::snprintf(hex, sizeof hex, " %02x%02x%02x%02x..%02x%02x", p[0], p[1], p[2], p[3], p[14], p[15]);
      line += hex;
    }
    EventLog::Add(line);
  };
  btapp_dm_api.rt_set_audio_scale = [](UINT16 h, UINT32 s) { EventLog::Add("scale " + N(h) + " " + N(s)); };
}

std::FILE* OpenBytes(const std::string& path, size_t n) {
  // The stream is a temporary that is destroyed at the end of this statement, so the data is
  // written out and the file closed before fopen opens it for reading.
  std::ofstream(path, std::ios::binary).write(std::string(n, '\x42').data(), static_cast<std::streamsize>(n));
  return std::fopen(path.c_str(), "rb");
}

// Calls the routing callback directly with one opcode per row and compares all routing calls and
// MMI events that follow. Each row starts from the same cleared state and its setup changes only
// what the case needs.
TEST_F(PlbStackTest, RoutingCallbackOpcodes) {
  struct Row {
    const char* what;
    std::function<void()> setup;
    UINT8 opcode;
    UINT8 status;
    UINT32 value;
    std::vector<std::string> lines;
  };
  const std::string plb_path = (dir_ / "plb.bin").string();
  const std::string mix_path = (dir_ / "mix.bin").string();
  // Stands for an open playback file of 5,000 bytes on the playback route, large enough that the
  // request or the burst limit decides the burst size and not the end of the file.
  auto plb_file = [&] {
    btui_cb.route_source = BTAPP_DM_ROUTE_SRC_PLAYBACK;
    btapp_plb_cb.file.p_file = OpenBytes(plb_path, 5000);
    btapp_plb_cb.file.end = 5000;
  };
  // For opcode 2 the third byte of the value is the route: 0x00030001 is route 3, playback, and
  // 0x00800000 is 128, no route. Bytes still owed are sent only if the answer succeeded and the
  // route is playback. A route switched off leads to a stack switch only when nothing is playing.
  const Row rows[] = {
      {"registered", nullptr, 0, 0, 0, {}},
      {"codec answer", nullptr, 1, 0, 0, {"mmi 20da ls=0 off=0 len=0"}},
      {"codec answer for the mix file", [] { btapp_mix_cb.fmt_code = BTAPP_PLB_FMT_SBC; }, 1, 1, 0,
       {"mmi 20e8 ls=1 off=0 len=0"}},
      {"route answer with bytes asked", [&] { plb_file(); btui_cb.pending_bursts = 500; }, 2, 0, 0x00030001,
       {"burst 500", "mmi 20db ls=0 off=0 len=0"}},
      {"route answer that failed", [&] { plb_file(); btui_cb.pending_bursts = 500; }, 2, 1, 0x00030001,
       {"mmi 20db ls=1 off=0 len=0"}},
      {"route answer on another route", [&] { plb_file(); btui_cb.pending_bursts = 500; btui_cb.route_source = 1; },
       2, 0, 0x00010001, {"mmi 20db ls=0 off=0 len=0"}},
      {"route off while the lite stack runs and nothing plays",
       [] { btui_cb.switch_state[BTAPP_DM_SWITCHED] = TRUE; }, 2, 0, 0x00800000,
       {"mmi 20db ls=0 off=0 len=0", "switch " + N(BTAPP_DM_SWITCH_BTC_TO_BB)}},
      {"route off while playing",
       [] { btui_cb.switch_state[BTAPP_DM_SWITCHED] = TRUE; btapp_plb_cb.playing = TRUE; }, 2, 0, 0x00800000,
       {"mmi 20db ls=0 off=0 len=0"}},
      {"mixing answer while mixing a file",
       [&] {
         btapp_mix_cb.mixing = TRUE;
         btui_cb.mixing_mode = BTAPP_DM_MIX_ON;
         // Below both the 1,020-byte limit and the 1,000 bytes of the mix file, so the burst has
         // to be exactly 300.
         btui_cb.pending_bursts = 300;
         btapp_mix_cb.file.p_file = OpenBytes(mix_path, 1000);
         btapp_mix_cb.file.end = 1000;
       },
       3, 0, 0, {"burst 300", "mmi 20e7 ls=0 off=0 len=0"}},
      {"mixing answer after a stop", nullptr, 3, 0, 0, {"mmi 20ea ls=0 off=0 len=0"}},
      {"bytes asked", plb_file, 4, 0, 2000, {"burst 1020"}},
      {"nothing asked", plb_file, 4, 0, 0, {}},
      {"burst end on the playback route", [&] { plb_file(); btui_cb.pending_bursts = 99; }, 5, 0, 0,
       {"mmi 20dc ls=0 off=0 len=0"}},
      {"burst end on another route", [] { btui_cb.route_source = 1; btui_cb.pending_bursts = 99; }, 5, 0, 0, {}},
  };
  Enable();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    OnApp([&] {
      RecordRouting();
      btapp_plb_cb = {};
      // This test never calls btapp_plb_init, so the burst functions must be installed here; the
      // callback reaches the files through them.
      btapp_plb_install_burst_slots();
      btui_cb.route_source = 128;
      btui_cb.pending_bursts = 0;
      btui_cb.mixing_mode = 0;
      btui_cb.switch_state[BTAPP_DM_SWITCHED] = FALSE;
      if (r.setup) r.setup();
    });
    // Discards lines logged during set-up, so that only the effects of the callback are compared.
    EventLog::Take();
    tBTA_RT_DATA data = {r.status, 7, r.value};
    // The callback runs in the BTU task, and the pause that follows lets its messages reach the
    // application task's log.
    InBtu([&] { btapp_plb_audio_route_cback(r.opcode, &data); });
    AdvanceMs(50);
    EXPECT_EQ(Sorted(EventLog::Take()), Sorted(r.lines));
    if (r.opcode == 4) {
      // The count holds what was asked, not what one burst carries: after a request for 2,000 it
      // is still 2,000 although the burst was limited to 1,020.
      EXPECT_EQ(btui_cb.pending_bursts, r.value);
      EXPECT_TRUE(btapp_plb_cb.burst_started);
      EXPECT_EQ(btapp_plb_cb.burst_count, r.value);
    }
    if (r.opcode == 5) {
      // The count is cleared on any route, also where no event is posted.
      EXPECT_EQ(btui_cb.pending_bursts, 0u);
    }
    OnApp([] {
      if (btapp_plb_cb.file.p_file != nullptr) std::fclose(btapp_plb_cb.file.p_file);
      if (btapp_mix_cb.file.p_file != nullptr) std::fclose(btapp_mix_cb.file.p_file);
      btapp_plb_cb.file = {};
      btapp_mix_cb = {};
    });
  }
  // Registration keeps the handle only on success, for the AV source too.
  tBTA_RT_DATA failed = {1, 9, 0};
  // Status 1 with handle 9: the handle must not be taken over, and it stays 0 as the last row left
  // it.
  InBtu([&] { btapp_plb_audio_route_cback(0, &failed); });
  EXPECT_EQ(btapp_plb_cb.rt_handle, 0);
  tBTA_RT_DATA ok = {0, 9, 0};
  InBtu([&] { btapp_plb_audio_route_cback(0, &ok); });
  EXPECT_EQ(btapp_plb_cb.rt_handle, 9);
  EXPECT_EQ(btui_av_cb.rt_handle, 9);
}

// The first part checks which call or failure event a start leads to for each route, flag, file
// and type; the second checks what a stop resets. The recording functions stay installed
// throughout, so handle 5 appears in the lines but nothing reaches the controller.
TEST_F(PlbStackTest, StartingAndStoppingMixing) {
  struct Row {
    const char* what;
    UINT8 route;  // the device manager's audio route
    UINT8 flags;  // its audio flags
    BOOLEAN playing;
    BOOLEAN no_data;
    const char* file;  // the mix file entry's name (an MP3 file "tune" exists)
    UINT8 type;
    std::vector<std::string> lines;
    BOOLEAN opened;  // the mix file is open afterwards
  };
  const std::string kLen = N(kMsgLen);
  // Scale 128 on all four: 0x80808080; without playback data the mixing values are 0: 0x00800080.
  const Row rows[] = {
      {"no route", 128, 0, FALSE, FALSE, "tune", 1, {"mmi 20eb ls=0 off=128 len=" + kLen}, FALSE},
      {"no route for tones", 128, 0, FALSE, FALSE, "tune", 3, {"mmi 20eb ls=0 off=128 len=" + kLen}, FALSE},
      {"audio flags in the way", 3, 0x10, FALSE, FALSE, "tune", 1, {"mmi 20eb ls=16 off=0 len=" + kLen}, FALSE},
      {"mix file missing", 3, 0, FALSE, FALSE, "none", 1, {"mmi 20eb ls=0 off=0 len=0"}, FALSE},
      // Channel mode 1, sampling index 0, bit-rate index 9: 0x00090001.
      {"mix file, nothing playing", 3, 0, FALSE, FALSE, "tune", 1, {"codec 27 8 589825 0 0"}, TRUE},
      {"mix file while playing", 3, 0, TRUE, FALSE, "tune", 1, {"scale 5 2155905152", "route 5 3 255 2 255 255"},
       TRUE},
      {"tones", 3, 0, FALSE, FALSE, "tune", 3, {"mixing 5 3 4 2155905152 f401d007..e803"}, FALSE},
      {"tones without playback data", 1, 0, FALSE, TRUE, "tune", 3, {"mixing 5 3 4 8388736 f401d007..e803"},
       FALSE},
      {"another type", 2, 0, FALSE, FALSE, "tune", 5, {"mixing 5 5 4 2155905152 00000000..0000"}, FALSE},
  };
  Put("mix", "tune.mp3", [] {
    Bytes f = Id3(20);
    const Bytes frames = Mp3Frames(2);
    f.insert(f.end(), frames.begin(), frames.end());
    return f;
  }());
  Enable();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    OnApp([&] {
      RecordRouting();
      btapp_plb_cb = {};
      // Set by hand in place of a registration; it is the first number of the route, mixing and
      // scale lines.
      btapp_plb_cb.rt_handle = 5;
      btapp_plb_cb.route = 32;
      btapp_plb_cb.playing = r.playing;
      btapp_plb_cb.file.no_data = r.no_data;
      // Must come before the name and format are set, as it resets the mixing block.
      btapp_mix_init();
      std::snprintf(btapp_mix_cb.name, sizeof btapp_mix_cb.name, "%s", r.file);
      btapp_mix_cb.av_fmt = BTAPP_PLB_AV_FMT_MP3;
      btui_cb.route_source = r.route;
      btui_cb.route_flags = r.flags;
    });
    EventLog::Take();
    OnApp([&] { btapp_mix_start_aud_mix(r.type, 4); });
    AdvanceMs(10);
    EXPECT_EQ(Sorted(EventLog::Take()), Sorted(r.lines));
    EXPECT_EQ(btapp_mix_cb.file.p_file != nullptr, r.opened);
    if (r.opened) {
      // The tag is 10 + 20 bytes long, so a loop restarts at byte 30 and does not play the tag as
      // audio.
      EXPECT_EQ(btapp_mix_cb.file.loop_start, 30u);
    }
    OnApp([] {
      if (btapp_mix_cb.file.p_file != nullptr) std::fclose(btapp_mix_cb.file.p_file);
      btapp_mix_cb.file = {};
    });
  }

  // A stop turns mixing off; the file stays open except in mix mode 2.
  for (UINT8 mode : {0, 2}) {
    SCOPED_TRACE(mode);
    OnApp([&] {
      btui_cb.route_source = 3;
      btui_cb.route_flags = 0;
      btapp_plb_cb.playing = FALSE;
      btapp_plb_cb.file.no_data = FALSE;
      btapp_mix_init();
      std::snprintf(btapp_mix_cb.name, sizeof btapp_mix_cb.name, "tune");
      btapp_mix_cb.av_fmt = BTAPP_PLB_AV_FMT_MP3;
      btapp_mix_start_aud_mix(1, 0);
      // Set after the start, so both passes start the same way and differ only in the mode that
      // the stop finds.
      btapp_mix_cb.mix_mode = mode;
    });
    EXPECT_TRUE(btapp_mix_cb.mixing);
    // Removes the codec line of the start, leaving only what the stop logs.
    EventLog::Take();
    OnApp([] { btapp_mix_stop_aud_mix(); });
    // No pause is needed, because the recording function logs the line during the call. It shows
    // mixing type 0, and scale 128 on all four values since playback data is available.
    EXPECT_EQ(EventLog::Take(), (std::vector<std::string>{"mixing 5 0 255 2155905152"}));
    EXPECT_FALSE(btapp_mix_cb.mixing);
    EXPECT_EQ(btapp_mix_cb.fmt_code, 0);
    EXPECT_EQ(btapp_mix_cb.mix_type, 0);
    EXPECT_EQ(btapp_mix_cb.file.p_file == nullptr, mode == 2);
    // Mode 0 left the file open, so it is closed here; after mode 2 the pointer is already null.
    OnApp([] {
      if (btapp_mix_cb.file.p_file != nullptr) std::fclose(btapp_mix_cb.file.p_file);
      btapp_mix_cb.file = {};
    });
  }
}

}  // namespace
