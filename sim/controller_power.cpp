// Low-power modes of BR/EDR links in the simulated controller: Hold_Mode, Sniff_Mode,
// Exit_Sniff_Mode, Park_State, Exit_Park_State and Sniff_Subrating. Both ends of a link share its
// mode: each command gets its Command Status, then both hosts see Mode Change (and, in sniff with
// subrating allowed, Sniff Subrating). Hold ends by itself after the hold time. A mode the link's
// policy settings do not allow, or a move between two low-power modes, is refused.
#include <algorithm>
#include <tuple>
#include <utility>

#include "sim/controller_int.h"

namespace sim {

using namespace hci;
using namespace airtime;

namespace {

constexpr uint8_t kActive = 0, kHold = 1, kSniff = 2, kPark = 3;

// Each mode command: the mode the link must be in, the one it goes to, the link policy bit that
// must allow it (0: none) and whether it carries a max/min interval pair.
struct ModeCommand {
  uint16_t opcode;
  uint8_t from;
  uint8_t to;
  uint16_t policy_bit;
  bool intervals;
};
constexpr ModeCommand kModeCommands[] = {
    {0x0801, kActive, kHold, 0x0002, true},   // Hold_Mode
    {0x0803, kActive, kSniff, 0x0004, true},  // Sniff_Mode
    {0x0804, kSniff, kActive, 0, false},      // Exit_Sniff_Mode
    {0x0805, kActive, kPark, 0x0008, true},   // Park_State
    {0x0806, kPark, kActive, 0, false},       // Exit_Park_State
};

// The largest receive latency one side allows: its host's subrating latency when that is longer
// than the sniff interval, else the interval itself (no subrating).
uint16_t ReceiveLatency(const LinkPower& p) { return std::max(p.max_latency, p.interval); }

}  // namespace

void Controller::CmdPowerMode(Command& c) {
  const ModeCommand* mc = nullptr;
  for (const ModeCommand& m : kModeCommands)
    if (m.opcode == c.opcode) mc = &m;
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const uint16_t max = mc->intervals ? c.params.U16() : 0;
  const uint16_t min = mc->intervals ? c.params.U16() : 0;
  const uint16_t attempt = mc->to == kSniff ? c.params.U16() : 0;
  Link* link = FindLink(handle);
  if (!link || link->le || !link->peer) return Status(c.opcode, kUnknownConnection);
  if (mc->intervals && (min == 0 || min > max)) return Status(c.opcode, kInvalidParameters);
  if (link->power.mode != mc->from) return Status(c.opcode, kCommandDisallowed);
  if (mc->policy_bit != 0 && !(link->link_policy & mc->policy_bit)) return Status(c.opcode, kCommandDisallowed);
  Status(c.opcode, kSuccess);
  link->power.attempt = attempt;
  const uint8_t to = mc->to;
  air_.After(kHopMs * 2, [this, handle, to, max] {
    if (Link* l = FindLink(handle); l && l->power.mode != to) EnterMode(handle, to, max);
  });
}

void Controller::EnterMode(uint16_t handle, uint8_t mode, uint16_t interval) {
  Link* link = FindLink(handle);
  if (!link) return;
  Link* other = link->peer ? link->peer->FindLink(link->peer_handle) : nullptr;
  const uint16_t attempt = link->power.attempt;
  for (auto [c, l] : {std::pair{this, link}, std::pair{link->peer, other}}) {
    if (!l) continue;
    if (l->power.hold_task) c->air_.Cancel(l->power.hold_task);
    l->power.hold_task = 0;
    l->power.mode = mode;
    l->power.interval = interval;
    l->power.attempt = attempt;
    l->power.since_ms = air_.Now();
    c->Event(kEvModeChange, Writer().U8(kSuccess).U16(l->handle).U8(mode).U16(interval).bytes());
  }
  if (mode == kHold) {
    link->power.hold_task = air_.After(SlotsToMs(interval), [this, handle] {
      if (Link* l = FindLink(handle)) {
        l->power.hold_task = 0;
        if (l->power.mode == kHold) EnterMode(handle, kActive, 0);
      }
    });
  }
  if (mode == kSniff && (link->power.max_latency != 0 || (other && other->power.max_latency != 0)))
    ReportSubrating(handle);
}

void Controller::CmdWriteDefaultLinkPolicy(Command& c) {
  constexpr uint16_t kKnownBits = 0x000F;  // role switch, hold, sniff, park
  const uint16_t policy = c.params.U16();
  if (policy & ~kKnownBits) return CompleteStatus(c.opcode, kInvalidParameters);
  s_->default_link_policy = policy;
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdSniffSubrating(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  Link* link = FindLink(handle);
  if (!link || link->le) return Complete(c.opcode, Writer().U8(kUnknownConnection).U16(handle).bytes());
  link->power.max_latency = c.params.U16();
  link->power.min_remote_timeout = c.params.U16();
  link->power.min_local_timeout = c.params.U16();
  Complete(c.opcode, Writer().U8(kSuccess).U16(handle).bytes());
  if (link->power.mode == kSniff) {
    air_.After(kHopMs * 2, [this, handle] {
      if (Link* l = FindLink(handle); l && l->power.mode == kSniff) ReportSubrating(handle);
    });
  }
}

void Controller::ReportSubrating(uint16_t handle) {
  Link* link = FindLink(handle);
  Link* other = link && link->peer ? link->peer->FindLink(link->peer_handle) : nullptr;
  if (!link || !other) return;
  for (auto [c, mine, theirs] : {std::tuple{this, link, other}, std::tuple{link->peer, other, link}}) {
    c->Event(kEvSniffSubrating, Writer()
                                    .U8(kSuccess)
                                    .U16(mine->handle)
                                    .U16(ReceiveLatency(theirs->power))
                                    .U16(ReceiveLatency(mine->power))
                                    .U16(mine->power.min_remote_timeout)
                                    .U16(mine->power.min_local_timeout)
                                    .bytes());
  }
}

}  // namespace sim
