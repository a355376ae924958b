// SMP against a scripted peer on CID 6: legacy pairing as master and as slave with the keys
// distributed both ways, the checks of received PDUs, and the failures (reasons, timer, lost link,
// a second device, the completion waiting for the last PDU).
#include <gtest/gtest.h>

#include "stack/btm/btm_sec_int.h"
#include "stack/smp/smp_int.h"
#include "tests/stack/smp/smp_fixture.h"

namespace {

using namespace smp_test;

class SmpPairingTest : public SmpFixture {
 protected:
  // Master: SMP_Pair up to our Pairing Request; returns it.
  Bytes StartAsMaster(bool up_link = true) {
    // Pass false when the link is already up, so that one link can serve several pairings in a
    // row.
    if (up_link) UpLink(HCI_ROLE_MASTER);
    // Also restarts the scan for unanswered LE Rand commands; clearing the log alone would leave
    // the scan index past the new entries.
    ClearLog();
    EXPECT_EQ(SMP_Pair(kPeer), SMP_STARTED);
    AnswerRands();
    const Bytes req = LastPdu(0x01);
    EXPECT_EQ(req.size(), 7u);
    // Seven zero bytes let a caller index any field of the request; the failure is already
    // recorded above.
    if (req.size() != 7u) return Bytes(7, 0);
    return req;
  }

  // Legacy Just Works as master through the STK; returns the STK our LE Start Encryption carried.
  Bytes MasterLegacyToEncryption(const Peer& peer) {
    const Bytes preq = StartAsMaster();
    // Both PDUs are kept whole, code byte included, because c1 is computed over the complete
    // request and response.
    const Bytes pres = PairCmd(0x02, peer);
    PeerPdu(pres);
    const Bytes our_confirm = LastPdu(0x03);
    EXPECT_EQ(our_confirm.size(), 17u);
    // An empty result tells the caller that the pairing did not get this far; tests check it
    // before going on.
    if (our_confirm.size() != 17u) return {};
    BT_OCTET16 srand = {0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x50};
    BT_OCTET16 peer_confirm;
    // The peer's confirm must be a real one over srand, since we check it when srand is revealed
    // below.
    PeerC1(peer.tk, srand, preq, pres, true, peer_confirm);
    PeerPdu(With16(0x03, peer_confirm));
    const Bytes mrand = LastPdu(0x04);
    EXPECT_EQ(mrand.size(), 17u);
    if (mrand.size() != 17u) return {};
    // Our confirm value is c1 over the random we revealed.
    BT_OCTET16 expected;
    // The + 1 skips the PDU code byte, leaving the 16 bytes of the random value.
    PeerC1(peer.tk, mrand.data() + 1, preq, pres, true, expected);
    EXPECT_EQ(Bytes(our_confirm.begin() + 1, our_confirm.end()), Bytes(expected, expected + 16));
    PeerPdu(With16(0x04, srand));
    const auto enc = SentCmds(OP_LE_START_ENC);
    EXPECT_EQ(enc.size(), 1u);
    if (enc.empty()) return {};
    // Handle, rand 0, ediv 0, STK.
    EXPECT_EQ(Bytes(enc[0].bytes.begin() + 5, enc[0].bytes.begin() + 15), Bytes(10, 0));
    BT_OCTET16 stk;
    // s1 takes the slave's random first and the master's second, whichever side we play; swapped,
    // they would give another key.
    EXPECT_TRUE(smp_calc_s1(peer.tk, srand, mrand.data() + 1, stk));
    // Cuts the key to the negotiated size. The peer's size stands for it because the application
    // offers 16 by default, so the smaller of the two is the peer's.
    smp_mask_enc_key(peer.key_size, stk);
    // In the HCI command the opcode takes bytes 0-1, the length 2, the handle 3-4, rand 5-12 and
    // EDIV 13-14, so the key starts at byte 15.
    EXPECT_EQ(Bytes(enc[0].bytes.begin() + 15, enc[0].bytes.end()), Bytes(stk, stk + 16));
    return Bytes(enc[0].bytes.begin() + 15, enc[0].bytes.end());
  }

