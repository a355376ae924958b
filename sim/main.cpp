// corvane-sim: serves simulated controllers on a loopback TCP port for stack processes (the
// service under Wine, native test programs). Set CORVANE_SIM=127.0.0.1:<port> for them.
//
//   corvane-sim [--port N] [--controllers N] [--preset default|small|legacy] [--time real|hub]
//               [--capture DIR]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os/clock.h"
#include "sim/hub.h"

int main(int argc, char** argv) {
  uint16_t port = 0;
  int count = 2;
  std::string preset = "default", time = "real", capture;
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
    } else {
      std::fprintf(stderr,
                   "usage: corvane-sim [--port N] [--controllers N] [--preset default|small|legacy] "
                   "[--time real|hub] [--capture DIR]\n");
      return 2;
    }
    ++i;
  }
  sim::Profile profile;
  if (count < 1 || count > 16 || !sim::ProfileByName(preset, &profile) || (time != "real" && time != "hub")) {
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
  // The port line is what scripts wait for.
  std::printf("corvane-sim listening on 127.0.0.1:%u\n", hub.port());
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
