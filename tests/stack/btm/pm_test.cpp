// Power modes: the merge of the parties' wishes, one mode command outstanding device-wide, the
// way from one low-power mode to another through active, stored requests and subrating, refused
// commands, and a role switch that waits for its link to wake. The test plays the controller.
#include <vector>

#include "acl_fixture.h"
#include "stack/btm/btm_pm.h"

namespace l2c_test {
namespace {

constexpr UINT16 kHold = 0x0801, kSniff = 0x0803, kExitSniff = 0x0804, kPark = 0x0805, kExitPark = 0x0806,
                 kSubrating = 0x0811, kSwitchRole = 0x080B;
const BD_ADDR kPeer2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
constexpr UINT16 kHandle2 = 0x0043;

// A status report: address's last byte, status, value, HCI status.
struct Report {
  UINT8 client;
  UINT8 addr_last;
  UINT8 status;
  UINT16 value;
  UINT8 hci_status;
  bool operator==(const Report&) const = default;
};
std::vector<Report> g_reports;
template <UINT8 N>
void OnStatus(const BD_ADDR bda, UINT8 status, UINT16 value, UINT8 hci_status) {
  g_reports.push_back({N, bda[5], status, value, hci_status});
}

tBTM_PM_PWR_MD Wish(UINT8 mode, UINT16 max = 0, UINT16 min = 0, UINT16 attempt = 0, UINT16 timeout = 0) {
  return {max, min, attempt, timeout, mode};
}

class PmTest : public BtmAclTest {
 protected:
  void SetUp() override {
    BtmAclTest::SetUp();
    // Hold, sniff, role switch; park.
    btm_acl_default_local_features[0][0] = 0xE0;
    btm_acl_default_local_features[0][1] = 0x01;
    ConnectLink();
    g_reports.clear();
    SentLog().clear();
  }

  // Registers `n` clients (ids 0..n-1) that set modes and take reports.
  void Clients(int n) {
    tBTM_PM_STATUS_CBACK* cbs[] = {OnStatus<0>, OnStatus<1>};
    for (int i = 0; i < n; ++i) {
      UINT8 id = 0xFF;
      ASSERT_EQ(BTM_PmRegister(BTM_PM_REG_SET | BTM_PM_REG_NOTIF, &id, cbs[i]), BTM_SUCCESS);
      ASSERT_EQ(id, i);
    }
  }

  static void ModeChange(UINT8 mode, UINT16 interval, UINT16 handle = kHandle, UINT8 status = 0) {
    Event(0x14, {status, static_cast<UINT8>(handle), static_cast<UINT8>(handle >> 8), mode,
                 static_cast<UINT8>(interval), static_cast<UINT8>(interval >> 8)});
  }
  static void Status(UINT16 opcode, UINT8 status = 0) { Event(0x0F, CmdStatus(status, opcode)); }

