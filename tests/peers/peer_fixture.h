// The base of every test against the independent host: the environment the peer label sets,
// checked before each case, a scratch folder of the suite's own, and one run of our node against
// the peer from the first start to the end checks every run shares.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/peers/peer_process.h"
#include "tests/support/files.h"
#include "tests/support/results.h"

namespace peertest {

enum class Side { kNode, kPeer };

// One side of a run. The run adds the files it keeps (our node's trace and capture, the peer's
// snoop) and, on the side started second, "--peer" with the first side's address.
struct RoleArgs {
  std::string role;
  std::vector<std::string> options;
};

// These only end a hang.
struct Limits {
  uint32_t up_ms;           // until the first side is ready
  uint32_t run_ms;          // until the side whose end ends the run has ended
  uint32_t end_ms;          // until the other has ended after it
  uint32_t stop_ms = 2000;  // SIGTERM's grace for a side still running at the end
};

struct Plan {
  RoleArgs node;
  RoleArgs peer;
  Side first = Side::kPeer;         // comes up first and serves; the other is started against it
  std::string ready = "address";    // the first side's key that says it serves
  std::string address = "address";  // the first side's key the second gets as "--peer"
  Side ends = Side::kNode;          // the side whose end ends the run
  bool other_ends = true;           // false: the other side is stopped, not waited for
  Limits limits = {10000, 60000, 30000};
  std::string name = "";  // sets a run's processes and files apart when a test makes several
};

struct Ran {
  testsupport::Results node;
  testsupport::Results peer;
  std::string capture;  // our node's btsnoop file
  int node_rc = -1;
  int peer_rc = -1;
  std::string Trace() const { return "node:\n" + node.output + "peer:\n" + peer.output; }
};

class WithPeer : public ::testing::Test {
 protected:
  explicit WithPeer(const std::string& folder) : dir_(folder) {}
  void SetUp() override {
    setup_ = peertest::Setup::FromEnvironment();
    ASSERT_TRUE(setup_.error.empty()) << setup_.error;
  }

  // Starts the first side and waits until it serves, starts the other against its address, waits
  // for the run to end and stops whatever is left by process id. Then checks what every run must
  // show: each side that ended by itself did so with exit code 0, status "done" and no error, our
  // node with every GKI buffer back. A side still running at the end is stopped, not judged: how
  // long a process takes to end depends on the machine's load.
  // Use as ASSERT_NO_FATAL_FAILURE(Run(plan, &ran)).
  void Run(const Plan& plan, Ran* ran);

  peertest::Setup setup_;
  testsupport::TempFolder dir_;
};

}  // namespace peertest
