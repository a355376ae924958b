// The AV source's core over scripted layers (av_fixture.h): enable and registration with the
// arbiter's shared registrations and records, the dispatch and both machines' rows, the AVDTP
// event translation, the flush and MTU rules, signalling links, role switches and SCO.
#include <gtest/gtest.h>

#include <algorithm>

#include "stack/btm/btm_acl.h"
#include "stack/btm/btm_acl_seams.h"
#include "stack/btu/hci_status.h"
#include "bta/sys/bta_lower.h"
#include "tests/bta/av/av_fixture.h"

namespace avtest {
namespace {

// Drives the AV source from both sides, application calls above and stack callbacks below, and
// compares what comes out as text lines in exact order. A test usually registers SCBs, puts them
// in a state by writing the fields or raising link events, discards the set-up output with Take,
// then applies one stimulus. Take reads the calls to the lower layers and the events to the
// application; Actions reads the stream machine's actions, each as its index and the state it saw.
// SCBs from RegisterRecorded record their actions instead of running them, so a test that needs
// the real effect must first point p_act_tbl at bta_av_a2d_action.
class BtaAvCoreTest : public AvFixture {};

// The body starts zeroed so that a test sets just the fields it is about; an err_code left at 0
// stands for success in the AVDTP event rows.
tAVDT_CTRL Ctrl() {
  tAVDT_CTRL data;
  std::memset(&data, 0, sizeof(data));
  return data;
}

// Prefixes that narrow Take to the lines registration is judged by, so other output of the same
// calls does not disturb the comparison.
const std::vector<std::string> kRegLines = {"AVDT_", "AVCT_", "AVRC_AddRecord", "A2D_", "SDP_", "REGISTER_EVT"};

// Enabling alone touches no lower layer: its one line is the event to the application. The
// bring-up of AVDTP, AVCTP and the service records waits for the first BTA_AvRegister.
TEST_F(BtaAvCoreTest, FirstRegistrationBringsUpAvdtpAvctpAndTheRecordsOnce) {
  Enable(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT, 0x13);
  EXPECT_EQ(Take(), (Lines{"ENABLE_EVT 0003"}));
  App([] { BTA_AvRegister(BTA_AV_CHNL_AUDIO, "Audio Source", 7); });
  // The second Enable argument, 0x13, shows up in decimal: AVDTP gets it whole as 19, AVCTP gets
  // 18, the same value with bit 0 cleared. REGISTER_EVT lists channel, handle, application id and
  // status.
  EXPECT_EQ(Take(kRegLines),
            (Lines{"AVDT_Register 672 15 15 10 19", "AVCT_Register 512 1008 18", "SDP_CreateRecord 10000",
                   "AVRC_AddRecord 110c \"AVRC Target\" 00f1 10000", "SDP_CreateRecord 10001",
                   "AVRC_AddRecord 110e \"AVRC Controller\" 0042 10001",
                   "AVDT_CreateStream 1 tsep 0 nsc 06 psc 002 mtu 1008 flush ffff codec 00",
                   "SDP_CreateRecord 10002", "A2D_AddRecord 110a \"Audio Source\" 0001 10002",
                   "REGISTER_EVT 40 41 7 0"}));
  // A second SCB only adds its streams.
  App([] { BTA_AvRegister(BTA_AV_CHNL_AUDIO, "Audio Source", 8); });
  // A handle is the channel plus the slot number counted from one: channel 40 in slot 2 gives 42.
  // No AVDT_Register, AVCT_Register or SDP line may appear a second time.
  EXPECT_EQ(Take(kRegLines), (Lines{"AVDT_CreateStream 2 tsep 0 nsc 06 psc 002 mtu 1008 flush ffff codec 00",
                                    "REGISTER_EVT 40 42 8 0"}));
  // One bit for each registered audio slot: slot 1 sets 0x01 and slot 2 sets 0x02, together 0x03.
  EXPECT_EQ(bta_av_cb.reg_audio, 0x03);
}

TEST_F(BtaAvCoreTest, StreamRegistrationFollowsTheFeaturesAndTheInitCallOut) {
  struct Row {
    tBTA_AV_FEAT features;
    int num_seps;
    Lines streams;
  };
  // Compared with the plain masks nsc 06 and psc 002, protection takes 04 out of nsc and adds 010
  // to psc, while reporting and delay report together add 104 to psc. num_seps is the number of
  // end points the scripted init call-out offers.
  const Row rows[] = {
      {BTA_AV_FEAT_PROTECT, 1, {"AVDT_CreateStream 1 tsep 0 nsc 02 psc 012 mtu 1008 flush ffff codec 00"}},
      {BTA_AV_FEAT_REPORT | BTA_AV_FEAT_DELAY_RPT, 1,
       {"AVDT_CreateStream 1 tsep 0 nsc 06 psc 106 mtu 1008 flush ffff codec 00"}},
      {0, 4,
       {"AVDT_CreateStream 1 tsep 0 nsc 06 psc 002 mtu 1008 flush ffff codec 00",
        "AVDT_CreateStream 2 tsep 0 nsc 06 psc 002 mtu 1008 flush ffff codec 00",
        "AVDT_CreateStream 3 tsep 0 nsc 06 psc 002 mtu 1008 flush ffff codec 00",
        "AVDT_CreateStream 4 tsep 0 nsc 06 psc 002 mtu 1008 flush ffff codec 00"}},
      {0, 12, {}},  // the stack asks for ten at most
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.features);
    // The SCBs of the previous row are given back first, so that each row registers into an empty
    // table and the buffers are not lost when the pointers go.
    OnApp([] {
      for (int i = 0; i < BTA_AV_NUM_STRS; ++i)
        if (bta_av_cb.p_scb[i] != nullptr) {
          GKI_freebuf(bta_av_cb.p_scb[i]);
          bta_av_cb.p_scb[i] = nullptr;
        }
    });
    // With the arbiter cleared, the registration in this row counts as the first one again and is
    // not taken for a module that has already registered.
    bta_ar_init();
    // Stream handles start again at 1, which the expected lines of each row rely on.
    fake().next_avdt_handle = 1;
    fake().num_seps = r.num_seps;
    Enable(r.features);
    Take();
    App([] { BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src", 0); });
    const Lines streams = Take({"AVDT_CreateStream"});
    // The row asking for 12 end points leaves its list empty, because just the number of created
    // streams is compared there: 12 asked for, BTA_AV_MAX_SEPS made.
    if (r.num_seps > BTA_AV_MAX_SEPS)
      EXPECT_EQ(streams.size(), static_cast<size_t>(BTA_AV_MAX_SEPS));
    else
      EXPECT_EQ(streams, r.streams);
  }
}

// A refused registration still answers the application, with handle 00 and status 4, so a caller
// waiting for REGISTER_EVT is not left hanging.
TEST_F(BtaAvCoreTest, RegistrationRefusals) {
  Enable(0);
  Take();
  App([] { BTA_AvRegister(0x20, "x", 1); });
  // One video SCB at most: it takes the first slot, a second is refused.
  App([] { BTA_AvRegister(BTA_AV_CHNL_VIDEO, "x", 2); });
  App([] { BTA_AvRegister(BTA_AV_CHNL_VIDEO, "x", 2); });
  // The first line is the unknown channel 0x20, which the trace prints as 32. The accepted video
  // SCB has handle 81, channel 80 in slot 1; its twin is refused although slots are free.
  EXPECT_EQ(Take({"REGISTER_EVT"}),
            (Lines{"REGISTER_EVT 20 00 1 4", "REGISTER_EVT 80 81 2 0", "REGISTER_EVT 80 00 2 4"}));
  EXPECT_EQ(btatest::TraceRecorder::Count("bad channel: 32"), 1);
  EXPECT_EQ(btatest::TraceRecorder::Count("Already registered"), 1);
  // Video holds slot 1, so of these six audio attempts five fit, with handles 42 to 46, and the
  // sixth finds no SCB. Hence index 4 is the last success and index 5 the refusal.
  for (int i = 0; i < BTA_AV_NUM_STRS; ++i) App([] { BTA_AvRegister(BTA_AV_CHNL_AUDIO, "x", 3); });
  const Lines regs = Take({"REGISTER_EVT"});
  ASSERT_EQ(regs.size(), static_cast<size_t>(BTA_AV_NUM_STRS));
  EXPECT_EQ(regs[4], "REGISTER_EVT 40 46 3 0");
  EXPECT_EQ(regs[5], "REGISTER_EVT 40 00 3 4");
  EXPECT_EQ(btatest::TraceRecorder::Count("failed to alloc SCB"), 1);
}

TEST_F(BtaAvCoreTest, LongServiceNameKeepsItsFirst34Characters) {
  Enable(0);
  App([] { BTA_AvRegister(BTA_AV_CHNL_AUDIO, "0123456789012345678901234567890123456789", 0); });
  // Three runs of ten digits and then 0123 make the 34 characters kept of 40. With no AVRCP
  // feature enabled no other record comes first, so this one has handle 10000.
  EXPECT_EQ(Take({"A2D_AddRecord"}), (Lines{"A2D_AddRecord 110a \"0123456789012345678901234567890123\" 0001 10000"}));
}

TEST_F(BtaAvCoreTest, MultiAvFeatureNeedsTheControllerBit) {
  Enable(BTA_AV_FEAT_MULTI_AV | BTA_AV_FEAT_RCTG);
  EXPECT_EQ(Take(), (Lines{"ENABLE_EVT 0001"}));
  // With bit 0 of this byte clear, the enable above lost its multi-AV feature and reported 0001.
  // With the bit set the feature stays, and 0081 is 0080 for multi-AV plus 0001 for the target.
  fake().ziva[0] = 0x01;
  Enable(BTA_AV_FEAT_MULTI_AV | BTA_AV_FEAT_RCTG);
  EXPECT_EQ(Take(), (Lines{"ENABLE_EVT 0081"}));
  EXPECT_EQ(bta_av_cb.multi_av, BTA_AV_MULTI_AV_SUPPORTED);
}

TEST_F(BtaAvCoreTest, ArbiterSharesRegistrationsAndOrsControllerCategories) {
  InBtu([] {
    // Two modules register the same things with the arbiter. The stack must see one registration
    // for each protocol, however many modules share it.
    const AVDT_REG reg = {672, 15, 15, 10, 0};
    bta_ar_reg_avdt(&reg, nullptr, BTA_ID_AV);
    bta_ar_reg_avdt(&reg, nullptr, BTA_ID_AVK);
    bta_ar_reg_avct(512, 1008, 0, BTA_ID_AV);
    bta_ar_reg_avct(512, 1008, 0, BTA_ID_AVK);
    bta_ar_reg_avrc(0x110E, "AVRC Controller", nullptr, 0x0042, BTA_ID_AV);
    bta_ar_reg_avrc(0x110E, "AVRC Controller", nullptr, 0x0041, BTA_ID_AVK);
    bta_ar_reg_avrc(0x110C, "AVRC Target", nullptr, 0x00F1, BTA_ID_AV);
    bta_ar_reg_avrc(0x110C, "AVRC Target", nullptr, 0x0002, BTA_ID_AVK);  // one target record
    bta_ar_reg_avrc(0x110E, "x", nullptr, 0x0001, 5);                     // not a module the arbiter knows
  });
  // The second controller registration changes the existing record instead of adding one: 0042 or
  // 0041 gives 0043 in attribute 0311. The second target registration and the one from module 5
  // leave no line at all.
  EXPECT_EQ(Take(), (Lines{"AVDT_Register 672 15 15 10 0", "AVCT_Register 512 1008 0", "SDP_CreateRecord 10000",
                           "AVRC_AddRecord 110e \"AVRC Controller\" 0042 10000",
                           "SDP_AddAttribute 10000 0311 1 0043", "SDP_CreateRecord 10001",
                           "AVRC_AddRecord 110c \"AVRC Target\" 00f1 10001"}));
  // AVDTP loses one module and AVCTP the other, so both still have a user and neither may be
  // deregistered yet. The controller record survives with the categories of the module that
  // remains, 0041.
  InBtu([] {
    bta_ar_dereg_avrc(0x110E, BTA_ID_AV);
    bta_ar_dereg_avrc(0x110C, BTA_ID_AVK);  // not its record
    bta_ar_dereg_avdt(BTA_ID_AV);
    bta_ar_dereg_avct(BTA_ID_AVK);
  });
  EXPECT_EQ(Take(), (Lines{"SDP_AddAttribute 10000 0311 1 0041"}));
  // Now the last user of each goes, so the records are deleted and both protocols deregistered.
  // The target record goes at the request of BTA_ID_AV, the module that created it.
  InBtu([] {
    bta_ar_dereg_avrc(0x110E, BTA_ID_AVK);
    bta_ar_dereg_avrc(0x110C, BTA_ID_AV);
    bta_ar_dereg_avdt(BTA_ID_AVK);
    bta_ar_dereg_avct(BTA_ID_AV);
  });
  EXPECT_EQ(Take(), (Lines{"SDP_DeleteRecord 10000", "SDP_DeleteRecord 10001", "AVDT_Deregister",
                           "AVCT_Deregister"}));
}

TEST_F(BtaAvCoreTest, LastDeregistrationTearsDownWhatTheFirstBroughtUp) {
  Enable(BTA_AV_FEAT_RCTG | BTA_AV_FEAT_RCCT);
  const UINT8 h = RegisterRecorded();
  Take();
  // The close of an idle SCB is its clean-up, which completes the deregistration.
  App([=, this] { BTA_AvDeregister(h); });
  EXPECT_EQ(Actions(), (Lines{"1@0"}));
  EXPECT_TRUE(Scb(h)->deregistring);
  // The clean-up action was recorded and not run, so the completion it would lead to is called
  // here by hand. The handle travels in layer_specific, as it does in the messages to an SCB.
  InBtu([=, this] {
    tBTA_AV_DATA data = {};
    data.hdr.layer_specific = h;
    bta_av_dereg_comp(&data);
  });
  // By order of creation 10000 is the target record, 10001 the controller and 10002 the audio
  // source. The target goes last of the three, after AVDTP is released and just before AVCTP is.
  EXPECT_EQ(Take({"SDP_", "AVDT_", "AVCT_"}), (Lines{"SDP_DeleteRecord 10001", "SDP_DeleteRecord 10002", "AVDT_Deregister",
                           "SDP_DeleteRecord 10000", "AVCT_Deregister"}));
  EXPECT_EQ(Scb(h), nullptr);
  EXPECT_EQ(bta_av_cb.reg_audio, 0);
}

TEST_F(BtaAvCoreTest, UpdateStreamEndPointsReportsAvdtpsAnswer) {
  Enable(0);
  Take();
  // Works without a registered stream: the flag goes straight down to AVDTP, and the result comes
  // back to the application as an event.
  App([] { BTA_AvUpdateStreamEndPoints(FALSE); });
  EXPECT_EQ(Take(), (Lines{"AVDT_UpdateStream 0 0", "UPDATE_SEPS_EVT 0 0"}));
}

// ----- Dispatch and machines ---------------------------------------------------------------------

TEST_F(BtaAvCoreTest, DispatchIgnoresUnknownEventsAndHandlesWithoutScb) {
  Enable(0);
  // One past the last event the dispatcher knows: it has to be dropped by its number, before
  // anything is looked up with it.
  Post(NewMsg(BTA_AV_LAST_NSM_EVT + 1));
  // Handle 0x45 is well formed, audio in slot 5, but nothing is registered there, so the lookup
  // finds no SCB and the call ends in a trace.
  App([] { BTA_AvClose(0x45); });
  EXPECT_EQ(btatest::TraceRecorder::Count("AV channel not registered"), 1);
  // The main machine: an AVRCP channel opens it, AVRC_NONE returns it to INIT without an action.
  Post(NewMsg(BTA_AV_AVRC_OPEN_EVT, sizeof(tBTA_AV_RC_CONN_CHG)));
  EXPECT_EQ(bta_av_cb.state, BTA_AV_OPEN_ST);
  Post(NewMsg(BTA_AV_AVRC_NONE_EVT));
  EXPECT_EQ(bta_av_cb.state, BTA_AV_INIT_ST);
  // Neither the dropped messages nor the two state changes of the main machine produced any
  // output; the enable event is still the one line.
  EXPECT_EQ(Take(), (Lines{"ENABLE_EVT 0000"}));
}

TEST_F(BtaAvCoreTest, StreamMachineRowsStoreTheNextStateBeforeTheirActions) {
  Enable(0);
  const UINT8 h = RegisterRecorded();
  struct Row {
    UINT8 state;
    UINT16 event;
    Lines actions;  // action index @ the state the action saw
    UINT8 next;
  };
  // In the action strings 0 is INIT, 1 INCOMING, 2 OPENING, 3 OPEN, 4 RCFG and 5 CLOSING. So 0@2
  // in the first row means that action 0, started from INIT, already found OPENING in the SCB. Two
  // entries run in the order listed. An empty list with an unchanged state is an ignored event;
  // with a new state, as for ACP_CONNECT, it is a transition without action.
  const Row rows[] = {
      {BTA_AV_INIT_SST, BTA_AV_API_OPEN_EVT, {"0@2"}, BTA_AV_OPENING_SST},
      {BTA_AV_INIT_SST, BTA_AV_STR_CONFIG_IND_EVT, {"20@0"}, BTA_AV_INIT_SST},
      {BTA_AV_INIT_SST, BTA_AV_ACP_CONNECT_EVT, {}, BTA_AV_INCOMING_SST},
      {BTA_AV_INIT_SST, BTA_AV_AP_START_EVT, {}, BTA_AV_INIT_SST},
      {BTA_AV_INCOMING_SST, BTA_AV_API_CLOSE_EVT, {"46@5", "4@5"}, BTA_AV_CLOSING_SST},
      {BTA_AV_INCOMING_SST, BTA_AV_CI_SETCONFIG_FAIL_EVT, {"7@0", "1@0"}, BTA_AV_INIT_SST},
      {BTA_AV_INCOMING_SST, BTA_AV_CI_SETCONFIG_OK_EVT, {"7@1", "9@1"}, BTA_AV_INCOMING_SST},
      {BTA_AV_INCOMING_SST, BTA_AV_STR_OPEN_OK_EVT, {"10@3"}, BTA_AV_OPEN_SST},
      {BTA_AV_OPENING_SST, BTA_AV_STR_OPEN_OK_EVT, {"9@3", "10@3"}, BTA_AV_OPEN_SST},
      {BTA_AV_OPENING_SST, BTA_AV_SDP_DISC_FAIL_EVT, {"15@0"}, BTA_AV_INIT_SST},
      {BTA_AV_OPENING_SST, BTA_AV_STR_GETCAP_FAIL_EVT, {"18@5"}, BTA_AV_CLOSING_SST},
      {BTA_AV_OPENING_SST, BTA_AV_STR_CONFIG_IND_EVT, {"3@1"}, BTA_AV_INCOMING_SST},
      {BTA_AV_OPENING_SST, BTA_AV_ROLE_CHANGE_EVT, {"48@2"}, BTA_AV_OPENING_SST},
      {BTA_AV_OPEN_SST, BTA_AV_AP_START_EVT, {"23@3"}, BTA_AV_OPEN_SST},
      {BTA_AV_OPEN_SST, BTA_AV_API_RECONFIG_EVT, {"25@4"}, BTA_AV_RCFG_SST},
      {BTA_AV_OPEN_SST, BTA_AV_API_RC_OPEN_EVT, {"45@3", "41@3"}, BTA_AV_OPEN_SST},
      {BTA_AV_OPEN_SST, BTA_AV_STR_WRITE_CFM_EVT, {"31@3", "26@3"}, BTA_AV_OPEN_SST},
      {BTA_AV_OPEN_SST, BTA_AV_AVRC_TIMER_EVT, {"41@3", "42@3"}, BTA_AV_OPEN_SST},
      {BTA_AV_OPEN_SST, BTA_AV_AVDT_DISCONNECT_EVT, {"30@0"}, BTA_AV_INIT_SST},
      {BTA_AV_OPEN_SST, BTA_AV_ROLE_SWITCH_TIMER_EVT, {"49@3"}, BTA_AV_OPEN_SST},
      {BTA_AV_RCFG_SST, BTA_AV_STR_OPEN_OK_EVT, {"33@3"}, BTA_AV_OPEN_SST},
      {BTA_AV_RCFG_SST, BTA_AV_STR_GETCAP_FAIL_EVT, {"30@0"}, BTA_AV_INIT_SST},
      {BTA_AV_RCFG_SST, BTA_AV_STR_START_OK_EVT, {"52@4"}, BTA_AV_RCFG_SST},
      {BTA_AV_RCFG_SST, BTA_AV_AP_START_EVT, {}, BTA_AV_RCFG_SST},
      {BTA_AV_CLOSING_SST, BTA_AV_STR_SECURITY_IND_EVT, {"40@5"}, BTA_AV_CLOSING_SST},
      {BTA_AV_CLOSING_SST, BTA_AV_SDP_DISC_OK_EVT, {"15@0"}, BTA_AV_INIT_SST},
      {BTA_AV_CLOSING_SST, BTA_AV_AVDT_DISCONNECT_EVT, {"30@0"}, BTA_AV_INIT_SST},
      {BTA_AV_CLOSING_SST, BTA_AV_STR_DISC_OK_EVT, {}, BTA_AV_CLOSING_SST},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "state " << int(r.state) << " event 0x" << std::hex << r.event);
    // The state is written directly, so a row depends on neither the row before it nor a path that
    // would lead to the state.
    Scb(h)->state = r.state;
    Ssm(h, r.event);
    EXPECT_EQ(Actions(), r.actions);
    EXPECT_EQ(Scb(h)->state, r.next);
  }
}

TEST_F(BtaAvCoreTest, ConfigurationForAnIdleScbTakesOverTheIncomingRole) {
  Enable(0);
  const UINT8 a = RegisterRecorded();
  const UINT8 b = RegisterRecorded();
  Scb(a)->state = BTA_AV_INCOMING_SST;
  // SCB a stands for the one that took in the link and also holds an open from the application.
  // Both collision bits must go when b takes its place, or a would later act for a link that is no
  // longer its own.
  Scb(a)->coll_mask = BTA_AV_COLL_INC_TMR | BTA_AV_COLL_API_CALLED;
  // Without another SCB in INCOMING the same event runs action 20 and stays in INIT, as the row
  // table shows. Here the dispatch moves b to INCOMING first, so the event is handled by that
  // state's row.
  Ssm(b, BTA_AV_STR_CONFIG_IND_EVT);
  EXPECT_EQ(Actions(), (Lines{"3@1"}));  // the INCOMING row's configuration action
  EXPECT_EQ(Scb(a)->state, BTA_AV_INIT_SST);
  EXPECT_EQ(Scb(a)->coll_mask, 0);
  EXPECT_EQ(Scb(b)->state, BTA_AV_INCOMING_SST);
}

TEST_F(BtaAvCoreTest, ApiStartReachesEveryScbAndOnlyAnOpenOneStarts) {
  Enable(0);
  const UINT8 a = RegisterRecorded();
  const UINT8 b = RegisterRecorded();
  // SCB a stays in INIT, where the start event has no action, so the single 23 must come from b.
  Scb(b)->state = BTA_AV_OPEN_SST;
  App([] { BTA_AvStart(); });
  EXPECT_EQ(Actions(), (Lines{"23@3"}));
  Scb(a)->state = BTA_AV_OPEN_SST;
  // Both are now in OPEN and both run action 24, although neither has its started flag set: the
  // machine chooses by state alone.
  App([] { BTA_AvStop(TRUE); });
  EXPECT_EQ(Actions(), (Lines{"24@3", "24@3"}));
}

// ----- AVDTP events ------------------------------------------------------------------------------

TEST_F(BtaAvCoreTest, AvdtpEventsBecomeStreamEvents) {
  Enable(0);
  const UINT8 h = RegisterRecorded();
  struct Row {
    UINT8 state;
    UINT8 avdt_event;
    UINT8 err;
    Lines actions;
  };
  // A non-zero error code turns a confirmation into the failure event: DISCOVER_CFM runs action 16
  // with error 0, but 18 with 0x31, on the way to CLOSING. Some indications ignore the code:
  // OPEN_IND with 0x23 opens the stream and SUSPEND_IND with 0x31 runs its usual action.
  const Row rows[] = {
      {BTA_AV_OPENING_SST, AVDT_DISCOVER_CFM_EVT, 0, {"16@2"}},
      {BTA_AV_OPENING_SST, AVDT_DISCOVER_CFM_EVT, 0x31, {"18@5"}},
      {BTA_AV_OPENING_SST, AVDT_GETCAP_CFM_EVT, 0x12, {"18@5"}},
      {BTA_AV_OPENING_SST, AVDT_OPEN_IND_EVT, 0x23, {"9@3", "10@3"}},  // an open indication always opens
      {BTA_AV_OPENING_SST, AVDT_CONNECT_IND_EVT, 0, {"21@2"}},
      {BTA_AV_OPEN_SST, AVDT_START_CFM_EVT, 0x31, {"29@3"}},
      {BTA_AV_OPEN_SST, AVDT_START_IND_EVT, 0, {"27@3"}},
      {BTA_AV_OPEN_SST, AVDT_SUSPEND_IND_EVT, 0x31, {"32@3"}},
      {BTA_AV_OPEN_SST, AVDT_CLOSE_IND_EVT, 0, {"30@0"}},
      {BTA_AV_OPEN_SST, AVDT_WRITE_CFM_EVT, 0, {"31@3", "26@3"}},
      {BTA_AV_OPEN_SST, AVDT_DELAY_REPORT_EVT, 0, {"50@3"}},
      {BTA_AV_OPEN_SST, AVDT_RECONFIG_IND_EVT, 0, {}},      // refused at the SEP, dropped here
      {BTA_AV_OPEN_SST, AVDT_DELAY_REPORT_CFM_EVT, 0, {}},  // the source sends no delay report
      {BTA_AV_RCFG_SST, AVDT_RECONFIG_CFM_EVT, 0x29, {"38@4"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "avdt event " << int(r.avdt_event) << " err " << int(r.err));
    Scb(h)->state = r.state;
    tAVDT_CTRL data = Ctrl();
    data.hdr.err_code = r.err;
    Avdt(0, 1, r.avdt_event, data);
    EXPECT_EQ(Actions(), r.actions);
  }
}

TEST_F(BtaAvCoreTest, ProtectionDataIsCappedAndTheMultiAvConfirmationGoesToTheGroup) {
  Enable(0);
  const UINT8 h = RegisterRecorded();
  Scb(h)->state = BTA_AV_OPEN_SST;
  // Longer than BTA_AV_PROTECT_MAX on purpose, so that the length the action sees shows the cut.
  std::vector<UINT8> big(500, 0xAB);
  tAVDT_CTRL data = Ctrl();
  data.security_ind.p_data = big.data();
  data.security_ind.len = 500;
  Avdt(0, 1, AVDT_SECURITY_IND_EVT, data);
  EXPECT_EQ(Actions(), (Lines{"11@3"}));
  EXPECT_EQ(fake().last_sec_len, BTA_AV_PROTECT_MAX);
  data.hdr.err_code = 0x31;  // a failed confirmation carries no data
  Avdt(0, 1, AVDT_SECURITY_CFM_EVT, data);
  EXPECT_EQ(Actions(), (Lines{"12@3"}));
  // The event body still names the 500 bytes from above, so the zero length here results from the
  // error code alone.
  EXPECT_EQ(fake().last_sec_len, 0);

  // AVDTP handle 255: the group's write confirmation, which sends the next queued buffer.
  InBtu([] {
    auto* p = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR) + 32));
    p->offset = 16;
    p->len = 4;
    bta_av_set_buf_ts(p, 77);
    GKI_enqueue(&bta_av_cb.multi_av_q, p);
    // Marks a write as outstanding, the condition under which a group buffer waits in multi_av_q.
    // The confirmation below has to release exactly this buffer, known by its time stamp 77.
    bta_av_cb.multi_av_write_pending = TRUE;
  });
  Take();
  Avdt(0, BTA_AV_MULTI_AV_HANDLE, AVDT_WRITE_CFM_EVT);
  // The group handle belongs to no single SCB, so no stream machine may run for this confirmation.
  EXPECT_EQ(Actions(), Lines{});
  EXPECT_EQ(Take(), (Lines{"AVDT_WriteMultiAv ts 77 pt 60"}));
}

