// The firmware upgrade's data phase beside plain GATT writes with response, both from our stack's
// hub role to our stack as a first-generation base station with its upgrade service, over the
// simulated air on hub time, in one run: a 64 kB MCU image through the control pipe's update
// command (the data chunks timed from the first write to the last confirmation), then the same
// number of 20-byte chunks written with response straight to the station's data characteristic
// through the same GATT client. Prints both rates, the real time of the run and their ratio; fails
// (exit 1) below 0.9: each chunk waits for its confirmation, and the state machine must add little
// to that, since the data phase has 120 s in all.
//
//   ota_bench [kilobytes]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/fs.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr double kBudget = 0.9;
constexpr long long kChunk = 20;

}  // namespace

int main(int argc, char** argv) {
  const long long kilobytes = argc > 1 ? std::atoll(argv[1]) : 64;
  if (kilobytes <= 0) {
    std::fprintf(stderr, "usage: ota_bench [kilobytes]\n");
    return 2;
  }
  const long long bytes = kilobytes * 1024;
  const long long chunks = (bytes + kChunk - 1) / kChunk;
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("corvane-ota-bench-" + std::to_string(os::ProcessId()))).string();
  std::filesystem::create_directories(dir);
  stacklink::NodeSpec station;
  // The station serves until well after the hub is done (idle hub time passes at once).
  station.args = {"--role", "bs1", "--name", "KOVABS1AB0A0B", "--end-ms", "1200000"};
  stacklink::NodeSpec hub;
  hub.args = {"--role", "bs-hub", "--prefix", "KOVABS1", "--peer", stacklink::StackHarness::ControllerAddress(0),
              "--cmds", "-", "--image", std::to_string(bytes), "--fw", "BASE_STATION_BS_MCU_FOTA 00000A0B {image}",
              "--plain-writes", std::to_string(chunks)};
  stacklink::StackHarness harness(CORVANE_STACK_NODE, dir);
  const uint64_t real_start = os::GetClock().NowMs();
  const stacklink::RunResult run = harness.Run({station, hub}, 3600000);
  const uint64_t real_ms = os::GetClock().NowMs() - real_start;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  const stacklink::NodeResult& h = run.nodes[1];
  const long long fw_bytes = h.GetInt("fw_data_bytes");
  const long long plain_bytes = h.GetInt("plain_bytes");
  const long long fw_ms = h.GetInt("fw_data_ms");
  const long long plain_ms = h.GetInt("plain_ms");
  if (!run.all_connected || h.Get("fw_replies") != "1" || fw_bytes != bytes || plain_bytes != chunks * kChunk ||
      fw_ms <= 0 || plain_ms <= 0) {
    std::fprintf(stderr, "ota_bench: incomplete run\nstation:\n%s\nhub:\n%s\n", run.nodes[0].output.c_str(),
                 h.output.c_str());
    return 1;
  }
  const double fw_rate = static_cast<double>(fw_bytes) * 1000.0 / static_cast<double>(fw_ms);
  const double plain_rate = static_cast<double>(plain_bytes) * 1000.0 / static_cast<double>(plain_ms);
  const double ratio = fw_rate / plain_rate;
  std::printf("ota_bench: %lld kB in %lld chunks of 20 bytes, hub time (run: %.1f s real)\n", kilobytes, chunks,
              static_cast<double>(real_ms) / 1000.0);
  std::printf("  upgrade data phase  %8.0f B/s  (%lld ms)\n", fw_rate, fw_ms);
  std::printf("  plain writes        %8.0f B/s  (%lld ms)\n", plain_rate, plain_ms);
  std::printf("  upgrade / plain     %8.2f      budget >= %.1f: %s\n", ratio, kBudget, ratio >= kBudget ? "ok" : "TOO SLOW");
  return ratio >= kBudget ? 0 : 1;
}
