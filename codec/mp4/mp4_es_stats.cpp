/*
 * Scans a byte buffer for start codes and updates counters from what lies between them. For H.264
 * the walk goes from one start code to the next and passes the bytes behind it to a NAL
 * dispatcher; slices go on to a header parser that compares frame numbers and order counts with
 * the previous slice. For MPEG-4 only a plane at the very start of the buffer is classified. The
 * statistics record carries state from call to call, and the caller must fill its
 * sequence-parameter fields first, because they set the widths of the slice header fields.
 */
#include "codec/mp4/mp4_es_stats.h"

#include <algorithm>

namespace {

// The VOP start code 00 00 01 B6.
bool VopAt(const uint8_t* p, uint32_t left) {
  return left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB6;
}

// Reads `n` bits (n may exceed 32 when a file claims it; such a field reads as 0 and ends the
// reader, as any field cut by the end does).
uint32_t Bits(MP4BitStream* bs, uint32_t n) { return bs->readBits(bs, n); }

void CountSliceType(tBTUI_AV_ES_STATS* s, uint32_t slice_type) {
  switch (slice_type) {
    case 0: case 5: ++s->p_count; break;
    case 1: case 6: ++s->b_count; break;
    case 2: case 7: ++s->i_count; break;
    case 3: case 8: ++s->sp_count; break;
    case 4: case 9: ++s->si_count; break;
    default: break;
  }
}

// The slice that opens a picture is not counted in pic_slices: a picture of three slices leaves 2
// in prev_pic_slices.
void NewPicture(tBTUI_AV_ES_STATS* s) {
  s->prev_pic_slices = s->pic_slices;
  s->pic_slices = 0;
  ++s->pic_count;
}

void Slice(MP4BitStream* bs, bool idr, tBTUI_AV_ES_STATS* s, const tBTUI_AV_ES_OBSERVER* obs) {
  ++s->slice_count;
  const uint32_t first_mb = btui_av_mp4_read_ue(bs);
  CountSliceType(s, btui_av_mp4_read_ue(bs));
  (void)btui_av_mp4_read_ue(bs);  // pic_parameter_set_id
  const uint32_t frame_bits = s->log2_max_frame_num_minus4 + 4;
  s->prev_frame_num = s->frame_num;
  s->frame_num = Bits(bs, frame_bits);
  // Frame numbers wrap: with 4 bits the modulus is 16, so 0 follows 15. A shift by 64 or more is
  // undefined in C++, hence the 0, which means no wrap.
  const uint64_t modulus = frame_bits >= 64 ? 0 : uint64_t(1) << frame_bits;
  const uint64_t following = modulus == 0 ? uint64_t(s->prev_frame_num) + 1
                                          : (uint64_t(s->prev_frame_num) + 1) % modulus;
  if (s->pic_count != 0 && s->frame_num != s->prev_frame_num && following != s->frame_num &&
      !(idr && s->frame_num == 0) && obs != nullptr && obs->gap != nullptr) {
    obs->gap(obs->ctx, s->pic_count, modulus, s->frame_num, s->prev_frame_num);
  }
  // The optional fields here and below are read just to move the reader on; leaving one out would
  // shift the bits taken as the order count.
  if (s->frame_mbs_only == 0) {
    if (Bits(bs, 1) != 0) (void)Bits(bs, 1);  // field_pic_flag, bottom_field_flag
  }
  if (idr) (void)btui_av_mp4_read_ue(bs);  // idr_pic_id
  if (s->pic_order_cnt_type == 0) {
    const uint32_t lsb = Bits(bs, s->log2_max_poc_lsb_minus4 + 4);
    s->first_slice = first_mb == 0 ? 1 : 0;
    // The initial prev_poc_lsb of 0xFFFFFFFF matches no lsb of normal width, so the very first
    // slice opens a picture.
    if (lsb == s->prev_poc_lsb) {
      ++s->pic_slices;
    } else {
      NewPicture(s);
    }
    if (lsb != 0 && lsb < s->prev_poc_lsb && obs != nullptr && obs->out_of_order != nullptr) {
      obs->out_of_order(obs->ctx, s->slice_count);
    }
    s->prev_poc_lsb = lsb;
  } else if (s->pic_order_cnt_type == 2) {
    s->first_slice = first_mb == 0 ? 1 : 0;
    if (s->first_slice != 0) {
      NewPicture(s);
    } else {
      ++s->pic_slices;
    }
  }
}

// One NAL unit of `length` bytes (header byte included); `room` bytes of the buffer follow its
// header byte (the bit reader may look into them, at most 10).
void Nal(const uint8_t* nal, uint32_t room, tBTUI_AV_ES_STATS* s, const tBTUI_AV_ES_OBSERVER* obs) {
  const uint8_t type = nal[0] & 0x1F;
  // The reader only reads; its buffer pointer is not const because the same object also writes.
  MP4BitStream* bs = nullptr;
  if (MP4BitStreamOpen(const_cast<uint8_t*>(nal + 1), std::min<uint32_t>(room, 10), &bs) != MP4_OK) {
    return;
  }
  switch (type) {
    case 0: ++s->nal0_count; break;
    case 2: ++s->part_a; break;
    case 3: ++s->part_b; break;
    case 4: ++s->part_c; break;
    case 5: ++s->idr_count; Slice(bs, true, s, obs); break;
    case 1: Slice(bs, false, s, obs); break;
    case 7: {
      (void)Bits(bs, 24);  // profile, constraint flags, level
      // The mask keeps the index inside the array because the table size is a power of two; an
      // identifier of 33 lands in slot 1.
      ++s->sps_ids[btui_av_mp4_read_ue(bs) & (BTUI_AV_ES_MAX_SPS - 1)];
      break;
    }
    case 8: ++s->pps_ids[btui_av_mp4_read_ue(bs) & (BTUI_AV_ES_MAX_PPS - 1)]; break;
    default: ++s->other_count; break;
  }
  MP4BitStreamClose(bs);
}

}  // namespace

