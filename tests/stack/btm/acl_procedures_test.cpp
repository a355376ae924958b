// ACL link procedures with an answer to wait for: the reads and QoS set-up with a result callback,
// and role switch and link key change, which switch encryption off and on around themselves when
// the link is encrypted and one side cannot pause it.
#include <functional>

#include "acl_fixture.h"

namespace l2c_test {
namespace {

// The last result record a callback got (copied: the stack owns the one it passes).
struct Result {
  int calls = 0;
  UINT8 bytes[48] = {};
  template <typename T>
  const T& As() const {
    return *reinterpret_cast<const T*>(bytes);
  }
};
Result g_result;
template <typename T>
void Record(void* p) {
  g_result.calls++;
  std::memcpy(g_result.bytes, p, sizeof(T));
}

const BD_ADDR kLePeer = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
constexpr UINT16 kLeHandle = 0x0050;

class AclRequestTest : public BtmAclTest {};

// Each request: one at a time, its command, its answer, its 3-second guard.
TEST_F(AclRequestTest, EachRequestWaitsForItsAnswerOrThreeSeconds) {
  ConnectLink();
  btm_acl_created(kLePeer, nullptr, nullptr, kLeHandle, 0, BT_TRANSPORT_LE);
  const Bytes h = {static_cast<UINT8>(kHandle), 0x00};
  static FLOW_SPEC flow = {0, 2, 1000, 0, 2000, 3000, 4000};
  struct Case {
    const char* name;
    std::function<UINT8(tBTM_CMPL_CB*)> start;
    tBTM_CMPL_CB* record;
    UINT16 opcode;
    Bytes params;                  // of the command
    std::function<void()> answer;  // the controller's
    std::function<void()> check;   // the callback's record
  } cases[] = {
      {"link policy", [](tBTM_CMPL_CB* cb) { return BTM_ReadLinkPolicy(kPeer, cb); },
       Record<tBTM_LNK_POLICY_RESULTS>, 0x080C, h,
       [&] { Event(0x0E, CmdComplete(0x080C, {0x00, h[0], h[1], 0x05, 0x00})); },
       [] {
         const auto& r = g_result.As<tBTM_LNK_POLICY_RESULTS>();
         EXPECT_EQ(r.status, BTM_SUCCESS);
         EXPECT_EQ(r.settings, 0x0005);
         EXPECT_EQ(bdaddr_cmp(r.rem_bda, kPeer), 0);
       }},
      {"RSSI", [](tBTM_CMPL_CB* cb) { return BTM_ReadRSSI(kPeer, BT_TRANSPORT_BR_EDR, cb); },
       Record<tBTM_RSSI_RESULTS>, 0x1405, h,
       [&] { Event(0x0E, CmdComplete(0x1405, {0x00, h[0], h[1], 0xF6})); },
       [] {
         const auto& r = g_result.As<tBTM_RSSI_RESULTS>();
         EXPECT_EQ(r.status, BTM_SUCCESS);
         EXPECT_EQ(r.rssi, -10);
         EXPECT_EQ(bdaddr_cmp(r.rem_bda, kPeer), 0);
       }},
      {"link quality", [](tBTM_CMPL_CB* cb) { return BTM_ReadLinkQuality(kPeer, cb); },
       Record<tBTM_LINK_QUALITY_RESULTS>, 0x1403, h,
       [&] { Event(0x0E, CmdComplete(0x1403, {0x00, h[0], h[1], 0xC8})); },
       [] {
         const auto& r = g_result.As<tBTM_LINK_QUALITY_RESULTS>();
         EXPECT_EQ(r.status, BTM_SUCCESS);
         EXPECT_EQ(r.link_quality, 0xC8);
         EXPECT_EQ(bdaddr_cmp(r.rem_bda, kPeer), 0);
       }},
      {"transmit power, BR/EDR", [](tBTM_CMPL_CB* cb) { return BTM_ReadTxPower(kPeer, BT_TRANSPORT_BR_EDR, cb); },
       Record<tBTM_TX_POWER_RESULTS>, 0x0C2D, {h[0], h[1], 0x00},
       [&] { Event(0x0E, CmdComplete(0x0C2D, {0x00, h[0], h[1], 0x04})); },
       [] {
         const auto& r = g_result.As<tBTM_TX_POWER_RESULTS>();
         EXPECT_EQ(r.status, BTM_SUCCESS);
         EXPECT_EQ(r.tx_power, 4);
         EXPECT_EQ(bdaddr_cmp(r.rem_bda, kPeer), 0);
       }},
      {"transmit power, LE", [](tBTM_CMPL_CB* cb) { return BTM_ReadTxPower(kLePeer, BT_TRANSPORT_LE, cb); },
       Record<tBTM_TX_POWER_RESULTS>, 0x2007, {},
       [&] { Event(0x0E, CmdComplete(0x2007, {0x00, 0xFE})); },
       [] {
         const auto& r = g_result.As<tBTM_TX_POWER_RESULTS>();
         EXPECT_EQ(r.status, BTM_SUCCESS);
         EXPECT_EQ(r.tx_power, -2);
         EXPECT_EQ(bdaddr_cmp(r.rem_bda, kLePeer), 0);  // the command names no link
       }},
      {"QoS set-up", [](tBTM_CMPL_CB* cb) { return BTM_SetQoS(kPeer, &flow, cb); },
       Record<tBTM_QOS_SETUP_CMPL>, 0x0807,
       {h[0], h[1], 0, 2, 0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0, 0xB8, 0x0B, 0, 0, 0xA0, 0x0F, 0, 0},
       [&] {
         Event(0x0D, {0x00, h[0], h[1], 0, 1, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x30, 0, 0, 0, 0x40, 0, 0, 0});
       },
       [] {
         const auto& r = g_result.As<tBTM_QOS_SETUP_CMPL>();
         EXPECT_EQ(r.status, 0);
         EXPECT_EQ(r.handle, kHandle);
         EXPECT_EQ(r.flow.service_type, 1);
         EXPECT_EQ(r.flow.token_rate, 0x10u);
         EXPECT_EQ(r.flow.peak_bandwidth, 0x20u);
         EXPECT_EQ(r.flow.latency, 0x30u);
         EXPECT_EQ(r.flow.delay_variation, 0x40u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Unanswered commands of the case before must not hold this one back.
    btu_hcif_flush_cmd_queue();
    btu_cb.hci_cmd_cb[0].cmd_window = 250;
    SentLog().clear();
    g_result = {};
    ASSERT_EQ(c.start(c.record), BTM_CMD_STARTED);
    EXPECT_EQ(c.start(c.record), BTM_BUSY);  // the first still waits
    const auto sent = SentCmds(c.opcode);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes(sent[0].bytes.begin() + 3, sent[0].bytes.end()), c.params);
    c.answer();
    ASSERT_EQ(g_result.calls, 1);
    c.check();
    c.answer();  // a second answer finds no one waiting
    EXPECT_EQ(g_result.calls, 1);

    // Unanswered: the callback hears status 10 after 3 s, and the slot is free again.
    g_result = {};
    ASSERT_EQ(c.start(c.record), BTM_CMD_STARTED);
    AdvanceSeconds(2);
    EXPECT_EQ(g_result.calls, 0);
    AdvanceSeconds(1);
    ASSERT_EQ(g_result.calls, 1);
    EXPECT_EQ(g_result.bytes[0], BTM_ERR_PROCESSING);
    EXPECT_EQ(c.start(c.record), BTM_CMD_STARTED);
    AdvanceSeconds(3);
  }
  const BD_ADDR nobody = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(BTM_ReadLinkPolicy(nobody, Record<tBTM_LNK_POLICY_RESULTS>), BTM_UNKNOWN_ADDR);
  EXPECT_EQ(BTM_ReadTxPower(kPeer, BT_TRANSPORT_LE, Record<tBTM_TX_POWER_RESULTS>), BTM_UNKNOWN_ADDR);
}

// A failed QoS set-up reports the controller's status with no flow spec.
TEST_F(AclRequestTest, RefusedQosSetUpReportsTheStatus) {
  ConnectLink();
  static FLOW_SPEC flow = {0, 2, 1000, 0, 2000, 3000, 4000};
  g_result = {};
  ASSERT_EQ(BTM_SetQoS(kPeer, &flow, Record<tBTM_QOS_SETUP_CMPL>), BTM_CMD_STARTED);
  Event(0x0F, CmdStatus(0x1A, 0x0807));
  ASSERT_EQ(g_result.calls, 1);
  EXPECT_EQ(g_result.As<tBTM_QOS_SETUP_CMPL>().status, 0x1A);
  EXPECT_EQ(g_result.As<tBTM_QOS_SETUP_CMPL>().flow.token_rate, 0u);
}

// ----- Role switch and link key change ------------------------------------------------------------

class AclSwitchTest : public BtmAclTest {
 protected:
  void SetUp() override {
    BtmAclTest::SetUp();
    btm_acl_default_local_features[0][0] = 0x20;  // role switch, no encryption pause
    ConnectLink();
    p_acl_ = btm_bda_to_acl(kPeer, BT_TRANSPORT_BR_EDR);
    p_acl_->link_role = BTM_ROLE_SLAVE;
    p_dev_ = btm_acl_seams.btm_find_or_alloc_dev(kPeer);
    p_dev_->sec_flags = BTM_SEC_IN_USE | 0x0004;  // encrypted
    SentLog().clear();
    g_result = {};
  }
  void EncryptionChange(UINT8 on) { Event(0x08, {0x00, static_cast<UINT8>(kHandle), 0x00, on}); }
  void RoleChange(UINT8 role) {
    Bytes e = {0x00};
    const Bytes a = WireAddr(kPeer);
    e.insert(e.end(), a.begin(), a.end());
    e.push_back(role);
    Event(0x12, e);
  }
  void KeyChangeComplete(UINT8 status) { Event(0x09, {status, static_cast<UINT8>(kHandle), 0x00}); }
  // The commands of the procedures (encryption, role switch, key change, disconnect), in order.
  static std::vector<UINT16> SentOpcodes() {
    std::vector<UINT16> out;
    for (UINT16 op : BtmAclTest::SentOpcodes()) {
      if (op == 0x0413 || op == 0x080B || op == 0x0415 || op == 0x0406) out.push_back(op);
    }
    return out;
  }
  // Set_Connection_Encryption's enable byte in the n-th procedure command, or -1 for another one.
  int EncryptionArg(size_t n) {
    std::vector<SentPacket> cmds;
    for (const SentPacket& s : SentLog())
      if ((s.event & 0xFF00) == BT_EVT_TO_LM_HCI_CMD && U16(s.bytes, 0) != 0x0C37) cmds.push_back(s);
    if (n >= cmds.size() || U16(cmds[n].bytes, 0) != 0x0413) return -1;
    return cmds[n].bytes[5];
  }

  tACL_CONN* p_acl_ = nullptr;
  tBTM_ACL_DEV_REC* p_dev_ = nullptr;
};

// An encrypted link to a peer without pause and resume: encryption off, switch, encryption on,
// and only then the result. A disconnect asked for meanwhile follows the switch.
TEST_F(AclSwitchTest, RoleSwitchOnAnEncryptedLinkPausesEncryption) {
  ASSERT_EQ(p_acl_->link_role, BTM_ROLE_SLAVE);
  ASSERT_EQ(BTM_SwitchRole(kPeer, BTM_ROLE_MASTER, Record<tBTM_ROLE_SWITCH_CMPL>), BTM_CMD_STARTED);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{0x0413}));
  EXPECT_EQ(EncryptionArg(0), 0);
  EXPECT_EQ(BTM_SwitchRole(kPeer, BTM_ROLE_MASTER, nullptr), BTM_BUSY);

  EncryptionChange(0);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{0x0413, 0x080B}));
  EXPECT_EQ(SentCmds(0x080B)[0].bytes[9], BTM_ROLE_MASTER);
  EXPECT_EQ(btm_remove_acl(kPeer, BT_TRANSPORT_BR_EDR), BTM_SUCCESS);  // waits for the switch
  EXPECT_TRUE(SentCmds(0x0406).empty());

