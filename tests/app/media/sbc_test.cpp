// The SBC test-file module on a fake out queue, driven tick by tick as the media clock would: files
// made by sbcenc and ffmpeg checked against sbcinfo, packets of whole frames within the MTU, the
// frames re-joined byte for byte, the tick cadence against the file's frame rate, the queue limit,
// reconfiguration, seeking and bad or truncated files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/media/btui_av_calls.h"
#include "app/media/btui_av_play.h"
#include "app/media/btui_av_sbc.h"
#include "app/profiles/btapp_rc.h"
#include "gki/gki.h"
#include "stack/avdt/avdt_api.h"
#include "tests/app/media/codec_fixture.h"
#include "tests/app/media/media_tools.h"
#include "tests/support/files.h"

namespace {

using media_tools::Bytes;

constexpr UINT8 kPool = 3;
constexpr UINT16 kOffset = 24;
int& g_next_items = codec_fixture::next_items;  // the control's moves to the next item
int g_ready = 0;  // data-ready calls

struct Packet {
  UINT8 frames;  // from the payload header
  UINT16 event;
  Bytes payload;  // after the payload header
};

// One SBC frame of the given header bytes with a payload of `fill`.
Bytes Frame(UINT8 b1, UINT8 bitpool, UINT16 len, UINT8 fill) {
  Bytes f(len, fill);
  f[0] = 0x9C;
  f[1] = b1;
  f[2] = bitpool;
  return f;
}

// `count` frames of 44.1 kHz joint stereo, 16 blocks, 8 subbands, bitpool 53 (119 bytes each),
// each frame's payload filled with its number.
Bytes JointFile(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    const Bytes f = Frame(0xBD, 53, 119, static_cast<UINT8>(i));
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

class MediaSbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    codec_fixture::SetUpControl();
    std::memset(&btui_av_list, 0, sizeof btui_av_list);
    g_ready = 0;
    btui_av_sbc_init(nullptr);
    codec_fixture::InitOpen(&open_, kOffset, 672, kPool);
    open_.p_cback = [](UINT8 ready) { g_ready += ready; };
  }
  void TearDown() override {
    btui_av_sbc_close();
    Drain();
    btui_av_calls_reset();
    GKI_shutdown();
  }

  std::string Write(const Bytes& data) {
    const std::string path = dir_.File("t.sbc");
    media_tools::WriteBytes(path, data);
    return path;
  }

  // read_cfg and open with the stream already configured as the file is (no reconfiguration).
  void Open(const std::string& path) {
    ASSERT_EQ(btui_av_sbc_read_cfg(path.c_str(), info_), 0);
    std::memcpy(open_.cur_codec_info, info_, sizeof info_);
    std::memcpy(open_.peer_codec_info, info_, sizeof info_);
    EXPECT_EQ(btui_av_sbc_open(&open_, info_), FALSE);
    EXPECT_EQ(open_.recfg_state, 0);
    btui_av_sbc_time(&period_ms_);
  }

  // The packets queued so far, taken off the queue as the AV source would.
  std::vector<Packet> Drain() {
    std::vector<Packet> out;
    while (auto* p = static_cast<BT_HDR*>(GKI_dequeue(&open_.out_q))) {
      const UINT8* d = reinterpret_cast<const UINT8*>(p + 1) + p->offset;
      EXPECT_EQ(p->offset, open_.offset);
      EXPECT_GE(p->len, 1);
      out.push_back({static_cast<UINT8>(d[0] & 0x0F), p->event, Bytes(d + 1, d + p->len)});
      EXPECT_EQ(d[0] & 0xF0, 0) << "not fragmented, not start or last";
      GKI_freebuf(p);
    }
    return out;
  }

  // Ticks until the module moves to the next item (at most `max_ticks`); every packet.
  std::vector<Packet> StreamToEnd(int max_ticks = 100000) {
    std::vector<Packet> all;
    for (int i = 0; i < max_ticks && g_next_items == 0; ++i) {
      btui_av_sbc_tmr_cback();
      for (Packet& p : Drain()) all.push_back(std::move(p));
    }
    return all;
  }

