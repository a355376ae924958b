// RFCOMM ports on the fixture: opening clients and servers, DLCI and MTU choice, parameter
// negotiation, the data link through the security check, modem status, data both ways with
// credits, closing and server re-arming.
#include "rfc_fixture.h"

#include <cstring>
#include <functional>

#include "stack/rfcomm/port_api.h"

namespace rfc_test {
namespace {

constexpr UINT8 kSppServiceId = 40;
constexpr UINT16 kSerialPort = 0x1101;

struct PortCalls {
  std::vector<std::pair<UINT32, UINT16>> mgmt;
  std::vector<UINT8> last_error;  // the port's last error as each management call saw it
  std::vector<UINT32> events;
};
PortCalls& PCalls() {
  static PortCalls calls;
  return calls;
}
void MgmtCb(UINT32 code, UINT16 handle) {
  PCalls().mgmt.push_back({code, handle});
  PCalls().last_error.push_back(rfc_cb.port[handle - 1].error);
}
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
    const UINT16 handle = ClientUpToUa(kSerialPort, p_cid, /*cl=*/0xE0);
    PeerFrame(*p_cid, MxFrame(0x01, {0xE1, 0x05, 0x0B, 0x8D}));  // MSC response
    PeerFrame(*p_cid, MxFrame(0x01, {0xE3, 0x05, 0x0B, 0x8D}));  // MSC command
    if (p_frames != nullptr) *p_frames = Frames();
    return handle;
  }
  // A client port on SCN 1 for `uuid` up to the UA on DLCI 2; the peer's PN answer carries
  // convergence layer `cl` (0xE0 credit flow, 0 MSC flow).
  UINT16 ClientUpToUa(UINT16 uuid, UINT16* p_cid, UINT8 cl) {
    LegacyLink();
    UINT16 handle = 0;
    EXPECT_EQ(RFCOMM_CreateConnection(uuid, 1, FALSE, 0, kPeer, &handle, MgmtCb), PORT_SUCCESS);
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
    // PN response: N1 1685, k 4 (credits only with credit flow).
    PeerFrame(cid, MxFrame(0x01, {0x81, 0x11, 0x02, cl, 0x00, 0x00, 0x95, 0x06, 0x00,
                                  static_cast<UINT8>(cl != 0 ? 0x04 : 0x00)}));
    PeerFrame(cid, WithFcs({0x0B, 0x73, 0x01}));  // UA on DLCI 2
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

// The peer closes our link and at once its multiplexer, while a new port of ours is opening on it
// (its PN, or its SABME, crossing the peer's DISC on DLCI 0): the port is not failed; the
// multiplexer opens again on a fresh channel and the port connects there.
TEST_F(RfcPort, NewPortSurvivesThePeerClosingTheMultiplexer) {
  for (const bool pn_answered : {false, true}) {
    SCOPED_TRACE(pn_answered ? "SABME pending" : "PN pending");
    UINT16 cid = 0;
    const UINT16 first = OpenedClient(&cid);
    PeerFrame(cid, WithFcs({0x09, 0x53, 0x01}));  // the peer's DISC on DLCI 2
    ASSERT_FALSE(Port(first)->in_use);
    PCalls() = {};
    UINT16 handle = 0;
    ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 1, FALSE, 0, kPeer, &handle, MgmtCb), PORT_SUCCESS);
    if (pn_answered) {
      PeerFrame(cid, MxFrame(0x01, {0x81, 0x11, 0x02, 0xE0, 0x00, 0x00, 0x95, 0x06, 0x00, 0x04}));
      ASSERT_EQ(Port(handle)->rfc.state, RFC_STATE_SABME_WAIT_UA);
    }
    SentLog().clear();
    PeerFrame(cid, WithFcs({0x01, 0x53, 0x01}));  // the peer's DISC on DLCI 0
    EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x01, 0x73, 0x01})) + "\n");
    EXPECT_TRUE(SentDiscReq());
    EXPECT_TRUE(PCalls().mgmt.empty());
    ASSERT_TRUE(Port(handle)->in_use);
    UINT8 id = 0;
    UINT16 new_cid = 0;
    ASSERT_TRUE(OurConnReq(&id, &new_cid));
    for (const auto& s : SentSigs()) {
      if (s.code == L2CAP_CMD_DISC_REQ) PeerSig({{L2CAP_CMD_DISC_RSP, s.id, Bytes(s.data.begin(), s.data.begin() + 4)}});
    }
    SentLog().clear();
    PeerConnRsp(id, new_cid, 0);
    PeerConfigReq(new_cid, 1691);
    PeerConfigRsp(new_cid);
    PeerFrame(new_cid, WithFcs({0x03, 0x73, 0x01}));  // UA on DLCI 0
    PeerFrame(new_cid, MxFrame(0x01, {0x81, 0x11, 0x02, 0xE0, 0x00, 0x00, 0x95, 0x06, 0x00, 0x04}));
    PeerFrame(new_cid, WithFcs({0x0B, 0x73, 0x01}));  // UA on DLCI 2
    const std::vector<Bytes> frames = Frames();
    ASSERT_EQ(frames.size(), 4u) << FramesHex();  // SABME, PN, SABME on DLCI 2, our MSC
    EXPECT_EQ(testsupport::Hex(frames[0]), testsupport::Hex(WithFcs({0x03, 0x3F, 0x01})));
    EXPECT_EQ(testsupport::Hex(frames[1]),
              testsupport::Hex({0x03, 0xEF, 0x15, 0x83, 0x11, 0x02, 0xF0, 0x00, 0x00, 0x95, 0x06, 0x00, 0x04, 0x70}));
    EXPECT_EQ(testsupport::Hex(frames[2]), testsupport::Hex(WithFcs({0x0B, 0x3F, 0x01})));
    EXPECT_EQ(testsupport::Hex(frames[3]), testsupport::Hex({0x03, 0xEF, 0x09, 0xE3, 0x05, 0x0B, 0x8D, 0x70}));
    EXPECT_EQ(PCalls().mgmt, (std::vector<std::pair<UINT32, UINT16>>{{PORT_SUCCESS, handle}}));
    EXPECT_EQ(Port(handle)->rfc.state, RFC_STATE_OPENED);
    ASSERT_EQ(RFCOMM_RemoveConnection(handle), PORT_SUCCESS);
    PeerFrame(new_cid, WithFcs({0x0B, 0x73, 0x01}));
    PeerFrame(new_cid, WithFcs({0x03, 0x73, 0x01}));
    ASSERT_EQ(Mcb(), nullptr);
    SentLog().clear();
  }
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