  // Legacy Just Works as slave through our LTK reply with the STK.
  void SlaveLegacyToLtkReply(const Peer& master) {
    UpLink(HCI_ROLE_SLAVE);
    ClearLog();
    const Bytes preq = PairCmd(0x01, master);
    PeerPdu(preq);
    const Bytes pres = LastPdu(0x02);
    const BT_OCTET16 mrand = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    BT_OCTET16 mconfirm;
    PeerC1(master.tk, mrand, preq, pres, false, mconfirm);
    // The order matters: the master commits with its confirm before it reveals mrand, and our
    // slave checks one against the other.
    PeerPdu(With16(0x03, mconfirm));
    PeerPdu(With16(0x04, mrand));
    const BT_OCTET8 zero = {};
    // Rand 0 and EDIV 0 ask for the STK of the running pairing; a stored LTK is asked for by the
    // values distributed with it.
    LtkRequest(zero, 0);
    // A fatal failure here returns from this helper only; the calling test still runs on.
    ASSERT_EQ(SentCmds(OP_LE_LTK_REPLY).size(), 1u);
  }

  // Looks the record up afresh at each call, so a test sees it as the last event left it.
  tBTM_SEC_DEV* Rec() { return btm_find_dev(kPeer); }
};

// The peer's five key PDUs, in the order it sends them.
const BT_OCTET16 kPeerLtk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The three keys start at 0x01, 0xA0 and 0xC0 and share no byte value, so a key stored in the
// wrong field shows up in the comparison.
const BT_OCTET16 kPeerIrk = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                             0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
const BT_OCTET16 kPeerCsrk = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                              0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
// Tests send these by index, so the order is part of the contract: 0 LTK, 1 EDIV and Rand, 2 IRK,
// 3 identity address, 4 CSRK.
std::vector<Bytes> PeerKeyPdus() {
  const auto with16 = [](UINT8 code, const BT_OCTET16 v) {
    Bytes b = {code};
    b.insert(b.end(), v, v + 16);
    return b;
  };
  // Multi-byte values travel least significant byte first: 0x34, 0x12 is EDIV 0x1234, and the
  // address goes out from kPeer[5] down to kPeer[0].
  return {with16(0x06, kPeerLtk),
          {0x07, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8},
          with16(0x08, kPeerIrk),
          {0x09, 0x00, kPeer[5], kPeer[4], kPeer[3], kPeer[2], kPeer[1], kPeer[0]},
          with16(0x0A, kPeerCsrk)};
}

// Compares the record with what PeerKeyPdus() sent; a change to one needs the same change in the
// other.
void ExpectPeerKeysStored(const tBTM_SEC_DEV* p) {
  ASSERT_NE(p, nullptr);
  // Masked to the peer's key bits, because the bits of our own keys differ between callers: the
  // master case distributes them, the slave case does not.
  EXPECT_EQ(p->key_type & (BTM_LE_KEY_PENC | BTM_LE_KEY_PID | BTM_LE_KEY_PCSRK),
            BTM_LE_KEY_PENC | BTM_LE_KEY_PID | BTM_LE_KEY_PCSRK);
  EXPECT_EQ(Bytes(p->pltk, p->pltk + 16), Bytes(kPeerLtk, kPeerLtk + 16));
  EXPECT_EQ(p->ediv, 0x1234);
  EXPECT_EQ(Bytes(p->rand, p->rand + 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Bytes(p->irk, p->irk + 16), Bytes(kPeerIrk, kPeerIrk + 16));
  // The record holds the address in the order of kPeer, the reverse of the order in the PDU.
  EXPECT_EQ(bdaddr_cmp(p->static_addr, kPeer), 0);
  EXPECT_EQ(Bytes(p->pcsrk, p->pcsrk + 16), Bytes(kPeerCsrk, kPeerCsrk + 16));
}

TEST_F(SmpPairingTest, LegacyJustWorksAsMasterEncryptsAndExchangesEveryKeySlaveFirst) {
  // The default peer has no input or output and an all-zero TK, as our side does, which makes this
  // Just Works.
  Peer peer;
  const Bytes stk = MasterLegacyToEncryption(peer);
  ASSERT_FALSE(stk.empty());
  EXPECT_EQ(LastPdu(0x01), Bytes({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}));
  // Must follow the check of the request above, since LastPdu() reads the same log.
  ClearLog();
  EncryptionChange(0);
  EXPECT_TRUE(SentPdus().empty());  // the master waits for the slave's keys
  const BT_OCTET16 ltk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const BT_OCTET16 irk = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  const BT_OCTET16 csrk = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
  PeerPdu(With16(0x06, ltk));
  PeerPdu({0x07, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8});
  PeerPdu(With16(0x08, irk));
  PeerPdu({0x09, 0x00, kPeer[5], kPeer[4], kPeer[3], kPeer[2], kPeer[1], kPeer[0]});
  // Four of the five key PDUs are in; the pairing may not complete before the CSRK, the last one.
  ASSERT_TRUE(app().completions.empty());
  PeerPdu(With16(0x0A, csrk));
  // Then ours: encryption, identity, signing.
  EXPECT_EQ(SentCodes(), std::vector<UINT8>({0x06, 0x07, 0x08, 0x09, 0x0A}));
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, 0);
  EXPECT_EQ(app().completions[0].sec_level, SMP_SEC_UNAUTHENTICATE);

  tBTM_SEC_DEV* p = Rec();
  ASSERT_NE(p, nullptr);
  // 0x77 leaves bits 3 and 7 out of the comparison; the other six cover three kinds of peer key
  // and three of our own.
  EXPECT_EQ(p->key_type & 0x77, BTM_LE_KEY_PENC | BTM_LE_KEY_PID | BTM_LE_KEY_PCSRK | BTM_LE_KEY_LENC |
                                    BTM_LE_KEY_LID | BTM_LE_KEY_LCSRK);
  EXPECT_EQ(Bytes(p->pltk, p->pltk + 16), Bytes(ltk, ltk + 16));
  EXPECT_EQ(p->ediv, 0x1234);
  EXPECT_EQ(Bytes(p->rand, p->rand + 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Bytes(p->irk, p->irk + 16), Bytes(irk, irk + 16));
  EXPECT_EQ(bdaddr_cmp(p->static_addr, kPeer), 0);
  EXPECT_EQ(Bytes(p->pcsrk, p->pcsrk + 16), Bytes(csrk, csrk + 16));
  // The key is known but not marked authenticated, because Just Works gives no protection against
  // a man in the middle.
  EXPECT_NE(p->sec_flags & BTM_SEC_LE_LINK_KEY_KNOWN, 0);
  EXPECT_EQ(p->sec_flags & BTM_SEC_LE_LINK_KEY_AUTHED, 0);
  // Our LTK went out as sent and is the one stored; EDIV hides DIV under DHK.
  const Bytes our_ltk = LastPdu(0x06);
  EXPECT_EQ(Bytes(our_ltk.begin() + 1, our_ltk.end()), Bytes(p->lltk, p->lltk + 16));
  const Bytes mid = LastPdu(0x07);
  BT_OCTET16 dhk;
  BTM_GetDeviceDHK(dhk);
  UINT16 dm = 0;
  // In the PDU the code is byte 0, EDIV bytes 1-2 and Rand bytes 3-10, so dm is computed from the
  // Rand that was sent.
  ASSERT_TRUE(smp_calc_dm(dhk, mid.data() + 3, &dm));
  // XOR recovers either value from the other two: with dm 0x00FF and DIV 0x1234 the EDIV is
  // 0x12CB, sent as CB 12.
  EXPECT_EQ(static_cast<UINT16>(mid[1] | (mid[2] << 8)), static_cast<UINT16>(dm ^ p->div));
  BT_OCTET16 er, expected_ltk;
  BTM_GetDeviceEncRoot(er);
  // The LTK is a function of the encryption root and DIV, so it can be derived again from those
  // two.
  ASSERT_TRUE(smp_calc_d1(er, p->div, SMP_D1_R_LTK, expected_ltk));
  EXPECT_EQ(Bytes(p->lltk, p->lltk + 16), Bytes(expected_ltk, expected_ltk + 16));
  // Identity Address Information: public, our address.
  EXPECT_EQ(LastPdu(0x09)[1], 0x00);
  EXPECT_EQ(BTM_BleReadSecKeySize(kPeer, BT_TRANSPORT_LE), 16);
  // The pairing state is released.
  EXPECT_EQ(btm_sec_cb.pairing_flags, 0);
}

TEST_F(SmpPairingTest, LegacyJustWorksAsSlaveSendsItsKeysFirstAndAnswersTheLtkRequestWithTheStk) {
  UpLink(HCI_ROLE_SLAVE);
  ClearLog();
  Peer master;
  const Bytes preq = PairCmd(0x01, master);
  PeerPdu(preq);
  const Bytes pres = LastPdu(0x02);
  ASSERT_EQ(pres, Bytes({0x02, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}));
  BT_OCTET16 mrand = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  BT_OCTET16 mconfirm;
  // With false, the peer's address goes in as the initiator's, since here the peer is the master.
  PeerC1(master.tk, mrand, preq, pres, false, mconfirm);
  PeerPdu(With16(0x03, mconfirm));
  const Bytes sconfirm = LastPdu(0x03);
  ASSERT_EQ(sconfirm.size(), 17u);
  // The slave reveals its own random only in answer to the master's, so srand cannot be read from
  // the log earlier.
  PeerPdu(With16(0x04, mrand));
  const Bytes srand = LastPdu(0x04);
  ASSERT_EQ(srand.size(), 17u);
  BT_OCTET16 expected;
  PeerC1(master.tk, srand.data() + 1, preq, pres, false, expected);
  EXPECT_EQ(Bytes(sconfirm.begin() + 1, sconfirm.end()), Bytes(expected, expected + 16));
  // The controller asks for the key: the STK.
  const BT_OCTET8 zero = {};
  LtkRequest(zero, 0);
  const auto reply = SentCmds(OP_LE_LTK_REPLY);
  ASSERT_EQ(reply.size(), 1u);
  BT_OCTET16 stk;
  // Same argument order as in the master case: slave random, then master random.
  ASSERT_TRUE(smp_calc_s1(master.tk, srand.data() + 1, mrand, stk));
  EXPECT_EQ(Bytes(reply[0].bytes.begin() + 5, reply[0].bytes.end()), Bytes(stk, stk + 16));
  ClearLog();
  EncryptionChange(0);
  EXPECT_EQ(SentCodes(), std::vector<UINT8>({0x06, 0x07, 0x08, 0x09, 0x0A}));
  const Bytes our_id = LastPdu(0x07);  // the EDIV and Rand that name our LTK
  ASSERT_EQ(our_id.size(), 11u);
  // Sending our own keys is half of the exchange; completion waits for the master's five PDUs.
  EXPECT_TRUE(app().completions.empty());
  const BT_OCTET16 ltk = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  PeerPdu(With16(0x06, ltk));
  PeerPdu({0x07, 0x00, 0x00, 1, 1, 1, 1, 1, 1, 1, 1});
  PeerPdu(With16(0x08, ltk));
  PeerPdu({0x09, 0x00, 1, 2, 3, 4, 5, 6});
  PeerPdu(With16(0x0A, ltk));
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, 0);
  // The slave's own LTK answers the next LTK request for it.
  const tBTM_SEC_DEV* p = Rec();
  ASSERT_NE(p, nullptr);
  ClearLog();
  // The pairing is over, so the reply must come from the stored record. our_id was copied before
  // the log was cleared, and its EDIV is put together low byte first.
  LtkRequest(our_id.data() + 3, static_cast<UINT16>(our_id[1] | (our_id[2] << 8)));
  const auto again = SentCmds(OP_LE_LTK_REPLY);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(Bytes(again[0].bytes.begin() + 5, again[0].bytes.end()), Bytes(p->lltk, p->lltk + 16));
}

// The smaller of the two maximum key sizes holds; one below our smallest allowed size ends the
// pairing with Encryption Key Size (0x06) in either role, before any key is used.
class SmpKeySizeTest : public SmpPairingTest, public ::testing::WithParamInterface<UINT8> {};

// Our side offers 16 and the peer 9, so 9 is negotiated, one below the minimum of 10 set here.
TEST_P(SmpKeySizeTest, NegotiatedKeySizeBelowTheMinimumFailsWithEncryptionKeySize) {
  const UINT8 role = GetParam();
  SMP_SetMinEncKeySize(10);
  Peer peer;
  peer.key_size = 9;
  const BT_OCTET16 peer_rand = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  BT_OCTET16 peer_confirm;
  if (role == HCI_ROLE_MASTER) {
    const Bytes preq = StartAsMaster();
    const Bytes pres = PairCmd(0x02, peer);
    PeerPdu(pres);
    PeerC1(peer.tk, peer_rand, preq, pres, true, peer_confirm);
  } else {
    UpLink(HCI_ROLE_SLAVE);
    ClearLog();
    const Bytes preq = PairCmd(0x01, peer);
    PeerPdu(preq);
    PeerC1(peer.tk, peer_rand, preq, LastPdu(0x02), false, peer_confirm);
  }
  // Confirm and random are valid, so the key size is the one reason left to fail. Both are sent in
  // either role; the test does not fix the step at which the failure goes out, only that no key
  // reaches the controller.
  PeerPdu(With16(0x03, peer_confirm));
  PeerPdu(With16(0x04, peer_rand));
  EXPECT_EQ(LastPdu(0x05), Bytes({0x05, SMP_ENC_KEY_SIZE}));
  EXPECT_TRUE(SentCmds(OP_LE_START_ENC).empty());
  EXPECT_TRUE(SentCmds(OP_LE_LTK_REPLY).empty());
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, SMP_ENC_KEY_SIZE);
}

