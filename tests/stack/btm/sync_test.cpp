// Light-stack synchronisation against the simulated controller's scripted light stack: the
// vendor path (0xFC8B and its completions, vendor event 0x1A), the UIPC path (the light stack
// behind channel 1, HCI carried over IPC once switched), failures and time-outs.
#include "os/sync.h"
#include "stack/btm/btm_sync.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "stack/bttrc/bttrc_api.h"
#include "stack/hci/uipc.h"
#include "tests/stack/btm/devctl_fixture.h"

namespace devctl_test {
namespace {

// One call of the requester callback. Equality lets a test compare the whole sequence of reports
// at once, so an extra, missing or reordered report fails it.
struct Report {
  UINT8 event, status;
  bool operator==(const Report& o) const { return event == o.event && status == o.status; }
};
// The casts to int make gtest print numbers; a UINT8 sent to a stream comes out as a character.
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "(" << int(r.event) << ", " << int(r.status) << ")";
}

// Fixture that drives the synchronisation state machine on the simulated controller. The callbacks
// it installs are plain function pointers without a context argument, so they reach the running
// test through the static self(), which must be set while they are installed.
class SyncTest : public DevctlFixture {
 public:
  void SetUp() override {
    self() = this;
    Start(sim::DefaultProfile());
    btm_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
    // Messages meant for the BTU are queued here instead of being delivered, and the queue owns
    // them until Run() routes them or TearDown() frees them.
    btm_sync_seams.post_to_btu = [](BT_HDR* p) { self()->posted_.push_back(p); };
    // The lock pairs with the one in Traced(), which walks the same vector.
    SetTraceObserver([](UINT32, const char* text) {
      std::lock_guard<os::Mutex> lock(TraceMu());
      self()->traces_.emplace_back(text);
    });
    Run();
    ASSERT_TRUE(BTM_IsDeviceUp());
    // Taken only once the device is up, so buffers the running stack holds on to are not counted
    // as leaks by the later comparisons.
    baseline_in_use_ = InUse();
  }
  void TearDown() override {
    // The observer dereferences self(), so it has to be detached before self() becomes null at the
    // end of this method.
    SetTraceObserver(nullptr);
    UIPC_SetLoopbackPeer(nullptr);
    for (BT_HDR* p : posted_) GKI_freebuf(p);
    posted_.clear();
    UIPC_Close(UIPC_CH_ID_ALL);
    Stop();
    self() = nullptr;
  }

  // Runs the controller's events and the messages posted to the BTU until both are quiet.
  void Run() {
    // Routing a message can cause new controller events, and pumping those can post new messages.
    // So only one message is routed per round, and the loop ends only when a Pump() leaves the
    // queue empty. The message is popped before it is routed, because from then on the receiver
    // owns it.
    for (;;) {
      Pump();
      if (posted_.empty()) break;
      BT_HDR* p = posted_.front();
      posted_.pop_front();
      btu_route_mbox0_msg(p);
    }
  }
  // Each round stands for one second of stack time, so time-outs do not depend on the real clock.
  // Run() after each tick lets the effects of an expiry settle before the next second passes.
  void Tick(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      btu_process_timer_evt();
      Run();
    }
  }

  static void Requester(UINT8 event, UINT8 status) { self()->reports_.push_back({event, status}); }

  // Matches the whole line, not a part of it, so expected texts must be given complete.
  bool Traced(const std::string& text) {
    std::lock_guard<os::Mutex> lock(TraceMu());
    for (const std::string& t : traces_)
      if (t == text) return true;
    return false;
  }
  // Sums the buffers in use over all GKI pools. A test that ends at baseline_in_use_ has released
  // every buffer it caused to be allocated, whichever pool it came from.
  UINT16 InUse() {
    UINT16 n = 0;
    for (UINT8 pool = 0; pool < GKI_NUM_TOTAL_BUF_POOLS; ++pool) n += GKI_poolinuse(pool);
    return n;
  }
  // Payloads of the vendor IPC commands sent so far, oldest first. Each starts with the IPC event,
  // low byte first, so 0x08, 0x90 is event 0x9008.
  std::vector<Bytes> IpcCommands() { return SentCommands(HCI_VSC_LITE_STACK_IPC); }
  sim::LightStack& Lite() { return controller_->light_stack(); }
  sim::Controller& Ctrl() { return *controller_; }

