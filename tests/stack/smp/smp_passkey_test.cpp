// SMP against a scripted peer: the range of a passkey the user enters and the TK it gives, the
// passkey we display from the controller's random bytes, Secure Connections passkey entry's 20
// rounds worked out here from the Core definitions (f4 with bit i of the passkey in round i), a
// keypress bit that comes without Secure Connections, L2CAP refusing SMP's channel, a confirm that
// comes before ours exists, Secure Connections only against a legacy peer, a Pairing Request ahead
// of the connection, legacy KeyboardDisplay on both sides, and what the trace decoder and GATT are
// told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#include "stack/smp/smp_int.h"
#include "tests/stack/smp/smp_fixture.h"

namespace {

using namespace smp_test;

constexpr UINT8 kAuthMitmBond = SMP_AUTH_BOND | SMP_AUTH_YN_BIT;
constexpr UINT8 kAuthScMitmBond = kAuthMitmBond | SMP_SC_SUPPORT_BIT;
constexpr UINT8 kSecModeScOnly = 6;

int Count(const std::vector<UINT8>& v, UINT8 x) { return static_cast<int>(std::count(v.begin(), v.end(), x)); }

// The TK of a passkey: its value least significant byte first, zero-padded to 16 bytes.
void PasskeyTk(UINT32 passkey, BT_OCTET16 tk) {
  std::memset(tk, 0, 16);
  for (int i = 0; i < 4; ++i) tk[i] = static_cast<UINT8>(passkey >> (8 * i));
}

class SmpPasskeyTest : public SmpFixture {
 protected:
  // Master, legacy: up to the passkey request our user answers (the peer displays it).
  void StartLegacyEntryAsMaster() {
    app().io = {SMP_IO_CAP_IN, 0, kAuthMitmBond, 16, 0x07, 0x07};
    peer_ = Peer{SMP_IO_CAP_OUT, 0, kAuthMitmBond, 16, 0x07, 0x07, {}, {}};
    UpLink(HCI_ROLE_MASTER);
    ClearLog();
    ASSERT_EQ(SMP_Pair(kPeer), SMP_STARTED);
    AnswerRands();
    preq_ = LastPdu(0x01);
    pres_ = PairCmd(0x02, peer_);
    PeerPdu(pres_);
    ASSERT_EQ(Count(app().events, BTM_LE_KEY_REQ_EVT), 1);
    EXPECT_TRUE(SentPdus().size() == 1u);  // only our Pairing Request: the confirm waits for the user
  }

  Peer peer_;
  Bytes preq_, pres_;
};

TEST_F(SmpPasskeyTest, PasskeyAboveSixDigitsOrARefusalFailsWithPasskeyEntryFailed) {
  struct Case {
    UINT32 passkey;
    UINT8 res;
  };
  for (const Case c : {Case{1000000, SMP_SUCCESS}, Case{0xFFFFFFFF, SMP_SUCCESS}, Case{123456, SMP_PASSKEY_ENTRY_FAIL}}) {
    SCOPED_TRACE(c.passkey);
    app().completions.clear();
    app().events.clear();
    StartLegacyEntryAsMaster();
    ClearLog();
    SMP_PasskeyReply(kPeer, c.res, c.passkey);
    AnswerRands();
    EXPECT_EQ(SentPdus(), std::vector<Bytes>({{0x05, SMP_PASSKEY_ENTRY_FAIL}}));
    ASSERT_EQ(app().completions.size(), 1u);
    EXPECT_EQ(app().completions[0].reason, SMP_PASSKEY_ENTRY_FAIL);
    EXPECT_EQ(smp_cb.state, SMP_ST_IDLE);
  }
}

TEST_F(SmpPasskeyTest, LargestPasskeyBecomesTheTkOfTheConfirmAndTheStk) {
  constexpr UINT32 kPasskey = 999999;
  StartLegacyEntryAsMaster();
  ClearLog();
  SMP_PasskeyReply(kPeer, SMP_SUCCESS, kPasskey);
  AnswerRands();
  const Bytes our_confirm = LastPdu(0x03);
  ASSERT_EQ(our_confirm.size(), 17u);
  BT_OCTET16 tk;
  PasskeyTk(kPasskey, tk);
  const BT_OCTET16 srand = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x60};
  BT_OCTET16 peer_confirm, expected;
  PeerC1(tk, srand, preq_, pres_, true, peer_confirm);
  PeerPdu(With16(0x03, peer_confirm));
  const Bytes mrand = LastPdu(0x04);
  ASSERT_EQ(mrand.size(), 17u);
  PeerC1(tk, mrand.data() + 1, preq_, pres_, true, expected);
  EXPECT_EQ(Bytes(our_confirm.begin() + 1, our_confirm.end()), Bytes(expected, expected + 16));
  PeerPdu(With16(0x04, srand));
  const auto enc = SentCmds(OP_LE_START_ENC);
  ASSERT_EQ(enc.size(), 1u);
  BT_OCTET16 stk;
  ASSERT_TRUE(smp_calc_s1(tk, srand, mrand.data() + 1, stk));
  EXPECT_EQ(Bytes(enc[0].bytes.begin() + 15, enc[0].bytes.end()), Bytes(stk, stk + 16));
  EXPECT_TRUE(app().completions.empty());
}

