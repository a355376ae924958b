// The SBC test-file module's cost: CPU time per second of streamed SBC (packetising only: whole
// frames into 672-byte-MTU packets on the out queue, handed back to the pool as the AV source
// would, which is counted too; its debug traces off), beside reading the same file with
// std::fread in 4 KiB blocks, in the same run; thread CPU time, best of five. Fails (exit 1) when
// the module costs more than twice the plain read, or when a tick after the first ones allocates
// (counted by the replaced operator new below).
//
// The WAV module's path from PCM to SBC packets (44.1 kHz joint stereo, bitpool 53: the ticks and
// the encoder thread's pass, run here on this thread) beside sbcenc encoding the same PCM (its CPU
// as a child process), same run, best of three; fails when ours costs more than 1.5 times sbcenc's
// or allocates after the first ticks. The up-sampler's throughput from 11,025 Hz to 44.1 kHz is
// reported.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_play.h"
#include "app/media/btui_av_sbc.h"
#include "app/media/btui_av_wav.h"
#include "codec/pcm/av_media.h"
#include "base/trace.h"
#include "gki/gki.h"
#include "os/fs.h"

namespace {

std::atomic<long> g_news{0};
bool g_ended = false;

constexpr int kFrames = 344 * 120;  // two minutes of 44.1 kHz joint stereo, 16 blocks, 8 subbands
constexpr int kFrameLen = 119;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

double ReadBlocks(const std::string& path) {
  const double t0 = CpuSeconds();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  static char block[4096];
  size_t n, total = 0;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) total += n + static_cast<unsigned char>(block[0]);
  std::fclose(f);
  const double s = CpuSeconds() - t0;
  if (total == 0) std::printf("nothing read\n");
  return s;
}

// CPU seconds of streaming the whole file; *p_steady_news gets the allocations after tick 10.
double Stream(const std::string& path, long* p_steady_news) {
  UINT8 info[10];
  if (btui_av_sbc_read_cfg(path.c_str(), info) != 0) std::exit(2);
  tBTUI_AV_OPEN open{};
  open.offset = 13;
  open.mtu = 672;
  open.pool_id = 3;
  open.q_limit = 100;
  GKI_init_queue(&open.out_q);
  std::memcpy(open.cur_codec_info, info, sizeof info);
  std::memcpy(open.peer_codec_info, info, sizeof info);
  btui_av_sbc_open(&open, info);
  UINT32 ms;
  btui_av_sbc_time(&ms);
  g_ended = false;
  long news_at_10 = 0;
  const double t0 = CpuSeconds();
  for (long t = 0; !g_ended; ++t) {
    if (t == 10) news_at_10 = g_news.load();
    btui_av_sbc_tmr_cback();
    while (void* p = GKI_dequeue(&open.out_q)) GKI_freebuf(p);
  }
  const double s = CpuSeconds() - t0;
  *p_steady_news = g_news.load() - news_at_10;
  btui_av_sbc_close();
  return s;
}

constexpr int kWavSeconds = 60;
constexpr UINT32 kRate = 44100;

double ChildCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The same tone as a WAV file and as an AU file (big-endian samples) for sbcenc.
void WriteTone(const std::string& wav, const std::string& au) {
  const UINT32 frames = kWavSeconds * kRate;
  std::vector<unsigned char> le, be;
  le.reserve(frames * 4);
  be.reserve(frames * 4);
  for (UINT32 i = 0; i < frames; ++i) {
    const auto v = static_cast<UINT16>(static_cast<INT16>((i * 37) % 20000) - 10000);
    for (int c = 0; c < 2; ++c) {
      le.insert(le.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
      be.insert(be.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
    }
  }
  auto put = [](std::vector<unsigned char>& h, UINT32 v, bool big) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<unsigned char>(v >> (8 * (big ? 3 - i : i))));
  };
  std::vector<unsigned char> h = {'R', 'I', 'F', 'F'};
  put(h, 36 + frames * 4, false);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0});
  put(h, kRate, false);
  put(h, kRate * 4, false);
  h.insert(h.end(), {4, 0, 16, 0, 'd', 'a', 't', 'a'});
  put(h, frames * 4, false);
  std::FILE* f = std::fopen(wav.c_str(), "wb");
  std::fwrite(h.data(), 1, h.size(), f);
  std::fwrite(le.data(), 1, le.size(), f);
  std::fclose(f);
  std::vector<unsigned char> a = {'.', 's', 'n', 'd'};
  put(a, 24, true);
  put(a, frames * 4, true);
  put(a, 3, true);  // 16-bit linear
  put(a, kRate, true);
  put(a, 2, true);
  f = std::fopen(au.c_str(), "wb");
  std::fwrite(a.data(), 1, a.size(), f);
  std::fwrite(be.data(), 1, be.size(), f);
  std::fclose(f);
}

// CPU seconds of encoding the whole WAV file into packets; *p_steady_news the allocations after
// tick 10, *p_frames the frames sent.
double StreamWav(const std::string& path, long* p_steady_news, long* p_frames) {
  btui_av_wav_init1(nullptr);
  UINT8 info[10];
  if (btui_av_wav_read_cfg(path.c_str(), info) != 0) std::exit(2);
  tBTUI_AV_OPEN open{};
  open.offset = 13;
  open.mtu = 672;
  open.pool_id = 3;
  open.q_limit = 100;
  open.line_speed_normal = 328;  // bitpool 53
  GKI_init_queue(&open.out_q);
  btui_av_wav_cb.p_open = &open;
  btui_av_wav_cb.is_open = 1;
  btui_av_wav_cb.payload_offset = 14;
  btui_av_wav_init1_sbc(&btui_av_wav_cb.sbc);
  btui_av_wav_time(nullptr);
  g_ended = false;
  long news_at_10 = 0;
  *p_frames = 0;
  const double t0 = CpuSeconds();
  for (long t = 0; !g_ended && (btui_av_wav_cb.p_file != nullptr || btui_av_wav_get_ready_buf() != nullptr); ++t) {
    if (t == 10) news_at_10 = g_news.load();
    btui_av_wav_timer_cback();
    btui_av_wav_encode_ready();
    while (void* p = GKI_dequeue(&open.out_q)) {
      *p_frames += static_cast<BT_HDR*>(p)->layer_specific;
      GKI_freebuf(p);
    }
  }
  const double s = CpuSeconds() - t0;
  *p_steady_news = g_news.load() - news_at_10;
  btui_av_wav_close();
  return s;
}

