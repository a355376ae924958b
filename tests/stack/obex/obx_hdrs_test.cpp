// The packet layer: every builder and its reader over the four header encodings (bytes exact, room
// exactly enough and one byte short), the first-header rule of Target, body streaming and its grant,
// the sizing of new packets, and the bounded header walk over packets whose headers lie about their
// sizes.
#include <functional>
#include <string>
#include <vector>

#include "stack/obex/obx_int.h"
#include "tests/stack/obex/obex_fixture.h"

namespace {

using namespace obextest;

// A packet of kind 0 with exactly `room` bytes left for headers.
BT_HDR* Building(UINT16 room) {
  BT_HDR* p = OBX_HdrInit(OBX_HANDLE_NULL, 255);
  // Overrides the room the new packet came with. The count only limits the builders, so a test can
  // set it to the exact byte. A failed allocation is passed on as null for the caller to check.
  if (p != nullptr) p->layer_specific = room;
  return p;
}

// The zero is part of the text: the count of 3 passed with it includes the terminator, giving 3
// header bytes and 6 value bytes, 9 in all.
const UINT16 kName[] = {'a', 0xE9, 0};
const UINT8 kSeq[] = {1, 2, 3, 4};
UINT8 kVal7[] = {7};
// The second item has no value, so its null pointer goes with length 0. Together the two become 01
// 01 07 02 00, five value bytes behind a three-byte header.
const tOBX_TRIPLET kItems[] = {{1, 1, kVal7}, {2, 0, nullptr}};

// One builder with its exact output. The size of `expected` also sets the room the test grants, so
// those bytes must be the complete header, id and length included.
struct BuildRow {
  const char* name;
  std::function<BOOLEAN(BT_HDR*)> build;
  Bytes expected;
  std::function<bool(BT_HDR*)> read_back;  // on the header as a received kind-0 packet
};

// The lambdas capture nothing and use only constants, so rows are independent and `build` can run
// twice, once on the short packet and once on the exact one.
std::vector<BuildRow> BuildRows() {
  return {
      {"one_byte", [](BT_HDR* p) { return OBX_Add1ByteHdr(p, OBX_HI_SESSION_SN, 0x42); }, Hdr::Byte(0x93, 0x42),
       [](BT_HDR* p) {
         // Starts at a value other than the expected one, so a reader that returns TRUE without
         // storing anything fails the row.
         UINT8 v = 0;
         return OBX_Read1ByteHdr(p, OBX_HI_SESSION_SN, &v) && v == 0x42;
       }},
      {"four_byte", [](BT_HDR* p) { return OBX_Add4ByteHdr(p, OBX_HI_CONN_ID, 0x01020304); },
       Hdr::Int(0xCB, 0x01020304),
       [](BT_HDR* p) {
         UINT32 v = 0;
         // Four different bytes make a wrong byte order visible; the header is CB 01 02 03 04.
         return OBX_Read4ByteHdr(p, OBX_HI_CONN_ID, &v) && v == 0x01020304;
       }},
      {"byte_seq", [](BT_HDR* p) { return OBX_AddByteStrHdr(p, OBX_HI_WHO, kSeq, 4); }, Hdr::Seq(0x4A, {1, 2, 3, 4}),
       [](BT_HDR* p) {
         UINT8* d = nullptr;
         UINT16 n = 0;
         return OBX_ReadWhoHdr(p, &d, &n) && Bytes(d, d + n) == Bytes{1, 2, 3, 4};
       }},
      {"unicode", [](BT_HDR* p) { return OBX_AddUnicodeHdr(p, OBX_HI_NAME, kName, 3); },
       Hdr::Text(0x01, u"a\u00e9"),
       [](BT_HDR* p) {
         UINT16 u[8] = {};
         // Goes in as the capacity in 16-bit units and comes back as the number read, here 8 in
         // and 3 out with the terminator counted.
         UINT16 n = 8;
         return OBX_ReadNameHdr(p, u, &n) && n == 3 && u[0] == 'a' && u[1] == 0xE9 && u[2] == 0;
       }},
      {"triplet", [](BT_HDR* p) { return OBX_AddAppParamHdr(p, kItems, 2); }, Hdr::Seq(0x4C, {1, 1, 7, 2, 0}),
       [](BT_HDR* p) {
         tOBX_TRIPLET t[4];
         // Capacity in items on the way in, items found on the way out: 4 becomes 2.
         UINT8 n = 4;
         return OBX_ReadTriplet(p, OBX_HI_APP_PARMS, t, &n) && n == 2 && t[0].tag == 1 && t[0].len == 1 &&
                t[0].p_array[0] == 7 && t[1].tag == 2 && t[1].len == 0;
       }},
      {"type", [](BT_HDR* p) { return OBX_AddTypeHdr(p, "x/y"); }, Hdr::Seq(0x42, {'x', '/', 'y', 0}),
       [](BT_HDR* p) {
         UINT8* d = nullptr;
         UINT16 n = 0;
         // The terminating zero travels in the header: "x/y" is 3 characters but 4 value bytes.
         return OBX_ReadTypeHdr(p, &d, &n) && n == 4 && d[3] == 0;
       }},
      {"permission", [](BT_HDR* p) { return OBX_AddPermissionHdr(p, 0x11, 0x22, 0x33); },
       Hdr::Int(0xD6, 0x00112233),
       [](BT_HDR* p) {
         UINT8 u = 0, g = 0, o = 0;
         // The three permission bytes share one four-byte value, user above group above other,
         // with the top byte zero: 0x11, 0x22, 0x33 give 0x00112233.
         return OBX_ReadPermissionHdr(p, &u, &g, &o) && u == 0x11 && g == 0x22 && o == 0x33;
       }},
      {"length", [](BT_HDR* p) { return OBX_AddLengthHdr(p, 20000); }, Hdr::Int(0xC3, 20000),
       [](BT_HDR* p) {
         UINT32 v = 0;
         return OBX_ReadLengthHdr(p, &v) && v == 20000;
       }},
      {"utf8_name", [](BT_HDR* p) { return OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>("a\xC3\xA9")); },
       Hdr::Text(0x01, u"a\u00e9"),
       [](BT_HDR* p) {
         UINT8 t[16] = {};
         UINT16 n = sizeof(t);
         // The accented letter is one 16-bit unit in the header but two bytes, C3 A9, in UTF-8, so
         // two characters read back as 3 bytes. The terminator is written but not counted here.
         return OBX_ReadUtf8NameHdr(p, t, &n) && n == 3 && std::string(reinterpret_cast<char*>(t)) == "a\xC3\xA9";
       }},
      {"empty_utf8_name", [](BT_HDR* p) { return OBX_AddUtf8NameHdr(p, reinterpret_cast<const UINT8*>("")); },
       Hdr::Unicode(0x01, u""),
       [](BT_HDR* p) {
         UINT16 u[2];
         UINT16 n = 2;
         // An empty name is a header with no value at all, not even a terminator, and still reads
         // as present with length 0.
         return OBX_ReadNameHdr(p, u, &n) && n == 0;
       }},
      {"empty_utf8_descr", [](BT_HDR* p) { return OBX_AddUtf8DescrHdr(p, reinterpret_cast<const UINT8*>("")); },
       Hdr::Text(0x05, u""),
       [](BT_HDR* p) {
         // The 9 makes the terminator check meaningful: the reader has to overwrite it with 0.
         // Unlike the empty name, an empty description does carry a terminator in its header.
         UINT8 t[4] = {9};
         UINT16 n = sizeof(t);
         return OBX_ReadUtf8DescrHdr(p, t, &n) && n == 1 && t[0] == 0;
       }},
      {"body_end", [](BT_HDR* p) { return OBX_AddBodyHdr(p, reinterpret_cast<const UINT8*>("hello"), 5, TRUE); },
       FromHex("49 00 08 68 65 6C 6C 6F"),
       [](BT_HDR* p) {
         UINT8* d = nullptr;
         UINT16 n = 0;
         BOOLEAN end = FALSE;
         // The reader returns how many body headers it saw, and `end` is TRUE because the only one
         // is End of Body, 0x49.
         return OBX_ReadBodyHdr(p, &d, &n, &end) == 1 && end && n == 5;
       }},
  };
}

