// Bulk L2CAP throughput between two stacks, each in its own process, over the simulated air on hub
// time, in basic mode and then in enhanced retransmission mode (no air faults): the client sends
// SDUs of the full MTU as fast as channel congestion lets it, the server checks every byte and
// answers once it has them all. Prints MB/s in hub time (what the link and the protocol allow) and
// in real time, the CPU each side spends per MB, and the context switches per ACL packet the
// controllers delivered, for both modes.
//
// Fails (exit 1) when basic mode moves less than ten times its link's rate per second of CPU that
// the two stacks, the hub and the air spend on it (the host must never be what limits a link), or
// when enhanced retransmission moves less than 0.7 of what basic mode moves in hub time: its
// acknowledgements, window and timers must keep the link busy. The host's work is judged on CPU
// time against the link's hub-time rate of the same run: real time on a shared machine measures its
// scheduler (a machine with more runnable threads than cores pushes any real-time figure down), and
// a fixed floor judges a controller with small buffers, whose link itself is slow, by the fast
// one's air. Real time is shown beside it, not judged.
//
//   l2cap_bench [megabytes] [default|small]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include "os/fs.h"
#include "sim/profile.h"
#include "tests/support/capture.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr double kAirCeilingMbps = 2.18;  // 3-DH5, the fastest BR/EDR packet
constexpr double kRequiredFactor = 10.0;
constexpr double kErtmShareOfBasic = 0.7;  // the price of sequence numbers, copies and checksums
constexpr int kSdu = 1691;                 // the largest MTU both sides configure

struct Outcome {
  bool ok = false;
  double mbit_per_s = 0;          // real time
  double virtual_mbit_per_s = 0;  // hub time
  double mbit_per_cpu_s = 0;      // per second of CPU of both nodes, the hub and the air
};

// Context switches of this process (the hub and the air) and of the node processes it has waited
// for: voluntary ones follow the design (each wake-up of a thread that waited), involuntary ones the
// machine's load.
struct Switches {
  long long voluntary = 0;
  long long involuntary = 0;
};

Switches SwitchesSoFar() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return {self.ru_nvcsw + children.ru_nvcsw, self.ru_nivcsw + children.ru_nivcsw};
}

// ACL packets the controllers handed to their hosts, as the captures recorded them.
long long DeliveredAcl(const std::string& dir, int controllers) {
  long long count = 0;
  for (int n = 0; n < controllers; ++n) {
    for (const testsupport::SnoopPacket& p :
         testsupport::ReadBtsnoop(dir + "/controller-" + std::to_string(n) + ".btsnoop")) {
      count += p.received && p.type == testsupport::kH4Acl ? 1 : 0;
    }
  }
  return count;
}

