// The SCO codec over HCI against recording wave devices, on virtual time: the route the init
// call-out picks, the feed sizes, the playback ring with its pre-roll and overflow, the capture
// buffers' way into the outgoing queue with its limit, and the dump file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/btui_app.h"
#include "app/dm/btui_dm_mmi.h"
#include "gki/gki.h"
#include "host/btui_cfg.h"
#include "os/clock.h"
#include "os/fs.h"
#include "os/wave_in.h"
#include "services/phone/btui_sco_codec.h"
#include "stack/btu/btu.h"
#include "tests/codec/ucodec/fake_wave_out.h"
#include "tests/services/phone/sco_fixture.h"
#include "tests/support/files.h"
#include "tests/support/trace_lines.h"

namespace {

using sco_test::FakeWaveIn;
using sco_test::ScoFixture;

class ScoCodecTest : public ScoFixture {};

TEST_F(ScoCodecTest, InitPicksTheRouteByApplicationAndSetting) {
  struct Row {
    UINT8 app_id;
    UINT8 hs_on, ag_on;
    bool hci;
  };
  const Row rows[] = {{BTUI_SCO_APP_ID_HS, 1, 0, true}, {BTUI_SCO_APP_ID_HS, 0, 1, false}, {1, 0, 1, true}, {1, 1, 0, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "app " << int(r.app_id) << " hs " << int(r.hs_on) << " ag " << int(r.ag_on));
    btui_cfg.hs_sco_over_hci = r.hs_on;
    btui_cfg.ag_sco_over_hci = r.ag_on;
    tBTM_ESCO_SETUP params = {};
    params.input_bandwidth = params.output_bandwidth = 16000;
    Call([&] { bta_dm_sco_co_init(&params, r.app_id); });
    EXPECT_EQ(params.input_data_path, r.hci ? 0 : 1);
    EXPECT_EQ(params.output_data_path, r.hci ? 0 : 1);
    Call([] { bta_dm_sco_co_open(1, 240, 0x1234); });
    // Off, the open does nothing: no device is opened, the codec stays closed.
    EXPECT_EQ(btui_sco_codec_view().state, r.hci ? BTUI_SCO_CODEC_RUNNING : BTUI_SCO_CODEC_CLOSED);
    EXPECT_EQ(wave_out_.opens, r.hci ? 1 : 0);
    RunTimed([] { bta_dm_sco_co_close(); });
    EXPECT_EQ(btui_sco_codec_view().state, BTUI_SCO_CODEC_CLOSED);
    EXPECT_EQ(btui_sco_codec_view().sco_over_hci, 0);
    wave_out_.opens = 0;
  }
}

TEST_F(ScoCodecTest, FeedSizeFollowsTheBandwidthsAndTheCloseResetsIt) {
  struct Row {
    UINT32 rx, tx;
    UINT16 size, ms;
    UINT32 out_rate, in_rate;
  };
  const Row rows[] = {{16000, 16000, 144, 9, 8000, 8000}, {32000, 32000, 192, 6, 16000, 16000}, {32000, 16000, 144, 9, 16000, 8000}};
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.rx << "/" << r.tx);
    OpenCodec(r.rx, r.tx);
    EXPECT_EQ(btui_sco_codec_view().feed_size, r.size);
    EXPECT_EQ(btui_sco_codec_view().feed_ms, r.ms);
    ASSERT_TRUE(wave_out_.opened.has_value());
    EXPECT_EQ(wave_out_.opened->samples_per_sec, r.out_rate);
    EXPECT_EQ(wave_out_.opened->channels, 1);
    EXPECT_EQ(wave_out_.opened->bits_per_sample, 16);
    EXPECT_EQ(wave_in_.opened_rate, r.in_rate);
    EXPECT_EQ(wave_in_.Queued(), BTUI_SCO_NUM_CAPTURE_BUFS);
    EXPECT_EQ(wave_in_.buffer_length, r.size);
    CloseCodec();
    EXPECT_EQ(btui_sco_codec_view().feed_size, 144);
    EXPECT_EQ(btui_sco_codec_view().feed_ms, 9);
  }
}

