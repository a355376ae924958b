// ATT over BR/EDR: a peer's channel on PSM 31 is accepted and configured with MTU 517 offered; the
// peer's MTU decides the link's; a second channel from the same peer is refused; the link carries
// ATT, and the MTU exchange is LE's alone (a peer's request is refused).
#include <gtest/gtest.h>

#include "tests/stack/gatt/gatt_fixture.h"
#include "tests/stack/l2cap/l2c_fixture.h"

namespace {

using l2c_test::SentSig;
using testsupport::Bytes;
using testsupport::Put16;
using testsupport::SentLog;
using testsupport::U16;

constexpr UINT16 kAttPsm = 31;

class GattBrEdrTest : public l2c_test::L2capFixture {
 protected:
  void SetUp() override {
    L2capFixture::SetUp();
    gatt_test::W() = gatt_test::World{};
    gatt_test::GattFixture::InstallBtmRecorders();
    gatt_init();
    const tBT_UUID p = gatt_test::AppUuid(0x50);
    p_if_ = GATT_Register(&p, &gatt_test::RecordingCallbacks());
    ConnectLink();
    AnswerInfoReq();
    SentLog().clear();
  }

  // The peer opens a channel on PSM 31 with its CID; returns ours (0 when refused) and the result.
  std::pair<UINT16, UINT16> PeerOpens(UINT16 peer_cid, UINT8 id) {
    Bytes req;
    Put16(req, kAttPsm);
    Put16(req, peer_cid);
    PeerSig({{L2CAP_CMD_CONN_REQ, id, req}});
    for (const SentSig& s : SentSigs())
      if (s.code == L2CAP_CMD_CONN_RSP && s.id == id) return {U16(s.data, 0), U16(s.data, 4)};
    return {0, 0xFFFF};
  }
  void PeerConfigures(UINT16 lcid, const Bytes& options) {
    Bytes req;
    Put16(req, lcid);
    Put16(req, 0);
    req.insert(req.end(), options.begin(), options.end());
    PeerSig({{L2CAP_CMD_CONFIG_REQ, 20, req}});
  }
  void PeerAcceptsOurs(UINT16 lcid) {
    for (const SentSig& s : SentSigs()) {
      if (s.code != L2CAP_CMD_CONFIG_REQ) continue;
      Bytes rsp;
      Put16(rsp, lcid);
      Put16(rsp, 0);
      Put16(rsp, 0);
      PeerSig({{L2CAP_CMD_CONFIG_RSP, s.id, rsp}});
      return;
    }
    ADD_FAILURE() << "no configuration request sent";
  }

