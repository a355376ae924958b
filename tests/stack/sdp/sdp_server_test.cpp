// The server, fed canned requests on a channel the test opened as the peer: cutting to the MTU
// with its continuation, matching, the error codes, and the channel's configuration and idle end.
#include <algorithm>
#include <functional>
#include <string>

#include "sdp_fixture.h"
#include "stack/btm/btm_sec_int.h"

namespace sdp_test {
namespace {

// Drives the SDP server from the peer's side and checks the exact bytes it sends back. The small
// builders make request parameters, which the fixture's Pdu and PeerPdu wrap and deliver on a
// channel that PeerOpens set up; OnlyPdu then takes the single answer out of the sent log. Because
// the log is shared, a test must empty it, through OnlyPdu or by hand, before the next request
// whose answer it checks. Long answers are followed by feeding each continuation back, and the
// joined bytes are compared with a list rebuilt from SDP_ReadRecord.
constexpr UINT16 kClassOther = 0x1234;


// Builds a data element sequence with a one-byte length: a 16-bit UUID takes 3 bytes, its 0x19
// descriptor and two value bytes, so {0x1101, 0x0003} gives 35 06 19 11 01 19 00 03. The length
// byte holds up to 85 UUIDs.
Bytes Uuid16Seq(std::initializer_list<UINT16> uuids) {
  Bytes b{0x35, static_cast<UINT8>(uuids.size() * 3)};
  for (UINT16 u : uuids) {
    b.push_back(0x19);
    PutBe16(b, u);
  }
  return b;
}
// One range element, first ID 0x0000 in the high half and last ID 0xFFFF in the low half, so a
// single 32-bit integer asks for the whole attribute space.
const Bytes kAllAttrs = {0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF};
// A zero length byte: in a request it starts a new response, in an answer it marks the last PDU.
const Bytes kNoCont = {0x00};
// Continuation as this server writes it, a length byte of 2 and a big-endian count, so Cont(60) is
// 02 00 3C. The count is of handles in a service search and of list bytes in the attribute
// requests.
Bytes Cont(UINT16 v) {
  Bytes b{0x02};
  PutBe16(b, v);
  return b;
}

// Parameters only, without the 5-byte PDU header. The pattern goes in unchecked, so the error
// cases can pass malformed ones.
Bytes SearchReq(const Bytes& pattern, UINT16 max, const Bytes& cont) {
  Bytes p = pattern;
  PutBe16(p, max);
  p.insert(p.end(), cont.begin(), cont.end());
  return p;
}
// The handle takes the place of a search pattern. An empty `cont` leaves the continuation byte
// out, which lets a case end the parameters early or have the tail of `attrs` read as the
// continuation.
Bytes AttrReq(UINT32 handle, UINT16 max, const Bytes& attrs, const Bytes& cont) {
  Bytes p;
  PutBe32(p, handle);
  PutBe16(p, max);
  p.insert(p.end(), attrs.begin(), attrs.end());
  p.insert(p.end(), cont.begin(), cont.end());
  return p;
}
Bytes SearchAttrReq(const Bytes& pattern, UINT16 max, const Bytes& attrs, const Bytes& cont) {
  Bytes p = pattern;
  PutBe16(p, max);
  p.insert(p.end(), attrs.begin(), attrs.end());
  p.insert(p.end(), cont.begin(), cont.end());
  return p;
}

// Adds to the fixture the records the server searches and the readers for its answers. Response
// offsets used throughout: PDU ID at 0, transaction at 1, parameter length at 3, parameters from
// 5.
class SdpServerTest : public SdpFixture {
 protected:
  // `n` records of class 0x1101 (L2CAP + RFCOMM channel 5) followed by records of another class.
  static std::vector<UINT32> Populate(int n_spp, int n_other) {
    // Handles are returned in creation order with the serial-port ones first, so the tests can
    // compare them with the order of the server's answer.
    std::vector<UINT32> handles;
    for (int i = 0; i < n_spp + n_other; ++i) {
      const UINT32 h = SDP_CreateRecord();
      const UINT16 cls = i < n_spp ? UUID_SERVCLASS_SERIAL_PORT : kClassOther;
      SDP_AddServiceClassIdList(h, 1, &cls);
      tSDP_PROTOCOL_ELEM e[2] = {{UUID_PROTOCOL_L2CAP, 0, {}}, {UUID_PROTOCOL_RFCOMM, 1, {5}}};
      SDP_AddProtocolList(h, 2, e);
      const UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
      SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
      const std::string name = "record " + std::to_string(i);
      // The size counts the terminating NUL, so "record 0" is stored as 9 bytes and "record 10" as
      // 10; the sizes the tests rely on include it.
      SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, static_cast<UINT32>(name.size() + 1),
                       reinterpret_cast<const UINT8*>(name.c_str()));
      handles.push_back(h);
    }
    return handles;
  }

