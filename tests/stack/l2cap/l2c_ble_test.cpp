// L2CAP on LE with the test playing the controller and the peer: our direct connection, LE
// Connection Complete as master and slave, fixed-channel data both ways, the connection parameters
// (ours over HCI or CID 5, the peer's requests), and LE signalling's checks. The LE device manager
// is a stand-in here (its seams), so each case sees L2CAP alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stack/hci/hci_port.h"  // HCIT_CTRL_ID_LE

#include "tests/stack/l2cap/l2c_fixture.h"
#include "tests/support/fcr_frames.h"

namespace {

using namespace l2c_test;

constexpr UINT16 kLeHandle = 0x0050;
constexpr UINT8 EVT_LE_META = 0x3E;
constexpr UINT16 OP_LE_CREATE_CONN = 0x200D;
constexpr UINT16 OP_LE_CREATE_CONN_CANCEL = 0x200E;
constexpr UINT16 OP_LE_CONN_UPDATE = 0x2013;
constexpr UINT16 OP_LE_RC_PARAM_REPLY = 0x2020;
constexpr UINT16 OP_DISCONNECT = 0x0406;

// The stand-in LE device manager.
struct Manager {
  UINT8 conn_st = 0;
  UINT8 local_features[8] = {};
  UINT8 peer_features[8] = {};
  bool pref = false;
  UINT16 pref_min = 0, pref_max = 0, pref_latency = 0, pref_timeout = 0;
  std::vector<void*> queued;
  bool scatternet = false;
  std::vector<UINT16> data_lengths;  // what L2CAP asked BTM_SetDataChannelPDULength for
};
Manager& mgr() {
  static Manager m;
  return m;
}

struct FixedCalls {
  std::vector<std::pair<bool, UINT16>> conn;  // connected, reason
  std::vector<Bytes> data;
};
FixedCalls& fixed() {
  static FixedCalls f;
  return f;
}

void InstallManager() {
  l2c_ble_btm_seams.get_conn_st = [] { return mgr().conn_st; };
  l2c_ble_btm_seams.set_conn_st = [](UINT8 st) { mgr().conn_st = st; };
  l2c_ble_btm_seams.enqueue_direct = [](void* p) { mgr().queued.push_back(p); };
  l2c_ble_btm_seams.le_supported = [](const BD_ADDR) -> BOOLEAN { return TRUE; };
  l2c_ble_btm_seams.local_le_features = []() -> const UINT8* { return mgr().local_features; };
  l2c_ble_btm_seams.peer_le_features = [](const BD_ADDR) -> const UINT8* { return mgr().peer_features; };
  l2c_ble_btm_seams.scatternet_enabled = []() -> BOOLEAN { return mgr().scatternet ? TRUE : FALSE; };
  l2c_ble_btm_seams.set_data_length = [](const BD_ADDR, UINT16 n) { mgr().data_lengths.push_back(n); };
  l2c_ble_btm_seams.pref_conn_params = [](const BD_ADDR, UINT16* a, UINT16* b, UINT16* c, UINT16* d) -> BOOLEAN {
    *a = mgr().pref_min;
    *b = mgr().pref_max;
    *c = mgr().pref_latency;
    *d = mgr().pref_timeout;
    return mgr().pref ? TRUE : FALSE;
  };
}

class L2cBleTest : public L2capFixture {
 protected:
  void SetUp() override {
    L2capFixture::SetUp();
    mgr() = Manager{};
    fixed() = FixedCalls{};
    InstallManager();
    l2c_link_set_ble_xmit_window(8);
    L2C_FIXED_CHNL_REG reg{};
    reg.pL2CA_FixedConn_Cb = [](const BD_ADDR, BOOLEAN connected, UINT16 reason, UINT8) {
      fixed().conn.emplace_back(connected != FALSE, reason);
    };
    reg.pL2CA_FixedData_Cb = [](const BD_ADDR, BT_HDR* p_buf) {
      const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
      fixed().data.emplace_back(p, p + p_buf->len);
      GKI_freebuf(p_buf);
    };
    reg.default_idle_tout = 0xFFFF;
    ASSERT_TRUE(L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg));
  }
  void TearDown() override {
    l2c_ble_btm_seams_reset();
    L2capFixture::TearDown();
  }

