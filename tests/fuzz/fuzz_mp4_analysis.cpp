// MP4 and M4A test files come from a folder anyone can write: whatever bytes the file holds, both
// analysis variants walk it, the M4A module's ticks queue only packets within the stream's packet
// size and end the item instead of spinning, the MP4 video module's reads stay within the buffer
// they are given, and MIDI data lands only in the extract folder under the (temporary) executable
// folder.
//
// Input: an MTU byte, then the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/media/btui_av_m4a.h"
#include "app/media/btui_av_mp4v.h"
#include "app/profiles/btapp_rc.h"
#include "gki/gki.h"
#include "host/host_paths.h"
#include "os/fs.h"
#include "tests/app/media/codec_fixture.h"

namespace {

constexpr UINT8 kPool = 3;
constexpr int kMaxTicks = 200;
constexpr int kMaxReads = 200;
constexpr UINT32 kVideoBuf = 4096;
constexpr int kMidiNames = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string folder, path;
  if (path.empty()) {
    codec_fixture::SetUpControl();
    folder = os::TempFolder() + "corvane-fuzz-mp4-analysis-" + std::to_string(os::ProcessId());
    os::MakeDirectory(folder);
    folder += os::PathSeparator();
    host::SetExecutableFolderForTest(folder);
    path = folder + "in.mp4";  // both variants take "mp4"
  }
  if (size < 1) return 0;
  std::FILE* f = os::OpenFile(path, "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  // The extracted MIDI data of the last input, so that every input may write its own.
  for (int i = 0; i < kMidiNames; ++i)
    os::RemoveFile(folder + "test_files/av/extract/stream" + std::to_string(i) + ".raw");

  std::memset(&btui_av_file_cb, 0, sizeof btui_av_file_cb);
  btapp_rc_cb.play_count = 0;
  codec_fixture::next_items = 0;
  btui_av_m4a_init(nullptr);
  tBTUI_AV_OPEN open;
  codec_fixture::InitOpen(&open, 13, static_cast<UINT16>(40 + data[0] * 4), kPool, 5);
  UINT8 info[10] = {};
  if (btui_av_m4a_read_cfg(path.c_str(), info) == 0) {
    btui_av_m4a_open(&open, info);
    const UINT16 room = GKI_get_pool_bufsize(kPool);
    for (int t = 0; t < kMaxTicks && codec_fixture::next_items == 0; ++t) {
      btui_av_m4a_tmr_cback();
      while (auto* p = static_cast<BT_HDR*>(GKI_dequeue(&open.out_q))) {
        if (p->len > open.mtu || p->offset + p->len + sizeof(BT_HDR) > room) __builtin_trap();
        GKI_freebuf(p);
      }
    }
    // A track of at most kMaxTicks samples has moved on by now.
    if (btui_av_m4a_cb.tbl.last + 2 < kMaxTicks && codec_fixture::next_items == 0) __builtin_trap();
  }
  btui_av_m4a_close();

  btui_av_mp4v_init();
  if (btui_av_mp4v_read_cfg(path.c_str(), info) == 0) {
    static UINT8 buf[kVideoBuf];
    for (int r = 0; r < kMaxReads; ++r) {
      UINT32 ts = 0;
      if (r % 5 == 4) btui_av_mp4v_skip(static_cast<UINT8>(r));
      const UINT16 n = btui_av_mp4v_read(buf, sizeof buf, &ts);
      if (n > sizeof buf) __builtin_trap();
    }
  }
  btui_av_mp4v_close();
  return 0;
}