// A modem-type client agrees on its settings before its modem signals go: a query after UA, then
// hardware flow control asked for, RTR first, RTC second, none when the peer refuses both.
TEST_F(RfcPort, DunClientNegotiatesPortBeforeModemStatus) {
  const Bytes query = MxFrame(0x03, {0x93, 0x03, 0x0B});
  auto answer = [](UINT8 fc, UINT16 mask) {
    return MxFrame(0x01, {0x91, 0x11, 0x0B, 0x03, 0x03, fc, 0x11, 0x13, static_cast<UINT8>(mask),
                          static_cast<UINT8>(mask >> 8)});
  };
  auto proposal = [](UINT8 fc, UINT16 mask) {
    return MxFrame(0x03, {0x93, 0x11, 0x0B, 0x03, 0x03, fc, 0x11, 0x13, static_cast<UINT8>(mask),
                          static_cast<UINT8>(mask >> 8)});
  };
  const Bytes msc = MxFrame(0x03, {0xE3, 0x05, 0x0B, 0x0D});  // DTR/DSR and RTS/CTS, no DCD
  struct Row {
    const char* name;
    std::vector<Bytes> answers;
    std::vector<Bytes> sent;
    UINT8 fc_type;
  };
  const Row rows[] = {
      {"peer runs RTR already", {answer(0x0C, 0)}, {msc}, 0x0C},
      {"RTR accepted", {answer(0x00, 0), answer(0x0C, 0x0C00)}, {proposal(0x0C, 0x0C00), msc}, 0x0C},
      {"RTR refused, RTC accepted",
       {answer(0x00, 0), answer(0x0C, 0), answer(0x30, 0x3000)},
       {proposal(0x0C, 0x0C00), proposal(0x30, 0x3000), msc},
       0x30},
      {"both refused",
       {answer(0x00, 0), answer(0x0C, 0), answer(0x30, 0)},
       {proposal(0x0C, 0x0C00), proposal(0x30, 0x3000), msc},
       0x00},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    UINT16 cid = 0;
    const UINT16 handle = ClientUpToUa(0x1103, &cid, 0xE0);
    ASSERT_EQ(Frames().back(), query) << FramesHex();
    for (const Bytes& f : Frames()) EXPECT_NE(f[3], 0xE3) << "MSC before the port negotiation";
    SentLog().clear();
    for (const Bytes& a : row.answers) PeerFrame(cid, a);
    std::string expected;
    for (const Bytes& f : row.sent) expected += testsupport::Hex(f) + "\n";
    EXPECT_EQ(FramesHex(), expected);
    EXPECT_EQ(Port(handle)->peer_port_pars.fc_type, row.fc_type);
    PeerFrame(cid, MxFrame(0x01, {0xE1, 0x05, 0x0B, 0x8D}));
    PeerFrame(cid, MxFrame(0x01, {0xE3, 0x05, 0x0B, 0x8D}));
    int connected = 0;
    for (UINT32 e : PCalls().events)
      if (e & PORT_EV_CONNECTED) ++connected;
    EXPECT_EQ(connected, 2);
    EXPECT_EQ(Port(handle)->state, PORT_STATE_OPENED);
  }
}

