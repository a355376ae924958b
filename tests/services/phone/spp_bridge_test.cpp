// The serial-port bridge without its sockets: the companion's frames, the data-gateway call-outs
// and their write path against a recording port, and the commands against recording stack calls
// and connections, on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bta/dg/bta_dg_co.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/clock.h"
#include "os/sync.h"
#include "services/phone/spp_bridge.h"
#include "services/phone/spp_dg_co.h"
#include "services/phone/spp_frames.h"
#include "stack/rfcomm/port_api.h"

namespace {

// Wraps the text in 8 marker bytes, a 4-byte big-endian length of the JSON alone and a 4-byte
// trailer, so a frame is 16 bytes longer than its JSON. The 55-byte disconnect text gives 71 bytes
// with a length field of 00 00 00 37.
std::string Frame(const std::string& json) {
  std::string f = "6N110000";
  const size_t n = json.size();
  for (int shift : {24, 16, 8, 0}) f += static_cast<char>((n >> shift) & 0xFF);
  return f + json + "6N11";
}

SppFrameAction Inspect(const std::string& block) {
  return SppInspectFrame(reinterpret_cast<const UINT8*>(block.data()), block.size());
}

// ----- Companion frames ----------------------------------------------------------------------------

TEST(SppFramesTest, RecognisedByExactLengthAndJson) {
  // The total lengths matter as much as the text: both disconnect frames are 71 bytes, both
  // auto-reconnect-on frames 72, and the unpair and auto-reconnect-off frames 73. Changing a
  // character count here moves a frame out of the length under which it is recognised.
  const std::string disconnect_a = R"({"metadata":[{"action":"disconnect"}],"msg_type":"bsp"})";
  const std::string disconnect_b = R"({"msg_type":"bsp","metadata":[{"action":"disconnect"}]})";
  const std::string on_a = R"({"msg_type":"auto_reconnect","metadata":{"enable":true}})";
  const std::string on_b = R"({"metadata":{"enable":true},"msg_type":"auto_reconnect"})";
  const std::string unpair_a = R"({"metadata":[{"action":"unpair"}],"msg_type":"bluetooth"})";
  const std::string unpair_b = R"({"msg_type":"bluetooth","metadata":[{"action":"unpair"}]})";
  const std::string off_a = R"({"msg_type":"auto_reconnect","metadata":{"enable":false}})";
  const std::string off_b = R"({"metadata":{"enable":false},"msg_type":"auto_reconnect"})";
  // A block of `total` bytes whose text at offset 12 begins like a filters message.
  auto filters = [](size_t total) { return "6N11ABCDEFGH" + std::string(R"({"msg_type":"filters")") + std::string(total - 33, ' '); };
  struct Case {
    const char* name;
    std::string block;
    SppFrameAction action;
  };
  // The one-byte-off rows show that a recognised text at the wrong length does nothing, and the
  // row with a space is cut to 71 bytes to show that the right length with altered text does
  // nothing either. For filters messages the accepted totals run from 34 to 199 with a hole at 71,
  // 72 and 73, the lengths of the exact messages above. The fixed part of such a block is 33
  // bytes, so 33 is a block with no padding at all.
  const Case cases[] = {
      {"disconnect", Frame(disconnect_a), SppFrameAction::kDisconnect},
      {"disconnect, other key order", Frame(disconnect_b), SppFrameAction::kDisconnect},
      {"disconnect one byte longer", Frame(disconnect_a) + "x", SppFrameAction::kNone},
      {"disconnect one byte shorter", Frame(disconnect_a).substr(0, 70), SppFrameAction::kNone},
      {"disconnect with a space", Frame(R"({"metadata": [{"action":"disconnect"}],"msg_type":"bsp"})").substr(0, 71),
       SppFrameAction::kNone},
      {"auto-reconnect on", Frame(on_a), SppFrameAction::kAutoReconnectOn},
      {"auto-reconnect on, other order", Frame(on_b), SppFrameAction::kAutoReconnectOn},
      {"unpair", Frame(unpair_a), SppFrameAction::kUnpair},
      {"unpair, other order", Frame(unpair_b), SppFrameAction::kUnpair},
      {"auto-reconnect off", Frame(off_a), SppFrameAction::kAutoReconnectOff},
      {"auto-reconnect off, other order", Frame(off_b), SppFrameAction::kAutoReconnectOff},
      {"auto-reconnect off, 74 bytes", Frame(off_a) + "x", SppFrameAction::kNone},
      {"filters 34", filters(34), SppFrameAction::kSettings},
      {"filters 33", filters(33), SppFrameAction::kNone},
      {"filters 70", filters(70), SppFrameAction::kSettings},
      {"filters 71", filters(71), SppFrameAction::kNone},
      {"filters 72", filters(72), SppFrameAction::kNone},
      {"filters 73", filters(73), SppFrameAction::kNone},
      {"filters 74", filters(74), SppFrameAction::kSettings},
      {"filters 199", filters(199), SppFrameAction::kSettings},
      {"filters 200", filters(200), SppFrameAction::kNone},
      // A frame the stack delivered in two blocks: neither half is a message.
      {"first half", Frame(disconnect_a).substr(0, 40), SppFrameAction::kNone},
      {"second half", Frame(disconnect_a).substr(40), SppFrameAction::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Inspect(c.block), c.action);
  }
}

TEST(SppFramesTest, SettingsUnpairQueryAndDefaultBytes) {
  // The input is 12 header bytes, 22 of JSON and 4 of trailer, which makes the 38. Bytes 4 to 11
  // come back as eight '0' characters whatever they held, while the JSON and the trailer are kept.
  const std::string settings = SppSettingsFrame(reinterpret_cast<const UINT8*>("6N11ABCDEFGH{\"msg_type\":\"filters\"}6N11"), 38);
  EXPECT_EQ(settings, "6N1100000000{\"msg_type\":\"filters\"}6N11");
  const std::string query = SppUnpairQuery();
  // 42 is 8 marker bytes, 4 length bytes, 26 of JSON and 4 of trailer; the 26 is the 0x1A in the
  // length field.
  ASSERT_EQ(query.size(), 42u);
  EXPECT_EQ(query.substr(0, 8), "6N110000");
  // The explicit count of 4 is needed because the expected bytes begin with NULs, at which a plain
  // C string would end.
  EXPECT_EQ(query.substr(8, 4), std::string("\x00\x00\x00\x1A", 4));
  EXPECT_EQ(query.substr(12), R"({"query":[{"category":3}]}6N11)");
  EXPECT_EQ(SppDefaultSettingsFrame(),
            R"(6N1100000000{"msg_type":"filters","metadata":[{"phonecall":true},{"sms":true},{"calendar":true}]}6N11)");
  EXPECT_EQ(SppDefaultSettingsFrame().size(), 101u);
}

// ----- Call-outs and the write path --------------------------------------------------------------

constexpr UINT16 kPort = 7;

// What the fake port functions record and supply. The writer thread and the test's thread both
// reach it in WriteAndPull, so the fakes take the mutex for each access.
struct Port {
  os::Mutex mu;
  os::CondVar cv;
  std::vector<std::string> written;  // each PORT_Write's bytes
  // WriteAndPull takes one off for each pull it makes, while the total below only grows, so a test
  // can still count the signals after they have been answered.
  int rx_ready = 0;                  // bta_dg_ci_rx_ready calls not yet pulled
  int rx_ready_total = 0;
  std::deque<std::string> to_read;
  std::vector<std::string> delivered;  // what reached the data callback, one entry per call
};
// The port calls are plain functions with no context argument, so they find the running test's
// record here. It is set in SetUp and must stay set until the last call-out that may reach a fake
// has returned.
Port* g_port = nullptr;

// The payload starts `offset` bytes after the header, not directly behind it.
UINT8* Data(BT_HDR* p) { return reinterpret_cast<UINT8*>(p + 1) + p->offset; }

// Hands over one queued block per call in a fresh GKI buffer that then belongs to the caller. An
// empty queue is still a success, with a null buffer, and that is how the reader learns that there
// is nothing more.
int FakeRead(UINT16, BT_HDR** pp_buf) {
  std::lock_guard<os::Mutex> lock(g_port->mu);
  *pp_buf = nullptr;
  if (g_port->to_read.empty()) return PORT_SUCCESS;
  const std::string b = g_port->to_read.front();
  g_port->to_read.pop_front();
  auto* p = static_cast<BT_HDR*>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + 20 + b.size())));
  // A non-zero offset makes the tests catch a reader that takes the payload from right behind the
  // header; the 20 bytes are included in the size requested above.
  p->offset = 20;
  p->len = static_cast<UINT16>(b.size());
  std::memcpy(Data(p), b.data(), b.size());
  *pp_buf = p;
  return PORT_SUCCESS;
}
// Takes over the buffer as the real port write does: the bytes are copied out first, then the
// buffer is freed, so the caller must not touch it afterwards.
int FakeWrite(UINT16, BT_HDR* p_buf) {
  std::lock_guard<os::Mutex> lock(g_port->mu);
  g_port->written.emplace_back(reinterpret_cast<char*>(Data(p_buf)), p_buf->len);
  GKI_freebuf(p_buf);
  return PORT_SUCCESS;
}
void FakeClearError(UINT16) {}
// Counts the signal and wakes the thread in WriteAndPull that waits to play the stack's part. It
// pulls nothing itself, so a write whose signal goes unanswered stays staged.
void FakeRxReady(UINT16) {
  std::lock_guard<os::Mutex> lock(g_port->mu);
  ++g_port->rx_ready;
  ++g_port->rx_ready_total;
  g_port->cv.notify_all();
}
void Delivered(const UINT8* p, UINT16 len) {
  std::lock_guard<os::Mutex> lock(g_port->mu);
  g_port->delivered.emplace_back(reinterpret_cast<const char*>(p), len);
}

