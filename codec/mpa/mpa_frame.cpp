/*
 * Cuts the fields out of the four header bytes, refuses unusable values, and only then indexes the
 * rate tables and derives samples and size from layer and version.
 */
#include "codec/mpa/mpa_frame.h"

namespace {

// kbit/s by bit-rate index 1..14 (index 0, free format, and 15 are not usable).
constexpr UINT16 kRateV1L1[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr UINT16 kRateV1L2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr UINT16 kRateV1L3[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr UINT16 kRateV2L1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr UINT16 kRateV2L23[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr UINT32 kFreqV1[3] = {44100, 48000, 32000};

}  // namespace

UINT16 mpa_parse_header(const UINT8* p, tMPA_HDR* h) {
  *h = {};
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return 0;
  h->version = static_cast<UINT8>((p[1] >> 3) & 3);
  const UINT8 layer_bits = static_cast<UINT8>((p[1] >> 1) & 3);
  h->protection = p[1] & 1;
  h->bitrate_idx = static_cast<UINT8>(p[2] >> 4);
  h->samp_idx = static_cast<UINT8>((p[2] >> 2) & 3);
  h->padding = static_cast<UINT8>((p[2] >> 1) & 1);
  h->ch_mode = static_cast<UINT8>(p[3] >> 6);
  // The rate tables end at index 14 and kFreqV1 at 2, so this check has to precede the lookups.
  if (h->version == 1 || layer_bits == 0 || h->samp_idx == 3 || h->bitrate_idx == 0 || h->bitrate_idx == 15) return 0;
  h->layer = static_cast<UINT8>(4 - layer_bits);
  const bool v1 = h->version == MPA_VERSION_1;
  const UINT16* rates = v1 ? (h->layer == 1 ? kRateV1L1 : h->layer == 2 ? kRateV1L2 : kRateV1L3)
                           : (h->layer == 1 ? kRateV2L1 : kRateV2L23);
  h->kbps = rates[h->bitrate_idx];
  // The lower versions halve or quarter the MPEG-1 rate: 44100 becomes 22050 or 11025.
  h->rate = kFreqV1[h->samp_idx] >> (v1 ? 0 : h->version == MPA_VERSION_2 ? 1 : 2);
  const UINT32 bps = h->kbps * 1000;
  UINT32 size;
  if (h->layer == 1) {
    h->samples = 384;
    size = (12 * bps / h->rate + h->padding) * 4;
  } else if (h->layer == 3 && !v1) {
    h->samples = 576;
    // Half of 144, as the frame holds 576 samples, not 1152.
    size = 72 * bps / h->rate + h->padding;
  } else {
    h->samples = 1152;
    // 128 kbit/s at 44100 Hz gives 417 bytes, or 418 padded.
    size = 144 * bps / h->rate + h->padding;
  }
  h->size = static_cast<UINT16>(size);
  return h->size;
}
