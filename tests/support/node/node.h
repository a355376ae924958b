// The node library: a stack node is one process that runs the whole stack on one controller and
// plays one role, written as a short script on this library. The library owns everything around
// the script: the command line, the clock, the stack's start and stop, the results and the waits.
//
//   stack_node --role NAME (--hub 127.0.0.1:<port> --instance N | --backend h4unix:<socket>)
//              [--trace FILE] [--capture FILE] [--peer AA:BB:CC:DD:EE:FF] [--keep-buffers N]
//              [--transport TEXT [--com N --com-path DEVICE]] [--nv-dir DIR] [--leave-out MASK]
//              [--<option> VALUE ...]
//
// * --leave-out starts the stack without the layers whose CORVANE_WITHOUT_* bits (main/layers.h)
//   it names, as a number (0x2000: without the protocol trace decoders).
// * --transport replaces the transport text (a COM port, say), and --com-path names the device
//   that COM N stands for natively (a pty bridged to a controller).
// * --nv-dir keeps the NV store in a file in DIR (otherwise it lives in memory only), so that a
//   second run of the node on the same folder starts with what the first one saved.
//
// * On the simulator's hub (--hub) the node runs on the hub's virtual time (tests/support/
//   hub_link.h): waits cost no real time and a run repeats exactly. On an H4 controller that
//   nobody here wrote (--backend, btvirt) it runs on the real clock with the stack's own tick, and
//   the library counts the ACL packets in the controller at the driver; --capture writes what
//   crosses the driver there to a btsnoop file (on the hub, the hub keeps the captures).
// * UIPC channel 1 has a far end in every node: the multimedia light stack as the simulator plays
//   it (tests/support/node/mm_light_stack.h), so that the stack can switch to it.
// * Results are "key=value" lines on standard output, read back by the test
//   (tests/support/results.h). The library reports: address, up_ms, acl_pkt_size and
//   acl_buf_count at start; at the end the ACL links it saw (link_ups, link_downs, link_up_ms,
//   link_down_ms, link_down_reason), end_ms, on H4 acl_written, acl_completed,
//   acl_max_in_controller and acl_largest_payload, and once the stack has stopped pools_end and
//   buffers_left, then status=done.
// * No lost buffer: pools_end counts the GKI buffers still in use per pool, and buffers_left their
//   sum, after the stack has stopped. Before it stops the library waits until the stack has handled
//   what it was handling and the controller has answered every command the stack sent (a command
//   keeps a buffer until then); the stop then ends every task and transport thread and frees what
//   was still on its way (mailboxes, the readers' buffers). A count taken while the stack runs
//   depends on where those threads are, so none is reported. A role that lets its links go down
//   before it returns leaves nothing: buffers_left is 0, and every buffer lost on the way counts.
//   --keep-buffers N takes N buffers once up and never gives them back, to show that.
// * A role is a function registered under a name from its own file:
//
//     int RunServer(node::Node& node) { ...; return 0; }
//     const node::Role kServer("l2cap-server", RunServer, "--psm N [--mtu N]");
//
//   The files named *_role.cpp anywhere under tests/ are built into the one node executable.
//   Callbacks from the stack (BTU task) change the script's state through Node::Signal, and the
//   script waits for it with Node::Wait; every wait has a limit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/bt_types.h"

namespace node {

class NodeClock;  // hub time or the real clock (node.cpp)

class Node {
 public:
  explicit Node(std::map<std::string, std::string> options);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // ----- Options ("--key value" on the command line; keys without the dashes) -------------------
  const std::string& role() const { return role_; }
  bool Has(const std::string& key) const { return options_.count(key) != 0; }
  std::string Text(const std::string& key, const std::string& fallback = "") const;
  // Decimal or 0x hex; `fallback` when missing or not a number.
  long long Number(const std::string& key, long long fallback) const;
  // --peer; false (with an error line) when it is missing or not an address.
  bool Peer(BD_ADDR peer) { return Address("peer", peer); }
  // Any address option, the same way.
  bool Address(const std::string& key, BD_ADDR address);