// Every PDU both ways reaches the trace decoder as it is on the air.
std::vector<std::pair<Bytes, UINT8>>& decoded() {
  static std::vector<std::pair<Bytes, UINT8>> d;
  return d;
}
void Decode(BT_HDR* p_buf, UINT8 is_rcvd) {
  const UINT8* p = reinterpret_cast<const UINT8*>(p_buf + 1) + p_buf->offset;
  decoded().emplace_back(Bytes(p, p + p_buf->len), is_rcvd);
}

TEST_F(SmpPasskeyTest, EveryPduSentAndReceivedReachesTheTraceDecoder) {
  decoded().clear();
  SMP_RegisterDecoder(Decode);
  StartLegacyEntryAsMaster();
  SMP_RegisterDecoder(nullptr);
  EXPECT_EQ(decoded(), (std::vector<std::pair<Bytes, UINT8>>{{preq_, 0}, {pres_, 1}}));
}

// GATT hears of every encryption change of an LE link.
std::vector<Bytes>& gatt_told() {
  static std::vector<Bytes> t;
  return t;
}

TEST_F(SmpPasskeyTest, EncryptionChangeOfTheLinkIsToldToGatt) {
  gatt_told().clear();
  btm_ble_gatt_seams.notify_enc_complete = [](const BD_ADDR bda) { gatt_told().emplace_back(bda, bda + 6); };
  StartLegacyEntryAsMaster();
  SMP_PasskeyReply(kPeer, SMP_SUCCESS, 0);
  AnswerRands();
  BT_OCTET16 tk{};
  const BT_OCTET16 srand = {1};
  BT_OCTET16 peer_confirm;
  PeerC1(tk, srand, preq_, pres_, true, peer_confirm);
  PeerPdu(With16(0x03, peer_confirm));
  PeerPdu(With16(0x04, srand));
  ASSERT_EQ(SentCmds(OP_LE_START_ENC).size(), 1u);
  EXPECT_TRUE(gatt_told().empty());
  EncryptionChange(0);
  btm_ble_gatt_seams_reset();
  EXPECT_EQ(gatt_told(), std::vector<Bytes>({Bytes(kPeer, kPeer + 6)}));
}

// The passkey we display comes from one LE Rand: its low 20 bits, halved once when above 999999.
struct ShownCase {
  const char* name;
  Bytes rand;
  UINT32 shown;
};
void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }

