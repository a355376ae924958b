// LE privacy on the simulated controller, every layer in: the address hash, our resolvable private
// address and its refresh, connections from private addresses completing under the record they
// resolve to, the addresses a link runs under, and the resolving list kept in step with bonding.
// A second controller on the same air, driven with raw HCI, plays the peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "devctl_fixture.h"
#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_ble_int.h"
#include "stack/btm/btm_ble_privacy_int.h"
#include "stack/btm/btm_ble_sec.h"
#include "stack/btm/btm_inq.h"
#include "stack/btm/btm_sec_int.h"
#include "stack/l2cap/l2c_api.h"

#ifdef CORVANE_TEST_OPENSSL
#include "tests/stack/smp/openssl_oracle.h"
#endif

namespace devctl_test {
namespace {

constexpr UINT16 OP_LE_RAND = 0x2018;
constexpr UINT16 OP_SET_RANDOM_ADDR = 0x2005;
constexpr UINT16 OP_SCAN_PARAMS = 0x200B;
constexpr UINT16 OP_SCAN_ENABLE = 0x200C;
constexpr UINT16 OP_ADD_RL = 0x2027;
constexpr UINT16 OP_CLEAR_RL = 0x2029;
constexpr UINT16 OP_ADDR_RES_ENABLE = 0x202D;
constexpr UINT16 OP_VENDOR_LE = 0xFCE9;

// The Core's sample for ah: IRK and result as written there, most significant byte first.
const BT_OCTET16 kSampleIrkMsb = {0xec, 0x02, 0x34, 0xa3, 0x57, 0xc8, 0xad, 0x05,
                                  0x34, 0x10, 0x10, 0xa6, 0x0a, 0x39, 0x7d, 0x9b};

void Reverse16(const UINT8* in, UINT8* out) {
  for (int i = 0; i < 16; ++i) out[i] = in[15 - i];
}

// A resolvable private address for `irk` (least significant first) from a random part given most
// significant byte first, with the top bits as given (the caller decides whether they are 01).
void MakeRpa(const UINT8* irk, UINT8 r0, UINT8 r1, UINT8 r2, BD_ADDR out) {
  const UINT8 prand[3] = {r2, r1, r0};
  UINT8 hash[3];
  ASSERT_TRUE(btm_ble_ah(irk, prand, hash));
  const BD_ADDR a = {r0, r1, r2, hash[2], hash[1], hash[0]};
  bdaddr_copy(out, a);
}

Bytes Wire(const BD_ADDR a) {
  Bytes b;
  for (int i = BD_ADDR_LEN - 1; i >= 0; --i) b.push_back(a[i]);
  return b;
}

// A bonded LE device that gave us its identity key.
tBTM_SEC_DEV* Bond(const BD_ADDR identity, const UINT8* irk) {
  tBTM_SEC_DEV* p = btm_find_or_alloc_dev(identity);
  p->device_type |= BT_DEVICE_TYPE_BLE;
  tBTM_LE_KEY_VALUE v{};
  std::memcpy(v.pid_key.irk, irk, 16);
  v.pid_key.addr_type = 0;
  bdaddr_copy(v.pid_key.static_addr, identity);
  btm_sec_save_le_key(identity, BTM_LE_KEY_PID, &v, FALSE);
  return p;
}

// A controller without LL privacy: the resolving list goes through the vendor command.
sim::Profile NoLlPrivacyProfile() {
  sim::Profile p = sim::DefaultProfile();
  p.le_features[0] &= static_cast<UINT8>(~BTM_LE_FEAT_LL_PRIVACY);
  return p;
}

class PrivacyTest : public DevctlFixture {
 protected:
  void Up(sim::Profile profile = sim::DefaultProfile()) {
    leave_out_ = 0;
    // Device records outlive a stack start; each case starts without any.
    std::memset(btm_sec_cb.sec_dev_rec, 0, sizeof(btm_sec_cb.sec_dev_rec));
    Start(profile);
    btu_seams.btm_ble_init();  // as the stack's start does: no privacy left over from another case
    l2c_init();
    Pump();
    ASSERT_TRUE(BTM_IsDeviceUp());
    ASSERT_TRUE(btm_ble_le_supported());
    // An ATT stand-in, so that LE links get a channel to carry.
    L2C_FIXED_CHNL_REG att{};
    att.pL2CA_FixedConn_Cb = [](const BD_ADDR, BOOLEAN, UINT16, UINT8) {};
    att.pL2CA_FixedData_Cb = [](const BD_ADDR, BT_HDR* p_buf) { GKI_freebuf(p_buf); };
    att.default_idle_tout = 0xFFFF;
    L2CA_RegisterFixedChannel(L2CAP_ATT_CID, &att);
  }
  // The peer controller B on the same air, no host: commands go in raw, events are dropped.
  sim::Controller& AddPeer() {
    sim::Controller& b = air_.AddController(sim::DefaultProfile());
    b.SetHostSink([](uint8_t, const std::vector<uint8_t>&) {});
    return b;
  }
  static void Cmd(sim::Controller& c, UINT16 opcode, const Bytes& params) {
    Bytes b = {static_cast<UINT8>(opcode), static_cast<UINT8>(opcode >> 8), static_cast<UINT8>(params.size())};
    b.insert(b.end(), params.begin(), params.end());
    c.HostWrite(sim::kH4Command, b.data(), b.size());
  }
  void Run(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 10) {
      air_.RunFor(10);
      Pump();
    }
  }
  // B connects to us (advertising connectable) from its random address `rpa`.
  void PeerConnectsFrom(sim::Controller& b, const BD_ADDR rpa) {
    Cmd(b, OP_SET_RANDOM_ADDR, Wire(rpa));
    BD_ADDR ours;
    BTM_GetLocalDeviceAddr(ours);
    Bytes cc = {0x60, 0x00, 0x30, 0x00, 0x00, 0x00};
    const Bytes w = Wire(ours);
    cc.insert(cc.end(), w.begin(), w.end());
    const Bytes tail = {0x01, 0x18, 0x00, 0x28, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00, 0x00, 0x00};
    cc.insert(cc.end(), tail.begin(), tail.end());
    Cmd(b, 0x200D, cc);  // LE Create Connection, own address type random
    ASSERT_EQ(BTM_SetConnectability(BTM_BLE_CONNECTABLE, 0, 0), BTM_SUCCESS);
    Pump();
    Run(500);
  }
  void LoadIdKeys(const UINT8 irk_lsb[16]) {
    UINT8 keys[48] = {};
    std::memcpy(keys + 16, irk_lsb, 16);
    BTM_BleLoadLocalKeys(BTM_BLE_KEY_TYPE_ID, keys);
  }
};

// ----- Address hash and the resolvable test -------------------------------------------------------

TEST_F(PrivacyTest, AhReproducesTheCoreSampleAndOnlyTopBits01AreTriedAgainstTheKeys) {
  Up();
  BT_OCTET16 irk;
  Reverse16(kSampleIrkMsb, irk);
  const UINT8 prand[3] = {0x94, 0x81, 0x70};
  UINT8 hash[3];
  ASSERT_TRUE(btm_ble_ah(irk, prand, hash));
  EXPECT_EQ(hash[2], 0x0d);
  EXPECT_EQ(hash[1], 0xfb);
  EXPECT_EQ(hash[0], 0xaa);

  const BD_ADDR id = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};
  tBTM_SEC_DEV* p_rec = Bond(id, irk);
  BD_ADDR top7f, topc0, sample = {0x70, 0x81, 0x94, 0x0d, 0xfb, 0xaa}, wrong = {0x70, 0x81, 0x94, 0x0d, 0xfb, 0xab};
  MakeRpa(irk, 0x7F, 0x12, 0x34, top7f);
  MakeRpa(irk, 0xC0, 0x12, 0x34, topc0);  // hash right, but a static random address
  const struct {
    const char* name;
    const UINT8* addr;
    bool resolves;
  } cases[] = {
      {"the Core's sample address", sample, true},
      {"top byte 0x7F", top7f, true},
      {"top byte 0xC0", topc0, false},
      {"hash off by one", wrong, false},
  };
  for (const auto& c : cases) {
    std::memset(p_rec->pseudo_addr, 0, BD_ADDR_LEN);
    EXPECT_EQ(btm_ble_addr_resolvable(c.addr, p_rec) != FALSE, c.resolves) << c.name;
    // A match is remembered as the address the device was met under, only while there is none.
    EXPECT_EQ(bdaddr_cmp(p_rec->pseudo_addr, c.addr) == 0, c.resolves) << c.name;
  }
  bdaddr_copy(p_rec->pseudo_addr, sample);
  EXPECT_TRUE(btm_ble_addr_resolvable(top7f, p_rec));
  EXPECT_EQ(bdaddr_cmp(p_rec->pseudo_addr, sample), 0) << "a pseudo address already set stays";
  // Without the peer's identity key nothing resolves.
  p_rec->key_type &= static_cast<UINT8>(~BTM_LE_KEY_PID);
  EXPECT_FALSE(btm_ble_addr_resolvable(sample, p_rec));
}

