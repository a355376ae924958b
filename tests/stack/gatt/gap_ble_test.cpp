// GAP over LE: the local GAP service as a peer reads it (name, appearance, preferred connection
// parameters, address resolution; long reads and writes refused), and the reads of a peer's
// name and preferred connection parameters against the scripted peer, queued until the link is up.
#include <gtest/gtest.h>

#include "stack/gap/gap_ble.h"
#include "tests/stack/gatt/gatt_fixture.h"

namespace gap_ble_test {
// Declared here by hand, with no header shared with its definition, so a change to the signature
// must be made in both places.
void DmReadsPreferredParameters(const BD_ADDR peer);  // gap_ble_dm_seam.cpp
}  // namespace gap_ble_test

namespace {

using namespace gatt_test;

// State shared by the fake BTM seams, the read callback and the tests. SetUp replaces it whole, so
// nothing carries over between tests.
struct GapWorld {
  std::string local_name = "Corvane B";
  std::vector<std::string> names_set;
  std::vector<std::vector<UINT16>> pref_params;
  std::vector<std::pair<bool, Bytes>> results;  // the read callbacks, in order
};
GapWorld& G() {
  static GapWorld g;
  return g;
}

// Copies the value so that tests can look at it after the callback has returned. A null value is
// recorded as empty bytes, and the status alone tells a failure from an empty success.
void OnRead(BOOLEAN status, const BD_ADDR, UINT16 len, const UINT8* p_value) {
  G().results.emplace_back(status != 0, p_value != nullptr ? Bytes(p_value, p_value + len) : Bytes{});
}

class GapBleTest : public GattFixture {
 protected:
  void SetUp() override {
    GattFixture::SetUp();
    G() = GapWorld{};
    gap_ble_btm_seams.read_local_name = [](char** p_name) -> UINT8 {
      *p_name = G().local_name.data();
      return 0;
    };
    // Only records the name: local_name stays "Corvane B", so reads after a rename still answer
    // with that.
    gap_ble_btm_seams.set_local_name = [](const char* p_name) -> UINT8 {
      G().names_set.emplace_back(p_name);
      return 0;
    };
    gap_ble_btm_seams.set_pref_conn_params = [](const BD_ADDR, UINT16 a, UINT16 b, UINT16 c, UINT16 d) {
      G().pref_params.push_back({a, b, c, d});
    };
    gap_attr_db_init();
    // Drops whatever the set-up sent, so a test starts from an empty log.
    SentLog().clear();
    sent_seen_ = 0;
  }
  void TearDown() override {
    // Puts the default seams back, or these fakes would stay installed for later tests.
    gap_ble_btm_seams_reset();
    GattFixture::TearDown();
  }
  // Returns what was sent since the last SentAtt, so tests drain earlier PDUs before the first
  // call.
  std::vector<Bytes> Ask(const Bytes& pdu) {
    PeerSends(pdu);
    return SentAtt();
  }
  // The handle goes low byte first: Err(0x0C, 0x16, 0x07) gives 01 0C 16 00 07.
  static Bytes Err(UINT8 op, UINT16 handle, UINT8 code) {
    return {GATT_RSP_ERROR, op, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8), code};
  }
  // The parameters value is the fifth entry, which tests overwrite as db[4]; keep the order when
  // adding attributes.
  static std::vector<Attr> PeerGap(const Bytes& name) {
    return {
        {0x0001, Uuid16(0x2800), Uuid16(0x1800)},
        {0x0002, Uuid16(0x2803), {0x02, 0x03, 0x00, 0x00, 0x2A}},
        {0x0003, Uuid16(0x2A00), name},
        {0x0004, Uuid16(0x2803), {0x02, 0x05, 0x00, 0x04, 0x2A}},
        {0x0005, Uuid16(0x2A04), {0x10, 0x00, 0x20, 0x00, 0x01, 0x00, 0xF4, 0x01}},
    };
  }
};

