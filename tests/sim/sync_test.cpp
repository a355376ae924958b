// Synchronous links between two simulated controllers, the test playing both hosts at the HCI
// level: set-up with the legacy, enhanced and Add_SCO commands, accept and reject, parameter
// changes, SCO data both ways, disconnection and the loss of the ACL link under a call.
#include "os/sync.h"
#include "sim_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "sim/cvsd.h"
#include "sim/profile.h"

namespace simtest {
namespace {

using testsupport::Cat;
using testsupport::Le16;

constexpr uint8_t kConnComplete = 0x03;
constexpr uint8_t kConnRequest = 0x04;
constexpr uint8_t kDisconnComplete = 0x05;
constexpr uint8_t kCmdStatus = 0x0F;
constexpr uint8_t kSyncComplete = 0x2C;
constexpr uint8_t kSyncChanged = 0x2D;

// Voice settings: 16-bit linear 2's complement samples from the host, CVSD or transparent on the air.
constexpr uint16_t kVoiceCvsd = 0x0060;
constexpr uint16_t kVoiceTransparent = 0x0063;

// Setup_Synchronous_Connection's parameters after the handle: 8000 bytes/s both ways, 12 ms,
// the voice setting, effort 2, then the packet types.
Bytes LegacySetup(uint16_t handle, uint16_t types, uint16_t voice = kVoiceCvsd) {
  return Cat({Le16(handle), {0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 0x0C, 0x00}, Le16(voice), {0x02}, Le16(types)});
}
Bytes LegacyAccept(const Bytes& addr, uint16_t types, uint16_t voice = kVoiceCvsd) {
  return Cat({addr, {0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 0x0C, 0x00}, Le16(voice), {0x02}, Le16(types)});
}
// The enhanced commands' 57-byte block: 16-bit linear PCM from the host, `air` (3 transparent,
// 2 CVSD) on the air.
Bytes EnhancedBlock(uint16_t types, uint8_t air = 0x03) {
  Bytes b = {0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, air, 0, 0, 0, 0, air, 0, 0, 0, 0, 60, 0, 60, 0,
             0x80, 0x3E, 0, 0, 0x80, 0x3E, 0, 0, 0x04, 0, 0, 0, 0, 0x04, 0, 0, 0, 0, 16, 0, 16, 0,
             2, 2, 0, 0, 0, 0, 0, 0, 0x0C, 0x00};
  const Bytes t = Le16(types);
  b.insert(b.end(), t.begin(), t.end());
  b.push_back(2);
  return b;
}

class SyncTest : public ::testing::Test {
 protected:
  explicit SyncTest(sim::Profile profile = sim::DefaultProfile())
      : a_(air_.AddController(profile)), b_(air_.AddController(profile)), ha_(a_), hb_(b_) {
    hb_.Run(0x0C1A, {0x02});
    ha_.events.clear();
    ha_.Send(testsupport::HciCommand(0x0405, Cat({Addr(b_.address()), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x00}})));
    air_.RunFor(20);
    hb_.Send(testsupport::HciCommand(0x0409, Cat({Addr(a_.address()), {0x01}})));
    air_.RunFor(20);
    const Bytes ca = ha_.Take(kConnComplete), cb = hb_.Take(kConnComplete);
    EXPECT_FALSE(ca.empty());
    EXPECT_FALSE(cb.empty());
    acl_a_ = static_cast<uint16_t>(ca[3] | (ca[4] << 8));
    acl_b_ = static_cast<uint16_t>(cb[3] | (cb[4] << 8));
    ha_.events.clear();
    hb_.events.clear();
  }

  // A asks, B hears the request of `link_type` and answers with `answer` (an accept or reject
  // command); returns both completions.
  std::pair<Bytes, Bytes> SetUpWith(uint16_t setup_opcode, const Bytes& setup, uint8_t link_type,
                                    uint16_t answer_opcode, const Bytes& answer, uint8_t done = kSyncComplete) {
    ha_.Send(testsupport::HciCommand(setup_opcode, setup));
    EXPECT_EQ(ha_.Take(kCmdStatus)[2], 0x00);
    air_.RunFor(2);
    const Bytes req = hb_.Take(kConnRequest);
    EXPECT_EQ(req, Cat({{kConnRequest, 10}, Addr(a_.address()), {0x04, 0x04, 0x20, link_type}}));
    hb_.Send(testsupport::HciCommand(answer_opcode, answer));
    EXPECT_EQ(hb_.Take(kCmdStatus)[2], 0x00);
    air_.RunFor(20);
    return {ha_.Take(done), hb_.Take(done)};
  }

