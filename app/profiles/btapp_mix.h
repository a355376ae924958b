// The looping mix file of audio mixing: bursts read the file from its loop start (after an ID3
// tag) to its end over and over; the mix never ends by itself.
#pragma once

#include <cstdio>

#include "base/bt_types.h"

struct tBTAPP_MIX_FILE {
  std::FILE* p_file;
  UINT32 end;         // file size
  UINT32 pos;         // read position
  UINT32 loop_start;  // first media byte (after an ID3 tag)
};

struct tBTAPP_MIX_CB {
  tBTAPP_MIX_FILE file;
};
extern tBTAPP_MIX_CB btapp_mix_cb;

// The requested size while the mix file is open, else 0.
UINT32 btapp_mix_get_burst_size(UINT32 requested);
// Fills `size` bytes from the file, going back to the loop start at its end. TRUE only when no file
// is open.
BOOLEAN btapp_mix_fill_burst_data(UINT8* p_buf, UINT32 size);
