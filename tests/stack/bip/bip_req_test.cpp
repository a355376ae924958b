// Imaging GET and PUT requests: what a client adds after the Type reads back on the server as it
// was sent, and what a peer may send wrongly is refused with the right response code.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stack/bip/bip_api.h"
#include "stack/obex/obx_api.h"
#include "tests/stack/obex/obex_fixture.h"

namespace {

// Checks the imaging request code without a connection: a builder writes headers into a packet
// buffer and the matching server reader parses that same buffer. The first two tests fill one
// request structure, run it through each operation of a range and compare the fields that the
// operation carries. The third assembles wrong packets with the plain OBEX header calls, since the
// builders are not meant to produce them, and compares response codes. The last needs no packet,
// as it tests the arithmetic of a partial read.
class BipReq : public obextest::ObexGkiTest {};

// The null handle ties the packet to no session. The caller owns the buffer and gives it back with
// GKI_freebuf.
BT_HDR* NewPkt() { return OBX_HdrInit(OBX_HANDLE_NULL, 1000); }

TEST_F(BipReq, GetRequestsReadBackAsSent) {
  // One structure serves all the GET operations; each builder call picks out the fields its
  // operation needs and ignores the rest.
  tBIP_GET_REQ req = {};
  std::snprintf(req.img_handle, sizeof(req.img_handle), "1000042");
  // 300 does not fit in one byte: if the high byte were lost, it would read back as 44.
  req.nb_returned_handles = 300;
  req.list_start_offset = 17;
  req.latest_captured = 1;
  req.filter.flags = BIP_FILTER_ENCODING;
  std::snprintf(req.filter.encoding, sizeof(req.filter.encoding), "JPEG");
  req.has_image_desc = TRUE;
  std::snprintf(req.image_desc.encoding, sizeof(req.image_desc.encoding), "JPEG");
  req.image_desc.pixel = {640, 480, 0, 0};
  std::snprintf(req.name, sizeof(req.name), "partial.jpg");
  // Four different bytes, so a wrong byte order shows. The offset below also has its top bit set,
  // which would expose a signed conversion.
  req.partial_length = 0x01020304;
  req.partial_offset = 0xA0B0C0D0;
  req.store_flag = 1;
  // Relies on the GET operation codes being consecutive. An operation added inside this range
  // lands in the default case, which expects a lone Type header.
  for (UINT8 b_op = BIP_OP_GET_CAPS; b_op <= BIP_OP_GET_STATUS; ++b_op) {
    BT_HDR* p = NewPkt();
    // The cast makes a failure print the operation as a number; a UINT8 would be streamed as a
    // character.
    ASSERT_TRUE(bip_add_get_hdrs(p, b_op, &req)) << int(b_op);
    UINT8 got_op = 0;
    // Starts uninitialised, so the fields compared below must have been written by the reader.
    tBIP_GET_REQ got;
    ASSERT_EQ(bip_read_get_req(p, &got_op, &got), OBX_RSP_OK) << int(b_op);
    EXPECT_EQ(got_op, b_op);
    switch (b_op) {
      // Each parameter is a tag byte, a length byte and the value: 2+2 for the count, 2+2 for the
      // offset and 2+1 for the flag. The 3 added to it is the header's own id and two-byte length.
      case BIP_OP_GET_LIST:
        EXPECT_EQ(got.nb_returned_handles, 300);
        EXPECT_EQ(got.list_start_offset, 17);
        EXPECT_EQ(got.latest_captured, 1);
        EXPECT_EQ(got.filter.flags, BIP_FILTER_ENCODING);
        EXPECT_STREQ(got.filter.encoding, "JPEG");
        // The three parameters take 11 bytes.
        EXPECT_EQ(OBX_ReadHdrLen(p, OBX_HI_APP_PARMS), 3 + 11);
        break;
      case BIP_OP_GET_IMAGE:
        EXPECT_STREQ(got.img_handle, "1000042");
        EXPECT_TRUE(got.has_image_desc);
        EXPECT_EQ(got.image_desc.pixel.h1, 480);
        break;
      case BIP_OP_GET_PROPS:
      case BIP_OP_GET_THUMB:
        EXPECT_STREQ(got.img_handle, "1000042");
        break;
      case BIP_OP_GET_ATTACH:
        EXPECT_STREQ(got.name, "partial.jpg");
        break;
      case BIP_OP_GET_PARTIAL:
        EXPECT_EQ(got.partial_length, 0x01020304u);
        EXPECT_EQ(got.partial_offset, 0xA0B0C0D0u);
        // Two parameters with four-byte values: 2 * (2+4) = 12.
        EXPECT_EQ(OBX_ReadHdrLen(p, OBX_HI_APP_PARMS), 3 + 12);
        break;
      case BIP_OP_GET_MONITOR:
        EXPECT_EQ(got.store_flag, 1);
        EXPECT_EQ(OBX_ReadHdrLen(p, OBX_HI_APP_PARMS), 3 + 3);
        break;
      default:
        // The request still has its handle, name and descriptor filled in, so this also proves
        // that unrelated fields are not sent.
        EXPECT_EQ(OBX_ReadNumHdrs(p, nullptr), 1) << "only the Type";
        break;
    }
    GKI_freebuf(p);
  }
  BT_HDR* p = NewPkt();
  // The GET builder must refuse operations outside its range, given here once by name and once as
  // a bare number.
  EXPECT_FALSE(bip_add_get_hdrs(p, BIP_OP_PUT_IMAGE, &req));
  EXPECT_FALSE(bip_add_get_hdrs(p, 10, &req));
  GKI_freebuf(p);
}

TEST_F(BipReq, PutRequestsReadBackAsSent) {
  tBIP_PUT_REQ req = {};
  std::snprintf(req.name, sizeof(req.name), "beach.jpg");
  std::snprintf(req.img_handle, sizeof(req.img_handle), "1000007");
  std::snprintf(req.image_desc.encoding, sizeof(req.image_desc.encoding), "JPEG");
  req.image_desc.pixel = {1280, 960, 0, 0};
  // Needs more than 16 bits; cut to a UINT16 it would read back as 57920.
  req.image_desc.size = 123456;
  req.attach.present = TRUE;
  std::snprintf(req.attach.attachment.content_type, sizeof(req.attach.attachment.content_type), "text/plain");
  std::snprintf(req.attach.attachment.name, sizeof(req.attach.attachment.name), "note.txt");
  req.display = 3;
  // Sixteen different bytes, 0xF0 to 0xFF, so a shifted or reordered id fails the comparison.
  for (int i = 0; i < 16; ++i) req.service_id[i] = static_cast<UINT8>(0xF0 + i);
  for (int b_op = BIP_OP_PUT_IMAGE; b_op <= BIP_OP_START_ARCHIVE; ++b_op) {
    BT_HDR* p = NewPkt();
    ASSERT_TRUE(bip_add_put_hdrs(p, static_cast<UINT8>(b_op), &req)) << b_op;
    // The rows further down use the Type x-bt/img-img for both a put and a delete, so the Type
    // alone does not name the operation. The builder adds no body; the test supplies it.
    if (b_op == BIP_OP_PUT_IMAGE) {
      ASSERT_TRUE(OBX_AddBodyHdr(p, reinterpret_cast<const UINT8*>("\xFF\xD8"), 2, FALSE));
    }
    UINT8 got_op = 0;
    tBIP_PUT_REQ got;
    ASSERT_EQ(bip_read_put_req(p, &got_op, &got), OBX_RSP_OK) << b_op;
    EXPECT_EQ(got_op, b_op);
    switch (b_op) {
      case BIP_OP_PUT_IMAGE:
        EXPECT_STREQ(got.name, "beach.jpg");
        EXPECT_EQ(got.image_desc.size, 123456u);
        EXPECT_EQ(got.image_desc.pixel.w1, 1280);
        break;
      case BIP_OP_PUT_ATTACH:
        EXPECT_STREQ(got.attach.attachment.name, "note.txt");
        // An attachment also belongs to an image, so its handle is checked along with the name.
        [[fallthrough]];
      case BIP_OP_PUT_THUMB:
      case BIP_OP_DELETE_IMAGE:
        EXPECT_STREQ(got.img_handle, "1000007");
        break;
      case BIP_OP_REMOTE_DISPLAY:
        EXPECT_EQ(got.display, 3);
        break;
      case BIP_OP_START_PRINT:
      case BIP_OP_START_ARCHIVE:
        EXPECT_EQ(std::memcmp(got.service_id, req.service_id, 16), 0);
        // Tag, length and the 16 bytes of the id make 18.
        EXPECT_EQ(OBX_ReadHdrLen(p, OBX_HI_APP_PARMS), 3 + 18);
        break;
    }
    GKI_freebuf(p);
  }
  BT_HDR* p = NewPkt();
  // These changes spoil the shared request, so they have to come after the loop. The loop showed
  // that 3 is accepted.
  req.display = 5;
  EXPECT_FALSE(bip_add_put_hdrs(p, BIP_OP_REMOTE_DISPLAY, &req));
  // The name is still valid, so the empty encoding is what makes the descriptor impossible to
  // build.
  req.image_desc.encoding[0] = 0;
  EXPECT_FALSE(bip_add_put_hdrs(p, BIP_OP_PUT_IMAGE, &req)) << "Bad XML object";
  EXPECT_FALSE(bip_add_put_hdrs(p, BIP_OP_GET_CAPS, &req));
  GKI_freebuf(p);
}

// Requests a peer could send: each row builds the headers by hand.
TEST_F(BipReq, WhatPeersSendWronglyIsRefused) {
  // Appends the terminating zero and counts it in the length. The copy is needed because char16_t
  // and UINT16 are distinct types.
  auto handle = [](BT_HDR* p, const std::u16string& text) {
    std::vector<UINT16> units(text.begin(), text.end());
    units.push_back(0);
    OBX_AddUnicodeHdr(p, OBX_HI_IMG_HANDLE, units.data(), static_cast<UINT16>(units.size()));
  };
  // Takes raw tag, length and value bytes, so a row can state a length that does not match its
  // data.
  auto params = [](BT_HDR* p, std::vector<UINT8> bytes) {
    OBX_AddByteStrHdr(p, OBX_HI_APP_PARMS, bytes.data(), static_cast<UINT16>(bytes.size()));
  };
  auto descr = [](BT_HDR* p, const std::string& text) {
    OBX_AddByteStrHdr(p, BIP_HI_IMG_DESCR, reinterpret_cast<const UINT8*>(text.data()),
                      static_cast<UINT16>(text.size()));
  };
  // A valid descriptor, so a row that uses it is refused for some other reason.
  const std::string jpeg_desc =
      "<image-descriptor version=\"1.0\"><image encoding=\"JPEG\" pixel=\"1*1\"/></image-descriptor>";
  struct Row {
    const char* name;
    bool put;
    // Some builders capture the helpers above by reference, so the rows must not outlive this test
    // body.
    std::function<void(BT_HDR*)> build;
    UINT8 rsp;
  };
  // Apart from the accepted controls, a row should hold one fault. The path "../x.jp" has seven
  // characters, so a length check alone would let it through; {1, 2, 0} announces two bytes and
  // holds one.
  const Row rows[] = {
      {"unknown type", false, [](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-unknown"); }, OBX_RSP_BAD_REQUEST},
      {"a put type in a get", false, [](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-print"); }, OBX_RSP_BAD_REQUEST},
      {"no type", false, [](BT_HDR*) {}, OBX_RSP_BAD_REQUEST},
      {"handle of six digits", false, [&](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-thm"); handle(p, u"100000"); },
       OBX_RSP_BAD_REQUEST},
      {"handle of eight digits", false,
       [&](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-thm"); handle(p, u"10000001"); }, OBX_RSP_BAD_REQUEST},
      {"handle that is a path", false,
       [&](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-properties"); handle(p, u"../x.jp"); }, OBX_RSP_BAD_REQUEST},
      {"no handle", false, [](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-properties"); }, OBX_RSP_BAD_REQUEST},
      {"seven digits", false,
       [&](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-properties"); handle(p, u"0000001"); }, OBX_RSP_OK},
      {"parameter of the wrong size", false,
       [&](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-listing"); params(p, {1, 4, 0, 0, 0, 10}); }, OBX_RSP_BAD_REQUEST},
      {"parameter cut short", false,
       [&](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-listing"); params(p, {1, 2, 0}); }, OBX_RSP_BAD_REQUEST},
      {"listing without parameters", false, [](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-listing"); }, OBX_RSP_OK},
      {"listing with a malformed descriptor", false,
       [&](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-listing"); descr(p, "<image-handles-descriptor><x"); },
       OBX_RSP_BAD_REQUEST},
      {"listing with an image descriptor", false,
       [&](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-listing"); descr(p, jpeg_desc); }, OBX_RSP_BAD_REQUEST},
      {"partial without its length", false,
       [&](BT_HDR* p) {
         OBX_AddTypeHdr(p, "x-bt/img-partial");
         OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>("a.jpg"));
         // A well-formed four-byte parameter with tag 5, so the missing length is the one fault.
         params(p, {5, 4, 0, 0, 0, 0});
       },
       OBX_RSP_BAD_REQUEST},
      {"put image without descriptor", true,
       [](BT_HDR* p) {
         OBX_AddTypeHdr(p, "x-bt/img-img");
         OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>("a.jpg"));
         OBX_AddBodyHdr(p, reinterpret_cast<const UINT8*>("x"), 1, FALSE);
       },
       OBX_RSP_BAD_REQUEST},
      {"put image with another kind of descriptor", true,
       [&](BT_HDR* p) {
         OBX_AddTypeHdr(p, "x-bt/img-img");
         OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>("a.jpg"));
         // Well-formed XML, but its root is an attachment descriptor where an image descriptor is
         // due.
         descr(p, "<attachment-descriptor version=\"1.0\"><attachment name=\"a\"/></attachment-descriptor>");
       },
       OBX_RSP_BAD_REQUEST},
      {"put image without name", true, [&](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-img"); descr(p, jpeg_desc); },
       OBX_RSP_BAD_REQUEST},
      {"delete with a bad handle", true, [&](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-img"); handle(p, u"12"); },
       OBX_RSP_BAD_REQUEST},
      {"display out of range", true,
       [&](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-display"); params(p, {8, 1, 9}); }, OBX_RSP_BAD_REQUEST},
      {"print without service id", true, [](BT_HDR* p) { OBX_AddTypeHdr(p, "x-bt/img-print"); },
       OBX_RSP_BAD_REQUEST},
      {"service id of 15 bytes", true,
       [&](BT_HDR* p) {
         OBX_AddTypeHdr(p, "x-bt/img-archive");
         std::vector<UINT8> b = {9, 15};
         // 17 is the tag, the length and 15 bytes of value. The parameter is complete, so its size
         // is refused and not a truncation.
         b.resize(17, 0xAA);
         params(p, b);
       },
       OBX_RSP_BAD_REQUEST},
  };
  for (const Row& r : rows) {
    BT_HDR* p = NewPkt();
    r.build(p);
    UINT8 op = 0;
    // GET and PUT have separate readers and request types, so the flag picks both.
    if (r.put) {
      tBIP_PUT_REQ req;
      EXPECT_EQ(bip_read_put_req(p, &op, &req), r.rsp) << r.name;
    } else {
      tBIP_GET_REQ req;
      EXPECT_EQ(bip_read_get_req(p, &op, &req), r.rsp) << r.name;
    }
    GKI_freebuf(p);
  }
}

TEST(BipPartial, LengthAndEndFlag) {
  struct Row {
    const char* name;
    // Signed, because -1 stands for a size that is not known; the full requested length is then
    // granted and the end flag stays 0.
    INT32 size;
    UINT32 offset, requested, len;
    UINT8 end;
  };
  // With size 1000 and offset 800, 200 bytes remain: a request for 300 gets 200 and the end flag.
  // Offset 5000 guards the subtraction, as 1000 - 5000 would wrap to a huge unsigned length.
  const Row rows[] = {
      {"inside, the rest is longer", 1000, 100, 300, 300, 0},
      {"inside, the rest fits", 1000, 800, 300, 200, 1},
      {"inside, the rest is exactly it", 1000, 700, 300, 300, 1},
      {"at the end", 1000, 1000, 300, 0, 1},
      {"beyond the end", 1000, 5000, 300, 0, 1},
      {"size not known", -1, 0, 300, 300, 0},
      {"whole file", 1000, 0, 0xFFFFFFFF, 1000, 1},
  };
  for (const Row& r : rows) {
    // Neither start value is expected by a row, so an output left unwritten fails the test.
    UINT32 len = 12345;
    UINT8 end = 9;
    bip_partial_span(r.size, r.offset, r.requested, &len, &end);
    EXPECT_EQ(len, r.len) << r.name;
    EXPECT_EQ(end, r.end) << r.name;
  }
}

}  // namespace