class SmpPasskeyShownTest : public SmpFixture, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(SmpPasskeyShownTest, DisplayedPasskeyIsMaskedAndHalvedOnce) {
  app().io = {SMP_IO_CAP_OUT, 0, kAuthMitmBond, 16, 0x07, 0x07};
  const Peer peer{SMP_IO_CAP_IN, 0, kAuthMitmBond, 16, 0x07, 0x07, {}, {}};
  UpLink(HCI_ROLE_MASTER);
  ClearLog();
  ASSERT_EQ(SMP_Pair(kPeer), SMP_STARTED);
  AnswerRands();
  const Bytes preq = LastPdu(0x01);
  scripted_rands_ = {GetParam().rand};
  const Bytes pres = PairCmd(0x02, peer);
  PeerPdu(pres);
  ASSERT_EQ(app().numbers.size(), 1u);
  EXPECT_EQ(app().numbers[0], GetParam().shown);
  // The confirm we send is made with that passkey as the TK.
  const Bytes our_confirm = LastPdu(0x03);
  ASSERT_EQ(our_confirm.size(), 17u);
  BT_OCTET16 tk, peer_confirm;
  PasskeyTk(GetParam().shown, tk);
  const BT_OCTET16 srand = {7};
  PeerC1(tk, srand, preq, pres, true, peer_confirm);
  PeerPdu(With16(0x03, peer_confirm));
  const Bytes mrand = LastPdu(0x04);
  ASSERT_EQ(mrand.size(), 17u);
  BT_OCTET16 expected;
  PeerC1(tk, mrand.data() + 1, preq, pres, true, expected);
  EXPECT_EQ(Bytes(our_confirm.begin() + 1, our_confirm.end()), Bytes(expected, expected + 16));
}

INSTANTIATE_TEST_SUITE_P(
    Rands, SmpPasskeyShownTest,
    ::testing::Values(ShownCase{"AllTwentyBitsSet", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 524287},
                      ShownCase{"OneMillion", {0x40, 0x42, 0x0F, 0x00, 0, 0, 0, 0}, 500000},
                      ShownCase{"LargestSixDigits", {0x3F, 0x42, 0x0F, 0xF0, 0, 0, 0, 0}, 999999},
                      ShownCase{"UpperBitsIgnored", {0x45, 0x23, 0xF1, 0xFF, 0, 0, 0, 0}, 0x12345}),
    [](const ::testing::TestParamInfo<ShownCase>& i) { return std::string(i.param.name); });

TEST_F(SmpPasskeyTest, KeypressBitWithoutSecureConnectionsIsDropped) {
  app().io = {SMP_IO_CAP_KBDISP, 0, kAuthScMitmBond | SMP_KP_SUPPORT_BIT, 16, 0x07, 0x07};
  UpLink(HCI_ROLE_SLAVE);
  ClearLog();
  const Peer master{SMP_IO_CAP_IN, 0, kAuthMitmBond | SMP_KP_SUPPORT_BIT, 16, 0x07, 0x07, {}, {}};
  PeerPdu(PairCmd(0x01, master));
  ASSERT_EQ(LastPdu(0x02).size(), 7u);
  EXPECT_EQ(smp_cb.peer_auth_req, kAuthMitmBond);
  // Legacy passkey entry, the master's user types what we display: no keypress notifications.
  EXPECT_EQ(smp_cb.selected_association_model, SMP_MODEL_KEY_NOTIF);
  EXPECT_EQ(smp_cb.le_sc_kp_notif_is_used, FALSE);
  EXPECT_EQ(app().numbers.size(), 1u);
}

TEST_F(SmpPasskeyTest, L2capRefusingTheChannelFailsTheStartWithInternalError) {
  UpLink(HCI_ROLE_MASTER);
  tL2C_LCB* p_lcb = l2cu_find_lcb_by_bd_addr(kPeer, BT_TRANSPORT_LE);
  ASSERT_NE(p_lcb, nullptr);
  const UINT8 mask = p_lcb->peer_chnl_mask[0];
  p_lcb->peer_chnl_mask[0] = static_cast<UINT8>(mask & ~(1u << L2CAP_SMP_CID));
  ClearLog();
  EXPECT_EQ(SMP_Pair(kPeer), SMP_PAIR_INTERNAL_ERR);
  EXPECT_TRUE(SentPdus().empty());
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, SMP_PAIR_INTERNAL_ERR);
  EXPECT_EQ(smp_cb.state, SMP_ST_IDLE);
  // Nothing is left pending: the next attempt starts.
  p_lcb->peer_chnl_mask[0] = mask;
  EXPECT_EQ(SMP_Pair(kPeer), SMP_STARTED);
}

