// The voice path over HCI between two stacks on the simulated air, on hub time: the hands-free
// service (A, the stack node's hfp-service role) with HS_SCO_OVER_HCI on and its wave devices as
// the native stand-ins (wave-in records a WAV file, wave-out plays into one), against our audio
// gateway as the phone (B, the ag role) with AG_SCO_OVER_HCI on, feeding a tone from its test
// files and dumping what it receives. The simulated controllers code the voice as real ones do: on a
// narrow-band link 16-bit samples go over the air as CVSD and every one arrives within the codec's
// error; on a wide-band (transparent) link the bytes cross as they are, as many as the air carries.
//
// No independent peer here: btvirt carries no usable SCO audio, so the voice path has no Bumble
// run; the hands-free service's peer test covers the signalling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "os/fs.h"
#include "sim/profile.h"
#include "tests/support/capture.h"
#include "tests/support/clean_end.h"
#include "tests/support/files.h"
#include "tests/support/stack_harness.h"

namespace {


std::string Wav(const std::string& pcm, int rate) {
  std::string f = "RIFF";
  auto put = [&f](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f.push_back(static_cast<char>(v >> (8 * i)));
  };
  put(static_cast<uint32_t>(36 + pcm.size()), 4);
  f += "WAVEfmt ";
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(rate, 4);
  put(2 * rate, 4);
  put(2, 2);
  put(16, 2);
  f += "data";
  put(static_cast<uint32_t>(pcm.size()), 4);
  return f + pcm;
}

constexpr double kPi = 3.14159265358979323846;

std::string Tone(double hz, int rate, int ms, int amplitude) {
  std::string pcm;
  for (int i = 0; i < rate * ms / 1000; ++i) {
    const auto s = static_cast<int16_t>(amplitude * std::sin(2 * kPi * hz * i / rate) + (i % 7));
    pcm.push_back(static_cast<char>(s & 0xFF));
    pcm.push_back(static_cast<char>((s >> 8) & 0xFF));
  }
  return pcm;
}

// Whether every packet of `got` is one of `sent`, byte for byte, in the order sent.
bool WholePacketsInOrder(const std::vector<std::string>& sent, const std::vector<std::string>& got) {
  size_t at = 0;
  for (const std::string& p : got) {
    while (at < sent.size() && sent[at] != p) ++at;
    if (at == sent.size()) return false;
    ++at;
  }
  return true;
}

// Whether `got` is made of whole pieces of `piece` bytes of `source` (each starting at a multiple
// of `piece`), each found after the one before: what the air had no room for is missing between
// them, nothing else.
bool WholePiecesInOrder(const std::string& source, const std::string& got, size_t piece) {
  if (got.size() % piece != 0) return false;
  size_t at = 0;
  for (size_t i = 0; i < got.size(); i += piece) {
    while (at + piece <= source.size() && source.compare(at, piece, got, i, piece) != 0) at += piece;
    if (at + piece > source.size()) return false;
    at += piece;
  }
  return true;
}

int16_t SampleAt(const std::string& pcm, size_t i) {
  return static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) | (static_cast<uint8_t>(pcm[2 * i + 1]) << 8));
}

// The median, over `got`'s pieces of 800 samples (100 ms), of each piece's signal to error ratio
// against `source` at its best place: after the place of the piece before (a packet lost on the
// way moves the rest along the source), within `search` samples.
double MedianPieceSnrDb(const std::string& source, const std::string& got, size_t search) {
  constexpr size_t kPiece = 800;
  std::vector<double> snrs;
  size_t next = 0;  // where the piece before ended in the source
  for (size_t at = 0; (at + kPiece) * 2 <= got.size(); at += kPiece) {
    double best = -1000;
    size_t best_off = next;
    const size_t lo = next > 200 ? next - 200 : 0;
    for (size_t off = lo; off < next + search && (off + kPiece) * 2 <= source.size(); ++off) {
      double signal = 0, error = 0;
      for (size_t i = 0; i < kPiece; ++i) {
        const double s = SampleAt(source, off + i), e = s - SampleAt(got, at + i);
        signal += s * s;
        error += e * e;
      }
      const double snr = 10 * std::log10((signal + 1) / (error + 1));
      if (snr > best) {
        best = snr;
        best_off = off;
      }
    }
    snrs.push_back(best);
    next = best_off + kPiece;
  }
  if (snrs.empty()) return -1000;
  std::sort(snrs.begin(), snrs.end());
  return snrs[snrs.size() / 2];
}