  // Parameters after the handle of the last command sent with `opcode`, as 16-bit values.
  static std::vector<UINT16> Args(UINT16 opcode) {
    const std::vector<SentPacket> sent = SentCmds(opcode);
    if (sent.empty()) return {};
    const Bytes& b = sent.back().bytes;
    std::vector<UINT16> out;
    for (size_t i = 5; i + 1 < b.size(); i += 2) out.push_back(U16(b, i));
    return out;
  }
  static UINT8 Mode(const BD_ADDR bda = kPeer) {
    UINT8 mode = 0xFF;
    EXPECT_EQ(BTM_ReadPowerMode(bda, &mode), BTM_SUCCESS);
    return mode;
  }
};

// Two clients' wishes (and a set-only party's) on an active link: the one command they agree on.
TEST_F(PmTest, WishesMergeIntoOneCommand) {
  struct Case {
    const char* name;
    tBTM_PM_PWR_MD w0, w1;
    bool set_only;
    tBTM_PM_PWR_MD w2;  // the set-only party's, last
    UINT16 opcode;      // 0: nothing sent
    std::vector<UINT16> args;
    UINT8 result;  // of the last call
  } cases[] = {
      {"sniff ranges meet", Wish(2, 800, 400, 4, 1), Wish(2, 600, 200, 8, 2), false, {}, kSniff, {600, 400, 8, 2},
       BTM_CMD_STARTED},
      {"sniff beats park", Wish(2, 800, 400, 4, 1), Wish(3, 600, 200), false, {}, kSniff, {800, 400, 4, 1},
       BTM_CMD_STARTED},
      {"park beats hold", Wish(3, 600, 200), Wish(1, 500, 100), false, {}, kPark, {600, 200}, BTM_CMD_STARTED},
      {"sniff ranges apart", Wish(2, 100, 50), Wish(2, 40, 20), false, {}, 0, {}, BTM_CMD_STORED},
      {"one client active", Wish(2, 800, 400), Wish(0), false, {}, 0, {}, BTM_SUCCESS},
      {"forced set-only wish wins", Wish(2, 100, 50), Wish(2, 40, 20), true,
       Wish(BTM_PM_MD_PARK | BTM_PM_MD_FORCE, 300, 100), kPark, {300, 100}, BTM_CMD_STARTED},
      {"a client's active wish beats a set-only one", Wish(2, 800, 400, 4, 1), Wish(0), true,
       Wish(2, 700, 500, 2, 6), 0, {}, BTM_CMD_STORED},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    btm_pm_install_seams();
    btm_pm_sm_alloc(0);
    Clients(2);
    SentLog().clear();
    // The first wish alone meets client 1's standing wish (active): nothing to send yet.
    EXPECT_EQ(BTM_SetPowerMode(0, kPeer, &k.w0), BTM_CMD_STORED);
    const UINT8 second = BTM_SetPowerMode(1, kPeer, &k.w1);
    const UINT8 last = k.set_only ? BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, kPeer, &k.w2) : second;
    EXPECT_EQ(last, k.result);
    if (k.opcode == 0) {
      EXPECT_TRUE(SentOpcodes().empty());
      EXPECT_EQ(Mode(), BTM_PM_MD_ACTIVE);
    } else {
      EXPECT_EQ(SentOpcodes(), std::vector<UINT16>{k.opcode});
      EXPECT_EQ(Args(k.opcode), k.args);
      EXPECT_EQ(Mode(), BTM_PM_ST_PENDING);
    }
  }
}

TEST_F(PmTest, RequestsTheLinkOrControllerCannotTake) {
  Clients(1);
  const tBTM_PM_PWR_MD sniff = Wish(2, 800, 400);
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer, nullptr), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer2, &sniff), BTM_UNKNOWN_ADDR);
  UINT8 mode;
  EXPECT_EQ(BTM_ReadPowerMode(kPeer2, &mode), BTM_UNKNOWN_ADDR);
  EXPECT_EQ(BTM_SetSsrParams(kPeer2, 1, 2, 3), BTM_UNKNOWN_ADDR);
  btm_acl_default_local_features[0][0] = 0x40;  // hold only
  btm_acl_default_local_features[0][1] = 0x00;
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer, &sniff), BTM_MODE_UNSUPPORTED);
  const tBTM_PM_PWR_MD park = Wish(3, 800, 400);
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer, &park), BTM_MODE_UNSUPPORTED);
  EXPECT_TRUE(SentOpcodes().empty());

  UINT8 id;
  EXPECT_EQ(BTM_PmRegister(BTM_PM_REG_NOTIF, &id, nullptr), BTM_ILLEGAL_VALUE);
  EXPECT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &id, nullptr), BTM_SUCCESS);
  EXPECT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &id, nullptr), BTM_NO_RESOURCES);
  id = 2;
  EXPECT_EQ(BTM_PmRegister(BTM_PM_DEREG, &id, nullptr), BTM_ILLEGAL_VALUE);
  id = 1;
  EXPECT_EQ(BTM_PmRegister(BTM_PM_DEREG, &id, nullptr), BTM_SUCCESS);
  EXPECT_EQ(BTM_PmRegister(BTM_PM_REG_SET, &id, nullptr), BTM_SUCCESS);
  EXPECT_EQ(id, 1);
}