// The record lookup finds a bonded device under any address its identity key resolves, and
// remembers the first such address as the one the device was met under.
TEST_F(PrivacyTest, RecordLookupResolvesPrivateAddressesUnderTheStoredKeys) {
  Up();
  BT_OCTET16 irk1, irk2;
  for (int i = 0; i < 16; ++i) {
    irk1[i] = static_cast<UINT8>(0x10 + i);
    irk2[i] = static_cast<UINT8>(0x60 + i);
  }
  const BD_ADDR id1 = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x41}, id2 = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};
  tBTM_SEC_DEV* p1 = Bond(id1, irk1);
  tBTM_SEC_DEV* p2 = Bond(id2, irk2);
  BD_ADDR first, second, static_random, unknown;
  MakeRpa(irk2, 0x52, 0x01, 0x02, first);
  MakeRpa(irk2, 0x61, 0x03, 0x04, second);
  MakeRpa(irk2, 0xD2, 0x01, 0x02, static_random);
  BT_OCTET16 other = {0x99};
  MakeRpa(other, 0x52, 0x01, 0x02, unknown);
  EXPECT_EQ(btm_find_dev(first), p2);
  EXPECT_EQ(bdaddr_cmp(p2->pseudo_addr, first), 0);
  EXPECT_EQ(btm_find_dev(second), p2);
  EXPECT_EQ(bdaddr_cmp(p2->pseudo_addr, first), 0) << "the first address met stays";
  EXPECT_EQ(btm_find_dev(static_random), nullptr);
  EXPECT_EQ(btm_find_dev(unknown), nullptr);
  EXPECT_EQ(btm_find_dev(id1), p1);
  // Without the identity key the record is found under its own addresses only.
  p2->key_type &= static_cast<UINT8>(~BTM_LE_KEY_PID);
  EXPECT_EQ(btm_find_dev(second), nullptr);
}

// ----- Our resolvable private address -------------------------------------------------------------

