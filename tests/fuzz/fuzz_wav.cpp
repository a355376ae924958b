// Test files come from a folder anyone can write: whatever bytes a WAV file holds, the header walk,
// the SBC configuration and the PCM reads (through the up-sampler or not) stay within their
// buffers, never give more than asked, and reach the end of the data.
//
// Input: the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/media/btui_av_wav.h"
#include "os/fs.h"

namespace {

constexpr int kMaxReads = 200;
constexpr UINT32 kRead = 4 * 1000 + 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path;
  if (path.empty()) path = os::TempFolder() + "corvane-fuzz-wav-" + std::to_string(os::ProcessId());
  std::FILE* f = os::OpenFile(path, "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  btui_av_wav_init1(nullptr);
  UINT8 info[10] = {};
  if (btui_av_wav_read_cfg(path.c_str(), info) == 0) {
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
  return 0;
}
