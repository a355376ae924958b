// A2DP and VDP service records and searches between two stacks over the simulated air, on hub
// time (the stack node's AV SDP roles): B builds a source record of each, A finds them. What A's
// search reports equals what B built, and tshark decodes B's answers to the same attributes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/files.h"
#include "tests/support/clean_end.h"
#include "tests/support/stack_harness.h"

namespace {

// A text attribute's data element as it goes on the air: type 4 with a one-byte length, the text
// and its terminating zero.
std::string TextElement(const std::string& text) {
  char head[8];
  std::snprintf(head, sizeof(head), "25%02X", static_cast<unsigned>(text.size() + 1));
  std::string hex = head;
  for (unsigned char c : text) {
    char b[3];
    std::snprintf(b, sizeof(b), "%02X", c);
    hex += b;
  }
  return hex + "00";
}

class AvSdpTwoStackTest : public ::testing::Test {
 protected:
  std::string Capture(int node) const { return dir_.File("controller-" + std::to_string(node) + ".btsnoop"); }
  testsupport::TempFolder dir_{"av-sdp-two-stack"};
};

TEST_F(AvSdpTwoStackTest, SourceRecordsAreFoundByThePeer) {
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  stacklink::NodeSpec server;
  server.args = {"--role", "av-sdp-server"};
  stacklink::NodeSpec client;
  client.args = {"--role", "av-sdp-client", "--peer", stacklink::StackHarness::ControllerAddress(0)};
  const stacklink::RunResult run = harness.Run({server, client});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  SCOPED_TRACE("server:\n" + b.output + "client:\n" + a.output);
  for (const auto* node : {&b, &a}) stacklink::ExpectCleanEnd(*node);

  // The builders: a record each; handle 0 and a foreign class refused with 12.
  for (const std::string p : {"a2d", "vdp"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(b.GetInt(p + "_add"), 0);
    EXPECT_EQ(b.GetInt(p + "_add_no_handle"), 12);
    EXPECT_EQ(b.GetInt(p + "_add_bad_uuid"), 12);
  }
  // Names go out with their terminating zero.
  EXPECT_NE(b.Get("a2d_record").find(TextElement("Audio Source")), std::string::npos) << b.Get("a2d_record");
  EXPECT_NE(b.Get("a2d_record").find(TextElement("Provider")), std::string::npos);
  EXPECT_NE(b.Get("vdp_record").find(TextElement("Video Source")), std::string::npos) << b.Get("vdp_record");
  EXPECT_NE(b.Get("vdp_record").find(TextElement("Provider")), std::string::npos);
  // Both in the public browse group (attribute 0x0005: a sequence of UUID 0x1002).
  for (const std::string p : {"a2d", "vdp"}) EXPECT_NE(b.Get(p + "_record").find("0900053503191002"), std::string::npos) << p;

  // The searches: started, one at a time, a foreign class refused; the callback's values.
  for (const std::string p : {"a2d", "vdp"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(a.GetInt(p + "_start"), 0);
    EXPECT_EQ(a.GetInt(p + "_busy"), 11);
    EXPECT_EQ(a.GetInt(p + "_bad_uuid"), 12);
    EXPECT_EQ(a.GetInt(p + "_done"), 1);
    EXPECT_EQ(a.GetInt(p + "_found"), 1);
    EXPECT_EQ(a.Get(p + "_provider_name"), "Provider");
    EXPECT_EQ(a.GetInt(p + "_provider_len"), 9);  // with the zero
    EXPECT_EQ(a.GetInt(p + "_avdt_version"), 0x0103);
  }
  EXPECT_EQ(a.Get("a2d_service_name"), "Audio Source");
  EXPECT_EQ(a.GetInt("a2d_service_len"), 13);
  EXPECT_EQ(a.GetInt("a2d_features"), 0x0001);
  EXPECT_EQ(a.Get("vdp_service_name"), "Video Source");
  EXPECT_EQ(a.GetInt("vdp_service_len"), 13);
  // The caller's own attribute list is what is asked for: found, without the values it left out.
  EXPECT_EQ(a.GetInt("a2d_own_attrs_start"), 0);
  EXPECT_EQ(a.GetInt("a2d_own_attrs_found"), 1);
  EXPECT_EQ(a.GetInt("a2d_own_attrs_service_len"), 0);
  EXPECT_EQ(a.GetInt("a2d_own_attrs_features"), 0);
  EXPECT_EQ(a.GetInt("a2d_own_attrs_avdt_version"), 0);

  for (int node : {0, 1}) testsupport::CheckCapture(Capture(node));
#ifdef _WIN32
  return;  // the analysers' decoding is read natively only
#endif
  // tshark's reading of the three ServiceSearchAttribute answers in the client's capture: the A2DP
  // record with the default attributes, with the caller's two, and the VDP record.
  const testsupport::TsharkPackets cap(
      Capture(1), {"btsdp.pdu", "btsdp.service.attribute", "btsdp.data_element.value.uuid_16", "btsdp.protocol.psm",
                   "btsdp.protocol.version", "btsdp.service_name", "btsdp.provider_name",
                   "btsdp.service.a2dp.source.supported_features.player",
                   "btsdp.service.a2dp.source.supported_features.reserved"});
  const auto field = [&](const std::string& name) { return cap.Fields("btsdp.pdu == 0x07", name); };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(field("btsdp.service.attribute"),
            (Texts{"0x0001,0x0004,0x0009,0x0100,0x0102,0x0311", "0x0001,0x0005", "0x0001,0x0004,0x0009,0x0100,0x0102"}));
  EXPECT_EQ(field("btsdp.data_element.value.uuid_16"),
            (Texts{"0x110a,0x0100,0x0019,0x110d", "0x110a,0x1002", "0x1303,0x0100,0x0019,0x1305"}));
  EXPECT_EQ(field("btsdp.protocol.psm"), (Texts{"25", "", "25"}));
  // AVDTP's version, then the profile's.
  EXPECT_EQ(field("btsdp.protocol.version"), (Texts{"0x0103,0x0103", "", "0x0103,0x0100"}));
  EXPECT_EQ(field("btsdp.service_name"), (Texts{"Audio Source", "", "Video Source"}));
  EXPECT_EQ(field("btsdp.provider_name"), (Texts{"Provider", "", "Provider"}));
  EXPECT_EQ(field("btsdp.service.a2dp.source.supported_features.player"), (Texts{"1", "", ""}));
  EXPECT_EQ(field("btsdp.service.a2dp.source.supported_features.reserved"), (Texts{"0x0000", "", ""}));
}

}  // namespace