INSTANTIATE_TEST_SUITE_P(Roles, SmpKeySizeTest, ::testing::Values(HCI_ROLE_MASTER, HCI_ROLE_SLAVE),
                         [](const ::testing::TestParamInfo<UINT8>& i) {
                           // gtest puts this in the test name, which may hold only letters, digits
                           // and underscores.
                           return std::string(i.param == HCI_ROLE_MASTER ? "WeAreMaster" : "WeAreSlave");
                         });

// On a real link the peer's key PDUs can reach us ahead of our own Encryption Change event. They
// are held, never taken before the link is encrypted, and taken in order once it is.
class SmpEarlyKeysTest : public SmpPairingTest, public ::testing::WithParamInterface<size_t> {};

// The parameter says how many of the five PDUs arrive ahead of the event; the rest follow after
// it. The outcome must be the same wherever the split falls.
TEST_P(SmpEarlyKeysTest, MasterTakesKeysThatOvertookTheEncryptionChangeInOrderOnceEncrypted) {
  const size_t early = GetParam();
  Peer peer;
  ASSERT_FALSE(MasterLegacyToEncryption(peer).empty());
  const std::vector<Bytes> keys = PeerKeyPdus();
  ClearLog();
  for (size_t i = 0; i < early; ++i) PeerPdu(keys[i]);
  EXPECT_TRUE(SentPdus().empty());
  EXPECT_TRUE(app().completions.empty());
  // Nothing may reach the device record while the link is still unencrypted, not even the LTK that
  // has arrived complete.
  EXPECT_EQ(Rec()->key_type, 0);
  EncryptionChange(0);
  for (size_t i = early; i < keys.size(); ++i) PeerPdu(keys[i]);
  // Our keys go out only after the slave's last one, so the order of distribution holds for held
  // PDUs too.
  EXPECT_EQ(SentCodes(), std::vector<UINT8>({0x06, 0x07, 0x08, 0x09, 0x0A}));
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, 0);
  ExpectPeerKeysStored(Rec());
}

