// The controller reset and read-out against simulated controllers: the exact command order for
// each kind of controller, the device coming up, the time-outs that restart the reset, and the
// buffer sizes that the transport and L2CAP take from the controller.
#include <gmock/gmock.h>

#include "devctl_fixture.h"

namespace devctl_test {
namespace {

using ::testing::ElementsAreArray;

// Opcodes in the order the tests expect them.
constexpr UINT16 RESET = 0x0C03, RBS = 0x1005, HBS = 0x0C33, RLV = 0x1001, RBA = 0x1009,
                 RSC = 0x1002, RLF = 0x1003, RLEF = 0x1004, WSSP = 0x0C56, WLEH = 0x0C6D,
                 LE_WLS = 0x200F, LE_RBS = 0x2002, LE_RSS = 0x201C, LE_RLF = 0x2003,
                 LE_RRLS = 0x202A, LE_RPA_TO = 0x202E, LE_RDDL = 0x2023, LE_SEM = 0x2001,
                 V_HW = 0xFCBB, V_CAP = 0xFD53, V_FEAT = 0xFC6E, V_PCM = 0xFC1D, V_CFG = 0xFC79,
                 WCOD = 0x0C24, CLN = 0x0C13;

UINT8 g_last_status = 0xEE;
int g_status_calls = 0;
void RecordStatus(UINT8 status) {
  g_last_status = status;
  ++g_status_calls;
}

struct ResetCase {
  const char* name;
  std::function<sim::Profile()> profile;
  int max_page;  // the controller's maximum extended-features page as the host sees it
  std::vector<UINT16> order;
};

class ResetOrderTest : public DevctlFixture, public ::testing::WithParamInterface<ResetCase> {};

// The default controller (with Secure Simple Pairing) and only the LE features `le0` claimed.
sim::Profile WithLeFeatures(UINT8 le0) {
  sim::Profile p = sim::DefaultProfile();
  p.le_features = {le0, 0, 0, 0, 0, 0, 0, 0};
  if (le0 & 0x40) sim::AddSupportedCommands(p.supported_commands, {LE_RRLS, LE_RPA_TO});
  return p;
}

const std::vector<UINT16> kBrTail = {V_FEAT, V_PCM, V_CFG, WCOD, CLN};
const std::vector<UINT16> kLeTail = {V_HW, V_CAP, V_FEAT, V_PCM, V_CFG, WCOD, CLN};

std::vector<UINT16> Join(std::vector<UINT16> a, const std::vector<UINT16>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const ResetCase kResetCases[] = {
    // The simulator's own controller: Secure Simple Pairing, LE with LL privacy and data length
    // extension.
    {"Default", [] { return sim::DefaultProfile(); }, 2,
     Join({RESET, RBS, HBS, RLV, RBA, RSC, RLF, RLEF, RLEF, WSSP, WLEH, RLEF, LE_WLS, LE_RBS, LE_RSS, LE_RLF,
           LE_RRLS, LE_RPA_TO, LE_RDDL, LE_SEM},
          kLeTail)},
    {"BrOnlyCore11", [] { return BrOnlyProfile(1); }, 2,
     Join({RESET, RBS, HBS, RLV, RBA, RLF}, kBrTail)},
    {"BrOnlyCore12", [] { return BrOnlyProfile(2); }, 2,
     Join({RESET, RBS, HBS, RLV, RBA, RSC, RLF}, kBrTail)},
    {"SspLeMaxPage1", [] { return WithLeFeatures(0); }, 1,
     Join({RESET, RBS, HBS, RLV, RBA, RSC, RLF, RLEF, WSSP, WLEH, RLEF, LE_WLS, LE_RBS, LE_RSS,
           LE_RLF, LE_SEM},
          kLeTail)},
    {"SspLeMaxPage2", [] { return WithLeFeatures(0); }, 2,
     Join({RESET, RBS, HBS, RLV, RBA, RSC, RLF, RLEF, RLEF, WSSP, WLEH, RLEF, LE_WLS, LE_RBS, LE_RSS,
           LE_RLF, LE_SEM},
          kLeTail)},
    // Privacy without data length extension ends without the LE event mask.
    {"LePrivacy", [] { return WithLeFeatures(0x40); }, 1,
     Join({RESET, RBS, HBS, RLV, RBA, RSC, RLF, RLEF, WSSP, WLEH, RLEF, LE_WLS, LE_RBS, LE_RSS,
           LE_RLF, LE_RRLS, LE_RPA_TO},
          kLeTail)},
    {"LeDataLength", [] { return WithLeFeatures(0x20); }, 1,
     Join({RESET, RBS, HBS, RLV, RBA, RSC, RLF, RLEF, WSSP, WLEH, RLEF, LE_WLS, LE_RBS, LE_RSS,
           LE_RLF, LE_RDDL, LE_SEM},
          kLeTail)},
    {"LePrivacyAndDataLength", [] { return WithLeFeatures(0x60); }, 1,
     Join({RESET, RBS, HBS, RLV, RBA, RSC, RLF, RLEF, WSSP, WLEH, RLEF, LE_WLS, LE_RBS, LE_RSS,
           LE_RLF, LE_RRLS, LE_RPA_TO, LE_RDDL, LE_SEM},
          kLeTail)},
};

TEST_P(ResetOrderTest, CommandsGoOutInOrderAndTheDeviceComesUp) {
  const ResetCase& c = GetParam();
  Start(c.profile());
  g_status_calls = 0;
  BTM_RegisterForDeviceStatusNotif(RecordStatus);
  if (c.max_page != 2) {
    // Read_Local_Extended_Features complete: 0E len ncmd op op status page max ...
    rewrite_ = [max = c.max_page](Bytes& e) {
      if (e.size() >= 8 && e[0] == 0x0E && e[3] == 0x04 && e[4] == 0x10) e[7] = static_cast<UINT8>(max);
    };
  }
  Pump();

  EXPECT_THAT(SentOpcodes(), ElementsAreArray(c.order));
  EXPECT_TRUE(BTM_IsDeviceUp());
  EXPECT_EQ(g_status_calls, 1);
  EXPECT_EQ(g_last_status, BTM_DEV_STATUS_UP);
  // Reading page 1 each time, then page 2 when the controller has one.
  for (const Bytes& params : SentCommands(RLEF)) EXPECT_TRUE(params == Bytes{1} || params == Bytes{2});
  // Class 00 1F 00 goes out least significant byte first.
  ASSERT_EQ(SentCommands(WCOD).size(), 1u);
  EXPECT_EQ(SentCommands(WCOD)[0], (Bytes{0x00, 0x1F, 0x00}));
  // The address arrives most significant byte first.
  BD_ADDR addr;
  BTM_GetLocalDeviceAddr(addr);
  const sim::BdAddr wire = controller_->address();
  for (int i = 0; i < BD_ADDR_LEN; ++i) EXPECT_EQ(addr[i], wire[BD_ADDR_LEN - 1 - i]);
  // Nothing is left running: no restart follows.
  const size_t sent = SentCount();
  TickSeconds(10);
  EXPECT_EQ(SentCount(), sent);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ResetOrderTest, ::testing::ValuesIn(kResetCases),
                         [](const ::testing::TestParamInfo<ResetCase>& info) { return info.param.name; });

class ResetTest : public DevctlFixture {};

TEST_F(ResetTest, HostBufferSizeAndLeEventMaskCarryTheirValues) {
  Start(WithLeFeatures(0));
  Pump();
  ASSERT_EQ(SentCommands(HBS).size(), 1u);
  EXPECT_EQ(SentCommands(HBS)[0], (Bytes{0x9B, 0x06, 0xFF, 0x14, 0x00, 0x0A, 0x00}));
  ASSERT_EQ(SentCommands(LE_SEM).size(), 1u);
  EXPECT_EQ(SentCommands(LE_SEM)[0], (Bytes{0xFF, 0x07, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(SentCommands(WLEH).size(), 1u);
  EXPECT_EQ(SentCommands(WLEH)[0], (Bytes{1, 1}));
}

TEST_F(ResetTest, PrivacySetsTheRpaTimeoutAndHandsTheListSize) {
  static UINT8 rl_size = 0;
  Start(WithLeFeatures(0x40));
  btm_devctl_seams.btm_ble_resolving_list_init = [](UINT8 size) { rl_size = size; };
  Pump();
  ASSERT_EQ(SentCommands(LE_RPA_TO).size(), 1u);
  EXPECT_EQ(SentCommands(LE_RPA_TO)[0], (Bytes{0x84, 0x03}));  // 900 s
  EXPECT_EQ(rl_size, controller_->profile().resolving_list_size);
}

TEST_F(ResetTest, SilentControllerIsResetEveryFourSeconds) {
  Start(sim::DefaultProfile(), true, [](sim::Faults& f) { f.silent_opcodes.insert(RESET); });
  Pump();
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{RESET}));
  TickSeconds(3);
  EXPECT_EQ(SentCount(), 1u);
  TickSeconds(1);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{RESET, RESET}));
  TickSeconds(4);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{RESET, RESET, RESET}));
  EXPECT_FALSE(BTM_IsDeviceUp());
}