// Runs the real call-outs with the four port functions replaced by the fakes and a virtual clock
// in place of the system one. Both the record and the clock are members, so the globals pointing
// at them have to be cleared before the fixture goes away.
class SppCallOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    GKI_unlock();
    os::SetClock(&clock_);
    g_port = &port_;
    btui_cfg_set_defaults();
    btapp_dg_install_call_outs();
    spp_dg_port = {FakeRead, FakeWrite, FakeClearError, FakeRxReady};
    bta_dg_co_set_data_cback(Delivered);
  }
  void TearDown() override {
    // Closes the client's port while the fakes and the record are still in place, because the
    // reset of the port functions and the clearing of g_port below would leave a later call with
    // nothing to work on. Tests that opened another application's port close that one themselves.
    bta_dg_co.bta_dg_co_close(kPort, BTAPP_DG_CLIENT_APP_ID);
    bta_dg_co_set_data_cback(nullptr);
    spp_dg_port_reset();
    bta_dg_co_reset();
    btui_cfg_set_defaults();
    g_port = nullptr;
    os::SetClock(nullptr);
  }
  // Writes `bytes` on a thread while this one plays the stack: each receive-ready is answered by a
  // pull of `mtu` bytes. The lengths the port got, in order.
  std::vector<size_t> WriteAndPull(const std::string& bytes, UINT16 mtu) {
    bta_dg_co.bta_dg_co_open(kPort, BTAPP_DG_CLIENT_APP_ID, BTA_DG_SPP_SERVICE_ID, mtu);
    // The write runs on its own thread because it does not return until its chunks have been
    // pulled, and the pulling is done by this thread. The length is passed as 16 bits, so `bytes`
    // must stay below 65536.
    std::thread writer(
        [&] { bta_zel_dg_ci_rx_ready(reinterpret_cast<const UINT8*>(bytes.data()), static_cast<UINT16>(bytes.size())); });
    size_t pulled = 0;
    while (pulled < bytes.size()) {
      {
        // The lock lives only in this inner block. The pull that follows ends in FakeWrite, which
        // takes the same mutex, so holding it across the call would deadlock.
        std::unique_lock<os::Mutex> lock(port_.mu);
        port_.cv.wait(lock, [&] { return port_.rx_ready > 0; });
        --port_.rx_ready;
      }
      bta_dg_co.bta_dg_co_rx_path(kPort, BTAPP_DG_CLIENT_APP_ID, mtu);
      std::lock_guard<os::Mutex> lock(port_.mu);
      // Relies on each pull causing one port write. The sum of their sizes ends the loop, so a
      // chunk that went missing would leave this thread waiting rather than fail a check.
      pulled += port_.written.back().size();
    }
    writer.join();
    std::vector<size_t> lengths;
    std::string all;
    for (const std::string& w : port_.written) {
      lengths.push_back(w.size());
      all += w;
    }
    // The pieces are joined and compared with the input, which catches lost, repeated or reordered
    // chunks. The record is not cleared first, so this helper can be used once per test.
    EXPECT_EQ(all, bytes);
    return lengths;
  }

  os::VirtualClock clock_;
  Port port_;
};

