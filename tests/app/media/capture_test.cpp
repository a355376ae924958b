// The busy level and the capture codec: the encoder bit rate chosen from the line speeds, the busy
// level and the open streams' links (a table with fake AV counts and masks), the lite stack getting
// the level instead of the encoder, and the capture thread on a wave-in double delivering a 1 kHz
// sine, its packets decoded by sbcdec.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/btui_app.h"
#include "app/dm/btapp_dm.h"
#include "app/dm/btapp_dm_ops.h"
#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_sync.h"
#include "app/media/btui_av_wav.h"
#include "app/media/btui_codec.h"
#include "app/media/media_install.h"
#include "app/profiles/btapp_av.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/sync.h"
#include "os/wave_in.h"
#include "stack/a2dp/a2d_api.h"
#include "tests/app/media/media_tools.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"

namespace {

using media_tools::Bytes;

constexpr UINT8 kPool = 3;
constexpr UINT16 kOffset = 24;
constexpr double kPi = 3.14159265358979323846;

std::vector<Bytes> g_sent;  // records the platform was handed

void ResetState() {
  btui_codec_reset();
  std::memset(&btui_av_cb, 0, sizeof btui_av_cb);
  std::memset(btui_cb.switch_state, 0, sizeof btui_cb.switch_state);
  btui_cfg.av_line_speed_count = 5;
  btui_cfg.av_included = 0;
  btui_cfg.av_use_player = 1;
  btui_av_wav_cb.is_open = 0;
  btui_av_calls_reset();
  g_sent.clear();
  btui_av_calls.platform_send = [](UINT16 len, const UINT8* p) -> BOOLEAN {
    g_sent.emplace_back(p, p + len);
    return TRUE;
  };
}

tBTUI_AV_OPEN LineSpeeds(UINT16 normal, UINT16 busy, UINT16 swamped) {
  tBTUI_AV_OPEN o = {};
  o.line_speed_normal = normal;
  o.line_speed_busy = busy;
  o.line_speed_swamped = swamped;
  return o;
}

// Open audio streams by handle bit: `edr2` and `edr3` the links with 2- and 3-Mbps EDR.
void Streams(UINT32 open, UINT32 edr2, UINT32 edr3) {
  btui_av_cb.audio_open_mask = open;
  btui_av_cb.audio_2m_mask = edr2;
  btui_av_cb.audio_3m_mask = edr3;
  btui_av_count_open();
}

class MediaBusyLevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    GKI_unlock();
    ResetState();
  }
  void TearDown() override {
    ResetState();
    btui_av_calls_reset();
    GKI_shutdown();
  }
};

