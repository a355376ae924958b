// SBC test files for the peer tests: AU files (the format sbcenc reads) and the frames of an SBC
// file as libsbc's parser splits them.
#pragma once

#include <sbc/sbc.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/bt_types.h"
#include "tests/support/files.h"

namespace peertest {

inline void PutBe16(std::string* out, int v) {
  out->push_back(static_cast<char>(v >> 8 & 0xFF));
  out->push_back(static_cast<char>(v & 0xFF));
}
inline void PutBe32(std::string* out, uint32_t v) {
  PutBe16(out, static_cast<int>(v >> 16));
  PutBe16(out, static_cast<int>(v & 0xFFFF));
}

// An AU file: 16-bit linear PCM, big-endian, channels interleaved.
inline void WriteAu(const std::string& path, const std::vector<INT16>& pcm, int rate, int channels) {
  constexpr uint32_t kHeaderSize = 24;
  constexpr uint32_t kLinear16 = 3;
  std::string out = ".snd";
  PutBe32(&out, kHeaderSize);
  PutBe32(&out, static_cast<uint32_t>(pcm.size() * 2));
  PutBe32(&out, kLinear16);
  PutBe32(&out, static_cast<uint32_t>(rate));
  PutBe32(&out, static_cast<uint32_t>(channels));
  for (INT16 s : pcm) PutBe16(&out, s);
  std::ofstream(path, std::ios::binary) << out;
}

// The frames of an SBC file, split where libsbc's parser finds their ends.
inline std::vector<std::vector<UINT8>> SplitFrames(const std::string& path) {
  const std::string b = testsupport::ReadFile(path);
  std::vector<std::vector<UINT8>> frames;
  sbc_t sbc;
  sbc_init(&sbc, 0);
  for (size_t at = 0; at < b.size();) {
    const ssize_t used = sbc_parse(&sbc, b.data() + at, b.size() - at);
    if (used <= 0) break;
    frames.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + used));
    at += static_cast<size_t>(used);
  }
  sbc_finish(&sbc);
  return frames;
}

}  // namespace peertest
