// The built-in GATT service's Service Changed work: the bonded peers kept as clients through the
// NV call-out, the indication of a database change and its confirmation, the configuration of a
// peer's Service Changed indications after pairing, and the vendor burst data on the LE link.
#include <gtest/gtest.h>

#include "tests/stack/gatt/gatt_fixture.h"

namespace {

using namespace gatt_test;

struct Nv {
  std::vector<std::pair<UINT8, tGATT_SRV_CHG_CLIENT>> cmds;  // commands 1 and 2 with their record
  std::vector<tGATT_SRV_CHG_CLIENT> stored;                  // what commands 4 and 5 read
  bool bonded = true;
};
Nv& N() {
  static Nv n;
  return n;
}

BOOLEAN NvCallout(UINT8 cmd, void* p_req, void* p_rsp) {
  switch (cmd) {
    case GATTS_SRV_CHG_CMD_ADD_CLIENT:
    case GATTS_SRV_CHG_CMD_UPDATE_CLIENT:
      N().cmds.emplace_back(cmd, *static_cast<tGATT_SRV_CHG_CLIENT*>(p_req));
      return TRUE;
    case GATTS_SRV_CHG_CMD_READ_NUM_CLENTS:
      *static_cast<UINT8*>(p_rsp) = static_cast<UINT8>(N().stored.size());
      return TRUE;
    case GATTS_SRV_CHG_CMD_READ_CLENT: {
      const UINT8 index = *static_cast<UINT8*>(p_req);
      if (index == 0 || index > N().stored.size()) return FALSE;
      *static_cast<tGATT_SRV_CHG_CLIENT*>(p_rsp) = N().stored[index - 1];
      return TRUE;
    }
    default:
      return FALSE;
  }
}

const Bytes kSrvChgInd = {0x1D, 0x03, 0x00, 0x01, 0x00, 0xFF, 0xFF};

class GattSrvChgTest : public GattFixture {
 protected:
  void SetUp() override {
    GattFixture::SetUp();
    N() = Nv{};
    gatt_btm_seams.is_bonded = [](const BD_ADDR) -> BOOLEAN { return N().bonded; };
  }
  static void RegisterNv() {
    tGATT_NV_CALLOUTS nv{};
    nv.p_srv_chg_callback = NvCallout;
    ASSERT_TRUE(GATTS_NVRegister(&nv));
  }
  // A new service of P, started: the database changed.
  void NewService(UINT16 uuid) {
    const tBT_UUID svc = U16Uuid(uuid);
    const UINT16 s = GATTS_CreateService(p_if_, &svc, 0, 2, TRUE);
    ASSERT_NE(s, 0);
    ASSERT_EQ(GATTS_StartService(p_if_, s, GATT_TRANSPORT_LE), GATT_SUCCESS);
  }
  // Whether the application holds the LE link (a link released by its last holder goes).
  static bool Held(tGATT_IF gif) {
    if (Link() == nullptr) return false;
    for (tGATT_IF h : Link()->app_hold_link)
      if (h == gif) return true;
    return false;
  }
};

TEST_F(GattSrvChgTest, ABondedPeerIsToldOfChangesUntilItConfirms) {
  RegisterNv();
  LinkUp();
  ASSERT_EQ(N().cmds.size(), 1u);
  EXPECT_EQ(N().cmds[0].first, GATTS_SRV_CHG_CMD_ADD_CLIENT);
  EXPECT_EQ(Addr(N().cmds[0].second.bda), Addr(kPeer));
  EXPECT_FALSE(N().cmds[0].second.srv_changed);
  EXPECT_TRUE(SentAtt().empty());

  NewService(0x1810);
  ASSERT_EQ(N().cmds.size(), 2u);
  EXPECT_EQ(N().cmds[1].first, GATTS_SRV_CHG_CMD_UPDATE_CLIENT);
  EXPECT_TRUE(N().cmds[1].second.srv_changed);
  EXPECT_EQ(SentAtt(), std::vector<Bytes>{kSrvChgInd});

  // A second change before the confirmation: nothing more to store or send.
  NewService(0x1811);
  EXPECT_EQ(N().cmds.size(), 2u);
  EXPECT_TRUE(SentAtt().empty());

  PeerSends({0x1E});
  ASSERT_EQ(N().cmds.size(), 3u);
  EXPECT_EQ(N().cmds[2].first, GATTS_SRV_CHG_CMD_UPDATE_CLIENT);
  EXPECT_FALSE(N().cmds[2].second.srv_changed);
  EXPECT_EQ(Link()->indicate_handle, 0);

  // The peer comes back after the next change: told as its link opens, and added only once.
  LinkDown();
  NewService(0x1812);
  EXPECT_TRUE(N().cmds.back().second.srv_changed);
  const size_t before = N().cmds.size();
  LinkUp();
  EXPECT_EQ(SentAtt(), std::vector<Bytes>{kSrvChgInd});
  EXPECT_EQ(N().cmds.size(), before);
}

TEST_F(GattSrvChgTest, ClientsComeBackFromNvAndNothingIsToldWithoutTheCallout) {
  LinkUp();
  NewService(0x1810);  // no call-out registered: no client list, no indication
  EXPECT_TRUE(SentAtt().empty());
  LinkDown();

  tGATT_SRV_CHG_CLIENT stored{};
  bdaddr_copy(stored.bda, kPeer);
  stored.srv_changed = TRUE;
  N().stored = {stored};
  N().bonded = false;  // known from NV alone
  RegisterNv();
  LinkUp();
  EXPECT_EQ(SentAtt(), std::vector<Bytes>{kSrvChgInd});
  EXPECT_TRUE(N().cmds.empty());
  PeerSends({0x1E});
  ASSERT_EQ(N().cmds.size(), 1u);
  EXPECT_FALSE(N().cmds[0].second.srv_changed);
}

TEST_F(GattSrvChgTest, ConfigurationWritesThePeersDescriptorThenReleasesTheLink) {
  peer_.db = {
      {0x0001, Uuid16(0x2800), Uuid16(0x1801)},
      {0x0002, Uuid16(0x2803), {0x20, 0x03, 0x00, 0x05, 0x2A}},
      {0x0003, Uuid16(0x2A05), {}},
      {0x0004, Uuid16(0x2902), {0x00, 0x00}},
      {0x0014, Uuid16(0x2800), Uuid16(0x1800)},
  };
  LinkUp();
  SentAtt();
  GATT_ConfigServiceChangeCCC(kPeer, TRUE, BT_TRANSPORT_LE);
  const std::vector<Bytes> sent = Pump();
  // Each discovery runs to its end: the peer's "not found" closes it.
  const std::vector<Bytes> expected = {
      {0x06, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x01, 0x18}, {0x06, 0x14, 0x00, 0xFF, 0xFF, 0x00, 0x28, 0x01, 0x18},
      {0x08, 0x01, 0x00, 0x13, 0x00, 0x03, 0x28},             {0x08, 0x03, 0x00, 0x13, 0x00, 0x03, 0x28},
      {0x04, 0x03, 0x00, 0x13, 0x00},                         {0x04, 0x05, 0x00, 0x13, 0x00},
      {0x12, 0x04, 0x00, 0x02, 0x00},
  };
  EXPECT_EQ(sent, expected);
  ASSERT_EQ(peer_.written.size(), 1u);
  EXPECT_EQ(peer_.written[0].second, (Bytes{0x02, 0x00}));
  EXPECT_FALSE(Held(gatt_cb.gatt_if));
  for (const tGATT_SVC_CHG_CCC& b : gatt_cb.profile_clcb) EXPECT_FALSE(b.in_use);
}

TEST_F(GattSrvChgTest, ConfigurationWithoutADescriptorOrBeforeTheLinkIsUp) {
  // No descriptor: the configuration ends at that stage and lets the link go.
  peer_.db = {
      {0x0001, Uuid16(0x2800), Uuid16(0x1801)},
      {0x0002, Uuid16(0x2803), {0x20, 0x03, 0x00, 0x05, 0x2A}},
      {0x0003, Uuid16(0x2A05), {}},
  };
  LinkUp();
  SentAtt();
  GATT_ConfigServiceChangeCCC(kPeer, TRUE, BT_TRANSPORT_LE);
  const std::vector<Bytes> sent = Pump();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()[0], GATT_REQ_FIND_INFO);
  EXPECT_TRUE(Traced("ccc failure"));
  EXPECT_FALSE(Held(gatt_cb.gatt_if));
  for (const tGATT_SVC_CHG_CCC& b : gatt_cb.profile_clcb) EXPECT_FALSE(b.in_use);

