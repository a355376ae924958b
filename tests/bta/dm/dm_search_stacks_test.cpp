// Three stacks with their device managers on one simulated air, on hub time (the stack node's
// dm-search role, dm_search_role.cpp): A searches and discovers; B is named "B-dev", registers
// 0x1131 through the hub and holds an SDP record of class 0x1101; C has no services. What A's
// application hears, and what A's controller saw. The captures pass the analysers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr uint16_t kRemoteNameRequest = 0x0419;
constexpr uint16_t kInquiryCancel = 0x0402;
constexpr uint8_t kSdpServiceSearchAttributeRequest = 0x06;

std::string Hex(const testsupport::Bytes& b, size_t from) {
  std::string s;
  char t[4];
  for (size_t i = from; i < b.size(); ++i) {
    std::snprintf(t, sizeof t, "%02x", b[i]);
    s += t;
  }
  return s;
}

// The SDP requests A sent, as hex from the PDU id on (ACL start packets holding a whole PDU).
std::vector<std::string> SdpRequests(const testsupport::Capture& cap) {
  std::vector<std::string> out;
  for (const testsupport::SnoopPacket& p : cap.packets()) {
    if (p.received || p.type != testsupport::kH4Acl || p.bytes.size() < 9) continue;
    const uint16_t cid = static_cast<uint16_t>(p.bytes[6] | (p.bytes[7] << 8));
    if (cid >= 0x0040 && p.bytes[8] == kSdpServiceSearchAttributeRequest) out.push_back(Hex(p.bytes, 8));
  }
  return out;
}

class DmSearchStacksTest : public ::testing::Test {
 protected:
  // B (node 0), C (node 1), A (node 2) with A's options.
  stacklink::RunResult Run(std::vector<std::string> a_opts, std::vector<std::string> b_extra = {}) {
    std::vector<std::string> b = {"--role", "dm-search", "--name", "B-dev", "--eir-uuid", "0x1131", "--record", "0x1101"};
    b.insert(b.end(), b_extra.begin(), b_extra.end());
    std::vector<std::string> c = {"--role", "dm-search", "--name", "C-dev"};
    std::vector<std::string> a = {"--role", "dm-search", "--name", "A-dev", "--peer", Addr(0)};
    a.insert(a.end(), a_opts.begin(), a_opts.end());
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    stacklink::RunResult run =
        harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), {}}, stacklink::NodeSpec{c, sim::DefaultProfile(), {}},
                     stacklink::NodeSpec{a, sim::DefaultProfile(), {}}});
    for (int n = 0; n < 3; ++n) testsupport::CheckCapture(dir_.File("controller-" + std::to_string(n) + ".btsnoop"));
    return run;
  }
  static std::string Addr(int n) { return stacklink::StackHarness::ControllerAddress(n); }
  testsupport::Capture CaptureOfA() { return testsupport::Capture(dir_.File("controller-2.btsnoop")); }
  static std::string FolderName() {
    return std::string("dm-search-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  testsupport::TempFolder dir_{FolderName()};
};

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = s.find(';', start)) != std::string::npos; start = end + 1) out.push_back(s.substr(start, end - start));
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

TEST_F(DmSearchStacksTest, AnEmptyMaskFindsBothWithTheirNamesUnlessTheApplicationKnowsOne) {
  for (bool knows_c : {false, true}) {
    SCOPED_TRACE(knows_c ? "knows C" : "names of both");
    std::vector<std::string> opts = {"--steps", "search:0"};
    if (knows_c) opts.insert(opts.end(), {"--knows-name", Addr(1)});
    const auto run = Run(opts);
    ASSERT_TRUE(run.all_connected);
    const stacklink::NodeResult& a = run.nodes[2];
    SCOPED_TRACE("A:\n" + a.output);
    for (const auto& n : run.nodes) stacklink::ExpectCleanEnd(n);
    std::vector<std::string> log = Split(a.Get("log"));
    ASSERT_EQ(log.size(), 6u);
    // The two inquiry results come in the order the air gives them.
    std::sort(log.begin(), log.begin() + 2);
    EXPECT_EQ(log[0], "inq_res " + Addr(0) + " 200404");
    EXPECT_EQ(log[1], "inq_res " + Addr(1) + " 200404");
    EXPECT_EQ(log[2], "inq_cmpl 2");
    // BTM's database lists the devices in the order it heard them.
    std::vector<std::string> results(log.begin() + 3, log.begin() + 5);
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results[0], "disc_res " + Addr(0) + " 'B-dev' 0 0");
    EXPECT_EQ(results[1], "disc_res " + Addr(1) + (knows_c ? " '' 0 0" : " 'C-dev' 0 0"));
    EXPECT_EQ(log[5], "disc_cmpl");
    EXPECT_EQ(CaptureOfA().SentCommands(kRemoteNameRequest).size(), knows_c ? 1u : 2u);
  }
}

