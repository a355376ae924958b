// Arbitrary bytes through the elementary-stream statistics. The first byte picks the mode and the
// sequence-parameter fields the walk reads with (frame_mbs_only, the two log2 sizes up to their
// largest legal values and beyond, the POC type); the rest is the stream. The scanner must find
// the same first start code whether the bytes come whole or split in two (continued in mode 2),
// and never report more bytes than it was given.
#include <cstdint>
#include <cstdlib>

#include "codec/mp4/mp4_es_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t control = data[0];
  const uint8_t* bytes = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  const uint32_t tag = (control & 0x80) != 0 ? BTUI_AV_ES_TAG_MPG4 : BTUI_AV_ES_TAG_H264;

  tBTUI_AV_ES_STATS s;
  s.tag = tag;
  s.frame_mbs_only = control & 1;
  s.log2_max_frame_num_minus4 = (control >> 1) & 0x0F;  // up to 15: beyond the legal 12
  s.log2_max_poc_lsb_minus4 = (control >> 3) & 0x0F;
  s.pic_order_cnt_type = (control >> 5) & 3;
  btui_av_mp4_es_stats(tag, bytes, length, &s, 1, nullptr);
  if (tag == BTUI_AV_ES_TAG_H264 && s.slice_count < s.idr_count) std::abort();

  tBTUI_AV_ES_SCAN whole;
  int32_t before_whole = -1;
  const uint32_t walked = btui_av_mp4_find_start(tag, bytes, length, 0, &before_whole, &whole);
  if (walked > length || before_whole > static_cast<int32_t>(walked)) std::abort();
  if (tag == BTUI_AV_ES_TAG_H264) {
    const uint32_t split = bytes[0] % length;
    tBTUI_AV_ES_SCAN scan;
    int32_t before = -1;
    uint32_t first = btui_av_mp4_find_start(tag, bytes, split, 0, &before, &scan);
    if (before >= 0) {
      // Found inside the first part: the same place as the whole buffer.
      if (first != walked || before != before_whole) std::abort();
    } else {
      const uint32_t rest =
          btui_av_mp4_find_start(tag, bytes + split, length - split, BTUI_AV_ES_SCAN_CONTINUE, &before, &scan);
      if (split + rest != walked) std::abort();
      // The bytes in front of the code: those counted in the second part plus the first part's
      // bytes that were not pending zeros.
      if ((before < 0) != (before_whole < 0)) std::abort();
    }
  }
  return 0;
}
