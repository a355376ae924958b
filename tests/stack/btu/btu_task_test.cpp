// BTU timer lists, registrations and mailbox-0 routing.
#include <string>

#include "btu_test_util.h"

namespace btu_test {
namespace {

std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// Writes the type and param of each expired entry, so the order of calls can be compared; in the
// expected lines SDP is 5, the RFCOMM port 10 and BNEP 20.
void LogOwner(UINT16 type, tGKI_TIMER_LIST_ENT* p_tle) {
  Log().push_back("type " + std::to_string(type) + " param " + std::to_string(p_tle->param));
}

class BtuTaskTest : public BtuFixture {
 protected:
  void SetUp() override {
    BtuFixture::SetUp();
    Log().clear();
    // Only these three types reach LogOwner, so an empty Log() can also show that an expiry went
    // elsewhere.
    for (UINT16 type : {BTU_TTYPE_SDP, BTU_TTYPE_RFCOMM_PORT, BTU_TTYPE_BNEP})
      ASSERT_TRUE(btu_register_timer_owner(type, LogOwner));
  }
  tGKI_TIMER_LIST_ENT a_{}, b_{}, c_{};
};

TEST_F(BtuTaskTest, OneSecondListExpiresInOrderAndRemovesFirst) {
  a_.param = 1;
  b_.param = 2;
  btu_start_timer(&a_, BTU_TTYPE_SDP, 2);
  btu_start_timer(&b_, BTU_TTYPE_RFCOMM_PORT, 2);
  EXPECT_EQ(btu_remaining_time(&b_), 2u);
  btu_process_timer_evt();
  EXPECT_TRUE(Log().empty());
  btu_process_timer_evt();
  EXPECT_EQ(Log(), std::vector<std::string>({"type 5 param 1", "type 10 param 2"}));
  EXPECT_FALSE(a_.in_use);
  EXPECT_FALSE(b_.in_use);
  EXPECT_EQ(btu_remaining_time(&a_), 0u);
}

TEST_F(BtuTaskTest, RestartReplacesTypeAndTimeout) {
  btu_start_timer(&a_, BTU_TTYPE_SDP, 1);
  // Starting a running entry again replaces both type and timeout, so nothing fires at second 1
  // and a single BNEP expiry comes at second 3.
  btu_start_timer(&a_, BTU_TTYPE_BNEP, 3);
  btu_process_timer_evt();
  btu_process_timer_evt();
  EXPECT_TRUE(Log().empty());
  btu_process_timer_evt();
  EXPECT_EQ(Log(), std::vector<std::string>({"type 20 param 0"}));
}

TEST_F(BtuTaskTest, EachTimerTypeGoesToItsOwnerWhateverOrderTheOwnersCameIn) {
  static std::vector<std::string> seen;
  seen.clear();
  tBTU_TIMER_OWNER* first = [](UINT16 type, tGKI_TIMER_LIST_ENT*) { seen.push_back("first " + std::to_string(type)); };
  tBTU_TIMER_OWNER* second = [](UINT16 type, tGKI_TIMER_LIST_ENT*) { seen.push_back("second " + std::to_string(type)); };
  ASSERT_TRUE(btu_register_timer_owner(BTU_TTYPE_L2CAP_LINK, second));
  ASSERT_TRUE(btu_register_timer_owner(BTU_TTYPE_BTM_DEV_CTL, first));
  btu_start_timer(&a_, BTU_TTYPE_BTM_DEV_CTL, 1);
  btu_start_timer(&b_, BTU_TTYPE_L2CAP_LINK, 1);
  btu_start_timer(&c_, BTU_TTYPE_BTM_ACL, 1);  // no owner: dropped
  btu_process_timer_evt();
  // All three expire in the same second. The calls come in the order the timers were started, the
  // reverse of the order in which the owners registered. The entry without an owner is taken off
  // the list too.
  EXPECT_EQ(seen, std::vector<std::string>({"first 1", "second 2"}));
  EXPECT_FALSE(c_.in_use);

  // Null removes an owner; the BTU's own types and types outside the layer list take none.
  ASSERT_TRUE(btu_register_timer_owner(BTU_TTYPE_L2CAP_LINK, nullptr));
  btu_start_timer(&b_, BTU_TTYPE_L2CAP_LINK, 1);
  btu_process_timer_evt();
  EXPECT_EQ(seen.size(), 2u);
  for (UINT16 type : {BTU_TTYPE_USER_FUNC, BTU_TTYPE_BTU_CMD_CMPL, UINT16{6}, UINT16{99}})
    EXPECT_FALSE(btu_register_timer_owner(type, first)) << type;
  EXPECT_TRUE(Log().empty());
}

tGKI_TIMER_LIST_ENT* g_self;
int g_self_calls;
TEST_F(BtuTaskTest, OwnerRestartingItsEntrySeesItInALaterSecond) {
  g_self = &a_;
  g_self_calls = 0;
  // For BTU_TTYPE_USER_FUNC, param holds the function to call, so no owner is needed. The function
  // restarts its own entry, which works because the entry is off the list before the call. The new
  // timeout isn't counted until the next tick, so there is one call per tick.
  a_.param = reinterpret_cast<uintptr_t>(static_cast<tBTU_TIMER_CALLBACK*>([](tGKI_TIMER_LIST_ENT* p) {
    ++g_self_calls;
    btu_start_timer(g_self, BTU_TTYPE_USER_FUNC, 1);
  }));
  btu_start_timer(&a_, BTU_TTYPE_USER_FUNC, 1);
  btu_process_timer_evt();
  EXPECT_EQ(g_self_calls, 1);
  btu_process_timer_evt();
  EXPECT_EQ(g_self_calls, 2);
  btu_stop_timer(&a_);
  btu_process_timer_evt();
  EXPECT_EQ(g_self_calls, 2);
}

// Types 99 and 98 have no place among the owners, so the callback is kept per registered entry.
// The table takes two, and removing b_ before the tick leaves a_ alone to fire.
TEST_F(BtuTaskTest, RegisteredTimersTakeUnlistedTypes) {
  static int fired;
  fired = 0;
  btu_register_timer(&a_, 99, 1, [](tGKI_TIMER_LIST_ENT*) { ++fired; });
  btu_register_timer(&b_, 98, 1, [](tGKI_TIMER_LIST_ENT*) { ++fired; });
  btu_register_timer(&c_, 97, 1, [](tGKI_TIMER_LIST_ENT*) { ++fired; });  // table full: not started
  EXPECT_FALSE(c_.in_use);
  btu_deregister_timer(&b_);
  btu_process_timer_evt();
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(Log().empty());
}

TEST_F(BtuTaskTest, QuickListRoutesL2capTypesAndOthersToTheVendorCallback) {
  static std::vector<std::string> q;
  q.clear();
  btu_register_timer_owner(BTU_TTYPE_L2CAP_CHNL, [](UINT16, tGKI_TIMER_LIST_ENT* p) {
    q.push_back("l2c " + std::to_string(p->event));
  });
  btu_start_quick_timer(&a_, BTU_TTYPE_L2CAP_CHNL, 1);
  btu_start_quick_timer(&b_, 7, 1);
  btu_process_quick_timer_evt();  // no vendor callback: type 7 dropped
  EXPECT_EQ(q, std::vector<std::string>({"l2c 3"}));
  // With a vendor callback installed, type 7 arrives there instead of being dropped; the expected
  // last line is vendor event 6 with entry type 7, after two quick ticks.
  btu_cb.p_vendor_cback = [](UINT8 event, void* p) {
    q.push_back("vnd " + std::to_string(event) + " " + std::to_string(static_cast<tGKI_TIMER_LIST_ENT*>(p)->event));
  };
  btu_start_quick_timer(&b_, 7, 2);
  btu_process_quick_timer_evt();
  btu_process_quick_timer_evt();
  EXPECT_EQ(q.back(), "vnd 6 7");
}

// The supervision timer runs on the same one-second list, but its type belongs to the BTU itself:
// the eighth tick drops the pending copy and no owner is called.
TEST_F(BtuTaskTest, CommandTimerTypeGoesToTheCommandFlow) {
  btsnd_hcic_read_bd_addr();
  EXPECT_EQ(Cmd().cmd_cmpl_timer.event, BTU_TTYPE_BTU_CMD_CMPL);
  for (int i = 0; i < 8; ++i) btu_process_timer_evt();
  EXPECT_EQ(Cmd().cmd_cmpl_q.count, 0);
  EXPECT_TRUE(Log().empty());
}

TEST_F(BtuTaskTest, MailboxRoutesFreeOrHandOn) {
  static std::vector<std::string> seen;
  seen.clear();
  btu_seams.l2c_rcv_acl_data = [](BT_HDR* p) {
    seen.push_back("acl");
    GKI_freebuf(p);
  };
  // This stub does not free its message, while the ACL and range stubs do. The pool count must end
  // where it began, so the router itself frees what goes this way and what it can't route. 13824
  // is 0x3600.
  btu_seams.obex_msg = [](UINT16 route, void*) { seen.push_back("obex " + std::to_string(route)); };
  auto msg = [](UINT16 event) {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(32));
    *p = BT_HDR{event, 0, 0, 0};
    return p;
  };
  const UINT16 pool0_used = GKI_poolinuse(0);
  btu_route_mbox0_msg(msg(BT_EVT_TO_BTU_HCI_ACL));
  btu_route_mbox0_msg(msg(BT_EVT_TO_FTP_SRVR_CMDS));
  btu_route_mbox0_msg(msg(0x7700));  // unknown, no range: freed
  // A registration for 0x7700 also covers 0x7712; after it is removed the same event is freed as
  // unknown.
  btu_register_event_range(0x7700, [](BT_HDR* p) {
    seen.push_back("range");
    GKI_freebuf(p);
  });
  btu_route_mbox0_msg(msg(0x7712));
  btu_deregister_event_range(0x7700);
  btu_route_mbox0_msg(msg(0x7712));
  EXPECT_EQ(seen, std::vector<std::string>({"acl", "obex 13824", "range"}));
  EXPECT_EQ(GKI_poolinuse(0), pool0_used);
}

TEST_F(BtuTaskTest, HciCommandMessageReachesTheCommandFlow) {
  auto* p = static_cast<BT_HDR*>(GKI_getpoolbuf(HCI_CMD_POOL_ID));
  *p = BT_HDR{BT_EVT_TO_BTU_HCI_CMD, 3, 0, 0};
  UINT8* d = reinterpret_cast<UINT8*>(p + 1);
  d[0] = 0x09;
  d[1] = 0x10;
  d[2] = 0;
  btu_route_mbox0_msg(p);
  ASSERT_EQ(SentLog().size(), 1u);
  EXPECT_EQ(Opcode(SentLog()[0]), HCI_READ_BD_ADDR);
}

TEST_F(BtuTaskTest, HciEventMessageIsDispatchedAndFreed) {
  const UINT16 used = GKI_poolinuse(0);
  btsnd_hcic_read_bd_addr();
  // The address arrives least significant byte first and is stored the other way round, 1 to 6.
  // The test frees nothing: the mailbox route releases the event, where Deliver has to do so
  // itself.
  BT_HDR* p = MakeEvent(0x0E, {1, 0x09, 0x10, 0, 6, 5, 4, 3, 2, 1});
  btu_route_mbox0_msg(p);
  EXPECT_EQ(Cmd().cmd_cmpl_q.count, 0);
  EXPECT_EQ(btu_default_dev.local_addr[0], 1);
  EXPECT_EQ(btu_default_dev.local_addr[5], 6);
  EXPECT_EQ(GKI_poolinuse(0), used);
}

}  // namespace
}  // namespace btu_test