// ----- Flush time-outs and MTU -------------------------------------------------------------------

TEST_F(BtaAvCoreTest, FlushTimeoutFollowsTheNumberOfOpenAudioStreams) {
  // Indexed by the number of open audio streams less one: a single stream gets 120, five get 40
  // and six get 0.
  const UINT16 expected[BTA_AV_NUM_STRS] = {120, 100, 80, 60, 40, 0};
  for (UINT8 n = 1; n <= BTA_AV_NUM_STRS; ++n) EXPECT_EQ(bta_av_audio_flush_to(n), expected[n - 1]) << int(n);

  // The initiator feature is needed for the sixth stream below, which would otherwise not be
  // allowed to start while others play.
  Enable(BTA_AV_FEAT_INT_START);
  UINT8 h[BTA_AV_NUM_STRS];
  for (int i = 0; i < BTA_AV_NUM_STRS; ++i) {
    h[i] = RegisterRecorded();
    // The last address byte identifies the link in the expected lines: 10 for the first stream up
    // to 15 for the sixth.
    BD_ADDR peer = {0, 0, 0, 0, 0, static_cast<UINT8>(0x10 + i)};
    StreamUp(h[i], peer);
  }
  EXPECT_EQ(bta_av_cb.audio_open_cnt, BTA_AV_NUM_STRS);
  // The sixth stays open but not started, which matters for both comparisons below.
  for (int i = 0; i < BTA_AV_NUM_STRS - 1; ++i) Scb(h[i])->started = TRUE;
  Take();
  // The sixth opens as initiator while five play: they all go to the six-stream time-out.
  BOOLEAN starting = FALSE;
  OnApp([&] { starting = bta_av_chk_start(Scb(h[5])); });
  EXPECT_TRUE(starting);
  // Link 15 is absent because the stream that asks is not playing yet. The five that play drop to
  // 0, the value for six open streams.
  EXPECT_EQ(Take(), (Lines{"L2CA_SetFlushTimeout 10 0", "L2CA_SetFlushTimeout 11 0", "L2CA_SetFlushTimeout 12 0",
                           "L2CA_SetFlushTimeout 13 0", "L2CA_SetFlushTimeout 14 0"}));
  // One goes down: the four that still play take the five-stream value.
  BD_ADDR peer0 = {0, 0, 0, 0, 0, 0x10};
  StreamUp(h[0], peer0, FALSE);
  // The value follows the open streams, not the playing ones: five are still open, so it is 40,
  // although just four play. Link 15 is again left out, being open but not started.
  EXPECT_EQ(Take({"L2CA_SetFlushTimeout"}), (Lines{"L2CA_SetFlushTimeout 11 40", "L2CA_SetFlushTimeout 12 40",
                                                   "L2CA_SetFlushTimeout 13 40", "L2CA_SetFlushTimeout 14 40"}));
  EXPECT_EQ(bta_av_cb.audio_open_cnt, BTA_AV_NUM_STRS - 1);
}

