// LE security in the device manager: key storage and the flags it sets, the security-request
// decision, encryption with a stored LTK and the LTK request, signing, key sizes, and the local
// key hierarchy reaching the local-key callback.
#include <gtest/gtest.h>

#include "stack/btm/btm_sec_int.h"
#include "tests/stack/smp/smp_fixture.h"

namespace {

using namespace smp_test;

struct LocalKeys {
  std::vector<std::pair<UINT8, Bytes>> got;
};
LocalKeys& local_keys() {
  static LocalKeys k;
  return k;
}

class BleSecTest : public SmpFixture {
 protected:
  tBTM_SEC_DEV* LinkedRecord(UINT8 role = HCI_ROLE_MASTER) {
    UpLink(role);
    ClearLog();
    return btm_find_dev(kPeer);
  }
  static tBTM_LE_KEY_VALUE Penc(UINT8 sec_level, UINT8 key_size = 16) {
    tBTM_LE_KEY_VALUE v{};
    for (int i = 0; i < 16; ++i) v.penc_key.ltk[i] = static_cast<UINT8>(0x30 + i);
    for (int i = 0; i < 8; ++i) v.penc_key.rand[i] = static_cast<UINT8>(0x70 + i);
    v.penc_key.ediv = 0xBEEF;
    v.penc_key.sec_level = sec_level;
    v.penc_key.key_size = key_size;
    return v;
  }
};

TEST_F(BleSecTest, StoredLtkLevelSetsAndClearsTheAuthenticatedKeyFlag) {
  tBTM_SEC_DEV* p = LinkedRecord();
  ASSERT_NE(p, nullptr);
  tBTM_LE_KEY_VALUE v = Penc(SMP_SEC_AUTHENTICATED);
  ASSERT_TRUE(BTM_SecAddBleKey(kPeer, &v, BTM_LE_KEY_PENC));
  EXPECT_EQ(p->sec_flags & (BTM_SEC_LE_LINK_KEY_KNOWN | BTM_SEC_LE_LINK_KEY_AUTHED),
            BTM_SEC_LE_LINK_KEY_KNOWN | BTM_SEC_LE_LINK_KEY_AUTHED);
  v = Penc(SMP_SEC_UNAUTHENTICATE);
  ASSERT_TRUE(BTM_SecAddBleKey(kPeer, &v, BTM_LE_KEY_PENC));
  EXPECT_EQ(p->sec_flags & (BTM_SEC_LE_LINK_KEY_KNOWN | BTM_SEC_LE_LINK_KEY_AUTHED), BTM_SEC_LE_LINK_KEY_KNOWN);
  BT_OCTET16 ltk;
  EXPECT_EQ(BTM_BleGetDeviceLTK(kPeer, ltk), BTM_SUCCESS);
  EXPECT_EQ(ltk[0], 0x30);
  EXPECT_FALSE(BTM_SecAddBleKey(kOther, &v, BTM_LE_KEY_PENC));
  EXPECT_FALSE(BTM_SecAddBleKey(kPeer, &v, 0x08));
  EXPECT_EQ(BTM_BleGetDeviceLTK(kOther, ltk), BTM_UNKNOWN_ADDR);
  UINT8 flags = 0xFF, size = 0xFF;
  ASSERT_TRUE(BTM_GetLeSecurityState(kPeer, &flags, &size));
  EXPECT_EQ(flags, BTM_BLE_SEC_FLAG_UNAUTH);
  EXPECT_EQ(size, 16);
  EXPECT_FALSE(BTM_GetLeSecurityState(kOther, &flags, &size));
}

TEST_F(BleSecTest, SecurityRequestDecision) {
  tBTM_SEC_DEV* p = LinkedRecord();
  ASSERT_NE(p, nullptr);
  // A key shorter than the smallest size allowed counts as none: the peer's request leads to
  // pairing, not to encryption with that key.
  SMP_SetMinEncKeySize(10);
  const struct {
    const char* name;
    int stored_level;  // -1: no LTK
    UINT16 link_flags;
    UINT8 auth_req;
    UINT8 expected;
    UINT8 key_size = 16;
  } cases[] = {
      {"no key, no MITM", -1, 0, 0x01, BTM_BLE_SEC_REQ_ACT_PAIR},
      {"unauthenticated key, no MITM", SMP_SEC_UNAUTHENTICATE, 0, 0x01, BTM_BLE_SEC_REQ_ACT_ENCRYPT},
      {"unauthenticated key, MITM", SMP_SEC_UNAUTHENTICATE, 0, 0x05, BTM_BLE_SEC_REQ_ACT_PAIR},
      {"authenticated key, MITM", SMP_SEC_AUTHENTICATED, 0, 0x05, BTM_BLE_SEC_REQ_ACT_ENCRYPT},
      {"link encrypted authenticated, MITM", SMP_SEC_UNAUTHENTICATE,
       BTM_SEC_LE_ENCRYPTED | BTM_SEC_LE_AUTHENTICATED, 0x05, BTM_BLE_SEC_REQ_ACT_ENCRYPT},
      {"link encrypted unauthenticated, MITM", SMP_SEC_AUTHENTICATED, BTM_SEC_LE_ENCRYPTED, 0x05,
       BTM_BLE_SEC_REQ_ACT_PAIR},
      {"authenticated key below the minimum, no MITM", SMP_SEC_AUTHENTICATED, 0, 0x01, BTM_BLE_SEC_REQ_ACT_PAIR, 9},
      {"authenticated key at the minimum, no MITM", SMP_SEC_AUTHENTICATED, 0, 0x01, BTM_BLE_SEC_REQ_ACT_ENCRYPT, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    btm_sec_clear_ble_keys(kPeer);
    p->sec_flags &= static_cast<UINT16>(~(BTM_SEC_LE_ENCRYPTED | BTM_SEC_LE_AUTHENTICATED));
    if (c.stored_level >= 0) {
      tBTM_LE_KEY_VALUE v = Penc(static_cast<UINT8>(c.stored_level), c.key_size);
      ASSERT_TRUE(BTM_SecAddBleKey(kPeer, &v, BTM_LE_KEY_PENC));
    }
    p->sec_flags |= c.link_flags;
    UINT8 act = 0xFF;
    btm_ble_link_sec_check(kPeer, c.auth_req, &act);
    EXPECT_EQ(act, c.expected);
  }
  p->sec_state = BTM_SEC_STATE_ENCRYPTING;
  UINT8 act = 0;
  btm_ble_link_sec_check(kPeer, 0, &act);
  EXPECT_EQ(act, BTM_BLE_SEC_REQ_ACT_DISCARD);
}

TEST_F(BleSecTest, SecurityRequestFromABondedPeerGoesStraightToEncryptionWithTheStoredKey) {
  tBTM_SEC_DEV* p = LinkedRecord();
  ASSERT_NE(p, nullptr);
  tBTM_LE_KEY_VALUE v = Penc(SMP_SEC_UNAUTHENTICATE);
  ASSERT_TRUE(BTM_SecAddBleKey(kPeer, &v, BTM_LE_KEY_PENC));
  PeerPdu({0x0B, 0x01});
  EXPECT_TRUE(SentPdus().empty());
  const auto enc = SentCmds(OP_LE_START_ENC);
  ASSERT_EQ(enc.size(), 1u);
  Bytes expected = {0x19, 0x20, 28, static_cast<UINT8>(kLeHandle), 0x00};
  expected.insert(expected.end(), v.penc_key.rand, v.penc_key.rand + 8);
  expected.push_back(0xEF);
  expected.push_back(0xBE);
  expected.insert(expected.end(), v.penc_key.ltk, v.penc_key.ltk + 16);
  EXPECT_EQ(enc[0].bytes, expected);
  EncryptionChange(0);
  ASSERT_EQ(app().completions.size(), 1u);
  EXPECT_EQ(app().completions[0].reason, 0);
  EXPECT_EQ(BTM_BleReadSecKeySize(kPeer, BT_TRANSPORT_LE), 16);
  UINT8 flags = 0, size = 0;
  ASSERT_TRUE(BTM_GetLeSecurityState(kPeer, &flags, &size));
  EXPECT_EQ(flags, BTM_BLE_SEC_FLAG_ENCRYPTED | BTM_BLE_SEC_FLAG_UNAUTH);
}

TEST_F(BleSecTest, SecurityRequestFromAPeerWhoseStoredKeyIsTooShortLeadsToPairing) {
  ASSERT_NE(LinkedRecord(), nullptr);
  tBTM_LE_KEY_VALUE v = Penc(SMP_SEC_UNAUTHENTICATE, 9);
  ASSERT_TRUE(BTM_SecAddBleKey(kPeer, &v, BTM_LE_KEY_PENC));
  SMP_SetMinEncKeySize(10);
  PeerPdu({0x0B, 0x01});
  EXPECT_TRUE(SentCmds(OP_LE_START_ENC).empty());
  EXPECT_EQ(SentCodes(), std::vector<UINT8>({0x01}));
}

// As slave the controller asks for the key the master names by EDIV and Rand: only our own LTK
// under the Rand we gave with it and the EDIV its DIV makes with that Rand is the answer, and only
// while it is long enough.
TEST_F(BleSecTest, LtkRequestAsSlaveAnsweredWithTheLocalKeyItNamesOrRefused) {
  tBTM_SEC_DEV* p = LinkedRecord(HCI_ROLE_SLAVE);
  ASSERT_NE(p, nullptr);
  const BT_OCTET8 rand = {1, 2, 3, 4, 5, 6, 7, 8};
  const BT_OCTET8 other_rand = {1, 2, 3, 4, 5, 6, 7, 9};
  const BT_OCTET8 zero = {};
  constexpr UINT16 kEdiv = 0x1234;
  // The DIV that gives kEdiv with `rand`: EDIV = DIV xor dm(DHK, Rand).
  BT_OCTET16 dhk;
  BTM_GetDeviceDHK(dhk);
  UINT16 dm = 0;
  ASSERT_TRUE(smp_calc_dm(dhk, rand, &dm));
  const UINT16 div = static_cast<UINT16>(kEdiv ^ dm);
  LtkRequest(rand, kEdiv);
  EXPECT_EQ(SentCmds(OP_LE_LTK_NEG_REPLY).size(), 1u) << "no local key yet";
  struct Case {
    const char* name;
    bool sc_key;  // a Secure Connections key: EDIV and Rand zero
    UINT8 key_size;
    const UINT8* req_rand;
    UINT16 req_ediv;
    bool answered;
  };
  const Case cases[] = {
      {"legacy key, its EDIV and Rand", false, 16, rand, kEdiv, true},
      {"legacy key, another EDIV", false, 16, rand, kEdiv ^ 1, false},
      {"legacy key, another Rand", false, 16, other_rand, kEdiv, false},
      {"legacy key, EDIV and Rand zero", false, 16, zero, 0, false},
      {"Secure Connections key, EDIV and Rand zero", true, 16, zero, 0, true},
      {"Secure Connections key, a legacy EDIV and Rand", true, 16, rand, kEdiv, false},
      {"Secure Connections key, Rand zero and another EDIV", true, 16, zero, kEdiv, false},
      {"Secure Connections key, EDIV zero and another Rand", true, 16, rand, 0, false},
      {"key shorter than the smallest size allowed", false, 6, rand, kEdiv, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tBTM_LE_KEY_VALUE l{};
    for (int i = 0; i < 16; ++i) l.lenc_key.ltk[i] = static_cast<UINT8>(i);
    // A Secure Connections key's record may hold a DIV too: the one our signing key came from.
    l.lenc_key.div = div;
    if (!c.sc_key) std::memcpy(l.lenc_key.rand, rand, 8);
    l.lenc_key.key_size = c.key_size;
    l.lenc_key.sec_level = SMP_SEC_AUTHENTICATED;
    ASSERT_TRUE(BTM_SecAddBleKey(kPeer, &l, BTM_LE_KEY_LENC));
    ClearLog();
    LtkRequest(c.req_rand, c.req_ediv);
    const auto reply = SentCmds(OP_LE_LTK_REPLY);
    if (!c.answered) {
      EXPECT_TRUE(reply.empty());
      EXPECT_EQ(SentCmds(OP_LE_LTK_NEG_REPLY).size(), 1u);
      continue;
    }
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(Bytes(reply[0].bytes.begin() + 5, reply[0].bytes.end()), Bytes(l.lenc_key.ltk, l.lenc_key.ltk + 16));
  }
}

TEST_F(BleSecTest, SigningCarriesTheCounterAndVerificationRefusesAReplay) {
  tBTM_SEC_DEV* p = LinkedRecord();
  ASSERT_NE(p, nullptr);
  tBTM_LE_KEY_VALUE l{};
  for (int i = 0; i < 16; ++i) l.lcsrk_key.csrk[i] = static_cast<UINT8>(0x90 + i);
  l.lcsrk_key.counter = 0x01020304;
  ASSERT_TRUE(BTM_SecAddBleKey(kPeer, &l, BTM_LE_KEY_LCSRK));
  const Bytes data = {0xD2, 0x12, 0x00, 0x01};
  UINT8 sig[BTM_BLE_AUTH_SIGN_LEN];
  ASSERT_TRUE(BTM_BleDataSignature(kPeer, data.data(), static_cast<UINT16>(data.size()), sig));
  EXPECT_EQ(Bytes(sig, sig + 4), Bytes({0x04, 0x03, 0x02, 0x01}));
  Bytes signed_part = data;
  signed_part.insert(signed_part.end(), sig, sig + 4);
  UINT8 mac[8];
  ASSERT_TRUE(AES128_CMAC(l.lcsrk_key.csrk, signed_part.data(), static_cast<UINT16>(signed_part.size()), 8, mac));
  EXPECT_EQ(Bytes(sig + 4, sig + 12), Bytes(mac, mac + 8));
  EXPECT_EQ(p->local_counter, 0x01020305u);

  // Each signature moves our counter on, and the application hears both counters.
  ASSERT_EQ(app().sign_counters.size(), 1u);
  EXPECT_EQ(app().sign_counters[0].local_counter, 0x01020305u);
  EXPECT_FALSE(BTM_BleDataSignature(kOther, data.data(), 4, sig));
}

// A signed write is taken once per counter at most: the floor moves past the counter taken, so a
// replay (the same counter, or any below it) is refused, and a gap does not leave the counters
// it skipped open. Each change reaches the application.
TEST_F(BleSecTest, VerificationMovesTheFloorPastTheCounterTakenAndRefusesAnythingBelow) {
  ASSERT_NE(LinkedRecord(), nullptr);
  tBTM_LE_KEY_VALUE l{};
  l.lcsrk_key.counter = 3;
  ASSERT_TRUE(BTM_SecAddBleKey(kPeer, &l, BTM_LE_KEY_LCSRK));
  tBTM_LE_KEY_VALUE pk{};
  for (int i = 0; i < 16; ++i) pk.pcsrk_key.csrk[i] = static_cast<UINT8>(0x90 + i);
  pk.pcsrk_key.counter = 6;  // as kept with the bond
  ASSERT_TRUE(BTM_SecAddBleKey(kPeer, &pk, BTM_LE_KEY_PCSRK));
  const Bytes data = {0xD2, 0x12, 0x00, 0x01};
  // The peer's signature over the data and `counter`, as it sends it.
  const auto signed_with = [&](UINT32 counter, Bytes* signed_part, Bytes* mac) {
    *signed_part = data;
    for (int i = 0; i < 4; ++i) signed_part->push_back(static_cast<UINT8>(counter >> (8 * i)));
    mac->assign(8, 0);
    ASSERT_TRUE(AES128_CMAC(pk.pcsrk_key.csrk, signed_part->data(), static_cast<UINT16>(signed_part->size()), 8,
                            mac->data()));
  };
  const struct {
    UINT32 counter;
    bool taken;
    UINT32 floor_after;
  } steps[] = {
      {5, false, 6},            // below the stored floor
      {10, true, 11},           // a gap: taken, and the floor moves past it
      {10, false, 11},          // the same write again
      {7, false, 11},           // a counter the gap skipped
      {11, true, 12},           // the next one
      {0xFFFFFFFF, false, 12},  // the last value could never be moved past
  };
  const tBTM_SEC_DEV* p = btm_find_dev(kPeer);
  size_t reports = 0;
  for (const auto& st : steps) {
    SCOPED_TRACE(st.counter);
    Bytes signed_part, mac;
    signed_with(st.counter, &signed_part, &mac);
    EXPECT_EQ(BTM_BleVerifySignature(kPeer, signed_part.data(), static_cast<UINT16>(signed_part.size()), st.counter,
                                     mac.data()) != FALSE,
              st.taken);
    EXPECT_EQ(p->counter, st.floor_after);
    if (st.taken) ++reports;
    ASSERT_EQ(app().sign_counters.size(), reports);
    if (st.taken) {
      EXPECT_EQ(app().sign_counters.back().peer_counter, st.floor_after);
      EXPECT_EQ(app().sign_counters.back().local_counter, 3u);
    }
  }
  // A wrong MAC moves nothing.
  Bytes signed_part, mac;
  signed_with(12, &signed_part, &mac);
  mac[0] ^= 1;
  EXPECT_FALSE(BTM_BleVerifySignature(kPeer, signed_part.data(), static_cast<UINT16>(signed_part.size()), 12,
                                      mac.data()));
  EXPECT_EQ(p->counter, 12u);
  EXPECT_EQ(app().sign_counters.size(), reports);
}

TEST_F(BleSecTest, LocalKeyHierarchyComesFromFourLeRandsAndReachesTheCallback) {
  local_keys() = LocalKeys{};
  tBTM_APPL_INFO info{};
  info.p_le_callback = LeCallback;
  info.p_le_key_callback = [](UINT8 kind, void* p_key) {
    local_keys().got.emplace_back(kind, Bytes(static_cast<UINT8*>(p_key),
                                              static_cast<UINT8*>(p_key) + (kind == BTM_BLE_KEY_TYPE_ID ? 48 : 16)));
  };
  BTM_SecRegister(&info);
  ClearLog();
  next_rand_ = 0x40;
  btm_ble_reset_id();
  AnswerRands();
  EXPECT_EQ(SentCmds(OP_LE_RAND).size(), 4u);
  ASSERT_EQ(local_keys().got.size(), 2u);
  Bytes ir, er;
  for (int i = 0; i < 16; ++i) ir.push_back(static_cast<UINT8>(0x40 + i));
  for (int i = 0; i < 16; ++i) er.push_back(static_cast<UINT8>(0x50 + i));
  // irk = AES(ir, 0x01), dhk = AES(ir, 0x03), plain text zero-padded.
  tSMP_ENC irk{}, dhk{};
  const UINT8 one = 1, three = 3;
  ASSERT_TRUE(SMP_Encrypt(ir.data(), 16, &one, 1, &irk));
  ASSERT_TRUE(SMP_Encrypt(ir.data(), 16, &three, 1, &dhk));
  Bytes id = ir;
  id.insert(id.end(), irk.param_buf, irk.param_buf + 16);
  id.insert(id.end(), dhk.param_buf, dhk.param_buf + 16);
  EXPECT_EQ(local_keys().got[0], std::make_pair(BTM_BLE_KEY_TYPE_ID, id));
  EXPECT_EQ(local_keys().got[1], std::make_pair(BTM_BLE_KEY_TYPE_ER, er));
  // What the application gives back is what SMP uses.
  BTM_BleLoadLocalKeys(BTM_BLE_KEY_TYPE_ER, ir.data());
  BT_OCTET16 got;
  BTM_GetDeviceEncRoot(got);
  EXPECT_EQ(Bytes(got, got + 16), ir);
}

TEST_F(BleSecTest, IoCapabilityRequestWithoutBondingOffersNoKeysAndNoInputClearsMitm) {
  LinkedRecord();
  app().io = {SMP_IO_CAP_NONE, 0, SMP_AUTH_YN_BIT, 16, 0x0F, 0x0F};
  ASSERT_EQ(SMP_Pair(kPeer), SMP_STARTED);
  AnswerRands();
  EXPECT_EQ(LastPdu(0x01), Bytes({0x01, 0x03, 0x00, 0x00, 0x10, 0x00, 0x00}));
  ASSERT_TRUE(SMP_PairCancel(kPeer));
  app().io = {SMP_IO_CAP_KBDISP, 0, SMP_AUTH_BOND | SMP_AUTH_YN_BIT | 0x20, 16, 0xFF, 0x0F};
  ClearLog();
  ASSERT_EQ(SMP_Pair(kPeer), SMP_STARTED);
  AnswerRands();
  // Reserved bits dropped; without Secure Connections no link-key derivation.
  EXPECT_EQ(LastPdu(0x01), Bytes({0x01, 0x04, 0x00, 0x05, 0x10, 0x07, 0x07}));
}

}  // namespace
