// OBEX against the channel under it, in one run, two stacks each in its own process over the
// simulated air on hub time:
// * over L2CAP ERTM: the test profile's client puts an object to the test server and gets it back,
//   both in single response mode, beside a plain ERTM channel of the same MTU (8153) and window
//   carrying the same bytes. Put and Get must each move at least 0.85 of what the plain channel
//   moves in hub time (exit 1 below): single response mode streams without waiting for answers.
// * over RFCOMM without single response mode, beside a plain port transfer: every OBEX packet
//   waits for its answer before the next leaves, one round trip per packet of the MTU both sides
//   configure, so the ratio is printed with that reason and not judged.
// Prints MB/s in hub and real time and the CPU both sides spend per MB for each. Real time follows
// the hub's steps and the machine's load: shown, not judged.
//
//   obex_bench [megabytes]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "os/fs.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr double kRequiredRatio = 0.85;
constexpr int kObexMtu = 8153;
constexpr int kObexWindow = 20;  // the window the OBEX layer asks for its channels

struct Figures {
  bool ok = false;
  double mb = 0;
  long long virtual_ms = 0;
  long long real_us = 0;
  long long cpu_ms = 0;  // both sides
  double HubMbps() const { return virtual_ms > 0 ? mb / (static_cast<double>(virtual_ms) / 1e3) : 0; }
  double RealMbps() const { return real_us > 0 ? mb / (static_cast<double>(real_us) / 1e6) : 0; }
  double CpuPerMb() const { return mb > 0 ? static_cast<double>(cpu_ms) / mb : 0; }
};

std::string g_dir;

stacklink::RunResult RunPair(const std::string& name, std::vector<std::string> server, std::vector<std::string> client) {
  client.insert(client.end(), {"--peer", stacklink::StackHarness::ControllerAddress(0)});
  std::filesystem::create_directories(g_dir + "/" + name);
  stacklink::StackHarness harness(CORVANE_STACK_NODE, g_dir + "/" + name);
  stacklink::NodeSpec a, b;
  a.args = server;
  b.args = client;
  return harness.Run({a, b}, 1800000);
}

// A plain transfer: the channel or port roles, client to server.
Figures Plain(const std::string& name, const std::vector<std::string>& server, const std::vector<std::string>& client,
              long long bytes) {
  const stacklink::RunResult run = RunPair(name, server, client);
  const stacklink::NodeResult& rx = run.nodes[0];
  const stacklink::NodeResult& tx = run.nodes[1];
  Figures f;
  f.mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  f.ok = run.all_connected && rx.GetInt("rx_bytes") == bytes;
  const stacklink::NodeResult& timed = name == "l2cap" ? tx : rx;  // as the channel and port benches time them
  f.virtual_ms = timed.GetInt("transfer_ms");
  f.real_us = timed.GetInt("transfer_real_us");
  f.cpu_ms = rx.GetInt("transfer_cpu_ms") + tx.GetInt("transfer_cpu_ms");
  if (!f.ok)
    std::fprintf(stderr, "obex_bench: %s transfer incomplete\nreceiver:\n%s\nsender:\n%s\n", name.c_str(),
                 rx.output.c_str(), tx.output.c_str());
  return f;
}

// The OBEX Put (step 1) and Get (step 2) of one run.
bool Obex(const std::string& name, const std::vector<std::string>& air, long long bytes, Figures* put, Figures* get) {
  std::vector<std::string> server = {"--role", "obex-server", "--until-ms", "1800000"};
  std::vector<std::string> client = {"--role", "obex-client", "--steps",
                                     "connect;put:big:" + std::to_string(bytes) + ";get:big;disconnect"};
  server.insert(server.end(), air.begin(), air.end());
  client.insert(client.end(), air.begin(), air.end());
  const stacklink::RunResult run = RunPair(name, server, client);
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  const bool ok = run.all_connected && a.Get("step_1") == "20" && a.Get("step_2") == "20" &&
                  a.GetInt("get_2_bytes") == bytes && a.GetInt("get_2_same") == 1;
  if (!ok) {
    std::fprintf(stderr, "obex_bench: OBEX over %s incomplete\nserver:\n%s\nclient:\n%s\n", name.c_str(),
                 b.output.c_str(), a.output.c_str());
    return false;
  }
  for (auto [f, step, server_cpu] : {std::tuple{put, "step_1", "put_cpu_ms"}, std::tuple{get, "step_2", "get_cpu_ms"}}) {
    f->ok = true;
    f->mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    f->virtual_ms = a.GetInt(std::string(step) + "_ms");
    f->real_us = a.GetInt(std::string(step) + "_real_us");
    f->cpu_ms = a.GetInt(std::string(step) + "_cpu_ms") + b.GetInt(server_cpu);
  }
  return true;
}

