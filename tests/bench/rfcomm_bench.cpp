// RFCOMM against bare L2CAP in one run: the same bulk transfer between two stacks, each in its own
// process over the simulated air on hub time, goes once through a serial port (credit flow, the
// port's frames of the peer's MTU, written in 4 kB blocks) and once over an L2CAP channel of the
// largest MTU. Prints MB/s (hub time, what the protocols themselves allow, and real time) and the
// CPU both sides spend per MB for each, and their ratios; fails (exit 1) when RFCOMM moves less than
// 0.7 of what L2CAP moves in hub time: the port layer must cost little above its channel. Real time
// follows the hub's steps and the machine's load, so it is shown but not judged.
//
//   rfcomm_bench [megabytes]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "os/fs.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr double kRequiredRatio = 0.7;
constexpr int kSdu = 1691;  // the largest L2CAP MTU both sides configure

struct Figures {
  bool ok = false;
  double mb_per_s = 0;          // real time
  double virtual_mb_per_s = 0;  // hub time: what the protocol itself allows
  double cpu_ms_per_mb = 0;  // sender and receiver together
  long long virtual_ms = 0;
};

// Receiver-side figures of one run: from its start of the transfer to the last byte in.
Figures Measure(const stacklink::RunResult& run, long long bytes, const char* rx_key) {
  Figures f;
  const stacklink::NodeResult& rx = run.nodes[0];
  const stacklink::NodeResult& tx = run.nodes[1];
  f.ok = run.all_connected && rx.GetInt(rx_key) == bytes && rx.GetInt("transfer_real_us") > 0 &&
         rx.GetInt("transfer_ms") > 0;
  if (!f.ok) return f;
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  f.mb_per_s = mb / (static_cast<double>(rx.GetInt("transfer_real_us")) / 1e6);
  f.cpu_ms_per_mb = static_cast<double>(rx.GetInt("transfer_cpu_ms") + tx.GetInt("transfer_cpu_ms")) / mb;
  f.virtual_ms = rx.GetInt("transfer_ms");
  f.virtual_mb_per_s = f.virtual_ms > 0 ? mb / (static_cast<double>(f.virtual_ms) / 1e3) : 0;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 8;
  if (megabytes <= 0) {
    std::fprintf(stderr, "usage: rfcomm_bench [megabytes]\n");
    return 2;
  }
  const long long bytes = megabytes * 1024 * 1024;
  const std::string total = std::to_string(bytes);
  const std::string peer = stacklink::StackHarness::ControllerAddress(0);
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("corvane-rfcomm-bench-" + std::to_string(os::ProcessId()))).string();
  std::filesystem::create_directories(dir + "/l2cap");
  std::filesystem::create_directories(dir + "/rfcomm");

  stacklink::StackHarness l2cap_harness(CORVANE_STACK_NODE, dir + "/l2cap");
  const stacklink::RunResult l2cap_run = l2cap_harness.Run(
      {{{"--role", "l2cap-server", "--peer-bytes", total, "--mtu", std::to_string(kSdu)}},
       {{"--role", "l2cap-client", "--bytes", total, "--sdu", std::to_string(kSdu), "--mtu", std::to_string(kSdu),
         "--peer", peer}}},
      600000);
  stacklink::StackHarness rfcomm_harness(CORVANE_STACK_NODE, dir + "/rfcomm");
  const stacklink::RunResult rfcomm_run = rfcomm_harness.Run(
      {{{"--role", "rfcomm-server", "--peer-bytes", total}}, {{"--role", "rfcomm-client", "--bytes", total, "--peer", peer}}},
      600000);

  const Figures l2cap = Measure(l2cap_run, bytes, "rx_bytes");
  const Figures rfcomm = Measure(rfcomm_run, bytes, "rx_bytes");
  if (!l2cap.ok || !rfcomm.ok) {
    const stacklink::RunResult& bad = l2cap.ok ? rfcomm_run : l2cap_run;
    std::fprintf(stderr, "rfcomm_bench: %s transfer incomplete\nreceiver:\n%s\nsender:\n%s\n",
                 l2cap.ok ? "RFCOMM" : "L2CAP", bad.nodes[0].output.c_str(), bad.nodes[1].output.c_str());
    return 1;
  }
  const double speed_ratio = rfcomm.virtual_mb_per_s / l2cap.virtual_mb_per_s;
  const double real_ratio = rfcomm.mb_per_s / l2cap.mb_per_s;
  const double cpu_ratio = rfcomm.cpu_ms_per_mb / l2cap.cpu_ms_per_mb;
  std::printf("rfcomm_bench: %lld MB from client to server over the default controllers\n", megabytes);
  std::printf("  L2CAP   %8.2f MB/s in %lld ms virtual  (%.2f MB/s real, %7.1f ms CPU per MB)\n",
              l2cap.virtual_mb_per_s, l2cap.virtual_ms, l2cap.mb_per_s, l2cap.cpu_ms_per_mb);
  std::printf("  RFCOMM  %8.2f MB/s in %lld ms virtual  (%.2f MB/s real, %7.1f ms CPU per MB)\n",
              rfcomm.virtual_mb_per_s, rfcomm.virtual_ms, rfcomm.mb_per_s, rfcomm.cpu_ms_per_mb);
  std::printf("  RFCOMM / L2CAP: throughput %.2f (required %.2f: %s), CPU per MB %.2f, real-time throughput %.2f\n",
              speed_ratio, kRequiredRatio, speed_ratio >= kRequiredRatio ? "ok" : "TOO SLOW", cpu_ratio, real_ratio);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return speed_ratio >= kRequiredRatio ? 0 : 1;
}
