// CPU time per second of audio on the whole A2DP path at 328 kbit/s (44.1 kHz joint stereo, 16
// blocks, 8 subbands, bitpool 53: 119-byte frames), beside libsbc's decode of the same frames. Our
// AV source on A streams the test application's tone through its data path and AVDTP over the
// simulated air to our AV sink on B, which hands it to UCODEC; UCODEC decodes it into the null
// wave device. The path's CPU is what both stack processes and the hub (this process) spend; the
// set-up they spend alike is taken out by running a short stream and a long one and dividing the
// difference by the difference in audio. libsbc (used as a black box) then decodes the long run's
// frames, as A saved them, in this thread; the best of five runs counts. Prints both per second of
// audio and their ratio; fails (exit 1) when the path takes over ten times libsbc's time.
//
//   avk_bench [seconds]   (the long stream; default 30, the short one is 2 s)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/sbc/sbc_libsbc.h"
#include "os/fs.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {

constexpr double kAimRatio = 10.0;
constexpr double kShortSeconds = 2.0;
constexpr double kSamplesPerFrame = 128.0;
constexpr double kSampleRate = 44100.0;
constexpr int kLibsbcRuns = 5;

struct Run {
  bool ok = false;
  double cpu_ms = 0;         // both nodes and the hub
  double audio_seconds = 0;  // of the frames A sent
  long long frames_sent = 0;
  long long frames_received = 0;
  std::vector<std::vector<UINT8>> frames;
};

Run Stream(double seconds, const std::string& dir) {
  const std::string sent = dir + "/sent.sbc";
  // UCODEC plays into the null device.
  unsetenv("CORVANE_WAVE_FILE");
  stacklink::NodeSpec sink;
  sink.args = {"--role", "avk-sink", "--ucodec", "1", "--vendor-len", "0"};
  stacklink::NodeSpec source;
  source.args = {"--role",    "avk-source", "--peer", stacklink::StackHarness::ControllerAddress(0),
                 "--tone-ms", std::to_string(static_cast<long long>(seconds * 1000)), "--sent-file", sent};
  stacklink::StackHarness harness(CORVANE_STACK_NODE, dir);
  const std::clock_t hub_cpu0 = std::clock();
  const stacklink::RunResult run = harness.Run({sink, source}, 600000);
  const double hub_cpu_ms = 1000.0 * static_cast<double>(std::clock() - hub_cpu0) / CLOCKS_PER_SEC;
  Run out;
  const stacklink::NodeResult& b = run.nodes[0];
  const stacklink::NodeResult& a = run.nodes[1];
  const std::string bytes = testsupport::ReadFile(sent);
  out.frames = sbc_test::SplitSbcFrames(std::vector<UINT8>(bytes.begin(), bytes.end()));
  out.frames_sent = static_cast<long long>(out.frames.size());
  out.frames_received = b.GetInt("frames");
  if (!run.all_connected || b.Get("start") != "0:0" || out.frames.empty() || out.frames[0].size() != 119) {
    std::fprintf(stderr, "avk_bench: the %.0f s stream did not run\nsink:\n%s\nsource:\n%s\n", seconds,
                 b.output.c_str(), a.output.c_str());
    return out;
  }
  out.ok = true;
  out.cpu_ms = static_cast<double>(a.GetInt("cpu_ms") + b.GetInt("cpu_ms")) + hub_cpu_ms;
  out.audio_seconds = static_cast<double>(out.frames_sent) * kSamplesPerFrame / kSampleRate;
  std::printf("avk_bench: %.1f s of audio, %lld frames sent, %lld received; CPU source %lld ms, sink %lld ms, "
              "hub and air %.0f ms\n",
              out.audio_seconds, out.frames_sent, out.frames_received, a.GetInt("cpu_ms"), b.GetInt("cpu_ms"),
              hub_cpu_ms);
  return out;
}

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  if (seconds <= kShortSeconds) {
    std::fprintf(stderr, "usage: avk_bench [seconds > %.0f]\n", kShortSeconds);
    return 2;
  }
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("corvane-avk-bench-" + std::to_string(os::ProcessId()))).string();
  std::filesystem::create_directories(dir + "/short");
  std::filesystem::create_directories(dir + "/long");
  const Run brief = Stream(kShortSeconds, dir + "/short");
  const Run full = Stream(seconds, dir + "/long");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  if (!brief.ok || !full.ok || full.audio_seconds <= brief.audio_seconds) return 1;
  const double path_ms = (full.cpu_ms - brief.cpu_ms) / (full.audio_seconds - brief.audio_seconds);

  double best_ms = 0;
  for (int i = 0; i < kLibsbcRuns; ++i) {
    int bad_frames = 0;
    const double t0 = ThreadCpuMs();
    const std::vector<INT16> pcm = sbc_test::LibsbcDecode(full.frames, &bad_frames);
    const double t = ThreadCpuMs() - t0;
    if (bad_frames != 0 || pcm.empty()) {
      std::fprintf(stderr, "avk_bench: libsbc refused %d of the frames\n", bad_frames);
      return 1;
    }
    best_ms = i == 0 ? t : std::min(best_ms, t);
  }
  const double libsbc_ms = best_ms / full.audio_seconds;
  const double ratio = path_ms / libsbc_ms;
  std::printf("CPU per second of audio: whole path %.2f ms, libsbc decode %.3f ms; ratio %.1f (aim <= %.0f: %s)\n",
              path_ms, libsbc_ms, ratio, kAimRatio, ratio <= kAimRatio ? "ok" : "ABOVE AIM");
  return ratio <= kAimRatio ? 0 : 1;
}