TEST_F(RfcPort, UnansweredPortNegotiationClosesWith18) {
  UINT16 cid = 0;
  const UINT16 handle = ClientUpToUa(0x1111, &cid, 0xE0);
  AdvanceSeconds(10);
  EXPECT_EQ(PCalls().mgmt.back(), (std::pair<UINT32, UINT16>{PORT_PEER_TIMEOUT, handle}));
  EXPECT_FALSE(Port(handle)->in_use);
}

// Port negotiation asked for on a multiplexer that is no longer connected fails: the data link is
// released and the user hears 14.
TEST_F(RfcPort, PortNegotiationWithoutMultiplexerClosesWith14) {
  UINT16 cid = 0;
  const UINT16 handle = OpenedClient(&cid);
  Mcb()->state = RFC_MX_STATE_DISC_WAIT_UA;
  SentLog().clear();
  PCalls().mgmt.clear();
  PCalls().last_error.clear();
  tPORT_STATE settings{};
  ASSERT_EQ(PORT_GetState(handle, &settings), PORT_SUCCESS);
  settings.baud_rate = 0x07;
  EXPECT_EQ(PORT_SetState(handle, &settings), PORT_SUCCESS);
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x0B, 0x53, 0x01})) + "\n");
  EXPECT_EQ(PCalls().mgmt, (std::vector<std::pair<UINT32, UINT16>>{{PORT_PORT_NEG_FAILED, handle}}));
  EXPECT_EQ(PCalls().last_error, (std::vector<UINT8>{PORT_PORT_NEG_FAILED}));
  EXPECT_FALSE(Port(handle)->in_use);
}

