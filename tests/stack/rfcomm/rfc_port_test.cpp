// RFCOMM ports on the fixture: opening clients and servers, DLCI and MTU choice, parameter
// negotiation, the data link through the security check, modem status, data both ways with
// credits, closing and server re-arming.
#include "rfc_fixture.h"

#include "stack/rfcomm/port_api.h"

namespace rfc_test {
namespace {

constexpr UINT8 kSppServiceId = 40;
constexpr UINT16 kSerialPort = 0x1101;

struct PortCalls {
  std::vector<std::pair<UINT32, UINT16>> mgmt;
  std::vector<UINT32> events;
};
PortCalls& PCalls() {
  static PortCalls calls;
  return calls;
}
void MgmtCb(UINT32 code, UINT16 handle) { PCalls().mgmt.push_back({code, handle}); }
void EventCb(UINT32 events, UINT16) { PCalls().events.push_back(events); }

class RfcPort : public RfcFixture {
 protected:
  void SetUp() override {
    RfcFixture::SetUp();
    PCalls() = {};
    // SCN 1 both ways at level 0: the check grants at once.
    BTM_SetSecurityLevel(TRUE, "SPP", kSppServiceId, 0, BT_PSM_RFCOMM, 3, 1);
    BTM_SetSecurityLevel(FALSE, "SPP", kSppServiceId, 0, BT_PSM_RFCOMM, 3, 1);
  }
  void TearDown() override {
    for (tPORT& p : rfc_cb.port) {
      while (void* b = GKI_dequeue(&p.rx.queue)) GKI_freebuf(b);
      while (void* b = GKI_dequeue(&p.tx.queue)) GKI_freebuf(b);
    }
    RfcFixture::TearDown();
  }

  static tPORT* Port(UINT16 handle) { return &rfc_cb.port[handle - 1]; }

  // A UIH data frame from the peer on `dlci` (address C/R `cr`), with a credit octet when `credit`.
  static Bytes DataFrame(UINT8 address, const Bytes& data, int credit = -1) {
    Bytes f = {address, static_cast<UINT8>(credit >= 0 ? 0xFF : 0xEF)};
    if (data.size() > 127) {
      f.push_back(static_cast<UINT8>((data.size() & 0x7F) << 1));
      f.push_back(static_cast<UINT8>(data.size() >> 7));
    } else {
      f.push_back(static_cast<UINT8>((data.size() << 1) | 1));
    }
    if (credit >= 0) f.push_back(static_cast<UINT8>(credit));
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(rfc_fcs_calc(2, f.data()));
    return f;
  }