  // Vendor path up to LIGHT_ACTIVE with stream handle 1 handed over.
  void SwitchToLight() {
    // An ASSERT that fails in here returns from this helper only; the test that called it carries
    // on.
    ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
    Run();
    ASSERT_EQ(btm_sync_state(), BTM_SYNC_ST_W4_SYNC_LIGHT);
    tBTM_SYNC_LAYER_PARAMS params{BTM_SYNC_OP_VSC, {}, {1}};
    // The machine stays in W4_SYNC_LIGHT until the requester answers. Status 0 together with the
    // stream handles lets the layers start handing over.
    BTM_SyncBtaRsp(0, &params);
    Run();
    ASSERT_EQ(btm_sync_state(), BTM_SYNC_ST_LIGHT_ACTIVE);
    // Drops the reports of the switch itself, so the caller sees only what its own next steps
    // cause.
    reports_.clear();
  }

  // Returns a reference to the static pointer, so SetUp() and TearDown() can assign through the
  // call.
  static SyncTest*& self() {
    static SyncTest* s = nullptr;
    return s;
  }
  static os::Mutex& TraceMu() {
    static os::Mutex m;
    return m;
  }

  std::deque<BT_HDR*> posted_;
  std::vector<Report> reports_;
  std::vector<std::string> traces_;
  UINT16 baseline_in_use_ = 0;
};

// Receive handler for channels opened only to prove that they can be opened: it takes the buffer,
// frees it and says it was handled.
BOOLEAN FreeAll(BT_HDR* p) {
  GKI_freebuf(p);
  return TRUE;
}

// One AV stream, handle 1, behind the seam that stands for the AV layer's stream records.
BOOLEAN OneStream(UINT8 handle, tBTM_SYNC_AVDT_STREAM* p) {
  if (handle != 1) return FALSE;
  *p = {};
  p->has_signalling = TRUE;
  const BD_ADDR addr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  bdaddr_copy(p->peer_addr, addr);
  // Both numbers have unequal bytes, so the expected command shows their order: 0x0041 goes out as
  // 41 00 and 0x12345678 as 78 56 34 12.
  p->media_lcid = 0x0041;
  p->value32 = 0x12345678;
  return TRUE;
}

TEST_F(SyncTest, OpenAndCloseOverTheVendorPath) {
  // With no path open, the close succeeds at once and makes no report: the first entry checked in
  // reports_ below is that of the open.
  EXPECT_EQ(BTM_CloseUIPC(Requester), BTM_SUCCESS);  // nothing open
  ASSERT_EQ(BTM_OpenUIPC(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  ASSERT_EQ(IpcCommands().size(), 1u);
  // Event 0x9008 followed by 0x00 for open; the close further down differs only in its last byte,
  // 0x02.
  EXPECT_EQ(IpcCommands()[0], (Bytes{0x08, 0x90, 0x00}));
  EXPECT_EQ(reports_, (std::vector<Report>{{BTM_SYNC_EVT_IPC_OPEN, 0}}));
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_IPC_OPEN);
  EXPECT_EQ(btm_get_ipc_path(), BTM_IPC_PATH_VSC);
  EXPECT_TRUE(Traced("btm_ipc_open_rsp: peer ipc version: 1.2. Streams supported: 5"));
  // A second open is answered by the return value alone. Neither a command nor a report follows,
  // as the counts after the close confirm.
  EXPECT_EQ(BTM_OpenUIPC(BTM_SYNC_OP_VSC, Requester), BTM_SUCCESS);  // already open

  ASSERT_EQ(BTM_CloseUIPC(Requester), BTM_CMD_STARTED);
  Run();
  ASSERT_EQ(IpcCommands().size(), 2u);
  EXPECT_EQ(IpcCommands()[1], (Bytes{0x08, 0x90, 0x02}));
  EXPECT_EQ(reports_, (std::vector<Report>{{BTM_SYNC_EVT_IPC_OPEN, 0}, {BTM_SYNC_EVT_IPC_CLOSED, 0}}));
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_IDLE);
  EXPECT_EQ(InUse(), baseline_in_use_);
  testsupport::CheckCapture(capture_path_);
}