TEST_F(GapBleTest, TheLocalServiceAnswersReadsAndRefusesWrites) {
  LinkUp();
  SentAtt();
  // Asks for primary services (0x2800) from handle 0x0014 on. The answer holds one entry of 6
  // bytes: first handle, last handle and UUID 0x1800.
  EXPECT_EQ(Ask({0x10, 0x14, 0x00, 0xFF, 0xFF, 0x00, 0x28}),
            (std::vector<Bytes>{{0x11, 0x06, 0x14, 0x00, 0xFF, 0xFF, 0x00, 0x18}}));  // 20-28, the last service
  tGAP_BLE_ATTR_VALUE v{};
  v.icon = 0x03C1;
  GAP_BleAttrDBUpdate(GATT_UUID_GAP_ICON, &v);
  v.p_dev_name = "renamed";
  GAP_BleAttrDBUpdate(GATT_UUID_GAP_DEVICE_NAME, &v);
  EXPECT_EQ(G().names_set, std::vector<std::string>{"renamed"});

  struct Row {
    const char* name;
    Bytes pdu;
    Bytes answer;
  };
  // The name has nine characters, which sets the long-read limits: offset 6 leaves "e B", offset 9
  // is a valid empty answer, and offset 10 is an invalid offset (0x07). Appearance is refused as
  // not long (0x0B), even from offset 0. In the read by type, the length 0x0B is the two handle
  // bytes plus the nine of the name.
  const std::vector<Row> rows = {
      {"name", {0x0A, 0x16, 0x00}, Cat({{0x0B}, Bytes(G().local_name.begin(), G().local_name.end())})},
      {"appearance", {0x0A, 0x18, 0x00}, {0x0B, 0xC1, 0x03}},
      {"parameters", {0x0A, 0x1A, 0x00}, {0x0B, 0x06, 0x00, 0x06, 0x00, 0x00, 0x00, 0xD0, 0x07}},
      {"resolution", {0x0A, 0x1C, 0x00}, {0x0B, 0x00}},
      {"name from 6", {0x0C, 0x16, 0x00, 0x06, 0x00}, {0x0D, 'e', ' ', 'B'}},
      {"name at its end", {0x0C, 0x16, 0x00, 0x09, 0x00}, {0x0D}},
      {"name past its end", {0x0C, 0x16, 0x00, 0x0A, 0x00}, Err(0x0C, 0x16, 0x07)},
      {"long appearance", {0x0C, 0x18, 0x00, 0x00, 0x00}, Err(0x0C, 0x18, 0x0B)},
      {"write name", {0x12, 0x16, 0x00, 0x41}, Err(0x12, 0x16, 0x03)},
      {"name by type", {0x08, 0x14, 0x00, 0x1C, 0x00, 0x00, 0x2A}, Cat({{0x09, 0x0B, 0x16, 0x00}, Bytes(G().local_name.begin(), G().local_name.end())})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Ask(row.pdu), std::vector<Bytes>{row.answer});
  }
  // A write command has no response in ATT, so even a refused one must stay silent.
  EXPECT_TRUE(Ask({0x52, 0x16, 0x00, 0x41}).empty());
}

TEST_F(GapBleTest, PeerNameReadsWaitForTheLinkAndRunInOrder) {
  peer_.db = PeerGap({'P', 'e', 'e', 'r', 0x00, 'x'});
  // No link exists yet: TRUE means the read was queued, and the request starts the connection
  // checked below.
  EXPECT_TRUE(GAP_BleReadPeerDevName(kPeer, OnRead));
  EXPECT_TRUE(GAP_BleReadPeerAddressResolutionCap(kPeer, OnRead));
  EXPECT_FALSE(SentCmds(OP_LE_CREATE_CONN).empty());
  LinkUp(HCI_ROLE_MASTER);
  const std::vector<Bytes> sent = Pump();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x08, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x2A}));
  EXPECT_EQ(sent[1], (Bytes{0x08, 0x01, 0x00, 0xFF, 0xFF, 0xA6, 0x2A}));
  ASSERT_EQ(G().results.size(), 2u);
  EXPECT_EQ(G().results[0], (std::pair<bool, Bytes>{true, {'P', 'e', 'e', 'r'}}));  // a zero byte ends it
  EXPECT_FALSE(G().results[1].first);  // the peer has no such characteristic
}

