// The HID two-stack runs' shared set-up: the stack node's HID roles on B (node 0) and A (node 1) on
// one simulated air with hub time, their captures, and what every run should end with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace hh_two_stack {

using Texts = std::vector<std::string>;

class HhTwoStackFixture : public ::testing::Test {
 protected:
  // B's role picks A's: hh-le against the LE devices, hh against hidd. `before` sets the run's
  // timed actions (a dropped link, a node switched off).
  stacklink::RunResult Run(std::vector<std::string> b_opts, std::vector<std::string> a_opts,
                           const std::string& b_role = "hidd",
                           const std::function<void(stacklink::StackHarness&)>& before = nullptr) {
    std::vector<std::string> b = {"--role", b_role};
    std::vector<std::string> a = {"--role", b_role == "hidd" ? "hh" : "hh-le", "--peer", AddressOfB()};
    b.insert(b.end(), b_opts.begin(), b_opts.end());
    a.insert(a.end(), a_opts.begin(), a_opts.end());
    stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
    if (before) before(harness);
    return harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), nullptr},
                        stacklink::NodeSpec{a, sim::DefaultProfile(), nullptr}});
  }
  static std::string AddressOfB() { return stacklink::StackHarness::ControllerAddress(0); }
  static std::string AddressOfA() { return stacklink::StackHarness::ControllerAddress(1); }
  std::string Capture(int n) { return dir_.File("controller-" + std::to_string(n) + ".btsnoop"); }
  // Every node's capture passes the analysers, and each node that ran to its end ended cleanly.
  void ExpectSoundEnds(const stacklink::RunResult& run) {
    for (size_t n = 0; n < run.nodes.size(); ++n) testsupport::CheckCapture(Capture(static_cast<int>(n)));
    for (const stacklink::NodeResult& node : run.nodes)
      if (!node.stopped) stacklink::ExpectCleanEnd(node);
  }
  // Whether an ACL packet of the capture holds these bytes.
  static bool HasBytes(const std::string& capture, const testsupport::Bytes& wanted) {
    for (const testsupport::SnoopPacket& p : testsupport::ReadBtsnoop(capture))
      if (p.type == testsupport::kH4Acl &&
          std::search(p.bytes.begin(), p.bytes.end(), wanted.begin(), wanted.end()) != p.bytes.end())
        return true;
    return false;
  }
  static std::string FolderName() {
    return std::string("hh-two-stack-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  testsupport::TempFolder dir_{FolderName()};
};

}  // namespace hh_two_stack