  // A record's attribute elements as SDP_ReadRecord gives them (without its sequence header).
  static Bytes RecordBody(UINT32 handle) {
    // With result 1 the record starts one byte into the buffer under a two-byte header, so its
    // elements run from 3 to 1 + len; otherwise a three-byte header starts at 0 and they run from
    // 3 to len. The handle must name an existing record, as a failing read is not handled here.
    Bytes buf(1024);
    INT32 len = 1024;
    const INT32 r = SDP_ReadRecord(handle, buf.data(), &len);
    // The elements start after the 3 header bytes in both forms.
    return Bytes(buf.begin() + 3, buf.begin() + (r == 1 ? 1 : 0) + len);
  }

  // The one PDU sent since the last clear.
  Bytes OnlyPdu() {
    // Clears the log even when the count is wrong, so one surplus PDU does not fail the following
    // cases too. With nothing sent it returns an empty PDU.
    const auto pdus = SentPdus();
    EXPECT_EQ(pdus.size(), 1u);
    SentLog().clear();
    return pdus.empty() ? Bytes{} : pdus[0];
  }
  // The error code of an error response, -1 for another PDU.
  static int ErrorCode(const Bytes& pdu) { return pdu.size() == 7 && pdu[0] == 0x01 ? Be16(pdu, 5) : -1; }

