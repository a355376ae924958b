// Feeds arbitrary bytes to SBC_Decoder_Init and SBC_Decoder through the input callback, in chunk
// sizes the input itself chooses, with output buffers refused or handed over at random. The
// memory areas are heap blocks of exactly their documented sizes, and a handed-over output buffer
// exactly the size asked for, so any write past them is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/sbc/sbc_decoder.h"

namespace {

struct Feed {
  const uint8_t* data;
  size_t size;
  size_t pos;
  uint32_t rng;
  INT16* pcm_area;
  std::vector<INT16>* own;
};
Feed feed;

uint32_t Next() {
  feed.rng = feed.rng * 1103515245u + 12345u;
  return feed.rng >> 16;
}

UINT32 FillInput(UINT8* dest, UINT32 max) {
  size_t n = std::min<size_t>(max, feed.size - feed.pos);
  n = std::min<size_t>(n, Next() % 300);
  if (n != 0) std::memcpy(dest, feed.data + feed.pos, n);
  feed.pos += n;
  return static_cast<UINT32>(n);
}

BOOLEAN AssignOutputBuffer(INT16** pp_pcm, UINT32 size) {
  const uint32_t choice = Next() % 4;
  if (choice == 0) return FALSE;
  if (choice == 1) {
    feed.own->assign(size / sizeof(INT16), 0);
    *pp_pcm = feed.own->data();
  }
  return TRUE;
}

void DeliverPcm(INT16* pcm, UINT32 samples) {
  if (samples > SBC_MAX_PCM_SAMPLES) abort();
  volatile INT16 sink = 0;
  for (UINT32 i = 0; i < samples; ++i) sink = static_cast<INT16>(sink + pcm[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::vector<INT16> own;
  feed = {data + 2, size - 2, 0, static_cast<uint32_t>(data[0] | data[1] << 8), nullptr, &own};
  auto work = std::make_unique<INT32[]>(SBC_DEC_WORK_MEM_BYTES / sizeof(INT32));
  auto state = std::make_unique<INT32[]>(SBC_DEC_STATE_MEM_BYTES / sizeof(INT32));
  SBC_DEC_PARAMS p{};
  p.AssignOutputBuffer = AssignOutputBuffer;
  p.FillInput = FillInput;
  p.DeliverPcm = DeliverPcm;
  p.s32WorkMem = work.get();
  p.s32StateMem = state.get();
  int r = SBC_Decoder_Init(&p);
  for (int tries = 0; r != SBC_DEC_OK && r != SBC_DEC_CRC_ERROR && tries < 4 && feed.pos < feed.size; ++tries)
    r = SBC_Decoder_Init(&p);
  // Until the input is used up and a few more calls find nothing new.
  for (int idle = 0, calls = 0; idle < 4 && calls < 20000; ++calls) {
    const size_t before = feed.pos;
    const UINT16 held = p.u16Held;
    SBC_Decoder(&p);
    idle = (feed.pos == before && p.u16Held == held) ? idle + 1 : 0;
  }
  return 0;
}