  // LE Connection Complete: role 0 master (we connected), 1 slave.
  void LeConnComplete(UINT8 role, UINT16 interval = 40, UINT16 latency = 0, UINT16 timeout = 700) {
    Bytes e = {0x01, 0x00};
    Put16(e, kLeHandle);
    e.push_back(role);
    e.push_back(0x00);
    for (int i = 5; i >= 0; --i) e.push_back(kPeer[i]);
    Put16(e, interval);
    Put16(e, latency);
    Put16(e, timeout);
    e.push_back(0);
    // Straight to L2CAP: the LE device manager is a stand-in.
    l2cble_process_conn_comp_evt(kLeHandle, role, kPeer, 0, interval, latency, timeout);
  }
  void LeMeta(const Bytes& params) { Deliver(EVT_LE_META, params); }
  // LE signalling commands sent on CID 5.
  static std::vector<SentSig> SentLeSigs() {
    std::vector<SentSig> out;
    for (const SentPacket& s : SentLog()) {
      if (s.event != BT_EVT_TO_LM_HCI_ACL || s.bytes.size() < 12 || U16(s.bytes, 6) != L2CAP_BLE_SIGNALLING_CID)
        continue;
      const UINT16 len = U16(s.bytes, 10);
      out.push_back({s.bytes[8], s.bytes[9], Bytes(s.bytes.begin() + 12, s.bytes.begin() + 12 + len)});
    }
    return out;
  }
  void PeerLeSig(UINT8 code, UINT8 id, const Bytes& data) {
    l2c_rcv_acl_packet(MakeAcl(AclFrame(kLeHandle, L2CAP_BLE_SIGNALLING_CID, SigPayload({{code, id, data}}))));
  }
  static Bytes Params(UINT16 min, UINT16 max, UINT16 latency, UINT16 timeout) {
    Bytes b;
    Put16(b, min);
    Put16(b, max);
    Put16(b, latency);
    Put16(b, timeout);
    return b;
  }
  // A connected LE link with us in `role`.
  void UpLink(UINT8 role) {
    if (role == HCI_ROLE_MASTER) {
      ASSERT_TRUE(L2CA_ConnectFixedChnl(L2CAP_ATT_CID, kPeer));
    }
    LeConnComplete(role);
    l2cble_set_link_connected(kPeer);
    SentLog().clear();
  }
};

TEST_F(L2cBleTest, DirectConnectionThenDataBothWaysOnTheAttChannel) {
  ASSERT_TRUE(L2CA_ConnectFixedChnl(L2CAP_ATT_CID, kPeer));
  const auto create = SentCmds(OP_LE_CREATE_CONN);
  ASSERT_EQ(create.size(), 1u);
  // Scan 96/48, the peer's own address (policy 0), interval 24..40, latency 0, supervision 700.
  EXPECT_EQ(create[0].bytes, (Bytes{0x0D, 0x20, 25, 0x60, 0x00, 0x30, 0x00, 0x00, 0x00, 0x55, 0x44, 0x33, 0x22,
                                    0x11, 0x00, 0x00, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xBC, 0x02, 0, 0, 0, 0}));
  EXPECT_EQ(mgr().conn_st, 1);
  // Another address: not ours to cancel; the attempt goes on.
  const BD_ADDR other = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  EXPECT_FALSE(L2CA_CancelBleConnectReq(other));
  EXPECT_TRUE(SentCmds(OP_LE_CREATE_CONN_CANCEL).empty());

  LeConnComplete(HCI_ROLE_MASTER);
  EXPECT_EQ(mgr().conn_st, 0);
  EXPECT_TRUE(fixed().conn.empty());  // up only once the features or data come
  EXPECT_EQ(L2CA_GetBleConnRole(kPeer), HCI_ROLE_MASTER);
  // The peer's first packet brings the link up.
  l2c_rcv_acl_packet(MakeAcl(AclFrame(kLeHandle, L2CAP_ATT_CID, {0x0A, 0x03, 0x00})));
  ASSERT_EQ(fixed().conn.size(), 1u);
  EXPECT_TRUE(fixed().conn[0].first);
  ASSERT_EQ(fixed().data.size(), 1u);
  EXPECT_EQ(fixed().data[0], (Bytes{0x0A, 0x03, 0x00}));

  SentLog().clear();
  BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_getbuf(64));
  p_buf->offset = 8;
  p_buf->len = 7;
  const Bytes req = {0x10, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x28};
  std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + 8, req.data(), req.size());
  EXPECT_EQ(L2CA_SendFixedChnlData(L2CAP_ATT_CID, kPeer, p_buf), L2CAP_DW_SUCCESS);
  const auto data = SentData();
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].bytes, AclFrame(kLeHandle, L2CAP_ATT_CID, req, 0x0000));

  // The link drops: the channel closes with the reason.
  Bytes disc = {0x00};
  Put16(disc, kLeHandle);
  disc.push_back(0x08);
  Deliver(0x05, disc);
  ASSERT_EQ(fixed().conn.size(), 2u);
  EXPECT_EQ(fixed().conn[1], (std::pair<bool, UINT16>{false, 0x08}));
  EXPECT_EQ(L2CA_GetBleConnRole(kPeer), 0xFF);
}