// The SCO payloads of a controller's capture, the host's writes (`received` false) or what the
// controller delivered, with their hub times.
struct ScoTraffic {
  std::vector<std::string> packets;
  std::vector<uint64_t> times_ms;
  std::string All() const {
    std::string all;
    for (const std::string& p : packets) all += p;
    return all;
  }
  // Packets and bytes with hub times in [from_ms, to_ms).
  std::pair<size_t, size_t> In(uint64_t from_ms, uint64_t to_ms) const {
    size_t n = 0, bytes = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      if (times_ms[i] < from_ms || times_ms[i] >= to_ms) continue;
      ++n;
      bytes += packets[i].size();
    }
    return {n, bytes};
  }
  double BytesPerSecond() const {
    const size_t bytes = All().size() - (packets.empty() ? 0 : packets.back().size());
    return times_ms.size() < 2 ? 0 : 1000.0 * bytes / static_cast<double>(times_ms.back() - times_ms.front());
  }
};

ScoTraffic Sco(const std::string& capture, bool received) {
  ScoTraffic t;
  for (const testsupport::SnoopPacket& p : testsupport::ReadBtsnoop(capture)) {
    if (p.type != testsupport::kH4Sco || p.received != received || p.bytes.size() < 3) continue;
    t.packets.emplace_back(p.bytes.begin() + 3, p.bytes.end());
    t.times_ms.push_back(p.timestamp_us / 1000);
  }
  return t;
}

