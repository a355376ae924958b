// The connection-event hub, called from the BTU task as the profile modules call it.
#include <cstdio>

#include "bta/sys/bta_lower.h"
#include "bta/sys/bta_sys_int.h"
#include "tests/support/bta_fixture.h"

namespace btatest {
namespace {

// Registers logging receivers with the hub, makes the reports a profile would make, and compares
// the event log with the expected lines. Each receiver writes its own tag and its arguments, so
// one log shows who was called, in what order and with what values. Registrations and reports run
// in the BTU task through InBtu, while the test body reads the log afterwards. Taking the log
// empties it, which lets one test check several steps in turn.
const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};

// Role-switch policy calls carry no address, so a null peer is logged as a dash.
std::string Peer(const BD_ADDR p) {
  if (p == nullptr) return "-";
  char b[20];
  std::snprintf(b, sizeof b, "%02x%02x%02x%02x%02x%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
  return b;
}

// The letter is a template argument because the hub takes plain function pointers: each letter
// gives a separate function, and so a receiver that can be told apart in the log.
template <char kWho>
void Conn(UINT8 status, UINT8 id, UINT8 app_id, const BD_ADDR peer) {
  EventLog::Add(std::string(1, kWho) + " " + std::to_string(status) + " " + std::to_string(id) + " " +
                std::to_string(app_id) + " " + Peer(peer));
}
void Policy(UINT8 cmd, UINT8 id, UINT8 policy, const BD_ADDR peer) {
  EventLog::Add("policy " + std::to_string(cmd) + " " + std::to_string(id) + " " + std::to_string(policy) + " " +
                Peer(peer));
}
void Eir(UINT16 uuid, BOOLEAN adding) { EventLog::Add("eir " + std::to_string(uuid) + " " + std::to_string(adding)); }

// Set from the test body and read in the BTU task, hence atomic.
std::atomic<UINT8> g_vs_answer{0};
// The return value decides what follows an idle report: 0 lets the power manager have it, while 1
// ends it here.
UINT8 Vendor(UINT16 event, void* p_data) {
  const auto* info = static_cast<tBTA_SYS_IDLE_INFO*>(p_data);
  EventLog::Add("vs " + std::to_string(event) + " " + Peer(info->peer) + " " + std::to_string(info->id) + " " +
                std::to_string(info->app_id));
  return g_vs_answer.load();
}
UINT8 TwoScoLinks(void) { return 2; }

template <int kN>
void SyncHook(UINT8 id, tBTA_SYS_SYNC_CBACK*) {
  EventLog::Add("sync" + std::to_string(kN) + " " + std::to_string(id));
}
// Hands the pointer straight back, so the caller can check that the hub passes both the argument
// and the result through.
void* SyncResult(UINT8 subsystem, void* p) {
  EventLog::Add("sync result " + std::to_string(subsystem));
  return p;
}
UINT8 LiteMode(void) { return 2; }

class HubTest : public BtaFixture {
 protected:
  // The SCO link count is replaced by a fixed 2, which makes the count in SCO close reports
  // predictable without real links.
  void BeforeStart() override {
    g_vs_answer = 0;
    bta_lower.BTM_GetNumScoLinks = TwoScoLinks;
  }
  // Leaves out the vendor, collision and sync hooks; tests that need those register them
  // themselves.
  void RegisterManagers() {
    InBtu([] {
      bta_sys_rm_register(Conn<'r'>);
      bta_sys_pm_register(Conn<'p'>);
      bta_sys_register_sco_cback(Conn<'s'>);
      bta_sys_policy_register(Policy);
      bta_sys_eir_register(Eir);
    });
  }
};

TEST_F(HubTest, ReportsWithoutReceiversAreDropped) {
  InBtu([] {
    bta_sys_notify_conn_open(BTA_ID_HS, 1, kPeer);
    bta_sys_notify_idle(BTA_ID_HS, 1, kPeer);
    bta_sys_notify_sco_close(BTA_ID_AV, 1, kPeer);
    bta_sys_sco_use(BTA_ID_AG, 1, kPeer);
    bta_sys_set_link_policy(BTA_ID_AV, 4, kPeer);
    bta_sys_eir_add_uuid(0x111E);
    bta_sys_notify_collision(kPeer);
    bta_sys_register_sync_cback(BTA_ID_AV, nullptr);
    EXPECT_EQ(bta_sys_get_lite_mode(), 0);
    // A non-null argument is passed on purpose: the nullptr result then shows that nothing was
    // handed through.
    EXPECT_EQ(bta_sys_sync_result(1, &g_vs_answer), nullptr);
    EXPECT_EQ(bta_sys_vs_evt(BTA_SYS_VS_EVT_CONN_IDLE, nullptr), 0);
  });
  EXPECT_TRUE(EventLog::Take().empty());
}

TEST_F(HubTest, StatusReportsReachTheRoleManagerBeforeThePowerManager) {
  RegisterManagers();
  const std::string p = Peer(kPeer);
  struct Case {
    void (*report)(UINT8, UINT8, const BD_ADDR);
    UINT8 id;
    std::vector<std::string> log;
  };
  // The second number is the module id (25 for HS, 17 for AV, 5 for AG) except in the s lines,
  // where it is 1 for an open or use and 2 for a close or unuse. An app open skips the role
  // manager. SCO open and close from AG skip the SCO callback, but AG's explicit use and unuse
  // reach it.
  const Case cases[] = {
      {bta_sys_notify_conn_open, BTA_ID_HS, {"r 0 25 3 " + p, "p 0 25 3 " + p}},
      {bta_sys_notify_conn_close, BTA_ID_HS, {"r 1 25 3 " + p, "p 1 25 3 " + p}},
      {bta_sys_notify_app_open, BTA_ID_HS, {"p 2 25 3 " + p}},
      {bta_sys_notify_busy, BTA_ID_HS, {"r 7 25 3 " + p, "p 7 25 3 " + p}},
      {bta_sys_notify_idle, BTA_ID_HS, {"r 6 25 3 " + p, "p 6 25 3 " + p}},
      {bta_sys_notify_sco_open, BTA_ID_AV, {"s 4 1 3 " + p, "p 4 17 3 " + p}},
      {bta_sys_notify_sco_close, BTA_ID_AV, {"s 5 2 3 " + p, "p 5 17 3 " + p}},
      {bta_sys_notify_sco_open, BTA_ID_AG, {"p 4 5 3 " + p}},
      {bta_sys_notify_sco_close, BTA_ID_AG, {"p 5 5 3 " + p}},
      {bta_sys_sco_use, BTA_ID_AG, {"s 4 1 3 " + p}},
      {bta_sys_sco_unuse, BTA_ID_AG, {"s 5 2 3 " + p}},
  };
  for (const Case& c : cases) {
    InBtu([&] { c.report(c.id, 3, kPeer); });
    EXPECT_EQ(EventLog::Take(), c.log) << c.log.front();
  }
}

TEST_F(HubTest, IdleOffersTheVendorHookTheLinkFirst) {
  InBtu([] {
    bta_sys_rm_register(Conn<'r'>);
    bta_sys_vs_hdlr_register(Vendor);
    bta_sys_notify_idle(BTA_ID_HH, 2, kPeer);  // no power manager: the hook is not asked
  });
  const std::string p = Peer(kPeer);
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"r 6 21 2 " + p}));
  InBtu([] {
    bta_sys_pm_register(Conn<'p'>);
    bta_sys_notify_idle(BTA_ID_HH, 2, kPeer);
  });
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"r 6 21 2 " + p, "vs 4 " + p + " 21 2", "p 6 21 2 " + p}));
  // With the answer 1 the p line disappears, while the role manager, which comes before the hook,
  // still gets its report.
  g_vs_answer = 1;
  InBtu([] { bta_sys_notify_idle(BTA_ID_HH, 2, kPeer); });
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"r 6 21 2 " + p, "vs 4 " + p + " 21 2"}));
}