TEST_F(L2cBleTest, PreferredParametersShapeTheConnectionAndItsUpdate) {
  mgr().pref = true;
  mgr().pref_min = 30;
  mgr().pref_max = 50;
  mgr().pref_latency = 2;
  mgr().pref_timeout = 600;
  ASSERT_TRUE(L2CA_ConnectFixedChnl(L2CAP_ATT_CID, kPeer));
  const auto create = SentCmds(OP_LE_CREATE_CONN);
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(U16(create[0].bytes, 16), 30);
  EXPECT_EQ(U16(create[0].bytes, 18), 50);
  EXPECT_EQ(U16(create[0].bytes, 20), 2);
  EXPECT_EQ(U16(create[0].bytes, 22), 600);
  SentLog().clear();
  // The controller chose an interval below the preferred ones: an update follows.
  LeConnComplete(HCI_ROLE_MASTER, 24, 0, 700);
  const auto upd = SentCmds(OP_LE_CONN_UPDATE);
  ASSERT_EQ(upd.size(), 1u);
  Bytes want = {0x13, 0x20, 14};
  Put16(want, kLeHandle);
  const Bytes p = Params(30, 50, 2, 600);
  want.insert(want.end(), p.begin(), p.end());
  want.insert(want.end(), {0, 0, 0, 0});
  EXPECT_EQ(upd[0].bytes, want);
}

TEST_F(L2cBleTest, CidSevenOnABrEdrLinkIsNeverThere) {
  L2C_FIXED_CHNL_REG reg{};
  reg.pL2CA_FixedData_Cb = [](const BD_ADDR, BT_HDR* p_buf) { GKI_freebuf(p_buf); };
  ASSERT_TRUE(L2CA_RegisterFixedChannel(7, &reg));
  ConnectLink();
  AnswerInfoReq();
  EXPECT_FALSE(L2CA_ConnectFixedChnl(7, kPeer));
}

TEST_F(L2cBleTest, SlaveWithoutTheProcedureAsksOnCidFiveAndGivesUpAfterThirtySeconds) {
  UpLink(HCI_ROLE_SLAVE);
  EXPECT_TRUE(L2CA_EnableUpdateBleConnParams(kPeer, FALSE));  // changes nothing
  ASSERT_TRUE(L2CA_UpdateBleConnParams(kPeer, 0x0010, 0x0020, 0, 0x0100));
  const auto sigs = SentLeSigs();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].code, 0x12);
  EXPECT_EQ(sigs[0].data, Params(0x0010, 0x0020, 0, 0x0100));
  EXPECT_TRUE(SentCmds(OP_LE_CONN_UPDATE).empty());
  // Our own traffic meanwhile does not put the deadline off.
  AdvanceSeconds(10);
  BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_getbuf(64));
  p_buf->offset = 8;
  p_buf->len = 3;
  std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + 8, "\x52\x03\x00", 3);
  EXPECT_EQ(L2CA_SendFixedChnlData(L2CAP_ATT_CID, kPeer, p_buf), L2CAP_DW_SUCCESS);
  AdvanceSeconds(19);
  EXPECT_TRUE(SentCmds(OP_DISCONNECT).empty());
  AdvanceSeconds(1);
  const auto disc = SentCmds(OP_DISCONNECT);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(disc[0].bytes.back(), 0x3B);
}

TEST_F(L2cBleTest, SlaveWhoseRequestIsAnsweredKeepsItsLink) {
  UpLink(HCI_ROLE_SLAVE);
  ASSERT_TRUE(L2CA_SetFixedChannelTout(kPeer, L2CAP_ATT_CID, 40));
  ASSERT_TRUE(L2CA_UpdateBleConnParams(kPeer, 0x0010, 0x0020, 0, 0x0100));
  const UINT8 id = SentLeSigs().at(0).id;
  PeerLeSig(0x13, id, {0x00, 0x00});
  AdvanceSeconds(31);
  EXPECT_TRUE(SentCmds(OP_DISCONNECT).empty());
  // The answer gave the link timer back to the idle time-out, which still ends an idle link.
  AdvanceSeconds(9);
  const auto disc = SentCmds(OP_DISCONNECT);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(disc[0].bytes.back(), 0x13);
}