  RoleChange(BTM_ROLE_MASTER);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{0x0413, 0x080B, 0x0413}));
  EXPECT_EQ(EncryptionArg(2), 1);
  EXPECT_EQ(g_result.calls, 0);  // not before encryption is back

  EncryptionChange(1);
  ASSERT_EQ(g_result.calls, 1);
  const auto& r = g_result.As<tBTM_ROLE_SWITCH_CMPL>();
  EXPECT_EQ(r.hci_status, 0);
  EXPECT_EQ(r.new_role, BTM_ROLE_MASTER);
  EXPECT_EQ(bdaddr_cmp(r.remote_bd_addr, kPeer), 0);
  EXPECT_EQ(p_acl_->switch_role_state, BTM_ACL_SWKEY_STATE_IDLE);
  EXPECT_EQ(p_acl_->encrypt_state, BTM_ACL_ENCRYPT_STATE_IDLE);
  const auto disc = SentCmds(0x0406);
  ASSERT_EQ(disc.size(), 1u);
  EXPECT_EQ(disc[0].bytes[5], 0x13);
}

// When both sides can pause encryption, or the link is not encrypted, the switch goes at once.
TEST_F(AclSwitchTest, RoleSwitchWithoutPauseGoesAtOnce) {
  for (bool pause_both : {true, false}) {
    SCOPED_TRACE(pause_both ? "both pause" : "not encrypted");
    SentLog().clear();
    g_result = {};
    btm_acl_default_local_features[0][5] = pause_both ? 0x04 : 0x00;
    p_acl_->peer_lmp_features[0][5] = pause_both ? 0x04 : 0x00;
    p_dev_->sec_flags = BTM_SEC_IN_USE | (pause_both ? 0x0004 : 0x0000);
    const UINT8 target = p_acl_->link_role == BTM_ROLE_SLAVE ? BTM_ROLE_MASTER : BTM_ROLE_SLAVE;
    ASSERT_EQ(BTM_SwitchRole(kPeer, target, Record<tBTM_ROLE_SWITCH_CMPL>), BTM_CMD_STARTED);
    EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{0x080B}));
    RoleChange(target);
    EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{0x080B}));
    ASSERT_EQ(g_result.calls, 1);
    EXPECT_EQ(g_result.As<tBTM_ROLE_SWITCH_CMPL>().new_role, target);
  }
}

