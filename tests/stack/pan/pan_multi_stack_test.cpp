// PAN on three stacks over the simulated air, each in its own process (pan_role.cpp), on hub time:
// A is a network access point, B and C connect to it as PAN users. B's broadcast reaches C and A's
// user; B's unicast to C's address is forwarded by A and not delivered to A's user; A's unicasts
// reach each user; the bridge hears every address come and go. B reads A's NAP record first, and
// the analysers decode it and every BNEP frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

stacklink::NodeSpec Node(std::vector<std::string> args) {
  stacklink::NodeSpec spec;
  spec.args = std::move(args);
  return spec;
}

class PanMultiStackTest : public ::testing::Test {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  testsupport::TempFolder dir_{"pan-multi-stack-" +
                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_F(PanMultiStackTest, NapForwardsBroadcastsAndUnicastsBetweenItsUsers) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const std::string a = stacklink::StackHarness::ControllerAddress(0);
  const std::string b = stacklink::StackHarness::ControllerAddress(1);
  const std::string c = stacklink::StackHarness::ControllerAddress(2);
  const stacklink::RunResult run = harness.Run({
      Node({"--role", "pan-nap", "--users", "2"}),
      Node({"--role", "pan-user", "--peer", a, "--find", "1", "--name", "B", "--to", c, "--connect-at-ms", "1000",
            "--end-at-ms", "12000"}),
      Node({"--role", "pan-user", "--peer", a, "--name", "C", "--connect-at-ms", "2500", "--send-at-ms", "7000",
            "--end-at-ms", "13000"}),
  });
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& na = run.nodes[0];
  const stacklink::NodeResult& nb = run.nodes[1];
  const stacklink::NodeResult& nc = run.nodes[2];
  SCOPED_TRACE("A:\n" + na.output + "B:\n" + nb.output + "C:\n" + nc.output);
  for (const auto& node : run.nodes) stacklink::ExpectCleanEnd(node);

  EXPECT_EQ(na.GetInt("all_connected"), 1);
  for (const auto* n : {&nb, &nc}) {
    EXPECT_EQ(n->GetInt("connect_result"), 0);
    EXPECT_EQ(n->GetInt("connected"), 1);
    EXPECT_EQ(n->GetInt("bcast_result"), 0);
    EXPECT_EQ(n->GetInt("disconnect_result"), 0);
    // Connected as PANU (1) to a NAP (4), then gone by our own hand (no state call for that).
    EXPECT_EQ(n->Get("states"), "0:1:4");
  }
  EXPECT_EQ(na.Get("states"), "0:4:1,0:4:1,1:0:0,1:0:0");
  EXPECT_EQ(na.Get("bridge"), "+" + b + ",+" + c + ",-" + b + ",-" + c);
  EXPECT_EQ(nb.GetInt("unicast_result"), 0);
  EXPECT_EQ(na.Get("send_results"), "0,0");
  // A's user: both broadcasts (forward set: A is the NAP), never B's unicast to C.
  const std::string bcast_dst = "FF:FF:FF:FF:FF:FF";
  EXPECT_EQ(na.Get("frames"), b + ">" + bcast_dst + "/34997/bcastB/1," + c + ">" + bcast_dst + "/34997/bcastC/1");
  // B hears C's broadcast and A's unicast; C hears B's broadcast, B's unicast and A's unicast.
  EXPECT_EQ(nb.Get("frames"), c + ">" + bcast_dst + "/34997/bcastC/0," + a + ">" + b + "/34998/nap/0");
  EXPECT_EQ(nc.Get("frames"),
            b + ">" + bcast_dst + "/34997/bcastB/0," + b + ">" + c + "/34998/toB/0," + a + ">" + c + "/34998/nap/0");
  EXPECT_EQ(nb.GetInt("sdp_found"), 1);

  for (int node : {0, 1, 2}) testsupport::CheckCapture(Capture(node));
#ifdef _WIN32
  return;  // the analysers' decoding is read natively only
#endif
  // A's NAP record as tshark reads B's search answer.
  const testsupport::TsharkPackets cap(
      Capture(1), {"btsdp.pdu", "btsdp.service.attribute", "btsdp.protocol.psm", "btsdp.protocol.bnep_type",
                   "btsdp.pan.net_access_type", "btsdp.pan.max_net_access_rate", "btsdp.pan.security_description",
                   "btsdp.lang.encoding", "btbnep.control_type", "btbnep.uuid_size",
                   "btbnep.setup_connection_response_message"});
  const auto sdp = [&](const std::string& field) { return cap.Fields("btsdp.pdu == 0x07", field); };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(sdp("btsdp.service.attribute"),
            (Texts{"0x0001,0x0004,0x0005,0x0006,0x0008,0x0009,0x0100,0x0101,0x030a,0x030b,0x030c"}));
  EXPECT_EQ(sdp("btsdp.protocol.psm"), (Texts{"15"}));
  EXPECT_EQ(sdp("btsdp.protocol.bnep_type"), (Texts{"0x0800,0x0806"}));
  EXPECT_EQ(sdp("btsdp.pan.net_access_type"), (Texts{"0x0005"}));
  EXPECT_EQ(sdp("btsdp.pan.max_net_access_rate"), (Texts{"1250000"}));
  EXPECT_EQ(sdp("btsdp.pan.security_description"), (Texts{"0x0000"}));
  EXPECT_EQ(sdp("btsdp.lang.encoding"), (Texts{"106"}));
  // B's setup request and A's answer, as tshark's BNEP dissector reads them.
  const auto bnep = [&](const std::string& filter, const std::string& field) { return cap.Fields(filter, field); };
  EXPECT_EQ(bnep("btbnep.control_type == 0x01", "btbnep.uuid_size"), (Texts{"2"}));
  EXPECT_EQ(bnep("btbnep.control_type == 0x02", "btbnep.setup_connection_response_message"), (Texts{"0x0000"}));
}

}  // namespace