TEST_F(PrivacyTest, PrivacyOnSetsAnAddressHashedUnderTheLocalIrkAndRenewsItEvery900Seconds) {
  Up();
  const size_t rands_before = SentCommands(OP_LE_RAND).size();
  ASSERT_EQ(BTM_BleConfigPrivacy(TRUE), BTM_SUCCESS);
  Pump();
  EXPECT_EQ(SentCommands(OP_LE_RAND).size(), rands_before + 1);
  auto sets = SentCommands(OP_SET_RANDOM_ADDR);
  ASSERT_EQ(sets.size(), 1u);
  const Bytes first = sets[0];
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[5] & 0xC0, 0x40) << "resolvable private: top bits 01";
  const UINT8 prand[3] = {first[3], first[4], first[5]};
  UINT8 hash[3];
  ASSERT_TRUE(btm_ble_ah(btm_ble_local_irk(), prand, hash));
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 3), Bytes(hash, hash + 3));
#ifdef CORVANE_TEST_OPENSSL
  // ah(k, r) = e(k, 0^104 || r) mod 2^24 with OpenSSL's AES, values most significant first.
  openssl_oracle::Bytes key(16), block(16, 0);
  for (int i = 0; i < 16; ++i) key[i] = btm_ble_local_irk()[15 - i];
  block[13] = first[5];
  block[14] = first[4];
  block[15] = first[3];
  const openssl_oracle::Bytes e = openssl_oracle::Aes128(key, block);
  EXPECT_EQ((Bytes{e[15], e[14], e[13]}), Bytes(first.begin(), first.begin() + 3));
#endif
  EXPECT_EQ(btm_ble_cb.own_addr_type, 1);
  BD_ADDR mine;
  btm_ble_get_private_addr(mine);
  EXPECT_EQ(Wire(mine), first);

  TickSeconds(899);
  EXPECT_EQ(SentCommands(OP_SET_RANDOM_ADDR).size(), 1u);
  TickSeconds(1);
  sets = SentCommands(OP_SET_RANDOM_ADDR);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_NE(sets[1], first);
  EXPECT_EQ(sets[1][5] & 0xC0, 0x40);
}

// A new local IRK (the identity keys made again) brings a new address hashed under it, but only
// while privacy is on.
TEST_F(PrivacyTest, ANewLocalIrkBringsANewAddressWhilePrivacyIsOn) {
  Up();
  btm_ble_reset_id();
  Pump();
  EXPECT_TRUE(SentCommands(OP_SET_RANDOM_ADDR).empty());
  ASSERT_EQ(BTM_BleConfigPrivacy(TRUE), BTM_SUCCESS);
  Pump();
  ASSERT_EQ(SentCommands(OP_SET_RANDOM_ADDR).size(), 1u);
  BT_OCTET16 old_irk;
  std::memcpy(old_irk, btm_ble_local_irk(), 16);
  btm_ble_reset_id();
  Pump();
  ASSERT_NE(std::memcmp(old_irk, btm_ble_local_irk(), 16), 0);
  const auto sets = SentCommands(OP_SET_RANDOM_ADDR);
  ASSERT_EQ(sets.size(), 2u);
  const UINT8 prand[3] = {sets[1][3], sets[1][4], sets[1][5]};
  UINT8 hash[3];
  ASSERT_TRUE(btm_ble_ah(btm_ble_local_irk(), prand, hash));
  EXPECT_EQ(Bytes(sets[1].begin(), sets[1].begin() + 3), Bytes(hash, hash + 3));
  BD_ADDR mine;
  btm_ble_get_private_addr(mine);
  EXPECT_EQ(Wire(mine), sets[1]);
}

TEST_F(PrivacyTest, FailedLeRandKeepsThePreviousAddress) {
  Up();
  ASSERT_EQ(BTM_BleConfigPrivacy(TRUE), BTM_SUCCESS);
  Pump();
  BD_ADDR before;
  btm_ble_get_private_addr(before);
  rewrite_ = [](Bytes& e) {
    if (e[0] == 0x0E && e.size() > 5 && e[3] == 0x18 && e[4] == 0x20) e[5] = 0x1F;  // LE Rand fails
  };
  TickSeconds(900);
  BD_ADDR after;
  btm_ble_get_private_addr(after);
  EXPECT_EQ(bdaddr_cmp(before, after), 0);
  EXPECT_EQ(SentCommands(OP_SET_RANDOM_ADDR).size(), 1u);
}

// A controller refuses a new random address while it advertises, scans or initiates; the address
// the stack names (pairing, BTM_ReadConnectionAddr) must be the one on the air.
class AddressRenewalTest : public PrivacyTest {
 protected:
  static constexpr UINT16 OP_ADV_ENABLE = 0x200A;
  static constexpr UINT16 OP_CREATE_CONN = 0x200D;
  static constexpr UINT16 OP_CREATE_CONN_CANCEL = 0x200E;

  // Statuses of every Command Complete for LE Set Random Address so far.
  std::vector<UINT8> SetAddressStatuses() {
    std::vector<UINT8> out;
    for (const Bytes& e : testsupport::Capture(capture_path_).Events(0x0E))
      if (e.size() >= 4 && e[1] == (OP_SET_RANDOM_ADDR & 0xFF) && e[2] == (OP_SET_RANDOM_ADDR >> 8)) out.push_back(e[3]);
    return out;
  }
  // The opcodes among `keep` sent from position `from` on.
  std::vector<UINT16> SentSince(size_t from, std::vector<UINT16> keep) {
    const auto ops = SentOpcodes();
    std::vector<UINT16> out;
    for (size_t i = from; i < ops.size(); ++i)
      if (std::find(keep.begin(), keep.end(), ops[i]) != keep.end()) out.push_back(ops[i]);
    return out;
  }
  Bytes PrivateAddress() {
    BD_ADDR a;
    btm_ble_get_private_addr(a);
    return Wire(a);
  }
};

