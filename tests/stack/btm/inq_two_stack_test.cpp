// Four stacks, each in its own process, on one simulated air with hub time: A inquires with a class
// filter in each result format and finds the two phones among three devices, then asks names: one
// 248 bytes long, two more that queue for the page slot, and one nobody answers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

using testsupport::Bytes;

constexpr uint16_t kOpInquiry = 0x0401;
constexpr uint16_t kOpSetEventFilter = 0x0C05;
constexpr uint16_t kOpRemoteNameRequest = 0x0419;
constexpr uint8_t kEvRemoteNameComplete = 0x07;
constexpr uint64_t kSilentAtMs = 20000;

TEST(InquiryTwoStackTest, ClassFilteredInquiriesInEachFormatThenNames) {
  testsupport::TempFolder dir("inquiry-two-stack");
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir.path());
  const std::string b = stacklink::StackHarness::ControllerAddress(0);
  const std::string c = stacklink::StackHarness::ControllerAddress(1);
  const std::string d = stacklink::StackHarness::ControllerAddress(2);
  const auto node = [](std::vector<std::string> args) {
    stacklink::NodeSpec spec;
    spec.args = std::move(args);
    return spec;
  };
  // B and D are phones (major class 2), C an audio device; B lists the audio sink in its EIR data.
  const auto target = [&node](const std::string& cls, std::vector<std::string> more) {
    std::vector<std::string> args = {"--role", "inq-target", "--class", cls, "--until-ms", "70000"};
    args.insert(args.end(), more.begin(), more.end());
    return node(args);
  };
  harness.ChangeFaultsAt(kSilentAtMs - 1000, 3, [](sim::Faults& f) { f.never_complete_names = true; });
  const stacklink::RunResult run = harness.Run({
      target("0x5A020C", {"--long-name", "1", "--eir", "110B,110E"}),
      target("0x240404", {}),
      target("0x5A020C", {}),
      node({"--role", "inq-discoverer", "--class", "0x000200", "--mask", "0x001F00", "--duration", "2", "--long", b,
            "--names", c + "," + d, "--silent", c, "--silent-at-ms", std::to_string(kSilentAtMs)}),
  });
  ASSERT_TRUE(run.all_connected);
  ASSERT_EQ(run.nodes.size(), 4u);
  const stacklink::NodeResult& a = run.nodes[3];
  SCOPED_TRACE("A:\n" + a.output + "B:\n" + run.nodes[0].output);
  for (const stacklink::NodeResult& n : run.nodes) stacklink::ExpectCleanEnd(n);
  EXPECT_EQ(run.nodes[0].GetInt("eir_write"), 0);

  // Mode 0 reports no RSSI (127) and nothing is reordered; with RSSI the nearer D (-50) comes
  // before B (-70); only the extended format carries EIR data and fills the service mask.
  struct Mode {
    int mode, rssi, eir, sink;
    std::string walk;
  } modes[] = {
      {0, 127, 0, 0, b + "," + d},
      {1, -70, 0, 0, d + "," + b},
      {2, -70, 2, 1, d + "," + b},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.mode);
    const std::string k = "_" + std::to_string(m.mode);
    EXPECT_EQ(a.GetInt("mode_result" + k), 0);
    EXPECT_EQ(a.GetInt("start" + k), 1);
    EXPECT_EQ(a.GetInt("status" + k), 0);
    EXPECT_EQ(a.GetInt("num_resp" + k), 2);
    EXPECT_EQ(a.GetInt("results" + k), 2);
    EXPECT_EQ(a.GetInt("rssi" + k), m.rssi);
    EXPECT_EQ(a.GetInt("eir" + k), m.eir);
    EXPECT_EQ(a.GetInt("sink" + k), m.sink);
    EXPECT_EQ(a.Get("walk" + k), m.walk);
  }

  EXPECT_EQ(a.GetInt("name_start"), 1);
  EXPECT_EQ(a.GetInt("busy_name"), 2);
  EXPECT_EQ(a.GetInt("name_status"), 0);
  EXPECT_EQ(a.GetInt("name_len"), 248);
  EXPECT_EQ(a.GetInt("name_terminated"), 1);
  EXPECT_EQ(a.GetInt("plain_names"), 2);
  EXPECT_EQ(a.GetInt("silent_start"), 1);
  EXPECT_EQ(a.GetInt("silent_status"), 9);
  EXPECT_GE(a.GetInt("silent_ms"), 40000);
  EXPECT_LE(a.GetInt("silent_ms"), 41000);

  for (int n = 0; n < 4; ++n) testsupport::CheckCapture(dir.File("controller-" + std::to_string(n) + ".btsnoop"));
  const testsupport::Capture capture(dir.File("controller-3.btsnoop"));
  // Each inquiry: the filter cleared, the class condition (class then mask, least significant
  // byte first), the inquiry with the general access code, the duration and no response limit.
  std::vector<Bytes> inquiry_cmds;
  for (const testsupport::SnoopPacket& p : capture.packets()) {
    if (p.received || p.type != testsupport::kH4Command || p.bytes.size() < 3) continue;
    const uint16_t op = testsupport::U16(p.bytes, 0);
    if (op == kOpSetEventFilter || op == kOpInquiry) inquiry_cmds.push_back(p.bytes);
  }
  const std::vector<Bytes> one = {{0x05, 0x0C, 0x02, 0x01, 0x00},
                                  {0x05, 0x0C, 0x08, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x1F, 0x00},
                                  {0x01, 0x04, 0x05, 0x33, 0x8B, 0x9E, 0x02, 0x00}};
  std::vector<Bytes> three;
  for (int i = 0; i < 3; ++i) three.insert(three.end(), one.begin(), one.end());
  EXPECT_EQ(inquiry_cmds, three);

  // The three answered name requests each went out after the one before it had completed.
  std::vector<std::string> names;
  for (const testsupport::SnoopPacket& p : capture.packets()) {
    if (!p.received && p.type == testsupport::kH4Command && testsupport::U16(p.bytes, 0) == kOpRemoteNameRequest)
      names.push_back("request");
    if (p.received && p.type == testsupport::kH4Event && p.bytes[0] == kEvRemoteNameComplete) names.push_back("complete");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"request", "complete", "request", "complete", "request", "complete",
                                             "request"}));
}

}  // namespace
