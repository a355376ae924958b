// The controller's use of the air's timing: when its ACL packets arrive and are acknowledged.
// Everything here runs with the air locked.
#include "sim/controller_int.h"

namespace sim {

using namespace airtime;

Arrival Controller::AclArrival(Link& link, size_t bytes) {
  const uint64_t now = air_.Now();
  if (!link.channel || !link.peer) return {now + kHopMs, now + kHopMs};
  const Burst burst = link.le ? LeBurst(bytes, link.le_tx_octets)
                              : AclBurst(bytes, UsableAclPackets(link.acl_types, profile_.features[0],
                                                                 link.peer->profile_.features[0]));
  return link.channel->Send(link.role == 0, now, burst);
}

}  // namespace sim