  static Bytes Joined(const std::vector<Packet>& packets) {
    Bytes out;
    for (const Packet& p : packets) out.insert(out.end(), p.payload.begin(), p.payload.end());
    return out;
  }

  testsupport::TempFolder dir_{"media-sbc"};
  tBTUI_AV_OPEN open_{};
  UINT8 info_[10] = {};
  UINT32 period_ms_ = 0;
};

// MTU 672 leaves 659 bytes for frames; a frame is taken only while the space left is at least its
// length + 3, so 119-byte frames go 5 to a packet. Around that edge: 4 x 119 + 122 takes a fifth.
// A payload offset of 500 leaves 2200 - 8 - 501 = 1691 bytes of the pool's buffer: 14 frames.
TEST_F(MediaSbcTest, FramesPerPacketFollowTheMtu) {
  struct Row {
    UINT16 mtu;
    UINT8 frames;
    UINT16 offset = kOffset;
  };
  const Row rows[] = {{672, 5},  {13 + 4 * 119 + 122, 5}, {13 + 4 * 119 + 121, 4}, {13 + 122, 1}, {2000, 15},
                      {2000, 14, 500}};
  const std::string path = Write(JointFile(40));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mtu);
    btui_av_sbc_close();
    g_next_items = 0;
    open_.mtu = r.mtu;
    open_.offset = r.offset;
    Open(path);
    const std::vector<Packet> packets = StreamToEnd();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets[0].frames, r.frames);
    EXPECT_EQ(packets[0].payload.size(), r.frames * 119u);
    for (const Packet& p : packets) {
      EXPECT_EQ(p.payload.size(), p.frames * 119u);
      EXPECT_EQ(p.event, 16 * 8 * p.frames) << "samples the packet covers";
    }
    EXPECT_EQ(Joined(packets), JointFile(40));
    EXPECT_EQ(g_next_items, 1);
  }
}

// 44.1 kHz: a 28 ms clock, 1025 us left over per tick, 20 frames sent ahead. Ten frames a tick with
// one left out whenever the left-over time adds up to a frame keeps 60 s of ticks on the file's
// own rate (44100 / 128 frames a second) to within one frame. Four subbands (64 samples a frame) and
// 48 kHz on its 15 ms clock likewise.
TEST_F(MediaSbcTest, TicksKeepTheFileRateOverAMinute) {
  struct Row {
    UINT8 b1;
    UINT16 len;
    UINT32 rate, samples, ms, ahead;
  };
  const Row rows[] = {{0xBD, 119, 44100, 128, 28, 20}, {0xBC, 115, 44100, 64, 28, 40}, {0xFD, 119, 48000, 128, 15, 12}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rate);
    btui_av_sbc_close();
    g_next_items = 0;
    Bytes file;
    for (UINT32 i = 0; i < 61 * r.rate / r.samples; ++i) {
      const Bytes f = Frame(r.b1, 53, r.len, 0);
      file.insert(file.end(), f.begin(), f.end());
    }
    Open(Write(file));
    EXPECT_EQ(period_ms_, r.ms);
    const int ticks = static_cast<int>(60000 / r.ms);
    long frames = 0;
    for (int i = 0; i < ticks; ++i) {
      btui_av_sbc_tmr_cback();
      for (const Packet& p : Drain()) frames += p.frames;
      if (i == 0) {
        EXPECT_GT(frames, static_cast<long>(r.ahead)) << "the first tick sends ahead";
      }
    }
    const double due = static_cast<double>(ticks) * r.ms * r.rate / r.samples / 1000.0 + r.ahead;
    EXPECT_NEAR(static_cast<double>(frames), due, 1.0);
    EXPECT_EQ(g_next_items, 0);
  }
}

