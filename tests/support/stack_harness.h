// Runs several stack processes ("nodes") against one simulated air hosted by this process: a
// sim::Hub on hub time serves one controller per node over loopback TCP. Each node is a child
// process of a node executable that links its stack to the hub (tests/support/hub_link.h), takes
// its role from its command line and writes "key=value" result lines to its standard output.
//
// Time starts only when every node has connected: the harness holds one more controller open
// itself and reports idle only from then on, so no node's bring-up runs ahead of another's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/hub.h"
#include "sim/profile.h"
#include "tests/support/results.h"

namespace stacklink {

struct NodeSpec {
  std::vector<std::string> args;  // role and options; the harness adds --hub and --instance
};

// What a node wrote (output, and its "key=value" lines through Get and GetInt) and how it ended.
struct NodeResult : testsupport::Results {
  bool started = false;
  bool ended = false;  // ended by itself within the time limit
  int exit_code = -1;
};

struct RunResult {
  bool all_connected = false;  // every node reached the hub in time
  std::vector<NodeResult> nodes;
  std::string capture_dir;  // controller-<n>.btsnoop for node n
};

class StackHarness {
 public:
  // `node_executable`: path of the node program. `work_dir`: folder for captures and outputs.
  StackHarness(std::string node_executable, std::string work_dir);

  // Runs one node per node description, node n on controller n with `profile`, and waits for all to end
  // (at most `limit_ms` of real time each; a node still running then is killed).
  RunResult Run(const std::vector<NodeSpec>& nodes, const sim::Profile& profile,
                uint32_t limit_ms = 120000);

  // Address of controller n as its node sees it, "C0:DE:00:00:00:0<n+1>".
  static std::string ControllerAddress(int n);

 private:
  std::string exe_;
  std::string dir_;
};

// The node executable next to the running program.
std::string SiblingExecutable(const std::string& name);

}  // namespace stacklink
