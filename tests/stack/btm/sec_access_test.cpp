// Security access checks: the delayed check of an SSP acceptor, SDP, authorization, the busy-time
// satisfied table, the upgrade table, the incoming-connection filter, the multiplexer queue and
// explicit encryption requests.
#include "sec_fixture.h"

namespace sec_test {
namespace {

using l2c_test::RecordingCallbacks;
using l2c_test::SigCmd;
using l2c_test::TheCalls;

constexpr UINT16 kPsm = 0x1001;
constexpr UINT8 kServiceId = 9;

class SecAccessTest : public SecFixture {
 protected:
  UINT8 Check(UINT16 psm, bool originator) {
    return btm_sec_l2cap_access_req(kPeer, psm, kAclHandle, originator ? BTM_SEC_CONN_ORIGINATOR : 0, AccessCb,
                                    nullptr);
  }
};

// The peer opens a channel on a service that asks for nothing: an SSP acceptor waits for the peer
// to secure the link (15), and the channel goes on once encryption is on. A multiplexer's check
// that came meanwhile is queued, and answered then too.
TEST_F(SecAccessTest, UnsecuredRequestToAnSspAcceptorWaitsForThePeersEncryption) {
  TheCalls() = {};
  const L2C_REG_CBACKS cbs = RecordingCallbacks();
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "TEST", kServiceId, BTM_SEC_NONE, kPsm, 0, 0));
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "MX", 20, BTM_SEC_NONE, 3, 3, 5));
  ASSERT_EQ(L2CA_Register(kPsm, &cbs), kPsm);
  tBTM_SEC_DEV* p = SspLink();
  PeerSig({{L2CAP_CMD_CONN_REQ, 5, {0x01, 0x10, 0x40, 0x00}}}, kAclHandle);
  EXPECT_EQ(p->sec_state, BTM_SEC_STATE_DELAY_FOR_ENC);
  EXPECT_TRUE(TheCalls().connect_ind_lcids.empty());
  EXPECT_NE(Trace().find("peer should have initiated security process by now"), std::string::npos);
  Calls().access.clear();
  EXPECT_EQ(btm_sec_mx_access_request(kPeer, 3, FALSE, 3, 5, AccessCb, nullptr), BTM_CMD_STARTED);
  EXPECT_EQ(btm_sec_cb.sec_pending_q.count, 1);

  // The peer authenticates and encrypts.
  AuthComplete(0);
  EncryptionChange(0, 1);
  EXPECT_EQ(p->sec_state, BTM_SEC_STATE_IDLE);
  EXPECT_EQ(p->sec_flags & 0x0006, 0x0006);
  EXPECT_EQ(p->br_enc_key_size, 16) << "the controller lists no key size read";
  ASSERT_EQ(TheCalls().connect_ind_lcids.size(), 1u) << "the channel goes on after Encryption Change";
  EXPECT_EQ(Calls().access, (std::vector<UINT8>{BTM_SUCCESS})) << "the queued check is answered";
  EXPECT_EQ(btm_sec_cb.sec_pending_q.count, 0);
}

TEST_F(SecAccessTest, SdpIsGrantedWithoutSecurityAndAMissingServiceIsRefused) {
  SspLink();
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "SDP", 1, BTM_SEC_IN_AUTHENTICATE, 1, 0, 0));
  EXPECT_EQ(Check(1, false), BTM_SUCCESS);
  EXPECT_EQ(Check(0x1003, false), BTM_MODE_UNSUPPORTED);
  EXPECT_EQ(Calls().access, (std::vector<UINT8>{BTM_SUCCESS_NO_SECURITY, BTM_MODE_UNSUPPORTED}));
  EXPECT_TRUE(SentOpcodes().empty());
}

TEST_F(SecAccessTest, PeerWithUnknownFeaturesHoldsTheCheckWithoutAnswer) {
  IncomingLink();
  tBTM_SEC_DEV* p = Rec();
  p->sm4 = 0;
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "TEST", kServiceId, BTM_SEC_NONE, kPsm, 0, 0));
  EXPECT_EQ(Check(kPsm, false), BTM_CMD_STARTED);
  EXPECT_EQ(p->sm4 & BTM_SM4_REQ_PEND, BTM_SM4_REQ_PEND);
  EXPECT_TRUE(Calls().access.empty());
}