// Since 7 is odd, the values repeat only after 256 bytes, and chunks of the sizes used here start
// differently: with 310-byte chunks the first starts with 1 and the second with 123. Swapped or
// repeated chunks therefore show up in a comparison.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

TEST_F(SppCallOutTest, AWriteIsStagedInChunksEachPulledBeforeTheNext) {
  // The frame size of 990 is larger than the staging limit, so the limit of 310 decides: 310 + 310
  // + 80 = 700. One receive-ready signal per chunk gives the three counted below.
  EXPECT_EQ(WriteAndPull(Pattern(700), 990), (std::vector<size_t>{310, 310, 80}));
  EXPECT_EQ(port_.rx_ready_total, 3);
}

TEST_F(SppCallOutTest, ASmallerFrameSizeStagesChunksOfThatSizeAndLosesNothing) {
  // Here the frame size is below 310 and decides the chunk size: five chunks of 127 make 635 and
  // the last carries the remaining 65.
  EXPECT_EQ(WriteAndPull(Pattern(700), 127), (std::vector<size_t>{127, 127, 127, 127, 127, 65}));
}

TEST_F(SppCallOutTest, AWriteWithoutAnOpenPortIsDropped) {
  std::vector<std::string> lines;
  static std::vector<std::string>* s_lines = &lines;
  SppStackSetLogObserver([](const char* line) { s_lines->push_back(line); });
  const UINT8 data[3] = {1, 2, 3};
  bta_zel_dg_ci_rx_ready(data, 3);
  // The port opened and closed again: its handle is gone with it.
  bta_dg_co.bta_dg_co_open(kPort, BTAPP_DG_CLIENT_APP_ID, BTA_DG_SPP_SERVICE_ID, 990);
  bta_dg_co.bta_dg_co_close(kPort, BTAPP_DG_CLIENT_APP_ID);
  bta_zel_dg_ci_rx_ready(data, 3);
  SppStackSetLogObserver(nullptr);
  int dropped = 0;
  // Each matching line adds one. The two expected are the write before the port was first opened
  // and the write after it was closed; neither may signal the stack.
  for (const std::string& l : lines) dropped += l == "SPPStack:Write[ERR]:NULL g_port_handle";
  EXPECT_EQ(dropped, 2);
  EXPECT_EQ(port_.rx_ready_total, 0);
}