TEST_F(ScoCodecTest, ReceivedBlocksPlayAfterAPreRollOfTwo) {
  OpenCodec(16000, 16000);
  // 1.5 blocks, then the rest of the second block exactly: the fill position is back at 0.
  Receive(Pattern(144, 0));
  Receive(Pattern(144, 144));
  EXPECT_EQ(PlayRequests(), 0);
  EXPECT_EQ(btui_sco_codec_view().fill_pos, 96);
  Receive(Pattern(96, 288));
  EXPECT_EQ(PlayRequests(), 2);
  EXPECT_EQ(btui_sco_codec_view().fill_block, 2u);
  EXPECT_EQ(btui_sco_codec_view().fill_pos, 0);
  Receive(Pattern(192, 384));
  EXPECT_EQ(PlayRequests(), 3);
  for (int i = 0; i < 3; ++i) Call(btui_sco_codec_play);
  ASSERT_NE(wave_out_.device, nullptr);
  EXPECT_EQ(Bytes(wave_out_.device->pcm), Pattern(576, 0));
  // Played blocks come back through the device's callback as release requests.
  wave_out_.device->Complete(3);
  AwaitIdle();
  EXPECT_EQ(FreeRequests(), 3);
  for (int i = 0; i < 3; ++i) Call(btui_sco_codec_freebuf);
  EXPECT_EQ(btui_sco_codec_view().num_outbuf, 0);
  EXPECT_EQ(btui_sco_codec_view().free_idx, 3u);
  CloseCodec();
}

TEST_F(ScoCodecTest, ThirtySeventhPendingBlockIsDroppedWithTheOverflowTrace) {
  OpenCodec(16000, 16000);
  TraceLines traces;
  for (int i = 0; i < BTUI_SCO_NUM_PLAY_BLOCKS; ++i) Receive(Pattern(192, i * 192));
  EXPECT_EQ(btui_sco_codec_view().num_outbuf, BTUI_SCO_NUM_PLAY_BLOCKS);
  EXPECT_EQ(CountOf(traces.TakeTexts(), "btui_sco_codec_inqdata: overflow, throw away SCO data"), 0);
  Receive(Pattern(192, 99));
  EXPECT_EQ(CountOf(traces.TakeTexts(), "btui_sco_codec_inqdata: overflow, throw away SCO data"), 1);
  EXPECT_EQ(btui_sco_codec_view().num_outbuf, BTUI_SCO_NUM_PLAY_BLOCKS);
  EXPECT_EQ(btui_sco_codec_view().fill_pos, 0);
  // The first block still holds its own samples, and once one is released the next block fits.
  Call(btui_sco_codec_play);
  Call(btui_sco_codec_freebuf);
  Receive(Pattern(192, 7));
  EXPECT_EQ(btui_sco_codec_view().num_outbuf, BTUI_SCO_NUM_PLAY_BLOCKS);
  EXPECT_EQ(Bytes(wave_out_.device->pcm), Pattern(192, 0));
  wave_out_.device->Complete(1);
  CloseCodec();
}

TEST_F(ScoCodecTest, CapturedBuffersReachTheQueueInOrderWithTheLinksEventAndHandle) {
  OpenCodec(16000, 16000, /*handle=*/5, /*event=*/0x1234);
  wave_in_.Complete(3, /*first_value=*/1);
  clock_.AwaitQuiet();
  EXPECT_EQ(btui_sco_codec_view().out_queued, 3);
  ASSERT_FALSE(DataReady().empty());
  EXPECT_EQ(DataReady().back(), (std::pair<UINT16, UINT16>(0x1234, 5)));
  for (UINT8 v = 1; v <= 3; ++v) {
    BT_HDR* p = nullptr;
    Call([&] { p = btui_sco_codec_readbuf(); });
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->offset, BTUI_SCO_OUT_OFFSET);
    EXPECT_EQ(p->len, 144);
    EXPECT_EQ(Payload(p), std::vector<UINT8>(144, v));
    GKI_freebuf(p);
  }
  // Each buffer went back to the device.
  EXPECT_EQ(wave_in_.Queued(), BTUI_SCO_NUM_CAPTURE_BUFS);
  CloseCodec();
}

// A wave-in driver stuck in a call never hands its buffers back: the close gives the capture thread
// its bound (100 checks of 10 ms), then returns without closing the device under it; the next
// set-up waits for the thread, closes that device and opens a new one.
TEST_F(ScoCodecTest, CloseDoesNotHangOnAStuckCaptureThreadAndTheNextSetUpJoinsIt) {
  OpenCodec(16000, 16000);
  wave_in_.Stick();
  wave_in_.Complete(1, 1);
  clock_.AwaitQuiet();
  ASSERT_TRUE(wave_in_.Inside());
  TraceLines traces;
  const uint64_t before = clock_.NowMs();
  CloseCodec();
  EXPECT_GE(clock_.NowMs() - before, 1000u);
  EXPECT_EQ(CountOf(traces.TakeTexts(), "btui_sco_codec_close: capture thread still running"), 1);
  EXPECT_EQ(btui_sco_codec_view().state, BTUI_SCO_CODEC_CLOSED);
  EXPECT_EQ(wave_in_.closes.load(), 0);
  EXPECT_TRUE(wave_in_.Inside());

  wave_in_.Unstick();
  clock_.AwaitQuiet();
  OpenCodec(16000, 16000);
  EXPECT_EQ(wave_in_.closes.load(), 1);
  EXPECT_EQ(btui_sco_codec_view().state, BTUI_SCO_CODEC_RUNNING);
  // The new capture runs as before.
  wave_in_.Complete(2, 5);
  clock_.AwaitQuiet();
  EXPECT_EQ(btui_sco_codec_view().out_queued, 2);
  CloseCodec();
  EXPECT_EQ(wave_in_.closes.load(), 2);
}