// The peer's RPN commands: a query gets the settings we hold for the peer, a proposal is taken
// where its mask says and accepted as sent, a DLCI without a port gets the mask 0.
TEST_F(RfcPort, PeerPortNegotiation) {
  UINT16 cid = 0;
  const UINT16 handle = OpenedClient(&cid);
  struct Row {
    const char* name;
    Bytes command;
    Bytes answer;
    UINT8 peer_baud;
  };
  const Row rows[] = {
      {"query", {0x93, 0x03, 0x0B}, {0x91, 0x11, 0x0B, 0x03, 0x03, 0x00, 0x11, 0x13, 0x00, 0x00}, 0x03},
      {"baud only",
       {0x93, 0x11, 0x0B, 0x07, 0x00, 0x0C, 0x00, 0x00, 0x01, 0x00},
       {0x91, 0x11, 0x0B, 0x07, 0x03, 0x00, 0x11, 0x13, 0x01, 0x00},
       0x07},
      {"no port",
       {0x93, 0x11, 0x13, 0x05, 0x03, 0x0C, 0x11, 0x13, 0x41, 0x00},
       {0x91, 0x11, 0x13, 0x05, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00},
       0x07},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SentLog().clear();
    PeerFrame(cid, MxFrame(0x01, row.command));
    EXPECT_EQ(FramesHex(), testsupport::Hex(MxFrame(0x03, row.answer)) + "\n");
    EXPECT_EQ(Port(handle)->peer_port_pars.baud_rate, row.peer_baud);
  }
  // Our server on SCN 4, which the peer reaches on DLCI 9: the RPN before its PN is taken for the
  // server and binds nothing; the PN then opens it on DLCI 9 as usual.
  UINT16 server = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 4, TRUE, 0, kPeer, &server, MgmtCb), PORT_SUCCESS);
  SentLog().clear();
  PeerFrame(cid, MxFrame(0x01, {0x93, 0x11, 0x27, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(FramesHex(),
            testsupport::Hex(MxFrame(0x03, {0x91, 0x11, 0x27, 0x07, 0x03, 0x00, 0x11, 0x13, 0x01, 0x00})) + "\n");
  EXPECT_EQ(Port(server)->peer_port_pars.baud_rate, 0x07);
  EXPECT_EQ(Port(server)->dlci, 8);
  EXPECT_EQ(Port(server)->rfc.p_mcb, nullptr);
  PeerFrame(cid, MxFrame(0x01, {0x83, 0x11, 0x09, 0xF0, 0x00, 0x00, 0x95, 0x06, 0x00, 0x04}));
  EXPECT_EQ(Port(server)->dlci, 9);
  EXPECT_EQ(Port(server)->rfc.p_mcb, Mcb());
}

TEST_F(RfcPort, SettingsSignalsErrorsAndTest) {
  UINT16 cid = 0;
  const UINT16 handle = OpenedClient(&cid);
  auto sent_after = [&](const std::function<int()>& call, int result = PORT_SUCCESS) {
    SentLog().clear();
    EXPECT_EQ(call(), result);
    return FramesHex();
  };
  auto hex = [](const Bytes& b) { return testsupport::Hex(b) + "\n"; };
  tPORT_STATE settings{};
  ASSERT_EQ(PORT_GetState(handle, &settings), PORT_SUCCESS);
  settings.fc_type = 0x0C;
  EXPECT_EQ(sent_after([&] { return PORT_SetState(handle, &settings); }), "") << "same baud rate";
  settings.baud_rate = 0x07;
  EXPECT_EQ(sent_after([&] { return PORT_SetState(handle, &settings); }),
            hex(MxFrame(0x03, {0x93, 0x11, 0x0B, 0x07, 0x03, 0x0C, 0x11, 0x13, 0x7F, 0x3F})));
  // Accepted whole; our modem status went long ago.
  PeerFrame(cid, MxFrame(0x01, {0x91, 0x11, 0x0B, 0x07, 0x03, 0x0C, 0x11, 0x13, 0x7F, 0x3F}));
  EXPECT_NE(Trace().find("PORT_PortNegCnf Control Already sent"), std::string::npos);
  EXPECT_EQ(Port(handle)->rfc.expected_rsp & (RFC_RSP_RPN | RFC_RSP_RPN_REPLY), 0);

  EXPECT_EQ(sent_after([&] { return PORT_Control(handle, PORT_CLR_DCD); }),
            hex(MxFrame(0x03, {0xE3, 0x05, 0x0B, 0x0D})));
  EXPECT_EQ(sent_after([&] { return PORT_Control(handle, PORT_CLR_DCD); }), "") << "no change";
  EXPECT_EQ(sent_after([&] { return PORT_Control(handle, PORT_BREAK); }),
            hex(MxFrame(0x03, {0xE3, 0x07, 0x0B, 0x0D, 0x13})));
  EXPECT_EQ(sent_after([&] { return PORT_SendError(handle, 0x04); }), hex(MxFrame(0x03, {0x53, 0x05, 0x0B, 0x05})));
  const UINT8 five[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(sent_after([&] { return PORT_Test(handle, five, 5); }), hex(MxFrame(0x03, {0x23, 0x0B, 1, 2, 3, 4, 5})));
  // Data past a command buffer still go whole, with two-octet lengths.
  const Bytes big(1000, 0x5A);
  SentLog().clear();
  ASSERT_EQ(PORT_Test(handle, big.data(), 1000), PORT_SUCCESS);
  ASSERT_EQ(Frames().size(), 1u);
  EXPECT_EQ(Frames()[0].size(), 2u + 2u + 3u + 1000u + 1u);
  const Bytes too_big(1686, 0);
  EXPECT_EQ(sent_after([&] { return PORT_Test(handle, too_big.data(), 1686); }, PORT_UNKNOWN_ERROR), "");

  BD_ADDR addr = {};
  UINT16 lcid = 0;
  EXPECT_EQ(PORT_CheckConnection(handle, addr, &lcid), PORT_SUCCESS);
  EXPECT_EQ(std::memcmp(addr, kPeer, BD_ADDR_LEN), 0);
  EXPECT_EQ(lcid, cid);
  EXPECT_FALSE(PORT_IsOpening(addr));

  // Handles: 0 and 27 are bad, a free record is not opened; a listening server is not connected.
  EXPECT_EQ(PORT_SetState(0, &settings), PORT_BAD_HANDLE);
  EXPECT_EQ(PORT_Control(27, PORT_SET_RI), PORT_BAD_HANDLE);
  EXPECT_EQ(PORT_FlowControl(26, TRUE), PORT_NOT_OPENED);
  UINT16 server = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 9, TRUE, 0, kPeer, &server, MgmtCb), PORT_SUCCESS);
  EXPECT_EQ(PORT_CheckConnection(server, addr, nullptr), PORT_LINE_ERR);
  EXPECT_EQ(PORT_SendError(server, 0x04), PORT_NOT_OPENED);
  EXPECT_EQ(PORT_FlowControl(server, FALSE), PORT_NOT_OPENED);
}

// Bytes written with PORT_WriteData after a PORT_Write buffer go into that buffer only while it has
// room: a caller's buffer may be far smaller than a frame.
TEST_F(RfcPort, WriteDataAfterWriteWhileThePeerHoldsUsOff) {
  struct Case {
    const char* name;
    UINT16 buf_size;  // of the buffer given to PORT_Write
    size_t frames;
  } cases[] = {
      {"a 64-byte buffer: the bytes take a new one", BT_HDR_SIZE + 18 + 10, 2},
      {"a pool-3 buffer: the bytes join it", GKI_BUF3_SIZE, 1},
  };
  UINT16 cid = 0;
  const UINT16 handle = ClientUpToUa(kSerialPort, &cid, 0x00);
  PeerFrame(cid, MxFrame(0x01, {0xE1, 0x05, 0x0B, 0x8D}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerFrame(cid, MxFrame(0x01, {0xE3, 0x05, 0x0B, 0x8F}));  // FC: stop sending
    const UINT16 exceptions = GKI_get_exception_count();
    auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(c.buf_size));
    ASSERT_NE(p_buf, nullptr);
    *p_buf = {};
    p_buf->offset = 18;
    p_buf->len = 10;
    std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, "0123456789", 10);
    ASSERT_EQ(PORT_Write(handle, p_buf), PORT_SUCCESS);
    const std::string more(200, 'w');
    UINT16 written = 0;
    ASSERT_EQ(PORT_WriteData(handle, more.data(), 200, &written), PORT_SUCCESS);
    EXPECT_EQ(written, 200);
    SentLog().clear();
    PeerFrame(cid, MxFrame(0x01, {0xE3, 0x05, 0x0B, 0x8D}));  // FC off
    std::string got;
    size_t frames = 0;
    for (const Bytes& f : Frames()) {
      if (f[0] != 0x0B) continue;
      ++frames;
      const size_t hdr = (f[2] & 1) ? 3 : 4;
      got.append(f.begin() + static_cast<long>(hdr), f.end() - 1);
    }
    EXPECT_EQ(got, "0123456789" + more);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(GKI_get_exception_count(), exceptions);
  }
}

