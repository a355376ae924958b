// A plain double-precision SBC decoder written from the A2DP synthesis description, for the tests
// only: it tells which of two fixed-point decoders is off where they disagree.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "codec/sbc/sbc_frame.h"

namespace sbc_test {

constexpr double kPiExact = 3.14159265358979323846;

// The A2DP prototype filter as the A2DP profile tabulates it.
// clang-format off
constexpr double kProto4[40] = {
    0.00000000E+00, 5.36548976E-04, 1.49188357E-03, 2.73370904E-03, 3.83720193E-03, 3.89205149E-03,
    1.86581691E-03, -3.06012286E-03, 1.09137620E-02, 2.04385087E-02, 2.88757392E-02, 3.21939290E-02,
    2.58767811E-02, 6.13245186E-03, -2.88217274E-02, -7.76463494E-02, 1.35593274E-01, 1.94987841E-01,
    2.46636662E-01, 2.81828203E-01, 2.94315332E-01, 2.81828203E-01, 2.46636662E-01, 1.94987841E-01,
    -1.35593274E-01, -7.76463494E-02, -2.88217274E-02, 6.13245186E-03, 2.58767811E-02, 3.21939290E-02,
    2.88757392E-02, 2.04385087E-02, -1.09137620E-02, -3.06012286E-03, 1.86581691E-03, 3.89205149E-03,
    3.83720193E-03, 2.73370904E-03, 1.49188357E-03, 5.36548976E-04,
};
constexpr double kProto8[80] = {
    0.00000000E+00, 1.56575398E-04, 3.43256425E-04, 5.54620202E-04, 8.23919506E-04, 1.13992507E-03,
    1.47640169E-03, 1.78371725E-03, 2.01182542E-03, 2.10371989E-03, 1.99454554E-03, 1.61656283E-03,
    9.02154502E-04, -1.78805361E-04, -1.64973098E-03, -3.49717454E-03, 5.65949473E-03, 8.02941163E-03,
    1.04584443E-02, 1.27472335E-02, 1.46525263E-02, 1.59045603E-02, 1.62208471E-02, 1.53184106E-02,
    1.29371806E-02, 8.85757540E-03, 2.92408442E-03, -4.91578024E-03, -1.46404076E-02, -2.61098752E-02,
    -3.90751381E-02, -5.31873032E-02, 6.79989431E-02, 8.29847578E-02, 9.75753918E-02, 1.11196689E-01,
    1.23264548E-01, 1.33264415E-01, 1.40753505E-01, 1.45389847E-01, 1.46955068E-01, 1.45389847E-01,
    1.40753505E-01, 1.33264415E-01, 1.23264548E-01, 1.11196689E-01, 9.75753918E-02, 8.29847578E-02,
    -6.79989431E-02, -5.31873032E-02, -3.90751381E-02, -2.61098752E-02, -1.46404076E-02, -4.91578024E-03,
    2.92408442E-03, 8.85757540E-03, 1.29371806E-02, 1.53184106E-02, 1.62208471E-02, 1.59045603E-02,
    1.46525263E-02, 1.27472335E-02, 1.04584443E-02, 8.02941163E-03, -5.65949473E-03, -3.49717454E-03,
    -1.64973098E-03, -1.78805361E-04, 9.02154502E-04, 1.61656283E-03, 1.99454554E-03, 2.10371989E-03,
    2.01182542E-03, 1.78371725E-03, 1.47640169E-03, 1.13992507E-03, 8.23919506E-04, 5.54620202E-04,
    3.43256425E-04, 1.56575398E-04,
};
// clang-format on

// Decodes whole frames (each a valid frame); PCM rounded and saturated, channels interleaved.
inline std::vector<INT16> ExactDecode(const std::vector<std::vector<UINT8>>& frames) {
  std::vector<INT16> pcm;
  std::vector<double> v[2] = {std::vector<double>(160, 0.0), std::vector<double>(160, 0.0)};
  for (const auto& f : frames) {
    const tSBC_FRAME_CFG cfg = sbc_parse_header(f[1], f[2]);
    const int m = cfg.subbands;
    size_t bit = 32;
    auto get = [&](int n) {
      unsigned x = 0;
      for (int i = 0; i < n; ++i, ++bit) x = (x << 1) | ((f[bit / 8] >> (7 - bit % 8)) & 1);
      return x;
    };
    int join[8] = {};
    if (cfg.mode == SBC_JOINT_STEREO)
      for (int sb = 0; sb < m; ++sb) join[sb] = get(1);
    INT16 sf[2][8] = {};
    INT16 bits[2][8] = {};
    for (int ch = 0; ch < cfg.channels; ++ch)
      for (int sb = 0; sb < m; ++sb) sf[ch][sb] = static_cast<INT16>(get(4));
    sbc_allocate_bits(cfg, sf, bits);
    double s[16][2][8] = {};
    for (int blk = 0; blk < cfg.blocks; ++blk)
      for (int ch = 0; ch < cfg.channels; ++ch)
        for (int sb = 0; sb < m; ++sb) {
          if (bits[ch][sb] == 0) continue;
          const double levels = std::pow(2.0, bits[ch][sb]) - 1;
          s[blk][ch][sb] = std::pow(2.0, sf[ch][sb] + 1) * ((2.0 * get(bits[ch][sb]) + 1) / levels - 1);
        }
    for (int blk = 0; blk < cfg.blocks; ++blk)
      for (int sb = 0; sb < m; ++sb)
        if (join[sb]) {
          const double mid = s[blk][0][sb];
          const double side = s[blk][1][sb];
          s[blk][0][sb] = mid + side;
          s[blk][1][sb] = mid - side;
        }
    const double* proto = m == 4 ? kProto4 : kProto8;
    const size_t first = pcm.size();
    pcm.resize(first + cfg.blocks * m * cfg.channels);
    for (int blk = 0; blk < cfg.blocks; ++blk) {
      for (int ch = 0; ch < cfg.channels; ++ch) {
        std::vector<double>& h = v[ch];
        for (int i = 20 * m - 1; i >= 2 * m; --i) h[i] = h[i - 2 * m];
        for (int i = 0; i < 2 * m; ++i) {
          h[i] = 0;
          for (int k = 0; k < m; ++k) h[i] += std::cos((i + m / 2.0) * (k + 0.5) * kPiExact / m) * s[blk][ch][k];
        }
        for (int j = 0; j < m; ++j) {
          double x = 0;
          for (int i = 0; i < 5; ++i) {
            x += proto[j + 2 * m * i] * h[j + 4 * m * i];
            x += proto[j + m + 2 * m * i] * h[j + 3 * m + 4 * m * i];
          }
          x = std::round(-m * x);
          pcm[first + (blk * m + j) * cfg.channels + ch] =
              static_cast<INT16>(x > 32767 ? 32767 : x < -32768 ? -32768 : x);
        }
      }
    }
  }
  return pcm;
}

// Our decoder's bound is kMaxExactDiff from the exact (double-precision) decode, per sample, on
// every frame the oracle table makes. It is the requirement, not a tolerance to tune. libsbc's
// fixed-point synthesis strays up to 10 from the exact one on sweeps, noise and the square, so
// where our sample is further than kMaxDecoderDiff from libsbc's, ours must be the exact one to
// within kMaxExactDiff, so that the excess is libsbc's own.
constexpr int kMaxDecoderDiff = 4;
constexpr int kMaxExactDiff = 1;

// Samples of `ours` outside that bound, against `libsbc`'s and the `exact` decode of the same
// frames, over the samples all three have.
inline size_t SamplesOutsideBound(const std::vector<INT16>& ours, const std::vector<INT16>& libsbc,
                                  const std::vector<INT16>& exact) {
  const size_t n = std::min({ours.size(), libsbc.size(), exact.size()});
  size_t off = 0;
  for (size_t i = 0; i < n; ++i)
    if (std::abs(ours[i] - libsbc[i]) > kMaxDecoderDiff && std::abs(ours[i] - exact[i]) > kMaxExactDiff) ++off;
  return off;
}

}  // namespace sbc_test