TEST_F(ResetTest, StalledStepRestartsTheWholeResetAfterTwoSeconds) {
  Start(sim::DefaultProfile());
  controller_->faults().silent_opcodes.insert(RLV);
  Pump();
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{RESET, RBS, HBS, RLV}));
  TickSeconds(1);
  EXPECT_EQ(SentCount(), 4u);
  TickSeconds(1);
  // The restart flushed the stalled command; the sequence starts over and stalls again.
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{RESET, RBS, HBS, RLV, RESET, RBS, HBS, RLV}));
  controller_->faults().silent_opcodes.clear();
  TickSeconds(2);
  EXPECT_TRUE(BTM_IsDeviceUp());
}

TEST_F(ResetTest, FailedFeatureReadLeavesTheDeviceDownWithoutRestart) {
  Start(sim::DefaultProfile());
  controller_->faults().status_for_opcode[RLF] = 0x01;
  Pump();
  const size_t sent = SentCount();
  EXPECT_EQ(SentOpcodes().back(), RLF);
  TickSeconds(10);
  EXPECT_EQ(SentCount(), sent);
  EXPECT_FALSE(BTM_IsDeviceUp());
}

struct BufferCase {
  const char* name;
  std::function<sim::Profile()> profile;
  UINT16 acl_pkt_size;
  UINT16 acl_bufs;
  UINT16 ble_pkt_size;
  UINT16 ble_bufs;
};