  // Asked before the link exists: GATT connects, and the configuration starts at link-up.
  LinkDown();
  peer_.db.push_back({0x0004, Uuid16(0x2902), {0x00, 0x00}});
  peer_.written.clear();
  GATT_ConfigServiceChangeCCC(kPeer, TRUE, BT_TRANSPORT_LE);
  EXPECT_FALSE(SentCmds(OP_LE_CREATE_CONN).empty());
  LinkUp(HCI_ROLE_MASTER);
  Pump();
  ASSERT_EQ(peer_.written.size(), 1u);
  EXPECT_EQ(peer_.written[0], (std::pair<uint16_t, Bytes>{0x0004, {0x02, 0x00}}));
}

TEST_F(GattSrvChgTest, BurstDataGoesOnTheLeLinkOnly) {
  auto* p_msg = static_cast<BT_HDR*>(GKI_getbuf(BT_HDR_SIZE + GATT_MSG_OFFSET + 4));
  p_msg->offset = GATT_MSG_OFFSET;
  p_msg->len = 4;
  const UINT8 pdu[] = {0x20, 0x01, 0x02, 0x03};
  std::memcpy(reinterpret_cast<UINT8*>(p_msg + 1) + GATT_MSG_OFFSET, pdu, sizeof(pdu));
  EXPECT_FALSE(gatt_send_burst_data(p_msg, kPeer));  // no link: still ours
  LinkUp();
  SentAtt();
  p_msg->offset = GATT_MSG_OFFSET + 1;
  EXPECT_FALSE(gatt_send_burst_data(p_msg, kPeer));  // laid out elsewhere: not sent
  p_msg->offset = GATT_MSG_OFFSET;
  EXPECT_TRUE(gatt_send_burst_data(p_msg, kPeer));
  EXPECT_EQ(SentAtt(), (std::vector<Bytes>{{0x20, 0x01, 0x02, 0x03}}));
}

}  // namespace
