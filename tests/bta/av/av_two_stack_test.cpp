// The BTA AV source on A (the stack node's av-source role, av_role.cpp) against the AVDTP test sink
// on B (avdt-sink with its A2DP record), each in its own process on hub time: A opens, starts,
// streams 200 media packets that B checks one by one (payload type 0x60, sequence and time stamps
// without a gap), stops with suspend and closes. A's capture shows the start's flush time-out and
// its return to infinite. In a second run A reconfigures the started stream instead of stopping it:
// the stream is suspended and reconfigured in place. With the controller-side light stack switched
// in, A's controller's light stack takes the stream's start, stop and clean-up; with the multimedia
// light stack (the node's far end of UIPC channel 1), two streams to B are synchronised with it
// before each open is reported. A third run reads A's records and EIR.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

using testsupport::Bytes;

namespace {

constexpr uint16_t kWriteAutoFlushTimeout = 0x0C28;
constexpr int kPackets = 200;
constexpr uint16_t kLightStackCommand = 0xFC8B;
constexpr uint16_t kIpcL2capSync = 0x9003;
constexpr uint16_t kIpcApp = 0x9005;
constexpr uint16_t kIpcAvdtpSync = 0x9006;

// The bodies of the IPC messages of `event` that a host sent to its light stack, in order.
std::vector<Bytes> IpcSent(const testsupport::Capture& capture, uint16_t event) {
  std::vector<Bytes> out;
  for (const Bytes& params : capture.SentCommands(kLightStackCommand)) {
    if (params.size() >= 2 && (params[0] | (params[1] << 8)) == event) out.emplace_back(params.begin() + 2, params.end());
  }
  return out;
}

// The lines of a trace that contain `what`, from there to the line's end (the trace file has
// Windows line ends there).
std::vector<std::string> TraceLines(const std::string& text, const std::string& what) {
  std::vector<std::string> out;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    out.push_back(text.substr(at, text.find_first_of("\r\n", at) - at));
  return out;
}

std::string CidText(uint16_t cid) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", cid);
  return text;
}

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

class AvTwoStackTest : public ::testing::Test {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  testsupport::TempFolder dir_{"av-two-stack-" +
                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_F(AvTwoStackTest, SourceOpensStartsStreamsAndSuspendsOnStop) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink", "--a2dp-record", "1"}),
      Node({"--role", "av-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--packets",
            std::to_string(kPackets)}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);

  EXPECT_EQ(a.GetInt("register_status"), 0);
  EXPECT_EQ(a.GetInt("open_status"), 0);
  EXPECT_EQ(a.GetInt("open_starting"), 0);
  EXPECT_EQ(a.GetInt("start_status"), 0);
  EXPECT_EQ(a.GetInt("start_initiator"), 1);
  EXPECT_EQ(a.GetInt("given"), kPackets);
  EXPECT_EQ(a.GetInt("suspend_status"), 0);
  EXPECT_EQ(a.GetInt("suspend_initiator"), 1);
  EXPECT_EQ(a.GetInt("close_evt"), 1);
  EXPECT_EQ(a.GetInt("delay"), 1500);
  // ENABLE, REGISTER, OPEN, START, SUSPEND, CLOSE, in that order and nothing else.
  EXPECT_EQ(a.Get("events"), "0,1,2,4,15,3");

  EXPECT_EQ(b.GetInt("config_ind"), 1);
  EXPECT_EQ(b.GetInt("open_ind"), 1);
  EXPECT_EQ(b.GetInt("start_ind"), 1);
  EXPECT_EQ(b.GetInt("media"), kPackets);
  EXPECT_EQ(b.GetInt("media_bad"), 0);
  EXPECT_EQ(b.GetInt("first_seq"), 0);
  EXPECT_EQ(b.GetInt("last_seq"), kPackets - 1);
  EXPECT_EQ(b.GetInt("suspend_ind"), 1);
  EXPECT_EQ(b.GetInt("close_ind"), 1);