// Frames above our MTU are refused, but each spent a credit: the credits come back and the port
// keeps flowing.
TEST_F(RfcPort, FramesAboveTheMtuGiveTheirCreditsBack) {
  UINT16 cid = 0;
  const UINT16 handle = OpenedClient(&cid);
  tPORT* p = Port(handle);
  ASSERT_EQ(p->credit_rx, 4);
  SentLog().clear();
  for (int i = 0; i < 4; ++i) PeerFrame(cid, DataFrame(0x09, Bytes(p->mtu + 1, 'z')));
  int credits = 0;
  for (const Bytes& f : Frames())
    if (f[0] == 0x0B && f[1] == 0xFF) credits += f[3];
  EXPECT_EQ(credits, 4) << FramesHex();
  EXPECT_EQ(p->credit_rx, 4) << "what the peer holds";
  EXPECT_EQ(p->rx.queue.count, 0);
  EXPECT_NE(Trace().find("Data length 1686 is greater than local MTU 1685"), std::string::npos);

  PeerFrame(cid, DataFrame(0x09, Bytes(10, 'n')));
  char buf[16];
  UINT16 len = 0;
  ASSERT_EQ(PORT_ReadData(handle, buf, sizeof buf, &len), PORT_SUCCESS);
  EXPECT_EQ(std::string(buf, len), std::string(10, 'n'));
  EXPECT_EQ(p->credit_rx, 3);
}