TEST_F(SyncTest, SwitchToTheLightStackAndBackOverTheVendorPath) {
  // Must be in place before the requester answers, since that is when AVDTP looks up handle 1.
  btm_sync_seams.avdt_scb_from_handle = OneStream;
  ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  // The path opened, the layers agreed, and the transport state byte was stored as it is.
  EXPECT_EQ(reports_, (std::vector<Report>{{BTM_SYNC_EVT_SWITCHED, 0}}));
  EXPECT_EQ(btu_cb.transport_state, BTU_LITE_STACK_ACTIVE);
  // On the vendor path HCI stays on its own transport; only the stored state byte changes, and no
  // switch command is sent.
  EXPECT_FALSE(btu_cb.hci_over_ipc);
  EXPECT_TRUE(SentCommands(HCI_VSC_TRANSPORT_SWITCH).empty());

  tBTM_SYNC_LAYER_PARAMS params{BTM_SYNC_OP_VSC, {}, {1}};
  BTM_SyncBtaRsp(0, &params);
  Run();
  const std::vector<Bytes> sent = IpcCommands();
  ASSERT_EQ(sent.size(), 2u);
  // AVDTP hands the media channel over with op 8: count, {media CID, 32-bit value}.
  EXPECT_EQ(sent[1], (Bytes{0x06, 0x90, 0x08, 0x01, 0x41, 0x00, 0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(reports_, (std::vector<Report>{{BTM_SYNC_EVT_SWITCHED, 0}, {BTM_SYNC_EVT_FINISHED, 0}}));
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_LIGHT_ACTIVE);

  reports_.clear();
  // While the light stack is active, the path belongs to the switch, so a separate open is
  // refused.
  EXPECT_EQ(BTM_OpenUIPC(BTM_SYNC_OP_VSC, Requester), BTM_WRONG_MODE);
  ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_BACK_VSC, Requester), BTM_CMD_STARTED);
  Run();
  EXPECT_EQ(btu_cb.transport_state, BTU_FULL_STACK_ACTIVE);
  // Only the operation changes; handle 1 is still listed, yet no further AVDTP message goes out.
  // The three commands are therefore open, hand-over and close.
  params.op = BTM_SYNC_OP_BACK_VSC;
  BTM_SyncBtaRsp(0, &params);
  Run();
  // AVDTP has nothing to send on the vendor path's way back; the path closes after the report.
  EXPECT_EQ(IpcCommands().size(), 3u);
  EXPECT_EQ(IpcCommands().back(), (Bytes{0x08, 0x90, 0x02}));
  EXPECT_EQ(reports_, (std::vector<Report>{{BTM_SYNC_EVT_SWITCHED, 0},
                                           {BTM_SYNC_EVT_FINISHED, 0},
                                           {BTM_SYNC_EVT_IPC_CLOSED, 0}}));
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_IDLE);
  EXPECT_EQ(InUse(), baseline_in_use_);
  testsupport::CheckCapture(capture_path_);
}

TEST_F(SyncTest, RequestsInTheWrongStateChangeNothing) {
  struct Case {
    UINT8 op;
    UINT8 result;
  };
  // The named operations all start from an active light stack, which is missing in IDLE; the bare
  // 7 is refused with the same code.
  for (const Case c : {Case{BTM_SYNC_OP_RESYNC, BTM_WRONG_MODE}, Case{BTM_SYNC_OP_BACK_UIPC, BTM_WRONG_MODE},
                       Case{BTM_SYNC_OP_BACK_VSC, BTM_WRONG_MODE}, Case{7, BTM_WRONG_MODE}}) {
    EXPECT_EQ(BTM_SyncStack(c.op, Requester), c.result) << int(c.op);
  }
  // The operation would be accepted in this state, so the result comes from the missing callback
  // alone.
  EXPECT_EQ(BTM_SyncStack(BTM_SYNC_OP_VSC, nullptr), BTM_ILLEGAL_VALUE);
  Run();
  // Refusals are given by the return value only: no command, no report, no change of state.
  EXPECT_TRUE(IpcCommands().empty());
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_IDLE);

  // In IPC_OPEN only an open answers (0); a switch waits for the path's owner to close it.
  ASSERT_EQ(BTM_OpenUIPC(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  EXPECT_EQ(BTM_SyncStack(BTM_SYNC_OP_VSC, Requester), BTM_WRONG_MODE);
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_IPC_OPEN);
}

