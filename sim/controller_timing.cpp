// The controller's use of the air's timing: when its ACL packets arrive and are acknowledged, an
// active link's at once, a link in hold, sniff or park's when its mode lets them through.
// Everything here runs with the air locked.
#include <algorithm>

#include "sim/controller_int.h"

namespace sim {

using namespace airtime;

namespace {

constexpr uint8_t kHold = 1, kSniff = 2, kPark = 3;

// When a link in a low-power mode lets data through: after a hold; at the sniff anchors, within
// the attempt slots; at the park beacons, one slot each (a parked link is not unparked for data by
// the controller here: its data waits for the beacon, as broadcast data does). False when active.
bool PowerWindow(const LinkPower& p, Window* w) {
  const uint64_t since_us = p.since_ms * 1000;
  const uint64_t interval_us = static_cast<uint64_t>(p.interval) * kSlotUs;
  switch (p.mode) {
    case kHold:
      *w = {since_us + interval_us, 0, 0};
      return true;
    case kSniff:
      *w = {since_us, interval_us, std::max<uint64_t>(p.attempt, 1) * kSlotUs};
      return interval_us > 0;
    case kPark:
      *w = {since_us, interval_us, kSlotUs};
      return interval_us > 0;
    default:
      return false;
  }
}

}  // namespace

Arrival Controller::AclArrival(Link& link, size_t bytes) {
  const uint64_t now = air_.Now();
  if (!link.channel || !link.peer) return {now + kHopMs, now + kHopMs};
  const Burst burst = link.le ? LeBurst(bytes, link.le_tx_octets)
                              : AclBurst(bytes, UsableAclPackets(link.acl_types, profile_.features[0],
                                                                 link.peer->profile_.features[0]));
  Window window;
  const bool restricted = !link.le && PowerWindow(link.power, &window);
  return link.channel->Send(link.role == 0, now, burst, restricted ? &window : nullptr);
}

}  // namespace sim