// Secure Connections passkey entry as master: we enter what the peer displays.
class SmpScPasskeyTest : public SmpFixture {
 protected:
  static constexpr UINT32 kPasskey = 0x5A5A5;  // its bits read backwards give another number
  void SetUp() override {
    SmpFixture::SetUp();
    for (int i = 0; i < 32; ++i) priv_[i] = static_cast<UINT8>(0x40 + i);
    smp_p256_public_key(priv_, px_, py_);
    app().io = {SMP_IO_CAP_IN, 0, kAuthScMitmBond, 16, 0x07, 0x07};
  }
  // Up to the first commitment; false when it did not come.
  bool StartToFirstCommitment() {
    UpLink(HCI_ROLE_MASTER);
    ClearLog();
    if (SMP_Pair(kPeer) != SMP_STARTED) return false;
    AnswerRands();
    preq_ = LastPdu(0x01);
    PeerPdu(PairCmd(0x02, peer_));
    our_key_ = LastPdu(0x0C);
    if (our_key_.size() != 65u) return false;
    Bytes key = {0x0C};
    key.insert(key.end(), px_, px_ + 32);
    key.insert(key.end(), py_, py_ + 32);
    PeerPdu(key);
    if (Count(app().events, BTM_LE_KEY_REQ_EVT) != 1) return false;
    ClearLog();
    SMP_PasskeyReply(kPeer, SMP_SUCCESS, kPasskey);
    AnswerRands();
    return LastPdu(0x03).size() == 17u;
  }
  // The peer's nonce of round i.
  static void PeerNonce(int i, BT_OCTET16 nb) {
    for (int k = 0; k < 16; ++k) nb[k] = static_cast<UINT8>(0xB0 + i + k);
  }

  BT_OCTET32 priv_, px_, py_;
  Peer peer_{SMP_IO_CAP_OUT, 0, kAuthScMitmBond, 16, 0x07, 0x07, {}, {}};
  Bytes preq_, our_key_;
};

