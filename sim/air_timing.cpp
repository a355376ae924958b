/*
 * Works out how long data occupies a simulated radio link. For ACL data, UsableAclPackets reduces
 * the host's packet types to a mask that AclBurst turns into a Burst; LeBurst does the same for LE
 * from a PDU size. LinkChannel::Send then places a burst after earlier traffic on the link, while
 * SyncStream times voice data on its own fixed grid of instants. Sums are kept in microseconds and
 * rounded up to milliseconds only in the results.
 */
#include "sim/air_timing.h"

#include <algorithm>

namespace sim::airtime {

namespace {

// LMP features page 0 that decide the ACL packet types.
struct FeatureBit {
  uint8_t byte;
  uint8_t mask;
};
// A zero mask means no feature is needed, and Has accepts it for every device.
constexpr FeatureBit kNone{0, 0};
constexpr FeatureBit k3Slot{0, 0x01};
constexpr FeatureBit k5Slot{0, 0x02};
constexpr FeatureBit kEdr2M{3, 0x02};
constexpr FeatureBit kEdr3M{3, 0x04};
constexpr FeatureBit kEdr3Slot{4, 0x80};
constexpr FeatureBit kEdr5Slot{5, 0x01};

struct AclPacket {
  uint16_t host_bit;  // its bit in the HCI packet type
  bool edr;           // EDR bits exclude, basic-rate bits allow
  uint8_t slots;
  uint16_t payload;   // largest user payload
  FeatureBit rate;    // the feature its modulation needs
  FeatureBit edr_slots;  // the EDR multi-slot feature, beside the basic 3- or 5-slot one
};

// Ordered by payload.
constexpr AclPacket kAclPackets[] = {
    {0x0008, false, 1, 17, kNone, kNone},         // DM1
    {0x0010, false, 1, 27, kNone, kNone},         // DH1
    {0x0002, true, 1, 54, kEdr2M, kNone},         // 2-DH1
    {0x0004, true, 1, 83, kEdr3M, kNone},         // 3-DH1
    {0x0400, false, 3, 121, kNone, kNone},        // DM3
    {0x0800, false, 3, 183, kNone, kNone},        // DH3
    {0x4000, false, 5, 224, kNone, kNone},        // DM5
    {0x8000, false, 5, 339, kNone, kNone},        // DH5
    {0x0100, true, 3, 367, kEdr2M, kEdr3Slot},    // 2-DH3
    {0x0200, true, 3, 552, kEdr3M, kEdr3Slot},    // 3-DH3
    {0x1000, true, 5, 679, kEdr2M, kEdr5Slot},    // 2-DH5
    {0x2000, true, 5, 1021, kEdr3M, kEdr5Slot},   // 3-DH5
};
constexpr size_t kPacketCount = sizeof kAclPackets / sizeof kAclPackets[0];
// Bit i of a usable mask stands for row i of kAclPackets, so this constant depends on DM1 staying
// first.
constexpr uint32_t kDm1 = 1u << 0;

bool Has(const Features& f, FeatureBit bit) { return bit.mask == 0 || (f[bit.byte] & bit.mask) != 0; }

// LE 1M PHY: 8 us per octet of preamble (1), access address (4), header (2), payload and CRC (3).
constexpr uint32_t kLeUsPerOctet = 8;
constexpr uint32_t kLePduOverhead = 1 + 4 + 2 + 3;
constexpr uint32_t kLeIfsUs = 150;
constexpr uint32_t kLeEmptyPduUs = kLePduOverhead * kLeUsPerOctet;

uint64_t CeilMs(uint64_t us) { return (us + 999) / 1000; }

}  // namespace

uint32_t UsableAclPackets(uint16_t host_types, const Features& local, const Features& peer) {
  uint32_t usable = kDm1;
  for (size_t i = 0; i < kPacketCount; ++i) {
    const AclPacket& p = kAclPackets[i];
    const bool host_allows = p.edr ? !(host_types & p.host_bit) : (host_types & p.host_bit) != 0;
    if (!host_allows) continue;
    bool both = true;
    const FeatureBit length = p.slots == 5 ? k5Slot : p.slots == 3 ? k3Slot : kNone;
    // A packet type counts only if both ends support its modulation and its length; a multi-slot
    // EDR type needs the basic multi-slot feature as well as the EDR one.
    for (const Features* f : {&local, &peer}) both = both && Has(*f, p.rate) && Has(*f, length) && Has(*f, p.edr_slots);
    if (both) usable |= 1u << i;
  }
  return usable;
}

Burst AclBurst(size_t bytes, uint32_t usable_packets) {
  usable_packets |= kDm1;
  size_t largest = 0;
  for (size_t i = 0; i < kPacketCount; ++i)
    if (usable_packets & (1u << i)) largest = i;
  Burst b;
  uint32_t slots = 0;  // with the return slot of each
  size_t left = bytes;
  // The body runs once even for zero bytes, which still cost one packet. With all six basic-rate
  // types, 400 bytes take a DH5 (339) and then a DM3 for the remaining 61: 6 + 4 = 10 slots with
  // returns, so packet_us is 9 slots and return_us 1.
  do {
    size_t pick = largest;
    if (left <= kAclPackets[largest].payload) {
      // The rest goes in the fewest slots that hold it.
      for (size_t i = 0; i < kPacketCount; ++i) {
        if (!(usable_packets & (1u << i)) || kAclPackets[i].payload < left) continue;
        if (kAclPackets[i].slots < kAclPackets[pick].slots) pick = i;
      }
    }
    slots += kAclPackets[pick].slots + 1u;
    left -= std::min<size_t>(left, kAclPackets[pick].payload);
    ++b.packets;
  } while (left > 0);
  b.packet_us = (slots - 1) * kSlotUs;
  b.return_us = kSlotUs;
  return b;
}

Burst LeBurst(size_t bytes, uint16_t max_pdu) {
  if (max_pdu == 0) max_pdu = kLeDefaultPdu;
  Burst b;
  const uint32_t exchange = kLeIfsUs + kLeEmptyPduUs + kLeIfsUs;
  uint64_t us = 0;
  size_t left = bytes;
  do {
    const size_t n = std::min<size_t>(left, max_pdu);
    // For 30 bytes and a 27-byte maximum, the PDUs take 296 and 104 us and each exchange 380, so
    // packet_us is 296 + 380 + 104 = 780 and the last exchange becomes return_us.
    us += (kLePduOverhead + n) * kLeUsPerOctet + exchange;
    left -= n;
    ++b.packets;
  } while (left > 0);
  b.packet_us = static_cast<uint32_t>(us - exchange);
  b.return_us = exchange;
  return b;
}

Arrival LinkChannel::Send(bool central, uint64_t now_ms, const Burst& burst, const Window* window) {
  const int sender = central ? 0 : 1;
  uint64_t free_us = busy_until_us_;
  // The other side may send its data in the return time reserved after the last burst. If that
  // burst ended at 296 us and its return at 676, the peer can start at 296 but the same sender
  // waits until 676.
  if (last_sender_ >= 0 && last_sender_ != sender) free_us -= last_return_us_;
  uint64_t start = std::max(now_ms * 1000, free_us);
  if (window) {
    start = std::max(start, window->from_us);
    if (window->period_us > 0) {
      // A start in the closed part of a period moves to the next opening: with from_us 0, a period
      // of 100000 and 20000 open, 130000 is 30000 into its period and becomes 200000. Only the
      // start is tested, not the end of the burst.
      const uint64_t into = (start - window->from_us) % window->period_us;
      if (into >= window->open_us) start += window->period_us - into;
    }
  }
  const uint64_t end = start + burst.packet_us;
  busy_until_us_ = end + burst.return_us;
  last_return_us_ = burst.return_us;
  last_sender_ = sender;
  return {CeilMs(end), CeilMs(busy_until_us_)};
}

// The types matter only for SCO, where the longest interval offered wins: 0x0007 gives HV3, as
// does a mask with none of the three bits.
SyncPacket SyncPacketFor(bool esco, uint16_t types) {
  constexpr SyncPacket kHv1{2, 0, 10}, kHv2{4, 0, 20}, kHv3{6, 0, 30}, kEv3{6, 2, 30};
  if (esco) return kEv3;
  if (types & 0x0004) return kHv3;
  if (types & 0x0002) return kHv2;
  if (types & 0x0001) return kHv1;
  return kHv3;
}

// The central's slot opens each instant and the other side's follows one slot later. At least one
// buffer is kept, since with none Write would refuse everything.
SyncStream::SyncStream(uint64_t start_ms, SyncPacket packet, bool central, uint32_t buffers)
    : start_us_(start_ms * 1000),
      packet_(packet),
      offset_us_(central ? 0 : kSlotUs),
      buffers_(std::max<uint32_t>(buffers, 1)) {}

bool SyncStream::Write(uint64_t now_ms, size_t bytes, uint64_t* received_ms) {
  const uint64_t now_us = now_ms * 1000;
  while (!pending_.empty() && pending_.front() <= now_us) pending_.pop_front();
  // pending_ holds the end time of each accepted write still on the air. A refused write leaves
  // *received_ms untouched.
  if (pending_.size() >= buffers_) {
    ++dropped_;
    return false;
  }
  const uint64_t interval_us = static_cast<uint64_t>(packet_.interval_slots) * kSlotUs;
  // The first instant that has not begun: an instant already under way went out without these bytes.
  const uint64_t first = now_us <= start_us_ ? 0 : (now_us - start_us_ + interval_us - 1) / interval_us;
  // The writer fell behind, so the part-filled packet has already gone and filling restarts at the
  // next instant.
  if (next_instant_ < first) {
    next_instant_ = first;
    fill_ = 0;
  }
  const uint64_t total = fill_ + bytes;
  // With 30-byte packets, a first write of 48 bytes needs 2 instants and leaves fill_ at 18; a
  // second makes the total 66, needs 3 and leaves 6. An empty write on an empty packet still takes
  // one instant.
  const uint64_t instants = std::max<uint64_t>(1, (total + packet_.length - 1) / packet_.length);
  const uint64_t last = next_instant_ + instants - 1;
  const uint64_t end_us = start_us_ + last * interval_us + offset_us_ + kSlotUs;
  if (total % packet_.length == 0) {
    next_instant_ = last + 1;
    fill_ = 0;
  } else {
    // The last packet has room left, so the next write continues in the same instant.
    next_instant_ = last;
    fill_ = static_cast<uint32_t>(total % packet_.length);
  }
  pending_.push_back(end_us);
  *received_ms = CeilMs(end_us);
  return true;
}

}  // namespace sim::airtime