TEST_F(BtaAvCoreTest, SecondStreamStartsOnlyWithTheFeatureOfItsRole) {
  struct Row {
    tBTA_AV_FEAT features;
    UINT8 role;
    BOOLEAN starting;
  };
  // With another stream playing, each feature lets in the role it names and no other: the acceptor
  // feature does nothing for an initiator, and the other way round.
  const Row rows[] = {
      {BTA_AV_FEAT_ACP_START, BTA_AV_ROLE_AD_ACP, TRUE},
      {BTA_AV_FEAT_ACP_START, BTA_AV_ROLE_AD_INT, FALSE},
      {BTA_AV_FEAT_INT_START, BTA_AV_ROLE_AD_INT, TRUE},
      {BTA_AV_FEAT_INT_START, BTA_AV_ROLE_AD_ACP, FALSE},
  };
  Enable(0);
  const UINT8 a = RegisterRecorded();
  const UINT8 b = RegisterRecorded();
  StreamUp(a, kPeer);
  StreamUp(b, kPeer2);
  // Makes b the second stream; without a playing stream the role rule would not be what decides.
  Scb(a)->started = TRUE;
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.features << " role " << int(r.role));
    // The features are written straight into the control block, so one pair of open streams serves
    // the whole table without enabling again.
    bta_av_cb.features = r.features;
    Scb(b)->role = r.role;
    // Starts as the opposite of the expected answer, so a result that was never stored would fail
    // the row.
    BOOLEAN starting = !r.starting;
    OnApp([&] { starting = bta_av_chk_start(Scb(b)); });
    EXPECT_EQ(starting, r.starting);
    // After AVRCP the same rule starts the second stream.
    Scb(b)->state = BTA_AV_OPEN_SST;
    // The start reaches b as an event to its machine, so b has to be in OPEN for action 23 to run,
    // and Settle has to come before the actions are read.
    OnApp([&] { bta_av_chk_2nd_start(Scb(b), nullptr); });
    Settle();
    EXPECT_EQ(Actions(), r.starting ? Lines{"23@3"} : Lines{});
  }
}

