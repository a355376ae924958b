// Pairing and link security events, the test playing the controller: bonding over SSP and with a
// PIN, the pairing timer, collisions, missing keys, the encryption key size, security disconnects
// and the out-of-band data block.
#include "sec_fixture.h"

#include "stack/l2cap/l2c_int.h"

namespace sec_test {
namespace {

// 0x1001 is the lowest dynamically assigned PSM, so the service registered on it cannot clash with
// a fixed protocol such as SDP.
constexpr UINT16 kPsm = 0x1001;
constexpr UINT8 kServiceId = 9;

class SecPairingTest : public SecFixture {
 protected:
  // Registers the recording application again with a null p_sp_callback, replacing the one from
  // SetUp. Call it before the first pairing event, so that the stack itself has to answer the SSP
  // requests.
  void WithoutSpCallback() {
    const tBTM_APPL_INFO app = RecordingApp(false);
    BTM_SecRegister(&app);
  }
  // An outgoing check on an SSP link that has started authentication.
  tBTM_SEC_DEV* OutgoingCheckAuthenticating() {
    // SspLink clears the sent log, so the Authentication Request counted by callers afterwards is
    // the one this check sent. The helper uses EXPECT because gtest's ASSERT macros need a
    // function returning void; after a failure it still returns the record.
    tBTM_SEC_DEV* p = SspLink();
    EXPECT_TRUE(BTM_SetSecurityLevel(TRUE, "OUT", kServiceId, BTM_SEC_NONE, kPsm, 0, 0));
    // BTM_CMD_STARTED means the verdict comes later through AccessCb. Calls().access therefore
    // stays empty until an event decides the check, which the callers rely on.
    EXPECT_EQ(btm_sec_l2cap_access_req(kPeer, kPsm, kAclHandle, BTM_SEC_CONN_ORIGINATOR, AccessCb, nullptr),
              BTM_CMD_STARTED);
    EXPECT_EQ(p->sec_state, BTM_SEC_STATE_AUTHENTICATING);
    return p;
  }
  // The peer starts SSP on the link: IO capabilities both ways.
  void PeerStartsSsp(UINT8 peer_io, UINT8 peer_auth) {
    // The response comes first because the peer is the initiator: its requirements are known by
    // the time the controller asks for ours. A bond we start sees the two events in the opposite
    // order.
    IoCapResponse(peer_io, peer_auth);
    IoCapRequest();
  }
  // Counts from the last clearing of the log, which SspLink does at its end; commands sent while
  // the link came up are not included.
  static size_t Count(UINT16 opcode) { return SentCmds(opcode).size(); }
};

// ----- Secure Simple Pairing ------------------------------------------------------------------

TEST_F(SecPairingTest, JustWorksBondWithoutSspCallbackAcceptsAndNotifiesTheKey) {
  WithoutSpCallback();
  tBTM_SEC_DEV* p = SspLink();
  ASSERT_EQ(BTM_SecBond(kPeer, 0, nullptr, nullptr), BTM_CMD_STARTED);
  // The link is already up, so no Create Connection appears. The stored key is deleted before
  // authentication is requested, so the controller cannot reuse an old one.
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{kDeleteStoredKey, kAuthReq}));
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_WAIT_PIN_REQ);

  // The host has no key for the peer, and its negative reply is what makes a controller go on to
  // pairing.
  Deliver(0x17, WireAddr(kPeer));  // Link Key Request
  EXPECT_EQ(Count(kLinkKeyNegReply), 1u);
  IoCapRequest();
  // Dedicated bonding: requirements (0 & 1) | 2... asked with protection by the bonding state.
  EXPECT_EQ(LastParams(kIoCapReply), Cat(WireAddr(kPeer), {BTM_IO_CAP_IO, 0x00, 0x03}));
  // The peer has neither display nor keyboard, so no number can be compared. With no application
  // callback either, the stack has to accept the confirmation by itself.
  IoCapResponse(BTM_IO_CAP_NONE, 0x00);
  UserConfirmRequest(123456);
  EXPECT_EQ(LastParams(kUserConfReply), WireAddr(kPeer)) << "just works is accepted at once";
  SimplePairingComplete(0);
  LinkKeyNotification(HCI_LKEY_TYPE_UNAUTH_COMB);
  EXPECT_EQ(Count(kRmtNameReq), 1u) << "the name is read again before the key is told";
  AuthComplete(0);
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_IDLE);
  EXPECT_EQ(Calls().auth_complete, (std::vector<int>{0}));
  // The link key callback waits for this name, while the authentication result was already
  // reported at Authentication Complete.
  NameComplete(kPeer);
  EXPECT_EQ(Calls().link_key_types, (std::vector<UINT8>{HCI_LKEY_TYPE_UNAUTH_COMB}));
  // With the mask 0x0032, bit 0x20 must stay clear here. The numeric comparison test below uses
  // the same mask and expects that bit set.
  EXPECT_EQ(p->sec_flags & 0x0032, 0x0012) << "authenticated and key known; just works proves nothing";
}

