// H.263 test files come from a folder anyone can write: whatever bytes the container holds, the
// reader's frames stay within the buffer it is given, each behind its 00 00 payload header, and a
// run of reads reaches the end of the file.
//
// Input: a buffer-size byte, then the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/media/btui_av_263.h"
#include "os/fs.h"

namespace {

constexpr UINT32 kMaxBuf = 2 + 255 * 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path;
  if (path.empty()) path = os::TempFolder() + "corvane-fuzz-h263-" + std::to_string(os::ProcessId()) + ".263";
  if (size < 1) return 0;
  std::FILE* f = os::OpenFile(path, "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  const UINT32 cap = 2 + data[0] * 16u;
  btui_av_263_init();
  UINT8 info[10] = {};
  if (btui_av_263_read_cfg(path.c_str(), info) == 0) {
    if (info[0] != 3 || info[1] != 0x10 || info[2] != 1 || info[3] != 0x80) __builtin_trap();
    static UINT8 buf[kMaxBuf];
    // Every read takes at least a 16-byte record header, so the file ends within this many.
    const size_t most = (size - 1) / 16 + 2;
    size_t reads = 0;
    for (;; ++reads) {
      if (reads > most) __builtin_trap();
      UINT32 ts = 0;
      const UINT16 n = btui_av_263_read(buf, cap, &ts);
      if (n == 0) break;
      if (n == BTUI_AV_263_NO_FRAME) continue;
      if (n > cap || n < 2 || buf[0] != 0 || buf[1] != 0) __builtin_trap();
    }
  }
  btui_av_263_close();
  return 0;
}
