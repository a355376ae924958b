// Test files come from a folder anyone can write: whatever bytes a file of each codec module holds,
// read_cfg, open and the ticks read it within their buffers, queue only packets within the packet
// size the stream allows, and end the item instead of spinning.
//
// Input: a selector byte (the module: SBC, MPEG audio, tag 37, AAC), an MTU byte, then the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/media/btui_av_aac.h"
#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_m12.h"
#include "app/media/btui_av_play.h"
#include "app/media/btui_av_sbc.h"
#include "app/media/btui_av_tag37.h"
#include "app/profiles/btapp_rc.h"
#include "gki/gki.h"
#include "os/fs.h"
#include "tests/app/media/codec_fixture.h"

namespace {

constexpr UINT8 kPool = 3;
constexpr int kMaxTicks = 400;

const tBTUI_AV_FILE_IF* const kModules[4] = {&btui_av_sbc_if, &btui_av_m12_if, &btui_av_tag37_if, &btui_av_aac_if};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path;
  if (path.empty()) {
    codec_fixture::SetUpControl();
    path = os::TempFolder() + "corvane-fuzz-media-frames-" + std::to_string(os::ProcessId());
  }
  if (size < 2) return 0;
  const tBTUI_AV_FILE_IF* m = kModules[data[0] & 3];
  std::FILE* f = os::OpenFile(path, "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 2, 1, size - 2, f);
  std::fclose(f);

  std::memset(&btui_av_file_cb, 0, sizeof btui_av_file_cb);
  btapp_rc_cb.play_count = 0;
  codec_fixture::next_items = 0;
  m->init(nullptr);
  tBTUI_AV_OPEN open;
  codec_fixture::InitOpen(&open, 13, static_cast<UINT16>(40 + data[1] * 4), kPool, 5);
  UINT8 info[10] = {};
  if (m->read_cfg(path.c_str(), info) == 0) {
    m->open(&open, info);
    UINT32 ms = 0;
    m->time(&ms);
    const UINT16 room = GKI_get_pool_bufsize(kPool);
    for (int t = 0; t < kMaxTicks && codec_fixture::next_items == 0; ++t) {
      m->tmr_cback();
      if (m->info != nullptr && t == 3) {
        UINT16 secs[2];
        m->info(secs);
        m->fseek(static_cast<INT32>(data[1] & 3) - 1, static_cast<UINT8>(data[1] >> 6));
      }
      while (auto* p = static_cast<BT_HDR*>(GKI_dequeue(&open.out_q))) {
        // Every packet within its buffer and, but for the tag-37 module's fixed size, the MTU.
        if (BT_HDR_SIZE + p->offset + p->len > room) __builtin_trap();
        if (m != &btui_av_tag37_if && p->len + 12 > open.mtu) __builtin_trap();
        GKI_freebuf(p);
      }
    }
  }
  m->close();
  while (void* p = GKI_dequeue(&open.out_q)) GKI_freebuf(p);
  return 0;
}