  static uint16_t HandleOf(const Bytes& completion) { return static_cast<uint16_t>(completion[3] | (completion[4] << 8)); }

  sim::Air air_;
  sim::Controller& a_;
  sim::Controller& b_;
  HostSide ha_;
  HostSide hb_;
  uint16_t acl_a_ = 0, acl_b_ = 0;
};

TEST_F(SyncTest, EscoSetUpCarriesDataBothWaysAndDisconnects) {
  auto [ca, cb] = SetUpWith(0x0428, LegacySetup(acl_a_, 0x003F, kVoiceTransparent), 0x02, 0x0429,
                            LegacyAccept(Addr(a_.address()), 0x003F, kVoiceTransparent));
  ASSERT_EQ(ca.size(), 19u);
  ASSERT_EQ(cb.size(), 19u);
  // status, handle, peer, eSCO, interval 6, window 2, 30-byte packets, transparent: the bytes cross
  // as they are
  const Bytes tail = {0x02, 0x06, 0x02, 0x1E, 0x00, 0x1E, 0x00, 0x03};
  EXPECT_EQ(ca, Cat({{kSyncComplete, 17, 0x00}, Le16(HandleOf(ca)), Addr(b_.address()), tail}));
  EXPECT_EQ(cb, Cat({{kSyncComplete, 17, 0x00}, Le16(HandleOf(cb)), Addr(a_.address()), tail}));
  const uint16_t sa = HandleOf(ca), sb = HandleOf(cb);
  EXPECT_NE(sa, acl_a_);

  ha_.SendSco(Cat({Le16(sa), {3, 0xA1, 0xA2, 0xA3}}));
  hb_.SendSco(Cat({Le16(sb), {2, 0xB1, 0xB2}}));
  hb_.SendSco(Cat({Le16(0x0EEE), {1, 0xFF}}));  // no such link: dropped
  air_.RunFor(2);
  ASSERT_EQ(hb_.sco.size(), 1u);
  EXPECT_EQ(hb_.sco[0], Cat({Le16(sb), {3, 0xA1, 0xA2, 0xA3}}));
  ASSERT_EQ(ha_.sco.size(), 1u);
  EXPECT_EQ(ha_.sco[0], Cat({Le16(sa), {2, 0xB1, 0xB2}}));

  // A parameter change on the synchronous handle reaches both hosts.
  ha_.Send(testsupport::HciCommand(0x0428, LegacySetup(sa, 0x0008)));
  air_.RunFor(2);
  EXPECT_EQ(ha_.Take(kSyncChanged), Cat({{kSyncChanged, 9, 0x00}, Le16(sa), {0x06, 0x02, 0x1E, 0x00, 0x1E, 0x00}}));
  EXPECT_FALSE(hb_.Take(kSyncChanged).empty());

  ha_.Send(testsupport::HciCommand(0x0406, Cat({Le16(sa), {0x13}})));
  air_.RunFor(2);
  EXPECT_EQ(ha_.Take(kDisconnComplete), Cat({{kDisconnComplete, 4, 0x00}, Le16(sa), {0x16}}));
  EXPECT_EQ(hb_.Take(kDisconnComplete), Cat({{kDisconnComplete, 4, 0x00}, Le16(sb), {0x13}}));
  // The ACL link stays.
  ha_.events.clear();
  ha_.Send(testsupport::HciCommand(0x041B, Le16(acl_a_)));
  EXPECT_EQ(ha_.Take(kCmdStatus)[2], 0x00);
}

TEST_F(SyncTest, ScoDataGoesAtTheNegotiatedHvRateAndWhatFindsNoBufferIsDropped) {
  // HV2 is all both hosts allow: 20 bytes every 4 slots (2.5 ms). The link starts 15 ms before
  // the data, so its 6th instant is the first that has not begun.
  auto [ca, cb] = SetUpWith(0x0428, LegacySetup(acl_a_, 0x0002, kVoiceTransparent), 0x00, 0x0429,
                            LegacyAccept(Addr(a_.address()), 0x0003, kVoiceTransparent));
  ASSERT_EQ(ca.size(), 19u);
  ASSERT_EQ(cb.size(), 19u);
  // A SCO link reports no eSCO interval, window or packet lengths.
  const Bytes sco_figures = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Bytes(ca.begin() + 11, ca.begin() + 18), sco_figures);
  EXPECT_EQ(Bytes(cb.begin() + 11, cb.begin() + 18), sco_figures);
  const uint16_t sa = HandleOf(ca);
  // Nine packets at once: eight fill the SCO buffers, the ninth is lost.
  for (uint8_t k = 0; k < 9; ++k) ha_.SendSco(Cat({Le16(sa), {20}, Bytes(20, k)}));
  EXPECT_EQ(a_.sco_drops(), 1);
  air_.RunFor(18);  // instant 12 ends 30.625 ms after the start, instant 13 at 33.125
  EXPECT_EQ(hb_.sco.size(), 7u);
  air_.RunFor(1);
  ASSERT_EQ(hb_.sco.size(), 8u);
  for (uint8_t k = 0; k < 8; ++k) EXPECT_EQ(hb_.sco[k].back(), k);
}

