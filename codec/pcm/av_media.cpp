#include "codec/pcm/av_media.h"

#include "base/trace.h"
#include "stack/a2dp/a2d_api.h"

namespace {

constexpr UINT32 BTA_AV_TRACE_TYPE_WARNING = 0x0501;
constexpr int kOutFrameBytes = 4;  // 16-bit stereo
constexpr INT16 kU8Centre = 128;

enum class Converter { kNone, kMono8, kMono16, kStereo8, kStereo16 };

struct tUP_SAMPLE {
  // Where the last call stopped, in units of the source rate: above 0, the repetitions of the last
  // frame still owed (the output had no room for them); else the phase the next input frame starts
  // from. Carried across calls so that the output is the same however the calls split the data.
  INT32 acc;
  UINT32 src_rate;
  UINT32 dst_rate;
  UINT16 bits;
  UINT16 channels;
  INT16 last[2];  // the last input frame, converted
  Converter converter;
  UINT32 frame_bytes;
};

tUP_SAMPLE up_sample = {};

INT16 Le16(const UINT8* p) { return static_cast<INT16>(p[0] | (p[1] << 8)); }
INT16 FromU8(UINT8 v) { return static_cast<INT16>((v - kU8Centre) * 256); }

void Convert(const UINT8* in, INT16* out) {
  switch (up_sample.converter) {
    case Converter::kMono8: out[0] = out[1] = FromU8(in[0]); break;
    case Converter::kMono16: out[0] = out[1] = Le16(in); break;
    case Converter::kStereo8:
      out[0] = FromU8(in[0]);
      out[1] = FromU8(in[1]);
      break;
    case Converter::kStereo16:
      out[0] = Le16(in);
      out[1] = Le16(in + 2);
      break;
    case Converter::kNone: break;
  }
}

void Put(UINT8* out, const INT16* frame) {
  for (int ch = 0; ch < 2; ++ch) {
    const UINT16 v = static_cast<UINT16>(frame[ch]);
    out[2 * ch] = static_cast<UINT8>(v);
    out[2 * ch + 1] = static_cast<UINT8>(v >> 8);
  }
}

// Moves the data offset back by `size` bytes for a header; false (and a trace) when the buffer
// has no room before its data.
UINT8* MakeRoom(BT_HDR* p_buf, UINT16 size, const char* who) {
  if (p_buf == nullptr) return nullptr;
  if (p_buf->offset < size) {
    TraceMsg(BTA_AV_TRACE_TYPE_WARNING, "%s: offset %u leaves no room for the header", who, p_buf->offset);
    return nullptr;
  }
  p_buf->offset = static_cast<UINT16>(p_buf->offset - size);
  p_buf->len = static_cast<UINT16>(p_buf->len + size);
  return reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset;
}

}  // namespace

void bta_av_sbc_add_media_hdr(BT_HDR* p_buf, UINT8 num_frames) {
  UINT8* p = MakeRoom(p_buf, BTA_AV_SBC_HDR_SIZE, "bta_av_sbc_add_media_hdr");
  if (p != nullptr) A2D_BldSbcMplHdr(p, FALSE, FALSE, FALSE, num_frames);
}

void bta_av_m12_add_media_hdr(BT_HDR* p_buf, UINT16 frag_offset) {
  UINT8* p = MakeRoom(p_buf, BTA_AV_MP3_HDR_SIZE, "bta_av_m12_add_media_hdr");
  if (p == nullptr) return;
  p[0] = 0;
  p[1] = 0;
  p[2] = static_cast<UINT8>(frag_offset >> 8);
  p[3] = static_cast<UINT8>(frag_offset);
}

void bta_av_sbc_init_up_sample(UINT32 src_rate, UINT32 dst_rate, UINT16 bits, UINT16 channels) {
  up_sample = {};
  up_sample.src_rate = src_rate;
  up_sample.dst_rate = dst_rate;
  up_sample.bits = bits;
  up_sample.channels = channels;
  if (src_rate == 0 || dst_rate == 0) {
    up_sample.converter = Converter::kNone;
  } else if (channels == 1) {
    up_sample.converter = bits == 8 ? Converter::kMono8 : Converter::kMono16;
    up_sample.frame_bytes = bits == 8 ? 1 : 2;
  } else {
    up_sample.converter = bits == 8 ? Converter::kStereo8 : Converter::kStereo16;
    up_sample.frame_bytes = bits == 8 ? 2 : 4;
  }
}

int bta_av_sbc_resample(const UINT8* src, UINT8* dst, UINT32 src_bytes, UINT32 dst_bytes,
                        UINT32* p_consumed) {
  if (up_sample.converter == Converter::kNone || src == nullptr || dst == nullptr) {
    if (p_consumed != nullptr) *p_consumed = 0;
    return 0;
  }
  const INT32 src_rate = static_cast<INT32>(up_sample.src_rate);
  const INT32 dst_rate = static_cast<INT32>(up_sample.dst_rate);
  const UINT32 in_frames = src_bytes / up_sample.frame_bytes;
  UINT32 room = dst_bytes / kOutFrameBytes;  // never a partial output frame
  UINT32 written = 0;
  auto write_last = [&] {
    Put(dst + written * kOutFrameBytes, up_sample.last);
    ++written;
    --room;
  };

  INT32 acc = up_sample.acc;
  // Repetitions of the last frame that the previous call had no room for.
  while (acc > 0 && room > 0) {
    write_last();
    acc -= src_rate;
  }
  UINT32 taken = 0;
  while (acc <= 0 && taken < in_frames && room > 0) {
    acc += dst_rate;
    Convert(src + taken * up_sample.frame_bytes, up_sample.last);
    ++taken;
    write_last();
    acc -= src_rate;
    while (acc > 0 && room > 0) {
      write_last();
      acc -= src_rate;
    }
    // Every input frame goes out at least once, so a lower output rate would drive the phase down
    // without end; below one source step it no longer changes anything.
    if (acc < -src_rate) acc = -src_rate;
  }
  up_sample.acc = acc;
  if (p_consumed != nullptr) *p_consumed = taken * up_sample.frame_bytes;
  return static_cast<int>(written * kOutFrameBytes);
}
