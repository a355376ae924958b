// OBEX's transports between two stacks on the simulated air (hub time), RFCOMM and L2CAP ERTM in
// the same tables: a Put sequence from one node's OBEX client block arrives at the other's session
// block as whole packets, byte-exact; packets written by a raw peer in any chunking arrive the same;
// bad lengths and opcodes close the transport with nothing handed up; ten queued packets switch the
// peer off and draining one switches it on; the response timer runs 60 s, and 5 s behind a
// Disconnect; four sessions on the large pool wait for buffers and still get every packet whole.
// Every node ends with no GKI buffer left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

stacklink::NodeSpec Node(const std::string& role, const std::string& transport, std::vector<std::string> args,
                         bool to_peer) {
  args.insert(args.begin(), {"--role", role, "--over", transport});
  if (to_peer) args.insert(args.end(), {"--peer", stacklink::StackHarness::ControllerAddress(0)});
  stacklink::NodeSpec spec;
  spec.args = args;
  return spec;
}

class ObexTwoStackTest : public ::testing::Test {
 protected:
  stacklink::RunResult Run(std::vector<stacklink::NodeSpec> nodes) {
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    stacklink::RunResult run = harness.Run(nodes);
    EXPECT_TRUE(run.all_connected);
    for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
    return run;
  }
  testsupport::TempFolder dir_{"obex-two-stack-" +
                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

const char* const kTransports[] = {"rfcomm", "l2cap"};

TEST_F(ObexTwoStackTest, APutSequenceFromAClientBlockArrivesWholeAtTheSession) {
  for (const char* t : kTransports) {
    SCOPED_TRACE(t);
    const std::vector<std::string> script = {"--put-bytes", "20000", "--chunk", "4000"};
    std::vector<std::string> rx = script;
    const stacklink::RunResult run = Run({Node("obex-receiver", t, rx, false), Node("obex-sender", t, script, true)});
    const stacklink::NodeResult& b = run.nodes[0];
    SCOPED_TRACE("receiver:\n" + b.output + "sender:\n" + run.nodes[1].output);
    EXPECT_EQ(run.nodes[1].GetInt("sent_packets"), 6);
    EXPECT_EQ(b.GetInt("packets"), 6);
    EXPECT_EQ(b.GetInt("packets_ok"), 6);
    EXPECT_EQ(b.Get("last_hex"), "82 00 0B 49 00 08 68 65 6C 6C 6F");
  }
}

// The sender configures its open ERTM channel again just before its packets go, as a peer may at
// any time: the receiver answers with its own configuration, the channel stays open and the
// sequence arrives whole.
TEST_F(ObexTwoStackTest, AChannelConfiguredAgainCarriesThePutSequenceWhole) {
  const std::vector<std::string> script = {"--put-bytes", "20000", "--chunk", "4000"};
  std::vector<std::string> tx = script;
  tx.insert(tx.end(), {"--reconfigure-mtu", "8000"});
  const stacklink::RunResult run = Run({Node("obex-receiver", "l2cap", script, false), Node("obex-sender", "l2cap", tx, true)});
  const stacklink::NodeResult& b = run.nodes[0];
  SCOPED_TRACE("receiver:\n" + b.output + "sender:\n" + run.nodes[1].output);
  EXPECT_EQ(run.nodes[1].GetInt("reconfigure_result"), 1);
  EXPECT_EQ(run.nodes[1].GetInt("closed"), 0);
  EXPECT_EQ(b.GetInt("packets"), 6);
  EXPECT_EQ(b.GetInt("packets_ok"), 6);
  EXPECT_EQ(b.Get("last_hex"), "82 00 0B 49 00 08 68 65 6C 6C 6F");
}

TEST_F(ObexTwoStackTest, PacketsOfEverySizeArriveByteExactHoweverTheAirCutsThem) {
  struct Row {
    const char* transport;
    const char* split;
    const char* sizes;
    int packets;
  } rows[] = {
      {"rfcomm", "1", "3,5,6,40", 4},
      {"rfcomm", "3", "3,300,2000,7", 4},
      {"rfcomm", "random", "3,8153,4096,8153,6", 5},
      {"l2cap", "whole", "3,5,300,8153,4096,8153", 6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.transport) + " split " + row.split);
    const std::vector<std::string> script = {"--sizes", row.sizes};
    std::vector<std::string> raw = script;
    raw.insert(raw.end(), {"--split", row.split, "--seed", "7", "--wait-ms", "60000"});
    std::vector<std::string> rx = script;
    const stacklink::RunResult run =
        Run({Node("obex-receiver", row.transport, rx, false), Node("obex-raw", row.transport, raw, true)});
    const stacklink::NodeResult& b = run.nodes[0];
    SCOPED_TRACE("receiver:\n" + b.output + "raw:\n" + run.nodes[1].output);
    EXPECT_EQ(b.GetInt("packets_ok"), row.packets);
    EXPECT_EQ(b.GetInt("bad_packets"), 0);
    EXPECT_EQ(b.GetInt("closes"), 0);
  }
}

TEST_F(ObexTwoStackTest, ABadLengthOrOpcodeClosesTheTransportWithNothingHandedUp) {
  struct Row {
    const char* name;
    const char* transport;
    const char* send;
  } rows[] = {
      {"length_4", "rfcomm", "82 00 04 00"},
      {"length_2", "rfcomm", "82 00 02"},
      {"above_rx_mtu", "rfcomm", "82 1F DA"},
      {"unknown_opcode", "rfcomm", "04 00 03"},
      {"declared_longer_than_sent", "l2cap", "82 00 09 48 00 03"},
      {"declared_shorter_than_sent", "l2cap", "82 00 03 48 00 03"},
      {"length_2_sdu", "l2cap", "82 00"},
      {"unknown_opcode_before_connect", "l2cap", "04 00 03"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const stacklink::RunResult run = Run(
        {Node("obex-receiver", row.transport, {"--expect-packets", "0", "--expect-closes", "1", "--until-ms", "30000"},
              false),
         Node("obex-raw", row.transport, {"--send", row.send, "--wait-ms", "20000"}, true)});
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& raw = run.nodes[1];
    SCOPED_TRACE("receiver:\n" + b.output + "raw:\n" + raw.output);
    EXPECT_EQ(b.GetInt("packets"), 0);
    EXPECT_EQ(b.GetInt("closes"), 1);
    EXPECT_EQ(raw.GetInt("closed"), 1);
  }
}

TEST_F(ObexTwoStackTest, TenQueuedPacketsSwitchThePeerOffAndDrainingSwitchesItOn) {
  for (const char* t : kTransports) {
    SCOPED_TRACE(t);
    const std::vector<std::string> script = {"--sizes", "300", "--repeat", "40"};
    std::vector<std::string> rx = script;
    rx.insert(rx.end(), {"--hold-ms", "15000", "--drain-ms", "100"});
    std::vector<std::string> raw = script;
    raw.insert(raw.end(), {"--wait-ms", "40000"});
    const stacklink::RunResult run = Run({Node("obex-receiver", t, rx, false), Node("obex-raw", t, raw, true)});
    const stacklink::NodeResult& b = run.nodes[0];
    SCOPED_TRACE("receiver:\n" + b.output + "raw:\n" + run.nodes[1].output);
    EXPECT_EQ(b.GetInt("packets_ok"), 40);
    EXPECT_GE(b.GetInt("max_queued"), 10);
    EXPECT_GE(b.GetInt("flow_offs"), 1);
    EXPECT_GE(b.GetInt("flow_ons"), 1);
    EXPECT_EQ(b.GetInt("stop_mismatch"), 0);
    // The peer was held off for most of the hold, not only between two credits or frames.
    EXPECT_GE(run.nodes[1].GetInt("longest_stop_ms"), 5000);
  }
}

TEST_F(ObexTwoStackTest, TheResponseTimerRunsSixtySecondsAndFiveBehindADisconnect) {
  const stacklink::RunResult run =
      Run({Node("obex-receiver", "rfcomm", {"--expect-packets", "2", "--until-ms", "120000"}, false),
           Node("obex-sender", "rfcomm", {"--sizes", "10", "--timer", "1"}, true)});
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("receiver:\n" + run.nodes[0].output + "sender:\n" + a.output);
  const long long first = a.GetInt("timeout1_ms") - a.GetInt("first_send_ms");
  EXPECT_GE(first, 60000);
  EXPECT_LE(first, 61000);
  const long long second = a.GetInt("timeout2_ms") - a.GetInt("disc_sent_ms");
  EXPECT_GE(second, 5000);
  EXPECT_LE(second, 6000);
  EXPECT_EQ(run.nodes[0].GetInt("packets"), 2);
}

// With the large pool empty, a port's packet starts in a small buffer, waits in the port with the
// peer held off, and moves to a large buffer once one is free.
TEST_F(ObexTwoStackTest, APortPacketWaitsForALargeBufferAndArrivesWhole) {
  const std::vector<std::string> script = {"--sizes", "8153,300,8153", "--repeat", "3"};
  std::vector<std::string> rx = script;
  rx.insert(rx.end(), {"--hog-large", "28", "--hold-ms", "8000", "--drain-ms", "100"});
  std::vector<std::string> raw = script;
  raw.insert(raw.end(), {"--split", "random", "--seed", "3", "--wait-ms", "30000"});
  const stacklink::RunResult run = Run({Node("obex-receiver", "rfcomm", rx, false), Node("obex-raw", "rfcomm", raw, true)});
  const stacklink::NodeResult& b = run.nodes[0];
  SCOPED_TRACE("receiver:\n" + b.output + "raw:\n" + run.nodes[1].output);
  EXPECT_EQ(b.GetInt("packets_ok"), 9);
  EXPECT_EQ(b.GetInt("bad_packets"), 0);
  EXPECT_EQ(b.GetInt("closes"), 0);
  EXPECT_EQ(run.nodes[1].GetInt("flow_stopped"), 1);
}

TEST_F(ObexTwoStackTest, FourSessionsOnTheLargePoolWaitForBuffersAndGetEveryPacketWhole) {
  const std::vector<std::string> script = {"--sizes", "8153", "--repeat", "12"};
  std::vector<std::string> rx = script;
  rx.insert(rx.end(), {"--sessions", "4", "--hold-ms", "20000", "--drain-ms", "300", "--until-ms", "200000"});
  std::vector<std::string> tx = script;
  tx.insert(tx.end(), {"--clients", "4", "--linger-ms", "60000"});
  const stacklink::RunResult run = Run({Node("obex-receiver", "l2cap", rx, false), Node("obex-sender", "l2cap", tx, true)});
  const stacklink::NodeResult& b = run.nodes[0];
  SCOPED_TRACE("receiver:\n" + b.output + "sender:\n" + run.nodes[1].output);
  EXPECT_EQ(b.GetInt("packets_ok"), 48);
  EXPECT_EQ(b.GetInt("bad_packets"), 0);
  EXPECT_EQ(b.GetInt("pool4_min_free"), 0);
  EXPECT_EQ(b.GetInt("stop_mismatch"), 0);
}

}  // namespace