TEST_F(BtaAvCoreTest, SharedMtuIsTheSmallestOfTheOtherOpenAudioStreams) {
  Enable(0);
  const UINT8 a = RegisterRecorded();
  const UINT8 b = RegisterRecorded();
  const UINT8 c = RegisterRecorded();
  StreamUp(a, kPeer);
  EXPECT_EQ(bta_av_chk_mtu(Scb(a), 0), 1008);  // alone: the registered MTU
  StreamUp(b, kPeer2);
  StreamUp(c, kPeer2);
  Scb(a)->stream_mtu = 895;
  Scb(b)->stream_mtu = 663;
  Scb(c)->stream_mtu = 300;  // the asking stream's own MTU does not count
  // For c the others are 895 and 663, so 663. For a they are 663 and 300, so 300. Streams b and c
  // share a peer and still count separately.
  EXPECT_EQ(bta_av_chk_mtu(Scb(c), 0), 663);
  EXPECT_EQ(bta_av_chk_mtu(Scb(a), 0), 300);
}

// ----- Signalling links --------------------------------------------------------------------------

void SigEvent(UINT8 event, UINT8 acp, const BD_ADDR addr) {
  tAVDT_CTRL data = Ctrl();
  // For a connect indication err_param tells who brought the link up; the tests pass 1 for a link
  // from the peer.
  data.hdr.err_param = acp;
  bta_av_conn_cback(0, addr, event, &data);
}