TEST_F(SecPairingTest, NumericComparisonWithMitmOnBothSidesIsNotJustWorksAndAuthenticatesTheKey) {
  tBTM_SEC_DEV* p = SspLink();
  // The recording callback returns this answer for the IO capability events as well, yet the
  // capabilities still go out at once. Here it is the confirmation that is held back until
  // BTM_ConfirmReqReply.
  Calls().sp_answer = BTM_CMD_STARTED;  // the user answers later
  btm_sec_cb.loc_io_caps = BTM_IO_CAP_IO;
  PeerStartsSsp(BTM_IO_CAP_IO, 0x03);
  EXPECT_EQ(LastParams(kIoCapReply), Cat(WireAddr(kPeer), {BTM_IO_CAP_IO, 0x00, 0x03}))
      << "the peer's dedicated bonding is answered with protection";
  UserConfirmRequest(654321);
  ASSERT_EQ(SpEvents(), (std::vector<UINT8>{BTM_SP_IO_RSP_EVT, BTM_SP_IO_REQ_EVT, BTM_SP_CFM_REQ_EVT}));
  // This reference points into the recorded vector, and a further SSP event may reallocate it. It
  // is read here, before Simple Pairing Complete adds another entry.
  const tBTM_SP_CFM_REQ& cfm = Calls().sp.back().second.cfm_req;
  EXPECT_EQ(cfm.num_val, 654321u);
  EXPECT_FALSE(cfm.just_works);
  EXPECT_EQ(Count(kUserConfReply), 0u);
  BTM_ConfirmReqReply(BTM_SUCCESS, kPeer);
  EXPECT_EQ(Count(kUserConfReply), 1u);
  SimplePairingComplete(0);
  // No Authentication Complete is delivered, since the peer asked for the authentication. The key
  // notification has to bring the state back to idle.
  LinkKeyNotification(HCI_LKEY_TYPE_AUTH_COMB);
  EXPECT_EQ(Calls().link_key_types, (std::vector<UINT8>{HCI_LKEY_TYPE_AUTH_COMB}));
  EXPECT_EQ(p->sec_flags & 0x0032, 0x0032);
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_IDLE) << "the peer's bonding ends with its key";
}

// A peer that starts simple pairing stops a running inquiry; the pairing's end lets inquiries
// start again.
TEST_F(SecPairingTest, PeerStartedPairingHoldsInquiriesUntilItEnds) {
  // Static, so the capture-free lambdas below can reach it. It outlives the test body, hence the
  // clear() for repeated runs in one process.
  static std::vector<std::string> inquiry;
  SspLink();
  inquiry.clear();
  btm_sec_seams.btm_inq_stop_on_ssp = [] { inquiry.push_back("stop"); };
  btm_sec_seams.btm_inq_clear_ssp = [] { inquiry.push_back("clear"); };
  Calls().sp_answer = BTM_CMD_STARTED;
  btm_sec_cb.loc_io_caps = BTM_IO_CAP_IO;
  PeerStartsSsp(BTM_IO_CAP_IO, 0x03);
  // PeerStartsSsp delivers two events, but the inquiry is stopped once.
  EXPECT_EQ(inquiry, std::vector<std::string>{"stop"});
  UserConfirmRequest(654321);
  BTM_ConfirmReqReply(BTM_SUCCESS, kPeer);
  SimplePairingComplete(0);
  LinkKeyNotification(HCI_LKEY_TYPE_AUTH_COMB);
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_IDLE);
  EXPECT_EQ(inquiry, (std::vector<std::string>{"stop", "clear"}));
}