TEST_F(SmpScPasskeyTest, TwentyRoundsCommitToThePasskeyBitZeroFirstThenTheChecksAndLtkUseIt) {
  ASSERT_TRUE(StartToFirstCommitment());
  const UINT8* pka = our_key_.data() + 1;
  Bytes na;
  BT_OCTET16 nb;
  int confirms = 0;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const UINT8 ri = static_cast<UINT8>(0x80 | ((kPasskey >> i) & 1));
    const Bytes ca = LastPdu(0x03);
    ASSERT_EQ(ca.size(), 17u);
    confirms += Count(SentCodes(), 0x03);
    // Cb = f4(PKb, PKa, Nb, r_i); then our nonce opens Ca = f4(PKa, PKb, Na, r_i).
    PeerNonce(i, nb);
    BT_OCTET16 cb, expected;
    ASSERT_TRUE(smp_calc_f4(px_, pka, nb, ri, cb));
    ClearLog();
    PeerPdu(With16(0x03, cb));
    na = LastPdu(0x04);
    ASSERT_EQ(na.size(), 17u);
    ASSERT_TRUE(smp_calc_f4(pka, px_, na.data() + 1, ri, expected));
    ASSERT_EQ(Bytes(ca.begin() + 1, ca.end()), Bytes(expected, expected + 16));
    ClearLog();
    PeerPdu(With16(0x04, nb));
  }
  EXPECT_EQ(confirms, 20);
  EXPECT_EQ(Count(SentCodes(), 0x03), 0);
  // The DHKey checks take the passkey as r: Ea = f6(MacKey, Na, Nb, rb, IOcapA, A, B).
  BT_OCTET32 dhkey;
  ASSERT_TRUE(smp_p256_dhkey(priv_, pka, our_key_.data() + 33, dhkey));
  BD_ADDR local;
  BTM_GetLocalDeviceAddr(local);
  BT_OCTET16 mac_key, ltk, r, ea, eb;
  ASSERT_TRUE(smp_calc_f5(dhkey, na.data() + 1, nb, 0, local, 0, kPeer, mac_key, ltk));
  PasskeyTk(kPasskey, r);
  const UINT8 iocap_a[3] = {preq_[1], preq_[2], preq_[3]};
  const UINT8 iocap_b[3] = {peer_.io_cap, peer_.oob, peer_.auth};
  ASSERT_TRUE(smp_calc_f6(mac_key, na.data() + 1, nb, r, iocap_a, 0, local, 0, kPeer, ea));
  ASSERT_TRUE(smp_calc_f6(mac_key, nb, na.data() + 1, r, iocap_b, 0, kPeer, 0, local, eb));
  EXPECT_EQ(LastPdu(0x0D), With16(0x0D, ea));
  PeerPdu(With16(0x0D, eb));
  const auto enc = SentCmds(OP_LE_START_ENC);
  ASSERT_EQ(enc.size(), 1u);
  EXPECT_EQ(Bytes(enc[0].bytes.begin() + 15, enc[0].bytes.end()), Bytes(ltk, ltk + 16));
  EncryptionChange(0);
  PeerPdu(With16(0x08, nb));
  PeerPdu({0x09, 0x00, kPeer[5], kPeer[4], kPeer[3], kPeer[2], kPeer[1], kPeer[0]});
  PeerPdu(With16(0x0A, nb));
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, 0);
  EXPECT_EQ(app().completions[0].sec_level, SMP_SEC_AUTHENTICATED);
}

TEST_F(SmpScPasskeyTest, PeerCommittingToAnotherBitFailsTheConfirmCheck) {
  ASSERT_TRUE(StartToFirstCommitment());
  // Round 0 with bit 19 of the passkey (0) where bit 0 (1) belongs.
  BT_OCTET16 nb, cb;
  PeerNonce(0, nb);
  ASSERT_TRUE(smp_calc_f4(px_, our_key_.data() + 1, nb, 0x80, cb));
  PeerPdu(With16(0x03, cb));
  ASSERT_EQ(LastPdu(0x04).size(), 17u);
  ClearLog();
  PeerPdu(With16(0x04, nb));
  EXPECT_EQ(SentPdus(), std::vector<Bytes>({{0x05, SMP_CONFIRM_VALUE}}));
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, SMP_CONFIRM_VALUE);
}

TEST_F(SmpPasskeyTest, ConfirmReachingTheSlaveBeforeItsOwnValueIsAnsweredOnceThatExists) {
  UpLink(HCI_ROLE_SLAVE);
  ClearLog();
  const Peer master;
  const Bytes preq = PairCmd(0x01, master);
  // The controller holds back its random bytes: our confirm value cannot exist yet.
  l2c_rcv_acl_packet(MakeAcl(AclFrame(kLeHandle, L2CAP_SMP_CID, preq)));
  const Bytes pres = LastPdu(0x02);
  ASSERT_EQ(pres.size(), 7u);
  const BT_OCTET16 mrand = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
  BT_OCTET16 mconfirm;
  PeerC1(master.tk, mrand, preq, pres, false, mconfirm);
  l2c_rcv_acl_packet(MakeAcl(AclFrame(kLeHandle, L2CAP_SMP_CID, With16(0x03, mconfirm))));
  EXPECT_TRUE(LastPdu(0x03).empty());
  EXPECT_TRUE(app().completions.empty());
  AnswerRands();
  const Bytes sconfirm = LastPdu(0x03);
  ASSERT_EQ(sconfirm.size(), 17u);
  PeerPdu(With16(0x04, mrand));
  const Bytes srand = LastPdu(0x04);
  ASSERT_EQ(srand.size(), 17u);
  BT_OCTET16 expected;
  PeerC1(master.tk, srand.data() + 1, preq, pres, false, expected);
  EXPECT_EQ(Bytes(sconfirm.begin() + 1, sconfirm.end()), Bytes(expected, expected + 16));
  EXPECT_TRUE(app().completions.empty());
}