TEST_F(BtaAvCoreTest, IncomingLinkWithNoFreeScbIsDisconnectedAtOnce) {
  Enable(0);
  // As many SCBs as there are links, each in OPEN, so none is idle and able to take in one more
  // link.
  for (int i = 0; i < BTA_AV_NUM_LINKS; ++i) {
    const UINT8 h = RegisterRecorded();
    Scb(h)->state = BTA_AV_OPEN_SST;
  }
  Take();
  InBtu([] { SigEvent(AVDT_CONNECT_IND_EVT, 1, kPeer); });
  EXPECT_EQ(Take({"AVDT_"}), (Lines{"AVDT_DisconnectReq 11"}));
  EXPECT_EQ(btatest::TraceRecorder::Count("av scb not available for avdt connection"), 1);
  // A refused link must leave no bit behind, or it would go on counting as connected.
  EXPECT_EQ(bta_av_cb.conn_lcb, 0);
}

TEST_F(BtaAvCoreTest, IncomingLinkWithoutStreamIsReportedPendingEveryEightSeconds) {
  Enable(0);
  const UINT8 h = RegisterRecorded();
  Take();
  InBtu([] { SigEvent(AVDT_CONNECT_IND_EVT, 1, kPeer); });
  EXPECT_EQ(Scb(h)->state, BTA_AV_INCOMING_SST);
  EXPECT_EQ(bta_av_cb.conn_lcb, 0x01);
  // The timer bit is the mark that an application open for this SCB has to wait; the next test
  // relies on it.
  EXPECT_EQ(Scb(h)->coll_mask, BTA_AV_COLL_INC_TMR);
  AdvanceMs(2100);  // the acceptor's wait ends; nothing was held
  EXPECT_EQ(Scb(h)->coll_mask, 0);
  EXPECT_EQ(Take(), Lines{});
  // 2100 and 6000 ms make 8100 since the connection, just past the first period of 8000. The next
  // 8000 ms end at 16100, past the second.
  AdvanceMs(6000);
  EXPECT_EQ(Take(), (Lines{"PENDING_EVT 11"}));
  AdvanceMs(8000);
  EXPECT_EQ(Take(), (Lines{"PENDING_EVT 11"}));
  // The link goes down: the waiting SCB hears it, the pending reports stop.
  InBtu([] { SigEvent(AVDT_DISCONNECT_IND_EVT, 0, kPeer); });
  // The SCB returns from INCOMING to INIT, and both actions already see state 0.
  EXPECT_EQ(Actions(), (Lines{"46@0", "1@0"}));
  EXPECT_EQ(bta_av_cb.conn_lcb, 0);
  // Longer than one full period, so a report timer left running would show up here.
  AdvanceMs(9000);
  EXPECT_EQ(Take(), Lines{});
}