TEST_F(L2cBleTest, MasterAnswersParameterRequestsWithoutApplyingThem) {
  UpLink(HCI_ROLE_MASTER);
  struct Case {
    const char* what;
    Bytes params;
    UINT16 result;
  };
  const Case cases[] = {
      {"valid", Params(0x0010, 0x0020, 0, 0x0100), 0},
      {"latency 501", Params(0x0010, 0x0020, 501, 0x0100), 1},
      {"max below min", Params(0x0020, 0x0010, 0, 0x0100), 1},
  };
  UINT8 id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SentLog().clear();
    PeerLeSig(0x12, id, c.params);
    const auto sigs = SentLeSigs();
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(sigs[0].code, 0x13);
    EXPECT_EQ(sigs[0].id, id);
    EXPECT_EQ(U16(sigs[0].data, 0), c.result);
    EXPECT_TRUE(SentCmds(OP_LE_CONN_UPDATE).empty());
    ++id;
  }
  // A request with the wrong length, short or one byte long, is a format error: nothing answers it.
  SentLog().clear();
  Bytes long_request = Params(0x0010, 0x0020, 0, 0x0100);
  long_request.push_back(0x00);
  PeerLeSig(0x12, id, {0x10, 0x00, 0x20, 0x00});
  PeerLeSig(0x12, id, long_request);
  PeerLeSig(0x13, id, {0x00, 0x00, 0x00});
  EXPECT_TRUE(SentLeSigs().empty());
  // An unknown code gets a command reject.
  PeerLeSig(0x0A, id, {0x02, 0x00});
  ASSERT_EQ(SentLeSigs().size(), 1u);
  EXPECT_EQ(SentLeSigs()[0].code, 0x01);
}

TEST_F(L2cBleTest, SlaveRejectsAParameterRequest) {
  UpLink(HCI_ROLE_SLAVE);
  PeerLeSig(0x12, 7, Params(0x0010, 0x0020, 0, 0x0100));
  const auto sigs = SentLeSigs();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].code, 0x01);
  EXPECT_EQ(sigs[0].id, 7);
  EXPECT_EQ(sigs[0].data, (Bytes{0x00, 0x00}));
}

TEST_F(L2cBleTest, MasterUpdatesOverHciOneAtATime) {
  UpLink(HCI_ROLE_MASTER);
  ASSERT_TRUE(L2CA_UpdateBleConnParams(kPeer, 0x0010, 0x0020, 0, 0x0100));
  ASSERT_TRUE(L2CA_UpdateBleConnParams(kPeer, 0x0030, 0x0040, 1, 0x0200));
  auto upd = SentCmds(OP_LE_CONN_UPDATE);
  ASSERT_EQ(upd.size(), 1u);
  EXPECT_EQ(U16(upd[0].bytes, 5), 0x0010);
  SentLog().clear();
  Bytes done = {0x03, 0x00};
  Put16(done, kLeHandle);
  Put16(done, 0x0020);
  Put16(done, 0);
  Put16(done, 0x0100);
  LeMeta(done);
  upd = SentCmds(OP_LE_CONN_UPDATE);
  ASSERT_EQ(upd.size(), 1u);
  EXPECT_EQ(U16(upd[0].bytes, 5), 0x0030);
}

TEST_F(L2cBleTest, WithTheProcedureOnBothTheSlaveUsesHciAndPeerRequestsAreAccepted) {
  mgr().local_features[0] = 0x02;
  mgr().peer_features[0] = 0x02;
  UpLink(HCI_ROLE_SLAVE);
  ASSERT_TRUE(L2CA_UpdateBleConnParams(kPeer, 0x0010, 0x0020, 0, 0x0100));
  EXPECT_EQ(SentCmds(OP_LE_CONN_UPDATE).size(), 1u);
  EXPECT_TRUE(SentLeSigs().empty());
  SentLog().clear();
  Bytes req = {0x06};
  Put16(req, kLeHandle);
  const Bytes p = Params(0x0018, 0x0028, 0, 0x0200);
  req.insert(req.end(), p.begin(), p.end());
  LeMeta(req);
  const auto reply = SentCmds(OP_LE_RC_PARAM_REPLY);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(U16(reply[0].bytes, 3), kLeHandle);
  EXPECT_EQ(Bytes(reply[0].bytes.begin() + 5, reply[0].bytes.begin() + 13), p);
}