  // A client port on SCN 1 connected end to end as in the two-stack exchange: our L2CAP channel,
  // DLCI 0, PN, the security check, DLCI 2 and both MSCs. Returns the handle; `cid` our L2CAP CID.
  UINT16 OpenedClient(UINT16* p_cid, std::vector<Bytes>* p_frames = nullptr) {
    LegacyLink();
    UINT16 handle = 0;
    EXPECT_EQ(RFCOMM_CreateConnection(kSerialPort, 1, FALSE, 0, kPeer, &handle, MgmtCb), PORT_SUCCESS);
    PORT_SetEventCallback(handle, EventCb);
    PORT_SetEventMask(handle, 0xFFFFFFFF);
    UINT8 id = 0;
    UINT16 cid = 0;
    EXPECT_TRUE(OurConnReq(&id, &cid));
    SentLog().clear();
    PeerConnRsp(id, cid, 0);
    PeerConfigReq(cid, 1691);
    PeerConfigRsp(cid);
    PeerFrame(cid, WithFcs({0x03, 0x73, 0x01}));  // UA on DLCI 0
    // PN response: credit flow, N1 1685, k 4.
    PeerFrame(cid, MxFrame(0x01, {0x81, 0x11, 0x02, 0xE0, 0x00, 0x00, 0x95, 0x06, 0x00, 0x04}));
    PeerFrame(cid, WithFcs({0x0B, 0x73, 0x01}));  // UA on DLCI 2
    PeerFrame(cid, MxFrame(0x01, {0xE1, 0x05, 0x0B, 0x8D}));  // MSC response
    PeerFrame(cid, MxFrame(0x01, {0xE3, 0x05, 0x0B, 0x8D}));  // MSC command
    if (p_frames != nullptr) *p_frames = Frames();
    *p_cid = cid;
    return handle;
  }
};

TEST_F(RfcPort, ServerChannelNumbers) {
  UINT16 handle = 0;
  EXPECT_EQ(RFCOMM_CreateConnection(kSerialPort, 0, FALSE, 0, kPeer, &handle, MgmtCb), PORT_INVALID_SCN);
  EXPECT_EQ(RFCOMM_CreateConnection(kSerialPort, 31, TRUE, 0, kPeer, &handle, MgmtCb), PORT_INVALID_SCN);
  EXPECT_NE(Trace().find("RFCOMM_CreateConnection - invalid SCN"), std::string::npos);
  // SCN 30 as a client on a multiplexer the peer opened: DLCI 61, negotiated at once.
  LegacyLink();
  const UINT16 cid = PeerOpensMux();
  ASSERT_EQ(Mcb()->state, RFC_MX_STATE_CONNECTED);
  SentLog().clear();
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 30, FALSE, 0, kPeer, &handle, MgmtCb), PORT_SUCCESS);
  EXPECT_EQ(Port(handle)->dlci, 61);
  EXPECT_EQ(FramesHex(),
            testsupport::Hex(MxFrame(0x01, {0x83, 0x11, 0x3D, 0xF0, 0x00, 0x00, 0x95, 0x06, 0x00, 0x04})) + "\n");
  (void)cid;
  // A server on SCN 30 listens on DLCI 60.
  UINT16 server = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 30, TRUE, 0, kPeer, &server, MgmtCb), PORT_SUCCESS);
  EXPECT_EQ(Port(server)->dlci, 60);
}

TEST_F(RfcPort, SecondClientAndFifthDevice) {
  LegacyLink();
  UINT16 server = 0, first = 0, second = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 3, TRUE, 0, kPeer, &server, MgmtCb), PORT_SUCCESS);
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 3, FALSE, 0, kPeer, &first, MgmtCb), PORT_SUCCESS);
  EXPECT_EQ(RFCOMM_CreateConnection(kSerialPort, 3, FALSE, 0, kPeer, &second, MgmtCb), PORT_ALREADY_OPENED);
  // Four multiplexers in use: a fifth device gets none, and its port is given back.
  const BD_ADDR others[4] = {{2, 0, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 2}, {2, 0, 0, 0, 0, 3}, {2, 0, 0, 0, 0, 4}};
  for (int i = 0; i < 3; ++i) ASSERT_NE(rfc_mcb_alloc(others[i], TRUE), nullptr);
  for (tRFC_MCB& m : rfc_cb.mcb)
    if (m.state == RFC_MX_STATE_IDLE && m.bd_addr[0] == 2) m.state = RFC_MX_STATE_WAIT_CONN_CNF;
  UINT16 fifth = 0;
  EXPECT_EQ(RFCOMM_CreateConnection(kSerialPort, 4, FALSE, 0, others[3], &fifth, MgmtCb), PORT_NO_RESOURCES);
  EXPECT_FALSE(Port(fifth)->in_use);
}

TEST_F(RfcPort, MtuAndCreditParameters) {
  struct Row {
    UINT16 requested;
    UINT16 mtu;
    UINT16 max, low, critical;
  };
  const Row rows[] = {{0, 1685, 4, 2, 7}, {2000, 1685, 4, 2, 7}, {1685, 1685, 4, 2, 7}, {127, 127, 16, 8, 22}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.requested);
    UINT16 handle = 0;
    ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 5, TRUE, row.requested, kPeer, &handle, MgmtCb), PORT_SUCCESS);
    tPORT* p = Port(handle);
    EXPECT_EQ(p->mtu, row.mtu);
    port_select_mtu(p);
    EXPECT_EQ(p->credit_rx_max, row.max);
    EXPECT_EQ(p->credit_rx_low, row.low);
    EXPECT_EQ(p->rx_buf_critical, row.critical);
    RFCOMM_RemoveServer(handle);
  }
}

