// The device manager's decisions on its links, on recording fakes below it: master-role requests,
// the role table and the AV check before a search, link policy, encryption with its callback queue,
// closing a link with removal, and the coexistence commands and events.
#include "bta/dm/bta_dm_disc.h"
#include "tests/bta/dm/dm_fixture.h"

namespace btatest {
namespace {

const BD_ADDR kB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
const BD_ADDR kC = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5};

// What the fake BTM_IsAclConnectionUp answers for any peer and transport. It is not tied to
// Link(), so a test that closes a link has to set it itself.
BOOLEAN g_acl_up;
UINT8 g_switch_result;
// Overwritten by each role switch request, also with null when the request carries no callback.
tBTM_CMPL_CB* g_rs_cb;
// Holds the callback of the latest encryption request; a test calls it to deliver BTM's result.
tBTM_SEC_CALLBACK* g_enc_cb;
// Copied inside CoexCb, so that a test can examine the configuration after the callback has
// returned.
tBTA_DM_COEX_TRANS_LAYER_CFG g_coex_seen;

std::string Hex(unsigned v) {
  char s[12];
  std::snprintf(s, sizeof(s), "%x", v);
  return s;
}

// Two callbacks that differ only in their log prefix, so the log shows which of two queued
// requests got which result.
void EncCb1(const BD_ADDR peer, UINT8 t, UINT8 result) {
  EventLog::Add("enc1 " + AddrText(peer) + " " + std::to_string(t) + " " + std::to_string(result));
}
void EncCb2(const BD_ADDR peer, UINT8 t, UINT8 result) {
  EventLog::Add("enc2 " + AddrText(peer) + " " + std::to_string(t) + " " + std::to_string(result));
}
UINT8 CoexCb(UINT8 event, UINT8 ctr_id, tBTA_DM_COEX_DATA* p) {
  EventLog::Add("coex " + std::to_string(event) + " " + std::to_string(ctr_id) + " st=" + std::to_string(p->status));
  if (event == BTM_COEX_GET_MWS_TRANS_LAYER_EVT) g_coex_seen = p->trans_layer;
  return 0;
}

class DmLinkPolicyTest : public DmFixture {
 protected:
  void Fakes() override {
    g_acl_up = FALSE;
    g_switch_result = BTM_SUCCESS;
    g_rs_cb = nullptr;
    g_enc_cb = nullptr;
    bta_dm_disc_lower_reset();
    tBTA_DM_DISC_LOWER& l = bta_dm_disc_lower;
    // The " cb" suffix tells a request whose sender waits for the end of the switch from one sent
    // without a callback.
    l.BTM_SwitchRole = [](const BD_ADDR peer, UINT8 role, tBTM_CMPL_CB* p_cb) {
      EventLog::Add("switch " + AddrText(peer) + " " + std::to_string(role) + (p_cb ? " cb" : ""));
      g_rs_cb = p_cb;
      return g_switch_result;
    };
    l.L2CA_SetDesireRole = [](UINT8 role) {
      EventLog::Add("desire " + std::to_string(role));
      return UINT8{0};
    };
    // p_ref is read as a pointer to a UINT8 and logged as act= during the call; the pointer itself
    // is not kept.
    l.BTM_SetEncryption = [](const BD_ADDR peer, UINT8 t, tBTM_SEC_CALLBACK* p_cb, void* p_ref) {
      EventLog::Add("set_enc " + AddrText(peer) + " " + std::to_string(t) + " act=" +
                    std::to_string(*static_cast<UINT8*>(p_ref)));
      g_enc_cb = p_cb;
      return UINT8{BTM_CMD_STARTED};
    };
    // Answers FALSE, so every deletion counts as failed; the removal test relies on this for its
    // error trace.
    l.BTM_SecDeleteDevice = [](const BD_ADDR peer) {
      EventLog::Add("delete " + AddrText(peer));
      return BOOLEAN{FALSE};
    };
    l.BTA_GATTC_CancelOpen = [](UINT8 client_if, const BD_ADDR peer, BOOLEAN direct) {
      EventLog::Add("cancel_open " + std::to_string(client_if) + " " + AddrText(peer) + " " + std::to_string(direct));
    };
    l.BTA_GATTC_Refresh = [](const BD_ADDR peer) { EventLog::Add("refresh " + AddrText(peer)); };
    l.BTM_IsAclConnectionUp = [](const BD_ADDR, UINT8) { return g_acl_up; };
    // Only reports the inquiry as started. Neither results nor a completion follow, so a search
    // goes no further than this point.
    l.BTM_StartInquiry = [](const tBTM_INQ_PARMS*, tBTM_INQ_RESULTS_CB*, tBTM_CMPL_CB*) {
      EventLog::Add("inquiry");
      return UINT8{BTM_CMD_STARTED};
    };
    // The two channel class calls take no controller id and log their name alone, while the MWS
    // calls add the id they were given.
    l.BTM_SetAfhChannelClass = [](const UINT8*) { return Op("afh"); };
    l.BTM_SetBleChannelClass = [](const UINT8*) { return Op("ble"); };
    l.BTM_SetMwsChannParam = [](UINT8 id, const tBTM_MWS_CHANN_PARAMS*) { return Op("chann", id); };
    l.BTM_SetExtFrameConfig = [](UINT8 id, const tBTM_EXT_FRAME_CONFIG*) { return Op("frame", id); };
    l.BTM_SetMwsSignaling = [](UINT8 id, const tBTM_MWS_SIGNALING*) { return Op("signaling", id); };
    l.BTM_SetMwsTransportLayer = [](UINT8 id, const tBTM_MWS_TRANS_LAYER*) { return Op("transport", id); };
    l.BTM_SetMwsScanFrequencyTable = [](UINT8 id, const tBTM_MWS_SCAN_FREQ_TABLE*) { return Op("scan", id); };
    l.BTM_SetMwsPatternConfiguration = [](UINT8 id, const tBTM_MWS_PATTERN_CONFIG*) { return Op("pattern", id); };
    l.BTM_GetMwsTransportLayerConfiguration = [](UINT8 id) { return Op("get_transport", id); };
    // Reports the removal as started without taking the link down; the test plays the
    // disconnection with Link().
    bta_dm_btm.btm_remove_acl = [](const BD_ADDR peer, UINT8 t) {
      EventLog::Add("remove_acl " + AddrText(peer) + " " + std::to_string(t));
      return UINT8{BTM_CMD_STARTED};
    };
    bta_dm_btm.BTM_SetLinkPolicy = [](const BD_ADDR peer, UINT16* p) {
      EventLog::Add("policy " + AddrText(peer) + " " + Hex(*p));
      return UINT8{BTM_SUCCESS};
    };
    bta_dm_btm.BTM_SetDefaultLinkPolicy = [](UINT16 p) { EventLog::Add("default " + Hex(p)); };
    bta_dm_btm.BTM_SetPowerMode = [](UINT8, const BD_ADDR peer, const tBTM_PM_PWR_MD* p) {
      EventLog::Add("mode " + AddrText(peer) + " " + std::to_string(p->mode));
      return UINT8{BTM_SUCCESS};
    };
  }
  // Logs one coexistence call and answers that it was started. An id below 0, the default, is left
  // out of the line.
  static UINT8 Op(const char* what, int id = -1) {
    EventLog::Add(std::string("op ") + what + (id >= 0 ? " " + std::to_string(id) : ""));
    return UINT8{BTM_CMD_STARTED};
  }
};

using Log = std::vector<std::string>;
const char* const kBt = "b0b1b2b3b4b5";

TEST_F(DmLinkPolicyTest, MasterRoleIsAskedOnEveryBrEdrLinkOnceThereAreTwoOrTheTableSaysSo) {
  Enable();
  Link(kB, true, 0x40);
  // The desired role is set as soon as the first link is up, but one link alone brings no switch
  // request.
  EXPECT_EQ(With(EventLog::Take(), "desire"), (Log{"desire 0"}));
  Link(kC, true, 0x41);
  // The prefix "s" selects both "sec" and "switch" lines, which also pins their order: the link is
  // reported to the application first, then both links are asked for master, the older one
  // included.
  EXPECT_EQ(With(EventLog::Take(), "s"),
            (Log{"sec 5 c0c1c2c3c4c5 t=1", "switch b0b1b2b3b4b5 0", "switch c0c1c2c3c4c5 0"}));
  // An LE link does not count.
  Link(kC, false, 0x41);
  Link(kC, true, 0x42, BT_TRANSPORT_LE);
  EXPECT_EQ(With(EventLog::Take(), "switch"), Log{});
  // PAN's application 1 wants master only: one link is enough; HID (preferred 0) changes nothing.
  InBtu([] { bta_sys_notify_conn_open(BTA_ID_HH, 0, kB); });
  EXPECT_EQ(With(EventLog::Take(), "switch"), Log{});
  InBtu([] { bta_sys_notify_conn_open(BTA_ID_PAN, 1, kB); });
  EXPECT_EQ(With(EventLog::Take(), "switch"), (Log{"switch b0b1b2b3b4b5 0"}));
  Link(kB, false, 0x40);
  EXPECT_EQ(With(EventLog::Take(), "desire"), (Log{"desire 0"}));
}

TEST_F(DmLinkPolicyTest, LinkPolicyPerLinkAndTheRoleSwitchBlockOfModules) {
  Enable();
  OnApp([] { BTA_DmLinkPolicy(kB, 0x04, FALSE); });  // no record: nothing
  Settle();
  Link(kB, true, 0x40);
  EventLog::Take();
  // The link policy bits are 1 for role switch, 2 for hold, 4 for sniff and 8 for park. From f,
  // clearing 4 gives b, clearing 2 then gives 9, and setting 4 again gives d. Taking sniff away
  // also sends the link to mode 0, active.
  OnApp([] { BTA_DmLinkPolicy(kB, 0x04, FALSE); });
  Settle();
  OnApp([] { BTA_DmLinkPolicy(kB, 0x02, FALSE); });  // hold only: no change of mode
  Settle();
  OnApp([] { BTA_DmLinkPolicy(kB, 0x04, TRUE); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (Log{"policy b0b1b2b3b4b5 b", "mode b0b1b2b3b4b5 0", "policy b0b1b2b3b4b5 9",
                                   "policy b0b1b2b3b4b5 d"}));
  // Blocking clears bit 1 in the default policy, f to e. The block belongs to the module that set
  // it: AVK's permission leaves e in place, and f returns only once AV itself allows switching
  // again.
  InBtu([] { bta_sys_block_role_switch(BTA_ID_AV, 1); });
  InBtu([] { bta_sys_allow_role_switch(BTA_ID_AVK, 1); });
  InBtu([] { bta_sys_allow_role_switch(BTA_ID_AV, 1); });
  EXPECT_EQ(EventLog::Take(), (Log{"default e", "default e", "default f"}));
}

TEST_F(DmLinkPolicyTest, EncryptionCallbacksAreQueuedPerLinkAndBtmResultsMapped) {
  Enable();
  // No link: answered at once with a failure; no callback: refused with a trace.
  OnApp([] { BTA_DmSetEncryption(kB, 1, EncCb1, 0); });
  OnApp([] { BTA_DmSetEncryption(kB, 1, nullptr, 0); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (Log{"enc1 b0b1b2b3b4b5 1 1"}));
  EXPECT_EQ(TraceRecorder::Count("bta_dm_set_encryption callback is not provided", BTA_TRACE_TYPE_ERROR), 1);

  Link(kB, true, 0x40);
  EventLog::Take();
  // Taken with the link up and nothing pending, as the base for the buffer counts at the end.
  const int buffers = BuffersInUse();
  struct Case {
    UINT8 btm, bta;
  };
  // Each pair holds BTM's result and the one the application must see: 0 stays 0, 2 becomes 3, 3
  // becomes 4, 6 becomes 5 and 7 becomes 1.
  for (const Case c : {Case{0, 0}, Case{2, 3}, Case{3, 4}, Case{6, 5}, Case{7, 1}}) {
    OnApp([] { BTA_DmSetEncryption(kB, 1, EncCb1, 2); });
    OnApp([] { BTA_DmSetEncryption(kB, 1, EncCb2, 3); });
    Settle();
    tBTM_SEC_CALLBACK* p_cb = g_enc_cb;
    // Each completion answers the oldest request in the queue. The first goes to EncCb1 with the
    // mapped result, the second to EncCb2 with 0, although the callback called is the one given
    // with the latest request.
    InBtu([&] { p_cb(kB, 1, nullptr, c.btm); });
    InBtu([&] { p_cb(kB, 1, nullptr, 0); });
    const std::string expect = std::string("enc1 ") + kBt + " 1 " + std::to_string(c.bta);
    // Both requests go down to BTM before either is answered, so the queue holds back the
    // callbacks and not the requests.
    EXPECT_EQ(EventLog::Take(), (Log{std::string("set_enc ") + kBt + " 1 act=2", std::string("set_enc ") + kBt +
                                     " 1 act=3", expect, std::string("enc2 ") + kBt + " 1 0"}));
  }
  // A link that goes with requests pending takes their buffers with it.
  OnApp([] { BTA_DmSetEncryption(kB, 1, EncCb1, 0); });
  Settle();
  // A pending request holds one buffer. Its completion never comes here, so the link going down
  // has to release it.
  EXPECT_EQ(BuffersInUse(), buffers + 1);
  Link(kB, false, 0x40);
  EXPECT_EQ(BuffersInUse(), buffers);
}

TEST_F(DmLinkPolicyTest, CloseAclWithRemovalDeletesTheBondAtLinkDownOrAtOnce) {
  Enable();
  Link(kB, true, 0x40);
  g_acl_up = TRUE;
  OnApp([] { BTA_DmCloseACL(kB, TRUE, BT_TRANSPORT_BR_EDR); });
  Settle();
  // The bond survives the close request and goes only with this report, so the log has remove_acl
  // before delete. The application hears of the link down after the deletion, with rm=1.
  Link(kB, false, 0x40);
  EXPECT_EQ(EventLog::Take(),
            (Log{"sec 5 b0b1b2b3b4b5 t=1", "desire 0", "remove_acl b0b1b2b3b4b5 1", "delete b0b1b2b3b4b5",
                 "cancel_open 0 b0b1b2b3b4b5 0", "refresh b0b1b2b3b4b5", "sec 6 b0b1b2b3b4b5 r=255 rm=1 t=1",
                 "desire 0"}));
  // A link the DM has no record of is still dropped; without a link the bond goes at once.
  OnApp([] { BTA_DmCloseACL(kC, TRUE, BT_TRANSPORT_BR_EDR); });
  Settle();
  EXPECT_EQ(TraceRecorder::Count("unknown device, remove ACL failed", BTA_TRACE_TYPE_ERROR), 1);
  // With no link up there is no disconnection to wait for. The call with removal deletes at once,
  // and the one without removal leaves nothing in the log.
  g_acl_up = FALSE;
  OnApp([] { BTA_DmCloseACL(kC, TRUE, BT_TRANSPORT_BR_EDR); });
  OnApp([] { BTA_DmCloseACL(kC, FALSE, BT_TRANSPORT_BR_EDR); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (Log{"remove_acl c0c1c2c3c4c5 1", "delete c0c1c2c3c4c5", "cancel_open 0 c0c1c2c3c4c5 0",
                                   "refresh c0c1c2c3c4c5"}));
  // The fake refuses both deletions in this test, for B and for C, yet the trace is expected just
  // once.
  EXPECT_EQ(TraceRecorder::Count("delete device from security database failed.", BTA_TRACE_TYPE_ERROR), 1);
}

// A busy AV link: a search first asks for master role on it and keeps it from switching back;
// the inquiry starts once the role switch is over.
TEST_F(DmLinkPolicyTest, ASearchWaitsForTheRoleSwitchOfABusyAvLink) {
  Enable();
  Link(kB, true, 0x40);
  InBtu([] { bta_sys_notify_conn_open(BTA_ID_AV, 0, kB); });
  // An open connection is not enough for this case: AV also has to be marked busy on the link
  // before the search starts.
  InBtu([] { bta_sys_notify_busy(BTA_ID_AV, 0, kB); });
  EventLog::Take();
  // BTM_CMD_STARTED makes the switch an operation still running, so the search has to wait for the
  // callback. BTM_SUCCESS, the default from Fakes(), would not stand for that.
  g_switch_result = BTM_CMD_STARTED;
  const tBTM_INQ_PARMS inq = {BTM_GENERAL_INQUIRY, 4, 0, FALSE, 0, {}};
  OnApp([&] { BTA_DmSearch(&inq, 0, [](UINT8, tBTA_DM_SEARCH*) {}); });
  Settle();
  // Policy e is f without the role switch bit. The missing "inquiry" line shows that the search is
  // still held back.
  EXPECT_EQ(EventLog::Take(), (Log{"switch b0b1b2b3b4b5 0 cb", "policy b0b1b2b3b4b5 e"}));
  ASSERT_NE(g_rs_cb, nullptr);
  InBtu([] { g_rs_cb(nullptr); });
  EXPECT_EQ(EventLog::Take(), (Log{"inquiry"}));
  EXPECT_EQ(TraceRecorder::Count("bta_dm_rs_cback:512", BTA_TRACE_TYPE_WARNING), 1);
}

TEST_F(DmLinkPolicyTest, CoexistenceOperationsAndEvents) {
  Enable();
  tBTA_DM_COEX_PARAMS params = {};
  // Operations 0 to 8 each reach their own BTM call, in the order of the log below; 9 lies past
  // the end and yields only a warning.
  for (UINT8 op = 0; op <= 9; ++op) OnApp([&] { BTA_DmCoexOp(op, 3, &params); });
  Settle();
  EXPECT_EQ(EventLog::Take(), (Log{"op afh", "op ble", "op chann 3", "op frame 3", "op signaling 3", "op transport 3",
                                   "op scan 3", "op pattern 3", "op get_transport 3"}));
  EXPECT_EQ(TraceRecorder::Count("bta_dm_coex_op(): unknown operation 0x9", BTA_TRACE_TYPE_WARNING), 1);

  UINT8 status = 0;
  InBtu([&] { bta_dm_coex_cback(0, 1, &status); });
  EXPECT_EQ(TraceRecorder::Count("bta_dm_coex_cback status: 11, ctr_id: 1", BTA_TRACE_TYPE_EVENT), 1);
  // No coexistence callback is registered yet, so the event is traced but goes to no one.
  EXPECT_EQ(EventLog::Take(), Log{});

  OnApp([] { BTA_DmRegCoexCback(CoexCb); });
  Settle();
  auto* cfg = new tBTM_MWS_TRANS_LAYER_CFG{};
  // Two more than the limit of 10. The loop fills just the BTM_MWS_MAX_TRANSPORTS entries the
  // arrays have, so what must be cut is the count.
  cfg->num_transports = 12;
  for (int i = 0; i < BTM_MWS_MAX_TRANSPORTS; ++i) {
    cfg->transport_layer[i] = static_cast<UINT8>(i + 1);
    cfg->num_baud_rates[i] = 20;
  }
  // Ten transports with 20 baud rates each make 200 entries, so 199 is the last one and shows that
  // the whole table was carried over.
  cfg->to_mws_baud_rate[199] = 115200;
  InBtu([&] { bta_dm_coex_cback(BTM_COEX_GET_MWS_TRANS_LAYER_EVT, 2, cfg); });
  InBtu([&] { bta_dm_coex_cback(5, 2, &status); });
  InBtu([&] { bta_dm_coex_cback(9, 2, &status); });
  // The source is freed before g_coex_seen is examined, so the checks look at what the callback
  // was given and copied.
  delete cfg;
  // Events 8 and 5 reach the application, while event 9 is not passed on.
  EXPECT_EQ(EventLog::Take(), (Log{"coex 8 2 st=0", "coex 5 2 st=0"}));
  EXPECT_EQ(g_coex_seen.num_transports, 10);
  EXPECT_EQ(g_coex_seen.transport_layer[9], 10);
  EXPECT_EQ(g_coex_seen.to_mws_baud_rate[199], 115200u);
  EXPECT_EQ(TraceRecorder::Count("bta_dm_coex_cback: num_transps (12) is too big. Process only first 10",
                                 BTA_TRACE_TYPE_WARNING),
            1);
  EXPECT_EQ(TraceRecorder::Count("bta_dm_coex_cback status: 11", BTA_TRACE_TYPE_EVENT), 1);
}

}  // namespace
}  // namespace btatest
