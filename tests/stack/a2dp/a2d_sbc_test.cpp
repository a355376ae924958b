// SBC media payload header and the bit counter of the A2DP library.
#include <gtest/gtest.h>

#include "stack/a2dp/a2d_api.h"

namespace {

// Packs and unpacks the one-byte SBC payload header, then checks that a bit counter tells none,
// one and several apart.
TEST(A2dSbcTest, MediaPayloadHeaderRoundTrip) {
  struct Case {
    BOOLEAN frag, start, last;
    UINT8 num;
    // The flags are 0x80, 0x40 and 0x20 above a four-bit count: 0x13 is cut to 3, giving 0xA3.
    UINT8 byte;
  } cases[] = {
      {FALSE, FALSE, FALSE, 7, 0x07},
      {TRUE, TRUE, FALSE, 15, 0xCF},
      {TRUE, FALSE, TRUE, 0x13, 0xA3},  // only 4 bits of frame count
  };
  for (const Case& c : cases) {
    UINT8 b = 0;
    A2D_BldSbcMplHdr(&b, c.frag, c.start, c.last, c.num);
    EXPECT_EQ(b, c.byte);
    BOOLEAN f, s, l;
    UINT8 n;
    A2D_ParsSbcMplHdr(&b, &f, &s, &l, &n);
    EXPECT_EQ(f, c.frag);
    EXPECT_EQ(s, c.start);
    EXPECT_EQ(l, c.last);
    EXPECT_EQ(n, c.num & 0x0F);
  }
  // Null pointers must be tolerated, and a null source leaves the output at its marker 0x55.
  A2D_BldSbcMplHdr(nullptr, TRUE, TRUE, TRUE, 1);
  UINT8 n = 0x55;
  A2D_ParsSbcMplHdr(nullptr, nullptr, nullptr, nullptr, &n);
  EXPECT_EQ(n, 0x55);
}

TEST(A2dSbcTest, BitsSet) {
  EXPECT_EQ(A2D_BitsSet(0x00), A2D_SET_ZERO_BIT);
  EXPECT_EQ(A2D_BitsSet(0x80), A2D_SET_ONE_BIT);
  EXPECT_EQ(A2D_BitsSet(0x01), A2D_SET_ONE_BIT);
  EXPECT_EQ(A2D_BitsSet(0x11), A2D_SET_MULTL_BIT);
  EXPECT_EQ(A2D_BitsSet(0xFF), A2D_SET_MULTL_BIT);
}

}  // namespace
