// The controller's streaming mode: with a channel handed over, a BTC stream started on it and the
// route on the Bluetooth output, the controller asks the host for burst data, sends the SBC frames
// to the peer as A2DP media packets and reports the burst end once the host's data ran out and has
// played. The host side here answers the asks the way the routing does (the file, then 3,072 zero
// bytes, then nothing); the peer's packets are checked and decoded with sbcdec.
#include "sim_fixture.h"

#include <cmath>
#include <optional>

#include "sim/profile.h"
#include "tests/app/media/media_tools.h"

namespace simtest {
namespace {

constexpr uint16_t kCreateConnection = 0x0405;
constexpr uint16_t kAccept = 0x0409;
constexpr uint16_t kLightStackCmd = 0xFC8B;
constexpr uint16_t kIpcL2capSync = 0x9003, kIpcApp = 0x9005;
constexpr uint16_t kLocalCid = 0x0041, kRemoteCid = 0x0045, kMtu = 300;
constexpr uint16_t kBurstHandle = 0x0BBB;
constexpr size_t kBurstCap = 1020, kEofZeros = 3072;

struct StreamSetUp {
  bool hand_over = true;
  bool start = true;
  uint8_t route_flags = 0x01;  // the Bluetooth output
  bool stop = false;
};

// Two controllers on one air, A (light stack, audio routing) connected to B.
class Rig {
 public:
  Rig() {
    for (HostSide* h : {&ha, &hb}) {
      h->Run(0x0C03);
      h->Run(0x0C1A, {0x03});
    }
    Bytes p = Addr(b.address());
    p.insert(p.end(), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01});
    ha.Send(HciCommand(kCreateConnection, p));
    air.RunFor(20);
    hb.Take(0x04);
    Bytes accept = Addr(a.address());
    accept.push_back(0x01);
    hb.Send(HciCommand(kAccept, accept));
    air.RunFor(20);
    const Bytes ca = ha.Take(0x03), cb = hb.Take(0x03);
    EXPECT_EQ(ca.size(), 13u);
    EXPECT_EQ(cb.size(), 13u);
    if (ca.size() != 13 || cb.size() != 13) return;
    ab = static_cast<uint16_t>(ca[3] | (ca[4] << 8));
    ba = static_cast<uint16_t>(cb[3] | (cb[4] << 8));
    ha.events.clear();
    hb.events.clear();
  }

  void Ipc(uint16_t event, const Bytes& body) {
    Bytes p;
    Put16(p, event);
    p.insert(p.end(), body.begin(), body.end());
    ha.Run(kLightStackCmd, p);
  }
  void SetUpStream(const StreamSetUp& s) {
    if (s.hand_over) {
      Bytes h = {0, 4, 0, 0xFD, 0x03, 0, 0, 1, 2, 3, 1};
      for (uint16_t v : {kLocalCid, kRemoteCid, kMtu, ab, uint16_t{4}}) Put16(h, v);
      h.push_back(1);
      Ipc(kIpcL2capSync, h);
    }
    if (s.start) Ipc(kIpcApp, {11, kLocalCid & 0xFF, kLocalCid >> 8, kMtu & 0xFF, kMtu >> 8});
    Ipc(kIpcApp, {0x17, 3, 0, s.route_flags, 0xFF, 3, 6});
    if (s.stop) Ipc(kIpcApp, {13, kLocalCid & 0xFF, kLocalCid >> 8});
  }

  // Plays `file` the way the host's routing does until the burst end or `limit_ms`; returns the
  // time of the burst end (none when it did not come).
  std::optional<uint64_t> Serve(const Bytes& file, uint64_t limit_ms) {
    size_t pos = 0, zeros = 0;
    const uint64_t until = air.Now() + limit_ms;
    while (air.Now() < until) {
      air.RunFor(5);
      for (Bytes e; !(e = ha.Take(0xFF)).empty();) {
        if (e.size() < 6 || e[2] != 0x1A || (e[3] | (e[4] << 8)) != kIpcApp) continue;
        if (e[5] == 0x1C) return air.Now();
        if (e[5] != 0x1B || e.size() < 10) continue;
        ++asks;
        size_t want = e[6] | (e[7] << 8) | (e[8] << 16) | (static_cast<size_t>(e[9]) << 24);
        while (want > 0 && zeros < kEofZeros) {
          const size_t n = std::min({want, kBurstCap, file.size() - pos + kEofZeros - zeros});
          Bytes burst;
          for (size_t i = 0; i < n; ++i) {
            if (pos < file.size()) {
              burst.push_back(file[pos++]);
            } else {
              burst.push_back(0);
              ++zeros;
            }
          }
          Bytes acl;
          Put16(acl, kBurstHandle);
          Put16(acl, static_cast<uint16_t>(n));
          acl.insert(acl.end(), burst.begin(), burst.end());
          ha.SendAcl(acl);
          want -= n;
        }
      }
    }
    return std::nullopt;
  }