// Data queued while the port cannot send yet (the peer's modem status not in): the user is told
// to stop only above 16 buffers or 8000 octets.
TEST_F(RfcPort, UserFlowOffStartsAboveSixteenBuffersOr8000Octets) {
  UINT16 cid = 0;
  const UINT16 handle = ClientUpToUa(kSerialPort, &cid, 0xE0);
  tPORT* p = Port(handle);
  ASSERT_FALSE(p->port_ctrl & PORT_CTRL_IND_RECEIVED);
  struct Case {
    const char* name;
    std::vector<UINT16> sizes;
    bool off;  // after the last write; before it the user may always write
  } cases[] = {
      {"16 buffers", std::vector<UINT16>(16, 10), false},
      {"17 buffers", std::vector<UINT16>(17, 10), true},
      {"8000 octets", {2000, 2000, 2000, 2000}, false},
      {"8001 octets", {2000, 2000, 2000, 2000, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    while (void* b = GKI_dequeue(&p->tx.queue)) GKI_freebuf(b);
    p->tx.queue_size = 0;
    p->tx.user_fc = FALSE;
    bool off_before_last = false;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      off_before_last = p->tx.user_fc;
      auto* b = static_cast<BT_HDR*>(GKI_getpoolbuf(PORT_DATA_POOL_ID));
      *b = {};
      b->offset = 18;
      b->len = c.sizes[i];
      ASSERT_EQ(PORT_Write(handle, b), PORT_SUCCESS) << i;
    }
    EXPECT_EQ(p->tx.queue.count, static_cast<UINT16>(c.sizes.size())) << "all queued";
    EXPECT_FALSE(off_before_last);
    EXPECT_EQ(p->tx.user_fc != FALSE, c.off);
  }
}

// The user stops receiving: in credit mode credits stop until it starts again, then the missing
// ones go at once with RXCHAR for what waits.
TEST_F(RfcPort, UserFlowControlWithCredits) {
  UINT16 cid = 0;
  const UINT16 handle = OpenedClient(&cid);
  ASSERT_EQ(PORT_FlowControl(handle, FALSE), PORT_SUCCESS);
  for (int i = 0; i < 3; ++i) PeerFrame(cid, DataFrame(0x09, Bytes(10, 'a')));
  EXPECT_EQ(PCalls().events.back() & PORT_EV_RXCHAR, 0u) << "no RXCHAR while stopped";
  SentLog().clear();
  BT_HDR* p_buf = nullptr;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(PORT_Read(handle, &p_buf), PORT_SUCCESS);
    GKI_freebuf(p_buf);
  }
  EXPECT_EQ(FramesHex(), "") << "no credit while the user is stopped";
  PCalls().events.clear();
  ASSERT_EQ(PORT_FlowControl(handle, TRUE), PORT_SUCCESS);
  EXPECT_EQ(FramesHex(), testsupport::Hex(WithFcs({0x0B, 0xFF, 0x01, 0x02})) + "\n");
  EXPECT_EQ(PCalls().events, (std::vector<UINT32>{PORT_EV_RXCHAR}));
}