// From park to sniff the link goes active first; the clients hear every step.
TEST_F(PmTest, ParkToSniffGoesThroughActive) {
  Clients(1);
  ModeChange(BTM_PM_MD_PARK, 100);
  EXPECT_EQ(Mode(), BTM_PM_MD_PARK);
  g_reports.clear();

  const tBTM_PM_PWR_MD sniff = Wish(2, 800, 400, 4, 1);
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer, &sniff), BTM_CMD_STARTED);
  EXPECT_EQ(SentOpcodes(), std::vector<UINT16>{kExitPark});
  Status(kExitPark);
  ModeChange(BTM_PM_MD_ACTIVE, 0);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{kExitPark, kSniff}));
  EXPECT_EQ(Args(kSniff), (std::vector<UINT16>{800, 400, 4, 1}));
  Status(kSniff);
  ModeChange(BTM_PM_MD_SNIFF, 600);
  EXPECT_EQ(Mode(), BTM_PM_MD_SNIFF);
  // The sniff command served at the Mode Change is the device manager's own: no pending report.
  EXPECT_EQ(g_reports, (std::vector<Report>{{0, 0x55, BTM_PM_STS_PENDING, 0, 0},
                                            {0, 0x55, BTM_PM_MD_ACTIVE, 0, 0},
                                            {0, 0x55, BTM_PM_MD_SNIFF, 600, 0}}));
  // In sniff already, within the range: nothing to do.
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer, &sniff), BTM_SUCCESS);
  EXPECT_EQ(SentOpcodes().size(), 2u);
}

// One mode command at a time for the whole device: the second link's waits for the first one's
// Command Status, and a request for a link whose command is out waits for its Mode Change.
TEST_F(PmTest, SecondLinkWaitsForTheFirstCommandsStatus) {
  Clients(1);
  ConnectLink(kPeer2, kHandle2);
  SentLog().clear();
  const tBTM_PM_PWR_MD sniff = Wish(2, 800, 400, 4, 1);
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer, &sniff), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer2, &sniff), BTM_CMD_STORED);
  EXPECT_EQ(SentCmds(kSniff).size(), 1u);
  Status(kSniff);
  const std::vector<SentPacket> sent = SentCmds(kSniff);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(U16(sent[1].bytes, 3), kHandle2);

  // The first link, still waiting for its Mode Change, is asked for park: that goes active first
  // once its sniff has come.
  const tBTM_PM_PWR_MD park = Wish(3, 300, 100);
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer, &park), BTM_CMD_STORED);
  Status(kSniff);
  ModeChange(BTM_PM_MD_SNIFF, 600, kHandle2);
  ModeChange(BTM_PM_MD_SNIFF, 600);
  EXPECT_EQ(SentOpcodes().back(), kExitSniff);
  EXPECT_EQ(U16(SentCmds(kExitSniff).back().bytes, 3), kHandle);
  Status(kExitSniff);
  ModeChange(BTM_PM_MD_ACTIVE, 0);
  EXPECT_EQ(SentOpcodes().back(), kPark);
  EXPECT_EQ(Args(kPark), (std::vector<UINT16>{300, 100}));
}