uint32_t btui_av_mp4_find_start(uint32_t tag, const uint8_t* buffer, uint32_t length, uint8_t mode,
                                int32_t* p_before, tBTUI_AV_ES_SCAN* p_scan) {
  *p_before = -1;
  if (length == 0) return 0;
  if (tag == BTUI_AV_ES_TAG_MPG4) {
    uint32_t i = 0;
    while (i < length && !VopAt(buffer + i, length - i)) ++i;
    if (i < length) *p_before = static_cast<int32_t>(i);
    return i;
  }
  uint8_t state = mode == BTUI_AV_ES_SCAN_CONTINUE ? p_scan->state : 0;
  uint32_t counted = 0;
  uint32_t i = 0;
  while (i < length) {
    const uint8_t b = buffer[i++];
    bool found = false;
    switch (state) {
      case 0:
        if (b == 0) { state = 1; } else { ++counted; }
        break;
      case 1:
        if (b == 0) { state = 2; } else { state = 0; counted += 2; }
        break;
      case 2:
        if (b == 0) { state = 3; } else if (b == 1) { state = 0; found = true; } else { state = 0; counted += 3; }
        break;
      default:
        // A further zero pushes the oldest pending one out into the count: 00 00 00 00 01 gives 1
        // byte in front and 5 walked.
        if (b == 1) { state = 0; found = true; } else if (b == 0) { ++counted; } else { state = 0; counted += 4; }
        break;
    }
    if (found) {
      // A start code continued from an earlier buffer may have had its zeros counted there.
      *p_before = static_cast<int32_t>(counted);
      break;
    }
  }
  p_scan->state = state;
  return i;
}

void btui_av_mp4_es_stats(uint32_t tag, const uint8_t* buffer, uint32_t length,
                          tBTUI_AV_ES_STATS* p_stats, uint8_t /*verbose*/,
                          const tBTUI_AV_ES_OBSERVER* p_obs) {
  if (buffer == nullptr || p_stats == nullptr) return;
  if (tag == BTUI_AV_ES_TAG_MPG4) {
    if (length < 5 || !VopAt(buffer, length)) return;
    // The top two bits are the plane's coding type, and the H.264 counters are reused in order:
    // 0x56 gives 1, a P plane, which goes to idr_count.
    switch (buffer[4] >> 6) {
      case 0: ++p_stats->i_count; break;
      case 1: ++p_stats->idr_count; break;
      case 2: ++p_stats->p_count; break;
      default: ++p_stats->b_count; break;
    }
    return;
  }
  tBTUI_AV_ES_SCAN scan;
  int32_t before = -1;
  uint32_t pos = btui_av_mp4_find_start(tag, buffer, length, 0, &before, &scan);
  if (before < 0) return;
  while (pos < length) {
    const uint32_t walked =
        btui_av_mp4_find_start(tag, buffer + pos, length - pos, BTUI_AV_ES_SCAN_CONTINUE, &before, &scan);
    const uint32_t nal_len = before < 0 ? length - pos : static_cast<uint32_t>(before);
    // Two start codes in a row give a length of 0 and no NAL unit. The last unit runs to the end
    // of the buffer and is counted before the loop ends.
    if (nal_len > 0) Nal(buffer + pos, length - pos - 1, p_stats, p_obs);
    if (before < 0) break;
    pos += walked;
  }
}

uint32_t btui_av_mp4_read_ue(MP4BitStream* bs) { return MP4ReadExpGolomb(bs); }