TEST_F(SppCallOutTest, AChunkNobodyPullsEndsTheWriteAfterAHundredPolls) {
  bta_dg_co.bta_dg_co_open(kPort, BTAPP_DG_CLIENT_APP_ID, BTA_DG_SPP_SERVICE_ID, 990);
  const std::string bytes = Pattern(700);
  testing::internal::CaptureStdout();
  // The ticket is taken in the capture list, which is evaluated on this thread before the new one
  // starts. The clock thus knows of the writer before the stepping loop below first asks it, and
  // that loop cannot finish before the writer has begun.
  std::thread writer([&, ticket = clock_.AddParticipant()] {
    os::BindParticipant(ticket);
    bta_zel_dg_ci_rx_ready(reinterpret_cast<const UINT8*>(bytes.data()), static_cast<UINT16>(bytes.size()));
    os::EndParticipant(ticket, nullptr);
  });
  // Time moves each time the writer waits for its chunk to be pulled, until it gives up.
  while (clock_.StepWhenQuiet()) {
  }
  writer.join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "SPPStack:Write[ERR]: Write no response from stack after retry = 100 times\n");
  // A hundred polls took 100 ms of virtual time, so the writer sleeps 1 ms per poll.
  EXPECT_EQ(clock_.NowMs(), 100u);
  EXPECT_EQ(port_.rx_ready_total, 1);  // only the first chunk was staged
}

TEST_F(SppCallOutTest, EveryReceivedBlockReachesTheBridgeWholeInOneCall) {
  bta_dg_co.bta_dg_co_open(kPort, BTAPP_DG_CLIENT_APP_ID, BTA_DG_SPP_SERVICE_ID, 990);
  // The 500-byte block is larger than the 310 bytes used for staging writes, which shows that the
  // limit does not apply to what is received. A single call empties the queue, reading until
  // FakeRead returns no buffer.
  port_.to_read = {Pattern(500), "hello"};
  bta_dg_co.bta_dg_co_tx_path(kPort, BTAPP_DG_CLIENT_APP_ID);
  EXPECT_EQ(port_.delivered, (std::vector<std::string>{Pattern(500), "hello"}));
  EXPECT_TRUE(port_.written.empty());
}

