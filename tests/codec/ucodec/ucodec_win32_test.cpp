// UCODEC on the Win32 wave-out backend and whatever device the system has (under Wine: ALSA's
// null device, set as the default by the test's environment). The device plays in real time, so
// the test waits for its completions with a generous bound; nothing here steps on time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/trace.h"
#include "codec/sbc/sbc_test_util.h"
#include "codec/ucodec/ucodec.h"
#include "gki/gki.h"
#include "os/sync.h"
#include "os/wave_out.h"

namespace {

os::Mutex g_mu;
os::CondVar g_cv;
std::vector<std::string> g_lines;

void Observe(UINT32, const char* text) {
  std::lock_guard<os::Mutex> lock(g_mu);
  g_lines.emplace_back(text);
  g_cv.notify_all();
}

int Count(const std::string& part) {
  int n = 0;
  for (const auto& l : g_lines) n += l.find(part) != std::string::npos;
  return n;
}

TEST(UcodecWin32Test, CompletionsOfTheSystemDeviceReachTheTask) {
  os::WaveOutSystem& wave = os::GetWaveOutSystem();
  ASSERT_EQ(wave.NumDevs(), 1u);
  os::WaveOutCaps caps;
  ASSERT_EQ(wave.GetDevCaps(0, &caps), os::kWaveOk);
  std::printf("device: %s, support 0x%X\n", caps.name.c_str(), caps.support);

  SetTraceObserver(Observe);
  GKI_init();
  GKI_unlock();
  ASSERT_EQ(UCODEC_Init(UCODEC_ID_1), UCODEC_SUCCESS);
  tUCODEC_CNF cfg{};
  cfg.CodecId = UCODEC_AUDIO_SBC;
  cfg.SampleFreq = UCODEC_SF_44100;
  cfg.ChannelMode = UCODEC_CH_JOINT;

  // 60 frames (four PCM buffers, about 0.2 s) of a 1 kHz tone.
  SBC_ENC_PARAMS enc = sbc_test::MakeEncoder({"Joint44", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 328});
  const auto frames = sbc_test::EncodeOurs(enc, sbc_test::MakeSignal(sbc_test::Signal::kSine, 2, 61 * 128, 44100));
  {
    GkiStackLock lock;
    ASSERT_EQ(UCODEC_Configure(UCODEC_ID_1, 0, &cfg), UCODEC_SUCCESS);
    UCODEC_Open(UCODEC_ID_1);
  }
  {
    std::lock_guard<os::Mutex> lock(g_mu);
    EXPECT_EQ(Count("There is  1 OUT(waveOutGetNumDevs) "), 1);
    EXPECT_EQ(Count("nSamplesPerSec  44100"), 1);
    EXPECT_EQ(Count("nChannels       2"), 1);
    EXPECT_EQ(Count("Format is not supported"), 0);
    EXPECT_EQ(Count("Failed to open output WaveForm device"), 0);
  }
  for (size_t i = 0; i < frames.size(); i += 5) {
    std::vector<UINT8> bytes;
    for (size_t j = i; j < i + 5 && j < frames.size(); ++j) bytes.insert(bytes.end(), frames[j].begin(), frames[j].end());
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + bytes.size())));
    ASSERT_NE(p, nullptr);
    p->offset = 0;
    p->len = static_cast<UINT16>(bytes.size());
    std::memcpy(p + 1, bytes.data(), bytes.size());
    GKI_send_msg(UCODEC_TASK_ID, UCODEC_MBOX, p);
  }
  // Every buffer the task handed the device is freed by the task after the device's completion
  // event: the unprepare trace is written only there.
  {
    std::unique_lock<os::Mutex> lock(g_mu);
    EXPECT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(60), [] {
      return Count("ucodec_free_played_buf 0x") >= 4;
    })) << Count("ucodec_free_played_buf 0x") << " of 4 buffers came back";
    EXPECT_EQ(Count("Failed to write to device"), 0);
    EXPECT_EQ(Count("Failed to prepare header"), 0);
  }
  {
    GkiStackLock lock;
    UCODEC_Close(UCODEC_ID_1);
    ucodec_shutdown();
  }
  EXPECT_EQ(GKI_poolinuse(9), 0);
  GKI_shutdown();
  SetTraceObserver(nullptr);
}

}  // namespace