TEST_F(ScoCodecTest, CaptureQueueKeepsTheNewestFortyEight) {
  OpenCodec(32000, 32000);
  TraceLines traces;
  // 50 buffers of 192 bytes, 10 at a time, none taken by the stack.
  for (int i = 0; i < 5; ++i) {
    wave_in_.Complete(10, static_cast<UINT8>(1 + 10 * i));
    clock_.AwaitQuiet();
  }
  EXPECT_EQ(btui_sco_codec_view().out_queued, BTUI_SCO_OUT_QUEUE_LIMIT);
  EXPECT_GE(CountOf(traces.TakeTexts(), "codec queue limit!!!"), 1);
  BT_HDR* p = nullptr;
  Call([&] { p = btui_sco_codec_readbuf(); });
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Payload(p), std::vector<UINT8>(192, 3));  // 1 and 2 were dropped
  GKI_freebuf(p);
  CloseCodec();
}

TEST_F(ScoCodecTest, DumpTakesTheNextFreeNumberAndPatchesTheSizesAtClose) {
  btui_cfg.sco_hci_file_dump = 1;
  const std::string folder = dir_.path() + "/test_files/sco_dump/";
  ASSERT_TRUE(os::MakeDirectory(dir_.path() + "/test_files"));
  ASSERT_TRUE(os::MakeDirectory(folder));
  ASSERT_TRUE(os::WriteFileToDisk(folder + "sco_dump0000.wav", "x", 1));
  OpenCodec(16000, 16000);
  EXPECT_TRUE(btui_sco_codec_view().dump_open);
  // More than the 1024-byte buffer, in packets of 60.
  std::vector<UINT8> sent;
  for (int i = 0; i < 30; ++i) {
    const auto part = Pattern(60, i * 60);
    Receive(part);
    sent.insert(sent.end(), part.begin(), part.end());
  }
  CloseCodec();
  const std::string file = testsupport::ReadFile(folder + "sco_dump0001.wav");
  ASSERT_EQ(file.size(), 44 + sent.size());
  auto le32 = [&](size_t at) {
    return static_cast<UINT32>(static_cast<UINT8>(file[at]) | static_cast<UINT8>(file[at + 1]) << 8 |
                               static_cast<UINT8>(file[at + 2]) << 16 | static_cast<UINT32>(static_cast<UINT8>(file[at + 3])) << 24);
  };
  EXPECT_EQ(le32(4), file.size() - 8);
  EXPECT_EQ(le32(40), file.size() - 44);
  EXPECT_EQ(le32(24), 8000u);
  EXPECT_EQ(file.compare(44, std::string::npos, std::string(sent.begin(), sent.end())), 0);
#ifndef _WIN32
  // An independent reader of the file (ffprobe of the Debian package ffmpeg; not under Wine).
  EXPECT_EQ(sco_test::Ffprobe(folder + "sco_dump0001.wav"), "pcm_s16le,8000,1");
#endif
}

TEST_F(ScoCodecTest, DumpFolderThatCannotBeCreatedDisablesTheDumpWithOneLine) {
  btui_cfg.sco_hci_file_dump = 1;
  // A file where the folder should be.
  ASSERT_TRUE(os::WriteFileToDisk(dir_.path() + "/test_files", "x", 1));
  TraceLines traces;
  OpenCodec(16000, 16000);
  EXPECT_FALSE(btui_sco_codec_view().dump_open);
  int lines = 0;
  for (const std::string& t : traces.TakeTexts()) lines += t.find("dump") != std::string::npos;
  EXPECT_EQ(lines, 1);
  Receive(Pattern(192, 0));
  EXPECT_EQ(btui_sco_codec_view().num_outbuf, 1);  // the audio goes on
  CloseCodec();
}

}  // namespace