TEST_F(SyncTest, AnswersAndOutcomes) {
  struct Row {
    const char* name;
    uint16_t setup_opcode;
    Bytes setup;
    uint8_t link_type;
    uint16_t answer_opcode;
    Bytes answer;
    uint8_t done;
    uint8_t status;
    uint8_t link_type_done;
  };
  const Bytes a = Addr(a_.address());
  const Row rows[] = {
      {"rejected", 0x0428, LegacySetup(acl_a_, 0x003F), 0x02, 0x042A, Cat({a, {0x0D}}), kSyncComplete, 0x0D, 0x02},
      {"accepted as SCO", 0x0428, LegacySetup(acl_a_, 0x003F), 0x02, 0x0429, LegacyAccept(a, 0x0007), kSyncComplete, 0, 0x00},
      {"HV only asked", 0x0428, LegacySetup(acl_a_, 0x0004), 0x00, 0x0429, LegacyAccept(a, 0x003F), kSyncComplete, 0, 0x00},
      {"Add_SCO accepted", 0x0407, Cat({Le16(acl_a_), Le16(0x00E0)}), 0x00, 0x0409, Cat({a, {0x00}}), kConnComplete, 0, 0x00},
      {"Add_SCO rejected", 0x0407, Cat({Le16(acl_a_), Le16(0x00E0)}), 0x00, 0x040A, Cat({a, {0x0F}}), kConnComplete, 0x0F, 0x00},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto [ca, cb] = SetUpWith(r.setup_opcode, r.setup, r.link_type, r.answer_opcode, r.answer, r.done);
    for (const Bytes* c : {&ca, &cb}) {
      ASSERT_GT(c->size(), 11u);
      EXPECT_EQ((*c)[2], r.status);
      EXPECT_EQ((*c)[11], r.link_type_done);
    }
    if (r.status == 0) {
      ha_.Send(testsupport::HciCommand(0x0406, Cat({Le16(HandleOf(ca)), {0x13}})));
      air_.RunFor(2);
    }
    ha_.events.clear();
    hb_.events.clear();
  }
}

TEST_F(SyncTest, FaultAndTimeOutEndTheSetUp) {
  {
    std::lock_guard<os::RecursiveMutex> g(air_.mutex());
    a_.faults().synchronous = {1, 0x32};
  }
  ha_.Send(testsupport::HciCommand(0x0428, LegacySetup(acl_a_, 0x003F)));
  air_.RunFor(2);
  const Bytes c = ha_.Take(kSyncComplete);
  ASSERT_EQ(c.size(), 19u);
  EXPECT_EQ(c[2], 0x32);
  EXPECT_TRUE(hb_.Take(kConnRequest).empty());

  // B's host never answers: both sides end after the accept time-out (0x1F40 slots, 5 s).
  ha_.Send(testsupport::HciCommand(0x0428, LegacySetup(acl_a_, 0x003F)));
  air_.RunFor(2);
  EXPECT_FALSE(hb_.Take(kConnRequest).empty());
  air_.RunFor(5100);
  EXPECT_EQ(ha_.Take(kSyncComplete)[2], 0x10);
  EXPECT_EQ(hb_.Take(kSyncComplete)[2], 0x10);
}

TEST_F(SyncTest, LostAclLinkEndsTheCallOnBothSides) {
  auto [ca, cb] = SetUpWith(0x0428, LegacySetup(acl_a_, 0x003F), 0x02, 0x0429, LegacyAccept(Addr(a_.address()), 0x003F));
  ASSERT_TRUE(a_.DropLink(acl_a_));
  air_.RunFor(21000);
  // Each side: the synchronous link first, then the ACL link, both for the supervision time-out.
  for (auto [h, sync, acl] : {std::tuple<HostSide*, uint16_t, uint16_t>{&ha_, HandleOf(ca), acl_a_}, {&hb_, HandleOf(cb), acl_b_}}) {
    ASSERT_EQ(h->events.size(), 2u);
    EXPECT_EQ(h->events[0], Cat({{kDisconnComplete, 4, 0x00}, Le16(sync), {0x08}}));
    EXPECT_EQ(h->events[1], Cat({{kDisconnComplete, 4, 0x00}, Le16(acl), {0x08}}));
  }
}

