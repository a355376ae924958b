// The BTA HID host on A against the classic HID device on B, two stacks on one simulated air with
// hub time: B's record as A reads it, the open through Device ID and the HID record, B's reports,
// the transactions cut to the channels' MTU and to a GET_REPORT's size, and the close; and over LE
// against a HID device that B plays as a scripted ATT server, and against the one B serves with its
// own GATT server and service engine. The captures pass the analysers.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/bta/hh/hh_two_stack_fixture.h"

namespace {

using hh_two_stack::Texts;

class HhTwoStackTest : public hh_two_stack::HhTwoStackFixture {
 protected:
  static std::string Pattern(int len, int first = 0) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < len; ++i) {
      const int v = (first + i) & 0xFF;
      s += kDigits[v >> 4];
      s += kDigits[v & 0x0F];
    }
    return s;
  }
  // What every HID over GATT run shows: the captures pass, both ends are clean; A found B; enable,
  // the open on handle 0x10 over LE with Scan Parameters, the scan parameters written, the
  // descriptor (the Report Map as read), close, disable; the notification on the input Report
  // arrived with its id (3) first.
  void ExpectHidOverGattRun(const stacklink::NodeResult& b, const stacklink::NodeResult& a) {
    for (int n = 0; n < 2; ++n) testsupport::CheckCapture(Capture(n));
    stacklink::ExpectCleanEnd(b);
    stacklink::ExpectCleanEnd(a);
    ASSERT_EQ(a.GetInt("found"), 1);
    EXPECT_EQ(a.Get("events"), "0:0|2:0:16:le:1|17:0:16|10|3:0:16|1:0");
    EXPECT_EQ(a.Get("reports"), "03aabb/0");
    EXPECT_EQ(a.Get("dscp"), "05010906a101850375089502810" "0c0");
  }
};

