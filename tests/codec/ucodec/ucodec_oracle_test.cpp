// UCODEC's PCM against libsbc (an independent SBC implementation, used as a black box): libsbc
// encodes 44.1 kHz joint-stereo frames at bitpool 53, they reach UCODEC in received buffers of
// several frames, and what UCODEC hands the device equals libsbc's decode of the same frames
// within the bound our decoder keeps to libsbc's.
#include <gtest/gtest.h>
#include <sbc/sbc.h>

#include "codec/sbc/sbc_exact_decoder.h"
#include "codec/sbc/sbc_libsbc.h"
#include "ucodec_fixture.h"

namespace ucodec_test {
namespace {

TEST_F(UcodecTest, PcmEqualsLibsbcDecodeOfTheSameFrames) {
  sbc_t sbc;
  sbc_init(&sbc, 0);
  sbc.frequency = SBC_FREQ_44100;
  sbc.mode = SBC_MODE_JOINT_STEREO;
  sbc.subbands = SBC_SB_8;
  sbc.blocks = SBC_BLK_16;
  sbc.allocation = SBC_AM_LOUDNESS;
  sbc.bitpool = 53;
  sbc.endian = SBC_LE;
  const auto pcm = sbc_test::MakeSignal(sbc_test::Signal::kSweep, 2, 44100 * 2, 44100);
  std::vector<std::vector<UINT8>> frames;
  const size_t code_samples = sbc_get_codesize(&sbc) / 2;
  for (size_t at = 0; at + code_samples <= pcm.size(); at += code_samples) {
    UINT8 out[512];
    ssize_t written = 0;
    ASSERT_GT(sbc_encode(&sbc, pcm.data() + at, code_samples * 2, out, sizeof out, &written), 0);
    frames.emplace_back(out, out + written);
  }
  sbc_finish(&sbc);

  int bad_frames = 0;
  const auto theirs = sbc_test::LibsbcDecode(frames, &bad_frames);
  ASSERT_EQ(bad_frames, 0);
  const auto exact = sbc_test::ExactDecode(frames);

  ASSERT_EQ(Configure(SbcConfig(UCODEC_SF_44100, UCODEC_CH_JOINT)), 0);
  for (size_t i = 0; i < frames.size(); i += 7) {  // seven frames a received buffer
    ASSERT_EQ(WriteFrames(frames, i, i + 7), UCODEC_SUCCESS);
    wave_.device->Complete(wave_.device->Held());
  }
  const auto& ours = wave_.device->pcm;
  EXPECT_EQ(ours.size(), frames.size() / kFramesPerPcmBuffer * kFramesPerPcmBuffer * 256);
  ASSERT_LE(ours.size(), theirs.size());
  EXPECT_EQ(sbc_test::SamplesOutsideBound(ours, theirs, exact), 0u);
}

}  // namespace
}  // namespace ucodec_test
