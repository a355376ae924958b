// UCODEC on a fresh GKI and a virtual clock, with the fake wave device, the trace lines collected,
// and SBC frames from our encoder. The test thread calls UCODEC under the stack lock, as a task
// would; the UCODEC task itself runs for mailbox buffers and device completions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/trace.h"
#include "codec/sbc/sbc_test_util.h"
#include "codec/ucodec/fake_wave_out.h"
#include "codec/ucodec/ucodec.h"
#include "gki/gki.h"
#include "os/clock.h"
#include "os/sync.h"

namespace ucodec_test {

inline os::Mutex g_trace_mu;
inline std::vector<std::string> g_trace;

inline void Observe(UINT32, const char* text) {
  std::lock_guard<os::Mutex> lock(g_trace_mu);
  g_trace.emplace_back(text);
}

inline tUCODEC_CNF SbcConfig(UINT8 sf, UINT8 mode) {
  tUCODEC_CNF c{};
  c.MediaType = UCODEC_MEDIA_AUDIO;
  c.CodecId = UCODEC_AUDIO_SBC;
  c.SampleFreq = sf;
  c.ChannelMode = mode;
  c.NumOfBlocks = 16;
  c.NumOfSubBands = 8;
  c.MaxBitPool = 53;
  c.MinBitPool = 2;
  return c;
}

inline tUCODEC_CNF CommandConfig(UINT8 codec_id, UINT8 value = 0) {
  tUCODEC_CNF c{};
  c.MediaType = UCODEC_MEDIA_AUDIO;
  c.CodecId = codec_id;
  c.volume = value;
  return c;
}

// 44.1 kHz joint stereo, 8 sub-bands, 16 blocks: 512 bytes of PCM a frame, 15 frames a PCM buffer.
constexpr int kFramesPerPcmBuffer = 15;
inline const sbc_test::EncConfig kJoint44 = {"Joint44", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 328};

inline std::vector<std::vector<UINT8>> SineFrames(size_t frames) {
  SBC_ENC_PARAMS enc = sbc_test::MakeEncoder(kJoint44);
  const auto pcm = sbc_test::MakeSignal(sbc_test::Signal::kSine, 2, frames * 128, 44100);
  return sbc_test::EncodeOurs(enc, pcm);
}

class UcodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::SetClock(&clock_);
    {
      std::lock_guard<os::Mutex> lock(g_trace_mu);
      g_trace.clear();
    }
    SetTraceObserver(Observe);
    GKI_init();
    GKI_unlock();
    os::SetWaveOutSystem(&wave_);
    ucodec_app_seams_reset();
    ASSERT_EQ(UCODEC_Init(UCODEC_ID_1), UCODEC_SUCCESS);
  }

  void TearDown() override {
    {
      GkiStackLock lock;
      ucodec_shutdown();
    }
    AwaitIdle();
    EXPECT_EQ(BuffersInUse(), 0) << "GKI buffers left behind";
    GKI_shutdown();
    os::SetWaveOutSystem(nullptr);
    ucodec_app_seams_reset();
    SetTraceObserver(nullptr);
    os::SetClock(nullptr);
  }

  static int BuffersInUse() {
    int n = 0;
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
    return n;
  }

  // Every task waits with nothing to do (the UCODEC task has taken in what was sent to it).
  static void AwaitIdle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!GKI_is_idle()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the UCODEC task did not come to rest";
      std::this_thread::yield();
    }
  }

  static BT_HDR* MakeBuf(const UINT8* data, size_t len) {
    constexpr UINT16 kOffset = 13;  // room a received media packet has in front
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + kOffset + len)));
    EXPECT_NE(p, nullptr);
    p->offset = kOffset;
    p->len = static_cast<UINT16>(len);
    if (len != 0) std::memcpy(reinterpret_cast<UINT8*>(p + 1) + kOffset, data, len);
    return p;
  }

  static std::vector<UINT8> Concat(const std::vector<std::vector<UINT8>>& frames, size_t from, size_t to) {
    std::vector<UINT8> out;
    for (size_t i = from; i < to && i < frames.size(); ++i) out.insert(out.end(), frames[i].begin(), frames[i].end());
    return out;
  }

  tUCODEC_STATUS Configure(const tUCODEC_CNF& c) {
    GkiStackLock lock;
    return UCODEC_Configure(UCODEC_ID_1, 0, &c);
  }
  tUCODEC_STATUS Write(const std::vector<UINT8>& bytes) {
    GkiStackLock lock;
    return UCODEC_WriteBuf(UCODEC_ID_1, MakeBuf(bytes.data(), bytes.size()));
  }
  // Frames [from, to) as one received buffer.
  tUCODEC_STATUS WriteFrames(const std::vector<std::vector<UINT8>>& frames, size_t from, size_t to) {
    return Write(Concat(frames, from, to));
  }
  void Call(const std::function<void()>& f) {
    GkiStackLock lock;
    f();
  }

  static void ClearTrace() {
    std::lock_guard<os::Mutex> lock(g_trace_mu);
    g_trace.clear();
  }
  static void DumpTrace() {
    std::lock_guard<os::Mutex> lock(g_trace_mu);
    for (const auto& l : g_trace) std::fprintf(stderr, "T: %s\n", l.c_str());
  }
  static int TraceCount(const std::string& text) {
    std::lock_guard<os::Mutex> lock(g_trace_mu);
    return static_cast<int>(std::count(g_trace.begin(), g_trace.end(), text));
  }
  static bool TraceHas(const std::string& part) {
    std::lock_guard<os::Mutex> lock(g_trace_mu);
    return std::any_of(g_trace.begin(), g_trace.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  // Our decoder's output for the frames, the reference for what UCODEC hands the device.
  static std::vector<INT16> Reference(const std::vector<std::vector<UINT8>>& frames, size_t from, size_t to) {
    sbc_test::OurDecoder dec(Concat(frames, from, to));
    EXPECT_EQ(dec.Init(), SBC_DEC_OK);
    dec.DecodeAll();
    return dec.pcm();
  }

  os::VirtualClock clock_;
  FakeWaveOutSystem wave_;
};

}  // namespace ucodec_test
