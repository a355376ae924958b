// The serial-port bridge against bare RFCOMM ports in one run: 1 MB (or the megabytes given) from
// a local client through the bridge's command port (WRITE messages of 1024 bytes, one connection
// each) to the phone role's serial port, and the same amount from an RFCOMM client port to an
// RFCOMM server port between two stacks, each in its own process over the simulated air; then,
// in the same bridge run, 100 kB from the phone to the client as READ messages, which the bridge
// spaces 20 ms apart (at most 339 payload bytes each): that direction is judged against that bound.
// A third run moves the megabyte over bare RFCOMM ports whose frames are no larger than the
// bridge's chunks, which shows how much of the difference is the frame size alone.
//
// The bridge's socket threads and its local client take part in the service node's clock, their
// socket waits included, so hub time stands still while they work and measures what the air and
// the stacks take: the bridge is compared with bare RFCOMM in hub time (from the first block the
// receiver got to the last), and, for information, in real time and in the CPU both processes
// spend per MB. Not a test: it fails only when a transfer does not complete.
//
//   spp_bridge_bench [megabytes]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "os/fs.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr long long kPullBytes = 100 * 1024;
// The bridge hands the stack chunks of at most 310 bytes, each one RFCOMM frame.
constexpr int kBridgeChunk = 310;
// The notification connection's bound: 339 payload bytes per 20 ms.
constexpr double kPullBoundBytesPerS = 339.0 / 0.020;

struct Figures {
  bool ok = false;
  double mb_per_s = 0;          // real time
  double virtual_mb_per_s = 0;  // hub time
  double cpu_ms_per_mb = 0;     // both processes
  long long virtual_ms = 0;
};

Figures Rate(long long bytes, long long virtual_ms, long long real_us, long long cpu_ms) {
  Figures f;
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  f.ok = virtual_ms > 0 && real_us > 0;
  f.virtual_ms = virtual_ms;
  f.virtual_mb_per_s = virtual_ms > 0 ? mb / (static_cast<double>(virtual_ms) / 1e3) : 0;
  f.mb_per_s = real_us > 0 ? mb / (static_cast<double>(real_us) / 1e6) : 0;
  f.cpu_ms_per_mb = static_cast<double>(cpu_ms) / mb;
  return f;
}

// nodes[0] the phone (receiver), nodes[1] the service with the bridge's client (sender).
Figures MeasureBridge(const stacklink::RunResult& run, long long bytes) {
  if (!run.all_connected || run.nodes.size() != 2) return {};
  const stacklink::NodeResult& phone = run.nodes[0];
  const stacklink::NodeResult& service = run.nodes[1];
  if (phone.GetInt("spp_rx_bytes") != bytes) return {};
  if (service.GetInt("spp_rx_bytes") != kPullBytes || service.GetInt("spp_bad_bytes") != 0) return {};
  return Rate(bytes, phone.GetInt("spp_rx_span_ms"), phone.GetInt("spp_rx_span_real_us"),
              phone.GetInt("spp_rx_span_cpu_ms") + service.GetInt("spp_stream_cpu_ms"));
}

// nodes[0] the RFCOMM server (receiver), nodes[1] the client (sender).
Figures MeasureRfcomm(const stacklink::RunResult& run, long long bytes) {
  if (!run.all_connected || run.nodes.size() != 2) return {};
  const stacklink::NodeResult& rx = run.nodes[0];
  const stacklink::NodeResult& tx = run.nodes[1];
  if (rx.GetInt("rx_bytes") != bytes || rx.GetInt("bad_bytes") != 0) return {};
  return Rate(bytes, rx.GetInt("transfer_ms"), rx.GetInt("transfer_real_us"),
              rx.GetInt("transfer_cpu_ms") + tx.GetInt("transfer_cpu_ms"));
}

}  // namespace