class ObxHdrsTest : public ObexGkiTest {};

TEST_F(ObxHdrsTest, EachBuilderWritesExactBytesWhenTheRoomJustFitsAndNothingWhenOneByteShort) {
  for (const BuildRow& row : BuildRows()) {
    SCOPED_TRACE(row.name);
    const UINT16 need = static_cast<UINT16>(row.expected.size());
    // One byte short: refused, the packet as it was.
    BT_HDR* p = Building(static_cast<UINT16>(need - 1));
    ASSERT_NE(p, nullptr);
    // A refusal must leave both the length and the room untouched, because a caller may go on to
    // add a smaller header to the same packet.
    EXPECT_FALSE(row.build(p));
    EXPECT_EQ(p->len, 0);
    EXPECT_EQ(p->layer_specific, need - 1);
    GKI_freebuf(p);
    // Exactly enough: the bytes, no room left; the reader finds the value again.
    p = Building(need);
    // Fatal on failure, since the byte comparison and the reader below need a completed header.
    ASSERT_TRUE(row.build(p));
    EXPECT_EQ(Hex(PktBytes(p)), Hex(row.expected));
    EXPECT_EQ(p->layer_specific, 0);
    // No conversion is needed before reading: a packet under construction is of kind 0, with
    // headers and no fixed part in front.
    EXPECT_TRUE(row.read_back(p));
    GKI_freebuf(p);
  }
}

