#include "app/profiles/btapp_plb.h"

#include <cstring>

#include "bta/sys/bta_sys.h"

tBTAPP_PLB_CB btapp_plb_cb;

UINT32 btapp_plb_get_burst_size(UINT32 requested) {
  const tBTAPP_PLB_FILE& f = btapp_plb_cb.file;
  if (f.no_data) return 0;
  if (f.zeros_sent >= BTAPP_PLB_EOF_ZEROS) {
    APPL_TRACE_DEBUG("btapp_plb_get_burst_size : Already sent EOF zeroes");
    return 0;
  }
  const UINT32 pos = f.jump_pos != 0 ? f.jump_pos : f.pos;
  const UINT32 file_left = pos < f.end ? f.end - pos : 0;
  // The zeros already sent are taken off in every case: a request never asks for more zeros than
  // are left to send.
  const UINT32 left = file_left + BTAPP_PLB_EOF_ZEROS - f.zeros_sent;
  return requested < left ? requested : left;
}

BOOLEAN btapp_plb_fill_burst_data(UINT8* p_buf, UINT32 size) {
  tBTAPP_PLB_FILE& f = btapp_plb_cb.file;
  if (f.p_file == nullptr) {
    APPL_TRACE_ERROR("btapp_plb_fill_burst_data: File not open");
    return TRUE;
  }
  if (f.jump_pos != 0) {
    if (f.jump_pos <= f.end && std::fseek(f.p_file, static_cast<long>(f.jump_pos), SEEK_SET) == 0) {
      f.pos = f.jump_pos;
    }
    f.jump_pos = 0;
  }
  const UINT32 file_left = f.pos < f.end ? f.end - f.pos : 0;
  const UINT32 want = size < file_left ? size : file_left;
  UINT32 n = 0;
  if (want > 0) {
    n = static_cast<UINT32>(std::fread(p_buf, 1, want, f.p_file));
    if (n != want) APPL_TRACE_ERROR("btapp_plb_fill_burst_data: file read error");
    f.pos += n;
  }
  if (n == size) return FALSE;
  // The rest of the burst (the file's end, or bytes a short read did not give) is zeros.
  std::memset(p_buf + n, 0, size - n);
  f.zeros_sent += size - n;
  if (n != want) f.pos = f.end;  // a read error ends the file
  if (f.zeros_sent >= BTAPP_PLB_EOF_ZEROS) {
    APPL_TRACE_DEBUG("btapp_plb_fill_burst_data: sent EOF zeroes");
    return TRUE;
  }
  return FALSE;
}
