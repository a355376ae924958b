// The controller's part in the air: inquiry, paging, links, ACL data and LE advertising,
// scanning and connections. Everything here runs with the air locked.
#include <algorithm>
#include <cstring>
#include <cstdlib>

#include "os/sync.h"
#include "sim/controller_int.h"

namespace sim {

using namespace hci;
using namespace airtime;

namespace {
// Signal strength of an inquiry result: controllers further apart in the air's list are weaker,
// 10 dB per step from -40 dBm, so that results can be told apart by strength.
int8_t RssiBetween(int a, int b) { return static_cast<int8_t>(-40 - 10 * std::min(std::abs(a - b), 8)); }
constexpr int8_t kAdvertisingRssi = -50;
constexpr uint8_t kPageScanR1 = 0x01;
constexpr uint16_t kClockOffset = 0x1000;
}  // namespace

// ---- links -------------------------------------------------------------------------------------

Controller::Link* Controller::FindLink(uint16_t handle) {
  // The pointer is good only while the entry stays in the map, and RemoveLink erases it. That is
  // why the delayed tasks in this file capture the handle and look the link up again when they
  // run, treating null as "the link went down meanwhile".
  auto it = s_->links.find(handle);
  return it == s_->links.end() ? nullptr : &it->second;
}

// One peer can have a BR/EDR link and an LE link at the same time, so the transport is part of the
// match. The address type is not compared. Returns null when nothing matches.
Controller::Link* Controller::FindLinkTo(const BdAddr& peer, bool le) {
  for (auto& [h, link] : s_->links) {
    if (link.peer_addr == peer && link.le == le) return &link;
  }
  return nullptr;
}

// ACL and synchronous links share one handle space, so both maps are checked. Handles run from 1
// to 0x0EFF: 0x0EFF % 0x0EFF is 0, plus 1 gives 1 again, and handle 0 does not come out of the
// step.
uint16_t Controller::NewHandle() {
  while (s_->links.count(s_->next_handle) || s_->sync_links.count(s_->next_handle))
    s_->next_handle = (s_->next_handle % 0x0EFF) + 1;
  const uint16_t h = s_->next_handle;
  // Moving on after handing out a handle keeps one that has just been freed from coming back at
  // once, so a delayed task still holding the old handle does not find a new link under it until
  // the numbers wrap.
  s_->next_handle = (s_->next_handle % 0x0EFF) + 1;
  return h;
}

// Makes this controller's end only. The caller adds the other end on the peer and then fills in
// peer_handle and the shared channel on both, because neither handle is known before both ends
// exist.
Controller::Link& Controller::AddLink(Controller* peer, bool le, uint8_t role, const BdAddr& peer_addr,
                                      uint8_t peer_type) {
  Link link;
  link.handle = NewHandle();
  link.le = le;
  link.peer = peer;
  link.role = role;
  link.peer_addr = peer_addr;
  link.peer_addr_type = peer_type;
  if (!le) link.link_policy = s_->default_link_policy;
  return s_->links[link.handle] = link;
}

// Takes down this end alone and sends no Disconnection Complete for the ACL link: the callers do
// that, and CmdDisconnect also removes the peer's end. An unknown handle is ignored, so a link
// that has already gone does no harm here.
void Controller::RemoveLink(uint16_t handle) {
  Link* link = FindLink(handle);
  if (!link) return;
  // Synchronous links end before the ACL link they ride on.
  if (!link->le) RemoveSyncOn(handle, link->peer ? kLocalHostTerminated : kConnectionTimeout);
  if (!link->le) AbortPairingWith(link->peer_addr);
  // A loss timer left running would later look up this handle, which by then may belong to another
  // link.
  if (link->loss_task) air_.Cancel(link->loss_task);
  // Packets the lost peer never acknowledged are flushed with the link, without a credit.
  int& in_flight = link->le && profile_.le_acl_data_length != 0 ? s_->le_in_flight : s_->acl_in_flight;
  // Only the packets stranded by a lost peer are taken off here. With 5 in flight and 3 of them
  // unacknowledged, 2 remain, and these are counted down by their own acknowledgement tasks in
  // OnAcl, which run even after the link is gone.
  in_flight = std::max(0, in_flight - link->unacknowledged);
  s_->links.erase(handle);
}

// Starts the supervision time-out of one end; a second call while it runs changes nothing, so a
// repeated drop does not extend the wait. Each end is armed separately since each has its own
// time-out and its own host to tell.
void Controller::ArmLinkLoss(Link& link) {
  if (link.loss_task) return;
  // The LE time-out counts units of 10 ms (500 is 5000 ms), while the BR/EDR one counts baseband
  // slots of 0.625 ms (32000 is 20 s).
  const uint64_t ms = link.le ? static_cast<uint64_t>(link.timeout) * 10 : SlotsToMs(link.supervision_slots);
  const uint16_t handle = link.handle;
  link.loss_task = air_.After(ms, [this, handle] {
    if (!FindLink(handle)) return;
    // The running task clears its own id first, so that RemoveLink does not try to cancel the task
    // it is called from.
    s_->links[handle].loss_task = 0;
    RemoveLink(handle);
    Event(kEvDisconnectionComplete, Writer().U8(kSuccess).U16(handle).U8(kConnectionTimeout).bytes());
  });
}

// Cuts the link by clearing the peer pointer at both ends, which the delayed tasks take as
// "nothing crosses". Both links stay in their maps, with their handles valid, until ArmLinkLoss
// removes them. Dropping a link already cut returns true and leaves its timer alone.
bool Controller::DropLink(uint16_t handle) {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  Link* link = FindLink(handle);
  if (!link) return false;
  // Nothing crosses any more: a pairing on the link waits for nothing.
  if (!link->le) AbortPairingWith(link->peer_addr);
  if (link->peer) {
    // The other end can already be missing, so it is looked up by handle before it is touched.
    if (Link* other = link->peer->FindLink(link->peer_handle)) {
      other->peer = nullptr;
      link->peer->ArmLinkLoss(*other);
    }
    link->peer = nullptr;
  }
  ArmLinkLoss(*link);
  return true;
}

bool Controller::DropLinksTo(const BdAddr& peer) {
  std::lock_guard<os::RecursiveMutex> g(air_.mutex());
  // The handles are gathered first so that the walk over the map is finished before DropLink works
  // on the links. DropLink locks the air again, which the recursive mutex allows.
  std::vector<uint16_t> handles;
  for (auto& [h, link] : s_->links)
    if (link.peer_addr == peer) handles.push_back(h);
  for (uint16_t h : handles) DropLink(h);
  return !handles.empty();
}

// ---- ACL -----------------------------------------------------------------------------------------

void Controller::OnAcl(const uint8_t* packet, size_t size) {
  // The first header word packs the handle in bits 0-11 and the packet boundary flag in bits
  // 12-13: 0x200B is handle 0x00B with flag 2. The two broadcast bits above them are ignored.
  Reader r(packet, size);
  const uint16_t word = r.U16();
  const uint16_t length = r.U16();
  // The declared length has to match the bytes present exactly. A short or overlong packet is
  // dropped before it takes a buffer, so it gives no credit either.
  if (!r.ok() || r.remaining() != length) return;
  const uint16_t handle = word & 0x0FFF;
  const uint8_t pb = (word >> 12) & 0x3;
  constexpr uint16_t kMultiAvHandle = 0x0AAA;
  if (handle == kMultiAvHandle && profile_.light_stack) return FanOutMultiAv(packet, size);
  // Burst data for audio routing goes to the light stack's buffers, not to a link.
  constexpr uint16_t kBurstHandle = 0x0BBB;
  if (handle == kBurstHandle && profile_.light_stack) {
    light_stack_.TakeBurst(r.Rest(), length);
    return LightStreamBurst(r.Rest(), length);
  }
  Link* link = FindLink(handle);
  if (!link) return;
  // An LE data length of 0 in the profile means that LE has no buffers of its own and shares the
  // BR/EDR ones. Limit, counter and capacity must all follow this one choice, as must the counter
  // picked in RemoveLink.
  const bool le_buffers = link->le && profile_.le_acl_data_length != 0;
  const uint16_t limit = le_buffers ? profile_.le_acl_data_length : profile_.acl_data_length;
  if (length > limit) return;  // larger than the controller's buffer: dropped, as firmware does
  int& in_flight = le_buffers ? s_->le_in_flight : s_->acl_in_flight;
  const int capacity = le_buffers ? profile_.le_acl_packets : profile_.acl_packets;
  // An overrun is counted but the packet still goes out, so in_flight can rise above the capacity.
  // With 8 buffers, a ninth packet before any credit makes the count 9 and adds one overrun.
  if (in_flight >= capacity) ++acl_overruns_;
  ++in_flight;
  std::vector<uint8_t> payload(r.Rest(), r.Rest() + length);
  // A continuation fragment (flag 1) has no L2CAP header, so only start fragments can be examined
  // for signalling.
  if (pb != 0x1) NoteMultiAvChannels(handle, payload.data(), payload.size(), true);
  Controller* peer = link->peer;
  const uint16_t peer_handle = link->peer_handle;
  const Arrival at = AclArrival(*link, length);
  // Each packet gets two tasks, one for its acknowledgement and one for its arrival at the peer.
  // This one frees the buffer and returns the credit. It captures le_buffers because the link may
  // be gone when it runs, and the right counter must still go down.
  air_.At(at.acknowledged_ms, [this, handle, le_buffers] {
    int& n = le_buffers ? s_->le_in_flight : s_->acl_in_flight;
    Link* mine = FindLink(handle);
    if (mine && !mine->peer) {
      // Nobody acknowledges it any more: it stays in its buffer until the link goes.
      ++mine->unacknowledged;
      return;
    }
    if (n > 0) --n;
    if (!mine) return;  // the link went down first: the packet is flushed without a credit
    if (faults_.credit_delay_ms == 0) {
      Event(kEvCompletedPackets, Writer().U8(1).U16(handle).U16(1).bytes());
    } else {
      // The buffer is already free here and only the host's knowledge of it is late. The handle is
      // checked again because the link can end during the extra delay, and a credit for a closed
      // handle must not be sent.
      air_.After(faults_.credit_delay_ms, [this, handle] {
        if (FindLink(handle)) Event(kEvCompletedPackets, Writer().U8(1).U16(handle).U16(1).bytes());
      });
    }
  });
  // The payload is captured by value since the host's buffer is not ours to keep. The packet is
  // lost if either end has gone or the link was cut between sending and arrival.
  air_.At(at.received_ms, [this, handle, peer, peer_handle, pb, payload] {
    Link* mine = FindLink(handle);
    if (!mine || !peer || !mine->peer || !peer->FindLink(peer_handle)) return;
    constexpr size_t kL2capHeader = 4;
    // The channel id is the second little-endian field of the L2CAP header, bytes 2 and 3: 05 00
    // is channel 0x0005. The fault belongs to the receiver, so the sender still gets its credit as
    // for a delivered packet.
    if (pb != 0x1 && payload.size() >= kL2capHeader && peer->faults_.deaf_cids.count(payload[2] | (payload[3] << 8)))
      return;
    DeliverAclOverAir(handle, peer, peer_handle, pb, payload);
  });
}

void Controller::EmitAclToPeer(Controller* peer, uint16_t peer_handle, uint8_t pb, const std::vector<uint8_t>& payload) {
  // The fan-out looks at the packet first; what it takes is an acknowledgement of frames the host
  // did not number itself, so the host must not see it.
  if (peer->TakeMultiAvAck(peer_handle, pb, payload)) return;
  // Towards the host a start fragment is always "first, automatically flushable".
  uint8_t out_pb = pb == 0x1 ? 0x1 : 0x2;
  // Splits the payload by the buffer size the receiving host declared; 0 means it declared none,
  // and all goes in one packet. With a size of 400, a payload of 1000 bytes becomes 400, 400 and
  // 200, flagged 2, 1 and 1.
  const size_t step = peer->s_->host_acl_length ? peer->s_->host_acl_length : payload.size();
  size_t pos = 0;
  // The body runs before the test so that an empty payload still produces one packet, with length
  // 0.
  do {
    const size_t n_bytes = std::min(step, payload.size() - pos);
    Writer w;
    w.U16(peer_handle | (out_pb << 12)).U16(static_cast<uint16_t>(n_bytes)).Bytes(payload.data() + pos, n_bytes);
    peer->Emit(kH4Acl, w.bytes());
    pos += n_bytes;
    out_pb = 0x1;
  } while (pos < payload.size());
}

// ---- inquiry and remote name ------------------------------------------------------------------

void Controller::CmdInquiry(Command& c) {
  const uint32_t lap = c.params.U24();
  const uint8_t length = c.params.U8();
  const uint8_t max_responses = c.params.U8();
  // Periodic mode blocks a plain inquiry even in the pause between two rounds, because both use
  // the same inquiry state and the next round would overwrite it.
  if (s_->inquiring || s_->periodic) return Status(c.opcode, kCommandDisallowed);
  // Inquiry access codes are the 64 reserved values 0x9E8B00 to 0x9E8B3F. The length counts units
  // of kInquiryUnitMs, from 1 to 0x30.
  if (lap < 0x9E8B00 || lap > 0x9E8B3F || length == 0 || length > 0x30) {
    return Status(c.opcode, kInvalidParameters);
  }
  // Command Status has to reach the host before any result, so the inquiry starts after it.
  Status(c.opcode, kSuccess);
  StartInquiry(lap, length, max_responses);
}

// Plans the whole inquiry in advance: one task for each response and one for the end, all kept in
// inquiry_tasks so that EndInquiry can cancel what is left. Serves both the single inquiry and
// each round of periodic mode.
void Controller::StartInquiry(uint32_t lap, uint8_t length, uint8_t max_responses) {
  s_->inquiring = true;
  s_->inquiry_lap = lap;
  // A maximum of 0 means no limit, stored as -1 so that the countdown, which tests for a value
  // above 0, never starts. A maximum of 2 goes to 1 and then to 0, and the second result ends the
  // inquiry.
  s_->inquiry_left = max_responses ? max_responses : -1;
  const uint64_t end = length * kInquiryUnitMs;
  uint64_t delay = 0;
  // A device answers only inquiries with an access code it scans for (the limited one only while
  // limited discoverable).
  auto answers = [this](Controller* other) {
    const auto& laps = other->s_->iac_laps;
    return (other->s_->scan_enable & 0x01) &&
           std::find(laps.begin(), laps.end(), s_->inquiry_lap) != laps.end();
  };
  for (Controller* other : air_.Others(this)) {
    if (!answers(other)) continue;
    // Devices answer one after another: the third to answer is heard at 3 * kInquiryResponseMs.
    // Once a delay reaches the end, the devices after it would be later still, so the loop stops.
    delay += kInquiryResponseMs;
    if (delay >= end) break;
    auto respond = [this, other, answers] {
      // The conditions are tested again at the moment of the answer, as the target may have turned
      // inquiry scan off or changed its access codes since the inquiry began.
      if (!s_->inquiring || !answers(other)) return;
      // A device the filters hold back does not use up one of the requested responses.
      if (!InquiryFilterPasses(*other)) return;
      InquiryResult(*other);
      if (s_->inquiry_left > 0 && --s_->inquiry_left == 0) EndInquiry(kSuccess, true);
    };
    s_->inquiry_tasks.push_back(air_.After(delay, respond));
    const uint32_t repeat = other->faults_.inquiry_repeat_ms;
    // Repeats count towards the response limit like first answers. The test for 0 is what ends the
    // loop for a device that answers once, since adding 0 would never reach the end.
    for (uint64_t again = delay + repeat; repeat != 0 && again < end; again += repeat) {
      s_->inquiry_tasks.push_back(air_.After(again, respond));
    }
  }
  s_->inquiry_tasks.push_back(air_.After(end, [this] { EndInquiry(kSuccess, true); }));
}

// Common end for time-out, response limit, cancel and leaving periodic mode. With `event` false
// the host hears no Inquiry Complete, as the cancelling commands give their own Command Complete.
// A call with no inquiry running does nothing.
void Controller::EndInquiry(uint8_t status, bool event) {
  if (!s_->inquiring) return;
  s_->inquiring = false;
  // Cancelling the waiting answers ensures that no result follows the end of the inquiry.
  for (uint64_t t : s_->inquiry_tasks) air_.Cancel(t);
  s_->inquiry_tasks.clear();
  if (event) Event(kEvInquiryComplete, {status});
  // Periodic mode: the next inquiry starts after a delay between the minimum and the maximum
  // (the minimum here, so runs repeat exactly).
  if (s_->periodic) {
    s_->periodic_task = air_.After(s_->periodic_min * kInquiryUnitMs, [this] {
      // The id is cleared as soon as the task runs, so CmdExitPeriodicInquiryMode cancels only a
      // round that is still waiting.
      s_->periodic_task = 0;
      if (s_->periodic) StartInquiry(s_->inquiry_lap, s_->periodic_length, s_->periodic_responses);
    });
  }
}

// With no filter set every device passes; otherwise one matching filter is enough, whatever the
// others say.
bool Controller::InquiryFilterPasses(Controller& target) {
  if (s_->inquiry_filters.empty()) return true;
  for (const State::InquiryFilter& f : s_->inquiry_filters) {
    // Only the bits in the mask are compared. A filter of 0x000400 with mask 0x001F00 passes a
    // device of class 0x240404, since 0x240404 & 0x001F00 is 0x000400.
    if (f.condition == 1 && (target.s_->class_of_device & f.cod_mask) == (f.cod & f.cod_mask)) return true;
    if (f.condition == 2 && f.addr == target.address()) return true;
  }
  return false;
}

void Controller::CmdPeriodicInquiryMode(Command& c) {
  const uint16_t max_period = c.params.U16();
  const uint16_t min_period = c.params.U16();
  const uint32_t lap = c.params.U24();
  const uint8_t length = c.params.U8();
  const uint8_t responses = c.params.U8();
  if (s_->inquiring || s_->periodic) return CompleteStatus(c.opcode, kCommandDisallowed);
  // The periods must satisfy maximum > minimum > length. A length of 4 therefore needs a minimum
  // of at least 5 and a maximum of at least 6.
  if (lap < 0x9E8B00 || lap > 0x9E8B3F || length == 0 || length > 0x30 || min_period <= length ||
      max_period <= min_period) {
    return CompleteStatus(c.opcode, kInvalidParameters);
  }
  CompleteStatus(c.opcode, kSuccess);
  // The length and response limit are kept because EndInquiry starts every later round from them;
  // the access code is kept by StartInquiry itself.
  s_->periodic = true;
  s_->periodic_min = min_period;
  s_->periodic_max = max_period;
  s_->periodic_length = length;
  s_->periodic_responses = responses;
  StartInquiry(lap, length, responses);
}

void Controller::CmdExitPeriodicInquiryMode(Command& c) {
  if (!s_->periodic) return CompleteStatus(c.opcode, kCommandDisallowed);
  // The flag has to go down before EndInquiry is called, which would otherwise plan another round.
  // Between rounds no inquiry runs, and cancelling periodic_task is what stops the mode.
  s_->periodic = false;
  if (s_->periodic_task) air_.Cancel(s_->periodic_task);
  s_->periodic_task = 0;
  EndInquiry(kSuccess, false);
  CompleteStatus(c.opcode, kSuccess);
}

// Filters add up from one command to the next until a clear command or an inquiry filter with
// condition 0 empties the list.
void Controller::CmdSetEventFilter(Command& c) {
  const uint8_t type = c.params.U8();
  constexpr uint8_t kClearAll = 0, kInquiryResult = 1, kConnectionSetup = 2;
  if (type == kClearAll) {
    s_->inquiry_filters.clear();
    return CompleteStatus(c.opcode, kSuccess);
  }
  // Connection-setup filters are taken without acting on them.
  if (type == kConnectionSetup) return CompleteStatus(c.opcode, kSuccess);
  if (type != kInquiryResult) return CompleteStatus(c.opcode, kInvalidParameters);
  const uint8_t condition = c.params.U8();
  State::InquiryFilter f;
  f.condition = condition;
  if (condition == 0) {
    // Every device again: the conditions set before are dropped.
    if (!c.params.ok()) return CompleteStatus(c.opcode, kInvalidParameters);
    s_->inquiry_filters.clear();
    return CompleteStatus(c.opcode, kSuccess);
  }
  if (condition == 1) {
    f.cod = c.params.U24();
    f.cod_mask = c.params.U24();
  } else if (condition == 2) {
    f.addr = c.params.Addr();
  } else {
    return CompleteStatus(c.opcode, kInvalidParameters);
  }
  // The parameters are checked before the filter is stored, so a truncated command leaves the list
  // as it was.
  if (!c.params.ok()) return CompleteStatus(c.opcode, kInvalidParameters);
  s_->inquiry_filters.push_back(f);
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdWriteCurrentIacLap(Command& c) {
  const uint8_t n = c.params.U8();
  if (n == 0 || n > 0x40) return CompleteStatus(c.opcode, kInvalidParameters);
  // The new codes are collected aside and moved in only when all have passed, so one bad code
  // leaves the old list in force.
  std::vector<uint32_t> laps;
  for (uint8_t i = 0; i < n; ++i) {
    const uint32_t lap = c.params.U24();
    if (lap < 0x9E8B00 || lap > 0x9E8B3F) return CompleteStatus(c.opcode, kInvalidParameters);
    laps.push_back(lap);
  }
  if (!c.params.ok()) return CompleteStatus(c.opcode, kInvalidParameters);
  s_->iac_laps = std::move(laps);
  CompleteStatus(c.opcode, kSuccess);
}

// Reports one device in the event format the host chose with the inquiry mode, one response to an
// event.
void Controller::InquiryResult(Controller& target) {
  const BdAddr addr = target.address();
  const uint32_t cod = target.s_->class_of_device;
  const uint16_t clock_offset = static_cast<uint16_t>(0x1000 + target.index_ * 0x10);
  // Between indexes 1 and 4 the distance is 3, giving -40 - 30 = -70 dBm, sent as the byte 0xBA.
  // The distance counts up to 8, so the weakest derived value is -120 dBm. A strength set in the
  // target's faults replaces all this.
  const uint8_t rssi = static_cast<uint8_t>(target.faults_.rssi.value_or(RssiBetween(index_, target.index_)));
  Writer w;
  switch (s_->inquiry_mode) {
    case 0:
      // This format has two reserved bytes where the RSSI format has one, and no RSSI at the end.
      // Both are 15 bytes long, but the class of device starts at byte 10 here and at byte 9
      // there, so the event code must match the layout.
      w.U8(1).Bytes(addr).U8(kPageScanR1).U16(0).U24(cod).U16(clock_offset);
      Event(kEvInquiryResult, w.bytes());
      break;
    case 1:
      w.U8(1).Bytes(addr).U8(kPageScanR1).U8(0).U24(cod).U16(clock_offset).U8(rssi);
      Event(kEvInquiryResultRssi, w.bytes());
      break;
    default:
      w.U8(1).Bytes(addr).U8(kPageScanR1).U8(0).U24(cod).U16(clock_offset).U8(rssi);
      w.Bytes(target.s_->eir);
      Event(kEvExtendedInquiryResult, w.bytes());
      break;
  }
}

void Controller::CmdInquiryCancel(Command& c) {
  // An inquiry that belongs to periodic mode is not cancelled here; the host has to leave periodic
  // mode instead.
  if (!s_->inquiring || s_->periodic) return CompleteStatus(c.opcode, kCommandDisallowed);
  EndInquiry(kSuccess, false);
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdRemoteNameRequest(Command& c) {
  const BdAddr addr = c.params.Addr();
  // One request at a time for each address; the map holds the task that will complete it.
  if (s_->name_requests.count(addr)) return Status(c.opcode, kCommandDisallowed);
  Status(c.opcode, kSuccess);
  // Leaving before the request is recorded means that a cancel finds nothing to cancel, and a
  // second request for the same address is accepted.
  if (faults_.never_complete_names) return;
  Controller* target = air_.FindByAddress(addr);
  // A link (or one still authenticating before its Connection Complete) carries the request
  // without a page.
  const bool linked = FindLinkTo(addr, false) || s_->pairings.count(addr);
  // Reachability is decided now, not when the task fires. A peer without a link must be page
  // scanning (bit 0x02), and a controller cannot reach itself.
  const bool reachable = target && target != this &&
                         (linked || ((target->s_->scan_enable & 0x02) && !target->faults_.ignore_pages));
  // A name that cannot be had is reported only after the full page time-out, as a real page would
  // take.
  const uint64_t delay = reachable ? kRemoteNameMs : SlotsToMs(s_->page_timeout);
  // Paging for the name, the controller reads the peer's host features too and tells its host.
  const bool paging = !linked;
  s_->name_requests[addr] = air_.After(delay, [this, addr, target, reachable, paging] {
    // The entry goes before the events, so that the address is free for a new request by the time
    // the host hears of the completion.
    s_->name_requests.erase(addr);
    if (reachable && paging && SspCapable()) {
      Event(kEvRemoteHostFeatures, Writer().Bytes(addr).Bytes(target->s_->host_features).bytes());
    }
    Writer w;
    w.U8(reachable ? kSuccess : kPageTimeout).Bytes(addr);
    // The name field has a fixed size in the event, so a failed request carries zeros rather than
    // leaving the field out.
    std::array<uint8_t, kNameSize> name{};
    if (reachable) name = target->s_->name;
    w.Bytes(name);
    Event(kEvRemoteNameComplete, w.bytes());
  });
}

void Controller::CmdRemoteNameRequestCancel(Command& c) {
  const BdAddr addr = c.params.Addr();
  auto it = s_->name_requests.find(addr);
  if (it == s_->name_requests.end()) {
    return Complete(c.opcode, Writer().U8(kCommandDisallowed).Bytes(addr).bytes());
  }
  // Without this the delayed task would report a second completion for the same request.
  air_.Cancel(it->second);
  s_->name_requests.erase(it);
  // The host gets the answer to the cancel first and then the completion of the request itself,
  // with status 0x02 and an empty name.
  Complete(c.opcode, Writer().U8(kSuccess).Bytes(addr).bytes());
  Writer w;
  w.U8(0x02).Bytes(addr).Zeros(kNameSize);
  Event(kEvRemoteNameComplete, w.bytes());
}

// ---- paging -------------------------------------------------------------------------------------

void Controller::CmdCreateConnection(Command& c) {
  const BdAddr addr = c.params.Addr();
  // A pairing with the address means a link, if only one still authenticating.
  if (FindLinkTo(addr, false) || s_->pairings.count(addr)) return Status(c.opcode, kConnectionAlreadyExists);
  // One page at a time for each address. The entry in `pages` is the sign that the page is alive,
  // and whoever ends the page erases it.
  if (s_->pages.count(addr)) return Status(c.opcode, kCommandDisallowed);
  Status(c.opcode, kSuccess);
  Controller* target = air_.FindByAddress(addr);
  // A page that finds nobody listening ends with the page time-out; the task id stands for the
  // page until then.
  s_->pages[addr] = air_.After(SlotsToMs(s_->page_timeout), [this, addr] { FailPage(addr, kPageTimeout); });
  // Nothing is reported at once when nobody listens; the time-out task set above ends the page.
  if (!target || target == this || !(target->s_->scan_enable & 0x02) || target->faults_.ignore_pages) return;
  air_.After(kPageResponseMs, [this, target] { target->PageArrives(*this, false); });
}

// Ends a page for the time-out, a refusal or a cancel, whichever comes first. The later ones find
// no entry and do nothing, so the host gets one failed Connection Complete for a page.
void Controller::FailPage(const BdAddr& target, uint8_t status) {
  auto it = s_->pages.find(target);
  if (it == s_->pages.end()) return;
  air_.Cancel(it->second);
  s_->pages.erase(it);
  Event(kEvConnectionComplete, Writer().U8(status).U16(0).Bytes(target).U8(0x01).U8(0).bytes());
}

void Controller::PageArrives(Controller& pager, bool) {
  const BdAddr from = pager.address();
  if (!pager.s_->pages.count(address())) return;  // the pager gave up meanwhile
  // The refusal takes one hop back to the pager, and this controller's own host hears nothing of
  // the attempt.
  if (faults_.reject_pages) {
    const uint8_t reason = *faults_.reject_pages;
    air_.After(kHopMs, [&pager, this, reason] { pager.FailPage(address(), reason); });
    return;
  }
  Event(kEvConnectionRequest, Writer().Bytes(from).U24(pager.s_->class_of_device).U8(0x01).bytes());
  Controller* p = &pager;
  // If the host does not answer in time, both hosts get a failed Connection Complete. The pager's
  // own time-out runs alongside; if that ends first, this entry stays and the accept command finds
  // out that the page is gone.
  s_->incoming[from] = air_.After(SlotsToMs(s_->accept_timeout), [this, p, from] {
    s_->incoming.erase(from);
    Event(kEvConnectionComplete, Writer().U8(kAcceptTimeout).U16(0).Bytes(from).U8(0x01).U8(0).bytes());
    p->FailPage(address(), kAcceptTimeout);
  });
}

void Controller::CmdAcceptConnection(Command& c) {
  const BdAddr addr = c.params.Addr();
  const uint8_t role = c.params.U8();  // 0: become central, 1: stay peripheral
  // A host may answer a synchronous request with this older command. A waiting ACL request from
  // the same address comes first.
  if (!s_->incoming.count(addr) && SyncRequestFrom(addr)) {
    Status(c.opcode, kSuccess);
    return AcceptSync(addr, 0x0007, VoiceIsLinear16());  // an SCO link, as a host that knows no eSCO accepts it
  }
  auto it = s_->incoming.find(addr);
  if (it == s_->incoming.end() || role > 1) {
    return Status(c.opcode, it == s_->incoming.end() ? kUnknownConnection : kInvalidParameters);
  }
  // The accept time-out stops here; otherwise it could report a failure for a connection the host
  // has already accepted.
  air_.Cancel(it->second);
  s_->incoming.erase(it);
  Status(c.opcode, kSuccess);
  Controller* pager = air_.FindByAddress(addr);
  if (!pager) return;
  air_.After(kLinkSetupMs, [this, pager, role] {
    // The pager may have timed out or cancelled while the link was being set up. It has already
    // told its host, so only the accepting side still needs an answer.
    if (!pager->s_->pages.count(address())) {
      Event(kEvConnectionComplete,
            Writer().U8(kPageTimeout).U16(0).Bytes(pager->address()).U8(0x01).U8(0).bytes());
      return;
    }
    air_.Cancel(pager->s_->pages[address()]);
    // With the page closed, its time-out can no longer report a failure for a link that is about
    // to come up.
    pager->s_->pages.erase(address());
    CompleteAccept(*pager, role);
  });
}

void Controller::CompleteAccept(Controller& pager, uint8_t role) {
  // With authentication enabled on either side the link is authenticated (and, with encryption
  // mode on, encrypted) before either host hears Connection Complete; the pager authenticates
  // when it asks for it, else the paged side.
  if (pager.s_->auth_enable || s_->auth_enable) {
    // If both sides ask for authentication, the pager is the initiator. The exchange begins with
    // the initiator's host being asked for a link key.
    Controller& initiator = pager.s_->auth_enable ? pager : *this;
    Controller& responder = &initiator == this ? pager : *this;
    auto p = BeginPairing(initiator, responder);
    p->at_setup = true;
    p->pager = &pager;
    p->paged = this;
    // No link exists yet at this point, so the pairing carries the two controllers and the role
    // chosen in the accept command, which are needed to make the connection afterwards.
    p->accept_role = role;
    Ask(p, 0, HostRequest::kLinkKey);
    return;
  }
  // Role 0 makes the paged side central, the reverse of the paging order, so this is the case that
  // needs Role Change events.
  if (role == 0) {
    ConnectBrEdr(*this, pager, true);
  } else {
    ConnectBrEdr(pager, *this, false);
  }
}

void Controller::ConnectBrEdr(Controller& central, Controller& peripheral, bool switched, bool encrypted) {
  // The pager is the central unless the paged side asked to switch; then both hear Role Change
  // before Connection Complete.
  Link& a = central.AddLink(&peripheral, false, 0, peripheral.address(), 0);
  Link& b = peripheral.AddLink(&central, false, 1, central.address(), 0);
  // Each end stores the other's handle, since the two controllers number their links
  // independently. Every later procedure finds the far end through this pair of peer and
  // peer_handle.
  a.peer_handle = b.handle;
  b.peer_handle = a.handle;
  a.channel = b.channel = std::make_shared<LinkChannel>();
  for (Link* l : {&a, &b}) {
    l->encrypted = encrypted;
    // The weaker side decides the key size: limits of 16 and 7 bytes give 7 at both ends. An
    // unencrypted link has size 0.
    l->key_size = encrypted ? std::min(central.faults_.encryption_key_size, peripheral.faults_.encryption_key_size) : 0;
  }
  if (switched) {
    central.Event(kEvRoleChange, Writer().U8(kSuccess).Bytes(peripheral.address()).U8(0).bytes());
    peripheral.Event(kEvRoleChange, Writer().U8(kSuccess).Bytes(central.address()).U8(1).bytes());
  }
  // Both ends are complete before either host hears of the connection, so a host that answers at
  // once finds a working link.
  for (Controller* side : {&central, &peripheral}) {
    Link& l = side == &central ? a : b;
    Controller* other = side == &central ? &peripheral : &central;
    side->Event(kEvConnectionComplete,
                Writer().U8(kSuccess).U16(l.handle).Bytes(other->address()).U8(0x01).U8(encrypted ? 1 : 0).bytes());
  }
}

void Controller::CmdRejectConnection(Command& c) {
  const BdAddr addr = c.params.Addr();
  const uint8_t reason = c.params.U8();
  if (!s_->incoming.count(addr) && SyncRequestFrom(addr)) {
    // The reason travels to both hosts as the status of the failed connection, so only the three
    // rejection codes 0x0D to 0x0F are let through.
    if (reason < 0x0D || reason > 0x0F) return Status(c.opcode, kInvalidParameters);
    Status(c.opcode, kSuccess);
    return RejectSync(addr, reason);
  }
  auto it = s_->incoming.find(addr);
  if (it == s_->incoming.end()) return Status(c.opcode, kUnknownConnection);
  if (reason < 0x0D || reason > 0x0F) return Status(c.opcode, kInvalidParameters);
  air_.Cancel(it->second);
  s_->incoming.erase(it);
  Status(c.opcode, kSuccess);
  // The rejecting host also gets a Connection Complete, which closes the request on its side; the
  // pager's follows one hop later.
  Event(kEvConnectionComplete, Writer().U8(reason).U16(0).Bytes(addr).U8(0x01).U8(0).bytes());
  if (Controller* pager = air_.FindByAddress(addr)) {
    // The pager files its page under the address it called, so the address is taken now rather
    // than when the task runs.
    const BdAddr me = address();
    air_.After(kHopMs, [pager, me, reason] { pager->FailPage(me, reason); });
  }
}

void Controller::CmdCreateConnectionCancel(Command& c) {
  const BdAddr addr = c.params.Addr();
  if (!s_->pages.count(addr)) {
    // Tells a page that has already succeeded from one that was never started.
    return Complete(c.opcode, Writer().U8(FindLinkTo(addr, false) ? kConnectionAlreadyExists : kUnknownConnection).Bytes(addr).bytes());
  }
  Complete(c.opcode, Writer().U8(kSuccess).Bytes(addr).bytes());
  // The failed Connection Complete follows the Command Complete. A request already shown at the
  // paged side stays there until its host answers or its accept time-out ends.
  FailPage(addr, 0x02);
}

void Controller::CmdDisconnect(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const uint8_t reason = c.params.U8();
  Link* link = FindLink(handle);
  // ACL links are looked up first; a handle that is none of them may be a synchronous link, for
  // which DisconnectSync does the answering when it returns true.
  if (!link && DisconnectSync(handle, reason)) return;
  if (!link) return Status(c.opcode, kUnknownConnection);
  Status(c.opcode, kSuccess);
  Controller* peer = link->peer;
  const uint16_t peer_handle = link->peer_handle;
  air_.After(kHopMs, [this, handle, peer, peer_handle, reason] {
    // The link can end in the meantime, by the peer's own disconnect or by link loss. That path
    // has already reported it, so nothing more is sent.
    if (!FindLink(handle)) return;
    RemoveLink(handle);
    // The two hosts get different reasons: the one that asked hears "terminated by local host",
    // the other hears the reason given in the command. A link cut by DropLink has no peer, and
    // then only this side is told.
    Event(kEvDisconnectionComplete, Writer().U8(kSuccess).U16(handle).U8(kLocalHostTerminated).bytes());
    if (peer && peer->FindLink(peer_handle)) {
      peer->RemoveLink(peer_handle);
      peer->Event(kEvDisconnectionComplete, Writer().U8(kSuccess).U16(peer_handle).U8(reason).bytes());
    }
  });
}

// ---- remote information and roles --------------------------------------------------------------

void Controller::CmdReadRemoteFeatures(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  Link* link = FindLink(handle);
  if (!link || link->le || !link->peer) return Status(c.opcode, kUnknownConnection);
  Status(c.opcode, kSuccess);
  // The features are copied now, so the delayed answer does not touch the peer; it needs only our
  // own link to be there still.
  const auto features = link->peer->profile_.features[0];
  air_.After(kHopMs * 2, [this, handle, features] {
    if (FindLink(handle)) Event(kEvRemoteFeaturesComplete, Writer().U8(kSuccess).U16(handle).Bytes(features).bytes());
  });
}

void Controller::CmdReadRemoteExtendedFeatures(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const uint8_t page = c.params.U8();
  Link* link = FindLink(handle);
  if (!link || link->le || !link->peer) return Status(c.opcode, kUnknownConnection);
  Status(c.opcode, kSuccess);
  Controller* peer = link->peer;
  air_.After(kHopMs * 2, [this, handle, page, peer] {
    if (!FindLink(handle)) return;
    Writer w;
    // A page beyond the last one gets a failed completion that still names the highest page, with
    // eight zero bytes to keep the event's length.
    if (page > kMaxExtendedPage) {
      w.U8(kInvalidParameters).U16(handle).U8(page).U8(kMaxExtendedPage).Zeros(8);
    } else {
      w.U8(kSuccess).U16(handle).U8(page).U8(kMaxExtendedPage);
      // Page 1 holds host features, which the peer's host can change at run time, so it comes from
      // the live state; the other pages are fixed by the profile.
      w.Bytes(page == 1 ? peer->s_->host_features : peer->profile_.features[page]);
    }
    Event(kEvRemoteExtFeaturesComplete, w.bytes());
  });
}

void Controller::CmdReadRemoteVersion(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  Link* link = FindLink(handle);
  // LE links are accepted too, unlike in the two feature commands for BR/EDR above.
  if (!link || !link->peer) return Status(c.opcode, kUnknownConnection);
  Status(c.opcode, kSuccess);
  const Profile& p = link->peer->profile_;
  const uint8_t v = p.lmp_version;
  const uint16_t m = p.manufacturer, sv = p.lmp_subversion;
  air_.After(kHopMs * 2, [this, handle, v, m, sv] {
    if (FindLink(handle)) Event(kEvRemoteVersionComplete, Writer().U8(kSuccess).U16(handle).U8(v).U16(m).U16(sv).bytes());
  });
}

void Controller::CmdReadClockOffset(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  Link* link = FindLink(handle);
  if (!link || link->le) return Status(c.opcode, kUnknownConnection);
  Status(c.opcode, kSuccess);
  air_.After(kHopMs * 2, [this, handle] {
    if (FindLink(handle)) Event(kEvClockOffsetComplete, Writer().U8(kSuccess).U16(handle).U16(kClockOffset).bytes());
  });
}

void Controller::CmdSwitchRole(Command& c) {
  const BdAddr addr = c.params.Addr();
  const uint8_t role = c.params.U8();
  Link* link = FindLinkTo(addr, false);
  if (!link || !link->peer) return Status(c.opcode, kUnknownConnection);
  if (role > 1) return Status(c.opcode, kInvalidParameters);
  Status(c.opcode, kSuccess);
  const uint16_t handle = link->handle;
  air_.After(kHopMs * 2, [this, handle, role, addr] {
    Link* mine = FindLink(handle);
    if (!mine) return;
    // Asking for the role already held is refused, and a link cut meanwhile fails as unknown. In
    // both cases the event carries the role that stays in force.
    if (mine->role == role || !mine->peer) {
      Event(kEvRoleChange, Writer().U8(mine->role == role ? kRoleChangeNotAllowed : kUnknownConnection).Bytes(addr).U8(mine->role).bytes());
      return;
    }
    Link* other = mine->peer->FindLink(mine->peer_handle);
    mine->role = role;
    Event(kEvRoleChange, Writer().U8(kSuccess).Bytes(addr).U8(role).bytes());
    if (other) {
      // The two ends hold opposite roles: 0 ^ 1 is 1 and 1 ^ 1 is 0. Both must change together,
      // because CmdLeConnectionUpdate and the like trust each end's own record of its role.
      other->role = role ^ 1;
      mine->peer->Event(kEvRoleChange, Writer().U8(kSuccess).Bytes(address()).U8(other->role).bytes());
    }
  });
}

// ---- LE -----------------------------------------------------------------------------------------

void Controller::CmdLeReadBufferSize(Command& c) {
  // A data length of 0 tells the host to use the BR/EDR buffers for LE, and OnAcl counts packets
  // by the same rule.
  Complete(c.opcode, Writer().U8(kSuccess).U16(profile_.le_acl_data_length).U8(profile_.le_acl_packets).bytes());
}

void Controller::CmdLeReadLocalFeatures(Command& c) {
  Complete(c.opcode, Writer().U8(kSuccess).Bytes(profile_.le_features).bytes());
}

void Controller::CmdLeReadSupportedStates(Command& c) {
  Complete(c.opcode, Writer().U8(kSuccess).Bytes(profile_.le_states).bytes());
}

void Controller::CmdLeReadWhiteListSize(Command& c) { Complete(c.opcode, {kSuccess, profile_.white_list_size}); }

void Controller::CmdLeReadResolvingListSize(Command& c) {
  Complete(c.opcode, {kSuccess, profile_.resolving_list_size});
}

void Controller::CmdLeReadDefaultDataLength(Command& c) {
  // These are the minimum values of LE data length: 27 bytes of payload plus 14 of framing make 41
  // bytes, and at 1 Mbit/s that is 41 * 8 = 328 microseconds.
  Complete(c.opcode, Writer().U8(kSuccess).U16(27).U16(328).bytes());
}

void Controller::CmdLeReadMaximumDataLength(Command& c) {
  Complete(c.opcode, Writer()
                         .U8(kSuccess)
                         .U16(profile_.le_max_tx_octets)
                         .U16(profile_.le_max_tx_time)
                         .U16(profile_.le_max_tx_octets)
                         .U16(profile_.le_max_tx_time)
                         .bytes());
}

void Controller::CmdLeSetRandomAddress(Command& c) {
  // The address on the air may not change under a running legacy activity.
  if (s_->advertising || s_->scanning || s_->initiating) return CompleteStatus(c.opcode, kCommandDisallowed);
  s_->random_address = c.params.Addr();
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdLeSetAdvertisingParameters(Command& c) {
  if (s_->advertising) return CompleteStatus(c.opcode, kCommandDisallowed);
  const uint16_t min = c.params.U16();
  c.params.U16();  // maximum interval
  const uint8_t type = c.params.U8();
  const uint8_t own = c.params.U8();
  // The minimum interval of 0x0020 is 32 slots, or 20 ms. All checks come before the first
  // assignment, so a refused command leaves the earlier parameters in place.
  if (type > 0x04 || own > 0x03 || min < 0x0020) return CompleteStatus(c.opcode, kInvalidParameters);
  const uint8_t direct_type = c.params.U8();
  const BdAddr direct = c.params.Addr();
  s_->adv_interval = min;
  // Low-duty directed advertising (0x04) is kept as the same type as the high-duty kind, with
  // adv_high_duty telling them apart. The rest of the code then tests one directed type, and only
  // the 1.28 s limit looks at the flag.
  s_->adv_type = type == 0x04 ? kAdvDirectInd : type;
  s_->adv_high_duty = type == kAdvDirectInd;
  s_->adv_direct = direct;
  s_->adv_peer_type = direct_type;
  s_->adv_own_type = own;
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdLeReadAdvertisingTxPower(Command& c) { Complete(c.opcode, {kSuccess, 4}); }

void Controller::CmdLeSetAdvertisingData(Command& c) {
  const uint8_t n = c.params.U8();
  if (n > 31) return CompleteStatus(c.opcode, kInvalidParameters);
  // The command carries a fixed-size data field, of which the first n bytes count; the padding is
  // not kept and does not show up in reports.
  s_->adv_data.assign(c.params.Rest(), c.params.Rest() + n);
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdLeSetScanResponseData(Command& c) {
  const uint8_t n = c.params.U8();
  if (n > 31) return CompleteStatus(c.opcode, kInvalidParameters);
  s_->scan_rsp.assign(c.params.Rest(), c.params.Rest() + n);
  CompleteStatus(c.opcode, kSuccess);
}

// Plans the next event, or with advertising off just cancels the one waiting. Cancelling first
// keeps at most one event planned, so callers may use it after any change of the advertising
// state.
void Controller::ScheduleAdvertising() {
  if (s_->adv_task) air_.Cancel(s_->adv_task);
  s_->adv_task = 0;
  if (!s_->advertising) return;
  const uint64_t interval = std::max<uint64_t>(kMinAdvertisingMs, SlotsToMs(s_->adv_interval));
  s_->adv_task = air_.After(interval, [this] {
    // The id is cleared before the event, since the event can end in ConnectLe, which calls
    // ScheduleAdvertising itself. The call below then re-arms only if advertising is still on.
    s_->adv_task = 0;
    AdvertisingEvent();
    ScheduleAdvertising();
  });
}

void Controller::CmdLeSetAdvertiseEnable(Command& c) {
  const uint8_t enable = c.params.U8();
  if (enable > 1) return CompleteStatus(c.opcode, kInvalidParameters);
  s_->advertising = enable == 1;
  CompleteStatus(c.opcode, kSuccess);
  // Each enable or disable command drops the old deadline, so enabling again starts a fresh 1.28
  // s.
  if (s_->adv_direct_end) air_.Cancel(s_->adv_direct_end);
  s_->adv_direct_end = 0;
  if (s_->advertising && s_->adv_type == kAdvDirectInd && s_->adv_high_duty) {
    // High-duty directed advertising lasts 1.28 s at most and ends in a failed connection.
    constexpr uint64_t kHighDutyMs = 1280;
    constexpr uint8_t kDirectedAdvertisingTimeout = 0x3C;
    s_->adv_direct_end = air_.After(kHighDutyMs, [this] {
      s_->adv_direct_end = 0;
      // A connection turns advertising off without cancelling this deadline, so the flag is what
      // prevents a failure report after a success.
      if (!s_->advertising) return;
      s_->advertising = false;
      ScheduleAdvertising();
      ReportLeConnectionFailure(kDirectedAdvertisingTimeout, 1, s_->adv_peer_type, s_->adv_direct);
    });
  }
  if (s_->advertising) {
    // The first event comes after one hop instead of a full interval. Enabling while an event is
    // already planned leaves that event where it is.
    if (!s_->adv_task) s_->adv_task = air_.After(kHopMs, [this] {
      s_->adv_task = 0;
      AdvertisingEvent();
      ScheduleAdvertising();
    });
  } else {
    ScheduleAdvertising();
  }
}

void Controller::CmdLeSetScanParameters(Command& c) {
  if (s_->scanning) return CompleteStatus(c.opcode, kCommandDisallowed);
  const uint8_t type = c.params.U8();
  // Interval and window have no effect, because a scanner here hears every advertising event.
  c.params.U16();  // interval
  c.params.U16();  // window
  const uint8_t own = c.params.U8();
  const uint8_t policy = c.params.U8();
  if (type > 1 || policy > 1 || own > 0x03) return CompleteStatus(c.opcode, kInvalidParameters);
  s_->active_scan = type == 1;
  s_->scan_own_type = own;
  s_->scan_filter_policy = policy;
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdLeSetScanEnable(Command& c) {
  const uint8_t enable = c.params.U8();
  const uint8_t dups = c.params.U8();
  if (enable > 1 || dups > 1) return CompleteStatus(c.opcode, kInvalidParameters);
  // The list of devices already reported starts empty only when scanning goes from off to on; a
  // repeated enable keeps it, so duplicates stay filtered.
  if (enable && !s_->scanning) s_->reported.clear();
  s_->scanning = enable == 1;
  s_->filter_duplicates = dups == 1;
  CompleteStatus(c.opcode, kSuccess);
}

// One advertising event of this controller, seen by every scanner and initiator on the air.
void Controller::AdvertisingEvent() {
  if (!s_->advertising) return;
  const bool connectable = s_->adv_type == kAdvInd || s_->adv_type == kAdvDirectInd;
  const LeAddress air = AdvertisingAddress();
  const bool directed = s_->adv_type == kAdvDirectInd;
  for (Controller* other : air_.Others(this)) {
    auto& o = *other->s_;
    // Directed advertising is for its addressee alone.
    if (directed && other->address() != s_->adv_direct) continue;
    // What the other side makes of our address: itself, or an identity its resolving list gives.
    BdAddr rpa;
    // The address is resolved anew for each listener, because each has its own resolving list and
    // may know the same advertiser under a different address.
    const LeAddress seen = other->Resolve(air, &rpa);
    const BdAddr& own = seen.addr;
    // Resolved identities have types 0x02 and 0x03. Keeping the low bit turns them into 0 (public)
    // and 1 (random), the form in which the white list and the initiator's peer are stored.
    const uint8_t own_type = seen.type & 1;
    // Initiators are served before scanning is looked at, and the first match in the air's order
    // gets the link. Controllers later in the list do not see this event.
    if (o.initiating && connectable) {
      const bool match = o.init_white_list ? o.white_list.count({own_type, own}) > 0
                                           : (o.init_peer == own && o.init_peer_type == own_type);
      if (match) {
        other->ConnectLe(*this);
        return;  // advertising stops with the connection
      }
    }
    if (!o.scanning) continue;
    if (o.scan_filter_policy == 1 && !o.white_list.count({own_type, own})) continue;
    for (bool response : {false, true}) {
      // Only an active scanner gets the second pass, and only from an advertiser that can be
      // scanned: non-connectable and directed advertising have no scan response.
      if (response && (!o.active_scan || s_->adv_type == kAdvNonconnInd || s_->adv_type == kAdvDirectInd)) break;
      const uint8_t event_type = response ? kReportScanRsp : s_->adv_type;
      // The event type is part of the key, so an advertisement and its scan response are each
      // reported once. A filtered advertisement goes on to the next pass, and a scan response not
      // yet seen is still delivered.
      if (o.filter_duplicates && !o.reported.insert({own, event_type}).second) continue;
      const std::vector<uint8_t>& data = response ? s_->scan_rsp : s_->adv_data;
      Writer w;
      // The full type is reported, so the host can tell a resolved identity (0x02 or 0x03) from an
      // address used as it is. The default strength of -50 dBm goes out as the byte 0xCE.
      w.U8(kLeAdvertisingReport).U8(1).U8(event_type).U8(seen.type).Bytes(own);
      w.U8(static_cast<uint8_t>(data.size())).Bytes(data.data(), data.size()).U8(static_cast<uint8_t>(faults_.rssi.value_or(kAdvertisingRssi)));
      other->LeMeta(w.bytes());
    }
  }
}

void Controller::CmdLeCreateConnection(Command& c) {
  if (s_->initiating) return Status(c.opcode, kCommandDisallowed);
  c.params.U16();  // scan interval
  c.params.U16();  // scan window
  const uint8_t filter = c.params.U8();
  const uint8_t peer_type = c.params.U8();
  const BdAddr peer = c.params.Addr();
  const uint8_t own = c.params.U8();
  const uint16_t min = c.params.U16();
  c.params.U16();  // maximum interval
  const uint16_t latency = c.params.U16();
  const uint16_t timeout = c.params.U16();
  // The smallest interval, 6 units of 1.25 ms, is 7.5 ms; the smallest time-out, 10 units of 10
  // ms, is 100 ms.
  if (filter > 1 || min < 0x0006 || timeout < 0x000A) return Status(c.opcode, kInvalidParameters);
  Status(c.opcode, kSuccess);
  // From here on the command only waits: ConnectLe runs when a matching advertiser has its next
  // event. There is no time limit, so without one the attempt lasts until the host cancels it.
  s_->initiating = true;
  s_->init_white_list = filter == 1;
  s_->init_peer = peer;
  s_->init_peer_type = peer_type & 1;
  s_->init_own_type = own;
  s_->init_interval = min;
  s_->init_latency = latency;
  s_->init_timeout = timeout;
}

// Runs on the initiator, called from the advertiser's event. It ends the attempt, stops the
// advertiser, works out the addresses each side sees and makes both ends of the link before
// telling the two hosts.
void Controller::ConnectLe(Controller& advertiser) {
  auto& me = *s_;
  me.initiating = false;
  // The failure comes before the advertiser is touched, so it goes on advertising and a new
  // attempt can reach it.
  if (faults_.le_connection.count > 0) {
    --faults_.le_connection.count;
    return ReportLeConnectionFailure(faults_.le_connection.status, 0, me.init_peer_type, me.init_peer);
  }
  advertiser.s_->advertising = false;
  advertiser.ScheduleAdvertising();
  // Each side knows the other under the address it used on the air, or under the identity its
  // resolving list gives for it; own types 2 and 3 use the list's entry for that identity.
  bool adv_generated = false, init_generated = false;
  const LeAddress adv_air = advertiser.AdvertisingAddress(&adv_generated);
  BdAddr adv_rpa;
  // The advertiser has to be resolved first, because the address the initiator uses may depend on
  // the identity of its peer.
  const LeAddress adv_seen = Resolve(adv_air, &adv_rpa);
  const LeAddress init_air =
      OwnAirAddress(me.init_own_type, {adv_seen.addr, static_cast<uint8_t>(adv_seen.type & 1)}, &init_generated);
  BdAddr init_rpa;
  const LeAddress init_seen = advertiser.Resolve(init_air, &init_rpa);
  // The connection report carries a zero address where a side did not generate a resolvable one.
  const BdAddr central_local_rpa = init_generated ? init_air.addr : BdAddr{};
  const BdAddr peripheral_local_rpa = adv_generated ? adv_air.addr : BdAddr{};
  Link& central = AddLink(&advertiser, true, 0, adv_seen.addr, adv_seen.type & 1);
  Link& peripheral = advertiser.AddLink(this, true, 1, init_seen.addr, init_seen.type & 1);
  central.peer_handle = peripheral.handle;
  peripheral.peer_handle = central.handle;
  central.channel = peripheral.channel = std::make_shared<LinkChannel>();
  for (Link* l : {&central, &peripheral}) {
    l->interval = me.init_interval;
    l->latency = me.init_latency;
    l->timeout = me.init_timeout;
  }
  ReportLeConnection(central, adv_seen, central_local_rpa, adv_rpa);
  advertiser.ReportLeConnection(peripheral, init_seen, peripheral_local_rpa, init_rpa);
}

void Controller::CmdLeCreateConnectionCancel(Command& c) {
  if (!s_->initiating) return CompleteStatus(c.opcode, kCommandDisallowed);
  // The host gets the Command Complete first and then a failed connection report, which closes the
  // original create command.
  s_->initiating = false;
  CompleteStatus(c.opcode, kSuccess);
  ReportLeConnectionFailure(kUnknownConnection, 0, s_->init_peer_type, s_->init_peer);
}

void Controller::CmdLeWhiteList(Command& c) {
  // The list may not change while an attempt is under way, since AdvertisingEvent could be
  // matching advertisers against it.
  if (s_->initiating) return CompleteStatus(c.opcode, kCommandDisallowed);
  if (c.opcode == 0x2010) {
    s_->white_list.clear();
    return CompleteStatus(c.opcode, kSuccess);
  }
  const uint8_t type = c.params.U8() & 1;
  const BdAddr addr = c.params.Addr();
  if (c.opcode == 0x2011) {
    if (s_->white_list.size() >= profile_.white_list_size) return CompleteStatus(c.opcode, 0x07);
    s_->white_list.insert({type, addr});
  } else {
    s_->white_list.erase({type, addr});
  }
  CompleteStatus(c.opcode, kSuccess);
}

void Controller::CmdLeConnectionUpdate(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const uint16_t min = c.params.U16();
  const uint16_t max = c.params.U16();
  const uint16_t latency = c.params.U16();
  const uint16_t timeout = c.params.U16();
  Link* link = FindLink(handle);
  if (!link || !link->le) return Status(c.opcode, kUnknownConnection);
  if (min < 0x0006 || timeout < 0x000A) return Status(c.opcode, kInvalidParameters);
  Status(c.opcode, kSuccess);
  Controller* peer = link->peer;
  const uint16_t peer_handle = link->peer_handle;
  constexpr uint8_t kConnParamRequestFeature = 0x02;
  // The request procedure needs the feature bit 0x02 at both ends. Without it, or when the central
  // asks, the new parameters are applied directly after the delay below.
  const bool procedure = peer && (profile_.le_features[0] & kConnParamRequestFeature) &&
                         (peer->profile_.le_features[0] & kConnParamRequestFeature);
  if (link->role == 1 && procedure) {
    // A peripheral's update is a request the central's host answers.
    air_.After(kHopMs * 2, [peer, peer_handle, min, max, latency, timeout] {
      if (!peer->FindLink(peer_handle)) return;
      // The request is remembered so that the two reply commands can tell a real answer from one
      // that nothing asked for. The values in effect do not change yet.
      peer->s_->param_requests[peer_handle] = {min, max, latency, timeout};
      peer->LeMeta(Writer().U8(kLeRemoteConnParamRequest).U16(peer_handle).U16(min).U16(max).U16(latency).U16(timeout).bytes());
    });
    return;
  }
  // The requested minimum becomes the interval: a request for 24 to 40 gives 24, that is 30 ms.
  air_.After(kHopMs * 6, [this, handle, min, latency, timeout] { UpdateLeLink(handle, min, latency, timeout); });
}

// Both ends of an LE link take the new parameters and tell their hosts.
void Controller::UpdateLeLink(uint16_t handle, uint16_t interval, uint16_t latency, uint16_t timeout) {
  Link* link = FindLink(handle);
  if (!link) return;
  Controller* peer = link->peer;
  const uint16_t peer_handle = link->peer_handle;
  // After a link loss the peer is null and its pair is skipped, so the remaining end is still
  // updated. Each side's event carries its own handle.
  for (auto [side, h] : {std::pair{this, handle}, std::pair{peer, peer_handle}}) {
    if (!side) continue;
    Link* l = side->FindLink(h);
    if (!l) continue;
    l->interval = interval;
    l->latency = latency;
    l->timeout = timeout;
    side->LeMeta(Writer().U8(kLeConnectionUpdateComplete).U8(kSuccess).U16(h).U16(interval).U16(latency).U16(timeout).bytes());
  }
}

void Controller::CmdLeRemoteConnParamReply(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const uint16_t min = c.params.U16();
  c.params.U16();  // maximum interval
  const uint16_t latency = c.params.U16();
  const uint16_t timeout = c.params.U16();
  auto it = s_->param_requests.find(handle);
  if (it == s_->param_requests.end() || !FindLink(handle))
    return Complete(c.opcode, Writer().U8(kUnknownConnection).U16(handle).bytes());
  // Erasing the entry allows one answer for each request; a second reply gets "unknown
  // connection".
  s_->param_requests.erase(it);
  Complete(c.opcode, Writer().U8(kSuccess).U16(handle).bytes());
  // The values come from the central's reply, not from the stored request, so the central's host
  // can choose others than the peripheral asked for.
  air_.After(kHopMs * 6, [this, handle, min, latency, timeout] { UpdateLeLink(handle, min, latency, timeout); });
}

void Controller::CmdLeRemoteConnParamNegReply(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const uint8_t reason = c.params.U8();
  auto it = s_->param_requests.find(handle);
  Link* link = FindLink(handle);
  if (it == s_->param_requests.end() || !link)
    return Complete(c.opcode, Writer().U8(kUnknownConnection).U16(handle).bytes());
  s_->param_requests.erase(it);
  Complete(c.opcode, Writer().U8(kSuccess).U16(handle).bytes());
  Controller* peer = link->peer;
  const uint16_t peer_handle = link->peer_handle;
  // The peripheral that asked is told of the refusal through an update event with the reason as
  // its status, and with the parameters that remain in force.
  air_.After(kHopMs * 2, [peer, peer_handle, reason] {
    Link* l = peer ? peer->FindLink(peer_handle) : nullptr;
    if (!l) return;
    peer->LeMeta(Writer().U8(kLeConnectionUpdateComplete).U8(reason).U16(peer_handle).U16(l->interval).U16(l->latency).U16(l->timeout).bytes());
  });
}

void Controller::CmdLeReadRemoteFeatures(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  Link* link = FindLink(handle);
  if (!link || !link->le || !link->peer) return Status(c.opcode, kUnknownConnection);
  Status(c.opcode, kSuccess);
  const auto features = link->peer->profile_.le_features;
  air_.After(kHopMs * 2, [this, handle, features] {
    if (FindLink(handle)) LeMeta(Writer().U8(kLeRemoteFeaturesComplete).U8(kSuccess).U16(handle).Bytes(features).bytes());
  });
}

void Controller::CmdLeRand(Command& c) {
  const uint64_t r = NextRandom();
  Writer w;
  // The low half goes first, which puts the 64-bit number on the wire as eight bytes in
  // little-endian order.
  w.U8(kSuccess).U32(static_cast<uint32_t>(r)).U32(static_cast<uint32_t>(r >> 32));
  Complete(c.opcode, w.bytes());
}

void Controller::CmdLeSetDataLength(Command& c) {
  const uint16_t handle = c.params.U16() & 0x0FFF;
  const uint16_t octets = c.params.U16();
  const uint16_t time = c.params.U16();
  Link* link = FindLink(handle);
  if (!link || !link->le) return Complete(c.opcode, Writer().U8(kUnknownConnection).U16(handle).bytes());
  // Limits of the standard: 27 to 251 bytes, and 328 to 17040 microseconds.
  if (octets < 27 || octets > 251 || time < 328 || time > 17040) {
    return Complete(c.opcode, Writer().U8(kInvalidParameters).U16(handle).bytes());
  }
  Complete(c.opcode, Writer().U8(kSuccess).U16(handle).bytes());
  Controller* peer = link->peer;
  const uint16_t peer_handle = link->peer_handle;
  // The request is cut to what the profile can do: asking for 251 bytes with a profile maximum of
  // 123 gives 123.
  const uint16_t tx = std::min(octets, profile_.le_max_tx_octets);
  const uint16_t tx_time = std::min(time, profile_.le_max_tx_time);
  air_.After(kHopMs * 2, [this, handle, peer, peer_handle, tx, tx_time] {
    if (Link* mine = FindLink(handle)) {
      mine->le_tx_octets = tx;
      // Only our sending direction changes; receiving stays at 27 bytes and 328 microseconds. The
      // peer gets the mirror image below, with the new values in its receive fields.
      LeMeta(Writer().U8(kLeDataLengthChange).U16(handle).U16(tx).U16(tx_time).U16(27).U16(328).bytes());
    }
    if (peer && peer->FindLink(peer_handle)) {
      peer->LeMeta(Writer().U8(kLeDataLengthChange).U16(peer_handle).U16(27).U16(328).U16(tx).U16(tx_time).bytes());
    }
  });
}

}  // namespace sim