TEST_F(SecPairingTest, RefusedConfirmationAndImmediatePasskeyRefusal) {
  tBTM_SEC_DEV* p = SspLink();
  Calls().sp_answer = BTM_NOT_AUTHORIZED;
  PeerStartsSsp(BTM_IO_CAP_IO, 0x01);
  UserConfirmRequest(1);
  EXPECT_EQ(Count(kUserConfNegReply), 1u) << "11 refuses at once";
  EXPECT_EQ(btm_sec_cb.acl_disc_reason, HCI_ERR_HOST_REJECT_SECURITY);
  SimplePairingComplete(HCI_ERR_AUTH_FAILURE);
  // The application hears the end of the pairing even though it refused the confirmation itself,
  // and the link is then dropped with reason 0x05, authentication failure.
  EXPECT_EQ(Calls().sp.back().first, BTM_SP_COMPLT_EVT);
  EXPECT_EQ(Calls().sp.back().second.complt.status, BTM_ERR_PROCESSING);
  EXPECT_EQ(LastParams(kDisconnect), Cat(HandleBytes(kAclHandle), {0x05}));
  EXPECT_EQ(p->sec_flags & BTM_SEC_LINK_KEY_KNOWN, 0);

  // A passkey request answered 11 by the application.
  btm_sec_init(BTM_SEC_MODE_SP);
  // The application has to be registered again after the init, in the same order as in SetUp; the
  // passkey request below is answered by its callback.
  const tBTM_APPL_INFO app = RecordingApp(true);
  BTM_SecRegister(&app);
  SentLog().clear();
  PeerStartsSsp(BTM_IO_CAP_KBDISP, 0x01);
  PasskeyRequest();
  EXPECT_EQ(LastParams(kPasskeyNegReply), WireAddr(kPeer));
  // The refusal does not end the pairing: the state moves on to wait for the controller's result.
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
}

TEST_F(SecPairingTest, PasskeyEntryRepliesTheKeyAndRefusesOneAbove999999) {
  SspLink();
  Calls().sp_answer = BTM_CMD_STARTED;
  PeerStartsSsp(BTM_IO_CAP_OUT, 0x01);
  PasskeyRequest();
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_KEY_ENTRY);
  // 1000000 is the first value that no longer fits in six digits. It is refused although the
  // application passes BTM_SUCCESS.
  BTM_PasskeyReqReply(BTM_SUCCESS, kPeer, 1000000);
  EXPECT_EQ(Count(kPasskeyNegReply), 1u);
  EXPECT_EQ(Count(kPasskeyReply), 0u);
}

TEST_F(SecPairingTest, OutOfBandRequestGoesToTheApplicationAndItsDataToTheController) {
  SspLink();
  Calls().sp_answer = BTM_CMD_STARTED;
  PeerStartsSsp(BTM_IO_CAP_IO, 0x00);
  Deliver(0x35, WireAddr(kPeer));  // Remote OOB Data Request
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP);
  EXPECT_EQ(Calls().sp.back().first, BTM_SP_RMT_OOB_EVT);
  BT_OCTET16 c = {1};
  BT_OCTET16 r = {2};
  BTM_RemoteOobDataReply(BTM_SUCCESS, kPeer, c, r);
  // 0x0430 is the Remote OOB Data Request Reply, the accepting answer. The hash and randomizer it
  // carries are not compared here.
  EXPECT_EQ(SentCmds(0x0430).size(), 1u);
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
}

// ----- Pairing timer --------------------------------------------------------------------------

TEST_F(SecPairingTest, TimerInStateFourRefusesTheConfirmationAndKeepsTheState) {
  SspLink();
  Calls().sp_answer = BTM_CMD_STARTED;
  PeerStartsSsp(BTM_IO_CAP_IO, 0x01);
  UserConfirmRequest(42);
  ASSERT_EQ(PairState(), BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM);
  // The boundary is tested from both sides: nothing is sent after 34 s, and the refusal goes out
  // at 35 s.
  AdvanceSeconds(34);
  EXPECT_EQ(Count(kUserConfNegReply), 0u);
  AdvanceSeconds(1);
  EXPECT_EQ(Count(kUserConfNegReply), 1u);
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_WAIT_NUMERIC_CONFIRM);
}

TEST_F(SecPairingTest, TimerInStateSevenRepliesIoCapsWithDedicatedBondingAndGoesIdle) {
  SspLink();
  // Deferring takes more than returning BTM_CMD_STARTED: the callback also sets oob_data to
  // BTM_OOB_UNKNOWN. Tests that return the same code without it see the reply go out immediately.
  Calls().defer_io_caps = true;
  IoCapRequest();
  ASSERT_EQ(PairState(), BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS);
  EXPECT_EQ(Count(kIoCapReply), 0u);
  AdvanceSeconds(35);
  EXPECT_EQ(LastParams(kIoCapReply), Cat(WireAddr(kPeer), {btm_sec_cb.loc_io_caps, 0x00, 0x03}));
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_IDLE);
}