  // The media packets B's host received on the stream's channel: their SBC frames, in order,
  // checked for the RTP header, sequence and time stamps on the way.
  Bytes ReceivedFrames(size_t* packets) {
    Bytes frames;
    uint16_t seq = 0;
    uint32_t ts = 0;
    *packets = 0;
    for (const Bytes& p : hb.acl) {
      if (p.size() < 4 + 4 + 13) continue;
      EXPECT_EQ(p[0] | ((p[1] & 0x0F) << 8), ba);
      EXPECT_EQ(p[2] | (p[3] << 8), p.size() - 4);
      EXPECT_EQ(p[4] | (p[5] << 8), p.size() - 8);
      EXPECT_EQ(p[6] | (p[7] << 8), kRemoteCid);
      EXPECT_LE(p.size() - 8, kMtu);
      const uint8_t* m = p.data() + 8;
      EXPECT_EQ(m[0], 0x80);
      EXPECT_EQ(m[1] & 0x7F, 96);
      EXPECT_EQ((m[2] << 8) | m[3], seq);
      EXPECT_EQ(uint32_t(m[4]) << 24 | uint32_t(m[5]) << 16 | uint32_t(m[6]) << 8 | m[7], ts);
      const uint8_t count = m[12] & 0x0F;
      EXPECT_GE(count, 1);
      frames.insert(frames.end(), m + 13, p.data() + p.size());
      ++seq;
      ts += count * 128u;  // 16 blocks x 8 sub-bands
      ++*packets;
    }
    return frames;
  }

  sim::Air air;
  sim::Controller& a = air.AddController(sim::AudioRoutingProfile());
  sim::Controller& b = air.AddController(sim::DefaultProfile());
  HostSide ha{a}, hb{b};
  uint16_t ab = 0, ba = 0;
  int asks = 0;
};

// 0.5 s of a 1 kHz tone, 44.1 kHz 16-bit stereo, coded by sbcenc (joint stereo, 8 sub-bands,
// 16 blocks, bitpool 32: 77-byte frames of 128 samples).
Bytes ToneSbc(const testsupport::TempFolder& dir) {
  const uint32_t rate = 44100, samples = rate / 2;
  Bytes au = {'.', 's', 'n', 'd'};
  auto put32 = [&au](uint32_t v) {
    for (int i = 3; i >= 0; --i) au.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(24);
  put32(samples * 4);
  put32(3);  // 16-bit linear
  put32(rate);
  put32(2);
  for (uint32_t i = 0; i < samples; ++i) {
    const auto v = static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / rate)));
    for (int ch = 0; ch < 2; ++ch) {
      au.push_back(static_cast<uint8_t>(v >> 8));
      au.push_back(static_cast<uint8_t>(v));
    }
  }
  media_tools::WriteBytes(dir.File("tone.au"), au);
  media_tools::Shell("sbcenc -s 8 -B 16 -b 32 -j " + dir.File("tone.au") + " > " + dir.File("tone.sbc"));
  return media_tools::ReadBytes(dir.File("tone.sbc"));
}

TEST(LightStreamTest, RoutedSbcReachesThePeerAsMediaPacketsThatDecodeAndTheEndFollowsThePlayOut) {
  REQUIRE_MEDIA_TOOL("sbcenc");
  REQUIRE_MEDIA_TOOL("sbcdec");
  const testsupport::TempFolder dir("light-stream");
  const Bytes file = ToneSbc(dir);
  constexpr size_t kFrameLen = 77;
  ASSERT_GT(file.size(), 100 * kFrameLen);
  ASSERT_EQ(file.size() % kFrameLen, 0u);
  ASSERT_EQ(file[0], 0x9C);

  Rig r;
  ASSERT_NE(r.ab, 0);
  r.SetUpStream({});
  const uint64_t start = r.air.Now();
  const std::optional<uint64_t> end = r.Serve(file, 5000);
  ASSERT_TRUE(end.has_value()) << "no burst end";
  // The controller paced its asks: several, and the end only after the audio's play-out time.
  const uint64_t play_ms = file.size() / kFrameLen * 128 * 1000 / 44100;
  EXPECT_GE(*end - start, play_ms);
  EXPECT_LE(*end - start, play_ms + 300);
  EXPECT_GT(r.asks, 3);

  size_t packets = 0;
  const Bytes frames = r.ReceivedFrames(&packets);
  EXPECT_EQ(frames, file);  // every frame once, in order; the zero tail is not sent
  // Up to three 77-byte frames share a packet (MTU 300); a burst's last frames may go short.
  const size_t frame_count = file.size() / kFrameLen;
  EXPECT_GE(packets, (frame_count + 2) / 3);
  EXPECT_LT(packets, frame_count / 2);

  media_tools::WriteBytes(dir.File("rx.sbc"), frames);
  media_tools::Shell("sbcdec -f " + dir.File("rx.au") + " " + dir.File("rx.sbc") + " 2>&1");
  const Bytes au = media_tools::ReadBytes(dir.File("rx.au"));
  ASSERT_GT(au.size(), 24u);
  const size_t pcm = au.size() - (au[4] << 24 | au[5] << 16 | au[6] << 8 | au[7]);
  EXPECT_EQ(pcm, file.size() / kFrameLen * 128 * 4);  // 16-bit stereo
}

TEST(LightStreamTest, NothingGoesOnTheAirWithoutTheWholeSetUp) {
  const struct {
    const char* name;
    StreamSetUp setup;
  } cases[] = {
      {"channel not handed over", {false, true, 0x01, false}},
      {"stream not started", {true, false, 0x01, false}},
      {"route to another output", {true, true, 0x10, false}},
      {"stream stopped", {true, true, 0x01, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    ASSERT_NE(r.ab, 0);
    r.SetUpStream(c.setup);
    Bytes acl;
    Put16(acl, kBurstHandle);
    Put16(acl, 77);
    acl.insert(acl.end(), {0x9C, 0xBD, 32});
    acl.resize(4 + 77);
    r.ha.SendAcl(acl);
    r.air.RunFor(500);
    EXPECT_TRUE(r.ha.Take(0xFF).empty());  // no ask, no end
    EXPECT_TRUE(r.hb.acl.empty());
  }
}

}  // namespace
}  // namespace simtest