// Levels in turn, each with the bit rate it leaves, for the default line speeds (229/166/128,
// threshold 5).
TEST_F(MediaBusyLevelTest, RateFollowsLevelAndLinks) {
  struct Row {
    const char* what;
    UINT32 open, edr2, edr3;
    std::vector<std::pair<UINT8, UINT16>> steps;  // level -> bit rate
  };
  const Row rows[] = {
      // One link without EDR counts 3, one with 3-Mbps EDR nothing: 1 -> 4, 2 -> 5 (the threshold:
      // half and half), 3 -> 6 (busy), 7 swamped; 255 keeps the stored level.
      {"non-EDR and 3-Mbps", 0x3, 0x2, 0x2, {{1, 229}, {2, 197}, {3, 166}, {7, 128}, {0, 229}, {2, 197}, {255, 197}}},
      {"one stream: normal below swamped", 0x1, 0, 0, {{0, 229}, {3, 229}, {6, 229}, {7, 128}, {255, 128}}},
      // Two links without EDR count 6: above the threshold already at level 0.
      {"two non-EDR", 0x3, 0, 0, {{0, 166}}},
      // Each 2-Mbps-only link counts 1: 2 + 2 + 1 = 5.
      {"2-Mbps only and 3-Mbps", 0x3, 0x3, 0x2, {{2, 229}, {4, 197}, {5, 166}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ResetState();
    Streams(r.open, r.edr2, r.edr3);
    const tBTUI_AV_OPEN o = LineSpeeds(229, 166, 128);
    btui_codec_set_line_speeds(&o);
    EXPECT_EQ(btui_codec_status().bit_rate, 229);
    for (const auto& [level, rate] : r.steps) {
      btui_codec_update_busy_level(level);
      EXPECT_EQ(btui_codec_status().bit_rate, rate) << "level " << int(level);
    }
    EXPECT_TRUE(g_sent.empty());
  }
}

// Before a stream set line speeds every rate is 0: no level changes anything, and the stored level
// still follows the events.
TEST_F(MediaBusyLevelTest, NothingChangesBeforeLineSpeeds) {
  Streams(0x3, 0x2, 0x2);
  TraceLines traces;
  for (UINT8 level : {UINT8{2}, UINT8{7}, UINT8{255}}) btui_codec_update_busy_level(level);
  EXPECT_EQ(btui_codec_status().bit_rate, 0);
  EXPECT_EQ(btui_codec_get_busy_level(), 7);
  for (const std::string& t : traces.TakeTexts()) EXPECT_EQ(t.find("update_bit_rate1"), std::string::npos) << t;
}

// With the WAV encoder open the new rate goes to it.
TEST_F(MediaBusyLevelTest, RateGoesToTheWavEncoder) {
  btui_cfg.av_included = 1;
  btui_cfg.av_use_player = 0;
  const tBTUI_AV_OPEN o = LineSpeeds(229, 166, 128);
  btui_av_wav_cb.is_open = 1;  // the encoder exists (no stream bound: it only keeps the rate)
  btui_codec_set_line_speeds(&o);
  Streams(0x3, 0x2, 0x2);
  TraceLines traces;
  btui_codec_update_busy_level(2);
  const std::vector<std::string> t = traces.TakeTexts();
  EXPECT_NE(std::find(t.begin(), t.end(), "btui_av_wav_update_bit_rate1:197"), t.end());
  EXPECT_EQ(btui_av_wav_cb.bit_rate, 197);
  btui_av_wav_cb.is_open = 0;
}

// On the lite stack the level goes out in a record of op code 3 and the encoder keeps its rate; the
// platform's stub send fails, which is traced.
TEST_F(MediaBusyLevelTest, LiteStackGetsTheLevel) {
  Streams(0x3, 0x2, 0x2);
  const tBTUI_AV_OPEN o = LineSpeeds(229, 166, 128);
  btui_codec_set_line_speeds(&o);
  btui_cb.switch_state[BTAPP_DM_SWITCHED] = 1;
  btui_cb.switch_state[BTAPP_DM_PENDING_SWITCH] = BTAPP_DM_SWITCH_TO_MM;
  TraceLines traces;
  btui_codec_update_busy_level(3);
  EXPECT_EQ(btui_codec_status().bit_rate, 229);
  EXPECT_EQ(btui_codec_get_busy_level(), 3);
  ASSERT_EQ(g_sent.size(), 1u);
  ASSERT_EQ(g_sent[0].size(), sizeof(tBTUI_AV_SYNC_MSG));
  EXPECT_EQ(g_sent[0][0], BTUI_AV_SYNC_OP_BUSY);
  EXPECT_EQ(g_sent[0][1], 3);
  const std::vector<std::string> t = traces.TakeTexts();
  EXPECT_NE(std::find(t.begin(), t.end(), "btui_codec_update_busy_level(3) - set to lite stack"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "btui_av_send_sync_request failed"), t.end());
  // Back on the full stack the stored level applies.
  btui_cb.switch_state[BTAPP_DM_SWITCHED] = 0;
  btui_codec_update_busy_level(255);
  EXPECT_EQ(btui_codec_status().bit_rate, 166);
  EXPECT_EQ(g_sent.size(), 1u);
}

// The device manager's busy-level event reaches the codec through the entry the media install fills.
TEST_F(MediaBusyLevelTest, DeviceManagerEventReachesTheCodec) {
  btui_av_media_seam_install();
  Streams(0x3, 0x2, 0x2);
  const tBTUI_AV_OPEN o = LineSpeeds(229, 166, 128);
  btui_codec_set_line_speeds(&o);
  tBTA_DM_SEC data = {};
  data.busy_level.level = 2;
  btapp_dm_security_cback(BTA_DM_BUSY_LEVEL_EVT, &data);
  EXPECT_EQ(btui_codec_get_busy_level(), 2);
  EXPECT_EQ(btui_codec_status().bit_rate, 197);
  btapp_dm_ui = {};
}

// ----- Capture ---------------------------------------------------------------------------------------

// A wave-in device that records a 1 kHz sine at 44.1 kHz. It fills one queued buffer per Step() and
// gives it back through the callback; Step() then waits until the codec has queued that buffer
// again, so the test sees every buffer encoded in turn.
class SineWaveIn : public os::WaveIn {
 public:
  SineWaveIn(int channels, os::WaveInCallback cback, void* context)
      : channels_(channels), cback_(cback), context_(context) {}

  uint32_t Prepare(os::WaveHeader* h) override {
    h->flags.fetch_or(os::kWaveHdrPrepared);
    return os::kWaveOk;
  }
  uint32_t Unprepare(os::WaveHeader* h) override {
    if (h->flags.load() & os::kWaveHdrInQueue) return os::kWaveErrStillPlaying;
    h->flags.fetch_and(~os::kWaveHdrPrepared);
    return os::kWaveOk;
  }
  uint32_t AddBuffer(os::WaveHeader* h) override {
    std::lock_guard<os::Mutex> lock(mu_);
    h->flags.store((h->flags.load() | os::kWaveHdrInQueue) & ~os::kWaveHdrDone);
    queue_.push_back(h);
    cv_.notify_all();
    return os::kWaveOk;
  }
  uint32_t Start() override { return os::kWaveOk; }
  uint32_t Stop() override { return os::kWaveOk; }
  uint32_t Reset() override {
    std::deque<os::WaveHeader*> back;
    {
      std::lock_guard<os::Mutex> lock(mu_);
      back.swap(queue_);
    }
    for (os::WaveHeader* h : back) GiveBack(h, 0);
    return os::kWaveOk;
  }
  uint32_t Close() override {
    std::lock_guard<os::Mutex> lock(mu_);
    return queue_.empty() ? os::kWaveOk : os::kWaveErrStillPlaying;
  }

  // Records one buffer; false when none was queued.
  bool Step() {
    os::WaveHeader* h;
    size_t queued;
    {
      std::unique_lock<os::Mutex> lock(mu_);
      if (queue_.empty()) return false;
      h = queue_.front();
      queue_.pop_front();
      queued = queue_.size();
    }
    auto* p = static_cast<INT16*>(h->data);
    for (uint32_t i = 0; i < h->length / 2; i += channels_, ++sample_) {
      const double v = 12000.0 * std::sin(2.0 * kPi * 1000.0 * sample_ / 44100.0);
      for (int c = 0; c < channels_; ++c) p[i + c] = static_cast<INT16>(std::lround(v));
    }
    GiveBack(h, h->length);
    std::unique_lock<os::Mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return queue_.size() > queued; });
  }

 private:
  void GiveBack(os::WaveHeader* h, uint32_t recorded) {
    h->recorded = recorded;
    h->flags.store((h->flags.load() & ~os::kWaveHdrInQueue) | os::kWaveHdrDone);
    cback_(os::WaveInMsg::kData, h, context_);
  }

  const int channels_;
  const os::WaveInCallback cback_;
  void* const context_;
  os::Mutex mu_;
  os::CondVar cv_;
  std::deque<os::WaveHeader*> queue_;
  long sample_ = 0;
};