TEST_F(SecPairingTest, PairingNotAllowedHoldsTheLinkTwoSecondsThenDisconnects) {
  SspLink();
  Calls().sp_answer = BTM_CMD_STARTED;
  PeerStartsSsp(BTM_IO_CAP_IO, 0x01);
  UserConfirmRequest(42);
  // The confirmation is accepted first, so the failure below comes from the controller and not
  // from a refusal by the user.
  BTM_ConfirmReqReply(BTM_SUCCESS, kPeer);
  SimplePairingComplete(HCI_ERR_PAIRING_NOT_ALLOWED);
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_WAIT_DISCONNECT);
  AdvanceSeconds(1);
  EXPECT_EQ(Count(kDisconnect), 0u);
  AdvanceSeconds(1);
  EXPECT_EQ(LastParams(kDisconnect), Cat(HandleBytes(kAclHandle), {0x05}));
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_IDLE);
}

TEST_F(SecPairingTest, BusyAndPairingDisabledRefuseTheIoCapabilityRequest) {
  SspLink();
  BTM_SetPairableMode(FALSE, FALSE);
  IoCapRequest();
  EXPECT_EQ(LastParams(kIoCapNegReply), Cat(WireAddr(kPeer), {HCI_ERR_PAIRING_NOT_ALLOWED}));
  BTM_SetPairableMode(TRUE, FALSE);
  // The state is forced by hand to imitate a running pairing. The log is not cleared in between,
  // but the different reason byte shows that the second reply is a new one.
  btm_sec_cb.pairing_state = BTM_PAIR_STATE_WAIT_AUTH_COMPLETE;
  IoCapRequest();
  EXPECT_EQ(LastParams(kIoCapNegReply), Cat(WireAddr(kPeer), {HCI_ERR_HOST_BUSY_PAIRING}));
  btm_sec_cb.pairing_state = BTM_PAIR_STATE_IDLE;
}

// ----- Link security events ---------------------------------------------------------------------

TEST_F(SecPairingTest, CollisionRetriesOnceAfterTwoSecondsAndALateOneFailsTheCheck) {
  OutgoingCheckAuthenticating();
  AuthComplete(HCI_ERR_LMP_ERR_TRANS_COLLISION);
  EXPECT_EQ(Count(kAuthReq), 1u);
  AdvanceSeconds(1);
  EXPECT_EQ(Count(kAuthReq), 1u);
  AdvanceSeconds(1);
  EXPECT_EQ(Count(kAuthReq), 2u) << "one retry after 2 s";
  EXPECT_TRUE(Calls().access.empty());

  // 500 ms or more after the first collision: no retry, the check hears 10.
  GKI_timer_update(50);
  AuthComplete(HCI_ERR_DIFF_TRANSACTION_COLLISION);
  EXPECT_EQ(Calls().access, (std::vector<UINT8>{BTM_ERR_PROCESSING}));
  // Three seconds exceed the 2 s retry delay, so a retry scheduled by mistake would show up as a
  // third request.
  AdvanceSeconds(3);
  EXPECT_EQ(Count(kAuthReq), 2u);
}

TEST_F(SecPairingTest, MissingKeyOfAnSspPeerIsDroppedAndRetriedOnce) {
  tBTM_SEC_DEV* p = OutgoingCheckAuthenticating();
  // The helper's link never received a key, so the flag is set by hand to give the stack something
  // to drop.
  p->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
  AuthComplete(HCI_ERR_KEY_MISSING);
  EXPECT_EQ(p->sec_flags & BTM_SEC_LINK_KEY_KNOWN, 0);
  // No time is advanced: unlike after a collision, the retry goes out at once. The second failure
  // then ends the check.
  EXPECT_EQ(Count(kAuthReq), 2u);
  EXPECT_TRUE(Calls().access.empty());
  AuthComplete(HCI_ERR_KEY_MISSING);
  EXPECT_EQ(Count(kAuthReq), 2u);
  EXPECT_EQ(Calls().access, (std::vector<UINT8>{BTM_ERR_PROCESSING}));
}

