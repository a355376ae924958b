// Air time on the simulated air: how ACL packets are cut into baseband packets, LE data PDUs, the
// shared channel of one link with its low-power windows, and the pace of synchronous data.
#include <gtest/gtest.h>

#include "sim/air_timing.h"
#include "sim/profile.h"

namespace {

using namespace sim::airtime;

constexpr uint16_t kNoEdr = 0x3306;  // every "may not be used" EDR bit
constexpr uint16_t kDm1Only = 0x0008 | kNoEdr;

Features Default() { return sim::DefaultProfile().features[0]; }
Features Without(size_t byte, uint8_t bits) {
  Features f = Default();
  f[byte] = static_cast<uint8_t>(f[byte] & ~bits);
  return f;
}

TEST(AirTimingTest, AclPacketsFollowSizeHostTypesAndBothControllersFeatures) {
  struct Row {
    const char* what;
    size_t bytes;
    uint16_t host_types;
    Features peer;
    uint32_t packets;
    uint32_t slots;  // every packet's slots and return slots, but the last return slot
  };
  const Row rows[] = {
      {"one 3-DH5 holds a whole buffer", 1021, kAclTypesAll, Default(), 1, 5},
      {"the rest in the fewest slots: 3-DH3", 500, kAclTypesAll, Default(), 1, 3},
      {"2-DH5 size needs five slots", 674, kAclTypesAll, Default(), 1, 5},
      {"signalling fits one slot", 12, kAclTypesAll, Default(), 1, 1},
      {"an empty packet still takes one", 0, kAclTypesAll, Default(), 1, 1},
      {"just above one 3-DH5", 1100, kAclTypesAll, Default(), 2, 5 + 1 + 1},
      // 3 x DH5 (339) and 4 bytes in a 1-slot packet.
      {"host excludes EDR", 1021, kAclTypesAll | kNoEdr, Default(), 4, 3 * 6 + 1},
      {"peer without EDR", 1021, kAclTypesAll, Without(3, 0x06), 4, 3 * 6 + 1},
      // 2 Mb/s only: 2-DH5 (679) then 342 bytes in a 2-DH3 (367).
      {"peer without 3 Mb/s", 1021, kAclTypesAll, Without(3, 0x04), 2, 6 + 3},
      // 12 x 3-DH1 (83) and 25 bytes.
      {"peer with 1-slot packets only", 1021, kAclTypesAll, Without(0, 0x03), 13, 12 * 2 + 1},
      {"DM1 only: 17 bytes a packet", 170, kDm1Only, Default(), 10, 9 * 2 + 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Burst b = AclBurst(r.bytes, UsableAclPackets(r.host_types, Default(), r.peer));
    EXPECT_EQ(b.packets, r.packets);
    EXPECT_EQ(b.packet_us, r.slots * kSlotUs);
    EXPECT_EQ(b.return_us, kSlotUs);
  }
  // The restriction holds whichever end lacks the feature.
  EXPECT_EQ(UsableAclPackets(kAclTypesAll, Without(3, 0x06), Default()),
            UsableAclPackets(kAclTypesAll, Default(), Without(3, 0x06)));
}

TEST(AirTimingTest, LeDataPdusAtOneMegabit) {
  // 10 octets of framing and the payload at 8 us each, then 150 + 80 + 150 us for the answer.
  EXPECT_EQ(LeBurst(27, kLeDefaultPdu).packet_us, 296u);
  EXPECT_EQ(LeBurst(27, kLeDefaultPdu).return_us, 380u);
  const Burst cut = LeBurst(251, kLeDefaultPdu);  // 9 x 27 and 8
  EXPECT_EQ(cut.packets, 10u);
  EXPECT_EQ(cut.packet_us, 9u * (296 + 380) + 18 * 8);
  EXPECT_EQ(LeBurst(251, 251).packets, 1u);
  EXPECT_EQ(LeBurst(251, 251).packet_us, 261u * 8);
}

TEST(AirTimingTest, OneLinkSharesItsAirBetweenBothEnds) {
  const Burst full = AclBurst(1021, UsableAclPackets(kAclTypesAll, Default(), Default()));
  const Burst small = AclBurst(10, UsableAclPackets(kAclTypesAll, Default(), Default()));
  {
    // A packet on an idle link arrives within the millisecond its air time ends.
    LinkChannel ch;
    const Arrival a = ch.Send(true, 10, small);
    EXPECT_EQ(a.received_ms, 11u);      // 10.625
    EXPECT_EQ(a.acknowledged_ms, 12u);  // 11.25, after the return slot
  }
  {
    // Back to back from one end: 6 slots (3.75 ms) each.
    LinkChannel ch;
    EXPECT_EQ(ch.Send(true, 0, full).received_ms, 4u);  // 3.125
    EXPECT_EQ(ch.Send(true, 0, full).received_ms, 7u);  // 6.875
    const Arrival third = ch.Send(true, 0, full);
    EXPECT_EQ(third.received_ms, 11u);  // 10.625
    EXPECT_EQ(third.acknowledged_ms, 12u);  // 11.25
  }
  {
    // The other end answers in the return slot, and the first end goes on in the other's.
    LinkChannel ch;
    ch.Send(true, 0, full);                    // 0 .. 3.125, return until 3.75
    const Arrival back = ch.Send(false, 0, small);  // 3.125 .. 3.75
    EXPECT_EQ(back.received_ms, 4u);
    EXPECT_EQ(ch.Send(true, 0, full).received_ms, 7u);  // 3.75 .. 6.875
  }
  {
    // Low-power modes: after a hold; at sniff anchors (800 slots) within the 4 attempt slots, the
    // air staying busy from one packet to the next; at park beacons.
    LinkChannel hold;
    const Window until{50000, 0, 0};
    EXPECT_EQ(hold.Send(true, 10, small, &until).received_ms, 51u);
    LinkChannel sniff;
    const Window anchors{0, 500000, 4 * kSlotUs};
    EXPECT_EQ(sniff.Send(true, 1, small, &anchors).received_ms, 2u);      // inside the first attempt
    EXPECT_EQ(sniff.Send(true, 100, small, &anchors).received_ms, 501u);  // 500 .. 500.625
    EXPECT_EQ(sniff.Send(false, 100, small, &anchors).received_ms, 502u); // the return slot, 501.25
    EXPECT_EQ(sniff.Send(true, 100, small, &anchors).received_ms, 502u);  // its return slot, 501.25
    EXPECT_EQ(sniff.Send(true, 100, small, &anchors).received_ms, 1001u); // attempt over at 502.5
    LinkChannel park;
    const Window beacons{0, 375000, kSlotUs};
    EXPECT_EQ(park.Send(false, 10, small, &beacons).received_ms, 376u);
  }
  {
    // Throughput is the air's: 3-DH5 both ways never beats 5 slots a packet.
    LinkChannel ch;
    uint64_t last = 0;
    for (int i = 0; i < 100; ++i) last = ch.Send(i % 2 == 0, 0, full).received_ms;
    EXPECT_EQ(last, 313u);  // 100 x 3.125 ms
  }
}

TEST(AirTimingTest, SynchronousPacketsOfTheLink) {
  struct Row {
    bool esco;
    uint16_t types;
    uint8_t interval, window;
    uint16_t length;
  };
  const Row rows[] = {
      {true, 0x0008, 6, 2, 30},   // EV3
      {false, 0x0007, 6, 0, 30},  // HV3 preferred: fewest slots reserved
      {false, 0x0003, 4, 0, 20},  // HV2
      {false, 0x0001, 2, 0, 10},  // HV1
      {false, 0x0000, 6, 0, 30},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.types);
    const SyncPacket p = SyncPacketFor(r.esco, r.types);
    EXPECT_EQ(p.interval_slots, r.interval);
    EXPECT_EQ(p.window_slots, r.window);
    EXPECT_EQ(p.length, r.length);
  }
}

TEST(AirTimingTest, SynchronousDataKeepsTheLinksRateAndDropsWhatFindsNoBuffer) {
  const SyncPacket ev3 = SyncPacketFor(true, 0x0008);  // 30 bytes every 3.75 ms: 8000 bytes/s
  {
    // 960 bytes written as an audio source writes them, 48 bytes every 6 ms one packet ahead,
    // take 32 instants.
    SyncStream central(100, ev3, true, 8);
    SyncStream peripheral(100, ev3, false, 8);
    uint64_t last_c = 0, last_p = 0, previous = 0;
    for (int k = 0; k < 20; ++k) {
      const uint64_t now = 100 + 6 * static_cast<uint64_t>(k > 0 ? k - 1 : 0);
      ASSERT_TRUE(central.Write(now, 48, &last_c));
      ASSERT_TRUE(peripheral.Write(now, 48, &last_p));
      EXPECT_GE(last_c, previous);
      previous = last_c;
    }
    EXPECT_EQ(last_c, 100u + 117);  // instant 31 at 116.25 ms, one slot long
    EXPECT_EQ(last_p, 100u + 118);  // the peripheral's slot follows
  }
  {
    // All at once: eight buffers wait for the air, the ninth write is dropped; once the air has
    // taken some, writes are buffered again, still at the link's pace.
    SyncStream s(0, ev3, true, 8);
    uint64_t at = 0;
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(s.Write(0, 30, &at));
    EXPECT_EQ(at, 27u);  // instant 7: 26.25 + 0.625
    EXPECT_FALSE(s.Write(0, 30, &at));
    EXPECT_EQ(s.dropped(), 1u);
    EXPECT_TRUE(s.Write(5, 30, &at));  // instant 0 has gone
    EXPECT_EQ(at, 31u);                // instant 8: 30 + 0.625
  }
  {
    // A write after a silence waits for the next instant, not for the ones that went by.
    SyncStream s(0, ev3, false, 8);
    uint64_t at = 0;
    ASSERT_TRUE(s.Write(1000, 30, &at));
    EXPECT_EQ(at, 1003u);  // instant 267 at 1001.25; the peripheral's slot ends at 1002.5
  }
}

}  // namespace
