// Loss, reordering, duplication and corruption of ACL data on the simulated air. Faults belong to
// the sending controller: they act on the L2CAP PDUs (a start fragment with its continuations) it
// sends over any of its links, so each direction of a link has its own. Everything is
// deterministic: PDUs are chosen by number or drawn from a seeded generator, never by wall clock.
// The sending controller still reports every packet completed, as after a flush.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace sim {

struct AclAirFaults {
  // PDU numbers, counted from 1 per sending controller.
  std::set<uint32_t> drop;       // lost
  std::set<uint32_t> duplicate;  // delivered twice
  std::set<uint32_t> corrupt;    // one byte of the L2CAP payload flipped
  std::map<uint32_t, int> hold;  // delivered only after the next k PDUs
  // Per PDU, drawn from `seed`.
  double drop_rate = 0;
  double duplicate_rate = 0;
  double reorder_rate = 0;  // held behind the next `reorder_depth` PDUs
  int reorder_depth = 1;
  uint32_t seed = 1;
  // From this air time on, everything this controller sends is lost (a peer silent one way).
  std::optional<uint64_t> silent_from_ms;
  // Only PDUs of dynamic channels (CID 0x0040 and up) are touched, and counted: signalling and
  // fixed channels cross unharmed.
  bool data_channels_only = false;

  bool Any() const {
    return !drop.empty() || !duplicate.empty() || !corrupt.empty() || !hold.empty() || drop_rate > 0 ||
           duplicate_rate > 0 || reorder_rate > 0 || silent_from_ms.has_value();
  }
};

// What the faults have done so far, and what they hold (owned by the controller).
struct AclAirFaultState {
  uint32_t pdus = 0;
  uint32_t dropped = 0;
  uint32_t duplicated = 0;
  uint32_t corrupted = 0;
  uint32_t reordered = 0;
  std::optional<uint32_t> seeded_with;
  std::mt19937 rng;
  struct Pending {
    std::vector<uint8_t> bytes;  // the PDU being gathered from its fragments
    uint8_t pb = 0x2;
  };
  struct Held {
    std::vector<uint8_t> pdu;
    int behind;  // PDUs still to pass it
  };
  std::map<uint16_t, Pending> gathering;     // by our handle
  std::map<uint16_t, std::deque<Held>> held;  // by our handle
};

}  // namespace sim