// 2: the LTK; 3: and the IRK, whose identity address comes after encryption; 5: every key.
INSTANTIATE_TEST_SUITE_P(Early, SmpEarlyKeysTest, ::testing::Values(2, 3, 5));

TEST_F(SmpPairingTest, SlaveTakesMasterKeysThatOvertookTheEncryptionChangeOnceEncrypted) {
  app().io.resp_keys = 0;  // we distribute nothing, so the master sends its keys at once
  Peer master;
  SlaveLegacyToLtkReply(master);
  ClearLog();
  // All five arrive before encryption, so EncryptionChange() alone must store them and complete
  // the pairing.
  for (const Bytes& pdu : PeerKeyPdus()) PeerPdu(pdu);
  EXPECT_TRUE(app().completions.empty());
  EncryptionChange(0);
  EXPECT_TRUE(SentPdus().empty());
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, 0);
  ExpectPeerKeysStored(Rec());
}

TEST_F(SmpPairingTest, HeldKeysAreDroppedWhenEncryptionFails) {
  Peer peer;
  ASSERT_FALSE(MasterLegacyToEncryption(peer).empty());
  const std::vector<Bytes> keys = PeerKeyPdus();
  ClearLog();
  // The LTK, its EDIV and Rand, and the IRK are held at this point.
  for (size_t i = 0; i < 3; ++i) PeerPdu(keys[i]);
  EncryptionChange(0x06, 0);
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, SMP_ENC_FAIL);
  // Accepts either silence or a Pairing Failed, but no key of ours may be sent.
  for (UINT8 code : SentCodes()) EXPECT_EQ(code, 0x05);
  EXPECT_EQ(Rec()->key_type, 0);
  // SetUp() zeroes the device records, so zeros here mean that the held LTK was never written.
  EXPECT_EQ(Bytes(Rec()->pltk, Rec()->pltk + 16), Bytes(16, 0));
}