class SineSystem : public os::WaveInSystem {
 public:
  uint32_t NumDevs() override { return 1; }
  uint32_t GetDevCaps(uint32_t, os::WaveInCaps*) override { return os::kWaveOk; }
  uint32_t QueryFormat(uint32_t, const os::WaveFormat& f) override {
    format = f;
    return query_result;
  }
  uint32_t Open(uint32_t, const os::WaveFormat& f, os::WaveInCallback cback, void* context,
                std::unique_ptr<os::WaveIn>* device) override {
    auto d = std::make_unique<SineWaveIn>(f.channels, cback, context);
    last = d.get();
    *device = std::move(d);
    return os::kWaveOk;
  }
  std::string ErrorText(uint32_t) override { return error_text; }

  os::WaveFormat format;
  uint32_t query_result = os::kWaveOk;
  std::string error_text = "no error";
  SineWaveIn* last = nullptr;
};

class MediaCaptureTest : public MediaBusyLevelTest {
 protected:
  void SetUp() override {
    MediaBusyLevelTest::SetUp();
    os::SetWaveInSystem(&system_);
  }
  void TearDown() override {
    btui_codec_reset();
    os::SetWaveInSystem(nullptr);
    MediaBusyLevelTest::TearDown();
  }

  SineSystem system_;
  testsupport::TempFolder dir_{"media-capture"};
};