TEST_F(HubTest, LinkPolicyCommandsAndEirUuids) {
  RegisterManagers();
  const std::string p = Peer(kPeer);
  InBtu([] {
    bta_sys_set_link_policy(BTA_ID_AV, 0x04, kPeer);
    bta_sys_clear_link_policy(BTA_ID_AV, 0x01, kPeer);
    bta_sys_allow_role_switch(BTA_ID_AV, 0x01);
    bta_sys_block_role_switch(BTA_ID_AV, 0x01);
    bta_sys_eir_add_uuid(0x110A);
    bta_sys_eir_remove_uuid(0x110A);
  });
  // The four commands arrive as 16 to 19 in call order, each with module id 17 for AV. The UUID
  // 0x110A is logged in decimal as 4362, followed by 1 for adding and 0 for removing.
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"policy 16 17 4 " + p, "policy 17 17 1 " + p,
                                                         "policy 18 17 1 -", "policy 19 17 1 -", "eir 4362 1",
                                                         "eir 4362 0"}));
}

TEST_F(HubTest, CollisionSlotsHoldFiveModulesOnceEach) {
  InBtu([] {
    bta_sys_collision_register(BTA_ID_AG, Conn<'a'>);
    bta_sys_collision_register(BTA_ID_AG, Conn<'A'>);  // keeps its slot, with the new callback
    bta_sys_collision_register(BTA_ID_HS, Conn<'h'>);
    bta_sys_collision_register(BTA_ID_AV, Conn<'v'>);
    bta_sys_collision_register(BTA_ID_HH, Conn<'x'>);
    bta_sys_collision_register(BTA_ID_DG, Conn<'d'>);
    bta_sys_collision_register(BTA_ID_AVK, Conn<'k'>);  // sixth module: ignored
    bta_sys_notify_collision(kPeer);
  });
  const std::string p = Peer(kPeer);
  // A comes first although it was registered second, because AG's slot was reused in place. The
  // duplicate therefore used up no slot, and DG still got the fifth one.
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"A 0 0 0 " + p, "h 0 0 0 " + p, "v 0 0 0 " + p,
                                                         "x 0 0 0 " + p, "d 0 0 0 " + p}));
}

TEST_F(HubTest, LiteStackHooksPassThroughAndAThirdSyncHookIsIgnored) {
  int marker = 0;
  InBtu([&] {
    bta_sys_sync_hook_register(SyncHook<1>);
    // Registering the same hook again must not take the second slot; otherwise SyncHook<2> would
    // be turned away and sync1 would be logged twice.
    bta_sys_sync_hook_register(SyncHook<1>);
    bta_sys_sync_hook_register(SyncHook<2>);
    bta_sys_sync_hook_register(SyncHook<3>);
    bta_sys_register_sync_cback(BTA_ID_AV, nullptr);
    bta_sys_sync_result_hook_register(SyncResult);
    bta_sys_lite_mode_hook_register(LiteMode);
    EXPECT_EQ(bta_sys_sync_result(4, &marker), &marker);
    EXPECT_EQ(bta_sys_get_lite_mode(), 2);
  });
  EXPECT_EQ(EventLog::Take(), std::vector<std::string>({"sync1 17", "sync2 17", "sync result 4"}));
}

}  // namespace
}  // namespace btatest