class ScoTwoStackTest : public ::testing::Test {
 protected:
  std::string FolderName() const {
    return std::string("sco-two-stack-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // What a voice run left: the nodes' results, the controllers' captures and the two folders.
  struct Voice {
    stacklink::RunResult run;
    std::string unit, phone;
  };
  // The phone (B) opens the voice link at 6 s and closes the connection at 9 s; `unit_args` go
  // to the unit (A) as well.
  Voice Run(const std::string& name, const char* features, int rate, const std::vector<std::string>& unit_args = {});
  void RunVoice(const std::string& name, const char* features, int rate, bool wide);
  testsupport::TempFolder dir_{FolderName()};
};

// Narrow band (the phone's features without codec negotiation: CVSD, 8000 Hz, 144 bytes every
// 9 ms) and wide band (mSBC negotiated: 16000 Hz, 192 bytes every 6 ms).
TEST_F(ScoTwoStackTest, ToneFromThePhonePlaysAndTheMicrophoneReachesThePhone) {
  struct Row {
    const char* name;
    const char* features;
    int rate;
  };
  for (const Row& r : {Row{"narrow", "0x05E9", 8000}, Row{"wide", "0x07E9", 16000}}) {
    SCOPED_TRACE(r.name);
    RunVoice(std::string(r.name), r.features, r.rate, r.rate == 16000);
  }
}

// With HS_SCO_OVER_HCI off the unit's call-outs are installed but inert: the voice link opens
// on the PCM route, no wave device is opened and the unit writes no SCO data, while the phone's
// voice still goes out and every buffer that arrives is freed.
TEST_F(ScoTwoStackTest, UnitsSettingOffLeavesTheCallOutsInert) {
  const Voice v = Run("off", "0x05E9", 8000, {"--sco-over-hci", "0"});
  ASSERT_TRUE(v.run.all_connected);
  SCOPED_TRACE("B:\n" + v.run.nodes[0].output + "A:\n" + v.run.nodes[1].output);
  stacklink::ExpectCleanEnd(v.run.nodes[0]);
  stacklink::ExpectCleanEnd(v.run.nodes[1]);
  EXPECT_EQ(v.run.nodes[0].GetInt("audio_open_status"), 0);
  EXPECT_GT(Sco(v.run.capture_dir + "/controller-0.btsnoop", false).All().size(), 16000u);
  EXPECT_TRUE(Sco(v.run.capture_dir + "/controller-1.btsnoop", false).packets.empty());
  EXPECT_FALSE(os::FileExists(v.unit + "/played.wav"));
}

ScoTwoStackTest::Voice ScoTwoStackTest::Run(const std::string& name, const char* features, int rate,
                                             const std::vector<std::string>& unit_args) {
  const std::string unit = dir_.path() + "/" + name + "-unit";
  const std::string phone = dir_.path() + "/" + name + "-phone";
  EXPECT_TRUE(os::MakeDirectory(unit));
  EXPECT_TRUE(os::MakeDirectory(phone));
  EXPECT_TRUE(os::MakeDirectory(phone + "/test_files"));
  EXPECT_TRUE(os::MakeDirectory(phone + "/test_files/sco"));
  const std::string tone = Tone(440, rate, 6000, 9000);
  const std::string mic = Tone(1000, rate, 6000, 5000);
  const std::string tone_file = Wav(tone, rate);
  const std::string mic_file = Wav(mic, rate);
  EXPECT_TRUE(os::WriteFileToDisk(phone + "/test_files/sco/tone.wav", tone_file.data(), tone_file.size()));
  EXPECT_TRUE(os::WriteFileToDisk(unit + "/mic.wav", mic_file.data(), mic_file.size()));

  std::vector<std::string> b = {"--role", "ag", "--peer", stacklink::StackHarness::ControllerAddress(1),
                                "--features", features, "--audio-open-ms", "6000", "--close-ms", "9000", "--end-ms", "11000",
                                "--voice-folder", phone};
  std::vector<std::string> a = {"--role", "hfp-service", "--peer", stacklink::StackHarness::ControllerAddress(0),
                                "--end-ms", "12000", "--voice-folder", unit};
  a.insert(a.end(), unit_args.begin(), unit_args.end());
  const std::string work = dir_.path() + "/" + name;
  EXPECT_TRUE(os::MakeDirectory(work));
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), work);
  return {harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), nullptr},
                       stacklink::NodeSpec{a, sim::DefaultProfile(), nullptr}}),
          unit, phone};
}

