// The AV sink's core on the running stack: the API's messages, the dispatch, both machines' rows
// (seen through recording action tables, apart from the actions behind them), the translation of
// AVDTP events into stream messages, and the control block's timer. Module 18's messages are
// taken by a recorder instead of the sink where a test looks at what was posted.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "bta/av/bta_avk_int.h"
#include "stack/btm/btm_acl.h"
#include "tests/bta/av/av_fixture.h"

namespace avtest {
namespace {

// Indexed by action number, so the order here has to match the order of the sink's action tables;
// slot 0 is the search, as the table comparison further down confirms. A name in the wrong slot
// would make a correct row look like a failure. Too many names do not compile, while too few leave
// null entries at the end.
constexpr const char* kActNames[BTA_AVK_NUM_ACTIONS] = {
    "do_sdp",         "cleanup",        "free_sdb",       "config_ind",       "disconnect_req", "security_req",
    "security_rsp",   "setconfig_rsp",  "cp_scms",        "reconfig_rsp",     "sig_opened",     "sig_closed",
    "sig_open_fail",  "str_opened",     "str_open_fail",  "security_ind",     "security_cfm",   "do_close",
    "connect_req",    "sdp_failed",     "setconfig_rej",  "discover_req",     "sig_hdl_ap_close", "do_start",
    "str_stopped",    "reconfig",       "start_ok",       "start_failed",     "suspend_cfm",    "security_rej",
    "open_rc",        "hdl_str_close",  "save_caps",      "config_rej",       "delay_report",   "delay_cfm",
};
constexpr const char* kMainNames[BTA_AVK_NUM_MAIN_ACTIONS] = {
    "disable",      "rc_remote_cmd", "rc_vendor_cmd", "rc_vendor_rsp", "rc_free_rsp", "rc_meta_msg", "rc_api_disc",
    "rc_api_close", "rc_disc_done",  "rc_opened",     "rc_closed",     "rc_disc",     "rc_close",    "rc_free_msg",
    "rc_msg",       "rc_start_timer", "rc_timer",     "conn_chg",      "dereg_comp",
};

// "<channel>:<action>@<state the action saw>" for stream actions, "main:<action>@<state>" for the
// main machine.
Lines& acts() {
  // The log outlives a test because it is a function-local static, so BeforeStart empties it.
  // TakeActs drains it between steps.
  static Lines l;
  return l;
}

// An action receives no number from the machine that calls it, so there is one instantiation per
// index and the index picks the name. The state is read at the moment the action runs, which lets
// the rows prove that the machine stores the next state before it calls the action.
template <int kIndex>
void RecStream(tBTA_AVK_SCB* p_scb, tBTA_AVK_DATA*) {
  acts().push_back(Fmt("%d:%s@%d", p_scb->chnl, kActNames[kIndex], p_scb->state));
}
// The same technique for the main machine, whose actions take the control block instead of an SCB.
// The fixed prefix "main:" stands where a stream action prints its channel number.
template <int kIndex>
void RecMain(tBTA_AVK_CB* p_cb, tBTA_AVK_DATA*) {
  acts().push_back(Fmt("main:%s@%d", kMainNames[kIndex], p_cb->state));
}
// Expands the index pack so that slot n holds RecStream<n>. When a state table selects action 0,
// the recorder therefore logs kActNames[0], "do_sdp".
template <int... I>
constexpr std::array<tBTA_AVK_ACT, sizeof...(I)> StreamTable(std::integer_sequence<int, I...>) {
  return {RecStream<I>...};
}
template <int... I>
constexpr std::array<tBTA_AVK_MAIN_ACT, sizeof...(I)> MainTable(std::integer_sequence<int, I...>) {
  return {RecMain<I>...};
}
// Both tables have static storage because the machines keep raw pointers into them: an SCB through
// p_act_tbl and the main machine through p_bta_avk_main_act.
const auto kRecStream = StreamTable(std::make_integer_sequence<int, BTA_AVK_NUM_ACTIONS>{});
const auto kRecMain = MainTable(std::make_integer_sequence<int, BTA_AVK_NUM_MAIN_ACTIONS>{});

// What reached module 18 while the recorder stands in for the sink; each message is described by
// the fields of its kind.
Lines& posted() {
  static Lines l;
  return l;
}

// Turns a message into one line of text: the event as four hex digits, layer_specific in decimal,
// then the fields that belong to that event. The text is built while the message is still valid,
// so nothing in the log points into a buffer. A message without a case of its own yields just the
// first two fields.
BOOLEAN RecordMsg(BT_HDR* p_msg) {
  auto* p = reinterpret_cast<tBTA_AVK_DATA*>(p_msg);
  std::string s = Fmt("%04x ls %d", p_msg->event, p_msg->layer_specific);
  switch (p_msg->event) {
    case BTA_AVK_API_ENABLE_EVT:
      s += Fmt(" feat %04x sec %02x cback %d", p->api_enable.features, p->api_enable.sec_mask,
               p->api_enable.p_cback != nullptr);
      break;
    case BTA_AVK_API_REGISTER_EVT: s += Fmt(" \"%s\" app %d", p->api_reg.p_service_name, p->api_reg.app_id); break;
    case BTA_AVK_API_OPEN_EVT: s += Fmt(" %s sec %02x", Addr(p->api_open.bd_addr).c_str(), p->api_open.sec_mask); break;
    case BTA_AVK_API_STOP_EVT: s += Fmt(" suspend %d flush %d", p->api_stop.suspend, p->api_stop.flush); break;
    case BTA_AVK_API_DELAY_EVT: s += Fmt(" delay %d", p->api_delay.delay); break;
    // The handle is read as the byte directly after the header, so this depends on the message
    // being a BT_HDR followed by that one byte. Closing handle 3 prints "rc 3".
    case BTA_AVK_API_AVRCP_CLOSE_REQ_EVT: s += Fmt(" rc %d", reinterpret_cast<UINT8*>(p_msg)[sizeof(BT_HDR)]); break;
    case BTA_AVK_API_PROTECT_REQ_EVT:
      s += Fmt(" len %d", p->api_protect_req.len);
      for (UINT16 i = 0; i < p->api_protect_req.len; ++i) s += Fmt(" %02x", p->api_protect_req.p_data[i]);
      break;
    case BTA_AVK_API_PROTECT_RSP_EVT:
      s += Fmt(" err %02x len %d", p->api_protect_rsp.error_code, p->api_protect_rsp.len);
      for (UINT16 i = 0; i < p->api_protect_rsp.len; ++i) s += Fmt(" %02x", p->api_protect_rsp.p_data[i]);
      break;
    case BTA_AVK_API_REMOTE_CMD_EVT:
      s += Fmt(" label %d id %02x state %d", p->api_remote_cmd.label, p->api_remote_cmd.msg.op_id,
               p->api_remote_cmd.msg.state);
      break;
    case BTA_AVK_API_VENDOR_CMD_EVT:
    case BTA_AVK_API_VENDOR_RSP_EVT: {
      const tAVRC_MSG_VENDOR& v = p->api_vendor.msg;
      // The vendor data is checked instead of printed, since it may be 300 bytes long. Byte i must
      // hold the low eight bits of i, so the byte at index 299 must be 299 - 256 = 43. A null
      // pointer counts as not intact.
      bool intact = v.p_vendor_data != nullptr;
      for (UINT16 i = 0; intact && i < v.vendor_len; ++i) intact = v.p_vendor_data[i] == static_cast<UINT8>(i);
      s += Fmt(" label %d code %d company %06x len %d intact %d", p->api_vendor.label, v.hdr.ctype, v.company_id,
               v.vendor_len, intact);
      break;
    }
    case BTA_AVK_API_META_MSG_EVT:
      s += Fmt(" label %d rsp %d code %d pkt %d", p->api_meta_msg.label, p->api_meta_msg.is_rsp,
               p->api_meta_msg.rsp_code, p->api_meta_msg.p_pkt != nullptr);
      // The packet is a GKI buffer separate from the message that carries it. The recorder takes
      // the place of the sink here, so it has to release the packet itself.
      if (p->api_meta_msg.p_pkt != nullptr) GKI_freebuf(p->api_meta_msg.p_pkt);
      break;
    case BTA_AVK_API_UPDATE_SEPS_EVT: s += Fmt(" available %d", p->api_update_seps.available); break;
    default:
      // The stream callbacks' messages.
      if ((p_msg->event >= BTA_AVK_STR_DISC_OK_EVT && p_msg->event <= BTA_AVK_LAST_SSM_EVT) ||
          p_msg->event == BTA_AVK_AVDT_RPT_CONN_EVT) {
        // These messages share one layout, with the AVDTP handle, event, peer address and control
        // data, so a single format serves the whole range of stream events.
        const tBTA_AVK_STR_MSG& m = p->str_msg;
        // The header's len is printed so that a test can show it stays 0 even when the AVDTP
        // control data has a nonzero err_param.
        s += Fmt(" len %d avdt %d/%d %s err %02x", p_msg->len, m.handle, m.avdt_event, Addr(m.bd_addr).c_str(),
                 m.msg.hdr.err_code);
      }
      break;
  }
  posted().push_back(s);
  return TRUE;
}

// Offers two ways to watch the sink. With RecordModule the messages stop at the recorder, which
// shows what was posted. With RecordMachines the real dispatch and state tables run and the
// actions alone are replaced, which shows how events are routed. A test picks one, then adds SCBs
// if it needs streams without a registration.
class BtaAvkCoreTest : public AvFixture {
 protected:
  void BeforeStart() override {
    AvFixture::BeforeStart();
    std::memset(&bta_avk_cb, 0, sizeof(bta_avk_cb));  // the last test's buffers went with its GKI
    // Both logs are statics shared by the tests in this program, so lines left by an earlier test
    // would otherwise show up in the first Take of this one.
    acts().clear();
    posted().clear();
  }
  void TearDown() override {
    // The main action table is a global pointer that outlives the test. It is put back before the
    // base class tears the stack down, so whatever runs during or after that meets the real
    // actions again.
    p_bta_avk_main_act = bta_avk_main_action;
    AvFixture::TearDown();
  }