TEST_F(SecPairingTest, CommandDisallowedOnASecuredLinkCountsAsSuccess) {
  tBTM_SEC_DEV* p = OutgoingCheckAuthenticating();
  p->sec_flags |= BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED;
  AuthComplete(HCI_ERR_COMMAND_DISALLOWED);
  EXPECT_EQ(Calls().access, (std::vector<UINT8>{BTM_SUCCESS}));
}

TEST_F(SecPairingTest, ShortEncryptionKeyDisconnectsAndFailsTheCheck) {
  // Static, because the lambda hands out a pointer to it that may be used after this body returns.
  static UINT8 cmds[64];
  cmds[20] = 0x10;  // Read_Encryption_Key_Size
  btm_acl_seams.btm_local_supported_cmds = [] { return static_cast<const UINT8*>(cmds); };
  // The smallest size taken is 7; 6 is refused.
  for (UINT8 size : {16, 7, 6}) {
    Calls().access.clear();
    // From the second round on, the previous link still exists and must go down before SspLink
    // brings up a new one. The inner clear removes anything the disconnection reported.
    if (Rec() != nullptr) {
      Disconnected(kAclHandle, 0x13);
      Calls().access.clear();
    }
    tBTM_SEC_DEV* p = OutgoingCheckAuthenticating();
    AuthComplete(0);
    EncryptionChange(0, 1);
    EXPECT_EQ(LastParams(kReadKeySize), HandleBytes(kAclHandle));
    EXPECT_TRUE(Calls().access.empty()) << "the key size decides";
    // The return parameters are status, handle with the low byte first, then key size. A size of 7
    // completes the check with success; 6 fails it and disconnects.
    CommandComplete(kReadKeySize, Cat(Cat({0x00}, HandleBytes(kAclHandle)), {size}));
    if (size >= 7) {
      EXPECT_EQ(Calls().access, (std::vector<UINT8>{BTM_SUCCESS}));
      EXPECT_EQ(p->br_enc_key_size, size);
      EXPECT_EQ(Count(kDisconnect), 0u);
    } else {
      EXPECT_EQ(Calls().access, (std::vector<UINT8>{BTM_ERR_PROCESSING}));
      EXPECT_EQ(LastParams(kDisconnect), Cat(HandleBytes(kAclHandle), {0x05}));
      EXPECT_EQ(p->sec_flags & BTM_SEC_ENCRYPTED, 0);
    }
  }
}

TEST_F(SecPairingTest, LosingTheBrEdrLinkOfARecordTakingBothDownLeavesTheLeOne) {
  tBTM_SEC_DEV* p = SspLink();
  // Set by hand, so that one record holds a BR/EDR link and an LE link at the same time.
  p->ble_hci_handle = 0x0080;
  EXPECT_EQ(btm_sec_send_hci_disconnect(p, 0x13, kAclHandle), BTM_CMD_STARTED);
  EXPECT_EQ(p->sec_state, BTM_SEC_STATE_DISCONNECTING);
  EXPECT_EQ(btm_sec_send_hci_disconnect(p, 0x13, 0x0080), BTM_CMD_STARTED);
  EXPECT_EQ(p->sec_state, BTM_SEC_STATE_DISCONNECTING_BOTH);
  EXPECT_EQ(btm_sec_send_hci_disconnect(p, 0x13, 0x0080), BTM_CMD_STARTED) << "already on its way";
  EXPECT_EQ(Count(kDisconnect), 2u);
  // Of the two pending disconnections only the BR/EDR one has completed, so the state falls back
  // from both to the LE one, and hci_handle is invalidated.
  Disconnected(kAclHandle, 0x16);
  EXPECT_EQ(p->sec_state, BTM_SEC_STATE_DISCONNECTING_BLE);
  EXPECT_EQ(p->hci_handle, BTM_SEC_INVALID_HANDLE);
}

TEST_F(SecPairingTest, SecurityDisconnectDuringOurBondingWaitsForItsEnd) {
  SspLink();
  ASSERT_EQ(BTM_SecBond(kPeer, 0, nullptr, nullptr), BTM_CMD_STARTED);
  EXPECT_EQ(btm_sec_disconnect(kAclHandle, HCI_ERR_PEER_USER), BTM_BUSY);
  EXPECT_EQ(btm_sec_cb.pairing_flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE, BTM_PAIR_FLAGS_DISC_WHEN_DONE);
  EXPECT_EQ(Count(kDisconnect), 0u);
  AuthComplete(0);
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_IDLE);
  // The link has no channel: it goes once the post-bonding time is over.
  AdvanceSeconds(L2CAP_BONDING_TIMEOUT + 1);
  EXPECT_EQ(LastParams(kDisconnect), Cat(HandleBytes(kAclHandle), {HCI_ERR_PEER_USER}));
}

