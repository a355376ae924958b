// The WAV module's encoder thread on virtual time: a clock thread ticking under the media lock, the
// encoder thread, a task taking the packets and another changing the bit rate, all at once (run
// under the thread sanitizer); the open gives the busy-level control the stream's line speeds, and
// the close takes them back, ends the thread and leaves no GKI buffer behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "app/media/btui_av_timer.h"
#include "app/media/btui_av_wav.h"
#include "app/media/btui_codec.h"
#include "gki/gki.h"
#include "os/clock.h"
#include "os/sync.h"
#include "tests/app/media/codec_fixture.h"
#include "tests/app/media/media_tools.h"
#include "tests/support/files.h"

namespace {

using media_tools::Bytes;

constexpr UINT8 kPool = 4;

std::atomic<int> g_ready_calls{0};

Bytes ToneWav(UINT32 rate, UINT32 samples) {
  Bytes w = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0};
  auto put32 = [&w](UINT32 v) {
    for (int i = 0; i < 4; ++i) w.push_back(static_cast<UINT8>(v >> (8 * i)));
  };
  put32(rate);
  put32(rate * 4);
  w.insert(w.end(), {4, 0, 16, 0, 'd', 'a', 't', 'a'});
  put32(samples * 4);
  for (UINT32 i = 0; i < samples; ++i) {
    const auto s = static_cast<INT16>(8000 * std::sin(2 * 3.14159265 * 1000 * i / rate));
    for (int c = 0; c < 2; ++c) {
      w.push_back(static_cast<UINT8>(s));
      w.push_back(static_cast<UINT8>(s >> 8));
    }
  }
  return w;
}

TEST(MediaWavThread, EncoderThreadStreamsWhileBitRatesChange) {
  os::VirtualClock clock;
  os::SetClock(&clock);
  codec_fixture::SetUpControl();
  btui_av_wav_init1(nullptr);
  const UINT16 free_before = GKI_poolfreecount(kPool);

  testsupport::TempFolder dir("media-wav-thread");
  const std::string path = dir.File("t.wav");
  media_tools::WriteBytes(path, ToneWav(44100, 44100));
  UINT8 info[10] = {};
  ASSERT_EQ(btui_av_wav_read_cfg(path.c_str(), info), 0);
  tBTUI_AV_OPEN open;
  codec_fixture::InitOpen(&open, 13, 672, kPool, 10);
  open.line_speed_normal = 229;
  open.line_speed_busy = 197;
  open.line_speed_swamped = 128;
  g_ready_calls = 0;
  open.p_cback = [](UINT8 ready) {
    if (ready == 1) ++g_ready_calls;
  };
  std::memcpy(open.cur_codec_info, info, sizeof info);
  {
    std::lock_guard<os::RecursiveMutex> lock(btui_av_media_lock());
    ASSERT_EQ(btui_av_wav_open(&open, info), FALSE);
    EXPECT_EQ(open.recfg_state, 0);  // the stream already has the file's configuration
    // The busy-level control has the stream's line speeds while the encoder is open.
    const tBTUI_CODEC_STATUS s = btui_codec_status();
    EXPECT_EQ(s.line_speed_normal, 229);
    EXPECT_EQ(s.line_speed_busy, 197);
    EXPECT_EQ(s.line_speed_swamped, 128);
    btui_av_wav_time(nullptr);
  }

  std::atomic<bool> ticking{true};
  std::thread media_clock([&] {
    for (int i = 0; i < 150; ++i) {
      std::lock_guard<os::RecursiveMutex> lock(btui_av_media_lock());
      btui_av_wav_timer_cback();
    }
    ticking = false;
  });
  std::thread busy([] {
    const UINT16 rates[] = {229, 197, 166, 128};
    for (int i = 0; i < 200; ++i) btui_av_wav_update_bit_rate1(rates[i % 4]);
  });
  int packets = 0;
  auto take = [&] {
    while (void* p = GKI_dequeue(&open.out_q)) {
      ++packets;
      EXPECT_LE(static_cast<BT_HDR*>(p)->len, 672);
      GKI_freebuf(p);
    }
  };
  while (ticking) take();
  media_clock.join();
  busy.join();
  clock.AwaitQuiet();
  take();
  EXPECT_GT(packets, 0);
  EXPECT_GT(g_ready_calls.load(), 0);

  {
    std::lock_guard<os::RecursiveMutex> lock(btui_av_media_lock());
    btui_av_wav_close();
  }
  take();
  EXPECT_EQ(open.out_q.count, 0);
  EXPECT_EQ(GKI_poolfreecount(kPool), free_before);
  EXPECT_EQ(btui_av_wav_cb.is_open, 0);
  EXPECT_EQ(btui_codec_status().line_speed_normal, 0);
  EXPECT_EQ(btui_codec_status().line_speed_swamped, 0);
  os::SetClock(nullptr);
}

}  // namespace
