// The data gateway against bare RFCOMM ports in one run: 1 MB (or the megabytes given) each way
// between two stacks, each in its own process over the simulated air on hub time, once through
// the gateway's pull paths (the bridge writes at most a port MTU per pull, and reads whatever has
// arrived) and once through RFCOMM ports written in 4 kB blocks and read at every character event.
// Prints both throughputs (hub time, what the protocols allow, and real time), the CPU both sides
// spend per MB, and their ratios. Not a test: it fails only when a transfer does not complete.
//
//   dg_bench [megabytes]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "os/fs.h"
#include "tests/support/stack_harness.h"

namespace {

struct Figures {
  bool ok = false;
  double mb_per_s = 0;          // both directions together, real time
  double virtual_mb_per_s = 0;  // both directions together, hub time
  double cpu_ms_per_mb = 0;
  long long virtual_ms = 0;
};

// Both streams whole at both ends; the slower end's time counts.
Figures Measure(const stacklink::RunResult& run, long long bytes) {
  Figures f;
  if (!run.all_connected || run.nodes.size() != 2) return f;
  long long virtual_ms = 0;
  long long real_us = 0;
  long long cpu_ms = 0;
  for (const stacklink::NodeResult& n : run.nodes) {
    if (n.GetInt("rx_bytes") != bytes || n.GetInt("bad_bytes") != 0 || n.GetInt("transfer_ms") <= 0) return f;
    virtual_ms = std::max(virtual_ms, n.GetInt("transfer_ms"));
    real_us = std::max(real_us, n.GetInt("transfer_real_us"));
    cpu_ms += n.GetInt("transfer_cpu_ms");
  }
  const double mb = 2.0 * static_cast<double>(bytes) / (1024.0 * 1024.0);
  f.ok = true;
  f.virtual_ms = virtual_ms;
  f.virtual_mb_per_s = mb / (static_cast<double>(virtual_ms) / 1e3);
  f.mb_per_s = real_us > 0 ? mb / (static_cast<double>(real_us) / 1e6) : 0;
  f.cpu_ms_per_mb = static_cast<double>(cpu_ms) / mb;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 1;
  if (megabytes <= 0) {
    std::fprintf(stderr, "usage: dg_bench [megabytes]\n");
    return 2;
  }
  const long long bytes = megabytes * 1024 * 1024;
  const std::string total = std::to_string(bytes);
  const std::string peer = stacklink::StackHarness::ControllerAddress(0);
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("corvane-dg-bench-" + std::to_string(os::ProcessId()))).string();
  std::filesystem::create_directories(dir + "/dg");
  std::filesystem::create_directories(dir + "/rfcomm");

  stacklink::StackHarness dg_harness(CORVANE_STACK_NODE, dir + "/dg");
  const auto spec = [](std::vector<std::string> args) {
    return stacklink::NodeSpec{std::move(args), sim::DefaultProfile(), nullptr};
  };
  const stacklink::RunResult dg_run = dg_harness.Run(
      {spec({"--role", "dg", "--listen", "COM1", "--bytes", total, "--peer-bytes", total, "--end-ms", "600000"}),
       spec({"--role", "dg", "--open", "COM1", "--bytes", total, "--peer-bytes", total, "--peer", peer})},
      600000);
  stacklink::StackHarness rfcomm_harness(CORVANE_STACK_NODE, dir + "/rfcomm");
  const stacklink::RunResult rfcomm_run = rfcomm_harness.Run(
      {spec({"--role", "rfcomm-server", "--bytes", total, "--peer-bytes", total}),
       spec({"--role", "rfcomm-client", "--bytes", total, "--peer-bytes", total, "--peer", peer})},
      600000);

  const Figures dg = Measure(dg_run, bytes);
  const Figures rfcomm = Measure(rfcomm_run, bytes);
  if (!dg.ok || !rfcomm.ok) {
    const stacklink::RunResult& bad = dg.ok ? rfcomm_run : dg_run;
    std::fprintf(stderr, "dg_bench: %s transfer incomplete\nserver:\n%s\nclient:\n%s\n", dg.ok ? "RFCOMM" : "gateway",
                 bad.nodes.size() > 0 ? bad.nodes[0].output.c_str() : "",
                 bad.nodes.size() > 1 ? bad.nodes[1].output.c_str() : "");
    return 1;
  }
  std::printf("dg_bench: %lld MB each way between two stacks over the default controllers\n", megabytes);
  std::printf("  gateway  %8.2f MB/s in %lld ms virtual  (%.2f MB/s real, %7.1f ms CPU per MB)\n", dg.virtual_mb_per_s,
              dg.virtual_ms, dg.mb_per_s, dg.cpu_ms_per_mb);
  std::printf("  RFCOMM   %8.2f MB/s in %lld ms virtual  (%.2f MB/s real, %7.1f ms CPU per MB)\n",
              rfcomm.virtual_mb_per_s, rfcomm.virtual_ms, rfcomm.mb_per_s, rfcomm.cpu_ms_per_mb);
  std::printf("  gateway / RFCOMM: throughput %.2f, CPU per MB %.2f, real-time throughput %.2f\n",
              dg.virtual_mb_per_s / rfcomm.virtual_mb_per_s, dg.cpu_ms_per_mb / rfcomm.cpu_ms_per_mb,
              dg.mb_per_s / rfcomm.mb_per_s);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
