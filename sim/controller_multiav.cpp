// The Multi-AV fan-out: a packet the host sends to the reserved handle 0xAAA carries one payload
// and a header per member link; the controller sends the payload on each member link as if the
// host had written it there, so each member handle gets its own completed-packet credit.
//
// A member in an FCR mode gets an I-frame whose control field and FCS are the firmware's: it
// numbers that member's frames itself (TxSeq from 0, unsegmented, ReqSeq 0), and the peer's
// supervisory frames on the channel acknowledge those frames, not any of the host's, so they stay
// in the controller. The model keeps no copies: a member's channel carries group packets only and
// a lost frame is not sent again.
#include "sim/controller.h"
#include "sim/controller_int.h"

namespace sim {
namespace {
constexpr size_t kLinkHeaderLen = 12;
constexpr uint8_t kMapWordBit = 0x80;
constexpr uint16_t kBasicOverhead = 4;  // the L2CAP header, counted in the ACL length
constexpr uint16_t kFcrExtra = 4;       // control field and FCS
constexpr uint16_t kSignallingCid = 0x0001;
constexpr uint8_t kConnectionResponse = 0x03;
constexpr uint16_t kConnectionSuccess = 0x0000;
constexpr uint16_t kSFrameBit = 0x0001;
constexpr uint8_t kTxSeqModulo = 64;
constexpr uint8_t kPbContinuation = 0x1;

// The L2CAP FCS: CRC-16 (x^16 + x^15 + x^2 + 1), least significant bit first, from 0.
uint16_t Fcs(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}
}  // namespace

void Controller::FanOutMultiAv(const uint8_t* packet, size_t size) {
  Reader r(packet, size);
  r.Skip(4);  // handle 0xAAA and the length, checked by the caller
  const uint8_t n = r.U8();
  const uint8_t map = r.U8();
  const uint16_t len = r.U16();
  std::vector<std::vector<uint8_t>> headers;
  for (uint8_t k = 0; k < n && r.ok(); ++k) {
    std::vector<uint8_t> h(kLinkHeaderLen);
    r.Copy(h.data(), h.size());
    headers.push_back(h);
  }
  if (map & kMapWordBit) r.Skip(2);
  if (!r.ok() || r.remaining() != len) return;  // not a packet this firmware can split
  const uint8_t* payload = r.Rest();
  for (const std::vector<uint8_t>& h : headers) {
    Reader hr(h.data(), h.size());
    const uint16_t word = hr.U16();
    const uint16_t acl_len = hr.U16();
    const uint16_t l2cap_len = hr.U16();
    const uint16_t cid = hr.U16();
    std::vector<uint8_t> frame;
    if (l2cap_len == len && acl_len == len + kBasicOverhead) {
      frame = Writer().U16(len).U16(cid).Bytes(payload, len).bytes();
    } else if (l2cap_len == len + kFcrExtra && acl_len == len + kBasicOverhead + kFcrExtra) {
      uint8_t& seq = s_->multiav_tx_seq[{static_cast<uint16_t>(word & 0x0FFF), cid}];
      const uint16_t control = static_cast<uint16_t>(seq << 1);  // I-frame, unsegmented, ReqSeq 0
      seq = static_cast<uint8_t>((seq + 1) % kTxSeqModulo);
      frame = Writer().U16(l2cap_len).U16(cid).U16(control).Bytes(payload, len).bytes();
      const uint16_t fcs = Fcs(frame);
      frame.push_back(static_cast<uint8_t>(fcs));
      frame.push_back(static_cast<uint8_t>(fcs >> 8));
    } else {
      continue;  // a header that does not match the payload
    }
    Writer w;
    w.U16(word).U16(static_cast<uint16_t>(frame.size())).Bytes(frame.data(), frame.size());
    OnAcl(w.bytes().data(), w.bytes().size());
  }
}

void Controller::NoteMultiAvChannels(uint16_t handle, const uint8_t* l2cap, size_t size, bool from_host) {
  Reader r(l2cap, size);
  r.U16();
  if (r.U16() != kSignallingCid || !r.ok()) return;
  while (r.ok() && r.remaining() >= 4) {
    const uint8_t code = r.U8();
    r.U8();  // identifier
    const uint16_t cmd_len = r.U16();
    if (!r.ok() || r.remaining() < cmd_len) return;
    Reader c(r.Rest(), cmd_len);
    r.Skip(cmd_len);
    if (code != kConnectionResponse) continue;
    // The responder's channel is the destination CID, the requester's the source CID.
    const uint16_t dcid = c.U16();
    const uint16_t scid = c.U16();
    const uint16_t result = c.U16();
    if (!c.ok() || result != kConnectionSuccess) continue;
    const uint16_t local = from_host ? dcid : scid;
    const uint16_t remote = from_host ? scid : dcid;
    s_->multiav_local_cid[{handle, remote}] = local;
    s_->multiav_tx_seq.erase({handle, remote});  // a new channel: its frames count from 0
  }
}

bool Controller::TakeMultiAvAck(uint16_t handle, uint8_t pb, const std::vector<uint8_t>& payload) {
  constexpr size_t kHeaderAndControl = 6;
  if (pb == kPbContinuation || payload.size() < kHeaderAndControl) return false;
  const uint16_t cid = static_cast<uint16_t>(payload[2] | (payload[3] << 8));
  if (cid == kSignallingCid) {
    NoteMultiAvChannels(handle, payload.data(), payload.size(), false);
    return false;
  }
  for (const auto& numbered : s_->multiav_tx_seq) {
    const std::pair<uint16_t, uint16_t>& key = numbered.first;
    if (key.first != handle) continue;
    const auto it = s_->multiav_local_cid.find(key);
    if (it == s_->multiav_local_cid.end() || it->second != cid) continue;
    const uint16_t control = static_cast<uint16_t>(payload[4] | (payload[5] << 8));
    return (control & kSFrameBit) != 0;
  }
  return false;
}

}  // namespace sim