// With a limit of 5 and 8 packets waiting, the 3 oldest are freed before the tick adds its own.
TEST_F(MediaSbcTest, QueueLimitFreesTheOldest) {
  Open(Write(JointFile(100)));
  open_.q_limit = 5;
  for (UINT16 i = 0; i < 8; ++i) {
    auto* p = static_cast<BT_HDR*>(GKI_getpoolbuf(kPool));
    p->offset = kOffset;
    p->len = 1;
    p->event = static_cast<UINT16>(1000 + i);
    GKI_enqueue(&open_.out_q, p);
  }
  const UINT16 in_use = GKI_poolinuse(kPool);
  btui_av_sbc_tmr_cback();
  const std::vector<Packet> packets = Drain();
  ASSERT_EQ(packets.size(), 5u + 6u) << "5 kept, 30 frames in 6 new packets";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(packets[i].event, 1003 + i);
  EXPECT_EQ(packets[5].payload, Bytes(JointFile(5)));
  EXPECT_EQ(in_use, 8);
  EXPECT_EQ(g_ready, 1);
}

// The file differs from the stream's configuration: a reconfiguration is asked for and the codec
// information keeps the file's settings with the bitpool within the peer's range.
TEST_F(MediaSbcTest, OpenAsksForAReconfigurationWithinThePeersBitpools) {
  ASSERT_EQ(btui_av_sbc_read_cfg(Write(JointFile(3)).c_str(), info_), 0);
  const A2D_SBC_CIE cur = {A2D_SBC_IE_SAMP_FREQ_48, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16,
                           A2D_SBC_IE_SUBBAND_8, A2D_SBC_IE_ALLOC_MD_L, 53, 2};
  const A2D_SBC_CIE peer = {0xF0, 0x0F, 0xF0, 0x0C, 0x03, 35, 10};
  ASSERT_EQ(A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &cur, open_.cur_codec_info), A2D_SUCCESS);
  ASSERT_EQ(A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &peer, open_.peer_codec_info), A2D_SUCCESS);
  btui_av_sbc_open(&open_, info_);
  EXPECT_EQ(open_.recfg_state, BTUI_AV_RECFG_REQUESTED);
  A2D_SBC_CIE got{};
  ASSERT_EQ(A2D_ParsSbcInfo(&got, info_, FALSE), A2D_SUCCESS);
  EXPECT_EQ(got.samp_freq, A2D_SBC_IE_SAMP_FREQ_44);
  EXPECT_EQ(got.max_bitpool, 35);
  EXPECT_EQ(got.min_bitpool, 10);

  // The same settings but another bitpool: no reconfiguration.
  open_.recfg_state = 0;
  const A2D_SBC_CIE same = {A2D_SBC_IE_SAMP_FREQ_44, A2D_SBC_IE_CH_MD_JOINT, A2D_SBC_IE_BLOCKS_16,
                            A2D_SBC_IE_SUBBAND_8, A2D_SBC_IE_ALLOC_MD_L, 40, 2};
  ASSERT_EQ(A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &same, open_.cur_codec_info), A2D_SUCCESS);
  btui_av_sbc_open(&open_, info_);
  EXPECT_EQ(open_.recfg_state, 0);
}