void ScoTwoStackTest::RunVoice(const std::string& name, const char* features, int rate, bool wide) {
  const Voice v = Run(name, features, rate);
  const auto& run = v.run;
  const std::string& unit = v.unit;
  const std::string& phone = v.phone;
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("B:\n" + run.nodes[0].output + "A:\n" + run.nodes[1].output);
  stacklink::ExpectCleanEnd(run.nodes[0]);
  stacklink::ExpectCleanEnd(run.nodes[1]);
  EXPECT_EQ(run.nodes[0].GetInt("audio_open_status"), 0);

  // What the controllers saw: each direction's host writes against what the other controller
  // delivered, and the rate of each on hub time.
  const ScoTraffic phone_sent = Sco(run.capture_dir + "/controller-0.btsnoop", false);
  const ScoTraffic unit_got = Sco(run.capture_dir + "/controller-1.btsnoop", true);
  const ScoTraffic unit_sent = Sco(run.capture_dir + "/controller-1.btsnoop", false);
  const ScoTraffic phone_got = Sco(run.capture_dir + "/controller-0.btsnoop", true);
  const std::string played_file = testsupport::ReadFile(unit + "/played.wav");
  const std::string dump_file = testsupport::ReadFile(phone + "/test_files/sco_dump/sco_dump0000.wav");
  ASSERT_GT(played_file.size(), 44u);
  ASSERT_GT(dump_file.size(), 44u);
  const std::string played = played_file.substr(44), dump = dump_file.substr(44);
  const std::string tone_pcm = testsupport::ReadFile(phone + "/test_files/sco/tone.wav").substr(48);
  const std::string mic = testsupport::ReadFile(unit + "/mic.wav").substr(44);
  EXPECT_EQ(played.size() % 192, 0u);
  const double rate = wide ? 32000 : 16000;  // bytes/s of 16-bit samples
  struct Direction {
    const char* name;
    const ScoTraffic& sent;
    const ScoTraffic& got;
  };
  for (const Direction& d : {Direction{"phone to unit", phone_sent, unit_got}, Direction{"unit to phone", unit_sent, phone_got}}) {
    SCOPED_TRACE(d.name);
    ASSERT_GT(d.sent.All().size(), static_cast<size_t>(rate * 1.5));
    // Each host's samples leave at the voice rate on hub time (the unit's wave-in and the phone's
    // feed timer both run on it): in the link's steady run (what a host queued before the link
    // was up may leave in a burst, and the last writes meet the link's end) 144 bytes every 9 ms,
    // or 192 every 6 ms, in packets that cut each of them into equal pieces.
    const uint64_t from = d.sent.times_ms.front() + 300, to = d.sent.times_ms.back() - 300;
    ASSERT_LT(from + 800, to);
    const auto [sent_n, sent_bytes] = d.sent.In(from, to);
    EXPECT_NEAR(1000.0 * sent_bytes / (to - from), rate, rate * 0.01);
    const size_t feed = wide ? 192 : 144;
    for (const std::string& p : d.sent.packets) ASSERT_EQ(feed % p.size(), 0u) << p.size();
    if (!wide) {
      // CVSD on the air, one air byte per sample, which carries the voice rate: in the steady run
      // the packets arrive as long as they were written, no faster than the voice rate, all but a
      // few, and decoded within the codec's error.
      const auto [got_n, got_bytes] = d.got.In(from + 10, to + 10);
      EXPECT_GE(static_cast<double>(got_n), 0.8 * static_cast<double>(sent_n));
      EXPECT_LE(1000.0 * got_bytes / (to - from), rate * 1.05);
      for (size_t i = 0; i < d.got.packets.size() && i < d.sent.packets.size(); ++i)
        ASSERT_EQ(d.got.packets[i].size(), d.sent.packets[i].size()) << i;
      EXPECT_GE(MedianPieceSnrDb(d.sent.All(), d.got.All(), 400), 15);
    } else {
      // Transparent: the air carries 8000 bytes/s and the host writes 16-bit samples at 16 kHz, four
      // times that. What arrives is whole packets of the host's, byte for byte, at the air's rate.
      EXPECT_TRUE(WholePacketsInOrder(d.sent.packets, d.got.packets));
      EXPECT_LE(d.got.BytesPerSecond(), 8400);
      EXPECT_GE(d.got.BytesPerSecond(), 0.9 * std::min(8000.0, d.sent.BytesPerSecond()));
    }
  }
  // End to end: the phone's tone plays, the microphone reaches the phone's dump.
  EXPECT_GT(played.size(), 50u * 192);
  if (!wide) {
    // Every sample that arrived.
    EXPECT_GE(dump.size() + 4 * 144, phone_got.All().size());
    EXPECT_GE(played.size() + 4 * 192, unit_got.All().size());
    EXPECT_GE(MedianPieceSnrDb(tone_pcm, played, 800), 15) << "the played audio is not the phone's tone";
    EXPECT_GE(MedianPieceSnrDb(mic, dump, 800), 15) << "the phone's dump is not the microphone's audio";
  } else {
    const size_t packet = unit_got.packets.empty() ? 1 : unit_got.packets.front().size();
    EXPECT_TRUE(WholePiecesInOrder(tone_pcm, played, packet)) << "the played audio is not the phone's tone";
    EXPECT_TRUE(WholePiecesInOrder(mic, dump, packet)) << "the phone's dump is not the microphone's audio";
  }
}

}  // namespace