#if !defined(_WIN32)
// The samples of an AU file sbcdec wrote (big-endian 16-bit).
std::vector<INT16> ReadAu(const std::string& path) {
  const Bytes b = media_tools::ReadBytes(path);
  std::vector<INT16> pcm;
  if (b.size() < 24) return pcm;
  const size_t start = static_cast<size_t>(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7];
  for (size_t at = start; at + 1 < b.size(); at += 2) pcm.push_back(static_cast<INT16>(b[at] << 8 | b[at + 1]));
  return pcm;
}

TEST_F(MediaCaptureTest, SineEncodesAndDecodesToTheSine) {
  REQUIRE_MEDIA_TOOL("sbcdec");
  struct Row {
    const char* what;
    UINT8 ch_mode;
    int channels;
  };
  const Row rows[] = {{"joint stereo", A2D_SBC_IE_CH_MD_JOINT, 2}, {"mono", A2D_SBC_IE_CH_MD_MONO, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    static std::atomic<int> ready;
    ready = 0;
    Streams(0x1, 0, 0);
    tBTUI_AV_OPEN o = LineSpeeds(229, 166, 128);
    o.p_cback = [](UINT8 n) { ready += n; };
    o.offset = kOffset;
    o.mtu = 672;
    o.pool_id = kPool;
    o.q_limit = 100;
    o.cur_cie.sbc = {A2D_SBC_IE_SAMP_FREQ_44, r.ch_mode, A2D_SBC_IE_BLOCKS_16, A2D_SBC_IE_SUBBAND_8,
                     A2D_SBC_IE_ALLOC_MD_L, 53, 2};
    const UINT16 pool_free = GKI_poolfreecount(kPool);
    btui_codec_open(&o);
    ASSERT_NE(system_.last, nullptr);
    EXPECT_EQ(system_.format.channels, r.channels);
    EXPECT_EQ(system_.format.samples_per_sec, 44100u);
    EXPECT_EQ(system_.format.bits_per_sample, 16);
    const tBTUI_CODEC_STATUS s = btui_codec_status();
    EXPECT_EQ(s.state, BTUI_CODEC_ST_OPEN);
    EXPECT_EQ(s.bit_rate, 229);
    EXPECT_EQ(s.bytes_per_frame, 16 * 8 * 2 * r.channels);
    EXPECT_GE(s.frames_per_pkt, 1);
    EXPECT_LE(s.out_q_max, BTUI_CODEC_MAX_Q);
    btui_codec_start();

    // Half a second of sine, the packets taken as the stream would.
    constexpr int kBufs = 25;
    Bytes frames;
    int packets = 0, frame_count = 0;
    // Each buffer's packets are complete once the thread called the data-ready callback.
    const auto step = [&] {
      const int before = ready.load();
      if (!system_.last->Step()) return false;
      for (int spin = 0; spin < 3000000 && ready.load() == before; ++spin) std::this_thread::yield();
      return ready.load() > before;
    };
    for (int i = 0; i < kBufs; ++i) {
      ASSERT_TRUE(step()) << "buffer " << i;
      while (BT_HDR* p = btui_codec_readbuf()) {
        const UINT8* d = reinterpret_cast<const UINT8*>(p + 1) + p->offset;
        EXPECT_EQ(p->offset, kOffset);
        EXPECT_LE(p->len + 1, o.mtu);
        EXPECT_LE(p->layer_specific, s.frames_per_pkt);
        EXPECT_EQ(p->event, 16 * 8 * p->layer_specific);
        frames.insert(frames.end(), d, d + p->len);
        frame_count += p->layer_specific;
        ++packets;
        GKI_freebuf(p);
      }
    }
    EXPECT_GT(ready, 0);
    EXPECT_EQ(frame_count, kBufs * static_cast<int>(BTUI_CODEC_BUF_SIZE) / s.bytes_per_frame);

    // Packets left in the queue and a buffer recorded at the end go with the close.
    ASSERT_TRUE(step());
    TraceLines traces;
    btui_codec_close();
    EXPECT_EQ(btui_codec_status().state, BTUI_CODEC_ST_CLOSED);
    for (const std::string& t : traces.TakeTexts()) EXPECT_EQ(t.find("Err "), std::string::npos) << t;
    EXPECT_EQ(GKI_poolfreecount(kPool), pool_free);
    EXPECT_EQ(btui_codec_readbuf(), nullptr);

    const std::string sbc = dir_.File("cap.sbc"), au = dir_.File("cap.au");
    media_tools::WriteBytes(sbc, frames);
    media_tools::Shell("sbcdec -f " + au + " " + sbc);
    const std::vector<INT16> pcm = ReadAu(au);
    ASSERT_EQ(pcm.size(), static_cast<size_t>(frame_count) * 128 * r.channels);
    // The first channel's rising zero crossings after the filter's delay: 1 kHz within 1%.
    std::vector<double> ups;
    const size_t skip = 1024;
    for (size_t i = skip + r.channels; i < pcm.size(); i += r.channels) {
      const INT16 a = pcm[i - r.channels], b = pcm[i];
      if (a < 0 && b >= 0) ups.push_back((i / r.channels) - static_cast<double>(b) / (b - a));
    }
    ASSERT_GT(ups.size(), 100u);
    const double hz = 44100.0 * (ups.size() - 1) / (ups.back() - ups.front());
    EXPECT_NEAR(hz, 1000.0, 10.0);
    const INT16 peak = *std::max_element(pcm.begin() + skip, pcm.end());
    EXPECT_NEAR(peak, 12000, 1500);
    system_.last = nullptr;
  }
}
#endif

// A format the device refuses: the step and code, then the device's text in lines of 92
// characters, cut at 184; no device is opened and close has nothing to end.
TEST_F(MediaCaptureTest, WaveInFailureIsTracedWithTheDeviceText) {
  system_.query_result = os::kWaveErrBadFormat;
  system_.error_text = std::string(92, 'a') + std::string(92, 'b') + "cut";
  tBTUI_AV_OPEN o = LineSpeeds(229, 166, 128);
  o.mtu = 672;
  o.pool_id = kPool;
  o.cur_cie.sbc = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_MONO, A2D_SBC_IE_BLOCKS_16, A2D_SBC_IE_SUBBAND_8,
                   A2D_SBC_IE_ALLOC_MD_L, 53, 2};
  TraceLines traces;
  btui_codec_open(&o);
  EXPECT_EQ(system_.last, nullptr);
  EXPECT_EQ(system_.format.channels, 1);
  btui_codec_close();
  EXPECT_EQ(btui_codec_status().state, BTUI_CODEC_ST_CLOSED);
  std::vector<std::string> t = traces.TakeTexts();
  const auto at = std::find(t.begin(), t.end(), "Err open.fmt: 32");
  ASSERT_NE(at, t.end());
  ASSERT_GE(t.end() - at, 3);
  EXPECT_EQ(at[1], "waveIn error: " + std::string(92, 'a'));
  EXPECT_EQ(at[2], "  " + std::string(92, 'b'));
}

// An MTU that holds no frame closes the stream and opens no device.
TEST_F(MediaCaptureTest, MtuWithoutRoomForAFrame) {
  tBTUI_AV_OPEN o = LineSpeeds(229, 166, 128);
  o.mtu = 40;
  o.pool_id = kPool;
  o.cur_cie.sbc = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16, A2D_SBC_IE_SUBBAND_8,
                   A2D_SBC_IE_ALLOC_MD_L, 53, 2};
  TraceLines traces;
  btui_codec_open(&o);
  const std::vector<std::string> t = traces.TakeTexts();
  EXPECT_NE(std::find(t.begin(), t.end(), "peer MTU too small:40. Closing connection!!"), t.end());
  EXPECT_EQ(system_.last, nullptr);
  EXPECT_EQ(btui_codec_status().frames_per_pkt, 1);
}

}  // namespace
