// Loading the atom tree of MP4 files with 10^5 and 10^6 samples, beside `ffprobe -v quiet
// -show_format` on the same files in the same run: wall time and peak memory (each in a process of
// its own, read from wait4), best of three, and the read and seek calls the tree's load made.
// Fails (exit 1) when the load takes longer than ffprobe. The files are made with ffmpeg: a short
// AAC file of 100 frames, copied in a loop (no encoding) to the sample count.
//
// Then the writer: the 10^5 samples of that file written into a new file (sample bytes into the
// media data, their words into pages that go into it too, with index blocks) and finished into a
// movie, beside `ffmpeg -c copy` remuxing the same file, each in a process of its own, best of
// three. The writer is handed ffprobe's packet list (position and size), ffmpeg's durations and
// the file's bytes; ffmpeg reads its input's movie itself. The time to finish is printed apart.
// The written file must give ffmpeg the source's packets back (durations, sizes, checksums) and
// ffprobe no warning. Fails when the writer's process
// takes longer than ffmpeg's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/mp4/mp4_atom.h"
#include "codec/mp4/mp4_stream.h"
#include "codec/mp4/mp4_writer.h"
#include "tests/codec/mp4/mp4_test_writer.h"

namespace {

struct Cost {
  double seconds = 1e9;
  long peak_kib = 0;
  uint64_t reads = 0, seeks = 0;
  double finishSeconds = 0;  // the writer's: MP4FinishWriting alone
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
  uint64_t counts[3] = {0, 0, 0};
  if (read(fds[0], counts, sizeof counts) == sizeof counts) {
    c.reads = counts[0];
    c.seeks = counts[1];
    c.finishSeconds = static_cast<double>(counts[2]) * 1e-9;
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
  const uint64_t counts[3] = {ctx->reads, ctx->seeks, 0};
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

// The packets of the first audio stream: ffprobe's file position and size of each.
struct Packet {
  uint64_t a = 0, size = 0;  // position or duration, and size
  uint32_t crc = 0;          // of the bytes, for durations
  bool operator==(const Packet&) const = default;
};
std::vector<Packet> Positions(const std::string& path) {
  std::vector<Packet> out;
  // csv lists the fields in ffprobe's own order, so they are named
  const std::string command =
      "ffprobe -v error -select_streams a:0 -show_entries packet=pos,size -of compact=p=0 '" + path + "'";
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char line[256];
    unsigned long long a = 0, size = 0;
    while (std::fgets(line, sizeof line, p) != nullptr) {
      if (std::sscanf(line, "pos=%llu|size=%llu", &a, &size) == 2 || std::sscanf(line, "size=%llu|pos=%llu", &size, &a) == 2) {
        out.push_back({a, size});
      }
    }
    pclose(p);
  }
  return out;
}
// Duration, size and checksum of each packet as ffmpeg's demuxer hands them over.
std::vector<Packet> Durations(const std::string& path) {
  std::vector<Packet> out;
  const std::string command = "ffmpeg -v error -nostdin -i '" + path + "' -map 0:a:0 -c copy -f framecrc -";
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char line[256];
    unsigned long long duration = 0, size = 0;
    unsigned crc = 0;
    while (std::fgets(line, sizeof line, p) != nullptr) {
      if (line[0] != '#' && std::sscanf(line, "%*[^,], %*[^,], %*[^,], %llu, %llu, 0x%x", &duration, &size, &crc) == 3) {
        out.push_back({duration, size, crc});
      }
    }
    pclose(p);
  }
  return out;
}

// Each sample's word holds the duration of the sample before it.
int WriteMovie(const std::string& source, const std::vector<Packet>& packets, const std::vector<Packet>& timed,
               const std::string& path, int report_fd) {
  std::FILE* f = std::fopen(source.c_str(), "rb");
  if (f == nullptr) return 1;
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  mp4test::TestWriter t(path, MP4Type("isom"), 8000, MP4_INDEX_BLOCK_ENTRIES);
  MP4CodecInfo info;
  info.codec = MP4_CODEC_AAC;
  info.samplingFrequency = 8000;
  info.channelConfiguration = 1;
  t.AddTrack(info);
  std::vector<uint8_t> sample;
  for (size_t i = 0; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    if (p.a + p.size > bytes.size() || timed.size() != packets.size()) return 1;
    sample.assign(bytes.begin() + static_cast<long>(p.a), bytes.begin() + static_cast<long>(p.a + p.size));
    t.AddSample(0, sample, static_cast<uint32_t>(i == 0 ? timed[0].a : timed[i - 1].a), true);
  }
  const auto t0 = std::chrono::steady_clock::now();
  const MP4Status st = t.Finish();
  const uint64_t counts[3] = {0, 0, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                               std::chrono::steady_clock::now() - t0).count())};
  if (write(report_fd, counts, sizeof counts) != sizeof counts) return 1;
  return st == MP4_OK ? 0 : 1;
}