TEST_F(L2cBleTest, AnotherConnectionWhileOneIsStartingWaitsInTheQueue) {
  mgr().conn_st = 2;  // auto connection running
  ASSERT_TRUE(L2CA_ConnectFixedChnl(L2CAP_ATT_CID, kPeer));
  EXPECT_TRUE(SentCmds(OP_LE_CREATE_CONN).empty());
  ASSERT_EQ(mgr().queued.size(), 1u);
  mgr().conn_st = 0;
  EXPECT_TRUE(l2cble_start_queued_conn(mgr().queued[0]));
  EXPECT_EQ(SentCmds(OP_LE_CREATE_CONN).size(), 1u);
  // Cancelled: the link goes with reason 0x100.
  EXPECT_TRUE(L2CA_CancelBleConnectReq(kPeer));
  EXPECT_EQ(SentCmds(OP_LE_CREATE_CONN_CANCEL).size(), 1u);
  EXPECT_EQ(mgr().conn_st, 3);
  ASSERT_FALSE(fixed().conn.empty());
  EXPECT_EQ(fixed().conn.back(), (std::pair<bool, UINT16>{false, 0x100}));
}

// The controller gave up on our direct connection: the link ends at once with the controller's
// reason, its fixed channels are told, and a later report finds nothing left to fail.
TEST_F(L2cBleTest, FailedDirectConnectionEndsTheLinkWithTheControllersReason) {
  ASSERT_TRUE(L2CA_ConnectFixedChnl(L2CAP_ATT_CID, kPeer));
  ASSERT_EQ(SentCmds(OP_LE_CREATE_CONN).size(), 1u);
  ASSERT_TRUE(fixed().conn.empty());
  l2cble_direct_conn_failed(0x3E);
  EXPECT_EQ(fixed().conn, (std::vector<std::pair<bool, UINT16>>{{false, 0x3E}}));
  EXPECT_EQ(l2cu_find_lcb_by_bd_addr(kPeer, BT_TRANSPORT_LE), nullptr);
  EXPECT_FALSE(l2cb.is_ble_connecting);
  l2cble_direct_conn_failed(0x3E);
  EXPECT_EQ(fixed().conn.size(), 1u);
  // A new attempt starts afresh (the device manager has made initiating idle).
  mgr().conn_st = 0;
  SentLog().clear();
  ASSERT_TRUE(L2CA_ConnectFixedChnl(L2CAP_ATT_CID, kPeer));
  EXPECT_EQ(SentCmds(OP_LE_CREATE_CONN).size(), 1u);
}

// The peer connects to our advertising while our own attempt to reach it runs: with scatternet on
// the attempt is cancelled and the link the peer made is kept; otherwise the attempt goes on.
TEST_F(L2cBleTest, PeerReachingUsFirstEndsOurAttemptOnlyWithScatternet) {
  for (const bool scatternet : {false, true}) {
    SCOPED_TRACE(scatternet ? "scatternet" : "no scatternet");
    mgr().scatternet = scatternet;
    mgr().conn_st = 0;
    fixed() = FixedCalls{};
    ASSERT_TRUE(L2CA_ConnectFixedChnl(L2CAP_ATT_CID, kPeer));
    SentLog().clear();
    LeConnComplete(HCI_ROLE_SLAVE);
    EXPECT_EQ(SentCmds(OP_LE_CREATE_CONN_CANCEL).size(), scatternet ? 1u : 0u);
    EXPECT_EQ(mgr().conn_st, scatternet ? 3 : 1);
    EXPECT_EQ(L2CA_GetBleConnRole(kPeer), HCI_ROLE_SLAVE);
    l2cble_set_link_connected(kPeer);
    ASSERT_EQ(fixed().conn.size(), 1u);
    EXPECT_TRUE(fixed().conn[0].first);
    // The link goes before the next round.
    Bytes disc = {0x00};
    Put16(disc, kLeHandle);
    disc.push_back(0x13);
    Deliver(0x05, disc);
  }
}