TEST_F(SmpPairingTest, MoreKeyPdusBeforeEncryptionThanAPeerDistributesFailThePairing) {
  Peer peer;
  ASSERT_FALSE(MasterLegacyToEncryption(peer).empty());
  const std::vector<Bytes> keys = PeerKeyPdus();
  ClearLog();
  for (const Bytes& pdu : keys) PeerPdu(pdu);
  EXPECT_TRUE(app().completions.empty());
  // Five PDUs are one full distribution and still fit; the sixth is refused although it repeats a
  // valid one.
  PeerPdu(keys[0]);
  EXPECT_EQ(SentPdus(), std::vector<Bytes>({{0x05, SMP_UNSPECIFIED}}));
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, SMP_UNSPECIFIED);
  EXPECT_EQ(Rec()->key_type, 0);
}

TEST_F(SmpPairingTest, LegacyWithoutBondingDistributesNothingAndCompletesAtEncryption) {
  app().io.auth_req = 0;
  Peer peer;
  peer.auth = 0;
  ASSERT_FALSE(MasterLegacyToEncryption(peer).empty());
  // The application asks for keys 0x07 both ways, yet both key fields go out as 0 because neither
  // side can keep keys without bonding.
  EXPECT_EQ(LastPdu(0x01), Bytes({0x01, 0x03, 0x00, 0x00, 0x10, 0x00, 0x00}));
  ClearLog();
  EncryptionChange(0);
  EXPECT_TRUE(SentPdus().empty());
  // The peer's response still names keys 0x07, but none are waited for: completion comes with the
  // encryption event.
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, 0);
  EXPECT_EQ(Rec()->key_type, 0);
}