TEST_F(AddressRenewalTest, RenewalPausesAdvertisingAndScanningAroundTheNewAddress) {
  Up();
  ASSERT_EQ(BTM_BleConfigPrivacy(TRUE), BTM_SUCCESS);
  Pump();
  const struct {
    const char* what;
    bool adv, scan;
    std::vector<UINT16> around;  // what goes out around the new address
  } cases[] = {
      {"advertising", true, false, {OP_ADV_ENABLE, OP_SET_RANDOM_ADDR, OP_ADV_ENABLE}},
      {"scanning", false, true, {OP_SCAN_ENABLE, OP_SET_RANDOM_ADDR, OP_SCAN_ENABLE}},
      {"both", true, true,
       {OP_ADV_ENABLE, OP_SCAN_ENABLE, OP_SET_RANDOM_ADDR, OP_ADV_ENABLE, OP_SCAN_ENABLE}},
      {"neither", false, false, {OP_SET_RANDOM_ADDR}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(BTM_SetConnectability(k.adv ? BTM_BLE_CONNECTABLE : BTM_BLE_NON_CONNECTABLE, 0, 0), BTM_SUCCESS);
    if (k.scan) {
      ASSERT_EQ(BTM_BleObserve(TRUE, 0, nullptr, nullptr), BTM_CMD_STARTED);
    }
    Pump();
    ASSERT_EQ(btm_ble_cb.adv_on != FALSE, k.adv);
    // The fast-advertising time-out restarts advertising on its own: look only at the renewal.
    TickSeconds(899);
    const size_t mark = SentOpcodes().size();
    const Bytes before = PrivateAddress();
    TickSeconds(1);
    EXPECT_EQ(SentSince(mark, {OP_ADV_ENABLE, OP_SCAN_ENABLE, OP_SET_RANDOM_ADDR}), k.around);
    if (k.adv) {
      EXPECT_EQ(SentCommands(OP_ADV_ENABLE).back(), Bytes{0x01});
    }
    if (k.scan) {
      EXPECT_EQ(SentCommands(OP_SCAN_ENABLE).back()[0], 0x01);
    }
    EXPECT_NE(PrivateAddress(), before);
    EXPECT_EQ(SentCommands(OP_SET_RANDOM_ADDR).back(), PrivateAddress());
    // The controller took every address the stack named.
    for (UINT8 st : SetAddressStatuses()) EXPECT_EQ(st, 0x00);
    EXPECT_EQ(btm_ble_cb.adv_on != FALSE, k.adv);
    if (k.scan) BTM_BleObserve(FALSE, 0, nullptr, nullptr);
    Pump();
  }
}

// A direct connection being set up cannot pause: the new address waits for the attempt's end,
// and until then the old one stays ours.
TEST_F(AddressRenewalTest, RenewalDuringADirectConnectionWaitsForItsEnd) {
  Up();
  ASSERT_EQ(BTM_BleConfigPrivacy(TRUE), BTM_SUCCESS);
  Pump();
  const BD_ADDR absent = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x55};
  ASSERT_TRUE(BTM_SecAddBleDevice(absent, nullptr, BT_DEVICE_TYPE_BLE, BLE_ADDR_PUBLIC));
  TickSeconds(895);
  ASSERT_TRUE(L2CA_ConnectFixedChnl(L2CAP_ATT_CID, absent));
  Pump();
  ASSERT_EQ(btm_ble_get_conn_st(), BLE_DIR_CONN);
  ASSERT_EQ(SentCommands(OP_CREATE_CONN).size(), 1u);
  const Bytes first = PrivateAddress();
  TickSeconds(10);
  ASSERT_EQ(btm_ble_get_conn_st(), BLE_DIR_CONN) << "the attempt must outlast the renewal for this case";
  EXPECT_EQ(SentCommands(OP_SET_RANDOM_ADDR).size(), 1u);
  EXPECT_EQ(PrivateAddress(), first);
  ASSERT_TRUE(L2CA_CancelBleConnectReq(absent));
  Pump();
  ASSERT_EQ(SentCommands(OP_CREATE_CONN_CANCEL).size(), 1u);
  const auto sets = SentCommands(OP_SET_RANDOM_ADDR);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_NE(sets[1], first);
  EXPECT_EQ(PrivateAddress(), sets[1]);
  for (UINT8 st : SetAddressStatuses()) EXPECT_EQ(st, 0x00);
}

// A refused LE Set Random Address changes nothing on the air: the old address, and with it the old
// own address type, stay ours in everything the stack names.
TEST_F(AddressRenewalTest, ARefusedAddressKeepsTheOldOneInUse) {
  constexpr UINT8 kInvalidParameters = 0x12;
  Up();
  ASSERT_EQ(BTM_BleConfigPrivacy(TRUE), BTM_SUCCESS);
  Pump();
  const Bytes first = PrivateAddress();
  controller_->faults().status_for_opcode[OP_SET_RANDOM_ADDR] = kInvalidParameters;
  TickSeconds(900);
  const auto sets = SentCommands(OP_SET_RANDOM_ADDR);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_NE(sets[1], first);
  EXPECT_EQ(SetAddressStatuses().back(), kInvalidParameters);
  EXPECT_EQ(PrivateAddress(), first);
  EXPECT_EQ(btm_ble_cb.own_addr_type, BLE_ADDR_RANDOM);
}