// Seconds and playing position from the frame rate; a seek lands on a frame start even where the
// frames do not line up with the seconds (bytes left out after the first frame).
TEST_F(MediaSbcTest, SeekLandsOnAFrameAndInfoCountsSeconds) {
  // 344 frames a second (1000000 / 2902) of 119 bytes.
  const UINT32 per_sec = 344 * 119;
  Bytes file = JointFile(3 * 344 + 10);
  file.erase(file.begin() + 119, file.begin() + 119 + 50);  // the second frame cut short
  // One second in is 50 bytes into a frame; 10 bytes on, a header inside its payload that has no
  // frame a frame length after it.
  file[per_sec + 10] = 0x9C;
  file[per_sec + 11] = 0xBD;
  file[per_sec + 12] = 53;
  Open(Write(file));
  UINT16 info[2] = {9, 9};
  btui_av_sbc_info(info);
  EXPECT_EQ(info[0], file.size() / per_sec);
  EXPECT_EQ(info[1], 0);
  ASSERT_EQ(btui_av_sbc_fseek(1, 0), TRUE);
  btui_av_sbc_info(info);
  EXPECT_EQ(info[1], 1);
  btui_av_sbc_tmr_cback();
  std::vector<Packet> packets = Drain();
  ASSERT_FALSE(packets.empty());
  const Bytes& first = packets[0].payload;
  ASSERT_GE(first.size(), 119u);
  // The frame after the seek is a whole one: its number is its place in the file.
  const size_t at = per_sec + (119 - 50);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 119), Bytes(file.begin() + at, file.begin() + at + 119));
  // One second back from the 30 frames sent: the frame 30 frames after the one found above.
  ASSERT_EQ(btui_av_sbc_fseek(-1, 1), TRUE);
  btui_av_sbc_tmr_cback();
  packets = Drain();
  ASSERT_FALSE(packets.empty());
  const size_t back = at + 30 * 119 - per_sec;
  EXPECT_EQ(Bytes(packets[0].payload.begin(), packets[0].payload.begin() + 119),
            Bytes(file.begin() + back, file.begin() + back + 119));
  ASSERT_EQ(btui_av_sbc_fseek(1, 1), TRUE);
  EXPECT_EQ(btui_av_sbc_fseek(5, 0), FALSE) << "beyond the end";
  EXPECT_EQ(btui_av_sbc_fseek(5, 1), FALSE) << "beyond the end";
  btui_av_sbc_info(info);
  EXPECT_EQ(info[1], 1) << "a refused seek stays where it was";
  EXPECT_EQ(btui_av_sbc_fseek(-1, 0), FALSE) << "before the start";
  EXPECT_EQ(btui_av_sbc_fseek(-1, 2), TRUE);
  EXPECT_EQ(btui_av_sbc_fseek(0, 2), FALSE) << "no window left at the end";
  // A read error on the file: the file is failed and no longer sought.
  ASSERT_TRUE(codec_fixture::FailStream(btui_av_sbc_cb.p_file));
  EXPECT_EQ(btui_av_sbc_fseek(0, 0), FALSE) << "after a read error";
  EXPECT_EQ(btui_av_sbc_cb.file_state, BTUI_AV_SBC_FILE_ERROR);
}