// A maximum key size from the application outside 7..16 is not put on the air: the request offers 16.
TEST_F(SmpPairingTest, KeySizeOutsideTheAllowedRangeFromTheApplicationOffersSixteen) {
  const struct {
    UINT8 asked;
    UINT8 offered;
  } cases[] = {{0, 16}, {6, 16}, {17, 16}, {255, 16}, {7, 7}, {16, 16}};
  UpLink(HCI_ROLE_MASTER);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.asked));
    app().io.max_key_size = c.asked;
    const Bytes req = StartAsMaster(false);
    EXPECT_EQ(req[4], c.offered);
    // The peer ends this attempt; otherwise the next SMP_Pair() in the loop would return SMP_BUSY.
    PeerPdu({0x05, 0x08});
  }
}

// A received Pairing Request that breaks the format: Pairing Failed 0x0A, nothing else.
TEST_F(SmpPairingTest, MalformedPairingRequestsFailWithInvalidParameters) {
  // Each case departs from one valid request in a single field, so the name tells which check
  // failed.
  const struct {
    const char* name;
    Bytes pdu;
  } cases[] = {
      {"six bytes", {0x01, 0x03, 0x00, 0x01, 0x10, 0x07}},
      {"key size 6", {0x01, 0x03, 0x00, 0x01, 0x06, 0x07, 0x07}},
      {"key size 17", {0x01, 0x03, 0x00, 0x01, 0x11, 0x07, 0x07}},
      {"IO capability 5", {0x01, 0x05, 0x00, 0x01, 0x10, 0x07, 0x07}},
      {"OOB flag 2", {0x01, 0x03, 0x02, 0x01, 0x10, 0x07, 0x07}},
      {"bonding flags 2", {0x01, 0x03, 0x00, 0x02, 0x10, 0x07, 0x07}},
  };
  UpLink(HCI_ROLE_SLAVE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    app().completions.clear();
    PeerPdu(c.pdu);
    // The whole log is compared, so a Pairing Response sent before the failure would also be
    // caught.
    EXPECT_EQ(SentPdus(), std::vector<Bytes>({{0x05, 0x0A}}));
    EXPECT_EQ(smp_cb.state, 0);
  }
}

