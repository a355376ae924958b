// Bulk L2CAP throughput between two stacks, each in its own process, over the simulated air on hub
// time: the client sends SDUs of the full MTU as fast as channel congestion lets it, the server
// checks every byte and answers once it has them all. Prints MB/s and the CPU each side spends per
// MB, and fails (exit 1) below ten times the 3-DH5 ceiling of 2.18 Mb/s: the host must never be
// what limits a link.
//
//   l2cap_bench [megabytes] [default|small]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "os/fs.h"
#include "sim/profile.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr double kAirCeilingMbps = 2.18;  // 3-DH5, the fastest BR/EDR packet
constexpr double kRequiredFactor = 10.0;
constexpr int kSdu = 1691;                // the largest MTU both sides configure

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

  const std::vector<std::string> common = {"--mtu", std::to_string(kSdu), "--sdu", std::to_string(kSdu)};
  stacklink::NodeSpec server{{"--role", "l2cap-server", "--peer-bytes", std::to_string(bytes)}};
  stacklink::NodeSpec client{{"--role", "l2cap-client", "--bytes", std::to_string(bytes), "--peer",
                              stacklink::StackHarness::ControllerAddress(0)}};
  server.args.insert(server.args.end(), common.begin(), common.end());
  client.args.insert(client.args.end(), common.begin(), common.end());

  stacklink::StackHarness harness(CORVANE_STACK_NODE, dir);
  const std::clock_t hub_cpu0 = std::clock();
  const stacklink::RunResult run = harness.Run({server, client}, profile, 600000);
  const double hub_cpu_ms = 1000.0 * static_cast<double>(std::clock() - hub_cpu0) / CLOCKS_PER_SEC;
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  if (!run.all_connected || a.GetInt("done_marks") < 1 || b.GetInt("rx_bytes") != bytes ||
      b.GetInt("bad_sdus") != 0) {
    std::fprintf(stderr, "l2cap_bench: transfer incomplete\nserver:\n%s\nclient:\n%s\n", b.output.c_str(),
                 a.output.c_str());
    return 1;
  }
  const double seconds = static_cast<double>(a.GetInt("transfer_real_us")) / 1e6;
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  const double mb_per_s = mb / seconds;
  const double mbit_per_s = static_cast<double>(bytes) * 8.0 / 1e6 / seconds;
  const double required = kAirCeilingMbps * kRequiredFactor;
  std::printf("l2cap_bench: %.0f MB in %.3f s over %s controllers (%lld ms virtual)\n", mb, seconds,
              profile_name.c_str(), a.GetInt("transfer_ms"));
  std::printf("  throughput     %.2f MB/s = %.1f Mb/s (required %.1f Mb/s: %s)\n", mb_per_s, mbit_per_s,
              required, mbit_per_s >= required ? "ok" : "TOO SLOW");
  std::printf("  CPU per MB     sender %.1f ms, receiver %.1f ms, hub and air %.1f ms\n",
              static_cast<double>(a.GetInt("transfer_cpu_ms")) / mb, static_cast<double>(b.GetInt("transfer_cpu_ms")) / mb,
              hub_cpu_ms / mb);
  std::printf("  congestion     %lld times on the sender's channel\n", a.GetInt("congestion_events"));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return mbit_per_s >= required ? 0 : 1;
}