TEST_F(HhTwoStackTest, KeyboardOpensReportsAndAnswersTransactions) {
  const auto run = Run({"--reports", "3"},
                       {"--reports", "3", "--set-report", "1400", "--get-report-size", "20", "--proto", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectSoundEnds(run);
  EXPECT_NE(b.GetInt("record"), 0);
  // Enable, open on handle 0, SET_REPORT, GET_REPORT (its first packet's 19 bytes), SET_PROTOCOL,
  // the descriptor, close, disable.
  EXPECT_EQ(a.Get("events"), "0:0|2:0:0|5:0:0|4:0:0/19|7:0:0|10|3:0:0|1:0");
  EXPECT_EQ(a.Get("reports"),
            "010000040000000000/0|010000050000000000/0|010000060000000000/0");
  EXPECT_EQ(a.GetInt("vendor"), 0xFFFF);  // B has no Device ID record
  EXPECT_EQ(a.Get("dscp"), Pattern(64));
  // 1400 bytes in 700-byte packets (B's 800 capped at A's 700): 699 + 699 + 2; GET_REPORT of
  // input id 1 with its size; SET_PROTOCOL boot (0 on the wire).
  EXPECT_EQ(b.Get("events"), "0:0|7:2/699|13:2/699|13:2/2|6:9/1/1|9:0|1:0");
#ifdef _WIN32
  return;  // the analysers' decoding is read natively only
#endif
  const std::string cap = Capture(1);
  const testsupport::TsharkPackets packets(cap, {"btl2cap.cmd_code", "hci_h4.direction", "btl2cap.option_mtu",
                                                 "bthid.transaction_type", "btl2cap.length", "btsdp.pdu",
                                                 "btsdp.service.attribute"});
  // A asks for MTU 700 on both HID channels.
  const Texts mtus = packets.Fields("btl2cap.cmd_code == 0x04 && hci_h4.direction == 0x00", "btl2cap.option_mtu");
  EXPECT_EQ(std::count(mtus.begin(), mtus.end(), "700"), 2);
  // B's three reports, then its answer to GET_REPORT of 20: DATA and two DATC of 19 + 19 + 12
  // data bytes.
  EXPECT_EQ(packets.Fields("hci_h4.direction == 0x01 && bthid.transaction_type == 0x0a", "btl2cap.length"),
            (Texts{"10", "10", "10", "20"}));
  EXPECT_EQ(packets.Fields("hci_h4.direction == 0x01 && bthid.transaction_type == 0x0b", "btl2cap.length"),
            (Texts{"20", "13"}));
  // B's record: the HID attributes and the descriptor list {{0x22, descriptor}}.
  EXPECT_TRUE(HasBytes(cap, {0x09, 0x02, 0x06, 0x35, 0x46, 0x35, 0x44, 0x08, 0x22, 0x25, 0x40, 0x00, 0x01, 0x02}));
  EXPECT_EQ(packets.Fields("btsdp.pdu == 0x05", "btsdp.service.attribute"),
            Texts{"0x0000,0x0001,0x0004,0x0005,0x0006,0x0009,0x000d,0x0100,0x0101,0x0102,0x0201,0x0202,0x0203,0x0204,"
                  "0x0205,0x0206,0x0207,0x0208,0x0209,0x020a,0x020c,0x020d,0x020e"});
}

// B's host is lost (supervision time-out): B pages it again sixteen times, a second after each
// failed try, telling its application each time, then gives up. A, never asked to reconnect (the
// record says B is not normally connectable), only reports the close.
TEST_F(HhTwoStackTest, ALostHostIsPagedSixteenTimesASecondApart) {
  const auto run = Run({"--reports", "1", "--end-ms", "300000"}, {"--reports", "1", "--hold", "1"}, "hidd",
                       [](stacklink::StackHarness& h) { h.DropLinkAt(5000, 0, 1); });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectSoundEnds(run);
  EXPECT_EQ(a.Get("events"), "0:0|2:0:0|3:0:0|1:0");
  EXPECT_EQ(a.Get("reports"), "010000040000000000/0");
  // Open, HID_DEV_EVT_RETRYING with the try's number, then the close with the last try's failure:
  // 0x0100 | 4, the page timing out.
  std::string retries;
  for (int i = 1; i <= 16; ++i) retries += "|2:" + std::to_string(i);
  EXPECT_EQ(b.Get("events"), "0:0" + retries + "|1:" + std::to_string(0x0104));
#ifdef _WIN32
  return;
#endif
  // B's Create Connection commands: one per try, each a second after the last one's page
  // time-out, so evenly spaced.
  const Texts pages = testsupport::TsharkFields(Capture(0), "bthci_cmd.opcode == 0x0405", "frame.time_relative");
  ASSERT_EQ(pages.size(), 16u);
  const double spacing = std::stod(pages[1]) - std::stod(pages[0]);
  EXPECT_GT(spacing, 1.0);
  for (size_t i = 2; i < pages.size(); ++i) EXPECT_NEAR(std::stod(pages[i]) - std::stod(pages[i - 1]), spacing, 0.01) << i;
}

// A minute without traffic: B's HID device asks for sniff mode on its host's link. A sniff the
// host makes is only reported, and its end starts the minute again.
TEST_F(HhTwoStackTest, IdleDeviceAsksForSniffAfterAMinute) {
  struct Row {
    const char* name;
    std::vector<std::string> a_opts;
    const char* b_events;  // after the open, before the close
    bool after_host_sniff;  // B's own sniff comes a minute after the host's ended
  };
  const Row rows[] = {
      // The link in sniff (HID_DEV_EVT_MODE_CHG 2), back to active for the close.
      {"idle", {"--hold-ms", "70000"}, "3:2|3:0", false},
      {"host-made sniff", {"--host-sniff-ms", "10000", "--hold-ms", "70000"}, "3:2|3:0|3:2|3:0", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> a_opts = {"--reports", "1"};
    a_opts.insert(a_opts.end(), r.a_opts.begin(), r.a_opts.end());
    const auto run = Run({"--reports", "1", "--end-ms", "300000"}, a_opts);
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    ExpectSoundEnds(run);
    EXPECT_EQ(a.Get("events"), "0:0|2:0:0|10|3:0:0|1:0");
    EXPECT_EQ(b.Get("events"), std::string("0:0|") + r.b_events + "|1:0");
#ifdef _WIN32
    continue;
#endif
    // B's one Sniff Mode command: intervals 320 and 160, 10 attempts, time-out 20.
    const std::pair<const char*, const char*> fields[] = {{"bthci_cmd.sniff_max_int", "320"},
                                                          {"bthci_cmd.sniff_min_int", "160"},
                                                          {"bthci_cmd.sniff_attempt", "10"},
                                                          {"bthci_cmd.timeout", "20"}};
    std::vector<std::string> names;
    for (const auto& [field, value] : fields) names.push_back(field);
    std::vector<std::string> read = names;
    read.insert(read.end(), {"bthci_cmd.opcode", "bthci_evt.code", "frame.time_relative"});
    const testsupport::TsharkPackets packets(Capture(0), read);
    const std::vector<Texts> got = packets.Columns("bthci_cmd.opcode == 0x0803", names);
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(got[i], Texts{fields[i].second}) << names[i];
    if (!r.after_host_sniff) continue;
    // Mode Change events on B: the host's sniff, active, B's sniff, active.
    const Texts changes = packets.Fields("bthci_evt.code == 0x14", "frame.time_relative");
    const Texts command = packets.Fields("bthci_cmd.opcode == 0x0803", "frame.time_relative");
    ASSERT_EQ(changes.size(), 4u);
    ASSERT_EQ(command.size(), 1u);
    // (The timer runs on the stack's tick; the event's capture time is not the tick's.)
    EXPECT_NEAR(std::stod(command[0]) - std::stod(changes[1]), 60.0, 0.1);
  }
}

TEST_F(HhTwoStackTest, LongDescriptorsTakeTwoByteLengthsInTheRecord) {
  struct Row {
    int len;
    testsupport::Bytes header;  // attribute 0x0206 up to the descriptor's first two bytes; none: refused
  };
  const Row rows[] = {
      {251, {0x09, 0x02, 0x06, 0x36, 0x01, 0x01, 0x35, 0xFF, 0x08, 0x22, 0x25, 0xFB, 0x00, 0x01}},
      {280, {0x09, 0x02, 0x06, 0x36, 0x01, 0x20, 0x36, 0x01, 0x1D, 0x08, 0x22, 0x26, 0x01, 0x18, 0x00, 0x01}},
      // More than a record of the SDP server holds (400 bytes of attribute values): no record at all.
      {400, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.len);
    const auto run = Run({"--dscp-len", std::to_string(r.len)}, {});
    ASSERT_TRUE(run.all_connected);
    for (int n = 0; n < 2; ++n) testsupport::CheckCapture(Capture(n));
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    stacklink::ExpectCleanEnd(a);
    if (r.header.empty()) {
      EXPECT_EQ(b.GetInt("record"), 0);
      EXPECT_EQ(a.Get("events"), "0:0|2:7:255|1:0");
      continue;
    }
    EXPECT_EQ(a.GetInt("dscp_len"), r.len);
    EXPECT_EQ(a.Get("dscp"), Pattern(r.len));
    EXPECT_TRUE(HasBytes(Capture(1), r.header));
  }
}

TEST_F(HhTwoStackTest, BootModeOpenWaitsForTheDevicesAnswer) {
  struct Row {
    const char* result;  // B's HANDSHAKE to SET_PROTOCOL
    const char* open;
    const char* report;  // with the mode it arrived in
  };
  const Row rows[] = {
      {"0", "2:0:0", "010000040000000000/1"},
      // Refused: the open is reported failed, the device stays connected until the disable.
      {"3", "2:8:0", "010000040000000000/0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.result);
    const auto run = Run({"--proto-result", r.result, "--reports", "1", "--reports-after-ms", "500"},
                         {"--mode", "1", "--reports", "1"});
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    ExpectSoundEnds(run);
    EXPECT_EQ(b.Get("events"), "0:0|9:0|1:0");
    const bool opened = std::string(r.result) == "0";
    EXPECT_EQ(a.Get("events"), std::string("0:0|") + r.open + (opened ? "|10" : "") + "|3:0:0|1:0");
    EXPECT_EQ(a.Get("reports"), r.report);
  }
}

TEST_F(HhTwoStackTest, DataFillingThePacketEndsWithAnEmptyContinuation) {
  const auto run = Run({}, {"--send-data", "699"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  EXPECT_EQ(b.Get("events"), "0:0|12:2/699|13:2/0|1:0");
#ifdef _WIN32
  return;
#endif
  // The analyser wants data after a DATC header; HIDP ends a transfer whose last packet filled the
  // MTU with an empty one, so that header-only packet is the one thing it may call malformed.
  for (int n = 0; n < 2; ++n)
    EXPECT_EQ(testsupport::TsharkFields(Capture(n), "_ws.malformed", "bthid.transaction_type"), Texts{"0x0b"});
}

TEST_F(HhTwoStackTest, HidOverGattOpenDiscoversConfiguresAndTakesNotifications) {
  const auto run = Run({}, {}, "hogp-device");
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectHidOverGattRun(b, a);
  // Device Information's PnP ID.
  EXPECT_EQ(a.GetInt("vendor"), 0x0A5C);
  EXPECT_EQ(a.GetInt("product"), 0x4502);
  // 01 00 to each input's configuration (battery, the input Report, both boot inputs), then the
  // scan parameters as a command: interval, window.
  EXPECT_EQ(b.Get("writes"), "0043:0100|0019:0100|0024:0100|0029:0100|0052:60003000");
}

// B serves the device itself: the service engine's Device Information and Battery, the HID and
// Scan Parameters services on the BTA GATT server.
TEST_F(HhTwoStackTest, HidOverGattAgainstOurOwnGattServerAndServiceEngine) {
  const auto run = Run({}, {}, "hogp-server");
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  EXPECT_NE(b.GetInt("battery"), 0);
  EXPECT_EQ(b.Get("start"), "0|0");
  ExpectHidOverGattRun(b, a);
  EXPECT_EQ(a.GetInt("vendor"), 0x2345);
  EXPECT_EQ(a.GetInt("product"), 0x6789);
  // The included Battery Level first, then the characteristics in their search order with the
  // Report Map's External Report Reference, then the Report References (the battery's first).
  EXPECT_EQ(b.Get("reads"), "battery-level|hid-info|report-map|ext-ref|battery-ref|report-in-ref|report-out-ref");
  // One cache record per Report Reference read: the battery's id 5 input, Report id 3 input and
  // output.
  EXPECT_EQ(a.Get("saved"), "2a19:5:1|2a4d:3:1|2a4d:3:2");
  // 01 00 to each input's configuration: the engine's Battery instance gets its own through its
  // callback; then the scan parameters as a command.
  EXPECT_EQ(b.Get("writes"), "battery-ccc:0100|report-in-ccc:0100|kb-in-ccc:0100|mouse-in-ccc:0100|scan-window:60003000");
#ifdef _WIN32
  return;  // the analysers' decoding is read natively only
#endif
  // A's Device Information client reads every characteristic by type, in the engine's table
  // order; B's engine answers the PnP ID.
  EXPECT_EQ(testsupport::TsharkFields(Capture(1), "btatt.opcode == 0x08 && hci_h4.direction == 0x00 && "
                                                  "btatt.uuid16 >= 0x2a23 && btatt.uuid16 <= 0x2a50",
                                      "btatt.uuid16"),
            (Texts{"0x2a23", "0x2a24", "0x2a25", "0x2a26", "0x2a27", "0x2a28", "0x2a29", "0x2a2a", "0x2a50"}));
  EXPECT_TRUE(HasBytes(Capture(1), {0x02, 0x45, 0x23, 0x89, 0x67, 0x02, 0x01}));  // USB, vendor, product, version
}

// Against B's own server: a reconnection while A holds the service record skips discovery, and so
// does one of a device added back with its cached reports; a boot-mode open writes Protocol Mode
// (0 on the wire) and refuses scan parameters; without Protocol Mode a boot open fails with 8 and
// the device stays in report mode.
TEST_F(HhTwoStackTest, HidOverGattReconnectionAndProtocolModes) {
  struct Row {
    const char* name;
    std::vector<std::string> b_opts;
    std::vector<std::string> a_opts;
    const char* events;   // A's, between enable and disable
    const char* reports;  // A's
    const char* writes;   // B's, on the last link
  };
  const Row rows[] = {
      // The second session reads nothing and writes only the scan parameters.
      {"reconnection", {"--links", "2"}, {"--opens", "2"},
       "2:0:16:le:1|17:0:16|10|3:0:16|2:0:16:le:1|17:0:16|10|3:0:16", "03aabb/0", "scan-window:60003000"},
      // No Scan Parameters search in boot mode; GET_PROTOCOL reads boot (1).
      {"boot mode", {}, {"--mode", "1", "--reports", "0", "--get-proto", "1"},
       "2:0:16:le:0|6:0:16/1|17:6:16|10|3:0:16", "",
       "proto-mode:00|battery-ccc:0100|report-in-ccc:0100|kb-in-ccc:0100|mouse-in-ccc:0100"},
      // Removed and added back with the app id the open gave: the first discovery's cached
      // reports skip discovery, nothing is read or written; they hold neither Protocol Mode nor
      // Scan Parameters, so the boot open reports 8 and the scan parameters are refused.
      {"added with cached reports", {"--links", "2", "--readvertise-ms", "3000"},
       {"--opens", "2", "--re-add", "1", "--later-mode", "1"},
       "2:0:16:le:1|17:0:16|10|3:0:16|12:0:16|11:0:16|2:8:16:le:0|17:6:16|10|3:8:16", "03aabb/0", ""},
      // The failed mode stays the LE status, which the close reports too.
      {"no protocol mode", {"--proto-mode", "0"}, {"--mode", "1", "--get-proto", "1"},
       "2:8:16:le:1|6:0:16/0|17:0:16|10|3:8:16", "03aabb/0",
       "battery-ccc:0100|report-in-ccc:0100|kb-in-ccc:0100|mouse-in-ccc:0100|scan-window:60003000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto run = Run(r.b_opts, r.a_opts, "hogp-server");
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    ExpectSoundEnds(run);
    EXPECT_EQ(a.Get("events"), std::string("0:0|") + r.events + "|1:0");
    EXPECT_EQ(a.Get("reports"), r.reports);
    const bool reconnected = b.Has("reads_2");
    if (reconnected) {
      EXPECT_EQ(b.Get("reads_2"), "");
    }
    EXPECT_EQ(b.Get(reconnected ? "writes_2" : "writes"), r.writes);
  }
}

}  // namespace