// A peer whose controller has SSP, with a feature page that cannot be read: the channel whose
// security check waits for the peer's SSP support goes on with the pages that were read. Without
// page 1 the peer's host is taken as not using SSP (the service asks for nothing: the channel
// opens); a page 2 that fails after a good page 1 keeps what page 1 said (SSP: authentication).
TEST_F(SecAccessTest, FailedFeaturePageReadLetsTheWaitingChannelGoOn) {
  static UINT8 cmds[64];
  cmds[2] = 0x40;  // Read Remote Extended Features
  btm_acl_seams.btm_local_supported_cmds = [] { return static_cast<const UINT8*>(cmds); };
  constexpr UINT16 kReadExtFeatures = 0x041C;
  const Bytes page0 = {0xFF, 0xFF, 0x8F, 0xFE, 0x9B, 0xFF, 0x59 | 0x08, 0x83};  // SSP, extended features
  const Bytes page1 = {0x01, 0, 0, 0, 0, 0, 0, 0};                             // host SSP
  // Each case meets a new peer on a link of its own.
  BD_ADDR peer = {0x10, 0, 0, 0, 0, 0};
  UINT16 handle = 0x0050;
  const auto ext_features = [&](UINT8 status, UINT8 page, const Bytes& bits) {
    Deliver(0x23, Cat(Cat(Cat({status}, HandleBytes(handle)), {page, 0x02}), bits));
  };
  const auto sent_conn_reqs = [] {
    size_t n = 0;
    for (const l2c_test::SentSig& s : l2c_test::L2capFixture::SentSigs()) n += s.code == L2CAP_CMD_CONN_REQ;
    return n;
  };
  struct Case {
    const char* name;
    bool page1_read;
    std::function<void()> fail;
    UINT8 sm4;
    bool ssp;
  } cases[] = {
      {"page 1 fails", false, [&] { ext_features(0x1A, 1, Bytes(8, 0)); }, BTM_SM4_KNOWN, false},
      {"page 1 refused", false, [&] { CommandStatus(kReadExtFeatures, 0x1A); }, BTM_SM4_KNOWN, false},
      {"page 2 fails", true, [&] { ext_features(0x1A, 2, Bytes(8, 0xFF)); }, BTM_SM4_TRUE, true},
  };
  TheCalls() = {};
  const L2C_REG_CBACKS cbs = RecordingCallbacks();
  ASSERT_EQ(L2CA_Register(kPsm, &cbs), kPsm);
  ASSERT_TRUE(BTM_SetSecurityLevel(TRUE, "TEST", kServiceId, BTM_SEC_NONE, kPsm, 0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++peer[0];
    ++handle;
    IncomingLink(peer, handle);
    AnswerInfoReq(handle);
    NameComplete(peer);
    tBTM_SEC_DEV* p = Rec(peer);
    ASSERT_NE(p, nullptr);
    btu_hcif_flush_cmd_queue();  // only the feature reads are outstanding
    btu_cb.hci_cmd_cb[0].cmd_window = kWindow;
    Deliver(0x0B, Cat(Cat({0x00}, HandleBytes(handle)), page0));
    ASSERT_EQ(LastParams(kReadExtFeatures), Cat(HandleBytes(handle), {0x01}));
    SentLog().clear();
    ASSERT_NE(L2CA_ConnectReq(kPsm, peer), 0);
    ASSERT_EQ(p->sm4 & BTM_SM4_REQ_PEND, BTM_SM4_REQ_PEND);
    if (c.page1_read) {
      ext_features(0x00, 1, page1);
      EXPECT_EQ(LastParams(kReadExtFeatures), Cat(HandleBytes(handle), {0x02}));
      EXPECT_EQ(p->sm4 & BTM_SM4_REQ_PEND, BTM_SM4_REQ_PEND) << "page 2 still to come";
    }
    EXPECT_EQ(sent_conn_reqs(), 0u);
    EXPECT_TRUE(SentCmds(kAuthReq).empty());
    c.fail();
    EXPECT_EQ(p->sm4 & ~BTM_SM4_REQ_PEND, c.sm4);
    EXPECT_EQ(p->sm4 & BTM_SM4_REQ_PEND, 0);
    EXPECT_EQ(SentCmds(kAuthReq).size(), c.ssp ? 1u : 0u);
    EXPECT_EQ(sent_conn_reqs(), c.ssp ? 0u : 1u);
  }
}

TEST_F(SecAccessTest, AuthorizingServiceNineOnceSkipsItsSecondPrompt) {
  tBTM_SEC_DEV* p = SspLink();
  p->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED;
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "AUTHZ", kServiceId, BTM_SEC_IN_AUTHORIZE, kPsm, 0, 0));
  EXPECT_EQ(Check(kPsm, false), BTM_SUCCESS);
  EXPECT_EQ(Check(kPsm, false), BTM_SUCCESS);
  EXPECT_EQ(Calls().authorize, 1);
  EXPECT_EQ(p->last_author_service_id, kServiceId);

  // A refusal answers the check and leaves the record free for the next one.
  Calls().authorize_answer = BTM_NOT_AUTHORIZED;
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "AUTHZ2", 12, BTM_SEC_IN_AUTHORIZE, 0x1003, 0, 0));
  EXPECT_EQ(Check(0x1003, false), BTM_NOT_AUTHORIZED);
  EXPECT_EQ(p->sec_state, BTM_SEC_STATE_IDLE);
  EXPECT_EQ(p->p_callback, nullptr);
}

