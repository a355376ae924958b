// The exact bytes the encoder writes (frames as they leave it, scrambled, 40 frames of each of
// three signals), pinned by a hash per configuration: any change to the filter's arithmetic, the
// scale factors, the joint choice, the allocation or the packing shows here. Checked against the
// encoder as built for this processor and against its plain C++ build.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "sbc_test_util.h"

namespace sbc_test {

inline void ExpectGoldenOutput() {
  struct Case {
    EncConfig cfg;
    INT16 bitpool;  // 0: the one the bit rate gives
    uint64_t hash;
  } cases[] = {
      {{"44.1 joint 8/16 loudness", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 328}, 0,
         0xc31a17f898c496c7ull},
      {{"44.1 joint 4/16 SNR", SBC_sf44100, SBC_JOINT_STEREO, 4, 16, SBC_SNR, 200}, 0,
         0xae73747ed9d37e9full},
      {{"48 stereo 8/12 SNR", SBC_sf48000, SBC_STEREO, 8, 12, SBC_SNR, 300}, 0,
         0x9b0289e470df28ebull},
      {{"32 stereo 4/8 loudness", SBC_sf32000, SBC_STEREO, 4, 8, SBC_LOUDNESS, 200}, 0,
         0x911d8d4def3281aaull},
      {{"16 mono 4/4 SNR", SBC_sf16000, SBC_MONO, 4, 4, SBC_SNR, 64}, 0,
         0xd913695cee280af2ull},
      {{"44.1 mono 8/16 loudness", SBC_sf44100, SBC_MONO, 8, 16, SBC_LOUDNESS, 200}, 0,
         0xef390daade221944ull},
      {{"48 dual 8/8 loudness", SBC_sf48000, SBC_DUAL, 8, 8, SBC_LOUDNESS, 400}, 0,
         0x12be62c2c8ff3fa8ull},
      {{"44.1 dual 4/12 SNR", SBC_sf44100, SBC_DUAL, 4, 12, SBC_SNR, 200}, 0,
         0x9e6243623441eec8ull},
      {{"joint 8/16 bitpool 2", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_LOUDNESS, 328}, 2,
         0xf57a9eac56f90e63ull},
      {{"joint 8/16 bitpool 250", SBC_sf44100, SBC_JOINT_STEREO, 8, 16, SBC_SNR, 328}, 250,
         0x8099dc44c45f458aull},
      {{"mono 8/16 bitpool 128", SBC_sf44100, SBC_MONO, 8, 16, SBC_LOUDNESS, 200}, 128,
         0xc3ef2e225fbde260ull},
      {{"joint 4/4 bitpool 2", SBC_sf44100, SBC_JOINT_STEREO, 4, 4, SBC_SNR, 200}, 2,
         0x42bb5108ad919527ull},
  };
  for (const Case& c : cases) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a over every frame of every signal
    for (Signal s : {Signal::kSweep, Signal::kNoise, Signal::kSquare}) {
      SBC_ENC_PARAMS p = MakeEncoder(c.cfg);
      if (c.bitpool != 0) p.s16BitPool = c.bitpool;
      const size_t len = static_cast<size_t>(40) * p.s16NumOfBlocks * p.s16NumOfSubBands;
      for (UINT8 b : Join(EncodeOurs(p, MakeSignal(s, p.s16NumOfChannels, len, 44100), false))) {
        h = (h ^ b) * 1099511628211ull;
      }
    }
    EXPECT_EQ(h, c.hash) << c.cfg.name;
  }
}

}  // namespace sbc_test