  // Flush time-out: 120 ms (192 slots) while streaming, infinite (0) once stopped.
  const testsupport::Capture capture(Capture(1));
  std::vector<uint16_t> timeouts;
  for (const testsupport::Bytes& params : capture.SentCommands(kWriteAutoFlushTimeout)) {
    ASSERT_EQ(params.size(), 4u);
    timeouts.push_back(static_cast<uint16_t>(params[2] | (params[3] << 8)));
  }
  EXPECT_EQ(timeouts, (std::vector<uint16_t>{192, 0}));
  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
}

TEST_F(AvTwoStackTest, ReconfigurationOfAStartedStreamSuspendsAndReconfiguresInPlace) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink", "--a2dp-record", "1"}),
      Node({"--role", "av-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--packets", "20",
            "--reconfig", "1"}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("reconfig_status"), 0);
  // No SUSPEND_EVT: the suspend belongs to the reconfiguration.
  EXPECT_EQ(a.Get("events"), "0,1,2,4,14,3");
  EXPECT_EQ(b.GetInt("media"), 20);
  EXPECT_EQ(b.GetInt("media_bad"), 0);
  EXPECT_EQ(b.GetInt("suspend_ind"), 1);
  EXPECT_EQ(b.GetInt("reconfig_ind"), 1);
  EXPECT_EQ(b.GetInt("close_ind"), 1);
  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
}

// A switches to its controller's light stack (vendor path) before it opens. The open is
// synchronised without a sync request (the controller-side light stack needs none), BTM gets
// status 3 with the stream's channel, and the open is reported when the resynchronisation ends; start, stop and clean-up go to the light stack as application
// messages naming the media channel, and each application event comes with its answer. The
// suspend reaches B only after the light stack's stop answer. A stop answer for a channel no
// stream has, pushed by the light stack meanwhile, is traced and dropped.
TEST_F(AvTwoStackTest, ControllerLightStackTakesStartStopAndCleanUpOfTheStream) {
  constexpr uint64_t kInjectMs = 6000;
  constexpr uint16_t kStrangerCid = 0x0099;
  const std::string trace = dir_.File("a.trace");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  harness.At(kInjectMs, [](stacklink::RunControl& run) {
    run.hub().controller(1).LightStackSend(kIpcApp, {14, kStrangerCid & 0xFF, kStrangerCid >> 8});
  });
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink", "--a2dp-record", "1"}),
      Node({"--role", "av-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--dm", "1", "--lite",
            "2", "--packets", "0", "--stop-at-ms", std::to_string(kInjectMs + 1000), "--trace", trace}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("switch_status"), 0);
  EXPECT_EQ(a.GetInt("open_status"), 0);
  EXPECT_EQ(a.GetInt("start_status"), 0);
  EXPECT_EQ(a.GetInt("start_initiator"), 1);
  EXPECT_LT(a.GetInt("start_ms"), static_cast<long long>(kInjectMs));
  EXPECT_EQ(a.GetInt("suspend_status"), 0);
  EXPECT_EQ(a.GetInt("suspend_initiator"), 1);
  EXPECT_EQ(a.GetInt("back_status"), 0);
  // No STOP_EVT (the stop belongs to the suspend) and nothing for the stranger's answer.
  EXPECT_EQ(a.Get("events"), "0,1,2,4,15,3");
  EXPECT_EQ(b.GetInt("start_ind"), 1);
  EXPECT_EQ(b.GetInt("suspend_ind"), 1);
  EXPECT_EQ(b.GetInt("close_ind"), 1);
  const std::string text = testsupport::ReadFile(trace);
  EXPECT_NE(text.find("Cannot find SCB for lcid=0x99 from BTC Lite"), std::string::npos);

  const testsupport::Capture capture(Capture(1));
  // The open's resynchronisation hands the media channel and the stream to the light stack.
  const std::vector<Bytes> l2c = IpcSent(capture, kIpcL2capSync);
  ASSERT_FALSE(l2c.empty());
  const std::vector<Bytes> app = IpcSent(capture, kIpcApp);
  ASSERT_EQ(app.size(), 3u);
  const uint16_t cid = static_cast<uint16_t>(app[0][1] | (app[0][2] << 8));
  EXPECT_NE(cid, 0);
  const uint8_t lo = cid & 0xFF, hi = cid >> 8;
  // Start (channel, MTU), stop (channel), clean-up (channel, MTU): no sync request in this mode.
  ASSERT_EQ(app[0].size(), 5u);
  EXPECT_EQ(app[0][0], 11);
  EXPECT_EQ(app[1], (Bytes{13, lo, hi}));
  ASSERT_EQ(app[2].size(), 5u);
  EXPECT_EQ(app[2][0], 15);
  EXPECT_EQ((Bytes{app[2][1], app[2][2]}), (Bytes{lo, hi}));
  EXPECT_FALSE(IpcSent(capture, kIpcAvdtpSync).empty());
  // BTM's answers: the switch's (no stream), the open's (status 3 with the stream's channel) and
  // the switch back's.
  EXPECT_EQ(TraceLines(text, "l2c_sync_request dir="),
            (std::vector<std::string>{"l2c_sync_request dir=3,lcid=(0x0000,0x0000)",
                                      "l2c_sync_request dir=3,lcid=(" + CidText(cid) + ",0x0000)",
                                      "l2c_sync_request dir=5,lcid=(0x0000,0x0000)"}));
  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
}