class EnhancedSyncTest : public SyncTest {
 protected:
  EnhancedSyncTest() : SyncTest(sim::EnhancedSyncProfile()) {}
};

TEST_F(EnhancedSyncTest, EnhancedCommandsSetUpATransparentLink) {
  auto [ca, cb] = SetUpWith(0x043D, Cat({Le16(acl_a_), EnhancedBlock(0x003F)}), 0x02, 0x043E,
                            Cat({Addr(a_.address()), EnhancedBlock(0x003F)}));
  ASSERT_EQ(ca.size(), 19u);
  EXPECT_EQ(ca[2], 0x00);
  EXPECT_EQ(ca[18], 0x03);  // transparent
  EXPECT_EQ(cb[18], 0x03);
}

// Samples of a sine (`hz`, `amplitude`) at 8000 Hz as 16-bit little-endian PCM.
Bytes Sine(double hz, int amplitude, size_t samples) {
  Bytes pcm;
  for (size_t i = 0; i < samples; ++i) {
    const auto s = static_cast<int16_t>(amplitude * std::sin(2 * 3.14159265358979323846 * hz * static_cast<double>(i) / 8000));
    pcm.push_back(static_cast<uint8_t>(s & 0xFF));
    pcm.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  return pcm;
}

int16_t SampleAt(const Bytes& pcm, size_t i) { return static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)); }

// Signal to error ratio in dB of `got` against `sent` (both 16-bit PCM), at the best delay of up to
// three samples.
double SnrDb(const Bytes& sent, const Bytes& got) {
  double best = -1000;
  for (size_t lag = 0; lag < 4; ++lag) {
    double signal = 0, error = 0;
    for (size_t i = 0; i + lag < got.size() / 2 && i < sent.size() / 2; ++i) {
      const double s = SampleAt(sent, i), e = s - SampleAt(got, i + lag);
      signal += s * s;
      error += e * e;
    }
    best = std::max(best, 10 * std::log10((signal + 1) / (error + 1)));
  }
  return best;
}

