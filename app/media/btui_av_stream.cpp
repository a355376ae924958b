/*
 * Stateless helpers for streaming a file frame by frame; the caller keeps the file state and the
 * open block between ticks.
 */
#include "app/media/btui_av_stream.h"

#include <algorithm>

#include "app/media/btui_av_play.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"

namespace {

// What the lower layers put in front of the media packet in a pool buffer.
constexpr UINT32 kPoolReserve = 102;

}  // namespace

// Each difference is guarded, since an unsigned result below zero would wrap to a huge size. An
// MTU of 672 with overhead 13 gives 659, and a 660-byte pool buffer lowers that to 558 or less.
UINT16 btui_av_stream_pkt_max(const tBTUI_AV_OPEN& open, UINT16 overhead, UINT16 payload_offset) {
  UINT32 pkt_max = open.mtu > overhead ? open.mtu - overhead : 0;
  const UINT32 pool = GKI_get_pool_bufsize(open.pool_id);
  pkt_max = std::min(pkt_max, pool > kPoolReserve ? pool - kPoolReserve : 0);
  // The frames and the payload offset must fit the buffer itself as well.
  const UINT32 used = static_cast<UINT32>(BT_HDR_SIZE) + payload_offset;
  return static_cast<UINT16>(std::min(pkt_max, pool > used ? pool - used : 0));
}

// The null test comes first because ferror needs an open stream.
bool btui_av_stream_file_ready(std::FILE* f, bool at_end, UINT8* p_state, UINT8 ended, UINT8 error) {
  if (f == nullptr || *p_state == ended || at_end) {
    APPL_TRACE_WARNING("File closed!");
    *p_state = ended;
    return false;
  }
  if (*p_state == error || std::ferror(f)) {
    APPL_TRACE_WARNING("File error!");
    *p_state = error;
    return false;
  }
  return true;
}

bool btui_av_stream_seek(std::FILE* f, INT32 seconds, long long bytes, UINT8 origin, long size) {
  if (origin == 0 && seconds >= 0 && size >= bytes) {
    return std::fseek(f, static_cast<long>(bytes), SEEK_SET) == 0;
  }
  if (origin == 1) {
    const long long to = std::ftell(f) + bytes;
    return to >= 0 && to <= size && std::fseek(f, static_cast<long>(to), SEEK_SET) == 0;
  }
  // bytes is zero or negative here: -200 in a 1000-byte file lands on 800.
  if (origin == 2 && seconds <= 0 && size >= -bytes) {
    return std::fseek(f, static_cast<long>(bytes), SEEK_END) == 0;
  }
  return false;
}

// Packets still queued after the file has ended are announced first; the next file waits for an
// empty queue.
void btui_av_stream_tick_end(tBTUI_AV_OPEN* p_open, bool file_open, void (*p_close_file)()) {
  if (!GKI_queue_is_empty(&p_open->out_q)) {
    if (p_open->p_cback != nullptr) p_open->p_cback(1);
  } else if (!file_open) {
    if (p_close_file != nullptr) p_close_file();
    btui_av_audio_next_file1();
  }
}