TEST_F(SecAccessTest, ServiceIdsFrom55AreAskedAndIdsPastTheTrustMaskNeverTrusted) {
  tBTM_SEC_DEV* p = SspLink();
  p->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED;
  p->trusted_mask[0] = p->trusted_mask[1] = 0xFFFFFFFE;  // not every service
  for (UINT8 id : {55, 63, 70}) {
    ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "HIGH", id, BTM_SEC_IN_AUTHORIZE, static_cast<UINT16>(0x1101 + 2 * id), 0, 0));
    Check(static_cast<UINT16>(0x1101 + 2 * id), false);
  }
  // 55 is in the mask (trusted); 63 too; 70 lies past the 64-bit mask and is asked.
  EXPECT_EQ(Calls().authorize_ids, (std::vector<UINT8>{70}));
  p->trusted_mask[1] = 0;
  p->last_author_service_id = 0;
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "HIGH2", 56, BTM_SEC_IN_AUTHORIZE, 0x1201, 0, 0));
  Check(0x1201, false);
  EXPECT_EQ(Calls().authorize_ids, (std::vector<UINT8>{70, 56}));
}

// While a procedure runs for the device, the check answers at once only when the link already
// gives what the service asks; otherwise L2CAP resubmits later.
struct SatRow {
  bool originator;
  UINT16 level;  // security_flags bits of the direction
  UINT16 flags;  // sec_flags of the link
  bool trusted;
  UINT8 expected;
};

TEST_F(SecAccessTest, BusyCheckAnswersOnlyWhenTheLinkIsAlreadyGoodEnough) {
  const SatRow rows[] = {
      {false, 0x00, 0x0000, false, BTM_SUCCESS},
      {false, 0x01, 0x0000, true, BTM_SUCCESS},
      {false, 0x01, 0x0000, false, BTM_CMD_STARTED},
      {false, 0x02, 0x0002, false, BTM_SUCCESS},
      {false, 0x03, 0x0003, false, BTM_SUCCESS},
      {false, 0x03, 0x0002, false, BTM_CMD_STARTED},
      {false, 0x05, 0x0004, true, BTM_SUCCESS},
      {false, 0x06, 0x0004, false, BTM_SUCCESS},
      {false, 0x06, 0x0002, false, BTM_CMD_STARTED},
      {false, 0x07, 0x0005, false, BTM_SUCCESS},
      {false, 0x04, 0x0007, false, BTM_CMD_STARTED},  // encryption without authentication: never
      {true, 0x10, 0x0002, false, BTM_SUCCESS},
      {true, 0x30, 0x0004, false, BTM_SUCCESS},
      {true, 0x30, 0x0002, false, BTM_CMD_STARTED},
      {true, 0x38, 0x0005, false, BTM_SUCCESS},
      {true, 0x08, 0x0007, false, BTM_CMD_STARTED},
  };
  tBTM_SEC_DEV* p = SspLink();
  p->sm4 = BTM_SM4_KNOWN;  // a legacy peer: the table alone decides
  for (const SatRow& r : rows) {
    btm_sec_clr_service_by_psm(kPsm);
    ASSERT_TRUE(BTM_SetSecurityLevel(r.originator, "SAT", kServiceId, BTM_SEC_NONE, kPsm, 0, 0));
    // The level as it stands, even those registration never makes (encryption alone).
    btm_sec_cb.sec_serv_rec[0].security_flags = static_cast<UINT16>(BTM_SEC_SERV_IN_USE | r.level);
    p->sec_flags = static_cast<UINT16>(BTM_SEC_IN_USE | BTM_SEC_NAME_KNOWN | r.flags);
    p->trusted_mask[0] = r.trusted ? (1u << kServiceId) : 0;
    p->p_callback = AccessCb;  // another check runs
    btm_sec_cb.sec_req_pending = FALSE;
    const UINT8 rc = btm_sec_l2cap_access_req(kPeer, kPsm, kAclHandle, r.originator ? BTM_SEC_CONN_ORIGINATOR : 0,
                                              AccessCb, nullptr);
    EXPECT_EQ(rc, r.expected) << "orig " << r.originator << " level 0x" << std::hex << r.level << " flags 0x"
                              << r.flags;
    EXPECT_EQ(btm_sec_cb.sec_req_pending, r.expected == BTM_CMD_STARTED);
  }
  p->p_callback = nullptr;
}