// MSC flow mode: the peer's FC bit holds our data; our receive queue above 8000 octets stops the
// peer until it drains below 5000; more buffers than the critical count are dropped with an RLS.
TEST_F(RfcPort, MscFlowModeAndOverrun) {
  UINT16 cid = 0;
  const UINT16 handle = ClientUpToUa(kSerialPort, &cid, 0x00);
  ASSERT_EQ(Mcb()->flow, RFC_FLOW_MSC);
  PeerFrame(cid, MxFrame(0x01, {0xE1, 0x05, 0x0B, 0x8D}));
  PeerFrame(cid, MxFrame(0x01, {0xE3, 0x05, 0x0B, 0x8F}));  // FC: stop sending
  tPORT* p = Port(handle);
  EXPECT_TRUE(p->tx.peer_fc);
  SentLog().clear();
  UINT16 written = 0;
  ASSERT_EQ(PORT_WriteData(handle, "held", 4, &written), PORT_SUCCESS);
  EXPECT_EQ(written, 4);
  EXPECT_EQ(FramesHex(), "");
  PeerFrame(cid, MxFrame(0x01, {0xE3, 0x05, 0x0B, 0x8D}));  // FC off
  EXPECT_EQ(FramesHex(), testsupport::Hex(MxFrame(0x03, {0xE1, 0x05, 0x0B, 0x8D})) + "\n" +
                             testsupport::Hex(DataFrame(0x0B, {'h', 'e', 'l', 'd'})) + "\n");

  SentLog().clear();
  for (int i = 0; i < 5; ++i) PeerFrame(cid, DataFrame(0x09, Bytes(1685, static_cast<UINT8>(i))));
  EXPECT_EQ(FramesHex(), testsupport::Hex(MxFrame(0x03, {0xE3, 0x05, 0x0B, 0x8F})) + "\n");
  PeerFrame(cid, MxFrame(0x01, {0xE1, 0x05, 0x0B, 0x8F}));
  SentLog().clear();
  BT_HDR* p_buf = nullptr;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(PORT_Read(handle, &p_buf), PORT_SUCCESS);
    GKI_freebuf(p_buf);
  }
  EXPECT_EQ(FramesHex(), "") << "5055 octets still wait";
  ASSERT_EQ(PORT_Read(handle, &p_buf), PORT_SUCCESS);
  GKI_freebuf(p_buf);
  EXPECT_EQ(FramesHex(), testsupport::Hex(MxFrame(0x03, {0xE3, 0x05, 0x0B, 0x8D})) + "\n");
  PeerFrame(cid, MxFrame(0x01, {0xE1, 0x05, 0x0B, 0x8D}));

  // Two buffers wait; the critical count at MTU 1685 is 7.
  SentLog().clear();
  for (int i = 0; i < 5; ++i) PeerFrame(cid, DataFrame(0x09, Bytes(10, 'x')));
  EXPECT_EQ(p->rx.queue.count, 7);
  EXPECT_EQ(FramesHex(), "");
  PeerFrame(cid, DataFrame(0x09, Bytes(10, 'y')));
  EXPECT_EQ(p->rx.queue.count, 7);
  EXPECT_EQ(FramesHex(), testsupport::Hex(MxFrame(0x03, {0x53, 0x05, 0x0B, 0x03})) + "\n");
  EXPECT_NE(Trace().find("PORT_DataInd. Buffer over run. Dropping the buffer"), std::string::npos);
}

