// The BTA GATT client's open, discovery, saving, loading and searching of the server cache, and
// the cache queries, against the scripted ATT peer.
#include "tests/bta/gatt/gattc_fixture.h"

namespace gattc_test {
namespace {

using Lines = std::vector<std::string>;

Bytes Record(const tBTA_GATTC_NV_ATTR& r) {
  const auto* p = reinterpret_cast<const UINT8*>(&r);
  return Bytes(p, p + sizeof(r));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

class GattcDiscoveryTest : public GattcFixture {};

Lines& CoCalls() {
  static Lines calls;
  return calls;
}

// The application puts its own cache call-outs in the table: the client calls whatever is there.
TEST_F(GattcDiscoveryTest, CacheCallOutsGoThroughTheTable) {
  CoCalls().clear();
  bta_gattc_co.bta_gattc_co_cache_open = [](const BD_ADDR a, UINT16 evt, UINT16 conn_id, BOOLEAN to_save) {
    CoCalls().push_back(to_save ? "open save" : "open");
    bta_gattc_co_cache_open(a, evt, conn_id, to_save);
  };
  bta_gattc_co.bta_gattc_co_cache_load = [](const BD_ADDR a, UINT16 evt, UINT16 start, UINT16 conn_id) {
    CoCalls().push_back("load " + std::to_string(start));
    bta_gattc_co_cache_load(a, evt, start, conn_id);
  };
  bta_gattc_co.bta_gattc_co_cache_save = [](const BD_ADDR a, UINT16 evt, UINT16 num, const tBTA_GATTC_NV_ATTR* p,
                                            UINT16 index, UINT16 conn_id) {
    CoCalls().push_back("save " + std::to_string(num));
    bta_gattc_co_cache_save(a, evt, num, p, index, conn_id);
  };
  bta_gattc_co.bta_gattc_co_cache_close = [](const BD_ADDR a, UINT16 conn_id) {
    CoCalls().push_back("close");
    bta_gattc_co_cache_close(a, conn_id);
  };
  bta_gattc_co.bta_gattc_co_cache_reset = [](const BD_ADDR a) {
    CoCalls().push_back("reset");
    bta_gattc_co_cache_reset(a);
  };
  const UINT8 cif = Register(0);
  std::vector<Bytes> sent;
  OpenAndDiscover(cif, &sent);
  BTA_GATTC_Close(Conn(cif));
  Events();
  LinkGone();
  BTA_GATTC_Refresh(kPeer);
  Settle();
  EXPECT_EQ(CoCalls(), (Lines{"open", "load 0", "close", "open save", "save 10", "save 5", "close", "reset"}));
}

TEST_F(GattcDiscoveryTest, OpenDiscoversInServiceOrderAndSavesFifteenRecordsInTwoBatches) {
  const UINT8 cif = Register(0);
  ASSERT_NE(cif, 0);
  std::vector<Bytes> sent;
  const Lines ev = OpenAndDiscover(cif, &sent);
  // conn_id = link index x 256 + client_if.
  EXPECT_EQ(ev, (Lines{"0:open st=0 conn=" + std::to_string(Conn(cif)) + " cif=" + std::to_string(cif) +
                       " t=2 mtu=23 B"}));

  // Services first, then per service its includes, characteristics and their descriptors (a run of
  // one kind of request is one step).
  std::vector<std::string> steps;
  for (const Bytes& p : sent) {
    std::string kind;
    if (p[0] == 0x10) kind = "srvc";
    if (p[0] == 0x08) kind = U16(p, 5) == 0x2802 ? "incl" : "char";
    if (p[0] == 0x04) kind = "descr";
    if (kind.empty() || (!steps.empty() && steps.back().rfind(kind + "@", 0) == 0)) continue;
    steps.push_back(kind + "@" + std::to_string(U16(p, 1)));
  }
  EXPECT_EQ(steps, (Lines{"srvc@1", "incl@1", "char@1", "descr@4", "incl@16", "char@16", "descr@19", "incl@32",
                          "char@32", "descr@35", "incl@48", "char@48", "descr@52"}))
      << testing::PrintToString(steps);

  EXPECT_TRUE(Traced("bta_gattc_co_cache_save: 10 records from 0"));
  EXPECT_TRUE(Traced("bta_gattc_co_cache_save: 5 records from 10"));
  ASSERT_EQ(bta_gattc_co_store_count(kPeer), 15);
  const Bytes zeros14(14, 0);
  tBTA_GATTC_NV_ATTR r{};
  const struct {
    UINT16 index;
    Bytes bytes;
  } kRecords[] = {
      {0, Concat({{0x02, 0x00, 0x00, 0x00, 0x01, 0x18}, zeros14, {0x01, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x01}})},
      {1, Concat({{0x02, 0x00, 0x00, 0x00, 0x05, 0x2A}, zeros14, {0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x20, 0x00}})},
      {2, Concat({{0x02, 0x00, 0x00, 0x00, 0x02, 0x29}, zeros14, {0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}})},
      // The second Battery service: instance 1 in its id byte.
      {6, Concat({{0x02, 0x00, 0x00, 0x00, 0x0F, 0x18}, zeros14, {0x20, 0x00, 0x24, 0x00, 0x03, 0x01, 0x00, 0x01}})},
      // The included first Battery service, property 1: it is also a primary service found.
      {10, Concat({{0x02, 0x00, 0x00, 0x00, 0x0F, 0x18}, zeros14, {0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}})},
      {11, Concat({{0x10, 0x00, 0x00, 0x00}, kChar128, {0x33, 0x00, 0x00, 0x00, 0x01, 0x00, 0x3A, 0x00}})},
  };
  for (const auto& k : kRecords) {
    ASSERT_TRUE(bta_gattc_co_store_get(kPeer, k.index, &r));
    EXPECT_EQ(Record(r), k.bytes) << "record " << k.index;
  }
}

TEST_F(GattcDiscoveryTest, SearchReportsCachedServicesWithoutAttTrafficAndQueriesNameEveryAttribute) {
  const UINT8 cif = Register(0);
  OpenAndDiscover(cif);
  const UINT16 conn = Conn(cif);
  BTA_GATTC_ServiceSearchRequest(conn, nullptr);
  const std::string c = std::to_string(conn);
  EXPECT_EQ(Events(), (Lines{"0:res conn=" + c + " 1801/0 pri=1", "0:res conn=" + c + " 180f/0 pri=1",
                             "0:res conn=" + c + " 180f/1 pri=1", "0:res conn=" + c + " u128:a0/0 pri=1",
                             "0:search st=0 conn=" + c}));
  EXPECT_TRUE(SentAtt().empty());
  const tBT_UUID battery = U16(0x180F);
  BTA_GATTC_ServiceSearchRequest(conn, &battery);
  EXPECT_EQ(Events(), (Lines{"0:res conn=" + c + " 180f/0 pri=1", "0:res conn=" + c + " 180f/1 pri=1",
                             "0:search st=0 conn=" + c}));

  const tBTA_GATT_SRVC_ID svc128 = Srvc(U128(kSvc128));
  tBTA_GATTC_CHAR_ID ch{};
  UINT8 prop = 0;
  ASSERT_EQ(BTA_GATTC_GetFirstChar(conn, &svc128, nullptr, &ch, &prop), BTA_GATT_OK);
  EXPECT_EQ(IdText(ch.char_id), "u128:c0/0");
  EXPECT_EQ(prop, 0x3A);
  tBTA_GATTC_CHAR_ID next{};
  ASSERT_EQ(BTA_GATTC_GetNextChar(conn, &ch, nullptr, &next, &prop), BTA_GATT_OK);
  EXPECT_EQ(IdText(next.char_id), "u128:c0/1");
  tBTA_GATTC_CHAR_ID none{};
  EXPECT_EQ(BTA_GATTC_GetNextChar(conn, &next, nullptr, &none, &prop), BTA_GATT_FAIL);

  // Each configuration descriptor is instance 0: only attributes after its characteristic count.
  tBTA_GATTC_CHAR_DESCR_ID d{};
  ASSERT_EQ(BTA_GATTC_GetFirstCharDescr(conn, &next, nullptr, &d), BTA_GATT_OK);
  EXPECT_EQ(IdText(d.descr_id), "2902/0");
  tBTA_GATTC_CHAR_DESCR_ID d2{};
  EXPECT_EQ(BTA_GATTC_GetNextCharDescr(conn, &d, nullptr, &d2), BTA_GATT_FAIL);

  tBTA_GATTC_INCL_SVC_ID incl{};
  ASSERT_EQ(BTA_GATTC_GetFirstIncludedService(conn, &svc128, nullptr, &incl), BTA_GATT_OK);
  EXPECT_EQ(IdText(incl.incl_svc_id.id), "180f/0");
  EXPECT_EQ(incl.incl_svc_id.is_primary, 1);
  tBTA_GATTC_INCL_SVC_ID incl2{};
  EXPECT_EQ(BTA_GATTC_GetNextIncludedService(conn, &incl, nullptr, &incl2), BTA_GATT_FAIL);

  // Conditions, unknown services and connections, null arguments.
  const tBT_UUID ccc = U16(0x2902);
  const tBT_UUID other = U16(0x2A00);
  EXPECT_EQ(BTA_GATTC_GetFirstCharDescr(conn, &ch, &ccc, &d), BTA_GATT_OK);
  EXPECT_EQ(BTA_GATTC_GetFirstCharDescr(conn, &ch, &other, &d), BTA_GATT_FAIL);
  const tBTA_GATT_SRVC_ID battery2 = Srvc(battery, 2);
  EXPECT_EQ(BTA_GATTC_GetFirstChar(conn, &battery2, nullptr, &ch, &prop), BTA_GATT_FAIL);
  EXPECT_EQ(BTA_GATTC_GetFirstChar(0x0777, &svc128, nullptr, &ch, &prop), BTA_GATT_ILLEGAL_PARAMETER);
  EXPECT_EQ(BTA_GATTC_GetFirstChar(conn, nullptr, nullptr, &ch, &prop), BTA_GATT_ILLEGAL_PARAMETER);
  EXPECT_EQ(BTA_GATTC_GetFirstChar(conn, &svc128, nullptr, nullptr, &prop), BTA_GATT_ILLEGAL_PARAMETER);
}

TEST_F(GattcDiscoveryTest, CloseAndReopenKeepTheCacheAndAfterDisableTheStoredCopyIsLoaded) {
  UINT8 cif = Register(0);
  OpenAndDiscover(cif);
  BTA_GATTC_Close(Conn(cif));
  EXPECT_EQ(Events(), (Lines{"0:close st=0 conn=" + std::to_string(Conn(cif)) + " cif=" + std::to_string(cif) +
                             " reason=22"}));
  LinkGone();
  ClearTraces();
  std::vector<Bytes> sent;
  EXPECT_EQ(OpenAndDiscover(cif, &sent).size(), 1u);
  EXPECT_TRUE(sent.empty()) << sent.size();
  EXPECT_FALSE(Traced("bta_gattc_co_cache_"));

  BTA_GATTC_Disable();
  Events();
  LinkGone();
  cif = Register(1);
  ClearTraces();
  const Lines ev = OpenAndDiscover(cif, &sent);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].rfind("1:open st=0", 0), 0u) << ev[0];
  EXPECT_TRUE(sent.empty()) << sent.size();
  EXPECT_TRUE(Traced("bta_gattc_co_cache_load: 10 records from 0 status 138"));
  EXPECT_TRUE(Traced("bta_gattc_co_cache_load: 5 records from 10 status 0"));
  BTA_GATTC_ServiceSearchRequest(Conn(cif), nullptr);
  EXPECT_EQ(Events().size(), 5u);
}

// A stored cache of 25 records, built from the 15 of the scripted peer with the extra services
// numbered on: 10, 10 and 5 come back with 138, 138 and 0.
TEST_F(GattcDiscoveryTest, StoredCachesLoadInBatchesAndAnEmptyFirstAnswerStartsDiscovery) {
  std::vector<tBTA_GATTC_NV_ATTR> recs;
  for (UINT16 i = 0; i < 25; ++i) {
    tBTA_GATTC_NV_ATTR r{};
    r.uuid = U16(i % 5 == 0 ? 0x180F : 0x2A19);
    r.s_handle = static_cast<UINT16>(0x0100 + i);
    r.e_handle = i % 5 == 0 ? static_cast<UINT16>(0x0104 + i) : 0;
    r.attr_type = i % 5 == 0 ? BTA_GATTC_ATTR_TYPE_SRVC : BTA_GATTC_ATTR_TYPE_CHAR_ATTR;
    r.id = static_cast<UINT8>(i / 5);
    r.is_primary = i % 5 == 0;
    r.prop = i % 5 == 0 ? 0 : 0x02;
    recs.push_back(r);
  }
  bta_gattc_co_store_put(kPeer, 25, recs.data());
  const UINT8 cif = Register(0);
  std::vector<Bytes> sent;
  EXPECT_EQ(OpenAndDiscover(cif, &sent).size(), 1u);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(Traced("bta_gattc_co_cache_load: 10 records from 0 status 138"));
  EXPECT_TRUE(Traced("bta_gattc_co_cache_load: 10 records from 10 status 138"));
  EXPECT_TRUE(Traced("bta_gattc_co_cache_load: 5 records from 20 status 0"));
  BTA_GATTC_ServiceSearchRequest(Conn(cif), nullptr);
  EXPECT_EQ(Events().size(), 6u);
  // Rebuilt attributes are numbered again: four Battery Levels in one service are 0..3.
  tBTA_GATTC_CHAR_ID ch{}, next{};
  const tBTA_GATT_SRVC_ID svc = Srvc(U16(0x180F), 4);
  ASSERT_EQ(BTA_GATTC_GetFirstChar(Conn(cif), &svc, nullptr, &ch, nullptr), BTA_GATT_OK);
  for (int i = 1; i < 4; ++i) {
    ASSERT_EQ(BTA_GATTC_GetNextChar(Conn(cif), &ch, nullptr, &next, nullptr), BTA_GATT_OK);
    EXPECT_EQ(next.char_id.inst_id, i);
    ch = next;
  }
}

TEST_F(GattcDiscoveryTest, ExactlyTenStoredRecordsLoadWithoutDiscoveryAndAnEmptyStoreDiscovers) {
  std::vector<tBTA_GATTC_NV_ATTR> recs(10);
  for (UINT16 i = 0; i < 10; ++i) {
    recs[i].uuid = U16(i == 0 ? 0x180F : 0x2A19);
    recs[i].s_handle = static_cast<UINT16>(0x10 + i);
    recs[i].e_handle = i == 0 ? 0x1F : 0;
    recs[i].attr_type = i == 0 ? BTA_GATTC_ATTR_TYPE_SRVC : BTA_GATTC_ATTR_TYPE_CHAR_ATTR;
    recs[i].is_primary = i == 0;
  }
  bta_gattc_co_store_put(kPeer, 10, recs.data());
  const UINT8 cif = Register(0);
  std::vector<Bytes> sent;
  OpenAndDiscover(cif, &sent);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(Traced("bta_gattc_co_cache_load: 0 records from 10 status 0"));

  // A first answer of status 0 with no records: discovery over the air.
  BTA_GATTC_Close(Conn(cif));
  Events();
  LinkGone();
  BTA_GATTC_Refresh(kPeer);
  Settle();
  bta_gattc_co_store_put(kPeer, 0, nullptr);
  OpenAndDiscover(cif, &sent);
  EXPECT_FALSE(sent.empty());
  EXPECT_EQ(bta_gattc_co_store_count(kPeer), 15);
}

TEST_F(GattcDiscoveryTest, QueriesWhileDiscoveringAreBusyAndAFailedDiscoveryLeavesNoCache) {
  const UINT8 cif = Register(0);
  BTA_GATTC_Open(cif, kPeer, TRUE, BTA_GATT_TRANSPORT_LE);
  Settle();
  LinkUp(0);
  link_up_ = true;
  // The first Read By Group Type is out and unanswered: the block discovers.
  ASSERT_EQ(SentAtt().size(), 1u);
  const tBTA_GATT_SRVC_ID svc = Srvc(U16(0x1801));
  tBTA_GATTC_CHAR_ID ch{};
  EXPECT_EQ(BTA_GATTC_GetFirstChar(Conn(cif), &svc, nullptr, &ch, nullptr), BTA_GATT_BUSY);
  // The peer refuses the service discovery with an unusual error: discovery fails.
  PeerSends({0x01, 0x10, 0x01, 0x00, 0x11});
  Events();
  EXPECT_EQ(BTA_GATTC_GetFirstChar(Conn(cif), &svc, nullptr, &ch, nullptr), BTA_GATT_FAIL);
  EXPECT_TRUE(Traced("No server cache available"));
  EXPECT_TRUE(Traced("bta_gattc_co_cache_reset"));
  EXPECT_EQ(bta_gattc_co_store_count(kPeer), -1);
}

TEST_F(GattcDiscoveryTest, RefreshOfAConnectedServerRediscoversOfADisconnectedOneDropsTheCache) {
  const UINT8 cif = Register(0);
  OpenAndDiscover(cif);
  BTA_GATTC_Refresh(kPeer);
  const std::vector<Bytes> again = Pump();
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0][0], 0x10);
  EXPECT_EQ(bta_gattc_co_store_count(kPeer), 15);

  BTA_GATTC_Close(Conn(cif));
  Events();
  LinkGone();
  ClearTraces();
  BTA_GATTC_Refresh(kPeer);
  Settle();
  EXPECT_TRUE(Traced("bta_gattc_co_cache_reset"));
  EXPECT_EQ(bta_gattc_co_store_count(kPeer), -1);
  std::vector<Bytes> sent;
  OpenAndDiscover(cif, &sent);  // nothing stored, nothing cached: over the air again
  EXPECT_FALSE(sent.empty());
}