void Line(const char* what, const Figures& f) {
  std::printf("  %-22s %8.2f MB/s in %7lld ms hub time  (%.2f MB/s real, %7.1f ms CPU per MB)\n", what, f.HubMbps(),
              f.virtual_ms, f.RealMbps(), f.CpuPerMb());
}

}  // namespace

int main(int argc, char** argv) {
  const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 10;
  if (megabytes <= 0) {
    std::fprintf(stderr, "usage: obex_bench [megabytes]\n");
    return 2;
  }
  const long long bytes = megabytes * 1024 * 1024;
  const std::string total = std::to_string(bytes);
  g_dir = (std::filesystem::temp_directory_path() / ("corvane-obex-bench-" + std::to_string(os::ProcessId()))).string();

  // The channel as the OBEX layer configures its own (MTU 8153, window 20, 20 transmissions, SDUs in
  // the large pool, frames in the pool below), carrying SDUs of an OBEX packet's size: the layer keeps 33 bytes of each buffer free.
  const std::vector<std::string> ertm = {"--mode", "ertm", "--mtu", std::to_string(kObexMtu), "--sdu",
                                         std::to_string(kObexMtu - 33), "--win", std::to_string(kObexWindow),
                                         "--max-tx", "20", "--pool", "4", "--fcr-pool", "3"};
  std::vector<std::string> l2cap_server = {"--role", "l2cap-server", "--peer-bytes", total};
  std::vector<std::string> l2cap_client = {"--role", "l2cap-client", "--bytes", total};
  l2cap_server.insert(l2cap_server.end(), ertm.begin(), ertm.end());
  l2cap_client.insert(l2cap_client.end(), ertm.begin(), ertm.end());
  const Figures l2cap = Plain("l2cap", l2cap_server, l2cap_client, bytes);
  const Figures rfcomm = Plain("rfcomm", {"--role", "rfcomm-server", "--peer-bytes", total},
                               {"--role", "rfcomm-client", "--bytes", total}, bytes);
  Figures srm_put, srm_get, rfc_put, rfc_get;
  const bool srm_ok = Obex("l2cap-srm", {"--over", "l2cap", "--srm", "1"}, bytes, &srm_put, &srm_get);
  const bool rfc_ok = Obex("obex-rfcomm", {"--over", "rfcomm"}, bytes, &rfc_put, &rfc_get);
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  if (!l2cap.ok || !rfcomm.ok || !srm_ok || !rfc_ok) return 1;

  std::printf("obex_bench: %lld MB over the default controllers, our client to the test server and back\n",
              megabytes);
  Line("ERTM channel", l2cap);
  Line("OBEX Put, SRM, ERTM", srm_put);
  Line("OBEX Get, SRM, ERTM", srm_get);
  Line("RFCOMM port", rfcomm);
  Line("OBEX Put, RFCOMM", rfc_put);
  Line("OBEX Get, RFCOMM", rfc_get);
  const double put_ratio = srm_put.HubMbps() / l2cap.HubMbps();
  const double get_ratio = srm_get.HubMbps() / l2cap.HubMbps();
  std::printf("  SRM / ERTM channel: Put %.2f, Get %.2f (required %.2f each: %s)\n", put_ratio, get_ratio,
              kRequiredRatio, put_ratio >= kRequiredRatio && get_ratio >= kRequiredRatio ? "ok" : "TOO SLOW");
  std::printf("  RFCOMM OBEX / port: Put %.2f, Get %.2f (not judged: without single response mode every packet "
              "waits for its answer, one round trip per packet of the %d-byte MTU both sides configure)\n",
              rfc_put.HubMbps() / rfcomm.HubMbps(), rfc_get.HubMbps() / rfcomm.HubMbps(), kObexMtu);
  return put_ratio >= kRequiredRatio && get_ratio >= kRequiredRatio ? 0 : 1;
}
