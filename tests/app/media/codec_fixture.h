// What the codec-module tests and the media fuzzer set up alike: the file-play control with
// do-nothing call-outs that count its moves to the next item, the stream's open parameters as the
// AV source gives them, and a fixture file in a test folder.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_file.h"
#include "app/media/btui_av_play.h"
#include "app/profiles/btapp_rc.h"
#include "base/bt_types.h"
#include "gki/gki.h"

namespace codec_fixture {

// The control's moves to the next item since the last SetUpControl (or reset by the test).
inline int next_items = 0;

// GKI running and unlocked; the control's state cleared; every call-out a no-op but the codec
// information the control asks for only when it opens the next item, which counts in next_items.
inline void SetUpControl() {
  GKI_init();
  GKI_unlock();
  std::memset(&btui_av_file_cb, 0, sizeof btui_av_file_cb);
  btapp_rc_cb.play_count = 0;
  btui_av_calls_reset();
  tBTUI_AV_CALLS& c = btui_av_calls;
  c.send_notification = [](UINT8) {};
  c.set_play_status = [](UINT8) {};
  c.send_mmi_event = [](UINT16) {};
  c.start_stream = [] {};
  c.stop_stream = [] {};
  c.av_stop = [](BOOLEAN) {};
  c.set_file_codec_info = [](const UINT8*) {};
  c.get_cur_codec_info = []() -> const UINT8* {
    ++next_items;
    static const UINT8 info[10] = {6, 0, 0};
    return info;
  };
  c.update_busy_level = [](UINT8) {};
  next_items = 0;
}

// A stream with `offset` bytes before the payload, `mtu`, buffers from `pool` and an empty out
// queue of at most `q_limit` packets.
inline void InitOpen(tBTUI_AV_OPEN* p_open, UINT16 offset, UINT16 mtu, UINT8 pool, UINT8 q_limit = 100) {
  *p_open = {};
  p_open->offset = offset;
  p_open->mtu = mtu;
  p_open->pool_id = pool;
  p_open->q_limit = q_limit;
  GKI_init_queue(&p_open->out_q);
}

// Sets the error indicator of `f`, a stream open for reading only, as a failed read does: a write
// to it fails. Whether the indicator is now set.
inline bool FailStream(std::FILE* f) {
  std::fputc(0, f);
  return std::ferror(f) != 0;
}

}  // namespace codec_fixture
