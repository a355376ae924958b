// The BTA GATT client's registrations and connections: the limits of applications, blocks and
// server records, direct and background opens, cancelling, listening, closing and deregistering.
#include "tests/bta/gatt/gattc_fixture.h"

namespace gattc_test {
namespace {

using Lines = std::vector<std::string>;

const BD_ADDR kX[] = {{0x00, 0xAA, 0, 0, 0, 1}, {0x00, 0xAA, 0, 0, 0, 2}, {0x00, 0xAA, 0, 0, 0, 3},
                      {0x00, 0xAA, 0, 0, 0, 4}, {0x00, 0xAA, 0, 0, 0, 5}};

class GattcConnTest : public GattcFixture {
 protected:
  static std::string Open(UINT8 cif, int status, UINT16 conn, int transport, int mtu, bool b = true) {
    return "open st=" + std::to_string(status) + " conn=" + std::to_string(conn) + " cif=" + std::to_string(cif) +
           " t=" + std::to_string(transport) + " mtu=" + std::to_string(mtu) + (b ? " B" : " ?");
  }
};

TEST_F(GattcConnTest, AFifthApplicationIsRefused) {
  for (int app = 0; app < 4; ++app) EXPECT_NE(Register(app), 0);
  const tBT_UUID fifth = U16(0x0555);
  BTA_GATTC_AppRegister(&fifth, kCbacks[4]);
  EXPECT_EQ(Events(), Lines{"4:reg st=128 cif=0"});
}

TEST_F(GattcConnTest, CloseWhileTheOpenIsPendingCancelsIt) {
  const UINT8 cif = Register(0);
  BTA_GATTC_Open(cif, kPeer, TRUE, BTA_GATT_TRANSPORT_LE);
  Settle();
  BTA_GATTC_Close(0);  // the block has no connection yet
  EXPECT_EQ(Events(), Lines{"0:cancel st=0"});
  ConnectionCancelled();
  BTA_GATTC_CancelOpen(cif, kPeer, TRUE);
  EXPECT_EQ(Events(), Lines{"0:cancel st=133"});  // nothing left to cancel
}

TEST_F(GattcConnTest, OpensOfALinkAlreadyUpAnswerAtOnce) {
  const UINT8 cif0 = Register(0);
  const UINT8 cif1 = Register(1);
  OpenAndDiscover(cif0);
  // The same application again: the block is connected already.
  BTA_GATTC_Open(cif0, kPeer, TRUE, BTA_GATT_TRANSPORT_LE);
  EXPECT_EQ(Events(), Lines{"0:" + Open(cif0, 0, Conn(cif0), 2, 0)});
  // Another application's direct and background opens: through the link-up path, with the MTU.
  BTA_GATTC_Open(cif1, kPeer, TRUE, BTA_GATT_TRANSPORT_LE);
  EXPECT_EQ(Events(), Lines{"1:" + Open(cif1, 0, Conn(cif1), 2, 23)});
  const UINT8 cif2 = Register(2);
  BTA_GATTC_Open(cif2, kPeer, FALSE, BTA_GATT_TRANSPORT_LE);
  EXPECT_EQ(Events(), Lines{"2:" + Open(cif2, 0, Conn(cif2), 2, 23)});
  EXPECT_TRUE(SentAtt().empty());  // the cache was there: no discovery
}

TEST_F(GattcConnTest, AFailedBackgroundOpenReportsLeWhateverWasAsked) {
  const UINT8 cif = Register(0);
  for (int i = 0; i < 4; ++i) BTA_GATTC_Open(cif, kX[i], FALSE, BTA_GATT_TRANSPORT_LE);
  EXPECT_TRUE(Events().empty());
  BTA_GATTC_Open(cif, kPeer, FALSE, BTA_GATT_TRANSPORT_BR_EDR);  // no background entry left
  EXPECT_EQ(Events(), Lines{"0:" + Open(cif, 128, 0xFFFF, 2, 0)});
  BTA_GATTC_CancelOpen(cif, kX[0], FALSE);
  EXPECT_EQ(Events(), Lines{"0:cancel st=0"});
  BTA_GATTC_CancelOpen(cif, kX[0], FALSE);
  EXPECT_EQ(Events(), Lines{"0:cancel st=133"});
}

TEST_F(GattcConnTest, WithEveryBlockInUseAnOpenGetsNoResources) {
  const UINT8 cif = Register(0);
  {
    GkiStackLock lock;
    for (tBTA_GATTC_CLCB& c : bta_gattc_cb.clcb) c.in_use = TRUE;
  }
  BTA_GATTC_Open(cif, kPeer, TRUE, BTA_GATT_TRANSPORT_LE);
  EXPECT_EQ(Events(), Lines{"0:" + Open(cif, 128, 0xFFFF, 2, 0)});
  GkiStackLock lock;
  std::memset(bta_gattc_cb.clcb, 0, sizeof(bta_gattc_cb.clcb));
}

TEST_F(GattcConnTest, AFifthServerTakesTheLastRecordNotConnectedAndNoneWhenAllAre) {
  const UINT8 cif = Register(0);
  {
    GkiStackLock lock;
    for (int i = 0; i < 3; ++i) ASSERT_NE(bta_gattc_srcb_alloc(kX[i]), nullptr);
  }
  OpenAndDiscover(cif);  // B's record is the fourth, with its cache
  BTA_GATTC_Close(Conn(cif));
  Events();
  LinkGone();
  {
    GkiStackLock lock;
    ASSERT_EQ(bta_gattc_find_srcb(kPeer), &bta_gattc_cb.known_server[3]);
    EXPECT_NE(bta_gattc_cb.known_server[3].p_srvc_cache, nullptr);
  }
  // Records are taken as blocks are (the allocation of an open, without its connection).
  GkiStackLock lock;
  ASSERT_EQ(bta_gattc_srcb_alloc(kX[3]), &bta_gattc_cb.known_server[3]);
  EXPECT_EQ(bta_gattc_find_srcb(kPeer), nullptr);
  EXPECT_EQ(bta_gattc_cb.known_server[3].p_srvc_cache, nullptr);
  for (tBTA_GATTC_SERV& s : bta_gattc_cb.known_server) s.connected = TRUE;
  EXPECT_EQ(bta_gattc_srcb_alloc(kX[4]), nullptr);
  EXPECT_EQ(bta_gattc_clcb_alloc(cif, kX[4], BTA_GATT_TRANSPORT_LE), nullptr);
}

TEST_F(GattcConnTest, DeregisteringClosesTheApplicationsBlocksFirst) {
  const UINT8 cif = Register(0);
  OpenAndDiscover(cif);
  BTA_GATTC_AppDeregister(cif);
  const std::string c = std::to_string(Conn(cif));
  EXPECT_EQ(Events(), (Lines{"0:close st=0 conn=" + c + " cif=" + std::to_string(cif) + " reason=22",
                             "0:dereg st=0 cif=" + std::to_string(cif)}));
  BTA_GATTC_ServiceSearchRequest(Conn(cif), nullptr);
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(Traced("Ignore unknown conn ID"));
}

TEST_F(GattcConnTest, AListeningApplicationGetsTheLinkAPeerMakes) {
  const UINT8 cif = Register(0);
  BTA_GATTC_Listen(cif, TRUE, nullptr);
  EXPECT_EQ(Events(), Lines{"0:listen st=0"});
  LinkUp(1);  // we are the peripheral
  link_up_ = true;
  Pump();
  EXPECT_EQ(Events(), Lines{"0:" + Open(cif, 0, Conn(cif), 2, 23)});
  EXPECT_EQ(bta_gattc_co_store_count(kPeer), 15);
}

TEST_F(GattcConnTest, TheLinkGoingDownClosesEveryBlockWithItsReason) {
  const UINT8 cif0 = Register(0);
  const UINT8 cif1 = Register(1);
  OpenAndDiscover(cif0);
  OpenAndDiscover(cif1);
  LinkDown(0x08);
  link_up_ = false;
  EXPECT_EQ(Events(), (Lines{"0:close st=0 conn=" + std::to_string(Conn(cif0)) + " cif=" + std::to_string(cif0) +
                                 " reason=8",
                             "1:close st=0 conn=" + std::to_string(Conn(cif1)) + " cif=" + std::to_string(cif1) +
                                 " reason=8"}));
}


// A block that has no connection and is not opening (as one is between its allocation and its
// first event): closing it fails with 133 and reason 0x0101, and the block stays.
TEST_F(GattcConnTest, ClosingAnIdleBlockFailsWithNoConnection) {
  const UINT8 cif = Register(0);
  constexpr UINT16 kIdleConn = 0x0777;
  tBTA_GATTC_CLCB* p_clcb = nullptr;
  {
    GkiStackLock lock;
    p_clcb = bta_gattc_clcb_alloc(cif, kX[0], BTA_GATT_TRANSPORT_LE);
    ASSERT_NE(p_clcb, nullptr);
    p_clcb->bta_conn_id = kIdleConn;
  }
  BTA_GATTC_Close(kIdleConn);
  EXPECT_EQ(Events(), Lines{"0:close st=133 conn=" + std::to_string(kIdleConn) + " cif=" + std::to_string(cif) +
                            " reason=257"});
  GkiStackLock lock;
  EXPECT_TRUE(p_clcb->in_use);
  EXPECT_EQ(p_clcb->state, BTA_GATTC_IDLE_ST);
  bta_gattc_clcb_dealloc(p_clcb);
}

}  // namespace
}  // namespace gattc_test