struct UpgradeRow {
  UINT8 key_type;
  UINT8 rmt_io;
  UINT8 loc_io;
  UINT16 required;
  bool originator;
  bool expected;
};

TEST_F(SecAccessTest, LinkKeyUpgradeIsPossibleOnlyForAnUnauthenticatedKeyTheIoCapsCanImprove) {
  const UpgradeRow rows[] = {
      {4, 1, 1, BTM_SEC_IN_MITM, false, true},
      {4, 2, 0, BTM_SEC_IN_MITM, false, true},
      {4, 0, 0, BTM_SEC_IN_MITM, false, false},
      {4, 3, 1, BTM_SEC_IN_MITM, false, false},
      {4, 1, 3, BTM_SEC_IN_MITM, false, false},
      {4, 0, 2, BTM_SEC_OUT_MITM, true, true},
      {4, 0, 2, BTM_SEC_IN_MITM, true, false},  // MITM asked in the other direction
      {5, 1, 1, BTM_SEC_IN_MITM, false, false},  // already authenticated
      {4, 1, 1, 0, false, false},                // no MITM asked
  };
  tBTM_SEC_DEV* p = SspLink();
  for (const UpgradeRow& r : rows) {
    p->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
    p->link_key_type = r.key_type;
    p->rmt_io_caps = r.rmt_io;
    btm_sec_cb.loc_io_caps = r.loc_io;
    p->security_required = r.required;
    EXPECT_EQ(btm_sec_is_upgrade_possible(p, r.originator) != FALSE, r.expected)
        << int(r.key_type) << " " << int(r.rmt_io) << " " << int(r.loc_io);
  }
  p->sec_flags &= static_cast<UINT16>(~BTM_SEC_LINK_KEY_KNOWN);
  EXPECT_TRUE(btm_sec_is_upgrade_possible(p, FALSE)) << "without a key an upgrade counts as possible";

  // An accepted upgrade drops the key, and the next IO capability answer asks for protection.
  p->sec_flags |= BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_AUTHENTICATED;
  p->link_key_type = 4;
  p->rmt_io_caps = 1;
  btm_sec_cb.loc_io_caps = 1;
  p->security_required = BTM_SEC_IN_MITM;
  btm_sec_check_upgrade(p, FALSE);
  ASSERT_FALSE(Calls().sp.empty());
  EXPECT_EQ(Calls().sp.back().first, BTM_SP_UPGRADE_EVT);
  EXPECT_EQ(p->sec_flags & (BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_AUTHENTICATED), 0);
  EXPECT_EQ(p->sm4 & BTM_SM4_UPGRADE, BTM_SM4_UPGRADE);
  IoCapRequest();
  EXPECT_EQ(LastParams(kIoCapReply).back(), BTM_AUTH_SPGB_YES);
}

