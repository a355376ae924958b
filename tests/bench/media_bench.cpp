// The SBC test-file module's cost: CPU time per second of streamed SBC (packetising only: whole
// frames into 672-byte-MTU packets on the out queue, handed back to the pool as the AV source
// would, which is counted too; its debug traces off), beside reading the same file with
// std::fread in 4 KiB blocks, in the same run; thread CPU time, best of five. Fails (exit 1) when
// the module costs more than twice the plain read, or when a tick after the first ones allocates
// (counted by the replaced operator new below).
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
  GKI_shutdown();
  return ratio <= 2.0 && steady_news == 0 ? 0 : 1;
}
