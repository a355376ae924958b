// UCODEC against the fake wave device: configuration, volume, the input queue before and after
// configuration, MPEG and the dump file, decoding through the task, the played queue's water
// marks, and a close while the device still holds buffers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "os/sync.h"
#include "tests/support/files.h"
#include "ucodec_fixture.h"

namespace ucodec_test {
namespace {

struct FormatCase {
  const char* name;
  tUCODEC_CNF cfg;
  tUCODEC_STATUS status;
  std::optional<os::WaveFormat> format;  // what the wave mapper is asked for and opened with
};

TEST_F(UcodecTest, ConfigurationOpensTheWaveMapperWithItsFormat) {
  tUCODEC_CNF not_audio = SbcConfig(UCODEC_SF_44100, UCODEC_CH_JOINT);
  not_audio.MediaType = 1;
  const FormatCase cases[] = {
      {"mono 16 kHz", SbcConfig(UCODEC_SF_16000, UCODEC_CH_MONO), 0, os::WaveFormat{1, 1, 16000, 32000, 2, 16, 0}},
      {"joint 44.1 kHz", SbcConfig(UCODEC_SF_44100, UCODEC_CH_JOINT), 0, os::WaveFormat{1, 2, 44100, 176400, 4, 16, 0}},
      {"dual 32 kHz", SbcConfig(UCODEC_SF_32000, UCODEC_CH_DUAL), 0, os::WaveFormat{1, 2, 32000, 128000, 4, 16, 0}},
      {"stereo 48 kHz", SbcConfig(UCODEC_SF_48000, UCODEC_CH_STEREO), 0, os::WaveFormat{1, 2, 48000, 192000, 4, 16, 0}},
      {"no such rate", SbcConfig(4, UCODEC_CH_JOINT), 7, std::nullopt},
      {"not audio", not_audio, 6, std::nullopt},
      {"unknown codec id", CommandConfig(5), 7, std::nullopt},
      {"balance", CommandConfig(UCODEC_AUDIO_BALANCE), 0, std::nullopt},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    wave_.opened.reset();
    wave_.queried_device.reset();
    EXPECT_EQ(Configure(c.cfg), c.status);
    ASSERT_EQ(wave_.opened.has_value(), c.format.has_value());
    if (!c.format) continue;
    for (const os::WaveFormat* f : {&wave_.queried, &*wave_.opened}) {
      EXPECT_EQ(f->format_tag, c.format->format_tag);
      EXPECT_EQ(f->channels, c.format->channels);
      EXPECT_EQ(f->samples_per_sec, c.format->samples_per_sec);
      EXPECT_EQ(f->avg_bytes_per_sec, c.format->avg_bytes_per_sec);
      EXPECT_EQ(f->block_align, c.format->block_align);
      EXPECT_EQ(f->bits_per_sample, 16);
      EXPECT_EQ(f->extra_bytes, 0);
    }
    EXPECT_EQ(wave_.queried_device, os::kWaveMapper);
  }
  // Each SBC configuration closed the device of the one before.
  EXPECT_EQ(wave_.opens, 4);
  EXPECT_EQ(Configure(CommandConfig(UCODEC_AUDIO_SBC)), 0);
  EXPECT_EQ(wave_.opens, 5);
  EXPECT_EQ(UCODEC_Configure(UCODEC_ID_1, 0, nullptr), 7);
}

TEST_F(UcodecTest, FormatTheMapperRefusesLeavesNoDevice) {
  wave_.query_result = os::kWaveErrBadFormat;
  EXPECT_EQ(Configure(SbcConfig(UCODEC_SF_44100, UCODEC_CH_JOINT)), 0);
  EXPECT_EQ(wave_.opens, 0);
  EXPECT_TRUE(TraceHas("Format is not supported ErrorCode:fake error 32"));
  // Decoded PCM then has nowhere to go: it is freed, not kept.
  const auto frames = SineFrames(40);
  for (size_t i = 0; i < frames.size(); i += 5) Write(Concat(frames, i, i + 5));
  EXPECT_TRUE(TraceHas("Failed to prepare header"));
}

TEST_F(UcodecTest, VolumeGoesIntoTheHighByteOfBothChannels) {
  ASSERT_EQ(Configure(SbcConfig(UCODEC_SF_44100, UCODEC_CH_JOINT)), 0);
  ASSERT_NE(wave_.device, nullptr);
  EXPECT_EQ(Configure(CommandConfig(UCODEC_AUDIO_VOLUME, 32)), 0);
  EXPECT_EQ(wave_.device->volume, 0x20002000u);
  EXPECT_EQ(TraceCount("UCODEC_Config UCODEC_AUDIO_VOLUME: dwVolume 0xFFFFFFFF->0x20002000"), 1);
  EXPECT_EQ(Configure(CommandConfig(UCODEC_AUDIO_VOLUME, 0xFF)), 0);
  EXPECT_EQ(wave_.device->volume, 0xFF00FF00u);
}

TEST_F(UcodecTest, InitListsTheDevicesAndWhatTheyCannotControl) {
  wave_.caps_ = {{"Both", 0, 2, os::kWaveCapsVolume | os::kWaveCapsLrVolume},
                 {"Volume only", 0, 2, os::kWaveCapsVolume},
                 {"Neither", 0, 1, 0}};
  ClearTrace();
  Call([] { UCODEC_Init(UCODEC_ID_1); });
  EXPECT_EQ(TraceCount("There is  3 OUT(waveOutGetNumDevs) "), 1);
  EXPECT_EQ(TraceCount("Out Codec 1 Name: Volume only (waveOutGetDevCaps)"), 1);
  EXPECT_EQ(TraceCount("Codec Capability 0xC"), 1);
  EXPECT_EQ(TraceCount("The device does NOT support volume control"), 1);
  EXPECT_EQ(TraceCount("The device does NOT support left and right volume control"), 2);
}

// Received before any configuration: 10, and the buffer waits. At most 32 wait; older ones go.
// Once configured, the waiting frames are the first ones played.
TEST_F(UcodecTest, BuffersBeforeConfigurationWaitBoundedAndPlayFirst) {
  const auto frames = SineFrames(60);
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(WriteFrames(frames, i, i + 1), UCODEC_FAILED) << i;
  EXPECT_EQ(TraceCount("UCODEC_WriteBuf: 32 buffers wait for the decoder; the oldest is dropped"), 8);
  EXPECT_EQ(BuffersInUse(), 32);

  ASSERT_EQ(Configure(SbcConfig(UCODEC_SF_44100, UCODEC_CH_JOINT)), 0);
  // Still 32 waiting: this one pushes out the oldest, and starts the decoder.
  EXPECT_EQ(WriteFrames(frames, 40, 41), UCODEC_SUCCESS);
  EXPECT_EQ(WriteFrames(frames, 41, 50), UCODEC_SUCCESS);
  EXPECT_EQ(WriteFrames(frames, 50, 60), UCODEC_SUCCESS);
  ASSERT_EQ(wave_.device->writes, 3);  // 51 frames decoded: three whole PCM buffers
  const auto expected = Reference(frames, 9, 60);
  ASSERT_GE(expected.size(), wave_.device->pcm.size());
  EXPECT_TRUE(std::equal(wave_.device->pcm.begin(), wave_.device->pcm.end(), expected.begin()));
}

// A received buffer holds several frames and frames straddle buffers; through the task's mailbox
// with the device giving buffers back as it plays, every frame reaches the device in order.
TEST_F(UcodecTest, TaskDecodesWholeFramesAcrossBuffersIntoTheDevice) {
  const auto frames = SineFrames(200);
  const auto stream = Concat(frames, 0, frames.size());
  ASSERT_EQ(Configure(SbcConfig(UCODEC_SF_44100, UCODEC_CH_JOINT)), 0);
  Call([] { UCODEC_Open(UCODEC_ID_1); });
  EXPECT_EQ(wave_.device->restarts, 1);
  constexpr size_t kPiece = 700;  // about six frames, cut anywhere
  for (size_t at = 0; at < stream.size(); at += kPiece) {
    const size_t n = std::min(kPiece, stream.size() - at);
    GKI_send_msg(UCODEC_TASK_ID, UCODEC_MBOX, MakeBuf(stream.data() + at, n));
    AwaitIdle();
    wave_.device->Complete(wave_.device->Held());
    AwaitIdle();
  }
  EXPECT_EQ(wave_.device->writes, 200 / kFramesPerPcmBuffer);
  EXPECT_EQ(wave_.device->unprepared, wave_.device->writes);
  const auto expected = Reference(frames, 0, frames.size());
  ASSERT_EQ(wave_.device->pcm.size(), size_t{13} * 15 * 256);
  EXPECT_TRUE(std::equal(wave_.device->pcm.begin(), wave_.device->pcm.end(), expected.begin()));
  EXPECT_FALSE(TraceHas("ERROR: Failed to send data to the decoder"));
  EXPECT_FALSE(TraceHas("High WM"));
}

// A device that stops giving buffers back: with 21 buffers (42 entries) on it the next one is
// dropped and the output muted; buffers stay dropped until fewer than 10 entries remain.
TEST_F(UcodecTest, StalledDeviceMutesAtTheHighMarkUntilTheLowMark) {
  const auto frames = SineFrames(kFramesPerPcmBuffer * 26);
  ASSERT_EQ(Configure(SbcConfig(UCODEC_SF_44100, UCODEC_CH_JOINT)), 0);
  FakeWaveOut* dev = wave_.device;
  size_t next = 0;
  auto feed_one_pcm_buffer = [&] {
    WriteFrames(frames, next, next + kFramesPerPcmBuffer);
    next += kFramesPerPcmBuffer;
  };
  feed_one_pcm_buffer();  // starts the decoder; decoded with the next buffer
  while (dev->writes < 21) {
    ASSERT_LT(next, frames.size());
    feed_one_pcm_buffer();
  }
  EXPECT_EQ(dev->Held(), 21u);

  feed_one_pcm_buffer();
  EXPECT_EQ(dev->writes, 21);
  EXPECT_EQ(TraceCount("pQueue reached High WM: 42"), 1);

  dev->Complete(16);  // 5 buffers, 10 entries left: still muted
  AwaitIdle();
  feed_one_pcm_buffer();
  EXPECT_EQ(dev->writes, 21);
  EXPECT_EQ(TraceCount("buffer dropped muted ON Q count 10"), 1);

  dev->Complete(1);  // 8 entries
  AwaitIdle();
  EXPECT_EQ(TraceCount("pQueue reached Low WM 8"), 1);
  feed_one_pcm_buffer();
  EXPECT_EQ(dev->writes, 22);
}

// Close while the device holds buffers: paused, reset, every header back, then all freed.
TEST_F(UcodecTest, CloseResetsTheDeviceAndFreesOnlyWhatCameBack) {
  const auto frames = SineFrames(kFramesPerPcmBuffer * 6);
  ASSERT_EQ(Configure(SbcConfig(UCODEC_SF_44100, UCODEC_CH_JOINT)), 0);
  Call([] { UCODEC_Open(UCODEC_ID_1); });
  for (size_t i = 0; i < frames.size(); i += 5) WriteFrames(frames, i, i + 5);
  FakeWaveOut* dev = wave_.device;
  ASSERT_EQ(dev->Held(), 6u);
  EXPECT_GT(BuffersInUse(), 0);

  Call([] { EXPECT_EQ(UCODEC_Close(UCODEC_ID_1), UCODEC_SUCCESS); });
  EXPECT_EQ(dev->pauses, 1);
  EXPECT_EQ(dev->resets, 1);
  EXPECT_EQ(dev->Held(), 0u);
  EXPECT_EQ(dev->unprepared, dev->prepared);
  EXPECT_EQ(BuffersInUse(), 0);
  AwaitIdle();  // the completions' events find nothing left

  // A device that keeps its buffers past the reset: the close gives it its time, then leaves
  // them queued; they are freed when the device gives them back.
  for (size_t i = 0; i < frames.size(); i += 5) WriteFrames(frames, i, i + 5);
  ASSERT_GT(dev->Held(), 0u);
  dev->keep_on_reset = true;
  std::thread closer([this] { Call([] { UCODEC_Close(UCODEC_ID_1); }); });
  clock_.AwaitWaiters(1);
  clock_.Advance(2000);
  closer.join();
  EXPECT_TRUE(TraceHas("the device kept"));
  EXPECT_GT(GKI_poolinuse(9), 0);
  dev->Complete(dev->Held());
  AwaitIdle();
  EXPECT_EQ(GKI_poolinuse(9), 0);
  EXPECT_EQ(dev->unprepared, dev->prepared);
}

TEST_F(UcodecTest, FailedWritesFreeTheirBuffers) {
  const auto frames = SineFrames(kFramesPerPcmBuffer * 4);
  ASSERT_EQ(Configure(SbcConfig(UCODEC_SF_44100, UCODEC_CH_JOINT)), 0);
  wave_.device->write_result = os::kWaveErrNoMem;
  for (size_t i = 0; i < frames.size(); i += 5) WriteFrames(frames, i, i + 5);
  EXPECT_GE(TraceCount("Failed to write to device"), 3);
  EXPECT_EQ(wave_.device->unprepared, wave_.device->prepared);
  EXPECT_LE(GKI_poolinuse(9), 1);  // only the buffer being filled
}

// MPEG audio is dumped, never decoded; the dump file gathers the stream in a 262,144-byte buffer:
// one write when the next buffer would not fit, the rest at close.
TEST_F(UcodecTest, MpegIsOnlyDumpedAndTheDumpWritesInTwoPieces) {
  testsupport::TempFolder dir("ucodec-dump");
  static std::string dump_path;
  dump_path = dir.File("avk0000.mp3");
  ucodec_app_seams.get_fname = [](UINT8 mpeg) -> const char* { return mpeg ? dump_path.c_str() : nullptr; };
  ASSERT_EQ(Configure(CommandConfig(UCODEC_AUDIO_MPEG)), 0);
  Call([] { UCODEC_Open(UCODEC_ID_1); });

  std::vector<UINT8> all;
  constexpr size_t kPacket = 1000;
  constexpr size_t kGathered = 262 * kPacket;  // the 263rd would not fit
  for (size_t n = 0; n < 300; ++n) {
    std::vector<UINT8> packet(kPacket);
    for (size_t i = 0; i < kPacket; ++i) packet[i] = static_cast<UINT8>(n * 7 + i);
    all.insert(all.end(), packet.begin(), packet.end());
    ASSERT_EQ(Write(packet), UCODEC_SUCCESS);
    EXPECT_EQ(std::filesystem::file_size(dump_path), n < 262 ? 0 : kGathered) << n;
  }
  EXPECT_EQ(BuffersInUse(), 0);
  EXPECT_EQ(wave_.opens, 0);

  Call([] { UCODEC_Close(UCODEC_ID_1); });
  EXPECT_EQ(testsupport::ReadFile(dump_path), std::string(all.begin(), all.end()));
}

// A dump file that cannot be written (a full disk: /dev/full) ends the dump at its first failed
// write, with one trace; the stream goes on and the close writes nothing more.
TEST_F(UcodecTest, AFailedDumpWriteStopsTheDumpOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "no full device to write to";
#else
  ucodec_app_seams.get_fname = [](UINT8 mpeg) -> const char* { return mpeg ? "/dev/full" : nullptr; };
  ASSERT_EQ(Configure(CommandConfig(UCODEC_AUDIO_MPEG)), 0);
  Call([] { UCODEC_Open(UCODEC_ID_1); });
  for (size_t n = 0; n < 600; ++n) ASSERT_EQ(Write(std::vector<UINT8>(1000, static_cast<UINT8>(n))), UCODEC_SUCCESS);
  Call([] { UCODEC_Close(UCODEC_ID_1); });
  EXPECT_EQ(TraceCount("UCODEC_WriteBuf: outfile dump failed, dumping stops"), 1);
  EXPECT_EQ(TraceCount("UCODEC_Close: outfile dump failed, dumping stops"), 0);
  EXPECT_EQ(BuffersInUse(), 0);
#endif
}

TEST_F(UcodecTest, SuspendedTaskDropsWhatArrives) {
  ucodec_app_seams.suspended = [] { return BOOLEAN{TRUE}; };
  ASSERT_EQ(Configure(SbcConfig(UCODEC_SF_44100, UCODEC_CH_JOINT)), 0);
  const auto frames = SineFrames(40);
  for (size_t i = 0; i < frames.size(); i += 10) {
    const auto bytes = Concat(frames, i, i + 10);
    GKI_send_msg(UCODEC_TASK_ID, UCODEC_MBOX, MakeBuf(bytes.data(), bytes.size()));
  }
  AwaitIdle();
  EXPECT_EQ(wave_.device->writes, 0);
  EXPECT_EQ(BuffersInUse(), 0);
}

// The WAV-file stand-in as the device: its own thread writes each buffer and gives it back, the
// task frees it on the event, and the file holds the decoded stream with the format's header.
TEST_F(UcodecTest, WavFileDeviceReceivesTheStream) {
  testsupport::TempFolder dir("ucodec-wav");
  const std::string path = dir.File("sink.wav");
  auto wav = os::MakeWavFileWaveOutSystem(path);
  os::SetWaveOutSystem(wav.get());
  const auto frames = SineFrames(kFramesPerPcmBuffer * 8);
  ASSERT_EQ(Configure(SbcConfig(UCODEC_SF_44100, UCODEC_CH_JOINT)), 0);
  Call([] { UCODEC_Open(UCODEC_ID_1); });
  for (size_t i = 0; i < frames.size(); i += 6) {
    const auto bytes = Concat(frames, i, i + 6);
    GKI_send_msg(UCODEC_TASK_ID, UCODEC_MBOX, MakeBuf(bytes.data(), bytes.size()));
  }
  // Eight PCM buffers went to the device; each comes back through the task, which frees it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto freed = [] {
    std::lock_guard<os::Mutex> lock(g_trace_mu);
    return std::count_if(g_trace.begin(), g_trace.end(),
                         [](const std::string& l) { return l.rfind("ucodec_free_played_buf 0x", 0) == 0; });
  };
  while (freed() < 8) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << freed() << " of 8 buffers came back";
    std::this_thread::yield();
  }
  AwaitIdle();
  {
    GkiStackLock lock;
    UCODEC_Close(UCODEC_ID_1);
    ucodec_shutdown();  // closes the device: the file is complete
  }
  os::SetWaveOutSystem(&wave_);
  const std::string file = testsupport::ReadFile(path);
  const size_t pcm_bytes = size_t{8} * 7680;
  ASSERT_EQ(file.size(), 44 + pcm_bytes);
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(file[at + i]);
    return v;
  };
  EXPECT_EQ(le(22, 2), 2u);       // channels
  EXPECT_EQ(le(24, 4), 44100u);   // rate
  EXPECT_EQ(le(28, 4), 176400u);  // bytes per second
  EXPECT_EQ(le(32, 2), 4u);       // block align
  EXPECT_EQ(le(40, 4), pcm_bytes);
  const auto expected = Reference(frames, 0, frames.size());
  ASSERT_GE(expected.size() * 2, pcm_bytes);
  EXPECT_EQ(std::memcmp(file.data() + 44, expected.data(), pcm_bytes), 0);
}

}  // namespace
}  // namespace ucodec_test