TEST_F(BtaAvCoreTest, OpenWhileTheIncomingLinkWaitsIsHeldUntilTheAcceptorTimer) {
  Enable(0);
  fake().role = BTM_ROLE_MASTER;
  const UINT8 h = RegisterRecorded();
  // The real actions are put in because the held open has to end in an actual service search.
  OnApp([=, this] { Scb(h)->p_act_tbl = bta_av_a2d_action; });
  InBtu([] { SigEvent(AVDT_CONNECT_IND_EVT, 1, kPeer); });
  Take();
  App([=, this] { BTA_AvOpen(kPeer, h, TRUE, 0); });
  // The open is not refused: it is noted in a second bit next to the timer bit, and no search goes
  // out while that timer runs.
  EXPECT_EQ(Scb(h)->coll_mask, BTA_AV_COLL_INC_TMR | BTA_AV_COLL_API_CALLED);
  EXPECT_EQ(Take({"A2D_"}), Lines{});
  // The end of the acceptor's wait runs the held open, without a second call from the application.
  AdvanceMs(2100);
  EXPECT_EQ(Take({"A2D_"}), (Lines{"A2D_FindService 110b 11 1000 0001 0004 0009"}));
  EXPECT_EQ(Scb(h)->state, BTA_AV_OPENING_SST);
}

// ----- Role switch -------------------------------------------------------------------------------

TEST_F(BtaAvCoreTest, OpenSearchesTheSinkRecordAndKeepsThePeersAvdtpVersion) {
  Enable(0);
  const UINT8 h = RegisterRecorded();
  OnApp([=, this] { Scb(h)->p_act_tbl = bta_av_a2d_action; });
  Take();
  App([=, this] { BTA_AvOpen(kPeer, h, TRUE, 0x12); });
  // 110b is the service class of an audio sink. The attributes asked for are 0001, the service
  // classes, 0004, the protocol list, and 0009, the profile list. The absence of BTM_ lines shows
  // that no role switch was requested.
  EXPECT_EQ(Take({"A2D_", "BTM_"}), (Lines{"A2D_FindService 110b 11 1000 0001 0004 0009"}));
  EXPECT_EQ(Scb(h)->sec_mask, 0x12);
  EXPECT_EQ(bta_av_cb.handle, h);
  tA2D_Service svc = {};
  svc.avdt_version = 0x0103;
  // The recording table goes back in before the search result is delivered, so that the connect
  // action that follows is written down and not run.
  OnApp([=, this]() mutable {
    Scb(h)->p_act_tbl = RecordTable();
    fake().p_a2d_cb(TRUE, &svc);
  });
  Settle();
  EXPECT_EQ(Scb(h)->avdt_version, 0x0103);
  EXPECT_EQ(Actions(), (Lines{"14@2"}));  // SDP_DISC_OK: connect
}

// Each completed role change travels from the ACL layer through the hub to the AV source.
void RoleChanged(UINT8 hci_status, const BD_ADDR addr, UINT8 new_role) {
  btm_acl_role_changed(hci_status, addr, new_role);
}