  // Runs an attribute request (0x04 or 0x06 from `make`) through every continuation; returns the
  // attribute list bytes joined and how many PDUs carried them.
  Bytes FollowAttr(UINT16 lcid, UINT8 pdu_id, const std::function<Bytes(const Bytes&)>& make, int* p_pdus,
                   size_t max_pdu = 0) {
    // Failures are recorded with ADD_FAILURE and the bytes so far returned, because a fatal gtest
    // assertion cannot be used in a function that returns a value.
    Bytes all;
    Bytes cont = kNoCont;
    *p_pdus = 0;
    // The loop counter doubles as the transaction ID, so an answer that repeats an old ID is
    // noticed. The bound of 200 ends the test if the server never sends an empty continuation.
    for (int guard = 0; guard < 200; ++guard) {
      PeerPdu(lcid, Pdu(pdu_id, static_cast<UINT16>(guard), make(cont)));
      const Bytes rsp = OnlyPdu();
      // A response's ID is its request's plus one: 0x04 is answered by 0x05 and 0x06 by 0x07.
      if (rsp.empty() || rsp[0] != pdu_id + 1) {
        ADD_FAILURE() << "answer " << testsupport::Hex(rsp);
        return all;
      }
      EXPECT_EQ(Be16(rsp, 1), guard);
      EXPECT_EQ(Be16(rsp, 3), rsp.size() - 5);
      if (max_pdu != 0) {
        EXPECT_LE(rsp.size(), max_pdu);
      }
      const UINT16 count = Be16(rsp, 5);
      // The list bytes follow the 5-byte header and the 2-byte count; whatever comes after them is
      // the continuation.
      all.insert(all.end(), rsp.begin() + 7, rsp.begin() + 7 + count);
      ++*p_pdus;
      const Bytes rest(rsp.begin() + 7 + count, rsp.end());
      if (rest == kNoCont) return all;
      EXPECT_EQ(rest.size(), 3u);
      // The count is cumulative, not per PDU: after two answers of 60 bytes it must read 120.
      EXPECT_EQ(Be16(rest, 1), all.size()) << "continuation counts the bytes sent";
      cont = rest;
    }
    ADD_FAILURE() << "no end";
    return all;
  }
};

TEST_F(SdpServerTest, ServiceSearchCutsHandlesToTheMtu) {
  // Fills the database, so 46 handles have to go through a 48-byte MTU. The requested maximum of
  // 200 is above that and does not limit the total.
  const auto handles = Populate(SDP_MAX_RECORDS, 0);
  const UINT16 lcid = PeerOpens(MtuOption(48));
  std::vector<UINT32> got;
  std::vector<int> per_pdu;
  Bytes cont = kNoCont;
  for (int guard = 0; guard < 20; ++guard) {
    PeerPdu(lcid, Pdu(0x02, 7, SearchReq(Uuid16Seq({UUID_SERVCLASS_SERIAL_PORT}), 200, cont)));
    const Bytes rsp = OnlyPdu();
    ASSERT_EQ(rsp[0], 0x03);
    ASSERT_LE(rsp.size(), 48u);
    EXPECT_EQ(Be16(rsp, 5), SDP_MAX_RECORDS) << "total";
    const UINT16 cur = Be16(rsp, 7);
    per_pdu.push_back(cur);
    for (UINT16 i = 0; i < cur; ++i) got.push_back(Be32(rsp, 9 + 4 * i));
    const Bytes rest(rsp.begin() + 9 + 4 * cur, rsp.end());
    if (rest == kNoCont) break;
    // Here the continuation counts handles already sent, so the second request carries 9 and the
    // third 18.
    ASSERT_EQ(rest, Cont(static_cast<UINT16>(got.size())));
    cont = rest;
  }
  // Header 5, total 2, current count 2 and continuation 3 leave 36 of the 48 bytes, which is 9
  // handles; 46 is five times 9 and one more.
  EXPECT_EQ(per_pdu, (std::vector<int>{9, 9, 9, 9, 9, 1}));
  EXPECT_EQ(got, handles);

  // A continuation other than the count sent, or of another length.
  PeerPdu(lcid, Pdu(0x02, 8, SearchReq(Uuid16Seq({UUID_SERVCLASS_SERIAL_PORT}), 200, kNoCont)));
  // The restarted search only serves to leave the server waiting for continuation 9; its answer is
  // dropped so that OnlyPdu sees the error alone.
  SentLog().clear();
  PeerPdu(lcid, Pdu(0x02, 9, SearchReq(Uuid16Seq({UUID_SERVCLASS_SERIAL_PORT}), 200, Cont(8))));
  // The error echoes transaction 9, has a parameter length of 2 and carries code 0x0005.
  EXPECT_EQ(OnlyPdu(), (Bytes{0x01, 0x00, 0x09, 0x00, 0x02, 0x00, 0x05}));
  PeerPdu(lcid, Pdu(0x02, 10, SearchReq(Uuid16Seq({UUID_SERVCLASS_SERIAL_PORT}), 200, {0x01, 0x09})));
  EXPECT_EQ(ErrorCode(OnlyPdu()), SDP_INVALID_CONT_STATE);

  // The requested maximum limits the total.
  PeerPdu(lcid, Pdu(0x02, 11, SearchReq(Uuid16Seq({UUID_SERVCLASS_SERIAL_PORT}), 3, kNoCont)));
  const Bytes three = OnlyPdu();
  // 46 records match, yet the total reports 3: the client's limit applies to the total as well as
  // to the handles sent.
  EXPECT_EQ(Be16(three, 5), 3);
  EXPECT_EQ(Be16(three, 7), 3);
}

TEST_F(SdpServerTest, MatchingThroughNestedSequencesAndUuidSizes) {
  // Two serial-port records and two others that share the browse group and protocol list, so the
  // expected count tells which UUID made the match: 2 for the class, 4 for the browse group.
  const auto handles = Populate(2, 2);
  const UINT16 lcid = PeerOpens();
  // The Bluetooth base UUID with 0x1101 in its third and fourth bytes, which must equal the 16-bit
  // form.
  const Bytes uuid128_spp = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                             0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  struct Case {
    const char* name;
    Bytes pattern;
    int matches;
  } cases[] = {
      {"16-bit class", Uuid16Seq({UUID_SERVCLASS_SERIAL_PORT}), 2},
      {"class and RFCOMM inside the protocol list", Uuid16Seq({UUID_SERVCLASS_SERIAL_PORT, UUID_PROTOCOL_RFCOMM}), 2},
      {"browse group", Uuid16Seq({UUID_SERVCLASS_PUBLIC_BROWSE_GROUP}), 4},
      {"32-bit form", {0x35, 0x05, 0x1A, 0x00, 0x00, 0x11, 0x01}, 2},
      {"128-bit form", testsupport::Cat({{0x35, 0x11, 0x1C}, uuid128_spp}), 2},
      {"one UUID nobody has", Uuid16Seq({UUID_SERVCLASS_SERIAL_PORT, 0x1108}), 0},
  };
  // Every UUID of a pattern has to be in the record: adding 0x1108, which no record holds, brings
  // the count from 2 to 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerPdu(lcid, Pdu(0x02, 1, SearchReq(c.pattern, 100, kNoCont)));
    const Bytes rsp = OnlyPdu();
    ASSERT_EQ(rsp[0], 0x03);
    EXPECT_EQ(Be16(rsp, 5), c.matches);
    // Both handles are checked too, as a count of 2 alone would also fit the two records of the
    // other class.
    if (c.matches == 2) {
      EXPECT_EQ(testsupport::Hex(Bytes(rsp.begin() + 9, rsp.begin() + 17)), "00 01 00 00 00 01 00 01");
    }
  }
  (void)handles;
}