TEST_F(ObxHdrsTest, BuildersRefuseAnIdOfAnotherEncoding) {
  BT_HDR* p = Building(100);
  const UINT16 u[] = {0};
  // The top two bits of an id give its encoding: 0xCB is 11, a four-byte value, so the one-byte
  // builder has to refuse it. With 100 bytes of room, lack of space cannot be the cause of these
  // refusals.
  EXPECT_FALSE(OBX_Add1ByteHdr(p, OBX_HI_CONN_ID, 1));
  EXPECT_FALSE(OBX_Add4ByteHdr(p, OBX_HI_SRM, 1));
  EXPECT_FALSE(OBX_AddByteStrHdr(p, OBX_HI_NAME, kSeq, 4));
  EXPECT_FALSE(OBX_AddUnicodeHdr(p, OBX_HI_BODY, u, 1));
  EXPECT_FALSE(OBX_AddTriplet(p, OBX_HI_SRM, kItems, 2));
  EXPECT_EQ(p->len, 0);
  // A null packet is refused instead of being dereferenced, so the result of a failed allocation
  // can be passed in.
  EXPECT_FALSE(OBX_Add1ByteHdr(nullptr, OBX_HI_SRM, 1));
  GKI_freebuf(p);
}

TEST_F(ObxHdrsTest, TargetGoesOnlyFirstOrBehindASessionSequenceNumber) {
  struct Row {
    const char* name;
    std::function<void(BT_HDR*)> before;
    bool ok;
  } rows[] = {
      {"empty", [](BT_HDR*) {}, true},
      {"after_ssn", [](BT_HDR* p) { OBX_Add1ByteHdr(p, OBX_HI_SESSION_SN, 1); }, true},
      {"after_srm", [](BT_HDR* p) { OBX_Add1ByteHdr(p, OBX_HI_SRM, 1); }, false},
      {"after_ssn_and_more", [](BT_HDR* p) {
         OBX_Add1ByteHdr(p, OBX_HI_SESSION_SN, 1);
         OBX_Add1ByteHdr(p, OBX_HI_SRM, 1);
       }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BT_HDR* p = Building(100);
    row.before(p);
    // Taken after `before` ran, so the check below measures the Target header alone.
    const UINT16 len = p->len;
    EXPECT_EQ(OBX_AddTargetHdr(p, kSeq, 4), row.ok);
    // The 7 is one id byte, two length bytes and the four value bytes. Behind a sequence number
    // the length goes from 2 to 9; a refused Target leaves it as it was.
    EXPECT_EQ(p->len, row.ok ? len + 7 : len);
    GKI_freebuf(p);
  }
}

TEST_F(ObxHdrsTest, BodyStreamsIntoThePacketWithinTheGrantOnly) {
  BT_HDR* p = Building(50);
  UINT16 len = 0;  // 0 asks for all the room
  UINT8* at = OBX_AddBodyStart(p, &len);
  ASSERT_NE(at, nullptr);
  // The grant covers the value only: 50 bytes of room less the 3 for the header's id and length.
  EXPECT_EQ(len, 47);
  // A failed read's count, or one byte above the grant: refused, the packet unchanged.
  EXPECT_FALSE(OBX_AddBodyEnd(p, at, 0xFFFF, TRUE));
  EXPECT_FALSE(OBX_AddBodyEnd(p, at, 48, TRUE));
  EXPECT_EQ(p->len, 0);
  // A new start replaces the unused grant of 47 with a smaller one.
  len = 10;
  at = OBX_AddBodyStart(p, &len);
  EXPECT_EQ(len, 10);
  // 11 bytes would fit the packet's room, so it is the grant of 10 that refuses them.
  EXPECT_FALSE(OBX_AddBodyEnd(p, at, 11, FALSE));
  // The value is written straight into its final place; the header bytes in front of it and the
  // packet's length are settled by OBX_AddBodyEnd.
  std::memcpy(at, "0123456789", 10);
  ASSERT_TRUE(OBX_AddBodyEnd(p, at, 10, FALSE));
  EXPECT_EQ(Hex(PktBytes(p)), Hex(Hdr::Seq(0x48, Bytes(at, at + 10))));
  // 50 less 3 header bytes and 10 body bytes.
  EXPECT_EQ(p->layer_specific, 37);
  // A grant is used once.
  EXPECT_FALSE(OBX_AddBodyEnd(p, at + 13, 1, TRUE));
  GKI_freebuf(p);
}

TEST_F(ObxHdrsTest, NewPacketsAreSizedByTheMtuAndFallBackToASmallBufferWhenTheLargePoolIsOut) {
  // No connection: sized for 255.
  BT_HDR* p = OBX_HdrInit(OBX_HANDLE_NULL, 8000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->offset, OBX_HDR_OFFSET);
  EXPECT_EQ(p->event, 0);
  // A request above the limit is cut down, not refused: 8000 asked for, 222 granted.
  EXPECT_EQ(p->layer_specific, 255 - 33);
  GKI_freebuf(p);
  // A client whose peer takes 8153.
  tOBX_CL_CB* cb = obx_cl_alloc_cb();
  // Set by hand because no Connect exchange runs here to negotiate it.
  cb->ll_cb.tx_mtu = OBX_MAX_MTU;
  p = OBX_HdrInit(cb->ll_cb.handle, 9000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GKI_get_buf_size(p), GKI_BUF4_SIZE);
  EXPECT_EQ(p->layer_specific, OBX_MAX_MTU - 33);
  GKI_freebuf(p);
  // The large pool empty: a 2200-byte buffer.
  std::vector<void*> held;
  while (GKI_poolfreecount(OBX_LRG_DATA_POOL_ID) > 0) held.push_back(GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID));
  p = OBX_HdrInit(cb->ll_cb.handle, 9000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GKI_get_buf_size(p), OBX_LRG_DATA_POOL_SIZE);
  // The buffer, no longer the MTU, now limits the room: 2200 - 8 - 33 = 2159.
  EXPECT_EQ(p->layer_specific, OBX_LRG_DATA_POOL_SIZE - 8 - 33);
  GKI_freebuf(p);
  // The buffers go back to the pool, which would otherwise stay empty for any later allocation.
  for (void* b : held) GKI_freebuf(b);
  obx_cl_free_cb(cb);
}

