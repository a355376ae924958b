// Playback of test files through audio routing: the open file's state and the bursts the routing
// module pulls from it (the file's bytes from its data start, then 3,072 zero bytes).
#pragma once

#include <cstdio>

#include "base/bt_types.h"

constexpr UINT32 BTAPP_PLB_EOF_ZEROS = 3072;

struct tBTAPP_PLB_FILE {
  std::FILE* p_file;
  UINT32 end;         // file size
  UINT32 pos;         // read position
  UINT32 data_start;  // first media byte (after an ID3 tag)
  UINT32 jump_pos;    // pending jump position, 0 for none
  UINT32 zeros_sent;  // zero bytes sent after the end of the file
  BOOLEAN no_data;    // when set no bursts are produced
};

struct tBTAPP_PLB_CB {
  tBTAPP_PLB_FILE file;
};
extern tBTAPP_PLB_CB btapp_plb_cb;

// Bytes of the next burst for a request of `requested` bytes: at most what is left of the file and
// of its trailing zeros; 0 once all of them were sent.
UINT32 btapp_plb_get_burst_size(UINT32 requested);
// Fills `size` bytes: file bytes first, zeros after the end. TRUE when playback of the file is
// finished (no file open, or the last trailing zero sent).
BOOLEAN btapp_plb_fill_burst_data(UINT8* p_buf, UINT32 size);