  // ----- Time --------------------------------------------------------------------------------------
  // Virtual time on the hub; real time on an H4 controller.
  bool on_hub() const { return !hub_.empty(); }
  // Milliseconds since the stack's clock started (virtual on the hub, real since start-up on H4).
  uint64_t NowMs();
  // The longest one step (a page, a channel opening or closing) may take: 30 s virtual; 60 s real,
  // far beyond what a step takes on a busy machine (a real-time limit only ends a hang).
  uint32_t step_limit_ms() const { return on_hub() ? 30000 : 60000; }
  // Script thread: true once `done()` holds, false when `limit_ms` (0: the step limit) have passed
  // first. `done` runs under the node's lock, so state that Signal changes can be read plainly. On
  // the hub it may also run on the thread that signals (the script is woken only once it holds), so
  // it takes no lock of its own.
  bool Wait(const std::function<bool()>& done, uint32_t limit_ms = 0);
  void Sleep(uint32_t ms);
  // Script thread: until the stack has handled what it was handling and the controller has
  // answered every command sent so far (advertising is on once its enable was answered).
  void Settle();
  void SleepUntil(uint64_t at_ms);
  // Any thread (stack callbacks): applies `change` under the node's lock and wakes the script.
  void Signal(const std::function<void()>& change = nullptr);

  // ----- Results -----------------------------------------------------------------------------------
  void Put(const std::string& key, long long value);
  void Put(const std::string& key, const std::string& value);
  // GKI buffers in use, one count per pool: "n0,n1,..."; returns their sum. While the stack runs
  // the counts include buffers on their way between threads.
  long long PutPools(const std::string& key);

  // ----- The stack ---------------------------------------------------------------------------------
  const BD_ADDR& local_address() const { return local_; }
  static std::string AddressText(const BD_ADDR address);

  // ACL links as the device manager reported them; read them inside a Wait condition.
  struct Links {
    int ups = 0;
    int downs = 0;
    uint64_t up_ms = 0;    // of the last link up
    uint64_t down_ms = 0;  // of the last link down
    int down_reason = -1;  // its HCI reason (0x08: supervision time-out, 0x13/0x16: closed)
  };
  const Links& links() const { return links_; }
  // link_ups, link_downs, link_up_ms, link_down_ms, link_down_reason (also reported at the end).
  void PutLinks();

  // The library's own steps (Main runs them around the role).
  bool Start();
  void Stop();

  // Before Start (a role's set-up): BTM's one ACL-change slot is left to the device manager, which
  // the role's stack runs; the node then reports no links of its own.
  void LeaveAclChangesToTheDm() { watch_acl_ = false; }

 private:
  void KeepBuffers(int count);

  std::map<std::string, std::string> options_;
  std::string role_;
  std::string hub_;
  std::string backend_;
  int instance_ = 0;
  BD_ADDR local_ = {};
  bool started_ = false;
  bool watch_acl_ = true;
  Links links_;
  NodeClock* clock_ = nullptr;

  friend void OnAclChange(const BD_ADDR, const UINT8*, const UINT8*, const UINT8*, BOOLEAN, UINT16, UINT8);
};

// The node of this process, for stack callbacks that carry no context.
Node& Current();

using RoleScript = int (*)(Node& node);
// Runs before the stack starts: seams and layers the role's stack needs.
using RoleSetUp = void (*)(Node& node);

// Registers a role (a static object in the role's file); `usage` lists its own options.
class Role {
 public:
  Role(const char* name, RoleScript script, const char* usage, RoleSetUp set_up = nullptr);
};

// The node executable's main: parses the command line, starts the stack, runs the role, reports
// and stops. Exit code: the role's, or 2 for a bad command line or a stack that did not start.
int Main(int argc, char** argv);

}  // namespace node