TEST_F(SmpPasskeyTest, SecureConnectionsOnlyMasterRefusesALegacyPeer) {
  const UINT8 mode = btm_sec_cb.security_mode;
  btm_sec_cb.security_mode = kSecModeScOnly;
  UpLink(HCI_ROLE_MASTER);
  ClearLog();
  ASSERT_EQ(SMP_Pair(kPeer), SMP_STARTED);
  AnswerRands();
  // Our request asks for Secure Connections even though the application did not.
  const Bytes preq = LastPdu(0x01);
  ASSERT_EQ(preq.size(), 7u);
  EXPECT_NE(preq[3] & SMP_SC_SUPPORT_BIT, 0);
  ClearLog();
  PeerPdu(PairCmd(0x02, Peer{}));
  btm_sec_cb.security_mode = mode;
  EXPECT_EQ(SentPdus(), std::vector<Bytes>({{0x05, SMP_AUTH_REQUIREMENT}}));
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, SMP_AUTH_REQUIREMENT);
}

TEST_F(SmpPasskeyTest, PairingRequestAheadOfTheConnectionCompleteWaitsForTheLink) {
  ClearLog();
  const Bytes preq = PairCmd(0x01, Peer{});
  l2c_rcv_acl_packet(MakeAcl(AclFrame(kLeHandle, L2CAP_SMP_CID, preq)));
  EXPECT_TRUE(SentPdus().empty());
  UpLink(HCI_ROLE_SLAVE);
  EXPECT_EQ(LastPdu(0x02).size(), 7u);
  EXPECT_EQ(bdaddr_cmp(smp_cb.pairing_bda, kPeer), 0);
}

// Legacy pairing with MITM, both sides KeyboardDisplay: the master displays the passkey (model 3),
// the slave's user enters it (model 1).
class SmpKeyboardDisplayTest : public SmpFixture, public ::testing::WithParamInterface<UINT8> {};

TEST_P(SmpKeyboardDisplayTest, LegacyMasterDisplaysAndSlaveEnters) {
  const bool master = GetParam() == HCI_ROLE_MASTER;
  app().io = {SMP_IO_CAP_KBDISP, 0, kAuthMitmBond, 16, 0x07, 0x07};
  const Peer peer{SMP_IO_CAP_KBDISP, 0, kAuthMitmBond, 16, 0x07, 0x07, {}, {}};
  UpLink(GetParam());
  ClearLog();
  if (master) {
    ASSERT_EQ(SMP_Pair(kPeer), SMP_STARTED);
    AnswerRands();
    PeerPdu(PairCmd(0x02, peer));
  } else {
    PeerPdu(PairCmd(0x01, peer));
  }
  EXPECT_EQ(smp_cb.selected_association_model, master ? SMP_MODEL_KEY_NOTIF : SMP_MODEL_PASSKEY);
  EXPECT_EQ(app().numbers.size(), master ? 1u : 0u);
  EXPECT_EQ(Count(app().events, BTM_LE_KEY_REQ_EVT), master ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Roles, SmpKeyboardDisplayTest, ::testing::Values(HCI_ROLE_MASTER, HCI_ROLE_SLAVE),
                         [](const ::testing::TestParamInfo<UINT8>& i) {
                           return std::string(i.param == HCI_ROLE_MASTER ? "Master" : "Slave");
                         });

}  // namespace