int Remux(const std::string& source, const std::string& path) {
  execlp("ffmpeg", "ffmpeg", "-v", "error", "-nostdin", "-y", "-i", source.c_str(), "-map", "0:a:0", "-c", "copy",
         "-f", "mp4", path.c_str(), static_cast<char*>(nullptr));
  return 127;
}

int Ffprobe(const std::string& path) {
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null != nullptr) dup2(fileno(null), STDOUT_FILENO);
  execlp("ffprobe", "ffprobe", "-v", "quiet", "-show_format", path.c_str(), static_cast<char*>(nullptr));
  return 127;
}

// The writer against ffmpeg's remux of `source`; false when it is slower or its file is wrong.
bool WriterBench(const std::string& source) {
  const std::vector<Packet> packets = Positions(source);
  const std::vector<Packet> timed = Durations(source);
  const std::string ours_path = source + ".written.mp4", theirs_path = source + ".remuxed.mp4";
  if (packets.empty()) {
    std::printf("no packets in %s\n", source.c_str());
    return false;
  }
  Cost ours, theirs;
  for (int run = 0; run < 3; ++run) {
    const Cost o = Measure([&](int fd) { return WriteMovie(source, packets, timed, ours_path, fd); });
    const Cost t = Measure([&](int) { return Remux(source, theirs_path); });
    if (o.seconds < 0 || t.seconds < 0) {
      std::printf("writing %s failed\n", o.seconds < 0 ? ours_path.c_str() : theirs_path.c_str());
      return false;
    }
    if (o.seconds < ours.seconds) ours = o;
    if (t.seconds < theirs.seconds) theirs = t;
  }
  // ffmpeg reads the source's packets back from both files, byte for byte, and ffprobe says
  // nothing about ours.
  const std::vector<Packet> written = Durations(ours_path);
  const std::vector<Packet> remuxed = Durations(theirs_path);
  std::string warnings;
  const std::string command = "ffprobe -v warning -show_packets '" + ours_path + "' 2>&1 >/dev/null";
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) warnings += line;
    pclose(p);
  }
  // The writer's last sample lasts as long as the one before it.
  std::vector<Packet> expected = timed;
  if (expected.size() > 1) expected.back().a = expected[expected.size() - 2].a;
  const bool same = written == expected && remuxed == timed && warnings.empty();
  const double ratio = ours.seconds / theirs.seconds;
  std::printf("%7zu samples written: %.1f ms (finishing %.1f ms), peak %ld KiB; ffmpeg -c copy %.1f ms, peak %ld KiB; "
              "time ratio %.2f (at most 1.0); packets as the source's: %s\n",
              packets.size(), ours.seconds * 1e3, ours.finishSeconds * 1e3, ours.peak_kib, theirs.seconds * 1e3,
              theirs.peak_kib, ratio, same ? "yes" : "NO");
  if (!warnings.empty()) std::printf("ffprobe on the written file:\n%s", warnings.c_str());
  for (const auto* list : {&written, &remuxed}) {
    const std::vector<Packet>& want = list == &written ? expected : timed;
    const size_t n = std::min(list->size(), want.size());
    size_t i = 0;
    while (i < n && (*list)[i] == want[i]) ++i;
    if (i < n || list->size() != want.size()) {
      const Packet none;
      const Packet& got = i < list->size() ? (*list)[i] : none;
      const Packet& source = i < want.size() ? want[i] : none;
      std::printf("%s: %zu packets, the source %zu; the first to differ, %zu (duration/size/crc): "
                  "%llu/%llu/%08x, the source's %llu/%llu/%08x\n",
                  list == &written ? "written" : "remuxed", list->size(), timed.size(), i,
                  static_cast<unsigned long long>(got.a), static_cast<unsigned long long>(got.size), got.crc,
                  static_cast<unsigned long long>(source.a), static_cast<unsigned long long>(source.size),
                  source.crc);
    }
  }
  std::remove(ours_path.c_str());
  std::remove(theirs_path.c_str());
  return same && ratio <= 1.0;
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
    if (wanted == 100000L) ok = WriterBench(path) && ok;
    std::remove(path.c_str());
  }
  std::remove(base.c_str());
  rmdir(folder);
  return ok ? 0 : 1;
}