TEST_F(DmSearchStacksTest, DiscoveryOfBFromItsEirOrBySdp) {
  // After a search (B's inquiry result and EIR are in BTM's database): bit 5 from the EIR; bit 1
  // by SDP; all services; Device ID.
  const auto run = Run({"--steps", "search:0,disc:0x20,sdp:0x2,sdp:0x7FFFFFFF,di"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[2];
  SCOPED_TRACE("A:\n" + a.output);
  for (const auto& n : run.nodes) stacklink::ExpectCleanEnd(n);
  std::vector<std::string> log = Split(a.Get("log"));
  ASSERT_GE(log.size(), 10u);
  const std::vector<std::string> tail(log.end() - 4, log.end());
  // The search told BTM's database B's name, so the discoveries ask for no name. B's own Device
  // ID record (the DM's) has 0x8001; 0x1101 is B's record.
  EXPECT_EQ(tail, (std::vector<std::string>{"disc_res " + Addr(0) + " '' 20 0", "disc_res " + Addr(0) + " '' 2 0",
                                            "disc_res " + Addr(0) + " '' 3 0", "di 1 0"}));
  // B's EIR as its DM wrote it: its name, 0x1131 from the hub and 0x1200 from its Device ID record.
  constexpr uint16_t kWriteEir = 0x0C52;
  const std::vector<testsupport::Bytes> eir =
      testsupport::Capture(dir_.File("controller-0.btsnoop")).SentCommands(kWriteEir);
  ASSERT_FALSE(eir.empty());
  EXPECT_EQ(Hex(eir.back(), 0).substr(0, 2 + 2 * 18), "00" "0609422d646576" "050331110012" "0105" "0107" "00");
  // No SDP for the EIR step; then 0x1101 with {0x0001}; then 0x1200 with {0x0001, 0x8001} and the
  // L2CAP UUID with {0x0001} (PDU 0x06, transaction, length, pattern, 0x01F0 bytes, attributes).
  std::vector<std::string> sdp = SdpRequests(CaptureOfA());
  for (std::string& r : sdp) r.replace(2, 4, "tttt");
  ASSERT_GE(sdp.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(sdp.begin(), sdp.begin() + 3),
            (std::vector<std::string>{"06tttt000d350319110101f0350309000100",
                                      "06tttt0010350319120001f0350609000109800100",
                                      "06tttt000d350319010001f0350309000100"}));
}

TEST_F(DmSearchStacksTest, ACancelDuringTheInquiryIsReportedOnce) {
  const auto run = Run({"--steps", "cancel:500"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[2];
  SCOPED_TRACE("A:\n" + a.output);
  for (const auto& n : run.nodes) stacklink::ExpectCleanEnd(n);
  const std::vector<std::string> log = Split(a.Get("log"));
  int cancels = 0;
  for (const std::string& l : log) cancels += l == "cancel";
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(CaptureOfA().SentCommands(kInquiryCancel).size(), 1u);
  EXPECT_EQ(CaptureOfA().SentCommands(kRemoteNameRequest).size(), 0u);
}

// A search asking for services: 0x1200 is never taken from the EIR, so each device gets an SDP
// search, whose ACL A did not have before. The next device's name request waits until that ACL
// has dropped, or 4 s after the device's result.
TEST_F(DmSearchStacksTest, TheNextNameRequestWaitsForTheSdpLinkOfTheDeviceBefore) {
  const auto run = Run({"--steps", "search:0x1"});
  ASSERT_TRUE(run.all_connected);
  const stacklink::NodeResult& a = run.nodes[2];
  SCOPED_TRACE("A:\n" + a.output);
  for (const auto& n : run.nodes) stacklink::ExpectCleanEnd(n);
  std::vector<std::string> log = Split(a.Get("log"));
  ASSERT_EQ(log.size(), 6u);
  std::vector<std::string> results(log.begin() + 3, log.begin() + 5);
  std::sort(results.begin(), results.end());
  // Both DMs hold their own Device ID record.
  EXPECT_EQ(results[0], "disc_res " + Addr(0) + " 'B-dev' 1 0");
  EXPECT_EQ(results[1], "disc_res " + Addr(1) + " 'C-dev' 1 0");
  EXPECT_EQ(log[5], "disc_cmpl");

  const testsupport::Capture cap = CaptureOfA();
  uint64_t second_name_us = 0;
  uint64_t first_sdp_us = 0;
  uint64_t first_down_us = 0;
  int names = 0;
  for (const testsupport::SnoopPacket& p : cap.packets()) {
    if (!p.received && p.type == testsupport::kH4Command && p.bytes.size() >= 2 &&
        (p.bytes[0] | (p.bytes[1] << 8)) == kRemoteNameRequest && ++names == 2)
      second_name_us = p.timestamp_us;
    if (names == 1 && !p.received && p.type == testsupport::kH4Acl) first_sdp_us = p.timestamp_us;
    constexpr uint8_t kDisconnectionComplete = 0x05;
    if (names == 1 && first_down_us == 0 && p.received && p.type == testsupport::kH4Event && !p.bytes.empty() &&
        p.bytes[0] == kDisconnectionComplete)
      first_down_us = p.timestamp_us;
  }
  ASSERT_EQ(names, 2);
  ASSERT_NE(first_sdp_us, 0u);
  // Whichever came first: the first device's ACL dropping, or 4 s after its SDP search.
  const uint64_t allowed_us = first_down_us != 0 ? std::min(first_down_us, first_sdp_us + 4000000)
                                                 : first_sdp_us + 4000000;
  EXPECT_GE(second_name_us, allowed_us);
  EXPECT_LE(second_name_us, allowed_us + 100000);
}

}  // namespace