// The explore list holds 40 services: a 41st is refused (131) and discovery goes on to its end
// with the 40 it has.
TEST_F(GattcDiscoveryTest, AFortyFirstServiceIsRefusedAndDiscoveryEndsWithTheFirstForty) {
  std::vector<Attr> db;
  for (UINT16 i = 0; i < 41; ++i) {
    const UINT16 h = static_cast<UINT16>(0x0100 + i * 4);
    db.push_back({h, Uuid16(0x2800), Uuid16(static_cast<UINT16>(0x1900 + i))});
    db.push_back({static_cast<UINT16>(h + 1), Uuid16(0x2803), CharDecl(0x02, static_cast<UINT16>(h + 2), Uuid16(0x2A00))});
    db.push_back({static_cast<UINT16>(h + 2), Uuid16(0x2A00), {0x01}});
  }
  peer_.db = db;
  const UINT8 cif = Register(0);
  OpenAndDiscover(cif);
  EXPECT_EQ(TraceCount("service not added, no resources or wrong state"), 1);
  const UINT16 conn = Conn(cif);
  BTA_GATTC_ServiceSearchRequest(conn, nullptr);
  const Lines ev = Events();
  ASSERT_EQ(ev.size(), 41u);
  EXPECT_EQ(ev[0], "0:res conn=" + std::to_string(conn) + " 1900/0 pri=1");
  EXPECT_EQ(ev[39], "0:res conn=" + std::to_string(conn) + " 1927/0 pri=1");
  EXPECT_EQ(ev[40], "0:search st=0 conn=" + std::to_string(conn));
  // The list was full of services, so none of their characteristics found room: still every
  // service kept its place and the cache was saved.
  EXPECT_EQ(bta_gattc_co_store_count(kPeer), 40);
}