TEST_F(AddressRenewalTest, ARandomStaticAddressIsOursOnlyOnceTheControllerTookIt) {
  constexpr UINT8 kInvalidParameters = 0x12;
  Up();
  const BD_ADDR static_addr = {0xC5, 0x01, 0x02, 0x03, 0x04, 0x05};
  const BD_ADDR not_static = {0x45, 0x01, 0x02, 0x03, 0x04, 0x05};
  EXPECT_EQ(BTM_BleSetRandomStaticAddr(not_static), BTM_ILLEGAL_VALUE);
  controller_->faults().status_for_opcode[OP_SET_RANDOM_ADDR] = kInvalidParameters;
  ASSERT_EQ(BTM_BleSetRandomStaticAddr(static_addr), BTM_CMD_STARTED);
  Pump();
  EXPECT_EQ(btm_ble_cb.own_addr_type, BLE_ADDR_PUBLIC);
  EXPECT_EQ(PrivateAddress(), Bytes(6, 0));
  controller_->faults().status_for_opcode.clear();
  ASSERT_EQ(BTM_BleSetRandomStaticAddr(static_addr), BTM_CMD_STARTED);
  Pump();
  EXPECT_EQ(btm_ble_cb.own_addr_type, BLE_ADDR_RANDOM);
  EXPECT_EQ(PrivateAddress(), Wire(static_addr));
  // With privacy on the address is the privacy layer's to choose.
  ASSERT_EQ(BTM_BleConfigPrivacy(TRUE), BTM_SUCCESS);
  EXPECT_EQ(BTM_BleSetRandomStaticAddr(static_addr), BTM_WRONG_MODE);
  Pump();
}

// ----- Connections from private addresses ---------------------------------------------------------

TEST_F(PrivacyTest, ConnectionFromAResolvableAddressCompletesUnderTheRecordItResolvesTo) {
  Up();
  sim::Controller& b = AddPeer();
  BT_OCTET16 irk;
  for (int i = 0; i < 16; ++i) irk[i] = static_cast<UINT8>(0xA0 + i);
  const BD_ADDR id = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};
  Bond(id, irk);
  BD_ADDR rpa;
  MakeRpa(irk, 0x55, 0x66, 0x77, rpa);
  PeerConnectsFrom(b, rpa);

  ASSERT_NE(btm_bda_to_acl(id, BT_TRANSPORT_LE), nullptr) << "Random match: the link is the record's";
  EXPECT_EQ(btm_bda_to_acl(rpa, BT_TRANSPORT_LE), nullptr);
  BD_ADDR remote;
  UINT8 type = 0xFF;
  ASSERT_TRUE(BTM_ReadRemoteConnectionAddr(id, remote, &type));
  EXPECT_EQ(bdaddr_cmp(remote, rpa), 0) << "the address on the air";
  EXPECT_EQ(type, 1);
  BD_ADDR local;
  BTM_ReadConnectionAddr(id, local, &type);
  BD_ADDR pub;
  BTM_GetLocalDeviceAddr(pub);
  EXPECT_EQ(bdaddr_cmp(local, pub), 0);
  EXPECT_EQ(type, 0);
}

TEST_F(PrivacyTest, ConnectionFromAnAddressNoKeyResolvesCompletesUnderThatAddress) {
  Up();
  sim::Controller& b = AddPeer();
  BT_OCTET16 irk, other;
  for (int i = 0; i < 16; ++i) {
    irk[i] = static_cast<UINT8>(0xA0 + i);
    other[i] = static_cast<UINT8>(0x10 + i);
  }
  const BD_ADDR id = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};
  Bond(id, irk);
  BD_ADDR rpa;
  MakeRpa(other, 0x55, 0x66, 0x77, rpa);
  PeerConnectsFrom(b, rpa);
  EXPECT_NE(btm_bda_to_acl(rpa, BT_TRANSPORT_LE), nullptr) << "Random unmatch";
  EXPECT_EQ(btm_bda_to_acl(id, BT_TRANSPORT_LE), nullptr);
  BD_ADDR none;
  UINT8 type;
  EXPECT_FALSE(BTM_ReadRemoteConnectionAddr(id, none, &type));
}

TEST_F(PrivacyTest, EnhancedConnectionCompleteNamesTheLocalAndPeerResolvableAddresses) {
  Up();
  ASSERT_EQ(BTM_BleConfigPrivacy(TRUE), BTM_SUCCESS);
  Pump();
  BT_OCTET16 irk;
  for (int i = 0; i < 16; ++i) irk[i] = static_cast<UINT8>(0xA0 + i);
  const BD_ADDR id = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};
  Bond(id, irk);
  const BD_ADDR local_rpa = {0x4A, 0x01, 0x02, 0x03, 0x04, 0x05};
  BD_ADDR peer_rpa;
  MakeRpa(irk, 0x55, 0x66, 0x77, peer_rpa);
  // Status, handle 0x0040, slave, peer type 0x02 (resolved public identity), identity, local RPA,
  // peer RPA, interval, latency, timeout, clock accuracy.
  Bytes e = {0x3E, 0, 0x0A, 0x00, 0x40, 0x00, 0x01, 0x02};
  for (const Bytes& a : {Wire(id), Wire(local_rpa), Wire(peer_rpa)}) e.insert(e.end(), a.begin(), a.end());
  const Bytes tail = {0x28, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00};
  e.insert(e.end(), tail.begin(), tail.end());
  e[1] = static_cast<UINT8>(e.size() - 2);
  events_.push_back(e);
  // The controller that resolved the peer's address gives it again when the host asks for it.
  const Bytes peer_wire = Wire(peer_rpa);
  rewrite_ = [peer_wire](Bytes& ev) {
    if (ev.size() >= 12 && ev[0] == 0x0E && ev[3] == 0x2B && ev[4] == 0x20) std::copy(peer_wire.begin(), peer_wire.end(), ev.begin() + 6);
  };
  Pump();
  EXPECT_EQ(SentCommands(0x202B).size(), 1u);

  ASSERT_NE(btm_bda_to_acl(id, BT_TRANSPORT_LE), nullptr);
  BD_ADDR a;
  UINT8 type = 0xFF;
  BTM_ReadConnectionAddr(id, a, &type);
  EXPECT_EQ(bdaddr_cmp(a, local_rpa), 0);
  EXPECT_EQ(type, 1);
  ASSERT_TRUE(BTM_ReadRemoteConnectionAddr(id, a, &type));
  EXPECT_EQ(bdaddr_cmp(a, peer_rpa), 0);
  EXPECT_EQ(type, 1);
  // Pairing's cryptography takes the same addresses.
  UINT8 lt, pt;
  BD_ADDR l, p;
  btm_ble_conn_addrs(id, &lt, l, &pt, p);
  EXPECT_EQ(bdaddr_cmp(l, local_rpa), 0);
  EXPECT_EQ(bdaddr_cmp(p, peer_rpa), 0);
  EXPECT_EQ(lt, 1);
  EXPECT_EQ(pt, 1);
}