TEST_F(BtaAvCoreTest, HeldOpenResumesAtTheRoleChangeReport) {
  Enable(BTA_AV_FEAT_MASTER);
  // The peer is master while the feature asks for this side to be, so the open has to request a
  // switch and wait before it searches.
  fake().role = BTM_ROLE_SLAVE;
  const UINT8 h = RegisterRecorded();
  OnApp([=, this] { Scb(h)->p_act_tbl = bta_av_a2d_action; });
  Take();
  App([=, this] { BTA_AvOpen(kPeer, h, TRUE, 0); });
  EXPECT_EQ(Take({"A2D_", "BTM_"}), (Lines{"BTM_SwitchRole 11 0"}));
  // q_tag remembers which request is held, and the wait bit what it is held for. Both have to be
  // cleared on resuming, or the next role change would run the open again.
  EXPECT_EQ(Scb(h)->q_tag, BTA_AV_Q_TAG_OPEN);
  EXPECT_NE(Scb(h)->wait & BTA_AV_WAIT_ROLE_SW_RES_OPEN, 0);
  // The scripted role changes before the report, so that a query made while the open resumes
  // agrees with what the report says.
  fake().role = BTM_ROLE_MASTER;
  InBtu([] { RoleChanged(HCI_SUCCESS, kPeer, BTM_ROLE_MASTER); });
  EXPECT_EQ(Take({"A2D_", "BTM_"}), (Lines{"A2D_FindService 110b 11 1000 0001 0004 0009"}));
  EXPECT_EQ(Scb(h)->q_tag, BTA_AV_Q_TAG_NONE);
  EXPECT_EQ(Scb(h)->wait & BTA_AV_WAIT_ROLE_SW_BITS, 0);
}

TEST_F(BtaAvCoreTest, FailedSwitchEndsTheHeldOpenAsAFailedSearch) {
  Enable(BTA_AV_FEAT_MASTER);
  fake().role = BTM_ROLE_SLAVE;
  const UINT8 h = RegisterRecorded();
  // The real actions, with the failed search's action recorded instead of run.
  static tBTA_AV_ACT table[BTA_AV_NUM_ACTIONS];
  std::copy(bta_av_a2d_action, bta_av_a2d_action + BTA_AV_NUM_ACTIONS, table);
  table[15] = RecordTable()[15];
  // The table is static, so the lambda takes no copy of it and the SCB points at the array itself.
  // A plain local array would be copied into the lambda, and the pointer would dangle once that is
  // gone.
  OnApp([=, this] { Scb(h)->p_act_tbl = table; });
  App([=, this] { BTA_AvOpen(kPeer, h, TRUE, 0); });
  EXPECT_EQ(Scb(h)->q_tag, BTA_AV_Q_TAG_OPEN);
  // Any status but success ends the wait; the new role passed is still slave, so the open cannot
  // go on.
  InBtu([] { RoleChanged(0x1F, kPeer, BTM_ROLE_SLAVE); });
  // The same ending as the failed-search row from OPENING: action 15, already in INIT. What tells
  // the two apart is open_status, set to the role failure.
  EXPECT_EQ(Actions(), (Lines{"15@0"}));
  EXPECT_EQ(Scb(h)->state, BTA_AV_INIT_SST);
  EXPECT_EQ(Scb(h)->open_status, BTA_AV_FAIL_ROLE);
  EXPECT_EQ(Scb(h)->q_tag, BTA_AV_Q_TAG_NONE);
  EXPECT_EQ(Take({"A2D_FindService"}), Lines{});
}

TEST_F(BtaAvCoreTest, StartWhoseSwitchKeepsFailingReportsStatus5AfterFiveRetries) {
  Enable(BTA_AV_FEAT_MASTER);
  fake().role = BTM_ROLE_SLAVE;
  const UINT8 h = RegisterRecorded();
  // Builds by hand an open stream whose start is held for a role switch. The peer address is
  // needed too, because the role change report names its link by address.
  OnApp([=, this] {
    tBTA_AV_SCB* p = Scb(h);
    p->p_act_tbl = bta_av_a2d_action;
    p->state = BTA_AV_OPEN_SST;
    bdaddr_copy(p->peer_addr, kPeer);
    p->q_tag = BTA_AV_Q_TAG_START;
    p->wait = BTA_AV_WAIT_ROLE_SW_STARTED;
  });
  Take();
  // One pass for the original switch and one for each of the five retries, so six failure reports
  // in all.
  for (int i = 0; i < BTA_AV_MAX_RS_RETRIES + 1; ++i) {
    InBtu([] { RoleChanged(0x1F, kPeer, BTM_ROLE_SLAVE); });
    // The last failure uses up the retries and schedules no timer, so the waiting below must be
    // skipped.
    if (i == BTA_AV_MAX_RS_RETRIES) break;
    // The retry waits its 200 ms.
    AdvanceMs(150);
    // Nothing may go out after 150 ms; the next 100 ms cross the 200 ms mark and exactly one new
    // request appears.
    EXPECT_EQ(Take({"BTM_SwitchRole", "START_EVT"}), Lines{}) << i;
    AdvanceMs(100);
    EXPECT_EQ(Take({"BTM_SwitchRole", "START_EVT"}), (Lines{"BTM_SwitchRole 11 0"})) << i;
  }
  // The application hears of the failure once, after the final report; the checks in the loop show
  // that the earlier ones stayed silent. Here 41 is the handle and 5 the status.
  EXPECT_EQ(Take({"BTM_SwitchRole", "START_EVT"}), (Lines{"START_EVT 41 5 1"}));
  // The count goes back to zero, so a later start has its full number of retries again.
  EXPECT_EQ(Scb(h)->num_rs_retry, 0);
}

// ----- SCO ---------------------------------------------------------------------------------------

UINT8 NoScoLink(void) { return 0; }

TEST_F(BtaAvCoreTest, ScoSuspendsStartedStreamsAndItsEndRestartsThem) {
  Enable(0);
  const UINT8 a = RegisterRecorded();
  const UINT8 b = RegisterRecorded();
  const UINT8 c = RegisterRecorded();
  for (UINT8 h : {a, b, c}) Scb(h)->state = BTA_AV_OPEN_SST;
  // Stream c is open but not started and serves as the control: it must be neither suspended nor
  // restarted.
  Scb(a)->started = TRUE;
  Scb(b)->started = TRUE;
  InBtu([] { bta_sys_sco_use(BTA_ID_AG, 1, kPeer); });
  EXPECT_EQ(Actions(), (Lines{"24@3", "24@3"}));
  EXPECT_TRUE(bta_av_cb.sco_occupied);
  EXPECT_TRUE(Scb(a)->sco_suspend && Scb(b)->sco_suspend && !Scb(c)->sco_suspend);
  // The restart depends on how many SCO links are left; with this answer of zero the one now
  // ending counts as the last.
  bta_lower.BTM_GetNumScoLinks = NoScoLink;
  InBtu([] { bta_sys_sco_unuse(BTA_ID_AG, 1, kPeer); });
  // Two restarts and not three: sco_suspend picks the streams that SCO stopped, so one that was
  // idle before does not begin to play.
  EXPECT_EQ(Actions(), (Lines{"23@3", "23@3"}));
  EXPECT_FALSE(bta_av_cb.sco_occupied);
  // The replaced entry sits in a table outside the fixture, so it is put back before the next test
  // runs.
  bta_lower_reset();
}