// Frames whose headers change within the file (bitpool, blocks) each keep their own length: walking
// every packet's payload by its frames' headers gives the payload header's frame count and ends at
// the payload's end, and the frames re-join to the file.
TEST_F(MediaSbcTest, HeaderChangesWithinTheFileKeepEachFramesLength) {
  // 44.1 kHz joint stereo, 8 subbands; 0xBD 16 blocks, 0x9D 8 blocks.
  auto len = [](UINT8 b1, UINT8 bitpool) {
    const UINT16 blocks = static_cast<UINT16>(4 * (((b1 >> 4) & 3) + 1));
    return static_cast<UINT16>(4 + 8 + (8 + blocks * bitpool + 7) / 8);
  };
  struct Run {
    UINT8 b1, bitpool;
    int count;
  };
  struct Row {
    const char* what;
    std::vector<Run> runs;
  };
  const Row rows[] = {
      {"bitpool 53 then 35", {{0xBD, 53, 7}, {0xBD, 35, 13}}},
      {"bitpool 35 then 53", {{0xBD, 35, 8}, {0xBD, 53, 9}}},
      {"16 blocks then 8", {{0xBD, 53, 6}, {0x9D, 53, 12}}},
      {"alternating bitpools", {{0xBD, 53, 1}, {0xBD, 52, 1}, {0xBD, 53, 1}, {0xBD, 52, 1}, {0xBD, 53, 3}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    btui_av_sbc_close();
    g_next_items = 0;
    Bytes file;
    int count = 0;
    for (const Run& run : r.runs) {
      for (int i = 0; i < run.count; ++i, ++count) {
        const Bytes f = Frame(run.b1, run.bitpool, len(run.b1, run.bitpool), static_cast<UINT8>(count));
        file.insert(file.end(), f.begin(), f.end());
      }
    }
    Open(Write(file));
    const std::vector<Packet> packets = StreamToEnd();
    int frames = 0;
    for (const Packet& p : packets) {
      size_t at = 0;
      int in_packet = 0;
      while (at + 3 <= p.payload.size()) {
        at += len(p.payload[at + 1], p.payload[at + 2]);
        ++in_packet;
      }
      EXPECT_EQ(at, p.payload.size());
      EXPECT_EQ(in_packet, p.frames);
      frames += p.frames;
    }
    EXPECT_EQ(frames, count);
    EXPECT_EQ(Joined(packets), file);
    EXPECT_EQ(g_next_items, 1);
  }
}

// A read error while frames are still read ahead: the next tick sends none of them, the file is
// failed and the item ends.
TEST_F(MediaSbcTest, ReadErrorStopsTheFramesReadAhead) {
  Open(Write(JointFile(200)));
  btui_av_sbc_tmr_cback();
  ASSERT_FALSE(Drain().empty());
  ASSERT_TRUE(codec_fixture::FailStream(btui_av_sbc_cb.p_file));
  btui_av_sbc_tmr_cback();
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(btui_av_sbc_cb.file_state, BTUI_AV_SBC_FILE_ERROR);
  EXPECT_EQ(g_next_items, 1);
}

// Bad files: nothing is sent that is not a whole frame of the file, and the item ends.
TEST_F(MediaSbcTest, BadAndTruncatedFilesEndTheItem) {
  struct Row {
    const char* what;
    Bytes file;
    bool cfg_ok;
    size_t frames_sent;
  };
  Bytes truncated = JointFile(12);
  truncated.resize(truncated.size() - 40);
  Bytes bad_mid = JointFile(7);
  bad_mid[5 * 119] = 0x9D;
  Bytes tail = JointFile(6);
  tail.push_back(0x9C);
  tail.push_back(0xBD);
  Bytes wide;  // dual channel, 8 subbands, bitpool 250: 1012-byte frames never fit 659
  for (int i = 0; i < 3; ++i) {
    const Bytes f = Frame(0xB5, 250, 1012, 0);
    wide.insert(wide.end(), f.begin(), f.end());
  }
  Bytes bad_first = JointFile(3);
  bad_first[0] = 0x9B;
  const Row rows[] = {
      {"last frame cut short", truncated, true, 11},
      {"bad header after 5 frames", bad_mid, true, 5},
      {"two bytes after the last frame", tail, true, 6},
      {"frame longer than any packet", wide, true, 0},
      {"first byte not 0x9C", bad_first, false, 0},
      {"empty", {}, false, 0},
      {"two bytes", {0x9C, 0xBD}, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    btui_av_sbc_close();
    g_next_items = 0;
    const std::string path = Write(r.file);
    if (!r.cfg_ok) {
      EXPECT_EQ(btui_av_sbc_read_cfg(path.c_str(), info_), 1);
      continue;
    }
    Open(path);
    const std::vector<Packet> packets = StreamToEnd(50);
    EXPECT_EQ(g_next_items, 1) << "moved to the next item";
    const Bytes joined = Joined(packets);
    EXPECT_EQ(joined.size(), r.frames_sent * 119u);
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), r.file.begin()));
  }
  EXPECT_EQ(btui_av_sbc_read_cfg(dir_.File("missing.sbc").c_str(), info_), 1);
  // A bad frame with packets still queued leaves the file open but failed: it is not sought.
  btui_av_sbc_close();
  Open(Write(bad_mid));
  btui_av_sbc_tmr_cback();
  ASSERT_NE(btui_av_sbc_cb.p_file, nullptr);
  EXPECT_EQ(btui_av_sbc_fseek(0, 0), FALSE);
}

