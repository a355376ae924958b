// VDP codec elements, the vendor element and the H.263 payload header.
#include <gtest/gtest.h>

#include <vector>

#include "stack/vdp/vdp_api.h"

namespace {

// A valid element is four bytes: a length of 3 that does not count itself, the media type in the
// high nibble (1 gives 0x10), the codec type, and the levels with bit 7 set. Levels 0x40 therefore
// come out as 0xC0, and 0x60 as 0xE0.
TEST(VdpTest, SetCodecInfo) {
  struct Case {
    const char* name;
    UINT8 media, codec, levels;
    UINT8 result;
    std::vector<UINT8> e;
  } cases[] = {
      {"MPEG-4 with level 0x40", 1, VDP_MEDIA_CT_MPEG4, 0x40, VDP_SUCCESS, {0x03, 0x10, 0x02, 0xC0}},
      {"H.263 baseline with 0x60", 1, VDP_MEDIA_CT_H263_P0, 0x60, VDP_SUCCESS, {0x03, 0x10, 0x01, 0xE0}},
      {"MPEG-4 with a low-nibble level", 1, VDP_MEDIA_CT_MPEG4, 0x08, VDP_INVALID_PARAMS, {}},
      {"H.263 with a bit in the low five", 1, VDP_MEDIA_CT_H263_P3, 0x10, VDP_INVALID_PARAMS, {}},
      {"media type 3", 3, VDP_MEDIA_CT_MPEG4, 0x40, VDP_INVALID_PARAMS, {}},
      {"codec type 0", 1, 0, 0x40, VDP_INVALID_PARAMS, {}},
      {"codec type 5", 1, 5, 0x40, VDP_INVALID_PARAMS, {}},
  };
  for (const Case& c : cases) {
    UINT8 e[4] = {};
    EXPECT_EQ(VDP_SetCodecInfo(e, c.media, c.codec, c.levels), c.result) << c.name;
    // A refused call is judged by its result alone, so those rows leave the bytes empty.
    if (c.result == VDP_SUCCESS) {
      EXPECT_EQ(std::vector<UINT8>(e, e + 4), c.e) << c.name;
    }
  }
  EXPECT_EQ(VDP_SetCodecInfo(nullptr, 1, 2, 0), VDP_INVALID_PARAMS);
}

// Reads the same four bytes back. The levels are returned as stored, with bit 7 still set (0xC0,
// not the 0x40 a caller would pass to VDP_SetCodecInfo).
TEST(VdpTest, GetCodecInfo) {
  struct Case {
    const char* name;
    std::vector<UINT8> e;
    UINT8 result;
  } cases[] = {
      {"MPEG-4", {3, 0x10, 2, 0xC0}, VDP_SUCCESS},
      {"H.263 without level bit 7", {3, 0x10, 1, 0x60}, VDP_WRONG_CODEC},
      {"MPEG-4 with a low-nibble level", {3, 0x10, 2, 0x88}, VDP_WRONG_CODEC},
      {"H.263 with a bit in the low five", {3, 0x10, 4, 0x90}, VDP_WRONG_CODEC},
      {"length 4", {4, 0x10, 2, 0xC0}, VDP_WRONG_CODEC},
      {"media type byte 0x30", {3, 0x30, 2, 0xC0}, VDP_WRONG_CODEC},
      {"codec type 5", {3, 0x10, 5, 0xC0}, VDP_WRONG_CODEC},
  };
  for (const Case& c : cases) {
    UINT8 media = 0, codec = 0, levels = 0;
    EXPECT_EQ(VDP_GetCodecInfo(c.e.data(), &media, &codec, &levels), c.result) << c.name;
    // The values below belong to the single accepted row; a second one with other values would
    // need its own expected columns.
    if (c.result != VDP_SUCCESS) continue;
    EXPECT_EQ(media, 1);
    EXPECT_EQ(codec, 2);
    EXPECT_EQ(levels, 0xC0);
  }
  const UINT8 e[4] = {3, 0x10, 2, 0xC0};
  // Each output pointer may be null, which makes the call a plain validity check; the element
  // itself may not.
  EXPECT_EQ(VDP_GetCodecInfo(e, nullptr, nullptr, nullptr), VDP_SUCCESS);
  EXPECT_EQ(VDP_GetCodecInfo(nullptr, nullptr, nullptr, nullptr), VDP_INVALID_PARAMS);
}

TEST(VdpTest, VendorElement) {
  UINT8 area[VDP_CODEC_AREA_SIZE] = {};
  const UINT8 extra = 0x5A;
  ASSERT_EQ(VDP_SetVsInfo(area, 1, 0x1234, &extra, 1), VDP_SUCCESS);
  // Length 9 counts what follows it: media type, the 0xFF vendor codec type, four bytes of vendor
  // ID, two of codec ID and one extra byte. Both IDs are big-endian: 0x00000D2E is 3374.
  EXPECT_EQ(std::vector<UINT8>(area, area + 10),
            (std::vector<UINT8>{9, 0x10, 0xFF, 0x00, 0x00, 0x0D, 0x2E, 0x12, 0x34, 0x5A}));
  // The call is given no capacity for got_extra, so the array must have room for the extra bytes
  // the element carries, here one.
  UINT8 media = 0, got_extra[1] = {}, extra_len = 0;
  UINT32 vendor = 0;
  UINT16 codec = 0;
  ASSERT_EQ(VDP_GetVsInfo(area, &media, &vendor, &codec, got_extra, &extra_len), VDP_SUCCESS);
  EXPECT_EQ(media, 1);
  EXPECT_EQ(vendor, 3374u);
  EXPECT_EQ(codec, 0x1234);
  EXPECT_EQ(extra_len, 1);
  EXPECT_EQ(got_extra[0], 0x5A);

  // Extra bytes that would run past the codec area are refused.
  const UINT8 two[2] = {1, 2};
  EXPECT_EQ(VDP_SetVsInfo(area, 1, 0x1234, two, 2), VDP_INVALID_PARAMS);
  EXPECT_EQ(VDP_SetVsInfo(nullptr, 1, 0x1234, nullptr, 0), VDP_INVALID_PARAMS);

  // Without extra bytes the length is 1 + 1 + 4 + 2 = 8, so 7 is too short. Length 10 would need
  // an eleventh byte, and each row holds ten.
  struct Case {
    const char* name;
    std::vector<UINT8> e;
    UINT8 result;
  } cases[] = {
      {"length 10 reads past the area", {10, 0x10, 0xFF, 0, 0, 0x0D, 0x2E, 0, 1, 0}, VDP_WRONG_CODEC},
      {"length 7", {7, 0x10, 0xFF, 0, 0, 0x0D, 0x2E, 0, 1, 0}, VDP_WRONG_CODEC},
      {"media type 0", {8, 0x00, 0xFF, 0, 0, 0x0D, 0x2E, 0, 1, 0}, VDP_WRONG_CODEC},
      {"media type 3", {8, 0x30, 0xFF, 0, 0, 0x0D, 0x2E, 0, 1, 0}, VDP_WRONG_CODEC},
      {"not the vendor codec type", {8, 0x20, 0x02, 0, 0, 0x0D, 0x2E, 0, 1, 0}, VDP_WRONG_CODEC},
      {"media type 2 without extra", {8, 0x20, 0xFF, 0, 0, 0x0D, 0x2E, 0, 1, 0}, VDP_SUCCESS},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VDP_GetVsInfo(c.e.data(), nullptr, &vendor, &codec, nullptr, nullptr), c.result) << c.name;
  // The vendor output is required, unlike the media type and the extra outputs, which the loop
  // above passes as null.
  EXPECT_EQ(VDP_GetVsInfo(area, nullptr, nullptr, &codec, nullptr, nullptr), VDP_INVALID_PARAMS);
}

// The header is 16 bits, high byte first: P is 0x0400, V is 0x0200, PLEN starts at bit 3 and PEBIT
// fills the low three bits. PLEN 33 with PEBIT 2 gives 33 * 8 + 2 = 0x010A.
TEST(VdpTest, BuildH263Header) {
  struct Case {
    const char* name;
    BOOLEAN p, v;
    UINT8 plen, pebit;
    UINT8 result;
    std::vector<UINT8> hdr;
  } cases[] = {
      {"PLEN 0 drops PEBIT", FALSE, FALSE, 0, 5, 2, {0x00, 0x00}},
      {"all fields", TRUE, TRUE, 63, 7, 2, {0x07, 0xFF}},
      {"PLEN 33", FALSE, FALSE, 33, 2, 2, {0x01, 0x0A}},
      {"PLEN 64", FALSE, FALSE, 64, 0, 0, {}},
      {"PEBIT 8", FALSE, FALSE, 1, 8, 0, {}},
  };
  for (const Case& c : cases) {
    // The nonzero filler shows that the all-zero header of the first row was really written.
    UINT8 hdr[2] = {0xEE, 0xEE};
    EXPECT_EQ(VDP_BldH263MplHdr(hdr, c.p, c.v, c.plen, c.pebit), c.result) << c.name;
    if (c.result) {
      EXPECT_EQ(std::vector<UINT8>(hdr, hdr + 2), c.hdr) << c.name;
    }
  }
  EXPECT_EQ(VDP_BldH263MplHdr(nullptr, FALSE, FALSE, 0, 0), 0);
}

TEST(VdpTest, ParseH263Header) {
  struct Case {
    const char* name;
    std::vector<UINT8> pkt;
    // Where the payload starts: 2, plus 1 for V, plus PLEN. When P restores the start code, its
    // two zero bytes go just before the payload and the offset moves back by 2: with V and PLEN 1,
    // 4 becomes 2. With a bare header it becomes 0, the same value as a refusal, so only the
    // packet's bytes tell the two apart.
    UINT16 offset;
    std::vector<UINT8> after;  // the packet afterwards (empty: unchanged)
  } cases[] = {
      {"P with payload 100000xx restores the start code", {0x04, 0x00, 0x82, 0x11}, 0, {0x00, 0x00, 0x82, 0x11}},
      {"P with another payload", {0x04, 0x00, 0x12, 0x11}, 2, {}},
      {"V and PLEN 2", {0x02, 0x10, 0xAA, 0xB1, 0xB2, 0x33}, 5, {}},
      {"P, V and PLEN 1 before 0x80", {0x06, 0x08, 0xAA, 0xB1, 0x80}, 2, {0x06, 0x08, 0x00, 0x00, 0x80}},
      {"reserved bit", {0x08, 0x00, 0x12}, 0, {}},
      {"no payload byte", {0x00, 0x00}, 0, {}},
      {"PLEN past the packet", {0x00, 0x20, 0x01, 0x02}, 0, {}},
      {"V byte past the packet", {0x02, 0x00}, 0, {}},
      {"one byte", {0x00}, 0, {}},
  };
  // Not const, because the parser writes the restored zeros into the packet itself.
  for (Case& c : cases) {
    const std::vector<UINT8> before = c.pkt;
    EXPECT_EQ(VDP_PrsH263MplHdr(c.pkt.data(), static_cast<UINT16>(c.pkt.size()), nullptr, nullptr, nullptr, nullptr),
              c.offset)
        << c.name;
    EXPECT_EQ(c.pkt, c.after.empty() ? before : c.after) << c.name;
  }
  // PLEN spans both bytes: 0x031D >> 3, masked to six bits, is 35.
  UINT8 pkt[5] = {0x03, 0x1D, 0xAA, 0xB1, 0xB2};  // V, PLEN 35: past the packet
  EXPECT_EQ(VDP_PrsH263MplHdr(pkt, 5, nullptr, nullptr, nullptr, nullptr), 0);
  // The payload starts with 0x12, so P restores nothing and the offset stays 2 + 1 + 1 = 4.
  UINT8 ok[6] = {0x06, 0x0D, 0xAA, 0xB1, 0x12, 0x00};  // P, V, PLEN 1, PEBIT 5
  BOOLEAN p = FALSE, v = FALSE;
  UINT8 plen = 0, pebit = 0;
  EXPECT_EQ(VDP_PrsH263MplHdr(ok, 6, &p, &v, &plen, &pebit), 4);
  EXPECT_TRUE(p);
  EXPECT_TRUE(v);
  EXPECT_EQ(plen, 1);
  EXPECT_EQ(pebit, 5);
  EXPECT_EQ(VDP_PrsH263MplHdr(nullptr, 10, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
