// AVDTP bytes without channel or stream state: the packet count of fragmented messages, the
// capability length table, and the RTP, AL and RTCP headers as built and as read from a peer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stack/avdt/avdt_api.h"
#include "stack/avdt/avdt_wire.h"

namespace {

using Bytes = std::vector<UINT8>;

// A message of up to mtu - 2 bytes goes out as one packet. A longer one loses three bytes of its
// start packet to the header and one byte of each later packet. With mtu 48 that makes 45 bytes,
// then 47 at a time: 92 bytes take two packets, 93 take three. The remainder has to be rounded up,
// but an exact multiple of 47 must not add an empty end packet, so 139 bytes still take three.
TEST(AvdtWireTest, PacketCountOfFragmentedMessages) {
  struct Case {
    UINT32 len;
    UINT16 mtu;
    UINT16 nosp;
  } cases[] = {
      {46, 48, 1},          // M - 2: one single packet
      {47, 48, 2},          // M - 1: start and end
      {45 + 47, 48, 2},     // start full, end with exactly M - 1
      {45 + 47 + 1, 48, 3},
      {45 + 2 * 47, 48, 3}, // remainder an exact multiple of M - 1
      {0, 672, 1},
      {670, 672, 1},
      {671, 672, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(avdt_msg_nosp(c.len, c.mtu), c.nosp) << "len " << c.len << " mtu " << c.mtu;
}

// An err of 0 means the length is accepted. A bad length yields the error of its own category, so
// the test pins the code as well as the refusal. Limits are probed from both sides where the table
// has them: multiplexing accepts 7 but refuses 2 and 8. Categories 0 and 9 get 0 whatever their
// length, so an unknown category has to be handled elsewhere.
TEST(AvdtWireTest, CapabilityLengthTable) {
  struct Case {
    UINT8 cat;
    UINT8 losc;
    UINT8 err;
  } cases[] = {
      {AVDT_CAT_TRANS, 0, 0},          {AVDT_CAT_TRANS, 1, AVDT_ERR_MEDIA_TRANS},
      {AVDT_CAT_REPORT, 1, AVDT_ERR_LENGTH},
      {AVDT_CAT_RECOV, 3, 0},          {AVDT_CAT_RECOV, 2, AVDT_ERR_RECOV_FMT},
      {AVDT_CAT_PROTECT, 1, AVDT_ERR_CP_FMT}, {AVDT_CAT_PROTECT, 255, 0},
      {AVDT_CAT_HDRCMP, 1, 0},         {AVDT_CAT_HDRCMP, 2, AVDT_ERR_ROHC_FMT},
      {AVDT_CAT_MUX, 2, AVDT_ERR_MUX_FMT}, {AVDT_CAT_MUX, 7, 0}, {AVDT_CAT_MUX, 8, AVDT_ERR_MUX_FMT},
      {AVDT_CAT_CODEC, 1, AVDT_ERR_SERVICE}, {AVDT_CAT_CODEC, 2, 0},
      {AVDT_CAT_DELAY_RPT, 1, AVDT_ERR_SERVICE},
      {0, 9, 0},                       {9, 9, 0},
  };
  // The unary plus promotes the UINT8 to int, so a failure prints a number and not a character.
  for (const Case& c : cases)
    EXPECT_EQ(avdt_cap_losc_err(c.cat, c.losc), c.err) << "cat " << +c.cat << " losc " << +c.losc;
}

TEST(AvdtWireTest, RtpHeaderBuiltAndRead) {
  UINT8 h[AVDT_MEDIA_HDR_SIZE];
  // The builder returns the address just past the header, where the payload can be written next.
  EXPECT_EQ(avdt_rtp_bld_hdr(h, 0xE0, 0x1234, 0xA1B2C3D4, 0x0021), h + AVDT_MEDIA_HDR_SIZE);
  // Fields are big-endian. 0xE0 goes out unchanged as marker bit plus payload type 0x60, so the
  // caller has to combine the two itself.
  EXPECT_EQ(Bytes(h, h + 12), (Bytes{0x80, 0xE0, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0x21}));

  // hdr_len covers the fixed 12 bytes plus whatever the first byte announces. 0x81 announces one
  // CSRC of 4 bytes, giving 16. 0x90 announces an extension, whose own 4 bytes and one word give
  // 20. 0xA0 announces padding, whose last byte counts itself: 3 bytes after the header less 2
  // leave a payload of 1. 0x8F would need 60 bytes of CSRC where 4 are present, so the packet is
  // refused.
  struct Case {
    const char* name;
    Bytes pkt;
    bool ok;
    UINT16 hdr_len;
    UINT16 payload_len;
  } cases[] = {
      {"plain", {0x80, 0x60, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0xAA, 0xBB}, true, 12, 2},
      {"header only", {0x80, 0x60, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0}, true, 12, 0},
      {"short header", {0x80, 0x60, 0, 7, 0, 0, 0, 1, 0, 0, 0}, false, 0, 0},
      {"one CSRC", {0x81, 0x60, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 0xAA}, true, 16, 1},
      {"CSRC count past the end", {0x8F, 0x60, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4}, false, 0, 0},
      {"extension of one word",
       {0x90, 0x60, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 0xAA}, true, 20, 1},
      {"extension past the end", {0x90, 0x60, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0xBE, 0xDE, 0, 2, 9, 9}, false, 0, 0},
      {"padding", {0xA0, 0x60, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0xAA, 0, 2}, true, 12, 1},
      {"padding larger than the payload", {0xA0, 0x60, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0xAA, 9}, false, 0, 0},
  };
  for (const Case& c : cases) {
    tAVDT_RTP_INFO info{};
    // The ASSERT ends the whole test on a mismatch, so the fields below are not compared after a
    // wrong verdict.
    ASSERT_EQ(avdt_rtp_parse(c.pkt.data(), static_cast<UINT16>(c.pkt.size()), &info) != 0, c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(info.hdr_len, c.hdr_len) << c.name;
    EXPECT_EQ(info.payload_len, c.payload_len) << c.name;
    EXPECT_EQ(info.seq, 7) << c.name;
    EXPECT_EQ(info.time_stamp, 1u) << c.name;
    EXPECT_EQ(info.m_pt, 0x60) << c.name;
  }
}

// The upper five bits of the first byte hold the TSID, and 0 there moves it to the next byte. Bit
// 0x04 marks a fragment. The low two bits choose the length: 0 takes what is left, 1 reads 16 bits
// (0x1394 is 5012), 2 reads 8 bits, 3 reads 8 bits and adds 256. The first case passes with a
// single byte behind the header, so al_len is not checked against the data here and a caller must
// do so.
TEST(AvdtWireTest, AdaptationLayerHeaders) {
  struct Case {
    const char* name;
    Bytes pkt;
    bool ok;
    UINT8 tsid;
    bool frag;
    UINT16 al_len;
  } cases[] = {
      {"16-bit length", {(3 << 3) | 0x01, 0x13, 0x94, 0xAA}, true, 3, false, 5012},
      {"continuation", {(3 << 3) | 0x05, 0x00, 0x10}, true, 3, true, 16},
      {"8-bit length", {(4 << 3) | 0x02, 28}, true, 4, false, 28},
      {"8-bit length plus 256", {(4 << 3) | 0x03, 4}, true, 4, false, 260},
      {"to the end", {(5 << 3), 1, 2, 3}, true, 5, false, 3},
      {"TSID in the next byte", {0x01, 40, 0x00, 0x20}, true, 40, false, 32},
      {"length past the end", {(3 << 3) | 0x01, 0x13}, false, 0, false, 0},
  };
  for (const Case& c : cases) {
    AvdtReader r(c.pkt.data(), c.pkt.size());
    tAVDT_AL_HDR hdr{};
    ASSERT_EQ(avdt_al_parse(r, &hdr) != 0, c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(hdr.tsid, c.tsid) << c.name;
    EXPECT_EQ(hdr.frag != 0, c.frag) << c.name;
    EXPECT_EQ(hdr.al_len, c.al_len) << c.name;
  }
}

// Sent reports count their length in 32-bit words minus one; SDES text ends with a NUL item and
// is padded to a word. What is built reads back the same; a cut report is not read.
TEST(AvdtWireTest, RtcpReportsRoundTrip) {
  UINT8 buf[64];
  tAVDT_REPORT_DATA in{};
  tAVDT_REPORT_DATA out{};
  tAVDT_RTCP_INFO info{};
  in.sr = {1, 2, 3, 4, 5};
  // 28 bytes are 4 of header, 4 of SSRC and five 32-bit fields; the length field therefore holds
  // 28 / 4 - 1 = 6.
  ASSERT_EQ(avdt_rtcp_bld(buf, AVDT_RTCP_PT_SR, 0x21, &in), 28);
  EXPECT_EQ(Bytes(buf, buf + 12), (Bytes{0x80, 0xC8, 0x00, 0x06, 0, 0, 0, 0x21, 0, 0, 0, 1}));
  ASSERT_EQ(avdt_rtcp_parse(buf, 28, &info, &out), AVDT_RTCP_OK);
  EXPECT_EQ(info.type, AVDT_RTCP_PT_SR);
  EXPECT_EQ(info.ssrc, 0x21u);
  EXPECT_EQ(out.sr.octet_count, 5u);
  // One byte less than the header announces is enough to refuse the report.
  EXPECT_EQ(avdt_rtcp_parse(buf, 27, &info, &out), AVDT_RTCP_SHORT);

  // The caller's lost count has its top byte cleared.
  in.rr = {7, 0xAB123456, 8, 9, 10, 11};
  ASSERT_EQ(avdt_rtcp_bld(buf, AVDT_RTCP_PT_RR, 0x21, &in), 28);
  // The lost count has only three bytes on the wire, next to the one-byte fraction 7, so
  // 0xAB123456 leaves as 12 34 56.
  EXPECT_EQ(Bytes(buf, buf + 12), (Bytes{0x81, 0xC9, 0x00, 0x06, 0, 0, 0, 0x21, 7, 0x12, 0x34, 0x56}));
  ASSERT_EQ(avdt_rtcp_parse(buf, 28, &info, &out), AVDT_RTCP_OK);
  EXPECT_EQ(out.rr.packet_lost, 0x123456u);
  EXPECT_EQ(out.rr.dlsr, 11u);
  EXPECT_EQ(avdt_rtcp_parse(buf, 27, &info, &out), AVDT_RTCP_SHORT);

  // The memcpy below brings no NUL, so the cleared record is what ends the name after five
  // characters.
  std::memset(&in, 0, sizeof(in));
  std::memcpy(in.cname, "cname", 5);
  // 8 bytes of header and SSRC, 2 of item type and length, 5 of text and the NUL item make 16,
  // which needs no padding.
  ASSERT_EQ(avdt_rtcp_size(AVDT_RTCP_PT_SDES, &in), 16);
  ASSERT_EQ(avdt_rtcp_bld(buf, AVDT_RTCP_PT_SDES, 0x21, &in), 16);
  EXPECT_EQ(Bytes(buf, buf + 16), (Bytes{0x81, 0xCA, 0x00, 0x03, 0, 0, 0, 0x21, 1, 5, 'c', 'n', 'a', 'm', 'e', 0}));
  ASSERT_EQ(avdt_rtcp_parse(buf, 16, &info, &out), AVDT_RTCP_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(out.cname), "cname");
  // The text starts at offset 10, so 14 bytes hold only four of its five characters.
  EXPECT_EQ(avdt_rtcp_parse(buf, 14, &info, &out), AVDT_RTCP_SHORT) << "text cut";

  // A name without its NUL within 28 bytes is cut at 28, and the NUL end item still fits.
  std::memset(in.cname, 'x', sizeof(in.cname));
  // 8 + 2 + 28 + 1 is 39, padded to 40. The end item therefore lands at offset 38 and the length
  // field is 40 / 4 - 1 = 9.
  EXPECT_EQ(avdt_rtcp_size(AVDT_RTCP_PT_SDES, &in), 40);
  ASSERT_EQ(avdt_rtcp_bld(buf, AVDT_RTCP_PT_SDES, 0, &in), 40);
  EXPECT_EQ(buf[3], 9);
  EXPECT_EQ(buf[9], 28);
  EXPECT_EQ(buf[38], 0);
  // A peer's longer name is cut at 28 too.
  buf[9] = 30;
  // From offset 10 a length of 30 ends exactly at byte 40, so the item still fits the packet and
  // the report is read, not refused as short.
  ASSERT_EQ(avdt_rtcp_parse(buf, 40, &info, &out), AVDT_RTCP_OK);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(out.cname)), 28u);

  // Item type 3 stands where the parser expects type 1; the report is well formed, so it gets a
  // result of its own and not a length error.
  const Bytes email = {0x81, 0xCA, 0, 2, 0, 0, 0, 0, 3, 1, 'a', 0};
  EXPECT_EQ(avdt_rtcp_parse(email.data(), 12, &info, &out), AVDT_RTCP_OTHER_ITEM);
  const Bytes bye = {0x81, 203, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(avdt_rtcp_parse(bye.data(), 8, &info, &out), AVDT_RTCP_BAD_TYPE);
  // Three bytes do not fill the 4-byte header, and that is reported before the unsupported type.
  EXPECT_EQ(avdt_rtcp_parse(bye.data(), 3, &info, &out), AVDT_RTCP_SHORT);
}

}  // namespace
