// The ACL air faults of a controller (sim/air_faults.h): each PDU it sends is gathered from its
// fragments, then lost, cut short or corrupted as the faults say; what reaches the peer reaches it
// in order and once.
#include "sim/controller_int.h"

namespace sim {

namespace {
constexpr size_t kL2capHeader = 4;
constexpr uint16_t kFirstDynamicCid = 0x0040;
}  // namespace

void Controller::DeliverAclOverAir(uint16_t handle, Controller* peer, uint16_t peer_handle, uint8_t pb,
                                   const std::vector<uint8_t>& payload) {
  const AclAirFaults& f = faults_.acl_air;
  AclAirFaultState& st = acl_air_state_;
  if (!f.Any() && st.gathering.empty()) return EmitAclToPeer(peer, peer_handle, pb, payload);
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
    return EmitAclToPeer(peer, peer_handle, 0x2, pdu);
  }

  const uint32_t n = ++st.pdus;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Three draws for every PDU, so one kind of fault never shifts the choices of another.
  const double u_drop = unit(st.rng), u_flush = unit(st.rng), u_corrupt = unit(st.rng);
  const bool silent = f.silent_from_ms && air_.Now() >= *f.silent_from_ms;
  if (silent || f.drop.count(n) || u_drop < f.drop_rate) {
    ++st.dropped;
    return;
  }
  if ((f.flush.count(n) || u_flush < f.flush_rate) && pdu.size() > kL2capHeader + 1) {
    // The flush time-out ended the PDU part-way: its first half reached the peer, the rest never
    // left.
    pdu.resize(kL2capHeader + (pdu.size() - kL2capHeader) / 2);
    ++st.flushed;
    return EmitAclToPeer(peer, peer_handle, 0x2, pdu);
  }
  if ((f.corrupt.count(n) || u_corrupt < f.corrupt_rate) && pdu.size() > kL2capHeader) {
    pdu[kL2capHeader + (pdu.size() - kL2capHeader) / 2] ^= 0xFF;
    ++st.corrupted;
  }
  EmitAclToPeer(peer, peer_handle, 0x2, pdu);
}

}  // namespace sim