TEST_F(GapBleTest, ALongPeerNameIsCutTo248) {
  Bytes name(300, 'n');
  peer_.db = PeerGap(name);
  // Both ends are raised to 517 without an exchange. At an MTU of 23 a Read By Type response has
  // room for only 19 value bytes, far short of the 248 limit under test.
  peer_.att_mtu = 517;
  LinkUp();
  Link()->payload_size = 517;
  SentAtt();
  EXPECT_TRUE(GAP_BleReadPeerDevName(kPeer, OnRead));
  Pump();
  ASSERT_EQ(G().results.size(), 1u);
  EXPECT_TRUE(G().results[0].first);
  EXPECT_EQ(G().results[0].second.size(), 248u);
}

TEST_F(GapBleTest, PreferredParametersGoToTheDeviceManagerOnlyWhenWhole) {
  peer_.db = PeerGap({'P'});
  LinkUp();
  ASSERT_TRUE(GATT_Connect(p_if_, kPeer, TRUE, BT_TRANSPORT_LE));  // P keeps the link after GAP's release
  SentAtt();
  EXPECT_TRUE(GAP_BleReadPeerPrefConnParams(kPeer));
  EXPECT_EQ(Pump(), (std::vector<Bytes>{{0x08, 0x01, 0x00, 0xFF, 0xFF, 0x04, 0x2A}}));
  EXPECT_EQ(G().pref_params, (std::vector<std::vector<UINT16>>{{0x10, 0x20, 0x01, 0x01F4}}));
  // Six bytes instead of eight: the read itself still starts and returns TRUE, but nothing more
  // reaches the seam, so the count stays at 1.
  peer_.db[4].value = {0x10, 0x00, 0x20, 0x00, 0x01, 0x00};
  EXPECT_TRUE(GAP_BleReadPeerPrefConnParams(kPeer));
  Pump();
  EXPECT_EQ(G().pref_params.size(), 1u);
  // The device manager's discovery asks through the same read.
  peer_.db[4].value = {0x30, 0x00, 0x40, 0x00, 0x02, 0x00, 0xE8, 0x03};
  gap_ble_test::DmReadsPreferredParameters(kPeer);
  Pump();
  ASSERT_EQ(G().pref_params.size(), 2u);
  EXPECT_EQ(G().pref_params[1], (std::vector<UINT16>{0x30, 0x40, 0x02, 0x03E8}));
  // Reads other than the parameters need a callback.
  EXPECT_FALSE(GAP_BleReadPeerDevName(kPeer, nullptr));
}

TEST_F(GapBleTest, CancelAndLinkLoss) {
  EXPECT_FALSE(GAP_BleCancelReadPeerDevName(kPeer));  // nothing to cancel
  peer_.db = PeerGap({'P'});
  LinkUp();
  SentAtt();
  EXPECT_TRUE(GAP_BleReadPeerDevName(kPeer, OnRead));
  EXPECT_TRUE(GAP_BleReadPeerDevName(kPeer, OnRead));
  EXPECT_TRUE(GAP_BleCancelReadPeerDevName(kPeer));  // connected: nothing is cancelled
  SentAtt();  // the first read is out; the peer never answers
  LinkDown();
  // The read in flight and the one still queued each report failure exactly once, which also shows
  // that the cancel above removed neither.
  ASSERT_EQ(G().results.size(), 2u);
  EXPECT_FALSE(G().results[0].first);
  EXPECT_FALSE(G().results[1].first);
}

}  // namespace