// A UUID is found through nested sequences down to the fourth level, not the fifth.
TEST_F(SdpServerTest, UuidsMatchDownToTheFourthSequenceLevel) {
  std::vector<UINT32> handles;
  // These records get no class list, so 0x1234 can be found only through attribute 0x0200.
  Bytes content = {0x19, 0x12, 0x34};  // the attribute's own sequence holds the UUID: level 1
  for (int level = 1; level <= 5; ++level) {
    const UINT32 h = SDP_CreateRecord();
    ASSERT_TRUE(SDP_AddAttribute(h, 0x0200, DATA_ELE_SEQ_DESC_TYPE, static_cast<UINT32>(content.size()),
                                 content.data()));
    handles.push_back(h);
    // Wraps the content once more for the next record: 19 12 34 becomes 35 03 19 12 34, then 35 05
    // 35 03 19 12 34. SDP_AddAttribute supplies the outermost sequence itself.
    content = testsupport::Cat({{0x35, static_cast<UINT8>(content.size())}, content});
  }
  const UINT16 lcid = PeerOpens();
  PeerPdu(lcid, Pdu(0x02, 1, SearchReq(Uuid16Seq({kClassOther}), 10, kNoCont)));
  const Bytes rsp = OnlyPdu();
  ASSERT_EQ(rsp[0], 0x03);
  std::vector<UINT32> got;
  for (UINT16 i = 0; i < Be16(rsp, 7); ++i) got.push_back(Be32(rsp, 9 + 4 * i));
  // Five records hold the UUID, and the one with it five sequences deep must be missing.
  EXPECT_EQ(got, std::vector<UINT32>(handles.begin(), handles.begin() + 4));
}

// The attribute list of a ServiceAttribute response takes the two-byte header from 253 bytes on.
TEST_F(SdpServerTest, AttributeListHeaderFromItsLength) {
  const UINT32 h = SDP_CreateRecord();
  const UINT16 lcid = PeerOpens();
  struct Case {
    UINT32 list_len;  // ID element (3), text header (2) and the text
    Bytes header;
  } cases[] = {
      {252, {0x35, 0xFC}},
      {253, {0x36, 0x00, 0xFD}},
      {254, {0x36, 0x00, 0xFE}},
      {255, {0x36, 0x00, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list_len);
    // Lists of 252 to 255 bytes need texts of 247 to 250, which all keep the two-byte text header
    // counted above.
    const Bytes text(c.list_len - 5, 't');
    // The same attribute is set again on the same record in each pass; the length expected below
    // has room for one copy, so the new text must replace the old.
    ASSERT_TRUE(SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, static_cast<UINT32>(text.size()), text.data()));
    // Asks for 0x0100 alone, so that the record's handle attribute adds nothing to the list
    // length.
    PeerPdu(lcid, Pdu(0x04, 1, AttrReq(h, 400, {0x35, 0x03, 0x09, 0x01, 0x00}, kNoCont)));
    const Bytes rsp = OnlyPdu();
    ASSERT_EQ(rsp[0], 0x05);
    EXPECT_EQ(Bytes(rsp.begin() + 7, rsp.begin() + 7 + static_cast<long>(c.header.size())), c.header);
    // The count includes the list's own header: 254 for a list of 252, but 256 for one of 253.
    EXPECT_EQ(Be16(rsp, 5), c.header.size() + c.list_len);
  }
}

