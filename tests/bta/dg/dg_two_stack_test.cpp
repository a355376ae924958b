// The data gateway between two stacks on one simulated air with hub time: B (the server, node 0)
// listens, A (the client, node 1) finds it by service name and opens it. The captures pass the
// analysers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr long long kStream = 20 * 1024;

class DgTwoStackTest : public ::testing::Test {
 protected:
  stacklink::RunResult Run(std::vector<std::string> b_opts, std::vector<std::string> a_opts) {
    std::vector<std::string> b = {"--role", "dg", "--listen", "COM1"};
    std::vector<std::string> a = {"--role", "dg", "--peer", stacklink::StackHarness::ControllerAddress(0)};
    b.insert(b.end(), b_opts.begin(), b_opts.end());
    a.insert(a.end(), a_opts.begin(), a_opts.end());
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    stacklink::RunResult run = harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), nullptr}, stacklink::NodeSpec{a, sim::DefaultProfile(), nullptr}});
    for (int n = 0; n < 2; ++n) testsupport::CheckCapture(Capture(n));
    return run;
  }
  std::string Capture(int n) { return dir_.File("controller-" + std::to_string(n) + ".btsnoop"); }
  static std::string FolderName() {
    return std::string("dg-two-stack-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Whether a packet A received holds these bytes.
  static bool HasBytes(const std::string& capture, const testsupport::Bytes& wanted) {
    for (const testsupport::SnoopPacket& p : testsupport::ReadBtsnoop(capture))
      if (p.received && p.type == testsupport::kH4Acl &&
          std::search(p.bytes.begin(), p.bytes.end(), wanted.begin(), wanted.end()) != p.bytes.end())
        return true;
    return false;
  }
  testsupport::TempFolder dir_{FolderName()};
};

TEST_F(DgTwoStackTest, SerialPortOpenPullStreamsControlAndClose) {
  const std::string bytes = std::to_string(kStream);
  const auto run = Run({"--dm", "1", "--bytes", bytes, "--peer-bytes", bytes},
                       {"--open", "COM1", "--bytes", bytes, "--peer-bytes", bytes, "--ctl", "1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  const std::string a_addr = stacklink::StackHarness::ControllerAddress(1);
  const std::string b_addr = stacklink::StackHarness::ControllerAddress(0);
  EXPECT_EQ(b.Get("events"), "0|1:1/7|3:" + a_addr + "/1/1/7|4:1/7");
  EXPECT_EQ(a.Get("events"), "0|2:1/3|3:" + b_addr + "/1/1/3|4:1/3");
  for (const stacklink::NodeResult* n : {&a, &b}) {
    EXPECT_EQ(n->GetInt("rx_bytes"), kStream);
    EXPECT_EQ(n->GetInt("bad_bytes"), 0);
    EXPECT_EQ(n->GetInt("sent"), kStream);
  }
  EXPECT_EQ(a.Get("co_open"), a.Get("co_close") + ",3,1,330");
  EXPECT_EQ(b.Get("co_open"), b.Get("co_close") + ",7,1,330");
  // The peer's signals as the modem status exchange at open sets them, then A's DTR and RTS off
  // (one change each), then RTS on again, and RTS off with the close (DTR was off already).
  EXPECT_EQ(b.Get("control"), "3,3|1,0|2,0|2,2|2,0");

  // B's record as A read it: the name goes with its NUL.
  const std::string cap = Capture(1);
  EXPECT_TRUE(HasBytes(cap, {0x25, 0x05, 'C', 'O', 'M', '1', 0x00}));
#ifdef _WIN32
  return;  // the analysers' decoding is read natively only
#endif
  const testsupport::TsharkPackets packets(
      cap, {"btsdp.pdu", "btsdp.service.attribute", "btsdp.data_element.value.uuid_16", "btsdp.protocol.channel",
            "btsdp.service_name", "btsdp.protocol.version"});
  const auto field = [&](const std::string& name) { return packets.Fields("btsdp.pdu == 0x07", name); };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(packets.Fields("btsdp.pdu == 0x06", "btsdp.service.attribute"),
            Texts{"0x0001,0x0004,0x0009,0x0100"});
  EXPECT_EQ(field("btsdp.data_element.value.uuid_16"), Texts{"0x1101,0x0100,0x0003,0x1101"});
  EXPECT_EQ(field("btsdp.protocol.channel"), Texts{"1"});
  EXPECT_EQ(field("btsdp.service_name"), Texts{"COM1"});
  EXPECT_EQ(field("btsdp.protocol.version"), Texts{"0x0102"});
  // B's extended inquiry response gains the serial port while it listens and loses it at the disable.
  const auto eir = testsupport::TsharkFields(Capture(0), "bthci_cmd.opcode == 0x0c52", "btcommon.eir_ad.entry.uuid_16");
  ASSERT_FALSE(eir.empty());
  EXPECT_NE(eir[eir.size() - 2].find("0x1101"), std::string::npos);
  EXPECT_EQ(eir.back().find("0x1101"), std::string::npos);
}

TEST_F(DgTwoStackTest, PushPathsWithFlowControl) {
  struct Row {
    const char* name;
    const char* cfg;
  };
  const Row rows[] = {
      {"buffers both ways", "0x11"},
      {"buffers to the peer, the data callback from it", "0x01"},
  };
  const std::string bytes = std::to_string(kStream);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto run = Run({"--cfg", row.cfg, "--bytes", bytes, "--peer-bytes", bytes, "--hold-flow-ms", "3000"},
                         {"--open", "COM1", "--cfg", row.cfg, "--bytes", bytes, "--peer-bytes", bytes});
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    stacklink::ExpectCleanEnd(b);
    stacklink::ExpectCleanEnd(a);
    for (const stacklink::NodeResult* n : {&a, &b}) {
      EXPECT_EQ(n->GetInt("rx_bytes"), kStream);
      EXPECT_EQ(n->GetInt("bad_bytes"), 0);
    }
    const bool buffers = std::string(row.cfg) == "0x11";
    EXPECT_EQ(b.GetInt("writebuf_calls") > 0, buffers);
    EXPECT_EQ(b.GetInt("write_calls") > 0, !buffers);
    // B held its transmit flow for 3 s: nothing reached its bridge meanwhile, and A's port,
    // left without credits, told A's bridge to stop and then to go on.
    EXPECT_EQ(b.GetInt("writebuf_while_off"), 0);
    if (buffers) {
      EXPECT_EQ(a.Get("rx_flow"), "0|1");
    }
  }
}

TEST_F(DgTwoStackTest, ServiceNamesAgainstOurOwnRecord) {
  struct Row {
    std::vector<std::string> open;
    bool opens;
  };
  const Row rows[] = {
      {{"--open", "COM12"}, false},
      {{"--open", "COM"}, false},
      {{"--open-null", "1"}, true},
  };
  const std::string b_addr = stacklink::StackHarness::ControllerAddress(0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.open.back());
    const auto run = Run({"--end-ms", "5000"}, row.open);
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& b = run.nodes[0];
    const stacklink::NodeResult& a = run.nodes[1];
    SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
    stacklink::ExpectCleanEnd(b);
    stacklink::ExpectCleanEnd(a);
    EXPECT_EQ(a.Get("events"), row.opens ? "0|2:1/3|3:" + b_addr + "/1/1/3|4:1/3" : "0|2:1/3|4:1/3");
    EXPECT_EQ(a.Get("co_open").empty(), !row.opens);
  }
}

TEST_F(DgTwoStackTest, ServerAcceptsASecondOpenOnTheSamePort) {
  const auto run = Run({"--opens", "2"}, {"--open", "COM1", "--opens", "2"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("B:\n" + b.output + "A:\n" + a.output);
  stacklink::ExpectCleanEnd(b);
  stacklink::ExpectCleanEnd(a);
  const std::string a_addr = stacklink::StackHarness::ControllerAddress(1);
  EXPECT_EQ(b.Get("events"), "0|1:1/7|3:" + a_addr + "/1/1/7|4:1/7|3:" + a_addr + "/1/1/7|4:1/7");
  EXPECT_EQ(b.Get("co_open"), "2,7,1,330|2,7,1,330");
  EXPECT_EQ(b.Get("co_close"), "2|2");
  // A's scb is freed at each close: the second open gets handle 1 again.
  EXPECT_EQ(a.Get("events").substr(0, 6), "0|2:1/");
  EXPECT_NE(a.Get("events").find("|4:1/3|2:1/3|3:"), std::string::npos);
}

}  // namespace