// GATT's transmit length per channel: the link asks for the largest channel length plus the L2CAP
// header, at most 251, and only when that differs from what the link has.
TEST_F(L2cBleTest, FixedChannelTransmitLengthSetsTheLinksDataLength) {
  UpLink(HCI_ROLE_MASTER);
  struct Case {
    const char* what;
    UINT16 cid;
    UINT16 length;
    std::vector<UINT16> asked;
  };
  const Case cases[] = {
      {"100 bytes", L2CAP_ATT_CID, 100, {104}},
      {"the same again", L2CAP_ATT_CID, 100, {104}},  // the link still has its old length
      {"beyond 251", L2CAP_ATT_CID, 300, {251}},
      {"not a fixed channel", 3, 100, {}},
      {"no block for CID 6", 6, 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mgr().data_lengths.clear();
    l2cble_set_fixed_chnl_tx_len(kPeer, c.cid, c.length);
    EXPECT_EQ(mgr().data_lengths, c.asked);
  }
  // Once the controller reports the length, asking for it again changes nothing.
  Bytes change = {0x07};
  Put16(change, kLeHandle);
  for (UINT16 v : {251, 2120, 251, 2120}) Put16(change, v);
  LeMeta(change);
  mgr().data_lengths.clear();
  l2cble_set_fixed_chnl_tx_len(kPeer, L2CAP_ATT_CID, 251);
  EXPECT_TRUE(mgr().data_lengths.empty());
  const BD_ADDR other = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  l2cble_set_fixed_chnl_tx_len(other, L2CAP_ATT_CID, 100);
  EXPECT_TRUE(mgr().data_lengths.empty());
}

// A frame longer than the controller's LE buffer goes down marked as an LE link's packet, its ACL
// header counting the first LE-sized fragment: the transport cuts the rest at that size too (it
// would cut at the BR/EDR size otherwise, and write one packet longer than its header says).
TEST_F(L2cBleTest, FramesLongerThanTheLeBufferGoDownAsLePackets) {
  UpLink(HCI_ROLE_MASTER);
  const UINT16 le_size = btu_cb.hcit_ble_acl_data_size;
  const UINT16 att_len = static_cast<UINT16>(le_size + 100);
  BT_HDR* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + att_len)));
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = att_len;
  std::memset(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, 0x52, att_len);
  EXPECT_NE(L2CA_SendFixedChnlData(L2CAP_ATT_CID, kPeer, p_buf), L2CAP_DW_FAILED);
  const auto data = SentData();
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].controller, HCIT_CTRL_ID_LE);
  EXPECT_EQ(data[0].bytes.size(), 4u + 4u + att_len);
  EXPECT_EQ(U16(data[0].bytes, 2), le_size);
}

// The ATT channel's idle time-out decides when a link with only fixed channels goes.
TEST_F(L2cBleTest, FixedChannelIdleTimeoutEndsTheLinkWhenItRunsOut) {
  const BD_ADDR other = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  EXPECT_FALSE(L2CA_SetFixedChannelTout(kPeer, L2CAP_ATT_CID, 2));  // no link yet
  UpLink(HCI_ROLE_MASTER);
  EXPECT_FALSE(L2CA_SetFixedChannelTout(kPeer, 3, 2));
  EXPECT_FALSE(L2CA_SetFixedChannelTout(kPeer, 6, 2));  // no block for it
  EXPECT_FALSE(L2CA_SetFixedChannelTout(other, L2CAP_ATT_CID, 2));
  AdvanceSeconds(60);
  EXPECT_TRUE(SentCmds(OP_DISCONNECT).empty());  // 0xFFFF: never idle
  ASSERT_TRUE(L2CA_SetFixedChannelTout(kPeer, L2CAP_ATT_CID, 2));
  AdvanceSeconds(1);
  EXPECT_TRUE(SentCmds(OP_DISCONNECT).empty());
  AdvanceSeconds(1);
  const auto disc = SentCmds(OP_DISCONNECT);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(disc[0].bytes.back(), 0x13);
}

// Removing the last fixed channel leaves the link's idle time-out as the application set it: the
// channel's own "never" does not outlive the channel. One row per application time-out.
struct IdleRow {
  UINT16 idle_seconds;
  int disconnect_after;  // seconds from the removal
};
void PrintTo(const IdleRow& row, std::ostream* os) { *os << "idle " << row.idle_seconds << " s"; }
class L2cBleIdleTest : public L2cBleTest, public ::testing::WithParamInterface<IdleRow> {};

