// Loss and corruption of ACL data on the simulated air, as a real BR/EDR baseband shows them: a
// PDU is lost whole, cut short when the flush time-out ends it part-way (the peer's host gets a
// start fragment shorter than its L2CAP length, and nothing more of it), or delivered with a byte
// the baseband's checks let through (which L2CAP's FCS then catches). What arrives arrives in the
// order it was sent and once: a baseband never reorders or repeats delivered ACL payloads.
// Faults belong to the sending controller: they act on the L2CAP PDUs (a start fragment with its
// continuations) it sends over any of its links, so each direction of a link has its own.
// Everything is deterministic: PDUs are chosen by number or drawn from a seeded generator, never by
// wall clock. The sending controller still reports every packet completed, as after a flush.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace sim {

struct AclAirFaults {
  // PDU numbers, counted from 1 per sending controller.
  std::set<uint32_t> drop;     // lost
  std::set<uint32_t> flush;    // cut short by the flush time-out
  std::set<uint32_t> corrupt;  // one byte of the L2CAP payload flipped
  // Per PDU, drawn from `seed`.
  double drop_rate = 0;
  double flush_rate = 0;
  double corrupt_rate = 0;
  uint32_t seed = 1;
  // From this air time on, everything this controller sends is lost (a peer silent one way).
  std::optional<uint64_t> silent_from_ms;
  // Only PDUs of dynamic channels (CID 0x0040 and up) are touched, and counted: signalling and
  // fixed channels cross unharmed.
  bool data_channels_only = false;

  bool Any() const {
    return !drop.empty() || !flush.empty() || !corrupt.empty() || drop_rate > 0 || flush_rate > 0 ||
           corrupt_rate > 0 || silent_from_ms.has_value();
  }
};

// What the faults have done so far, and what they hold (owned by the controller).
struct AclAirFaultState {
  uint32_t pdus = 0;
  uint32_t dropped = 0;
  uint32_t flushed = 0;
  uint32_t corrupted = 0;
  std::optional<uint32_t> seeded_with;
  std::mt19937 rng;
  struct Pending {
    std::vector<uint8_t> bytes;  // the PDU being gathered from its fragments
  };
  std::map<uint16_t, Pending> gathering;  // by our handle
};

}  // namespace sim