// A service with more characteristics than the explore list has room for: those that found room
// are cached as characteristics, each with only its own descriptors; the rest are left out, never
// taken for descriptors of the last one that fitted.
TEST_F(GattcDiscoveryTest, CharacteristicsBeyondTheExploreListAreLeftOutNotTakenForDescriptors) {
  constexpr UINT16 kChars = 45;
  std::vector<Attr> db = {{0x0100, Uuid16(0x2800), Uuid16(0x1900)}};
  for (UINT16 i = 0; i < kChars; ++i) {
    const UINT16 h = static_cast<UINT16>(0x0101 + i * 3);
    db.push_back({h, Uuid16(0x2803), CharDecl(0x02, static_cast<UINT16>(h + 1), Uuid16(0x2A00))});
    db.push_back({static_cast<UINT16>(h + 1), Uuid16(0x2A00), {0x01}});
    db.push_back({static_cast<UINT16>(h + 2), Uuid16(0x2901), {'x'}});
  }
  db[0].group_end = static_cast<UINT16>(0x0100 + kChars * 3);
  peer_.db = db;
  const UINT8 cif = Register(0);
  OpenAndDiscover(cif);
  EXPECT_EQ(TraceCount("char not added, no resources"), kChars - 39);
  // One service, 39 characteristics (the list's 40 places less the service's) and their own
  // descriptors.
  ASSERT_EQ(bta_gattc_co_store_count(kPeer), 1 + 39 * 2);
  tBTA_GATTC_NV_ATTR r{};
  for (UINT16 i = 0; i < 39; ++i) {
    const UINT16 h = static_cast<UINT16>(0x0101 + i * 3);
    ASSERT_TRUE(bta_gattc_co_store_get(kPeer, static_cast<UINT16>(1 + 2 * i), &r));
    EXPECT_EQ(r.attr_type, BTA_GATTC_ATTR_TYPE_CHAR_ATTR) << i;
    EXPECT_EQ(r.s_handle, h + 1) << i;
    ASSERT_TRUE(bta_gattc_co_store_get(kPeer, static_cast<UINT16>(2 + 2 * i), &r));
    EXPECT_EQ(r.attr_type, BTA_GATTC_ATTR_TYPE_CHAR_DESCR_ATTR) << i;
    EXPECT_EQ(r.s_handle, h + 2) << i;
  }
}

}  // namespace
}  // namespace gattc_test