  // Module 18's messages go to the recorder from now on.
  void RecordModule() { OnApp([] { InstallRecorder(); }); }
  // The same, as part of an application step: a message that step posted is recorded too, since
  // no stack task runs before the step ends.
  static void InstallRecorder() {
    // Static, so the record remains valid after this function returns, for as long as module 18 is
    // registered with it.
    static const tBTA_SYS_REG kRec = {RecordMsg, nullptr};
    GKI_lock();
    bta_sys_set_registration(BTA_ID_AVK, &kRec);
    GKI_unlock();
  }
  // The sink's own dispatch takes module 18's messages, with recording actions in both machines.
  void RecordMachines() {
    // The main machine's actions are swapped here through a global pointer. The stream actions are
    // not: they come from each SCB's own p_act_tbl, which AddScb fills in. Posted messages, such
    // as those of the timer, reach the dispatch through this registration, while Dispatch calls it
    // directly.
    OnApp([] {
      static const tBTA_SYS_REG kReg = {bta_avk_dispatch, nullptr};
      GKI_lock();
      bta_sys_set_registration(BTA_ID_AVK, &kReg);
      GKI_unlock();
      p_bta_avk_main_act = kRecMain.data();
    });
  }
  // An SCB for the channel with the recording action table, in `state`.
  tBTA_AVK_SCB* AddScb(tBTA_AVK_CHNL chnl, UINT8 state = BTA_AVK_INIT_SST) {
    // Builds the SCB by hand in place of a registration, so that a test can start in the state it
    // wants without AVDTP or SDP traffic. The work runs in the stack's own context through InBtu.
    InBtu([=] {
      auto* p = static_cast<tBTA_AVK_SCB*>(GKI_getbuf(sizeof(tBTA_AVK_SCB)));
      // GKI_getbuf does not clear the memory it returns, so the fields not set below have to be
      // zeroed here.
      std::memset(p, 0, sizeof(*p));
      p->chnl = chnl;
      // The handle equals the channel number, which is why tests can address a stream by its
      // channel in layer_specific.
      p->hndl = chnl;
      p->media_type = chnl;
      p->state = state;
      p->p_act_tbl = kRecStream.data();
      // The slot is filled last, once the SCB is complete. Whatever the slot held before is
      // overwritten without being released, so a test adds a given channel at most once.
      bta_avk_cb.p_scb[chnl] = p;
    });
    // InBtu has finished its step by now, so the slot already holds the new SCB.
    return bta_avk_cb.p_scb[chnl];
  }
  // Runs a message of `event` (layer_specific = `handle`) through the sink's dispatch.
  void Dispatch(UINT16 event, UINT16 handle) {
    InBtu([=] {
      // The message lives on the stack and goes straight into the dispatch, not through a queue.
      // That works because the recording actions neither keep nor free their data. Zeroing it
      // gives the machines a defined message beyond the two fields set below.
      tBTA_AVK_DATA data;
      std::memset(&data, 0, sizeof(data));
      data.hdr.event = event;
      data.hdr.layer_specific = handle;
      bta_avk_dispatch(&data.hdr);
    });
  }
  static Lines TakeActs() {
    Lines out;
    // Swapping hands over the lines and leaves the log empty in one step, so the next check sees
    // just what happened after this one.
    out.swap(acts());
    return out;
  }
  static Lines TakePosted() {
    Lines out;
    out.swap(posted());
    return out;
  }
};

// ----- API ---------------------------------------------------------------------------------------

TEST_F(BtaAvkCoreTest, EnableRegistersModule18AndDisableClearsItBeforeTheirMessages) {
  // The registration is checked inside the same application step as the enable call, before the
  // posted message can be handled. This shows that the call itself registers the module, and that
  // it does not wait for the message.
  OnApp([] {
    BTA_AvkEnable(0x12, BTA_AVK_FEAT_RCTG | BTA_AVK_FEAT_DELAY_RPT, [](tBTA_AVK_EVT, tBTA_AVK*) {});
    EXPECT_TRUE(bta_sys_registration_active(BTA_ID_AVK));
    InstallRecorder();
  });
  Settle();
  OnApp([] {
    BTA_AvkDisable();
    EXPECT_FALSE(bta_sys_registration_active(BTA_ID_AVK));
  });
  // The disable's message still reaches the module: only the registration's flag went.
  Settle();
  // The high byte of an event is the module number: 0x122f belongs to module 0x12, which is 18.
  // The feature word 0041 is the two feature bits passed in, combined, and the "sec 12" is the
  // mask given to the enable call.
  EXPECT_EQ(TakePosted(), (Lines{"122f ls 0 feat 0041 sec 12 cback 1", "1200 ls 0"}));
}

TEST_F(BtaAvkCoreTest, ApiCallsPostTheirMessages) {
  OnApp([] {
    BTA_AvkEnable(0, 0, nullptr);
    InstallRecorder();
  });
  Settle();
  // Drops the enable message, so that each row below starts from an empty log.
  TakePosted();

  // Lengths of 300 and 256 are chosen because they do not fit in eight bits: cut to a byte they
  // would read 44 and 0, and the rows would fail.
  std::vector<UINT8> vendor(300);
  for (size_t i = 0; i < vendor.size(); ++i) vendor[i] = static_cast<UINT8>(i);
  const UINT8 protect[] = {0x02, 0x00, 0x31};
  struct Row {
    std::function<void()> call;
    std::string msg;
  };
  // Some rows pin down adjustments made by the API. The service name is cut to 34 characters and a
  // null name becomes an empty one. Calls without a channel argument go out with layer_specific
  // 255. Null protection data with a length of 5 is sent with length 0. Company 0 in a vendor
  // command becomes 00d02e, while a given company is kept. A stop asks for a flush whether or not
  // it suspends.
  const Row rows[] = {
      {[] { BTA_AvkRegister(BTA_AVK_CHNL_AUDIO, "A sink whose service name runs past thirty-four", 7); },
       "1230 ls 0 \"A sink whose service name runs pas\" app 7"},
      {[] { BTA_AvkRegister(BTA_AVK_CHNL_VIDEO, nullptr, 2); }, "1230 ls 1 \"\" app 2"},
      {[] { BTA_AvkDeregister(1); }, "1231 ls 1"},
      {[] { BTA_AvkOpen(kPeer, BTA_AVK_CHNL_AUDIO, 0x32); }, "1211 ls 0 11 sec 32"},
      {[] { BTA_AvkClose(); }, "1212 ls 255"},
      {[] { BTA_AvkStart(); }, "1213 ls 255"},
      {[] { BTA_AvkStop(TRUE); }, "1214 ls 255 suspend 1 flush 1"},
      {[] { BTA_AvkStop(FALSE); }, "1214 ls 255 suspend 0 flush 1"},
      {[] { BTA_AvkDelayReport(BTA_AVK_CHNL_AUDIO, 1500); }, "1217 ls 0 delay 1500"},
      {[&] { BTA_AvkProtectReq(BTA_AVK_CHNL_VIDEO, protect, sizeof(protect)); }, "1215 ls 1 len 3 02 00 31"},
      {[&] { BTA_AvkProtectRsp(BTA_AVK_CHNL_AUDIO, 0x31, protect, 2); }, "1216 ls 0 err 31 len 2 02 00"},
      {[] { BTA_AvkProtectRsp(BTA_AVK_CHNL_AUDIO, 0, nullptr, 5); }, "1216 ls 0 err 00 len 0"},
      {[] { BTA_AvkOpenRc(); }, "1205 ls 255"},
      {[] { BTA_AvkCloseRc(3); }, "1206 ls 0 rc 3"},
      {[] { BTA_AvkRemoteCmd(2, 5, AVRC_ID_VOL_UP, BTA_AV_STATE_RELEASE); }, "1201 ls 2 label 5 id 41 state 1"},
      // The whole 16-bit length goes into the message: a long vendor command is not cut short.
      {[&] { BTA_AvkVendorCmd(2, 7, BTA_AV_CMD_CTRL, vendor.data(), 300, 0); },
       "1202 ls 2 label 7 code 0 company 00d02e len 300 intact 1"},
      {[&] { BTA_AvkVendorRsp(2, 8, BTA_AV_RSP_ACCEPT, vendor.data(), 256, 0x001958); },
       "1203 ls 2 label 8 code 9 company 001958 len 256 intact 1"},
      {[] { BTA_AvkMetaCmd(2, 9, BTA_AV_CMD_STATUS, static_cast<BT_HDR*>(GKI_getbuf(64))); },
       "1204 ls 2 label 9 rsp 0 code 1 pkt 1"},
      {[] { BTA_AvkMetaRsp(2, 10, BTA_AV_RSP_IMPL_STBL, static_cast<BT_HDR*>(GKI_getbuf(64))); },
       "1204 ls 2 label 10 rsp 1 code 12 pkt 1"},
      {[] { BTA_AvkUpdateStreamEndPoints(TRUE); }, "1232 ls 0 available 1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.msg);
    // App runs the call and lets the stack settle, so the log can be read right away; after OnApp
    // a test calls Settle itself.
    App(r.call);
    EXPECT_EQ(TakePosted(), (Lines{r.msg}));
  }
  EXPECT_EQ(btatest::TraceRecorder::Count("BTA_AvkUpdateStreamEndPoints 1"), 1);
}

// ----- Registration ------------------------------------------------------------------------------

TEST_F(BtaAvkCoreTest, AChannelRegistersOnceAndOnlyChannelsZeroAndOneExist) {
  // The sink takes a plain function pointer as its callback, so the lambda cannot capture and has
  // to reach the list through a static. It is cleared because a static would keep its lines if the
  // test ran twice in one process.
  static Lines events;
  events.clear();
  App([] {
    BTA_AvkEnable(0, BTA_AVK_FEAT_RCTG, [](tBTA_AVK_EVT event, tBTA_AVK* p) {
      if (event == BTA_AVK_REGISTER_EVT)
        events.push_back(Fmt("REGISTER_EVT %d %d %d", p->registr.chnl, p->registr.app_id, p->registr.status));
    });
  });
  App([] { BTA_AvkRegister(BTA_AVK_CHNL_AUDIO, "Audio Sink", 3); });
  App([] { BTA_AvkRegister(BTA_AVK_CHNL_AUDIO, "Audio Sink", 4); });
  App([] { BTA_AvkRegister(2, "Third", 5); });
  // The numbers are channel, app id and status. In "0 4 4" the first 4 is the app id of the second
  // call and the last 4 is the refusal, so a refused caller still gets its own id back.
  EXPECT_EQ(events, (Lines{"REGISTER_EVT 0 3 0", "REGISTER_EVT 0 4 4", "REGISTER_EVT 2 5 4"}));
  // The two refusals come from different checks: a channel already taken fails to get an SCB,
  // while channel 2 is rejected as out of range. One trace of each shows that neither call ran
  // into both.
  EXPECT_EQ(btatest::TraceRecorder::Count("failed to alloc SCB"), 1);
  EXPECT_EQ(btatest::TraceRecorder::Count("bad channel: 2"), 1);
  // The refused registrations brought nothing up a second time.
  EXPECT_EQ(Take({"AVDT_Register"}), (Lines{"AVDT_Register 672 4 4 10 0"}));
  ASSERT_NE(bta_avk_cb.p_scb[BTA_AVK_CHNL_AUDIO], nullptr);
  // The first registration's app id is still there, so the refused one with id 4 did not overwrite
  // the existing SCB.
  EXPECT_EQ(bta_avk_cb.p_scb[BTA_AVK_CHNL_AUDIO]->app_id, 3);
}

// ----- Dispatch ----------------------------------------------------------------------------------

TEST_F(BtaAvkCoreTest, DispatchRunsEveryStreamAudioFirstAndTracesMissingOnes) {
  RecordMachines();
  AddScb(BTA_AVK_CHNL_AUDIO, BTA_AVK_OPEN_SST);
  // Only the audio stream exists: it starts, the video stream is reported missing.
  Dispatch(BTA_AVK_API_START_EVT, BTA_AVK_HNDL_ALL);
  EXPECT_EQ(TakeActs(), (Lines{"0:do_start@4"}));
  // The count accumulates over the test, which is why the same trace is expected to read 2 after
  // the bad handle below.
  EXPECT_EQ(btatest::TraceRecorder::Count("AV channel not registered"), 1);

  AddScb(BTA_AVK_CHNL_VIDEO, BTA_AVK_OPEN_SST);
  Dispatch(BTA_AVK_API_STOP_EVT, BTA_AVK_HNDL_ALL);
  // The order of the lines matters here: audio is logged before video when a message addresses
  // both streams.
  EXPECT_EQ(TakeActs(), (Lines{"0:str_stopped@4", "1:str_stopped@4"}));
  Dispatch(BTA_AVK_API_DELAY_EVT, BTA_AVK_CHNL_VIDEO);
  EXPECT_EQ(TakeActs(), (Lines{"1:delay_report@4"}));

  // A handle beyond the channels, the report-channel event and events past the module's last
  // run nothing.
  Dispatch(BTA_AVK_API_CLOSE_EVT, 2);
  EXPECT_EQ(btatest::TraceRecorder::Count("AV channel not registered"), 2);
  Dispatch(BTA_AVK_AVDT_RPT_CONN_EVT, 0);
  Dispatch(BTA_AVK_AVDT_RPT_CONN_EVT + 1, 0);
  // One check covers the three dispatches above: the handle without a channel, the report event
  // and the event after it.
  EXPECT_EQ(TakeActs(), Lines{});
  EXPECT_STREQ(bta_avk_evt_code(BTA_AVK_AVDT_RPT_CONN_EVT), "unknown");
  EXPECT_STREQ(bta_avk_evt_code(BTA_AVK_SIG_CHG_EVT), "SIG_CHG");
  EXPECT_STREQ(bta_avk_evt_code(BTA_AVK_API_META_MSG_EVT), "API_META_MSG_EVT");
}

// ----- The main machine --------------------------------------------------------------------------

TEST_F(BtaAvkCoreTest, MainMachineRows) {
  RecordMachines();
  struct Row {
    UINT8 state;
    UINT16 event;
    std::string action;  // "" none
    UINT8 next;
  };
  constexpr UINT8 I = BTA_AVK_INIT_ST;
  constexpr UINT8 O = BTA_AVK_OPEN_ST;
  // Each event appears once per state. AVRC_OPEN is the one event that leads from INIT to OPEN;
  // disable, the API's close request, AVRC_CLOSE and AVRC_CLOSE_REQ lead back. A meta message,
  // which carries a packet of its own, selects rc_free_rsp in INIT, where the vendor and remote
  // commands select no action.
  const Row rows[] = {
      {I, BTA_AVK_API_DISABLE_EVT, "disable", I},
      {O, BTA_AVK_API_DISABLE_EVT, "disable", I},
      {I, BTA_AVK_API_REMOTE_CMD_EVT, "", I},
      {O, BTA_AVK_API_REMOTE_CMD_EVT, "rc_remote_cmd", O},
      {I, BTA_AVK_API_VENDOR_CMD_EVT, "", I},
      {O, BTA_AVK_API_VENDOR_CMD_EVT, "rc_vendor_cmd", O},
      {I, BTA_AVK_API_VENDOR_RSP_EVT, "", I},
      {O, BTA_AVK_API_VENDOR_RSP_EVT, "rc_vendor_rsp", O},
      {I, BTA_AVK_API_META_MSG_EVT, "rc_free_rsp", I},
      {O, BTA_AVK_API_META_MSG_EVT, "rc_meta_msg", O},
      {I, BTA_AVK_API_AVRCP_OPEN_REQ_EVT, "rc_api_disc", I},
      {O, BTA_AVK_API_AVRCP_OPEN_REQ_EVT, "", O},
      {I, BTA_AVK_API_AVRCP_CLOSE_REQ_EVT, "", I},
      {O, BTA_AVK_API_AVRCP_CLOSE_REQ_EVT, "rc_api_close", I},
      {I, BTA_AVK_SDP_AVRC_DISC_EVT, "rc_disc_done", I},
      {O, BTA_AVK_SDP_AVRC_DISC_EVT, "rc_disc_done", O},
      {I, BTA_AVK_AVRC_OPEN_EVT, "rc_opened", O},
      {O, BTA_AVK_AVRC_OPEN_EVT, "rc_opened", O},
      {I, BTA_AVK_AVRC_CLOSE_EVT, "rc_closed", I},
      {O, BTA_AVK_AVRC_CLOSE_EVT, "rc_closed", I},
      {I, BTA_AVK_AVRC_OPEN_REQ_EVT, "rc_disc", I},
      {O, BTA_AVK_AVRC_OPEN_REQ_EVT, "rc_disc", O},
      {I, BTA_AVK_AVRC_CLOSE_REQ_EVT, "", I},
      {O, BTA_AVK_AVRC_CLOSE_REQ_EVT, "rc_close", I},
      {I, BTA_AVK_AVRC_MSG_EVT, "rc_free_msg", I},
      {O, BTA_AVK_AVRC_MSG_EVT, "rc_msg", O},
      {I, BTA_AVK_AVRCP_OPEN_REQ_AS_ACP_EVT, "rc_start_timer", I},
      {O, BTA_AVK_AVRCP_OPEN_REQ_AS_ACP_EVT, "", O},
      {I, BTA_AVK_AVRCP_TIMER_EVT, "rc_timer", I},
      {O, BTA_AVK_AVRCP_TIMER_EVT, "", O},
      {I, BTA_AVK_CONN_CHG_EVT, "conn_chg", I},
      {O, BTA_AVK_CONN_CHG_EVT, "conn_chg", O},
      {I, BTA_AVK_DEREG_COMP_EVT, "dereg_comp", I},
      {O, BTA_AVK_DEREG_COMP_EVT, "dereg_comp", O},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "state " << int(r.state) << " event 0x" << std::hex << r.event);
    // Forcing the state makes each row independent of the one before it, so rows can be added or
    // moved freely. This test creates no SCB, which also shows that the main machine's events do
    // not need one.
    bta_avk_cb.state = r.state;
    Dispatch(r.event, 0);
    // The action sees the next state already.
    EXPECT_EQ(TakeActs(), r.action.empty() ? Lines{} : Lines{Fmt("main:%s@%d", r.action.c_str(), r.next)});
    // Checked for rows without an action too, where it shows that an ignored event leaves the
    // state alone.
    EXPECT_EQ(bta_avk_cb.state, r.next);
  }
}

// ----- The stream machine ------------------------------------------------------------------------

TEST_F(BtaAvkCoreTest, StreamMachineRows) {
  RecordMachines();
  tBTA_AVK_SCB* p_scb = AddScb(BTA_AVK_CHNL_AUDIO);
  constexpr UINT8 INIT = BTA_AVK_INIT_SST, SIG_OPENING = BTA_AVK_SIG_OPENING_SST, SIG_OPEN = BTA_AVK_SIG_OPEN_SST,
                  INCOMING = BTA_AVK_INCOMING_SST, OPEN = BTA_AVK_OPEN_SST, CLOSING = BTA_AVK_CLOSING_SST;
  struct Row {
    UINT8 state;
    UINT16 event;
    // The order counts: a transition may run two actions, and the log has to show them in this
    // sequence.
    Lines actions;  // names; each saw the next state
    UINT8 next;
  };
  // An empty list means the event is ignored and the state kept. The same event can differ widely
  // by state: API_CLOSE runs cleanup in INIT, disconnects but stays in SIG_OPEN, and moves
  // INCOMING and OPEN to CLOSING. A search result arriving in INCOMING or OPEN just selects
  // free_sdb, while in SIG_OPENING a good one goes on to connect_req.
  const Row rows[] = {
      {INIT, BTA_AVK_API_OPEN_EVT, {"do_sdp"}, SIG_OPENING},
      {INIT, BTA_AVK_API_CLOSE_EVT, {"cleanup"}, INIT},
      {INIT, BTA_AVK_STR_CLOSE_EVT, {"hdl_str_close"}, INIT},
      {INIT, BTA_AVK_STR_CONFIG_IND_EVT, {"config_ind"}, INCOMING},
      {INIT, BTA_AVK_AVDT_CONNECT_EVT, {"sig_opened", "open_rc"}, SIG_OPEN},
      {INIT, BTA_AVK_API_START_EVT, {}, INIT},
      {INIT, BTA_AVK_AVDT_DISCONNECT_EVT, {}, INIT},
      {SIG_OPENING, BTA_AVK_API_CLOSE_EVT, {"cleanup"}, INIT},
      {SIG_OPENING, BTA_AVK_SDP_DISC_OK_EVT, {"connect_req"}, SIG_OPENING},
      {SIG_OPENING, BTA_AVK_SDP_DISC_FAIL_EVT, {"sdp_failed"}, INIT},
      {SIG_OPENING, BTA_AVK_STR_CLOSE_EVT, {"hdl_str_close"}, SIG_OPENING},
      {SIG_OPENING, BTA_AVK_STR_CONFIG_IND_EVT, {"config_ind"}, INCOMING},
      {SIG_OPENING, BTA_AVK_AVDT_CONNECT_EVT, {"sig_opened", "open_rc"}, SIG_OPEN},
      {SIG_OPENING, BTA_AVK_DELAY_RPT_CFM_EVT, {"delay_cfm"}, SIG_OPENING},
      {SIG_OPENING, BTA_AVK_AVDT_DISCONNECT_EVT, {"sig_open_fail"}, INIT},
      {SIG_OPENING, BTA_AVK_API_OPEN_EVT, {}, SIG_OPENING},
      {SIG_OPEN, BTA_AVK_API_CLOSE_EVT, {"sig_hdl_ap_close", "disconnect_req"}, SIG_OPEN},
      {SIG_OPEN, BTA_AVK_STR_CONFIG_IND_EVT, {"config_ind"}, INCOMING},
      {SIG_OPEN, BTA_AVK_AVDT_DISCONNECT_EVT, {"sig_closed", "cleanup"}, INIT},
      {SIG_OPEN, BTA_AVK_AVDT_CONNECT_EVT, {}, SIG_OPEN},
      {INCOMING, BTA_AVK_API_CLOSE_EVT, {"disconnect_req"}, CLOSING},
      {INCOMING, BTA_AVK_API_PROTECT_REQ_EVT, {"security_req"}, INCOMING},
      {INCOMING, BTA_AVK_API_PROTECT_RSP_EVT, {"security_rsp"}, INCOMING},
      {INCOMING, BTA_AVK_API_DELAY_EVT, {"delay_report"}, INCOMING},
      {INCOMING, BTA_AVK_CI_SETCONFIG_OK_EVT, {"setconfig_rsp"}, INCOMING},
      {INCOMING, BTA_AVK_CI_SETCONFIG_FAIL_EVT, {"setconfig_rsp", "cleanup"}, INIT},
      {INCOMING, BTA_AVK_CI_CP_SCMS_EVT, {"cp_scms"}, INCOMING},
      {INCOMING, BTA_AVK_SDP_DISC_OK_EVT, {"free_sdb"}, INCOMING},
      {INCOMING, BTA_AVK_SDP_DISC_FAIL_EVT, {"free_sdb"}, INCOMING},
      {INCOMING, BTA_AVK_STR_GETCAP_OK_EVT, {"save_caps"}, INCOMING},
      {INCOMING, BTA_AVK_STR_OPEN_OK_EVT, {"str_opened"}, OPEN},
      {INCOMING, BTA_AVK_STR_CLOSE_EVT, {"str_open_fail", "cleanup"}, INIT},
      {INCOMING, BTA_AVK_STR_SECURITY_IND_EVT, {"security_ind"}, INCOMING},
      {INCOMING, BTA_AVK_STR_SECURITY_CFM_EVT, {"security_cfm"}, INCOMING},
      {INCOMING, BTA_AVK_DELAY_RPT_CFM_EVT, {"delay_cfm"}, INCOMING},
      {INCOMING, BTA_AVK_AVDT_DISCONNECT_EVT, {"cleanup"}, INIT},
      {INCOMING, BTA_AVK_STR_CONFIG_IND_EVT, {}, INCOMING},
      {OPEN, BTA_AVK_API_CLOSE_EVT, {"do_close"}, CLOSING},
      {OPEN, BTA_AVK_API_START_EVT, {"do_start"}, OPEN},
      {OPEN, BTA_AVK_API_STOP_EVT, {"str_stopped"}, OPEN},
      {OPEN, BTA_AVK_API_PROTECT_REQ_EVT, {"security_req"}, OPEN},
      {OPEN, BTA_AVK_API_PROTECT_RSP_EVT, {"security_rsp"}, OPEN},
      {OPEN, BTA_AVK_API_DELAY_EVT, {"delay_report"}, OPEN},
      {OPEN, BTA_AVK_CI_SETCONFIG_OK_EVT, {"reconfig_rsp"}, OPEN},
      {OPEN, BTA_AVK_CI_SETCONFIG_FAIL_EVT, {"reconfig_rsp"}, OPEN},
      {OPEN, BTA_AVK_CI_CP_SCMS_EVT, {"cp_scms"}, OPEN},
      {OPEN, BTA_AVK_SDP_DISC_OK_EVT, {"free_sdb"}, OPEN},
      {OPEN, BTA_AVK_SDP_DISC_FAIL_EVT, {"free_sdb"}, OPEN},
      {OPEN, BTA_AVK_STR_GETCAP_OK_EVT, {"save_caps"}, OPEN},
      {OPEN, BTA_AVK_STR_START_OK_EVT, {"start_ok"}, OPEN},
      {OPEN, BTA_AVK_STR_START_FAIL_EVT, {"start_failed"}, OPEN},
      {OPEN, BTA_AVK_STR_CLOSE_EVT, {"hdl_str_close"}, CLOSING},
      // A new configuration of an open stream is refused; a reconfiguration is taken.
      {OPEN, BTA_AVK_STR_CONFIG_IND_EVT, {"config_rej"}, OPEN},
      {OPEN, BTA_AVK_STR_RECONFIG_IND_EVT, {"config_ind"}, OPEN},
      {OPEN, BTA_AVK_STR_SECURITY_IND_EVT, {"security_ind"}, OPEN},
      {OPEN, BTA_AVK_STR_SECURITY_CFM_EVT, {"security_cfm"}, OPEN},
      {OPEN, BTA_AVK_STR_SUSPEND_CFM_EVT, {"suspend_cfm"}, OPEN},
      {OPEN, BTA_AVK_DELAY_RPT_CFM_EVT, {"delay_cfm"}, OPEN},
      {OPEN, BTA_AVK_AVDT_DISCONNECT_EVT, {"sig_closed", "cleanup"}, INIT},
      {OPEN, BTA_AVK_STR_RECONFIG_CFM_EVT, {}, OPEN},
      {CLOSING, BTA_AVK_API_CLOSE_EVT, {"disconnect_req"}, CLOSING},
      {CLOSING, BTA_AVK_STR_OPEN_FAIL_EVT, {"disconnect_req"}, CLOSING},
      {CLOSING, BTA_AVK_STR_OPEN_OK_EVT, {"do_close"}, CLOSING},
      {CLOSING, BTA_AVK_STR_CLOSE_EVT, {"hdl_str_close"}, CLOSING},
      {CLOSING, BTA_AVK_STR_CONFIG_IND_EVT, {"config_ind"}, INCOMING},
      {CLOSING, BTA_AVK_STR_SECURITY_IND_EVT, {"security_rej"}, CLOSING},
      {CLOSING, BTA_AVK_DELAY_RPT_CFM_EVT, {"delay_cfm"}, CLOSING},
      {CLOSING, BTA_AVK_AVDT_DISCONNECT_EVT, {"sig_closed", "cleanup"}, INIT},
      {CLOSING, BTA_AVK_API_START_EVT, {}, CLOSING},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "state " << int(r.state) << " event 0x" << std::hex << r.event);
    // One SCB serves all the rows, so its state is set afresh here and no row depends on how the
    // last one ended.
    p_scb->state = r.state;
    Dispatch(r.event, BTA_AVK_CHNL_AUDIO);
    Lines want;
    // With two actions both are expected to see the final state, as it is stored before the first
    // one runs. An OPEN stream that gets API_CLOSE gives "0:do_close@5", where 5 is CLOSING.
    for (const std::string& a : r.actions) want.push_back(Fmt("0:%s@%d", a.c_str(), r.next));
    EXPECT_EQ(TakeActs(), want);
    EXPECT_EQ(p_scb->state, r.next);
  }
}

TEST_F(BtaAvkCoreTest, AudioAndVideoTablesDifferOnlyInTheSearch) {
  EXPECT_EQ(bta_avk_a2d_action[0], bta_avk_do_sdp);
  EXPECT_EQ(bta_avk_vdp_action[0], bta_avk_do_sdp_vdp);
  // Starts at 1 because slot 0 is the one intended difference. An action added to one table and
  // forgotten in the other fails here, with its index printed.
  for (int i = 1; i < BTA_AVK_NUM_ACTIONS; ++i) EXPECT_EQ(bta_avk_a2d_action[i], bta_avk_vdp_action[i]) << i;
  EXPECT_EQ(p_bta_avk_cfg->p_audio_act_tbl, bta_avk_a2d_action);
  EXPECT_EQ(p_bta_avk_cfg->p_video_act_tbl, bta_avk_vdp_action);
}

// ----- AVDTP events into stream messages ---------------------------------------------------------

TEST_F(BtaAvkCoreTest, StreamCallbacksTranslateAvdtpEvents) {
  // Both SCBs have to exist, since a stream callback whose channel has no SCB posts nothing.
  AddScb(BTA_AVK_CHNL_AUDIO);
  AddScb(BTA_AVK_CHNL_VIDEO);
  RecordModule();
  struct Row {
    UINT8 event;
    UINT8 err;
    UINT16 code;  // 0: nothing posted
  };
  // The error code chooses between OK and FAIL for the discover, capability, open and start
  // confirmations. Indications ignore it: an open indication with error 0x12 still becomes
  // OPEN_OK. Report connect and disconnect share one message, and a row with code 0 expects
  // silence.
  const Row rows[] = {
      {AVDT_DISCOVER_CFM_EVT, 0, BTA_AVK_STR_DISC_OK_EVT},
      {AVDT_DISCOVER_CFM_EVT, 0x12, BTA_AVK_STR_DISC_FAIL_EVT},
      {AVDT_GETCAP_CFM_EVT, 0, BTA_AVK_STR_GETCAP_OK_EVT},
      {AVDT_GETCAP_CFM_EVT, 0x12, BTA_AVK_STR_GETCAP_FAIL_EVT},
      {AVDT_OPEN_CFM_EVT, 0, BTA_AVK_STR_OPEN_OK_EVT},
      {AVDT_OPEN_CFM_EVT, 0x12, BTA_AVK_STR_OPEN_FAIL_EVT},
      {AVDT_OPEN_IND_EVT, 0, BTA_AVK_STR_OPEN_OK_EVT},
      {AVDT_OPEN_IND_EVT, 0x12, BTA_AVK_STR_OPEN_OK_EVT},
      {AVDT_CONFIG_IND_EVT, 0, BTA_AVK_STR_CONFIG_IND_EVT},
      {AVDT_START_CFM_EVT, 0, BTA_AVK_STR_START_OK_EVT},
      {AVDT_START_CFM_EVT, 0x31, BTA_AVK_STR_START_FAIL_EVT},
      // The peer's start is taken at once, whatever the header says.
      {AVDT_START_IND_EVT, 0, BTA_AVK_STR_START_OK_EVT},
      {AVDT_START_IND_EVT, 0x31, BTA_AVK_STR_START_OK_EVT},
      {AVDT_SUSPEND_CFM_EVT, 0x31, BTA_AVK_STR_SUSPEND_CFM_EVT},
      {AVDT_SUSPEND_IND_EVT, 0, BTA_AVK_STR_SUSPEND_CFM_EVT},
      {AVDT_CLOSE_CFM_EVT, 0, BTA_AVK_STR_CLOSE_EVT},
      {AVDT_CLOSE_IND_EVT, 0, BTA_AVK_STR_CLOSE_EVT},
      {AVDT_RECONFIG_CFM_EVT, 0, BTA_AVK_STR_RECONFIG_CFM_EVT},
      {AVDT_RECONFIG_IND_EVT, 0, BTA_AVK_STR_RECONFIG_IND_EVT},
      {AVDT_SECURITY_CFM_EVT, 0, BTA_AVK_STR_SECURITY_CFM_EVT},
      {AVDT_SECURITY_IND_EVT, 0, BTA_AVK_STR_SECURITY_IND_EVT},
      {AVDT_WRITE_CFM_EVT, 0, 0},
      {AVDT_CONNECT_IND_EVT, 0, BTA_AVK_AVDT_CONNECT_EVT},
      {AVDT_DISCONNECT_IND_EVT, 0, BTA_AVK_AVDT_DISCONNECT_EVT},
      {AVDT_REPORT_CONN_EVT, 0, BTA_AVK_AVDT_RPT_CONN_EVT},
      {AVDT_REPORT_DISCONN_EVT, 0, BTA_AVK_AVDT_RPT_CONN_EVT},
      {AVDT_DELAY_REPORT_EVT, 0, 0},
      {AVDT_DELAY_REPORT_CFM_EVT, 0x12, BTA_AVK_DELAY_RPT_CFM_EVT},
      {AVDT_MAX_EVT + 1, 0, 0},
  };
  for (const Row& r : rows) {
    // There is one callback per channel and AVDTP gives it no channel argument, so the
    // layer_specific in the recorded line is what proves that each callback addresses its own
    // stream.
    for (UINT8 chnl : {BTA_AVK_CHNL_AUDIO, BTA_AVK_CHNL_VIDEO}) {
      SCOPED_TRACE(testing::Message() << "AVDTP event " << int(r.event) << " err " << int(r.err) << " chnl "
                                      << int(chnl));
      InBtu([=] {
        tAVDT_CTRL data = ZeroCtrl();
        data.hdr.err_code = r.err;
        data.hdr.err_param = 1;  // an acceptor flag here must not reach the message's length
        (chnl == 0 ? bta_avk_stream0_cback : bta_avk_stream1_cback)(7, kPeer, r.event, &data);
      });
      Settle();
      // A suspend indication reports no error.
      const UINT8 err = r.event == AVDT_SUSPEND_IND_EVT ? 0 : r.err;
      // The 7 is the AVDTP handle passed to the callback and the 11 is the peer's address as Addr
      // prints it. On the video channel a start indication with error 0x31 must read "ls 1 len 0",
      // handle 7 and "err 31".
      EXPECT_EQ(TakePosted(), r.code == 0 ? Lines{}
                                          : Lines{Fmt("%04x ls %d len 0 avdt 7/%d 11 err %02x", r.code, chnl,
                                                      r.event, err)});
    }
  }
  // The table has one disconnect row and it runs for both channels, which gives two traces.
  EXPECT_EQ(btatest::TraceRecorder::Count("Notifying bta_ar of signalling channel close(locally initiated)."), 2);
}

TEST_F(BtaAvkCoreTest, StreamMessagesKeepTheirOwnCopiesAndNeedTheirScb) {
  AddScb(BTA_AVK_CHNL_AUDIO);
  RecordModule();
  struct Seen {
    UINT16 event = 0;
    UINT8 codec2 = 0;
    BOOLEAN cfg_is_own = FALSE;
    UINT16 sec_len = 0;
    UINT8 sec_last = 0;
  };
  // Static because the handler below is a plain function pointer and cannot capture.
  static Seen seen;
  static const tBTA_SYS_REG kKeep = {
      [](BT_HDR* p_msg) -> BOOLEAN {
        auto* m = reinterpret_cast<tBTA_AVK_STR_MSG*>(p_msg);
        seen.event = p_msg->event;
        // The configuration pointer sits in a different member for each of the two events, so the
        // event has to pick it. Other events have none and leave cfg_is_own false.
        const AVDT_STREAM_CFG* p_cfg = p_msg->event == BTA_AVK_STR_CONFIG_IND_EVT  ? m->msg.config_ind.p_cfg
                                       : p_msg->event == BTA_AVK_STR_RECONFIG_IND_EVT ? m->msg.reconfig_ind.p_cfg
                                                                                    : nullptr;
        // True when the pointer leads into the message itself, which is what lets the
        // configuration outlive the callback that delivered it.
        seen.cfg_is_own = p_cfg == &m->cfg;
        seen.codec2 = m->cfg.codec_info[2];
        seen.sec_len = m->msg.security_ind.len;
        seen.sec_last = seen.sec_len > 0 ? m->msg.security_ind.p_data[seen.sec_len - 1] : 0;
        return TRUE;
      },
      nullptr};
  OnApp([] {
    GKI_lock();
    bta_sys_set_registration(BTA_ID_AVK, &kKeep);
    GKI_unlock();
  });

  // AVDTP's configuration and protection data are valid only during the call: the message has
  // copies, the protection data capped at 400 bytes.
  for (UINT8 event : {AVDT_CONFIG_IND_EVT, AVDT_RECONFIG_IND_EVT}) {
    // Reset before each event, so a message that never arrives cannot pass on the values of the
    // previous one.
    seen = Seen{};
    InBtu([=] {
      AVDT_STREAM_CFG cfg{};
      cfg.codec_info[2] = 0xFF;
      tAVDT_CTRL data = ZeroCtrl();
      if (event == AVDT_CONFIG_IND_EVT) data.config_ind.p_cfg = &cfg;
      else data.reconfig_ind.p_cfg = &cfg;
      bta_avk_stream0_cback(1, kPeer, event, &data);
      // The callback has returned, but the posted message is handled later. Clearing the source
      // now means a message that merely kept the pointer would show 0 instead of 0xFF.
      cfg.codec_info[2] = 0;
    });
    Settle();
    EXPECT_TRUE(seen.cfg_is_own) << int(event);
    EXPECT_EQ(seen.codec2, 0xFF) << int(event);
  }
  seen = Seen{};
  InBtu([] {
    std::vector<UINT8> sec(600);
    for (size_t i = 0; i < sec.size(); ++i) sec[i] = static_cast<UINT8>(i);
    tAVDT_CTRL data = ZeroCtrl();
    data.security_ind.p_data = sec.data();
    data.security_ind.len = static_cast<UINT16>(sec.size());
    bta_avk_stream0_cback(1, kPeer, AVDT_SECURITY_IND_EVT, &data);
    // Same idea as with the configuration: the source is wiped before the message is read, so the
    // expected last byte can come from nothing but a copy.
    std::fill(sec.begin(), sec.end(), 0);
  });
  Settle();
  EXPECT_EQ(seen.event, BTA_AVK_STR_SECURITY_IND_EVT);
  EXPECT_EQ(seen.sec_len, BTA_AVK_PROTECT_MAX);
  // Byte i was set to the low eight bits of i, so the last byte kept, at index 399, must be 399 -
  // 256 = 143. This shows that the copy runs right up to the cap.
  EXPECT_EQ(seen.sec_last, static_cast<UINT8>(BTA_AVK_PROTECT_MAX - 1));

  // No video SCB: its callback posts nothing.
  seen = Seen{};
  InBtu([] {
    tAVDT_CTRL data = ZeroCtrl();
    bta_avk_stream1_cback(2, kPeer, AVDT_START_IND_EVT, &data);
  });
  Settle();
  // The event is still at its reset value, so the handler never ran. The start indication was
  // chosen because it does post a message when the SCB exists.
  EXPECT_EQ(seen.event, 0);
}

// ----- The control block's timer -----------------------------------------------------------------

TEST_F(BtaAvkCoreTest, TimerPostsItsEventOnTimeAndStopsWhenAsked) {
  // The timer posts to module 18 when it expires, so the dispatch has to be registered for the
  // event to reach the recording actions.
  RecordMachines();
  AddScb(BTA_AVK_CHNL_AUDIO, BTA_AVK_OPEN_SST);
  InBtu([] { bta_avk_start_timer(BTA_AVK_AVRCP_TIMER_EVT, BTA_AVK_RC_OPEN_TIME_VAL); });
  // Stops 20 ms short of the expiry and then steps 40 ms, ending 20 ms past it. The pair of checks
  // catches a timer that fires early as well as one that does not fire.
  AdvanceMs(BTA_AVK_RC_OPEN_TIME_VAL - 20);
  EXPECT_EQ(TakeActs(), Lines{});
  AdvanceMs(40);
  // The state is 0 because BeforeStart zeroed the control block and the timer event leaves INIT as
  // it is.
  EXPECT_EQ(TakeActs(), (Lines{"main:rc_timer@0"}));

  // The close guard closes the stream it was started for; a stopped timer posts nothing.
  AddScb(BTA_AVK_CHNL_VIDEO, BTA_AVK_OPEN_SST);
  InBtu([] { bta_avk_start_timer(BTA_AVK_API_CLOSE_EVT, BTA_AVK_CLOSE_REQ_TIME_VAL, BTA_AVK_CHNL_VIDEO); });
  AdvanceMs(BTA_AVK_CLOSE_REQ_TIME_VAL + 20);
  // The audio stream is open as well and would have logged "0:do_close@5", so this single line
  // shows that the message carried the handle given to the timer.
  EXPECT_EQ(TakeActs(), (Lines{"1:do_close@5"}));
  InBtu([] { bta_avk_start_timer(BTA_AVK_API_CLOSE_EVT, BTA_AVK_CLOSE_REQ_TIME_VAL); });
  AdvanceMs(1000);
  InBtu([] { bta_avk_stop_timer(); });
  // Together with the 1000 ms before the stop this passes the original expiry, so a timer that was
  // still running would have logged a close by now.
  AdvanceMs(BTA_AVK_CLOSE_REQ_TIME_VAL);
  EXPECT_EQ(TakeActs(), Lines{});
}

}  // namespace
}  // namespace avtest