TEST_F(SecPairingTest, ConnectionFailureCompletesTheCheckWith8ForTimeoutsElse10) {
  struct Row {
    UINT8 status;
    UINT8 expected;
  };
  // Page, connection and LMP response time-outs and the unspecified error count as time-outs.
  for (const Row& r : {Row{0x04, BTM_DEVICE_TIMEOUT}, Row{0x08, BTM_DEVICE_TIMEOUT}, Row{0x1F, BTM_DEVICE_TIMEOUT},
                       Row{0x22, BTM_DEVICE_TIMEOUT}, Row{0x0D, BTM_ERR_PROCESSING}}) {
    tBTM_SEC_DEV* p = btm_find_or_alloc_dev(kPeer);
    // The callback is planted directly in place of a real access check, and each row then expects
    // exactly one result.
    p->p_callback = AccessCb;
    Calls().access.clear();
    btm_sec_connected(kPeer, BTM_SEC_INVALID_HANDLE, r.status, 0);
    EXPECT_EQ(Calls().access, (std::vector<UINT8>{r.expected})) << int(r.status);
  }
}

// ----- PIN pairing ------------------------------------------------------------------------------

TEST_F(SecPairingTest, LegacyBondWithAPinAndNoLinkSendsThePinBeforeTheConnectionCompletes) {
  // SetUp enabled the SSP feature bit and initialised for it. The bit is cleared first, then the
  // security manager is initialised and the application registered again, so that PIN pairing is
  // used.
  btm_acl_default_local_features[0][6] &= static_cast<UINT8>(~0x08);
  btm_sec_init(BTM_SEC_MODE_SERVICE);
  const tBTM_APPL_INFO app = RecordingApp(false);
  BTM_SecRegister(&app);
  const UINT8 pin[] = {'1', '2', '3', '4'};
  ASSERT_EQ(BTM_SecBond(kPeer, 4, pin, nullptr), BTM_CMD_STARTED);
  // With no link yet, authentication is enabled before the connection is created, so the link is
  // authenticated as part of its setup.
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{kDeleteStoredKey, kWriteAuthEnable, kCreateConn}));
  EXPECT_EQ(LastParams(kWriteAuthEnable), Bytes{0x01});
  EXPECT_EQ(btm_sec_cb.acl_disc_reason, 0xFF);
  EXPECT_EQ(Calls().pin, 0) << "the PIN was given";

  PinCodeRequest();  // the controller asks before Connection Complete
  // The PIN field has a fixed size of 16 bytes: 4 digits followed by 12 zeros, with the real
  // length in the byte before it.
  EXPECT_EQ(LastParams(kPinReply), Cat(Cat(WireAddr(kPeer), {0x04}), Cat({'1', '2', '3', '4'}, Bytes(12, 0))));
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
  LinkKeyNotification(HCI_LKEY_TYPE_COMBINATION);
  // LinkComplete is used without a Connection Request because we are the side that pages.
  LinkComplete(kPeer, kAclHandle);
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_IDLE);
  const std::vector<SentPacket> auth = SentCmds(kWriteAuthEnable);
  ASSERT_EQ(auth.size(), 2u);
  // Two opcode bytes and a length byte come first, so index 3 is the first parameter.
  EXPECT_EQ(auth[1].bytes[3], 0x00) << "switched back at idle";
  EXPECT_EQ(Calls().auth_complete, (std::vector<int>{0}));
  EXPECT_EQ(Rec()->sec_flags & BTM_SEC_LINK_KEY_AUTHED, BTM_SEC_LINK_KEY_AUTHED) << "an accepted PIN";
}

