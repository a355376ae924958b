// Our HID device on B (the hidd role) against the BTA HID host of A, and of C as a second host,
// each stack in its own process on hub time: the host's open as B sees it, a GET_REPORT answered
// by a handshake, a control operation the device does not know, and whom the device keeps as its
// host: another host is refused while one is known, and a host's virtual cable unplug makes the
// device forget it. The captures pass the analysers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bta/hh/hh_two_stack_fixture.h"

namespace {

using hh_two_stack::Texts;

constexpr int kNodeB = 0;
constexpr int kNodeA = 1;
constexpr int kNodeC = 2;

// A host's role towards B with its own options.
std::vector<std::string> Host(std::vector<std::string> opts) {
  std::vector<std::string> args = {"--role", "hh", "--peer", stacklink::StackHarness::ControllerAddress(kNodeB)};
  args.insert(args.end(), opts.begin(), opts.end());
  return args;
}

class HiddAirTest : public hh_two_stack::HhTwoStackFixture {
 protected:
  using HhTwoStackFixture::Run;
  // B and any number of hosts, each node with its own arguments.
  stacklink::RunResult Run(std::vector<std::vector<std::string>> nodes) {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    std::vector<stacklink::NodeSpec> specs;
    for (auto& args : nodes) specs.push_back(stacklink::NodeSpec{std::move(args), sim::DefaultProfile(), nullptr});
    return harness.Run(specs);
  }
};

// HID_CONTROL 6 is no operation of the device's: it answers HANDSHAKE 4 (invalid parameter) and
// tells its application nothing. The host, which waits for no answer, reports nothing either.
TEST_F(HiddAirTest, UnknownControlOperationIsAnsweredInvalidParameterWithoutAnEvent) {
  const auto run = Run({}, {"--ctrl", "6"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kNodeB];
  const stacklink::NodeResult& a = run.nodes[kNodeA];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectSoundEnds(run);
  EXPECT_EQ(b.Get("events"), "0:0|1:0");
  EXPECT_EQ(a.Get("events"), "0:0|2:0:0|10|3:0:0|1:0");
#ifdef _WIN32
  return;  // the analysers' decoding is read natively only
#endif
  // On A's air: its one control operation, B's one handshake.
  const testsupport::TsharkPackets cap(
      Capture(kNodeA), {"bthid.transaction_type", "hci_h4.direction", "bthid.control_operation", "bthid.result_code"});
  EXPECT_EQ(cap.Fields("bthid.transaction_type == 0x01 && hci_h4.direction == 0x00", "bthid.control_operation"),
            Texts{"0x06"});
  EXPECT_EQ(cap.Fields("bthid.transaction_type == 0x00 && hci_h4.direction == 0x01", "bthid.result_code"),
            Texts{"0x04"});
}

// A's open: Device ID, then the HID record, then the control channel and the interrupt channel;
// B's sub class 0x80 (a pointing device) gives the application id 1.
TEST_F(HiddAirTest, HostReadsBothRecordsThenOpensControlThenInterrupt) {
  const auto run = Run({}, {});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kNodeB];
  const stacklink::NodeResult& a = run.nodes[kNodeA];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectSoundEnds(run);
  EXPECT_EQ(a.Get("events"), "0:0|2:0:0|10|3:0:0|1:0");
  // Sub class; the attributes of B's record: virtual cable, reconnect initiate, battery, remote wake,
  // supervision time-out; app id.
  EXPECT_EQ(a.Get("opened"), "80:0075:1");
#ifdef _WIN32
  return;
#endif
  const testsupport::TsharkPackets cap(Capture(kNodeA), {"btsdp.pdu", "hci_h4.direction",
                                                         "btsdp.data_element.value.uuid_16", "btl2cap.cmd_code",
                                                         "btl2cap.psm"});
  EXPECT_EQ(cap.Fields("btsdp.pdu == 0x02 && hci_h4.direction == 0x00", "btsdp.data_element.value.uuid_16"),
            (Texts{"0x1200", "0x1124"}));
  EXPECT_EQ(cap.Fields("btl2cap.cmd_code == 0x02 && hci_h4.direction == 0x00", "btl2cap.psm"),
            (Texts{"0x0001", "0x0001", "0x0011", "0x0013"}));
}

// B answers a GET_REPORT with HANDSHAKE 0: a GET never succeeds by handshake, so A's application
// hears status 3 (not supported).
TEST_F(HiddAirTest, GetReportAnsweredBySuccessfulHandshakeFails) {
  const auto run = Run({"--get-handshake", "0"}, {"--get-report-size", "20"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[kNodeB];
  const stacklink::NodeResult& a = run.nodes[kNodeA];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  ExpectSoundEnds(run);
  EXPECT_EQ(b.Get("events"), "0:0|6:9/1/1|1:0");
  EXPECT_EQ(a.Get("events"), "0:0|2:0:0|4:3:0|10|3:0:0|1:0");
}

// A opens B at 1 s and ends its session; C opens B at 10 s. After A's plain close B still knows A
// and refuses C's control channel with result 4. After A's virtual cable unplug B has forgotten
// A: it has no host to page, and C's open succeeds.
TEST_F(HiddAirTest, AnotherHostIsRefusedWhileOneIsKnownAndAcceptedOnceItUnplugged) {
  struct Row {
    const char* name;
    std::vector<std::string> a_opts;
    const char* a_events;
    const char* b_events;
    const char* c_events;
    std::vector<std::string> b_opts;
    const char* connect;  // B's HID_DevConnect once A has gone, when asked
    Texts c_results;      // of the connection requests C made: SDP twice, then the HID channels
  };
  const Row rows[] = {
      // C's host tries the control channel once more before it gives up.
      {"closed", {}, "0:0|2:0:0|10|3:0:0|1:0", "0:0|1:0", "0:0|2:6:0|1:0", {}, "",
       {"0x0000", "0x0000", "0x0004", "0x0004"}},
      // B closes on the unplug (HID_CONTROL 5 reported); A reports the close as the unplug.
      {"unplugged", {"--ctrl", "5"}, "0:0|2:0:0|13:0:0|1:0", "0:0|5:5|1:0|0:0|1:0", "0:0|2:0:0|10|3:0:0|1:0",
       {"--connect-after-close", "1"}, "13", {"0x0000", "0x0000", "0x0000", "0x0000"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> b_args = {"--role", "hidd", "--closes", "2"};
    b_args.insert(b_args.end(), r.b_opts.begin(), r.b_opts.end());
    const auto run = Run({b_args, Host(r.a_opts), Host({"--start-ms", "10000"})});
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[kNodeB];
    const stacklink::NodeResult& a = run.nodes[kNodeA];
    const stacklink::NodeResult& c = run.nodes[kNodeC];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output + "C:\n" + c.output);
    ExpectSoundEnds(run);
    EXPECT_EQ(a.Get("events"), r.a_events);
    EXPECT_EQ(b.Get("events"), r.b_events);
    EXPECT_EQ(c.Get("events"), r.c_events);
    EXPECT_EQ(b.Get("connect"), r.connect);
#ifdef _WIN32
    continue;
#endif
    EXPECT_EQ(testsupport::TsharkFields(Capture(kNodeC), "btl2cap.cmd_code == 0x03 && hci_h4.direction == 0x01",
                                        "btl2cap.result"),
              r.c_results);
  }
}

}  // namespace