TEST_F(SdpServerTest, RequestErrors) {
  Populate(1, 0);
  const UINT16 lcid = PeerOpens();
  // Each range element takes 5 bytes, so the two lists are well-formed sequences of 80 and 75
  // bytes and differ only in the number of ranges.
  Bytes sixteen{0x35, 16 * 5};
  Bytes fifteen{0x35, 15 * 5};
  for (int i = 0; i < 16; ++i) {
    const Bytes range = {0x0A, 0x00, static_cast<UINT8>(i), 0x00, static_cast<UINT8>(i)};
    sixteen.insert(sixteen.end(), range.begin(), range.end());
    if (i < 15) fifteen.insert(fifteen.end(), range.begin(), range.end());
  }
  // Cases about a wrong or missing length spell out the header bytes themselves: one claims 0x20
  // parameter bytes and brings 5. The continuation case stands first, while the channel has not
  // yet answered any request.
  struct Case {
    const char* name;
    Bytes pdu;
    int error;  // -1: answered normally
  } cases[] = {
      {"continuation without a response under way", Pdu(0x04, 1, AttrReq(0x00010000, 100, kAllAttrs, Cont(10))), 0x0006},
      {"parameter length beyond the bytes", {0x02, 0x00, 0x01, 0x00, 0x20, 0x35, 0x03, 0x19, 0x11, 0x01}, 0x0004},
      {"header cut short", {0x02, 0x00}, 0x0004},
      {"attribute request with 3 parameter bytes", Pdu(0x04, 1, {0x00, 0x01, 0x00}), 0x0002},
      {"unknown handle", Pdu(0x04, 1, AttrReq(0x00020000, 100, kAllAttrs, kNoCont)), 0x0002},
      {"unknown PDU", Pdu(0x09, 1, {}), 0x0003},
      {"pattern that is no sequence", Pdu(0x02, 1, SearchReq({0x19, 0x11, 0x01}, 10, kNoCont)), 0x0003},
      {"UUID of 3 bytes", Pdu(0x02, 1, SearchReq({0x35, 0x05, 0x1D, 0x03, 0x11, 0x01, 0x00}, 10, kNoCont)), 0x0003},
      {"empty pattern", Pdu(0x02, 1, SearchReq({0x35, 0x00}, 10, kNoCont)), 0x0003},
      {"pattern longer than the parameters", Pdu(0x02, 1, {0x35, 0x09, 0x19, 0x11, 0x01}), 0x0003},
      {"pattern element running past its sequence", Pdu(0x02, 1, SearchReq({0x35, 0x02, 0x19, 0x11, 0x01}, 10, kNoCont)),
       0x0003},
      {"no maximum count", Pdu(0x02, 1, Uuid16Seq({0x1101})), 0x0003},
      {"no continuation byte", Pdu(0x02, 1, testsupport::Cat({Uuid16Seq({0x1101}), {0x00, 0x10}})), 0x0003},
      {"continuation of 3 bytes", Pdu(0x02, 1, SearchReq(Uuid16Seq({0x1101}), 10, {0x03, 1, 2, 3})), 0x0005},
      {"16 ranges", Pdu(0x04, 1, AttrReq(0x00010000, 100, sixteen, kNoCont)), 0x0003},
      {"15 ranges", Pdu(0x04, 1, AttrReq(0x00010000, 100, fifteen, kNoCont)), -1},
      {"attribute ID of 3 bytes", Pdu(0x04, 1, AttrReq(0x00010000, 100, {0x35, 0x04, 0x0D, 0x03, 0, 0, 1}, kNoCont)),
       0x0003},
      {"attribute list past the parameters", Pdu(0x04, 1, AttrReq(0x00010000, 100, {0x35, 0x09, 0x09, 0, 1}, {})),
       0x0003},
      {"empty attribute list", Pdu(0x04, 1, AttrReq(0x00010000, 100, {0x35, 0x00}, kNoCont)), 0x0003},
      {"byte count below 7", Pdu(0x04, 1, AttrReq(0x00010000, 6, kAllAttrs, kNoCont)), 0x0003},
      {"search-attribute with a bad list", Pdu(0x06, 1, SearchAttrReq(Uuid16Seq({0x1101}), 100, {0x19, 0, 1}, kNoCont)),
       0x0003},
      {"a list ended by a non-integer: the next byte is the continuation",
       Pdu(0x04, 1, AttrReq(0x00010000, 100, {0x35, 0x05, 0x09, 0x00, 0x01, 0x19, 0x00}, {})), -1},
  };
  // The cases share one channel, so each error must also leave the server able to answer the next
  // request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerPdu(lcid, c.pdu);
    const Bytes rsp = OnlyPdu();
    EXPECT_EQ(ErrorCode(rsp), c.error) << testsupport::Hex(rsp);
  }
  EXPECT_NE(Trace().find("SDP - server got unknown PDU: 0x9"), std::string::npos);
}

