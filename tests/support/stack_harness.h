// Runs several stack processes ("nodes") against one simulated air hosted by this process: a
// sim::Hub on hub time serves one controller per node over loopback TCP. Each node is a child
// process of the node executable (tests/support/node/node.h) that takes its role from its command
// line and writes "key=value" result lines to its standard output.
//
// Each node has a controller profile and faults of its own, and a test can act at chosen moments
// of virtual time while the nodes run: drop the link between two controllers, change a
// controller's faults, stop a node. An action runs while every node waits and before any of them
// sees that moment, so a run repeats exactly.
//
// Time starts only when every node has connected: the harness holds one more controller open
// itself until then, and closes it once they all are, so that no node's bring-up runs ahead of
// another's and no step of hub time waits for the harness.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "sim/hub.h"
#include "sim/profile.h"
#include "tests/support/results.h"

namespace stacklink {

struct NodeSpec {
  std::vector<std::string> args;  // role and options; the harness adds --hub and --instance
  sim::Profile profile = sim::DefaultProfile();
  std::function<void(sim::Faults&)> faults;  // set on the node's controller before it starts
};

// What a node wrote (output, and its "key=value" lines through Get and GetInt) and how it ended.
struct NodeResult : testsupport::Results {
  bool started = false;
  bool ended = false;    // ended by itself within the time limit (or was stopped)
  bool stopped = false;  // ended by a StopNode action
  int exit_code = -1;
  // What the harness saw of the process when it did not simply run to its end: it could not be
  // started (the system's error), it ended before every node had reached the hub (its exit code),
  // or it was killed for making no progress. Empty otherwise.
  std::string harness_note;
};

struct RunResult {
  bool all_connected = false;  // every node reached the hub in time
  std::vector<NodeResult> nodes;
  std::string capture_dir;  // controller-<n>.btsnoop for node n
};

// What an action can do while the nodes run (on a thread of the hub, every node waiting).
class RunControl {
 public:
  virtual ~RunControl() = default;
  virtual sim::Hub& hub() = 0;
  // Node n's process ends at once, as a device switched off: every link of its controller is lost
  // (the peers see the supervision time-out).
  virtual void StopNode(int n) = 0;
};

class StackHarness {
 public:
  // `node_executable`: path of the node program. `work_dir`: folder for captures and outputs.
  StackHarness(std::string node_executable, std::string work_dir);

  // Actions for the next Run, at `at_ms` of virtual time.
  void At(uint64_t at_ms, std::function<void(RunControl&)> action);
  // The link between the controllers of nodes a and b is lost: nothing crosses any more, and both
  // ends see Disconnection Complete (0x08) when their supervision time-out ends.
  void DropLinkAt(uint64_t at_ms, int a, int b);
  void ChangeFaultsAt(uint64_t at_ms, int node, std::function<void(sim::Faults&)> change);
  void StopNodeAt(uint64_t at_ms, int node);

  // Runs one node per description, node n on controller n, and waits for all to end. Only a run
  // that stalls is cut short: a node still running once hub time has stood still (and no node
  // has ended) for `limit_ms` of real time is killed, as is a start-up in which no further node
  // reaches the hub for a minute. A slow machine only makes a run take longer. A node's own wait
  // gives up after two minutes without hub time and says why; the default leaves it room to.
  RunResult Run(const std::vector<NodeSpec>& nodes, uint32_t limit_ms = 150000);
  // The same, every node's controller with `profile`.
  RunResult Run(std::vector<NodeSpec> nodes, const sim::Profile& profile, uint32_t limit_ms = 150000);

  // Address of controller n as its node sees it, "C0:DE:00:00:00:0<n+1>".
  static std::string ControllerAddress(int n);

 private:
  std::string NodeOutput(int n) const;

  std::string exe_;
  std::string dir_;
  std::multimap<uint64_t, std::function<void(RunControl&)>> actions_;
};

// The node executable next to the running program.
std::string SiblingExecutable(const std::string& name);

}  // namespace stacklink