TEST_F(SecAccessTest, IncomingConnectionsAreRejectedWith0x0FForFourReasons) {
  struct Case {
    const char* what;
    void (*setup)();
    const char* trace;
  };
  const Case cases[] = {
      {"not ready", [] { btu_default_dev.state = 0; }, "connect request when device not ready"},
      {"only paired", [] { BTM_SetPairableMode(TRUE, TRUE); }, "connect request from non-paired device"},
      {"filter", [] { BTM_SecSetConnectFilterCallback([](const BD_ADDR, const DEV_CLASS) -> BOOLEAN { return FALSE; }); },
       "connect request did not pass filter"},
      {"bonding",
       [] {
         btm_sec_cb.pairing_state = BTM_PAIR_STATE_GET_REM_NAME;
         btm_sec_cb.pairing_flags = BTM_PAIR_FLAGS_WE_STARTED_DD;
         bdaddr_copy(btm_sec_cb.pairing_bda, kPeer);
       },
       "reject connect request from bonding device"},
  };
  for (const Case& c : cases) {
    btm_sec_init(BTM_SEC_MODE_SP);
    btu_default_dev.state = 1;
    SentLog().clear();
    c.setup();
    Deliver(0x04, Cat(WireAddr(kPeer), {0x0C, 0x02, 0x5A, 0x01}));
    EXPECT_EQ(LastParams(kRejectConn), Cat(WireAddr(kPeer), {0x0F})) << c.what;
    EXPECT_TRUE(SentCmds(0x0409).empty()) << c.what;
    EXPECT_NE(Trace().find(c.trace), std::string::npos) << c.what;
  }
  EXPECT_EQ(btm_sec_cb.pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT, BTM_PAIR_FLAGS_REJECTED_CONNECT);

  // Accepted: the record remembers the pending connection.
  btm_sec_init(BTM_SEC_MODE_SP);
  SentLog().clear();
  Deliver(0x04, Cat(WireAddr(kPeer), {0x0C, 0x02, 0x5A, 0x01}));
  EXPECT_EQ(SentCmds(0x0409).size(), 1u);
  EXPECT_EQ(Rec()->sm4 & BTM_SM4_CONN_PEND, BTM_SM4_CONN_PEND);
}

TEST_F(SecAccessTest, MultiplexerRequestsQueueWhileBusyAndAnswer10WhenTheLinkIsGone) {
  tBTM_SEC_DEV* p = SspLink();
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "RFC", 20, BTM_SEC_IN_AUTHENTICATE, 3, 3, 5));
  EXPECT_EQ(btm_sec_mx_access_request(kPeer, 3, FALSE, 3, 9, AccessCb, nullptr), BTM_NO_RESOURCES)
      << "no service for channel 9";
  EXPECT_EQ(Calls().access, (std::vector<UINT8>{BTM_MODE_UNSUPPORTED}));
  Calls().access.clear();

  p->sec_state = BTM_SEC_STATE_AUTHENTICATING;
  p->p_callback = AccessCb;
  EXPECT_EQ(btm_sec_mx_access_request(kPeer, 3, FALSE, 3, 5, AccessCb, nullptr), BTM_CMD_STARTED);
  EXPECT_EQ(btm_sec_cb.sec_pending_q.count, 1);
  p->p_callback = nullptr;
  // The link goes: the running check and the queued request both hear 10.
  p->p_callback = AccessCb;
  Disconnected(kAclHandle, 0x13);
  EXPECT_EQ(Calls().access, (std::vector<UINT8>{BTM_ERR_PROCESSING, BTM_ERR_PROCESSING}));
  EXPECT_EQ(btm_sec_cb.sec_pending_q.count, 0);
}

TEST_F(SecAccessTest, MultiplexerRequestThatCannotBeQueuedIsAnswered3) {
  tBTM_SEC_DEV* p = SspLink();
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "RFC", 20, BTM_SEC_IN_AUTHENTICATE, 3, 3, 5));
  p->sec_state = BTM_SEC_STATE_AUTHENTICATING;
  p->p_callback = [](const BD_ADDR, UINT8, void*, UINT8) {};  // another check runs
  std::vector<void*> taken;  // every public buffer
  while (void* b = GKI_getbuf(1)) taken.push_back(b);
  EXPECT_EQ(btm_sec_mx_access_request(kPeer, 3, FALSE, 3, 5, AccessCb, nullptr), BTM_NO_RESOURCES);
  EXPECT_EQ(Calls().access, (std::vector<UINT8>{BTM_NO_RESOURCES})) << "nothing is left to answer it later";
  for (void* b : taken) GKI_freebuf(b);
  p->p_callback = nullptr;
  p->sec_state = BTM_SEC_STATE_IDLE;
}