TEST_F(RfcPort, OriginatorSecurityFailureEndsWith12) {
  BTM_SetSecurityLevel(TRUE, "SPP", kSppServiceId, BTM_SEC_OUT_AUTHORIZE, BT_PSM_RFCOMM, 3, 1);
  sec_test::Calls().authorize_answer = BTM_NOT_AUTHORIZED;
  UINT16 cid = 0;
  LegacyLink();
  UINT16 handle = 0;
  ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 1, FALSE, 0, kPeer, &handle, MgmtCb), PORT_SUCCESS);
  UINT8 id = 0;
  ASSERT_TRUE(OurConnReq(&id, &cid));
  PeerConnRsp(id, cid, 0);
  PeerConfigReq(cid, 1691);
  PeerConfigRsp(cid);
  PeerFrame(cid, WithFcs({0x03, 0x73, 0x01}));
  SentLog().clear();
  PeerFrame(cid, MxFrame(0x01, {0x81, 0x11, 0x02, 0xE0, 0x00, 0x00, 0x95, 0x06, 0x00, 0x04}));
  EXPECT_EQ(sec_test::Calls().authorize, 1);
  EXPECT_EQ(PCalls().mgmt, (std::vector<std::pair<UINT32, UINT16>>{{PORT_START_FAILED, handle}}));
  EXPECT_EQ(PCalls().last_error, (std::vector<UINT8>{PORT_START_FAILED}));
  EXPECT_FALSE(Port(handle)->in_use);
  for (const Bytes& f : Frames()) EXPECT_NE(f[0], 0x0B) << "nothing on DLCI 2";
}

// L2CAP refuses the multiplexer's channel: result 4 (no resources, as after a page time-out)
// records 24, anything else 12; the user hears 12 either way.
TEST_F(RfcPort, StartFailureRecordsPageTimeout) {
  const std::pair<UINT16, UINT8> rows[] = {{4, PORT_PAGE_TIMEOUT}, {3, PORT_START_FAILED}};
  for (const auto& [l2cap_result, error] : rows) {
    SCOPED_TRACE(l2cap_result);
    TearDown();
    SetUp();
    LegacyLink();
    UINT16 handle = 0;
    ASSERT_EQ(RFCOMM_CreateConnection(kSerialPort, 1, FALSE, 0, kPeer, &handle, MgmtCb), PORT_SUCCESS);
    BD_ADDR addr = {};
    EXPECT_TRUE(PORT_IsOpening(addr));
    EXPECT_EQ(std::memcmp(addr, kPeer, BD_ADDR_LEN), 0);
    UINT8 id = 0;
    UINT16 cid = 0;
    ASSERT_TRUE(OurConnReq(&id, &cid));
    PeerConnRsp(id, cid, l2cap_result);
    EXPECT_EQ(PCalls().mgmt, (std::vector<std::pair<UINT32, UINT16>>{{PORT_START_FAILED, handle}}));
    EXPECT_EQ(PCalls().last_error, (std::vector<UINT8>{error}));
    EXPECT_FALSE(Port(handle)->in_use);
    EXPECT_EQ(Mcb(), nullptr);
    EXPECT_FALSE(PORT_IsOpening(addr));
  }
}

}  // namespace
}  // namespace rfc_test
