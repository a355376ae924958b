// corvane-sim: serves simulated controllers on a loopback TCP port for stack processes (the
// service under Wine, native test programs). Set CORVANE_SIM=127.0.0.1:<port> for them.
//
//   corvane-sim [--port N] [--controllers N] [--preset default|small|legacy] [--time real|hub]
//               [--capture DIR] [--h4 packet|byte|batch]
//
// --h4 also serves each controller as an H4 byte stream on a loopback TCP port of its own (for
// the COM-port transport through a pty bridge, or the test transport DLL), with the delivery
// given: whole packets, every byte on its own, or several packets per write.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "sim/h4_server.h"
#include "sim/hub.h"

int main(int argc, char** argv) {
  uint16_t port = 0;
  int count = 2;
  std::string preset = "default", time = "real", capture, h4;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--port" && v) {
      port = static_cast<uint16_t>(std::atoi(v));
    } else if (a == "--controllers" && v) {
      count = std::atoi(v);
    } else if (a == "--preset" && v) {
      preset = v;
    } else if (a == "--time" && v) {
      time = v;
    } else if (a == "--capture" && v) {
      capture = v;
    } else if (a == "--h4" && v) {
      h4 = v;
    } else {
      std::fprintf(stderr,
                   "usage: corvane-sim [--port N] [--controllers N] [--preset default|small|legacy] "
                   "[--time real|hub] [--capture DIR] [--h4 packet|byte|batch]\n");
      return 2;
    }
    ++i;
  }
  sim::Profile profile;
  const bool h4_ok = h4.empty() || h4 == "packet" || h4 == "byte" || h4 == "batch";
  if (count < 1 || count > 16 || !sim::ProfileByName(preset, &profile) || (time != "real" && time != "hub") ||
      !h4_ok) {
    std::fprintf(stderr, "corvane-sim: bad option value\n");
    return 2;
  }
  sim::Hub hub(std::vector<sim::Profile>(static_cast<size_t>(count), profile),
               time == "hub" ? sim::Hub::TimeMode::kHub : sim::Hub::TimeMode::kReal);
  if (!capture.empty() && !hub.SetCaptureDirectory(capture)) {
    std::fprintf(stderr, "corvane-sim: cannot write captures in %s\n", capture.c_str());
    return 1;
  }
  if (!hub.Serve(port)) {
    std::fprintf(stderr, "corvane-sim: cannot listen on port %u\n", port);
    return 1;
  }
  std::unique_ptr<sim::H4TcpService> h4_service;
  if (!h4.empty()) {
    const sim::H4Delivery delivery = h4 == "byte"    ? sim::H4Delivery::kEveryByte
                                     : h4 == "batch" ? sim::H4Delivery::kBatched
                                                     : sim::H4Delivery::kPacket;
    h4_service = std::make_unique<sim::H4TcpService>(hub, delivery);
    for (int n = 0; n < count; ++n) std::printf("corvane-sim h4 %d on 127.0.0.1:%u\n", n, h4_service->port(n));
  }
  // The port line is what scripts wait for.
  std::printf("corvane-sim listening on 127.0.0.1:%u\n", hub.port());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