int main(int argc, char** argv) {
  const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 1;
  if (megabytes <= 0) {
    std::fprintf(stderr, "usage: spp_bridge_bench [megabytes]\n");
    return 2;
  }
  const long long bytes = megabytes * 1024 * 1024;
  const std::string total = std::to_string(bytes);
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("corvane-spp-bridge-bench-" + std::to_string(os::ProcessId()))).string();
  std::filesystem::create_directories(dir + "/bridge");
  std::filesystem::create_directories(dir + "/rfcomm");
  const auto spec = [](std::vector<std::string> args) {
    return stacklink::NodeSpec{std::move(args), sim::DefaultProfile(), nullptr};
  };

  // Hub time: the service steps through it to its end in 10 ms steps; the phone outlives it.
  const std::string end_ms = std::to_string(90000 * megabytes + 30000);
  const std::string phone_end_ms = std::to_string(90000 * megabytes + 50000);
  stacklink::StackHarness bridge_harness(CORVANE_STACK_NODE, dir + "/bridge");
  const stacklink::RunResult bridge_run = bridge_harness.Run(
      {spec({"--role", "phone", "--peer", stacklink::StackHarness::ControllerAddress(1), "--end-ms", phone_end_ms}),
       spec({"--role", "hfp-service", "--peer", stacklink::StackHarness::ControllerAddress(0), "--spp",
             "enable,open,stream:" + total + ",pull:" + std::to_string(kPullBytes), "--spp-peer-bytes",
             std::to_string(kPullBytes), "--end-ms", end_ms})},
      3600000);
  stacklink::StackHarness rfcomm_harness(CORVANE_STACK_NODE, dir + "/rfcomm");
  const stacklink::RunResult rfcomm_run = rfcomm_harness.Run(
      {spec({"--role", "rfcomm-server", "--peer-bytes", total}),
       spec({"--role", "rfcomm-client", "--bytes", total, "--peer", stacklink::StackHarness::ControllerAddress(0)})},
      600000);

  // The same with frames no larger than the bridge's chunks: what the frame size alone costs.
  std::filesystem::create_directories(dir + "/rfcomm-small");
  const std::string frame = std::to_string(kBridgeChunk);
  stacklink::StackHarness small_harness(CORVANE_STACK_NODE, dir + "/rfcomm-small");
  const stacklink::RunResult small_run = small_harness.Run(
      {spec({"--role", "rfcomm-server", "--peer-bytes", total, "--mtu", frame}),
       spec({"--role", "rfcomm-client", "--bytes", total, "--mtu", frame, "--peer",
             stacklink::StackHarness::ControllerAddress(0)})},
      600000);

  const Figures bridge = MeasureBridge(bridge_run, bytes);
  const Figures rfcomm = MeasureRfcomm(rfcomm_run, bytes);
  const Figures small = MeasureRfcomm(small_run, bytes);
  if (!bridge.ok || !rfcomm.ok) {
    const stacklink::RunResult& bad = bridge.ok ? rfcomm_run : bridge_run;
    std::fprintf(stderr, "spp_bridge_bench: %s transfer incomplete\nreceiver:\n%s\nsender:\n%s\n",
                 bridge.ok ? "RFCOMM" : "bridge", bad.nodes.size() > 0 ? bad.nodes[0].output.c_str() : "",
                 bad.nodes.size() > 1 ? bad.nodes[1].output.c_str() : "");
    return 1;
  }
  std::printf("spp_bridge_bench: %lld MB from the local client to the phone over the default controllers\n",
              megabytes);
  std::printf("  bridge  %8.3f MB/s real  %8.1f ms CPU per MB  (%.3f MB/s in %lld ms hub time)\n", bridge.mb_per_s,
              bridge.cpu_ms_per_mb, bridge.virtual_mb_per_s, bridge.virtual_ms);
  std::printf("  RFCOMM  %8.3f MB/s real  %8.1f ms CPU per MB  (%.3f MB/s in %lld ms hub time)\n", rfcomm.mb_per_s,
              rfcomm.cpu_ms_per_mb, rfcomm.virtual_mb_per_s, rfcomm.virtual_ms);
  const stacklink::NodeResult& service = bridge_run.nodes[1];
  const Figures pull = Rate(kPullBytes, service.GetInt("spp_pull_ms"), service.GetInt("spp_pull_real_us"),
                            service.GetInt("spp_pull_cpu_ms"));
  const double pull_bytes_per_s = static_cast<double>(kPullBytes) / (static_cast<double>(pull.virtual_ms) / 1e3);
  std::printf("  phone to client, %lld kB: %.0f B/s in %lld ms hub time = %.2f of the bound of %.0f B/s; "
              "%.3f MB/s real, %.1f ms CPU per MB (the service); %.3f of RFCOMM's hub-time throughput\n",
              kPullBytes / 1024, pull_bytes_per_s, pull.virtual_ms, pull_bytes_per_s / kPullBoundBytesPerS,
              kPullBoundBytesPerS, pull.mb_per_s, pull.cpu_ms_per_mb, pull.virtual_mb_per_s / rfcomm.virtual_mb_per_s);
  std::printf("  bridge / RFCOMM: hub-time throughput %.2f; real-time throughput %.2f, CPU per MB %.2f\n",
              bridge.virtual_mb_per_s / rfcomm.virtual_mb_per_s, bridge.mb_per_s / rfcomm.mb_per_s,
              bridge.cpu_ms_per_mb / rfcomm.cpu_ms_per_mb);
  if (small.ok) {
    std::printf("  RFCOMM with %d-byte frames: %.3f MB/s in %lld ms hub time; bridge / that: %.2f\n", kBridgeChunk,
                small.virtual_mb_per_s, small.virtual_ms, bridge.virtual_mb_per_s / small.virtual_mb_per_s);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