// Output bytes per CPU second of the up-sampler from 11,025 Hz 16-bit stereo to 44.1 kHz.
double UpSampleBytesPerSecond() {
  static UINT8 in[4608];
  static UINT8 out[4 * sizeof in + 16];
  for (size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<UINT8>(i * 13);
  bta_av_sbc_init_up_sample(11025, 44100, 16, 2);
  double made = 0;
  const double t0 = CpuSeconds();
  for (int i = 0; i < 20000; ++i) {
    UINT32 used = 0;
    made += bta_av_sbc_resample(in, out, sizeof in, sizeof out, &used);
  }
  return made / (CpuSeconds() - t0);
}

}  // namespace

void* operator new(size_t size) {
  ++g_news;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

int main() {
  // Packetising only: the module's debug traces are not written.
  appl_trace_level = BT_TRACE_LEVEL_WARNING;
  GKI_init();
  GKI_unlock();
  btui_av_calls_reset();
  tBTUI_AV_CALLS& c = btui_av_calls;
  c.send_notification = [](UINT8) {};
  c.set_play_status = [](UINT8) {};
  c.send_mmi_event = [](UINT16) {};
  c.set_file_codec_info = [](const UINT8*) {};
  c.get_cur_codec_info = []() -> const UINT8* {
    g_ended = true;
    static const UINT8 info[10] = {6, 0, 0};
    return info;
  };
  c.update_busy_level = [](UINT8) {};

  const std::string path = os::TempFolder() + "corvane-media-bench-" + std::to_string(os::ProcessId()) + ".sbc";
  {
    std::vector<unsigned char> file;
    file.reserve(static_cast<size_t>(kFrames) * kFrameLen);
    for (int i = 0; i < kFrames; ++i) {
      file.insert(file.end(), {0x9C, 0xBD, 53});
      for (int j = 3; j < kFrameLen; ++j) file.push_back(static_cast<unsigned char>(i + j));
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  double best_read = 1e9, best_stream = 1e9;
  long steady_news = 0;
  for (int run = 0; run < 5; ++run) {
    best_read = std::min(best_read, ReadBlocks(path));
    long news = 0;
    best_stream = std::min(best_stream, Stream(path, &news));
    steady_news += news;
  }
  std::remove(path.c_str());
  const double media_s = kFrames * 128.0 / 44100;
  std::printf("file: %d frames of %d bytes, %.0f s of audio\n", kFrames, kFrameLen, media_s);
  std::printf("fread 4 KiB blocks: %.3f ms CPU (%.1f us per second of audio)\n", best_read * 1e3,
              best_read * 1e6 / media_s);
  std::printf("SBC module:         %.3f ms CPU (%.1f us per second of audio)\n", best_stream * 1e3,
              best_stream * 1e6 / media_s);
  const double ratio = best_stream / best_read;
  std::printf("ratio: %.2f (at most 2.0), allocations after the first ticks: %ld\n", ratio, steady_news);

  const std::string base = os::TempFolder() + "corvane-media-bench-" + std::to_string(os::ProcessId());
  const std::string wav = base + ".wav", au = base + ".au", sbc = base + ".sbc";
  WriteTone(wav, au);
  double best_wav = 1e9, best_enc = 1e9;
  long wav_news = 0, frames = 0;
  bool have_sbcenc = true;
  for (int run = 0; run < 3; ++run) {
    long news = 0;
    best_wav = std::min(best_wav, StreamWav(wav, &news, &frames));
    wav_news += news;
    const double c0 = ChildCpuSeconds();
    have_sbcenc = std::system(("sbcenc -s 8 -b 53 -B 16 -j " + au + " > " + sbc).c_str()) == 0 && have_sbcenc;
    best_enc = std::min(best_enc, ChildCpuSeconds() - c0);
  }
  std::remove(wav.c_str());
  std::remove(au.c_str());
  std::remove(sbc.c_str());
  std::printf("WAV -> SBC: %ld frames of %d s of audio: %.3f ms CPU (real-time factor %.5f)\n", frames, kWavSeconds,
              best_wav * 1e3, best_wav / kWavSeconds);
  std::printf("sbcenc:     %.3f ms CPU (real-time factor %.5f)%s\n", best_enc * 1e3, best_enc / kWavSeconds,
              have_sbcenc ? "" : " (sbcenc failed or is missing)");
  const double wav_ratio = best_enc > 0 ? best_wav / best_enc : 1e9;
  std::printf("ratio: %.2f (at most 1.5), allocations after the first ticks: %ld\n", wav_ratio, wav_news);
  std::printf("up-sampler 11,025 -> 44,100 Hz: %.1f MB of output per CPU second\n", UpSampleBytesPerSecond() / 1e6);
  GKI_shutdown();
  const bool sbc_ok = ratio <= 2.0 && steady_news == 0;
  const bool wav_ok = have_sbcenc && wav_ratio <= 1.5 && wav_news == 0;
  return sbc_ok && wav_ok ? 0 : 1;
}
