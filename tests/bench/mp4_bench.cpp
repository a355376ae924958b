// Loading the atom tree of MP4 files with 10^5 and 10^6 samples, beside `ffprobe -v quiet
// -show_format` on the same files in the same run: wall time and peak memory (each in a process of
// its own, read from wait4), best of three, and the read and seek calls the tree's load made.
// Fails (exit 1) when the load takes longer than ffprobe. The files are made with ffmpeg: a short
// AAC file of 100 frames, copied in a loop (no encoding) to the sample count.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/mp4/mp4_atom.h"
#include "codec/mp4/mp4_stream.h"

namespace {

struct Cost {
  double seconds = 1e9;
  long peak_kib = 0;
  uint64_t reads = 0, seeks = 0;
};

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Runs `child` in a process of its own; its wall time and peak resident memory.
template <typename F>
Cost Measure(F child) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    _exit(child(fds[1]));
  }
  close(fds[1]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Cost c;
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  c.peak_kib = usage.ru_maxrss;
  uint64_t counts[2] = {0, 0};
  if (read(fds[0], counts, sizeof counts) == sizeof counts) {
    c.reads = counts[0];
    c.seeks = counts[1];
  }
  close(fds[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) c.seconds = -1;
  return c;
}

int LoadTree(const std::string& path, int report_fd) {
  MP4AtomStream* s = nullptr;
  if (MP4OpenFileStream(path, MP4_OPEN_READ, &s) != MP4_OK) return 1;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  uint64_t remaining = static_cast<uint64_t>(std::ftell(f));
  std::fclose(f);
  MP4Atom* first = nullptr;
  const MP4Status st = MP4ReadAtomList(s, &first, &remaining);
  const MP4FileStreamContext* ctx = MP4FileStreamContextOf(s);
  const uint64_t counts[2] = {ctx->reads, ctx->seeks};
  if (write(report_fd, counts, sizeof counts) != sizeof counts) return 1;
  MP4FreeAtomList(first);
  s->close(s);
  MP4FreeFileStream(s);
  return st == MP4_OK && remaining == 0 ? 0 : 1;
}

// The audio stream's frame count as ffprobe reads it.
long Frames(const std::string& path) {
  long n = 0;
  const std::string command =
      "ffprobe -v error -select_streams a:0 -show_entries stream=nb_frames -of csv=p=0 '" + path + "'";
  if (std::FILE* p = popen(command.c_str(), "r")) {
    if (std::fscanf(p, "%ld", &n) != 1) n = 0;
    pclose(p);
  }
  return n;
}

int Ffprobe(const std::string& path) {
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null != nullptr) dup2(fileno(null), STDOUT_FILENO);
  execlp("ffprobe", "ffprobe", "-v", "quiet", "-show_format", path.c_str(), static_cast<char*>(nullptr));
  return 127;
}

}  // namespace

int main() {
  char folder[] = "/tmp/mp4_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  const std::string base = dir + "/base.m4a";
  if (!Shell("ffmpeg -v error -nostdin -y -f lavfi -i anullsrc=r=8000:cl=mono -frames:a 100 -c:a aac -b:a 8k '" +
             base + "'")) {
    std::printf("ffmpeg could not make the base file\n");
    return 1;
  }
  const long base_frames = Frames(base);
  if (base_frames <= 1) {
    std::printf("no frames in the base file\n");
    return 1;
  }
  bool ok = true;
  for (const long wanted : {100000L, 1000000L}) {
    const std::string path = dir + "/samples_" + std::to_string(wanted) + ".mp4";
    // the base's frames, played often enough to make the count (each copy after the first drops
    // the encoder's priming frame)
    const long loops = (wanted + base_frames - 2) / (base_frames - 1);
    if (!Shell("ffmpeg -v error -nostdin -y -stream_loop " + std::to_string(loops - 1) + " -i '" + base +
               "' -c copy -f mp4 '" + path + "'")) {
      std::printf("ffmpeg could not make %s\n", path.c_str());
      return 1;
    }
    Cost ours, theirs;
    for (int run = 0; run < 3; ++run) {
      const Cost o = Measure([&](int fd) { return LoadTree(path, fd); });
      const Cost t = Measure([&](int) { return Ffprobe(path); });
      if (o.seconds < 0 || t.seconds < 0) {
        std::printf("a load of %s failed\n", path.c_str());
        return 1;
      }
      if (o.seconds < ours.seconds) ours = o;
      if (t.seconds < theirs.seconds) theirs = t;
    }
    const long samples = Frames(path);
    const double ratio = ours.seconds / theirs.seconds;
    std::printf("%7ld samples: tree %.1f ms, peak %ld KiB, %llu reads, %llu seeks; ffprobe %.1f ms, peak %ld KiB; "
                "time ratio %.2f (at most 1.0)\n",
                samples, ours.seconds * 1e3, ours.peak_kib, static_cast<unsigned long long>(ours.reads),
                static_cast<unsigned long long>(ours.seeks), theirs.seconds * 1e3, theirs.peak_kib, ratio);
    ok = ok && ratio <= 1.0;
    std::remove(path.c_str());
  }
  std::remove(base.c_str());
  rmdir(folder);
  return ok ? 0 : 1;
}
