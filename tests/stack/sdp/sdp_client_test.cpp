// The client, against a peer the test plays: the requests it sends, how it follows continuations,
// what the parser stores in the caller's memory, the queries, and one callback with the right
// status for every way a search ends.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "sdp_fixture.h"

namespace sdp_test {
namespace {

// One attribute: its ID element and the value element.
Bytes Attr(UINT16 id, const Bytes& value) {
  // 0x09 is the header of a two-byte unsigned integer, so Attr(0x0001, v) gives 09 00 01 followed
  // by v's bytes. The value must already be a complete element with its own header.
  Bytes b{0x09};
  PutBe16(b, id);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
// Wraps content in a sequence with a one-byte length (0x35), so content may hold at most 255
// bytes; a longer one would get a wrapped length. ListOfLength() writes the two-byte form (0x36)
// for larger lists.
Bytes Seq(const Bytes& content) {
  Bytes b{0x35, static_cast<UINT8>(content.size())};
  b.insert(b.end(), content.begin(), content.end());
  return b;
}
Bytes U16Elem(UINT16 v) {
  Bytes b{0x09};
  PutBe16(b, v);
  return b;
}
// 0x19 is the header of a two-byte UUID. Unlike the 0x09 of U16Elem() it marks the value as a
// UUID, which is what the searches by service and protocol look for.
Bytes Uuid16(UINT16 v) {
  Bytes b{0x19};
  PutBe16(b, v);
  return b;
}

// A serial-port-like record: handle, class list, L2CAP + RFCOMM channel, profile 0x1101 v1.2, name.
Bytes SppRecord(UINT32 handle, UINT8 channel) {
  Bytes h{0x0A};
  PutBe32(h, handle);
  // The five attributes take 8 + 8 + 17 + 13 + 8 = 54 bytes, so with its two-byte header the
  // record is 56 bytes long. The tests that cut it at 5, 10 or 30 bytes rely on those points lying
  // inside it.
  return Seq(testsupport::Cat({Attr(0x0000, h), Attr(0x0001, Seq(Uuid16(0x1101))),
                               Attr(0x0004, Seq(testsupport::Cat({Seq(Uuid16(0x0100)),
                                                                  Seq(testsupport::Cat({Uuid16(0x0003), {0x08, channel}}))}))),
                               Attr(0x0009, Seq(Seq(testsupport::Cat({Uuid16(0x1101), U16Elem(0x0102)})))),
                               Attr(0x0100, {0x25, 0x03, 'S', 'P', 'P'})}));
}

// Builds the parameters of an attribute response: a big-endian byte count, the list bytes, then
// the continuation state. The count covers only the list bytes. The default continuation, a single
// zero length byte, marks the answer as complete; any other makes the client ask again.
Bytes AttrRspParams(const Bytes& bytes, const Bytes& cont = {0x00}) {
  Bytes p;
  PutBe16(p, static_cast<UINT16>(bytes.size()));
  p.insert(p.end(), bytes.begin(), bytes.end());
  p.insert(p.end(), cont.begin(), cont.end());
  return p;
}

// Plays the server for one search at a time over a database in the test's own memory. The usual
// order is Start(), then the peer's PDUs, then Close(), and only then a look at Results() and the
// records, because a finished search reports after its channel is closed.
class SdpClientTest : public SdpFixture {
 protected:
  void SetUp() override {
    SdpFixture::SetUp();
    // The memory is held as 64-bit words so that the database structure laid over it is aligned.
    // assign() also zeroes it, 4000 / 8 = 500 words, before the pointer is taken; resizing memory_
    // later would leave db_ dangling.
    memory_.assign(kDbBytes / 8, 0);
    db_ = reinterpret_cast<tSDP_DISCOVERY_DB*>(memory_.data());
  }

  // Starts a search on the whole memory (16-bit UUID filter, no attribute filter) and opens the
  // channel as the peer; the request is then in SentPdus().
  UINT16 Start(bool search_attr, UINT16 uuid = 0x1101, UINT32 db_len = kDbBytes) {
    tBT_UUID u{};
    u.len = 2;
    u.uu.uuid16 = uuid;
    // EXPECT and not ASSERT, because this method returns a value and gtest's fatal assertions need
    // a void function. A refused database therefore does not stop the test here.
    EXPECT_TRUE(SDP_InitDiscoveryDb(db_, db_len, 1, &u, 0, nullptr));
    // With search_attr the client sends one kind of request (0x06, answered by 0x07). Without it a
    // search for handles comes first (0x02, answered by 0x03), followed by attribute requests for
    // the handles found (0x04, answered by 0x05).
    EXPECT_TRUE(search_attr ? SDP_ServiceSearchAttributeRequest(kPeer, db_, RecordResult)
                            : SDP_ServiceSearchRequest(kPeer, db_, RecordResult));
    const UINT16 lcid = PeerAccepts();
    return lcid;
  }
  // The request we sent last, cleared from the log.
  Bytes LastRequest() {
    // Clearing the log after each read means the next call sees only what was sent since. A client
    // that failed to send a follow-up request then shows up as an empty result, not as the
    // previous request read twice.
    const auto pdus = SentPdus();
    EXPECT_FALSE(pdus.empty());
    SentLog().clear();
    return pdus.empty() ? Bytes{} : pdus.back();
  }
  // Our side closes: the peer answers the disconnection.
  void Close(UINT16 lcid) {
    // The disconnect must come from our side: the client closes the channel when its search is
    // over, whether it succeeded or not. A client still waiting for data fails this check.
    EXPECT_TRUE(SentDisconnect());
    PeerDisconnectRsp(lcid);
  }
  int NumRecords() const {
    int n = 0;
    for (tSDP_DISC_REC* p = db_->first_rec(); p != nullptr; p = p->next()) ++n;
    return n;
  }

  // A search-attribute answer of one record whose one text attribute makes it `total` bytes long.
  static Bytes ListOfLength(size_t total) {
    // The 12 bytes are four headers of 3 bytes each. For total 1800 the text is 1788 bytes, the
    // attribute 1794, the record 1797 and the list 1800. A total below 12 would wrap around.
    const size_t text = total - 12;  // outer and record headers, the ID element, the text header
    Bytes attr = {0x09, 0x01, 0x00, 0x26};
    PutBe16(attr, static_cast<UINT16>(text));
    attr.insert(attr.end(), text, 't');
    Bytes record{0x36};
    PutBe16(record, static_cast<UINT16>(attr.size()));
    record.insert(record.end(), attr.begin(), attr.end());
    Bytes list{0x36};
    PutBe16(list, static_cast<UINT16>(record.size()));
    list.insert(list.end(), record.begin(), record.end());
    return list;
  }

 public:  // table rows send through it
  // Sends `list` as search-attribute responses of 450 bytes each, continued until the last.
  void SendInParts(UINT16 lcid, const Bytes& list) {
    // The part number serves as transaction ID and as continuation byte, so the IDs count up from
    // 0 like the client's requests on a new channel. 1800 bytes go out as four parts of 450; 1801
    // need a fifth part of one byte.
    for (size_t at = 0, part = 0; at < list.size(); at += 450, ++part) {
      const size_t end = std::min(list.size(), at + 450);
      const bool last = end == list.size();
      PeerPdu(lcid, Pdu(0x07, static_cast<UINT16>(part),
                        AttrRspParams(Bytes(list.begin() + static_cast<long>(at), list.begin() + static_cast<long>(end)),
                                      last ? Bytes{0x00} : Bytes{0x01, static_cast<UINT8>(part)})));
    }
  }

 protected:
  // Kept a multiple of 8, since SetUp() divides it into 64-bit words; otherwise the database would
  // be told of more bytes than memory_ holds.
  static constexpr UINT32 kDbBytes = 4000;
  std::vector<UINT64> memory_;
  tSDP_DISCOVERY_DB* db_ = nullptr;
};

TEST_F(SdpClientTest, InitDiscoveryDbLimitsAndTheRequestItMakes) {
  tBT_UUID u[4] = {};
  for (auto& x : u) {
    x.len = 2;
    x.uu.uuid16 = 0x1101;
  }
  const UINT16 attrs13[13] = {};
  // Each of the four refused calls breaks a different limit: too little memory, a fourth UUID
  // filter, a thirteenth attribute filter, and no database at all.
  EXPECT_FALSE(SDP_InitDiscoveryDb(db_, 119, 1, u, 0, nullptr));
  EXPECT_FALSE(SDP_InitDiscoveryDb(db_, 400, 4, u, 0, nullptr));
  EXPECT_FALSE(SDP_InitDiscoveryDb(db_, 400, 1, u, 13, attrs13));
  EXPECT_FALSE(SDP_InitDiscoveryDb(nullptr, 400, 1, u, 0, nullptr));
  EXPECT_NE(Trace().find("SDP_InitDiscoveryDb Illegal param"), std::string::npos);
  // Memory for the header alone is the smallest that is accepted. It leaves nothing free, so such
  // a database is valid but can store no record.
  ASSERT_TRUE(SDP_InitDiscoveryDb(db_, SDP_DISC_DB_HEADER_SIZE, 1, u, 0, nullptr));
  EXPECT_EQ(db_->mem_free, 0u);

  // Filters of each UUID size; attribute IDs go out sorted.
  tBT_UUID three[3] = {};
  three[0].len = 2;
  three[0].uu.uuid16 = 0x1101;
  three[1].len = 4;
  three[1].uu.uuid32 = 0x00011234;
  three[2].len = 16;
  for (int i = 0; i < 16; ++i) three[2].uu.uuid128[i] = static_cast<UINT8>(i);
  // Given in descending order on purpose, so that the ascending order in the expected request
  // shows the sorting.
  const UINT16 ids[] = {0x0009, 0x0004, 0x0001};
  ASSERT_TRUE(SDP_InitDiscoveryDb(db_, kDbBytes, 3, three, 3, ids));
  ASSERT_TRUE(SDP_ServiceSearchAttributeRequest(kPeer, db_, RecordResult));
  PeerAccepts();
  // The lengths add up: the UUID sequence holds 3 + 5 + 17 = 25 (0x19) bytes, and the parameters
  // 27 for that sequence, 2 for the maximum byte count, 11 for the attribute list and 1 for the
  // empty continuation, 41 (0x29) in all.
  Bytes expected = {0x06, 0x00, 0x00, 0x00, 0x29, 0x35, 0x19, 0x19, 0x11, 0x01, 0x1A, 0x00, 0x01, 0x12, 0x34, 0x1C};
  for (int i = 0; i < 16; ++i) expected.push_back(static_cast<UINT8>(i));
  const Bytes tail = {0x01, 0xF0, 0x35, 0x09, 0x09, 0x00, 0x01, 0x09, 0x00, 0x04, 0x09, 0x00, 0x09, 0x00};
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(testsupport::Hex(LastRequest()), testsupport::Hex(expected));
}

TEST_F(SdpClientTest, SearchAttributeFillsTheDatabase) {
  const UINT16 lcid = Start(true);
  const Bytes req = LastRequest();
  // Without attribute filters: the whole range.
  EXPECT_EQ(Bytes(req.end() - 8, req.end()), (Bytes{0x35, 0x05, 0x0A, 0x00, 0x00, 0xFF, 0xFF, 0x00}));

  // The 128-bit form of 0x110A on the Bluetooth Base UUID. The parser must recognise the base and
  // keep only the short value, or the lookup by 0x110A further down would find nothing.
  const Bytes uuid128_110a = {0x1C, 0x00, 0x00, 0x11, 0x0A, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
  const Bytes other = Seq(testsupport::Cat(
      {Attr(0x0001, Seq(testsupport::Cat({uuid128_110a, {0x1A, 0x00, 0x00, 0x11, 0x01}}))),
       Attr(0x0300, {0x1C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}));
  const Bytes all = Seq(testsupport::Cat({SppRecord(0x00010000, 5), other}));
  // The answer comes in two parts: the first ends with a continuation that the next request repeats.
  const Bytes cont = {0x03, 0xAA, 0xBB, 0xCC};
  // Byte 30 lies inside the first record, so neither part can be parsed alone; the client has to
  // join them first. The continuation is a length of 3 and three bytes that mean nothing to the
  // client, which only returns them.
  PeerPdu(lcid, Pdu(0x07, 0, AttrRspParams(Bytes(all.begin(), all.begin() + 30), cont)));
  const Bytes again = LastRequest();
  EXPECT_EQ(Be16(again, 1), 1) << "transaction IDs count up";
  EXPECT_EQ(Bytes(again.end() - 4, again.end()), cont);
  PeerPdu(lcid, Pdu(0x07, 1, AttrRspParams(Bytes(all.begin() + 30, all.end()))));
  EXPECT_TRUE(Results().empty()) << "not before the channel is closed";
  Close(lcid);
  EXPECT_EQ(Results(), std::vector<UINT16>{SDP_SUCCESS});

  ASSERT_EQ(NumRecords(), 2);
  tSDP_DISC_REC* p_spp = SDP_FindServiceInDb(db_, 0x1101, nullptr);
  ASSERT_NE(p_spp, nullptr);
  EXPECT_EQ(bdaddr_cmp(p_spp->remote_bd_addr, kPeer), 0);
  tSDP_PROTOCOL_ELEM elem{};
  ASSERT_TRUE(SDP_FindProtocolListElemInRec(p_spp, UUID_PROTOCOL_RFCOMM, &elem));
  EXPECT_EQ(elem.num_params, 1);
  EXPECT_EQ(elem.params[0], 5);
  // The L2CAP entry of the record carries no parameter, and a protocol found without one still
  // counts as found. Only the RFCOMM entry has a value, its channel.
  ASSERT_TRUE(SDP_FindProtocolListElemInRec(p_spp, UUID_PROTOCOL_L2CAP, &elem));
  EXPECT_EQ(elem.num_params, 0);
  UINT16 version = 0;
  ASSERT_TRUE(SDP_FindProfileVersionInRec(p_spp, 0x1101, &version));
  EXPECT_EQ(version, 0x0102);
  EXPECT_FALSE(SDP_FindProfileVersionInRec(p_spp, 0x1108, &version));
  tSDP_DISC_ATTR* p_name = SDP_FindAttributeInRec(p_spp, ATTR_ID_SERVICE_NAME);
  ASSERT_NE(p_name, nullptr);
  EXPECT_EQ(p_name->type(), TEXT_STR_DESC_TYPE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p_name->attr_value.array), p_name->len()), "SPP");
  EXPECT_EQ(SDP_FindAttributeInRec(p_spp, 0x0000)->attr_value.u32, 0x00010000u);

  // The second record: 128- and 32-bit UUIDs on the Base UUID are stored short.
  tSDP_DISC_REC* p_other = SDP_FindServiceInDb(db_, 0x110A, nullptr);
  ASSERT_NE(p_other, nullptr);
  // The lookup resumes after the record it is given, so passing a result back in walks through all
  // matches; a null record starts at the first.
  EXPECT_EQ(SDP_FindServiceInDb(db_, 0x1101, p_spp), p_other) << "its class list holds 0x1101 too";
  tBT_UUID first{};
  ASSERT_TRUE(SDP_FindServiceUUIDInRec(p_other, &first));
  EXPECT_EQ(first.len, 2);
  EXPECT_EQ(first.uu.uuid16, 0x110A);
  tSDP_DISC_ATTR* p_list = SDP_FindAttributeInRec(p_other, 0x0001);
  EXPECT_EQ(p_list->first_sub()->next()->len(), 2);
  EXPECT_EQ(p_list->first_sub()->next()->attr_value.u16, 0x1101);
  EXPECT_EQ(p_list->first_sub()->next()->attr_id, 0x0001) << "sub-attributes carry their attribute's ID";
  tSDP_DISC_ATTR* p_long = SDP_FindAttributeInRec(p_other, 0x0300);
  EXPECT_EQ(p_long->len(), 16);
  // This UUID is not on the Base UUID, so it cannot be shortened and keeps its 16 bytes in the
  // order received: 1 first, 16 last.
  EXPECT_EQ(p_long->attr_value.array[15], 16);
  EXPECT_EQ(SDP_FindAttributeInDb(db_, 0x0300, nullptr), p_other);
  EXPECT_EQ(SDP_FindAttributeInDb(db_, 0x0300, p_other), nullptr);

  // The space used is what the layout promises.
  const UINT32 spp_space = SDP_DISC_REC_SIZE + 5 * 12 /* top-level */ + 12 /* UUID */ + 2 * 12 + 12 + 2 * 12 /* protocols */ +
                           12 + 2 * 12 /* profile */;
  // One attribute node for the class list, one for each of its two shortened UUIDs, and a node
  // that grows to hold the 16-byte UUID. Had the UUIDs not been shortened, the 128-bit one would
  // take more than 12 bytes.
  const UINT32 other_space = SDP_DISC_REC_SIZE + 12 + 2 * 12 + (SDP_DISC_ATTR_HDR_SIZE + 16);
  EXPECT_EQ(db_->mem_size - db_->mem_free, spp_space + other_space);
}

TEST_F(SdpClientTest, SearchThenAttributeWithContinuations) {
  const UINT16 lcid = Start(false);
  Bytes req = LastRequest();
  // The eight parameter bytes are the 5-byte UUID filter, the maximum handle count 0x002E (46, the
  // number of handles the client can hold) and an empty continuation.
  EXPECT_EQ(req, (Bytes{0x02, 0x00, 0x00, 0x00, 0x08, 0x35, 0x03, 0x19, 0x11, 0x01, 0x00, 0x2E, 0x00}));
  // Two handles, then a third after a continuation.
  Bytes rsp;
  // The first count is the total over all responses, the second the number of handles in this one.
  // The client must go on because of the continuation that follows the handles.
  PutBe16(rsp, 3);
  PutBe16(rsp, 2);
  PutBe32(rsp, 0x00010001);
  PutBe32(rsp, 0x00010002);
  rsp.insert(rsp.end(), {0x02, 0x00, 0x02});
  PeerPdu(lcid, Pdu(0x03, 0, rsp));
  req = LastRequest();
  EXPECT_EQ(Bytes(req.end() - 3, req.end()), (Bytes{0x02, 0x00, 0x02}));
  rsp.clear();
  PutBe16(rsp, 3);
  PutBe16(rsp, 1);
  PutBe32(rsp, 0x00010003);
  rsp.push_back(0x00);
  PeerPdu(lcid, Pdu(0x03, 1, rsp));

  // The attribute requests come one at a time, each sent only after the answer for the handle
  // before it is complete, which is why the request is read anew in every round.
  for (UINT32 h = 0x00010001; h <= 0x00010003; ++h) {
    req = LastRequest();
    ASSERT_EQ(req[0], 0x04);
    EXPECT_EQ(Be32(req, 5), h);
    EXPECT_EQ(Be16(req, 9), SDP_MAX_ATTR_LIST_SIZE);
    // The handle's low four bits become the channel, so 0x00010002 gives channel 2. The check at
    // the end can then tell the records apart and see their order.
    const Bytes rec = SppRecord(h, static_cast<UINT8>(h & 0x0F));
    if (h == 0x00010002) {
      // The transaction ID is taken from the request, not counted here, because the split answer
      // for the second handle adds one more request to the sequence.
      PeerPdu(lcid, Pdu(0x05, Be16(req, 1), AttrRspParams(Bytes(rec.begin(), rec.begin() + 10), {0x01, 0x77})));
      req = LastRequest();
      EXPECT_EQ(Be32(req, 5), h) << "the same handle again";
      EXPECT_EQ(Bytes(req.end() - 2, req.end()), (Bytes{0x01, 0x77}));
      PeerPdu(lcid, Pdu(0x05, Be16(req, 1), AttrRspParams(Bytes(rec.begin() + 10, rec.end()))));
    } else {
      PeerPdu(lcid, Pdu(0x05, Be16(req, 1), AttrRspParams(rec)));
    }
  }
  Close(lcid);
  EXPECT_EQ(Results(), std::vector<UINT16>{SDP_SUCCESS});
  ASSERT_EQ(NumRecords(), 3);
  tSDP_PROTOCOL_ELEM elem{};
  tSDP_DISC_REC* p_rec = nullptr;
  std::vector<UINT16> channels;
  while ((p_rec = SDP_FindServiceInDb(db_, 0x1101, p_rec)) != nullptr) {
    ASSERT_TRUE(SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &elem));
    channels.push_back(elem.params[0]);
  }
  EXPECT_EQ(channels, (std::vector<UINT16>{1, 2, 3}));
}

TEST_F(SdpClientTest, AServerThatAlwaysContinuesCannotHoldTheSearch) {
  struct Case {
    const char* name;
    UINT16 per_rsp;  // handles in every response, each ending with a continuation
    int searches;    // requests the server gets
    UINT16 status;   // when the search ends without attribute requests
  } cases[] = {
      {"ten at a time: the search ends once 46 are held", 10, 5, SDP_SUCCESS},
      {"none at a time: the first such response ends it", 0, 1, SDP_NO_RECS_MATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Results().clear();
    const UINT16 lcid = Start(false);
    int searches = 0;
    UINT32 next = 0x00010000;
    Bytes req = LastRequest();
    // The limit of 20 rounds keeps the test from looping forever if the client never stops asking;
    // the expected number of searches is then missed and the test fails.
    while (req.size() > 0 && req[0] == 0x02 && searches < 20) {
      ++searches;
      Bytes rsp;
      // The server claims 200 handles in total, far more than the client can hold. Four responses
      // of ten give 40; the fifth fills the last six places and its other four handles are
      // dropped.
      PutBe16(rsp, 200);
      PutBe16(rsp, c.per_rsp);
      for (UINT16 i = 0; i < c.per_rsp; ++i) PutBe32(rsp, next++);
      rsp.insert(rsp.end(), {0x02, 0x00, 0x01});
      PeerPdu(lcid, Pdu(0x03, Be16(req, 1), rsp));
      // LastRequest() is not used because it expects a request, and in the row without handles the
      // client sends none. The log is then left alone, so that Close() can still check the
      // disconnection.
      const auto pdus = SentPdus();
      req = pdus.empty() ? Bytes{} : pdus.back();
      if (!pdus.empty()) SentLog().clear();
    }
    EXPECT_EQ(searches, c.searches);
    // SDP_SUCCESS in the table only selects this branch. Answering 46 attribute requests is not
    // the point here, so the search is cancelled once the handles are checked and its callback
    // hears SDP_CANCEL.
    if (c.status == SDP_SUCCESS) {
      // Attribute requests follow for the handles held, the first 46 sent.
      ASSERT_EQ(req.size() > 0 ? req[0] : 0, 0x04);
      EXPECT_EQ(Be32(req, 5), 0x00010000u);
      EXPECT_EQ(sdpu_find_ccb_by_cid(lcid)->num_handles, SDP_MAX_DISC_SERVER_RECS);
      EXPECT_EQ(sdpu_find_ccb_by_cid(lcid)->handles[SDP_MAX_DISC_SERVER_RECS - 1], 0x00010000u + 45);
      SDP_CancelServiceSearch(db_);
      Close(lcid);
      EXPECT_EQ(Results(), std::vector<UINT16>{SDP_CANCEL});
    } else {
      Close(lcid);
      EXPECT_EQ(Results(), std::vector<UINT16>{c.status});
    }
    SentLog().clear();
  }
}

TEST_F(SdpClientTest, HowASearchEnds) {
  struct Case {
    const char* name;
    bool search_attr;
    UINT32 db_len;
    // Plays the peer's answer on the open channel. It has to leave the client with its search
    // ended, since the loop calls Close() right after it and expects our disconnect request.
    std::function<void(SdpClientTest&, UINT16 lcid)> peer;
    UINT16 status;
    int records;  // kept in the database
  };
  const Bytes rec = SppRecord(0x00010000, 5);
  // The exact space for one SppRecord(): the header, the record and 14 nodes of 12 bytes (5
  // attributes, 1 class UUID, 5 for the protocols, 3 for the profile). If SppRecord() gains an
  // element, this sum has to grow with it.
  const UINT32 one_record = SDP_DISC_DB_HEADER_SIZE + SDP_DISC_REC_SIZE + 5 * 12 + 12 + 2 * 12 + 12 + 2 * 12 + 12 + 2 * 12;
  const Case cases[] = {
      {"no record matches", false, kDbBytes,
       [](SdpClientTest& t, UINT16 lcid) { t.PeerPdu(lcid, Pdu(0x03, 0, {0, 0, 0, 0, 0})); }, SDP_NO_RECS_MATCH, 0},
      {"handle count beyond the PDU", false, kDbBytes,
       [](SdpClientTest& t, UINT16 lcid) { t.PeerPdu(lcid, Pdu(0x03, 0, {0, 9, 0, 9, 0, 1, 0, 0, 0})); },
       SDP_INVALID_CONT_STATE, 0},
      {"an error response", true, kDbBytes,
       [](SdpClientTest& t, UINT16 lcid) { t.PeerPdu(lcid, Pdu(0x01, 0, {0x00, 0x03})); }, SDP_GENERIC_ERROR, 0},
      {"a response of the other procedure", true, kDbBytes,
       [](SdpClientTest& t, UINT16 lcid) { t.PeerPdu(lcid, Pdu(0x03, 0, {0, 0, 0, 0, 0})); }, SDP_GENERIC_ERROR, 0},
      {"continuation of 17 bytes", true, kDbBytes,
       [&](SdpClientTest& t, UINT16 lcid) {
         // A length byte of 17 and 17 bytes behind it, so the state is complete in the PDU and is
         // refused for its length alone: SDP allows at most 16.
         Bytes cont(18, 0x01);
         cont[0] = 17;
         t.PeerPdu(lcid, Pdu(0x07, 0, AttrRspParams(Bytes(rec.begin(), rec.begin() + 5), cont)));
       },
       SDP_INVALID_CONT_STATE, 0},
      {"byte count beyond the PDU", true, kDbBytes,
       [](SdpClientTest& t, UINT16 lcid) { t.PeerPdu(lcid, Pdu(0x07, 0, {0x00, 0x20, 0x35, 0x00, 0x00})); },
       SDP_INVALID_CONT_STATE, 0},
      {"more than 1800 bytes accumulated", true, kDbBytes,
       [](SdpClientTest& t, UINT16 lcid) {
         // After four responses 1600 bytes are held, which still fits; the fifth would make 2000.
         // The search ends on the size, before the bytes are parsed, so their content does not
         // matter.
         for (int i = 0; i < 5; ++i) t.PeerPdu(lcid, Pdu(0x07, static_cast<UINT16>(i), AttrRspParams(Bytes(400, 0x35), {0x01, 0x01})));
       },
       SDP_INVALID_PDU_SIZE, 0},
      {"exactly 1800 bytes accumulated", true, kDbBytes,
       [](SdpClientTest& t, UINT16 lcid) { t.SendInParts(lcid, ListOfLength(1800)); }, SDP_SUCCESS, 1},
      {"1801 bytes accumulated", true, kDbBytes,
       [](SdpClientTest& t, UINT16 lcid) { t.SendInParts(lcid, ListOfLength(1801)); }, SDP_INVALID_PDU_SIZE, 0},
      {"answer that is no sequence", true, kDbBytes,
       [](SdpClientTest& t, UINT16 lcid) { t.PeerPdu(lcid, Pdu(0x07, 0, AttrRspParams({0x09, 0x00, 0x01}))); },
       SDP_INVALID_CONT_STATE, 0},
      {"outer length not the bytes", true, kDbBytes,
       [](SdpClientTest& t, UINT16 lcid) { t.PeerPdu(lcid, Pdu(0x07, 0, AttrRspParams({0x35, 0x03, 0x35, 0x00}))); },
       SDP_INVALID_CONT_STATE, 0},
      {"a record's inner length running past", true, kDbBytes,
       [](SdpClientTest& t, UINT16 lcid) {
         // The outer and record lengths are right, but the attribute's value is a sequence
         // claiming 9 bytes with none left. The record was already added when this is found, so it
         // stays in the database.
         t.PeerPdu(lcid, Pdu(0x07, 0, AttrRspParams({0x35, 0x07, 0x35, 0x05, 0x09, 0x00, 0x01, 0x35, 0x09})));
       },
       SDP_DB_FULL, 1},
      {"attribute ID of another type", true, kDbBytes,
       [](SdpClientTest& t, UINT16 lcid) {
         // The attribute ID comes as a one-byte integer (0x08) where a two-byte one (0x09) is
         // required. As in the row above, the record itself is already stored.
         t.PeerPdu(lcid, Pdu(0x07, 0, AttrRspParams({0x35, 0x06, 0x35, 0x04, 0x08, 0x01, 0x08, 0x01})));
       },
       SDP_DB_FULL, 1},
      {"the database holds one of two records", true, one_record,
       [&](SdpClientTest& t, UINT16 lcid) {
         // The first record fills the memory completely and is kept, so a caller can get
         // SDP_DB_FULL and still have usable records.
         t.PeerPdu(lcid, Pdu(0x07, 0, AttrRspParams(Seq(testsupport::Cat({rec, rec})))));
       },
       SDP_DB_FULL, 1},
      {"the database holds exactly one record", true, one_record,
       [&](SdpClientTest& t, UINT16 lcid) { t.PeerPdu(lcid, Pdu(0x07, 0, AttrRspParams(Seq(rec)))); }, SDP_SUCCESS, 1},
      {"the database one byte short", true, one_record - 1,
       [&](SdpClientTest& t, UINT16 lcid) { t.PeerPdu(lcid, Pdu(0x07, 0, AttrRspParams(Seq(rec)))); }, SDP_DB_FULL, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Results().clear();
    // Start() initialises the database again with this row's size, so the records counted below
    // come from this row alone.
    const UINT16 lcid = Start(c.search_attr, 0x1101, c.db_len);
    SentLog().clear();
    c.peer(*this, lcid);
    Close(lcid);
    EXPECT_EQ(Results(), std::vector<UINT16>{c.status});
    EXPECT_EQ(NumRecords(), c.records);
    SentLog().clear();
  }
}

TEST_F(SdpClientTest, ConnectionFailures) {
  // The peer never answers the request.
  UINT16 lcid = Start(true);
  // The limit is 30 seconds without an answer: nothing may be reported after 29, and the failure
  // comes with the next one.
  AdvanceSeconds(29);
  EXPECT_TRUE(Results().empty());
  AdvanceSeconds(1);
  EXPECT_EQ(Results(), std::vector<UINT16>{SDP_CONN_FAILED});
  EXPECT_NE(Trace().find("SDP - CCB timeout in state: 3"), std::string::npos);
  // Here the callback ran before the channel was closed. The peer's late answer to the
  // disconnection must not run it a second time.
  PeerDisconnectRsp(lcid);
  EXPECT_EQ(Results().size(), 1u) << "once";

  // The peer refuses our configuration.
  Results().clear();
  SentLog().clear();
  // The search is started by hand because Start() lets the peer accept the channel, and this case
  // needs the peer to accept the connection but refuse the configuration.
  tBT_UUID u{};
  u.len = 2;
  u.uu.uuid16 = 0x1101;
  ASSERT_TRUE(SDP_InitDiscoveryDb(db_, kDbBytes, 1, &u, 0, nullptr));
  ASSERT_TRUE(SDP_ServiceSearchAttributeRequest(kPeer, db_, RecordResult));
  UINT8 conn_id = 0;
  for (const SentSig& s : SentSigs()) {
    if (s.code != L2CAP_CMD_CONN_REQ) continue;
    // The connection request holds the PSM and then our channel ID, so the ID is at offset 2. Both
    // it and the signal's identifier must be repeated in the response for L2CAP to match it.
    lcid = U16(s.data, 2);
    conn_id = s.id;
  }
  {
    // The peer's channel ID, ours, result 0 for success and status 0. The connection has to
    // succeed first, as configuration only starts after it.
    Bytes rsp;
    Put16(rsp, kPeerCid);
    Put16(rsp, lcid);
    Put16(rsp, 0);
    Put16(rsp, 0);
    PeerSig({{L2CAP_CMD_CONN_RSP, conn_id, rsp}});
  }
  for (const SentSig& s : SentSigs()) {
    if (s.code != L2CAP_CMD_CONFIG_REQ) continue;
    Bytes rsp;
    Put16(rsp, lcid);
    Put16(rsp, 0);
    Put16(rsp, L2CAP_CFG_FAILED_NO_REASON);
    PeerSig({{L2CAP_CMD_CONFIG_RSP, s.id, rsp}});
  }
  Close(lcid);
  EXPECT_EQ(Results(), std::vector<UINT16>{SDP_CFG_FAILED});

  // Connect results as the channel's set-up reports them.
  struct Result {
    UINT16 l2cap;
    UINT16 status;
  } results[] = {{0x05, SDP_SECURITY_ERR}, {0x06, SDP_SECURITY_ERR}, {0x0E, SDP_SECURITY_ERR},
                 {0x18, SDP_SECURITY_ERR}, {0x29, SDP_SECURITY_ERR}, {0x0F, SDP_CONN_REJECTED},
                 {0x02, SDP_CONN_FAILED},  {0x04, SDP_CONN_FAILED}};
  for (const Result& r : results) {
    Results().clear();
    SentLog().clear();
    ASSERT_TRUE(SDP_ServiceSearchRequest(kPeer, db_, RecordResult));
    for (const SentSig& s : SentSigs())
      if (s.code == L2CAP_CMD_CONN_REQ) lcid = U16(s.data, 2);
    // The callback SDP registered is called directly with each result, which avoids having to make
    // the link fail in eight different ways.
    sdp_cb.reg_info.pL2CA_ConnectCfm_Cb(lcid, r.l2cap);
    EXPECT_EQ(Results(), std::vector<UINT16>{r.status}) << r.l2cap;
    EXPECT_EQ(sdpu_find_ccb_by_db(db_), nullptr);
    // L2CAP knows nothing of the result handed to SDP above, so its channel is still there and has
    // to be dropped before the next round connects.
    L2CA_DisconnectReq(lcid);
  }
}

TEST_F(SdpClientTest, CancelAndLateResponses) {
  // No search is running on this database yet, so there is nothing to cancel and the call says so.
  EXPECT_FALSE(SDP_CancelServiceSearch(db_));
  UINT16 lcid = Start(true);
  SentLog().clear();
  ASSERT_TRUE(SDP_CancelServiceSearch(db_));
  Close(lcid);
  EXPECT_EQ(Results(), std::vector<UINT16>{SDP_CANCEL});

  // A response after the cancel: our L2CAP drops data once it has asked to disconnect, so the
  // cancel stands; one that still reaches SDP turns the status into a protocol mismatch.
  const Bytes late = Pdu(0x07, 0, AttrRspParams(Seq(SppRecord(0x00010000, 5))));
  for (bool through_l2cap : {true, false}) {
    SCOPED_TRACE(through_l2cap);
    Results().clear();
    lcid = Start(true);
    SentLog().clear();
    ASSERT_TRUE(SDP_CancelServiceSearch(db_));
    if (through_l2cap) {
      PeerPdu(lcid, late);
    } else {
      // Built as L2CAP would deliver it: the header with offset 0 and the PDU directly behind it.
      // The buffer goes to the callback and is not freed here.
      auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + late.size())));
      *p_buf = BT_HDR{0, static_cast<UINT16>(late.size()), 0, 0};
      std::memcpy(p_buf + 1, late.data(), late.size());
      sdp_cb.reg_info.pL2CA_DataInd_Cb(lcid, p_buf);
    }
    Close(lcid);
    EXPECT_EQ(Results(), std::vector<UINT16>{through_l2cap ? SDP_CANCEL : SDP_GENERIC_ERROR});
    EXPECT_EQ(NumRecords(), 0);
  }

  // Cancelled while still connecting: the callback comes at once.
  Results().clear();
  SentLog().clear();
  // The peer accepts nothing here, so no channel is open. There is no disconnection to wait for,
  // which is why the result is checked without Close().
  ASSERT_TRUE(SDP_ServiceSearchRequest(kPeer, db_, RecordResult));
  ASSERT_TRUE(SDP_CancelServiceSearch(db_));
  EXPECT_EQ(Results(), std::vector<UINT16>{SDP_CANCEL});
}

TEST_F(SdpClientTest, RawCopyStaysInsideItsBuffer) {
  const UINT16 lcid = Start(true);
  // The buffer is two bytes longer than the size given to the database. These keep their 0xEE if
  // the copy stops in time; the 56-byte record is cut to 10, and the search still succeeds.
  Bytes raw(12, 0xEE);
  db_->p_raw_data = raw.data();
  db_->raw_size = 10;
  PeerPdu(lcid, Pdu(0x07, 0, AttrRspParams(Seq(SppRecord(0x00010000, 5)))));
  Close(lcid);
  EXPECT_EQ(Results(), std::vector<UINT16>{SDP_SUCCESS});
  EXPECT_EQ(db_->raw_used, 10u);
  EXPECT_EQ(raw[0], 0x35) << "the outer list's content: the record";
  EXPECT_EQ(raw[10], 0xEE);
  EXPECT_EQ(raw[11], 0xEE);
}

TEST_F(SdpClientTest, DeviceIdDiscovery) {
  ASSERT_EQ(SDP_DiDiscover(kPeer, db_, kDbBytes, RecordResult), SDP_SUCCESS);
  const UINT16 lcid = PeerAccepts();
  EXPECT_EQ(LastRequest(), (Bytes{0x02, 0x00, 0x00, 0x00, 0x08, 0x35, 0x03, 0x19, 0x12, 0x00, 0x00, 0x2E, 0x00}));
  // One handle in total, one in this response, 0x00010005, and no continuation. The client then
  // asks for that record's attributes as transaction 1.
  PeerPdu(lcid, Pdu(0x03, 0, {0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x05, 0x00}));
  const Bytes di = Seq(testsupport::Cat({Attr(0x0001, Seq(Uuid16(0x1200))), Attr(0x0101, {0x25, 0x03, 'a', 'b', 0}),
                                         Attr(0x0200, U16Elem(0x0103)), Attr(0x0201, U16Elem(0x0D2E)),
                                         Attr(0x0202, U16Elem(0x0004)), Attr(0x0203, U16Elem(0x0001)),
                                         Attr(0x0204, {0x28, 0x01}), Attr(0x0205, U16Elem(0x0001))}));
  PeerPdu(lcid, Pdu(0x05, 1, AttrRspParams(di)));
  Close(lcid);
  ASSERT_EQ(Results(), std::vector<UINT16>{SDP_SUCCESS});
  EXPECT_EQ(SDP_GetNumDiRecords(db_), 1);
  tSDP_DI_GET_RECORD rec{};
  // Record numbers start at 1, so with one record stored both 0 and 2 are out of range.
  EXPECT_EQ(SDP_GetDiRecord(0, &rec, db_), SDP_NO_DI_RECORD_FOUND);
  EXPECT_EQ(SDP_GetDiRecord(2, &rec, db_), SDP_NO_DI_RECORD_FOUND);
  ASSERT_EQ(SDP_GetDiRecord(1, &rec, db_), SDP_SUCCESS);
  EXPECT_EQ(rec.spec_id, 0x0103);
  EXPECT_EQ(rec.rec.vendor, 0x0D2E);
  EXPECT_EQ(rec.rec.product, 4);
  EXPECT_EQ(rec.rec.version, 1);
  EXPECT_EQ(rec.rec.vendor_id_source, 1);
  EXPECT_EQ(rec.rec.primary_record, 1);
  EXPECT_STREQ(rec.rec.service_description, "ab");
  // The record has no URL attribute, and a missing text comes back as an empty string while the
  // call still succeeds.
  EXPECT_STREQ(rec.rec.client_executable_url, "");
}

TEST(SdpHelpers, LengthFromTypeAndUuidComparison) {
  struct Case {
    Bytes bytes;  // header byte first
    UINT32 len;
    // How many length bytes the call steps over: none for the fixed sizes 0x08 to 0x0C, and one,
    // two or four for 0x25, 0x26 and 0x27. In the last row, 12 34 01 02 gives 0x0102, so only the
    // low two of the four bytes count.
    size_t advanced;
  } cases[] = {
      {{0x08}, 1, 0},         {{0x09}, 2, 0},           {{0x0A}, 4, 0},
      {{0x0B}, 8, 0},         {{0x0C}, 16, 0},          {{0x25, 0x07}, 7, 1},
      {{0x26, 0x01, 0x02}, 0x0102, 2}, {{0x27, 0x12, 0x34, 0x01, 0x02}, 0x0102, 4},
  };
  for (Case& c : cases) {
    UINT32 len = 0;
    // The call takes the header byte separately, so the pointer starts one past it, where the
    // length bytes would be.
    UINT8* p = c.bytes.data() + 1;
    EXPECT_EQ(sdpu_get_len_from_type(p, c.bytes[0], &len), p + c.advanced);
    EXPECT_EQ(len, c.len);
  }
  tBT_UUID a{}, b{};
  a.len = b.len = 2;
  a.uu.uuid16 = b.uu.uuid16 = 0x1101;
  EXPECT_TRUE(sdpu_compare_bt_uuids(&a, &b));
  // The same UUID in its four-byte form does not compare equal, since the lengths must match
  // first. Values are therefore only comparable once both are in the same form, as the parser
  // ensures by storing UUIDs short.
  b.len = 4;
  b.uu.uuid32 = 0x1101;
  EXPECT_FALSE(sdpu_compare_bt_uuids(&a, &b)) << "sizes differ";
}

}  // namespace
}  // namespace sdp_test
