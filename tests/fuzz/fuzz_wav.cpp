// Test files come from a folder anyone can write: whatever bytes a WAV file holds, the header walk,
// the SBC configuration and the PCM reads (through the up-sampler or not) stay within their
// buffers, never give more than asked, and reach the end of the data; a few encoder ticks (the
// encoder thread's pass run here) give packets within the MTU and the pool buffer.
//
// Input: the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/media/btui_av_wav.h"
#include "gki/gki.h"
#include "os/fs.h"
#include "tests/app/media/codec_fixture.h"

namespace {

constexpr int kMaxReads = 200;
constexpr UINT32 kRead = 4 * 1000 + 4;
constexpr UINT8 kPool = 3;
constexpr UINT16 kMtu = 672;
constexpr int kTicks = 8;

// A few ticks, each followed by the encoder's pass; every packet checked and freed.
void EncodeTicks(const char* p_path) {
  tBTUI_AV_OPEN open;
  codec_fixture::InitOpen(&open, 13, kMtu, kPool, 5);
  open.line_speed_normal = 328;
  UINT8 info[10] = {};
  // A tag-37 coded file goes to the tag-37 module, which its own fuzzer covers.
  if (btui_av_wav_read_cfg(p_path, info) != 0 || btui_av_wav_cb.tag37) return;
  btui_av_wav_cb.p_open = &open;
  btui_av_wav_cb.is_open = 1;
  btui_av_wav_cb.payload_offset = 14;
  btui_av_wav_init1_sbc(&btui_av_wav_cb.sbc);
  btui_av_wav_time(nullptr);
  const UINT16 room = GKI_get_pool_bufsize(kPool);
  for (int t = 0; t < kTicks && codec_fixture::next_items == 0; ++t) {
    btui_av_wav_timer_cback();
    btui_av_wav_encode_ready();
    while (auto* p = static_cast<BT_HDR*>(GKI_dequeue(&open.out_q))) {
      if (p->len > kMtu || p->offset + p->len > room) __builtin_trap();
      GKI_freebuf(p);
    }
  }
  btui_av_wav_close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path;
  if (path.empty()) {
    codec_fixture::SetUpControl();
    path = os::TempFolder() + "corvane-fuzz-wav-" + std::to_string(os::ProcessId());
  }
  codec_fixture::next_items = 0;
  std::FILE* f = os::OpenFile(path, "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  btui_av_wav_init1(nullptr);
  UINT8 info[10] = {};
  if (btui_av_wav_read_cfg(path.c_str(), info) == 0 && !btui_av_wav_cb.tag37) {
    UINT32 ms = 0;
    btui_av_wav_time(&ms);
    if (ms == 0) __builtin_trap();
    static UINT8 buf[kRead];
    UINT64 total = 0;
    int reads = 0;
    for (; reads < kMaxReads; ++reads) {
      const UINT32 n = btui_av_wav_read_data(buf, kRead);
      if (n > kRead) __builtin_trap();
      if (btui_av_wav_cb.resample != 0 && n % 4 != 0) __builtin_trap();
      if (n == 0) break;
      total += n;
    }
    // Without resampling the reads give exactly the data chunk's bytes.
    if (reads < kMaxReads && btui_av_wav_cb.resample == 0 && total != btui_av_wav_cb.data_size) __builtin_trap();
  }
  btui_av_wav_close();
  EncodeTicks(path.c_str());
  return 0;
}