class BufferSizeTest : public DevctlFixture, public ::testing::WithParamInterface<BufferCase> {};

UINT16 g_acl_window = 0;
UINT16 g_ble_window = 0xFFFF;

TEST_P(BufferSizeTest, TransportAndL2capTakeTheSameNumbers) {
  const BufferCase& c = GetParam();
  Start(c.profile());
  btm_devctl_seams.l2c_link_set_xmit_window = [](UINT16 n) { g_acl_window = n; };
  btm_devctl_seams.l2c_link_set_ble_xmit_window = [](UINT16 n) { g_ble_window = n; };
  EXPECT_EQ(BTU_AclPktSize(), 676);  // before the controller has answered
  Pump();
  EXPECT_TRUE(BTM_IsDeviceUp());
  EXPECT_EQ(BTU_AclPktSize(), c.acl_pkt_size);
  EXPECT_EQ(btu_cb.hcit_acl_data_size, c.acl_pkt_size - 4);
  EXPECT_EQ(g_acl_window, c.acl_bufs);
  EXPECT_EQ(BTU_BleAclPktSize(), c.ble_pkt_size);
  EXPECT_EQ(g_ble_window, c.ble_bufs);
}

const BufferCase kBufferCases[] = {
    {"Acl1021", [] { return sim::DefaultProfile(); }, 1025, 8, 255, 8},
    // No LE buffers of its own: LE shares the BR/EDR size (and L2CAP is told the count is 0).
    {"Acl192x1", [] { return sim::SmallBufferProfile(); }, 196, 1, 196, 0},
};

INSTANTIATE_TEST_SUITE_P(Profiles, BufferSizeTest, ::testing::ValuesIn(kBufferCases),
                         [](const ::testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

TEST_F(ResetTest, HardwareErrorWhileUpResetsAgain) {
  Start(sim::DefaultProfile());
  Pump();
  ASSERT_TRUE(BTM_IsDeviceUp());
  g_status_calls = 0;
  BTM_RegisterForDeviceStatusNotif(RecordStatus);
  const size_t sent = SentCount();
  events_.push_back({0x10, 0x01, 0x00});
  Pump();
  EXPECT_EQ(SentOpcodes()[sent], RESET);
  EXPECT_TRUE(BTM_IsDeviceUp());
  EXPECT_EQ(g_status_calls, 2);  // down, then up again
}

UINT8 g_a_status = 0;
int g_a_calls = 0;
int g_b_calls = 0;
void CallbackA(void* p) {
  ++g_a_calls;
  g_a_status = p != nullptr ? *static_cast<UINT8*>(p) : 0xEE;
}
void CallbackB(void* p) {
  ++g_b_calls;
  EXPECT_EQ(p, nullptr);
}

TEST_F(ResetTest, SecondResetWithOtherCallbackIsRefusedAtOnce) {
  Start(sim::DefaultProfile());
  Pump();
  g_a_calls = g_b_calls = 0;
  BTM_DeviceReset(CallbackB);
  BTM_DeviceReset(CallbackA);
  EXPECT_EQ(g_a_calls, 1);
  EXPECT_EQ(g_a_status, BTM_ILLEGAL_VALUE);
  Pump();
  EXPECT_EQ(g_b_calls, 1);
  EXPECT_EQ(g_a_calls, 1);
  EXPECT_TRUE(BTM_IsDeviceUp());
}

}  // namespace
}  // namespace devctl_test

namespace devctl_test {
namespace {

TEST_F(ResetTest, VendorTailGoesOnAfterTheFeatureReadTimesOutButRestartsOnAStalledPcmRead) {
  Start(sim::DefaultProfile(), true, [](sim::Faults& f) { f.silent_opcodes.insert(V_FEAT); });
  Pump();
  EXPECT_FALSE(BTM_IsDeviceUp());
  TickSeconds(7);
  EXPECT_FALSE(BTM_IsDeviceUp());
  TickSeconds(2);  // the command time-out answers 0x1F for it
  EXPECT_TRUE(BTM_IsDeviceUp());

  Stop();
  Start(sim::DefaultProfile(), true, [](sim::Faults& f) { f.silent_opcodes.insert(V_PCM); });
  Pump();
  const size_t sent = SentCount();
  EXPECT_EQ(SentOpcodes().back(), V_PCM);
  TickSeconds(2);
  EXPECT_EQ(SentOpcodes()[sent], RESET);
  EXPECT_FALSE(BTM_IsDeviceUp());
}

}  // namespace
}  // namespace devctl_test