TEST_F(RfcPort, ClientConnectsEndToEnd) {
  UINT16 cid = 0;
  std::vector<Bytes> frames;
  const UINT16 handle = OpenedClient(&cid, &frames);
  const std::vector<Bytes> expected = {
      {0x03, 0x3F, 0x01, 0x1C},
      {0x03, 0xEF, 0x15, 0x83, 0x11, 0x02, 0xF0, 0x00, 0x00, 0x95, 0x06, 0x00, 0x04, 0x70},
      WithFcs({0x0B, 0x3F, 0x01}),
      {0x03, 0xEF, 0x09, 0xE3, 0x05, 0x0B, 0x8D, 0x70},
      {0x03, 0xEF, 0x09, 0xE1, 0x05, 0x0B, 0x8D, 0x70},
  };
  ASSERT_EQ(frames.size(), expected.size()) << FramesHex();
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(testsupport::Hex(frames[i]), testsupport::Hex(expected[i])) << i;
  tPORT* p = Port(handle);
  EXPECT_EQ(p->rfc.state, RFC_STATE_OPENED);
  EXPECT_EQ(Mcb()->flow, RFC_FLOW_CREDIT);
  EXPECT_EQ(p->credit_tx, 4);
  // CONNECTED twice: the data link, then both MSCs.
  int connected = 0;
  for (UINT32 e : PCalls().events)
    if (e & PORT_EV_CONNECTED) ++connected;
  EXPECT_EQ(connected, 2);
  EXPECT_EQ(PCalls().mgmt, (std::vector<std::pair<UINT32, UINT16>>{{PORT_SUCCESS, handle}}));

  // Data out uses a credit; data in gives credits back once read.
  SentLog().clear();
  UINT16 written = 0;
  ASSERT_EQ(PORT_WriteData(handle, "hello", 5, &written), PORT_SUCCESS);
  EXPECT_EQ(written, 5);
  EXPECT_EQ(FramesHex(), testsupport::Hex(DataFrame(0x0B, {'h', 'e', 'l', 'l', 'o'})) + "\n");
  EXPECT_EQ(p->credit_tx, 3);
  PeerFrame(cid, DataFrame(0x09, Bytes(25, 'x'), 2));
  EXPECT_EQ(p->credit_tx, 5);
  // Reading 10 of 25 leaves 15 in the head buffer and returns no credit yet.
  SentLog().clear();
  char buf[32];
  UINT16 len = 0;
  ASSERT_EQ(PORT_ReadData(handle, buf, 10, &len), PORT_SUCCESS);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(p->rx.queue_size, 15u);
  EXPECT_EQ(p->rx.queue.count, 1);
  EXPECT_EQ(FramesHex(), "");
  ASSERT_EQ(PORT_ReadData(handle, buf, 32, &len), PORT_SUCCESS);
  EXPECT_EQ(len, 15);
  EXPECT_EQ(p->rx.queue.count, 0);

  // Closing: DISC on DLCI 2, and after its UA at once DISC on DLCI 0.
  SentLog().clear();
  PCalls().mgmt.clear();
  ASSERT_EQ(RFCOMM_RemoveConnection(handle), PORT_SUCCESS);
  PeerFrame(cid, WithFcs({0x0B, 0x73, 0x01}));
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x0B, 0x53, 0x01})) + "\n" +
                             testsupport::Hex(WithFcs({0x03, 0x53, 0x01})) + "\n");
  EXPECT_EQ(PCalls().mgmt, (std::vector<std::pair<UINT32, UINT16>>{{PORT_CLOSED, handle}}));
  PeerFrame(cid, WithFcs({0x03, 0x73, 0x01}));
  EXPECT_TRUE(SentDiscReq());
  EXPECT_EQ(Mcb(), nullptr);
  EXPECT_FALSE(Port(handle)->in_use);
}