TEST_F(SmpPairingTest, ShortOrLongPdusDuringAPairingFailItWithInvalidParameters) {
  // All are too short for their code except the last, a Pairing Response of 8 bytes where 7 are
  // due. The bare 0x05 is a Pairing Failed without its reason, and it too is answered with 0x0A.
  const Bytes cases[] = {{0x03, 1, 2, 3}, {0x04}, {0x05}, {0x06, 1}, {0x0B}, {0x0C, 1, 2}, {0x02, 3, 0, 1, 16, 7, 7, 0}};
  UpLink(HCI_ROLE_MASTER);
  for (const Bytes& pdu : cases) {
    SCOPED_TRACE(static_cast<int>(pdu[0]));
    StartAsMaster(false);
    // Drops our Pairing Request, so that the log compared below holds just the failure.
    ClearLog();
    app().completions.clear();
    PeerPdu(pdu);
    EXPECT_EQ(SentPdus(), std::vector<Bytes>({{0x05, 0x0A}}));
    ASSERT_EQ(app().completions.size(), 1u);
    EXPECT_EQ(app().completions[0].reason, SMP_INVALID_PARAMETERS);
  }
}

TEST_F(SmpPairingTest, PairWhilePairingIsBusyAndAPeerPairingFailedEndsIt) {
  StartAsMaster();
  EXPECT_EQ(SMP_Pair(kPeer), SMP_BUSY);
  PeerPdu({0x05, 0x09});
  ASSERT_EQ(app().completions.size(), 1u);
  // The reason byte 0x09 from the peer is passed on to the application unchanged.
  EXPECT_EQ(app().completions[0].reason, SMP_REPEATED_ATTEMPT);
  EXPECT_EQ(app().completions[0].sec_level, 0);
  EXPECT_EQ(SMP_Pair(kPeer), SMP_STARTED);  // released
}

TEST_F(SmpPairingTest, PairingRequestOfAnotherDeviceIsRefusedAndThePairingGoesOn) {
  StartAsMaster();
  constexpr UINT16 kOtherHandle = 0x0051;
  l2cble_process_conn_comp_evt(kOtherHandle, HCI_ROLE_SLAVE, kOther, 0, 40, 0, 700);
  l2cble_set_link_connected(kOther);
  ClearLog();
  // The handle is what selects the link here; PeerPdu() ignores the address argument.
  PeerPdu({0x01, 0x03, 0x00, 0x01, 0x10, 0x07, 0x07}, kOther, kOtherHandle);
  EXPECT_EQ(SentPdus(kOtherHandle), std::vector<Bytes>({{0x05, 0x05}}));
  EXPECT_TRUE(app().completions.empty());
  Peer peer;
  // The refusal must leave the first pairing's state alone, which shows in our confirm being sent
  // in answer to this response.
  PeerPdu(PairCmd(0x02, peer));
  EXPECT_EQ(LastPdu(0x03).size(), 17u);  // still pairing with kPeer
}