// The peer's address and type that pairing takes are those its connection completed with, not
// what a record made before (from a report, or an older link) says of that address.
TEST_F(PrivacyTest, ConnectionFromARandomStaticAddressIsCheckedUnderThatAddressAndType) {
  Up();
  sim::Controller& b = AddPeer();
  const BD_ADDR static_addr = {0xC3, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_TRUE(BTM_SecAddBleDevice(static_addr, nullptr, BT_DEVICE_TYPE_BLE, 0));
  PeerConnectsFrom(b, static_addr);
  ASSERT_NE(btm_bda_to_acl(static_addr, BT_TRANSPORT_LE), nullptr);
  UINT8 lt = 0xFF, pt = 0xFF;
  BD_ADDR l, p;
  btm_ble_conn_addrs(static_addr, &lt, l, &pt, p);
  EXPECT_EQ(bdaddr_cmp(p, static_addr), 0);
  EXPECT_EQ(pt, 1);
  EXPECT_EQ(lt, 0);
}

TEST_F(PrivacyTest, ConnectionFailuresTakeOnlyTheirActivityOutOfAddressResolution) {
  Up();
  tBTM_BLE_PRIVACY_CB& c = btm_ble_privacy_cb;
  ASSERT_NE(c.max_irk_list_sz, 0);
  const struct {
    UINT8 status;
    UINT8 left;
  } cases[] = {{0x3C, BTM_BLE_RL_INIT | BTM_BLE_RL_SCAN}, {0x02, BTM_BLE_RL_ADV | BTM_BLE_RL_SCAN}};
  for (const auto& k : cases) {
    c.rl_state = BTM_BLE_RL_INIT | BTM_BLE_RL_SCAN | BTM_BLE_RL_ADV;
    events_.push_back({0x3E, 19, 0x01, k.status, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0});
    Pump();
    EXPECT_EQ(c.rl_state, k.left) << int{k.status};
  }
}

// ----- Resolving list -----------------------------------------------------------------------------

sim::Profile LlPrivacyProfile() {
  sim::Profile p = sim::DefaultProfile();
  p.le_features[0] |= BTM_LE_FEAT_LL_PRIVACY;
  return p;
}

TEST_F(PrivacyTest, BondingWhileScanningStopsScanAndResolutionAroundTheAdd) {
  Up(LlPrivacyProfile());
  EXPECT_FALSE(SentCommands(OP_CLEAR_RL).empty());
  BT_OCTET16 irk1, irk2;
  for (int i = 0; i < 16; ++i) {
    irk1[i] = static_cast<UINT8>(0xA0 + i);
    irk2[i] = static_cast<UINT8>(0xB0 + i);
  }
  const BD_ADDR id1 = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x41}, id2 = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};
  Bond(id1, irk1);
  Pump();
  ASSERT_EQ(SentCommands(OP_ADD_RL).size(), 1u);
  ASSERT_EQ(BTM_BleObserve(TRUE, 0, nullptr, nullptr), BTM_CMD_STARTED);
  Pump();
  EXPECT_EQ(btm_ble_privacy_cb.rl_state, BTM_BLE_RL_SCAN);
  const size_t mark = SentOpcodes().size();
  Bond(id2, irk2);
  Pump();
  auto ops = SentOpcodes();
  std::vector<UINT16> tail(ops.begin() + static_cast<long>(mark), ops.end());
  tail.erase(std::remove(tail.begin(), tail.end(), OP_SCAN_PARAMS), tail.end());
  EXPECT_EQ(tail, (std::vector<UINT16>{OP_SCAN_ENABLE, OP_ADDR_RES_ENABLE, OP_ADD_RL, OP_ADDR_RES_ENABLE,
                                       OP_SCAN_ENABLE}));
  const auto adds = SentCommands(OP_ADD_RL);
  ASSERT_EQ(adds.size(), 2u);
  // Identity type and address, the peer's IRK, ours.
  Bytes want = {0x00};
  const Bytes w = Wire(id2);
  want.insert(want.end(), w.begin(), w.end());
  want.insert(want.end(), irk2, irk2 + 16);
  want.insert(want.end(), btm_ble_local_irk(), btm_ble_local_irk() + 16);
  EXPECT_EQ(adds[1], want);
  const auto res = SentCommands(OP_ADDR_RES_ENABLE);
  ASSERT_GE(res.size(), 2u);
  EXPECT_EQ(res[res.size() - 2], Bytes{0x00});
  EXPECT_EQ(res.back(), Bytes{0x01});
  EXPECT_EQ(btm_ble_privacy_cb.resolving_list_avail_size, btm_ble_privacy_cb.max_irk_list_sz - 2);
}