TEST_F(RfcPort, ServerAcceptsAndListensAgain) {
  UINT16 handle = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 1, TRUE, 0, kPeer, &handle, MgmtCb), PORT_SUCCESS);
  PORT_SetEventCallback(handle, EventCb);
  PORT_SetEventMask(handle, PORT_EV_CONNECTED | PORT_EV_RXCHAR);
  LegacyLink();
  const UINT16 cid = PeerOpensMux();
  SentLog().clear();
  // The peer's PN offers 100 octets and credit flow.
  PeerFrame(cid, MxFrame(0x03, {0x83, 0x11, 0x02, 0xF0, 0x00, 0x00, 100, 0x00, 0x00, 0x07}));
  tPORT* p = Port(handle);
  EXPECT_EQ(p->mtu, 100);
  EXPECT_EQ(p->peer_mtu, 100);
  EXPECT_EQ(p->credit_tx, 7);
  EXPECT_EQ(Mcb()->flow, RFC_FLOW_CREDIT);
  EXPECT_EQ(FramesHex(), testsupport::Hex(MxFrame(0x01, {0x81, 0x11, 0x02, 0xE0, 0x00, 0x00, 100, 0x00, 0x00, 0x04})) + "\n");
  // A later PN without credit flow cannot change the multiplexer's mode.
  PeerFrame(cid, MxFrame(0x03, {0x83, 0x11, 0x02, 0x00, 0x00, 0x00, 100, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Mcb()->flow, RFC_FLOW_CREDIT);
  SentLog().clear();
  PeerFrame(cid, WithFcs({0x0B, 0x3F, 0x01}));  // SABME on DLCI 2
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x0B, 0x73, 0x01})) + "\n");
  EXPECT_EQ(p->rfc.state, RFC_STATE_OPENED);
  EXPECT_EQ(PCalls().mgmt, (std::vector<std::pair<UINT32, UINT16>>{{PORT_SUCCESS, handle}}));

  // The peer closes the channel: the server listens again with its handle, mask and callback.
  SentLog().clear();
  PeerFrame(cid, WithFcs({0x0B, 0x53, 0x01}));
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x0B, 0x73, 0x01})) + "\n");
  EXPECT_TRUE(p->in_use);
  EXPECT_EQ(p->state, PORT_STATE_OPENING);
  EXPECT_EQ(p->rfc.p_mcb, nullptr);
  EXPECT_EQ(p->dlci, 2);
  EXPECT_EQ(p->mtu, 1685);
  EXPECT_EQ(p->ev_mask, PORT_EV_CONNECTED | PORT_EV_RXCHAR);
  EXPECT_EQ(p->p_callback, EventCb);
}

TEST_F(RfcPort, FullTransmitQueueRefusesWrites) {
  UINT16 cid = 0;
  const UINT16 handle = OpenedClient(&cid);
  tPORT* p = Port(handle);
  p->tx.peer_fc = TRUE;  // the peer stopped us
  PCalls().events.clear();
  auto make = []() {
    auto* b = static_cast<BT_HDR*>(GKI_getpoolbuf(PORT_DATA_POOL_ID));
    *b = {};
    b->offset = 18;
    b->len = 10;
    return b;
  };
  for (int i = 0; i < 23; ++i) ASSERT_EQ(PORT_Write(handle, make()), PORT_SUCCESS) << i;
  EXPECT_EQ(p->tx.queue.count, 23);
  EXPECT_EQ(PORT_Write(handle, make()), PORT_TX_FULL);
  EXPECT_EQ(p->tx.queue.count, 23);
  ASSERT_FALSE(PCalls().events.empty());
  EXPECT_TRUE(PCalls().events.back() & PORT_EV_ERR);
  (void)cid;
}