TEST_F(SmpPairingTest, WrongPeerConfirmFailsWithConfirmValueFailed) {
  Peer peer;
  StartAsMaster();
  PeerPdu(PairCmd(0x02, peer));
  const BT_OCTET16 bogus = {1};
  // A wrong confirm cannot be noticed yet: it can be checked only against the random that opens
  // it.
  PeerPdu(With16(0x03, bogus));
  ClearLog();
  PeerPdu(With16(0x04, bogus));
  EXPECT_EQ(SentPdus(), std::vector<Bytes>({{0x05, 0x04}}));
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, SMP_CONFIRM_VALUE);
  EXPECT_TRUE(SentCmds(OP_LE_START_ENC).empty());
}

TEST_F(SmpPairingTest, NoPduForThirtySecondsFailsWithTimeout) {
  StartAsMaster();
  AdvanceSeconds(29);
  EXPECT_TRUE(app().completions.empty());
  // 29 and then 31 seconds in all fall on either side of the 30-second limit.
  AdvanceSeconds(2);
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, SMP_RSP_TIMEOUT);
}

TEST_F(SmpPairingTest, LinkLostMidPairingCompletesWithLinkLostAndReleasesThePairingState) {
  Peer peer;
  StartAsMaster();
  PeerPdu(PairCmd(0x02, peer));
  Bytes e = {0x00};
  Put16(e, kLeHandle);
  e.push_back(0x08);
  // Event 0x05 is HCI Disconnection Complete: status 0, the handle, then the reason.
  Deliver(0x05, e);
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, SMP_PAIR_FAIL_UNKNOWN);
  EXPECT_EQ(smp_cb.state, 0);
  // The flags of the security manager are released along with the SMP state; left set, they would
  // still mark a pairing as running.
  EXPECT_EQ(btm_sec_cb.pairing_flags, 0);
}

TEST_F(SmpPairingTest, PairingFailedWeSendCompletesOnlyWhenL2capHasPassedItOn) {
  Peer peer;
  StartAsMaster();
  PeerPdu(PairCmd(0x02, peer));
  // With no window L2CAP keeps our PDUs queued, so the failure is made but not yet passed on.
  l2cb.controller_le_xmit_window = 0;  // the controller has no buffer free for now
  ClearLog();
  const BT_OCTET16 bogus = {1};
  PeerPdu(With16(0x03, bogus));
  PeerPdu(With16(0x04, bogus));
  EXPECT_TRUE(app().completions.empty());
  // SMP is already idle while the completion is still held back; the two do not change together.
  EXPECT_EQ(smp_cb.state, 0);
  l2cb.controller_le_xmit_window = kManyBuffers;
  // Sends what was queued once the window is open again, and that in turn releases the completion.
  l2c_link_check_send_pkts(l2cu_find_lcb_by_handle(kLeHandle), nullptr, nullptr);
  EXPECT_EQ(LastPdu(0x05), Bytes({0x05, 0x04}));
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, SMP_CONFIRM_VALUE);
}

TEST_F(SmpPairingTest, MitmPeerAgainstOurNoInputNoOutputMasterFailsOnAuthenticationRequirements) {
  Peer peer;
  // The peer demands protection against a man in the middle, but our side has no input or output,
  // so only Just Works is possible and its key would not meet the demand.
  peer.auth = SMP_AUTH_BOND | SMP_AUTH_YN_BIT;
  peer.io_cap = SMP_IO_CAP_KBDISP;
  StartAsMaster();
  ClearLog();
  PeerPdu(PairCmd(0x02, peer));
  // The refusal answers the Pairing Response directly: no confirm value is sent first.
  EXPECT_EQ(SentPdus(), std::vector<Bytes>({{0x05, 0x03}}));
}

}  // namespace