TEST_F(SdpServerTest, AttributesSplitAcrossPdusOrRefused) {
  const UINT32 h = SDP_CreateRecord();
  const Bytes text200(200, 'a');
  SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, 200, text200.data());
  const UINT16 lcid = PeerOpens();
  int pdus = 0;
  // The largest PDU is 70 bytes: header 5, count 2, the 60 list bytes asked for and continuation
  // 3.
  const Bytes joined = FollowAttr(
      lcid, 0x04, [h](const Bytes& cont) { return AttrReq(h, 60, kAllAttrs, cont); }, &pdus, 70);
  // The record's 213 bytes fit a one-byte length, so the list starts 35 D5.
  Bytes expected = {0x35, static_cast<UINT8>(RecordBody(h).size())};
  const Bytes body = RecordBody(h);
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(joined, expected);
  // 215 bytes go out as 60, 60, 60 and 35.
  EXPECT_EQ(pdus, 4);  // 2 + 8 + 205 bytes, 60 at a time

  // A continuation other than the one we sent.
  PeerPdu(lcid, Pdu(0x04, 5, AttrReq(h, 60, kAllAttrs, kNoCont)));
  const Bytes first = OnlyPdu();
  ASSERT_EQ(first.size(), 70u);
  ASSERT_EQ(Bytes(first.end() - 3, first.end()), Cont(60));
  // One more than the 60 bytes sent; the value must match exactly, not merely lie inside the list.
  PeerPdu(lcid, Pdu(0x04, 6, AttrReq(h, 60, kAllAttrs, Cont(61))));
  EXPECT_EQ(ErrorCode(OnlyPdu()), SDP_INVALID_CONT_STATE);

  // A 300-byte attribute that does not fit is refused.
  const Bytes text300(300, 'b');
  SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, 300, text300.data());
  PeerPdu(lcid, Pdu(0x04, 1, AttrReq(h, 100, kAllAttrs, kNoCont)));
  // The 205-byte element above did not fit its 60-byte limit either and was split, so it is the
  // attribute's size together with the lack of room that brings the refusal.
  EXPECT_EQ(ErrorCode(OnlyPdu()), SDP_NO_RESOURCES);
  EXPECT_NE(Trace().find("SDP attr too big"), std::string::npos);
  // With room enough it goes whole, under a two-byte list header.
  PeerPdu(lcid, Pdu(0x04, 2, AttrReq(h, 400, kAllAttrs, kNoCont)));
  const Bytes whole = OnlyPdu();
  ASSERT_EQ(whole[0], 0x05);
  // 0x013A is 314: 8 bytes of handle attribute and 306 for the text, whose own header takes three
  // bytes above 255.
  EXPECT_EQ(Bytes(whole.begin() + 7, whole.begin() + 10), (Bytes{0x36, 0x01, 0x3A}));
  EXPECT_EQ(whole.back(), 0x00);
}

TEST_F(SdpServerTest, SearchAttributeFollowsRecordsAcrossPdus) {
  const auto handles = Populate(5, 3);
  const UINT16 lcid = PeerOpens(MtuOption(60));
  int pdus = 0;
  // Two ranges, 0x0000 to 0x0004 and 0x0100 alone, chosen to step over the browse group list at
  // 0x0005.
  const Bytes ranges = {0x35, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x04, 0x0A, 0x01, 0x00, 0x01, 0x00};
  // The byte limit of 0xFFFF is out of reach, so the cuts come from the 60-byte MTU alone.
  const Bytes joined = FollowAttr(
      lcid, 0x06,
      [&](const Bytes& cont) { return SearchAttrReq(Uuid16Seq({UUID_SERVCLASS_SERIAL_PORT}), 0xFFFF, ranges, cont); },
      &pdus, 60);
  // Each record: handle, class list, protocol list and name; the browse list is outside the ranges.
  Bytes records;
  for (int i = 0; i < 5; ++i) {
    Bytes rec;
    const Bytes body = RecordBody(handles[i]);
    // Drop attribute 0x0005 (09 00 05 35 03 19 10 02) from the body.
    const Bytes browse = {0x09, 0x00, 0x05, 0x35, 0x03, 0x19, 0x10, 0x02};
    auto at = std::search(body.begin(), body.end(), browse.begin(), browse.end());
    ASSERT_NE(at, body.end());
    rec.insert(rec.end(), body.begin(), at);
    rec.insert(rec.end(), at + static_cast<long>(browse.size()), body.end());
    // A record's own list has a two-byte length however short it is: 47 bytes give 36 00 2F.
    records.push_back(0x36);
    PutBe16(records, static_cast<UINT16>(rec.size()));
    records.insert(records.end(), rec.begin(), rec.end());
  }
  // The outer list's header has a one-byte length up to 255.
  ASSERT_LE(records.size(), 255u);
  Bytes expected{0x35, static_cast<UINT8>(records.size())};
  expected.insert(expected.end(), records.begin(), records.end());
  EXPECT_EQ(testsupport::Hex(joined), testsupport::Hex(expected));
  // A 60-byte PDU with a continuation holds 50 list bytes, and the list is 252 bytes long, so five
  // such PDUs leave 2 bytes over.
  EXPECT_GT(pdus, 5);

  // Records without a matching attribute are left out, and a short answer has a one-byte header.
  PeerPdu(lcid, Pdu(0x06, 1, SearchAttrReq(Uuid16Seq({kClassOther}), 200, {0x35, 0x03, 0x09, 0x77, 0x77}, kNoCont)));
  // Three records match the class but lack 0x7777. They must not appear as empty inner lists: the
  // count is 2, for the bare outer header 35 00.
  EXPECT_EQ(OnlyPdu(), (Bytes{0x07, 0x00, 0x01, 0x00, 0x05, 0x00, 0x02, 0x35, 0x00, 0x00}));
}