TEST_F(SppCallOutTest, LoopBackEchoesToThePhoneAndNothingToTheBridge) {
  btui_cfg.spp_loopback = 1;
  btui_cfg.spp_senddata = 1;  // loop-back wins
  bta_dg_co.bta_dg_co_open(kPort, BTAPP_DG_CLIENT_APP_ID, BTA_DG_SPP_SERVICE_ID, 990);
  port_.to_read = {"one", "two"};
  bta_dg_co.bta_dg_co_tx_path(kPort, BTAPP_DG_CLIENT_APP_ID);
  // Two queued blocks raise a single receive-ready signal, yet both are held: the two pulls below
  // return one block each, in the order they came.
  EXPECT_EQ(port_.rx_ready_total, 1);
  bta_dg_co.bta_dg_co_rx_path(kPort, BTAPP_DG_CLIENT_APP_ID, 990);
  bta_dg_co.bta_dg_co_rx_path(kPort, BTAPP_DG_CLIENT_APP_ID, 990);
  EXPECT_EQ(port_.written, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(port_.delivered.empty());
  // Another service's connection keeps the normal path.
  bta_dg_co.bta_dg_co_close(kPort, BTAPP_DG_CLIENT_APP_ID);
  bta_dg_co.bta_dg_co_open(kPort, BTAPP_DG_DUN_APP_ID, BTA_DG_DUN_SERVICE_ID, 990);
  port_.to_read = {"three"};
  bta_dg_co.bta_dg_co_tx_path(kPort, BTAPP_DG_DUN_APP_ID);
  EXPECT_EQ(port_.delivered, (std::vector<std::string>{"three"}));
  bta_dg_co.bta_dg_co_close(kPort, BTAPP_DG_DUN_APP_ID);
}

TEST_F(SppCallOutTest, GeneratedDataFillsEachPullWithTheNextPattern) {
  btui_cfg.spp_senddata = 1;
  bta_dg_co.bta_dg_co_open(kPort, BTAPP_DG_CLIENT_APP_ID, BTA_DG_SPP_SERVICE_ID, 100);
  // Opening the port is enough to raise the first signal in this mode; no data has to be queued.
  EXPECT_EQ(port_.rx_ready_total, 1);
  bta_dg_co.bta_dg_co_rx_path(kPort, BTAPP_DG_CLIENT_APP_ID, 100);
  bta_dg_co.bta_dg_co_rx_path(kPort, BTAPP_DG_CLIENT_APP_ID, 100);
  // Each pull is filled to the 100 bytes asked for with one repeated value, 0 for the first and 1
  // for the second.
  EXPECT_EQ(port_.written, (std::vector<std::string>{std::string(100, '\0'), std::string(100, '\1')}));
}


// ----- Commands ------------------------------------------------------------------------------------

namespace bridge {

// Everything the bridge does to the outside, kept in separate lists. Order is recorded within a
// list but not between lists, so a test can't tell from here whether a stack call came before a
// notification.
struct Recorded {
  os::Mutex mu;
  std::vector<std::string> calls;   // stack calls, in order
  std::vector<std::string> notify;  // messages on the notification connection, as hex
  std::vector<std::string> answers;  // on the command connection, as hex
  std::vector<std::string> lines;
  bool hfp_open = false;
  // When this is false, AcceptNotify uses up its whole time-out on the clock and then fails.
  bool accept_ok = true;
  bool open_answers = true;   // the gateway reports the open it was asked for
  bool close_answers = true;
  std::string greeting;  // what the phone sends the moment the link opens
};
Recorded* g_rec = nullptr;

std::string Hex(const std::string& bytes) {
  static const char* const kDigits = "0123456789ABCDEF";
  // The bytes are read as unsigned so that a value of 0x80 or more gives table indices from 0 to
  // 15 instead of negative ones.
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

void Call(const std::string& c) {
  std::lock_guard<os::Mutex> lock(g_rec->mu);
  g_rec->calls.push_back(c);
}

constexpr UINT16 kClientHandle = 4;

// Reports an open link to the bridge as the stack would, under the stack lock. The handle is the
// same for each application, so the application id is what tells two links apart.
void FireOpen(UINT8 app_id = BTAPP_DG_CLIENT_APP_ID) {
  tBTA_DG d{};
  d.open.handle = kClientHandle;
  d.open.service = BTA_DG_SPP_SERVICE_ID;
  d.open.app_id = app_id;
  GkiStackLock stack;
  sppserver_btui_dg_cback(BTA_DG_OPEN_EVT, &d);
}

// Also usable when no link is open, as the tests do to return to a known state. It closes nothing
// in the gateway, it only delivers the event.
void FireClose(UINT8 app_id) {
  tBTA_DG d{};
  d.close.handle = kClientHandle;
  d.close.app_id = app_id;
  GkiStackLock stack;
  sppserver_btui_dg_cback(BTA_DG_CLOSE_EVT, &d);
}

class FakeIo : public SppBridgeIo {
 public:
  bool AcceptNotify(uint32_t timeout_ms) override {
    Call("accept " + std::to_string(timeout_ms));
    // Sleeps on the installed clock, so a 30-second wait costs no real time but is visible to a
    // test that compares clock readings.
    if (!g_rec->accept_ok) os::GetClock().SleepMs(timeout_ms);
    return g_rec->accept_ok;
  }
  bool SendNotify(const std::string& m) override {
    std::lock_guard<os::Mutex> lock(g_rec->mu);
    g_rec->notify.push_back(Hex(m));
    return true;
  }
  bool SendAnswer(const std::string& m) override {
    std::lock_guard<os::Mutex> lock(g_rec->mu);
    g_rec->answers.push_back(Hex(m));
    return true;
  }
};

std::string Addr(const BD_ADDR a) {
  // Seventeen characters for six two-digit groups with colons, and the terminating NUL.
  char t[18];
  std::snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return t;
}

// Puts recording functions in place of the bridge's stack calls. The answers come back inside the
// call itself: the open or close event arrives before DgOpen or DgClose returns, so the bridge
// must also notice an answer that came before it started waiting.
void InstallFakes() {
  spp_bridge_stack.DgEnable = [](tBTA_DG_CBACK*) { Call("enable"); };
  spp_bridge_stack.DgDisable = [] { Call("disable"); };
  spp_bridge_stack.DgListen = [](UINT8 service, UINT8, const char*, UINT8 app_id) {
    Call("listen " + std::to_string(service) + " app " + std::to_string(app_id));
  };
  spp_bridge_stack.DgOpen = [](const BD_ADDR a, UINT8 service, UINT8, const char*, UINT8 app_id) {
    Call("open " + Addr(a) + " service " + std::to_string(service) + " app " + std::to_string(app_id));
    if (g_rec->open_answers) FireOpen();
    // The greeting follows the open event directly, still inside DgOpen. The bridge therefore
    // holds phone data before it has had a chance to answer the OPEN command.
    if (g_rec->open_answers && !g_rec->greeting.empty()) {
      GkiStackLock stack;
      spp_recv_cback(reinterpret_cast<const UINT8*>(g_rec->greeting.data()), static_cast<UINT16>(g_rec->greeting.size()));
    }
  };
  spp_bridge_stack.DgClose = [](UINT16 h) {
    Call("close " + std::to_string(h));
    if (g_rec->close_answers) FireClose(BTAPP_DG_CLIENT_APP_ID);
  };
  spp_bridge_stack.DgShutdown = [](UINT16 h) { Call("shutdown " + std::to_string(h)); };
  spp_bridge_stack.HfpOpen = []() -> BOOLEAN { return g_rec->hfp_open ? TRUE : FALSE; };
  spp_bridge_stack.HsClose = [] { Call("hs close"); };
  spp_bridge_stack.Write = [](const UINT8* p, UINT16 len) {
    Call("write " + std::to_string(len) + " " + Hex(std::string(reinterpret_cast<const char*>(p), len)));
  };
  spp_bridge_stack.DisconnectPhone = [] { Call("disconnect phone"); };
  spp_bridge_stack.ReportPhoneUnpair = [] { Call("report unpair"); };
}

// Runs the bridge with its sender thread against the fakes. Work that may wait on the clock goes
// through Pump, and Take then returns what was recorded and clears it, so that each expectation
// covers just one step.
class SppBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GKI_init();
    GKI_unlock();
    os::SetClock(&clock_);
    g_rec = &rec_;
    btui_cfg_set_defaults();
    btapp_dg_install_call_outs();
    // Has to come before SppBridgeEnableStack, which already calls the gateway functions.
    InstallFakes();
    SppSetLogObserver([](const char* line) {
      std::lock_guard<os::Mutex> lock(g_rec->mu);
      g_rec->lines.push_back(line);
    });
    SppBridgeEnableStack();
    SppBridgeStart(&io_);
    // Drops the enable and listen calls made by the start-up, so each test begins with empty
    // lists.
    Take();
  }
  void TearDown() override {
    // The bridge is stopped first because its sender uses io_ and the record; g_rec may be cleared
    // only once nothing can call a fake.
    SppBridgeStop();
    SppBridgeDisableStack();
    SppSetLogObserver(nullptr);
    spp_bridge_stack_reset();
    bta_dg_co_reset();
    g_rec = nullptr;
    os::SetClock(nullptr);
  }
  // Runs `f` on a thread, moving time to each deadline while it runs; then lets the sender send
  // everything it was given.
  template <typename F>
  void Pump(F f) {
    // Set after the flush, so time keeps moving until the last message and the pause after it are
    // done. The time a test measures around a command therefore includes that pause.
    std::atomic<bool> done{false};
    std::thread t([&, ticket = clock_.AddParticipant()] {
      os::BindParticipant(ticket);
      f();
      SppBridgeFlushNotifications();
      done = true;
      os::EndParticipant(ticket, nullptr);
    });
    while (!done) {
      // Nothing to step to means that the worker is still running or has just finished, so this
      // thread gives way and looks again.
      if (!clock_.StepWhenQuiet()) std::this_thread::yield();
    }
    t.join();
  }
  void Command(const std::string& bytes) {
    Pump([&] { sppserver_process_command(reinterpret_cast<const UINT8*>(bytes.data()), bytes.size()); });
  }
  void FromPhone(const std::string& block) {
    Pump([&] {
      // The stack lock is held only for the delivery and goes when the lambda ends. Pump then
      // flushes the sender without it.
      GkiStackLock stack;
      spp_recv_cback(reinterpret_cast<const UINT8*>(block.data()), static_cast<UINT16>(block.size()));
    });
  }
  // What happened since the last Take: "calls / notify / answers", lists joined by ",".
  std::string Take() {
    std::lock_guard<os::Mutex> lock(rec_.mu);
    auto join = [](std::vector<std::string>& v) {
      std::string s;
      for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
      v.clear();
      return s;
    };
    // A close that also drops the hands-free link reads "close 4,hs close / 07 / ": two stack
    // calls, one notification and an empty answer list.
    const std::string out = join(rec_.calls) + " / " + join(rec_.notify) + " / " + join(rec_.answers);
    rec_.lines.clear();
    return out;
  }
  void Connect() {
    FireOpen();
    Take();
  }

  os::VirtualClock clock_;
  Recorded rec_;
  FakeIo io_;
};

const std::string kAddr = "AA:BB:CC:DD:EE:FF";

TEST_F(SppBridgeTest, TheStackSideEnablesAndListensForTheConfiguredServices) {
  // SetUp has already enabled the stack side with the default services, so it is taken down and
  // enabled again with the chosen mask.
  SppBridgeStop();
  SppBridgeDisableStack();
  Take();
  btui_cfg.supported_services = BTUI_SERVICE_SPP | BTUI_SERVICE_FAX;
  SppBridgeEnableStack();
  EXPECT_EQ(Take(), "enable,listen 1 app 0,listen 3 app 2 /  / ");
  // Leaves the bridge running, the state in which TearDown expects to find it.
  SppBridgeStart(&io_);
}

TEST_F(SppBridgeTest, EveryCodeOnTheCommandPort) {
  // Kept apart from the address text because a hex escape in a literal takes in all hex digits
  // that follow: "\x03AA" would be read as one escape.
  const std::string c3 = "\x03";
  struct Case {
    const char* name;
    bool hfp;
    bool connected;
    std::string bytes;
    std::string expected;  // calls / notify / answers
  };
  // In most rows the first byte of a reply gives the outcome: OPEN (03) yields 04 or 05,
  // pairconnect (0B) 0C or 0D, and the query (12) 13 or 14. Pairconnect and unpair reply on the
  // command connection, the others on the notification connection, and a write gets no reply. The
  // enable row builds its byte with a count because the literal "\0" would convert to an empty
  // string.
  const Case cases[] = {
      {"enable", false, false, std::string(1, '\0'), "accept 30000 / 01 / "},
      {"open without hands-free", false, false, c3 + kAddr, " / 05 / "},
      {"open before any enable: service 0", true, false, c3 + kAddr,
       "open AA:BB:CC:DD:EE:FF service 0 app 3 / 04 / "},
      {"open when connected", true, true, c3 + kAddr, " / 04 / "},
      {"open, one- and two-digit groups", true, false, c3 + "a:B:c:D:e:F", "open 0A:0B:0C:0D:0E:0F service 0 app 3 / 04 / "},
      {"open, short address", true, false, c3 + "AA:BB:CC:DD:EE", " / 05 / "},
      {"open, bad digit", true, false, c3 + "AA:BB:CC:DD:EE:FG", " / 05 / "},
      {"open, no address", true, false, c3, " / 05 / "},
      {"close when not connected", false, false, "\x06", " / 07 / "},
      {"close when connected", true, true, "\x06", "close 4,hs close / 07 / "},
      {"write when connected", true, true, "\x0Ahello", "write 5 68656C6C6F /  / "},
      {"write when not connected", true, false, "\x0Ahello", " /  / "},
      {"pairconnect without hands-free", false, false, "\x0B" + kAddr, " /  / 0D"},
      {"pairconnect", true, false, "\x0B" + kAddr, "open AA:BB:CC:DD:EE:FF service 1 app 3 /  / 0C"},
      {"pairconnect, bad address", true, false, "\x0B" "AA:BB", " /  / 0D"},
      {"unpair when connected", true, true, "\x0E",
       "write 42 364E313130303030" "0000001A" + Hex(R"({"query":[{"category":3}]}6N11)") + " /  / 0F"},
      {"unpair when not connected", true, false, "\x0E", " /  / 0F"},
      {"get settings", false, false, "\x10", " / 11" + Hex(SppDefaultSettingsFrame()) + " / "},
      {"query, connected", true, true, "\x12", " /  / 13"},
      {"query, not connected", true, false, "\x12", " /  / 14"},
      {"enable-NG is never a command", true, true, "\x02", " /  / "},
      {"code 19", true, true, "\x13", " /  / "},
      {"code 0x80", true, true, "\x80", " /  / "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings each row to the same start. The close may record a hands-free close if the row before
    // left hfp_open set, which is why the lists are emptied afterwards and the row's own value is
    // set last.
    FireClose(BTAPP_DG_CLIENT_APP_ID);
    {
      GkiStackLock stack;
      // Makes the service id independent of the rows before; the OPEN rows expect service 0,
      // whereas pairconnect opens service 1.
      btapp_dg_cb.app[BTAPP_DG_CLIENT_APP_ID].service_id = 0;
    }
    if (c.connected) Connect();
    rec_.hfp_open = false;
    Take();
    rec_.hfp_open = c.hfp;
    Command(c.bytes);
    EXPECT_EQ(Take(), c.expected);
  }
}

TEST_F(SppBridgeTest, WaitsEndAfterTheirTimeOuts) {
  struct Case {
    const char* name;
    std::string bytes;
    bool connected;
    std::string expected;
    uint64_t waited_ms;
  };
  const Case cases[] = {
      // No client on the notification port: logged, and the bridge serves commands again.
      {"enable", std::string(1, '\0'), false, "accept 30000 /  / ", 30000},
      // The others count the 20 ms gap after their message too.
      {"open", "\x03" + kAddr, false, "open AA:BB:CC:DD:EE:FF service 0 app 3 / 05 / ", 30020},
      {"pairconnect", "\x0B" + kAddr, false, "open AA:BB:CC:DD:EE:FF service 1 app 3 /  / 0D", 5020},
      {"close", "\x06", true, "close 4 / 08 / ", 30020},
  };
  // With the hands-free link open the commands pass that check and really start waiting. None of
  // the fakes then answers, so each wait can end only by its time-out.
  rec_.hfp_open = true;
  rec_.accept_ok = rec_.open_answers = rec_.close_answers = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Connect delivers the open event directly, so it works although open_answers is false.
    if (c.connected) Connect();
    const uint64_t start = clock_.NowMs();
    Command(c.bytes);
    EXPECT_EQ(Take(), c.expected);
    // The comparison can be exact because virtual time jumps from deadline to deadline: 5020 is a
    // wait of 5000 ms and the 20 ms pause.
    EXPECT_EQ(clock_.NowMs() - start, c.waited_ms);
  }
}

TEST_F(SppBridgeTest, PhoneBlocksUpTo339BytesAreForwardedLargerOnesDropped) {
  FromPhone(std::string(339, 'x'));
  FromPhone(std::string(340, 'y'));
  std::lock_guard<os::Mutex> lock(rec_.mu);
  ASSERT_EQ(rec_.notify.size(), 1u);
  // The notification is the code 09 followed by the block, so the largest forwarded message is 340
  // bytes.
  EXPECT_EQ(rec_.notify[0], "09" + Hex(std::string(339, 'x')));
}

// A phone that writes the moment its link opens: the OPEN's answer goes out before what it sent,
// and what it sent is not lost; an OPEN that fails holds nothing back.
TEST_F(SppBridgeTest, DataFromAPhoneThatWritesAtOnceFollowsTheOpenAnswer) {
  rec_.hfp_open = true;
  rec_.greeting = "hi";
  Command("\x03" + kAddr);
  // The code 04 comes first and then 09 with "hi" (68 69), although the text reached the bridge
  // before the command could answer.
  EXPECT_EQ(Take(), "open AA:BB:CC:DD:EE:FF service 0 app 3 / 04,096869 / ");
  FireClose(BTAPP_DG_CLIENT_APP_ID);
  Take();
  rec_.open_answers = false;
  Command("\x03" + kAddr);
  Take();
  // The failed OPEN must have ended the holding back, or this block would stay queued and the list
  // would be empty.
  FromPhone("late");
  EXPECT_EQ(Take(), " / 096C617465 / ");
}

TEST_F(SppBridgeTest, CompanionMessagesActBeforeTheyAreForwarded) {
  const std::string disconnect = Frame(R"({"msg_type":"bsp","metadata":[{"action":"disconnect"}]})");
  FromPhone(disconnect);
  EXPECT_EQ(Take(), "disconnect phone / 09" + Hex(disconnect) + " / ");
  const std::string unpair = Frame(R"({"metadata":[{"action":"unpair"}],"msg_type":"bluetooth"})");
  FromPhone(unpair);
  // The unpair is reported before the phone is disconnected, and the frame is still passed on to
  // the client afterwards.
  EXPECT_EQ(Take(), "report unpair,disconnect phone / 09" + Hex(unpair) + " / ");
  FromPhone(Frame(R"({"msg_type":"auto_reconnect","metadata":{"enable":false}})"));
  EXPECT_EQ(spp_auto_reconnect_enabled(), 0);
  FromPhone(Frame(R"({"metadata":{"enable":true},"msg_type":"auto_reconnect"})"));
  EXPECT_EQ(spp_auto_reconnect_enabled(), 1);
  // A filters message becomes the settings frame; one of 72 bytes does not.
  const std::string filters = Frame(R"({"msg_type":"filters","metadata":[{"sms":false}]})");
  FromPhone(filters);
  FromPhone(Frame(R"({"msg_type":"filters","metadata":[{"sms":true},{"x":1}]})"));
  Take();
  Command("\x10");
  std::string expected = filters;
  // Bytes 4 to 11, here four '0' characters and the binary length, all become '0' characters. The
  // second filters frame is 72 bytes, a length not taken as settings, so the first one is still
  // what the command returns.
  expected.replace(4, 8, "00000000");
  EXPECT_EQ(Take(), " / 11" + Hex(expected) + " / ");
}

// The sender pauses after each message on the clock; a stop with the clock standing still (as at
// the end of a simulated run) still ends it.
TEST_F(SppBridgeTest, TheStopEndsTheSendersPauseWithoutTimeMoving) {
  {
    GkiStackLock stack;
    spp_recv_cback(reinterpret_cast<const UINT8*>("x"), 1);
  }
  // Waits in real time for the first notification and steps no clock, so the sender is left facing
  // a pause that cannot run out by itself.
  for (;;) {
    {
      std::lock_guard<os::Mutex> lock(rec_.mu);
      if (!rec_.notify.empty()) break;
    }
    std::this_thread::yield();
  }
  // If the stop waited for the pause to run out, the test would hang here. TearDown calls it once
  // more on the stopped bridge.
  SppBridgeStop();
  EXPECT_EQ(Take(), " / 0978 / ");
}

TEST_F(SppBridgeTest, AnyGatewayCloseClosesTheHandsFreeLinkWhenItIsOpen) {
  Connect();
  rec_.hfp_open = true;
  // A close of another application's link leaves the bridge's link open.
  FireClose(BTAPP_DG_SPP_APP_ID);
  // Two states are checked: SppBridgeConnected follows the client application's link, while
  // spp_link_open_now stays true as long as one application has a link open.
  EXPECT_TRUE(SppBridgeConnected());
  EXPECT_TRUE(spp_link_open_now());
  FireClose(BTAPP_DG_CLIENT_APP_ID);
  // Both closes drop the hands-free link, including the one for the other application, because
  // hfp_open stays true in the fake.
  EXPECT_EQ(Take(), "hs close,hs close /  / ");
  EXPECT_FALSE(SppBridgeConnected());
  EXPECT_FALSE(spp_link_open_now());
  // With two links open, the link flag goes only with the last of them.
  FireOpen(BTAPP_DG_SPP_APP_ID);
  Connect();
  FireClose(BTAPP_DG_CLIENT_APP_ID);
  EXPECT_TRUE(spp_link_open_now());
  FireClose(BTAPP_DG_SPP_APP_ID);
  EXPECT_FALSE(spp_link_open_now());
  Take();
  rec_.hfp_open = false;
  FireClose(BTAPP_DG_CLIENT_APP_ID);
  EXPECT_EQ(Take(), " /  / ");
}

TEST_F(SppBridgeTest, DisconnectByCommandClosesOnlyAConnectedLink) {
  // Called directly rather than through Pump, since neither call has to wait for the clock.
  sppserver_disconnect_by_command();
  EXPECT_EQ(Take(), " /  / ");
  Connect();
  sppserver_disconnect_by_command();
  // The handle is the one FireOpen reported. No "hs close" follows because hfp_open is false here,
  // and the client gets no notification.
  EXPECT_EQ(Take(), "close 4 /  / ");
}

}  // namespace bridge

}  // namespace
