// libsbc (an independent SBC implementation, used as a black box through its public API) as the
// decoder ours is measured against (the bound is sbc_exact_decoder.h's), and saved frames cut
// apart for it.
#pragma once

#include <sbc/sbc.h>

#include <vector>

#include "base/bt_types.h"
#include "codec/sbc/sbc_frame.h"

namespace sbc_test {

// libsbc's decoder, frame by frame; counts the frames it rejects or reads at another length (each
// gives a frame of silence).
inline std::vector<INT16> LibsbcDecode(const std::vector<std::vector<UINT8>>& frames, int* bad_frames) {
  sbc_t sbc;
  sbc_init(&sbc, 0);
  sbc.endian = SBC_LE;
  std::vector<INT16> pcm;
  *bad_frames = 0;
  for (const auto& f : frames) {
    INT16 out[SBC_MAX_PCM_SAMPLES];
    size_t written = 0;
    const ssize_t used = sbc_decode(&sbc, f.data(), f.size(), out, sizeof(out), &written);
    if (used != static_cast<ssize_t>(f.size())) {
      ++*bad_frames;
      pcm.insert(pcm.end(), sbc_get_codesize(&sbc) / 2, 0);
      continue;
    }
    pcm.insert(pcm.end(), out, out + written / 2);
  }
  sbc_finish(&sbc);
  return pcm;
}

// Back-to-back SBC frames cut at the lengths their headers give; stops at anything that is not a
// whole frame.
inline std::vector<std::vector<UINT8>> SplitSbcFrames(const std::vector<UINT8>& bytes) {
  constexpr size_t kHeaderLen = 4;
  std::vector<std::vector<UINT8>> frames;
  for (size_t at = 0; at + kHeaderLen <= bytes.size() && bytes[at] == SBC_SYNC_WORD;) {
    const size_t len = sbc_frame_length(sbc_parse_header(bytes[at + 1], bytes[at + 2]));
    if (len < kHeaderLen || at + len > bytes.size()) break;
    frames.emplace_back(bytes.begin() + at, bytes.begin() + at + len);
    at += len;
  }
  return frames;
}

}  // namespace sbc_test