TEST_F(SecPairingTest, PinRequestWithTheNameUnknownAsksForTheNameFirst) {
  IncomingLink();
  // Drops the name request made when the link came up; the one counted below belongs to the PIN
  // request.
  SentLog().clear();
  PinCodeRequest();
  EXPECT_EQ(Count(kRmtNameReq), 1u);
  EXPECT_EQ(Calls().pin, 0);
  EXPECT_EQ(PairState(), BTM_PAIR_STATE_WAIT_LOCAL_PIN);
  NameComplete(kPeer, 0, "Legacy");
  EXPECT_EQ(Calls().pin, 1);
  EXPECT_EQ(Rec()->sm4, BTM_SM4_KNOWN);
  const UINT8 pin[] = {'0', '0', '0', '0'};
  BTM_PINCodeReply(kPeer, BTM_SUCCESS, 4, pin, nullptr);
  EXPECT_EQ(Count(kPinReply), 1u);
  EXPECT_EQ(btm_sec_cb.acl_disc_reason, HCI_SUCCESS);
}

TEST_F(SecPairingTest, BondWhileAnotherPairingRunsIsRefused) {
  btm_sec_cb.pairing_state = BTM_PAIR_STATE_WAIT_AUTH_COMPLETE;
  EXPECT_EQ(BTM_SecBond(kPeer, 0, nullptr, nullptr), BTM_WRONG_MODE);
  btm_sec_cb.pairing_state = BTM_PAIR_STATE_IDLE;
}

// ----- Out-of-band block --------------------------------------------------------------------------

TEST_F(SecPairingTest, OobBlockBuildAndRead) {
  UINT8 block[64];
  BT_OCTET16 c;
  BT_OCTET16 r;
  for (int i = 0; i < 16; ++i) {
    c[i] = static_cast<UINT8>(i);
    // The randomizer starts at 0x80 and the hash at 0, so the first byte tells which of them was
    // read.
    r[i] = static_cast<UINT8>(0x80 + i);
  }
  // The smallest block takes 8 bytes, 2 for the length and 6 for the address, so a limit of 7
  // yields nothing.
  EXPECT_EQ(BTM_BuildOobData(block, 7, c, r, 0), 0);
  std::memset(block, 0, sizeof(block));
  // 26 is an exact fit: 8 bytes of header and address plus 18 for the hash (length, type, 16 data
  // bytes). The randomizer would need 18 more.
  ASSERT_EQ(BTM_BuildOobData(block, 26, c, r, 0), 26);
  EXPECT_EQ(block[0], 26);
  EXPECT_EQ(block[1], 0);
  // A structure's length counts its type byte but not itself: 1 + 16 = 17. The block length in
  // bytes 0 and 1 does include itself.
  EXPECT_EQ(block[8], 17);
  EXPECT_EQ(block[9], BTM_EIR_OOB_SSP_HASH_C_TYPE);
  UINT8 len = 0xFF;
  UINT8* p = BTM_ReadOobData(block, BTM_EIR_OOB_SSP_HASH_C_TYPE, &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(std::memcmp(p, c, 16), 0);
  EXPECT_EQ(BTM_ReadOobData(block, BTM_EIR_OOB_SSP_RAND_R_TYPE, &len), nullptr) << "no room was left for it";
  EXPECT_EQ(len, 0);
  // The address has no length or type byte of its own; it sits at offset 2, and the type passed in
  // merely selects it.
  EXPECT_EQ(BTM_ReadOobData(block, BTM_EIR_OOB_BD_ADDR_TYPE, &len), block + 2);
  EXPECT_EQ(len, 6);

  // 8 + 18 + 18 + 5 = 49, where the class of device takes 3 bytes plus its length and type.
  ASSERT_EQ(BTM_BuildOobData(block, 64, c, r, 0), 49) << "address, hash, randomizer, class";
  p = BTM_ReadOobData(block, BTM_EIR_OOB_SSP_RAND_R_TYPE, &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0x80);

  // A length field of 7 is too short for the address.
  block[0] = 7;
  EXPECT_EQ(BTM_ReadOobData(block, BTM_EIR_OOB_BD_ADDR_TYPE, &len), nullptr);
  EXPECT_EQ(len, 0);
  // A zero-length structure ends the walk (no type byte to skip).
  UINT8 odd[12] = {12, 0, 1, 2, 3, 4, 5, 6, 0, 0x0E, 1, 0x0F};
  EXPECT_EQ(BTM_ReadOobData(odd, 0x0E, &len), nullptr);
  // A structure longer than the block ends it too.
  UINT8 cut[12] = {12, 0, 1, 2, 3, 4, 5, 6, 9, 0x0E, 1, 2};
  EXPECT_EQ(BTM_ReadOobData(cut, 0x0E, &len), nullptr);
}

}  // namespace
}  // namespace sec_test