// Two reads go out before either answer: each answer refreshes the device its read was for.
TEST_F(PrivacyTest, ReadsAnsweredInTurnRefreshTheirOwnDevices) {
  Up();
  BT_OCTET16 irk = {7};
  const BD_ADDR id1 = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x41}, id2 = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};
  tBTM_SEC_DEV* p1 = Bond(id1, irk);
  tBTM_SEC_DEV* p2 = Bond(id2, irk);
  Pump();
  BD_ADDR rpa1, rpa2;
  MakeRpa(irk, 0x51, 0x01, 0x01, rpa1);
  MakeRpa(irk, 0x52, 0x02, 0x02, rpa2);
  // The controller answers with these addresses, in turn.
  auto answers = std::make_shared<std::vector<Bytes>>(std::vector<Bytes>{Wire(rpa1), Wire(rpa2)});
  rewrite_ = [answers](Bytes& e) {
    if (e.size() < 12 || e[0] != 0x0E || e[3] != 0x2B || e[4] != 0x20 || answers->empty()) return;
    std::copy(answers->front().begin(), answers->front().end(), e.begin() + 6);
    answers->erase(answers->begin());
  };
  ASSERT_EQ(btm_ble_read_resolving_list_entry(p1), BTM_CMD_STARTED);
  ASSERT_EQ(btm_ble_read_resolving_list_entry(p2), BTM_CMD_STARTED);
  EXPECT_EQ(btm_ble_privacy_cb.q_count, 2);
  Pump();
  EXPECT_EQ(btm_ble_privacy_cb.q_count, 0);
  EXPECT_EQ(bdaddr_cmp(p1->cur_rand_addr, rpa1), 0);
  EXPECT_EQ(bdaddr_cmp(p2->cur_rand_addr, rpa2), 0);
  EXPECT_EQ(p1->active_addr_type, BTM_BLE_ADDR_RRA);
  EXPECT_EQ(p2->active_addr_type, BTM_BLE_ADDR_RRA);
}

// A bonded device met under a private address goes into the white list under its identity.
TEST_F(PrivacyTest, APrivateAddressEntersTheWhiteListAsTheDevicesIdentity) {
  Up();
  BT_OCTET16 irk = {9};
  const BD_ADDR id = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x43};
  BD_ADDR rpa;
  MakeRpa(irk, 0x53, 0x03, 0x03, rpa);
  tBTM_SEC_DEV* p = btm_find_or_alloc_dev(rpa);
  p->device_type |= BT_DEVICE_TYPE_BLE;
  p->ble_addr_type = BLE_ADDR_RANDOM;
  tBTM_LE_KEY_VALUE v{};
  std::memcpy(v.pid_key.irk, irk, 16);
  v.pid_key.addr_type = BLE_ADDR_PUBLIC;
  bdaddr_copy(v.pid_key.static_addr, id);
  btm_sec_save_le_key(rpa, BTM_LE_KEY_PID, &v, FALSE);
  // A random-address device that never gave its identity: nothing of it enters the list.
  BD_ADDR stranger;
  BT_OCTET16 other = {0x33};
  MakeRpa(other, 0x54, 0x04, 0x04, stranger);
  tBTM_SEC_DEV* q = btm_find_or_alloc_dev(stranger);
  q->device_type |= BT_DEVICE_TYPE_BLE;
  q->ble_addr_type = BLE_ADDR_RANDOM;
  std::memset(q->static_addr, 0, BD_ADDR_LEN);
  q->key_type = 0;
  Pump();
  const size_t before = SentCommands(OP_VENDOR_LE).size();
  ASSERT_TRUE(BTM_BleUpdateBgConnDev(TRUE, rpa));
  ASSERT_TRUE(BTM_BleUpdateBgConnDev(TRUE, stranger));
  ASSERT_TRUE(BTM_BleSetBgConnType(BTM_BLE_CONN_AUTO, nullptr));
  Pump();
  std::vector<Bytes> adds;
  const auto vendor = SentCommands(OP_VENDOR_LE);
  for (size_t i = before; i < vendor.size(); ++i)
    if (!vendor[i].empty() && vendor[i][0] == 0x0E) adds.push_back(vendor[i]);
  ASSERT_EQ(adds.size(), 1u);
  Bytes want = {0x0E, 0x00};
  const Bytes w = Wire(id);
  want.insert(want.end(), w.begin(), w.end());
  want.push_back(BTM_BLE_WL_ATTR_BG_CONN);
  EXPECT_EQ(adds[0], want);
  EXPECT_EQ(p->in_controller_list & BTM_WHITE_LIST_BIT, BTM_WHITE_LIST_BIT);
  EXPECT_EQ(q->in_controller_list & BTM_WHITE_LIST_BIT, 0);
}

TEST_F(PrivacyTest, AFullControllerListRefusesLaterLoadsUntilARemove) {
  Up(LlPrivacyProfile());
  rewrite_ = [](Bytes& e) {
    if (e[0] == 0x0E && e.size() > 5 && e[3] == 0x27 && e[4] == 0x20) e[5] = 0x07;  // memory full
  };
  BT_OCTET16 irk = {1};
  const BD_ADDR id1 = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x41}, id2 = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};
  tBTM_SEC_DEV* p1 = Bond(id1, irk);
  Pump();
  EXPECT_EQ(btm_ble_privacy_cb.resolving_list_avail_size, 0);
  tBTM_SEC_DEV* p2 = Bond(id2, irk);
  Pump();
  EXPECT_EQ(SentCommands(OP_ADD_RL).size(), 1u);
  EXPECT_FALSE(btm_ble_resolving_list_load_dev(p2));
  rewrite_ = nullptr;
  btm_sec_clear_ble_keys(id1);
  Pump();
  EXPECT_EQ(p1->in_controller_list & BTM_RESOLVING_LIST_BIT, 0);
  EXPECT_EQ(btm_ble_privacy_cb.resolving_list_avail_size, 1);
  EXPECT_TRUE(btm_ble_resolving_list_load_dev(p2));
}