TEST_F(AclSwitchTest, LinkKeyChangeOnAnEncryptedLinkPausesEncryption) {
  ASSERT_EQ(BTM_ChangeLinkKey(kPeer, Record<tBTM_CHANGE_KEY_CMPL>), BTM_CMD_STARTED);
  EXPECT_EQ(BTM_ChangeLinkKey(kPeer, Record<tBTM_CHANGE_KEY_CMPL>), BTM_BUSY);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{0x0413}));
  EncryptionChange(0);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{0x0413, 0x0415}));
  KeyChangeComplete(0x00);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{0x0413, 0x0415, 0x0413}));
  EXPECT_EQ(EncryptionArg(2), 1);
  EXPECT_EQ(g_result.calls, 0);
  EncryptionChange(1);
  ASSERT_EQ(g_result.calls, 1);
  EXPECT_EQ(g_result.As<tBTM_CHANGE_KEY_CMPL>().hci_status, 0);
  EXPECT_EQ(bdaddr_cmp(g_result.As<tBTM_CHANGE_KEY_CMPL>().remote_bd_addr, kPeer), 0);

  // Unencrypted: the command goes at once; a refusal reaches the caller.
  p_dev_->sec_flags = BTM_SEC_IN_USE;
  btu_hcif_flush_cmd_queue();  // the controller has answered what went before
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  SentLog().clear();
  g_result = {};
  ASSERT_EQ(BTM_ChangeLinkKey(kPeer, Record<tBTM_CHANGE_KEY_CMPL>), BTM_CMD_STARTED);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{0x0415}));
  Event(0x0F, CmdStatus(0x0C, 0x0415));
  ASSERT_EQ(g_result.calls, 1);
  EXPECT_EQ(g_result.As<tBTM_CHANGE_KEY_CMPL>().hci_status, 0x0C);
  EXPECT_EQ(p_acl_->change_key_state, BTM_ACL_SWKEY_STATE_IDLE);
}