// The IPC messages a host sent to its multimedia light stack (the node's far end of UIPC channel 1),
// from the role's "EVNT:body" list.
std::vector<std::pair<uint16_t, Bytes>> LiteMessages(const std::string& text) {
  std::vector<std::pair<uint16_t, Bytes>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    Bytes body;
    for (size_t i = 5; i + 1 < item.size(); i += 2) body.push_back(static_cast<uint8_t>(std::stoi(item.substr(i, 2), nullptr, 16)));
    out.emplace_back(static_cast<uint16_t>(std::stoi(item.substr(0, 4), nullptr, 16)), body);
    at = end + 1;
  }
  return out;
}

// A switches to the multimedia light stack (UIPC channel 1) and opens two streams to B's two SBC
// sinks. The second open asks the light stack to synchronise both streams, one 19-byte request
// each in index order, and BTM gets one answer naming both media channels; OPEN_EVT comes only once
// the resynchronisation has ended. Start, stop and clean-up go to the light stack per stream, named
// by index, and the stop's suspend reaches B for both streams.
TEST_F(AvTwoStackTest, MultimediaLightStackSynchronisesBothOpenStreams) {
  constexpr uint8_t kSyncRequest = 0, kMmStart = 2, kMmStop = 4, kMmCleanUp = 6;
  constexpr size_t kIndexAt = 5, kCidAt = 8;
  const std::string trace = dir_.File("a.trace");
  const std::string b_addr = stacklink::StackHarness::ControllerAddress(0);
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink", "--a2dp-record", "1", "--sbc-sinks", "2"}),
      Node({"--role", "av-source", "--peer", b_addr, "--peer2", b_addr, "--dm", "1", "--lite", "1", "--packets", "0",
            "--trace", trace}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("sink:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("switch_status"), 0);
  EXPECT_EQ(a.GetInt("open_status"), 0);
  EXPECT_EQ(a.GetInt("open2_status"), 0);
  EXPECT_EQ(a.Get("start_list"), "65:0:1,66:0:1");
  EXPECT_EQ(a.GetInt("back_status"), 0);
  EXPECT_EQ(a.Get("events"), "0,1,1,2,2,4,4,15,15,3,3");
  EXPECT_EQ(b.GetInt("open_ind"), 2);
  EXPECT_EQ(b.GetInt("start_ind"), 2);
  EXPECT_EQ(b.GetInt("suspend_ind"), 2);

  const auto msgs = LiteMessages(a.Get("lite_msgs"));
  // The AV source's messages by opcode, with where each came.
  std::map<uint8_t, std::vector<std::pair<size_t, Bytes>>> app;
  for (size_t i = 0; i < msgs.size(); ++i)
    if (msgs[i].first == kIpcApp && !msgs[i].second.empty()) app[msgs[i].second[0]].emplace_back(i, msgs[i].second);
  // The first open syncs its stream; the second both, in index order.
  const auto& sync = app[kSyncRequest];
  ASSERT_EQ(sync.size(), 3u);
  for (const auto& [at, body] : sync) EXPECT_EQ(body.size(), 19u);
  EXPECT_EQ(sync[0].second[kIndexAt], 0);
  EXPECT_EQ(sync[1].second[kIndexAt], 0);
  EXPECT_EQ(sync[2].second[kIndexAt], 1);
  const auto cid_of = [&](const Bytes& body) { return static_cast<uint16_t>(body[kCidAt] | (body[kCidAt + 1] << 8)); };
  const uint16_t cid0 = cid_of(sync[1].second), cid1 = cid_of(sync[2].second);
  EXPECT_EQ(cid_of(sync[0].second), cid0);
  EXPECT_NE(cid0, cid1);
  // One answer per synchronisation reaches BTM: the switch's (no stream), each open's (status 2
  // with the open streams' channels) and the switch back's.
  const std::string text = testsupport::ReadFile(trace);
  EXPECT_EQ(TraceLines(text, "l2c_sync_request dir="),
            (std::vector<std::string>{"l2c_sync_request dir=0,lcid=(0x0000,0x0000)",
                                      "l2c_sync_request dir=2,lcid=(" + CidText(cid0) + ",0x0000)",
                                      "l2c_sync_request dir=2,lcid=(" + CidText(cid0) + "," + CidText(cid1) + ")",
                                      "l2c_sync_request dir=4,lcid=(0x0000,0x0000)"}));
  // Each OPEN_EVT came once the light stack had answered the resynchronisation's last request
  // (the AVDTP streams' marker state), after the open's sync requests.
  const std::string open_at = a.Get("open_lite_at");
  const size_t comma = open_at.find(',');
  ASSERT_NE(comma, std::string::npos) << open_at;
  const size_t opened[] = {std::stoul(open_at.substr(0, comma)), std::stoul(open_at.substr(comma + 1))};
  for (const size_t n : opened) {
    ASSERT_GT(n, 0u);
    ASSERT_LE(n, msgs.size());
    EXPECT_EQ(msgs[n - 1].first, kIpcAvdtpSync);
    EXPECT_EQ(msgs[n - 1].second.at(0), 12);
  }
  EXPECT_LT(sync[0].first, opened[0]);
  EXPECT_LE(opened[0], sync[1].first);
  EXPECT_LT(sync[2].first + 1, opened[1]);
  // Start (index, open count, codec record, suspending), stop and clean-up, per stream.
  ASSERT_EQ(app[kMmStart].size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Bytes& start = app[kMmStart][i].second;
    ASSERT_EQ(start.size(), 22u);
    EXPECT_EQ(start[1], i);
    EXPECT_EQ(start[2], 2);
  }
  EXPECT_EQ(app[kMmStop].size(), 2u);
  for (const auto& [at, body] : app[kMmStop]) EXPECT_EQ(body.size(), 3u);
  EXPECT_EQ(app[kMmCleanUp].size(), 2u);
  for (const auto& [at, body] : app[kMmCleanUp]) EXPECT_EQ(body.size(), 5u);
  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
}

// A registers with target, controller, vendor, metadata and delay reporting and opens nothing; B
// reads every record of A's public browse group. tshark reads the A2DP source record and both
// remote-control records from A's answers, and A's last EIR lists the A2DP source.
TEST_F(AvTwoStackTest, RecordsAndEirNameTheSourceAndBothRemoteControlRoles) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "sdp-client", "--peer", stacklink::StackHarness::ControllerAddress(1), "--searches", "browse",
            "--start-ms", "2000"}),
      Node({"--role", "av-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--dm", "1",
            "--features", "0x044B", "--open", "0"}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("client:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(a.GetInt("register_status"), 0);
  EXPECT_EQ(b.GetInt("browse_status"), 0);
  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
#ifdef _WIN32
  return;  // the analysers' decoding is read natively only
#endif
  // Per record, keyed by its first UUID (the service class): what tshark reads from A's answers.
  const std::string cap = Capture(1);
  // SupportedFeatures put together from the bits tshark names.
  const std::vector<std::pair<const char*, int>> tg_bits = {
      {"category_1", 0}, {"category_2", 1}, {"category_3", 2},        {"category_4", 3}, {"settings", 4},
      {"group_navigation", 5}, {"browsing", 6}, {"multiple_player", 7}, {"cover_art", 8}};
  const std::vector<std::pair<const char*, int>> ct_bits = {{"category_1", 0}, {"category_2", 1},
                                                            {"category_3", 2}, {"category_4", 3},
                                                            {"browsing", 6},   {"cover_art_get_image", 8},
                                                            {"cover_art_get_linked_thumbnail", 9}};
  std::vector<std::string> fields = {"btsdp.data_element.value.uuid_16", "btsdp.service_name"};
  for (const auto& bit : tg_bits)
    fields.push_back(std::string("btsdp.service.avrcp.tg.supported_features.") + bit.first);
  for (const auto& bit : ct_bits)
    fields.push_back(std::string("btsdp.service.avrcp.ct.supported_features.") + bit.first);
  std::vector<std::string> read = fields;
  read.insert(read.end(), {"btsdp.pdu", "bthci_cmd.opcode", "btcommon.eir_ad.entry.uuid_16"});
  const testsupport::TsharkPackets packets(cap, read);
  const std::vector<std::vector<std::string>> columns = packets.Columns("btsdp.pdu == 0x05", fields);
  const std::vector<std::string>& uuids = columns[0];
  const std::vector<std::string>& names = columns[1];
  const auto features = [&](size_t first, const std::vector<std::pair<const char*, int>>& bits) {
    std::vector<int> value(uuids.size(), 0);
    for (size_t b = 0; b < bits.size(); ++b) {
      const std::vector<std::string>& set = columns[first + b];
      for (size_t i = 0; i < set.size() && i < value.size(); ++i)
        if (set[i] == "1") value[i] |= 1 << bits[b].second;
    }
    return value;
  };
  const std::vector<int> tg = features(2, tg_bits);
  const std::vector<int> ct = features(2 + tg_bits.size(), ct_bits);
  struct Record {
    std::string uuids, name;
    int tg = 0, ct = 0;
  };
  std::map<std::string, Record> records;
  ASSERT_EQ(names.size(), uuids.size());
  for (size_t i = 0; i < uuids.size(); ++i)
    records[uuids[i].substr(0, uuids[i].find(','))] = {uuids[i], names[i], tg[i], ct[i]};
  ASSERT_EQ(records.count("0x110a"), 1u);
  ASSERT_EQ(records.count("0x110c"), 1u);
  ASSERT_EQ(records.count("0x110e"), 1u);
  EXPECT_EQ(records["0x110a"].name, "Audio Source");
  EXPECT_EQ(records["0x110c"].name, "AVRC Target");
  EXPECT_EQ(records["0x110c"].tg, 0x00F1);
  EXPECT_EQ(records["0x110e"].name, "AVRC Controller");
  EXPECT_EQ(records["0x110e"].uuids.substr(0, 13), "0x110e,0x110f");
  EXPECT_EQ(records["0x110e"].ct, 0x0042);
  // A's EIR: the three classes join the list as AV registers, and leave it when AV is disabled.
  EXPECT_EQ(packets.Fields("bthci_cmd.opcode == 0x0c52", "btcommon.eir_ad.entry.uuid_16"),
            (std::vector<std::string>{"0x1200", "0x110c,0x1200", "0x110c,0x110e,0x1200", "0x110a,0x110c,0x110e,0x1200",
                                      "0x110a,0x110c,0x110e,0x1200", "0x110a,0x110c,0x1200", "0x110c,0x1200",
                                      "0x1200"}));
}

// B opens only the signalling channel (a discovery) and holds it 20 s with no stream: A reports the
// link pending 8 s after it came and every 8 s after that, until B closes it.
TEST_F(AvTwoStackTest, SignallingLinkWithNoStreamIsReportedPendingEveryEightSeconds) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-source", "--peer", stacklink::StackHarness::ControllerAddress(1), "--hold-ms", "20000"}),
      Node({"--role", "av-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--open", "0"}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("peer:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(b.GetInt("discover_err"), 0);
  EXPECT_EQ(a.Get("events"), "0,1,16,16");
  // The link came up just before the signalling channel; the reports are 8 s apart.
  const std::string pending = a.Get("pending_ms");
  const size_t comma = pending.find(',');
  ASSERT_NE(comma, std::string::npos) << pending;
  const long long first = std::stoll(pending.substr(0, comma)), second = std::stoll(pending.substr(comma + 1));
  EXPECT_GE(first - a.GetInt("link_up_ms"), 8000);
  EXPECT_LT(first - a.GetInt("link_up_ms"), 8100);
  EXPECT_EQ(second - first, 8000);
}

// A has two stream blocks and B opens a stream to A's second SEP. The incoming signalling channel
// went to A's first block (waiting for the peer); B's configuration for the second block moves the
// incoming role there, and the open and close are reported for the second handle only.
TEST_F(AvTwoStackTest, PeersConfigurationOfTheSecondStreamTakesOverTheIncomingLink) {
  const std::string trace = dir_.File("a.trace");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "avdt-sink", "--open-peer", stacklink::StackHarness::ControllerAddress(1), "--open-seid", "2",
            "--close-after-ms", "1000"}),
      Node({"--role", "av-source", "--peer", stacklink::StackHarness::ControllerAddress(0), "--streams", "2",
            "--open", "0", "--trace", trace}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("peer:\n" + b.output + "source:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);
  EXPECT_EQ(b.GetInt("open_err"), 0);
  EXPECT_EQ(b.GetInt("close_cfm"), 1);
  // ENABLE, two REGISTERs, OPEN, CLOSE.
  EXPECT_EQ(a.Get("events"), "0,1,1,2,3");
  EXPECT_EQ(a.Get("open_list"), "66:0:0");
  // The first block took the link; the second meets the configuration already as INCOMING.
  const std::string text = testsupport::ReadFile(trace);
  const size_t acp = text.find("AV Sevent(0x41)=0x112c(ACP_CONNECT) state=0(INIT)");
  const size_t cfg = text.find("AV Sevent(0x42)=0x1121(STR_CONFIG_IND) state=1(INCOMING)");
  EXPECT_NE(acp, std::string::npos);
  EXPECT_NE(cfg, std::string::npos);
  EXPECT_LT(acp, cfg);
  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
}

}  // namespace
