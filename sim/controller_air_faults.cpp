// The ACL air faults of a controller (sim/air_faults.h): each PDU it sends is gathered from its
// fragments, then lost, corrupted, delivered twice or held behind later ones as the faults say.
#include <climits>

#include "sim/controller_int.h"

namespace sim {

namespace {
// A held PDU goes out at the latest this long after it was held, should nothing follow it.
constexpr uint64_t kMaxHoldMs = 50;
constexpr size_t kL2capHeader = 4;
constexpr uint16_t kFirstDynamicCid = 0x0040;
}  // namespace

void Controller::DeliverAclOverAir(uint16_t handle, Controller* peer, uint16_t peer_handle, uint8_t pb,
                                   const std::vector<uint8_t>& payload) {
  const AclAirFaults& f = faults_.acl_air;
  AclAirFaultState& st = acl_air_state_;
  if (!f.Any() && st.gathering.empty() && st.held.empty()) return EmitAclToPeer(peer, peer_handle, pb, payload);
  if (!st.seeded_with || *st.seeded_with != f.seed) {
    st.rng.seed(f.seed);
    st.seeded_with = f.seed;
  }
  auto& g = st.gathering[handle];
  if (pb == 0x1 && g.bytes.empty()) return EmitAclToPeer(peer, peer_handle, pb, payload);  // stray continuation
  if (pb != 0x1) g.bytes.clear();  // an unfinished PDU before it is lost, as a flushed one
  g.bytes.insert(g.bytes.end(), payload.begin(), payload.end());
  if (g.bytes.size() < kL2capHeader) return;
  const size_t needed = static_cast<size_t>(g.bytes[0] | (g.bytes[1] << 8)) + kL2capHeader;
  if (g.bytes.size() < needed) return;
  std::vector<uint8_t> pdu = std::move(g.bytes);
  st.gathering.erase(handle);
  if (f.data_channels_only && static_cast<uint16_t>(pdu[2] | (pdu[3] << 8)) < kFirstDynamicCid) {
    EmitAclToPeer(peer, peer_handle, 0x2, pdu);
    return ReleaseHeldAcl(handle, 1);
  }

  const uint32_t n = ++st.pdus;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Three draws for every PDU, so one kind of fault never shifts the choices of another.
  const double u_drop = unit(st.rng), u_dup = unit(st.rng), u_hold = unit(st.rng);
  const bool silent = f.silent_from_ms && air_.Now() >= *f.silent_from_ms;
  if (silent || f.drop.count(n) || u_drop < f.drop_rate) {
    ++st.dropped;
  } else if (f.hold.count(n) || u_hold < f.reorder_rate) {
    const int behind = f.hold.count(n) ? f.hold.at(n) : f.reorder_depth;
    st.held[handle].push_back({std::move(pdu), behind > 0 ? behind : 1});
    ++st.reordered;
    air_.After(kMaxHoldMs, [this, handle] { ReleaseHeldAcl(handle, INT_MAX); });
    return;
  } else {
    if (f.corrupt.count(n) && pdu.size() > kL2capHeader) {
      pdu[kL2capHeader + (pdu.size() - kL2capHeader) / 2] ^= 0xFF;
      ++st.corrupted;
    }
    EmitAclToPeer(peer, peer_handle, 0x2, pdu);
    if (f.duplicate.count(n) || u_dup < f.duplicate_rate) {
      EmitAclToPeer(peer, peer_handle, 0x2, pdu);
      ++st.duplicated;
    }
  }
  ReleaseHeldAcl(handle, 1);
}

void Controller::ReleaseHeldAcl(uint16_t handle, int passed) {
  auto it = acl_air_state_.held.find(handle);
  if (it == acl_air_state_.held.end()) return;
  Link* link = FindLink(handle);
  Controller* peer = link ? link->peer : nullptr;
  const uint16_t peer_handle = link ? link->peer_handle : 0;
  const bool deliverable = peer && peer->FindLink(peer_handle);
  std::deque<AclAirFaultState::Held> keep;
  std::vector<std::vector<uint8_t>> out;
  for (auto& h : it->second) {
    h.behind = passed >= h.behind ? 0 : h.behind - passed;
    if (h.behind == 0)
      out.push_back(std::move(h.pdu));
    else
      keep.push_back(std::move(h));
  }
  if (keep.empty())
    acl_air_state_.held.erase(it);
  else
    it->second = std::move(keep);
  if (!deliverable) return;
  for (auto& pdu : out) EmitAclToPeer(peer, peer_handle, 0x2, pdu);
}

}  // namespace sim
