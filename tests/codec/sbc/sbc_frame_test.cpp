// The frame layout against frames another encoder wrote: their CRC, their length, and what our
// decoder makes of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "codec/sbc/sbc_frame.h"
#include "sbc_exact_decoder.h"
#include "sbc_libsbc_frames.h"
#include "sbc_test_util.h"

namespace sbc_test {
namespace {

TEST(SbcFrameTest, LibsbcFramesCarryTheCrcAndLengthWeCompute) {
  for (size_t i = 0; i < kLibsbcFrames.size(); ++i) {
    const std::vector<UINT8>& f = kLibsbcFrames[i];
    const tSBC_FRAME_CFG cfg = sbc_parse_header(f[1], f[2]);
    EXPECT_EQ(sbc_frame_length(cfg), f.size()) << "frame " << i;
    EXPECT_EQ(sbc_frame_crc(f.data(), cfg), f[3]) << "frame " << i;
  }
}

// Each pair of frames through our decoder, the pairs one after another as a stream: every frame
// is accepted and decodes to within one of the exact decode.
TEST(SbcFrameTest, OurDecoderReadsLibsbcFrames) {
  A2D_Init();
  for (size_t i = 0; i + 1 < kLibsbcFrames.size(); i += 2) {
    const std::vector<std::vector<UINT8>> pair(kLibsbcFrames.begin() + i, kLibsbcFrames.begin() + i + 2);
    OurDecoder dec(Join(pair));
    ASSERT_EQ(dec.Init(), SBC_DEC_OK) << "frame " << i;
    EXPECT_TRUE(dec.DecodeAll().empty()) << "frame " << i;
    const std::vector<INT16> exact = ExactDecode(pair);
    ASSERT_EQ(dec.pcm().size(), exact.size()) << "frame " << i;
    for (size_t k = 0; k < exact.size(); ++k)
      ASSERT_LE(std::abs(dec.pcm()[k] - exact[k]), 1) << "frame " << i << " sample " << k;
  }
}

}  // namespace
}  // namespace sbc_test