TEST_F(BtaAvCoreTest, NoScoSuspensionWithTheFeature) {
  Enable(BTA_AV_FEAT_NO_SCO_SSPD);
  const UINT8 a = RegisterRecorded();
  Scb(a)->state = BTA_AV_OPEN_SST;
  Scb(a)->started = TRUE;
  InBtu([] { bta_sys_sco_use(BTA_ID_AG, 1, kPeer); });
  EXPECT_EQ(Actions(), Lines{});
  // The feature keeps the whole SCO handling out, including this flag, and not just the
  // suspension.
  EXPECT_FALSE(bta_av_cb.sco_occupied);
}

// ----- Reconfiguration API -----------------------------------------------------------------------

TEST_F(BtaAvCoreTest, ReconfigWithMoreProtectionDataThanTheAreaPostsNothing) {
  Enable(0);
  const UINT8 h = RegisterRecorded();
  Scb(h)->state = BTA_AV_OPEN_SST;
  const UINT8 codec[AVDT_CODEC_SIZE] = {6, 0, 0, 0x21, 0x15, 2, 53};
  std::vector<UINT8> protect(AVDT_PROTECT_SIZE + 1, 0x02);
  // One byte more than the area holds. The request is dropped whole and not cut to size, so the
  // stream stays in OPEN, unlike the incoming protection data, which is capped.
  App([&] { BTA_AvReconfig(h, TRUE, 0, codec, static_cast<UINT8>(protect.size()), protect.data()); });
  EXPECT_EQ(Actions(), Lines{});
  // Exactly the size of the area is still accepted, and the stream moves on to RCFG, state 4.
  App([&] { BTA_AvReconfig(h, TRUE, 0, codec, AVDT_PROTECT_SIZE, protect.data()); });
  EXPECT_EQ(Actions(), (Lines{"25@4"}));
}

// ----- Duplicated audio and multi-AV -------------------------------------------------------------

TEST_F(BtaAvCoreTest, DuplicatedAudioDropsTheOldestBeyondTheQueueLimit) {
  Enable(0);
  const UINT8 a = RegisterRecorded();
  const UINT8 b = RegisterRecorded();
  const UINT8 c = RegisterRecorded();
  StreamUp(a, kPeer);
  StreamUp(b, kPeer2);
  StreamUp(c, kPeer2);
  Scb(b)->co_started = 1;  // c is open but not started: it gets no copies
  Take();
  // Taken after the set-up, so that the difference at the end counts the queued copies alone.
  const int before = BuffersInUse();
  InBtu([=, this] {
    for (UINT32 ts = 1; ts <= 8; ++ts) {
      auto* p = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR) + 64));
      p->offset = 16;
      p->len = 20;
      bta_av_set_buf_ts(p, ts);
      bta_av_dup_audio_buf(Scb(a), p);
      // The call queues copies and leaves the original with the caller, who has to free it on each
      // pass.
      GKI_freebuf(p);
    }
  });
  EXPECT_EQ(Scb(b)->a2d_list.count, 6);
  EXPECT_EQ(Scb(c)->a2d_list.count, 0);
  // Eight copies arrive at a queue that holds six, so time stamps 1 and 2 are dropped and 3 is now
  // the oldest. Each drop is reported for handle 42, which is b.
  EXPECT_EQ(bta_av_get_buf_ts(static_cast<BT_HDR*>(Scb(b)->a2d_list.p_first)), 3u);
  EXPECT_EQ(Take(), (Lines{"co_drop 42", "co_drop 42"}));
  // Exactly the six copies in the queue of b remain: the originals and the two dropped copies are
  // freed, and the source stream a queued none for itself.
  EXPECT_EQ(BuffersInUse(), before + 6);
}

TEST_F(BtaAvCoreTest, MultiAvGroupFormsAtTwoStartedStreamsAndHandsItsQueueBack) {
  fake().ziva[0] = 0x01;
  Enable(BTA_AV_FEAT_MULTI_AV);
  const UINT8 a = RegisterRecorded();
  const UINT8 b = RegisterRecorded();
  StreamUp(a, kPeer);
  StreamUp(b, kPeer2);
  // The channel ids are set by hand because the group is built from them; they return as 41 and 42
  // in the L2CAP lines.
  Scb(a)->l2c_cid = 0x41;
  Scb(b)->l2c_cid = 0x42;
  Take();
  InBtu([=, this] {
    bta_av_stream_chg(Scb(a), TRUE);
    bta_av_stream_chg(Scb(b), TRUE);
  });
  EXPECT_EQ(Take(), (Lines{"L2CA_SetAclPriority 11 1", "L2CA_MultiAvCid 41 1", "L2CA_SetAclPriority 22 1",
                           "L2CA_MultiAvCid 42 1"}));
  EXPECT_EQ(bta_av_cb.multi_av, BTA_AV_MULTI_AV_SUPPORTED | BTA_AV_MULTI_AV_IN_USE);
  // Media of the group: one write at a time.
  InBtu([] {
    // The bare audio channel, without a slot number, addresses the media request to the group and
    // not to one SCB.
    tBTA_AV_DATA data = {};
    data.hdr.layer_specific = BTA_AV_CHNL_AUDIO;
    bta_av_ci_data(&data);
    bta_av_ci_data(&data);
  });
  // The first request writes at once. The second finds that write unconfirmed, so its buffer waits
  // in multi_av_q, which then holds one.
  EXPECT_EQ(Take(), (Lines{"AVDT_WriteMultiAv ts 1234 pt 60"}));
  EXPECT_EQ(bta_av_cb.multi_av_q.count, 1);
  // One started stream is too few for a group, so the in-use bit goes. For the stream that stops
  // the set-up is undone in reverse: channel first, then link priority.
  InBtu([=, this] { bta_av_stream_chg(Scb(b), FALSE); });
  EXPECT_EQ(Take(), (Lines{"L2CA_MultiAvCid 42 0", "L2CA_SetAclPriority 22 0"}));
  EXPECT_EQ(bta_av_cb.multi_av, BTA_AV_MULTI_AV_SUPPORTED);
  EXPECT_EQ(bta_av_cb.multi_av_q.count, 0);
  // The buffer that waited for the group moves to the stream that still plays, so its audio is
  // neither lost nor leaked.
  EXPECT_EQ(Scb(a)->a2d_list.count, 1);
}

}  // namespace
}  // namespace avtest