TEST_F(SyncTest, OpenResponsesThatDoNotFitFailTheOpen) {
  struct Case {
    const char* what;
    uint8_t streams;
    uint8_t status;
    // Failure code expected with the finished event, or 0 for a row whose open succeeds. On this
    // path four streams are too few, while six are accepted.
    UINT8 report;
  };
  for (const Case c : {Case{"4 streams", 4, 0, BTM_SYNC_FAIL_OPEN}, Case{"6 streams", 6, 0, 0},
                       Case{"status 1", 5, 1, BTM_SYNC_FAIL_OPEN}}) {
    SCOPED_TRACE(c.what);
    reports_.clear();
    // The script has to be set before the open, because the light stack answers during the Run()
    // that follows it.
    Lite().script().streams = c.streams;
    Lite().script().open_status = c.status;
    ASSERT_EQ(BTM_OpenUIPC(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
    Run();
    if (c.report == 0) {
      EXPECT_EQ(reports_, (std::vector<Report>{{BTM_SYNC_EVT_IPC_OPEN, 0}}));
      // A successful open stays open, so this branch closes it to give the next row an idle
      // machine. A failed one closes by itself.
      ASSERT_EQ(BTM_CloseUIPC(Requester), BTM_CMD_STARTED);
      Run();
    } else {
      // The failure closes the path: a close request goes out.
      EXPECT_EQ(IpcCommands().back(), (Bytes{0x08, 0x90, 0x02}));
      ASSERT_FALSE(reports_.empty());
      // Looks at the first report, so whatever the closing adds after the failure does not matter.
      EXPECT_EQ(reports_.front(), (Report{BTM_SYNC_EVT_FINISHED, c.report}));
    }
    EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_IDLE);
  }

  // A response cut short fails too instead of being read past its end.
  reports_.clear();
  // Silences the scripted answer, so that the four-byte one sent by hand below is the only
  // response to this open.
  Lite().script().silent_events.insert(BT_IPC_OPEN_CLOSE_EVT);
  ASSERT_EQ(BTM_OpenUIPC(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  controller_->LightStackSend(BT_IPC_OPEN_CLOSE_EVT, {0x01, 0x00, 0x01, 0x00});
  Run();
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.front(), (Report{BTM_SYNC_EVT_FINISHED, BTM_SYNC_FAIL_OPEN}));
  EXPECT_EQ(InUse(), baseline_in_use_);
}

TEST_F(SyncTest, VendorPathCarriesAtMost253BodyBytes) {
  ASSERT_EQ(BTM_OpenUIPC(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  const size_t before = IpcCommands().size();
  std::vector<UINT8> body(254, 0x05);
  // The event takes 2 bytes and an HCI command carries at most 255 parameter bytes, which leaves
  // 253 for the body; 254 is refused before anything is sent.
  EXPECT_FALSE(BTM_IpcSend(254, body.data()));
  EXPECT_TRUE(Traced("btm_uipc_send:msglen=254, too long for VSC"));
  EXPECT_TRUE(BTM_IpcSend(253, body.data()));
  Run();
  const std::vector<Bytes> sent = IpcCommands();
  ASSERT_EQ(sent.size(), before + 1);
  // 2 event bytes and 253 body bytes. The first two are the event 0x9005 that BTM_IpcSend puts in
  // front, low byte first.
  EXPECT_EQ(sent.back().size(), 255u);
  EXPECT_EQ(sent.back()[0], 0x05);
  EXPECT_EQ(sent.back()[1], 0x90);

  // A prepared buffer too long for the command is released, not sent.
  auto* p_buf = static_cast<BT_HDR*>(GKI_getbuf(400));
  *p_buf = BT_HDR{BT_IPC_APP_EVT, 254, 0, 0};
  // TRUE although nothing goes out: the result says the buffer was taken over, so the caller must
  // not free it afterwards.
  EXPECT_TRUE(BTM_IpcSendBuf(p_buf));
  Run();
  EXPECT_EQ(IpcCommands().size(), before + 1);
  EXPECT_EQ(InUse(), baseline_in_use_);
}

// The first number names the handler, 0 for AppHandler and 1 for RoutingHandler. The second is the
// first body byte for the former and the IPC event for the latter. It is global because the
// handlers have no context argument, so a test clears it before use.
std::vector<std::pair<UINT8, UINT16>> app_msgs;
// The body starts offset bytes after the header. The handler owns the buffer and has to free it,
// or the pool count at the end of the test no longer matches.
void AppHandler(UINT8, BT_HDR* p) {
  app_msgs.push_back({0, reinterpret_cast<UINT8*>(p + 1)[p->offset]});
  GKI_freebuf(p);
}
void RoutingHandler(UINT8, BT_HDR* p) {
  app_msgs.push_back({1, p->event});
  GKI_freebuf(p);
}

TEST_F(SyncTest, LightStackMessagesAreDispatchedByEvent) {
  ASSERT_EQ(BTM_OpenUIPC(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  app_msgs.clear();
  BTM_RegIpcEvtHandler(AppHandler);
  BTM_RegRTIpcEvtHandler(RoutingHandler);
  // Trace text: the type word, then text up to its NUL or the end of the body.
  controller_->LightStackSend(BT_IPC_TRACE_EVT, {0x00, 0x00, 0x00, 0x00, 'h', 'i', 0, 'x'});
  controller_->LightStackSend(BT_IPC_TRACE_EVT, {0x00, 0x00, 0x00, 0x00, 'n', 'o', 'n', 'u', 'l'});
  // The first body byte decides where an application event goes: 0x12 and 0x29 reach AppHandler,
  // while 0x13 goes to the routing handler, which also gets the routing data event.
  controller_->LightStackSend(BT_IPC_APP_EVT, {0x12});
  controller_->LightStackSend(BT_IPC_APP_EVT, {0x29});
  controller_->LightStackSend(BT_IPC_APP_EVT, {0x13});
  controller_->LightStackSend(BT_IPC_RT_DATA_EVT, {0x01, 0x02});
  // An event without a receiver leaves a trace line and its buffer is freed.
  controller_->LightStackSend(0x9004, {0x01});
  Run();
  EXPECT_TRUE(Traced("[LITE] hi"));
  EXPECT_TRUE(Traced("[LITE] nonul"));
  EXPECT_TRUE(Traced("Unknown IPC Event, 0x9004"));
  EXPECT_EQ(app_msgs, (std::vector<std::pair<UINT8, UINT16>>{
                          {0, 0x12}, {0, 0x29}, {1, BT_IPC_APP_EVT}, {1, BT_IPC_RT_DATA_EVT}}));
  // The handlers are kept outside the fixture, so they are taken out again; that also sets up the
  // case below, where the dispatcher itself has to free the message.
  BTM_RegIpcEvtHandler(nullptr);
  BTM_RegRTIpcEvtHandler(nullptr);
  controller_->LightStackSend(BT_IPC_APP_EVT, {0x01});  // no handler: freed
  Run();
  EXPECT_EQ(InUse(), baseline_in_use_);
  testsupport::CheckCapture(capture_path_);
}

// The light stack's binary trace records (IPC event 0x9009) go to the RAM trace's output hook and
// are freed; in the product that hook does nothing. A record cut short is dropped with a line.
std::vector<std::pair<UINT16, std::vector<UINT32>>> bin_records;
// Copies the values out, so the later comparison does not rely on args outliving the call.
void BinHook(UINT8, UINT8, UINT16 id, const tBTTRC_ARG* args, int count) {
  std::vector<UINT32> values;
  for (int i = 0; i < count; ++i) values.push_back(args[i].value);
  bin_records.push_back({id, values});
}

TEST_F(SyncTest, LightStackTraceRecordsAreConsumed) {
  ASSERT_EQ(BTM_OpenUIPC(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  bin_records.clear();
  // Four bytes of time stamp, layer 10, type 4, id 0x0118, then 0x14 for one argument of kind 1,
  // whose single value byte is 0x3F.
  controller_->LightStackSend(BT_IPC_BIN_TRACE_EVT, {0, 0, 0, 1, 10, 4, 0x01, 0x18, 0x14, 0x3F});
  Run();
  EXPECT_EQ(InUse(), baseline_in_use_) << "consumed without the output hook";
  bttrc_set_output_hook(BinHook);
  controller_->LightStackSend(BT_IPC_BIN_TRACE_EVT, {0, 0, 0, 1, 10, 4, 0x01, 0x18, 0x14, 0x3F});
  // 0x18 announces one argument of kind 2, which needs two value bytes, but the record ends there
  // after 9 bytes. It must not reach the hook.
  controller_->LightStackSend(BT_IPC_BIN_TRACE_EVT, {0, 0, 0, 1, 10, 4, 0x01, 0x19, 0x18});
  Run();
  bttrc_set_output_hook(nullptr);
  EXPECT_EQ(bin_records, (std::vector<std::pair<UINT16, std::vector<UINT32>>>{{0x0118, {0x3F}}}));
  EXPECT_TRUE(Traced("BTTRC_HdlIpcEvt: record of 9 bytes cut short, dropped"));
  EXPECT_FALSE(Traced("Unknown IPC Event, 0x9009"));
  EXPECT_EQ(InUse(), baseline_in_use_);
}

TEST_F(SyncTest, AShortVendorAnswerIsNoMessage) {
  ASSERT_EQ(BTM_OpenUIPC(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  // {0x1A, one byte}: the event would need two.
  rewrite_ = nullptr;
  events_.push_back({0xFF, 0x02, 0x1A, 0x08});
  // Here even the first byte of the event is missing. Both answers have to be ignored without
  // touching the state or keeping a buffer.
  events_.push_back({0xFF, 0x01, 0x1A});
  Run();
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_IPC_OPEN);
  EXPECT_EQ(InUse(), baseline_in_use_);
}

// Each waiting state's time-out: the code the requester gets and where the machine rests.
TEST_F(SyncTest, EachWaitingStateTimesOutWithItsCode) {
  // reach brings the machine into the waiting state and leaves it there, code is the status of the
  // final report, and rest is the state after the time-out.
  struct Case {
    const char* what;
    std::function<void(SyncTest&)> reach;
    UINT8 code;
    UINT8 rest;
  };
  const std::vector<Case> cases = {
      {"W4_OPEN_SWITCH",
       [](SyncTest& t) {
         // With the open unanswered, the machine cannot leave the opening state. The next row
         // waits for the same answer, but without a switch pending, and gets a different code.
         t.Lite().script().silent_events.insert(BT_IPC_OPEN_CLOSE_EVT);
         BTM_SyncStack(BTM_SYNC_OP_VSC, Requester);
       },
       BTM_SYNC_FAIL_OPEN, BTM_SYNC_ST_IDLE},
      {"W4_OPEN",
       [](SyncTest& t) {
         t.Lite().script().silent_events.insert(BT_IPC_OPEN_CLOSE_EVT);
         BTM_OpenUIPC(BTM_SYNC_OP_VSC, Requester);
       },
       BTM_SYNC_FAIL_TIMEOUT, BTM_SYNC_ST_IDLE},
      {"W4_SYNC_LIGHT waiting for the requester",
       [](SyncTest&) { BTM_SyncStack(BTM_SYNC_OP_VSC, Requester); }, BTM_SYNC_FAIL_REQUESTER,
       BTM_SYNC_ST_IDLE},
      {"W4_SYNC_LIGHT synchronising",
       [](SyncTest& t) {
         // The stream gives AVDTP a message to send; its answer is silenced, so the machine waits
         // for the layer and not for the requester.
         btm_sync_seams.avdt_scb_from_handle = OneStream;
         t.Lite().script().silent_events.insert(BT_IPC_AVDT_SYNC_EVT);
         BTM_SyncStack(BTM_SYNC_OP_VSC, Requester);
         t.Run();
         tBTM_SYNC_LAYER_PARAMS params{BTM_SYNC_OP_VSC, {}, {1}};
         BTM_SyncBtaRsp(0, &params);
       },
       BTM_SYNC_FAIL_LAYER_SYNC, BTM_SYNC_ST_IDLE},
      {"W4_RESYNC",
       [](SyncTest& t) {
         btm_sync_seams.avdt_scb_from_handle = OneStream;
         t.SwitchToLight();
         // Silenced only after SwitchToLight(), which needs the answer to the same event to reach
         // LIGHT_ACTIVE.
         t.Lite().script().silent_events.insert(BT_IPC_AVDT_SYNC_EVT);
         BTM_SyncStack(BTM_SYNC_OP_RESYNC, Requester);
         t.Run();
         tBTM_SYNC_LAYER_PARAMS params{BTM_SYNC_OP_RESYNC, {}, {1}};
         BTM_SyncBtaRsp(0, &params);
       },
       BTM_SYNC_FAIL_RESYNC_TOUT, BTM_SYNC_ST_LIGHT_ACTIVE},
      {"W4_SYNC_FULL waiting for the requester",
       [](SyncTest& t) {
         btm_sync_seams.avdt_scb_from_handle = OneStream;
         t.SwitchToLight();
         // The requester never answers the way back, so the machine returns to LIGHT_ACTIVE: the
         // light stack stays in charge.
         BTM_SyncStack(BTM_SYNC_OP_BACK_VSC, Requester);
       },
       BTM_SYNC_FAIL_REQUESTER, BTM_SYNC_ST_LIGHT_ACTIVE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row gets a fresh device, so no script, state or running timer carries over. For the
    // first row this Stop() ends the device that the framework's own SetUp() started.
    Stop();
    SetUp();
    c.reach(*this);
    Run();
    // Reaching the state may already have produced reports, such as the switched event; only those
    // of the time-out are to count.
    reports_.clear();
    // Two ticks must leave the wait alone and the third must end it, which pins the time-out at 3
    // seconds from both sides.
    Tick(2);
    EXPECT_TRUE(reports_.empty()) << "ended before its 3 s";
    Tick(1);
    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(reports_.back(), (Report{BTM_SYNC_EVT_FINISHED, c.code}));
    EXPECT_EQ(btm_sync_state(), c.rest);
    // The next round begins with Stop() and not TearDown(), so the observer and the seams,
    // OneStream among them, are taken back here.
    SetTraceObserver(nullptr);
    btm_sync_seams_reset();
  }
}

TEST_F(SyncTest, RequesterErrorRestoresTheTransportOnTheVendorPath) {
  ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_VSC, Requester), BTM_CMD_STARTED);
  Run();
  ASSERT_EQ(btu_cb.transport_state, BTU_LITE_STACK_ACTIVE);
  // A status other than 0 is the requester's refusal; no layer parameters are needed with it.
  BTM_SyncBtaRsp(1, nullptr);
  Run();
  EXPECT_EQ(reports_.back(), (Report{BTM_SYNC_EVT_FINISHED, BTM_SYNC_FAIL_REQUESTER}));
  EXPECT_EQ(btu_cb.transport_state, BTU_FULL_STACK_ACTIVE);
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_IDLE);
}

// ----- The UIPC path: the light stack behind channel 1 ------------------------------------------

// Answers IPC messages with the controller's light stack, and relays the HCI commands and ACL
// data that travel over IPC once HCI runs there to the controller itself.
SyncTest* uipc_peer_test = nullptr;
BOOLEAN UipcPeer(const UINT8* p_msg, UINT16 len) {
  BT_HDR hdr;
  // Copied rather than cast, since a byte pointer gives no promise of the alignment BT_HDR needs.
  std::memcpy(&hdr, p_msg, BT_HDR_SIZE);
  const UINT8* p = p_msg + BT_HDR_SIZE + hdr.offset;
  if (hdr.event == BT_EVT_TO_LM_HCI_CMD || hdr.event == BT_EVT_TO_LM_HCI_ACL) {
    uipc_peer_test->Ctrl().HostWrite(hdr.event == BT_EVT_TO_LM_HCI_CMD ? sim::kH4Command : sim::kH4Acl, p,
                                           hdr.len);
    return TRUE;
  }
  // No answer means that the script silenced the event or has nothing to say; the message still
  // counts as taken, hence TRUE.
  auto answer = uipc_peer_test->Lite().Answer(hdr.event, p, hdr.len);
  if (!answer) return TRUE;
  std::vector<UINT8> msg(BT_HDR_SIZE + answer->body.size());
  const BT_HDR rsp{answer->event, static_cast<UINT16>(answer->body.size()), 0, 0};
  std::memcpy(msg.data(), &rsp, BT_HDR_SIZE);
  std::memcpy(msg.data() + BT_HDR_SIZE, answer->body.data(), answer->body.size());
  // The answer goes back as header and body with offset 0, delivered from within the send call
  // itself, so the host can receive it before its own send has returned.
  return UIPC_LoopbackReceive(msg.data(), static_cast<UINT16>(msg.size()));
}

TEST_F(SyncTest, SwitchOverTheUipcPathSwitchesTheTransport) {
  uipc_peer_test = this;
  UIPC_SetLoopbackPeer(UipcPeer);
  ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_UIPC, Requester), BTM_CMD_STARTED);
  Run();
  EXPECT_EQ(btm_get_ipc_path(), BTM_IPC_PATH_UIPC);
  // Nothing went out as a vendor command, so the open request travelled over channel 1.
  EXPECT_TRUE(IpcCommands().empty());
  // The light stack was told the switching state before the switch command went out.
  const auto& got = Lite().received();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].event, BT_IPC_OPEN_CLOSE_EVT);
  EXPECT_EQ(got[1].event, BT_IPC_TRANSPORT_EVT_ID);
  EXPECT_EQ(got[1].body, (Bytes{0x00, BTU_TRANSPORT_SWITCHING}));
  ASSERT_EQ(SentCommands(HCI_VSC_TRANSPORT_SWITCH).size(), 1u);
  // The last four bytes are the line speed, low byte first: 00 10 0E 00 is 0x000E1000, or 921600.
  EXPECT_EQ(SentCommands(HCI_VSC_TRANSPORT_SWITCH)[0], (Bytes{0x28, 0x00, 0x00, 0x10, 0x0E, 0x00}));
  EXPECT_TRUE(btu_cb.hci_over_ipc);
  EXPECT_EQ(reports_, (std::vector<Report>{{BTM_SYNC_EVT_SWITCHED, 0}}));

  // No stream is listed, so there is nothing for AVDTP to hand over and the switch can finish with
  // the release of the transport.
  tBTM_SYNC_LAYER_PARAMS params{BTM_SYNC_OP_UIPC, {}, {}};
  BTM_SyncBtaRsp(0, &params);
  Run();
  // The release command travelled over IPC; the light stack holds the transport now.
  EXPECT_EQ(SentCommands(HCI_VSC_TRANSPORT_RELEASE).size(), 1u);
  EXPECT_EQ(Lite().transport_state(), BTU_LITE_STACK_ACTIVE);
  EXPECT_EQ(btu_cb.transport_state, BTU_LITE_STACK_ACTIVE);
  EXPECT_EQ(reports_.back(), (Report{BTM_SYNC_EVT_FINISHED, 0}));
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_LIGHT_ACTIVE);
  EXPECT_EQ(InUse(), baseline_in_use_);
  testsupport::CheckCapture(capture_path_);
}

TEST_F(SyncTest, EqualLineSpeedsSwitchWithSpeedZero) {
  uipc_peer_test = this;
  UIPC_SetLoopbackPeer(UipcPeer);
  // Set before the request, as the speeds go into the switch command. When both are the same, its
  // four speed bytes are zero.
  btm_sync_set_line_speeds(115200, 115200);
  ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_UIPC, Requester), BTM_CMD_STARTED);
  Run();
  ASSERT_EQ(SentCommands(HCI_VSC_TRANSPORT_SWITCH).size(), 1u);
  EXPECT_EQ(SentCommands(HCI_VSC_TRANSPORT_SWITCH)[0], (Bytes{0x28, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(SyncTest, UipcOpenNeedsExactlyFiveStreams) {
  uipc_peer_test = this;
  UIPC_SetLoopbackPeer(UipcPeer);
  // Four streams fail the open here with the same code as on the vendor path.
  Lite().script().streams = 4;
  ASSERT_EQ(BTM_OpenUIPC(BTM_SYNC_OP_UIPC, Requester), BTM_CMD_STARTED);
  Run();
  EXPECT_EQ(reports_.back(), (Report{BTM_SYNC_EVT_FINISHED, BTM_SYNC_FAIL_OPEN}));
  EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_IDLE);
  // The path is closed: channel 1 can be opened again.
  EXPECT_TRUE(UIPC_Open(UIPC_CH_ID_LOOPBACK, FreeAll));
}

TEST_F(SyncTest, SwitchCommandFailureOrSilenceReportsCode2) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "status 0x0C");
    Stop();
    SetUp();
    uipc_peer_test = this;
    UIPC_SetLoopbackPeer(UipcPeer);
    // An error status ends the switch as soon as it arrives, while a missing answer has to run
    // into the time-out; both must give the same code and the same clean-up.
    if (silent)
      controller_->faults().silent_opcodes.insert(HCI_VSC_TRANSPORT_SWITCH);
    else
      controller_->faults().status_for_opcode[HCI_VSC_TRANSPORT_SWITCH] = 0x0C;
    ASSERT_EQ(BTM_SyncStack(BTM_SYNC_OP_UIPC, Requester), BTM_CMD_STARTED);
    Run();
    if (silent) {
      reports_.clear();
      Tick(2);
      EXPECT_TRUE(reports_.empty()) << "the switch waits its 3 s";
      Tick(1);
    }
    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(reports_.back(), (Report{BTM_SYNC_EVT_FINISHED, BTM_SYNC_FAIL_SWITCH}));
    EXPECT_EQ(btm_sync_state(), BTM_SYNC_ST_IDLE);
    // The command flow is free again and the path closed.
    EXPECT_EQ(btu_cb.transport_state, BTU_FULL_STACK_ACTIVE);
    EXPECT_FALSE(btu_cb.hci_over_ipc);
    // The path query still names UIPC after the close, so it does not tell whether a path is open.
    // The successful UIPC_Open below does.
    EXPECT_EQ(btm_get_ipc_path(), BTM_IPC_PATH_UIPC);
    EXPECT_TRUE(UIPC_Open(UIPC_CH_ID_LOOPBACK, FreeAll));
    SetTraceObserver(nullptr);
    // The loop goes on with Stop() and SetUp(), which leave the peer and the channel just opened
    // in place, so both are removed here.
    UIPC_SetLoopbackPeer(nullptr);
    UIPC_Close(UIPC_CH_ID_ALL);
  }
}

}  // namespace
}  // namespace devctl_test