TEST_F(PrivacyTest, AZeroIdentityAddressLoadsUnderTheDevicesOwnAddress) {
  Up(LlPrivacyProfile());
  const BD_ADDR addr = {0xC1, 0x22, 0x33, 0x44, 0x55, 0x66};
  tBTM_SEC_DEV* p = btm_find_or_alloc_dev(addr);
  p->device_type |= BT_DEVICE_TYPE_BLE;
  p->ble_addr_type = 1;
  p->key_type = BTM_LE_KEY_LID;
  EXPECT_TRUE(btm_ble_resolving_list_load_dev(p));
  Pump();
  const auto adds = SentCommands(OP_ADD_RL);
  ASSERT_EQ(adds.size(), 1u);
  Bytes head = {0x01};
  const Bytes w = Wire(addr);
  head.insert(head.end(), w.begin(), w.end());
  EXPECT_EQ(Bytes(adds[0].begin(), adds[0].begin() + 7), head);
}

TEST_F(PrivacyTest, VendorListAddIsTwentyFourBytesAndAFullSlotMaskRefuses) {
  Up(NoLlPrivacyProfile());  // the vendor command
  tBTM_BLE_PRIVACY_CB& c = btm_ble_privacy_cb;
  ASSERT_EQ(c.max_irk_list_sz, 8);
  BT_OCTET16 irk;
  for (int i = 0; i < 16; ++i) irk[i] = static_cast<UINT8>(0xA0 + i);
  const BD_ADDR id = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x41};
  const size_t before = SentCommands(OP_VENDOR_LE).size();
  tBTM_SEC_DEV* p = Bond(id, irk);
  Pump();
  auto v = SentCommands(OP_VENDOR_LE);
  ASSERT_EQ(v.size(), before + 1);
  Bytes want = {0x02};
  want.insert(want.end(), irk, irk + 16);
  want.push_back(0x00);
  const Bytes w = Wire(id);
  want.insert(want.end(), w.begin(), w.end());
  EXPECT_EQ(v.back(), want);
  EXPECT_EQ(p->in_controller_list & BTM_RESOLVING_LIST_BIT, BTM_RESOLVING_LIST_BIT);

  // Every slot taken: refused, nothing sent.
  std::memset(c.irk_index_mask, 0xFF, sizeof(c.irk_index_mask));
  const BD_ADDR id2 = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x42};
  tBTM_SEC_DEV* p2 = Bond(id2, irk);
  Pump();
  EXPECT_EQ(SentCommands(OP_VENDOR_LE).size(), before + 1);
  EXPECT_FALSE(btm_ble_resolving_list_load_dev(p2));
}

TEST_F(PrivacyTest, CompletionsAreReadOnlyAsFarAsTheyGo) {
  Up();
  tBTM_BLE_PRIVACY_CB& c = btm_ble_privacy_cb;
  BT_OCTET16 irk = {7};
  const BD_ADDR id = {0x00, 0x1B, 0xDC, 0x00, 0x00, 0x41};
  tBTM_SEC_DEV* p = Bond(id, irk);
  Pump();
  // The controller's own answers wait in events_ while the test answers first.
  ASSERT_EQ(btm_ble_read_resolving_list_entry(p), BTM_CMD_STARTED);
  UINT8 short_read[20] = {0x00, BTM_BLE_META_READ_IRK_ENTRY};
  tBTM_VSC_CMPL m{OP_VENDOR_LE, sizeof(short_read), short_read};
  btm_ble_resolving_list_vsc_op_cmpl(&m);
  EXPECT_EQ(p->active_addr_type, BTM_BLE_ADDR_PSEUDO) << "a return short of bytes 26-31 carries no address";
  EXPECT_EQ(c.q_count, 0);

  ASSERT_EQ(btm_ble_read_resolving_list_entry(p), BTM_CMD_STARTED);
  UINT8 full[32] = {0x00, BTM_BLE_META_READ_IRK_ENTRY};
  const BD_ADDR rpa = {0x4B, 0x01, 0x02, 0x03, 0x04, 0x05};
  for (int i = 0; i < 6; ++i) full[26 + i] = rpa[5 - i];
  tBTM_VSC_CMPL f{OP_VENDOR_LE, sizeof(full), full};
  btm_ble_resolving_list_vsc_op_cmpl(&f);
  EXPECT_EQ(p->active_addr_type, BTM_BLE_ADDR_RRA);
  EXPECT_EQ(bdaddr_cmp(p->cur_rand_addr, rpa), 0);

  // Answers with nothing pending, and a remove answer without a free count, change nothing.
  const UINT8 avail = c.resolving_list_avail_size;
  Pump();
  UINT8 two[2] = {0x00, BTM_BLE_META_REMOVE_IRK_ENTRY};
  tBTM_VSC_CMPL t{OP_VENDOR_LE, 2, two};
  btm_ble_resolving_list_vsc_op_cmpl(&t);
  EXPECT_EQ(c.resolving_list_avail_size, avail);
  EXPECT_EQ(c.q_count, 0);
}

}  // namespace
}  // namespace devctl_test
