// The voice path over HCI between two stacks on the simulated air, on hub time: the hands-free
// service (A, the stack node's hfp-service role) with HS_SCO_OVER_HCI on and its wave devices as
// the native stand-ins (wave-in records a WAV file, wave-out plays into one), against our audio
// gateway as the phone (B, the ag role) with AG_SCO_OVER_HCI on, feeding a tone from its test
// files and dumping what it receives. Both directions must arrive unchanged and at the voice rate.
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

// Whether `got` is made of pieces of `source`, each found after the one before (what the air had
// no room for may be missing between them), each a multiple of `min_piece` bytes (the last one
// may be cut short).
bool PiecesInOrder(const std::string& source, const std::string& got, size_t min_piece) {
  size_t last = 0;
  for (size_t i = 0; i < got.size();) {
    const size_t at = source.find(got.substr(i, std::min(min_piece, got.size() - i)), last);
    if (at == std::string::npos || at % 2 != 0) return false;
    size_t n = min_piece;
    while (i + n < got.size() && at + n < source.size() && got[i + n] == source[at + n]) ++n;
    // Packets are whole multiples of the smallest one: a match that runs on by chance into the
    // next piece is cut back.
    if (i + n < got.size()) n -= n % min_piece;
    last = at + n;
    i += n;
  }
  return true;
}

class ScoTwoStackTest : public ::testing::Test {
 protected:
  std::string FolderName() const {
    return std::string("sco-two-stack-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void RunVoice(const std::string& name, const char* features, int rate);
  testsupport::TempFolder dir_{FolderName()};
};

// Narrow band (the phone's features without codec negotiation: CVSD, 8000 Hz, 144 bytes every
// 9 ms) and wide band (mSBC negotiated: 16000 Hz, 192 bytes every 6 ms).
TEST_F(ScoTwoStackTest, ToneFromThePhonePlaysAndTheMicrophoneReachesThePhoneUnchanged) {
  struct Row {
    const char* name;
    const char* features;
    int rate;
  };
  for (const Row& r : {Row{"narrow", "0x05E9", 8000}, Row{"wide", "0x07E9", 16000}}) {
    SCOPED_TRACE(r.name);
    RunVoice(std::string(r.name), r.features, r.rate);
  }
}

void ScoTwoStackTest::RunVoice(const std::string& name, const char* features, int rate) {
  const std::string unit = dir_.path() + "/" + name + "-unit";
  const std::string phone = dir_.path() + "/" + name + "-phone";
  ASSERT_TRUE(os::MakeDirectory(unit));
  ASSERT_TRUE(os::MakeDirectory(phone));
  ASSERT_TRUE(os::MakeDirectory(phone + "/test_files"));
  ASSERT_TRUE(os::MakeDirectory(phone + "/test_files/sco"));
  const std::string tone = Tone(440, rate, 6000, 9000);
  const std::string mic = Tone(1000, rate, 6000, 5000);
  const std::string tone_file = Wav(tone, rate);
  const std::string mic_file = Wav(mic, rate);
  ASSERT_TRUE(os::WriteFileToDisk(phone + "/test_files/sco/tone.wav", tone_file.data(), tone_file.size()));
  ASSERT_TRUE(os::WriteFileToDisk(unit + "/mic.wav", mic_file.data(), mic_file.size()));

  // The phone opens the voice link at 6 s and closes the connection at 9 s.
  std::vector<std::string> b = {"--role", "ag", "--peer", stacklink::StackHarness::ControllerAddress(1),
                                "--features", features, "--audio-open-ms", "6000", "--close-ms", "9000", "--end-ms", "11000",
                                "--voice-folder", phone};
  std::vector<std::string> a = {"--role", "hfp-service", "--peer", stacklink::StackHarness::ControllerAddress(0),
                                "--end-ms", "12000", "--voice-folder", unit};
  stacklink::StackHarness harness(stacklink::SiblingExecutable("stack_node"), dir_.path());
  const auto run = harness.Run({stacklink::NodeSpec{b, sim::DefaultProfile(), nullptr},
                                stacklink::NodeSpec{a, sim::DefaultProfile(), nullptr}});
  ASSERT_TRUE(run.all_connected);
  SCOPED_TRACE("B:\n" + run.nodes[0].output + "A:\n" + run.nodes[1].output);
  stacklink::ExpectCleanEnd(run.nodes[0]);
  stacklink::ExpectCleanEnd(run.nodes[1]);
  EXPECT_EQ(run.nodes[0].GetInt("audio_open_status"), 0);

  // Phone to unit: the tone from byte 48 of its file, played in whole 192-byte blocks; unit to
  // phone: the microphone, in the phone's dump. The simulated air carries the host's bytes as they
  // are, at its packets' rate, and drops a write that finds the controller's buffers full: what
  // arrives is pieces of the source (whole packets of the controller), unchanged and in order.
  constexpr size_t kMinPiece = 16;
  const std::string played = testsupport::ReadFile(unit + "/played.wav");
  ASSERT_GT(played.size(), 44u);
  const std::string heard = played.substr(44);
  EXPECT_EQ(heard.size() % 192, 0u);
  EXPECT_GT(heard.size(), 50u * 192);
  EXPECT_TRUE(PiecesInOrder(tone_file.substr(48), heard, kMinPiece)) << "the played audio is not the phone's tone";
  const std::string dump = testsupport::ReadFile(phone + "/test_files/sco_dump/sco_dump0000.wav");
  ASSERT_GT(dump.size(), 44u);
  EXPECT_GT(dump.size(), 44u + 50u * 192);
  EXPECT_TRUE(PiecesInOrder(mic, dump.substr(44), kMinPiece)) << "the phone's dump is not the microphone's audio";
}

}  // namespace