TEST_F(SecAccessTest, QueuedMultiplexerRequestReplayedWithoutLinkIsAnswered10) {
  tBTM_SEC_DEV* p = SspLink();
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "RFC", 20, BTM_SEC_IN_AUTHENTICATE, 3, 3, 5));
  p->sec_state = BTM_SEC_STATE_AUTHENTICATING;
  p->p_callback = [](const BD_ADDR, UINT8, void*, UINT8) {};  // another check runs
  EXPECT_EQ(btm_sec_mx_access_request(kPeer, 3, FALSE, 3, 5, AccessCb, nullptr), BTM_CMD_STARTED);
  EXPECT_EQ(btm_sec_cb.sec_pending_q.count, 1);
  // The ACL record is gone by the time the queue is replayed.
  btm_acl_removed(kPeer, BT_TRANSPORT_BR_EDR);
  p->sec_state = BTM_SEC_STATE_IDLE;
  p->p_callback = nullptr;
  btm_sec_check_pending_reqs();
  EXPECT_EQ(Calls().access, (std::vector<UINT8>{BTM_ERR_PROCESSING}));
}

TEST_F(SecAccessTest, SetEncryptionQueuesWhileBusyAndTheEncryptionAnswersTheQueuedRequest) {
  tBTM_SEC_DEV* p = SspLink();
  p->sec_flags |= BTM_SEC_AUTHENTICATED;
  const UINT8 action = 1;
  EXPECT_EQ(BTM_SetEncryption(kPeer, BT_TRANSPORT_BR_EDR, AccessCb, const_cast<UINT8*>(&action)), BTM_CMD_STARTED);
  EXPECT_EQ(SentCmds(kSetEncrypt).size(), 1u);
  EXPECT_EQ(p->sec_state, BTM_SEC_STATE_ENCRYPTING);
  EXPECT_EQ(BTM_SetEncryption(kPeer, BT_TRANSPORT_BR_EDR, AccessCb, const_cast<UINT8*>(&action)), BTM_CMD_STARTED);
  EXPECT_EQ(btm_sec_cb.sec_pending_q.count, 1);
  EncryptionChange(0, 1);
  // The queued request hears first (the change answers it), then the running one.
  EXPECT_EQ(Calls().access, (std::vector<UINT8>{BTM_SUCCESS, BTM_SUCCESS}));
  EXPECT_EQ(btm_sec_cb.sec_pending_q.count, 0);
  EXPECT_EQ(BTM_SetEncryption(kPeer, BT_TRANSPORT_BR_EDR, AccessCb, nullptr), BTM_SUCCESS) << "already encrypted";
  const BD_ADDR other = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(BTM_SetEncryption(other, BT_TRANSPORT_BR_EDR, AccessCb, nullptr), BTM_WRONG_MODE);
}

TEST_F(SecAccessTest, OutgoingCheckAuthenticatesAndEncryptsBeforeGranting) {
  tBTM_SEC_DEV* p = SspLink();
  ASSERT_TRUE(BTM_SetSecurityLevel(TRUE, "OUT", kServiceId, BTM_SEC_NONE, kPsm, 0, 0));
  EXPECT_EQ(Check(kPsm, true), BTM_CMD_STARTED);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{kAuthReq}));
  AuthComplete(0);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{kAuthReq, kSetEncrypt}));
  EXPECT_TRUE(Calls().access.empty());
  EncryptionChange(0, 1);
  EXPECT_EQ(Calls().access, (std::vector<UINT8>{BTM_SUCCESS}));
  EXPECT_EQ(p->sec_state, BTM_SEC_STATE_IDLE);
}

TEST_F(SecAccessTest, LegacyPeerDynamicPsmOriginatorAndSharedPsmArePostponed) {
  tBTM_SEC_DEV* p = SspLink();
  p->sm4 = BTM_SM4_KNOWN;
  ASSERT_TRUE(BTM_SetSecurityLevel(TRUE, "OUT", kServiceId, BTM_SEC_OUT_AUTHENTICATE, kPsm, 0, 0));
  EXPECT_EQ(Check(kPsm, true), BTM_SUCCESS);
  EXPECT_NE(Trace().find("in legacy mode - postponed for upper layer"), std::string::npos);
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "MUX_A", 30, BTM_SEC_IN_AUTHENTICATE, 3, 3, 1));
  ASSERT_TRUE(BTM_SetSecurityLevel(FALSE, "MUX_B", 31, BTM_SEC_IN_AUTHENTICATE, 3, 3, 2));
  EXPECT_EQ(Check(3, false), BTM_SUCCESS);
  EXPECT_NE(Trace().find("postponed for multiplexer"), std::string::npos);
  EXPECT_TRUE(SentOpcodes().empty());
}

}  // namespace
}  // namespace sec_test