// Subrating values given while the link cannot take them go out just before the next sniff;
// the subrating event reaches the clients.
TEST_F(PmTest, StoredSubratingPrecedesTheSniffCommand) {
  Clients(1);
  EXPECT_EQ(BTM_SetSsrParams(kPeer, 10, 20, 30), BTM_SUCCESS);  // active: at once
  EXPECT_EQ(Args(kSubrating), (std::vector<UINT16>{10, 20, 30}));
  ModeChange(BTM_PM_MD_PARK, 100);
  SentLog().clear();
  EXPECT_EQ(BTM_SetSsrParams(kPeer, 40, 50, 60), BTM_CMD_STORED);
  EXPECT_TRUE(SentOpcodes().empty());
  const tBTM_PM_PWR_MD sniff = Wish(2, 800, 400, 4, 1);
  BTM_SetPowerMode(0, kPeer, &sniff);
  Status(kExitPark);
  ModeChange(BTM_PM_MD_ACTIVE, 0);
  // Sniff_Mode waits for the controller's credit from Sniff_Subrating.
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{kExitPark, kSubrating}));
  Event(0x0E, CmdComplete(kSubrating, {0x00, static_cast<UINT8>(kHandle), 0x00}));
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{kExitPark, kSubrating, kSniff}));
  EXPECT_EQ(Args(kSubrating), (std::vector<UINT16>{40, 50, 60}));
  Status(kSniff);
  ModeChange(BTM_PM_MD_SNIFF, 600);
  g_reports.clear();
  // Status, handle, maximum transmit and receive latency, remote and local time-outs.
  Event(0x2E, {0x00, static_cast<UINT8>(kHandle), 0x00, 0x58, 0x02, 0x40, 0x06, 0x00, 0x00, 0x00, 0x00});
  Event(0x2E, {0x00, static_cast<UINT8>(kHandle), 0x00, 0x58, 0x02, 0x58, 0x02, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(g_reports, (std::vector<Report>{{0, 0x55, BTM_PM_STS_SSR, 1, 0}, {0, 0x55, BTM_PM_STS_SSR, 0, 0}}));
}

// A refused command reports 6 and leaves the link as it was; the next request goes out.
TEST_F(PmTest, RefusedCommandKeepsThePreviousMode) {
  Clients(1);
  const tBTM_PM_PWR_MD sniff = Wish(2, 800, 400, 4, 1);
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer, &sniff), BTM_CMD_STARTED);
  Status(kSniff, 0x0C);
  EXPECT_EQ(g_reports, (std::vector<Report>{{0, 0x55, BTM_PM_STS_ERROR, 0, 0x0C}}));
  EXPECT_EQ(Mode(), BTM_PM_MD_ACTIVE);
  const tBTM_PM_PWR_MD hold = Wish(1, 500, 100);
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer, &hold), BTM_CMD_STARTED);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{kSniff, kHold}));
  // Back from hold the hold wish counts as active: nothing follows.
  Status(kHold);
  ModeChange(BTM_PM_MD_HOLD, 500);
  ModeChange(BTM_PM_MD_ACTIVE, 0);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{kSniff, kHold}));
  EXPECT_EQ(Mode(), BTM_PM_MD_ACTIVE);
}

// Requests made while the link holds wait for the hold to end; the latest wish is served then.
TEST_F(PmTest, RequestsDuringHoldWaitForItsEnd) {
  Clients(1);
  const tBTM_PM_PWR_MD hold = Wish(1, 500, 100), sniff = Wish(2, 800, 400, 4, 1), park = Wish(3, 300, 100);
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer, &hold), BTM_CMD_STARTED);
  Status(kHold);
  ModeChange(BTM_PM_MD_HOLD, 500);
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer, &sniff), BTM_CMD_STORED);
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer, &park), BTM_CMD_STORED);
  EXPECT_EQ(SentOpcodes(), std::vector<UINT16>{kHold});
  ModeChange(BTM_PM_MD_ACTIVE, 0);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{kHold, kPark}));
  EXPECT_EQ(Args(kPark), (std::vector<UINT16>{300, 100}));
}

// What L2CAP queues on the link while a mode command is out goes at the Mode Change.
TEST_F(PmTest, LinkTrafficHeldForTheModeCommandGoesAtTheModeChange) {
  Clients(1);
  const tBTM_PM_PWR_MD sniff = Wish(2, 800, 400, 4, 1);
  EXPECT_EQ(BTM_SetPowerMode(0, kPeer, &sniff), BTM_CMD_STARTED);
  ASSERT_TRUE(L2CA_Ping(kPeer, [](UINT16) {}));
  const auto echoes = [] {
    int n = 0;
    for (const SentSig& s : SentSigs()) n += s.code == L2CAP_CMD_ECHO_REQ ? 1 : 0;
    return n;
  };
  EXPECT_EQ(echoes(), 0);
  Status(kSniff);
  EXPECT_EQ(echoes(), 0);
  ModeChange(BTM_PM_MD_SNIFF, 600);
  EXPECT_EQ(echoes(), 1);
}

// A role switch asked for a sniffing link wakes it and goes on at the Mode Change.
TEST_F(PmTest, RoleSwitchWaitsForTheLinkToWake) {
  ModeChange(BTM_PM_MD_SNIFF, 600);
  static int switched = 0;
  switched = 0;
  ASSERT_EQ(BTM_SwitchRole(kPeer, BTM_ROLE_SLAVE, [](void*) { ++switched; }), BTM_CMD_STARTED);
  EXPECT_EQ(SentOpcodes(), std::vector<UINT16>{kExitSniff});
  Status(kExitSniff);
  ModeChange(BTM_PM_MD_ACTIVE, 0);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{kExitSniff, kSwitchRole}));
}

}  // namespace
}  // namespace l2c_test