TEST_F(ObxHdrsTest, RunsOfHeadersAndSplitTextReadAsTheyLie) {
  const Bytes t1 = Hdr::Seq(0x46, {1}), t2 = Hdr::Seq(0x46, {2}), who = Hdr::Seq(0x4A, {9});
  struct Row {
    const char* name;
    Bytes hdrs;
    // Index within the run of adjacent Target headers, counted from the first one found: 0 skips a
    // leading Who, while 1 fails if a Who separates the two. 255 is the largest index, where a
    // count that wrapped to 0 would wrongly return the first Target.
    UINT8 next;
    int expect;  // the value byte, -1 for FALSE
  } rows[] = {
      {"second_adjacent", Cat({t1, t2}), 1, 2},
      {"second_not_adjacent", Cat({t1, who, t2}), 1, -1},
      {"first", Cat({who, t1, t2}), 0, 1},
      {"next_255", Cat({t1, t2}), 255, -1},
      {"absent", who, 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BT_HDR* p = RxPacket(OBX_KIND_HDRS, row.hdrs);
    UINT8* d = nullptr;
    // A nonzero start shows that a failed read sets the length to 0.
    UINT16 n = 99;
    const BOOLEAN ok = OBX_ReadTargetHdr(p, &d, &n, row.next);
    // The value is looked at only on success, as `d` is still null when nothing was found.
    EXPECT_EQ(ok ? d[0] : -1, row.expect);
    if (!ok) {
      EXPECT_EQ(n, 0);
    }
    GKI_freebuf(p);
  }
  // A name cut over two Name headers reads as one text; a small capacity stops early.
  BT_HDR* p = RxPacket(OBX_KIND_HDRS, Cat({Hdr::Unicode(0x01, u"ab"), Hdr::Seq(0x4A, {}), Hdr::Text(0x01, u"cd")}));
  UINT16 u[8] = {};
  UINT16 n = 8;
  ASSERT_TRUE(OBX_ReadNameHdr(p, u, &n));
  // The explicit length of 5 keeps the terminator in the comparison. Only the second piece carries
  // one, and the empty Who between the pieces does not end the text, unlike a run of Targets.
  EXPECT_EQ(std::u16string(u, u + n), std::u16string(u"abcd\0", 5));
  // Has to be set again because the previous read replaced the capacity with its result. With 3
  // units the read still succeeds, but the text is cut and has no terminator.
  n = 3;
  ASSERT_TRUE(OBX_ReadNameHdr(p, u, &n));
  EXPECT_EQ(std::u16string(u, u + n), u"abc");
  GKI_freebuf(p);
  // Body and End of Body both: the Body's value, end FALSE, count 2.
  p = RxPacket(OBX_KIND_HDRS, Cat({Hdr::Seq(0x49, {5}), Hdr::Seq(0x48, {4})}));
  UINT8* d = nullptr;
  BOOLEAN end = TRUE;
  EXPECT_EQ(OBX_ReadBodyHdr(p, &d, &n, &end), 2);
  // The End of Body lies first in the packet, so the choice of Body does not depend on order.
  EXPECT_FALSE(end);
  EXPECT_EQ(d[0], 4);
  UINT8 num_body = 0;
  // The return value counts all headers, the output only the body ones; both are 2 because the
  // packet holds nothing else.
  EXPECT_EQ(OBX_ReadNumHdrs(p, &num_body), 2);
  EXPECT_EQ(num_body, 2);
  GKI_freebuf(p);
  // Action 3 is none.
  p = RxPacket(OBX_KIND_HDRS, Hdr::Byte(0x94, 3));
  UINT8 action = 0;
  EXPECT_FALSE(OBX_ReadActionIdHdr(p, &action));
  GKI_freebuf(p);
}

// Packets whose headers or length lie: every reader stays within what arrived and finds nothing
// at or behind the bad header.
TEST_F(ObxHdrsTest, TheWalkStopsAtAHeaderThatOverrunsWhatArrivedOrIsBelowItsMinimum) {
  struct Row {
    const char* name;
    // The kind tells the readers how many fixed bytes precede the headers: none for bare headers,
    // 3 for a Put, 7 for a Connect. A Connect cut to 5 bytes therefore has no headers.
    UINT16 kind;
    Bytes bytes;
    // Counts whole headers before the walk stops. With a declared length of 5, three fixed bytes
    // leave room for 93 01 alone, giving 1. The sequence claiming FF FF, 65535 bytes, is not
    // counted, though the one-byte header before it is.
    int headers;  // OBX_ReadNumHdrs
    bool finds_who;
  } rows[] = {
      {"whole", OBX_KIND_PUT_REQ, Packet(0x82, Cat({Hdr::Byte(0x93, 1), Hdr::Seq(0x4A, {7})})), 2, true},
      // The packet says 200 bytes, 9 arrived: the Who header's 4 bytes are there, the next is cut.
      {"declared_longer", OBX_KIND_PUT_REQ, FromHex("82 00 C8 4A 00 04 07 48 00 40 01"), 1, true},
      // A declared length shorter than the headers: they end there.
      {"declared_shorter", OBX_KIND_PUT_REQ, FromHex("82 00 05 93 01 4A 00 04 07"), 1, false},
      {"seq_size_2", OBX_KIND_PUT_REQ, FromHex("82 00 0A 4A 00 02 00 00 00 00"), 0, false},
      {"seq_size_0", OBX_KIND_HDRS, FromHex("4A 00 00 4A 00 04 07"), 0, false},
      {"unicode_size_1", OBX_KIND_HDRS, FromHex("01 00 01 4A 00 04 07"), 0, false},
      {"seq_overruns", OBX_KIND_HDRS, FromHex("93 01 4A FF FF 07"), 1, false},
      {"four_byte_cut", OBX_KIND_HDRS, FromHex("4A 00 04 07 CB 00 00"), 1, true},
      {"size_field_cut", OBX_KIND_HDRS, FromHex("4A 00 04 07 48 00"), 1, true},
      {"connect_fixed_cut", OBX_KIND_CONNECT_REQ, FromHex("80 00 05 10 00"), 0, false},
      {"abort_rsp_kind", OBX_KIND_ABORT_RSP, Packet(0xA0, Hdr::Seq(0x4A, {7})), 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BT_HDR* p = RxPacket(row.kind, row.bytes);
    UINT8 body = 0;
    EXPECT_EQ(OBX_ReadNumHdrs(p, &body), row.headers);
    UINT8* d = nullptr;
    UINT16 n = 0;
    // Compared with FALSE to turn the BOOLEAN into a bool that matches the row's type.
    EXPECT_EQ(OBX_ReadWhoHdr(p, &d, &n) != FALSE, row.finds_who);
    if (row.finds_who) {
      EXPECT_EQ(Bytes(d, d + n), Bytes{7});
    }
    // Every reader over the same packet: none reads past it (ASan) and none finds a cut header.
    UINT16 u[4];
    UINT16 un = 4;
    EXPECT_FALSE(OBX_ReadBodyHdr(p, &d, &n, reinterpret_cast<BOOLEAN*>(&body)) && n > row.bytes.size());
    // The result is ignored on purpose, as some rows have no Name to find; what counts is which
    // memory the call touches.
    OBX_ReadUnicodeHdr(p, OBX_HI_NAME, u, &un);
    UINT32 v = 0;
    // Holds for every row: the only connection id among them has 2 of its 4 value bytes.
    EXPECT_FALSE(OBX_Read4ByteHdr(p, OBX_HI_CONN_ID, &v));
    tOBX_TRIPLET t[2];
    UINT8 tn = 2;
    OBX_ReadTriplet(p, OBX_HI_APP_PARMS, t, &tn);
    GKI_freebuf(p);
  }
}

TEST_F(ObxHdrsTest, TripletItemsThatOverrunTheirHeaderAreNotRead) {
  // Second item claims 5 bytes, 1 is there.
  BT_HDR* p = RxPacket(OBX_KIND_HDRS, FromHex("4C 00 09 01 01 07 02 05 08"));
  tOBX_TRIPLET t[4];
  UINT8 n = 4;
  // A broken later item does not fail the read; the items before it are still delivered. The
  // header holds 6 value bytes: 01 01 07 is whole, and 02 05 08 promises 5 bytes with 1 left.
  ASSERT_TRUE(OBX_ReadTriplet(p, OBX_HI_APP_PARMS, t, &n));
  EXPECT_EQ(n, 1);
  UINT8 tag = 0, len = 0;
  UINT8* v = nullptr;
  EXPECT_TRUE(OBX_ReadAppParamHdr(p, &tag, &v, &len, 0));
  // The last argument is the item's index; the cut item at 1 is treated as absent.
  EXPECT_FALSE(OBX_ReadAppParamHdr(p, &tag, &v, &len, 1));
  GKI_freebuf(p);
}

TEST_F(ObxHdrsTest, PrependPutsTheFixedPartInFrontAndADuplicateIsByteEqual) {
  BT_HDR* p = OBX_HdrInit(OBX_HANDLE_NULL, 255);
  ASSERT_TRUE(OBX_AddBodyHdr(p, reinterpret_cast<const UINT8*>("hello"), 5, TRUE));
  // The two length bytes are left zero for obx_prepend_fixed to fill in: 3 fixed bytes and 8 of
  // headers make 11, 00 0B.
  const UINT8 fixed[] = {0x82, 0, 0};
  // The same pointer comes back because the fixed part goes into the space reserved in front of
  // the headers, so no new buffer is needed.
  ASSERT_EQ(obx_prepend_fixed(p, fixed, 3), p);
  // The packet started as kind 0; now that it has a fixed part, its kind has to say so, and the
  // duplicate must carry it over.
  p->event = OBX_KIND_PUT_REQ;
  EXPECT_EQ(Hex(PktBytes(p)), "82 00 0B 49 00 08 68 65 6C 6C 6F");
  BT_HDR* d = obx_dup_pkt(p);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(PktBytes(d), PktBytes(p));
  EXPECT_EQ(d->event, p->event);
  // More in front than the reserve holds: refused.
  UINT8 big[40] = {};
  // A refusal returns null but neither frees nor changes the packet, so the caller still owns it
  // and has to free it.
  EXPECT_EQ(obx_prepend_fixed(d, big, 40), nullptr);
  EXPECT_EQ(PktBytes(d), PktBytes(p));
  GKI_freebuf(d);
  GKI_freebuf(p);
}

}  // namespace
