// Secure Connections against a scripted peer whose side is worked out here from the Core
// definitions (P-256, f4, f5, f6 of the toolbox): Just Works as master, with the commitment, the
// DHKey checks and the LTK each checked on the air, and the refusal of public keys that are not on
// the curve or are our own.
#include <gtest/gtest.h>

#include "stack/smp/smp_int.h"
#include "tests/stack/smp/smp_fixture.h"

namespace {

using namespace smp_test;

class SmpScTest : public SmpFixture {
 protected:
  void SetUp() override {
    SmpFixture::SetUp();
    for (int i = 0; i < 32; ++i) priv_[i] = static_cast<UINT8>(i + 1);
    smp_p256_public_key(priv_, px_, py_);
    app().io.auth_req = SMP_AUTH_BOND | SMP_SC_SUPPORT_BIT;
  }

  // Up to our Public Key; returns it (code included).
  Bytes StartToPublicKey() {
    UpLink(HCI_ROLE_MASTER);
    ClearLog();
    EXPECT_EQ(SMP_Pair(kPeer), SMP_STARTED);
    AnswerRands();
    preq_ = LastPdu(0x01);
    PeerPdu(PairCmd(0x02, peer_));
    return LastPdu(0x0C);
  }
  Bytes PeerPublicKey() const {
    Bytes b = {0x0C};
    b.insert(b.end(), px_, px_ + 32);
    b.insert(b.end(), py_, py_ + 32);
    return b;
  }

  BT_OCTET32 priv_, px_, py_;
  Peer peer_{SMP_IO_CAP_NONE, 0, SMP_AUTH_BOND | SMP_SC_SUPPORT_BIT, 16, 0x07, 0x07, {}, {}};
  Bytes preq_;
};

TEST_F(SmpScTest, JustWorksAsMasterMatchesThePeersCommitmentChecksAndLtk) {
  const Bytes our_key = StartToPublicKey();
  ASSERT_EQ(our_key.size(), 65u);
  EXPECT_EQ(preq_, Bytes({0x01, 0x03, 0x00, 0x09, 0x10, 0x07, 0x07}));
  ClearLog();
  PeerPdu(PeerPublicKey());
  EXPECT_TRUE(SentPdus().empty());  // Just Works: the slave commits first
  BT_OCTET32 dhkey;
  ASSERT_TRUE(smp_p256_dhkey(priv_, our_key.data() + 1, our_key.data() + 33, dhkey));
  const BT_OCTET16 nb = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF};
  BT_OCTET16 cb;
  ASSERT_TRUE(smp_calc_f4(px_, our_key.data() + 1, nb, 0, cb));
  PeerPdu(With16(0x03, cb));
  const Bytes na = LastPdu(0x04);
  ASSERT_EQ(na.size(), 17u);
  PeerPdu(With16(0x04, nb));
  // Ea = f6(MacKey, Na, Nb, 0, IOcapA, A, B) with (MacKey, LTK) = f5(DHKey, Na, Nb, A, B).
  BD_ADDR local;
  BTM_GetLocalDeviceAddr(local);
  BT_OCTET16 mac_key, ltk, ea, eb;
  ASSERT_TRUE(smp_calc_f5(dhkey, na.data() + 1, nb, 0, local, 0, kPeer, mac_key, ltk));
  const BT_OCTET16 zero = {};
  const UINT8 iocap_a[3] = {SMP_IO_CAP_NONE, 0, 0x09};
  const UINT8 iocap_b[3] = {peer_.io_cap, peer_.oob, peer_.auth};
  ASSERT_TRUE(smp_calc_f6(mac_key, na.data() + 1, nb, zero, iocap_a, 0, local, 0, kPeer, ea));
  ASSERT_TRUE(smp_calc_f6(mac_key, nb, na.data() + 1, zero, iocap_b, 0, kPeer, 0, local, eb));
  EXPECT_EQ(LastPdu(0x0D), With16(0x0D, ea));
  PeerPdu(With16(0x0D, eb));
  const auto enc = SentCmds(OP_LE_START_ENC);
  ASSERT_EQ(enc.size(), 1u);
  EXPECT_EQ(Bytes(enc[0].bytes.begin() + 15, enc[0].bytes.end()), Bytes(ltk, ltk + 16));
  ClearLog();
  EncryptionChange(0);
  // The slave's identity and signing keys, then ours; the LTK is not distributed.
  PeerPdu(With16(0x08, nb));
  PeerPdu({0x09, 0x00, kPeer[5], kPeer[4], kPeer[3], kPeer[2], kPeer[1], kPeer[0]});
  PeerPdu(With16(0x0A, nb));
  EXPECT_EQ(SentCodes(), std::vector<UINT8>({0x08, 0x09, 0x0A}));
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, 0);
  EXPECT_EQ(app().completions[0].sec_level, SMP_SEC_UNAUTHENTICATE);
  const tBTM_SEC_DEV* p = btm_find_dev(kPeer);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Bytes(p->pltk, p->pltk + 16), Bytes(ltk, ltk + 16));
  EXPECT_EQ(Bytes(p->lltk, p->lltk + 16), Bytes(ltk, ltk + 16));
}

TEST_F(SmpScTest, PublicKeysOffTheCurveOrOurOwnAreRefusedBeforeAnyDhKey) {
  const Bytes our_key = StartToPublicKey();
  ASSERT_EQ(our_key.size(), 65u);
  // p, the field prime, least significant byte first.
  Bytes prime(32, 0xFF);
  for (int i = 12; i < 28; ++i) prime[i] = 0;
  prime[24] = 1;
  const auto key = [&](const Bytes& x, const Bytes& y) {
    Bytes b = {0x0C};
    b.insert(b.end(), x.begin(), x.end());
    b.insert(b.end(), y.begin(), y.end());
    return b;
  };
  Bytes x(px_, px_ + 32), y(py_, py_ + 32), y1 = y;
  y1[0] ^= 1;
  const struct {
    const char* name;
    Bytes pdu;  // empty: our own key sent back
  } cases[] = {
      {"Y + 1", key(x, y1)},
      {"X at p", key(prime, y)},
      {"Y at p", key(x, prime)},
      {"(0, 0)", key(Bytes(32, 0), Bytes(32, 0))},
      {"Y = 0", key(x, Bytes(32, 0))},
      {"our own key", {}},
  };
  Bytes ours = our_key;
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      app().completions.clear();
      ours = StartToPublicKey();
      ASSERT_EQ(ours.size(), 65u);
    }
    first = false;
    ClearLog();
    PeerPdu(c.pdu.empty() ? ours : c.pdu);
    EXPECT_EQ(SentPdus(), std::vector<Bytes>({{0x05, 0x0A}}));
    ASSERT_EQ(app().completions.size(), 1u);
    EXPECT_EQ(app().completions[0].reason, SMP_INVALID_PARAMETERS);
    EXPECT_EQ(Bytes(smp_cb.dhkey, smp_cb.dhkey + 32), Bytes(32, 0));
  }
}

}  // namespace