TEST_F(SdpServerTest, ChannelConfigurationAndIdleEnd) {
  Populate(SDP_MAX_RECORDS, 0);
  // No MTU from the peer: PDUs of 512 bytes at most, the first one full.
  const UINT16 lcid = PeerOpens({});
  // Without an MTU option the block must fall back to SDP_MTU_SIZE rather than keep zero or the
  // link's own size.
  EXPECT_EQ(sdpu_find_ccb_by_cid(lcid)->rem_mtu_size, SDP_MTU_SIZE);
  PeerPdu(lcid, Pdu(0x06, 1, SearchAttrReq(Uuid16Seq({UUID_SERVCLASS_SERIAL_PORT}), 0xFFFF, kAllAttrs, kNoCont)));
  const Bytes first = OnlyPdu();
  EXPECT_EQ(first.size(), SDP_MTU_SIZE);
  EXPECT_EQ(first[7], 0x36) << "a list above 255 bytes has a two-byte length";

  // The server ends an idle channel after 30 s; every request restarts the wait.
  AdvanceSeconds(20);
  PeerPdu(lcid, Pdu(0x02, 2, SearchReq(Uuid16Seq({0x1101}), 1, kNoCont)));
  SentLog().clear();
  AdvanceSeconds(29);
  // 49 seconds have passed since the first request but 29 since the second, so a timer that was
  // not restarted would have fired.
  EXPECT_FALSE(SentDisconnect());
  AdvanceSeconds(1);
  EXPECT_TRUE(SentDisconnect());
  PeerDisconnectRsp(lcid);
  // The block is released once the peer has confirmed the disconnect.
  EXPECT_EQ(sdpu_find_ccb_by_cid(lcid), nullptr);
}

TEST_F(SdpServerTest, AMtuRaisedMidChannelCutsLaterResponsesToTheNewMtu) {
  const auto handles = Populate(SDP_MAX_RECORDS, 0);
  const UINT16 lcid = PeerOpens(MtuOption(48));
  PeerPdu(lcid, Pdu(0x06, 1, SearchAttrReq(Uuid16Seq({UUID_SERVCLASS_SERIAL_PORT}), 0xFFFF, kAllAttrs, kNoCont)));
  // Leaves a response cut at 48 bytes under way, so the new MTU has to take effect on a server
  // that is already in the middle of an answer.
  EXPECT_EQ(OnlyPdu().size(), 48u);

  PeerConfig(lcid, MtuOption(SDP_MTU_SIZE), 0x32);
  AcceptOurConfig(lcid);
  SentLog().clear();
  ASSERT_EQ(sdpu_find_ccb_by_cid(lcid)->rem_mtu_size, SDP_MTU_SIZE);
  int pdus = 0;
  // Starts again with an empty continuation, so the whole list is rebuilt under the new MTU.
  const Bytes joined = FollowAttr(
      lcid, 0x06,
      [](const Bytes& cont) {
        return SearchAttrReq(Uuid16Seq({UUID_SERVCLASS_SERIAL_PORT}), 0xFFFF, kAllAttrs, cont);
      },
      &pdus, SDP_MTU_SIZE);
  Bytes records;
  for (UINT32 h : handles) {
    const Bytes body = RecordBody(h);
    records.push_back(0x36);
    PutBe16(records, static_cast<UINT16>(body.size()));
    records.insert(records.end(), body.begin(), body.end());
  }
  // The list of all 46 records is far above 255 bytes, so its header takes the two-byte length.
  Bytes expected{0x36};
  PutBe16(expected, static_cast<UINT16>(records.size()));
  expected.insert(expected.end(), records.begin(), records.end());
  EXPECT_EQ(testsupport::Hex(joined), testsupport::Hex(expected));
  // About 2700 bytes allow 6 PDUs here; at the old MTU, with 38 list bytes in each, it would take
  // more than 70.
  EXPECT_LE(pdus, static_cast<int>(expected.size() / 480 + 1)) << "PDUs filled to the new MTU";

  // The scratch goes back to its pool when the channel ends; a write past its end shows there.
  const UINT16 exceptions = GKI_get_exception_count();
  Bytes disc;
  Put16(disc, lcid);
  Put16(disc, kPeerCid);
  PeerSig({{L2CAP_CMD_DISC_REQ, 0x40, disc}});
  EXPECT_EQ(sdpu_find_ccb_by_cid(lcid), nullptr);
  EXPECT_EQ(GKI_get_exception_count(), exceptions);
}