Outcome RunMode(const std::string& mode, long long bytes, const sim::Profile& profile, const std::string& profile_name,
                const std::string& dir) {
  const std::vector<std::string> common = {"--mtu", std::to_string(kSdu), "--sdu", std::to_string(kSdu), "--mode", mode};
  stacklink::NodeSpec server{{"--role", "l2cap-server", "--peer-bytes", std::to_string(bytes)}};
  stacklink::NodeSpec client{{"--role", "l2cap-client", "--bytes", std::to_string(bytes), "--peer",
                              stacklink::StackHarness::ControllerAddress(0)}};
  server.args.insert(server.args.end(), common.begin(), common.end());
  client.args.insert(client.args.end(), common.begin(), common.end());

  stacklink::StackHarness harness(CORVANE_STACK_NODE, dir + "/" + mode);
  std::filesystem::create_directories(dir + "/" + mode);
  const std::clock_t hub_cpu0 = std::clock();
  const Switches switches0 = SwitchesSoFar();
  const stacklink::RunResult run = harness.Run({server, client}, profile, 600000);
  const Switches switches1 = SwitchesSoFar();
  const double hub_cpu_ms = 1000.0 * static_cast<double>(std::clock() - hub_cpu0) / CLOCKS_PER_SEC;
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  if (!run.all_connected || a.GetInt("done_marks") < 1 || b.GetInt("rx_bytes") != bytes ||
      b.GetInt("bad_sdus") != 0) {
    std::fprintf(stderr, "l2cap_bench (%s): transfer incomplete\nserver:\n%s\nclient:\n%s\n", mode.c_str(),
                 b.output.c_str(), a.output.c_str());
    return {};
  }
  const double seconds = static_cast<double>(a.GetInt("transfer_real_us")) / 1e6;
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  const double virtual_seconds = static_cast<double>(a.GetInt("transfer_ms")) / 1e3;
  const double cpu_seconds =
      (static_cast<double>(a.GetInt("transfer_cpu_ms") + b.GetInt("transfer_cpu_ms")) + hub_cpu_ms) / 1e3;
  Outcome out{true, static_cast<double>(bytes) * 8.0 / 1e6 / seconds,
              virtual_seconds > 0 ? static_cast<double>(bytes) * 8.0 / 1e6 / virtual_seconds : 0,
              cpu_seconds > 0 ? static_cast<double>(bytes) * 8.0 / 1e6 / cpu_seconds : 0};
  std::printf("l2cap_bench %s: %.0f MB in %.3f s over %s controllers (%lld ms virtual, mode %lld)\n", mode.c_str(), mb,
              seconds, profile_name.c_str(), a.GetInt("transfer_ms"), a.GetInt("mode"));
  std::printf("  throughput     %.2f MB/s = %.1f Mb/s real, %.3f MB/s = %.2f Mb/s hub time\n", mb / seconds,
              out.mbit_per_s, mb / virtual_seconds, out.virtual_mbit_per_s);
  std::printf("  CPU per MB     sender %.1f ms, receiver %.1f ms, hub and air %.1f ms: %.1f Mb per CPU second\n",
              static_cast<double>(a.GetInt("transfer_cpu_ms")) / mb, static_cast<double>(b.GetInt("transfer_cpu_ms")) / mb,
              hub_cpu_ms / mb, out.mbit_per_cpu_s);
  std::printf("  congestion     %lld times on the sender's channel\n", a.GetInt("congestion_events"));
  const long long acl = DeliveredAcl(run.capture_dir, 2);
  const long long voluntary = switches1.voluntary - switches0.voluntary;
  const long long involuntary = switches1.involuntary - switches0.involuntary;
  std::printf("  switches       %.2f per delivered ACL packet (%lld packets; %lld voluntary, %lld involuntary, "
              "whole run)\n",
              acl > 0 ? static_cast<double>(voluntary + involuntary) / static_cast<double>(acl) : 0.0, acl, voluntary,
              involuntary);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 16;
  const std::string profile_name = argc > 2 ? argv[2] : "default";
  sim::Profile profile;
  if (megabytes <= 0 || !sim::ProfileByName(profile_name, &profile)) {
    std::fprintf(stderr, "usage: l2cap_bench [megabytes] [default|small]\n");
    return 2;
  }
  const long long bytes = megabytes * 1024 * 1024;
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("corvane-l2cap-bench-" + std::to_string(os::ProcessId()))).string();
  std::filesystem::create_directories(dir);

  const Outcome basic = RunMode("basic", bytes, profile, profile_name, dir);
  const Outcome ertm = RunMode("ertm", bytes, profile, profile_name, dir);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  if (!basic.ok || !ertm.ok) return 1;
  const double factor = basic.mbit_per_cpu_s / basic.virtual_mbit_per_s;
  const double share = ertm.virtual_mbit_per_s / basic.virtual_mbit_per_s;
  std::printf("basic %.1f Mb per CPU second = %.1f x its link's %.2f Mb/s (required %.0f: %s), %.1f Mb/s real "
              "(%.1f x the %.2f Mb/s 3-DH5 ceiling, not judged); ERTM %.2f Mb/s hub time = %.2f x basic (required "
              "%.2f: %s); real time %.2f x basic\n",
              basic.mbit_per_cpu_s, factor, basic.virtual_mbit_per_s, kRequiredFactor,
              factor >= kRequiredFactor ? "ok" : "TOO SLOW", basic.mbit_per_s, basic.mbit_per_s / kAirCeilingMbps,
              kAirCeilingMbps, ertm.virtual_mbit_per_s, share, kErtmShareOfBasic,
              share >= kErtmShareOfBasic ? "ok" : "TOO SLOW", ertm.mbit_per_s / basic.mbit_per_s);
  return factor >= kRequiredFactor && share >= kErtmShareOfBasic ? 0 : 1;
}