  tGATT_IF p_if_ = 0;
};

TEST_F(GattBrEdrTest, PeersChannelIsConfiguredAndItsMtuTakenWithinLimits) {
  struct Row {
    const char* name;
    Bytes options;
    UINT16 mtu;
  };
  const std::vector<Row> rows = {
      {"700", {0x01, 0x02, 0xBC, 0x02}, 672},
      {"672", {0x01, 0x02, 0xA0, 0x02}, 672},
      {"48", {0x01, 0x02, 0x30, 0x00}, 48},
      {"none", {}, 672},
  };
  UINT8 id = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SentLog().clear();
    gatt_test::W().events.clear();
    const auto [lcid, result] = PeerOpens(static_cast<UINT16>(0x0070 + id), id);
    ++id;
    ASSERT_EQ(result, L2CAP_CONN_OK);
    // Ours offers MTU 517 and nothing else.
    bool offered = false;
    for (const SentSig& s : SentSigs())
      if (s.code == L2CAP_CMD_CONFIG_REQ) offered = Bytes(s.data.begin() + 4, s.data.end()) == Bytes{0x01, 0x02, 0x05, 0x02};
    EXPECT_TRUE(offered);
    PeerConfigures(lcid, row.options);
    PeerAcceptsOurs(lcid);
    tGATT_LINK* p_tcb = gatt_link_find(l2c_test::kPeer, BT_TRANSPORT_BR_EDR);
    ASSERT_NE(p_tcb, nullptr);
    EXPECT_EQ(p_tcb->ch_state, GATT_CH_OPEN);
    EXPECT_EQ(p_tcb->payload_size, row.mtu);
    ASSERT_EQ(gatt_test::GattFixture::EventsOf(gatt_test::Event::kConn).size(), 1u);
    const UINT16 conn_id = gatt_create_conn_id(p_tcb->tcb_idx, p_if_);
    EXPECT_EQ(GATTC_ConfigureMTU(conn_id, 100), GATT_ERROR);

    // A second ATT channel from the same peer: no resources.
    EXPECT_EQ(PeerOpens(0x0090, 99).second, L2CAP_CONN_NO_RESOURCES);

    // Data on the channel is ATT.
    gatt_test::W().events.clear();
    l2c_rcv_acl_packet(MakeAcl(AclFrame(l2c_test::kHandle, lcid, {0x1B, 0x05, 0x00, 0x01, 0x02})));
    const auto cmpls = gatt_test::GattFixture::EventsOf(gatt_test::Event::kCmpl);
    ASSERT_EQ(cmpls.size(), 1u);
    EXPECT_EQ(cmpls[0].op, GATTC_OPTYPE_NOTIFICATION);
    EXPECT_EQ(cmpls[0].value(), (Bytes{0x01, 0x02}));

    // The MTU exchange is LE's alone: a peer asking here is refused.
    SentLog().clear();
    const UINT16 peer_cid = static_cast<UINT16>(0x0070 + id - 1);
    l2c_rcv_acl_packet(MakeAcl(AclFrame(l2c_test::kHandle, lcid, {0x02, 0x05, 0x02})));
    ASSERT_EQ(SentData().size(), 1u);
    EXPECT_EQ(SentData()[0].bytes, AclFrame(l2c_test::kHandle, peer_cid, {0x01, 0x02, 0x00, 0x00, 0x06}));
    EXPECT_EQ(p_tcb->payload_size, row.mtu);

    // The peer closes it: the link block goes with the disconnection's callbacks.
    Bytes disc;
    Put16(disc, lcid);
    Put16(disc, static_cast<UINT16>(0x0070 + id - 1));
    PeerSig({{L2CAP_CMD_DISC_REQ, 50, disc}});
    EXPECT_EQ(gatt_link_find(l2c_test::kPeer, BT_TRANSPORT_BR_EDR), nullptr);
    const auto conns = gatt_test::GattFixture::EventsOf(gatt_test::Event::kConn);
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_FALSE(conns[0].connected);
  }
}

// The peer configures the open channel again: our answer and our own request, no second connection
// event, the new MTU taken, and the channel still carries ATT.
TEST_F(GattBrEdrTest, APeerConfiguringTheOpenChannelAgainKeepsItOpenWithTheNewMtu) {
  const auto [lcid, result] = PeerOpens(0x0070, 1);
  ASSERT_EQ(result, L2CAP_CONN_OK);
  PeerConfigures(lcid, {0x01, 0x02, 0xA0, 0x02});
  PeerAcceptsOurs(lcid);
  tGATT_LINK* p_tcb = gatt_link_find(l2c_test::kPeer, BT_TRANSPORT_BR_EDR);
  ASSERT_NE(p_tcb, nullptr);
  ASSERT_EQ(p_tcb->ch_state, GATT_CH_OPEN);
  gatt_test::W().events.clear();
  const auto r = PeerReconfigures(lcid, 100);
  EXPECT_EQ(r.rsp_result, L2CAP_CFG_OK);
  EXPECT_EQ(r.our_reqs, 1);
  EXPECT_TRUE(r.open);
  EXPECT_EQ(p_tcb->ch_state, GATT_CH_OPEN);
  EXPECT_EQ(p_tcb->payload_size, 100);
  EXPECT_TRUE(gatt_test::GattFixture::EventsOf(gatt_test::Event::kConn).empty());
  l2c_rcv_acl_packet(MakeAcl(AclFrame(l2c_test::kHandle, lcid, {0x1B, 0x05, 0x00, 0x01, 0x02})));
  EXPECT_EQ(gatt_test::GattFixture::EventsOf(gatt_test::Event::kCmpl).size(), 1u);
}

}  // namespace