// A role switch and a key change that both wait for a parked link to wake share one pause:
// encryption goes off once, both run, and the one that ends last turns it back on.
TEST_F(AclSwitchTest, BothProceduresAfterWakingShareOnePause) {
  static UINT8 mode = BTM_PM_MD_PARK;
  mode = BTM_PM_MD_PARK;
  btm_acl_seams.btm_pm_current_mode = [](const BD_ADDR) { return mode; };
  btm_acl_seams.BTM_SetPowerMode = [](UINT8, const BD_ADDR, UINT8) -> UINT8 { return BTM_CMD_STARTED; };
  static std::vector<int> reports;
  reports.clear();
  ASSERT_EQ(BTM_SwitchRole(kPeer, BTM_ROLE_MASTER, [](void*) { reports.push_back(1); }), BTM_CMD_STARTED);
  ASSERT_EQ(BTM_ChangeLinkKey(kPeer, [](void*) { reports.push_back(2); }), BTM_CMD_STARTED);
  EXPECT_TRUE(SentOpcodes().empty());
  EXPECT_EQ(p_acl_->switch_role_state, BTM_ACL_SWKEY_STATE_MODE_CHANGE);
  EXPECT_EQ(p_acl_->change_key_state, BTM_ACL_SWKEY_STATE_MODE_CHANGE);

  mode = BTM_PM_MD_ACTIVE;
  btm_cont_rswitch_or_chglinkkey(p_acl_, p_dev_, 0x00);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{0x0413}));
  EncryptionChange(0);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{0x0413, 0x080B, 0x0415}));
  RoleChange(BTM_ROLE_MASTER);  // the key change still runs: encryption stays off
  EXPECT_EQ(SentOpcodes().size(), 3u);
  KeyChangeComplete(0x00);
  EXPECT_EQ(SentOpcodes(), (std::vector<UINT16>{0x0413, 0x080B, 0x0415, 0x0413}));
  EXPECT_EQ(EncryptionArg(3), 1);
  EXPECT_TRUE(reports.empty());
  EncryptionChange(1);
  EXPECT_EQ(reports, (std::vector<int>{1, 2}));
  EXPECT_EQ(p_acl_->encrypt_state, BTM_ACL_ENCRYPT_STATE_IDLE);
}

// A link that goes away ends both procedures' waits with "no connection".
TEST_F(AclSwitchTest, LostLinkEndsTheWaits) {
  static std::vector<UINT8> statuses;
  statuses.clear();
  ASSERT_EQ(BTM_SwitchRole(kPeer, BTM_ROLE_MASTER,
                           [](void* p) { statuses.push_back(static_cast<tBTM_ROLE_SWITCH_CMPL*>(p)->hci_status); }),
            BTM_CMD_STARTED);
  ASSERT_EQ(BTM_ChangeLinkKey(kPeer, [](void* p) { statuses.push_back(static_cast<tBTM_CHANGE_KEY_CMPL*>(p)->hci_status); }),
            BTM_CMD_STARTED);
  l2c_link_hci_disc_comp(kHandle, 0x08);
  EXPECT_EQ(statuses, (std::vector<UINT8>{0x02, 0x02}));
}

}  // namespace
}  // namespace l2c_test
