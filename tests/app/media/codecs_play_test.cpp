// The codec modules behind the file-play control: a now-playing list of an SBC file and an MP3 file
// played on a hand-ticked media clock, the end of each file handed to the application task, the
// stream reconfigured for the second codec, and the packets carrying both files' frames whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_codecs.h"
#include "app/media/btui_av_file.h"
#include "app/media/btui_av_play.h"
#include "app/media/btui_av_timer.h"
#include "app/profiles/btapp_av.h"
#include "app/profiles/btapp_rc.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/fs.h"
#include "tests/app/media/media_tools.h"
#include "tests/support/files.h"

namespace {

using media_tools::Bytes;

uint32_t g_timer = 0;
std::vector<void (*)()> g_posted;
std::vector<UINT16> g_mmi;
int g_reconfigs = 0;

const tBTUI_AV_TIMER_OS kTimer = {
    [](os::TimerCaps* c) {
      *c = {1, 1000000};
      return true;
    },
    [](uint32_t) { return true; },
    [](uint32_t) {},
    [](uint32_t) { return g_timer = 77; },
    [](uint32_t id) {
      if (id == g_timer) g_timer = 0;
    },
};

// The last byte of each copy is overwritten with its index, so a lost, doubled or swapped frame
// shows when the bytes are compared. The index is cut to eight bits, which keeps up to 256 copies
// distinct.
Bytes Repeat(const Bytes& frame, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    Bytes f = frame;
    f.back() = static_cast<UINT8>(i);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

TEST(MediaCodecModules, TheControlPlaysAnSbcThenAnMp3Item) {
  testsupport::TempFolder root("media-codecs");
  GKI_init();
  GKI_unlock();
  btui_cfg_set_defaults();
  std::snprintf(btui_cfg.root_path, sizeof btui_cfg.root_path, "%s", root.path().c_str());
  btui_cfg.av_vdp_supported = 0;
  btui_cfg.av_repeat_list = 0;
  btui_cfg.av_use_player = 0;
  btui_cfg.av_first_audio_name[0] = '\0';
  btui_cfg.av_second_audio_name[0] = '\0';
  os::MakeDirectory(root.File("test_files"));
  os::MakeDirectory(btui_av_folder());
  // 0xBD means 44.1 kHz, 16 blocks, joint stereo, loudness and 8 subbands. With bitpool 53 a frame
  // takes 4 + 8 + (8 + 16 x 53) / 8 = 119 bytes, so the size here must follow any change to the
  // header.
  Bytes sbc_frame(119, 0x55);
  sbc_frame[0] = 0x9C;
  sbc_frame[1] = 0xBD;
  sbc_frame[2] = 53;
  // An MPEG-1 layer III header, 128 kbit/s at 44.1 kHz without padding: 144 x 128000 / 44100,
  // rounded down, is 417 bytes.
  Bytes mp3_frame(417, 0x66);
  mp3_frame[0] = 0xFF;
  mp3_frame[1] = 0xFB;
  mp3_frame[2] = 0x90;
  mp3_frame[3] = 0x44;
  const Bytes sbc = Repeat(sbc_frame, 47), mp3 = Repeat(mp3_frame, 9);
  media_tools::WriteBytes(btui_av_folder() + "a.sbc", sbc);
  media_tools::WriteBytes(btui_av_folder() + "b.mp3", mp3);

  std::memset(&btui_av_list, 0, sizeof btui_av_list);
  std::memset(&btui_av_file_cb, 0, sizeof btui_av_file_cb);
  std::memset(&btui_av_cb, 0, sizeof btui_av_cb);
  btui_av_codec_modules_install();
  btui_av_timer_set_os(&kTimer);
  btui_av_calls_reset();
  tBTUI_AV_CALLS& c = btui_av_calls;
  c.send_notification = [](UINT8) {};
  c.set_play_status = [](UINT8) {};
  c.send_mmi_event = [](UINT16 e) { g_mmi.push_back(e); };
  c.start_stream = [] {};
  c.stop_stream = [] {};
  c.av_stop = [](BOOLEAN) {};
  c.set_file_codec_info = [](const UINT8*) {};
  // Points into the control's live open parameters, so the codec information the loop copies there
  // is what the control reads next.
  c.get_cur_codec_info = []() -> const UINT8* { return btui_av_file_cb.open.cur_codec_info; };
  c.get_peer_cfg = [](UINT8, UINT8*) -> BOOLEAN { return TRUE; };
  c.chk_reconfig_4file_chg = []() -> BOOLEAN { return FALSE; };
  // Only counts the request and accepts it; the loop below does the AV source's part.
  c.reconfig_4file = []() -> BOOLEAN {
    ++g_reconfigs;
    return TRUE;
  };
  c.update_busy_level = [](UINT8) {};
  // Nothing runs inside the call: the function is kept until the loop plays the application task.
  c.post_to_task = [](void (*p_fn)()) -> BOOLEAN {
    g_posted.push_back(p_fn);
    return TRUE;
  };
  btui_av_file_init();
  ASSERT_EQ(btui_av_scan_files(), 2);
  ASSERT_EQ(btui_av_add_now_play_item(-1, "a.sbc", "x.md"), BTUI_AV_STS_OK);
  ASSERT_EQ(btui_av_add_now_play_item(-1, "b.mp3", "x.md"), BTUI_AV_STS_OK);

  // The stream is open with the SBC file's configuration.
  tBTUI_AV_OPEN open{};
  open.offset = 13;
  open.mtu = 672;
  open.pool_id = 3;
  open.q_limit = 100;
  UINT8 info[10] = {};
  // The same settings as the SBC frames' header bytes, with 53 as the highest bitpool.
  const A2D_SBC_CIE cie = {0x20, 0x01, 0x10, 0x04, 0x01, 53, 2};
  A2D_BldSbcInfo(0, &cie, info);
  std::memcpy(open.cur_codec_info, info, sizeof info);
  std::memcpy(open.peer_codec_info, info, sizeof info);
  btui_av_audio_open1(&open, info, 0);
  ASSERT_EQ(btui_av_file_cb.p_if, btui_av_file_if_tbl[1]);
  btui_av_audio_resume_play();
  ASSERT_NE(g_timer, 0u);

  Bytes sbc_got, mp3_got;
  // A pass is one tick, then the posted work, then a pending reconfiguration, then the queue. The
  // first MMI event ends the loop; 5000 passes bound it if none comes.
  for (int i = 0; i < 5000 && g_mmi.empty(); ++i) {
    if (g_timer != 0) btui_av_timer_event(g_timer);
    // The list is swapped out first, so a function that posts another does not change the vector
    // being walked; the new one waits for the next pass.
    for (auto* p_fn : std::exchange(g_posted, {})) p_fn();
    btui_av_play_settle();
    if (btui_av_recfg_pending()) {
      // The AV source reconfigures the stream to the MP3 file's codec and starts it again.
      std::memcpy(btui_av_file_cb.open.cur_codec_info, btui_av_cb.file_codec_info, 10);
      btui_av_recfg_done();
      btui_av_audio_resume_play();
    }
    while (auto* p = static_cast<BT_HDR*>(GKI_dequeue(&btui_av_file_cb.open.out_q))) {
      const UINT8* d = reinterpret_cast<const UINT8*>(p + 1) + p->offset;
      // The open module tells whose packets these are, hence the emptying on every pass. SBC
      // payloads start with a one-byte header and MPEG audio ones with four bytes; both are
      // skipped to leave bare frames.
      if (btui_av_file_cb.p_if == btui_av_file_if_tbl[1]) {
        sbc_got.insert(sbc_got.end(), d + 1, d + p->len);
      } else {
        mp3_got.insert(mp3_got.end(), d + 4, d + p->len);
      }
      GKI_freebuf(p);
    }
  }
  EXPECT_EQ(sbc_got, sbc);
  EXPECT_EQ(mp3_got, mp3);
  EXPECT_EQ(g_reconfigs, 1);
  EXPECT_EQ(g_mmi, std::vector<UINT16>{BTUI_MMI_AV_END_OF_LIST});
  EXPECT_EQ(g_timer, 0u);

  // The module table is global and outlives the test, so it is emptied along with the timer and
  // call-outs.
  for (auto& m : btui_av_file_if_tbl) m = nullptr;
  btui_av_timer_set_os(nullptr);
  btui_av_calls_reset();
  GKI_shutdown();
}

}  // namespace
