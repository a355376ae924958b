#include "app/profiles/btapp_mix.h"

#include <cstring>

#include "bta/sys/bta_sys.h"

tBTAPP_MIX_CB btapp_mix_cb;

UINT32 btapp_mix_get_burst_size(UINT32 requested) {
  return btapp_mix_cb.file.p_file != nullptr ? requested : 0;
}

BOOLEAN btapp_mix_fill_burst_data(UINT8* p_buf, UINT32 size) {
  tBTAPP_MIX_FILE& f = btapp_mix_cb.file;
  if (f.p_file == nullptr) {
    APPL_TRACE_ERROR("btapp_mix_fill_burst_data: File not open");
    return TRUE;
  }
  UINT32 done = 0;
  while (done < size) {
    if (f.pos >= f.end) {
      // Nothing between the loop start and the end (a tag with no media after it): going round
      // would never fill the buffer.
      if (f.loop_start >= f.end) break;
      f.pos = f.loop_start;
      if (std::fseek(f.p_file, static_cast<long>(f.pos), SEEK_SET) != 0) break;
    }
    const UINT32 left = f.end - f.pos;
    const UINT32 want = size - done < left ? size - done : left;
    const UINT32 n = static_cast<UINT32>(std::fread(p_buf + done, 1, want, f.p_file));
    done += n;
    f.pos += n;
    if (n != want) {
      APPL_TRACE_ERROR("btapp_mix_fill_burst_data: file read error");
      break;
    }
    if (f.pos == f.end) {
      f.pos = f.loop_start;
      if (std::fseek(f.p_file, static_cast<long>(f.pos), SEEK_SET) != 0) break;
    }
  }
  // What a read error or an empty loop left unfilled goes out as silence, not as stale bytes.
  if (done < size) std::memset(p_buf + done, 0, size - done);
  return FALSE;
}