#if !defined(_WIN32)
// Files from sbcenc and ffmpeg's encoder: the codec information equals the A2DP element of what
// sbcinfo reads in the file, and the frames re-joined from the packets are the file byte for byte.
TEST_F(MediaSbcTest, ToolFilesStreamAsSbcinfoReadsThem) {
  REQUIRE_MEDIA_TOOL("ffmpeg");
  REQUIRE_MEDIA_TOOL("sbcenc");
  REQUIRE_MEDIA_TOOL("sbcinfo");
  struct Row {
    const char* what;
    int rate, channels;
    const char* sbcenc;  // null: ffmpeg's encoder
    long fr_len;
  };
  const Row rows[] = {
      {"mono 12/8 bitpool 31", 32000, 1, "-s 8 -B 12 -b 31", 55},
      {"joint 16/8 bitpool 53", 44100, 2, "-s 8 -B 16 -b 53 -j", 119},
      {"4 subbands dual SNR", 16000, 2, "-s 4 -B 8 -b 20 -d -S", 0},
      {"joint bitpool 250", 44100, 2, "-s 8 -B 16 -b 250 -j", 513},
      {"ffmpeg 48 kHz stereo", 48000, 2, nullptr, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    btui_av_sbc_close();
    g_next_items = 0;
    const std::string au = dir_.File("in.au"), sbc = dir_.File("out.sbc");
    const std::string sine = "ffmpeg -v error -y -f lavfi -i sine=f=440:d=2:r=" + std::to_string(r.rate) + " -ac " +
                             std::to_string(r.channels);
    if (r.sbcenc != nullptr) {
      media_tools::Shell(sine + " -f au " + au);
      media_tools::Shell("sbcenc " + std::string(r.sbcenc) + " " + au + " > " + sbc);
    } else {
      media_tools::Shell(sine + " -c:a sbc -f sbc " + sbc);
    }
    const std::string text = media_tools::Shell("sbcinfo " + sbc);
    const Bytes file = media_tools::ReadBytes(sbc);
    ASSERT_FALSE(file.empty());

    auto field = [&](const char* key) { return media_tools::Field(text, key); };
    const long fr_len = std::atol(field("Frame length").c_str());
    if (r.fr_len != 0) {
      EXPECT_EQ(fr_len, r.fr_len);
    }
    const std::string freq = field("Sampling frequency"), mode = field("Channel mode");
    A2D_SBC_CIE want{};
    want.samp_freq = freq == "16 kHz" ? 0x80 : freq == "32 kHz" ? 0x40 : freq == "44.1 kHz" ? 0x20 : 0x10;
    want.ch_mode = mode == "Mono" ? 0x08 : mode == "Dual Channel" ? 0x04 : mode == "Stereo" ? 0x02 : 0x01;
    want.block_len = static_cast<UINT8>(0x80 >> (std::atoi(field("Block length").c_str()) / 4 - 1));
    want.num_subbands = field("Subbands") == "8" ? 0x04 : 0x08;
    want.alloc_mthd = field("Allocation method") == "SNR" ? 0x02 : 0x01;
    want.max_bitpool = static_cast<UINT8>(std::atoi(field("Bitpool").c_str()));
    want.min_bitpool = 2;
    UINT8 want_info[10] = {};
    ASSERT_EQ(A2D_BldSbcInfo(AVDT_MEDIA_AUDIO, &want, want_info), A2D_SUCCESS);

    Open(sbc);
    EXPECT_EQ(Bytes(info_, info_ + 7), Bytes(want_info, want_info + 7));
    const std::vector<Packet> packets = StreamToEnd();
    long frames = 0;
    for (const Packet& p : packets) {
      EXPECT_GE(p.frames, 1);
      EXPECT_LE(p.frames, 15);
      EXPECT_EQ(static_cast<long>(p.payload.size()), p.frames * fr_len);
      EXPECT_LE(p.payload.size() + 3, 659u);
      frames += p.frames;
    }
    EXPECT_EQ(frames, std::atol(field("Number of frames").c_str()));
    EXPECT_EQ(Joined(packets), file);
    EXPECT_EQ(g_next_items, 1);
  }
}
#endif

}  // namespace