// Connects by hand instead of through PeerOpens, so the channel is still unconfigured when the
// retransmission option arrives.
TEST_F(SdpServerTest, RetransmissionModeIsAnsweredWithBasic) {
  Bytes req;
  Put16(req, SDP_PSM);
  Put16(req, kPeerCid);
  PeerSig({{L2CAP_CMD_CONN_REQ, 0x21, req}});
  UINT16 lcid = 0;
  for (const SentSig& s : SentSigs())
    if (s.code == L2CAP_CMD_CONN_RSP) lcid = U16(s.data, 0);
  SentLog().clear();
  const Bytes ertm = {0x04, 0x09, 0x03, 0x05, 0x03, 0xD0, 0x07, 0xE0, 0x2E, 0xA0, 0x02};
  PeerConfig(lcid, ertm, 0x44);
  bool answered = false;
  for (const SentSig& s : SentSigs()) {
    // Skips other signals, such as the server's own configuration request.
    if (s.code != L2CAP_CMD_CONFIG_RSP) continue;
    // Without this flag the test would pass when no configuration response is sent at all.
    answered = true;
    EXPECT_EQ(s.id, 0x44);
    EXPECT_EQ(U16(s.data, 4), L2CAP_CFG_UNACCEPTABLE_PARAMS);
    // Source CID, flags and result take 6 bytes; the option's type, length and mode follow at 6, 7
    // and 8, so 9 bytes must be there before the mode is read.
    ASSERT_GE(s.data.size(), 9u);
    EXPECT_EQ(s.data[6], 0x04) << "retransmission option";
    EXPECT_EQ(s.data[8], L2CAP_FCR_BASIC_MODE);
  }
  EXPECT_TRUE(answered);
  // The refusal must leave the channel open for a new proposal, still in its configuration state.
  EXPECT_EQ(sdpu_find_ccb_by_cid(lcid)->con_state, SDP_STATE_CFG_SETUP);
}

TEST_F(SdpServerTest, RegisteredWithTheSecurityManagerBothWays) {
  const tBTM_SEC_SERV_REC* p_sdp = nullptr;
  // Finds the entry by PSM and the originator's name; the terminator's name is then checked on the
  // same entry, so one record has to serve both directions.
  for (const tBTM_SEC_SERV_REC& r : btm_sec_cb.sec_serv_rec)
    if (r.psm == SDP_PSM && std::string(r.orig_service_name) == "Service Discovery") p_sdp = &r;
  ASSERT_NE(p_sdp, nullptr);
  EXPECT_STREQ(p_sdp->term_service_name, "Service Discovery");
  EXPECT_EQ(p_sdp->service_id, 0);
  // With the in-use mark masked out no flag may remain: SDP asks for no security in either
  // direction.
  EXPECT_EQ(p_sdp->security_flags & ~BTM_SEC_SERV_IN_USE, 0);
}

TEST_F(SdpServerTest, FourBlocksServeAtMostFourChannels) {
  // Each connection has its own peer CID and signal ID, and none is configured or closed, so every
  // block stays taken.
  for (int i = 0; i < SDP_MAX_CONNECTIONS; ++i) {
    Bytes req;
    Put16(req, SDP_PSM);
    Put16(req, static_cast<UINT16>(kPeerCid + i));
    PeerSig({{L2CAP_CMD_CONN_REQ, static_cast<UINT8>(0x21 + i), req}});
  }
  // Drops the configuration requests of the accepted channels; one seen after this would belong to
  // the extra connection.
  SentLog().clear();
  Bytes req;
  Put16(req, SDP_PSM);
  Put16(req, 0x0090);
  PeerSig({{L2CAP_CMD_CONN_REQ, 0x30, req}});
  for (const SentSig& s : SentSigs()) EXPECT_NE(s.code, L2CAP_CMD_CONFIG_REQ) << "a fifth block";
  EXPECT_EQ(sdpu_allocate_ccb(), nullptr);
}

}  // namespace
}  // namespace sdp_test
