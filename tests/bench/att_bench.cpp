// ATT throughput between two stacks, each in its own process, over the simulated air on hub time,
// on an LE link with data length 251: notifications B -> A and write commands A -> B at MTU 23,
// 185 and 517, each through our GATT (without and with an ATT decoder that formats every PDU as a
// trace line) beside the same PDUs sent as raw data on fixed channel 4 in the same run. B is a raw
// channel-4 peer, or (server) our GATT's own server with a service of B's; A is GATT or raw. Prints bytes/s and PDUs/s at the receiver, the CPU
// both sides spend per MB, GKI pool 3's peak use and the ratio to raw; fails (exit 1) when GATT
// without the decoder runs below 0.7 x raw at MTU 517.
//
//   att_bench [kilobytes per run]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "os/fs.h"
#include "sim/profile.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr double kBudgetAt517 = 0.7;

struct Outcome {
  bool ok = false;
  double bytes_per_s = 0;
};

Outcome RunCase(const std::string& mode, int mtu, const std::string& variant, long long bytes, const std::string& dir) {
  const std::string raw = variant == "raw" ? "1" : "0";
  const std::vector<std::string> common = {"--mode", mode, "--mtu", std::to_string(mtu), "--bytes", std::to_string(bytes),
                                           "--raw", raw};
  stacklink::NodeSpec b;
  b.args = {"--role", "att-bench-b"};
  stacklink::NodeSpec a;
  a.args = {"--role", "att-bench-a", "--peer", stacklink::StackHarness::ControllerAddress(0), "--decode",
            variant == "decode" ? "1" : "0"};
  b.args.insert(b.args.end(), common.begin(), common.end());
  a.args.insert(a.args.end(), common.begin(), common.end());
  if (variant == "server") {
    // B's own GATT server: its service follows GATT's (1-5) and GAP's (20-28) at 40.
    const std::vector<std::string> handles = {"--data-handle", "42", "--end-handle", "44"};
    b.args.insert(b.args.end(), {"--server", "1"});
    b.args.insert(b.args.end(), handles.begin(), handles.end());
    a.args.insert(a.args.end(), handles.begin(), handles.end());
  }
  const std::string folder = dir + "/" + mode + "-" + std::to_string(mtu) + "-" + variant;
  std::filesystem::create_directories(folder);
  stacklink::StackHarness harness(CORVANE_STACK_NODE, folder);
  sim::Profile profile;
  sim::ProfileByName("default", &profile);
  const stacklink::RunResult run = harness.Run({b, a}, profile, 600000);
  const stacklink::NodeResult& rb = run.nodes[0];
  const stacklink::NodeResult& ra = run.nodes[1];
  const stacklink::NodeResult& receiver = mode == "notify" ? ra : rb;
  const stacklink::NodeResult& sender = mode == "notify" ? rb : ra;
  const long long value_len = mtu - 3;  // every PDU full; the last one too
  if (!run.all_connected || receiver.GetInt("bytes") != (bytes + value_len - 1) / value_len * value_len ||
      sender.GetInt("refused") != 0) {
    std::fprintf(stderr, "att_bench %s MTU %d %s: transfer incomplete\nB:\n%s\nA:\n%s\n", mode.c_str(), mtu,
                 variant.c_str(), rb.output.c_str(), ra.output.c_str());
    return {};
  }
  const double seconds = static_cast<double>(receiver.GetInt("transfer_real_us")) / 1e6;
  const double mb = static_cast<double>(receiver.GetInt("bytes")) / (1024.0 * 1024.0);
  const double cpu_s = static_cast<double>(receiver.GetInt("transfer_cpu_ms") + sender.GetInt("send_cpu_ms")) / 1000.0;
  const long long pool3 = std::max(ra.GetInt("pool3_peak"), rb.GetInt("pool3_peak"));
  Outcome out{true, static_cast<double>(receiver.GetInt("bytes")) / seconds};
  std::printf("  %-7s MTU %3lld %-7s %10.0f B/s %9.0f PDU/s  CPU %6.3f s/MB  pool-3 peak %4lld", mode.c_str(),
              ra.GetInt("mtu"), variant.c_str(), out.bytes_per_s,
              static_cast<double>(receiver.GetInt("pdus")) / seconds, cpu_s / mb, pool3);
  std::fflush(stdout);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const long long kilobytes = argc > 1 ? std::atoll(argv[1]) : 1024;
  if (kilobytes <= 0) {
    std::fprintf(stderr, "usage: att_bench [kilobytes per run]\n");
    return 2;
  }
  const long long bytes = kilobytes * 1024;
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("corvane-att-bench-" + std::to_string(os::ProcessId()))).string();
  std::filesystem::create_directories(dir);
  std::printf("att_bench: %lld kB per run, LE data length 251, hub time\n", kilobytes);
  bool ok = true;
  bool within_budget = true;
  for (const char* mode : {"notify", "write"}) {
    for (int mtu : {23, 185, 517}) {
      const Outcome raw = RunCase(mode, mtu, "raw", bytes, dir);
      std::printf("\n");
      for (const char* variant : {"gatt", "decode", "server"}) {
        const Outcome gatt = RunCase(mode, mtu, variant, bytes, dir);
        if (!raw.ok || !gatt.ok) {
          ok = false;
          std::printf("\n");
          continue;
        }
        const double ratio = gatt.bytes_per_s / raw.bytes_per_s;
        std::printf("  %.2f x raw\n", ratio);
        if (mtu == 517 && std::string(variant) == "gatt" && ratio < kBudgetAt517) within_budget = false;
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  std::printf("budget at MTU 517: GATT >= %.1f x raw both ways: %s\n", kBudgetAt517,
              !ok ? "NOT MEASURED" : within_budget ? "ok" : "TOO SLOW");
  return ok && within_budget ? 0 : 1;
}
