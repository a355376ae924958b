// How long data takes on the simulated air. A BR/EDR link is one time-division channel that both
// ends share: every baseband packet takes its slots (625 us each) and is answered in the next slot,
// which the other end may fill with its own packet instead of an acknowledgement. The controller
// cuts an HCI ACL packet into baseband packets as a real one does, the largest type the link may use
// first and the rest in the fewest slots. An LE link moves data PDUs at 1 Mb/s, each followed by the
// inter-frame space, the peer's empty PDU and another inter-frame space. Synchronous links carry a
// fixed number of bytes at each of their reserved instants.
//
// The air's timeline counts milliseconds; here time is kept in microseconds and an arrival falls on
// the first millisecond at or after the moment the last bit is on the air, so throughput follows the
// air time while nothing arrives earlier than it could.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace sim::airtime {

inline constexpr uint32_t kSlotUs = 625;

// HCI ACL packet types (Create_Connection, Change_Connection_Packet_Type). The basic-rate bits say
// "may be used", the EDR bits "may not be used".
inline constexpr uint16_t kAclTypesAll = 0xCC18;

// The ACL baseband packet types a link may use in one direction: those the sender's host allows,
// limited by what both controllers' LMP features (page 0) support. Bit i stands for entry i of the
// packet table in air_timing.cpp; DM1 is always usable.
using Features = std::array<uint8_t, 8>;
uint32_t UsableAclPackets(uint16_t host_types, const Features& local, const Features& peer);

// Air time of one HCI ACL packet's payload.
struct Burst {
  uint32_t packet_us = 0;  // from the first bit of the first baseband packet to the last of the last
  uint32_t return_us = 0;  // the answer to the last one, after which the sender knows it arrived
  uint32_t packets = 0;    // baseband packets (or LE data PDUs) it took
};
Burst AclBurst(size_t bytes, uint32_t usable_packets);
// The same on LE, in data PDUs of at most `max_pdu` payload bytes.
Burst LeBurst(size_t bytes, uint16_t max_pdu);
// LE data PDU payload without data length extension.
inline constexpr uint16_t kLeDefaultPdu = 27;

// Arrival times on the air's millisecond timeline.
struct Arrival {
  uint64_t received_ms = 0;      // the peer's controller has the whole packet
  uint64_t acknowledged_ms = 0;  // the sender has its acknowledgement and frees the buffer
};

// When a link in a low-power mode lets data start: from `from_us` on, and with a period, only in
// the first `open_us` of each period (sniff anchors and their attempt slots, park beacons).
struct Window {
  uint64_t from_us = 0;
  uint64_t period_us = 0;  // 0: any time from `from_us` on (the end of a hold)
  uint64_t open_us = 0;
};

// One link's shared channel. Both ends' controllers hold the same one.
class LinkChannel {
 public:
  // Places a burst from one end (`central` true for the central's side) that its controller has
  // from `now_ms` on: after whatever is already on the air, except that a packet from the other end
  // takes the slot in which that end would have been answered; with a window, at its next opening.
  Arrival Send(bool central, uint64_t now_ms, const Burst& burst, const Window* window = nullptr);

 private:
  uint64_t busy_until_us_ = 0;  // end of the last burst's return slot
  uint32_t last_return_us_ = 0;
  int last_sender_ = -1;  // 0 central, 1 peripheral
};

// SCO/eSCO packets: HV1, HV2, HV3 and EV3 (the types of the synchronous set-up commands, bits 0..3).
struct SyncPacket {
  uint8_t interval_slots;  // Tsco or Tesco
  uint8_t window_slots;    // eSCO retransmission window
  uint16_t length;         // bytes each way per instant
};
// The packet a new link uses: EV3 for eSCO; for SCO the HV type of the fewest reserved slots among
// `types` (bits 0..2 HV1..HV3), HV3 when none is given.
SyncPacket SyncPacketFor(bool esco, uint16_t types);

// The byte stream of one direction of a synchronous link. The controller buffers what its host
// writes in `buffers` buffers and sends `length` bytes at each instant (every interval from the
// link's start); a write that finds every buffer still waiting for the air is dropped: synchronous
// data has no flow control towards the host, and late voice is worth nothing.
class SyncStream {
 public:
  SyncStream() = default;
  SyncStream(uint64_t start_ms, SyncPacket packet, bool central, uint32_t buffers);
  // The time the last byte of `bytes` written at `now_ms` arrives at the peer's controller; false
  // when it is dropped.
  bool Write(uint64_t now_ms, size_t bytes, uint64_t* received_ms);
  uint64_t dropped() const { return dropped_; }

 private:
  uint64_t start_us_ = 0;
  SyncPacket packet_{6, 0, 30};
  uint32_t offset_us_ = 0;  // the central sends in the instant's first slot, the peripheral in the next
  uint32_t buffers_ = 1;
  uint64_t next_instant_ = 0;  // the instant the next byte goes in, and how full it is already
  uint32_t fill_ = 0;
  std::deque<uint64_t> pending_;  // when each buffered write leaves the controller
  uint64_t dropped_ = 0;
};

}  // namespace sim::airtime
