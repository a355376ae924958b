// The Multi-AV fan-out: a packet the host sends to the reserved handle 0xAAA carries one payload
// and a header per member link; the controller sends the payload on each member link as if the
// host had written it there, so each member handle gets its own completed-packet credit.
#include "sim/controller.h"
#include "sim/controller_int.h"

namespace sim {
namespace {
constexpr size_t kLinkHeaderLen = 12;
constexpr uint8_t kMapWordBit = 0x80;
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
    hr.U16();
    const uint16_t l2cap_len = hr.U16();
    const uint16_t cid = hr.U16();
    // Only basic-mode members: an FCR member's control field and FCS are the firmware's own
    // sequence state, which this model does not keep.
    if (l2cap_len != len) continue;
    Writer w;
    w.U16(word).U16(static_cast<uint16_t>(len + 4)).U16(len).U16(cid).Bytes(payload, len);
    OnAcl(w.bytes().data(), w.bytes().size());
  }
}

}  // namespace sim