TEST_P(L2cBleIdleTest, RemovingTheLastFixedChannelKeepsTheApplicationsIdleTimeout) {
  const IdleRow row = GetParam();
  UpLink(HCI_ROLE_MASTER);
  ASSERT_TRUE(L2CA_SetIdleTimeoutByBdAddr(kPeer, row.idle_seconds, BT_TRANSPORT_LE));
  AdvanceSeconds(10);
  EXPECT_TRUE(SentCmds(OP_DISCONNECT).empty());  // the ATT channel holds it
  ASSERT_TRUE(L2CA_RemoveFixedChnl(L2CAP_ATT_CID, kPeer));
  if (row.disconnect_after > 0) {
    AdvanceSeconds(row.disconnect_after - 1);
    EXPECT_TRUE(SentCmds(OP_DISCONNECT).empty());
    AdvanceSeconds(1);
  }
  const auto disc = SentCmds(OP_DISCONNECT);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(disc[0].bytes.back(), 0x13);
}
INSTANTIATE_TEST_SUITE_P(AppTimeouts, L2cBleIdleTest, ::testing::Values(IdleRow{0, 0}, IdleRow{4, 4}));

// ATT registered in enhanced retransmission mode: no configuration takes place, the registration's
// options hold on both sides. Our SDU leaves in I-frames cut by the registered MPS with their frame
// check, goes unacknowledged into a poll at the retransmission time-out, and the peer's segmented
// SDU, with one frame lost on the way, is put together through one SREJ.
TEST_F(L2cBleTest, FixedChannelRegisteredInErtmRunsThroughTheRetransmissionLayer) {
  using testsupport::FcrFrame;
  using testsupport::IFrameCtrl;
  using testsupport::Sar;
  using testsupport::SFrameCtrl;
  using testsupport::Sup;
  btu_cb.hcit_ble_acl_data_size = 251;
  L2C_FIXED_CHNL_REG reg = l2cb.fixed_reg[L2CAP_ATT_CID - L2CAP_FIRST_FIXED_CHNL];
  reg.fixed_chnl_opts = {L2CAP_FCR_ERTM_MODE, 6, 3, 2000, 12000, 100};
  ASSERT_TRUE(L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg));
  UpLink(HCI_ROLE_SLAVE);
  // The frames we sent since the log was cleared, L2CAP header on, each frame check verified.
  const auto ours = [] {
    std::vector<Bytes> out;
    for (const SentPacket& s : SentData()) {
      Bytes f(s.bytes.begin() + 4, s.bytes.end());
      EXPECT_EQ(testsupport::Crc16Bitwise(Bytes(f.begin(), f.end() - 2)), U16(f, f.size() - 2));
      out.push_back(f);
    }
    SentLog().clear();
    return out;
  };
  const auto peer = [](UINT16 ctrl, const Bytes& payload, int sdu_len = -1) {
    const Bytes frame = FcrFrame(L2CAP_ATT_CID, ctrl, payload, true, sdu_len);
    Bytes acl;
    Put16(acl, static_cast<UINT16>(kLeHandle | 0x2000));
    Put16(acl, static_cast<UINT16>(frame.size()));
    acl.insert(acl.end(), frame.begin(), frame.end());
    l2c_rcv_acl_packet(MakeAcl(acl));
  };

  Bytes sdu(250);
  for (size_t i = 0; i < sdu.size(); ++i) sdu[i] = static_cast<UINT8>(i);
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + sdu.size())));
  p_buf->offset = L2CAP_MIN_OFFSET;
  p_buf->len = static_cast<UINT16>(sdu.size());
  std::memcpy(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, sdu.data(), sdu.size());
  EXPECT_EQ(L2CA_SendFixedChnlData(L2CAP_ATT_CID, kPeer, p_buf), L2CAP_DW_SUCCESS);
  std::vector<Bytes> frames = ours();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], FcrFrame(L2CAP_ATT_CID, IFrameCtrl(0, 0, Sar::kStart), Bytes(sdu.begin(), sdu.begin() + 100), true, 250));
  EXPECT_EQ(frames[1], FcrFrame(L2CAP_ATT_CID, IFrameCtrl(1, 0, Sar::kContinuation), Bytes(sdu.begin() + 100, sdu.begin() + 200)));
  EXPECT_EQ(frames[2], FcrFrame(L2CAP_ATT_CID, IFrameCtrl(2, 0, Sar::kEnd), Bytes(sdu.begin() + 200, sdu.end())));

  // Unacknowledged: a poll at 2 s; the peer's answer acknowledges all three and nothing follows.
  AdvanceMs(1990);
  EXPECT_TRUE(ours().empty());
  AdvanceMs(20);
  EXPECT_EQ(ours(), std::vector<Bytes>{FcrFrame(L2CAP_ATT_CID, SFrameCtrl(Sup::kRR, 0, true), {})});
  peer(SFrameCtrl(Sup::kRR, 3, false, true), {});
  AdvanceMs(15000);
  EXPECT_TRUE(ours().empty());

  // The peer's SDU in three frames, the second lost once: SREJ for it, then the SDU whole.
  const Bytes a(40, 0xA1), b(40, 0xB2), c(20, 0xC3);
  peer(IFrameCtrl(0, 3, Sar::kStart), a, 100);
  peer(IFrameCtrl(2, 3, Sar::kEnd), c);
  EXPECT_EQ(ours(), std::vector<Bytes>{FcrFrame(L2CAP_ATT_CID, SFrameCtrl(Sup::kSREJ, 1), {})});
  EXPECT_TRUE(fixed().data.empty());
  peer(IFrameCtrl(1, 3, Sar::kContinuation), b);
  ASSERT_EQ(fixed().data.size(), 1u);
  EXPECT_EQ(fixed().data[0], testsupport::Cat({a, b, c}));
  AdvanceMs(300);
  frames = ours();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), FcrFrame(L2CAP_ATT_CID, SFrameCtrl(Sup::kRR, 3), {}));
}