TEST(CvsdTest, RoundTripKeepsTheVoiceWithinTheCodecsError) {
  struct Row {
    const char* name;
    Bytes pcm;
    double min_snr_db;
  };
  Bytes square;
  for (int i = 0; i < 800; ++i) {
    const int16_t s = (i / 40) % 2 ? 32767 : -32768;
    square.push_back(static_cast<uint8_t>(s & 0xFF));
    square.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
  }
  const Row rows[] = {
      {"300 Hz loud", Sine(300, 20000, 800), 18},
      {"1 kHz", Sine(1000, 8000, 800), 15},
      {"3 kHz quiet", Sine(3000, 2000, 800), 9},
      // full scale: the estimate saturates instead of wrapping round
      {"full-scale square", square, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sim::CvsdEncoder enc;
    sim::CvsdDecoder dec;
    // In pieces, as the host writes: the state runs on from one packet to the next.
    Bytes got;
    for (size_t at = 0; at < r.pcm.size(); at += 144) {
      const size_t n = std::min<size_t>(144, r.pcm.size() - at);
      const std::vector<uint8_t> air = enc.Encode(r.pcm.data() + at, n / 2);
      ASSERT_EQ(air.size(), n / 2);
      const std::vector<uint8_t> pcm = dec.Decode(air.data(), air.size());
      got.insert(got.end(), pcm.begin(), pcm.end());
    }
    ASSERT_EQ(got.size(), r.pcm.size());
    EXPECT_GE(SnrDb(r.pcm, got), r.min_snr_db);
  }
  // Silence stays within a few steps of zero.
  sim::CvsdEncoder enc;
  sim::CvsdDecoder dec;
  const Bytes silence(400, 0);
  const std::vector<uint8_t> air = enc.Encode(silence.data(), 200);
  const std::vector<uint8_t> out = dec.Decode(air.data(), air.size());
  for (size_t i = 0; i < 200; ++i) EXPECT_LE(std::abs(SampleAt(out, i)), 40) << i;
}

// Linear samples on a CVSD link: the controller codes them at one air byte a sample, so 144 bytes
// every 9 ms (the hands-free voice rate) fit the link exactly and every sample arrives, decoded
// within the codec's error; the same rate on a transparent link is twice what the air carries.
TEST_F(EnhancedSyncTest, LinearSamplesOnACvsdLinkArriveEveryOneAtTheVoiceRate) {
  struct Row {
    const char* name;
    uint16_t setup_opcode;
    Bytes setup;
    uint16_t answer_opcode;
    Bytes answer;
    bool coded;
  };
  const Bytes a = Addr(a_.address());
  const Row rows[] = {
      {"legacy CVSD", 0x0428, LegacySetup(acl_a_, 0x003F), 0x0429, LegacyAccept(a, 0x003F), true},
      {"enhanced CVSD", 0x043D, Cat({Le16(acl_a_), EnhancedBlock(0x003F, 0x02)}), 0x043E, Cat({a, EnhancedBlock(0x003F, 0x02)}), true},
      {"transparent", 0x0428, LegacySetup(acl_a_, 0x003F, kVoiceTransparent), 0x0429,
       LegacyAccept(a, 0x003F, kVoiceTransparent), false},
  };
  constexpr int kPackets = 50;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto [ca, cb] = SetUpWith(r.setup_opcode, r.setup, 0x02, r.answer_opcode, r.answer);
    ASSERT_EQ(ca.size(), 19u);
    EXPECT_EQ(ca[18], r.coded ? 0x02 : 0x03);
    const uint16_t sa = HandleOf(ca), sb = HandleOf(cb);
    const int drops_before = a_.sco_drops();
    hb_.sco.clear();
    const Bytes tone = Sine(1000, 8000, kPackets * 72);
    for (int k = 0; k < kPackets; ++k) {
      ha_.SendSco(Cat({Le16(sa), {144}, Bytes(tone.begin() + k * 144, tone.begin() + (k + 1) * 144)}));
      air_.RunFor(9);
    }
    air_.RunFor(20);
    Bytes got;
    for (const Bytes& p : hb_.sco) {
      ASSERT_EQ(p.size(), 3u + 144u);
      EXPECT_EQ(p[0] | ((p[1] & 0x0F) << 8), sb);
      got.insert(got.end(), p.begin() + 3, p.end());
    }
    if (r.coded) {
      EXPECT_EQ(a_.sco_drops(), drops_before);
      ASSERT_EQ(hb_.sco.size(), static_cast<size_t>(kPackets));
      EXPECT_GE(SnrDb(tone, got), 15);
      EXPECT_NE(got, tone);  // decoded, not passed through
    } else {
      // Whole packets unchanged, about half of them.
      EXPECT_GT(a_.sco_drops(), drops_before + kPackets / 3);
      EXPECT_LT(hb_.sco.size(), static_cast<size_t>(kPackets) * 2 / 3);
      for (const Bytes& p : hb_.sco) EXPECT_NE(std::search(tone.begin(), tone.end(), p.begin() + 3, p.end()), tone.end());
    }
    ha_.Send(testsupport::HciCommand(0x0406, Cat({Le16(sa), {0x13}})));
    air_.RunFor(2);
    ha_.events.clear();
    hb_.events.clear();
  }
}

TEST_F(SyncTest, WrittenVoiceSettingDecidesAnAddedScoLinksCoding) {
  // Transparent written: Add_SCO's link carries the bytes as they are; the default codes them.
  for (const uint16_t voice : {kVoiceTransparent, kVoiceCvsd}) {
    SCOPED_TRACE(voice);
    ha_.Run(0x0C26, Le16(voice));
    hb_.Run(0x0C26, Le16(voice));
    auto [ca, cb] = SetUpWith(0x0407, Cat({Le16(acl_a_), Le16(0x00E0)}), 0x00, 0x0409, Cat({Addr(a_.address()), {0x00}}),
                              kConnComplete);
    ASSERT_EQ(ca.size(), 13u);
    const uint16_t sa = HandleOf(ca);
    hb_.sco.clear();
    const Bytes tone = Sine(1000, 8000, 30);
    ha_.SendSco(Cat({Le16(sa), {60}, tone}));
    air_.RunFor(20);
    ASSERT_EQ(hb_.sco.size(), 1u);
    const Bytes got(hb_.sco[0].begin() + 3, hb_.sco[0].end());
    if (voice == kVoiceTransparent) {
      EXPECT_EQ(got, tone);
    } else {
      EXPECT_EQ(got.size(), tone.size());
      EXPECT_NE(got, tone);
    }
    ha_.Send(testsupport::HciCommand(0x0406, Cat({Le16(sa), {0x13}})));
    air_.RunFor(2);
    ha_.events.clear();
    hb_.events.clear();
  }
}

}  // namespace
}  // namespace simtest