TEST_F(RfcPort, UnansweredRequestClosesEveryPortWith18) {
  LegacyLink();
  const UINT16 cid = PeerOpensMux();
  UINT16 first = 0, second = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 2, FALSE, 0, kPeer, &first, MgmtCb), PORT_SUCCESS);
  AdvanceSeconds(5);
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 3, FALSE, 0, kPeer, &second, MgmtCb), PORT_SUCCESS);
  // The first PN goes unanswered for 10 s: both ports go down with 18.
  AdvanceSeconds(5);
  EXPECT_EQ(PCalls().mgmt, (std::vector<std::pair<UINT32, UINT16>>{{PORT_PEER_TIMEOUT, first},
                                                                    {PORT_PEER_TIMEOUT, second}}));
  EXPECT_FALSE(Port(first)->in_use);
  EXPECT_FALSE(Port(second)->in_use);
  // Without ports the multiplexer closes after its idle delay.
  SentLog().clear();
  AdvanceSeconds(2);
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x01, 0x53, 0x01})) + "\n");
  (void)cid;
}

TEST_F(RfcPort, AcceptorSecurityRefused) {
  // SCN 6 wants authorization, and the application refuses it.
  BTM_SetSecurityLevel(FALSE, "AUTH", kSppServiceId + 1, BTM_SEC_IN_AUTHORIZE, BT_PSM_RFCOMM, 3, 6);
  sec_test::Calls().authorize_answer = BTM_NOT_AUTHORIZED;
  UINT16 handle = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 6, TRUE, 0, kPeer, &handle, MgmtCb), PORT_SUCCESS);
  LegacyLink();
  const UINT16 cid = PeerOpensMux();
  SentLog().clear();
  PeerFrame(cid, WithFcs({0x33, 0x3F, 0x01}));  // SABME on DLCI 12
  EXPECT_EQ(sec_test::Calls().authorize, 1);
  // DM, and the multiplexer, left without ports by our refusal, closes at once.
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x33, 0x1F, 0x01})) + "\n" +
                             testsupport::Hex(WithFcs({0x01, 0x53, 0x01})) + "\n");
  // A server still listening is only detached: no report, same handle, back on DLCI 12.
  EXPECT_TRUE(PCalls().mgmt.empty());
  EXPECT_TRUE(Port(handle)->in_use);
  EXPECT_EQ(Port(handle)->state, PORT_STATE_OPENING);
  EXPECT_EQ(Port(handle)->rfc.p_mcb, nullptr);
  EXPECT_EQ(Port(handle)->dlci, 12);
}

TEST_F(RfcPort, PeerDiscWithDataWaitingGivesTheUserThreeSeconds) {
  UINT16 cid = 0;
  const UINT16 handle = OpenedClient(&cid);
  for (int i = 0; i < 3; ++i) PeerFrame(cid, DataFrame(0x09, Bytes(10, static_cast<UINT8>(i))));
  ASSERT_EQ(Port(handle)->rx.queue.count, 3);
  SentLog().clear();
  PCalls().mgmt.clear();
  PeerFrame(cid, WithFcs({0x09, 0x53, 0x01}));  // DISC on DLCI 2
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x09, 0x73, 0x01})) + "\n");
  EXPECT_TRUE(PCalls().mgmt.empty());
  char buf[16];
  UINT16 len = 0;
  EXPECT_EQ(PORT_ReadData(handle, buf, sizeof(buf), &len), PORT_SUCCESS);
  EXPECT_EQ(len, 16);
  AdvanceSeconds(3);
  EXPECT_EQ(PCalls().mgmt, (std::vector<std::pair<UINT32, UINT16>>{{PORT_PEER_TIMEOUT, handle}}));
  EXPECT_FALSE(Port(handle)->in_use);
}

}  // namespace
}  // namespace rfc_test