// A fixed channel in enhanced retransmission mode that cannot go on (the peer acknowledges frames
// never sent, or stays silent through max transmit polls) has no signalling to close it: the link
// goes, the owner hears at once, and nothing more reaches it.
TEST_F(L2cBleTest, FixedChannelThatFcrMustEndTakesTheLinkWithIt) {
  using testsupport::FcrFrame;
  using testsupport::IFrameCtrl;
  using testsupport::Sar;
  using testsupport::SFrameCtrl;
  using testsupport::Sup;
  const auto peer = [](UINT16 ctrl, const Bytes& payload) {
    const Bytes frame = FcrFrame(L2CAP_ATT_CID, ctrl, payload, true);
    Bytes acl;
    Put16(acl, static_cast<UINT16>(kLeHandle | 0x2000));
    Put16(acl, static_cast<UINT16>(frame.size()));
    acl.insert(acl.end(), frame.begin(), frame.end());
    l2c_rcv_acl_packet(MakeAcl(acl));
  };
  struct Case {
    const char* name;
    bool bad_req_seq;  // else the peer never answers
    UINT32 fails_after_ms;
  } cases[] = {{"acknowledges a frame never sent", true, 0}, {"silent through max transmit", false, 2000 + 3 * 12000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    btu_cb.hcit_ble_acl_data_size = 251;
    L2C_FIXED_CHNL_REG reg = l2cb.fixed_reg[L2CAP_ATT_CID - L2CAP_FIRST_FIXED_CHNL];
    reg.fixed_chnl_opts = {L2CAP_FCR_ERTM_MODE, 6, 3, 2000, 12000, 100};
    ASSERT_TRUE(L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &reg));
    UpLink(HCI_ROLE_SLAVE);
    auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + L2CAP_MIN_OFFSET + 10)));
    p_buf->offset = L2CAP_MIN_OFFSET;
    p_buf->len = 10;
    std::memset(reinterpret_cast<UINT8*>(p_buf + 1) + p_buf->offset, 0x42, 10);
    ASSERT_EQ(L2CA_SendFixedChnlData(L2CAP_ATT_CID, kPeer, p_buf), L2CAP_DW_SUCCESS);
    ASSERT_EQ(SentData().size(), 1u);
    const size_t ups = fixed().conn.size();
    if (c.bad_req_seq) {
      peer(SFrameCtrl(Sup::kRR, 2), {});
    } else {
      AdvanceMs(c.fails_after_ms - 20);
      EXPECT_TRUE(SentCmds(OP_DISCONNECT).empty());
      AdvanceMs(40);
    }
    const auto disc = SentCmds(OP_DISCONNECT);
    ASSERT_EQ(disc.size(), 1u);
    EXPECT_EQ(disc[0].bytes.back(), HCI_ERR_PEER_USER);
    ASSERT_EQ(fixed().conn.size(), ups + 1);
    EXPECT_EQ(fixed().conn.back(), (std::pair<bool, UINT16>{false, HCI_ERR_PEER_USER}));
    tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(kPeer, BT_TRANSPORT_LE);
    ASSERT_NE(p_lcb, nullptr);
    EXPECT_EQ(p_lcb->p_fixed_ccbs[L2CAP_ATT_CID - L2CAP_FIRST_FIXED_CHNL], nullptr);
    peer(IFrameCtrl(0, 0, Sar::kUnsegmented), {0x01});
    EXPECT_TRUE(fixed().data.empty());
  }
}

}  // namespace
